/*
 * Estimates the offset between two readings of the lens position, Z and ZG, while the lens stands
 * still. Update takes one sample per call: a changed target starts a new step through NewStep, two
 * rings of recent samples judge whether the position has settled, and APSEstimateOffset then adds
 * a fraction of the mean difference to a running sum handed to the actuator. The run ends by
 * convergence in two phases or by a limit on valid samples, and the caller learns of it from the
 * returned event bits and the status word.
 */
#include "camera/lens_aps_offset.h"

#include <cmath>

#include "camera/auto_focus_device.h"
#include "camera/lens_aps_startup.h"
#include "yomble/logger.h"

// stepTarget is cleared before NewStep, which subtracts it from the new target; otherwise the old
// target would count as a step.
void CApsOffsetEstimator::Reset() {
  accumulated = 0;
  gain = 0.05f;
  applications = sinceCheck = validCount = 0;
  atCheck = largestChange = 0;
  stepTarget = 0;
  NewStep(0, 0);
}

void CApsOffsetEstimator::NewStep(int32_t target, float z) {
  overshoot = overshootRatio = 0;
  zMin = zMax = range = 0;
  detectAllowed = true;
  detectStopped = false;
  steady = false;
  zRing = zgRing = CApsRing8{};
  k = 0;
  latest = 0;
  // Taken from the old target, so it comes before the assignment below; the 64-bit difference
  // cannot overflow.
  stepSize = int32_t(int64_t(target) - stepTarget);
  stepTarget = target;
  peak = z;
}

void CApsOffsetEstimator::Trace(int32_t target, float z, float zg, char const* form) const {
  // SS and R: Z's variance and range; gSS and gR: ZG's variance and mean.
  CLogger::Print(form, channel, double(target) / 256.0, double(z), double(zg), double(zRing.Variance()),
                 double(range), double(zgRing.Variance()), double(zgRing.Mean()), double(accumulated),
                 double(overshoot), double(overshootRatio), double(latest));
}

uint32_t CApsOffsetEstimator::Update(int32_t target, int32_t zg256, int32_t z256, int valid, uint32_t countdown,
                                     uint32_t* status) {
  float const z = float(z256) / 256.0f, zg = float(zg256) / 256.0f;
  if (!calculation) {
    if (trace)
      Trace(target, z, zg,
            "ch%d SM: d: zt: %.2f, z: %.2f, zG=%.2f, SS=%.2f, R= %.2f, gSS=%.2f, gR= %.2f, ofs= %.2f, Ov= %.2f, "
            "pOv= %.2f,m=%.2f\n");
    return kNone;
  }
  uint32_t events = kNone;
  if (target != stepTarget) NewStep(target, z);
  zRing.Add(z);
  zgRing.Add(zg);
  if (k >= 16) {
    if (k == 16) zMin = zMax = z;
    if (z < zMin) zMin = z;
    if (z > zMax) zMax = z;
    range = std::fabs(zMax - zMin);
  }
  if (k >= 4 && !detectStopped) {
    if (stepSize < 0 && z < peak) peak = z;
    if (stepSize > 0 && z > peak) peak = z;
    // steady is still the previous call's verdict here, as it is renewed further down.
    if (steady) {
      overshoot = stepSize < 0 ? zRing.Mean() - peak : (stepSize > 0 ? peak - zRing.Mean() : 0.0f);
      int64_t const size = stepSize < 0 ? -int64_t(stepSize) : int64_t(stepSize);
      // The overshoot in percent of a step above 20 units: 2.0 on a step of 10240 (40 units) gives
      // 2 * 25600 / 10240 = 5.
      overshootRatio = size > 5120 ? overshoot * 25600.0f / float(size) : 0.0f;
    }
  }
  if (!detectStopped) {
    if (countdown > 1) {
      detectAllowed = false;
      detectStopped = true;
      if (trace) CLogger::Print("ch %d OVERSHOOT DETECTION DSIABLED FOR THIS STEP\n", channel);
    } else if (k == 32) {
      detectStopped = true;
      if (trace) CLogger::Print("ch %d OVERSHOOT DETECTION STOPPPED FOR THIS STEP\n", channel);
    }
  }
  if (k >= 25) {
    steady = countdown <= 1 && zgRing.Variance() < 2.0f && zRing.Variance() < 4.0f;
    if (steady) {
      latest = zgRing.Mean() - zRing.Mean();
    } else if (trace) {
      CLogger::Print("ch %d SS DSIABLED DUE TO MOTION %d &  z - RMS %d Bz - RMS: %d\n", channel, int(countdown),
                     int(zRing.Variance()), int(zgRing.Variance()));
    }
  }
  if (steady && valid > 0) {
    if (trace) CLogger::Print("ch %d SS VALID OFFSET %f GCOLValid %d\n", channel, double(latest), valid);
    events |= APSEstimateOffset(valid, status);
  } else if (trace) {
    CLogger::Print("ch %d Estimate skipped: mot: %d,  valid %d, tmp %f\n", channel, int(countdown), valid,
                   double(latest));
  }
  ++k;
  // Convergence, checked every 200 applications while still.
  if (sinceCheck >= 200 && countdown == 0) {
    float threshold = 5.0f;
    if (phase > 0) {
      threshold = 2.0f;
      gain = 0.01f;
    }
    // largestChange is the farthest the sum strayed since the last check: below 5 ends phase 0,
    // below 2 ends phase 1 and with it the run.
    if (largestChange < threshold) {
      if (phase >= 1) {
        // This also keeps the time-out below from firing in the same call.
        calculation = correction = false;
        *status = 0;
        events |= kEnded;
      }
      ++phase;
      if (trace) CLogger::Print("ch %d STOPPED STOPPED (TIME %d) %d\n", channel, int(applications), int(phase));
    }
    sinceCheck = 0;
    largestChange = 0;
    atCheck = accumulated;
  }
  // The time-out on the valid samples.
  if (validCount < validLimit && valid == 1) ++validCount;
  if (calculation && validCount >= validLimit) {
    calculation = correction = false;
    if (phase == 0) {
      if (trace) {
        float o[3] = {};
        if (af) af->ApsGetZOffsetEst(&o[0], &o[1], &o[2]);
        CLogger::Print("ch %d OFFSETTIMEOUT (wrt MI) %f\n", channel, double(o[0]));
      }
      *status |= kApsStatusTimeout;
      if (countdown > 2) *status |= kApsStatusTimeoutMoving;
      events |= kTimedOut;
    } else if (phase == 1) {
      *status |= kApsStatusSecondPhaseTimeout;
    }
  }
  if (trace)
    Trace(target, z, zg,
          "ch%d SM: zt: %.2f, z: %.2f, zG=%.2f, SS=%.2f, R= %.2f, gSS=%.2f, gR= %.2f, ofs= %.2f, Ov= %.2f, "
          "pOv= %.2f,m=%.2f\n");
  return events;
}

// Integrates latest: 2.0 at a gain of 0.05 adds 0.1. Phase 0 takes any positive validity, phase 1
// only 1, and a refused sample does not count toward the next check.
uint32_t CApsOffsetEstimator::APSEstimateOffset(int valid, uint32_t* status) {
  if (valid <= 0 || latest == 0.0f || !(phase == 0 || (phase == 1 && valid == 1))) return kNone;
  uint32_t events = kNone;
  ++applications;
  accumulated += latest * gain;
  if (af) {
    af->ApsSetZOffsetEst(-accumulated);
    af->ApsApplyEstimateSet(correction);
    // The limit applies to the offset read back from the actuator, and only while the correction
    // is on.
    if (correction) {
      float o[3] = {};
      af->ApsGetZOffsetEst(&o[0], &o[1], &o[2]);
      if (std::fabs(o[0]) > offsetLimit) {
        *status |= kApsStatusOffsetLimit;
        events |= kPastLimit;
      }
    }
  }
  ++sinceCheck;
  float const change = std::fabs(accumulated - atCheck);
  if (change > largestChange) largestChange = change;
  if (trace) CLogger::Print("ch %d SM2: Offset applied %f #########\n", channel, double(accumulated));
  return events;
}
