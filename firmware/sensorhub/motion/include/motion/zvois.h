// The camera's stabilisation feed: every gyroscope sample is integrated
// into an attitude and a prediction a short interval ahead, and every n-th
// sample becomes a 94-byte motion packet for the camera's motion ring (and,
// in the override modes, a copy for the host). Also the table-driven state
// machine the motion modules share. Fixed storage; the motion run loop.
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvmath.h"

// Where the packets go and how the sensors are started (the camera ring's
// service, the host path and the sensor services in the image).
class ZVOISSink {
 public:
  // False when there is no camera ring.
  virtual bool writeCameraPacket(const uint8_t* packet, uint32_t length) = 0;
  virtual void sendHostCopy(const uint8_t* bytes, uint32_t length) = 0;
  virtual void startSensors(bool on) = 0;
  virtual uint64_t now() = 0;

 protected:
  ~ZVOISSink() = default;
};

struct ZVAccelSample {
  uint64_t time;
  ZVVec3 a;  // g
};

class ZVKAVRENSensorFusionOIS {
 public:
  static constexpr uint32_t kPacketBytes = 94;
  static constexpr uint32_t kHostCopyBytes = 95;
  static constexpr uint32_t kBiasRecordBytes = 52;

  explicit ZVKAVRENSensorFusionOIS(ZVOISSink* sink) : sink_(sink) {}
  virtual ~ZVKAVRENSensorFusionOIS() = default;

  virtual void feedGyroSample(uint64_t receiveTime, uint64_t sampleTime, const ZVVec3& rateDps);
  // Takes the gyro-bias record (52 bytes: bias x, y, z first).
  virtual void prime(const uint8_t* biasRecord);
  virtual void startStop(bool on);

  void queueAccelerometer(const ZVAccelSample& s);
  // Packets per gyroscope sample from the intervals (us) and the
  // prediction interval (s; 0.015 s unless above 2^-23).
  void recomputeRate(uint32_t gyroInterval, uint32_t overrideInterval, float predictionInterval);
  void updateClients(bool ap, bool dorvane);
  // The configuration's override: a lower mode while enabled keeps the
  // current one.
  void configure(bool overrideEnable, uint8_t mode, float levelOffset);

  ZVRing<ZVAccelSample, 4> accelQueue;
  uint8_t biasRecord[kBiasRecordBytes] = {};
  uint8_t apClient = 0, dorvaneClient = 0, overrideMode = 0, ispEnable = 0, overrideActive = 0, primed = 0;
  uint32_t dorvaneInterval = 0;
  float predictInterval = 0.015f;
  float levelOffset = 0.0f;
  int32_t packetEvery = 1;
  int32_t countdown = 1;
  uint8_t predicting = 1, havePreviousRate = 0;
  uint64_t previousSampleTime = 0;
  float dt = 0.0f;
  ZVVec3 lastRate{0, 0, 0};
  ZVVec3 previousGyro{0, 0, 0};
  ZVVec3 bias{0, 0, 0};
  ZVQuat attitude{0, 0, 0, 1};
  ZVQuat predicted{0, 0, 0, 1};
  // The last packet built (also what went to the camera ring).
  uint8_t packet[kPacketBytes] = {};
  uint32_t packets = 0;

 private:
  void buildPacket(uint64_t receiveTime, uint64_t sampleTime);
  ZVOISSink* sink_;
};

// The rotation tracker: integrates bias-corrected gyroscope rates into an
// attitude, keeps one attitude every 30 ms in a history of ten and tells
// how far the device turned over it (the smallest similarity |q_i . q| of
// the history to the current attitude; 1 = no rotation). The first sample
// after a reset is taken as the bias (the tracker starts at rest); the
// rate statistics (mean and variance per axis) take every n-th sample.
struct ZVRateStatistics {
  uint32_t count;
  ZVVec3 mean;
  ZVVec3 m2;  // sums of squared deviations (variance = m2 / count)
};

class ZVRotationTracker {
 public:
  static constexpr uint32_t kHistory = 10;
  static constexpr uint64_t kHistorySpacingUs = 30000;

  void init(int32_t samplePeriodUs, uint32_t statisticsEvery);
  void reset();
  // One sample (rad/s) at its time (us); nothing while disabled.
  void feed(uint64_t time, const ZVVec3& rate);
  // The rotation measure: 1 until the history is full, then the smallest
  // similarity of its attitudes to the current one (taken when asked).
  float rotation() const;

  int32_t samplePeriod = 1000;
  uint32_t statisticsEvery = 1;
  ZVVec3 bias{0, 0, 0};
  ZVVec3 lastRate{0, 0, 0};  // bias-corrected
  ZVRateStatistics statistics{};
  ZVQuat attitude{0, 0, 0, 1};
  uint64_t previousTime = 0;
  uint32_t counter = 0;
  ZVQuat history[kHistory] = {};
  uint32_t historyCount = 0, historyNext = 0;
  uint8_t enabled = 0;

 private:
  uint8_t fresh_ = 1;
  uint32_t sinceStatistics_ = 0;
};

// A table of rows {state, event, next, guard, action} and a current state.
struct ZVMotionStateMachine;
using ZVStateGuard = bool (*)(ZVMotionStateMachine* m, const void* argument);
using ZVStateAction = int (*)(ZVMotionStateMachine* m, const void* argument);
struct ZVStateRow {
  uint8_t state;
  uint8_t event;
  uint8_t next;
  ZVStateGuard guard;
  ZVStateAction action;
};
struct ZVMotionStateMachine {
  const ZVStateRow* table;
  uint64_t rows;
  uint8_t current;
  uint8_t id;  // below 8: transitions are logged and recorded (profiler class 7, this bit)
};
// The first row of the current state and this event whose guard holds
// wins: the state moves and the row's action answers; 0 when none wins.
int zv_state_machine_handle(ZVMotionStateMachine* m, uint8_t event, const void* argument);
bool zv_state_guard_always(ZVMotionStateMachine* m, const void* argument);
