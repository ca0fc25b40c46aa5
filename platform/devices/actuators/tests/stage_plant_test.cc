// The two-axis stage: independent axes, the drive's saturation, the hard
// stops, the Hall readings, the scripted oscillation, and a stage left
// alone for a long time.
#include "actuator_devices/stage_plant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint64_t kMs = 1000000;

TEST(StagePlant, AxesSettleOnTheirOwnDrive) {
  actdev::StagePlant p;
  p.Drive(500, -300, 0);  // 50 um and -30 um at rest
  EXPECT_NEAR(p.PositionUm(0, 500 * kMs), 50, 1e-3);
  EXPECT_NEAR(p.PositionUm(1, 500 * kMs), -30, 1e-3);
  EXPECT_EQ(p.HallX(500 * kMs), 12800);
  EXPECT_EQ(p.HallY(500 * kMs), -7680);
  EXPECT_EQ(p.Axis(0).StopContacts(), 0u);
}

TEST(StagePlant, DrivesSaturateAndTheStopsHold) {
  struct {
    int code, applied;
  } const cases[] = {{1020, 1020}, {1021, 1020}, {30000, 1020}, {-1021, -1020}, {-1020, -1020}, {0, 0}};
  for (auto const& k : cases) EXPECT_EQ(actdev::StagePlant::Saturate(k.code), k.applied) << k.code;
  actdev::StagePlant p;
  p.Drive(1020, -1020, 0);  // 102 um of drive; the overshoot of Q 6 reaches the 120 um stops
  double maxX = 0, minY = 0;
  for (uint64_t t = 0; t < 200; ++t) {
    maxX = std::fmax(maxX, p.PositionUm(0, t * kMs / 4));
    minY = std::fmin(minY, p.PositionUm(1, t * kMs / 4));
  }
  // Never beyond the stops; the spring pulls the stage off them at once.
  EXPECT_LE(maxX, 120);
  EXPECT_GE(minY, -120);
  EXPECT_NEAR(maxX, 120, 0.01);
  EXPECT_NEAR(minY, -120, 0.01);
  EXPECT_GE(p.Axis(0).StopContacts(), 1u);
  EXPECT_GE(p.Axis(1).StopContacts(), 1u);
  EXPECT_NEAR(p.PositionUm(0, 1000 * kMs), 102, 1e-3);  // back off the stop at rest
  EXPECT_EQ(p.Axis(0).AppliedCode(), 1020);
}

TEST(StagePlant, TheScriptedOscillationRidesOnTheHall) {
  actdev::StagePlant p;
  p.Oscillate(1, {10 * kMs, 20 * kMs, 4, 250});
  EXPECT_EQ(p.HallY(9 * kMs), 0);
  EXPECT_EQ(p.HallY(10 * kMs + kMs), 1024);  // a quarter period in: +4 um
  EXPECT_EQ(p.HallY(10 * kMs + 3 * kMs), -1024);
  EXPECT_EQ(p.HallY(20 * kMs), 0);
  EXPECT_EQ(p.HallX(11 * kMs), 0);
}

// Calibrated and then left alone (a suspend, an idle camera), a stage
// waits for hours of virtual time before its next drive: each axis is at
// its rest exactly then, one held against its stop stays there with every
// step counted a contact, and each leaves its rest along the resonator's
// closed form.
TEST(StagePlant, AStageLeftAloneForADayIsAtRestAndMovesOnAsBefore) {
  constexpr uint64_t kDay = 86400000 * kMs;
  actdev::StagePlant::Config c;
  c.axis[1].stopUm = 20;
  actdev::StagePlant p(c);
  p.Drive(500, -300, 0);  // X to 50 um, Y against its -20 um stop
  EXPECT_EQ(p.PositionUm(0, kDay), 50.0);
  EXPECT_EQ(p.Axis(0).VelocityUmPerS(kDay), 0.0);
  EXPECT_EQ(p.PositionUm(1, kDay), -20.0);
  EXPECT_EQ(p.HallX(kDay), 12800);
  EXPECT_EQ(p.HallY(kDay), -5120);
  EXPECT_EQ(p.Axis(0).StopContacts(), 0u);
  // Held at the stop, each 10 us step of the day pressed on it again.
  EXPECT_GE(p.Axis(1).StopContacts(), kDay / 10000 - 1000);
  p.Drive(0, 0, kDay);
  double const w = 2 * 3.14159265358979323846 * 75, z = 0.5 / 6, wd = w * std::sqrt(1 - z * z);
  for (uint64_t ms : {1, 4, 9, 40}) {
    double const t = ms * 1e-3;
    double const free = std::exp(-z * w * t) * (std::cos(wd * t) + z / std::sqrt(1 - z * z) * std::sin(wd * t));
    EXPECT_NEAR(p.PositionUm(0, kDay + ms * kMs), 50 * free, 1e-6) << ms;
    EXPECT_NEAR(p.PositionUm(1, kDay + ms * kMs), -20 * free, 1e-6) << ms;
  }
  EXPECT_EQ(p.HallX(2 * kDay), 0);
  EXPECT_EQ(p.HallY(2 * kDay), 0);
}

}  // namespace
