// The degraded-stabilisation detector: moving statistics of the input
// rates, the degraded decision on entering an active mode and the
// correction added to the targets.
#include "camera/ic_degraded_ois.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kTiny = 1e-12f;
constexpr float kRangeStart = 1e12f;

bool ActiveMode(uint32_t m) { return m == 1 || m == 8; }
constexpr uint32_t kEnterMode = 7;

}  // namespace

// --- The filter ----------------------------------------------------------------

void DegradedOISModeIIRFilter::setParams(DegradedOISModeIIRFilterConfigParams const* p) {
  // A refused set leaves the filter not ready, so update repeats its last output. The sample
  // history is not touched here; the detector's reset clears it.
  if (!p) {
    status |= kBadParameters;
    ready = false;
    return;
  }
  params = *p;
  float const a0 = p->a[0];
  // Written as a negated comparison so that a NaN a0 is refused too.
  if ((p->order != 1 && p->order != 2) || !(std::fabs(a0) >= kTiny)) {
    status |= kBadParameters;
    ready = false;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    bn[i] = p->b[i];
    an[i] = p->a[i];
  }
  // Dividing through by a0 here spares update the division: b0 = 1 with a0 = 2 runs as 0.5. Only
  // coefficients up to the order are scaled, the ones update reads.
  if (std::fabs(a0 - 1.0f) >= kTiny) {
    for (uint32_t i = 0; i <= p->order; ++i) bn[i] = p->b[i] / a0;
    for (uint32_t i = 1; i <= p->order; ++i) an[i] = p->a[i] / a0;
    an[0] = 1.0f;
  }
  ready = true;
}

float DegradedOISModeIIRFilter::update(float x) {
  if (!ready) {
    status |= kNotConfigured;
    return y;
  }
  if (params.order == 1) {
    y = bn[0] * x + bn[1] * x1 - an[1] * y1;
    x1 = x;
    y1 = y;
  } else {
    y = bn[0] * x + bn[1] * x1 + bn[2] * x2 - an[1] * y1 - an[2] * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  return y;
}

void DegradedOISModeIIRFilter::clear() { x1 = x2 = y1 = y2 = y = 0; }

void DegradedOISModeIIRFilter::shiftInput(float x) {
  x2 = x1;
  x1 = x;
}

// --- The moving sum ---------------------------------------------------------------

bool DegradedOISModeBuffer::configure(uint32_t length, uint32_t delay) {
  // The ring needs length + delay slots. The sum is widened to 64 bits so that large lengths
  // cannot wrap past the test.
  if (!(delay < length) || static_cast<uint64_t>(length) + delay >= kSamples) {
    status |= kBadLengths;
    ready = false;
    return false;
  }
  l = length;
  d = delay;
  t = length + delay;
  ready = true;
  clear();
  return true;
}

void DegradedOISModeBuffer::clear() {
  for (float& s : samples) s = 0;
  writeIndex = readIndex = written = 0;
  sum = 0;
  inSum = 0;
  full = false;
}

// Keeps the sum of l samples that ends d samples before the newest. With l = 3 and d = 1 the ring
// has 4 slots: after v0 to v3 the sum is v0 + v1 + v2, and pushing v4 adds v3 and drops v0.
void DegradedOISModeBuffer::exchange(float v) {
  if (!ready) {
    status |= kNotConfigured;
    return;
  }
  // The outgoing sample is read before its slot is overwritten, and the new one is stored before
  // the sum is updated, because with d = 0 the read slot is the one just written.
  float const old = samples[writeIndex];
  samples[writeIndex] = v;
  if (!full) {
    if (written >= d) sum += samples[readIndex];
    // Counts pushes, including the newest d that are not in the sum yet; WindowStatistics takes
    // those off.
    ++inSum;
  } else {
    sum += samples[readIndex] - old;
    inSum = t;
  }
  if (++writeIndex >= t) {
    writeIndex = 0;
    full = true;
  }
  ++written;
  readIndex = (writeIndex + t - d) % t;
}

// --- The detector -------------------------------------------------------------------

void DegradedOISMode::sRangeWindow::push(float v) {
  if (!length) {
    status |= kRangeNotFull;
    return;
  }
  entries[index] = v;
  index = (index + 1) % length;
  if (count < length) ++count;
  full = count >= length;
}

// Slot order does not matter to a minimum and maximum, so the ring is read from 0. An empty window
// gives 0 instead of the difference of the start values.
float DegradedOISMode::sRangeWindow::range() const {
  float lo = kRangeStart, hi = -kRangeStart;
  for (uint32_t i = 0; i < count && i < kRangeEntries; ++i) {
    lo = entries[i] < lo ? entries[i] : lo;
    hi = entries[i] > hi ? entries[i] : hi;
  }
  return count ? hi - lo : 0;
}

DegradedOISMode::DegradedOISMode(char const* name, CObject* parent) : CObject(name, parent) {}

uint32_t DegradedOISMode::Status() const {
  uint32_t s = status;
  for (DegradedOISModeBuffer const& b : buffers) s |= b.Status();
  for (sRangeWindow const& w : windows) s |= w.status;
  for (int i = 0; i < 2; ++i) s |= outputFilters[i].Status() | preFilters[i].Status();
  return s;
}

// configured stays false until the last check passes, so after an early return update only flags
// the state and leaves the outputs alone.
void DegradedOISMode::setParams(DegradedOISModeConfigParams* p) {
  configured = false;
  if (!p) {
    status |= kBadThresholds;
    return;
  }
  std::memcpy(&config, p, sizeof(config));
  uint32_t const l = config.windowLength, d = config.windowDelay;
  // A window of one sample has no variance (1 / (L - 1)).
  if (l < 2 || !(d < l) || static_cast<uint64_t>(l) + d >= DegradedOISModeBuffer::kSamples) {
    buffers[0].StatusOr(DegradedOISModeBuffer::kBadLengths);
    status |= DegradedOISModeBuffer::kBadLengths;
    return;
  }
  // Buffers 0 and 1 sum the two axes' samples, 2 and 3 their squares.
  for (DegradedOISModeBuffer& b : buffers) b.configure(l, d);
  if (config.rangeLength == 0 || config.rangeLength > kRangeEntries || config.evaluationPeriod == 0) {
    for (sRangeWindow& w : windows) w.status |= kRangeLength;
    status |= kRangeLength;
    return;
  }
  for (sRangeWindow& w : windows) {
    w = sRangeWindow{};
    w.length = config.rangeLength;
  }
  for (DegradedOISModeIIRFilter& f : outputFilters) f.setParams(&config.outputFilter);
  if (!outputFilters[0].Ready()) {
    status |= DegradedOISModeIIRFilter::kBadParameters;
    return;
  }
  for (DegradedOISModeIIRFilter& f : preFilters) f.setParams(&config.preFilterParams);
  if (!(config.sampleRate > 0) || !(config.varianceThreshold > 0) || !(config.rangeThreshold > 0) ||
      !(config.lowVarianceThreshold > 0)) {
    status |= kBadThresholds;
    return;
  }
  invRate = 1.0f / config.sampleRate;
  invL = 1.0f / static_cast<float>(l);
  invL1 = 1.0f / static_cast<float>(l - 1);
  configured = true;
  // Comes last because the best-window start values are derived from the new thresholds; it also
  // clears the detector's own status.
  reset();
}

void DegradedOISMode::reset() {
  previous[0] = previous[1] = 0;
  previousMode = 0;
  for (DegradedOISModeBuffer& b : buffers) b.clear();
  for (sRangeWindow& w : windows) {
    uint32_t const length = w.length;
    w = sRangeWindow{};
    w.length = length;
  }
  for (DegradedOISModeIIRFilter& f : outputFilters) f.clear();
  for (DegradedOISModeIIRFilter& f : preFilters) f.clear();
  for (int a = 0; a < 2; ++a) {
    mean[a] = variance[a] = range[a] = 0;
    // Twice a positive threshold cannot pass the quiet test, so an untouched best window does not
    // count as degraded. With thresholds of 1 for range and 2 for variance, the score to beat is
    // sqrt(4) + 2 = 4.
    bestRange[a] = 2.0f * config.rangeThreshold;
    bestVariance[a] = 2.0f * config.varianceThreshold;
    bestScore[a] = std::sqrt(bestVariance[a]) + bestRange[a];
    bestMean[a] = 0;
    selectedMean[a] = 0;
    integrated[a] = accumulated[a] = correction[a] = 0;
    drift[a] = 0;
    entryOffset[a] = 0;
    filtered[a] = 0;
  }
  integrationTime = 0;
  lowVariance = degraded = false;
  evaluationCounter = sampleCounter = 0;
  status = 0;
  // Keeps a run of inactive samples from resetting again and again; the next handled mode clears
  // it.
  resetDone = true;
}

// Expects one call per sample. outX and outY are written only in modes 1, 7 and 8; otherwise the
// caller's values stay.
void DegradedOISMode::update(DegradedOISModeInputs* in, float* outX, float* outY) {
  if (!configured || !in) {
    state = kUnconfigured;
    status |= kNotConfigured;
    return;
  }
  uint32_t const mode = in->mode;
  if (mode != 1 && mode != kEnterMode && mode != 8) {
    if (!resetDone) reset();
    state = kInactive;
    return;
  }
  resetDone = false;
  float x = in->x, y = in->y;
  if (config.correctionMode == 2 || config.correctionMode == 3) {
    float const px = config.preFilter ? preFilters[0].update(x) : x;
    float const py = config.preFilter ? preFilters[1].update(y) : y;
    x = px + drift[0];
    y = py + drift[1];
    // The drift is added before it grows, so the first sample gets none: a driftRate of 2 at
    // sampleRate 1000 adds 0.002 per sample.
    drift[0] += config.driftRate[0] * invRate;
    drift[1] += config.driftRate[1] * invRate;
  }
  filtered[0] = x;
  filtered[1] = y;
  output[0] = in->targetX;
  output[1] = in->targetY;
  // The first sample after a reset only fills previous, since a difference needs two; its output
  // is the plain target.
  if (sampleCounter > 0) {
    // Unless the input is used raw, its change is scaled to a rate: from 1.000 to 1.002 at 1000
    // samples a second gives 2.
    float const s = config.rawInput ? x : (x - previous[0]) * config.sampleRate;
    float const t = config.rawInput ? y : (y - previous[1]) * config.sampleRate;
    buffers[0].exchange(s);
    buffers[1].exchange(t);
    buffers[2].exchange(s * s);
    buffers[3].exchange(t * t);
    WindowStatistics();
    bool const active = ActiveMode(mode);
    // Entry is the first active sample directly after mode 7. An active mode reached another way
    // gets no decision and goes on with the values already held.
    bool const entering = active && previousMode == kEnterMode;
    if (active) {
      if (entering) {
        integrationTime = 0;
        entryOffset[0] = config.rawInput ? 0 : x;
        entryOffset[1] = config.rawInput ? 0 : y;
      } else {
        integrationTime += invRate;
      }
    }
    if (mode == kEnterMode) {
      if (config.filterCorrection) {
        outputFilters[0].shiftInput(x);
        outputFilters[1].shiftInput(y);
      }
      state = kEntering;
    } else if (entering) {
      EnterDecision();
    } else if (active) {
      ActiveCorrection(x, y, s, t);
    }
    if (active) {
      output[0] = in->targetX + correction[0];
      output[1] = in->targetY + correction[1];
    }
  }
  if (outX) *outX = output[0];
  if (outY) *outY = output[1];
  previousMode = mode;
  previous[0] = x;
  previous[1] = y;
  ++sampleCounter;
}

// The windowed mean and variance of both axes' samples and, every
// evaluation period, their ranges and (when tracked) the quietest window.
void DegradedOISMode::WindowStatistics() {
  uint32_t c = 0;
  float inv = 0, invM1 = 0;
  if (buffers[0].Full()) {
    c = config.windowLength;
    inv = invL;
    invM1 = invL1;
  } else if (buffers[0].InSum() > config.windowDelay) {
    // With a delay of 2, five pushes put 3 samples in the sum.
    c = buffers[0].InSum() - config.windowDelay;
    inv = 1.0f / static_cast<float>(c);
    invM1 = c > 1 ? 1.0f / static_cast<float>(c - 1) : 0;
  }
  if (c > 0) {
    for (int a = 0; a < 2; ++a) {
      float const sum = buffers[a].Sum(), squares = buffers[a + 2].Sum();
      mean[a] = sum * inv;
      // The sum of squared deviations multiplied out, so the running sums suffice. Samples 1 and 3
      // give mean 2 and 2 * 4 + 10 - 2 * 2 * 4 = 2, divided by 1.
      variance[a] = (static_cast<float>(c) * mean[a] * mean[a] + squares - 2.0f * mean[a] * sum) * invM1;
    }
    if (++evaluationCounter >= config.evaluationPeriod) {
      evaluationCounter = 0;
      for (int a = 0; a < 2; ++a) {
        windows[a].push(mean[a]);
        if (!windows[a].full) continue;
        range[a] = windows[a].range();
        // Rounding can take the variance slightly below zero, which would make the root NaN.
        float const score = std::sqrt(variance[a] > 0 ? variance[a] : 0) + 2.0f * range[a];
        if (config.trackBest && score < bestScore[a]) {
          bestScore[a] = score;
          bestRange[a] = range[a];
          bestVariance[a] = variance[a];
          bestMean[a] = mean[a];
        }
      }
    }
  }
}

// On entering the mode: the corrections cleared, and whether the motion was
// quiet enough (now, or at the best window tracked) to correct as degraded.
void DegradedOISMode::EnterDecision() {
  for (int a = 0; a < 2; ++a) {
    integrated[a] = accumulated[a] = correction[a] = 0;
    outputFilters[a].clear();
  }
  state = kEntered;
  degraded = false;
  // Axis 0 answers for both, as the two axes are pushed together. Until the windows are full the
  // motion is not judged degraded.
  if (windows[0].full && buffers[0].Full()) {
    bool quiet = true;
    for (int a = 0; a < 2; ++a) {
      // With tracking on, the present window is used only when it beats the best range and its
      // variance passes; otherwise the stored best stands in.
      bool const current = !config.trackBest || (range[a] < bestRange[a] && variance[a] < config.varianceThreshold);
      float const v = current ? variance[a] : bestVariance[a];
      float const r = current ? range[a] : bestRange[a];
      selectedMean[a] = current ? mean[a] : bestMean[a];
      quiet = quiet && v < config.varianceThreshold && r < config.rangeThreshold;
    }
    degraded = quiet;
  }
  lowVariance = !degraded && config.lowVarianceCheck && variance[0] < config.lowVarianceThreshold &&
                variance[1] < config.lowVarianceThreshold;
}

// In the mode: the correction of the sample (`s`, `t` its statistics'
// values), by the correction mode, through the output filters when set.
void DegradedOISMode::ActiveCorrection(float x, float y, float s, float t) {
  bool const integrating =
      config.correctionMode == 1 || config.correctionMode == 3 || config.lowVarianceCheck;
  float const stat[2] = {s, t};
  // Integrating the excess over the moving mean takes out a constant offset.
  if (integrating)
    for (int a = 0; a < 2; ++a) integrated[a] += (stat[a] - mean[a]) * invRate;
  float c2[2] = {0, 0};
  bool outputStage = false;
  if (config.correctionMode == 1 || config.correctionMode == 3) {
    state = kIntegrated;
    correction[0] = integrated[0];
    correction[1] = integrated[1];
  } else if (!degraded && config.lowVarianceCheck) {
    if (lowVariance) {
      state = kIntegrated;
      correction[0] = integrated[0];
      correction[1] = integrated[1];
    } else {
      state = kUncorrected;
      correction[0] = correction[1] = 0;
    }
  } else if (!degraded) {
    c2[0] = x - entryOffset[0];
    c2[1] = y - entryOffset[1];
    outputStage = true;
  } else {
    float const in2[2] = {x, y};
    for (int a = 0; a < 2; ++a) {
      if (!config.useMean) {
        c2[a] = config.rawInput ? in2[a] * integrationTime : in2[a] - entryOffset[a];
      } else if (!config.rawInput) {
        // Removes the drift the selected mean predicts: 0.3 moved in 0.5 s at a mean of 0.2 leaves
        // 0.3 - 0.1 = 0.2.
        c2[a] = (in2[a] - entryOffset[a]) - integrationTime * selectedMean[a];
      } else {
        // A raw input is treated as a rate, so its excess over the selected mean is summed sample
        // by sample.
        accumulated[a] += (in2[a] - selectedMean[a]) * invRate;
        c2[a] = accumulated[a];
      }
    }
    outputStage = true;
  }
  if (outputStage) {
    if (config.filterCorrection) {
      correction[0] = outputFilters[0].update(c2[0]);
      correction[1] = outputFilters[1].update(c2[1]);
      state = degraded ? kDegradedFiltered : kFiltered;
    } else {
      correction[0] = c2[0];
      correction[1] = c2[1];
      state = degraded ? kDegradedRaw : kUncorrected;
    }
  }
}
