// The capture's processing windows and pending zoom records.
#include "camera/ic_windows.h"

#include <gtest/gtest.h>

#include "camera/proc_window_service.h"

namespace {

TEST(CameraICWindows, ProcessingWindowSizesByWindow) {
  sBTRect const r{1, 2, 300, 200};
  sICWindowSize const s{640, 480};
  struct Case {
    uint32_t window;
    bool rect, size;
    bool taken;
    bool rectSet, sizeSet, derived;
  };
  Case const cases[] = {
      {0, true, true, true, true, true, false},    // window 0: rectangle and size
      {2, true, true, true, true, true, true},     // windows 1-3 derive (0, 0, w, h)
      {3, false, true, true, false, true, true},   // a null rectangle is skipped
      {1, true, false, true, true, false, false},  // a null size ends after the rectangle
      {4, true, true, true, true, true, false},
      {5, true, true, true, true, false, false},   // windows 5 and 6 take no size
      {6, false, true, true, false, false, false},
      {7, true, true, false, false, false, false},  // no window 7
      {0xFFFFFFFF, true, true, false, false, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.window);
    CICWindows w;
    EXPECT_EQ(w.ProcWindowSizeSet(c.window, c.rect ? &r : nullptr, c.size ? &s : nullptr), c.taken);
    if (!c.taken) continue;
    CICWindows::sWindow const& got = w.Window(c.window);
    EXPECT_EQ(got.rect.width, c.rectSet ? 300u : 0u);
    EXPECT_EQ(got.size.width, c.sizeSet ? 640u : 0u);
    EXPECT_EQ(got.derived[0].width, c.derived ? 640u : 0u);
    EXPECT_EQ(got.derived[1].height, c.derived ? 480u : 0u);
    EXPECT_EQ(got.derived[0].x, 0u);
  }
  // The scaler's window is also window 0's.
  CICWindows w;
  w.FullSizeScalerSet(r, 1920, 1080);
  EXPECT_EQ(w.FullSizeScaler().height, 200u);
  EXPECT_EQ(w.Window(0).rect.y, 2u);
  EXPECT_EQ(w.Window(0).size.height, 1080u);
}

TEST(CameraICWindows, AZoomRecordLeavesItsFlaggedGroupsPending) {
  CICWindows w;
  sICZoomParam z;
  z.flags[0] = z.flags[2] = z.flags[6] = z.flags[8] = 1;
  z.rectA.width = 11;
  z.rectB.width = 22;
  z.window0.width = 33;
  z.size0.width = 44;
  z.sizes13[1].height = 55;
  z.state[3] = 7;
  z.zoomValue = 0x1234;
  z.mode = 3;
  w.ProcessZoomUpdate(z);
  EXPECT_TRUE(w.PendingFlag(0));
  EXPECT_FALSE(w.PendingFlag(1));
  EXPECT_TRUE(w.PendingFlag(2));
  EXPECT_FALSE(w.PendingFlag(6));  // sizes set no flag of their own
  EXPECT_TRUE(w.PendingFlag(8));
  EXPECT_FALSE(w.PendingFlag(9));
  EXPECT_EQ(w.Pending().rectA.width, 11u);
  EXPECT_EQ(w.Pending().rectB.width, 0u);
  EXPECT_EQ(w.Pending().size0.width, 44u);
  EXPECT_EQ(w.Pending().sizes13[1].height, 55u);
  EXPECT_EQ(w.Pending().state[3], 7);
  EXPECT_EQ(w.Pending().zoomValue, 0x1234u);
  EXPECT_EQ(w.Mode(), 3);
  EXPECT_FALSE(w.PendingWhole());
  // The whole record waits as it is; its groups are not taken apart.
  sICZoomParam whole;
  whole.whole = 1;
  whole.rectB.width = 99;
  whole.mode = 5;
  w.ProcessZoomUpdate(whole);
  EXPECT_TRUE(w.PendingWhole());
  EXPECT_EQ(w.Pending().rectB.width, 99u);
  EXPECT_EQ(w.Mode(), 5);
}

// A zoom record waits until its ninth flag says its updates are pending;
// then each flagged group becomes current and every flag is cleared. The
// sizes and first derived rectangles of windows 1 to 3 raise no flag of
// their own, so they stay pending; a whole record is not taken apart.
TEST(CameraICWindows, PendingZoomGroupsBecomeCurrentWhenTheRecordSaysSo) {
  sICZoomParam z;
  z.rectA = {1, 2, 100, 50};
  z.rectB = {3, 4, 90, 40};
  z.window0 = {5, 6, 80, 30};
  z.size0 = {800, 300};
  for (int k = 0; k < 3; ++k) {
    z.windows13[k] = {uint32_t(10 + k), 0, 70, 20};
    z.derived13b[k] = {0, 0, uint32_t(700 + k), 200};
    z.sizes13[k] = {uint32_t(600 + k), 100};
    z.derived13[k] = {0, 0, uint32_t(500 + k), 100};
  }
  z.windows56[0] = {20, 0, 60, 10};
  z.windows56[1] = {21, 0, 61, 11};
  z.window4 = {30, 0, 50, 5};
  z.size4 = {400, 40};
  z.state[2] = 9;
  struct Case {
    char const* what;
    std::initializer_list<int> flags;
    bool whole;
    bool applied;
    uint32_t rectA, rectB, window0, size0, window1, derived1b, window5, window4, size4;
  } const cases[] = {
      {"no ninth flag: nothing", {0, 1, 2, 3, 4, 5}, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"rectangle A", {0, 8}, false, true, 100, 0, 0, 0, 0, 0, 0, 0, 0},
      {"rectangle B and window 0", {1, 2, 8}, false, true, 0, 90, 80, 800, 0, 0, 0, 0, 0},
      {"windows 1 to 3 with their companions", {3, 8}, false, true, 0, 0, 0, 0, 70, 700, 0, 0, 0},
      {"windows 5, 6 and 4", {4, 5, 8}, false, true, 0, 0, 0, 0, 0, 0, 60, 50, 400},
      {"every group", {0, 1, 2, 3, 4, 5, 6, 7, 8}, false, true, 100, 90, 80, 800, 70, 700, 60, 50, 400},
      {"a whole record", {8}, true, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CICWindows w;
    sICZoomParam r = z;
    for (int f : c.flags) r.flags[f] = 1;
    r.whole = c.whole;
    w.ProcessZoomUpdate(r);
    EXPECT_EQ(w.PendingApply(), c.applied);
    EXPECT_EQ(w.RectA().width, c.rectA);
    EXPECT_EQ(w.RectB().width, c.rectB);
    EXPECT_EQ(w.Window(0).rect.width, c.window0);
    EXPECT_EQ(w.Window(0).size.width, c.size0);
    EXPECT_EQ(w.Window(1).rect.width, c.window1);
    EXPECT_EQ(w.Window(1).derived[1].width, c.derived1b);
    EXPECT_EQ(w.Window(5).rect.width, c.window5);
    EXPECT_EQ(w.Window(6).rect.width, c.window5 ? 61u : 0u);
    EXPECT_EQ(w.Window(4).rect.width, c.window4);
    EXPECT_EQ(w.Window(4).size.width, c.size4);
    // No flag of their own: the sizes and first derived rectangles stay.
    EXPECT_EQ(w.Window(2).size.width, 0u);
    EXPECT_EQ(w.Window(3).derived[0].width, 0u);
    EXPECT_EQ(w.ZoomState()[2], c.applied ? 9 : 0);
    for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(w.PendingFlag(k), !c.applied && (r.flags[k] != 0 && !c.whole)) << k;
    // Applied once: a second call has nothing pending.
    EXPECT_FALSE(w.PendingApply());
  }
}

// The sets a frame publishes: rectangles 0-8 are A, B and windows 0, 1, 2,
// 3, 5, 6, 4; sizes 1-4 and 7 those of windows 0-4; only what the capture
// holds is named in the masks, the rest left as the caller had it.
TEST(CameraICWindows, TheFramesSetsNameOnlyTheWindowsTheCaptureHolds) {
  CICWindows w;
  sBTRect const rects[7] = {{0, 0, 640, 480}, {1, 0, 320, 240}, {2, 0, 160, 120}, {3, 0, 80, 60},
                            {4, 0, 40, 30},   {5, 0, 20, 15},   {6, 0, 10, 5}};
  sICWindowSize const sizes[5] = {{1280, 960}, {640, 480}, {320, 240}, {160, 120}, {80, 60}};
  for (uint32_t k = 0; k < CICWindows::kWindows; ++k) ASSERT_TRUE(w.ProcWindowSizeSet(k, &rects[k], k < 5 ? &sizes[k] : nullptr));
  sICZoomParam z;
  z.flags[0] = z.flags[1] = z.flags[8] = 1;
  z.rectA = {7, 8, 1000, 900};
  z.rectB = {9, 10, 800, 700};
  w.ProcessZoomUpdate(z);
  ASSERT_TRUE(w.PendingApply());
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize out[CProcWindowService::kSizes];
  crops[14] = {1, 1, 1, 1};
  out[0] = {2, 2};
  uint32_t cropMask = 0, sizeMask = 0;
  w.ProcWindowSets(crops, out, &cropMask, &sizeMask);
  EXPECT_EQ(cropMask, 0x1FFu);
  EXPECT_EQ(sizeMask, 0x9Eu);
  uint32_t const widths[9] = {1000, 800, 640, 320, 160, 80, 20, 10, 40};
  for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(crops[k].width, widths[k]) << k;
  EXPECT_EQ(crops[0].x, 7);
  EXPECT_EQ(crops[1].y, 10);
  EXPECT_EQ(crops[8].x, 4);  // window 4 closes the nine
  EXPECT_EQ(crops[14].width, 1u);
  EXPECT_EQ(out[0].width, 2u);
  uint32_t const sizeWidths[5] = {1280, 640, 320, 160, 80};
  unsigned const entries[5] = {1, 2, 3, 4, 7};
  for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(out[entries[k]].width, sizeWidths[k]) << entries[k];
  // Windows never given (or zero-sized) stay out of the masks.
  CICWindows empty;
  sICWindowSize const flat{640, 0};
  sBTRect const line{0, 0, 0, 10};
  ASSERT_TRUE(empty.ProcWindowSizeSet(2, &line, &flat));
  cropMask = sizeMask = 0;
  empty.ProcWindowSets(crops, out, &cropMask, &sizeMask);
  EXPECT_EQ(cropMask, 0u);
  EXPECT_EQ(sizeMask, 0u);
}

}  // namespace
