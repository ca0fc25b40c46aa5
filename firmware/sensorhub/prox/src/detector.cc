/*
 * Decides from each scan whether someone is present and at what range. scan() derives noise and
 * flags, lets track() update the background, subtracts that background to get signal and range,
 * and then applies thresholds, a signal history and a hold that keeps presence alive. The
 * background is learnt in a capture, which runs while countdown_ is above 0, and otherwise follows
 * the input slowly. Calibration feeds in through init(), which fits the attenuation table and sets
 * the scale. The element selection at the end is separate and steers which elements transmit by
 * the measured level.
 */
#include "prox/detector.h"

#include <cmath>
#include <cstring>

#include "prox/reports.h"

namespace {

// Distances must rise strictly, as in the fitted tables, for lookup's interpolation to have a span
// to divide by.
constexpr float kBuiltInDistance[HESKER_ATTENUATION_POINTS] = {0,      965.6f,  1931.2f, 2896.7f, 3862.3f,
                                                               4827.9f, 5793.5f, 6759.1f, 7724.7f, 8690.2f};
constexpr float kBuiltInFactor[HESKER_ATTENUATION_POINTS] = {0,       0.0394f, 0.0806f, 0.1239f, 0.1698f,
                                                             0.2191f, 0.2729f, 0.3334f, 0.4051f, 0.5034f};

// The signal table's range grid: 0 to 10 by 1, 15 to 100 by 5, 110 to 200 by 10.
constexpr uint32_t kSignalPoints = 39;
// Holds grid points 10 to 38; the points below 10 share the first value, so they are not stored.
constexpr float kSignal[kSignalPoints - 10] = {132.539f, 65.164f, 35.725f, 25.511f, 17.742f, 12.997f, 9.894f, 8.201f,
                                               6.451f,   5.46f,   4.561f,  3.834f,  3.392f,  2.956f,  2.549f, 2.204f,
                                               2.005f,   1.771f,  1.602f,  1.251f,  1.064f,  0.883f,  0.734f, 0.615f,
                                               0.494f,   0.418f,  0.368f,  0.301f,  0.264f};

float GridRange(uint32_t i) {
  if (i <= 10) return float(i);
  if (i <= 28) return 10.0f + 5.0f * float(i - 10);
  return 100.0f + 10.0f * float(i - 28);
}
// The value at grid point i: the first value covers 0 to 10.
float GridSignal(uint32_t i) { return i <= 10 ? kSignal[0] : kSignal[i - 10]; }

bool Finite(float v) { return std::isfinite(v); }

// NaN fails both comparisons and passes through, so callers have to test for it separately.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stands for a background not yet known: any real estimate has a smaller spread.
constexpr float kCaptureSpread = 1.0e9f;
constexpr float kSignalLimit = 200;
constexpr float kBlockLevel = 600;
constexpr float kSecondHoldLimit = 250;
constexpr float kBackgroundLimit = 150;
constexpr uint64_t kTriggerUs = 500000;
// A spread of 0 would weigh a sample infinitely: the smallest one used.
constexpr float kSmallestSpread = 1.0e-3f;

}  // namespace

// Outputs the median of the last three samples, or the mean of the first two, and measures the
// latest climb over at most two steps. Samples 10, 14, 20 give a rise of 10 from 10; a following
// 18 reports the step before it, a rise of 6 from 14.
void HeskerMedianFilter::add(float x) {
  const float previous = count > 0 ? ring[(count - 1) % 8] : 0;
  const bool rose = count > 0 && x > previous;
  // Evaluated before the count advances, because the indices below shift by one after it.
  const bool rose_before = count > 1 && previous > ring[(count - 2) % 8];
  ring[count % 8] = x;
  ++count;
  if (count == 1) {
    output = x;
  } else if (count == 2) {
    output = (ring[0] + ring[1]) / 2;
  } else {
    const float a = ring[(count - 1) % 8], b = ring[(count - 2) % 8], c = ring[(count - 3) % 8];
    // For 5, 9 and 7 this is max(5, min(9, 7)) = 7.
    output = std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c));
  }
  if (rose) {
    const float run = x - previous;
    if (rose_before) {
      rise = run + (previous - ring[(count - 3) % 8]);
      riseStart = ring[(count - 3) % 8];
    } else {
      rise = run;
      riseStart = previous;
    }
  } else if (rose_before) {
    rise = previous - ring[(count - 3) % 8];
    riseStart = ring[(count - 3) % 8];
  } else {
    rise = 0;
    riseStart = 0;
  }
}

void HeskerEstimator::reset() {
  estimate = 0;
  spread = kCaptureSpread;
  weightedSum = weightSum = 0;
  count = 0;
}

// Averages with weights of one over the variance, so quiet samples count more and the spread
// shrinks as samples add up. 100 and 104, both with sigma 2, give an estimate of 102 and a spread
// of 1.41. The weight must be above 0, or the first sample would divide by zero.
void HeskerEstimator::add(float x, float sigma, float weight) {
  const float s = std::fabs(sigma) < kSmallestSpread ? kSmallestSpread : std::fabs(sigma);
  const float w = weight / (s * s);
  weightedSum += x * w;
  weightSum += w;
  ++count;
  estimate = weightedSum / weightSum;
  spread = std::sqrt(1.0f / weightSum);
}

// Interpolates linearly and stays at the end values outside the table. In the built-in table
// 1448.4 lies halfway between the second and third points and gives 0.06. The negated test sends
// NaN to the first factor.
float HeskerAttenuationTable::lookup(float at) const {
  if (!(at > distance[0])) return factor[0];
  for (uint32_t i = 1; i < HESKER_ATTENUATION_POINTS; ++i) {
    if (at <= distance[i]) {
      const float span = distance[i] - distance[i - 1];
      const float t = span > 0 ? (at - distance[i - 1]) / span : 1.0f;
      return factor[i - 1] + t * (factor[i] - factor[i - 1]);
    }
  }
  return factor[HESKER_ATTENUATION_POINTS - 1];
}

HeskerAttenuationTable HeskerBuiltInAttenuation() {
  HeskerAttenuationTable t;
  std::memcpy(t.distance, kBuiltInDistance, sizeof t.distance);
  std::memcpy(t.factor, kBuiltInFactor, sizeof t.factor);
  return t;
}

namespace {

// The transmission through the cover after t with decay constant tau.
double Transmission(double t, double tau, double h) { return std::exp(-t * (tau + h * std::exp(-tau * t))); }

// Searches 100 decay constants from 5 to 50 ns for the one whose predicted value lies closest to
// f3, then tabulates attenuation against distance with it. Needs f2, f3, f4 and the element sum to
// be nonzero.
bool FitDecay(const HeskerCalibrationValues& v, HeskerAttenuationTable* out, float* tau_ns) {
  if (v.f2 == 0 || v.f3 == 0 || v.f4 == 0 || v.elementSum == 0) return false;
  const double h = double(v.elementSum) * 2.75e-9;
  const double q = 1000.0 * v.f3 / (double(v.f4) / v.f2);
  // The first constant whose error is below f3 and below every earlier
  // error (the first one when none is: an f3 of 0 or less admits none).
  double best = double(v.f3);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < 100; ++i) {
    const double tau = 5e-9 + i * 4.5e-8 / 99;
    const double error = std::fabs(q * Transmission(q, tau, h) / 1000.0 - v.f3);
    if (error < best) {
      best = error;
      kept = i;
    }
  }
  const double tau = 5e-9 + kept * 4.5e-8 / 99;
  // The constant is the record's whether or not its table can be used.
  *tau_ns = float(tau * 1e9);
  // Zeroed so that point 0 is distance 0 with factor 0.
  HeskerAttenuationTable t = {};
  for (uint32_t j = 1; j < HESKER_ATTENUATION_POINTS; ++j) {
    const double time = j * 42000000.0 / 9;
    const double u = Transmission(time, tau, h);
    t.distance[j] = float(time / 1000 * u);
    t.factor[j] = float(1 - u);
  }
  for (uint32_t j = 1; j < HESKER_ATTENUATION_POINTS; ++j) {
    // Attenuation can outgrow the time step and fold the distances back, which would break the
    // lookup.
    if (!(t.distance[j] > t.distance[j - 1]) || !Finite(t.distance[j]) || !Finite(t.factor[j])) return false;
  }
  *out = t;
  return true;
}

// Fits a least-squares line of attenuation over level through four points, the first at the
// origin. The full-transmission value p is unknown, so 21 candidates are tried and the one with
// the smallest worst deviation wins.
bool FitLine(const HeskerCalibrationValues& v, HeskerAttenuationTable* out) {
  if (v.f1 == 0 || v.f2 == 0 || v.f3 == 0 || v.f4 == 0 || v.f6 == 0 || v.f7 == 0 || v.elementSum == 0) return false;
  const double x[4] = {0, v.f1, v.f3, v.f6};
  const double sx = x[1] + x[2] + x[3], sxx = x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  const double det = 4 * sxx - sx * sx;
  if (det == 0) return false;  // all four points at one x
  // Starting at 1 means a line that misses some point by 1 or more is never taken.
  double best = 1, a = 0, b = 0;
  bool found = false;
  // p = 0.9, 0.905, ... 1.0: counted in steps so that 1.0 is not lost to rounding.
  for (uint32_t i = 0; i <= 20; ++i) {
    const double p = 0.9 + 0.005 * i;
    const double y[4] = {0, 1 - p, 1 - v.f4 * p / v.f2, 1 - v.f7 * p / v.f2};
    double sy = 0, sxy = 0;
    for (int k = 0; k < 4; ++k) {
      sy += y[k];
      sxy += x[k] * y[k];
    }
    const double slope = (4 * sxy - sx * sy) / det;
    const double intercept = (sy - slope * sx) / 4;
    double error = 0;
    for (int k = 0; k < 4; ++k) error = std::fmax(error, std::fabs(y[k] - (intercept + slope * x[k])));
    if (error < best) {
      best = error;
      a = intercept;
      b = slope;
      found = true;
    }
  }
  // An intercept below 1 and a rising slope keep the end distance below positive.
  if (!found || !(a < 1) || !(b > 0)) return false;
  HeskerAttenuationTable t = {};
  // Solves d = 42000 * (1 - (a + b * d)) for d: the table ends where the transmitted part of 42000
  // equals the distance itself.
  const double end = (1 - a) * 42000 / (b * 42000 + 1);
  for (uint32_t j = 1; j < HESKER_ATTENUATION_POINTS; ++j) {
    t.distance[j] = float(end * j / 9);
    // The cap at 0.9 leaves at least a tenth transmitted, which bounds the correction to a factor
    // of ten.
    t.factor[j] = Clamp(float(a + b * t.distance[j]), 0.0f, 0.9f);
  }
  for (uint32_t j = 1; j < HESKER_ATTENUATION_POINTS; ++j) {
    if (!(t.distance[j] > t.distance[j - 1]) || !Finite(t.distance[j]) || !Finite(t.factor[j])) return false;
  }
  *out = t;
  return true;
}

}  // namespace

// Fills the table in either case: false means that it holds the built-in values. tau_ns stays 0
// except for kind 1.
bool HeskerFitAttenuation(const HeskerCalibrationValues& values, HeskerAttenuationTable* out, float* tau_ns) {
  *tau_ns = 0;
  bool ok = false;
  if (values.kind == 1) {
    ok = FitDecay(values, out, tau_ns);
  } else if (values.kind == 2 || values.kind == 3) {
    ok = FitLine(values, out);
  }
  if (!ok) *out = HeskerBuiltInAttenuation();
  return ok;
}

float HeskerCorrectedDistance(float raw, float offset, uint8_t options, float x0, float signal_scale,
                              const HeskerCalibrationValues& v) {
  float d = raw + offset;
  const float b = signal_scale, a = x0 * b;
  if (options & 2) {
    const float den = a - b * v.r1;
    if (den != 0) d = (a * d - b * v.r1 * v.r2) / den;
  } else if (options & 1) {
    const float den = a - v.r3 * b;
    if (den != 0) d = a * d / den;
  }
  // Tested before the clamp, which would let NaN through and turn minus infinity into 0, the
  // nearest range.
  if (!Finite(d)) d = 300;
  return Clamp(d, 0, 300);
}

// Interpolates on the grid: 12.5 is halfway from 10 to 15 and gives 98.85. Beyond 200, as for the
// 300 that stands for nobody there, the last value holds.
float HeskerSignalAtRange(float range) {
  if (!(range > 0)) return GridSignal(0);
  for (uint32_t i = 1; i < kSignalPoints; ++i) {
    const float r = GridRange(i);
    if (range <= r) {
      const float r0 = GridRange(i - 1);
      return GridSignal(i - 1) + (range - r0) / (r - r0) * (GridSignal(i) - GridSignal(i - 1));
    }
  }
  return GridSignal(kSignalPoints - 1);
}

// Loads new calibration and drops samples taken under the old one. The scale must be computed
// before the levels that derive from it.
void HeskerDetector::init(const HeskerCalibrationValues& values, uint64_t now) {
  values_ = values;
  first_.reset();
  second_.reset();
  r2_ = values.r2;
  HeskerFitAttenuation(values, &table, &tauNs);
  // A capture already running keeps its countdown and trigger time.
  if (countdown_ == 0) startCapture(now);
  base_[0] = threshold_[0] = 50;
  base_[1] = threshold_[1] = 90;
  HeskerDetectorScale(values, &m, &baseLevel);
  holdLevel_ = baseLevel - 10;
  holdLimit_ = holdLevel_;
  // Divided by m because it is compared with the unscaled difference; it corresponds to a signal
  // of 29.
  captureFloor_ = m > 0 ? 29 / m : 29;
}

// Returns the transmitted share for the caller to divide by, and keeps the corrected values for
// the record. A factor of 0.1 leaves 0.9, so 90 is corrected to 100.
float HeskerDetector::attenuate(float x, float at) {
  lastZ = table.lookup(at);
  const float keep = 1 - lastZ > 0 ? 1 - lastZ : 1;  // the table's factors stay below 0.9
  lastCorrected = x / keep;
  lastNormalised = x / (keep * 42000);
  return keep;
}

// The huge spread makes the noise test in scan() report absence until a background has been taken.
void HeskerDetector::startCapture(uint64_t time) {
  countdown_ = 1;
  spread = kCaptureSpread;
  trigger = true;
  triggerTime_ = time;
  flags |= HESKER_DETECTOR_TRIGGER;
}

// The background and the thresholds survive; the estimators and an unfinished capture do not.
void HeskerDetector::stopScanning() {
  countdown_ = 0;
  adaptive = false;
  trigger = false;
  present = false;
  simplePresent = false;
  range = 300;
  first_.reset();
  second_.reset();
}

void HeskerDetector::noiseAndFlags(const HeskerDetectorInput& in) {
  const float c = float(in.averaging);
  const float den = in.level * in.Ts * c;
  // With averaging 1, X1 = 300, X0 = 100 and level * Ts = 10000 this is 2 * (400 + 100) * 1000 /
  // 10000 = 100, a noise of 10. A denominator that is not positive gives 0.
  const float arg = den > 0 ? (c + 1) * ((c + 1) * in.X1 * 2 / 3 + in.X0) * 1000 / den : 0;
  noise = arg > 0 && Finite(arg) ? std::sqrt(arg) : 0;
  const bool high = in.V - in.X2 > 20000;
  const float ratio = in.X1 > 0 ? in.X0 / in.X1 : in.X0;
  bool ratio_flag = (flags & HESKER_DETECTOR_RATIO) != 0;
  // Hysteresis: between 0.5 and 1.0 the flag keeps its value from the previous scan, which is why
  // scan() carries that one bit over.
  if (ratio < 0.5f) ratio_flag = true;
  if (ratio > 1.0f) ratio_flag = false;
  flags = (flags & HESKER_DETECTOR_RATIO) | (high ? HESKER_DETECTOR_HIGH_SIGNAL : 0);
  flags = ratio_flag ? (flags | HESKER_DETECTOR_RATIO) : (flags & ~HESKER_DETECTOR_RATIO);
}

void HeskerDetector::simplePresence(const HeskerDetectorInput& in) {
  simplePresent = HeskerSimplePresence(simplePresent, in.X0, (flags & HESKER_DETECTOR_RATIO) != 0);
}

// Has two regimes. With no capture running, the background falls fast and rises slowly; during a
// capture it is measured anew, from one sample or, with the ratio flag, from as many as the
// estimate needs. elapsed_s matters only to the slow rise, so 0 is valid.
void HeskerDetector::track(const HeskerDetectorInput& in, float elapsed_s) {
  const bool ratio = (flags & HESKER_DETECTOR_RATIO) != 0;
  const bool high = (flags & HESKER_DETECTOR_HIGH_SIGNAL) != 0;
  const bool steered = in.mode == 3 || in.mode == 4 || in.mode == 5;
  if (restartRequest) {
    if (countdown_ == 0) startCapture(in.scanStart);
    restartRequest = false;
    flags |= 1u << 9;
  }
  if (countdown_ > 0) flags |= 1u << 7;
  if (countdown_ == 0) {
    // The background is frozen here so that the person present is not absorbed into it.
    if (present && (steered || m * (in.X0 - background) >= kBlockLevel)) return;
    if (ratio && high) return;
    // With the ratio flag the rules hold for X0 + 4 N: above it the
    // background falls toward it; X0 above background + 4 N makes it rise.
    const float x = ratio ? in.X0 + 4 * noise : in.X0;
    // With the ratio flag, a background of 100 and noise of 5, X0 below 80 makes it fall, above
    // 120 makes it rise, and values between leave it.
    const bool falls = background > x;
    const bool rises = ratio ? in.X0 > background + 4 * noise : in.X0 > background;
    if (falls) {
      // Halves the gap per scan: from 100 toward 60 it goes to 80.
      background = (background + x) / 2;
      spread = noise;
      signalLimit_ = kSignalLimit;
      holdLevel_ = baseLevel - 10;
      flags |= 1u << 6;
    } else if (rises) {
      // A fixed 10 per second whatever the gap, so scans 100 ms apart add 1.
      background += 10 * elapsed_s;
      flags |= 1u << 5;
    }
  } else {
    // Uses up the capture's one scan in advance; the branches that need another put it back.
    --countdown_;
    flags |= HESKER_DETECTOR_CAPTURE;
    // Stays set until the capture ends, so the estimator does not change back midway.
    if (ratio && (high || noise >= 8)) adaptive = true;
    if (adaptive && !in.adaptiveScanning) {
      // The scans are not yet adaptive: this one is discarded and the capture waits for the next.
      ++countdown_;
      counters.increment23 = true;
    } else {
      // A jump above the estimate by four spreads plus noise means something arrived during the
      // capture. The background gathered so far is kept, this sample is left out and the countdown
      // is not extended. With an estimate of 100, spread 1 and noise 4, the limit is 120.
      if (first_.count > 0 && in.X0 - first_.estimate > 4 * (first_.spread + noise)) {
        background = first_.estimate;
        spread = first_.spread;
        signalLimit_ = kSignalLimit;
        flags |= 1u << 10;
        lastJump_ = true;
      } else if (second_.count > 0 && second_.spread < first_.spread &&
                 in.X0 - second_.estimate > 4 * (noise + second_.spread)) {
        background = second_.estimate;
        spread = second_.spread;
        signalLimit_ = kSignalLimit;
        flags |= 1u << 11;
        lastJump_ = true;
      } else {
        lastJump_ = false;
        // Without the ratio flag a single sample is enough, and the capture ends on this scan.
        if (!ratio) {
          background = in.X0;
          spread = noise;
          signalLimit_ = kSignalLimit;
        } else {
          HeskerEstimator& e = adaptive ? second_ : first_;
          if (!adaptive) {
            e.add(in.X0, noise);
          } else {
            // The element setting varies in adaptive scans, so the sample and its noise are
            // corrected by the same share before they are averaged.
            const float keep = attenuate(in.X0, in.level > 0 ? in.V / in.level : 0);
            e.add(in.X0 / keep, noise / keep, in.X1 > 8000 ? 0.25f : 1.0f);
          }
          // Continues until the spread is 1 or less; a steady noise of 4 takes 16 samples.
          if (e.spread > 1) ++countdown_;
          background = e.estimate;
          spread = e.spread;
        }
      }
    }
    threshold_[0] = base_[0];
    threshold_[1] = base_[1];
    snr_ = 3.0f;
    if (countdown_ == 0) {
      // Slots 0 and 1 count captures without and with the second estimator, 2 and 3 the same for
      // those ended by a jump. The counts are read before the resets below.
      const uint32_t slot_offset = lastJump_ ? 2 : 0;
      if (second_.count > 0) {
        counters.distribution[1 + slot_offset] = first_.count + second_.count;
        counters.distributionDue[1 + slot_offset] = true;
      } else if (first_.count > 0) {
        counters.distribution[0 + slot_offset] = first_.count;
        counters.distributionDue[0 + slot_offset] = true;
      }
      // For a base level of 100, a spread of 1 gives 90, of 5 gives 80 and of 20 gives 50: a
      // noisier background lowers the level that renews a hold.
      holdLevel_ = Clamp(baseLevel - 4 * spread, baseLevel / 2, baseLevel - 10);
      first_.reset();
      second_.reset();
      adaptive = false;
    }
  }
  if (background < 0) background = 0;
}

// Runs once per scan, in time order. The steps depend on each other: the background comes before
// the signal, the range before presence, and thresholds, history and hold act on the result, so
// most of their changes take effect with the next scan.
bool HeskerDetector::scan(const HeskerDetectorInput& in) {
  const uint32_t kept = flags & HESKER_DETECTOR_RATIO;
  flags = kept;
  noiseAndFlags(in);
  const bool high = (flags & HESKER_DETECTOR_HIGH_SIGNAL) != 0;
  // Stays 0 for the first scan or a time that did not advance, so neither the background nor the
  // hold timer takes a huge step.
  const float elapsed_s = previousScan_ != 0 && in.scanStart > previousScan_
                              ? float(in.scanStart - previousScan_) / 1.0e6f
                              : 0;
  const float elapsed_ms = elapsed_s * 1000;
  previousScan_ = in.scanStart;
  if (in.resetSignalLimit) trackedLevel = 1.0e9f;
  const bool steered = in.mode == 3 || in.mode == 4 || in.mode == 5;
  // Mode 7 bypasses the background, range and hold; its answer is the simple presence.
  if (in.mode == 7) {
    simplePresence(in);
    signal = in.X0 * m;
  } else if (in.held) {
    // While held, the background and presence stay as they are, and a strong X1 can still raise
    // the trigger.
    if (in.X1 > 200) {
      trigger = true;
      triggerTime_ = in.scanStart;
      flags |= HESKER_DETECTOR_TRIGGER;
    }
  } else {
    // a. The background.
    if (in.tracker) track(in, elapsed_s);
    // b. Signal and absence.
    signalFilter_.add(in.X0);
    const float q = in.X0 - background;
    signal = q * m;
    const float t = 4 * (noise + spread);
    noiseThreshold_ = t;
    // The difference must clear four times the combined noise and spread, plus a floor that is
    // nonzero only for the scan after a hold ran out.
    bool absent = q < t || q < absenceFloor_ || !(q > 0);
    if (absent) flags |= 1u << 12;
    // c. The range.
    float candidate = 300;
    // Removes the background's share from the distance: X0 = 200 at 40 over a background of 50
    // with r2 = 9 gives (8000 - 450) / 150 = 50.3. Absence guarantees nothing about q, so it skips
    // the division.
    if (!absent) candidate = Clamp((in.X0 * in.distance - background * r2_) / q, 0, 300);
    if (!Finite(candidate)) candidate = 300;
    // Absent scans enter as 300, so after a run of them the median needs two near scans before the
    // range comes down.
    rangeFilter_.add(candidate);
    range = absent ? 300 : rangeFilter_.output;
    // d. Presence.
    const bool was = present;
    bool now_present;
    // Hysteresis: presence begins at the nearer threshold with enough signal, and lasts to the
    // farther one, or at any range under an active hold.
    if (was) {
      now_present = !absent && (holdActive_ || range <= threshold_[1]);
    } else {
      now_present = range <= threshold_[0] && signal > signalLimit_;
    }
    // A held target that sinks into the noise suggests a stale background, so it is captured
    // again.
    if (was && absent && countdown_ == 0 && holdActive_) {
      startCapture(in.scanStart);
      now_present = false;
    }
    present = now_present;
    // e. Signal to noise and the thresholds.
    const float l = HeskerSignalAtRange(range);
    snr_ = Clamp(l > 0 ? (signal - 4 * m * spread) / l : 3, 3, 88);
    // A strong signal widens the reach: with bases 30 and 80 and an snr of 44 the thresholds
    // become 40 and 90. With a base of 50 the first does not move.
    threshold_[0] = base_[0] + (50 - base_[0]) * snr_ / 88;
    threshold_[1] = base_[1] + (100 - base_[1]) * snr_ / 88;
    // f. The history of 1-second slots.
    if (in.scanStart - slotStart_ < 1000000) {
      historySum_ += snr_;
      ++historyCount_;
    } else {
      // Closes the slot with its mean and moves on round a ring of seven; the slot being filled
      // reads 0 meanwhile.
      history_[slot_] = historyCount_ > 0 ? historySum_ / float(historyCount_) : 0;
      slot_ = (slot_ + 1) % 7;
      history_[slot_] = 0;
      historySum_ = 0;
      historyCount_ = 0;
      slotStart_ = in.scanStart;
      // The ring has come back to the slot of the strong rise, so that mark has expired.
      if (strongSlot_ == int32_t(slot_)) strongSlot_ = -1;
    }
    if (signalFilter_.rise > 53 && signalFilter_.riseStart < 1000) {
      strongSlot_ = int32_t(slot_);
      flags |= 1u << 19;
    }
    // g. Recent or old.
    bool recent = strongSlot_ >= 0 && (slot_ + 7 - uint32_t(strongSlot_)) % 7 <= 2;
    // Looks at the five oldest closed slots and skips the newest. One mean below 20 is enough, so
    // a fresh start with zeroed history counts as recent.
    for (uint32_t i = 1; i <= 5 && !recent; ++i) recent = history_[(slot_ + i) % 7] < 20;
    const float rate1 = recent ? 1200 : 2000, rate2 = recent ? 200 : 500;
    holdLimit_ = recent ? holdLevel_ : kSecondHoldLimit;
    if (!recent) flags |= 1u << 18;
    // h. The presence hold.
    if (signal > 1000) strongMark_ = true;
    if (range < 15) nearMark_ = true;
    if (strongMark_) flags |= 1u << 2;
    if (nearMark_) flags |= 1u << 3;
    // A hold needs both a strong signal and a near range, though not in the same scan.
    if (strongMark_ && nearMark_ && !holdActive_) {
      holdActive_ = true;
      holdTimer_ = rate1;
      holdRanOut_ = false;
    }
    if (!present) {
      holdActive_ = false;
      nearMark_ = false;
    } else if (holdActive_) {
      if (signal > holdLimit_) {
        holdTimer_ = rate1;
        holdRanOut_ = false;
      } else {
        const float r = Clamp(holdLimit_ > 0 ? signal / holdLimit_ : 0, 0, 1);
        // Drains faster the weaker the signal. For a recent target at 100 ms a scan, no signal
        // takes 598 off 1200 and runs out on the third scan, while a signal at the limit takes
        // about 101 and lasts twelve.
        holdTimer_ -= rate1 * elapsed_ms / (rate2 + 1 + (rate1 - rate2) * r) + 1;
      }
    }
    if (holdActive_) flags |= 1u << 1;
    // i. A high background lowers the thresholds' bases.
    if (background * m > kBackgroundLimit) {
      base_[0] = 30;
      base_[1] = 80;
      flags |= 1u << 4;
    } else {
      base_[0] = 50;
      base_[1] = 90;
    }
    // j. A hold that ran out begins a capture, once: the timer stays below
    // 0 until the hold is renewed, and taking that as a new run-out on
    // every scan would count it and begin a capture (and its trigger) again
    // each time one ends.
    if (steered && holdTimer_ < 0 && !holdRanOut_) {
      holdRanOut_ = true;
      if (recent) {
        counters.increment21 = true;
      } else {
        counters.increment22 = true;
      }
      if (countdown_ == 0) {
        startCapture(in.scanStart);
        flags |= 1u << 0;
        // Lets this same scan serve as the capture's first sample instead of waiting for the next
        // one.
        if (in.tracker) track(in, 0);
      }
      // Raises the bar for the next scan's absence test alone; the branch below clears it again.
      absenceFloor_ = captureFloor_;
    } else {
      absenceFloor_ = 0;
    }
    // k. The tracked signal level.
    const float y = in.X0 + 4 * noise;
    // Follows the minimum, so a high reading cannot raise it; the end of a presence sets it
    // afresh.
    if (!high && y < trackedLevel) trackedLevel = y;
    if (was && !present && steered && !high) trackedLevel = y;
  }
  // 8. The trigger lasts while a capture runs, for at most 500 ms.
  if (trigger && !(countdown_ > 0 && in.scanStart - triggerTime_ <= kTriggerUs)) trigger = false;
  if (trigger) flags |= HESKER_DETECTOR_TRIGGER;
  if (countdown_ > 0) flags |= HESKER_DETECTOR_CAPTURE;
  if (adaptive) flags |= HESKER_DETECTOR_SECOND_STATE;
  if (present) flags |= HESKER_DETECTOR_PRESENT;
  return in.mode == 7 ? simplePresent : present;
}

// The offsets count from 16 bytes before the buffer, so 16 is out[0] and the two estimators start
// at 60 and 80. Renumbering one field would move it for every reader of the record.
void HeskerDetector::record(uint8_t* out, float level) const {
  std::memset(out, 0, HESKER_DETECTOR_RECORD_SIZE);
  auto f = [&](uint32_t at, float v) { std::memcpy(out + at - 16, &v, 4); };
  auto u = [&](uint32_t at, uint32_t v) { std::memcpy(out + at - 16, &v, 4); };
  f(16, noise);
  f(20, background);
  f(24, spread);
  f(28, noiseThreshold_);
  f(32, signal);
  f(36, signalLimit_);
  f(40, range);
  f(44, threshold_[0]);
  f(48, threshold_[1]);
  f(52, level);
  u(56, countdown_);
  const HeskerEstimator* e[2] = {&first_, &second_};
  for (int i = 0; i < 2; ++i) {
    const uint32_t at = 60 + 20 * i;
    f(at, e[i]->estimate);
    f(at + 4, e[i]->spread);
    f(at + 8, e[i]->weightedSum);
    f(at + 12, e[i]->weightSum);
    u(at + 16, e[i]->count);
  }
  f(100, lastZ);
  f(104, holdTimer_);
  f(108, snr_);
  u(112, flags);
  f(116, lastNormalised);
  f(120, trackedLevel);
  f(124, present ? 1.0f : 0.0f);
  f(128, holdLevel_);
  f(132, tauNs);
  f(136, m);
}

namespace {

constexpr uint8_t kStepMask[HESKER_SELECTION_STEPS] = {0x80, 0xC0, 0xE0, 0x30, 0xF0, 0x28, 0x38, 0x24, 0x34, 0x2C,
                                                       0xFC, 0x12, 0x1A, 0x0E, 0x41, 0x35, 0x13, 0x17, 0xFF};
constexpr float kSelectionLevel = 18000;

}  // namespace

// A step past the end gives the last mask, all eight elements.
uint8_t HeskerElementSelection::MaskOf(uint32_t step) {
  return kStepMask[step < HESKER_SELECTION_STEPS ? step : HESKER_SELECTION_STEPS - 1];
}

// Works out the expected level of every step once; call it again when gains or strengths change.
// The first next() returns the starting step whatever its arguments.
void HeskerElementSelection::prime(const float gain[8], const uint32_t strength[8], float start_scale) {
  for (uint32_t s = 0; s < HESKER_SELECTION_STEPS; ++s) level[s] = HeskerElementSum(gain, strength, kStepMask[s]);
  step = 11;
  scale = start_scale;
  down = false;
  fresh = true;
  adjusting = false;
  limit = scale * kSelectionLevel;
  target = 0;
  predicted = 0;
}

// Picks the step for the next scan from the last one's reading. It steps down when the reading
// exceeds the limit and up when a higher step is predicted to stay below its own target, taking
// levels as proportional between steps.
uint8_t HeskerElementSelection::next(float x2, float x3) {
  if (fresh) {
    fresh = false;
    adjusting = false;
    return kStepMask[step];
  }
  const float m = 3 * x2 + x3;
  // After a step down the measured value is compared with the prediction: 8000 against 10000 gives
  // a scale of 0.8 and a limit of 14400.
  if (down && predicted > 0) scale = Clamp(m / predicted, 0.09f, 1.0f);
  down = false;
  limit = scale * kSelectionLevel;
  // The target of a step: the limit scaled by its level over the next one's.
  auto target_of = [&](uint32_t s) {
    if (s >= 18 || level[s + 1] <= 0) return limit;
    // The reading at which the next step would just reach the limit: with 18000 and levels 100 and
    // 150 it is 12000.
    return limit * level[s] / level[s + 1];
  };
  target = target_of(step);
  const uint32_t from = step;
  const float from_level = level[from];
  predicted = m;
  adjusting = false;
  if (from_level > 0 && m > limit && step > 2) {
    // Down while the level predicted for the step still exceeds the limit.
    do {
      --step;
      // Scaled from the original step each time: 30000 at level 300 predicts 20000 at 200 and
      // 15000 at 150, where a limit of 18000 stops the descent. Step 2 is the lowest reached this
      // way.
      predicted = m * level[step] / from_level;
    } while (step > 2 && predicted > limit);
    down = true;
    adjusting = true;
  } else if (from_level > 0 && m < target && step <= 17) {
    while (step < 18 && m * level[step + 1] / from_level < target_of(step + 1)) {
      ++step;
      adjusting = true;
    }
    predicted = m * level[step] / from_level;
    scale = 1;
  }
  // A prediction of 0 makes the next call leave the scale alone.
  if (!Finite(predicted)) predicted = 0;
  return kStepMask[step];
}
