// The HEVC writers' output read back bit by bit, their derived reference
// picture sets, and the records they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bit_reader.h"
#include "hevc_stream.h"

using namespace davev_hevc_test;
using davev_syntax_test::BitReader;

namespace {

struct Written {
  Records r{128, 96};
  WriteBits bits{true};
  int Vps() { return HEVC_VPS(r.vps.get(), &bits).video_header_parameter_set_rbsp(); }
  int Sps() {
    HEVC_RPS rps(r.rps.get());
    return HEVC_SPS(r.sps.get(), &bits).seq_parameter_set_rbsp(&rps);
  }
  int Pps(bool first = true) { return HEVC_PPS(r.pps.get(), &bits).pic_parameter_set_rbsp(first); }
};

uint64_t U(BitReader* b, uint32_t n) {
  uint64_t v = ~0ull;
  EXPECT_TRUE(b->u(n, &v));
  return v;
}
uint64_t Ue(BitReader* b) {
  uint64_t v = ~0ull;
  EXPECT_TRUE(b->ue(&v));
  return v;
}

// A reader past the start code and the two NAL header bytes.
BitReader Payload(const uint8_t* nal, uint32_t bytes) {
  BitReader b(nal + 6, bytes - 6, true);
  return b;
}

// Reads profile_tier_level with the general profile; returns the general
// level and checks the reserved bits are zero.
uint64_t ReadPtl(BitReader* b, uint32_t subLayers, uint32_t reservedBits) {
  U(b, 8);   // space, tier, idc
  U(b, 32);  // compatibility
  U(b, 4);
  EXPECT_EQ(U(b, reservedBits), 0u);
  const uint64_t level = U(b, 8);
  for (uint32_t i = 0; i < subLayers; ++i) U(b, 2);
  if (subLayers > 0) {
    for (uint32_t i = subLayers; i < 8; ++i) EXPECT_EQ(U(b, 2), 0u);
  }
  return level;
}

}  // namespace

TEST(HevcParameterSets, StartCodesNalHeadersAndLengths) {
  Written w;
  ASSERT_EQ(w.Vps(), kSyntaxOk);
  ASSERT_EQ(w.Sps(), kSyntaxOk);
  ASSERT_EQ(w.Pps(), kSyntaxOk);
  const uint8_t vps[] = {0, 0, 0, 1, 0x40, 0x01}, sps[] = {0, 0, 0, 1, 0x42, 0x01}, pps[] = {0, 0, 0, 1, 0x44, 0x01};
  EXPECT_EQ(std::memcmp(w.r.vps->header, vps, 6), 0);
  EXPECT_EQ(std::memcmp(w.r.sps->header, sps, 6), 0);
  EXPECT_EQ(std::memcmp(w.r.pps->header, pps, 6), 0);
  for (uint32_t bits : {w.r.vps->headerBits, w.r.sps->headerBits, w.r.pps->headerBits}) EXPECT_EQ(bits % 8, 0u);
  // Non-payload bits: the start code and 8 per emulation-prevention byte.
  BitReader v(w.r.vps->header + 4, w.r.vps->headerBits / 8 - 4, true);
  EXPECT_EQ(w.r.vps->epc, 32 + 8 * v.Removed());
}

TEST(HevcParameterSets, VpsReservedBitsAndMainProfileTierLevel) {
  Written w;
  ASSERT_EQ(w.Vps(), kSyntaxOk);
  BitReader b = Payload(w.r.vps->header, w.r.vps->headerBits / 8);
  EXPECT_EQ(U(&b, 4), 0u);  // id
  EXPECT_EQ(U(&b, 2), 3u);  // base layer internal, available
  EXPECT_EQ(U(&b, 6), 0u);
  EXPECT_EQ(U(&b, 3), 0u);
  EXPECT_EQ(U(&b, 1), 1u);
  EXPECT_EQ(U(&b, 16), 0xFFFFu);
  EXPECT_EQ(ReadPtl(&b, 0, 44), 90u);  // Main: 44 zero bits after the four source flags
  EXPECT_EQ(U(&b, 1), 1u);            // ordering info
  EXPECT_EQ(Ue(&b), 4u);
  EXPECT_EQ(Ue(&b), 2u);
  EXPECT_EQ(Ue(&b), 0u);
  EXPECT_EQ(U(&b, 6), 0u);  // vps_max_layer_id
  EXPECT_EQ(Ue(&b), 0u);    // one layer set: no layer_id_included_flag
  EXPECT_EQ(U(&b, 1), 0u);  // timing
  EXPECT_EQ(U(&b, 1), 0u);  // extension
  EXPECT_EQ(U(&b, 1), 1u);  // stop bit
}

TEST(HevcParameterSets, ProfileFourWritesTheConstraintFlagsAndSubLayersTheirReservedBits) {
  Written w;
  w.r.sps->ptl.general_profile_idc = 4;
  w.r.sps->ptl.general_constraint_flags[0] = 1;
  w.r.sps->sps_max_sub_layers_minus1 = 2;
  ASSERT_EQ(w.Sps(), kSyntaxOk);
  BitReader b = Payload(w.r.sps->header, w.r.sps->headerBits / 8);
  EXPECT_EQ(U(&b, 4), 0u);
  EXPECT_EQ(U(&b, 3), 2u);
  U(&b, 1);
  U(&b, 2);
  U(&b, 1);
  EXPECT_EQ(U(&b, 5), 4u);
  U(&b, 32);
  U(&b, 4);
  EXPECT_EQ(U(&b, 1), 1u);   // general_max_12bit_constraint_flag
  EXPECT_EQ(U(&b, 8), 0u);   // the other eight
  EXPECT_EQ(U(&b, 35), 0u);
  EXPECT_EQ(U(&b, 8), 90u);
  EXPECT_EQ(U(&b, 4), 0u);   // 2 x 2 present flags
  EXPECT_EQ(U(&b, 12), 0u);  // 6 x 2 reserved bits
  EXPECT_EQ(Ue(&b), 0u);     // sps_seq_parameter_set_id
  EXPECT_EQ(Ue(&b), 1u);     // chroma_format_idc
  EXPECT_EQ(Ue(&b), 128u);
  EXPECT_EQ(Ue(&b), 96u);
}

// A sub-layer's profile: profiles 4 to 7, or a compatibility flag 4 to 7,
// carry the nine constraint flags and 35 reserved bits; any other 44.
TEST(HevcParameterSets, SubLayerProfilesWriteTheirConstraintFlagsOrFortyFourReservedBits) {
  struct Case {
    uint32_t idc;
    int compatible;  // compatibility flag set, -1 none
    bool constraints;
  };
  const Case cases[] = {{1, -1, false}, {3, -1, false}, {4, -1, true}, {7, -1, true},
                        {8, -1, false}, {1, 7, true},   {1, 3, false}};
  for (const Case& c : cases) {
    Written w;
    w.r.sps->sps_max_sub_layers_minus1 = 1;
    auto& ptl = w.r.sps->ptl;
    ptl.sub_layer_profile_present_flag[0] = 1;
    ptl.sub_layer_profile_idc[0] = uint8_t(c.idc);
    if (c.compatible >= 0) ptl.sub_layer_profile_compatibility_flag[0][c.compatible] = 1;
    ptl.sub_layer_constraint_flags[0][0] = 1;
    ASSERT_EQ(w.Sps(), kSyntaxOk) << c.idc;
    BitReader b = Payload(w.r.sps->header, w.r.sps->headerBits / 8);
    U(&b, 8);  // VPS id, sub-layers, nesting
    U(&b, 8);
    U(&b, 32);
    U(&b, 4);
    EXPECT_EQ(U(&b, 44), 0u);
    EXPECT_EQ(U(&b, 8), 90u);
    EXPECT_EQ(U(&b, 2), 2u);   // profile present, level not
    EXPECT_EQ(U(&b, 14), 0u);  // 7 x 2 reserved bits
    U(&b, 3);
    EXPECT_EQ(U(&b, 5), c.idc);
    U(&b, 32);
    U(&b, 4);
    if (c.constraints) {
      EXPECT_EQ(U(&b, 1), 1u) << c.idc;
      EXPECT_EQ(U(&b, 8), 0u) << c.idc;
      EXPECT_EQ(U(&b, 35), 0u) << c.idc;
    } else {
      EXPECT_EQ(U(&b, 44), 0u) << c.idc;
    }
    EXPECT_EQ(Ue(&b), 0u) << c.idc;  // sps_seq_parameter_set_id
    EXPECT_EQ(Ue(&b), 1u) << c.idc;
    EXPECT_EQ(Ue(&b), 128u) << c.idc;
  }
}

// With the extension the VPS pads with ones to the byte before it.
TEST(HevcParameterSets, VpsExtensionStartsOnAByteAfterOnes) {
  Written w;
  w.r.vps->vps_extension_flag = 1;
  w.r.vps->vps_max_layers_minus1 = 1;
  ASSERT_EQ(w.Vps(), kSyntaxOk);
  BitReader b = Payload(w.r.vps->header, w.r.vps->headerBits / 8);
  U(&b, 6);
  EXPECT_EQ(U(&b, 6), 1u);  // two layers
  U(&b, 4);
  EXPECT_EQ(U(&b, 16), 0xFFFFu);
  ReadPtl(&b, 0, 44);
  U(&b, 1);
  Ue(&b);
  Ue(&b);
  Ue(&b);
  U(&b, 6);
  Ue(&b);
  EXPECT_EQ(U(&b, 1), 0u);  // timing
  EXPECT_EQ(U(&b, 1), 1u);  // extension, at bit 147
  EXPECT_EQ(U(&b, 5), 0x1Fu);  // vps_extension_alignment_bit_equal_to_one
}

// The extension of two independent layers, read step by step: the base
// layer's level, one scalability type with its dimension, the layer ids,
// the added layer set of one layer, three further output layer sets (layer
// sets 1 and 2, then 1 again), one representation format, and each output
// layer set's sub-layer flag and the base layer's ordering values.
TEST(HevcParameterSets, TwoLayerExtensionWritesEachStepInOrder) {
  Written w;
  HEVC_VIDEO_HEADER_PARAMS& v = *w.r.vps;
  v.vps_extension_flag = 1;
  v.vps_max_layers_minus1 = 1;
  v.vps_max_layer_id = 1;
  v.vps_num_layer_sets_minus1 = 1;
  v.layer_id_included_flag[1][0] = v.layer_id_included_flag[1][1] = 1;
  v.scalability_mask_flag = 1u << 2;
  v.dimension_id_len_minus1[0] = 2;
  v.dimension_id[1][0] = 5;
  v.vps_nuh_layer_id_present_flag = 1;
  v.layer_id_in_nuh[1] = 1;
  v.view_id_len = 3;
  v.num_add_layer_sets = 1;
  v.highest_layer_idx_plus1[0][1] = 1;
  v.default_ref_layers_active_flag = 1;
  v.vps_num_profile_tier_level_minus1 = 1;
  v.num_add_olss = 1;
  v.default_output_layer_idc = 2;
  v.pic_width_vps_in_luma_samples = 128;
  v.pic_height_vps_in_luma_samples = 96;
  v.max_one_active_ref_layer_flag = 1;
  v.sub_layer_flag_info_present_flag = 1u << 2;
  v.direct_dep_type_len_minus2 = 1;
  ASSERT_EQ(w.Vps(), kSyntaxOk);
  BitReader b = Payload(w.r.vps->header, w.r.vps->headerBits / 8);
  U(&b, 32);  // id to the reserved 0xFFFF
  ReadPtl(&b, 0, 44);
  U(&b, 1);
  for (uint32_t k = 0; k < 3; ++k) Ue(&b);
  EXPECT_EQ(U(&b, 6), 1u);  // vps_max_layer_id
  EXPECT_EQ(Ue(&b), 1u);
  EXPECT_EQ(U(&b, 2), 3u);  // layer_id_included_flag[1][0..1]
  EXPECT_EQ(U(&b, 1), 0u);  // timing
  EXPECT_EQ(U(&b, 1), 1u);  // extension
  while (b.Position() % 8) EXPECT_EQ(U(&b, 1), 1u);
  EXPECT_EQ(U(&b, 8), 90u);       // the base layer's profile_tier_level: its level alone
  EXPECT_EQ(U(&b, 1), 0u);        // splitting_flag
  EXPECT_EQ(U(&b, 16), 0x2000u);  // scalability_mask_flag[2], bit 0 first
  EXPECT_EQ(U(&b, 3), 2u);        // dimension_id_len_minus1[0]
  EXPECT_EQ(U(&b, 1), 1u);        // vps_nuh_layer_id_present_flag
  EXPECT_EQ(U(&b, 6), 1u);        // layer_id_in_nuh[1]
  EXPECT_EQ(U(&b, 3), 5u);        // dimension_id[1][0]
  EXPECT_EQ(U(&b, 4), 3u);        // view_id_len
  EXPECT_EQ(U(&b, 1), 0u);        // direct_dependency_flag[1][0]
  EXPECT_EQ(Ue(&b), 1u);          // num_add_layer_sets
  EXPECT_EQ(U(&b, 1), 1u);        // highest_layer_idx_plus1[0][1]
  EXPECT_EQ(U(&b, 2), 0u);        // sub-layers max and max_tid_ref present flags
  EXPECT_EQ(U(&b, 1), 1u);        // default_ref_layers_active_flag
  EXPECT_EQ(Ue(&b), 1u);          // vps_num_profile_tier_level_minus1
  EXPECT_EQ(Ue(&b), 1u);          // num_add_olss
  EXPECT_EQ(U(&b, 2), 2u);        // default_output_layer_idc
  EXPECT_EQ(U(&b, 3), 0x6u);      // output layer set 1: layer set 1's two layers, then 0
  EXPECT_EQ(U(&b, 2), 0x2u);      // set 2: the added set's one layer, then 0
  EXPECT_EQ(U(&b, 3), 0x6u);      // set 3 takes layer set 1
  EXPECT_EQ(Ue(&b), 0u);          // vps_num_rep_formats_minus1
  EXPECT_EQ(U(&b, 16), 128u);
  EXPECT_EQ(U(&b, 16), 96u);
  EXPECT_EQ(U(&b, 2), 0u);  // chroma and bit depth, conformance window
  EXPECT_EQ(U(&b, 3), 4u);  // max_one_active_ref_layer_flag, vps_poc_lsb_aligned_flag, poc_lsb_not_present_flag
  for (uint32_t i = 1; i < 4; ++i) {
    EXPECT_EQ(U(&b, 1), i == 2 ? 1u : 0u) << i;  // bit i of the mask
    EXPECT_EQ(Ue(&b), 4u) << i;
    EXPECT_EQ(Ue(&b), 2u) << i;
    EXPECT_EQ(Ue(&b), 0u) << i;
  }
  EXPECT_EQ(Ue(&b), 1u);    // direct_dep_type_len_minus2
  EXPECT_EQ(U(&b, 1), 0u);  // direct_dependency_all_layers_flag
  EXPECT_EQ(Ue(&b), 0u);    // vps_non_vui_extension_length
  EXPECT_EQ(U(&b, 1), 0u);  // vps_vui_present_flag
  EXPECT_EQ(U(&b, 1), 0u);  // vps_extension2_flag
  EXPECT_EQ(U(&b, 1), 1u);  // stop bit
  while (b.Position() % 8) EXPECT_EQ(U(&b, 1), 0u);
  EXPECT_EQ(b.Position() / 8 + 6, w.r.vps->headerBits / 8 - b.Removed());
}

TEST(HevcParameterSets, ASecondPpsIsAppendedAndTheLengthCoversBoth) {
  Written w;
  ASSERT_EQ(w.Pps(), kSyntaxOk);
  const uint32_t first = w.r.pps->headerBits;
  w.r.pps->pps_pic_parameter_set_id = 1;
  ASSERT_EQ(w.Pps(false), kSyntaxOk);
  EXPECT_GT(w.r.pps->headerBits, first);
  const uint8_t* second = w.r.pps->header + first / 8;
  EXPECT_EQ(second[4], 0x44);
  BitReader b = Payload(second, (w.r.pps->headerBits - first) / 8);
  EXPECT_EQ(Ue(&b), 1u);
}

TEST(HevcParameterSets, ScalingListsStepByThreeAtTheLargestSizeWithDcForTheLargerSizes) {
  Written w;
  w.r.sps->scaling_list_enabled_flag = 1;
  w.r.sps->sps_scaling_list_data_present_flag = 1;
  HevcScalingLists& s = w.r.sps->scaling;
  s.scaling_list_pred_mode_flag[2][0] = 1;
  s.scaling_list_dc_coef_minus8[0][0] = 8;  // DC 16
  s.scaling_list_delta_coef[2][0][0] = 8;
  s.scaling_list_pred_matrix_id_delta[3][3] = 1;  // matrix 3 copies matrix 0
  ASSERT_EQ(w.Sps(), kSyntaxOk);
  // The lists alone: 6 + 6 flags with deltas for sizes 0 and 1, size 2
  // matrix 0 with DC and 64 values, five more, then matrices 0 and 3 of 3.
  WriteBits lone(false);
  write_scaling_list_data(&lone, s);
  const uint64_t listBits = lone.TotalBits();
  lone.align();
  BitReader b(lone.Data(), lone.ByteCount(), false);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(U(&b, 1), 0u);
    EXPECT_EQ(Ue(&b), 0u);
  }
  EXPECT_EQ(U(&b, 1), 1u);
  int64_t v = 0;
  ASSERT_TRUE(b.se(&v));
  EXPECT_EQ(v, 8);  // DC
  ASSERT_TRUE(b.se(&v));
  EXPECT_EQ(v, 8);
  for (uint32_t i = 1; i < 64; ++i) ASSERT_TRUE(b.se(&v));
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(U(&b, 1), 0u);
    EXPECT_EQ(Ue(&b), 0u);
  }
  EXPECT_EQ(U(&b, 1), 0u);
  EXPECT_EQ(Ue(&b), 0u);
  EXPECT_EQ(U(&b, 1), 0u);
  EXPECT_EQ(Ue(&b), 1u);
  EXPECT_EQ(b.Position(), listBits);
}

TEST(HevcReferencePictureSets, DerivedValuesAndNumPicTotalCurr) {
  Records r(128, 96);
  r.rps->num_short_term_ref_pic_sets = 2;
  r.Set(0, {-1, -3}, {2});
  r.rps->sets[0].used_by_curr_pic_s1_flag[0] = 0;
  // Set 1 predicted from set 0, moved by -1: -2, -4, +1 and the move -1.
  HEVC_SHORT_TERM_RPS& p = r.rps->sets[1];
  p.inter_ref_pic_set_prediction_flag = 1;
  p.delta_rps_sign = 1;
  for (int j = 0; j < 4; ++j) p.used_by_curr_pic_flag[j] = 1;
  HEVC_RPS rps(r.rps.get());
  ASSERT_EQ(rps.DeriveSpsSets(), kSyntaxOk);
  EXPECT_EQ(r.rps->sets[0].NumNegativePics, 2u);
  EXPECT_EQ(r.rps->sets[0].DeltaPocS0[1], -3);
  EXPECT_EQ(r.rps->sets[0].DeltaPocS1[0], 2);
  const HEVC_SHORT_TERM_RPS& d = r.rps->sets[1];
  ASSERT_EQ(d.NumNegativePics, 3u);
  EXPECT_EQ(d.DeltaPocS0[0], -1);
  EXPECT_EQ(d.DeltaPocS0[1], -2);
  EXPECT_EQ(d.DeltaPocS0[2], -4);
  ASSERT_EQ(d.NumPositivePics, 1u);
  EXPECT_EQ(d.DeltaPocS1[0], 1);
  EXPECT_EQ(d.NumDeltaPocs, 4u);

  // Two used negatives, a positive not used, one used long-term picture: 3.
  r.rps->short_term_ref_pic_set_sps_flag = 1;
  r.rps->short_term_ref_pic_set_idx = 0;
  r.rps->long_term_ref_pics_present_flag = 1;
  r.rps->num_long_term_pics = 1;
  r.rps->used_by_curr_pic_lt_flag[0] = 1;
  rps.updateNumPocTotalCurr();
  EXPECT_EQ(rps.NumPocTotalCurr, 3u);
  EXPECT_EQ(r.rps->UsedByCurrPicLt[0], 1u);
}

TEST(HevcReferencePictureSets, PredictionWritesAFlagForEachPictureOfThePredictingSetAndOneMore) {
  Records r(128, 96);
  r.rps->num_short_term_ref_pic_sets = 3;
  r.Set(0, {-1}, {});
  r.Set(1, {-1, -2, -3}, {});
  HEVC_SHORT_TERM_RPS& p = r.rps->sets[2];
  p.inter_ref_pic_set_prediction_flag = 1;
  for (int j = 0; j < 4; ++j) p.used_by_curr_pic_flag[j] = 1;
  HEVC_RPS rps(r.rps.get());
  ASSERT_EQ(rps.DeriveSpsSets(), kSyntaxOk);
  WriteBits w(false);
  rps.short_term_ref_pic_set(2, 3, 0, &w);
  // flag, sign, abs ue(0), then 3 + 1 used flags (set 1, not set 0).
  EXPECT_EQ(w.TotalBits(), 1u + 1u + 1u + 4u);
  // Moved by +1: -1 drops out (0), -2 and -3 become -1 and -2, the move +1.
  EXPECT_EQ(r.rps->sets[2].NumNegativePics, 2u);
  EXPECT_EQ(r.rps->sets[2].NumPositivePics, 1u);
  EXPECT_EQ(r.rps->sets[2].DeltaPocS0[1], -2);
}

TEST(HevcSliceHeader, IdrSliceHasNoPocNoSetsAndStartsWith2801) {
  Written w;
  ASSERT_EQ(w.Sps(), kSyntaxOk);
  w.r.sps->sps_temporal_mvp_enabled_flag = 1;
  auto s = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
  s->nal_unit_type = 20;
  s->first_slice_segment_in_pic_flag = 1;
  s->slice_type = 2;
  s->slice_pic_order_cnt_lsb = 77;
  s->slice_temporal_mvp_enabled_flag = 1;
  s->num_ref_idx_l0_active_minus1 = s->num_ref_idx_l1_active_minus1 = -1;
  s->TemporalId = 3;  // an IRAP picture is always at temporal id 0
  HEVC_Slice slice(s.get());
  HEVC_RPS rps(w.r.rps.get());
  const uint32_t bits = slice.generateSliceHeaderInKF(*w.r.sps, *w.r.pps, &rps);
  ASSERT_GT(bits, 0u);
  EXPECT_EQ(s->header[4], 0x28);
  EXPECT_EQ(s->header[5], 0x01);
  EXPECT_EQ(s->slice_temporal_mvp_enabled_flag, 0);
  EXPECT_EQ(s->TemporalId, 0u);
  BitReader b = Payload(s->header, bits / 8);
  EXPECT_EQ(U(&b, 1), 1u);  // first
  EXPECT_EQ(U(&b, 1), 0u);  // no_output_of_prior_pics
  EXPECT_EQ(Ue(&b), 0u);    // PPS id
  EXPECT_EQ(Ue(&b), 2u);    // I
  int64_t qp = 9;
  ASSERT_TRUE(b.se(&qp));   // straight to slice_qp_delta: no POC, sets or TMVP
  EXPECT_EQ(qp, 0);
  // Entry points (wavefronts): none.
  EXPECT_EQ(Ue(&b), 0u);
  EXPECT_EQ(U(&b, 1), 1u);  // byte_alignment
  EXPECT_EQ(bits, 8u * (b.Bits() / 8) + 48u);  // payload + NAL header + start code
}

namespace {

struct SliceCase {
  Records r{128, 96};
  std::unique_ptr<HEVC_SLICE_HEADER_PARAMS> s = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
  SliceCase() {
    r.rps->num_short_term_ref_pic_sets = 1;
    r.Set(0, {-1, -2, -3, -4}, {});
    WriteBits w(true);
    HEVC_RPS rps(r.rps.get());
    EXPECT_EQ(HEVC_SPS(r.sps.get(), &w).seq_parameter_set_rbsp(&rps), kSyntaxOk);
    r.rps->short_term_ref_pic_set_sps_flag = 1;
    s->nal_unit_type = 1;
    s->first_slice_segment_in_pic_flag = 1;
    s->slice_type = 0;
    s->slice_pic_order_cnt_lsb = 5;
    s->collocated_from_l0_flag = 1;
  }
  // Replaces set 0 and writes the SPS again, which derives its values.
  void SetZero(std::vector<int32_t> negatives) {
    r.Set(0, negatives, {});
    WriteBits w(true);
    HEVC_RPS rps(r.rps.get());
    EXPECT_EQ(HEVC_SPS(r.sps.get(), &w).seq_parameter_set_rbsp(&rps), kSyntaxOk);
  }
  uint32_t Write() {
    HEVC_Slice slice(s.get());
    HEVC_RPS rps(r.rps.get());
    return slice.generateSliceHeaderInKF(*r.sps, *r.pps, &rps);
  }
};

}  // namespace

// The NAL unit type decides what the header holds: IRAP types 16 to 23
// carry no_output_of_prior_pics_flag and are at temporal id 0; the IDR
// types 19 and 20 have no POC and no reference set.
TEST(HevcSliceHeader, NalTypesDecideThePriorPicturesFlagThePocAndTheTemporalId) {
  struct Case {
    uint32_t nut;
    bool irap, poc;
  };
  const Case cases[] = {{1, false, true},  {15, false, true}, {16, true, true}, {18, true, true},
                        {19, true, false}, {20, true, false}, {21, true, true}, {23, true, true}};
  for (const Case& c : cases) {
    SliceCase k;
    k.s->nal_unit_type = c.nut;
    k.s->slice_type = 2;
    k.s->TemporalId = 2;
    k.s->no_output_of_prior_pics_flag = 0;
    ASSERT_GT(k.Write(), 0u) << c.nut;
    EXPECT_EQ(k.s->header[4], c.nut << 1) << c.nut;
    EXPECT_EQ(k.s->header[5], c.irap ? 0x01 : 0x03) << c.nut;
    BitReader b = Payload(k.s->header, k.s->headerBits / 8);
    EXPECT_EQ(U(&b, 1), 1u);
    // Present, the flag reads 0; absent, the next bit is ue(0) of the PPS id.
    EXPECT_EQ(U(&b, 1), c.irap ? 0u : 1u) << c.nut;
    if (c.irap) {
      EXPECT_EQ(Ue(&b), 0u);
    }
    EXPECT_EQ(Ue(&b), 2u) << c.nut;
    EXPECT_EQ(U(&b, 8) == 5, c.poc) << c.nut;  // slice_pic_order_cnt_lsb 5
  }
}

TEST(HevcSliceHeader, ExtraBitsSliceTypeAddressAndListEntryWidths) {
  SliceCase c;
  c.r.pps->num_extra_slice_header_bits = 2;
  ASSERT_GT(c.Write(), 0u);
  BitReader b = Payload(c.s->header, c.s->headerBits / 8);
  U(&b, 1);
  Ue(&b);
  EXPECT_EQ(U(&b, 2), 0u);  // slice_reserved_flag x 2
  EXPECT_EQ(Ue(&b), 1u);    // P

  // 510 CTBs: the address takes 9 bits.
  EXPECT_EQ(CeilLog2(510), 9u);
  EXPECT_EQ(CeilLog2(1), 0u);
  // list_entry widths for NumPicTotalCurr 2..5: 1, 2, 2, 3.
  const uint32_t widths[] = {1, 2, 2, 3};
  for (uint32_t n = 2; n <= 5; ++n) EXPECT_EQ(CeilLog2(n), widths[n - 2]);

  // With modifications and four current pictures, list_entry takes 2 bits.
  SliceCase m;
  m.r.pps->lists_modification_present_flag = 1;
  m.s->ref_pic_list_modification_flag_l0 = 1;
  m.s->list_entry_l0[0] = 3;
  ASSERT_GT(m.Write(), 0u);
  BitReader r = Payload(m.s->header, m.s->headerBits / 8);
  EXPECT_EQ(U(&r, 1), 1u);  // first
  EXPECT_EQ(Ue(&r), 0u);
  EXPECT_EQ(Ue(&r), 1u);    // P
  EXPECT_EQ(U(&r, 8), 5u);  // POC LSB
  EXPECT_EQ(U(&r, 1), 1u);  // the SPS's set (only one: no index)
  EXPECT_EQ(U(&r, 1), 0u);  // no override
  EXPECT_EQ(U(&r, 1), 1u);  // ref_pic_list_modification_flag_l0
  EXPECT_EQ(U(&r, 2), 3u);  // list_entry_l0[0]
  EXPECT_EQ(Ue(&r), 0u);    // five_minus_max_num_merge_cand
}

// Two current pictures are enough for list modifications: one bit an entry.
TEST(HevcSliceHeader, TwoCurrentPicturesTakeListModificationsOfOneBit) {
  SliceCase c;
  c.SetZero({-1, -2});
  c.r.pps->lists_modification_present_flag = 1;
  c.s->ref_pic_list_modification_flag_l0 = 1;
  c.s->list_entry_l0[0] = 1;
  c.s->five_minus_max_num_merge_cand = 1;
  ASSERT_GT(c.Write(), 0u);
  BitReader b = Payload(c.s->header, c.s->headerBits / 8);
  EXPECT_EQ(U(&b, 1), 1u);
  EXPECT_EQ(Ue(&b), 0u);
  EXPECT_EQ(Ue(&b), 1u);    // P
  EXPECT_EQ(U(&b, 8), 5u);  // POC LSB
  EXPECT_EQ(U(&b, 1), 1u);  // the SPS's set
  EXPECT_EQ(U(&b, 1), 0u);  // no override
  EXPECT_EQ(U(&b, 1), 1u);  // ref_pic_list_modification_flag_l0
  EXPECT_EQ(U(&b, 1), 1u);  // list_entry_l0[0]
  EXPECT_EQ(Ue(&b), 1u);    // five_minus_max_num_merge_cand
}

// The largest counts a header takes: 2,048 entry points and 256 extension
// bytes (one more of either is refused).
TEST(HevcSliceHeader, TheLargestEntryPointCountAndExtensionAreWritten) {
  SliceCase c;
  c.s->num_entry_point_offsets = 2048;
  for (uint32_t i = 0; i < 2048; ++i) c.s->entry_point_size[i] = 1;
  c.r.pps->slice_segment_header_extension_present_flag = 1;
  c.s->slice_segment_header_extension_length = 256;
  for (uint32_t i = 0; i < 256; ++i) c.s->slice_segment_header_extension_data_byte[i] = uint8_t(i);
  const uint32_t bits = c.Write();
  ASSERT_GT(bits, 0u);
  EXPECT_GE(bits, 2048u + 8 * 256);  // one bit an entry point, eight an extension byte
}

TEST(HevcSliceHeader, DependentSegmentWritesOnlyTheAddressEntryPointsAndAlignment) {
  SliceCase c;
  c.r.pps->dependent_slice_segments_enabled_flag = 1;
  c.s->first_slice_segment_in_pic_flag = 0;
  c.s->dependent_slice_segment_flag = 1;
  c.s->slice_segment_address = 4;
  c.s->num_entry_point_offsets = 1;
  c.s->offset_len_minus1 = 9;
  c.s->entry_point_size[0] = 700;
  ASSERT_GT(c.Write(), 0u);
  BitReader b = Payload(c.s->header, c.s->headerBits / 8);
  EXPECT_EQ(U(&b, 1), 0u);
  EXPECT_EQ(Ue(&b), 0u);
  EXPECT_EQ(U(&b, 1), 1u);  // dependent
  EXPECT_EQ(U(&b, 4), 4u);  // 12 CTBs: 4 bits
  EXPECT_EQ(Ue(&b), 1u);    // entry points
  EXPECT_EQ(Ue(&b), 9u);
  EXPECT_EQ(U(&b, 10), 699u);
  EXPECT_EQ(c.s->entry_point_offset_minus1[0], 699u);
  EXPECT_EQ(U(&b, 1), 1u);  // byte_alignment
  EXPECT_EQ(b.Position() % 8 != 0 ? U(&b, 8 - b.Position() % 8) : 0u, 0u);
  EXPECT_EQ(b.Position(), b.Bits());
}

TEST(HevcSliceHeader, LengthIsTheWritersBitsPlusTheStartCode) {
  // Written bytes after the start code (emulation-prevention bytes
  // included) x 8 + 32: 22 bytes give 208 bits.
  SliceCase c;
  WriteBits w(true);
  HEVC_RPS rps(c.r.rps.get());
  rps.updateNumPocTotalCurr();
  HEVC_Slice slice(c.s.get());
  const uint32_t total = slice.slice_header(&w, *c.r.sps, *c.r.pps, &rps, 1, 0);
  EXPECT_EQ(total, (w.ByteCount() - 4) * 8);
  EXPECT_EQ(c.Write(), total + 32);
  EXPECT_EQ(std::memcmp(c.s->header, w.Data(), w.ByteCount()), 0);
}

TEST(HevcSliceHeader, InferredFlagsAreWhatTheRecordHoldsAfterWriting) {
  SliceCase c;
  c.s->slice_sao_luma_flag = c.s->slice_sao_chroma_flag = 1;  // SPS without SAO
  c.s->slice_temporal_mvp_enabled_flag = 1;                    // SPS without TMVP
  c.s->cabac_init_flag = 1;                                    // PPS without cabac_init
  c.s->collocated_from_l0_flag = 0;                            // P: inferred 1
  c.s->deblocking_filter_override_flag = 1;                    // PPS allows no override
  ASSERT_GT(c.Write(), 0u);
  EXPECT_EQ(c.s->slice_sao_luma_flag, 0);
  EXPECT_EQ(c.s->slice_sao_chroma_flag, 0);
  EXPECT_EQ(c.s->slice_temporal_mvp_enabled_flag, 0);
  EXPECT_EQ(c.s->cabac_init_flag, 0);
  EXPECT_EQ(c.s->collocated_from_l0_flag, 1);
  EXPECT_EQ(c.s->deblocking_filter_override_flag, 0);
  EXPECT_EQ(c.s->slice_deblocking_filter_disabled_flag, 1);  // the PPS's

  // A dependent segment the PPS does not allow is written independent.
  SliceCase d;
  d.s->first_slice_segment_in_pic_flag = 0;
  d.s->dependent_slice_segment_flag = 1;
  d.r.pps->dependent_slice_segments_enabled_flag = 0;
  ASSERT_GT(d.Write(), 0u);
  EXPECT_EQ(d.s->dependent_slice_segment_flag, 0);
}

TEST(HevcSliceHeader, OverrideFlagFollowsTheCountsAgainstThePpsDefaults) {
  SliceCase c;
  c.s->num_ref_idx_l0_active_minus1 = 1;
  ASSERT_GT(c.Write(), 0u);
  EXPECT_EQ(c.s->num_ref_idx_active_override_flag, 1);
  SliceCase d;
  ASSERT_GT(d.Write(), 0u);
  EXPECT_EQ(d.s->num_ref_idx_active_override_flag, 0);
}

// A B slice with explicit weights: the list sizes, mvd_l1_zero_flag, the
// collocated picture, then pred_weight_table with every luma flag of a list
// before its chroma flags and the values of each entry after them; without
// chroma (4:0:0) neither the chroma denominator nor any chroma flag or value.
TEST(HevcSliceHeader, BSliceWeightTableListsItsFlagsBeforeTheirValues) {
  for (const uint32_t chroma : {1u, 0u}) {
    SCOPED_TRACE(chroma);
    SliceCase c;
    c.r.sps->chroma_format_idc = chroma;
    c.r.sps->sps_temporal_mvp_enabled_flag = 1;
    c.r.pps->weighted_bipred_flag = 1;
    c.r.pps->num_ref_idx_l0_default_active_minus1 = 0;
    c.r.pps->num_ref_idx_l1_default_active_minus1 = 0;
    c.r.pps->pps_slice_chroma_qp_offsets_present_flag = 0;
    c.r.pps->pps_loop_filter_across_slices_enabled_flag = 0;
    HEVC_SLICE_HEADER_PARAMS& s = *c.s;
    s.slice_type = 1;
    s.num_ref_idx_l0_active_minus1 = 1;
    s.num_ref_idx_l1_active_minus1 = 0;
    s.mvd_l1_zero_flag = 1;
    s.slice_temporal_mvp_enabled_flag = 1;
    s.collocated_from_l0_flag = 1;
    s.collocated_ref_idx = 1;
    s.luma_log2_weight_denom = 6;
    s.delta_chroma_log2_weight_denom = -1;
    s.luma_weight_l0_flag[0] = 1, s.delta_luma_weight_l0[0] = 3, s.luma_offset_l0[0] = -2;
    s.chroma_weight_l0_flag[1] = 1;
    s.delta_chroma_weight_l0[1][0] = 4, s.delta_chroma_offset_l0[1][0] = -5;
    s.delta_chroma_weight_l0[1][1] = -6, s.delta_chroma_offset_l0[1][1] = 7;
    s.luma_weight_l1_flag[0] = 1, s.delta_luma_weight_l1[0] = -8, s.luma_offset_l1[0] = 9;
    s.chroma_weight_l1_flag[0] = 1;
    s.delta_chroma_weight_l1[0][0] = 10, s.delta_chroma_offset_l1[0][0] = -11;
    s.delta_chroma_weight_l1[0][1] = 12, s.delta_chroma_offset_l1[0][1] = -300;
    s.five_minus_max_num_merge_cand = 2;
    s.slice_qp_delta = -3;
    ASSERT_GT(c.Write(), 0u);
    BitReader b = Payload(s.header, s.headerBits / 8);
    auto se = [&b] {
      int64_t v = 0x7FFF;
      EXPECT_TRUE(b.se(&v));
      return v;
    };
    EXPECT_EQ(U(&b, 1), 1u);  // first
    EXPECT_EQ(Ue(&b), 0u);    // PPS id
    EXPECT_EQ(Ue(&b), 0u);    // B
    EXPECT_EQ(U(&b, 8), 5u);  // POC LSB
    EXPECT_EQ(U(&b, 1), 1u);  // the SPS's set
    EXPECT_EQ(U(&b, 1), 1u);  // slice_temporal_mvp_enabled_flag
    EXPECT_EQ(U(&b, 1), 1u);  // override: list 0 holds two
    EXPECT_EQ(Ue(&b), 1u);
    EXPECT_EQ(Ue(&b), 0u);
    EXPECT_EQ(U(&b, 1), 1u);  // mvd_l1_zero_flag
    EXPECT_EQ(U(&b, 1), 1u);  // collocated_from_l0_flag
    EXPECT_EQ(Ue(&b), 1u);    // collocated_ref_idx
    EXPECT_EQ(Ue(&b), 6u);    // luma_log2_weight_denom
    if (chroma) {
      EXPECT_EQ(se(), -1);
    }
    EXPECT_EQ(U(&b, 2), 2u);  // luma flags of list 0: 1, 0
    if (chroma) {
      EXPECT_EQ(U(&b, 2), 1u);  // chroma flags: 0, 1
    }
    EXPECT_EQ(se(), 3);
    EXPECT_EQ(se(), -2);
    if (chroma) {
      EXPECT_EQ(se(), 4);
      EXPECT_EQ(se(), -5);
      EXPECT_EQ(se(), -6);
      EXPECT_EQ(se(), 7);
    }
    EXPECT_EQ(U(&b, 1), 1u);  // list 1's luma flag
    if (chroma) {
      EXPECT_EQ(U(&b, 1), 1u);
    }
    EXPECT_EQ(se(), -8);
    EXPECT_EQ(se(), 9);
    if (chroma) {
      EXPECT_EQ(se(), 10);
      EXPECT_EQ(se(), -11);
      EXPECT_EQ(se(), 12);
      EXPECT_EQ(se(), -300);
    }
    EXPECT_EQ(Ue(&b), 2u);  // five_minus_max_num_merge_cand
    EXPECT_EQ(se(), -3);    // slice_qp_delta
    EXPECT_EQ(Ue(&b), 0u);  // num_entry_point_offsets (wavefront rows)
    EXPECT_EQ(U(&b, 1), 1u);  // byte_alignment
    while (b.Position() % 8) EXPECT_EQ(U(&b, 1), 0u);
    EXPECT_EQ(b.Position(), (s.headerBits / 8 - 6) * 8u);
  }
}

// cu_chroma_qp_offset_enabled_flag follows slice_qp_delta when the PPS
// codes chroma_qp_offset_list_enabled_flag set, which only its range
// extension carries: without the extension a decoder reads the list flag
// as 0 and the slice flag is not written.
TEST(HevcSliceHeader, TheChromaOffsetFlagNeedsTheListFlagOfTheRangeExtension) {
  struct Case {
    uint8_t extension, list;
    bool written;
  };
  const Case cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  for (const Case& k : cases) {
    SliceCase c;
    c.r.pps->pps_range_extension_flag = k.extension;
    c.r.pps->chroma_qp_offset_list_enabled_flag = k.list;
    c.r.pps->pps_slice_chroma_qp_offsets_present_flag = 0;
    c.r.pps->deblocking_filter_override_enabled_flag = 0;
    c.r.pps->pps_loop_filter_across_slices_enabled_flag = 0;
    c.s->slice_qp_delta = 2;
    c.s->cu_chroma_qp_offset_enabled_flag = 1;
    ASSERT_GT(c.Write(), 0u);
    BitReader b = Payload(c.s->header, c.s->headerBits / 8);
    EXPECT_EQ(U(&b, 1), 1u);  // first
    EXPECT_EQ(Ue(&b), 0u);
    EXPECT_EQ(Ue(&b), 1u);    // P
    EXPECT_EQ(U(&b, 8), 5u);  // POC LSB
    EXPECT_EQ(U(&b, 1), 1u);  // the SPS's set
    EXPECT_EQ(U(&b, 1), 0u);  // no override
    EXPECT_EQ(Ue(&b), 0u);    // five_minus_max_num_merge_cand
    int64_t qp = 0;
    ASSERT_TRUE(b.se(&qp));
    EXPECT_EQ(qp, 2);
    if (k.written) {
      EXPECT_EQ(U(&b, 1), 1u) << int{k.extension} << int{k.list};
    }
    EXPECT_EQ(Ue(&b), 0u);    // num_entry_point_offsets
    EXPECT_EQ(U(&b, 1), 1u);  // byte_alignment
    while (b.Position() % 8) EXPECT_EQ(U(&b, 1), 0u);
    EXPECT_EQ(b.Position(), (c.s->headerBits / 8 - 6) * 8u);
  }
}

// Records that cannot be written as a decoder would parse them, or that
// name entries beyond their arrays: refused with nothing written.
TEST(HevcSyntaxRefusals, ParameterSets) {
  struct Case {
    const char* what;
    std::function<void(Records*)> patch;
    int which;  // 0 VPS, 1 SPS, 2 PPS
  };
  const Case cases[] = {
      {"VPS HRD parameters", [](Records* r) { r->vps->vps_timing_info_present_flag = 1, r->vps->vps_num_hrd_parameters = 1; }, 0},
      {"VPS seven sub-layers and more", [](Records* r) { r->vps->vps_max_sub_layers_minus1 = 7; }, 0},
      {"VPS extension flag nothing follows", [](Records* r) { r->vps->vps_extension_flag = 1, r->vps->vps_vui_present_flag = 1; }, 0},
      {"VPS extension with three layers", [](Records* r) { r->vps->vps_extension_flag = 1, r->vps->vps_max_layers_minus1 = 2; }, 0},
      {"VPS extension with a dependent layer", [](Records* r) {
         r->vps->vps_extension_flag = 1, r->vps->vps_max_layers_minus1 = 1, r->vps->direct_dependency_flag[1][0] = 1;
       }, 0},
      {"VPS id 16", [](Records* r) { r->vps->vps_video_parameter_set_id = 16; }, 0},
      {"VPS added layer set of a single layer", [](Records* r) {
         r->vps->vps_extension_flag = 1, r->vps->num_add_layer_sets = 1, r->vps->highest_layer_idx_plus1[0][1] = 1;
       }, 0},
      {"VPS highest layer index of two bits", [](Records* r) {
         r->vps->vps_extension_flag = 1, r->vps->vps_max_layers_minus1 = 1, r->vps->num_add_layer_sets = 1;
         r->vps->highest_layer_idx_plus1[0][1] = 2;
       }, 0},
      {"VPS layer sets beyond 1024", [](Records* r) { r->vps->vps_num_layer_sets_minus1 = 1024; }, 0},
      {"SPS overscan", [](Records* r) { r->sps->vui_parameters_present_flag = 1, r->sps->overscan_info_present_flag = 1; }, 1},
      {"SPS VUI timing", [](Records* r) { r->sps->vui_parameters_present_flag = 1, r->sps->vui_timing_info_present_flag = 1; }, 1},
      {"SPS extension", [](Records* r) { r->sps->sps_extension_present_flag = 1; }, 1},
      {"SPS id 16", [](Records* r) { r->sps->sps_seq_parameter_set_id = 16; }, 1},
      {"SPS naming VPS 16", [](Records* r) { r->sps->sps_video_parameter_set_id = 16; }, 1},
      {"SPS sub-layers 7", [](Records* r) { r->sps->sps_max_sub_layers_minus1 = 7; }, 1},
      {"SPS 65 short-term sets", [](Records* r) { r->rps->num_short_term_ref_pic_sets = 65; }, 1},
      {"SPS 17 pictures in a set", [](Records* r) {
         r->rps->num_short_term_ref_pic_sets = 1, r->rps->sets[0].num_negative_pics = 9, r->rps->sets[0].num_positive_pics = 8;
       }, 1},
      {"SPS 17 long-term pictures", [](Records* r) {
         r->rps->long_term_ref_pics_present_flag = 1, r->rps->num_long_term_ref_pics_sps = 17;
       }, 1},
      {"SPS set predicted from a set of 16 pictures", [](Records* r) {
         r->rps->num_short_term_ref_pic_sets = 2, r->rps->sets[1].inter_ref_pic_set_prediction_flag = 1;
         r->rps->sets[0].num_negative_pics = 16;
       }, 1},
      {"SPS PCM deeper than the samples", [](Records* r) { r->sps->pcm_sample_bit_depth_luma_minus1 = 8; }, 1},
      {"SPS POC LSB of 17 bits", [](Records* r) { r->sps->log2_max_pic_order_cnt_lsb_minus4 = 13; }, 1},
      {"SPS scaling list predicted from a later matrix", [](Records* r) {
         r->sps->scaling_list_enabled_flag = 1, r->sps->sps_scaling_list_data_present_flag = 1;
         r->sps->scaling.scaling_list_pred_matrix_id_delta[0][1] = 2;
       }, 1},
      {"SPS chroma format 4", [](Records* r) { r->sps->chroma_format_idc = 4; }, 1},
      {"PPS multi-layer extension", [](Records* r) {
         r->pps->pps_extension_present_flag = 1, r->pps->pps_multilayer_extension_flag = 1;
       }, 2},
      {"PPS 257 tile columns", [](Records* r) { r->pps->tiles_enabled_flag = 1, r->pps->num_tile_columns_minus1 = 256; }, 2},
      {"PPS seven chroma offsets", [](Records* r) {
         r->pps->pps_extension_present_flag = 1, r->pps->pps_range_extension_flag = 1;
         r->pps->chroma_qp_offset_list_enabled_flag = 1, r->pps->chroma_qp_offset_list_len_minus1 = 6;
       }, 2},
      {"PPS eight extra slice header bits", [](Records* r) { r->pps->num_extra_slice_header_bits = 8; }, 2},
      {"PPS id 64", [](Records* r) { r->pps->pps_pic_parameter_set_id = 64; }, 2},
      {"PPS naming SPS 16", [](Records* r) { r->pps->pps_seq_parameter_set_id = 16; }, 2},
      {"PPS 16 default references", [](Records* r) { r->pps->num_ref_idx_l0_default_active_minus1 = 15; }, 2},
  };
  for (const Case& c : cases) {
    Written w;
    c.patch(&w.r);
    const int rc = c.which == 0 ? w.Vps() : c.which == 1 ? w.Sps() : w.Pps();
    EXPECT_EQ(rc, kSyntaxRefused) << c.what;
    EXPECT_EQ(w.r.vps->headerBits + w.r.sps->headerBits + w.r.pps->headerBits, 0u) << c.what;
  }
}

TEST(HevcSyntaxRefusals, PpsAreaHoldsAtMost1024Bytes) {
  // A PPS with every scaling list coded is about 385 bytes here: the third
  // no longer fits.
  Written w;
  w.r.pps->pps_scaling_list_data_present_flag = 1;
  HevcScalingLists& s = w.r.pps->scaling;
  for (uint32_t size = 0; size < 4; ++size)
    for (uint32_t m = 0; m < 6; ++m) {
      s.scaling_list_pred_mode_flag[size][m] = 1;
      for (uint32_t i = 0; i < 64; ++i) s.scaling_list_delta_coef[size][m][i] = (i & 1) ? -1 : 1;
    }
  ASSERT_EQ(w.Pps(true), kSyntaxOk);
  w.r.pps->pps_pic_parameter_set_id = 1;
  ASSERT_EQ(w.Pps(false), kSyntaxOk);
  const uint32_t two = w.r.pps->headerBits;
  w.r.pps->pps_pic_parameter_set_id = 2;
  EXPECT_EQ(w.Pps(false), kSyntaxRefused);
  EXPECT_EQ(w.r.pps->headerBits, two);
}

namespace {

// Every coded scaling list: the first `large` coefficients (in list order)
// step by +-big, the others by +-small, so the factors stay between 1 and
// 255 and each coefficient moved from small to big costs two bits more.
void CodeEveryScalingList(HevcScalingLists* s, uint32_t large, int32_t small, int32_t big) {
  uint32_t n = 0;
  for (uint32_t size = 0; size < 4; ++size)
    for (uint32_t m = 0; m < 6; m += size == 3 ? 3 : 1) {
      s->scaling_list_pred_mode_flag[size][m] = 1;
      for (uint32_t i = 0; i < (size == 0 ? 16u : 64u); ++i, ++n)
        s->scaling_list_delta_coef[size][m][i] = ((i & 1) ? -1 : 1) * (n < large ? big : small);
    }
}

// Grows a set one step at a time until the writer refuses it and returns
// the length of the last set it wrote, in bits.
uint32_t LargestWritten(uint32_t steps, const std::function<int(Written*, uint32_t)>& write,
                        const std::function<uint32_t(const Written&)>& bits) {
  uint32_t last = 0;
  for (uint32_t k = 0; k < steps; ++k) {
    Written w;
    if (write(&w, k) != kSyntaxOk) break;
    last = bits(w);
  }
  return last;
}

}  // namespace

TEST(HevcSyntaxRefusals, SetsThatFillTheirAreaExactlyAreWritten) {
  // Each knob grows the set by at most a few bits a step, so the largest
  // set written is exactly its area: 256 bytes for the VPS, 512 for the SPS,
  // 1,024 for the PPSs, start code included.
  const uint32_t vps = LargestWritten(
      1024,
      [](Written* w, uint32_t k) {
        // Two layer-id flags a layer set.
        w->r.vps->vps_max_layer_id = 1;
        w->r.vps->vps_num_layer_sets_minus1 = k;
        for (uint32_t i = 0; i <= k; ++i) w->r.vps->layer_id_included_flag[i][0] = w->r.vps->layer_id_included_flag[i][1] = 1;
        return w->Vps();
      },
      [](const Written& w) { return w.r.vps->headerBits; });
  EXPECT_EQ(vps, 256u * 8);
  const uint32_t sps = LargestWritten(
      992,
      [](Written* w, uint32_t k) {
        w->r.sps->scaling_list_enabled_flag = 1, w->r.sps->sps_scaling_list_data_present_flag = 1;
        CodeEveryScalingList(&w->r.sps->scaling, k, 1, 2);
        return w->Sps();
      },
      [](const Written& w) { return w.r.sps->headerBits; });
  EXPECT_EQ(sps, 512u * 8);
  const uint32_t pps = LargestWritten(
      992,
      [](Written* w, uint32_t k) {
        w->r.pps->pps_scaling_list_data_present_flag = 1;
        CodeEveryScalingList(&w->r.pps->scaling, k, 4, 8);
        return w->Pps();
      },
      [](const Written& w) { return w.r.pps->headerBits; });
  EXPECT_EQ(pps, 1024u * 8);
}

TEST(HevcSyntaxRefusals, SliceHeaders) {
  struct Case {
    const char* what;
    std::function<void(SliceCase*)> patch;
  };
  const Case cases[] = {
      {"P slice without references (-1 would be written as 2^32 - 1)", [](SliceCase* c) { c->s->num_ref_idx_l0_active_minus1 = -1; }},
      {"B slice without list 1", [](SliceCase* c) { c->s->slice_type = 1, c->s->num_ref_idx_l1_active_minus1 = -1; }},
      {"P slice whose set uses no picture", [](SliceCase* c) {
         for (auto& f : c->r.rps->sets[0].UsedByCurrPicS0) f = 0;
       }},
      {"16 references in a list", [](SliceCase* c) { c->s->num_ref_idx_l0_active_minus1 = 15; }},
      {"SPS set index beyond the sets", [](SliceCase* c) { c->r.rps->short_term_ref_pic_set_idx = 1; }},
      {"list entry beyond NumPicTotalCurr", [](SliceCase* c) {
         c->r.pps->lists_modification_present_flag = 1, c->s->ref_pic_list_modification_flag_l0 = 1, c->s->list_entry_l0[0] = 4;
       }},
      {"list entry 2 of two current pictures", [](SliceCase* c) {
         c->SetZero({-1, -2});
         c->r.pps->lists_modification_present_flag = 1, c->s->ref_pic_list_modification_flag_l0 = 1, c->s->list_entry_l0[0] = 2;
       }},
      {"entry point offsets of 33 bits", [](SliceCase* c) { c->s->offset_len_minus1 = 32; }},
      {"long-term index beyond the SPS's", [](SliceCase* c) {
         c->r.rps->long_term_ref_pics_present_flag = 1, c->r.rps->num_long_term_ref_pics_sps = 1;
         c->r.rps->num_long_term_sps = 1, c->r.rps->lt_idx_sps[0] = 1;
       }},
      {"17 long-term pictures", [](SliceCase* c) {
         c->r.rps->long_term_ref_pics_present_flag = 1, c->r.rps->num_long_term_pics = 17;
       }},
      {"257 extension bytes", [](SliceCase* c) {
         c->r.pps->slice_segment_header_extension_present_flag = 1, c->s->slice_segment_header_extension_length = 257;
       }},
      {"2049 entry points", [](SliceCase* c) { c->s->num_entry_point_offsets = 2049; }},
      {"entry point of size 0", [](SliceCase* c) { c->s->num_entry_point_offsets = 1, c->s->entry_point_size[0] = 0; }},
      {"entry point wider than its offset length", [](SliceCase* c) {
         c->s->num_entry_point_offsets = 1, c->s->offset_len_minus1 = 3, c->s->entry_point_size[0] = 17;
       }},
      {"segment address beyond the picture", [](SliceCase* c) {
         c->s->first_slice_segment_in_pic_flag = 0, c->s->slice_segment_address = 12;
       }},
      {"slice type 3", [](SliceCase* c) { c->s->slice_type = 3; }},
      {"temporal id 7", [](SliceCase* c) { c->s->TemporalId = 7; }},
      {"merge candidates 0", [](SliceCase* c) { c->s->five_minus_max_num_merge_cand = 5; }},
      {"collocated index beyond the list", [](SliceCase* c) {
         c->r.sps->sps_temporal_mvp_enabled_flag = 1, c->s->slice_temporal_mvp_enabled_flag = 1, c->s->collocated_ref_idx = 1;
       }},
      {"P slice in an IDR picture", [](SliceCase* c) { c->s->nal_unit_type = 20; }},
      {"slice's own set of 17 pictures", [](SliceCase* c) {
         c->r.rps->short_term_ref_pic_set_sps_flag = 0;
         c->r.rps->sets[1].num_negative_pics = 17;
       }},
      {"header beyond 1,024 bytes", [](SliceCase* c) {
         c->s->num_entry_point_offsets = 300, c->s->offset_len_minus1 = 31;
         for (uint32_t i = 0; i < 300; ++i) c->s->entry_point_size[i] = 0x80000000u;
       }},
  };
  for (const Case& k : cases) {
    SliceCase c;
    c.r.pps->entropy_coding_sync_enabled_flag = 1;
    k.patch(&c);
    EXPECT_EQ(c.Write(), 0u) << k.what;
    EXPECT_EQ(c.s->headerBits, 0u) << k.what;
  }
}
