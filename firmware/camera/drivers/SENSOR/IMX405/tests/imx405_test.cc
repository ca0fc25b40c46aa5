// The IMX405 driver on its sensor model (bus 0, 0x10, the auxiliary
// channel at 0x05E0) through the I2C master: the probe with the
// calibration-memory check, the 96-page read and its error-correction
// mode, the nine configurations, exposures, gains and frame lengths, the
// agile link with its 5 % rule, link training, the read-out window, the
// output swing, the system-configuration block of boot argument 17 with
// its extrinsic section against a separate rotation reference, the
// packed defects and lens shading; host input out of range in tables.
#include "camera/imx405.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/pdaf_sensor.h"
#include "camera/sensor_power.h"
#include "link_sensor_rig.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/environment.h"
#include "test_environment.h"

namespace {

using camera::testing::PutBits;

std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(6144);
  image[0x20] = 3;  // build-information revision
  image[0x22] = 0x30, image[0x23] = 2, image[0x25] = 0x40, image[0x26] = 1;
  return image;
}

// A value in the calibration's 24-bit float (low byte first).
void PutF24(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t const e = bits >> 23 & 0xFF;
  uint32_t const v = value == 0 ? 0 : (bits >> 31) << 23 | (e - 64) << 16 | (bits >> 7 & 0xFFFF);
  at[0] = static_cast<uint8_t>(v), at[1] = static_cast<uint8_t>(v >> 8), at[2] = static_cast<uint8_t>(v >> 16);
}

class Imx405 : public camera::testing::LinkSensorRig<CImageSensorIMX405> {
 protected:
  explicit Imx405(uint8_t revision = 2)
      : LinkSensorRig(0x0405, revision, camdev::LinkSensor::kAddress, &CImageSensorIMX405::IsAttached) {
    sensor.Image(Image());
    sensor.Set(0x05C4, 0x4D);  // training result 4D 00 00
  }
};

TEST_F(Imx405, ProbeChecksTheChipAndItsCalibrationMemory) {
  Session([&](CSMBusController* smb) {
    sensor.Set(0x0001, 0x03);
    EXPECT_EQ(CImageSensorIMX405::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_TRUE(Logged("IMX405:IsAttached ID: 0x0403 ch 0"));
    sensor.Set(0x0001, 0x05);
    sensor.PagesReadyBelow(0);  // the memory never answers
    yomble::testing::Clear();
    EXPECT_EQ(CImageSensorIMX405::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    EXPECT_TRUE(Logged("Sensor NVM Data not accessible"));
    sensor.PagesReadyBelow(0xFFFFFFFF);
    sensor.PageReady(true);
    CImageSensor* s = CImageSensorIMX405::IsAttached(smb, "S", nullptr, nullptr, 0, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IDGet(), 0x405u);
    EXPECT_EQ(s->SensorChannelGet(), 2u);
    EXPECT_EQ(CImageSensorIMX405::instance, s);
    EXPECT_EQ(s->InterfaceType(), 1u);
    delete s;
  });
}

TEST_F(Imx405, TheWholeMemoryIsReadInNinetySixPages) {
  std::vector<uint8_t> image = Image();
  for (uint32_t k = 0x40; k < 6144; ++k) image[k] = static_cast<uint8_t>(k * 13 + 5);
  sensor.Image(image);
  With([&](CImageSensorIMX405& chip) {
    EXPECT_EQ(sensor.PageReads(),
              1u + 1u + 96u);  // the probe's check, the header page, all 96
    std::vector<uint8_t> read(6144);
    ASSERT_EQ(chip.NVMDataGet(0, read.data(), 6144, false), 6144u);
    EXPECT_EQ(read, image);
    EXPECT_FALSE(chip.Es1());
    EXPECT_EQ(chip.ModuleInfoRecordGet()->revision, 0x0202);
  });
}

// The focus actuator's calibration: block A at 0x0070 or, with the low
// nibble of 0x04C0 set, at 0x04C2; a macro-down code of 0 reads 0x3FF.
TEST_F(Imx405, FocusActuatorCalibration) {
  std::vector<uint8_t> image = Image();
  auto put16 = [&](uint32_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v), image[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  image[0x0072] = 0x34, image[0x0073] = 0xF2;  // 0x234 (the high nibble's upper bits dropped)
  image[0x04C4] = 0x01, image[0x04C5] = 0x01;  // 0x101, in the other block
  put16(0x007A, 300), put16(0x007C, 0), put16(0x007E, 310), put16(0x0080, 700);
  PutF24(image.data() + 0x03F6, 2.5f), PutF24(image.data() + 0x042C, 3.5f);
  put16(0x009E, 1500), put16(0x00A0, 100), put16(0x0098, 0x1234);
  image[0x00AE] = 0x00, image[0x00AF] = 0x5C;  // 256 Hz as a half float
  image[0x0037] = 0x0B;
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX405& chip) {
      sImx405FocusCal const& f = chip.FocusCalGet();
      EXPECT_EQ(f.position[0], 0x234 * 8);
      EXPECT_EQ(f.infinityUp, 300);
      EXPECT_EQ(f.macroDown, 0x3FF);
      EXPECT_EQ(f.macroDownPeak, 700);
      EXPECT_FLOAT_EQ(f.sensitivity, 3.0f);
      EXPECT_FLOAT_EQ(f.chartInfinity, 1500.0f);
      EXPECT_EQ(f.word98, 0x1234);
      EXPECT_FLOAT_EQ(f.resonantHz, 256.0f);
      EXPECT_TRUE(Logged("ModuleInfoGet: VCM inf up 300 macro down 1023"));
      EXPECT_TRUE(Logged("VCM sensitivity posture up 2.500000 down 3.500000 average 3.000000 um/mA"));
    });
    std::vector<uint8_t> other = image;
    other[0x04C0] = 0x01;
    sensor.Image(other);
    Found(smb, [&](CImageSensorIMX405& chip) { EXPECT_EQ(chip.FocusCalGet().position[0], 0x101 * 8); });
  });
}

// The focus record handed to the capture: the module's identification,
// plant code, the average sensitivity and its inverse, the chart
// distances, the peaks, the resonance and the item at 0x0082. A module
// without sensitivities keeps no inverse.
TEST_F(Imx405, TheFocusRecordComesFromTheCalibrationMemory) {
  std::vector<uint8_t> image = Image();
  auto put16 = [&](uint32_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v), image[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  image[0x0024] = 0x15;  // plant code 2
  put16(0x007E, 310), put16(0x0080, 700), put16(0x0082, 0x0456);
  PutF24(image.data() + 0x03F6, 2.0f), PutF24(image.data() + 0x042C, 3.0f);
  put16(0x009E, 1500), put16(0x00A0, 100);
  put16(0x00AE, 0x5C00);  // 256 Hz
  put16(0x00B0, 0x4900);  // 10.0
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX405& chip) {
      sApsCalData a{};
      ASSERT_EQ(chip.ApsCalDataGet(&a), 0u);
      EXPECT_EQ(a.cameraModule, 0x30);
      EXPECT_EQ(a.cameraVersion, 2);
      EXPECT_EQ(a.cameraBuild, 0x40);
      EXPECT_EQ(a.cameraConfig, 0);  // not one of the record's identification bytes here
      EXPECT_EQ(a.integratorPlantCode, 2);
      EXPECT_FLOAT_EQ(a.vcmSensitivity, 2.5f);
      EXPECT_FLOAT_EQ(a.vcmSensitivityHP, 2.5f);
      EXPECT_FLOAT_EQ(a.vcmSensitivityInv, 0.4f);
      EXPECT_FLOAT_EQ(a.ref_distance_far, 1500.0f);
      EXPECT_FLOAT_EQ(a.ref_distance_near, 100.0f);
      EXPECT_EQ(a.peak_infinity, 310);
      EXPECT_EQ(a.peak_macro, 700);
      EXPECT_FLOAT_EQ(a.afResFreq, 256.0f);
      EXPECT_FLOAT_EQ(a.afResQ, 10.0f);
      EXPECT_EQ(a.itemCodeC, 0x0456);
      EXPECT_FLOAT_EQ(a.scaleLow, 0.8f);
      EXPECT_EQ(a.calibrationVersion, 0);  // the position sensing is not calibrated from here
      yomble::testing::Clear();
      EXPECT_EQ(chip.ApsCalDataGet(nullptr), 1u);
      EXPECT_TRUE(Logged("ApsCalDataGet() failed ICSensor !!!!\n")) << yomble::testing::Captured();
    });
    std::vector<uint8_t> flat = image;
    std::memset(flat.data() + 0x03F6, 0, 3);
    std::memset(flat.data() + 0x042C, 0, 3);
    sensor.Image(flat);
    Found(smb, [&](CImageSensorIMX405& chip) {
      sApsCalData a{};
      ASSERT_EQ(chip.ApsCalDataGet(&a), 0u);
      EXPECT_EQ(a.vcmSensitivity, 0.0f);
      EXPECT_EQ(a.vcmSensitivityInv, 0.0f);
      EXPECT_TRUE(std::isfinite(a.vcmSensitivityInv));
    });
  });
}

// Error correction: off for the one module build and with boot argument 0
// bit 0, else on.
TEST_F(Imx405, ErrorCorrectionFollowsTheBuildAndBootArgumentZero) {
  struct Case {
    uint8_t b26;
    uint32_t arg;
    uint8_t mode;
  } const cases[] = {{0x13, 0, 0x29}, {0x03, 0, 0x29}, {0x14, 0, 0x21}, {0x14, 1, 0x29}, {0x14, 2, 0x21}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      std::vector<uint8_t> image = Image();
      image[0x22] = 0x22, image[0x23] = 0x01, image[0x25] = 0x51, image[0x26] = c.b26;
      sensor.Image(image);
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}}, 0, 18);
      Found(smb, [&](CImageSensorIMX405&) {
        SCOPED_TRACE(c.b26);
        EXPECT_EQ(sensor.Get(0x3300), c.mode);
        EXPECT_EQ(Logged("ECC_OFF camFWArg0 (405): 0x1"), c.arg == 1);
      });
      delete env;
    }
  });
}

// A part of the memory is read through the page window four bytes at a
// time: the page of the first byte is selected first, and a read that
// starts off a four-byte step and reaches the page's end goes on in the
// next page (rather than reading the old page's first bytes into it).
TEST_F(Imx405, APartOfTheMemoryIsReadPageByPage) {
  std::vector<uint8_t> image = Image();
  for (uint32_t k = 0x40; k < 6144; ++k) image[k] = static_cast<uint8_t>(k * 13 + 5);
  sensor.Image(image);
  struct Case {
    uint32_t offset, length;
  } const cases[] = {{100, 8}, {62, 6}, {125, 7}, {1, 130}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.offset);
      CImageSensor* s = CImageSensorIMX405::IsAttached(smb, "S", nullptr, nullptr, 0, 0);
      ASSERT_NE(s, nullptr);
      ClearWrites();
      s->NVMDataLoadFromSensor(c.offset, c.length);
      bool selected = false;
      for (auto const& w : Written()) selected = selected || (w.first == 0x3202 && w.second == c.offset / 64);
      EXPECT_TRUE(selected);
      EXPECT_FALSE(s->NvmLoaded());
      std::vector<uint8_t> read(c.length);
      s->NVMDataGet(c.offset, read.data(), c.length, false);
      EXPECT_EQ(read, std::vector<uint8_t>(image.begin() + c.offset, image.begin() + c.offset + c.length));
      delete s;
    }
  });
}
// Every configuration programs its link rate (table entry 2 on ES2) and
// the line time in input clocks; none beyond the ninth.
TEST_F(Imx405, NineConfigurations) {
  With([&](CImageSensorIMX405& chip) {
    for (unsigned long k = 0; k < 9; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(chip.ConfigSet(k), 0u);
      // Until a host chooses a rate, the first one: the rate the capture
      // sets its link receiver to.
      EXPECT_EQ(Word(0x0528), 31050u);
      EXPECT_EQ(uint64_t{Word(0x0528)} * 200000, chip.LpdpFreqGet(0));
      EXPECT_EQ(Reg(0x0550), 1u);
      EXPECT_EQ(Reg(0x0347), k == 6 || k == 7 ? 31u : 56u);
      EXPECT_EQ(chip.LineLengthGet(), chip.ConfigGet(k)->lineLength);
      EXPECT_EQ(chip.SIFRRatioGet(), k == 4 || k == 5 ? 2048 : 256);
    }
    EXPECT_EQ(chip.ConfigSet(9), 1u);
    EXPECT_EQ(chip.ConfigGet(9), nullptr);
    EXPECT_EQ(chip.ConfigSet(~0ul), 1u);
    EXPECT_EQ(chip.FineIntegrationGet(9), 0u);
    // Configuration 8: the 96 / 80 crop of the read-out.
    ASSERT_EQ(chip.ConfigSet(8), 0u);
    uint16_t x = 1, y = 1;
    chip.SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 96);
    EXPECT_EQ(y, 0);
  });
}

TEST_F(Imx405, TrainingTakesAtMostTwelveLaneStatusReads) {
  struct Case {
    uint32_t after;
    uint8_t result;
    uint32_t status, reads;
    char const* log;
  } const cases[] = {{1, 0x4D, 0, 1, "LPDP full link training passed!: 0x0000  0x4D"},
                     {12, 0x4D, 0, 12, "passed"},
                     {13, 0x4D, 1, 12, "LPDP full link training had failed: 0x11"},
                     {0, 0x4D, 1, 12, "had failed"},
                     {1, 0x4C, 1, 1, "LPDP full link training error: 0x0000  0x4C"}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.after);
      sensor.Set(0x05C4, c.result);
      Found(smb, [&](CImageSensorIMX405& chip) {
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        uint32_t const before = sensor.LaneStatusReads();
        sensor.TrainAfter(c.after ? before + c.after : 0);
        yomble::testing::Clear();
        EXPECT_EQ(chip.LpdpLinkTraining(), c.status);
        EXPECT_EQ(sensor.LaneStatusReads() - before, c.reads);
        EXPECT_TRUE(Logged(c.log)) << yomble::testing::Captured();
      });
    }
  });
}

TEST_F(Imx405, TheAgileLinkKeepsWithinFivePercentWhileStreaming) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(5), 1u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.MipiFreqGet(2), 3050000000u);
    EXPECT_EQ(chip.LpdpFreqGet(2), 6100000000ull);
    // The same index again: only the enable goes out.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 0u);
    EXPECT_EQ(WriteOf(0x0528), 1u);  // to index 1
    EXPECT_EQ(Word(0x0528), 30050u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0528), 1u);  // to index 0
    EXPECT_EQ(Word(0x0528), 31050u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(0), 0u);
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(WriteOf(0x0550), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    ClearWrites();
    yomble::testing::Clear();
    EXPECT_EQ(chip.MipiFreqConfigSet(31300), 0u);  // 2.6 % from 30500
    EXPECT_EQ(Word(0x0528), 31300u);
    EXPECT_EQ(WriteOf(0x0525), 1u);  // the rate-change request
    EXPECT_EQ(Reg(0x0525), 1u);
    EXPECT_TRUE(Logged("ALPDP update to 6260000000, reg= 0x7a44"));
    EXPECT_EQ(chip.LinkOverrideGet(), 31300u);
    EXPECT_EQ(chip.MipiFreqGet(0), 3130000000u);
    EXPECT_EQ(chip.MipiFreqGet(5), 0u);  // beyond the table, override or not
    EXPECT_EQ(chip.LpdpFreqGet(~0ul), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(33000), 1u);  // 5.4 % from 31300
    EXPECT_EQ(WriteOf(0x0528), 0u);
    EXPECT_EQ(chip.LinkOverrideGet(), 31300u);
    // The current index asked again ends the override: its rate goes out,
    // so the sensor runs the rate the driver answers and measures from.
    ClearWrites();
    ASSERT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(WriteOf(0x0528), 1u);
    EXPECT_EQ(Word(0x0528), 30500u);
    EXPECT_EQ(WriteOf(0x0525), 1u);
    EXPECT_EQ(chip.LinkOverrideGet(), 0u);
    EXPECT_EQ(chip.MipiFreqGet(2), 3050000000u);
    EXPECT_EQ(chip.MipiFreqConfigSet(33000), 1u);  // 8.2 % from 30500
    // Off, and the next initialisation writes 0x0550 = 0.
    EXPECT_EQ(chip.MipiFreqConfigSet(0xFFFF), 0u);
    EXPECT_EQ(chip.AgileFlagGet(), 0u);
    chip.StreamingStop();
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Reg(0x0550), 0u);
    // Not streaming: an override is only remembered, and programmed next.
    EXPECT_EQ(chip.MipiFreqConfigSet(40000), 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Word(0x0528), 40000u);
    EXPECT_EQ(Reg(0x0550), 1u);
    // Thumbnail kinds beyond 3 are refused and change nothing.
    ClearWrites();
    EXPECT_EQ(chip.ThumbnailEnable(4, true), 1u);
    EXPECT_EQ(chip.ThumbnailEnable(~0u, true), 1u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.ThumbnailEnable(1, true), 0u);
    EXPECT_EQ(Reg(0x01D0), 1u);
    // Queries beyond the table give 0.
    EXPECT_EQ(chip.MipiFreqConfigSet(1), 0u);
    EXPECT_EQ(chip.MipiFreqGet(5), 0u);
    EXPECT_EQ(chip.LpdpFreqGet(~0ul), 0u);
  });
}

TEST_F(Imx405, ExposureLinesUseTheWholeFrameLengthFlooredAtTwo) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);  // 4712 clocks a line, 3608 lines
    struct Case {
      uint32_t frame, exposure, lines;
    } const cases[] = {
        {0, 6127, 2},                         // below the fine integration
        {0, 6128 + 4712 * 101, 100},          // odd rounded down
        {0, 0xFFFFFFFF, 3608 - 32},           // the frame's limit
        {20, 6128 + 4712 * 100, 2},           // a frame shorter than the margin
        {70000, 6128 + 4712 * 69000, 69000},  // beyond 16 bits
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.exposure);
      uint32_t const s = c.frame ? chip.ExposureWithTotalVUpdate(c.frame, c.exposure) : chip.ExposureUpdate(c.exposure);
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(Triple(0x014D), c.lines);
      if (c.frame) {
        EXPECT_EQ(Triple(0x0155), c.frame & 0x7FFFE);
        ASSERT_EQ(chip.ExposureWithTotalVUpdate(3608, 0), 0u);
      }
    }
    EXPECT_EQ(chip.SensorShutterValueQuery(0), 6128u + 4 * 4712);
    EXPECT_EQ(chip.SensorShutterValueQuery(6128 + 4712 * 7), 6128u + 4 * 4712);
    EXPECT_EQ(chip.SensorShutterValueQuery(6128 + 4712 * 9), 6128u + 8 * 4712);
    uint16_t g = 4096;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 224u);
    // A late flush: the gain is sent again with the next update, and the
    // frame length is kept.
    camera::testing::gMargin = 0;
    EXPECT_NE(chip.AnalogGainUpdate(512), 0u);
    EXPECT_NE(chip.ExposureWithTotalVUpdate(5000, 0), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 3608u);
    camera::testing::gMargin = 0xFFFFFFFF;
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_EQ(Reg(0x0149), 128u);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(512), 0u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.DigitalGainUpdate(4000), 0u);
    EXPECT_EQ(Reg(0x014B), 255u);
    // The frame length of a rate; in the SIFR configurations at least 6384.
    EXPECT_EQ(chip.FrameRateSet(7672), 7672u);
    EXPECT_EQ(chip.FrameLengthGet(), 1020000000ull * 256 / (4712ull * 7672));
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    chip.FrameRateSet(7672);
    EXPECT_EQ(chip.FrameLengthGet(), 7216u);
    ASSERT_EQ(chip.TotalVSizeSet(100), 0u);
    chip.FrameRateSet(7672);
    EXPECT_EQ(chip.FrameLengthGet(), 6384u);
  });
}

TEST_F(Imx405, AStreamingSlaveIsOnlyArmed) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    chip.SetSyncMode(kSyncSlave);
    ClearWrites();
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(WriteOf(0x0100), 0u);
    EXPECT_EQ(Word(0x0108), 0x0300u);
    chip.SetSyncMode(kSyncMaster);
    EXPECT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    EXPECT_EQ(Word(0x0108), 0x0201u);
    EXPECT_EQ(Reg(0x0100), 1u);
  });
}

// The reserved debug levels are commands, not levels: 100 to 103 do
// nothing, 190 and 191 set the sync mode with a line naming the operation.
TEST_F(Imx405, ReservedDebugLevelsAreCommands) {
  struct Case {
    int level;
    uint32_t mode;
    char const* line;  // null: no sync-mode line
    int levelAfter;
  };
  Case const cases[] = {
      {190, 1, "DbgLevelSet: SyncMode 1\n", 5}, {191, 0, "DbgLevelSet: SyncMode 0\n", 5},
      {100, 1, nullptr, 5},  {103, 1, nullptr, 5}, {30, 1, nullptr, 30},
  };
  With([&](CImageSensorIMX405& chip) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.level);
      chip.DbgLevelSet(5);
      chip.SetSyncMode(kSyncMaster);
      yomble::testing::Clear();
      EXPECT_EQ(chip.DbgLevelSet(c.level), 5);
      EXPECT_EQ(chip.DbgLevelGet(), c.levelAfter);
      EXPECT_EQ(chip.SyncModeGet(), c.mode);
      if (c.line)
        EXPECT_TRUE(Logged(c.line)) << yomble::testing::Captured();
      else
        EXPECT_FALSE(Logged("SyncMode")) << yomble::testing::Captured();
    }
  });
}

TEST_F(Imx405, OutputSwingLevels) {
  struct Case {
    uint16_t mv;
    uint32_t status;
    uint16_t level;
  } const cases[] = {{200, 0, 200}, {450, 0, 450}, {325, 0, 325}, {175, 1, 325},
                     {475, 1, 325}, {210, 1, 325}, {0, 1, 325},   {0xFFFF, 0, 400}};
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX405& chip) {
      for (Case const& c : cases) {
        EXPECT_EQ(chip.SensorHsOutputLevelSet(c.mv), c.status) << c.mv;
        EXPECT_EQ(chip.HsOutputLevelGet(), c.level) << c.mv;
      }
      ASSERT_EQ(chip.SensorHsOutputLevelSet(300), 0u);
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      EXPECT_EQ(Reg(0x0518), (300 - 100) / 25);
    });
    std::vector<uint8_t> image = Image();
    image[2] = 12;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX405& chip) {
      EXPECT_EQ(chip.HsOutputLevelGet(), 275u);
      EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
      EXPECT_EQ(chip.HsOutputLevelGet(), 275u);
    });
    // Another module type on a board whose record gives its channel 350 mV.
    sensor.Image(Image());
    CSensorPower::services.linkGet = [](unsigned long channel, sSensorBoardLink* link) {
      link->outputMv = channel == 0 ? 350 : 225;
      return true;
    };
    Found(smb, [&](CImageSensorIMX405& chip) {
      EXPECT_EQ(chip.HsOutputLevelGet(), 350u);
      ASSERT_EQ(chip.SensorHsOutputLevelSet(200), 0u);
      EXPECT_EQ(chip.SensorHsOutputLevelSet(0xFFFF), 0u);
      EXPECT_EQ(chip.HsOutputLevelGet(), 350u);
    });
    CSensorPower::services = {};
  });
}

TEST_F(Imx405, HostReadOutWindowsOutOfRangeWriteNothing) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    struct Case {
      uint16_t first, last;
    } const refused[] = {{100, 99}, {0, 3176}, {0xFFFF, 0xFFFF}, {3000, 0}};
    for (Case const& c : refused) {
      ClearWrites();
      chip.ReadOutSizeSet(true, 0, 0, c.first, c.last, false);
      EXPECT_TRUE(Written().empty()) << c.first << "-" << c.last;
    }
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 1000, 1999, true);
    EXPECT_EQ(Word(0x0164), 992u);
    EXPECT_EQ(Word(0x0166), 2007u);
    EXPECT_EQ(Word(0x017A), 1000u);
    EXPECT_EQ(Triple(0x03C1), 2u);
    // The same window again writes nothing; a binned configuration none.
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 1000, 1999, true);
    EXPECT_TRUE(Written().empty());
    ASSERT_EQ(chip.ConfigSet(6), 0u);
    ClearWrites();
    chip.ReadOutSizeSet(true, 0, 0, 100, 200, false);
    EXPECT_TRUE(Written().empty());
  });
}

// Sensor patterns at once, link patterns only while streaming (the
// pattern still remembered), the link's deselection by the remembered one.
TEST_F(Imx405, TestPatternsStrobeAndBlackLevel) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    struct Case {
      uint32_t pattern;
      uint32_t reg0600;
    } const cases[] = {{0, 2}, {1, 1}, {5, 0x100}, {9, 9}, {200, 200}};
    for (Case const& c : cases) {
      EXPECT_EQ(chip.TestPatternSet(c.pattern, true), 0u);
      EXPECT_EQ(Word(0x0600), c.reg0600) << c.pattern;
      EXPECT_EQ(chip.TestPatternGet(), c.pattern);
    }
    ASSERT_EQ(chip.TestPatternSet(2, true), 0u);
    EXPECT_EQ(Word(0x0602), 0x3FFu);
    EXPECT_EQ(Word(0x0604), 0u);
    // A pattern 6 refused for want of streaming is still the current one:
    // the next pattern, refused too, first switches it off (0x0600 = 0).
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_EQ(chip.TestPatternGet(), 6u);
    ClearWrites();
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(7, true), 0u);
    EXPECT_TRUE(Logged("PRBS7 Test Pattern not available unless streaming started."));
    EXPECT_EQ(chip.TestPatternGet(), 7u);
    EXPECT_EQ(WriteOf(0x0600), 1u);
    EXPECT_EQ(Word(0x0600), 0u);
    EXPECT_EQ(WriteOf(0xB910), 0u);  // the link's generator was never on
    ASSERT_EQ(chip.StreamingStart(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(chip.TestPatternSet(0, false), 0u);
    EXPECT_TRUE(Logged("PRBS7/10.2 deselected."));
    EXPECT_EQ(Reg(0x0550), 1u);
    EXPECT_EQ(Reg(0xA707), 0x0Fu);
    // The strobe: width in lines at least 2, delay past the frame logged.
    yomble::testing::Clear();
    chip.FlashOutPulseConfig(1e9f, 1.0f);
    EXPECT_EQ(Triple(0x0359), 2u);
    EXPECT_TRUE(Logged("Delay time too long"));
    chip.FlashOutPulseConfig(-5.0f, 1e12f);  // out of the registers' range
    EXPECT_EQ(Triple(0x0359), 0xFFFFFFu);
    EXPECT_EQ(Triple(0x0365), 0u);
    chip.FlashOutTrigger();
    EXPECT_EQ(Reg(0x0340), 1u);
    // Optical black of ES2 at 0x0400: the total and four channels.
    sensor.Set(0x0400, 0xFF), sensor.Set(0x0401, 0xF0);
    uint8_t const words[8] = {0, 1, 0, 2, 0, 3, 0, 4};
    for (int k = 0; k < 8; ++k) sensor.Set(0x0404 + k, words[k]);
    int levels[5] = {}, offsets[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(chip.ReadBlackLevel(levels, offsets, true, true, false), 0u);
    int const want[5] = {2, 1, 4, 3, -16};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(levels[k], want[k]) << k;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(offsets[k], 0) << k;
  });
}

// The extrinsic conversion of model 1 worked by a separate rotation
// reference: R = Rz Ry Rx of the negated angles, its transpose, and the
// angles read back from it.
void Reference(double const in[3], double out[3]) {
  double const k = 3.14159265358979323846 / 180.0;
  double const a = -in[0] * k, b = -in[1] * k, c = -in[2] * k;
  double const ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
               sc = std::sin(c);
  // R = Rz(c) Ry(b) Rx(a), written out.
  double const R[3][3] = {{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
                          {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
                          {-sb, cb * sa, cb * ca}};
  double T[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) T[i][j] = R[j][i];
  out[0] = std::atan2(T[2][1], T[2][2]) / k;
  out[1] = -std::atan2(-T[2][0], std::sqrt(T[2][1] * T[2][1] + T[2][2] * T[2][2])) / k;
  out[2] = -std::atan2(T[1][0], T[0][0]) / k;
}

class Imx405Syscfg : public Imx405 {
 protected:
  // The shared window: 16 KiB of this test's memory at a 32-bit address
  // (a boot argument holds 32 bits), the block at 0x100.
  static constexpr size_t kAt = 0x100, kExt = 0x40, kWindow = 16384;
  void SetUp() override {
    window = static_cast<uint8_t*>(
        mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(window, MAP_FAILED);
    host = reinterpret_cast<uintptr_t>(window);
    data = window + kAt + 36;
    IOProcessorWindowSet(host, kWindow);
  }
  void TearDown() override {
    IOProcessorWindowSet(0, 0);
    munmap(window, kWindow);
  }
  uint8_t* window = nullptr;
  uint64_t host = 0;
  uint8_t* data = nullptr;

  void Length(int32_t n) { std::memcpy(window + kAt + 32, &n, 4); }
  // Revision 3 with an extrinsic section of model `model`.
  void Block(uint8_t model, double const t[3], double const r[3]) {
    Length(0x200);
    data[2] = 3;
    data[0x16] = kExt;
    uint8_t* s = data + kExt;
    s[0] = 3;
    s[11] = model;
    for (int k = 0; k < 3; ++k) PutF24(s + 12 + 3 * k, static_cast<float>(t[k]));
    for (int k = 0; k < 3; ++k) PutF24(s + 21 + 3 * k, static_cast<float>(r[k]));
  }
};

TEST_F(Imx405Syscfg, TheExtrinsicSectionOfModelOneIsConverted) {
  double const t[3] = {1.5, -2.0, 3.25};
  struct Case {
    double r[3];
  } const cases[] = {{{10, 0, 0}}, {{0, 20, 0}}, {{0, 0, 30}}, {{10, 20, 30}}, {{-35.5, 12.25, 170}}};
  // By hand for one axis at a time: x keeps its sign, y and z change it.
  double const hand[3][3] = {{10, 0, 0}, {0, -20, 0}, {0, 0, -30}};
  int n = 0;
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      Block(1, t, c.r);
      auto* env = new yomble::testing::TestEnvironment({{17, static_cast<uint32_t>(host + kAt)}}, 0, 18);
      Found(smb, [&](CImageSensorIMX405& chip) {
        SCOPED_TRACE(n);
        sExtBaseCalData e{};
        ASSERT_EQ(chip.ExtBaseCalDataGet(&e), 0u);
        EXPECT_EQ(e.version, 0x9030u);
        EXPECT_EQ(chip.ModuleModelGet(), 1u);
        sExtSlotsBody s;
        std::memcpy(&s, e.raw, sizeof s);
        EXPECT_DOUBLE_EQ(s.transX[0], -1.5);
        EXPECT_DOUBLE_EQ(s.transY[0], -2.0);
        EXPECT_DOUBLE_EQ(s.transZ[0], 3.25);
        EXPECT_EQ(s.extrinsicPresent[0], 1);
        double ref[3];
        double const in[3] = {static_cast<float>(c.r[0]), static_cast<float>(c.r[1]), static_cast<float>(c.r[2])};
        Reference(in, ref);
        EXPECT_NEAR(s.rotX[0], ref[0], 1e-4);
        EXPECT_NEAR(s.rotY[0], ref[1], 1e-4);
        EXPECT_NEAR(s.rotZ[0], ref[2], 1e-4);
        if (n < 3) {
          EXPECT_NEAR(s.rotX[0], hand[n][0], 1e-4);
          EXPECT_NEAR(s.rotY[0], hand[n][1], 1e-4);
          EXPECT_NEAR(s.rotZ[0], hand[n][2], 1e-4);
        }
        sDistortionCalData d{};
        EXPECT_EQ(chip.DistCalDataGet(&d), 1u);  // no distortion section
      });
      delete env;
      ++n;
    }
  });
}

// The distortion section: the record of version 0xC306 with the
// section's values and this module's output sizes.
TEST_F(Imx405Syscfg, TheDistortionSectionFillsItsRecord) {
  double const t[3] = {0, 0, 0};
  Block(1, t, t);
  Length(0x400);
  data[0x1A] = 0x00, data[0x1B] = 0x01;  // at 0x100
  float const efl = 4.25f;
  std::memcpy(data + 0x100 + 11, &efl, 4);
  PutF24(data + 0x100 + 24, 2112.5f);  // optical centre x
  auto* env = new yomble::testing::TestEnvironment({{17, static_cast<uint32_t>(host + kAt)}}, 0, 18);
  With([&](CImageSensorIMX405& chip) {
    sDistortionCalData d{};
    ASSERT_EQ(chip.DistCalDataGet(&d), 0u);
    sDistortionCalDataC306 c;
    std::memcpy(&c, &d, sizeof c);
    EXPECT_EQ(c.version, 0xC306u);
    EXPECT_DOUBLE_EQ(c.efl, 4.25);
    EXPECT_DOUBLE_EQ(c.oc_x, -2112.5);  // negated for module model 1
    EXPECT_EQ(c.outputWidth[0], 672u);
    EXPECT_EQ(c.outputWidth[1], 1152u);
    EXPECT_EQ(c.outputHeight4x3[1], 864u);
    EXPECT_EQ(c.outputHeight16x9[0], 360u);
    EXPECT_EQ(chip.DistCalDataGet(nullptr), 1u);
  });
  delete env;
}

// The build information's posture byte and the distortion section's
// pixel size (0.9 um when none is stored) in the distortion record, and
// its two distortion-factor words, bit for bit, in the focus record, kept
// through a second identification. A build-information section too short
// for its byte is logged and leaves the byte alone.
TEST_F(Imx405Syscfg, TheBuildAndDistortionSectionsReachTheRecords) {
  struct Case {
    char const* what;
    uint16_t buildAt;
    uint16_t pixelSize;  // half float
    uint8_t posture;
    double pixel;
    bool shortBuild;
  } const cases[] = {
      {"no pixel size stored", 0x300, 0x0000, 0x5A, static_cast<double>(0.9f), false},
      {"a stored pixel size", 0x300, 0x3D00, 0x5A, 1.25, false},
      {"build information cut short", 0x3E0, 0x3D00, 0x00, 1.25, true},
  };
  float const m = 0.0014017592f, b = 4.1389198f;
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(window, 0, kWindow);
      double const t[3] = {0, 0, 0};
      Block(2, t, t);
      Length(0x400);
      data[0x1A] = 0x00, data[0x1B] = 0x01;  // distortion at 0x100
      data[0x14] = static_cast<uint8_t>(c.buildAt), data[0x15] = static_cast<uint8_t>(c.buildAt >> 8);
      if (!c.shortBuild) data[c.buildAt + 0x30] = 0x5A;
      uint8_t* d = data + 0x100;
      d[437] = static_cast<uint8_t>(c.pixelSize), d[438] = static_cast<uint8_t>(c.pixelSize >> 8);
      std::memcpy(d + 0xEE, &m, 4);
      std::memcpy(d + 0xF2, &b, 4);
      auto* env = new yomble::testing::TestEnvironment({{17, static_cast<uint32_t>(host + kAt)}}, 0, 18);
      Found(smb, [&](CImageSensorIMX405& chip) {
        EXPECT_EQ(Logged("syscfg section BuildInfo out of range"), c.shortBuild) << yomble::testing::Captured();
        sDistortionCalData r{};
        ASSERT_EQ(chip.DistCalDataGet(&r), 0u);
        EXPECT_EQ(r.dual_info_CalibrationPosture, c.posture);
        sDistortionCalDataC306 v;
        std::memcpy(&v, &r, sizeof v);
        EXPECT_DOUBLE_EQ(v.pixelSize, c.pixel);
        EXPECT_DOUBLE_EQ(v.pixSize_nm, c.pixel * 1000.0);
        for (int pass = 0; pass < 2; ++pass) {
          sApsCalData a{};
          ASSERT_EQ(chip.ApsCalDataGet(&a), 0u);
          EXPECT_EQ(std::memcmp(&a.dynamicDistortionFactor_m, &m, 4), 0);
          EXPECT_EQ(std::memcmp(&a.dynamicDistortionFactor_b, &b, 4), 0);
          EXPECT_EQ(chip.ModuleInfoGet(), 0u);
        }
      });
      delete env;
    }
  });
}

// The colour re-calibration section: the ratios times 8 into the driver's
// record, and the whole 20-byte record (mode, ratios, AE ratio) into the
// module record's re-calibration words, its absolute colour values left 0.
TEST_F(Imx405Syscfg, TheColourSectionReachesTheModuleRecord) {
  double const t[3] = {0, 0, 0};
  Block(1, t, t);
  data[0x12] = 0x80;  // at 0x80
  uint8_t* c = data + 0x80;
  c[0] = 1;
  c[2] = 100;                  // r / g
  c[4] = 50;                   // b / g
  c[10] = 0x00, c[11] = 0x3C;  // 1.0 as a half float
  auto* env = new yomble::testing::TestEnvironment({{17, static_cast<uint32_t>(host + kAt)}}, 0, 18);
  With([&](CImageSensorIMX405& chip) {
    sDualColorReCalData const& r = *chip.ColorReCalGet();
    EXPECT_EQ(r.mode, 1u);
    EXPECT_EQ(r.rg[0], 800);
    EXPECT_EQ(r.bg[0], 400);
    EXPECT_FLOAT_EQ(r.aeRatio[0], 1.0f);
    sCImageSensorModuleInfo const& m = *chip.ModuleInfoRecordGet();
    sDualColorReCalData kept;
    std::memcpy(&kept, m.tail, sizeof kept);
    EXPECT_EQ(std::memcmp(&kept, &r, sizeof kept), 0);
    EXPECT_EQ(kept.mode, 1u);
    EXPECT_EQ(kept.rg[0], 800);
    EXPECT_EQ(kept.bg[0], 400);
    EXPECT_FLOAT_EQ(kept.aeRatio[0], 1.0f);
    for (uint16_t v : m.colorCal) EXPECT_EQ(v, 0);
    EXPECT_EQ(chip.ModuleModelGet(), 1u);  // the extrinsic section too
  });
  delete env;
}

// Blocks and sections the host got wrong: refused or skipped with a log,
// nothing read outside the block, the records left as they were.
TEST_F(Imx405Syscfg, MalformedBlocksAndSectionsAreRefused) {
  double const t[3] = {1, 2, 3}, r[3] = {0, 0, 0};
  struct Case {
    char const* what;
    uint64_t address;
    int32_t length;
    uint8_t revision;
    uint16_t extOffset;
    char const* log;
  } const cases[] = {
      {"zero length", kAt, 0, 3, kExt, "length out of range"},
      {"negative length", kAt, -36, 3, kExt, "length out of range"},
      {"over 64 KiB", kAt, 64 * 1024 + 1, 3, kExt, "length out of range"},
      {"data past the window", kAt, 16384, 3, kExt, "outside the shared window"},
      {"header past the window", 16384 - 20, 0x200, 3, kExt, "outside the shared window"},
      {"below the window", static_cast<uint64_t>(-64), 0x200, 3, kExt, "outside the shared window"},
      {"revision 2", kAt, 0x200, 2, kExt, "syscfg header revision 0x2 unsupported"},
      {"section beyond the data", kAt, 0x200, 3, 0x300, "syscfg section ExtCal out of range"},
      {"section cut short", kAt, 0x200, 3, 0x200 - 20, "syscfg section ExtCal out of range"},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(window, 0, kWindow);
      Block(1, t, r);
      Length(c.length);
      data[2] = c.revision;
      data[0x16] = static_cast<uint8_t>(c.extOffset), data[0x17] = static_cast<uint8_t>(c.extOffset >> 8);
      if (c.extOffset + 62 <= 0x200) std::memcpy(data + c.extOffset, data + kExt, 62);
      auto* env = new yomble::testing::TestEnvironment({{17, static_cast<uint32_t>(host + c.address)}}, 0, 18);
      Found(smb, [&](CImageSensorIMX405& chip) {
        EXPECT_TRUE(Logged(c.log)) << yomble::testing::Captured();
        sExtBaseCalData e{};
        ASSERT_EQ(chip.ExtBaseCalDataGet(&e), 0u);
        EXPECT_EQ(e.version, 0u);
        EXPECT_EQ(chip.ExtBaseCalDataGet(nullptr), 1u);
        EXPECT_EQ(chip.ExtBaseCalDataSet(nullptr), 1u);
      });
      delete env;
    }
  });
}

// The packed defects: the cluster of category 0, the 27-bit records of
// category 1 and the next category at the following byte, category 11 at
// its own bit; pixels off the array skipped.
TEST_F(Imx405, PackedDefects) {
  std::vector<uint8_t> image = Image();
  image[0x0E00] = 2;  // category 0: X = 8, Y = 44 and X = 7, Y = 54
  image[0x0E01] = 2;  // category 1
  image[0x0E02] = 1;  // category 2
  uint32_t pos = 0x0E0B * 8;
  PutBits(image, pos, 8u << 12 | 44, 25);
  PutBits(image, pos, 7u << 12 | 54, 25);
  pos = (pos + 7) / 8 * 8;
  PutBits(image, pos, 108u << 12 | 144, 27);
  PutBits(image, pos, 208u << 12 | 244, 27);
  pos = (pos + 7) / 8 * 8;
  PutBits(image, pos, 308u << 12 | 344, 27);
  image[0x084C] = 1;
  pos = 0x084D * 8 + 2;  // bit 5
  PutBits(image, pos, 408u << 12 | 444, 25);
  sensor.Image(image);
  With([&](CImageSensorIMX405& chip) {
    std::vector<std::pair<int, int>> got;
    for (uint32_t k = 0; k < chip.DefectCountGet(); ++k)
      got.emplace_back(chip.DefectsGet()[k].row, chip.DefectsGet()[k].col);
    std::vector<std::pair<int, int>> const want = {{0, 0},     {0, 1},     {1, 0},     {1, 1},    {2, 0},  {2, 1},
                                                   {3, 0},     {3, 1},     {10, 0},    {11, 0},   {12, 0}, {13, 0},
                                                   {100, 100}, {200, 200}, {300, 300}, {400, 400}};
    EXPECT_EQ(got, want);
    // Configuration 6 bins by two keeping the colour phase, after its
    // read-out start of row 400.
    uint32_t count = 0;
    EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, nullptr), 0u);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(chip.StaticDefectTableGet(9, nullptr, &count, nullptr), 1u);
    EXPECT_EQ(count, 0u);
  });
}

// Lens shading: the version-2 grid's corners moved half-way to their
// inner diagonal node whatever the check says; version 3 is 17 x 13
// wherever the block lies.
TEST_F(Imx405, LensShadingCheckAndCornerSmoothing) {
  std::vector<uint8_t> image = Image();
  uint8_t* b = image.data() + 0x00C0;
  b[0] = 2 << 2 | 3;
  for (int k = 0; k < 660; ++k) b[4 + k] = 100;
  b[4 + 1 * 15 + 1] = 120;  // channel 0's inner top-left node
  b[4 + 0] = 10;
  b[4 + 165 + 9 * 15 + 13] = 0;  // channel 1's inner bottom-right node
  b[1] = 0x5A;                   // a wrong check byte
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX405& chip) {
      EXPECT_EQ(chip.LscVersionGet(), 2);
      uint8_t cols = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&cols, &rows, &size);
      EXPECT_EQ(cols, 15);
      EXPECT_EQ(rows, 11);
      EXPECT_EQ(size, 660);
      std::vector<uint8_t> grid(884);
      std::vector<float> x(17), y(13);
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(grid[0], 10 + (120 - 10) / 2);
      EXPECT_EQ(grid[1], 110);
      EXPECT_EQ(grid[15], 110);
      EXPECT_EQ(grid[165 + 10 * 15 + 14], 50);
      EXPECT_EQ(grid[165 + 10 * 15 + 13], 50);
      EXPECT_EQ(grid[20], 100);  // not a corner node
      EXPECT_FLOAT_EQ(x[6], 0.43f);
      EXPECT_FLOAT_EQ(y[10], 0.99f);
    });
    // The right check byte: valid.
    b[0] = 2 << 2 | 3;
    b[1] = CImageSensor::ComputeCRC8(b + 2, 670, 0xEA);
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX405& chip) {
      uint8_t valid = 9;
      std::vector<uint8_t> grid(884);
      chip.PerModuleLSCGet(&valid, grid.data(), nullptr, nullptr);
      EXPECT_EQ(valid, 1);
    });
    b[0] = 3 << 2 | 3;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX405& chip) {
      uint8_t cols = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&cols, &rows, &size);
      EXPECT_EQ(cols, 17);
      EXPECT_EQ(rows, 13);
      EXPECT_EQ(size, 884);
      EXPECT_EQ(chip.LscBaseGet(), 0x00C0u);
    });
  });
}


// The phase-detection view per configuration with the chip's descriptor:
// origin start + binning factor x crop, size binning factor x output
// size, the SIFR configuration's doubled height halved back; any index
// past the table gives the base's zeroed record and 0.
// The focus sites of the chip's descriptor (2x1 HHC): its two patterns
// (H0, H1) of 524 x 394 sites each.
constexpr uint32_t kFocusSites = 2 * 524 * 394;

TEST_F(Imx405, PhaseDetectionViewPerConfiguration) {
  struct Case {
    uint32_t config;
    int32_t x, y, width, height, bin;
    uint32_t photo;
  } const cases[] = {
      {0, 0, 0, 4224, 3176, 1, 1},   {4, 0, 4, 4224, 3168, 1, 1}, {6, 0, 400, 4224, 2376, 2, 0},
      {8, 96, 80, 4032, 3024, 1, 1}, {5, 0, 396, 4224, 2384, 1, 0},
  };
  With([&](CImageSensorIMX405& chip) {
    CImageSensor const& base = chip;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      PDAF::Sensor s{};
      EXPECT_EQ(base.PDAFInfoGet(c.config, &s), c.photo);
      EXPECT_EQ(s.descr, PDAF::SensorDescr::Get(4));
      EXPECT_NE(s.unit, nullptr) << "the module's calibration decoded";
      EXPECT_EQ(s.x, c.x);
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.binX, c.bin);
      EXPECT_EQ(s.binY, c.bin);
      EXPECT_EQ(static_cast<uint32_t>(s.intent), c.photo);
    }
    for (uint32_t bad : {9u, 0xFFFFu, 0xFFFFFFFFu}) {
      PDAF::Sensor s{};
      s.x = 7;
      EXPECT_EQ(base.PDAFInfoGet(bad, &s), 0u) << bad;
      EXPECT_EQ(s.descr, nullptr) << bad;
      EXPECT_EQ(s.x, 0) << bad;
    }
    EXPECT_EQ(base.PDAFInfoGet(0, nullptr), 0u);
    // Every focus site of the descriptor, whichever window is asked.
    EXPECT_EQ(base.FocusPixelMaxCountGet(false), kFocusSites);
    EXPECT_EQ(base.FocusPixelMaxCountGet(true), kFocusSites);
  });
}

// The module's phase-detection calibration: the gain map from 0x0B00 and
// the crosstalk from 0x0C40 decode with the chip's descriptor (2x1 HHC) at
// the module's probe; the configurations' records carry the unit.
TEST_F(Imx405, ThePhaseDetectionCalibrationDecodesFromTheModulesTwoAreas) {
  std::vector<uint8_t> image = Image();
  image[0x0B00] = image[0x0B01] = 0xFF;  // the first 13-bit sample (H1's first) all ones
  image[0x0C40 + 48 * 7] = 100;          // crosstalk block 7 (H1 below), its first sample
  sensor.Image(image);
  With([&](CImageSensorIMX405& chip) {
    CImageSensor const& base = chip;
    PDAF::Sensor s{};
    base.PDAFInfoGet(0, &s);
    ASSERT_NE(s.unit, nullptr);
    EXPECT_EQ(s.unit->gain[PDAF::H1][0], 8191);
    EXPECT_EQ(s.unit->xtalk[PDAF::H1][PDAF::BELOW][0], 100);
    PDAF::Sensor other{};
    base.PDAFInfoGet(8, &other);
    EXPECT_EQ(other.unit, s.unit) << "one unit for every configuration";
  });
}

// The thumbnails' divisors and sizes: both sizes only when both outputs
// are given, 0 for a zero divisor or a configuration past the table.
TEST_F(Imx405, ThumbnailDivisorsAndSizes) {
  With([&](CImageSensorIMX405& chip) {
    CImageSensor const& base = chip;
    uint32_t h = 0, v = 0, w = 1, t = 1;
    base.ThumbnailGet(0, &h, &v, &w, &t);
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(v, 8u);
    EXPECT_EQ(w, 528u);
    EXPECT_EQ(t, 397u);
    w = t = 1;
    base.ThumbnailGet(6, nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 1u);
    base.ThumbnailGet(9, nullptr, nullptr, &w, &t);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(t, 0u);
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ASSERT_EQ(chip.ThumbnailSet(0, 4), 0u);
    base.ThumbnailGet(0, &h, &v, &w, &t);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(t, 794u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].width, 0u);
    EXPECT_EQ(chip.StreamInfoGet(0)[1].height, 397u);
  });
}

// Debug level 104 prints the focus calibration: the limits at 0x0059 when
// byte 0x0050 has bit 1, else at 0x0040; format 0x0D signed plus 0x400
// ("QT"), 0x0E unsigned ("QV"), any other 0 and 0 untagged; the peaks.
TEST_F(Imx405, DebugLevel104PrintsTheFocusCalibration) {
  struct Case {
    uint8_t format, flags;
    char const* infinity;
    char const* macro;
  } const cases[] = {
      {0x0D, 0x00, "QT AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:     1019",
       "QT AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:          1124"},
      {0x0D, 0x02, "QT AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:     1040",
       "QT AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:          1056"},
      {0x0E, 0x00, "QV AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:    65531",
       "QV AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:           100"},
      {0x07, 0x00, " AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC:        0",
       " AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:             0"},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.infinity);
      std::vector<uint8_t> image = Image();
      image[0x0001] = c.format;
      image[0x0050] = c.flags;
      image[0x0040] = 0xFF, image[0x0041] = 0xFB;  // -5
      image[0x0042] = 0x00, image[0x0043] = 0x64;  // 100
      image[0x0059] = 0x00, image[0x005A] = 0x10;  // 16
      image[0x005B] = 0x00, image[0x005C] = 0x20;  // 32
      image[0x007E] = 0x2C, image[0x007F] = 0x01;  // peaks 300 and 700 (low byte first)
      image[0x0080] = 0xBC, image[0x0081] = 0x02;
      sensor.Image(image);
      Found(smb, [&](CImageSensorIMX405& chip) {
        yomble::testing::Clear();
        int const level = chip.DbgLevelGet();
        EXPECT_EQ(chip.DbgLevelSet(104), level);
        EXPECT_EQ(chip.DbgLevelGet(), level);  // not stored
        EXPECT_TRUE(Logged(c.infinity));
        EXPECT_TRUE(Logged(c.macro));
        EXPECT_TRUE(Logged("AF Infinity Down peak (pINFD) 11 bit unsigned DAC:             300"));
        EXPECT_TRUE(Logged("AF Macro Up peak (pMCUP) 11 bit unsigned DAC:                  700"));
      });
    }
  });
}

}  // namespace

// The 24 MHz input clock: boot argument 0 bit 30 picks the 24 MHz banner
// and clock words, boards 0xC2 and 0xC3 the clock words and their line.
TEST_F(Imx405, TheTwentyFourMegahertzClockByBootArgumentOrBoard) {
  struct Case {
    uint32_t arg, board;
    char const* banner;
    bool clock24, boardLine;
  } const cases[] = {
      {0, 0, "IMX405 ES2 Sensor C4001 Config FW Ver: 1.1.1, Cfg#: 0\n", false, false},
      {1u << 30, 0, "IMX405 ES2 Sensor 24MHz C4001 Config FW Ver: 21.1.1, Cfg#: 0\n", true, false},
      {0, 0xC2, "IMX405 ES2 Sensor C4001 Config FW Ver: 1.1.1, Cfg#: 0\n", true, true},
      {0, 0xC3, "IMX405 ES2 Sensor C4001 Config FW Ver: 1.1.1, Cfg#: 0\n", true, true},
      {0, 0xC4, "IMX405 ES2 Sensor C4001 Config FW Ver: 1.1.1, Cfg#: 0\n", false, false},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.board);
      auto* env = new yomble::testing::TestEnvironment({{0, c.arg}}, c.board, 18);
      Found(smb, [&](CImageSensorIMX405& chip) {
        ClearWrites();
        yomble::testing::Clear();
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        EXPECT_TRUE(Logged(c.banner)) << yomble::testing::Captured();
        EXPECT_EQ(WriteOf(0x0124) != 0, c.clock24);
        if (c.clock24) {
          EXPECT_EQ(Word(0x0124), 0x1800u);
          EXPECT_EQ(Reg(0x0304), 2u);
        }
        EXPECT_EQ(Logged("IMX405 running on 24.000MHz\n"), c.boardLine);
        EXPECT_EQ(Reg(0x5204), 0u);
      });
      delete env;
    }
  });
}

// The temperature is measured only while streaming (and the next one
// started); the stop puts the link transmitter down.
TEST_F(Imx405, TemperatureWhileStreamingAndTheStop) {
  With([&](CImageSensorIMX405& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    sensor.Set(0x012A, 0x07), sensor.Set(0x012B, 0xFF);  // 2047: 105 - 9
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 96);
    EXPECT_EQ(Reg(0x0129), 1u);
    sensor.Set(0x012A, 0x00), sensor.Set(0x012B, 0x00);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), -9);
    chip.StreamingStop();
    sensor.Set(0x012A, 0x07);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), -9);  // the last one measured
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(Reg(0x0100), 0u);
    EXPECT_EQ(Reg(0xD640), 1u);
    EXPECT_EQ(Reg(0x0510), 0u);
    EXPECT_EQ(Reg(0x0500), 0u);
    sensor.Set(0x0018, 0x2A);
    EXPECT_EQ(chip.GetFrameCount(), 0x2Au);
    // The information record and the SIFR frame's read-out offset.
    sCImageSensorInfo info = {};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x10u);
    EXPECT_EQ(info.i2cClock, 1000000u);
    EXPECT_EQ(info.testPatterns, 9u);
    EXPECT_EQ(info.interface, 1u);
    EXPECT_EQ(info.longestFrameUs, 1000000u);
    EXPECT_EQ(info.chipWord, 0x00E60178u);
    EXPECT_EQ(chip.OffsetForSifrRDHeightGet(), 113u);
  });
}

// The inverse binning factor of the chip's family: 64 asks for 4.0
// (1024), 256 for 1.0, any other value keeps the factor.
TEST_F(Imx405, TheInverseBinningFactor) {
  With([&](CImageSensorIMX405& chip) {
    struct Case {
      uint16_t asked, factor;
    } const cases[] = {{64, 1024}, {100, 1024}, {256, 256}, {0, 256}, {0xFFFF, 256}, {64, 1024}};
    for (Case const& c : cases) {
      EXPECT_EQ(chip.InverseBinningGainFactorSet(c.asked), 0u) << c.asked;
      EXPECT_EQ(chip.BinningGainFactorGet(), c.factor) << c.asked;
    }
  });
}
