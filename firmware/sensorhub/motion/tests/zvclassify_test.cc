// Motion classification: the Gaussian classifier's decisions (thresholds,
// the driving group's pair rule, the posterior's underflow, the decay over
// long gaps), and the module's batches (the interval tracker, the rate
// check, a spectrum run every 128 new 50-Hz samples, the session counting
// a walk), its commands and its stillness machine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "kernel_test.h"
#include "Kavren/service.h"
#include "motion/zvclassify.h"
#include "motion/zvmodules.h"

namespace {

class ZvClassification : public zvtest::MotionKernelTest {};

constexpr uint32_t kTypes[ZV_CLASSES] = {0x20080, 0x30000, 0x50080, 0x71000, 0x81000, 0x40, 0x10, 0x20, 0xC};

// A toy model: the projection takes the first eight features, every class
// has the unit precision and coefficient 1, class c's mean is c on the
// first projected axis (4 apart).
ZVClassifierModel ToyModel() {
  ZVClassifierModel m{};
  m.count = ZV_CLASSES;
  for (uint32_t c = 0; c < ZV_CLASSES; ++c) {
    m.priors[c] = 0.11f;
    m.types[c] = kTypes[c];
    m.means[c][0] = 4.0f * static_cast<float>(c);
    for (uint32_t k = 0; k < ZV_PROJECTED; ++k) m.precision[c][k * ZV_PROJECTED + k] = 1.0f;
    m.coefficients[c] = 1.0f;
  }
  for (uint32_t k = 0; k < ZV_PROJECTED; ++k) m.projection[k][k] = 1.0f;
  m.transition = nullptr;
  return m;
}

TEST_F(ZvClassification, DecisionsByThresholdAndPair) {
  Exec([] {
    const ZVClassifierModel model = ToyModel();
    struct Case {
      const char* what;
      float p[ZV_CLASSES];
      uint32_t want;
    };
    const Case cases[] = {
        {"first class at 0.26 (threshold 0.25)", {0.26f, 0.2f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.04f, 0.0f}, 0x20080},
        {"first class at 0.25", {0.25f, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f, 0.05f, 0.0f, 0.0f}, 0},
        {"0x40 at 0.45 with driving 0.31", {0.0f, 0.0f, 0.0f, 0.31f, 0.1f, 0.45f, 0.1f, 0.04f, 0.0f}, 0x40},
        {"0x40 at 0.45 with driving 0.30", {0.0f, 0.0f, 0.0f, 0.30f, 0.1f, 0.45f, 0.1f, 0.05f, 0.0f}, 0},
        {"0x10 at 0.51", {0.0f, 0.1f, 0.0f, 0.1f, 0.1f, 0.0f, 0.51f, 0.19f, 0.0f}, 0x10},
        {"0x20 at 0.45 with driving 0.4", {0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.45f, 0.15f}, 0x20},
        {"0xC at 0.45 with driving 0.4: 0xC is not in the pair's groups",
         {0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f, 0.0f, 0.15f, 0.45f}, 0},
        {"driving 0.45 with 0x40 second at 0.4: the second is not driving",
         {0.0f, 0.0f, 0.0f, 0.45f, 0.0f, 0.4f, 0.0f, 0.15f, 0.0f}, 0},
        {"0x40 at 0.45, 0x20080 and driving tied second at 0.31: the lower class is second",
         {0.31f, 0.0f, 0.0f, 0.31f, 0.0f, 0.45f, 0.0f, 0.0f, 0.0f}, 0},
        {"0x40 at 0.45, driving and 0x10 tied second at 0.31: the lower class is second",
         {0.0f, 0.0f, 0.0f, 0.31f, 0.0f, 0.45f, 0.31f, 0.0f, 0.0f}, 0x40},
    };
    for (const Case& k : cases) {
      ZVMotionClassifierMovra2 c(&model);
      std::memcpy(c.probability, k.p, sizeof k.p);
      EXPECT_EQ(c.decide(), k.want) << k.what;
      if (k.want == 0) {
        EXPECT_FLOAT_EQ(c.probability[0], 0.11f) << k.what << ": back to the priors";
      }
    }
    // The ranking: descending, equal probabilities with the lower class first.
    ZVMotionClassifierMovra2 c(&model);
    const float p[ZV_CLASSES] = {0.1f, 0.0f, 0.1f, 0.3f, 0.0f, 0.4f, 0.1f, 0.3f, 0.0f};
    std::memcpy(c.probability, p, sizeof p);
    const int32_t order[ZV_CLASSES] = {5, 3, 7, 0, 2, 6, 1, 4, 8};
    for (uint32_t n = 0; n < ZV_CLASSES; ++n) EXPECT_EQ(c.ranked(n).index, order[n]) << n;
  });
}

TEST_F(ZvClassification, PosteriorUnderflowAndDecay) {
  Exec([] {
    const ZVClassifierModel model = ToyModel();
    float features[ZV_FEATURES] = {};
    // At class 4's mean: class 4 is the most probable and decided.
    {
      ZVMotionClassifierMovra2 c(&model);
      features[0] = 16.0f;
      c.update(features, 1000000);
      EXPECT_EQ(c.ranked(0).index, 4);
      EXPECT_GT(c.ranked(0).value, 0.5f);
      EXPECT_EQ(c.ranked(99).index, c.ranked(8).index);  // past the end: the last
      EXPECT_EQ(c.decide(), 0x81000u);
    }
    // Far from every mean: the evidence underflows, nothing is decided.
    {
      ZVMotionClassifierMovra2 c(&model);
      features[0] = 1000.0f;
      c.update(features, 1000000);
      EXPECT_EQ(c.underflow, 1);
      EXPECT_EQ(c.decide(), 0u);
      EXPECT_FLOAT_EQ(c.probability[3], 0.11f);
    }
    // Equal likelihoods: the posterior is the (decayed) prior, normalised.
    // Model with every mean at 0 and a feature vector at 0.
    ZVClassifierModel flat = ToyModel();
    for (auto& m : flat.means) m[0] = 0.0f;
    features[0] = 0.0f;
    struct Case {
      uint64_t gap;
      float w;
    };
    const Case cases[] = {{12800000, 1.0f}, {140800000, std::exp(-1.0f)}, {1000000, 1.0f}};
    for (const Case& k : cases) {
      ZVMotionClassifierMovra2 c(&flat);
      c.lastUpdate = 5000000;
      for (float& p : c.probability) p = 0.0f;
      c.probability[2] = 1.0f;
      c.update(features, 5000000 + k.gap);
      const float p2 = k.w + (1.0f - k.w) * 0.11f, total = k.w + (1.0f - k.w) * 0.99f;
      EXPECT_NEAR(c.probability[2], p2 / total, 1e-5f) << k.gap;
      EXPECT_NEAR(c.probability[0], (1.0f - k.w) * 0.11f / total, 1e-5f) << k.gap;
    }
  });
}

// A rig around the module with a fresh state.
struct Rig {
  ZVMotionClassification m;
  uint64_t t = 1000000;
  uint32_t i = 0;
  // One batch of 32 samples `interval` us apart, from f (sample index).
  template <typename F>
  void batch(uint64_t interval, F f) {
    ZVAccelRecord b[ZVMotionClassification::kBatch];
    for (auto& r : b) {
      const ZVVec3 a = f(i++);
      t += interval;
      r = {a.x, a.y, a.z, t};
    }
    m.processBatch(b);
  }
};

ZVVec3 Still(uint32_t) { return {0.0f, 0.0f, -1.0f}; }

TEST_F(ZvClassification, IntervalTrackerAndRate) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    struct Case {
      uint64_t interval;
      uint32_t mean;        // the tracker's after two batches
      uint64_t interval50;  // the session's after the first run
      bool unsupported;
    };
    const Case cases[] = {
        {10000, 10000, 20000, false}, {9000, 9000, 18000, false}, {8333, 8333, 20000, true},
        {12500, 12500, 20000, true},  {8332, 0, 20000, true},     {12501, 0, 20000, true},
    };
    for (const Case& k : cases) {
      zvl_log_reset();
      auto rig = std::make_unique<Rig>();
      rig->m.setModel(&model);
      for (int b = 0; b < 2; ++b) rig->batch(k.interval, Still);
      EXPECT_EQ(rig->m.meanInterval, k.mean) << k.interval;
      // Sixteen batches fill the 50-Hz window, the 16th classifies.
      for (int b = 2; b < 16; ++b) rig->batch(k.interval, Still);
      EXPECT_EQ(rig->m.classifications, 1u) << k.interval;
      EXPECT_EQ(rig->m.session.counter.sampleInterval, k.interval50) << k.interval;
      EXPECT_EQ(zvtest::Logged(ZvlFormat::UnsupportedSampleRate, 0), k.unsupported ? 1 : 0) << k.interval;
      EXPECT_EQ(zvtest::Logged(ZvlFormat::MotionClassification, 0), 1) << k.interval;
    }
  });
}

// Runs come every 128 new 50-Hz samples (eight batches) once the window
// holds 256; without a model nothing is classified, the session still runs.
TEST_F(ZvClassification, RunsEvery128Samples) {
  Exec([] {
    auto rig = std::make_unique<Rig>();
    for (int b = 0; b < 15; ++b) rig->batch(10000, Still);
    EXPECT_EQ(rig->m.source.output.held(), 240u);
    EXPECT_EQ(rig->m.g25.held(), 120u);
    // Each 50-Hz sample's magnitude: 1 g for a device lying still.
    EXPECT_EQ(rig->m.source.magnitude.ring.header.count, 240u);
    EXPECT_NEAR(zv_window_mean(&rig->m.source.magnitude), 1.0f, 1e-3f);  // the half-band gain
    rig->batch(10000, Still);
    EXPECT_EQ(rig->m.source.output.held(), 256u);
    EXPECT_EQ(rig->m.count50, 0);
    EXPECT_EQ(rig->m.classifications, 0u);
    for (int b = 0; b < 7; ++b) rig->batch(10000, Still);
    EXPECT_EQ(rig->m.count50, 112);
    rig->batch(10000, Still);
    EXPECT_EQ(rig->m.count50, 0);
    // A still device lying flat: the tilt average moves towards 0.
    EXPECT_NEAR(rig->m.tiltAverage, 0.0f, 1e-3f);
  });
}

// Commands 15 and 16, malformed values among them: a clear refusal (the
// value is not taken), nothing else changes.
TEST_F(ZvClassification, SessionTypeAndHeightCommands) {
  Exec([] {
    auto rig = std::make_unique<Rig>();
    ZVActivitySession& s = rig->m.session;
    struct Case {
      uint8_t id;
      uint32_t type;  // command 15 at 1
      float height;   // command 16 at 4
      int32_t step;
      float heightCm;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {15, 17, 0.0f, 64, 170.0f},      // the short session
        {15, 5, 0.0f, 64, 170.0f},       // not a session type
        {15, 0xFFFFFFFF, 0.0f, 64, 170.0f},
        {15, 0, 0.0f, 128, 170.0f},
        {16, 0, 1.80004f, 128, 180.0f},  // metres, kept in whole centimetres
        {16, 0, 1.6546f, 128, 165.0f},
        {16, 0, 1.6556f, 128, 166.0f},
        {16, 0, nan, 128, 166.0f},       // refused: kept
        {16, 0, -0.2f, 128, 166.0f},
        {16, 0, 0.0f, 128, 166.0f},
        {16, 0, 2.5f, 128, 250.0f},
        {16, 0, 3.01f, 128, 250.0f},
        {16, 0, 1e9f, 128, 250.0f},
        {99, 17, 0.0f, 128, 250.0f},     // unknown id: ignored
    };
    for (const Case& k : cases) {
      uint8_t b[248] = {k.id};
      std::memcpy(b + 1, &k.type, 4);
      if (k.id == 16) std::memcpy(b + 4, &k.height, 4);
      rig->m.command(b);
      EXPECT_EQ(s.windowStep, k.step) << int(k.id) << " " << k.type;
      EXPECT_NEAR(s.counter.heightCm, k.heightCm, 1e-3f) << k.height;
    }
    EXPECT_EQ(zvtest::Logged(ZvlFormat::ActivitySessionOverride, 1), 4);
  });
}

// A 2-Hz walk at 100 Hz through the module's batches: the spectrum runs
// feed the session, which follows z and counts within 5%; each
// classification publishes the activity and the pedestrian record.
TEST_F(ZvClassification, WalkThroughTheModule) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    auto rig = std::make_unique<Rig>();
    rig->m.setModel(&model);
    uint32_t seed = 99;
    auto walk = [&seed](uint32_t i) {
      seed = seed * 1103515245u + 12345u;
      const float n = (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.04f;
      const float t = static_cast<float>(i) / 100.0f, w = 2.0f * 3.14159265f * 2.0f * t;
      return ZVVec3{0.05f * std::sin(0.5f * w) + n, n, -1.0f + 0.6f * std::sin(w) + 0.3f * std::sin(2.0f * w) + n};
    };
    const int batches = 200;  // 64 s
    for (int b = 0; b < batches; ++b) rig->batch(10000, walk);
    const ZVActivitySession& s = rig->m.session;
    EXPECT_EQ(s.axis, 2);
    EXPECT_EQ(s.walkCode, 2);
    const float expected = 2.0f * (batches * 32 - 256) / 100.0f;  // counting starts with the first run
    std::printf("walk through the classification: %d steps of %.1f\n", s.counter.totalSteps, expected);
    EXPECT_NEAR(static_cast<float>(s.counter.totalSteps), expected, 0.05f * expected);
    EXPECT_EQ(rig->m.classifications, static_cast<uint32_t>((batches - 16) / 8 + 1));
    uint32_t steps;
    std::memcpy(&steps, rig->m.pedestrian, 4);
    EXPECT_EQ(steps, static_cast<uint32_t>(s.counter.totalSteps));
    float speed;
    std::memcpy(&speed, rig->m.pedestrian + 56, 4);
    EXPECT_GT(speed, 0.0f);
    EXPECT_TRUE(std::isfinite(speed));
    // The figure from the vertical window's non-positive samples and 0.53
    // of the user's height as the leg.
    {
      const auto& v = s.vertical.vertical;
      ASSERT_EQ(v.header.count, ZVVerticalWindow::kWindow);
      double sum = 0.0;
      int n = 0;
      for (uint32_t k = 0; k < v.header.count; ++k) {
        const float x = *zv_ring_at(&v, k);
        if (x <= 0.0f) {
          sum -= x;
          ++n;
        }
      }
      ASSERT_GT(n, 0);
      const double want = std::sqrt(sum / n * 9.80665 * (s.counter.heightCm * 0.01 * 0.53));
      EXPECT_NEAR(speed, want, 1e-4 * want);
    }
    // The session's totals feed the pace tracker after each
    // classification; its cadence and pace go out at 40 and 44.
    float cadence, pace;
    std::memcpy(&cadence, rig->m.pedestrian + 40, 4);
    std::memcpy(&pace, rig->m.pedestrian + 44, 4);
    std::printf("walk through the classification: cadence %.3f steps/s, pace %.3f s/m, state %u\n", cadence, pace,
                rig->m.pace.state);
    EXPECT_EQ(rig->m.pace.state, 2u);
    EXPECT_NEAR(cadence, 2.0f, 0.1f);
    EXPECT_GT(pace, 0.0f);
    EXPECT_EQ(cadence, rig->m.pace.cadence);
    EXPECT_EQ(pace, rig->m.pace.pace);
    // At rest the tracker is given what each classification added (no
    // distance): quiet calls reset it and then clear its outputs; the
    // record's distance stays the whole walk's.
    float walked;
    std::memcpy(&walked, rig->m.pedestrian + 64, 4);
    EXPECT_GT(walked, 10.0f);
    for (int b = 0; b < 80; ++b) rig->batch(10000, Still);
    EXPECT_EQ(rig->m.pace.state, 0u);
    std::memcpy(&cadence, rig->m.pedestrian + 40, 4);
    std::memcpy(&pace, rig->m.pedestrian + 44, 4);
    EXPECT_EQ(cadence, 0.0f);
    EXPECT_EQ(pace, 0.0f);
    float after;
    std::memcpy(&after, rig->m.pedestrian + 64, 4);
    EXPECT_GE(after, walked);  // the last run's few steps at the walk's end
  });
}

// The stillness machine: its rows by hand, the reset request, and the test
// over the 100-Hz windows.
TEST_F(ZvClassification, StillnessMachine) {
  Exec([] {
    struct Step {
      uint8_t event;
      ZVStillnessEvent e;
      uint8_t state, reason;
      bool reset;
    };
    const Step steps[] = {
        {2, {3, 0, 10.0f, 0}, 0, 0, false},     // idle: event 2 does nothing
        {0, {0, 0, 0.0f, 0}, 1, 0, false},      // start
        {2, {2, 0, 2.0f, 0}, 1, 0, false},      // too soon
        {2, {2, 0, 2.5f, 1}, 1, 0, false},      // still
        {2, {2, 0, 2.5f, 0}, 3, 6, false},      // stepping
        {2, {0, 0, 3.0f, 0}, 2, 12, false},     // no steps: pausing
        {2, {1, 0, 1.0f, 0}, 3, 8, false},      // steps again
        {2, {0, 0, 1.0f, 0}, 1, 10, true},      // a short pause back to watching
        {2, {0, 2, 324.0f, 0}, 1, 10, false},   // candidates: not yet
        {2, {0, 2, 324.5f, 0}, 3, 7, false},
        {2, {0, 0, 5.0f, 0}, 2, 12, false},
        {2, {0, 0, 5.0f, 1}, 1, 4, true},       // still in a pause
        {1, {0, 0, 0.0f, 0}, 0, 1, false},      // stop
    };
    ZVStillnessMachine m;
    for (const Step& k : steps) {
      if (k.event == 0) m.start(0);
      else if (k.event == 1) m.stop(0);
      else m.raise(k.e, 0);
      EXPECT_EQ(m.machine.current, k.state) << int(k.event) << " " << k.e.first << " " << k.e.third;
      EXPECT_EQ(m.reason, k.reason);
      EXPECT_EQ(m.takeResetRequest(), k.reset);
    }
    // The test: too few samples give 0, a shaken group its variance, 50
    // still samples a still window again.
    ZVWindowGroup g;
    for (uint32_t i = 0; i < 40; ++i) zv_group_push(&g, {0.0f, 0.0f, -1.0f}, i);
    EXPECT_EQ(zv_stillness_measure(g), 0.0f);
    for (uint32_t i = 0; i < 200; ++i) zv_group_push(&g, {0.0f, 0.0f, i % 2 ? -1.2f : -0.8f}, i);
    // +-0.2 about the mean: 0.04, less the mean's offset over an odd window.
    EXPECT_NEAR(zv_stillness_measure(g), 0.04f, 2e-3f);
    for (uint32_t i = 0; i < 50; ++i) zv_group_push(&g, {0.0f, 0.0f, -1.0f}, i);
    // The window of 25 just before the newest 25 is all still.
    EXPECT_NEAR(zv_stillness_measure(g), 0.0f, 1e-6f);
  });
}

// The stillness machine's bounds: a pause shorter than 2.25 s goes back to
// watching, a longer one pauses on (from stepping) or waits (from a
// pause) until more than five runs without steps; the test looks 31
// samples back at most; still is a summed variance below 0.00722.
TEST_F(ZvClassification, StillnessBounds) {
  Exec([] {
    struct Case {
      uint8_t state;
      int32_t counter;
      float seconds;
      uint8_t want, reason;
    };
    const Case cases[] = {
        {3, 0, 2.2f, 1, 10}, {3, 0, 2.3f, 2, 12}, {2, 0, 2.2f, 1, 9},
        {2, 6, 3.0f, 1, 11}, {2, 5, 3.0f, 2, 0},
    };
    for (const Case& k : cases) {
      ZVStillnessMachine m;
      m.machine.current = k.state;
      m.counter = k.counter;
      m.raise({0, 0, k.seconds, 0}, 0);
      EXPECT_EQ(m.machine.current, k.want) << int(k.state) << " " << k.counter << " " << k.seconds;
      EXPECT_EQ(m.reason, k.reason) << int(k.state) << " " << k.counter << " " << k.seconds;
    }
    // Only the window ending 31 samples before the newest 25 is still.
    {
      ZVWindowGroup g;
      for (uint32_t i = 0; i < 81; ++i)
        zv_group_push(&g, {0.0f, 0.0f, i < 25 ? -1.0f : (i % 2 ? -1.2f : -0.8f)}, i);
      EXPECT_NEAR(zv_stillness_measure(g), 0.0f, 1e-6f);
    }
    // Alternating +-a on x: every window's summed variance is a^2 (1 - 1/625).
    for (float target : {0.0071f, 0.0073f}) {
      ZVWindowGroup g;
      const float a = std::sqrt(target / (1.0f - 1.0f / 625.0f));
      for (uint32_t i = 0; i < 256; ++i) zv_group_push(&g, {i % 2 ? a : -a, 0.0f, -1.0f}, i);
      ASSERT_NEAR(zv_stillness_measure(g), target, 2e-5f);
      ZVStillnessMachine m;
      m.runStep(0, 0, g, 1000000);
      EXPECT_EQ(m.still, target < 0.00722f ? 1 : 0) << target;
    }
  });
}

// A device at rest, flat or tilted: the motion state settles to still in
// its gravity frame before the first classification, which then takes the
// "at rest" shortcut: type 2, no evaluation, the priors back; the summary
// on event 19 carries it. Shaking it afterwards moves the state.
TEST_F(ZvClassification, AtRestShortcutInTheGravityFrame) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    struct Case {
      const char* what;
      ZVVec3 g;
    };
    const Case cases[] = {{"flat", {0.0f, 0.0f, -1.0f}}, {"tilted", {0.5f, 0.1f, -0.86f}},
                          {"on its edge", {-1.0f, 0.0f, 0.0f}}};
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      rig->m.setModel(&model);
      const ZVVec3 g = k.g;
      for (int b = 0; b < 16; ++b) rig->batch(10000, [g](uint32_t) { return g; });
      ZVMotionClassification& m = rig->m;
      EXPECT_EQ(m.classifications, 1u) << k.what;
      EXPECT_TRUE(m.gravity.aligned) << k.what;
      EXPECT_EQ(m.motionState.machine.current, ZV_MOTION_STILL) << k.what;
      EXPECT_TRUE(m.quiet) << k.what;
      EXPECT_EQ(m.lastType, 2u) << k.what;
      EXPECT_EQ(m.classifier.lastUpdate, 0u) << k.what << ": no evaluation";
      EXPECT_FLOAT_EQ(m.classifier.probability[3], 0.11f) << k.what;
      uint32_t code, state;
      std::memcpy(&code, m.summary + ZV_SUMMARY_CODE, 4);
      std::memcpy(&state, m.summary + ZV_SUMMARY_MOTION_STATE, 4);
      EXPECT_EQ(code, 2u) << k.what;
      EXPECT_EQ(state, ZV_MOTION_STILL) << k.what;
      EXPECT_EQ(m.summary[ZV_SUMMARY_ATTITUDE] & 1, 1) << k.what;
      // Both activity machines took the static event: still unknown (0).
      EXPECT_EQ(m.activity1.machine.current, 0) << k.what;
      EXPECT_EQ(m.activity2.machine.current, 0) << k.what;
      // A shake moves it (the second batch's 50-Hz samples are all past
      // the decimator's delay).
      uint32_t seed = 5;
      for (int b = 0; b < 2; ++b)
        rig->batch(10000, [&seed, g](uint32_t) {
          seed = seed * 1103515245u + 12345u;
          const float n = (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.6f;
          return ZVVec3{g.x + n, g.y - n, g.z + n};
        });
      EXPECT_EQ(m.motionState.machine.current, ZV_MOTION_MOVING) << k.what;
      EXPECT_EQ(m.summary[ZV_SUMMARY_MOVING], 1) << k.what;
    }
  });
}

// The at-rest shortcut's bounds: the first and third components' short
// means below 0.01 g. A device lying flat in a gravity frame turned by a
// small angle reads about that angle on the first (angle a) or the third
// (angle b) component at the classifying batch.
TEST_F(ZvClassification, AtRestShortcutBounds) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    struct Case {
      float da, db;
      uint8_t quiet;
    };
    const Case cases[] = {{0.005f, 0.0f, 1}, {0.015f, 0.0f, 0}, {0.0f, 0.005f, 1}, {0.0f, 0.015f, 0}};
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      ZVMotionClassification& m = rig->m;
      m.setModel(&model);
      for (int b = 0; b < 15; ++b) rig->batch(10000, Still);
      ASSERT_TRUE(m.gravity.aligned);
      m.gravity.a += k.da;
      m.gravity.b += k.db;
      rig->batch(10000, Still);
      ASSERT_EQ(m.classifications, 1u);
      EXPECT_EQ(m.quiet, k.quiet) << k.da << " " << k.db;
    }
  });
}

// The context commands, malformed values among them: each takes what is
// valid and nothing else. Command 5 comes through the command-5
// listeners, as the motion service's fan-out gives it.
TEST_F(ZvClassification, ContextCommands) {
  Exec([] {
    auto rig = std::make_unique<Rig>();
    ZVMotionClassification& m = rig->m;
    auto listeners = std::make_unique<ZVSpeedCommandModule>();
    ASSERT_TRUE(listeners->listen(&ZVMotionClassification::onSpeedCommand, &m));
    // Samples up to the hub's clock: a speed is taken only while the
    // newest sample is not 1.5 s or more ahead of it.
    rig->t = KAVREN_get_current_timestamp();
    for (int b = 0; b < 2; ++b) rig->batch(10000, Still);
    const uint64_t newest = m.batchTime;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
      const char* what;
      uint8_t id, b1, b2;
      int32_t speed, uncertainty;  // x 2^-24 at 4 and 8
      float age;                   // at 20
      float positioning, lower;    // wanted afterwards
      uint64_t basebandTime;
    };
    const int32_t one = 1 << 24;
    const Case cases[] = {
        {"positioning 3 m/s", 5, 4, 0, 3 * one, one / 2, 0.0f, 3.0f, 0.0f, 0},
        {"baseband 10 - 1 m/s, 0.5 s old", 5, 2, 0, 10 * one, one, 0.5f, 3.0f, 9.0f, newest - 500000},
        {"baseband age not a number", 5, 2, 0, 8 * one, 0, nan, 3.0f, 8.0f, newest},
        {"baseband age negative", 5, 2, 0, 8 * one, 0, -5.0f, 3.0f, 8.0f, newest},
        {"baseband age older than the clock", 5, 2, 0, 8 * one, 0, 1e30f, 3.0f, 8.0f, 0},
        {"negative speed", 5, 4, 0, -2 * one, 0, 0.0f, -2.0f, 8.0f, 0},
        {"another source: logged only", 5, 7, 0, 50 * one, 0, 0.0f, -2.0f, 8.0f, 0},
        {"Bluetooth connected", 9, 1, 0, 0, 0, 0.0f, -2.0f, 8.0f, 0},
    };
    int logged = 0;
    for (const Case& k : cases) {
      uint8_t b[248] = {k.id, k.b1, k.b2};
      std::memcpy(b + 4, &k.speed, 4);
      std::memcpy(b + 8, &k.uncertainty, 4);
      std::memcpy(b + 20, &k.age, 4);
      m.command(b);
      listeners->command(b);
      if (k.id == 5) ++logged;
      EXPECT_FLOAT_EQ(m.positioningSpeed, k.positioning) << k.what;
      EXPECT_FLOAT_EQ(m.basebandLower, k.lower) << k.what;
      EXPECT_EQ(m.basebandTime, k.basebandTime) << k.what;
    }
    EXPECT_EQ(zvtest::Logged(ZvlFormat::GpsSpeed, 2), logged);
    EXPECT_EQ(m.contextFlags & 0x10, 0x10);
    const uint8_t off[248] = {9, 0, 1};
    m.command(off);
    EXPECT_EQ(m.contextFlags & 0x10, 0);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::BluetoothConnected, 2), 2);

    // Configure: the forced transition (byte 4) and the baseband speed (45).
    uint8_t configure[248] = {6};
    configure[4] = 1;
    configure[45] = 1;
    m.command(configure);
    EXPECT_EQ(m.session.forceCodeTransition, 1);
    EXPECT_EQ(m.basebandSpeedFlag, 1);
    // Battery: logged only.
    const uint8_t battery[248] = {4, 1};
    m.command(battery);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::ClassifierBatteryStatus, 1), 1);
    // Suppression: on sets both flags, off only the current one.
    const uint8_t suppressOn[248] = {25, 1}, suppressOff[248] = {25, 0};
    m.command(suppressOn);
    m.command(suppressOff);
    EXPECT_EQ(m.suppressSticky, 1);
    EXPECT_EQ(m.suppressCurrent, 0);
    // Command 34's slot and flag, 36's second source.
    const uint8_t slot[248] = {34, 1, 7}, second[248] = {36, 1};
    m.command(slot);
    m.command(second);
    EXPECT_EQ(m.slot34, 7u);
    EXPECT_EQ(m.slot34Enabled, 1);
    EXPECT_EQ(m.secondSource, 1);
    // The simulated state replaces the summary's code while it is on.
    uint8_t sim[248] = {19, 1};
    const uint32_t value = 0x20;
    std::memcpy(sim + 2, &value, 4);
    m.command(sim);
    rig->batch(10000, Still);
    uint32_t code;
    std::memcpy(&code, m.summary + ZV_SUMMARY_CODE, 4);
    EXPECT_EQ(code, 0x20u);
    EXPECT_EQ(m.summary[ZV_SUMMARY_SIMULATED], 1);
    sim[1] = 0;
    m.command(sim);
    rig->batch(10000, Still);
    std::memcpy(&code, m.summary + ZV_SUMMARY_CODE, 4);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(zvtest::Logged(ZvlFormat::SimulateMotionState, 2), 2);
  });
}

// Command 25: while the suppression flag is in its two-deep history the
// likelihood feed is skipped; switched off, the history takes two more
// classifications to empty.
TEST_F(ZvClassification, SuppressionSkipsTheLikelihoodFeed) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    auto rig = std::make_unique<Rig>();
    ZVMotionClassification& m = rig->m;
    m.setModel(&model);
    const uint8_t on[248] = {25, 1}, off[248] = {25, 0};
    m.command(on);
    for (int b = 0; b < 16; ++b) rig->batch(10000, Still);
    ASSERT_EQ(m.classifications, 1u);
    m.command(off);
    std::vector<int32_t> counts = {m.activity1.count};
    for (int c = 0; c < 4; ++c) {
      for (int b = 0; b < 8; ++b) rig->batch(10000, Still);
      counts.push_back(m.activity1.count);
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 0, 1, 2}));
    EXPECT_EQ(m.activity2.count, 2);
  });
}

// The likelihood feed: an evaluated classification pushes the likelihoods
// of 0xC, 0x71000 and 0x81000 into their windows and both machines' sums;
// at rest outside a drive the newest values are taken back out (negated),
// and zeros go in once the last decided code is 2.
TEST_F(ZvClassification, TheLikelihoodFeedsWindowsAndSums) {
  Exec([] {
    // Every class about every feature vector (a precision of 1e-9): each
    // likelihood is its coefficient, 0.8 for 0xC, 0.3 and 0.4 for the two
    // driving classes, 0 for the others; 0xC is decided.
    static const ZVClassifierModel model = [] {
      ZVClassifierModel m = ToyModel();
      for (uint32_t c = 0; c < ZV_CLASSES; ++c) {
        m.means[c][0] = 0.0f;
        for (uint32_t k = 0; k < ZV_PROJECTED; ++k) m.precision[c][k * ZV_PROJECTED + k] = 1e-9f;
        m.coefficients[c] = c == 8 ? 0.8f : c == 3 ? 0.3f : c == 4 ? 0.4f : 0.0f;
      }
      return m;
    }();
    auto rig = std::make_unique<Rig>();
    ZVMotionClassification& m = rig->m;
    m.setModel(&model);
    uint32_t seed = 7;
    auto shaken = [&seed](uint32_t) {
      seed = seed * 1103515245u + 12345u;
      const float n = (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.6f;
      return ZVVec3{n, -n, -1.0f + n};
    };
    for (int b = 0; b < 16; ++b) rig->batch(10000, shaken);
    ASSERT_EQ(m.classifications, 1u);
    ASSERT_FALSE(m.quiet);
    EXPECT_EQ(m.lastType, 0xCu);
    auto newest = [&m](int w) { return *zv_ring_at(&m.likelihoodWindows[w], m.likelihoodWindows[w].header.count - 1); };
    const float first[3] = {m.classifier.likelihood[8], m.classifier.likelihood[3], m.classifier.likelihood[4]};
    EXPECT_NEAR(first[0], 0.8f, 1e-4f);
    EXPECT_NEAR(first[1], 0.3f, 1e-4f);
    EXPECT_NEAR(first[2], 0.4f, 1e-4f);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(newest(w), first[w]) << w;
    EXPECT_EQ(m.activity2.sumSS, first[0]);
    EXPECT_EQ(m.activity2.sumArm, first[1]);
    EXPECT_EQ(m.activity1.sumStowed, first[2]);
    // At rest: the newest values back out, the sums to 0.
    for (int b = 0; b < 8; ++b) rig->batch(10000, Still);
    ASSERT_EQ(m.classifications, 2u);
    ASSERT_TRUE(m.quiet);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(newest(w), -first[w]) << w;
    EXPECT_EQ(m.activity2.sumSS, 0.0f);
    EXPECT_EQ(m.activity1.sumArm, 0.0f);
    EXPECT_EQ(m.lastType, 2u);
    // Still at rest after a 2: zeros.
    for (int b = 0; b < 8; ++b) rig->batch(10000, Still);
    ASSERT_EQ(m.classifications, 3u);
    for (int w = 0; w < 3; ++w) {
      EXPECT_EQ(m.likelihoodWindows[w].header.count, 3u);
      EXPECT_EQ(newest(w), 0.0f) << w;
    }
    EXPECT_EQ(m.activity2.count, 3);
  });
}

// The context flag byte at a classification, and the second activity
// machine it drives: fast by positioning (bit 1) takes it to state 6.
TEST_F(ZvClassification, ContextFlagByte) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    auto rig = std::make_unique<Rig>();
    rig->t = 100000000;  // no step for longer than 10 s
    ZVMotionClassification& m = rig->m;
    m.setModel(&model);
    for (int b = 0; b < 15; ++b) rig->batch(10000, Still);
    const uint64_t now = rig->t + 32 * 10000;  // the next batch's newest
    m.positioningSpeed = 8.0f;
    m.positioningTime = now - 1000000;
    m.basebandLower = 7.5f;
    m.basebandTime = now - 1000000;
    m.radioState = 16;
    m.radioTime = now - 1000000;
    rig->batch(10000, Still);
    ASSERT_EQ(m.classifications, 1u);
    EXPECT_EQ(m.contextFlags, 2 | 4 | 8);
    EXPECT_EQ(m.summary[ZV_SUMMARY_CONTEXT], 2 | 4 | 8);
    EXPECT_EQ(m.activity2.machine.current, 6);
    EXPECT_EQ(m.activity1.machine.current, 0) << "the first machine takes no context events";
    // Eight batches on, with the speeds stale and the radio changed, only
    // the bits that still hold stay.
    m.radioState = 3;
    m.positioningTime = 0;
    m.basebandTime = 0;
    for (int b = 0; b < 8; ++b) rig->batch(10000, Still);
    ASSERT_EQ(m.classifications, 2u);
    EXPECT_EQ(m.contextFlags, 0);
  });
}

// A positioning speed is taken while the newest sample is less than 1.5 s
// ahead of the hub's clock; command 19 stores the simulated value with
// kind 2.
TEST_F(ZvClassification, PositioningSpeedWindowAndTheSimulatedRecord) {
  Exec([] {
    auto rig = std::make_unique<Rig>();
    ZVMotionClassification& m = rig->m;
    const uint64_t now = KAVREN_get_current_timestamp();
    uint8_t b[248] = {5, 4};
    const int32_t speed = 3 << 24;
    std::memcpy(b + 4, &speed, 4);
    m.batchTime = now + 1500001;
    m.speedCommand(b);
    EXPECT_EQ(m.positioningSpeed, 0.0f);
    m.batchTime = now + 1499999;
    m.speedCommand(b);
    EXPECT_EQ(m.positioningSpeed, 3.0f);
    uint8_t sim[248] = {19, 1, 0x44, 0x33, 0x22, 0x11};
    m.command(sim);
    uint32_t value, kind;
    std::memcpy(&value, m.simulatedRecord, 4);
    std::memcpy(&kind, m.simulatedRecord + 4, 4);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(m.simulated, 1);
  });
}

// The simulated state stands in the activity summary (event 19) with its
// record's fields: its value as the code and its kind (2) as the count, so
// the baseband link takes the simulated state before any classification
// ran; switched off, the computed code and count come back.
TEST_F(ZvClassification, TheSimulatedRecordStandsForTheSummarysCodeAndCount) {
  Exec([] {
    struct Case {
      uint32_t value;
      uint32_t state;  // the baseband's motion state of the summary
    };
    const Case cases[] = {{0x20, 2}, {0x71000, 3}, {0xC, 4}, {0x1, 0}};
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      ZVMotionClassification& m = rig->m;
      uint8_t sim[248] = {19, 1};
      std::memcpy(sim + 2, &k.value, 4);
      m.command(sim);
      rig->batch(10000, Still);
      ASSERT_EQ(m.classifications, 0u);
      uint32_t code;
      int32_t count;
      std::memcpy(&code, m.summary + ZV_SUMMARY_CODE, 4);
      std::memcpy(&count, m.summary + ZV_SUMMARY_COUNT, 4);
      EXPECT_EQ(code, k.value) << k.value;
      EXPECT_EQ(count, 2) << k.value;
      EXPECT_EQ(zv_baseband_motion_state(m.summary), k.state) << k.value;
      sim[1] = 0;
      m.command(sim);
      rig->batch(10000, Still);
      std::memcpy(&count, m.summary + ZV_SUMMARY_COUNT, 4);
      EXPECT_EQ(count, 0) << k.value;
      EXPECT_EQ(zv_baseband_motion_state(m.summary), 1u) << k.value << ": no classification yet";
    }
  });
}

// The context flag byte's bounds, each on both sides: the baseband's
// lower bound above 7 m/s and less than 45 s old (bit 3); a positioning
// speed above 7 m/s, less than 10 s old, with no step for more than 10 s
// (bit 1); the radio's state 16 less than 5 s old (bit 2).
TEST_F(ZvClassification, ContextFlagBounds) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    struct Case {
      const char* what;
      float lower;
      uint64_t basebandAgo;  // 0: none
      float speed;
      uint64_t positioningAgo, stepAgo;  // 0: none
      uint8_t radio;
      uint64_t radioAgo;
      uint8_t want;
    };
    const Case cases[] = {
        {"baseband 7.01 m/s, 44.999999 s old", 7.01f, 44999999, 0.0f, 0, 0, 0, 0, 8},
        {"baseband 7 m/s", 7.0f, 1000000, 0.0f, 0, 0, 0, 0, 0},
        {"baseband 45 s old", 7.5f, 45000000, 0.0f, 0, 0, 0, 0, 0},
        {"positioning 7.01 m/s, 9.999999 s old, a step 10.000001 s ago", 0.0f, 0, 7.01f, 9999999, 10000001, 0, 0, 2},
        {"positioning 7 m/s", 0.0f, 0, 7.0f, 1000000, 10000001, 0, 0, 0},
        {"positioning 10 s old", 0.0f, 0, 7.5f, 10000000, 10000001, 0, 0, 0},
        {"a step 10 s ago", 0.0f, 0, 7.5f, 1000000, 10000000, 0, 0, 0},
        {"radio state 16 4.999999 s ago", 0.0f, 0, 0.0f, 0, 0, 16, 4999999, 4},
        {"radio state 16 5 s ago", 0.0f, 0, 0.0f, 0, 0, 16, 5000000, 0},
    };
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      rig->t = 100000000;
      ZVMotionClassification& m = rig->m;
      m.setModel(&model);
      for (int b = 0; b < 15; ++b) rig->batch(10000, Still);
      const uint64_t now = rig->t + 32 * 10000;  // the classifying batch's newest
      auto at = [now](uint64_t ago) { return ago != 0 ? now - ago : 0; };
      m.basebandLower = k.lower;
      m.basebandTime = at(k.basebandAgo);
      m.positioningSpeed = k.speed;
      m.positioningTime = at(k.positioningAgo);
      m.lastStepIncrease = at(k.stepAgo);
      m.radioState = k.radio;
      m.radioTime = at(k.radioAgo);
      rig->batch(10000, Still);
      ASSERT_EQ(m.classifications, 1u) << k.what;
      EXPECT_EQ(m.summary[ZV_SUMMARY_CONTEXT], k.want) << k.what;
    }
  });
}

// Fast by positioning: a speed above 0.2778 m/s less than 1.5 s before the
// newest sample. The summary (event 19) marks it, and the motion state of
// a device at rest takes it as motion.
TEST_F(ZvClassification, FastByPositioningBounds) {
  Exec([] {
    struct Case {
      float speed;
      uint64_t ago;
      uint8_t want;
    };
    const Case cases[] = {{0.2779f, 1499999, 1}, {0.2778f, 1000000, 0}, {0.3f, 1500000, 0}};
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      ZVMotionClassification& m = rig->m;
      for (int b = 0; b < 16; ++b) rig->batch(10000, Still);
      ASSERT_EQ(m.motionState.machine.current, ZV_MOTION_STILL);
      m.positioningSpeed = k.speed;
      m.positioningTime = rig->t + 32 * 10000 - k.ago;
      rig->batch(10000, Still);
      EXPECT_EQ(m.summary[ZV_SUMMARY_FAST], k.want) << k.speed << " " << k.ago;
      EXPECT_EQ(m.motionState.machine.current, k.want ? ZV_MOTION_MOVING : ZV_MOTION_STILL) << k.speed << " " << k.ago;
    }
  });
}

// In motion, the summary's codes 4, 2 and 1 become 4096, 512 and 256;
// other codes stay.
TEST_F(ZvClassification, MovingCodesInTheSummary) {
  Exec([] {
    struct Case {
      uint32_t type, want;
    };
    const Case cases[] = {{4, 4096}, {2, 512}, {1, 256}, {0x20, 0x20}, {8, 8}};
    for (const Case& k : cases) {
      auto rig = std::make_unique<Rig>();
      ZVMotionClassification& m = rig->m;
      m.lastType = k.type;
      uint32_t seed = 5;
      for (int b = 0; b < 3; ++b)
        rig->batch(10000, [&seed](uint32_t) {
          seed = seed * 1103515245u + 12345u;
          const float n = (static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f - 0.5f) * 0.6f;
          return ZVVec3{n, -n, -1.0f + n};
        });
      ASSERT_EQ(m.motionState.machine.current, ZV_MOTION_MOVING) << k.type;
      uint32_t code;
      std::memcpy(&code, m.summary + ZV_SUMMARY_CODE, 4);
      EXPECT_EQ(code, k.want) << k.type;
    }
  });
}

// Notes each record delivered to it by its event's number.
class OrderRecorder : public ZVEventSubscriber {
 public:
  void deliver(const void*) override { seen->push_back(number); }
  uint32_t number = 0;
  std::vector<uint32_t>* seen = nullptr;
};

uint32_t NoAction(void*) { return 0; }

// Each batch publishes the activity record (event 3: when changed or
// after a classification), the summary (19), after a classification the
// pedestrian record (23), and the motion value (17), in that order.
TEST_F(ZvClassification, EachBatchPublishesItsRecordsInOrder) {
  Exec([] {
    static const ZVClassifierModel model = ToyModel();
    static OrderRecorder recorders[4];
    std::vector<uint32_t> seen;
    zv_events_reset();
    const uint32_t events[4] = {ZV_EVENT_CLASSIFIER_RECORD, ZV_EVENT_BASEBAND_MOTION, ZV_EVENT_CLASSIFICATION_TIME,
                                ZV_EVENT_MOTION_VALUE};
    for (int i = 0; i < 4; ++i) {
      recorders[i].number = events[i];
      recorders[i].seen = &seen;
      zv_subscriber_setup(&recorders[i], zv_event(events[i]));
      zv_event_add_subscriber(&recorders[i], &NoAction, nullptr);
    }
    auto rig = std::make_unique<Rig>();
    rig->m.setModel(&model);
    for (int b = 0; b < 15; ++b) rig->batch(10000, Still);
    seen.clear();
    rig->batch(10000, Still);  // the first classification
    ASSERT_EQ(rig->m.classifications, 1u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 19, 23, 17}));
    seen.clear();
    rig->batch(10000, Still);  // nothing changed, no classification
    EXPECT_EQ(seen, (std::vector<uint32_t>{19, 17}));
    zv_events_reset();
  });
}

}  // namespace
