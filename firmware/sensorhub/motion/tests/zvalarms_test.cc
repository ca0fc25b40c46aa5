// The motion alarms: arming from the host's command, triggers starting and
// firing on the motion state, the report and the wake, and commands out of
// range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel_test.h"
#include "motion/zvalarms.h"
#include "motion/zvlog.h"

namespace {

struct FakeSink : ZVAlarmSink {
  struct Report {
    uint8_t bytes[16];
    uint64_t now;
  };
  std::vector<Report> reports;
  std::vector<uint32_t> wakes;
  bool isStreaming = false;
  void sendReport(const uint8_t* bytes, uint32_t length, uint64_t now) override {
    Report r{};
    std::memcpy(r.bytes, bytes, length < 16 ? length : 16);
    r.now = now;
    reports.push_back(r);
  }
  void wake(uint32_t reason) override { wakes.push_back(reason); }
  bool streaming() override { return isStreaming; }
};

uint8_t* AlarmCommand(uint8_t slot[248], uint8_t clear, uint32_t trigger, uint64_t duration) {
  std::memset(slot, 0, 248);
  slot[0] = 3;
  slot[1] = clear;
  std::memcpy(slot + 4, &trigger, 4);
  std::memcpy(slot + 8, &duration, 8);
  return slot;
}

ZVAlarmSnapshot At(uint64_t t, uint32_t flags = 0, uint32_t code = 0) { return {t, flags, code, 0, 0, 0}; }

class ZvAlarms : public zvtest::MotionKernelTest {};

TEST_F(ZvAlarms, ADurationOfZeroFiresOnTheNextSnapshotAndWakes) {
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming);
    Exec([&] {
      FakeSink sink;
      sink.isStreaming = streaming;
      ZVMotionAlarms alarms(&sink);
      uint8_t slot[248];
      EXPECT_TRUE(alarms.command(AlarmCommand(slot, 0, 9, 0)));
      alarms.onSnapshot(At(1000));  // trigger 9 starts here: not yet
      EXPECT_TRUE(sink.reports.empty());
      alarms.onSnapshot(At(3000));
      ASSERT_EQ(sink.reports.size(), 1u);
      const uint8_t* r = sink.reports[0].bytes;
      EXPECT_EQ(r[0], 5);
      EXPECT_EQ(r[1], streaming ? 1 : 0);
      uint32_t id;
      uint64_t elapsed;
      std::memcpy(&id, r + 4, 4);
      std::memcpy(&elapsed, r + 8, 8);
      EXPECT_EQ(id, 9u);
      EXPECT_EQ(elapsed, 2000u);
      EXPECT_EQ(sink.wakes, streaming ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
      // Firing disarms it.
      EXPECT_EQ(alarms.triggerDuration[9], ZVMotionAlarms::kNone);
      alarms.onSnapshot(At(5000));
      EXPECT_EQ(sink.reports.size(), 1u);
    });
  }
}

TEST_F(ZvAlarms, TriggersFireWhenTheirConditionLastsTheDuration) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    alarms.armTrigger(2, 5000000);  // flags & 0x10 for 5 s
    alarms.armTrigger(4, 1000);     // flags & 0x7300 ...
    alarms.armTrigger(5, 1000);     // ... and trigger 5 while not
    alarms.onSnapshot(At(1000000, 0x10));
    alarms.onSnapshot(At(3000000, 0x10));
    alarms.onSnapshot(At(4000000, 0));  // interrupted: starts again
    alarms.onSnapshot(At(5000000, 0x10));
    alarms.onSnapshot(At(9000000, 0x10));
    EXPECT_EQ(alarms.triggerDuration[2], 5000000u);  // 4 s so far
    alarms.onSnapshot(At(10000000, 0x10));
    EXPECT_EQ(alarms.triggerDuration[2], ZVMotionAlarms::kNone);
    // Trigger 5 ran from the start (no 0x7300), trigger 4 never.
    EXPECT_EQ(alarms.triggerDuration[5], ZVMotionAlarms::kNone);
    EXPECT_EQ(alarms.triggerDuration[4], 1000u);
    EXPECT_EQ(sink.reports.size(), 2u);
  });
}

// Trigger 11: walking (B) after a still stretch of tracker C lasting more
// than 15 s.
TEST_F(ZvAlarms, TriggerElevenNeedsMoreThanFifteenSecondsOfC) {
  struct Case {
    uint64_t still;
    bool started;
  };
  for (const Case& k : {Case{15000000, false}, Case{15000001, true}}) {
    SCOPED_TRACE(k.still);
    Exec([&] {
      FakeSink sink;
      ZVMotionAlarms alarms(&sink);
      alarms.onSnapshot(At(1000000, 0, 1));                // C begins
      alarms.onSnapshot(At(1000000 + k.still, 0, 0x10));  // C ends, walking: B
      EXPECT_EQ(alarms.triggerStart[11] != ZVMotionAlarms::kNone, k.started);
    });
  }
}

// The host's alarm command: other ids, triggers out of range, clearing.
TEST_F(ZvAlarms, CommandsOutOfRangeChangeNothing) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    uint8_t slot[248];
    struct Case {
      uint8_t id;
      uint8_t clear;
      uint32_t trigger;
      bool taken;
    };
    const Case cases[] = {
        {1, 0, 9, false},  {4, 0, 9, false},   {3, 0, 22, false},         {3, 1, 22, false},
        {3, 0, 255, false}, {3, 0, 0xFFFFFFFF, false}, {3, 0, 21, true}, {3, 1, 21, true},
    };
    for (const Case& k : cases) {
      AlarmCommand(slot, k.clear, k.trigger, 77);
      slot[0] = k.id;
      EXPECT_EQ(alarms.command(slot), k.taken) << int(k.id) << " " << k.trigger;
    }
    // The last two armed and then cleared trigger 21; nothing else moved.
    for (int i = 0; i < ZVMotionAlarms::kTriggers; ++i) EXPECT_EQ(alarms.triggerDuration[i], ZVMotionAlarms::kNone) << i;
    zvl_log(1, ZvlFormat::Empty);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::InvalidTrigger, 1), 4);
  });
}

// Each trigger's condition on the snapshot, one at a time: the trigger
// runs (starts at the snapshot) under the first snapshot and not under the
// second.
TEST_F(ZvAlarms, EachTriggerRunsOnItsOwnCondition) {
  struct Case {
    int trigger;
    ZVAlarmSnapshot runs, stops;
  };
  const Case cases[] = {
      {0, {1000, 0x1, 0, 0, 0, 0}, {1000, 0x4, 0, 0, 0, 0}},
      {0, {1000, 0x2, 0, 0, 0, 0}, {1000, 0x8, 0, 0, 0, 0}},
      {1, {1000, 0, 0, 1, 0, 0}, {1000, 0, 0, 0, 0, 0}},
      {2, {1000, 0x10, 0, 0, 0, 0}, {1000, 0x20, 0, 0, 0, 0}},
      {3, {1000, 0x40, 0, 0, 0, 0}, {1000, 0x80, 0, 0, 0, 0}},
      {4, {1000, 0x100, 0, 0, 0, 0}, {1000, 0x800, 0, 0, 0, 0}},
      {4, {1000, 0x1000, 0, 0, 0, 0}, {1000, 0x8000, 0, 0, 0, 0}},
      {5, {1000, 0x800, 0, 0, 0, 0}, {1000, 0x200, 0, 0, 0, 0}},
      {13, {1000, 0x20, 0, 0, 0, 0}, {1000, 0x80, 0, 0, 0, 0}},
      {13, {1000, 0x10, 0, 0, 0, 0}, {1000, 0x8, 0, 0, 0, 0}},
      {13, {1000, 0x40, 0, 0, 0, 0}, {1000, 0x80, 0, 0, 0, 0}},
      {14, {1000, 0, 0, 0, 1, 0}, {1000, 0, 0, 0, 0, 0}},
      {16, {1000, 0, 0, 0, 0, 2}, {1000, 0, 0, 0, 0, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.trigger);
    Exec([&] {
      FakeSink sink;
      ZVMotionAlarms alarms(&sink);
      alarms.onSnapshot(k.runs);
      EXPECT_EQ(alarms.triggerStart[k.trigger], 1000u);
      alarms.onSnapshot(k.stops);
      EXPECT_EQ(alarms.triggerStart[k.trigger], ZVMotionAlarms::kNone);
    });
  }
}

// Trigger 10: walking (B, motion code 0x10) after more than 10 s of
// tracker A (flag byte 1 & 0x73), begun at most 60 s after A ended (A ends
// at its first snapshot without the flag).
// While A still holds its interval ends at each snapshot: a walk during A
// starts trigger 10 only once A has lasted the 10 s and 1 us.
TEST_F(ZvAlarms, TriggerTenDuringAHoldingA) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    const uint64_t t0 = 1000000;
    alarms.onSnapshot(At(t0, 0x100, 0x10));
    alarms.onSnapshot(At(t0 + 1000000, 0x100, 0x10));
    EXPECT_EQ(alarms.triggerStart[10], ZVMotionAlarms::kNone);
    alarms.onSnapshot(At(t0 + 10000001, 0x100, 0x10));
    EXPECT_EQ(alarms.triggerStart[10], t0 + 10000001);
  });
}

TEST_F(ZvAlarms, TriggerTenFollowsALongEnoughStretchOfA) {
  struct Case {
    uint32_t aFlag;   // the flag word while A holds
    uint64_t aLasts;  // from A's first snapshot to its end
    uint64_t gap;     // from A's end to the walk
    bool started;
  };
  const Case cases[] = {
      {0x100, 10000001, 0, true},          {0x100, 10000000, 0, false},
      {0x200, 10000001, 0, true},          {0x1000, 10000001, 0, true},
      {0x400, 10000001, 0, false},         {0x100, 10000001, 59999999, true},
      {0x100, 10000001, 60000000, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.aFlag << " " << k.aLasts << " " << k.gap);
    Exec([&] {
      FakeSink sink;
      ZVMotionAlarms alarms(&sink);
      const uint64_t t0 = 1000000, end = t0 + k.aLasts;
      alarms.onSnapshot(At(t0, k.aFlag));
      if (k.gap != 0) alarms.onSnapshot(At(end, 0));
      alarms.onSnapshot(At(end + k.gap, 0, 0x10));
      EXPECT_EQ(alarms.triggerStart[10] != ZVMotionAlarms::kNone, k.started);
    });
  }
}

// The command's duration is the u64 at byte 8, armed as the host sent it.
TEST_F(ZvAlarms, TheCommandArmsTheDurationTheHostSent) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    uint8_t slot[248];
    EXPECT_TRUE(alarms.command(AlarmCommand(slot, 0, 9, 0x0000000500000007ull)));
    EXPECT_EQ(alarms.triggerDuration[9], 0x0000000500000007ull);
    EXPECT_TRUE(alarms.command(AlarmCommand(slot, 1, 9, 0)));
    EXPECT_EQ(alarms.triggerDuration[9], ZVMotionAlarms::kNone);
  });
}

// Tracker C holds for the motion codes 1, 2, 4 and 12 alone: only those
// stretches start trigger 11 when a walk follows.
TEST_F(ZvAlarms, TrackerCTakesTheCodesOneTwoFourAndTwelve) {
  struct Case {
    uint32_t code;
    bool started;
  };
  for (const Case& k : {Case{1, true}, Case{2, true}, Case{4, true}, Case{12, true}, Case{3, false}, Case{8, false},
                        Case{13, false}}) {
    SCOPED_TRACE(k.code);
    Exec([&] {
      FakeSink sink;
      ZVMotionAlarms alarms(&sink);
      alarms.onSnapshot(At(1000000, 0, k.code));
      alarms.onSnapshot(At(1000000 + 15000001, 0, 0x10));
      EXPECT_EQ(alarms.triggerStart[11] != ZVMotionAlarms::kNone, k.started);
    });
  }
}

// Trigger 12 needs flag 0x40 and restarts at every snapshot once trigger 2
// has started (as it stood before the snapshot).
TEST_F(ZvAlarms, TriggerTwelveRestartsWhileTriggerTwoRuns) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    alarms.onSnapshot(At(1000, 0x40));  // trigger 2 not started yet
    EXPECT_EQ(alarms.triggerStart[12], ZVMotionAlarms::kNone);
    alarms.onSnapshot(At(2000, 0x50));
    EXPECT_EQ(alarms.triggerStart[12], ZVMotionAlarms::kNone);
    EXPECT_EQ(alarms.triggerStart[2], 2000u);
    alarms.onSnapshot(At(3000, 0x50));
    EXPECT_EQ(alarms.triggerStart[12], 3000u);
    alarms.onSnapshot(At(4000, 0x50));
    EXPECT_EQ(alarms.triggerStart[12], 4000u);
    alarms.onSnapshot(At(5000, 0x10));
    EXPECT_EQ(alarms.triggerStart[12], ZVMotionAlarms::kNone);
  });
}

// Trigger 6 takes trigger 0's start as it stood before the snapshot.
TEST_F(ZvAlarms, TriggerSixTakesTriggerZerosEarlierStart) {
  Exec([&] {
    FakeSink sink;
    ZVMotionAlarms alarms(&sink);
    alarms.onSnapshot(At(1000, 0x1));
    alarms.onSnapshot({2000, 0x1, 0, 1, 0, 0});
    EXPECT_EQ(alarms.triggerStart[6], 1000u);
    alarms.onSnapshot({3000, 0, 0, 0, 0, 0});
    alarms.onSnapshot({4000, 0x1, 0, 1, 0, 0});  // trigger 0 not started before it
    EXPECT_EQ(alarms.triggerStart[6], ZVMotionAlarms::kNone);
    EXPECT_EQ(alarms.triggerStart[0], 4000u);
  });
}

}  // namespace
