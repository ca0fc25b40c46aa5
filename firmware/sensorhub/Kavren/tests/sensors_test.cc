// The motion sensors on a booted kernel: the inertial chip's driver and
// the accelerometer and gyroscope services, and the compass service with
// its magnetometer driver, each against its chip model (platform/devices)
// through a bus device the test runs by hand on its own clock. The reports
// reach a data callback on each service's row as they would reach the
// host's endpoint. Host-facing properties and commands get malformed
// values in tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_case.h"
#include "Kavren/accel_gyro.h"
#include "Kavren/compass.h"
#include "Kavren/componentcheck.h"
#include "Kavren/pressure.h"
#include "Kavren/random.h"
#include "Kavren/reports.h"
#include "Kavren/systick.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "sensorhub/motion_sensors.h"
#include "sensorhub/pressure_sensor.h"
#include "sensor_fake_bus.h"

namespace {

using sensorhub::testing::FakeBus;
using sensorhub::testing::g_ticks;
uint64_t TestClockUs() { return g_ticks / 24; }

// Services with a row of their own.
template <class Service>
class OnRow : public Service {
 public:
  using Service::Service;
  void SetRow(kavren_service_entry* row) { this->row_ = row; }
};

struct Report {
  uint16_t type;
  uint64_t time;
  AxisSamplePayload sample;
};

void Collect(void* context, kavren_service_entry*, const void* header, uint64_t length, const void*, uint64_t,
             uint32_t) {
  auto* out = static_cast<std::vector<Report>*>(context);
  kavren_packet_header h;
  std::memcpy(&h, header, sizeof h);
  Report r{h.type, 0, {}};
  std::memcpy(&r.time, h.timestamp, 8);
  const uint64_t n = length - sizeof h < sizeof r.sample ? length - sizeof h : sizeof r.sample;
  std::memcpy(&r.sample, static_cast<const uint8_t*>(header) + sizeof h, n);
  out->push_back(r);
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  b.reserve(4 * words.size());
  for (uint32_t w : words) {
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

std::vector<Report> OfType(const std::vector<Report>& all, uint16_t type) {
  std::vector<Report> out;
  for (const Report& r : all) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

class SensorsTest : public kavren_test::KernelCaseTest {
 public:
  // The case's body on "main", with a clean service layer and the test
  // clock at 1 s.
  void Start(std::function<void()> body) {
    body_ = std::move(body);
    auto main = [this] {
      BecomeMainThread(15);
      KAVREN_service_reset();
      g_ticks = 24'000'000;
      MovraSensor::setClock(&TestClockUs);
      body_();
      MovraSensor::setClock(nullptr);
    };
    BootCase(main);
    Run();
  }
  std::function<void()> body_;
};

// The inertial chip with its two services, probed and started.
struct Inertial {
  sensorhub::Bmi262Model chip{[] { return g_ticks; }};
  FakeBus bus{&chip};
  OnRow<Accel> accel;
  OnRow<Gyro> gyro;
  VelmorAccelGyroCombo combo{&bus, &accel, &gyro};
  kavren_service_entry rows[2] = {{"accel", 0, &KAVREN_service_handler, &accel, 100, 0, 1, 0, 0},
                                  {"gyro", 0, &KAVREN_service_handler, &gyro, 100, 0, 2, 0, 0}};
  std::vector<Report> accel_reports, gyro_reports;
  uint32_t probe = 1, start = 1;
  uint16_t priority = 0;
  int owner = 0;

  void Up() {
    accel.SetRow(&rows[0]);
    gyro.SetRow(&rows[1]);
    KAVREN_service_register_data_callback(&rows[0], &Collect, &accel_reports, &accel_reports);
    KAVREN_service_register_data_callback(&rows[1], &Collect, &gyro_reports, &gyro_reports);
    probe = combo.probe(nullptr, &priority);
    if (probe == KAVREN_OK) start = combo.start(nullptr);  // the start phase skips a failed probe
  }
  uint32_t Set(KAVRENService& s, uint32_t key, const std::vector<uint8_t>& value) {
    return s.setProperty(key, value.data(), value.size(), &owner);
  }
};

TEST_F(SensorsTest, InertialChipStreamsAtTheArbitratedRate) {
  Inertial in;
  uint32_t on_accel = 1, on_gyro = 1;
  uint8_t power = 0, fifo = 0, power_both = 0;
  uint32_t program_length = 0, program_period = 0;
  uint32_t applied = 0;
  Start([&] {
    in.Up();
    on_accel = in.Set(in.accel, 0, Words({10000}));
    power = in.chip.registers()[0x17];
    fifo = in.chip.registers()[0x16];
    program_length = in.bus.program[3] & 0xFFFF;
    program_period = in.bus.period;
    applied = in.accel.appliedPeriod();
    on_gyro = in.Set(in.gyro, 0, Words({10000}));
    power_both = in.chip.registers()[0x17];
    // One second of reads, a batch of 48 frames every 60 ms.
    const uint64_t t0 = g_ticks;
    for (uint64_t t = t0 + 60000 * 24; t <= t0 + 1'020'000 * 24; t += 60000 * 24) in.bus.RunAt(t);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(in.probe, KAVREN_OK);
  EXPECT_EQ(in.priority, 110);
  EXPECT_EQ(in.rows[0].priority, 110);
  EXPECT_EQ(in.start, KAVREN_OK);
  EXPECT_EQ(on_accel, KAVREN_OK);
  EXPECT_EQ(on_gyro, KAVREN_OK);
  // The accelerometer runs at 800 Hz (clamped to 1250 us), accelerometer
  // only, 48 frames a read with no latency asked.
  EXPECT_EQ(applied, 1250u);
  EXPECT_EQ(power, 0x10);
  EXPECT_EQ(fifo, 48 | 0x40);
  EXPECT_EQ(program_length, 48u * 20);
  EXPECT_EQ(program_period, 48u * 1250);
  EXPECT_EQ(power_both, 0x20);  // gyroscope on: mode 0x20, same rate
  EXPECT_EQ(in.chip.registers()[0x15], 0x04);  // a client is active
  const auto accel = OfType(in.accel_reports, 0xC2), raw = OfType(in.accel_reports, 0xD3);
  const auto gyro = OfType(in.gyro_reports, 0xC1);
  ASSERT_GE(accel.size(), 90u);
  ASSERT_GE(gyro.size(), 90u);
  EXPECT_GE(raw.size(), accel.size());  // the unfiltered copy goes with each (alone in the filter's warm-up)
  for (size_t i = 1; i < accel.size(); ++i) EXPECT_NEAR(double(accel[i].time - accel[i - 1].time), 10000, 1250);
  for (size_t i = 1; i < gyro.size(); ++i) EXPECT_NEAR(double(gyro[i].time - gyro[i - 1].time), 10000, 1250);
  // Gravity's direction (face up: -1 g on z) in 16.16 g once the filter
  // settled; 90 dps on z in 16.16.
  for (size_t i = 5; i < accel.size(); ++i) EXPECT_NEAR(accel[i].sample.z / 65536.0, -1.0, 0.01) << i;
  for (const Report& g : gyro) {
    EXPECT_NEAR(g.sample.z / 65536.0, 90.0, 0.5);
    EXPECT_EQ(g.sample.x, 0);
    EXPECT_EQ(g.sample.value, 30 * 65536);
  }
  EXPECT_EQ(in.combo.invalidFrames(), 0u);
  EXPECT_EQ(in.combo.rateMismatches(), 0u);
}

TEST_F(SensorsTest, GyroscopeTimesAre1600usEarlier) {
  Inertial in;
  std::vector<uint8_t> frame(20, 0);
  Start([&] {
    in.Up();
    in.Set(in.gyro, 0, Words({10000}));
    in.gyro_reports.clear();
    frame[1] = 0x04;  // gyroscope data, rate code 0
    frame[18] = 10;
    in.bus.Inject(frame, g_ticks + 100000 * 24);  // 100 ms on: past the 40-ms settle time
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(in.gyro_reports.size(), 1u);
  EXPECT_EQ(in.gyro_reports[0].time, 1'000'000u + 100000 - 1600);
  EXPECT_EQ(in.gyro_reports[0].sample.z, 10 * 3997);
}

TEST_F(SensorsTest, FifoFramesAreCheckedAndCounted) {
  Inertial in;
  int32_t before = 0;
  std::vector<Report> accel;
  Start([&] {
    in.Up();
    before = in.combo.temperature();
    in.Set(in.accel, 0, Words({10000}));
    in.Set(in.accel, 13, Words({0}));  // units
    in.accel_reports.clear();
    std::vector<uint8_t> read;
    auto add = [&](uint8_t a, uint8_t b, int16_t temperature, int16_t z) {
      std::vector<uint8_t> f(20, 0);
      f[0] = a;
      f[1] = b;
      f[6] = uint8_t(temperature);
      f[7] = uint8_t(temperature >> 8);
      f[12] = uint8_t(z);
      f[13] = uint8_t(z >> 8);
      f[8] = uint8_t(z / 5);  // x and y: a fifth and three fifths of z
      f[10] = uint8_t(z * 3 / 5);
      f[11] = uint8_t((z * 3 / 5) >> 8);
      read.insert(read.end(), f.begin(), f.end());
    };
    add(0x7F, 0x7F, 0, 100);        // empty FIFO: skipped, counted nowhere
    add(0x7F, 0x02, 0, 200);        // invalid but decoded
    add(0x00, 0x52, 0, 300);        // rate code 5 counts as 0: no mismatch
    add(0x00, 0x32, 0, 400);        // rate code 3: a mismatch
    add(0x00, 0x03, 512, 500);      // temperature 26 degrees
    in.bus.Inject(read, g_ticks + 100000 * 24);
    accel = OfType(in.accel_reports, 0xD3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, 0x7FFFFFFF);
  EXPECT_EQ(in.combo.invalidFrames(), 1u);
  EXPECT_EQ(in.combo.rateMismatches(), 1u);
  EXPECT_EQ(in.combo.temperature(), 26 * 65536);
  // The axes from bytes 8, 10 and 12, each with the same diagonal
  // calibration.
  ASSERT_FALSE(accel.empty());
  EXPECT_NE(accel.back().sample.z, 0);
  EXPECT_EQ(accel.back().sample.x * 5, accel.back().sample.z);
  EXPECT_EQ(accel.back().sample.y * 5, accel.back().sample.z * 3);
}

TEST_F(SensorsTest, WatermarkAndPeriodLookups) {
  struct W {
    uint32_t period, latency;
    uint8_t frames;
  };
  for (const W& w : {W{1250, 0, 48}, W{0, 5000, 48}, W{1250, 1000, 1}, W{1250, 5000, 4}, W{1250, 256 * 1250, 48},
                     W{10000, 480000, 48}, W{10000, 470000, 47}}) {
    EXPECT_EQ(VelmorAccelGyroCombo::watermarkFrames(w.period, w.latency), w.frames) << w.period << " " << w.latency;
  }
  struct P {
    uint32_t request, period;
    uint8_t code;
  };
  for (const P& p : {P{15000, 10000, 3}, P{1000, 1250, 0}, P{20000, 20000, 4}, P{50000, 20000, 4}, P{2500, 2500, 1},
                     P{4999, 2500, 1}}) {
    uint8_t code = 9;
    EXPECT_EQ(VelmorAccelGyroCombo::periodEntry(p.request, &code), p.period) << p.request;
    EXPECT_EQ(code, p.code) << p.request;
  }
  EXPECT_EQ(HSCDTD602A::watermarkFrames(10000, 256 * 10000, 4), 4);
  EXPECT_EQ(HSCDTD602A::watermarkFrames(10000, 0, 4), 4);
  EXPECT_EQ(HSCDTD602A::watermarkFrames(10000, 9999, 4), 1);
}

TEST_F(SensorsTest, AccelerometerPropertiesRefuseMalformedValues) {
  struct Case {
    const char* what;
    bool get;
    uint32_t key;
    std::vector<uint8_t> value;  // for a get: its capacity's bytes
    uint32_t status;
  };
  std::vector<uint8_t> v1(44, 0);
  v1[0] = 1;
  const std::vector<Case> cases = {
      {"time base, version 0", false, 25, Words({0, 5000}), KAVREN_BAD_ARGUMENT},
      {"time base, version 5", false, 25, Words({5, 5000, 200, 5000}), KAVREN_BAD_ARGUMENT},
      {"time base v2, 8 bytes", false, 25, Words({2, 5000}), KAVREN_BAD_ARGUMENT},
      {"time base v4, 12 bytes", false, 25, Words({4, 5000, 200}), KAVREN_BAD_ARGUMENT},
      {"time base, r x a 1200000", false, 25, Words({3, 5000, 200, 6000}), KAVREN_BAD_ARGUMENT},
      {"time base, r x c 800099", false, 25, Words({3, 800099, 1, 1000000}), KAVREN_BAD_ARGUMENT},
      {"time base, 1199999 and 800100", false, 25, Words({3, 1199999, 1, 800100}), KAVREN_OK},
      {"time base, an old version", false, 25, Words({2, 1, 1}), KAVREN_OK},
      {"client test, 4 bytes", false, 240, Words({0}), KAVREN_BAD_ARGUMENT},
      {"client test, 12 bytes", false, 240, Words({0, 10000, 1}), KAVREN_BAD_ARGUMENT},
      {"client test, component 2", false, 240, Words({0, 10000, 2, 10000}), KAVREN_BAD_ARGUMENT},
      {"interval, 2 bytes", false, 0, {1, 2}, KAVREN_BAD_ARGUMENT},
      {"calibration 39, 3 bytes", false, 39, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"calibration 39 v1, 43 bytes", false, 39, std::vector<uint8_t>(v1.begin(), v1.end() - 1), KAVREN_BAD_ARGUMENT},
      {"calibration 39 version 2", false, 39, Words({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), KAVREN_BAD_ARGUMENT},
      {"calibration 11, 35 bytes", false, 11, std::vector<uint8_t>(35, 0), KAVREN_BAD_ARGUMENT},
      {"offset 26, 19 bytes", false, 26, std::vector<uint8_t>(19, 0), KAVREN_BAD_ARGUMENT},
      {"statistics enable, 3 bytes", false, 82, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"motion detection on, 8 bytes", false, 85, Words({1, 1000}), KAVREN_BAD_ARGUMENT},
      {"motion detection mode 3", false, 85, Words({3, 1000, 200000}), KAVREN_UNSUPPORTED},
      {"range, 2 bytes", false, 6, {8, 0}, KAVREN_BAD_ARGUMENT},
      {"get matrix into 35", true, 11, std::vector<uint8_t>(35), KAVREN_BAD_ARGUMENT},
      {"get calibration into 43", true, 39, std::vector<uint8_t>(43), KAVREN_BAD_ARGUMENT},
      {"get statistics into 47", true, 83, std::vector<uint8_t>(47), KAVREN_BAD_ARGUMENT},
      {"get time base into 11", true, 25, std::vector<uint8_t>(11), KAVREN_BAD_ARGUMENT},
      {"get ranges into 12", true, 54, std::vector<uint8_t>(12), KAVREN_BAD_ARGUMENT},
      {"get offset into 4: nothing written", true, 26, std::vector<uint8_t>(4), KAVREN_OK},
      {"the arbiter's property, set", false, 218, Words({1}), KAVREN_UNSUPPORTED},
      {"the arbiter's property, get", true, 218, std::vector<uint8_t>(4), KAVREN_UNSUPPORTED},
      {"unknown key", true, 999, std::vector<uint8_t>(4), KAVREN_UNSUPPORTED},
  };
  Inertial in;
  std::vector<uint32_t> got;
  std::vector<uint64_t> lengths;
  std::vector<uint8_t> reg19;
  Start([&] {
    in.Up();
    for (const Case& c : cases) {
      if (c.get) {
        std::vector<uint8_t> out = c.value;
        uint64_t n = out.size();
        got.push_back(in.accel.getProperty(c.key, out.data(), &n, &in.owner));
        lengths.push_back(n);
      } else {
        got.push_back(in.Set(in.accel, c.key, c.value));
        lengths.push_back(0);
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  // The 4-byte get of the offset wrote nothing and kept its length.
  EXPECT_EQ(lengths[cases.size() - 4], 4u);
  // Property 218 goes to the accelerometer arbiter, whose own property
  // operation serves no key: the service answers it as unknown.
  uint64_t n = 4;
  uint32_t word = 0;
  EXPECT_EQ(in.accel.arbiter.getProperty(VelmorAccelGyroCombo::kArbiterKey, &word, &n), KAVREN_UNSUPPORTED);
  EXPECT_EQ(in.accel.arbiter.setProperty(VelmorAccelGyroCombo::kArbiterKey, &word, 4), KAVREN_UNSUPPORTED);
}

// The sensor base's own properties: the option bits (34, 35, 36 set and
// read back, 43 read), the forced report interval (89) in the 20-byte
// record of key 67, the chip's register dump (56) and third text (18), and
// the keys only a driver or a sensor tester answers, which this chip's
// driver and this image do not have.
TEST_F(SensorsTest, TheSensorBaseAnswersItsOptionsAndItsIntervalRecord) {
  struct Get {
    uint32_t key;
    uint32_t status;
    std::vector<uint8_t> answer;  // when the status is 0
  };
  Inertial in;
  std::vector<uint32_t> statuses;
  std::vector<std::vector<uint8_t>> answers;
  std::vector<uint32_t> sets;
  auto get = [&](uint32_t key, uint64_t capacity = 64) {
    std::vector<uint8_t> out(capacity, 0xEE);
    uint64_t n = out.size();
    statuses.push_back(in.accel.getProperty(key, out.data(), &n, &in.owner));
    out.resize(statuses.back() == KAVREN_OK ? n : 0);
    answers.push_back(out);
  };
  Start([&] {
    in.Up();
    sets.push_back(in.Set(in.accel, 0, Words({10000})));
    sets.push_back(in.Set(in.accel, 34, Words({1})));
    sets.push_back(in.Set(in.accel, 35, Words({7})));
    sets.push_back(in.Set(in.accel, 36, Words({1})));
    sets.push_back(in.Set(in.accel, 35, Words({0})));
    for (uint32_t key : {34u, 35u, 36u, 43u}) get(key);
    get(67);
    sets.push_back(in.Set(in.accel, 89, Words({50000})));
    get(67);
    sets.push_back(in.Set(in.accel, 89, Words({0})));
    get(67);
    get(67, 19);
    for (uint32_t key : {17u, 18u, 23u, 45u, 52u, 57u, 60u, 63u, 84u}) get(key);
    get(51);
    get(56);
    get(56, 3);
    // Malformed values: each word key needs its 4 bytes.
    sets.push_back(in.Set(in.accel, 34, {1, 0}));
    sets.push_back(in.Set(in.accel, 84, {}));
    sets.push_back(in.Set(in.accel, 89, {1, 0, 0}));
    sets.push_back(in.Set(in.accel, 84, Words({3})));
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(sets, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0xE00002C2, 0xE00002C2, 0xE00002C2, 0}));
  const std::vector<Get> want = {
      {34, 0, Words({1})},
      {35, 0, Words({0})},
      {36, 0, Words({1})},
      {43, 0, Words({0})},
      // watermark, batch latency (the driver's FIFO latency at 10 ms),
      // report interval, the own client's latency and interval; the forced
      // interval stands in for the clients' while it is set
      {67, 0, Words({0, 60000, 1250, 0, 0})},
      {67, 0, Words({0, 60000, 50000, 0, 0})},
      {67, 0, Words({0, 60000, 1250, 0, 0})},
      {67, 0xE00002C2, {}},
      {17, 0xE00002C7, {}},
      {18, 0, {'0', 0}},  // the driver's third text
      {23, 0xE00002C7, {}},
      {45, 0xE00002C7, {}},
      {52, 0xE00002C7, {}},
      {57, 0xE00002C7, {}},
      {60, 0xE00002C7, {}},
      {63, 0xE00002C7, {}},
      {84, 0xE00002C7, {}},
      {51, 0, Words({0})},
      {56, 0, {}},  // below
      {56, 0xE00002C2, {}},
  };
  ASSERT_EQ(statuses.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(statuses[i], want[i].status) << "key " << want[i].key << " (#" << i << ")";
    if (want[i].key != 56) {
      EXPECT_EQ(answers[i], want[i].answer) << "key " << want[i].key << " (#" << i << ")";
    }
  }
  // The register dump: a count, then {u16 register, u16 value} for the
  // chip's twelve registers in their order; the ids, the range, the start's
  // writes and the FIFO control (frames a read, bit 6) read back.
  const std::vector<uint8_t>& dump = answers[answers.size() - 2];
  ASSERT_EQ(dump.size(), 4u + 12u * 4u);
  uint32_t count;
  std::memcpy(&count, dump.data(), 4);
  EXPECT_EQ(count, 12u);
  std::vector<uint16_t> regs, values;
  for (size_t at = 4; at < dump.size(); at += 4) {
    uint16_t pair[2];
    std::memcpy(pair, dump.data() + at, 4);
    regs.push_back(pair[0]);
    values.push_back(pair[1]);
  }
  EXPECT_EQ(regs, (std::vector<uint16_t>{0x00, 0x01, 0x15, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x2D, 0x16}));
  EXPECT_EQ(values[0], 0xE4);
  EXPECT_EQ(values[1], 0x08);
  EXPECT_EQ(values[6], 0x02);
  EXPECT_EQ(values[11], 48 | 0x40);  // no latency asked: 48 frames a read
}

// The accelerometer's setting (key 4, register 0x18 bits 4 and 2..0): a
// request takes the first of 0, 25, 50, 100, 200 and 400 at or above it
// (the last above them all), the chip's register holds its code and a get
// reads it back; key 55 lists the six settings.
TEST_F(SensorsTest, TheAccelerometerSettingIsTheNearestAtOrAboveTheRequest) {
  struct Case {
    uint32_t request;
    uint8_t reg18;
    uint32_t read_back;
  };
  const Case cases[] = {{60, 0x02, 100}, {0, 0x10, 0}, {25, 0x04, 25}, {26, 0x03, 50}, {200, 0x01, 200},
                        {1000, 0x00, 400}};
  Inertial in;
  std::vector<uint32_t> sets, gets, values;
  std::vector<uint8_t> regs;
  std::vector<uint8_t> list(24), small(20);
  uint64_t list_n = list.size(), small_n = small.size();
  uint32_t list_st = 1, small_st = 1, short_st = 1;
  Start([&] {
    in.Up();
    for (const Case& c : cases) {
      sets.push_back(in.Set(in.accel, 4, Words({c.request})));
      regs.push_back(in.chip.registers()[0x18]);
      uint32_t v = 0xFFFFFFFF;
      uint64_t n = 4;
      gets.push_back(in.accel.getProperty(4, &v, &n, &in.owner));
      values.push_back(v);
    }
    list_st = in.accel.getProperty(55, list.data(), &list_n, &in.owner);
    small_st = in.accel.getProperty(55, small.data(), &small_n, &in.owner);
    short_st = in.Set(in.accel, 4, {1, 0});
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sets[i], KAVREN_OK) << cases[i].request;
    EXPECT_EQ(regs[i], cases[i].reg18) << cases[i].request;
    EXPECT_EQ(gets[i], KAVREN_OK) << cases[i].request;
    EXPECT_EQ(values[i], cases[i].read_back) << cases[i].request;
  }
  EXPECT_EQ(list_st, KAVREN_OK);
  EXPECT_EQ(list, Words({0, 25, 50, 100, 200, 400}));
  EXPECT_EQ(small_st, 0xE00002C2);
  EXPECT_EQ(short_st, 0xE00002C2);
}


// The BMI282 averages the slower sensor's samples while both run: the
// gyroscope at 10 ms beside the accelerometer (whose arbiter runs it at
// 1.25 ms for its filter) takes a factor of 8 (code 2 in bits 1..0 of
// 0x1C, bit 7 of 0x17), dropped again when the gyroscope stops; the BMI262
// never averages.
TEST_F(SensorsTest, OnlyTheBmi282AveragesTheSlowerSensor) {
  struct Case {
    const char* what;
    uint8_t chip_id;
    uint8_t reg1c, reg17_high;  // both running: 0x1C, 0x17 & 0xC0
    uint8_t gyro_factor;
    uint8_t reg17_high_after;  // the gyroscope stopped
  };
  const Case cases[] = {
      {"BMI282", 0x0C, 0x02, 0x80, 8, 0x00},
      {"BMI262", 0x08, 0x00, 0x00, 1, 0x00},
  };
  for (const Case& c : cases) {
    Inertial in;
    uint8_t reg1c = 0xFF, reg17 = 0xFF, after = 0xFF, factor = 0;
    int gyro_owner = 0;
    Start([&] {
      in.chip.registers()[0x01] = c.chip_id;
      in.Up();
      in.Set(in.accel, 0, Words({10000}));
      in.gyro.setProperty(0, Words({10000}).data(), 4, &gyro_owner);
      reg1c = in.chip.registers()[0x1C];
      reg17 = in.chip.registers()[0x17];
      factor = in.combo.gyroFactor();
      in.gyro.setProperty(0, Words({0}).data(), 4, &gyro_owner);
      after = in.chip.registers()[0x17];
    });
    ASSERT_FALSE(stopped()) << c.what << ": " << StopText();
    EXPECT_EQ(in.probe, KAVREN_OK) << c.what;
    EXPECT_EQ(reg1c, c.reg1c) << c.what;
    EXPECT_EQ(reg17 & 0xC0, c.reg17_high) << c.what;
    EXPECT_EQ(factor, c.gyro_factor) << c.what;
    EXPECT_EQ(after & 0xC0, c.reg17_high_after) << c.what;
  }
}

// The start's register programming in its order, and the accelerometer
// ranges the chip and its revision give (key 54; the start's 8 g is the
// first of them at or above 8).
TEST_F(SensorsTest, TheStartProgramsTheChipAndTheRangesOfItsRevision) {
  struct Case {
    const char* what;
    uint8_t chip_id, revision;
    std::vector<uint32_t> ranges;
    uint8_t code8;  // register 0x19's range code for 8 g
  };
  const Case cases[] = {
      {"BMI262 revision 0x21", 0x08, 0x21, {4, 8, 16, 32}, 2}, {"BMI262 revision 0x31", 0x08, 0x31, {4, 8, 16, 32}, 2},
      {"BMI282", 0x0C, 0x10, {4, 8, 16, 32}, 2},               {"BMI262 revision 0x10", 0x08, 0x10, {3, 6, 13, 26}, 1},
      {"BMI262 revision 0x20", 0x08, 0x20, {2, 4, 8, 16}, 1},
  };
  for (const Case& c : cases) {
    Inertial in;
    std::vector<uint8_t> ranges(16);
    uint64_t n = ranges.size();
    uint32_t st = 1;
    Start([&] {
      in.chip.registers()[0x01] = c.chip_id;
      in.chip.registers()[0x02] = c.revision;
      in.Up();
      st = in.accel.getProperty(54, ranges.data(), &n, &in.owner);
    });
    ASSERT_FALSE(stopped()) << c.what << ": " << StopText();
    ASSERT_EQ(in.start, KAVREN_OK) << c.what;
    const std::vector<std::pair<uint8_t, uint8_t>> programmed = {{0x11, 0x10}, {0x18, 0x03}, {0x19, c.code8},
                                                                 {0x1A, 0x02}, {0x1B, 0x00}, {0x14, 0x07},
                                                                 {0x16, 4 | 0x40}};
    ASSERT_GE(in.bus.writes.size(), programmed.size()) << c.what;
    const std::vector<std::pair<uint8_t, uint8_t>> first(in.bus.writes.begin(), in.bus.writes.begin() + 7);
    EXPECT_EQ(first, programmed) << c.what;
    EXPECT_EQ(st, KAVREN_OK) << c.what;
    ASSERT_EQ(n, c.ranges.size() * 4) << c.what;
    std::vector<uint32_t> got(c.ranges.size());
    std::memcpy(got.data(), ranges.data(), n);
    EXPECT_EQ(got, c.ranges) << c.what;
  }
}

// A range is written into its register's two low bits; the chip's other
// bits stay as they read.
TEST_F(SensorsTest, ARangeChangesOnlyItsRegistersLowBits) {
  Inertial in;
  uint8_t accel4 = 0, accel32 = 0, gyro250 = 0, gyro2000 = 0;
  Start([&] {
    in.Up();
    in.chip.registers()[0x19] |= 0x40;
    in.chip.registers()[0x1B] |= 0x80;
    in.Set(in.accel, 6, Words({4}));
    accel4 = in.chip.registers()[0x19];
    in.Set(in.accel, 6, Words({32}));
    accel32 = in.chip.registers()[0x19];
    in.Set(in.gyro, 6, Words({250}));
    gyro250 = in.chip.registers()[0x1B];
    in.Set(in.gyro, 6, Words({2000}));
    gyro2000 = in.chip.registers()[0x1B];
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(accel4, 0x43);
  EXPECT_EQ(accel32, 0x40);
  EXPECT_EQ(gyro250, 0x83);
  EXPECT_EQ(gyro2000, 0x80);
}

// Switching the last sensor off empties the FIFO (0x16 with bit 6 clear,
// then set again), leaves 0x17 only its averaging bits and stops the read
// program.
TEST_F(SensorsTest, TheLastSensorOffFlushesTheFifoAndPowersTheChipDown) {
  Inertial in;
  uint8_t running = 0;
  bool was_running = false;
  std::vector<std::pair<uint8_t, uint8_t>> off;
  Start([&] {
    in.Up();
    in.Set(in.gyro, 0, Words({10000}));  // 100 Hz: rate code 3
    running = in.chip.registers()[0x17];
    was_running = in.bus.running();
    in.bus.writes.clear();
    in.Set(in.gyro, 0, Words({0}));
    off = in.bus.writes;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(running, 0x20 | 3);
  EXPECT_TRUE(was_running);
  const uint8_t n = in.combo.framesPerRead();
  const std::vector<std::pair<uint8_t, uint8_t>> want = {{0x15, 0x00}, {0x16, n}, {0x16, uint8_t(n | 0x40)}, {0x17, 0x00}};
  EXPECT_EQ(off, want);
  EXPECT_EQ(in.chip.registers()[0x17], 0x00);
  EXPECT_FALSE(in.bus.running());
  EXPECT_EQ(in.combo.enabledMask(), 0u);
  EXPECT_EQ(in.combo.currentPeriod(), 0u);
}

// Key 25: rate x time base / 100 for the active base, combo and accel; a
// version not above the last is taken and changes nothing; version 4 puts
// the accelerometer at 16 g (its calibrated range, 8 g, for 1 to 3).
TEST_F(SensorsTest, TheTimeBaseCalibrationAnswersAndPutsTheRange) {
  Inertial in;
  uint32_t got[3] = {}, again[3] = {};
  uint8_t range3 = 0xFF, range4 = 0xFF;
  uint32_t st_same = 1;
  Start([&] {
    in.Up();
    const std::vector<uint8_t> v3 = Words({3, 5000, 200, 5100});
    in.combo.setProperty(25, v3.data(), v3.size(), &in.owner);
    range3 = in.chip.registers()[0x19] & 3;
    uint64_t n = sizeof got;
    in.combo.getProperty(25, got, &n, &in.owner);
    const std::vector<uint8_t> same = Words({3, 6000, 190, 6000});
    st_same = in.combo.setProperty(25, same.data(), same.size(), &in.owner);
    n = sizeof again;
    in.combo.getProperty(25, again, &n, &in.owner);
    const std::vector<uint8_t> v4 = Words({4, 5000, 200, 5000});
    in.combo.setProperty(25, v4.data(), v4.size(), &in.owner);
    range4 = in.chip.registers()[0x19] & 3;
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(std::vector<uint32_t>(got, got + 3), (std::vector<uint32_t>{10000, 10000, 10200}));
  EXPECT_EQ(st_same, KAVREN_OK);
  EXPECT_EQ(std::vector<uint32_t>(again, again + 3), (std::vector<uint32_t>{10000, 10000, 10200}));
  EXPECT_EQ(range3, 2);  // 8 g
  EXPECT_EQ(range4, 1);  // 16 g
}

// In units mode (data mode 2) the gyroscope's axes follow its range over
// the calibrated one: at 500 of 2000 degrees per second, a quarter.
TEST_F(SensorsTest, TheGyroscopeScalesByItsRangeOverTheCalibratedOne) {
  Inertial in;
  std::vector<uint8_t> frame(20, 0);
  Start([&] {
    in.Up();
    in.Set(in.gyro, 0, Words({10000}));
    in.Set(in.gyro, 6, Words({500}));
    in.gyro_reports.clear();
    frame[1] = 0x04;
    frame[14] = 20;
    frame[16] = 30;
    frame[18] = 10;
    in.bus.Inject(frame, g_ticks + 100000 * 24);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(in.gyro_reports.size(), 1u);
  EXPECT_EQ(in.gyro_reports[0].sample.x, 20 * 3997 * 500 / 2000);
  EXPECT_EQ(in.gyro_reports[0].sample.y, 30 * 3997 * 500 / 2000);
  EXPECT_EQ(in.gyro_reports[0].sample.z, 10 * 3997 * 500 / 2000);
}

TEST_F(SensorsTest, CalibrationOnlyMovesToLargerVersions) {
  Inertial in;
  std::vector<uint8_t> after(44);
  uint32_t st_v1 = 1, st_again = 1, st_v0 = 1, st_off = 1;
  uint64_t n = 44;
  int32_t off[3] = {};
  uint64_t off_n = 12;
  Start([&] {
    in.Up();
    std::vector<uint8_t> v1 = Words({1, 16, 2, 0, 0, 0, 2, 0, 0, 0, 2});
    st_v1 = in.Set(in.accel, 39, v1);
    std::vector<uint8_t> again = Words({1, 0, 9, 0, 0, 0, 9, 0, 0, 0, 9});
    st_again = in.Set(in.accel, 39, again);
    st_v0 = in.Set(in.accel, 11, Words({7, 0, 0, 0, 7, 0, 0, 0, 7}));
    in.accel.getProperty(39, after.data(), &n, &in.owner);
    st_off = in.Set(in.accel, 26, Words({0, 0, 5, 6, 7}));
    in.accel.getProperty(26, off, &off_n, &in.owner);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st_v1, KAVREN_OK);
  EXPECT_EQ(st_again, KAVREN_OK);  // the same version: no change
  EXPECT_EQ(st_v0, KAVREN_OK);     // version 0 after 1: ignored
  EXPECT_EQ(st_off, KAVREN_OK);
  // Version 1, range 16 (applied first: the chip's range register), the matrix of the first set.
  EXPECT_EQ(after, Words({1, 16, 2, 0, 0, 0, 2, 0, 0, 0, 2}));
  EXPECT_EQ(in.chip.registers()[0x19] & 3, 1);  // 16 g
  EXPECT_EQ(off[0], 5);
  EXPECT_EQ(off[2], 7);
}

TEST_F(SensorsTest, StatisticsStartFromTheFirstSample) {
  Inertial in;
  AxisStatistics s{};
  Start([&] {
    in.Up();
    in.Set(in.gyro, 82, Words({1}));
    in.Set(in.gyro, 83, {});
    in.Set(in.gyro, 0, Words({10000}));
    std::vector<uint8_t> read;
    for (int16_t z : {100, -50, 300}) {
      std::vector<uint8_t> f(20, 0);
      f[1] = 0x04;
      f[18] = uint8_t(z);
      f[19] = uint8_t(uint16_t(z) >> 8);
      read.insert(read.end(), f.begin(), f.end());
    }
    in.bus.Inject(read, g_ticks + 100000 * 24);
    uint64_t n = sizeof s;
    in.gyro.getProperty(83, &s, &n, &in.owner);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.min_z, -50 * 3997);
  EXPECT_EQ(s.max_z, 300 * 3997);
  EXPECT_EQ(s.min_interval, 10000u);  // the first sample left it at 0xFFFFFFFF
  EXPECT_EQ(s.max_interval, 10000u);
}

// A three-axis sensor without a chip: samples go straight to the base,
// its reports to a data callback on its own row.
class BareAxis : public VelmorAxisSensor {
 public:
  uint32_t sensorPower(bool) override { return KAVREN_OK; }
  uint32_t sensorRate(uint32_t, uint32_t) override { return KAVREN_OK; }
  uint32_t readRegisters(uint8_t, void*, uint32_t) override { return KAVREN_UNSUPPORTED; }
  uint32_t writeRegisters(uint8_t, const void*, uint32_t) override { return KAVREN_UNSUPPORTED; }
  uint32_t setRange(uint32_t r) override {
    ranges_set.push_back(r);
    if (range_status != KAVREN_OK) return range_status;
    range = r;
    return KAVREN_OK;
  }
  uint32_t getRange(uint32_t* r) override {
    *r = range;
    return range_status;
  }
  void SetRow(kavren_service_entry* row) { row_ = row; }
  uint32_t range = 0;
  uint32_t range_status = KAVREN_OK;  // of both range calls
  std::vector<uint32_t> ranges_set;
};

struct BareAxisOn {
  BareAxis axis;
  SensorController controller;
  kavren_service_entry row = {"bare", 0, &KAVREN_service_handler, &axis, 100, 0, 3, 0, 0};
  std::vector<Report> reports;
  int owner = 0;
  void Up(uint32_t test_mode) {
    axis.SetRow(&row);
    axis.setController(&controller);
    controller.setClientInterval(&owner, 10000);
    KAVREN_service_register_data_callback(&row, &Collect, &reports, &reports);
    const std::vector<uint8_t> mode = Words({test_mode});
    axis.setProperty(80, mode.data(), mode.size(), &owner);
  }
};

// Once connected, the sensor's power-log trackers follow what its driver
// applies: the sampling is stopped, unbatched (a batch below 2) or batched,
// the sample interval is the period times its batch, the batch interval the
// driver's latency, each "off" once stopped.
TEST_F(SensorsTest, TheSensorsTrackersFollowItsRateBatchAndLatency) {
  static constexpr uint32_t kPeriods[] = {20000, 10000, 5000, 2500, 1250};
  struct Step {
    const char* what;
    uint32_t interval, batch, latency;
    uint32_t sampling, rate, batched;  // tracker states
  };
  const std::vector<Step> steps = {
      {"unbatched", 10000, 1, 0, 1, 1, 10},
      {"batched by 4", 5000, 4, 50000, 2, 0, 4},
      {"batched by 2", 2500, 2, 1000, 2, 2, 9},
      {"a batch of 1 again", 1250, 1, 400, 1, 4, 9},
      {"stopped", 0, 1, 0, 0, 5, 10},
  };
  BareAxisOn b;
  std::vector<std::vector<uint32_t>> got;
  uint32_t counts[3] = {};
  Start([&] {
    KAVREN_reports_reset();
    b.axis.SetRow(&b.row);
    b.axis.setController(&b.controller);
    b.axis.setSupportedPeriods(kPeriods, 5);
    b.axis.connected(nullptr);
    counts[0] = b.axis.samplingLog().count, counts[1] = b.axis.rateLog().count, counts[2] = b.axis.batchLog().count;
    for (const Step& s : steps) {
      b.axis.setLatency(s.latency);
      b.axis.setRate(s.interval, s.batch);
      got.push_back({b.axis.samplingLog().state, b.axis.rateLog().state, b.axis.batchLog().state});
    }
    KAVREN_reports_reset();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(counts[0], 3u);   // "OFF", "LNM", "LPM"
  EXPECT_EQ(counts[1], 6u);   // the five periods and "off"
  EXPECT_EQ(counts[2], 11u);  // the ten thresholds and "off"
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(got[i], (std::vector<uint32_t>{steps[i].sampling, steps[i].rate, steps[i].batched})) << steps[i].what;
  }
}

// One 16-byte field of the test record: {kind, operation, value, range}
// (16.16).
struct TestField {
  uint32_t kind, operation;
  int32_t value, range;
};

// The 73-byte record of the perturbations: bytes 0-3 unread, byte 4 "take
// the seed", the seed, then the time stamp's, x's, y's and z's fields.
std::vector<uint8_t> PerturbationRecord(bool seeded, uint32_t seed, TestField time, TestField x, TestField y,
                                        TestField z) {
  std::vector<uint8_t> b(5, 0xA5);
  b[4] = seeded ? 1 : 0;
  const std::vector<uint8_t> rest =
      Words({seed, time.kind, time.operation, uint32_t(time.value), uint32_t(time.range), x.kind, x.operation,
             uint32_t(x.value), uint32_t(x.range), y.kind, y.operation, uint32_t(y.value), uint32_t(y.range), z.kind,
             z.operation, uint32_t(z.value), uint32_t(z.range)});
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

constexpr TestField kOff{0, 0, 0, 0};

// The test generator's seed whose next draw is `draw`.
uint32_t SeedBefore(uint32_t draw) {
  uint32_t inverse = 1103515245u;  // Newton's iteration: a * inverse = 1 (mod 2^32)
  for (int i = 0; i < 5; ++i) inverse *= 2u - 1103515245u * inverse;
  return (draw - 12345u) * inverse;
}

TEST_F(SensorsTest, TheTestConfigurationAnswersEachIndexAndWantsSeventyThreeBytes) {
  struct Case {
    uint32_t index;
    uint64_t length;  // of a record of 73 bytes
    bool record;
    uint32_t status;
  };
  const Case cases[] = {
      {0, 0, false, KAVREN_OK},           {1, 0, false, KAVREN_UNSUPPORTED}, {2, 0, false, KAVREN_OK},
      {3, 73, true, KAVREN_UNSUPPORTED},  {4, 0, false, KAVREN_OK},          {5, 0, false, KAVREN_OK},
      {6, 0, false, KAVREN_UNSUPPORTED},  {8, 0, false, KAVREN_OK},          {9, 0, false, KAVREN_OK},
      {10, 73, true, KAVREN_UNSUPPORTED}, {0xFFFFFFFF, 0, false, KAVREN_UNSUPPORTED},
      {7, 73, false, KAVREN_BAD_ARGUMENT}, {7, 72, true, KAVREN_BAD_ARGUMENT}, {7, 74, true, KAVREN_BAD_ARGUMENT},
      {7, 0, true, KAVREN_BAD_ARGUMENT},  {7, 73, true, KAVREN_OK},
  };
  const TestField add{3, 1, 0x10000, 1};
  std::vector<uint8_t> record = PerturbationRecord(false, 0, add, add, add, add);
  record.resize(74, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " length " << c.length);
    BareAxisOn on;
    uint32_t st = 1;
    Start([&] {
      on.Up(0);
      st = on.axis.configureTest(c.index, c.record ? record.data() : nullptr, c.length);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, c.status);
    // Only index 7 with its record changes the perturbations.
    const bool taken = c.index == 7 && c.status == KAVREN_OK;
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(on.axis.perturbation(i).mode, taken ? 1u : 0u) << i;
      EXPECT_EQ(on.axis.perturbation(i).operation, taken ? 1u : 0u) << i;
    }
  }
}

TEST_F(SensorsTest, TestModeSevenPerturbsTheAxesAndTheTimeStamp) {
  constexpr int32_t kX = 0x30000, kY = -0x18000, kZ = 0x7FFF0000;
  constexpr uint64_t kT = 5'000'000;
  struct Expect {
    int32_t x, y, z;
    uint64_t t;
  };
  struct Case {
    const char* what;
    uint32_t test_mode;
    std::vector<std::vector<uint8_t>> records;  // configured in turn
    Expect sample;
  };
  // A range of 1 (1/65536) draws no noise: the value alone.
  const Case cases[] = {
      {"noise of range 0 added: unchanged", 7,
       {PerturbationRecord(false, 0, {3, 1, 0, 0}, {3, 1, 0, 0}, {3, 1, 0, 0}, {3, 1, 0, 0})}, {kX, kY, kZ, kT}},
      {"noise of range 0 replacing: 0", 7,
       {PerturbationRecord(false, 0, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0})}, {0, 0, 0, kT}},
      {"each axis its own field", 7,
       {PerturbationRecord(false, 0, {3, 0, 0x8000, 1}, {3, 1, 0x10000, 1}, {3, 1, 0x20000, 1},
                           {3, 0, -0x30000, 1})},
       {kX + 0x10000, kY + 0x20000, -0x30000, kT + 0x8000}},
      {"gains", 7,
       {PerturbationRecord(false, 0, kOff, {3, 2, 0x28000, 1}, {3, 2, -0x18000, 1}, {3, 2, 0, 1})},
       {kX * 5 / 2, 0x24000, 0, kT}},
      {"an unknown operation leaves the value", 7,
       {PerturbationRecord(false, 0, {3, 9, 0x10000, 1}, {3, 3, 0x10000, 1}, {3, 0xFFFFFFFF, 0x10000, 1},
                           {3, 4, 0x10000, 1})},
       {kX, kY, kZ, kT}},
      {"past 32 bits the axis saturates", 7,
       {PerturbationRecord(false, 0, kOff, {3, 2, -0x7FFF0000, 1}, {3, 2, 0x7FFF0000, 1}, {3, 1, 0x20000, 1})},
       {INT32_MIN, INT32_MIN, INT32_MAX, kT}},
      {"a negative time shift is none", 7,
       {PerturbationRecord(false, 0, {3, 0, -0x10000, 1}, kOff, kOff, kOff)}, {kX, kY, kZ, kT}},
      {"a time shift of 31 bits", 7,
       {PerturbationRecord(false, 0, {3, 0, 0x7FFF0000, 1}, kOff, kOff, kOff)}, {kX, kY, kZ, kT + 0x7FFF0000}},
      // Noise of range INT32_MIN of a draw of INT32_MAX: 2^31 - 1 + 2^30
      // besides the value, past 32 bits.
      {"a time shift past 32 bits is the largest", 7,
       {PerturbationRecord(true, SeedBefore(0x7FFFFFFF), {3, 0, 0x7FFFFFFF, INT32_MIN}, kOff, kOff, kOff)},
       {kX, kY, kZ, kT + 0xFFFFFFFFu}},
      {"kind 2 clears, other kinds keep", 7,
       {PerturbationRecord(false, 0, {3, 0, 0x8000, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0}),
        PerturbationRecord(false, 0, {2, 0, 0, 0}, {2, 7, 0x10000, 1}, {1, 1, 0x10000, 1}, {4, 1, 0x10000, 1})},
       {kX, 0, 0, kT}},
      {"outside test mode 7 nothing changes", 8,
       {PerturbationRecord(false, 0, {3, 0, 0x8000, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0})},
       {kX, kY, kZ, kT}},
      {"nor without a test mode", 0,
       {PerturbationRecord(false, 0, {3, 0, 0x8000, 1}, {3, 0, 0, 0}, {3, 0, 0, 0}, {3, 0, 0, 0})},
       {kX, kY, kZ, kT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareAxisOn on;
    Start([&] {
      on.Up(c.test_mode);
      for (const auto& r : c.records) EXPECT_EQ(on.axis.configureTest(7, r.data(), r.size()), KAVREN_OK);
      on.axis.deliverSample(KAVREN_EVENT_GYRO, kT, 0x1C0000, kX, kY, kZ, 0);
    });
    ASSERT_FALSE(stopped()) << StopText();
    ASSERT_EQ(on.reports.size(), 1u);
    const Report& r = on.reports[0];
    if (c.test_mode == 8) {
      // The injection mode's sub-mode 0 sets the axes to its amplitude
      // (level 0x8000: 128); the time stamp keeps its time.
      EXPECT_EQ(r.sample.x, 128);
      EXPECT_EQ(r.time, kT);
      continue;
    }
    EXPECT_EQ(r.sample.x, c.sample.x);
    EXPECT_EQ(r.sample.y, c.sample.y);
    EXPECT_EQ(r.sample.z, c.sample.z);
    EXPECT_EQ(r.time, c.sample.t);
    EXPECT_EQ(on.axis.lastSampleTime(), c.sample.t);
    EXPECT_EQ(r.sample.value, 0x1C0000);
  }
}

TEST_F(SensorsTest, TestNoiseDrawsTheSeededGenerator) {
  auto next = [](uint32_t s) { return s * 1103515245u + 12345u; };
  const uint32_t before_min = SeedBefore(0x80000000u);
  ASSERT_EQ(next(before_min), 0x80000000u);
  // The noise of range r, centred on 0, of one draw d.
  auto noise = [](uint32_t d, int32_t r) {
    const int64_t n = int32_t(d) < 0 ? -int64_t(int32_t(d)) : int64_t(int32_t(d));
    return int32_t(n % r - r / 2);
  };
  struct Case {
    const char* what;
    uint32_t seed;
    int32_t range;
  };
  const Case cases[] = {
      {"seed 1, range 2", 1, 0x20000},
      {"seed 0x12345678, range 0.75", 0x12345678, 0xC000},
      {"a negative draw, range 3", 7, 0x30000},
      {"a draw of INT32_MIN", before_min, 0x30000},
      {"a negative range", 1, -0x20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareAxisOn on;
    Start([&] {
      on.Up(7);
      KAVREN_lcg_seed(0xDEAD);
      const TestField noisy{3, 0, 0, c.range};
      const auto seeded = PerturbationRecord(true, c.seed, noisy, noisy, noisy, noisy);
      EXPECT_EQ(on.axis.configureTest(7, seeded.data(), seeded.size()), KAVREN_OK);
      on.axis.deliverSample(KAVREN_EVENT_GYRO, 5000000, 0, 1, 2, 3, 0);
      // Byte 4 clear: the seed's bytes are not taken, the draws go on.
      const auto unseeded = PerturbationRecord(false, 0xDEAD, noisy, noisy, noisy, noisy);
      EXPECT_EQ(on.axis.configureTest(7, unseeded.data(), unseeded.size()), KAVREN_OK);
      on.axis.deliverSample(KAVREN_EVENT_GYRO, 6000000, 0, 1, 2, 3, 0);
    });
    ASSERT_FALSE(stopped()) << StopText();
    ASSERT_EQ(on.reports.size(), 2u);
    uint32_t s = c.seed;
    for (const Report& r : on.reports) {
      // x, y, z in turn, then the time stamp's: a shift below 0 is none.
      s = next(s);
      EXPECT_EQ(r.sample.x, noise(s, c.range));
      s = next(s);
      EXPECT_EQ(r.sample.y, noise(s, c.range));
      s = next(s);
      EXPECT_EQ(r.sample.z, noise(s, c.range));
      s = next(s);
      const int32_t shift = noise(s, c.range);
      EXPECT_EQ(r.time, (&r == &on.reports[0] ? 5000000u : 6000000u) + uint64_t(shift > 0 ? shift : 0));
    }
  }
}

// The base's own keys on a fresh sensor, one step after the other.
TEST_F(SensorsTest, TheAxisBasesCalibrationKeysStepByStep) {
  constexpr uint32_t kRangeFails = 0xE00002BC;
  struct Step {
    const char* what;
    bool get;
    uint32_t key;
    std::vector<uint8_t> value;  // for a get: its capacity's bytes
    uint32_t range_status;
    uint32_t status;
    std::vector<uint8_t> answer;  // a get's bytes (the whole buffer)
  };
  const std::vector<uint8_t> identity =
      Words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000});
  const std::vector<Step> steps = {
      {"fresh: version -1, the identity", true, 39, std::vector<uint8_t>(44), KAVREN_OK, KAVREN_OK,
       Words({0xFFFFFFFF, 0, 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000})},
      {"key 11 on a fresh sensor: version 0", false, 11, Words({3, 0, 0, 0, 3, 0, 0, 0, 3}), KAVREN_OK, KAVREN_OK, {}},
      {"read as version 0", true, 39, std::vector<uint8_t>(44), KAVREN_OK, KAVREN_OK,
       Words({0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3})},
      {"key 11 again: 0 is not larger", false, 11, identity, KAVREN_OK, KAVREN_OK, {}},
      {"matrix kept", true, 11, std::vector<uint8_t>(36), KAVREN_OK, KAVREN_OK, Words({3, 0, 0, 0, 3, 0, 0, 0, 3})},
      {"version 1 whose range fails: nothing taken", false, 39, Words({1, 16, 5, 0, 0, 0, 5, 0, 0, 0, 5}),
       kRangeFails, kRangeFails, {}},
      {"a failing range read", true, 39, std::vector<uint8_t>(44), kRangeFails, kRangeFails,
       std::vector<uint8_t>(44)},
      {"version 1 of range 0: no range set", false, 39, Words({1, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5}), KAVREN_OK,
       KAVREN_OK, {}},
      {"read as version 1", true, 39, std::vector<uint8_t>(44), KAVREN_OK, KAVREN_OK,
       Words({1, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5})},
      {"a negative version is old", false, 39, Words({0xFFFFFFFE}), KAVREN_OK, KAVREN_OK, {}},
      {"offset into 11 bytes: nothing written", true, 26, std::vector<uint8_t>(11, 0xEE), KAVREN_OK, KAVREN_OK,
       std::vector<uint8_t>(11, 0xEE)},
      {"statistics enable", false, 82, Words({0x100}), KAVREN_OK, KAVREN_OK, {}},
      {"read back as 1", true, 82, std::vector<uint8_t>(4), KAVREN_OK, KAVREN_OK, Words({1})},
      {"statistics enable into 3", true, 82, std::vector<uint8_t>(3), KAVREN_OK, KAVREN_BAD_ARGUMENT,
       std::vector<uint8_t>(3)},
      {"set 10", false, 10, Words({1}), KAVREN_OK, KAVREN_UNSUPPORTED, {}},
      {"set 24", false, 24, Words({1}), KAVREN_OK, KAVREN_UNSUPPORTED, {}},
      {"set 29", false, 29, Words({1}), KAVREN_OK, KAVREN_UNSUPPORTED, {}},
      {"get 24", true, 24, std::vector<uint8_t>(4), KAVREN_OK, KAVREN_UNSUPPORTED, std::vector<uint8_t>(4)},
      {"get 29", true, 29, std::vector<uint8_t>(4), KAVREN_OK, KAVREN_UNSUPPORTED, std::vector<uint8_t>(4)},
      {"key 11 without a value", false, 11, {}, KAVREN_OK, KAVREN_BAD_ARGUMENT, {}},
  };
  BareAxisOn on;
  std::vector<uint32_t> got;
  std::vector<std::vector<uint8_t>> answers;
  Start([&] {
    on.Up(0);
    for (const Step& s : steps) {
      on.axis.range_status = s.range_status;
      if (s.get) {
        std::vector<uint8_t> out = s.value;
        uint64_t n = out.size();
        got.push_back(on.axis.getProperty(s.key, out.data(), &n, &on.owner));
        answers.push_back(out);
      } else {
        got.push_back(on.axis.setProperty(s.key, s.value.empty() ? nullptr : s.value.data(), s.value.size(),
                                          &on.owner));
        answers.push_back({});
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(got[i], steps[i].status) << steps[i].what;
    if (steps[i].get) {
      EXPECT_EQ(answers[i], steps[i].answer) << steps[i].what;
    }
  }
  // Only the version-1 value with a range asked for one, first.
  EXPECT_EQ(on.axis.ranges_set, std::vector<uint32_t>{16});
}

TEST_F(SensorsTest, TheAxisBaseKeepsTheDataModeOnlyOnceTheSensorBaseTookIt) {
  BareAxisOn on;
  std::vector<uint32_t> kept;
  std::vector<uint32_t> status;
  Start([&] {
    on.Up(0);
    kept.push_back(on.axis.keptDataMode());
    for (const std::vector<uint8_t>& v : {Words({1}), std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{},
                                          Words({0}), Words({5})}) {
      status.push_back(on.axis.setProperty(13, v.empty() ? nullptr : v.data(), v.size(), &on.owner));
      kept.push_back(on.axis.keptDataMode());
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(status, (std::vector<uint32_t>{KAVREN_OK, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_OK,
                                           KAVREN_OK}));
  // 2 in units, 1 raw counts; a refused value keeps the copy.
  EXPECT_EQ(kept, (std::vector<uint32_t>{2, 1, 1, 1, 2, 1}));
}

TEST_F(SensorsTest, RegisterCommandsRefuseMalformedRequests) {
  struct Case {
    const char* what;
    uint32_t operation;
    std::vector<uint8_t> input;
    uint64_t capacity;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"read of 1 at 0x00", 2, {0x00, 0, 1}, 4, KAVREN_OK},
      {"read, 2-byte request", 2, {0x00, 0}, 4, KAVREN_BAD_ARGUMENT},
      {"read of 0", 2, {0x00, 0, 0}, 4, KAVREN_BAD_ARGUMENT},
      {"read of 129", 2, {0x00, 0, 129}, 256, KAVREN_BAD_ARGUMENT},
      {"read past register 0xff", 2, {0xF0, 0, 0x20}, 64, KAVREN_BAD_ARGUMENT},
      {"register 0x100", 2, {0x00, 1, 1}, 4, KAVREN_BAD_ARGUMENT},
      {"read into a smaller reply", 2, {0x00, 0, 8}, 4, KAVREN_BAD_ARGUMENT},
      {"write shorter than its length", 3, {0x40, 0, 3, 1}, 0, KAVREN_BAD_ARGUMENT},
      {"write of 1 at 0x40", 3, {0x40, 0, 1, 0x5A}, 0, KAVREN_OK},
      {"unknown command", 77, {}, 0, KAVREN_UNSUPPORTED},
  };
  Inertial in;
  std::vector<uint32_t> got;
  Start([&] {
    in.Up();
    for (const Case& c : cases) {
      std::vector<uint8_t> out(c.capacity + 1, 0xCC);
      uint64_t n = c.capacity;
      got.push_back(in.accel.handleCommand(c.operation, c.input.data(), c.input.size(), out.data(), &n));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(in.chip.registers()[0x40], 0x5A);
}

TEST_F(SensorsTest, TheClientSummaryHasItsRowsOrRefuses) {
  struct Case {
    const char* what;
    std::vector<uint8_t> selector;
    uint64_t capacity;
    uint32_t status;
    uint64_t length;
  };
  const std::vector<Case> cases = {
      {"no room for a row", {}, 30, KAVREN_NO_MEMORY, 0},
      {"every row", {}, 31 * 9, KAVREN_OK, 31 * 9},
      {"rows that no longer fit", {}, 31 * 3, KAVREN_NO_MEMORY, 31 * 3},
      {"one client", Words({0}), 31, KAVREN_OK, 31},
      {"all by -1", Words({0xFFFFFFFF}), 31 * 9, KAVREN_OK, 31 * 9},
      {"a selector beyond the table", Words({8}), 31, KAVREN_BAD_ARGUMENT, 0},
      {"a negative selector other than -1", Words({0xFFFFFFFE}), 31 * 9, KAVREN_BAD_ARGUMENT, 0},
  };
  Inertial in;
  std::vector<uint32_t> got;
  std::vector<uint64_t> lengths;
  std::vector<uint8_t> first(31 * 9), one(31);
  Start([&] {
    in.Up();
    in.Set(in.accel, 0, Words({10000}));
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::vector<uint8_t> out(c.capacity);
      uint64_t n = c.capacity;
      got.push_back(in.accel.handleCommand(57, c.selector.empty() ? nullptr : c.selector.data(), c.selector.size(),
                                           out.data(), &n));
      lengths.push_back(got.back() == KAVREN_BAD_ARGUMENT ? 0 : n);
      if (i == 1) first = out;
      if (i == 3) one = out;
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(lengths[i], cases[i].length) << cases[i].what;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data())), "<aggregate>");
  uint32_t interval = 0;
  std::memcpy(&interval, first.data() + 12, 4);
  EXPECT_EQ(interval, 1250u);  // the accelerometer's combined interval, clamped
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.data())), "<client>");  // not an endpoint: no address shown
  std::memcpy(&interval, one.data() + 12, 4);
  EXPECT_EQ(interval, 10000u);
  EXPECT_EQ(one[28], 1);  // active
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 31 * 2)), "(null)");
}

// The summary names a client by the service it is: the sensor's own
// client by the sensor's service, another service of the image by its row,
// anything else by no address, a free entry "(null)".
TEST_F(SensorsTest, TheClientSummaryNamesEachClientByItsService) {
  Inertial in;
  std::vector<uint8_t> out(31 * 9);
  uint32_t st = 1;
  Start([&] {
    in.Up();
    KAVREN_set_service_table(in.rows, 2);
    in.Set(in.accel, 0, Words({10000}));
    const std::vector<uint8_t> own = Words({20000});
    in.accel.setProperty(0, own.data(), own.size(), nullptr);
    in.accel.setProperty(0, own.data(), own.size(), &in.gyro);
    uint64_t n = out.size();
    st = in.accel.handleCommand(57, nullptr, 0, out.data(), &n);
    KAVREN_set_service_table(nullptr, 0);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(st, KAVREN_OK);
  auto name = [&](uint32_t row) { return std::string(reinterpret_cast<const char*>(out.data() + 31 * row), 0, 12); };
  const char* const want[] = {"<aggregate>", "<client>", "accel", "gyro", "(null)"};
  for (uint32_t row = 0; row < 5; ++row) EXPECT_EQ(name(row).c_str(), std::string(want[row])) << row;
  uint32_t interval = 0;
  std::memcpy(&interval, out.data() + 31 * 3 + 12, 4);
  EXPECT_EQ(interval, 20000u);
  EXPECT_EQ(out[31 * 3 + 28], 1);  // active
}

// Each client's reports come through its own data callback (registered
// under the client's key, as a host endpoint's forwarder is): a client
// that stopped gets nothing while another keeps the chip running, and each
// running client gets its reports at its own interval; a listener under
// no client's key (the image's own) gets every report some client is due.
TEST_F(SensorsTest, EachClientHasItsReportsAtItsOwnInterval) {
  Inertial in;
  std::vector<Report> stopped_host, fast, slow;
  uint64_t stopped_before = 0;
  uint32_t applied = 0;
  Start([&] {
    in.Up();
    for (std::vector<Report>* c : {&stopped_host, &fast, &slow})
      KAVREN_service_register_data_callback(&in.rows[1], &Collect, c, c);
    auto set = [&](std::vector<Report>* c, uint32_t interval) { in.gyro.setProperty(0, &interval, 4, c); };
    set(&stopped_host, 10000);
    set(&fast, 10000);
    set(&slow, 20000);
    const uint64_t t0 = g_ticks;
    // A batch of 48 frames every 480 ms.
    const uint64_t batch = uint64_t(in.bus.period) * 24;
    uint64_t t = t0;
    for (int i = 0; i < 2; ++i) in.bus.RunAt(t += batch);
    stopped_before = stopped_host.size();
    set(&stopped_host, 0);
    stopped_host.clear();
    fast.clear();
    slow.clear();
    in.gyro_reports.clear();
    applied = in.gyro.appliedPeriod();
    for (int i = 0; i < 3; ++i) in.bus.RunAt(t += batch);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_GE(stopped_before, 90u);  // it had its reports while it asked
  EXPECT_EQ(applied, 10000u);      // the other clients keep the chip at 10 ms
  EXPECT_TRUE(stopped_host.empty()) << stopped_host.size() << " reports after the stop";
  ASSERT_GE(fast.size(), 140u);  // 1.44 s at 10 ms
  EXPECT_NEAR(double(slow.size()), fast.size() / 2.0, 1.0);
  for (size_t i = 1; i < fast.size(); ++i) EXPECT_NEAR(double(fast[i].time - fast[i - 1].time), 10000, 1250);
  for (size_t i = 1; i < slow.size(); ++i) EXPECT_NEAR(double(slow[i].time - slow[i - 1].time), 20000, 1250);
  EXPECT_EQ(in.gyro_reports.size(), fast.size());
}

TEST_F(SensorsTest, ANinthClientStopsTheImage) {
  Inertial in;
  Start([&] {
    in.Up();
    int owners[9];
    const uint32_t interval = 10000;
    for (int& o : owners) in.accel.setProperty(0, &interval, 4, &o);
  });
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("mux table full"), std::string::npos) << StopText();
}

TEST_F(SensorsTest, ASeventeenthExternalClientIsRefused) {
  Inertial in;
  std::vector<uint32_t> got;
  uint32_t after_detach = 1, count = 0;
  static KavrenClient clients[17];
  Start([&] {
    in.Up();
    for (KavrenClient& c : clients) got.push_back(in.accel.attachClient(&c));
    in.accel.detachClient(&clients[3]);
    after_detach = in.accel.attachClient(&clients[16]);
    count = in.accel.externalClients();
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], KAVREN_OK) << i;
  EXPECT_EQ(got[16], KAVREN_NO_RESOURCES);  // the image keeps running
  EXPECT_EQ(after_detach, KAVREN_OK);       // a freed slot is taken again
  EXPECT_EQ(count, 16u);
}

// A named property is taken from a registered external client only.
TEST_F(SensorsTest, NamedPropertiesAreTakenFromRegisteredExternalClientsOnly) {
  Inertial in;
  static KavrenClient clients[2];
  uint32_t registered = 1, other = 1, detached = 1;
  Start([&] {
    in.Up();
    in.accel.attachClient(&clients[0]);
    const uint8_t v[4] = {};
    registered = in.accel.setNamedProperty("rate", v, sizeof v, &clients[0]);
    other = in.accel.setNamedProperty("rate", v, sizeof v, &clients[1]);
    in.accel.detachClient(&clients[0]);
    detached = in.accel.setNamedProperty("rate", v, sizeof v, &clients[0]);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(registered, 0u);
  EXPECT_EQ(other, 0xE00002F0);
  EXPECT_EQ(detached, 0xE00002F0);
}

// Raw axis values in units of the range last set (revision 0x21's
// accelerometer ranges 4 to 32 g): (range x 2) x raw >> 16 and k x raw >>
// 16, shifted arithmetically (a negative value rounds down).
TEST_F(SensorsTest, RawValuesInUnitsOfTheRangeLastSet) {
  struct Case {
    bool gyro;
    uint32_t range;  // requested and set
    int32_t raw, units;
  };
  const Case cases[] = {
      {false, 4, 65536, 8},      {false, 4, -65537, -9},  {false, 8, 65536, 16},   {false, 32, 65536, 64},
      {true, 250, 65536, 499},   {true, 250, -1, -1},     {true, 500, 65536, 999}, {true, 1000, 65536, 1998},
      {true, 2000, 65536, 3997}, {true, 2000, 131072, 7994},
  };
  Inertial in;
  std::vector<int32_t> got;
  Start([&] {
    in.Up();
    for (const Case& c : cases) {
      in.Set(c.gyro ? static_cast<KAVRENService&>(in.gyro) : in.accel, 6, Words({c.range}));
      got.push_back(c.gyro ? in.combo.gyroRawToUnits(c.raw) : in.combo.accelRawToUnits(c.raw));
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].units) << i;
}

// A stand-in for the systick service: the broadcasts it is sent.
class TickRecorder : public KAVRENService {
 public:
  struct Tick {
    uint32_t type;
    uint64_t time;
    void* sender;
    bool operator==(const Tick&) const = default;
  };
  void broadcast(uint32_t type, uint64_t a, uint64_t, uint64_t, void* client) override {
    ticks.push_back({type, a, client});
  }
  std::vector<Tick> ticks;
};

// Two reads taken in one decoding round: the round's tick, at the first
// read's time, goes to the systick service once for each enabled sensor
// (the accelerometer's first), and a round without a read sends none.
TEST_F(SensorsTest, ARoundOfReadsTicksAtItsFirstReadsTime) {
  Inertial in;
  TickRecorder systick;
  kavren_service_entry row = {"systick", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &systick, 0, 0, 9, 0, 0};
  kavren_service_entry* started[1] = {&row};
  std::vector<TickRecorder::Tick> accel_only, both, none;
  int gyro_owner = 0;
  Start([&] {
    in.Up();
    KAVREN_set_started_list(started, 1);
    in.Set(in.accel, 0, Words({10000}));
    // Frames the decoding skips (both header bytes 0x7F): only the round's tick is seen.
    const std::vector<uint8_t> skipped(20 * in.combo.framesPerRead(), 0x7F);
    auto round = [&](uint64_t first) {
      systick.ticks.clear();
      in.bus.stopProgram();  // the reads wait for the decoding
      in.bus.Inject(skipped, first);
      in.bus.Inject(skipped, first + 240000);
      in.combo.decodeFifo();
      return systick.ticks;
    };
    accel_only = round(48'000'000);
    in.gyro.setProperty(0, Words({10000}).data(), 4, &gyro_owner);
    both = round(72'000'000);
    systick.ticks.clear();
    in.combo.decodeFifo();
    none = systick.ticks;
  });
  ASSERT_FALSE(stopped()) << StopText();
  using Tick = TickRecorder::Tick;
  EXPECT_EQ(accel_only, (std::vector<Tick>{{2, 2'000'000, &in.rows[0]}}));
  EXPECT_EQ(both, (std::vector<Tick>{{2, 3'000'000, &in.rows[0]}, {2, 3'000'000, &in.rows[1]}}));
  EXPECT_TRUE(none.empty());
}

TEST_F(SensorsTest, ProbeRefusesAnotherChip) {
  Inertial in;
  Start([&] {
    in.chip.registers()[0x01] = 0x09;
    in.Up();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(in.probe, KAVREN_NO_DEVICE);
  uint32_t st = 1;
  Start([&] { st = in.accel.start(nullptr); });
  EXPECT_EQ(st, KAVREN_NO_DEVICE);  // no combo bound
}

// ---- the compass

// Compass reports of the script's field turning at 90 degrees a second,
// 10 ms apart, for a second.
void ExpectTheTurningField(const std::vector<Report>& c) {
  ASSERT_GE(c.size(), 95u);
  for (size_t i = 1; i < c.size(); ++i) {
    EXPECT_EQ(c[i].time - c[i - 1].time, 10000u);
    const double a0 = std::atan2(-double(c[i - 1].sample.y), double(c[i - 1].sample.x));
    const double a1 = std::atan2(-double(c[i].sample.y), double(c[i].sample.x));
    double turned = (a1 - a0) * 180.0 / M_PI;
    if (turned < -180) turned += 360;
    EXPECT_NEAR(turned, 0.9, 0.3) << i;  // 90 degrees a second for 10 ms
    EXPECT_NEAR(c[i].sample.z / 65536.0, -40.0, 0.2);
  }
}

// A magnetometer model, its driver on a fake bus, its row and its reports.
template <class Chip, class Driver>
struct MagnetometerOn {
  Chip chip{[] { return g_ticks; }};
  FakeBus bus{&chip};
  OnRow<Driver> compass{&bus};
  kavren_service_entry row{"compass", 0, &KAVREN_service_handler, &compass, 100, 0, 3, 0, 0};
  std::vector<Report> reports;
  uint32_t probe = 1, start = 1;
  int owner = 0;
  void Up() {
    compass.SetRow(&row);
    KAVREN_service_register_data_callback(&row, &Collect, &reports, &reports);
    uint16_t priority;
    probe = compass.probe(nullptr, &priority);
    start = compass.start(nullptr);
  }
  uint32_t Set(uint32_t key, const std::vector<uint8_t>& value) {
    return compass.setProperty(key, value.data(), value.size(), &owner);
  }
};

struct Magnetometer : MagnetometerOn<sensorhub::Hscdtd602aModel, HSCDTD602A> {
  static std::vector<uint8_t> Frame(uint8_t a, uint8_t b, int16_t x, int16_t y, int16_t z, bool pattern = true) {
    std::vector<uint8_t> f(16, 0);
    f[0] = a;
    f[1] = b;
    if (pattern) f[4] = f[5] = 0xFF, f[6] = f[7] = 0xAA;
    const int16_t axes[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
      f[10 + 2 * i] = uint8_t(axes[i]);
      f[11 + 2 * i] = uint8_t(uint16_t(axes[i]) >> 8);
    }
    return f;
  }
};

// The second magnetometer (one sample a read, no FIFO) on its own model.
using Magnetometer601 = MagnetometerOn<sensorhub::Hscdtd601aModel, HSCDTD601A>;

TEST_F(SensorsTest, CompassStreamsTheTurningField) {
  Magnetometer m;
  uint32_t on = 1;
  Start([&] {
    m.Up();
    on = m.Set(0, Words({10000}));
    for (uint64_t t = g_ticks + 40000 * 24, end = g_ticks + 1'000'000 * 24; t <= end; t += 40000 * 24) m.bus.RunAt(t);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(m.probe, KAVREN_OK);
  EXPECT_EQ(m.start, KAVREN_OK);
  EXPECT_EQ(on, KAVREN_OK);
  EXPECT_FLOAT_EQ(m.compass.sensitivity(), 0.075f);
  EXPECT_EQ(m.chip.registers()[0x17] & 0x0F, 4 | 1);  // active, 10000 us
  EXPECT_EQ(m.bus.program[3] & 0xFFFF, 4u * 16);
  ExpectTheTurningField(OfType(m.reports, 0xC3));
  EXPECT_EQ(m.compass.counters().invalid, 0u);
}

// The sensitivity follows the variant byte the probe read: a start whose
// bus no longer answers for register 0x02 keeps it (a start that read the
// byte again took a failed read as variant 0, 0.075 a count).
TEST_F(SensorsTest, TheMagnetometersSensitivityIsTheProbedVariants) {
  struct VariantFailingBus : FakeBus {
    using FakeBus::FakeBus;
    bool fail_variant = false;
    uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override {
      return fail_variant && reg == 0x02 ? KAVREN_NO_DEVICE : FakeBus::readRegisters(reg, buffer, length);
    }
  };
  struct Case {
    uint8_t variant;
    float sensitivity;
  } const cases[] = {{0x21, 0.15f}, {0x13, 0.15f}, {0x00, 0.075f}, {0x4A, 0.075f}};
  for (const Case& c : cases) {
    sensorhub::Hscdtd602aModel chip{[] { return g_ticks; }};
    VariantFailingBus bus{&chip};
    HSCDTD602A compass{&bus};
    uint32_t probe = 1, start = 1;
    Start([&] {
      chip.registers()[0x02] = c.variant;
      uint16_t priority;
      probe = compass.probe(nullptr, &priority);
      bus.fail_variant = true;
      start = compass.start(nullptr);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(probe, KAVREN_OK) << int(c.variant);
    EXPECT_EQ(start, KAVREN_OK) << int(c.variant);
    EXPECT_FLOAT_EQ(compass.sensitivity(), c.sensitivity) << int(c.variant);
  }
}

TEST_F(SensorsTest, CompassFramesAreCheckedAndCounted) {
  Magnetometer m;
  std::vector<Report> c;
  Start([&] {
    m.Up();
    m.Set(0, Words({10000}));
    m.reports.clear();
    std::vector<uint8_t> read;
    auto add = [&](const std::vector<uint8_t>& f) { read.insert(read.end(), f.begin(), f.end()); };
    add(Magnetometer::Frame(0x00, 0x13, 100, 0, 0));           // accepted
    add(Magnetometer::Frame(0x7F, 0x23, 100, 0, 0));           // invalid (and another rate): counted as invalid
    add(Magnetometer::Frame(0x00, 0x13, 100, 0, 0, false));    // reserved bytes wrong
    add(Magnetometer::Frame(0x00, 0x13, 32000, 0, 0));         // a jump to 2400 uT: a spike, dropped
    m.bus.Inject(read, g_ticks + 100000 * 24);
    read.clear();
    add(Magnetometer::Frame(0x00, 0x13, 32000, 0, 0));         // accepted without the jump test
    add(Magnetometer::Frame(0x00, 0x11, 100, 0, 0));           // compass field not valid
    add(Magnetometer::Frame(0x00, 0x23, 100, 0, 0));           // another rate, field valid: delivered
    add(Magnetometer::Frame(0x00, 0x21, 100, 0, 0));           // another rate, field invalid: skipped
    m.bus.Inject(read, g_ticks + 140000 * 24);
    c = OfType(m.reports, 0xC3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(m.compass.counters().invalid, 1u);
  EXPECT_EQ(m.compass.counters().reserved, 1u);
  EXPECT_EQ(m.compass.counters().jump, 1u);
  EXPECT_EQ(m.compass.counters().spikes, 1u);
  EXPECT_EQ(m.compass.counters().mismatch, 2u);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0].sample.x / 65536.0, 7.5, 0.01);
  EXPECT_NEAR(c[1].sample.x / 65536.0, 2400.0, 0.1);
  EXPECT_NEAR(c[2].sample.x / 65536.0, 7.5, 0.01);
}

// A jump of more than 500 uT on an axis is counted; below 2400 uT the
// frame is still accepted.
TEST_F(SensorsTest, ACompassJumpAboveFiveHundredIsCountedAndKept) {
  Magnetometer m;
  std::vector<Report> c;
  Start([&] {
    m.Up();
    m.Set(0, Words({10000}));
    m.reports.clear();
    std::vector<uint8_t> read;
    auto add = [&](const std::vector<uint8_t>& f) { read.insert(read.end(), f.begin(), f.end()); };
    add(Magnetometer::Frame(0x00, 0x13, 100, 0, 0));   // 7.5 uT
    add(Magnetometer::Frame(0x00, 0x13, 7434, 0, 0));  // 557.55 uT: a jump of 550
    add(Magnetometer::Frame(0x00, 0x13, 7900, 0, 0));  // 592.5 uT: 35 more, no jump
    m.bus.Inject(read, g_ticks + 100000 * 24);
    c = OfType(m.reports, 0xC3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(m.compass.counters().jump, 1u);
  EXPECT_EQ(m.compass.counters().spikes, 0u);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[1].sample.x / 65536.0, 557.55, 0.01);
}

// The accelerometer's external client record is 34 bytes (key 81), and its
// report descriptor names usage 3 of page 0xFF00 with 22 input bytes; the
// gyroscope's usage 9, the compass's 10 (0x0A).
TEST_F(SensorsTest, TheMotionSensorsDescribeTheirReports) {
  Inertial in;
  Magnetometer m;
  uint32_t record = 0;
  std::vector<uint8_t> accel(20), gyro(20), compass(20);
  uint64_t an = 0, gn = 0, cn = 0;
  Start([&] {
    in.Up();
    m.Up();
    uint64_t n = 4;
    in.accel.getProperty(81, &record, &n, &in.owner);
    in.accel.query(accel.data(), accel.size(), &an);
    in.gyro.query(gyro.data(), gyro.size(), &gn);
    m.compass.query(compass.data(), compass.size(), &cn);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(record, 34u);
  const std::vector<uint8_t> want = {0x06, 0x00, 0xFF, 0x0A, 0x03, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                     0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x16, 0x81, 0x02, 0xC0};
  EXPECT_EQ(an, 20u);
  EXPECT_EQ(accel, want);
  std::vector<uint8_t> want_gyro = want, want_compass = want;
  want_gyro[4] = 0x09;
  want_compass[4] = 0x0A;
  EXPECT_EQ(gn, 20u);
  EXPECT_EQ(gyro, want_gyro);
  EXPECT_EQ(cn, 20u);
  EXPECT_EQ(compass, want_compass);
}

TEST_F(SensorsTest, CompassPropertiesRefuseMalformedValues) {
  struct Case {
    const char* what;
    bool get;
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"matrix bytes 24, 14 bytes", false, 24, std::vector<uint8_t>(14), KAVREN_BAD_ARGUMENT},
      {"full matrix 29, 36 bytes", false, 29, std::vector<uint8_t>(36), KAVREN_BAD_ARGUMENT},
      {"full matrix 29, 40 bytes", false, 29, std::vector<uint8_t>(40), KAVREN_OK},
      {"offset 215, 8 bytes", false, 215, std::vector<uint8_t>(8), KAVREN_BAD_ARGUMENT},
      {"offset 215, 16 bytes", false, 215, std::vector<uint8_t>(16), KAVREN_BAD_ARGUMENT},
      {"offset 215, 12 bytes", false, 215, std::vector<uint8_t>(12), KAVREN_OK},
      {"soft iron 221, 39 bytes", false, 221, std::vector<uint8_t>(39), KAVREN_BAD_ARGUMENT},
      {"hard iron 222, 15 bytes", false, 222, std::vector<uint8_t>(15), KAVREN_BAD_ARGUMENT},
      {"soft-iron enable, no bytes", false, 219, {}, KAVREN_BAD_ARGUMENT},
      {"range", false, 6, Words({8}), KAVREN_UNSUPPORTED},
      {"lock 223 on", false, 223, {1}, KAVREN_OK},
      {"hard iron 222 while locked", false, 222, std::vector<uint8_t>(16), KAVREN_BUSY},
      {"hard-iron enable while locked", false, 220, {1}, KAVREN_BUSY},
      {"lock 223 off", false, 223, {0}, KAVREN_OK},
      {"get offset into 8", true, 215, std::vector<uint8_t>(8), KAVREN_BAD_ARGUMENT},
      {"get full matrix into 35: nothing written", true, 29, std::vector<uint8_t>(35), KAVREN_OK},
      {"get soft iron into 35", true, 221, std::vector<uint8_t>(35), KAVREN_BAD_ARGUMENT},
      {"get lock into 0", true, 223, {}, KAVREN_BAD_ARGUMENT},
      {"get matrix bytes into 8", true, 24, std::vector<uint8_t>(8), KAVREN_BAD_ARGUMENT},
  };
  Magnetometer m;
  std::vector<uint32_t> got;
  Start([&] {
    m.Up();
    for (const Case& c : cases) {
      if (c.get) {
        std::vector<uint8_t> out = c.value;
        uint64_t n = out.size();
        got.push_back(m.compass.getProperty(c.key, out.empty() ? nullptr : out.data(), &n, &m.owner));
      } else {
        got.push_back(m.Set(c.key, c.value));
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
}

// The magnetometer's test register 0x12: index 0 with a first byte of 1
// clears it; index 1 takes the 73-byte test record and sets 3 with its
// byte 4 set, else 1; a short or missing record is refused with the
// register left; other indexes answer as the axis base does; a failed
// write is the answer.
TEST_F(SensorsTest, TheMagnetometersTestRegisterFollowsTheTestConfiguration) {
  std::vector<uint8_t> armed(73, 0), plain(73, 0);
  armed[4] = 1;
  struct Case {
    const char* what;
    uint32_t index;
    std::vector<uint8_t> record;
    bool present;
    uint32_t status;
    uint8_t reg12;  // 0xEE: left as it was
  };
  const std::vector<Case> cases = {
      {"index 0, first byte 1", 0, {1}, true, KAVREN_OK, 0x00},
      {"index 0, first byte 2", 0, {2}, true, KAVREN_OK, 0xEE},
      {"index 0, no record", 0, {}, false, KAVREN_OK, 0xEE},
      {"index 1, byte 4 set", 1, armed, true, KAVREN_OK, 0x03},
      {"index 1, byte 4 clear", 1, plain, true, KAVREN_OK, 0x01},
      {"index 1, 72 bytes", 1, std::vector<uint8_t>(72, 1), true, KAVREN_BAD_ARGUMENT, 0xEE},
      {"index 1, 74 bytes", 1, std::vector<uint8_t>(74, 1), true, KAVREN_BAD_ARGUMENT, 0xEE},
      {"index 1, no record", 1, {}, false, KAVREN_BAD_ARGUMENT, 0xEE},
      {"index 3, the axis base's", 3, armed, true, KAVREN_UNSUPPORTED, 0xEE},
      {"index 7, the axis base's", 7, armed, true, KAVREN_OK, 0xEE},
  };
  Magnetometer m;
  std::vector<uint32_t> got;
  std::vector<uint8_t> regs;
  uint32_t failed = 0;
  Start([&] {
    m.Up();
    for (const Case& c : cases) {
      m.chip.registers()[0x12] = 0xEE;
      got.push_back(m.compass.configureTest(c.index, c.present ? c.record.data() : nullptr, c.record.size()));
      regs.push_back(m.chip.registers()[0x12]);
    }
    m.bus.fail = true;
    failed = m.compass.configureTest(1, armed.data(), armed.size());
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(regs[i], cases[i].reg12) << cases[i].what;
  }
  EXPECT_EQ(failed, KAVREN_NO_DEVICE);
}

// The magnetometers' read-backs: the rate from the control register's
// code (code 0 reads as period 0), the HSCDTD602A's power mode from the
// mode bits of 0x17 (4 active: 2, 8 low power: 1, else 0) and the raw
// values in field units (truncated); a failed read or no room for the
// mode is the answer.
TEST_F(SensorsTest, TheMagnetometersReadTheirRateAndPowerModeBack) {
  struct Case {
    uint8_t control;
    uint32_t period, mode;
  };
  const std::vector<Case> cases602 = {
      {0x27, 100000, 2}, {0x26, 20000, 2}, {0x29, 10000, 1}, {0x24, 0, 2},
      {0x20, 0, 0},      {0x2D, 10000, 0}, {0xF3, 100000, 0},
  };
  const std::vector<Case> cases601 = {{0x22, 0, 0}, {0x2A, 10000, 0}, {0x26, 20000, 0}, {0x2E, 5000, 0}, {0xFD, 5000, 0}};
  Magnetometer m;
  Magnetometer601 m601;
  std::vector<uint32_t> periods, modes, periods601;
  uint32_t mode = 9, size = 3, short_st = 0, null_st = 0, failed_rate = 0, failed_mode = 0, failed601 = 0;
  int32_t units[4] = {};
  Start([&] {
    m.chip.registers()[0x02] = 0x21;  // a variant of 0.15 a count
    m.Up();
    m601.Up();
    for (const Case& c : cases602) {
      m.chip.registers()[0x17] = c.control;
      uint32_t period = 1, got = 9, n = 4;
      EXPECT_EQ(m.compass.getRate(&period), KAVREN_OK);
      EXPECT_EQ(m.compass.getPowerMode(&got, &n), KAVREN_OK);
      EXPECT_EQ(n, 4u);
      periods.push_back(period);
      modes.push_back(got);
    }
    for (const Case& c : cases601) {
      m601.chip.registers()[0x13] = c.control;
      uint32_t period = 1;
      EXPECT_EQ(m601.compass.getRate(&period), KAVREN_OK);
      periods601.push_back(period);
    }
    short_st = m.compass.getPowerMode(&mode, &size);
    null_st = m.compass.getPowerMode(nullptr, &size);
    units[0] = m.compass.rawToUnits(101);
    units[1] = m.compass.rawToUnits(-101);
    units[2] = m601.compass.rawToUnits(101);
    units[3] = m601.compass.rawToUnits(-101);
    m.bus.fail = m601.bus.fail = true;
    uint32_t period = 0, n = 4;
    failed_rate = m.compass.getRate(&period);
    failed_mode = m.compass.getPowerMode(&mode, &n);
    failed601 = m601.compass.getRate(&period);
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases602.size(); ++i) {
    EXPECT_EQ(periods[i], cases602[i].period) << i;
    EXPECT_EQ(modes[i], cases602[i].mode) << i;
  }
  for (size_t i = 0; i < cases601.size(); ++i) EXPECT_EQ(periods601[i], cases601[i].period) << i;
  EXPECT_EQ(short_st, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(mode, 9u);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(null_st, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(units[0], 15);  // 15.15
  EXPECT_EQ(units[1], -15);
  EXPECT_EQ(units[2], 7);   // 7.575
  EXPECT_EQ(units[3], -7);
  EXPECT_EQ(failed_rate, KAVREN_NO_DEVICE);
  EXPECT_EQ(failed_mode, KAVREN_NO_DEVICE);
  EXPECT_EQ(failed601, KAVREN_NO_DEVICE);
}

// The magnetometer's chip-level compensations on one frame (7.5, 15 and
// 22.5 uT): the charger's vector times its scale (version 2), the second
// compensation's side vector times its input (the negative side for a
// negative input), and the external temperature's factors (8.8) times its
// distance from 25 degrees; each is 16.16 on the wire.
TEST_F(SensorsTest, TheMagnetometersCompensationsComeOffEachSample) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sets;
    double x, y, z;
  };
  auto wide = [](double v) {
    const int64_t w = int64_t(v * 65536.0);
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &w, 8);
    return b;
  };
  const uint32_t k16 = 65536;
  const std::vector<Case> cases = {
      {"none", {}, 7.5, 15, 22.5},
      {"charger, version 2",
       {{212, {2}}, {213, wide(0.5)}, {214, Words({0, 10 * k16, uint32_t(-4 * int32_t(k16)), 2 * k16})}},
       7.5 - 5, 15 + 2, 22.5 - 1},
      {"charger vector without version 2", {{212, {1}}, {214, Words({0, 10 * k16, 0, 0})}}, 7.5, 15, 22.5},
      {"second, mode 0, negative input",
       {{217, Words({0, k16, 2 * k16, 3 * k16})}, {218, wide(-2.0)}}, 7.5 - 2, 15 - 4, 22.5 - 6},
      {"second, mode 1, positive input",
       {{217, Words({1, k16, 2 * k16, 3 * k16, 4 * k16, 5 * k16, 6 * k16})}, {218, wide(1.0)}}, 7.5 + 4, 15 + 5,
       22.5 + 6},
      {"external temperature 35",
       {{225, wide(35.0)}, {224, Words({1, 512, 0, uint32_t(-256)})}}, 7.5 - 20, 15, 22.5 + 10},
      {"external factors without a temperature", {{224, Words({1, 512, 0, 0})}}, 7.5, 15, 22.5},
  };
  for (const Case& c : cases) {
    Magnetometer m;
    std::vector<Report> got;
    std::vector<uint32_t> statuses;
    Start([&] {
      m.Up();
      m.Set(0, Words({10000}));
      for (const auto& [key, value] : c.sets) statuses.push_back(m.Set(key, value));
      m.reports.clear();
      m.bus.Inject(Magnetometer::Frame(0x00, 0x13, 100, 200, 300), g_ticks + 100000 * 24);
      got = OfType(m.reports, 0xC3);
    });
    ASSERT_FALSE(stopped()) << c.what << ": " << StopText();
    for (uint32_t st : statuses) EXPECT_EQ(st, KAVREN_OK) << c.what;
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_NEAR(got[0].sample.x / 65536.0, c.x, 0.01) << c.what;
    EXPECT_NEAR(got[0].sample.y / 65536.0, c.y, 0.01) << c.what;
    EXPECT_NEAR(got[0].sample.z / 65536.0, c.z, 0.01) << c.what;
  }
}

// The compensations' keys refuse what they cannot take and read back what
// they took.
TEST_F(SensorsTest, TheMagnetometersCompensationKeysRefuseMalformedValues) {
  struct Case {
    const char* what;
    bool get;
    uint32_t key;
    std::vector<uint8_t> value;  // for a get: its capacity's bytes
    uint32_t status;
    std::vector<uint8_t> answer;
  };
  const uint32_t k16 = 65536;
  const std::vector<Case> cases = {
      {"scale before version 2", false, 213, std::vector<uint8_t>(8), 0xE00002C7, {}},
      {"get scale before version 2", true, 213, std::vector<uint8_t>(8), 0xE00002C7, {}},
      {"input before a second mode", false, 218, std::vector<uint8_t>(8), 0xE00002C7, {}},
      {"version, nothing", false, 212, {}, 0xE00002C2, {}},
      {"version 2", false, 212, {2}, 0, {}},
      {"scale, 7 bytes", false, 213, std::vector<uint8_t>(7), 0xE00002C2, {}},
      {"scale 1.5", false, 213, {0x00, 0x80, 0x01, 0, 0, 0, 0, 0}, 0, {}},
      {"get scale", true, 213, std::vector<uint8_t>(8), 0, {0x00, 0x80, 0x01, 0, 0, 0, 0, 0}},
      {"charger vector, 12 bytes", false, 214, Words({0, 1, 2}), 0xE00002C2, {}},
      {"charger vector", false, 214, Words({0, k16, 2 * k16, 3 * k16}), 0, {}},
      {"get charger vector", true, 214, std::vector<uint8_t>(12), 0, Words({k16, 2 * k16, 3 * k16})},
      {"second, 12 bytes", false, 217, Words({0, 1, 2}), 0xE00002C2, {}},
      {"second mode 1, 24 bytes", false, 217, Words({1, 1, 2, 3, 4, 5}), 0xE00002C2, {}},
      {"second mode 2", false, 217, Words({2, 1, 2, 3}), 0xE00002C2, {}},
      {"second mode 0", false, 217, Words({0, k16, 0, 0}), 0, {}},
      {"get second vectors", true, 217, std::vector<uint8_t>(24), 0, Words({k16, 0, 0, k16, 0, 0})},
      {"input, 4 bytes", false, 218, Words({0}), 0xE00002C2, {}},
      {"factors, 12 bytes", false, 224, Words({1, 2, 3}), 0xE00002C2, {}},
      {"own factors", false, 226, Words({1, 256, 0, 0}), 0, {}},
      {"get own factors", true, 226, std::vector<uint8_t>(16), 0, Words({1, 256, 0, 0})},
      {"external temperature, 4 bytes", false, 225, Words({0}), 0xE00002C2, {}},
  };
  Magnetometer m;
  std::vector<uint32_t> got;
  std::vector<std::vector<uint8_t>> answers;
  Start([&] {
    m.Up();
    for (const Case& c : cases) {
      if (c.get) {
        std::vector<uint8_t> out = c.value;
        uint64_t n = out.size();
        got.push_back(m.compass.getProperty(c.key, out.data(), &n, &m.owner));
        out.resize(got.back() == KAVREN_OK ? n : 0);
        answers.push_back(out);
      } else {
        got.push_back(m.Set(c.key, c.value));
        answers.push_back({});
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(answers[i], cases[i].answer) << cases[i].what;
  }
}

TEST_F(SensorsTest, CompassCorrectionStages) {
  Magnetometer m;
  std::vector<Report> c;
  Start([&] {
    m.Up();
    m.Set(0, Words({10000}));
    // An offset of 1 uT on x; a full matrix (kind 2) swapping x and y;
    // the soft-iron stage doubling z.
    m.Set(215, Words({65536, 0, 0}));
    m.Set(29, Words({2, 0, 65536, 0, 65536, 0, 0, 0, 0, 65536}));
    m.Set(219, {1});
    m.Set(221, Words({0, 65536, 0, 0, 0, 65536, 0, 0, 0, 2 * 65536}));
    m.reports.clear();
    m.bus.Inject(Magnetometer::Frame(0x00, 0x13, 100, 200, 300), g_ticks + 100000 * 24);
    c = OfType(m.reports, 0xC3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(c.size(), 1u);
  // x 7.5 - 1 = 6.5, y 15, z 22.5: swapped to (15, 6.5), z doubled to 45.
  EXPECT_NEAR(c[0].sample.x / 65536.0, 15.0, 0.01);
  EXPECT_NEAR(c[0].sample.y / 65536.0, 6.5, 0.01);
  EXPECT_NEAR(c[0].sample.z / 65536.0, 45.0, 0.01);
}

// ---- the barometer

struct Barometer {
  // `detect_format`: the driver reads the calibration format from the chip.
  explicit Barometer(bool detect_format = false, uint32_t mode = 0) : pressure{&bus, detect_format, mode} {}
  sensorhub::Bmp284Model chip{[] { return g_ticks; }};
  FakeBus bus{&chip};
  OnRow<BMP284> pressure;
  kavren_service_entry row{"pressure", 0, &KAVREN_service_handler, &pressure, 100, 0, 4, 0, 0};
  std::vector<Report> reports;
  uint32_t probe = 1, start = 1;
  int owner = 0;
  void Up() {
    pressure.SetRow(&row);
    KAVREN_service_register_data_callback(&row, &Collect, &reports, &reports);
    uint16_t priority;
    probe = pressure.probe(nullptr, &priority);
    if (probe == KAVREN_OK) start = pressure.start(nullptr);
  }
  uint32_t Set(uint32_t key, const std::vector<uint8_t>& value) {
    return pressure.setProperty(key, value.empty() ? nullptr : value.data(), value.size(), &owner);
  }
  // The state machine's timer, run when its deadline has come.
  void Step(uint64_t at_us) {
    g_ticks = at_us * 24;
    pressure.stateStep();
  }
};

struct PressureReport {
  uint64_t time;
  int32_t pressure, temperature;
};
std::vector<PressureReport> Pressures(const std::vector<Report>& all) {
  std::vector<PressureReport> out;
  for (const Report& r : all) {
    if (r.type != 0xC4) continue;
    PressureSamplePayload p;
    std::memcpy(&p, &r.sample, sizeof p);
    out.push_back({r.time, p.pressure, p.temperature});
  }
  return out;
}

TEST_F(SensorsTest, BarometerReportsTheScriptedPressure) {
  Barometer b;
  uint32_t on = 1;
  uint8_t standby = 0, control = 0;
  Start([&] {
    b.Up();
    on = b.Set(0, Words({10000}));  // faster than the chip: its fastest, 40 ms
    b.Step(1'000'000);              // the hold-off has long passed: running
    standby = b.chip.registers()[0xF5];
    control = b.chip.registers()[0xF4];
    for (uint64_t t = 1'040'000; t <= 2'000'000; t += 40000) b.bus.RunAt(t * 24);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.probe, KAVREN_OK);
  EXPECT_EQ(b.start, KAVREN_OK);
  EXPECT_EQ(on, KAVREN_OK);
  EXPECT_EQ(b.pressure.appliedPeriod(), 40000u);
  EXPECT_EQ(standby & 0xE0, 0x00);  // 40 ms
  EXPECT_EQ(control, 0x54 | 3);     // continuous
  EXPECT_EQ(b.bus.program[0], 0xFFu);
  EXPECT_EQ(b.bus.period, 40000u);
  const auto p = Pressures(b.reports);
  ASSERT_EQ(p.size(), 25u);
  for (const PressureReport& r : p) {
    const double want = (101325.0 - 12.0 * double(r.time) / 1e6) / 1000.0;
    EXPECT_NEAR(r.pressure / 65536.0, want, 0.001) << r.time;
    EXPECT_NEAR(r.temperature / 65536.0, 30.0, 0.01);
  }
}

TEST_F(SensorsTest, BarometerRateChangesKeepTheirHoldOff) {
  Barometer b;
  std::vector<uint32_t> states;
  uint8_t standby_before = 0, standby_after = 0;
  Start([&] {
    b.Up();
    b.Set(0, Words({100000}));
    b.Step(1'000'000);
    states.push_back(b.pressure.state());  // 1: running at 100 ms
    standby_before = b.chip.registers()[0xF5];
    g_ticks = 1'010'000 * 24;
    b.Set(0, Words({200000}));              // 10 ms after the change: waits 40 ms more
    b.Step(1'020'000);
    states.push_back(b.pressure.state());  // still pending
    b.Step(1'049'999);
    states.push_back(b.pressure.state());  // 1 us before the 50 ms: still pending
    b.Step(1'050'000);
    states.push_back(b.pressure.state());  // asleep; the rate then comes after another 50 ms
    b.Step(1'090'000);
    states.push_back(b.pressure.state());
    b.Step(1'099'999);
    states.push_back(b.pressure.state());  // 1 us before the second 50 ms
    b.Step(1'100'000);
    states.push_back(b.pressure.state());
    standby_after = b.chip.registers()[0xF5];
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(states, (std::vector<uint32_t>{1, 2, 2, 2, 2, 2, 1}));
  EXPECT_EQ(standby_before & 0xE0, 0x20);
  EXPECT_EQ(standby_after & 0xE0, 0x40);
}

// The rate read back from the standby bits of 0xF5 (its other bits
// ignored): none is period 0; in the continuous mode each code's bits give
// its period (also after a rate change); bits no code has, and any in the
// triggered mode, are not found.
TEST_F(SensorsTest, TheBarometersRateIsReadBackFromItsStandbyBits) {
  struct Case {
    uint8_t f5;
    uint32_t status, period;
  };
  const std::vector<Case> cases = {
      {0x00, KAVREN_OK, 0},        {0x1F, KAVREN_OK, 0},       {0x20, KAVREN_OK, 100000},
      {0x30, KAVREN_OK, 100000},   {0x40, KAVREN_OK, 200000},  {0x80, KAVREN_OK, 500000},
      {0xA0, KAVREN_OK, 1000000},  {0xC0, KAVREN_OK, 2000000}, {0xE0, KAVREN_OK, 4000000},
      {0x60, KAVREN_NOT_FOUND, 7}, {0x65, KAVREN_NOT_FOUND, 7}};
  Barometer b;
  Barometer triggered(false, 1);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  uint32_t after_change = 7, in_mode_1 = 0, in_mode_1_none = 1, period_mode_1 = 7, null_st = 0, failed = 0;
  Start([&] {
    b.Up();
    for (const Case& c : cases) {
      b.chip.registers()[0xF5] = c.f5;
      uint32_t period = 7;
      const uint32_t st = b.pressure.getRate(&period);
      got.push_back({st, period});
    }
    b.chip.registers()[0xF5] = 0;
    b.Set(0, Words({200000}));
    b.Step(1'000'000);
    b.pressure.getRate(&after_change);
    triggered.Up();
    triggered.chip.registers()[0xF5] = 0x20;
    uint32_t period = 7;
    in_mode_1 = triggered.pressure.getRate(&period);
    triggered.chip.registers()[0xF5] = 0;
    in_mode_1_none = triggered.pressure.getRate(&period_mode_1);
    null_st = b.pressure.getRate(nullptr);
    b.bus.fail = true;
    failed = b.pressure.getRate(&period);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].first, cases[i].status) << int(cases[i].f5);
    EXPECT_EQ(got[i].second, cases[i].period) << int(cases[i].f5);
  }
  EXPECT_EQ(after_change, 200000u);
  EXPECT_EQ(in_mode_1, KAVREN_NOT_FOUND);
  EXPECT_EQ(in_mode_1_none, KAVREN_OK);
  EXPECT_EQ(period_mode_1, 0u);
  EXPECT_EQ(null_st, KAVREN_BAD_ARGUMENT);
  EXPECT_NE(failed, KAVREN_OK);
}

TEST_F(SensorsTest, BarometerCompensationAndSpuriousSamples) {
  PressureCalibration c{27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000, 0};
  double fine = 0;
  EXPECT_NEAR(BMP284::temperature(c, 519888, &fine), 25.08, 0.01);  // the datasheet's example
  EXPECT_NEAR(BMP284::pressure(c, 415148, fine), 100653.27, 0.1);
  c.p1 = 0;
  EXPECT_EQ(BMP284::pressure(c, 415148, fine), 0.0);
  Barometer b;
  Start([&] {
    b.Up();
    b.Set(0, Words({40000}));
    b.reports.clear();
    b.bus.Inject(std::vector<uint8_t>(6, 0), g_ticks + 100000 * 24);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.pressure.spurious(), 1u);
  EXPECT_TRUE(b.reports.empty());
}

// The later chip generation's calibration (format 1, read at 0x8C when the
// chip says so in 0xA3/0xA4): 24-bit samples compensated with its
// floating-point coefficients. The block is chosen so that the answer is
// exact: 25 degrees, 100000 + 25 + 4 + 0.78125 Pa.
TEST_F(SensorsTest, BarometerCalibrationFormatOne) {
  const uint8_t block[21] = {0x00, 0x60,              // T1 0x6000 (x 2^8)
                             0x00, 0x64,              // T2 25600 (/ 2^30)
                             0,                       // T3
                             0x40, 0x40,              // P1 16448: 2^-14
                             0x00, 0x41,              // P2 16640: 2^-21
                             0,    0,                 // P3, P4
                             0xD4, 0x30,              // P5 12500: 100000 Pa
                             0x40, 0x00,              // P6 64: 1
                             0,    0,    0, 0, 0, 0};  // P7 .. P11
  const std::vector<uint8_t> sample = {0x00, 0x00, 0x01,   // pressure 0x010000
                                       0x00, 0x00, 0x70};  // temperature 0x700000
  Barometer b(true);
  Start([&] {
    b.chip.registers()[0xA3] = 0x41;  // the later generation, format 1
    b.chip.registers()[0xA4] = 0x00;
    std::memcpy(&b.chip.registers()[0x8C], block, sizeof block);
    b.Up();
    b.Set(0, Words({40000}));
    b.Step(1'000'000);
    b.reports.clear();
    b.bus.Inject(sample, g_ticks + 100000 * 24);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(b.start, KAVREN_OK);
  EXPECT_EQ(b.pressure.calibrationFormat(), 1u);
  const PressureCoefficients c = BMP284::coefficients(block);
  EXPECT_EQ(c.t1, 6291456.0f);
  EXPECT_EQ(c.p5, 100000.0f);
  EXPECT_EQ(BMP284::temperature(c, 0x700000), 25.0);
  EXPECT_EQ(BMP284::pressure(c, 0x10000, 25.0), 100029.78125);
  const auto p = Pressures(b.reports);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].temperature, 25 * 65536);
  EXPECT_EQ(p[0].pressure, int32_t(100029.78125 * 65.536));
}

// The format bits of 0xA3 and 0xA4 (bits 1..0): 3 and 0 the integer block,
// either 1 the coefficients, anything else refused at start.
TEST_F(SensorsTest, BarometerCalibrationFormatIsDetected) {
  struct Case {
    uint8_t a3, a4;
    uint32_t status, format;
  };
  const Case cases[] = {
      {0x43, 0x00, KAVREN_OK, 0},          {0x41, 0x02, KAVREN_OK, 1},          {0x42, 0x01, KAVREN_OK, 1},
      {0x43, 0x01, KAVREN_OK, 1},          {0x42, 0x02, KAVREN_UNSUPPORTED, 0}, {0x40, 0x00, KAVREN_UNSUPPORTED, 0},
      {0x43, 0x03, KAVREN_UNSUPPORTED, 0}, {0x00, 0x00, KAVREN_UNSUPPORTED, 0},
  };
  for (const Case& k : cases) {
    Barometer b(true);
    Start([&] {
      b.chip.registers()[0xA3] = k.a3;
      b.chip.registers()[0xA4] = k.a4;
      b.Up();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(b.start, k.status) << int(k.a3) << " " << int(k.a4);
    if (k.status == KAVREN_OK) {
      EXPECT_EQ(b.pressure.calibrationFormat(), k.format) << int(k.a3) << " " << int(k.a4);
    }
  }
}

TEST_F(SensorsTest, BarometerPropertiesRefuseMalformedValues) {
  std::vector<uint8_t> record8(80, 0), record9(80, 0), short8(79, 0);
  record8[0] = 8;
  record8[13] = 1;  // 256 / 256: 1 Pa
  record9[0] = 9;
  short8[0] = 8;
  struct Case {
    const char* what;
    bool get;
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"get 209 into 3", true, 209, std::vector<uint8_t>(3), KAVREN_BAD_ARGUMENT},
      {"get 210 into 4", true, 210, std::vector<uint8_t>(4), KAVREN_OK},
      {"get 4 into 2", true, 4, std::vector<uint8_t>(2), KAVREN_BAD_ARGUMENT},
      {"get driver mode", true, 87, std::vector<uint8_t>(4), KAVREN_OK},
      {"get 32", true, 32, std::vector<uint8_t>(4), KAVREN_UNSUPPORTED},
      {"set 4, 3 bytes", false, 4, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"set 209", false, 209, Words({1}), KAVREN_UNSUPPORTED},
      {"set 10, 2 bytes", false, 10, {1, 0}, KAVREN_BAD_ARGUMENT},
      {"set 13, 3 bytes", false, 13, {1, 0, 0}, KAVREN_BAD_ARGUMENT},
      {"calibration, none", false, 11, {}, KAVREN_BAD_ARGUMENT},
      {"calibration type 8, 79 bytes", false, 11, short8, KAVREN_BAD_ARGUMENT},
      {"calibration type 9", false, 11, record9, KAVREN_UNSUPPORTED},
      {"calibration type 3", false, 11, Words({3, 0}), KAVREN_UNSUPPORTED},
      {"calibration type 8", false, 11, record8, KAVREN_OK},
      {"open flag on", false, 88, Words({1}), KAVREN_OK},
      {"a set while open", false, 13, Words({0}), KAVREN_NOT_READY},
  };
  Barometer b;
  std::vector<uint32_t> got;
  Start([&] {
    b.Up();
    for (const Case& c : cases) {
      if (c.get) {
        std::vector<uint8_t> out = c.value;
        uint64_t n = out.size();
        got.push_back(b.pressure.getProperty(c.key, out.data(), &n, &b.owner));
      } else {
        got.push_back(b.Set(c.key, c.value));
      }
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_FLOAT_EQ(b.pressure.offset(), 1.0f);
  EXPECT_TRUE(b.pressure.workingCopy());  // the refused records set it
}

// The barometer's generation: the board may expect the later one ("K2"),
// which the loader's "k2LP" says is fitted and the variant bits (7..6 of
// 0xA3) must then show; "aALT" moves the probe's priority by 10 either
// way; with "k2PI" the triggered mode starts 0xF4 at 0x24 (0x4C without)
// and offers nine periods (seven without); "bFST" starts 0xEF at 1 on a
// board that expects the later generation (7 otherwise).
TEST_F(SensorsTest, TheBarometersGenerationFollowsTheBoardAndTheLoader) {
  struct Case {
    const char* what;
    bool expect;
    kavren_bmp284_boot boot;
    uint8_t variant;  // 0xA3
    uint32_t mode;
    uint32_t probe;
    uint16_t priority;
    const char* name;
    uint8_t f4, ef;
    uint64_t rates;  // property 33's bytes (the rates of periods up to a second)
  };
  const Case cases[] = {
      {"nothing expected", false, {0, 0, 0, 0}, 0x00, 0, 0, 100, "BMP284", 0x54, 7, 20},
      {"expected, fitted, variant shows it", true, {0, 1, 0, 0}, 0x40, 0, 0, 110, "Bosch-K2", 0x54, 7, 20},
      {"expected, fitted, variant 0x3F", true, {0, 1, 0, 0}, 0x3F, 0, 0xE00002C0, 110, "Bosch-K2", 0, 0, 0},
      {"expected, not fitted", true, {1, 0, 0, 0}, 0x00, 0, 0, 90, "Bosch-K2", 0x54, 7, 20},
      {"expected, fitted, bFST", true, {0, 1, 0, 1}, 0xC0, 0, 0, 110, "Bosch-K2", 0x54, 1, 20},
      {"nothing expected, bFST", false, {0, 0, 0, 1}, 0x00, 0, 0, 100, "BMP284", 0x54, 7, 20},
      {"triggered, k2PI", false, {0, 0, 1, 0}, 0x00, 1, 0, 100, "BMP284", 0x24, 7, 28},
      {"triggered", false, {0, 0, 0, 0}, 0x00, 1, 0, 100, "BMP284", 0x4C, 7, 20},
      {"continuous, k2PI without the fast rate", false, {0, 0, 1, 0}, 0x00, 0, 0, 100, "BMP284", 0x54, 7, 20},
      {"continuous, k2PI with the fast rate", false, {0, 0, 1, 0}, 0x00, 0, 0, 100, "BMP284", 0x54, 7, 24},
  };
  for (const Case& c : cases) {
    Barometer b(false, c.mode);
    uint16_t priority = 0;
    uint32_t probe = 1, start = 1, name_st = 1, rates_st = 1;
    char name[16] = {};
    uint8_t rates[64] = {};
    uint64_t name_n = sizeof name, rates_n = sizeof rates;
    Start([&] {
      b.chip.registers()[0xA3] = c.variant;
      b.pressure.expectVariant(c.expect, c.rates == 24);
      b.pressure.setBootParameters(c.boot);
      b.pressure.SetRow(&b.row);
      probe = b.pressure.probe(nullptr, &priority);
      if (probe != KAVREN_OK) return;
      start = b.pressure.start(nullptr);
      name_st = b.pressure.getProperty(15, name, &name_n, &b.owner);
      rates_st = b.pressure.getProperty(33, rates, &rates_n, &b.owner);
    });
    ASSERT_FALSE(stopped()) << c.what << ": " << StopText();
    EXPECT_EQ(probe, c.probe) << c.what;
    EXPECT_EQ(priority, c.priority) << c.what;
    EXPECT_STREQ(b.pressure.chipName(), c.name) << c.what;
    if (c.probe != KAVREN_OK) continue;
    EXPECT_EQ(start, KAVREN_OK) << c.what;
    EXPECT_EQ(name_st, KAVREN_OK) << c.what;
    EXPECT_STREQ(name, c.name) << c.what;
    EXPECT_EQ(b.chip.registers()[0xF4], c.f4) << c.what;
    EXPECT_EQ(b.chip.registers()[0xEF], c.ef) << c.what;
    EXPECT_EQ(rates_st, KAVREN_OK) << c.what;
    EXPECT_EQ(rates_n, c.rates) << c.what;
    if (c.rates == 24) {
      uint32_t fastest;
      std::memcpy(&fastest, rates + 20, 4);
      EXPECT_EQ(fastest, 125u) << c.what;  // 8000 us
    }
  }
}

// The barometer's register dump: its fifteen entries in order.
TEST_F(SensorsTest, TheBarometerDumpsItsRegisterList) {
  Barometer b;
  std::vector<uint8_t> dump(4 + 15 * 4);
  uint64_t n = dump.size();
  uint32_t st = 1;
  Start([&] {
    b.Up();
    st = b.pressure.getProperty(56, dump.data(), &n, &b.owner);
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(st, KAVREN_OK);
  ASSERT_EQ(n, dump.size());
  std::vector<uint16_t> regs;
  for (size_t at = 4; at < dump.size(); at += 4) regs.push_back(uint16_t(dump[at] | dump[at + 1] << 8));
  EXPECT_EQ(regs, (std::vector<uint16_t>{0x80, 0x81, 0xEF, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xFD, 0xFE, 0xA3,
                                         0xA4, 0xA4}));
  EXPECT_EQ(dump[4 + 2], 0xE4);  // 0x80
  EXPECT_EQ(dump[8 + 2], 0x28);  // 0x81
}

TEST_F(SensorsTest, BarometerProbeRefusesAnotherChip) {
  Barometer b;
  Start([&] {
    b.chip.registers()[0x81] = 0x58;
    b.Up();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.probe, KAVREN_NO_DEVICE);
}


// Test modes (property 80) and test ownership (property 53), with their
// malformed and conflicting requests.
TEST_F(SensorsTest, TestModesSwitchOnlyFromNoTestAndRefuseMalformedPayloads) {
  Inertial in;
  struct Step {
    const char* name;
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
    uint32_t mode;     // the controller's afterwards
    uint32_t interval;  // the sensor's own request afterwards
  };
  const std::vector<Step> steps = {
      {"no payload", 80, {}, KAVREN_BAD_ARGUMENT, 0, 0},
      {"three bytes", 80, {4, 0, 0}, KAVREN_BAD_ARGUMENT, 0, 0},
      {"active test, default interval", 80, Words({4}), KAVREN_OK, 4, 10000},
      {"injection while active", 80, Words({8}), KAVREN_MODE_CONFLICT, 4, 10000},
      {"ownership while active", 80, Words({2}), KAVREN_MODE_CONFLICT, 4, 10000},
      {"the same mode again", 80, Words({4, 20000}), KAVREN_OK, 4, 20000},
      {"leave", 80, Words({0}), KAVREN_OK, 0, 0},
      {"a mode only recorded", 80, Words({7}), KAVREN_OK, 7, 0},
      {"leave it", 80, Words({0}), KAVREN_OK, 0, 0},
      {"off", 80, Words({5}), KAVREN_OK, 5, 0},
      {"active after off", 80, Words({4, 5000}), KAVREN_OK, 4, 5000},
      {"leave again", 80, Words({0}), KAVREN_OK, 0, 0},
      {"ownership, short value", 53, {1, 0}, KAVREN_BAD_ARGUMENT, 0, 0},
  };
  std::vector<uint32_t> st, mode, applied;
  std::vector<uint8_t> answer(80, 0xEE);
  uint64_t short_length = 72, long_length = 80;
  uint32_t short_status = 0, long_status = 1;
  Start([&] {
    in.Up();
    for (const Step& s : steps) {
      st.push_back(in.Set(in.accel, s.key, s.value));
      mode.push_back(in.accel.controller()->mode);
      const SensorClient* own = in.accel.controller()->find(static_cast<MovraSensor*>(&in.accel), false);
      applied.push_back(own != nullptr ? own->interval : 0);
    }
    in.Set(in.accel, 80, Words({4}));
    short_status = in.accel.getProperty(80, answer.data(), &short_length, &in.owner);
    long_status = in.accel.getProperty(80, answer.data(), &long_length, &in.owner);
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(st[i], steps[i].status);
    EXPECT_EQ(mode[i], steps[i].mode);
    EXPECT_EQ(applied[i], steps[i].interval);
  }
  EXPECT_EQ(short_status, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(long_status, KAVREN_OK);
  EXPECT_EQ(long_length, 73u);
  EXPECT_EQ(answer[0], 4);
  EXPECT_EQ(answer[72], 0);
  EXPECT_EQ(answer[73], 0xEE);
}

// Mode 5 stops the sensor whatever its clients ask; in mode 9 only the
// sensor's own client sets its interval; leaving either gives the clients
// their sensor back (the gyroscope: the accelerometer's table clamps every
// interval to its filter's).
TEST_F(SensorsTest, OffAndOneClientModesDecideTheInterval) {
  Inertial in;
  struct Step {
    const char* name;
    bool own;  // the sensor's own request rather than the host client's
    uint32_t key;
    uint32_t value;
    uint32_t current;  // the controller's interval afterwards
    uint32_t applied;  // the sensor's period afterwards
  };
  const std::vector<Step> steps = {
      {"a client at 20000", false, 0, 20000, 20000, 20000},
      {"off", false, 80, 5, 0, 0},
      {"the client asks again while off", false, 0, 10000, 0, 0},
      {"leave off", false, 80, 0, 10000, 10000},
      {"one client decides", false, 80, 9, 0, 0},
      {"the host client asks", false, 0, 5000, 0, 0},
      {"the own client asks", true, 0, 20000, 20000, 20000},
      {"leave it", false, 80, 0, 5000, 5000},
  };
  std::vector<uint32_t> st, current, applied;
  Start([&] {
    in.Up();
    for (const Step& s : steps) {
      const std::vector<uint8_t> v = Words({s.value});
      st.push_back(s.own ? in.gyro.setProperty(s.key, v.data(), v.size(), nullptr) : in.Set(in.gyro, s.key, v));
      current.push_back(in.gyro.controller()->currentInterval());
      applied.push_back(in.gyro.appliedPeriod());
    }
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].name);
    EXPECT_EQ(st[i], KAVREN_OK);
    EXPECT_EQ(current[i], steps[i].current);
    EXPECT_EQ(applied[i], steps[i].applied);
  }
}

// Property 12 releases the sensor from every user: it powers down though
// another client still asks for it, and a client's next request powers it
// up again.
TEST_F(SensorsTest, ReleasingTheSensorPowersItDownWhateverItsClientsAsk) {
  Inertial in;
  int other = 0;
  struct Seen {
    uint32_t status;
    uint8_t usage;
    uint32_t applied;
  };
  std::vector<Seen> seen;
  Start([&] {
    in.Up();
    const std::vector<uint8_t> fast = Words({10000}), slow = Words({20000});
    auto note = [&](uint32_t st) { seen.push_back({st, in.gyro.usage(), in.gyro.appliedPeriod()}); };
    note(in.gyro.setProperty(0, slow.data(), slow.size(), &other));
    note(in.Set(in.gyro, 0, fast));
    note(in.Set(in.gyro, 12, {}));
    note(in.Set(in.gyro, 12, {}));  // released already
    note(in.gyro.setProperty(0, slow.data(), slow.size(), &other));
  });
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(seen.size(), 5u);
  const uint32_t applied[5] = {20000, 10000, 0, 0, 20000};
  const uint8_t usage[5] = {1, 1, 0, 0, 1};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].status, KAVREN_OK);
    EXPECT_EQ(seen[i].usage, usage[i]);
    EXPECT_EQ(seen[i].applied, applied[i]);
  }
}

TEST_F(SensorsTest, TestOwnershipPowersTheSensorDownAndHoldsTheSystickWatchdogs) {
  Inertial in;
  std::vector<uint32_t> masks, counts;
  uint32_t applied_in_test = 1, applied_after = 0, leave_twice = 1;
  Start([&] {
    KAVREN_systick_reset();
    MovraSensor::resetTestOwnership();
    in.Up();
    in.Set(in.accel, 0, Words({10000}));
    auto note = [&] {
      masks.push_back(systick_watchdog_inhibit_mask());
      counts.push_back(MovraSensor::sensorsUnderTest());
    };
    in.Set(in.accel, 53, Words({1}));
    applied_in_test = in.accel.appliedPeriod();
    note();
    in.Set(in.accel, 53, Words({1}));  // entered already
    in.Set(in.gyro, 80, Words({2}));   // ownership through the test mode
    note();
    in.Set(in.accel, 53, Words({0}));
    note();
    applied_after = in.accel.appliedPeriod();  // its client is back
    in.Set(in.gyro, 80, Words({0}));
    note();
    leave_twice = in.Set(in.gyro, 53, Words({0}));  // never entered again: nothing
    note();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(applied_in_test, 0u);
  EXPECT_EQ(masks, (std::vector<uint32_t>{2, 2, 2, 0, 0}));
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 1, 0, 0}));
  EXPECT_EQ(applied_after, 1250u);
  EXPECT_EQ(leave_twice, KAVREN_OK);
}

TEST_F(SensorsTest, OwnershipDuringAnActiveTestModeStopsTheImage) {
  Inertial in;
  Start([&] {
    MovraSensor::resetTestOwnership();
    in.Up();
    const uint32_t active = 4, on = 1;  // no heap: the stop never returns
    in.accel.setProperty(80, &active, 4, &in.owner);
    in.accel.setProperty(53, &on, 4, &in.owner);
  });
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("MovraSensor"), std::string::npos) << StopText();
}

// The injection test mode replaces the gyroscope's axes: by the amplitude
// in sub-mode 0, by draws within the amplitude in sub-mode 1; outside it
// the samples are the chip's.
TEST_F(SensorsTest, InjectionTestModeReplacesTheAxes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> mode;
  };
  const Case cases[] = {
      {"sub-mode 0, default level", Words({8})},
      {"sub-mode 1, level 0x400", Words({8, 1, 0x400})},
      {"no test", Words({0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inertial in;
    Start([&] {
      KAVREN_prng = kavren_prng_device{};
      KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
      KAVREN_random_reset();
      KAVREN_prng_control(&KAVREN_prng, 1);
      in.Up();
      in.Set(in.gyro, 0, Words({10000}));
      in.Set(in.gyro, 80, c.mode);
      const uint64_t batch = uint64_t(in.bus.period) * 24;
      uint64_t t = g_ticks;
      for (int i = 0; i < 3; ++i) in.bus.RunAt(t += batch);
    });
    ASSERT_FALSE(stopped()) << StopText();
    const auto gyro = OfType(in.gyro_reports, 0xC1);
    ASSERT_GE(gyro.size(), 100u);
    std::vector<int32_t> seen;
    for (const Report& g : gyro) {
      for (int32_t v : {g.sample.x, g.sample.y, g.sample.z}) seen.push_back(v);
    }
    if (c.mode.size() == 4 && c.mode[0] == 8) {
      for (int32_t v : seen) EXPECT_EQ(v, 128);  // 0x8000 >> 8
    } else if (c.mode[0] == 8) {
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (int32_t v : seen) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      EXPECT_GE(lo, -3);  // amplitude 4: within +-3
      EXPECT_LE(hi, 3);
      EXPECT_LT(lo, hi);
    } else {
      for (const Report& g : gyro) EXPECT_NEAR(g.sample.z / 65536.0, 90.0, 0.5);
    }
  }
}


TEST(StateStream, ItemsThatDoNotFitStrictlyAreDropped) {
  uint8_t b[10] = {};
  state_stream s{b, sizeof b, 4};
  state_stream_push_int(&s, 0x01020304);  // 4 + 4 + 1 < 10
  const uint64_t after_one = s.length;
  state_stream_push_int(&s, 5);           // 9 + 4 + 1: not below 10
  EXPECT_EQ(after_one, 9u);
  EXPECT_EQ(s.length, 9u);
  EXPECT_EQ(std::vector<uint8_t>(b + 4, b + 9), (std::vector<uint8_t>{0, 4, 3, 2, 1}));
  uint8_t t[8] = {};
  state_stream exact{t, sizeof t, 0};
  state_stream_push_string(&exact, "abcdef");  // 1 + 7 = 8: exactly the room, dropped
  EXPECT_EQ(exact.length, 0u);
  state_stream_end(state_stream_push_string(&exact, "abcde"));  // 7, then the end mark does not fit
  EXPECT_EQ(exact.length, 7u);
  EXPECT_EQ(t[0], 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(t + 1), "abcde");
}

// The texts of a state stream's text items.
std::vector<std::string> Texts(const state_stream& s) {
  std::vector<std::string> out;
  for (uint64_t at = 0; at < s.length;) {
    const uint8_t tag = s.buffer[at++];
    if (tag == 0) {
      int32_t v;
      std::memcpy(&v, s.buffer + at, 4);
      out.push_back('#' + std::to_string(v));
      at += 4;
    } else if (tag == 2) {
      out.emplace_back(reinterpret_cast<const char*>(s.buffer + at));
      at += out.back().size() + 1;
    }
  }
  return out;
}

// The inertial chip's power modes read back and its state lines: the
// BMI282 averages the gyroscope by 8 while both run (0x1C = 0x02, bit 7 of
// 0x17), the BMI262 never averages. The read-back refuses a missing output
// and a capacity below one word, answers one word below 12 bytes, and
// returns the bus's failure.
TEST_F(SensorsTest, ThePowerModesReadBackAndTheStateLines) {
  struct Case {
    const char* what;
    uint8_t chip_id;
    std::vector<uint32_t> state;  // capacity 12
    int32_t gyro_pm, gyro_dc;
    uint32_t gyro_interval = 10000;
  };
  const Case cases[] = {
      {"BMI282", 0x0C, {2, 0, 8}, 2, 8},
      {"BMI282, gyroscope at 50 Hz", 0x0C, {2, 0, 16}, 2, 16, 20000},
      {"BMI262", 0x08, {1, 0, 0}, 1, 1},
  };
  // A stream's items: texts, "#value" and "|" for each end mark.
  auto items = [](const state_stream& s) {
    std::vector<std::string> out;
    for (uint64_t at = 0; at < s.length;) {
      const uint8_t tag = s.buffer[at++];
      if (tag == 0) {
        int32_t v;
        std::memcpy(&v, s.buffer + at, 4);
        out.push_back('#' + std::to_string(v));
        at += 4;
      } else if (tag == 2) {
        out.emplace_back(reinterpret_cast<const char*>(s.buffer + at));
        at += out.back().size() + 1;
      } else {
        out.emplace_back("|");
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    Inertial in;
    uint32_t state[3] = {9, 9, 9}, one[3] = {9, 9, 9};
    uint32_t size = 12, small = 8, tiny = 3, failed_size = 12, unused = 0;
    uint32_t st = 1, st_small = 1, st_tiny = 1, st_null = 1, st_size_null = 1, st_failed = 1, st_cal = 1;
    uint8_t buffer[256], other[64];
    state_stream lines{buffer, sizeof buffer, 0}, deeper{other, sizeof other, 0};
    int gyro_owner = 0;
    Start([&] {
      in.chip.registers()[0x01] = c.chip_id;
      in.Up();
      in.Set(in.accel, 0, Words({10000}));
      in.gyro.setProperty(0, Words({c.gyro_interval}).data(), 4, &gyro_owner);
      st = in.combo.getPowerState(state, &size);
      st_small = in.combo.getPowerState(one, &small);
      st_tiny = in.combo.getPowerState(one, &tiny);
      st_null = in.combo.getPowerState(nullptr, &unused);
      st_size_null = in.combo.getPowerState(one, nullptr);
      const std::vector<uint8_t> cal = Words({3, 5000, 200, 5100});
      st_cal = in.combo.setProperty(25, cal.data(), cal.size(), &in.owner);
      in.combo.describeState(0, &lines);
      in.combo.describeState(1, &deeper);
      in.bus.fail = true;
      st_failed = in.combo.getPowerState(state + 0, &failed_size);
      in.bus.fail = false;
    });
    ASSERT_FALSE(stopped()) << c.what << ": " << StopText();
    EXPECT_EQ(st, KAVREN_OK) << c.what;
    EXPECT_EQ(size, 12u) << c.what;
    EXPECT_EQ(std::vector<uint32_t>(state + 1, state + 3), std::vector<uint32_t>(c.state.begin() + 1, c.state.end()))
        << c.what;
    EXPECT_EQ(st_small, KAVREN_OK) << c.what;
    EXPECT_EQ(small, 4u) << c.what;
    EXPECT_EQ(one[0], c.state[0]) << c.what;
    EXPECT_EQ(one[1], 9u) << c.what;  // one word only
    EXPECT_EQ(st_tiny, KAVREN_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(tiny, 3u) << c.what;
    EXPECT_EQ(st_null, KAVREN_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(st_size_null, KAVREN_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(st_failed, KAVREN_NO_DEVICE) << c.what;
    EXPECT_EQ(st_cal, KAVREN_OK) << c.what;
    const std::vector<std::string> want = {"cal: v", "#3", " rate=", "#200", " accel=", "#5100", " combo=", "#5000",
                                           "|", "power-mode=", "[accel: pm=", "#1", ", dc=", "#1", "], ",
                                           "[gyro: pm=", '#' + std::to_string(c.gyro_pm), ", dc=",
                                           '#' + std::to_string(c.gyro_dc), "]", "|"};
    EXPECT_EQ(items(lines), want) << c.what;
    EXPECT_EQ(deeper.length, 0u) << c.what;  // only level 0 has lines
  }
}

TEST_F(SensorsTest, TheComponentCheckRecordsAStallAndItsRecovery) {
  Inertial in;
  std::vector<std::string> before, after, quiet, dump;
  Start([&] {
    in.Up();
    ComponentCheck* check = componentcheck_bind("gyro", &in.gyro);
    in.gyro.setComponentCheck(check);
    in.Set(in.gyro, 0, Words({10000}));  // the applied period: 10 ms, so a stall is over 270 ms
    static uint8_t buffer[512];
    auto describe = [&](uint32_t first, uint32_t last) {
      state_stream s{buffer, sizeof buffer, 0};
      for (uint32_t i = first; i <= last; ++i) componentcheck_describe(check, i, &s);
      return Texts(s);
    };
    const uint64_t t0 = 5000000;
    componentcheck_record_sample(check, t0);
    componentcheck_record_sample(check, t0 + 270000);  // not a stall
    before = describe(4, 5);
    componentcheck_record_sample(check, t0 + 540001);  // a stall
    componentcheck_record_sample(check, t0 + 550001);  // back
    after = describe(4, 5);
    in.Set(in.gyro, 0, Words({0}));                    // no clients: nothing is late
    componentcheck_record_sample(check, t0 + 2000000);
    quiet = describe(4, 4);
    state_stream s{buffer, sizeof buffer, 0};
    in.gyro.componentCheckDump(3, &s);
    dump = Texts(s);
    componentcheck_run(check, KAVREN_CHECK_FIXED, t0);  // the gyroscope's eighth action is there
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(before, (std::vector<std::string>{"lockup: ts=0 samples=0/0 last=0", "recvr : ts=0 samples=0/0 last=0"}));
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].rfind("lockup: ts=5540001 ", 0), 0u) << after[0];
  EXPECT_EQ(after[1].rfind("recvr : ts=5550001 ", 0), 0u) << after[1];
  EXPECT_EQ(quiet, std::vector<std::string>{after[0]});
  // "now", the gyroscope's own unnamed action (nothing), the power.
  ASSERT_EQ(dump.size(), 4u);
  EXPECT_EQ(dump[0].rfind("now   : ts=", 0), 0u) << dump[0];
  EXPECT_EQ(std::vector<std::string>(dump.begin() + 1, dump.end()), (std::vector<std::string>{"power=[", "#0", "]"}));
}

// Each refused call stops the image with its own line: an action beyond
// the table (a run or a describe), an entry without its table or without a
// bound service, a table of fewer than the seven fixed actions.
TEST_F(SensorsTest, AComponentCheckCallItCannotMakeStopsTheImage) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* line;
  };
  static ComponentCheckAction action[KAVREN_CHECK_FIXED];
  static ComponentCheckAction* table[KAVREN_CHECK_FIXED] = {&action[0], &action[1], &action[2], &action[3],
                                                            &action[4], &action[5], &action[6]};
  static ComponentCheck unbound{0, "unbound", nullptr, table, KAVREN_CHECK_FIXED, 0, nullptr};
  static ComponentCheck no_table{0, "no table", nullptr, nullptr, KAVREN_CHECK_FIXED, 0, nullptr};
  static ComponentCheck short_table{0, "short", nullptr, nullptr, 0, 0, nullptr};
  const Case cases[] = {
      {"run beyond", [] { componentcheck_run(componentcheck_find("accel"), 7, 0); }, "[ComponentCheck.cpp:116]"},
      {"no table", [] { componentcheck_run(&no_table, 0, 0); }, "[ComponentCheck.cpp:117]"},
      {"unbound", [] { componentcheck_run(&unbound, 0, 0); }, "[ComponentCheck.cpp:118]"},
      {"describe beyond", [] { componentcheck_describe(&unbound, 7, nullptr); }, "[ComponentCheck.cpp:133]"},
      {"six actions", [] { componentcheck_register(&short_table, table, 6); }, "[ComponentCheck.cpp:60]"},
  };
  for (const Case& c : cases) {
    Start(c.call);
    ASSERT_TRUE(stopped()) << c.what;
    EXPECT_NE(StopText().find(c.line), std::string::npos) << c.what << ": " << StopText();
  }
}

// A dump names each fixed event and gives its time and the sensor's
// counters then: the enable and disable of a stream, the host power events
// never recorded; a text is cut at 63 characters (its NUL the 64th), each item closed by an
// end mark.
TEST_F(SensorsTest, TheComponentCheckDumpNamesEachEventWithItsCounters) {
  // A stream's items: texts, "#value" and "|" for each end mark.
  auto items = [](const state_stream& s) {
    std::vector<std::string> out;
    for (uint64_t at = 0; at < s.length;) {
      const uint8_t tag = s.buffer[at++];
      if (tag == 0) {
        out.push_back('#' + std::to_string(int32_t(s.buffer[at] | s.buffer[at + 1] << 8 | s.buffer[at + 2] << 16 |
                                                   uint32_t(s.buffer[at + 3]) << 24)));
        at += 4;
      } else if (tag == 2) {
        out.emplace_back(reinterpret_cast<const char*>(s.buffer + at));
        at += out.back().size() + 1;
      } else {
        out.push_back(tag == 3 ? "|" : "?");
      }
    }
    return out;
  };
  Inertial in;
  uint64_t on = 0, off = 0, last = 0, taken = 0;
  uint32_t delivered = 0;
  std::vector<std::string> enable, power, owner, cut;
  Start([&] {
    in.Up();
    ComponentCheck* check = componentcheck_bind("accel", &in.accel);
    in.accel.setComponentCheck(check);
    on = g_ticks / 24;
    in.Set(in.accel, 0, Words({10000}));
    for (uint64_t t = g_ticks + 60000 * 24, end = g_ticks + 600000 * 24; t <= end; t += 60000 * 24) in.bus.RunAt(t);
    taken = in.accel.samples();
    delivered = in.accel.controller()->delivered;
    last = in.accel.lastSampleTime();
    off = g_ticks / 24;
    in.Set(in.accel, 0, Words({0}));
    static uint8_t buffer[512];
    state_stream s{buffer, sizeof buffer, 0};
    in.accel.componentCheckDump(0, &s);
    enable = items(s);
    s.length = 0;
    in.accel.componentCheckDump(1, &s);
    power = items(s);
    // An owner's own action has a name only when its owner gives one.
    ComponentCheckAction own;
    s.length = 0;
    own.describe(&s);
    own.name = "a name far longer than the line can hold";
    own.record(nullptr, ~0ull);
    own.describe(&s);
    cut = items(s);
  });
  ASSERT_FALSE(stopped()) << StopText();
  // The chip's samples and the arbiter's deliveries to the client (every
  // 10 ms), apart.
  ASSERT_GT(taken, delivered);
  ASSERT_GT(delivered, 0u);
  const std::string counters = std::to_string(taken) + '/' + std::to_string(delivered);
  EXPECT_EQ(enable, (std::vector<std::string>{"enable: ts=" + std::to_string(on) + " samples=0/0 last=0", "|",
                                              "disabl: ts=" + std::to_string(off) + " samples=" + counters +
                                                  " last=" + std::to_string(last),
                                              "|"}));
  EXPECT_EQ(power, (std::vector<std::string>{"ap en : ts=0 samples=0/0 last=0", "|", "ap dis: ts=0 samples=0/0 last=0",
                                             "|"}));
  EXPECT_EQ(cut, (std::vector<std::string>{"      : ts=0 samples=0/0 last=0", "|",
                                           "a name far longer than the line can hold: ts=184467440737095516",
                                           "|"}));
}


// The second magnetometer: one sample a read at the arbitrated rate, the
// turning field of the script, the charger levels of key 213 version 1.

TEST_F(SensorsTest, TheSecondMagnetometerStreamsTheTurningField) {
  Magnetometer601 m;
  uint32_t on = 1;
  uint8_t control = 0;
  Start([&] {
    m.Up();
    on = m.Set(0, Words({10000}));
    control = m.chip.registers()[0x13];
    for (uint64_t t = g_ticks + 10000 * 24, end = g_ticks + 1'000'000 * 24; t <= end; t += 10000 * 24) m.bus.RunAt(t);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(m.probe, KAVREN_OK);
  EXPECT_EQ(m.start, KAVREN_OK);
  EXPECT_EQ(on, KAVREN_OK);
  EXPECT_EQ(control & 0x0F, 8 | 2);  // 10000 us, powered
  EXPECT_EQ(m.chip.registers()[0x14], 0x05);
  EXPECT_EQ(m.bus.program[0], 0x04u);
  EXPECT_EQ(m.bus.program[3] & 0xFFFF, 8u);
  EXPECT_EQ(m.bus.period, 10000u);
  EXPECT_EQ(m.compass.appliedPeriod(), 10000u);
  ExpectTheTurningField(OfType(m.reports, 0xC3));
}

// The HSCDTD601A's charger compensation, version 1 (key 212): key 213 is
// the charging current, which chooses the level whose offset comes off
// each sample; without version 1 key 213 is the other family's scale
// (version 2) or unsupported.
TEST_F(SensorsTest, TheSecondMagnetometersChargerLevelsAndRefusals) {
  struct Case {
    const char* name;
    uint8_t version;
    std::vector<uint8_t> value;
    uint32_t status;
    uint32_t level;
  };
  const std::vector<Case> cases = {
      {"600 mA: level 2", 1, Words({600}), KAVREN_OK, 2},
      {"5001 mA: level 0", 1, Words({5001}), KAVREN_OK, 0},
      {"1000 mA: level 4", 1, Words({1000}), KAVREN_OK, 4},
      {"299 mA: level 0", 1, Words({299}), KAVREN_OK, 0},
      {"version 1, three bytes", 1, {1, 0, 0}, KAVREN_BAD_ARGUMENT, 0},
      {"version 2, a scale of 7 bytes", 2, std::vector<uint8_t>(7), KAVREN_BAD_ARGUMENT, 0},
      {"version 3", 3, Words({600}), KAVREN_UNSUPPORTED, 0},
  };
  Magnetometer601 m;
  std::vector<uint32_t> st, levels;
  int32_t z_level0 = 0, z_level4 = 0;
  Start([&] {
    m.Up();
    for (const Case& c : cases) {
      m.Set(212, {1});
      m.Set(213, Words({0}));
      m.Set(212, {c.version});
      st.push_back(m.Set(213, c.value));
      levels.push_back(m.compass.chargerLevel());
    }
    // The level's offset comes off each sample: 3.0 uT on z at level 4.
    m.Set(0, Words({10000}));
    m.Set(212, {1});
    m.Set(213, Words({0}));
    m.bus.RunAt(g_ticks + 10000 * 24);
    m.Set(213, Words({1000}));
    m.bus.RunAt(g_ticks + 10000 * 24);
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(st[i], cases[i].status);
    EXPECT_EQ(levels[i], cases[i].level);
  }
  const auto c = OfType(m.reports, 0xC3);
  ASSERT_EQ(c.size(), 2u);
  z_level0 = c[0].sample.z;
  z_level4 = c[1].sample.z;
  EXPECT_NEAR((z_level0 - z_level4) / 65536.0, 3.0, 0.05);
}

// The HSCDTD601A takes the other family's keys: the second compensation
// and the hard- and soft-iron stage act on its samples too; its
// temperature counts sixteenths of a degree.
TEST_F(SensorsTest, TheSecondMagnetometerTakesTheSharedCompensationsAndStages) {
  Magnetometer601 m;
  std::vector<Report> before, after;
  std::vector<uint32_t> st;
  Start([&] {
    m.Up();
    m.Set(0, Words({10000}));
    m.bus.RunAt(g_ticks + 10000 * 24);
    before = OfType(m.reports, 0xC3);
    m.reports.clear();
    // The second compensation adds 2 uT on each axis; the soft-iron stage
    // then doubles z.
    st.push_back(m.Set(217, Words({0, 65536, 65536, 65536})));
    const int64_t h = 2 * 65536;
    std::vector<uint8_t> hv(8);
    std::memcpy(hv.data(), &h, 8);
    st.push_back(m.Set(218, hv));
    st.push_back(m.Set(219, {1}));
    st.push_back(m.Set(221, Words({0, 65536, 0, 0, 0, 65536, 0, 0, 0, 2 * 65536})));
    m.bus.RunAt(g_ticks + 10000 * 24);
    after = OfType(m.reports, 0xC3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0}));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  // The field turns between the two samples: compare against the chip
  // model's field at each sample's time through the x and y axes' sum of
  // squares, which the turn keeps.
  const double bx = before[0].sample.x / 65536.0, by = before[0].sample.y / 65536.0;
  const double ax = after[0].sample.x / 65536.0 - 2, ay = after[0].sample.y / 65536.0 - 2;
  EXPECT_NEAR(ax * ax + ay * ay, bx * bx + by * by, 1.0);
  EXPECT_NEAR(after[0].sample.z / 65536.0, 2 * (before[0].sample.z / 65536.0 + 2), 0.05);
  EXPECT_NEAR(before[0].sample.value / 65536.0, m.chip.script.temperature_c, 1.0 / 16);
}

TEST_F(SensorsTest, TheSecondMagnetometersProbeRefusesAnotherChip) {
  Magnetometer601 m;
  uint32_t probe = 0, failed_read = 0;
  Start([&] {
    m.chip.registers()[0x00] = 0xDD;  // the first magnetometer's identity
    uint16_t priority;
    probe = m.compass.probe(nullptr, &priority);
    m.bus.fail = true;
    failed_read = m.compass.probe(nullptr, &priority);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(probe, KAVREN_NO_DEVICE);
  EXPECT_EQ(failed_read, KAVREN_NO_DEVICE);
}


// Mode 1: the hub triggers one measurement a period and reports the first
// sample read after it; switched off, the read after the last trigger
// puts the chip off.
TEST_F(SensorsTest, TheBarometerInTriggeredModeMeasuresOncePerPeriod) {
  Barometer b(false, 1);
  uint32_t on = 1, off = 1;
  uint8_t f4_at_start = 0, f0_on = 0, f0_off = 0xEE;
  uint32_t triggers = 0, period_after = 1;
  uint64_t measurements = 0;
  bool program_after = true;
  Start([&] {
    b.Up();
    f4_at_start = b.chip.registers()[0xF4];
    on = b.Set(0, Words({100000}));
    f0_on = b.chip.registers()[0xF0];
    const uint64_t t0 = g_ticks;
    for (int i = 1; i <= 10; ++i) b.bus.RunAt(t0 + uint64_t(i) * 100000 * 24);
    triggers = b.pressure.triggers();
    measurements = b.chip.measurements();
    off = b.Set(0, Words({0}));
    b.bus.RunAt(t0 + 11 * 100000 * 24);  // the last trigger's sample: nothing decoded, the chip off
    f0_off = b.chip.registers()[0xF0];
    period_after = b.pressure.triggerPeriod();
    program_after = b.bus.running();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.start, KAVREN_OK);
  EXPECT_EQ(b.pressure.driverMode(), 1u);
  EXPECT_EQ(f4_at_start, 0x4C);
  EXPECT_EQ(on, KAVREN_OK);
  EXPECT_EQ(f0_on, 6);
  EXPECT_EQ(triggers, 11u);  // at the start and after each read
  EXPECT_EQ(measurements, 11u);
  const auto r = OfType(b.reports, KAVREN_EVENT_PRESSURE);
  ASSERT_EQ(r.size(), 10u);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].time - r[i - 1].time, 100000u);
  EXPECT_EQ(off, KAVREN_OK);
  EXPECT_EQ(f0_off, 0);
  EXPECT_EQ(period_after, 0u);
  EXPECT_FALSE(program_after);
}

// Mode 1: a spurious all-zero read between a trigger and its measurement
// is counted and dropped; it is not taken for the trigger's first sample,
// so the measurement that follows is reported and answers the trigger.
TEST_F(SensorsTest, ATriggeredBarometerKeepsItsMeasurementAfterASpuriousRead) {
  Barometer b(false, 1);
  int32_t outstanding_after_spurious = -1;
  Start([&] {
    b.Up();
    b.Set(0, Words({100000}));  // the first trigger
    const uint64_t t0 = g_ticks;
    b.bus.Inject(std::vector<uint8_t>(6, 0), t0 + 1000 * 24);
    outstanding_after_spurious = b.pressure.outstanding();
    b.bus.RunAt(t0 + 10000 * 24);  // its measurement
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.pressure.spurious(), 1u);
  EXPECT_EQ(outstanding_after_spurious, 1);
  EXPECT_EQ(OfType(b.reports, KAVREN_EVENT_PRESSURE).size(), 1u);
  EXPECT_EQ(b.pressure.outstanding(), 0);
  EXPECT_EQ(b.pressure.triggers(), 1u);
}

TEST_F(SensorsTest, TheBarometerStopsTheImageAtItsThirdFailedTrigger) {
  Barometer b(false, 1);
  uint32_t failures_before_stop = 0;
  Start([&] {
    b.Up();
    b.bus.fail = true;
    const uint32_t period = 100000;
    b.pressure.setProperty(0, &period, 4, &b.owner);  // the first trigger fails
    b.pressure.trigger();                             // the second
    failures_before_stop = 2;
    b.pressure.trigger();  // the third stops
  });
  ASSERT_TRUE(stopped());
  EXPECT_EQ(failures_before_stop, 2u);
  EXPECT_EQ(StopText(), "K2-Bosch control channel write failures \n");
}

// Mode 3: the bus device's write program triggers one measurement a
// period (0xF4 with power mode 1) and every sample read is reported;
// switched off, the program stops.
TEST_F(SensorsTest, TheBarometerTriggeredByTheWriteProgramMeasuresOncePerPeriod) {
  Barometer b(false, 3);
  b.bus.write_channel = true;
  uint32_t on = 1, off = 1, period = 0;
  uint8_t reg = 0, byte = 0, f4_at_start = 0;
  uint64_t measurements = 0;
  bool writing_after = true, reading_after = true;
  Start([&] {
    b.Up();
    f4_at_start = b.chip.registers()[0xF4];
    on = b.Set(0, Words({100000}));
    period = b.bus.write_period;
    reg = b.bus.write_reg;
    byte = b.bus.write_data != nullptr ? b.bus.write_data[0] : 0;
    const uint64_t t0 = g_ticks;
    for (int i = 1; i <= 10; ++i) {
      b.bus.WriteAt(t0 + uint64_t(i) * 100000 * 24);  // the trigger, then its read
      b.bus.RunAt(t0 + uint64_t(i) * 100000 * 24 + 24);
    }
    measurements = b.chip.measurements();
    off = b.Set(0, Words({0}));
    writing_after = b.bus.writing();
    reading_after = b.bus.running();
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.start, KAVREN_OK);
  EXPECT_EQ(b.pressure.driverMode(), 3u);
  EXPECT_EQ(f4_at_start, 0x4C);
  EXPECT_EQ(on, KAVREN_OK);
  EXPECT_EQ(period, 100000u);
  EXPECT_EQ(reg, 0xF4);
  EXPECT_EQ(byte, 0x4D);  // the 0xF4 copy, one measurement
  EXPECT_EQ(b.pressure.triggerWrites(), 10u);
  EXPECT_EQ(measurements, 10u);
  const auto r = OfType(b.reports, KAVREN_EVENT_PRESSURE);
  ASSERT_EQ(r.size(), 10u);
  for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].time - r[i - 1].time, 100000u);
  EXPECT_EQ(off, KAVREN_OK);
  EXPECT_FALSE(writing_after);
  EXPECT_FALSE(reading_after);
}

// A bus device without the write channel cannot run mode 3: start refuses.
TEST_F(SensorsTest, TheBarometerRefusesModeThreeWithoutTheWriteChannel) {
  Barometer b(false, 3);
  Start([&] { b.Up(); });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(b.probe, KAVREN_OK);
  EXPECT_EQ(b.start, KAVREN_UNSUPPORTED);
}

// A trajectory the host gives: rows interpolated (the attitude
// normalised), held before the first and after the last; the chips' view
// of it once started (a roll of 90 degrees about x: the world's up on the
// device's y); malformed text refused with its line.
// Each magnetometer's register dump (property 56): a count, then
// {u16 register, u16 value} for its list in order, the identification
// registers reading the chip's ids; both name their third text "0".
template <class M>
void ExpectTheDump(const std::vector<uint8_t>& regs, uint8_t id_register, uint8_t id) {
  M m;
  std::vector<uint8_t> dump(4 + 4 * regs.size() + 8), text(8);
  uint64_t n = dump.size(), text_n = text.size();
  uint32_t st = 1, text_st = 1;
  m.Up();
  st = m.compass.getProperty(56, dump.data(), &n, &m.owner);
  text_st = m.compass.getProperty(18, text.data(), &text_n, &m.owner);
  ASSERT_EQ(m.probe, KAVREN_OK);
  ASSERT_EQ(st, KAVREN_OK);
  ASSERT_EQ(n, 4 + 4 * regs.size());
  uint32_t count;
  std::memcpy(&count, dump.data(), 4);
  EXPECT_EQ(count, regs.size());
  for (size_t i = 0; i < regs.size(); ++i) {
    uint16_t pair[2];
    std::memcpy(pair, dump.data() + 4 + 4 * i, 4);
    EXPECT_EQ(pair[0], regs[i]) << i;
    if (regs[i] == id_register) {
      EXPECT_EQ(pair[1], id) << i;
    }
  }
  EXPECT_EQ(text_st, KAVREN_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "0");
  EXPECT_EQ(text_n, 2u);
}

TEST_F(SensorsTest, EachMagnetometerDumpsItsRegisterList) {
  Start([&] {
    ExpectTheDump<Magnetometer>({0x00, 0x01, 0x02, 0x11, 0x14, 0x15, 0x16, 0x17, 0x1D, 0x25, 0x26, 0x28, 0x2C, 0x2D},
                                0x00, 0xDD);
    ExpectTheDump<Magnetometer601>({0x00, 0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B, 0x1C,
                                    0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x28, 0x29, 0x2A},
                                   0x00, 0x49);
  });
  ASSERT_FALSE(stopped()) << StopText();
}

TEST(MotionTrajectory, RowsAreInterpolatedAndTheChipsFollowThem) {
  auto t = std::make_shared<sensorhub::MotionTrajectory>();
  std::string error;
  ASSERT_TRUE(t->Parse("# time, attitude, rate, acceleration, pressure\n\n"
                       "0 1 0 0 0 0 0 0 0 0 0 101325\n"
                       "2 0.70710678 0.70710678 0 0 10 0 0 0 0 0.5 101300  # rolled\n",
                       &error))
      << error;
  EXPECT_EQ(t->rows(), 2u);
  EXPECT_EQ(t->duration(), 2.0);
  const sensorhub::MotionSample mid = t->At(1.0);
  EXPECT_NEAR(mid.q[0], std::cos(M_PI / 8), 1e-9);
  EXPECT_NEAR(mid.q[1], std::sin(M_PI / 8), 1e-9);
  EXPECT_EQ(mid.rate[0], 5.0);
  EXPECT_EQ(mid.accel[2], 0.25);
  EXPECT_EQ(mid.pressure, 101312.5);
  EXPECT_EQ(t->At(-1.0).pressure, 101325.0);
  EXPECT_EQ(t->At(3.0).pressure, 101300.0);

  sensorhub::MotionScript s;
  s.trajectory = t;
  s.trajectory_from_s = 10.0;
  double a[3], w[3], f[3];
  s.Accel(5.0, a);  // not started: the first row, flat
  EXPECT_NEAR(a[2], -1.0, 1e-12);  // gravity's direction: face up reads z negative
  s.Accel(12.0, a);
  s.Rate(12.0, w);
  s.Field(12.0, f);
  EXPECT_NEAR(a[0], 0.0, 1e-9);
  EXPECT_NEAR(a[1], -1.5, 1e-9);  // rolled: gravity and the push up along -y
  EXPECT_NEAR(a[2], 0.0, 1e-9);
  EXPECT_EQ(w[0], 10.0);
  EXPECT_NEAR(f[0], s.field_h_ut, 1e-9);
  EXPECT_NEAR(f[1], s.field_v_ut, 1e-9);
  EXPECT_NEAR(f[2], 0.0, 1e-9);
  EXPECT_EQ(s.Pressure(12.0), 101300.0);

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"0 1 0 0 0\n", "line 1: twelve numbers wanted"},
      {"0 1 0 0 0 0 0 0 0 0 0 x\n", "line 1: twelve numbers wanted"},
      {"1 1 0 0 0 0 0 0 0 0 0 1\n1 1 0 0 0 0 0 0 0 0 0 1\n", "line 2: the time does not rise"},
      {"0 0 0 0 0 0 0 0 0 0 0 1\n", "line 1: the attitude is no rotation"},
      {"# nothing\n", "no rows"},
  };
  for (const Bad& b : bad) {
    sensorhub::MotionTrajectory kept = *t;
    std::string why;
    EXPECT_FALSE(kept.Parse(b.text, &why)) << b.text;
    EXPECT_EQ(why, b.error) << b.text;
    EXPECT_EQ(kept.rows(), 2u) << "a refused text keeps what was there";
  }
}

}  // namespace
