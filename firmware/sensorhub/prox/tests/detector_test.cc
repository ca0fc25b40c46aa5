// The presence detector on values worked out by hand: its filters, the
// attenuation fits of both calibration kinds, and short scripted scans
// through background capture, a target coming and going, and a capture
// that lasts until its estimate settles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "prox/detector.h"

namespace {

TEST(ProxDetector, MedianFilterAndItsRise) {
  HeskerMedianFilter f = {};
  struct Step {
    float x, output, rise, start;
  };
  // 10 as is, the mean of two, then medians of three; rises over the last
  // two steps.
  const Step steps[] = {{10, 10, 0, 0}, {20, 15, 10, 10}, {5, 10, 10, 10}, {30, 20, 25, 5}, {40, 30, 35, 5},
                        {35, 35, 10, 30}, {35, 35, 0, 0}};
  for (const Step& s : steps) {
    f.add(s.x);
    EXPECT_FLOAT_EQ(f.output, s.output) << s.x;
    EXPECT_FLOAT_EQ(f.rise, s.rise) << s.x;
    EXPECT_FLOAT_EQ(f.riseStart, s.start) << s.x;
  }
}

TEST(ProxDetector, EstimatorWeighsBySpread) {
  HeskerEstimator e;
  e.reset();
  EXPECT_FLOAT_EQ(e.spread, 1.0e9f);
  e.add(10, 1);
  e.add(20, 2);  // weights 1 and 1/4
  EXPECT_FLOAT_EQ(e.estimate, 12.0f);
  EXPECT_NEAR(e.spread, std::sqrt(1 / 1.25), 1e-6);
  EXPECT_EQ(e.count, 2u);
  // A spread of 0 weighs heavily, never infinitely.
  e.add(30, 0);
  EXPECT_TRUE(std::isfinite(e.estimate));
  EXPECT_NEAR(e.estimate, 30, 1e-3);
}

TEST(ProxDetector, AttenuationLookupAndSignalTable) {
  const HeskerAttenuationTable t = HeskerBuiltInAttenuation();
  EXPECT_FLOAT_EQ(t.lookup(-5), 0);
  EXPECT_NEAR(t.lookup(482.8f), 0.0197f, 1e-6);
  EXPECT_FLOAT_EQ(t.lookup(1e6f), 0.5034f);
  EXPECT_FLOAT_EQ(HeskerSignalAtRange(-1), 132.539f);
  EXPECT_FLOAT_EQ(HeskerSignalAtRange(10), 132.539f);
  EXPECT_NEAR(HeskerSignalAtRange(12.5f), (132.539f + 65.164f) / 2, 1e-4);
  EXPECT_NEAR(HeskerSignalAtRange(105), (1.602f + 1.251f) / 2, 1e-5);  // between 100 and 110
  EXPECT_FLOAT_EQ(HeskerSignalAtRange(500), 0.264f);
  // Every point of both tables.
  EXPECT_EQ(std::vector<float>(t.distance, t.distance + 10),
            (std::vector<float>{0, 965.6f, 1931.2f, 2896.7f, 3862.3f, 4827.9f, 5793.5f, 6759.1f, 7724.7f, 8690.2f}));
  EXPECT_EQ(std::vector<float>(t.factor, t.factor + 10),
            (std::vector<float>{0, 0.0394f, 0.0806f, 0.1239f, 0.1698f, 0.2191f, 0.2729f, 0.3334f, 0.4051f, 0.5034f}));
  const float grid[] = {10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  60,  65,  70,  75,  80,
                        85,  90,  95,  100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200};
  const float value[] = {132.539f, 65.164f, 35.725f, 25.511f, 17.742f, 12.997f, 9.894f, 8.201f, 6.451f, 5.46f,
                         4.561f,   3.834f,  3.392f,  2.956f,  2.549f,  2.204f,  2.005f, 1.771f, 1.602f, 1.251f,
                         1.064f,   0.883f,  0.734f,  0.615f,  0.494f,  0.418f,  0.368f, 0.301f, 0.264f};
  for (size_t i = 0; i < sizeof grid / sizeof grid[0]; ++i) EXPECT_FLOAT_EQ(HeskerSignalAtRange(grid[i]), value[i]) << grid[i];
}

HeskerCalibrationValues Record(uint8_t kind) {
  HeskerCalibrationValues v = HeskerBuiltInCalibration(0.001f, 0x0F);
  v.kind = kind;
  return v;
}

// Kinds 2 and 3: points on the line y = 5e-5 x at p = 0.95 (f1 1000, f3
// 2000, f6 3000; f4 = 0.9 / 0.95, f7 = 0.85 / 0.95): end distance
// 42000 / 3.1, the nine points along it.
TEST(ProxDetector, LineFitOfTheReferencePoints) {
  HeskerCalibrationValues v = Record(3);
  v.f1 = 1000;
  v.f2 = 1;
  v.f3 = 2000;
  v.f6 = 3000;
  v.f4 = 0.9f / 0.95f;
  v.f7 = 0.85f / 0.95f;
  HeskerAttenuationTable t;
  float tau = -1;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_EQ(tau, 0);
  EXPECT_EQ(t.distance[0], 0);
  EXPECT_EQ(t.factor[0], 0);
  EXPECT_NEAR(t.distance[1], 1505.376, 0.05);
  EXPECT_NEAR(t.factor[1], 0.075269, 1e-5);
  EXPECT_NEAR(t.distance[9], 13548.387, 0.3);
  EXPECT_NEAR(t.factor[9], 0.677419, 1e-5);
  // Unusable records keep the built-in table.
  struct Case {
    const char* name;
    void (*change)(HeskerCalibrationValues&);
  };
  const Case bad[] = {
      {"a zero f6", [](HeskerCalibrationValues& c) { c.f6 = 0; }},
      {"no element sum", [](HeskerCalibrationValues& c) { c.elementSum = 0; }},
      {"a falling line", [](HeskerCalibrationValues& c) { c.f4 = c.f7 = 3; }},
      {"kind 0", [](HeskerCalibrationValues& c) { c.kind = 0; }},
  };
  const HeskerAttenuationTable built_in = HeskerBuiltInAttenuation();
  for (const Case& c : bad) {
    HeskerCalibrationValues w = v;
    c.change(w);
    EXPECT_FALSE(HeskerFitAttenuation(w, &t, &tau)) << c.name;
    EXPECT_EQ(std::vector<float>(t.distance, t.distance + 10), std::vector<float>(built_in.distance, built_in.distance + 10))
        << c.name;
  }
}

// Kind 1: f2 1, f4 r = exp(-2e7 tau40), f3 r x 2e4, so q = 2e7 and the
// 41st constant (23.18 ns) matches; the points t = j x 42e6 / 9.
TEST(ProxDetector, DecayFitOfKindOne) {
  HeskerCalibrationValues v = Record(1);
  v.f2 = 1;
  v.f4 = 0.62899224f;
  v.f3 = 12579.8447f;
  HeskerAttenuationTable t;
  float tau = 0;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_NEAR(tau, 23.1818, 1e-3);
  EXPECT_NEAR(t.distance[1], 4188.12, 0.5);
  EXPECT_NEAR(t.factor[1], 0.102546, 1e-5);
  EXPECT_NEAR(t.distance[9], 15863.0, 2);
  EXPECT_NEAR(t.factor[9], 0.622309, 1e-5);
  v.f4 = 0;
  EXPECT_FALSE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_EQ(tau, 0);
}

HeskerDetectorInput Scan(uint64_t at, float x0, float x1, float d, uint8_t mode = 2) {
  HeskerDetectorInput in = {};
  in.X0 = in.X2 = x0;
  in.X1 = in.X3 = x1;
  in.V = x0 + x1;
  in.level = 1;
  in.Ts = 112500;  // with averaging 8: N = sqrt(9 (6 X1 + X0) / 900)
  in.averaging = 8;
  in.distance = d;
  in.mode = mode;
  in.tracker = true;
  in.scanStart = at;
  return in;
}

// The built-in record (m = 130 / 114.05): the capture begun by init takes
// the background 100; a target at 20 mm: its first scan's range is the
// mean of 300 and 23.67 (not present), its second the median 23.70 with
// S = 299 m (present); gone, the background falls halfway to 100.
TEST(ProxDetector, ATargetComesAndGoes) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  EXPECT_TRUE(det.trigger);
  EXPECT_TRUE(det.capturing());
  struct Step {
    float x0, background, range;
    bool present;
  };
  const Step steps[] = {
      {100, 100, 300, false}, {400, 100.5f, 161.8365f, false}, {400, 101, 23.69748f, true}, {100, 100.5f, 300, false}};
  uint64_t at = 1000000;
  for (const Step& s : steps) {
    const bool present = det.scan(Scan(at, s.x0, 50, 20));
    EXPECT_EQ(present, s.present) << s.x0 << " at " << at;
    EXPECT_NEAR(det.background, s.background, 1e-4) << at;
    EXPECT_NEAR(det.range, s.range, 1e-3) << at;
    at += 50000;
  }
  EXPECT_NEAR(det.m, 1.139851f, 1e-5);
  EXPECT_FALSE(det.trigger);
  EXPECT_FALSE(det.capturing());
  EXPECT_NEAR(det.noise, 2, 1e-5);
  EXPECT_NEAR(det.trackedLevel, 108, 1e-4);  // X0 + 4 N at its lowest
  uint8_t record[HESKER_DETECTOR_RECORD_SIZE];
  det.record(record, 1);
  float background = 0, m = 0;
  std::memcpy(&background, record + 20 - 16, 4);
  std::memcpy(&m, record + 136 - 16, 4);
  EXPECT_FLOAT_EQ(background, det.background);
  EXPECT_FLOAT_EQ(m, det.m);
  // The last attenuation lookup's factor and normalised level at 100 and
  // 116: X0 2000 at the table's second point takes its factor z and gives
  // 2000 / ((1 - z) x 42000).
  det.attenuate(2000, det.table.distance[1]);
  det.record(record, 1);
  float z = 0, normalised = 0;
  std::memcpy(&z, record + 100 - 16, 4);
  std::memcpy(&normalised, record + 116 - 16, 4);
  EXPECT_FLOAT_EQ(z, det.table.factor[1]);
  EXPECT_GT(z, 0.0f);
  EXPECT_NEAR(normalised, 2000.0f / ((1 - z) * 42000.0f), 1e-6);
}

// With the background-ratio flag (X1 400 over X0 100, N 5) a capture takes
// samples into the first estimator until its spread 5 / sqrt(k) is 1: 25
// scans, then the distribution of key 28 with 25. A restart request then
// begins a capture whose trigger lasts 500 ms.
TEST(ProxDetector, CaptureUntilTheEstimateSettles) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  uint64_t at = 1000000;
  int scans = 0;
  while (det.capturing() && scans < 100) {
    det.scan(Scan(at, 100, 400, 20));
    at += 50000;
    ++scans;
  }
  EXPECT_EQ(scans, 25);
  EXPECT_NEAR(det.noise, 5, 1e-5);
  EXPECT_NEAR(det.background, 100, 1e-3);
  EXPECT_NEAR(det.spread, 1, 1e-5);
  EXPECT_TRUE(det.counters.distributionDue[0]);
  EXPECT_EQ(det.counters.distribution[0], 25u);
  det.restartRequest = true;
  std::vector<bool> trigger;
  for (int i = 0; i < 13; ++i) {
    det.scan(Scan(at + 50000 * uint64_t(i), 100, 400, 20));
    trigger.push_back(det.trigger);
  }
  EXPECT_FALSE(det.restartRequest);
  // Set at the first, kept up to 500 ms after it (the 11th), cleared after.
  EXPECT_EQ(trigger, (std::vector<bool>{true, true, true, true, true, true, true, true, true, true, true, false, false}));
}

// The flags of the last of scans 50 ms apart, each (X0, distance), on the
// built-in record with m 1 and the background held at 0, its spread 0
// (no tracking):
// the signal is X0 and a present target's range its distance.
uint32_t LastFlags(std::initializer_list<std::pair<float, float>> scans) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.m = 1;
  det.spread = 0;
  uint64_t at = 1000000;
  for (const auto& [x0, d] : scans) {
    HeskerDetectorInput in = Scan(at, x0, 50, d);
    in.tracker = false;
    det.scan(in);
    at += 50000;
  }
  return det.flags;
}

// A background whose scaled value passes 150 moves the presence
// thresholds' bases to 30 and 80 (from 50 and 90) for the next scan; an
// absent scan's signal-to-noise value is 3, so the thresholds the host
// reads in A2 (offsets 44 and 48) are base + (50 or 100 - base) x 3 / 88.
TEST(ProxDetector, AHighBackgroundLowersTheThresholdsBases) {
  struct Case {
    float background, first, second;
  };
  for (const Case& c : {Case{200, 30, 80}, Case{100, 50, 90}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    det.spread = 0;
    det.background = c.background;
    for (uint64_t at : {1000000u, 1050000u}) {
      HeskerDetectorInput in = Scan(at, c.background, 50, 100);
      in.tracker = false;
      det.scan(in);
    }
    uint8_t record[HESKER_DETECTOR_RECORD_SIZE];
    det.record(record, 1);
    float first = 0, second = 0;
    std::memcpy(&first, record + 44 - 16, 4);
    std::memcpy(&second, record + 48 - 16, 4);
    EXPECT_NEAR(first, c.first + (50 - c.first) * 3 / 88, 1e-4) << c.background;
    EXPECT_NEAR(second, c.second + (100 - c.second) * 3 / 88, 1e-4) << c.background;
    EXPECT_EQ((det.flags & (1u << 4)) != 0, c.background > 150) << c.background;
  }
}

// The hold's marks and the strong rise, each on either side of its bound:
// a signal above 1000 (bit 2), a range below 15 mm (bit 3), a rise of the
// signal's median of more than 53 from below 1000 (bit 19).
TEST(ProxDetector, StrongNearAndRisingMarksAtTheirBounds) {
  struct Case {
    const char* what;
    std::initializer_list<std::pair<float, float>> scans;
    uint32_t bit;
    bool set;
  };
  const Case cases[] = {
      {"signal 1000.5", {{1000.5f, 100}}, 1u << 2, true},
      {"signal 999.5", {{999.5f, 100}}, 1u << 2, false},
      {"range 14.5", {{500, 14.5f}}, 1u << 3, true},
      {"range 15.5", {{500, 15.5f}}, 1u << 3, false},
      {"rise 53.5", {{500, 100}, {553.5f, 100}}, 1u << 19, true},
      {"rise 52.5", {{500, 100}, {552.5f, 100}}, 1u << 19, false},
  };
  for (const Case& c : cases) EXPECT_EQ((LastFlags(c.scans) & c.bit) != 0, c.set) << c.what;
}

// In ACT a strong near target (S 2000 at 10 mm) starts the presence hold;
// its signal then drops under the hold limit (S 50) and the hold timer runs
// down. Its running out is counted once (key 21: a recent history) and
// begins one capture, though the target stays and the timer stays below 0.
TEST(ProxDetector, AHoldRunsOutOnce) {
  for (const uint8_t mode : {3, 4, 5}) {  // ACT, TRIGGRD, HIFREQ
    SCOPED_TRACE(int(mode));
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    det.spread = 0;
    det.background = 0;
    uint64_t at = 1000000;
    auto scan = [&](float x0) {
      HeskerDetectorInput in = Scan(at, x0, 50, 10, mode);
      in.tracker = false;
      det.counters = HeskerDetectorCounters{};
      const bool present = det.scan(in);
      at += 16667;
      return present;
    };
    scan(2000);
    EXPECT_TRUE(scan(2000));
    EXPECT_NE(det.flags & (1u << 1), 0u);  // the hold
    uint32_t run_outs = 0, captures = 0, scans = 0;
    bool was_capturing = det.capturing();
    for (; scans < 80; ++scans) {
      EXPECT_TRUE(scan(50)) << scans;  // held: present while not absent
      run_outs += det.counters.increment21 ? 1 : 0;
      EXPECT_FALSE(det.counters.increment22) << scans;
      if (det.capturing() && !was_capturing) ++captures;
      was_capturing = det.capturing();
    }
    EXPECT_EQ(run_outs, 1u);
    EXPECT_LE(captures, 1u);
  }
}

// Without a capture the background is left alone after a present scan in
// ACT, TRIGGRD and HIFREQ; in another mode a lower X0 draws it halfway down.
TEST(ProxDetector, AfterAPresentScanOnlyTheSteeredModesKeepTheBackground) {
  for (const auto& [mode, falls] : {std::pair<uint8_t, bool>{2, true}, {3, false}, {4, false}, {5, false}}) {
    SCOPED_TRACE(int(mode));
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    uint64_t at = 1000000;
    auto scan = [&](float x0) {
      det.scan(Scan(at, x0, 50, 10, mode));
      at += 16667;
    };
    scan(100);  // the capture: the background 100
    ASSERT_FALSE(det.capturing());
    scan(2000);
    scan(2000);
    ASSERT_TRUE(det.present);
    const float before = det.background;
    scan(50);
    EXPECT_FLOAT_EQ(det.background, falls ? (before + 50) / 2 : before);
  }
}

// The distance: the raw one with its offset, then bit 1's correction
// (a d - b r1 r2) / (a - b r1) or bit 0's a d / (a - r3 b), a = X0 b, and
// 0 to 300 whatever it is.
TEST(ProxDetector, TheCorrectedDistanceAndItsBounds) {
  HeskerCalibrationValues v = {};
  v.r1 = 2;
  v.r2 = 3;
  v.r3 = 4;
  struct Case {
    float raw;
    uint8_t options;
    float d;
  };
  for (const Case& c : {Case{50, 0, 60}, Case{50, 2, (50 * 60 - 0.5f * 2 * 3) / (50 - 0.5f * 2)},
                        Case{50, 1, 50 * 60 / (50 - 4 * 0.5f)}, Case{50, 3, (50 * 60 - 0.5f * 2 * 3) / (50 - 0.5f * 2)},
                        Case{400, 0, 300}, Case{-80, 0, 0}}) {
    EXPECT_NEAR(HeskerCorrectedDistance(c.raw, 10, c.options, 100, 0.5f, v), c.d, 1e-3) << c.raw << " " << int(c.options);
  }
}

// A capture whose second estimator took samples ends with one push of the
// sample count of both estimators (key 29): one sample in the first
// (ratio flag, N below 8), then the second state's until its spread is 1
// or less.
TEST(ProxDetector, ACaptureWithSecondSamplesPushesBothCounts) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  uint64_t at = 1000000;
  det.scan(Scan(at, 100, 300, 20));  // N = sqrt(19): the first estimator
  ASSERT_TRUE(det.capturing());
  ASSERT_FALSE(det.adaptive);
  uint32_t second = 0;
  for (; det.capturing() && second < 1000; ++second) {
    at += 16667;
    HeskerDetectorInput in = Scan(at, 100, 1100, 20);  // N = sqrt(67): the second state
    in.adaptiveScanning = true;
    det.scan(in);
  }
  ASSERT_FALSE(det.capturing());
  EXPECT_GT(second, 1u);
  EXPECT_TRUE(det.counters.distributionDue[1]);
  EXPECT_EQ(det.counters.distribution[1], 1 + second);
  EXPECT_FALSE(det.counters.distributionDue[0]);
  EXPECT_FALSE(det.counters.distributionDue[2]);
  EXPECT_FALSE(det.counters.distributionDue[3]);
}

// Leaving scanning ends the capture and the second state and clears the
// trigger, the presence and the range.
TEST(ProxDetector, StoppingClearsTheCaptureTriggerPresenceAndRange) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.present = det.simplePresent = det.trigger = det.adaptive = true;
  det.range = 20;
  ASSERT_TRUE(det.capturing());
  det.stopScanning();
  EXPECT_FALSE(det.capturing());
  EXPECT_FALSE(det.present);
  EXPECT_FALSE(det.simplePresent);
  EXPECT_FALSE(det.trigger);
  EXPECT_FALSE(det.adaptive);
  EXPECT_EQ(det.range, 300);
}

// The signal-to-noise history keeps slots of one second: a scan 999,999 us
// after its slot began still falls in it, one 1,000,000 us after begins the
// next. With a strong target (SNR 88) the target is "old" (bit 18) once
// five slots before the last closed one are above 20: at scans 999,999 us
// apart a slot closes every second scan (from the 12th scan on); 1,000,000
// us apart every scan begins a slot and no slot takes a scan's SNR (never).
TEST(ProxDetector, TheHistoryKeepsSlotsOfOneSecond) {
  for (const auto& [gap, first_old] : {std::pair<uint64_t, int>{999999, 12}, {1000000, 0}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    det.spread = 0;
    int old = 0, old_after = 0;
    for (int k = 1; k <= 30; ++k) {
      HeskerDetectorInput in = Scan(gap * uint64_t(k), 5000, 50, 100);
      in.tracker = false;
      det.scan(in);
      const bool is_old = (det.flags & (1u << 18)) != 0;
      if (is_old && old == 0) old = k;
      if (is_old && old != 0) ++old_after;
    }
    EXPECT_EQ(old, first_old) << gap;
    // Once old it stays so: every slot of the seven's ring holds its W.
    EXPECT_EQ(old_after, old != 0 ? 30 - old + 1 : 0) << gap;
  }
}

// Old needs the five slots after the current one each averaging 20 or
// more: a W of 20.5 every scan makes the target old, 19.5 never.
TEST(ProxDetector, AnOldHistoryNeedsSlotsOfTwentyOrMore) {
  for (const auto& [w, old_expected] : {std::pair<float, bool>{20.5f, true}, {19.5f, false}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    det.spread = 0;
    bool old = false;
    for (int k = 1; k <= 20; ++k) {
      // At range 100 the signal table's value is 1.602: S = W x 1.602.
      HeskerDetectorInput in = Scan(999999 * uint64_t(k), w * 1.602f, 50, 100);
      in.tracker = false;
      det.scan(in);
      old = old || (det.flags & (1u << 18)) != 0;
    }
    EXPECT_EQ(old, old_expected) << w;
  }
}

// A strong rise (500 to 600) marks its slot; the history is recent while
// that slot is at most 2 slots back: at scans 999,999 us apart (a slot
// closes every second scan) the target is old again on the sixth scan
// after the mark's last one, once the marked slot is 3 back.
TEST(ProxDetector, AStrongSlotKeepsTheHistoryRecentForTwoSlots) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.m = 1;
  det.spread = 0;
  uint64_t k = 0;
  auto scan = [&](float x0) {
    HeskerDetectorInput in = Scan(999999 * ++k, x0, 50, 100);
    in.tracker = false;
    det.scan(in);
    return (det.flags & (1u << 18)) != 0;
  };
  for (int i = 0; i < 16; ++i) scan(5000);
  ASSERT_TRUE(scan(5000));
  scan(500);
  EXPECT_FALSE(scan(600));  // the rise of 100 from 500
  EXPECT_NE(det.flags & (1u << 19), 0u);
  EXPECT_FALSE(scan(600));  // the rise of the last two steps still
  EXPECT_NE(det.flags & (1u << 19), 0u);
  int scans = 0;
  while (!scan(600) && scans < 20) ++scans;
  EXPECT_EQ(scans, 5);
}

}  // namespace

namespace {

// Step s at level 1000 (s + 1), the limit 18000: kept once after a reset;
// M 30000 goes down to step 6 (predicted 17500, the first at or under the
// limit); M 8750 then gives the scale 0.5 (limit 9000, target 7875) and
// stays; M 3000 climbs to step 18 (predicted 3000 x 19 / 7), the scale 1.
TEST(ProxElementSelection, StepsDownAndUpByLevel) {
  HeskerElementSelection sel;
  for (uint32_t s = 0; s < HESKER_SELECTION_STEPS; ++s) sel.level[s] = 1000.0f * float(s + 1);
  sel.reset();
  EXPECT_EQ(sel.next(10000, 0), HeskerElementSelection::MaskOf(11));
  EXPECT_EQ(sel.step, 11);
  EXPECT_EQ(sel.next(10000, 0), HeskerElementSelection::MaskOf(6));
  EXPECT_EQ(sel.step, 6);
  EXPECT_TRUE(sel.down);
  EXPECT_FLOAT_EQ(sel.predicted, 17500);
  sel.next(8750.0f / 3, 0);
  EXPECT_EQ(sel.step, 6);
  EXPECT_FLOAT_EQ(sel.scale, 0.5f);
  EXPECT_FLOAT_EQ(sel.limit, 9000);
  EXPECT_FLOAT_EQ(sel.target, 7875);
  EXPECT_EQ(sel.next(1000, 0), 0xFF);
  EXPECT_EQ(sel.step, 18);
  EXPECT_NEAR(sel.predicted, 3000.0f * 19 / 7, 0.01);
  EXPECT_FLOAT_EQ(sel.scale, 1);
  // No levels measured: the step stays.
  HeskerElementSelection none;
  none.reset();
  none.next(0, 0);
  EXPECT_EQ(none.next(1e6f, 0), HeskerElementSelection::MaskOf(11));
  EXPECT_TRUE(std::isfinite(none.predicted));
}

}  // namespace

namespace {

float F(const uint8_t* record, uint32_t at) {
  float v;
  std::memcpy(&v, record + at - 16, 4);
  return v;
}
uint32_t U(const uint8_t* record, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, record + at - 16, 4);
  return v;
}

// Report A2's record field by field, as the host reads it: during a capture
// with the ratio flag (X1 400 over X0 100: N 5), after ten scans into the
// first estimator (estimate 100, spread 5 / sqrt(10), sums 40 and 0.4); the
// second estimator reset (spread 1e9); the level given; the hold level
// B - 10 of init.
TEST(ProxDetector, TheRecordDuringACapture) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  uint64_t at = 1000000;
  for (int i = 0; i < 10; ++i, at += 50000) det.scan(Scan(at, 100, 400, 20));
  ASSERT_TRUE(det.capturing());
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 7.5f);
  EXPECT_FLOAT_EQ(F(r, 16), 5.0f);  // N
  EXPECT_FLOAT_EQ(F(r, 20), det.background);
  EXPECT_NEAR(F(r, 24), 5.0f / std::sqrt(10.0f), 1e-5);
  EXPECT_NEAR(F(r, 28), 4 * (5.0f + 5.0f / std::sqrt(10.0f)), 1e-4);
  EXPECT_FLOAT_EQ(F(r, 32), det.signal);
  EXPECT_FLOAT_EQ(F(r, 36), 200.0f);  // the signal limit
  EXPECT_FLOAT_EQ(F(r, 40), 300.0f);  // absent: nothing near
  EXPECT_FLOAT_EQ(F(r, 44), 50.0f);  // the first threshold at its base and target
  EXPECT_NEAR(F(r, 48), 90 + 10 * 3 / 88.0f, 1e-4);  // moved by W 3 of 88 toward 100
  EXPECT_FLOAT_EQ(F(r, 52), 7.5f);
  EXPECT_EQ(U(r, 56), 1u);  // one more scan owed
  EXPECT_NEAR(F(r, 60), 100.0f, 1e-3);
  EXPECT_NEAR(F(r, 64), 5.0f / std::sqrt(10.0f), 1e-5);
  EXPECT_NEAR(F(r, 68), 40.0f, 1e-3);
  EXPECT_NEAR(F(r, 72), 0.4f, 1e-6);
  EXPECT_EQ(U(r, 76), 10u);
  EXPECT_FLOAT_EQ(F(r, 80), 0.0f);
  EXPECT_FLOAT_EQ(F(r, 84), 1.0e9f);
  EXPECT_EQ(U(r, 96), 0u);
  EXPECT_FLOAT_EQ(F(r, 104), 0.0f);  // no hold
  EXPECT_FLOAT_EQ(F(r, 108), 3.0f);  // W after a capture step
  EXPECT_EQ(U(r, 112), det.flags);
  EXPECT_NE(U(r, 112) & HESKER_DETECTOR_CAPTURE, 0u);
  EXPECT_FLOAT_EQ(F(r, 120), det.trackedLevel);
  EXPECT_FLOAT_EQ(F(r, 124), 0.0f);  // not present
  EXPECT_FLOAT_EQ(F(r, 128), det.baseLevel - 10);
  EXPECT_FLOAT_EQ(F(r, 132), 0.0f);  // no decay fit (kind 3)
  EXPECT_FLOAT_EQ(F(r, 136), det.m);
  // A PKT scan works out N (X1 1500: sqrt(91)) but not T, which stays the
  // last full scan's.
  HeskerDetectorInput pkt = Scan(at, 100, 1500, 20, 7);
  det.scan(pkt);
  det.record(r, 7.5f);
  EXPECT_NEAR(F(r, 16), std::sqrt(91.0f), 1e-4);
  EXPECT_NEAR(F(r, 28), 4 * (5.0f + 5.0f / std::sqrt(10.0f)), 1e-4);
}

// Kind 1's fitted decay constant at 132 (23.18 ns, as the fit gives it).
TEST(ProxDetector, TheRecordCarriesTheDecayConstant) {
  HeskerCalibrationValues v = Record(1);
  v.f2 = 1;
  v.f4 = 0.62899224f;
  v.f3 = 12579.8447f;
  HeskerDetector det;
  det.init(v, 0);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_NEAR(F(r, 132), 23.1818f, 1e-3);
}

// The search keeps the first constant whose error is below f3 and every
// earlier one. With f4 exp(-1) and f3 = 2e7 f4 / 1000 (q = 2e7) the last
// constant, 50 ns, matches; its distances t x exp(-t / 2e7) fall after
// j = 4, so the built-in table is used and 50 ns is still the record's.
// A negative f3 admits no constant: the first, 5 ns, whose distances rise.
TEST(ProxDetector, DecayConstantsOutsideTheUsableTable) {
  HeskerAttenuationTable const built_in = HeskerBuiltInAttenuation();
  HeskerCalibrationValues v = Record(1);
  v.f2 = 1;
  v.f4 = 0.36787944f;
  v.f3 = 7357.5888f;
  HeskerAttenuationTable t;
  float tau = 0;
  EXPECT_FALSE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_NEAR(tau, 50.0f, 1e-3);
  EXPECT_EQ(std::vector<float>(t.distance, t.distance + 10), std::vector<float>(built_in.distance, built_in.distance + 10));
  EXPECT_EQ(std::vector<float>(t.factor, t.factor + 10), std::vector<float>(built_in.factor, built_in.factor + 10));
  HeskerDetector det;
  det.init(v, 0);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_NEAR(F(r, 132), 50.0f, 1e-3);

  // f3 -100 with f4 2: q = -5e4, every error (about 49.9) below 100 but
  // none below -100.
  v.f3 = -100;
  v.f4 = 2;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_NEAR(tau, 5.0f, 1e-4);
  EXPECT_NEAR(t.distance[1], 4666.67f * std::exp(-4666666.7f * 5e-9f), 0.5);
}

// A capture whose background spread is large (X0 100000: N 31.7) ends with
// the hold level B - 4 x spread held at B / 2.
TEST(ProxDetector, AHoldLevelHeldAtHalfTheBase) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.scan(Scan(1000000, 100000, 50, 20));
  ASSERT_FALSE(det.capturing());
  ASSERT_GT(4 * det.spread, det.baseLevel / 2);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_FLOAT_EQ(F(r, 128), det.baseLevel / 2);
}

// The background-ratio flag (bit 15): set below X0 / X1 = 0.5, cleared
// above 1, kept between.
TEST(ProxDetector, TheRatioFlagsBounds) {
  struct Case {
    float x1_over_x0;  // X1 for X0 100
    bool set;
  };
  const std::vector<std::vector<Case>> runs = {
      {{1 / 0.45f, true}},
      {{1 / 0.55f, false}},
      {{1 / 0.45f, true}, {1 / 0.95f, true}},
      {{1 / 0.45f, true}, {1 / 1.05f, false}},
  };
  for (size_t k = 0; k < runs.size(); ++k) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    uint64_t at = 1000000;
    for (const Case& c : runs[k]) {
      HeskerDetectorInput in = Scan(at, 100, 100 * c.x1_over_x0, 20);
      in.tracker = false;
      det.scan(in);
      EXPECT_EQ((det.flags & HESKER_DETECTOR_RATIO) != 0, c.set) << "run " << k << " ratio " << 1 / c.x1_over_x0;
      at += 50000;
    }
  }
}

// With the ratio flag a capture enters the second tracking state once N
// reaches 8 (X1 1050 over X0 100: N = 8 exactly), not at X1 1049; in it,
// with adaptive scanning, a sample whose X1 is above 8000 weighs a quarter.
TEST(ProxDetector, TheSecondTrackingStateAndItsWeakSamples) {
  for (const auto& [x1, second] : {std::pair<float, bool>{1050, true}, {1049, false}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.scan(Scan(1000000, 100, x1, 20));
    EXPECT_EQ(det.adaptive, second) << x1;
  }
  for (const auto& [x1, weight] : {std::pair<float, float>{9000, 0.25f}, {7000, 1.0f}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    HeskerDetectorInput in = Scan(1000000, 100, x1, 20);
    in.adaptiveScanning = true;
    det.scan(in);
    ASSERT_TRUE(det.adaptive) << x1;
    uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
    det.record(r, 1);
    const float keep = 1 - det.lastZ;
    const float sigma = det.noise / keep;
    EXPECT_NEAR(F(r, 92), weight / (sigma * sigma), 1e-6) << x1;  // the second estimator's weight sum
  }
}

// The presence hold in ACT with m 1 and the background held at 0: its
// timer starts at the first rate (1200, a recent history) and falls by
// 1200 x elapsed / (200 + 1 + 1000 r) + 1 per scan, r = S / the hold limit
// (B - 10); W at a strong near target is held at 88; the scan after the
// run-out takes the capture floor 29 / m (m as init set it) as its absence
// floor.
TEST(ProxDetector, TheHoldsTimerAndFloor) {
  auto start = [](HeskerDetector& det, uint64_t& at) {
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.m = 1;
    det.spread = 0;
    det.background = 0;
    for (float x0 : {20000.0f, 20000.0f}) {
      HeskerDetectorInput in = Scan(at, x0, 50, 10, 3);
      in.tracker = false;
      det.scan(in);
      at += 16667;
    }
  };
  HeskerDetector det;
  uint64_t at = 1000000;
  start(det, at);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_FLOAT_EQ(F(r, 104), 1200.0f);
  EXPECT_FLOAT_EQ(F(r, 108), 88.0f);
  EXPECT_FLOAT_EQ(F(r, 124), 1.0f);
  HeskerDetectorInput in = Scan(at, 50, 50, 10, 3);
  in.tracker = false;
  det.scan(in);
  det.record(r, 1);
  const float limit = det.baseLevel - 10, ratio = 50 / limit;
  EXPECT_NEAR(F(r, 104), 1200 - (1200 * 16.667f / (200 + 1 + 1000 * ratio) + 1), 1e-2);
  // Run out, then one scan at X0 half a count above the floor 29 / m (m of
  // the record at init; present) or below it (absent).
  HeskerDetector fresh;
  fresh.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  const float floor = 29 / fresh.m;
  for (const auto& [x0, present] : {std::pair<float, bool>{floor + 0.5f, true}, {floor - 0.5f, false}}) {
    HeskerDetector d;
    uint64_t t = 1000000;
    start(d, t);
    bool ran_out = false;
    for (int i = 0; i < 200 && !ran_out; ++i) {
      HeskerDetectorInput s = Scan(t, 50, 50, 10, 3);
      s.tracker = false;
      d.counters = HeskerDetectorCounters{};
      d.scan(s);
      ran_out = d.counters.increment21 || d.counters.increment22;
      t += 16667;
    }
    ASSERT_TRUE(ran_out);
    HeskerDetectorInput s = Scan(t, x0, 0, 10, 3);
    s.tracker = false;
    EXPECT_EQ(d.scan(s), present) << x0;
  }
}


// The flags word (A0 and A2) of one scan by the steps it took, as the host
// reads it: each scene ends on the scan named, the whole word compared.
TEST(ProxDetector, TheFlagsWordNamesEachStep) {
  struct Scene {
    const char* what;
    std::function<uint32_t(HeskerDetector&)> run;
    uint32_t flags;
  };
  // The built-in record; init's capture ends on a first scan (X0 100, X1
  // 20: no ratio flag) with the background 100.
  auto settled = [](HeskerDetector& det, uint64_t& at) {
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.scan(Scan(at, 100, 20, 20));
    at += 50000;
  };
  // Scans (X0, X1) 50 ms apart from a settled detector; the last one's flags.
  auto after = [&](std::vector<std::pair<float, float>> scans, bool restart = false) {
    return [=](HeskerDetector& det) {
      uint64_t at = 1000000;
      settled(det, at);
      det.restartRequest = restart;
      for (const auto& [x0, x1] : scans) {
        det.scan(Scan(at, x0, x1, 20));
        at += 50000;
      }
      return det.flags;
    };
  };
  // A capture whose samples (X0 100, X1 400: the ratio flag, N 5) enter
  // the first estimator, four of them, then a scan of X0 x0 (X1 4 x0).
  auto captured = [](float x0, bool adaptive) {
    return [=](HeskerDetector& det) {
      det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
      uint64_t at = 1000000;
      const float x1 = adaptive ? 1050 : 400;
      for (int i = 0; i < 4; ++i, at += 50000) {
        HeskerDetectorInput in = Scan(at, 100, x1, 20);
        in.adaptiveScanning = true;
        det.scan(in);
      }
      HeskerDetectorInput in = Scan(at, x0, adaptive ? x1 : 4 * x0, 20);
      in.adaptiveScanning = true;
      det.scan(in);
      return det.flags;
    };
  };
  const Scene scenes[] = {
      // Init's capture: its countdown (7), a capture step (13), the
      // background at X0, so absent (12).
      {"init's capture",
       [](HeskerDetector& det) {
         det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
         det.scan(Scan(1000000, 100, 20, 20));
         return det.flags;
       },
       0x3080},
      // A restart: a capture begun (21) on the request (9).
      {"a restart", after({{100, 20}}, true), 0x203280},
      {"the background falls", after({{60, 20}}), 0x1040},
      {"the background rises", after({{140, 20}}), 0x20},
      // X0 under half of X1: the ratio flag (15), the background (100)
      // between X0 + 4 N and X0 - 4 N left as it is; with X1 (V - X2 here)
      // above 20000 the high signal (16) too.
      {"the ratio flag", after({{100, 400}}), 0x9000},
      {"the high signal", after({{100, 20001}}), 0x19000},
      // A capture in the second tracking state (17) waiting for adaptive
      // scanning, absent with the background's spread of a capture begun.
      {"the second tracking state",
       [](HeskerDetector& det) {
         det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
         det.scan(Scan(1000000, 100, 1050, 20));
         return det.flags;
       },
       0x2B080},
      // Jumps out of a capture: to the first estimate (10), to the second
      // (11; the capture and its second state end with it), both a strong
      // rise (19).
      {"a jump to the first estimate", captured(140, false), 0xA480},
      {"a jump to the second estimate", captured(300, true), 0x8A880},
      // In ACT a strong near target's hold (1, its marks 2 and 3) runs out
      // under a weak signal, present (22): its capture (0, 13) begins with
      // its trigger (21).
      {"a hold that runs out",
       [](HeskerDetector& det) {
         det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
         det.stopScanning();  // no capture running
         det.m = 1;
         det.spread = 0;
         uint64_t at = 1000000;
         for (int i = 0; i < 200 && !det.counters.increment21; ++i, at += 16667) {
           HeskerDetectorInput in = Scan(at, i < 2 ? 2000 : 50, 50, 10, 3);
           in.tracker = false;
           det.scan(in);
         }
         return det.flags;
       },
       0x60200F},
      // Present (22), the background rising under the target (5), which
      // rose from 100 (19).
      {"present",
       [](HeskerDetector& det) {
         det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
         uint64_t at = 1000000;
         for (float x0 : {100.0f, 400.0f, 400.0f}) {
           det.scan(Scan(at, x0, 50, 20));
           at += 50000;
         }
         return det.flags;
       },
       0x480020},
  };
  for (const Scene& scene : scenes) {
    HeskerDetector det;
    EXPECT_EQ(scene.run(det), scene.flags) << scene.what << std::hex << " 0x" << det.flags;
  }
}


// The tracked signal level (A2 at 120) starts at 1.0e9, falls to X0 + 4 N
// and goes back to 1.0e9 on report 0xA1 bit 1 (a high signal then leaves
// it there).
TEST(ProxDetector, TheTrackedLevelStartsAndResetsAtOneBillion) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_FLOAT_EQ(F(r, 120), 1.0e9f);
  det.scan(Scan(1000000, 100, 20, 20));
  EXPECT_NEAR(det.trackedLevel, 100 + 4 * std::sqrt(2.2f), 1e-4);
  HeskerDetectorInput in = Scan(1050000, 100, 20001, 20);
  in.resetSignalLimit = true;
  det.scan(in);
  det.record(r, 1);
  EXPECT_FLOAT_EQ(F(r, 120), 1.0e9f);
}

// A capture of one sample (X0 100, X1 100: N = sqrt(7)) ends with the hold
// level B - 4 N, within B / 2 and B - 10 (A2 at 128).
TEST(ProxDetector, ACapturesEndSetsTheHoldLevelFromItsSpread) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.scan(Scan(1000000, 100, 100, 20));
  ASSERT_FALSE(det.capturing());
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_NEAR(F(r, 128), det.baseLevel - 4 * std::sqrt(7.0f), 1e-4);
  // A lower X0 draws the background down and gives the hold level B - 10 back.
  det.scan(Scan(1016667, 50, 100, 20));
  det.record(r, 1);
  EXPECT_FLOAT_EQ(F(r, 128), det.baseLevel - 10);
}

// W = (S - 4 m spread) / l: X0 500 over a background of 0 with the spread
// 5 (m 1) at 20 mm, where the signal table gives 35.725 (A2 at 108).
TEST(ProxDetector, TheSignalToNoiseValueTakesFourSpreads) {
  HeskerDetector det;
  det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
  det.m = 1;
  det.spread = 5;
  HeskerDetectorInput in = Scan(1000000, 500, 50, 20);
  in.tracker = false;
  det.scan(in);
  uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
  det.record(r, 1);
  EXPECT_NEAR(F(r, 108), (500 - 4 * 5) / 35.725f, 1e-4);
}

// Out of a capture the background jumps to an estimate only when X0
// exceeds it by more than 4 x (its spread + N). The first estimator: four
// samples of 100 with N 5 (spread 2.5); at X1 400, N = sqrt((2400 + X0) /
// 100), so 130 stays under the bound (30.12) and 131 passes it (bit 10).
// The second (in the second tracking state): four samples, then X0 half a
// count either side of its bound (bit 11). A jump ends the capture, its
// samples counted under key 30 or 31 (28 or 29 without a jump).
TEST(ProxDetector, AJumpNeedsFourTimesTheSpreadAndNoise) {
  for (const auto& [x0, jump] : {std::pair<float, bool>{130, false}, {131, true}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    uint64_t at = 1000000;
    for (int i = 0; i < 4; ++i, at += 50000) det.scan(Scan(at, 100, 400, 20));
    ASSERT_NEAR(det.firstEstimate(), 100, 1e-4);
    det.counters = HeskerDetectorCounters{};
    det.scan(Scan(at, x0, 400, 20));
    EXPECT_EQ((det.flags & (1u << 10)) != 0, jump) << x0;
    // The jump ends the capture: its four samples go out under key 30.
    EXPECT_EQ(det.counters.distributionDue[2], jump) << x0;
    EXPECT_EQ(det.counters.distribution[2], jump ? 4u : 0u) << x0;
    EXPECT_FALSE(det.counters.distributionDue[0]) << x0;
  }
  for (const float side : {-0.5f, 0.5f}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    uint64_t at = 1000000;
    auto adaptive = [&](float x0) {
      HeskerDetectorInput in = Scan(at, x0, 1050, 20);
      in.adaptiveScanning = true;
      det.scan(in);
      at += 50000;
    };
    for (int i = 0; i < 4; ++i) adaptive(100);
    uint8_t r[HESKER_DETECTOR_RECORD_SIZE];
    det.record(r, 1);
    const float estimate = F(r, 80), spread = F(r, 84);
    ASSERT_EQ(U(r, 96), 4u);
    float bound = estimate + 4 * (spread + 8);
    for (int i = 0; i < 8; ++i) bound = estimate + 4 * (spread + std::sqrt((6300 + bound) / 100));
    det.counters = HeskerDetectorCounters{};
    adaptive(bound + side);
    EXPECT_EQ((det.flags & (1u << 11)) != 0, side > 0) << side;
    // Key 31 after this jump: the second estimator's four samples.
    EXPECT_EQ(det.counters.distributionDue[3], side > 0) << side;
    EXPECT_EQ(det.counters.distribution[3], side > 0 ? 4u : 0u) << side;
    EXPECT_FALSE(det.counters.distributionDue[1]) << side;
  }
}

// With the ratio flag (X1 400) and no capture the background (100) falls
// halfway toward X0 + 4 N when it is above it, and rises (10 per second)
// when X0 is above the background + 4 N; between, it stays. N = sqrt((2400
// + X0) / 100).
TEST(ProxDetector, WithTheRatioFlagTheBackgroundKeepsFourNoisesAway) {
  struct Case {
    float x0, background;
  };
  const float n78 = std::sqrt(24.78f);
  for (const Case& c : {Case{78, (100 + 78 + 4 * n78) / 2}, Case{82, 100}, Case{118, 100}, Case{122, 100.5f}}) {
    HeskerDetector det;
    det.init(HeskerBuiltInCalibration(0.001f, 0x0F), 0);
    det.scan(Scan(1000000, 100, 20, 20));
    ASSERT_FLOAT_EQ(det.background, 100);
    ASSERT_FALSE(det.capturing());
    det.scan(Scan(1050000, c.x0, 400, 20));
    ASSERT_NE(det.flags & HESKER_DETECTOR_RATIO, 0u);
    EXPECT_NEAR(det.background, c.background, 1e-4) << c.x0;
  }
}

// The decay model's cover term h = I x 2.75e-9: with an element sum of 4
// the last point is t / 1000 x u(t, tau) at t = 42e6 for the constant the
// search kept.
TEST(ProxDetector, TheDecayModelsCoverTermScalesWithTheElementSum) {
  HeskerCalibrationValues v = Record(1);
  v.elementSum = 4;
  v.f2 = 1;
  v.f4 = 0.62899224f;
  v.f3 = 12579.8447f;
  HeskerAttenuationTable t;
  float tau_ns = 0;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau_ns));
  const double tau = tau_ns * 1e-9, h = 4 * 2.75e-9, time = 42e6;
  const double u = std::exp(-time * (tau + h * std::exp(-tau * time)));
  EXPECT_NEAR(t.distance[9], time / 1000 * u, 0.5);
  EXPECT_NEAR(t.factor[9], 1 - u, 1e-5);
}

// The line fit's search starts at p = 0.9: points on y = 1e-4 x at p = 0.9
// give that line (end distance 42000 / 5.2); a steep line (y = 5e-4 x at p
// 0.95) has its last factor held at 0.9.
TEST(ProxDetector, TheLineFitStartsAtPointNineAndHoldsFactorsAtPointNine) {
  HeskerCalibrationValues v = Record(3);
  v.f1 = 1000;
  v.f2 = 1;
  v.f3 = 2000;
  v.f6 = 3000;
  v.f4 = 0.8f / 0.9f;
  v.f7 = 0.7f / 0.9f;
  HeskerAttenuationTable t;
  float tau = 0;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_NEAR(t.distance[9], 42000 / 5.2, 0.05);
  EXPECT_NEAR(t.factor[9], 4.2 / 5.2, 1e-5);
  v.f1 = 100;
  v.f3 = 200;
  v.f6 = 300;
  v.f4 = 0.9f / 0.95f;
  v.f7 = 0.85f / 0.95f;
  ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
  EXPECT_NEAR(t.distance[9], 42000 / 22.0, 0.05);
  EXPECT_NEAR(t.factor[8], 5e-4 * 42000 / 22.0 * 8 / 9, 1e-5);
  EXPECT_FLOAT_EQ(t.factor[9], 0.9f);
}

// The search takes p = 1.0 too, and a line whose error is below 1 however
// large: with f4 = f7 = 0.7 the best line is p = 1.0's (a = -0.03,
// b = 1.2e-4, end 43260 / 6.04); with f4 = f7 = -2 p = 0.9's, of error
// 0.82 (a = -0.24, b = 1.11e-3, end 52080 / 47.62).
TEST(ProxDetector, TheLineFitTakesPOneAndAnyErrorBelowOne) {
  struct Case {
    float f4_f7;
    float end, factor1, factor9;
  };
  for (const Case& c : {Case{0.7f, 43260 / 6.04f, -0.03f + 1.2e-4f * 43260 / 6.04f / 9, -0.03f + 1.2e-4f * 43260 / 6.04f},
                        Case{-2.0f, 52080 / 47.62f, 0, 0.9f}}) {
    SCOPED_TRACE(c.f4_f7);
    HeskerCalibrationValues v = Record(3);
    v.f1 = 1000;
    v.f2 = 1;
    v.f3 = 2000;
    v.f6 = 3000;
    v.f4 = v.f7 = c.f4_f7;
    HeskerAttenuationTable t;
    float tau = 0;
    ASSERT_TRUE(HeskerFitAttenuation(v, &t, &tau));
    EXPECT_NEAR(t.distance[9], c.end, 0.05);
    EXPECT_NEAR(t.factor[1], c.factor1, 1e-5);
    EXPECT_NEAR(t.factor[9], c.factor9, 1e-5);
  }
}

}  // namespace
