/*
 * Checks H.264 slice-header preparation frame by frame: the fields written, the counters kept
 * between frames, the return codes and the logged text. Fixture holds what outlives a frame, with
 * the counters in c and the last pipe-pass fields in h, so the order of Frame calls within a test
 * decides the expected values. Each Frame call runs the lrme pass on a copy and then the pipe pass
 * on h itself. The fault tests also call prepareSliceHeaderForFW directly, where a fault comes
 * back as a code that the entry point may turn into 0.
 */
#include "videoencoder/slice_prepare.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "capture.h"

using namespace davev_syntax;

namespace {

struct Fixture {
  Fixture() {
    c.iQp = 24;
    c.pQp = 27;
    c.bQp = 30;
    c.log2MaxFrameNum = 4;
    pps.pic_init_qp_minus26 = 0;
    pps.num_ref_idx_l0_default_active_minus1 = 0;
    pps.num_ref_idx_l1_default_active_minus1 = 0;
  }
  // Both passes of a frame in slot 0; returns the pipe pass's fields.
  H264SliceFields Frame(uint32_t type, uint32_t poc, bool nonRef, int refs0 = 1, int refs1 = 0) {
    SliceSlot& s = c.slots[0];
    // Clears the list entries of the frame before; otherwise a frame with one reference after a
    // frame with two would still show two.
    s = SliceSlot{};
    s.frameType = type;
    s.poc = poc;
    s.nonReference = nonRef;
    for (int i = 0; i < refs0; ++i) s.list0[i] = &s;
    for (int i = 0; i < refs1; ++i) s.list1[i] = &s;
    // The lrme pass gets its own copy, so nothing it writes to the fields can reach the pipe pass;
    // only c is shared by both.
    H264SliceFields lrme = h;
    EXPECT_EQ(KODO_H264_PrepareSliceHeader(&c, &pps, &lrme, 0, 1), 0);
    lrmeFrameNum = lrme.frame_num;
    EXPECT_EQ(KODO_H264_PrepareSliceHeader(&c, &pps, &h, 0, 0), 0);
    return h;
  }
  SliceCommonState c{};
  H264PictureFields pps{};
  H264SliceFields h{};
  uint32_t lrmeFrameNum = 0;
};

}  // namespace

TEST(SlicePrepare, FrameNumFollowsReferenceFrames) {
  // IDR P B(non-ref) P I: frame_num 0 1 2 2 3; the lrme pass gives the
  // same number without advancing the counter.
  Fixture f;
  // Frame types here are 3 IDR, 1 P, 2 B and 0 I, while slice_type uses H.264's 0 P, 1 B and 2 I.
  // The B frame gets number 2 because the P before it is a reference; the next P gets 2 again
  // because the B is not.
  struct Want {
    uint32_t type, poc;
    bool nonRef;
    uint32_t frameNum, nalRefIdc, nalType, sliceType;
  } frames[] = {{3, 0, false, 0, 1, 5, 2}, {1, 4, false, 1, 1, 1, 0}, {2, 2, true, 2, 0, 1, 1},
                {1, 8, false, 2, 1, 1, 0}, {0, 12, false, 3, 1, 1, 2}};
  for (const Want& w : frames) {
    const H264SliceFields h = f.Frame(w.type, w.poc, w.nonRef);
    EXPECT_EQ(h.frame_num, w.frameNum) << w.poc;
    EXPECT_EQ(f.lrmeFrameNum, w.frameNum) << w.poc;
    EXPECT_EQ(h.nal_ref_idc, w.nalRefIdc);
    EXPECT_EQ(h.nal_unit_type, w.nalType);
    EXPECT_EQ(h.slice_type, w.sliceType);
    EXPECT_EQ(h.sharedHeaderRequest, 1);
  }
  EXPECT_EQ(f.c.lastFrameNum, 3u);
}

TEST(SlicePrepare, FrameNumWrapsAtMaxFrameNum) {
  Fixture f;  // log2_max_frame_num 4: 16 values
  f.Frame(3, 0, false);
  uint32_t last = 0;
  // The IDR has number 0 and the nth P frame gets n % 16: 15 for n = 15, 0 for n = 16 and 1 for n
  // = 17.
  for (uint32_t n = 1; n <= 17; ++n) last = f.Frame(1, 2 * n, false).frame_num;
  EXPECT_EQ(last, 17u % 16);
}

TEST(SlicePrepare, IdrPicIdQpAndReferenceCounts) {
  Fixture f;
  // H.264 requires consecutive IDR pictures to carry different idr_pic_id values; alternating
  // between 0 and 1 is enough.
  EXPECT_EQ(f.Frame(3, 0, false).idr_pic_id, 0u);
  EXPECT_EQ(f.Frame(3, 10, false).idr_pic_id, 1u);
  EXPECT_EQ(f.Frame(3, 20, false).idr_pic_id, 0u);
  EXPECT_EQ(f.h.pic_order_cnt_lsb, 0u);
  EXPECT_EQ(f.Frame(1, 26, false).pic_order_cnt_lsb, 6u);  // from the IDR's POC
  EXPECT_EQ(f.h.slice_qp_delta, 27 - 26);
  const H264SliceFields b = f.Frame(2, 24, true, 2, 1);
  // Two list0 entries give 2 - 1 = 1, which differs from the PPS default of 0 and so needs the
  // override flag. The single list1 entry matches its default.
  EXPECT_EQ(b.num_ref_idx_l0_active_minus1, 1);
  EXPECT_EQ(b.num_ref_idx_l1_active_minus1, 0);
  EXPECT_EQ(b.num_ref_idx_active_override_flag, 1);
  EXPECT_EQ(b.slice_qp_delta, 30 - 26);
  EXPECT_EQ(b.scale[4], 255);
  f.c.rcMode = 1;
  f.c.rcQp = 33;
  // With rcMode set, rcQp takes the place of iQp: 33 - 26 = 7, not 24 - 26 = -2.
  EXPECT_EQ(f.Frame(0, 30, false).slice_qp_delta, 33 - 26);
  f.c.slots[0].frameType = 7;  // no fixed QP: the rate control's still
  // Uses zeroed fields because f.h still holds the delta of 7 from the frame before.
  H264SliceFields h{};
  EXPECT_EQ(KODO_H264_PrepareSliceHeader(&f.c, &f.pps, &h, 0, 0), 0);
  EXPECT_EQ(h.slice_qp_delta, 0);  // type not recognised: nothing prepared
}

TEST(SlicePrepare, TemporalDirectScale) {
  // With H.264's formula, tb = 2 and td = 4 give tx = (16384 + 2) / 4 = 4096, then (2 * 4096 + 32)
  // >> 6 = 128.
  EXPECT_EQ(DistScaleFactor(2, 0, 4), 128);  // halfway: 0.5 in 1/256
  EXPECT_EQ(DistScaleFactor(2, 4, 4), 0);    // td = 0
  EXPECT_EQ(DistScaleFactor(1, 2, 1), 256);  // td = -1
}

TEST(SlicePrepare, MalformedCallsChangeNothing) {
  Fixture f;
  H264SliceFields h{};
  EXPECT_EQ(KODO_H264_PrepareSliceHeader(nullptr, &f.pps, &h, 0, 0), 1);
  EXPECT_EQ(KODO_H264_PrepareSliceHeader(&f.c, &f.pps, &h, kSliceSlots, 0), 2);
  f.c.context = 2;
  EXPECT_EQ(KODO_H264_PrepareSliceHeader(&f.c, &f.pps, &h, 0, 0), 2);
  // Restored so that the results below can't come from the rejected context.
  f.c.context = 0;
  const SlicePerFrameFields s{1, 20, 0, 0};
  EXPECT_EQ(prepareSliceHeaderForFW(&f.c, nullptr, &h, &s, 0, 0), 1);
  EXPECT_EQ(prepareSliceHeaderForFW(&f.c, &f.pps, nullptr, &s, 0, 0), 1);
  EXPECT_EQ(prepareSliceHeaderForFW(&f.c, &f.pps, &h, nullptr, 0, 0), 1);
  const SlicePerFrameFields odd{12, 20, 0, 0};
  EXPECT_EQ(prepareSliceHeaderForFW(&f.c, &f.pps, &h, &odd, 0, 0), 3);
  EXPECT_EQ(f.c.frameNumCounter[0], 0u);
}

TEST(SlicePrepare, FaultsGoToTheFirmwareLogger) {
  struct Case {
    const char* line;
    int result;
    bool entry;  // through the entry point, which still hands the record on
    std::function<int(Fixture*)> run;
  } cases[] = {
      {"KODO ERROR: KODO_H264_PrepareSliceHeader pEncParams == NULL\n", 1, false,
       [](Fixture* f) { return KODO_H264_PrepareSliceHeader(nullptr, &f->pps, &f->h, 0, 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW with pps = NULL \n", 0, true,
       [](Fixture* f) { return KODO_H264_PrepareSliceHeader(&f->c, nullptr, &f->h, 0, 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW with slice_header = NULL \n", 1, false,
       [](Fixture* f) {
         const SlicePerFrameFields s{1, 20, 8, 0};
         return prepareSliceHeaderForFW(&f->c, &f->pps, nullptr, &s, 0, 0);
       }},
      {"KODO ERROR: prepareSliceHeaderForFW with s = NULL \n", 1, false,
       [](Fixture* f) { return prepareSliceHeaderForFW(&f->c, &f->pps, &f->h, nullptr, 0, 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW frametype not recognized\n", 0, true,
       [](Fixture* f) {
         f->c.slots[0].frameType = 12;
         return KODO_H264_PrepareSliceHeader(&f->c, &f->pps, &f->h, 0, 0);
       }},
  };
  yomble::testing::CaptureLogger();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    Fixture f;
    f.Frame(1, 4, true);  // a non-reference P frame leaves state to keep
    const H264SliceFields before = f.h;
    const SliceCommonState state = f.c;
    // Values that the setup frame did not leave behind, so a write by the entry point shows up and
    // a missing write does too.
    f.h.sharedHeaderRequest = 0;
    f.c.lastFrameNum = f.c.lastIdrPicId = 99;
    yomble::testing::Clear();
    EXPECT_EQ(k.run(&f), k.result);
    EXPECT_EQ(yomble::testing::Captured(), k.line);
    EXPECT_EQ(f.c.frameNumCounter[0], state.frameNumCounter[0]);
    EXPECT_EQ(f.c.idrPocBase[0], state.idrPocBase[0]);
    EXPECT_EQ(f.c.prevNonReference, state.prevNonReference);
    EXPECT_EQ(f.h.frame_num, before.frame_num);
    EXPECT_EQ(f.h.nal_ref_idc, before.nal_ref_idc);
    EXPECT_EQ(f.h.slice_type, before.slice_type);
    EXPECT_EQ(f.h.pic_order_cnt_lsb, before.pic_order_cnt_lsb);
    EXPECT_EQ(f.h.slice_qp_delta, before.slice_qp_delta);
    EXPECT_EQ(f.h.sharedHeaderRequest, k.entry ? 1 : 0);
    // The entry point copies the number from the unchanged fields even after a fault inside it;
    // calls that never get that far leave 99.
    EXPECT_EQ(f.c.lastFrameNum, k.entry ? before.frame_num : 99u);
    EXPECT_EQ(f.c.lastIdrPicId, k.entry ? before.idr_pic_id : 99u);
  }
  // A frame prepared without fault logs nothing.
  Fixture f;
  yomble::testing::Clear();
  f.Frame(3, 0, false);
  f.Frame(1, 2, false);
  EXPECT_EQ(yomble::testing::Captured(), "");
}
