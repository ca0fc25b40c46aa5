// The motion alarms (motion/zvalarms.h).
#include "motion/zvalarms.h"

#include <cstring>

#include "motion/zvlog.h"

namespace {

bool TrackerA(const ZVAlarmSnapshot& s) { return ((s.flags >> 8) & 0x73) != 0; }
bool TrackerB(const ZVAlarmSnapshot& s) { return (s.motionCode & 0x70) != 0 || s.motionCode == 32; }
bool TrackerC(const ZVAlarmSnapshot& s) {
  return s.motionCode == 1 || s.motionCode == 2 || s.motionCode == 4 || s.motionCode == 12;
}

}  // namespace

void ZVMotionAlarms::reset() {
  for (Tracker& t : trackers) t = {0, 0, 0};
  for (int i = 0; i < kTriggers; ++i) {
    triggerStart[i] = kNone;
    triggerDuration[i] = kNone;
  }
}

// Arming leaves triggerStart alone, so a condition that has already held for the whole duration
// fires on the next snapshot.
bool ZVMotionAlarms::armTrigger(uint32_t trigger, uint64_t duration) {
  if (trigger >= kTriggers) {
    zvl_log(1, ZvlFormat::InvalidTrigger, static_cast<int>(trigger));
    return false;
  }
  triggerDuration[trigger] = duration;
  return true;
}

bool ZVMotionAlarms::clearTrigger(uint32_t trigger) {
  if (trigger >= kTriggers) {
    zvl_log(1, ZvlFormat::InvalidTrigger, static_cast<int>(trigger));
    return false;
  }
  triggerDuration[trigger] = kNone;
  return true;
}

// A nonzero byte 1 clears the trigger and zero arms it. The trigger number lies in bytes 4 to 7
// and the duration in 8 to 15, so the slot must hold at least 16 bytes.
bool ZVMotionAlarms::command(const uint8_t* slot) {
  if (slot[0] != 3) return false;
  uint32_t trigger;
  uint64_t duration;
  std::memcpy(&trigger, slot + 4, 4);
  std::memcpy(&duration, slot + 8, 8);
  return slot[1] != 0 ? clearTrigger(trigger) : armTrigger(trigger, duration);
}

void ZVMotionAlarms::onSnapshot(const ZVAlarmSnapshot& s) {
  const uint64_t a = s.time;
  const bool holds[3] = {TrackerA(s), TrackerB(s), TrackerC(s)};
  for (int k = 0; k < 3; ++k) {
    Tracker& t = trackers[k];
    if (!t.active && holds[k]) t.start = a;
    // The end follows the clock while the condition holds and moves once more on the first
    // snapshot without it.
    if (t.active && !holds[k]) t.end = a;
    t.active = holds[k] ? 1 : 0;
    if (holds[k]) t.end = a;
  }
  auto run = [&](int i) {
    if (triggerStart[i] == kNone || triggerStart[i] > a) triggerStart[i] = a;
  };
  auto stop = [&](int i) { triggerStart[i] = kNone; };

  // 10 and 11: a walk (B) right after a long enough stretch of A or C.
  const Tracker& b = trackers[1];
  // With A held from 0 to 12000000, a B that starts at 70000000 still follows (the limit is
  // 71999999), and one that starts at 72000000 does not. A tracker fresh from reset() has length
  // zero and fails the first test.
  auto follows = [&](const Tracker& t, uint64_t least) {
    return t.end - t.start >= least && (t.active || b.start <= t.end + 59999999ull);
  };
  if (b.active && follows(trackers[0], 10000001ull)) {
    run(10);
  } else {
    stop(10);
  }
  if (b.active && follows(trackers[2], 15000001ull)) {
    run(11);
  } else {
    stop(11);
  }
  // Read before run(0) and stop(0) below, so trigger 6 takes over the start that trigger 0 had at
  // the previous snapshot.
  const uint64_t start0 = triggerStart[0];
  if (s.flags & 0x40) {
    // triggerStart[2] still describes the previous snapshot here. The start of 12 is pushed along
    // while 2 was running and then stays put, so 12 measures how long 0x40 has lasted since 0x10
    // went away.
    if (triggerStart[2] != kNone) triggerStart[12] = a;
  } else {
    stop(12);
  }
  if (s.firstFlag) {
    run(1);
    triggerStart[6] = start0;
  } else {
    stop(1);
    stop(6);
  }
  (s.flags & 3) ? run(0) : stop(0);
  (s.flags & 0x10) ? run(2) : stop(2);
  (s.flags & 0x40) ? run(3) : stop(3);
  if (s.flags & 0x7300) {
    run(4);
    stop(5);
  } else {
    run(5);
    stop(4);
  }
  s.count >= 2 ? run(16) : stop(16);
  run(9);
  (s.flags & 0x70) ? run(13) : stop(13);
  s.secondFlag ? run(14) : stop(14);

  for (int i = 0; i < kTriggers; ++i) {
    const uint64_t start = triggerStart[i];
    if (triggerDuration[i] == kNone || start == kNone || !(start < a) || a - start < triggerDuration[i]) continue;
    zvl_log(1, ZvlFormat::AlarmTriggered, i);
    // One shot: the trigger must be armed again to fire again. Its start is kept, so a new
    // duration is measured from the same moment. The reported elapsed time can exceed the
    // duration, as firing waits for a snapshot.
    triggerDuration[i] = kNone;
    ++fired;
    const bool streaming = sink_->streaming();
    uint8_t report[kReportBytes] = {};
    report[0] = 5;
    report[1] = streaming ? 1 : 0;
    const uint32_t id = static_cast<uint32_t>(i);
    const uint64_t elapsed = a - start;
    std::memcpy(report + 4, &id, 4);
    std::memcpy(report + 8, &elapsed, 8);
    sink_->sendReport(report, sizeof report, a);
    if (!streaming) sink_->wake(1);
  }
}
