// Step counting (motion/zvsteps.h).
#include "motion/zvsteps.h"

#include <cmath>

namespace {

// chooseFilter() matches these values with ==, which works because each of them has an exact
// binary float form.
constexpr float kNominal[ZVStepCounter::kFilters] = {2.0f, 2.5f, 3.0f, 3.5f, 4.0f};

// The expected cadence of a walk code, steps a second.
float Expected(int32_t code) {
  // correct() scales this by 1, 1.35 and 2; for codes 1 and 2 its limits are therefore 2.5, 3.375
  // and 5 steps a second.
  switch (code) {
    case 1:
    case 2:
      return 2.5f;
    case 3:
      return 3.4f;
    default:
      return 4.25f;
  }
}

// Stride coefficients (c0, c1, c2, c3) by the band classifier's flag and
// class, and the height factor by flag.
constexpr float kStride[2][4][4] = {
    {{-0.02821239f, 0.0f, 0.05255888f, 0.0f},
     {-0.05428398f, 0.0f, 0.11020284f, 0.0f},
     {0.2650478f, 0.50129133f, 0.13432305f, -0.895159f},
     {0.16183648f, 0.0f, 0.0983754f, -0.1992437f}},
    {{-0.4829535f, 0.0f, 0.0f, 0.3204144f},
     {-0.6407141f, 0.0f, 0.15632284f, 0.0f},
     {-0.834735f, 0.0f, 0.0f, 0.58883697f},
     {-0.43528992f, 0.0f, 0.0f, 0.3127852f}},
};
constexpr float kHeightFactor[2] = {0.415f, 0.585f};

}  // namespace

// Five 64-tap linear-phase low-passes for 50 samples a second: a Hamming-
// windowed sinc with its half-amplitude cut-off 1 Hz above the nominal
// cadence, scaled to unity gain at 0 Hz.
ZVStepCounter::ZVStepCounter() {
  constexpr double kPi = 3.14159265358979323846;
  for (uint32_t f = 0; f < kFilters; ++f) {
    const double fc = (kNominal[f] + 1.0) / 50.0;
    double h[kTaps], sum = 0.0;
    for (uint32_t n = 0; n < kTaps; ++n) {
      // The half-sample offset centres the even-length filter between two taps, so m is never zero
      // and the sinc needs no special case.
      const double m = static_cast<double>(n) - 31.5;
      const double sinc = std::sin(2.0 * kPi * fc * m) / (kPi * m);
      const double w = 0.54 - 0.46 * std::cos(2.0 * kPi * n / (kTaps - 1));
      h[n] = sinc * w;
      sum += h[n];
    }
    // Only half of the symmetric taps is kept, but the divisor is the sum over all of them,
    // because run() applies each stored value to two samples.
    for (uint32_t n = 0; n < kTaps / 2; ++n) coefficients_[f][n] = static_cast<float>(h[n] / sum);
  }
}

void ZVStepCounter::setType(uint32_t t) {
  // Setting the current type again returns early, so it does not discard a run in progress.
  if (t == type || (t != 0 && t != 17)) return;
  swingMin = swingMax = 0.0f;
  candidateCount = stepState = decision = 0;
  type = t;
  needed = t == 17 ? 6 : 8;
}

// A value that matches no entry leaves the current filter in place.
void ZVStepCounter::chooseFilter(float nominal) {
  for (uint32_t f = 0; f < kFilters; ++f) {
    if (kNominal[f] == nominal) {
      filterIndex = f;
      filterNominal = nominal;
    }
  }
}

void ZVStepCounter::resetRun() {
  swingMin = swingMax = 0.0f;
  candidateCount = stepState = decision = 0;
}

void ZVStepCounter::run(const float* samples, uint32_t n, uint64_t batchTime, const ZVPeak* axisBlock) {
  // While counting, a run's steps are timed from the previous run's last.
  if (needed == candidateCount + 1) runStart = lastCountTime;
  const int32_t before = steps;
  for (uint32_t i = 0; i < n; ++i) {
    zv_window_add_sample(&signal, samples[i]);
    if (signal.ring.header.count < 64) continue;
    // batchTime belongs to the last sample, and earlier ones are dated back from it in
    // microseconds.
    sampleTime = batchTime - static_cast<uint64_t>(n - 1 - i) * sampleInterval;
    const float* filter = coefficients_[filterIndex];
    float y = 0.0f;
    for (uint32_t c = 0; c < 32; ++c) y += filter[c] * (*zv_ring_at(&signal.ring, c) + *zv_ring_at(&signal.ring, 63 - c));
    sinceStep = static_cast<float>(static_cast<double>(sampleTime - lastStepTime) * 1e-6);
    if (stepState != 0 && period > 0.0f) {
      // The floor of 0.8 bounds the reciprocal at 1.25 s. With period 0.5 and cadenceNominal 2 the
      // limit is 3.5 * 0.5 = 1.75 s.
      float limit = std::fmin(3.0f, 3.5f * std::fmax(period, 1.0f / std::fmax(cadenceNominal, 0.8f)));
      if (newestFrequency < 1.2f && twoWindowsAgree) limit = std::fmin(4.5f, 3.5f * std::fmax(period, 1.0f / std::fmax(cadenceNominal, 0.8f)));
      if (sinceStep > limit) {
        resetRun();
        continue;
      }
    }
    swingMin = std::fmin(swingMin, y);
    swingMax = std::fmax(swingMax, y);
    const float mean = zv_window_mean(&signal);
    // The two margins around the mean form a hysteresis: a valley fires once on the way down, and
    // the signal must climb above the upper margin before another can.
    if (!armed) {
      if (y > mean + 0.05f) armed = 1;
    } else if (y <= mean - 0.05f) {
      valley(y, axisBlock);
    }
    windowMean = zv_window_mean(&signal);
  }
  runSteps = steps - before;
  correct();
}

void ZVStepCounter::valley(float y, const ZVPeak* axisBlock) {
  const uint64_t gap = sampleTime - lastValleyTime;
  // Updated before any rejection, so the first valley after a long pause fails the gap test but
  // serves as the reference for the next.
  lastValleyTime = sampleTime;
  armed = 0;
  decision = 1;
  swingAmplitude = swingMax - swingMin;
  // Restarting both extremes at the crossing lets the next swing take in the trough that follows
  // as well as the next peak.
  swingMin = swingMax = y;
  const uint64_t g = newestFrequency < 1.2f && twoWindowsAgree ? 4500000 : 2500000;
  const bool early = gap <= 200000 || gap >= g;
  if (early || swingAmplitude <= ampThreshold) {
    decision = early ? -2 : -3;
    if (!harmonicLock) {
      // One rejected valley after a counted step only lowers the state from 3 to 2; a second in a
      // row drops the run. With harmonicLock set, rejections change neither.
      if (stepState != 3) {
        resetRun();
        decision = 0;
        ampThreshold = ampBase();
      } else {
        stepState = 2;
      }
    }
    return;
  }
  // The threshold follows a quarter of the swing: from 0.10, a swing of 0.8 gives 0.08 + 0.04 =
  // 0.12 when ampBase() is below 0.2.
  if (type == 0) ampThreshold = 0.8f * ampThreshold + 0.2f * std::fmax(swingAmplitude / 4.0f, ampBase());
  decision = 2;
  lastStepTime = sampleTime;
  bool missed = false;
  const int32_t v = candidateCount;
  const float w = period, q = sinceStep;
  if (v >= 1) {
    // Short intervals are added up until they reach 0.8 of the period. With w = 0.5, a first 0.3 s
    // returns and a second makes 0.6 s, which passes as one step.
    if (q <= 0.8f * w) {
      gapTime = q + (gapState != 0 ? gapTime : 0.0f);
      gapState = -1;
      if (0.8f * w > gapTime) return;
      gapTime = 0.0f;
    } else if (gapState == -1) {
      gapState = 0;
    }
    if (q >= w) {
      gapTime = q - w + (gapState != 1 ? gapTime : 0.0f);
      gapState = 1;
    } else {
      gapTime = 0.0f;
    }
    // An excess of about one period marks a skipped step: w = 0.5 and q = 0.95 leave 0.45, within
    // 0.4 to 0.6, if nothing was carried over.
    missed = 0.8f * w <= gapTime && gapTime < 1.2f * w;
    // Too long an interval earns no credit and, before counting starts, costs one candidate. While
    // period is zero, any positive interval ends here.
    if (q >= 2.4f * w && (q > 3.0f * w || swingAmplitude < 0.45f)) {
      if (v < needed - 1) candidateCount = v - 1;
      return;
    }
  }
  // candidateCount stops at needed - 1, so with needed at 8 the eighth valley enters here and so
  // do all later ones until a reset.
  if (v >= needed - 1) {
    int32_t credit = 0;
    if (stepState != 1) {
      const uint64_t previous = lastCountTime;
      stepState = 3;
      lastCountTime = sampleTime;
      credit = 1;
      if (cadence.prominence >= 0.55f && period != 0.0f) {
        bool peak = false;
        for (uint32_t k = 0; axisBlock != nullptr && k < ZV_PEAKS && q > 0.0f; ++k)
          peak = peak || (axisBlock[k].prominence > 0.55f && std::fabs(axisBlock[k].frequency - 1.0f / q) <= 0.3968254f);
        if ((1.5f * w < q && q <= 2.5f * w) || (2.5f * w < q && q < 3.5f * w && peak)) credit = 2;
      } else {
        credit = missed ? 2 : 1;
        if (doubleFactor >= 0.3f && static_cast<float>(static_cast<double>(sampleTime - previous) * 1e-6) >= 0.65f * w &&
            newestFrequency <= 1.15f * cadenceNominal)
          credit = missed ? 4 : 2;
      }
    } else {
      // Returning with stepState still 1 keeps the candidates, so the next accepted valley tries
      // again to credit the whole group.
      if (cadence.frequency <= 0.0f) return;
      credit = doubleFactor >= 1.0f ? 2 * needed : needed;
      runStart = firstCandidate;
      runLead = sampleTime - firstCandidate;
      lastCountTime = sampleTime;
      stepState = 2;
    }
    if (walkCode == 0) {
      if (windowStep != 64 || !strongPeak) return;
      walkCode = 2;
    }
    steps += credit;
    // One entry per credited valley, whatever its credit; stride() averages them. The clamp keeps
    // the root's argument from going negative.
    zv_window_add_sample(&amplitudes, std::sqrt(std::sqrt(std::fmax(ampThreshold, 0.0f))));
    return;
  }
  candidateCount = v + 1;
  if (v == 0) firstCandidate = sampleTime;
  stepState = 1;
}

// The run's count corrected for harmonics, the distance and the totals.
void ZVStepCounter::correct() {
  if (runSteps >= 1 && lastCountTime > runStart && runStart != 0) {
    const float o = Expected(walkCode);
    const float r = static_cast<float>(runSteps) / static_cast<float>(static_cast<double>(lastCountTime - runStart) * 1e-6);
    int32_t t = runSteps;
    if (r >= 2.0f * o) {
      t = static_cast<int32_t>(std::floor(o * static_cast<float>(static_cast<double>(lastCountTime - runStart) * 1e-6)));
    } else if (r >= 1.35f * o) {
      t = runSteps / 2;
      if (runSteps % 2 != 0) {
        // Alternating the odd half keeps the total exact: two runs of 7 give 4 and 3 in some
        // order, half of 14.
        halfToggle = (halfToggle + 1) % 2;
        t += halfToggle;
      }
    } else if (r >= o) {
      // Integer division drops a third or two thirds, which the counters pay back over three runs:
      // three runs of 5 give 10 in all, three of 4 give 8.
      t = 2 * runSteps / 3;
      if (runSteps % 3 == 2) {
        const int32_t was = thirdTwoCount;
        thirdTwoCount = (thirdTwoCount + 1) % 3;
        if (was == 1) t += 1;
      } else if (runSteps % 3 == 1) {
        thirdOneCount = (thirdOneCount + 1) % 3;
        if (thirdOneCount >= 1) t += 1;
      }
    }
    // Swaps the raw count of this run for the corrected one, so the totals below must come after
    // it.
    steps = steps - runSteps + t;
    runSteps = t;
    if (bands != nullptr) {
      const float seconds = static_cast<float>(static_cast<double>(lastCountTime - runStart) * 1e-6);
      bands->stepRate = static_cast<float>(t) / seconds;
      for (int a = 0; a < 3; ++a) bands->axisMeans[a] = axisMeans[a];
    }
  }
  if (runSteps >= 1) stride();
  runDistance = runSteps < 1 ? 0.0f : strideCm * static_cast<float>(runSteps) * 0.01f;
  totalSteps = steps;
  accSteps += runSteps > 0 ? runSteps : 0;
  accDistance += runDistance;
  if (lastCountTime > runStart && runStart != 0)
    accTime += static_cast<float>(static_cast<double>(lastCountTime - runStart) * 1e-6);
}

// The stride of a run that counted: the user's height, the step amplitude
// A, the magnitude's spread E and mean M by the band classifier's flag and
// class, in centimetres within 0 .. 244 (0 for a value that is not a
// number).
void ZVStepCounter::stride() {
  const uint32_t flag = bands != nullptr && bands->model == 1 ? 1 : 0;
  const uint32_t cls = bands != nullptr && bands->classId < 4 ? bands->classId : 3;
  const float* c = kStride[flag][cls];
  float m = 0.0f, e = 0.0f;
  if (magnitudes != nullptr && magnitudeCount != 0) {
    m = zv_array_mean(magnitudes, magnitudeCount);
    // The spread is taken around 1.0 and only from a full block; otherwise e stays 0. If every
    // magnitude is 1.1, e is 16 * 0.025 = 0.4.
    if (magnitudeCount == 256) {
      float sq = 0.0f;
      for (uint32_t i = 0; i < 256; ++i) {
        const float d = 0.25f * (magnitudes[i] - 1.0f);
        sq += d * d;
      }
      e = 16.0f * std::sqrt(sq / 256.0f);
    }
  }
  const float a = amplitudes.ring.header.count != 0 ? zv_window_mean(&amplitudes) : 0.0f;
  // Emptied after use, so the next stride averages only amplitudes added since this one.
  amplitudes = ZVWindow<5>{};
  // For 170 cm, flag 0, class 0 and e = 1: 0.7055 - 0.0282 + 0.0526 = 0.7299 m, or about 73.5
  // after the added half.
  const float cm = (heightCm * 0.01f * kHeightFactor[flag] + c[0] + c[1] * a + c[2] * e + c[3] * m) * 100.0f + 0.5f;
  strideCm = cm == cm ? std::fmin(std::fmax(cm, 0.0f), 244.0f) : 0.0f;
}
