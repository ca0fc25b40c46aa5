/*
 * Checks the per-hand touch statistics in two ways: most tests push synthetic frames through a
 * Tracker and read its stats, the last two drive a bare HIDHandStatistics directly. Times are
 * given in milliseconds and compared after conversion by ticks(). The order of frames matters,
 * because touch-downs, lift-offs and palm changes only show against what the same contact did in
 * the frame before. A contact with index n is reported as path id n + 1, so 0 can stand for no
 * path.
 */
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
  // Both contacts land with the same timestamp, and the expected id is 2 (contact index 1): on a
  // tie the later contact in the frame becomes the recent touch. Lift-offs settle a tie the other
  // way and keep the first.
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
  // The fourth value of a contact is its touch state, so 0 lifts it. Only path 1 is recorded as
  // the recent lift-off, at 0.4 * 1000 = 400 and 0.5 * 600 = 300, yet both lift-offs are counted.
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5, 0}, {1, 0.6, 0.5, 0}}));
  const HIDHandStatistics& s = tracker.stats;
  EXPECT_EQ(s.t_recentFingerLiftoff, ticks(1008));
  EXPECT_EQ(s.pathID_recentFingerLifted, 1) << "the second lift-off has the same time: not newer";
  EXPECT_EQ(s.recentFingerLiftoffLocation, (HIDPoint{400, 300}));
  EXPECT_EQ(s.numConsecutiveLiftoffsCountingThumb, 2);
  // The maximum does not outlive the touches: it is back at 0 once no finger is down, while
  // lastNumFingersTouching still holds the 2 of the previous frame.
  EXPECT_EQ(s.maxFingersTouching, 0);
  EXPECT_EQ(s.numFingersTouching, 0);
  EXPECT_EQ(s.lastNumFingersTouching, 2);
}

TEST(WencorHandStatistics, ButtonActivityIsStampedAFrameLater) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}}, 1));
  EXPECT_EQ(tracker.stats.currentButtonState, 1);
  EXPECT_EQ(tracker.stats.t_recentButtonActivity, 0);
  // The button value is the same as in the frame before; this frame only stamps the earlier
  // change, so the recorded time is 1008 and not 1000.
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5}}, 1));
  EXPECT_EQ(tracker.stats.t_recentButtonActivity, ticks(1008));
}

TEST(WencorHandStatistics, FingerReidentifiedAsPalm) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}}));
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.stats.numFingersReidentifiedAsPalms, 1);
  EXPECT_EQ(tracker.stats.numFingersTouching, 0);
  // The count covers a single frame: it is 1 where the finger turns into a hand contact and 0
  // again here, as the contact was already a palm.
  tracker.frame(*frameEvent(1016, {{0, 0.4, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.stats.numFingersReidentifiedAsPalms, 0);
}

// A second finger landing while the first still touches is the recent
// touch, not the first one of the hand.
TEST(WencorHandStatistics, ALaterTouchKeepsTheFirstTouchTime) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5}}));
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5}, {1, 0.6, 0.5}}));
  const HIDHandStatistics& s = tracker.stats;
  EXPECT_EQ(s.t_firstFingerTouchDown, ticks(1000));
  EXPECT_EQ(s.t_recentFingerTouchDown, ticks(1008));
  // 1008 - 1000 = 8 ms, the gap between the first finger landing and the second.
  EXPECT_EQ(s.timeBetweenMostRecentTouches(), ticks(8));
  EXPECT_EQ(s.pathID_recentFingerTouched, 2);
}

// A palm that becomes a finger is a new finger touch: its previous contact
// touched, but not as a finger.
TEST(WencorHandStatistics, APalmTurnedFingerIsANewTouch) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.4, 0.5, 1, kHIDDigitizerTransducerTypeHand}}));
  EXPECT_EQ(tracker.stats.pathID_recentFingerTouched, 0);
  tracker.frame(*frameEvent(1008, {{0, 0.4, 0.5}}));
  EXPECT_EQ(tracker.stats.pathID_recentFingerTouched, 1);
  EXPECT_EQ(tracker.stats.numFingersTouching, 1);
}

// A touching contact resting in the thumb zone counts as resting only, and
// with it alone on the surface the maximum is 0.
TEST(WencorHandStatistics, ARestingThumbIsNotATouchingFinger) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.5, 0.9}}));
  // The mark is set by hand after the frame has gone through, so the statistics have to be
  // computed again from the same states to see it.
  tracker.states.getParserPath(1)->setIsRestingInThumbZone(true);
  HIDHandStatistics& s = tracker.stats;
  s.processHandState(tracker.states);
  EXPECT_EQ(s.numFingersRestingInZone, 1);
  EXPECT_EQ(s.numFingersTouching, 0);
  EXPECT_EQ(s.numFingersTouchingOrResting(), 1);
  EXPECT_EQ(s.maxFingersTouching, 0);
}

// A newer lift-off records where and how the finger left, the location
// before it kept as the previous one; every lift-off counts.
TEST(WencorHandStatistics, ALiftOffRecordsItsPlaceAndKind) {
  HIDHandStatistics s;
  PathTimestamps t;
  t.t_breakTouch = ticks(1000);
  // Of the five flags only the last two differ between this call and the next; they carry the
  // thumb and edge properties that the readers return.
  s.updateStatsWithFingerPath(3, HIDPoint{100, 200}, t, false, true, false, true, true);
  EXPECT_EQ(s.pathID_recentFingerLifted, 3);
  EXPECT_TRUE(s.lastFingerLiftedWasThumb());
  EXPECT_TRUE(s.lastFingerLiftedWasOnEdge());
  // 10 ms after the first break, so this lift-off counts as newer and replaces the recorded path,
  // place and flags. With an equal time the first record would stay.
  t.t_breakTouch = ticks(1010);
  s.updateStatsWithFingerPath(4, HIDPoint{300, 400}, t, false, true, false, false, false);
  EXPECT_EQ(s.recentFingerLiftoffLocation, (HIDPoint{300, 400}));
  EXPECT_EQ(s.previousFingerLiftoffLocation, (HIDPoint{100, 200}));
  EXPECT_FALSE(s.lastFingerLiftedWasThumb());
  EXPECT_FALSE(s.lastFingerLiftedWasOnEdge());
  EXPECT_EQ(s.numConsecutiveLiftoffsCountingThumb, 2);
  // The full reset forgets the touch history and stamps the reset.
  s.t_recentButtonActivity = ticks(990);
  s.maxFingersTouching = 3;
  s.pathID_recentFingerTouched = 4;
  // The second lift-off left both flags false, so they are raised here; otherwise the checks after
  // the reset would pass even if clear() ignored them.
  s.recentFingerLiftedWasThumb = s.recentFingerLiftedWasOnEdge = true;
  // The frame time must be set before clear(), which takes the reset stamp from it.
  s.updateFrameTimestamp(ticks(1020));
  s.clear(false);
  EXPECT_EQ(s.numConsecutiveLiftoffsCountingThumb, 0);
  EXPECT_EQ(s.maxFingersTouching, 0);
  EXPECT_EQ(s.pathID_recentFingerTouched, 0);
  EXPECT_EQ(s.pathID_recentFingerLifted, 0);
  EXPECT_EQ(s.t_recentFingerLiftoff, 0);
  EXPECT_EQ(s.t_recentButtonActivity, 0);
  EXPECT_FALSE(s.lastFingerLiftedWasThumb());
  EXPECT_FALSE(s.lastFingerLiftedWasOnEdge());
  EXPECT_EQ(s.t_recentReset, ticks(1020));
}

TEST(WencorHandStatistics, TimeSinceReaders) {
  HIDHandStatistics s;
  s.updateFrameTimestamp(ticks(1000));
  s.setTimeofScrollEnd(ticks(900));
  s.setTimeofTwoFingerTap(ticks(950));
  EXPECT_EQ(s.timeSinceScrollEnd(), ticks(100));
  EXPECT_EQ(s.timeSinceTwoFingerTap(), ticks(50));
  // Nothing has been reset yet, so the reset time is still 0 and the whole 1000 ms count as
  // elapsed.
  EXPECT_EQ(s.timeSinceLastReset(), ticks(1000));
  s.clear(false);
  EXPECT_EQ(s.t_recentReset, ticks(1000));
}

}  // namespace
}  // namespace wencor
