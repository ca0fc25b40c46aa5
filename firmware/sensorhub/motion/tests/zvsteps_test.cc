// Step counting: a 2-Hz synthetic walk counted within 5% through spectrum
// runs (the cadence from the 50-Hz group's peaks every 2.56 s); valleys
// 200 ms apart rejected; the eighth candidate credits eight steps at once;
// walk code 0 credits only in short windows with a strong peak; the count
// correction of a run faster than its walk code expects.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel_test.h"
#include "motion/zvfeatures.h"
#include "motion/zvpeaks.h"
#include "motion/zvsteps.h"

namespace {

class ZvSteps : public zvtest::MotionKernelTest {};

// A walk: gravity on -z with a step's bounce at `hz`, a little noise.
struct Walk {
  float hz;
  uint32_t seed = 12345;
  float noise() {
    seed = seed * 1103515245u + 12345u;
    return (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.04f;
  }
  ZVVec3 at(uint32_t i) {
    const float t = static_cast<float>(i) / 50.0f;
    return {0.02f * std::sin(t) + noise(), noise(), -1.0f + 0.3f * std::sin(2.0f * 3.14159265f * hz * t) + noise()};
  }
};

// Runs every 128 samples once 256 are held; returns the steps counted over
// `runs` runs (the samples before the first run are not counted).
int32_t Count(float hz, uint32_t runs) {
  static ZVWindowGroup g50;
  static ZVSpectrumSource src(&g50);
  static ZVSpectralPeaks peaks;
  static ZVStepCounter counter;
  g50 = ZVWindowGroup{};
  g50.rate = 50;
  peaks = ZVSpectralPeaks{};
  counter = ZVStepCounter{};
  Walk walk{hz};
  uint32_t i = 0;
  for (; i < 256; ++i) zv_group_push(&g50, walk.at(i), 1000000 + i * 20000ull);
  ZVSpectrumConsumer* consumers[] = {&peaks};
  ZVWindowGroup* groups[] = {&g50};
  for (uint32_t r = 0; r < runs; ++r) {
    float fresh[128];
    for (uint32_t k = 0; k < 128; ++k, ++i) {
      const ZVVec3 a = walk.at(i);
      zv_group_push(&g50, a, 1000000 + i * 20000ull);
      fresh[k] = a.z;
    }
    zv_spectrum_run(&src, groups, 1, consumers, 1);
    const ZVPeak* z = peaks.sets[1].blocks[2].peaks;
    counter.cadence = z[0];
    counter.newestFrequency = z[0].frequency;
    counter.period = z[0].frequency > 0.0f ? 1.0f / z[0].frequency : 0.0f;
    counter.walkCode = 2;
    counter.chooseFilter(2.0f);
    counter.run(fresh, 128, g50.time, z);
  }
  return counter.totalSteps;
}

TEST_F(ZvSteps, TwoHertzWalkCountedWithinFivePercent) {
  Exec([] {
    const uint32_t runs = 23;  // 58.88 s
    const float expected = 2.0f * runs * 2.56f;
    const int32_t counted = Count(2.0f, runs);
    std::printf("2-Hz walk: %d steps counted of %.1f\n", counted, expected);
    EXPECT_NEAR(static_cast<float>(counted), expected, 0.05f * expected);
  });
}

TEST_F(ZvSteps, ValleysAndCredits) {
  Exec([] {
    static ZVStepCounter c;
    c = ZVStepCounter{};
    c.period = 0.5f;
    c.cadence = {2.0f, 3.0f, 0.8f};
    c.walkCode = 2;
    c.newestFrequency = 2.0f;
    // A 2-Hz bounce, one sample at a time: one valley every 0.5 s. The
    // first valley (none before it) is refused for its timing; the next
    // seven are candidates, the eighth credits eight steps at once, later
    // ones one each.
    std::vector<int32_t> credits;
    int32_t before = 0;
    for (int i = 0; i < 64 + 50 * 8; ++i) {
      const float v = 0.3f * std::sin(2.0f * 3.14159265f * 2.0f * i / 50.0f);
      c.run(&v, 1, 1000000 + i * 20000ull, nullptr);
      if (c.totalSteps != before) credits.push_back(c.totalSteps - before);
      before = c.totalSteps;
    }
    ASSERT_GE(credits.size(), 3u);
    EXPECT_EQ(credits[0], 8);
    for (size_t k = 1; k < credits.size(); ++k) EXPECT_EQ(credits[k], 1) << k;
    // Valleys 200 ms apart are refused (-2) and the run restarts.
    static ZVStepCounter f;
    f = ZVStepCounter{};
    f.period = 0.2f;
    f.cadence = {5.0f, 3.0f, 0.8f};
    f.walkCode = 2;
    std::vector<float> fast;
    for (int i = 0; i < 64 + 200; ++i) fast.push_back(0.3f * std::sin(2.0f * 3.14159265f * 5.0f * i / 50.0f));
    f.chooseFilter(4.0f);
    f.run(fast.data(), static_cast<uint32_t>(fast.size()), 1000000 + (fast.size() - 1) * 20000ull, nullptr);
    EXPECT_EQ(f.totalSteps, 0);
    EXPECT_EQ(f.stepState, 0);
  });
}

// Under walk code 0 (spectra that do not look like walking) the valleys
// still make candidates, but steps are credited only in a session of type
// 17 (windowStep 64) while the strongest 100-Hz peak is strong; the walk
// code then becomes 2. The same 2-Hz bounce as above.
TEST_F(ZvSteps, WalkCodeZeroCreditsOnlyInShortWindowsWithAStrongPeak) {
  Exec([] {
    struct Case {
      int32_t walkCode, windowStep;
      uint8_t strongPeak;
      bool credited;
      int32_t codeAfter;
    };
    const Case cases[] = {
        {2, 128, 0, true, 2},  {1, 128, 0, true, 1},  {0, 128, 0, false, 0},
        {0, 128, 1, false, 0}, {0, 64, 0, false, 0},  {0, 64, 1, true, 2},
    };
    static ZVStepCounter c;
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "walk code " << k.walkCode << ", window step " << k.windowStep
                                      << ", strong peak " << int(k.strongPeak));
      c = ZVStepCounter{};
      c.period = 0.5f;
      c.cadence = {2.0f, 3.0f, 0.8f};
      c.walkCode = k.walkCode;
      c.windowStep = k.windowStep;
      c.strongPeak = k.strongPeak;
      c.newestFrequency = 2.0f;
      for (int i = 0; i < 64 + 50 * 8; ++i) {
        const float v = 0.3f * std::sin(2.0f * 3.14159265f * 2.0f * i / 50.0f);
        c.run(&v, 1, 1000000 + i * 20000ull, nullptr);
      }
      if (k.credited) {
        EXPECT_GE(c.totalSteps, 8);
      } else {
        EXPECT_EQ(c.totalSteps, 0);
        EXPECT_GE(c.candidateCount, 7);  // the valleys were found
      }
      EXPECT_EQ(c.walkCode, k.codeAfter);
    }
  });
}

// The count correction: a run faster than twice the walk code's cadence
// is cut to that cadence; between 1.35 and 2 times it is halved (odd
// counts alternately rounded up and down); otherwise kept.
TEST(ZvStepCorrection, ByTheWalkCodesCadence) {
  struct Case {
    int32_t code, steps;
    uint64_t micros;
    std::vector<int32_t> corrected;  // run after run
  };
  const Case cases[] = {
      {2, 10, 1000000, {2, 2}},         // 10 steps/s against 2.5: floor(2.5 x 1 s)
      {2, 7, 1750000, {4, 3, 4}},       // 4 steps/s: halves, the odd one alternating
      {2, 6, 2400000, {4, 4}},          // 2.5 steps/s: two thirds
      {2, 4, 2000000, {4}},             // 2 steps/s: kept
      {3, 8, 1000000, {3}},             // code 3 expects 3.4: 8 steps/s cut to floor(3.4)
      {3, 5, 1000000, {3, 2}},          // 5 steps/s: halved, rounded up then down
  };
  for (const Case& k : cases) {
    ZVStepCounter c;
    c.walkCode = k.code;
    for (size_t r = 0; r < k.corrected.size(); ++r) {
      c.runStart = 1000000 + r * 10000000ull;
      c.lastCountTime = c.runStart + k.micros;
      c.steps += k.steps;
      c.runSteps = k.steps;
      c.correct();
      EXPECT_EQ(c.runSteps, k.corrected[r]) << k.code << " " << k.steps << " run " << r;
    }
  }
}

// The stride: height x K plus the coefficients of the band classifier's
// flag and class, within 0 .. 244 cm.
TEST(ZvStepStride, FromHeightAndTheBandClass) {
  ZVBandClassifier bands;
  bands.model = 0;
  bands.classId = 0;
  ZVStepCounter c;
  c.bands = &bands;
  c.walkCode = 2;
  std::vector<float> magnitude(256, 1.0f);  // a still magnitude: E = 0, M = 1
  c.magnitudes = magnitude.data();
  c.magnitudeCount = 256;
  c.runStart = 1000000;
  c.lastCountTime = 3000000;
  c.steps = c.runSteps = 4;
  c.correct();
  // 170 x 0.01 x 0.415 - 0.02821239 = 0.67728761 m.
  EXPECT_NEAR(c.strideCm, 0.67728761f * 100.0f + 0.5f, 1e-3f);
  EXPECT_NEAR(bands.stepRate, 2.0f, 1e-6f);
  EXPECT_NEAR(c.runDistance, c.strideCm * 4 * 0.01f, 1e-5f);
  // Flag 1, class 2 with a large M: never above 244.
  bands.model = 1;
  bands.classId = 2;
  std::vector<float> big(256, 1000.0f);
  c.magnitudes = big.data();
  c.runSteps = 4;
  c.correct();
  EXPECT_EQ(c.strideCm, 244.0f);
  // A tall negative: never below 0.
  c.heightCm = -1000.0f;
  c.magnitudes = magnitude.data();
  c.runSteps = 4;
  c.correct();
  EXPECT_EQ(c.strideCm, 0.0f);
}

}  // namespace
