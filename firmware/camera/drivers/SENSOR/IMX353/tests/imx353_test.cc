// The IMX353 and its board variant on the serial-link sensor model at
// 0x20: the variant on board 164, the register array, banner and patch by
// module, revision and fab id (the PSRR patch on board 161), the SIFR
// configuration refused on arrays without its row, the link-frequency
// rules, the quiet time and the SIFR image sizes.
#include "camera/imx353.h"

#include <vector>

#include "link_sensor_rig.h"
#include "test_environment.h"

namespace {

using camera::testing::gMargin;

// New layout, QG module (type 0x1A), part code 0x2F41.
std::vector<uint8_t> QgImage() { return camera::testing::NewLayoutImage(0x1A, 0x2F41); }

class Imx353 : public camera::testing::LinkSensorRig<CImageSensorIMX353> {
 protected:
  Imx353() : LinkSensorRig(0x0353, 2, CImageSensorIMX353::kAddress353, &CImageSensorIMX353::IsAttached) {
    CImageSensorIMX353::BoardIdSet(0);
  }
  ~Imx353() override { CImageSensorIMX353::BoardIdSet(0); }
  // Register 0x0002: the fab id in bits 7..6 over the revision.
  void Fab(uint8_t fab) { sensor.Set(0x0002, static_cast<uint8_t>(fab << 6 | 2)); }
};

TEST_F(Imx353, TheBoardVariantOnBoard164EvenWithoutReadableMemory) {
  sensor.Image(QgImage());
  Session([&](CSMBusController* smb) {
    sensor.PageReady(false);
    // Not board 164: the variant's probe declines and the chip's needs
    // the memory.
    EXPECT_EQ(CImageSensorIMX353T::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(CImageSensorIMX353::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    CImageSensorIMX353::BoardIdSet(164);
    CImageSensor* t = CImageSensorIMX353T::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->IDGet(), 0x353u);
    // Another chip named by the module: nothing on the bus.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x343;
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX353T::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // The variant's table and its three registers per configuration.
    sensor.PageReady(true);
    auto* chip = static_cast<CImageSensorIMX353T*>(t);
    EXPECT_EQ(chip->ModuleInfoGet(), 0u);
    ASSERT_EQ(chip->ConfigSet(3), 0u);
    EXPECT_EQ(chip->LineLengthGet(), 8864u);
    EXPECT_EQ(Reg(0x015A), 0x45);
    EXPECT_EQ(Reg(0x015B), 0x40);
    EXPECT_EQ(Reg(0x0511), 0x81);
    EXPECT_EQ(chip->ConfigSet(9), 1u);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip->InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x20u);
    EXPECT_EQ(info.chipWord, 0x01000178u);
    delete t;
  });
}

TEST_F(Imx353, ArraysBannersAndPatchesByModuleRevisionAndFab) {
  struct Case {
    uint8_t revision, fab, type, partHigh;
    uint32_t board;
    char const* banner;
    uint8_t r4905;  // the patch's first value, 0 for none
    uint16_t pixFreq = 0;
  } const cases[] = {
      {1, 0, 0x1A, 0x2F, 0, "QG ES1 Sensor C2F41 Config FW Ver: 0.9.9, Cfg#: 0", 0},
      {1, 0, 0x10, 0x2F, 0, "QF ES1 Sensor C2F41 Config FW Ver: 0.9.9, Cfg#: 0", 0},
      {2, 2, 0x1A, 0x2F, 0, "QGN ES2 Sensor C2F41 Config FW Ver: 3.2.2, Cfg#: 0", 0x44},
      {2, 3, 0x1A, 0x2F, 0, "QGY ES2 Sensor C2F41 Config FW Ver: 3.2.2, Cfg#: 0", 0x51},
      {2, 3, 0x1A, 0x30, 0, "QGY ES2 Sensor C3041 Config FW Ver: 2.7.2, Cfg#: 0", 0},
      {2, 3, 0x1A, 0x2F, 161, "QGY ES2 Sensor PSRR PRQ C2F41 Config FW Ver: 3.2.0, Cfg#: 0", 0x49},
      {2, 3, 0x10, 0x2F, 0, "QFY 198 ES2 Sensor C2F41 Config FW Ver: 3.4.2, Cfg#: 0", 0x4C},
      {2, 1, 0x10, 0x2F, 0, "QFN 198 ES2 Sensor C2F41 Config FW Ver: 3.4.2, Cfg#: 0", 0x40},
      // The pixel-clock choice 1: the arrays without "198".
      {2, 3, 0x10, 0x2F, 0, "QFY ES2 Sensor C2F41 Config FW Ver: 3.4.0, Cfg#: 0", 0x4C, 1},
      {2, 1, 0x10, 0x2F, 0, "QFN ES2 Sensor C2F41 Config FW Ver: 3.4.0, Cfg#: 0", 0x40, 1},
      {2, 2, 0x1A, 0x2F, 0, "QGN ES2 Sensor C2F41 Config FW Ver: 3.2.0, Cfg#: 0", 0x44, 1},
      {2, 3, 0x1A, 0x2F, 0, "QGY ES2 Sensor C2F41 Config FW Ver: 3.2.0, Cfg#: 0", 0x51, 1},
      {2, 3, 0x1A, 0x30, 0, "QGY ES2 Sensor C3041 Config FW Ver: 2.7.0, Cfg#: 0", 0, 1},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = QgImage();
      image[34] = c.type;
      image[37] = c.partHigh;
      // The PSRR module's bytes.
      image[35] = 0x0F;
      image[61] = 1;
      image[32] = 3;
      sensor.Image(image);
      sensor.Set(0x0008, c.revision);
      sensor.Set(0x0002, static_cast<uint8_t>(c.fab << 6 | c.revision));
      sensor.Set(0x4905, 0);
      CImageSensorIMX353::BoardIdSet(c.board);
      Found(smb, [&](CImageSensorIMX353& chip) {
        ASSERT_EQ(chip.PixFreqConfigSet(c.pixFreq), 0u);
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        EXPECT_TRUE(Logged(c.banner)) << c.banner;
        EXPECT_EQ(Reg(0x4905), c.r4905) << c.banner;
        EXPECT_EQ(Reg(0x0551), c.type == 0x1A ? 0x10 : 0x02);
        EXPECT_EQ(Reg(0x0525), 1);
        EXPECT_EQ(Reg(0x0550), 1);
        EXPECT_EQ(Word(0x0528), 31080u);
      });
    }
  });
}

TEST_F(Imx353, TheSifrConfigurationOnArraysWithoutItsRowIsRefused) {
  struct Case {
    uint8_t revision, type;
    uint32_t status;
  } const cases[] = {{2, 0x1A, 1}, {1, 0x1A, 1}, {1, 0x10, 1}, {2, 0x10, 0}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = QgImage();
      image[34] = c.type;
      sensor.Image(image);
      sensor.Set(0x0008, c.revision);
      Found(smb, [&](CImageSensorIMX353& chip) {
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        ClearWrites();
        EXPECT_EQ(chip.ConfigSet(9), c.status) << int{c.revision} << " " << int{c.type};
        if (c.status) {
          EXPECT_TRUE(Logged("ERR: "));
          EXPECT_TRUE(Logged("SIFR configuration not available"));
          EXPECT_EQ(Written().size(), 0u);
          EXPECT_EQ(chip.ConfigIndexGet(), 0);
        } else {
          EXPECT_EQ(chip.ConfigIndexGet(), 9);
        }
      });
    }
    // Indices beyond the table.
    sensor.Image(QgImage());
    sensor.Set(0x0008, 2);
    Found(smb, [&](CImageSensorIMX353& chip) {
      for (unsigned long index : {10ul, 11ul, 0xFFFFul, 0xFFFFFFFFul}) EXPECT_EQ(chip.ConfigSet(index), 1u) << index;
    });
  });
}

TEST_F(Imx353, LinkFrequencyOverridesAndTheLowPowerModeOff) {
  sensor.Image(QgImage());
  With([&](CImageSensorIMX353& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0xFFFF), 0u);
    EXPECT_EQ(Reg(0x0525), 1);
    EXPECT_EQ(Reg(0x0550), 0);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.LpdpFreqGet(0), 0u);
    EXPECT_TRUE(Logged("MipiFreqConfigSet: DEBUG Override: ALPM disable"));
    for (unsigned long bad : {4ul, 100ul, 4096ul, 33000ul}) EXPECT_EQ(chip.MipiFreqConfigSet(bad), 1u) << bad;
    EXPECT_EQ(chip.MipiFreqConfigSet(30000), 0u);  // no 5 % rule
    EXPECT_EQ(Word(0x0528), 30000u);
    EXPECT_EQ(Reg(0x0550), 1);
    EXPECT_EQ(chip.LpdpFreqGet(0), 6000000000ull);
    // An override's bits above the register's 16 are not part of the code.
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10007594), 0u);
    EXPECT_EQ(Word(0x0528), 30100u);
    EXPECT_EQ(chip.LpdpFreqGet(0), 6020000000ull);
    EXPECT_EQ(chip.MipiFreqGet(0), 3010000000u);
    EXPECT_TRUE(Logged("MipiFreqConfigSet: DEBUG Override: frequency (Hz): 6020000000"));
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 0u);
    EXPECT_EQ(Word(0x0528), 30500u);
    EXPECT_EQ(chip.MipiFreqGet(1), 3050000000u);
    EXPECT_EQ(chip.SensorHsOutputLevelSet(260), 1u);
    EXPECT_TRUE(Logged("ICSensor ERROR: LPDP Illegal Set Output Level: 260 mV"));
    // The output swing's lines name this chip: the level taken at the next
    // initialisation, and one outside 200 to 450 mV written nowhere.
    ASSERT_EQ(chip.SensorHsOutputLevelSet(300), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Reg(0x051B), 8);
    EXPECT_TRUE(Logged("HsOutputVoltage (indv) IMX353: 300 mV: reg: 0x08080808\n"));
    chip.SetHSOutputReg(500);
    EXPECT_TRUE(Logged("HsOutputVoltage Illegal voltage IMX353:sensorHsOutputVoltage: 500 mV\n"));
  });
}

// The pixel clock of this chip's tables (the SIFR configuration 9
// included), and the supply's sensor output on for the binned rows 3 and 8.
TEST_F(Imx353, PixelClocksByTableAndTheSupplysOutputByRow) {
  camera::testing::MiscOutputCalls recorder;
  std::vector<uint8_t> image = QgImage();
  image[34] = 0x10;  // a QF module: its arrays have the SIFR row
  sensor.Image(image);
  With([&](CImageSensorIMX353& chip) {
    for (unsigned long index : {3ul, 0ul, 8ul, 9ul}) ASSERT_EQ(chip.ConfigSet(index), 0u) << index;
    EXPECT_EQ(chip.PixFreqGet(1), 1603200000u);  // table A
    EXPECT_EQ(chip.PixFreqGet(0), 1584000000u);  // table B
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    EXPECT_EQ(chip.PixFreqGet(1), 1603200000u);
  });
  std::vector<std::vector<uint32_t>> const& calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 5u);
  uint32_t const on[5] = {1, 0, 1, 0, 1};
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(calls[k], (std::vector<uint32_t>{3, 0, on[k], 1})) << k;
}

TEST_F(Imx353, QuietTimeAndTheSifrImage) {
  sensor.Image(QgImage());
  // The read-out's first row read back at initialisation: 320.
  sensor.Set(0x0160, 0x01);
  sensor.Set(0x0161, 0x40);
  sensor.Set(0x0162, 0x0A);
  sensor.Set(0x0163, 0x8F);
  With([&](CImageSensorIMX353& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    // The configuration's window: rows 324 to 2703, so d = 2703 - 320.
    EXPECT_EQ(chip.ReadOutWindowSet(false, 0, 0), 0u);
    EXPECT_EQ(chip.ComputeQuietTime(0, false), 0u);
    EXPECT_EQ(chip.QuietTimeGet(0), 1320u);  // (2383 / 2 + 132) & ~3
    EXPECT_EQ(chip.QuietTimeGet(1), 4u);
    chip.UpdateQuietTime();
    EXPECT_EQ(Triple(0x0369), 1320u);
    EXPECT_EQ(Triple(0x0375), 4u);
    // A flush too late for the latch line leaves them pending: the next
    // frame's call sends them, and once sent they are not sent again.
    ASSERT_EQ(chip.ComputeQuietTime(0, false), 0u);
    gMargin = 0;
    ClearWrites();
    chip.UpdateQuietTime();
    EXPECT_EQ(WriteOf(0x0369), 0u);
    gMargin = 0xFFFFFFFF;
    chip.UpdateQuietTime();
    EXPECT_EQ(WriteOf(0x0369), 1u);
    EXPECT_EQ(WriteOf(0x0375), 1u);
    chip.UpdateQuietTime();
    EXPECT_EQ(WriteOf(0x0369), 1u);
    sBTRect r{};
    chip.ImageDataRegionGet(9, &r);
    EXPECT_EQ(r.height, 3024u);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(9), 528u * 756u * 2u);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(4), 0u);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(10), 0u);
  });
}

// The first quiet time by configuration over d = 2703 - 320 (the window
// read back at initialisation), and the SIFR configuration's third and
// fourth from the SIFR value read at 0x018D.
TEST_F(Imx353, QuietTimesByConfigurationAndTheSifrPair) {
  std::vector<uint8_t> image = QgImage();
  image[34] = 0x10;  // a QF module: its arrays have the SIFR row
  sensor.Image(image);
  sensor.Set(0x0160, 0x01);
  sensor.Set(0x0161, 0x40);
  sensor.Set(0x0162, 0x0A);
  sensor.Set(0x0163, 0x8F);
  sensor.Set(0x018D, 0x00);
  sensor.Set(0x018E, 0x01);
  sensor.Set(0x018F, 0x00);  // SIFR value 256
  struct Case {
    unsigned long config;
    uint32_t first, third, fourth;
  } const cases[] = {
      {0, 2456, 4, 4},  // (2383 + 73) & ~1
      {3, 1320, 4, 4},  // (2383 / 2 + 132) & ~3
      {5, 2520, 4, 4},  // (2383 + 140) & ~3
      {6, 2472, 4, 4},  // (2383 + 89) & ~1
      {9, 2472, 2760, 128},  // (2383 + 256 + 121) & ~1, (256 - 128) & ~1
  };
  With([&](CImageSensorIMX353& chip) {
    for (Case const& c : cases) {
      ASSERT_EQ(chip.ConfigSet(c.config), 0u) << c.config;
      EXPECT_EQ(chip.ComputeQuietTime(0, false), 0u);
      chip.UpdateQuietTime();
      Settle();
      EXPECT_EQ(Triple(0x0369), c.first) << c.config;
      EXPECT_EQ(Triple(0x036D), 4u) << c.config;
      EXPECT_EQ(Triple(0x0371), c.third) << c.config;
      EXPECT_EQ(Triple(0x0375), c.fourth) << c.config;
    }
  });
}

// The frame rate clamped to the running table's record (table B here,
// the board variant's own), the frame length written at 0x0155 and 0x0156,
// the bracketing floor at 50 fps for the photo configurations, and the
// link-rate answers' line for an index beyond the table.
TEST_F(Imx353, FrameRatesAndBracketingFromTheRunningTable) {
  sensor.Image(QgImage());
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX353& chip) {
      ASSERT_EQ(chip.PixFreqIndexGet(), 0u);
      struct Case {
        unsigned long config;
        uint16_t fps;
        uint32_t rate, length, bracketing;
      } const cases[] = {
          {0, 20000, 15357, 3198, 3837},  // 792 MHz x 256 / (4128 x 15357)
          {0, 100, 768, 63953, 3837},
          {4, 40000, 30748, 2543, 2544},  // the record's frame length
      };
      for (Case const& c : cases) {
        ASSERT_EQ(chip.ConfigSet(c.config), 0u);
        EXPECT_EQ(chip.FrameRateSet(c.fps), c.rate) << c.config << " " << c.fps;
        EXPECT_EQ(Reg(0x0155), static_cast<int>(c.length >> 16 & 0x7F));
        EXPECT_EQ(Word(0x0156), c.length & 0xFFFE) << c.config << " " << c.fps;
        EXPECT_EQ(chip.GetMinVSizeForBracketing(), c.bracketing) << c.config;
      }
      EXPECT_EQ(chip.MipiFreqGet(4), 0u);
      EXPECT_TRUE(Logged("MipiFreqGet: Invalid out of bound index 4"));
      EXPECT_EQ(chip.LpdpFreqGet(5), 0u);
      EXPECT_TRUE(Logged("LpdpFreqGet: Invalid out of bound index 5"));
    });
    CImageSensorIMX353::BoardIdSet(164);
    CImageSensor* t = CImageSensorIMX353T::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ModuleInfoGet(), 0u);
    ASSERT_EQ(t->ConfigSet(0), 0u);
    EXPECT_EQ(t->FrameRateSet(20000), 3837u);
    EXPECT_EQ(Word(0x0156), 3200u);  // 792 MHz x 256 / (16512 x 3837)
    EXPECT_EQ(t->GetMinVSizeForBracketing(), 959u);
    delete t;
  });
}

// The project id (byte 1 of the old layout) chooses whether the defect
// table is loaded: 24, 26 and 36 load it, any other leaves none.
TEST_F(Imx353, TheDefectTableByProject) {
  struct Case {
    uint8_t project;
    uint32_t count;
  } const cases[] = {{24, 1}, {26, 1}, {36, 1}, {23, 0}, {25, 0}, {27, 0}, {35, 0}, {37, 0}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = camera::testing::OldLayoutImage();
      image[1] = c.project;
      image[0xB04] = 1;  // class 4: one pixel
      uint32_t pos = 0xB0B * 8;
      camera::testing::PutBits(image, pos, camera::testing::Record(100, 331), 25);
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX353& chip) {
        ASSERT_EQ(chip.DefectCountGet(), c.count) << int{c.project};
        if (c.count) {
          EXPECT_EQ(chip.DefectsGet()[0].col, 100);
          EXPECT_EQ(chip.DefectsGet()[0].row, 331);
        }
      });
    }
  });
}

// The board variant's three registers after every initialisation, by
// register row, its thumbnail divisors 16 and 12, and the initialisation's
// closing write and line.
TEST_F(Imx353, TheBoardVariantsRegistersByRow) {
  sensor.Image(QgImage());
  uint8_t const lists[9][2] = {{0x81, 0x00}, {0x81, 0x00}, {0x81, 0x00}, {0x45, 0x40}, {0x51, 0x00},
                               {0x4E, 0x00}, {0x81, 0x00}, {0x4E, 0x00}, {0x45, 0x40}};
  Session([&](CSMBusController* smb) {
    CImageSensorIMX353::BoardIdSet(164);
    CImageSensor* t = CImageSensorIMX353T::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->ModuleInfoGet(), 0u);
    for (unsigned long row = 0; row < 9; ++row) {
      sensor.Set(0x015B, 0xFF);
      sensor.Set(0x5204, 0xFF);
      yomble::testing::Clear();
      ASSERT_EQ(t->ConfigSet(row), 0u) << row;
      EXPECT_EQ(Reg(0x015A), lists[row][0]) << row;
      EXPECT_EQ(Reg(0x015B), lists[row][1]) << row;
      EXPECT_EQ(Reg(0x0511), 0x81) << row;
      EXPECT_EQ(Reg(0x5204), 0x00) << row;
      EXPECT_TRUE(Logged("ICSensor:InitSettingsSet DONE: TS: ")) << row;
    }
    EXPECT_EQ(Word(0x01D1), 0x100Cu);
    EXPECT_EQ(Word(0x01DD), 0x100Cu);
    delete t;
  });
}

// Bit 1 of boot argument 0 turns the memory's error correction off
// (bit 0 is another chip's), with this chip's line.
TEST_F(Imx353, BootArgumentZeroBitOneTurnsErrorCorrectionOff) {
  struct Case {
    uint32_t arg;
    bool off;
  } const cases[] = {{2, true}, {3, true}, {1, false}, {0, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Image(camera::testing::OldLayoutImage());  // error correction on unless turned off
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}}, 0, 4);
      CObject::infoOutputterDefault = yomble::testing::Collect;
      Found(smb, [&](CImageSensorIMX353&) {
        EXPECT_EQ(sensor.Get(0x3300), c.off ? 0x29 : 0x21) << c.arg;
        EXPECT_EQ(Logged("ECC_OFF camFWArg0 (353): 0x"), c.off) << c.arg;
        if (c.off) {
          EXPECT_TRUE(Logged(c.arg == 2 ? "ECC_OFF camFWArg0 (353): 0x2" : "ECC_OFF camFWArg0 (353): 0x3"));
        }
      });
      delete env;
      CObject::infoOutputterDefault = yomble::testing::Collect;
    }
  });
}

// Thumbnails are sized from table A (table C below revision 2), whose
// configuration 6 is 3024 rows where table B's is the 6048 of two
// read-outs; the sizes answered are the record's over the divisors, not
// halved.
TEST_F(Imx353, ThumbnailsFromTableAAndTheirSizesNotHalved) {
  sensor.Image(QgImage());
  With([&](CImageSensorIMX353& chip) {
    ASSERT_EQ(chip.PixFreqIndexGet(), 0u);  // table B runs
    ASSERT_EQ(chip.ConfigSet(6), 0u);
    EXPECT_EQ(Word(0x01D1), 0x0808u);
    EXPECT_EQ(Word(0x01DD), 0x0808u);
    sSensorStreamInfo const* streams = chip.StreamInfoGet(0);
    for (int k : {1, 2}) {
      EXPECT_EQ(streams[k].width, 252u) << k;
      EXPECT_EQ(streams[k].height, 189u) << k;
      EXPECT_EQ(streams[k].size, 1008u * 378u) << k;
    }
    struct Case {
      uint32_t config, width, height;
    } const cases[] = {{0, 528, 378}, {3, 264, 148}, {6, 504, 756}, {9, 528, 756}};
    for (Case const& c : cases) {
      uint32_t h = 0, v = 0, width = 0, height = 0;
      chip.ThumbnailGet(c.config, &h, &v, &width, &height);
      EXPECT_EQ(h, 8u);
      EXPECT_EQ(v, 8u);
      EXPECT_EQ(width, c.width) << c.config;
      EXPECT_EQ(height, c.height) << c.config;
    }
    // Only both size outputs give the sizes.
    uint32_t h = 0, width = 7;
    chip.ThumbnailGet(0, &h, nullptr, &width, nullptr);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(width, 7u);
    chip.ThumbnailGet(0, nullptr, nullptr, nullptr, nullptr);
  });
}

// A configuration without a read-out row (none chosen yet) answers no crop
// and says so under this driver's source.
TEST_F(Imx353, TheCropOfAConfigurationWithoutARow) {
  sensor.Image(QgImage());
  With([&](CImageSensorIMX353& chip) {
    uint16_t x = 7, y = 7;
    chip.SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_TRUE(Logged("drivers/SENSOR/IMX353/CImageSensorIMX353"));
    EXPECT_TRUE(Logged("Sensor readout info not available (confg = -1)!"));
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    yomble::testing::Clear();
    chip.SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 4u);
    EXPECT_FALSE(Logged("Sensor readout info not available"));
  });
}

}  // namespace
