#include <gtest/gtest.h>

#include "Frames.h"
#include "Tracker.h"

namespace wencor {
namespace {

using namespace testing;

TEST(WencorHandStatistics, FrameWithoutPaths) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {}));
  EXPECT_FALSE(tracker.stats.processHandState(tracker.states));
  EXPECT_EQ(tracker.stats.numPaths, 0);
  EXPECT_EQ(tracker.stats.numFingersTouching, 0);
}

TEST(WencorHandStatistics, TwoFingersDownTogether) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {}));
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5}, {1, 0.6, 0.5}}));
  const HIDHandStatistics& s = tracker.stats;
  EXPECT_EQ(s.t_firstFingerTouchDown, ticks(1008));
  EXPECT_EQ(s.t_recentFingerTouchDown, ticks(1008));
  EXPECT_EQ(s.pathID_recentFingerTouched, 2);
  EXPECT_EQ(s.timeBetweenMostRecentTouches(), 0);
  EXPECT_EQ(s.numFingersTouching, 2);
  EXPECT_EQ(s.maxFingersTouching, 2);
  EXPECT_EQ(s.numPaths, 2);
  EXPECT_EQ(s.timeSinceFingerTouch(), 0);
}

TEST(WencorHandStatistics, LiftOffs) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}, {1, 0.6, 0.5}}));
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5, 0}, {1, 0.6, 0.5, 0}}));
  const HIDHandStatistics& s = tracker.stats;
  EXPECT_EQ(s.t_recentFingerLiftoff, ticks(1008));
  EXPECT_EQ(s.pathID_recentFingerLifted, 1) << "the second lift-off has the same time: not newer";
  EXPECT_EQ(s.recentFingerLiftoffLocation, (HIDPoint{400, 300}));
  EXPECT_EQ(s.numConsecutiveLiftoffsCountingThumb, 2);
  EXPECT_EQ(s.maxFingersTouching, 0);
  EXPECT_EQ(s.numFingersTouching, 0);
  EXPECT_EQ(s.lastNumFingersTouching, 2);
}

TEST(WencorHandStatistics, ButtonActivityIsStampedAFrameLater) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}}, 1));
  EXPECT_EQ(tracker.stats.currentButtonState, 1);
  EXPECT_EQ(tracker.stats.t_recentButtonActivity, 0);
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5}}, 1));
  EXPECT_EQ(tracker.stats.t_recentButtonActivity, ticks(1008));
}

TEST(WencorHandStatistics, FingerReidentifiedAsPalm) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}}));
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.stats.numFingersReidentifiedAsPalms, 1);
  EXPECT_EQ(tracker.stats.numFingersTouching, 0);
  tracker.frame(*frameEvent(1016, {{0, 0.4, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.stats.numFingersReidentifiedAsPalms, 0);
}

TEST(WencorHandStatistics, TimeSinceReaders) {
  HIDHandStatistics s;
  s.updateFrameTimestamp(ticks(1000));
  s.setTimeofScrollEnd(ticks(900));
  s.setTimeofTwoFingerTap(ticks(950));
  EXPECT_EQ(s.timeSinceScrollEnd(), ticks(100));
  EXPECT_EQ(s.timeSinceTwoFingerTap(), ticks(50));
  EXPECT_EQ(s.timeSinceLastReset(), ticks(1000));
  s.clear(false);
  EXPECT_EQ(s.t_recentReset, ticks(1000));
}

}  // namespace
}  // namespace wencor
