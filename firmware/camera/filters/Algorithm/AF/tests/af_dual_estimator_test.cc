// The dual-camera focus relation estimator: the first measurement, the
// range checks, the gate, the window's re-centring, the mode policy and
// the configurations a tuning can hand it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/af_dual_estimator.h"

namespace {

MasterSlaveAFEstimator Defaults() {
  MasterSlaveAFEstimator e;
  e.setDefaultConfigParams();
  e.reset();
  return e;
}

void Update(MasterSlaveAFEstimator& e, float x, float y, float t) {
  MasterSlaveAFEstimatorInputs const in{x, y, t};
  e.update(&in);
}

}  // namespace

TEST(DualFocusEstimator, TheFirstMeasurementSitsOnTheStartingModel) {
  MasterSlaveAFEstimator e = Defaults();
  Update(e, 4.0f, 6.68f, 0.5f);
  EXPECT_EQ(e.outStatus, 0u);
  EXPECT_FLOAT_EQ(e.outTime, 0.5f);
  EXPECT_NEAR(e.outOffset, -4.2f, 1e-5f);  // r = 6.68 - (-4.2 + 2.72 x 4.0) = 0
  EXPECT_FLOAT_EQ(e.outSlope, 2.72f);
  double const R = 2.5e-5 + 2.72 * 2.72 * 2.25e-6;
  EXPECT_NEAR(e.outOffsetVar, 0.01 * R / (0.01 + R), 1e-9);
  EXPECT_FLOAT_EQ(e.maxMasterSeen, 4.0f);
}

TEST(DualFocusEstimator, MeasurementsOutOfRangeChangeNothing) {
  MasterSlaveAFEstimator e = Defaults();
  Update(e, 4.0f, 6.68f, 0.5f);
  float const var = e.outOffsetVar;
  for (auto xy : {std::pair<float, float>{3.9f, 6.68f}, {4.05f, 6.68f}, {4.0f, 6.5f}, {4.0f, 6.8f},
                  {std::nanf(""), 6.68f}, {4.0f, std::numeric_limits<float>::infinity()}}) {
    Update(e, xy.first, xy.second, 1.0f);
    EXPECT_EQ(e.outStatus, 0u);
    EXPECT_FLOAT_EQ(e.outOffsetVar, var);
    EXPECT_FLOAT_EQ(e.outTime, 0.5f);
  }
}

TEST(DualFocusEstimator, AgreeingRejectedMeasurementsRecentreTheOffset) {
  MasterSlaveAFEstimator e = Defaults();
  for (int k = 0; k < 20; ++k) Update(e, 4.0f, 6.68f, 0.5f + 0.1f * k);  // a well known offset
  ASSERT_EQ(e.outStatus, 0u);
  // The relation shifts by +0.06: each is rejected by the gate; the third
  // completes a window whose residuals agree, and the offset moves there.
  float const shifted[3][2] = {{3.99f, 6.713f}, {3.98f, 6.686f}, {4.0f, 6.74f}};
  for (int k = 0; k < 3; ++k) {
    Update(e, shifted[k][0], shifted[k][1], 3.0f + k);
    if (k < 2) {
      EXPECT_EQ(e.outStatus, 3u) << k;
    }
  }
  EXPECT_EQ(e.outStatus, 4u);
  double m = 0;
  for (auto const& s : shifted) m += s[1] - 2.72 * s[0];
  m /= 3;
  EXPECT_NEAR(e.outOffset, m, 1e-5);
  EXPECT_GT(e.outOffset, -4.141f);  // about 0.06 above the old relation
  EXPECT_FLOAT_EQ(e.outTime, 5.0f);
  EXPECT_LE(e.outOffsetVar, 0.01f);
  EXPECT_EQ(e.windowEmpty, 1);
  // The next measurement on the new relation is accepted.
  Update(e, 4.0f, 6.74f, 5.1f);
  EXPECT_EQ(e.outStatus, 0u);
}

// Residuals that agree to the last bit: the window's variance, a
// difference of large sums, rounds below zero; the re-centred offset's
// variance stays at zero or above.
TEST(DualFocusEstimator, AnExactlyAgreeingWindowGivesNoNegativeVariance) {
  MasterSlaveAFEstimator e = Defaults();
  for (int k = 0; k < 20; ++k) Update(e, 4.0f, 6.68f, 0.5f + 0.1f * k);
  ASSERT_EQ(e.outStatus, 0u);
  float const shifted[3][2] = {{3.99f, 6.70288038f}, {3.98f, 6.67568064f}, {4.0f, 6.73008013f}};
  for (auto const& xy : shifted) Update(e, xy[0], xy[1], 3.0f);
  ASSERT_EQ(e.outStatus, 4u);
  EXPECT_NEAR(e.outOffset, -4.14992f, 1e-5f);
  EXPECT_GE(e.outOffsetVar, 0.0f);
  EXPECT_GE(e.offsetVar, 0.0f);
}

TEST(DualFocusEstimator, ARejectedMasterBeyondEveryAcceptedOneStaysOutOfTheWindow) {
  MasterSlaveAFEstimator e = Defaults();
  Update(e, 3.99f, 6.6528f, 0.5f);  // accepted at 3.99
  ASSERT_EQ(e.outStatus, 0u);
  Update(e, 4.0f, 6.74f, 1.0f);  // rejected, and 4.0 is above 3.99
  EXPECT_EQ(e.outStatus, 3u);
  EXPECT_EQ(e.windowTotal, 0u);
  EXPECT_EQ(e.windowEmpty, 1);
}

TEST(DualFocusEstimator, TheModePolicyHandsOverToTheSlope) {
  MasterSlaveAFEstimatorConfigParams c;
  c.modePolicy = 0;
  MasterSlaveAFEstimator e;
  e.setConfigParams(&c);
  e.reset();
  int toSlope = -1, back = -1;
  for (int k = 0; k < 400 && back < 0; ++k) {
    Update(e, 3.96f + 0.0002f * (k % 400), 2.72f * (3.96f + 0.0002f * (k % 400)) - 4.2f, 0.1f + 0.01f * k);
    if (toSlope < 0 && e.mode == 1) toSlope = k;
    if (toSlope >= 0 && e.mode == 0) back = k;
  }
  EXPECT_GE(toSlope, 0);
  EXPECT_LT(e.outOffsetVar, 0.012f);
  // With policy 1 the mode stays on the offset.
  MasterSlaveAFEstimator o = Defaults();
  for (int k = 0; k < 100; ++k) Update(o, 4.0f, 6.68f, 0.1f + 0.01f * k);
  EXPECT_EQ(o.mode, 0u);
}

TEST(DualFocusEstimator, ConfigurationsFromTheTuning) {
  struct Case {
    char const* what;
    void (*edit)(MasterSlaveAFEstimatorConfigParams&);
    uint8_t valid;
    uint32_t windowLen;
    uint8_t windowOn = 1;  // a length outside 3 to 5 leaves a new estimator's window off
  } const cases[] = {
      {"defaults", [](MasterSlaveAFEstimatorConfigParams&) {}, 1, 3},
      {"length 7", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 7; }, 1, 5, 0},
      {"length 6", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 6; }, 1, 5, 0},
      {"length 2", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 2; }, 1, 3, 0},
      {"length 0", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 0; }, 1, 3, 0},
      {"length 4", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 4; }, 1, 4},
      {"length 5", [](MasterSlaveAFEstimatorConfigParams& c) { c.windowLength = 5; }, 1, 5},
      {"negative variance", [](MasterSlaveAFEstimatorConfigParams& c) { c.minOffsetVar = -1.0f; }, 0, 3},
      {"NaN variance", [](MasterSlaveAFEstimatorConfigParams& c) { c.maxOffsetVar = std::nanf(""); }, 0, 3},
      {"NaN noise", [](MasterSlaveAFEstimatorConfigParams& c) { c.slaveNoiseVar = std::nanf(""); }, 0, 3},
      {"infinite gate",
       [](MasterSlaveAFEstimatorConfigParams& c) { c.gate = std::numeric_limits<float>::infinity(); }, 0, 3},
  };
  for (auto const& k : cases) {
    MasterSlaveAFEstimatorConfigParams c;
    k.edit(c);
    MasterSlaveAFEstimator e;
    e.setConfigParams(&c);
    e.reset();
    EXPECT_EQ(e.configValid, k.valid) << k.what;
    EXPECT_EQ(e.windowLen, k.windowLen) << k.what;
    EXPECT_EQ(e.windowOn, k.windowOn) << k.what;
    EXPECT_FLOAT_EQ(e.invN, k.windowOn ? 1.0f / static_cast<float>(k.windowLen) : 0.0f) << k.what;
    EXPECT_FLOAT_EQ(e.invN1, k.windowOn ? 1.0f / static_cast<float>(k.windowLen - 1) : 0.0f) << k.what;
    EXPECT_FLOAT_EQ(e.windowSlope, k.windowOn ? 2.72f : 0.0f) << k.what;
    if (k.valid) {
      EXPECT_FLOAT_EQ(e.config.windowVarCap, 0.01f) << k.what;  // unset: the largest offset variance
    }
    Update(e, 4.0f, 6.68f, 0.5f);
    EXPECT_EQ(e.outTime, k.valid ? 0.5f : 0.0f) << k.what;  // an invalid one ignores every measurement
  }
}

// A length outside 3 to 5 after a configuration that set the window up
// keeps the window on, with its slope, and averages over the length kept;
// on a new estimator the window stays off and rejected measurements never
// move the offset.
TEST(DualFocusEstimator, AWindowLengthOutsideThreeToFiveKeepsTheEarlierWindow) {
  MasterSlaveAFEstimatorConfigParams four;
  four.windowLength = 4;
  four.initialSlope = 2.7f;
  MasterSlaveAFEstimatorConfigParams seven;
  seven.windowLength = 7;
  MasterSlaveAFEstimator e;
  e.setConfigParams(&four);
  e.setConfigParams(&seven);
  e.reset();
  EXPECT_EQ(e.windowOn, 1);
  EXPECT_EQ(e.windowLen, 5u);
  EXPECT_FLOAT_EQ(e.windowSlope, 2.7f);
  EXPECT_FLOAT_EQ(e.invN, 0.2f);
  EXPECT_FLOAT_EQ(e.invN1, 0.25f);
  for (int k = 0; k < 20; ++k) Update(e, 4.0f, 6.68f, 0.5f + 0.1f * k);
  ASSERT_EQ(e.outStatus, 0u);
  // Five rejected measurements whose residuals y - 2.7 x agree (-4.06,
  // within 0.002): the fifth re-centres the offset on their mean.
  float const shifted[5][2] = {{3.99f, 6.715f}, {3.98f, 6.685f}, {4.0f, 6.74f}, {3.995f, 6.7275f}, {3.985f, 6.6975f}};
  double m = 0;
  for (int k = 0; k < 5; ++k) {
    Update(e, shifted[k][0], shifted[k][1], 3.0f + k);
    EXPECT_EQ(e.outStatus, k < 4 ? 3u : 4u) << k;
    m += shifted[k][1] - 2.7 * shifted[k][0];
  }
  m /= 5;
  EXPECT_NEAR(e.outOffset, m, 1e-5);
  EXPECT_GE(e.outOffsetVar, 0.0f);
  EXPECT_LT(e.outOffsetVar, 2.0e-4f);
  // A new estimator given length 7 keeps its window off.
  MasterSlaveAFEstimator f;
  f.setConfigParams(&seven);
  f.reset();
  for (int k = 0; k < 20; ++k) Update(f, 4.0f, 6.68f, 0.5f + 0.1f * k);
  float const offset = f.outOffset;
  for (int k = 0; k < 5; ++k) {
    Update(f, shifted[k][0], shifted[k][1] + 0.01f, 3.0f + k);
    EXPECT_EQ(f.outStatus, 3u) << k;
  }
  EXPECT_FLOAT_EQ(f.outOffset, offset);
  EXPECT_EQ(f.windowEmpty, 1);
}

TEST(DualFocusEstimator, TheWrapperReseedsOnEachStart) {
  CAMSAFWrapper w("AMSAFDrv", nullptr);
  w.Initialize(nullptr);
  w.Update(4.0f, 6.68f, 2.0f);
  w.Update(4.0f, 6.70f, 3.0f);
  ASSERT_EQ(w.GetMeasurementStatus(), 0u);
  EXPECT_GT(w.GetOffset(), -4.2f);
  // The capture filter restarts its time base: the model starts again from
  // the tuning's, with no negative time step.
  w.Initialize(nullptr);
  EXPECT_EQ(w.GetMeasurementStatus(), 0u);  // the last status stays
  w.Update(4.0f, 6.68f, 0.2f);
  EXPECT_EQ(w.GetMeasurementStatus(), 0u);
  double const R = 2.5e-5 + 2.72 * 2.72 * 2.25e-6;
  EXPECT_NEAR(w.GetOffsetCovariance(), 0.01 * R / (0.01 + R), 1e-9);
  EXPECT_NEAR(w.GetOffset(), -4.2f, 1e-5f);
  EXPECT_FLOAT_EQ(w.GetSlope(), 2.72f);
}

TEST(DualFocusEstimator, ATimeThatGoesBackAddsNoProcessNoise) {
  MasterSlaveAFEstimator e = Defaults();
  Update(e, 4.0f, 6.68f, 5.0f);
  float const v = e.outOffsetVar;
  Update(e, 4.0f, 6.68f, 1.0f);  // dt -4 counts as 0
  MasterSlaveAFEstimator f = Defaults();
  Update(f, 4.0f, 6.68f, 5.0f);
  Update(f, 4.0f, 6.68f, 5.0f);  // dt 0
  EXPECT_FLOAT_EQ(e.outOffsetVar, f.outOffsetVar);
  EXPECT_LT(e.outOffsetVar, v);
}

// The defaults leave the window's variance cap as an earlier configuration
// set it: three rejected measurements whose residuals spread by 0.007
// (sample variance 4.9e-5, as rounded in single precision within 1e-5)
// re-centre the offset with twice that variance, or with the earlier cap
// where it is lower.
TEST(DualFocusEstimator, TheDefaultsKeepTheWindowsVarianceCap) {
  struct Case {
    char const* what;
    float earlierCap;  // 0: no earlier configuration
    float var, tolerance;
  } const cases[] = {
      {"no earlier configuration", 0.0f, 9.8e-5f, 3.0e-5f},
      {"an earlier cap of 1e-5", 1.0e-5f, 1.0e-5f, 0.0f},
  };
  for (auto const& k : cases) {
    CAMSAFWrapper w("AMSAFDrv", nullptr);
    if (k.earlierCap > 0.0f) {
      MasterSlaveAFEstimatorConfigParams c;
      c.windowVarCap = k.earlierCap;
      w.Initialize(&c);
    }
    w.Initialize(nullptr);
    EXPECT_FLOAT_EQ(w.Estimator().config.windowVarCap, k.earlierCap > 0.0f ? k.earlierCap : 0.01f) << k.what;
    for (int i = 0; i < 20; ++i) w.Update(4.0f, 6.68f, 0.5f + 0.1f * i);
    ASSERT_EQ(w.GetMeasurementStatus(), 0u) << k.what;
    float const shifted[3][2] = {{3.99f, 6.7198f}, {3.98f, 6.6856f}, {4.0f, 6.733f}};
    for (int i = 0; i < 3; ++i) w.Update(shifted[i][0], shifted[i][1], 3.0f + i);
    ASSERT_EQ(w.GetMeasurementStatus(), 4u) << k.what;
    EXPECT_NEAR(w.GetOffset(), -4.14f, 1e-4f) << k.what;
    EXPECT_NEAR(w.GetOffsetCovariance(), k.var, k.tolerance) << k.what;
  }
}

// The default configuration, as a tuning without one gets it, and its gate
// of 9 on a second measurement: a normalised innovation squared of 8.5 is
// accepted, one of 9.5 rejected.
TEST(DualFocusEstimator, TheDefaultConfiguration) {
  MasterSlaveAFEstimator e = Defaults();
  MasterSlaveAFEstimatorConfigParams const& c = e.config;
  EXPECT_EQ(c.configWord, 1u);
  EXPECT_EQ(c.modePolicy, 1u);
  EXPECT_EQ(c.windowLength, 3u);
  struct {
    char const* what;
    float value, expected;
  } const fields[] = {
      {"masterNoiseVar", c.masterNoiseVar, 2.25e-6f},
      {"slaveNoiseVar", c.slaveNoiseVar, 2.5e-5f},
      {"slopeProcessNoise", c.slopeProcessNoise, 1.5e-6f},
      {"offsetProcessNoise", c.offsetProcessNoise, 1.0e-7f},
      {"slopeModeExitVar", c.slopeModeExitVar, 0.012f},
      {"slopeModeEnterVar", c.slopeModeEnterVar, 2.0e-5f},
      {"minSlopeVar", c.minSlopeVar, 1.0e-4f},
      {"minOffsetVar", c.minOffsetVar, 2.25e-6f},
      {"maxSlopeVar", c.maxSlopeVar, 0.02f},
      {"maxOffsetVar", c.maxOffsetVar, 0.01f},
      {"masterMin", c.masterMin, 3.95f},
      {"masterMax", c.masterMax, 4.04f},
      {"slaveMin", c.slaveMin, 6.55f},
      {"slaveMax", c.slaveMax, 6.75f},
      {"initialSlope", c.initialSlope, 2.72f},
      {"initialOffset", c.initialOffset, -4.2f},
      {"masterRef", c.masterRef, 0.0f},
      {"slaveRef", c.slaveRef, 0.0f},
      {"gate", c.gate, 9.0f},
      {"windowVarThreshold", c.windowVarThreshold, 1.0e-4f},
      {"windowVarFactor", c.windowVarFactor, 2.0f},
      {"the starting slope variance", e.initSlopeVar, 0.02f},
      {"the starting offset variance", e.initOffsetVar, 0.01f},
  };
  for (auto const& f : fields) EXPECT_FLOAT_EQ(f.value, f.expected) << f.what;
  for (double nis : {8.5, 9.5}) {
    MasterSlaveAFEstimator g = Defaults();
    Update(g, 4.0f, 6.68f, 0.5f);
    ASSERT_EQ(g.outStatus, 0u);
    double const S = g.offsetVar + 2.5e-5 + 2.72 * 2.72 * 2.25e-6;
    float const y = static_cast<float>(g.offset + 2.72 * 4.0 + std::sqrt(nis * S));
    Update(g, 4.0f, y, 0.5f);
    EXPECT_EQ(g.outStatus, nis < 9.0 ? 0u : 3u) << nis;
  }
}
