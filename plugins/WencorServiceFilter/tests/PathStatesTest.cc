#include <gtest/gtest.h>

#include "Frames.h"
#include "HIDPathStates.h"
#include "Paths.h"
#include "Tracker.h"

namespace wencor {
namespace {

using namespace testing;

void moving(HIDParserPath& path, HIDPoint velocity) {
  path.setDampedVelocity(velocity);
  path.setDampedSpeed(magnitude(velocity));
}

TEST(WencorPathStates, TwoFingerSpeedSymmetry) {
  struct Case {
    HIDPoint a, b;
    float expected;
  } cases[] = {
      {{4, 0}, {4, 0}, 0.8f},    // sqrt(16) / (4 + 1)
      {{4, 0}, {-4, 0}, -0.8f},  // opposite directions
      {{0, 0}, {4, 0}, 0.0f},    // a still path has no symmetry
  };
  for (const Case& c : cases) {
    HIDPathStates states(600, 1000);
    moving(place(states, 1, {400, 300}), c.a);
    moving(place(states, 2, {600, 300}), c.b);
    states.updateSpeedSymmetriesOfAllPaths();
    EXPECT_FLOAT_EQ(states.getParserPath(1)->_2F_speed_symmetry(), c.expected) << c.a.x << " vs " << c.b.x;
  }
}

TEST(WencorPathStates, SlowPairSymmetryIsBoosted) {
  EXPECT_FLOAT_EQ(HIDPathStates::compute_2F_path_speed_symmetry({0.5f}, {1.0f}, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(HIDPathStates::compute_2F_path_speed_symmetry({}, {}, 0.5f), 0.0f);
  EXPECT_FLOAT_EQ(HIDPathStates::compute_2F_path_speed_symmetry({0.5f}, {0.0f}, 0.5f), -1.0f);
}

TEST(WencorPathStates, CosinesOfEveryPair) {
  const std::vector<float> cosines = getCosineThetas({{1, 0}, {0, 1}, {-2, 0}, {0, 0}});
  const std::vector<float> expected = {0, -1, 1, 0, 1, 1};
  ASSERT_EQ(cosines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(cosines[i], expected[i], 1e-6) << i;
}

TEST(WencorPathStates, SpeedSimilarity) {
  struct Case {
    HIDPoint a, b;
    float expected;
  } cases[] = {
      {{0.5f, 0}, {0.9f, 0}, 1.0f},  // all slower than 1
      {{0.5f, 0}, {5, 0}, 0.0f},
      {{2, 0}, {0, 4}, 0.5f},
  };
  for (const Case& c : cases) {
    HIDPathStates states(600, 1000);
    HIDParserPath& a = place(states, 1, {400, 300});
    HIDParserPath& b = place(states, 2, {600, 300});
    a.getCurrentContact().velocity = a.getPreviousContact().velocity = c.a;
    b.getCurrentContact().velocity = b.getPreviousContact().velocity = c.b;
    EXPECT_FLOAT_EQ(states.computeSpeedSimilarity(), c.expected);
  }
}

TEST(WencorPathStates, ButtonChangeIsStampedOneFrameLater) {
  HIDPathStates states(600, 1000);
  states.updateFrameTimestamp(ticks(1000));
  states.updateButtonState(*frameEvent(1000, {}, 1));
  EXPECT_EQ(states.buttonState(), 1);
  EXPECT_EQ(states.divingButtonChangeTimestamp(), 0);
  states.updateFrameTimestamp(ticks(1008));
  states.updateButtonState(*frameEvent(1008, {}, 1));
  EXPECT_EQ(states.divingButtonChangeTimestamp(), ticks(1008));
  EXPECT_FALSE(states.buttonStateChanged());
}

TEST(WencorPathStates, NoDivingPathNoRestingThumb) {
  HIDPathStates states(600, 1000);
  states.checkForRestingThumb();
  EXPECT_FALSE(states.restingThumbExists());
}

TEST(WencorPathStates, OneChildFrameKeepsItsFields) {
  Tracker tracker;
  HIDEventRef frame = frameEvent(1000, {{0, 0.3, 0.6}});
  frame->setDoubleValue(kHIDEventFieldDigitizerX, 0.9);
  tracker.frame(*frame);
  EXPECT_EQ(frame->doubleValue(kHIDEventFieldDigitizerX), 0.9);
  EXPECT_EQ(frame->children()[0]->integerValue(kHIDEventFieldDigitizerEventMask), 3);
}

TEST(WencorPathStates, HandCentreIsTheLastNonRestingChildButTheLast) {
  Tracker tracker;
  HIDEventRef frame = frameEvent(1000, {{0, 0.3, 0.6}, {1, 0.4, 0.7}, {2, 0.5, 0.8}});
  tracker.frame(*frame);
  EXPECT_EQ(frame->doubleValue(kHIDEventFieldDigitizerX), 0.4);
  EXPECT_EQ(frame->doubleValue(kHIDEventFieldDigitizerY), 0.7);
}

// A thumb rests low on the surface; a finger touches down later above it.
// Normalised y 0.3 puts the thumb at 420 (on the button half, out of the
// thumb's zone, not on an edge); the finger sits at 240.
TEST(WencorPathStates, RestingThumbIsMarked) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.5, 0.3}}));
  tracker.frame(*frameEvent(1008, {{0, 0.5, 0.3}}));
  EXPECT_FALSE(tracker.states.restingThumbExists()) << "no other finger yet";
  tracker.frame(*frameEvent(1100, {{0, 0.5, 0.3}, {1, 0.5, 0.6}}));
  EXPECT_TRUE(tracker.states.restingThumbExists());
  EXPECT_EQ(tracker.states.bottomDivingPathIndex(), 1);
  EXPECT_FALSE(tracker.states.getParserPath(1)->isRestingInThumbZone()) << "a touch-down keeps the old marks";
  HIDEventRef next = frameEvent(1108, {{0, 0.5, 0.3}, {1, 0.502, 0.6}});
  tracker.frame(*next);
  EXPECT_TRUE(tracker.states.getParserPath(1)->isRestingInThumbZone());
  EXPECT_FALSE(tracker.states.getParserPath(2)->isRestingInThumbZone());
  EXPECT_EQ(next->children()[0]->integerValue(kHIDEventFieldDigitizerEventMask), 0x203);
  EXPECT_EQ(next->children()[1]->integerValue(kHIDEventFieldDigitizerEventMask), 3);
  EXPECT_FALSE(next->hasField(kHIDEventFieldDigitizerX)) << "a resting child gives no hand centre";
  EXPECT_EQ(tracker.stats.numFingersRestingInZone, 1);
  EXPECT_EQ(tracker.stats.numFingersTouching, 1);
  EXPECT_EQ(tracker.map.numFingersTouching(), 1);
  EXPECT_EQ(tracker.map.numFingersTouchingWithResting(), 2);
  EXPECT_EQ(tracker.map.innermostTouchingZeruveVU(), 3);
  EXPECT_EQ(tracker.map.innermostTouchingZeruveVUWithResting(), 2);
}

// The thumb touches down just below the resting line 0.45 H (270): not
// above it on touchdown. Once it moves above the line it rests.
TEST(WencorPathStates, AThumbBelowTheLineOnTouchdownRestsOnceAboveIt) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.5, 0.525}}));                   // y 285
  tracker.frame(*frameEvent(1100, {{0, 0.5, 0.525}, {1, 0.5, 0.85}}));   // the finger at y 90
  EXPECT_FALSE(tracker.states.restingThumbExists());
  EXPECT_FALSE(tracker.states.getParserPath(1)->thumbAboveTRZOnTouchdown());
  tracker.frame(*frameEvent(1108, {{0, 0.5, 0.5667}, {1, 0.5, 0.85}}));  // y 260
  EXPECT_TRUE(tracker.states.restingThumbExists());
}

// A press while another finger touches makes the thumb rest and times its
// movement out; the release is seen one frame late (the change is stamped
// in the frame after the one carrying it), and only then is the time-out
// cleared so that the thumb, low on the surface, no longer rests.
TEST(WencorPathStates, AButtonPressHoldsTheThumbRestingUntilTheReleaseIsHandled) {
  Tracker tracker;
  tracker.frame(*frameEvent(1000, {{0, 0.5, 0.525}}));                  // y 285
  tracker.frame(*frameEvent(1100, {{0, 0.5, 0.525}, {1, 0.5, 0.85}}));  // the finger at y 90
  ASSERT_FALSE(tracker.states.restingThumbExists());
  struct Step {
    double ms;
    int64_t buttons;
    bool resting, timedOut, handled;
  } const steps[] = {
      {1108, 1, true, true, false},   // pressed: rests whatever the zone
      {1116, 1, true, true, true},    // the press is stamped and handled: no clearing
      {1124, 0, true, true, true},    // released: the change is not stamped yet
      {1132, 0, false, false, true},  // stamped now: the time-out is cleared
      {1140, 0, false, false, true},
  };
  for (const Step& s : steps) {
    tracker.frame(*frameEvent(s.ms, {{0, 0.5, 0.525}, {1, 0.5, 0.85}}, s.buttons));
    EXPECT_EQ(tracker.states.bottomDivingPathIndex(), 1) << s.ms;
    EXPECT_EQ(tracker.states.restingThumbExists(), s.resting) << s.ms;
    EXPECT_EQ(tracker.states.getParserPath(1)->thumbMovementTimedOut(), s.timedOut) << s.ms;
    EXPECT_EQ(tracker.states.handledDivingButtonStateChange(), s.handled) << s.ms;
  }
  EXPECT_EQ(tracker.states.divingButtonChangeTimestamp(), ticks(1132));
}

// A path resting in the thumb zone, its motion a translation, the fingers
// alike in speed (similarity 1): step 2 frees it when |symmetry| > 0.6 and
// no gesture is under way; step 3 when it lies below y 400 and its
// symmetry is above 0.8, gesture or not.
TEST(WencorPathStates, ARestingThumbBreaksOutOnSymmetry) {
  struct Case {
    float y, symmetry;
    bool engaged, leaves;
  } cases[] = {
      {300, 0.65f, false, true},
      {300, -0.65f, false, true},
      {300, 0.55f, false, false},
      {450, 0.85f, true, true},
      {390, 0.85f, true, false},
  };
  for (const Case& c : cases) {
    HIDPathStates states(600, 1000);
    HIDParserPath& thumb = place(states, 1, {500, c.y});
    thumb.setIsRestingInThumbZone(true);
    thumb.set_2F_speed_symmetry(c.symmetry);
    states.setMaxMotionDeltasResting(5);  // neither its scale nor its rotation: a translation
    states.setEngagedinGesture(c.engaged);
    states.breakOutOfRestingThumbBasedOnSymmetry();
    EXPECT_EQ(thumb.isRestingInThumbZone(), !c.leaves) << c.y << " " << c.symmetry;
  }
}

// Step 3 also asks the fingers to move alike: a thumb low on the surface
// with a finger beside it, during a gesture, leaves the zone only when the
// slower one's speed is more than 0.7 of the faster one's.
TEST(WencorPathStates, ALowRestingThumbBreaksOutOnlyWhenTheFingersMoveAlike) {
  struct Case {
    float thumbSpeed;
    bool leaves;
  } cases[] = {{8, true}, {7.5f, true}, {6.5f, false}, {6, false}};  // against 10: similarity 0.8, 0.75, 0.65, 0.6
  for (const Case& c : cases) {
    HIDPathStates states(600, 1000);
    HIDParserPath& thumb = place(states, 1, {500, 450});
    thumb.getCurrentContact().velocity = thumb.getPreviousContact().velocity = {c.thumbSpeed, 0};
    HIDParserPath& finger = place(states, 2, {500, 200});
    finger.getCurrentContact().velocity = finger.getPreviousContact().velocity = {10, 0};
    thumb.setIsRestingInThumbZone(true);
    thumb.set_2F_speed_symmetry(0.85f);
    states.setMaxMotionDeltasResting(5);
    states.setEngagedinGesture(true);
    states.breakOutOfRestingThumbBasedOnSymmetry();
    EXPECT_EQ(thumb.isRestingInThumbZone(), !c.leaves) << c.thumbSpeed;
  }
}

TEST(WencorPathStates, TwoFingersHighOnTheSurfaceNeverRest) {
  Tracker tracker;
  for (int k = 0; k < 20; ++k) {
    tracker.frame(*frameEvent(1000 + 8 * k, {{0, 0.4, 0.6 + 0.002 * k}, {1, 0.6, 0.65 + 0.002 * k}}));
    ASSERT_FALSE(tracker.states.restingThumbExists()) << "frame " << k;
  }
  EXPECT_EQ(tracker.map.numFingersTouching(), 2);
}

}  // namespace
}  // namespace wencor
