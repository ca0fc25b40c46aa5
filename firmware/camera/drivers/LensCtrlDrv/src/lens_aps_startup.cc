/*
 * Runs two start-up checks of the lens: one watches the extremes of the raw W and E readings for
 * saturation, the other drives the lens to its end stop and takes an offset from the settled
 * position there. The owner arms them and then calls each once per sample until it returns
 * something other than kRunning. A failure goes through Fail, which lets the owner switch modes
 * before the statistics record is filled; status collects the reasons as bits.
 */
#include "camera/lens_aps_startup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "yomble/logger.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace {


// Widened to int, since the magnitude of -32768 does not fit in 16 bits; it comes back as 32767.
int16_t Magnitude(int16_t a, int16_t b) {
  int const m = std::abs(int(a)) > std::abs(int(b)) ? std::abs(int(a)) : std::abs(int(b));
  return int16_t(m > 32767 ? 32767 : m);
}

}  // namespace


// Margins are distances inward from 2046: 600 on both sides gives limits of 1446 and -1446.
void CApsStartupChecks::MarginsSet(int32_t high, int32_t low) {
  // In 64 bits and saturated: the host's margin may be any word.
  auto limit = [](int64_t v) { return int16_t(std::max<int64_t>(-32768, std::min<int64_t>(32767, v))); };
  highMargin = high, lowMargin = low;
  eHigh = wHigh = limit(2046 - int64_t(high));
  eLow = wLow = limit(int64_t(low) - 2046);
}

// The margins and the sample limit stay as they are.
void CApsStartupChecks::ResetSensorCheck(bool clearDone) {
  n = 0;
  eMin = eMax = wMin = wMax = 0;
  sensorArmed = sensorRunning = false;
  if (clearDone) sensorDone = false;
}

void CApsStartupChecks::EndBoth() {
  sensorArmed = sensorRunning = esArmed = esRunning = false;
  sensorDone = esDone = true;
}

// The first two calls are dropped, and the verdict comes in a call whose own readings are not
// used: with a sampleLimit of 100, 98 samples are measured and the 101st call decides.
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
    if (trace)
      CLogger::Print("%s: ch%d #%d: apse %d, lim: [%d, %d], apsw%d lim:  [%d, %d]\n", name, channel, int(n), int(e),
                     int(eLow), int(eHigh), int(w), int(wLow), int(wHigh));
    ++n;
    return kRunning;
  }
  // The verdict.
  peakE = Magnitude(eMin, eMax);
  peakW = Magnitude(wMin, wMax);
  peak = peakE > peakW ? peakE : peakW;
  sensorDone = true;
  sensorArmed = sensorRunning = false;
  uint32_t const at = n;
  n = 0;
  // The extremes start at 0, so equal ones mean that the reading was 0 in every measured sample.
  bool const fail = eMin < eLow || eMax > eHigh || wMin < wLow || wMax > wHigh || eMin == eMax || wMin == wMax;
  // With margins of 600, a peak of 1500 fails without being hard, while 2046 is both.
  bool const hard = eMin < -2045 || eMax > 2045 || wMin < -2045 || wMax > 2045;
  int16_t const e0 = eMin, e1 = eMax, w0 = wMin, w1 = wMax;
  eMin = eMax = wMin = wMax = 0;  // a later check starts afresh
  if (!fail) return kSucceeded;
  status |= kApsStatusSensorFail;
  if (hard) {
    status |= kApsStatusHardSaturation;
    hardSaturation = true;
  }
  if (trace)
    CLogger::Print("%s: ch%d #%d: sensors saturated E(%d, %d), W(%d,%d) <-> [%d, %d]\n", name, channel, int(at),
                   int(e0), int(e1), int(w0), int(w1), int(eLow), int(eHigh));
  return Fail();
}

CApsStartupChecks::eResult CApsStartupChecks::Fail() {
  if (backupSwitch) backupSwitch(backupContext);
  FillStats();
  return kFailed;
}

void CApsStartupChecks::ResetEndStopSearch(bool coarseStep, bool up, bool clearDone) {
  firstCommandSample = 12, settleSamples = 30, maxSamples = 150;
  // The step per sample, used while the command is more than 10 counts away from the reference.
  step = coarseStep ? 1200.0f : 5.0f;
  varianceThreshold = 4.0f;
  direction = up ? 1 : -1;
  ResetSearchState();
  esArmed = esRunning = false;
  if (clearDone) esDone = false;
}

// Keeps the step, threshold and sample counts, so these may be set before or after arming.
void CApsStartupChecks::ArmEndStopSearch() {
  ResetSearchState();
  esArmed = true;
  esDone = false;
  status &= ~uint32_t(kApsStatusInitial);
}

void CApsStartupChecks::ResetSearchState() {
  commanding = false;
  command = first = reference = 0;
  exact = windowLow = windowHigh = 0;
  k = start = 0;
  // Starts high, so that the first window quiet enough replaces it.
  bestVariance = 1000.0f;
  bestMean = largestAcceleration = 0;
  gravitySeen = false;
  z = acc = rot = CApsRing24{};
}

// One sample of the search: get a first command, wait settleSamples, then move the command on with
// each sample. With the defaults and a first command at k = 12, stepping begins at k = 42, quiet
// windows count from k = 115, and the verdict falls at k = 149 or 150.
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
  // largestAcceleration is kept since arming, so a single sample of 2.5 or more rules out success
  // for the whole search.
  bool const quietMotion = acc.Mean() < 2.0f && largestAcceleration < 2.5f;
  if (trace)
    CLogger::Print("%s: ch%d #%d: going down slowly Bz %d, ze_SS %.2f, ze_RMS %.2f zdata %.2f Mavg %.2f, max %.2f\n",
                   name, channel, int(k), int(command), double(z.Variance()), double(z.Mean()),
                   double(zEstimate) / 256.0, double(acc.Mean()), double(largestAcceleration));
  if (!commanding && k <= firstCommandSample) {
    if (k == 0) {
      if (af) af->ApsOffsetEstimatorClear();
      if (!noArc && af) {
        af->ARCOnOff(true);
        af->FocusISRCEnableSet(true);
        if (trace) CLogger::Print("%s: ch%d #%d: ARC turned ON\n", name, channel, int(k));
      }
    }
    int valid = 0;
    if (af) valid = af->ApsGetBzNearEndStop(&first, &reference, k == firstCommandSample) & 1;
    windowLow = float(reference) - 10, windowHigh = float(reference) + 10;
    if (trace)
      CLogger::Print("%s: ch%d #%d: got first command %d (ES %d), valid: %d\n", name, channel, int(k), int(first),
                     int(reference), valid);
    bool send = false;
    if (!noArc) {
      // From k = 5 a valid command is enough; at firstCommandSample it is sent regardless.
      send = (valid && k > 4) || k == firstCommandSample;
      if (send) {
        command = first, exact = first;
        if (af) af->ApsSetRawActuatorValue(first);
      }
    } else {
      if (k == 1 || command != first) {
        command = first, exact = first;
        if (af) af->ApsSetRawActuatorValue(first);
        if (trace) CLogger::Print("%s: ch%d #%d: sent command %d \n", name, channel, int(k), int(first));
      }
      send = valid || k == firstCommandSample;
    }
    if (send) {
      if (trace) CLogger::Print("%s: ch%d #%d: sent first command %d\n", name, channel, int(k), int(first));
      commanding = true;
      start = k;
    }
  } else if (commanding && k >= start + settleSamples) {
    // Full steps far from the reference, half counts near it. exact keeps the fraction that the
    // integer command drops: going up, 300 becomes 300.5 and then 301, while the command reads 300
    // and then 301.
    float const s = (exact < windowLow || exact > windowHigh) ? step * float(direction) : 0.5f * float(direction);
    exact += s;
    float const c = std::trunc(exact);
    command = int16_t(c < -1022 ? -1022 : (c > 1022 ? 1022 : c));
    if (af) af->ApsSetRawActuatorValue(command);
    if (k > start + settleSamples + 72 && z.Variance() < varianceThreshold && quietMotion) {
      // The offset comes from the mean of the quietest window seen.
      if (z.Variance() < bestVariance) bestVariance = z.Variance(), bestMean = z.Mean();
      if (k + 2 > maxSamples) {
        esArmed = esRunning = false;
        esDone = true;
        if (!noArc && af) {
          af->ARCOnOff(false);
          af->FocusISRCEnableSet(false);
          if (trace) CLogger::Print("%s: ch%d #%d: ARC turned OFF\n", name, channel, int(k));
        }
        float o[3] = {};
        if (af) {
          af->ApsSetZOffsetBottomStop(bestMean);
          if (trace)
            CLogger::Print("%s: ch%d #%d: endstop detected Bz %d, ze_SS %f. ze_RMS %f\n", name, channel, int(k),
                           int(command), double(bestVariance), double(bestMean));
          af->ApsGetZOffsetEst(&o[0], &o[1], &o[2]);
        }
        // Read back after the bottom-stop offset was set; past the limit, an end stop that was
        // found still counts as a failure.
        if (std::fabs(o[0]) <= offsetLimit) {
          status = 0;
          result = kSucceeded;
          // Follows the changes to status and esDone, which it records.
          FillStats();
        } else {
          status |= kApsStatusOffsetLimit;
          result = Fail();
        }
      }
    }
  }
  // esArmed is false when the search ended in this same sample, which keeps its result from being
  // overwritten.
  if (k == maxSamples && esArmed) {
    status |= kApsStatusTimeout;
    if (acc.Mean() > 2.0f || largestAcceleration > 2.5f) status |= kApsStatusTimeoutMoving;
    if (trace)
      CLogger::Print("%s: ch%d #%d: endstop timeout: Bz %d, ze_SS %f. ze_RMS %f\n", name, channel, int(k),
                     int(command), double(z.Variance()), double(z.Mean()));
    esArmed = esRunning = false;
    esDone = true;
    result = Fail();
  }
  ++k;
  return result;
}

void CApsStartupChecks::ClearStats() { std::memset(stats, 0, sizeof stats); }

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
