// Elevation from pressure: the altitude of a pressure, the smoothing of the
// pressure stream (a low-pass until a bell-shaped FIR of 164, 128 or 104
// taps by sample rate is designed), the elevation buffer with its
// interpolation, floors from a height change, and the elevation gain
// counter behind the host's elevation event (type 23). Fixed storage; it
// runs on the motion run loop.
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvmath.h"

// Metres above the standard atmosphere's sea level.
float zv_pressure_altitude(float pascals);

struct ZVPressureOutput {
  uint64_t time;
  float pressure;  // Pa
  float noise;     // Pa; -1 from the low-pass path
};

class ZVPressureSmoother {
 public:
  static constexpr uint32_t kRing = 164;
  ZVPressureSmoother();
  // One corrected pressure sample; true with an output in *out, whose time
  // is later than the previous output's.
  bool add(float pascals, uint64_t time, ZVPressureOutput* out);
  void restart();

  ZVRing<float, kRing> ring;
  uint32_t counted = 0;
  uint64_t firstTime = 0;
  uint64_t newestTime = 0;
  uint64_t previousTime = 0;
  uint8_t designed = 0;
  float rate = 0.0f;  // Hz
  uint32_t offset = 0, length = 0;
  float scale = 0.0f;
  float taps[kRing / 2] = {};
  float tapSum = 0.0f;
  float median[3] = {};
  uint32_t medianCount = 0;
  ZVLowPass lowPass;
  uint8_t lowPassActive = 1;
  uint64_t lowPassOutputTime = 0;
  uint8_t haveSmoothed = 0;
  float lastSmoothed = 0.0f;
  uint8_t haveOutput = 0;
  uint64_t lastOutputTime = 0;

 private:
  // The output of either path, whatever its time.
  bool smooth(float pascals, uint64_t time, ZVPressureOutput* out);
  void design();
};

// {elevation (m), time (us)} records, oldest first.
struct ZVElevationRecord {
  float elevation;
  uint64_t time;
};
class ZVElevationBuffer {
 public:
  static constexpr uint32_t kRecords = 64;
  // False (and the buffer emptied, logged) when time does not move on.
  bool push(float elevation, uint64_t time);
  // The elevation at t; false when none (empty, or t more than 0.5 s past
  // the newest record).
  bool at(uint64_t t, float* elevation) const;
  ZVRing<ZVElevationRecord, kRecords> records;
};

// Floors from a height change h (m) into a direction's floor count and
// partial floor (3.4 m a floor).
void zv_floors_from_height(float h, int32_t* floors, float* partial);

// The elevation gain counter (centimetres) fed with each record's
// elevation and cumulative step count, and the elevation at the time of the
// step record that count comes from (a walk starts there).
class ZVElevationGain {
 public:
  void update(uint64_t t, float elevation, int32_t steps, float stepElevation);

  int32_t counter = 0;
  float rate = 0.0f;  // cm/s
  uint8_t started = 0;
  float baseline = 0.0f;
  float reference = 0.0f;
  float previous = 0.0f;
  int8_t riseState = 0;
  uint32_t withoutRise = 0;
  uint64_t startTime = 0;
  float startElevation = 0.0f;
  uint8_t gainMark = 0;
  uint8_t walking = 0;
  int32_t lastSteps = 0;
  float walkStartElevation = 0.0f;
  float walkStartBaseline = 0.0f;
  uint8_t haveWalkStart = 0;
  float pending = 0.0f;
  uint32_t pendingAge = 0;
};

// The host's elevation event: {u8 23, u64 now, u64 now, i32 gain}.
constexpr uint32_t kZvElevationEventBytes = 21;
void zv_elevation_event(uint8_t out[kZvElevationEventBytes], uint64_t now, int32_t gain);
