// The focus servo's stability monitor and offset estimation: the
// overshoot ratio of a step, when a step yields offset samples, the two
// phases of convergence against an actuator that applies the estimate, the
// valid-sample time-out, the offset limit, and the host's offset-estimation
// record (malformed values included) through the servo on the focus plant.
#include "camera/lens_aps_offset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "actuator_devices/focus_plant.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "capture.h"
#include "plant_actuator.h"

namespace {

using yomble::testing::Captured;

// An actuator that keeps the estimate it is given (um) and reports it.
class EstimateKeeper : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  void ApsSetZOffsetEst(float e) override { estimate = e, ++sets; }
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override { *a = estimate, *b = 0, *c = 0; }
  // The corrected height: the Hall height with its drift, less the
  // estimate, and a little sensor noise (+2, -1, -1 of 1/256 um: an
  // offset sample that is exactly 0 is not applied, so a noiseless
  // reading would stop the estimate half a unit short); the open-loop
  // height is the plant's own.
  int32_t ApsCorrectedZGet() override {
    int z = 0;
    APSDeltaGetPosition(&z, 0, 0, 0, false, false);
    return z + static_cast<int32_t>(std::lround((drift - estimate) * 256.0f)) + Noise();
  }
  int Noise() { return noise++ % 3 == 0 ? 2 : -1; }
  int ApsGcolValidGet() override { return 1; }
  float estimate = 0, drift = 0;
  int sets = 0;
  unsigned noise = 0;
};

// The estimator alone: samples of a still lens whose corrected height is
// `drift` um above its open-loop height, less the applied estimate.
struct Still {
  explicit Still(float d) : drift(d) { e.calculation = e.correction = true; }
  uint32_t Sample(int valid = 1, uint32_t countdown = 0, int32_t target = 2560) {
    float const z = 10.0f + drift - af.estimate;
    return e.Update(target, 2560, static_cast<int32_t>(std::lround(z * 256)) + af.Noise(), valid, countdown, &status);
  }
  actdev::FocusPlant plant;
  uint64_t now = 0;
  EstimateKeeper af{&plant, &now};
  CApsOffsetEstimator e{&af};
  float drift;
  uint32_t status = 0;
};

TEST(CameraLensApsOffset, TheOvershootRatioOfAStep) {
  struct {
    int32_t step;   // 1/256 um
    float ratio;    // for an overshoot of 1 um
  } const cases[] = {{5121, 25600.0f / 5121}, {5120, 0}, {-5121, 25600.0f / 5121}, {0, 0}};
  for (auto const& k : cases) {
    Still s(0);
    s.e.Reset();
    // The step: the lens overshoots by 1 um at sample 4 and settles.
    float const end = k.step / 256.0f, over = end + (k.step < 0 ? -1.0f : 1.0f);
    for (uint32_t i = 0; i < 30; ++i) {
      float const z = i < 4 ? 0.0f : (i == 4 ? over : end);
      s.e.Update(k.step, static_cast<int32_t>(end * 256), static_cast<int32_t>(std::lround(z * 256)), 1, 0, &s.status);
    }
    EXPECT_TRUE(s.e.SteadyState()) << k.step;
    EXPECT_NEAR(s.e.OvershootRatio(), k.ratio, 1e-3) << k.step;
    if (k.step != 0) {
      EXPECT_NEAR(s.e.Overshoot(), 1.0f, 1e-4) << k.step;
    }
  }
}

TEST(CameraLensApsOffset, WhenAStepYieldsOffsetSamples) {
  // Not in the first 24 samples of a step; from the 26th on every sample.
  Still s(3.0f);
  s.e.Reset();
  for (int i = 0; i < 25; ++i) s.Sample();
  EXPECT_EQ(s.e.Applications(), 0u);
  s.Sample();
  EXPECT_EQ(s.e.Applications(), 1u);
  EXPECT_NEAR(s.e.Accumulated(), -3.0f * 0.05f, 1e-4);
  EXPECT_NEAR(s.af.estimate, 3.0f * 0.05f, 1e-4);  // the actuator is given minus the sum
  // In motion (countdown above 1) no sample of the step yields one.
  Still m(3.0f);
  m.e.Reset();
  for (int i = 0; i < 100; ++i) m.Sample(1, 2);
  EXPECT_EQ(m.e.Applications(), 0u);
  // An invalid open-loop height yields none either; a new step starts the
  // count again.
  Still v(3.0f);
  v.e.Reset();
  for (int i = 0; i < 100; ++i) v.Sample(0);
  EXPECT_EQ(v.e.Applications(), 0u);
  for (int i = 0; i < 20; ++i) v.Sample(1, 0, 5000);
  EXPECT_EQ(v.e.StepSamples(), 20u);
  EXPECT_EQ(v.e.Applications(), 0u);
}

// The application on its own, after a still step has left an offset
// sample of 3 um without applying it (the open-loop height not valid): in
// phase 0 any positive validity applies it at gain 0.05, none other does;
// a fresh estimator, whose sample is 0, applies nothing.
TEST(CameraLensApsOffset, TheLatestSampleIsAppliedForAPositiveValidity) {
  struct {
    int valid;
    uint32_t applications;
  } const cases[] = {{1, 1}, {2, 1}, {0, 0}, {-1, 0}};
  for (auto const& k : cases) {
    Still s(3.0f);
    s.e.Reset();
    for (int i = 0; i < 30; ++i) s.Sample(0);
    ASSERT_TRUE(s.e.SteadyState());
    ASSERT_EQ(s.e.Applications(), 0u);
    EXPECT_EQ(s.e.APSEstimateOffset(k.valid, &s.status), uint32_t(CApsOffsetEstimator::kNone)) << k.valid;
    EXPECT_EQ(s.e.Applications(), k.applications) << k.valid;
    EXPECT_NEAR(s.af.estimate, k.applications ? 3.0f * 0.05f : 0.0f, 1e-3) << k.valid;
  }
  Still fresh(3.0f);
  fresh.e.Reset();
  EXPECT_EQ(fresh.e.APSEstimateOffset(1, &fresh.status), uint32_t(CApsOffsetEstimator::kNone));
  EXPECT_EQ(fresh.e.Applications(), 0u);
  EXPECT_EQ(fresh.af.sets, 0);
}

TEST(CameraLensApsOffset, TheEstimateConvergesInTwoPhases) {
  Still s(10.0f);
  s.e.Reset();
  uint32_t events = 0;
  int i = 0;
  for (; i < 5000 && !(events & CApsOffsetEstimator::kEnded); ++i) {
    events |= s.Sample();
    if (s.e.Phase() == 1 && s.e.Applications() == 401) {
      // Phase 1 takes only valid = 1.
      uint32_t const a = s.e.Applications();
      s.Sample(2);
      EXPECT_EQ(s.e.Applications(), a);
    }
  }
  // Phase 0 needs two checks (the first sees the whole change), phase 1
  // one at gain 0.01: the estimate stops after 600 applications.
  EXPECT_EQ(events, uint32_t(CApsOffsetEstimator::kEnded));
  EXPECT_EQ(s.e.Phase(), 2u);
  EXPECT_EQ(s.e.Applications(), 600u);
  EXPECT_FLOAT_EQ(s.e.Gain(), 0.01f);
  EXPECT_NEAR(s.af.estimate, 10.0f, 0.01f);
  EXPECT_FALSE(s.e.calculation);
  EXPECT_FALSE(s.e.correction);
  EXPECT_EQ(s.status, 0u);
  // Stopped: later samples apply nothing.
  s.Sample();
  EXPECT_EQ(s.e.Applications(), 600u);
}

TEST(CameraLensApsOffset, TimeOutsAndTheLimit) {
  struct {
    char const* what;
    uint32_t countdown, phase0Samples;
    uint32_t status;
  } const cases[] = {
      {"still, phase 0", 0, 0, 0x4},
      {"in motion, phase 0", 3, 0, 0xC},
      {"phase 1", 0, 500, 0x10},
  };
  for (auto const& k : cases) {
    Still s(10.0f);
    s.e.Reset();
    for (uint32_t i = 0; i < k.phase0Samples; ++i) s.Sample();
    s.e.validLimit = s.e.ValidSamples() + 50;
    uint32_t events = 0;
    for (int i = 0; i < 50; ++i) events |= s.Sample(1, k.countdown);
    EXPECT_EQ(s.status, k.status) << k.what;
    EXPECT_EQ(events, k.phase0Samples ? 0u : uint32_t(CApsOffsetEstimator::kTimedOut)) << k.what;
    EXPECT_FALSE(s.e.calculation) << k.what;
  }
  // An applied estimate beyond the limit with correction on.
  Still l(50.0f);
  l.e.Reset();
  l.e.offsetLimit = 1.0f;
  uint32_t events = 0;
  for (int i = 0; i < 60; ++i) events |= l.Sample();
  EXPECT_EQ(events & CApsOffsetEstimator::kPastLimit, uint32_t(CApsOffsetEstimator::kPastLimit));
  EXPECT_EQ(l.status & 0x20u, 0x20u);
}


// The monitor trace: each line of the estimator, as the log shows it.
TEST(CameraLensApsOffset, TheMonitorTraceLines) {
  std::string const f = "-?[0-9]+\\.[0-9]{6}", n = "-?[0-9]+\\.[0-9]{2}";
  std::string const rest = ", z: " + n + ", zG=10\\.00, SS=" + n + ", R= " + n + ", gSS=" + n + ", gR= " + n +
                           ", ofs= " + n + ", Ov= " + n + ", pOv= " + n + ",m=" + n + "\n";
  struct {
    char const* what;
    bool calculation;
    float drift;
    int valid;
    uint32_t countdown, samples, validLimit;
    std::string line;  // a pattern the log holds
  } const cases[] = {
      {"off", false, 0, 1, 0, 1, 4000, "ch3 SM: d: zt: 10\\.00" + rest},
      {"a sample", true, 0, 1, 0, 1, 4000, "ch3 SM: zt: 10\\.00" + rest},
      {"motion", true, 0, 1, 2, 1, 4000, "ch 3 OVERSHOOT DETECTION DSIABLED FOR THIS STEP\n"},
      {"sample 32", true, 0, 1, 0, 33, 4000, "ch 3 OVERSHOOT DETECTION STOPPPED FOR THIS STEP\n"},
      {"no steady state", true, 0, 1, 2, 26, 4000, "ch 3 SS DSIABLED DUE TO MOTION 2 &  z - RMS 0 Bz - RMS: 0\n"},
      {"skipped", true, 0, 0, 0, 1, 4000, "ch 3 Estimate skipped: mot: 0,  valid 0, tmp 0\\.000000\n"},
      {"valid", true, 3, 1, 0, 26, 4000, "ch 3 SS VALID OFFSET " + f + " GCOLValid 1\n"},
      {"applied", true, 3, 1, 0, 26, 4000, "ch 3 SM2: Offset applied " + f + " #########\n"},
      {"converged", true, 3, 1, 0, 300, 4000, "ch 3 STOPPED STOPPED \\(TIME 200\\) 1\n"},
      {"time-out", true, 3, 1, 0, 30, 30, "ch 3 OFFSETTIMEOUT \\(wrt MI\\) " + f + "\n"},
  };
  yomble::testing::CaptureLogger();
  for (auto const& k : cases) {
    Still s(k.drift);
    s.e.Reset();
    s.e.calculation = k.calculation;
    s.e.validLimit = k.validLimit;
    s.e.trace = 1;
    s.e.channel = 3;
    yomble::testing::Clear();
    for (uint32_t i = 0; i < k.samples; ++i) s.Sample(k.valid, k.countdown);
    EXPECT_TRUE(std::regex_search(Captured(), std::regex(k.line))) << k.what;
  }
  // Without the trace nothing is said.
  Still q(3);
  q.e.Reset();
  yomble::testing::Clear();
  for (int i = 0; i < 300; ++i) q.Sample();
  EXPECT_EQ(Captured(), "");
}

class ApsOffsetServo : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    af = new EstimateKeeper(&plant, &now);
    servo = new CLensCtrlApsDrv("LensDrv0", nullptr, af, nullptr, 0, nullptr);
    cal = lenstest::ServoCalibration(8);
    servo->ApsInitParameter(&cal);
  }
  void TearDown() override {
    delete servo;
    delete af;
  }
  void Tick() {
    sMotionDataMeta m{};
    m.kind = 2;
    m.acceleration = {0, 0, 1};
    m.gravity = {0, 0, 1};
    servo->ApsMotionDataProcess(&m);
    now += 1000000;
    servo->I2CEventApsOnly(now / 1000 * 6);
  }
  actdev::FocusPlant plant;
  uint64_t now = 0;
  EstimateKeeper* af = nullptr;
  CLensCtrlApsDrv* servo = nullptr;
  sApsCalData cal{};
};

TEST_F(ApsOffsetServo, TheServoLearnsTheDriftWhileHoldingTheLens) {
  af->drift = 6.0f;
  ASSERT_EQ(servo->ApsModeSet(1), 0);
  ASSERT_EQ(servo->ApsOffsetCorrModeSet(2), 0);  // monitor, calculation, correction
  servo->StartupChecks().ResetSensorCheck(false);  // the sensors checked already
  servo->ApsStart(false);
  servo->ApsPositionSet(2560);
  for (int i = 0; i < 3000 && servo->MonitorEnabled(); ++i) Tick();
  EXPECT_FALSE(servo->MonitorEnabled());
  EXPECT_EQ(servo->OffsetEstimator().Phase(), 2u);
  EXPECT_NEAR(af->estimate, 6.0f, 0.1f);
  EXPECT_EQ(servo->StatusFlags(), 0u);
  EXPECT_EQ(servo->endStopDone, 1);
  EXPECT_EQ(servo->ApsModeGet(), 1u);
  EXPECT_NEAR(plant.PositionUm(now), 10.0, 0.1);  // the lens held throughout
  // The statistics record carries the estimate's end.
  uint8_t stats[CApsStartupChecks::kStatsSize] = {};
  ASSERT_EQ(servo->ApsStartupCalStatsGet(stats), 0);
  float first = 0;
  std::memcpy(&first, stats + 12, 4);
  EXPECT_NEAR(first, 6.0f, 0.1f);
}

// The valid-sample time-out with the correction on stops the calculation
// and the correction and says so (0x4), but the servo keeps its run mode
// (no backup switch) and holds the lens where the host put it.
TEST_F(ApsOffsetServo, TheValidSampleTimeOutIsNoBackupSwitch) {
  af->drift = 6.0f;
  ASSERT_EQ(servo->ApsModeSet(1), 0);
  uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize] = {};
  auto put = [&](size_t at, uint32_t v) { std::memcpy(r + at, &v, 4); };
  put(0, 2);  // monitor, calculation, correction
  put(8, 100);  // the time-out after 100 valid samples, long before convergence
  put(12, 100 * 256);
  put(16, 600), put(20, 600), put(24, 150), put(28, 12), put(32, 30), put(36, 5), put(40, 4 * 256);
  ASSERT_EQ(servo->ApsOffsetCalParamSet(r), 0);
  servo->StartupChecks().ResetSensorCheck(false);
  servo->ApsStart(false);
  servo->ApsPositionSet(2560);
  ASSERT_TRUE(servo->OffsetCorrectionEnabled());
  for (int i = 0; i < 1000 && servo->OffsetCorrectionEnabled(); ++i) Tick();
  EXPECT_FALSE(servo->OffsetCorrectionEnabled());
  EXPECT_EQ(servo->StatusFlags() & 0x4u, 0x4u);
  EXPECT_EQ(servo->StatusFlags() & 0x100u, 0u);  // not the backup's
  for (int i = 0; i < 200; ++i) Tick();
  EXPECT_EQ(servo->ApsModeGet(), 1u);
  EXPECT_NEAR(plant.PositionUm(now), 10.0, 0.5);
}

TEST_F(ApsOffsetServo, AnEstimatePastTheLimitIsTheBackupMode) {
  af->drift = 30.0f;
  servo->ApsModeSet(8);
  servo->endStopDone = 1;
  uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize] = {};
  auto put = [&](size_t at, uint32_t v) { std::memcpy(r + at, &v, 4); };
  put(0, 2);
  put(8, 4000);
  put(12, 5 * 256);  // 5 um
  put(16, 600), put(20, 600), put(24, 150), put(28, 12), put(32, 30), put(36, 5), put(40, 4 * 256);
  ASSERT_EQ(servo->ApsOffsetCalParamSet(r), 0);
  servo->StartupChecks().ResetSensorCheck(false);
  servo->ApsStart(false);
  servo->ApsPositionSet(2560);
  for (int i = 0; i < 600 && servo->ApsModeGet() != 6; ++i) Tick();
  EXPECT_EQ(servo->ApsModeGet(), 6u);
  EXPECT_EQ(servo->StatusFlags() & 0x20u, 0x20u);
  EXPECT_FALSE(servo->MonitorEnabled());
  EXPECT_FALSE(servo->OffsetCorrectionEnabled());
  EXPECT_GT(af->estimate, 5.0f);
}

// With the monitor trace a switch to the backup mode is said once, by the
// forced backup and by the forced mode switch alike.
TEST_F(ApsOffsetServo, TheBackupSwitchIsSaidWithTheTrace) {
  for (bool const forced : {true, false}) {
    TearDown();
    SetUp();
    ASSERT_EQ(servo->ApsModeSet(1), 0);
    servo->MonitorTraceSet(1);
    yomble::testing::Clear();
    for (int i = 0; i < 2; ++i) {
      if (forced)
        servo->ApsOffsetForceBackupMode(true);
      else
        servo->APSDoModeSwitch(true);
    }
    // (A forced backup also names itself.)
    EXPECT_EQ(Captured(), std::string("LensDrv0: ********** ch 0 aps mode switched to 6\n") +
                              (forced ? "ApsAutoModeUpdate Force backup mode\n" : ""))
        << forced;
    EXPECT_EQ(servo->ApsModeGet(), 6u) << forced;
  }
}

TEST_F(ApsOffsetServo, TheHostsRecordAndItsReadBack) {
  struct {
    char const* what;
    uint32_t scheme;
    uint8_t forceBackup, arm;
    int32_t offsetLimit, high, low;
    uint32_t maxSamples, first, settle, step, threshold, validLimit;
    // read back
    int32_t limitBack, stepBack, threshold256Back;
    uint32_t statusBits;  // expected set
    uint32_t mode;
  } const cases[] = {
      {"defaults", 4, 0, 1, 10240, 600, 600, 150, 12, 30, 5, 1024, 4000, 40, 5, 4, 0, 0},
      {"forced backup", 2, 1, 0, 2560, 100, 200, 10, 1, 1, 1200, 300, 5, 10, 1200, 1, 0x100, 6},
      {"limits past any sensor", 1, 0, 1, -256, 0x7fffffff, -2147483647 - 1, 0, 0, 0, 0xffffffffu, 0xffffffffu, 0, -1,
       2147483647, 16777216, 0, 0},
      {"an unknown scheme", 9, 0, 0, 256, 600, 600, 150, 12, 30, 5, 1024, 4000, 1, 5, 4, 0, 0},
  };
  for (auto const& k : cases) {
    TearDown();
    SetUp();
    uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize] = {};
    auto put = [&](size_t at, uint32_t v) { std::memcpy(r + at, &v, 4); };
    put(0, k.scheme);
    r[4] = k.forceBackup, r[5] = k.arm;
    put(8, k.validLimit), put(12, static_cast<uint32_t>(k.offsetLimit)), put(16, static_cast<uint32_t>(k.high));
    put(20, static_cast<uint32_t>(k.low)), put(24, k.maxSamples), put(28, k.first), put(32, k.settle);
    put(36, k.step), put(40, k.threshold);
    ASSERT_EQ(servo->ApsModeSet(1), 0);
    ASSERT_EQ(servo->ApsOffsetCalParamSet(r), 0) << k.what;
    uint8_t back[CLensCtrlApsDrv::kOffsetRecordSize];
    std::memset(back, 0xee, sizeof back);
    ASSERT_EQ(servo->ApsOffsetCalParamGet(back), 0) << k.what;
    auto get = [&](size_t at) {
      int32_t v;
      std::memcpy(&v, back + at, 4);
      return v;
    };
    EXPECT_EQ(static_cast<uint32_t>(get(0)), k.scheme) << k.what;
    EXPECT_EQ(back[4], k.forceBackup) << k.what;
    EXPECT_EQ(back[5], k.arm) << k.what;
    EXPECT_EQ(back[6], 0) << k.what;
    EXPECT_EQ(static_cast<uint32_t>(get(8)), k.validLimit) << k.what;
    EXPECT_EQ(get(12), k.limitBack) << k.what;
    EXPECT_EQ(get(16), k.high) << k.what;
    EXPECT_EQ(get(20), k.low) << k.what;
    EXPECT_EQ(static_cast<uint32_t>(get(24)), k.maxSamples) << k.what;
    EXPECT_EQ(static_cast<uint32_t>(get(28)), k.first) << k.what;
    EXPECT_EQ(static_cast<uint32_t>(get(32)), k.settle) << k.what;
    EXPECT_EQ(get(36), k.stepBack) << k.what;
    EXPECT_EQ(get(40), k.threshold256Back) << k.what;
    EXPECT_EQ(servo->StatusFlags() & k.statusBits, k.statusBits) << k.what;
    EXPECT_EQ(servo->StartupChecks().EndStopArmed(), k.arm != 0) << k.what;
    if (k.mode) {
      EXPECT_EQ(servo->ApsModeGet(), k.mode) << k.what;
    }
    // The servo runs whatever the record said (no crash, the lens held or
    // the search walking within the drive's range).
    servo->ApsStart(false);
    for (int i = 0; i < 300; ++i) Tick();
    EXPECT_LE(std::abs(af->Code()), 1023) << k.what;
  }
  // Without a position system nothing is taken or written.
  TearDown();
  af = new EstimateKeeper(&plant, &now, false, true);
  servo = new CLensCtrlApsDrv("LensDrv0", nullptr, af, nullptr, 0, nullptr);
  uint8_t r[CLensCtrlApsDrv::kOffsetRecordSize] = {};
  r[0] = 4;
  EXPECT_EQ(servo->ApsOffsetCalParamSet(r), 1);
  EXPECT_EQ(servo->ApsOffsetSchemeGet(), 0u);
  uint8_t back[CLensCtrlApsDrv::kOffsetRecordSize];
  std::memset(back, 0xee, sizeof back);
  EXPECT_EQ(servo->ApsOffsetCalParamGet(back), 1);
  EXPECT_EQ(back[0], 0xee);
  EXPECT_EQ(servo->ApsOffsetCorrModeSet(4), 1);
  EXPECT_EQ(servo->ApsOffsetCalParamSet(nullptr), 1);
}


// The steady-state offset sample is mean ZG - mean Z over the last 8
// samples: with Z stepping 1/256 um a sample (still well inside the
// variance bound) the mean of 8 lags the newest by 3.5 steps.
TEST(CameraLensApsOffset, TheOffsetSampleIsTheMeanOverEightSamples) {
  actdev::FocusPlant plant;
  uint64_t now = 0;
  lenstest::PlantActuator af(&plant, &now);
  CApsOffsetEstimator e(&af);
  e.calculation = true;
  uint32_t status = 0;
  int32_t z = 2560;
  for (int k = 0; k < 26; ++k) {
    (void)e.Update(2560, 2560, z, 0, 0, &status);  // valid 0: nothing applied
    z += 1;
  }
  // The last eight Z values are 2560 + 18 ... 2560 + 25: mean 2560 + 21.5.
  EXPECT_FLOAT_EQ(e.LatestSample(), -21.5f / 256.0f);
}


// The second phase converges only when the offset moved less than 2.0 um
// over its 200 applications: 0.125 um samples (1.25 um a window at gain
// 0.05) end the first phase, 0.25 um samples (2.5 um) keep the second
// one going.
TEST(CameraLensApsOffset, TheSecondPhaseNeedsLessThanTwoMicrometres) {
  actdev::FocusPlant plant;
  uint64_t now = 0;
  lenstest::PlantActuator af(&plant, &now);
  CApsOffsetEstimator e(&af);
  e.calculation = true;
  uint32_t status = 0;
  auto run = [&](int n, int32_t offset) {
    for (int k = 0; k < n; ++k) (void)e.Update(2560, 2560 + offset, 2560, 1, 0, &status);
  };
  run(225, 32);  // 25 to settle, then 200 applications of 0.125 um
  EXPECT_EQ(e.Phase(), 1u);
  run(200, 64);
  EXPECT_EQ(e.Phase(), 1u);
  EXPECT_TRUE(e.calculation);
}


// Overshoot detection runs to the step's sample 32 (a peak there counts,
// later ones do not) and stops for the step as soon as the motion
// countdown is above 1: a step of 6400 whose only peak (1 um) is at
// sample 32 reports an overshoot of 1 - 1/8 um, unless the lens moved at
// the step's start.
TEST(CameraLensApsOffset, OvershootDetectionEndsAtSampleThirtyTwoOrWithMotion) {
  struct Case {
    uint32_t countdownAtStart;
    float overshoot;
  } const cases[] = {{0, 0.875f}, {1, 0.875f}, {2, 0.0f}};
  for (Case const& c : cases) {
    actdev::FocusPlant plant;
    uint64_t now = 0;
    lenstest::PlantActuator af(&plant, &now);
    CApsOffsetEstimator e(&af);
    e.calculation = true;
    uint32_t status = 0;
    for (uint32_t k = 0; k < 45; ++k) {
      int32_t const z = 2560 + (k == 32 ? 256 : 0);
      (void)e.Update(6400, 2560, z, 0, k < 5 ? c.countdownAtStart : 0, &status);
    }
    EXPECT_FLOAT_EQ(e.Overshoot(), c.overshoot) << c.countdownAtStart;
  }
}

}  // namespace
