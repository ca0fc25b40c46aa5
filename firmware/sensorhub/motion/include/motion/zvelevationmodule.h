// The elevation module: the pressure ring's samples smoothed into
// altitude, the ascent and descent totals, the elevation buffer and the
// step history, the floor counter's climbs (up, down or none, validated
// by steps per metre and vertical speed), the 32-byte elevation record on
// event 16 and the elevation gain behind the host's type-23 event, with
// its wake. It reads the barometer only while event 16 has requesters and
// the device was not found static for a minute.
#pragma once

#include <cstdint>

#include "motion/zvelevation.h"
#include "motion/zvevent.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

inline constexpr uint32_t ZV_ELEVATION_RECORD_BYTES = 32;

// One smoothed pressure output, as event 22 carries it.
struct ZVSmoothedPressure {
  uint64_t time;
  float pressure;  // Pa
};

// The floor counter's state between rounds.
struct ZVFloorCounter {
  int32_t direction = 0;  // -1, 0, 1
  uint8_t startFlag = 0;
  uint16_t flags = 0;
  int32_t startSteps = 0;
  int32_t records = 0;
  float startElevation = 0.0f;
  float largestUp = 0.0f, largestDown = 0.0f;
  int32_t floorsUp = 0, floorsDown = 0;
  float partialUp = 0.0f, partialDown = 0.0f;
  uint32_t quiet = 0;
  uint32_t idle = 0;
};

class ZVElevationModule : public ZVModule {
 public:
  static constexpr uint64_t kBack = 5120000;  // the floor rounds' look back (us)
  static constexpr uint64_t kRoundUs = 2560000;
  static constexpr uint32_t kSteps = 32;

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* slot) override;

  // One barometer sample (Pa, deg C, us).
  void onPressure(float pascals, float celsius, uint64_t time);
  // The acceleration compensation's 50-Hz accelerometer sample at t.
  enum Lookup : uint8_t { kNoCorrection, kSample, kWait };
  Lookup accelerationAt(uint64_t t, ZVVec3* a) const;
  // One classification-time record's step count at its time.
  void onSteps(int32_t steps, uint64_t time);
  // One activity record's type code at its time.
  void onActivity(uint32_t type, uint64_t time);
  // The step count at t, and when given the time of the record it comes
  // from (t before any); false when none is known.
  bool stepsAt(uint64_t t, int32_t* steps, uint64_t* from = nullptr) const;
  // One floor round at the newest elevation's time.
  void floorRound(uint64_t now);

  ZVPressureSmoother smoother;
  ZVElevationBuffer buffer;
  ZVElevationGain gain;
  ZVFloorCounter floors;
  float ascent = 0.0f, descent = 0.0f;
  uint8_t haveAltitude = 0;
  float lastAltitude = 0.0f;
  float largestNoise = -1.0f;
  float smoothedSum = 0.0f;
  uint32_t smoothedCount = 0;
  int16_t temperature10 = 0;
  uint16_t recordFlags = 0;
  uint32_t floorRate = 0;     // command 15
  uint8_t gainEvents = 0;     // command 6, byte 26
  float k[3] = {0, 0, 0};     // command 30
  int32_t reportedGain = 0;
  uint8_t wakePending = 0;
  uint64_t lastWake = 0;
  uint64_t staticSince = 0;
  uint8_t isStatic = 0;
  uint8_t vehicleHold = 0;
  uint32_t roundsWithoutActivity = 0;
  uint8_t processing = 0;
  uint8_t haveBarometer = 0;  // the pressure service (type 32, unit 49) found at start
  uint64_t lastRound = 0;
  uint8_t record[ZV_ELEVATION_RECORD_BYTES] = {};
  uint32_t notifications = 0;
  // The classification-time record's pedestrian code (its byte 4).
  uint16_t pedestrianCode = 0;
  // The vertical speed: the newest 6 altitudes and 15 speeds (m/s x 3).
  ZVRing<float, 6> verticalAltitudes;
  ZVRing<float, 15> verticalSpeeds;
  // The absolute rate of pressure change between outputs (Pa/s).
  float pressureRate = 0.0f;
  // The newest 3 smoothed outputs (event 22's).
  ZVRing<ZVSmoothedPressure, 3> outputs;

  static uint32_t onPressureReady(void* self);
  static uint32_t onStepsReady(void* self);
  static uint32_t onActivityReady(void* self);
  static uint32_t onDemand(void* self);

 private:
  struct StepRecord {
    int32_t count;
    uint64_t time;
  };
  float validate(float elevation, int32_t steps);
  void countFloors(int32_t direction, float h, bool ended);
  void notify(uint32_t code);
  void publish(uint64_t now);
  void follow();

  void verticalSpeed(const ZVPressureOutput& out);
  void gainRound();

  ZVKAVRENService* service_ = nullptr;
  ZVRing<StepRecord, kSteps> steps_;
  // The elevation records' times since the previous gain round.
  ZVRing<uint64_t, 5> gainTimes_;
  ZVSignalSubscriber pressure_;
  ZVRecordSubscriber<72> pedestrian_;
  ZVRecordSubscriber<152> activity_;
  ZVEventObserver demand_{};
  ZVRingCursor cursor_;
};
ZVElevationModule* zv_elevation_module();
