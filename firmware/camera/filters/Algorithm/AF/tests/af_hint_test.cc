// The focus hint: the orientation vote, motion bands, the window bands, the
// decisions of the first and second forms, faces and the focus-now wait.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "camera/af_hint.h"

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

TEST(AFFocusHint, TheBandsOfSevenScoresByHand) {
  CAFFocusHint h;
  h.numHintWindows = 2;
  uint64_t const s[7] = {100, 110, 90, 100, 105, 95, 100};
  for (int k = 0; k < 7; ++k) h.scoreHistory[0][k] = s[k], h.metricHistory[0][k] = static_cast<float>(s[k]);
  for (int k = 0; k < 7; ++k) h.scoreHistory[1][k] = 1000, h.metricHistory[1][k] = 10.0f;
  h.SetBands(false);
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

TEST(AFFocusHint, TheBlurBandsKeepTheirLowEndAboveZero) {
  CAFFocusHint h;
  h.numHintWindows = 1;
  double const v[7] = {1.0, 9.0, 1.0, 9.0, 1.0, 9.0, 5.0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 7; ++k) h.sharpHistory[j][0][k] = v[k];
  h.SetBands(true);
  double const mean = 35.0 / 7.0;
  double sv = 0.0;
  for (double x : v) sv += (x - mean) * (x - mean);
  double const sd = std::sqrt(static_cast<float>(sv / 6.0));
  EXPECT_NEAR(h.bandSharpLow[0][0], mean - 3.0 * sd, 1e-6);  // value 0 may go below zero
  EXPECT_NEAR(h.bandSharpLow[1][0], mean * 0.85, 1e-6);      // values 1 and 2 fall back to 85 %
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
