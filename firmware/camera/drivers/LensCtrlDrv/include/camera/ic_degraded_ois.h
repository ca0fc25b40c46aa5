// The degraded-stabilisation detector the lens controller runs on every
// stabilisation sample: from the input rates it keeps moving statistics
// (mean and variance over a window of L samples that lies D samples back,
// and the range of the window means), decides on entering an active mode
// whether the stabilisation input is degraded (too quiet to be motion),
// and from then on computes a correction that it adds to the target
// positions, optionally through two output filters.
//
// Fixed arrays only (300 samples a buffer, 15 entries a range window,
// filters of order 1 or 2): `setParams` refuses what does not fit, and a
// configured detector never indexes beyond them.
#pragma once

#include <cstdint>

#include "yomble/object.h"

// An IIR filter's parameters (28 bytes): order 1 or 2, b0..b2, a0..a2.
struct DegradedOISModeIIRFilterConfigParams {
  uint32_t order = 1;
  float b[3] = {0.9953f, -0.9953f, 0.0f};
  float a[3] = {1.0f, -0.9906f, 0.0f};
};
static_assert(sizeof(DegradedOISModeIIRFilterConfigParams) == 28, "a filter's parameters are 28 bytes");

// The detector's configuration (112 bytes).
struct DegradedOISModeConfigParams {
  uint8_t rawInput = 1;  // statistics on the inputs (1) or on their differences x rate (0)
  uint32_t windowLength = 200;
  uint32_t windowDelay = 60;
  uint32_t rangeLength = 10;  // entries of each mean-range window, below 16
  DegradedOISModeIIRFilterConfigParams outputFilter;
  float sampleRate = 200.0f;
  float varianceThreshold = 46655.390625f;
  float rangeThreshold = 79.19995880126953f;
  uint32_t evaluationPeriod = 15;
  uint32_t correctionMode = 0;  // 0 to 3
  uint8_t useMean = 1;
  uint8_t lowVarianceCheck = 1;
  uint8_t filterCorrection = 1;
  uint8_t trackBest = 0;
  float lowVarianceThreshold = 186621.5625f;
  float driftRate[2] = {107.97f, 107.97f};
  uint8_t preFilter = 1;
  DegradedOISModeIIRFilterConfigParams preFilterParams;
};
static_assert(sizeof(DegradedOISModeConfigParams) == 112, "the configuration is 112 bytes");

struct DegradedOISModeInputs {
  uint32_t mode = 0;
  float x = 0, y = 0;              // the rates
  float targetX = 0, targetY = 0;  // the target positions
};

class DegradedOISModeIIRFilter {
 public:
  static constexpr uint32_t kBadParameters = 1u << 2, kNotConfigured = 1u << 6;
  void setParams(DegradedOISModeIIRFilterConfigParams const* p);
  float update(float x);
  // The histories and output cleared; the parameters kept.
  void clear();
  // The output filters of the detector in mode 7: the input history moves
  // on, nothing is output.
  void shiftInput(float x);
  bool Ready() const { return ready; }
  uint32_t Status() const { return status; }
  float Output() const { return y; }
  float B(int i) const { return i >= 0 && i < 3 ? bn[i] : 0; }
  float A(int i) const { return i >= 0 && i < 3 ? an[i] : 0; }

 private:
  DegradedOISModeIIRFilterConfigParams params;
  float bn[3] = {}, an[3] = {};
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool ready = false;
  float y = 0;
  uint32_t status = 0;
};

// A moving sum over L samples that lie D samples back (T = L + D <= 300).
class DegradedOISModeBuffer {
 public:
  static constexpr uint32_t kSamples = 300;
  static constexpr uint32_t kBadLengths = 1u << 0, kNotConfigured = 1u << 4;
  // false (status bit 0) unless D < L and L + D < 300.
  bool configure(uint32_t length, uint32_t delay);
  void exchange(float v);
  void clear();
  bool Full() const { return full; }
  float Sum() const { return sum; }
  uint32_t InSum() const { return inSum; }
  uint32_t Status() const { return status; }
  void StatusOr(uint32_t bits) { status |= bits; }

 private:
  uint32_t l = 0, d = 0, t = 0;
  float samples[kSamples] = {};
  bool ready = false;
  uint32_t writeIndex = 0, readIndex = 0, written = 0;
  float sum = 0;
  uint32_t inSum = 0;
  bool full = false;
  uint32_t status = 0;
};

class DegradedOISMode : public CObject {
 public:
  static constexpr uint32_t kRangeEntries = 15;
  static constexpr uint32_t kRangeLength = 1u << 1, kRangeNotFull = 1u << 5, kBadThresholds = 1u << 3,
                            kNotConfigured = 1u << 7;
  // States `update` reports.
  enum eState : uint32_t {
    kInactive = 0,
    kEntering = 1,
    kEntered = 2,
    kUncorrected = 3,
    kIntegrated = 4,
    kDegradedRaw = 5,
    kDegradedFiltered = 6,
    kFiltered = 7,
    kUnconfigured = 8,
  };

  DegradedOISMode(char const* name, CObject* parent);

  void setParams(DegradedOISModeConfigParams* p);
  void reset();
  void update(DegradedOISModeInputs* in, float* outX, float* outY);

  bool Configured() const { return configured; }
  bool Degraded() const { return degraded; }
  bool LowVariance() const { return lowVariance; }
  uint32_t State() const { return state; }
  uint32_t Status() const;
  float IntegrationTime() const { return integrationTime; }
  float EntryOffset(int axis) const { return entryOffset[axis & 1]; }
  float Mean(int axis) const { return mean[axis & 1]; }
  float Variance(int axis) const { return variance[axis & 1]; }
  float Range(int axis) const { return range[axis & 1]; }
  float Correction(int axis) const { return correction[axis & 1]; }
  DegradedOISModeBuffer const& Buffer(int i) const { return buffers[i & 3]; }
  DegradedOISModeIIRFilter const& OutputFilter(int axis) const { return outputFilters[axis & 1]; }
  DegradedOISModeIIRFilter const& PreFilter(int axis) const { return preFilters[axis & 1]; }

 private:
  // update's steps: the window statistics, the decision on entering the
  // mode, and the correction in it.
  void WindowStatistics();
  void EnterDecision();
  void ActiveCorrection(float x, float y, float s, float t);
  struct sRangeWindow {
    float entries[kRangeEntries] = {};
    uint32_t length = 0, index = 0, count = 0;
    bool full = false;
    uint32_t status = 0;
    void push(float v);
    float range() const;
  };

  DegradedOISModeConfigParams config;
  float invRate = 0, invL = 0, invL1 = 0;
  DegradedOISModeBuffer buffers[4];  // x, y, x squared, y squared
  sRangeWindow windows[2];
  DegradedOISModeIIRFilter outputFilters[2], preFilters[2];
  bool configured = false, resetDone = false, lowVariance = false, degraded = false;
  float integrationTime = 0;
  float entryOffset[2] = {};
  float previous[2] = {};
  uint32_t previousMode = 0;
  uint32_t evaluationCounter = 0, sampleCounter = 0;
  float drift[2] = {};
  float mean[2] = {}, variance[2] = {}, range[2] = {};
  float bestScore[2] = {}, bestRange[2] = {}, bestVariance[2] = {}, bestMean[2] = {};
  float selectedMean[2] = {};
  float integrated[2] = {}, accumulated[2] = {};
  float correction[2] = {};
  float output[2] = {};
  float filtered[2] = {};
  uint32_t state = kInactive;
  uint32_t status = 0;
};
