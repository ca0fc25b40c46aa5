// The strobe base: the lock-down that stays, the watchdog on the ISP time
// code (64-bit, so a long interval does not wrap), the total-strobe
// override's read-back, the main-flash limits and the defaults.
#include <gtest/gtest.h>

#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/strobe_driver.h"

namespace {

using camera::fakes::Recorder;

class Led : public CStrobeDriver {
 public:
  Led() : CStrobeDriver("Strobe", nullptr, nullptr, nullptr, 0x63) {}
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  void PowerOff() override {}
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override { *a = *b = 0; }
  uint64_t DeviceId() const { return id; }
  // The words a strobe starts with, in order, and the spare words.
  std::vector<uint32_t> Starting() const {
    return {baseCount, baseScale, baseLimits[0], baseLimits[1], baseLimits[2], baseLimits[3], wdtScale};
  }
  std::vector<uint32_t> Spares() const { return {auxFlag, spareWord0, spareWord1, spareWord2}; }
};

TEST(CameraStrobeDriver, LockDownIsForGoodAndOnIsAllowedOrDeniedOtherwise) {
  struct Step {
    char op;  // L lock-down, A allow, D deny
    int32_t state;
  };
  struct Case {
    char const* name;
    std::vector<Step> steps;
  } const cases[] = {
      {"allow then deny", {{'A', 1}, {'D', 0}, {'D', 0}, {'A', 1}, {'A', 1}}},
      {"deny from 0 changes nothing", {{'D', 0}}},
      {"locked down stays", {{'L', -1}, {'A', -1}, {'D', -1}, {'A', -1}}},
      {"lock-down from allowed", {{'A', 1}, {'L', -1}, {'D', -1}}},
  };
  for (auto const& c : cases) {
    Led led;
    EXPECT_EQ(led.LockStateGet(), 0);
    for (auto const& s : c.steps) {
      if (s.op == 'L') led.LockDown();
      if (s.op == 'A') led.AllowOn();
      if (s.op == 'D') led.DenyOn();
      EXPECT_EQ(led.LockStateGet(), s.state) << c.name << " " << s.op;
    }
  }
}

TEST(CameraStrobeDriver, TheWatchdogCountsTheIntervalOnTheTimeCode) {
  Recorder& r = Recorder::Instance();
  r.Reset();
  Led led;
  // Off: never expires.
  r.Default("IspTimeCodeGet", 1000);
  led.SetWDTInterval(0);
  r.Default("IspTimeCodeGet", ~0ull);
  EXPECT_FALSE(led.WDTExpired());
  // 100 ms at 24 MHz: 2,400,000 ticks from the reset.
  r.Default("IspTimestampFrequency", 24000000);
  r.Default("IspTimeCodeGet", 5000);
  led.SetWDTInterval(100);
  EXPECT_EQ(led.WDTIntervalGet(), 2400000u);
  r.Default("IspTimeCodeGet", 5000 + 2400000);
  EXPECT_FALSE(led.WDTExpired());
  r.Default("IspTimeCodeGet", 5000 + 2400001);
  EXPECT_TRUE(led.WDTExpired());
  led.ResetWDTimer();
  EXPECT_FALSE(led.WDTExpired());
  // A long interval at a fast time code is not wrapped to a short one.
  r.Default("IspTimestampFrequency", 24000000);
  r.Default("IspTimeCodeGet", 0);
  led.SetWDTInterval(600000);  // ten minutes
  EXPECT_EQ(led.WDTIntervalGet(), 24000ull * 600000);
  r.Default("IspTimeCodeGet", 24000ull * 300000);
  EXPECT_FALSE(led.WDTExpired());
  r.Reset();
}

TEST(CameraStrobeDriver, CurrentsReadBackTheOverrideWhenOneIsSet) {
  Led led;
  led.StrobeCurrentSet(300, 200);
  uint16_t a = 0, b = 0;
  led.StrobeCurrentGet(&a, &b);
  EXPECT_EQ(a, 300);
  EXPECT_EQ(b, 200);
  EXPECT_EQ(led.LEDTotalStrobeOverrideSet(0, 0x00100010), 0u);
  led.StrobeCurrentGet(&a, &b);
  EXPECT_EQ(a, 250);
  EXPECT_EQ(b, 125);
  led.LEDTotalStrobeOverrideSet(3, 0);
  EXPECT_EQ(led.OverrideModeGet(), 3u);
  led.StrobeCurrentGet(&a, nullptr);
  EXPECT_EQ(a, 300);
}

// A host's override whose read-back does not fit 16 bits reads as the
// largest current, not as a wrapped small one.
TEST(CameraStrobeDriver, AnOverrideTooLargeForTheReadBackIsHeldAtTheTop) {
  struct Case {
    uint32_t value;
    uint16_t a, b;
  } const cases[] = {
      {0x0000'20C4, 65531, 32765},    // 8388 x 1000: both still fit
      {0x1000'10C5, 0xFFFF, 32769},   // 8389 x 1000 >> 7 is 65539
      {0x4000'018A, 0xFFFF, 0xFFFF},  // 16778 x 1000 >> 8 is 65539
      {0xFFFF'FFFF, 0xFFFF, 0xFFFF},
  };
  Led led;
  for (auto const& c : cases) {
    led.LEDTotalStrobeOverrideSet(0, c.value);
    uint16_t a = 0, b = 0;
    led.StrobeCurrentGet(&a, &b);
    EXPECT_EQ(a, c.a) << std::hex << c.value;
    EXPECT_EQ(b, c.b) << std::hex << c.value;
  }
}

TEST(CameraStrobeDriver, MainFlashScaleAndLimit) {
  struct Case {
    uint16_t which, value;
    uint32_t result, scale, limit;
  } const cases[] = {
      {1, 16, 16, 0x10000, 0x10000},      // below 17 ignored
      {1, 17, 17, 17 * 256, 17 * 256},    // (scale left at 1.0 below)
      {0, 0x180, 0x80, 0x18000, 0x10000}, // scale set, limit back to 1.0
  };
  Led led;
  for (auto const& c : cases) {
    EXPECT_EQ(led.LEDMainFlashCurrentLimitSet(c.which, c.value), c.result) << c.value;
    EXPECT_EQ(led.MainFlashLimitGet(), c.limit) << c.value;
    if (c.which == 0) {
      EXPECT_EQ(led.MainFlashScaleGet(), c.scale);
    }
  }
  EXPECT_EQ(led.MainFlashScaleGet(), 0x18000u);
}

TEST(CameraStrobeDriver, DefaultsOfAStrobeWithoutTheOptionalParts) {
  Led led;
  EXPECT_EQ(led.DeviceId(), 0x63u);  // known by its bus address
  EXPECT_EQ(CStrobeDriver::strobe_hi_period_frames, 2u);
  EXPECT_EQ(led.IDGet(), 0xFFFFFFFFu);
  EXPECT_EQ(led.InterruptCheck(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(led.GetProjectorStatus(static_cast<eProjectorComponent>(0), false), 0xFFFFFFFFu);
  EXPECT_EQ(led.ProjectorModeControl(nullptr), 1);
  EXPECT_EQ(led.GetProjectorSpec(nullptr), 1);
  EXPECT_EQ(led.TofSetLaserIntensity(1), 1);
  EXPECT_EQ(led.gStrLookup(1, 2), 0u);
  EXPECT_EQ(led.IsPowerOn(), 0);
  float x = 1, y = 1;
  eFlashLEDType type = kFlashLEDTypeFlash;
  sPerModuleLEDCalibData cal{3, {1, 2, 3, 4}};
  led.GetWhitePointProjector(0, &x, &y, &type, &cal);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(type, kFlashLEDTypeNone);
  EXPECT_EQ(cal.value[0], 0u);
  led.GetWhitePointProjector(0, nullptr, nullptr, nullptr, nullptr);
  eStrobeType st = static_cast<eStrobeType>(5);
  uint16_t p = 9, q = 9;
  EXPECT_EQ(led.IsPDECompatible(nullptr, &st, &p, nullptr), 0u);
  EXPECT_EQ(static_cast<uint32_t>(st), 0u);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 9);
  uint32_t t = 5, u = 5;
  led.LEDConvertStrobeRegisterToCurrents(7, &t, &u);
  EXPECT_EQ(t + u, 0u);
  led.GetLEDPerModuleCalibData(&cal);
  EXPECT_EQ(cal.type, 0);
  for (uint16_t line : led.PowerRailsGet().lines) EXPECT_EQ(line, 0xFFFF);
}

// What the base only keeps for the strobes that use it: the words every
// strobe starts with, and the spare words, flags and 64-bit word stored and
// read back as given (the flag as 0 or 1).
TEST(CameraStrobeDriver, TheSpareWordsAreKeptAsGiven) {
  Led led;
  EXPECT_EQ(led.Starting(), (std::vector<uint32_t>{100, 0x10000, 0x320000, 0x10000, 0x320000, 0x10000, 0x10000}));
  EXPECT_EQ(led.Spares(), (std::vector<uint32_t>{0, 0, 0, 0}));
  led.AuxFlagSet(7);
  led.SpareWord0Set(11);
  led.SpareWord1Set(12);
  led.SpareWord2Set(13);
  EXPECT_EQ(led.Spares(), (std::vector<uint32_t>{1, 11, 12, 13}));
  led.AuxFlagSet(0);
  EXPECT_EQ(led.Spares()[0], 0u);
  EXPECT_EQ(led.SpareWordAfterGet(), 0u);
  EXPECT_EQ(led.ZeroWordGet(), 0u);
  EXPECT_EQ(led.MainFlashLimitWordGet(), 0x10000u);
  led.LEDMainFlashCurrentLimitSet(1, 20);
  EXPECT_EQ(led.MainFlashLimitWordGet(), 20u << 8);
  EXPECT_EQ(led.SpareFlagGet(), 0);
  led.SpareFlagSet(9);
  EXPECT_EQ(led.SpareFlagGet(), 9);
  EXPECT_EQ(led.Spare64Get(), 0u);
  led.Spare64Set(0x123456789ull);
  EXPECT_EQ(led.Spare64Get(), 0x123456789ull);
  EXPECT_EQ(led.Unnamed2() + led.Unnamed3() + led.Unnamed4(), 0u);
  led.Unnamed0();
  led.Unnamed1();
}

}  // namespace
