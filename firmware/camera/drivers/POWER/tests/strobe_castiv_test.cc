// The flood and dot projector on the kernel against the projector chip and
// its companions' models: probe, the write cache, templates and arming,
// protection frames, currents and pulses held to the OTP and calibration,
// the buck-boost refusal, the thermal cut-off and its re-arm on a scripted
// temperature ramp on virtual time, unavailable readings, calibration bytes,
// serial numbers, the projector's figures, the debug keys, and malformed
// host input. The chip model checks every firing against the permission,
// watchdog and thermal state the test declares.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/fakes/recorder.h"
#include "camera/gpio_driver.h"
#include "camera/power_supply.h"
#include "camera/projector_companions.h"
#include "camera/strobe_castiv.h"
#include "camera/system_configurator.h"
#include "camera_devices/projector_chips.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camera::testing::IspRig;
using camdev::ProjectorChip;

constexpr unsigned kBus = 1, kGkBus = 2;
constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

uint64_t Block(unsigned bus) { return CSMBusController::kBlock0 + bus * CSMBusController::kBlockStride; }

class CameraCastiv : public ::testing::Test {
 protected:
  CameraCastiv() {
    rig.hw.i2cBus[kBus].Attach(ProjectorChip::kAddress, &chip);
    rig.hw.i2cBus[kBus].Attach(camdev::CapacitanceChip::kAddress, &hn);
    rig.hw.i2cBus[kGkBus].Attach(camdev::TemperatureChip::kAddress, &gk);
    // Limits: 1972 mA on IOUT0 / IOUT1, 747 mA on the flood; hardware 3.
    for (int r = 0xC0; r <= 0xFF; ++r) chip.SetOtp(static_cast<uint8_t>(r), static_cast<uint8_t>(r));
    chip.SetLimitCodes(200, 200, 100);
    chip.SetHwVersion(3);
    std::vector<uint8_t> map(216, 0);
    map[0] = 5;
    map[11] = 0x51;
    hn.SetOtpMap(map);
    chip.Clock([this] { return timeMs; });
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 0);
  }
  void SetTime(uint64_t ms) {
    timeMs = ms;
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", ms * 6000);
  }
  void With(std::function<void(CStrobeCastiv&)> body, bool expectDriver = true) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      smb = new CSMBusController("Smb01", nullptr, Block(kBus), kBus, 20);
      gkSmb = new CSMBusController("Smb02", nullptr, Block(kGkBus), kGkBus, 20);
      KS_delay(0, 2);
      std::unique_ptr<CStrobeDriver> d(CStrobeCastiv::IsAttached(smb, "StrobeCastiv", nullptr, 0, gkSmb));
      Settle();
      if (expectDriver) {
        EXPECT_NE(d, nullptr);
        if (d) body(*static_cast<CStrobeCastiv*>(d.get()));
      } else {
        EXPECT_EQ(d, nullptr);
      }
      d.reset();
      Settle();
      delete gkSmb;
      delete smb;
    });
  }
  static void Settle(int ms = 5) { KS_delay(0, ms); }
  // The flood and dot projector armed with a mode, then one pulse.
  void Fire(CStrobeCastiv& d, ProjectorMode const& m) {
    d.ProjectorModeControl(&m);
    d.LEDTorchControl(0);
    Settle();
    chip.Pulse();
  }

  IspRig rig;
  ProjectorChip chip{0x01B6, 0x10, CStrobeCastiv::armValue};
  camdev::CapacitanceChip hn;
  camdev::TemperatureChip gk;
  CSMBusController* smb = nullptr;
  CSMBusController* gkSmb = nullptr;
  uint64_t timeMs = 0;
};

TEST_F(CameraCastiv, TheProbeTakesItsTwoIdentitiesAndFindsTheCompanions) {
  With([&](CStrobeCastiv& d) {
    EXPECT_EQ(d.IDGet(), 0x01B6u);
    EXPECT_NE(d.Hollin(), nullptr);
    EXPECT_NE(d.Gralk(), nullptr);
    EXPECT_EQ(d.ProjectorHWVersionGet(), 0x203u);
    EXPECT_EQ(d.MaxMa(0), 1972u);
    EXPECT_EQ(d.MaxMa(2), 747u);
    EXPECT_EQ(d.ISRReady(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("CASTIV - SN: 0008c7c6c5c4c3c2c1c0"), std::string::npos);
  });
}

TEST_F(CameraCastiv, AnUnsupportedVersionOrIdentityIsRefused) {
  chip.Set(0x00, 0x00);
  chip.Set(0x02, 0x11);
  With([&](CStrobeCastiv&) {}, false);
  EXPECT_NE(yomble::testing::Captured().find("Unsupported Castiv version 00b611"), std::string::npos);
}

TEST_F(CameraCastiv, AnotherChipsIdentityIsRefused) {
  chip.Set(0x01, 0x77);
  With([&](CStrobeCastiv&) {}, false);
  EXPECT_NE(yomble::testing::Captured().find("Unrecognized Castiv DEVID 017710"), std::string::npos);
}

TEST_F(CameraCastiv, WithoutTheCapacitanceCompanionTheDriverStillComesUp) {
  hn.SetStatus(3 << 1);  // arming mode 3: no companion
  With([&](CStrobeCastiv& d) {
    EXPECT_EQ(d.Hollin(), nullptr);
    EXPECT_EQ(d.ProjectorHWVersionGet(), 0u);
    EXPECT_NE(yomble::testing::Captured().find("No HN device detected."), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("Unsupported PROJ HW version 0"), std::string::npos);
  });
}

TEST_F(CameraCastiv, TheWriteCacheCoversRegisters0x28To0x75ButThePulseAndTorchOnes) {
  With([&](CStrobeCastiv& d) {
    struct Case {
      uint8_t reg;
      size_t writes;  // of two equal writes
    } const cases[] = {{0x27, 2}, {0x28, 1}, {0x31, 2}, {0x46, 2}, {0x75, 1}, {0x76, 2}, {0xE5, 2}, {0xE6, 2}};
    for (auto const& c : cases) {
      chip.ClearWrites();
      d.OneByteUpdateQueue(c.reg, 0x11);
      d.OneByteUpdateQueue(c.reg, 0x11);
      Settle();
      EXPECT_EQ(chip.WritesOf(c.reg).size(), c.writes) << std::hex << int{c.reg};
    }
  });
}

TEST_F(CameraCastiv, ARepeatedWriteOfACachedRegisterSendsNothingButTheArmRegisterAlwaysGoes) {
  With([&](CStrobeCastiv& d) {
    chip.ClearWrites();
    d.OneByteUpdateQueue(0x54, 3);
    d.OneByteUpdateQueue(0x54, 3);
    d.OneByteUpdateQueue(0x2E, 0);
    d.OneByteUpdateQueue(0x2E, 0);
    d.OneByteUpdateQueue(0xE0, 7);  // goes out twice when it changes
    d.OneByteUpdateQueue(0xE0, 7);
    Settle();
    EXPECT_EQ(chip.WritesOf(0x54).size(), 1u);
    EXPECT_EQ(chip.WritesOf(0x2E).size(), 2u);
    EXPECT_EQ(chip.WritesOf(0xE0).size(), 2u);
    struct Code {
      uint32_t ua;
      uint8_t kind, code;
    } const codes[] = {{3000000, 0, 255}, {0, 2, 10}, {1529000, 1, 155}, {1824000, 0, 185}, {222000, 2, 37},
                       {9000000, 2, 255}};
    for (auto const& c : codes) EXPECT_EQ(d.GetCurrentCode(c.ua, c.kind), c.code) << c.ua;
    EXPECT_NE(yomble::testing::Captured().find("current (3000000 uA) too high!"), std::string::npos);
    // The too-high line is an error report: from debug level 10 on only.
    int const level = d.DbgLevelGet();
    d.DbgLevelSet(9);
    yomble::testing::Clear();
    EXPECT_EQ(d.GetCurrentCode(3000000, 1), 255);
    EXPECT_EQ(yomble::testing::Captured().find("too high!"), std::string::npos);
    d.DbgLevelSet(10);
    EXPECT_EQ(d.GetCurrentCode(3000000, 0), 255);
    EXPECT_EQ(d.GetCurrentCode(2514300, 0), 255);  // at the limit: no line
    EXPECT_EQ(d.GetCurrentCode(2600000, 2), 255);  // the flood's own limit: no line
    std::string const& log = yomble::testing::Captured();
    std::string const line = "ERR: current (3000000 uA) too high!\n";
    size_t const at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("too high!", at + line.size()), std::string::npos) << log;
    d.DbgLevelSet(level);
  });
}

TEST_F(CameraCastiv, TheTemplatesFireWithTheirCurrentsWhenPermitted) {
  With([&](CStrobeCastiv& d) {
    ProjectorMode lut[10];
    EXPECT_EQ(d.GetProjectorDefaultLUT(lut, 10), 7);
    EXPECT_EQ(lut[1].pulse[0].current, 1529u);
    EXPECT_EQ(lut[3].pulse[1].current, 1824u);
    EXPECT_EQ(lut[6].pulse[0].current, 394u);
    EXPECT_EQ(lut[5].pulse[2].width, 1000);
    // Not permitted: nothing arms.
    Fire(d, lut[3]);
    EXPECT_FALSE(chip.Armed());
    EXPECT_FALSE(d.ProjectorIsFiring(1, nullptr, nullptr));
    d.AllowOn();
    Fire(d, lut[3]);
    EXPECT_TRUE(chip.Armed());
    EXPECT_EQ(chip.Get(0x4B), 185);
    EXPECT_EQ(chip.Get(0x4C), 155);
    EXPECT_EQ(d.ProjectorIsFiring(1, nullptr, nullptr), 1u);
    bool flood = true;
    uint32_t pulses = 0;
    EXPECT_EQ(d.ProjectorIsFiring(30, &flood, &pulses), 1u);
    EXPECT_FALSE(flood);
    EXPECT_EQ(d.ValidateConfig(1), 0u);
    // No pulse since the last count: the count check fails.
    EXPECT_EQ(d.ValidateConfig(1), 0x10000u);
    Fire(d, lut[6]);
    EXPECT_EQ(chip.Get(0x4C), d.GetCurrentCode(394000, 1));
    EXPECT_EQ(chip.Violations(), 0u);
    // Lock-down disarms for good.
    d.LockDown();
    Settle();
    EXPECT_FALSE(chip.Armed());
    Fire(d, lut[1]);
    EXPECT_FALSE(chip.Armed());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraCastiv, ProtectionFiresFramesOneTwelveAndTwentyThreeWith394MilliamperesAfterTheFirst) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    d.EnterProtectionMode(true, 0);
    std::vector<int> fired;
    std::vector<uint32_t> currents;
    for (int frame = 1; frame <= 30; ++frame) {
      d.ProjectorModeControl(&CStrobeCastiv::Template(3));
      ProjectorMode const* m = d.ProjectorModeGet();
      if (m->pulse[0].current || m->pulse[1].current) {
        fired.push_back(frame);
        currents.push_back(m->pulse[0].current);
      }
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 12, 23}));
    EXPECT_EQ(currents, (std::vector<uint32_t>{1529, 394, 394}));
    EXPECT_EQ(d.ValidateConfig(0) & 0x20000, 0x20000u);
  });
}

TEST_F(CameraCastiv, AnOverLimitModeIsClampedToTheOtpAndCalibrationAndLogged) {
  chip.SetLimitCodes(200, 100, 100);  // max1 986 mA
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    EXPECT_EQ(d.MaxMa(1), 986u);
    Fire(d, CStrobeCastiv::Template(1));
    EXPECT_EQ(d.ProjectorModeGet()->pulse[0].current, 986u);
    EXPECT_EQ(chip.Get(0x4C), d.GetCurrentCode(986000, 1));
    EXPECT_NE(yomble::testing::Captured().find("iout1 1529 - max1 986"), std::string::npos);
    // The flood: calibrated 300 mA and 1000 us; asked 700 mA for 2940 us.
    d.SpecialFn(1, 3, 300000, 0);
    d.SpecialFn(1, 4, 1000, 0);
    ProjectorMode flood = CStrobeCastiv::Template(5);
    flood.pulse[2].current = 700;
    for (int k = 0; k < 3; ++k) flood.pulse[k].width = 2940;
    Fire(d, flood);
    EXPECT_EQ(d.ProjectorModeGet()->pulse[2].current, 300u);
    EXPECT_EQ(d.PulseWidthUs(), 1005u);
    EXPECT_NE(yomble::testing::Captured().find("IOUT2 700 - calI2 300000"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("PW 2940 - calPW 1000"), std::string::npos);
    EXPECT_TRUE(chip.Armed());
    EXPECT_EQ(chip.Violations(), 0u);  // no firing above the chip's limit codes
  });
}

TEST_F(CameraCastiv, TheBuckBoostCombinationIsRefusedAndNothingArms) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    ProjectorMode m = CStrobeCastiv::Template(1);
    m.pulse[2].current = 200;
    EXPECT_EQ(d.ProjectorModeControl(&m), 0);
    d.LEDTorchControl(0);
    Settle();
    EXPECT_NE(yomble::testing::Captured().find("unsupported buck boost configuration on context A! 3"),
              std::string::npos);
    EXPECT_EQ(d.ProjectorModeGet()->pulse[0].current, 0u);
    EXPECT_EQ(chip.Get(0x4C), 0);
    EXPECT_FALSE(d.ProjectorIsFiring(1, nullptr, nullptr));
    EXPECT_FALSE(chip.Armed());
    // The next sound mode fires again.
    Fire(d, CStrobeCastiv::Template(6));
    EXPECT_TRUE(chip.Armed());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraCastiv, ThermalCutOffAtSeventyAndReArmOnARampOnVirtualTime) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    gk.SetCelsius(40);
    Fire(d, CStrobeCastiv::Template(1));
    ASSERT_TRUE(chip.Armed());
    struct Step {
      double ntc;
      bool off;
    } const ramp[] = {{40, false}, {60, false}, {72, false}, {75, false}, {78, true},
                      {78, true},  {65, true},  {55, false}, {45, false}};
    uint64_t const start = rig.Ms();
    size_t cutAt = 0, backAt = 0;
    for (size_t i = 0; i < sizeof ramp / sizeof ramp[0]; ++i) {
      KS_delay(0, 100);  // a reading every 100 ms
      chip.SetNtcCelsius(ramp[i].ntc, ramp[i].ntc, ramp[i].ntc);
      sProjectorTemperature t;
      t.windowSignal = 1;  // the companion read too
      d.ProjectorTemperatureReadGet(&t);
      Settle();
      EXPECT_EQ(d.ThermalOff(), ramp[i].off) << i << " active " << t.value[2];
      if (ramp[i].off && !cutAt) cutAt = i;
      if (!ramp[i].off && cutAt && !backAt) backAt = i;
      // The capture asks to fire every frame: never while over temperature.
      d.ProjectorModeControl(&CStrobeCastiv::Template(1));
      d.LEDTorchControl(0);
      Settle();
      EXPECT_EQ(chip.Armed(), !ramp[i].off) << i;
    }
    EXPECT_EQ(cutAt, 4u);   // the average of 72, 75, 78 passes 70 (60, 72, 75 does not)
    EXPECT_EQ(backAt, 7u);  // idle NTC below 60 with the companion below 60
    EXPECT_GE(rig.Ms() - start, 900u);
    EXPECT_NE(yomble::testing::Captured().find("NTC overheated"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("Projector back ON."), std::string::npos);
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_EQ(d.ValidateConfig(0) & 0x40000, 0x40000u);  // the overheat event stays reported
  });
}

TEST_F(CameraCastiv, WithoutTheTemperatureCompanionTheCutOffStaysUntilReset) {
  gk.Dead(true);
  With([&](CStrobeCastiv& d) {
    d.SpecialFn(8, CStrobeCastiv::gralkRemoveKey, 0, 0);
    EXPECT_EQ(d.Gralk(), nullptr);
    d.AllowOn();
    for (double t : {71.0, 71.0, 71.0, 30.0, 30.0, 30.0}) {
      chip.SetNtcCelsius(t, t, t);
      sProjectorTemperature r;
      d.ProjectorTemperatureReadGet(&r);
    }
    EXPECT_TRUE(d.ThermalOff());
    d.Reset();
    EXPECT_FALSE(d.ThermalOff());
  });
}

// The temperature read's record as the host lays it out: the request word
// at 0 (low byte set: the stored values, no read), the seven values from 4,
// the reasons at 32, the extra status at 34, the companion's flag at 35.
TEST_F(CameraCastiv, TheTemperatureRecordSkipsTheReadOnRequestAndReadsTheCompanionOnlyWhenAsked) {
  With([&](CStrobeCastiv& d) {
    auto const le16 = [](uint8_t const* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); };
    auto const f32 = [](uint8_t const* p) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    };
    gk.SetCelsius(75);
    chip.SetNtcCelsius(30, 30, 30);
    alignas(4) uint8_t rec[36] = {};
    auto* t = reinterpret_cast<sProjectorTemperature*>(rec);
    // Without the companion's flag only the projector chip is asked.
    size_t const gkBefore = rig.hw.i2cBus[kGkBus].Transfers().size();
    EXPECT_EQ(d.ProjectorTemperatureReadGet(t), 1u);
    Settle();
    EXPECT_EQ(rig.hw.i2cBus[kGkBus].Transfers().size(), gkBefore);
    EXPECT_NEAR(f32(rec + 4), 30.0f, 0.5f);     // standby NTC
    EXPECT_NEAR(f32(rec + 12), 30.0f, 0.5f);    // active NTC
    EXPECT_FLOAT_EQ(f32(rec + 28), -999.0f);  // the companion: not read yet
    EXPECT_FALSE(d.ThermalOff());
    // With it the companion is read (a conversion that ends at the next
    // read), and its 75 C cuts the projector off: reason bit 2 at 32, extra
    // status bit 2 at 34, and the answer carries the reasons.
    rec[35] = 1;
    EXPECT_EQ(d.ProjectorTemperatureReadGet(t), 1u);
    EXPECT_FALSE(d.ThermalOff());
    EXPECT_EQ(d.ProjectorTemperatureReadGet(t), 1u | 4u);
    Settle();
    EXPECT_GT(rig.hw.i2cBus[kGkBus].Transfers().size(), gkBefore);
    EXPECT_TRUE(d.ThermalOff());
    EXPECT_EQ(le16(rec + 32), 4u);
    EXPECT_EQ(rec[34], 4u);
    EXPECT_NE(yomble::testing::Captured().find("GK  overheated"), std::string::npos);
    // A skip request reads nothing and reports what was stored.
    std::memset(rec, 0, sizeof rec);
    rec[0] = 1;
    rec[35] = 1;
    chip.SetNtcCelsius(50, 50, 50);
    size_t const before = rig.hw.i2cBus[kBus].Transfers().size(), gkNow = rig.hw.i2cBus[kGkBus].Transfers().size();
    EXPECT_EQ(d.ProjectorTemperatureReadGet(t) & 1u, 1u);
    Settle();
    size_t reads = 0;
    auto const& all = rig.hw.i2cBus[kBus].Transfers();
    for (size_t i = before; i < all.size(); ++i) reads += all[i].read ? 1 : 0;
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(rig.hw.i2cBus[kGkBus].Transfers().size(), gkNow);
    EXPECT_NEAR(f32(rec + 4), 30.0f, 0.5f);
    EXPECT_GE(f32(rec + 28), 70.0f);  // the stored companion reading
    EXPECT_EQ(le16(rec + 32), 4u);
    // An NTC at -12 C sets the extra status's bit 1 (cold) with no reason.
    d.Reset();
    chip.SetNtcCelsius(-12, -12, -12);
    gk.SetCelsius(30);
    std::memset(rec, 0, sizeof rec);
    rec[35] = 1;
    for (int i = 0; i < 3; ++i) d.ProjectorTemperatureReadGet(t);
    EXPECT_EQ(rec[34], 2u);
    EXPECT_EQ(le16(rec + 32), 0u);
  });
}

TEST_F(CameraCastiv, ErrorRecoveryArmsThroughTheArmRegisterAndLeavesTheOtherFlags) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    d.ProjectorModeControl(&CStrobeCastiv::Template(1));
    auto const armsSince = [&](size_t from) {
      auto const w = chip.WritesOf(0x2E);
      return static_cast<size_t>(std::count(w.begin() + static_cast<long>(from), w.end(), CStrobeCastiv::armValue));
    };
    size_t arms = chip.WritesOf(0x2E).size(), outs = chip.WritesOf(0x49).size();
    // Without recovery a mode other than 0 and 2 selects its output.
    d.LEDTorchControl(1);
    Settle();
    EXPECT_EQ(chip.WritesOf(0x49).size(), outs + 1);
    EXPECT_EQ(armsSince(arms), 0u);
    d.SetErrorRecovery(true);
    arms = chip.WritesOf(0x2E).size();
    d.LEDTorchControl(1);
    Settle();
    EXPECT_EQ(armsSince(arms), 1u);
    EXPECT_EQ(chip.WritesOf(0x49).size(), outs + 1);
    // Nothing latched: the check is silent unless its debug flag is set.
    size_t const from = yomble::testing::Captured().size();
    EXPECT_EQ(d.InterruptCheck(&d), 0u);
    EXPECT_EQ(yomble::testing::Captured().find("No interrupt triggerred.", from), std::string::npos);
    d.SetErrorRecovery(false);
  });
}

TEST_F(CameraCastiv, FromDebugLevel250EachStoredTemperatureIsPrinted) {
  With([&](CStrobeCastiv& d) {
    chip.SetNtcCelsius(30, 30, 30);
    sProjectorTemperature t;
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_EQ(yomble::testing::Captured().find("CASTIV - standbyNTC: "), std::string::npos);
    d.DbgLevelSet(250);
    d.ProjectorTemperatureReadGet(&t);
    std::string const& log = yomble::testing::Captured();
    for (char const* line : {"CASTIV - standbyNTC: 30.", "CASTIV - idleNTC: 30.", "CASTIV - activeNTC: 30.",
                             "CASTIV - standbyDIE: ", "CASTIV - idleDIE: ", "CASTIV - activeDIE: "})
      EXPECT_NE(log.find(line), std::string::npos) << line << log;
  });
}

TEST_F(CameraCastiv, ThreeUnavailableReadingsWhileArmedSwitchTheProjectorOff) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    Fire(d, CStrobeCastiv::Template(1));
    ASSERT_TRUE(chip.Armed());
    // The active averages of -999, 30, 33: the first not counted.
    chip.SetNtcCelsius(kNa, kNa, kNa);
    sProjectorTemperature t;
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_FLOAT_EQ(t.value[2], -999.0f);
    chip.SetNtcCelsius(30, 30, 30);
    d.ProjectorTemperatureReadGet(&t);
    chip.SetNtcCelsius(33, 33, 33);
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_NEAR(t.value[2], 31.5f, 0.3f);
    EXPECT_FALSE(d.ThermalOff());
    chip.SetNtcCelsius(kNa, kNa, kNa);
    for (int i = 0; i < 2; ++i) {
      d.ProjectorTemperatureReadGet(&t);
      EXPECT_FALSE(d.ThermalOff()) << i;
    }
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_TRUE(d.ThermalOff());
    Settle();
    EXPECT_FALSE(chip.Armed());
    EXPECT_NE(yomble::testing::Captured().find("NTC not available 3 times. Projector is OFF!"), std::string::npos);
    // A failed read is the same as a code of 0.
    chip.Dead(true);
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_FLOAT_EQ(t.value[0], -999.0f);
    chip.Dead(false);
  });
}

TEST_F(CameraCastiv, CalibrationBytesSerialNumbersAndTheProjectorsFigures) {
  chip.Set(0x00, 0x00);  // device 0x00B6, version 0x10: hardware 0x103
  With([&](CStrobeCastiv& d) {
    uint8_t buf[80] = {};
    EXPECT_EQ(d.NVMDataGet(eProjectorComponentDriver, 60, buf, 10), 4u);
    EXPECT_EQ(buf[0], 0xFC);
    EXPECT_EQ(buf[3], 0xFF);
    EXPECT_EQ(d.NVMDataGet(eProjectorComponentDriver, 0, buf, 10), 0u);
    EXPECT_EQ(d.NVMDataGet(eProjectorComponentDriver, 0, buf, 64), 64u);
    EXPECT_EQ(buf[0], 0xC0);
    EXPECT_EQ(d.NVMDataGet(eProjectorComponentCapacitance, 200, buf, 20), 16u);
    // The variant's serial: 2500 us and 1,754,000 uA, kept against later
    // calibration currents.
    char sn[] = "ABCDEFGHIJKRWXTZZ";
    d.SetQuenbySN(reinterpret_cast<uint8_t*>(sn));
    EXPECT_EQ(d.CalPulseUs(), 2500u);
    EXPECT_EQ(d.CalFloodUa(), 1754000u);
    uint32_t cal[3] = {0, 0, 4000};
    d.SetCalCurrents(cal);
    EXPECT_EQ(d.CalFloodUa(), 1754000u);
    EXPECT_NE(yomble::testing::Captured().find("CRUVIK SN: ABCDEFGHIJKRWXTZZ, cal current 1754000 uA pw 2500 uS"),
              std::string::npos);
    char serial[18] = {};
    EXPECT_EQ(d.GetSerialNumberString(serial, sizeof serial), 0);
    EXPECT_EQ(d.GetSerialNumberString(serial, 10), 1);
    EXPECT_EQ(d.GetSerialNumberString(nullptr, 18), 1);
    // Type 3: hardware 0x103, build 0x51, calibrated pulse 3600 us.
    d.SpecialFn(1, 4, 3600, 0);
    ProjectorSpec s;
    EXPECT_EQ(d.GetProjectorSpec(&s), 0);
    EXPECT_EQ(s.word0 & 0xFFFF, 3u);
    EXPECT_EQ(s.word0 >> 16, 0x103u);
    EXPECT_EQ(s.maxCurrent[0], 1972u);
    EXPECT_EQ(s.calCurrent[2], 1754u);
    EXPECT_EQ(s.calPulseWidth, 3600u);
    EXPECT_EQ(s.floodTimingUs, 220u);
    EXPECT_EQ(s.rest[3], 0x51u);
    d.SpecialFn(1, 4, 3700, 0);
    d.GetProjectorSpec(&s);
    EXPECT_EQ(s.word0 & 0xFFFF, 0u);
  });
}

// The projector type the host is told: each of the five known modules by
// its hardware version, module build and calibrated pulse, and 0 for a
// module that matches one of them in two of the three only (a driver
// probed afresh for each, as the version is read at the probe).
TEST_F(CameraCastiv, TheProjectorTypeFollowsHardwareBuildAndCalibratedPulse) {
  chip.Set(0x00, 0x00);  // device 0x00B6: hardware 0x1xx
  struct Case {
    uint8_t hw, build;
    uint32_t pulseUs, type;
  } const cases[] = {{4, 0x42, 9000, 6}, {3, 0x53, 7500, 4}, {3, 0x51, 3600, 3}, {2, 0x51, 3600, 2},
                     {2, 0x50, 3600, 1}, {4, 0x42, 7500, 0}, {4, 0x53, 7500, 0}, {3, 0x50, 3600, 0},
                     {2, 0x53, 3600, 0}, {2, 0x51, 7500, 0}, {3, 0x51, 9000, 0}, {3, 0x42, 9000, 0}};
  With([&](CStrobeCastiv&) {
    for (auto const& c : cases) {
      chip.SetHwVersion(c.hw);
      std::vector<uint8_t> map(216, 0);
      map[0] = 5;
      map[11] = c.build;
      hn.SetOtpMap(map);
      std::unique_ptr<CStrobeDriver> p(CStrobeCastiv::IsAttached(smb, "StrobeCastivB", nullptr, 0, gkSmb));
      Settle();
      ASSERT_NE(p, nullptr);
      auto& d = *static_cast<CStrobeCastiv*>(p.get());
      d.SpecialFn(1, 4, c.pulseUs, 0);
      ProjectorSpec s;
      d.GetProjectorSpec(&s);
      EXPECT_EQ(s.word0 & 0xFFFF, c.type) << int(c.hw) << " " << int(c.build) << " " << c.pulseUs;
      EXPECT_EQ(s.word0 >> 16, 0x100u | c.hw);
      EXPECT_EQ(s.rest[3], c.build);
      p.reset();
      Settle();
    }
  });
}

TEST_F(CameraCastiv, TheDebugLimitOverrideOnlyLowersAndTheTestFireObeysTheSafetyState) {
  With([&](CStrobeCastiv& d) {
    d.SpecialFn(1, CStrobeCastiv::limitOverrideKey, 1, 5000);
    EXPECT_EQ(d.MaxMa(1), 1972u);
    EXPECT_NE(yomble::testing::Captured().find("limit 1 of 5000 mA above 1972 refused"), std::string::npos);
    d.SpecialFn(1, CStrobeCastiv::limitOverrideKey, 1, 500);
    EXPECT_EQ(d.MaxMa(1), 500u);
    d.SpecialFn(1, CStrobeCastiv::limitOverrideKey, 7, 1);  // no such limit
    // The test fire: denied, then permitted, then past the watchdog.
    chip.Permit(false);
    d.SpecialFn(1, CStrobeCastiv::testFireKey, 0, 0);
    Settle();
    EXPECT_FALSE(chip.Armed());
    d.AllowOn();
    chip.Permit(true);
    d.SpecialFn(1, CStrobeCastiv::testFireKey, 0, 0);
    Settle();
    EXPECT_TRUE(chip.Armed());
    EXPECT_EQ(d.ProjectorModeGet()->pulse[0].current, 500u);  // 1242 held to the lowered limit
    // The watchdog on the time code (6 counts a microsecond).
    SetTime(1000);
    d.SetWDTInterval(50);
    chip.WatchdogDeadline(1050);
    SetTime(1080);
    d.SpecialFn(1, CStrobeCastiv::testFireKey, 0, 0);
    Settle();
    EXPECT_FALSE(chip.Armed());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraCastiv, MalformedHostInputGetsAClearAnswerAndChangesNothingElse) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    EXPECT_EQ(d.ProjectorModeControl(static_cast<ProjectorMode const*>(nullptr)), 0);
    EXPECT_EQ(d.GetProjectorDefaultLUT(nullptr, 7), 0);
    ProjectorMode few[2];
    EXPECT_EQ(d.GetProjectorDefaultLUT(few, 2), 7);
    EXPECT_EQ(d.GetProjectorDefaultLUT(few, -3), 7);
    // A hostile record: every current all ones, a negative delay, an
    // enormous width: 0xFFFF counts as 0, low outputs held to 163 mA.
    ProjectorMode m;
    for (auto& p : m.pulse) {
      p.current = 0xFFFFFFFF;
      p.delay = -5;
      p.width = 0x7FFFFFFF;
    }
    EXPECT_EQ(d.ProjectorModeControl(&m), 1);
    EXPECT_EQ(d.CurrentUa(1), 0u);
    EXPECT_EQ(d.CurrentUa(3), 163000u);
    m.pulse[0].current = 0x7FFF;  // above every limit
    m.pulse[0].delay = 0x7FFFFFFF;
    EXPECT_EQ(d.ProjectorModeControl(&m), 1);
    EXPECT_EQ(d.CurrentUa(1), 1972000u);
    d.LEDTorchControl(0);
    Settle();
    EXPECT_EQ(chip.Violations(), 0u);
    uint8_t buf[16] = {};
    struct Nvm {
      uint32_t component, offset, len;
      uint8_t* buf;
      uint32_t got;
    } const nvm[] = {{0, 64, 10, buf, 0},         {0, 0xFFFFFFFF, 10, buf, 0}, {0, 60, 0xFFFFFFFF, buf, 4},
                     {0, 60, 10, nullptr, 0},     {1, 216, 1, buf, 0},          {1, 0xFFFFFFF0, 0x20, buf, 0},
                     {2, 0, 10, buf, 0},          {77, 0, 10, buf, 0}};
    for (auto const& c : nvm)
      EXPECT_EQ(d.NVMDataGet(static_cast<eProjectorComponent>(c.component), c.offset, c.buf, c.len), c.got)
          << c.component << " " << c.offset << " " << c.len;
    EXPECT_EQ(d.ChangeOTPPage(2), 1u);
    EXPECT_NE(yomble::testing::Captured().find("OTP page 2 is out of range [0:1]."), std::string::npos);
    EXPECT_EQ(d.GetProjectorErrors(nullptr), 1);
    EXPECT_EQ(d.GetProjectorSpec(nullptr), 1);
    EXPECT_EQ(d.ProjectorTemperatureReadGet(nullptr), 0u);
    EXPECT_EQ(d.IsPDECompatible(nullptr, nullptr, nullptr, nullptr), 0u);
    d.SetQuenbySN(nullptr);
    d.SetCalCurrents(nullptr);
    d.SetVantrelParams(nullptr, 1000);
    d.SpecialFn(1, CStrobeCastiv::figuresOverrideKey, 9, 1);
    d.SpecialFn(9, 3, 7, 0);
    EXPECT_NE(yomble::testing::Captured().find("unknown parameter! 7"), std::string::npos);
    EXPECT_EQ(d.InterruptCheck(nullptr), 0u);
    // An interrupt latched by the chip disarms and is reported.
    chip.RaiseInterrupt(1, 0x04);
    EXPECT_EQ(d.InterruptCheck(&d), 0x7E04u);
    ProjectorError e;
    EXPECT_EQ(d.GetProjectorErrors(&e), 0);
    EXPECT_EQ(e.status[1], 0x04);
    EXPECT_EQ(d.ValidateConfig(0) & 0x8000, 0x8000u);
  });
}

// What the depth engine is told of a mode: the kind of pattern (4 both
// dot outputs, 5 IOUT1 alone, 3 the flood, 8 none), its density (below
// 1301 mA on IOUT1 the low one) and which low-current outputs it uses.
TEST_F(CameraCastiv, TheDepthEngineClassificationFollowsTheOutputsAndTheDensityBound) {
  With([&](CStrobeCastiv& d) {
    struct Case {
      uint32_t i1, i0, i2, i3, i4;
      uint32_t answer, type;
      uint16_t a, b;
    } const cases[] = {
        {1300, 900, 0, 0, 0, 1, 4, 4, 0},      {1301, 900, 0, 0, 0, 1, 4, 2, 0},
        {1300, 0, 0, 45, 0, 1, 5, 3, 1},       {1301, 0, 0, 0, 45, 1, 5, 1, 2},
        {0xFFFF, 0, 0, 45, 45, 0, 8, 0, 0},    {0, 0, 222, 45, 45, 0, 3, 0x1000, 0},
        {0, 0xFFFF, 0xFFFF, 0, 0, 0, 8, 0, 0}, {1529, 1824, 0, 58, 58, 1, 4, 2, 3},
    };
    for (auto const& c : cases) {
      ProjectorMode m;
      m.pulse[0].current = c.i1;
      m.pulse[1].current = c.i0;
      m.pulse[2].current = c.i2;
      m.pulse[3].current = c.i3;
      m.pulse[4].current = c.i4;
      eStrobeType type = static_cast<eStrobeType>(99);
      uint16_t a = 0xAAAA, b = 0xAAAA;
      EXPECT_EQ(d.IsPDECompatible(&m, &type, &a, &b), c.answer) << c.i1 << " " << c.i0;
      EXPECT_EQ(static_cast<uint32_t>(type), c.type) << c.i1 << " " << c.i0;
      EXPECT_EQ(a, c.a) << c.i1 << " " << c.i0;
      EXPECT_EQ(b, c.b) << c.i1 << " " << c.i0;
    }
  });
}

TEST_F(CameraCastiv, TheDebugCommandsReportAndCheckWithoutFiring) {
  With([&](CStrobeCastiv& d) {
    chip.Permit(false);  // none of these may fire
    struct Cmd {
      unsigned long long a, b, c;
      char const* line;
    } const cmds[] = {
        {1, 0, 0, "CASTIV - ContinuityCheck: Int"}, {1, 2, 0, "CC disabled"},
        {1, 6, 0, "CASTIV - SN:"},                  {3, 2, 0, "Castiv State:"},
        {4, 1, 0, "CASTIV B0 - Device Status:"},    {4, 2, 0, "CASTIV B0 - Context Settings:"},
        {4, 3, 0, "CASTIV B0 - Device Configuration:"}, {4, 99, 0, "CASTIV -     Mclk @ 12000000 Hz"},
        {4, 0, 0, "CASTIV B0 OTP:"},                {5, 0, 0, "OTP NVM:"},
        {5, 1, 0, "VANTREL NVM:"},                  {2, 1, 0, "CASTIV - NTC Temp(ACT):"},
        {9, 3, 0, "Hollin Capacitance:"},           {8, 4, 0, "GRALK status:"},
    };
    for (auto const& c : cmds) {
      d.SpecialFn(c.a, c.b, c.c, 0);
      KS_delay(0, 2);
      EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.a << " " << c.b;
    }
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_FALSE(chip.Armed());
    // The configuration check: in step after an arm, -1 once the chip's
    // codes differ from what was programmed.
    chip.Permit(true);
    d.AllowOn();
    Fire(d, CStrobeCastiv::Template(1));
    EXPECT_EQ(d.SpecialFn(1, CStrobeCastiv::configCheckKey, 0, 0), 0u);
    // An arm register that no longer holds the arm value while the driver
    // counts the chip armed fails the check with its line.
    chip.Set(0x2E, 0x00);
    EXPECT_EQ(d.SpecialFn(1, CStrobeCastiv::configCheckKey, 0, 0), static_cast<unsigned long>(-1));
    EXPECT_NE(yomble::testing::Captured().find("standbyoff not match 0 vs "), std::string::npos);
    chip.Set(0x2E, CStrobeCastiv::armValue);
    chip.Set(0x4C, 0x11);
    EXPECT_EQ(d.SpecialFn(1, CStrobeCastiv::configCheckKey, 0, 0), static_cast<unsigned long>(-1));
    EXPECT_NE(yomble::testing::Captured().find("config not match(3) 9b vs 11"), std::string::npos);
    // The pulse-count read: the low 6 bits of three counters.
    chip.Set(0x12, 0x41);
    chip.Set(0x13, 0x02);
    chip.Set(0x14, 0x03);
    EXPECT_EQ(d.SpecialFn(3, 3, 0, 0), 6u);
    // The status report carries a latched fault in its top byte.
    chip.RaiseInterrupt(0, 0x02);
    EXPECT_EQ(d.SpecialFn(3, 1, 0, 0) >> 56, 0x02u);
  });
}

TEST_F(CameraCastiv, ACoolIdleReadingDoesNotReArmWhileTheAverageIsOverTheCutOff) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    gk.SetCelsius(40);
    for (double t : {85.0, 85.0, 85.0}) {
      chip.SetNtcCelsius(t, t, t);
      sProjectorTemperature r;
      r.windowSignal = 1;
      d.ProjectorTemperatureReadGet(&r);
    }
    ASSERT_TRUE(d.ThermalOff());
    // Idle at 50 C, the active readings 85, 85, 50: an average of 73.
    chip.SetNtcCelsius(50, 50, 50);
    sProjectorTemperature r;
    r.windowSignal = 1;
    d.ProjectorTemperatureReadGet(&r);
    EXPECT_GE(r.value[2], 72.0f);
    EXPECT_TRUE(d.ThermalOff());
    d.ProjectorTemperatureReadGet(&r);  // 85, 50, 50: 62, below the cut-off
    EXPECT_FALSE(d.ThermalOff());
  });
}

// The board's GPIO drivers under the map of boards 194/195, logging each
// switch as (driver, index, on) with the virtual time.
struct RailLog {
  struct Switch {
    std::string driver;
    unsigned long index;
    bool on;
    bool operator==(Switch const& o) const { return driver == o.driver && index == o.index && on == o.on; }
  };
  static inline std::vector<Switch> switches;
  static inline std::vector<uint64_t> ms;
  static inline std::vector<uint64_t> ticks;
  static inline IspRig* rig = nullptr;
};

struct LoggingGpio : CGPIODriver {
  LoggingGpio(char const* n, unsigned long lines) : name(n), lines(lines) {}
  char const* Name() const override { return name; }
  unsigned long LineCount() const override { return lines; }
  void GpioSet(unsigned long index, bool on) override {
    RailLog::switches.push_back({name, index, on});
    RailLog::ms.push_back(RailLog::rig->Ms());
    RailLog::ticks.push_back(RailLog::rig->h.core.Now());
  }
  uint32_t GpioRead(unsigned long) override { return 0; }
  char const* name;
  unsigned long lines;
};

// A power supply that describes the strobe's rails (or none).
struct RailSupply : CPowerSupply {
  RailSupply() : CPowerSupply("RailSupply", nullptr, 0) {}
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t, uint32_t) const override { return 0; }
  void CmdTurnOffDevicePower(uint32_t) override {}
  int GetPowerRail(uint64_t tag, uint32_t kind, void const** descr) override {
    asked.push_back({tag, kind});
    if (!describe) return 0;
    *descr = tokens;
    return 1;
  }
  bool describe = true;
  std::vector<std::pair<uint64_t, uint32_t>> asked;
  // Record entries 3, 4, 9 and 8 (bytes 6, 8, 18 and 16): board lines 5,
  // 9, 3 and 10.
  sPowerRailDescr tokens[5] = {
      {0xAA550006, 5}, {0xAA550007, 9}, {0xAA550002, 3}, {0xAA550001, 10}, {sPowerRailDescr::kEnd, 0}};
};

// The probe powers the rails the supply describes for the strobe before it
// reads the chip, in the order of record bytes 6, 8, 18, 16, and waits
// 10 ms after the last; the driver keeps the record for its own power-off
// (16, 18, 8, 6) and power-on. A probe that finds another chip, or none,
// switches the rails off again in the reverse order; one that finds an
// unsupported revision leaves them on. Without a description nothing is
// switched.
TEST_F(CameraCastiv, TheProbePowersTheRailsTheSupplyDescribesAndDropsThemWhenNoChipAnswers) {
  RailLog::rig = &rig;
  chip.AccessClock([this] { return rig.h.core.Now(); });
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    smb = new CSMBusController("Smb01", nullptr, Block(kBus), kBus, 20);
    gkSmb = new CSMBusController("Smb02", nullptr, Block(kGkBus), kGkBus, 20);
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->GpioMapInitWobrey(new LoggingGpio("ISPGpio", 14), new LoggingGpio("SupplyGpio", 22));
    RailSupply supply;
    CPowerSupply::instance = &supply;
    KS_delay(0, 2);
    // Board line -> the driver's pin, from the board's map.
    auto pin = [&](int line, bool on) {
      sGPIOLine const& row = configurator->Gpio().map[line];
      return RailLog::Switch{configurator->Gpio().driver[row.driver]->Name(), row.index, on};
    };
    std::vector<RailLog::Switch> const on = {pin(5, true), pin(9, true), pin(3, true), pin(10, true)};
    std::vector<RailLog::Switch> const off = {pin(10, false), pin(3, false), pin(9, false), pin(5, false)};
    auto plus = [](std::vector<RailLog::Switch> a, std::vector<RailLog::Switch> const& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    struct Case {
      char const* what;
      uint8_t id[3];
      bool otherBus, found;
      bool railsOff;  // switched off again by the probe
    } const cases[] = {
        {"the chip", {0x01, 0xB6, 0x10}, false, true, false},
        {"an unsupported revision", {0x00, 0xB6, 0x11}, false, false, false},
        {"another chip", {0x01, 0x77, 0x10}, false, false, true},
        {"no chip answers", {0x01, 0xB6, 0x10}, true, false, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      for (uint8_t r = 0; r < 3; ++r) chip.Set(r, c.id[r]);
      RailLog::switches.clear();
      RailLog::ms.clear();
      RailLog::ticks.clear();
      supply.asked.clear();
      chip.ClearAccesses();
      uint64_t const start = rig.Ms();
      std::unique_ptr<CStrobeDriver> d(
          CStrobeCastiv::IsAttached(c.otherBus ? gkSmb : smb, "StrobeCastiv", nullptr, 3, gkSmb));
      uint64_t const end = rig.Ms();
      EXPECT_EQ(supply.asked, (std::vector<std::pair<uint64_t, uint32_t>>{{3, 3}}));
      EXPECT_EQ(d != nullptr, c.found);
      EXPECT_EQ(RailLog::switches, c.railsOff ? plus(on, off) : on);
      // The chip is read 10 ms after the last rail at the earliest.
      ASSERT_GE(RailLog::ms.size(), 4u);
      EXPECT_GE(end - RailLog::ms[3], 10u);
      EXPECT_GE(RailLog::ms[0], start);
      // The chip's first register access comes 10 ms after the last rail
      // went on, and no more than 2 ms later (the kernel's tick the wait
      // starts on and the first message's own time on the bus).
      if (!c.otherBus) {
        std::vector<camdev::RegisterChip::Access> const seen = chip.Accesses();
        ASSERT_FALSE(seen.empty());
        uint64_t const settled = seen[0].at - RailLog::ticks[3];
        EXPECT_GE(settled, 10 * rig.TicksPerMs());
        EXPECT_LE(settled, 12 * rig.TicksPerMs());
      }
      if (!d) continue;
      sPowerRailInfo const& kept = static_cast<CStrobeCastiv*>(d.get())->PowerRailsGet();
      EXPECT_EQ(kept.lines[3], 5);
      EXPECT_EQ(kept.lines[4], 9);
      EXPECT_EQ(kept.lines[9], 3);
      EXPECT_EQ(kept.lines[8], 10);
      EXPECT_EQ(kept.lines[0], sPowerRailInfo::kNoLine);
      RailLog::switches.clear();
      d->PowerOff();
      EXPECT_EQ(RailLog::switches, off);
      RailLog::switches.clear();
      d->PowerOn();
      EXPECT_EQ(RailLog::switches, on);
      d.reset();
      Settle();
    }
    // No description: nothing is switched and the driver keeps no rail.
    for (uint8_t r = 0; r < 3; ++r) chip.Set(r, static_cast<uint8_t>(r == 0 ? 0x01 : r == 1 ? 0xB6 : 0x10));
    supply.describe = false;
    RailLog::switches.clear();
    {
      std::unique_ptr<CStrobeDriver> d(CStrobeCastiv::IsAttached(smb, "StrobeCastiv", nullptr, 3, gkSmb));
      ASSERT_NE(d, nullptr);
      for (uint16_t line : static_cast<CStrobeCastiv*>(d.get())->PowerRailsGet().lines)
        EXPECT_EQ(line, sPowerRailInfo::kNoLine);
      d->PowerOff();
      d->PowerOn();
      Settle();
    }
    EXPECT_TRUE(RailLog::switches.empty());
    CPowerSupply::instance = nullptr;
    configurator.reset();
    delete gkSmb;
    delete smb;
  });
}


// The values the capture, the depth engine and the host read off the flood
// and dot projector, each against the number the other side expects.
// A record's little-endian word at a byte offset, as the other side reads it.
template <class Record>
uint32_t WordAt(Record const& r, size_t offset) {
  uint8_t raw[sizeof r];
  std::memcpy(raw, &r, sizeof r);
  uint32_t v = 0;
  std::memcpy(&v, raw + offset, 4);
  return v;
}

TEST_F(CameraCastiv, TheTemplatesTableIsTheOneTheCaptureSeesEntryByEntry) {
  With([&](CStrobeCastiv& d) {
    struct Row {
      uint32_t i1, i0, i2;
      int32_t width;
    } const want[7] = {{0, 0, 0, 2940},    {1529, 0, 0, 2940}, {1242, 0, 0, 2940}, {1529, 1824, 0, 2940},
                       {828, 986, 0, 2940}, {0, 0, 222, 1000},  {394, 0, 0, 2940}};
    ProjectorMode lut[7];
    ASSERT_EQ(d.GetProjectorDefaultLUT(lut, 7), 7);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(lut[i].pulse[0].current, want[i].i1) << i;
      EXPECT_EQ(lut[i].pulse[1].current, want[i].i0) << i;
      EXPECT_EQ(lut[i].pulse[2].current, want[i].i2) << i;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(lut[i].pulse[k].width, want[i].width) << i << " " << k;
    }
    uint32_t a = 0, b = 0;
    d.DurationGet(&a, &b);
    EXPECT_EQ(a, 350u);
    EXPECT_EQ(b, 10u);
    EXPECT_EQ(std::string(d.Hollin()->Name()), "StrobeCastivHN");
    ASSERT_NE(d.Gralk(), nullptr);
    EXPECT_EQ(std::string(d.Gralk()->Name()), "StrobeCastivGK");
  });
}

TEST_F(CameraCastiv, APatternTypeAndLevelGiveTheCurrentsOfTheirTemplate) {
  With([&](CStrobeCastiv& d) {
    struct Case {
      uint32_t type, i1, i0, i2;
    } const cases[] = {{1, 1529, 0, 0}, {2, 1529, 0, 0}, {5, 1529, 0, 0}, {4, 1529, 1824, 0},
                       {6, 1242, 0, 0}, {7, 828, 986, 0},  {0, 0, 0, 0},    {8, 0, 0, 0}};
    for (auto const& c : cases) {
      ProjectorMode out;
      EXPECT_EQ(d.ProjectorModeControl(static_cast<eStrobeType>(c.type), 0, 255, 0, &out), 1) << c.type;
      EXPECT_EQ(out.pulse[0].current, c.i1) << c.type;
      EXPECT_EQ(out.pulse[1].current, c.i0) << c.type;
      EXPECT_EQ(out.pulse[2].current, c.i2) << c.type;
    }
    // The flood by level: the calibrated current rounded up to mA.
    d.SpecialFn(1, 3, 499009, 0);
    ProjectorMode out;
    d.ProjectorModeControl(eStrobeTypeFlood, 0, 255, 0, &out);
    EXPECT_EQ(out.pulse[2].current, 499u);
    EXPECT_EQ(out.pulse[2].width, 9000);
    ProjectorSpec s;
    d.GetProjectorSpec(&s);
    EXPECT_EQ(WordAt(s, 32), 499u);
    // A flood above the calibration by more than 1 mA is held to it, with
    // its line.
    d.SpecialFn(1, 3, 498999, 0);
    ProjectorMode flood;
    flood.pulse[2].current = 500;
    flood.pulse[2].width = 1000;
    d.ProjectorModeControl(&flood);
    EXPECT_NE(yomble::testing::Captured().find("IOUT2 500 - calI2 498999"), std::string::npos);
    EXPECT_EQ(d.ProjectorModeGet()->pulse[2].current, 499u);
    // Calibration currents in 25 uA steps for the plain module.
    uint32_t currents[3] = {0, 0, 4000};
    d.SetCalCurrents(currents);
    EXPECT_EQ(d.CalFloodUa(), 100000u);
    EXPECT_NE(yomble::testing::Captured().find("update StrobeCastiv: cur 100000 pw 9000"), std::string::npos);
  });
}

TEST_F(CameraCastiv, CurrentCodesTurnAtTheirRoundingBounds) {
  With([&](CStrobeCastiv& d) {
    struct Case {
      uint32_t ua;
      uint8_t kind, code;
    } const cases[] = {{981070, 0, 100}, {981069, 1, 99}, {742582, 2, 100}, {742581, 2, 99}};
    for (auto const& c : cases) EXPECT_EQ(d.GetCurrentCode(c.ua, c.kind), c.code) << c.ua;
  });
}

TEST_F(CameraCastiv, TheIdleVoltageCodeGoesToBothIdleRegisters) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    Fire(d, CStrobeCastiv::Template(1));
    EXPECT_EQ(chip.Get(0x5F), 5);  // 1100 mV
    EXPECT_EQ(chip.Get(0x60), 5);
  });
}

TEST_F(CameraCastiv, TheOtpLimitsFollowTheirCodes) {
  chip.SetLimitCodes(41, 40, 47);
  With([&](CStrobeCastiv& d) {
    ProjectorSpec s;
    d.GetProjectorSpec(&s);
    EXPECT_EQ(WordAt(s, 4), 405u);   // code 41
    EXPECT_EQ(WordAt(s, 8), 395u);   // code 40 and below
    EXPECT_EQ(WordAt(s, 12), 307u);  // code 47
  });
}

TEST_F(CameraCastiv, TheDotLimitsTurnAtCodeFortyTheOtherWayRound) {
  chip.SetLimitCodes(40, 41, 47);
  With([&](CStrobeCastiv& d) {
    EXPECT_EQ(d.MaxMa(0), 395u);
    EXPECT_EQ(d.MaxMa(1), 405u);
  });
}

TEST_F(CameraCastiv, TheProjectorsFiguresSitAtTheirOffsetsOfTheRecord) {
  With([&](CStrobeCastiv& d) {
    ProjectorSpec s;
    d.GetProjectorSpec(&s);
    auto const at = [&](size_t off) { return WordAt(s, off); };
    EXPECT_EQ(at(44), 220u);
    EXPECT_EQ(at(52), 9000u);  // the calibrated pulse before any calibration
    EXPECT_EQ(at(56), 7u);
    EXPECT_EQ(at(60), 141000u);
    EXPECT_EQ(at(64), 14882u);
    EXPECT_EQ(at(68), 7u);
    EXPECT_EQ(at(72), 200000u);
    EXPECT_EQ(at(76), 16000u);
  });
}

// The debug firing estimate (function 4, 20): pulse width in c's low 16
// bits and the rate above them, the five currents packed in d.
TEST_F(CameraCastiv, TheFiringEstimateTakesEachOutputsConstant) {
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    Fire(d, CStrobeCastiv::Template(1));
    ASSERT_TRUE(chip.Armed());
    struct Case {
      uint32_t pw, x;
      uint64_t currents;
      unsigned long pulses;
    } const cases[] = {
        {10, 1, 1ull << 16, 2805053},                // IOUT1 alone
        {10, 1, 1ull | 1ull << 16, 966340},          // both dot outputs
        {10, 1, 1ull, 2229218},                      // IOUT0 alone
        {10, 1, 1ull << 16 | 1ull << 48, 2672642},   // with a low-current output
        {10, 1, 1ull << 32, 17865094},               // the flood
        {10, 5, 1ull << 32, 10447568},
    };
    for (auto const& c : cases)
      EXPECT_EQ(d.SpecialFn(4, 20, c.pw | c.x << 16, c.currents), c.pulses) << c.pw << " " << c.x << " " << c.currents;
    EXPECT_NE(yomble::testing::Captured().find(" : Flood 10447568 pulses."), std::string::npos);
    // The variant module's flood: 1.66 a frame.
    char sn[] = "ABCDEFGHIJKRWXTZZ";
    d.SetQuenbySN(reinterpret_cast<uint8_t*>(sn));
    EXPECT_EQ(d.SpecialFn(4, 20, 10 | 65535u << 16, 1ull << 32), 424u);
  });
}

TEST_F(CameraCastiv, TheCapacitanceOfAnInterruptGoesToBytes20To23OfTheErrorRecord) {
  hn.SetMeasurement(1000, 100 | 200 << 10);
  With([&](CStrobeCastiv& d) {
    chip.RaiseInterrupt(1, 0x40);
    d.InterruptCheck(&d);
    EXPECT_NE(yomble::testing::Captured().find("Cap: 10384\n"), std::string::npos);
    ProjectorError e;
    d.GetProjectorErrors(&e);
    EXPECT_EQ(WordAt(e, 20), 10384u);
  });
}

TEST_F(CameraCastiv, RawTemperatureCodesConvertAsTheChipsCurvesSay) {
  With([&](CStrobeCastiv& d) {
    auto const word = [&](uint8_t reg, uint32_t w0, uint32_t w1, uint32_t w2) {
      uint32_t const w = w0 | w1 << 10 | w2 << 20;
      for (int i = 0; i < 4; ++i) chip.Set(static_cast<uint8_t>(reg + i), static_cast<uint8_t>(w >> (8 * i)));
    };
    word(0x03, 467, 467, 467);  // die: active, standby, idle
    word(0x0E, 100, 512, 512);  // NTC: standby, idle, active
    sProjectorTemperature t;
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_NEAR(t.value[3], 126.9463f, 1e-3f);  // (467 - 709) / -2.4213 + 27
    EXPECT_NEAR(t.value[5], 126.9463f, 1e-3f);  // the active die's code in the low ten bits
    EXPECT_NEAR(t.value[0], 103.8008f, 5e-3f);  // the divider's curve, B 3400 K
    EXPECT_NEAR(t.value[1], 29.3061f, 1e-3f);
    // With the module's calibrated curve the code is taken as ohms,
    // code x 3825 / 256: 1000 is 14941 ohm.
    d.Hollin()->SpecialFn(3, 67200, 29110, 0);
    word(0x0E, 1000, 512, 512);
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_FLOAT_EQ(t.value[0], d.Hollin()->TemperatureCal(14941));
  });
}

TEST_F(CameraCastiv, TheColdFlagAndTheRecoveryTurnAtTheirLimits) {
  With([&](CStrobeCastiv& d) {
    alignas(4) uint8_t rec[36] = {};
    auto* t = reinterpret_cast<sProjectorTemperature*>(rec);
    chip.SetNtcCelsius(-10.5, -10.5, -10.5);
    for (int i = 0; i < 3; ++i) d.ProjectorTemperatureReadGet(t);
    ASSERT_LE(t->value[2], -10.0f);
    ASSERT_GT(t->value[2], -11.0f);
    EXPECT_EQ(rec[34] & 2, 2);
    // Off at 85 C; readings of 60.5 C (idle and active) do not bring it
    // back: below 60 does.
    gk.SetCelsius(40);
    rec[35] = 1;
    chip.SetNtcCelsius(85, 85, 85);
    for (int i = 0; i < 3; ++i) d.ProjectorTemperatureReadGet(t);
    ASSERT_TRUE(d.ThermalOff());
    chip.SetNtcCelsius(60.5, 60.5, 60.5);
    for (int i = 0; i < 4; ++i) d.ProjectorTemperatureReadGet(t);
    ASSERT_GE(t->value[1], 60.0f);
    ASSERT_LT(t->value[1], 61.0f);
    EXPECT_TRUE(d.ThermalOff());
    chip.SetNtcCelsius(59, 59, 59);
    d.ProjectorTemperatureReadGet(t);
    EXPECT_FALSE(d.ThermalOff());
  });
}

TEST_F(CameraCastiv, TheDebugEntryAndDumpNameThemselvesAndTheStandbyWaitIsTwoMillisecondsByDefault) {
  With([&](CStrobeCastiv& d) {
    d.SpecialFn(1, 1, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("B0 SetDebugEntry\n"), std::string::npos);
    d.SpecialFn(4, 0, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("B0 RegDump\n"), std::string::npos);
    auto const waited = [&](unsigned long long c) {
      Settle(1);  // each from the same point of the kernel's tick
      uint64_t const from = rig.h.core.Now();
      d.SpecialFn(2, 0xFFFFFFFFull, c, 0);
      return rig.h.core.Now() - from;
    };
    uint64_t const byDefault = waited(0), two = waited(2), three = waited(3);
    EXPECT_EQ(byDefault, two);
    EXPECT_LT(two, three);
  });
}

// The debug entry's dumps and writes, each as it names itself: the three
// register lists read in their order, the OTP shadow in the map dump and
// the chip's calibration bytes in the NVM dump, the trims and the
// current-control values written to their registers, the configuration
// check's two read failures, the temperature read's failure and its "all
// ones" form that reads nothing, the configuration summary, a throttle
// word in the status report, the temperature companion removed, and the
// move to a dummy bus.
TEST_F(CameraCastiv, TheDebugDumpsAndWritesReachWhatTheyName) {
  With([&](CStrobeCastiv& d) {
    chip.Permit(false);
    auto const inOrder = [](std::string const& log, std::vector<std::string> const& lines) {
      size_t at = 0;
      for (std::string const& l : lines) {
        at = log.find(l, at);
        if (at == std::string::npos) return l;
        at += l.size();
      }
      return std::string();
    };
    auto const registerLines = [](std::vector<uint32_t> const& regs) {
      std::vector<std::string> lines;
      char text[24];
      for (uint32_t r : regs) {
        snprintf(text, sizeof text, "CASTIV -  %02x: ", r);
        lines.push_back(text);
      }
      return lines;
    };
    struct List {
      unsigned long long b;
      std::vector<uint32_t> regs;
    } const lists[] = {
        {1, {0x07, 0x1C, 0x1D, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x2E}},
        {2, {0x2E, 0x49, 0x4B, 0x4C, 0x4D, 0x48, 0xE0, 0xE1, 0x54}},
        {3, {0x28, 0x6B, 0x29, 0x2A, 0x31, 0x5F, 0x60, 0x46, 0x47, 0x85, 0x86, 0x87, 0x88, 0x89, 0xBC}},
    };
    for (List const& l : lists) {
      yomble::testing::Clear();
      d.SpecialFn(4, l.b, 0, 0);
      std::string const log = yomble::testing::Captured();
      EXPECT_EQ(inOrder(log, registerLines(l.regs)), "") << l.b << "\n" << log;
      size_t lines = 0;
      for (size_t at = log.find("CASTIV -  "); at != std::string::npos; at = log.find("CASTIV -  ", at + 1)) ++lines;
      EXPECT_EQ(lines, l.regs.size()) << l.b;
    }
    yomble::testing::Clear();
    d.SpecialFn(4, 0, 0, 0);
    d.SpecialFn(5, 0, 0, 0);
    EXPECT_EQ(inOrder(yomble::testing::Captured(),
                      {"\nCASTIV B0 OTP:\n", "CASTIV -  c0: c0 c1 c2 c3\n", "CASTIV -  fc: fc fd fe ff\n", "OTP NVM:\n",
                       "     c0: c0 c1 c2 c3\n", "     fc: fc fd fe ff\n"}),
              "");
    // The trims (the current-control registers 0xE0-0xE5 only where they
    // change), then the current-control values.
    chip.ClearWrites();
    d.SpecialFn(1, 0, 0, 0);
    d.SpecialFn(1, 2, 0, 0);
    Settle();
    std::vector<std::pair<uint32_t, uint8_t>> const trims = {
        {0xBF, 0x01}, {0xE6, 0x40}, {0xE7, 0x1C}, {0xE8, 0x13}, {0xE9, 0x1C}, {0xEA, 0x2D}, {0xEB, 0x02},
        {0xEC, 0xAE}, {0xED, 0x3C}, {0xEE, 0x29}, {0xEF, 0xFF}, {0xF0, 0x2C}, {0xF1, 0x1E}, {0xF2, 0x67},
        {0xF3, 0x20}, {0xF4, 0x40}, {0xF5, 0x60}, {0xF6, 0xA8}, {0xF7, 0x61}, {0xF8, 0x96}, {0xF9, 0x00},
        {0xFA, 0x00}, {0xFB, 0x80}, {0xFC, 0x75}, {0xFD, 0xED}, {0xFE, 0x0D}, {0xFF, 0xF0}, {0xCA, 0xF0},
        {0xCB, 0x77}, {0xCC, 0xFA}, {0xCD, 0x1B}, {0xD0, 0x60}, {0xD1, 0xC2}, {0xD2, 0x5F}, {0xD3, 0x89},
        {0xD4, 0xA5}, {0xD5, 0x1D}, {0xD6, 0x72}, {0xD7, 0xC2},
        // the current-control values
        {0xBF, 0x01}, {0xE6, 0x40}, {0xBF, 0x00}};
    std::vector<std::pair<uint32_t, uint8_t>> const written = chip.Writes();
    size_t at = 0;
    for (auto const& t : trims) {
      while (at < written.size() && written[at] != t) ++at;
      EXPECT_LT(at, written.size()) << std::hex << t.first << " " << int(t.second);
      if (at < written.size()) ++at;
    }
    EXPECT_EQ(chip.Get(0xE5), 0x20);
    // The configuration check's reads that fail.
    for (auto const& f : {std::pair<uint8_t, char const*>{0x2E, "Read magic# failed\n"},
                          std::pair<uint8_t, char const*>{0x49, "Read config failed\n"}}) {
      chip.RefuseRegister(f.first, true);
      EXPECT_EQ(d.SpecialFn(1, CStrobeCastiv::configCheckKey, 0, 0), static_cast<unsigned long>(-1)) << f.second;
      chip.RefuseRegister(f.first, false);
      EXPECT_NE(yomble::testing::Captured().find(f.second), std::string::npos) << f.second;
    }
    // The temperature: all ones reads nothing; a failed read is N/A.
    yomble::testing::Clear();
    d.SpecialFn(2, 0xFFFFFFFFull, 0, 0);
    EXPECT_EQ(yomble::testing::Captured().find("GetTemperature"), std::string::npos);
    d.SpecialFn(2, 0xFFFFFFFEull, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("CASTIV - GetTemperature: "), std::string::npos);
    chip.RefuseRegister(0x0E, true);
    d.SpecialFn(2, 1, 0, 0);
    chip.RefuseRegister(0x0E, false);
    EXPECT_EQ(inOrder(yomble::testing::Captured(),
                      {"ERR: Read temperature failed 0x0e\n", "CASTIV - NTC Temp(STB): N/A.\n"}),
              "");
    d.SpecialFn(2, 0, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("CASTIV - DIE Temp(STB): "), std::string::npos);
    d.SpecialFn(4, 99, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("CASTIV -     Context A : Enabled\n"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("CASTIV -     Idle Volt @ 1100 mV\n"), std::string::npos);
    d.SpecialFn(1, 4, 9000, 0);
    EXPECT_NE(yomble::testing::Captured().find("QUENBY PW: 9000 uS.\n"), std::string::npos);
    // A throttle flag brings its word into the status report.
    chip.Set(0x0C, 0x12);
    chip.Set(0x0D, 0x34);
    chip.RaiseInterrupt(1, 0x04);
    d.SpecialFn(3, 1, 0, 0);
    EXPECT_NE(yomble::testing::Captured().find("Throttle State:  0x00 0x1234\n"), std::string::npos);
    // A capacitance flag brings the companion's status, when it has one of
    // the bits 0x3E9.
    for (uint32_t status : {0x0001u, 0x0016u}) {
      hn.SetStatus(status);
      chip.RaiseInterrupt(1, 0x40);
      d.SpecialFn(3, 1, 0, 0);
      char line[32];
      snprintf(line, sizeof line, "Hollin State:  0x%04x\n", status);
      EXPECT_EQ(yomble::testing::Captured().find(line) != std::string::npos, (status & 0x3E9) != 0) << status;
    }
    // The temperature companion removed: its functions say so.
    d.SpecialFn(8, CStrobeCastiv::gralkRemoveKey, 0, 0);
    EXPECT_EQ(d.Gralk(), nullptr);
    EXPECT_EQ(d.SpecialFn(8, 4, 0, 0), 0u);
    EXPECT_NE(yomble::testing::Captured().find("Gralk not available.\n"), std::string::npos);
    // Moved to the board's placeholder bus: the chip sees none of what
    // follows.
    auto configurator = std::make_unique<CSystemConfigurator>();
    EXPECT_EQ(d.SpecialFn(1, 0xFFFF, 0, 0), 0u);
    chip.ClearWrites();
    d.SpecialFn(1, 2, 0, 0);
    Settle();
    EXPECT_TRUE(chip.Writes().empty());
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_FALSE(chip.Armed());
    d.BusControllerSet(smb);  // the placeholder goes with the configurator
  });
}

// The continuity check holds the chip armed (every high-current code 0)
// for 50 ms before it reads the interrupt flags and disarms (at most 2 ms
// more: the kernel's tick the wait starts on and the next message).
TEST_F(CameraCastiv, TheContinuityCheckHoldsTheChipArmedForFiftyMilliseconds) {
  chip.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CStrobeCastiv& d) {
    d.AllowOn();
    for (bool report : {false, true}) {
      SCOPED_TRACE(report);
      chip.ClearAccesses();
      d.ContinuityCheck(report);
      Settle();
      std::vector<camdev::RegisterChip::Access> const seen = chip.Accesses();
      size_t const armed = chip.FindAccess(0, 0x2E, true, CStrobeCastiv::armValue);
      ASSERT_LT(armed, seen.size());
      // The next access: the flags' read with a report, else the disarm.
      size_t const next = report ? chip.FindAccess(armed + 1, 0x7C, false) : chip.FindAccess(armed + 1, 0x2E, true, 0);
      ASSERT_LT(next, seen.size());
      EXPECT_EQ(next, armed + 1);
      uint64_t const held = seen[next].at - seen[armed].at;
      EXPECT_GE(held, 50 * rig.TicksPerMs());
      EXPECT_LE(held, 52 * rig.TicksPerMs());
      EXPECT_LT(chip.FindAccess(next, 0x2E, true, 0), seen.size());
    }
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

// The chip's short settling waits, 1 ms each: the set-up's before it
// disables the continuity check (when the trims are not kept), and the
// continuity check's before it arms (after the settings' last write) and
// after it disarms (before it returns), each at most 2 ms more (the
// kernel's tick the wait starts on and the queued writes' time on the
// bus). The set-up follows the trims' reload, whose own last step is a
// 1 ms wait: 2 ms from the last trim, at most 4 ms more (both waits' ticks
// and the reload's queued writes).
TEST_F(CameraCastiv, TheSetUpAndTheContinuityCheckGiveTheChipAMillisecond) {
  chip.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CStrobeCastiv& d) {
    d.SpecialFn(0, 0, 0, 0);  // the trims not kept: the set-up disables the check
    chip.ClearAccesses();
    d.SpecialFn(1, 0, 0, 0);  // the trims reloaded, the chip set up again
    Settle();
    std::vector<camdev::RegisterChip::Access> seen = chip.Accesses();
    size_t const disable = chip.FindAccess(chip.FindAccess(0, 0xBC, true) + 1, 0xBC, true);
    ASSERT_LT(disable, seen.size());
    EXPECT_EQ(seen[disable - 1].reg, 0xD7u);  // the trims' last write
    uint64_t const setUp = seen[disable].at - seen[disable - 1].at;
    EXPECT_GE(setUp, 2 * rig.TicksPerMs());
    EXPECT_LE(setUp, 6 * rig.TicksPerMs());
    d.AllowOn();
    chip.ClearAccesses();
    d.ContinuityCheck(false);
    uint64_t const returned = rig.h.core.Now();
    seen = chip.Accesses();
    size_t const armed = chip.FindAccess(0, 0x2E, true, CStrobeCastiv::armValue);
    ASSERT_LT(armed, seen.size());
    ASSERT_GT(armed, 0u);
    uint64_t const beforeArm = seen[armed].at - seen[armed - 1].at;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().reg, 0x49u);  // the disarm's last write
    uint64_t const afterDisarm = returned - seen.back().at;
    for (uint64_t waited : {beforeArm, afterDisarm}) {
      EXPECT_GE(waited, 1 * rig.TicksPerMs());
      EXPECT_LE(waited, 3 * rig.TicksPerMs());
    }
  });
}

// The debug entry gives the chip 1 ms after each write of the OTP shadow
// (0xB0-0xBE in writes of four, four and three registers, 0xC0-0xFF in
// fours, then the OTP page closed), and the current-control trims' key
// 1 ms after the test page closes before the chip is read again; each at
// most 2 ms more (the kernel's tick the wait starts on and the next
// message).
TEST_F(CameraCastiv, TheDebugEntryAndTheTestPageGiveTheChipAMillisecondAStep) {
  chip.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CStrobeCastiv& d) {
    uint64_t const ms = rig.TicksPerMs();
    chip.ClearAccesses();
    d.SpecialFn(1, 1, 0, 0);
    std::vector<camdev::RegisterChip::Access> seen = chip.Accesses();
    std::vector<std::pair<uint32_t, int>> writes = {{0xB0, -1}, {0xB4, -1}, {0xB8, -1}, {0xBC, -1}};
    for (uint32_t r = 0xC0; r <= 0xFC; r += 4) writes.push_back({r, -1});
    writes.push_back({0x24, 0});
    size_t at = chip.FindAccess(0, writes[0].first, true);
    ASSERT_LT(at, seen.size());
    for (size_t i = 1; i < writes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << std::hex << writes[i].first);
      size_t const next = chip.FindAccess(at + 1, writes[i].first, true, writes[i].second);
      ASSERT_LT(next, seen.size());
      EXPECT_GE(seen[next].at - seen[at].at, ms);
      EXPECT_LE(seen[next].at - seen[at].at, 3 * ms);
      at = next;
    }
    chip.ClearAccesses();
    d.SpecialFn(1, 2, 0, 0);
    uint8_t state = 0;
    d.ProjectorState(false, &state);
    seen = chip.Accesses();
    size_t const closed = chip.FindAccess(chip.FindAccess(0, 0xBF, true, 1), 0xBF, true, 0);
    ASSERT_LT(closed + 1, seen.size());
    EXPECT_FALSE(seen[closed + 1].write);
    EXPECT_EQ(seen[closed + 1].reg, 0x07u);
    EXPECT_GE(seen[closed + 1].at - seen[closed].at, ms);
    EXPECT_LE(seen[closed + 1].at - seen[closed].at, 3 * ms);
  });
}

// A bus that records the register, length and time-out of every read and
// answers zeros.
class ReadRecordingBus : public CSMBusControllerDummy {
 public:
  ReadRecordingBus() : CSMBusControllerDummy("SmbReads", nullptr) {}
  struct sRead {
    uint8_t reg;
    size_t length;
    uint32_t timeout;
    bool operator==(sRead const&) const = default;
  };
  std::vector<sRead> reads;
  int Read(uint16_t, uint8_t const* reg, size_t regLength, uint8_t* data, size_t length, uint32_t timeout) override {
    reads.push_back({regLength ? reg[0] : uint8_t{0}, length, timeout});
    std::memset(data, 0, length);
    return 0;
  }
};

// The temperature words and the listed registers are read with a time-out
// of 2 ticks, the register map's rows with 10 (0x7B, 0x7D, 0x81 and 0x83
// left out): a chip that stops answering holds the caller no longer.
// Debug key 0xFFFF puts the driver on the board's placeholder bus, the
// configurator's own; without a board there is none: refused, the bus
// stays.
TEST_F(CameraCastiv, DebugKeyFFFFPutsTheDriverOnTheBoardsPlaceholderBus) {
  With([&](CStrobeCastiv& d) {
    EXPECT_EQ(d.SpecialFn(1, 0xFFFF, 0, 0), static_cast<unsigned long>(-1));
    EXPECT_EQ(d.BusControllerGet(), smb);
    auto configurator = std::make_unique<CSystemConfigurator>();
    ASSERT_NE(configurator->DummyInstanceGet(), nullptr);
    EXPECT_EQ(d.SpecialFn(1, 0xFFFF, 0, 0), 0u);
    EXPECT_EQ(d.BusControllerGet(), configurator->DummyInstanceGet());
    d.BusControllerSet(smb);  // the placeholder goes with the configurator
  });
}

TEST_F(CameraCastiv, TheTemperatureAndDumpReadsWaitTwoTicksARowOfTheMapTen) {
  With([&](CStrobeCastiv& d) {
    ReadRecordingBus bus;
    d.BusControllerSet(&bus);
    uint8_t word[4];
    d.GetADCValue(true, word, 4);
    d.GetADCValue(false, word, 4);
    uint32_t const list[] = {0x07, 0x1C, 0x100};
    d.RegDump("Device Status:", list);
    using R = ReadRecordingBus::sRead;
    std::vector<R> const expected = {{0x0E, 4, 2}, {0x03, 4, 2}, {0x07, 1, 2}, {0x1C, 1, 2}};
    EXPECT_EQ(bus.reads, expected);
    bus.reads.clear();
    d.RegDump(nullptr, nullptr);
    std::vector<R> const rows = {{0x00, 32, 10}, {0x20, 32, 10}, {0x40, 32, 10}, {0x60, 27, 10},
                                 {0x7C, 1, 10},  {0x7E, 2, 10},  {0x80, 1, 10},  {0x82, 1, 10},
                                 {0x84, 28, 10}, {0xA0, 32, 10}, {0xC0, 32, 10}, {0xE0, 32, 10}};
    ASSERT_GE(bus.reads.size(), rows.size());
    EXPECT_EQ(std::vector<R>(bus.reads.begin(), bus.reads.begin() + rows.size()), rows);
    d.BusControllerSet(smb);
  });
}

}  // namespace
