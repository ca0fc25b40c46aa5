// The OV7739 and OV7736 drivers on their sensor model (bus 0, 0x3C, the
// memory buffer at 0x3D00) through the I2C master: the two probes in their
// factory order (an OV7736 answering 0x77 0x39 taken only when 0x501F
// reads 1 after the reset), the register lists by mode and board, exposure
// in sixteenths of a line worked out by hand, the gain table that falls
// back after code 0x0F, frame rates, the 16-byte memory and the module
// record, and host input out of range.
#include "camera/ov7739.h"

#include <cstring>
#include <string>
#include <vector>

#include "camera_devices/otp_window_sensor.h"
#include "link_sensor_rig.h"
#include "yomble/rtxc/environment.h"

namespace {

using camdev::OtpWindowSensor;

class Board : public CEnvironment {
 public:
  explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
};

// Year 5, week 17, day 6, integrator 2, lens 1, filter 9; p and q 3 and 4
// (bytes 11, 12), the other pair 5 and 6 (14, 15).
std::vector<uint8_t> Memory(uint8_t filterTop = 0, uint8_t byte10Top = 0) {
  std::vector<uint8_t> m = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 5 << 1 | 0, 17 << 3 | 6, 0, 0, 0,
                            static_cast<uint8_t>(byte10Top | 1 << 2 | 2), 3, 4, static_cast<uint8_t>(filterTop | 9),
                            5, 6};
  // Week 17 = 0b10001: its bit 5 (0) in byte 5's bit 0, bits 4-0 in byte 6.
  return m;
}

// The update type of each timed flush, as the bus asks for its margin.
std::vector<uint32_t> gFlushTypes;
uint32_t FlushTypeSeen(void*, eDeviceI2CUpdateType type) {
  gFlushTypes.push_back(type);
  return camera::testing::gMargin;
}

sSensorArrayEntry const kRows[] = {{&CImageSensorOV7736::IsAttached, nullptr},
                                   {&CImageSensorOV7739::IsAttached, nullptr},
                                   {nullptr, nullptr}};

class Ov77 : public camera::testing::SensorRig<CImageSensorOV7739, OtpWindowSensor> {
 protected:
  explicit Ov77(uint16_t id = 0x7739)
      : SensorRig(CImageSensorOV7739::kAddress, &Discover, OtpWindowSensor::kBuffered, uint16_t{0x300A}, id) {
    sensor.Memory(Memory());
  }
  // The factory rows in their order: the OV7736's before the OV7739's.
  static CImageSensor* Discover(CSMBusController* bus, char const* name, CObject* parent,
                                sSensorModuleDeviceData const* module, uint8_t config, unsigned long channel) {
    return SensorArraySearch(kRows, 0, bus, name, parent, module, config, channel, nullptr);
  }
};

TEST_F(Ov77, TheOV7736RowTakesAnOV7739IdentityOnlyWhen501FReadsOneAfterTheReset) {
  struct Case {
    uint16_t id;
    int mark;  // what 0x501F reads after the reset; -1: not set
    uint32_t chip;
  } const cases[] = {{0x7736, -1, 0x7736}, {0x7739, 1, 0x7736}, {0x7739, 0, 0x7739}, {0x7739, 2, 0x7739}};
  Session([&](CSMBusController* smb) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.mark);
      sensor.Set(0x300B, static_cast<uint8_t>(c.id));
      sensor.Set(0x501F, 0xEE);
      if (c.mark >= 0) sensor.OnReset(0x3008, 0x82, 0x501F, static_cast<uint8_t>(c.mark));
      CImageSensor* s = Discover(smb, "S", nullptr, nullptr, 0, 0);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->IDGet(), c.chip);
      EXPECT_EQ(s->ConfigCountGet(), c.chip == 0x7736 ? 1u : 2u);
      delete s;
    }
    // Other identities: neither row.
    sensor.Set(0x300B, 0x40);
    EXPECT_EQ(Discover(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x300A, 0x76);
    sensor.Set(0x300B, 0x36);
    EXPECT_EQ(Discover(smb, "S", nullptr, nullptr, 0, 0), nullptr);
    sensor.Set(0x300A, 0x77);
    sensor.Set(0x300B, 0x39);
    sSensorModuleDeviceData other{};
    other.sensorId = 0x7736;  // a module naming the OV7736: the OV7739's probe declines
    EXPECT_EQ(CImageSensorOV7739::IsAttached(smb, "S", nullptr, &other, 0), nullptr);
  });
}

// Exposure in sixteenths of a line over 0x3500 (bits 19-16) and 0x3501:
// with frame length 543 at most 539 lines, 539 x 16 = 0x21B0.
TEST_F(Ov77, ExposureInSixteenthsOfALine) {
  With([&](CImageSensorOV7739& chip) {
    ASSERT_EQ(chip.ConfigSet(1), 0u);  // 788 clocks a line, 543 lines
    struct Case {
      uint32_t frame, exposure, value;
    } const cases[] = {
        {0, 0xFFFFFFFF, 0x21B0},       // 543 - 4 = 539 lines
        {0, 700, 16},                  // under one line: one line
        {0, 788 * 100 + 787, 1600},    // whole lines
        {3, 788 * 100, 16},            // a host frame of 3 lines: one line, not a wrapped limit
        {70000, 0xFFFFFFFF, 0xFFFFF},  // held to the registers' 20 bits
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.exposure);
      EXPECT_EQ(c.frame ? chip.ExposureWithTotalVUpdate(c.frame, c.exposure) : chip.ExposureUpdate(c.exposure), 0u);
      EXPECT_EQ(Reg(0x3500), c.value >> 16);
      EXPECT_EQ(Word(0x3501), c.value & 0xFFFF);
      if (c.frame) {
        EXPECT_EQ(Word(0x380E), c.frame & 0xFFFF);
        EXPECT_EQ(chip.FrameLengthGet(), c.frame);
        ASSERT_EQ(chip.TotalVSizeSet(543), 0u);
      }
    }
    // 12,825,000 x 256 / (7669 x 788) = 543 at the fastest rate.
    EXPECT_EQ(chip.FrameRateSet(0xFFFF), 7669u);
    EXPECT_EQ(Word(0x380E), 543u);
    EXPECT_EQ(Word(0x350C), 543u);
    EXPECT_EQ(Word(0x380C), 788u);
    EXPECT_EQ(chip.FrameRateSet(1), 512u);
    camera::testing::gMargin = 0;
    EXPECT_NE(chip.TotalVSizeSet(600), 0u);
    EXPECT_EQ(chip.FrameLengthGet(), 12825000u * 256 / (512 * 788));
  });
}

// The gain table falls back after code 0x0F (507, then 502): a request of
// 507 takes 0x10.
TEST_F(Ov77, TheGainTableThatFallsBack) {
  struct Case {
    uint16_t request, gain;
    uint32_t code;
  } const cases[] = {{505, 493, 0x0E}, {507, 502, 0x10}, {506, 493, 0x0E}, {100, 256, 0x00}, {256, 256, 0x00},
                     {2064, 2064, 0x70}, {4091, 3981, 0x7E}, {4092, 4092, 0x7F}, {65535, 4092, 0x7F}};
  Session([&](CSMBusController* smb) {
    smb->RegisterVBlankMargin(&FlushTypeSeen, nullptr);
    Found(smb, [&](CImageSensorOV7739& chip) {
      for (Case const& c : cases) {
        uint16_t g = c.request;
        EXPECT_EQ(chip.SensorAnalogGainQuery(g), c.code) << c.request;
        EXPECT_EQ(g, c.gain) << c.request;
      }
      ASSERT_EQ(chip.ConfigSet(1), 0u);
      ClearWrites();
      EXPECT_EQ(chip.AnalogGainUpdate(505), 0u);
      EXPECT_EQ(chip.AnalogGainUpdate(505), 0u);  // nothing remembered: written each time
      EXPECT_EQ(WriteOf(0x350B), 2u);
      EXPECT_EQ(Reg(0x350B), 0x0Eu);
      // Gain, exposure, frame length and both together: flushes of types 3, 1, 2 and 4.
      gFlushTypes.clear();
      EXPECT_EQ(chip.AnalogGainUpdate(505), 0u);
      EXPECT_EQ(chip.ExposureUpdate(788 * 10), 0u);
      EXPECT_EQ(chip.TotalVSizeSet(600), 0u);
      EXPECT_EQ(chip.ExposureWithTotalVUpdate(600, 788 * 10), 0u);
      EXPECT_EQ(gFlushTypes, (std::vector<uint32_t>{3, 1, 2, 4}));
      gFlushTypes.clear();
      EXPECT_EQ(chip.TestPatternSet(0, true), 0u);  // untimed: no margin asked
      EXPECT_TRUE(gFlushTypes.empty());
      EXPECT_EQ(chip.DigitalGainUpdate(1000), 0u);
      for (uint32_t pattern : {0u, 3u, 200u}) {
        EXPECT_EQ(chip.TestPatternSet(pattern, true), 0u);
        EXPECT_EQ(Reg(0x503D), 0x80u);
      }
      EXPECT_EQ(chip.TestPatternSet(3, false), 0u);
      EXPECT_EQ(Reg(0x503D), 0u);
      uint32_t const latch[6] = {0, 9, 9, 9, 9, 0};
      for (uint32_t t = 0; t < 6; ++t)
        EXPECT_EQ(chip.LatchPointLineCountGet(static_cast<eImageSensorUpdateType>(t)), latch[t]);
    });
  });
}

// The OV7739's lists: index 0 (configuration 1) as given, 0x3801 = 0x64
// on board 8; index 1 (configuration 0) with 0x4805 after 0x302E, 0x300F
// and 0x3010 after the first 0x3000, and its own line and frame timing.
TEST_F(Ov77, TheOV7739ListsByModeAndBoard) {
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorOV7739& chip) {
      ClearWrites();
      ASSERT_EQ(chip.ConfigSet(1), 0u);
      std::vector<std::pair<uint32_t, uint8_t>> w = Written();
      ASSERT_EQ(w.size(), 1u + 91u + 8u);  // the reset, the list, the output size
      EXPECT_EQ(w[0], std::make_pair(0x3008u, uint8_t{0x82}));
      EXPECT_EQ(w[1], std::make_pair(0x300Eu, uint8_t{0x04}));
      EXPECT_EQ(w[91], std::make_pair(0x3008u, uint8_t{0x02}));
      EXPECT_EQ(Reg(0x3801), 0x6Au);
      EXPECT_EQ(Word(0x3804), 656u);
      EXPECT_EQ(Word(0x380A), 488u);
      ClearWrites();
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      w = Written();
      ASSERT_EQ(w.size(), 1u + 92u + 8u);
      uint32_t const order[] = {0x300E, 0x302E, 0x4805, 0x3008, 0x3000, 0x300F, 0x3010, 0x3011, 0x3012, 0x3013};
      for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(w[1 + k].first, order[k]) << k;
      EXPECT_EQ(Reg(0x380C), 0x07u);
      EXPECT_EQ(Reg(0x380F), 0x99u);
      EXPECT_EQ(Word(0x3804), 640u);
      EXPECT_EQ(chip.FrameLengthGet(), 2969u);
      ClearWrites();
      EXPECT_EQ(chip.InitSettingsSet(2), 0);
      EXPECT_EQ(Reg(0x3807), 0x70u);
      EXPECT_EQ(Reg(0x380D), 0xFEu);
      ClearWrites();
      EXPECT_EQ(chip.InitSettingsSet(3), 0);  // no list: the reset only
      EXPECT_EQ(Written().size(), 1u);
    });
    auto* env = new Board(8);
    Found(smb, [&](CImageSensorOV7739& chip) {
      ASSERT_EQ(chip.ConfigSet(1), 0u);
      EXPECT_EQ(Reg(0x3801), 0x64u);
    });
    delete env;
  });
}

// The 16-byte memory through the buffer and the module record; a stop
// reloads the buffer (the OV7739 keeps that it did, the OV7736 does not).
TEST_F(Ov77, TheMemoryAndTheModuleRecord) {
  Session([&](CSMBusController* smb) {
    Found(smb, [&](CImageSensorOV7739& chip) {
      sCImageSensorModuleInfo const& m = *chip.ModuleInfoRecordGet();
      uint8_t const identity[8] = {0, 0, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
      EXPECT_EQ(std::memcmp(m.identity, identity, 8), 0);
      EXPECT_EQ(m.year, 5);
      EXPECT_EQ(m.week, 17);
      EXPECT_EQ(m.day, 6);
      EXPECT_EQ(m.integrator, 2);
      EXPECT_EQ(m.lens, 1);
      EXPECT_EQ(m.irFilter, 9);
      EXPECT_EQ(m.actuatorFlag, 1);
      EXPECT_EQ(m.lensFlag, 1);
      EXPECT_EQ(m.flag64, 0);
      EXPECT_EQ(m.colorCal[0], 3 * 128);
      EXPECT_EQ(m.colorCal[1], 4 * 128);
      EXPECT_EQ(m.colorCal[2], 3 * 128);
      EXPECT_EQ(m.colorCal[3], 4 * 128);
      EXPECT_FALSE(chip.BufferLoadedGet());
      ClearWrites();
      EXPECT_EQ(chip.StreamingStop(), 0u);
      EXPECT_TRUE(chip.BufferLoadedGet());
      // The buffer's reload, then the standby writes.
      using Writes = std::vector<std::pair<uint32_t, uint8_t>>;
      EXPECT_EQ(Written(), (Writes{{0x3D10, 0x00}, {0x3D10, 0x01}, {0x3017, 0x9F}, {0x3018, 0xF0}, {0x300E, 0x14},
                                   {0x302E, 0x08}, {0x4805, 0xD0}, {0x3008, 0x42}}));
      ClearWrites();
      EXPECT_EQ(chip.Standby(false), 0);  // leaving standby starts the stream
      EXPECT_EQ(Written(), (Writes{{0x3000, 0x23}, {0x3008, 0x02}, {0x3017, 0x00}, {0x3018, 0x00}, {0x300E, 0x04},
                                   {0x302E, 0x00}, {0x4805, 0x10}, {0x3008, 0x02}, {0x3000, 0x20}}));
      // The two rows' pixel clocks as the capture reads them.
      EXPECT_EQ(chip.ConfigGet(0)->pixelClock, 12149148u);
      EXPECT_EQ(chip.ConfigGet(1)->pixelClock, 12825000u);
      ClearWrites();
      chip.NVMDataLoadFromSensor(0, 16);  // the buffer holds the memory: no reload
      EXPECT_EQ(WriteOf(0x3D10), 0u);
      EXPECT_EQ(WriteOf(0x3D00), 0u);
      sCImageSensorInfo info{};
      ASSERT_EQ(chip.InfoGet(&info), 0u);
      EXPECT_EQ(info.deviceAddress, 0x3Cu);
      EXPECT_EQ(info.constant2048, 4096u);
      EXPECT_EQ(info.chipWord, 0x3804u);
      EXPECT_EQ(info.testPatterns, 1u);
      EXPECT_EQ(info.interface, 2u);
      EXPECT_EQ(info.i2cClock, 400000u);
      EXPECT_EQ(info.longestFrameUs, 200000u);
    });
    // Board 8 with the filter byte's top bit: the other pair.
    sensor.Memory(Memory(0x80));
    auto* env = new Board(8);
    Found(smb, [&](CImageSensorOV7739& chip) {
      EXPECT_EQ(chip.ModuleInfoRecordGet()->colorCal[0], 5 * 128);
      EXPECT_EQ(chip.ModuleInfoRecordGet()->colorCal[3], 6 * 128);
    });
    delete env;
    // A week of 32 or more keeps its sixth bit in byte 5's bit 0.
    std::vector<uint8_t> m = Memory();
    m[5] |= 1;  // week 17 + 32
    sensor.Memory(m);
    Found(smb, [&](CImageSensorOV7739& chip) { EXPECT_EQ(chip.ModuleInfoRecordGet()->week, 49); });
  });
}

class Ov7736 : public Ov77 {
 protected:
  Ov7736() : Ov77(0x7736) {}
};

TEST_F(Ov7736, ItsListStreamingAndFrameRate) {
  Session([&](CSMBusController* smb) {
    smb->RegisterVBlankMargin(&FlushTypeSeen, nullptr);
    Found(smb, [&](CImageSensorOV7739& chip) {
      ASSERT_EQ(chip.IDGet(), 0x7736u);
      ClearWrites();
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      std::vector<std::pair<uint32_t, uint8_t>> const w = Written();
      ASSERT_EQ(w.size(), 1u + 105u + 8u);
      EXPECT_EQ(w[4], std::make_pair(0x3012u, uint8_t{0x12}));
      EXPECT_EQ(w[105], std::make_pair(0x3008u, uint8_t{0x02}));
      EXPECT_EQ(chip.LineLengthGet(), 806u);
      EXPECT_EQ(chip.FrameLengthGet(), 531u);
      EXPECT_FLOAT_EQ(chip.LineTimeGet(), 806 * 1e6f / 12825000);
      // 30 fps clamps to 7669: 12,825,000 x 256 / (7669 x 806) = 531.
      EXPECT_EQ(chip.FrameRateSet(0x1E00), 7669u);
      EXPECT_EQ(Word(0x380E), 531u);
      EXPECT_EQ(Word(0x380C), 806u);
      ClearWrites();
      ASSERT_EQ(chip.StreamingStart(), 0u);
      std::vector<std::pair<uint32_t, uint8_t>> const s = Written();
      ASSERT_EQ(s.size(), 12u);
      EXPECT_EQ(s[0], std::make_pair(0x3212u, uint8_t{0x00}));
      EXPECT_EQ(s[11], std::make_pair(0x3000u, uint8_t{0x20}));
      EXPECT_FALSE(chip.IsStreaming());  // these chips keep no streaming flag
      EXPECT_EQ(chip.StreamingStop(), 0u);
      EXPECT_FALSE(chip.BufferLoadedGet());
      ClearWrites();
      gFlushTypes.clear();
      EXPECT_EQ(chip.AnalogGainUpdate(507), 0u);
      EXPECT_EQ(Reg(0x350B), 0x10u);
      EXPECT_EQ(gFlushTypes, std::vector<uint32_t>{0});  // this chip's gain goes with update type 0
      // Malformed indices: 1 and nothing written.
      ClearWrites();
      for (unsigned long index : {1ul, 2ul, 0xFFFFFFFFul}) {
        EXPECT_EQ(chip.ConfigSet(index), 1u) << index;
        EXPECT_EQ(chip.ConfigGet(index), nullptr) << index;
      }
      EXPECT_TRUE(Written().empty());
      ClearWrites();
      EXPECT_EQ(chip.InitSettingsSet(1), 0);  // the reset only
      EXPECT_EQ(Written().size(), 1u);
    });
    auto* env = new Board(7);
    sensor.Memory(Memory(0, 0x80));  // board 7: byte 10's top bit takes the other pair
    Found(smb, [&](CImageSensorOV7739& chip) {
      ASSERT_EQ(chip.ConfigSet(0), 0u);
      EXPECT_EQ(Reg(0x3012), 0x02u);
      EXPECT_EQ(Reg(0x3015), 0x07u);
      EXPECT_EQ(Reg(0x4837), 0x64u);
      EXPECT_EQ(chip.ModuleInfoRecordGet()->colorCal[0], 5 * 128);
      EXPECT_EQ(chip.ModuleInfoRecordGet()->colorCal[1], 6 * 128);
    });
    delete env;
  });
}

TEST_F(Ov77, MalformedIndicesOfTheOV7739) {
  With([&](CImageSensorOV7739& chip) {
    ASSERT_EQ(chip.ConfigSet(1), 0u);
    ClearWrites();
    for (unsigned long index : {2ul, 3ul, 255ul, 0xFFFFFFFFul}) {
      EXPECT_EQ(chip.ConfigSet(index), 1u) << index;
      EXPECT_EQ(chip.ConfigGet(index), nullptr) << index;
    }
    EXPECT_TRUE(Written().empty());
    EXPECT_EQ(chip.ConfigIndexGet(), 1);
    EXPECT_EQ(chip.FrameLengthGet(), 543u);
  });
}

}  // namespace
