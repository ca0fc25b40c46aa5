// Spectrum consumers of the classification's spectrum runs: the spectral
// peak consumer (the dominant peaks of the x, y, z and sum spectra of the
// 100-, 50- and 25-Hz groups, with their prominence, and two band sums of
// the 50-Hz sum spectrum) and the band classifier (band shares of the
// 100-Hz spectrum into a model flag and a class that pick the stride
// coefficients). A spectrum is 128 bins of a 256-point transform.
#pragma once

#include <cstdint>

#include "motion/zvfeatures.h"

inline constexpr uint32_t ZV_PEAKS = 6;

struct ZVPeak {
  float frequency;  // Hz
  float height;
  float prominence;
};

// The peaks of spectrum s (128 bins) of a group at `rate` between the
// lowest and highest frequency, strongest first, each with its prominence
// over the floor; those reaching minProminence are kept, at most six, the
// rest of out zeroed. `width` is the rate's fixed foot width in bins.
// Returns how many were kept.
uint32_t zv_find_peaks(const float* s, float rate, float lowest, float highest, float floor, float minProminence,
                       uint32_t width, ZVPeak out[ZV_PEAKS]);

class ZVSpectralPeaks : public ZVSpectrumConsumer {
 public:
  static constexpr float kLowest = 0.4f, kHighest = 12.0f;
  struct Block {
    ZVPeak peaks[ZV_PEAKS];
  };
  struct Set {
    Block blocks[4];  // x, y, z, sum
  };

  bool accepts(uint32_t) const override { return true; }
  void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
               const float* sum) override;

  Set sets[3] = {};  // 100, 50 and 25 Hz
  float bandLow = 0.0f, bandMid = 0.0f;
};

class ZVBandClassifier : public ZVSpectrumConsumer {
 public:
  bool accepts(uint32_t rate) const override { return rate == 100; }
  void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
               const float* sum) override;

  uint32_t classId = 3;
  uint32_t model = 0;
  // Written by the activity session before each run.
  float stepRate = 0.0f;
  float axisMeans[3] = {0.0f, 0.0f, 0.0f};
  float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f;
  float gate = 0.0f;
};
