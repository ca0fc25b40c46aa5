// The device-motion path end to end: a trajectory of known truth through
// the provider and a device-motion service at a 10-ms interval; the kind-3
// records the host receives checked against the truth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel_test.h"
#include "Kavren/status.h"
#include "motion/zvalarms.h"
#include "motion/zvcompassfit.h"
#include "motion/zvdmprovider.h"
#include "motion/zvelevation.h"
#include "motion/zvgyrobias.h"
#include "nimbra/heap.h"
#include "motion/zvlog.h"
#include "trajectory.h"

namespace {

using zvtest::Vec3d;

struct Record {
  uint8_t kind;
  uint16_t status;
  ZVQuat q;
  uint64_t time;
  uint32_t sequence;
  ZVVec3 user;
  // Kind 2 only: the calibration level, the newest raw field, the heading
  // output (degrees).
  uint8_t level;
  ZVVec3 field;
  float heading, accuracy;
  ZVVec3 offset;
  float visionBias;
};

struct Host {
  std::vector<Record> records;
  static void Take(void* self, const uint8_t* r, uint32_t length, uint64_t) {
    Record k{};
    k.kind = r[0];
    if (length == 52 && r[0] == 3) {
      std::memcpy(&k.status, r + 1, 2);
      std::memcpy(&k.q, r + 12, 16);
      std::memcpy(&k.time, r + 28, 8);
      std::memcpy(&k.sequence, r + 36, 4);
      std::memcpy(&k.user, r + 40, 12);
    } else if (length == 92 && r[0] == 2) {
      k.level = r[1];
      std::memcpy(&k.status, r + 2, 2);
      std::memcpy(&k.field, r + 16, 12);
      std::memcpy(&k.q, r + 28, 16);
      std::memcpy(&k.time, r + 44, 8);
      std::memcpy(&k.sequence, r + 52, 4);
      std::memcpy(&k.user, r + 56, 12);
      std::memcpy(&k.heading, r + 68, 4);
      std::memcpy(&k.accuracy, r + 72, 4);
      std::memcpy(&k.offset, r + 76, 12);
      std::memcpy(&k.visionBias, r + 88, 4);
    } else {
      return;
    }
    static_cast<Host*>(self)->records.push_back(k);
  }
};

class ZvDmProvider : public zvtest::MotionKernelTest {};

SharedMemoryEndpoint* const kHost = reinterpret_cast<SharedMemoryEndpoint*>(0x1000);

// A ready device-motion service attached to the host, the host's capture of
// its reports, its interval (none for 0), and a provider with the service
// as its client, all on one container.
struct Rig {
  Rig(uint8_t instance, uint32_t interval) : service(instance, &c) {
    zv_dm_container_init(&c);
    service.setReady(true);
    service.deviceNotification(kHost, 0, 0);
    service.hostSink = &Host::Take;
    service.hostSinkContext = &host;
    if (interval != 0) setInterval = service.setProperty(0, &interval, 4, kHost);
    added = provider.addClient(&service);
  }
  ZVKAVRENDMContainer c;
  ZVKAVRENDMService service;
  Host host;
  ZVKAVRENDMProvider provider{&c};
  uint32_t setInterval = KAVREN_OK;
  bool added = false;
};

TEST_F(ZvDmProvider, AttitudeRecordsFollowTheTruth) {
  Exec([&] {
    Rig rig(5, 10000);
    ASSERT_EQ(rig.setInterval, KAVREN_OK);
    ASSERT_TRUE(rig.added);
    ZVKAVRENDMContainer& c = rig.c;
    Host& host = rig.host;
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(true);
    EXPECT_EQ(provider.state, 2);

    // A turning device with linear acceleration, noise and a known bias.
    zvtest::Trajectory traj(zvtest::FromRollPitch(8 * 3.14159265358979 / 180, -4 * 3.14159265358979 / 180),
                            [](double t) {
                              return Vec3d{0.12 * std::sin(0.6 * t), 0.1 * std::cos(0.4 * t), 0.15 * std::sin(0.25 * t)};
                            },
                            21);
    traj.bias = {0.004, -0.003, 0.002};
    traj.gyroNoise = 0.001;
    traj.accelNoise = 0.003;
    traj.linear = [](double t) { return Vec3d{0.02 * std::sin(1.7 * t), 0.0, 0.01 * std::cos(1.1 * t)}; };
    c.gyroBias = {0.004f, -0.003f, 0.002f};

    std::vector<zvtest::Quatd> truths;  // the truth at each record's time
    std::vector<Vec3d> users;
    for (uint64_t t = 5000; t <= 30000000; t += 5000) {
      const zvtest::Samples s = traj.Advance(t);
      const double k = 57.29577951308232;
      if (t % 10000 == 0) provider.onAccelerometer(s.accel, t);
      const size_t before = host.records.size();
      provider.onGyroscope({static_cast<float>(s.gyro.x * k), static_cast<float>(s.gyro.y * k),
                            static_cast<float>(s.gyro.z * k)},
                           t);
      if (host.records.size() != before) {
        truths.push_back(traj.truth());
        const Vec3d a = traj.linear(t * 1e-6);
        const Vec3d d = zvtest::ToDevice(traj.truth(), a);
        users.push_back({-d.x, -d.y, -d.z});
      }
    }
    // One record per two 5-ms samples at a 10-ms interval.
    ASSERT_EQ(host.records.size(), 3000u);
    size_t first = 0;
    while (first < host.records.size() && !(host.records[first].status & 0x100)) ++first;
    ASSERT_LT(first, 100u);
    // The heading is free at the start: align the truth's there.
    const zvtest::Quatd align = zvtest::Mul(zvtest::FromFilter(host.records[first].q), zvtest::Conj(truths[first]));
    double worst = 0, sum = 0, userWorst = 0;
    int n = 0;
    for (size_t i = first; i < host.records.size(); ++i) {
      const Record& r = host.records[i];
      EXPECT_EQ(r.sequence, host.records[first].sequence + 2 * (i - first));
      EXPECT_EQ(r.status & 0x4100, 0x4100);
      if (i > first) {
        EXPECT_EQ(r.time - host.records[i - 1].time, 10000u);
      }
      if (r.time < 2000000) continue;
      const double e = zvtest::AngleBetween(zvtest::Mul(align, truths[i]), zvtest::FromFilter(r.q)) * 57.29578;
      worst = std::fmax(worst, e);
      sum += e * e;
      ++n;
      const Vec3d& u = users[i];
      userWorst = std::fmax(userWorst, std::fmax(std::fabs(r.user.x - u.x),
                                                 std::fmax(std::fabs(r.user.y - u.y), std::fabs(r.user.z - u.z))));
    }
    std::printf("device-motion records: %zu, attitude error rms %.3f deg, max %.3f deg; user acceleration within %.4f g\n",
                host.records.size(), std::sqrt(sum / n), worst, userWorst);
    // The tilt update trails a turning device by about 80 ms (see the
    // attitude filter's accuracy test).
    EXPECT_LT(worst, 2.5);
    EXPECT_LT(userWorst, 0.05);
  });
}

TEST_F(ZvDmProvider, StatusBitsReportEachEventOnce) {
  Exec([&] {
    Rig rig(5, 5000);
    Host& host = rig.host;
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(false);
    EXPECT_EQ(provider.state, 1);
    // 27.92 rad/s exactly is not saturated; above it is, reported once.
    const float limit = 27.92f / 0.017453292f;
    provider.onGyroscope({limit, 0, 0}, 5000);
    provider.onGyroscope({limit * 1.01f, 0, 0}, 10000);
    provider.onGyroscope({0, 0, 0}, 15000);
    ASSERT_EQ(host.records.size(), 3u);
    EXPECT_EQ(host.records[0].status & 0x1, 0);
    EXPECT_EQ(host.records[1].status & 0x1, 1);
    EXPECT_EQ(host.records[2].status & 0x1, 0);
    // 6.4 g exceeded on one axis: high acceleration, once.
    for (int i = 0; i < 4; ++i) provider.onAccelerometer({0, 0, -1}, 17500 + i);
    EXPECT_EQ(provider.motionCounter, 0);
    provider.onAccelerometer({6.5f, 0, 0}, 20000);
    provider.onGyroscope({0, 0, 0}, 25000);
    provider.onGyroscope({0, 0, 0}, 30000);
    EXPECT_EQ(host.records[3].status & 0x2, 2);
    EXPECT_EQ(host.records[4].status & 0x2, 0);
    // Automatic gyroscope mode: motion turns it on for a hundred samples.
    EXPECT_EQ(provider.motionCounter, 100);
    for (int i = 0; i < 150; ++i) provider.onAccelerometer({0, 0, -1}, 35000 + i);
    EXPECT_EQ(provider.motionCounter, 0);
    EXPECT_EQ(provider.gyroEnabled, 0);
  });
}

// A gyroscope faster than 200 Hz: every sample runs the filter, records
// keep to the 5-ms grid, and an event of a sample without a record goes
// out in the next record.
TEST_F(ZvDmProvider, FastGyroscopeRecordsOnTheFiveMillisecondGrid) {
  Exec([&] {
    Rig rig(5, 5000);
    ZVKAVRENDMContainer& c = rig.c;
    Host& host = rig.host;
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(true);
    const float saturated = 30.0f / 0.017453292f;
    for (uint64_t i = 0; i < 40; ++i) provider.onGyroscope({i == 6 ? saturated : 0.0f, 0, 0}, 1000000 + i * 1250);
    ASSERT_EQ(host.records.size(), 10u);
    for (size_t i = 0; i < host.records.size(); ++i) {
      EXPECT_EQ(host.records[i].time, 1000000 + i * 5000) << i;
      EXPECT_EQ(host.records[i].status & 0x1, i == 2 ? 1 : 0) << i;  // sample 6 falls between records 1 and 2
    }
    // The filter took all forty: 40 x 1.25 ms of a zero rate since the first.
    EXPECT_EQ(c.previousGyroTime, 1000000u + 39 * 1250);
  });
}

struct NullAlarmSink : ZVAlarmSink {
  int reports = 0;
  void sendReport(const uint8_t*, uint32_t, uint64_t) override { ++reports; }
  void wake(uint32_t) override {}
  bool streaming() override { return false; }
};

// The heading variant's client (instance 4) runs in magnetometer mode:
// once a field is held its records are the 92-byte kind 2 with the newest
// raw field and the heading output; fields at the range limit and zero
// fields are skipped; a sample the heading update took sets 0x8 in the
// next record only.
TEST_F(ZvDmProvider, MagnetometerClientsSendTheFieldRecord) {
  Exec([&] {
    Rig rig(4, 5000);
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(true);
    EXPECT_EQ(provider.magnetometerClient, 1);
    uint64_t t = 1000000;
    for (int i = 0; i < 16; ++i) provider.onAccelerometer({0, 0, -1}, t += 5000);
    provider.onGyroscope({0, 0, 0}, t += 5000);
    ASSERT_EQ(rig.host.records.size(), 1u);
    EXPECT_EQ(rig.host.records[0].kind, 3);  // no field yet
    const uint32_t logged = zvl_log_ring().writeIndex;
    provider.onCompass({2400.0f, 0, 0}, t);
    provider.onCompass({0, 0, 0}, t);
    EXPECT_EQ(rig.c.magWindow.header.count, 0u);
    EXPECT_NE(zvl_log_ring().writeIndex, logged);  // "zero magnitude raw field"
    provider.onCompass({27.0f, 0.0f, -36.0f}, t);
    rig.c.calibrationOffset = {1.5f, -2.5f, 3.5f};
    provider.visionBias[0] = 7.25f;
    provider.onGyroscope({0, 0, 0}, t += 5000);
    ASSERT_EQ(rig.host.records.size(), 2u);
    const Record& r = rig.host.records[1];
    EXPECT_EQ(r.time, t);
    EXPECT_EQ(r.offset.x, 1.5f);
    EXPECT_EQ(r.offset.z, 3.5f);
    EXPECT_EQ(r.visionBias, 7.25f);
    // The heading output (degrees) and its accuracy (180 at most).
    EXPECT_TRUE(r.heading == -1.0f || (r.heading >= 0.0f && r.heading < 360.0f)) << r.heading;
    EXPECT_GT(r.accuracy, 0.0f);
    EXPECT_LE(r.accuracy, 180.0f);
    EXPECT_EQ(r.user.z, rig.provider.clients[0]->filter()->userAcceleration().z);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.level, 0);
    EXPECT_EQ(r.field.x, 27.0f);
    EXPECT_EQ(r.field.z, -36.0f);
    EXPECT_EQ(r.status & 0x2108, 0x2100);  // attitude, heading output; level 0: no compass update
    EXPECT_EQ(r.sequence, 2u);
    // A fresh level-5 calibration: the field aligns the heading, then
    // corrects it; the event goes out once.
    rig.c.calibrationLevel = 5;
    rig.c.calibrationFresh = 1;
    rig.c.calibrationQuality = 0.9f;
    rig.c.fieldStrength = 45.0f;
    for (int i = 0; i < 20; ++i) provider.onCompass({27.0f, 0.0f, -36.0f}, t += 1000);
    provider.onGyroscope({0, 0, 0}, t += 5000);
    provider.onGyroscope({0, 0, 0}, t += 5000);
    ASSERT_EQ(rig.host.records.size(), 4u);
    EXPECT_EQ(rig.host.records[2].level, 5);
    EXPECT_EQ(rig.host.records[2].status & 0x8, 0x8);
    EXPECT_EQ(rig.host.records[3].status & 0x8, 0);
    EXPECT_GE(rig.host.records[2].heading, 0.0f);
    EXPECT_LT(rig.host.records[2].accuracy, 180.0f);
  });
}

// Once constructed, nothing of the fusion path allocates: the kernel heap
// is taken whole, then samples, host requests and the modules' rounds run
// and still answer.
TEST_F(ZvDmProvider, NoHeapUseOnceConstructed) {
  bool exhausted = false;
  uint64_t freeBefore = 0, freeAfter = 0;
  size_t records = 0;
  uint32_t statuses = 0;
  int alarmReports = 0;
  uint32_t fits = 0;
  Exec([&] {
    Rig rig(4, 0);
    ZVKAVRENDMService& service = rig.service;
    Host& host = rig.host;
    ZVKAVRENDMProvider& provider = rig.provider;
    ZVLinearBiasEstimator bias(nullptr, nullptr, nullptr);
    ZVProactiveBias proactive(&bias);
    NullAlarmSink sink;
    ZVMotionAlarms alarms(&sink);
    ZVCompassFitter fitter;
    ZVPressureSmoother smoother;
    ZVElevationGain gain;

    freeBefore = NBRK_heap_free();
    static void* held[4096];
    size_t n = 0;
    for (size_t size = 1 << 20; size >= 32 && n < std::size(held);) {
      void* p = NBRK_malloc(size);
      if (p == nullptr) {
        size /= 2;
        continue;
      }
      held[n++] = p;
    }
    exhausted = NBRK_malloc(32) == nullptr;

    const uint32_t interval = 10000;
    statuses |= service.setProperty(0, &interval, 4, kHost);
    const uint8_t config[3] = {2, 1, 0};
    statuses |= service.handleCommand(32, config, 3, nullptr, nullptr);
    provider.updateState(true);
    alarms.armTrigger(9, 0);
    zvtest::Trajectory traj(zvtest::Quatd{}, [](double t) { return Vec3d{0.3 * std::sin(t), 0.2, 0.4 * std::cos(t)}; },
                            4);
    traj.field = {27, 0, -36};
    for (uint64_t t = 5000; t <= 5000000; t += 5000) {
      const zvtest::Samples s = traj.Advance(t);
      const float k = 57.29578f;
      provider.onGyroscope({s.gyro.x * k, s.gyro.y * k, s.gyro.z * k}, t);
      const float dps[3] = {s.gyro.x * k, s.gyro.y * k, s.gyro.z * k};
      proactive.onGyroSample(dps, 25.0f, t);
      if (t % 10000 == 0) {
        provider.onAccelerometer(s.accel, t);
        fitter.addAccelerometer(s.accel, t);
        fitter.addField(s.field, t);
        provider.onCompass(s.field, t);
      }
      if (t % 40000 == 0) {
        ZVPressureOutput out;
        if (smoother.add(95000.0f, t, &out)) {
          const float a = zv_pressure_altitude(out.pressure);
          gain.update(out.time, a, 0, a);
        }
        proactive.onMotionState(1, t);
        alarms.onSnapshot({t, 0, 0, 0, 0, 0});
      }
    }
    records = host.records.size();
    alarmReports = sink.reports;
    fits = fitter.freshCount + (fitter.lastFit.level == 6 ? 1 : 0);
    for (size_t i = 0; i < n; ++i) NBRK_free(held[i]);
    freeAfter = NBRK_heap_free();
  });
  EXPECT_TRUE(exhausted);
  EXPECT_EQ(statuses, 0u);
  EXPECT_EQ(records, 500u);  // every other 5-ms record at 10 ms
  EXPECT_EQ(alarmReports, 1);
  EXPECT_GT(fits, 0u);
  EXPECT_EQ(freeBefore, freeAfter);
}

// The compass calibration's record sets the calibration in use (centre,
// ball radius, level, quality) and the magnetometer clients' bits 0x400
// (a calibration) and 0x1000 (a confident one).
TEST_F(ZvDmProvider, CalibrationRecordsReachTheContainerAndTheStatus) {
  Exec([&] {
    Rig rig(4, 5000);
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(true);
    ZVCompassPublication p{};
    p.calibration = zv_calibration_empty();
    const float r = 45.0f;
    p.calibration.scale[0] = p.calibration.scale[4] = p.calibration.scale[8] = 1.0f / r;
    p.calibration.offset = {-10.0f / r, 5.0f / r, -3.0f / r};
    p.calibration.level = 5;
    p.calibration.quality = 0.9f;
    p.calibration.confident = 1;
    provider.onCalibration(p);
    EXPECT_NEAR(rig.c.fieldStrength, 45.0f, 1e-4);
    EXPECT_NEAR(rig.c.calibrationOffset.x, 10.0f, 1e-4);
    EXPECT_NEAR(rig.c.calibrationOffset.y, -5.0f, 1e-4);
    EXPECT_EQ(rig.c.calibrationLevel, 5);
    EXPECT_EQ(provider.calibrationChanged[0], 1);
    EXPECT_EQ(provider.status[0] & 0x1400, 0x1400);
    // A field on the ball is clean: the fresh bit is set.
    provider.onCompass({10.0f + 45.0f, -5.0f, 3.0f}, 1000000);
    EXPECT_EQ(rig.c.calibrationFresh, 1);
    // The empty record (a cleared calibration): level 0, no bits.
    p.calibration = zv_calibration_empty();
    provider.onCalibration(p);
    EXPECT_EQ(rig.c.calibrationLevel, 0);
    EXPECT_EQ(provider.status[0] & 0x1400, 0);
    provider.onCompass({10.0f + 45.0f, -5.0f, 3.0f}, 1010000);
    EXPECT_EQ(rig.c.calibrationFresh, 0);
  });
}

// The anomaly test, worked by hand: a deviation of 0.15 is disturbed
// against 0.1; after 200 s of a quiet field the threshold has grown to
// 0.1 + 200/1800 = 0.211 and takes over, so 0.15 is clean once a block of
// ten samples shows no change; a step of the deviation is disturbed for
// the block that holds it.
TEST(ZvFieldAnomaly, ThresholdsChangesAndSpread) {
  ZVFieldAnomaly a;
  EXPECT_TRUE(a.update(0.0f, 0.9f, 1000000));
  EXPECT_FALSE(a.update(0.15f, 0.9f, 1010000));
  ZVFieldAnomaly quiet;
  uint64_t t = 0;
  for (t = 1000000; t <= 201000000; t += 10000) quiet.update(0.0f, 0.9f, t);
  EXPECT_NEAR(quiet.threshold, 0.1f + 200.0f / 1800.0f, 1e-3);
  int clean = 0, disturbed = 0;
  for (int i = 0; i < 40; ++i) (quiet.update(0.15f, 0.9f, t += 10000) ? clean : disturbed)++;
  EXPECT_GT(disturbed, 0);
  EXPECT_LT(disturbed, 20);  // the step's block, and the filter settling
  EXPECT_TRUE(quiet.update(0.15f, 0.9f, t += 10000));
  // A held reference (quality above 0.9998477): a drift of 0.04 from it
  // is disturbed.
  ZVFieldAnomaly held;
  for (int i = 0; i < 20; ++i) held.update(0.01f, 0.99999f, 1000000 + i * 10000);
  EXPECT_EQ(held.referenceHeld, 1);
  EXPECT_FALSE(held.update(0.05f, 0.99999f, 1300000));
  // Below 0.9961947 it is re-armed with the wider tolerance.
  held.update(0.01f, 0.99f, 1310000);
  EXPECT_EQ(held.referenceHeld, 0);
  EXPECT_EQ(held.rearmed, 1);
}

// Instance 8 may correct its heading by the vehicle's course: in a
// vehicle, course data fast and certain enough enter course mode (the
// first aligns the heading, the next corrects it: bit 0x20); walking,
// standing with a good calibration or a course older than 20 minutes
// leave it. Course data that are not a usable fix change nothing.
struct CourseRig {
  CourseRig() : rig(8, 5000) {
    rig.provider.updateState(true);
    for (int i = 0; i < 16; ++i) rig.provider.onAccelerometer({0, 0, -1}, t += 5000);
    rig.provider.onCompass({27.0f, 0.0f, -36.0f}, t);  // kind-2 records from now on
    rig.provider.onGyroscope({0, 0, 0}, t += 5000);
  }
  void activity(uint32_t type, uint8_t moving) {
    uint8_t record[152] = {};
    std::memcpy(record, &t, 8);
    std::memcpy(record + 8, &type, 4);
    record[12] = moving;
    rig.provider.onActivity(record);
  }
  void course(float degrees, float uncertainty = 5.0f, float speed = 12.0f, uint32_t kind = 1,
              float speedUncertainty = 0.5f) {
    const ZVCourseData d{kind, static_cast<int32_t>(speed * 16777216.0f),
                         static_cast<int32_t>(speedUncertainty * 16777216.0f), degrees, uncertainty};
    rig.provider.onCourse(d, t);
    rig.provider.onGyroscope({0, 0, 0}, t += 5000);
  }
  ZVCourseCorrectionFilter* filter() { return static_cast<ZVCourseCorrectionFilter*>(rig.service.filter()); }
  uint64_t t = 1000000;
  Rig rig;
};

TEST_F(ZvDmProvider, CourseModeInAVehicle) {
  Exec([&] {
    CourseRig k;
    k.course(90.0f);  // not in a vehicle: kept, not used
    EXPECT_EQ(k.filter()->courseMode, 0);
    EXPECT_NEAR(k.filter()->courseAngle, 1.5707963f, 1e-5);
    k.activity(0x1000, 1);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::CourseEnterVehicular, 0), 1);
    k.course(90.0f);
    EXPECT_EQ(k.filter()->courseMode, 1);
    EXPECT_EQ(k.filter()->headingAligned, 1);
    EXPECT_EQ(k.rig.host.records.back().status & 0x820, 0x800);  // aligned, not corrected
    k.course(95.0f);
    EXPECT_EQ(k.rig.host.records.back().status & 0x820, 0x820);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::CourseEnter, 4), 1);
    // Walking: course mode ends.
    k.activity(0x10, 1);
    EXPECT_EQ(k.filter()->courseMode, 0);
    EXPECT_EQ(k.filter()->courseAngle, -1.0f);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::CourseExit, 5), 1);
  });
}

// The status word's state bits (0x800 course mode, 0x100 an attitude)
// describe the filter at each record: once the client leaves course mode
// its next record no longer says course mode.
TEST_F(ZvDmProvider, TheCourseModeBitFollowsTheFiltersCourseMode) {
  Exec([&] {
    CourseRig k;
    ASSERT_EQ(k.rig.host.records.back().kind, 2);
    EXPECT_EQ(k.rig.host.records.back().status & 0x800, 0) << "before course mode";
    k.activity(0x1000, 1);
    k.course(90.0f);
    ASSERT_EQ(k.filter()->courseMode, 1);
    EXPECT_EQ(k.rig.host.records.back().status & 0x900, 0x900) << "in course mode";
    k.activity(0x10, 1);  // walking
    ASSERT_EQ(k.filter()->courseMode, 0);
    for (int i = 0; i < 2; ++i) {
      k.rig.provider.onGyroscope({0, 0, 0}, k.t += 5000);
      const Record& r = k.rig.host.records.back();
      ASSERT_EQ(r.kind, 2);
      EXPECT_EQ(r.status & 0x900, 0x100) << "record " << i << " after course mode";
    }
  });
}

// The rotation tracker behind the course's "stable": at 5 ms a sample one
// attitude in six goes into its history; after a first sample at rest (the
// bias) and 59 at 0.2 rad/s (1 mrad a sample) the history holds samples 5
// to 59: 54 mrad between its oldest and the current attitude. Slow course
// data in a vehicle take the filter's heading only when the device does
// not turn.
TEST_F(ZvDmProvider, TheRotationTrackerTellsAStableCourse) {
  Exec([&] {
    Rig r(8, 5000);
    r.provider.updateState(true);
    uint64_t t = 1000000;
    r.provider.onGyroscope({0, 0, 0}, t);
    EXPECT_EQ(r.provider.recentRotation(), 0.0f);
    for (int k = 1; k <= 59; ++k) r.provider.onGyroscope({0, 0, 11.459156f}, t += 5000);
    EXPECT_NEAR(r.provider.recentRotation(), 0.054f, 2e-4f);
    for (float dps : {0.0f, 11.459156f}) {
      SCOPED_TRACE(dps);
      CourseRig k;
      k.activity(0x1000, 1);
      k.course(90.0f);
      ASSERT_EQ(k.filter()->courseMode, 1);
      for (int i = 0; i < 60; ++i) k.rig.provider.onGyroscope({0, 0, dps}, k.t += 5000);
      k.course(200.0f, 5.0f, 0.2f);
      EXPECT_EQ(k.rig.provider.stable[0], dps == 0.0f ? 1 : 0);
    }
  });
}

// Compass samples at the range limit are skipped: 2400 uT, or 4800 uT with
// the compass's range flag.
TEST_F(ZvDmProvider, CompassSamplesBeyondTheRangeAreSkipped) {
  Exec([&] {
    Rig r(8, 5000);
    r.provider.updateState(true);
    const uint32_t before = r.c.magWindow.header.count;
    r.provider.onCompass({3000.0f, 0.0f, -36.0f}, 1000000);
    EXPECT_EQ(r.c.magWindow.header.count, before) << "beyond 2400 uT";
    r.provider.compassRange = ZVKAVRENDMProvider::kWideCompassRange;
    r.provider.onCompass({3000.0f, 0.0f, -36.0f}, 1010000);
    EXPECT_EQ(r.c.magWindow.header.count, before + 1) << "within 4800 uT";
    r.provider.onCompass({0.0f, -4800.0f, 0.0f}, 1020000);
    EXPECT_EQ(r.c.magWindow.header.count, before + 1) << "at 4800 uT";
  });
}

TEST_F(ZvDmProvider, CourseModeEnds) {
  struct Case {
    const char* name;
    float quality;       // of a level-5 calibration published before
    uint64_t later;      // us after the last course
    uint32_t type;
    uint8_t moving;
    bool left;
  };
  const Case cases[] = {
      {"still in the vehicle", 0.0f, 1000000, 0x1000, 0, false},
      {"stopped, calibration 0.96", 0.96f, 1000000, 0x1, 0, true},
      {"stopped, calibration 0.9, 10 s after the vehicle", 0.9f, 10000000, 0x1, 0, false},
      {"stopped 100 s after the vehicle", 0.9f, 100000000, 0x1, 0, true},
      {"moving out of the vehicle", 0.96f, 1000000, 0x1, 1, false},
      {"course 20 min old in the vehicle", 0.0f, 1200000001, 0x1000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec([&] {
      CourseRig k;
      k.activity(0x1000, 1);
      k.course(90.0f);
      ASSERT_EQ(k.filter()->courseMode, 1);
      if (c.quality > 0.0f) {
        ZVCompassPublication p{};
        p.calibration = zv_calibration_empty();
        p.calibration.level = 5;
        p.calibration.quality = c.quality;
        k.rig.provider.onCalibration(p);
        k.rig.provider.calibrationChanged[0] = 0;  // the level was seen already
      }
      if (c.type != 0x1000) k.activity(0, 1);  // the vehicle ends now
      k.t += c.later;
      k.activity(c.type, c.moving);
      EXPECT_EQ(k.filter()->courseMode, c.left ? 0 : 1);
    });
  }
}

TEST_F(ZvDmProvider, CourseDataThatAreNoFixAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float course, uncertainty, speed;
    uint32_t kind;
    float speedUncertainty;
  };
  const Case cases[] = {
      {"kind 0", 90.0f, 5.0f, 12.0f, 0, 0.5f},
      {"kind 7", 90.0f, 5.0f, 12.0f, 7, 0.5f},
      {"negative speed", 90.0f, 5.0f, -12.0f, 1, 0.5f},
      {"no course", -1.0f, 5.0f, 12.0f, 1, 0.5f},
      {"course not a number", nan, 5.0f, 12.0f, 1, 0.5f},
      {"uncertainty not a number", 90.0f, nan, 12.0f, 1, 0.5f},
      {"uncertainty 46 degrees", 90.0f, 46.0f, 12.0f, 1, 0.5f},
      {"speed within its uncertainty of 1 m/s", 90.0f, 5.0f, 1.5f, 1, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec([&] {
      CourseRig k;
      k.activity(0x1000, 1);
      k.course(c.course, c.uncertainty, c.speed, c.kind, c.speedUncertainty);
      EXPECT_EQ(k.filter()->courseMode, 0);
      EXPECT_EQ(k.filter()->courseAngle, -1.0f);
      EXPECT_EQ(k.filter()->courseUncertainty, -1.0f);
      EXPECT_EQ(k.rig.host.records.back().status & 0x20, 0);
    });
  }
}

// The gyroscope-bias record becomes the filters' bias; every active client
// reports 0x200 from then on and 0x10 (converged) once.
TEST_F(ZvDmProvider, BiasRecordsReachTheFilters) {
  Exec([&] {
    Rig rig(5, 5000);
    ZVKAVRENDMProvider& provider = rig.provider;
    provider.updateState(true);
    uint64_t t = 1000000;
    for (int i = 0; i < 16; ++i) provider.onAccelerometer({0, 0, -1}, t += 5000);
    uint8_t record[52] = {};
    const float bias[3] = {0.01f, -0.02f, 0.005f};
    std::memcpy(record, bias, 12);
    record[32] = 1;
    provider.onBiasRecord(record);
    EXPECT_EQ(rig.c.gyroBias.x, 0.01f);
    EXPECT_EQ(rig.c.gyroBias.y, -0.02f);
    EXPECT_EQ(rig.c.gyroBias.z, 0.005f);
    provider.onGyroscope({0, 0, 0}, t += 5000);
    provider.onGyroscope({0, 0, 0}, t += 5000);
    ASSERT_EQ(rig.host.records.size(), 2u);
    EXPECT_EQ(rig.host.records[0].status & 0x210, 0x210);
    EXPECT_EQ(rig.host.records[1].status & 0x210, 0x200);
    // A record whose bias is not a number changes nothing.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(record + 4, &nan, 4);
    provider.onBiasRecord(record);
    EXPECT_EQ(rig.c.gyroBias.y, -0.02f);
  });
}

// The vision-compass bias for a client with vision compass on: 180 degrees
// is accepted (0x80 and the bias in the kind-2 record), 180.01 clears
// 0x80, a negative uncertainty makes it invalid, a bias that is not a
// number is refused.
TEST_F(ZvDmProvider, VisionCompassBias) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double bias, uncertainty;
    bool valid;
    float recorded;
  };
  const Case cases[] = {
      {"180 degrees", 180.0, 1.0, true, 180.0f},
      {"-45 degrees", -45.0, 0.0, true, -45.0f},
      {"180.01 degrees", 180.01, 1.0, false, 0.0f},
      {"a negative uncertainty", 10.0, -1.0, false, 10.0f},
      {"not a number", nan, 1.0, false, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Exec([&] {
      Rig rig(4, 5000);
      ZVKAVRENDMProvider& provider = rig.provider;
      provider.updateState(true);
      rig.service.visionBiasMode = 1;
      uint64_t t = 1000000;
      for (int i = 0; i < 16; ++i) provider.onAccelerometer({0, 0, -1}, t += 5000);
      provider.onCompass({27.0f, 0.0f, -36.0f}, t);
      uint8_t command[17] = {35};
      std::memcpy(command + 1, &k.bias, 8);
      std::memcpy(command + 9, &k.uncertainty, 8);
      provider.onVisionBias(command);
      provider.onGyroscope({0, 0, 0}, t += 5000);
      ASSERT_FALSE(rig.host.records.empty());
      EXPECT_EQ((rig.host.records.back().status & 0x80) != 0, k.valid);
      EXPECT_EQ(provider.visionBias[0], k.recorded);
      if (k.valid) {
        const float half = static_cast<float>(k.bias) * 0.017453292f / 2;
        EXPECT_NEAR(provider.visionRotation[0].z, std::sin(half), 1e-5);
      }
    });
  }
}

// The automatic gyroscope mode's motion measure: half of |a0 + a1 - a2 -
// a3| (the two newest less the two before) at 0.01 or more (0.0105 here)
// re-arms the 100-sample counter; just under it (0.0095) it stays at 0.
TEST_F(ZvDmProvider, TheMotionMeasureReArmsTheGyroscopeAtOneHundredth) {
  Exec([&] {
    struct Case {
      float step;
      int32_t counter;
    };
    for (const Case& k : {Case{0.0105f, 100}, Case{0.0095f, 0}}) {
      Rig rig(5, 5000);
      ZVKAVRENDMProvider& provider = rig.provider;
      provider.updateState(false);
      ASSERT_EQ(provider.state, 1);
      provider.onAccelerometer({0, 0, -1}, 1000);
      provider.onAccelerometer({0, 0, -1}, 2000);
      provider.onAccelerometer({0, 0, -1 + k.step}, 3000);
      EXPECT_EQ(provider.motionCounter, 0) << k.step;  // three entries: no measure yet
      provider.onAccelerometer({0, 0, -1 + k.step}, 4000);
      EXPECT_EQ(provider.motionCounter, k.counter) << k.step;
      EXPECT_EQ(provider.gyroEnabled, k.counter != 0 ? 1 : 0) << k.step;
    }
  });
}

}  // namespace
