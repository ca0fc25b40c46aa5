// Step counting: the second half of the activity session's run step. Over
// the new samples of the followed axis at 50 Hz it finds valleys of the
// low-passed signal with hysteresis around the window's mean, accepts or
// rejects them by timing and amplitude, counts steps once enough
// candidates agree, then corrects the run's count for harmonics, estimates
// the stride and the distance and updates the totals.
//
// The decisions of the run's first half (the cadence, its bounds and
// period, the walk code, the filter) are the caller's: the session sets
// them before each run.
#pragma once

#include <cstdint>

#include "motion/zvmath.h"
#include "motion/zvpeaks.h"

class ZVStepCounter {
 public:
  static constexpr uint32_t kFilters = 5;
  static constexpr uint32_t kTaps = 64;

  ZVStepCounter();
  // Session type 0 (eight candidates) or 17 (six).
  void setType(uint32_t type);
  // The low-pass for a nominal cadence (2.0, 2.5, 3.0, 3.5 or 4.0).
  void chooseFilter(float nominal);
  // One run over n new samples (oldest first) whose newest is at
  // batchTime; axisBlock is the followed axis's peaks (for the credits of
  // a missed step).
  void run(const float* samples, uint32_t n, uint64_t batchTime, const ZVPeak* axisBlock);
  // The end of a run: its count (runSteps, from runStart to lastCountTime)
  // corrected against the walk code's cadence, the distance, the totals.
  void correct();

  // The first half's decisions.
  float period = 0.0f;  // s
  float cadenceNominal = 2.0f;
  ZVPeak cadence{};
  int32_t walkCode = 0;
  float newestFrequency = 0.0f;  // the followed axis's
  uint8_t twoWindowsAgree = 0;
  uint8_t harmonicLock = 0;
  float doubleFactor = 0.0f;
  uint64_t sampleInterval = 20000;  // us a sample
  // Steps are credited under walk code 0 (spectra that do not look like
  // walking) only in sessions of type 17 (windowStep 64) and while the
  // strongest 100-Hz peak of x, y or z is strong; walkCode then becomes 2.
  int32_t windowStep = 128;
  uint8_t strongPeak = 0;

  // Candidates and counting.
  uint8_t armed = 0;
  int32_t steps = 0;
  uint64_t sampleTime = 0, lastValleyTime = 0, lastStepTime = 0, firstCandidate = 0;
  float swingMin = 0.0f, swingMax = 0.0f, swingAmplitude = 0.0f;
  int32_t candidateCount = 0, stepState = 0, decision = 0;
  int32_t needed = 8;
  uint32_t type = 0;
  float ampThreshold = 0.15f;
  int32_t gapState = 0;
  float gapTime = 0.0f, sinceStep = 0.0f;
  float windowMean = 0.0f;
  uint64_t runStart = 0, runLead = 0, lastCountTime = 0;
  int32_t runSteps = 0;
  int32_t halfToggle = 0, thirdOneCount = 0, thirdTwoCount = 0;
  ZVWindow<64> signal;
  ZVWindow<5> amplitudes;
  uint32_t filterIndex = 0;  // of the five low-passes
  float filterNominal = 2.0f;

  // The stride's inputs when the caller has them: the band classifier (its
  // flag and class pick the coefficients; it is given the run's step
  // rate) and the spectrum source's magnitude window.
  ZVBandClassifier* bands = nullptr;
  const float* magnitudes = nullptr;
  uint32_t magnitudeCount = 0;
  // The means of the three 50-Hz axis windows, handed to the band
  // classifier with the step rate.
  float axisMeans[3] = {0.0f, 0.0f, 0.0f};

  // Totals.
  int32_t totalSteps = 0, accSteps = 0;
  float accTime = 0.0f, accDistance = 0.0f, runDistance = 0.0f;
  float strideCm = 70.55f;
  float heightCm = 170.0f;

 private:
  float ampBase() const { return twoWindowsAgree ? 0.1f : 0.15f; }
  void resetRun();
  void valley(float y, const ZVPeak* axisBlock);
  void stride();

  float coefficients_[kFilters][kTaps / 2];
};
