#include "videoencoder/dpb.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "videoencoder/frame_type.h"

using namespace davev_dpb;
using davev_rc::kFrameI;
using davev_rc::kFrameIdr;
using davev_rc::kFrameP;

namespace {

PassBuffers Buffers() {
  PassBuffers b;
  std::memset(&b, 0, sizeof b);
  for (uint32_t k = 0; k < kBuffers; ++k) {
    b.msb[k] = 0x10000000u + 0x100000u * k;
    b.lsb[k] = 0x20000000u + 0x100000u * k;
    b.colocated[k] = 0x30000000u + 0x1000u * k;
    b.word[k] = 100 + k;
  }
  for (uint32_t i = 0; i < 8; ++i) b.sets[0][i] = i, b.sets[1][i] = 10 + i;
  for (uint32_t i = 0; i < kFurtherAddresses; ++i) b.further[i] = 0x40000000u + i;
  return b;
}

DpbFrame Frame(uint32_t number, uint32_t type, bool longTerm = false, uint32_t replace = kInvalid) {
  DpbFrame f{};
  f.frameNumber = number;
  f.frameType = type;
  f.longTerm = longTerm;
  f.longTermToReplace = replace;
  return f;
}

struct Dpb {
  H264VideoEncoderDPB dpb{640, 480, 77, 51, 0, 7, false, false, 8};
  PassBuffers buffers = Buffers();
  explicit Dpb(uint32_t n) { EXPECT_EQ(dpb.ProvideReferenceFrames(n, &buffers, 0), 0u); }
  // The buffers (by index) of the list from the head, with their types.
  std::vector<uint32_t> List() const {
    std::vector<uint32_t> out;
    for (const FrameEntry* e = dpb.Pass().head; e; e = e->next)
      if (e->referenceType != kRefInvalid) out.push_back(e->index * 10 + e->referenceType);
    return out;
  }
  ReferenceFrameInfoData Code(const DpbFrame& f, DpbRequest r = {false, 0, kInvalid, kInvalid}) {
    ReferenceFrameInfoData out;
    last = dpb.ManageRequested(&f, r, &out, 30);
    return out;
  }
  uint32_t last = 0;
};

// The 32-bit word at byte `off` of a picture record.
uint32_t WordAt(const std::vector<uint8_t>& record, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, &record[off], 4);
  return v;
}

}  // namespace

// The request check's lines, as the image's logger prints them.
static std::string gDpbLog;
static int CaptureDpbLog(char const* format, va_list args) {
  char line[256];
  const int n = std::vsnprintf(line, sizeof line, format, args);
  gDpbLog += line;
  return n;
}

TEST(Dpb, MaximumFramesByLevel) {
  struct Case {
    uint32_t w, h, level, frames;
  } cases[] = {{1920, 1080, 31, 2}, {1280, 720, 40, 9}, {640, 480, 51, 16}, {640, 480, 99, 2}, {176, 144, 10, 4},
               // Each level's MaxDpbMbs over a frame size that divides it.
               {320, 240, 11, 3}, {352, 288, 12, 6}, {352, 288, 13, 6}, {352, 288, 20, 6}, {352, 576, 21, 6},
               {720, 576, 22, 5}, {720, 576, 30, 5}, {1280, 720, 31, 5}, {1280, 1024, 32, 4}, {2048, 1024, 40, 4},
               {2048, 1024, 41, 4}, {2048, 1088, 42, 4}, {2560, 2208, 50, 5}, {4096, 2304, 51, 5}, {4096, 2304, 52, 5},
               // 25 macroblocks is just above 396 / 16: 15 frames, not the cap.
               {80, 80, 10, 15}};
  for (const Case& c : cases) EXPECT_EQ(MaxDpbFrames(c.w, c.h, c.level), c.frames) << c.w << "x" << c.h;
}

TEST(Dpb, PlaneSizes) {
  H264VideoEncoderDPB plain(1920, 1080, 100, 40, 0, 0, false, false, 8);
  EXPECT_EQ(plain.MsbLumaSize(), 120u * 68 * 256);
  EXPECT_EQ(plain.LsbLumaSize(), (120u * 64) * 68);
  H264VideoEncoderDPB compressed(1920, 1080, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(compressed.MsbLumaSize(), ((120u * 136 * 8) * 16 + 511) / 512 * 512);
  EXPECT_EQ(compressed.LsbLumaSize(), ((((1088 >> 3) + 7) >> 3) * 3840u + 511) / 512 * 512);
  // One macroblock: each plane rounded up to its own multiple.
  H264VideoEncoderDPB one(16, 16, 100, 40, 0, 0, false, false, 8);
  EXPECT_EQ(one.MsbLumaSize(), 512u);
  EXPECT_EQ(one.LsbLumaSize(), 256u);
  H264VideoEncoderDPB three(48, 16, 100, 40, 0, 0, false, false, 8);
  EXPECT_EQ(three.MsbLumaSize(), 1024u);
  EXPECT_EQ(three.LsbLumaSize(), 256u);
  H264VideoEncoderDPB column(48, 64, 100, 40, 0, 0, false, false, 8);
  EXPECT_EQ(column.LsbLumaSize(), 1024u);  // a row of 192 rounded to 256, four rows
  H264VideoEncoderDPB half(16, 8, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(half.MsbLumaSize(), 512u);  // 1 x 2 x 8 x 16 = 256
  H264VideoEncoderDPB rows(2064, 480, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(rows.LsbLumaSize(), 33792u);  // 8 x 4224
  H264VideoEncoderDPB small(16, 16, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(small.MsbLumaSize(), 512u);  // 1 x 3 x 8 x 16 = 384
  EXPECT_EQ(small.LsbLumaSize(), 512u);  // 1 x 128
  H264VideoEncoderDPB wide(2064, 16, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(wide.LsbLumaSize(), 4608u);  // 129 x 32 = 4128 rounded to 4224, then to 4608
  // The compressed product is taken modulo 2^25: 512 x 8192 x 8 is 2^25.
  H264VideoEncoderDPB huge(8192, 65528, 100, 40, 0, 0, false, true, 8);
  EXPECT_EQ(huge.MsbLumaSize(), 0u);
}

// Each refusal is printed with its values; its text is kept as the last error.
TEST(Dpb, LoadingRefusals) {
  PassBuffers b = Buffers();
  struct Case {
    const PassBuffers* buffers;
    uint32_t n, pass;
    const char* text;
    const char* line;
  } cases[] = {
      {nullptr, 2, 0, "H264 DPB ERROR: pInVideoParams == NULL.\n", "H264 DPB ERROR: pInVideoParams == NULL.\n"},
      {&b, 17, 0, "H264 DPB ERROR: num_ref_frame (%d )> KODOVIDEOENCODER_MaxDpbSize (%d)\n",
       "H264 DPB ERROR: num_ref_frame (17 )> KODOVIDEOENCODER_MaxDpbSize (16)\n"},
      {&b, 3, 0, "H264 DPB ERROR (%d): num_ref_frame (%d) > m_MaxDpbSizeForThisProfileAndLevel (%d).(P %d L %d) fail.\n",
       "H264 DPB ERROR (5): num_ref_frame (3) > m_MaxDpbSizeForThisProfileAndLevel (2).(P 100 L 31) fail.\n"},
      {&b, 2, 2, "H264 DPB ERROR: lookAheadPassIndex (%d )> KODOVIDEOENCODER_LOOKAHEAD_MAX_PASSES (%d)\n",
       "H264 DPB ERROR: lookAheadPassIndex (2 )> KODOVIDEOENCODER_LOOKAHEAD_MAX_PASSES (2)\n"},
  };
  for (const Case& c : cases) {
    H264VideoEncoderDPB dpb(1920, 1080, 100, 31, 0, 5, false, false, 8);  // two frames at most
    gDpbLog.clear();
    dpb.SetLog(CaptureDpbLog);
    EXPECT_EQ(dpb.ProvideReferenceFrames(c.n, c.buffers, c.pass), 0xE00002BCu);
    EXPECT_STREQ(dpb.LastError(), c.text);
    EXPECT_EQ(gDpbLog, c.line);
  }
}

TEST(Dpb, SlidingWindowDropsTheOldest) {
  Dpb d(2);
  d.Code(Frame(0, kFrameIdr));
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{1}));
  ReferenceFrameInfoData o = d.Code(Frame(1, kFrameP));
  EXPECT_EQ(o.currentFrameNum, 1u);
  EXPECT_EQ(o.msb[0], d.buffers.msb[0]);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{21, 1}));
  o = d.Code(Frame(2, kFrameP));
  EXPECT_EQ(o.currentFrameNum, 2u);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{11, 21}));  // buffer 0, the IDR, dropped and reused
  EXPECT_EQ(o.adaptive_ref_pic_marking_mode_flag, 0u);
}

TEST(Dpb, NonReferenceFramesKeepFrameNumAndTheirBuffer) {
  Dpb d(2);
  d.Code(Frame(0, kFrameIdr));
  ReferenceFrameInfoData o = d.Code(Frame(1, kFrameP), {true, 0, kInvalid, kInvalid});
  EXPECT_EQ(o.nonReference, 1);
  EXPECT_EQ(o.currentFrameNum, 1u);
  o = d.Code(Frame(2, kFrameP));
  EXPECT_EQ(o.currentFrameNum, 1u);  // the non-reference frame did not count
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{21, 1}));
  // An IDR asked to be non-reference stays a reference, with a warning.
  gDpbLog.clear();
  d.dpb.SetLog(CaptureDpbLog);
  o = d.Code(Frame(3, kFrameIdr), {true, 0, kInvalid, kInvalid});
  EXPECT_EQ(o.nonReference, 0);
  EXPECT_TRUE(d.dpb.Warnings() & kWarnIntraStaysReference);
  EXPECT_NE(gDpbLog.find(" ####### WARNING (frame 3) #######: selected IsThisFrameNonReference but current frame is "
                         "intra frame. will not honor it\n\n"),
            std::string::npos)
      << gDpbLog;
}

TEST(Dpb, FrameNumWrapsAtMaxFrameNum) {
  Dpb d(1);
  d.dpb.SetLog2MaxFrameNum(4);
  d.Code(Frame(0, kFrameIdr));
  ReferenceFrameInfoData o{};
  for (uint32_t i = 1; i <= 17; ++i) o = d.Code(Frame(i, kFrameP));
  EXPECT_EQ(o.currentFrameNum, 17u % 16);
}

TEST(Dpb, ReorderingValuesArePicNumDifferences) {
  Dpb d(3);
  d.dpb.SetLog2MaxFrameNum(4);
  d.Code(Frame(0, kFrameIdr));
  for (uint32_t i = 1; i < 15; ++i) d.Code(Frame(i, kFrameP));  // frame_num 1..14 kept: 14, 13, 12
  ReferenceFrameInfoData o = d.Code(Frame(15, kFrameP), {false, 2, kInvalid, kInvalid});
  EXPECT_EQ(o.currentFrameNum, 15u);
  EXPECT_EQ(o.reorderTypeA, uint32_t(kRefShortTerm));
  EXPECT_EQ(o.reorderValueA, 15u - 12 - 1);
  // Across the wrap: frame_num 0 refers to 14 two back.
  o = d.Code(Frame(16, kFrameP), {false, 2, kInvalid, kInvalid});
  EXPECT_EQ(o.currentFrameNum, 0u);
  EXPECT_EQ(o.reorderValueA, 16u - 13 - 1);
  // a 0 with a second list-0 reference b > 1.
  o = d.Code(Frame(17, kFrameP), {false, 0, 2, kInvalid});
  EXPECT_EQ(o.reorderTypeA, uint32_t(kRefShortTerm));
  EXPECT_EQ(o.reorderValueA, 0u);
  EXPECT_EQ(o.reorderTypeB, uint32_t(kRefShortTerm));
  EXPECT_EQ(o.reorderValueB, 1u);  // frame_num 0 to 14 across the wrap: picNum 0 vs -2
  // a != 0 and b > 1 together are refused, the line naming both.
  gDpbLog.clear();
  d.dpb.SetLog(CaptureDpbLog);
  d.Code(Frame(18, kFrameP), {false, 1, 2, kInvalid});
  EXPECT_EQ(d.last, kInvalid);
  EXPECT_STREQ(d.dpb.LastError(),
               "DPBBuffer ERROR: IndexReferenceFrameToBeUsed %d && IndexReferenceFrameToBeUsedL1 %d -> not yet "
               "supported...\n");
  EXPECT_EQ(gDpbLog, "DPBBuffer ERROR: IndexReferenceFrameToBeUsed 1 && IndexReferenceFrameToBeUsedL1 2 -> not yet "
                     "supported...\n");
}

TEST(Dpb, LongTermMarkingOperations) {
  Dpb d(3);
  d.Code(Frame(0, kFrameIdr));
  // Not full: 4, 6.
  ReferenceFrameInfoData o = d.Code(Frame(1, kFrameI, true));
  EXPECT_EQ(o.adaptive_ref_pic_marking_mode_flag, 1u);
  EXPECT_EQ(std::vector<uint8_t>(o.mmco, o.mmco + 4), (std::vector<uint8_t>{4, 6, 0, 0}));
  EXPECT_EQ(o.long_term_frame_idx, 0u);
  EXPECT_EQ(o.max_long_term_frame_idx_plus1, 1u);
  // The reconstructed frame takes the tail buffer (3) each time.
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{1, 32}));
  d.Code(Frame(2, kFrameP));
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{21, 1, 32}));
  // Full: 1, 4, 6 drops the last short-term (the IDR, frame_num 0, from 3).
  d.dpb.Warnings();
  o = d.Code(Frame(3, kFrameI, true), {false, 0, kInvalid, kInvalid});
  // Three references and one long-term: no room for a second (N <= long + 1 is false at 3 <= 2).
  EXPECT_EQ(std::vector<uint8_t>(o.mmco, o.mmco + 4), (std::vector<uint8_t>{1, 4, 6, 0}));
  EXPECT_EQ(o.difference_of_pic_nums_minus1, 3u - 0 - 1);
  EXPECT_EQ(o.long_term_frame_idx, 1u);
  EXPECT_EQ(o.max_long_term_frame_idx_plus1, 2u);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{21, 32, 12}));
  // A third long-term is refused for space; a replacement is allowed: 2, 4, 6.
  gDpbLog.clear();
  d.dpb.SetLog(CaptureDpbLog);
  o = d.Code(Frame(4, kFrameI, true));
  EXPECT_TRUE(d.dpb.Warnings() & kWarnNoLongTermSpace);
  EXPECT_NE(gDpbLog.find(" ####### WARNING (frame 4) #######: no more space for long term frames "
                         "(m_ctx->num_ref_frame 3 long 2); default this to short term\n\n"),
            std::string::npos)
      << gDpbLog;
  EXPECT_EQ(o.adaptive_ref_pic_marking_mode_flag, 0u);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{1, 32, 12}));  // the short-term f2 slid out
  o = d.Code(Frame(5, kFrameI, true, 1));
  EXPECT_EQ(std::vector<uint8_t>(o.mmco, o.mmco + 4), (std::vector<uint8_t>{2, 4, 6, 0}));
  EXPECT_EQ(o.long_term_pic_num, 0u);  // the long-term index of the entry one step from the head
  EXPECT_EQ(o.long_term_frame_idx, 0u);
  EXPECT_EQ(o.max_long_term_frame_idx_plus1, 3u);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{1, 22, 12}));
}

// Each correction of a request the buffer cannot honour: its warning bit,
// and its line after the frame's "WARNING" head, then a blank line.
TEST(Dpb, RequestCorrections) {
  struct Case {
    const char* what;
    DpbFrame frame;
    DpbRequest request;
    uint32_t warning;
    const char* line;
  } cases[] = {
      {"non-reference drops long-term", Frame(3, kFrameP, true), {true, 0, kInvalid, kInvalid}, kWarnNonRefDropsLongTerm,
       "selected IsThisFrameNonReference -> default IsALongTermFrame (was true) to false\n\n"},
      {"non-reference drops replacement", Frame(3, kFrameP, true, 0), {true, 0, kInvalid, kInvalid},
       kWarnNonRefDropsReplacement,
       "selected IsThisFrameNonReference -> default IndexLongTermReferenceFrameToBeReplaced (was 0) to invalid\n\n"},
      {"index beyond the frames coded", Frame(3, kFrameP), {false, 2, kInvalid, kInvalid}, kWarnIndexOutOfBound,
       "frame index out of bound (IndexReferenceFrameToBeUsedL0a 2 FrameNumberFromIDR "},
      {"replacement without long-term", Frame(3, kFrameP, false, 0), {false, 0, kInvalid, kInvalid},
       kWarnReplaceNotLongTerm,
       "selected long term (0) to be replaced but the frame passed is not long term -> default to short term\n\n"},
      {"replacement out of bound", Frame(3, kFrameP, true, 4), {false, 0, kInvalid, kInvalid}, kWarnReplaceOutOfBound,
       "IndexLongTermReferenceFrameToBeReplaced >= m_num_ref_frame (4 >= 4) -> out of bound -> default to no "
       "replacement\n\n"},
      {"replacement of a short-term", Frame(3, kFrameP, true, 0), {false, 0, kInvalid, kInvalid},
       kWarnReplaceTargetNotLongTerm,
       "IndexLongTermReferenceFrameToBeReplaced selected (0) is not long term -> default to no replacement\n\n"},
  };
  for (const Case& c : cases) {
    Dpb d(4);
    d.Code(Frame(0, kFrameIdr));
    d.Code(Frame(1, kFrameP));
    gDpbLog.clear();
    d.dpb.SetLog(CaptureDpbLog);
    d.Code(c.frame, c.request);
    EXPECT_TRUE(d.dpb.Warnings() & c.warning) << c.what;
    EXPECT_NE(d.last, kInvalid) << c.what;
    const std::string head = "DPBBuffer (" + std::to_string(d.dpb.ClientId()) + ") ####### WARNING (frame 3) #######: ";
    EXPECT_NE(gDpbLog.find(head + c.line), std::string::npos) << c.what << "\n" << gDpbLog;
    // The index line ends with the reference count and the default.
    if (c.warning == kWarnIndexOutOfBound) {
      EXPECT_NE(gDpbLog.find(" num_ref_frame 4) -> default to 0.\n\n"), std::string::npos) << gDpbLog;
    }
  }
}

TEST(Dpb, BrokenRequestsEndTheFrameAndStillCountIt) {
  Dpb d(2);
  ReferenceFrameInfoData out;
  EXPECT_EQ(d.dpb.ManageRequested(nullptr, {false, 0, kInvalid, kInvalid}, &out, 30), kInvalid);
  EXPECT_STREQ(d.dpb.LastError(), "DPBBuffer ERROR: CurrentFrameSettings == NULL\n");
  d.Code(Frame(0, kFrameIdr));
  // List-1 index on an empty entry.
  d.Code(Frame(1, davev_rc::kFrameB), {false, 0, kInvalid, 1});
  EXPECT_EQ(d.last, kInvalid);
  EXPECT_STREQ(d.dpb.LastError(), "DPBBuffer ERROR: m_refL1 == NULL 3\n");
  EXPECT_EQ(d.dpb.Pass().framesSinceIdr, 2u);  // the IDR and the refused B
  // A second list-0 index on an empty entry.
  d.Code(Frame(2, kFrameP), {false, 0, 1, kInvalid});
  EXPECT_EQ(d.last, kInvalid);
  EXPECT_STREQ(d.dpb.LastError(), "DPBBuffer ERROR: m_refL1 == NULL 2\n");
  // Nowhere to put the references.
  DpbFrame f = Frame(3, kFrameP);
  EXPECT_EQ(d.dpb.ManageRequested(&f, {false, 0, kInvalid, kInvalid}, nullptr, 30), kInvalid);
  EXPECT_STREQ(d.dpb.LastError(), "DPBBuffer ERROR: out == NULL\n");
  EXPECT_EQ(d.dpb.Pass().framesSinceIdr, 4u);
}

// With an IDR period of 1 no check bounds the list-0 index: one beyond the
// list ends the frame with both lines printed.
TEST(Dpb, AListZeroIndexBeyondTheListIsPrintedAndRefused) {
  Dpb d(2);
  d.Code(Frame(0, kFrameIdr));
  gDpbLog.clear();
  d.dpb.SetLog(CaptureDpbLog);
  DpbFrame f = Frame(1, kFrameP);
  ReferenceFrameInfoData out;
  EXPECT_EQ(d.dpb.ManageRequested(&f, {false, 5, kInvalid, kInvalid}, &out, 1), 0xBAAAAAADu);
  EXPECT_STREQ(d.dpb.LastError(), "DPBBuffer ERROR: ref == NULL 2\n");
  EXPECT_EQ(gDpbLog,
            "DPBGetFrameRequested ERROR: temp == NULL and i < IndexReferenceFrameToBeUsed -> cannot be\n"
            "DPBBuffer ERROR: ref == NULL 2\n");
  EXPECT_EQ(d.dpb.Pass().framesSinceIdr, 2u);
  EXPECT_EQ(d.List(), (std::vector<uint32_t>{1}));  // nothing marked
}

TEST(Dpb, RefPointersIntoThePictureRecord) {
  Dpb d(2);
  d.Code(Frame(0, kFrameIdr));
  ReferenceFrameInfoData o = d.Code(Frame(1, kFrameP));
  std::vector<uint8_t> rec(2752, 0xEE);
  EXPECT_FALSE(d.dpb.setRefPointers(rec.data(), 2000, o));
  EXPECT_FALSE(d.dpb.setRefPointers(rec.data(), 2239, o));  // one byte short of the last word
  EXPECT_EQ(rec[1828], 0xEE);
  EXPECT_TRUE(d.dpb.setRefPointers(rec.data(), 2240, o));
  ASSERT_TRUE(d.dpb.setRefPointers(rec.data(), uint32_t(rec.size()), o));
  auto at = [&rec](uint32_t off) { return WordAt(rec, off); };
  EXPECT_EQ(at(1828), d.buffers.msb[0]);
  EXPECT_EQ(at(1832), 0u);
  EXPECT_EQ(at(1844), d.buffers.lsb[0]);
  EXPECT_EQ(at(1860), d.buffers.msb[0] + d.dpb.MsbLumaSize());
  EXPECT_EQ(at(1876), d.buffers.lsb[0] + d.dpb.LsbLumaSize());
  EXPECT_EQ(at(1892), d.buffers.word[0]);
  EXPECT_EQ(at(2036), d.buffers.msb[2]);
  EXPECT_EQ(at(2052), d.buffers.colocated[2]);
  EXPECT_EQ(at(1988), 0xEEEEEEEEu);  // no list-1 reference: left as it was
  EXPECT_EQ(at(2140), d.buffers.further[0]);
  EXPECT_EQ(at(2180), d.buffers.further[10]);
  EXPECT_EQ(at(2204), d.buffers.word[2]);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(at(2208 + 4 * i), i) << i;  // the frame's set of eight words
}

// A B frame's list-1 reference and the reconstructed frame's four planes.
TEST(Dpb, ListOneAndReconstructedPlanesIntoThePictureRecord) {
  Dpb d(2);
  d.Code(Frame(0, kFrameIdr));
  d.Code(Frame(1, kFrameP));
  ReferenceFrameInfoData o = d.Code(Frame(2, davev_rc::kFrameB), {true, 1, kInvalid, 0});
  ASSERT_NE(d.last, kInvalid) << d.dpb.LastError();
  std::vector<uint8_t> rec(2752, 0xEE);
  ASSERT_TRUE(d.dpb.setRefPointers(rec.data(), uint32_t(rec.size()), o));
  auto at = [&rec](uint32_t off) { return WordAt(rec, off); };
  // List 0 is the IDR one step back (buffer 0), list 1 the P frame at the head (buffer 2), and
  // the reconstructed frame takes the tail (buffer 1).
  EXPECT_EQ(at(1828), d.buffers.msb[0]);
  EXPECT_EQ(at(1908), d.buffers.msb[2]);
  EXPECT_EQ(at(1912), 0u);
  EXPECT_EQ(at(1924), d.buffers.lsb[2]);
  EXPECT_EQ(at(1940), d.buffers.msb[2] + d.dpb.MsbLumaSize());
  EXPECT_EQ(at(1956), d.buffers.lsb[2] + d.dpb.LsbLumaSize());
  EXPECT_EQ(at(1972), d.buffers.word[2]);
  EXPECT_EQ(at(1988), d.buffers.colocated[2]);
  EXPECT_EQ(at(2036), d.buffers.msb[1]);
  EXPECT_EQ(at(2040), d.buffers.lsb[1]);
  EXPECT_EQ(at(2044), d.buffers.msb[1] + d.dpb.MsbLumaSize());
  EXPECT_EQ(at(2048), d.buffers.lsb[1] + d.dpb.LsbLumaSize());
  EXPECT_EQ(at(2052), d.buffers.colocated[1]);
  EXPECT_EQ(at(2236), 7u);
  EXPECT_EQ(rec[2240], 0xEE);  // nothing written past the last word
}
