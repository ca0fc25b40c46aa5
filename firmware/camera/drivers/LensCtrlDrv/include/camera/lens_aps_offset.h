// The focus servo's stability monitor and offset estimation. Whenever the
// lens has come to rest after a step, the measured (corrected) position Z
// is compared with the actuator's open-loop position ZG; their difference
// is integrated into a Z offset estimate that the actuator applies. The
// estimate converges in two phases (gain 0.05 and threshold 5 um, then
// gain 0.01 and threshold 2 um) and then stops; it times out after a
// number of valid samples, and an estimate beyond the offset limit asks
// for the backup mode.
//
// Runs on the lens controller's task from the servo step; the servo owns
// it and acts on what each sample reports.
#pragma once

#include <cstdint>

#include "camera/lens_aps_startup.h"

class CAutoFocusDevice;

using CApsRing8 = CApsRing<8>;

class CApsOffsetEstimator {
 public:
  // What a sample asks of the servo (bits).
  enum eEvent : uint32_t {
    kNone = 0,
    kEnded = 1,        // converged in the second phase: estimation over
    kTimedOut = 2,     // the valid-sample limit reached
    kPastLimit = 4,    // the applied estimate is beyond the offset limit
  };

  explicit CApsOffsetEstimator(CAutoFocusDevice* actuator) : af(actuator) {}

  // Accumulated offset 0, gain 0.05, counters 0 and a new step; the phase
  // is kept.
  void Reset();
  // The step's monitoring afresh (the estimate kept).
  void ResetMonitor() {
    int32_t const t = stepTarget;
    NewStep(t, 0);
    stepSize = 0;
  }

  // One monitor sample: the step's target, the open-loop position zg and
  // the corrected position z (1/256 um), the actuator's GCOL validity, the
  // servo's motion countdown. `status` is the servo's status word.
  uint32_t Update(int32_t target, int32_t zg, int32_t z, int valid, uint32_t countdown, uint32_t* status);
  // Applies the latest offset sample (valid: the GCOL validity).
  uint32_t APSEstimateOffset(int valid, uint32_t* status);

  // Switches and parameters (the scheme and the host's calibration
  // record set them).
  bool calculation = false, correction = false;
  uint32_t validLimit = 4000;
  float offsetLimit = 40.0f;  // um
  uint32_t trace = 0;         // the monitor trace
  int channel = 0;

  // Read-back.
  float Accumulated() const { return accumulated; }
  float Gain() const { return gain; }
  uint32_t Phase() const { return phase; }
  uint32_t Applications() const { return applications; }
  uint32_t ValidSamples() const { return validCount; }
  float LatestSample() const { return latest; }
  float OvershootRatio() const { return overshootRatio; }
  float Overshoot() const { return overshoot; }
  bool SteadyState() const { return steady; }
  uint32_t StepSamples() const { return k; }

 private:
  void NewStep(int32_t target, float z);
  void Trace(int32_t target, float z, float zg, char const* form) const;

  CAutoFocusDevice* af;
  // The step.
  int32_t stepTarget = 0, stepSize = 0;
  uint32_t k = 0;
  float peak = 0, overshoot = 0, overshootRatio = 0;
  float zMin = 0, zMax = 0, range = 0;
  bool detectAllowed = true, detectStopped = false, steady = false;
  CApsRing8 zRing, zgRing;
  // The estimate.
  float latest = 0, accumulated = 0, gain = 0.05f;
  uint32_t applications = 0, sinceCheck = 0;
  float atCheck = 0, largestChange = 0;
  uint32_t phase = 0, validCount = 0;
};
