// The time-of-flight laser driver on the kernel against the laser-driver
// model (with its over-voltage block, reset device and module memory): the
// probe and OTP banks, intensities and their scale, the safety states, the
// die cut-off and re-arm, unreadable fault bytes, the tamper trace, the
// compliance record, and malformed host input. The model checks every
// firing against the permission, watchdog and thermal state.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "camera/bus_controllers.h"
#include "camera/power_supply.h"
#include "camera/projector_records.h"
#include "camera/strobe_bromel.h"
#include "camera_devices/projector_chips.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

using camdev::RegisterChip;
using camdev::TofLaserChip;
using camera::testing::IspRig;

constexpr unsigned kBus = 3;

class CameraBromel : public ::testing::Test {
 protected:
  CameraBromel() {
    auto& bus = rig.hw.i2cBus[kBus];
    bus.Attach(TofLaserChip::kAddress, &chip);
    bus.Attach(TofLaserChip::kOvpAddress, &ovp);
    bus.Attach(CStrobeBromel::kResetDevice, &resetDevice);
    bus.Attach(CStrobeBromel::kEeprom, &eeprom);
    ovp.Set(0x14, 3);
    eeprom.Set(0x0004, 0x30);
    chip.Set(0x2E, 5);     // 5.0 V
    chip.Set(0x2F, 0x40);  // banks A1, AA, AA, A1
    chip.Set(0x30, 0x20);
    chip.Set(0x3D, 0x27);
    chip.SetVolts(1, 0.9);  // a sound tamper trace
    chip.SetVolts(4, 0.9);
  }
  void With(std::function<void(CStrobeBromel&)> body, bool expectDriver = true) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb03", nullptr,
                                       CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride, kBus, 20);
      KS_delay(0, 2);
      std::unique_ptr<CStrobeDriver> d(CStrobeBromel::IsAttached(smb, "StrobeBromel", nullptr, 0));
      if (expectDriver) {
        EXPECT_NE(d, nullptr);
        if (d) body(*static_cast<CStrobeBromel*>(d.get()));
      } else {
        EXPECT_EQ(d, nullptr);
      }
      d.reset();
      KS_delay(0, 5);
      delete smb;
    });
  }
  // Light leaves the chip: enabled with a non-zero laser code.
  bool Lit() const { return chip.Get(0x55) == 1 && chip.Get(0x54) != 0; }

  IspRig rig;
  TofLaserChip chip;
  RegisterChip ovp;
  RegisterChip resetDevice{2};
  RegisterChip eeprom{2};
};

TEST_F(CameraBromel, TheProbeResetsTheChipAndReadsItsBanks) {
  With([&](CStrobeBromel& d) {
    EXPECT_EQ(d.IDGet(), 0x0E75u);
    EXPECT_EQ(d.Bank(0), 0xA1);
    EXPECT_EQ(d.Bank(1), 0xAA);
    EXPECT_EQ(d.Bank(2), 0xAA);
    EXPECT_EQ(d.Bank(3), 0xA1);
    EXPECT_EQ(d.Status(), CStrobeBromel::kStatusReset);
    EXPECT_FLOAT_EQ(d.SupplyVolts(), 5.0f);
    EXPECT_EQ(d.Revision(), 0x30);
    EXPECT_EQ(chip.Get(0x3C), 0x60);
    EXPECT_EQ(chip.Get(0x31), 0xFF);
    EXPECT_EQ(chip.Get(0x60), 0x80);
    EXPECT_EQ(resetDevice.WritesOf(0x01EA), (std::vector<uint8_t>{2, 2}));
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("BROMEL B0 (Addr=0x33) ID=0xe75"), std::string::npos);
    // The driver's own id, whatever the chip's address.
    size_t const from = log.size();
    d.Info(&yomble::testing::Collect);
    EXPECT_NE(yomble::testing::Captured().find("  ID: 0x000030\n", from), std::string::npos)
        << yomble::testing::Captured().substr(from);
    EXPECT_NE(log.find("Bromel OTP Bank intensity: B0=0xa1, B1=0xaa, B2=0xaa, B3=0xa1"), std::string::npos);
    float mv = 0;
    EXPECT_EQ(d.MiscOutputParamGet(static_cast<eProjectorOutputParam>(0), &mv), 1u);
    EXPECT_FLOAT_EQ(mv, 5000.0f);
  });
}

TEST_F(CameraBromel, AnotherIdentityOrAFailedResetFindsNothing) {
  chip.Set(0x01, 0x74);
  With([&](CStrobeBromel&) {}, false);
}

TEST_F(CameraBromel, WithoutTheResetDeviceTheProbeFails) {
  resetDevice.Dead(true);
  With([&](CStrobeBromel&) {}, false);
}

// The camera power supply as the recovery sees it: its set-ups counted.
class CountingSupply : public CPowerSupply {
 public:
  CountingSupply() : CPowerSupply("PowerSupplyDrv", nullptr, 0) {}
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t, uint32_t) const override { return 0; }
  int inits = 0;

 protected:
  void CmdInit(bool reset) override {
    if (!reset) ++inits;
  }
  void CmdTurnOffDevicePower(uint32_t) override {}
};

// The recovery from a discharge fault: the driver off, the camera power
// supply set up again (once, on its own task), the driver reset and on
// again in standby, the laser dark. Without a supply the rest still runs.
TEST_F(CameraBromel, TheDischargeRecoverySetsUpThePowerSupplyAgain) {
  With([&](CStrobeBromel& d) {
    auto* supply = new CountingSupply;
    supply->Run();
    supply->WaitTaskReady();
    ASSERT_EQ(CPowerSupply::instance, supply);
    yomble::testing::Clear();
    EXPECT_EQ(d.RecoverESDFault(0), 0u);
    EXPECT_EQ(supply->inits, 1);
    EXPECT_NE(yomble::testing::Captured().find("Bromel Fault recovery attempt."), std::string::npos);
    EXPECT_FALSE(Lit());
    delete supply;
    ASSERT_EQ(CPowerSupply::instance, nullptr);
    EXPECT_EQ(d.RecoverESDFault(0), 0u);
    EXPECT_FALSE(Lit());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

// A recovery whose reset fails (the reset device gone) reports the failure
// and leaves the driver off and the laser dark; once the reset device
// answers again, the next recovery brings the driver back.
TEST_F(CameraBromel, ARecoveryWhoseResetFailsIsReportedAndLeavesTheDriverOff) {
  With([&](CStrobeBromel& d) {
    resetDevice.Dead(true);
    EXPECT_EQ(d.RecoverESDFault(0), 1u);
    EXPECT_EQ(d.Status(), CStrobeBromel::kStatusOff);
    EXPECT_EQ(d.IsPowerOn(), 0);
    EXPECT_FALSE(Lit());
    resetDevice.Dead(false);
    EXPECT_EQ(d.RecoverESDFault(0), 0u);
    EXPECT_EQ(d.IsPowerOn(), 1);
    EXPECT_NE(d.Status(), CStrobeBromel::kStatusOff);
    EXPECT_FALSE(Lit());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraBromel, TheScaleAppliesToEveryCodeAndAgainToTheStoredOne) {
  With([&](CStrobeBromel& d) {
    struct Step {
      float scale;
      uint16_t code;  // 0: only the scale is set
      uint8_t written;
    } const steps[] = {{1.0f, 200, 200}, {0.5f, 0, 100}, {0.5f, 0, 50}, {1.0f, 300, 255}, {2.0f, 200, 255}};
    for (auto const& s : steps) {
      if (s.code) {
        d.TofSetLaserIntensityScale(s.scale);
        d.TofSetLaserIntensity(s.code);
      } else {
        d.TofSetLaserIntensityScale(s.scale);
      }
      KS_delay(0, 2);
      EXPECT_EQ(chip.Get(0x54), s.written) << s.scale << " " << s.code;
      uint16_t back = 0;
      EXPECT_EQ(d.TofGetLaserIntensity(&back), 0);
      EXPECT_EQ(back, s.written);
    }
    EXPECT_NE(yomble::testing::Captured().find("BROMEL IntensityScale = 0.500000"), std::string::npos);
    d.TofSetLaserIntensityScale(1.0f);
    EXPECT_EQ(d.TofSetBankLaserIntensity(0), 0);
    EXPECT_EQ(chip.Get(0x54), 0xA1);
  });
}

TEST_F(CameraBromel, TheSafetyStatesFollowTheArmingStatusTypeAndFaults) {
  With([&](CStrobeBromel& d) {
    struct Case {
      uint8_t arming, type, f43, f44, f45, f46;
      uint32_t state;  // 0xFFFFFFFF: not decided, the state left
      char const* line;
    } const cases[] = {
        {0x80, 0x27, 0, 0, 0, 0, eBromelArmed, nullptr},
        {0x80, 0x27, 0, 0x01, 0, 0, eBromelSoftBricked, "BROMEL soft brick state"},
        {0x80, 0x3B, 0, 0, 0x02, 0, eBromelSoftBricked, nullptr},
        {0x80, 0x27, 0x01, 0x40, 0, 0, eBromelHardBricked, "BROMEL hard brick state"},
        {0x00, 0x27, 0x01, 0x40, 0, 0, eBromelUnarmed, nullptr},
        {0x7F, 0x27, 0, 0, 0, 0, eBromelUnarmed, nullptr},  // bit 7 alone arms
        {0x80, 0x10, 0, 0, 0, 0, 0xFFFFFFFF, "module has been locked without safety protections"},
        {0x80, 0x27, 0x00, 0x40, 0, 0, 0xFFFFFFFF, "BROMEL unknown state"},
    };
    for (auto const& c : cases) {
      chip.Set(0x40, c.arming);
      chip.Set(0x3D, c.type);
      chip.Set(0x43, c.f43);
      chip.Set(0x44, c.f44);
      chip.Set(0x45, c.f45);
      chip.Set(0x46, c.f46);
      uint32_t const before = d.SafetyState();
      uint32_t const got = d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false);
      EXPECT_EQ(got, c.state) << int(c.type) << " " << int(c.f43) << " " << int(c.f44);
      EXPECT_EQ(d.SafetyState(), c.state == 0xFFFFFFFF ? before : c.state);
      if (c.line) {
        EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << c.line;
      }
      EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), true), d.SafetyState());
    }
    EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(1), false), 0xFFFFFFFFu);
    // Bricked: reported by the validation.
    chip.Set(0x40, 0x80);
    chip.Set(0x3D, 0x27);
    chip.Set(0x43, 0x01);
    chip.Set(0x44, 0x40);
    d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false);
    EXPECT_EQ(d.ValidateConfig(0) & 0x9000, 0x9000u);
    EXPECT_NE(yomble::testing::Captured().find("BROMEL Fault Decode 0x43 bit 0: Brick!"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("BROMEL Fault Decode 0x44 bit 6: BIST_RDF"), std::string::npos);
  });
}

TEST_F(CameraBromel, AByteTheChipDoesNotGiveDecidesNoSafetyState) {
  With([&](CStrobeBromel& d) {
    struct Case {
      uint8_t refused, f44;  // the register the chip refuses, 0x44's faults
    } const cases[] = {{0x40, 0}, {0x3D, 0}, {0x44, 0}, {0x43, 0x01}};
    for (auto const& c : cases) {
      chip.Set(0x40, 0x80);
      chip.Set(0x3D, 0x27);
      chip.Set(0x43, 0);
      chip.Set(0x44, 0);
      ASSERT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false), uint32_t{eBromelArmed});
      chip.Set(0x44, c.f44);
      chip.RefuseRegister(c.refused, true);
      yomble::testing::CaptureLogger();
      EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false), 0xFFFFFFFFu) << int(c.refused);
      EXPECT_EQ(d.SafetyState(), uint32_t{eBromelArmed}) << int(c.refused);
      EXPECT_NE(yomble::testing::Captured().find("ERR: BROMEL safety state unreadable: state kept\n"),
                std::string::npos)
          << int(c.refused);
      chip.RefuseRegister(c.refused, false);
    }
  });
}

TEST_F(CameraBromel, TheDieCutsTheLaserOffAtSeventyTwoAndFiftyFiveArmsItAgain) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(100);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_TRUE(Lit());
    EXPECT_EQ(d.Status(), CStrobeBromel::kStatusArmed);
    struct Step {
      double die;
      bool lit;
    } const ramp[] = {{40, true}, {72, false}, {65, false}, {55, true}, {30, true}};
    for (auto const& s : ramp) {
      chip.SetDieCelsius(s.die);
      KS_delay(0, 50);
      sProjectorTemperature t;
      EXPECT_EQ(d.ProjectorTemperatureReadGet(&t), 1u);
      EXPECT_NEAR(t.value[5], s.die, 0.5) << s.die;
      // The capture asks for the laser every frame.
      d.LEDTorchControl(0);
      KS_delay(0, 2);
      EXPECT_EQ(Lit(), s.lit) << s.die;
      EXPECT_EQ(d.ThermalOff(), !s.lit) << s.die;
      if (!s.lit) {
        EXPECT_EQ(d.ValidateConfig(0) & 0x40000, 0x40000u);
      }
    }
    EXPECT_NE(yomble::testing::Captured().find("DIE overheated"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("DIE cool down"), std::string::npos);
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_GE(chip.Firings().size(), 2u);
  });
}

TEST_F(CameraBromel, UnreadableFaultBytesCountAsAFault) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(80);
    chip.RefuseRegister(0x43, true);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_FALSE(Lit());
    EXPECT_NE(yomble::testing::Captured().find("BROMEL fault bytes unreadable"), std::string::npos);
    EXPECT_EQ(d.ValidateConfig(0) & 0x8000, 0x8000u);
    ProjectorError e;
    EXPECT_EQ(d.GetProjectorErrors(&e), 0);
    EXPECT_NE(yomble::testing::Captured().find("Getting boot faults"), std::string::npos);
    chip.RefuseRegister(0x43, false);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_TRUE(Lit());
    // Denied, or past the watchdog: never enabled.
    d.DenyOn();
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_FALSE(Lit());
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraBromel, AnOpenTamperTraceKeepsTheLaserOff) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(80);
    chip.SetVolts(1, 0.0);
    float r = -1;
    d.ValidateTamperTrace(&r);
    EXPECT_TRUE(d.TamperFault());
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_FALSE(Lit());
    EXPECT_EQ(d.ValidateConfig(0) & 0x20000, 0x20000u);
    // Power cycling clears it once the trace reads sound again.
    chip.SetVolts(1, 0.9);
    d.PowerOff();
    d.PowerOn();
    EXPECT_FALSE(d.TamperFault());
  });
}

TEST_F(CameraBromel, TheComplianceRecordAndMalformedHostInput) {
  With([&](CStrobeBromel& d) {
    chip.SetDieCelsius(40.0);
    chip.SetHeadRoomCode(0x200);
    chip.Set(0x40, 0x80);
    chip.Set(0x57, 0x23);
    sCIspTofProjectorCompliance c{};
    c.tofMode = 1;
    EXPECT_EQ(d.TofGetProjectorCompliance(&c), 0);
    EXPECT_NEAR(c.dieTemperature, 40.0f, 0.5f);
    EXPECT_NEAR(c.adcCh1, 0.9f, 0.01f);
    EXPECT_NEAR(c.headroom, 0x200 * 1.6f / 0.75f / 1023.0f, 1e-4f);
    EXPECT_EQ(c.projectorReg40, 0x80);
    EXPECT_EQ(c.projectorReg57, 0x03);
    EXPECT_EQ(c.projectorReg3D, 0x27);
    EXPECT_FLOAT_EQ(c.projectorValue, 5.0f);
    // An ADC that does not convert gives no temperature (-999.0), not
    // those of 0 V (a die of -156 C).
    chip.AdcBusyReads(1000);
    sCIspTofProjectorCompliance busy{};
    busy.tofMode = 4;
    EXPECT_EQ(d.TofGetProjectorCompliance(&busy), 0);
    EXPECT_FLOAT_EQ(busy.adcCh0, 0.0f);
    EXPECT_FLOAT_EQ(busy.dieTemperature, -999.0f);
    EXPECT_FLOAT_EQ(busy.projectorTemperature, -999.0f);
    chip.AdcBusyReads(0);
    // A bank out of range measures no head room.
    sCIspTofProjectorCompliance none{};
    none.tofMode = 9;
    none.headroom = -1.0f;
    EXPECT_EQ(d.TofGetProjectorCompliance(&none), 0);
    EXPECT_FLOAT_EQ(none.headroom, -1.0f);
    EXPECT_EQ(d.TofGetProjectorCompliance(nullptr), 1);
    EXPECT_EQ(d.TofSetBankLaserIntensity(4), 1);
    EXPECT_EQ(d.TofSetBankLaserIntensity(255), 1);
    EXPECT_EQ(d.TofGetLaserIntensity(nullptr), 1);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), -1.0f, std::numeric_limits<float>::infinity()}) {
      EXPECT_EQ(d.TofSetLaserIntensityScale(bad), 1);
      EXPECT_FLOAT_EQ(d.IntensityScale(), 1.0f);
    }
    EXPECT_EQ(d.MiscOutputParamGet(static_cast<eProjectorOutputParam>(0), nullptr), 0u);
    float v = 0;
    EXPECT_EQ(d.MiscOutputParamGet(static_cast<eProjectorOutputParam>(1), &v), 0u);
    EXPECT_EQ(d.ProjectorTemperatureReadGet(nullptr), 0u);
    EXPECT_EQ(d.GetProjectorErrors(nullptr), 1);
    EXPECT_FLOAT_EQ(d.ADCMeasurement(1000), 0.0f);
    EXPECT_FLOAT_EQ(d.HeadRoomSamplerMeasurement(4), 0.0f);
    d.SpecialFn(2, ~0ull, 0, 0);
    // An ADC that never finishes: 0 V after the bounded polling.
    chip.AdcBusyReads(1000);
    EXPECT_FLOAT_EQ(d.ADCMeasurement(1), 0.0f);
  });
}

// A new intensity on a lit laser after the host denied it (found by the
// drivers' fuzzer): the chip goes to standby before the code is written,
// so nothing lights against the permission; allowed and armed again, it
// lights with the new code.
TEST_F(CameraBromel, ANewIntensityAfterADenialDoesNotLightTheLaser) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(100);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    ASSERT_TRUE(Lit());
    d.DenyOn();
    chip.Permit(false);
    chip.ClearFirings();
    for (uint16_t code : {200, 255, 0, 30}) {
      d.TofSetLaserIntensity(code);
      KS_delay(0, 2);
      EXPECT_FALSE(Lit()) << code;
    }
    EXPECT_EQ(chip.Get(0x54), 30);
    EXPECT_EQ(chip.Violations(), 0u);
    d.AllowOn();
    chip.Permit(true);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    EXPECT_TRUE(Lit());
    EXPECT_EQ(chip.Get(0x54), 30);
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraBromel, NeitherTheFaultReadNorLeavingStandbyLightsTheLaserAgainstTheSafetyState) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(120);
    d.LEDTorchControl(0);
    KS_delay(0, 2);
    ASSERT_TRUE(Lit());
    d.DenyOn();
    chip.Permit(false);
    d.Standby(true);
    chip.ClearFirings();
    // The safety-state check enables the chip for its fault read: with
    // the code at 0, and the code back afterwards.
    chip.Set(0x40, 0x80);
    EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false), eBromelArmed);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Get(0x54), 120);
    EXPECT_EQ(chip.Get(0x55), 0);
    // Leaving standby while denied: not enabled.
    d.Standby(false);
    KS_delay(0, 2);
    EXPECT_FALSE(Lit());
    // Over temperature: not enabled either, even when permitted.
    d.AllowOn();
    chip.Permit(true);
    d.Standby(true);
    chip.SetDieCelsius(80);
    sProjectorTemperature t;
    d.ProjectorTemperatureReadGet(&t);
    d.Standby(false);
    KS_delay(0, 2);
    EXPECT_FALSE(Lit());
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_TRUE(chip.Firings().empty());
  });
}

// The module types that carry the chip's safety protection, and the FSM
// states in which the projector is not active.
TEST_F(CameraBromel, TheProtectedModuleTypesAndTheInactiveStatesAreTheChipsOwn) {
  With([&](CStrobeBromel& d) {
    chip.Set(0x40, 0x80);
    for (uint8_t type : {39, 59, 62, 63}) {
      chip.Set(0x3D, type);
      EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false), 1u) << int(type);
    }
    for (uint8_t type : {38, 61, 64}) {
      chip.Set(0x3D, type);
      EXPECT_EQ(d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false), 0xFFFFFFFFu) << int(type);
    }
    chip.Set(0x3D, 0x27);
    d.GetProjectorStatus(static_cast<eProjectorComponent>(3), false);
    d.AllowOn();
    d.TofSetLaserIntensity(100);
    for (uint8_t fsm : {0, 1, 2, 6, 9, 10}) {
      chip.Set(0x57, fsm);
      EXPECT_EQ(d.ValidateConfig(0) & 0x400, 0x400u) << int(fsm);
    }
    for (uint8_t fsm : {3, 7, 11}) {
      chip.Set(0x57, fsm);
      EXPECT_EQ(d.ValidateConfig(0) & 0x400, 0u) << int(fsm);
    }
  });
}

TEST_F(CameraBromel, TheComplianceAndTraceConversionsUseTheChipsScales) {
  With([&](CStrobeBromel& d) {
    chip.SetVolts(8, 1.6);  // full scale, code 1023
    chip.SetVolts(3, 1.6);
    sCIspTofProjectorCompliance c{};
    c.tofMode = 4;
    EXPECT_EQ(d.TofGetProjectorCompliance(&c), 0);
    EXPECT_FLOAT_EQ(c.adcCh8, 1.6f);
    EXPECT_FLOAT_EQ(c.adcCh8Derived, 8.0f);
    EXPECT_NEAR(c.adcCh3Derived, 0.0711111f, 1e-6f);  // x 100 / 2250
    // 0.72 V on the NTC's divider is 10 kOhm: 25 C.
    EXPECT_NEAR(CStrobeBromel::NtcCelsius(0.72f), 25.0f, 5e-4f);
    // The trace at 0.9 V (code 575) through the module's pull-up: 60.4
    // kOhm below revision 0x40, 25 kOhm from it.
    EXPECT_EQ(d.SpecialFn(4, 0, 0, 0) & 0xFFFFFFFFu, 60491u);
    eeprom.Set(0x0004, 0x40);
    d.Reset();
    EXPECT_EQ(d.SpecialFn(4, 0, 0, 0) & 0xFFFFFFFFu, 25038u);
  });
}

TEST_F(CameraBromel, TheDieStaysOffAtSixtyAndComesBackBelowIt) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    sProjectorTemperature t;
    chip.SetDieCelsius(72);
    d.ProjectorTemperatureReadGet(&t);
    ASSERT_TRUE(d.ThermalOff());
    chip.SetDieCelsius(60.3);
    d.ProjectorTemperatureReadGet(&t);
    ASSERT_GE(t.value[5], 60.0f);
    ASSERT_LT(t.value[5], 61.0f);
    EXPECT_TRUE(d.ThermalOff());
    chip.SetDieCelsius(55);
    d.ProjectorTemperatureReadGet(&t);
    EXPECT_FALSE(d.ThermalOff());
  });
}

// The head-room sampler is read 26 ms after its bank is selected (at most
// 2 ms more: the kernel's tick the wait starts on and the read's message).
TEST_F(CameraBromel, TheHeadRoomSamplerIsRead26MillisecondsAfterItsBankIsSelected) {
  chip.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CStrobeBromel& d) {
    chip.SetHeadRoomCode(0x200);
    for (uint8_t bank = 0; bank < 4; ++bank) {
      SCOPED_TRACE(int{bank});
      chip.ClearAccesses();
      EXPECT_GT(d.HeadRoomSamplerMeasurement(bank), 0.0f);
      std::vector<camdev::RegisterChip::Access> const seen = chip.Accesses();
      size_t const second = chip.FindAccess(chip.FindAccess(0, 0x52, true) + 1, 0x52, true);
      size_t const read = chip.FindAccess(second + 1, 0x52, false);
      ASSERT_LT(read, seen.size());
      EXPECT_EQ(read, second + 1);
      uint64_t const waited = seen[read].at - seen[second].at;
      EXPECT_GE(waited, 26 * rig.TicksPerMs());
      EXPECT_LE(waited, 28 * rig.TicksPerMs());
    }
  });
}

// The laser driver's bus reset gives each step 10 ms: the reset device's
// start, its read-back, the chip's bus mode and the reset device's release,
// before the chip is read; the fault recovery waits 10 ms after switching
// the driver off before it resets it (at most 2 ms more each: the kernel's
// tick the wait starts on and the next message's time on the bus).
TEST_F(CameraBromel, TheBusResetAndTheFaultRecoveryWaitTenMillisecondsAStep) {
  auto const now = [this] { return rig.h.core.Now(); };
  chip.AccessClock(now);
  resetDevice.AccessClock(now);
  With([&](CStrobeBromel& d) {
    auto const dev = resetDevice.Accesses();
    auto const las = chip.Accesses();
    size_t const start = resetDevice.FindAccess(0, 0x01EA, true, 2);
    size_t const readBack = resetDevice.FindAccess(start + 1, 0x01EA, false);
    size_t const release = resetDevice.FindAccess(readBack + 1, 0x0116, true, 0);
    size_t const mode = chip.FindAccess(0, 0x60, true, 0x80);
    ASSERT_LT(release, dev.size());
    ASSERT_LT(mode, las.size());
    size_t const read = chip.FindAccess(mode + 1, 0x00, false);
    ASSERT_LT(read, las.size());
    uint64_t const steps[5] = {dev[start].at, dev[readBack].at, las[mode].at, dev[release].at, las[read].at};
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_GE(steps[k + 1] - steps[k], 10 * rig.TicksPerMs());
      EXPECT_LE(steps[k + 1] - steps[k], 12 * rig.TicksPerMs());
    }
    // The recovery (no power supply to set up): from the reset device's
    // off to the chip's first read of the reset.
    resetDevice.ClearAccesses();
    chip.ClearAccesses();
    EXPECT_EQ(d.RecoverESDFault(0), 0u);
    auto const off = resetDevice.Accesses();
    size_t const o = resetDevice.FindAccess(0, 0x01EA, true, 0);
    ASSERT_LT(o, off.size());
    auto const after = chip.Accesses();
    size_t r = 0;
    while (r < after.size() && (after[r].at < off[o].at || after[r].write || after[r].reg != 0x00)) ++r;
    ASSERT_LT(r, after.size());
    EXPECT_GE(after[r].at - off[o].at, 10 * rig.TicksPerMs());
    EXPECT_LE(after[r].at - off[o].at, 12 * rig.TicksPerMs());
  });
}

// The ADC is read at most 100 times for one conversion: busy for 99 reads
// it answers on the 100th, busy for 100 the conversion fails with its
// "ERR:" line and 0 V.
TEST_F(CameraBromel, TheAdcGivesUpAfterAHundredBusyReads) {
  chip.AccessClock([this] { return rig.h.core.Now(); });
  With([&](CStrobeBromel& d) {
    struct Case {
      unsigned busy;
      bool answers;
    } const cases[] = {{0, true}, {99, true}, {100, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.busy);
      chip.AdcBusyReads(c.busy);
      chip.ClearAccesses();
      yomble::testing::Clear();
      float v = -1.0f;
      EXPECT_EQ(d.AdcConvert(1, &v), c.answers ? 0 : 1);
      EXPECT_EQ(d.ADCMeasurement(1) > 0.0f, c.answers);
      if (c.answers) {
        EXPECT_NEAR(v, 0.9f, 0.01f);
      } else {
        EXPECT_FLOAT_EQ(v, 0.0f);
      }
      size_t reads = 0;
      for (auto const& a : chip.Accesses()) reads += !a.write && a.reg == 0x50;
      EXPECT_EQ(reads, 2u * (c.answers ? c.busy + 1 : 100u));
      EXPECT_EQ(yomble::testing::Captured().find("ERR: BROMEL ADC channel 1 no result after 100 reads\n") !=
                    std::string::npos,
                !c.answers);
    }
    chip.AdcBusyReads(0);
    chip.Dead(true);
    yomble::testing::Clear();
    EXPECT_EQ(d.AdcConvert(0, nullptr), 1);
    EXPECT_NE(yomble::testing::Captured().find("ERR: BROMEL ADC channel 0 not started\n"), std::string::npos);
    chip.Dead(false);
  });
}

// A die reading the ADC cannot give is not available: after the cut-off,
// an ADC that never finishes (0 V, a die of -156 C if taken as read) keeps
// the laser off; the next real reading of 55 C arms it again.
TEST_F(CameraBromel, AnUnreadableDieNeitherCutsOffNorArmsAgain) {
  With([&](CStrobeBromel& d) {
    d.AllowOn();
    d.TofSetLaserIntensity(100);
    sProjectorTemperature t;
    struct Step {
      double die;
      bool busy;
      bool off;
      float shown;
    } const steps[] = {{72, false, true, 72.0f}, {55, true, true, -999.0f}, {55, false, false, 55.0f}};
    for (Step const& s : steps) {
      SCOPED_TRACE(s.die);
      chip.SetDieCelsius(s.die);
      chip.AdcBusyReads(s.busy ? 1000 : 0);
      EXPECT_EQ(d.ProjectorTemperatureReadGet(&t), 1u);
      if (s.busy) {
        EXPECT_FLOAT_EQ(t.value[5], s.shown);
        EXPECT_FLOAT_EQ(t.value[2], -999.0f);
      } else {
        EXPECT_NEAR(t.value[5], s.shown, 0.5);
      }
      d.LEDTorchControl(0);
      KS_delay(0, 2);
      EXPECT_EQ(d.ThermalOff(), s.off);
      EXPECT_EQ(Lit(), !s.off);
    }
    chip.AdcBusyReads(0);
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

}  // namespace
