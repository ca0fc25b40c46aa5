// The stabilisation feed: integration and prediction against a constant
// rate, the packet's layout in each mode, the packet rate, clients and
// override; the motion state machine's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "Kavren/profile.h"
#include "Kavren/status.h"
#include "kernel_test.h"
#include "motion/zvlog.h"
#include "motion/zvois.h"
#include "trajectory.h"

namespace {

struct FakeOis : ZVOISSink {
  std::vector<std::vector<uint8_t>> camera, host;
  std::vector<bool> starts;
  uint64_t clock = 777;
  bool writeCameraPacket(const uint8_t* p, uint32_t n) override {
    camera.emplace_back(p, p + n);
    return true;
  }
  void sendHostCopy(const uint8_t* p, uint32_t n) override { host.emplace_back(p, p + n); }
  void startSensors(bool on) override { starts.push_back(on); }
  uint64_t now() override { return clock; }
};

class ZvOis : public zvtest::MotionKernelTest {};

void Primed(ZVKAVRENSensorFusionOIS* f, ZVVec3 bias = {0, 0, 0}) {
  uint8_t record[52] = {};
  std::memcpy(record, &bias, 12);
  f->prime(record);
}

// At 1 kHz with a constant rate the attitude trails the truth by one
// sample; the prediction leads it by |w| x 0.015 once the blend settles.
TEST_F(ZvOis, IntegratesAndPredictsAConstantRate) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    Primed(&f, {0.001f, 0.0f, -0.002f});
    f.recomputeRate(1000, 0, 0.0f);
    const zvtest::Vec3d w{0.3, -0.5, 1.0};
    const double norm = std::sqrt(0.09 + 0.25 + 1.0);
    double worstLag = 0, lead = 0;
    for (int i = 1; i <= 1000; ++i) {
      const uint64_t t = 1000ull * i;
      const ZVVec3 dps{static_cast<float>((w.x + 0.001) * 57.29577951308232), static_cast<float>(w.y * 57.29577951308232),
                       static_cast<float>((w.z - 0.002) * 57.29577951308232)};
      f.feedGyroSample(t, t, dps);
      // The truth one sample back (the first sample starts the clock at 1 ms).
      const double back = (i - 1) * 1e-3;
      const zvtest::Quatd truth = zvtest::Exp({w.x * back, w.y * back, w.z * back});
      worstLag = std::fmax(worstLag, zvtest::AngleBetween(truth, zvtest::FromFilter(f.attitude)));
      if (i == 30) lead = zvtest::AngleBetween(zvtest::FromFilter(f.attitude), zvtest::FromFilter(f.predicted));
    }
    std::printf("stabilisation feed: lag %.2e rad, lead after 30 samples %.6f rad (|w| x 0.015 = %.6f)\n", worstLag,
                lead, norm * 0.015);
    EXPECT_LT(worstLag, 1e-4);
    EXPECT_NEAR(lead, norm * 0.015, 1e-5);
    EXPECT_EQ(f.packets, 1000u);  // no interval: a packet per sample
  });
}

// The prediction extrapolates the blended rate's change by half the
// prediction interval over dt: with the rate at rest before, the second
// sample at 1 ms blends 0.4665 w and leads the attitude by
// 0.4665 w x (1 + 0.015 / 0.001 / 2) x 0.015.
TEST_F(ZvOis, ThePredictionExtrapolatesTheRatesChange) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    Primed(&f);
    f.recomputeRate(1000, 0, 0.0f);
    f.feedGyroSample(1000, 1000, {0, 0, 57.29578f});
    f.feedGyroSample(2000, 2000, {0, 0, 57.29578f});
    const double lead = zvtest::AngleBetween(zvtest::FromFilter(f.attitude), zvtest::FromFilter(f.predicted));
    EXPECT_NEAR(lead, 0.4665 * (1.0 + 0.015 / 0.001 / 2.0) * 0.015, 2e-6);
    EXPECT_NEAR(zvtest::AngleBetween(zvtest::Quatd{0, 0, 0, 1}, zvtest::FromFilter(f.attitude)), 0.001, 1e-6);
  });
}

TEST_F(ZvOis, PacketLayoutAndRate) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    f.feedGyroSample(1, 1, {1, 2, 3});
    EXPECT_TRUE(sink.camera.empty());  // not primed
    Primed(&f);
    f.dorvaneInterval = 4000;
    f.recomputeRate(1000, 0, 0.0f);
    EXPECT_EQ(f.packetEvery, 4);
    for (int i = 1; i <= 4; ++i) f.feedGyroSample(1000 * i, 1000 * i, {10, 0, 0});
    ASSERT_EQ(sink.camera.size(), 1u);
    std::vector<uint8_t> p = sink.camera[0];
    ASSERT_EQ(p.size(), 94u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 94);
    uint64_t time;
    std::memcpy(&time, &p[2], 8);
    EXPECT_EQ(time, 4000u);
    EXPECT_EQ(p[57], 0);  // no accelerometer sample, not every sample
    for (int i = 58; i < 66; ++i) EXPECT_EQ(p[i], 0xFF) << i;
    for (int i = 66; i < 78; ++i) EXPECT_EQ(p[i], 0) << i;
    float rate;
    std::memcpy(&rate, &p[82], 4);
    EXPECT_NEAR(rate, 10 * 0.017453292f, 1e-6);
    EXPECT_TRUE(sink.host.empty());

    // An accelerometer sample queued goes into the next packet.
    f.queueAccelerometer({3500, {0.1f, 0.2f, -0.98f}});
    for (int i = 5; i <= 8; ++i) f.feedGyroSample(1000 * i, 1000 * i, {10, 0, 0});
    p = sink.camera[1];
    EXPECT_EQ(p[57], 1);
    std::memcpy(&time, &p[58], 8);
    EXPECT_EQ(time, 3500u);
    float az;
    std::memcpy(&az, &p[74], 4);
    EXPECT_EQ(az, -0.98f);

    // One packet a sample sets flag bit 1.
    f.dorvaneInterval = 0;
    f.recomputeRate(1000, 0, 0.0f);
    f.feedGyroSample(9000, 9000, {10, 0, 0});
    EXPECT_EQ(sink.camera.back()[57], 2);
  });
}

TEST_F(ZvOis, OverrideModes) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    uint8_t record[52] = {};
    for (int i = 40; i < 52; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
    f.prime(record);
    f.configure(true, 2, 0.0f);
    f.configure(true, 1, 0.0f);  // a lower mode while enabled keeps 2
    EXPECT_EQ(f.overrideMode, 2);
    f.feedGyroSample(100, 200, {0, 0, 1});
    ASSERT_EQ(sink.camera.size(), 1u);
    ASSERT_EQ(sink.host.size(), 1u);
    const std::vector<uint8_t>& p = sink.camera[0];
    EXPECT_EQ(p[0], 2);
    for (int i = 42; i < 50; ++i) EXPECT_EQ(p[i], 0x5A) << i;
    uint64_t receive, send;
    std::memcpy(&receive, &p[26], 8);
    std::memcpy(&send, &p[34], 8);
    EXPECT_EQ(receive, 100u);
    EXPECT_EQ(send, 777u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[50 + i], 0xA0 + 48 + i) << "the record's u32 follows the marker";
    const std::vector<uint8_t>& h = sink.host[0];
    ASSERT_EQ(h.size(), 95u);
    EXPECT_EQ(h[0], 22);
    uint64_t marked;
    std::memcpy(&marked, &h[1 + 42], 8);
    EXPECT_EQ(marked, 777u);  // the host copy carries the send time there
    f.configure(false, 1, 0.0f);
    EXPECT_EQ(f.overrideMode, 1);
    // The level above 0.6 gives mode 4.
    f.configure(false, 0, 0.7f);
    f.feedGyroSample(300, 400, {0, 0, 1});
    EXPECT_EQ(sink.camera.back()[0], 4);
  });
}

TEST_F(ZvOis, ClientsStartAndStopTheFeed) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    f.updateClients(true, false);
    f.updateClients(true, true);  // still wanted: nothing to do
    f.updateClients(false, false);
    EXPECT_EQ(sink.starts, (std::vector<bool>{true, false}));
    f.configure(true, 1, 0.0f);
    f.updateClients(false, true);
    f.updateClients(false, false);  // override keeps a running feed
    EXPECT_EQ(sink.starts, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(f.ispEnable, 1);
  });
}

int g_actions[3];
bool Never(ZVMotionStateMachine*, const void*) { return false; }
int ActionA(ZVMotionStateMachine*, const void*) { return ++g_actions[0]; }
int ActionB(ZVMotionStateMachine*, const void*) { return 10 + ++g_actions[1]; }

TEST_F(ZvOis, StateMachineRowsInOrder) {
  std::fill(std::begin(g_actions), std::end(g_actions), 0);
  Exec([&] {
    const ZVStateRow rows[] = {
        {0, 1, 2, &Never, &ActionA},                  // guard false: passed over
        {0, 1, 3, &zv_state_guard_always, &ActionB},  // wins
        {3, 2, 0, nullptr, nullptr},
    };
    ZVMotionStateMachine m{rows, 3, 0, 2};
    EXPECT_EQ(zv_state_machine_handle(&m, 1, nullptr), 11);
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(g_actions[0], 0);
    EXPECT_EQ(zv_state_machine_handle(&m, 1, nullptr), 0);  // no row for state 3, event 1
    EXPECT_EQ(m.current, 3);
    EXPECT_EQ(zv_state_machine_handle(&m, 2, nullptr), 0);
    EXPECT_EQ(m.current, 0);
    const uint32_t header = (4u << 24) | zvl_format_offset(ZvlFormat::FsmTransition);
    int logged = 0;
    for (uint32_t w : zvl_log_ring().ring) logged += w == header;
    EXPECT_EQ(logged, 2);
    ZVMotionStateMachine quiet{rows, 3, 0, 8};  // id 8: not logged
    zv_state_machine_handle(&quiet, 1, nullptr);
    int after = 0;
    for (uint32_t w : zvl_log_ring().ring) after += w == header;
    EXPECT_EQ(after, 2);
  });
}

// A logged transition (machines 0 to 7) is also the hub profiler's class-7
// event with the machine's id as its bit: {event, id, from, to}.
TEST_F(ZvOis, ATransitionIsAProfilingEventOfItsMachine) {
  Exec([&] {
    alignas(ProfileService) static uint8_t storage[sizeof(ProfileService)];
    static const uint8_t kIndices[] = {0};
    auto* profile = new (storage) ProfileService(kIndices, 1, "");
    KavrenProfiler* hub = profile->profiler(0);
    ASSERT_NE(hub, nullptr);
    hub->masks[7] = 1u << 2;
    hub->any = true;
    const ZVStateRow rows[] = {{0, 1, 3, nullptr, nullptr}, {3, 1, 0, nullptr, nullptr}};
    ZVMotionStateMachine two{rows, 2, 0, 2}, five{rows, 2, 0, 5}, quiet{rows, 2, 0, 8};
    zv_state_machine_handle(&two, 1, nullptr);    // recorded
    zv_state_machine_handle(&five, 1, nullptr);   // bit 5 is not in the mask
    zv_state_machine_handle(&quiet, 1, nullptr);  // id 8: neither logged nor recorded
    uint8_t out[4 * KAVREN_PROFILE_RECORD] = {};
    uint64_t length = sizeof out;
    ASSERT_EQ(profile->getProperty(209, out, &length, nullptr), KAVREN_OK);
    ASSERT_EQ(length, KAVREN_PROFILE_RECORD);
    uint32_t id, args[4];
    std::memcpy(&id, out, 4);
    std::memcpy(args, out + 16, 16);
    EXPECT_EQ(id, 6u << 24 | 7u << 16 | 2u << 8 | 3u);
    EXPECT_EQ(args[0], 1u);  // the event
    EXPECT_EQ(args[1], 2u);  // the machine
    EXPECT_EQ(args[2], 0u);  // from
    EXPECT_EQ(args[3], 3u);  // to
    hub->any = false;
    hub->masks[7] = 0;
  });
}

// The packet's mode byte from the primed bias record (level at 24 plus the
// offset, the second status byte at 36, the first at 32) and the record's
// last two fields (bytes 40-51) at 42.
TEST_F(ZvOis, ModeByteAndTheBiasRecordsLastFields) {
  struct Case {
    float level;
    uint8_t first, second;
    uint8_t mode;
  };
  const Case cases[] = {{0.7f, 1, 1, 4}, {0.5f, 1, 1, 64}, {0.5f, 0, 1, 64}, {0.5f, 1, 0, 2}, {0.5f, 0, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.level << " " << int(k.first) << " " << int(k.second));
    Exec([&] {
      FakeOis sink;
      ZVKAVRENSensorFusionOIS f(&sink);
      uint8_t record[52] = {};
      std::memcpy(record + 24, &k.level, 4);
      record[32] = k.first;
      record[36] = k.second;
      for (int i = 40; i < 52; ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
      f.prime(record);
      f.recomputeRate(1000, 0, 0.0f);
      f.feedGyroSample(1000, 1000, {0, 0, 0});
      ASSERT_EQ(sink.camera.size(), 1u);
      const std::vector<uint8_t>& p = sink.camera[0];
      EXPECT_EQ(p[0], k.mode);
      for (int i = 0; i < 12; ++i) EXPECT_EQ(p[42 + i], 0xA0 + 40 + i) << i;
      float level;
      std::memcpy(&level, &p[78], 4);
      EXPECT_EQ(level, k.level);
    });
  }
}

// The packet's level is the record's plus the offset, never below 0; the
// accelerometer queue keeps the newest four samples and each packet takes
// the oldest of them.
TEST_F(ZvOis, TheLevelStopsAtZeroAndTheQueueKeepsTheNewestFour) {
  Exec([&] {
    FakeOis sink;
    ZVKAVRENSensorFusionOIS f(&sink);
    uint8_t record[52] = {};
    const float level = 0.2f;
    std::memcpy(record + 24, &level, 4);
    f.prime(record);
    f.recomputeRate(1000, 0, 0.0f);
    f.configure(false, 0, -0.5f);
    for (uint64_t i = 1; i <= 5; ++i) f.queueAccelerometer({i * 100, {0, 0, -1}});
    f.feedGyroSample(1000, 1000, {0, 0, 0});
    ASSERT_EQ(sink.camera.size(), 1u);
    float packed;
    std::memcpy(&packed, &sink.camera[0][78], 4);
    EXPECT_EQ(packed, 0.0f);
    EXPECT_EQ(sink.camera[0][0], 1);
    uint64_t time;
    std::memcpy(&time, &sink.camera[0][58], 8);
    EXPECT_EQ(time, 200u) << "the first of five was dropped";
  });
}

}  // namespace

// The rotation tracker at 1 ms: the first sample is the bias; a turn of
// 1 rad/s about z adds 1 mrad a sample; one attitude in thirty samples goes
// into the history (samples 29, 59, ..., 299), and once it holds ten the
// measure is the smallest |q_i . q|: at sample 299 the oldest is 270 mrad
// back, cos(0.135). At rest afterwards the turned entries leave one by one;
// the last (269) goes at sample 569.
TEST(ZvRotationTracker, HistoryAndRotationMeasure) {
  ZVRotationTracker r;
  r.init(1000, 1);
  r.feed(1000, {0, 0, 1});
  EXPECT_EQ(r.previousTime, 0u) << "disabled: nothing";
  r.enabled = 1;
  const ZVVec3 bias{0.05f, -0.02f, 0.3f};
  auto rate = [&](float z) { return ZVVec3{bias.x, bias.y, bias.z + z}; };
  std::vector<float> measure;
  for (uint64_t i = 0; i < 600; ++i) {
    r.feed(1000 + 1000 * i, rate(i == 0 || i >= 300 ? 0.0f : 1.0f));
    measure.push_back(r.rotation());
  }
  EXPECT_FLOAT_EQ(r.bias.z, 0.3f);
  EXPECT_EQ(measure[298], 1.0f) << "history not full yet";
  EXPECT_NEAR(measure[299], std::cos(0.135f), 2e-5f);
  EXPECT_NEAR(measure[568], std::cos(0.015f), 2e-5f);
  EXPECT_NEAR(measure[569], 1.0f, 1e-6f);
  EXPECT_NEAR(2 * std::asin(r.attitude.z), 0.299f, 1e-4f);
  EXPECT_EQ(r.statistics.count, 600u);
  EXPECT_NEAR(r.statistics.mean.z, 299.0f / 600.0f, 1e-4f);
  EXPECT_NEAR(r.statistics.mean.x, 0.0f, 1e-6f);
  // A reset takes the next sample as the bias again.
  r.reset();
  r.feed(700000, {0, 0, 2});
  r.feed(701000, {0, 0, 2});
  EXPECT_EQ(r.lastRate.z, 0.0f);
  EXPECT_EQ(r.attitude.w, 1.0f);
}
