// The compass calibration's candidate selector and state machine: which
// fit is published, cleared or kept, on records worked by hand and on a
// turning device's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "kernel_test.h"
#include "motion/zvcompasscal.h"
#include "motion/zvlog.h"
#include "trajectory.h"

namespace {

using zvtest::Vec3d;

class ZvCompassCal : public zvtest::MotionKernelTest {};

// A record of a ball (centre, radius) whose statistics grade (against 48
// uT) to about the model quality given, which it carries exactly.
ZVCompassCalibration Ball(ZVVec3 c, float r, float modelQuality, float radiusError = 0.05f) {
  ZVCompassCalibration k = zv_calibration_empty();
  k.scale[0] = k.scale[4] = k.scale[8] = 1.0f / r;
  k.offset = {-c.x / r, -c.y / r, -c.z / r};
  const float z = std::log(modelQuality / (1.0f - modelQuality)) - 0.6325f;
  k.solidCoverage = z > 0.0f ? z / 4.9363f : 0.0f;
  k.rms = z > 0.0f ? 0.0f : -z / 0.9593f;
  k.dipVariance = 0.0f;
  k.modelQuality = k.quality = modelQuality;
  k.radiusError = radiusError;
  k.level = 5;
  return k;
}

// Publications seen by a test.
struct Seen {
  std::vector<ZVCompassPublication> records;
  static void Take(void* self, ZVCompassPublication* p) { static_cast<Seen*>(self)->records.push_back(*p); }
  void Attach(ZVCompassCalibrator* c) {
    c->listener = &Take;
    c->listenerContext = this;
  }
};

TEST(ZvCompassSelector, OneGoodCandidateIsTakenWithOneShare) {
  ZVCompassSelector s;
  EXPECT_TRUE(s.offer(Ball({10, -5, 3}, 45, 0.7f), 1000));
  EXPECT_FLOAT_EQ(s.confidence, 0.06666667f);
  EXPECT_EQ(s.selected.record.confident, 0);
  EXPECT_EQ(s.selected.record.level, 5);
  EXPECT_EQ(s.selected.time, 1000u);
  EXPECT_NEAR(zv_calibration_centre(s.selected.record).x, 10.0f, 1e-5);
}

TEST(ZvCompassSelector, FifteenAgreeingCandidatesGiveFullConfidence) {
  ZVCompassSelector s;
  for (uint64_t i = 0; i < 15; ++i) s.offer(Ball({10, -5, 3}, 45, 0.9f), 1000 + i * 6000000);
  EXPECT_EQ(s.ring.header.count, 15);
  EXPECT_EQ(s.confidence, 1.0f);  // 15 x 0.06666667
  EXPECT_EQ(s.selected.record.confident, 1);
}

// Which records enter the ring and when, worked by hand: a strong record
// (e >= 0, q > 0.8) enters after 5 s, a very good one (q >= 0.95) after
// 1 s; sooner, the newest entry is replaced only by a better one.
TEST(ZvCompassSelector, RingEntryRules) {
  struct Case {
    const char* name;
    float q, e;
    uint64_t after;  // us after the first record (q 0.85)
    uint32_t entries;
    float newestQuality;
  };
  const Case cases[] = {
      {"strong, 5 s later", 0.85f, 0.05f, 5000000, 2, 0.85f},
      {"strong, 4.999999 s later, not better", 0.85f, 0.15f, 4999999, 1, 0.85f},
      {"strong, 2 s later, better", 0.9f, 0.15f, 2000000, 1, 0.9f},
      {"strong and close radius, 1 s later", 0.85f, 0.1f, 1000000, 2, 0.85f},
      {"very good, 1 s later", 0.96f, 0.15f, 1000000, 2, 0.96f},
      {"very good, 0.999999 s later", 0.96f, 0.15f, 999999, 1, 0.96f},
      {"no model and q 0.8: good", 0.81f, -1.0f, 1000000, 1, 0.85f},
      {"radius error 0.21: not good", 0.99f, 0.21f, 6000000, 1, 0.85f},
      {"q 0.51: not good", 0.51f, 0.0f, 6000000, 1, 0.85f},
      {"past the window: a new window", 0.6f, 0.0f, 60000000, 2, 0.6f},
      {"just inside the window", 0.6f, 0.0f, 59999999, 1, 0.85f},
      {"no model and q 0.88: good, and better", 0.88f, -1.0f, 6000000, 1, 0.88f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ZVCompassSelector s;
    s.offer(Ball({10, -5, 3}, 45, 0.85f, 0.05f), 1000);
    s.offer(Ball({10, -5, 3}, 45, k.q, k.e), 1000 + k.after);
    EXPECT_EQ(s.ring.header.count, k.entries);
    EXPECT_FLOAT_EQ(zv_ring_at(&s.ring, s.ring.header.count - 1u)->record.modelQuality, k.newestQuality);
  }
}

TEST(ZvCompassSelector, PoorRecordsReplaceOnlyAWeakSelection) {
  ZVCompassSelector s;
  EXPECT_FALSE(s.offer(ZVCompassCalibration{}, 10));  // level 0
  EXPECT_FALSE(s.offer(Ball({1, 2, 3}, 40, 0.05f, 0.5f), 20));  // not above 0.05
  EXPECT_TRUE(s.offer(Ball({1, 2, 3}, 40, 0.3f, 0.5f), 30));
  EXPECT_EQ(s.confidence, 0.0f);
  EXPECT_EQ(s.ring.header.count, 0);
  EXPECT_FALSE(s.offer(Ball({1, 2, 3}, 40, 0.25f, 0.5f), 40));  // not above the selection
  // Once the selection has more than one share of confidence a poor
  // record changes nothing.
  s.offer(Ball({10, -5, 3}, 45, 0.9f), 50);
  s.offer(Ball({10, -5, 3}, 45, 0.9f), 6000050);
  EXPECT_FLOAT_EQ(s.confidence, 2 * 0.06666667f);
  EXPECT_EQ(s.selected.record.confident, 0);
  EXPECT_FALSE(s.offer(Ball({1, 2, 3}, 40, 0.5f, 0.5f), 6000060));
}

// A far cluster of three replaces the selection only when it is newer; a
// near one when it is not worse and more confident.
TEST(ZvCompassSelector, ClustersDecideOverTheSelection) {
  ZVCompassSelector s;
  for (uint64_t i = 0; i < 2; ++i) s.offer(Ball({10, -5, 3}, 45, 0.9f), 1000 + i * 6000000);
  EXPECT_NEAR(zv_calibration_centre(s.selected.record).x, 10.0f, 1e-5);
  // Three fits 20 uT away (beyond 12.6 uT): the newest cluster of three wins.
  for (uint64_t i = 0; i < 3; ++i) s.offer(Ball({30, -5, 3}, 45, 0.9f), 20000000 + i * 6000000);
  EXPECT_NEAR(zv_calibration_centre(s.selected.record).x, 30.0f, 1e-4);
  EXPECT_FLOAT_EQ(s.confidence, 3 * 0.06666667f);
  EXPECT_EQ(s.selected.record.confident, 1);  // three shares are 0.20000002
  s.offer(Ball({30.5f, -5, 3}, 45.5f, 0.92f), 40000000);
  EXPECT_FLOAT_EQ(s.confidence, 4 * 0.06666667f);
  // The cluster's best entry is the one selected.
  EXPECT_NEAR(zv_calibration_centre(s.selected.record).x, 30.5f, 1e-4);
}

TEST(ZvCompassSelector, ClearingKeepsOrForgetsTheSelection) {
  ZVCompassSelector s;
  for (uint64_t i = 0; i < 4; ++i) s.offer(Ball({10, -5, 3}, 45, 0.9f), 1000 + i * 6000000);
  ZVCompassSelector kept = s;
  kept.clear(1);
  EXPECT_FLOAT_EQ(kept.confidence, 0.06666667f);
  EXPECT_EQ(kept.ring.header.count, 1);
  EXPECT_NEAR(zv_calibration_centre(zv_ring_at(&kept.ring, 0)->record).x, 10.0f, 1e-5);
  EXPECT_EQ(kept.selected.record.level, 0);
  s.clear(2);
  EXPECT_EQ(s.confidence, 0.0f);
  EXPECT_EQ(s.ring.header.count, 0);
  EXPECT_EQ(s.selected.time, 0u);
}

// The machine's rows on events made by hand.
TEST_F(ZvCompassCal, FirstFitIsProvisionalThenAcceptedByTheQualityRule) {
  Exec([&] {
    ZVCompassCalibrator c;
    Seen seen;
    seen.Attach(&c);
    ZVCompassFitEvent fit{Ball({10, -5, 3}, 48, 0.7f), 1000000, 0};
    fit.record.level = 6;
    c.feed(ZVCompassCalibrator::kFreshFit, &fit);
    EXPECT_EQ(c.state(), ZVCompassCalibrator::kProvisional);
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0].calibration.level, 4);
    EXPECT_EQ(seen.records[0].calibration.radiusError, 0.0f);  // graded against 48
    EXPECT_NEAR(seen.records[0].calibration.quality, 0.7f, 1e-5);
    // A fit of quality 0.96: accepted, offered, selected and published at level 5.
    fit.record.modelQuality = 0.96f;
    fit.time = 2000000;
    c.feed(ZVCompassCalibrator::kFreshFit, &fit);
    EXPECT_EQ(c.state(), ZVCompassCalibrator::kAccepted);
    EXPECT_EQ(c.fitter.errorLimit, 2.0f);
    EXPECT_EQ(c.fitter.minimumCount, 32u);
    ASSERT_EQ(seen.records.size(), 2u);
    EXPECT_EQ(seen.records[1].calibration.level, 5);
    EXPECT_FLOAT_EQ(c.selector.confidence, 0.06666667f);
    // In state 2 the vehicle byte becoming 1 (word 0) restarts the limits.
    c.onActivity(0x1000);
    EXPECT_EQ(c.state(), ZVCompassCalibrator::kProvisional);
    EXPECT_EQ(c.fitter.errorLimit, 4.0f);
    EXPECT_EQ(c.publishedQuality, 0.0f);
  });
}

TEST_F(ZvCompassCal, SaturationAndResetClear) {
  struct Case {
    const char* name;
    uint8_t event;
    uint8_t severity;
    float confidence;
  };
  const Case cases[] = {
      {"saturation, severity 1", ZVCompassCalibrator::kSaturated, 1, 0.06666667f},
      {"saturation, severity 2", ZVCompassCalibrator::kSaturated, 2, 0.0f},
      {"reset (command 20)", ZVCompassCalibrator::kReset, 2, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      ZVCompassCalibrator c;
      Seen seen;
      seen.Attach(&c);
      ZVCompassFitEvent fit{Ball({10, -5, 3}, 48, 0.97f), 1000000, 0};
      c.feed(ZVCompassCalibrator::kFreshFit, &fit);
      fit.time = 3000000;
      c.feed(ZVCompassCalibrator::kFreshFit, &fit);
      fit.time = 9000000;
      c.feed(ZVCompassCalibrator::kFreshFit, &fit);
      ASSERT_EQ(c.state(), ZVCompassCalibrator::kAccepted);
      ASSERT_GT(c.selector.confidence, 0.1f);
      const size_t before = seen.records.size();
      if (k.event == ZVCompassCalibrator::kReset) {
        uint8_t command[248] = {20};
        c.command(command, 10000000);
      } else {
        const ZVCompassSaturationEvent e{k.severity, 10000000};
        c.feed(k.event, &e);
      }
      EXPECT_EQ(c.state(), ZVCompassCalibrator::kUncalibrated);
      ASSERT_EQ(seen.records.size(), before + 1);
      EXPECT_EQ(seen.records.back().calibration.level, 0);
      EXPECT_EQ(seen.records.back().calibration.rms, std::numeric_limits<float>::max());
      EXPECT_EQ(seen.records.back().clearCount, 1);
      EXPECT_FLOAT_EQ(c.selector.confidence, k.confidence);
      EXPECT_EQ(c.fitter.fitBlockTime, 15000000u);
      EXPECT_EQ(c.fitter.errorLimit, 4.0f);
      // A second clear in state 0 publishes nothing.
      const ZVCompassSaturationEvent again{1, 11000000};
      c.feed(ZVCompassCalibrator::kSaturated, &again);
      EXPECT_EQ(seen.records.size(), before + 1);
      if (k.event == ZVCompassCalibrator::kReset) {
        EXPECT_EQ(zvtest::Logged(ZvlFormat::CompassReset, 0), 1);
      }
    });
  }
}

// In a vehicle a single-axis fit that the selection does not explain gives
// the coarse state, graded by coverage; off the road an agreeing fit is
// accepted again.
TEST_F(ZvCompassCal, CoarseStateInAVehicle) {
  Exec([&] {
    ZVCompassCalibrator c;
    Seen seen;
    seen.Attach(&c);
    ZVCompassFitEvent fit{Ball({10, -5, 3}, 48, 0.6f), 1000000, 0};
    c.feed(ZVCompassCalibrator::kFreshFit, &fit);
    ASSERT_EQ(c.state(), ZVCompassCalibrator::kProvisional);
    c.onActivity(0x1000);  // driving
    ASSERT_TRUE(c.inVehicle());
    // Stored samples the (empty) selection does not explain.
    for (int i = 0; i < 20; ++i) zv_ring_push(&c.fitter.samples, ZVVec3{40.0f + i, 0, 0});
    fit.singleAxis = 1;
    fit.record.coverage = 0.6f;
    fit.record.rms = 1.0f;
    fit.time = 2000000;
    c.feed(ZVCompassCalibrator::kFreshFit, &fit);
    EXPECT_EQ(c.state(), ZVCompassCalibrator::kCoarse);
    EXPECT_EQ(seen.records.back().calibration.level, 2);
    EXPECT_FLOAT_EQ(seen.records.back().calibration.quality, (0.6f + 1.0f - 0.1f) * 0.5f);
    // Out of the vehicle, a good fit is accepted by the quality rule.
    c.onActivity(0x1);
    fit.singleAxis = 0;
    fit.record.modelQuality = 0.97f;
    fit.time = 3000000;
    c.feed(ZVCompassCalibrator::kFreshFit, &fit);
    EXPECT_EQ(c.state(), ZVCompassCalibrator::kAccepted);
    EXPECT_EQ(seen.records.back().calibration.level, 5);
  });
}

// Host commands: a seeded calibration is published as given; the model
// magnitude replaces 48; malformed values are refused and change nothing.
TEST_F(ZvCompassCal, HostCommands) {
  auto seed = [](float cx, float sx, float quality) {
    std::vector<uint8_t> b(248, 0);
    b[0] = 37;
    const float centre[3] = {cx, -5, 3}, scale[3] = {sx, 1.0f / 45, 1.0f / 45};
    std::memcpy(&b[1], centre, 12);
    std::memcpy(&b[13], scale, 12);
    std::memcpy(&b[25], &quality, 4);
    return b;
  };
  auto magnitude = [](float m) {
    std::vector<uint8_t> b(248, 0);
    b[0] = 17;
    std::memcpy(&b[4], &m, 4);
    return b;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<uint8_t> command;
    bool seeded;
    float model;
  };
  const Case cases[] = {
      {"seed", seed(10, 1.0f / 45, 0.7f), true, 48.0f},
      {"seed with a NaN centre", seed(nan, 1.0f / 45, 0.7f), false, 48.0f},
      {"seed with a zero scale", seed(10, 0.0f, 0.7f), false, 48.0f},
      {"seed with a negative scale", seed(10, -1.0f / 45, 0.7f), false, 48.0f},
      {"seed with an infinite quality", seed(10, 1.0f / 45, inf), false, 48.0f},
      {"seed with quality 1.5", seed(10, 1.0f / 45, 1.5f), false, 48.0f},
      {"magnitude 50", magnitude(50.0f), false, 50.0f},
      {"magnitude NaN", magnitude(nan), false, 48.0f},
      {"magnitude 0", magnitude(0.0f), false, 48.0f},
      {"magnitude -50", magnitude(-50.0f), false, 48.0f},
      {"magnitude infinite", magnitude(inf), false, 48.0f},
      {"another command", std::vector<uint8_t>(248, 23), false, 48.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      ZVCompassCalibrator c;
      Seen seen;
      seen.Attach(&c);
      c.command(k.command.data(), 5000);
      EXPECT_EQ(c.fitter.modelMagnitude, k.model);
      EXPECT_EQ(c.modelFlag, k.model != 48.0f ? 1 : 0);
      if (!k.seeded) {
        EXPECT_TRUE(seen.records.empty());
        EXPECT_EQ(c.state(), ZVCompassCalibrator::kUncalibrated);
        return;
      }
      EXPECT_EQ(c.state(), ZVCompassCalibrator::kProvisional);
      ASSERT_EQ(seen.records.size(), 1u);
      const ZVCompassCalibration& r = seen.records[0].calibration;
      EXPECT_EQ(r.level, 4);
      EXPECT_EQ(r.quality, 0.7f);
      EXPECT_NEAR(zv_calibration_centre(r).x, 10.0f, 1e-4);
      EXPECT_NEAR(zv_calibration_radius(r), 45.0f, 1e-3);
    });
  }
}

// A turning device: the fits go through the machine and the published
// calibration finds the ball (45 uT about (10, -5, 3)); the temperature
// statistics restart after each publication.
TEST_F(ZvCompassCal, TurningDeviceIsCalibrated) {
  Exec([&] {
    ZVCompassCalibrator c;
    Seen seen;
    seen.Attach(&c);
    zvtest::Trajectory traj(zvtest::Quatd{}, [](double t) {
      return Vec3d{0.9 * std::sin(0.31 * t), 0.8 * std::cos(0.23 * t), 1.1 + 0.3 * std::sin(0.11 * t)};
    }, 9);
    traj.field = {27, 0, -36};
    traj.fieldNoise = 0.3;
    traj.accelNoise = 0.002;
    const ZVVec3 centre{10, -5, 3};
    std::vector<uint8_t> states;
    for (uint64_t t = 10000; t <= 120000000; t += 10000) {
      const zvtest::Samples s = traj.Advance(t);
      c.onAccelerometer(s.accel, t);
      c.onCompass({s.field.x + centre.x, s.field.y + centre.y, s.field.z + centre.z}, 25.0f + t * 1e-7f, t);
      if (states.empty() || states.back() != c.state()) states.push_back(c.state());
    }
    ASSERT_FALSE(seen.records.empty());
    const ZVCompassPublication& last = seen.records.back();
    const ZVVec3 k = zv_calibration_centre(last.calibration);
    std::printf("calibration: %zu publications, states", seen.records.size());
    for (uint8_t s : states) std::printf(" %u", s);
    std::printf("; centre (%.3f, %.3f, %.3f), radius %.3f, level %u, quality %.3f, confidence %.3f\n", k.x, k.y,
                k.z, zv_calibration_radius(last.calibration), last.calibration.level, last.calibration.quality,
                c.selector.confidence);
    EXPECT_EQ(seen.records[0].calibration.level, 4);
    EXPECT_EQ(states.front(), ZVCompassCalibrator::kUncalibrated);
    EXPECT_EQ(states.back(), ZVCompassCalibrator::kAccepted);
    EXPECT_EQ(last.calibration.level, 5);
    EXPECT_NEAR(k.x, 10.0f, 0.5f);
    EXPECT_NEAR(k.y, -5.0f, 0.5f);
    EXPECT_NEAR(k.z, 3.0f, 0.5f);
    EXPECT_NEAR(zv_calibration_radius(last.calibration), 45.0f, 0.5f);
    EXPECT_GT(last.newestTime, 0u);
    EXPECT_GE(last.temperatureMax, last.temperatureMean);
    EXPECT_GE(last.temperatureMean, last.temperatureMin);
  });
}

// The quality rule accepts a fit of model quality 0.95 or more whatever its
// radius error; below, only one whose radius error is under 0.2.
TEST_F(ZvCompassCal, TheQualityRuleTakesNinetyFivePercentAlone) {
  struct Case {
    float q, e;
    bool accepted;
  };
  for (const Case& k : {Case{0.955f, 0.3f, true}, Case{0.945f, 0.3f, false}, Case{0.945f, 0.1f, true}}) {
    SCOPED_TRACE(::testing::Message() << k.q << " " << k.e);
    Exec([&] {
      ZVCompassCalibrator c;
      Seen seen;
      seen.Attach(&c);
      ZVCompassFitEvent fit{Ball({10, -5, 3}, 48, 0.5f), 1000000, 0};
      fit.record.level = 6;
      c.feed(ZVCompassCalibrator::kFreshFit, &fit);
      ASSERT_EQ(c.state(), ZVCompassCalibrator::kProvisional);
      fit.record.modelQuality = k.q;
      fit.record.radiusError = k.e;
      fit.time = 2000000;
      c.feed(ZVCompassCalibrator::kFreshFit, &fit);
      EXPECT_EQ(c.state() == ZVCompassCalibrator::kAccepted, k.accepted);
    });
  }
}

}  // namespace
