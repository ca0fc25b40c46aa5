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

// The foot is the first step whose descent is below a tenth of the
// largest so far (before the fixed width of 3 bins at 50 Hz): a descent of
// 0.15 after 1.0 walks on to the width (a foot of 0), one of 0.08 stops at
// the bin before it (a foot of 1.0).
TEST_F(ZvSpectral, FeetAtATenthOfTheLargestDescent) {
  struct Case {
    float second;  // the descent of the walk's second step
    float prominence;
  };
  const Case cases[] = {{0.15f, 1.0f}, {0.08f, 0.5f}};
  for (const Case& k : cases) {
    std::vector<float> s = Flat(0.0f);
    s[40] = 2.0f;
    s[39] = s[41] = 1.0f;
    s[38] = s[42] = 1.0f - k.second;
    ZVPeak p[ZV_PEAKS];
    ASSERT_EQ(zv_find_peaks(s.data(), 50.0f, 0.4f, 12.0f, 0.0f, 0.42f, 3, p), 1u) << k.second;
    EXPECT_EQ(p[0].height, 2.0f) << k.second;
    EXPECT_NEAR(p[0].prominence, k.prominence, 1e-6f) << k.second;
  }
}

// A rate whose bins are wider than the lowest frequency gives a low bin of
// 0 and a high bin of 1: the scan never reads below the spectrum.
TEST_F(ZvSpectral, ALowBinStaysInsideTheSpectrum) {
  const std::vector<float> s = Flat(1.0f);
  ZVPeak p[ZV_PEAKS];
  EXPECT_EQ(zv_find_peaks(s.data(), 2000.0f, 0.4f, 12.0f, 0.0f, 0.0f, 1, p), 0u);
  EXPECT_EQ(p[0].height, 0.0f);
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

// A maximum needs the bin two below it at most 1.2 times its height (a
// shoulder of 1.25 times hides the one at bin 40); the scan takes 20
// candidates (of 21 rising maxima 3 bins apart the highest is the 20th).
TEST_F(ZvSpectral, CandidateRules) {
  std::vector<float> s = Falling();
  const float shoulder[] = {0.1f, 2.0f, 1.6f, 1.4f, 1.25f, 1.0f, 1.0f, 0.1f};  // bins 34 to 41
  for (uint32_t i = 0; i < 8; ++i) s[34 + i] = shoulder[i];
  ZVPeak p[ZV_PEAKS];
  EXPECT_EQ(zv_find_peaks(s.data(), 25.0f, 0.4f, 12.0f, 0.0f, 0.0f, 4, p), 1u);
  EXPECT_EQ(p[0].height, 2.0f);
  s[38] = 1.15f;
  EXPECT_EQ(zv_find_peaks(s.data(), 25.0f, 0.4f, 12.0f, 0.0f, 0.0f, 4, p), 2u);
  EXPECT_EQ(p[1].height, 1.0f);

  std::vector<float> rising = Falling();
  for (uint32_t k = 0; k < 21; ++k) rising[5 + 3 * k] = 0.1f + 0.01f * static_cast<float>(k);
  ZVPeak q[ZV_PEAKS];
  EXPECT_EQ(zv_find_peaks(rising.data(), 25.0f, 0.4f, 12.0f, 0.0f, 0.0f, 4, q), 6u);
  EXPECT_FLOAT_EQ(q[0].height, 0.29f);
  EXPECT_FLOAT_EQ(q[0].frequency, 62.0f * 25.0f / 256.0f);
}

// The consumer's foot width by rate (1 bin at 100 Hz, 3 at 50, 4 at 25) on
// a slope whose every descent is over a tenth of the first: its feet are
// 1.0, 0.3 and 0.18 below a peak of 2; the floors of the x, y and z blocks
// (0.08) and of the sum's (0.12) on a lone peak over 0.05; and the 50-Hz
// sum spectrum's two band sums (a quarter of the root of each bin: 2 to 15
// and 16 to 45).
TEST_F(ZvSpectral, PeakConsumerWidthsFloorsAndBandSums) {
  Exec([] {
    std::vector<float> slope = Flat(0.0f);
    const float side[] = {2.0f, 1.0f, 0.6f, 0.3f, 0.18f, 0.05f};  // from the peak outwards
    for (uint32_t k = 0; k < 6; ++k) slope[20 - k] = slope[20 + k] = side[k];
    std::vector<float> lone = Flat(0.05f);
    lone[20] = 2.0f;
    std::vector<float> sum = lone;
    struct Case {
      int32_t rate;
      int set;
      float prominence;  // of the slope's peak
    };
    const Case cases[] = {{100, 0, 0.5f}, {50, 1, 0.85f}, {25, 2, 0.91f}};
    ZVSpectralPeaks k;
    for (const Case& c : cases) {
      k.consume(Group(c.rate, 256), slope.data(), lone.data(), lone.data(), sum.data());
      const ZVSpectralPeaks::Set& set = k.sets[c.set];
      EXPECT_EQ(set.blocks[0].peaks[0].height, 2.0f) << c.rate;
      EXPECT_NEAR(set.blocks[0].peaks[0].prominence, c.prominence, 1e-6f) << c.rate;
      EXPECT_NEAR(set.blocks[1].peaks[0].prominence, 0.96f, 1e-6f) << c.rate;
      EXPECT_NEAR(set.blocks[2].peaks[0].prominence, 0.96f, 1e-6f) << c.rate;
      EXPECT_NEAR(set.blocks[3].peaks[0].prominence, 0.94f, 1e-6f) << c.rate;
    }
    std::vector<float> squares(ZV_SPECTRUM_BINS);
    for (uint32_t j = 0; j < ZV_SPECTRUM_BINS; ++j) squares[j] = static_cast<float>((j + 1) * (j + 1));
    k.consume(Group(50, 256), slope.data(), lone.data(), lone.data(), squares.data());
    EXPECT_FLOAT_EQ(k.bandLow, 0.25f * (3 + 16) * 14 / 2);   // roots 3 to 16
    EXPECT_FLOAT_EQ(k.bandMid, 0.25f * (17 + 46) * 30 / 2);  // roots 17 to 46
  });
}

// The consumer scans from 0.4 Hz to 12 Hz: at 25 Hz (bins of 0.098 Hz)
// from bin 4 (0.39 Hz) to bin 121 (11.8 Hz); bin 122 is past the end.
TEST_F(ZvSpectral, TheConsumerScansFromTheLowestToTheHighestFrequency) {
  Exec([] {
    std::vector<float> low = Falling(), high = Falling(), beyond = Falling();
    low[4] = 1.0f;
    high[121] = 1.0f;
    beyond[122] = 1.0f;
    ZVSpectralPeaks k;
    k.consume(Group(25, 256), low.data(), high.data(), beyond.data(), low.data());
    EXPECT_FLOAT_EQ(k.sets[2].blocks[0].peaks[0].frequency, 4.0f * 25.0f / 256.0f);
    EXPECT_FLOAT_EQ(k.sets[2].blocks[1].peaks[0].frequency, 121.0f * 25.0f / 256.0f);
    EXPECT_EQ(k.sets[2].blocks[2].peaks[0].height, 0.0f);
  });
}

// The band classifier's decisions on spectra of given band shares (w of
// band 1, A of band 2 in model 1 or of band 3 in model 0, of the total T)
// and x over y band ratio C, each band's weight on its two edge bins: the
// model by T and the step rate, the gate and the class probabilities from
// each model's rows, and the class by its rules and thresholds.
TEST_F(ZvSpectral, BandClassifierByModel) {
  struct Row {
    double gate[4], class0[4];
  };
  const Row rows[2] = {{{-11.1620464, -0.253574014, 0.397392005, 0.27827099},
                        {-9.17501163, 0.268409997, -0.0313239992, 2.1439321}},
                       {{15.2835798, -1.49765205, -0.16144, 2.15834904},
                        {-20.5493298, 0.0929989964, 0.303701013, 5.90640211}}};
  struct Case {
    const char* name;
    float total, stepRate, w, a, c;
    float means[3];
    uint32_t model, classId;
  };
  const Case cases[] = {
      {"model 0, class 1 at p1 0.75 (threshold 0.7)", 1.0f, 0.0f, 0.0f, 20.5f, 3.95f, {0, 0, 0}, 0, 1},
      {"model 0, w of 10.5 is not below 10", 1.0f, 0.0f, 10.5f, 5.0f, 0.0f, {0, 0, 0}, 0, 1},
      {"model 1 by the step rate 2.4", 1.0f, 2.4f, 10.5f, 5.0f, 0.0f, {0, 0, 0}, 1, 1},
      {"model 1, class 0 at p0 0.85 (threshold 0.8)", 4.0f, 0.0f, 3.0f, 71.0f, 0.1f, {0, 1, 0}, 1, 0},
      {"model 1, gate 0.55 over 0.5: class 2", 4.0f, 0.0f, 0.0f, 93.5f, 0.0f, {0, 1, 0}, 1, 2},
      {"model 1, |y mean| 0.85 not below 0.8", 4.0f, 0.0f, 3.0f, 69.0f, 0.0f, {0, 0.85f, 0}, 1, 3},
      {"model 1, |x| + |z| 0.85 over 0.8", 4.0f, 0.0f, 3.0f, 69.0f, 0.0f, {0.5f, 1.0f, 0.35f}, 1, 0},
  };
  for (const Case& k : cases) {
    const bool one = k.model == 1;
    const float b1 = k.w * k.total / 100.0f, named = k.a * k.total / 100.0f;
    const float b2 = one ? named : k.total - b1 - named, b3 = one ? k.total - b1 - named : named;
    std::vector<float> sum = Flat(0.0f), x = Flat(0.0f), y = Flat(0.0f), z = Flat(0.0f);
    sum[1] = sum[4] = b1 * 32.0f;
    sum[5] = sum[20] = b2 * 32.0f;
    sum[21] = sum[127] = b3 * 32.0f;
    const uint32_t lo = one ? 5 : 1, hi = one ? 20 : 4;
    y[lo] = y[hi] = 32.0f;
    x[lo] = x[hi] = 32.0f * k.c;
    ZVBandClassifier c;
    c.stepRate = k.stepRate;
    for (int i = 0; i < 3; ++i) c.axisMeans[i] = k.means[i];
    c.consume(Group(100, 256), x.data(), y.data(), z.data(), sum.data());
    EXPECT_EQ(c.model, k.model) << k.name;
    EXPECT_EQ(c.classId, k.classId) << k.name;
    const Row& r = rows[k.model];
    const double f[4] = {1.0, k.w, k.a, k.c};
    double g = 0.0, l = 0.0;
    for (int i = 0; i < 4; ++i) g += r.gate[i] * f[i], l += r.class0[i] * f[i];
    const double d = 1.0 + std::exp(l) + std::exp(-l);
    EXPECT_NEAR(c.gate, 1.0 / (1.0 + std::exp(-g)), 1e-3) << k.name;
    EXPECT_NEAR(c.p0, std::exp(l) / d, 1e-3) << k.name;
    EXPECT_NEAR(c.p1, std::exp(-l) / d, 1e-3) << k.name;
  }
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
