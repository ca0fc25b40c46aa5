// The degraded-stabilisation detector: its filter, its moving sum, the
// configuration it refuses and the decision and correction of an active
// mode.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

#include "camera/ic_degraded_ois.h"

namespace {

TEST(CameraDegradedOis, TheFilterNormalisesAndRefusesBadParameters) {
  DegradedOISModeIIRFilterConfigParams p;
  p.order = 2;
  p.b[0] = 1.0f;
  p.b[1] = 0.5f;
  p.b[2] = 0.25f;
  p.a[0] = 2.0f;
  p.a[1] = -0.5f;
  p.a[2] = 0.1f;
  DegradedOISModeIIRFilter f;
  // setParams divides every coefficient by a[0], here 2, so b[1] goes from 0.5 to 0.25 and a[1]
  // from -0.5 to -0.25.
  f.setParams(&p);
  ASSERT_TRUE(f.Ready());
  EXPECT_FLOAT_EQ(f.B(0), 0.5f);
  EXPECT_FLOAT_EQ(f.B(1), 0.25f);
  EXPECT_FLOAT_EQ(f.B(2), 0.125f);
  EXPECT_FLOAT_EQ(f.A(0), 1.0f);
  EXPECT_FLOAT_EQ(f.A(1), -0.25f);
  EXPECT_FLOAT_EQ(f.A(2), 0.05f);
  // The second-order difference equation, sample by sample.
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // The a terms are subtracted, so A(1) = -0.25 shows up as + 0.25 * y1. From a zero state the
  // first two outputs are 0.5 and 0.25 + 0.125 = 0.375.
  for (float x : {1.0f, 0.0f, -2.0f, 3.0f, 0.5f}) {
    float const y = 0.5f * x + 0.25f * x1 + 0.125f * x2 + 0.25f * y1 - 0.05f * y2;
    EXPECT_FLOAT_EQ(f.update(x), y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  // The first three cases have a bad order with a usable a[0]; the rest have an a[0] that can't
  // serve as a divisor, and 1e-13 shows that nearly zero is refused like zero.
  struct Case {
    uint32_t order;
    float a0;
  } const bad[] = {{0, 1}, {3, 1}, {0xFFFFFFFF, 1}, {1, 0}, {2, 1e-13f}, {1, NAN}};
  for (Case const& c : bad) {
    DegradedOISModeIIRFilter g;
    DegradedOISModeIIRFilterConfigParams q;
    q.order = c.order;
    q.a[0] = c.a0;
    g.setParams(&q);
    EXPECT_FALSE(g.Ready()) << c.order;
    EXPECT_EQ(g.Status() & DegradedOISModeIIRFilter::kBadParameters, DegradedOISModeIIRFilter::kBadParameters);
    EXPECT_EQ(g.update(5.0f), 0.0f);  // unready: nothing but the status bit
    EXPECT_TRUE(g.Status() & DegradedOISModeIIRFilter::kNotConfigured);
  }
}

TEST(CameraDegradedOis, TheBufferSumsTheWindowThatLiesBack) {
  // Pairs of window length and delay; 400 samples are more than the largest pair's 260, so each
  // buffer fills.
  for (auto [l, d] : {std::pair<uint32_t, uint32_t>{5, 2}, {200, 60}, {3, 0}}) {
    DegradedOISModeBuffer b;
    ASSERT_TRUE(b.configure(l, d));
    std::vector<float> all;
    for (int i = 0; i < 400; ++i) {
      // Whole numbers from -5 to 5 add up exactly in float, so a running sum can't differ from the
      // fresh one by rounding.
      float const v = static_cast<float>((i * 37) % 11) - 5.0f;
      b.exchange(v);
      all.push_back(v);
      // The samples D or more back, at most L of them.
      size_t const n = all.size();
      float want = 0;
      uint32_t inWindow = 0;
      for (size_t k = 0; k < n; ++k) {
        size_t const back = n - 1 - k;
        // With L = 5 and D = 2 the window is 2 to 6 samples back: after ten samples it holds
        // indices 3 to 7.
        if (back >= d && back < static_cast<size_t>(d) + l) {
          want += all[k];
          ++inWindow;
        }
      }
      ASSERT_FLOAT_EQ(b.Sum(), want) << l << "/" << d << " at " << i;
      if (!b.Full()) {
        // InSum also counts the samples still in the delay: after four samples with D = 2 it is 4
        // and the window holds 2. The comparison keeps the unsigned subtraction from wrapping.
        EXPECT_EQ(b.InSum() > d ? b.InSum() - d : 0u, inWindow);
      }
    }
    EXPECT_TRUE(b.Full());
  }
  DegradedOISModeBuffer bad;
  // The delay has to be shorter than the window, and 250 + 50 = 300 is already too long although
  // 200 + 60 passed above.
  EXPECT_FALSE(bad.configure(5, 5));
  EXPECT_FALSE(bad.configure(250, 50));
  bad.exchange(1);
  EXPECT_EQ(bad.Status(), DegradedOISModeBuffer::kBadLengths | DegradedOISModeBuffer::kNotConfigured);
}

TEST(CameraDegradedOis, BadConfigurationsAreRefused) {
  // Each case spoils the default parameters in one respect, so the expected bit belongs to that
  // check: bit 0 the window, bit 1 the range and period, bit 2 the filter, bit 3 the rate and
  // thresholds.
  struct Case {
    char const* name;
    void (*edit)(DegradedOISModeConfigParams&);
    uint32_t bit;
  } const cases[] = {
      {"D = L", [](DegradedOISModeConfigParams& p) { p.windowDelay = p.windowLength; }, 1u << 0},
      {"L + D = 300", [](DegradedOISModeConfigParams& p) { p.windowLength = 240; }, 1u << 0},
      {"L = 1", [](DegradedOISModeConfigParams& p) { p.windowLength = 1, p.windowDelay = 0; }, 1u << 0},
      {"range of 16", [](DegradedOISModeConfigParams& p) { p.rangeLength = 16; }, 1u << 1},
      {"range of 0", [](DegradedOISModeConfigParams& p) { p.rangeLength = 0; }, 1u << 1},
      {"period 0", [](DegradedOISModeConfigParams& p) { p.evaluationPeriod = 0; }, 1u << 1},
      {"filter order 3", [](DegradedOISModeConfigParams& p) { p.outputFilter.order = 3; }, 1u << 2},
      {"rate 0", [](DegradedOISModeConfigParams& p) { p.sampleRate = 0; }, 1u << 3},
      {"negative threshold", [](DegradedOISModeConfigParams& p) { p.rangeThreshold = -1; }, 1u << 3},
      {"NaN threshold", [](DegradedOISModeConfigParams& p) { p.varianceThreshold = NAN; }, 1u << 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    DegradedOISMode d("Degraded", nullptr);
    DegradedOISModeConfigParams p;
    c.edit(p);
    d.setParams(&p);
    EXPECT_FALSE(d.Configured());
    EXPECT_TRUE(d.Status() & c.bit);
    DegradedOISModeInputs in{8, 1, 1, 3, 4};
    float ox = -1, oy = -1;
    d.update(&in, &ox, &oy);
    EXPECT_EQ(d.State(), DegradedOISMode::kUnconfigured);
    EXPECT_TRUE(d.Status() & DegradedOISMode::kNotConfigured);
    EXPECT_EQ(ox, -1.0f);  // outputs untouched
  }
  DegradedOISMode d("Degraded", nullptr);
  d.setParams(nullptr);
  EXPECT_FALSE(d.Configured());
}

// Feeds `n` samples of mode `mode` with rates from `rate(i)`.
template <typename F>
void Feed(DegradedOISMode& d, uint32_t mode, int n, F rate, float* ox = nullptr, float* oy = nullptr) {
  // The index starts at 0 in each call, so a caller that continues a signal must shift it itself.
  // The second axis gets the same signal seven samples ahead, and null outputs reach update as
  // they are.
  for (int i = 0; i < n; ++i) {
    DegradedOISModeInputs in{mode, rate(i), rate(i + 7), 100.0f, -50.0f};
    d.update(&in, ox, oy);
  }
}

TEST(CameraDegradedOis, EnteringAnActiveModeDecidesWhetherTheInputIsDegraded) {
  struct Case {
    char const* name;
    float amplitude;
    bool degraded;
  } const cases[] = {
      {"quiet input", 2.0f, true},
      {"moving input", 900.0f, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    DegradedOISMode d("Degraded", nullptr);
    DegradedOISModeConfigParams p;
    p.rawInput = 0;  // differences x rate
    d.setParams(&p);
    ASSERT_TRUE(d.Configured());
    float const amp = c.amplitude;
    // Neighbouring samples of this sine differ by up to 0.686 * amp / 200; times a rate of 200
    // that is about 1.4 for the quiet case and 617 for the moving one.
    auto rate = [amp](int i) { return amp * std::sin(0.7f * static_cast<float>(i)) / 200.0f; };
    float ox = 0, oy = 0;
    // 500 samples fill the window before the first mode 8 sample, which takes the decision.
    Feed(d, 7, 500, rate, &ox, &oy);
    EXPECT_EQ(d.State(), DegradedOISMode::kEntering);
    EXPECT_FLOAT_EQ(ox, 100.0f);  // mode 7: the targets
    EXPECT_FLOAT_EQ(oy, -50.0f);
    EXPECT_TRUE(d.Buffer(0).Full());
    // This sample carries the sine on from index 500 and adds no integration time; that starts to
    // count with the next one.
    DegradedOISModeInputs in{8, rate(500), rate(507), 100.0f, -50.0f};
    d.update(&in, &ox, &oy);
    EXPECT_EQ(d.State(), DegradedOISMode::kEntered);
    EXPECT_EQ(d.Degraded(), c.degraded);
    EXPECT_FLOAT_EQ(d.IntegrationTime(), 0.0f);
    EXPECT_FLOAT_EQ(d.EntryOffset(0), rate(500));  // without raw input: the inputs at entry
    Feed(d, 8, 3, [&](int i) { return rate(501 + i); }, &ox, &oy);
    EXPECT_NEAR(d.IntegrationTime(), 3.0f / 200.0f, 1e-6f);
    if (c.degraded) {
      EXPECT_EQ(d.State(), DegradedOISMode::kDegradedFiltered);
      EXPECT_FLOAT_EQ(ox, 100.0f + d.Correction(0));
    } else {
      EXPECT_NE(d.State(), DegradedOISMode::kDegradedFiltered);
    }
  }
}

TEST(CameraDegradedOis, ALeftActiveSetResetsOnceAndTheCorrectionModesIntegrate) {
  DegradedOISMode d("Degraded", nullptr);
  DegradedOISModeConfigParams p;
  p.correctionMode = 1;
  p.filterCorrection = 0;
  d.setParams(&p);
  auto constant = [](int) { return 3.0f; };
  Feed(d, 7, 10, constant);
  Feed(d, 8, 5, constant);
  EXPECT_EQ(d.State(), DegradedOISMode::kIntegrated);
  // Mode 0 (and 2 to 6, and above 8) is outside: reset once, outputs kept.
  float ox = 7, oy = 7;
  // The targets are 0 and the outputs are preset to 7, so a written output would show.
  for (uint32_t m : {0u, 2u, 6u, 9u, 0xFFFFFFFFu}) {
    DegradedOISModeInputs in{m, 1, 1, 0, 0};
    d.update(&in, &ox, &oy);
    EXPECT_EQ(d.State(), DegradedOISMode::kInactive);
    EXPECT_FLOAT_EQ(d.IntegrationTime(), 0.0f);
  }
  EXPECT_EQ(ox, 7.0f);
  EXPECT_EQ(d.Status(), 0u);
  // Correction modes 2 and 3 take the pre-filtered input plus the drift.
  DegradedOISMode e("Degraded", nullptr);
  DegradedOISModeConfigParams q;
  q.correctionMode = 3;
  e.setParams(&q);
  // Only mode 7 is fed, so this covers the pre-filter being set up, not the corrected output.
  Feed(e, 7, 4, constant);
  EXPECT_TRUE(e.PreFilter(0).Ready());
  EXPECT_EQ(e.Status() & DegradedOISModeIIRFilter::kNotConfigured, 0u);
}

}  // namespace
