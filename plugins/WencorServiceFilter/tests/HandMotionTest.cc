/*
 * Checks how hand motion is derived from touching fingers: deltas, velocity, separation,
 * smoothing, the choice of a dominant axis, and the sums handed to the path states. Some tests set
 * the fields of a motion object directly and call a single step; others play a contact script
 * through the tracking stages first, so that the finger paths hold real history. The motion object
 * keeps state from call to call, so where a test makes several calls on one object, their order is
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ContactScript.h"
#include "Frames.h"
#include "HIDHandMotion.h"
#include "Tracker.h"

namespace wencor {
namespace {

using namespace testing;

// The clipping takes 4 off the magnitude and keeps the sign: 5 gives 1 and -6 gives -2, while -4
// lies on the edge and gives 0.
TEST(WencorHandMotion, DeadZoneOfTheClippedVelocity) {
  struct Case {
    float velocity, clipped;
  } cases[] = {{3.9f, 0}, {5, 1}, {-6, -2}, {-4, 0}, {0, 0}};
  for (const Case& c : cases) {
    HIDHandMotion m;
    m.velocity = {c.velocity, 0, 0, 0};
    m.clipMotionToDominantAxes(ticks(8));
    EXPECT_FLOAT_EQ(m.smoothedClippedVelocity.x, c.clipped) << c.velocity;
  }
}

TEST(WencorHandMotion, DominanceWeightsFollowTheSeparation) {
  struct Case {
    // The weight is flat up to 35 and from 55 on, and rises by 0.05 per unit between them: 45
    // gives 0.45 + 10 * 0.05 = 0.95. The rows at 33 and 57 pin the flat parts just outside the
    // ramp.
    float separation, weight;
  } cases[] = {{30, 0.45f}, {33, 0.45f}, {35, 0.45f}, {45, 0.95f}, {55, 1.45f}, {57, 1.45f}, {80, 1.45f}};
  for (const Case& c : cases) {
    HIDHandMotion m;
    m.innermostOutermostSeparation_mm = c.separation;
    float ws = 1, wr = 1;
    m.computeTrackpadDominanceWeights(&ws, &wr);
    EXPECT_FLOAT_EQ(ws, c.weight) << c.separation;
    EXPECT_FLOAT_EQ(wr, c.weight) << c.separation;
  }
  HIDHandMotion pinch;  // a downward pinch halves the scale weight at most
  pinch.innermostOutermostSeparation_mm = 80;
  // Downward motion (y 2) matches the closing speed (scale -2), which brings the full halving:
  // 1.45 * 0.5 = 0.725. The rotation weight is not touched by it.
  pinch.smoothedVelocity = {0, 2, -2, 0};
  float ws = 1, wr = 1;
  pinch.computeTrackpadDominanceWeights(&ws, &wr);
  EXPECT_FLOAT_EQ(ws, 0.725f);
  EXPECT_FLOAT_EQ(wr, 1.45f);
}

TEST(WencorHandMotion, SmoothingNeedsAWholeMillisecond) {
  HIDHandMotion m;
  m.smoothedVelocity = {1, 1, 1, 1};
  m.smoothedTranslationSpeed = 1;
  m.velocity = {6, 8, 0, 0};
  // Half a millisecond is too short an interval to smooth over, so both the smoothed vector and
  // the smoothed speed must keep their old values.
  m.clipMotionToDominantAxes(ticks(0.5));
  EXPECT_EQ(m.smoothedVelocity, (HIDMotionVector{1, 1, 1, 1}));
  EXPECT_EQ(m.smoothedTranslationSpeed, 1);
  m.clipMotionToDominantAxes(ticks(1));
  EXPECT_EQ(m.smoothedVelocity, (HIDMotionVector{6, 8, 0, 0}));
  // The speed is the length of the translation part, hypot(6, 8) = 10.
  EXPECT_FLOAT_EQ(m.smoothedTranslationSpeed, 10);
}

TEST(WencorHandMotion, DominantMotionSuppressesTheRest) {
  HIDHandMotion scaleAndRotate;
  // Scale and rotation have equal magnitudes and opposite signs, so this also shows that dominance
  // is judged by magnitude. At separation 80 each weighs 5 * 1.45 = 7.25 against a translation of
  // 1, which gives the ratio below.
  scaleAndRotate.velocity = {1, 0, 5, -5};
  scaleAndRotate.pixelDeltas = {1, 1, 2, -2};
  scaleAndRotate.innermostOutermostSeparation_mm = 80;
  scaleAndRotate.clipMotionToDominantAxes(ticks(8));
  EXPECT_EQ(scaleAndRotate.pixelDeltas, (HIDMotionVector{0, 0, 2, -2})) << "equal scale and rotation: both kept";
  EXPECT_FLOAT_EQ(scaleAndRotate.nondominantAxesRatio, 1 / 7.25f);

  HIDHandMotion translation;
  translation.velocity = {10, 0, 1, 1};
  translation.pixelDeltas = {3, 0, 2, 1};
  // The sums multiply scale and rotation by this similarity; at 1 they pass through unchanged, so
  // the accumulated deltas can be compared directly with the pixel deltas.
  translation.speedSimilarity = 1;
  translation.clipMotionToDominantAxes(ticks(8));
  EXPECT_EQ(translation.smoothedClippedVelocity.scale, 0);
  EXPECT_EQ(translation.smoothedClippedVelocity.rotate, 0);
  EXPECT_EQ(translation.pixelDeltas, (HIDMotionVector{3, 0, 2, 1})) << "the pixel deltas keep scale and rotation";
  translation.accumulateHandMotion();
  EXPECT_EQ(translation.accumulatedDeltas, (HIDMotionVector{3, 0, 2, 1}));
  EXPECT_FLOAT_EQ(translation.maxAccumPixelDelta(), 3);
}

// The ratio sets translation against the larger of weighted scale and rotation, not the winner
// against the runner-up. In the scale row scale weighs 10 * 1.45 = 14.5 and rotation 7.25, yet the
// ratio is 1 / 14.5. In the translation row 6 * 1.45 = 8.7 loses to 20, and the clipped scale is 0
// although 6 alone would leave 2 after the dead zone. Without motion the ratio is 1, and the tie
// drops the translation deltas but keeps scale and rotation.
TEST(WencorHandMotion, DominantAxesTable) {
  // Separation 80: both weights 1.45; a frame of 8 ms takes the velocity as
  // the smoothed one.
  struct Case {
    const char* what;
    HIDMotionVector velocity, clipped, deltas;
    float ratio;
  } cases[] = {
      {"translation", {20, 0, 6, 6}, {16, 0, 0, 0}, {1, 1, 2, -2}, 8.7f / 20},
      {"scale", {1, 0, 10, 5}, {0, 0, 6, 0}, {0, 0, 2, 0}, 1 / 14.5f},
      {"rotation", {1, 0, 5, 10}, {0, 0, 0, 6}, {0, 0, 0, -2}, 1 / 14.5f},
      {"no motion", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 2, -2}, 1},
  };
  for (const Case& c : cases) {
    HIDHandMotion m;
    m.innermostOutermostSeparation_mm = 80;
    m.velocity = c.velocity;
    // Both sets of deltas start out equal because the same axes must be suppressed in each.
    m.pixelDeltas = m.pixelDeltasWithResting = {1, 1, 2, -2};
    m.clipMotionToDominantAxes(ticks(8));
    EXPECT_EQ(m.smoothedClippedVelocity, c.clipped) << c.what;
    EXPECT_EQ(m.pixelDeltas, c.deltas) << c.what;
    EXPECT_EQ(m.pixelDeltasWithResting, c.deltas) << c.what;
    EXPECT_FLOAT_EQ(m.nondominantAxesRatio, c.ratio) << c.what;
  }
}

// A touching pair: the innermost finger at (300, 200), the outermost at
// (600, 240), both having moved 10 apart along x since the frame before.
struct Pair {
  // The stored pixel deltas differ on purpose from the change in position: the inner finger moves
  // by -10 in x but carries a delta of -6. A test can therefore tell which of the two a result was
  // taken from.
  HIDParserPath in{600, 1000};
  HIDParserPath out{600, 1000};
  HIDPathStates states{600, 1000};
  Pair() {
    touch(in, 1, {300, 200}, {310, 200}, {-6, 2});
    touch(out, 2, {600, 240}, {590, 240}, {10, 6});
    states.setSpeedSimilarity(0.5f);
  }
  // Both contacts get the same leading fields and differ only in position, so they read as one
  // finger that stays down over two frames.
  static void touch(HIDParserPath& p, int32_t id, HIDPoint now, HIDPoint before, HIDPoint delta) {
    p.getCurrentContact() = {1, 1, id, id + 1, {}, 0, now};
    p.getPreviousContact() = {1, 1, id, id + 1, {}, 0, before};
    p.setPixelDelta(delta);
  }
};

TEST(WencorHandMotion, PairDeltasAverageTheFingersAndMeasureTheSeparation) {
  // Scale comes from the positions, as the change in distance: hypot(300, 40) is about 302.65 and
  // hypot(280, 40) about 282.84, so it is about 19.8. The x and y deltas come from the stored
  // pixel deltas instead.
  const double d = std::hypot(300.0, 40.0);
  const double dBefore = std::hypot(280.0, 40.0);
  Pair p;
  HIDHandMotion m;
  m.extractHandMotion(p.states, &p.in, &p.out, true, true);
  m.extractHandMotionWithResting(&p.in, &p.out, true, true);
  for (const HIDMotionVector& deltas : {m.pixelDeltas, m.pixelDeltasWithResting}) {
    EXPECT_FLOAT_EQ(deltas.x, 2) << "the mean of -6 and 10";
    EXPECT_FLOAT_EQ(deltas.y, 4);
    EXPECT_NEAR(deltas.scale, d - dBefore, 1e-3) << "separation now less separation before";
    EXPECT_NEAR(deltas.rotate, -1.8502921, 1e-4);
  }
  EXPECT_FLOAT_EQ(m.absoluteLocation.x, 450) << "the midpoint of both fingers";
  EXPECT_FLOAT_EQ(m.absoluteLocation.y, 220);
  EXPECT_NEAR(m.absoluteLocation.scale, d, 1e-3);
  // The angle is taken with y negated: the outer finger has the larger y by 40, which enters as
  // -40.
  EXPECT_NEAR(m.absoluteLocation.rotate, std::atan2(-40.0, 300.0), 1e-6);
  EXPECT_NEAR(m.innermostOutermostSeparation_mm, d, 1e-3);
  EXPECT_FLOAT_EQ(m.innermostOutermostVerticalSeparation_mm, 40);
  EXPECT_FLOAT_EQ(m.speedSimilarity, 0.5f);

  // Scale and rotation are summed weighted by the speed similarity; the
  // sums with resting fingers are not weighted.
  m.accumulateHandMotion();
  EXPECT_EQ(m.accumulatedDeltas.x, 2);
  EXPECT_EQ(m.accumulatedDeltas.y, 4);
  EXPECT_NEAR(m.accumulatedDeltas.scale, (d - dBefore) * 0.5, 1e-3);
  // The rotation delta is negative, about -1.85, but its sum is positive: magnitudes are summed,
  // so turning back and forth does not cancel out.
  EXPECT_NEAR(m.accumulatedDeltas.rotate, 1.8502921 * 0.5, 1e-4);
  EXPECT_NEAR(m.accumulatedDeltasWithResting.scale, d - dBefore, 1e-3);
  EXPECT_NEAR(m.accumulatedDeltasWithResting.rotate, 1.8502921, 1e-4);
  EXPECT_NEAR(m.maxAccumPixelDeltaResting(), d - dBefore, 1e-3);
}

TEST(WencorHandMotion, OnlyAFullClearForgetsTheLocation) {
  struct Case {
    bool all;
    float locationX;
  } cases[] = {{false, 450}, {true, 0}};
  for (const Case& c : cases) {
    Pair p;
    HIDHandMotion m;
    m.extractHandMotion(p.states, &p.in, &p.out, true, true);
    m.smoothedTranslationSpeed = 3;
    m.tLastPixelDelta = 7;
    // Fills the sums first, so that the check for empty sums after the clear means something.
    m.accumulateHandMotion();
    m.clearHandMotion(c.all);
    EXPECT_FLOAT_EQ(m.absoluteLocation.x, c.locationX) << c.all;
    EXPECT_EQ(m.tLastPixelDelta, c.all ? 0 : 7) << c.all;
    EXPECT_EQ(m.pixelDeltas, HIDMotionVector{}) << c.all;
    EXPECT_EQ(m.accumulatedDeltas, HIDMotionVector{}) << c.all;
    EXPECT_EQ(m.smoothedTranslationSpeed, 0) << c.all;
  }
}

TEST(WencorHandMotion, VerticalSeparationIsAbsoluteAndItsMaximumOnlyRises) {
  struct Case {
    // The rows share one motion object and must run in this order. Against the inner finger at y
    // 200, 160 gives 40, 230 gives 30 and leaves the maximum at 40, and 150 raises it to 50.
    float outermostY, vertical, maxVertical;
  } cases[] = {{160, 40, 40}, {230, 30, 40}, {150, 50, 50}};
  HIDHandMotion m;
  PathContact in, out;
  in.position = {300, 200};
  for (const Case& c : cases) {
    out.position = {330, c.outermostY};
    m.computeSeparation_mm(in, out);
    EXPECT_FLOAT_EQ(m.innermostOutermostVerticalSeparation_mm, c.vertical) << c.outermostY;
    EXPECT_FLOAT_EQ(m.maxInnermostOutermostVerticalSeparation_mm, c.maxVertical) << c.outermostY;
    EXPECT_FLOAT_EQ(m.innermostOutermostSeparation_mm, std::hypot(30.0f, c.vertical)) << c.outermostY;
  }
}

// The tracking stages plus the hand-motion stage, as the pipeline runs them.
struct MotionTracker : Tracker {
  HIDHandMotion motion;
  void frame(kelvo::hid::HIDEvent& event) {
    Tracker::frame(event);
    motion.processHandMotion(states, stats.numFingersTouching, stats.lastNumFingersTouching, 0);
  }
};

TEST(WencorHandMotion, OneFingerHasNoScaleOrRotation) {
  MotionTracker t;
  for (const auto& f : fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 1").frames()) {
    t.frame(*f.event);
    if (f.timeMs == 1040) {
      EXPECT_EQ(t.motion.velocity.scale, 0);
      EXPECT_EQ(t.motion.velocity.rotate, 0);
      EXPECT_EQ(t.motion.pixelDeltas.scale, 0);
      // The first moving frame yields 1.95 and the next four 2 each, 9.95 by 1040, so the location
      // is 300 + 9.95. The accumulated x below is the same total.
      EXPECT_NEAR(t.motion.absoluteLocation.x, 309.95, 1e-3);
      EXPECT_EQ(t.motion.absoluteLocation.scale, 0);
      EXPECT_EQ(t.motion.innermostOutermostSeparation_mm, 0);
      EXPECT_NEAR(t.motion.accumulatedDeltas.x, 1.95 + 4 * 2, 1e-3);
    }
  }
}

TEST(WencorHandMotion, FingerAndRestingThumbAreMeasuredAsAPair) {
  MotionTracker t;
  for (const auto& f : fixtures::makeScript("finger 0 1000 1152 at 500 420\nfinger 1 1104 1152 at 400 200").frames()) {
    if (f.timeMs == 1152) break;  // before the lift-off
    t.frame(*f.event);
  }
  ASSERT_TRUE(t.states.restingThumbExists());
  // The thumb at (500, 420) and the finger at (400, 200) lie 100 apart in x and 220 in y. A
  // measurement that left out the resting thumb would have no pair to separate.
  EXPECT_NEAR(t.motion.innermostOutermostVerticalSeparation_mm, 220, 1e-3);
  EXPECT_NEAR(t.motion.innermostOutermostSeparation_mm, std::sqrt(100.0 * 100 + 220 * 220), 1e-3);
}

TEST(WencorHandMotion, FreshTouchDownsGiveNoAveragedDelta) {
  // Finger 0 moves from the start; finger 1 (the outermost) lands at 1040.
  MotionTracker t;
  const auto frames =
      fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0\nfinger 1 1040 1100 at 600 240 move 2 0").frames();
  for (const auto& f : frames) {
    if (f.timeMs == 1040) {
      // Runs tracking without the motion stage, so that the mapping and the extraction can be
      // called by hand. The mapping has to be updated before the two lookups, or they would not
      // know the finger that has just landed.
      t.Tracker::frame(*f.event);
      t.motion.updateFingerPathMappings(t.states);
      const HIDParserPath* in = t.motion.getInnermostTouchingPath(t.states, false);
      const HIDParserPath* out = t.motion.getOutermostTouchingPath(t.states, false);
      ASSERT_NE(in, out);
      t.motion.extractHandMotion(t.states, in, out, true, false);
      EXPECT_FLOAT_EQ(t.motion.pixelDeltas.x, in->pixelDelta().x) << "the innermost finger's delta alone";
      EXPECT_EQ(t.motion.pixelDeltas.scale, 0);
      EXPECT_EQ(t.motion.pixelDeltas.rotate, 0);
      // Seen the other way round, the innermost finger has just landed.
      t.motion.extractHandMotion(t.states, out, in, true, false);
      EXPECT_EQ(t.motion.pixelDeltas.x, 0);
      return;
    }
    t.frame(*f.event);
  }
  FAIL() << "no frame at 1040";
}

TEST(WencorHandMotion, FingerCountChangeStartsTheAccumulatorsOver) {
  MotionTracker t;
  for (const auto& f :
       fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0\nfinger 1 1040 1100 at 600 240").frames()) {
    t.frame(*f.event);
    if (f.timeMs == 1040) {
      // The first finger has moved about 10 by now, so a sum below 2.5 is only possible if the
      // landing of the second finger cleared what came before.
      EXPECT_LT(t.motion.maxAccumPixelDelta(), 2.5f) << "only this frame's deltas";
    }
  }
}

TEST(WencorHandMotion, FastestFingerSpeedAveragesWithAHalfLifeOf14ms) {
  Tracker t;
  for (const auto& f : fixtures::makeScript("period 14\nfinger 0 1000 1100 at 300 240 move 2 0").frames()) {
    // With a period of 14 the frames fall at 1000, 1014, 1028 and 1042, so stopping here leaves a
    // frame interval of exactly one half-life.
    t.frame(*f.event);
    if (f.timeMs == 1042) break;
  }
  const float speed = t.states.maxFingerSpeed();
  ASSERT_GT(speed, 0);
  ASSERT_EQ(t.states.frameInterval(), ticks(14));
  HIDHandMotion m;
  // The earlier value enters through this field, which has to be set before the update. Blending 3
  // * speed with speed at one half each gives 2 * speed.
  m.maxFingerSpeed = 3 * speed;
  m.updateFastestFingerSpeed(t.states);
  EXPECT_FLOAT_EQ(m.averageMaxFingerSpeed, 3 * speed * 0.5f + speed * 0.5f) << "one half-life: halfway";
}

TEST(WencorHandMotion, TheSumsGoToThePathStates) {
  HIDPathStates states(600, 1000);
  states.setSpeedSimilarity(0.25f);
  HIDHandMotion m;
  m.accumulatedDeltas = {1, 2, 3, 4};
  m.accumulatedDeltasWithResting = {5, 6, 7, 8};
  // Equal finger counts keep the preset sums, and the fresh path states have no touching finger to
  // add to them, so the values arrive unchanged. The speed similarity travels the other way, from
  // the path states into the motion object.
  m.processHandMotion(states, 1, 1, 0);
  EXPECT_EQ(states.motionDeltas(), (HIDMotionVector{1, 2, 3, 4}));
  EXPECT_EQ(states.motionDeltasResting(), (HIDMotionVector{5, 6, 7, 8}));
  EXPECT_EQ(states.maxMotionDeltas(), 4);
  EXPECT_EQ(states.maxMotionDeltasResting(), 8);
  EXPECT_EQ(m.speedSimilarity, 0.25f);
  EXPECT_EQ(states.speedSimilarity(), 0.25f);
}

TEST(WencorHandMotion, FingerCountDecidesWhatStartsOver) {
  struct Case {
    int n, lastN;
    float smoothed, accumulated, maxVertical;
  } cases[] = {
      {1, 1, 1, 3, 9},  // the same fingers: everything kept
      {2, 1, 0, 0, 9},  // another count: smoothing and sums start over
      {0, 1, 0, 0, 0},  // no finger: also the vertical maximum
  };
  for (const Case& c : cases) {
    HIDPathStates states(600, 1000);
    HIDHandMotion m;
    m.smoothedVelocity = {1, 1, 1, 1};
    m.accumulatedDeltas = {1, 2, 3, 1};
    m.maxInnermostOutermostVerticalSeparation_mm = 9;
    m.absoluteLocation = {7, 7, 0, 0};
    m.processHandMotion(states, c.n, c.lastN, 0);
    EXPECT_EQ(m.smoothedVelocity.x, c.smoothed) << c.n;
    EXPECT_EQ(m.maxAccumPixelDelta(), c.accumulated) << c.n;
    EXPECT_EQ(m.maxInnermostOutermostVerticalSeparation_mm, c.maxVertical) << c.n;
    // The location survives even when no finger is left, so the clearing done here is the partial
    // one.
    EXPECT_EQ(m.absoluteLocation.x, 7) << c.n;
  }
}

TEST(WencorHandMotion, PairVelocityComesFromBothFingers) {
  MotionTracker t;
  for (const auto& f :
       fixtures::makeScript("finger 0 1000 1100 at 300 240 move -1 0\nfinger 1 1000 1100 at 600 200 move 2 -3").frames()) {
    t.frame(*f.event);
    // Earlier frames are still fed through the stages, since the engaged velocities build on them;
    // only the checks wait for 1048.
    if (f.timeMs != 1048) continue;
    const HIDParserPath* in = t.motion.getInnermostTouchingPath(t.states, false);
    const HIDParserPath* out = t.motion.getOutermostTouchingPath(t.states, false);
    ASSERT_TRUE(in && out && in != out);
    const HIDPoint vI = in->engagedVelocity();
    const HIDPoint vO = out->engagedVelocity();
    // The fingers must differ in vertical velocity, or the vertical part of the scale check would
    // cancel out and prove nothing.
    ASSERT_NE(vO.y, vI.y);
    const HIDPoint a = in->currentContact().position;
    const HIDPoint b = out->currentContact().position;
    const double d = std::hypot(b.x - a.x, b.y - a.y);
    // The unit vector points from the inner to the outer finger. Scale velocity is the outer
    // finger's speed along it less the inner one's, so it is positive when they move apart; unlike
    // x and y it is not halved.
    const double ux = (b.x - a.x) / d, uy = (b.y - a.y) / d;
    EXPECT_NEAR(t.motion.velocity.x, (vI.x + vO.x) * 0.5, 1e-4);
    EXPECT_NEAR(t.motion.velocity.y, (vI.y + vO.y) * 0.5, 1e-4);
    EXPECT_NEAR(t.motion.velocity.scale, (ux * vO.x + uy * vO.y) - (ux * vI.x + uy * vI.y), 1e-4);
    EXPECT_EQ(t.motion.tLastPixelDelta, t.states.currentTimestamp()) << "a frame that moved";
    return;
  }
  FAIL() << "no frame at 1048";
}

TEST(WencorHandMotion, PairDeltasNeedBothFramesTouching) {
  struct Case {
    bool areTouching, wereTouching;
    HIDMotionVector deltas;
  } cases[] = {
      {true, false, {-6, 2, 0, 0}},  // the innermost finger's delta alone
      {false, true, {0, 0, 0, 0}},
      {false, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Pair p;
    HIDHandMotion m;
    m.extractHandMotion(p.states, &p.in, &p.out, c.areTouching, c.wereTouching);
    m.extractHandMotionWithResting(&p.in, &p.out, c.areTouching, c.wereTouching);
    EXPECT_EQ(m.pixelDeltas, c.deltas) << c.areTouching << c.wereTouching;
    EXPECT_EQ(m.pixelDeltasWithResting, c.deltas) << c.areTouching << c.wereTouching;
  }
}

TEST(WencorHandMotion, ResetKeepsTheSumsWithResting) {
  HIDHandMotion m;
  m.accumulatedDeltas = {1, 2, 3, 4};
  m.accumulatedDeltasWithResting = {5, 6, 7, 8};
  // The reset empties only the plain sums, while the clear further down empties those with resting
  // fingers too.
  m.resetAccumulateHandMotion();
  EXPECT_EQ(m.accumulatedDeltas, HIDMotionVector{});
  EXPECT_EQ(m.accumulatedDeltasWithResting, (HIDMotionVector{5, 6, 7, 8}));
  m.clearAccumulateHandMotion();
  EXPECT_EQ(m.accumulatedDeltasWithResting, HIDMotionVector{});
}

TEST(WencorHandMotion, ClearingForgetsTheMeasuredFingers) {
  MotionTracker t;
  for (const auto& f : fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0").frames()) {
    t.frame(*f.event);
    if (f.timeMs == 1040) break;
  }
  // An untouched map supplies the values that stand for no finger, so the test does not depend on
  // what they are. The check that follows proves a finger was mapped before the clear.
  const HIDFingerToPathMap fresh;
  ASSERT_NE(t.motion.innermostTouchingZeruveVU(), fresh.innermostTouchingZeruveVU());
  t.motion.clearHandMotion(false);
  EXPECT_EQ(t.motion.innermostTouchingZeruveVU(), fresh.innermostTouchingZeruveVU());
  EXPECT_EQ(t.motion.outermostTouchingZeruveVU(), fresh.outermostTouchingZeruveVU());
}

TEST(WencorHandMotion, DotProductWithADirection) {
  struct Case {
    float theta, dot;
  } cases[] = {{0, 1}, {static_cast<float>(M_PI / 2), -2}, {static_cast<float>(M_PI), -1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(getVectorDotProduct({1, 2}, c.theta), c.dot, 1e-5) << c.theta;
  }
}

}  // namespace
}  // namespace wencor
