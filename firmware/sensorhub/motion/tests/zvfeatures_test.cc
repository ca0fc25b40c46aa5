// The spectrum runs: the amplitude spectrum, the half-band decimation, the
// driver's windowed and plain spectra, the band energy and the feature
// extractor's passes (the working spectrum's pairing, runs and pruning,
// no run at all, no prominent 50-Hz peak).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_test.h"
#include "motion/zvfeatures.h"
#include "motion/zvpeaks.h"

namespace {

constexpr float kPi = 3.14159265f;

TEST(ZvFeatures, AmplitudeSpectrum) {
  std::vector<float> v(256, 0.7f);
  float out[128];
  zv_amplitude_spectrum(v.data(), out);
  for (float o : out) EXPECT_NEAR(o, 0.0f, 1e-5f);  // a constant: nothing (element 0 is 0)
  for (int i = 0; i < 256; ++i) v[i] = 0.5f * std::cos(2 * kPi * 10 * i / 256.0f);
  zv_amplitude_spectrum(v.data(), out);
  EXPECT_NEAR(out[10], 0.5f * 128 / 16, 1e-3f);
  EXPECT_NEAR(out[11], 0.0f, 1e-3f);
}

TEST(ZvFeatures, DecimationBelow41SamplesTakesTheRawEvenSamples) {
  ZVWindowGroup g100;
  ZVSpectrumSource src(&g100);
  for (int i = 0; i < 32; ++i) zv_group_push(&g100, {float(i), float(-i), 1.0f}, 1000 + i);
  src.decimate(32, 16);
  ASSERT_EQ(src.output.held(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(*zv_ring_at(&src.output.x.ring, i), float(2 * i));
  EXPECT_EQ(src.output.time, g100.time);
  // Full windows: a 2-Hz signal passes the half band with its amplitude.
  ZVWindowGroup h;
  ZVSpectrumSource s2(&h);
  for (int i = 0; i < 256; ++i) zv_group_push(&h, {std::sin(2 * kPi * 2 * i / 100.0f), 0, 1}, i);
  s2.decimate(256, 16);
  float peak = 0.0f;
  for (uint32_t i = 0; i < s2.output.held(); ++i) peak = std::fmax(peak, std::fabs(*zv_ring_at(&s2.output.x.ring, i)));
  EXPECT_NEAR(peak, 1.0f, 0.02f);
}

std::vector<float> Flat(float v) { return std::vector<float>(128, v); }

ZVWindowGroup Full(int32_t rate, uint64_t time) {
  ZVWindowGroup g;
  g.rate = rate;
  for (int i = 0; i < 256; ++i) zv_group_push(&g, {0.0f, 0.0f, -1.0f}, time);
  return g;
}

TEST(ZvFeatures, WorkingSpectrumPairsPassesLessThanTenSecondsApart) {
  ZVSpectralFeatureExtractor e;
  std::vector<float> s1 = Flat(0.0f), s2 = Flat(0.0f);
  s1[40] = 1.0f;  // 15.6 Hz
  s2[40] = 3.0f;
  const std::vector<float> zero = Flat(0.0f);
  e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s1.data());
  EXPECT_NEAR(e.features()[4], 2.0f, 1e-6f);  // the first pass: twice S
  e.consume(Full(100, 3560000), zero.data(), zero.data(), zero.data(), s2.data());
  EXPECT_NEAR(e.features()[4], 4.0f, 1e-6f);  // S + the previous S
  e.consume(Full(100, 3560000 + 10240000), zero.data(), zero.data(), zero.data(), s2.data());
  EXPECT_NEAR(e.features()[4], 6.0f, 1e-6f);  // a gap: twice S again
  EXPECT_FALSE(e.isReady());
}

TEST(ZvFeatures, RunsAndPruning) {
  const std::vector<float> zero = Flat(0.0f);
  {
    // No bin above mean + sigma: no run, F6 .. F11 and F13 are 0.
    ZVSpectralFeatureExtractor e;
    const std::vector<float> flat = Flat(0.2f);
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), flat.data());
    for (int f : {6, 7, 8, 9, 10, 11, 13}) EXPECT_EQ(e.features()[f], 0.0f) << f;
  }
  // Runs of 3 and 7 bins: the 7-bin run is best, the 3-bin one pruned.
  ZVSpectralFeatureExtractor e;
  std::vector<float> s = Flat(0.0f);
  for (int i = 20; i <= 22; ++i) s[i] = 0.5f;
  for (int i = 60; i <= 66; ++i) s[i] = 0.5f;
  e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[6], 60 * 0.390625f + 3 * 0.390625f, 1e-4f);
  EXPECT_NEAR(e.features()[10], 6 * 0.390625f, 1e-4f);
  EXPECT_NEAR(e.features()[8], 1.0f, 1e-6f);  // 2 x 0.5
  for (int f : {7, 9, 11}) EXPECT_EQ(e.features()[f], 0.0f) << f;
}

TEST(ZvFeatures, FiftyHertzPass) {
  ZVSpectralFeatureExtractor e;
  const std::vector<float> zero = Flat(0.0f), flat = Flat(0.01f);
  e.consume(Full(50, 1000000), flat.data(), flat.data(), flat.data(), flat.data());
  EXPECT_TRUE(e.isReady());
  for (int f = 14; f < 25; ++f) EXPECT_EQ(e.features()[f], 0.0f) << f;  // no prominent peak
  EXPECT_EQ(e.features()[5], 0.0f);  // no bin above C + D
  EXPECT_EQ(e.features()[3], 0.0f);  // a still device: no magnitude spread
  EXPECT_NEAR(e.features()[12], 0.0f, 1e-3f);
  // A peak at 2 Hz (bin 10) on the sum.
  std::vector<float> s = Flat(0.01f);
  s[10] = 1.0f;
  e.consume(Full(50, 1000000), s.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[14], 1.0f, 1e-6f);
  EXPECT_GT(e.features()[15], 0.3f);
  EXPECT_EQ(e.features()[16], 1.0f);
  EXPECT_GT(e.features()[5], 1.0f);
  EXPECT_NEAR(e.features()[2], 1.0f + 22 * 0.01f, 1e-4f);
}

// The half-band filter against its formula on a window of uneven values,
// and a batch reaching back before the window's first sample.
TEST(ZvFeatures, DecimationFollowsTheHalfBandFormula) {
  ZVWindowGroup g100;
  ZVSpectrumSource src(&g100);
  std::vector<double> v(100);
  for (int i = 0; i < 100; ++i) {
    v[i] = std::sin(0.37 * i) + 0.01 * (i % 7);
    zv_group_push(&g100, {float(v[i]), 0.0f, 1.0f}, 1000 + i);
  }
  src.decimate(100, 16);
  ASSERT_EQ(src.output.held(), 16u);
  for (uint32_t j = 0; j < 16; ++j) {
    const int i = 68 + 2 * int(j);
    double y = ZVSpectrumSource::kHalfBand[0] * double(float(v[i - 20]));
    for (int k = 1; k <= 20; ++k)
      y += ZVSpectrumSource::kHalfBand[k] * (double(float(v[i - 20 - k])) + double(float(v[i - 20 + k])));
    EXPECT_NEAR(*zv_ring_at(&src.output.x.ring, j), y, 1e-5) << i;
  }
  ZVWindowGroup few;
  ZVSpectrumSource s2(&few);
  for (int i = 0; i < 20; ++i) zv_group_push(&few, {float(i), 0.0f, 1.0f}, 1000 + i);
  s2.decimate(20, 16);  // 20 - 32 < 0: from the first sample
  ASSERT_EQ(s2.output.held(), 10u);
  for (uint32_t j = 0; j < 10; ++j) EXPECT_EQ(*zv_ring_at(&s2.output.x.ring, j), float(2 * j));
}

// The Hamming-windowed spectrum against a direct transform of the weighted
// values, of a full window and of one holding 100 values (zeros behind).
TEST(ZvFeatures, WindowedSpectrumWeighsEverySampleOnce) {
  for (int held : {256, 100}) {
    ZVWindowGroup g;
    ZVSpectrumSource src(&g);
    std::vector<double> v(256, 0.0);
    for (int i = 0; i < 300; ++i) {
      const float a = float(0.4 * std::cos(2 * 3.141592653589793 * 12.3 * i / 256.0) + 0.1 * (i % 5));
      if (held == 256 || i < held) zv_group_push(&g, {a, 0.0f, 0.0f}, i);
    }
    const uint32_t n = g.held();
    for (uint32_t i = 0; i < n; ++i) v[i] = *zv_ring_at(&g.x.ring, i);
    float out[128];
    src.windowedSpectrum(g.x, out);
    EXPECT_EQ(out[0], 0.0f);
    for (int k = 1; k < 128; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < 256; ++i) {
        const double w = 0.54 - 0.46 * std::cos(2 * 3.141592653589793 * i / 255.0);
        re += v[i] * w * std::cos(2 * 3.141592653589793 * i * k / 256.0);
        im -= v[i] * w * std::sin(2 * 3.141592653589793 * i * k / 256.0);
      }
      EXPECT_NEAR(out[k], std::sqrt(re * re + im * im) / 16.0, 2e-4) << held << " bin " << k;
    }
  }
}

TEST(ZvFeatures, BandEnergySumsBinsTwoToTwentyOne) {
  std::vector<float> x = Flat(0.0f), y = Flat(0.0f), z = Flat(0.0f);
  for (int k = 0; k < 128; ++k) x[k] = 1.0f;  // 20 bins count
  y[2] = 2.0f, y[21] = 3.0f, y[1] = 100.0f, y[22] = 100.0f;
  z[10] = 0.5f;
  ZVBandEnergyConsumer e;
  e.consume(Full(100, 1), x.data(), y.data(), z.data(), x.data());
  EXPECT_FLOAT_EQ(e.energy, 20.0f + 4.0f + 9.0f + 0.25f);
  e.consume(Full(50, 2), y.data(), y.data(), y.data(), y.data());  // not its rate
  EXPECT_FLOAT_EQ(e.energy, 33.25f);
}

// The 50-Hz pass's band sums: the largest and the smallest axis by the
// high band (bins 36 to 127; the difference to 126), the low band's
// largest (bins 3 to 25), and the strong-bin level of the sum spectrum.
TEST(ZvFeatures, FiftyHertzBandsAndStrongBins) {
  std::vector<float> x = Flat(0.0f), y = Flat(0.0f), z = Flat(0.0f), s = Flat(0.0f);
  for (int k = 36; k <= 127; ++k) x[k] = 0.02f, y[k] = 0.05f, z[k] = 0.01f;
  y[127] = 1.0f;             // in F0, not in F1
  y[35] = 50.0f;             // outside both
  for (int k = 3; k <= 25; ++k) x[k] = 0.3f, y[k] = 0.1f, z[k] = 0.2f;
  x[2] = 50.0f, z[26] = 50.0f;  // outside the low band (z stays below x there)
  // S: five bins of 1 among 125 from bin 3; bin 2 outside.
  s[2] = 100.0f;
  for (int k : {10, 40, 70, 100, 127}) s[k] = 1.0f;
  ZVSpectralFeatureExtractor e;
  e.consume(Full(50, 1000000), x.data(), y.data(), z.data(), s.data());
  const float* f = e.features();
  EXPECT_NEAR(f[0], 91 * 0.05f + 1.0f, 1e-4f);
  EXPECT_NEAR(f[1], 91 * 0.04f, 1e-4f);
  EXPECT_NEAR(f[2], 23 * 0.3f, 1e-4f);
  // C = 5/125, E = 5, F = 5/125: F5 = (F / E) * 125 / C = 25.
  EXPECT_NEAR(f[5], 25.0f, 1e-3f);
  // The smallest axis by the high band is x when z is the largest there.
  std::vector<float> z2 = z;
  for (int k = 36; k <= 126; ++k) z2[k] = 0.1f;
  e.consume(Full(50, 1000000), x.data(), y.data(), z2.data(), s.data());
  EXPECT_NEAR(f[0], 91 * 0.1f + 0.01f, 1e-4f);  // z[127] stays 0.01
  EXPECT_NEAR(f[1], 91 * (0.1f - 0.02f), 1e-4f);
}

// The magnitude and attitude spreads of the 50-Hz window.
TEST(ZvFeatures, FiftyHertzMagnitudeAndAttitudeSpreads) {
  struct Case {
    ZVVec3 a, b;  // alternate samples
    float f3, f12;
  };
  const Case cases[] = {
      {{0, 0, -1}, {0, 0, -2}, 256 * 0.0625f, 0.0f},      // magnitudes 1 and 2, one attitude
      {{0, 0, -1}, {0.19866933f, 0, -0.98006658f}, 0.0f, 0.1f * 180 / kPi},  // tilts 0 and 0.2 rad
      {{0.2f, 0, -1}, {0, 0.2f, -1}, 0.0f, 45.0f},        // azimuths 0 and 90 degrees
  };
  const std::vector<float> zero = Flat(0.0f);
  for (const Case& c : cases) {
    ZVWindowGroup g;
    g.rate = 50;
    for (int i = 0; i < 256; ++i) zv_group_push(&g, i % 2 == 0 ? c.a : c.b, 1000000);
    ZVSpectralFeatureExtractor e;
    e.consume(g, zero.data(), zero.data(), zero.data(), zero.data());
    EXPECT_NEAR(e.features()[3], c.f3, 1e-4f) << c.f3 << " " << c.f12;
    EXPECT_NEAR(e.features()[12], c.f12, 1e-3f) << c.f3 << " " << c.f12;
  }
}

// Bins above mean + sigma less than 1.5 Hz apart (3 bins) join one run;
// 4 bins (1.5625 Hz) apart they start a new run.
TEST(ZvFeatures, RunsSplitAtOneAndAHalfHertz) {
  const std::vector<float> zero = Flat(0.0f);
  struct Case {
    int third;
    float width;
  };
  for (const Case c : {Case{54, 4 * 0.390625f}, Case{55, 0.390625f}}) {
    std::vector<float> s = Flat(0.0f);
    s[50] = s[51] = s[c.third] = 1.0f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[10], c.width, 1e-5f) << c.third;
    EXPECT_NEAR(e.features()[6], 50 * 0.390625f + c.width / 2, 1e-4f) << c.third;
  }
}

// The rise of a peak over its run's baseline: a long run's own mean, a
// short run's the mean of the gap before it and the next segment's head.
TEST(ZvFeatures, PeakRatiosOverTheRunsBaseline) {
  const std::vector<float> zero = Flat(0.0f);
  {
    std::vector<float> s = Flat(0.0f);
    s[40] = s[41] = s[43] = s[44] = 0.5f;
    s[42] = 4.0f;  // acc 8 over a run mean of (1 + 1 + 8 + 1) / 4
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[13], (8.0f - 2.75f) / 8.0f, 1e-5f);
  }
  {
    std::vector<float> s = Flat(0.0f);
    s[40] = s[42] = 0.5f;
    s[41] = 4.0f;
    s[46] = 0.05f;  // the next gap's first four bins: mean 0.025
    for (int k = 20; k < 40; ++k) s[k] = 0.05f;  // the gap before: mean 0.05 over bins 0 .. 39
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[13], (8.0f - (0.025f + 0.05f) / 2) / 8.0f, 1e-5f);
  }
  {
    // A peak on the run's last bin still counts: (8 - 1) / 8.
    std::vector<float> s = Flat(0.0f);
    s[40] = s[41] = s[42] = s[43] = 0.5f;
    s[44] = 4.0f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[13], 7.0f / 8.0f, 1e-5f);
  }
  {
    // A rise of 0.5625 is not above 0.6: no ratio.
    std::vector<float> s = Flat(0.0f);
    s[40] = s[41] = s[43] = s[44] = 0.5f;
    s[42] = 2.0f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_EQ(e.features()[13], 0.0f);
  }
}

// At most five prominent 50-Hz peaks are stored, in the analysis's order.
TEST(ZvFeatures, FiftyHertzPeaksStoreFivePairs) {
  std::vector<float> s = Flat(0.0f);
  const int bins[] = {4, 8, 12, 16, 20, 24};
  const float heights[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  for (int i = 0; i < 6; ++i) s[bins[i]] = heights[i];
  ZVPeak peaks[ZV_PEAKS];
  zv_find_peaks(s.data(), 50.0f, 0.5f, 7.0f, 0.125f, 0.0f, 3, peaks);
  ZVSpectralFeatureExtractor e;
  e.consume(Full(50, 1000000), s.data(), s.data(), s.data(), s.data());
  const float* f = e.features();
  float sum = 0.0f;
  for (int i = 0; i < 6; ++i) sum += peaks[i].prominence > 0.3f ? peaks[i].height : 0.0f;
  EXPECT_NEAR(f[14], sum, 1e-5f);
  EXPECT_EQ(f[14], 21.0f);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f[15 + 2 * i], peaks[i].prominence) << i;
    EXPECT_EQ(f[16 + 2 * i], peaks[i].height) << i;
  }
  EXPECT_EQ(f[16], 6.0f);  // strongest first
}

// Windowing asked once; when it is off every consumer gets the plain spectra.
TEST(ZvFeatures, WindowingOffIsAskedOnceAndGivesPlainSpectra) {
  struct Plain : ZVSpectrumSource {
    using ZVSpectrumSource::ZVSpectrumSource;
    bool isWindowingOff() const override {
      ++asked;
      return true;
    }
    mutable int asked = 0;
  };
  struct Recorder : ZVSpectrumConsumer {
    bool accepts(uint32_t rate) const override { return rate == 50; }
    bool wantsWindowed(uint32_t) const override { return true; }
    void consume(const ZVWindowGroup&, const float* x, const float*, const float*, const float*) override {
      ++calls;
      bin = x[20];
    }
    int calls = 0;
    float bin = 0.0f;
  };
  ZVWindowGroup g100;
  Plain src(&g100);
  for (int i = 0; i < 256; ++i)
    zv_window_add_sample(&src.output.x, 0.5f * std::cos(2 * kPi * 20 * i / 256.0f));
  for (int i = 0; i < 256; ++i) zv_window_add_sample(&src.output.y, 0.0f), zv_window_add_sample(&src.output.z, 0.0f);
  Recorder r;
  ZVSpectrumConsumer* consumers[] = {&r};
  ZVWindowGroup* groups[] = {&src.output};
  zv_spectrum_run(&src, groups, 1, consumers, 1);
  zv_spectrum_run(&src, groups, 1, consumers, 1);
  EXPECT_EQ(src.asked, 1);
  EXPECT_EQ(r.calls, 2);
  EXPECT_NEAR(r.bin, 0.5f * 128 / 16, 1e-3f);  // plain: the whole amplitude (windowed: 0.54 of it)
}

// The filter's first index (40) and the raw samples below it, on a window
// of 60 values.
TEST(ZvFeatures, DecimationFiltersFromIndexForty) {
  ZVWindowGroup g100;
  ZVSpectrumSource src(&g100);
  std::vector<float> v(60);
  for (int i = 0; i < 60; ++i) {
    v[i] = float(std::cos(0.9 * i) + 0.05 * i);
    zv_group_push(&g100, {v[i], 0.0f, 1.0f}, 1000 + i);
  }
  src.decimate(60, 16);
  ASSERT_EQ(src.output.held(), 16u);
  for (uint32_t j = 0; j < 16; ++j) {
    const int i = 28 + 2 * int(j);
    double y = v[i];
    if (i >= 40) {
      y = ZVSpectrumSource::kHalfBand[0] * double(v[i - 20]);
      for (int k = 1; k <= 20; ++k) y += ZVSpectrumSource::kHalfBand[k] * (double(v[i - 20 - k]) + double(v[i - 20 + k]));
    }
    EXPECT_NEAR(*zv_ring_at(&src.output.x.ring, j), y, 1e-5) << i;
  }
}

// A pass 1 us short of the 10,240,000-us gap still pairs.
TEST(ZvFeatures, WorkingSpectrumPairsUpToTheGap) {
  ZVSpectralFeatureExtractor e;
  std::vector<float> s = Flat(0.0f);
  s[40] = 1.0f;
  const std::vector<float> zero = Flat(0.0f);
  e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
  e.consume(Full(100, 1000000 + 10239999), zero.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[4], 2.0f, 1e-6f);  // S + S, as 2 S: both read 2
  s[40] = 3.0f;
  e.consume(Full(100, 1000000 + 2 * 10239999), zero.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[4], 4.0f, 1e-6f);  // paired: 3 + 1 (a gap would give 6)
}

// A later run of five bins takes the best place from a longer one, and
// both stay (K = 5); a run from bin 6, the scan's first bin, starts there;
// a run of four bins is its own baseline.
TEST(ZvFeatures, FiveBinRunsAndTheScansFirstBin) {
  const std::vector<float> zero = Flat(0.0f);
  constexpr float w = 0.390625f;
  {
    std::vector<float> s = Flat(0.0f);
    for (int i = 30; i <= 36; ++i) s[i] = 0.5f;
    for (int i = 60; i <= 64; ++i) s[i] = 0.5f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[6], 62 * w, 1e-4f);
    EXPECT_NEAR(e.features()[7], 33 * w, 1e-4f);
    EXPECT_NEAR(e.features()[10], 4 * w, 1e-5f);
    EXPECT_NEAR(e.features()[11], 6 * w, 1e-5f);
  }
  {
    std::vector<float> s = Flat(0.0f);
    for (int i = 6; i <= 8; ++i) s[i] = 0.5f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_NEAR(e.features()[6], 7 * w, 1e-5f);
  }
  {
    // Baseline (1 + 8 + 1) / 3 of the run's own first three bins: a rise of
    // 0.58, not counted (the gap's baseline 0 would count 1).
    std::vector<float> s = Flat(0.0f);
    s[40] = s[42] = s[43] = 0.5f;
    s[41] = 4.0f;
    ZVSpectralFeatureExtractor e;
    e.consume(Full(100, 1000000), zero.data(), zero.data(), zero.data(), s.data());
    EXPECT_EQ(e.features()[13], 0.0f);
  }
}

// The high band of x from bin 36; the 50-Hz peaks' prominence bound (0.3)
// and their feet three bins out.
TEST(ZvFeatures, FiftyHertzHighBandAndPeakProminence) {
  const std::vector<float> zero = Flat(0.0f);
  std::vector<float> x = Flat(0.0f);
  for (int k = 36; k <= 127; ++k) x[k] = 0.2f;
  ZVSpectralFeatureExtractor e;
  e.consume(Full(50, 1000000), x.data(), zero.data(), zero.data(), zero.data());
  EXPECT_NEAR(e.features()[0], 92 * 0.2f, 1e-4f);
  // A lone bin of 0.2 over the floor 0.125: prominence 0.375.
  std::vector<float> s = Flat(0.0f);
  s[15] = 0.2f;
  e.consume(Full(50, 1000000), zero.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[15], 0.375f, 1e-5f);
  EXPECT_EQ(e.features()[14], 0.2f);
  // A slope of 0.25 a bin: feet at 1.25 three bins out (prominence 0.375);
  // two bins out they would stand at 1.5 (0.25, not prominent).
  s = Flat(0.0f);
  for (int j = 0; j <= 4; ++j) s[15 - j] = s[15 + j] = 2.0f - 0.25f * float(j);
  e.consume(Full(50, 1000000), zero.data(), zero.data(), zero.data(), s.data());
  EXPECT_NEAR(e.features()[15], 0.375f, 1e-5f);
  EXPECT_EQ(e.features()[14], 2.0f);
}

class ZvSpectrumRun : public zvtest::MotionKernelTest {};

// The driver: the 50-Hz group's windowed spectra to the extractor, the
// plain ones to the peak consumer, the 100-Hz plain spectra to everyone
// that takes them.
TEST_F(ZvSpectrumRun, WindowedAndPlainSpectraGoWhereAsked) {
  Exec([] {
    static ZVWindowGroup g100;
    static ZVSpectrumSource src(&g100);
    g100 = ZVWindowGroup{};
    for (int i = 0; i < 512; ++i) {
      const float a = 0.3f * std::sin(2 * kPi * 2 * i / 100.0f);
      zv_group_push(&g100, {0.0f, 0.0f, -1.0f + a}, 1000000 + i * 10000);
      if (i % 32 == 31) src.decimate(g100.held(), 16);
    }
    static ZVSpectralFeatureExtractor extractor;
    static ZVSpectralPeaks peaks;
    static ZVBandEnergyConsumer energy;
    ZVSpectrumConsumer* consumers[] = {&extractor, &peaks, &energy};
    ZVWindowGroup* groups[] = {&src.output, &g100};
    zv_spectrum_run(&src, groups, 2, consumers, 3);
    EXPECT_TRUE(extractor.isReady());
    EXPECT_GT(energy.energy, 0.0f);
    // The 2-Hz walk is the strongest peak of the z and sum spectra at 100 and 50 Hz.
    EXPECT_NEAR(peaks.sets[0].blocks[2].peaks[0].frequency, 2.0f, 0.4f);
    EXPECT_NEAR(peaks.sets[1].blocks[3].peaks[0].frequency, 2.0f, 0.2f);
    EXPECT_GT(extractor.features()[2], 0.0f);
  });
}

}  // namespace
