// The IMX343 driver on its sensor model (bus 0, 0x10) through the I2C
// master: discovery and the calibration memory, the nine configurations,
// link training, per-frame updates against the blanking margin, the
// information record, the host's module description, the defect table per
// configuration, and the host-facing operations given malformed input.
#include "camera/imx343.h"

#include <cstring>
#include <string>
#include <vector>

#include "camera/sensor_power.h"
#include "link_sensor_rig.h"

namespace {

using camera::testing::gMargin;
using camera::testing::PutBits;
using camera::testing::Record;

// The memories of a QB module: the old layout, and the new layout with
// type byte 25 and part code 0x3041.
std::vector<uint8_t> OldImage() { return camera::testing::OldLayoutImage(); }
std::vector<uint8_t> NewImage() { return camera::testing::NewLayoutImage(25, 0x3041); }

class Imx343 : public camera::testing::LinkSensorRig<CImageSensorIMX343> {
 protected:
  Imx343() : LinkSensorRig(0x0343, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX343::IsAttached) {}
};

TEST_F(Imx343, DiscoveryReadsTheWholeMemoryAndTheRecordCarriesTheChipWordAndSerial) {
  std::vector<uint8_t> image = OldImage();
  // Words 0, 0, 0: "00000000000000000", whose check holds.
  sensor.Image(image);
  With([&](CImageSensorIMX343& chip) {
    EXPECT_EQ(sensor.PageReads(), 1u + 1u + 64u);  // probe, header, 64 pages
    EXPECT_TRUE(chip.NvmLoaded());
    EXPECT_EQ(chip.ChipRevisionGet(), 2);
    EXPECT_FALSE(chip.NvmNewLayoutGet());
    EXPECT_EQ(chip.ConfigCountGet(), 9u);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x10u);
    EXPECT_EQ(info.i2cClock, 1000000u);
    EXPECT_EQ(info.testPatterns, 9u);
    EXPECT_EQ(info.interface, 1u);
    EXPECT_EQ(info.constant2048, 2048u);
    EXPECT_EQ(info.chipWord, 0x01380178u);
    EXPECT_EQ(info.zero, 0u);
    EXPECT_EQ(std::string(info.module.serial), "00000000000000000");
    EXPECT_EQ(info.module.tag, 0x5843);
    EXPECT_EQ(info.module.revision, 0x0202);
    EXPECT_EQ(chip.InfoGet(nullptr), 1u);
  });
}

// The new layout's serial comes from its parser's build words: the build
// block at the image's word 6 (0x0300 here), the words at its bytes 7-10,
// 11-13 and 14-17. "F5K223", "4ABCD" and "E1234E" in base 34 (worked out
// by hand: 0x2910BA97, 0x57C2E1, 0x25FFB302), the check character E; the
// manufacturing digits come from the string (year 2, week 23, day 4). A
// changed last character fails the check and is kept as read.
TEST_F(Imx343, TheNewLayoutsSerialComesFromItsBuildWords) {
  struct Case {
    char const* what;
    uint32_t third;
    char const* serial;
  } const cases[] = {
      {"the check holds", 0x25FFB302, "F5K2234ABCDE1234E"},
      {"the check fails", 0x25FFB303, "F5K2234ABCDE1234F"},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = NewImage();
      image[6] = 0x00, image[7] = 0x03;
      uint32_t const words[3] = {0x2910BA97, 0x57C2E1, c.third}, at[3] = {0x307, 0x30B, 0x30E}, bytes[3] = {4, 3, 4};
      for (int w = 0; w < 3; ++w)
        for (uint32_t k = 0; k < bytes[w]; ++k)
          image[at[w] + k] = static_cast<uint8_t>(words[w] >> (8 * (bytes[w] - 1 - k)));
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX343& chip) {
        EXPECT_TRUE(chip.NvmNewLayoutGet()) << c.what;
        sCImageSensorInfo info{};
        ASSERT_EQ(chip.InfoGet(&info), 0u);
        EXPECT_EQ(std::string(info.module.serial), c.serial) << c.what;
        EXPECT_EQ(info.module.year, 2) << c.what;
        EXPECT_EQ(info.module.week, 23) << c.what;
        EXPECT_EQ(info.module.day, 4) << c.what;
        EXPECT_EQ(chip.getSensorSerialNumString(), c.third == 0x25FFB302 ? 0u : 1u) << c.what;
      });
    }
  });
}

TEST_F(Imx343, ProbeRefusesAnotherChipAnotherIdAndAClosedMemory) {
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    rig.hw.i2cBus[0].ClearTransfers();
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x0303;
    EXPECT_EQ(CImageSensorIMX343::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // The memory's ready bit stays clear: not created, with its line.
    sensor.PageReady(false);
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorIMX343::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_NE(yomble::testing::Captured().find("Sensor NVM Data not accessible"), std::string::npos);
    // Another chip id.
    sensor.PageReady(true);
    sensor.Set(0x0001, 0x53);
    EXPECT_EQ(CImageSensorIMX343::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x0001, 0x43);
    CImageSensor* s = CImageSensorIMX343::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CImageSensorIMX343::instance, s);
    delete s;
    EXPECT_EQ(CImageSensorIMX343::instance, nullptr);
    delete smb;
  });
}

TEST_F(Imx343, AHostModuleDescriptionIsUsedAndTheMemoryNeverRead) {
  std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + 1000);
  auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  module->sensorId = 0x343;
  module->imageLength = 1000;
  for (uint32_t k = 0; k < 1000; ++k) raw[sSensorModuleDeviceData::kHeader + k] = static_cast<uint8_t>(k % 251 + 1);
  sensor.Image(std::vector<uint8_t>(4096, 0xEE));
  With(
      [&](CImageSensorIMX343& chip) {
        EXPECT_EQ(sensor.PageReads(), 1u);  // the probe's check only
        uint8_t out[8] = {};
        EXPECT_EQ(chip.NVMDataGet(999, out, 2, true), 2u);
        EXPECT_EQ(out[0], 999 % 251 + 1);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(chip.NVMDataGet(4095, out, 8, true), 1u);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(sensor.PageReads(), 1u);
      },
      module);
}

TEST_F(Imx343, TheMemoryHeaderChoosesTheEccModeAndLayout) {
  struct Case {
    uint8_t b0, b1;
    unsigned ecc;
    bool newLayout;
  } const cases[] = {{0xFE, 0x00, 0x29, true}, {0xFF, 0x00, 0x21, true}, {0xFE, 0x01, 0x21, false}};
  Session([&](CSMBusController* smb) {
  for (Case const& c : cases) {
    std::vector<uint8_t> image = NewImage();
    image[0] = c.b0;
    image[1] = c.b1;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX343& chip) {
      EXPECT_EQ(chip.NvmNewLayoutGet(), c.newLayout) << int{c.b0} << " " << int{c.b1};
      EXPECT_EQ(sensor.Get(0x3300), c.ecc);
      char expect[64];
      std::snprintf(expect, sizeof expect, "NVM Header %02x %02x 01 00 eccReg = 0x%02x", c.b0, c.b1, c.ecc);
      EXPECT_NE(yomble::testing::Captured().find(expect), std::string::npos) << expect;
    });
  }
  });
}

TEST_F(Imx343, EveryConfigurationSendsItsSetUpAndBanner) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    // The link receiver's parameters are the initialisation's.
    CImageSensorIMX343::sLinkParams const none = chip.LinkParamsGet();
    EXPECT_EQ(none.pair, 0u);
    EXPECT_EQ(none.enable, 0u);
    for (unsigned long index = 0; index < 9; ++index) {
      yomble::testing::Clear();
      ASSERT_EQ(chip.ConfigSet(index), 0u) << index;
      CImageSensorIMX343::sLinkParams const link = chip.LinkParamsGet();
      EXPECT_EQ(link.pair, 528u) << index;
      EXPECT_EQ(link.base, 62u) << index;
      EXPECT_EQ(link.first, 1000u) << index;
      EXPECT_EQ(link.second, 1000u) << index;
      EXPECT_EQ(link.quiet, 280u) << index;
      EXPECT_EQ(link.enable, 1u) << index;
      sCImageSensorConfig const* c = chip.ConfigGet(index);
      EXPECT_EQ(chip.ConfigIndexGet(), static_cast<int16_t>(index));
      EXPECT_EQ(chip.FrameLengthGet(), c->frameLength);
      EXPECT_EQ(Word(0x0178), c->width);
      EXPECT_EQ(Word(0x017A), c->height);
      EXPECT_EQ(Word(0x0528), 31080u);
      // Revision 2, pixel-clock choice 0: the QBF array at 792 MHz, the
      // build byte 0 keeping the plain version.
      EXPECT_EQ(c->pixelClock, 792000000u);
      char banner[80];
      std::snprintf(banner, sizeof banner, "QBF ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: %lu", index);
      EXPECT_NE(yomble::testing::Captured().find(banner), std::string::npos) << banner;
      bool const binned = index == 3 || index == 8;
      EXPECT_EQ(chip.IntegrationMarginGet(), binned ? 24 : 14);
      EXPECT_EQ(chip.IntegrationMaskGet(), binned ? 0x3FFFCu : 0x3FFFEu);
      // One line at 8.8 MHz over 792 MHz: 4128 clocks 45.9, rounded up.
      if (index == 0) {
        EXPECT_EQ(sensor.Get(0x0347), 46);
      }
    }
    // One line of 2216 clocks at 8.8 MHz over 792 MHz: 24.6 rounded up.
    EXPECT_EQ(sensor.Get(0x0347), 25);
    // The reset's software-reset pulse and the lock sequence.
    EXPECT_EQ(sensor.Get(0x0103), 0);
    EXPECT_EQ(sensor.Get(0x300B), 0xFF);
    EXPECT_EQ(sensor.Get(0x300F), 0x15);
  });
}

TEST_F(Imx343, ThePatchListFollowsTheBuildAndPartCode) {
  std::vector<uint8_t> image = NewImage();
  image[51] = 46;  // build byte and part code 0x2F..: the later version
  image[37] = 0x2F;
  sensor.Image(image);
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_NE(yomble::testing::Captured().find("QBF ES2 Sensor C2F41 Config FW Ver: 3.2.2, Cfg#: 0"),
              std::string::npos);
    EXPECT_EQ(sensor.Get(0x4905), 0x3C);
    EXPECT_EQ(sensor.Get(0x44CA), 0x0F);
  });
}

TEST_F(Imx343, EachRegisterArrayBannersItsVersion) {
  // Revision, type byte (34), QBE byte (35), pixel-clock choice, build byte
  // (51) and part code's high byte (37) of a new-layout module.
  struct Case {
    uint8_t revision, type, qbe, pixFreq, build, partHigh;
    char const* banner;
  } const cases[] = {
      {1, 25, 0, 0, 0, 0x30, "QB ES1 Sensor C3041 Config FW Ver: 0.9.9, Cfg#: 0"},
      {1, 7, 0, 0, 0, 0x30, "QW ES1 Sensor C3041 Config FW Ver: 0.9.9, Cfg#: 0"},
      {2, 25, 14, 1, 0, 0x30, "QBE ES2 Sensor C3041 Config FW Ver: 2.7.0, Cfg#: 0"},
      {2, 25, 14, 1, 42, 0x2F, "QBE ES2 Sensor C2F41 Config FW Ver: 3.2.0, Cfg#: 0"},
      {2, 25, 14, 0, 0, 0x30, "QBE ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: 0"},
      {2, 25, 14, 0, 36, 0x2F, "QBE ES2 Sensor C2F41 Config FW Ver: 3.2.2, Cfg#: 0"},
      {2, 25, 0, 1, 0, 0x30, "QBF ES2 Sensor C3041 Config FW Ver: 2.7.0, Cfg#: 0"},
      {2, 25, 0, 1, 46, 0x2F, "QBF ES2 Sensor C2F41 Config FW Ver: 3.2.0, Cfg#: 0"},
      {2, 7, 0, 1, 0, 0x30, "QW ES2 Sensor C3041 Config FW Ver: 2.7.0, Cfg#: 0"},
      {2, 7, 0, 1, 40, 0x2F, "QW ES2 Sensor C2F41 Config FW Ver: 3.4.0, Cfg#: 0"},
      {2, 7, 0, 0, 0, 0x30, "QW ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: 0"},
      {2, 7, 0, 0, 40, 0x2F, "QW ES2 Sensor C2F41 Config FW Ver: 3.4.2, Cfg#: 0"},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = NewImage();
      image[34] = c.type;
      image[35] = c.qbe;
      image[51] = c.build;
      image[37] = c.partHigh;
      sensor.Image(image);
      sensor.Set(0x0008, c.revision);
      Found(smb, [&](CImageSensorIMX343& chip) {
        if (c.pixFreq) {
          ASSERT_EQ(chip.PixFreqConfigSet(c.pixFreq), 0u) << c.banner;
        }
        yomble::testing::Clear();
        ASSERT_EQ(chip.ConfigSet(0), 0u) << c.banner;
        EXPECT_NE(yomble::testing::Captured().find(c.banner), std::string::npos) << c.banner;
      });
    }
  });
}

TEST_F(Imx343, LinkTrainingEndsOnLaneStatusSevenAndReportsAFailure) {
  sensor.Image(NewImage());
  sensor.TrainAfter(3);
  sensor.Set(0x05C4, 0x4D);
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x0100), 1);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LpdpLinkTraining(), 0u);
    EXPECT_EQ(sensor.LaneStatusReads(), 3u);
    EXPECT_EQ(sensor.Get(0x0511), 0x83);
    EXPECT_EQ(sensor.Get(0x0510), 0x01);
    EXPECT_NE(yomble::testing::Captured().find("LPDP full link training passed!: 0x0000  0x4D"), std::string::npos);
    // The chip's result not 4D/00/00: 1 with an "ERR:" line.
    sensor.Set(0x05C6, 0x02);
    yomble::testing::Clear();
    EXPECT_EQ(chip.LpdpLinkTraining(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("ERR: "), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find("LPDP full link training error: 0x0200  0x4D"), std::string::npos);
    // A channel that never answers: 1, still streaming.
    sensor.AuxStuck(true);
    EXPECT_EQ(chip.LpdpLinkTraining(), 1u);
    EXPECT_TRUE(chip.IsStreaming());
  });
}

TEST_F(Imx343, PerFrameWritesLandBeforeTheLatchLineAndALateOneIsRefused) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    uint32_t const line = chip.LineLengthGet();
    EXPECT_EQ(chip.ExposureUpdate(1000 * line), 0u);
    EXPECT_EQ(Triple(0x014D), 1000u);
    gMargin = 0;
    EXPECT_EQ(chip.ExposureUpdate(500 * line), 4u);
    EXPECT_EQ(Triple(0x014D), 1000u);
    // A refused frame length keeps the driver's.
    uint32_t const frame = chip.FrameLengthGet();
    EXPECT_EQ(chip.TotalVSizeSet(4000), 4u);
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(4000, 100 * line), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), frame);
    // A refused gain is sent again.
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 4u);
    gMargin = 0xFFFFFFFF;
    uint32_t const before = WriteOf(0x0149);
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 0u);
    EXPECT_EQ(Reg(0x0149), 190);
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 0u);
    EXPECT_EQ(WriteOf(0x0149), before + 1);
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(4000, 100 * line), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 4000u);
    EXPECT_EQ(Triple(0x0155), 4000u);
    EXPECT_EQ(chip.DigitalGainUpdate(4096), 0u);
    EXPECT_EQ(Reg(0x014B), 255);
  });
}

// Values worked out by hand from the chip's formulas.
TEST_F(Imx343, ExposureGainAndRateByHand) {
  sensor.Set(0x0008, 1);  // revision 1: table A
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // 801,600,000 x 256 / (4192 x 15344) = 3190.3.
    EXPECT_EQ(chip.FrameRateSet(15344), 15344u);
    EXPECT_EQ(chip.FrameLengthGet(), 3190u);
    EXPECT_EQ(chip.FrameRateSet(100), 768u);
    EXPECT_EQ(chip.FrameRateSet(65535), 15344u);
    // Revision 1 streams through 0x71C3.
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(Reg(0x71C3), 1);
    struct {
      uint16_t request, gain;
      uint32_t code;
    } const gains[] = {{256, 256, 0}, {4096, 2048, 224}, {1000, 992, 190}, {0, 256, 0}, {100, 256, 0},
                       {65535, 2048, 224}};
    for (auto const& g : gains) {
      uint16_t v = g.request;
      EXPECT_EQ(chip.SensorAnalogGainQuery(v), g.code) << g.request;
      EXPECT_EQ(v, g.gain) << g.request;
    }
    ASSERT_EQ(chip.ConfigSet(0), 0u);  // frame length 3184, margin 14
    uint32_t const line = chip.LineLengthGet();
    struct {
      uint32_t exposure, frame, lines;
      bool withFrame;
    } const exposures[] = {
        {line, 0, 2, false},           {100000 * line, 0, 1578, false}, {0, 0, 2, false},
        {100000 * line, 3236, 3222, true}, {line, 3236, 2, true},        {100000 * line, 10, 2, true},
        {100000 * line, 0, 2, true},
    };
    for (auto const& e : exposures) {
      if (e.withFrame)
        EXPECT_EQ(chip.ExposureWithTotalVUpdate(e.frame, e.exposure), 0u);
      else
        EXPECT_EQ(chip.ExposureUpdate(e.exposure), 0u);
      EXPECT_EQ(Triple(0x014D), e.lines) << e.exposure << " " << e.frame;
    }
    EXPECT_EQ(chip.SensorShutterValueQuery(3 * line), 4 * line);
    EXPECT_EQ(chip.SensorShutterValueQuery(7 * line), 4 * line);
    EXPECT_EQ(chip.SensorShutterValueQuery(9 * line), 8 * line);
  });
}

TEST_F(Imx343, LinkFrequencyAndOutputLevel) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // Not streaming: index 2 only stored.
    uint32_t const writes = static_cast<uint32_t>(Written().size());
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(Written().size(), writes);
    EXPECT_EQ(chip.MipiFreqGet(2), 3002000000u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    // A rate beyond the register's 16 bits: refused, no override kept.
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10000ul + 30500), 1u);
    EXPECT_EQ(chip.MipiFreqGet(0), 3108000000u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.MipiFreqConfigSet(33000), 1u);
    EXPECT_NE(yomble::testing::Captured().find("ALPDP change > 5%, aborting change."), std::string::npos);
    EXPECT_EQ(chip.MipiFreqConfigSet(29600), 0u);
    EXPECT_NE(yomble::testing::Captured().find("ALPDP update to 5920000000, reg= 0x73a0"), std::string::npos);
    EXPECT_EQ(Word(0x0528), 29600u);
    EXPECT_EQ(chip.MipiFreqConfigSet(31500), 1u);  // over 5 % from the override 29600
    EXPECT_EQ(chip.MipiFreqConfigSet(30500), 0u);
    EXPECT_NE(yomble::testing::Captured().find("ALPDP updated to 6100000000"), std::string::npos);
    for (unsigned long index : {4ul, 100ul, 4096ul}) EXPECT_EQ(chip.MipiFreqConfigSet(index), 1u) << index;

    EXPECT_EQ(chip.SensorHsOutputLevelSet(260), 1u);
    EXPECT_NE(yomble::testing::Captured().find("ERROR: LPDP Illegal Set Output Level: 260 mV"), std::string::npos);
    for (uint16_t bad : {0, 199, 451, 1000, 0xFFFE}) EXPECT_EQ(chip.SensorHsOutputLevelSet(bad), 1u) << bad;
    EXPECT_EQ(chip.SensorHsOutputLevelSet(275), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 275);
    chip.SetHSOutputReg(275);
    for (uint32_t reg = 0x0518; reg <= 0x051B; ++reg) EXPECT_EQ(sensor.Get(reg), 7);
    chip.SetHSOutputReg(500);
    EXPECT_EQ(Reg(0x0518), 7);
    chip.BoardOutputLevelsSet(300, 350);
    EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 350);
    // The board's link records win over the levels given by hand.
    CSensorPower::services.linkGet = [](unsigned long channel, sSensorBoardLink* link) {
      link->outputMv = channel == 1 ? 425 : 250;
      return true;
    };
    EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 425);
    EXPECT_EQ(chip.ModuleInfoGet(), 0u);
    EXPECT_EQ(chip.HsOutputLevelGet(), 250);
    CSensorPower::services.linkGet = nullptr;
  });
}

TEST_F(Imx343, LinkFrequencyRefusedWhenTheModuleDisablesIt) {
  std::vector<uint8_t> image = NewImage();
  image[2] = 0;
  sensor.Image(image);
  With([&](CImageSensorIMX343& chip) { EXPECT_EQ(chip.MipiFreqConfigSet(1), 1u); });
}

TEST_F(Imx343, HostOperationsGivenMalformedInput) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    // Configurations beyond the table: 1, nothing written, nothing changed.
    for (unsigned long index : {9ul, 10ul, 255ul, 0xFFFFFFFFul}) {
      EXPECT_EQ(chip.ConfigSet(index), 1u) << index;
      EXPECT_EQ(chip.ConfigGet(index), nullptr);
    }
    EXPECT_EQ(chip.ConfigIndexGet(), 0);
    // Read-out windows upside down or past the sensor: 1, nothing written.
    struct {
      uint16_t start, end;
      uint32_t status;
    } const windows[] = {{100, 99, 1}, {3000, 10, 1}, {0, 3024, 1}, {0, 0xFFFF, 1}, {0xFFFF, 0xFFFF, 1},
                         {100, 2000, 0}, {100, 2000, 0}, {0, 3023, 0}};
    for (auto const& w : windows) EXPECT_EQ(chip.ReadOutWindowSet(true, w.start, w.end), w.status) << w.start << "-" << w.end;
    // The same window twice writes once: two windows were written.
    EXPECT_EQ(WriteOf(0x0164), 2u);
    EXPECT_EQ(Word(0x0164), 0u);
    EXPECT_EQ(Word(0x0166), 3023u);
    // Defect tables of configurations beyond the table: count 0, status 1.
    uint32_t count = 77;
    sCImageSensorStaticDefecTableInfo info{};
    for (uint32_t config : {9u, 10u, 0xFFFFFFFFu}) {
      EXPECT_EQ(chip.StaticDefectTableGet(config, &info, &count, nullptr), 1u);
      EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(Written().size(), 2u * 6u);  // 0x017A and 0x0164-0x0167, twice
    // In a binned configuration a host window writes nothing.
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ClearWrites();
    EXPECT_EQ(chip.ReadOutWindowSet(true, 100, 2000), 2u);
    EXPECT_EQ(Written().size(), 0u);
  });
}

// The quiet time counts a host window's rows against the whole read-out
// (rows 0-3023 of configuration 0), which the window leaves as it is:
// 3024 - (3024 - 1000) / 2 + 97.
TEST_F(Imx343, TheQuietTimeMeasuresAWindowAgainstTheWholeReadOut) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.ReadOutWindowSet(false, 0, 0), 0u);
    EXPECT_EQ(chip.ReadOutHeightGet(), 3024u);
    ASSERT_EQ(chip.ReadOutWindowSet(true, 1000, 1999), 0u);
    EXPECT_EQ(chip.ReadOutHeightGet(), 3024u);
    EXPECT_EQ(chip.ComputeQuietTime(1000, false), 2109u);
    // A window of more rows than read out counts the whole read-out.
    EXPECT_EQ(chip.ComputeQuietTime(4000, false), 3024u + 97u);
  });
}

TEST_F(Imx343, StandbyNeedsStreaming) {
  sensor.Image(NewImage());
  With([&](CImageSensorIMX343& chip) {
    ClearWrites();
    EXPECT_EQ(chip.Standby(true), 1);
    EXPECT_EQ(Written().size(), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.Standby(true), 0);
    EXPECT_EQ(Reg(0x0100), 0);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(Reg(0xD640), 1);
  });
}

// The defect table: a class-0 block, a pixel in two classes listed once,
// the binned configuration's mapping, the reader's stops.
TEST_F(Imx343, DefectsDecodedAndMappedPerConfiguration) {
  std::vector<uint8_t> image = NewImage();
  image[0xB00] = 1;  // class 0: one block
  image[0xB04] = 2;  // class 4: two pixels
  image[0xB0A] = 1;  // class 9: one pixel (also in class 4)
  uint32_t pos = 0xB0B * 8;
  PutBits(image, pos, Record(2, 8), 25);  // stored column 10, row 20
  pos = (pos + 7) / 8 * 8;
  PutBits(image, pos, Record(100, 331), 25);
  PutBits(image, pos, Record(4000, 3000), 25);
  pos = (pos + 7) / 8 * 8;
  PutBits(image, pos, Record(100, 331), 25);
  sensor.Image(image);
  With([&](CImageSensorIMX343& chip) {
    ASSERT_EQ(chip.DefectCountGet(), 10u);
    sSensorDefect const* d = chip.DefectsGet();
    EXPECT_EQ(d[0].col, 2);
    EXPECT_EQ(d[0].row, 8);
    EXPECT_EQ(d[1].col, 3);
    EXPECT_EQ(d[7].row, 11);
    EXPECT_EQ(d[8].row, 331);
    EXPECT_EQ(d[9].row, 3000);
    // Configuration 3: row 331 - 320 = 11, binned ((11 / 2) & ~1) | 1 = 5,
    // less the crop 2: row 3; column 100 binned 50. The block lies above
    // the read-out and row 3000 binned below the image's 1188 rows.
    uint32_t count = 0;
    sCIspStaticDPCData records[16] = {};
    ASSERT_EQ(chip.StaticDefectTableGet(3, nullptr, &count, records), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].row, 3);
    EXPECT_EQ(records[0].col, 50);
    EXPECT_EQ(records[0].a, 255);
    // Configuration 0: all ten, the one past row 2048 after the marker.
    sCImageSensorStaticDefecTableInfo info{};
    ASSERT_EQ(chip.StaticDefectTableGet(0, &info, &count, nullptr), 0u);
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(info.entries, 11u);
    EXPECT_EQ(info.bytes, 44u);
    auto const* packed = reinterpret_cast<uint32_t const*>(info.address);
    EXPECT_EQ(packed[0], (8u << 13 | 2u));
    EXPECT_EQ(packed[9], 0xFFFFFFu);
    EXPECT_EQ(packed[10], ((3000u << 13) | 4000u) & 0xFFFFFF);
  });
}

TEST_F(Imx343, TheDefectReaderStopsAtTheImageEndAndAtCapacity) {
  // Class 5's 16-bit count claims 65,535 records: the 406 the image holds
  // are read and the reader stops at its end.
  std::vector<uint8_t> image = NewImage();
  image[0xB05] = 0xFF;
  image[0xB06] = 0xFF;
  uint32_t pos = 0xB0B * 8;
  for (uint32_t k = 0; pos + 25 <= 4096 * 8; ++k) PutBits(image, pos, Record(k % 4000, k / 4000 * 2 + k % 7), 25);
  Session([&](CSMBusController* smb) {
  sensor.Image(image);
  Found(smb, [&](CImageSensorIMX343& chip) {
    EXPECT_EQ(chip.DefectCountGet(), 406u);
    EXPECT_NE(yomble::testing::Captured().find("WRN: "), std::string::npos);
  });
  // Seventy class-0 blocks are 560 pixels: 500 kept, one warning.
  image = NewImage();
  image[0xB00] = 70;
  pos = 0xB0B * 8;
  for (uint32_t k = 0; k < 70; ++k) PutBits(image, pos, Record(10 * k, 100), 25);
  sensor.Image(image);
  Found(smb, [&](CImageSensorIMX343& chip) {
    EXPECT_EQ(chip.DefectCountGet(), 500u);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("defect list full at 500 entries"), std::string::npos);
    EXPECT_EQ(log.find("defect list full"), log.rfind("defect list full"));
  });
  });
}

}  // namespace

// The focus model's fit against a separate least-squares reference: four
// codes against the image distances of the four charts; all codes alike
// give 0; a focal length of 0, or one equal to a chart's distance, is not
// finite (1, zeros); a zero divisor in the peak conditions leaves the half
// difference 0 with "WRN:".
namespace {

struct Fit {
  double slope, intercept;
};
Fit LeastSquares(double const s[4], double const v[4]) {
  double ms = 0, mv = 0;
  for (int k = 0; k < 4; ++k) ms += s[k] / 4, mv += v[k] / 4;
  double cov = 0, var = 0;
  for (int k = 0; k < 4; ++k) {
    cov += (s[k] - ms) * (v[k] - mv);
    var += (s[k] - ms) * (s[k] - ms);
  }
  return {cov / var, mv - cov / var * ms};
}

sDacFromPflInput FitInput() {
  sDacFromPflInput in{};
  double const dac[4] = {10, 20, 30, 45};
  for (int k = 0; k < 4; ++k) in.dac[k] = dac[k], in.sensorTemp[k] = 30;
  in.lower = 0, in.upper = 255;
  in.peakMacro = 60, in.peakInfinity = 5;
  in.tempMacro = in.tempInfinity = 30;
  in.refDistanceNear = 100, in.refDistanceFar = 1e9;
  in.eflSlope = 0.001, in.eflRef = 4.0, in.refTemp = 25;
  return in;
}

}  // namespace

TEST_F(Imx343, DacFromPflFitsFourChartsAndRefusesWhatIsNotFinite) {
  sensor.Image(OldImage());
  With([&](CImageSensorIMX343& chip) {
    sDacFromPflInput in = FitInput();
    ASSERT_EQ(chip.DacFromPFL(in), 0u);
    double const f = 4.0 + 5 * 0.001;
    double const d[4] = {400, 700, 1000, 2000}, s[4] = {10, 20, 30, 45};
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = 1 / (1 / f - 1 / d[k]);
    Fit const ref = LeastSquares(s, v);
    sDacFromPflResult const& r = chip.DacFromPflResultGet();
    EXPECT_NEAR(r.slope, ref.slope * 1000, 1e-3);
    EXPECT_NEAR(r.intercept, ref.intercept * 1000, 1e-2);
    double const vMac = 1 / (1 / f - 1 / 100.0), vInf = 1 / (1 / f - 1e-9);
    double const half = ((vMac - ref.slope * 60 - ref.intercept) - (vInf - ref.slope * 5 - ref.intercept)) * 0.5;
    EXPECT_NEAR(r.halfDifference, half * 1000, 1e-1);
    // The lens controller reads the fit through the sensor base: the three
    // results' bits in order.
    uint32_t words[3] = {};
    static_cast<CImageSensor const&>(chip).PflDacFitGet(&words);
    float back[3];
    std::memcpy(back, words, sizeof back);
    EXPECT_EQ(back[0], r.slope);
    EXPECT_EQ(back[1], r.halfDifference);
    EXPECT_EQ(back[2], r.intercept);
    // The 1024 offset of project 25 moves every code alike: a range of 2048
    // keeps them apart, the slope per code halves.
    sDacFromPflInput shifted = in;
    shifted.dacOffset = true;
    shifted.upper = 2047;
    ASSERT_EQ(chip.DacFromPFL(shifted), 0u);
    EXPECT_NE(chip.DacFromPflResultGet().slope, 0.0f);

    struct Case {
      char const* what;
      void (*change)(sDacFromPflInput&);
      uint32_t status;
      bool zero, warned;
    } const cases[] = {
        {"all codes alike", [](sDacFromPflInput& i) { i.dac[0] = i.dac[1] = i.dac[2] = i.dac[3] = 77; }, 0, true, false},
        {"an empty focus range", [](sDacFromPflInput& i) { i.lower = 1, i.upper = 0; }, 0, true, false},
        {"a focal length of 0", [](sDacFromPflInput& i) { i.eflRef = 0, i.eflSlope = 0; }, 1, true, true},
        {"a focal length equal to a chart", [](sDacFromPflInput& i) { i.eflRef = 700, i.eflSlope = 0; }, 1, true, true},
        {"the far reference at the focal length",
         [](sDacFromPflInput& i) { i.refDistanceFar = 4.005, i.eflSlope = 0.001; }, 0, false, true},
    };
    for (Case const& c : cases) {
      sDacFromPflInput bad = FitInput();
      c.change(bad);
      yomble::testing::Clear();
      EXPECT_EQ(chip.DacFromPFL(bad), c.status) << c.what;
      sDacFromPflResult const& got = chip.DacFromPflResultGet();
      if (c.zero) {
        EXPECT_EQ(got.slope, 0.0f) << c.what;
        EXPECT_EQ(got.intercept, 0.0f) << c.what;
      }
      EXPECT_EQ(got.halfDifference, 0.0f) << c.what;
      EXPECT_EQ(Logged("WRN: "), c.warned) << c.what;
    }
  });
}
