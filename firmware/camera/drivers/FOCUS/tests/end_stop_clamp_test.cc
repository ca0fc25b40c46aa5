// The learnt end-stop clamp the closed-loop drivers share, under each
// chip's rules, against stops worked out by hand.
//
// With a constant drive D the model settles at y = 0.1367 x 2D / (1 - 0.7267)
// = D x 0.2734 / 0.2733. A target held at z from the first sample moves
// the output once (0 -> z), so the steady count is n - 2 at the n-th
// sample; mode 2 of the AD5842 weighs the residual in past 60, at the 63rd.
#include "camera/focus_end_stop_clamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using focus_common::EndStopClamp;

constexpr EndStopClamp::Rules kAd5842Rules = focus_common::kAd5842ClampRules;
constexpr EndStopClamp::Rules kAd5843Rules = focus_common::kSignedClampRules;

double Settled(int drive) { return drive * 0.2734 / 0.2733; }

TEST(EndStopClamp, ModeZeroPassesAndModeTwoArms) {
  EndStopClamp c(kAd5842Rules);
  for (int32_t z : {INT32_MIN, -25601, 0, 115201, INT32_MAX}) EXPECT_EQ(c.Compute(z, 5000), z);
  EXPECT_EQ(c.Bottom(), -25600);
  EXPECT_EQ(c.Top(), 115200);
  c.ModeSet(2);
  EXPECT_EQ(c.Bottom(), -28160);
  EXPECT_EQ(c.Top(), 120320);
  EXPECT_EQ(c.Compute(INT32_MAX, 0), 120320);
  EXPECT_EQ(c.Compute(INT32_MIN, 0), -28160);
}

TEST(EndStopClamp, BottomLearntOnceAfterTheWait) {
  // The lens held at 10 um while the model expects 9999.66 (D = 9996): the
  // residual -7439.66 truncates to -7439, q = 2560 + 7439 = 9999 and the
  // bottom clamp q + 2560 = 12559.
  EndStopClamp c(kAd5842Rules);
  c.ModeSet(2);
  ASSERT_NEAR(Settled(9996), 9999.6575, 1e-3);
  for (int n = 1; n <= 62; ++n) {
    ASSERT_EQ(c.Compute(2560, 9996), 2560) << n;
    ASSERT_TRUE(c.BottomArmed()) << n;
  }
  EXPECT_EQ(c.Compute(2560, 9996), 12559);
  EXPECT_FALSE(c.BottomArmed());
  EXPECT_EQ(c.Bottom(), 12559);
  EXPECT_EQ(c.Events(), 1);
  // Learnt once: later targets below it are held, nothing is learnt again.
  for (int n = 0; n < 200; ++n) ASSERT_GE(c.Compute(n % 2 ? 0 : 2560, 9996), 12559);
  EXPECT_EQ(c.Bottom(), 12559);
  // Mode 2 again re-arms and widens.
  c.ModeSet(2);
  EXPECT_TRUE(c.BottomArmed());
  EXPECT_EQ(c.Bottom(), -28160);
  EXPECT_EQ(c.Events(), 0);
}

TEST(EndStopClamp, ChipRules) {
  // 150 steady samples of one target and drive in mode 2. The AD5842
  // learns from a residual of either sign and its top at most 104959 above
  // the bottom (q <= 76799 from -28160); the AD5843 learns the bottom from
  // a negative residual and the top from a positive one, with no bound.
  struct Row {
    char const* what;
    EndStopClamp::Rules rules;
    int32_t z;
    int drive;
    bool bottomLearnt, topLearnt;
    int32_t stop;  // the learnt one, worked by hand (0: not checked)
  } const rows[] = {
      // Lens about 5000 above the model near the bottom (D = 4998, model
      // 4999.83): r = 5000.17 -> 5000, q = 5000, the AD5842's bottom 7560.
      {"5842 bottom, positive residual", kAd5842Rules, 10000, 4998, true, false, 7560},
      {"5843 bottom, positive residual", kAd5843Rules, 10000, 4998, false, false, 0},
      // Top: lens at 90000, model 79999.26 (D = 79970): r = 10000.74 -> 10000,
      // q = 80000, 108160 above the bottom: beyond the AD5842's bound.
      {"5842 top beyond its span", kAd5842Rules, 90000, 79970, false, false, 0},
      {"5843 top, no span bound", kAd5843Rules, 90000, 79970, false, true, 0},
      // Lens at 60000, model 49998.2 (D = 49980): r = 10001.8 -> 10001,
      // q = 49999, 78159 above the bottom: learnt as 47439.
      {"5842 top inside its span", kAd5842Rules, 60000, 49980, false, true, 47439},
      // Lens at 60000 below a model at 69998.6 (D = 69973): the AD5843
      // takes no top from a negative residual, the AD5842 does: r = -9998.6
      // -> -9998, q = 69998, 98158 above the bottom, top 67438.
      {"5842 top, negative residual", kAd5842Rules, 60000, 69973, false, true, 67438},
      {"5843 top, negative residual", kAd5843Rules, 60000, 69973, false, false, 0},
  };
  for (Row const& row : rows) {
    EndStopClamp c(row.rules);
    c.ModeSet(2);
    for (int n = 0; n < 150; ++n) c.Compute(row.z, row.drive);
    EXPECT_EQ(!c.BottomArmed(), row.bottomLearnt) << row.what;
    EXPECT_EQ(!c.TopArmed(), row.topLearnt) << row.what;
    if (row.stop != 0) {
      EXPECT_EQ(row.bottomLearnt ? c.Bottom() : c.Top(), row.stop) << row.what;
    }
    if (!row.bottomLearnt) {
      EXPECT_EQ(c.Bottom(), -28160) << row.what;
    }
    if (!row.topLearnt) {
      EXPECT_EQ(c.Top(), 120320) << row.what;
    }
  }
}

TEST(EndStopClamp, WanderingResidualExtendsThenCounts) {
  // A drive that swings the model by far more than 2 um keeps the spread
  // at or above 512: each time the wait ends it is extended (count back to
  // 29, 90 samples needed), 100 times in mode 2, then events are counted.
  EndStopClamp c(kAd5842Rules);
  c.ModeSet(2);
  for (int n = 0; n < 20000; ++n) c.Compute(2560, (n / 7) % 2 ? 12000 : 0);
  EXPECT_EQ(c.ExtensionsMade(), 100);
  EXPECT_GT(c.Events(), 0);
  EXPECT_TRUE(c.BottomArmed());
  c.ModeSet(0);
  EXPECT_EQ(c.ExtensionsMade(), 0);
}

}  // namespace
