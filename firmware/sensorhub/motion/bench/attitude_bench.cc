// Costs of the attitude filter's per-sample calls: propagation with a
// rotation and at rest, the accelerometer update on each of its paths, and
// one gyroscope and accelerometer pair as the provider hands them; one
// 1-kHz gyroscope sample through the camera's stabilisation feed.
//
// The filters are put into their initialised state directly (a clean
// start logs through the motion log, which needs the booted kernel); no
// path timed here logs.
#include <benchmark/benchmark.h>

#include "../tests/trajectory.h"
#include "motion/zvattitude.h"
#include "motion/zvdmprovider.h"
#include "motion/zvoismodule.h"

namespace {

// An initialised filter on a full window of a resting device, tilted a
// little, and a full gyroscope history.
struct Rig {
  ZVKAVRENDMContainer c;
  ZVAttitudeFilter f{&c};
  explicit Rig(float spread = 0.0f) {
    zv_dm_container_init(&c);
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i)
      zv_dm_container_add_accel(&c, {(i & 1) ? spread : -spread, 0.05f, -0.998f});
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kGyroHistory; ++i)
      zv_dm_container_add_gyro(&c, {0.01f, -0.02f, 0.03f}, 10000 + 10000ull * i);
    f.initialized = 1;
    f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.3f});
    zv_lowpass3_seed(&f.predictedDownFilter, zv_predicted_down(f.q));
  }
};

void BM_PropagateRotation(benchmark::State& state) {
  Rig r;
  const ZVVec3 theta{0.003f, -0.005f, 0.01f};
  const ZVVec3 q{1e-8f, 1e-8f, 1e-8f};
  for (auto _ : state) {
    r.f.propagateRotation(theta, q);
    benchmark::DoNotOptimize(r.f.q);
  }
}
BENCHMARK(BM_PropagateRotation);

void BM_PropagateAtRest(benchmark::State& state) {
  Rig r;
  const ZVVec3 q{1e-8f, 1e-8f, 1e-8f};
  for (auto _ : state) {
    r.f.propagateRotation({0, 0, 0}, q);
    benchmark::DoNotOptimize(r.f.ud);
  }
}
BENCHMARK(BM_PropagateAtRest);

void BM_Propagate(benchmark::State& state) {
  Rig r;
  uint64_t t = r.c.previousGyroTime;
  const ZVVec3 g{0.3f, -0.5f, 1.0f};
  for (auto _ : state) {
    t += 5000;
    r.f.propagate(g, t);
    r.c.previousGyroTime = t;
    benchmark::DoNotOptimize(r.f.q);
  }
}
BENCHMARK(BM_Propagate);

// Statistics rounds held off (counter kept below 3) unless asked for.
void AccelUpdate(benchmark::State& state, float spread, bool rounds) {
  Rig r(spread);
  for (auto _ : state) {
    if (!rounds) r.f.statsCounter = 0;
    benchmark::DoNotOptimize(r.f.updateAccelerometer());
    r.f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.3f});  // the same work every round
  }
}
void BM_UpdateAccelerometerAccepted(benchmark::State& state) { AccelUpdate(state, 0.0f, false); }
void BM_UpdateAccelerometerRejected(benchmark::State& state) { AccelUpdate(state, 0.3f, false); }
BENCHMARK(BM_UpdateAccelerometerAccepted);
BENCHMARK(BM_UpdateAccelerometerRejected);

void BM_UpdateAccelerometerStatisticsRound(benchmark::State& state) {
  Rig r;
  for (auto _ : state) {
    r.f.statsCounter = 3;
    benchmark::DoNotOptimize(r.f.updateAccelerometer());
    r.f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.3f});
  }
}
BENCHMARK(BM_UpdateAccelerometerStatisticsRound);

// Rejected samples with the recovery update taken on the statistics round.
void BM_UpdateAccelerometerRecovery(benchmark::State& state) {
  Rig r(0.3f);
  for (int i = 0; i < 8; ++i) {
    zv_running_add(&r.f.innovationWindow, 0.001f);
    zv_running_add(&r.f.driftWindow, 0.0f);
  }
  r.c.averageGravity = {0.0f, 0.05f, -0.998f};
  int64_t recoveries = 0;
  for (auto _ : state) {
    r.f.statsCounter = 3;
    r.f.acceptanceFilter.state = 0.0f;
    recoveries += r.f.updateAccelerometer();
    r.f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.3f});
  }
  state.counters["recovered"] = benchmark::Counter(static_cast<double>(recoveries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UpdateAccelerometerRecovery);

// One gyroscope and accelerometer pair at 100 Hz through the container and
// the filters of 1 or 3 clients sharing it, as the provider hands them: the
// figure the per-sample budget is measured by.
void BM_GyroAccelPair(benchmark::State& state) {
  Rig r;
  const int clients = static_cast<int>(state.range(0));
  ZVAttitudeFilter more[2] = {ZVAttitudeFilter(&r.c), ZVAttitudeFilter(&r.c)};
  ZVAttitudeFilter* filters[3] = {&r.f, &more[0], &more[1]};
  for (ZVAttitudeFilter& f : more) {
    f.initialized = 1;
    f.q = r.f.q;
    zv_lowpass3_seed(&f.predictedDownFilter, zv_predicted_down(f.q));
  }
  zvtest::Trajectory traj(zvtest::Quatd{}, [](double t) {
    return zvtest::Vec3d{0.1 * std::sin(t), 0.05, 0.02 * std::cos(t)};
  });
  traj.accelNoise = 0.003;
  traj.gyroNoise = 0.001;
  // Pre-made samples, so the truth's integration is not timed.
  constexpr int kSamples = 1024;
  static zvtest::Samples samples[kSamples];
  for (int i = 0; i < kSamples; ++i) samples[i] = traj.Advance(10000ull * (i + 1));
  uint64_t base = r.c.previousGyroTime;
  int i = 0;
  for (auto _ : state) {
    const zvtest::Samples& s = samples[i];
    for (int k = 0; k < clients; ++k) filters[k]->propagate(s.gyro, base + s.time);
    zv_dm_container_add_gyro(&r.c, s.gyro, base + s.time);
    zv_dm_container_add_accel(&r.c, s.accel);
    for (int k = 0; k < clients; ++k) benchmark::DoNotOptimize(filters[k]->updateAccelerometer());
    if (++i == kSamples) {
      i = 0;
      base += 10000ull * kSamples;
    }
  }
}
BENCHMARK(BM_GyroAccelPair)->Arg(1)->Arg(3);

// The heading variant on a full field window of a usable calibration.
struct HeadingRig {
  ZVKAVRENDMContainer c;
  ZVCourseCorrectionFilter f{&c};
  HeadingRig() {
    zv_dm_container_init(&c);
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i) zv_dm_container_add_accel(&c, {0.0f, 0.05f, -0.998f});
    c.calibrationLevel = 5;
    c.calibrationQuality = 0.95f;
    c.calibrationFresh = 1;
    f.lastCalibrationLevel = 5;
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kMagWindow; ++i) zv_dm_container_add_field(&c, {30.0f, 1.0f, -40.0f});
    f.initialized = 1;
    f.headingAligned = 1;
    f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.05f});
  }
};

// One field sample into the window and the magnetometer update.
void BM_MagnetometerUpdate(benchmark::State& state) {
  HeadingRig r;
  uint64_t t = 0;
  for (auto _ : state) {
    zv_dm_container_add_field(&r.c, {30.0f, 1.0f, -40.0f});
    r.f.updateHeading(t += 10000);
    r.f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.05f});
  }
  benchmark::DoNotOptimize(r.f.magUpdateApplied);
}
BENCHMARK(BM_MagnetometerUpdate);

void BM_CourseUpdate(benchmark::State& state) {
  HeadingRig r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.f.updateCourse(4.8f, 0.1f));
    r.f.q = zv_quat_from_rotation({0.02f, -0.01f, 0.05f});
  }
}
BENCHMARK(BM_CourseUpdate);

// One gyroscope (200 Hz) and accelerometer (100 Hz, every other gyroscope
// sample) pair through the provider for 1 and 3 device-motion clients, the
// records built and pushed (nowhere: no host row).
void BM_ProviderPair(benchmark::State& state) {
  ZVKAVRENDMContainer c;
  zv_dm_container_init(&c);
  const int clients = static_cast<int>(state.range(0));
  ZVKAVRENDMService services[3] = {ZVKAVRENDMService(5, &c), ZVKAVRENDMService(4, &c), ZVKAVRENDMService(8, &c)};
  ZVKAVRENDMProvider provider(&c);
  SharedMemoryEndpoint* const host = reinterpret_cast<SharedMemoryEndpoint*>(0x1000);
  const uint32_t interval = 10000;
  for (int k = 0; k < clients; ++k) {
    services[k].setReady(true);
    services[k].deviceNotification(host, 0, 0);
    services[k].setProperty(0, &interval, 4, host);
    provider.addClient(&services[k]);
  }
  provider.updateState(true);
  zvtest::Trajectory traj(zvtest::Quatd{}, [](double t) {
    return zvtest::Vec3d{0.1 * std::sin(t), 0.05, 0.02 * std::cos(t)};
  });
  traj.accelNoise = 0.003;
  traj.gyroNoise = 0.001;
  constexpr int kSamples = 1024;
  static zvtest::Samples samples[kSamples];
  for (int i = 0; i < kSamples; ++i) samples[i] = traj.Advance(5000ull * (i + 1));
  // Past initialisation first.
  for (int i = 0; i < 64; ++i) {
    const zvtest::Samples& s = samples[i];
    provider.onGyroscope({s.gyro.x * 57.29578f, s.gyro.y * 57.29578f, s.gyro.z * 57.29578f}, s.time);
    if (i & 1) provider.onAccelerometer(s.accel, s.time);
  }
  uint64_t base = 0;
  int i = 64;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const zvtest::Samples& s = samples[i];
      provider.onGyroscope({s.gyro.x * 57.29578f, s.gyro.y * 57.29578f, s.gyro.z * 57.29578f}, base + s.time);
      if (k == 1) provider.onAccelerometer(s.accel, base + s.time);
      if (++i == kSamples) {
        i = 0;
        base += 5000ull * kSamples;
      }
    }
  }
  state.SetLabel("two gyroscope samples and one accelerometer sample");
}
BENCHMARK(BM_ProviderPair)->Arg(1)->Arg(3);

// One gyroscope sample through the image's stabilisation feed (its rotation
// tracker, the attitude and its prediction), a 94-byte packet built every
// fifth (a 5000-us sensor-shift interval at 1 ms) and handed to a sink that
// drops it; an accelerometer sample queued every tenth.
struct DroppingSink : ZVOISSink {
  bool writeCameraPacket(const uint8_t*, uint32_t) override { return true; }
  void sendHostCopy(const uint8_t*, uint32_t) override {}
  void startSensors(bool) override {}
  uint64_t now() override { return 0; }
};

void BM_StabilisationFeedSample(benchmark::State& state) {
  DroppingSink sink;
  ZVStabilisationFeed feed(&sink);
  feed.tracker.init(1000, 1);
  feed.tracker.enabled = 1;
  feed.packetEvery = feed.countdown = 5;
  uint8_t record[ZVKAVRENSensorFusionOIS::kBiasRecordBytes] = {};
  feed.prime(record);
  uint64_t t = 1000;
  for (auto _ : state) {
    t += 1000;
    if (t % 10000 == 0) feed.queueAccelerometer({t, {0.01f, 0.02f, -1.0f}});
    feed.feedGyroSample(t, t, {3.0f, -2.0f, 45.0f});
  }
  benchmark::DoNotOptimize(feed.packet);
  state.SetLabel("one 1-kHz gyroscope sample, a packet every fifth");
}
BENCHMARK(BM_StabilisationFeedSample);

}  // namespace

BENCHMARK_MAIN();
