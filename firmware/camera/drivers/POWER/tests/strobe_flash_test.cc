// The LED flash drivers on the kernel against the flash-chip models on an
// ISP I2C bus: the probe, the power-on reset, the code conversions, torch,
// pre-flash and main flash with presets and overrides, colour modes, the
// protection bytes, the fault flags, and malformed calibration and table
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/strobe_flash.h"
#include "camera/system_configurator.h"
#include "camera_devices/strobe_chips.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "soc/bus.h"
#include "test_environment.h"

namespace {

using camdev::LedFlashChip;
using camera::testing::IspRig;

constexpr unsigned kBus = 1;
constexpr uint64_t kBlock = CSMBusController::kBlock0 + kBus * CSMBusController::kBlockStride;

class CameraFlash : public ::testing::Test {
 protected:
  CameraFlash() {
    rig.hw.i2cBus[kBus].Attach(LedFlashChip::kAddress3566, &chip);
    rig.hw.i2cBus[kBus].Attach(LedFlashChip::kAddress3567, &quad);
  }
  void With(std::function<void(CSMBusController&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb01", nullptr, kBlock, kBus, 20);
      Settle(2);
      body(*smb);
      Settle();
      delete smb;
    });
  }
  static void Settle(int ms = 5) { KS_delay(0, ms); }
  std::unique_ptr<CStrobeLM3566> Make(CSMBusController& smb) {
    CStrobeDriver* d = CStrobeLM3566::IsAttached(&smb, "StrobeLM3566", nullptr);
    Settle();
    return std::unique_ptr<CStrobeLM3566>(static_cast<CStrobeLM3566*>(d));
  }

  IspRig rig;
  LedFlashChip chip{LedFlashChip::k3566, 4};
  LedFlashChip quad{LedFlashChip::k3567, 0x40};
};

TEST(CameraFlashCodes, TheConversionsOfBothChips) {
  struct Case {
    uint32_t code, flash66, torch66, flash67, torch67;
  } const cases[] = {{0, 11, 1, 7, 1}, {17, 210, 25, 140, 24}, {93, 1101, 131, 733, 132}, {127, 1500, 179, 998, 180},
                     {255, 3001, 358, 1996, 360}};
  for (auto const& c : cases) {
    EXPECT_EQ(CStrobeLM3566::FlashCurrent(c.code), c.flash66) << c.code;
    EXPECT_EQ(CStrobeLM3566::TorchCurrent(c.code), c.torch66) << c.code;
    EXPECT_EQ(CStrobeLM3567::FlashCurrent3567(c.code), c.flash67) << c.code;
    EXPECT_EQ(CStrobeLM3567::TorchCurrent3567(c.code), c.torch67) << c.code;
  }
  struct Back {
    double ma;
    uint32_t flash66, torch66, flash67, torch67;
  } const back[] = {{0.5, 0, 0, 0, 0}, {25.0, 1, 17, 2, 17}, {1500.0, 127, 127, 191, 255},
                    {2000.0, 127, 127, 255, 255}, {2500.0, 127, 127, 255, 255}};
  yomble::testing::CaptureLogger();
  for (auto const& b : back) {
    EXPECT_EQ(CStrobeLM3566::FlashCode(b.ma), b.flash66) << b.ma;
    EXPECT_EQ(CStrobeLM3566::TorchCode(b.ma), b.torch66) << b.ma;
    EXPECT_EQ(CStrobeLM3567::FlashCode3567(b.ma), b.flash67) << b.ma;
    EXPECT_EQ(CStrobeLM3567::TorchCode3567(b.ma), b.torch67) << b.ma;
  }
  std::string const& log = yomble::testing::Captured();
  EXPECT_NE(log.find("Requested Torch Current > 179mA, val= 1500.0 mA"), std::string::npos);
  EXPECT_NE(log.find("Requested Strobe Curr (per driver)  > 1.5A, val= 2.000000 A"), std::string::npos);
  EXPECT_NE(log.find("value is < 1mA"), std::string::npos);
}

TEST_F(CameraFlash, TheProbeWantsRevisionThreeAndTakesBackTheErrorOfAnAbsentChip) {
  With([&](CSMBusController& smb) {
    chip.Set(0x0C, 2);
    EXPECT_EQ(CStrobeLM3566::IsAttached(&smb, "StrobeLM3566", nullptr), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("Wolmer Strobe Driver Revision < 3 Error. REV: 2"), std::string::npos);
    chip.Set(0x0C, 3);
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x3566u);
    EXPECT_EQ(d->Chips(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("Strobe Wolmer 2 not found"), std::string::npos);
    chip.Dead(true);
    uint32_t const before = smb.ErrorCount();
    EXPECT_EQ(CStrobeLM3566::IsAttached(&smb, "StrobeLM3566", nullptr), nullptr);
    EXPECT_LE(smb.ErrorCount(), before);
  });
}

TEST_F(CameraFlash, ResetConfiguresOnlyAFreshChipWithTheBoardsThresholds) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    // The probe's reset: the IVFM byte of 3100 mV (bits 3-5 = 5, bit 0, bit
    // 6) and the sensor byte of the board's value, then idle.
    EXPECT_EQ(chip.Get(0x02), 0x69);
    EXPECT_EQ(chip.Get(0x08), 0x0E);
    EXPECT_EQ(chip.Get(0x01), 0x20);
    EXPECT_TRUE(d->IsPowerOn() == 0);  // powered off after construction
    // Not fresh: nothing written.
    chip.ClearWrites();
    d->Reset();
    Settle();
    EXPECT_TRUE(chip.Writes().empty());
    // 650 mV counts as 600 mV: bits 1-3 = 4.
    d->BoardVoltagesSet(650, 2600);
    chip.PowerOnReset();
    d->Reset();
    Settle();
    EXPECT_EQ(chip.Get(0x09), 0x49);
    EXPECT_EQ(chip.Get(0x02), 0x41);
    EXPECT_NE(yomble::testing::Captured().find("Reset: ntcVoltage: 650 mV"), std::string::npos);
    // Boards 80-83: bit 4 in place of bit 6, no bit 6 in the IVFM byte.
    d->BoardIdSet(81);
    d->BoardVoltagesSet(300, 3100);
    EXPECT_EQ(d->SensorByte(false), 0x13);
    EXPECT_EQ(d->IvfmByte(false), 0x29);
  });
}

// The LM3566's register writes as each request has them: a fresh chip's
// reset idles it last (0x01: off, then the IVFM pair's first byte, then
// 0x20) and on board 164 sets 0x07; a torch LED brought under 1 mA or an
// override of a few milliamperes leaves its LED out of the enable byte
// (the override's warm word to its last 1/256 mA); a main-flash override
// enables only the LEDs it gives a code; the flashlight's sum above 100 %,
// a torch preset above its most, the dump's power line and a calibration
// without its present bit have their lines and values.
TEST_F(CameraFlash, TheLm3566sWritesFollowTheLedsTheOverridesAndTheBoard) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    chip.PowerOnReset();
    chip.ClearWrites();
    d->Reset();
    Settle();
    EXPECT_EQ(chip.WritesOf(0x01), (std::vector<uint8_t>{0x00, 0x00, 0x20}));
    EXPECT_TRUE(chip.WritesOf(0x07).empty());
    d->BoardIdSet(164);
    chip.PowerOnReset();
    d->Reset();
    Settle();
    EXPECT_EQ(chip.Get(0x07), 0x0D);
    d->BoardIdSet(0);
    d->PowerOn();
    Settle();
    struct Torch {
      uint32_t override, pair;
      uint8_t led1, led2, enable;
    } const torches[] = {
        {0, 0x0023, 0, 34, 0x1A},        // 1 mA + 50 mA brought to 50: LED1 under 1 mA
        {3835, 0x1010, 0, 10, 0x1A},     // 0 and 14.98 mA: code 10 (14.977 mA would be 9)
        {3835u << 16, 0x1010, 10, 0, 0x19},
    };
    d->IvfmThresholdOverrideSet(3);  // the torch's IVFM byte 0x59, not the reset's 0x69
    for (auto const& t : torches) {
      SCOPED_TRACE(t.override);
      d->OverrideSet(2, t.override);
      d->SetTorch(t.pair);
      Settle();
      EXPECT_EQ(chip.Get(0x05), t.led1);
      EXPECT_EQ(chip.Get(0x06), t.led2);
      EXPECT_EQ(chip.Get(0x01), t.enable);
      EXPECT_EQ(chip.Get(0x02), 0x59);
    }
    d->IvfmThresholdOverrideSet(0);
    d->OverrideSet(2, 0);
    uint32_t const code1a = CStrobeLM3566::FlashCode(1000.0);
    struct Strobe {
      uint32_t override;
      uint8_t cool, warm, enable;
    } const strobes[] = {{1u << 8, 0, static_cast<uint8_t>(code1a), 0x32},
                         {(1u << 8) << 16, static_cast<uint8_t>(code1a), 0, 0x31}};
    for (auto const& st : strobes) {
      SCOPED_TRACE(st.override);
      d->OverrideSet(1, st.override);
      d->SetStrobe(0);
      Settle();
      EXPECT_EQ(chip.Get(0x03), st.cool);
      EXPECT_EQ(chip.Get(0x04), st.warm);
      EXPECT_EQ(chip.Get(0x01), st.enable);
    }
    d->OverrideSet(1, 0);
    // Chip 1's LED2 alone at level 1: torch mode with LED2's bit only.
    d->LEDIndividualFlashlightControl(0x00010000u);
    Settle();
    EXPECT_EQ(chip.Get(0x01), 0x1A);
    size_t const mark = yomble::testing::Captured().size();
    d->LEDIndividualFlashlightControl(0x80808080u);
    d->LEDTorchCurrentLimitSet(0, 12801);
    EXPECT_EQ(d->LEDMainFlashCurrentLimitSet(0, 244), 244u);
    EXPECT_EQ(d->LEDMainFlashCurrentLimitSet(1, 15), 15u);
    d->Info();
    uint8_t cal[12] = {0x05};
    d->SetLEDPerModuleCalibData(cal, sizeof cal);
    Settle();
    std::string const log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("Total Individual LED Flashlight currents > 100%.  Forcing reduction in overall torch current "
                       "to compensate.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("LEDTorchCurrentLimitSet: Exceeding preset Max: 0x320100\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LEDMainFlashCurrentLimitSet: Exceeding preset Max: 0xf400\n"), std::string::npos) << log;
    EXPECT_NE(log.find("LEDMainFlashCurrentLimitSet: level too low: 0x000f, ignoring value.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("  PowerOn = YES\n"), std::string::npos) << log;
    float level = 0, warm = 0;
    eFlashLEDType type{};
    sPerModuleLEDCalibData calibration{};
    d->GetWhitePointProjector(0x1010, &level, &warm, &type, &calibration);
    EXPECT_FALSE(d->CalibrationValid());
    EXPECT_EQ(calibration.type, 5);
    EXPECT_EQ(chip.Violations(), 0u);
  });
}

TEST_F(CameraFlash, ThresholdOverridesOutsideTheirRangeAreRefusedAndTheBoardValueKept) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    d->BoardVoltagesSet(600, 3100);
    uint8_t const board = d->SensorByte(false);
    for (uint32_t bad : {1u, 10u}) {
      d->NtcThresholdOverrideSet(bad);
      EXPECT_EQ(d->SensorByte(false), board) << bad;
    }
    EXPECT_NE(yomble::testing::Captured().find("NTCThreshold Override value must be between 2-9: 1"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("NTCThreshold Override value must be between 2-9: 10"),
              std::string::npos);
    d->NtcThresholdOverrideSet(9);
    EXPECT_EQ(d->SensorByte(false) & 0x0E, 7 << 1);
    d->IvfmThresholdOverrideSet(3);
    EXPECT_EQ(d->IvfmByte(false) & 0x38, 3 << 3);
    d->IvfmThresholdOverrideSet(8);
    EXPECT_EQ(d->IvfmByte(false) & 0x38, 5 << 3);
  });
}

// An IVFM threshold override is logged where it goes out: at reset as its
// voltage, in the torch and pre-flash as the register byte with the
// operation's name; the main flash writes it without a line.
TEST_F(CameraFlash, TheIvfmOverrideIsLoggedByTheOperationThatWritesIt) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    d->IvfmThresholdOverrideSet(3);
    size_t mark = yomble::testing::Captured().size();
    d->SetPreFlash(0x1010);
    d->SetTorch(0x1010);
    d->SetStrobe(0x1010);
    Settle();
    std::string log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("SetPreFlash: IVFMThreshold Override: reg: 0x59\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SetTorch: IVFMThreshold Override: reg: 0x59\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("voltage value"), std::string::npos) << log;
    EXPECT_EQ(chip.Get(0x02), 0x59);  // the strobe's byte: bits 3-5 = 3, bit 6, bit 0
    mark = yomble::testing::Captured().size();
    chip.PowerOnReset();
    d->Reset();
    Settle();
    log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("IVFMThreshold Override: voltage value: 2.900000 V\n"), std::string::npos) << log;
  });
}

// The LM3567: the auxiliary mode sends the mode byte with bit 6 clear; its
// main-flash limits print no warnings (a level below 17 is still ignored).
TEST_F(CameraFlash, TheLm3567sAuxiliaryModeAndSilentMainFlashLimits) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CStrobeDriver> d(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    ASSERT_NE(d, nullptr);
    auto* q = static_cast<CStrobeLM3567*>(d.get());
    q->AuxiliaryModeSet(true);
    q->SetPreFlash(0x1010);
    Settle();
    EXPECT_EQ(quad.Get(0x01), 0x1F);
    q->AuxiliaryModeSet(false);
    q->SetPreFlash(0x1010);
    Settle();
    EXPECT_EQ(quad.Get(0x01), 0x5F);
    size_t const mark = yomble::testing::Captured().size();
    EXPECT_EQ(q->LEDMainFlashCurrentLimitSet(0, 640), 640u & 0xFF);
    EXPECT_EQ(q->MainFlashScaleGet(), 640u << 8);
    EXPECT_EQ(q->LEDMainFlashCurrentLimitSet(1, 300), 300u & 0xFF);
    EXPECT_EQ(q->MainFlashLimitGet(), 300u << 8);
    EXPECT_EQ(q->LEDMainFlashCurrentLimitSet(1, 16), 16u);
    EXPECT_EQ(q->MainFlashLimitGet(), 300u << 8);
    EXPECT_EQ(yomble::testing::Captured().size(), mark) << yomble::testing::Captured().substr(mark);
  });
}

TEST_F(CameraFlash, TorchPair0x1818IsBroughtToFiftyMilliamperesAsCode17Each) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    d->PowerOn();
    Settle();
    chip.ClearFirings();
    chip.ClearWrites();
    d->SetTorch(0x1818);
    Settle();
    EXPECT_EQ(chip.Get(0x05), 17);
    EXPECT_EQ(chip.Get(0x06), 17);
    EXPECT_EQ(chip.Get(0x01), 0x1B);  // torch, both LEDs, sensor on
    EXPECT_EQ(chip.WritesOf(0x09), (std::vector<uint8_t>{0x00, 0x01, d->SensorByte(true)}));
    ASSERT_EQ(chip.Firings().size(), 1u);
    EXPECT_EQ(chip.Firings()[0].what, 0x1B1111u);
    EXPECT_EQ(chip.Violations(), 0u);
    EXPECT_EQ(d->TorchOnGet(), 1u);
    uint16_t a = 0, b = 0;
    d->LEDTorchCurrentsGet(&a, &b);
    EXPECT_EQ(a, 25);
    EXPECT_EQ(b, 25);
    // The pre-flash pair the capture takes the brightness ratio against is
    // the pair the chip lights at.
    EXPECT_EQ(d->GetCPreMax(), 0x1111u);
    // A pair already at 50 mA goes out as given.
    d->SetTorch(0x0F14);  // 22 + 29 mA = 51: scaled
    d->SetTorch(0x1111);  // 25 + 25 mA: as given
    Settle();
    EXPECT_EQ(chip.Get(0x05), 0x11);
    // Standby turns it off.
    d->LEDTorchControl(0);
    Settle();
    EXPECT_EQ(chip.Get(0x01), 0x20);
    EXPECT_EQ(d->TorchOnGet(), 0u);
    d->LEDTorchCurrentsGet(&a, &b);
    EXPECT_EQ(a + b, 0);
  });
}

TEST_F(CameraFlash, ColourModeTwoSharesThePairsByTheWarmPercentage) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    struct Case {
      uint16_t p;
      uint32_t pre, str;
    } const cases[] = {{100, 0x007F, 0x005D}, {50, 0x3F3F, 0x2E2E}, {0, 0x7F00, 0x5D00}, {250, 0x007F, 0x005D}};
    for (auto const& c : cases) {
      d->SetColorMode(2, c.p);
      EXPECT_EQ(d->ModePrePair(), c.pre) << c.p;
      EXPECT_EQ(d->ModeStrobePair(), c.str) << c.p;
      d->SetCCT(4000, 0);
      EXPECT_EQ(d->GetCPreMax(), c.pre);
      EXPECT_EQ(d->GetCStrMax(), c.str);
    }
    // Mode 3: the torch pair's currents brought to 1100 mA as flash codes,
    // rounded: 35 + 35 mA make 550 mA each, code 45.98, so 46 (0x2E).
    d->SetColorMode(3, 0x1818);
    EXPECT_EQ(d->ModePrePair(), 0x1818u);
    EXPECT_EQ(d->ModeStrobePair(), 0x2E2Eu);
    // Codes 0x7F and 0 draw 179 and 1 mA: 1093.9 mA (code 92.4) and 6.1 mA
    // (below the first step: 0).
    d->SetColorMode(3, 0x7F00);
    EXPECT_EQ(d->ModeStrobePair(), 0x5C00u);
    // Mode 1: the row of the colour temperature; 5500 K is past the warm
    // LED's range and repeats the last pairs.
    d->SetColorMode(1, 5500);
    EXPECT_EQ(d->ModeStrobePair(), 0x5000u);
    EXPECT_EQ(d->ModePrePair(), 0x2200u);
    d->SetColorMode(1, 100);  // below the table: its first row
    EXPECT_EQ(d->ModeStrobePair(), 0x0050u);
  });
}

TEST_F(CameraFlash, MainFlashOverridesPresetsAndTheKeptCodes) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    d->PowerOn();
    chip.ClearFirings();
    // A pair as given: both LEDs.
    d->SetStrobe(0x4030);
    Settle();
    EXPECT_EQ(chip.Get(0x03), 0x40);
    EXPECT_EQ(chip.Get(0x04), 0x30);
    EXPECT_EQ(chip.Get(0x01), 0x33);
    // A 2.0 A override on the cool LED: the 1.5 A line and code 127; the
    // warm one at 0 lights only LED1.
    d->OverrideSet(1, 2u << 24);
    d->SetStrobe(0x4030);
    Settle();
    EXPECT_EQ(chip.Get(0x03), 127);
    EXPECT_EQ(chip.Get(0x04), 0);
    EXPECT_EQ(chip.Get(0x01), 0x31);
    std::string const& log = yomble::testing::Captured();
    EXPECT_NE(log.find("Requested Strobe Curr (per driver)  > 1.5A, val= 2.000000 A"), std::string::npos);
    EXPECT_NE(log.find("LM3566 Main Flash Override (per driver), cool: 2.000 A, warm: 0.000 A"), std::string::npos);
    d->OverrideSet(1, 0);
    // A preset of half: each LED's current halved; code 94 or more lights
    // only itself.
    d->LEDMainFlashCurrentLimitSet(0, 243 / 2);
    d->SetStrobe(0x7F10);
    Settle();
    uint32_t const k = 243 / 2 << 8;
    EXPECT_EQ(chip.Get(0x03), CStrobeLM3566::FlashCode(1500.0 * k / 62210.0));
    d->LEDMainFlashCurrentLimitSet(0, 243);
    d->LEDMainFlashCurrentLimitSet(1, 16);  // too low: ignored
    EXPECT_NE(yomble::testing::Captured().find("level too low: 0x0010, ignoring value."), std::string::npos);
    // 0xFFFE keeps the codes in the chip.
    chip.Set(0x03, 0x22);
    d->SetStrobe(0xFFFE);
    Settle();
    EXPECT_EQ(chip.Get(0x03), 0x22);
    EXPECT_EQ(chip.Violations(), 0u);
    uint32_t total = 0, led1 = 0;
    d->LEDConvertStrobeRegisterToCurrents(0x7F7F, &total, &led1);
    EXPECT_EQ(total, 3000u);
    EXPECT_EQ(led1, 1500u);
  });
}

TEST_F(CameraFlash, TheChipsFaultFlagsAreReadClearedAndNamed) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    chip.SetFlags({0x09, 0x05, 0});
    EXPECT_EQ(d->StrobeNTCStatusGet(), 0x05u);
    EXPECT_NE(yomble::testing::Captured().find("Strobe Error: 0x0905 StrobeTimeout LEDShort IVFM_Trip ThermalFault"),
              std::string::npos);
    EXPECT_EQ(d->StrobeNTCStatusGet(), 0u);  // read clears them
    // A dead chip: its failed read is reported with the write-failure bit.
    chip.Dead(true);
    EXPECT_EQ(d->StrobeNTCStatusGet() & CStrobeLM3566::kWriteFailed, CStrobeLM3566::kWriteFailed);
    chip.Dead(false);
  });
}

TEST_F(CameraFlash, MalformedCalibrationAndTablesChangeNothing) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    // The calibration: present bit, version 2, a..d, checksum.
    auto record = [](uint8_t head, uint16_t a, uint16_t b, uint16_t c, uint16_t dd, uint16_t sum) {
      std::vector<uint8_t> r(12, 0);
      r[0] = head;
      uint16_t const v[5] = {a, b, c, dd, sum};
      for (int i = 0; i < 5; ++i) {
        r[2 + 2 * i] = static_cast<uint8_t>(v[i]);
        r[3 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
      }
      return r;
    };
    struct Case {
      std::vector<uint8_t> data;
      unsigned long length;
      bool valid;
    } const cases[] = {
        {record(0x82, 8192, 2048, 4096, 4096, 18432), 12, true},
        {record(0x82, 8192, 2048, 4096, 4096, 18433), 12, false},   // checksum off by one
        {record(0x81, 8192, 2048, 4096, 4096, 1), 12, true},        // version 1: no checksum
        {record(0x02, 8192, 2048, 4096, 4096, 18432), 12, false},   // not present
        {record(0x82, 30000, 2048, 4096, 4096, 40240), 12, false},  // a out of range
        {record(0x82, 8192, 2048, 4096, 4096, 18432), 11, false},   // short
        {{}, 0, false},
    };
    for (auto const& c : cases) {
      std::vector<uint8_t> copy = c.data;
      d->SetLEDPerModuleCalibData(copy.empty() ? nullptr : copy.data(), c.length);
      EXPECT_EQ(d->CalibrationValid(), c.valid) << c.length << " " << int(c.data.empty() ? 0 : c.data[0]);
    }
    d->SetLEDPerModuleCalibData(record(0x82, 8192, 2048, 4096, 4096, 18432).data(), 12);
    EXPECT_FLOAT_EQ(d->CalibrationFactor(0), 0.25f);  // c first
    EXPECT_FLOAT_EQ(d->CalibrationFactor(2), 0.5f);   // then a
    // Tables: too many rows, too few, none: the built-in ones stay.
    uint32_t const ref = d->GetCStrMax();
    std::vector<CStrobeLM3566::sColorRow> big(70);
    d->LEDColorParamsConfig(3500, 5000, 70, big.data());
    d->LEDColorParamsConfig(3500, 5000, 1, big.data());
    d->LEDColorParamsConfig(3500, 5000, 61, nullptr);
    d->LEDLumaParamsConfig(523, 60, big.data());
    EXPECT_EQ(d->GetCStrMax(), ref);
    // Flashlight levels beyond 100 % in sum are shared out.
    d->PowerOn();
    d->LEDIndividualFlashlightControl(0xFFFF0000u);
    Settle();
    EXPECT_NE(yomble::testing::Captured().find("Total Individual LED Flashlight currents > 100%."), std::string::npos);
    EXPECT_EQ(chip.Get(0x05), CStrobeLM3566::TorchCode(2.0 * 100 * 255 / 510));
    EXPECT_EQ(chip.Get(0x01), 0x1B);
  });
}

TEST_F(CameraFlash, TheLm3567WritesItsListOnlyAfterAPowerOnResetAndFiresPairs) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CStrobeDriver> d(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    ASSERT_NE(d, nullptr);
    auto* q = static_cast<CStrobeLM3567*>(d.get());
    EXPECT_EQ(q->IDGet(), 0x3567u);
    EXPECT_EQ(quad.Get(0x0D), 0xE1);
    EXPECT_EQ(quad.Get(0x11), 0x92);  // revision 0x40 is not above 64
    EXPECT_EQ(quad.Get(0x00), 0x7A);
    EXPECT_EQ(q->IsPowerOn(), 1);
    quad.ClearWrites();
    q->Reset();  // 0x00 no longer reads 0x80: nothing written
    Settle();
    EXPECT_TRUE(quad.Writes().empty());
    // Torch: preset 100 mA x level 1.0 keeps each LED's current.
    q->SetTorch(0x1010);
    Settle();
    EXPECT_EQ(quad.Get(0x09), 0x10);
    EXPECT_EQ(quad.Get(0x0A), 0x10);
    EXPECT_EQ(quad.Get(0x0B), 0x10);
    EXPECT_EQ(quad.Get(0x01), 0x5F);
    EXPECT_EQ(quad.Get(0x02), 0xAA);
    uint16_t a = 0, b = 0;
    q->LEDTorchCurrentsGet(&a, &b);
    EXPECT_EQ(a, 2 * CStrobeLM3567::TorchCurrent3567(0x10));
    // Strobe: an override of 2.5 A gives code 255.
    q->OverrideSet(1, (10u << 8) << 16 | 128);  // 10 A cool, 0.5 A warm
    q->SetStrobe(0);
    Settle();
    EXPECT_EQ(quad.Get(0x05), 255);
    EXPECT_EQ(quad.Get(0x07), CStrobeLM3567::FlashCode3567(500));
    EXPECT_EQ(q->GetCStrMax(), (255u << 8) | CStrobeLM3567::FlashCode3567(500));
    quad.SetFlags({0x01, 0x10, 0x04});
    EXPECT_EQ(q->StrobeNTCStatusGet(), 0x04u);
    EXPECT_NE(yomble::testing::Captured().find(" StrobeTimeout IVFM_Trip ThermalFault"), std::string::npos);
    // A fresh chip again: the list, and the IVFM register of a late revision.
    quad.Set(0x1B, 0x50);
    quad.PowerOnReset();
    std::unique_ptr<CStrobeDriver> late(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    EXPECT_EQ(quad.Get(0x11), 0xA2);
    uint32_t total = 0, led1 = 0;
    q->LEDConvertStrobeRegisterToCurrents(0x0101, &total, &led1);
    EXPECT_EQ(led1, 2 * CStrobeLM3567::FlashCurrent3567(1));
  });
}

// The LM3567's fresh chip takes the whole initialisation list, in order,
// and one with an LED still on (a cool or a warm pair) takes none of it;
// the protection registers follow the overrides (IVFM 2500 mV plus three
// 100 mV steps, or 2700 mV as given; the sensor at 500 mV); a boost short
// is named.
TEST_F(CameraFlash, TheLm3567sListAndProtectionRegisters) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CStrobeDriver> d(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    ASSERT_NE(d, nullptr);
    auto* q = static_cast<CStrobeLM3567*>(d.get());
    quad.PowerOnReset();
    quad.ClearWrites();
    q->Reset();
    Settle();
    std::vector<std::pair<uint32_t, uint8_t>> const list = {
        {0x00, 0x7A}, {0x01, 0x50}, {0x02, 0x00}, {0x03, 0x0F}, {0x04, 0x0A}, {0x05, 0x00}, {0x06, 0x00},
        {0x07, 0x00}, {0x08, 0x00}, {0x09, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00}, {0x0D, 0xE1},
        {0x0E, 0x0F}, {0x0F, 0x04}, {0x11, 0x92}, {0x12, 0x39}, {0x13, 0x0B}};
    EXPECT_EQ(quad.Writes(), list);
    for (uint8_t on : {0x51, 0x54}) {
      SCOPED_TRACE(on);
      quad.PowerOnReset();
      quad.Set(0x01, on);
      quad.ClearWrites();
      q->Reset();
      Settle();
      EXPECT_TRUE(quad.Writes().empty());
    }
    struct Ivfm {
      uint32_t override;
      uint8_t reg;
    } const ivfms[] = {{3, 0x8E}, {2700, 0x8A}};
    q->NtcThresholdOverrideSet(5);
    for (auto const& v : ivfms) {
      SCOPED_TRACE(v.override);
      q->IvfmThresholdOverrideSet(v.override);
      q->SetPreFlash(0x1010);
      Settle();
      EXPECT_EQ(quad.Get(0x11), v.reg);
      EXPECT_EQ(quad.Get(0x0F), 5);
    }
    quad.SetFlags({0x00, 0x20, 0x00});
    q->StrobeNTCStatusGet();
    EXPECT_NE(yomble::testing::Captured().find(" BoostShort"), std::string::npos);
    // The main flash's enable pair, and its codes to their lowest bit in the
    // brightness ratio.
    q->SetStrobe(0x2929);
    Settle();
    EXPECT_EQ(quad.Get(0x01), 0x5F);
    EXPECT_EQ(quad.Get(0x02), 0xFF);
    EXPECT_GT(q->gStrLookup(0x1010, 0x2900), q->gStrLookup(0x1010, 0x2800));
  });
}

// The one-colour boards' probe lines: the LM3566 names the flash-strobe
// bus it looked for (none here: all ones), and a fresh LM3567 of a
// first-revision board 175 (boot argument 13 = 8) takes the 2 A limit with
// its line; a later revision keeps the list's value without the line.
TEST_F(CameraFlash, TheOneColourBoardsProbeLines) {
  rig.bus.SetAbortHook([](soc::Abort const&) {});  // the ISP's strobe control: not in this rig
  With([&](CSMBusController& smb) {
    {
      yomble::testing::TestEnvironment env({}, 172);
      auto d = Make(smb);
      ASSERT_NE(d, nullptr);
      EXPECT_NE(yomble::testing::Captured().find(
                    "LM3566 Wolmer for Smeld devices mapping: vcConnect->I2Cs[I2C_FLASH_STROBE0]: 0xffffffff\n"),
                std::string::npos);
      d.reset();
      Settle();
    }
    struct Case {
      uint32_t arg13;
      uint8_t reg0;
      bool line;
    } const cases[] = {{8, 0x62, true}, {7, 0x7A, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.arg13);
      yomble::testing::TestEnvironment env({{13, c.arg13}}, 175);
      yomble::testing::Clear();
      quad.PowerOnReset();
      std::unique_ptr<CStrobeDriver> q(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
      Settle();
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(quad.Get(0x00), c.reg0);
      EXPECT_EQ(yomble::testing::Captured().find("LM3567:Reset P1 Board Rev Detected, ILIM=2A\n") != std::string::npos,
                c.line);
      q.reset();
      Settle();
    }
  });
  rig.bus.SetAbortHook(nullptr);
}

// The LM3567 of the one-colour boards answers on the board's first
// flash-strobe bus, whatever bus it is given; other boards probe the bus
// given.
TEST_F(CameraFlash, TheLm3567OfTheOneColourBoardsIsOnTheirFirstFlashStrobeBus) {
  // The ISP's strobe control register, which these boards' standby
  // clears, is not in this rig: its writes are counted and dropped.
  uint32_t strobeControlWrites = 0;
  rig.bus.SetAbortHook([&](soc::Abort const& a) {
    if (a.address == 0x22BAE800Cull) ++strobeControlWrites;
  });
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto configurator = std::make_unique<CSystemConfigurator>();
    configurator->SmbChannelInit();
    Settle(2);
    sVirtualChannelConnectivity rows[1] = {};
    rows[0].connectivity.i2cStrobeA = kBus;
    rows[0].connectivity.i2cStrobeB = -1;
    auto* const keep = CSystemConfigurator::vcList;
    uint64_t const count = CSystemConfigurator::totVCs;
    CSystemConfigurator::vcList = rows;
    CSystemConfigurator::totVCs = 1;
    struct Case {
      uint32_t board;
      bool found;
    } const cases[] = {{172, true}, {173, true}, {175, true}, {174, false}, {0, false}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.board);
      yomble::testing::TestEnvironment env({}, c.board);
      std::unique_ptr<CStrobeDriver> d(CStrobeLM3567::IsAttached(nullptr, "StrobeLM3567", nullptr));
      Settle();
      EXPECT_EQ(d != nullptr, c.found);
      if (d) {
        EXPECT_EQ(d->IDGet(), 0x3567u);
      }
      d.reset();
      Settle();
    }
    CSystemConfigurator::vcList = keep;
    CSystemConfigurator::totVCs = count;
  });
  rig.bus.SetAbortHook(nullptr);
  EXPECT_GT(strobeControlWrites, 0u);
}

TEST_F(CameraFlash, TwoChipsAndTheOneColourBoards) {
  LedFlashChip second{LedFlashChip::k3566, 4};
  rig.hw.i2cBus[2].Attach(LedFlashChip::kSecondAddress3566, &second);
  second.SetFlags({0x01, 0x04, 0});
  With([&](CSMBusController& smb) {
    auto* smb2 = new CSMBusController("Smb02", nullptr, CSMBusController::kBlock0 + 2 * CSMBusController::kBlockStride,
                                      2, 20);
    Settle(2);
    std::unique_ptr<CStrobeLM3566> d(
        static_cast<CStrobeLM3566*>(CStrobeLM3566::IsAttached(&smb, "StrobeLM3566", nullptr, smb2)));
    Settle();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Chips(), 2u);
    EXPECT_EQ(second.Get(0x01), 0x20);
    EXPECT_EQ(second.Get(0x0A), 0);  // the second chip's flags read (and so cleared) too
    EXPECT_EQ(second.Get(0x0B), 0);
    d->PowerOn();
    // Both chips take the pair; the torch reads back both chips' currents.
    d->SetTorch(0x1111);
    Settle();
    EXPECT_EQ(second.Get(0x05), 0x11);
    uint16_t a = 0, b = 0;
    d->LEDTorchCurrentsGet(&a, &b);
    EXPECT_EQ(a, 50);
    uint32_t total = 0, led1 = 0;
    d->LEDConvertStrobeRegisterToCurrents(0x0101, &total, &led1);
    EXPECT_EQ(total, 2u * 2 * CStrobeLM3566::FlashCurrent(1));
    // One colour a chip: chip 1 the cool code twice, chip 2 the warm one;
    // a chip whose colour is off idles.
    d->BoardIdSet(172);
    d->SetTorch(0x1100);  // brought to 50 mA: all of it on the cool LED
    Settle();
    EXPECT_EQ(chip.Get(0x05), CStrobeLM3566::TorchCode(25.0 * 50 / 26));
    EXPECT_EQ(chip.Get(0x06), chip.Get(0x05));
    EXPECT_EQ(chip.Get(0x01), 0x1B);
    EXPECT_EQ(second.Get(0x01), 0x20);
    d->OverrideSet(1, (1u << 8) << 16);  // 1 A cool, no warm
    d->SetStrobe(0);
    Settle();
    uint32_t const code1a = CStrobeLM3566::FlashCode(1000.0);
    EXPECT_EQ(chip.Get(0x03), code1a);
    EXPECT_EQ(chip.Get(0x04), code1a);
    EXPECT_EQ(chip.Get(0x01), 0x33);
    EXPECT_EQ(second.Get(0x01), 0x30);
    // Warm alone: chip 2 lights the warm code while chip 1 idles (taking
    // chip 1's idle value would light nothing at all).
    d->OverrideSet(1, 1u << 8);  // 1 A warm, no cool
    d->SetStrobe(0);
    Settle();
    EXPECT_EQ(chip.Get(0x01), 0x30);
    EXPECT_EQ(second.Get(0x03), code1a);
    EXPECT_EQ(second.Get(0x04), code1a);
    EXPECT_EQ(second.Get(0x01), 0x33);
    // Flashlight levels: chip 1's in bits 8-15, chip 2's in bits 0-7, each
    // on both outputs and twice in the sum (here 2 x (200 + 100) > 255).
    d->LEDIndividualFlashlightControl(0xFFFFC864u);
    Settle();
    EXPECT_EQ(chip.Get(0x05), CStrobeLM3566::TorchCode(2.0 * 100 * 200 / 600));
    EXPECT_EQ(chip.Get(0x06), chip.Get(0x05));
    EXPECT_EQ(second.Get(0x05), CStrobeLM3566::TorchCode(2.0 * 100 * 100 / 600));
    // Each chip's level to its lowest bit: level 1 still switches its
    // chip's outputs on.
    d->LEDIndividualFlashlightControl(0x00000101u);
    Settle();
    EXPECT_EQ(chip.Get(0x01), 0x1B);
    EXPECT_EQ(second.Get(0x01), 0x1B);
    EXPECT_EQ(chip.Violations() + second.Violations(), 0u);
    d.reset();
    Settle();
    delete smb2;
  });
}

// The pre-flash of the colour table's last row (0x5000, 113 mA on LED1)
// lights at the pre-flash preset of 50 mA: code 0x22 (48.6 mA). The ratio
// of the main flash (0x5000, 949 mA) to the pre-flash, taken against the
// pair the pre-flash left, is what the light rises by, about 19.5 times;
// against the pair asked for it would be about 8.4. With an override the
// pair is the override's codes. (LED1 alone: the table gives the warm LED
// less light for its current.)
TEST_F(CameraFlash, TheBrightnessRatioIsAgainstThePreflashCodesTheChipLights) {
  auto torchMa = [](uint32_t code) { return code ? 1.4 * code + 0.977 : 0.0; };
  auto flashMa = [](uint32_t code) { return 11.725 * code + 10.9; };
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    d->PowerOn();
    struct Case {
      char const* what;
      uint32_t override, pre, lit;
    } const cases[] = {
        {"the preset's 50 mA", 0, 0x5000, 0x2200},
        {"an override of 30 mA", 30u << 24, 0x5000, 0x1400},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      d->OverrideSet(0, c.override);
      d->SetPreFlash(c.pre);
      Settle();
      uint32_t const lit = static_cast<uint32_t>(chip.Get(0x05)) << 8 | chip.Get(0x06);
      EXPECT_EQ(lit, c.lit);
      EXPECT_EQ(d->GetCPreMax(), c.lit);
      double const rises = flashMa(0x50) / (torchMa(lit >> 8) + torchMa(lit & 0xFF));
      double const ratio = d->gStrLookup(d->GetCPreMax(), 0x5000) / 256.0;
      EXPECT_NEAR(ratio, rises, 0.1 * rises);
      d->Standby(true);
    }
  });
}

// The LM3567 lights a pre-flash pair at its preset and level, each code
// held to 127: the capture's pre-flash is the main flash's pair, so its
// flash codes above 127 are lit at 127, and a pre-flash level of one half
// halves each current. The brightness ratio is taken against the codes
// written, and a torch level that passes (1-254) does not shrink the pair
// it is applied to again at the next call.
TEST_F(CameraFlash, TheLm3567sBrightnessRatioIsAgainstThePreflashCodesWritten) {
  With([&](CSMBusController& smb) {
    std::unique_ptr<CStrobeDriver> d(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    ASSERT_NE(d, nullptr);
    auto lit = [&] {
      EXPECT_EQ(quad.Get(0x09), quad.Get(0x0A));
      EXPECT_EQ(quad.Get(0x0B), quad.Get(0x0C));
      return static_cast<uint32_t>(quad.Get(0x09)) << 8 | quad.Get(0x0B);
    };
    struct Case {
      char const* what;
      uint16_t level;  // the pre-flash level, 8.8
      uint32_t pre, lit;
    } const cases[] = {
        // 0xA0 is 226 mA as a torch code: above the 127 the chip takes.
        {"a flash pair's codes above 127", 0x100, 0xA030, 0x7F30},
        // 0x40 is 91 mA, halved 45 mA: code 32; 0x20 is 46 mA, halved 23: 16.
        {"a pre-flash level of one half", 0x80, 0x4020, 0x2010},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      d->LEDPreFlashCurrentLimitSet(1, c.level);
      d->SetPreFlash(c.pre);
      Settle();
      EXPECT_EQ(lit(), c.lit);
      EXPECT_EQ(d->GetCPreMax(), c.lit);
      EXPECT_EQ(d->gStrLookup(d->GetCPreMax(), 0x8080), d->gStrLookup(c.lit, 0x8080));
      EXPECT_NE(d->gStrLookup(d->GetCPreMax(), 0x8080), d->gStrLookup(c.pre, 0x8080));
      d->Standby(true);
    }
    d->LEDPreFlashCurrentLimitSet(1, 0x100);
    d->SetTorch(0x4020);
    d->LEDTorchControl(128);
    Settle();
    uint32_t const once = lit();
    EXPECT_EQ(once, 0x2010u);
    d->LEDTorchControl(128);
    Settle();
    EXPECT_EQ(lit(), once);
  });
}

TEST_F(CameraFlash, TheBrightnessRatioAndTheLm3567Flashlight) {
  With([&](CSMBusController& smb) {
    auto d = Make(smb);
    ASSERT_NE(d, nullptr);
    // The built-in luminance is in step with the current: the ratio is the
    // strobe's current over the pre-flash's, in 8.8, at a preset of 1.0.
    uint32_t const r = d->gStrLookup(0x1818, 0x1818);
    EXPECT_GT(r, 256u);  // the flash is brighter than the pre-flash
    EXPECT_GT(d->gStrLookup(0x1818, 0x3030), r);
    EXPECT_LT(d->gStrLookup(0x3030, 0x1818), r);
    // Adjusting the flash by 1.0 keeps its pair.
    EXPECT_EQ(d->AdjustMainFlash(256, 0x3020), 0x3020u);
    // Back from luminance the current is rounded to whole milliamperes:
    // LED1's code 3 (46 mA, 48 per mille of the 949 mA reference) at 224/256
    // is 42 per mille, 40 mA (not 40.358), code 2; at 227/256 43 per mille,
    // 40.807 mA rounded to 41, code 3.
    EXPECT_EQ(d->AdjustMainFlash(224, 0x0300), 0x0200u);
    EXPECT_EQ(d->AdjustMainFlash(227, 0x0300), 0x0300u);
    std::unique_ptr<CStrobeDriver> q(CStrobeLM3567::IsAttached(&smb, "StrobeLM3567", nullptr));
    Settle();
    ASSERT_NE(q, nullptr);
    q->LEDIndividualFlashlightControl(0x80400000u);
    Settle();
    double const preset = 144.0;
    EXPECT_EQ(quad.Get(0x09), CStrobeLM3567::TorchCode3567(preset * 0x80 / 255));
    EXPECT_EQ(quad.Get(0x0B), CStrobeLM3567::TorchCode3567(preset * 0x40 / 255));
    EXPECT_EQ(quad.Get(0x01) & 0x0F, 0x0F);
    // Levels of the second pair count in the divisor and switch on their
    // colour with no code of their own.
    q->LEDIndividualFlashlightControl(0x000000FFu);
    Settle();
    EXPECT_EQ(quad.Get(0x09), 0);
    EXPECT_EQ(quad.Get(0x01) & 0x0F, 0x0C);
    EXPECT_GT(q->gStrLookup(0x1010, 0x2020), q->gStrLookup(0x1010, 0x1010));
  });
}

}  // namespace
