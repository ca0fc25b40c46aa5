// The spectrum runs of the motion classification: window groups of 256
// accelerometer samples a rate (100, 50 and 25 Hz), the spectrum source
// (amplitude spectra, plain and Hamming-windowed, and the half-band
// decimation that makes the 50-Hz group from the 100-Hz one), the
// consumers a run hands the spectra to, the band-energy consumer and the
// spectral feature extractor (the 25 features of the Gaussian classifier).
// Nothing allocates; a run's temporaries are on its stack.
#pragma once

#include <cstdint>

#include "motion/zvmath.h"

inline constexpr uint32_t ZV_GROUP_SAMPLES = 256;
inline constexpr uint32_t ZV_SPECTRUM_BINS = 128;
inline constexpr uint32_t ZV_FEATURES = 25;

struct ZVWindowGroup {
  uint64_t time = 0;  // the newest sample's
  int32_t rate = 100;
  ZVWindow<ZV_GROUP_SAMPLES> x, y, z;
  uint32_t held() const { return x.ring.header.count; }
};
void zv_group_push(ZVWindowGroup* g, const ZVVec3& a, uint64_t time);

// One consumer of a spectrum run: the rates it takes, whether it wants the
// windowed spectra of a rate, and each group with its x, y, z spectra and
// their sum (128 bins each).
class ZVSpectrumConsumer {
 public:
  virtual bool accepts(uint32_t rate) const = 0;
  virtual bool wantsWindowed(uint32_t) const { return false; }
  virtual void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
                       const float* sum) = 0;

 protected:
  ~ZVSpectrumConsumer() = default;
};

// The amplitude spectrum of 256 values: element 0 is 0, element k the
// magnitude of X[k] / 16.
void zv_amplitude_spectrum(const float* values, float out[ZV_SPECTRUM_BINS]);

class ZVSpectrumSource {
 public:
  static constexpr float kHalfBand[21] = {
      0.5f,        0.31654f,     1.9059e-17f,  -0.10088f,   -1.7811e-17f, 0.05526f,     1.5876e-17f,
      -0.034322f,  -1.3453e-17f, 0.022012f,    1.0776e-17f, -0.013983f,   -8.0868e-18f, 0.0085521f,
      5.6036e-18f, -0.0048923f,  -3.4923e-18f, 0.0025077f,  1.8533e-18f,  -0.0010509f,  -7.1553e-19f};

  explicit ZVSpectrumSource(ZVWindowGroup* input) : input(input) { output.rate = 50; }
  virtual ~ZVSpectrumSource() = default;
  virtual bool isWindowingOff() const { return false; }
  // The Hamming-windowed amplitude spectrum of a window in time order.
  virtual void windowedSpectrum(const ZVWindow<ZV_GROUP_SAMPLES>& w, float out[ZV_SPECTRUM_BINS]);
  // The plain one.
  void plainSpectrum(const ZVWindow<ZV_GROUP_SAMPLES>& w, float out[ZV_SPECTRUM_BINS]);
  // The m newest 50-Hz samples from the n held in the 100-Hz windows.
  virtual void decimate(uint32_t n, uint32_t m);

  ZVWindowGroup* input;
  ZVWindowGroup output;
  // Whether windowing is off, asked once at the first run and kept.
  uint8_t windowingAsked = 0;
  uint8_t windowingOff = 0;
  // The magnitudes of the newest 256 50-Hz samples (the classification
  // pushes one for each; the step counter's stride reads them).
  ZVWindow<ZV_GROUP_SAMPLES> magnitude;
};

// One spectrum run: the groups in the order given (25, 50 and 100 Hz),
// each skipped when no consumer takes its rate; windowed spectra to the
// consumers that want them, plain ones to the others. The source is asked
// once, at the first run, whether windowing is off.
void zv_spectrum_run(ZVSpectrumSource* source, ZVWindowGroup* const* groups, uint32_t groupCount,
                     ZVSpectrumConsumer* const* consumers, uint32_t consumerCount);

// The activity session's band energy of the 100-Hz spectra (0.78 to 8.2 Hz).
class ZVBandEnergyConsumer : public ZVSpectrumConsumer {
 public:
  bool accepts(uint32_t rate) const override { return rate == 100; }
  void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
               const float* sum) override;
  float energy = 0.0f;
};

class ZVSpectralFeatureExtractor : public ZVSpectrumConsumer {
 public:
  bool accepts(uint32_t rate) const override { return rate == 100 || rate == 50; }
  bool wantsWindowed(uint32_t rate) const override { return rate == 50; }
  void consume(const ZVWindowGroup& group, const float* x, const float* y, const float* z,
               const float* sum) override;
  const float* features() const { return features_; }
  bool isReady() const { return ready_ != 0; }

 private:
  void pass100(const ZVWindowGroup& group, const float* sum);
  void pass50(const ZVWindowGroup& group, const float* x, const float* y, const float* z, const float* sum);

  uint8_t ready_ = 0;
  float acc_[ZV_SPECTRUM_BINS] = {};
  float features_[ZV_FEATURES] = {};
  uint64_t lastTime_ = 0;
};
