// The stabilisation axis controller: parameter sets and their ranges, the
// notch, the safe state's decay and parked position, the recovery ramp,
// refused calls and their error bits, the calibration update, and the
// axis held on a sampled resonator.
#include "camera/ois_controller_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "capture.h"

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
    float Ki, modeF, modeQ;
  } const cases[] = {{60, 1, -138.003f, 67.9856f, 1.07148f}, {50, 0, -131.897f, 59.7652f, 1.16116f},
                     {52, 0, -131.897f, 59.7652f, 1.16116f}, {59, 0, -131.897f, 59.7652f, 1.16116f},
                     {80, 2, -138.072f, 74.0456f, 1.01411f}, {71, 2, -138.072f, 74.0456f, 1.01411f},
                     {64, 1, -138.003f, 67.9856f, 1.07148f}, {65, 2, -138.072f, 74.0456f, 1.01411f}};
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    sNVMUpdateParams nvm{};
    nvm.f0 = k.f;
    x.setDefaultControlParams(24, &nvm);
    EXPECT_EQ(x.RangeIndex(), k.range) << k.f;
    EXPECT_FLOAT_EQ(x.Set().G[0].Ki, k.Ki) << k.f;
    EXPECT_FLOAT_EQ(x.Set().M[0].f[0], k.modeF) << k.f;
    EXPECT_FLOAT_EQ(x.Set().M[0].Q[0], k.modeQ) << k.f;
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
  // Set 24 carries its notch (375 Hz, 100 Hz wide, depth 0.7) disabled:
  // its order has no notch states; built once enabled, it leaves 0.3 at
  // 375 Hz.
  COisControllerLoad carried("C", nullptr);
  carried.setDefaultControlParams(24, nullptr);
  EXPECT_EQ(carried.Order(), 3);
  const_cast<sOisModeBlock&>(carried.Set().modes).notch = 1;
  carried.computeControllerMatrices();
  EXPECT_EQ(carried.Order(), 5);
  EXPECT_NEAR(Amplitude(carried.NotchCoeffs(), 375), 0.3f, 0.01f);
  EXPECT_NEAR(Amplitude(carried.NotchCoeffs(), 5), 1.0f, 0.01f);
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


// The feed-forward of set 24 on a stage that follows exactly (measured =
// target: the feedback, its observer and the disturbance observer all see
// 0, so the command is the feed-forward alone), against a reference worked
// out here from the set's pre-filters and slew limit as the calibration
// gives them: 0.95 (r + 2 zeta / w v + a / w^2) of the pre-filtered target,
// with w and zeta from the calibrated mode moved by the set's temperature
// laws (-0.35 rad/s and +0.0004 a degree) away from the calibration
// temperature, the temperature held to 0-70 and a change below 1 degree
// ignored.
struct FeedForwardReference {
  double num[3], den[3];
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0, last = 0;
  double Command(double target, double w, double zeta) {
    double const limit = 15 * 256;  // the slew limit, in units of 1/256
    target = std::fmin(std::fmax(target, last - limit), last + limit);
    last = target;
    double const p = num[0] * target + num[1] * x1 + num[2] * x2 - den[1] * y1 - den[2] * y2;
    x2 = x1, x1 = target;
    double const fs = 999.99994, r = y1;
    double const v = ((y1 - y2) * fs + fs * (p - y1)) / 2;
    double const a = fs * (fs * (p - y1) - (y1 - y2) * fs);
    y2 = y1, y1 = p;
    return 0.95 * (r + 2 * zeta / w * v + a / (w * w));
  }
};

TEST_F(CameraOisControllerLoad, TheFeedForwardFollowsTheTemperatureModel) {
  FeedForwardReference const slow{{0.0571484, 0.114297, 0.0571484}, {1, -1.04377, 0.272364}};
  FeedForwardReference const fast{{0.102593, 0.205185, 0.102593}, {1, -0.718797, 0.129167}};
  struct {
    float calTemperature;
    std::vector<float> temperatures;  // updateTemperatureModel in turn
    double model;                     // the temperature the law is built for
    uint32_t motionRate;
  } const cases[] = {
      {30, {}, 30, 0},
      {30, {50}, 50, 0},
      {30, {50, 50.9f}, 50, 0},  // under the 1-degree threshold: kept
      {30, {50, 51}, 51, 0},
      {30, {90}, 70, 0},
      {30, {-10}, 0, 0},
      {45, {}, 45, 0},  // re-centred on the calibration temperature
      {45, {20}, 20, 0},
      {30, {}, 30, 1},  // a motion rate set: the second pre-filter
  };
  double const f = 60, Q = 1.07;
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    sNVMUpdateParams nvm{};
    nvm.f0 = float(f), nvm.Q = float(Q), nvm.calTemperature = k.calTemperature;
    x.setDefaultControlParams(24, &nvm);
    x.updateControlParamsWithNVM(&nvm);
    x.setUseFFWOverride(false);
    x.setMotionRate(k.motionRate);
    for (float t : k.temperatures) x.updateTemperatureModel(t);
    double const dt = k.model - k.calTemperature;
    double const w = 6.283185307179586 * f - 0.35 * dt, zeta = 0.5 / Q + 0.0004 * dt;
    FeedForwardReference ref = k.motionRate ? fast : slow;
    for (int i = 0; i < 300; ++i) {
      // A 20 Hz swing, then a step that the slew limit spreads.
      double const target = i < 200 ? 2000 * std::sin(6.283185307179586 * 20 * i / 1000) : 10000;
      double const want = ref.Command(float(target), w, zeta);
      ASSERT_NEAR(x.runBlocks(float(target), float(target)), want, 0.05 + 2e-5 * std::fabs(want))
          << k.calTemperature << " " << k.model << " " << k.motionRate << " sample " << i;
    }
  }
}

// The oscillation detector against the record's filters worked out here
// (the high-pass of the error signals over 256 and the low-pass of the
// position, sum convention) and the record's limits: N 600, N3 2000, K1
// 2000, K2 3200, K3 240, a count limit of 7, a crossing margin of 6400,
// the energy ratios 3 and 2.
struct DetectorBiquad {
  double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double Step(double x) {
    double const y = b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

sOisEsDetectorParams DetectorRecord(uint32_t state) {
  return {state, 0, 25600, 600, 2000, 240, 3200, 2000, 7, 3840, 6400, 2560, 7680, 3, 2,
          {0.98238546f, -1.9647709f, 0.98238546f, 1.9644606f, -0.96508116f},
          {0.010432414f, 0.020864828f, 0.010432414f, 1.6909964f, -0.73272604f}, {0, 0}};
}

// The first sample at which the detector reports, and what: the energies
// above their section or hold limits give 1 (and restart); in a watching
// state with counting, EB above 600 x 240 and above 3 EA with 7 crossings
// of a band edge gives 4 (lower) or 5 (upper), above 2 EA with 7 crossings
// of an edge widened by 6400 gives 2 or 3.
struct Report {
  int sample, result;
};

Report Expected(uint32_t state, bool counting, float low, float high, int samples, float (*a)(int),
                float (*b)(int), float (*c)(int)) {
  DetectorBiquad const hp{0.98238546, -1.9647709, 0.98238546, 1.9644606, -0.96508116};
  DetectorBiquad const lp{0.010432414, 0.020864828, 0.010432414, 1.6909964, -0.73272604};
  DetectorBiquad fa = hp, fb = hp, fc = lp;
  double ea = 0, eb = 0, last = 0;
  int band[2] = {}, wide[2] = {};
  double const n = state == 3 ? 2000 : 600;
  if (state != 2 && state != 3 && state != 5) return {-1, 0};  // only watching and holding report
  for (int i = 0; i < samples; ++i) {
    double const ya = fa.Step(a(i) / 256.0), yb = fb.Step(b(i) / 256.0), p = fc.Step(c(i));
    ea += ya * ya, eb += yb * yb;
    if (ea > n * 2000 || eb > n * 3200) return {i, 1};
    if (state != 3 && counting) {
      if (i > 0) {
        double const edges[4] = {low, high, low - 6400.0, high + 6400.0};
        int* const counts[4] = {&band[0], &band[1], &wide[0], &wide[1]};
        for (int e = 0; e < 4; ++e)
          if ((last < edges[e]) != (p < edges[e])) ++*counts[e];
      }
      if (eb > 600 * 240) {
        if (eb > 3 * ea && (band[0] >= 7 || band[1] >= 7)) return {i, band[0] >= band[1] ? 4 : 5};
        if (eb > 2 * ea && (wide[0] >= 7 || wide[1] >= 7)) return {i, wide[0] >= wide[1] ? 2 : 3};
      }
    }
    last = p;
  }
  return {-1, 0};
}

float Quiet(int) { return 0; }
float Loud(int i) { return 25600 * std::sin(6.2831853f * 0.2f * float(i)); }      // 100 after the / 256
float Buzz(int i) { return 7680 * std::sin(6.2831853f * 0.2f * float(i) + 1); }   // 30
float Faint(int i) { return 2560 * std::sin(6.2831853f * 0.2f * float(i) + 1); }  // 10: EB stays low
float Hum(int i) { return 4580 * std::sin(6.2831853f * 0.23f * float(i)); }      // EB / EA about 2.8
float Murmur(int i) { return 5800 * std::sin(6.2831853f * 0.23f * float(i)); }   // EB / EA about 1.75
float Still(int) { return 0; }
// The position swinging 3000 at 5 Hz around an edge of the band -10000 to
// 10000 or of that band widened by 6400.
float AroundLow(int i) { return -10000 + 3000 * std::sin(6.2831853f * 0.005f * float(i)); }
float AroundHigh(int i) { return 10000 + 3000 * std::sin(6.2831853f * 0.005f * float(i)); }
float AroundWideLow(int i) { return -16400 + 3000 * std::sin(6.2831853f * 0.005f * float(i)); }
float AroundWideHigh(int i) { return 16400 + 3000 * std::sin(6.2831853f * 0.005f * float(i)); }

TEST_F(CameraOisControllerLoad, TheOscillationDetectorReportsByItsRecord) {
  struct {
    char const* what;
    uint32_t state;
    bool counting;
    float (*a)(int);
    float (*b)(int);
    float (*c)(int);
    int result;
  } const cases[] = {
      {"error A over its section limit", 2, true, Loud, Quiet, Still, 1},
      {"error B over its section limit", 5, false, Quiet, Loud, Still, 1},
      {"error A over its hold limit", 3, true, Loud, Quiet, Still, 1},
      {"error B over its hold limit", 3, false, Quiet, Loud, Still, 1},
      {"the lower band edge", 2, true, Quiet, Buzz, AroundLow, 4},
      {"the upper band edge", 5, true, Quiet, Buzz, AroundHigh, 5},
      {"the widened lower edge", 2, true, Quiet, Buzz, AroundWideLow, 2},
      {"the widened upper edge", 2, true, Quiet, Buzz, AroundWideHigh, 3},
      {"a band edge, EB under 3 EA", 2, true, Hum, Buzz, AroundLow, 0},
      {"a widened edge, EB over 2 EA", 2, true, Hum, Buzz, AroundWideLow, 2},
      {"a widened edge, EB under 2 EA", 2, true, Murmur, Buzz, AroundWideLow, 0},
      {"crossings, EB under its limit", 2, true, Quiet, Faint, AroundLow, 0},
      {"crossings, not counting", 2, false, Quiet, Buzz, AroundLow, 0},
      {"crossings while holding", 3, true, Quiet, Buzz, AroundLow, 0},
      {"an armed detector", 1, true, Loud, Loud, AroundLow, 0},
  };
  int const kSamples = 2400;
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    sOisEsDetectorParams const record = DetectorRecord(k.state);
    Report const want = Expected(k.state, k.counting, -10000, 10000, kSamples, k.a, k.b, k.c);
    ASSERT_EQ(want.result, k.result) << k.what << ": the reference itself";
    Report got{-1, 0};
    for (int i = 0; i < kSamples && got.result == 0; ++i) {
      int const r = x.esFilterUpdateAndCheck(k.a(i), k.b(i), k.c(i), &record, -10000, 10000, k.counting);
      if (r != 0) got = {i, r};
    }
    EXPECT_EQ(got.result, want.result) << k.what;
    EXPECT_EQ(got.sample, want.sample) << k.what;
    if (want.result != 1) continue;
    // The energies restart: the next report comes as late again.
    int next = -1;
    for (int i = got.sample + 1; i < 4 * kSamples && next < 0; ++i)
      if (x.esFilterUpdateAndCheck(k.a(i), k.b(i), k.c(i), &record, -10000, 10000, k.counting) == 1) next = i;
    EXPECT_NEAR(next - got.sample, got.sample + 1, 3) << k.what;
  }
}

// The first error word's bits as their numbers, from the calibration
// update of set 0 (first mode 70-80 Hz, Q 4-9; second mode 193.1-226.7
// Hz, Q 17.5-32.5) with the update modes of its working copy changed here
// (no built-in set carries the second-mode or unsupported modes), and the
// implausible inner-loop model of set 22 calibrated with a Q of 0.
TEST_F(CameraOisControllerLoad, TheUpdateRefusalsAsTheirNumbers) {
  struct {
    uint32_t f1, q1, f2, q2, qWo;
    float f0, Q, f2v, Q2v;
    uint32_t errors;
  } const cases[] = {
      {1, 0, 0, 0, 0, 90, 6, 0, 0, 0x1},
      {0, 1, 0, 0, 0, 75, 12, 0, 0, 0x2},
      {0, 0, 1, 0, 0, 75, 6, 250, 0, 0x4},
      {0, 0, 0, 1, 0, 75, 6, 0, 40, 0x8},
      {0, 0, 1, 1, 0, 75, 6, 210, 25, 0},
      {7, 0, 0, 0, 0, 75, 6, 0, 0, 0x10},
      {0, 2, 0, 0, 0, 75, 6, 0, 0, 0x20},  // the inner loop's Q without an inner loop
      {0, 0, 3, 0, 0, 75, 6, 0, 0, 0x40},
      {0, 0, 0, 2, 0, 75, 6, 0, 0, 0x80},
      {0, 0, 0, 0, 2, 75, 6, 0, 0, 0x20},
      {0, 0, 0, 0, 1, 75, 12, 0, 0, 0x2},
  };
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    x.setDefaultControlParams(0, nullptr);
    auto& modes = const_cast<sOisModeBlock&>(x.Set().modes);
    modes.f1 = k.f1, modes.q1 = k.q1, modes.f2 = k.f2, modes.q2 = k.q2, modes.qWo = k.qWo;
    sNVMUpdateParams nvm{};
    nvm.f0 = k.f0, nvm.Q = k.Q, nvm.f2 = k.f2v, nvm.Q2 = k.Q2v;
    x.updateControlParamsWithNVM(&nvm);
    EXPECT_EQ(x.Errors(), k.errors) << k.f1 << k.q1 << k.f2 << k.q2 << k.qWo;
  }
  COisControllerLoad il("IL", nullptr);
  sNVMUpdateParams nvm{};
  nvm.f0 = 62, nvm.Q = 0;
  il.setDefaultControlParams(22, &nvm);
  il.updateControlParamsWithNVM(&nvm);
  EXPECT_EQ(il.Errors(), 0x1000u);
}

// The clamp to the measured position takes a target more than 20 away
// from the low-passed measured position (1000.4 after a long rest at
// 1000), and keeps one 20 or less away; the first safe step of mode 0
// (decay 0.9, park 0) moves the position to 0.9 of it.
TEST_F(CameraOisControllerLoad, TheClampTakesATargetMoreThanTwentyAway) {
  struct {
    int32_t target;
    float position;
  } const cases[] = {{1021, 900}, {1020, 918}, {980, 900}, {981, 882.9f}};
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    x.setDefaultControlParams(0, nullptr);
    for (int i = 0; i < 200; ++i) x.run(1000, 1000);
    x.SetClampToMeasured(true);
    x.setSafeStateParams({0.9f, 0, k.target, 0});
    (void)x.safeState();
    EXPECT_FLOAT_EQ(x.getSafeStatePosEstimate(), k.position) << k.target;
  }
}

// Without a calibration record the observer and the feed-forward are not
// built, and each says so at the error level (10) and above.
TEST_F(CameraOisControllerLoad, ANullCalibrationIsRefusedWithItsLine) {
  yomble::testing::CaptureLogger();
  for (int level : {9, 10}) {
    yomble::testing::Clear();
    COisControllerLoad x("ControllerLoadX", nullptr);
    x.DbgLevelSet(level);
    x.setDefaultControlParams(24, nullptr);
    x.initializeDOB(nullptr);
    x.initializeFFW(nullptr);
    EXPECT_FALSE(x.queryUseRunBlocksStepMethod());
    std::string const log = yomble::testing::Captured();
    if (level < 10) {
      EXPECT_EQ(log, "") << level;
      continue;
    }
    EXPECT_NE(log.find("ERR: "), std::string::npos) << log;
    EXPECT_NE(log.find("ControllerLoadX: initializeDOB: Invalid NULL param"), std::string::npos) << log;
    EXPECT_NE(log.find("ControllerLoadX: initializeFFW: Invalid NULL param"), std::string::npos) << log;
  }
}

// The state word as its numbers: 0 not loaded, 1 loaded, 2 the
// state-space method, 3 the block method, 4 the safe state, 5 the
// recovery ramp.
TEST_F(CameraOisControllerLoad, TheStateWordAsItsNumbers) {
  EXPECT_EQ(c.State(), 0u);
  c.setDefaultControlParams(0, nullptr);
  EXPECT_EQ(c.State(), 1u);
  c.run(0, 0);
  EXPECT_EQ(c.State(), 2u);
  c.setSafeStateParams({0.9f, 0, 0, 0});
  c.safeState();
  EXPECT_EQ(c.State(), 4u);
  c.setEsdRecoveryModeParmas(0, 100);
  EXPECT_EQ(c.State(), 5u);
  COisControllerLoad b("B", nullptr);
  sNVMUpdateParams nvm{};
  nvm.f0 = 60, nvm.Q = 1.1f, nvm.calTemperature = 30;
  b.setDefaultControlParams(24, &nvm);
  b.updateControlParamsWithNVM(&nvm);
  b.runBlocks(0, 0);
  EXPECT_EQ(b.State(), 3u);
}

// The decay ends once the command is 0.001 or less: the number of
// non-zero commands is worked out here from the start command.
TEST_F(CameraOisControllerLoad, TheSafeDecayEndsAtATenthOfAThousandth) {
  for (int32_t mode : {0, 2}) {
    for (float decay : {0.5f, 0.9f}) {
      COisControllerLoad x("X", nullptr);
      x.setDefaultControlParams(0, nullptr);
      Resonator plant(75, 6, 0.001);
      double y = 0;
      for (int i = 0; i < 2000; ++i) y = plant.Step(x.run(100, float(y)));
      x.setSafeStateParams({decay, mode, 100, -500});
      float u = x.LastCommand();
      int want = 0;
      while (std::fabs(u) > 0.001f) u *= decay, ++want;
      int got = 0;
      while (x.safeState() != 0 && got < 1000) ++got;
      EXPECT_EQ(got, want) << mode << " " << decay;
      EXPECT_EQ(x.getSafeStatePosEstimate(), -500.f) << mode << " " << decay;
    }
  }
}

// Set 24's disturbance observer (mode 1, a 35 Hz low-pass of gain 1) on a
// stage held at 0: the inverse plant sees nothing, so the correction is
// the low-pass of minus the command of the sample before, against the
// same law without its observer and that low-pass worked out here.
TEST_F(CameraOisControllerLoad, TheObserverLowPassesTheLastCommand) {
  sNVMUpdateParams nvm{};
  nvm.f0 = 60, nvm.Q = 1.1f, nvm.calTemperature = 30;
  COisControllerLoad with("W", nullptr), without("N", nullptr);
  for (COisControllerLoad* x : {&with, &without}) {
    x->setDefaultControlParams(24, &nvm);
    x->updateControlParamsWithNVM(&nvm);
  }
  const_cast<sOisObserverBlock&>(without.Set().obs).enabled = 0;
  double const T = 0.001, tau = 0.5 / (3.141592653589793 * 35);
  double const k = T / (2 * tau + T), p = (2 * tau - T) / (2 * tau + T);
  double x1 = 0, y1 = 0, last = 0;
  for (int i = 0; i < 200; ++i) {
    float const target = i < 10 ? 0 : 2560;
    double const u = without.runBlocks(target, 0);
    double const q = -last;
    double const d = k * (q + x1) + p * y1;
    x1 = q, y1 = d;
    double const want = u - d;
    last = want;
    ASSERT_NEAR(with.runBlocks(target, 0), want, 1e-3 + 1e-4 * std::fabs(want)) << i;
  }
}

// The inner-loop model of set 22 (gain 3.774, pole -0.5095; its range
// row 57-67 Hz) is built for the mode the observer takes, and plausible
// when its frequency lies within 0.9 and 1.3 of the calibrated one and its
// quality factor above 0.3 and below the calibrated one. Calibrations far
// from the row carry their mode as a valid second measurement too; one
// without it falls back on the set's 62 Hz. The model's own figures are
// read back, the verdict is the bounds'.
TEST_F(CameraOisControllerLoad, TheInnerLoopModelIsPlausibleInsideItsBounds) {
  struct {
    float f0, Q;
    bool second;
    double ratioLo, ratioHi;  // where the model's frequency lies
    bool plausible;
  } const cases[] = {
      {100, 1.18f, true, 0.85, 0.9, false}, {100, 1.2f, true, 0.9, 0.95, true},
      {100, 1.22f, true, 0.9, 1.3, true},   {110, 3, true, 1.2, 1.3, true},
      {116, 3, true, 1.3, 1.4, false},      {62, 0.76f, false, 1.0, 1.1, true},
      {100, 1.22f, false, 0.6, 0.7, false},  // the set's 62 Hz against the calibrated 100
  };
  for (auto const& k : cases) {
    COisControllerLoad x("X", nullptr);
    sNVMUpdateParams nvm{};
    nvm.f0 = k.f0, nvm.Q = k.Q;
    if (k.second) nvm.flags = 1, nvm.kind = 1, nvm.f0b = k.f0, nvm.Qb = k.Q;
    x.setDefaultControlParams(22, &nvm);
    x.updateControlParamsWithNVM(&nvm);
    double const ratio = x.IlModelF() / k.f0;
    ASSERT_GT(ratio, k.ratioLo) << k.f0 << " " << k.Q << " " << k.second;
    ASSERT_LT(ratio, k.ratioHi) << k.f0 << " " << k.Q << " " << k.second;
    EXPECT_LT(x.IlModelQ(), k.Q);
    EXPECT_GE(x.IlModelQ(), 0.5f);  // a real pole pair folds to 0.5
    EXPECT_EQ(x.IlModelPlausible(), k.plausible) << k.f0 << " " << k.Q << " " << k.second;
    EXPECT_EQ(x.Errors(), k.plausible ? 0u : 0x1000u) << k.f0 << " " << k.Q << " " << k.second;
  }
}
}  // namespace
