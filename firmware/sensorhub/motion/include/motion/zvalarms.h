// The motion alarms: 22 timed triggers over the motion state. The host
// arms a trigger with a duration (command 3); a trigger starts when its
// condition begins and fires once the condition has lasted the duration:
// a type-5 report to the host, and a wake of the application processor
// when the motion service is not streaming. Fixed storage; it runs on the
// motion run loop.
#pragma once

#include <cstdint>

// Where the alarms' reports go (the motion service in the image).
class ZVAlarmSink {
 public:
  virtual void sendReport(const uint8_t* bytes, uint32_t length, uint64_t now) = 0;
  virtual void wake(uint32_t reason) = 0;
  virtual bool streaming() = 0;

 protected:
  ~ZVAlarmSink() = default;
};

// The motion state the triggers watch (the classifier's snapshot).
struct ZVAlarmSnapshot {
  uint64_t time;
  uint32_t flags;
  uint32_t motionCode;
  uint8_t firstFlag;
  uint8_t secondFlag;
  uint32_t count;
};

class ZVMotionAlarms {
 public:
  static constexpr int kTriggers = 22;
  static constexpr uint64_t kNone = UINT64_MAX;
  static constexpr uint32_t kReportBytes = 16;

  explicit ZVMotionAlarms(ZVAlarmSink* sink) : sink_(sink) { reset(); }
  void reset();

  // One command's slot (byte 0 the id, its length checked by the motion
  // service): command 3 {clear @1, u32 trigger @4, u64 duration @8}. False
  // for any other id, and for a trigger above 21 (logged).
  bool command(const uint8_t* slot);
  bool armTrigger(uint32_t trigger, uint64_t duration);
  bool clearTrigger(uint32_t trigger);
  void onSnapshot(const ZVAlarmSnapshot& s);

  struct Tracker {
    uint8_t active;
    uint64_t start;
    uint64_t end;
  };
  Tracker trackers[3];  // A, B, C
  uint64_t triggerStart[kTriggers];
  uint64_t triggerDuration[kTriggers];
  uint32_t fired = 0;

 private:
  ZVAlarmSink* sink_;
};
