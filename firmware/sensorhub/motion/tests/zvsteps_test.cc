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

// Valleys timed one by one: a sine of 32 samples (2 periods in the 64-sample
// window, so its mean is 0) fed a sample at a time from 10 s on; the
// interval after the k-th valley lasts gaps[k] seconds (20 ms a sample
// before the first valley and after the last gap). Answers, valley by
// valley (at most `valleys` of them when given), the steps credited and
// the decision taken.
struct Valley {
  int32_t credit;
  int32_t decision;
};
constexpr int kCycle = 32;

std::vector<Valley> Valleys(ZVStepCounter* c, const std::vector<double>& gaps, float amplitude,
                            const ZVPeak* block = nullptr, size_t valleys = 0) {
  auto at = [&](int i) { return amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * i / kCycle)); };
  // Where the first valley falls (the detection does not depend on time).
  static ZVStepCounter probe;
  probe = *c;
  int first = -1;
  for (int i = 0; first < 0 && i < 64 + 4 * kCycle; ++i) {
    const float v = at(i);
    probe.run(&v, 1, 10000000 + 20000ull * i, block);
    if (probe.lastValleyTime != 0) first = i;
  }
  const int samples = (first < 0 ? 64 : first + 1) + kCycle * static_cast<int>(gaps.size() + 1);
  std::vector<Valley> out;
  uint64_t t = 10000000;
  for (int i = 0; i < samples && (valleys == 0 || out.size() < valleys); ++i) {
    const int k = first < 0 || i <= first ? -1 : (i - first - 1) / kCycle;
    if (i > 0) t += k < 0 || k >= static_cast<int>(gaps.size()) ? 20000 : static_cast<uint64_t>(gaps[k] * 1e6 / kCycle);
    const float v = at(i);
    const int32_t before = c->totalSteps;
    const uint64_t valley = c->lastValleyTime;
    c->run(&v, 1, t, block);
    if (c->lastValleyTime != valley) out.push_back({c->totalSteps - before, c->decision});
  }
  return out;
}

// The counter a walk at w = 0.52 s starts from: walk code 4 (4.25 steps
// a second expected, so the one-sample runs keep their credits).
ZVStepCounter Walker(float prominence) {
  ZVStepCounter c;
  c.period = 0.52f;
  c.cadence = {1.9f, 3.0f, prominence};
  c.walkCode = 4;
  return c;
}

// The gaps of the start: the first valley has none before it (refused),
// seven candidates, the eighth counts.
std::vector<double> Start(std::initializer_list<double> then) {
  std::vector<double> g(8, 0.5);
  g.insert(g.end(), then);
  return g;
}

// The credit of the valley after the start by its gap against w = 0.52 s:
// two for a missed step (1.5w < Q <= 2.5w while the cadence is prominent;
// 2.5w < Q < 3.5w with a prominent axis peak near 1/Q; otherwise a gap of
// Q - w between 0.8w and 1.2w), none for an early valley (Q <= 0.8w) or a
// late one (Q >= 2.4w and beyond 3w or with a swing below 0.45), doubled
// with the double factor, and 16 at the first count with a factor of 1.
TEST_F(ZvSteps, EachValleysCreditByItsTiming) {
  Exec([] {
    // The swing of a given amplitude (the filter's gain at 1.5625 Hz).
    static ZVStepCounter probe;
    probe = Walker(0.8f);
    Valleys(&probe, Start({}), 0.3f);
    const float gain = probe.swingAmplitude / 0.6f;
    struct Case {
      const char* name;
      float prominence;
      double gap;
      float amplitude;
      float doubleFactor, newest;
      ZVPeak peak;
      int32_t credit;
    };
    const ZVPeak none{0, 0, 0};
    const Case cases[] = {
        {"1.54w, prominent", 0.8f, 0.8, 0.3f, 0, 0, none, 2},
        {"2.46w, prominent", 0.8f, 1.28, 0.3f, 0, 0, none, 2},
        {"1.54w, prominence 0.55", 0.55f, 0.8, 0.3f, 0, 0, none, 2},
        {"2.88w, a peak 0.35 from 1/Q", 0.8f, 1.5, 0.3f, 0, 0, {1.0f / 1.5f + 0.35f, 1.0f, 0.58f}, 2},
        {"2.88w, no peak", 0.8f, 1.5, 0.3f, 0, 0, none, 1},
        {"2.5w, swing 0.40", 0.3f, 1.3, 0.2f / gain, 0, 0, none, 0},
        {"2.5w, swing 0.475", 0.3f, 1.3, 0.2375f / gain, 0, 0, none, 1},
        {"3.08w", 0.3f, 1.6, 0.3f, 0, 0, none, 0},
        {"gap 0.85w", 0.3f, 0.96, 0.3f, 0, 0, none, 2},
        {"gap 1.25w", 0.3f, 1.168, 0.3f, 0, 0, none, 1},
        {"early 0.74w", 0.3f, 0.384, 0.3f, 0, 0, none, 0},
        {"double factor 0.3", 0.3f, 0.5, 0.3f, 0.3f, 0, none, 2},
        {"double factor 0.3, newest 1.1 x nominal", 0.3f, 0.5, 0.3f, 0.3f, 2.2f, none, 2},
        {"double factor 0.3, newest 1.2 x nominal", 0.3f, 0.5, 0.3f, 0.3f, 2.4f, none, 1},
    };
    static ZVStepCounter c;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      c = Walker(k.prominence);
      c.doubleFactor = k.doubleFactor;
      c.newestFrequency = k.newest;
      ZVPeak block[ZV_PEAKS] = {};
      block[0] = k.peak;
      const std::vector<Valley> v = Valleys(&c, Start({k.gap}), k.amplitude, block);
      ASSERT_GE(v.size(), 10u);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].credit, 0) << i;
      EXPECT_EQ(v[8].credit, 8);
      EXPECT_EQ(v[9].credit, k.credit);
    }
    // A double factor of 1 doubles the first count (16, cut by the
    // correction to 11 at 4.57 steps a second).
    c = Walker(0.3f);
    c.doubleFactor = 1.2f;
    const std::vector<Valley> v = Valleys(&c, Start({}), 0.3f);
    ASSERT_GE(v.size(), 9u);
    EXPECT_EQ(v[8].credit, 11);
  });
}

// The gaps a valley may follow (refused with -2 at 200 ms or less and at
// 2.5 s or more, 4.5 s while the newest frequency is below 1.2 and the two
// windows agree), the amplitude threshold's step (type 0: 0.8 of it plus
// 0.2 of the larger of a quarter of the swing and the base) and its base
// after a refusal (0.15; 0.1 while the windows agree).
TEST_F(ZvSteps, TheGapsAndTheAmplitudeThreshold) {
  Exec([] {
    struct Case {
      double gap;
      float newest;
      uint8_t agree;
      int32_t decision;
    };
    const Case cases[] = {{0.208, 2.0f, 0, 2},   {0.2, 2.0f, 0, -2},   {2.4, 2.0f, 0, 2},   {2.5, 2.0f, 0, -2},
                          {4.4, 1.15f, 1, 2},    {4.5, 1.15f, 1, -2},  {4.4, 1.25f, 1, -2}, {2.4, 1.25f, 1, 2}};
    static ZVStepCounter c;
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.gap << " s, newest " << k.newest << ", agree " << int(k.agree));
      c = ZVStepCounter{};
      c.harmonicLock = 1;  // a refusal keeps its decision
      c.newestFrequency = k.newest;
      c.twoWindowsAgree = k.agree;
      const std::vector<Valley> v = Valleys(&c, {k.gap}, 0.3f);
      ASSERT_GE(v.size(), 2u);
      EXPECT_EQ(v[0].decision, -2);  // nothing before it
      EXPECT_EQ(v[1].decision, k.decision);
    }
    for (uint8_t agree = 0; agree < 2; ++agree) {
      SCOPED_TRACE(int(agree));
      c = ZVStepCounter{};
      c.twoWindowsAgree = agree;
      const float base = agree ? 0.1f : 0.15f;
      const std::vector<Valley> v = Valleys(&c, {0.5}, 0.5f, nullptr, 2);
      ASSERT_EQ(v.size(), 2u);
      EXPECT_EQ(v[1].decision, 2);
      // The refused first valley set the base; the second stepped from it.
      EXPECT_GT(c.swingAmplitude / 4.0f, base);
      EXPECT_FLOAT_EQ(c.ampThreshold, 0.8f * base + 0.2f * std::fmax(c.swingAmplitude / 4.0f, base));
    }
  });
}

// A run of candidates is abandoned once the time since the last step
// exceeds min(3, 3.5 x max(period, 1 / max(nominal, 0.8))) seconds, with
// 4.5 in place of 3 while the newest frequency is below 1.2 and the two
// windows agree. The valleys stop for 6.4 s (0.2 s a sample).
TEST_F(ZvSteps, ACandidateRunEndsAfterItsLimit) {
  Exec([] {
    struct Case {
      float period, nominal, newest;
      uint8_t agree;
      float limit;
    };
    const Case cases[] = {{0.5f, 2.0f, 2.0f, 0, 1.75f},
                          {1.0f, 2.0f, 2.0f, 0, 3.0f},
                          {0.2f, 0.5f, 1.15f, 1, 4.375f},
                          {1.4f, 2.0f, 1.15f, 1, 4.5f}};
    static ZVStepCounter c;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.limit);
      c = ZVStepCounter{};
      c.period = k.period;
      c.cadenceNominal = k.nominal;
      c.newestFrequency = k.newest;
      c.twoWindowsAgree = k.agree;
      // Probe sample by sample for the end of the run.
      const std::vector<double> gaps = {0.5, 0.5, 6.4};
      float endedAt = -1.0f;
      static ZVStepCounter probe;
      probe = c;
      const std::vector<Valley> v = Valleys(&probe, gaps, 0.3f);
      ASSERT_GE(v.size(), 3u);
      // Again, watching the state.
      int32_t state = 0;
      uint64_t lastStep = 0;
      auto at = [&](int i) { return 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * i / kCycle)); };
      int first = -1;
      uint64_t t = 10000000;
      for (int i = 0; i < 64 + 6 * kCycle && endedAt < 0.0f; ++i) {
        const int g = first < 0 || i <= first ? -1 : (i - first - 1) / kCycle;
        if (i > 0) t += g < 0 || g >= 3 ? 20000 : static_cast<uint64_t>(gaps[g] * 1e6 / kCycle);
        const float x = at(i);
        c.run(&x, 1, t, nullptr);
        if (first < 0 && c.lastValleyTime != 0) first = i;
        if (state != 0 && c.stepState == 0) endedAt = static_cast<float>((t - lastStep) * 1e-6);
        state = c.stepState;
        lastStep = c.lastStepTime;
      }
      EXPECT_GT(endedAt, k.limit);
      EXPECT_LE(endedAt, k.limit + 0.2f + 1e-4f);
    }
  });
}

// The hysteresis: the filtered signal must rise 0.05 above the window's
// mean and fall 0.05 below it; processing waits for 64 samples; session
// type 17 counts at its sixth candidate and type 0, set again, at its
// eighth.
TEST_F(ZvSteps, HysteresisWindowAndCandidatesNeeded) {
  Exec([] {
    static ZVStepCounter c;
    c = ZVStepCounter{};
    Valleys(&c, Start({}), 1.0f);
    const float gain = c.swingAmplitude / 2.0f;
    for (const float swing : {0.045f, 0.055f}) {
      SCOPED_TRACE(swing);
      c = ZVStepCounter{};
      const std::vector<Valley> v = Valleys(&c, Start({}), swing / gain);
      EXPECT_EQ(v.empty(), swing < 0.05f);
    }
    c = ZVStepCounter{};
    for (int i = 0; i < 63; ++i) {
      const float x = 0.0f;
      c.run(&x, 1, 1000000 + 20000ull * i, nullptr);
    }
    EXPECT_EQ(c.sampleTime, 0u);
    const float x = 0.0f;
    c.run(&x, 1, 3000000, nullptr);
    EXPECT_EQ(c.sampleTime, 3000000u);

    c = Walker(0.8f);
    c.setType(17);
    std::vector<Valley> v = Valleys(&c, Start({}), 0.3f);
    ASSERT_GE(v.size(), 7u);
    EXPECT_EQ(v[5].credit, 0);
    EXPECT_EQ(v[6].credit, 6);
    c = Walker(0.8f);
    c.setType(17);
    c.setType(0);
    v = Valleys(&c, Start({}), 0.3f);
    ASSERT_GE(v.size(), 9u);
    EXPECT_EQ(v[7].credit, 0);
    EXPECT_EQ(v[8].credit, 8);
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
      {1, 10, 1000000, {2}},            // code 1 expects 2.5 as code 2 does
      {0, 10, 1000000, {4}},            // codes 0 and 4 expect 4.25
      {4, 10, 1000000, {4}},
      {2, 5, 1800000, {3, 4, 3}},       // 2.78 steps/s, remainder 2: +1 on the count's step from 1 to 2
      {2, 7, 2500000, {5, 5, 4}},       // 2.8 steps/s, remainder 1: +1 while the count is 1 or 2
      {2, 5, 1000000, {2}},             // exactly twice 2.5: cut
      {2, 17, 5000000, {9}},            // 3.4 steps/s, just above 1.35 x 2.5: halved, rounded up
      {3, 70, 10000000, {34}},          // 7 steps/s, above twice 3.4: floor(3.4 x 10 s)
      {4, 90, 10000000, {42}},          // 9 steps/s, above twice 4.25: floor(4.25 x 10 s)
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

// Every flag and class's coefficients: with A = 0.5 (the amplitudes'
// mean, emptied by the stride), the magnitudes 1.4 and 1.0 in turn (M =
// 1.2, E = 16 x sqrt(mean((0.25 (v - 1))^2))) and the height factor of
// the flag. E is 0 unless the window holds 256 samples.
TEST(ZvStepStride, EveryFlagAndClassHasItsCoefficients) {
  struct Case {
    uint8_t flag, cls;
    double c0, c1, c2, c3;
  };
  const Case cases[] = {
      {0, 0, -0.02821239, 0, 0.05255888, 0},
      {0, 1, -0.05428398, 0, 0.11020284, 0},
      {0, 2, 0.2650478, 0.50129133, 0.13432305, -0.895159},
      {0, 3, 0.16183648, 0, 0.0983754, -0.1992437},
      {1, 0, -0.4829535, 0, 0, 0.3204144},
      {1, 1, -0.6407141, 0, 0.15632284, 0},
      {1, 2, -0.834735, 0, 0, 0.58883697},
      {1, 3, -0.43528992, 0, 0, 0.3127852},
  };
  std::vector<float> magnitude(256);
  for (size_t i = 0; i < magnitude.size(); ++i) magnitude[i] = i % 2 == 0 ? 1.4f : 1.0f;
  const double m = 1.2, e = 16.0 * std::sqrt((0.1 * 0.1) / 2.0), a = 0.5;
  for (uint32_t full = 0; full < 2; ++full) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "flag " << int(k.flag) << ", class " << int(k.cls) << ", full " << full);
      ZVBandClassifier bands;
      bands.model = k.flag;
      bands.classId = k.cls;
      ZVStepCounter c;
      c.bands = &bands;
      c.magnitudes = magnitude.data();
      c.magnitudeCount = full != 0 ? 256 : 255;
      zv_window_add_sample(&c.amplitudes, 0.4f);
      zv_window_add_sample(&c.amplitudes, 0.6f);
      c.runStart = 1000000;
      c.lastCountTime = 3000000;
      c.steps = c.runSteps = 4;
      c.correct();
      const double k0 = k.flag == 0 ? 0.415 : 0.585;
      const double mean = full != 0 ? m : (128 * 1.4 + 127 * 1.0) / 255.0;  // the first 255: 128 of 1.4
      const double spread = full != 0 ? e : 0.0;
      double cm = (170.0 * 0.01 * k0 + k.c0 + k.c1 * a + k.c2 * spread + k.c3 * mean) * 100.0 + 0.5;
      cm = std::fmin(std::fmax(cm, 0.0), 244.0);
      EXPECT_NEAR(c.strideCm, cm, 2e-3);
      EXPECT_EQ(c.amplitudes.ring.header.count, 0u);
    }
  }
}

}  // namespace
