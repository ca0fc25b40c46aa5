// The activity session's run step: session types, the reset's window
// bookkeeping, the peak helpers, a run without a cadence, the followed
// axis changing only for a clearly stronger one, the low-pass following
// the mean cadence, and a walk counted through spectrum runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "motion/zvactivity.h"

namespace {

struct Rig {
  ZVWindowGroup g100;
  ZVSpectrumSource source{&g100};
  ZVSpectralPeaks peaks;
  ZVBandClassifier bands;
  ZVActivitySession session{&source, &peaks, &bands};

  // 256 50-Hz samples: x constant, y and z ramps, so each axis's samples
  // are told apart.
  void fill() {
    for (uint32_t i = 0; i < 256; ++i)
      zv_group_push(&source.output, {0.1f, 0.2f + 0.001f * i, -1.0f + 0.0005f * i}, 1000000 + i * 20000ull);
  }
  void axisPeak(int a, ZVPeak p) {
    peaks.sets[1].blocks[a] = {};
    peaks.sets[1].blocks[a].peaks[0] = p;
  }
  float newestSignal() const {
    const auto& r = session.counter.signal.ring;
    return *zv_ring_at(&r, r.header.count - 1u);
  }
};

std::unique_ptr<Rig> MakeRig() { return std::make_unique<Rig>(); }

TEST(ZvActivitySession, SessionTypes) {
  auto rig = MakeRig();
  ZVActivitySession& s = rig->session;
  EXPECT_EQ(s.counter.type, 0u);
  EXPECT_EQ(s.counter.needed, 8);
  EXPECT_EQ(s.windowStep, 128);
  struct Case {
    uint32_t type;
    uint32_t wantType;
    int32_t needed, step, candidates;  // candidates after a count of 3 was set
  };
  const Case cases[] = {
      {5, 0, 8, 128, 3},    // not a session type: nothing changes
      {17, 17, 6, 64, 0},   // the session restarts its candidates
      {17, 17, 6, 64, 3},   // the current type: nothing changes
      {0, 0, 8, 128, 0},
  };
  for (const Case& k : cases) {
    s.counter.candidateCount = 3;
    s.setSessionType(k.type);
    EXPECT_EQ(s.counter.type, k.wantType) << k.type;
    EXPECT_EQ(s.counter.needed, k.needed) << k.type;
    EXPECT_EQ(s.windowStep, k.step) << k.type;
    EXPECT_EQ(s.counter.candidateCount, k.candidates) << k.type;
  }
}

// The reset moves the next index back a window step and empties the
// signal window only where the next run starts afresh.
TEST(ZvActivitySession, ResetKeepsTheWindowBookkeeping) {
  struct Case {
    int32_t next, wantNext;
    bool emptied;
  };
  const Case cases[] = {{200, 72, false}, {128, 0, true}, {50, 50, false}, {0, 0, true}};
  auto rig = MakeRig();
  ZVActivitySession& s = rig->session;
  for (const Case& k : cases) {
    s.counter.signal = {};
    zv_window_add_sample(&s.counter.signal, 1.0f);
    s.nextIndex = k.next;
    s.axis = 2;
    s.missCount = 0;
    s.resetSession();
    EXPECT_EQ(s.nextIndex, k.wantNext) << k.next;
    EXPECT_EQ(s.counter.signal.ring.header.count, k.emptied ? 0u : 1u) << k.next;
    EXPECT_EQ(s.axis, -1);
    EXPECT_EQ(s.missCount, 2);
    EXPECT_FLOAT_EQ(s.counter.ampThreshold, 0.15f);
  }
}

TEST(ZvActivityPeaks, FilterFirstStrongHarmonicAndSummary) {
  const ZVPeak block[ZV_PEAKS] = {
      {2.0f, 4.0f, 0.9f}, {4.0f, 2.0f, 0.7f}, {0.3f, 1.9f, 0.9f}, {1.0f, 1.0f, 0.4f}, {6.0f, 1.0f, 0.6f}, {}};
  ZVPeak f[ZV_PEAKS];
  // Below 0.4 Hz and below the prominence are left out; by frequency.
  zv_filter_peaks(block, true, 0.0f, 0.5f, f);
  EXPECT_FLOAT_EQ(f[0].frequency, 2.0f);
  EXPECT_FLOAT_EQ(f[1].frequency, 4.0f);
  EXPECT_FLOAT_EQ(f[2].frequency, 6.0f);
  EXPECT_FLOAT_EQ(f[3].frequency, 0.0f);
  // By height, with a height floor: ties keep block order.
  const ZVPeak ties[ZV_PEAKS] = {{3.0f, 1.0f, 0.9f}, {1.0f, 2.0f, 0.9f}, {2.0f, 1.0f, 0.9f}, {}, {}, {}};
  zv_filter_peaks(ties, false, 0.5f, 0.5f, f);
  EXPECT_FLOAT_EQ(f[0].frequency, 1.0f);
  EXPECT_FLOAT_EQ(f[1].frequency, 3.0f);
  EXPECT_FLOAT_EQ(f[2].frequency, 2.0f);
  zv_filter_peaks(ties, false, 1.0f, 0.5f, f);
  EXPECT_FLOAT_EQ(f[1].frequency, 0.0f);

  // The first strong entry: 0.2 x 10 = 2 < 4 x 1.35 at once; a weak first
  // entry (0.5 x 1.05 < 2) gives the last prominent one of the two.
  const ZVPeak list[ZV_PEAKS] = {{1.0f, 0.5f, 0.6f}, {2.0f, 4.0f, 0.9f}, {4.1f, 1.0f, 0.8f}, {}, {}, {}};
  EXPECT_FLOAT_EQ(zv_first_strong(list, 10.0f).frequency, 2.0f);
  EXPECT_FLOAT_EQ(zv_first_strong(list, 1.0f).frequency, 1.0f);
  const ZVPeak weak[ZV_PEAKS] = {{1.0f, 0.5f, 0.6f}, {2.0f, 0.1f, 0.9f}, {}, {}, {}, {}};
  EXPECT_FLOAT_EQ(zv_first_strong(weak, 10.0f).frequency, 2.0f);
  // Its harmonic: 4.1 is within 0.198 of twice 2.0; none of 0.
  EXPECT_FLOAT_EQ(zv_harmonic_of(list, 2.0f).frequency, 4.1f);
  EXPECT_FLOAT_EQ(zv_harmonic_of(list, 0.0f).frequency, 0.0f);
  EXPECT_FLOAT_EQ(zv_harmonic_of(list, 3.0f).frequency, 0.0f);

  // Strength: sqrt(4) + sqrt(2) over 2.0 and 4.0 (6.0 is past 5 Hz); a
  // weaker value blends with the previous one; a lone low peak gives 0.
  ZVSpectrumSummary s = zv_summarize(block, 5.0f, 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(s.freq, 2.0f);
  EXPECT_FLOAT_EQ(s.harmFreq, 4.0f);
  EXPECT_NEAR(s.strength, 2.0f + std::sqrt(2.0f), 1e-5f);
  s = zv_summarize(block, 5.0f, 0.5f, 10.0f);
  EXPECT_NEAR(s.strength, 0.3f * (2.0f + std::sqrt(2.0f)) + 7.0f, 1e-5f);
  const ZVPeak lone[ZV_PEAKS] = {{1.0f, 4.0f, 0.9f}, {}, {}, {}, {}, {}};
  EXPECT_FLOAT_EQ(zv_summarize(lone, 8.0f, 0.5f, 3.0f).strength, 0.0f);
}

// No axis has a cadence peak: the session resets and counts nothing.
TEST(ZvActivitySession, NoCadenceResetsAndCountsNothing) {
  auto rig = MakeRig();
  rig->fill();
  ZVActivitySession& s = rig->session;
  s.nextIndex = 128;
  s.axis = 1;
  s.runSessionStep();
  EXPECT_EQ(s.axis, -1);
  EXPECT_EQ(s.nextIndex, 0);
  EXPECT_EQ(s.counter.totalSteps, 0);
  EXPECT_EQ(s.counter.signal.ring.header.count, 0u);
}

// x is followed from the first run; y takes over only when clearly
// stronger: its newest height x the change factor above 1.35 times x's, or
// its level (two close entries' mean) above 1.2 times x's.
TEST(ZvActivitySession, FollowedAxisChangesOnlyForAClearlyStrongerOne) {
  struct Case {
    const char* name;
    std::vector<ZVPeak> y;  // run after run, after a first run with y at 1.0
    int32_t axis;
  };
  const Case cases[] = {
      {"1.17 twice", {{2.0f, 3.5f, 0.9f}, {2.0f, 3.5f, 0.9f}}, 0},
      {"1.4 at once", {{2.0f, 4.2f, 0.9f}}, 1},
      {"level 1.3", {{2.0f, 3.9f, 0.9f}, {2.0f, 3.9f, 0.9f}}, 1},
      {"level 1.25", {{2.0f, 3.75f, 0.9f}, {2.0f, 3.75f, 0.9f}}, 1},
      {"1.3 once", {{2.0f, 3.9f, 0.9f}}, 0},
      {"a higher cadence x 1.25", {{3.0f, 3.3f, 0.9f}}, 1},
      {"a lower cadence x 0.75", {{1.0f, 4.5f, 0.9f}}, 0},
  };
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    ZVActivitySession& s = rig->session;
    rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
    rig->axisPeak(1, {2.0f, 1.0f, 0.9f});
    s.runSessionStep();
    ASSERT_EQ(s.axis, 0) << k.name;
    EXPECT_FLOAT_EQ(rig->newestSignal(), 0.1f) << k.name;
    for (const ZVPeak& p : k.y) {
      rig->axisPeak(1, p);
      s.runSessionStep();
    }
    EXPECT_EQ(s.axis, k.axis) << k.name;
    // The counter reads the followed axis's samples (y: 0.2 + 0.001 i, the
    // run's last index 127).
    EXPECT_FLOAT_EQ(rig->newestSignal(), k.axis == 1 ? 0.2f + 0.001f * 127 : 0.1f) << k.name;
    EXPECT_NEAR(s.period, 1.0f / s.counter.newestFrequency, 1e-6f) << k.name;
  }
}

// A change of axis with the whole window behind the next index refills the
// counter's window with the new axis's last 63 samples and starts the
// amplitude threshold again at its base (0.15 for type 0), nothing counted.
TEST(ZvActivitySession, AChangeOfAxisRefillsTheWindowAndRestartsTheThreshold) {
  auto rig = MakeRig();
  rig->fill();
  ZVActivitySession& s = rig->session;
  rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
  rig->axisPeak(1, {2.0f, 1.0f, 0.9f});
  s.runSessionStep();
  ASSERT_EQ(s.axis, 0);
  s.nextIndex = 256;
  s.counter.ampThreshold = 0.5f;
  rig->axisPeak(1, {2.0f, 4.2f, 0.9f});
  s.runSessionStep();
  ASSERT_EQ(s.axis, 1);
  const auto& r = s.counter.signal.ring;
  ASSERT_EQ(r.header.count, 63u);
  EXPECT_FLOAT_EQ(*zv_ring_at(&r, 0), 0.2f + 0.001f * 193);
  EXPECT_FLOAT_EQ(rig->newestSignal(), 0.2f + 0.001f * 255);
  EXPECT_FLOAT_EQ(s.counter.ampThreshold, 0.15f);
  EXPECT_EQ(s.nextIndex, 128);
}

// Session type 17 with the 25- and 50-Hz harmonic windows agreeing starts
// the threshold of a new axis at the lower base 0.1.
TEST(ZvActivitySession, AgreeingHarmonicWindowsLowerTheThresholdBase) {
  for (const bool agree : {true, false}) {
    auto rig = MakeRig();
    rig->fill();
    ZVActivitySession& s = rig->session;
    s.setSessionType(17);
    rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
    rig->axisPeak(1, {2.0f, 1.0f, 0.9f});
    s.runSessionStep();
    ASSERT_EQ(s.axis, 0);
    s.harmWindow25 = {};
    s.harmWindow50 = {};
    for (uint32_t i = 0; i < 4; ++i) {
      zv_window_add_sample(&s.harmWindow25, agree ? 2.0f : 0.0f);
      zv_window_add_sample(&s.harmWindow50, agree ? 2.0f : 0.0f);
    }
    s.nextIndex = 256;
    rig->axisPeak(1, {2.0f, 4.2f, 0.9f});
    s.runSessionStep();
    ASSERT_EQ(s.axis, 1) << agree;
    EXPECT_FLOAT_EQ(s.counter.ampThreshold, agree ? 0.1f : 0.15f) << agree;
  }
}

// The followed axis going flat (no peak at all) leaves it for one with a
// cadence: a stronger axis than one of height 0, not a division by 0.
TEST(ZvActivitySession, AFlatFollowedAxisGivesWayToOneWithACadence) {
  auto rig = MakeRig();
  rig->fill();
  ZVActivitySession& s = rig->session;
  rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
  rig->axisPeak(1, {2.0f, 1.0f, 0.9f});
  s.runSessionStep();
  ASSERT_EQ(s.axis, 0);
  rig->peaks.sets[1].blocks[0] = {};
  s.runSessionStep();
  EXPECT_EQ(s.axis, 1);
  EXPECT_FLOAT_EQ(s.period, 0.5f);
}

// The filter changes only when the mean cadence is 0.5 Hz or more away
// from its nominal cadence.
TEST(ZvActivitySession, FilterFollowsTheMeanCadence) {
  struct Case {
    float cadence, nominal;
  };
  const Case cases[] = {{2.7f, 2.5f}, {2.45f, 2.0f}, {3.3f, 3.0f}, {3.7f, 3.5f}, {5.0f, 4.0f}, {1.0f, 2.0f}};
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    rig->axisPeak(0, {k.cadence, 3.0f, 0.9f});
    rig->session.runSessionStep();
    EXPECT_FLOAT_EQ(rig->session.counter.filterNominal, k.nominal) << k.cadence;
  }
}

// A walk at 2 Hz with its 4-Hz harmonic on z: spectrum runs every 128
// samples feed the peak consumer, the session decides the walk code,
// follows z and counts within 5% of the steps taken.
TEST(ZvActivitySession, TwoHertzWalkCountedThroughTheSession) {
  auto rig = MakeRig();
  ZVActivitySession& s = rig->session;
  ZVWindowGroup& g50 = rig->source.output;
  uint32_t seed = 777;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.04f;
  };
  auto push = [&](uint32_t i) {
    const float t = static_cast<float>(i) / 50.0f, w = 2.0f * 3.14159265f * 2.0f * t;
    const ZVVec3 a{0.05f * std::sin(0.5f * w) + noise(), noise(),
                   -1.0f + 0.6f * std::sin(w) + 0.3f * std::sin(2.0f * w) + noise()};
    zv_group_push(&g50, a, 1000000 + i * 20000ull);
    // The classification's magnitude window, fed with each sample.
    zv_window_add_sample(&rig->source.magnitude, std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z));
  };
  uint32_t i = 0;
  for (; i < 128; ++i) push(i);
  ZVSpectrumConsumer* consumers[] = {&rig->peaks};
  ZVWindowGroup* groups[] = {&g50};
  const uint32_t runs = 24;
  for (uint32_t r = 0; r < runs; ++r) {
    for (uint32_t k = 0; k < 128; ++k, ++i) push(i);
    zv_spectrum_run(&rig->source, groups, 1, consumers, 1);
    s.runSessionStep();
  }
  EXPECT_EQ(s.axis, 2);
  EXPECT_EQ(s.walkCode, 2);
  const float expected = 2.0f * static_cast<float>(i) / 50.0f;
  std::printf("walk through the session: %d steps counted of %.1f\n", s.counter.totalSteps, expected);
  EXPECT_NEAR(static_cast<float>(s.counter.totalSteps), expected, 0.05f * expected);
  EXPECT_GT(s.counter.strideCm, 0.0f);
  EXPECT_LE(s.counter.strideCm, 244.0f);
  // The last run's stride from the magnitude window: its mean M and spread
  // E with the coefficients of flag 0, class 3 (no band class decided):
  // 170 x 0.01 x 0.415 + 0.16183648 + 0.0983754 E - 0.1992437 M.
  ASSERT_GT(s.counter.runSteps, 0);
  double m = 0.0, e = 0.0;
  for (float v : rig->source.magnitude.ring.entries) {
    m += v / 256.0;
    e += (0.25 * (v - 1.0)) * (0.25 * (v - 1.0)) / 256.0;
  }
  e = 16.0 * std::sqrt(e);
  EXPECT_GT(e, 0.5);
  EXPECT_NEAR(s.counter.strideCm, (1.7 * 0.415 + 0.16183648 + 0.0983754 * e - 0.1992437 * m) * 100.0 + 0.5, 0.01);
  // The band classifier has the three 50-Hz axis means with the step rate.
  EXPECT_NEAR(rig->bands.axisMeans[2], zv_window_mean(&g50.z), 1e-6f);
  EXPECT_NEAR(rig->bands.axisMeans[0], zv_window_mean(&g50.x), 1e-6f);
  EXPECT_LT(rig->bands.axisMeans[2], -0.9f);
  EXPECT_GT(rig->bands.stepRate, 0.0f);
}

// Peaks that are not numbers, infinite or negative (a corrupted spectrum)
// run without a crash: the followed axis stays one of the three or none,
// the period and totals stay finite.
TEST(ZvActivitySession, UnusablePeaksStayContained) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const ZVPeak cases[] = {{nan, 3.0f, 0.9f}, {2.0f, nan, 0.9f}, {2.0f, 3.0f, nan}, {inf, inf, inf},
                          {2.0f, inf, 0.9f}, {-2.0f, 3.0f, 0.9f}, {2.0f, -3.0f, 0.9f}};
  for (const ZVPeak& p : cases) {
    auto rig = MakeRig();
    rig->fill();
    for (int r = 0; r < 3; ++r) {
      for (int set = 0; set < 3; ++set)
        for (int b = 0; b < 4; ++b)
          for (uint32_t k = 0; k < ZV_PEAKS; ++k) rig->peaks.sets[set].blocks[b].peaks[k] = p;
      rig->peaks.bandLow = p.height;
      rig->session.runSessionStep();
    }
    const ZVActivitySession& s = rig->session;
    EXPECT_TRUE(s.axis >= -1 && s.axis <= 2) << p.frequency << " " << p.height;
    EXPECT_TRUE(std::isfinite(s.period)) << p.frequency << " " << p.height;
    EXPECT_GE(s.counter.totalSteps, 0);
    EXPECT_TRUE(s.counter.strideCm >= 0.0f && s.counter.strideCm <= 244.0f);
    EXPECT_TRUE(std::isfinite(s.counter.accDistance));
  }
}

// The walk code and its cadence bounds from the sum spectrum's strength S
// and the axis block's strongest peak (session type 17: no confirmation).
TEST(ZvActivitySession, WalkCodeAndCadenceBounds) {
  struct Case {
    const char* name;
    uint8_t force;
    ZVPeak x;
    ZVPeak sum0, sum1;
    int32_t code;
    float floor, nominal;
  };
  const Case cases[] = {
      // S = 0 with the forced transition: rule B, a = -2.8 / 4.4.
      {"forced", 1, {2.0f, 3.0f, 0.9f}, {}, {}, 2, 0.5f + 0.1f * (-2.8f / 4.4f), 1.2f + 0.3f * (-2.8f / 4.4f)},
      // Both sum prominences below 0.55 (and no strength, S = 0): rule C, a = -2.5.
      {"weak", 0, {2.0f, 3.0f, 0.9f}, {2.0f, 4.0f, 0.5f}, {4.0f, 1.0f, 0.5f}, 0, 0.15f, -0.2f},
      {"strong and fast", 0, {3.0f, 8.0f, 0.9f}, {3.0f, 4.0f, 0.9f}, {6.0f, 1.0f, 0.9f}, 4, 0.85f, 2.0f},
      // S = 3: a = (3 - 7.2) / 4.1.
      {"strong", 0, {2.0f, 6.0f, 0.9f}, {2.0f, 4.0f, 0.9f}, {4.0f, 1.0f, 0.9f}, 3, 0.6f + 0.25f * (-4.2f / 4.1f),
       1.5f + 0.5f * (-4.2f / 4.1f)},
      // S = 3: rule B, a = 0.2 / 4.4.
      {"walk", 0, {2.0f, 3.0f, 0.9f}, {2.0f, 4.0f, 0.9f}, {4.0f, 1.0f, 0.9f}, 2, 0.5f + 0.1f * (0.2f / 4.4f),
       1.2f + 0.3f * (0.2f / 4.4f)},
      // S = 2.1 with the cadence at 1.5 <= S - 0.4: rule C, a = 0.125.
      {"slow walk", 0, {1.5f, 3.0f, 0.9f}, {1.5f, 2.56f, 0.9f}, {3.0f, 0.25f, 0.9f}, 1, 0.4125f, 0.85f},
      // S = 1.5: rule C, a = -0.625.
      {"too weak", 0, {1.5f, 3.0f, 0.9f}, {1.5f, 1.0f, 0.9f}, {3.0f, 0.25f, 0.9f}, 0, 0.3375f, 0.55f},
  };
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    ZVActivitySession& s = rig->session;
    s.setSessionType(17);
    s.forceCodeTransition = k.force;
    rig->axisPeak(0, k.x);
    rig->axisPeak(3, k.sum0);
    rig->peaks.sets[1].blocks[3].peaks[1] = k.sum1;
    s.runSessionStep();
    EXPECT_EQ(s.walkCode, k.code) << k.name;
    EXPECT_NEAR(s.cadenceFloor, k.floor, 1e-4f) << k.name;
    EXPECT_NEAR(s.cadenceNominal, k.nominal, 1e-4f) << k.name;
  }
}

// The 25-Hz spectra stand in for the 50-Hz ones when their strength is
// above 2.0 and the 50-Hz strength below 3.6, or below 7.2 with the 25-Hz
// harmonic at half the 50-Hz one; never while the 50-Hz cadence and its
// harmonic both stand out (the harmonic lock).
TEST(ZvActivitySession, TheTwentyFiveHertzSpectraStandInWhenClearlyStronger) {
  struct Case {
    const char* name;
    ZVPeak sum50[2];
    ZVPeak sum25[2];
    uint8_t lock, use25;
  };
  const Case cases[] = {
      // 25 Hz: strength 4, harmonic 2.0; 50 Hz: nothing (0).
      {"weak 50 Hz", {{}, {}}, {{1.0f, 4.0f, 0.9f}, {2.0f, 4.0f, 0.9f}}, 0, 1},
      // 50 Hz: cadence 2.0 and harmonic 4.0 both of prominence 0.9, strength 3.
      {"harmonic lock", {{2.0f, 4.0f, 0.9f}, {4.0f, 1.0f, 0.9f}}, {{1.0f, 4.0f, 0.9f}, {2.0f, 4.0f, 0.9f}}, 1, 0},
      // 50 Hz: strength 5, harmonic 4.0 of prominence 0.58 (no lock); the
      // 25-Hz harmonic 2.0 is its half.
      {"half the harmonic", {{2.0f, 9.0f, 0.9f}, {4.0f, 4.0f, 0.58f}}, {{1.0f, 4.0f, 0.9f}, {2.0f, 4.0f, 0.9f}}, 0, 1},
      // The same with the 25-Hz harmonic at 2.4, 0.4 from the half.
      {"not the half", {{2.0f, 9.0f, 0.9f}, {4.0f, 4.0f, 0.58f}}, {{1.2f, 4.0f, 0.9f}, {2.4f, 4.0f, 0.9f}}, 0, 0},
  };
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    for (uint32_t i = 0; i < 2; ++i) {
      rig->peaks.sets[1].blocks[3].peaks[i] = k.sum50[i];
      rig->peaks.sets[2].blocks[3].peaks[i] = k.sum25[i];
    }
    rig->session.runSessionStep();
    EXPECT_EQ(rig->session.harmonicLock, k.lock) << k.name;
    EXPECT_EQ(rig->session.use25Hz, k.use25) << k.name;
  }
}

// The cadence ceiling of a walk (code 2, S = 4.095, ceiling 2.577 before
// the limit) is cut to the sum spectrum's second peak plus 0.198, or to its
// third when that is the first's harmonic and the second is a weak one;
// with no second peak above the floor the ceiling stays.
TEST(ZvActivitySession, TheCeilingFollowsTheSumSpectrumsPeaks) {
  struct Case {
    const char* name;
    ZVPeak sum[3];
    float ceiling;
  };
  const Case cases[] = {
      {"third, the harmonic", {{1.0f, 4.0f, 0.9f}, {1.5f, 1.2f, 0.58f}, {2.0f, 1.0f, 0.9f}}, 2.0f + 0.1984127f},
      {"second, prominent", {{1.0f, 4.0f, 0.9f}, {1.5f, 1.2f, 0.62f}, {2.0f, 1.0f, 0.9f}}, 1.5f + 0.1984127f},
      {"second, high", {{1.0f, 4.0f, 0.9f}, {1.5f, 1.7f, 0.58f}, {2.0f, 1.0f, 0.9f}}, 1.5f + 0.1984127f},
      // One peak: S = 2, code 0, rule C's ceiling 1.6 kept.
      {"no second", {{2.0f, 4.0f, 0.9f}, {}, {}}, 1.6f},
  };
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
    for (uint32_t i = 0; i < 3; ++i) rig->peaks.sets[1].blocks[3].peaks[i] = k.sum[i];
    rig->session.runSessionStep();
    EXPECT_NEAR(rig->session.cadenceCeiling, k.ceiling, 1e-4f) << k.name;
  }
}

// Session type 0 confirms the walk by its spectra: a harmonic below 4 Hz
// passes; without one a mid band above 2.2 times the low band fails. After
// two confirmations two misses keep the walk code, the third drops it.
TEST(ZvActivitySession, ConfirmationKeepsTheWalkThroughTwoMisses) {
  struct Run {
    bool harmonic;
    int32_t code, confirms, misses;
  };
  const Run runs[] = {{true, 2, 1, 0}, {true, 2, 2, 0}, {false, 2, 2, 1}, {false, 2, 2, 2}, {false, 0, 2, 3}};
  auto rig = MakeRig();
  rig->fill();
  ZVActivitySession& s = rig->session;
  rig->axisPeak(0, {2.0f, 3.0f, 0.9f});
  int n = 0;
  for (const Run& r : runs) {
    rig->axisPeak(3, {2.0f, 4.0f, 0.9f});
    rig->peaks.sets[1].blocks[3].peaks[1] = r.harmonic ? ZVPeak{4.0f, 1.0f, 0.9f} : ZVPeak{3.0f, 1.0f, 0.9f};
    rig->peaks.bandLow = 1.0f;
    rig->peaks.bandMid = 3.0f;
    s.runSessionStep();
    EXPECT_EQ(s.walkCode, r.code) << n;
    EXPECT_EQ(s.confirmCount, r.confirms) << n;
    EXPECT_EQ(s.missCount, r.misses) << n;
    ++n;
  }
  // A low band above 3 passes without the harmonic.
  rig->peaks.bandLow = 3.5f;
  rig->peaks.bandMid = 10.0f;
  s.runSessionStep();
  EXPECT_EQ(s.walkCode, 2);
  EXPECT_EQ(s.missCount, 0);
}

// The step code of a walk (S = 3, nominal cadence 1.214): a cadence above
// 1.2 times the nominal one is 4; a 1-Hz cadence with a 2-Hz peak of
// two-thirds its height doubles (5, factor 1.5); a cadence peak without the
// prominence is 1; weak spectra give 0.
TEST(ZvActivitySession, StepCodeAndDoubling) {
  struct Case {
    const char* name;
    ZVPeak x0, x1;
    float sumProminence;
    int32_t code;
    float factor;
  };
  const Case cases[] = {
      {"fast cadence", {2.0f, 3.0f, 0.9f}, {}, 0.9f, 4, 0.0f},
      {"doubled", {1.0f, 3.0f, 0.9f}, {2.0f, 2.0f, 0.9f}, 0.9f, 5, 1.5f},
      {"not prominent", {1.0f, 3.0f, 0.5f}, {}, 0.9f, 1, 0.0f},
      {"weak spectra", {1.0f, 3.0f, 0.9f}, {2.0f, 2.0f, 0.9f}, 0.5f, 0, 0.0f},
  };
  for (const Case& k : cases) {
    auto rig = MakeRig();
    rig->fill();
    ZVActivitySession& s = rig->session;
    s.setSessionType(17);
    rig->axisPeak(0, k.x0);
    rig->peaks.sets[1].blocks[0].peaks[1] = k.x1;
    rig->axisPeak(3, {2.0f, 4.0f, k.sumProminence});
    rig->peaks.sets[1].blocks[3].peaks[1] = {4.0f, 1.0f, k.sumProminence};
    s.runSessionStep();
    EXPECT_EQ(s.stepCode, k.code) << k.name;
    EXPECT_FLOAT_EQ(s.doubleFactor, k.factor) << k.name;
  }
}

}  // namespace
