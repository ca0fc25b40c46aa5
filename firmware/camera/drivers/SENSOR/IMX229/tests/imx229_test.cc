// The IMX229 on the sensor model at 0x10: the model bytes it accepts, the
// defect lists mirrored into image coordinates, the bank registers and
// the binned configurations' frame length in line pairs, the margins, the
// temperature, context switches and link indices out of range.
#include "camera/imx229.h"

#include <vector>

#include "camera/strobe_driver.h"
#include "isp/register_block.h"

#include "link_sensor_rig.h"

namespace {

class Imx229 : public camera::testing::LinkSensorRig<CImageSensorIMX229> {
 protected:
  Imx229() : LinkSensorRig(0x0229, 2, CImageSensorIMX229::kAddress, &CImageSensorIMX229::IsAttached) {
    CImageSensorIMX229::BoardIdSet(0);
  }
};

TEST_F(Imx229, ModelBytesAccepted) {
  struct {
    uint8_t a, b;
    bool found;
  } const cases[] = {{0x12, 0x29, true}, {0x02, 0x29, true}, {0x02, 0x28, false}, {0x03, 0x29, false}};
  Session([&](CSMBusController* smb) {
    for (auto const& c : cases) {
      sensor.Set(0x0000, c.a);
      sensor.Set(0x0001, c.b);
      CImageSensor* s = CImageSensorIMX229::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
      EXPECT_EQ(s != nullptr, c.found) << int{c.a} << " " << int{c.b};
      delete s;
    }
  });
}

TEST_F(Imx229, DefectsMirroredAndAnEmptyListGivesNothing) {
  std::vector<uint8_t> image(768);
  // List A: (X 3307, Y 2507) -> row 0, column 0; X 3308 is outside.
  image[512] = 2;
  image[513] = 3307 >> 4;
  image[514] = static_cast<uint8_t>((3307 & 0x0F) << 4 | 2507 >> 8);
  image[515] = 2507 & 0xFF;
  image[516] = 3308 >> 4;
  image[517] = static_cast<uint8_t>((3308 & 0x0F) << 4);
  // List B: the same pixel again and (X 3300, Y 2500) -> (7, 7).
  image[544] = 2;
  std::copy(image.begin() + 513, image.begin() + 516, image.begin() + 545);
  image[548] = 3300 >> 4;
  image[549] = static_cast<uint8_t>((3300 & 0x0F) << 4 | 2500 >> 8);
  image[550] = 2500 & 0xFF;
  sensor.Image(image);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX229& chip) {
      ASSERT_EQ(chip.DefectCountGet(), 2u);
      EXPECT_EQ(chip.DefectsGet()[0].row, 0);
      EXPECT_EQ(chip.DefectsGet()[0].col, 0);
      EXPECT_EQ(chip.DefectsGet()[1].row, 7);
      uint32_t count = 0;
      sCIspStaticDPCData records[4] = {};
      EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, records), 0u);
      EXPECT_EQ(count, 2u);
      EXPECT_EQ(chip.StaticDefectTableGet(2, nullptr, &count, records), 0u);  // binned: none
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(chip.StaticDefectTableGet(5, nullptr, &count, records), 1u);
    });
    sensor.Image(std::vector<uint8_t>(768));
    Found(smb, [&](CImageSensorIMX229& chip) {
      sCImageSensorStaticDefecTableInfo info{};
      uint32_t count = 7;
      for (uint32_t config = 0; config < 5; ++config) {
        EXPECT_EQ(chip.StaticDefectTableGet(config, &info, &count, nullptr), 0u);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(info.bytes, 0u);
      }
    });
  });
}

TEST_F(Imx229, BanksFrameLengthMarginsAndTemperature) {
  std::vector<uint8_t> image(768);
  sensor.Image(image);
  With([&](CImageSensorIMX229& chip) {
    ASSERT_EQ(chip.ConfigSet(2), 0u);
    EXPECT_EQ(chip.TotalVSizeSet(2628), 0u);
    EXPECT_EQ(Word(0x0160), 1314u);
    EXPECT_EQ(chip.FrameLengthGet(), 2628u);
    uint32_t const line = chip.LineLengthGet();
    // Short-margin flag clear: frame length - 8; tiny exposures 2.
    EXPECT_EQ(chip.ExposureUpdate(100000u * line), 0u);
    EXPECT_EQ(Word(0x015A), 2620u);
    EXPECT_EQ(chip.ExposureUpdate(line), 0u);
    EXPECT_EQ(Word(0x015A), 2u);
    EXPECT_EQ(chip.TotalVSizeSet(4), 0u);  // a frame below the margin
    EXPECT_EQ(chip.ExposureUpdate(100000u * line), 0u);
    EXPECT_EQ(Word(0x015A), 2u);
    EXPECT_EQ(chip.AnalogGainUpdate(1000), 0u);
    EXPECT_EQ(Reg(0x0157), 190);
    // The second bank after a context switch (2 <-> 0 only).
    for (uint32_t bad : {1u, 3u, 4u, 6u, 0xFFFFu}) EXPECT_EQ(chip.ContextSwitchTo(bad), 1u) << bad;
    EXPECT_EQ(chip.ContextSwitchTo(2), 0u);
    EXPECT_EQ(chip.ContextGet(), 1u);
    EXPECT_EQ(chip.ConfigIndexGet(), 0);
    EXPECT_EQ(chip.TotalVSizeSet(2717), 0u);
    EXPECT_EQ(Word(0x0260), 2716u);
    for (unsigned long index : {9ul, 100ul}) EXPECT_EQ(chip.MipiFreqConfigSet(index), 1u);
    // Temperature: 12 -> 0 degrees; 0 keeps the last.
    ASSERT_EQ(chip.StreamingStart(), 0u);
    sensor.Set(0x0140, 12);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    sensor.Set(0x0140, 60);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 39);  // 60 x 105 / 127 - 10
    sensor.Set(0x0140, 0);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 39);
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.chipWord, 0x016Cu);
    EXPECT_EQ(info.interface, 2u);
  });
}

}  // namespace

namespace {

// On a companion board the part at 0x42 on bus 1 is switched on and its
// revision read; elsewhere nothing reaches bus 1.
TEST_F(Imx229, TheCompanionPartOnBusOne) {
  // The pin block's word that switches the part on.
  isp::RegisterBlock enable("companion", 0x22BAA8000ull, 0x100);
  rig.bus.Attach(0x22BAA8000ull, enable);
  isp::I2cRegisterSlave companion{1};
  companion.Set(0x00, 0x21);
  rig.hw.i2cBus[1].Attach(CImageSensorIMX229::kCompanion, &companion);
  sensor.Image(std::vector<uint8_t>(768));
  Session([&](CSMBusController* smb) {
    auto* one = new CSMBusController("Smb01", nullptr, CSMBusController::kBlock0 + 0x1000, 1, 21);
    KS_delay(0, 2);
    CImageSensorIMX229::CompanionBusSet(one);
    Found(smb, [&](CImageSensorIMX229& chip) { EXPECT_EQ(chip.CompanionRevisionGet(), -1); });
    EXPECT_TRUE(rig.hw.i2cBus[1].Transfers().empty());
    CImageSensorIMX229::BoardIdSet(167);
    Found(smb, [&](CImageSensorIMX229& chip) {
      EXPECT_EQ(chip.CompanionRevisionGet(), 0x21);
      EXPECT_TRUE(Logged("Sovend Enabled"));
      EXPECT_TRUE(Logged("Sovend Revision: 0x21"));
      EXPECT_EQ(enable.Peek<uint32_t>(0x14), 0x41u);
    });
    companion.NackAddress(8);
    Found(smb, [&](CImageSensorIMX229& chip) {
      EXPECT_EQ(chip.CompanionRevisionGet(), -1);
      EXPECT_TRUE(Logged("Pre-revision Sovend"));
    });
    CImageSensorIMX229::CompanionBusSet(nullptr);
    CImageSensorIMX229::BoardIdSet(0);
    delete one;
  });
}

}  // namespace

namespace {

// Configuration 0 (3264 x 2456, 3448 clocks a line at 280.8 MHz, a 12 MHz
// input clock): test patterns, the strobe and the module's shading grid.
TEST_F(Imx229, PatternsStrobeAndShadingGrid) {
  std::vector<uint8_t> image(768);
  for (int k = 99; k < 99 + 396; ++k) image[k] = 1;  // sum 396: low byte 140
  image[96] = 3;
  image[495] = 116;  // 256 - 140
  sensor.Image(image);
  CStrobeDriver::strobe_hi_period_frames = 2;
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX229& chip) {
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      struct {
        uint32_t pattern;
        uint16_t mode;
      } const patterns[] = {{0, 2}, {1, 4}, {2, 1}, {3, 3}, {4, 5}, {5, 6}, {6, 0}, {9, 0}};
      for (auto const& p : patterns) {
        sensor.Set(0x0600, 0xEE);
        EXPECT_EQ(chip.TestPatternSet(p.pattern, true), 0u) << p.pattern;
        EXPECT_EQ(Word(0x0600), p.mode) << p.pattern;
      }
      EXPECT_EQ(Word(0x0624), 3264u);
      EXPECT_EQ(Word(0x0626), 2456u);
      EXPECT_EQ(chip.TestPatternSet(1, true), 0u);
      EXPECT_EQ(chip.TestPatternSet(1, false), 0u);
      EXPECT_EQ(Word(0x0600), 0u);

      chip.FlashOutRequest(true);
      EXPECT_EQ(Reg(0x0322), 148);  // 3448 x 12 MHz / 280.8 MHz + 1
      EXPECT_EQ(Word(0x0334), 2u * 2717u);
      for (uint32_t reg : {0x032Fu, 0x0338u, 0x0324u, 0x0320u}) EXPECT_EQ(Reg(reg), 1) << reg;
      chip.FlashOutRequest(false);
      EXPECT_EQ(Reg(0x0320), 0);

      uint8_t columns = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(columns, 11);
      EXPECT_EQ(rows, 9);
      EXPECT_EQ(size, 396);
      uint8_t valid = 9, grid[396] = {};
      float x[11] = {}, y[9] = {};
      chip.PerModuleLSCGet(&valid, grid, x, y);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(grid[0], 1);
      EXPECT_EQ(grid[395], 1);
      EXPECT_FLOAT_EQ(x[0], 0.01f);
      EXPECT_FLOAT_EQ(x[10], 0.99f);
      EXPECT_FLOAT_EQ(y[8], 0.99f);
      chip.PerModuleLSCGet(nullptr, nullptr, nullptr, nullptr);
    });
    // One flag bit clear, or a wrong check byte: not valid.
    image[96] = 1;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX229& chip) {
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
    image[96] = 3, image[495] = 117;
    sensor.Image(image);
    Found(smb, [&](CImageSensorIMX229& chip) {
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
  });
}

}  // namespace
