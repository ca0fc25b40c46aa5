// Two companions of the step detection: the vertical-acceleration window
// (each spectrum run projects the 100-Hz accelerometer samples onto a
// smoothed gravity from the 50-Hz samples, low-passes the dynamic vertical
// acceleration and keeps the newest 256 values) and the pace tracker
// (after each classification: whether the walking pace has settled, and
// then the cadence in steps a second and the pace in seconds a metre).
#pragma once

#include <cstdint>

#include "motion/zvmath.h"

// The vertical-acceleration window's state.
struct ZVVerticalWindow {
  static constexpr uint32_t kHistory = 150;
  static constexpr uint32_t kWindow = 256;
  ZVRing<ZVVec3, kHistory> history;  // the previous run's last 150 100-Hz samples
  ZVVec3 gravityPad{0.0f, 0.0f, 0.0f};
  ZVRing<float, 33> rawVertical;
  ZVRing<float, kWindow> vertical;  // the filtered vertical acceleration
};

// One update from the spectrum run's 100-Hz and 50-Hz windows (oldest
// first, `n100` and `n50` samples held; both must hold 256, else the state
// restarts).
void zv_vertical_update(ZVVerticalWindow* w, const ZVVec3* s100, uint32_t n100, const ZVVec3* s50, uint32_t n50);

class ZVPaceTracker {
 public:
  ZVPaceTracker() { reset(); }
  void update(uint32_t steps, float seconds, float metres);
  void reset();

  uint32_t state = 0;  // 0 idle, 1 collecting, 2 settled
  int32_t idleCountdown = 2;
  float lastPace = 0.0f;
  float pace = 0.0f;     // s/m, 0 when none
  float cadence = 0.0f;  // steps/s, 0 when none
  int32_t misses = 0;
  int32_t quietCount = 0;
  float tolerance = 0.1f;
  // Records {time (s), steps, distance (m), pace (s/m)}; lane 3 the pace.
  ZVWindow4<20> settled;
  ZVWindow4<4> candidates;

 private:
  void accept();
  void restart(const ZVLanes4& record);
  bool miss(int32_t o);  // misses = o + 1, a reset above 3; true
};
