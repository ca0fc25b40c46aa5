// The IMX414's and IMX514's calibration memories on the boot-state sensor
// model: the module record words, the defect sections (each cluster type,
// the byte-aligned sections, the mirrored IMX514 array) and their export
// per configuration, and the per-module shading with its check.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camera/imx414.h"
#include "camera/imx514.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "link_sensor_rig.h"

namespace camera::testing {
namespace {

// A module of the default map (byte 512 = 0xF2) whose shading flags are
// `flags`, with a focus actuator when `actuator`.
std::vector<uint8_t> Module(uint8_t flags, bool actuator) {
  std::vector<uint8_t> m(5120);
  m[512] = 0xF2;
  m[0x201] = actuator ? 18 : 0;
  m[0x203] = 0x48;          // module byte: integrator 9
  m[0x204] = 0x12, m[0x205] = 0x34;
  m[0x20A] = 0x60;          // lens 3
  m[0x206] = 0x40;          // IR filter 2
  m[0x209] = 0xA0;          // actuator 5
  m[0x247] = 0x01, m[0x248] = 0x02;  // first optical centre block
  m[0x260] = flags;
  return m;
}

class Imx414Memory : public SensorRig<CImageSensorIMX414, camdev::LpdpBootSensor> {
 protected:
  Imx414Memory()
      : SensorRig(CImageSensorIMX414::kAddress, &CImageSensorIMX414::IsAttached, uint8_t{0x04}, uint8_t{0x14},
                  uint8_t{1}) {}
};

TEST_F(Imx414Memory, TheModuleRecordByItsWords) {
  sensor.Image(Module(27, true));
  With([&](CImageSensorIMX414& chip) {
    auto const* w = reinterpret_cast<uint16_t const*>(chip.ModuleInfoRecordGet());
    auto const* b = reinterpret_cast<uint8_t const*>(chip.ModuleInfoRecordGet());
    EXPECT_EQ(w[3], 9);
    EXPECT_EQ(w[6], 1);
    EXPECT_EQ(w[7], 3);
    EXPECT_EQ(w[9], 2);
    EXPECT_EQ(w[4], 1);
    EXPECT_EQ(w[5], 5);
    EXPECT_EQ(w[11], 0x57AF);
    EXPECT_EQ(w[32], 0x1234);
    EXPECT_EQ(b[44], 1);
    EXPECT_EQ(w[18], 0x102 * 8);
    EXPECT_EQ(b[54], 0x48);
    EXPECT_EQ(chip.ModuleInfoRecordGet()->colorFilterProcess, 4u);
  });
}

// The serial from its 11 bytes at 0x213: a digit of 34 or more shows "?",
// stops the check with its line and fails it.
TEST_F(Imx414Memory, TheSerialsInvalidDigitStopsTheCheck) {
  std::vector<uint8_t> m = Module(27, true);
  for (int k = 0; k < 4; ++k) m[0x213 + k] = 0xFF;  // A = 0xFFFFFFFF: first digit 94
  sensor.Image(m);
  With([&](CImageSensorIMX414& chip) {
    yomble::testing::Clear();
    EXPECT_EQ(chip.getSensorSerialNumString(), 1u);
    EXPECT_TRUE(Logged("IMX414:getSensorSerialNumString: invalid digit\n")) << yomble::testing::Captured();
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.module.serial[0], '?');
  });
}

TEST_F(Imx414Memory, DefectSectionsGiveTheirClusters) {
  auto m = Module(27, false);
  // Type 0: one cluster of eight at column 100, row 200; type 1: a pair
  // with index 1 (+2, +2); type 3: a pair with index 1 (+4, 0); type 6 (a
  // two-byte count): one pixel; type 11 at its own place.
  m[0xE00] = 1, m[0xE01] = 1, m[0xE03] = 1, m[0xE05] = 0, m[0xE06] = 1;
  m[0x7E0] = 1;
  uint32_t pos = 0xE0B * 8;
  PutBits(m, pos, (100 + 8) << 12 | (200 + 16), 24);
  pos = (pos + 7) / 8 * 8;
  PutBits(m, pos, uint32_t{300 + 8} << 14 | ((400 + 16) & 0xFFF & ~3u) | 1, 26);
  pos = (pos + 7) / 8 * 8;
  PutBits(m, pos, uint32_t{500 + 8} << 13 | (((600 + 16) & ~1u) | 1), 25);
  pos = (pos + 7) / 8 * 8;
  PutBits(m, pos, (50 + 8) << 12 | (60 + 16), 24);
  uint32_t p11 = 0x7E1 * 8;
  PutBits(m, p11, (7 + 8) << 12 | (9 + 16), 24);
  sensor.Image(m);
  With([&](CImageSensorIMX414& chip) {
    std::vector<std::pair<int, int>> got;  // (row, column)
    for (uint32_t k = 0; k < chip.DefectCountGet(); ++k)
      got.emplace_back(chip.DefectsGet()[k].row, chip.DefectsGet()[k].col);
    std::vector<std::pair<int, int>> want = {{9, 7}, {60, 50}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 2; ++c) want.emplace_back(200 + r, 100 + c);
    want.emplace_back(401, 300), want.emplace_back(403, 302);  // index 1 of the row code's low bits
    want.emplace_back(601, 500), want.emplace_back(601, 504);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    // Exported for configuration 2 (first row 264): row - 264 + 60, column
    // - 80 + 80, binned; configuration 10 exports nothing.
    sCIspStaticDPCData dpc[32];
    uint32_t count = 0;
    EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, dpc), 0u);
    EXPECT_EQ(count, got.size());
    EXPECT_EQ(dpc[0].row, 9);
    EXPECT_EQ(dpc[0].col, 7);
    sCImageSensorStaticDefecTableInfo info{};
    EXPECT_EQ(chip.StaticDefectTableGet(7, &info, &count, nullptr), 0u);
    EXPECT_EQ(info.entries, count);
    EXPECT_EQ(chip.StaticDefectTableGet(10, nullptr, &count, dpc), 1u);
    EXPECT_EQ(count, 0u);
  });
}

TEST(Imx414Defects, DerivedPixelsOfEachClusterType) {
  struct Case {
    uint32_t type, pixel, index;
    int32_t dx, dy;
  };
  Case const cases[] = {{0, 7, 0, 1, 3}, {1, 1, 3, -2, 2}, {2, 1, 1, 4, 4}, {3, 1, 0, 0, 4},
                        {3, 1, 1, 4, 0}, {3, 1, 2, 0, 0}, {4, 1, 0, 0, 0}, {1, 0, 2, 0, 0}};
  for (Case const& c : cases) {
    int32_t x = 0, y = 0;
    CImageSensorIMX414::GetDerivedDefect(c.type, c.pixel, c.index, 10, 20, &x, &y);
    EXPECT_EQ(x, 10 + c.dx) << c.type << "/" << c.pixel << "/" << c.index;
    EXPECT_EQ(y, 20 + c.dy) << c.type << "/" << c.pixel << "/" << c.index;
  }
}

TEST_F(Imx414Memory, TheShadingGridItsCheckAndItsCorners) {
  auto m = Module(0x07, true);  // valid, process 1 (flags & 0xFC = 4)
  for (uint32_t k = 0; k < 660; ++k) m[0x263 + k] = 100;
  m[0x263 + 0] = 90;             // plane 0 (0, 0), inner (1, 1) = 100
  m[0x263 + 15 + 1] = 100;
  uint8_t sum = 0;
  for (uint32_t k = 0; k < 663; ++k) sum = static_cast<uint8_t>(sum + m[0x260 + k]);
  m[0x4F7] = static_cast<uint8_t>(-sum);
  sensor.Image(m);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorIMX414& chip) {
      uint8_t columns = 0, rows = 0;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(columns, 15);
      EXPECT_EQ(rows, 11);
      EXPECT_EQ(size, 660);
      uint8_t valid = 9, data[660];
      float x[15], y[11];
      chip.PerModuleLSCGet(&valid, data, x, y);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(data[0], 80);  // 2 x 90 - 100
      EXPECT_EQ(data[1], 100);
      EXPECT_FLOAT_EQ(x[2], 0.092f);
      EXPECT_FLOAT_EQ(y[10], 0.99f);
    });
    // A check byte that does not complete the sum; flags not valid.
    m[0x4F7] ^= 1;
    sensor.Image(m);
    Found(smb, [&](CImageSensorIMX414& chip) {
      uint8_t valid = 9, data[660];
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
    m[0x260] = 0x04;
    sensor.Image(m);
    Found(smb, [&](CImageSensorIMX414& chip) {
      uint8_t valid = 9, data[660];
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(data[0], 90) << "copied, not extrapolated";
    });
  });
}

class Imx514Memory : public SensorRig<CImageSensorIMX514, camdev::LpdpBootSensor> {
 protected:
  Imx514Memory()
      : SensorRig(CImageSensorIMX414::kAddress, &CImageSensorIMX514::IsAttached, uint8_t{0x05}, uint8_t{0x14},
                  uint8_t{0}) {}
};

TEST_F(Imx514Memory, TheModuleRecordAtItsHeadersPlaces) {
  std::vector<uint8_t> m(5120);
  m[774] = 0x00, m[775] = 0x04;   // base B = 0x400
  m[778] = 0x00, m[779] = 0x05;   // base C = 0x500 (selector; second block from C + 2)
  m[776] = 0x00, m[777] = 0x06;   // base C' = 0x600 (first block from C' + 2)
  m[0x400 + 5] = 0x50;            // module byte: integrator 10
  m[0x400 + 25] = 0x20;           // lens 1
  m[0x400 + 21] = 0x80;           // IR filter 4
  m[0x500] = 0x01;                // the second optical-centre block
  m[0x502] = 0x03, m[0x503] = 0x04;
  m[0x602] = 0x07, m[0x603] = 0x08;
  sensor.Image(m);
  With([&](CImageSensorIMX514& chip) {
    auto const* w = reinterpret_cast<uint16_t const*>(chip.ModuleInfoRecordGet());
    EXPECT_EQ(w[3], 10);
    EXPECT_EQ(w[7], 1);
    EXPECT_EQ(w[9], 4);
    EXPECT_EQ(w[4], 0) << "no focus actuator on this module";
    EXPECT_EQ(w[11], 0);
    EXPECT_EQ(w[18], 0x304 * 8);
  });
}

TEST_F(Imx514Memory, DefectsAreMirroredAndTheShadingCheckedByItsCrc) {
  std::vector<uint8_t> m(5120);
  m[780] = 0x00, m[781] = 0x08;  // shading block D at 0x800
  m[0x800] = 0x03;
  for (uint32_t k = 0; k < 660; ++k) m[0x804 + k] = static_cast<uint8_t>(k);
  // Type 4: one pixel at column 10, row 20, and one on the last row.
  m[0xF04] = 2;
  uint32_t pos = 0xF0B * 8;
  PutBits(m, pos, (10 + 8) << 12 | (20 + 16), 24);
  PutBits(m, pos, (10 + 8) << 12 | (0 + 16), 24);
  sensor.Image(m);
  Session([&](CSMBusController* smb) {
    uint8_t crc = 0;
    Found(smb, [&](CImageSensorIMX514& chip) {
      // (4031 - 10, 3023 - 20); the row-0 pixel mirrors onto row 3023: out.
      ASSERT_EQ(chip.DefectCountGet(), 1u);
      EXPECT_EQ(chip.DefectsGet()[0].col, 4021);
      EXPECT_EQ(chip.DefectsGet()[0].row, 3003);
      // Configuration 1 starts at (448, 336): no 80 / 60 here.
      sCIspStaticDPCData dpc[4];
      uint32_t count = 0;
      EXPECT_EQ(chip.StaticDefectTableGet(1, nullptr, &count, dpc), 0u);
      EXPECT_EQ(count, 0u) << "outside configuration 1's 3136 x 2352";
      EXPECT_EQ(chip.StaticDefectTableGet(0, nullptr, &count, dpc), 0u);
      ASSERT_EQ(count, 1u);
      EXPECT_EQ(dpc[0].col, 4021);
      uint8_t valid = 9, data[660];
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(data[5], 5);
      crc = CImageSensor::ComputeCRC8(chip.NVMDataPtrGet() + 0x802, 662, 0xEA);
    });
    m[0x801] = crc;
    sensor.Image(m);
    Found(smb, [&](CImageSensorIMX514& chip) {
      uint8_t valid = 9, data[660];
      chip.PerModuleLSCGet(&valid, data, nullptr, nullptr);
      EXPECT_EQ(valid, 1);
    });
  });
}

}  // namespace
}  // namespace camera::testing
