// The capture's processing windows and pending zoom records.
#include "camera/ic_windows.h"

#include <gtest/gtest.h>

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
  w.ZoomUpdate(z);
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
  w.ZoomUpdate(whole);
  EXPECT_TRUE(w.PendingWhole());
  EXPECT_EQ(w.Pending().rectB.width, 99u);
  EXPECT_EQ(w.Mode(), 5);
}

}  // namespace
