// The decoded picture buffer's decisions checked by a decoder: each frame's
// list modification, marking and frame_num go into its slice header, I
// pictures are PCM copies of distinct sources and P pictures are all skip,
// so every P decodes to exactly the picture the buffer says its first
// reference holds. A wrong index, picture number or marking shows as a
// wrong picture.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "h264_stream.h"
#include "needs_tools.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/dpb.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/h264_syntax.h"

using namespace davev_syntax;
using namespace davev_syntax_test;
using namespace davev_dpb;

namespace {

constexpr uint32_t kW = 32, kH = 32;

struct Step {
  uint32_t type;  // encoder frame type
  DpbRequest request;
  bool longTerm;
  uint32_t replace;
};

}  // namespace

TEST(DpbDecode, ReferencesMarkingAndFrameNumAgreeWithTheDecoder) {
  DAVEV_NEEDS_TOOLS(HaveFfmpeg(), "ffmpeg");
  using davev_rc::kFrameI;
  using davev_rc::kFrameIdr;
  using davev_rc::kFrameP;
  const DpbRequest def{false, 0, kInvalid, kInvalid};
  std::vector<Step> steps = {
      {kFrameIdr, def, false, kInvalid},
      {kFrameI, def, false, kInvalid},
      {kFrameI, def, false, kInvalid},
      {kFrameP, {true, 2, kInvalid, kInvalid}, false, kInvalid},  // non-reference, reordered to the IDR
      {kFrameP, {false, 1, kInvalid, kInvalid}, false, kInvalid},  // full: the IDR slides out
      {kFrameP, {true, 0, 2, kInvalid}, false, kInvalid},          // the second list-0 entry reordered
      {kFrameI, def, true, kInvalid},                              // long-term: 1, 4, 6
      {kFrameP, {true, 2, kInvalid, kInvalid}, false, kInvalid},   // reordered to the long-term
      {kFrameI, def, true, 2},                                     // replaces it: 2, 4, 6
      {kFrameP, {true, 2, kInvalid, kInvalid}, false, kInvalid},
      {kFrameI, def, false, kInvalid},
  };
  // Enough frames to wrap frame_num (16) with reordering on the way.
  for (uint32_t i = 0; i < 10; ++i) {
    steps.push_back({kFrameI, def, false, kInvalid});
    steps.push_back({kFrameP, {i % 3 == 0, 1, kInvalid, kInvalid}, false, kInvalid});
  }
  uint32_t pcmCount = 0;
  for (const Step& s : steps) pcmCount += davev_rc::IsIntra(s.type);
  const std::vector<Picture> src = TestSource("testsrc2", kW, kH, pcmCount, Scratch("dpb_decode"));
  ASSERT_EQ(src.size(), pcmCount);

  H264SequenceHeaderParams sps;
  H264PictureHeaderParams pps;
  DefaultRecords(kW, kH, &sps, &pps);
  sps.max_num_ref_frames = 3;
  sps.log2_max_pic_order_cnt_lsb_minus4 = 4;
  WriteBits w(true);
  SPS spsWriter(&sps, &w);
  PPS ppsWriter(&pps, &w);
  ASSERT_EQ(spsWriter.seq_parameter_set_rbsp(), kSyntaxOk);
  ASSERT_EQ(ppsWriter.pic_parameter_set_rbsp(&spsWriter), kSyntaxOk);
  Bytes stream(sps.header, sps.header + sps.headerBits / 8);
  stream.insert(stream.end(), pps.header, pps.header + pps.headerBits / 8);

  H264VideoEncoderDPB dpb(kW, kH, 77, 30, 0, 0, false, false, 8);
  dpb.SetLog2MaxFrameNum(sps.log2_max_frame_num_minus4 + 4);
  PassBuffers buffers;
  std::memset(&buffers, 0, sizeof buffers);
  for (uint32_t k = 0; k < kBuffers; ++k) buffers.msb[k] = 0x1000 * (k + 1);
  ASSERT_EQ(dpb.ProvideReferenceFrames(3, &buffers, 0), 0u);

  std::map<uint64_t, const Picture*> held;  // buffer -> what it decodes to
  std::vector<const Picture*> expected;
  uint32_t nextSource = 0;
  for (uint32_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    DpbFrame f{};
    f.frameNumber = i;
    f.frameType = st.type;
    f.longTerm = st.longTerm;
    f.longTermToReplace = st.replace;
    ReferenceFrameInfoData r;
    dpb.ManageRequested(&f, st.request, &r, 0);
    ASSERT_EQ(dpb.LastError(), nullptr) << i << " " << dpb.LastError();
    ASSERT_EQ(dpb.Warnings(), 0u) << i;
    H264SliceHeaderParams rec;
    std::memset(&rec, 0, sizeof rec);
    const bool idr = st.type == kFrameIdr, intra = davev_rc::IsIntra(st.type);
    rec.slice_type = intra ? 2 : 0;
    rec.IdrPicFlag = idr;
    rec.nal_unit_type = idr ? 5 : 1;
    rec.pic_order_cnt_lsb = (2 * i) % 256;
    rec.num_ref_idx_l0_active_minus1 = intra ? -1 : (r.reorderTypeB ? 1 : 0);
    rec.num_ref_idx_l1_active_minus1 = -1;
    davev_h264::ApplyReferences(r, idr, &rec);
    const Picture* shown = intra ? &src[nextSource++] : held[r.msb[0]];
    ASSERT_NE(shown, nullptr) << i;
    if (!r.nonReference) held[r.recMsb] = shown;
    expected.push_back(shown);
    ASSERT_TRUE(AppendSlice(&stream, &rec, sps, pps, 0, (kW / 16) * (kH / 16), intra ? shown : nullptr)) << i;
  }
  std::string log;
  const std::vector<Picture> out = Decode(stream, kW, kH, Scratch("dpb_decode"), &log);
  EXPECT_EQ(log, "");
  ASSERT_EQ(out.size(), expected.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(out[i].yuv == expected[i]->yuv) << "frame " << i;
}
