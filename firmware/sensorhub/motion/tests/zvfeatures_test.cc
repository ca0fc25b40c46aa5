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
