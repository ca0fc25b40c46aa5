// The IMX313 driver on its sensor model at 0x20: its probe, tables, link
// rates and override, the later-silicon switch steps, focus-limit rules,
// link channel rule, module record and the extended-base dump, the
// shading table's check over the table alone, and the defects mapped
// through each silicon's read-out rows.
#include "camera/imx313.h"

#include <cstring>
#include <string>
#include <vector>

#include "link_sensor_rig.h"

namespace {

using camera::testing::PutBits;

std::vector<uint8_t> Image(uint8_t project, uint8_t b3, uint8_t build, uint8_t b5) {
  std::vector<uint8_t> image(4096);
  image[1] = project;
  image[2] = 12;
  image[3] = b3;
  image[4] = build;
  image[5] = b5;
  return image;
}

class Imx313 : public camera::testing::LinkSensorRig<CImageSensorIMX313> {
 protected:
  explicit Imx313(uint8_t revision = 2)
      : LinkSensorRig(0x0313, revision, CImageSensorIMX313::kAddress, &CImageSensorIMX313::IsAttached, 0xB180) {
    sensor.Set(0xAA33, 1);
    sensor.Image(Image(13, 0, 0x30, 0));
  }
};
class Imx313Es1 : public Imx313 {
 protected:
  Imx313Es1() : Imx313(1) {}
};

TEST_F(Imx313, ProbeAtItsOwnAddressAndTheModuleRecord) {
  Session([&](CSMBusController* smb) {
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x303;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX313::IsAttached(smb, "S", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // Nothing answers at 0x10 for the IMX303's probe.
    EXPECT_EQ(CImageSensorIMX303::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x0001, 0x03);
    EXPECT_EQ(CImageSensorIMX313::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x0001, 0x13);
    sensor.Image(Image(13, 0, 0x30, 0));
    Found(smb, [&](CImageSensorIMX313& chip) {
      EXPECT_EQ(chip.IDGet(), 0x313u);
      sCImageSensorInfo info{};
      ASSERT_EQ(chip.InfoGet(&info), 0u);
      EXPECT_EQ(info.deviceAddress, 0x20u);
      EXPECT_EQ(info.chipWord, 0x01000178u);
      EXPECT_EQ(info.testPatterns, 9u);
      EXPECT_EQ(info.module.tag, 0x4305);
      // Always 400 mV, also for the default.
      EXPECT_EQ(chip.HsOutputLevelGet(), 400);
      EXPECT_EQ(chip.SensorHsOutputLevelSet(300), 0u);
      EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
      EXPECT_EQ(chip.HsOutputLevelGet(), 400);
      // The chip's own table: later silicon mode 6 at 56 fps.
      EXPECT_EQ(chip.ConfigGet(6)->maxFrameRate, 14336);
      EXPECT_EQ(chip.ConfigGet(5)->pixelClock, 1603200000u);
      EXPECT_EQ(chip.RegisterValuesGet()[5], 0x08FFu);
      // The extended base exists for this chip: level 101 dumps it.
      ASSERT_NE(chip.ExtBaseRecord(), nullptr);
      yomble::testing::Clear();
      EXPECT_EQ(chip.DbgLevelSet(101), 10);
      EXPECT_TRUE(Logged("    ExtBase:"));
      EXPECT_TRUE(Logged("         ext_ut_defl_dt = "));
    });
  });
}

TEST_F(Imx313Es1, EsOneHasOneRateAndModeSevenRunsSifrOnModeOnesLists) {
  With([&](CImageSensorIMX313& chip) {
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    EXPECT_EQ(chip.ConfigGet(5)->pixelClock, 799977600u);
    EXPECT_EQ(chip.ConfigGet(7)->lineLength, 7104u);
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_TRUE(Logged("IMX313 SIFR-S mode not supported with ES1 Revision sensors"));
    EXPECT_TRUE(chip.SifrOnGet());
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    EXPECT_EQ(chip.QuietLinesGet(), 44);
  });
}

TEST_F(Imx313, LaterSiliconOverridesAndTheTwoSwitchSteps) {
  With([&](CImageSensorIMX313& chip) {
    for (unsigned long k = 0; k < 8; ++k) EXPECT_EQ(chip.MipiFreqConfigSet(k), 0u) << k;
    EXPECT_EQ(chip.MipiFreqConfigSet(8), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // An override while not streaming: 0 and nothing written.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(40000), 0u);
    EXPECT_TRUE(Written().empty());
    ASSERT_EQ(chip.StreamingStart(), 0u);
    // While streaming, no 5 % rule, not remembered.
    EXPECT_EQ(chip.MipiFreqConfigSet(40000), 0u);
    EXPECT_EQ(chip.MipiFreqGet(7), 25825u * 100000u);
    ASSERT_EQ(chip.ExposureUpdate(100 * 8376u), 0u);
    EXPECT_EQ(Word(0x0528), 40000u);
    // The two steps: the 0x0552 block first, the 0x0551 block second.
    chip.AgileStepsSchedule(2);
    ClearWrites();
    chip.SensorAgileMipiTrigger();
    EXPECT_EQ(WriteOf(0x0552), 1u);
    EXPECT_EQ(WriteOf(0x0560), 1u);
    EXPECT_EQ(WriteOf(0x0562), 1u);
    // 62 in the one byte of 0x0564, 0x0565 untouched.
    EXPECT_EQ(Reg(0x0564), 62);
    EXPECT_EQ(WriteOf(0x0565), 0u);
    EXPECT_EQ(WriteOf(0x0551), 0u);
    EXPECT_EQ(Word(0x0528), 25825u);
    ClearWrites();
    chip.SensorAgileMipiTrigger();
    EXPECT_EQ(WriteOf(0x0552), 0u);
    EXPECT_EQ(WriteOf(0x0551), 1u);
    EXPECT_EQ(WriteOf(0x0554), 1u);
    EXPECT_EQ(WriteOf(0x0556), 1u);
    EXPECT_EQ(WriteOf(0x055C), 1u);
    EXPECT_EQ(WriteOf(0x0564), 1u);
    EXPECT_EQ(WriteOf(0x0565), 0u);
    EXPECT_EQ(Reg(0x0551), 0x10);
    EXPECT_EQ(chip.AgileStepsPending(), 0u);
  });
}

// The focus limits: +1024 to both for integrator 1 (byte 3 & 0xF8 = 8) of
// build 0x60 or more, or of build 0x50 with byte 5 of 4, 8 or 16; the
// aperture correction for builds 0x5x; a macro of 0 reads 2047.
TEST_F(Imx313, FocusLimitRules) {
  struct Case {
    uint8_t b3, build, b5;
    int8_t aperture;
    uint16_t infinity, macro;
  } const cases[] = {
      {8, 0x50, 8, 0, 100 + 1024, static_cast<uint16_t>(200 + 1024 + 146)},
      {8, 0x50, 5, 0, 100, static_cast<uint16_t>(200 + 146)},
      {8, 0x62, 0, 0, 100 + 1024, 200 + 1024},
      {0x10, 0x62, 0, 0, 100, 200},
      {8, 0x50, 16, 64, 100 + 1024, static_cast<uint16_t>(200 + 1024 + 116)},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(13, c.b3, c.build, c.b5);
      image[64] = 0, image[65] = 100;
      image[66] = 0, image[67] = 200;
      image[1214] = static_cast<uint8_t>(c.aperture);
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX313& chip) {
        uint16_t words[3];
        std::memcpy(words, chip.ModuleInfoRecordGet()->driverWords + 8, sizeof words);
        EXPECT_EQ(words[0], c.infinity) << int{c.build} << " " << int{c.b5};
        EXPECT_EQ(words[1], c.macro) << int{c.build} << " " << int{c.b5};
      });
    }
    // A macro of 0: 2047.
    sensor.Image(Image(13, 0, 0x30, 0));
    Found(smb, [&](CImageSensorIMX313& chip) {
      uint16_t words[3];
      std::memcpy(words, chip.ModuleInfoRecordGet()->driverWords + 8, sizeof words);
      EXPECT_EQ(words[1], 2047);
    });
  });
}

TEST_F(Imx313, LinkChannelRule) {
  struct Case {
    uint8_t project, build, b5;
    int channel;
    uint32_t want;
  } const cases[] = {{13, 0x30, 0, 1, 0},          {13, 0x30, 0, 0, 2},    {13, 0x30, 0, 2, 2},
                     {0, 0x00, 0, 1, 0},           {0, 0x30, 0, 0, 2},     {14, 0x50, 0x57, 1, 0xFFFFFFFF},
                     {14, 0x50, 0x56, 1, 0}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Image(Image(c.project, 0, c.build, c.b5));
      Found(smb, [&](CImageSensorIMX313& chip) {
        EXPECT_EQ(chip.GetLPDPChannelAssignment(c.channel), c.want) << int{c.project} << " " << c.channel;
      });
    }
  });
}

// The shading table's check byte is the two's complement of the table's
// own sum for every camera build: the three header bytes the IMX303 adds
// for builds 0x50 and 0x60 on are not part of it; both low bits of byte 96
// must be set.
TEST_F(Imx313, ShadingTableCheckCoversTheTableAloneWhateverTheBuild) {
  struct Case {
    uint8_t build, flags;
    bool addHeader, valid;
  } const cases[] = {{0x30, 0x03, false, true}, {0x50, 0x03, false, true},  {0x62, 0x03, false, true},
                     {0x50, 0x03, true, false}, {0x62, 0x03, true, false},  {0x50, 0x02, false, false},
                     {0x30, 0x01, false, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(13, 0, c.build, 0);
      image[96] = c.flags;
      image[97] = 5;
      image[98] = 7;
      uint32_t sum = 0;
      for (uint32_t k = 0; k < 660; ++k) sum += image[99 + k] = static_cast<uint8_t>(k * 3);
      if (c.addHeader) sum += image[96] + image[97] + image[98];
      image[96 + 663] = static_cast<uint8_t>(-static_cast<int32_t>(sum & 0xFF));
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX313& chip) {
        uint8_t valid = 9, table[660] = {};
        float x[15] = {}, y[11] = {};
        chip.PerModuleLSCGet(&valid, table, x, y);
        EXPECT_EQ(valid, c.valid ? 1 : 0) << int{c.build} << " " << c.addHeader << " " << int{c.flags};
        EXPECT_EQ(table[5], 15);
        EXPECT_FLOAT_EQ(x[1], 0.04f);
        EXPECT_FLOAT_EQ(y[10], 0.99f);
      });
    }
  });
}

// One defect at column 500, row 500 (section 4: X + 8, Y + 12) through the
// read-out rows of each silicon: mode 1 reads from column 32, row 24, the
// wide modes from row 384; ES1 has no row for mode 7 (no defect, crop 0
// with the error line), later silicon reads mode 7 as mode 1.
TEST_F(Imx313, DefectsThroughEachSiliconsReadOutRows) {
  struct Case {
    uint8_t revision;
    uint32_t mode, count;
    uint16_t col, row;
  } const cases[] = {{2, 0, 1, 500, 500}, {2, 1, 1, 468, 476}, {2, 2, 1, 500, 116}, {2, 7, 1, 468, 476},
                     {1, 1, 1, 468, 476}, {1, 6, 1, 468, 476}, {1, 7, 0, 0, 0}};
  std::vector<uint8_t> image = Image(13, 0, 0x30, 0);
  image[0xADB] = 1;
  uint32_t pos = 0xADC * 8;
  PutBits(image, pos, (508u << 12) | 512u, 25);
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << "revision " << int{c.revision} << " mode " << c.mode);
      sensor.Set(0x0008, c.revision);
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX313& chip) {
        ASSERT_EQ(chip.Es1(), c.revision == 1);
        sCIspStaticDPCData entries[4] = {};
        uint32_t count = 9;
        ASSERT_EQ(chip.StaticDefectTableGet(c.mode, nullptr, &count, entries), 0u);
        ASSERT_EQ(count, c.count);
        if (c.count) {
          EXPECT_EQ(entries[0].col, c.col);
          EXPECT_EQ(entries[0].row, c.row);
        }
        ASSERT_EQ(chip.ConfigSet(c.mode), 0u);
        yomble::testing::Clear();
        uint16_t x = 5, y = 5;
        chip.SensorDigitalCropGet(&x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(Logged("Sensor readout info not available (confg = 7)!"), c.count == 0);
      });
    }
    // Modes beyond the tables: status 1, count 0.
    Found(smb, [&](CImageSensorIMX313& chip) {
      for (uint32_t bad : {8u, 9u, 0xFFFFFFFFu}) {
        uint32_t count = 7;
        sCIspStaticDPCData entries[4] = {};
        EXPECT_EQ(chip.StaticDefectTableGet(bad, nullptr, &count, entries), 1u) << bad;
        EXPECT_EQ(count, 0u);
      }
    });
  });
}

}  // namespace
