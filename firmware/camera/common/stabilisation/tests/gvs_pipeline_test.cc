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
    EXPECT_NEAR(row(T, x1) - row(T, x0), c.want, 2e-3) << c.span;
    EXPECT_NEAR(row(T, m), middle, 2e-3) << c.span;
  }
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
