// The focus hint: the orientation vote, motion bands, the window bands, the
// decisions of the first and second forms, faces and the focus-now wait.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "camera/af_hint.h"
#include "camera/af_plan.h"
#include "camera/af_records.h"
#include "camera/af_stats.h"

namespace {

// A settled frame of `windows` watched windows whose scores sit around
// `score` (a small deterministic ripple so that the bands have a width) and
// whose brightness sits around 500; the device lies still, upright.
sAFHintFrame Scene(uint32_t k, uint64_t score, uint32_t windows = 9) {
  sAFHintFrame f;
  for (uint32_t i = 0; i < windows && i < 16; ++i) f.windowSize[i] = 0x00400040;
  uint64_t const ripple = (k % 3) * score / 400;
  for (uint32_t i = 0; i < 16; ++i) {
    f.windowScore[i] = f.filter2Score[i] = score + ripple;
    f.ch4Mean[i] = 500.0f + static_cast<float>(k % 3);
  }
  f.bandGate[0] = 1;
  f.gravityValid = true;
  f.gravity[0] = 0.0f, f.gravity[1] = 1.0f, f.gravity[2] = 0.0f;
  f.now = 6000ull * 33333 * k / 1000;
  return f;
}

struct HintRun {
  CAFFocusHint h;
  uint32_t frame = 0;
  HintRun() {
    float const upright[3] = {0.0f, 1.0f, 0.0f};
    h.Start(upright);
  }
  // Frames until the hint asks for a refocus (0 = none within `limit`).
  uint32_t Until(CAFFocusHint::Form form, uint64_t score, uint32_t limit, uint32_t windows = 9) {
    for (uint32_t n = 1; n <= limit; ++n, ++frame)
      if (h.Run(form, 0, Scene(frame, score, windows))) {
        ++frame;
        return n;
      }
    return 0;
  }
};

}  // namespace

TEST(AFFocusHint, AStillSceneNeverRefocuses) {
  for (auto form : {CAFFocusHint::kFirst, CAFFocusHint::kSecond}) {
    HintRun r;
    EXPECT_EQ(r.Until(form, 100000, 600), 0u) << form;
    EXPECT_EQ(r.h.bandsValid, 1) << form;
    EXPECT_EQ(r.h.outOfBandFrames, 0u) << form;
  }
}

TEST(AFFocusHint, AChangedContrastRefocusesAfterTheLimit) {
  for (auto form : {CAFFocusHint::kFirst, CAFFocusHint::kSecond}) {
    HintRun r;
    ASSERT_EQ(r.Until(form, 100000, 40), 0u);
    ASSERT_EQ(r.h.bandsValid, 1);
    // The curve falls to a third: once the means are stable again the
    // windows are out of band, and the fifth such frame refocuses.
    uint32_t outs = 0, n = 0;
    for (; n < 40; ++n, ++r.frame) {
      bool const refocus = r.h.Run(form, 0, Scene(r.frame, 33000));
      if (refocus) break;
      if (r.h.outOfBandFrames > 0) {
        ++outs;
        EXPECT_EQ(r.h.outOfBandFrames, outs);
      }
    }
    ASSERT_LT(n, 40u) << form;
    EXPECT_EQ(outs, 4u) << form;
    EXPECT_EQ(r.h.bHintSceneChanged, 1);
    EXPECT_EQ(r.h.bandsValid, 0);
    EXPECT_EQ(r.h.outOfBandFrames, 0u);
    // The next frame clears the flag; the new scene settles and holds.
    r.h.Run(form, 0, Scene(r.frame++, 33000));
    EXPECT_EQ(r.h.bHintSceneChanged, 0);
    EXPECT_EQ(r.Until(form, 33000, 300), 0u) << form;
  }
}

// The band gate: the bands are taken only after `settleFrames` frames in a
// row on which one of the frame's two band-gate flags or one of the primary
// channel's copies is set. With none set (the capture's frames carry 0) the
// hint only collects: no bands, and a contrast that falls to a third never
// refocuses, unless `settleFrames` is 0. A frame without a flag in the
// middle of the count starts it again.
TEST(AFFocusHint, TheBandGateHoldsTheBandsUntilTheSceneHasSettled) {
  struct Case {
    char const* what;
    uint8_t gate[2], primary[2];
    uint32_t settleFrames;
    bool bands;
  } const cases[] = {
      {"no flag", {0, 0}, {0, 0}, 3, false},
      {"no flag, no settling asked", {0, 0}, {0, 0}, 0, true},
      {"the frame's first flag", {1, 0}, {0, 0}, 3, true},
      {"the frame's second flag", {0, 1}, {0, 0}, 3, true},
      {"the primary channel's first copy", {0, 0}, {1, 0}, 3, true},
      {"the primary channel's second copy", {0, 0}, {0, 1}, 3, true},
  };
  for (auto form : {CAFFocusHint::kFirst, CAFFocusHint::kSecond}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      CAFFocusHint h;
      float const upright[3] = {0.0f, 1.0f, 0.0f};
      h.Start(upright);
      h.settleFrames = c.settleFrames;
      uint32_t frame = 0, refocuses = 0;
      auto run = [&](uint64_t score, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k, ++frame) {
          sAFHintFrame f = Scene(frame, score);
          for (int i = 0; i < 2; ++i) f.bandGate[i] = c.gate[i], f.primaryBandGate[i] = c.primary[i];
          if (h.Run(form, 0, f)) ++refocuses;
        }
      };
      run(100000, 40);
      EXPECT_EQ(h.bandsValid != 0, c.bands) << form;
      EXPECT_EQ(refocuses, 0u) << form;
      run(33000, 40);
      EXPECT_EQ(refocuses != 0, c.bands) << form;
      if (!c.bands) {
        EXPECT_EQ(h.bandsValid, 0) << form;
        EXPECT_EQ(h.settleCount, 0u) << form;
      }
    }
  }
}

// A frame without a flag restarts the settle count: two flagged frames,
// one without, then the third flagged frame in a row forms the bands.
TEST(AFFocusHint, AFrameWithoutTheGateRestartsTheSettleCount) {
  CAFFocusHint h;
  float const upright[3] = {0.0f, 1.0f, 0.0f};
  h.Start(upright);
  uint32_t frame = 0;
  auto one = [&](bool gate) {
    sAFHintFrame f = Scene(frame++, 100000);
    f.bandGate[0] = gate;
    h.Run(CAFFocusHint::kSecond, 0, f);
  };
  // Past the warm-up with no flag.
  for (int k = 0; k < 20; ++k) one(false);
  ASSERT_EQ(h.bandsValid, 0);
  one(true), one(true);
  EXPECT_EQ(h.settleCount, 2u);
  EXPECT_EQ(h.bandsValid, 0);
  one(false);
  EXPECT_EQ(h.settleCount, 0u);
  one(true), one(true);
  EXPECT_EQ(h.bandsValid, 0);
  one(true);
  EXPECT_EQ(h.bandsValid, 1);
}

TEST(AFFocusHint, TheBandsOfSevenScoresByHand) {
  CAFFocusHint h;
  h.numHintWindows = 2;
  uint64_t const s[7] = {100, 110, 90, 100, 105, 95, 100};
  for (int k = 0; k < 7; ++k) h.scoreHistory[0][k] = s[k], h.metricHistory[0][k] = static_cast<float>(s[k]);
  for (int k = 0; k < 7; ++k) h.scoreHistory[1][k] = 1000, h.metricHistory[1][k] = 10.0f;
  h.SetAcceptableFocusBands();
  // Mean 100, squares 250 / 6 = 41, sd 6; cv 16 > 3.25: 100 - 3.25 x 6.
  EXPECT_EQ(h.bandScoreMean[0], 100);
  EXPECT_EQ(h.bandScoreSd[0], 6);
  EXPECT_EQ(h.bandScoreLow[0], 80);
  EXPECT_EQ(h.bandScoreHigh[0], 119);
  float const sd = std::sqrt(250.0f / 6.0f);
  EXPECT_NEAR(h.bandMetricLow[0], 100.0f - 3.25f * sd, 1e-3f);
  EXPECT_NEAR(h.bandMetricHigh[0], 100.0f + 3.25f * sd, 1e-3f);
  // A flat window: sd 0, cv 0 < 3.25: 85 % of the mean; the metric band is the mean.
  EXPECT_EQ(h.bandScoreLow[1], 850);
  EXPECT_EQ(h.bandScoreHigh[1], 1000);
  EXPECT_FLOAT_EQ(h.bandMetricLow[1], 10.0f);
  // Centre-weighted table, row 1.
  EXPECT_EQ(h.bandWeight[0], 2u);
  EXPECT_EQ(h.bandWeight[1], 8u);
}

// A window whose spread is large beside its mean (mean / sd 1, below the
// low factor 3.25) takes 85 % of its mean as its low limit, for the score
// and for the brightness alike; the weights follow the centre-weighted
// table for the first 15 windows (1 past it), or are 1 when uniform. Only
// the third form computes the blur bands.
TEST(AFFocusHint, TheBandsOfAWideWindowAndTheWindowWeights) {
  for (bool uniform : {false, true}) {
    CAFFocusHint h;
    h.numHintWindows = 16;
    h.bUniformBandWeights = uniform;
    uint64_t const s[7] = {0, 20, 0, 20, 0, 20, 10};
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 7; ++k) h.scoreHistory[i][k] = s[k], h.metricHistory[i][k] = static_cast<float>(s[k]);
    h.bandSharpLow[0][0] = -7.0;
    h.SetAcceptableFocusBands();
    // Mean 10, squares 600 / 6 = 100, sd 10; cv 1 < 3.25: 85 % of 10.
    EXPECT_EQ(h.bandScoreMean[0], 10);
    EXPECT_EQ(h.bandScoreSd[0], 10);
    EXPECT_EQ(h.bandScoreLow[0], 8);
    EXPECT_EQ(h.bandScoreHigh[0], 42);
    EXPECT_FLOAT_EQ(h.bandMetricSd[0], 10.0f);
    EXPECT_FLOAT_EQ(h.bandMetricLow[0], 8.5f);
    EXPECT_FLOAT_EQ(h.bandMetricHigh[0], 42.5f);
    EXPECT_EQ(h.bandSharpLow[0][0], -7.0);  // the first two forms leave the blur bands
    uint64_t const table[15] = {2, 8, 16, 8, 2, 4, 16, 16, 16, 4, 2, 8, 16, 8, 2};
    for (int i = 0; i < 16; ++i) {
      uint64_t const w = uniform || i == 15 ? 1 : table[i];
      EXPECT_EQ(h.bandWeight[i], w) << i << " uniform " << uniform;
      EXPECT_EQ(h.bandWeightA[i], static_cast<float>(w)) << i;
      EXPECT_EQ(h.bandWeightB[i], static_cast<float>(w)) << i;
    }
    h.SetAcceptableFocusBandsV3();
    EXPECT_EQ(h.bandSharpLow[0][0], 0.0);  // a history of zeros: mean and sd 0
  }
}

TEST(AFFocusHint, TheBlurBandsKeepTheirLowEndAboveZero) {
  CAFFocusHint h;
  h.numHintWindows = 1;
  double const v[7] = {1.0, 9.0, 1.0, 9.0, 1.0, 9.0, 5.0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 7; ++k) h.sharpHistory[j][0][k] = v[k];
  h.bandSharpLowFraction = 0.7;  // as the tuning sets it
  h.SetAcceptableFocusBandsV3();
  double const mean = 35.0 / 7.0;
  double sv = 0.0;
  for (double x : v) sv += (x - mean) * (x - mean);
  double const sd = std::sqrt(static_cast<float>(sv / 6.0));
  EXPECT_NEAR(h.bandSharpLow[0][0], mean - 3.0 * sd, 1e-6);  // value 0 may go below zero
  EXPECT_NEAR(h.bandSharpLow[1][0], mean * 0.7, 1e-6);  // values 1 and 2 fall back to the fraction
  EXPECT_LT(h.bandSharpLow[1][0], h.bandSharpHigh[1][0]);
  EXPECT_NEAR(h.bandSharpHigh[2][0], mean + 3.0 * sd, 1e-6);
}

TEST(AFFocusHint, TheOrientationVote) {
  struct Case {
    uint32_t channel;
    float x, y, z;
    int orientation;  // after eight equal samples; -1 = unchanged (0)
  } const cases[] = {
      {0, 0.0f, 1.0f, 0.0f, 1},    // 90 degrees
      {0, -1.0f, 0.0f, 0.0f, 0},   // x mirrored for channels 0 and 1: 0 degrees
      {2, -1.0f, 0.0f, 0.0f, 2},   // not mirrored: 180 degrees
      {2, 0.0f, -1.0f, 0.0f, 3},   // 270 degrees
      {2, 1.0f, -0.05f, 0.0f, 0},  // just below 360 rounds to 4, counted as 0
      {0, 0.0f, 0.3f, -0.95f, 4},  // lying face up: z2 / n above 0.81
      {0, 0.0f, 0.3f, 0.95f, 5},
      {0, 0.0f, 0.0f, 0.9f, 5},    // n 0.81 is inside 0.7225 .. 1.3225
      {0, 0.0f, 0.0f, 0.86f, 5},   // n 0.7396: just inside
      {2, 0.0f, 1.145f, 0.0f, 1},  // n 1.311: just inside
      {0, 0.0f, 0.44f, 0.9f, 1},   // z2 / n 0.807: not above 0.81, the angle votes
      {0, 0.0f, 0.0f, 0.8f, -1},   // n 0.64: too short, no vote
      {0, 0.0f, 1.2f, 0.0f, -1},   // n 1.44: too long
  };
  for (auto const& c : cases) {
    CAFFocusHint h;
    sAFHintFrame f;
    f.gravityValid = true;
    f.gravity[0] = c.x, f.gravity[1] = c.y, f.gravity[2] = c.z;
    for (int k = 0; k < 8; ++k) h.Run(CAFFocusHint::kFirst, c.channel, f);
    EXPECT_EQ(h.orientation, c.orientation < 0 ? 0 : c.orientation) << c.x << " " << c.y << " " << c.z;
    if (c.orientation < 0) {
      EXPECT_EQ(h.orientIndex, 0u);
    }
  }
  // Four votes of eight are not enough; five are.
  CAFFocusHint h;
  sAFHintFrame f;
  f.gravityValid = true;
  f.gravity[1] = 1.0f;
  for (int k = 0; k < 4; ++k) h.Run(CAFFocusHint::kFirst, 2, f);
  EXPECT_EQ(h.orientation, 0);
  h.Run(CAFFocusHint::kFirst, 2, f);
  EXPECT_EQ(h.orientation, 1);
  // A failed read leaves everything as it was.
  f.gravityValid = false;
  uint32_t const index = h.gravityChangeIndex;
  h.Run(CAFFocusHint::kFirst, 2, f);
  EXPECT_EQ(h.gravityChangeIndex, index);
}

TEST(AFFocusHint, MotionSetsTheBandsTwoThenOne) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40), 0u);
  ASSERT_EQ(r.h.bandsValid, 1);
  // One jolt: the bands become 2 and the test ends there.
  sAFHintFrame f = Scene(r.frame++, 100000);
  f.gravity[0] = 0.5f, f.gravity[1] = 0.866f;
  EXPECT_FALSE(r.h.Run(CAFFocusHint::kFirst, 0, f));
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(r.h.bandScoreLow[i], 2);
    EXPECT_EQ(r.h.bandScoreHigh[i], 0);
  }
  EXPECT_EQ(r.h.bandWeight[0], 1u);

  // Motion on every one of 20 updates: the bands become 1 and the test goes
  // on; the still picture is then out of band in every window, and the
  // fifth such frame refocuses.
  HintRun q;
  ASSERT_EQ(q.Until(CAFFocusHint::kFirst, 100000, 40), 0u);
  bool refocused = false;
  int n = 0;
  for (; n < 40 && !refocused; ++n) {
    sAFHintFrame g = Scene(q.frame++, 100000);
    float const a = 0.2f * static_cast<float>(n % 2);  // a swing of 0.2 rad each update
    g.gravity[0] = std::sin(a), g.gravity[1] = std::cos(a);
    refocused = q.h.Run(CAFFocusHint::kFirst, 0, g);
    if (n == 20) {
      ASSERT_FALSE(refocused);
      EXPECT_EQ(q.h.bandScoreLow[0], 1);
      EXPECT_EQ(q.h.bandScoreHigh[0], 0);
      EXPECT_GE(q.h.outOfBandFrames, 1u);
    }
  }
  EXPECT_TRUE(refocused);
  EXPECT_GT(n, 20);
  EXPECT_LE(n, 25);

  // The recent-motion values: the largest of the newest three changes and
  // the smallest of the newest twenty.
  CAFFocusHint m;
  for (uint32_t k = 0; k < 32; ++k) m.gravityChange[k] = 0.5f;
  m.gravityChangeIndex = 10;
  m.gravityChange[9] = 0.001f, m.gravityChange[8] = 0.003f, m.gravityChange[7] = 0.002f;
  m.gravityChange[22] = 0.0001f;  // 20th newest
  m.gravityChange[21] = 0.00001f;  // 21st newest: not counted
  sAFHintFrame g;
  m.Run(CAFFocusHint::kFirst, 0, g);
  EXPECT_FLOAT_EQ(m.maxRecentMotion, 0.003f);
  EXPECT_FLOAT_EQ(m.minRecentMotion, 0.0001f);
}

TEST(AFFocusHint, AFaceWithoutAReferenceRefocusesAtOnce) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40), 0u);
  sAFHintFrame f = Scene(r.frame++, 100000);
  f.faceSize = (40u << 16) | 40u, f.faceIndex = 3;
  f.refFaceIndex = -1;
  EXPECT_TRUE(r.h.Run(CAFFocusHint::kFirst, 0, f));
  EXPECT_EQ(r.h.bHintAltQuality, 1);
  EXPECT_EQ(r.h.numHintWindows, 1u);
}

TEST(AFFocusHint, AFaceOfAnotherHeightRunsTheBandTestUnlessTheRoleChanged) {
  for (uint8_t role : {0, 1}) {
    HintRun r;
    ASSERT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40), 0u);
    sAFHintFrame f = Scene(r.frame++, 100000);
    f.faceSize = (40u << 16) | 40u, f.faceIndex = 3;
    f.refFaceIndex = 0, f.refFaceWidth = 40, f.refFaceHeight = 39;  // 98 % of 40 is 39
    r.h.bRoleChangedDuringHint = role;
    EXPECT_EQ(r.h.Run(CAFFocusHint::kFirst, 0, f), role == 1);
    EXPECT_EQ(r.h.bHintAltQuality, 1);
  }
}

TEST(AFFocusHint, NoWatchedWindowRefocusesEveryLimit) {
  HintRun r;
  uint32_t const first = r.Until(CAFFocusHint::kFirst, 100000, 40, 0);
  ASSERT_GT(first, 0u);
  EXPECT_EQ(r.h.numHintWindows, 0u);
  // After a refocus: seven frames of warm-up, the gate's three, then five out.
  EXPECT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40, 0), 7u + 3u + 4u);
  EXPECT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40, 0), 7u + 3u + 4u);
}

TEST(AFFocusHint, AFaceAppearingRaisesTheLimitToTen) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kSecond, 100000, 40), 0u);
  // A face of the reference's size appears on window 4 of an in-band scene:
  // the limit becomes 10 and the frames are counted even in band.
  uint32_t n = 0;
  for (; n < 20; ++n) {
    sAFHintFrame f = Scene(r.frame++, 100000);
    f.faceSize = (40u << 16) | 30u, f.faceIndex = 4;
    f.refFaceIndex = 0, f.refFaceWidth = 40, f.refFaceHeight = 30;
    r.h.outOfBandFramesLimit = 5;  // the tuning's value before every test
    if (r.h.Run(CAFFocusHint::kSecond, 0, f)) break;
    EXPECT_EQ(r.h.outOfBandFramesLimit, 10u);
    EXPECT_EQ(r.h.bFaceAppeared, 1);
  }
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(r.h.bFaceAppeared, 0);
}

// The last scan's angle and times are taken once, when the bands are: a
// scan wider than the limit sets the first form's bands to 3 and raises the
// second form's motion flag; later values of the frame are not read.
TEST(AFFocusHint, AWideLastScanIsTakenWhenTheBandsAre) {
  struct Case {
    CAFFocusHint::Form form;
    float angle;
    int64_t low;      // bandScoreLow[0] after the bands (3 = forced)
    uint8_t motion;   // bHintMotion
  } const cases[] = {
      {CAFFocusHint::kFirst, 0.05f, 3, 0},
      {CAFFocusHint::kFirst, 0.044f, -1, 0},  // at the limit: the computed bands
      {CAFFocusHint::kSecond, 0.05f, -1, 1},
      {CAFFocusHint::kSecond, 0.044f, -1, 0},
  };
  for (Case const& c : cases) {
    HintRun r;
    bool taken = false;
    for (int n = 0; n < 20 && !taken; ++n) {
      sAFHintFrame f = Scene(r.frame++, 100000);
      f.maxScanAngle = c.angle;
      f.scanStartTime = 0xFFFFFF00ull, f.scanEndTime = 0x100000500ull;  // 0x600 counts
      EXPECT_FALSE(r.h.Run(c.form, 0, f));
      taken = r.h.bandsValid != 0;
    }
    ASSERT_TRUE(taken) << c.form;
    EXPECT_FLOAT_EQ(r.h.maxScanAngle, c.angle) << c.form;
    EXPECT_EQ(r.h.scanStartTime, 0xFFFFFF00ull) << c.form;
    EXPECT_EQ(r.h.scanEndTime, 0x100000500ull) << c.form;
    EXPECT_EQ(r.h.scanDuration, 0x600u / 6) << c.form;
    if (c.low == 3) {
      for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(r.h.bandScoreLow[i], 3) << i;
      EXPECT_EQ(r.h.bandScoreHigh[0], 0);
    } else {
      EXPECT_GT(r.h.bandScoreHigh[0], 100000) << c.form;
    }
    EXPECT_EQ(r.h.bHintMotion, c.motion) << c.form;
    sAFHintFrame f = Scene(r.frame++, 100000);
    f.maxScanAngle = 0.5f, f.scanStartTime = 7, f.scanEndTime = 9;
    r.h.Run(c.form, 0, f);
    EXPECT_FLOAT_EQ(r.h.maxScanAngle, c.angle) << c.form;
    EXPECT_EQ(r.h.scanDuration, 0x600u / 6) << c.form;
  }
}

// A reference face of the largest sizes: the sum of the two squares passes
// 32 bits and the face still agrees with a rectangle of its own size.
TEST(AFFocusHint, TheLargestReferenceFaceAgreesWithItsRectangle) {
  HintRun r;
  for (int n = 0; n < 7; ++n) {
    sAFHintFrame f = Scene(r.frame++, 100000);
    f.faceSize = 0xFFFFFFFFu, f.faceIndex = 2;
    f.refFaceIndex = 0, f.refFaceWidth = 0xFFFF, f.refFaceHeight = 0xFFFF;
    r.h.Run(CAFFocusHint::kSecond, 0, f);
  }
  EXPECT_NEAR(r.h.faceDiag, 65535.0f * std::sqrt(2.0f), 1.0f);
  EXPECT_EQ(r.h.bHintAltQuality, 1);
  EXPECT_EQ(r.h.bFaceSizeStable, 1);
}

TEST(AFFocusHint, TheFocusNowWaitLastsOnlyWhileTheRequestIsOpen) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kFirst, 100000, 40), 0u);
  uint64_t const start = Scene(r.frame, 0).now;
  // An open request: the test never decides, the wait grows.
  for (int k = 0; k < 30; ++k) {
    sAFHintFrame f = Scene(r.frame++, 33000);
    f.refocusRequested = f.focusNowOpen = true;
    EXPECT_FALSE(r.h.Run(CAFFocusHint::kFirst, 0, f));
  }
  EXPECT_EQ(r.h.focusNowWaitStart, start);
  EXPECT_EQ(r.h.focusNowWaitElapsed, static_cast<uint32_t>(Scene(r.frame - 1, 0).now - start) / 6);
  EXPECT_EQ(r.h.outOfBandFrames, 0u);
  // Answered while the byte is still set: the wait values are cleared and
  // the changed scene is tested again.
  uint32_t n = 0;
  for (; n < 10; ++n) {
    sAFHintFrame f = Scene(r.frame++, 33000);
    f.refocusRequested = true;
    if (r.h.Run(CAFFocusHint::kFirst, 0, f)) break;
    EXPECT_EQ(r.h.focusNowWaitStart, 0u);
  }
  EXPECT_EQ(n, 4u);
}

TEST(AFFocusHint, BusyFramesRestartTheHint) {
  struct Case {
    CAFFocusHint::Form form;
    bool oneShot, tracking, pdaf;
    uint32_t bracket;
    bool restarts;
  } const cases[] = {
      {CAFFocusHint::kFirst, true, false, false, 0, true},  {CAFFocusHint::kFirst, false, true, false, 0, true},
      {CAFFocusHint::kFirst, false, false, true, 0, true},  {CAFFocusHint::kSecond, false, false, true, 0, false},
      {CAFFocusHint::kSecond, false, false, false, 2, true},
  };
  for (auto const& c : cases) {
    HintRun r;
    ASSERT_EQ(r.Until(c.form, 100000, 40), 0u);
    sAFHintFrame f = Scene(r.frame++, 100000);
    f.oneShotBusy = c.oneShot, f.trackingBusy = c.tracking, f.pdafBusy = c.pdaf, f.bracketState = c.bracket;
    r.h.Run(c.form, 0, f);
    EXPECT_EQ(r.h.bandsValid == 0 && r.h.warmupCount == 0, c.restarts) << c.oneShot << c.tracking << c.pdaf;
  }
}

// Header words as a host or a statistics block can leave them.
TEST(AFFocusHint, WatchedWindowsFromAnyHeader) {
  struct Case {
    uint32_t sizes;  // windows 0 .. sizes-1 have a size word
    uint16_t floating, face;
    uint32_t faceSize;
    uint32_t watched;
  } const cases[] = {
      {16, 0xFFFF, 0xFFFF, 0, 16}, {16, 3, 0xFFFF, 0, 15},   {16, 40, 0xFFFF, 0, 16},
      {0, 0xFFFF, 0xFFFF, 0, 0},   {16, 0xFFFF, 5, 0x10, 1}, {16, 5, 5, 0x10, 0},
      {16, 0xFFFF, 16, 0x10, 0},   {16, 0xFFFF, 0xFFFE, 0x10, 0},
  };
  for (auto const& c : cases) {
    CAFFocusHint h;
    sAFHintFrame f;
    for (uint32_t i = 0; i < c.sizes; ++i) f.windowSize[i] = 1;
    f.floatingIndex = c.floating, f.faceIndex = c.face, f.faceSize = c.faceSize;
    for (int k = 0; k < 20; ++k) h.Run(CAFFocusHint::kSecond, 0, f);
    EXPECT_EQ(h.numHintWindows, c.watched) << c.floating << " " << c.face;
    EXPECT_EQ(h.bUniformBandWeights, c.watched == 16);
    if (c.face >= 16) {
      EXPECT_EQ(h.bHintAltQuality, 0);
    }
  }
}

TEST(AFFocusHint, ResetKeepsTheHistories) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kSecond, 100000, 40), 0u);
  r.h.bFaceAppeared = r.h.bHintMotion = r.h.bRoleChangedDuringHint = 1;
  r.h.Reset();
  EXPECT_EQ(r.h.bandsValid, 0);
  EXPECT_EQ(r.h.warmupCount, 0u);
  EXPECT_EQ(r.h.bFaceAppeared + r.h.bHintMotion + r.h.bRoleChangedDuringHint, 0);
  EXPECT_NE(r.h.scoreHistory[0][0], 0u);
  EXPECT_NE(r.h.bandScoreHigh[0], 0);
}

namespace {

sAFHintTuningInput Region(uint16_t scene, float fps, bool assist, bool confident) {
  sAFHintTuningInput in;
  in.focusNowType = 1;
  in.sceneWord = scene;
  in.frameRate = static_cast<uint16_t>(fps * 256.0f);
  in.assist = assist, in.confident = confident;
  return in;
}

}  // namespace

TEST(AFFocusHintTuning, TheRowsOfTheFirstForms) {
  struct Case {
    char const* row;
    sAFHintTuningInput in;
    uint32_t k, fractionLow, limit, changeLimit;
    float kMetric, weightFraction, jump, theta;
  } const cases[] = {
      // Scene 10: K = 450 + (10 - 15) x (450 - 325) / 10 = 387.5.
      {"B", Region(10, 30, true, false), 387, 95, 7, 0, 387.5f, 0.55f, 1.5f, 0.02f},
      {"C", Region(10, 30, true, true), 387, 90, 9, 15, 387.5f, 0.40f, 2.5f, 0.02f},
      {"C low scene", Region(3, 30, true, true), 325, 90, 9, 15, 325.0f, 0.35f, 2.5f, 0.02f},
      {"D", Region(16, 30, true, false), 450, 85, 15, 15, 450.0f, 0.666f, 7.0f, 0.02f},
      {"B at 239.9", Region(10, 239.9f, true, false), 387, 95, 55, 0, 387.5f, 0.55f, 1.5f, 0.02f},
      {"E at 240", Region(10, 240, true, true), 300, 85, 30, 15, 300.0f, 0.666f, 7.0f, 0.02f},
      {"E at 30", Region(10, 30, false, true), 300, 85, 5, 15, 300.0f, 0.666f, 7.0f, 0.02f},
      {"E at 60", Region(10, 60, false, true), 300, 85, 7, 15, 300.0f, 0.666f, 7.0f, 0.02f},
      {"F at 240", Region(10, 240, true, false), 240, 85, 5, 0, 240.0f, 0.5f, 10.0f, 0.007f},
  };
  for (auto const& c : cases) {
    CAFFocusHint h;
    h.TuneV1(c.in);
    EXPECT_EQ(h.bandScoreLowK, c.k) << c.row;
    EXPECT_EQ(h.bandScoreHighK, c.k) << c.row;
    EXPECT_FLOAT_EQ(h.metricBandLowK, c.kMetric) << c.row;
    EXPECT_EQ(h.bandScoreLowFraction, c.fractionLow) << c.row;
    EXPECT_EQ(h.outOfBandFramesLimit, c.limit) << c.row;
    EXPECT_EQ(h.hintChangeFrameLimit, c.changeLimit) << c.row;
    EXPECT_FLOAT_EQ(h.outOfBandWeightFraction, c.weightFraction) << c.row;
    EXPECT_FLOAT_EQ(h.scoreJumpPct, c.jump) << c.row;
    EXPECT_FLOAT_EQ(h.gravityChangeThreshold, c.theta) << c.row;
  }
  // Row A, and row F on boards 80 to 83 (not for channel 1).
  CAFFocusHint a;
  sAFHintTuningInput in;
  in.confident = true;
  a.TuneV1(in);
  EXPECT_EQ(a.bandScoreLowK, 300u);
  EXPECT_EQ(a.hintChangeFrameLimit, 15u);
  EXPECT_EQ(a.facePctLimit, 80u);
  for (uint32_t channel : {0u, 1u}) {
    CAFFocusHint f;
    sAFHintTuningInput r = Region(10, 30, false, false);
    r.boardId = 81, r.channel = channel;
    f.TuneV1(r);
    EXPECT_EQ(f.bandScoreLowK, channel == 1 ? 240u : 750u);
    EXPECT_EQ(f.settleFrames, 0u);
    EXPECT_EQ(f.warmupFrames, 5u);
  }
  // A focus-now type above 2 leaves the rows' fields alone.
  CAFFocusHint o;
  sAFHintTuningInput odd;
  odd.focusNowType = 3;
  o.outOfBandFramesLimit = 77;
  o.TuneV1(odd);
  EXPECT_EQ(o.outOfBandFramesLimit, 77u);
}

TEST(AFFocusHintTuning, ZoomAndGainWidenTheBands) {
  sAFHintTuningInput in;
  in.size[0] = 4000, in.size[1] = 3000, in.scale[0] = in.scale[1] = 250;  // ratio 4
  EXPECT_FLOAT_EQ(CAFFocusHint::ZoomRatio(in), 4.0f);
  CAFFocusHint other;
  other.TuneV1(in);
  EXPECT_FLOAT_EQ(other.scoreBandFactor, 1.0f);
  EXPECT_FLOAT_EQ(other.metricBandFactor, 5.0f);
  in.channel = 1, in.multiCamFocus = true;
  CAFFocusHint mc;
  mc.TuneV1(in);
  EXPECT_FLOAT_EQ(mc.scoreBandFactor, 1.06f);
  EXPECT_FLOAT_EQ(mc.metricBandFactor, 1.06f * 5.0f);

  // Gain 90 x on a region request: 1.279 and 1.093.
  sAFHintTuningInput g = Region(10, 30, true, false);
  g.gain[0] = 90 * 256;
  g.gainFloor = 0xFFFF;
  CAFFocusHint h;
  h.TuneV1(g);
  EXPECT_NEAR(h.scoreBandFactor, 1.279f, 5e-4f);
  EXPECT_NEAR(h.metricBandFactor, 7.0f * 1.093f, 7.0f * 5e-4f);
  // The low-light gain caps it: 64 x and below change nothing.
  g.gainFloor = 0, g.lowLightGain = 60 * 256;
  h.TuneV1(g);
  EXPECT_FLOAT_EQ(h.scoreBandFactor, 1.0f);
}

TEST(AFFocusHintTuning, ZoomWordsThatGiveNoRatio) {
  struct Case {
    uint32_t w, h, sw, sh;
  } const cases[] = {
      {0, 0, 1000, 1000},         // 0 / 0
      {4000, 3000, 0, 0},         // a division by zero
      {4000, 3000, 10, 10},       // 100 x: 11 or more
      {0xFFFFFFFF, 3000, 999, 1000},  // products beyond 32 bits
      {70000, 0, 1000, 1000},     // cut to 16 bits
  };
  for (auto const& c : cases) {
    sAFHintTuningInput in;
    in.size[0] = c.w, in.size[1] = c.h, in.scale[0] = c.sw, in.scale[1] = c.sh;
    float const r = CAFFocusHint::ZoomRatio(in);
    EXPECT_TRUE(r >= 0.0f && r < 11.0f) << c.w << " " << c.sw;
  }
}

TEST(AFFocusHintTuning, TheThirdFormKeepsTheBandFactors) {
  struct Case {
    uint32_t channel;
    sAFHintTuningInput in;
    double k1, k23, fraction;
    float jump;
    uint32_t limit;
  } const cases[] = {
      {1, sAFHintTuningInput{}, 3.0, 10.0, 0.5, 20.0f, 5},
      {0, sAFHintTuningInput{}, 2.0, 9.0, 0.7, 20.0f, 5},
      {0, Region(10, 240, true, true), 2.0, 9.0, 0.7, 11.0f, 5},
      // Scene 10: k = 3 + (10 - 15) x (3 - 4) / 10 = 3.5.
      {1, Region(10, 30, true, true), 3.5, static_cast<double>(3.5f * 3.33f), static_cast<double>(0.55f), 4.0f, 9},
      {0, Region(10, 30, true, false), 3.5, 3.5 * 4.5, static_cast<double>(0.8f), 2.5f, 7},
      {0, Region(20, 30, true, false), 3.0, 13.5, 0.7, 11.0f, 15},
  };
  for (auto const& c : cases) {
    CAFFocusHint h;
    h.scoreBandFactor = 1.5f, h.metricBandFactor = 9.0f;
    sAFHintTuningInput in = c.in;
    in.channel = c.channel;
    h.TuneV3(in);
    EXPECT_DOUBLE_EQ(h.bandSharpLowK1, c.k1) << c.channel << " " << in.sceneWord;
    EXPECT_DOUBLE_EQ(h.bandSharpHighK23, c.k23) << c.channel << " " << in.sceneWord;
    EXPECT_DOUBLE_EQ(h.bandSharpLowFraction, c.fraction) << c.channel << " " << in.sceneWord;
    EXPECT_FLOAT_EQ(h.sharpJumpPct[2], c.jump);
    EXPECT_EQ(h.outOfBandFramesLimit, c.limit);
    EXPECT_FLOAT_EQ(h.scoreBandFactor, 1.5f);
    EXPECT_FLOAT_EQ(h.metricBandFactor, 9.0f);
    EXPECT_EQ(h.bandScoreLowK, 300u);
  }
}

// The tunings' remaining values, one situation a case: the face factors,
// the scene bases, the zoom's ends, the gain's ends, the first rows'
// limits and the boards of the last row.
TEST(AFFocusHintTuning, TheRemainingValuesByCase) {
  auto zoom = [](uint32_t size, uint32_t scale) {
    sAFHintTuningInput in;
    in.size[0] = in.size[1] = size, in.scale[0] = in.scale[1] = scale;
    return in;
  };
  auto gain = [](uint16_t g0) {
    sAFHintTuningInput in = Region(20, 30, false, true);
    in.lowLightGain = 65535, in.gain[0] = g0;
    return in;
  };
  {
    CAFFocusHint h;
    h.TuneV1(Region(3, 30, true, false));
    EXPECT_DOUBLE_EQ(h.faceBandFactor, 1.75);
    EXPECT_EQ(h.bandScoreLowK, 325u);
    sAFHintTuningInput alt = Region(3, 30, true, false);
    alt.altTuning = true;
    h.TuneV1(alt);
    EXPECT_EQ(h.bandScoreLowK, 650u);
    h.TuneV1(Region(2, 30, true, false));
    EXPECT_EQ(h.bandScoreLowK, 250u);
    alt.confident = true;
    h.TuneV3(alt);
    EXPECT_DOUBLE_EQ(h.bandSharpLowK1, static_cast<double>(3.25f));
  }
  {
    CAFFocusHint h;
    sAFHintTuningInput in;
    in.channel = 1, in.multiCamFocus = true;
    h.bRoleChangedDuringHint = 1;
    h.TuneV1(in);
    EXPECT_DOUBLE_EQ(h.faceBandFactor, static_cast<double>(0.95f));
    EXPECT_EQ(h.hintChangeFrameLimit, 1u);  // row A, not confident
    EXPECT_FLOAT_EQ(h.maxScanAngleLimit, 0.088f);
  }
  {
    CAFFocusHint h;
    h.TuneV1(zoom(6000, 180));  // 5.56: above the low end of 5
    EXPECT_FLOAT_EQ(h.scoreBandFactor, 6000.0f / 1080.0f * 0.02f + 0.9f);
    h.TuneV1(zoom(10800, 95));  // 10.53: still a ratio, above the high end
    EXPECT_FLOAT_EQ(h.scoreBandFactor, 1.1f);
    h.TuneV1(gain(33280));  // G 130: the top multipliers
    EXPECT_FLOAT_EQ(h.scoreBandFactor, 1.6f);
    EXPECT_FLOAT_EQ(h.metricBandFactor, 7.0f * 1.2f);
    h.TuneV1(gain(16512));  // G 64.5: on the ramp
    EXPECT_FLOAT_EQ(h.scoreBandFactor, 64.5f * 0.010714286f + 0.31428576f);
  }
  {
    CAFFocusHint h;
    sAFHintTuningInput in = Region(10, 30, false, false);
    in.boardId = 83;
    h.TuneV1(in);
    EXPECT_EQ(h.bandScoreLowK, 750u);
    EXPECT_FLOAT_EQ(h.maxScanAngleLimit, 0.066f);
    in.focusNowType = 3;  // no row: only the start frames
    h.settleFrames = 0, h.warmupFrames = 0;
    h.TuneV1(in);
    EXPECT_EQ(h.settleFrames, 1u);
    EXPECT_EQ(h.warmupFrames, 7u);
  }
}

// Every field a tuning writes, over fields that hold values no tuning
// gives: the third form's fixed values and its change limits by
// confidence, the first form's face parameters and start frames on a
// region request, the frame rate and scene word at the rows' edges, the
// pair's zoom ends and the gain's lower end of the metric multiplier.
TEST(AFFocusHintTuning, EveryFieldATuningWritesOverStaleValues) {
  auto stale = [](CAFFocusHint& h) {
    h.facePctLimit = 1, h.faceBandFactor = 9.0, h.faceFrameMultiplier = 9, h.facePosTolerancePct = 1.0f;
    h.bandScoreLowK = h.bandScoreHighK = h.bandScoreLowFraction = 1;
    h.metricBandLowK = h.metricBandHighK = h.metricBandLowFraction = 1.0f;
    h.scoreJumpPct = h.metricJumpPct = h.outOfBandWeightFraction = 1.0f;
    h.outOfBandFramesLimit = h.hintChangeFrameLimit = 99;
    h.maxScanAngleLimit = h.gravityChangeThreshold = 1.0f;
    h.settleFrames = h.warmupFrames = 99;
  };
  struct Third {
    char const* what;
    uint32_t focusNowType;
    sAFHintTuningInput in;
    uint32_t changeLimit;
  } const third[] = {
      {"A confident", 0, Region(10, 30, true, true), 15},
      {"A not confident", 0, Region(10, 30, true, false), 0},
      {"E confident", 1, Region(20, 30, true, true), 15},
      {"E not confident", 1, Region(20, 30, true, false), 0},
  };
  for (Third const& c : third) {
    SCOPED_TRACE(c.what);
    sAFHintTuningInput in = c.in;
    in.focusNowType = c.focusNowType;
    CAFFocusHint h;
    stale(h);
    h.TuneV3(in);
    EXPECT_EQ(h.facePctLimit, 80u);
    EXPECT_DOUBLE_EQ(h.faceBandFactor, 2.0);
    EXPECT_EQ(h.faceFrameMultiplier, 2u);
    EXPECT_FLOAT_EQ(h.facePosTolerancePct, 20.0f);
    EXPECT_EQ(h.bandScoreLowK, 300u);
    EXPECT_EQ(h.bandScoreHighK, 300u);
    EXPECT_EQ(h.bandScoreLowFraction, 85u);
    EXPECT_FLOAT_EQ(h.metricBandLowK, 300.0f);
    EXPECT_FLOAT_EQ(h.metricBandHighK, 300.0f);
    EXPECT_FLOAT_EQ(h.metricBandLowFraction, 85.0f);
    EXPECT_FLOAT_EQ(h.metricJumpPct, 7.0f);
    EXPECT_FLOAT_EQ(h.scoreJumpPct, 7.0f);
    EXPECT_FLOAT_EQ(h.outOfBandWeightFraction, 0.666f);
    EXPECT_FLOAT_EQ(h.maxScanAngleLimit, 0.088f);
    EXPECT_FLOAT_EQ(h.gravityChangeThreshold, 0.02f);
    EXPECT_EQ(h.hintChangeFrameLimit, c.changeLimit);
    EXPECT_EQ(h.settleFrames, 1u);
    EXPECT_EQ(h.warmupFrames, 7u);
  }

  struct First {
    char const* what;
    sAFHintTuningInput in;
    uint32_t k, fractionLow, limit;
  } const first[] = {
      {"B at scene 15", Region(15, 30, true, false), 450, 95, 7},
      // 239.5 x 15 / 30 = 119.75.
      {"D at 239.5", Region(16, 239.5f, true, false), 450, 85, 119},
      {"E at 239.5 without assist", Region(16, 239.5f, false, true), 300, 85, 29},
  };
  for (First const& c : first) {
    SCOPED_TRACE(c.what);
    CAFFocusHint h;
    stale(h);
    h.TuneV1(c.in);
    EXPECT_EQ(h.facePctLimit, 98u);
    EXPECT_EQ(h.faceFrameMultiplier, 2u);
    EXPECT_FLOAT_EQ(h.facePosTolerancePct, 20.0f);
    EXPECT_EQ(h.bandScoreLowK, c.k);
    EXPECT_EQ(h.bandScoreLowFraction, c.fractionLow);
    EXPECT_EQ(h.outOfBandFramesLimit, c.limit);
    EXPECT_EQ(h.settleFrames, 1u);
    EXPECT_EQ(h.warmupFrames, 7u);
  }

  // The pair's zoom ends at 2.5 and 5, the others' upper end at 10.
  struct Zoom {
    uint32_t size, scale;
    bool pair;
    float factor;
  } const zooms[] = {
      {11000, 182, true, 1.1f},                                   // 5.49
      {11000, 440, true, 1.0f},                                   // 2.27: below 2.5
      {9500, 105, false, 9500.0f / 997.0f * 0.02f + 0.9f},        // 9.53
  };
  for (Zoom const& z : zooms) {
    SCOPED_TRACE(z.size * 1000 + z.scale);
    sAFHintTuningInput in;
    in.size[0] = in.size[1] = z.size, in.scale[0] = in.scale[1] = z.scale;
    if (z.pair) in.channel = 1, in.multiCamFocus = true;
    CAFFocusHint h;
    h.TuneV1(in);
    EXPECT_FLOAT_EQ(h.scoreBandFactor, z.factor);
  }

  // Gain 63.5 x: both multipliers still 1.
  sAFHintTuningInput g = Region(20, 30, false, true);
  g.lowLightGain = 65535, g.gain[0] = 16256;
  CAFFocusHint h;
  h.TuneV1(g);
  EXPECT_FLOAT_EQ(h.scoreBandFactor, 1.0f);
  EXPECT_FLOAT_EQ(h.metricBandFactor, 7.0f);
}

TEST(AFFocusHintRecords, TheHintFieldsDecodeFromBothDebugRecords) {
  HintRun r;
  ASSERT_EQ(r.Until(CAFFocusHint::kSecond, 100000, 40), 0u);
  r.h.curSharpMean[2][15] = 2.5, r.h.bandSharpHigh[1][3] = 7.25, r.h.sharpStableWeight[2] = 0x100000002ull;
  r.h.hintTriggerTime = 0x123456789ull;
  // The host's records end at bytes 30,164 and 5,104: the writes stay inside.
  std::vector<uint8_t> cbaf(30164, 0xEE), blur(5104, 0xEE);
  r.h.WriteHostRecords(true, cbaf.data(), blur.data(), true, true, nullptr, 1, 0);
  auto u32 = [&](std::vector<uint8_t> const& v, size_t at) { return AFGet<uint32_t>(v.data(), at); };
  EXPECT_EQ(u32(cbaf, 36), 9u);
  EXPECT_FLOAT_EQ(AFGet<float>(cbaf.data(), 48), 1.0f);  // gravity y
  EXPECT_EQ(cbaf[824], 1);                                // bands valid
  EXPECT_EQ(AFGet64(cbaf.data(), 440), static_cast<uint64_t>(r.h.bandScoreLow[0]));
  EXPECT_EQ(AFGet64(cbaf.data(), 568 + 8 * 8), static_cast<uint64_t>(r.h.bandScoreHigh[8]));
  EXPECT_EQ(AFGet64(cbaf.data(), 696), 2u);
  EXPECT_EQ(u32(cbaf, 860), 5u);
  EXPECT_EQ(cbaf[958], 1);  // the pair's refocus request
  EXPECT_EQ(u32(cbaf, 960), 85u);
  EXPECT_EQ(AFGet<int32_t>(cbaf.data(), 968), -1);
  EXPECT_EQ(AFGet64(cbaf.data(), 25692 + 56 * 3 + 8 * 6), r.h.scoreHistory[3][6]);
  EXPECT_FLOAT_EQ(AFGet<float>(cbaf.data(), 26848 + 28 * 2 + 4), r.h.metricHistory[2][1]);
  EXPECT_EQ(AFGet64(cbaf.data(), 28064), 0x123456789ull);
  EXPECT_EQ(u32(cbaf, 30144), 98u);
  EXPECT_DOUBLE_EQ(AFGet<double>(cbaf.data(), 30148), 1.0);
  EXPECT_EQ(cbaf[884], 0xEE);  // no plan given: its fields untouched
  EXPECT_EQ(u32(blur, 0), 1u);
  EXPECT_DOUBLE_EQ(AFGet<double>(blur.data(), 3248 + 8 * 15), 2.5);
  EXPECT_DOUBLE_EQ(AFGet<double>(blur.data(), 4656 + 8 * 3), 7.25);
  EXPECT_EQ(AFGet64(blur.data(), 5076 + 16), 0x100000002ull);

  // With the plan: its staged estimator values, the narrow-search flag,
  // and the hint's scan, freeze and hint-scan times.
  sAFSearchPlan plan;
  plan.matrixModeConfig[3] = 17, plan.tensorMinQuality = 100.0f, plan.tensorSelectMode = 1, plan.bNarrowSearch = 1;
  r.h.scanStartTime = 0x100000000ull, r.h.scanEndTime = 0x100000600ull, r.h.scanDuration = 256;
  r.h.hintRefocusTime = 77, r.h.hintRefocusDelay = 78, r.h.hintScanStartTime = 79, r.h.hintScanDelay = 80;
  r.h.hintScanPdafConfident = 1;
  r.h.WriteHostRecords(true, cbaf.data(), blur.data(), true, true, &plan, 0, 0);
  EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 914), 75);
  EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 914 + 2 * 3), 17);
  EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 914 + 2 * 4), 42);
  EXPECT_FLOAT_EQ(AFGet<float>(cbaf.data(), 27972), 100.0f);
  EXPECT_EQ(u32(cbaf, 27976), 1u);
  EXPECT_EQ(u32(cbaf, 27980), 1u);
  EXPECT_EQ(AFGet64(cbaf.data(), 28004), 0x100000000ull);
  EXPECT_EQ(AFGet64(cbaf.data(), 28012), 0x100000600ull);
  EXPECT_EQ(u32(cbaf, 28020), 256u);
  EXPECT_EQ(AFGet64(cbaf.data(), 28044), 77u);
  EXPECT_EQ(u32(cbaf, 28052), 78u);
  EXPECT_EQ(AFGet64(cbaf.data(), 28072), 79u);
  EXPECT_EQ(u32(cbaf, 28080), 80u);
  EXPECT_EQ(u32(cbaf, 28084), 1u);
  EXPECT_EQ(u32(cbaf, 884), 13u);  // the plan's count

  // Without the shared record nothing; without the blur measure no blur fields.
  std::vector<uint8_t> c2(30164, 0xEE), b2(5104, 0xEE);
  r.h.WriteHostRecords(false, c2.data(), b2.data(), true, true, nullptr, 0, 0);
  EXPECT_EQ(c2, std::vector<uint8_t>(30164, 0xEE));
  r.h.WriteHostRecords(true, nullptr, b2.data(), false, true, nullptr, 0, 0);
  EXPECT_EQ(b2, std::vector<uint8_t>(5104, 0xEE));
}

// Every field of the hint in the two debug records, set alone to a value
// no other field holds, is read back at the record's offset as the host's
// type (arrays by their last entry, so a stride shows too).
TEST(AFFocusHintRecords, EveryFieldAtItsOffset) {
  enum Kind { kU8, kI16, kU32, kF32, kU64, kF64 };
  struct Case {
    char const* what;
    bool blur;  // in the blur-AF record
    size_t at;
    Kind kind;
    void (*set)(CAFFocusHint&, sAFSearchPlan&, uint64_t);
  };
#define HINT_FIELD(blur, at, kind, field)                                                \
  Case {                                                                                  \
    #field, blur, at, kind, [](CAFFocusHint& h, sAFSearchPlan& p, uint64_t v) {            \
      (void)h, (void)p;                                                                   \
      auto& f = field;                                                                    \
      f = static_cast<std::remove_reference_t<decltype(f)>>(v);                           \
    }                                                                                     \
  }
  Case const cases[] = {
      HINT_FIELD(false, 36, kU32, h.numHintWindows),
      HINT_FIELD(false, 40, kU8, h.bUniformBandWeights),
      HINT_FIELD(false, 52, kF32, h.gravity[2]),
      HINT_FIELD(false, 64, kF32, h.prevGravity[2]),
      HINT_FIELD(false, 192, kF32, h.gravityChange[31]),
      HINT_FIELD(false, 196, kU32, h.gravityChangeIndex),
      HINT_FIELD(false, 207, kU8, h.orientHistory[7]),
      HINT_FIELD(false, 208, kU32, h.orientIndex),
      HINT_FIELD(false, 212, kU8, h.orientation),
      HINT_FIELD(false, 216, kF32, h.gravityDamping),
      HINT_FIELD(false, 280, kF32, h.gravityLogX[15]),
      HINT_FIELD(false, 344, kF32, h.gravityLogY[15]),
      HINT_FIELD(false, 408, kF32, h.gravityLogZ[15]),
      HINT_FIELD(false, 412, kF32, h.maxScanAngle),
      HINT_FIELD(false, 416, kF32, h.maxScanAngleLimit),
      HINT_FIELD(false, 420, kU32, h.gravityLogCount),
      HINT_FIELD(false, 424, kU64, h.bandScoreLowK),
      HINT_FIELD(false, 432, kU64, h.bandScoreHighK),
      HINT_FIELD(false, 560, kU64, h.bandScoreLow[15]),
      HINT_FIELD(false, 688, kU64, h.bandScoreHigh[15]),
      HINT_FIELD(false, 816, kU64, h.bandWeight[15]),
      HINT_FIELD(false, 824, kU8, h.bandsValid),
      HINT_FIELD(false, 828, kU32, h.settleCount),
      HINT_FIELD(false, 832, kU32, h.warmupCount),
      HINT_FIELD(false, 840, kU32, h.outOfBandFrames),
      HINT_FIELD(false, 844, kF32, h.minRecentMotion),
      HINT_FIELD(false, 848, kF32, h.maxRecentMotion),
      HINT_FIELD(false, 852, kU32, h.settleFrames),
      HINT_FIELD(false, 856, kF32, h.hintGain),
      HINT_FIELD(false, 860, kU32, h.outOfBandFramesLimit),
      HINT_FIELD(false, 864, kF32, h.outOfBandWeightFraction),
      HINT_FIELD(false, 868, kU64, h.totalBandWeight),
      HINT_FIELD(false, 876, kU64, h.outOfBandWeight),
      HINT_FIELD(false, 884, kU32, p.numSearchPositions),
      HINT_FIELD(false, 888, kU32, p.searchPosMin),
      HINT_FIELD(false, 892, kU32, p.searchPosMax),
      HINT_FIELD(false, 896, kU32, p.scanRangeLow),
      HINT_FIELD(false, 900, kU32, p.scanRangeHigh),
      HINT_FIELD(false, 904, kU32, p.scanStart),
      HINT_FIELD(false, 908, kU32, p.scanRangeFloor),
      HINT_FIELD(false, 912, kU8, p.bScanStartsAtLow),
      HINT_FIELD(false, 939, kU8, p.searchPos[15]),
      HINT_FIELD(false, 940, kU8, p.bPeakPrediction),
      HINT_FIELD(false, 944, kF32, p.searchKnee),
      HINT_FIELD(false, 948, kF32, p.searchGainLow),
      HINT_FIELD(false, 952, kF32, p.searchGainHigh),
      HINT_FIELD(false, 956, kU8, h.bHintSceneChanged),
      HINT_FIELD(false, 957, kU8, h.bPreFlashFocusHint),
      HINT_FIELD(false, 992, kU8, h.bHintChangeAccumulating),
      HINT_FIELD(false, 994, kI16, h.hintChangeSum),
      HINT_FIELD(false, 996, kU32, h.hintChangeFrames),
      HINT_FIELD(false, 1000, kU32, h.hintChangeFrameLimit),
      HINT_FIELD(false, 25672, kU64, h.bandScoreLowFraction),
      HINT_FIELD(false, 25680, kF32, h.metricBandLowK),
      HINT_FIELD(false, 25684, kF32, h.metricBandHighK),
      HINT_FIELD(false, 25688, kF32, h.metricBandLowFraction),
      HINT_FIELD(false, 26580, kU64, h.scoreHistory[15][6]),
      HINT_FIELD(false, 26708, kU64, h.curScoreMean[15]),
      HINT_FIELD(false, 26836, kU64, h.prevScoreMean[15]),
      HINT_FIELD(false, 26844, kF32, h.scoreJumpPct),
      HINT_FIELD(false, 27292, kF32, h.metricHistory[15][6]),
      HINT_FIELD(false, 27356, kF32, h.curMetricMean[15]),
      HINT_FIELD(false, 27420, kF32, h.prevMetricMean[15]),
      HINT_FIELD(false, 27424, kF32, h.metricJumpPct),
      HINT_FIELD(false, 27548, kU64, h.bandScoreMean[15]),
      HINT_FIELD(false, 27676, kU64, h.bandScoreSd[15]),
      HINT_FIELD(false, 27744, kF32, h.bandMetricMean[15]),
      HINT_FIELD(false, 27808, kF32, h.bandMetricSd[15]),
      HINT_FIELD(false, 27872, kF32, h.bandMetricLow[15]),
      HINT_FIELD(false, 27936, kF32, h.bandMetricHigh[15]),
      HINT_FIELD(false, 27940, kU32, h.warmupFrames),
      HINT_FIELD(false, 27944, kU32, h.stableScoreFrames),
      HINT_FIELD(false, 27948, kU32, h.stableMetricFrames),
      HINT_FIELD(false, 27952, kU32, h.hintSceneWord),
      HINT_FIELD(false, 27956, kU64, h.scoreStableWeight),
      HINT_FIELD(false, 27964, kU64, h.metricStableWeight),
      HINT_FIELD(false, 27972, kF32, p.tensorMinQuality),
      HINT_FIELD(false, 27976, kU32, p.tensorSelectMode),
      HINT_FIELD(false, 27980, kU32, p.bNarrowSearch),
      HINT_FIELD(false, 27984, kF32, h.gravityChangeThreshold),
      HINT_FIELD(false, 27988, kU32, h.bHoldSearchSetupDone),
      HINT_FIELD(false, 27992, kF32, p.rangeRestrictHigh),
      HINT_FIELD(false, 27996, kF32, p.rangeRestrictLow),
      HINT_FIELD(false, 28000, kU32, p.bRangeRestricted),
      HINT_FIELD(false, 28004, kU64, h.scanStartTime),
      HINT_FIELD(false, 28012, kU64, h.scanEndTime),
      HINT_FIELD(false, 28020, kU32, h.scanDuration),
      HINT_FIELD(false, 28024, kU64, h.focusNowWaitStart),
      HINT_FIELD(false, 28032, kU64, h.focusNowWaitNow),
      HINT_FIELD(false, 28040, kU32, h.focusNowWaitElapsed),
      HINT_FIELD(false, 28044, kU64, h.hintRefocusTime),
      HINT_FIELD(false, 28052, kU32, h.hintRefocusDelay),
      HINT_FIELD(false, 28056, kU32, h.gravityLogCountAtBands),
      HINT_FIELD(false, 28060, kU32, h.hintFrameRate),
      HINT_FIELD(false, 28064, kU64, h.hintTriggerTime),
      HINT_FIELD(false, 28072, kU64, h.hintScanStartTime),
      HINT_FIELD(false, 28080, kU32, h.hintScanDelay),
      HINT_FIELD(false, 28084, kU32, h.hintScanPdafConfident),
      HINT_FIELD(false, 30144, kU32, h.facePctLimit),
      HINT_FIELD(false, 30148, kF64, h.faceBandFactor),
      HINT_FIELD(false, 30156, kU32, h.faceFrameMultiplier),
      HINT_FIELD(false, 30160, kU32, h.bFaceSizeStable),
      HINT_FIELD(true, 8, kF64, h.bandSharpLowK1),
      HINT_FIELD(true, 16, kF64, h.bandSharpHighK1),
      HINT_FIELD(true, 24, kF64, h.bandSharpLowK23),
      HINT_FIELD(true, 32, kF64, h.bandSharpHighK23),
      HINT_FIELD(true, 40, kF64, h.bandSharpLowFraction),
      HINT_FIELD(true, 936, kF64, h.sharpHistory[0][15][6]),
      HINT_FIELD(true, 2088, kF64, h.sharpHistory[1][15][6]),
      HINT_FIELD(true, 3240, kF64, h.sharpHistory[2][15][6]),
      HINT_FIELD(true, 1064, kF64, h.curSharpMean[0][15]),
      HINT_FIELD(true, 3368, kF64, h.curSharpMean[2][15]),
      HINT_FIELD(true, 2344, kF64, h.prevSharpMean[1][15]),
      HINT_FIELD(true, 3624, kF64, h.bandSharpMean[0][15]),
      HINT_FIELD(true, 4008, kF64, h.bandSharpSd[1][15]),
      HINT_FIELD(true, 4904, kF64, h.bandSharpLow[2][15]),
      HINT_FIELD(true, 4520, kF64, h.bandSharpHigh[0][15]),
      HINT_FIELD(true, 5048, kU32, h.sharpStableFrames[2]),
      HINT_FIELD(true, 5068, kU64, h.sharpOutWeight[2]),
      HINT_FIELD(true, 5092, kU64, h.sharpStableWeight[2]),
      HINT_FIELD(true, 5100, kU32, h.bHintMotion),
  };
#undef HINT_FIELD
  uint64_t v = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CAFFocusHint h;
    sAFSearchPlan plan;
    ++v;
    c.set(h, plan, v);
    std::vector<uint8_t> cbaf(30164, 0), blur(5104, 0);
    h.WriteHostRecords(true, cbaf.data(), blur.data(), true, false, &plan, 0, 0);
    uint8_t const* r = (c.blur ? blur : cbaf).data();
    switch (c.kind) {
      case kU8: EXPECT_EQ(r[c.at], v); break;
      case kI16: EXPECT_EQ(AFGet<int16_t>(r, c.at), static_cast<int16_t>(v)); break;
      case kU32: EXPECT_EQ(AFGet<uint32_t>(r, c.at), v); break;
      case kF32: EXPECT_EQ(AFGet<float>(r, c.at), static_cast<float>(v)); break;
      case kU64: EXPECT_EQ(AFGet64(r, c.at), v); break;
      case kF64: EXPECT_EQ(AFGet<double>(r, c.at), static_cast<double>(v)); break;
    }
  }
  // The words the hint does not keep: 85, then 0, -1, -1, 0 and 0.
  CAFFocusHint h;
  std::vector<uint8_t> cbaf(30164, 0xEE);
  h.WriteHostRecords(true, cbaf.data(), nullptr, false, false, nullptr, 0, 0);
  EXPECT_EQ(AFGet<uint32_t>(cbaf.data(), 960), 85u);
  EXPECT_EQ(cbaf[964], 0);
  EXPECT_EQ(AFGet<int32_t>(cbaf.data(), 968), -1);
  EXPECT_EQ(AFGet<int32_t>(cbaf.data(), 972), -1);
  EXPECT_EQ(AFGet64(cbaf.data(), 976), 0u);
  EXPECT_EQ(AFGet64(cbaf.data(), 984), 0u);
  // The blur record's head: 1, and whether the blur measure is usable.
  std::vector<uint8_t> blur(5104, 0xEE);
  h.WriteHostRecords(true, nullptr, blur.data(), true, true, nullptr, 0, 0);
  EXPECT_EQ(AFGet<uint32_t>(blur.data(), 0), 1u);
  EXPECT_EQ(AFGet<uint32_t>(blur.data(), 4), 1u);
  h.WriteHostRecords(true, nullptr, blur.data(), true, false, nullptr, 0, 0);
  EXPECT_EQ(AFGet<uint32_t>(blur.data(), 4), 0u);
}

TEST(AFFocusHint, TheThirdFormFollowsTheBlurValues) {
  // The scores stay; the blur measure's three values of every window sit
  // still, then value 1 drops to half: out of its band on every window.
  for (uint32_t type : {0u, 1u}) {
    HintRun r;
    auto frame = [&](double sharp1) {
      sAFHintFrame f = Scene(r.frame++, 100000);
      f.focusNowType = type;
      for (uint32_t i = 0; i < 16; ++i) {
        double const ripple = 0.01 * static_cast<double>(r.frame % 3);
        f.sharp[0][i] = 2.0 + ripple, f.sharp[1][i] = sharp1 + ripple, f.sharp[2][i] = 3.0 + ripple;
      }
      return r.h.Run(CAFFocusHint::kThird, 0, f, true);
    };
    for (int k = 0; k < 300; ++k) ASSERT_FALSE(frame(5.0)) << type << " " << k;
    ASSERT_EQ(r.h.bandsValid, 1);
    EXPECT_GT(r.h.bandSharpLow[1][0], 4.9);
    EXPECT_LT(r.h.bandSharpHigh[1][0], 5.1);
    int n = 1;
    for (; n < 40 && !frame(2.5); ++n) {
    }
    // The means fall by about 7 % a frame, within the blur jump of 20 %,
    // so a region request counts them at once too: the fifth refocuses.
    EXPECT_EQ(n, 5) << type;
    EXPECT_EQ(r.h.bHintSceneChanged, 1);
  }
}

// Before its first tuning the hint reports its start values in the
// contrast-AF debug record (as with the firmware's hints off, when no
// tuning runs): the scan-angle limit 0.044, the band constants 325 and 85,
// the settle and warm-up frames 3 and 7, the frame limit 5, the weight
// share 0.666, the jump percentages 7 and the gravity threshold 0.02.
TEST(AFFocusHintRecords, AnUntunedHintReportsItsStartValues) {
  CAFFocusHint h;
  h.Start(nullptr);
  std::vector<uint8_t> cbaf(30164, 0xEE);
  h.WriteHostRecords(true, cbaf.data(), nullptr, false, false, nullptr, 0, 0);
  uint8_t const* c = cbaf.data();
  EXPECT_FLOAT_EQ(AFGet<float>(c, 416), 0.044f);
  EXPECT_EQ(AFGet64(c, 424), 325u);
  EXPECT_EQ(AFGet64(c, 432), 325u);
  EXPECT_EQ(AFGet<uint32_t>(c, 852), 3u);
  EXPECT_EQ(AFGet<uint32_t>(c, 860), 5u);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 864), 0.666f);
  EXPECT_EQ(AFGet64(c, 25672), 85u);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 25680), 325.0f);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 25688), 85.0f);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 26844), 7.0f);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 27424), 7.0f);
  EXPECT_EQ(AFGet<uint32_t>(c, 27940), 7u);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 27984), 0.02f);
}

// While a bracket runs the gravity vectors are logged, 256 at most; the
// record reports the count.
TEST(AFFocusHintRecords, TheGravityLogStopsAt256) {
  CAFFocusHint h;
  sAFHintFrame f;
  f.gravityValid = true;
  f.gravity[1] = 1.0f;
  f.bracketState = 1;
  for (int k = 0; k < 300; ++k) {
    f.gravity[0] = 0.001f * static_cast<float>(k);
    h.Run(CAFFocusHint::kFirst, 2, f);
  }
  std::vector<uint8_t> cbaf(30164, 0);
  h.WriteHostRecords(true, cbaf.data(), nullptr, false, false, nullptr, 0, 0);
  EXPECT_EQ(AFGet<uint32_t>(cbaf.data(), 420), 256u);
  EXPECT_FLOAT_EQ(h.gravityLogX[255], 0.255f);
}
