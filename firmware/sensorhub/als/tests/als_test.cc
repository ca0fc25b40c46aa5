// The light sensor service and its CT720 driver on a booted kernel, against
// the part's model on the I2C block's model: the interval's integration and
// gain, lux and colour temperature worked by hand, saturation, thresholds
// and the host's malformed properties.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "../../Kavren/tests/gpio_block.h"
#include "../../Kavren/tests/i2c_block_case.h"
#include "Kavren/i2c.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "als/als.h"
#include "sensorhub/ct720.h"
#include "sensorhub/i2c.h"
#include "soc/bus.h"

namespace {

using sensorhub::Ct720Model;

// A calibration block: lux = R + 2 G (scale 1), reference 100 ms, short
// limit 80 ms, wake 30 ms, gains 4 (calibration), 5 (medium), 6 (short),
// colour temperature 2000 + 1000 (B - ir) / (R - ir), every gain step x2.
std::vector<uint8_t> Calibration() {
  std::vector<uint8_t> b(ALS_CALIBRATION_BYTES, 0);
  auto u16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto i32 = [&](size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  u16(12, 16384);
  u16(14, 100);
  u16(16, 80);
  u16(18, 30);
  b[20] = 4;
  b[21] = 5;
  b[22] = 6;
  b[23] = 4;
  i32(25, 65536);
  i32(29, 2 * 65536);
  i32(41, 1000 * 65536);
  i32(45, 2000 * 65536);
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 9; ++k) u16(49 + 24 * c + 6 + 2 * k, 32768);
  return b;
}

// Initialises a service as the table does: the operation with its row, so
// that its reports go out from that row.
void InitOnRow(KAVRENService* service, RunLoop* loop, kavren_service_entry* row) {
  kavren_completion c{};
  c.operation = KAVREN_OP_INIT;
  service->dispatch(reinterpret_cast<uintptr_t>(loop), reinterpret_cast<uintptr_t>(row), 0, 0, &c, nullptr);
}

// The part on the I2C block, its interrupt line on a pin of the GPIO
// controller's model (completions on the machine's clock).
class AlsTest : public kavren_test::I2cBlockCase {
 public:
  static constexpr uint16_t kPin = 46;

  AlsTest() {
    block_.AddSlave(Ct720Model::kAddress7First, &chip_);
    chip_.ConnectLine([this](uint64_t t, std::function<void()> event) { core().ScheduleAt(t, std::move(event)); },
                      [this](bool level) {
                        if (lineConnected_) gpio_.SetInput(kPin, level);
                      });
    for (uint32_t g = 0; g < sensorhub::GpioController::kGroups; ++g) gpio_.irq(g).Connect(this, kavren_test::kFirstLine + g);
    more_devices_ = [this] { soc::Bus::Current()->Attach(kavren_test::kGpioBase, gpio_); };
  }
  ~AlsTest() override { soc::Bus::Current()->Detach(gpio_); }

  // The case's body with the sensor probed and started on a run loop of
  // the calling thread; given a row, initialised on it as the table does.
  void Start(std::function<void(ALSCT720&, RunLoop*)> body, kavren_service_entry* row = nullptr) {
    StartOnBus([this, body, row](const kavren_i2c_bus* bus) {
      static HubGpioController gpio;
      kavren_test::BringUpGpioController(&gpio, 0);
      static RunLoop loop;
      RunLoop::init(&loop, "als", nullptr, 0, 15);
      alignas(ALSCT720) static uint8_t storage[sizeof(ALSCT720)];
      auto* als = new (storage) ALSCT720("als", 0x72);
      als->setBoard(bus, kPin);
      if (row != nullptr) {
        row->object = als;
        InitOnRow(als, &loop, row);
      } else {
        als->init(&loop);
      }
      probed_ = als->probe(&loop, nullptr);
      als->start(&loop);
      body(*als, &loop);
      // Off again, so that no sampling timer outlives the case.
      const uint32_t off = 0;
      als->setProperty(0, &off, 4, nullptr);
    });
  }

  Ct720Model chip_{[this] { return core().Now(); }};
  sensorhub::GpioController gpio_;
  bool lineConnected_ = true;  // false: the part's line does not reach the pin
  uint32_t probed_ = 1;
};

uint32_t SetU32(ALSCT720& a, uint32_t key, uint32_t v) { return a.setProperty(key, &v, 4, nullptr); }

std::vector<std::vector<uint8_t>>* g_host_reports;

void HostReport(void*, kavren_service_entry*, const void* header, uint64_t header_length, const void*, uint64_t,
                uint32_t) {
  const auto* p = static_cast<const uint8_t*>(header);
  g_host_reports->emplace_back(p + sizeof(kavren_packet_header), p + header_length);
}

template <typename T>
T At(const std::vector<uint8_t>& r, size_t at) {
  T v;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}

// The 55-byte input report as the host reads it, field by field, for the
// scene worked by hand above (the third report of 197.38-ms integrations
// at gain index 4), and the 20-byte descriptor.
TEST_F(AlsTest, TheInputReportAndTheDescriptorAsTheHostReadsThem) {
  chip_.scene[0] = 0.1;
  chip_.scene[1] = 0.2;
  chip_.scene[2] = 0.05;
  chip_.scene[3] = 0.4;
  std::vector<std::vector<uint8_t>> reports;
  g_host_reports = &reports;
  uint8_t desc[24] = {};
  uint64_t n_desc = 0;
  static kavren_service_entry row;
  row = {"als", 0, &KAVREN_service_handler, nullptr, 100, 0, 0x1000001A, 5, 0};
  Start(
      [&](ALSCT720& a, RunLoop* loop) {
        KAVREN_service_register_data_callback(&row, &HostReport, this, this);
        const std::vector<uint8_t> k = Calibration();
        a.setProperty(11, k.data(), k.size(), nullptr);
        SetU32(a, 0, 200000);
        kavren_test::RunLoopFor(loop, 650000);
        a.query(desc, sizeof desc, &n_desc);
      },
      &row);
  g_host_reports = nullptr;
  ASSERT_FALSE(stopped()) << StopText();
  const uint8_t descriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0x04, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                  0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x37, 0x81, 0x00, 0xC0};
  ASSERT_EQ(n_desc, 20u);
  EXPECT_EQ(std::vector<uint8_t>(desc, desc + 20), std::vector<uint8_t>(descriptor, descriptor + 20));
  ASSERT_EQ(reports.size(), 3u);
  const std::vector<uint8_t>& r = reports[2];
  ASSERT_EQ(r.size(), 55u);
  EXPECT_EQ(r[0], 0xEC);
  EXPECT_EQ(At<uint32_t>(r, 1), 2u);  // the count before this report
  EXPECT_GT(At<uint64_t>(r, 5), At<uint64_t>(reports[1], 5));
  EXPECT_EQ(At<uint32_t>(r, 13), 55u);
  EXPECT_EQ(At<uint32_t>(r, 17), 111u);
  EXPECT_EQ(At<uint32_t>(r, 21), 27u);
  EXPECT_EQ(At<uint32_t>(r, 25), 223u);
  EXPECT_NEAR(At<float>(r, 29), 279.51f, 0.01f);
  EXPECT_EQ(At<uint16_t>(r, 41), 16);  // gain index 4
  EXPECT_NEAR(At<float>(r, 43), 2598.6f, 0.1f);
  EXPECT_EQ(At<uint32_t>(r, 47), 197380u);  // 71 cycles of 2780 us
  EXPECT_EQ(At<uint32_t>(r, 51), 197380u);
}

// The highest of the ten gains is a calibration's to name; the tenth
// step's ratio is the last one read.
TEST_F(AlsTest, ACalibrationMayNameTheHighestGain) {
  std::vector<uint8_t> k = Calibration();
  k[20] = 9;
  k[21] = 9;
  k[22] = 9;
  uint32_t st = 1;
  uint8_t calibrated = 0;
  Start([&](ALSCT720& a, RunLoop*) {
    st = a.setProperty(11, k.data(), k.size(), nullptr);
    calibrated = a.calibrated;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, KAVREN_OK);
  EXPECT_EQ(calibrated, 1);
}

TEST_F(AlsTest, ProbeFindsThePart) {
  uint32_t id = 0;
  Start([&](ALSCT720& a, RunLoop*) { id = a.sensorId; });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(probed_, KAVREN_OK);
  EXPECT_EQ(id, 0x01000720u);
}

// Identification 0xE4 (another part): not found, no identifier read.
TEST_F(AlsTest, AnotherPartIsNotFound) {
  chip_.registers()[146] = 0xE4;
  uint32_t id = 1;
  Start([&](ALSCT720& a, RunLoop*) { id = a.sensorId; });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(probed_, KAVREN_UNSUPPORTED);
  EXPECT_EQ(id, 0u);
}

// No part answering: the read's own failure after its retries.
TEST_F(AlsTest, APartThatNeverAnswersIsNotFound) {
  block_.RemoveSlave(Ct720Model::kAddress7First);
  uint32_t id = 1;
  Start([&](ALSCT720& a, RunLoop*) { id = a.sensorId; });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(probed_, KAVREN_NO_DEVICE);
  EXPECT_EQ(id, 0u);
}

// The interval decides the integration register (255 cycles at most, at
// least one) and, once calibrated, the mode and gain.
TEST_F(AlsTest, IntervalsGiveIntegrationAndGain) {
  struct Case {
    const char* what;
    bool calibrated;
    uint32_t us;
    uint8_t reg, gain, mode;
  };
  const Case cases[] = {
      {"711680 us: 255 cycles", false, 711680, 1, 9, 0},
      {"2 s: 255 cycles", false, 2000000, 1, 9, 0},
      {"1 ms: one cycle, not 256", false, 1000, 255, 9, 0},
      {"200 ms: 71 cycles", false, 200000, 185, 9, 0},
      {"calibrated, 200 ms: long, the calibration gain", true, 200000, 185, 4, 3},
      {"calibrated, 90 ms: medium", true, 90000, 224, 5, 2},
      {"calibrated, 60 ms: short, 35 cycles", true, 60000, 221, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t reg = 0, gain = 0, mode = 0, enabled = 0;
    Start([&](ALSCT720& a, RunLoop*) {
      if (c.calibrated) {
        const std::vector<uint8_t> k = Calibration();
        ASSERT_EQ(a.setProperty(11, k.data(), k.size(), nullptr), KAVREN_OK);
      }
      ASSERT_EQ(SetU32(a, 0, c.us), KAVREN_OK);
      reg = a.integrationRegister();
      gain = a.gainIndex;
      mode = a.apMode;
      enabled = a.enabled;
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(reg, c.reg);
    EXPECT_EQ(gain, c.gain);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(chip_.registers()[129], c.reg);
    EXPECT_EQ(chip_.registers()[143], c.gain);
  }
}

// A wake hint whose calibrated interval is 0 ms asks for no interval: the
// mode is 0 and the gain the one in force (not the short interval's).
TEST_F(AlsTest, AWakeIntervalOfNoneKeepsTheGain) {
  std::vector<uint8_t> k = Calibration();
  k[18] = 0;
  k[19] = 0;
  uint8_t mode = 9, gain = 0, enabled = 0, hint = 0;
  Start([&](ALSCT720& a, RunLoop*) {
    ASSERT_EQ(a.setProperty(11, k.data(), k.size(), nullptr), KAVREN_OK);
    a.wakeUp();
    mode = a.apMode;
    gain = a.gainIndex;
    enabled = a.enabled;
    hint = a.wakeHintMode;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(gain, 9);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(hint, 1);
  EXPECT_EQ(chip_.registers()[143], 9);
}

// A wake hint turns a calibrated, idle sensor on at the calibration's wake
// interval (150 ms here: 53 cycles, register 203, the long mode as it is not
// below the 100-ms reference) in wake-hint mode, where a host interval is
// ignored until the next report is sent; an uncalibrated sensor, or one the
// host keeps measuring, is left as it is.
TEST_F(AlsTest, AWakeHintTurnsOnlyACalibratedIdleSensorOn) {
  std::vector<uint8_t> k = Calibration();
  k[16] = 44;  // short limit 300 ms
  k[17] = 1;
  k[18] = 150;  // wake 150 ms
  k[19] = 0;
  struct Case {
    const char* what;
    bool calibrated, measuring;
    uint8_t enabled, hint, reg;
  } const cases[] = {
      {"calibrated and idle", true, false, 1, 1, 203},
      {"not calibrated", false, false, 0, 0, 36},
      {"the host's 200 ms running", true, true, 1, 0, 185},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t enabled = 9, hint = 9, reg = 0, regAfterHost = 0, hintAfterReport = 9;
    Start([&](ALSCT720& a, RunLoop* loop) {
      if (c.calibrated) {
        ASSERT_EQ(a.setProperty(11, k.data(), k.size(), nullptr), KAVREN_OK);
      }
      if (c.measuring) {
        ASSERT_EQ(SetU32(a, 0, 200000), KAVREN_OK);
      }
      a.wakeUp();
      enabled = a.enabled;
      hint = a.wakeHintMode;
      reg = a.integrationRegister();
      if (!c.hint) return;
      SetU32(a, 0, 60000);  // ignored in wake-hint mode
      regAfterHost = a.integrationRegister();
      kavren_test::RunLoopFor(loop, 200000);
      hintAfterReport = a.wakeHintMode;
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(hint, c.hint);
    EXPECT_EQ(reg, c.reg);
    if (c.hint) {
      EXPECT_EQ(regAfterHost, c.reg);
      EXPECT_EQ(hintAfterReport, 0);
    }
  }
}

// Test mode puts the gain back to the calibration gain; a gain request is
// taken only in test mode; the override flags go off together.
TEST_F(AlsTest, TestModeGainRequestsAndTheOverrideSwitch) {
  uint8_t gainOutside = 0, gainInTest = 0, gainAsked = 0, flagsOn[4] = {}, flagsOff[4] = {1, 1, 1, 1};
  Start([&](ALSCT720& a, RunLoop*) {
    const std::vector<uint8_t> k = Calibration();
    ASSERT_EQ(a.setProperty(11, k.data(), k.size(), nullptr), KAVREN_OK);
    ASSERT_EQ(SetU32(a, 0, 60000), KAVREN_OK);  // short: gain 6
    ASSERT_EQ(SetU32(a, 7, 1u << 2), KAVREN_OK);
    gainOutside = a.gainIndex;
    const uint8_t on = 1, off = 0;
    ASSERT_EQ(a.setProperty(13, &on, 1, nullptr), KAVREN_OK);
    gainInTest = a.gainIndex;
    ASSERT_EQ(SetU32(a, 7, (1u << 3) | (1u << 12)), KAVREN_OK);  // bit 12 lies past the ten gains
    gainAsked = a.gainIndex;
    ASSERT_EQ(a.setProperty(224, &on, 1, nullptr), KAVREN_OK);
    std::memcpy(flagsOn, a.overrideFlags, 4);
    ASSERT_EQ(a.setProperty(224, &off, 1, nullptr), KAVREN_OK);
    std::memcpy(flagsOff, a.overrideFlags, 4);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(gainOutside, 6);
  EXPECT_EQ(gainInTest, 4);  // the calibration's gain
  EXPECT_EQ(gainAsked, 3);
  EXPECT_EQ(std::vector<uint8_t>(flagsOn, flagsOn + 4), std::vector<uint8_t>(4, 1));
  EXPECT_EQ(std::vector<uint8_t>(flagsOff, flagsOff + 4), std::vector<uint8_t>(4, 0));
}

// Worked by hand: scene (per cycle at gain 1) R 0.1, G 0.2, B 0.05, C 0.4;
// 200 ms: 71 cycles at gain 4 (x16): counts 113, 227, 56, 454; reference
// 35 cycles, t = 35/71; x = 55.704, 111.901, 27.606, 223.803; lux = R + 2 G
// ... of x with R's and G's coefficients 1 and 2 = 279.51; ir = -14.296,
// colour temperature 2000 + 1000 x 41.902 / 70.0 = 2598.6.
TEST_F(AlsTest, LuxAndColourTemperatureOfAScene) {
  chip_.scene[0] = 0.1;
  chip_.scene[1] = 0.2;
  chip_.scene[2] = 0.05;
  chip_.scene[3] = 0.4;
  float lux = 0, cct = 0;
  uint32_t ch[4] = {}, reports = 0, before = 0;
  uint16_t low = 0, high = 0;
  Start([&](ALSCT720& a, RunLoop* loop) {
    SetU32(a, 0, 200000);  // uncalibrated: no reports
    kavren_test::RunLoopFor(loop, 600000);
    before = a.reportCount;
    const std::vector<uint8_t> k = Calibration();
    a.setProperty(11, k.data(), k.size(), nullptr);
    SetU32(a, 0, 0);
    SetU32(a, 0, 200000);
    kavren_test::RunLoopFor(loop, 650000);
    lux = a.lux;
    cct = a.cct;
    std::memcpy(ch, a.channels, sizeof ch);
    reports = a.reportCount;
    low = a.lowThreshold();
    high = a.highThreshold();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(reports, 3u);  // one a 197.38-ms integration
  EXPECT_NEAR(lux, 279.51f, 0.01f);
  EXPECT_NEAR(cct, 2598.6f, 0.1f);
  EXPECT_EQ(ch[0], 55u);
  EXPECT_EQ(ch[1], 111u);
  EXPECT_EQ(ch[2], 27u);
  EXPECT_EQ(ch[3], 223u);
  EXPECT_EQ(low, 40);
  EXPECT_EQ(high, 52428);  // 65535 - 13107 (64 cycles or more)
}

// The driver reads a sample when the part's interrupt announces it, and
// only then: while the line does not reach the hub no sample is read (the
// part completes them all the same); once it does, each completion gives
// its report.
TEST_F(AlsTest, SamplesAreReadOnTheirInterrupt) {
  chip_.scene[0] = 0.1;
  uint32_t completed = 0, unheard = 1, heard = 0;
  Start([&](ALSCT720& a, RunLoop* loop) {
    const std::vector<uint8_t> k = Calibration();
    a.setProperty(11, k.data(), k.size(), nullptr);
    lineConnected_ = false;
    SetU32(a, 0, 200000);  // 197.38-ms integrations
    kavren_test::RunLoopFor(loop, 650000);
    completed = chip_.samples();
    unheard = a.reportCount;
    lineConnected_ = true;
    kavren_test::RunLoopFor(loop, 400000);
    heard = a.reportCount;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(completed, 3u);
  EXPECT_EQ(unheard, 0u);
  EXPECT_EQ(heard, 2u);
}

// The auto-zero offsets: 11 bits (high byte x 8 + low byte / 32), bit 7
// of the high byte making the offset negative (1024 - value); the report
// carries each one's low byte in the order red, green, blue, clear.
TEST_F(AlsTest, AutoZeroOffsetsReachTheReport) {
  chip_.scene[0] = 0.1;
  chip_.scene[1] = 0.2;
  chip_.scene[2] = 0.05;
  chip_.scene[3] = 0.4;
  // Chip order clear, red, green, blue, each (low, high).
  const uint8_t offsets[8] = {0x40, 0x81, 0xE0, 0x01, 0x00, 0x0F, 0x20, 0x80};
  std::vector<std::vector<uint8_t>> reports;
  g_host_reports = &reports;
  static kavren_service_entry row;
  row = {"als", 0, &KAVREN_service_handler, nullptr, 100, 0, 0x1000001A, 5, 0};
  Start(
      [&](ALSCT720& a, RunLoop* loop) {
        KAVREN_service_register_data_callback(&row, &HostReport, this, this);
        std::memcpy(&chip_.registers()[160], offsets, sizeof offsets);
        const uint8_t on = 1;
        ASSERT_EQ(a.setProperty(229, &on, 1, nullptr), KAVREN_OK);
        const std::vector<uint8_t> k = Calibration();
        a.setProperty(11, k.data(), k.size(), nullptr);
        SetU32(a, 0, 200000);
        kavren_test::RunLoopFor(loop, 250000);
      },
      &row);
  g_host_reports = nullptr;
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(reports.size(), 1u);
  const std::vector<uint8_t>& r = reports[0];
  ASSERT_EQ(r.size(), 55u);
  // red 0x01 x 8 + 7 = 15; green 0x0F x 8 = 120; blue 1024 - 1025 = -1;
  // clear 1024 - (0x81 x 8 + 2) = -10.
  EXPECT_EQ(At<int8_t>(r, 33), 15);
  EXPECT_EQ(At<int8_t>(r, 34), 120);
  EXPECT_EQ(At<int8_t>(r, 35), -1);
  EXPECT_EQ(At<int8_t>(r, 36), -10);
}

// A saturated channel (65535) reports the maximum: lux 150000, 6504 K and
// every channel value the largest word.
TEST_F(AlsTest, SaturationReportsTheMaximum) {
  chip_.scene[3] = 100.0;
  float lux = 0, cct = 0;
  uint32_t ch0 = 0, reports = 0;
  Start([&](ALSCT720& a, RunLoop* loop) {
    const std::vector<uint8_t> k = Calibration();
    a.setProperty(11, k.data(), k.size(), nullptr);
    const uint8_t off = 0;
    a.setProperty(217, &off, 1, nullptr);  // no dynamic adjustment
    SetU32(a, 0, 200000);
    kavren_test::RunLoopFor(loop, 250000);
    lux = a.lux;
    cct = a.cct;
    ch0 = a.channels[0];
    reports = a.reportCount;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(reports, 1u);
  EXPECT_EQ(lux, 150000.0f);
  EXPECT_EQ(cct, 6504.0f);
  EXPECT_EQ(ch0, 0xFFFFFFFFu);
}

// With dynamic adjustment a saturated sample lowers the gain (no report);
// the low threshold is 40 at the calibration gain and 640 two steps below.
TEST_F(AlsTest, GainFollowsTheLight) {
  chip_.scene[3] = 100.0;
  uint8_t gain = 0;
  uint16_t low = 0;
  Start([&](ALSCT720& a, RunLoop* loop) {
    const std::vector<uint8_t> k = Calibration();
    a.setProperty(11, k.data(), k.size(), nullptr);
    SetU32(a, 0, 200000);
    kavren_test::RunLoopFor(loop, 2 * 197380 + 10000);
    gain = a.gainIndex;
    low = a.lowThreshold();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(gain, 2);
  EXPECT_EQ(low, 640);
}

// The dynamic adjustment step by step, on counts given to it. At 100 ms
// (the reference: the calibration gain 4 as the highest, 35 cycles, high
// threshold 28672) the boost factors 1, 4 and 7 give 35, 143 and 251
// cycles; at 20 ms in test mode (7 cycles, high threshold 5735) the first
// gain step's ratio (x4) and a reference of 1 ms (boosts x350.5 and x700)
// make the predictions refuse.
TEST_F(AlsTest, TheAdjustmentFollowsTheCounts) {
  struct Step {
    uint16_t n[ALS_CHANNELS];
    bool saturated, changed;
    uint8_t gain;
    int boost;
    uint8_t reg;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> calibration;
    uint32_t gainMask;  // test mode with this gain request; 0: not in test mode
    uint32_t us;
    uint8_t gain, reg;  // after the interval
    std::vector<Step> steps;
  };
  std::vector<uint8_t> steep_first = Calibration();
  std::vector<uint8_t> short_reference = Calibration();
  for (int c = 0; c < 4; ++c) {
    steep_first[49 + 24 * c + 6] = 0xFF;  // gain 0 to 1: 65535 / 16384
    steep_first[49 + 24 * c + 7] = 0xFF;
    steep_first[49 + 24 * c + 8] = 0x00;  // gain 1 to 2: x1
    steep_first[49 + 24 * c + 9] = 0x40;
  }
  short_reference[14] = 1;
  short_reference[15] = 0;
  const Case cases[] = {
      {"boosts and gains at the reference",
       Calibration(),
       0,
       100000,
       4,
       221,
       {
           {{10, 10, 10, 10}, false, true, 4, 1, 113},              // all below at the top gain: boost
           {{100, 100, 100, 100}, false, false, 4, 1, 113},         // boosted, between the bounds
           {{30, 100, 100, 100}, false, true, 4, 2, 5},             // one below: boost again
           {{200, 200, 200, 200}, false, false, 4, 2, 5},           // not above 7 x 40 + 20
           {{400, 400, 400, 400}, false, true, 4, 1, 113},          // all above: boost down
           {{30, 20000, 100, 100}, false, false, 4, 1, 113},        // 20000 x 7 / 4 would cross
           {{200, 30000, 30, 100}, false, true, 4, 0, 221},         // above the high threshold
           {{10, 10, 10, 10}, false, true, 4, 1, 113},              //
           {{65535, 0, 0, 0}, true, true, 4, 0, 221},               // saturation cancels the boost
           {{65535, 0, 0, 0}, true, true, 3, 0, 221},               // then lowers the gain
           {{30000, 0, 0, 0}, false, true, 2, 0, 221},              // above the high threshold
           {{100, 100, 100, 100}, false, true, 3, 0, 221},          // below 640: up, 200 predicted
           {{100, 100, 100, 100}, false, true, 4, 0, 221},          // below 160: up
           {{100, 100, 100, 100}, false, false, 4, 0, 221},         // not below 40
       }},
      {"a steep first gain step",
       steep_first,
       1,
       20000,
       0,
       249,
       {
           {{2000, 2000, 2000, 2000}, false, false, 0, 0, 249},  // 8000 predicted at gain 1
           {{1000, 1000, 1000, 1000}, false, true, 1, 0, 249},   // 4000
           {{2000, 2000, 2000, 2000}, false, true, 2, 0, 249},   // x1 to gain 2
       }},
      {"large boosts",
       short_reference,
       1u << 9,
       20000,
       9,
       249,
       {
           {{39, 39, 39, 39}, false, false, 9, 0, 249},  // 39 x 350.5 would cross
           {{10, 10, 10, 10}, false, true, 9, 1, 1},     // 3505; 7 s: 255 cycles
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Step> seen;
    uint8_t gain = 0, reg = 0, gainRegister = 0;
    Start([&](ALSCT720& a, RunLoop*) {
      ASSERT_EQ(a.setProperty(11, c.calibration.data(), c.calibration.size(), nullptr), KAVREN_OK);
      if (c.gainMask != 0) {
        const uint8_t on = 1;
        a.setProperty(13, &on, 1, nullptr);
        SetU32(a, 7, c.gainMask);  // not measuring: prepared for the next start
      }
      SetU32(a, 0, c.us);
      gain = a.gainIndex;
      reg = a.integrationRegister();
      gainRegister = chip_.registers()[143];
      for (const Step& step : c.steps) {
        Step s = step;
        s.changed = a.adjust(step.n, step.saturated);
        s.gain = a.gainIndex;
        s.boost = a.boostLevel();
        s.reg = a.integrationRegister();
        seen.push_back(s);
      }
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(gain, c.gain);
    EXPECT_EQ(reg, c.reg);
    EXPECT_EQ(gainRegister, c.gain);  // the part runs at the gain reported
    ASSERT_EQ(seen.size(), c.steps.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].changed, c.steps[i].changed);
      EXPECT_EQ(seen[i].gain, c.steps[i].gain);
      EXPECT_EQ(seen[i].boost, c.steps[i].boost);
      EXPECT_EQ(seen[i].reg, c.steps[i].reg);
    }
  }
}

// Counts set by the host's overrides, between the short-interval limit
// and the reference (90 ms: the medium gain 5, 32 cycles), against the
// calibration's gain 4: each count is scaled by gain 4's scale over gain
// 5's (1/2, one x2 step), then by the reference's 35 cycles over the 32.
// A count of 65535 saturates with the part's status saying nothing of it;
// with the adjustment on, saturation walks the gain down to 4 below the
// medium gain and no further.
TEST_F(AlsTest, OverriddenCountsAtTheMediumGain) {
  struct Run {
    float lux = -1;
    uint8_t gain = 0;
    uint32_t reports = 0;
  };
  auto run = [&](uint16_t red, bool adjust, uint32_t us_run) {
    Run r;
    chip_.scene[0] = chip_.scene[1] = chip_.scene[2] = chip_.scene[3] = 0.05;
    Start([&](ALSCT720& a, RunLoop* loop) {
      const std::vector<uint8_t> k = Calibration();
      a.setProperty(11, k.data(), k.size(), nullptr);
      const uint8_t dynamic = adjust ? 1 : 0;
      a.setProperty(217, &dynamic, 1, nullptr);
      SetU32(a, 218, red);
      const uint16_t green = 2000, blue = 500, clear = 4000;
      a.setProperty(219, &green, 2, nullptr);
      a.setProperty(220, &blue, 2, nullptr);
      a.setProperty(221, &clear, 2, nullptr);
      SetU32(a, 0, 90000);
      kavren_test::RunLoopFor(loop, us_run);
      r.lux = a.lux;
      r.gain = a.gainIndex;
      r.reports = a.reportCount;
    });
    return r;
  };
  const Run counted = run(1000, false, 200000);
  const Run saturated = run(65535, false, 200000);
  const Run walked = run(65535, true, 1200000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_GE(counted.reports, 1u);
  EXPECT_EQ(counted.gain, 5);
  // (1000 / 2 + 2 x 2000 / 2) x 35 / 32
  EXPECT_NEAR(counted.lux, 2734.375f, 0.01f);
  EXPECT_GE(saturated.reports, 1u);
  EXPECT_EQ(saturated.lux, 150000.0f);
  EXPECT_EQ(walked.gain, 1);
  EXPECT_GE(walked.reports, 1u);  // at the lowest gain the maximum is reported
}

// The driver's debug lines (log level 7, the auto-zero offsets read each
// sample) change nothing it does: a bright scene walked down the gains,
// then a dark one, end the same with the lines on as with them off.
TEST_F(AlsTest, TheDebugLinesChangeNothing) {
  struct Run {
    uint8_t gain = 0;
    uint16_t low = 0, high = 0;
    uint32_t reports = 0;
    float lux = -1;
  };
  auto walk = [&](bool verbose) {
    Run r;
    chip_.scene[3] = 100.0;
    Start([&](ALSCT720& a, RunLoop* loop) {
      if (verbose) {
        const uint32_t level = 7;
        a.setProperty(225, &level, 4, nullptr);
      }
      const uint8_t az = verbose ? 1 : 0;
      a.setProperty(229, &az, 1, nullptr);
      const std::vector<uint8_t> k = Calibration();
      a.setProperty(11, k.data(), k.size(), nullptr);
      SetU32(a, 0, 200000);
      kavren_test::RunLoopFor(loop, 2 * 197380 + 10000);
      chip_.scene[3] = 0.01;
      kavren_test::RunLoopFor(loop, 6 * 197380);
      r.gain = a.gainIndex;
      r.low = a.lowThreshold();
      r.high = a.highThreshold();
      r.reports = a.reportCount;
      r.lux = a.lux;
    });
    return r;
  };
  const Run quiet = walk(false), verbose = walk(true);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(verbose.gain, quiet.gain);
  EXPECT_EQ(verbose.low, quiet.low);
  EXPECT_EQ(verbose.high, quiet.high);
  EXPECT_EQ(verbose.reports, quiet.reports);
  EXPECT_EQ(verbose.lux, quiet.lux);
  EXPECT_GT(quiet.gain, 2);  // the dark scene raised the gain again
}

TEST_F(AlsTest, IntervalZeroStopsAndRestartsTheCount) {
  chip_.scene[0] = 0.1;
  uint8_t enabled = 1;
  uint32_t count = 1, writes_same = 0;
  Start([&](ALSCT720& a, RunLoop* loop) {
    const std::vector<uint8_t> k = Calibration();
    a.setProperty(11, k.data(), k.size(), nullptr);
    SetU32(a, 0, 200000);
    kavren_test::RunLoopFor(loop, 450000);
    const uint32_t samples = chip_.samples();
    SetU32(a, 0, 200000);  // the same: nothing changes, sampling goes on
    // The running integration's sample lands 142 ms on (a restarted one
    // would take 197 ms).
    kavren_test::RunLoopFor(loop, 150000);
    writes_same = chip_.samples() - samples;
    SetU32(a, 0, 0);
    enabled = a.enabled;
    count = a.reportCount;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(writes_same, 1u);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(count, 0u);
}

// Malformed host properties: a clear status, nothing changed.
TEST_F(AlsTest, MalformedPropertiesAreRefused) {
  struct Case {
    const char* what;
    uint32_t key;
    std::vector<uint8_t> value;
    bool null;
    uint32_t status;
  };
  std::vector<uint8_t> short_block = Calibration();
  short_block.pop_back();
  std::vector<uint8_t> three_channels = Calibration();
  three_channels[23] = 3;
  std::vector<uint8_t> no_reference = Calibration();
  no_reference[14] = no_reference[15] = 0;
  std::vector<uint8_t> gain_10 = Calibration();
  gain_10[21] = 10;
  std::vector<uint8_t> zero_ratio = Calibration();
  zero_ratio[49 + 24 * 2 + 6 + 2 * 3] = 0;
  zero_ratio[49 + 24 * 2 + 6 + 2 * 3 + 1] = 0;
  const Case cases[] = {
      {"interval of 3 bytes", 0, {1, 2, 3}, false, KAVREN_BAD_ARGUMENT},
      {"interval, no value", 0, {}, true, KAVREN_BAD_ARGUMENT},
      {"raw mode of 0 bytes", 10, {}, false, KAVREN_BAD_ARGUMENT},
      {"raw mode of 2 bytes", 10, {1, 1}, false, KAVREN_BAD_ARGUMENT},
      {"calibration of 144 bytes", 11, short_block, false, KAVREN_ERROR},
      {"calibration with 3 channels", 11, three_channels, false, KAVREN_ERROR},
      {"calibration with reference 0 ms", 11, no_reference, false, KAVREN_ERROR},
      {"calibration with gain index 10", 11, gain_10, false, KAVREN_ERROR},
      {"calibration with a zero ratio", 11, zero_ratio, false, KAVREN_ERROR},
      {"override of channel 1, 4 bytes", 219, {1, 2, 3, 4}, false, KAVREN_BAD_ARGUMENT},
      {"override of channel 4 (4 channels): no effect", 222, {1, 2}, false, KAVREN_OK},
      {"gain outside test mode: no effect", 7, {4, 0, 0, 0}, false, KAVREN_OK},
      {"log level of 1 byte", 225, {1}, false, KAVREN_BAD_ARGUMENT},
      {"unknown key", 999, {1}, false, KAVREN_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t st = 0;
    uint8_t calibrated = 1, gain = 0, flags = 1;
    uint32_t interval_reg = 0;
    Start([&](ALSCT720& a, RunLoop*) {
      st = a.setProperty(c.key, c.null ? nullptr : c.value.data(), c.value.size(), nullptr);
      calibrated = a.calibrated;
      gain = a.gainIndex;
      interval_reg = a.integrationRegister();
      flags = a.overrideFlags[0] | a.overrideFlags[1] | a.overrideFlags[2] | a.overrideFlags[3];
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    EXPECT_EQ(calibrated, 0);
    EXPECT_EQ(gain, 9);
    EXPECT_EQ(interval_reg, 36u);
    EXPECT_EQ(flags, 0);
  }
}

// The service is found by the vendor usage page 0xFF00 with kind 4, and
// by no other pair.
TEST(AlsMatch, TheVendorPageWithKindFour) {
  ALSCT720 a("als", 0x72);
  struct Keys {
    uint32_t key1, key2, match;
  };
  const Keys cases[] = {{0xFF00, 4, 1}, {0xFF00, 3, 0}, {0xFF00, 5, 0}, {4, 0xFF00, 0}, {0xFF01, 4, 0}, {0, 0, 0}};
  for (const Keys& k : cases) EXPECT_EQ(a.matches(k.key1, k.key2), k.match) << k.key1 << ", " << k.key2;
}

TEST_F(AlsTest, PropertiesAnswer) {
  uint32_t st15 = 1, st15_empty = 0, st17_short = 0, st_desc_short = 0, st_desc = 1, st215 = 1;
  uint64_t n15 = 4, n_desc = 0;
  char name[4] = {};
  uint8_t desc[20] = {};
  uint32_t thirty = 0, fortysix = 0;
  Start([&](ALSCT720& a, RunLoop*) {
    st15 = a.getProperty(15, name, &n15, nullptr);
    uint64_t zero = 0;
    st15_empty = a.getProperty(15, name, &zero, nullptr);
    uint8_t two[2];
    uint64_t n2 = 2;
    st17_short = a.getProperty(17, two, &n2, nullptr);
    uint64_t n4 = 4;
    a.getProperty(30, &thirty, &n4, nullptr);
    n4 = 4;
    a.getProperty(46, &fortysix, &n4, nullptr);
    uint8_t mode = 0;
    uint64_t n1 = 1;
    st215 = a.getProperty(215, &mode, &n1, nullptr);  // the mode fits one byte
    st_desc_short = a.query(desc, 19, &n_desc);
    st_desc = a.query(desc, 20, &n_desc);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st15, KAVREN_OK);
  EXPECT_STREQ(name, "Yel");
  EXPECT_EQ(n15, 7u);
  EXPECT_EQ(st15_empty, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(st17_short, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(thirty, 1u);
  EXPECT_EQ(fortysix, 5u);
  EXPECT_EQ(st215, KAVREN_OK);
  EXPECT_EQ(st_desc_short, ALS_ROOM_TOO_SMALL);
  EXPECT_EQ(st_desc, KAVREN_OK);
  EXPECT_EQ(n_desc, 20u);
  EXPECT_EQ(desc[0], 0x06);
  EXPECT_EQ(desc[19], 0xC0);
}

}  // namespace
