// The gesture decision, event synthesis and hand-event preparation on
// figures set by hand. Times are milliseconds of the 125/3 timebase.
#include <gtest/gtest.h>

#include "EventTokens.h"
#include "Frames.h"
#include "HIDGestureParser.h"
#include "HIDScaleEvent.h"
#include "kelvo/foundation/Log.h"

namespace wencor {
namespace {

using namespace testing;

// The three parts the parser works on, without the tracker that would fill them: statistics and
// motion are set by hand, then handed to g. The clock stands at 2000 ms, so that a time 1000 ms
// ago still lies well above zero.
struct Stage {
  HIDHandStatistics h;
  HIDHandMotion m;
  HIDGestureParser g;

  explicit Stage(double nowMs = 2000) { h.updateFrameTimestamp(ticks(nowMs)); }
  double now() const { return h.currentTimestamp(); }
  // One finger that touched down `touchedMs` ago and has moved.
  void oneMovingFinger(double touchedMs = 100) {
    h.numFingersTouching = 1;
    h.lastNumFingersTouching = 1;
    h.t_firstFingerTouchDown = h.t_recentFingerTouchDown = now() - ticks(touchedMs);
    // The vector holds x, y, scale and rotation. The pixel part is what ends up in motionDeltas:
    // the 1 here is reported as 0.635 once the pointer starts.
    m.accumulatedDeltas = {6, 0, 0, 0};
    m.pixelDeltas = {1, 0, 0, 0};
  }
  void twoFingers(HIDMotionVector accumulated, HIDMotionVector pixels) {
    h.numFingersTouching = h.lastNumFingersTouching = h.maxFingersTouching = 2;
    m.accumulatedDeltas = accumulated;
    m.pixelDeltas = pixels;
  }
  // A lift-off `liftedMs` ago of a touch made `touchedMs` ago.
  void justLifted(double touchedMs = 80, double liftedMs = 0) {
    // The count falls from 1 to 0, as it does in the frame where a tap is decided. With the
    // defaults the touch lasted 80 ms and ended in this very frame.
    h.numFingersTouching = 0;
    h.lastNumFingersTouching = 1;
    h.t_recentFingerTouchDown = now() - ticks(touchedMs);
    h.t_recentFingerLiftoff = now() - ticks(liftedMs);
  }
};

TEST(WencorGestureParser, QuantizesTheMotion) {
  // Motion goes down to whole steps of 0.635, towards zero: 1.0 / 0.635 is 1.57 and gives one
  // step, -1.3 gives -2 steps or -1.27, 0.6 gives none. NaN becomes 0, and a huge value stops at
  // the largest 32-bit step count.
  struct Case {
    float in, out;
  } cases[] = {{1.0f, 0.635f}, {-1.3f, -1.27f}, {-0.7f, -0.635f}, {0.6f, 0}, {NAN, 0}, {1e30f, 2147483647 * 0.635f}};
  for (const Case& c : cases) {
    HIDHandMotion m;
    // Scale and rotation hold 7 and 8 to show that they pass through unquantised.
    m.pixelDeltas = {c.in, c.in, 7, 8};
    HIDGestureParser::quantizeMotion(m);
    EXPECT_FLOAT_EQ(m.pixelDeltas.x, c.out) << c.in;
    EXPECT_FLOAT_EQ(m.pixelDeltas.y, c.out) << c.in;
    EXPECT_EQ(m.pixelDeltas.scale, 7);
    EXPECT_EQ(m.pixelDeltas.rotate, 8);
  }
}

TEST(WencorGestureParser, PointerNeedsMoreThan40Ms) {
  // Exactly 40 ms is still too early. Until the pointer starts, the motion is held back too, so
  // motionDeltas stays 0.
  for (double touched : {40.0, 41.0}) {
    Stage s;
    s.oneMovingFinger(touched);
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, touched > 40 ? kGesturePointer : kGestureNone) << touched;
    EXPECT_FLOAT_EQ(s.m.motionDeltas.x, touched > 40 ? 0.635f : 0) << touched;
  }
}

TEST(WencorGestureParser, NoPointerRightAfterAScrollOrScale) {
  struct Case {
    // 1000 ms puts one of the two ends out of play while the other is tried at its limit: 50 ms
    // after a scroll, 70 ms after a scale, each limit itself still blocking.
    double scrollEndMs, scaleEndMs;
    bool pointer;
  } cases[] = {{50, 1000, false}, {51, 1000, true}, {1000, 70, false}, {1000, 71, true}};
  for (const Case& c : cases) {
    Stage s;
    s.oneMovingFinger();
    s.h.t_recentScrollEnd = s.now() - ticks(c.scrollEndMs);
    s.h.t_recentScaleEnd = s.now() - ticks(c.scaleEndMs);
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture == kGesturePointer, c.pointer) << c.scrollEndMs << " / " << c.scaleEndMs;
  }
}

TEST(WencorGestureParser, OneFingerEndsAScale) {
  Stage s;
  s.oneMovingFinger();
  s.g.currentGesture = kGestureScale;
  s.g.currentPhase = kHIDEventPhaseChanged;
  s.g.parseGesture(s.h, s.m);
  // The finger has been down 100 ms and moves, enough for a pointer elsewhere, yet this frame just
  // ends the scale.
  EXPECT_EQ(s.g.currentGesture, kGestureNone);
  EXPECT_EQ(s.g.currentPhase, 0);
}

TEST(WencorGestureParser, ScrollWaitsForTheLiftOff) {
  for (double lifted : {14.0, 15.0}) {
    Stage s;
    // The vertical travel of 8 outweighs scale and rotation at 1 each, which makes this a scroll.
    s.twoFingers({0, 8, 1, 1}, {0, -1.3f, 0, 0});
    s.h.t_recentFingerLiftoff = s.now() - ticks(lifted);
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, lifted > 14 ? kGestureScroll : kGestureNone) << lifted;
    // -1.3 is quantised to -1.27 and multiplied by -2.
    EXPECT_FLOAT_EQ(s.m.motionDeltas.y, lifted > 14 ? 2.54f : 0) << "-2 x the quantised motion";
    // Set in both rounds: the fingers count as engaged even while the scroll still waits.
    EXPECT_TRUE(s.h.engagedinGesture);
  }
}

TEST(WencorGestureParser, ScaleAndRotationNeedNoRestingFinger) {
  Stage s;
  // Scale leads with 8 in the accumulated motion; the frame's own 4 is reported as 4 / 100 and,
  // unlike x and y, is not quantised.
  s.twoFingers({1, 1, 8, 2}, {0, 0, 4, 1});
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureScale);
  EXPECT_FLOAT_EQ(s.m.motionDeltas.scale, 0.04f);

  Stage rotate;
  rotate.twoFingers({1, 1, 2, 8}, {0, 0, 1, -4});
  rotate.g.parseGesture(rotate.h, rotate.m);
  EXPECT_EQ(rotate.g.currentGesture, kGestureRotate);
  EXPECT_FLOAT_EQ(rotate.m.motionDeltas.rotate, -0.04f);

  // The same motion as the first stage, so the resting finger alone is what stops the scale.
  Stage resting;
  resting.twoFingers({1, 1, 8, 2}, {0, 0, 4, 1});
  resting.h.numFingersRestingInZone = 1;
  resting.g.parseGesture(resting.h, resting.m);
  EXPECT_EQ(resting.g.currentGesture, kGestureNone);
}

TEST(WencorGestureParser, StillPairMayScroll) {
  Stage s;
  s.twoFingers({}, {});
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureScroll);
  // This is the state synthesis leaves behind after a may-begin: no gesture, but the phase kept. A
  // pair that is still not moving must not be named a scroll again, or synthesis would turn it
  // into a begun scroll without motion.
  s.g.currentGesture = kGestureNone;
  s.g.currentPhase = kHIDEventPhaseMayBegin;
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureNone) << "already may begin";
}

TEST(WencorGestureParser, TapTiming) {
  // Each row after the first differs from it in one figure, so a failing name points at the one
  // rule concerned. A touch-down at the same time as the lift-off is no tap either.
  struct Case {
    const char* name;
    double touchedMs, liftedMs, buttonMs;
    float lastMaxSpeed;
    int32_t gesture;
  } cases[] = {
      {"a quick tap", 80, 0, 1000, 0, kGestureOneFingerTap},
      {"held 250 ms", 250, 0, 1000, 0, kGestureNone},
      {"lift-off 30 ms old", 80, 30, 1000, 0, kGestureNone},
      {"button activity 249 ms ago", 80, 0, 249, 0, kGestureNone},
      {"moved at speed 5", 80, 0, 1000, 5, kGestureNone},
      {"touched just now", 0, 0, 1000, 0, kGestureNone},
  };
  for (const Case& c : cases) {
    Stage s;
    s.justLifted(c.touchedMs, c.liftedMs);
    s.h.t_recentButtonActivity = s.now() - ticks(c.buttonMs);
    s.m.lastMaxFingerSpeed = c.lastMaxSpeed;
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, c.gesture) << c.name;
  }
}

TEST(WencorGestureParser, TwoFingerTapNeedsCloseTouchDownsAndSpacing) {
  // Which tap it is depends on the gap between the last two touch-downs, not on the finger count,
  // which justLifted leaves at one: under 60 ms makes two fingers.
  struct Case {
    double betweenMs, scrollEndMs;
    int32_t gesture;
  } cases[] = {
      {59, 1000, kGestureTwoFingerTap},
      {60, 1000, kGestureOneFingerTap},
      {30, 200, kGestureNone},  // too soon after a scroll: no tap at all
  };
  for (const Case& c : cases) {
    Stage s;
    s.justLifted();
    s.h.t_previousRecentFingerTouchDown = s.h.t_recentFingerTouchDown - ticks(c.betweenMs);
    s.h.t_recentScrollEnd = s.now() - ticks(c.scrollEndMs);
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, c.gesture) << c.betweenMs << " / " << c.scrollEndMs;
  }
}

TEST(WencorGestureParser, SecondTapWithin100MsIsNotATap) {
  Stage s;
  s.justLifted();
  s.h.t_recentSingleFingerTap = s.now() - ticks(100);
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureNone);
}

// Each spacing rule at its edge: the tap is recognised only past it, and
// only a recognised tap stamps its time.
TEST(WencorGestureParser, TapsAreSpacedFromTheLastTapAndGestureEnds) {
  struct Case {
    const char* name;
    double betweenMs;  // between the last two touch-downs
    // A pointer to member lets a row name the timestamp whose spacing rule it tries.
    double HIDHandStatistics::*stamp;
    double agoMs;
    int32_t gesture;
  } cases[] = {
      {"1F, last 1F tap 100 ms ago", 80, &HIDHandStatistics::t_recentSingleFingerTap, 100, kGestureNone},
      {"1F, last 1F tap 101 ms ago", 80, &HIDHandStatistics::t_recentSingleFingerTap, 101, kGestureOneFingerTap},
      {"2F, last 2F tap 100 ms ago", 30, &HIDHandStatistics::t_recentTwoFingerTap, 100, kGestureNone},
      {"2F, last 2F tap 101 ms ago", 30, &HIDHandStatistics::t_recentTwoFingerTap, 101, kGestureTwoFingerTap},
      {"2F, scale ended 250 ms ago", 30, &HIDHandStatistics::t_recentScaleEnd, 250, kGestureNone},
      {"2F, scale ended 251 ms ago", 30, &HIDHandStatistics::t_recentScaleEnd, 251, kGestureTwoFingerTap},
      {"2F, scroll ended 250 ms ago", 30, &HIDHandStatistics::t_recentScrollEnd, 250, kGestureNone},
      {"2F, scroll ended 251 ms ago", 30, &HIDHandStatistics::t_recentScrollEnd, 251, kGestureTwoFingerTap},
      {"2F, rotation ended 250 ms ago", 30, &HIDHandStatistics::t_recentRotateEnd, 250, kGestureNone},
      {"2F, rotation ended 251 ms ago", 30, &HIDHandStatistics::t_recentRotateEnd, 251, kGestureTwoFingerTap},
  };
  for (const Case& c : cases) {
    Stage s;
    s.justLifted();
    s.h.t_previousRecentFingerTouchDown = s.h.t_recentFingerTouchDown - ticks(c.betweenMs);
    s.h.*c.stamp = s.now() - ticks(c.agoMs);
    // Copied after the stamp is set and before parsing, so that a refused tap is held to the old
    // stamp and a recognised one to now.
    const HIDHandStatistics before = s.h;
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, c.gesture) << c.name;
    const bool one = c.gesture == kGestureOneFingerTap, two = c.gesture == kGestureTwoFingerTap;
    EXPECT_EQ(s.h.t_recentSingleFingerTap, one ? s.now() : before.t_recentSingleFingerTap) << c.name;
    EXPECT_EQ(s.h.t_recentTwoFingerTap, two ? s.now() : before.t_recentTwoFingerTap) << c.name;
  }
}

TEST(WencorGestureParser, PointerWaitsForTheLiftOff) {
  for (double lifted : {20.0, 21.0}) {
    Stage s;
    s.oneMovingFinger();
    s.h.t_recentFingerLiftoff = s.now() - ticks(lifted);
    s.m.lastMaxFingerSpeed = 5;  // moving, so the lift-off makes no tap
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, lifted > 20 ? kGesturePointer : kGestureNone) << lifted;
  }
}

TEST(WencorGestureParser, ScrollInXReportsMinusTwiceTheQuantisedMotion) {
  Stage s;
  s.twoFingers({8, 0, 1, 1}, {1.3f, 0, 0, 0});
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureScroll);
  EXPECT_FLOAT_EQ(s.m.motionDeltas.x, -2.54f);
}

TEST(WencorGestureParser, NoTapRightAfterAReset) {
  // Here the limit itself is enough: 250 ms after a reset a tap counts, while the spacing rules
  // after a scroll, scale or rotation still refuse at 250.
  for (double reset : {249.0, 250.0}) {
    Stage s;
    s.justLifted();
    s.h.t_recentReset = s.now() - ticks(reset);
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, reset >= 250 ? kGestureOneFingerTap : kGestureNone) << reset;
  }
}

// A still pair, or a still finger beside a resting thumb, is close when both
// separations are under their limits.
TEST(WencorGestureParser, TwoFingersCloseNeedsBothSeparationsUnderTheirLimits) {
  struct Case {
    int touching;
    float separation, vertical;
    bool close;
  } cases[] = {
      {2, 259, 119, true}, {2, 260, 119, false}, {2, 259, 120, false},
      {1, 259, 119, true}, {1, 260, 119, false}, {1, 259, 120, false},
  };
  for (const Case& c : cases) {
    Stage s;
    s.twoFingers({0, 0, 0, 0}, {0, 0, 0, 0});
    s.h.numFingersTouching = s.h.lastNumFingersTouching = c.touching;
    s.h.numFingersRestingInZone = c.touching == 1 ? 1 : 0;
    // Starts as the opposite of the expected value, so that the parser has to write the flag both
    // ways.
    s.h.twoFingersClose = !c.close;
    s.m.innermostOutermostSeparation_mm = c.separation;
    s.m.innermostOutermostVerticalSeparation_mm = c.vertical;
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.h.twoFingersClose, c.close) << c.touching << ": " << c.separation << " / " << c.vertical;
  }
}

TEST(WencorGestureParser, AThirdFingerEndsTheGesture) {
  for (int32_t before : {kGesturePointer, kGestureScroll, kGestureScale, kGestureRotate}) {
    Stage s;
    s.twoFingers({0, 8, 0, 0}, {0, 1, 0, 0});
    s.h.numFingersTouching = s.h.lastNumFingersTouching = s.h.maxFingersTouching = 3;
    s.g.currentGesture = before;
    s.g.parseGesture(s.h, s.m);
    EXPECT_EQ(s.g.currentGesture, kGestureNone) << before;
  }
}

TEST(WencorGestureParser, ThreeFingersNeverGesture) {
  Stage s;
  s.twoFingers({0, 8, 0, 0}, {0, 1, 0, 0});
  // The last and highest counts remain 2, as in a frame where the third finger is just arriving;
  // the current count decides.
  s.h.numFingersTouching = 3;
  s.g.parseGesture(s.h, s.m);
  EXPECT_EQ(s.g.currentGesture, kGestureNone);
}

TEST(WencorGestureParser, UnclickedTapEndsWithItsFrame) {
  Stage s;
  s.twoFingers({0, 8, 0, 0}, {0, -1.3f, 0, 0});
  s.g.currentGesture = kGestureOneFingerTap;
  s.g.parseGesture(s.h, s.m);
  // The tap was left standing because it was not clicked. Parsing drops it and does not pass it on
  // as the previous gesture, and the two fingers can start a scroll in this same frame.
  EXPECT_EQ(s.g.prevGesture, kGestureNone);
  EXPECT_EQ(s.g.currentGesture, kGestureScroll);
}

// Event synthesis: the parser's state mapped to the pointer event's children.
HIDEventRef hand(double ms = 2000) { return frameEvent(ms, {{0, 0.5, 0.5}}); }

// Runs one synthesis on hand-set state and gives back the answer event; events sent on the way
// through the callback are collected as text in dispatched. In the text P is the pointer event
// with its children in brackets: S a scroll, Z a scale and R a rotation with their phase (0x80 may
// begin, 1 began, 2 changed, 4 ended, 8 cancelled), B a button as mask/number/state.
HIDEventRef synthesize(Stage& s, bool tap = true, bool secondary = true, std::vector<std::string>* dispatched = nullptr) {
  HIDEventRef e = hand();
  HIDEventRef p = HIDEvent::pointerEvent(e->timestamp(), 0, 0, 0, 0, 0);
  return s.g.createGestureEvents(s.h, s.m, e, p, [dispatched](const HIDEventRef& d) {
    if (dispatched) dispatched->push_back(fixtures::eventToken(d.get()));
  },
                                 tap, secondary);
}

TEST(WencorGestureSynthesis, ClickWithTwoFingersCloseIsSecondaryWhenAllowed) {
  for (bool secondary : {true, false}) {
    Stage s;
    // Button state 1 makes a press. Close fingers turn it into button 2 with mask 2; with the
    // secondary click off it stays button 1.
    s.h.currentButtonState = 1;
    s.h.twoFingersClose = true;
    EXPECT_EQ(fixtures::eventToken(synthesize(s, true, secondary).get()),
              secondary ? "P [B:2/2/1,E]" : "P [B:1/1/1,E]");
    EXPECT_TRUE(s.g.button_down);
  }
}

TEST(WencorGestureSynthesis, ReleaseWithoutPressEmitsNothing) {
  Stage s;
  // The state drops from 1 to 0, but button_down was not set by an earlier press event, so a
  // release would have no partner.
  s.h.lastButtonState = 1;
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E]");
}

TEST(WencorGestureSynthesis, TapsNeedTheirSettings) {
  // A click needs two events: the press goes out through the callback, the release comes in the
  // answer. The release mask is 0, and mask 0 gives button number 1, so a two-finger tap is
  // released as 0/1/0 too.
  struct Case {
    int32_t gesture;
    bool tap, secondary;
    std::vector<std::string> dispatched;
    std::string answer;
  } cases[] = {
      {kGestureOneFingerTap, true, false, {"P [E,B:1/1/1]"}, "P [E,B:0/1/0]"},
      {kGestureOneFingerTap, false, true, {}, "P [E]"},
      {kGestureTwoFingerTap, true, true, {"P [E,B:2/2/1]"}, "P [E,B:0/1/0]"},
      {kGestureTwoFingerTap, true, false, {}, "P [E]"},
  };
  for (const Case& c : cases) {
    Stage s;
    s.g.currentGesture = c.gesture;
    s.g.currentPhase = kHIDEventPhaseMayBegin;  // a two-finger touch may have begun a scroll
    std::vector<std::string> dispatched;
    EXPECT_EQ(fixtures::eventToken(synthesize(s, c.tap, c.secondary, &dispatched).get()), c.answer);
    EXPECT_EQ(dispatched, c.dispatched);
    // After the click the gesture is used up; without it the tap remains until parseGesture drops
    // it in the next frame.
    EXPECT_EQ(s.g.currentGesture, c.dispatched.empty() ? c.gesture : kGestureNone)
        << "an unclicked tap stays for its frame";
    EXPECT_EQ(s.g.currentPhase, c.dispatched.empty() ? uint16_t{kHIDEventPhaseMayBegin} : uint16_t{0}) << "a click leaves no phase";
  }
}

TEST(WencorGestureSynthesis, ScaleTurningIntoRotationEndsBoth) {
  Stage s;
  s.g.currentGesture = kGestureScale;
  s.m.setMotionDelta(0, 0, 0.04f, 0);
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E,Z:1(0.04)]");
  // Synthesis runs here without parseGesture, so the previous gesture is set by hand before each
  // step.
  s.g.prevGesture = kGestureScale;
  s.g.currentGesture = kGestureRotate;
  s.m.setMotionDelta(0, 0, 0, -0.03f);
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E,R:1(-0.03)]") << "no scale end yet";
  s.g.prevGesture = kGestureRotate;
  s.g.currentGesture = kGestureScale;
  // scale_active is still set from the first step, so this is a change and not a second beginning.
  // The rotation stays open as well.
  s.m.setMotionDelta(0, 0, 0.02f, 0);
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E,Z:2(0.02)]") << "a scale under way begins once";
  s.g.prevGesture = kGestureRotate;
  s.g.currentGesture = kGestureNone;
  // Both were left open by the changes between them and are closed together in one frame, the
  // scale first.
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E,Z:4,R:4]");
  EXPECT_FALSE(s.g.scale_active);
  EXPECT_FALSE(s.g.rotation_active);
  // This time stamp is what keeps a two-finger tap away for the next 250 ms.
  EXPECT_EQ(s.h.t_recentScaleEnd, s.now());
}

TEST(WencorGestureSynthesis, PointerCancelsAMayBeginScroll) {
  Stage s;
  s.g.currentGesture = kGestureScroll;
  // Without motion the scroll can just be announced: the gesture falls back to none, and
  // scroll_may_begin remembers that a cancel may be owed.
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P [E,S:0x80]");
  EXPECT_EQ(s.g.currentGesture, kGestureNone);
  s.g.currentGesture = kGesturePointer;
  s.m.setMotionDelta(1.27f, 0, 0, 0);
  EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), "P x=1.27 y=0 [E,S:8]");
  EXPECT_FALSE(s.g.scroll_may_begin);
}

// A scroll frame by the gesture and phase before it and its motion: a still
// start may begin (and the gesture goes back to none), a start after a
// may-begin or with motion begins, a going-on scroll changes only while it
// moves.
TEST(WencorGestureSynthesis, ScrollPhases) {
  // prevGesture, phase and motion are the input, the After fields the state left for the next
  // frame. A still frame of a running scroll adds no scroll child and keeps its phase, and a
  // scroll after a scale goes on the same way as one after a scroll.
  struct Case {
    const char* name;
    int32_t prevGesture;
    uint16_t phase;
    float x, y;
    const char* answer;
    uint16_t phaseAfter;
    int32_t gestureAfter;
    bool mayBeginAfter;
  } cases[] = {
      {"still start", kGestureNone, 0, 0, 0, "P [E,S:0x80]", kHIDEventPhaseMayBegin, kGestureNone, true},
      {"still start after a pointer", kGesturePointer, 0, 0, 0, "P [E,S:0x80]", kHIDEventPhaseMayBegin, kGestureNone,
       true},
      {"still after a may-begin", kGestureNone, kHIDEventPhaseMayBegin, 0, 0, "P [E,S:1]", kHIDEventPhaseBegan,
       kGestureScroll, false},
      {"moving start", kGestureNone, 0, 0, 1.27f, "P [E,S:1(0,1.27)]", kHIDEventPhaseBegan, kGestureScroll, false},
      {"going on, moving", kGestureScroll, kHIDEventPhaseBegan, -1.27f, 0, "P [E,S:2(-1.27,0)]",
       kHIDEventPhaseChanged, kGestureScroll, false},
      {"going on, still", kGestureScroll, kHIDEventPhaseChanged, 0, 0, "P [E]", kHIDEventPhaseChanged, kGestureScroll,
       false},
      {"going on after a scale", kGestureScale, kHIDEventPhaseChanged, 0, 0, "P [E]", kHIDEventPhaseChanged,
       kGestureScroll, false},
  };
  for (const Case& c : cases) {
    Stage s;
    s.g.prevGesture = c.prevGesture;
    s.g.currentGesture = kGestureScroll;
    s.g.currentPhase = c.phase;
    s.m.setMotionDelta(c.x, c.y, 0, 0);
    EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), c.answer) << c.name;
    EXPECT_EQ(s.g.currentPhase, c.phaseAfter) << c.name;
    EXPECT_EQ(s.g.currentGesture, c.gestureAfter) << c.name;
    EXPECT_EQ(s.g.scroll_may_begin, c.mayBeginAfter) << c.name;
  }
}

// A frame whose gesture is none ends what the frame before left: a scroll
// (and nothing else in that frame), else scale and rotation together; a
// may-begin that is abandoned is cancelled, one that is kept is not ended.
TEST(WencorGestureSynthesis, GestureEnds) {
  // The row with a scroll and an open scale shows why scale_active must outlive the frame: the
  // scroll end goes out alone and the scale end is still owed. An abandoned may-begin shows as a
  // prevPhase of may-begin with the phase at 0; without scroll_may_begin the phase ends as
  // cancelled but no event is sent.
  struct Case {
    const char* name;
    int32_t prevGesture;
    uint16_t phase, prevPhase;
    bool mayBegin, scaleActive, rotationActive;
    const char* answer;
    uint16_t phaseAfter;
    bool scaleAfter;
  } cases[] = {
      {"scroll", kGestureScroll, kHIDEventPhaseChanged, kHIDEventPhaseChanged, false, false, false, "P [E,S:4]",
       kHIDEventPhaseEnded, false},
      {"scroll first, the scale later", kGestureScroll, kHIDEventPhaseChanged, kHIDEventPhaseChanged, false, true,
       false, "P [E,S:4]", kHIDEventPhaseEnded, true},
      {"may-begin kept", kGestureScroll, kHIDEventPhaseMayBegin, kHIDEventPhaseMayBegin, true, false, false, "P [E]",
       kHIDEventPhaseMayBegin, false},
      {"may-begin abandoned", kGestureNone, 0, kHIDEventPhaseMayBegin, true, false, false, "P [S:8,E]",
       kHIDEventPhaseCancelled, false},
      {"phase reset without a may-begin", kGestureNone, 0, kHIDEventPhaseMayBegin, false, false, false, "P [E]",
       kHIDEventPhaseCancelled, false},
      {"scale", kGestureScale, kHIDEventPhaseChanged, kHIDEventPhaseChanged, false, true, false, "P [E,Z:4]",
       kHIDEventPhaseEnded, false},
      {"rotation after a scale", kGestureRotate, kHIDEventPhaseChanged, kHIDEventPhaseChanged, false, true, true,
       "P [E,Z:4,R:4]", kHIDEventPhaseEnded, false},
      {"pointer", kGesturePointer, 0, 0, false, false, false, "P [E]", 0, false},
  };
  for (const Case& c : cases) {
    Stage s;
    s.g.prevGesture = c.prevGesture;
    s.g.currentGesture = kGestureNone;
    s.g.currentPhase = c.phase;
    s.g.prevPhase = c.prevPhase;
    s.g.scroll_may_begin = c.mayBegin;
    s.g.scale_active = c.scaleActive;
    s.g.rotation_active = c.rotationActive;
    EXPECT_EQ(fixtures::eventToken(synthesize(s).get()), c.answer) << c.name;
    EXPECT_EQ(s.g.currentPhase, c.phaseAfter) << c.name;
    EXPECT_EQ(s.g.scale_active, c.scaleAfter) << c.name;
    EXPECT_FALSE(s.g.rotation_active) << c.name;
  }
}

TEST(WencorGestureSynthesis, StatefulButtonMask) {
  // The sink is shared, so messages from earlier tests would be counted below.
  kelvo::LogSink::clear();
  // A mask with two bits set logs one error but still gives an event: mask 6, numbered after its
  // lowest set bit (2), pressed.
  HIDEventRef b = HIDScaleEvent::statefulButtonEvent(1, 0b0110, 0);
  EXPECT_EQ(fixtures::eventToken(b.get()), "B:6/2/1");
  const auto errors = kelvo::LogSink::matching("com.velmor.Wencor", "ServiceFilter");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, kelvo::LogLevel::Error);
  HIDScaleEvent::setStatefulButtonMask(*b, 0);
  EXPECT_EQ(fixtures::eventToken(b.get()), "B:0/1/0");
}

// Hand-event preparation.
HIDEventRef prepared(Stage& s, const HIDEventRef& e) {
  // Preparation visits no more children than numPaths, so the count has to match the event. The
  // answer is the event itself, changed in place, or null when the frame is dropped.
  s.h.numPaths = static_cast<int32_t>(e->children().size());
  return s.g.prepareHandEventforUI(s.h, e);
}

TEST(WencorHandEventPreparation, RenumbersAndFlips) {
  Stage s;
  HIDEventRef e = frameEvent(1000, {{0, 0.5, 0.25}});
  // frameEvent gives the hand event no touch or position, and its y is flipped like a contact's.
  e->setIntegerValue(kHIDEventFieldDigitizerTouch, 1);
  e->setDoubleValue(kHIDEventFieldDigitizerY, 0.25);
  ASSERT_EQ(prepared(s, e), e);
  const HIDEvent& c = *e->children()[0];
  // Index 0 becomes index 1 and identity 2, the same numbering as path and finger id in the finger
  // map.
  EXPECT_EQ(c.integerValue(kHIDEventFieldDigitizerIndex), 1);
  EXPECT_EQ(c.integerValue(kHIDEventFieldDigitizerIdentity), 2);
  EXPECT_DOUBLE_EQ(c.doubleValue(kHIDEventFieldDigitizerY), 0.75);
  EXPECT_DOUBLE_EQ(e->doubleValue(kHIDEventFieldDigitizerY), 0.75);
  EXPECT_EQ(c.integerValue(kHIDEventFieldDigitizerEventMask), 3) << "position 0 starts as seen";
  EXPECT_EQ(c.integerValue(kHIDEventFieldDigitizerGenerationCount),
            e->integerValue(kHIDEventFieldDigitizerGenerationCount));
  HIDEventRef next = frameEvent(1008, {{0, 0.5, 0.25}, {1, 0.6, 0.5}});
  ASSERT_EQ(prepared(s, next), next);
  EXPECT_EQ(next->integerValue(kHIDEventFieldDigitizerGenerationCount),
            e->integerValue(kHIDEventFieldDigitizerGenerationCount) + 1);
  // Mask 2 instead of 3: the lowest bit is taken off a contact at a position not seen before.
  EXPECT_EQ(next->children()[1]->integerValue(kHIDEventFieldDigitizerEventMask), 2) << "first seen at position 1";
}

TEST(WencorHandEventPreparation, LiftedContactKeepsItsPlace) {
  Stage s;
  // Leaves 0.3 and the flipped 1 - 0.2 = 0.8 as the history of position 0. The lifted contact's
  // own 0.9, 0.9 is replaced by these, without a second flip.
  prepared(s, frameEvent(1000, {{0, 0.3, 0.2}}));
  HIDEventRef lifted = frameEvent(1008, {{0, 0.9, 0.9, 0}});
  ASSERT_NE(prepared(s, lifted), nullptr);
  EXPECT_DOUBLE_EQ(lifted->children()[0]->doubleValue(kHIDEventFieldDigitizerX), 0.3);
  EXPECT_DOUBLE_EQ(lifted->children()[0]->doubleValue(kHIDEventFieldDigitizerY), 0.8);
}

TEST(WencorHandEventPreparation, PalmsAreRemoved) {
  Stage s;
  HIDEventRef palmOnly = frameEvent(1000, {{0, 0.5, 0.5, 1, kHIDDigitizerTransducerTypeHand}});
  EXPECT_EQ(prepared(s, palmOnly), nullptr);
  EXPECT_TRUE(s.h.palmsRemoved);
  EXPECT_TRUE(palmOnly->children().empty());

  Stage pressing;  // kept while a press is being reported
  // A press already reported and a button change in this frame: both are needed to keep the palm.
  pressing.g.button_down = true;
  pressing.h.currentButtonState = 1;
  HIDEventRef frame = frameEvent(1000, {{0, 0.5, 0.5, 1, kHIDDigitizerTransducerTypeHand}, {1, 0.4, 0.4}});
  ASSERT_NE(prepared(pressing, frame), nullptr);
  EXPECT_EQ(frame->children().size(), 2u);
}

TEST(WencorHandEventPreparation, QuietFrameIsDropped) {
  Stage s;
  HIDEventRef e = frameEvent(1000, {{0, 0.5, 0.5}});
  e->setIntegerValue(kHIDEventFieldDigitizerEventMask, 0);
  EXPECT_EQ(prepared(s, e), nullptr);
  EXPECT_FALSE(s.h.palmsRemoved);
}

TEST(WencorHandEventPreparation, VisitsOnlyWhatBothTheTablesAndTheChildrenHave) {
  Stage s;
  // Seven contacts against a history of five positions: the last is still renumbered to 7, while
  // the lifted one at position 5 keeps its reported x.
  HIDEventRef many = frameEvent(1000, {{0, 0.1, 0.5}, {1, 0.2, 0.5}, {2, 0.3, 0.5}, {3, 0.4, 0.5},
                                       {4, 0.5, 0.5}, {5, 0.6, 0.5, 0}, {6, 0.7, 0.5}});
  ASSERT_EQ(prepared(s, many), many);
  EXPECT_EQ(many->children()[6]->integerValue(kHIDEventFieldDigitizerIndex), 7);
  EXPECT_DOUBLE_EQ(many->children()[5]->doubleValue(kHIDEventFieldDigitizerX), 0.6) << "no history past 5";
  HIDEventRef few = frameEvent(1008, {{0, 0.1, 0.5}});
  // numPaths may run ahead of the children; the smaller count has to bound the loop, otherwise
  // children would be read past their end.
  s.h.numPaths = 9;  // more paths than children
  ASSERT_EQ(s.g.prepareHandEventforUI(s.h, few), few);
  EXPECT_EQ(few->children()[0]->integerValue(kHIDEventFieldDigitizerIndex), 1);
  few->appendChild(HIDEvent::scrollEvent(0, 0, 0, 0, 0));  // not a contact: left alone
  // With two paths the appended scroll event lies within the count, so it is its type that keeps
  // it untouched.
  s.h.numPaths = 2;
  s.g.prepareHandEventforUI(s.h, few);
  EXPECT_FALSE(few->children()[1]->hasField(kHIDEventFieldDigitizerIndex));
}

TEST(WencorHandEventPreparation, ANonFingerStaysOnlyWhileAPressIsBeingReported) {
  struct Case {
    bool buttonDown;
    int32_t current, last;
    bool kept;
  } cases[] = {
      {false, 0, 0, false},
      {true, 1, 1, false},   // the press goes on, the button did not change in this frame
      {false, 1, 0, false},  // a change, but no press reported
      {true, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.buttonDown << " " << c.current << "/" << c.last);
    Stage s;
    s.g.button_down = c.buttonDown;
    s.h.currentButtonState = c.current;
    s.h.lastButtonState = c.last;
    HIDEventRef frame = frameEvent(1000, {{4, 0.5, 0.25, 1, kHIDDigitizerTransducerTypeHand}, {1, 0.4, 0.4}});
    // Held separately, since the frame gives up its reference when the palm is removed.
    HIDEventRef palm = frame->children()[0];
    ASSERT_EQ(prepared(s, frame), frame);
    // The flag stands for a frame emptied by palm removal; the finger left here keeps it false
    // even when the palm goes.
    EXPECT_FALSE(s.h.palmsRemoved);
    ASSERT_EQ(frame->children().size(), c.kept ? 2u : 1u);
    EXPECT_EQ(frame->children()[0] == palm, c.kept);
    // A contact left in place is left as it came.
    EXPECT_EQ(palm->integerValue(kHIDEventFieldDigitizerIndex), 4);
    EXPECT_DOUBLE_EQ(palm->doubleValue(kHIDEventFieldDigitizerY), 0.25);
    EXPECT_FALSE(palm->hasField(kHIDEventFieldDigitizerGenerationCount));
  }
}

TEST(WencorHandEventPreparation, APositionAPalmLeftMarksItsNextContactNew) {
  Stage s;
  // Removing the palm leaves position 0 unseen, so the finger that lands there next is marked new
  // with mask 2.
  HIDEventRef palm = frameEvent(1000, {{0, 0.5, 0.5, 1, kHIDDigitizerTransducerTypeHand}});
  EXPECT_EQ(prepared(s, palm), nullptr);
  EXPECT_TRUE(s.h.palmsRemoved);
  EXPECT_FALSE(s.h.werePalmsRemoved);
  HIDEventRef finger = frameEvent(1008, {{0, 0.5, 0.5}});
  ASSERT_EQ(prepared(s, finger), finger);
  EXPECT_FALSE(s.h.palmsRemoved);
  // werePalmsRemoved carries the last frame's palmsRemoved and so holds for one frame.
  EXPECT_TRUE(s.h.werePalmsRemoved);
  EXPECT_EQ(finger->children()[0]->integerValue(kHIDEventFieldDigitizerEventMask), 2);
  HIDEventRef again = frameEvent(1016, {{0, 0.5, 0.5}});
  ASSERT_EQ(prepared(s, again), again);
  EXPECT_FALSE(s.h.werePalmsRemoved);
  EXPECT_EQ(again->children()[0]->integerValue(kHIDEventFieldDigitizerEventMask), 3) << "seen since";
}

TEST(WencorHandEventPreparation, ALiftedContactIsKeptWhateverItsType) {
  Stage s;
  // Touch 0 outweighs the type: a lifted hand contact goes through and gets index 4 and identity
  // 5, so its end is reported.
  HIDEventRef e = frameEvent(1000, {{3, 0.5, 0.5, 0, kHIDDigitizerTransducerTypeHand}});
  ASSERT_EQ(prepared(s, e), e);
  ASSERT_EQ(e->children().size(), 1u);
  EXPECT_EQ(e->children()[0]->integerValue(kHIDEventFieldDigitizerIndex), 4);
  EXPECT_EQ(e->children()[0]->integerValue(kHIDEventFieldDigitizerIdentity), 5);
}

TEST(WencorHandEventPreparation, TheHandEventKeepsItsLastTouchingPosition) {
  Stage s;
  HIDEventRef touching = frameEvent(1000, {{0, 0.5, 0.5}});
  touching->setIntegerValue(kHIDEventFieldDigitizerTouch, 1);
  touching->setDoubleValue(kHIDEventFieldDigitizerX, 0.4);
  touching->setDoubleValue(kHIDEventFieldDigitizerY, 0.3);
  ASSERT_EQ(prepared(s, touching), touching);
  EXPECT_DOUBLE_EQ(touching->doubleValue(kHIDEventFieldDigitizerX), 0.4);
  EXPECT_DOUBLE_EQ(touching->doubleValue(kHIDEventFieldDigitizerY), 0.7);
  // This hand event has no touch set, so the last touching position is put back. Its y was stored
  // as the flipped 0.7 and is not flipped again.
  HIDEventRef lifted = frameEvent(1008, {{0, 0.5, 0.5, 0}});
  lifted->setDoubleValue(kHIDEventFieldDigitizerX, 0.9);
  lifted->setDoubleValue(kHIDEventFieldDigitizerY, 0.9);
  ASSERT_EQ(prepared(s, lifted), lifted);
  EXPECT_DOUBLE_EQ(lifted->doubleValue(kHIDEventFieldDigitizerX), 0.4);
  EXPECT_DOUBLE_EQ(lifted->doubleValue(kHIDEventFieldDigitizerY), 0.7);
}

TEST(WencorHandEventPreparation, AFrameIsAnsweredWhileInRangeTouchingMovingOrClicking) {
  // Any one of range, touch or position in the frame's mask is enough, and so is a button change
  // with an empty mask. Bit 3 alone is not.
  struct Case {
    int64_t mask;
    int32_t current;
    bool answered;
  } cases[] = {
      {kHIDDigitizerEventRange, 0, true}, {kHIDDigitizerEventTouch, 0, true}, {kHIDDigitizerEventPosition, 0, true},
      {0, 1, true},  // the button changed in this frame
      {0, 0, false}, {1 << 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << ", button " << c.current);
    Stage s;
    s.h.currentButtonState = c.current;
    HIDEventRef e = frameEvent(1000, {{0, 0.5, 0.5}});
    e->setIntegerValue(kHIDEventFieldDigitizerEventMask, c.mask);
    EXPECT_EQ(prepared(s, e), c.answered ? e : nullptr);
  }
}

TEST(WencorHandEventPreparation, ALiftedContactPastTheTablesIsOnlyFlipped) {
  Stage s;
  // The sixth contact is at position 5, past the history, so its reported x stays and y becomes 1
  // - 0.2 = 0.8; inside the history both would come from the remembered place.
  HIDEventRef many = frameEvent(1000, {{0, 0.1, 0.5}, {1, 0.2, 0.5}, {2, 0.3, 0.5}, {3, 0.4, 0.5},
                                       {4, 0.5, 0.5}, {5, 0.6, 0.2, 0}});
  ASSERT_EQ(prepared(s, many), many);
  const HIDEvent& lifted = *many->children()[5];
  EXPECT_DOUBLE_EQ(lifted.doubleValue(kHIDEventFieldDigitizerX), 0.6);
  EXPECT_DOUBLE_EQ(lifted.doubleValue(kHIDEventFieldDigitizerY), 0.8);
  EXPECT_EQ(lifted.integerValue(kHIDEventFieldDigitizerEventMask), 3) << "no history to mark it new";
}

}  // namespace
}  // namespace wencor
