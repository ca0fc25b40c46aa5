// The activity session: the pedestrian step counter of the motion
// classification. Once a spectrum run (every 128 new 50-Hz samples once
// the 50-Hz window is full) its run step updates the vertical window, reads
// the spectral peaks of the accelerometer spectra, decides how much the
// spectra look like walking (the walk code and its cadence bounds), picks
// the axis and cadence to follow and the low-pass for it, and hands the
// new samples of that axis to the step counter, which counts, corrects the
// run's count and keeps the totals.
#pragma once

#include <cstdint>

#include "motion/zvfeatures.h"
#include "motion/zvmath.h"
#include "motion/zvpace.h"
#include "motion/zvpeaks.h"
#include "motion/zvsteps.h"
#include "motion/zvstillness.h"

struct ZVSpectrumSummary {
  float freq, height, prom;              // the cadence peak
  float harmFreq, harmHeight, harmProm;  // its harmonic
  float strength;
};

// The peak helpers of the run step (frequencies in Hz), public for tests.
// filterPeaks: the block's peaks at 0.4 Hz or more with prominence >=
// minProm and height > minHeight, by ascending frequency (byFrequency) or
// descending height, ties in block order; six entries, the rest zero.
void zv_filter_peaks(const ZVPeak* block, bool byFrequency, float minHeight, float minProm, ZVPeak out[ZV_PEAKS]);
// The cadence peak of a list by ascending frequency whose block's
// strongest height is x.
ZVPeak zv_first_strong(const ZVPeak* list, float x);
// The first of entries 1 .. 5 above f that is f's harmonic.
ZVPeak zv_harmonic_of(const ZVPeak* list, float f);
// A block's summary given the previous summary's strength.
ZVSpectrumSummary zv_summarize(const ZVPeak* block, float maxFreq, float minProm, float previousStrength);

class ZVActivitySession {
 public:
  // The source's output is the 50-Hz group and its input the 100-Hz one.
  ZVActivitySession(ZVSpectrumSource* source, ZVSpectralPeaks* peaks, ZVBandClassifier* bands);

  // Type 0 (eight candidates, runs of 128) or 17 (six, runs of 64); any
  // other type, or the current one, changes nothing.
  void setSessionType(uint32_t type);
  void resetSession();
  // One run, after the spectrum run has fed the peak consumer.
  void runSessionStep();

  // The counting state, the filter and the totals live in the counter.
  ZVStepCounter counter;

  int32_t axis = -1;  // followed axis, -1 none
  int32_t bestAxis = 0;
  int32_t nextIndex = 0;
  int32_t windowStep = 128;
  uint8_t use25Hz = 0;
  uint8_t harmonicLock = 0;
  uint8_t forceCodeTransition = 0;
  ZVPeak cadence{}, cadenceHarmonic{};
  ZVSpectrumSummary summary25{}, summary50{};
  int32_t walkCode = 0;
  float cadenceNominal = 0.0f, cadenceCeiling = 0.0f, cadenceFloor = 0.0f;
  float period = 0.0f, prevPeriod = 0.0f;  // s
  float doubleFactor = 0.0f;
  int32_t stepCode = 0;
  int32_t confirmCount = 0, missCount = 2;
  ZVWindow<5> cadenceHistory;
  ZVWindow<4> harmWindow25, harmWindow50;
  ZVRing<ZVPeak, 2> axisCadence[3];
  struct Top {
    ZVPeak peaks[3];
  };
  Top topPeaks[4] = {}, prevTopPeaks[4] = {};  // 50-Hz x, y, z, sum
  ZVVerticalWindow vertical;
  // Runs after each type-17 step; its reset request restarts the counting.
  ZVStillnessMachine stillness;

  ZVSpectrumSource* source;
  ZVSpectralPeaks* peaks;
  ZVBandClassifier* bands;

 private:
  const ZVSpectralPeaks::Set& axisSet() const { return peaks->sets[use25Hz ? 2 : 1]; }
  int32_t followed() const { return axis < 0 ? 0 : axis; }
  const ZVPeak& newest(int32_t a) const;
  float axisLevel(int32_t a) const;
  bool twoWindowsAgree() const;
  void walkCodeAndBounds(float s);
  float frequencyLimit();
  void chooseAxis();
  void confirm();
  void chooseStepCode();
  int32_t harmonicCheck(const ZVPeak* block, float x, float y, float z) const;
  int32_t doublingCheck(const ZVPeak* block);
  int32_t crossCheck25() const;
  void chooseFilter();
  float sample(int32_t a, uint32_t i) const;

  ZVVec3 scratch100_[ZV_GROUP_SAMPLES];
  ZVVec3 scratch50_[ZV_GROUP_SAMPLES];
  float fresh_[ZV_GROUP_SAMPLES];
};
