#include "videoencoder/h264_syntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bit_reader.h"
#include "h264_stream.h"

using namespace davev_syntax;
using davev_syntax_test::BitReader;

namespace {

struct Records {
  H264SequenceHeaderParams sps;
  H264PictureHeaderParams pps;
  H264SliceHeaderParams slice;
  Records() {
    davev_syntax_test::DefaultRecords(64, 48, &sps, &pps);
    std::memset(&slice, 0, sizeof slice);
    slice.nal_ref_idc = 1;
    slice.nal_unit_type = 1;
    slice.num_ref_idx_l0_active_minus1 = 0;
    slice.num_ref_idx_l1_active_minus1 = 0;
  }
};

// The SPS's fields read back up to the end of the chroma block, as a decoder
// reads them: profile, level, id, then (for the high profiles) chroma format
// and bit depths, then log2_max_frame_num_minus4.
struct SpsStart {
  uint64_t profile, level, id, chroma = 1, depthLuma = 0, log2FrameNum;
};
SpsStart ReadSpsStart(const H264SequenceHeaderParams& s, bool chromaFields) {
  BitReader r(s.header + 5, s.headerBits / 8 - 5, true);
  SpsStart out{};
  uint64_t skip;
  r.u(8, &out.profile);
  r.u(8, &skip);
  r.u(8, &out.level);
  r.ue(&out.id);
  if (chromaFields) {
    r.ue(&out.chroma);
    r.ue(&out.depthLuma);
    r.ue(&skip);
    r.u(2, &skip);
  }
  r.ue(&out.log2FrameNum);
  return out;
}

}  // namespace

TEST(H264Syntax, ChromaFieldsOnlyForTheHighProfiles) {
  struct Case {
    uint32_t profile;
    bool chromaFields;
  } cases[] = {{77, false}, {66, false}, {100, true}, {138, false}, {244, true}};
  for (const Case& c : cases) {
    Records rec;
    rec.sps.profile_idc = c.profile;
    rec.sps.chroma_format_idc = 1;
    rec.sps.bit_depth_luma_minus8 = 2;
    rec.sps.log2_max_frame_num_minus4 = 3;
    WriteBits w(true);
    SPS sps(&rec.sps, &w);
    ASSERT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
    const SpsStart got = ReadSpsStart(rec.sps, c.chromaFields);
    EXPECT_EQ(got.profile, c.profile);
    EXPECT_EQ(got.log2FrameNum, 3u) << c.profile;
    if (c.chromaFields) {
      EXPECT_EQ(got.depthLuma, 2u);
    }
  }
}

TEST(H264Syntax, ParameterSetsAreWholeNalUnitsInTheirRecords) {
  Records rec;
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  PPS pps(&rec.pps, &w);
  ASSERT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  ASSERT_EQ(pps.pic_parameter_set_rbsp(&sps), kSyntaxOk);
  const uint8_t spsStart[] = {0, 0, 0, 1, 0x27, 77};
  const uint8_t ppsStart[] = {0, 0, 0, 1, 0x28};
  EXPECT_EQ(std::memcmp(rec.sps.header, spsStart, sizeof spsStart), 0);
  EXPECT_EQ(std::memcmp(rec.pps.header, ppsStart, sizeof ppsStart), 0);
  EXPECT_EQ(rec.sps.headerBits % 8, 0u);
  EXPECT_GT(rec.sps.headerBits, 8u * 6);
  EXPECT_GT(rec.pps.headerBits, 8u * 5);
  // Stop bit last, zero alignment.
  EXPECT_NE(rec.sps.header[rec.sps.headerBits / 8 - 1], 0);
  EXPECT_NE(rec.pps.header[rec.pps.headerBits / 8 - 1], 0);
}

TEST(H264Syntax, ScalingListsWriteEveryDifferenceAndTheDefaultAsMinus8) {
  Records rec;
  rec.sps.profile_idc = 100;
  rec.sps.seq_scaling_matrix_present_flag = 1;
  rec.sps.seq_scaling_list_present_flag[0] = 1;
  rec.sps.seq_scaling_list_present_flag[1] = 1;
  rec.sps.UseDefaultScalingMatrix4x4Flag[1] = 1;
  for (uint32_t j = 0; j < 16; ++j) rec.sps.ScalingList4x4[0][j] = uint16_t(16 + j);
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  ASSERT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  BitReader r(rec.sps.header + 5, rec.sps.headerBits / 8 - 5, true);
  uint64_t v;
  int64_t d;
  r.u(24, &v);
  r.ue(&v);  // id
  r.ue(&v);  // chroma_format_idc
  r.ue(&v);
  r.ue(&v);
  r.u(1, &v);
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  int32_t last = 8;
  for (uint32_t j = 0; j < 16; ++j) {
    r.se(&d);
    last = (last + int32_t(d) + 256) % 256;
    EXPECT_EQ(last, int32_t(16 + j));
  }
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  r.se(&d);
  EXPECT_EQ(d, -8);
  for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(rec.sps.ScalingList4x4[0][j], 16 + j);  // unchanged
}

TEST(H264Syntax, RefusesWhatADecoderCannotParse) {
  struct Case {
    const char* what;
    void (*spoil)(Records*);
  } cases[] = {
      {"aspect ratio", [](Records* r) { r->sps.vui_parameters_present_flag = r->sps.aspect_ratio_info_present_flag = 1; }},
      {"overscan", [](Records* r) { r->sps.vui_parameters_present_flag = r->sps.overscan_info_present_flag = 1; }},
      {"timing", [](Records* r) { r->sps.vui_parameters_present_flag = r->sps.timing_info_present_flag = 1; }},
      {"nal hrd", [](Records* r) { r->sps.vui_parameters_present_flag = r->sps.nal_hrd_parameters_present_flag = 1; }},
      {"vcl hrd", [](Records* r) { r->sps.vui_parameters_present_flag = r->sps.vcl_hrd_parameters_present_flag = 1; }},
      {"frame_num bits", [](Records* r) { r->sps.log2_max_frame_num_minus4 = 13; }},
      {"poc lsb bits", [](Records* r) { r->sps.log2_max_pic_order_cnt_lsb_minus4 = 13; }},
      {"poc type", [](Records* r) { r->sps.pic_order_cnt_type = 3; }},
  };
  for (const Case& c : cases) {
    Records rec;
    c.spoil(&rec);
    std::memset(rec.sps.header, 0xAB, sizeof rec.sps.header);
    rec.sps.headerBits = 77;
    WriteBits w(true);
    SPS sps(&rec.sps, &w);
    EXPECT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxRefused) << c.what;
    EXPECT_EQ(rec.sps.headerBits, 77u) << c.what;
    EXPECT_EQ(rec.sps.header[0], 0xAB) << c.what;
  }
  // A timing-free VUI with a signal type and bitstream restrictions is fine.
  Records rec;
  rec.sps.vui_parameters_present_flag = 1;
  rec.sps.video_signal_type_present_flag = 1;
  rec.sps.video_format = 5;
  rec.sps.bitstream_restriction_flag = 1;
  rec.sps.max_dec_frame_buffering = 4;
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  EXPECT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  // A picture-order cycle beyond the writer's 256 offsets.
  Records cycle;
  cycle.sps.pic_order_cnt_type = 1;
  SPS one(&cycle.sps, &w);
  one.num_ref_frames_in_pic_order_cnt_cycle = 257;
  EXPECT_EQ(one.seq_parameter_set_rbsp(), kSyntaxRefused);
  one.num_ref_frames_in_pic_order_cnt_cycle = 256;
  EXPECT_EQ(one.seq_parameter_set_rbsp(), kSyntaxOk);

  for (int k = 0; k < 2; ++k) {
    Records p;
    if (k == 0) p.pps.num_slice_groups_minus1 = 1;
    if (k == 1) p.pps.pic_scaling_matrix_present_flag = 1;
    PPS pps(&p.pps, &w);
    EXPECT_EQ(pps.pic_parameter_set_rbsp(nullptr), kSyntaxRefused) << k;
    EXPECT_EQ(p.pps.headerBits, 0u);
  }
}

TEST(H264Syntax, ParameterSetLargerThanItsAreaIsRefused) {
  // Twelve lists whose every difference is -128 (17 bits each): about 1 KB.
  Records rec;
  rec.sps.profile_idc = 244;
  rec.sps.chroma_format_idc = 3;
  rec.sps.seq_scaling_matrix_present_flag = 1;
  for (uint32_t i = 0; i < 12; ++i) rec.sps.seq_scaling_list_present_flag[i] = 1;
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t j = 0; j < 64; ++j) rec.sps.ScalingList8x8[i][j] = uint16_t(j % 2 ? 8 : 136);
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t j = 0; j < 16; ++j) rec.sps.ScalingList4x4[i][j] = uint16_t(j % 2 ? 8 : 136);
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  EXPECT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxRefused);
  EXPECT_EQ(rec.sps.headerBits, 0u);
}

TEST(H264Syntax, OverrideFlagIsDerivedAndWrittenOnlyForInterSlices) {
  struct Case {
    int32_t type, l0, l1;
    uint32_t storedFlag;
    uint32_t firstBits;  // the header's start after ue(slice_type), ue(pps id) and frame_num
  } cases[] = {
      {2, -1, -1, 1, 0},  // I: stored 1, not written
      {0, 0, 0, 0, 1},    // P at the default: flag 0 written
      {0, 2, 0, 1, 1},    // P with three references: flag 1 and ue(2)
      {1, 0, 1, 1, 2},    // B with a second list-1 reference
  };
  for (const Case& c : cases) {
    Records rec;
    rec.slice.slice_type = c.type;
    rec.slice.num_ref_idx_l0_active_minus1 = c.l0;
    rec.slice.num_ref_idx_l1_active_minus1 = c.l1;
    rec.slice.nal_ref_idc = 0;
    WriteBits w(false);
    Slice s(&rec.slice);
    ASSERT_NE(s.slice_header(&w, rec.sps, rec.pps, 1), 0u);
    EXPECT_EQ(rec.slice.num_ref_idx_active_override_flag, c.storedFlag) << c.type;
    w.align();
    BitReader r(w.Data(), w.ByteCount(), false);
    uint64_t v;
    r.ue(&v);
    EXPECT_EQ(v, uint64_t(c.type));
    r.ue(&v);
    r.u(4, &v);  // frame_num
    r.u(6, &v);  // POC LSB
    if (c.type == 1) r.u(1, &v);  // direct_spatial_mv_pred_flag
    if (c.type != 2) {
      r.u(1, &v);
      EXPECT_EQ(v, c.storedFlag);
      if (v) {
        r.ue(&v);
        EXPECT_EQ(v, uint64_t(c.l0));
        if (c.type == 1) {
          r.ue(&v);
          EXPECT_EQ(v, uint64_t(c.l1));
        }
      }
    }
  }
}

TEST(H264Syntax, SharedHeaderOfAPSliceBeginsWithASingleOne) {
  Records rec;
  rec.slice.slice_type = 0;
  Slice s(&rec.slice);
  const uint32_t bits = s.generateSliceHeaderInKF(rec.sps, rec.pps);
  ASSERT_GT(bits, 0u);
  EXPECT_EQ(rec.slice.sharedHeaderBits, bits);
  EXPECT_EQ(rec.slice.sharedHeader[0] & 0x80, 0x80);
  // Zero-padded past the bits written.
  const uint32_t bytes = (bits + 7) / 8;
  for (uint32_t i = bytes; i < kSharedHeaderBytes; ++i) EXPECT_EQ(rec.slice.sharedHeader[i], 0);
}

TEST(H264Syntax, MarkingAndWeights) {
  // IDR with nal_ref_idc 1: two marking bits.
  {
    Records rec;
    rec.slice.slice_type = 2;
    rec.slice.IdrPicFlag = 1;
    rec.slice.nal_unit_type = 5;
    WriteBits w(false);
    Slice s(&rec.slice);
    EXPECT_EQ(s.dec_ref_pic_marking(&w), 2u);
  }
  // MMCO 1, 4, 6 with their values.
  {
    Records rec;
    rec.slice.slice_type = 0;
    rec.slice.adaptive_ref_pic_marking_mode_flag = 1;
    rec.slice.marking[0] = {1, 2, 0, 0, 0};
    rec.slice.marking[1] = {4, 0, 0, 0, 1};
    rec.slice.marking[2] = {6, 0, 0, 0, 0};
    rec.slice.marking[3] = {0, 0, 0, 0, 0};
    WriteBits w(false);
    Slice s(&rec.slice);
    s.dec_ref_pic_marking(&w);
    w.align();
    uint64_t v;
    BitReader again(w.Data(), w.ByteCount(), false);
    again.u(1, &v);
    EXPECT_EQ(v, 1u);
    const uint64_t ops[] = {1, 2, 4, 1, 6, 0, 0};
    for (uint64_t x : ops) {
      again.ue(&v);
      EXPECT_EQ(v, x);
    }
  }
  // weighted_bipred_idc 1 writes both lists of a B slice; 2 none.
  for (uint32_t idc : {1u, 2u}) {
    Records rec;
    rec.pps.weighted_bipred_idc = idc;
    rec.slice.slice_type = 1;
    rec.slice.nal_ref_idc = 0;
    WriteBits w(false);
    Slice s(&rec.slice);
    const uint32_t withTable = s.slice_header(&w, rec.sps, rec.pps, 1);
    rec.pps.weighted_bipred_idc = 0;
    WriteBits plain(false);
    const uint32_t without = s.slice_header(&plain, rec.sps, rec.pps, 1);
    // ue(denom), ue(chroma denom), and two flags per list.
    EXPECT_EQ(withTable - without, idc == 1 ? 1u + 1 + 2 + 2 : 0u) << idc;
  }
}

TEST(H264Syntax, MalformedSliceRecordsAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(H264SliceHeaderParams*);
  } cases[] = {
      {"17 list-0 references", [](H264SliceHeaderParams* s) { s->num_ref_idx_l0_active_minus1 = 16; }},
      {"31 list-1 references", [](H264SliceHeaderParams* s) { s->slice_type = 1, s->num_ref_idx_l1_active_minus1 = 30; }},
      {"modification without end",
       [](H264SliceHeaderParams* s) {
         s->ref_pic_list_modification_flag_l0 = 1;
         for (auto& m : s->modification[0]) m.modification_of_pic_nums_idc = 0;
       }},
      {"list-1 modification without end",
       [](H264SliceHeaderParams* s) {
         s->slice_type = 1;
         s->ref_pic_list_modification_flag_l1 = 1;
         s->modification[0][0].modification_of_pic_nums_idc = 3;
         for (auto& m : s->modification[1]) m.modification_of_pic_nums_idc = 1;
       }},
      {"marking without end",
       [](H264SliceHeaderParams* s) {
         s->adaptive_ref_pic_marking_mode_flag = 1;
         for (auto& m : s->marking) m.memory_management_control_operation = 1;
       }},
  };
  for (const Case& c : cases) {
    Records rec;
    rec.slice.slice_type = 0;
    c.spoil(&rec.slice);
    WriteBits w(false);
    Slice s(&rec.slice);
    EXPECT_EQ(s.slice_header(&w, rec.sps, rec.pps, 0), 0u) << c.what;
    EXPECT_EQ(w.TotalBits(), 0u) << c.what;
    EXPECT_EQ(s.generateSliceHeaderInKF(rec.sps, rec.pps), 0u) << c.what;
    EXPECT_EQ(rec.slice.sharedHeaderBits, 0u) << c.what;
  }
}

TEST(H264Syntax, SharedHeaderLongerThanTheBlockIsRefused) {
  Records rec;
  rec.slice.slice_type = 0;
  rec.pps.weighted_pred_flag = 1;
  rec.slice.num_ref_idx_l0_active_minus1 = 15;
  for (uint32_t i = 0; i < 16; ++i) {
    rec.slice.luma_weight_flag[0][i] = rec.slice.chroma_weight_flag[0][i] = 1;
    rec.slice.luma_weight[0][i] = rec.slice.luma_offset[0][i] = -100;
    rec.slice.chroma_weight[0][i][0] = rec.slice.chroma_weight[0][i][1] = -100;
    rec.slice.chroma_offset[0][i][0] = rec.slice.chroma_offset[0][i][1] = -100;
  }
  Slice s(&rec.slice);
  EXPECT_EQ(s.generateSliceHeaderInKF(rec.sps, rec.pps), 0u);
  EXPECT_EQ(rec.slice.sharedHeaderBits, 0u);
}
