#include "camera/lens_aps_startup.h"

#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"

namespace {

template <class T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

int16_t Magnitude(int16_t a, int16_t b) {
  int const m = std::abs(int(a)) > std::abs(int(b)) ? std::abs(int(a)) : std::abs(int(b));
  return int16_t(m > 32767 ? 32767 : m);
}

}  // namespace

void CApsRing24::Add(float x) {
  sum += double(x) - v[at];
  squares += double(x) * x - double(v[at]) * v[at];
  v[at] = x;
  at = (at + 1) % kSize;
}

CApsStartupChecks::eResult CApsStartupChecks::ApsSaturationCheck(int16_t w, int16_t e) {
  if (n < 2) {
    ++n;
    return kRunning;
  }
  if (n < sampleLimit) {
    if (e < eMin) eMin = e;
    if (e > eMax) eMax = e;
    if (w < wMin) wMin = w;
    if (w > wMax) wMax = w;
    ++n;
    return kRunning;
  }
  // The verdict.
  peakE = Magnitude(eMin, eMax);
  peakW = Magnitude(wMin, wMax);
  peak = peakE > peakW ? peakE : peakW;
  n = 0;
  bool const fail = eMin < eLow || eMax > eHigh || wMin < wLow || wMax > wHigh || eMin == eMax || wMin == wMax;
  bool const hard = eMin < -2045 || eMax > 2045 || wMin < -2045 || wMax > 2045;
  eMin = eMax = wMin = wMax = 0;  // a later check starts afresh
  if (!fail) return kSucceeded;
  status |= kApsStatusSensorFail;
  if (hard) {
    status |= kApsStatusHardSaturation;
    hardSaturation = true;
  }
  FillStats();
  return kFailed;
}

void CApsStartupChecks::ArmEndStopSearch() {
  esArmed = true;
  esDone = commanding = false;
  k = start = 0;
  bestVariance = 1000.0f;
  bestMean = largestAcceleration = 0;
  gravitySeen = false;
  z = acc = rot = CApsRing24{};
  status &= ~uint32_t(kApsStatusInitial);
}

CApsStartupChecks::eResult CApsStartupChecks::ApsEndStopCalibration(int32_t zEstimate, float a, float r, float g) {
  if (!esArmed) return kRunning;
  z.Add(float(zEstimate) / 256.0f);
  acc.Add(a);
  rot.Add(r);
  if (a > largestAcceleration) largestAcceleration = a;
  if (!gravitySeen || g < gravityMin) gravityMin = g;
  if (!gravitySeen || g > gravityMax) gravityMax = g;
  gravitySeen = true;
  eResult result = kRunning;
  bool const quietMotion = acc.Mean() < 2.0f && largestAcceleration < 2.5f;
  if (!commanding && k <= firstCommandSample) {
    if (k == 0 && !noArc && af) {
      af->ARCOnOff(true);
      af->FocusISRCEnableSet(true);
    }
    int valid = 0;
    if (af) valid = af->ApsGetBzNearEndStop(&first, &reference, k == firstCommandSample) & 1;
    windowLow = float(reference) - 10, windowHigh = float(reference) + 10;
    bool send = false;
    if (!noArc) {
      send = (valid && k > 4) || k == firstCommandSample;
    } else {
      if ((k == 1 || command != first) && af) {
        command = first, exact = first;
        af->ApsSetRawActuatorValue(first);
      }
      send = valid || k == firstCommandSample;
    }
    if (send) {
      command = first, exact = first;
      if (af) af->ApsSetRawActuatorValue(first);
      commanding = true;
      start = k;
    }
  } else if (commanding && k >= start + settleSamples) {
    float const s = (exact < windowLow || exact > windowHigh) ? step * float(direction) : 0.5f * float(direction);
    exact += s;
    float const c = std::trunc(exact);
    command = int16_t(c < -1022 ? -1022 : (c > 1022 ? 1022 : c));
    if (af) af->ApsSetRawActuatorValue(command);
    if (k > start + settleSamples + 72 && z.Variance() < varianceThreshold && quietMotion) {
      if (z.Variance() < bestVariance) bestVariance = z.Variance(), bestMean = z.Mean();
      if (k + 2 > maxSamples) {
        esArmed = false;
        esDone = true;
        if (!noArc && af) {
          af->ARCOnOff(false);
          af->FocusISRCEnableSet(false);
        }
        float o[3] = {};
        if (af) {
          af->ApsSetZOffsetBottomStop(bestMean);
          af->ApsGetZOffsetEst(&o[0], &o[1], &o[2]);
        }
        if (std::fabs(o[0]) <= offsetLimit) {
          status = 0;
          result = kSucceeded;
        } else {
          status |= kApsStatusOffsetLimit;
          result = kFailed;
        }
        FillStats();
      }
    }
  }
  if (k == maxSamples && esArmed) {
    status |= kApsStatusTimeout;
    if (acc.Mean() > 2.0f || largestAcceleration > 2.5f) status |= kApsStatusTimeoutMoving;
    esArmed = false;
    esDone = true;
    FillStats();
    result = kFailed;
  }
  ++k;
  return result;
}

void CApsStartupChecks::FillStats() {
  std::memset(stats, 0, sizeof stats);
  stats[2] = esDone ? 1 : 0;
  Put<uint32_t>(stats + 4, runMode);
  stats[8] = hardSaturation ? 1 : 0;
  float o[3] = {};
  if (af) af->ApsGetZOffsetEst(&o[0], &o[1], &o[2]);
  Put<float>(stats + 12, o[0]);
  Put<float>(stats + 16, o[0]);
  Put<float>(stats + 20, o[1]);
  Put<float>(stats + 24, o[2]);
  Put<float>(stats + 28, rot.Variance());
  Put<float>(stats + 32, acc.Variance());
  Put<float>(stats + 36, largestAcceleration);
  Put<float>(stats + 40, gravitySeen ? gravityMax - gravityMin : 0.0f);
  Put<uint32_t>(stats + 44, status);
  Put<int32_t>(stats + 48, peak);
  Put<int32_t>(stats + 52, peakE);
  Put<int32_t>(stats + 56, peakW);
}
