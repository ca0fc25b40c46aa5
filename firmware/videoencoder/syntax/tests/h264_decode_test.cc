// Streams from the parameter-set and slice-header writers, decoded by
// ffmpeg: I_PCM pictures decode to their source exactly, skip pictures to
// the reference their lists pick.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "h264_stream.h"
#include "needs_tools.h"
#include "videoencoder/h264_syntax.h"

using namespace davev_syntax;
using namespace davev_syntax_test;

namespace {

// 64x48 luma samples are 4 by 3 macroblocks. Both sides must stay multiples of 16, since Pcm and
// Skip divide by 16 and would otherwise leave out the remainder.
constexpr uint32_t kW = 64, kH = 48;

// The constructor puts the SPS and PPS at the front of `stream`; Pcm and Skip then append one
// picture per call, in decoding order. A failure is sticky: once `ok` is false the && chains
// append nothing more, so a test can check it once after its last picture.
struct StreamWriter {
  H264SequenceHeaderParams sps;
  H264PictureHeaderParams pps;
  Bytes stream;
  bool ok = true;

  // `adjust` changes the records (and the SPS writer's own members) before
  // the parameter sets are written.
  explicit StreamWriter(void (*adjust)(H264SequenceHeaderParams*, H264PictureHeaderParams*, SPS*) = nullptr) {
    // Defaults come first so that `adjust` can override them. It runs after `s` exists because the
    // picture-order cycle lives in the SPS object and not in the record.
    DefaultRecords(kW, kH, &sps, &pps);
    WriteBits w(true);
    SPS s(&sps, &w);
    if (adjust) adjust(&sps, &pps, &s);
    PPS p(&pps, &w);
    // The SPS goes first because the PPS writer takes it as input, and a refused SPS skips the
    // PPS. The NAL units land in the records, start code included, so the bytes are copied from
    // there and not from `w`.
    ok = s.seq_parameter_set_rbsp() == kSyntaxOk && p.pic_parameter_set_rbsp(&s) == kSyntaxOk;
    stream.insert(stream.end(), sps.header, sps.header + sps.headerBits / 8);
    stream.insert(stream.end(), pps.header, pps.header + pps.headerBits / 8);
  }
  // `type` is the slice_type code: 0 P, 1 B, 2 I, 3 SP. Fields not set here stay 0, and callers
  // change the returned copy for what they test.
  static H264SliceHeaderParams Record(int32_t type, bool idr, bool reference, uint32_t frameNum, uint32_t poc) {
    H264SliceHeaderParams r;
    std::memset(&r, 0, sizeof r);
    r.slice_type = type;
    r.IdrPicFlag = idr;
    // NAL unit type 5 is a slice of an IDR picture and 1 a slice of another picture; it has to
    // agree with IdrPicFlag.
    r.nal_unit_type = idr ? 5 : 1;
    r.nal_ref_idc = reference ? 1 : 0;
    r.frame_num = frameNum;
    r.pic_order_cnt_lsb = poc;
    r.num_ref_idx_l0_active_minus1 = type == 2 ? -1 : 0;
    r.num_ref_idx_l1_active_minus1 = type == 1 ? 0 : -1;
    r.direct_spatial_mv_pred_flag = 1;
    return r;
  }
  // An I picture of PCM macroblocks, one slice per macroblock row.
  void Pcm(H264SliceHeaderParams r, const Picture& src) {
    // `row * (kW / 16)` gives first_mb 0, 4 and 8. `r` is taken by value because AppendSlice
    // stores the first macroblock in the record.
    for (uint32_t row = 0; row < kH / 16; ++row) ok = ok && AppendSlice(&stream, &r, sps, pps, row * (kW / 16), kW / 16, &src);
  }
  // The null picture makes AppendSlice write a single skip run of 12 macroblocks. In a P slice
  // their predicted motion is zero throughout, so the picture comes out as a copy of entry 0 of
  // list 0.
  void Skip(H264SliceHeaderParams r) { ok = ok && AppendSlice(&stream, &r, sps, pps, 0, (kW / 16) * (kH / 16), nullptr); }
};

bool Same(const Picture& a, const Picture& b) { return a.yuv == b.yuv; }

}  // namespace

// Six pictures are coded from two different sources, so the content of a skip picture tells which
// reference its list put first. The expected sources are 0, 0, 0, 3, 0, 3.
TEST(H264Decode, PcmAndSkipPicturesWithReorderingDecodeExactly) {
  DAVEV_NEEDS_TOOLS(HaveFfmpeg(), "ffmpeg");
  const std::vector<Picture> src = TestSource("testsrc", kW, kH, 4, Scratch("h264_decode_gop"));
  ASSERT_EQ(src.size(), 4u);
  // If the two sources were equal, a wrong reference could not be told from the right one.
  ASSERT_FALSE(Same(src[0], src[3]));
  StreamWriter s;
  s.Pcm(StreamWriter::Record(2, true, true, 0, 0), src[0]);
  s.Skip(StreamWriter::Record(0, false, true, 1, 2));
  s.Skip(StreamWriter::Record(0, false, false, 2, 4));  // non-reference: frame_num not advanced after it
  s.Pcm(StreamWriter::Record(2, false, true, 2, 6), src[3]);
  // frame_num 3: picture numbers 0 (IDR), 1 (the first P), 2 (the I). Pick
  // the first P (abs_diff_pic_num_minus1 1) over the I the list starts with.
  H264SliceHeaderParams reordered = StreamWriter::Record(0, false, false, 3, 8);
  reordered.ref_pic_list_modification_flag_l0 = 1;
  // Code 0 subtracts abs_diff_pic_num_minus1 + 1 from the current picture number: 3 - (1 + 1) = 1,
  // the first P.
  reordered.modification[0][0] = {0, 1, 0, 0};
  // Code 3 ends the list of modifications; the slice writer refuses a record without it.
  reordered.modification[0][1] = {3, 0, 0, 0};
  s.Skip(reordered);
  s.Skip(StreamWriter::Record(0, false, true, 3, 10));
  ASSERT_TRUE(s.ok);
  std::string log;
  const std::vector<Picture> out = Decode(s.stream, kW, kH, Scratch("h264_decode_gop"), &log);
  // A message from the decoder fails the test even if the pictures match.
  EXPECT_EQ(log, "");
  ASSERT_EQ(out.size(), 6u);
  EXPECT_TRUE(Same(out[0], src[0]));
  EXPECT_TRUE(Same(out[1], src[0]));
  EXPECT_TRUE(Same(out[2], src[0]));
  EXPECT_TRUE(Same(out[3], src[3]));
  EXPECT_TRUE(Same(out[4], src[0])) << "the modified list picks the first P";
  EXPECT_TRUE(Same(out[5], src[3]));
}

// Compares the field values ffmpeg reads from the headers with those put into the records, so a
// field written in the wrong place or width shows up by name.
TEST(H264Decode, TracedHeaderFieldsAreTheRecords) {
  DAVEV_NEEDS_TOOLS(HaveFfmpeg(), "ffmpeg");
  const std::vector<Picture> src = TestSource("testsrc", kW, kH, 1, Scratch("h264_decode_trace"));
  ASSERT_EQ(src.size(), 1u);
  StreamWriter s;
  H264SliceHeaderParams idr = StreamWriter::Record(2, true, true, 0, 0);
  // Values other than 0 here and in slice_qp_delta tell a field that was written from one left at
  // its default.
  idr.idr_pic_id = 3;
  idr.slice_qp_delta = -4;
  s.Pcm(idr, src[0]);
  H264SliceHeaderParams p = StreamWriter::Record(0, false, true, 1, 2);
  p.num_ref_idx_l0_active_minus1 = 0;
  // With idc 1 the syntax leaves out both deblocking offsets, which is why the last check below
  // expects "-" for the alpha offset.
  p.disable_deblocking_filter_idc = 1;
  s.Skip(p);
  ASSERT_TRUE(s.ok);
  const std::vector<TraceSection> trace = TraceHeaders(s.stream, Scratch("h264_decode_trace"));
  ASSERT_EQ(trace.size(), 2u + 3 + 1);  // SPS, PPS, three IDR slices, one P slice
  EXPECT_EQ(trace[0].title, "Sequence Parameter Set");
  EXPECT_EQ(trace[0].Value("profile_idc"), "77");
  EXPECT_EQ(trace[0].Value("level_idc"), "30");
  EXPECT_EQ(trace[0].Value("pic_width_in_mbs_minus1"), "3");
  EXPECT_EQ(trace[0].Value("pic_height_in_map_units_minus1"), "2");
  // 2 + 4 gives the 6-bit POC LSB that DefaultRecords sets.
  EXPECT_EQ(trace[0].Value("log2_max_pic_order_cnt_lsb_minus4"), "2");
  EXPECT_EQ(trace[0].Value("max_num_ref_frames"), "4");
  EXPECT_EQ(trace[1].title, "Picture Parameter Set");
  EXPECT_EQ(trace[1].Value("deblocking_filter_control_present_flag"), "1");
  EXPECT_EQ(trace[1].Value("transform_8x8_mode_flag"), "0");
  for (int i = 2; i < 5; ++i) {
    // Sections 2 to 4 are the three macroblock rows, starting at macroblocks 0, 4 and 8.
    EXPECT_EQ(trace[size_t(i)].Value("first_mb_in_slice"), std::to_string((i - 2) * 4));
    EXPECT_EQ(trace[size_t(i)].Value("slice_type"), "2");
    EXPECT_EQ(trace[size_t(i)].Value("idr_pic_id"), "3");
    EXPECT_EQ(trace[size_t(i)].Value("slice_qp_delta"), "-4");
    EXPECT_EQ(trace[size_t(i)].Value("long_term_reference_flag"), "0");
  }
  EXPECT_EQ(trace[5].Value("slice_type"), "0");
  EXPECT_EQ(trace[5].Value("frame_num"), "1");
  EXPECT_EQ(trace[5].Value("pic_order_cnt_lsb"), "2");
  EXPECT_EQ(trace[5].Value("num_ref_idx_active_override_flag"), "0");
  EXPECT_EQ(trace[5].Value("disable_deblocking_filter_idc"), "1");
  EXPECT_EQ(trace[5].Value("slice_alpha_c0_offset_div2"), "-");
}

// The optional fields as a decoder reads them: the VUI's signal type,
// colour description, chroma location and restrictions, picture order count
// type 1 with its cycle, weighted_bipred_idc, and in the slices idr_pic_id,
// delta_pic_order_cnt[0] and [1], redundant_pic_cnt, a long-term list
// modification and cabac_init_idc of an SP slice.
TEST(H264Decode, TracedOptionalFieldsAreTheRecords) {
  DAVEV_NEEDS_TOOLS(HaveFfmpeg(), "ffmpeg");
  StreamWriter s([](H264SequenceHeaderParams* sps, H264PictureHeaderParams* pps, SPS* writer) {
    // A High profile, so that the SPS carries the chroma format fields as well.
    sps->profile_idc = 100;
    sps->chroma_format_idc = 1;
    sps->vui_parameters_present_flag = 1;
    sps->video_signal_type_present_flag = 1;
    sps->video_format = 5;
    sps->video_full_range_flag = 1;
    sps->colour_description_present_flag = 1;
    sps->colour_primaries = 9;
    sps->transfer_characteristics = 16;
    sps->matrix_coefficients = 9;
    sps->chroma_loc_info_present_flag = 1;
    sps->chroma_sample_loc_type_top_field = 2;
    sps->chroma_sample_loc_type_bottom_field = 3;
    sps->bitstream_restriction_flag = 1;
    sps->motion_vectors_over_pic_boundaries_flag = 1;
    sps->max_bytes_per_pic_denom = 2;
    sps->max_bits_per_mb_denom = 1;
    sps->log2_max_mv_length_horizontal = 15;
    sps->log2_max_mv_length_vertical = 14;
    sps->max_num_reorder_frames = 1;
    sps->max_dec_frame_buffering = 4;
    // Type 1 derives the picture order from the offsets below instead of an LSB in the slice, and
    // makes room for delta_pic_order_cnt.
    sps->pic_order_cnt_type = 1;
    writer->offset_for_non_ref_pic = -2;
    writer->offset_for_top_to_bottom_field = 1;
    writer->num_ref_frames_in_pic_order_cnt_cycle = 2;
    writer->offset_for_ref_frame[0] = 2;
    writer->offset_for_ref_frame[1] = -3;
    pps->weighted_bipred_idc = 2;
    // This flag and the next two each bring a field into the slice header: redundant_pic_cnt,
    // delta_pic_order_cnt[1] and cabac_init_idc.
    pps->redundant_pic_cnt_present_flag = 1;
    pps->bottom_field_pic_order_in_frame_present_flag = 1;
    pps->entropy_coding_mode_flag = 1;
  });
  ASSERT_TRUE(s.ok);
  H264SliceHeaderParams idr = StreamWriter::Record(2, true, true, 0, 0);
  idr.idr_pic_id = 6;
  idr.delta_pic_order_cnt[0] = 4;
  idr.delta_pic_order_cnt[1] = -5;
  idr.redundant_pic_cnt = 3;
  // The macroblock data does not matter in this test, as the headers are traced and no picture is
  // compared.
  s.Skip(idr);
  H264SliceHeaderParams sp = StreamWriter::Record(3, false, true, 1, 0);
  sp.cabac_init_idc = 2;
  sp.ref_pic_list_modification_flag_l0 = 1;
  // Code 2 selects by long_term_pic_num where codes 0 and 1 carry a difference; the 3 in the next
  // entry ends the list.
  sp.modification[0][0].modification_of_pic_nums_idc = 2;
  sp.modification[0][0].long_term_pic_num = 1;
  sp.modification[0][1].modification_of_pic_nums_idc = 3;
  s.Skip(sp);
  ASSERT_TRUE(s.ok);
  const std::vector<TraceSection> trace = TraceHeaders(s.stream, Scratch("h264_decode_optional"));
  // The checks use the first four sections: SPS, PPS, IDR slice and SP slice.
  ASSERT_GE(trace.size(), 4u);
  const TraceSection& q = trace[0];
  const std::pair<const char*, const char*> spsFields[] = {
      {"video_format", "5"},
      {"video_full_range_flag", "1"},
      {"colour_primaries", "9"},
      {"transfer_characteristics", "16"},
      {"matrix_coefficients", "9"},
      {"chroma_sample_loc_type_top_field", "2"},
      {"chroma_sample_loc_type_bottom_field", "3"},
      {"motion_vectors_over_pic_boundaries_flag", "1"},
      {"max_bytes_per_pic_denom", "2"},
      {"log2_max_mv_length_horizontal", "15"},
      {"log2_max_mv_length_vertical", "14"},
      {"max_num_reorder_frames", "1"},
      {"max_dec_frame_buffering", "4"},
      {"offset_for_non_ref_pic", "-2"},
      {"offset_for_top_to_bottom_field", "1"},
      {"num_ref_frames_in_pic_order_cnt_cycle", "2"},
      {"offset_for_ref_frame[0]", "2"},
      {"offset_for_ref_frame[1]", "-3"},
  };
  for (const auto& [name, value] : spsFields) EXPECT_EQ(q.Value(name), value) << name;
  EXPECT_EQ(trace[1].Value("weighted_bipred_idc"), "2");
  EXPECT_EQ(trace[1].Value("redundant_pic_cnt_present_flag"), "1");
  EXPECT_EQ(trace[2].Value("idr_pic_id"), "6");
  EXPECT_EQ(trace[2].Value("delta_pic_order_cnt[0]"), "4");
  EXPECT_EQ(trace[2].Value("delta_pic_order_cnt[1]"), "-5");
  EXPECT_EQ(trace[2].Value("redundant_pic_cnt"), "3");
  EXPECT_EQ(trace[3].Value("slice_type"), "3");
  EXPECT_EQ(trace[3].Value("long_term_pic_num"), "1");
  EXPECT_EQ(trace[3].Value("cabac_init_idc"), "2");
}
