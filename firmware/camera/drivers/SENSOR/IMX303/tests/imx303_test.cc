// The IMX303 driver on its sensor model (bus 0, 0x10, the auxiliary
// channel at 0xB180) through the I2C master: the probes, ES1 and later
// silicon told apart by 0x0008, the calibration memory and a page that is
// not ready, the nine defect sections of an erased and of a scripted
// memory and their mapping per mode, exposures, gains and frame lengths,
// the agile link switch over two frames, link training, the read-out
// window, test patterns, the information record, the event ring kept for
// the frames, and the host-facing operations given malformed input.
#include "camera/imx303.h"

#include <cstring>
#include <string>
#include <vector>

#include "camera/strobe_driver.h"
#include "link_sensor_rig.h"
#include "yomble/rtxc/environment.h"
#include "test_environment.h"

namespace {

using camera::testing::gMargin;
using camera::testing::PutBits;

// An image with the module's identity: camera project, version, build.
std::vector<uint8_t> Image(uint8_t project = 13, uint8_t version = 12, uint8_t build = 0x30) {
  std::vector<uint8_t> image(4096);
  image[1] = project;
  image[2] = version;
  image[4] = build;
  return image;
}

// A defect entry: X (13 bits), Y (12 bits) and the type bits.
uint32_t Entry(uint32_t x, uint32_t y, uint32_t type, uint32_t typeBits) {
  return (x << 12 | y) << typeBits | type;
}

class Imx303 : public camera::testing::LinkSensorRig<CImageSensorIMX303> {
 protected:
  explicit Imx303(uint8_t revision = 2)
      : LinkSensorRig(0x0303, revision, camdev::LinkSensor::kAddress, &CImageSensorIMX303::IsAttached, 0xB180) {
    sensor.Set(0xAA33, 1);  // the link firmware is ready at once
    sensor.Image(Image());
  }
};
class Imx303Es1 : public Imx303 {
 protected:
  Imx303Es1() : Imx303(1) {}
};

TEST_F(Imx303, ProbeAnswersOnlyForItsChipAndTouchesNoBusForAnotherModule) {
  Session([&](CSMBusController* smb) {
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    rig.hw.i2cBus[0].ClearTransfers();
    module->sensorId = 0x313;
    EXPECT_EQ(CImageSensorIMX303::IsAttached(smb, "S", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
    // Another model id at 0x0000.
    sensor.Set(0x0001, 0x13);
    EXPECT_EQ(CImageSensorIMX303::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x0001, 0x03);
    // The chip answers for the module naming it or none.
    for (uint32_t id : {0x303u, 0u}) {
      module->sensorId = id;
      CImageSensor* s = CImageSensorIMX303::IsAttached(smb, "S", nullptr, module, 0, 3);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->IDGet(), 0x303u);
      EXPECT_EQ(s->SensorChannelGet(), 3u);
      EXPECT_EQ(CImageSensorIMX303::instance, s);
      delete s;
    }
    EXPECT_EQ(CImageSensorIMX303::instance, nullptr);
  });
}

// The silicon variant in the low nibble of 0x0008 chooses the tables: 1
// is ES1 (one link rate, 4416-clock lines at 801.6 MHz), any other value
// later silicon (eight link rates, 8376-clock lines at 1,603.2 MHz).
TEST_F(Imx303, TheSiliconVariantChoosesTheTables) {
  struct Case {
    uint8_t r8, r2;
    bool es1;
    uint32_t line, clock, rates;
    uint16_t maxMode6;
  } const cases[] = {{0x01, 0x10, true, 4416, 801600000, 1, 14336},
                     {0x21, 0x10, true, 4416, 801600000, 1, 14336},
                     {0x02, 0x20, false, 8376, 1603200000, 8, 15104},
                     {0x00, 0x00, false, 8376, 1603200000, 8, 15104},
                     {0x0F, 0x33, false, 8376, 1603200000, 8, 15104}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(int{c.r8});
      sensor.Set(0x0008, c.r8);
      sensor.Set(0x0002, c.r2);
      Found(smb, [&](CImageSensorIMX303& chip) {
        EXPECT_EQ(chip.Es1(), c.es1);
        EXPECT_EQ(chip.ConfigGet(0)->lineLength, c.line);
        EXPECT_EQ(chip.ConfigGet(0)->pixelClock, c.clock);
        EXPECT_EQ(chip.ConfigGet(6)->maxFrameRate, c.maxMode6);
        EXPECT_EQ(chip.ConfigCountGet(), 8u);
        EXPECT_EQ(chip.MipiFreqConfigSet(c.rates), 1u);
        EXPECT_EQ(chip.MipiFreqConfigSet(c.rates - 1), 0u);
        EXPECT_EQ(chip.ModuleInfoRecordGet()->revision, c.r2 << 8 | (c.r8 & 0x0F));
        EXPECT_EQ(chip.ModuleInfoRecordGet()->tag, 0x5842);
        // 8 modes, none beyond.
        EXPECT_EQ(chip.ConfigGet(8), nullptr);
        EXPECT_EQ(chip.ConfigSet(8), 1u);
        EXPECT_EQ(chip.ConfigSet(~0ul), 1u);
      });
    }
  });
}

TEST_F(Imx303, TheWholeMemoryIsReadInPagesAndAPageNotReadyEndsTheRead) {
  std::vector<uint8_t> image = Image();
  for (uint32_t k = 0; k < 4096; ++k) image[k] = static_cast<uint8_t>(k * 7 + 3);
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    EXPECT_EQ(sensor.PageReads(), 64u);
    EXPECT_TRUE(chip.NvmLoaded());
    uint8_t out[4] = {};
    EXPECT_EQ(chip.NVMDataGet(4092, out, 4, true), 4u);
    EXPECT_EQ(out[3], image[4095]);
    EXPECT_EQ(sensor.Get(0x3300), 0x21);  // error correction on
    // A partial read: 4-byte reads from the window, one page start per
    // page crossed.
    uint32_t const before = sensor.PageReads();
    chip.NVMDataLoadFromSensor(60, 10);
    EXPECT_EQ(sensor.PageReads(), before + 2);
    // The ready bit clear: "bad NVM", the read ends after the first page
    // start, and the image is not counted loaded.
    sensor.PageReady(false);
    yomble::testing::Clear();
    chip.NVMDataLoadFromSensor(0, 4096);
    EXPECT_EQ(sensor.PageReads(), before + 3);
    EXPECT_TRUE(Logged("ICSensor: bad NVM")) << yomble::testing::Captured();
    EXPECT_FALSE(chip.NvmLoaded());
    // What was read before stays.
    EXPECT_EQ(chip.NVMDataGet(4092, out, 4, true), 4u);
    EXPECT_EQ(out[3], image[4095]);
    // Page 5 not ready: pages 0-4 are read again, the rest keeps what it
    // held (the host sees the earlier image there).
    sensor.PageReady(true);
    std::vector<uint8_t> second(4096, 0x5A);
    sensor.Image(second);
    sensor.PagesReadyBelow(5);
    chip.NVMDataLoadFromSensor(0, 4096);
    EXPECT_FALSE(chip.NvmLoaded());
    EXPECT_EQ(chip.NVMDataGet(5 * 64 - 1, out, 2, true), 2u);
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_EQ(out[1], image[5 * 64]);
    sensor.PagesReadyBelow(0xFFFFFFFF);
    // A length of 0 reads nothing.
    sensor.PageReady(true);
    uint32_t const now = sensor.PageReads();
    chip.NVMDataLoadFromSensor(100, 0);
    EXPECT_EQ(sensor.PageReads(), now);
  });
}

TEST_F(Imx303, AHostModuleImageIsUsedAndTheMemoryNeverRead) {
  std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + 100);
  auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  module->sensorId = 0x303;
  module->imageLength = 100;
  raw[sSensorModuleDeviceData::kHeader + 2] = 12;  // project version 12: 275 mV
  With(
      [&](CImageSensorIMX303& chip) {
        EXPECT_EQ(sensor.PageReads(), 0u);
        EXPECT_EQ(chip.HsOutputLevelGet(), 275);
        EXPECT_EQ(chip.GetProjectVer(), 12u);
      },
      module);
}

// An erased memory: every count cut to its section's maximum, every entry
// at the far edge of the array, so that no mode reports any of them.
TEST_F(Imx303, AnErasedMemoryGivesNoDefectInAnyMode) {
  sensor.Image(std::vector<uint8_t>(4096, 0xFF));
  With([&](CImageSensorIMX303& chip) {
    EXPECT_GT(chip.DefectCountGet(), 0u);
    for (uint32_t k = 0; k < chip.DefectCountGet(); ++k) {
      EXPECT_GE(chip.DefectsGet()[k].col, 4096);
      EXPECT_GE(chip.DefectsGet()[k].row, 3072);
    }
    for (uint32_t mode = 0; mode < 8; ++mode) {
      uint32_t count = 99;
      sCImageSensorStaticDefecTableInfo info{};
      EXPECT_EQ(chip.StaticDefectTableGet(mode, &info, &count, nullptr), 0u);
      EXPECT_EQ(count, 0u) << mode;
    }
  });
}

// A scripted memory with an entry in every section: pairs by type, the
// 2 x 4 block, singles, a negative pixel skipped, a repeat listed once,
// the last two sections only when their enable bits are set.
TEST_F(Imx303, NineDefectSectionsOfAScriptedMemory) {
  std::vector<uint8_t> image = Image();
  auto section = [&](uint16_t countAt, uint16_t entriesAt, uint32_t startBit, uint32_t bits, uint32_t typeBits,
                     std::vector<std::vector<uint32_t>> const& entries) {
    image[countAt] = static_cast<uint8_t>(entries.size());
    uint32_t pos = uint32_t{entriesAt} * 8 + (7 - startBit);
    for (auto const& e : entries) PutBits(image, pos, Entry(e[0], e[1], e[2], typeBits), bits);
  };
  section(0xA80, 0xA81, 7, 27, 2, {{108, 112, 1}});          // (100, 100) and (102, 102)
  section(0xA9C, 0xA9D, 7, 25, 0, {{208, 212, 0}});          // columns 200-201, rows 200-203
  section(0xAA4, 0xAA5, 7, 27, 2, {{308, 312, 3}});          // (300, 300) and (296, 304)
  section(0xAC0, 0xAC1, 7, 26, 1, {{408, 412, 1}, {4, 4, 0}});  // (400, 400); negative skipped
  section(0xADB, 0xADC, 7, 25, 0, {{508, 512, 0}, {108, 112, 0}});  // (500, 500); a repeat
  section(0xB69, 0xB6A, 7, 25, 0, {{608, 612, 0}});
  section(0xD3F, 0xD40, 7, 25, 0, {{708, 712, 0}});
  section(0x303, 0x304, 5, 25, 0, {{808, 812, 0}});  // enabled below
  section(0x31A, 0x31B, 5, 25, 0, {{908, 912, 0}});  // not enabled
  image[0x300] = 0x01;
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    std::vector<std::pair<int, int>> got;
    for (uint32_t k = 0; k < chip.DefectCountGet(); ++k)
      got.emplace_back(chip.DefectsGet()[k].col, chip.DefectsGet()[k].row);
    std::vector<std::pair<int, int>> const want = {
        {100, 100}, {102, 102}, {200, 200}, {201, 200}, {200, 201}, {201, 201}, {200, 202}, {201, 202},
        {200, 203}, {201, 203}, {300, 300}, {296, 304}, {400, 400}, {500, 500}, {600, 600}, {700, 700},
        {800, 800}};
    EXPECT_EQ(got, want);
    // Mode 1 reads from column 32, row 24; mode 3 bins the wide window
    // (rows from 384) keeping the colour phase.
    std::vector<sCIspStaticDPCData> entries(32);
    uint32_t count = 0;
    ASSERT_EQ(chip.StaticDefectTableGet(1, nullptr, &count, entries.data()), 0u);
    ASSERT_EQ(count, want.size());
    EXPECT_EQ(entries[0].col, 68);
    EXPECT_EQ(entries[0].row, 76);
    EXPECT_EQ(entries[0].a, 255);
    ASSERT_EQ(chip.StaticDefectTableGet(3, nullptr, &count, entries.data()), 0u);
    ASSERT_EQ(count, 5u);  // rows 400 to 800 lie in the window
    EXPECT_EQ(entries[0].row, (400 - 384) / 2 & ~1);
    EXPECT_EQ(entries[0].col, 400 / 2 & ~1);
    // The packed list for the ISP.
    sCImageSensorStaticDefecTableInfo info{};
    ASSERT_EQ(chip.StaticDefectTableGet(0, &info, &count, nullptr), 0u);
    EXPECT_EQ(info.entries, count);
    EXPECT_EQ(info.bytes, 4 * count);
    EXPECT_EQ(info.address % 64, 0u);  // the ISP reads from a line's start
    auto const* packed = reinterpret_cast<uint32_t const*>(info.address);
    EXPECT_EQ(packed[0], 100u << 13 | 100u);
    // Modes beyond the table: status 1, count 0.
    for (uint32_t bad : {8u, 9u, 255u, 0xFFFFFFFFu}) {
      count = 7;
      EXPECT_EQ(chip.StaticDefectTableGet(bad, &info, &count, entries.data()), 1u);
      EXPECT_EQ(count, 0u);
    }
  });
}

TEST_F(Imx303Es1, EsOneModeSevenHasNoReadOutRowAndReportsNoDefect) {
  std::vector<uint8_t> image = Image();
  uint32_t pos = 0xADC * 8;
  image[0xADB] = 1;
  PutBits(image, pos, Entry(508, 512, 0, 0), 25);
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    uint32_t count = 9;
    sCIspStaticDPCData entries[4];
    EXPECT_EQ(chip.StaticDefectTableGet(6, nullptr, &count, entries), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(chip.StaticDefectTableGet(7, nullptr, &count, entries), 0u);
    EXPECT_EQ(count, 0u);
    // Its crop reads 0, 0 with the error line.
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_TRUE(Logged("IMX303 SIFR-S mode not supported with ES1 Revision sensors"));
    EXPECT_FALSE(chip.SifrOnGet());
    uint16_t x = 5, y = 5;
    chip.SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(Logged("Sensor readout info not available (confg = 7)!"));
  });
}

TEST_F(Imx303Es1, ConfigurationWritesTheLineTimeInInputClocksAndTheSyncRegisters) {
  With([&](CImageSensorIMX303& chip) {
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // 4416 clocks of 801.6 MHz at a 12 MHz input clock: 66.1, rounded up.
    EXPECT_EQ(Reg(0x0347), 67);
    EXPECT_EQ(Word(0x0178), 4096u);
    EXPECT_EQ(Word(0x017A), 3072u);
    EXPECT_EQ(Reg(0x0108), 0);
    EXPECT_EQ(Reg(0x4126), 15);
    EXPECT_EQ(Word(0x01D1), 16u << 8 | 12u);
    EXPECT_EQ(Word(0x0528), 25750u);
    // Master by the debug level, at the next configuration.
    int const level = chip.DbgLevelGet();
    EXPECT_EQ(chip.DbgLevelSet(190), level);
    EXPECT_TRUE(Logged("DbgLevelSet: SyncMode 1"));
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(Reg(0x0108), 2);
    EXPECT_EQ(Reg(0x0109), 1);
    EXPECT_EQ(Triple(0x0151), 40u);
    EXPECT_EQ(Reg(0x4126), 14);
    EXPECT_TRUE(chip.SifrOnGet());
    EXPECT_EQ(chip.DbgLevelSet(191), level);
    EXPECT_EQ(chip.SyncModeGet(), 0u);
    // Another level is stored and the previous one answered.
    EXPECT_EQ(chip.DbgLevelSet(5), level);
    EXPECT_EQ(chip.DbgLevelSet(10), 5);
  });
}

// Exposure in lines: at least 2, even, at most frame - 14 (on later
// silicon in mode 7 half the frame - 14); a host frame length shorter than
// the margin gives 2, never a wrapped limit.
TEST_F(Imx303, ExposureLimitsByModeAndFrameLength) {
  With([&](CImageSensorIMX303& chip) {
    struct Case {
      unsigned long mode;
      uint32_t frame;  // 0: the mode's own
      uint32_t lines;
      uint32_t written;
    } const cases[] = {{0, 0, 0, 2},      {0, 0, 1, 2},       {0, 0, 3, 2},       {0, 0, 101, 100},
                       {0, 0, 6034, 6034}, {0, 0, 6369, 6368}, {0, 0, 9999, 6370}, {7, 0, 9999, 1582},
                       {7, 0, 1001, 1000}, {0, 4, 500, 2},     {0, 16, 500, 2},    {0, 17, 500, 2}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.lines);
      ASSERT_EQ(chip.ConfigSet(c.mode), 0u);
      if (c.frame) {
        ASSERT_EQ(chip.TotalVSizeSet(c.frame), 0u);
      }
      ASSERT_EQ(chip.ExposureUpdate(c.lines * chip.LineLengthGet() + 5), 0u);
      EXPECT_EQ(Word(0x014E), c.written);
    }
    // With the frame length: mode 7 writes at least 6384 and twice the
    // request; the limit is half of that less 14.
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    ASSERT_EQ(chip.ExposureWithTotalVUpdate(3000, 9999 * 8376u), 0u);
    EXPECT_EQ(Word(0x0156), 6384u);
    EXPECT_EQ(Word(0x014E), 3178u);
    EXPECT_EQ(chip.FrameLengthGet(), 3000u);
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    ASSERT_EQ(chip.ExposureWithTotalVUpdate(5, 100 * 8376u), 0u);
    EXPECT_EQ(Word(0x014E), 2u);
    // A late flush is refused with 4 and the frame length kept.
    gMargin = 0;
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(7000, 100 * 8376u), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), 5u);
    EXPECT_EQ(chip.TotalVSizeSet(7000), 4u);
    EXPECT_EQ(chip.FrameLengthGet(), 5u);
  });
}

TEST_F(Imx303, SifrShortExposureAndRatio) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    ASSERT_TRUE(chip.SifrOnGet());
    // 800 lines at the ratio 8.0: 100 short lines, ratio 8.0.
    ASSERT_EQ(chip.ExposureUpdate(800 * 7104u), 0u);
    EXPECT_EQ(Word(0x0196), 100u);
    EXPECT_EQ(chip.SIFRRatioGet(), 0x0800);
    // 801 lines: the long exposure is written even (800), the short one
    // follows the 801 asked for: ceil(801 / 8) = 101.
    ASSERT_EQ(chip.ExposureUpdate(801 * 7104u), 0u);
    EXPECT_EQ(Word(0x014E), 800u);
    EXPECT_EQ(Word(0x0196), 101u);
    // 3746 lines: the short exposure stops at 408.
    ASSERT_EQ(chip.ExposureUpdate(3746 * 7104u), 0u);
    EXPECT_EQ(Word(0x0196), 408u);
    EXPECT_EQ(chip.SIFRRatioGet(), 3746u * 256 / 408);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.SIFRRatioGet(), 256);
  });
}

TEST_F(Imx303, GainCodesShutterStepsAndRates) {
  With([&](CImageSensorIMX303& chip) {
    struct Gain {
      uint16_t request, achieved;
      uint32_t code;
    } const gains[] = {{256, 256, 0}, {512, 512, 128}, {4096, 2048, 224}, {0, 256, 0}, {100, 256, 0}, {1000, 992, 190}};
    for (Gain const& g : gains) {
      uint16_t v = g.request;
      EXPECT_EQ(chip.SensorAnalogGainQuery(v), g.code) << g.request;
      EXPECT_EQ(v, g.achieved) << g.request;
    }
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    // Mode 3 steps of 4 lines (at least 4), others of 2 (at least 2).
    EXPECT_EQ(chip.SensorShutterValueQuery(7 * 4432u), 4 * 4432u);
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 4 * 4432u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.SensorShutterValueQuery(7 * 8376u), 6 * 8376u);
    EXPECT_EQ(chip.SensorShutterValueQuery(1), 2 * 8376u);
    // Below the minimum rate: the minimum, returned.
    EXPECT_EQ(chip.FrameRateSet(100), 748u);
    EXPECT_EQ(Word(0x0156), static_cast<uint32_t>(uint64_t{1603200000} * 256 / (8376ull * 748)));
    EXPECT_EQ(chip.FrameRateSet(60000), 7672u);
    ASSERT_EQ(chip.ConfigSet(7), 0u);
    EXPECT_EQ(chip.FrameRateSet(7672), 7672u);
    EXPECT_EQ(chip.FrameLengthGet(), 6384u);
    // The gain code is sent once; a refused flush sends it again.
    ClearWrites();
    gMargin = 0;
    EXPECT_EQ(chip.AnalogGainUpdate(512), 4u);
    gMargin = 0xFFFFFFFF;
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(WriteOf(0x0149), 1u);
    EXPECT_EQ(Reg(0x0149), 128);
    EXPECT_EQ(Reg(0x0191), 128);  // the short exposure's too in mode 7
    ASSERT_EQ(chip.DigitalGainUpdate(4096), 0u);
    EXPECT_EQ(Reg(0x014B), 255);
  });
}

// Later silicon: a rate index change while streaming is queued without a
// flush and leaves with the next update's; an override beyond 5 % is
// refused; the switch steps only trigger.
TEST_F(Imx303, LaterSiliconLinkChangesRideOnTheNextFlush) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    ASSERT_EQ(chip.ExposureUpdate(1000 * 8376u), 0u);
    EXPECT_EQ(Word(0x0528), 26350u);
    EXPECT_EQ(Reg(0x0525), 1);
    EXPECT_EQ(chip.MipiFreqGet(3), 26350u * 100000u);
    // The current index again: nothing.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);
    chip.SensorAgileMipiTrigger();
    EXPECT_TRUE(Written().empty());
    // Overrides: within 5 % of 26350 accepted, beyond refused.
    struct Case {
      unsigned long v;
      uint32_t result;
      char const* text;
    } const cases[] = {{28000, 1, "ALPDP change > 5%, aborting change."},
                       {27000, 0, "ALPDP update to 5400000000, reg= 0x6978"},
                       {29000, 1, "New ALPDP change > 5%, aborting change."},
                       {27500, 0, "ALPDP updated to 5500000000, reg= 0x6b6c"},
                       // Beyond the register's 16 bits (its low bits 27500):
                       // refused, the override kept.
                       {0x10000 + 27500, 1, "MipiFreqConfigSet: DEBUG Override: frequency (Hz): 18607200000"}};
    for (Case const& c : cases) {
      yomble::testing::Clear();
      EXPECT_EQ(chip.MipiFreqConfigSet(c.v), c.result) << c.v;
      EXPECT_TRUE(Logged(c.text)) << yomble::testing::Captured();
    }
    // The current index under an override: nothing sent, the override kept.
    ASSERT_EQ(chip.ExposureUpdate(1000 * 8376u), 0u);  // the override's writes go out
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);
    ASSERT_EQ(chip.ExposureUpdate(1000 * 8376u), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.MipiFreqGet(3), 27500u * 100000u);
    // Another index ends it.
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(chip.MipiFreqGet(2), 26165u * 100000u);
    // From the count to 4096: 1.
    for (unsigned long bad : {8ul, 9ul, 4096ul}) EXPECT_EQ(chip.MipiFreqConfigSet(bad), 1u);
  });
}

// ES1: an override while streaming schedules two switch steps, one per
// frame: the first sends the rate and the block with pair 0x0202, the
// second the block with 0x0210 and the quiet lines again.
TEST_F(Imx303Es1, TheAgileSwitchIsSpreadOverTwoFrames) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 1u);  // one rate only
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(26000), 0u);
    EXPECT_TRUE(Logged("MipiFreqConfigSet: DEBUG Override: frequency (Hz): 5200000000"));
    EXPECT_EQ(chip.AgileStepsPending(), 2u);
    EXPECT_TRUE(Written().empty());
    // q = trunc(32000 / 5.2 / 100 + 62) = 123 -> 100; line 5.509 us: 2 x
    // ceil(100 / 5.509 / 2) = 20.
    chip.SensorAgileMipiTrigger();
    EXPECT_EQ(chip.AgileStepsPending(), 1u);
    EXPECT_EQ(Word(0x0528), 26000u);
    EXPECT_EQ(Reg(0x0551), 0x02);
    EXPECT_EQ(Reg(0x0567), 0x02);
    EXPECT_EQ(Reg(0x055C), 20);
    EXPECT_EQ(Word(0x0554), 1000u);
    EXPECT_EQ(Word(0x0556), 1000u);
    // 62 in the one byte of 0x0564, 0x0565 untouched.
    EXPECT_EQ(Reg(0x0564), 62);
    EXPECT_EQ(WriteOf(0x0565), 0u);
    ClearWrites();
    chip.SensorAgileMipiTrigger();
    EXPECT_EQ(chip.AgileStepsPending(), 0u);
    EXPECT_EQ(Reg(0x0551), 0x10);
    EXPECT_EQ(Reg(0x0567), 0x02);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    // No step left: nothing more.
    ClearWrites();
    chip.SensorAgileMipiTrigger();
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.LpdpFreqGet(0), 5200000000ull);
    // A rate beyond the register's 16 bits (its low bits 26000) is refused:
    // no switch scheduled, the rate kept.
    for (unsigned long beyond : {0x10000ul, 0x10000ul + 26000}) {
      EXPECT_EQ(chip.MipiFreqConfigSet(beyond), 1u) << beyond;
      EXPECT_EQ(chip.AgileStepsPending(), 0u) << beyond;
      chip.SensorAgileMipiTrigger();
      EXPECT_TRUE(Written().empty()) << beyond;
      EXPECT_EQ(chip.LpdpFreqGet(0), 5200000000ull) << beyond;
    }
  });
}

TEST_F(Imx303, LinkTrainingPassesReportsAFailureAndSetsUpTwoStreamsInModeFour) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    uint8_t const passed[4] = {0x4D, 0, 2, 0};
    for (int k = 0; k < 4; ++k) sensor.Set(0x05C4 + k, passed[k]);
    sensor.TrainAfter(3);
    yomble::testing::Clear();
    EXPECT_EQ(chip.FullLinkTraining(), 0u);
    EXPECT_TRUE(Logged("LPDP full link training passed!: 0x0200  0x4D"));
    EXPECT_EQ(sensor.LaneStatusReads(), 3u);
    // The second stream's allocation stays in the payload table; the
    // multi-stream enable at 0x111 and on the chip.
    EXPECT_EQ(sensor.Link()[0x1C0], 2);
    EXPECT_EQ(sensor.Link()[0x1C1], 0x3B);
    EXPECT_EQ(sensor.Link()[0x1C2], 5);
    EXPECT_EQ(sensor.Link()[0x111], 1);
    EXPECT_EQ(Reg(0x0111), 1);
    EXPECT_EQ(Reg(0x0511), 2);
    EXPECT_EQ(Reg(0x0598), 3);
    EXPECT_EQ(Reg(0x05AF), 0);  // ES1 only
    // A wrong result is a failure.
    sensor.Set(0x05C6, 1);
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_TRUE(Logged("LPDP full link training error: 0x0100  0x4D"));
    // Lanes that never train: 101 reads, then 1 with the error.
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    sensor.TrainAfter(0);
    uint32_t const before = sensor.LaneStatusReads();
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
    EXPECT_EQ(sensor.LaneStatusReads() - before, 101u);
    EXPECT_EQ(Reg(0x0511), 0x82);
    EXPECT_TRUE(Logged("ERR: ")) << yomble::testing::Captured();
    // A channel that never becomes ready: bounded, a failure.
    sensor.AuxStuck(true);
    EXPECT_EQ(chip.FullLinkTraining(), 1u);
  });
}

TEST_F(Imx303, OutputSwingByModuleAndItsPatchCode) {
  struct Case {
    uint8_t version;
    uint16_t def;
  } const cases[] = {{12, 275}, {10, 400}, {13, 400}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Image(Image(13, c.version));
      Found(smb, [&](CImageSensorIMX303& chip) {
        EXPECT_EQ(chip.HsOutputLevelGet(), c.def);
        EXPECT_EQ(chip.SensorHsOutputLevelSet(300), 0u);
        EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
        EXPECT_EQ(chip.HsOutputLevelGet(), c.def);
        for (uint16_t bad : {uint16_t{0}, uint16_t{210}, uint16_t{199}, uint16_t{401}, uint16_t{450}}) {
          EXPECT_EQ(chip.SensorHsOutputLevelSet(bad), 1u) << bad;
          EXPECT_EQ(chip.HsOutputLevelGet(), c.def);
        }
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        EXPECT_EQ(Reg(0xC207), (c.def - 200) / 25 * 0x10);
      });
    }
    // The link firmware never ready: the message, and the set-up goes on.
    sensor.Set(0xAA33, 0);
    Found(smb, [&](CImageSensorIMX303& chip) {
      yomble::testing::Clear();
      EXPECT_EQ(chip.ConfigSet(1), 0u);
      EXPECT_TRUE(Logged("TIMEOUT in FW Update ready!"));
    });
  });
}

// The read-out window: a host window upside down or past the array is
// refused with 1 and nothing written; a binned mode, or the same window
// again, writes nothing; the quiet value never counts more rows than the
// programmed window holds.
TEST_F(Imx303, ReadOutWindowsRefuseMalformedRegions) {
  sensor.Set(0x0160, 0);
  sensor.Set(0x0161, 24);
  sensor.Set(0x0162, 0x0B);
  sensor.Set(0x0163, 0xE7);  // rows 24-3047: 3024
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_EQ(chip.WindowRowsGet(), 3024u);
    struct Case {
      uint16_t first, last;
    } const bad[] = {{100, 99}, {3000, 0}, {0, 3072}, {0, 0xFFFF}, {0xFFFF, 0xFFFF}};
    for (Case const& c : bad) {
      ClearWrites();
      EXPECT_EQ(chip.ReadOutWindowSet(true, c.first, c.last, false), 1u) << c.first << " " << c.last;
      EXPECT_TRUE(Written().empty());
    }
    ClearWrites();
    EXPECT_EQ(chip.ReadOutWindowSet(true, 100, 1099, false), 0u);
    EXPECT_EQ(Word(0x0164), 100u);
    EXPECT_EQ(Word(0x0166), 1099u);
    EXPECT_EQ(Word(0x017A), 1000u);
    EXPECT_EQ(Triple(0x0369), 97u + 3024 - (3024 - 1000) / 2);
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 100, 1099, false);
    EXPECT_TRUE(Written().empty());
    // A window whose flush is refused is not taken as written: the same
    // window asked again goes out.
    gMargin = 0;
    EXPECT_EQ(chip.ReadOutWindowSet(true, 200, 1199, false), 4u);
    gMargin = 0xFFFFFFFF;
    ClearWrites();
    EXPECT_EQ(chip.ReadOutWindowSet(true, 200, 1199, false), 0u);
    EXPECT_EQ(Word(0x0164), 200u);
    EXPECT_EQ(Word(0x0166), 1199u);
    // The whole array is more rows than the programmed window: capped.
    EXPECT_EQ(chip.ReadOutWindowSet(true, 0, 3071, false), 0u);
    EXPECT_EQ(Triple(0x0369), 97u + 3024);
    EXPECT_EQ(chip.ReadOutWindowSet(true, 0, 500, true), 0u);
    EXPECT_EQ(Triple(0x0369), 2u);
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ClearWrites();
    EXPECT_EQ(chip.ReadOutWindowSet(true, 0, 500, false), 0u);
    EXPECT_TRUE(Written().empty());
  });
}

TEST_F(Imx303, TestPatternsOfTheLinkNeedAStream) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_TRUE(Logged("PN31 Test Pattern not available unless streaming started."));
    EXPECT_EQ(chip.LastTestPatternGet(), 6u);
    EXPECT_TRUE(Written().empty());
    // Red after PN31: the generator off first, then the colour.
    EXPECT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x0602), 1023u);
    EXPECT_EQ(Word(0x0604), 0u);
    EXPECT_EQ(Word(0x0600), 1u);
    EXPECT_EQ(chip.LastTestPatternGet(), 2u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_TRUE(Logged("PRBS7 selected."));
    EXPECT_EQ(Reg(0xA509), 0x0F);
    EXPECT_EQ(Reg(0xA543), 6);
    EXPECT_EQ(chip.TestPatternSet(0, false), 0u);
    EXPECT_TRUE(Logged("PRBS7/10.2 deselected."));
    EXPECT_EQ(Reg(0xA703), 0x0F);
    EXPECT_EQ(chip.LastTestPatternGet(), 0u);
    // Off after a sensor pattern leaves the record.
    EXPECT_EQ(chip.TestPatternSet(3, true), 0u);
    EXPECT_EQ(chip.TestPatternSet(9, false), 0u);
    EXPECT_EQ(chip.LastTestPatternGet(), 3u);
  });
}

TEST_F(Imx303, SerialNumbersAndTheInformationRecord) {
  std::vector<uint8_t> image = Image();
  image[19 + 3] = 35;  // A = 35: the last of A's six digits is 1
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x10u);
    EXPECT_EQ(info.i2cClock, 1000000u);
    EXPECT_EQ(info.testPatterns, 9u);
    EXPECT_EQ(info.interface, 1u);
    EXPECT_EQ(info.constant2048, 2048u);
    EXPECT_EQ(info.longestFrameUs, 1000000u);
    EXPECT_EQ(info.chipWord, 0x01380178u);
    EXPECT_EQ(std::string(info.module.serial).substr(0, 6), "000011");
    EXPECT_EQ(chip.InfoGet(nullptr), 1u);
  });
  // The static encoder: a buffer under 18 bytes is refused untouched; a
  // digit of 34 or more is "?" and fails the check; words 0 pass.
  uint8_t raw[11] = {};
  char out[32];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(CImageSensorIMX303::getSensorSerialNumStringUT(out, 17, raw), 1u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(CImageSensorIMX303::getSensorSerialNumStringUT(out, 18, raw), 0u);
  EXPECT_STREQ(out, "00000000000000000");
  uint8_t const big[11] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CImageSensorIMX303::getSensorSerialNumStringUT(out, sizeof out, big), 1u);
  EXPECT_EQ(out[0], '?');
  EXPECT_EQ(CImageSensorIMX303::getSensorSerialNumStringUT(nullptr, 18, raw), 1u);
}

TEST_F(Imx303, ShadingTableValidityByItsCheckByte) {
  struct Case {
    uint8_t build, flags;
    bool addHeader, valid;
  } const cases[] = {{0x30, 0x03, false, true}, {0x30, 0x01, false, false}, {0x50, 0x03, true, true},
                     {0x62, 0x03, true, true},  {0x50, 0x03, false, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(13, 12, c.build);
      image[96] = c.flags;
      image[97] = 5;
      uint32_t sum = 0;
      for (uint32_t k = 0; k < 660; ++k) sum += image[99 + k] = static_cast<uint8_t>(k);
      if (c.addHeader) sum += image[96] + image[97] + image[98];
      image[96 + 663] = static_cast<uint8_t>(-static_cast<int32_t>(sum & 0xFF));
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX303& chip) {
        uint8_t valid = 9, table[660];
        float x[15], y[11];
        chip.PerModuleLSCGet(&valid, table, x, y);
        EXPECT_EQ(valid, c.valid ? 1 : 0) << int{c.build};
        EXPECT_EQ(table[5], 5);
        EXPECT_FLOAT_EQ(x[14], 0.99f);
        EXPECT_FLOAT_EQ(y[1], 0.05f);
        uint8_t cols = 0, rows = 0;
        uint16_t size = 0;
        chip.PerModuleLSCInfoGet(&cols, &rows, &size);
        EXPECT_EQ(cols, 15);
        EXPECT_EQ(rows, 11);
        EXPECT_EQ(size, 660);
        chip.PerModuleLSCGet(nullptr, nullptr, nullptr, nullptr);
      });
    }
  });
}

TEST_F(Imx303, LinkChannelAssignmentByModule) {
  struct Case {
    uint8_t version, kind, build;
    int channel;
    uint32_t want;
  } const cases[] = {{12, 0, 0x30, 1, 2},          {12, 0, 0x30, 0, 0xFFFFFFFF}, {10, 1, 0x30, 0, 0xFFFFFFFF},
                     {10, 1, 0x30, 1, 2},          {11, 2, 0x50, 1, 2},          {11, 2, 0x50, 0, 0xFFFFFFFF},
                     {11, 2, 0x40, 0, 2},          {11, 0, 0x00, 0, 2},          {11, 0, 0x30, 0, 2},
                     {11, 0x90, 0x50, 2, 0xFFFFFFFF}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(13, c.version, c.build);
      image[5] = c.kind;
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX303& chip) {
        EXPECT_EQ(chip.GetLPDPChannelAssignment(c.channel), c.want)
            << int{c.version} << " " << int{c.kind} << " " << c.channel;
      });
    }
  });
}

TEST_F(Imx303, FocusLimitsAndColourIntoTheModuleRecord) {
  std::vector<uint8_t> image = Image(13, 12, 0x30);
  image[3] = 2 << 3;  // integrator 2
  image[80] = 0x01;   // colour at 81, focus block at 64
  image[81] = 0x0A, image[82] = 0xBC;
  image[58] = 0x01, image[59] = 0x00;  // reference 256
  image[64] = 0x01, image[65] = 0x40;  // infinity 320 >= 256: 256 - 32 = 224
  image[66] = 0x02, image[67] = 0x00;  // macro 512 + 1024
  sensor.Image(image);
  With([&](CImageSensorIMX303& chip) {
    sCImageSensorModuleInfo const& m = *chip.ModuleInfoRecordGet();
    EXPECT_EQ(m.colorCal[0], 0xABC * 8);
    EXPECT_EQ(m.integrator, 2);
    uint16_t words[3];
    std::memcpy(words, m.driverWords + 8, sizeof words);
    EXPECT_EQ(words[0], (224 + 1024) / 2);
    EXPECT_EQ(words[1], (512 + 1024) / 2);
    EXPECT_EQ(words[2], 0);
  });
}

}  // namespace

namespace {

// Boot argument 0 bit 0: error correction off with its line; the module
// of the error-correction defect (bytes 4, 5 = 0x30, 0x40) is named after
// page 0, and its aperture and distortion data are reported untrusted
// (1, after the copy). The IMX313 takes bit 1.
TEST_F(Imx303, BootArgumentZeroTurnsErrorCorrectionOff) {
  struct Case {
    uint32_t arg;
    uint8_t b5;
    bool eccOff, special;
  } const cases[] = {{1, 0x40, true, true}, {1, 0x41, true, false}, {2, 0x40, false, false}, {0, 0x40, false, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image(13, 12, 0x30);
      image[5] = c.b5;
      sensor.Image(image);
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}}, 0, 4);
      CObject::infoOutputterDefault = yomble::testing::Collect;
      yomble::testing::Clear();
      Found(smb, [&](CImageSensorIMX303& chip) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(sensor.Get(0x3300), c.eccOff ? 0x29 : 0x21);
        EXPECT_EQ(Logged("ECC_OFF camFWArg0 (303): 0x1"), c.eccOff);
        EXPECT_EQ(Logged("Bad ECC setting module C3040. Setting special mode."), c.special);
        sImx303ApsCalData aps{};
        sDistortionCalData distortion{};
        EXPECT_EQ(chip.ApsCalDataGet(&aps), c.special ? 1u : 0u);
        EXPECT_EQ(chip.DistCalDataGet(&distortion), c.special ? 1u : 0u);
        EXPECT_EQ(aps.camera_build, 0x30);  // copied in either case
      });
      delete env;
      CObject::infoOutputterDefault = yomble::testing::Collect;
    }
  });
}

// Black level words and offsets in the chip's order, temperature only
// while streaming (or asked idle), the clip levels of the dual exposure,
// thumbnails and the side data's size.
// The start position: its column at 0x015C and its row at 0x0164.
TEST_F(Imx303, TheStartPositionsRegisters) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    chip.StartPositionSet(0x0123, 0x0456);
    EXPECT_EQ(Word(0x015C), 0x0123u);
    EXPECT_EQ(Word(0x0164), 0x0456u);
  });
}

TEST_F(Imx303, BlackLevelTemperatureClipAndSideData) {
  With([&](CImageSensorIMX303& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    uint8_t const words[8] = {0, 1, 0, 2, 0xFF, 0xFD, 0, 4};  // 1, 2, -3, 4
    for (int k = 0; k < 8; ++k) sensor.Set(0x0404 + k, words[k]);
    sensor.Set(0x0400, 0xFF), sensor.Set(0x0401, 0xF0);      // total -16
    uint8_t const offsets[12] = {0, 0, 5, 1, 0, 6, 0, 0, 7, 1, 0, 8};  // {sign, word} x 4
    for (int k = 0; k < 12; ++k) sensor.Set(0x04BD + k, offsets[k]);
    sensor.Set(0x04B5, 1), sensor.Set(0x04B6, 0), sensor.Set(0x04B7, 9);
    int levels[5] = {9, 9, 9, 9, 9}, offs[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(chip.ReadBlackLevel(levels, offs, true, true, true), 0u);
    int const wantLevels[5] = {2, 1, 4, -3, -16};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(levels[k], wantLevels[k]) << k;
    int const wantOffs[5] = {static_cast<int>(0xFFFF0006u), 5, static_cast<int>(0xFFFF0008u), 7,
                             static_cast<int>(0xFFFF0009u)};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(offs[k], wantOffs[k]) << k;
    EXPECT_EQ(chip.ReadBlackLevel(levels, offs, false, false, false), 0u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(levels[k] | offs[k], 0) << k;

    // Not streaming: the last value, no traffic.
    sensor.Set(0x0129, 254);
    size_t const before = TransferCount();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    EXPECT_EQ(TransferCount(), before);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 96);  // 254 x 105 / 254 - 9
    EXPECT_EQ(Reg(0x0128), 1);

    // Clip levels: c = 0x3FF000 - 64 x 4096 over each gain, plus 64.
    chip.UpdateHdrWB(512, 1024);
    EXPECT_EQ(Word(0x01E0), static_cast<uint32_t>((0x3FF000 - 64 * 4096) / 512.0 + 0.5 + 64));
    EXPECT_EQ(Word(0x01E6), static_cast<uint32_t>((0x3FF000 - 64 * 4096) / 1024.0 + 0.5 + 64));
    chip.UpdateHdrWB(0, 0);  // no gain: nothing
    // A gain below 60 would give a level past 16 bits: the largest level.
    chip.UpdateHdrWB(1, 59);
    EXPECT_EQ(Word(0x01E0), 0xFFFFu);
    EXPECT_EQ(Word(0x01E6), 0xFFFFu);
    // The flash's high period: the frame length x 1.2 x the strobe's
    // frames, at most 24 bits.
    uint32_t const frames = CStrobeDriver::strobe_hi_period_frames;
    CStrobeDriver::strobe_hi_period_frames = 2;
    chip.FlashOutRequest(true);
    EXPECT_EQ(Reg(0x012F), 1);  // (the bus has sent the queue)
    EXPECT_EQ(Triple(0x0359), static_cast<uint32_t>(chip.FrameLengthGet() * 1.2 * 2));
    CStrobeDriver::strobe_hi_period_frames = 0xFFFFFFFF;
    chip.FlashOutRequest(true);
    EXPECT_EQ(Reg(0x0340), 1);
    EXPECT_EQ(Triple(0x0359), 0xFFFFFFu);
    chip.FlashOutRequest(false);
    EXPECT_EQ(Reg(0x012F), 0);
    CStrobeDriver::strobe_hi_period_frames = frames;

    // Mode 4 carries side data: (4032 / 16 even) x (3024 / 12 even) x 4.
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(4), 252u * 252 * 4);
    EXPECT_EQ(chip.NonImageDataMaxSizeGet(0), 0u);
    EXPECT_EQ(static_cast<CImageSensor&>(chip).ThumbnailSet(8, 6), 0u);
    EXPECT_EQ(Word(0x01D1), 8u << 8 | 6u);
    // Mode 0's 4096 x 3072 by 8 and 6: thumbnails of 256 x 256.
    uint32_t h = 0, v = 0, width = 0, height = 0;
    chip.ThumbnailGet(0, &h, &v, &width, &height);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 256u);
    EXPECT_EQ(chip.ThumbnailSet(0, 6), 1u);
    EXPECT_EQ(chip.ThumbnailEnable(1, true), 0u);
    EXPECT_EQ(Reg(0x01D0), 1);
    EXPECT_EQ(chip.ThumbnailEnable(4, true), 1u);
    uint32_t mask = 9;
    chip.BinningModeSupportGet(3, &mask);
    EXPECT_EQ(mask, 3u);
    chip.BinningModeSupportGet(99, &mask);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(chip.SetBinningMode(2), 0u);
    EXPECT_EQ(chip.SetBinningMode(3), 1u);
    sSensorHDRInfo hdr{};
    EXPECT_EQ(chip.HDRConfigGet(0, 0, &hdr), 0u);
    EXPECT_EQ(hdr.pedestal, 64);
    EXPECT_EQ(hdr.ratio, 256);
    EXPECT_EQ(chip.HDRConfigGet(0, 0, nullptr), 1u);
    // The register values hold the full array's defaults.
    EXPECT_EQ(chip.RegisterValuesGet()[3], 0x0FFFu);
    EXPECT_EQ(chip.RegisterValuesGet()[5], 0x0BFFu);
  });
}

// This chip's own writes keep out of the sensor's event ring (its register
// lists alone would log there): the module's identification, a
// configuration, an exposure, a gain, a pattern and the stream's start
// leave the ring to the frames' events.
TEST_F(Imx303, ItsOwnWritesLeaveTheEventRingToTheFrames) {
  With([&](CImageSensorIMX303& chip) {
    EXPECT_EQ(chip.EventCountGet(), 0u);
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.ExposureUpdate(100 * 8376u), 0u);
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    chip.TestPatternSet(2, true);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_FALSE(Written().empty());
    EXPECT_EQ(chip.EventCountGet(), 0u);
    chip.EventLog(kEvtRVSync, 5, 1);
    ASSERT_EQ(chip.EventCountGet(), 1u);
    EXPECT_EQ(chip.EventAt(0).type, kEvtRVSync);
  });
}

}  // namespace
