// Value records of the gesture pipeline. Lengths are tenths of a millimetre
// of the trackpad surface; times are timebase ticks held as doubles.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace wencor {

struct HIDPoint {
  float x = 0;
  float y = 0;
  bool operator==(const HIDPoint&) const = default;
};

struct HIDMotionVector {
  float x = 0;
  float y = 0;
  float scale = 0;
  float rotate = 0;
  bool operator==(const HIDMotionVector&) const = default;
};

// An integer field's value as the 32-bit integer the stages keep, saturating.
inline int32_t clampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// index + k with the wrap-around of unsigned 32-bit arithmetic.
inline int32_t offsetIndex(int64_t index, uint32_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(index) + k);
}

// Magnitude of a vector, single precision.
inline float magnitude(HIDPoint p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// One contact of one path in one frame.
struct PathContact {
  int32_t fingerTipSwitch = 0;   // 1 touching, 0 not
  int32_t fingerConfidence = 0;  // 1 finger or resting contact, 0 palm
  int32_t path_id = 0;           // digitizer index + 1
  int32_t finger_id = 0;         // digitizer index + 2
  HIDPoint velocity;             // change since the previous frame, per frame
  double device_timestamp = 0;
  HIDPoint position;
};

// Only t_makeTouch and t_breakTouch are written; the others keep the record's layout.
struct PathTimestamps {
  double t_cleanStartInRange = 0;
  double t_startInRange = 0;
  double t_makeTouch = 0;
  double t_startHover = 0;
  double t_endHover = 0;
  double t_breakTouch = 0;
  double t_endOutRange = 0;
};

}  // namespace wencor
