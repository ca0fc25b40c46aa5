// The processing-window service: the look-up by frame id (current entry
// without a history, newest for a newer frame, oldest for an older one),
// recording in place and in ring order, rectangles mapped between domains
// and cut to their crops, the centred zoom and the relative field of view.
#include <gtest/gtest.h>

#include "camera/proc_window_service.h"

namespace {

struct Frame {
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
};

// A raw frame of 4000 x 3000 with crop A at (100, 50), B at (10, 20), the
// front-end crop C 1900 x 1400 at (0, 0) scaled to 950 x 700 (S1), crop 3
// at (100, 100) 400 x 300 scaled to 200 x 150 (S2).
Frame Sample(int32_t ax = 100) {
  Frame f;
  f.sizes[0] = {4000, 3000};
  f.crops[0] = {ax, 50, 3800, 2900};
  f.crops[1] = {10, 20, 3780, 2880};
  f.crops[2] = {0, 0, 1900, 1400};
  f.sizes[1] = {950, 700};
  f.crops[3] = {100, 100, 400, 300};
  f.sizes[2] = {200, 150};
  return f;
}

constexpr uint32_t kAll = 0x7FFF, kAllSizes = 0x1FFF;

TEST(CameraProcWindow, LookUpByFrameIdAndRecordingInRingOrder) {
  CProcWindowService s(4, 4);
  Frame f = Sample();
  // Without a history the current entry serves every frame id.
  s.ProcWindowSet(0, 5, f.crops, f.sizes, false, kAll, kAllSizes, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 12345)->x, 100);
  // History of four: frame 9 with everything, then 10, 11, 12 with crop A
  // only (at 10, 11, 12).
  s.ProcWindowSet(0, 9, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  for (uint32_t id = 10; id <= 12; ++id) {
    Frame g = Sample(static_cast<int32_t>(id));
    s.ProcWindowSet(0, id, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  }
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 11);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 99)->x, 12);  // newer: the newest
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 2)->x, 100);  // older: the oldest slot (frame 9)
  // Merged entries keep what the mask did not name, from the frame before.
  EXPECT_EQ(s.ProcWindowOutputSizeGet(0, 2, 11)->width, 200u);
  // Without keepHistory now: ignored. Again for 11: updated in place.
  Frame g = Sample(77);
  s.ProcWindowSet(0, 13, g.crops, g.sizes, false, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 13)->x, 12);  // the newest
  s.ProcWindowSet(0, 11, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 77);
  s.ProcWindowSet(0, 13, g.crops, g.sizes, true, 1, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 13)->x, 77);
  // Crops 6 and 7 also give sizes 5 and 6; crop 1 takes the ISP input crop's position.
  sProcWindowRect isp{5, 6, 100, 100};
  s.ISPInputCropSet(1, &isp);
  f.crops[6] = {1, 2, 640, 480};
  s.ProcWindowSet(1, 1, f.crops, f.sizes, false, kAll, 0, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowOutputSizeGet(1, 5, 1)->width, 640u);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(1, 1, 1)->x, 15);
  // Channels and kinds past the last get an empty entry; null arrays are ignored.
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(4, 0, 1)->width, 0u);
  EXPECT_EQ(s.ProcWindowOutputSizeGet(0, 13, 1)->width, 0u);
  s.ProcWindowSet(9, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  s.ProcWindowSet(0, 20, nullptr, nullptr, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 20)->x, 77);
  s.FlushData(0);
  EXPECT_EQ(s.ProcWindowAbsoluteCropGet(0, 0, 11)->x, 0);
}

TEST(CameraProcWindow, RectanglesMapBetweenDomains) {
  CProcWindowService s(4, 32);
  Frame f = Sample();
  s.FsclEnableSet(0, true, true);
  s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  sProcWindowRect out;
  sProcWindowRect const r{10, 10, 100, 100};
  // Domain 1 to 0 adds A's position; back again clamps a negative position.
  s.MapAbsoluteRect(0, 1, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, 110);
  EXPECT_EQ(out.y, 60);
  sProcWindowRect const corner{20, 20, 50, 50};
  s.MapAbsoluteRect(0, 0, 1, &corner, &out, 1, false);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.width, 50u);
  // The scaler output (domain 5) is half the front-end crop: doubled on
  // the way up, then A and B added.
  s.MapAbsoluteRect(0, 5, 0, &r, &out, 1, false);
  EXPECT_EQ(out.x, 2 * 10 + 10 + 100);
  EXPECT_EQ(out.width, 200u);
  // And back down to the same rectangle.
  sProcWindowRect back;
  s.MapAbsoluteRect(0, 0, 5, &out, &back, 1, false);
  EXPECT_EQ(back.x, 10);
  EXPECT_EQ(back.width, 100u);
  // Into domain 6 (crop 3, half size): a rectangle past crop 3 is cut to it.
  sProcWindowRect const wide{150, 150, 1000, 1000};
  s.MapAbsoluteRect(0, 5, 6, &wide, &out, 1, false);
  EXPECT_EQ(out.x, 25);
  EXPECT_EQ(out.width, 175u);  // (400 - 50) / 2
  EXPECT_EQ(out.height, 125u);
  // Domain 15 and domains past 17 are none; a zero-sized window gives nothing.
  s.MapAbsoluteRect(0, 15, 0, &r, &out, 1, false);
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 0, 18, &r, &out, 1, false);
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 8, 0, &r, &out, 1, false);  // crop 5 / size 4 are zero
  EXPECT_EQ(out.width, 0u);
  s.MapAbsoluteRect(0, 2, 2, &r, &out, 1, false);
  EXPECT_EQ(out.x, 10);
  // Normalised: A over the raw frame.
  sFloatRect n;
  s.NormalizeRawRect(0, &f.crops[0], &n, 1);
  EXPECT_FLOAT_EQ(n.x, 0.025f);
  EXPECT_FLOAT_EQ(n.w, 0.95f);
}

TEST(CameraProcWindow, CentredZoomAndRelativeFieldOfView) {
  sCIspRectNormalized out;
  sCIspRectNormalized const whole{0, 0, 1000, 1000};
  CProcWindowService::MapRawNormalizedRect(1.0f, &whole, &out);
  EXPECT_EQ(out.width, 1000u);
  // A zoom factor of 0.5 (the field halved) makes the centre quarter the
  // whole frame.
  sCIspRectNormalized const centre{250, 250, 500, 500};
  CProcWindowService::MapRawNormalizedRect(0.5f, &centre, &out);
  EXPECT_EQ(out.x, 0u);
  EXPECT_EQ(out.width, 1000u);
  sCIspRectNormalized const corner{0, 0, 100, 100};
  CProcWindowService::MapRawNormalizedRect(0.5f, &corner, &out);
  EXPECT_EQ(out.width, 0u);  // outside the zoomed frame
  CProcWindowService::MapRawNormalizedRect(0.0f, &whole, &out);
  EXPECT_EQ(out.width, 0u);

  CProcWindowService s(4, 32);
  Frame f = Sample();
  s.ProcWindowSet(0, 1, f.crops, f.sizes, true, kAll, kAllSizes, 0, 0, false, false, false, false);
  float corners[4][2];
  s.GetRelativeFOV(0, 0, 1, 1, 1, 1.0f, corners);
  float const want[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(corners[k][0], want[k][0], 1e-5) << k;
    EXPECT_NEAR(corners[k][1], want[k][1], 1e-5) << k;
  }
  // Against a channel with no windows: zeros, no division by zero.
  s.GetRelativeFOV(0, 2, 1, 1, 1, 1.0f, corners);
  EXPECT_EQ(corners[3][0], 0.0f);
}

}  // namespace
