// The OV9762 driver on its sensor model (bus 0, 0x36, the banked memory
// window at 0x3D00) through the I2C master: the probe, each board's
// tables, the memory read bank by bank only while the model streams, the
// module record and focus calibration, serial codes, the mirrored defect
// lists and their configurations, exposure in sixteenths of a line, the
// gain-table walk with the second flush of 0x4003, context switching, and
// host input out of range in tables.
#include "camera/ov9762.h"

#include <cstring>
#include <string>
#include <vector>

#include "camera_devices/otp_window_sensor.h"
#include "link_sensor_rig.h"
#include "yomble/rtxc/environment.h"

namespace {

using camdev::OtpWindowSensor;

// An environment on a given board.
class Board : public CEnvironment {
 public:
  explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
};

struct Serial {
  uint8_t integrator = 0x61, format = 0x21, filter = 0, module = 0, config = 5;
  uint32_t unit = 0;
};

// A module memory: the serial's bytes (year 6, week 23, day 3) and the
// defect records given at 0x326 (list 1) and 0x3BE (list 2).
std::vector<uint8_t> Memory(Serial const& s = {}) {
  std::vector<uint8_t> m(1024);
  m[1] = s.format, m[2] = s.integrator, m[3] = 7, m[4] = s.filter, m[6] = 0x66;
  m[0x10] = s.module, m[0x11] = s.config, m[0x12] = 6, m[0x13] = 23, m[0x14] = 3;
  m[0x15] = static_cast<uint8_t>(s.unit), m[0x16] = static_cast<uint8_t>(s.unit >> 8);
  m[0x17] = static_cast<uint8_t>(s.unit >> 16), m[0x18] = 0x5A;
  m[0x3F9] = 1, m[0x3FA] = 0x44;
  return m;
}

void Records(std::vector<uint8_t>& m, uint32_t at, std::vector<std::vector<uint8_t>> const& records) {
  for (auto const& r : records) {
    std::memcpy(m.data() + at, r.data(), 3);
    at += 3;
  }
}

class Ov9762 : public camera::testing::SensorRig<CImageSensorOV9762, OtpWindowSensor> {
 protected:
  Ov9762() : SensorRig(CImageSensorOV9762::kAddress, &CImageSensorOV9762::IsAttached, OtpWindowSensor::kBanked,
                       uint16_t{0x0000}, uint16_t{0x9762}) {
    sensor.Memory(Memory());
  }
};

// Each board's configuration table, link rates, timing list and the pixel
// clock it reports; the memory read in 64 banks, never while idle.
TEST_F(Ov9762, EachBoardTableAndTheMemoryReadOnlyWhileStreaming) {
  struct Case {
    uint32_t board, links, pixFreq, pixelClock, frame, minRate;
    uint8_t frameLow, reg3091, reg30B3, reg30B4;
    uint32_t rate0, rate1, clockWord;
  } const cases[] = {
      {0x11, 8, 59693878, 59693878, 1068, 256, 0x2C, 0x27, 153, 2, 961224490, 991836735, 0x71C},
      {0x84, 16, 59693878, 60000000, 1074, 256, 0x32, 0x27, 228, 3, 951794848, 959999976, 0x51A},
      {0x23, 16, 65816327, 60000000, 1074, 256, 0x32, 0x27, 228, 3, 951794848, 959999976, 0x51A},
      {0x24, 16, 65816327, 60000000, 1074, 256, 0x32, 0x27, 228, 3, 951794848, 959999976, 0x51A},
      {0x2C, 16, 60000000, 60000000, 1074, 256, 0x32, 0x27, 228, 3, 951794848, 959999976, 0x51A},
      {0x2D, 16, 60000000, 60000000, 1074, 256, 0x32, 0x27, 228, 3, 951794848, 959999976, 0x51A},
      {0x05, 15, 65816327, 65816327, 1178, 276, 0x9A, 0x2B, 198, 7, 989387755, 974693878, 0x71C},
  };
  std::vector<uint8_t> memory = Memory();
  for (uint32_t k = 0x20; k < 1023; ++k) memory[k] = static_cast<uint8_t>(k * 7 + 1);
  memory[0x3F9] = 0, memory[0x3FA] = 0;
  sensor.Memory(memory);
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.board);
      auto* env = new Board(c.board);
      uint32_t const loads = sensor.BankLoads();
      Found(smb, [&](CImageSensorOV9762& chip) {
        EXPECT_EQ(sensor.BankLoads() - loads, 2u * 64u);  // the constructor's read and the rig's
        EXPECT_EQ(sensor.IdleLoads(), 0u);
        EXPECT_EQ(sensor.Get(0x0100), 0u);  // idle again after the read
        std::vector<uint8_t> read(1024);
        ASSERT_EQ(chip.NVMDataGet(0, read.data(), 1023, false), 1023u);
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1023, memory.begin()));
        EXPECT_EQ(chip.LinkFreqCountGet(), c.links);
        EXPECT_EQ(chip.PixFreqGet(3), c.pixFreq);
        EXPECT_EQ(chip.ConfigGet(0)->pixelClock, c.pixelClock);
        EXPECT_EQ(chip.ConfigGet(5)->frameLength, c.frame);
        EXPECT_EQ(chip.ConfigGet(2)->minFrameRate, c.minRate);
        EXPECT_EQ(chip.MipiFreqGet(0), c.rate0);
        EXPECT_EQ(chip.MipiFreqGet(1), c.rate1);
        EXPECT_EQ(chip.ConfigGet(0)->clockWord, c.clockWord);
        // The binned mode's two bytes 128 and 0.
        EXPECT_EQ(chip.ConfigGet(5)->byte0, 128u);
        EXPECT_EQ(chip.ConfigGet(5)->byte1, 0u);
        EXPECT_EQ(chip.ConfigGet(0)->byte1, 1u);
        ASSERT_EQ(chip.ConfigSet(0), 0u);
        EXPECT_EQ(Reg(0x3013), 0x90u);  // from the common list
        EXPECT_EQ(Reg(0x4D01), 0x50u);  // the thermometer list
        // The board's timing list after the mode's, the link entry last.
        EXPECT_EQ(Reg(0x0341), c.frameLow);
        EXPECT_EQ(Reg(0x3091), c.reg3091);
        EXPECT_EQ(Reg(0x30B3), c.reg30B3);
        EXPECT_EQ(Reg(0x30B4), c.reg30B4);
        EXPECT_EQ(Reg(0x4D00), 0x04u);  // thermometer list for byte 0x3F9 = 0
        EXPECT_EQ(Reg(0x4006), 0x40u);  // byte 0x3FA = 0
        EXPECT_EQ(Word(0x034C), 1280u);
        // The six modes' sizes, the same on every board.
        uint16_t const sizes[CImageSensorOV9762::kConfigs][2] = {{1280, 960}, {1376, 776}, {640, 360},
                                                                 {640, 360},  {1376, 960}, {640, 480}};
        for (unsigned m = 0; m < CImageSensorOV9762::kConfigs; ++m) {
          EXPECT_EQ(chip.ConfigGet(m)->width, sizes[m][0]) << m;
          EXPECT_EQ(chip.ConfigGet(m)->height, sizes[m][1]) << m;
        }
        EXPECT_FALSE(chip.IsStreaming());
      });
      delete env;
    }
    // While streaming the read leaves mode select alone.
    CImageSensor* s = CImageSensorOV9762::IsAttached(smb, "S", nullptr, nullptr, 0, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->StreamingStart(), 0u);
    ClearWrites();
    s->NVMDataLoadFromSensor(100, 20);
    EXPECT_EQ(WriteOf(0x0100), 0u);
    EXPECT_EQ(WriteOf(0x3D81), 2u);  // banks 6 and 7
    delete s;
  });
}

TEST_F(Ov9762, TheProbeAsksTheChipOnly) {
  Session([&](CSMBusController* smb) {
    sSensorModuleDeviceData other{};
    other.sensorId = 0x405;  // another chip named: still probed
    CImageSensor* s = CImageSensorOV9762::IsAttached(smb, "S", nullptr, &other, 0, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->IDGet(), 0x9762u);
    EXPECT_EQ(s->SensorChannelGet(), 0xFFFFFFFFul);  // the channel is not given
    EXPECT_TRUE(Logged("loading customDeviceData"));
    delete s;
    sensor.Set(0x0001, 0x61);
    EXPECT_EQ(CImageSensorOV9762::IsAttached(smb, "S", nullptr, nullptr, 0, 0), nullptr);
  });
}

// Exposure in sixteenths of a line: at least one line, at most the frame
// less 14 (1060 lines of 1074: 0x4240), signed for a short host frame.
TEST_F(Ov9762, ExposureFrameLengthAndRate) {
  auto* env = new Board(0x84);
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.ConfigSet(4), 0u);  // table B: 1864 clocks, 1074 lines
    EXPECT_EQ(chip.ExposureUpdate(1000), 0u);
    EXPECT_EQ(Triple(0x3500), 16u);
    EXPECT_EQ(chip.ExposureUpdate(1864 * 543 + 5), 0u);
    EXPECT_EQ(Triple(0x3500), 543u * 16);
    EXPECT_EQ(chip.ExposureUpdate(0xFFFFFFFF), 0u);
    EXPECT_EQ(Triple(0x3500), 0x4240u);
    // Not streaming: nothing written, the frame length kept.
    ClearWrites();
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(2001, 1864 * 2000), 0u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.FrameLengthGet(), 1074u);
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(2001, 1864 * 2000), 0u);
    EXPECT_EQ(Word(0x0340), 2000u);
    EXPECT_EQ(Triple(0x3500), (2001u - 14) * 16);
    EXPECT_EQ(chip.FrameLengthGet(), 2000u);
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(10, 0xFFFFFFFF), 0u);  // one line, not a wrapped limit
    EXPECT_EQ(Triple(0x3500), 16u);
    EXPECT_EQ(chip.TotalVSizeSet(1075), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 1074u);
    // 32 fps on table B: clamped to 7672, 60,000,000 x 256 / (1864 x 7672).
    EXPECT_EQ(chip.FrameRateSet(0x2000), 7672u);
    EXPECT_EQ(Word(0x0340), 1074u);
    EXPECT_EQ(chip.FrameRateSet(1), 256u);
    EXPECT_EQ(chip.FrameLengthGet(), 60000000ull * 256 / (1864 * 256));
    // A late flush leaves the frame length.
    camera::testing::gMargin = 0;
    EXPECT_NE(chip.TotalVSizeSet(1500), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 60000000ull * 256 / (1864 * 256));
    camera::testing::gMargin = 0xFFFFFFFF;
    // The longest exposures the registers take: 0x3FFF0 alone, 0x3FFE0
    // with a frame length (lines of a long frame in sixteenths).
    ASSERT_EQ(chip.TotalVSizeSet(20000), 0u);
    EXPECT_EQ(chip.ExposureUpdate(0xFFFFFFFF), 0u);
    EXPECT_EQ(Triple(0x3500), 0x3FFF0u);
    EXPECT_EQ(chip.ExposureWithTotalVUpdate(20000, 0xFFFFFFFF), 0u);
    EXPECT_EQ(Triple(0x3500), 0x3FFE0u);
    // The binned mode's list sets 0x0341 = 0x9A before the board's timing
    // list replaces it.
    ClearWrites();
    ASSERT_EQ(chip.ConfigSet(5), 0u);
    std::vector<uint8_t> frameLow;
    for (auto const& w : Written())
      if (w.first == 0x0341) frameLow.push_back(w.second);
    EXPECT_EQ(frameLow, (std::vector<uint8_t>{0x9A, 0x32}));
  });
  delete env;
}

// The gain table walked to the last step at or below the request; a gain
// write is followed by 0x4003 = 0x82, 0x02 in a flush of its own, and the
// gain it gives is remembered only once it reached the chip.
TEST_F(Ov9762, TheGainTableWalkAndTheSecondFlush) {
  struct Case {
    uint16_t request, gain;
    uint32_t code;
  } const cases[] = {{4000, 3963, 0xF1}, {100, 256, 0x10}, {0, 256, 0x10},      {256, 256, 0x10},
                     {300, 290, 0x12},   {559, 517, 0x20}, {560, 560, 0x21},    {3963, 3963, 0xF1},
                     {65535, 3963, 0xF1}};
  With([&](CImageSensorOV9762& chip) {
    for (Case const& c : cases) {
      uint16_t g = c.request;
      EXPECT_EQ(chip.SensorAnalogGainQuery(g), c.code) << c.request;
      EXPECT_EQ(g, c.gain) << c.request;
    }
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(300), 0u);
    std::vector<std::pair<uint32_t, uint8_t>> const w = Written();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], std::make_pair(0x350Bu, uint8_t{0x12}));
    EXPECT_EQ(w[1], std::make_pair(0x4003u, uint8_t{0x82}));
    EXPECT_EQ(w[2], std::make_pair(0x4003u, uint8_t{0x02}));
    EXPECT_EQ(chip.LastGainGet(), 290);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(300), 0u);  // not the gain remembered: sent again
    EXPECT_EQ(WriteOf(0x350B), 1u);
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(290), 0u);
    EXPECT_TRUE(Written().empty());
    camera::testing::gMargin = 0;
    EXPECT_NE(chip.AnalogGainUpdate(4000), 0u);
    EXPECT_EQ(chip.LastGainGet(), 290);
    camera::testing::gMargin = 0xFFFFFFFF;
    ClearWrites();
    EXPECT_EQ(chip.AnalogGainUpdate(4000), 0u);
    EXPECT_EQ(Reg(0x350B), 0xF1u);
    EXPECT_EQ(WriteOf(0x4003), 2u);
    EXPECT_EQ(chip.DigitalGainUpdate(512), 0u);
  });
}

// Serial codes: plant, date, unit number in base 34, configuration code,
// digit and check character (checks worked out by a separate reference).
TEST_F(Ov9762, SerialCodes) {
  struct Case {
    Serial s;
    char const* serial;
    uint32_t status;
  } const cases[] = {
      {{0x61, 0x21, 0, 0, 5, 0}, "P6162330000FC015P", 0},
      {{0x51, 0x22, 0, 0x20, 2, 341}, "P51623300A1FC062Z", 0},
      {{0x41, 0x21, 0, 0, 4, 33}, "P412233000ZFC1049", 0},
      {{0x61, 0x21, 4, 0, 5, 0}, "P6162330000FH", 0},           // no configuration code
      {{0x61, 0x21, 0, 0, 5, 1336336}, "P616233?000FC015", 1},  // 34^4: the first unit digit is "?"
      {{0x41, 0x22, 0, 0, 9, 0}, "P41623300", 1},               // position 15 = 0x3B
      {{0x51, 0x30, 4, 0, 5, 0}, "P51", 1},                     // another filter code
      {{0x33, 0x21, 0, 0, 5, 0}, "0", 0},                       // no plant: the empty string
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.serial);
      std::vector<uint8_t> m = Memory(c.s);
      if (c.s.integrator == 0x41 && c.s.config == 4) m[0x12] = 2;
      sensor.Memory(m);
      Found(smb, [&](CImageSensorOV9762& chip) {
        EXPECT_EQ(chip.getSensorSerialNumString(), c.status);
        EXPECT_EQ(std::string(chip.SerialGet()).substr(0, std::strlen(c.serial)), c.serial);
        if (c.status == 0) {
          EXPECT_STREQ(chip.SerialGet(), c.serial);
        }
        sCImageSensorInfo info{};
        ASSERT_EQ(chip.InfoGet(&info), 0u);
        EXPECT_EQ(std::memcmp(info.module.serial, chip.SerialGet(), 18), 0);
      });
    }
  });
}

// The module record and the focus calibration by layout version.
TEST_F(Ov9762, TheModuleRecordAndFocusCalibration) {
  struct Case {
    uint8_t version, b1F, b20;
    std::vector<uint8_t> group;  // at 0x20 (versions 0, 1) or 0x21
    uint8_t check;
    uint16_t words[8];  // 14-21
    uint8_t flag;
  } const cases[] = {
      // Version 1, n = 0: four little-endian values x 8 into words 14-17.
      {1, 0x00, 0x10, {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00}, 0, {0x80, 0x100, 0x180, 0x200, 0, 0, 0, 0}, 0},
      // Version 2, group 0 valid, n = 1: words 18-21.
      {2, 0, 0x01, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, static_cast<uint8_t>(-(0x12 + 0x34 + 0x56 + 0x78 + 0xAB + 0xCD)),
       {0, 0, 0, 0, 0x12A * 8, 0x34B * 8, 0x56C * 8, 0x78D * 8}, 1},
      // Version 2 with a wrong check byte: zeros.
      {2, 0, 0x01, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
      // Version 3: a check nibble per half. The first half's nibbles (b0,
      // b1, b4) sum to 31, so its nibble is -31 mod 16 = 1 (held); the
      // second's (b2, b3, b5) to 51, nibble 13, where the byte holds 0.
      {3, 0, 0x00, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 0x10, {0, 0, 0, 0, 0x12A * 8, 0x34B * 8, 0, 0}, 1},
      {3, 0, 0x00, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 0x1D,
       {0, 0, 0, 0, 0x12A * 8, 0x34B * 8, 0x56C * 8, 0x78D * 8}, 1},
      // Another group choice (high nibble 5): zeros.
      {3, 0, 0x50, {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD}, 0x1D, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.version);
      std::vector<uint8_t> m = Memory();
      m[0] = c.version, m[0x1F] = c.b1F;
      if (c.version >= 2) {
        m[0x20] = c.b20;
        std::memcpy(m.data() + 0x21, c.group.data(), c.group.size());
        m[0x27] = c.check;
      } else {
        std::memcpy(m.data() + 0x20, c.group.data(), c.group.size());
      }
      sensor.Memory(m);
      Found(smb, [&](CImageSensorOV9762& chip) {
        auto const* r = reinterpret_cast<uint8_t const*>(chip.ModuleInfoRecordGet());
        for (uint32_t k = 0; k < 8; ++k) {
          uint16_t w;
          std::memcpy(&w, r + 28 + 2 * k, 2);
          EXPECT_EQ(w, c.words[k]) << "word " << 14 + k;
        }
        EXPECT_EQ(r[44], c.flag);
        sCImageSensorModuleInfo const& mi = *chip.ModuleInfoRecordGet();
        EXPECT_EQ(mi.year, 6);
        EXPECT_EQ(mi.week, 23);
        EXPECT_EQ(mi.day, 3);
        EXPECT_EQ(mi.integrator, 0x61);
        EXPECT_EQ(mi.lens, 7);
        EXPECT_EQ(mi.actuatorFlag, 1);
        EXPECT_EQ(mi.identity[4], 0x5A);  // bytes 0x18 down to 0x15
        EXPECT_EQ(mi.revision, 0x66);     // word 43: byte 6
      });
    }
  });
}

// Defects: the records' X and Y packed in three bytes (two layouts),
// taken inside 13-1388 x 12-971, mirrored (column 1388 - X, row Y - 12),
// each once; a configuration's list in its read-out window.
TEST_F(Ov9762, MirroredDefectsAndEachConfigurationsList) {
  std::vector<uint8_t> m = Memory();
  Records(m, 0x326,
          {{0x00, 0x56, 0xCC},    // X 1388, Y 12 -> (0, 0)
           {0x1F, 0x3E, 0x48},    // X 1000, Y 500 -> column 388, row 488
           {0x06, 0x00, 0x4C},    // X 12: dropped
           {0x00, 0x06, 0xB4}});  // Y 11: dropped
  Records(m, 0x3BE,
          {{0x0F, 0xA1, 0xF4},    // X 1000, Y 500 again: once
           {0x0A, 0xF3, 0xCB},    // X 700, Y 971 -> column 688, row 959
           {0x0A, 0xF3, 0xCC}});  // X 700, Y 972: dropped
  sensor.Memory(m);
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.DefectCountGet(), 3u);
    sSensorDefect const* d = chip.DefectsGet();
    EXPECT_EQ(d[0].row, 0);
    EXPECT_EQ(d[0].col, 0);
    EXPECT_EQ(d[1].row, 488);
    EXPECT_EQ(d[1].col, 388);
    EXPECT_EQ(d[2].row, 959);
    EXPECT_EQ(d[2].col, 688);
    EXPECT_EQ(chip.ModuleInfoGet(), 0u);  // a second identification: the same list
    EXPECT_EQ(chip.DefectCountGet(), 3u);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t n = 0;
    ASSERT_EQ(chip.StaticDefectTableGet(0, &info, &n, nullptr), 0u);  // window from column 48
    ASSERT_EQ(n, 2u);
    auto const* words = reinterpret_cast<uint32_t const*>(info.address);
    uint64_t const start = info.address;
    EXPECT_EQ(start % 64, 0u);  // the ISP reads the list from a 64-byte boundary
    EXPECT_EQ(words[0], 488u << 13 | 340u);
    EXPECT_EQ(words[1], 959u << 13 | 640u);
    EXPECT_EQ(info.bytes, 8u);
    sCIspStaticDPCData dpc[4] = {};
    ASSERT_EQ(chip.StaticDefectTableGet(1, nullptr, &n, dpc), 0u);  // rows from 92, 776 of them
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(dpc[0].row, 396);
    EXPECT_EQ(dpc[0].col, 388);
    EXPECT_EQ(dpc[0].b, 255);
    ASSERT_EQ(chip.StaticDefectTableGet(5, &info, &n, nullptr), 0u);  // binned: none
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(info.bytes, 0u);
    EXPECT_EQ(info.address, start);  // the same aligned buffer, empty
  });
}

// A full defect list (46 + 16 records, every one inside the array): the
// whole configuration takes all 62 from the aligned start of a buffer of
// 62 x 4 + 64 bytes, in row order, and as processing-block records.
TEST_F(Ov9762, AFullDefectListFitsItsAlignedBuffer) {
  std::vector<uint8_t> m = Memory();
  std::vector<std::vector<uint8_t>> list1, list2;
  for (uint32_t k = 0; k < 62; ++k) {
    uint32_t const x = 100 + 10 * k, y = 20 + 7 * k;
    if (k < 46)
      list1.push_back({static_cast<uint8_t>(y >> 4), static_cast<uint8_t>(x >> 4),
                       static_cast<uint8_t>((y & 0x0F) << 4 | (x & 0x0F))});
    else
      list2.push_back({static_cast<uint8_t>(x >> 6), static_cast<uint8_t>((x & 0x3F) << 2 | y >> 8),
                       static_cast<uint8_t>(y)});
  }
  Records(m, 0x326, list1);
  Records(m, 0x3BE, list2);
  sensor.Memory(m);
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.DefectCountGet(), 62u);
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t n = 0;
    std::vector<sCIspStaticDPCData> dpc(62);
    ASSERT_EQ(chip.StaticDefectTableGet(4, &info, &n, dpc.data()), 0u);  // 1376 x 960 from (0, 0)
    ASSERT_EQ(n, 62u);
    EXPECT_EQ(info.address % 64, 0u);
    EXPECT_EQ(info.bytes, 62u * 4);
    EXPECT_EQ(info.entries, 62u);
    auto const* words = reinterpret_cast<uint32_t const*>(info.address);
    for (uint32_t k = 0; k < 62; ++k) {
      uint32_t const row = 20 + 7 * k - 12, col = 1388 - (100 + 10 * k);
      EXPECT_EQ(words[k], row << 13 | col) << k;
      EXPECT_EQ(dpc[k].row, row) << k;
      EXPECT_EQ(dpc[k].col, col) << k;
    }
  });
}

// The focus groups the layouts choose: layouts 0 and 1 take the second
// group (0x28) when byte 0x1F is 16 or more, its low nibble 1 giving the
// second set and any other nibble but 0 zeros; layout 2 takes the group at
// 0x28 with check byte 0x2F when the high nibble of 0x20 is 0xF, and a low
// nibble 0 the first set.
TEST_F(Ov9762, FocusGroupChoices) {
  std::vector<uint8_t> const g = {0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD};
  uint8_t const sum = static_cast<uint8_t>(-(0x12 + 0x34 + 0x56 + 0x78 + 0xAB + 0xCD));
  struct Case {
    uint8_t version, b1F, b20;
    uint32_t at;  // the group's first byte
    std::vector<uint8_t> group;
    uint32_t checkAt;
    uint8_t check;
    uint16_t words[8];  // 14-21
    uint8_t flag;
  } const cases[] = {
      {0, 0x11, 0, 0x28, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}, 0, 0, {0, 0, 0, 0, 8, 16, 24, 32}, 1},
      {1, 0x02, 0, 0x20, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {2, 0, 0x00, 0x21, g, 0x27, sum, {0x12A * 8, 0x34B * 8, 0x56C * 8, 0x78D * 8, 0, 0, 0, 0}, 0},
      {2, 0, 0xF1, 0x28, g, 0x2F, sum, {0, 0, 0, 0, 0x12A * 8, 0x34B * 8, 0x56C * 8, 0x78D * 8}, 1},
      {2, 0, 0x02, 0x21, g, 0x27, sum, {0, 0, 0, 0, 0, 0, 0, 0}, 1},  // valid, another nibble
      {3, 0, 0xF0, 0x28, g, 0x2F, 0x1D, {0, 0, 0, 0, 0x12A * 8, 0x34B * 8, 0x56C * 8, 0x78D * 8}, 1},
  };
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << int{c.version} << " " << int{c.b1F} << " " << int{c.b20});
      std::vector<uint8_t> m = Memory();
      m[0] = c.version, m[0x1F] = c.b1F, m[0x20] = c.b20;
      std::memcpy(m.data() + c.at, c.group.data(), c.group.size());
      if (c.checkAt) m[c.checkAt] = c.check;
      sensor.Memory(m);
      Found(smb, [&](CImageSensorOV9762& chip) {
        auto const* r = reinterpret_cast<uint8_t const*>(chip.ModuleInfoRecordGet());
        for (uint32_t k = 0; k < 8; ++k) {
          uint16_t w = 0;
          std::memcpy(&w, r + 28 + 2 * k, 2);
          EXPECT_EQ(w, c.words[k]) << "word " << 14 + k;
        }
        EXPECT_EQ(r[44], c.flag);
      });
    }
  });
}

// A mode's programming: the software reset first, the thermometer's single
// pair when byte 0x3F9 is set, 0x4006 from byte 0x3FA, the link entry's two
// bytes last; the stream and the remembered gain are forgotten. Reset,
// streaming stop and both binning forms.
TEST_F(Ov9762, ModeProgrammingResetStopAndBinningForms) {
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ASSERT_EQ(chip.AnalogGainUpdate(300), 0u);
    ClearWrites();
    ASSERT_EQ(chip.InitSettingsSet(2), 0);
    std::vector<std::pair<uint32_t, uint8_t>> const w = Written();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.front(), std::make_pair(0x0103u, uint8_t{0x01}));
    EXPECT_EQ(w[w.size() - 2], std::make_pair(0x30B3u, uint8_t{198}));  // the default board's entry 0
    EXPECT_EQ(w.back(), std::make_pair(0x30B4u, uint8_t{7}));
    EXPECT_EQ(WriteOf(0x4D00), 0u);
    EXPECT_EQ(WriteOf(0x4D07), 2u);  // the common list's and the thermometer's
    EXPECT_EQ(Reg(0x4D07), 0x04u);
    EXPECT_EQ(Reg(0x4006), 0x44u);
    EXPECT_EQ(Reg(0x0345), 0x08u);  // mode 2's window
    EXPECT_EQ(Reg(0x0344), 0x00u);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(chip.LastGainGet(), 0xFFFF);
    ClearWrites();
    EXPECT_EQ(chip.Reset(), 0);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x0103, 0x01}}));
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_TRUE(chip.IsStreaming());
    ClearWrites();
    EXPECT_EQ(chip.StreamingStop(), 0u);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x0100, 0x00}}));
    EXPECT_FALSE(chip.IsStreaming());
    chip.StartPositionSet(0x123, 0x45);
    EXPECT_EQ(Word(0x0344), 0x123u);
    EXPECT_EQ(Word(0x0346), 0x45u);
    struct Form {
      uint32_t type;
      uint8_t reg3660;
    } const forms[] = {{2, 0x80}, {1, 0x84}};
    for (Form const& f : forms) {
      EXPECT_EQ(chip.SetBinningMode(f.type), 0u) << f.type;
      EXPECT_EQ(Reg(0x3660), f.reg3660) << f.type;
    }
    ASSERT_EQ(chip.InverseBinningGainFactorSet(128), 0u);
    EXPECT_EQ(chip.InverseBinningGainFactorSet(256), 0u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 256);
    EXPECT_EQ(Reg(0x3660), 0x84u);
  });
}

// A host-given calibration image is used as it stands: the chip's memory
// is not read, the image's bytes make the record and the serial number,
// and no more than the 1,024 bytes of the image are taken from a longer one.
TEST_F(Ov9762, AHostImageIsUsedWithoutReadingTheChip) {
  Serial s;
  s.integrator = 0x51, s.format = 0x22, s.module = 0x20, s.config = 2, s.unit = 341;
  std::vector<uint8_t> image = Memory(s);
  image.resize(1500, 0xEE);
  std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + image.size());
  auto* module = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  module->imageLength = static_cast<uint32_t>(image.size());
  std::memcpy(raw.data() + sSensorModuleDeviceData::kHeader, image.data(), image.size());
  sensor.Memory(Memory());  // the chip's own memory names another integrator
  uint32_t const loads = sensor.BankLoads();
  With(
      [&](CImageSensorOV9762& chip) {
        EXPECT_EQ(sensor.BankLoads(), loads);
        EXPECT_EQ(chip.ModuleInfoRecordGet()->integrator, 0x51);
        EXPECT_STREQ(chip.SerialGet(), "P51623300A1FC062Z");
        std::vector<uint8_t> read(1500);
        ASSERT_EQ(chip.NVMDataGet(0, read.data(), 1500, false), 1024u);
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1024, image.begin()));
        EXPECT_EQ(sensor.BankLoads(), loads);
      },
      module);
}

// The work week keeps six bits (37 stays 37, in the record and the serial
// number); a layout-1 module whose configuration byte is 0x1F halves its
// focus values instead of taking eight times them; the stabiliser is
// reported on board 0x84 only.
TEST_F(Ov9762, WeekHalvedFocusValuesAndTheStabiliserBoard) {
  std::vector<uint8_t> m = Memory();
  m[0x13] = 37;
  m[0] = 1, m[0x1F] = 0, m[0x11] = 0x1F;
  m[0x20] = 0x10, m[0x22] = 0x20, m[0x24] = 0x30, m[0x26] = 0x40;
  sensor.Memory(m);
  Session([&](CSMBusController* smb) {
    for (uint32_t board : {0x84u, 0x11u}) {
      SCOPED_TRACE(board);
      auto* env = new Board(board);
      Found(smb, [&](CImageSensorOV9762& chip) {
        sCImageSensorModuleInfo const& mi = *chip.ModuleInfoRecordGet();
        EXPECT_EQ(mi.week, 37);
        EXPECT_EQ(chip.SerialGet()[4], '3');
        EXPECT_EQ(chip.SerialGet()[5], '7');
        EXPECT_EQ(mi.colorCal[0], 0x08);
        EXPECT_EQ(mi.colorCal[3], 0x20);
        bool focus = true, ois = board != 0x84, flash = true;
        uint32_t type = 9;
        chip.GetBasicModuleInfo(&focus, &ois, &type, &flash);
        EXPECT_EQ(ois, board == 0x84);
        EXPECT_FALSE(focus);
        EXPECT_FALSE(flash);
      });
      delete env;
    }
  });
}

TEST_F(Ov9762, LensShadingItsCheckAndContextSwitching) {
  std::vector<uint8_t> m = Memory();
  m[0x31] = 3, m[0x32] = 1, m[0x33] = 2;
  uint32_t sum = 3;
  for (uint32_t k = 0; k < 468; ++k) m[0x34 + k] = static_cast<uint8_t>(k), sum += k & 0xFF;
  m[0x208] = static_cast<uint8_t>(0u - sum);
  sensor.Memory(m);
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorOV9762& chip) {
      uint8_t columns = 0, rows = 0, valid = 9;
      uint16_t size = 0;
      chip.PerModuleLSCInfoGet(&columns, &rows, &size);
      EXPECT_EQ(columns, 13);
      EXPECT_EQ(rows, 9);
      EXPECT_EQ(size, 468);
      std::vector<uint8_t> grid(468);
      float x[13] = {}, y[9] = {};
      chip.PerModuleLSCGet(&valid, grid.data(), x, y);
      EXPECT_EQ(valid, 1);
      EXPECT_EQ(grid[467], static_cast<uint8_t>(467));
      EXPECT_FLOAT_EQ(x[0], 0.01f);
      EXPECT_FLOAT_EQ(x[12], 0.99f);
      EXPECT_FLOAT_EQ(y[4], 0.5f);
      EXPECT_EQ(chip.BLCUpdateSuspend(), 1u);
      // Configurations 0 and 5 pair; a switch takes the timing only.
      EXPECT_EQ(chip.ContextSwitchConfigGet(0), 5u);
      EXPECT_EQ(chip.ContextSwitchConfigGet(5), 0u);
      EXPECT_EQ(chip.ContextSwitchConfigGet(3), 0xFFFFu);
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      ClearWrites();
      chip.ContextSwitch(0);
      EXPECT_EQ(chip.ConfigIndexGet(), 5);
      chip.ContextSwitch(3);  // no partner: nothing changes
      EXPECT_EQ(chip.ConfigIndexGet(), 5);
      EXPECT_TRUE(Written().empty());
      chip.ContextSwitchStreamingSuspend();
      EXPECT_EQ(Reg(0x3208), 0xE1u);
      chip.ContextSwitchStreamingSuspend();
      EXPECT_EQ(Reg(0x3208), 0xE0u);
      chip.ContextSwitchStreamingResume();
      EXPECT_EQ(Reg(0x0100), 1u);
    });
    m[0x208] ^= 1;
    sensor.Memory(m);
    Found(smb, [&](CImageSensorOV9762& chip) {
      uint8_t valid = 9;
      chip.PerModuleLSCGet(&valid, nullptr, nullptr, nullptr);
      EXPECT_EQ(valid, 0);
    });
  });
}

TEST_F(Ov9762, InformationLatchPointsThermometerAndBinning) {
  With([&](CImageSensorOV9762& chip) {
    sCImageSensorInfo info{};
    ASSERT_EQ(chip.InfoGet(&info), 0u);
    EXPECT_EQ(info.deviceAddress, 0x36u);
    EXPECT_EQ(info.i2cClock, 400000u);
    EXPECT_EQ(info.testPatterns, 6u);
    EXPECT_EQ(info.interface, 2u);
    EXPECT_EQ(info.constant2048, 3963u);
    EXPECT_EQ(info.longestFrameUs, 200000u);
    EXPECT_EQ(info.chipWord, 844u);
    uint32_t const latch[6] = {0, 11, 11, 19, 11, 0};
    for (uint32_t t = 0; t < 6; ++t)
      EXPECT_EQ(chip.LatchPointLineCountGet(static_cast<eImageSensorUpdateType>(t)), latch[t]) << t;
    sensor.Set(0x4D0B, 40);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);  // idle: the last value
    ASSERT_EQ(chip.StreamingStart(), 0u);
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 40);
    EXPECT_EQ(Reg(0x4D0B), 0x80u);
    sensor.Set(0x4D0B, 0xF0);  // -16 counts as 0
    EXPECT_EQ(chip.SensorTemperatureReadGet(), 0);
    EXPECT_EQ(chip.InverseBinningGainFactorSet(128), 0u);
    EXPECT_EQ(Reg(0x3660), 0x80u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 512);
    EXPECT_EQ(chip.InverseBinningGainFactorSet(300), 0u);
    EXPECT_EQ(Reg(0x3660), 0x84u);
    EXPECT_EQ(chip.BinningGainFactorGet(), 512);
    uint32_t mask = 9;
    chip.BinningModeSupportGet(5, &mask);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(chip.ConfigBinningModeGet(5), 2u);
    EXPECT_EQ(chip.ConfigBinningModeGet(0), 0u);
    EXPECT_EQ(chip.ConfigBinningModeGet(6), 0u);
    uint8_t const patterns[6] = {0x80, 0x84, 0x88, 0x8C, 0x82, 0x92};
    for (uint32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(chip.TestPatternSet(k, true), 0u);
      EXPECT_EQ(Reg(0x5A80), patterns[k]) << k;
    }
    EXPECT_EQ(chip.TestPatternSet(6, true), 0u);
    EXPECT_EQ(Reg(0x5A80), 0u);
    EXPECT_EQ(chip.TestPatternSet(5, true), 0u);
    EXPECT_EQ(Reg(0x5A80), 0x92u);
    EXPECT_EQ(chip.Standby(true), 0);
    EXPECT_EQ(Reg(0x3014), 0x0Du);
    EXPECT_FALSE(chip.IsStreaming());
    EXPECT_EQ(chip.Standby(false), 0);
    EXPECT_EQ(Reg(0x0100), 1u);
    EXPECT_FALSE(chip.IsStreaming());
  });
}

// A link rate asked for while streaming is programmed at once in one
// register group (this board's third entry: 0x30B3 = 77, 0x30B4 = 1);
// idle, or the same entry again, only remembered for the next set-up.
TEST_F(Ov9762, LinkRateReprogrammedWhileStreaming) {
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);  // idle: remembered only
    EXPECT_TRUE(Written().empty());
    ASSERT_EQ(chip.StreamingStart(), 0u);
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);  // the one in use
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.MipiFreqConfigSet(2), 0u);
    EXPECT_EQ(Written(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x4807, 0x03},
                                                                    {0x301C, 0xF0},
                                                                    {0x3208, 0x00},
                                                                    {0x30B3, 77},
                                                                    {0x30B4, 1},
                                                                    {0x3208, 0x10},
                                                                    {0x3208, 0xA0}}));
    // Past the table: refused while streaming too, nothing written.
    ClearWrites();
    EXPECT_EQ(chip.MipiFreqConfigSet(15), 1u);
    EXPECT_TRUE(Written().empty());
    // The next set-up programs the entry in use.
    ASSERT_EQ(chip.ConfigSet(0), 0u);
    EXPECT_EQ(Reg(0x30B3), 77u);
    EXPECT_EQ(Reg(0x30B4), 1u);
  });
}

// Host input out of range: a clear status, nothing written, nothing lost.
TEST_F(Ov9762, MalformedHostInput) {
  With([&](CImageSensorOV9762& chip) {
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    ClearWrites();
    for (unsigned long index : {6ul, 7ul, 255ul, 0xFFFFFFFFul}) {
      SCOPED_TRACE(index);
      EXPECT_EQ(chip.ConfigSet(index), 1u);
      EXPECT_EQ(chip.ConfigGet(index), nullptr);
      EXPECT_EQ(chip.InitSettingsSet(static_cast<uint32_t>(index)), 1);
      uint32_t n = 5;
      EXPECT_EQ(chip.StaticDefectTableGet(static_cast<uint32_t>(index), nullptr, &n, nullptr), 1u);
      EXPECT_EQ(n, 0u);
      uint32_t mask = 9;
      chip.BinningModeSupportGet(static_cast<uint32_t>(index), &mask);
      EXPECT_EQ(mask, 0u);
    }
    EXPECT_EQ(chip.MipiFreqConfigSet(chip.LinkFreqCountGet()), 1u);
    EXPECT_EQ(chip.MipiFreqConfigSet(~0ul), 1u);
    EXPECT_EQ(chip.MipiFreqGet(99), 0u);
    EXPECT_EQ(chip.SetBinningMode(3), 1u);
    EXPECT_EQ(chip.SetBinningMode(0), 1u);
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.ConfigIndexGet(), 1);
    EXPECT_EQ(chip.TestPatternSet(9, true), 0u);  // no such pattern: off
    EXPECT_EQ(Reg(0x5A80), 0u);
    EXPECT_EQ(chip.MipiFreqConfigSet(3), 0u);  // the next initialisation takes it
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    EXPECT_EQ(Reg(0x30B3), 153u);  // entry 3 of the default board's table
  });
}

}  // namespace
