// The IMX356 driver on its sensor model at 0x20: the probe that keeps an
// IMX356 and hands an IMX353 back by calibration byte 52, the revision
// floor, the fab id's banner and patch, the read-out window with its
// alignment (and malformed host windows), margins, integration limits,
// temperature and the link override rule.
#include "camera/imx356.h"

#include <string>
#include <vector>

#include "camera/pdaf_sensor.h"
#include "link_sensor_rig.h"

namespace {

// Only byte 52 varies between images. The 0x3041 given to NewLayoutImage comes back as C3041 in
// the banners expected further down.
std::vector<uint8_t> Image(uint8_t byte52) {
  std::vector<uint8_t> image = camera::testing::NewLayoutImage(25, 0x3041);
  image[52] = byte52;
  return image;
}

// Every test starts with calibration byte 52 at 0x0C and an end row of 0x0BCF, which is 3023. A
// test that needs another image or window overwrites these before it probes or configures.
class Imx356 : public camera::testing::LinkSensorRig<CImageSensorIMX356> {
 protected:
  Imx356() : LinkSensorRig(0x0356, 2, CImageSensorIMX353::kAddress353, &CImageSensorIMX356::IsAttached) {
    sensor.Image(Image(0x0C));
    // The programmed window: rows 0 to 3023.
    sensor.Set(0x0162, 0x0B);
    sensor.Set(0x0163, 0xCF);
  }
};

TEST_F(Imx356, TheProbeKeepsAnImx356AndHandsAnImx353Back) {
  // Bits 4 to 2 of byte 52 decide for model byte 0x53: 0x0C gives 3 and 0x10 gives 4, which are
  // kept, while 0x08 gives 2 and 0x00 gives 0, which are refused. Model 0x56 is kept whatever the
  // byte says, and 0x43 is refused even with a byte that would let 0x53 through.
  struct Case {
    uint8_t model, byte52;
    bool found;
  } const cases[] = {{0x56, 0x00, true},  {0x56, 0x08, true},  {0x53, 0x0C, true}, {0x53, 0x10, true},
                     {0x53, 0x08, false}, {0x53, 0x00, false}, {0x43, 0x0C, false}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Set(0x0001, c.model);
      sensor.Image(Image(c.byte52));
      // The capture is emptied for each case, so a line logged by an earlier probe cannot satisfy
      // the check below.
      yomble::testing::Clear();
      CImageSensor* s = CImageSensorIMX356::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      EXPECT_EQ(s != nullptr, c.found) << int{c.model} << " " << int{c.byte52};
      // The revision line is expected for a refused 0x53 as well as for a kept one, because the
      // probe has to read byte 52 before it can decide.
      if (c.model == 0x53) {
        char line[64];
        std::snprintf(line, sizeof line, "IMX356: CAMPROJ : 0x%x sensor rev 0x%x\n", c.byte52, c.byte52 >> 2 & 7);
        EXPECT_TRUE(Logged(line)) << yomble::testing::Captured();
      }
      if (s) {
        EXPECT_EQ(s->IDGet(), 0x356u);
      }
      delete s;
      // A deleted probe leaves no driver behind.
      EXPECT_EQ(CImageSensorIMX343::instance, nullptr);
    }
    // A module naming another chip: no traffic.
    std::vector<uint8_t> raw(64);
    auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
    module->sensorId = 0x353;
    // Cleared right before the probe, so the count of 0 covers this call alone and not the traffic
    // of the cases above.
    rig.hw.i2cBus[0].ClearTransfers();
    EXPECT_EQ(CImageSensorIMX356::IsAttached(smb, "ICSensor", nullptr, module, 0, 0), nullptr);
    EXPECT_EQ(TransferCount(), 0u);
  });
}

TEST_F(Imx356, RevisionFloorFabIdBannerAndPatch) {
  // The top two bits of r2 select the package text: 0xC0 is 3 (QFPY), 0x00 is 0 (QFPN), 0x80 is 2
  // (QFPO), and 0x40 is 1, which is unknown. The fast flag picks the second pixel clock, which
  // drops the 198 from the text and turns 4.2.7 into 4.2.6. The value in first is compared only
  // when a patch is expected.
  struct Case {
    uint8_t r8, r2;
    bool fast;
    char const* text;
    bool patch;
    uint8_t first;
  } const cases[] = {{0x01, 0xC0, true, "QFPY Sensor C3041 Config FW Ver: 4.2.6, Cfg#: 0", true, 0x4C},
                     {0x02, 0xC0, false, "QFPY 198 Sensor C3041 Config FW Ver: 4.2.7, Cfg#: 0", true, 0x4C},
                     {0x02, 0x00, true, "QFPN Sensor C3041 Config FW Ver: 4.2.6, Cfg#: 0", true, 0x40},
                     {0x02, 0x80, false, "QFPO 198 Sensor C3041 Config FW Ver: 4.2.7, Cfg#: 0", true, 0x40},
                     {0x02, 0x40, true, "ICSensor ERROR: Unknown Sensor FAB ID: 0x1 n", false, 0},
                     {0x02, 0x40, false, "ICSensor ERROR: 198 Unknown Sensor FAB ID: 0x1 \n", false, 0}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      sensor.Set(0x0008, c.r8);
      sensor.Set(0x0002, c.r2);
      Found(smb, [&](CImageSensorIMX356& chip) {
        // The floor: a register value of 1 is still reported as revision 2, while the module
        // record checked below keeps the raw 1.
        EXPECT_EQ(chip.ChipRevisionGet(), 2);
        EXPECT_EQ(chip.ModuleInfoRecordGet()->colorFilterProcess, 5u);
        EXPECT_EQ(chip.ModuleInfoRecordGet()->revision & 0xFF, c.r8 & 0x0F);
        if (c.fast) {
          ASSERT_EQ(chip.PixFreqConfigSet(1), 0u);
        }
        // A patched case leaves 1 in this register, so without the reset the unknown fab ids at
        // the end of the table would see the value of the case before them.
        sensor.Set(0xD944, 0);
        yomble::testing::Clear();
        // An unknown fab id still configures with 0; it loses the patch and gets the error text in
        // place of the banner.
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        EXPECT_TRUE(Logged(c.text)) << yomble::testing::Captured();
        EXPECT_TRUE(Logged("InputClockFreqSet IMX356: running at 12mHz"));
        EXPECT_EQ(Word(0x0124), 0x0C00u);
        EXPECT_EQ(Reg(0xD944), c.patch ? 1 : 0);
        if (c.patch) {
          EXPECT_EQ(Reg(0x4905), c.first);
        }
        EXPECT_EQ(chip.ConfigGet(0)->pixelClock, c.fast ? 801600000u : 792000000u);
        EXPECT_EQ(chip.PixFreqGet(1), 2u * 801600000u);
      });
    }
  });
}

// A module whose image byte 2 is 2 names its configuration code at bytes
// 50-51; the supply's sensor output is on for the binned rows 3 and 8.
TEST_F(Imx356, TheBannersCodeByModuleAndTheSupplysOutputByRow) {
  camera::testing::MiscOutputCalls recorder;
  std::vector<uint8_t> image = Image(0x0C);
  image[2] = 2;
  // The code is stored high byte first: 0x51 then 0x07 prints as C5107.
  image[50] = 0x51;
  image[51] = 0x07;
  sensor.Image(image);
  sensor.Set(0x0002, 0xC0);
  With([&](CImageSensorIMX356& chip) {
    yomble::testing::Clear();
    // The unbinned row 0 stands between the two binned ones, so the output must be seen going off
    // again and not merely staying on.
    for (unsigned long index : {3ul, 0ul, 8ul}) ASSERT_EQ(chip.ConfigSet(index), 0u) << index;
    EXPECT_TRUE(Logged("QFPY 198 Sensor C5107 Config FW Ver: 4.2.7, Cfg#: 3")) << yomble::testing::Captured();
  });
  std::vector<std::vector<uint32_t>> const& calls = recorder.Calls();
  ASSERT_EQ(calls.size(), 3u);
  uint32_t const on[3] = {1, 0, 1};
  // Each ConfigSet makes exactly one call, and only the third value follows the row.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(calls[k], (std::vector<uint32_t>{3, 0, on[k], 1})) << k;
}

TEST_F(Imx356, ReadOutWindowsByAlignmentAndMalformedHostWindows) {
  Session([&](CSMBusController* smb) {
  Found(smb, [&](CImageSensorIMX356& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);
    EXPECT_EQ(chip.ProgrammedRowsGet(), 3024u);
    // Alignment 16, crop y 4: start 96, end 2815, rows 2720 - 8.
    EXPECT_EQ(chip.ReadOutWindowSet(true, 101, 2800, false), 0u);
    // 101 drops to 96, the multiple of 16 below it. 2800 is itself a multiple of 16, so the window
    // runs on to 2815, the last row of that block.
    EXPECT_EQ(chip.RoiStartGet(), 96);
    EXPECT_EQ(chip.RoiEndGet(), 2815);
    EXPECT_EQ(chip.RoiRowsGet(), 2712u);
    EXPECT_EQ(Word(0x0164), 96u);
    EXPECT_EQ(Word(0x0166), 2815u);
    EXPECT_EQ(Word(0x017A), 2712u);
    // The cases are an end one row before the start, an end one past the last row 3023, a window
    // that is in order but far out of range, and a start far behind its end. Each must be refused
    // with 1 before anything is written.
    struct Bad {
      uint16_t start, end;
    } const bad[] = {{100, 99}, {0, 3024}, {0xFFFF, 0xFFFF}, {3000, 10}};
    for (Bad const& b : bad) {
      ClearWrites();
      EXPECT_EQ(chip.ReadOutWindowSet(true, b.start, b.end, false), 1u) << b.start << " " << b.end;
      EXPECT_TRUE(Written().empty());
    }
    // Configuration 3 is binned and takes no host window. Its answer is 2, which tells this
    // refusal from the 1 of a malformed window.
    ASSERT_EQ(chip.ConfigSet(3), 0u);
    ClearWrites();
    EXPECT_EQ(chip.ReadOutWindowSet(true, 0, 100, false), 2u);
    EXPECT_TRUE(Written().empty());
  });
  // A programmed window of 1000 rows: the rows written stop there.
  sensor.Set(0x0160, 0x00);
  sensor.Set(0x0161, 0x00);
  // 0x03E7 is 999, so with a start of 0 the sensor reports rows 0 to 999.
  sensor.Set(0x0162, 0x03);
  sensor.Set(0x0163, 0xE7);
  Found(smb, [&](CImageSensorIMX356& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(chip.ProgrammedRowsGet(), 1000u);
    // 3000 rows are asked for and the call succeeds: the count is cut to the programmed 1000, not
    // refused.
    EXPECT_EQ(chip.ReadOutWindowSet(true, 0, 2999, true), 0u);
    EXPECT_EQ(Word(0x017A), 1000u);
  });
  });
}

// The phase-detection view: this chip's read-out rows, with binning and
// sizes from its own table A (configuration 7 is a double-height SIFR
// frame, so the view reports half of it), not the IMX353's.
TEST_F(Imx356, PhaseDetectionViewTakesItsOwnTable) {
  struct Case {
    uint32_t config;
    int32_t x, y, width, height, bin;
  } const cases[] = {{7, 0, 320, 4224, 4768 / 2, 1}, {3, 0, 324, 4224, 2376, 2}, {1, 96, 0, 4032, 3024, 1},
                     {9, 0, 0, 4224, 3024, 1}};
  With([&](CImageSensorIMX356& chip) {
    CImageSensor const& base = chip;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.config);
      PDAF::Sensor s{};
      base.PDAFInfoGet(c.config, &s);
      EXPECT_EQ(s.descr, PDAF::SensorDescr::Get(CImageSensorIMX353::kPdafDescriptor353));
      EXPECT_EQ(s.x, c.x);
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.width, c.width);
      EXPECT_EQ(s.height, c.height);
      EXPECT_EQ(s.binX, c.bin);
      EXPECT_EQ(s.binY, c.bin);
    }
    PDAF::Sensor z{};
    // A non-zero width beforehand makes the 0 below prove that the call cleared the structure for
    // configuration 10, the first index past the table.
    z.width = 5;
    EXPECT_EQ(base.PDAFInfoGet(10, &z), 0u);
    EXPECT_EQ(z.width, 0);
  });
}

TEST_F(Imx356, MarginsLimitsTemperatureAndOverrides) {
  With([&](CImageSensorIMX356& chip) {
    // Its own read-out rows, the tenth included (the IMX343's table has
    // nine), none past them.
    ASSERT_NE(chip.ReadOutRowGet(9), nullptr);
    EXPECT_EQ(chip.ReadOutRowGet(7)->cropY, 0);
    EXPECT_EQ(chip.ReadOutRowGet(9)->yEnd, 3023);
    EXPECT_EQ(chip.ReadOutRowGet(10), nullptr);
    // The mask gives the step of the line count: 0x3FFFC clears the two lowest bits and leaves
    // multiples of 4, 0x3FFFE leaves multiples of 2.
    struct Margin {
      unsigned long config;
      uint16_t margin;
      uint32_t mask;
    } const margins[] = {{7, 32, 0x3FFFC}, {3, 20, 0x3FFFC}, {8, 20, 0x3FFFC}, {0, 14, 0x3FFFE}};
    for (Margin const& m : margins) {
      ASSERT_EQ(chip.ConfigSet(m.config), 0u);
      EXPECT_EQ(chip.IntegrationMarginGet(), m.margin) << m.config;
      EXPECT_EQ(chip.IntegrationMaskGet(), m.mask) << m.config;
    }
    // The first index past the table, the next one, and the largest value an index can take.
    for (unsigned long bad : {10ul, 11ul, ~0ul}) EXPECT_EQ(chip.ConfigSet(bad), 1u);
    EXPECT_EQ(chip.coarseIntLinesMinGet(5), 16u);
    EXPECT_EQ(chip.coarseIntLinesMinGet(7), 16u);
    EXPECT_EQ(chip.coarseIntLinesMinGet(0), 8u);
    EXPECT_EQ(chip.FineIntegrationGet(0), 724u);
    EXPECT_EQ(chip.FineIntegrationGet(8), 366u);
    EXPECT_EQ(chip.FineIntegrationGet(7), 0u);
    EXPECT_EQ(chip.FineIntegrationGet(10), 0u);
    EXPECT_TRUE(chip.IsSifrOnGet(7));
    EXPECT_TRUE(chip.IsSifrOnGet(9));
    EXPECT_FALSE(chip.IsSifrOnGet(4));
    sBTRect region;
    chip.ImageDataRegionGet(7, &region);
    EXPECT_EQ(region.height, 4768u / 2);
    // The scale is linear from -10 at 0 to 95 at 254. The middle, 127, is 42.5 and comes back as
    // 42, as the fraction is cut off.
    struct Temp {
      uint8_t raw;
      int16_t celsius;
    } const temps[] = {{0, -10}, {254, 95}, {127, 42}};
    for (Temp const& t : temps) {
      sensor.Set(0x0129, t.raw);
      EXPECT_EQ(chip.SensorTemperatureReadGet(), t.celsius) << int{t.raw};
    }
    // An override code above 4096 in its low 16 bits, read unsigned.
    EXPECT_EQ(chip.MipiFreqConfigSet(40000), 0u);
    // 40000 would be negative as a signed 16-bit number, and the product, 4000000000, fits only an
    // unsigned 32-bit one.
    EXPECT_EQ(chip.MipiFreqGet(0), 40000u * 100000u);
    // 4096 itself is refused, so the bound is exclusive. The next value has only 100 in its low 16
    // bits and fails although the whole number is large.
    EXPECT_EQ(chip.MipiFreqConfigSet(4096), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(0x10000 + 100), 1u);
  });
}

}  // namespace
