// The classification's activity state machine (99 rows): from the decided
// type codes, the context (Bluetooth, speed from positioning and from the
// baseband, the radio's state) and the running sums of three class
// likelihoods it moves between unknown (0), moving on foot or resting
// (1 to 4), driving (5) and driving confirmed by positioning (6), by
// Bluetooth (7), by the baseband's speed (8) or by the radio (9), and
// keeps an output level (1 or 3) for the activity consumers.
#pragma once

#include <cstdint>

#include "motion/zvois.h"

// The classification input record, built for each classification.
struct ZVActivityInput {
  float steps;  // since the previous classification
  uint32_t kind;  // always 2
  uint64_t reference;
  uint64_t now;
  uint64_t lastStepIncrease;
  uint64_t positioningTime;
  uint8_t bluetooth;
  uint8_t fastByPositioning;
  uint8_t fastByBaseband;
  uint8_t radioState16;
  float basebandTime;  // us, as a float
  int32_t previousType;
};

// The events of the machine.
enum : uint8_t {
  ZV_ACT_OTHER = 1,
  ZV_ACT_BIT10 = 2,
  ZV_ACT_BIT40 = 3,
  ZV_ACT_STATIC = 4,
  ZV_ACT_DRIVING = 5,
  ZV_ACT_VEHICLE_SPEED = 6,
  ZV_ACT_FAST_POSITIONING = 7,
  ZV_ACT_BLUETOOTH = 8,
  ZV_ACT_NO_BLUETOOTH = 9,
  ZV_ACT_WALKING = 10,
  ZV_ACT_FAST_BASEBAND = 11,
  ZV_ACT_RADIO = 12,
  ZV_ACT_NOT_DRIVING = 13,
};

// The event a decided type code gives at speed s (m/s).
uint8_t zv_activity_type_event(uint32_t type, float speed);

struct ZVActivityMachine {
  static constexpr int32_t kSumWindow = 24;

  ZVActivityMachine();
  // One classification's feed: the record copied in, the context events
  // (with the classification flag), the driving-evidence check and
  // counter B.
  void feed(const ZVActivityInput& in, bool classification, bool basebandSpeed);
  // The type-code event for F at speed s.
  void typeEvent(uint32_t type, float speed);
  // The three likelihoods of this classification and the ones that fell
  // out of the 24-deep windows (dropped only once the windows were full).
  void addLikelihoods(const float added[3], const float dropped[3]);
  bool driving() const { return machine.current >= 5 && machine.current <= 9; }

  ZVMotionStateMachine machine;  // first: the rows' guards cast back
  int32_t count = 0;
  float sumSS = 0.0f, sumArm = 0.0f, sumStowed = 0.0f;
  ZVActivityInput record{};
  uint32_t level = 1;
  int32_t counterA = 0;
  int32_t counterB = 0;
  uint32_t startPair[2] = {0, 0};
};
