// The landmark box regression: its refusals, and the prediction and blend
// against the same model worked in double in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/fd/fw_detector_bbox_regress.h"

namespace {

using fd::fwDetectorFaceBBoxRegress;

// Eyes, nose, mouth corners, chin of a face about 100 pixels wide at 200.
float const kMarks[14] = {220, 240, 280, 240, 250, 270, 230, 300, 270, 300, 250, 330, 250, 250};

struct Box {
  float x, y, w, h;
};

// The model's edges in double: (left, top, right, bottom).
void Predict(float const* l, double e[4]) {
  static double const c[4][15] = {
      {-0.58479977, -0.05886741, -0.07522154, -0.0129902, -0.19269113, 0.21084143, 0.12542754, 0.00468766,
       0.20200357, -0.05767591, -0.04725488, -0.02198172, -0.05003623, -0.06401385, 0.03777267},
      {-0.54838437, 0.02687532, -0.09794447, -0.04175691, -0.12532519, 0.03722509, 0.31950045, -0.02089528,
       -0.00931804, 0.01224819, -0.09033624, -0.00316592, -0.08042169, -0.01053049, 0.08384519},
      {0.6896137, -0.10582192, 0.02671723, 0.08592191, 0.26173276, 0.15875675, -0.10635044, 0.03482053,
       -0.11874187, -0.06041597, 0.07632458, -0.07045886, 0.08368184, -0.04280244, -0.2233641},
      {0.7260291, -0.02007919, 0.0039943, 0.0571552, 0.3290987, -0.01485959, 0.08772247, 0.00923759, -0.3300635,
       0.00950813, 0.03324323, -0.05164305, 0.05329638, 0.01068092, -0.17729157}};
  double mx = 0, my = 0;
  for (int i = 0; i < 7; ++i) mx += l[2 * i] / 7.0, my += l[2 * i + 1] / 7.0;
  double v[15], ss = 0;
  for (int i = 0; i < 7; ++i) {
    v[1 + 2 * i] = l[2 * i] - mx, v[2 + 2 * i] = l[2 * i + 1] - my;
    ss += v[1 + 2 * i] * v[1 + 2 * i] + v[2 + 2 * i] * v[2 + 2 * i];
  }
  v[0] = std::sqrt(ss);
  for (int k = 0; k < 4; ++k) {
    e[k] = k % 2 == 0 ? mx : my;
    for (int t = 0; t < 15; ++t) e[k] += c[k][t] * v[t];
  }
}

TEST(FdBoxRegress, RefusalsLeaveTheBoxAlone) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float same[14];
  for (int i = 0; i < 14; ++i) same[i] = i % 2 ? 300.0f : 250.0f;
  struct Case {
    float const* marks;
    uint32_t size;
    float confidence, floor;
  } const cases[] = {
      {kMarks, 48, 0.5f, 0.5f}, {kMarks, 56, 0.5f, 0.0f}, {kMarks, 56, 0.5f, 1.0f},
      {kMarks, 56, 0.5f, nan},  {same, 56, 0.5f, 0.5f},    // s = 0
      // Well inside (top landmark 60 below the top, more than a quarter of
      // 220; the bottom one 70 above the bottom, more than 15 %) and
      // confident: w = 1.
      {kMarks, 56, 1.0f, 0.5f},
  };
  for (Case const& c : cases) {
    Box b{200, 180, 100, 220};
    EXPECT_FALSE(fwDetectorFaceBBoxRegress(c.marks, c.size, c.confidence, c.floor, b.x, b.y, b.w, b.h))
        << c.size << " " << c.floor;
    EXPECT_EQ(b.x, 200.0f);
    EXPECT_EQ(b.y, 180.0f);
    EXPECT_EQ(b.h, 220.0f);
  }
}

// Landmarks spread over a few hundred-thousandths of a pixel still give a
// prediction: only a spread below 1e-7 is refused.
TEST(FdBoxRegress, ATinySpreadIsStillASpread) {
  float marks[14];
  for (int i = 0; i < 7; ++i) marks[2 * i] = 1e-5f * static_cast<float>(i), marks[2 * i + 1] = 2e-5f * static_cast<float>(i);
  Box b{0, 0, 1, 1};
  EXPECT_TRUE(fwDetectorFaceBBoxRegress(marks, 56, 0.5f, 0.5f, b.x, b.y, b.w, b.h));
}

TEST(FdBoxRegress, ThePredictionAndTheBlend) {
  double e[4];
  Predict(kMarks, e);
  struct Case {
    Box box;
    float confidence, floor;
    double w;  // the blend weight worked out here
  } const cases[] = {
      {{200, 200, 100, 0}, 1.0f, 0.5f, 0.0},     // height 0: the prediction
      {{200, 250, 100, 100}, 1.0f, 0.5f, 0.0},   // a landmark above the top: the prediction
      // t = min(40 / 50, 70 / 30) = 0.8, p = 0.96; q = 0.5 is less.
      {{200, 200, 100, 200}, 0.75f, 0.5f, 0.5},
      // inside, but the top landmark only 0.1 of the height below the top:
      // t = 0.4, p = 1 - 0.36 = 0.64; q = 1.
      {{200, 220, 100, 200}, 1.0f, 0.5f, 0.64},
      // the bottom landmark 20 above the bottom of 170, within 15 % of it:
      // t = 20 / 25.5, p = 1 - (1 - t)^2 = 0.9534794; q = 1.
      {{200, 180, 100, 170}, 1.0f, 0.5f, 1.0 - (1.0 - 20.0 / 25.5) * (1.0 - 20.0 / 25.5)},
  };
  for (Case const& c : cases) {
    Box b = c.box;
    ASSERT_TRUE(fwDetectorFaceBBoxRegress(kMarks, 56, c.confidence, c.floor, b.x, b.y, b.w, b.h)) << c.w;
    double const w = c.w;
    EXPECT_NEAR(b.x, (1 - w) * e[0] + w * c.box.x, 1e-3) << c.w;
    EXPECT_NEAR(b.y, (1 - w) * e[1] + w * c.box.y, 1e-3) << c.w;
    EXPECT_NEAR(b.w, (1 - w) * (e[2] - e[0]) + w * c.box.w, 1e-3) << c.w;
    EXPECT_NEAR(b.h, (1 - w) * (e[3] - e[1]) + w * c.box.h, 1e-3) << c.w;
  }
}

}  // namespace
