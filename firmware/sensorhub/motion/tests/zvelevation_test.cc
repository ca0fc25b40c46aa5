// Elevation from pressure: altitude, the smoothing's two paths and its
// restart, the elevation buffer, floors and the elevation gain counter
// with the host's elevation event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "motion/zvclassify.h"
#include "motion/zvelevation.h"
#include "motion/zvelevationmodule.h"
#include "motion/zvlog.h"

namespace {

TEST(ZvElevation, AltitudeOfAPressure) {
  EXPECT_NEAR(zv_pressure_altitude(101325.0f), 0.0f, 1e-3);
  EXPECT_NEAR(zv_pressure_altitude(89874.6f), 1000.0f, 0.5f);
  // 44330.77 (1 - (p / 101325)^0.19026324) to a centimetre at 1000 m.
  EXPECT_NEAR(zv_pressure_altitude(89874.6f), 44330.77 * (1.0 - std::pow(89874.6 / 101325.0, 0.19026324)), 0.01);
}

// The FIR's length follows the sample rate; a constant pressure comes out
// as itself; outputs follow every 10, 8 or 6 samples.
TEST(ZvElevation, SmootherDesignsItsFirByRate) {
  struct Case {
    uint64_t interval;  // us
    uint32_t length, every;
  };
  for (const Case& k : {Case{25000, 164, 10}, Case{34000, 164, 10}, Case{40000, 128, 8}, Case{50000, 104, 6}}) {
    SCOPED_TRACE(k.interval);
    ZVPressureSmoother s;
    ZVPressureOutput out{};
    uint32_t firOutputs = 0, lowPassOutputs = 0;
    uint64_t lastFir = 0, gap = 0;
    for (uint32_t i = 1; i <= 400; ++i) {
      const uint64_t t = k.interval * i;
      if (!s.add(95000.0f, t, &out)) continue;
      if (out.noise < 0) {
        ++lowPassOutputs;
        continue;
      }
      ++firOutputs;
      EXPECT_NEAR(out.pressure, 95000.0f, 0.05f);
      EXPECT_EQ(out.noise, 0.0f);
      if (lastFir != 0) gap = t - lastFir;
      lastFir = t;
    }
    EXPECT_EQ(s.length, k.length);
    EXPECT_GT(lowPassOutputs, 0u);  // before the FIR was designed
    EXPECT_GT(firOutputs, 0u);
    EXPECT_EQ(gap, k.every * k.interval);
  }
}

// A lift that starts as the FIR takes over from the low-pass (25 Hz, flat
// for 6 s, then 12 Pa/s for 2 s): the FIR's first outputs are timed half
// its window back, before the low-pass's last; none of them is given, so
// the times only move forward and the altitude follows the lift up. Each
// output is the pressure at its own time (the low-pass's lag is one time
// constant in samples, 64 ms here), so the altitude never steps back down
// (a descent the lift never made) where the FIR takes over.
TEST(ZvElevation, OutputsMoveForwardWhenTheFirTakesOver) {
  ZVPressureSmoother s;
  ZVPressureOutput out{};
  uint64_t last = 0;
  uint32_t lowPass = 0, fir = 0, backwards = 0;
  float altitude = 0.0f, firstFir = -1.0f, descent = 0.0f;
  double worstLowPass = 0.0, worstFir = 0.0;
  for (uint64_t t = 40000; t <= 16000000; t += 40000) {
    const double seconds = t * 1e-6;
    const double p = seconds < 6.0 ? 101325.0 : seconds < 8.0 ? 101325.0 - 12.0 * (seconds - 6.0) : 101301.0;
    if (!s.add(static_cast<float>(p), t, &out)) continue;
    backwards += lowPass + fir > 0 && out.time <= last;
    last = out.time;
    const float a = zv_pressure_altitude(out.pressure);
    if (lowPass + fir > 0 && a < altitude) descent += altitude - a;
    const double at = out.time * 1e-6;
    const double truth = at < 6.0 ? 101325.0 : at < 8.0 ? 101325.0 - 12.0 * (at - 6.0) : 101301.0;
    double& worst = out.noise < 0 ? worstLowPass : worstFir;
    worst = std::max(worst, std::fabs(out.pressure - truth));
    altitude = a;
    if (out.noise < 0) {
      ++lowPass;
    } else if (fir++ == 0) {
      firstFir = altitude;
    }
  }
  EXPECT_GT(lowPass, 0u);
  EXPECT_GT(fir, 0u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_GT(firstFir, 0.1f) << "the FIR's first output given is one timed in the lift";
  EXPECT_NEAR(altitude, zv_pressure_altitude(101301.0f), 0.02f);
  EXPECT_LT(descent, 0.01f);
  // Pa off the pressure at an output's time (the FIR rounds the lift's
  // corners off by a few pascals).
  EXPECT_LT(worstLowPass, 1.0);
  EXPECT_LT(worstFir, 5.0);
}

TEST(ZvElevation, APressureGapRestartsTheSmoothing) {
  ZVPressureSmoother s;
  ZVPressureOutput out{};
  uint64_t t = 0;
  for (int i = 0; i < 200; ++i) s.add(95000.0f, t += 25000, &out);
  EXPECT_EQ(s.designed, 1);
  s.add(95000.0f, t += 79000, &out);  // below 0.08 s: kept
  EXPECT_EQ(s.designed, 1);
  s.add(95000.0f, t += 100000, &out);
  EXPECT_EQ(s.designed, 0);
  EXPECT_EQ(s.ring.header.count, 1);
  EXPECT_EQ(s.lowPassActive, 1);
  EXPECT_NEAR(s.lowPass.state, 95000.0f, 0.01f);  // seeded with the last smoothed value
}

class ZvElevationLog : public nimbra::testing::KernelTest {};

TEST_F(ZvElevationLog, BufferInterpolatesAndRefusesTimeGoingBack) {
  bool refused = false;
  float values[6] = {};
  bool found[6] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    ZVElevationBuffer b;
    found[0] = b.at(0, &values[0]);  // empty
    b.push(10.0f, 1000000);
    b.push(12.0f, 2000000);
    const uint64_t at[5] = {500000, 1500000, 2000000, 2500000, 2500001};
    for (int i = 0; i < 5; ++i) found[i + 1] = b.at(at[i], &values[i + 1]);
    refused = !b.push(11.0f, 2000000);
  });
  Run();
  EXPECT_FALSE(found[0]);
  EXPECT_TRUE(found[1]);
  EXPECT_EQ(values[1], 10.0f);  // before the oldest: the oldest
  EXPECT_FLOAT_EQ(values[2], 11.0f);
  EXPECT_EQ(values[3], 12.0f);
  EXPECT_EQ(values[4], 12.0f);  // up to 0.5 s past the newest
  EXPECT_FALSE(found[5]);
  EXPECT_TRUE(refused);
}

TEST(ZvElevation, FloorsFromAHeightChange) {
  struct Case {
    float h;
    int32_t floors;
    float partial;
  };
  const Case cases[] = {
      {7.0f, 2, 0.2f},   // two floors and 0.2 m kept
      {3.4f, 1, 0.0f},   // exactly one
      {5.2f, 2, -1.6f},  // the rest beyond 1.7 m counts as a floor
      {1.0f, 1, -2.4f},  // one short climb counts, in debt
      {0.0f, 0, 0.0f},   // not even a partial floor: m = -3.4
  };
  for (const Case& k : cases) {
    int32_t floors = 0;
    float partial = 0;
    zv_floors_from_height(k.h, &floors, &partial);
    EXPECT_EQ(floors, k.floors) << k.h;
    EXPECT_NEAR(partial, k.partial, 1e-5) << k.h;
  }
  // A second 1-m climb after one in debt: 2.4 m owed, not a new floor.
  int32_t floors = 1;
  float partial = -2.4f;
  zv_floors_from_height(1.0f, &floors, &partial);
  EXPECT_EQ(floors, 1);
  EXPECT_NEAR(partial, -1.4f, 1e-5);
  // A height beyond the count's range (what a barometer's bits can give)
  // saturates the count rather than wrapping it.
  for (const float h : {1e30f, INFINITY}) {
    floors = 5;
    partial = 0.0f;
    zv_floors_from_height(h, &floors, &partial);
    EXPECT_EQ(floors, INT32_MAX) << h;
  }
}

// The gain counter outside a rise: with the gain mark set and the
// elevation more than 1 m over the baseline, it is pended (and the
// baseline follows) when falling (state -1) or neither (state 0), while
// walking or near the walk's start; in a rise (state 1) without walking
// nothing changes.
TEST(ZvElevation, GainIsPendedOutsideARiseOnly) {
  struct Case {
    int8_t riseState;
    float previous;  // above the record's 101.5 m, or level with it: no rise
    bool pended;
  };
  const Case cases[] = {{1, 101.5f, false}, {0, 102.0f, true}, {-1, 102.0f, true}};
  for (const Case& k : cases) {
    ZVElevationGain g;
    g.started = 1;
    g.riseState = k.riseState;
    g.previous = k.previous;
    g.baseline = g.reference = 100.0f;
    g.gainMark = 1;
    g.haveWalkStart = 1;
    g.walkStartElevation = 101.0f;
    g.lastSteps = 5;
    g.update(1000000, 101.5f, 5, 101.5f);
    EXPECT_EQ(g.pending > 1.0f, k.pended) << int(k.riseState);
    EXPECT_EQ(g.baseline == 101.5f, k.pended) << int(k.riseState);
    EXPECT_EQ(g.counter, 0) << int(k.riseState);
  }
}

// A walk that starts (the step count changes) keeps the baseline unless
// the elevation at its step record's time is below the previous walk's
// start or more than 2 m above it (or the baseline moved more than 2 m
// since): then the baseline takes the record's elevation and the gain mark
// clears. The record's own elevation (101 m) is within the bounds each time.
TEST(ZvElevation, AWalkStartsAtItsStepRecordsElevation) {
  struct Case {
    float stepElevation, walkStartBaseline;
    bool reset;
  };
  const Case cases[] = {{100.5f, 100.0f, false}, {99.5f, 100.0f, true}, {102.5f, 100.0f, true},
                        {100.5f, 97.5f, true}};
  for (const Case& k : cases) {
    ZVElevationGain g;
    g.started = 1;
    g.previous = 102.0f;  // no rise
    g.baseline = g.reference = 100.0f;
    g.gainMark = 1;
    g.haveWalkStart = 1;
    g.walkStartElevation = 100.0f;
    g.walkStartBaseline = k.walkStartBaseline;
    g.lastSteps = 5;
    g.update(1000000, 101.0f, 6, k.stepElevation);
    EXPECT_EQ(g.walking, 1) << k.stepElevation;
    EXPECT_EQ(g.baseline == 101.0f, k.reset) << k.stepElevation << " " << k.walkStartBaseline;
    EXPECT_EQ(g.gainMark == 0, k.reset) << k.stepElevation << " " << k.walkStartBaseline;
    EXPECT_EQ(g.walkStartElevation, k.stepElevation);
  }
}

// The baseline follows each record by 0.006871376 of its distance.
TEST(ZvElevation, GainBaselineFollowsSlowly) {
  ZVElevationGain g;
  g.update(1000000, 100.0f, 0, 100.0f);
  g.update(2000000, 110.0f, 0, 110.0f);
  EXPECT_FLOAT_EQ(g.baseline, 100.0f + 10.0f * 0.006871376f);
  EXPECT_EQ(g.counter, 0);
}

// A walked rise from an altitude no barometer reads (its bits can say
// anything) saturates the counter rather than wrapping it.
TEST(ZvElevation, GainCounterSaturates) {
  ZVElevationGain g;
  g.update(1000000, -1e12f, 0, -1e12f);
  g.update(2000000, 1000.0f, 1, 1000.0f);
  EXPECT_EQ(g.counter, INT32_MAX);
  g.update(3000000, 1e12f, 2, 1e12f);
  EXPECT_EQ(g.counter, INT32_MAX);
}

// A walk up 7 m of stairs in 35 s, then standing: the gain counter counts
// the climb, in centimetres, and the elevation event carries it.
TEST(ZvElevation, GainCounterCountsAWalkedClimb) {
  ZVElevationGain g;
  int32_t steps = 0;
  uint64_t t = 0;
  for (int i = 0; i <= 70; ++i) {  // records every 0.5 s
    t += 500000;
    steps += 1;
    g.update(t, 100.0f + 0.1f * i, steps, 100.0f + 0.1f * i);
  }
  const int32_t climbed = g.counter;
  for (int i = 0; i < 30; ++i) g.update(t += 500000, 107.0f, steps, 107.0f);  // standing
  std::printf("gain counter after a 7-m climb: %d cm, %d cm once standing\n", climbed, g.counter);
  EXPECT_GE(climbed, 400);
  EXPECT_LE(g.counter, 700);
  EXPECT_GE(g.counter, climbed);

  // Riding a lift (no steps) up 7 m counts nothing.
  ZVElevationGain lift;
  t = 0;
  for (int i = 0; i <= 70; ++i) lift.update(t += 500000, 100.0f + 0.1f * i, 0, 100.0f + 0.1f * i);
  EXPECT_EQ(lift.counter, 0);

  uint8_t event[kZvElevationEventBytes];
  zv_elevation_event(event, 123456789ull, g.counter);
  EXPECT_EQ(event[0], 23);
  uint64_t a = 0, b = 0;
  int32_t gain = 0;
  std::memcpy(&a, event + 1, 8);
  std::memcpy(&b, event + 9, 8);
  std::memcpy(&gain, event + 17, 4);
  EXPECT_EQ(a, 123456789ull);
  EXPECT_EQ(b, 123456789ull);
  EXPECT_EQ(gain, g.counter);
}

// Pressure falling as the device climbs, through the smoothing and the
// altitude into the gain counter.
TEST(ZvElevation, PressureGivesTheElevationGain) {
  ZVPressureSmoother s;
  ZVElevationGain g;
  ZVPressureOutput out{};
  int32_t steps = 0;
  for (uint64_t t = 40000; t <= 80000000; t += 40000) {
    const double seconds = t * 1e-6;
    const double height = seconds < 20 ? 0 : (seconds < 55 ? 0.2 * (seconds - 20) : 7.0);
    // About 11.3 Pa a metre near 1000 m.
    const float p = static_cast<float>(89874.6 * std::pow(1 - 2.25577e-5 * height / (1 - 2.25577e-5 * 1000), 5.25588));
    if (seconds >= 20 && seconds < 55 && t % 500000 == 0) ++steps;
    if (!s.add(p, t, &out)) continue;
    const float a = zv_pressure_altitude(out.pressure);
    g.update(out.time, a, steps, a);
  }
  std::printf("pressure to gain: %d cm for a 7-m climb\n", g.counter);
  EXPECT_GE(g.counter, 400);
  EXPECT_LE(g.counter, 750);
}

// A climb of 7 m at 0.3 m/s walked at a step rate r: counted as two floors
// only above 2.73 steps a metre (between 0.84 and 0.86 steps/s with these
// whole steps every half second); the record carries
// the noise at 16, the ascent and descent in cm at 8 and 12 and the
// temperature x 10 at 24.
TEST_F(ZvElevationLog, AClimbCountsOnlyAboveTheUpStepsPerMetre) {
  struct Case {
    double stepsPerSecond;
    uint32_t up;
  };
  const Case cases[] = {{0.86, 2}, {0.84, 0}};
  struct Result {
    uint32_t v[4];
    float noise;
    int16_t temperature;
    int mismatches;
    float midNoise;
  } results[2] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    for (int c = 0; c < 2; ++c) {
      auto m = std::make_unique<ZVElevationModule>();
      const uint64_t t0 = 20000000;
      for (uint64_t t = 0; t < 60000000; t += 40000) {
        const double s = t * 1e-6;
        const double h = s < 10.0 ? 0.0 : s < 10.0 + 7.0 / 0.3 ? (s - 10.0) * 0.3 : 7.0;
        const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
        if (s >= 10.0 && s < 10.0 + 7.0 / 0.3 && t % 500000 == 0)
          m->onSteps(static_cast<int32_t>((s - 10.0) * cases[c].stepsPerSecond) + 1, t0 + t);
        m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
        // The floors up: those counted plus the climb's largest height
        // in floors of 3.4 m; mid-climb the noise of the rising pressure.
        uint32_t up;
        std::memcpy(&up, m->record, 4);
        if (up != static_cast<uint32_t>(m->floors.floorsUp + static_cast<int32_t>(m->floors.largestUp / 3.4f))) ++results[c].mismatches;
        if (t == 20000000) std::memcpy(&results[c].midNoise, m->record + 16, 4);
      }
      std::memcpy(results[c].v, m->record, 16);
      std::memcpy(&results[c].noise, m->record + 16, 4);
      std::memcpy(&results[c].temperature, m->record + 24, 2);
    }
  });
  Run();
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(cases[c].stepsPerSecond);
    const Result& r = results[c];
    EXPECT_EQ(r.v[0], cases[c].up);
    EXPECT_EQ(r.v[1], 0u);
    EXPECT_NEAR(static_cast<double>(r.v[2]), 700.0, 30.0);
    EXPECT_EQ(r.v[3], 0u);
    EXPECT_TRUE(r.noise == -1.0f || r.noise >= 0.0f);
    EXPECT_EQ(r.temperature, 250);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_GT(r.midNoise, 0.0f);
  }
}

// A device found static (activity with bit 0x1) for 60 s stops processing
// and marks the record's temperature 0x7FFF.
TEST_F(ZvElevationLog, StaticForSixtySecondsMarksTheTemperature) {
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    auto m = std::make_unique<ZVElevationModule>();
    m->onActivity(1, 1000000);
    m->onActivity(1, 1000000 + 59999999);
    EXPECT_EQ(m->isStatic, 0);
    m->onActivity(1, 1000000 + 60000000);
    EXPECT_EQ(m->isStatic, 1);
    EXPECT_EQ(m->temperature10, 0x7FFF);
  });
  Run();
}

}  // namespace

// The elevation module on a stair climb: 7 m at 0.3 m/s with two steps a
// second (6.7 steps a metre), then rest. The floor counter starts a climb,
// validates it by steps per metre and speed, and ends it once quiet: two
// floors up, none down; the totals and the gain follow the climb (the gain
// grows in steps of more than 2 m over a baseline that creeps after the
// climb, so it reads 4 to 7 m of the 7, by where its rounds fall). The
// same climb without steps (a lift) counts no floors.
TEST_F(ZvElevationLog, AStairClimbCountsTwoFloorsAndALiftNone) {
  struct Result {
    uint32_t up, down, ascentCm;
    int32_t gain;
  };
  Result stairs{}, lift{};
  auto climb = [](bool walking) {
    auto m = std::make_unique<ZVElevationModule>();
    const uint64_t t0 = 20000000;
    for (uint64_t t = 0; t < 60000000; t += 40000) {
      const double s = t * 1e-6;
      const double h = s < 10.0 ? 0.0 : s < 10.0 + 7.0 / 0.3 ? (s - 10.0) * 0.3 : 7.0;
      const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
      if (walking && s >= 10.0 && s < 10.0 + 7.0 / 0.3 && t % 500000 == 0)
        m->onSteps(static_cast<int32_t>((s - 10.0) * 2.0), t0 + t);
      m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
    }
    uint32_t v[4];
    std::memcpy(v, m->record, 16);
    return Result{v[0], v[1], v[2], m->gain.counter};
  };
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    stairs = climb(true);
    lift = climb(false);
  });
  Run();
  std::printf("stairs: %u up, %u down, ascent %u cm, gain %d cm; lift: %u up, ascent %u cm\n", stairs.up, stairs.down,
              stairs.ascentCm, stairs.gain, lift.up, lift.ascentCm);
  EXPECT_EQ(stairs.up, 2u);
  EXPECT_EQ(stairs.down, 0u);
  EXPECT_NEAR(static_cast<double>(stairs.ascentCm), 700.0, 30.0);
  EXPECT_GE(stairs.gain, 400);
  EXPECT_LE(stairs.gain, 700);
  EXPECT_EQ(lift.up, 0u);
  EXPECT_NEAR(static_cast<double>(lift.ascentCm), 700.0, 30.0);
}

// A lift of 10.5 m while the device rests: the barometer runs at 1 Hz, so
// every sample restarts the smoothing (a gap above 0.08 s), and each one
// still gives an output on the low-pass path: the ascent follows the lift
// and the floors stay at none (no steps).
TEST_F(ZvElevationLog, ALiftAtRestReadsItsHeight) {
  uint32_t up = 0, ascentCm = 0;
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    auto m = std::make_unique<ZVElevationModule>();
    const uint64_t t0 = 20000000;
    for (uint64_t t = 0; t <= 120000000; t += 1000000) {
      const double s = t * 1e-6;
      const double h = s < 30.0 ? 0.0 : s < 51.0 ? (s - 30.0) * 0.5 : 10.5;
      const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
      m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
    }
    uint32_t v[4];
    std::memcpy(v, m->record, 16);
    up = v[0];
    ascentCm = v[2];
  });
  Run();
  std::printf("lift of 10.5 m at 1 Hz: ascent %u cm, %u up\n", ascentCm, up);
  EXPECT_NEAR(static_cast<double>(ascentCm), 1050.0, 25.0);
  EXPECT_EQ(up, 0u);
}

// The stair climb of 7 m with two steps a second under each pedestrian
// code of the classification-time record: walking, stairs and none (0,
// 15, 17, 24) validate the climb, any other code (flag 0x4000 in the
// record) counts no floors.
TEST_F(ZvElevationLog, ThePedestrianCodeValidatesTheClimb) {
  struct Case {
    uint16_t code;
    uint32_t up;
  };
  const Case cases[] = {{0, 2}, {15, 2}, {17, 2}, {24, 2}, {5, 0}, {16, 0}, {25, 0}, {0xFFFF, 0}};
  uint32_t up[8] = {};
  uint16_t flags[8] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    for (int c = 0; c < 8; ++c) {
      auto m = std::make_unique<ZVElevationModule>();
      m->pedestrianCode = cases[c].code;
      const uint64_t t0 = 20000000;
      for (uint64_t t = 0; t < 60000000; t += 40000) {
        const double s = t * 1e-6;
        const double h = s < 10.0 ? 0.0 : s < 10.0 + 7.0 / 0.3 ? (s - 10.0) * 0.3 : 7.0;
        const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
        if (s >= 10.0 && s < 10.0 + 7.0 / 0.3 && t % 500000 == 0)
          m->onSteps(static_cast<int32_t>((s - 10.0) * 2.0), t0 + t);
        m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
      }
      std::memcpy(&up[c], m->record, 4);
      std::memcpy(&flags[c], m->record + 22, 2);
    }
  });
  Run();
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(up[c], cases[c].up) << cases[c].code;
    EXPECT_EQ((flags[c] & 0x4000) != 0, cases[c].up == 0) << cases[c].code;
  }
}

// The climb validation's record flags: a climb started at 0.2 m/s that
// goes on at 0.105 m/s (0.54 m in 5.12 s: it continues) comes under
// 0.12 m/s and is marked slow (0x800), not short of steps (0x400), with
// two steps a second; at 0.3 m/s neither.
TEST_F(ZvElevationLog, ASlowClimbIsMarkedInTheRecord) {
  struct Case {
    double first, then;  // m/s for the first 10 s, then for 80 s
    uint16_t flags;      // of 0x400 | 0x800 over the climb's records
  };
  const Case cases[] = {{0.2, 0.105, 0x800}, {0.3, 0.3, 0}};
  uint16_t seen[2] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    for (int c = 0; c < 2; ++c) {
      auto m = std::make_unique<ZVElevationModule>();
      const uint64_t t0 = 20000000;
      for (uint64_t t = 0; t < 130000000; t += 40000) {
        const double s = t * 1e-6;
        const double h = s < 10.0 ? 0.0
                         : s < 20.0 ? (s - 10.0) * cases[c].first
                         : s < 100.0 ? 10.0 * cases[c].first + (s - 20.0) * cases[c].then
                                     : 10.0 * cases[c].first + 80.0 * cases[c].then;
        const double p = 101325.0 * std::pow(1.0 - h / 44330.77, 1.0 / 0.19026324);
        if (s >= 10.0 && s < 100.0 && t % 500000 == 0) m->onSteps(static_cast<int32_t>((s - 10.0) * 2.0), t0 + t);
        const uint64_t round = m->lastRound;
        m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
        uint16_t f = 0;
        std::memcpy(&f, m->record + 22, 2);
        if (m->lastRound != round && m->floors.direction == 1) seen[c] |= f & 0xC00;
      }
    }
  });
  Run();
  for (int c = 0; c < 2; ++c) EXPECT_EQ(seen[c], cases[c].flags) << cases[c].then;
}

// The compensation's 50-Hz sample at a pressure sample's time: index
// (t + v (n - 1) - newest) / v of the n held; before the oldest, or with
// t or v 0, none; past the newest, or none held, the sample waits. The
// sample found corrects the pressure by k1 ax + k2 ay + k3 az.
TEST(ZvElevationModule, CompensationTakesTheAccelerometerSampleAtItsTime) {
  ZVMotionClassification* c = zv_classification();
  const ZVWindowGroup saved = c->source.output;
  const uint64_t savedInterval = c->session.counter.sampleInterval;
  c->source.output = ZVWindowGroup{};
  c->source.output.rate = 50;
  auto m = std::make_unique<ZVElevationModule>();
  ZVVec3 a{};
  EXPECT_EQ(m->accelerationAt(1000000, &a), ZVElevationModule::kWait);  // none held yet
  for (int i = 0; i < 10; ++i) zv_group_push(&c->source.output, {float(i), 0.5f, -1.0f}, 1000000);
  c->session.counter.sampleInterval = 20000;
  struct Case {
    uint64_t t;
    ZVElevationModule::Lookup lookup;
    float x;
  };
  const Case cases[] = {
      {1000000, ZVElevationModule::kSample, 9},          {1000000 - 180000, ZVElevationModule::kSample, 0},
      {1000000 - 180001, ZVElevationModule::kNoCorrection, 0}, {1000000 - 100000, ZVElevationModule::kSample, 4},
      {1000000 + 19999, ZVElevationModule::kSample, 9},  {1000000 + 20000, ZVElevationModule::kWait, 0},
      {0, ZVElevationModule::kNoCorrection, 0},
  };
  for (const Case& k : cases) {
    a = {-1, -1, -1};
    EXPECT_EQ(m->accelerationAt(k.t, &a), k.lookup) << k.t;
    if (k.lookup == ZVElevationModule::kSample) {
      EXPECT_EQ(a.x, k.x) << k.t;
      EXPECT_EQ(a.y, 0.5f) << k.t;
      EXPECT_EQ(a.z, -1.0f) << k.t;
    }
  }
  c->session.counter.sampleInterval = 0;
  EXPECT_EQ(m->accelerationAt(1000000, &a), ZVElevationModule::kNoCorrection);
  c->session.counter.sampleInterval = 20000;
  // The corrected sample enters the smoothing: 100000 - (2 x 8 + 3 x 0.5 - 1 x -1).
  uint8_t b[248] = {30};
  const float k[3] = {2.0f, 3.0f, -1.0f};
  std::memcpy(b + 1, k, sizeof k);
  m->command(b);
  m->onPressure(100000.0f, 25.0f, 1000000 - 20000);
  ASSERT_EQ(m->smoother.ring.header.count, 1u);
  EXPECT_FLOAT_EQ(*zv_ring_at(&m->smoother.ring, 0), 100000.0f - (16.0f + 1.5f + 1.0f));
  // A sample past the newest (released from its wait) goes uncorrected.
  m->onPressure(100000.0f, 25.0f, 1000000 + 20000);
  ASSERT_EQ(m->smoother.ring.header.count, 2u);
  EXPECT_FLOAT_EQ(*zv_ring_at(&m->smoother.ring, 1), 100000.0f);
  c->source.output = saved;
  c->session.counter.sampleInterval = savedInterval;
}

// A pressure that is not a positive number, as read or once corrected
// (the host's coefficients can take it anywhere), is dropped; a
// temperature beyond the record's i16 (or not a number) is saturated (0).
TEST(ZvElevationModule, OutOfRangeSamplesAreDroppedOrSaturated) {
  ZVMotionClassification* c = zv_classification();
  const ZVWindowGroup saved = c->source.output;
  const uint64_t savedInterval = c->session.counter.sampleInterval;
  c->source.output = ZVWindowGroup{};
  c->source.output.rate = 50;
  for (int i = 0; i < 10; ++i) zv_group_push(&c->source.output, {float(i), 0.5f, -1.0f}, 1000000);
  c->session.counter.sampleInterval = 20000;
  struct Case {
    float pascals, k1, celsius;
    uint32_t taken;
    int16_t temperature10;
  };
  const Case cases[] = {
      {100000.0f, 0.0f, 25.0f, 1, 250},          {100000.0f, 1e6f, 25.0f, 0, 0},
      {100000.0f, -1e38f, 25.0f, 0, 0},          {std::nanf(""), 0.0f, 25.0f, 0, 0},
      {100000.0f, 0.0f, std::nanf(""), 1, 0},    {100000.0f, 0.0f, 1e9f, 1, INT16_MAX},
      {100000.0f, 0.0f, -1e9f, 1, INT16_MIN},
  };
  for (const Case& k : cases) {
    auto m = std::make_unique<ZVElevationModule>();
    uint8_t b[248] = {30};
    std::memcpy(b + 1, &k.k1, 4);
    m->command(b);
    m->onPressure(k.pascals, k.celsius, 1000000);
    EXPECT_EQ(m->smoother.ring.header.count, k.taken) << k.pascals << " " << k.k1 << " " << k.celsius;
    EXPECT_EQ(m->temperature10, k.temperature10) << k.pascals << " " << k.k1 << " " << k.celsius;
  }
  c->source.output = saved;
  c->session.counter.sampleInterval = savedInterval;
}

// A climb that ends with no counted rounds (reversed on the round after its
// start) or fewer than none (quiet for three rounds after one, its count
// lowered by 2) is fast enough: |h / (n x 2.56)| for n below 0, and no
// speed limit at all for n = 0. Both 4-m-odd climbs count one floor.
TEST(ZvElevationModule, AClimbOfNoCountedRoundsIsFastEnough) {
  struct Case {
    int32_t records;
    uint32_t quiet;
    float last;  // m at the round; 104 m 5.12 s before
    int32_t direction;
  };
  const Case cases[] = {{0, 0, 103.0f, -1}, {1, 2, 104.2f, 0}};
  for (const Case& k : cases) {
    auto m = std::make_unique<ZVElevationModule>();
    m->buffer.push(100.0f, 5000000);
    m->buffer.push(104.0f, 14880000);
    m->buffer.push(104.5f, 17000000);
    m->buffer.push(k.last, 20000000);
    m->onSteps(0, 5000000);
    m->onSteps(100, 12000000);
    m->floors.direction = 1;
    m->floors.records = k.records;
    m->floors.quiet = k.quiet;
    m->floors.startElevation = 100.0f;
    m->floorRound(20000000);
    EXPECT_EQ(m->floors.floorsUp, 1) << k.records;
    EXPECT_EQ(m->floors.direction, k.direction) << k.records;
  }
}

// The record's first four words: the floors up and down (those counted
// plus the climb's largest height in whole floors of 3.4 m), the ascent and
// the descent in centimetres, saturated at the fields' bounds; the noise
// (-1 from the low-pass) at 16, the mean of the smoothed pressures at 28.
TEST_F(ZvElevationLog, TheRecordsCounts) {
  struct Case {
    float ascent, descent, largestUp, largestDown;
    int32_t floorsUp, floorsDown;
    uint32_t v[4];
  };
  const Case cases[] = {
      {1.5f, 2.25f, 6.9f, 0.0f, 2, 1, {4, 1, 150, 225}},
      {1e30f, 1e30f, 1e30f, 1e30f, 0, INT32_MAX, {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}},
  };
  uint32_t v[2][4] = {};
  float noise[2] = {}, mean[2] = {}, smoothed[2] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    for (int c = 0; c < 2; ++c) {
      auto m = std::make_unique<ZVElevationModule>();
      m->ascent = cases[c].ascent;
      m->descent = cases[c].descent;
      m->floors.largestUp = cases[c].largestUp;
      m->floors.largestDown = cases[c].largestDown;
      m->floors.floorsUp = cases[c].floorsUp;
      m->floors.floorsDown = cases[c].floorsDown;
      m->onPressure(101000.0f, 25.0f, 1000000);
      m->onPressure(101325.0f, 25.0f, 1400000);  // the low-pass's first output: a round and its record
      std::memcpy(v[c], m->record, sizeof v[c]);
      std::memcpy(&noise[c], m->record + 16, 4);
      std::memcpy(&mean[c], m->record + 28, 4);
      smoothed[c] = zv_ring_at(&m->outputs, 0)->pressure;
    }
  });
  Run();
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[c][i], cases[c].v[i]) << c << " " << i;
    EXPECT_EQ(noise[c], -1.0f);
    EXPECT_GT(smoothed[c], 101000.0f);
    EXPECT_EQ(mean[c], smoothed[c]);
  }
}

// Steps per metre validate a climb above 2.73 going up and 3.3 going down:
// 12 steps over 4 m (3 a metre) count a floor up but none down, 10 over
// 3 m one down. Each climb ends quiet after three rounds (its count of 3
// lowered to 1).
TEST(ZvElevationModule, StepsPerMetreByDirection) {
  struct Case {
    int32_t direction;
    float height;  // m
    int32_t steps;
    int32_t up, down;
  };
  const Case cases[] = {{1, 4.0f, 12, 1, 0}, {1, 4.0f, 11, 1, 0}, {1, 4.0f, 10, 0, 0},
                        {-1, 4.0f, 12, 0, 0}, {-1, 4.0f, 14, 0, 1}, {-1, 3.0f, 10, 0, 1}};
  for (const Case& k : cases) {
    auto m = std::make_unique<ZVElevationModule>();
    const float h = k.height * static_cast<float>(k.direction);
    m->buffer.push(100.0f, 5000000);
    m->buffer.push(100.0f + h, 14880000);
    m->buffer.push(100.0f + h + 0.05f * static_cast<float>(k.direction), 20000000);
    m->onSteps(0, 5000000);
    m->onSteps(k.steps, 12000000);
    m->floors.direction = k.direction;
    m->floors.records = 3;
    m->floors.quiet = 2;
    m->floors.startElevation = 100.0f;
    m->floorRound(20000000);
    EXPECT_EQ(m->floors.floorsUp, k.up) << k.direction << " " << k.steps;
    EXPECT_EQ(m->floors.floorsDown, k.down) << k.direction << " " << k.steps;
    EXPECT_EQ(m->floors.direction, 0) << k.direction << " " << k.steps;
  }
}

// A driving activity holds climbs off (0x2000) until an activity that is
// not driving, or 123 floor rounds without any.
TEST(ZvElevationModule, TheVehicleHoldOffEndsAfter123Rounds) {
  auto m = std::make_unique<ZVElevationModule>();
  m->onActivity(0x100, 1000000);
  for (int i = 0; i < 123; ++i) m->floorRound(1000000);
  EXPECT_EQ(m->floors.flags & 0x2000, 0x2000);
  m->floorRound(1000000);
  EXPECT_EQ(m->floors.flags & 0x2000, 0);
  m->onActivity(0x1000, 1000000);
  m->floorRound(1000000);
  EXPECT_EQ(m->floors.flags & 0x2000, 0x2000);
  m->onActivity(0x10, 1000000);
  m->floorRound(1000000);
  EXPECT_EQ(m->floors.flags & 0x2000, 0);
}

// Each output's vertical speed (3 x the median slope of the newest six
// altitudes, per output) and event 22's ring of the newest three outputs;
// after more than 0.5 s without an output both windows start again; the
// gain counter follows every record of a round (a fourth without a rise
// turns it to falling within the round after the first).
TEST_F(ZvElevationLog, VerticalSpeedOutputsAndTheGainsRecords) {
  float speed = 0.0f, rate = 0.0f;
  uint32_t outputs = 0, altitudesAfterGap = 0, speedsAfterGap = 0;
  uint64_t newestOutput = 0, newestRecord = 0;
  int8_t riseState = 0;
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    auto m = std::make_unique<ZVElevationModule>();
    const uint64_t t0 = 20000000;
    uint32_t rounds = 0;
    uint64_t lastRound = 0;
    for (uint64_t t = 0; t < 6000000 && rounds < 2; t += 40000) {
      m->onPressure(100000.0f, 25.0f, t0 + t);
      if (m->lastRound != lastRound) ++rounds, lastRound = m->lastRound;
    }
    riseState = m->gain.riseState;
    // A climb of 0.3 m/s: 0.096 m an output 0.32 s apart, x 3.
    uint64_t t = 6000000;
    for (; t < 40000000; t += 40000) {
      const double h = (t - 6000000) * 1e-6 * 0.3;
      const double p = 100000.0 * std::pow(1.0 - h / 44330.77 / std::pow(100000.0 / 101325.0, 0.19026324), 1.0 / 0.19026324);
      m->onPressure(static_cast<float>(p), 25.0f, t0 + t);
    }
    speed = *zv_ring_at(&m->verticalSpeeds, m->verticalSpeeds.header.count - 1);
    rate = m->pressureRate;
    outputs = m->outputs.header.count;
    newestOutput = zv_ring_at(&m->outputs, outputs - 1)->time;
    newestRecord = zv_ring_at(&m->buffer.records, m->buffer.records.header.count - 1)->time;
    // A gap of 0.6 s between outputs.
    t += 600000;
    for (uint32_t i = 0; i < 400 && m->verticalAltitudes.header.count != 0; ++i, t += 40000)
      m->onPressure(100000.0f, 25.0f, t0 + t);
    altitudesAfterGap = m->verticalAltitudes.header.count;
    speedsAfterGap = m->verticalSpeeds.header.count;
  });
  Run();
  EXPECT_EQ(riseState, -1);
  std::printf("vertical speed x 3 of a 0.3-m/s climb: %.4f m an output; pressure rate %.2f Pa/s\n", speed, rate);
  EXPECT_NEAR(speed, 0.288f, 0.01f);
  EXPECT_NEAR(rate, 0.3 * 11.8, 0.3);  // about 11.8 Pa a metre near 100 kPa
  EXPECT_EQ(outputs, 3u);
  EXPECT_EQ(newestOutput, newestRecord);
  EXPECT_EQ(altitudesAfterGap, 0u);
  EXPECT_EQ(speedsAfterGap, 0u);
}

// The module's commands: 30 (coefficients; one not a finite number is
// taken as 0), 15 (the floor-rate setting), 6 (byte 26, the host's
// elevation events); other ids change nothing.
TEST(ZvElevationModule, Commands) {
  auto m = std::make_unique<ZVElevationModule>();
  uint8_t b[248] = {30};
  const float k[3] = {0.5f, std::nanf(""), -2.0f};
  std::memcpy(b + 1, k, sizeof k);
  m->command(b);
  EXPECT_EQ(m->k[0], 0.5f);
  EXPECT_EQ(m->k[1], 0.0f);
  EXPECT_EQ(m->k[2], -2.0f);
  uint8_t rate[248] = {15, 1};
  m->command(rate);
  EXPECT_EQ(m->floorRate, 1u);
  uint8_t configure[248] = {6};
  configure[26] = 1;
  m->command(configure);
  EXPECT_EQ(m->gainEvents, 1);
  uint8_t other[248] = {31, 9, 9, 9, 9};
  m->command(other);
  EXPECT_EQ(m->floorRate, 1u);
  EXPECT_EQ(m->k[0], 0.5f);
}
