// The classification's state machines on their own: the gravity frame's
// alignment (gravity on the second component whatever the attitude, exact
// zeros among them), the motion-state machine's rows and its resting
// attitude while moving, and the activity machine's type-code events, rows
// and likelihood sums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "motion/zvactivitymachine.h"
#include "motion/zvmotionstate.h"

namespace {

TEST(ZvGravityFrame, GravityLandsOnTheSecondComponent) {
  struct Case {
    const char* what;
    ZVVec3 g;
  };
  const Case cases[] = {
      {"flat, exact zeros", {0.0f, 0.0f, -1.0f}},
      {"on its long edge, exact zeros", {1.0f, 0.0f, 0.0f}},
      {"on its short edge, exact zeros", {0.0f, -1.0f, 0.0f}},
      {"face down", {0.0f, 0.0f, 1.0f}},
      {"tilted", {0.3f, -0.4f, -0.866f}},
      {"nearly flat", {1e-4f, -2e-4f, -0.98f}},
  };
  for (const Case& k : cases) {
    ZVGravityFrame f;
    f.align(k.g.x, k.g.y, k.g.z);
    EXPECT_TRUE(f.aligned);
    const ZVVec3 c = f.rotate(k.g);
    const float norm = std::sqrt(k.g.x * k.g.x + k.g.y * k.g.y + k.g.z * k.g.z);
    EXPECT_NEAR(c.x, 0.0f, 1e-5f) << k.what;
    EXPECT_NEAR(c.y, norm, 1e-5f) << k.what;
    EXPECT_NEAR(c.z, 0.0f, 1e-5f) << k.what;
    EXPECT_NEAR(f.tilt, std::atan2(std::sqrt(k.g.x * k.g.x + k.g.y * k.g.y), -k.g.z), 1e-6f) << k.what;
  }
  // The first alignment clears the frame's windows; a later one keeps them.
  ZVGravityFrame f;
  zv_window_add_sample(&f.c1, 1.0f);
  f.align(0.0f, 0.0f, -1.0f);
  EXPECT_EQ(f.c1.ring.header.count, 0u);
  f.push({0.0f, 0.0f, -1.0f});
  f.align(0.0f, 0.1f, -1.0f);
  EXPECT_EQ(f.c1.ring.header.count, 1u);
}

// Short statistics of the given means and variances.
ZVShortStats Stats(float m0, float m1, float m2, float v0 = 0.0f, float v1 = 0.0f, float v2 = 0.0f) {
  ZVShortStats s{};
  s.mean[0] = m0;
  s.mean[1] = m1;
  s.mean[2] = m2;
  s.variance[0] = v0;
  s.variance[1] = v1;
  s.variance[2] = v2;
  s.valid = 1;
  return s;
}

// The machine through a script of batches; the rows by their outcomes.
TEST(ZvMotionStateMachine, RowsFromRestToMotionAndBack) {
  ZVMotionStateMachine20 m;
  ZVGravityFrame frame;
  uint64_t now = 0;
  auto batch = [&](const ZVShortStats& axes, bool fast = false) {
    ZVMotionStateMachine20::Input in{};
    in.axes = axes;
    in.components = axes;
    if (frame.aligned) {
      const ZVVec3 c = frame.rotate({axes.mean[0], axes.mean[1], axes.mean[2]});
      in.components = Stats(c.x, c.y, c.z, axes.variance[0], axes.variance[1], axes.variance[2]);
    }
    in.tilt = std::atan2(std::sqrt(axes.mean[0] * axes.mean[0] + axes.mean[1] * axes.mean[1]), -axes.mean[2]);
    in.fastByPositioning = fast ? 1 : 0;
    in.speedThreshold = 0.2778f;
    in.now = now += 320000;
    m.feed(in, &frame);
  };
  const ZVShortStats flat = Stats(0.0f, 0.0f, -1.0f);
  // Unaligned, gravity on z reads as an attitude away from rest: settling,
  // then moving, where the frame is aligned.
  batch(flat);
  EXPECT_EQ(m.machine.current, ZV_MOTION_SETTLING);
  EXPECT_EQ(m.samples, 1u);
  EXPECT_FALSE(frame.aligned);
  batch(flat);
  EXPECT_EQ(m.machine.current, ZV_MOTION_MOVING);
  EXPECT_TRUE(frame.aligned);
  // Quiet and aligned: settling, then still after nine still updates.
  batch(flat);
  EXPECT_EQ(m.machine.current, ZV_MOTION_SETTLING);
  for (int i = 0; i < 9; ++i) {
    batch(flat);
    EXPECT_EQ(m.machine.current, ZV_MOTION_SETTLING) << i;
  }
  batch(flat);
  EXPECT_EQ(m.machine.current, ZV_MOTION_STILL);
  EXPECT_TRUE(m.settled);
  EXPECT_EQ(m.settledIndex, 10);
  // A slight wobble on y (below its own limit, above x's and z's) keeps it
  // settling: the still guard fails and the still count restarts.
  batch(Stats(0.0f, 0.0f, -1.0f, 0.0f, 1e-4f, 0.0f));
  EXPECT_EQ(m.machine.current, ZV_MOTION_STILL);
  batch(Stats(0.0f, 0.0f, -1.0f, 1e-4f, 0.0f, 0.0f));
  EXPECT_EQ(m.machine.current, ZV_MOTION_SETTLING);
  EXPECT_EQ(m.consecutiveStill, 0u);
  // A shake: moving, the reference angle kept (enough samples were seen).
  batch(Stats(0.0f, 0.0f, -1.0f, 0.01f, 0.0f, 0.0f));
  EXPECT_EQ(m.machine.current, ZV_MOTION_MOVING);
  EXPECT_TRUE(m.hasReference);
  EXPECT_EQ(m.samples, 0u);
  // Rest at a new attitude: settling realigns the frame to it.
  const ZVShortStats tilted = Stats(0.5f, 0.0f, -0.866f);
  batch(tilted);
  EXPECT_EQ(m.machine.current, ZV_MOTION_SETTLING);
  EXPECT_NEAR(frame.tilt, std::atan2(0.5f, 0.866f), 1e-5f);
  for (int i = 0; i < 10; ++i) batch(tilted);
  EXPECT_EQ(m.machine.current, ZV_MOTION_STILL);
  // Fast by positioning: moving at once.
  batch(tilted, true);
  EXPECT_EQ(m.machine.current, ZV_MOTION_MOVING);
  // Forced motion: event 5 whatever the windows say.
  m.forcedMotion = 1;
  batch(tilted);
  EXPECT_EQ(m.lastLevelEvent, 5);
  EXPECT_EQ(m.machine.current, ZV_MOTION_MOVING);
  // Fewer than 16 samples: nothing is fed.
  ZVMotionStateMachine20 fresh;
  ZVMotionStateMachine20::Input none{};
  fresh.feed(none, &frame);
  EXPECT_EQ(fresh.machine.current, ZV_MOTION_UNKNOWN);
}

// The resting attitude while moving: a steady tilt over more than five
// batches locks (when steep enough, or while driving), a jump releases.
TEST(ZvMotionStateMachine, RestingAttitudeWhileMoving) {
  struct Case {
    const char* what;
    float tilt;
    uint8_t driving;
    bool locks;
  };
  const Case cases[] = {
      {"upright in a mount", 1.2f, 0, true},
      {"flat, not driving", 0.2f, 0, false},
      {"flat while driving", 0.2f, 1, true},
  };
  for (const Case& k : cases) {
    ZVMotionStateMachine20 m;
    m.machine.current = ZV_MOTION_MOVING;
    ZVGravityFrame frame;
    frame.aligned = 1;
    auto batch = [&](float tilt, float wobble) {
      ZVMotionStateMachine20::Input in{};
      const float v = 0.01f;  // moving
      in.axes = Stats(std::sin(tilt), 0.0f, -std::cos(tilt), wobble, 0.0f, v);
      in.components = Stats(0.0f, 1.0f, 0.0f, v, v, v);
      in.tilt = tilt;
      in.driving = k.driving;
      m.feed(in, &frame);
    };
    for (int i = 0; i < 5; ++i) batch(k.tilt, 1e-4f);
    EXPECT_FALSE(m.locked) << k.what;
    batch(k.tilt, 1e-4f);
    EXPECT_EQ(m.locked != 0, k.locks) << k.what;
    if (!k.locks) continue;
    EXPECT_NEAR(m.attitudeReference, k.tilt, 1e-6f);
    batch(k.tilt, 1e-4f);
    EXPECT_EQ(m.lockCounter, 2u);
    // A 25-degree jump releases the lock.
    batch(k.tilt + 0.44f, 1e-4f);
    EXPECT_FALSE(m.locked) << k.what;
    EXPECT_EQ(m.lockCounter, 0u);
  }
}

// One batch into the machine: the components' and the axes' statistics,
// the tilt and whether the second activity machine drives.
void Feed(ZVMotionStateMachine20* m, ZVGravityFrame* frame, const ZVShortStats& components,
          const ZVShortStats& axes, float tilt, uint8_t driving = 0) {
  ZVMotionStateMachine20::Input in{};
  in.components = components;
  in.axes = axes;
  in.tilt = tilt;
  in.speedThreshold = 0.2778f;
  in.driving = driving;
  m->feed(in, frame);
}

// Step 1's bounds: any variance above 0.00459375 is motion (event 5); else
// a first or third mean beyond 0.009 g is an attitude off the resting one
// (event 4); else rest (event 3).
TEST(ZvMotionStateMachine, LevelEventBounds) {
  struct Case {
    ZVShortStats components;
    uint8_t want;
  };
  const Case cases[] = {
      {Stats(0.0f, 1.0f, 0.0f, 0.004594f, 0.0f, 0.0f), 5}, {Stats(0.0f, 1.0f, 0.0f, 0.0f, 0.004594f, 0.0f), 5},
      {Stats(0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.004594f), 5}, {Stats(0.0f, 1.0f, 0.0f, 0.004593f, 0.0f, 0.0f), 3},
      {Stats(0.0091f, 1.0f, 0.0f), 4},                    {Stats(-0.0091f, 1.0f, 0.0f), 4},
      {Stats(0.0f, 1.0f, 0.0091f), 4},                    {Stats(0.0089f, 1.0f, -0.0089f), 3},
  };
  for (const Case& k : cases) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    frame.aligned = 1;
    Feed(&m, &frame, k.components, k.components, 0.0f);
    EXPECT_EQ(m.lastLevelEvent, k.want) << k.components.mean[0] << " " << k.components.mean[2] << " "
                                        << k.components.variance[0];
  }
}

// The detector's bounds: a still update is still below 7.640625e-5 on the
// first and third components and 0.00058593747 on the second; leaving rest
// keeps the reference angle after more than 8 samples; a settled detector
// with a reference lets go after more than 10 updates at more than
// 0.34906 rad from it.
TEST(ZvMotionStateMachine, DetectorBounds) {
  struct StillCase {
    float v[3];
    uint8_t still;
  };
  const StillCase stills[] = {
      {{7.6e-5f, 0.0f, 0.0f}, 1}, {{7.7e-5f, 0.0f, 0.0f}, 0}, {{0.0f, 0.0f, 7.6e-5f}, 1},
      {{0.0f, 0.0f, 7.7e-5f}, 0}, {{0.0f, 5.85e-4f, 0.0f}, 1}, {{0.0f, 5.87e-4f, 0.0f}, 0},
  };
  for (const StillCase& k : stills) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    frame.aligned = 1;
    m.machine.current = ZV_MOTION_SETTLING;
    const ZVShortStats c = Stats(0.0f, 1.0f, 0.0f, k.v[0], k.v[1], k.v[2]);
    Feed(&m, &frame, c, c, 0.0f);
    EXPECT_EQ(m.still, k.still) << k.v[0] << " " << k.v[1] << " " << k.v[2];
  }
  for (uint32_t samples : {8u, 9u}) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    frame.aligned = 1;
    m.machine.current = ZV_MOTION_SETTLING;
    m.samples = samples;
    const ZVShortStats off = Stats(0.02f, 1.0f, 0.0f);  // event 4
    Feed(&m, &frame, off, off, 0.7f);
    EXPECT_EQ(m.hasReference, samples > 8 ? 1 : 0) << samples;
    if (samples > 8) {
      EXPECT_FLOAT_EQ(m.referenceAngle, 0.7f);
    }
  }
  struct ReleaseCase {
    uint32_t updates;
    float change;
    uint8_t settled;
  };
  const ReleaseCase releases[] = {{11, 0.35f, 0}, {10, 0.35f, 1}, {11, 0.349f, 1}, {11, -0.35f, 0}};
  for (const ReleaseCase& k : releases) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    frame.aligned = 1;
    m.machine.current = ZV_MOTION_SETTLING;
    m.hasReference = 1;
    m.referenceAngle = 0.5f;
    m.settled = 1;
    m.settledIndex = 3;
    m.updates = k.updates;
    const ZVShortStats rest = Stats(0.0f, 1.0f, 0.0f);
    Feed(&m, &frame, rest, rest, 0.5f + k.change);
    EXPECT_EQ(m.settled, k.settled) << k.updates << " " << k.change;
    EXPECT_EQ(m.settledIndex, k.settled ? 3 : -1) << k.updates << " " << k.change;
  }
}

// The resting attitude's bounds while moving: a run restarts on a spread
// above 0.05148 or a tilt more than 0.2618 rad from its first, locks after
// more than five batches unless below 0.43633 rad outside a drive, and a
// lock lets go on a change above 0.34906 rad or a spread above 0.12185.
// Released, the reference locks again on the second batch near it, and
// goes after 40 batches away from it.
TEST(ZvMotionStateMachine, RestingAttitudeBounds) {
  const float v = 0.01f;  // moving
  const ZVShortStats moving = Stats(0.0f, 1.0f, 0.0f, v, v, v);
  auto axes = [](float spread) { return Stats(0.0f, 0.0f, -1.0f, spread * spread, 0.0f, 0.0f); };
  auto start = [](ZVMotionStateMachine20* m, ZVGravityFrame* f) {
    m->machine.current = ZV_MOTION_MOVING;
    f->aligned = 1;
  };
  struct RunCase {
    const char* what;
    float firstTilt, sixthTilt, sixthSpread;
    bool locks;
  };
  const RunCase runs[] = {
      {"steady", 1.2f, 1.2f, 0.0f, true},
      {"spread 0.051", 1.2f, 1.2f, 0.051f, true},
      {"spread 0.052", 1.2f, 1.2f, 0.052f, false},
      {"0.261 rad from the first", 1.2f, 1.461f, 0.0f, true},
      {"0.263 rad from the first", 1.2f, 1.463f, 0.0f, false},
      {"at 0.4366 rad", 0.4366f, 0.4366f, 0.0f, true},
      {"at 0.4360 rad", 0.436f, 0.436f, 0.0f, false},
  };
  for (const RunCase& k : runs) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    start(&m, &frame);
    for (int i = 0; i < 5; ++i) Feed(&m, &frame, moving, axes(0.0f), k.firstTilt);
    Feed(&m, &frame, moving, axes(k.sixthSpread), k.sixthTilt);
    EXPECT_EQ(m.locked != 0, k.locks) << k.what;
  }
  struct ReleaseCase {
    const char* what;
    float change, spread;
    bool released;
  };
  const ReleaseCase releases[] = {
      {"a change of 0.35", 0.35f, 0.0f, true},   {"a change of 0.348", 0.348f, 0.0f, false},
      {"a spread of 0.122", 0.0f, 0.122f, true}, {"a spread of 0.1217", 0.0f, 0.1217f, false},
  };
  for (const ReleaseCase& k : releases) {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    start(&m, &frame);
    for (int i = 0; i < 6; ++i) Feed(&m, &frame, moving, axes(0.0f), 1.2f);
    ASSERT_TRUE(m.locked) << k.what;
    Feed(&m, &frame, moving, axes(k.spread), 1.2f + k.change);
    EXPECT_EQ(m.locked == 0, k.released) << k.what;
  }
  // Released by a jump, the reference stays: back near it, the second
  // batch locks again; 40 batches away keep it, the 41st clears it (a
  // spread of exactly 0 would clear it at once).
  const float w = 0.01f;
  {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    start(&m, &frame);
    for (int i = 0; i < 6; ++i) Feed(&m, &frame, moving, axes(w), 1.2f);
    Feed(&m, &frame, moving, axes(w), 1.7f);
    ASSERT_FALSE(m.locked);
    Feed(&m, &frame, moving, axes(w), 1.25f);
    EXPECT_FALSE(m.locked);
    Feed(&m, &frame, moving, axes(w), 1.25f);
    EXPECT_TRUE(m.locked);
    EXPECT_FLOAT_EQ(m.attitudeReference, 1.25f);
  }
  {
    ZVMotionStateMachine20 m;
    ZVGravityFrame frame;
    start(&m, &frame);
    for (int i = 0; i < 6; ++i) Feed(&m, &frame, moving, axes(w), 1.2f);
    Feed(&m, &frame, moving, axes(w), 1.7f);  // released: counting from here
    for (int i = 0; i < 40; ++i) Feed(&m, &frame, moving, axes(w), 1.7f);
    EXPECT_TRUE(m.hasAttitudeReference);
    Feed(&m, &frame, moving, axes(w), 1.7f);
    EXPECT_FALSE(m.hasAttitudeReference);
  }
}

TEST(ZvActivityMachine, TypeCodeEvents) {
  struct Case {
    uint32_t type;
    float speed;
    uint8_t event;
  };
  const Case cases[] = {
      {0x30000, 5.0f, ZV_ACT_VEHICLE_SPEED}, {0x30000, 7.0f, ZV_ACT_WALKING}, {0x30000, 2.5f, ZV_ACT_WALKING},
      {0x20, 3.0f, ZV_ACT_VEHICLE_SPEED},    {0x20, 0.0f, ZV_ACT_WALKING},    {0x50080, 0.0f, ZV_ACT_WALKING},
      {0x10, 0.0f, ZV_ACT_BIT10},            {0x40, 0.0f, ZV_ACT_BIT40},      {0x71000, 0.0f, ZV_ACT_DRIVING},
      {0x81000, 9.0f, ZV_ACT_DRIVING},       {0x20080, 0.0f, ZV_ACT_DRIVING}, {2, 0.0f, ZV_ACT_STATIC},
      {0xC, 0.0f, ZV_ACT_OTHER},             {0, 0.0f, ZV_ACT_OTHER},
  };
  for (const Case& k : cases) EXPECT_EQ(zv_activity_type_event(k.type, k.speed), k.event) << std::hex << k.type;
}

// Walks through the rows: each step an event (or a feed) and the state
// and counters after it.
TEST(ZvActivityMachine, Rows) {
  ZVActivityMachine m;
  EXPECT_EQ(m.machine.current, 0);
  EXPECT_EQ(m.startPair[0], 20u);
  EXPECT_EQ(m.startPair[1], 117u);
  ZVActivityInput in{};
  in.now = 1000000000;
  in.lastStepIncrease = in.now - 1000000;
  in.positioningTime = 0;
  auto set = [&](float steps, uint8_t fast) {
    in.steps = steps;
    in.fastByPositioning = fast;
    m.feed(in, false, false);  // the record only (and the sums' check)
  };
  set(0.0f, 0);
  m.typeEvent(0x20, 0.0f);  // walking: 0 -> 1
  EXPECT_EQ(m.machine.current, 1);
  m.level = 3;
  m.typeEvent(0x20, 0.0f);  // no steps: 1 -> 2 with A = 0 and level 1
  EXPECT_EQ(m.machine.current, 2);
  EXPECT_EQ(m.level, 1u);
  // Twenty static events count A up, the 21st goes back to 1.
  for (int i = 0; i < 20; ++i) m.typeEvent(2, 0.0f);
  EXPECT_EQ(m.machine.current, 2);
  EXPECT_EQ(m.counterA, 20);
  m.typeEvent(2, 0.0f);
  EXPECT_EQ(m.machine.current, 1);
  // Driving without evidence stays; with evidence 1 -> 5.
  m.typeEvent(0x71000, 0.0f);
  EXPECT_EQ(m.machine.current, 1);
  const float none[3] = {0, 0, 0};
  const float arm[3] = {0.0f, 0.03f, 0.0f};  // 0.03 / 24 = 0.00125 > 0.0012
  m.addLikelihoods(arm, none);
  m.typeEvent(0x71000, 0.0f);
  EXPECT_EQ(m.machine.current, 5);
  // Driving: walking without steps keeps it (level 1), with steps back to 1.
  m.typeEvent(0x20, 0.0f);
  EXPECT_EQ(m.machine.current, 5);
  set(3.0f, 0);
  m.typeEvent(0x20, 0.0f);
  EXPECT_EQ(m.machine.current, 1);
  // Bluetooth: 7 with level 3; its loss with a recent step and slow: 1.
  m.feed(in, false, false);
  in.bluetooth = 1;
  m.feed(in, true, false);
  EXPECT_EQ(m.machine.current, 7);
  EXPECT_EQ(m.level, 3u);
  in.bluetooth = 0;
  m.feed(in, true, false);
  EXPECT_EQ(m.machine.current, 1);
  EXPECT_EQ(m.level, 1u);
  // Bluetooth again, lost without a step for two minutes: driving (5).
  in.bluetooth = 1;
  m.feed(in, true, false);
  in.bluetooth = 0;
  in.lastStepIncrease = in.now - 120000000;
  m.feed(in, true, false);
  EXPECT_EQ(m.machine.current, 5);
  // Fast by positioning: 6; slow again with a bit-10 type: 5 (level 1).
  in.fastByPositioning = 1;
  m.feed(in, true, false);
  EXPECT_EQ(m.machine.current, 6);
  EXPECT_EQ(m.counterB, 0);
  in.fastByPositioning = 0;
  m.feed(in, false, false);
  m.typeEvent(0x10, 0.0f);
  EXPECT_EQ(m.machine.current, 5);
  // Long static: counter B over 116 while the previous type is 2.
  in.previousType = 2;
  for (int i = 0; i < 117; ++i) m.feed(in, false, false);
  EXPECT_EQ(m.counterB, 117);
  m.typeEvent(2, 0.0f);
  EXPECT_EQ(m.machine.current, 1);
  // Radio state with the baseband-speed flag and no recent speed or step:
  // 9; without the flag nothing.
  in.previousType = 0;
  in.radioState16 = 1;
  in.basebandTime = 0.0f;
  in.lastStepIncrease = 0;
  in.positioningTime = 0;
  m.feed(in, true, false);
  EXPECT_EQ(m.machine.current, 1);
  m.feed(in, true, true);
  EXPECT_EQ(m.machine.current, 9);
  // The sums against driving: event 13 takes 9 back to 5.
  const float ss[3] = {0.2f, 0.0f, 0.0f};
  m.addLikelihoods(ss, none);
  m.feed(in, false, false);
  EXPECT_EQ(m.machine.current, 5);
}

TEST(ZvActivityMachine, LikelihoodSums) {
  ZVActivityMachine m;
  const float one[3] = {1.0f, 2.0f, 3.0f}, zero[3] = {0, 0, 0};
  for (int i = 0; i < 24; ++i) m.addLikelihoods(one, zero);
  EXPECT_FLOAT_EQ(m.sumSS, 24.0f);
  // Past 24 values the dropped one is taken off first.
  const float two[3] = {2.0f, 2.0f, 2.0f};
  m.addLikelihoods(two, one);
  EXPECT_FLOAT_EQ(m.sumSS, 25.0f);
  EXPECT_FLOAT_EQ(m.sumArm, 48.0f);
  EXPECT_FLOAT_EQ(m.sumStowed, 71.0f);
  // A sum that goes negative or is not a number is 0.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[3] = {-100.0f, inf, nan};
  m.addLikelihoods(bad, zero);
  EXPECT_EQ(m.sumSS, 0.0f);
  EXPECT_EQ(m.sumArm, 0.0f);
  EXPECT_EQ(m.sumStowed, 0.0f);
  EXPECT_EQ(m.count, 26);
}

// The guards' bounds, each on both sides: long static (counter B above 45
// with a step less than 235.52 s old, or above 116), a recent step for
// leaving Bluetooth (less than 120 s), the driving evidence's stowed and
// combined sums, the sums against driving (event 13) and the radio's
// event 12 (the baseband speed more than 45 s old, no step for more than
// 30 s, no positioning speed for more than 10 s).
TEST(ZvActivityMachine, GuardBounds) {
  constexpr uint64_t kNow = 300000000;
  struct Case {
    const char* what;
    uint8_t state;
    int32_t counterB;       // before the feed, whose previous type is 2
    uint64_t stepAgo;       // 0: no step
    float sums[3];          // semi-stationary, driving-arm, driving-stowed
    uint8_t classify;       // the feed with the classification flag and the radio
    uint64_t basebandAgo, positioningAgo;
    uint32_t type;          // the type-code event after the feed (0: none)
    uint8_t want;
  };
  const Case cases[] = {
      {"B 46, a step 235.519999 s ago", 5, 45, 235519999, {}, 0, 0, 0, 2, 1},
      {"B 46, a step 235.52 s ago", 5, 45, 235520000, {}, 0, 0, 0, 2, 5},
      {"B 45, a recent step", 5, 44, 1000000, {}, 0, 0, 0, 2, 5},
      {"B 117, no step", 5, 116, 0, {}, 0, 0, 0, 2, 1},
      {"B 116, no step", 5, 115, 0, {}, 0, 0, 0, 2, 5},
      {"Bluetooth lost, a step 119.999999 s ago", 7, 0, 119999999, {}, 1, 1000000, 1000000, 0, 1},
      {"Bluetooth lost, a step 120 s ago", 7, 0, 120000000, {}, 1, 1000000, 1000000, 0, 5},
      {"stowed above semi-stationary by 0.0193", 1, 0, 1000000, {0.0f, 0.0f, 0.0193f}, 0, 0, 0, 0x71000, 5},
      {"stowed above semi-stationary by 0.0191", 1, 0, 1000000, {0.0f, 0.0f, 0.0191f}, 0, 0, 0, 0x71000, 1},
      {"arm and stowed above semi-stationary by 0.0506", 1, 0, 1000000, {0.0028f, 0.0315f, 0.0219f}, 0, 0, 0,
       0x71000, 5},
      {"arm and stowed above semi-stationary by 0.0502", 1, 0, 1000000, {0.0024f, 0.0311f, 0.0215f}, 0, 0, 0,
       0x71000, 1},
      {"semi-stationary over driving by 0.1922", 5, 0, 1000000, {0.0961f, 0.0f, 0.0f}, 0, 0, 0, 0, 1},
      {"semi-stationary over driving by 0.1918", 5, 0, 1000000, {0.0959f, 0.0f, 0.0f}, 0, 0, 0, 0, 5},
      {"radio: baseband 45.000016 s, step 30.000001 s, positioning 10.000001 s", 1, 0, 30000001, {}, 2, 45000016,
       10000001, 0, 9},
      {"radio: baseband 45 s old", 1, 0, 30000001, {}, 2, 45000000, 10000001, 0, 1},
      {"radio: a step 30 s ago", 1, 0, 30000000, {}, 2, 45000016, 10000001, 0, 1},
      {"radio: positioning 10 s old", 1, 0, 30000001, {}, 2, 45000016, 10000000, 0, 1},
  };
  for (const Case& k : cases) {
    ZVActivityMachine m;
    m.machine.current = k.state;
    m.counterB = k.counterB;
    const float none[3] = {0.0f, 0.0f, 0.0f};
    m.addLikelihoods(k.sums, none);
    ZVActivityInput in{};
    in.now = kNow;
    in.lastStepIncrease = k.stepAgo != 0 ? kNow - k.stepAgo : 0;
    in.previousType = 2;
    in.radioState16 = k.classify == 2 ? 1 : 0;
    in.basebandTime = static_cast<float>(kNow - k.basebandAgo);  // the times used are exact in a float
    in.positioningTime = kNow - k.positioningAgo;
    m.feed(in, k.classify != 0, k.classify == 2);
    if (k.type != 0) m.typeEvent(k.type, 0.0f);
    EXPECT_EQ(m.machine.current, k.want) << k.what;
  }
}

}  // namespace
