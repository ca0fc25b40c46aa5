// Window geometry by tables of cases: the crop adjustment, AF windows with
// their margins, AWB windows, at the frame's edges and beyond them; the
// face-size hysteresis and the AWB face windows (faces outside 0..1 or not
// finite refused).
#include "camera/festat_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// 1.0 in 16.16 fixed point, the scale that changes nothing.
constexpr uint32_t k1 = 0x10000;
// The fields are the crop rectangle, the input's width and height, then the horizontal and
// vertical scale.
sFEStatGeometry const kFull{{0, 0, 4000, 3000}, 4000, 3000, k1, k1};
sFEStatGeometry const kCropped{{100, 50, 1000, 800}, 4000, 3000, k1, k1};
sFEStatGeometry const kHalf{{0, 0, 1280, 960}, 1280, 960, 0x8000, 0x8000};
sFEStatGeometry const kUnset{{0, 0, 0, 0}, 0, 0, k1, k1};

// The input window is in the coordinates of the uncropped, unscaled input; the expected one is
// relative to the crop and already scaled.
struct WindowCase {
  char const* what;
  sFEStatGeometry const* g;
  sBTRect in;
  sFEStatWindow out;
};

void ExpectWindow(WindowCase const& c, sFEStatWindow const& v) {
  EXPECT_EQ(v.x, c.out.x) << c.what;
  EXPECT_EQ(v.y, c.out.y) << c.what;
  EXPECT_EQ(v.w, c.out.w) << c.what;
  EXPECT_EQ(v.h, c.out.h) << c.what;
}

// In the first row the window starts 50 pixels left of the crop and 10 above it, so it loses
// exactly that much: 200 - 50 = 150 and 100 - 10 = 90. A window wholly outside still yields 8 x 8
// pixels at the nearest edge, such as x = 1000 - 8 = 992, unless the crop itself is smaller.
TEST(CameraFEStatGeometry, RectanglesAreMadeCropRelativeAndKeptInsideTheCrop) {
  struct Case {
    sBTRect crop, in, out;
  } const cases[] = {
      {{100, 50, 1000, 800}, {50, 40, 200, 100}, {0, 0, 150, 90}},       // starts before the crop
      {{100, 50, 1000, 800}, {0, 0, 10, 10}, {0, 0, 8, 8}},              // entirely before it: 8 x 8 at its origin
      {{100, 50, 1000, 800}, {1050, 840, 500, 500}, {950, 790, 50, 10}},  // past the far edges: cut
      {{100, 50, 1000, 800}, {1300, 900, 50, 50}, {992, 792, 8, 8}},     // beyond them: 8 pixels inside
      {{0, 0, 4, 4}, {0, 0, 100, 100}, {0, 0, 4, 4}},                    // a crop below 8 pixels
  };
  for (auto const& c : cases) {
    sBTRect const r = FEStatAdjustForCrop(c.in, c.crop);
    EXPECT_EQ(r.x, c.out.x) << c.in.x;
    EXPECT_EQ(r.y, c.out.y) << c.in.x;
    EXPECT_EQ(r.width, c.out.width) << c.in.x;
    EXPECT_EQ(r.height, c.out.height) << c.in.x;
  }
  EXPECT_FALSE(FEStatCropApplies(kFull));  // a crop equal to the input is none
  EXPECT_TRUE(FEStatCropApplies(kCropped));
  EXPECT_FALSE(FEStatCropApplies(kUnset));
}

// The side margin is 12 pixels, so a window 100 wide starting at 3990 moves to 4000 - 12 - 100 =
// 3888. Origins and sizes come out as multiples of 4. A height can shrink to 0, as the case beyond
// the crop shows, so callers cannot count on a non-empty window.
TEST(CameraFEStatGeometry, AFWindowsKeepTheirMarginsAtAndBeyondTheEdges) {
  WindowCase const cases[] = {
      {"right edge: 12 pixels left", &kFull, {3990, 100, 100, 100}, {3888, 100, 100, 100}},
      {"origin: 12 from the left, 4 from the top", &kFull, {0, 0, 100, 100}, {12, 4, 100, 100}},
      {"bottom edge: cut by 8, 58 left below", &kFull, {100, 2990, 100, 100}, {100, 2936, 100, 4}},
      {"beyond the frame: pulled in whole", &kFull, {5000, 4000, 200, 200}, {3788, 2740, 200, 200}},
      {"wider than the frame", &kFull, {0, 0, 5000, 4000}, {12, 0, 3976, 2992}},
      {"unaligned: origin down, size up to 4", &kFull, {101, 103, 57, 58}, {100, 100, 60, 60}},
      {"in the crop", &kCropped, {50, 40, 200, 100}, {12, 4, 152, 92}},
      {"beyond the crop", &kCropped, {1200, 900, 100, 100}, {980, 740, 8, 0}},
      {"half scale", &kHalf, {200, 96, 400, 200}, {100, 48, 200, 100}},
      {"no frame: margins only", &kUnset, {0, 0, 100, 100}, {12, 4, 100, 100}},
  };
  for (auto const& c : cases) ExpectWindow(c, FEStatAFWindow(*c.g, c.in));
}

// Unlike AF windows these keep no margin: x 3990 is aligned down to 3988 and the width is cut to
// the 12 pixels left. A height of 3000 is limited to 2700.
TEST(CameraFEStatGeometry, AWBWindowsStayInsideTheFrame) {
  WindowCase const cases[] = {
      {"right edge: cut", &kFull, {3990, 100, 100, 100}, {3988, 100, 12, 100}},
      {"beyond the frame: pulled in", &kFull, {5000, 4000, 200, 200}, {3800, 2800, 200, 200}},
      {"taller than nine tenths of the crop", &kFull, {0, 0, 100, 3000}, {0, 0, 100, 2700}},
      {"in the crop", &kCropped, {50, 40, 200, 100}, {0, 0, 152, 92}},
      {"half scale", &kHalf, {200, 96, 400, 200}, {100, 48, 200, 100}},
  };
  for (auto const& c : cases) ExpectWindow(c, FEStatAWBWindow(*c.g, c.in));
}

// Between the two thresholds the previous flag stays. Modes 1 and 2 keep it at 600, set it at 614
// and clear it at 582; mode 0 keeps it at 170, sets it at 189 and clears it at 164. Modes 3 and 7
// return the previous flag even at sizes of 1000 and 0.
TEST(CameraFEStatGeometry, TheFaceSizeFlagFollowsItsHysteresis) {
  struct Case {
    double d;
    uint32_t mode;
    bool previous, out;
  } const cases[] = {
      {600, 1, false, false}, {600, 1, true, true}, {614, 1, false, true}, {582, 1, true, false},
      {600, 2, true, true},   {614, 2, false, true}, {582, 2, true, false},
      {164, 0, true, false},  {189, 0, false, true}, {170, 0, true, true},  {170, 0, false, false},
      {1000, 3, false, false}, {0, 7, true, true},
  };
  for (auto const& c : cases) EXPECT_EQ(FEStatFaceSizeFlag(c.d, c.mode, c.previous), c.out) << c.d << " " << c.mode;
}

// The face is given as fractions of the frame, and a scale of 4096 means 1. The window grows about
// its centre: at 8192 the face at 0.5 becomes 400 x 300 around (300, 225), starts at (100, 75) and
// is cut to 300 x 225. Near the origin a negative start is raised to 0 while the size stays 80 x
// 60.
TEST(CameraFEStatGeometry, AFaceBecomesTheAWBFaceWindowAndItsTwoInnerWindows) {
  struct Case {
    float face[4];
    uint32_t scale;
    sBTRect out;
  } const cases[] = {
      {{0.25f, 0.25f, 0.5f, 0.5f}, 4096, {100, 75, 200, 150}},
      {{0.25f, 0.25f, 0.5f, 0.5f}, 8192, {0, 0, 400, 300}},   // grown to the frame
      {{0.5f, 0.5f, 0.5f, 0.5f}, 8192, {100, 75, 300, 225}},  // cut at the far edges
      {{0.0f, 0.0f, 0.1f, 0.1f}, 8192, {0, 0, 80, 60}},       // raised to the origin
  };
  for (auto const& c : cases) {
    sBTRect r;
    ASSERT_TRUE(FEStatAWBFaceWindow(c.face, 400, 300, c.scale, &r));
    EXPECT_EQ(r.x, c.out.x);
    EXPECT_EQ(r.y, c.out.y);
    EXPECT_EQ(r.width, c.out.width);
    EXPECT_EQ(r.height, c.out.height);
  }
  float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  float const bad[][4] = {{1.5f, 0, 0.1f, 0.1f}, {0, -0.1f, 0.1f, 0.1f}, {0, 0, nan, 0.1f}, {0, 0, 0.1f, inf}, {0, 0, 0.1f, -inf}};
  for (auto const& f : bad) {
    // The preset 7 shows that a refused face leaves the output untouched.
    sBTRect r{7, 7, 7, 7};
    EXPECT_FALSE(FEStatAWBFaceWindow(f, 400, 300, 4096, &r));
    EXPECT_EQ(r.x, 7u);
  }
  sBTRect in;
  // The inner window takes a percentage of each side and stays centred: 40 percent of 200 is 80,
  // so x = 100 + (200 - 80) / 2 = 160.
  ASSERT_TRUE(FEStatFaceSubWindow({100, 75, 200, 150}, 40, &in));
  EXPECT_EQ(in.x, 160u);
  EXPECT_EQ(in.y, 120u);
  EXPECT_EQ(in.width, 80u);
  EXPECT_EQ(in.height, 60u);
  ASSERT_TRUE(FEStatFaceSubWindow({100, 75, 200, 150}, 60, &in));
  EXPECT_EQ(in.x, 140u);
  EXPECT_EQ(in.width, 120u);
  // 40 percent of 2 is less than one pixel, so there is no window to return.
  EXPECT_FALSE(FEStatFaceSubWindow({0, 0, 2, 2}, 40, &in));
}

}  // namespace
