// The classification module's motion state: the 50-Hz sample stream's
// gravity frame (two alignment angles taken from a resting mean, each new
// sample rotated so that gravity lies on the second component), the short
// statistics of the 16 newest samples, and the motion-state machine fed
// every batch from them: unknown (0), still (1), settling (2) and moving
// (3), with a detector that counts still updates, keeps a reference angle
// and a settled mark, and, while moving, a tracker of a steady resting
// attitude (a device held in a mount).
#pragma once

#include <cstdint>

#include "motion/zvfeatures.h"
#include "motion/zvois.h"

// Mean and variance of the 16 newest samples of each component.
struct ZVShortStats {
  float mean[3];
  float variance[3];
  uint8_t valid;  // 0 while fewer than 16 samples are held
};
inline constexpr uint32_t ZV_SHORT_SAMPLES = 16;
ZVShortStats zv_short_stats(const ZVWindow<ZV_GROUP_SAMPLES>* const components[3]);

// The gravity frame of the 50-Hz stream.
struct ZVGravityFrame {
  // Angles a and b and the tilt from the short means of x, y, z; the
  // frame's windows are cleared on the first alignment.
  void align(float mx, float my, float mz);
  ZVVec3 rotate(const ZVVec3& v) const;
  void push(const ZVVec3& v);

  uint8_t aligned = 0;
  float a = 0.0f, b = 0.0f, tilt = 0.0f;
  ZVWindow<ZV_GROUP_SAMPLES> c1, c2, c3;
};

// Event arguments of the motion-state machine: a threshold and the value
// that was tested against it.
struct ZVMotionStateArgument {
  float threshold;
  float value;
};

enum : uint8_t {
  ZV_MOTION_UNKNOWN = 0,
  ZV_MOTION_STILL = 1,
  ZV_MOTION_SETTLING = 2,
  ZV_MOTION_MOVING = 3,
};

class ZVMotionStateMachine20 {
 public:
  static constexpr float kMotionVariance = 0.00459375f;
  static constexpr float kMeanLimit = 0.009f;
  static constexpr float kStillVarianceXZ = 7.640625e-5f;
  static constexpr float kStillVarianceY = 0.00058593747f;

  ZVMotionStateMachine20();

  // One batch: the short statistics of the stream's components (gravity
  // frame once aligned), the axes' short means (for the alignment), the
  // stream's current tilt, the positioning speed's state, whether the
  // second activity machine is in a driving state, and the batch's time.
  struct Input {
    ZVShortStats components;
    ZVShortStats axes;
    float tilt;
    uint8_t fastByPositioning;  // a recent speed above speedThreshold
    float speedThreshold;
    uint8_t driving;
    uint64_t now;
  };
  void feed(const Input& in, ZVGravityFrame* frame);

  ZVMotionStateMachine machine;  // first: the rows' actions cast back
  uint8_t forcedMotion = 0;
  ZVGravityFrame* frame = nullptr;  // the feed's, for the alignment actions
  const Input* input = nullptr;     // the batch being fed
  uint8_t lastLevelEvent = 0;       // this batch's step-1 event

  // The detector.
  uint32_t samples = 0;  // events since it was re-initialised
  float value = 0.0f, previousValue = 0.0f;
  uint8_t pending = 0;
  uint8_t hasReference = 0;
  float referenceAngle = 0.0f;
  uint8_t settled = 0;
  int32_t settledIndex = -1;
  uint8_t stateFlag = 0;
  uint32_t updates = 0;
  uint8_t still = 0;
  uint32_t consecutiveStill = 0;

  // The resting attitude while moving.
  uint8_t locked = 0;
  uint8_t hasAttitudeReference = 0;
  float attitudeReference = 0.0f;
  uint64_t lockTime = 0;
  uint32_t runBatches = 0, unlockedBatches = 0, lockCounts = 0, lockCounter = 0;
  float runFirstTilt = 0.0f;
  uint8_t hasPreviousTilt = 0;
  float previousTilt = 0.0f;
  float magnitude = 0.0f;

  void reinitialise();
  void stillUpdate();
  void stillRoutine();
  void alignFromInput();

 private:
  void trackAttitude(const Input& in);
};
