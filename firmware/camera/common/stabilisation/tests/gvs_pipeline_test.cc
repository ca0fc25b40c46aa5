// The per-frame video stabilisation: set-up statuses and sizes worked by
// hand, the warp of a camera rotation against the pinhole projection, the
// mode-5 row limit checked by evaluating the rows it maps, and whole frames:
// a still camera keeps the identity, a shaking one is smoothed (the
// stabilised path turns less than the camera did).
#include "camera/gvs_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

_sQuaternion AboutY(double angle) { return {std::cos(angle / 2), 0, std::sin(angle / 2), 0}; }
_sQuaternion AboutX(double angle) { return {std::cos(angle / 2), std::sin(angle / 2), 0, 0}; }

_sGVSOptions Defaults() {
  _sGVSOptions o{};
  o.strengthPercent = o.slices = o.stripStep = o.warpMode = o.perspectiveFit = -1;
  return o;
}

TEST(GvsPipeline, InitialisationStatuses) {
  struct Case {
    int slices, step, limits, status;
  } const cases[] = {{-1, -1, 0, 0}, {6, 32, 4, 0}, {7, 32, 0, -1}, {6, 0, 0, -1},
                     {6, 1200, 0, 0}, {6, 1201, 0, -1}, {6, 32, 5, -2}, {0, 16, 0, 0}};
  auto core = std::make_unique<_sGVSStorageCore>();
  for (Case const& c : cases) {
    _sGVSOptions o = Defaults();
    o.slices = c.slices;
    o.stripStep = c.step;
    o.limitCount = c.limits;
    EXPECT_EQ(GVSProessInitCore(core.get(), &o), c.status) << c.slices << " " << c.step << " " << c.limits;
  }
  ASSERT_EQ(GVSProessInitCore(core.get(), nullptr), 0);
  EXPECT_EQ(core->transform.slices, 6);
  EXPECT_EQ(core->transform.stripStep, 32);
  EXPECT_EQ(core->transform.warpMode, 5);
  EXPECT_TRUE(core->perspectiveFit);
  EXPECT_DOUBLE_EQ(core->baseStrength, 0.7808);
  EXPECT_TRUE(core->hall.reset);
  EXPECT_TRUE(core->hall.rawOutput);
  GVSUpdateHallContext(core.get(), false, false);
  EXPECT_FALSE(core->hall.rawOutput);
}

TEST(GvsPipeline, SizesAndMargins) {
  auto core = std::make_unique<_sGVSStorageCore>();
  ASSERT_EQ(GVSProessInitCore(core.get(), nullptr), 0);
  GVSSetupParameters(core.get(), 1920, 1080, 0, 0);
  // 1920 / 1.1 = 1745.45 -> 1744; 1080 / 1.1 = 981.8 -> 976.
  EXPECT_EQ(core->transform.marginH, 88);
  EXPECT_EQ(core->transform.marginV, 52);
  EXPECT_EQ(core->transform.outputWidth, 1744);
  EXPECT_EQ(core->transform.outputHeight, 976);
  EXPECT_EQ(core->transform.strips, 31);  // 976 / 32 rounded up
  EXPECT_DOUBLE_EQ(core->translationNormaliser, 4.4);
  // 1280 / 1.1 = 1163.6 -> 1152 (a multiple of 16, not of 8 only);
  // 720 / 1.1 = 654.5 -> 648 (a multiple of 8, not of 16).
  GVSSetupParameters(core.get(), 1280, 720, 0, 0);
  EXPECT_EQ(core->transform.outputWidth, 1152);
  EXPECT_EQ(core->transform.marginH, 64);
  EXPECT_EQ(core->transform.outputHeight, 648);
  EXPECT_EQ(core->transform.marginV, 36);
  EXPECT_EQ(core->transform.strips, 21);  // 648 / 32 rounded up
  _sGVSOptions o = Defaults();
  o.fixedCrop = true;
  o.inputWidth = 1920;
  o.inputHeight = 1080;
  o.cropWidth = 1601;
  o.cropHeight = 900;
  ASSERT_EQ(GVSProessInitCore2(core.get(), &o), 0);
  EXPECT_EQ(core->transform.marginH, 159);
  EXPECT_EQ(core->transform.outputWidth, 1602);
  EXPECT_EQ(core->transform.marginV, 90);
  // A fixed crop larger than the input is cut to it: no negative margin,
  // every strip's row inside the input.
  struct Crop {
    int width, height;
    int marginH, marginV, outputWidth, outputHeight, strips;
  } const crops[] = {
      {1921, 1080, 0, 0, 1920, 1080, 34},
      {4000, 3000, 0, 0, 1920, 1080, 34},
      {1920, 1081, 0, 0, 1920, 1080, 34},
      {1600, -8, 160, 540, 1600, 0, 0},
  };
  for (Crop const& c : crops) {
    GVSSetupParameters(core.get(), 1920, 1080, c.width, c.height);
    EXPECT_EQ(core->transform.marginH, c.marginH) << c.width << "x" << c.height;
    EXPECT_EQ(core->transform.marginV, c.marginV) << c.width << "x" << c.height;
    EXPECT_EQ(core->transform.outputWidth, c.outputWidth) << c.width << "x" << c.height;
    EXPECT_EQ(core->transform.outputHeight, c.outputHeight) << c.width << "x" << c.height;
    EXPECT_EQ(core->transform.strips, c.strips) << c.width << "x" << c.height;
  }
}

class GvsFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_unique<_sGVSStorageCore>();
    pic = std::make_unique<_sGVSPicInData>();
    ASSERT_EQ(GVSProessInitCore(core.get(), nullptr), 0);
    GVSSetupParameters(core.get(), 1920, 1080, 0, 0);
    core->camera = {959.5, 539.5, 100, 1500, 0, 1500, 0, 1.0, false};
  }
  // One frame at 30 fps with samples every 5 ms whose attitude `path`
  // gives by time.
  template <typename Path>
  uint32_t Frame(int n, Path path) {
    *pic = {};
    pic->frameStart = n / 30.0;
    pic->readout = 0.025;
    pic->exposure = 0.01;
    pic->width = 1920;
    pic->height = 1080;
    for (int i = 0; i < 7; ++i) {
      double const t = pic->frameStart - 0.005 + 0.005 * i;
      pic->motion[pic->motionCount++] = {path(t), t};
    }
    return GVSProcessOneFrame(core.get(), pic.get(), out);
  }
  std::unique_ptr<_sGVSStorageCore> core;
  std::unique_ptr<_sGVSPicInData> pic;
  float out[kGvsMaxStrips][9];
};

TEST_F(GvsFrames, WarpOfACameraRotationFollowsThePinholeProjection) {
  pic->focal = 1500;
  for (double theta : {0.0, 0.01, -0.03}) {
    float T[9];
    GVSComputeTransformFromCameraMotion(AboutY(theta), core.get(), pic.get(), nullptr, T);
    double const x = (T[0] * 959.5 + T[1] * 539.5 + T[2]) / (T[6] * 959.5 + T[7] * 539.5 + T[8]);
    double const y = (T[3] * 959.5 + T[4] * 539.5 + T[5]) / (T[6] * 959.5 + T[7] * 539.5 + T[8]);
    EXPECT_NEAR(x, 959.5 - 1500 * std::tan(theta), 1e-2) << theta;
    EXPECT_NEAR(y, 539.5, 1e-2);
  }
  // Focal length from the lens position's segment when the frame has none.
  pic->focal = 0;
  pic->lensPositionForFocal = 150;
  core->camera.slopeHigh = 2;  // 1500 + 2 * 150
  float T[9];
  GVSComputeTransformFromCameraMotion(AboutY(0.01), core.get(), pic.get(), nullptr, T);
  double const x = (T[0] * 959.5 + T[1] * 539.5 + T[2]) / (T[6] * 959.5 + T[7] * 539.5 + T[8]);
  EXPECT_NEAR(x, 959.5 - 1800 * std::tan(0.01), 1e-2);
  // Zoom keeps the principal point; a lens shift moves the image by k * shift.
  pic->focal = 1500;
  pic->zoom = 1.25;
  pic->lensShiftScale = 1.4;
  core->options.lensShiftCompensation = true;
  _sPosition const shift{3, -2};
  GVSComputeTransformFromCameraMotion({1, 0, 0, 0}, core.get(), pic.get(), &shift, T);
  EXPECT_NEAR(T[0] * 959.5 + T[2], 959.5 + 3, 1e-3);
  EXPECT_NEAR(T[4] * 539.5 + T[5], 539.5 - 2, 1e-3);
  EXPECT_NEAR(T[0], 0.8, 1e-6);
}

// Without a focal length (none in the frame, a characterisation of zeros)
// a rotation is not corrected: the warp stays finite, a zoom still applies.
TEST_F(GvsFrames, NoFocalLengthLeavesTheRotationUncorrected) {
  core->camera = {};
  pic->focal = 0;
  for (double zoom : {0.0, 1.25}) {
    pic->zoom = zoom;
    float T[9];
    GVSComputeTransformFromCameraMotion(AboutY(0.02), core.get(), pic.get(), nullptr, T);
    float const want[9] = {zoom > 0 ? 0.8f : 1.0f, 0, 0, 0, zoom > 0 ? 0.8f : 1.0f, 0, 0, 0, 1};
    for (int e = 0; e < 9; ++e) EXPECT_FLOAT_EQ(T[e], want[e]) << zoom << " " << e;
  }
  // Whole frames of a turning camera keep finite strips.
  core->camera = {};
  for (int n = 1; n <= 3; ++n) {
    uint32_t const strips = Frame(n, [](double t) { return AboutY(0.3 * t); });
    for (uint32_t k = 0; k < strips; ++k)
      for (int e = 0; e < 9; ++e) ASSERT_TRUE(std::isfinite(out[k][e])) << n << " " << k << " " << e;
  }
}

TEST_F(GvsFrames, RowLimitOfWarpModeFive) {
  _sTransformContext const& t = core->transform;
  double const x0 = t.marginH, x1 = t.inputWidth - 1 - t.marginH, m = (x0 + x1) / 2, y = 500;
  auto row = [&](float const* T, double x) { return (T[3] * x + T[4] * y + T[5]) / (T[6] * x + T[7] * y + T[8]); };
  struct Case {
    double span, want;
  } const cases[] = {{21.0, 21.0}, {30.0, 20.999}, {-30.0, -20.999}, {5.0, 5.0}};
  for (Case const& c : cases) {
    float T[9] = {1, 0, 0, float(c.span / (x1 - x0)), 1, 0, 0, 0, 1};
    double const middle = row(T, m);
    GVSLimitRowSpan(T, &t, y);
    EXPECT_NEAR(row(T, x1) - row(T, x0), c.want, 2e-4) << c.span;
    EXPECT_NEAR(row(T, m), middle, 2e-3) << c.span;
  }
  // Inputs wider than 2048 pixels: a limit of 9.0, brought to 8.999.
  auto wide = std::make_unique<_sGVSStorageCore>();
  ASSERT_EQ(GVSProessInitCore(wide.get(), nullptr), 0);
  GVSSetupParameters(wide.get(), 2049, 1080, 0, 0);
  _sTransformContext const& w = wide->transform;
  double const w0 = w.marginH, w1 = w.inputWidth - 1 - w.marginH;
  struct WideCase {
    double span, want;
  } const wideCases[] = {{9.0, 9.0}, {9.5, 8.999}, {12.0, 8.999}, {-12.0, -8.999}};
  for (WideCase const& c : wideCases) {
    float T[9] = {1, 0, 0, float(c.span / (w1 - w0)), 1, 0, 0, 0, 1};
    GVSLimitRowSpan(T, &w, y);
    EXPECT_NEAR(row(T, w1) - row(T, w0), c.want, 2e-4) << c.span;
  }
  // At 2048 pixels the limit is still 21.0.
  GVSSetupParameters(wide.get(), 2048, 1080, 0, 0);
  double const n0 = w.marginH, n1 = w.inputWidth - 1 - w.marginH;
  float N[9] = {1, 0, 0, float(12.0 / (n1 - n0)), 1, 0, 0, 0, 1};
  GVSLimitRowSpan(N, &w, y);
  EXPECT_NEAR(row(N, n1) - row(N, n0), 12.0, 2e-4);
  // With a perspective row too.
  float P[9] = {1, 0, 0, 0.03f, 1, 0, 1e-6f, 2e-6f, 1};
  double const middle = row(P, m);
  GVSLimitRowSpan(P, &t, y);
  EXPECT_NEAR(std::fabs(row(P, x1) - row(P, x0)), 20.999, 2e-2);
  EXPECT_NEAR(row(P, m), middle, 2e-2);
  // Near the top of the valid rectangle the high end is pinned inside it.
  float Top[9] = {1, 0, 0, float(-30.0 / (x1 - x0)), 1, 0, 0, 0, 1};
  GVSSetupValidInputRect(core.get(), 0, 495, 1920, 585);
  GVSLimitRowSpan(Top, &t, y);
  EXPECT_NEAR(std::fmin(row(Top, x0), row(Top, x1)), 495.5, 2e-3);
  // A vanishing denominator leaves T alone.
  float Flat[9] = {1, 0, 0, 1, 1, 0, 0, 0, 0};
  GVSLimitRowSpan(Flat, &t, y);
  EXPECT_EQ(Flat[3], 1.0f);
}

TEST_F(GvsFrames, StillCameraKeepsTheIdentity) {
  for (int n = 1; n <= 40; ++n) {
    ASSERT_EQ(Frame(n, [](double) { return _sQuaternion{1, 0, 0, 0}; }), uint32_t(core->transform.strips));
    for (uint32_t k = 0; k < uint32_t(core->transform.strips); ++k) {
      float const id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (int e = 0; e < 9; ++e) ASSERT_NEAR(out[k][e], id[e], 1e-4) << n << " " << k << " " << e;
    }
  }
  EXPECT_GE(core->strength, core->floor);
  EXPECT_LE(core->strength, 0.999);
  EXPECT_TRUE(core->attitudes.valid);
}

// The adaptive strength of a still camera at 30 frames a second (rate
// factor 1): the first frame after the reset starts target and strength at
// the low law 0.0192 + 0.7808 = 0.8 (the high one 0.005 + 0.945 = 0.95); each
// still frame raises the target by (0.95 - 0.8) / 30 up to 0.95, which
// holds while the whole 60-frame still history stays still.
TEST_F(GvsFrames, TheAdaptiveStrengthOfAStillCamera) {
  auto const still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
  Frame(1, still);  // the reset frame
  Frame(2, still);
  EXPECT_NEAR(core->strength, 0.8, 1e-12);
  EXPECT_NEAR(core->target, 0.8 + 0.005, 1e-12);
  EXPECT_NEAR(core->maxStrength, 0.95, 1e-12);
  Frame(3, still);
  EXPECT_NEAR(core->target, 0.8 + 2 * 0.005, 1e-12);
  for (int n = 4; n <= 100; ++n) Frame(n, still);
  EXPECT_NEAR(core->target, 0.95, 1e-12);
  // A turn of 0.0095 rad (a speed of 0.00475, above the still bound
  // 0.00447213968) lowers the target by the ramp-down step (0.95 - 0.8) / 10.
  double const between = 100 / 30.0 + 0.027;
  Frame(101, [between](double t) { return t < between ? _sQuaternion{1, 0, 0, 0} : AboutY(0.0095); });
  EXPECT_NEAR(core->target, 0.95 - 0.015, 1e-12);
}

// The strength itself on a still camera: held for the first frame, then
// lowered by a recovery step that starts at 0.005 and grows by 1.3 a frame,
// down to the floor of 0.4. A turn of 0.0008 rad (a speed of 0.0004, above
// the motion threshold 0.00034641016 yet still a still frame) raises it by
// 0.08; a turn of 0.0006 (speed 0.0003) is below the threshold and leaves it.
TEST_F(GvsFrames, TheStrengthRecoversToItsFloorAndRisesOnMotion) {
  auto const still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
  Frame(1, still);
  Frame(2, still);
  EXPECT_NEAR(core->strength, 0.8, 1e-12);
  Frame(3, still);
  EXPECT_NEAR(core->strength, 0.8 - 0.005 * 1.3, 1e-12);
  Frame(4, still);
  EXPECT_NEAR(core->strength, 0.8 - 0.005 * 1.3 - 0.005 * 1.3 * 1.3, 1e-12);
  for (int n = 5; n <= 40; ++n) Frame(n, still);
  EXPECT_DOUBLE_EQ(core->strength, 0.4);

  // Below the recovery bound (a speed of 0.0003, not below 0.0002) the
  // strength and its recovery step stay as they are.
  SetUp();
  Frame(1, still);
  Frame(2, still);
  double const early = 2 / 30.0 + 0.027;
  Frame(3, [early](double t) { return t < early ? _sQuaternion{1, 0, 0, 0} : AboutY(0.0006); });
  EXPECT_NEAR(core->strength, 0.8, 1e-12);
  EXPECT_NEAR(core->recoveryStep, 0.005, 1e-15);
  SetUp();
  for (int n = 1; n <= 40; ++n) Frame(n, still);

  // The turn happens between frames 40 and 41.
  double const between = 40 / 30.0 + 0.027;
  auto const small = [between](double t) { return t < between ? _sQuaternion{1, 0, 0, 0} : AboutY(0.0006); };
  Frame(41, small);
  EXPECT_DOUBLE_EQ(core->strength, 0.4);
  SetUp();
  for (int n = 1; n <= 40; ++n) Frame(n, still);
  ASSERT_DOUBLE_EQ(core->strength, 0.4);
  auto const turn = [between](double t) { return t < between ? _sQuaternion{1, 0, 0, 0} : AboutY(0.0008); };
  Frame(41, turn);
  EXPECT_NEAR(core->strength, 0.48, 1e-12);
  EXPECT_NEAR(core->recoveryStep, 0.005, 1e-15);
}

// The slices' attitudes are read over the frame's rows from 3 ms after its
// start less half the exposure: with a camera turning at a steady rate
// about one axis, slice i sits at first + i * readout / 5.
TEST_F(GvsFrames, SliceAttitudesFollowTheCaptureTimes) {
  double const rate = 0.5;  // rad/s about y
  auto const turn = [rate](double t) { return AboutY(rate * t); };
  Frame(1, turn);
  double const first = 1 / 30.0 + 0.003 - 0.01 / 2;
  for (int i = 0; i <= 5; ++i) {
    double const t = first + i * 0.025 / 5;
    EXPECT_NEAR(pic->sliceAttitude[i].y, std::sin(rate * t / 2), 1e-7) << i;
  }
  // Behind the slices, the one at mid exposure.
  EXPECT_NEAR(pic->sliceAttitude[6].y, std::sin(rate * (first + 0.0125) / 2), 1e-7);
}

// The lens position that gives the focal length: back from the frame's
// entry over the entries before it within (0.993, 1.006) of its value.
TEST_F(GvsFrames, LensPositionForTheFocalLengthWalksBackOverNearEqualValues) {
  struct Case {
    double before, earlier, want;
  } const cases[] = {
      {993.5, 1000, 80},   // both just inside: back to the first
      {992.5, 1000, 120},  // below 0.993: stays
      {1005.5, 1000, 80},  // both inside above
      {1006.5, 1000, 120}, // above 1.006: stays
      {999, 900, 100},     // the walk stops at the first value outside
  };
  for (Case const& c : cases) {
    ASSERT_EQ(GVSProessInitCore(core.get(), nullptr), 0);
    GVSSetupParameters(core.get(), 1920, 1080, 0, 0);
    *pic = {};
    pic->frameStart = 1 / 30.0;
    pic->readout = 0.025;
    pic->focal = 1500;
    pic->lensPosition = 120;
    pic->lensTable[0] = {80, c.earlier};
    pic->lensTable[1] = {100, c.before};
    pic->lensTable[2] = {120, 1000};
    pic->lensTable[3] = {140, 1000};
    pic->lensTableCount = 4;
    GVSProcessOneFrame(core.get(), pic.get(), out);
    EXPECT_DOUBLE_EQ(pic->lensPositionForFocal, c.want) << c.before << " " << c.earlier;
  }
}

// The fast follower moves from the new attitude 5 % of the way back to
// where it was, but never more than acos(0.99) from the attitude: after a
// turn of 0.1 rad it trails by 0.005 rad; after one of 170 degrees it
// trails by acos(0.99) (the fraction cut to acos(0.99) / 2.967).
TEST_F(GvsFrames, TheFastFollowerTrailsByAFractionUpToTheAngleLimit) {
  struct Case {
    double turn, trail;
  } const cases[] = {{0.1, 0.05 * 0.1}, {170 * 3.14159265358979 / 180, std::acos(0.99)}};
  for (Case const& c : cases) {
    SetUp();
    auto const still = [](double) { return _sQuaternion{1, 0, 0, 0}; };
    Frame(1, still);
    double const between = 1 / 30.0 + 0.027;
    double const turn = c.turn;
    Frame(2, [between, turn](double t) { return t < between ? _sQuaternion{1, 0, 0, 0} : AboutY(turn); });
    for (int i = 0; i <= 5; ++i) {
      double const w = std::fabs(GVSMultiplyByInverseOfQuaternion(core->fastFollower[i], pic->sliceAttitude[i]).w);
      EXPECT_NEAR(2 * std::acos(std::fmin(1.0, w)), c.trail, 1e-6) << c.turn << " " << i;
    }
  }
}

TEST_F(GvsFrames, ShakeIsSmoothed) {
  // 0.4 degrees at 8 Hz about x and a slow pan about y.
  auto path = [](double t) {
    return GVSMultiplyQuaternions(AboutY(0.05 * t), AboutX(0.007 * std::sin(2 * 3.14159265358979 * 8 * t)));
  };
  double rawTurn = 0, stabilisedTurn = 0;
  _sQuaternion prevRaw{1, 0, 0, 0}, prevStab{1, 0, 0, 0};
  for (int n = 1; n <= 90; ++n) {
    uint32_t const strips = Frame(n, path);
    ASSERT_EQ(strips, uint32_t(core->transform.strips));
    for (uint32_t k = 0; k < strips; ++k)
      for (int e = 0; e < 9; ++e) ASSERT_TRUE(std::isfinite(out[k][e]));
    EXPECT_GE(core->strength, core->floor);
    if (n > 1) {
      EXPECT_LE(core->strength, core->maxStrength + 1e-12);
    }
    // The mid slice: what the camera did and what the output shows.
    _sQuaternion const raw = pic->sliceAttitude[3];
    _sQuaternion const stab = GVSMultiplyQuaternions(raw, core->correction[3]);
    if (n > 30) {
      rawTurn += std::acos(std::fmin(1.0, std::fabs(GVSMultiplyByInverseOfQuaternion(raw, prevRaw).w)));
      stabilisedTurn += std::acos(std::fmin(1.0, std::fabs(GVSMultiplyByInverseOfQuaternion(stab, prevStab).w)));
    }
    prevRaw = raw;
    prevStab = stab;
  }
  EXPECT_LT(stabilisedTurn, 0.7 * rawTurn);
}

// The frame input from a frame record, worked by hand: the start moves by
// readout * 270 / 1080, the focal length's segment follows the lens
// position less 36.67 times the hall value (rounded, 0 to 255), invalid
// motion records are skipped and every count is cut to its array.
TEST(GvsPipeline, FrameInputFromTheFrameRecord) {
  auto rec = std::make_unique<_sGvsFrameRecord>();
  *rec = {};
  rec->width = 1920, rec->height = 1080, rec->cropWidth = 1728, rec->cropHeight = 972;
  rec->lens.lensCoefficients[0] = 48;
  rec->lens.lensCoefficients[1] = 2742.1f, rec->lens.lensCoefficients[2] = 0.9846f;
  rec->lens.lensCoefficients[3] = 2750.2f, rec->lens.lensCoefficients[4] = 0.7917f;
  rec->lens.gravityFactor = 36.67f;
  rec->seconds = 12, rec->nanoseconds = 500000000, rec->readoutUs = 20000;
  rec->rowNum = 270, rec->rowDen = 1080;
  rec->focalScale = 2.0f;
  rec->zoom = 1.25f, rec->exposure = 0.01f;
  rec->motion[0] = {AboutY(0.1), 12.49, 1};
  rec->motion[1] = {AboutY(0.2), 12.495, 0};
  rec->motion[2] = {AboutY(0.3), 12.5, 1};
  rec->motionCount = 3;
  rec->hall[0] = {{1.5f, -2.0f}, 12.491};
  rec->hallCount = 1;
  rec->tableCount = 2;
  rec->table[1][0] = 63, rec->table[1][1] = 0.5f;

  struct Case {
    float position, hall;
    uint16_t num, den;
    double lens, focal;
  } const cases[] = {
      {100, 1.0f, 0, 0, 63, (2750.2 + 0.7917 * 63) * 2},    // 63.33 rounds to 63: the upper segment
      {40, 0, 0, 0, 40, (2742.1 + 0.9846 * 40) * 2},        // below the threshold
      {48, 0, 3, 2, 48, (2750.2 + 0.7917 * 48) * 2 * 1.5},  // at it, with the further ratio
      {300, 0, 1, 1, 255, (2750.2 + 0.7917 * 255) * 2},     // clamped to 255
      {-5, 0, 1, 1, 0, 2742.1 * 2},                         // and to 0
  };
  auto pic = std::make_unique<_sGVSPicInData>();
  for (Case const& c : cases) {
    rec->lensPosition = c.position, rec->hallValue = c.hall;
    rec->focalNum = c.num, rec->focalDen = c.den;
    GVSGetPicIn(rec.get(), pic.get());
    EXPECT_DOUBLE_EQ(pic->lensPosition, c.lens) << c.position;
    EXPECT_NEAR(pic->focal, c.focal, 1e-3) << c.position;
  }
  EXPECT_NEAR(pic->frameStart, 12.505, 1e-12);
  EXPECT_DOUBLE_EQ(pic->readout, 0.02);
  EXPECT_FLOAT_EQ(float(pic->exposure), 0.01f);
  EXPECT_DOUBLE_EQ(pic->zoom, 1.25);
  EXPECT_EQ(pic->width, 1920);
  EXPECT_EQ(pic->cropHeight, 972);
  ASSERT_EQ(pic->motionCount, 2u);
  EXPECT_DOUBLE_EQ(pic->motion[1].time, 12.5);
  EXPECT_DOUBLE_EQ(pic->motion[1].attitude.y, std::sin(0.15));
  ASSERT_EQ(pic->hallCount, 1u);
  EXPECT_FLOAT_EQ(pic->hall[0].position.y, -2.0f);
  ASSERT_EQ(pic->lensTableCount, 2u);
  EXPECT_DOUBLE_EQ(pic->lensTable[1].position, 63);
  EXPECT_DOUBLE_EQ(pic->lensShiftScale, 1.0);

  // Counts past their arrays are cut; no row ratio leaves the start alone.
  rec->motionCount = 5000, rec->hallCount = 129, rec->tableCount = 21, rec->rowDen = 0;
  GVSGetPicIn(rec.get(), pic.get());
  EXPECT_EQ(pic->motionCount, 2u);  // the records past the third are not valid
  EXPECT_EQ(pic->hallCount, kGvsMaxFrameSamples);
  EXPECT_EQ(pic->lensTableCount, kGvsMaxLensTable);
  EXPECT_DOUBLE_EQ(pic->frameStart, 12.5);
}

}  // namespace
