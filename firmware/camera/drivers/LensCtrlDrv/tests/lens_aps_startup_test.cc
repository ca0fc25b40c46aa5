// The focus servo's start-up checks: the Hall sensor check's sample
// window and limits, and the end-stop search on the focus plant with a
// bottom stop (success on the quietest window, the time-out at 150 with
// and without motion, the DAC pinned at 1022).
#include "camera/lens_aps_startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "actuator_devices/focus_plant.h"
#include "plant_actuator.h"

namespace {

template <class T>
T At(uint8_t const* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST(CameraLensApsStartup, TheSensorCheckJudgesSamplesTwoToNinetyNine) {
  struct {
    char const* what;
    int16_t w, e;     // readings of samples 2-99 alternate between +-these
    int16_t first;    // samples 0 and 1 (skipped)
    bool pass;
    uint32_t status;  // added to the initial word
    int32_t peak;
  } const cases[] = {
      {"inside the limits", 1000, 900, 0, true, 0, 1000},
      {"on the limits (2046 - 600)", 1446, 1446, 0, true, 0, 1446},
      {"skipped samples do not count", 1000, 900, 3000, true, 0, 1000},
      {"a reading that never changes", 0, 900, 0, false, 0x200, 900},
      {"beyond the usable range", 1447, 900, 0, false, 0x200, 1447},
      {"at the usable range's end", 2045, 900, 0, false, 0x200, 2045},
      {"hard saturation", 900, 2046, 0, false, 0x202, 2046},
  };
  for (auto const& k : cases) {
    CApsStartupChecks c(nullptr);
    c.MarginsSet(600, 600);  // the servo's margins
    CApsStartupChecks::eResult r = CApsStartupChecks::kRunning;
    for (uint32_t i = 0; i < 100; ++i) {
      int16_t const sign = i % 2 ? -1 : 1;
      int16_t const w = i < 2 ? k.first : int16_t(sign * k.w), e = i < 2 ? k.first : int16_t(sign * k.e);
      ASSERT_EQ(c.ApsSaturationCheck(w, e), CApsStartupChecks::kRunning) << k.what << " " << i;
    }
    r = c.ApsSaturationCheck(0, 0);  // the verdict falls on count 100
    EXPECT_EQ(r, k.pass ? CApsStartupChecks::kSucceeded : CApsStartupChecks::kFailed) << k.what;
    EXPECT_EQ(c.status, 0x80u | k.status) << k.what;
    if (!k.pass) {
      EXPECT_EQ(At<uint32_t>(c.Stats() + 44), 0x80u | k.status) << k.what;
      EXPECT_EQ(At<int32_t>(c.Stats() + 48), k.peak) << k.what;
      EXPECT_EQ(c.Stats()[8], k.status & 2 ? 1 : 0) << k.what;
      EXPECT_EQ(At<int32_t>(c.Stats() + 52), k.e) << k.what;  // peak |E|
      EXPECT_EQ(At<int32_t>(c.Stats() + 56), k.w) << k.what;  // peak |W|
    }
  }
}

// Hard saturation on either end alone: E between 1000 and 2046 (never
// below -2045) marks it as well.
TEST(CameraLensApsStartup, HardSaturationOnTheUpperEndAlone) {
  CApsStartupChecks c(nullptr);
  c.MarginsSet(600, 600);
  for (uint32_t i = 0; i < 100; ++i) {
    int16_t const w = i % 2 ? -900 : 900, e = i % 2 ? 1000 : 2046;
    ASSERT_EQ(c.ApsSaturationCheck(w, e), CApsStartupChecks::kRunning) << i;
  }
  EXPECT_EQ(c.ApsSaturationCheck(0, 0), CApsStartupChecks::kFailed);
  EXPECT_EQ(c.status, 0x80u | 0x202u);
  EXPECT_EQ(c.Stats()[8], 1u);
}

// A focus actuator over the plant that reports its end-stop reference and
// records the re-based offset.
class EndStopActuator : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  int ApsGetBzNearEndStop(short* f, short* ref, bool) override {
    *f = firstCommand, *ref = referenceCode;
    return valid;
  }
  int ARCOnOff(bool on) override { return arc.push_back(on), 0; }
  void ApsSetZOffsetBottomStop(float v) override { bottom = v, offset = v; }
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override { *a = offset, *b = 0, *c = 0; }
  short firstCommand = 0, referenceCode = -30;
  int valid = 0;
  float bottom = 0, offset = 0;
  std::vector<bool> arc;
};

struct SearchRig {
  SearchRig() {
    actdev::FocusPlant::Config c;
    c.stopUm = 8;  // the bottom stop 8 um below rest (32 codes)
    plant = std::make_unique<actdev::FocusPlant>(c);
    act = std::make_unique<EndStopActuator>(plant.get(), &now);
  }
  // Runs the search until it ends; `noise` (um) alternates on Z, `motion`
  // is the acceleration magnitude.
  CApsStartupChecks::eResult Run(CApsStartupChecks& s, float noise, float motion) {
    s.ArmEndStopSearch();
    for (uint32_t i = 0; i < 400; ++i) {
      now = uint64_t(i) * 1000000;
      int z = 0;
      act->APSDeltaGetPosition(&z, 0, 0, 0, false, false);
      z += int(std::lround((i % 2 ? -noise : noise) * 256));
      CApsStartupChecks::eResult const r = s.ApsEndStopCalibration(z, motion, 0.1f, 0.9f);
      if (!s.EndStopArmed()) return endedAt = i, r;
    }
    return CApsStartupChecks::kRunning;
  }
  uint64_t now = 0;
  std::unique_ptr<actdev::FocusPlant> plant;
  std::unique_ptr<EndStopActuator> act;
  uint32_t endedAt = 0;
};

TEST(CameraLensApsStartup, TheEndStopSearchSettlesOnTheBottomStop) {
  SearchRig rig;
  CApsStartupChecks s(rig.act.get());
  EXPECT_EQ(rig.Run(s, 0, 0.2f), CApsStartupChecks::kSucceeded);
  EXPECT_EQ(rig.endedAt, 149u);  // not before sample 149
  EXPECT_EQ(s.status, 0u);
  EXPECT_TRUE(s.EndStopDone());
  EXPECT_NEAR(rig.act->bottom, -8.0f, 0.5f);  // the stop's place
  EXPECT_EQ(rig.act->arc, (std::vector<bool>{true, false}));
  EXPECT_EQ(s.Stats()[2], 1u);
  EXPECT_EQ(At<uint32_t>(s.Stats() + 44), 0u);
}

TEST(CameraLensApsStartup, TheEndStopSearchTimesOutAtOneHundredFifty) {
  struct {
    char const* what;
    float noise, motion;
    uint32_t status;
  } const cases[] = {
      {"a noisy sensor", 3.0f, 0.2f, 0x4},
      {"in motion", 0.0f, 3.0f, 0xC},
  };
  for (auto const& k : cases) {
    SearchRig rig;
    CApsStartupChecks s(rig.act.get());
    EXPECT_EQ(rig.Run(s, k.noise, k.motion), CApsStartupChecks::kFailed) << k.what;
    EXPECT_EQ(rig.endedAt, 150u) << k.what;
    EXPECT_EQ(s.status, k.status) << k.what;
    EXPECT_EQ(At<uint32_t>(s.Stats() + 44), k.status) << k.what;
    EXPECT_EQ(rig.act->bottom, 0.0f) << k.what;  // nothing re-based
  }
}

// The quiet window counts only from 72 samples after the settle: with
// the first command at 12 and 30 settle samples a search of 110 samples
// never reaches it and times out. One spike of 2.8 g among quiet samples
// marks the time-out as one with motion (largest above 2.5).
TEST(CameraLensApsStartup, TheQuietWindowStartsSeventyTwoAfterTheSettle) {
  {
    SearchRig rig;
    CApsStartupChecks s(rig.act.get());
    s.maxSamples = 110;
    EXPECT_EQ(rig.Run(s, 0, 0.2f), CApsStartupChecks::kFailed);
    EXPECT_EQ(rig.endedAt, 110u);
    EXPECT_EQ(s.status, 0x4u);
  }
  SearchRig rig;
  CApsStartupChecks s(rig.act.get());
  s.ArmEndStopSearch();
  CApsStartupChecks::eResult r = CApsStartupChecks::kRunning;
  for (uint32_t i = 0; i < 200 && s.EndStopArmed(); ++i) {
    rig.now = uint64_t(i) * 1000000;
    int z = 0;
    rig.act->APSDeltaGetPosition(&z, 0, 0, 0, false, false);
    z += i % 2 ? -768 : 768;  // a noisy sensor: no quiet window
    r = s.ApsEndStopCalibration(z, i == 50 ? 2.8f : 1.0f, 0.1f, 0.9f);
  }
  EXPECT_EQ(r, CApsStartupChecks::kFailed);
  EXPECT_EQ(s.status, 0xCu);
  // The record: the range of gravity Z seen (0.9 throughout: 0) and the
  // largest acceleration.
  EXPECT_FLOAT_EQ(At<float>(s.Stats() + 40), 0.0f);
  EXPECT_FLOAT_EQ(At<float>(s.Stats() + 36), 2.8f);
}

// The record's gravity range: the largest minus the smallest gravity Z the
// search saw (0.8 to 1.0).
TEST(CameraLensApsStartup, TheRecordKeepsTheRangeOfGravity) {
  SearchRig rig;
  CApsStartupChecks s(rig.act.get());
  s.ArmEndStopSearch();
  for (uint32_t i = 0; i < 200 && s.EndStopArmed(); ++i) {
    rig.now = uint64_t(i) * 1000000;
    int z = 0;
    rig.act->APSDeltaGetPosition(&z, 0, 0, 0, false, false);
    (void)s.ApsEndStopCalibration(z + (i % 2 ? -768 : 768), 0.2f, 0.1f, i % 2 ? 0.8f : 1.0f);
  }
  EXPECT_NEAR(At<float>(s.Stats() + 40), 0.2f, 1e-6);
}

TEST(CameraLensApsStartup, TheFirstCommandAndTheWalkDown) {
  SearchRig rig;
  CApsStartupChecks s(rig.act.get());
  s.step = 1200.0f;  // the coarse step
  rig.act->firstCommand = 100;
  rig.act->valid = 1;
  s.ArmEndStopSearch();
  for (uint32_t i = 0; i < 35; ++i) s.ApsEndStopCalibration(0, 0, 0, 1);
  EXPECT_EQ(s.Command(), 100);  // sent at sample 5 (valid and past 4), held for 30 samples
  EXPECT_EQ(rig.act->Code(), 100);
  for (uint32_t i = 35; i < 60; ++i) s.ApsEndStopCalibration(0, 0, 0, 1);
  EXPECT_EQ(s.Command(), -1022);  // pinned while the exact value walks on
  EXPECT_LT(s.ExactCommand(), -10000.0f);
  // The offset re-based beyond its limit: status 0x20.
  SearchRig far;
  CApsStartupChecks f(far.act.get());
  f.offsetLimit = 1.0f;  // um
  EXPECT_EQ(far.Run(f, 0, 0.2f), CApsStartupChecks::kFailed);
  EXPECT_EQ(f.status & 0x20u, 0x20u);
}

}  // namespace
