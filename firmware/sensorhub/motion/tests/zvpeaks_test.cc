// The spectral peak analysis (prominence over the floor, neighbouring
// maxima, the fixed foot width, the right foot at the spectrum's end) and
// the band classifier's decisions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_test.h"
#include "motion/zvpeaks.h"

namespace {

class ZvSpectral : public zvtest::MotionKernelTest {};

// A group of `held` samples at `rate`.
ZVWindowGroup Group(int32_t rate, uint32_t held) {
  ZVWindowGroup g;
  g.rate = rate;
  for (uint32_t i = 0; i < held; ++i) zv_group_push(&g, {0, 0, 1}, 1000000 + i);
  return g;
}

std::vector<float> Flat(float level) { return std::vector<float>(ZV_SPECTRUM_BINS, level); }
// A background falling from bin to bin: no maxima of its own (a flat run
// counts as one maximum after another).
std::vector<float> Falling() {
  std::vector<float> s(ZV_SPECTRUM_BINS);
  for (uint32_t i = 0; i < ZV_SPECTRUM_BINS; ++i) s[i] = 0.0001f * static_cast<float>(ZV_SPECTRUM_BINS - i);
  return s;
}

TEST_F(ZvSpectral, PeakProminenceOverTheFloor) {
  // One peak of height 1 at bin 20 on a floor of 0.05 at 100 Hz: the feet
  // are the neighbouring bins, the floor of the sum block (0.12) counts.
  std::vector<float> s = Flat(0.05f);
  s[20] = 1.0f;
  ZVPeak p[ZV_PEAKS];
  ASSERT_EQ(zv_find_peaks(s.data(), 100.0f, 0.4f, 12.0f, 0.12f, 0.42f, 1, p), 1u);
  EXPECT_NEAR(p[0].prominence, 0.88f, 1e-6f);
  EXPECT_NEAR(p[0].frequency, 20 * 100.0f / 256.0f, 1e-5f);
  EXPECT_EQ(p[1].height, 0.0f);
  // Below the minimum prominence: nothing kept.
  EXPECT_EQ(zv_find_peaks(s.data(), 100.0f, 0.4f, 12.0f, 0.7f, 0.42f, 1, p), 0u);
}

TEST_F(ZvSpectral, NeighbouringMaximaAndOrder) {
  struct Case {
    float first, second;
    float kept;  // the height of the one peak kept
  };
  // Two maxima 2 bins apart: 1.2 after 1.0 replaces it; 1.05 after 1.0 is dropped.
  const Case cases[] = {{1.0f, 1.2f, 1.2f}, {1.0f, 1.05f, 1.0f}};
  for (const Case& k : cases) {
    std::vector<float> s = Falling();
    s[30] = k.first;
    s[31] = 0.5f;
    s[32] = k.second;
    ZVPeak p[ZV_PEAKS];
    ASSERT_EQ(zv_find_peaks(s.data(), 25.0f, 0.4f, 12.0f, 0.08f, 0.0f, 4, p), 1u) << k.second;
    EXPECT_EQ(p[0].height, k.kept) << k.second;
  }
  // Strongest first, at most six.
  std::vector<float> s = Falling();
  for (int i = 0; i < 8; ++i) s[10 + 10 * i] = 0.2f + 0.1f * i;
  ZVPeak p[ZV_PEAKS];
  ASSERT_EQ(zv_find_peaks(s.data(), 25.0f, 0.4f, 12.0f, 0.08f, 0.42f, 4, p), 6u);
  for (int i = 1; i < 6; ++i) EXPECT_GT(p[i - 1].height, p[i].height);
}

TEST_F(ZvSpectral, FeetStayInsideTheSpectrum) {
  // A peak at bin 125 of a 25-Hz spectrum reaching 12 Hz: its right foot
  // walk ends at bin 127.
  std::vector<float> s = Falling();
  for (uint32_t i = 118; i < 126; ++i) s[i] = 0.1f * static_cast<float>(i - 117);
  s[126] = 0.2f;
  s[127] = 0.1f;
  ZVPeak p[ZV_PEAKS];
  const uint32_t n = zv_find_peaks(s.data(), 25.0f, 0.4f, 12.5f, 0.0f, 0.0f, 4, p);
  ASSERT_EQ(n, 1u);
  EXPECT_NEAR(p[0].height, 0.8f, 1e-6f);
}

TEST_F(ZvSpectral, BandClassifier) {
  ZVBandClassifier c;
  // w = 5 and A = 15: class 3 whatever the probabilities (model 0).
  std::vector<float> sum = Flat(0.0f), x = Flat(0.0f), y = Flat(0.0f), z = Flat(0.0f);
  sum[2] = 0.05f * 64;     // band 1: 5% of T
  sum[30] = 0.15f * 64;    // band 3: 15%
  sum[10] = 0.80f * 64;    // band 2: the rest
  for (float& v : sum) v /= 100.0f;  // T = 0.64 (model 0)
  x[2] = 1.0f;
  y[2] = 1.0f;
  c.consume(Group(100, 256), x.data(), y.data(), z.data(), sum.data());
  EXPECT_EQ(c.model, 0u);
  EXPECT_EQ(c.classId, 3u);
  EXPECT_NEAR(c.p0 + c.p1 + c.p2, 1.0f, 1e-5f);
  // A large total selects model 1; a zero y band gives class 3, no NaN.
  std::vector<float> loud = Flat(1.0f);
  c.consume(Group(100, 256), x.data(), Flat(0.0f).data(), z.data(), loud.data());
  EXPECT_EQ(c.model, 1u);
  EXPECT_EQ(c.classId, 3u);
  EXPECT_FALSE(std::isnan(c.gate));
  // Silence: class 3.
  c.consume(Group(100, 256), x.data(), y.data(), z.data(), Flat(0.0f).data());
  EXPECT_EQ(c.classId, 3u);
  // Other rates are not taken.
  EXPECT_FALSE(c.accepts(50));
  c.classId = 9;
  c.consume(Group(50, 256), x.data(), y.data(), z.data(), loud.data());
  EXPECT_EQ(c.classId, 9u);
}

TEST_F(ZvSpectral, PeakConsumerSetsAndBands) {
  Exec([] {
    ZVSpectralPeaks k;
    std::vector<float> s = Flat(0.05f);
    s[20] = 1.0f;
    k.consume(Group(50, 256), s.data(), s.data(), s.data(), s.data());
    EXPECT_NEAR(k.sets[1].blocks[3].peaks[0].prominence, 0.88f, 1e-6f);
    EXPECT_GT(k.bandLow, 0.0f);
    EXPECT_GT(k.bandMid, 0.0f);
    // Fewer than 256 samples: the set is cleared first; an unknown rate
    // changes nothing.
    k.consume(Group(50, 100), Flat(0.0f).data(), Flat(0.0f).data(), Flat(0.0f).data(), Flat(0.0f).data());
    EXPECT_EQ(k.sets[1].blocks[3].peaks[0].height, 0.0f);
    k.consume(Group(100, 256), s.data(), s.data(), s.data(), s.data());
    k.consume(Group(33, 256), Flat(0.0f).data(), Flat(0.0f).data(), Flat(0.0f).data(), Flat(0.0f).data());
    EXPECT_EQ(k.sets[0].blocks[0].peaks[0].height, 1.0f);
    // The consumer keeps peaks of prominence 0.42 or more: 0.5 over a
    // floor of 0.5 is kept, 0.4 over one of 0.6 is not.
    for (float floor : {0.5f, 0.6f}) {
      std::vector<float> f = Flat(floor);
      f[20] = 1.0f;
      k.consume(Group(100, 256), f.data(), f.data(), f.data(), f.data());
      EXPECT_EQ(k.sets[0].blocks[3].peaks[0].height, floor == 0.5f ? 1.0f : 0.0f) << floor;
    }
  });
}

}  // namespace
