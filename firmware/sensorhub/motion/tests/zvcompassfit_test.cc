// The compass calibration's fit round: a ball fitted to samples of a
// turning device, the spacing and plausibility rules, grading and
// saturation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kernel_test.h"
#include "motion/zvcompasscal.h"
#include "motion/zvcompassfit.h"
#include "motion/zvlog.h"
#include "trajectory.h"

namespace {

using zvtest::Vec3d;

// Drives the compass fitter with synthetic field samples and checks which ones are stored, what
// ball results and whether it is handed on. Samples enter through addField, which filters, spaces
// and stores them and runs the fit rounds; lastFit holds the latest ball, while fresh and
// freshCount show what passed the plausibility limits. One test goes through ZVCompassCalibrator
// instead, because emptying the rings on a host command or activity change is the calibrator's
// work. The last tests call the grading and linear algebra functions directly, on numbers that can
// be checked by hand.
class ZvCompassFit : public zvtest::MotionKernelTest {};

// The field low-pass made a pass-through, so samples are stored as given.
void PassThrough(ZVCompassFitter* f) {
  // Call this before the first addField: the distances, counts and centres expected below hold
  // only if each sample reaches the ring unsmoothed.
  f->fieldFilter.alpha = 1.0f;
  f->fieldFilter.count = 3;
}

// n points spread over a ball (a spiral of equal areas).
ZVVec3 OnBall(int i, int n, const ZVVec3& centre, float radius) {
  // Heights are the midpoints of n equal slices, so for n = 40 they run from 0.975 down to -0.975.
  // No point falls on a pole and r stays above zero.
  const double z = 1.0 - (2.0 * i + 1.0) / n;
  const double r = std::sqrt(1.0 - z * z);
  // Turning by the golden angle (in radians) between slices keeps neighbouring points from lining
  // up.
  const double phi = i * 2.399963229728653;
  return {static_cast<float>(centre.x + radius * r * std::cos(phi)),
          static_cast<float>(centre.y + radius * r * std::sin(phi)), static_cast<float>(centre.z + radius * z)};
}

// A ball of 45 uT about (10, -5, 3), noise 0.3 uT, the device turning.
TEST_F(ZvCompassFit, FitsTheBallOfATurningDevice) {
  Exec([&] {
    ZVCompassFitter f;
    zvtest::Trajectory traj(zvtest::Quatd{}, [](double t) {
      return Vec3d{0.9 * std::sin(0.31 * t), 0.8 * std::cos(0.23 * t), 1.1 + 0.3 * std::sin(0.11 * t)};
    }, 9);
    // The length is sqrt(27^2 + 36^2) = 45 uT, which is the radius the fit must find.
    traj.field = {27, 0, -36};
    traj.fieldNoise = 0.3;
    traj.accelNoise = 0.002;
    const ZVVec3 centre{10, -5, 3};
    // Times are in microseconds: one sample each 10 ms for 60 s.
    for (uint64_t t = 10000; t <= 60000000; t += 10000) {
      const zvtest::Samples s = traj.Advance(t);
      f.addAccelerometer(s.accel, t);
      // The centre is added after the rotation, so it stays fixed to the device while the field
      // turns around it. That is what makes the samples a displaced ball.
      f.addField({s.field.x + centre.x, s.field.y + centre.y, s.field.z + centre.z}, t);
    }
    // A fit must have been handed on before fresh is read.
    ASSERT_GT(f.freshCount, 0u);
    const ZVVec3 c = zv_calibration_centre(f.fresh);
    const float r = zv_calibration_radius(f.fresh);
    std::printf("ball fit: %u samples, centre (%.3f, %.3f, %.3f), radius %.3f, rms %.3f uT, coverage %.2f, "
                "solid %.2f, quality %.3f\n",
                f.samples.header.count, c.x, c.y, c.z, r, f.fresh.rms, f.fresh.coverage, f.fresh.solidCoverage,
                f.fresh.quality);
    EXPECT_GE(f.samples.header.count, 40);
    EXPECT_NEAR(c.x, 10.0f, 0.5f);
    EXPECT_NEAR(c.y, -5.0f, 0.5f);
    EXPECT_NEAR(c.z, 3.0f, 0.5f);
    EXPECT_NEAR(r, 45.0f, 0.5f);
    // The bounds bracket the 0.3 uT noise: a much smaller rms would mean the residual is not
    // measured, a larger one a poor ball.
    EXPECT_GT(f.fresh.rms, 0.15f);
    EXPECT_LT(f.fresh.rms, 0.5f);
    EXPECT_EQ(f.fresh.level, 6);
    EXPECT_GT(f.fresh.solidCoverage, 0.5f);
  });
}

TEST_F(ZvCompassFit, SamplesWithin4uTOfAStoredOneAreNotStored) {
  struct Case {
    float distance;
    ZVCompassFitter::Outcome outcome;
  };
  // The limit itself counts as too close, so 4.0 is refused and 4.1 stored.
  for (const Case& k : {Case{3.9f, ZVCompassFitter::Outcome::TooClose}, Case{4.0f, ZVCompassFitter::Outcome::TooClose},
                        Case{4.1f, ZVCompassFitter::Outcome::Stored}}) {
    SCOPED_TRACE(k.distance);
    ZVCompassFitter f;
    PassThrough(&f);
    EXPECT_EQ(f.addField({30, 0, 0}, 10), ZVCompassFitter::Outcome::Stored);
    EXPECT_EQ(f.addField({30 + k.distance, 0, 0}, 20), k.outcome);
    EXPECT_EQ(f.samples.header.count, k.outcome == ZVCompassFitter::Outcome::Stored ? 2 : 1);
  }
}

// Only plausible fits reach the state machine: radius within [8, 90] and
// every centre component within B = A - 60 (samples beyond B are not even
// stored).
TEST_F(ZvCompassFit, ImplausibleBallsAreNotHandedOn) {
  struct Case {
    const char* name;
    ZVVec3 centre;
    float radius;
    bool handedOn;
    uint32_t stored;
  };
  // Forty points on a 45 uT ball lie roughly 25 uT apart, so the 4 uT spacing drops none. The
  // count of 18 comes from B alone, which cuts through the third ball.
  const Case cases[] = {
      {"45 uT", {10, -5, 3}, 45.0f, true, 40},
      {"radius 95", {10, -5, 3}, 95.0f, false, 40},
      {"centre beyond B", {2345, 0, 0}, 45.0f, false, 18},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      ZVCompassFitter f;
      PassThrough(&f);
      for (int i = 0; i < 40; ++i) f.addField(OnBall(i, 40, k.centre, k.radius), 10 + i);
      EXPECT_EQ(f.samples.header.count, k.stored);
      // The 95 uT ball is still fitted correctly into lastFit; only the handing on is refused, so
      // freshCount stays 0.
      if (k.stored == 40) {
        EXPECT_NEAR(zv_calibration_radius(f.lastFit), k.radius, 1e-2);
      }
      EXPECT_EQ(f.freshCount != 0, k.handedOn);
    });
  }
}

// Each way the stored samples are emptied (the host's reset, saturation,
// entering a vehicle while accepted) after the rings have come round: the
// samples gathered afterwards are the ones spaced against and fitted, not
// the slots the rings held before.
TEST_F(ZvCompassFit, AfterTheRingsAreEmptiedOnlyNewSamplesAreFitted) {
  enum class Way { Reset, Saturation, Vehicle };
  struct Case {
    const char* name;
    Way way;
  };
  const Case cases[] = {{"reset", Way::Reset}, {"saturation", Way::Saturation}, {"vehicle", Way::Vehicle}};
  const ZVVec3 before{10, -5, 3}, after{-20, 15, 8};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      ZVCompassCalibrator c;
      PassThrough(&c.fitter);
      uint64_t t = 0;
      for (int i = 0; i < 300; ++i) c.onCompass(OnBall(i, 300, before, 45.0f), 20.0f, t += 10000);
      // These are preconditions: the ring is full and its head has moved off slot 0, so old
      // samples would show if emptying left the indices wrong. The vehicle case also needs the
      // accepted state.
      ASSERT_EQ(c.fitter.samples.header.count, ZVCompassFitter::kSamples);
      ASSERT_NE(c.fitter.samples.header.head, 0);
      ASSERT_EQ(c.state(), ZVCompassCalibrator::kAccepted);
      switch (k.way) {
        case Way::Reset: {
          uint8_t command[248] = {20};
          c.command(command, t);
          break;
        }
        case Way::Saturation:
          // One sample beyond range is not enough by itself; the verdict falls on the third
          // sample, so two ordinary ones follow.
          c.onCompass({2500, 0, 0}, 20.0f, t += 10000);
          c.onCompass({30, 0, 0}, 20.0f, t += 10000);
          c.onCompass({30, 0, 0}, 20.0f, t += 10000);
          break;
        case Way::Vehicle:
          c.onActivity(0x100);
          break;
      }
      EXPECT_EQ(c.fitter.samples.header.count, 0);
      // Clearing blocks fits for a while, so time jumps past the block before new samples arrive.
      t += ZVCompassCalibrator::kBlockAfterClear;
      for (int i = 0; i < 40; ++i) c.onCompass(OnBall(i, 40, after, 30.0f), 20.0f, t += 10000);
      EXPECT_EQ(c.fitter.samples.header.count, 40);
      const ZVVec3 centre = zv_calibration_centre(c.fitter.lastFit);
      // The two centres are over 30 uT apart, so even a few old samples in the fit would break the
      // 0.05 uT tolerance.
      EXPECT_NEAR(centre.x, after.x, 0.05f);
      EXPECT_NEAR(centre.y, after.y, 0.05f);
      EXPECT_NEAR(centre.z, after.z, 0.05f);
      EXPECT_NEAR(zv_calibration_radius(c.fitter.lastFit), 30.0f, 0.05f);
    });
  }
}

TEST(ZvCompassGrade, ModelRadiusAndCoverageRules) {
  ZVCompassCalibration c = zv_calibration_empty();
  c.rms = 0.4f;
  c.solidCoverage = 0.8f;
  c.dipVariance = 0.01f;
  c.coverage = 0.5f;
  auto withRadius = [&](float r) {
    ZVCompassCalibration k = c;
    k.scale[0] = k.scale[4] = k.scale[8] = 1.0f / r;
    return k;
  };
  // The two records differ only in radius, so the quality ratio isolates the radius penalty. The
  // error is (60 - 48) / 48 = 0.25, which costs a factor of 0.52.
  ZVCompassCalibration at48 = withRadius(48), at60 = withRadius(60);
  zv_calibration_grade(&at48, 5, 48.0f);
  zv_calibration_grade(&at60, 5, 48.0f);
  EXPECT_NEAR(at60.radiusError, 0.25f, 1e-6);
  EXPECT_FLOAT_EQ(at60.quality, at48.quality * 0.52f);
  EXPECT_EQ(at60.level, 5);
  ZVCompassCalibration free = withRadius(45);
  // A model magnitude of 0 means there is no radius to compare with, marked by a radius error of
  // -1. Quality then comes from coverage and rms: (0.5 + 1 - 0.04) / 2 = 0.73.
  zv_calibration_grade(&free, 2, 0.0f);
  EXPECT_EQ(free.radiusError, -1.0f);
  EXPECT_FLOAT_EQ(free.modelQuality, (0.8f + 1.0f - 0.1f) * 0.5f);
  EXPECT_FLOAT_EQ(free.quality, (0.5f + 1.0f - 0.04f) * 0.5f);
  free.coverage = 0.15f;  // not more than 0.15: no quality
  zv_calibration_grade(&free, 2, 0.0f);
  EXPECT_EQ(free.quality, 0.0f);
}

TEST(ZvCompassFitter, SaturationAndRest) {
  {
    ZVCompassFitter f;
    // Across the three samples x and y are each out of range once and z never, which gives
    // severity 1.
    f.addField({2400, 0, 0}, 1);
    f.addField({0, 0, 0}, 2);
    EXPECT_EQ(f.addField({0, 2400, 0}, 3), ZVCompassFitter::Outcome::Saturated);
    EXPECT_EQ(f.lastSeverity, 1);
  }
  {
    ZVCompassFitter f;
    // Here each axis is out of range in two of the three samples, with both signs occurring, which
    // gives severity 2. Nothing is stored.
    f.addField({2400, -2400, 0}, 1);
    f.addField({2400, 0, -2400}, 2);
    EXPECT_EQ(f.addField({0, 2400, 2400}, 3), ZVCompassFitter::Outcome::Saturated);
    EXPECT_EQ(f.lastSeverity, 2);
    EXPECT_EQ(f.samples.header.count, 0);
  }
  {
    // A resting accelerometer: the field samples are skipped.
    ZVCompassFitter f;
    PassThrough(&f);
    // Four seconds of an unchanging reading set the rest flag and make that reading the reference
    // gravity.
    for (uint64_t t = 10000; t <= 4000000; t += 10000) f.addAccelerometer({0, 0, -1}, t);
    EXPECT_EQ(f.accelerometerRest, 1);
    EXPECT_EQ(f.referenceGravity.z, -1.0f);
    // A first sample like this would otherwise be stored, as in the spacing test, so the skip is
    // due to rest.
    EXPECT_EQ(f.addField({30, 0, 0}, 4000000), ZVCompassFitter::Outcome::Skipped);
  }
}

TEST(ZvCompassLinearAlgebra, JacobiAndLdl) {
  double a[9] = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  // The solver overwrites its input, leaving the eigenvalues on the diagonal, so the check needs
  // this copy.
  const double original[9] = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  double v[9];
  zv_jacobi_symmetric(a, v, 3);
  // A v_k = lambda_k v_k for every column.
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      double av = 0;
      // Eigenvectors are the columns of v in row-major order, hence v[j * 3 + k].
      for (int j = 0; j < 3; ++j) av += original[i * 3 + j] * v[j * 3 + k];
      EXPECT_NEAR(av, a[k * 3 + k] * v[i * 3 + k], 1e-9);
    }
  // The third row stands alone, so x[2] = 3 / 2 = 1.5, while the first two rows are coupled
  // through the off-diagonal 1.
  const double m[16] = {4, 1, 0, 0, 1, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const double b[4] = {1, 2, 3, 4};
  double x[4];
  ASSERT_TRUE(zv_ldl_solve4(m, b, x));
  EXPECT_NEAR(4 * x[0] + x[1], 1, 1e-12);
  EXPECT_NEAR(x[2], 1.5, 1e-12);
  // The mirrored entries are 1 and 1.5; the solver must refuse a matrix that is not symmetric.
  const double asym[16] = {4, 1, 0, 0, 1.5, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  EXPECT_FALSE(zv_ldl_solve4(asym, b, x));
}

}  // namespace
