/*
 * Checks the SPS, PPS and slice header writers at bit level, without a decoder. A test takes a
 * valid Records, changes some fields, runs a writer and then reads the bits back with BitReader or
 * compares lengths and bytes with those of a second record set. Parameter sets land in their
 * records as whole NAL units, with the length in headerBits; slice headers land in the WriteBits
 * passed in, and the shared form in the slice record. Refusal shows as kSyntaxRefused from the
 * parameter sets and as 0 bits from the slice headers.
 */
#include "videoencoder/h264_syntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bit_reader.h"
#include "h264_stream.h"

using namespace davev_syntax;
using davev_syntax_test::BitReader;

namespace {

// A valid starting point: a 64x48 Main-profile stream and a non-IDR reference P slice, since the
// memset leaves slice_type at 0. Both lists have one entry, so a test can turn the slice into a B
// slice by changing the type alone.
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
  // `chroma` starts at 1 because a decoder infers 4:2:0 when the profile does not signal the
  // format.
  uint64_t profile, level, id, chroma = 1, depthLuma = 0, log2FrameNum;
};
// The caller says whether the chroma block is expected. If the writer disagrees, the reads go out
// of step and log2FrameNum comes back with another field's value.
SpsStart ReadSpsStart(const H264SequenceHeaderParams& s, bool chromaFields) {
  // Skips the four-byte start code and the NAL header byte.
  BitReader r(s.header + 5, s.headerBits / 8 - 5, true);
  SpsStart out{};
  uint64_t skip;
  r.u(8, &out.profile);
  // The byte of constraint flags between profile and level.
  r.u(8, &skip);
  r.u(8, &out.level);
  r.ue(&out.id);
  if (chromaFields) {
    r.ue(&out.chroma);
    r.ue(&out.depthLuma);
    // The chroma bit depth, then in one 2-bit read the transform bypass flag and the scaling
    // matrix flag.
    r.ue(&skip);
    r.u(2, &skip);
  }
  r.ue(&out.log2FrameNum);
  return out;
}

}  // namespace

// The three fields get the distinct values 1, 2 and 3, so a misplaced read is noticed. Were the
// chroma block written for profile 77, log2FrameNum would read as 1, the chroma format, instead of
// 3.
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

// Both writers share one WriteBits, and still both records must hold a NAL unit that begins with
// its own start code.
TEST(H264Syntax, ParameterSetsAreWholeNalUnitsInTheirRecords) {
  Records rec;
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  PPS pps(&rec.pps, &w);
  ASSERT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  ASSERT_EQ(pps.pic_parameter_set_rbsp(&sps), kSyntaxOk);
  // 0x27 is nal_ref_idc 1 with NAL type 7 (SPS), and 0x28 below is nal_ref_idc 1 with type 8
  // (PPS). 77 is the Main profile_idc.
  const uint8_t spsStart[] = {0, 0, 0, 1, 0x27, 77};
  const uint8_t ppsStart[] = {0, 0, 0, 1, 0x28};
  EXPECT_EQ(std::memcmp(rec.sps.header, spsStart, sizeof spsStart), 0);
  EXPECT_EQ(std::memcmp(rec.pps.header, ppsStart, sizeof ppsStart), 0);
  // Users of the record copy headerBits / 8 bytes, so a length that is not whole bytes would lose
  // the tail.
  EXPECT_EQ(rec.sps.headerBits % 8, 0u);
  EXPECT_GT(rec.sps.headerBits, 8u * 6);
  EXPECT_GT(rec.pps.headerBits, 8u * 5);
  // Stop bit last, zero alignment.
  EXPECT_NE(rec.sps.header[rec.sps.headerBits / 8 - 1], 0);
  EXPECT_NE(rec.pps.header[rec.pps.headerBits / 8 - 1], 0);
}

// List 0 is sent in full and list 1 as the default matrix. Reading both in sequence also shows
// that the default takes one code and not sixteen.
TEST(H264Syntax, ScalingListsWriteEveryDifferenceAndTheDefaultAsMinus8) {
  Records rec;
  rec.sps.profile_idc = 100;
  rec.sps.seq_scaling_matrix_present_flag = 1;
  rec.sps.seq_scaling_list_present_flag[0] = 1;
  rec.sps.seq_scaling_list_present_flag[1] = 1;
  rec.sps.UseDefaultScalingMatrix4x4Flag[1] = 1;
  // The values 16 to 31 give the differences +8, counted from the starting value 8, and then +1
  // fifteen times.
  for (uint32_t j = 0; j < 16; ++j) rec.sps.ScalingList4x4[0][j] = uint16_t(16 + j);
  WriteBits w(true);
  SPS sps(&rec.sps, &w);
  ASSERT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  BitReader r(rec.sps.header + 5, rec.sps.headerBits / 8 - 5, true);
  uint64_t v = 0;
  int64_t d = 0;
  // Profile, constraint flags and level, 8 bits each.
  r.u(24, &v);
  r.ue(&v);  // id
  r.ue(&v);  // chroma_format_idc
  r.ue(&v);
  r.ue(&v);
  // The transform bypass flag; the flag read after it says that a scaling matrix follows and must
  // be 1.
  r.u(1, &v);
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  // The syntax starts the differences of a list from 8, so the decoder's sum has to start there
  // too.
  int32_t last = 8;
  for (uint32_t j = 0; j < 16; ++j) {
    r.se(&d);
    // Sums wrap modulo 256, as in a decoder. Adding 256 first keeps the operand of % from going
    // negative.
    last = (last + int32_t(d) + 256) % 256;
    EXPECT_EQ(last, int32_t(16 + j));
  }
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  // A first difference of -8 makes the next scale 8 - 8 = 0, which tells the decoder to use the
  // default list and ends this one.
  r.se(&d);
  EXPECT_EQ(d, -8);
  for (uint32_t j = 0; j < 16; ++j) EXPECT_EQ(rec.sps.ScalingList4x4[0][j], 16 + j);  // unchanged
}

// The cases are VUI parts the writer does not take, and values too large for their field: 13 + 4 =
// 17 bits is above the limit of 16, 256 does not fit 8 bits, and a video_format of 8 does not fit
// 3.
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
      {"profile_idc 256", [](Records* r) { r->sps.profile_idc = 256; }},
      {"level_idc 256", [](Records* r) { r->sps.level_idc = 256; }},
      {"video_format 8",
       [](Records* r) {
         // The enclosing flags must be set, or the value would not be part of the SPS and there
         // would be nothing to refuse.
         r->sps.vui_parameters_present_flag = r->sps.video_signal_type_present_flag = 1;
         r->sps.video_format = 8;
       }},
      {"colour primaries 256",
       [](Records* r) {
         r->sps.vui_parameters_present_flag = r->sps.video_signal_type_present_flag = 1;
         r->sps.colour_description_present_flag = 1;
         r->sps.colour_primaries = 256;
       }},
  };
  for (const Case& c : cases) {
    Records rec;
    c.spoil(&rec);
    // Marks the output so that a refused call can be seen to leave it alone. A headerBits of 77
    // cannot come from a finished NAL unit, whose length is a multiple of 8.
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
  // The count is a member of the writer, so it is set after construction. 257 is one past the
  // limit, and the same object accepts 256 right after the refusal.
  one.num_ref_frames_in_pic_order_cnt_cycle = 257;
  EXPECT_EQ(one.seq_parameter_set_rbsp(), kSyntaxRefused);
  one.num_ref_frames_in_pic_order_cnt_cycle = 256;
  EXPECT_EQ(one.seq_parameter_set_rbsp(), kSyntaxOk);

  // Slice groups and a PPS scaling matrix are tried one at a time, so that neither refusal can
  // hide the other. headerBits stays at the 0 it starts with.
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
  // Profile 244 with chroma format 3 is needed for all twelve lists to be sent; other chroma
  // formats have two 8x8 lists instead of six.
  rec.sps.profile_idc = 244;
  rec.sps.chroma_format_idc = 3;
  rec.sps.seq_scaling_matrix_present_flag = 1;
  for (uint32_t i = 0; i < 12; ++i) rec.sps.seq_scaling_list_present_flag[i] = 1;
  // Alternating 136 and 8 from the starting value 8 makes each step 128 modulo 256, coded as -128.
  // Six lists of 64 and six of 16 are 480 differences, and 480 * 17 bits = 1020 bytes.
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
    // A picture that is no reference has no marking syntax.
    rec.slice.nal_ref_idc = 0;
    WriteBits w(false);
    Slice s(&rec.slice);
    // With 1 as the last argument the header starts at slice_type, without first_mb_in_slice,
    // which is why the first ue read below is the type.
    ASSERT_NE(s.slice_header(&w, rec.sps, rec.pps, 1), 0u);
    EXPECT_EQ(rec.slice.num_ref_idx_active_override_flag, c.storedFlag) << c.type;
    w.align();
    BitReader r(w.Data(), w.ByteCount(), false);
    uint64_t v = 0;
    r.ue(&v);
    EXPECT_EQ(v, uint64_t(c.type));
    r.ue(&v);
    // Four bits because log2_max_frame_num_minus4 is 0 in these records; the six POC bits come
    // from DefaultRecords.
    r.u(4, &v);  // frame_num
    r.u(6, &v);  // POC LSB
    if (c.type == 1) r.u(1, &v);  // direct_spatial_mv_pred_flag
    if (c.type != 2) {
      r.u(1, &v);
      EXPECT_EQ(v, c.storedFlag);
      if (v) {
        // The B case has counts 0 and 1, so after the flag it reads ue(0) for list 0 and ue(1) for
        // list 1. A P slice sends the list-0 count alone.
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

// The shared header starts with slice_type, and ue(0) for a P slice is the single bit 1, so the
// top bit of the first byte must be set.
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
    // The two bits are no_output_of_prior_pics_flag and long_term_reference_flag; an IDR picture
    // has no list of operations.
    EXPECT_EQ(s.dec_ref_pic_marking(&w), 2u);
  }
  // MMCO 1, 4, 6 with their values.
  {
    Records rec;
    rec.slice.slice_type = 0;
    rec.slice.adaptive_ref_pic_marking_mode_flag = 1;
    // The entries hold the operation, the picture number difference, the long-term picture number,
    // the long-term frame index and the maximum index plus one. The writer sends just those that
    // the operation uses.
    rec.slice.marking[0] = {1, 2, 0, 0, 0};
    rec.slice.marking[1] = {4, 0, 0, 0, 1};
    rec.slice.marking[2] = {6, 0, 0, 0, 0};
    rec.slice.marking[3] = {0, 0, 0, 0, 0};
    WriteBits w(false);
    Slice s(&rec.slice);
    s.dec_ref_pic_marking(&w);
    w.align();
    uint64_t v = 0;
    BitReader again(w.Data(), w.ByteCount(), false);
    again.u(1, &v);
    EXPECT_EQ(v, 1u);
    // In pairs: operation 1 with difference 2, operation 4 with maximum 1, operation 6 with frame
    // index 0. The last 0 ends the list.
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
    // Leaves the marking syntax out of both headers; the weight table is then what their lengths
    // can differ by.
    rec.slice.nal_ref_idc = 0;
    WriteBits w(false);
    Slice s(&rec.slice);
    const uint32_t withTable = s.slice_header(&w, rec.sps, rec.pps, 1);
    // The same slice is written again without weighting, so the subtraction gives the size of the
    // table: 6 bits for explicit weights, 0 for implicit ones.
    rec.pps.weighted_bipred_idc = 0;
    WriteBits plain(false);
    const uint32_t without = s.slice_header(&plain, rec.sps, rec.pps, 1);
    // ue(denom), ue(chroma denom), and two flags per list.
    EXPECT_EQ(withTable - without, idc == 1 ? 1u + 1 + 2 + 2 : 0u) << idc;
  }
}

// Covers counts above the limit and operation lists with no end code. The end has to be found
// within the array, as the writer would otherwise read past it.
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
         // Fills the whole array with a valid code, so the missing 3 is what makes the record bad.
         for (auto& m : s->modification[0]) m.modification_of_pic_nums_idc = 0;
       }},
      {"list-1 modification without end",
       [](H264SliceHeaderParams* s) {
         s->slice_type = 1;
         s->ref_pic_list_modification_flag_l1 = 1;
         // Ends list 0 properly, which leaves list 1 as the cause of the refusal.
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
    // A refusal must leave the writer empty, with no part of a header in front of whatever is
    // written next.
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
  // se(-100) takes 15 bits. One reference needs two flags and six such values, 92 bits, so sixteen
  // make 1472 bits or 184 bytes, well above the 64 of the shared block.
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

namespace {

// The three NAL units or headers of a record set, as bytes.
struct Written {
  std::vector<uint8_t> sps, pps, slice;
  uint32_t sliceBits = 0;
  uint16_t chromaArrayType = 0;
};
// Runs the three writers over one record set. The checks are EXPECT because ASSERT cannot be used
// in a function that returns a value; a refused slice header shows as sliceBits 0, which the
// caller has to check.
Written WriteAll(Records* rec) {
  Written out;
  WriteBits w(true);
  SPS sps(&rec->sps, &w);
  PPS pps(&rec->pps, &w);
  EXPECT_EQ(sps.seq_parameter_set_rbsp(), kSyntaxOk);
  EXPECT_EQ(pps.pic_parameter_set_rbsp(&sps), kSyntaxOk);
  out.sps.assign(rec->sps.header, rec->sps.header + rec->sps.headerBits / 8);
  out.pps.assign(rec->pps.header, rec->pps.header + rec->pps.headerBits / 8);
  // The slice header gets its own writer, made with false because it is a bare header and not a
  // NAL unit with a start code.
  WriteBits sw(false);
  Slice s(&rec->slice);
  out.sliceBits = s.slice_header(&sw, rec->sps, rec->pps, 0);
  // Pads to a whole byte so that the bytes can be compared. sliceBits was taken before this and
  // does not count the padding.
  sw.align();
  out.slice.assign(sw.Data(), sw.Data() + sw.ByteCount());
  // Read after slice_header, as it is the chroma type the writer settled on for this slice.
  out.chromaArrayType = s.ChromaArrayType;
  return out;
}

}  // namespace

// What follows a flag agrees with the bit written for it: a record's 2 is
// written as the set flag (entropy_coding_mode_flag, which the pipe codes as
// CABAC for 1 alone, as CAVLC), and fields the SPS does not signal are taken
// as a decoder infers them (4:2:0 for the profiles without chroma fields,
// one colour plane below 4:4:4, frames when frame_mbs_only_flag is set).
TEST(H264Syntax, WhatFollowsAFlagAgreesWithTheBitWritten) {
  // `base` prepares two record sets alike; `set` then gives one `value` and the other `sameAs`.
  // Both must produce the same bytes, whatever the stored numbers are.
  struct Case {
    const char* what;
    void (*base)(Records*);
    void (*set)(Records*, uint32_t);
    uint32_t value, sameAs;
  } cases[] = {
      {"frame_mbs_only_flag", [](Records*) {}, [](Records* r, uint32_t v) { r->sps.frame_mbs_only_flag = v; }, 2, 1},
      {"field_pic_flag of a field stream",
       [](Records* r) { r->sps.frame_mbs_only_flag = 0; },
       [](Records* r, uint32_t v) { r->slice.field_pic_flag = uint8_t(v); }, 2, 1},
      {"field_pic_flag of a frame stream",
       [](Records* r) { r->pps.bottom_field_pic_order_in_frame_present_flag = 1; },
       [](Records* r, uint32_t v) { r->slice.field_pic_flag = uint8_t(v); }, 1, 0},
      {"delta_pic_order_always_zero_flag",
       [](Records* r) { r->sps.pic_order_cnt_type = 1; },
       [](Records* r, uint32_t v) { r->sps.delta_pic_order_always_zero_flag = v; }, 2, 1},
      {"frame_cropping_flag", [](Records* r) { r->sps.frame_crop_bottom_offset = 4; },
       [](Records* r, uint32_t v) { r->sps.frame_cropping_flag = uint8_t(v); }, 2, 1},
      {"VUI signal type", [](Records* r) { r->sps.vui_parameters_present_flag = 1; },
       [](Records* r, uint32_t v) { r->sps.video_signal_type_present_flag = uint8_t(v); }, 2, 1},
      {"scaling matrix", [](Records* r) { r->sps.profile_idc = 100; },
       [](Records* r, uint32_t v) { r->sps.seq_scaling_matrix_present_flag = uint8_t(v); }, 2, 1},
      {"entropy_coding_mode_flag", [](Records* r) { r->slice.slice_type = 0; },
       [](Records* r, uint32_t v) { r->pps.entropy_coding_mode_flag = v; }, 2, 0},
      {"weighted_pred_flag", [](Records* r) { r->slice.slice_type = 0; },
       [](Records* r, uint32_t v) { r->pps.weighted_pred_flag = uint8_t(v); }, 2, 1},
      {"list-0 modification",
       [](Records* r) {
         r->slice.slice_type = 0;
         // Gives the modification something to write: if the 2 in the flag were taken as unset
         // after a 1 bit was sent, these entries would be missing and the lengths would differ.
         r->slice.modification[0][0] = {0, 1, 0, 0};
         r->slice.modification[0][1].modification_of_pic_nums_idc = 3;
       },
       [](Records* r, uint32_t v) { r->slice.ref_pic_list_modification_flag_l0 = uint8_t(v); }, 2, 1},
      {"adaptive marking",
       [](Records* r) {
         r->slice.slice_type = 0;
         // The entry after this one is still zero and so ends the list.
         r->slice.marking[0] = {1, 3, 0, 0, 0};
       },
       [](Records* r, uint32_t v) { r->slice.adaptive_ref_pic_marking_mode_flag = uint8_t(v); }, 2, 1},
      {"chroma format of the Main profile",
       [](Records* r) {
         r->slice.slice_type = 0;
         r->pps.weighted_pred_flag = 1;
         // A chroma weight is sent when the stream has chroma. The Main profile does not signal
         // the format, so a stored 0 must still count as 4:2:0 and send it.
         r->slice.chroma_weight_flag[0][0] = 1;
       },
       [](Records* r, uint32_t v) { r->sps.chroma_format_idc = v; }, 0, 1},
      {"colour planes of 4:2:2", [](Records* r) { r->sps.profile_idc = 122, r->sps.chroma_format_idc = 2; },
       [](Records* r, uint32_t v) { r->sps.separate_colour_plane_flag = v; }, 1, 0},
  };
  for (const Case& c : cases) {
    Records a, b;
    c.base(&a);
    c.base(&b);
    c.set(&a, c.value);
    c.set(&b, c.sameAs);
    const Written wa = WriteAll(&a), wb = WriteAll(&b);
    EXPECT_EQ(wa.sps, wb.sps) << c.what;
    EXPECT_EQ(wa.pps, wb.pps) << c.what;
    // Two refused headers would also compare equal, so the size must not be 0.
    EXPECT_NE(wa.sliceBits, 0u) << c.what;
    EXPECT_EQ(wa.sliceBits, wb.sliceBits) << c.what;
    EXPECT_EQ(wa.slice, wb.slice) << c.what;
    EXPECT_EQ(wa.chromaArrayType, wb.chromaArrayType) << c.what;
  }
  // Separate planes of 4:4:4: colour_plane_id in two bits, no chroma.
  Records planes, one;
  // Both sets are 4:4:4 and differ in separate_colour_plane_flag and the plane id, which accounts
  // for the two extra bits checked below.
  for (Records* r : {&planes, &one}) {
    r->sps.profile_idc = 244;
    r->sps.chroma_format_idc = 3;
  }
  planes.sps.separate_colour_plane_flag = 1;
  planes.slice.colour_plane_id = 2;
  const Written wp = WriteAll(&planes), wo = WriteAll(&one);
  EXPECT_EQ(wp.chromaArrayType, 0u);
  EXPECT_EQ(wo.chromaArrayType, 3u);
  EXPECT_EQ(wp.sliceBits, wo.sliceBits + 2);
}

// Types 5 to 9 say every slice of the picture has the type modulo 5: the
// header is that type's after the longer ue(slice_type).
TEST(H264Syntax, SliceTypesFiveToNineAreWrittenAsTheirTypeModuloFive) {
  // The length of ue(v) for v from 0 to 9, that is 2 * floor(log2(v + 1)) + 1. For example ue(2)
  // has 3 bits and ue(7) has 7, so type 7 must come out 4 bits longer than type 2.
  const uint32_t ueBits[10] = {1, 3, 3, 5, 5, 5, 5, 7, 7, 7};
  for (int32_t t = 0; t < 5; ++t) {
    Records low, high;
    for (Records* r : {&low, &high}) {
      // Turns on the parts of the header that depend on the slice type: weights, CABAC init, the
      // override flag and list modification. A high type sorted into the wrong class would then
      // change the length by more than its ue code.
      r->pps.weighted_pred_flag = 1;
      r->pps.weighted_bipred_idc = 1;
      r->pps.entropy_coding_mode_flag = 1;
      r->slice.num_ref_idx_l0_active_minus1 = 1;
      r->slice.ref_pic_list_modification_flag_l0 = r->slice.ref_pic_list_modification_flag_l1 = 1;
      r->slice.modification[0][0].modification_of_pic_nums_idc = 3;
      r->slice.modification[1][0].modification_of_pic_nums_idc = 3;
    }
    low.slice.slice_type = t;
    high.slice.slice_type = t + 5;
    WriteBits a(false), b(false);
    Slice sa(&low.slice), sb(&high.slice);
    const uint32_t bitsLow = sa.slice_header(&a, low.sps, low.pps, 1);
    const uint32_t bitsHigh = sb.slice_header(&b, high.sps, high.pps, 1);
    ASSERT_NE(bitsLow, 0u) << t;
    EXPECT_EQ(bitsHigh, bitsLow + ueBits[t + 5] - ueBits[t]) << t;
    EXPECT_EQ(high.slice.num_ref_idx_active_override_flag, low.slice.num_ref_idx_active_override_flag) << t;
  }
}

TEST(H264Syntax, MalformedTypesCountsAndCodesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Records*);
  } cases[] = {
      {"slice type -1", [](Records* r) { r->slice.slice_type = -1; }},
      {"slice type 10", [](Records* r) { r->slice.slice_type = 10; }},
      {"P slice without list 0", [](Records* r) { r->slice.num_ref_idx_l0_active_minus1 = -1; }},
      {"B slice without list 1",
       [](Records* r) { r->slice.slice_type = 6, r->slice.num_ref_idx_l1_active_minus1 = -1; }},
      {"colour plane 3",
       [](Records* r) {
         // colour_plane_id is present just for separately coded 4:4:4 planes, and its valid values
         // are 0 to 2.
         r->sps.profile_idc = 244, r->sps.chroma_format_idc = 3, r->sps.separate_colour_plane_flag = 1;
         r->slice.colour_plane_id = 3;
       }},
      {"weighted_bipred_idc 3", [](Records* r) { r->pps.weighted_bipred_idc = 3; }},
      {"modification code 4 before the end",
       [](Records* r) {
         r->slice.ref_pic_list_modification_flag_l0 = 1;
         // Codes run from 0 to 3. The next entry does end the list, so the refusal must come from
         // the code itself.
         r->slice.modification[0][0].modification_of_pic_nums_idc = 4;
         r->slice.modification[0][1].modification_of_pic_nums_idc = 3;
       }},
      {"marking operation 7 before the end",
       [](Records* r) {
         r->slice.adaptive_ref_pic_marking_mode_flag = 1;
         // Operations run from 0 to 6. The following entry is zero, a proper end, so 7 is the one
         // thing wrong here.
         r->slice.marking[0].memory_management_control_operation = 7;
       }},
  };
  for (const Case& c : cases) {
    Records rec;
    rec.slice.slice_type = 0;
    c.spoil(&rec);
    WriteBits w(false);
    Slice s(&rec.slice);
    EXPECT_EQ(s.slice_header(&w, rec.sps, rec.pps, 0), 0u) << c.what;
    EXPECT_EQ(w.TotalBits(), 0u) << c.what;
    EXPECT_EQ(s.generateSliceHeaderInKF(rec.sps, rec.pps), 0u) << c.what;
  }
  // An I slice needs no list: its -1 counts are written as nothing.
  Records intra;
  intra.slice.slice_type = 7;
  intra.slice.num_ref_idx_l0_active_minus1 = intra.slice.num_ref_idx_l1_active_minus1 = -1;
  Slice s(&intra.slice);
  EXPECT_NE(s.generateSliceHeaderInKF(intra.sps, intra.pps), 0u);
  // A PPS with weighted_bipred_idc 3 is refused, 2 is written.
  for (uint32_t idc : {3u, 2u}) {
    Records p;
    p.pps.weighted_bipred_idc = idc;
    WriteBits w(true);
    PPS pps(&p.pps, &w);
    // The PPS writer accepts a null SPS here. Value 3 fits the 2-bit field but has no meaning in
    // the syntax, so the range is checked and not just the width.
    EXPECT_EQ(pps.pic_parameter_set_rbsp(nullptr), idc == 3 ? kSyntaxRefused : kSyntaxOk) << idc;
  }
}

// The tail of the header by slice type and deblocking control, and the
// marking operations with two values.
TEST(H264Syntax, SwitchingFieldsDeblockingAndMarkingValues) {
  struct Case {
    int32_t type;
    uint32_t deblockIdc;
    // se(-3) takes 5 bits where se(0) takes 1, hence 4 for SP and SI. The two offsets grow by 4
    // bits each, hence 8, and sp_for_switch_flag costs one bit in both headers.
    uint32_t extraBits;  // over the same slice with the fields at 0
  } cases[] = {
      // P and I: neither sp_for_switch_flag nor slice_qs_delta.
      {0, 1, 0},
      {2, 1, 0},
      // SP: sp_for_switch_flag (written either way) and se(-3); SI: se(-3).
      {3, 1, 4},
      {4, 1, 4},
      // idc 0 and 2 write the two offsets (se(-2) and se(3), 5 bits each).
      {2, 0, 8},
      {2, 2, 8},
  };
  for (const Case& c : cases) {
    Records plain, full;
    for (Records* r : {&plain, &full}) {
      // Without this PPS flag the slice would carry neither the idc nor the offsets.
      r->pps.deblocking_filter_control_present_flag = 1;
      r->slice.slice_type = c.type;
      // Both slices get the same idc, so it cancels out and the difference comes from the four
      // fields set below.
      r->slice.disable_deblocking_filter_idc = c.deblockIdc;
    }
    full.slice.sp_for_switch_flag = 1;
    full.slice.slice_qs_delta = -3;
    full.slice.slice_alpha_c0_offset_div2 = -2;
    full.slice.slice_beta_offset_div2 = 3;
    WriteBits a(false), b(false);
    Slice sa(&plain.slice), sb(&full.slice);
    const uint32_t bitsPlain = sa.slice_header(&a, plain.sps, plain.pps, 1);
    ASSERT_NE(bitsPlain, 0u);
    EXPECT_EQ(sb.slice_header(&b, full.sps, full.pps, 1), bitsPlain + c.extraBits) << c.type << " " << c.deblockIdc;
  }
  // Operations 2 and 3 with their values.
  Records rec;
  rec.slice.slice_type = 0;
  rec.slice.adaptive_ref_pic_marking_mode_flag = 1;
  // Operation 2 uses long_term_pic_num 5; operation 3 in the next line uses difference 4 and then
  // frame index 2. They read back as 2, 5, 3, 4, 2 and the closing 0.
  rec.slice.marking[0] = {2, 0, 5, 0, 0};
  rec.slice.marking[1] = {3, 4, 0, 2, 0};
  WriteBits w(false);
  Slice s(&rec.slice);
  s.dec_ref_pic_marking(&w);
  w.align();
  BitReader r(w.Data(), w.ByteCount(), false);
  uint64_t v = 0;
  r.u(1, &v);
  EXPECT_EQ(v, 1u);
  for (uint64_t x : {2, 5, 3, 4, 2, 0}) {
    r.ue(&v);
    EXPECT_EQ(v, x);
  }
}

// The shared header fills the pipe's 64 bytes and no more: a header of 64
// bytes is stored, one of 65 refused.
TEST(H264Syntax, SharedHeaderOfSixtyFourBytesFitsAndSixtyFiveDoesNot) {
  // Builds a header of adjustable size. The first `refs` references carry a full set of weights,
  // 92 bits each when `last` is -100, while the others send just their two zero flags.
  auto weighted = [](Records* rec, uint32_t refs, int8_t last) {
    rec->slice.slice_type = 0;
    rec->pps.weighted_pred_flag = 1;
    rec->slice.num_ref_idx_l0_active_minus1 = 15;
    for (uint32_t i = 0; i < refs; ++i) {
      rec->slice.luma_weight_flag[0][i] = rec->slice.chroma_weight_flag[0][i] = 1;
      // The last weighted reference takes `last` for its luma weight and offset. Both codes grow
      // together, by 2 bits each, so its size moves in steps of 4 bits.
      rec->slice.luma_weight[0][i] = rec->slice.luma_offset[0][i] = i + 1 == refs ? last : -100;
      rec->slice.chroma_weight[0][i][0] = rec->slice.chroma_weight[0][i][1] = -100;
      rec->slice.chroma_offset[0][i][0] = rec->slice.chroma_offset[0][i][1] = -100;
    }
  };
  bool fits = false, over = false;
  // Searches for header sizes around the limit instead of fixing one record: `refs` moves the size
  // coarsely, `last` in steps of 4 bits and the QP delta in steps of 2.
  for (uint32_t refs = 1; refs <= 16; ++refs) {
    for (int last = 0; last <= 127; ++last) {
      for (int32_t qpDelta : {0, 1, 2, 4, 8, 16}) {
        Records rec;
        weighted(&rec, refs, int8_t(last));
        rec.slice.slice_qp_delta = qpDelta;
        WriteBits w(false);
        Slice s(&rec.slice);
        const uint32_t bits = s.slice_header(&w, rec.sps, rec.pps, 1);
        const uint32_t bytes = (bits + 7) / 8;
        // 64 bytes are 505 to 512 bits and 65 bytes are 513 to 520; other sizes say nothing about
        // the limit.
        if (bytes != 64 && bytes != 65) continue;
        const uint32_t shared = s.generateSliceHeaderInKF(rec.sps, rec.pps);
        // The shared form must have the same bit length as the header from slice_header with last
        // argument 1, or be refused as a whole.
        EXPECT_EQ(shared, bytes == 64 ? bits : 0u) << refs << " " << last << " " << qpDelta;
        (bytes == 64 ? fits : over) = true;
      }
    }
  }
  // Without these two checks the test would pass if the search had met neither size.
  EXPECT_TRUE(fits);
  EXPECT_TRUE(over);
}
