// The board's motion chips as a host driver finds them: a motion file's
// poses read as the orientation service names them (the accelerometer
// reads gravity's direction), the sample intervals a client asks for
// against the chip's period and the spacing of the samples it gets, the
// compass's FIFO batches by latency, a lift's elevation in the step
// reports, and steps counted for a walk only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "board_hub.h"

namespace host::sensorhub {
namespace {

class BoardMotion : public BoardHub {};

// six-poses.motion holds each pose for 3 s: face up, its y up, face down,
// its y down, face up again, its x up, its x down. With the accelerometer
// reading gravity's direction each pose is its own orientation (face up 5,
// face down 6; 1 / 2 with gravity on -y / +y, 3 / 4 on -x / +x): the
// cached report near each hold's end names it, and it was reported when
// it began (the turns between the poses report what they pass through).
TEST_F(BoardMotion, EachPoseOfAMotionFileGivesItsOwnOrientation) {
  Boot({"--motion=" MOTIONS_DIR "/six-poses.motion"});
  ASSERT_EQ(Call("aggregate1", 1, 32, {4, 0, 0}), 0u);  // form factor 0: no gyroscope
  ASSERT_EQ(Call("aggregate1", 1, 4, Words({0, 1})), 0u);
  ASSERT_TRUE(host_->StartTrajectory()) << host_->error();
  const uint64_t start = Now();
  struct Pose {
    const char* name;
    uint8_t code;
    double to;  // the second of the file the hold ends
  };
  const Pose poses[] = {{"face up", 5, 3},  {"y up", 1, 7}, {"face down", 6, 11}, {"y down", 2, 15},
                        {"face up", 5, 19}, {"x up", 3, 23}, {"x down", 4, 28}};
  for (const Pose& pose : poses) {
    const uint64_t until = start + uint64_t((pose.to - 0.5) * 1e6);
    std::vector<SubPacket> reports = Reports("aggregate1", until - Now());
    std::vector<uint8_t> cached;
    ASSERT_EQ(Call("aggregate1", 1, 32, {2}, &cached), 0u);
    ASSERT_EQ(cached.size(), 10u);
    EXPECT_EQ(cached[1], pose.code) << pose.name;
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [](const SubPacket& p) { return p.payload.size() != 10 || p.payload[0] != 2; }),
                  reports.end());
    ASSERT_FALSE(reports.empty()) << pose.name << ": no report";
    EXPECT_EQ(reports.back().payload, cached) << pose.name << ": the last report is the cached one";
  }
}

// A sensor's interval (property 0) picks the chip's period, the first it
// has at or below the request (1250 us below that); the accelerometer's
// low-pass filter keeps its chip at 1250 us whatever the request. Each
// client then gets the first sample due at or after its previous one plus
// its interval less half the chip's period: its samples come the interval
// rounded to the nearest multiple of the chip's period apart (a half rounds
// down), never closer than the period. Property 0 reads the chip's period.
TEST_F(BoardMotion, AnIntervalGivesTheChipsPeriodAndSamplesDecimatedFromIt) {
  Boot();
  struct Case {
    const char* sensor;
    uint32_t interval, period, spacing;
  };
  const Case cases[] = {
      {"accel", 1000, 1250, 1250},     {"accel", 2000, 1250, 2500},     {"accel", 7000, 1250, 7500},
      {"accel", 10000, 1250, 10000},   {"accel", 33000, 1250, 32500},   {"accel", 200000, 1250, 200000},
      {"gyro", 1000, 1250, 1250},      {"gyro", 3000, 2500, 2500},      {"gyro", 7000, 5000, 5000},
      {"gyro", 15000, 10000, 10000},   {"gyro", 50000, 20000, 40000},   {"gyro", 70000, 20000, 60000},
      {"compass", 7000, 5000, 5000},   {"compass", 50000, 20000, 40000}, {"compass", 150000, 100000, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sensor) + " at " + std::to_string(c.interval) + " us");
    const uint32_t id = ids_[c.sensor];
    ASSERT_EQ(Call(c.sensor, id, 4, Words({0, c.interval})), 0u);
    std::vector<uint8_t> period;
    ASSERT_EQ(Call(c.sensor, id, 10, Words({0}), &period), 0u);
    EXPECT_EQ(period, Words({c.period}));
    std::vector<uint64_t> times;
    // Without a latency the FIFO is read every 48 frames (the compass's
    // every 4): a batch and six spacings.
    for (const SubPacket& p : Reports(c.sensor, 100000 + 48 * uint64_t(c.period) + 6 * uint64_t(c.spacing))) {
      AxisSample a;
      if (AxisSampleOf(p, &a) && a.index == 0) times.push_back(a.time);
    }
    ASSERT_GE(times.size(), 4u);
    // From the third on (the accelerometer's filter and the chip settle).
    for (size_t i = 3; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], c.spacing) << i;
    ASSERT_EQ(Call(c.sensor, id, 4, Words({0, 0})), 0u);
    Reports(c.sensor, 50000);  // what was under way
  }
}

// The compass chip keeps its samples in a FIFO the hub reads every N
// frames: N = latency / period, at most 4; 1 below the period; 4 with no
// latency. At 20000 us the samples of one read reach the host together:
// runs of N samples 20000 us apart, each run N periods after the one
// before.
TEST_F(BoardMotion, TheCompassFifoIsReadEveryLatencyOverPeriodFrames) {
  Boot();
  struct Case {
    uint32_t latency, frames;
  };
  const Case cases[] = {{0, 4}, {10000, 1}, {20000, 1}, {40000, 2}, {70000, 3}, {80000, 4}, {1000000, 4}};
  const uint32_t id = ids_["compass"];
  for (const Case& c : cases) {
    SCOPED_TRACE("latency " + std::to_string(c.latency) + " us");
    ASSERT_EQ(Call("compass", id, 4, Words({22, c.latency})), 0u);
    ASSERT_EQ(Call("compass", id, 4, Words({0, 20000})), 0u);
    // Runs of samples taken in one step of the host's clock.
    std::vector<std::vector<uint64_t>> runs;
    uint64_t last_step = ~0ull;
    for (const auto& [step, p] : Arrivals("compass", 100000 + 8 * 80000)) {
      AxisSample a;
      if (!AxisSampleOf(p, &a) || a.index != 0) continue;
      if (step != last_step) runs.emplace_back();
      last_step = step;
      runs.back().push_back(a.time);
    }
    ASSERT_GE(runs.size(), 4u);
    // The first runs may hold what the chip had before the change.
    for (size_t i = 2; i + 1 < runs.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      ASSERT_EQ(runs[i].size(), c.frames);
      for (size_t k = 1; k < runs[i].size(); ++k) EXPECT_EQ(runs[i][k] - runs[i][k - 1], 20000u);
      EXPECT_EQ(runs[i + 1].front() - runs[i].front(), 20000u * c.frames);
    }
    ASSERT_EQ(Call("compass", id, 4, Words({0, 0})), 0u);
    Reports("compass", 200000);  // what was under way
  }
}

// tilt-turn-lift.motion lifts the board 2 m (the air pressure falls 24 Pa
// from 6 s to 8 s) and holds it: the step reports' elevation (Configure
// byte 2) reads the ascent and no descent, also where the smoothing's FIR
// takes over from its low-pass just as the lift begins.
TEST_F(BoardMotion, ALiftReadsItsAscentAndNoDescent) {
  Boot({"--motion=" MOTIONS_DIR "/tilt-turn-lift.motion"});
  std::vector<uint8_t> configure(46, 0);
  configure[0] = 6;
  configure[2] = 1;
  ASSERT_EQ(Call("zvl", ids_["zvl"], 32, configure), 0u);
  ASSERT_TRUE(host_->StartTrajectory()) << host_->error();
  uint32_t ascent = 0, descent = 0, reports = 0;
  for (const SubPacket& p : Reports("zvl", 18000000)) {
    if (p.type != 196 || p.payload.size() != 65 || p.payload[0] != 4) continue;
    ++reports;
    std::memcpy(&ascent, &p.payload[16], 4);
    std::memcpy(&descent, &p.payload[20], 4);
    EXPECT_EQ(descent, 0u) << "step report " << reports;
  }
  ASSERT_GE(reports, 5u);
  EXPECT_NEAR(double(ascent), 200.0, 3.0);
}

// Steps only for the periodic bounce of steps: the step reports
// (Configure byte 2, each with the steps counted so far at 4 and the walk
// code at 1) count none for a figure of eight in the hand (0.3 g across at
// 0.5 and 1 Hz, figure-eight.motion) and count a walk (the board's 2-Hz
// bounce of 0.3 g), about two a second once the cadence is confirmed.
TEST_F(BoardMotion, StepsAreCountedForAWalkAndNotForAFigureOfEight) {
  struct Case {
    const char* name;
    const char* motion;  // a motion file, else the board's walk
    uint32_t fewest, most;
  };
  const Case cases[] = {
      {"a figure of eight", MOTIONS_DIR "/figure-eight.motion", 0, 0},
      {"a 2-Hz walk", nullptr, 50, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();
    ready_ = false;
    ids_.clear();
    if (c.motion != nullptr) {
      Boot({std::string("--motion=") + c.motion});
    } else {
      Boot();
    }
    std::vector<uint8_t> configure(46, 0);
    configure[0] = 6;
    configure[1] = 1;
    configure[2] = 1;
    ASSERT_EQ(Call("zvl", ids_["zvl"], 32, configure), 0u);
    if (c.motion != nullptr) {
      ASSERT_TRUE(host_->StartTrajectory()) << host_->error();
    } else {
      ASSERT_TRUE(host_->Walk(300)) << host_->error();
    }
    uint32_t steps = 0, reports = 0;
    for (const SubPacket& p : Reports("zvl", 40000000)) {
      if (p.type != 196 || p.payload.size() != 65 || p.payload[0] != 4) continue;
      ++reports;
      std::memcpy(&steps, &p.payload[4], 4);
    }
    EXPECT_GE(reports, 10u);
    EXPECT_GE(steps, c.fewest);
    EXPECT_LE(steps, c.most);
  }
}

}  // namespace
}  // namespace host::sensorhub
