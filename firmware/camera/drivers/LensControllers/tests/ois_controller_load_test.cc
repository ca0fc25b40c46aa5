// The stabilisation axis controller: parameter sets and their ranges, the
// notch, the safe state's decay and parked position, the recovery ramp,
// refused calls and their error bits, the calibration update, and the
// axis held on a sampled resonator.
#include "camera/ois_controller_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

class CameraOisControllerLoad : public ::testing::Test {
 protected:
  COisControllerLoad c{"ControllerLoadX", nullptr};
};

TEST_F(CameraOisControllerLoad, AnEmptySetLoadsAndAlwaysCommandsZero) {
  c.setDefaultControlParams(6, nullptr);
  EXPECT_EQ(c.State(), COisControllerLoad::kLoaded);
  EXPECT_STREQ(c.SetName(), "");
  for (float t : {0.f, 1000.f, -25600.f}) EXPECT_EQ(c.run(t, 3.f * t + 7), 0.f);
  EXPECT_EQ(c.Errors() | c.Errors2(), 0u);
}

TEST_F(CameraOisControllerLoad, TheCalibratedFrequencyPicksTheRange) {
  struct {
    float f;
    int range;
    float Ki;
  } const cases[] = {{60, 1, -138.003f}, {50, 0, -131.897f}, {52, 0, -131.897f}, {59, 0, -131.897f},
                     {80, 2, -138.072f}, {71, 2, -138.072f}, {64, 1, -138.003f}, {65, 2, -138.072f}};
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    sNVMUpdateParams nvm{};
    nvm.f0 = k.f;
    x.setDefaultControlParams(24, &nvm);
    EXPECT_EQ(x.RangeIndex(), k.range) << k.f;
    EXPECT_FLOAT_EQ(x.Set().G[0].Ki, k.Ki) << k.f;
  }
  // Without a calibration, or with one range, the first.
  c.setDefaultControlParams(24, nullptr);
  EXPECT_EQ(c.RangeIndex(), 0);
  COisControllerLoad one("Y", nullptr);
  sNVMUpdateParams nvm{};
  nvm.f0 = 200;
  one.setDefaultControlParams(0, &nvm);
  EXPECT_EQ(one.RangeIndex(), 0);
  EXPECT_STREQ(one.SetName(), "VUSK_LORVESK_ALPS_C4_X");
}

// The notch biquad: 1 - d at its centre, unity far from it.
float Amplitude(sBiquadCoeff const& co, float f) {
  sBiquadFilter flt{co.b0, co.b1, co.b2, co.a1, co.a2, 0, 0, 0, 0};
  float peak = 0;
  for (int i = 0; i < 4000; ++i) {
    float const y = CalculateBiquadFilter(std::sin(6.2831853f * f * i * 0.001f), &flt);
    if (i >= 3000) peak = std::fmax(peak, std::fabs(y));
  }
  return peak;
}

TEST_F(CameraOisControllerLoad, TheNotchLeavesThirtyPercentAtItsCentre) {
  c.setDefaultControlParams(2, nullptr);  // 230 Hz, 150 Hz wide, depth 0.7
  EXPECT_EQ(c.Order(), 5);
  EXPECT_NEAR(Amplitude(c.NotchCoeffs(), 230), 0.3f, 0.01f);
  EXPECT_NEAR(Amplitude(c.NotchCoeffs(), 5), 1.0f, 0.01f);
  // Without the notch the order is the integrator and one mode.
  COisControllerLoad plain("P", nullptr);
  plain.setDefaultControlParams(0, nullptr);
  EXPECT_EQ(plain.Order(), 3);
}

// The sampled resonator w^2/(s^2 + (w/Q)s + w^2) held by a zero-order hold,
// from its continuous poles (independent of the controller's modal form).
struct Resonator {
  double a11, a12, a21, a22, b1, b2, x1 = 0, x2 = 0;
  Resonator(double f, double Q, double T) {
    double const w = 6.283185307179586 * f, z = 0.5 / Q, wd = w * std::sqrt(1 - z * z);
    double const e = std::exp(-z * w * T), s = std::sin(wd * T), co = std::cos(wd * T);
    a11 = e * (co + z * w / wd * s), a12 = e * s / wd;
    a21 = -w * w * e * s / wd, a22 = e * (co - z * w / wd * s);
    b1 = 1 - a11, b2 = -a21;
  }
  double Step(double u) {
    double const n1 = a11 * x1 + a12 * x2 + b1 * u, n2 = a21 * x1 + a22 * x2 + b2 * u;
    x1 = n1, x2 = n2;
    return x1;
  }
};

TEST_F(CameraOisControllerLoad, TheLawHoldsTheSampledResonatorOnTarget) {
  for (int set : {0, 2, 10, 14}) {
    COisControllerLoad x("X", nullptr);
    x.setDefaultControlParams(set, nullptr);
    Resonator plant(x.Set().M[0].f[0], x.Set().M[0].Q[0], 0.001);
    double y = 0;
    for (int i = 0; i < 2000; ++i) y = plant.Step(x.run(2560, float(y)));
    EXPECT_NEAR(y, 2560, 5) << set;
    EXPECT_EQ(x.State(), COisControllerLoad::kStateSpace);
  }
}

TEST_F(CameraOisControllerLoad, SafeStateDecaysTheCommandAndParks) {
  c.setDefaultControlParams(0, nullptr);
  EXPECT_EQ(c.safeState(), 0.f);  // no parameters yet
  EXPECT_TRUE(c.Errors() & COisControllerLoad::kErrNoSafeParams);
  EXPECT_TRUE(c.Errors() & 0x800u);
  Resonator plant(75, 6, 0.001);
  double y = 0;
  for (int i = 0; i < 2000; ++i) y = plant.Step(c.run(100, float(y)));
  ASSERT_NEAR(c.LastCommand(), 100, 1);
  c.setSafeStateParams({0.9f, 0, 100, -500});
  c.setSafeStateParams({1.5f, 0, 100, -500});  // refused decay: 0.9 stays
  EXPECT_TRUE(c.Errors() & COisControllerLoad::kErrDecay);
  EXPECT_TRUE(c.Errors() & 0x400u);
  float u = 0;
  int below = -1;
  for (int i = 0; i < 130; ++i) {
    u = c.safeState();
    if (below < 0 && std::fabs(u) < 0.001f) below = i + 1;
  }
  EXPECT_EQ(c.State(), COisControllerLoad::kSafe);
  EXPECT_TRUE(c.Errors() & COisControllerLoad::kErrSafeEntered);
  EXPECT_TRUE(c.Errors() & 0x200u);
  EXPECT_GT(below, 0);
  EXPECT_LE(below, 110);
  EXPECT_EQ(u, 0.f);
  EXPECT_EQ(c.getSafeStatePosEstimate(), -500.f);
  // Both step methods hand the safe command while in it.
  EXPECT_EQ(c.run(100, 0), 0.f);
  EXPECT_EQ(c.runBlocks(100, 0), 0.f);
  c.reset();
  EXPECT_EQ(c.State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(c.Errors(), 0u);
}

TEST_F(CameraOisControllerLoad, LinearSafeStateEndsWhenTheCommandWouldChangeSign) {
  c.setDefaultControlParams(0, nullptr);
  Resonator plant(75, 6, 0.001);
  double y = 0;
  for (int i = 0; i < 2000; ++i) y = plant.Step(c.run(100, float(y)));
  c.setSafeStateParams({0.9f, 1, 0, 0});
  float const start = c.LastCommand();
  float u1 = c.safeState();
  EXPECT_NEAR(u1, start * 0.9f, 1e-3f);
  int steps = 1;
  while (c.safeState() != 0 && steps < 100) ++steps;
  EXPECT_LE(steps, 11);
}

// A refused decay keeps the default 0.99; with the clamp to the measured
// position on, a target more than 20 from the low-passed measured position
// (0.1358 (m + m1) + 0.7285 f1, a gain of 1.0004 at rest) becomes it.
TEST_F(CameraOisControllerLoad, SafeStateDefaultsAndTheClampToTheMeasuredPosition) {
  c.setDefaultControlParams(0, nullptr);
  Resonator plant(75, 6, 0.001);
  double y = 0;
  for (int i = 0; i < 2000; ++i) y = plant.Step(c.run(100, float(y)));
  c.setSafeStateParams({1.5f, 0, 100, -500});
  float const start = c.LastCommand();
  EXPECT_NEAR(c.safeState(), 0.99f * start, 1e-4f * std::fabs(start));

  COisControllerLoad k("K", nullptr);
  k.setDefaultControlParams(0, nullptr);
  for (int i = 0; i < 200; ++i) k.run(1000, 1000);
  k.SetClampToMeasured(true);
  k.setSafeStateParams({0.9f, 0, 0, 0});
  (void)k.safeState();
  EXPECT_FLOAT_EQ(k.getSafeStatePosEstimate(), 900.0f);  // 0.9 of the way from the target 1000
}

TEST_F(CameraOisControllerLoad, TheRecoveryRampMovesTwoPercentOfTheWay) {
  c.setDefaultControlParams(6, nullptr);
  c.setEsdRecoveryModeParmas(0, 10000);
  EXPECT_EQ(c.State(), COisControllerLoad::kRamp);
  c.run(5, 5);
  c.run(5, 5);  // the ramp: 200, then 396
  COisControllerLoad ref("R", nullptr);
  ref.setDefaultControlParams(0, nullptr);
  ref.setEsdRecoveryModeParmas(0, 10000);
  COisControllerLoad twin("T", nullptr);
  twin.setDefaultControlParams(0, nullptr);
  for (float t : {200.f, 396.f, 588.f}) EXPECT_FLOAT_EQ(ref.run(t, 0), twin.run(t, 0)) << t;
}

TEST_F(CameraOisControllerLoad, MisuseSetsItsBitAndChangesNothing) {
  EXPECT_EQ(c.run(1, 2), 0.f);
  EXPECT_EQ(c.Errors2(), COisControllerLoad::kErrRunNotLoaded);
  EXPECT_EQ(c.Errors2(), 0x2u);
  EXPECT_EQ(c.runBlocks(1, 2), 0.f);
  EXPECT_TRUE(c.Errors2() & COisControllerLoad::kErrBlocksNotLoaded);
  EXPECT_TRUE(c.Errors2() & 0x4u);
  c.setDefaultControlParams(28, nullptr);
  c.setDefaultControlParams(-1, nullptr);
  EXPECT_TRUE(c.Errors2() & COisControllerLoad::kErrSet);
  EXPECT_TRUE(c.Errors2() & 0x8u);
  EXPECT_EQ(c.State(), COisControllerLoad::kNotLoaded);

  c.setDefaultControlParams(0, nullptr);
  c.run(100, 0);
  EXPECT_EQ(c.runBlocks(100, 0), 0.f);  // the other method
  EXPECT_EQ(c.Errors2(), COisControllerLoad::kErrOtherMethod);
  EXPECT_EQ(c.Errors2(), 0x10u);
  sNVMUpdateParams nvm{};
  nvm.f0 = 77;
  nvm.Q = 7;
  c.updateControlParamsWithNVM(&nvm);  // not in state 1
  EXPECT_TRUE(c.Errors2() & COisControllerLoad::kErrUpdateState);
  EXPECT_TRUE(c.Errors2() & 0x1u);
  EXPECT_FLOAT_EQ(c.Set().M[0].f[0], 75);
  c.setDefaultControlParams(2, nullptr);  // running: refused
  EXPECT_TRUE(c.Errors() & COisControllerLoad::kErrLoadState);
  EXPECT_TRUE(c.Errors() & 0x100u);
  EXPECT_STREQ(c.SetName(), "VUSK_LORVESK_ALPS_C4_X");
}

// Set 24's feed-forward on a stage that follows exactly (measured =
// target, so the feedback and the observer see no error): once the
// pre-filter (unity gain at rest) has settled, the command is the
// feed-forward gain 0.95 times the target.
TEST_F(CameraOisControllerLoad, TheFeedForwardCommandIsItsGainTimesTheSettledTarget) {
  COisControllerLoad x("X", nullptr);
  sNVMUpdateParams nvm{};
  nvm.f0 = 60, nvm.Q = 1.07f, nvm.calTemperature = 30;
  x.setDefaultControlParams(24, &nvm);
  x.updateControlParamsWithNVM(&nvm);
  ASSERT_TRUE(x.queryUseRunBlocksStepMethod());
  x.setUseFFWOverride(false);
  float u = 0;
  for (int i = 0; i < 500; ++i) u = x.runBlocks(1000, 1000);
  EXPECT_NEAR(u, 0.95f * 1000, 0.5f);
}

// The calibrated first mode inside the selected range's row (59-64 Hz for
// 59.5 Hz in set 24) is the one the feed-forward is built for: alike to a
// second measurement of the same mode, which is taken whatever the row.
TEST_F(CameraOisControllerLoad, TheCalibratedModeInsideItsRangeRowBuildsTheFeedForward) {
  sNVMUpdateParams nvm{};
  nvm.f0 = 59.5f, nvm.Q = 1.07f, nvm.calTemperature = 30;
  sNVMUpdateParams second = nvm;
  second.flags = 1, second.kind = 1, second.f0b = 59.5f, second.Qb = 1.07f;
  COisControllerLoad a("A", nullptr), b("B", nullptr);
  a.setDefaultControlParams(24, &nvm);
  b.setDefaultControlParams(24, &second);
  EXPECT_EQ(a.RangeIndex(), 1);
  a.updateControlParamsWithNVM(&nvm);
  b.updateControlParamsWithNVM(&second);
  a.setUseFFWOverride(false);
  b.setUseFFWOverride(false);
  for (int i = 0; i < 60; ++i) {
    float const target = i < 5 ? 0.0f : 1000.0f;
    EXPECT_FLOAT_EQ(a.runBlocks(target, target), b.runBlocks(target, target)) << i;
  }
}

TEST_F(CameraOisControllerLoad, TheCalibrationMovesTheModeInsideItsRange) {
  struct {
    float f, Q;
    float wantF, wantQ;
    uint32_t errors;
  } const cases[] = {
      {77, 7, 77, 7, 0},
      {85, 7, 75, 7, COisControllerLoad::kErrF1Range},
      {72, 3, 72, 6, COisControllerLoad::kErrQ1Range},
      {60, 12, 75, 6, COisControllerLoad::kErrF1Range | COisControllerLoad::kErrQ1Range},
  };
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    x.setDefaultControlParams(0, nullptr);
    sNVMUpdateParams nvm{};
    nvm.f0 = k.f, nvm.Q = k.Q;
    x.updateControlParamsWithNVM(&nvm);
    EXPECT_FLOAT_EQ(x.Set().M[0].f[0], k.wantF) << k.f;
    EXPECT_FLOAT_EQ(x.Set().M[0].Q[0], k.wantQ) << k.f;
    EXPECT_EQ(x.Errors(), k.errors) << k.f;
    EXPECT_EQ(x.Updated(), k.errors != (COisControllerLoad::kErrF1Range | COisControllerLoad::kErrQ1Range)) << k.f;
  }
}

TEST_F(CameraOisControllerLoad, ObserverAndFeedForwardSetsRunTheBlockMethod) {
  sNVMUpdateParams nvm{};
  nvm.f0 = 60, nvm.Q = 1.1f, nvm.calTemperature = 30;
  c.setDefaultControlParams(24, &nvm);
  EXPECT_FALSE(c.queryUseRunBlocksStepMethod());
  c.updateControlParamsWithNVM(&nvm);
  EXPECT_TRUE(c.queryUseRunBlocksStepMethod());
  EXPECT_TRUE(c.FfwOverride());
  float const u = c.runBlocks(0, 0);
  EXPECT_EQ(c.State(), COisControllerLoad::kBlocks);
  EXPECT_TRUE(std::isfinite(u));
  EXPECT_EQ(c.run(0, 0), 0.f);
  EXPECT_TRUE(c.Errors2() & COisControllerLoad::kErrOtherMethod);
  sInnerLoopParams il{};
  c.getInnerLoopParam(&il);
  EXPECT_EQ(il.enabled, 1);
  EXPECT_FLOAT_EQ(il.gain, 3.774f);
  c.getInnerLoopParam(nullptr);
}

// Calibrations whose quality factors are 0: a second measurement without
// one is no valid measurement (the first mode is used), and a first mode
// of Q 0 gives no inner-loop model; the observer's command stays a number.
TEST_F(CameraOisControllerLoad, QualityFactorsOfZeroGiveNoPlant) {
  auto calibration = [] {
    sNVMUpdateParams nvm{};
    nvm.f0 = 60, nvm.Q = 1.1f, nvm.calTemperature = 30;
    return nvm;
  };
  auto commands = [](sNVMUpdateParams const& nvm, uint32_t* errors) {
    COisControllerLoad x("X", nullptr);
    x.setDefaultControlParams(24, &nvm);
    x.updateControlParamsWithNVM(&nvm);
    std::vector<float> u;
    for (int i = 0; i < 8; ++i) u.push_back(x.runBlocks(100.0f * (i & 1), 10.0f * i));
    *errors = x.Errors();
    return u;
  };
  uint32_t plainErrors = 0, errors = 0;
  std::vector<float> const plain = commands(calibration(), &plainErrors);
  for (float v : plain) ASSERT_TRUE(std::isfinite(v));

  sNVMUpdateParams second = calibration();
  second.flags = 1, second.kind = 1, second.f0b = 62, second.Qb = 0;
  EXPECT_EQ(commands(second, &errors), plain);
  EXPECT_EQ(errors, plainErrors);

  sNVMUpdateParams flat = calibration();
  flat.Q = 0;
  for (float v : commands(flat, &errors)) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(errors & COisControllerLoad::kErrIlModel);
}

}  // namespace
