// Gesture pre-detection: start and end poses at their boundaries, the axis
// code, the score reaching 5, the candidate's time-out, the 60-s hold, a
// raise from flat to a viewing tilt detected and then turned away, the
// trace events of the aborts and notifications, the motion-started guard
// by start pose and the turn away that ends a held gesture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_test.h"
#include "motion/zvpredetect.h"

namespace {

class ZvPredetect : public zvtest::MotionKernelTest {};

// A unit vector at pose angle deg, tilted towards swivel sw from the x
// axis.
ZVVec3 AtPose(float deg, float sw = 0.0f) {
  const float p = deg / 57.29578f, s = sw / 57.29578f;
  return {std::sin(p) * std::cos(s), std::sin(p) * std::sin(s), -std::cos(p)};
}

TEST(ZvPredetectPoses, StartAndEndPoses) {
  struct Case {
    float deg, swivel;
    uint8_t start, end;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 1, 2},      {19.99f, 0.0f, 1, 2},   {20.01f, 0.0f, 1, 8},   {29.99f, 0.0f, 1, 8},
      {30.01f, 0.0f, 2, 8},    {59.99f, 0.0f, 2, 8},   {60.01f, 0.0f, 6, 8},   {50.0f, 90.0f, 2, 1},
      {50.0f, 29.99f, 2, 8},   {50.0f, 40.0f, 2, 0},   {124.99f, 0.0f, 6, 8},  {125.01f, 0.0f, 7, 8},
      {135.01f, 0.0f, 7, 6},   {180.0f, 0.0f, 7, 6},
  };
  for (const Case& k : cases) {
    const ZVVec3 v = AtPose(k.deg, k.swivel);
    EXPECT_EQ(zv_start_pose(v), k.start) << k.deg << " " << k.swivel;
    EXPECT_EQ(zv_end_pose(v), k.end) << k.deg << " " << k.swivel;
  }
  // No length: no pose.
  EXPECT_EQ(zv_start_pose({0.0f, 0.0f, 0.0f}), 0);
  EXPECT_EQ(zv_end_pose({0.0f, 0.0f, 0.0f}), 0);
  EXPECT_NEAR(zv_rotation_deg(AtPose(0.0f), AtPose(50.0f)), 50.0f, 1e-3f);
  EXPECT_FLOAT_EQ(zv_rotation_deg({0, 0, 0}, AtPose(50.0f)), 0.0f);
}

TEST(ZvPredetectPoses, AxisCode) {
  struct Case {
    float a, b;
    uint8_t code, axis;
  };
  const Case cases[] = {{0.5f, 0.1f, 4, 0}, {-0.5f, 0.1f, 3, 0}, {0.1f, 0.5f, 2, 1}, {0.1f, -0.5f, 1, 1}, {0, 0, 1, 1}};
  for (const Case& k : cases) {
    uint8_t axis = 9;
    EXPECT_EQ(zv_gesture_axis_code(k.a, k.b, &axis), k.code) << k.a << " " << k.b;
    EXPECT_EQ(axis, k.axis);
  }
}

struct Seen {
  std::vector<uint8_t> codes;
};
void Record(const ZVGestureNotification& n, uint64_t, void* user) {
  static_cast<Seen*>(user)->codes.push_back(n.code);
  EXPECT_EQ(n.mode, 1);
}

ZVGesturePredetector* Fresh(Seen* seen) {
  static ZVGesturePredetector d;
  zv_predetect_init(&d);
  d.notify = Record;
  d.user = seen;
  return &d;
}

// 4.4 + 0.6 reaches 5: the confirm check (no reference time) detects.
TEST_F(ZvPredetect, ScoreOfFiveConfirms) {
  Exec([] {
    struct Case {
      float score;
      uint8_t state;
    };
    const Case cases[] = {{4.4f + 0.6f, 2}, {4.3f + 0.6f, 1}};
    for (const Case& k : cases) {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      d->machine.current = 1;
      d->score = k.score;
      d->now = 5000000;
      zv_predetect_event(d, 3);
      EXPECT_EQ(d->machine.current, k.state) << k.score;
      EXPECT_EQ(seen.codes, k.state == 2 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
      if (k.state == 2) {
        EXPECT_EQ(d->detectionTime, 5000000u);
      }
    }
  });
}

// A candidate without a score evaluation on a busy window times out only
// after more than 2 s; the invalid end pose is logged.
TEST_F(ZvPredetect, CandidateTimesOutAfterTwoSeconds) {
  Exec([] {
    Seen seen;
    ZVGesturePredetector* d = Fresh(&seen);
    for (int i = 0; i < 32; ++i) zv_ring_push(&d->windowB, ZVVec3{i % 2 ? 2.0f : -2.0f, 0.0f, -1.0f});
    d->machine.current = 1;
    d->startTime = 1000000;
    d->now = 3000000;
    zv_predetect_event(d, 2);
    EXPECT_EQ(d->machine.current, 1);
    d->now = 3000001;
    zv_predetect_event(d, 2);
    EXPECT_EQ(d->machine.current, 0);
    EXPECT_EQ(d->startTime, 0u);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::GestureAbortPose, 3), 1);
    EXPECT_TRUE(seen.codes.empty());
  });
}

// A candidate whose window has gone quiet (no motion started) is given
// up only after more than 600 ms: at 600 ms it is kept, a microsecond
// more ends it; a busy window keeps it either way.
TEST_F(ZvPredetect, AQuietCandidateIsGivenUpAfterSixHundredMilliseconds) {
  Exec([] {
    struct Case {
      uint64_t elapsed;
      float swing;  // g, alternating on x: 0 a still window
      uint8_t state;
    };
    const Case cases[] = {{600000, 0.0f, 1}, {600001, 0.0f, 0}, {600001, 2.0f, 1}, {1999999, 2.0f, 1}};
    for (const Case& k : cases) {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      for (int i = 0; i < 32; ++i) zv_ring_push(&d->windowB, ZVVec3{i % 2 ? k.swing : -k.swing, 0.0f, -1.0f});
      d->machine.current = 1;
      d->startTime = 1000000;
      d->now = d->startTime + k.elapsed;
      d->scoreTime = d->now;  // a score evaluated just now
      zv_predetect_event(d, 2);
      EXPECT_EQ(d->machine.current, k.state) << k.elapsed << " " << k.swing;
      EXPECT_TRUE(seen.codes.empty());
    }
  });
}

// A detection held for 60 s is kept; a microsecond more clears it without
// a notification.
TEST_F(ZvPredetect, HeldForSixtySeconds) {
  Exec([] {
    Seen seen;
    ZVGesturePredetector* d = Fresh(&seen);
    d->machine.current = 2;
    d->detectionTime = 1000000;
    d->endDirection = d->held = AtPose(50.0f, 90.0f);
    d->now = 61000000;
    zv_predetect_event(d, 4);
    EXPECT_EQ(d->machine.current, 2);
    d->now = 61000001;
    zv_predetect_event(d, 4);
    EXPECT_EQ(d->machine.current, 0);
    EXPECT_EQ(d->detectionTime, 0u);
    EXPECT_TRUE(seen.codes.empty());
  });
}

// Flat on the table, then raised to a 50-degree viewing tilt about x and
// held: the gesture starts and is detected; laid face down it ends.
TEST_F(ZvPredetect, RaiseToViewDetectedAndTurnedAway) {
  Exec([] {
    Seen seen;
    ZVGesturePredetector* d = Fresh(&seen);
    uint64_t t = 1000000;
    auto feed = [&](const ZVVec3& v, int n) {
      for (int i = 0; i < n; ++i, t += 20000) zv_predetect_sample(d, v, t);
    };
    feed(AtPose(0.0f), 40);
    EXPECT_EQ(d->startPose, 1);
    EXPECT_TRUE(seen.codes.empty());
    for (int i = 1; i <= 25; ++i) feed(AtPose(2.0f * i, 90.0f), 1);
    feed(AtPose(50.0f, 90.0f), 40);
    ASSERT_GE(seen.codes.size(), 2u);
    EXPECT_EQ(seen.codes[0], 4);
    EXPECT_EQ(seen.codes[1], 1);
    EXPECT_EQ(d->machine.current, 2);
    for (int i = 1; i <= 13; ++i) feed(AtPose(50.0f + 10.0f * i, 90.0f), 1);
    feed(AtPose(180.0f), 40);
    EXPECT_EQ(seen.codes.back(), 2);
    EXPECT_EQ(d->machine.current, 0);
  });
}

// The confirm check against the service's reference time: an end pose
// back at the start's angle within 1 s, or one about 90 degrees within
// 2 s, cancels (code 7); later it is a detection (code 1).
TEST_F(ZvPredetect, ConfirmCheckCancelsSoonAfterTheReference) {
  Exec([] {
    struct Case {
      ZVVec3 end;
      uint64_t dt;
      uint8_t code;
    };
    const Case cases[] = {{{0, 0, -1}, 999999, 7}, {{0, 0, -1}, 1000000, 1},
                          {{0, 1, 0}, 1999999, 7},  {{0, 1, 0}, 2000000, 1}};
    for (const Case& k : cases) {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      d->machine.current = 1;
      d->score = 5.0f;
      d->startPose = 1;
      d->startDirection = {0, 0, -1};
      d->endDirection = k.end;
      d->now = 5000000;
      d->referenceTime = d->now - k.dt;
      zv_predetect_event(d, 3);
      EXPECT_EQ(seen.codes, std::vector<uint8_t>{k.code}) << k.dt;
      EXPECT_EQ(d->machine.current, k.code == 1 ? 2 : 0) << k.dt;
    }
  });
}

// The trace events as the host reads them from the profile queue: an
// abort (513) with its reason (1 an invalid view pose, 2 too little
// rotation, 3 too much dynamics), the start pose and the end pose; every
// notification (1281, its code), a callback set or not. A candidate kept
// and a score short of 5 record none.
TEST_F(ZvPredetect, TraceEventsReachTheProfileQueue) {
  struct Case {
    const char* name;
    uint8_t startPose, endPose;
    ZVVec3 end;
    uint32_t reason;
    ZvlFormat line;
    uint32_t words;
  };
  const Case cases[] = {
      {"end pose 6", 1, 6, AtPose(140.0f), 1, ZvlFormat::GestureAbortPose, 3},
      {"end pose 0", 2, 0, AtPose(50.0f, 40.0f), 1, ZvlFormat::GestureAbortPose, 3},
      {"turned 20 degrees", 1, 8, AtPose(20.0f), 2, ZvlFormat::GestureAbortRotation, 2},
      {"turned 50 degrees", 1, 1, AtPose(50.0f, 90.0f), 3, ZvlFormat::GestureAbortDynamics, 3},
      {"turned 40 degrees", 1, 1, AtPose(40.0f, 90.0f), 3, ZvlFormat::GestureAbortDynamics, 3},
  };
  for (const Case& k : cases) {
    std::vector<std::vector<uint32_t>> events;
    Exec([&] {
      zvtest::TraceQueue queue;
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      d->machine.current = 1;
      d->startPose = k.startPose;
      d->endPose = k.endPose;
      d->startDirection = AtPose(0.0f);
      d->endDirection = k.end;
      d->startTime = 1000000;
      d->now = 3000000;
      zv_predetect_event(d, 2);  // not yet timed out
      d->now = 3000001;
      zv_predetect_event(d, 2);
      EXPECT_EQ(d->machine.current, 0) << k.name;
      // The abort's own line, and no other abort line.
      for (ZvlFormat f : {ZvlFormat::GestureAbortPose, ZvlFormat::GestureAbortRotation, ZvlFormat::GestureAbortDynamics})
        EXPECT_EQ(zvtest::Logged(f, f == ZvlFormat::GestureAbortRotation ? 2 : 3), f == k.line ? 1 : 0) << k.name;
      events = queue.Take();
    });
    const std::vector<std::vector<uint32_t>> expected = {{0x0C010203, k.reason, 513, k.startPose, k.endPose, 0, 0}};
    EXPECT_EQ(events, expected) << k.name;
  }
  std::vector<std::vector<uint32_t>> events;
  Exec([&] {
    zvtest::TraceQueue queue;
    Seen seen;
    ZVGesturePredetector* d = Fresh(&seen);
    d->machine.current = 1;
    d->score = 4.9f;
    zv_predetect_event(d, 3);  // short of 5: nothing
    d->score = 5.0f;
    d->startPose = 1;
    d->startDirection = d->endDirection = AtPose(0.0f);
    d->now = 5000000;
    d->referenceTime = d->now - 1;
    zv_predetect_event(d, 3);  // cancelled: 7
    d->notify = nullptr;
    d->machine.current = 1;
    d->score = 5.0f;
    zv_predetect_event(d, 3);  // detected, no callback: 1 all the same
    EXPECT_EQ(d->machine.current, 2);
    EXPECT_EQ(seen.codes, std::vector<uint8_t>{7});
    // The notify line only for the notification a callback was given.
    EXPECT_EQ(zvtest::Logged(ZvlFormat::GestureNotify, 4), 1);
    events = queue.Take();
  });
  const std::vector<std::vector<uint32_t>> expected = {{0x0C010503, 7, 1281, 0, 0, 0, 0},
                                                       {0x0C010503, 1, 1281, 0, 0, 0, 0}};
  EXPECT_EQ(events, expected);
}

// One evaluation (event 2) of a fresh candidate turned from `start` to a
// still `end` held at 1 g: the score is 1 when the shape guard admits the
// turn, else what the pending score's decay leaves of `score`.
float Evaluated(const ZVVec3& start, const ZVVec3& end, float score = 0.0f, float magnitude = 1.0f) {
  Seen seen;
  ZVGesturePredetector* d = Fresh(&seen);
  for (int i = 0; i < 8; ++i) zv_ring_push(&d->windowB, end);
  d->magnitudeReference = magnitude;
  d->machine.current = 1;
  d->now = d->startTime = 1000000;
  d->score = score;
  d->startDirection = start;
  d->startPose = zv_start_pose(start);
  d->endDirection = end;
  d->endPose = zv_end_pose(end);
  zv_predetect_event(d, 2);
  EXPECT_EQ(d->machine.current, 1);
  EXPECT_TRUE(seen.codes.empty());
  return d->score;
}

// The shape guard by start pose: from an upright or face-down start the
// turn must be large enough and end low enough; from a tilted start the
// tilt must cross to the other side and stay below 70 degrees.
TEST_F(ZvPredetect, GestureShapeByStartPose) {
  Exec([] {
    struct Case {
      const char* name;
      float start, startSwivel, end, endSwivel;
      float magnitude;
      float score;
    };
    const Case cases[] = {
        {"upright, turned 65 down to 34.9", 100, 90, 34.9f, 90, 1, 1},
        {"upright, ends at 35.1", 100, 90, 35.1f, 90, 1, 0},
        {"upright, turned 50.1", 80, 90, 29.9f, 90, 1, 1},
        {"upright, turned 49.9", 80, 90, 30.1f, 90, 1, 0},
        {"upright, off 1 g", 100, 90, 30, 90, 1.5f, 0},
        {"face down, turned 85", 170, 90, 85, 90, 1, 1},
        {"face down, turned 79.9", 170, 90, 90.1f, 90, 1, 0},
        {"face down 155, ends flat", 155, 90, 10, 90, 1, 0},
        {"face down 161, ends flat", 161, 90, 10, 90, 1, 1},
        {"tilted, crosses to 30", 45, 90, 30, -90, 1, 1},
        {"tilted, crosses to 69.9", 45, 90, 69.9f, -90, 1, 1},
        {"tilted, crosses to 70.1", 45, 90, 70.1f, -90, 1, 0},
        {"tilted, stays on its side", 45, 90, 30, 90, 1, 0},
    };
    for (const Case& k : cases) {
      EXPECT_FLOAT_EQ(Evaluated(AtPose(k.start, k.startSwivel), AtPose(k.end, k.endSwivel), 0.0f, k.magnitude), k.score)
          << k.name;
    }
  });
}

// A pending score decays by 1, never below 0, while the end pose is none,
// flat (2) or face down (6); other end poses keep it.
TEST_F(ZvPredetect, PendingScoreDecays) {
  Exec([] {
    struct Case {
      float end, endSwivel, score, after;
    };
    const Case cases[] = {
        {10, 0, 3.0f, 2.0f}, {140, 0, 3.0f, 2.0f}, {50, 40, 3.0f, 2.0f},
        {10, 0, 0.5f, 0.0f}, {50, 90, 3.0f, 3.0f}, {50, 0, 3.0f, 3.0f},
    };
    for (const Case& k : cases) {
      // No start direction: no start pose, so no shape is admitted.
      EXPECT_FLOAT_EQ(Evaluated({0, 0, 0}, AtPose(k.end, k.endSwivel), k.score), k.after) << k.end << " " << k.endSwivel;
    }
  });
}

// Past 2 s a busy candidate is given up once its last score evaluation
// is more than 300 ms old.
TEST_F(ZvPredetect, PastTwoSecondsTheLastScoreMayBeAtMost300MillisecondsOld) {
  Exec([] {
    for (uint64_t age : {250000ull, 350000ull}) {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      for (int i = 0; i < 32; ++i) zv_ring_push(&d->windowB, ZVVec3{i % 2 ? 2.0f : -2.0f, 0.0f, -1.0f});
      d->machine.current = 1;
      d->startTime = 1000000;
      d->now = 3500000;
      d->scoreTime = d->now - age;
      zv_predetect_event(d, 2);
      EXPECT_EQ(d->machine.current, age > 300000 ? 0 : 1) << age;
    }
  });
}

// The motion-started guard by start pose, at both sides of its bounds: the
// distance between the start and end directions above 0.4, window B's
// variance sum at most 5, and the pose angles' change. A start logs the
// machine's transition under id 1 and notifies 4.
TEST_F(ZvPredetect, MotionStartedByStartPose) {
  struct Case {
    const char* name;
    uint8_t startPose;
    ZVVec3 start, end;
    float swing;  // window B alternates +-swing on x: variance sum swing^2
    bool started;
  };
  const Case cases[] = {
      {"flat, tilted 28 degrees", 1, AtPose(0.0f), AtPose(28.0f), 1.0f, true},
      {"flat, tilted 22 degrees", 1, AtPose(0.0f), AtPose(22.0f), 1.0f, false},
      {"flat, too much motion", 1, AtPose(0.0f), AtPose(28.0f), 2.5f, false},
      {"tilted, back 25 degrees over the top", 2, AtPose(50.0f), AtPose(25.0f, 180.0f), 1.0f, true},
      {"tilted, back 15 degrees over the top", 2, AtPose(40.0f), AtPose(25.0f, 180.0f), 1.0f, false},
      {"upright, back 45 degrees", 6, AtPose(100.0f), AtPose(55.0f), 1.0f, true},
      {"upright, back 35 degrees", 6, AtPose(100.0f), AtPose(65.0f), 1.0f, false},
      {"face down, back 55 degrees", 7, AtPose(130.0f), AtPose(75.0f), 1.0f, true},
      {"face down, back 45 degrees", 7, AtPose(130.0f), AtPose(85.0f), 1.0f, false},
  };
  for (const Case& k : cases) {
    Exec([&] {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      for (int i = 0; i < 32; ++i) zv_ring_push(&d->windowB, ZVVec3{i % 2 ? k.swing : -k.swing, 0.0f, -1.0f});
      d->startPose = k.startPose;
      d->startDirection = k.start;
      d->endDirection = k.end;
      d->now = 1000000;
      zv_predetect_event(d, 2);
      EXPECT_EQ(d->machine.current, k.started ? 1 : 0) << k.name;
      ASSERT_FALSE(seen.codes.empty() && k.started) << k.name;
      if (!k.started) {
        EXPECT_TRUE(seen.codes.empty()) << k.name;
        return;
      }
      EXPECT_EQ(seen.codes[0], 4) << k.name;
      EXPECT_EQ(d->startTime, 1000000u) << k.name;
      // The transition's record: machine 1, event 2, from 0 to 1, then its
      // header.
      const auto& ring = zvl_log_ring().ring;
      const uint32_t header = (4u << 24) | zvl_format_offset(ZvlFormat::FsmTransition);
      bool found = false;
      for (size_t i = 4; i < sizeof ring / sizeof ring[0]; ++i)
        if (ring[i] == header && ring[i - 4] == 1 && ring[i - 3] == 2 && ring[i - 2] == 0 && ring[i - 1] == 1)
          found = true;
      EXPECT_TRUE(found) << k.name;
    });
  }
}

// Held: each evaluation with an end pose adds 1 to the score; a turn of the
// end direction more than 1.05 away from the held one, past 150 degrees
// and on a quiet window, ends the gesture (2).
TEST_F(ZvPredetect, HeldGestureEndsWhenTurnedAway) {
  struct Case {
    const char* name;
    ZVVec3 held, end;
    bool ended;
  };
  const Case cases[] = {
      {"turned 80 degrees to 160", AtPose(80.0f, 90.0f), AtPose(160.0f, 90.0f), true},
      {"turned 60 degrees to 160", AtPose(100.0f, 90.0f), AtPose(160.0f, 90.0f), false},
      {"turned 80 degrees to 145", AtPose(65.0f, 90.0f), AtPose(145.0f, 90.0f), false},
  };
  for (const Case& k : cases) {
    Exec([&] {
      Seen seen;
      ZVGesturePredetector* d = Fresh(&seen);
      d->machine.current = 2;
      d->held = k.held;
      d->endDirection = k.end;
      d->now = d->detectionTime = 5000000;
      zv_predetect_event(d, 4);
      EXPECT_EQ(d->machine.current, k.ended ? 0 : 2) << k.name;
      EXPECT_EQ(seen.codes, k.ended ? std::vector<uint8_t>{2} : std::vector<uint8_t>{}) << k.name;
    });
  }
  Exec([] {
    Seen seen;
    ZVGesturePredetector* d = Fresh(&seen);
    d->machine.current = 2;
    d->held = d->endDirection = AtPose(50.0f, 90.0f);
    d->now = d->detectionTime = 5000000;
    for (uint8_t pose : {1, 1, 0}) {
      d->endPose = pose;
      zv_predetect_event(d, 2);
    }
    EXPECT_EQ(d->score, 2.0f);
    EXPECT_EQ(d->machine.current, 2);
  });
}

}  // namespace
