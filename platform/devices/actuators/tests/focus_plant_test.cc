// The focus plant: its step response against the resonator's closed form,
// the drive's latency and clamp, the Hall pair, the temperature script,
// the scripted thermal shutdown, the height's time integral (what a sensor
// exposing across an interval sees), and a plant left alone for a long time.
#include "actuator_devices/focus_plant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FocusPlant, StepResponseMatchesTheClosedForm) {
  actdev::FocusPlant::Config c;
  c.latencyNs = 0;
  actdev::FocusPlant p(c);
  p.Drive(400, 0);  // 100 um at rest
  double const w = 2 * 3.14159265358979323846 * c.f0, z = 0.5 / c.Q, wd = w * std::sqrt(1 - z * z);
  for (uint64_t ms : {1, 3, 7, 20, 60}) {
    double const t = ms * 1e-3;
    double const want = 100 * (1 - std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t)));
    EXPECT_NEAR(p.PositionUm(ms * 1000000), want, 1e-6) << ms;
  }
}

TEST(FocusPlant, DriveLatencyClampHallsTemperatureAndShutdown) {
  actdev::FocusPlant::Config c;
  c.hallW0 = 100, c.hallE0 = -50;
  actdev::FocusPlant p(c);
  p.Drive(5000, 0);
  EXPECT_EQ(p.PendingCode(), 1023);
  EXPECT_EQ(p.PositionUm(1000000), 0);  // not yet applied
  EXPECT_EQ(p.AppliedCode(), 1023);
  p.Drive(-4000, 1000000);
  EXPECT_EQ(p.PendingCode(), -1023);
  double const x = p.PositionUm(1500000);
  EXPECT_GT(x, 0);
  EXPECT_EQ(p.HallW(1500000), static_cast<int16_t>(std::lround(100 + 40 * x)));
  EXPECT_EQ(p.HallE(1500000), static_cast<int16_t>(std::lround(-50 - 40 * x)));

  EXPECT_EQ(p.Temperature(0), 25.0f);
  p.TemperatureScript({{1000000, 30.0f}, {3000000, 50.0f}});
  EXPECT_EQ(p.Temperature(0), 30.0f);
  EXPECT_FLOAT_EQ(p.Temperature(2000000), 40.0f);
  EXPECT_EQ(p.Temperature(9000000), 50.0f);

  p.ShutdownAt(2000000);
  EXPECT_FALSE(p.ShutDown(1999999));
  EXPECT_TRUE(p.ShutDown(2000000));
  EXPECT_EQ(p.HallW(2500000), 0);
  EXPECT_EQ(p.HallE(2500000), 0);
  p.Recover();
  EXPECT_NE(p.HallW(2600000), 0);
}

// The integral of the step response against its closed form, and the mean
// height over intervals: a ringing lens is seen at its mean, not at the
// height of one instant.
TEST(FocusPlant, PositionIntegralMatchesTheClosedFormOfTheStep) {
  actdev::FocusPlant::Config c;
  c.latencyNs = 0;
  actdev::FocusPlant p(c);
  EXPECT_EQ(p.PositionIntegralUmS(5000000), 0.0) << "a lens at rest at 0";
  actdev::FocusPlant q(c);
  q.Drive(400, 0);  // 100 um at rest
  double const a = 100, w = 2 * 3.14159265358979323846 * c.f0, z = 0.5 / c.Q, s = z * w;
  double const wd = w * std::sqrt(1 - z * z);
  auto closed = [&](double t) {
    double const e = std::exp(-s * t);
    return a * t - a / (w * w) * (e * (-2 * s * std::cos(wd * t) + (wd - s * s / wd) * std::sin(wd * t)) + 2 * s);
  };
  for (uint64_t ms : {1, 3, 7, 20, 60, 200}) {
    EXPECT_NEAR(q.PositionIntegralUmS(ms * 1000000), closed(ms * 1e-3), 1e-6) << ms;
  }
  struct Interval {
    uint64_t fromMs, toMs;
  } const intervals[] = {{0, 33}, {5, 38}, {33, 66}, {200, 233}, {400, 433}};
  for (Interval const& i : intervals) {
    SCOPED_TRACE(i.fromMs);
    actdev::FocusPlant r(c);
    r.Drive(400, 0);
    double const from = r.PositionIntegralUmS(i.fromMs * 1000000);
    double const to = r.PositionIntegralUmS(i.toMs * 1000000);
    double const mean = (to - from) / ((i.toMs - i.fromMs) * 1e-3);
    EXPECT_NEAR(mean, (closed(i.toMs * 1e-3) - closed(i.fromMs * 1e-3)) / ((i.toMs - i.fromMs) * 1e-3), 1e-4);
    // The ring's swing at the interval's start is far wider than the mean's
    // distance from rest once the interval spans two of its periods.
    if (i.fromMs >= 200) {
      EXPECT_NEAR(mean, a, 1.0);
    }
  }
}

// A plant left alone for a day of virtual time (nine billion of its steps)
// is at its rest exactly when next read or driven, the drive's latency
// still holds, and the next step response from there is the closed form's
// again; a thermal shutdown late in the gap lets it fall back to 0.
TEST(FocusPlant, ADayAloneEndsAtRestAndTheNextStepIsTheClosedForm) {
  constexpr uint64_t kMs = 1000000, kDay = 86400000 * kMs;
  actdev::FocusPlant::Config c;  // 0.25 um a code, 40 counts a um, 1 ms latency
  actdev::FocusPlant p(c);
  p.Drive(400, 0);
  double const risen = p.PositionIntegralUmS(1001 * kMs);
  EXPECT_EQ(p.PositionUm(kDay), 100.0);
  EXPECT_EQ(p.VelocityUmPerS(kDay), 0.0);
  EXPECT_EQ(p.HallW(kDay), 4000);
  EXPECT_EQ(p.HallE(kDay), -4000);
  // The day's height integral: 100 um held all day after the first
  // second's rise and ring.
  EXPECT_NEAR(p.PositionIntegralUmS(kDay), risen + 100.0 * (86400.0 - 1.001), 1e-6 * 100.0 * 86400.0);
  p.Drive(0, kDay);
  EXPECT_EQ(p.PositionUm(kDay + kMs / 2), 100.0);  // not yet applied
  double const w = 2 * 3.14159265358979323846 * c.f0, z = 0.5 / c.Q, wd = w * std::sqrt(1 - z * z);
  for (uint64_t ms : {2, 5, 30}) {
    double const t = (ms - 1) * 1e-3;
    double const want = 100 * std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t));
    EXPECT_NEAR(p.PositionUm(kDay + ms * kMs), want, 1e-6) << ms;
  }
  // Back up to 100 um, then a day later the coil shuts down for the last
  // second of a second day: the lens falls to 0 and rests there.
  p.Drive(400, kDay + 100 * kMs);
  p.ShutdownAt(3 * kDay - 1000 * kMs);
  EXPECT_EQ(p.PositionUm(3 * kDay - 1000 * kMs), 100.0);
  EXPECT_NEAR(p.PositionUm(3 * kDay), 0.0, 1e-3);
  EXPECT_EQ(p.HallW(3 * kDay), 0);
  p.Recover();
  EXPECT_EQ(p.PositionUm(4 * kDay), 100.0);
}

}  // namespace
