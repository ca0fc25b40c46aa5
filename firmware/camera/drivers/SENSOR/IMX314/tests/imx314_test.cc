// The IMX314 and IMX354 on the sensor model at 0x10: the pair told apart
// through 0xD400, ES1 / ES2 by 0x1007, the calibration image's map (none:
// a zeroed record), the seven defect classes (a class-1 block, the cap of
// 220), exposure and rate limits, charge pump and context switches, and
// host indices out of range.
#include "camera/imx314.h"

#include <cstring>
#include <vector>

#include "camera/bus_controllers.h"
#include "link_sensor_rig.h"

namespace {

using camera::testing::PutBits;

// Format 3 (map A), defects in the second layout.
std::vector<uint8_t> Image314() {
  // The bytes not set here stay zero, so each defect class reads a count of 0 and the tests start
  // from an image without defects. Byte 2150 is zero as well, which is what selects the second
  // layout.
  std::vector<uint8_t> image(2176);
  image[0] = 3;
  return image;
}

// Presents the model as an IMX314 of revision 3 (ES2). A test that wants another chip or revision
// overwrites the identity registers before it attaches a driver.
class Imx314 : public camera::testing::LinkSensorRig<CImageSensorIMX314> {
 protected:
  Imx314() : LinkSensorRig(0x0314, 2, CImageSensorIMX314::kAddress, &CImageSensorIMX314::IsAttached) {
    sensor.Set(0xD400, 0x03);
    sensor.Set(0xD401, 0x14);
    sensor.Set(0x1007, 0x16);
  }
};

TEST_F(Imx314, TheImx354IsToldApartThroughD400) {
  sensor.Image(Image314());
  Session([&](CSMBusController* smb) {
    EXPECT_EQ(CImageSensorIMX354::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    // Changing the low byte alone turns 0x0314 into 0x0354, and the two probes swap their answers.
    // The caller owns the driver a probe returns and has to delete it.
    sensor.Set(0xD401, 0x54);
    EXPECT_EQ(CImageSensorIMX314::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0), nullptr);
    CImageSensor* s = CImageSensorIMX354::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IDGet(), 0x354u);
    EXPECT_EQ(s->ModuleInfoGet(), 0u);
    EXPECT_EQ(s->ConfigSet(2), 0u);
    EXPECT_EQ(s->ConfigGet(2)->readOutY, 88);
    EXPECT_EQ(Reg(0x0326), 0xB0);
    delete s;
    // A module naming the other chip: nothing on the bus.
    std::vector<uint8_t> raw(64);
    // The zeroed buffer is viewed as a module description, so every field but the sensorId set
    // below reads as zero.
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x314;
    // Drops the transfers of the probes above, so that the count of zero speaks for this probe
    // alone: the module's ID is compared before the bus is touched.
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX354::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
  });
}

TEST_F(Imx314, RevisionByTheIdentityRegisters) {
  struct Case {
    uint8_t r1007, d401;
    uint8_t revision;
    // Rows two and three each spoil one register of the ES2 pair, 0x1007 or 0xD401, and either is
    // enough to fall back to the 1 in 0x0008. The third row also shows that 0x99 in 0xD401 still
    // attaches as an IMX314, where 0x54 is refused.
    uint16_t minRate;  // configuration 0's
  } const cases[] = {{0x16, 0x14, 3, 296}, {0x10, 0x14, 1, 297}, {0x16, 0x99, 1, 297}};
  sensor.Image(Image314());
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Set(0x1007, c.r1007);
      sensor.Set(0xD401, c.d401);
      sensor.Set(0x0008, 1);
      Found(smb, [&](CImageSensorIMX314& chip) {
        // 0x0008 reads 1; ES2 only when 0xD400 confirms.
        EXPECT_EQ(chip.ChipRevisionGet(), c.revision);
        EXPECT_EQ(chip.ConfigGet(0)->minFrameRate, c.minRate);
      });
    }
  });
}

TEST_F(Imx314, ExposureRateAndGainLimits) {
  sensor.Image(Image314());
  With([&](CImageSensorIMX314& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 2528u);
    // Exposures are passed in pixel clocks, so a time of n lines is n times the line length.
    uint32_t const line = chip.LineLengthGet();
    // The division rounds down and the result is then held between 1 and the frame length less 8.
    // One clock short of a line gives 0 and is raised to 1; 100000 lines are cut to 2528 - 8 =
    // 2520.
    struct {
      uint32_t exposure, lines;
    } const cases[] = {{0, 1}, {line - 1, 1}, {10 * line, 10}, {100000u * line, 2520}};
    for (auto const& c : cases) {
      EXPECT_EQ(chip.ExposureUpdate(c.exposure), 0u);
      EXPECT_EQ(Word(0x015E), c.lines) << c.exposure;
    }
    // The frame length goes first, then the integration within it.
    ClearWrites();
    // 3000 is 0x0BB8. The 2995 lines asked for exceed 3000 - 8 = 2992, so 0x0BB0 is written. The
    // comparison covers the order of the writes too, not just the final register contents.
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(3000, 2995 * line), 0u);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{
                             {0x0166, 0x0B}, {0x0167, 0xB8}, {0x015E, 0x0B}, {0x015F, 0xB0}}));
    EXPECT_EQ(chip.FrameLengthGet(), 3000u);
    // A frame shorter than the margin: still the shortest, never wrapped.
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(4, 100 * line), 0u);
    EXPECT_EQ(Word(0x015E), 1u);
    // A rate below the configuration's minimum is raised to it and the rate in force is returned;
    // 296 is the ES2 minimum of configuration 0 from the revision test.
    EXPECT_EQ(chip.FrameRateSet(100), 296u);
    uint16_t g = 1000;
    // The query returns the register code and rewrites g with the gain that code really gives. The
    // pairs fit 65536 / (256 - code): code 190 gives 992, while 191 would give 1008 and overshoot
    // the 1000 asked for. A request of 0 is raised to 256, code 0.
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 190u);
    EXPECT_EQ(g, 992);
    g = 0;
    EXPECT_EQ(chip.SensorAnalogGainQuery(g), 0u);
    EXPECT_EQ(g, 256);
    EXPECT_EQ(chip.Standby(false), 0);
    EXPECT_EQ(Reg(0x0100), 0);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord, 0x01000174u);
    EXPECT_EQ(info.i2cClock, 400000u);
    EXPECT_EQ(info.testPatterns, 7u);
  });
}

TEST_F(Imx314, HostIndicesOutOfRange) {
  sensor.Image(Image314());
  With([&](CImageSensorIMX314& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    // The charge pump has two entries.
    for (unsigned long index : {2ul, 3ul, 0xFFFFFFFFul}) {
      // The two calls refuse differently: the setter returns 1, the getter a frequency of 0.
      EXPECT_EQ(chip.ChargePumpFreqConfigSet(index), 1u) << index;
      EXPECT_EQ(chip.ChargePumpFreqGet(index), 0u);
    }
    EXPECT_EQ(chip.ChargePumpFreqConfigSet(1), 0u);
    EXPECT_EQ(chip.ChargePumpFreqGet(1), 21857142u);
    for (unsigned long index : {5ul, 9ul, 0xFFFFFFFFul}) EXPECT_EQ(chip.ConfigSet(index), 1u);
    for (unsigned long index : {17ul, 100ul}) EXPECT_EQ(chip.MipiFreqConfigSet(index), 1u);
    EXPECT_EQ(chip.MipiFreqGet(0), 1555000000u);
    // Starts at 9 so that the 0 below must have been written by the refused call.
    uint32_t count = 9;
    EXPECT_EQ(chip.StaticDefectTableGet(5, nullptr, &count, nullptr), 1u);
    EXPECT_EQ(count, 0u);
    // Context switches only between 0 and 4.
    uint32_t out = 0;
    // The third argument receives the configuration to use: the wanted one, 4, when the switch is
    // possible, and the current one, 1, when it is refused with 0xFFFF.
    EXPECT_EQ(chip.IsContextSwitchRequired(0, 4, &out), 0u);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(chip.IsContextSwitchRequired(1, 4, &out), 0xFFFFu);
    EXPECT_EQ(out, 1u);
    // None of these refusals may disturb the state, which the index and the context flag confirm
    // right after the loop.
    for (uint32_t config : {1u, 2u, 3u, 0xFFFFu}) EXPECT_EQ(chip.ContextSwitchTo(config), 1u) << config;
    EXPECT_EQ(chip.ConfigIndexGet(), 0);
    EXPECT_FALSE(chip.SecondContextGet());
    // The argument names the configuration being left, not the target: ContextSwitchTo(0) ends in
    // 4 with 0x0150 set, and ContextSwitchTo(4) goes back to the first context.
    EXPECT_EQ(chip.ContextSwitchTo(0), 0u);
    EXPECT_EQ(chip.ConfigIndexGet(), 4);
    EXPECT_TRUE(chip.SecondContextGet());
    EXPECT_EQ(Reg(0x0150), 1);
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);  // kept for the return
    EXPECT_EQ(chip.ContextSwitchTo(4), 0u);
    EXPECT_FALSE(chip.SecondContextGet());
    EXPECT_EQ(Word(0x030C), 1584u);
  });
}

TEST_F(Imx314, AnImageWithoutAMapGivesAZeroedRecord) {
  // A fill of 0x5A makes the zeros expected below meaningful: a field decoded from this image by
  // mistake would not read as 0. Format byte 7 selects neither map.
  std::vector<uint8_t> image(2176, 0x5A);
  image[0] = 7;
  sensor.Image(image);
  With([&](CImageSensorIMX314& chip) {
    EXPECT_FALSE(chip.NvmMapSet());
    // The log shows the first five image bytes as they were read, starting with the unknown
    // format.
    EXPECT_TRUE(Logged("IMX314 NVM: 0x07, 0x5a, 0x5a, 0x5a, 0x5a"));
    EXPECT_EQ(chip.DefectCountGet(), 0u);
    EXPECT_EQ(chip.getSensorSerialNumString(), 1u);
    sCImageSensorModuleInfo const& m = *chip.ModuleInfoRecordGet();
    EXPECT_EQ(m.year, 0);
    EXPECT_EQ(m.colorCal[0], 0);
    EXPECT_EQ(m.identity[1], 0);
    EXPECT_EQ(m.serial[0], 0);
  });
}

TEST_F(Imx314, DefectClassesDecodeAndStopAtTheCap) {
  std::vector<uint8_t> image = Image314();
  // Second layout (byte 2150 & 7 != 1): class 1 at 1602, one record with
  // column field 108 and row field 156.
  image[1602] = 1;
  uint32_t pos = 1603 * 8;
  // The fields are stored with an offset of 8 for columns and 56 for rows: 108 - 8 = 100 and 156 -
  // 56 = 100. A 24-bit record is 12 bits of column above 12 bits of row.
  PutBits(image, pos, 108u << 12 | 156u, 24);
  // Class 0 at 1536: one record, kind 1: (c, r) and (c + 2, r + 2).
  image[1536] = 1;
  pos = 1537 * 8;
  // A 26-bit record keeps its kind in the two lowest bits, which moves the row up by 2 and the
  // column by 14. The stored 28 and 86 decode to column 20 and row 30.
  PutBits(image, pos, (20u + 8) << 14 | (30u + 56) << 2 | 1u, 26);
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX314& chip) {
      // Two pixels from the class-0 pair and eight from the class-1 block. Class 0 comes first in
      // the list, so the block starts at entry 2.
      ASSERT_EQ(chip.DefectCountGet(), 10u);
      sSensorDefect const* d = chip.DefectsGet();
      EXPECT_EQ(d[0].col, 20);
      EXPECT_EQ(d[0].row, 30);
      EXPECT_EQ(d[1].col, 22);
      EXPECT_EQ(d[1].row, 32);
      EXPECT_EQ(d[2].col, 100);
      EXPECT_EQ(d[2].row, 100);
      EXPECT_EQ(d[3].col, 101);
      EXPECT_EQ(d[9].row, 103);
      uint32_t count = 0;
      sCIspStaticDPCData records[16] = {};
      // Without an info record the call still fills the count and the caller's array, whose 16
      // slots leave room for the 10 entries.
      EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, records), 0u);
      EXPECT_EQ(count, 10u);
      // The ISP's copy: from a cache line's start, four bytes an entry.
      sCImageSensorStaticDefecTableInfo info{};
      EXPECT_EQ(chip.StaticDefectTableGet(0, &info, &count, records), 0u);
      EXPECT_NE(info.address, 0u);
      EXPECT_EQ(info.address % 64, 0u);
      EXPECT_EQ(info.bytes, 40u);
    });
    // Every class at its cap with distinct pixels: 251 described, 220
    // kept, one warning.
    std::vector<uint8_t> full = Image314();
    // Runs on across all classes and is not reset for each, since it is what keeps the pixels of
    // different classes apart.
    uint32_t k = 0;
    // Each class has a count byte at its offset with the packed records right after it. The caps
    // add up to 165 records; the 251 pixels come from classes that describe more than one pixel
    // per record.
    struct {
      uint16_t at;
      uint8_t cap, bits;
    } const classes[] = {{1536, 20, 26}, {1602, 5, 24}, {1618, 40, 24}, {1739, 59, 24},
                         {1917, 16, 26}, {1970, 15, 25}, {1504, 10, 24}};
    for (auto const& c : classes) {
      full[c.at] = 255;  // above the cap: the cap
      uint32_t p = (c.at + 1u) * 8;
      for (uint32_t r = 0; r < c.cap; ++r, ++k) {
        // A step of 16 columns keeps blocks and pairs from overlapping, so no pixel repeats. With
        // k = 3 the stored column is 56, which decodes to 48; k ends at 164, so every record lies
        // on row 100.
        uint32_t const col = 8 + 16 * (k % 200), row = 56 + 16 * (k / 200) + 100;
        // The kind bits, two in a 26-bit record and one in a 25-bit record, are left at 0.
        uint32_t const rec = c.bits == 26 ? (col << 14 | row << 2) : c.bits == 25 ? (col << 13 | row << 1) : (col << 12 | row);
        // PutBits moves p on by the bits it wrote, so records follow each other without padding
        // and a 25- or 26-bit record can begin in the middle of a byte.
        PutBits(full, p, rec, c.bits);
      }
    }
    sensor.Image(full);
    Found(smb, [&](CImageSensorIMX314& chip) {
      EXPECT_EQ(chip.DefectCountGet(), 220u);
      EXPECT_TRUE(Logged("defect list full at 220 entries"));
    });
  });
}

}  // namespace

namespace {

using Writes = std::vector<std::pair<uint32_t, uint8_t>>;

// Test patterns, black level, thermometer and crop on an ES2 IMX314; the
// strobe and optical centre of the IMX354.
TEST_F(Imx314, PatternsBlackLevelThermometerAndCrop) {
  sensor.Image(Image314());
  With([&](CImageSensorIMX314& chip) {
    ASSERT_EQ(chip.ConfigSet(3), 0u);  // 3088 x 2320
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(2, true), 0u);
    // Words go out high byte first: 0x0F10 is 3856 and 0x0910 is 2320. The mode word at 0x0600
    // comes last, so the size and the colour words are in place before the pattern starts.
    EXPECT_EQ(Written(), (Writes{{0x0624, 0x0F}, {0x0625, 0x10}, {0x0626, 0x09}, {0x0627, 0x10}, {0x0602, 0x03},
                                 {0x0603, 0xFF}, {0x0604, 0x00}, {0x0605, 0x00}, {0x0606, 0x00}, {0x0607, 0x00},
                                 {0x0608, 0x00}, {0x0609, 0x00}, {0x0600, 0x00}, {0x0601, 0x01}}));
    // The host's pattern numbers are not the chip's modes: 0 becomes 2, 2 becomes 1 (above), 5
    // becomes 4 and 6 becomes 9.
    struct {
      uint32_t pattern;
      uint16_t mode;
    } const modes[] = {{0, 0x0002}, {5, 0x0004}, {6, 0x0009}};
    for (auto const& m : modes) {
      EXPECT_EQ(chip.TestPatternSet(m.pattern, true), 0u);
      EXPECT_EQ(Word(0x0600), m.mode) << m.pattern;
    }
    // A pattern of 9 turns it off like a disable.
    ClearWrites();
    EXPECT_EQ(chip.TestPatternSet(9, true), 0u);
    // 0x30EB is written twice with different values, so a check of the final register contents
    // would miss a lost or swapped write. The list has to match in order.
    EXPECT_EQ(Written(), (Writes{{0x30EB, 0x05}, {0x30EB, 0x0C}, {0x300A, 0xFF}, {0x300B, 0xFF}, {0xD589, 0x1F},
                                 {0x0600, 0x00}, {0x0601, 0x00}}));

    ClearWrites();
    EXPECT_EQ(chip.BlackLevelClampEnable(true), 0u);
    EXPECT_EQ(Written(), (Writes{{0xD584, 0x1F}, {0x617E, 0x01}}));
    // Stores a signed 16-bit value high byte first: -5 is 0xFFFB, so 0xFF goes to reg and 0xFB to
    // reg + 1.
    auto word = [&](uint32_t reg, int16_t v) {
      sensor.Set(reg, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
      sensor.Set(reg + 1, static_cast<uint8_t>(v));
    };
    word(0x041A, -5);
    // Four different values show the channel order: within each pair the registers are swapped, so
    // values[0] comes from 0x0426 and values[1] from 0x0422. The second group below is swapped the
    // same way, and entry 4 of each array has its own register.
    word(0x0422, 11), word(0x0426, 22), word(0x042A, 33), word(0x042E, 44);
    word(0x0442, 7), word(0x044A, -1), word(0x044E, -2), word(0x0452, -3), word(0x0456, -4);
    // The 9s tell an entry that was written as 0 from one that was never touched.
    int values[5] = {9, 9, 9, 9, 9}, sifr[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(chip.ReadBlackLevel(values, sifr, true, true, false), 0u);
    EXPECT_EQ(values[4], -5);
    EXPECT_EQ(values[0], 22);
    EXPECT_EQ(values[1], 11);
    EXPECT_EQ(values[2], 44);
    EXPECT_EQ(values[3], 33);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(sifr[k], 0) << k;
    // With just the last flag set, the second array is the one that is read, and the first may be
    // null.
    EXPECT_EQ(chip.ReadBlackLevel(nullptr, sifr, false, false, true), 0u);
    EXPECT_EQ(sifr[4], 7);
    EXPECT_EQ(sifr[0], -2);
    EXPECT_EQ(sifr[1], -1);
    EXPECT_EQ(sifr[2], -4);
    EXPECT_EQ(sifr[3], -3);

    // Not streaming: the last value; streaming: 0x0141 read, 0x0140 set.
    sensor.Set(0x0141, 100);  // 100 x 105 / 254 - 9 = 32
    // Nothing has been measured yet, so the last value is still its initial -1. After streaming
    // stops, the same call repeats the cached 32.
    EXPECT_EQ(chip.SensorTemperatureReadGet(), -1);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 32);
    EXPECT_EQ(Reg(0x0140), 0x01);
    ASSERT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 32);

    uint16_t x = 7, y = 7;
    chip.SensorDigitalCropGet(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 10);
    yomble::testing::Clear();
    ASSERT_EQ(chip.ConfigSet(5), 1u);  // no fifth row on ES2: refused
  });
}

TEST_F(Imx314, TheImx354sStrobeAndOpticalCentre) {
  std::vector<uint8_t> image = Image314();
  // The optical centre's offsets, columns at byte 97 and rows at byte 98.
  image[97] = 12, image[98] = 30;
  sensor.Image(image);
  sensor.Set(0xD401, 0x54);
  Session([&](CSMBusController* smb) {
    CImageSensor* s = CImageSensorIMX354::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ModuleInfoGet(), 0u);
    ASSERT_EQ(s->ConfigSet(2), 0u);  // read-out offset 8, 88
    s->FlashOutRequest(true);
    EXPECT_EQ(Reg(0x0328), 1);
    s->FlashOutRequest(false);
    EXPECT_EQ(Reg(0x0328), 0);
    s->FlashOutTrigger();
    EXPECT_EQ(Reg(0x0320), 1);
    // The strobe output: word 0x5E6E by type, any other type leaves it.
    struct {
      uint32_t type;
      uint8_t high, low;
    } const outputs[] = {{0, 0x00, 0xE0}, {1, 0x00, 0x00}, {2, 0xAB, 0xCD}, {7, 0xAB, 0xCD}};
    for (auto const& o : outputs) {
      // Reloaded in each round, because the word left by types 0 and 1 would otherwise hide
      // whether types 2 and 7 really leave the register alone.
      sensor.Set(0x5E6E, 0xAB);
      sensor.Set(0x5E6F, 0xCD);
      s->StrobeOutputSelect(o.type);
      EXPECT_EQ(Reg(0x5E6E), o.high) << o.type;
      EXPECT_EQ(Reg(0x5E6F), o.low) << o.type;
    }
    short cx = 0, cy = 0;
    s->OpticalCenterGet(&cx, &cy);
    // The image's offset is added to the centre of the full array, then the read-out offset of
    // configuration 2 is taken off: 1932 here and 1112 for the row.
    EXPECT_EQ(cx, 12 + 1928 - 8);
    EXPECT_EQ(cy, 30 + 1170 - 88);
    s->OpticalCenterGet(nullptr, nullptr);
    delete s;
  });
}

}  // namespace

namespace {

// A map-B image (format 240) with its lens-shading block at 96: header
// byte 0 `header`, grid bytes k % 200, the check byte at 96 + 471 made
// to match (or not), and the module bytes of the check's exclusion.
std::vector<uint8_t> ShadingImage(uint8_t header, bool goodCheck, bool excludedModule) {
  std::vector<uint8_t> image(2176);
  image[0] = 240;
  if (excludedModule) {
    // All these bytes lie before the block at 96 and outside its sum, so the check still matches
    // and the grid is refused because of the module alone.
    image[1] = 21, image[3] = 0x4A, image[2] = 12, image[4] = 0x40, image[5] = 0x80;
  }
  image[96] = header, image[97] = 5, image[98] = 7;
  uint32_t sum = uint32_t{header} + 5 + 7;
  for (uint32_t k = 0; k < 468; ++k) {
    image[99 + k] = static_cast<uint8_t>(k % 200);
    sum += image[99 + k];
  }
  // Makes header, grid and check byte add up to 0 modulo 256: a sum ending in 0x34 needs 0xCC.
  // Adding 1 gives the smallest possible mismatch.
  image[96 + 471] = static_cast<uint8_t>(0u - sum + (goodCheck ? 0 : 1));
  return image;
}

TEST_F(Imx314, TheShadingGridItsCheckAndItsCorners) {
  // The header's two low bits must both be set for a valid grid. The bits above them are the lens
  // type, so 0x13 is type 4, 0x0F type 3 and 0x03 type 0.
  struct Case {
    uint8_t header;
    bool goodCheck, excluded;
    uint8_t valid;
  } const cases[] = {
      {0x03, true, false, 1},   // both low bits, the check matches (header bytes counted)
      {0x03, false, false, 0},  // the check byte one off
      {0x01, true, false, 0},   // one low bit: never valid
      {0x02, true, false, 0},
      {0x03, true, true, 0},    // the excluded module
      {0x13, true, false, 1},   // lens type 4
      {0x0F, true, false, 1},   // lens type 3
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Image(ShadingImage(c.header, c.goodCheck, c.excluded));
      Found(smb, [&](CImageSensorIMX314& chip) {
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        chip.PerModuleLSCInfoGet(&columns, &rows, &size);
        EXPECT_EQ(columns, 13);
        EXPECT_EQ(rows, 9);
        // 13 columns by 9 rows by 4 planes, one byte a node.
        EXPECT_EQ(size, 468);
        uint8_t valid = 9;
        std::vector<uint8_t> grid(468, 0xEE);
        float x[13] = {}, y[9] = {};
        chip.PerModuleLSCGet(&valid, grid.data(), x, y);
        EXPECT_EQ(valid, c.valid) << int{c.header} << c.goodCheck << c.excluded;
        EXPECT_FLOAT_EQ(x[0], 0.01f);
        EXPECT_FLOAT_EQ(x[12], 0.99f);
        EXPECT_FLOAT_EQ(y[8], 0.99f);
        // Plane 1 starts at node 117 (image byte 99 + 117: value 117).
        uint8_t const lens = c.header / 4;
        // Runs for the rows with valid 0 as well: the grid is handed out even when its check or
        // header rejects it, and the caller has to look at valid.
        for (uint32_t plane = 0; plane < 4; ++plane) {
          uint8_t const* n = grid.data() + plane * 117;
          auto stored = [&](uint32_t node) { return static_cast<int>((plane * 117 + node) % 200); };
          // For lens types 3 and 4 the corner nodes are carried outward along their row, with b as
          // the node spacing and a as the shift. The 336 used at the far end is b - a for both
          // types: 274 + 62 and 172 + 164.
          int const a = lens == 4 ? -62 : -164, b = lens == 4 ? 274 : 172;
          bool const carried = lens == 3 || lens == 4;
          // The product is formed before the division, which truncates toward zero. At all corners
          // of this grid neighbours differ by 1, so -62 / 274 gives 0 and 336 / 274 gives 1 and
          // the stored value comes back; the larger steps further down make the shift visible.
          auto ahead = [&](uint32_t at, uint32_t next) {
            return carried ? static_cast<uint8_t>(stored(at) + (stored(next) - stored(at)) * a / b)
                           : static_cast<uint8_t>(stored(at));
          };
          auto beyond = [&](uint32_t at, uint32_t before) {
            return carried ? static_cast<uint8_t>(stored(before) + (stored(at) - stored(before)) * 336 / b)
                           : static_cast<uint8_t>(stored(at));
          };
          // The corners of a 13 by 9 plane are nodes 0, 12, 104 (8 x 13) and 116. Node 50 lies
          // inside and has to stay as stored.
          EXPECT_EQ(n[0], ahead(0, 1)) << plane;
          EXPECT_EQ(n[12], beyond(12, 11)) << plane;
          EXPECT_EQ(n[104], ahead(104, 105)) << plane;
          EXPECT_EQ(n[116], beyond(116, 115)) << plane;
          EXPECT_EQ(n[50], stored(50));
        }
      });
    }
    // Worked corners of plane 0 for lens type 4 on larger steps: node 0 =
    // 100 + (200 - 100) * -62 / 274 = 78, node 12 = 100 + (150 - 100) * 336
    // / 274 = 161.
    std::vector<uint8_t> four = ShadingImage(0x13, true, false);
    // Nodes 0, 1, 11 and 12 of plane 0. The check byte is not recomputed and no longer matches, so
    // valid is not compared here; the corners do not depend on it.
    four[99] = 100, four[100] = 200, four[110] = 100, four[111] = 150;
    sensor.Image(four);
    Found(smb, [&](CImageSensorIMX314& chip) {
      uint8_t grid[468] = {};
      uint8_t valid = 0;
      chip.PerModuleLSCGet(&valid, grid, nullptr, nullptr);
      EXPECT_EQ(grid[0], 78);
      EXPECT_EQ(grid[11], 100);
      EXPECT_EQ(grid[12], 161);
    });
    // Map A (format 3): the check counts the grid only; a larger step to
    // show the extrapolation: node 0 = 100 + (200 - 100) * -164 / 172 = 5,
    // node 11 = 100, node 12 = 100 + (150 - 100) * 336 / 172 = 197.
    std::vector<uint8_t> a = Image314();
    // Map A keeps the block at 288, with the grid from 291 and the check byte at 759. This header
    // is lens type 3 with both valid bits set.
    a[288] = 0x0F;
    a[291] = 100, a[292] = 200, a[302] = 100, a[303] = 150;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 468; ++k) sum += a[291 + k];
    // The grid adds up to 550, or 0x226, so the check byte is 0xDA. Counting the header's 0x0F as
    // map B does would make the check fail.
    a[288 + 471] = static_cast<uint8_t>(0u - sum);
    sensor.Image(a);
    Found(smb, [&](CImageSensorIMX314& chip) {
      uint8_t grid[468] = {};
      uint8_t valid = 0;
      chip.PerModuleLSCGet(&valid, grid, nullptr, nullptr);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(grid[0], 5);
      EXPECT_EQ(grid[11], 100);
      EXPECT_EQ(grid[12], 197);
    });
    // No map: nothing valid, a zeroed grid, no read past the image.
    std::vector<uint8_t> none(2176, 0x33);
    none[0] = 7;
    sensor.Image(none);
    Found(smb, [&](CImageSensorIMX314& chip) {
      uint8_t grid[468] = {};
      // Prefilled so that the zeros expected below must have been written by the call.
      std::memset(grid, 0xEE, sizeof grid);
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, grid, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(grid[0], 0);
      EXPECT_EQ(grid[467], 0);
    });
  });
}

TEST_F(Imx314, ConstantAnswers) {
  sensor.Image(Image314());
  With([&](CImageSensorIMX314& chip) {
    // Each variable starts at a value other than the expected answer, so an output left unwritten
    // fails the test.
    bool focus = true, ois = false, flash = true;
    uint32_t type = 9;
    chip.GetBasicModuleInfo(&focus, &ois, &type, &flash);
    EXPECT_FALSE(focus);
    EXPECT_TRUE(ois);
    EXPECT_EQ(type, 0u);
    EXPECT_FALSE(flash);
    chip.GetBasicModuleInfo(nullptr, nullptr, nullptr, nullptr);
    struct {
      // Types 1 and 2 are accepted with 0; the others, up to the largest value, answer 1.
      uint32_t type, answer;
    } const binning[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {0xFFFFFFFF, 1}};
    for (auto const& c : binning) EXPECT_EQ(chip.SetBinningMode(c.type), c.answer) << c.type;
    EXPECT_TRUE(chip.IsNonQudraConfiguration(0));
    EXPECT_TRUE(chip.IsNonQudraConfiguration(4));
    struct {
      // In these rows the delay is 2 when the second ratio is exactly 256 and the first is not.
      // 255 does not count, and neither does an unchanged 256.
      uint16_t a, b;
      uint32_t delay;
    } const delays[] = {{512, 256, 2}, {0, 256, 2}, {256, 256, 0}, {512, 512, 0}, {512, 255, 0}};
    for (auto const& c : delays) EXPECT_EQ(chip.HDRUpdateDelayGet(c.a, c.b), c.delay) << c.a << " " << c.b;
    EXPECT_EQ(chip.PixFreqGet(16), 349714284u);
    EXPECT_EQ(chip.UpdateHdrRatio(1024), 0u);
    sSensorHDRInfo hdr{};
    EXPECT_EQ(chip.HDRConfigGet(0, 0, &hdr), 0u);
    EXPECT_EQ(hdr.ratio, 256);
  });
}

// The simulation probe: a simulated module description of this chip (or
// none named) on the placeholder bus.
TEST_F(Imx314, TheSimulationProbeTakesOnlyASimulatedModuleOfItsChip) {
  Session([&](CSMBusController*) {
    CSMBusControllerDummy placeholder("DummySmb100", nullptr);
    // The first five rows each miss one condition: a module, its simulated flag, its ID, the ID
    // asked for, the placeholder bus. The last shows that a module ID of 0 goes with the chip
    // asked for.
    struct Case {
      bool module;
      uint32_t id, simulated, asked;
      bool onPlaceholder, found;
    } const cases[] = {{false, 0, 0, 0x314, true, false},    {true, 0x314, 0, 0x314, true, false},
                       {true, 0x354, 1, 0x314, true, false},  {true, 0x314, 1, 0x354, true, false},
                       {true, 0x314, 1, 0x314, false, false}, {true, 0x314, 1, 0x314, true, true},
                       {true, 0, 1, 0x314, true, true}};
    for (Case const& c : cases) {
      std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader);
      auto* m = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
      m->sensorId = c.id;
      m->simulated = c.simulated;
      CImageSensor* s = CImageSensorIMX314::IsFakeAttached(c.onPlaceholder ? &placeholder : nullptr, "ICSensor",
                                                           nullptr, c.module ? m : nullptr, 0, c.asked);
      EXPECT_EQ(s != nullptr, c.found) << c.id << " " << c.simulated << " " << c.asked;
      if (!s) continue;
      EXPECT_EQ(s->IDGet(), 0x314u);
      EXPECT_NE(s->FakeCoreGet(), nullptr);
      delete s;
    }
  });
}

// The IMX354's rails, lines 300 + entry (entry 1 absent), with the virtual
// time of each switch.
struct Imx354Lines {
  // Static because the service callbacks below are lambdas without captures and can reach no
  // fixture member. The lists outlive a test, so the fixture clears them.
  static std::vector<std::pair<int, bool>> lines;
  static std::vector<uint64_t> times;
  static camera::testing::IspRig* rig;
};
std::vector<std::pair<int, bool>> Imx354Lines::lines;
std::vector<uint64_t> Imx354Lines::times;
camera::testing::IspRig* Imx354Lines::rig = nullptr;

class Imx354Power : public Imx314 {
 protected:
  Imx354Power() {
    sensor.Image(Image314());
    sensor.Set(0xD401, 0x54);
    Imx354Lines::lines.clear();
    Imx354Lines::times.clear();
    Imx354Lines::rig = &rig;
    CSensorPower::services.railsGet = [](unsigned long, sPowerRailInfo* rails) {
      for (uint16_t k = 0; k < 10; ++k) rails->lines[k] = static_cast<uint16_t>(300 + k);
      rails->lines[1] = sPowerRailInfo::kNoLine;
      return true;
    };
    CSensorPower::services.lineSet = [](uint16_t line, bool on) {
      Imx354Lines::lines.emplace_back(line, on);
      // Kept in step with the list of lines, so times[k] is the moment of switch k.
      Imx354Lines::times.push_back(Imx354Lines::rig->Ms());
    };
  }
  ~Imx354Power() override {
    // The services and the board ID are static and would carry over into later tests, where
    // lineSet would use a pointer to a destroyed rig. This destructor runs before the base class
    // releases that rig.
    CSensorPower::services = {};
    CImageSensorIMX354::BoardIdSet(0);
  }
};

TEST_F(Imx354Power, RailsInTheirOrderTheSettlingWaitAndOffOnARefusal) {
  using Lines = std::vector<std::pair<int, bool>>;
  // Entries 3, 2, 0, 8, 9 going on; going off is the exact reverse.
  Lines const on = {{303, true}, {302, true}, {300, true}, {308, true}, {309, true}};
  Lines const off = {{309, false}, {308, false}, {300, false}, {302, false}, {303, false}};
  Session([&](CSMBusController* smb) {
    // Boards 160-162 without a supply's stamp, and any other board: the
    // whole settling wait of 4 ms before the access sequence.
    for (uint32_t board : {0u, 160u, 162u}) {
      CImageSensorIMX354::BoardIdSet(board);
      // Also drops what the previous round recorded after its last check, when it powered the
      // sensor on and deleted the driver.
      Imx354Lines::lines.clear();
      Imx354Lines::times.clear();
      CImageSensor* s = CImageSensorIMX354::IsAttached(smb, "S", nullptr, nullptr, 0, 1);
      ASSERT_NE(s, nullptr);
      uint64_t const found = rig.Ms();
      EXPECT_EQ(Imx354Lines::lines, on);
      // Stops the test on a wrong count, since the checks below index the vector directly.
      ASSERT_EQ(Imx354Lines::times.size(), 5u);
      EXPECT_GE(Imx354Lines::times[3] - Imx354Lines::times[2], 2u);  // entries 8 and 9 after 2 ms
      // 2 ms after the last rail, then the identity read and the 4 ms wait.
      EXPECT_GE(found - Imx354Lines::times[4], 6u) << board;
      EXPECT_EQ(s->PowerRailsGet().lines[8], 308);
      Imx354Lines::lines.clear();
      Imx354Lines::times.clear();
      s->PowerOff();
      EXPECT_EQ(Imx354Lines::lines, off);
      ASSERT_EQ(Imx354Lines::times.size(), 5u);
      // On the way down the pauses follow entries 9 and 8, at least 2 ms each.
      EXPECT_GE(Imx354Lines::times[1] - Imx354Lines::times[0], 2u);
      EXPECT_GE(Imx354Lines::times[2] - Imx354Lines::times[1], 2u);
      Imx354Lines::lines.clear();
      s->PowerOn();
      EXPECT_EQ(Imx354Lines::lines, on);
      delete s;
    }
    // An IMX314 (0xD400 reads 03 14), or no chip at the identity: powered,
    // then off again, no driver.
    sensor.Set(0xD401, 0x14);
    Imx354Lines::lines.clear();
    EXPECT_EQ(CImageSensorIMX354::IsAttached(smb, "S", nullptr, nullptr, 0, 1), nullptr);
    // The identity can be read only with the rails on, so a refusal shows the full power-up
    // followed by the full power-down and leaves nothing switched on.
    Lines both = on;
    both.insert(both.end(), off.begin(), off.end());
    EXPECT_EQ(Imx354Lines::lines, both);
    sensor.Set(0xD401, 0x54);
    // The low byte of the 0x0314 identity that both chips share. It is put back to 0x14
    // afterwards, so the last probe is refused for its module and not for this register.
    sensor.Set(0x0001, 0x15);
    Imx354Lines::lines.clear();
    EXPECT_EQ(CImageSensorIMX354::IsAttached(smb, "S", nullptr, nullptr, 0, 1), nullptr);
    EXPECT_EQ(Imx354Lines::lines, both);
    sensor.Set(0x0001, 0x14);
    // A module naming another chip: no rail switched.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x314;
    Imx354Lines::lines.clear();
    EXPECT_EQ(CImageSensorIMX354::IsAttached(smb, "S", nullptr, module, 0, 1), nullptr);
    EXPECT_TRUE(Imx354Lines::lines.empty());
  });
}

}  // namespace
