// The per-frame gesture decision of HIDGestureParser.
#include <algorithm>
#include <cmath>

#include "HIDGestureParser.h"
#include "target/arith.h"

namespace wencor {

namespace {

// The time limits below therefore compare whole milliseconds, not ticks.
uint64_t ms(double ticks) { return millisecondsOf(ticks, TimebaseUser::GestureParser); }

// Both limits must hold. The result lets appendButtonEvent turn a click into a secondary click. It
// is refreshed while the hand has hardly moved and otherwise keeps its last value until no finger
// touches.
void updateTwoFingersClose(HIDHandStatistics& stats, const HIDHandMotion& motion) {
  stats.twoFingersClose =
      motion.innermostOutermostSeparation_mm < 260 && motion.innermostOutermostVerticalSeparation_mm < 120;
}

}  // namespace

// Snaps x and y to multiples of the quantum and leaves scale and rotation as they are. A delta of
// 1.5 becomes 2 quanta, 1.27; a delta of 0.3 becomes 0, so slight jitter counts as no motion.
void HIDGestureParser::quantizeMotion(HIDHandMotion& motion) {
  constexpr float kQuantum = 0.635f;
  motion.pixelDeltas.x = static_cast<float>(target::SatCast<int32_t>(motion.pixelDeltas.x / kQuantum)) * kQuantum;
  motion.pixelDeltas.y = static_cast<float>(target::SatCast<int32_t>(motion.pixelDeltas.y / kQuantum)) * kQuantum;
}

bool HIDGestureParser::tapHasValidTimingAndStrength(const HIDHandStatistics& stats, const HIDHandMotion& motion,
                                                    bool /*withAdjacentFinger*/) const {
  // The touch must be 1 to 249 ms old and the lift at most 29 ms old. A finger put down 120 ms ago
  // and lifted 8 ms ago passes this part; one put down 300 ms ago does not.
  const uint64_t sinceTouch = ms(stats.timeSinceFingerTouch());
  return sinceTouch <= 249 && sinceTouch >= 1 && ms(stats.timeSinceRecentFingerLiftoff()) <= 29 &&
         ms(stats.timeSinceLastReset()) >= 250 && ms(stats.timeSinceLastButtonActivity()) >= 250 &&
         motion.lastMaxFingerSpeed < 5;
}

// Later steps override earlier ones: one-finger motion, two-finger motion, a possible scroll,
// endings and taps, and finally more than two fingers, which clears the gesture.
void HIDGestureParser::parseGesture(HIDHandStatistics& h, HIDHandMotion& m) {
  const float maxAccum = m.maxAccumPixelDelta();
  const double now = h.currentTimestamp();
  // A tap that was not turned into a click ends with its frame; left
  // standing it would block the next two-finger gesture.
  if (currentGesture == kGestureOneFingerTap || currentGesture == kGestureTwoFingerTap) currentGesture = kGestureNone;
  // Saved after the tap reset, so the frame following a tap sees no previous gesture.
  prevGesture = currentGesture;
  prevPhase = currentPhase;

  m.setMotionDelta(0, 0, 0, 0);
  // Must precede the use of p below, so that pointer and scroll motion are built from snapped
  // deltas.
  quantizeMotion(m);
  const HIDMotionVector& p = m.pixelDeltas;

  if (h.numFingersTouching == 1) {
    if (ms(now - h.t_firstFingerTouchDown) > 40 && maxAccum > 5 && ms(now - h.t_recentFingerLiftoff) > 20 &&
        ms(now - h.t_recentScaleEnd) > 70 && ms(now - h.t_recentScrollEnd) > 50) {
      if (currentGesture == kGestureNone || currentGesture == kGesturePointer) {
        currentGesture = kGesturePointer;
        m.setMotionDelta(p.x, p.y, 0, 0);
      } else {
        // A finger remaining from a scroll, scale or rotation does not move the pointer at once.
        // This frame ends the old gesture, and a later one can start pointing from none.
        currentGesture = kGestureNone;
        currentPhase = 0;
      }
    } else if (h.numFingersRestingInZone == 1) {
      updateTwoFingersClose(h, m);
    }
  }

  if (h.numFingersTouching == 2) {
    if (maxAccum > 5) {
      h.engagedinGesture = true;
      const HIDMotionVector& a = m.accumulatedDeltas;
      if ((maxAccum == a.x || maxAccum == a.y) && currentGesture <= kGestureScroll &&
          ms(now - h.t_recentFingerLiftoff) > 14) {
        currentGesture = kGestureScroll;
        m.setMotionDelta(-2 * p.x, -2 * p.y, 0, 0);
      }
      if ((maxAccum == a.scale || maxAccum == a.rotate) && currentGesture <= kGestureRotate &&
          currentGesture != kGestureScroll && h.numFingersRestingInZone == 0 && h.maxFingersTouching <= 2) {
        // The accumulated motion decided that this is a scale or rotation; this frame's larger
        // delta decides which. With scale 3 and rotate -5 it is a rotation of -0.05. A tie goes to
        // scale.
        const double q = std::max(std::fabs(static_cast<double>(p.scale)), std::fabs(static_cast<double>(p.rotate)));
        if (q == std::fabs(static_cast<double>(p.scale))) {
          currentGesture = kGestureScale;
          m.setMotionDelta(0, 0, static_cast<float>(0.01 * p.scale), 0);
        } else if (q == std::fabs(static_cast<double>(p.rotate))) {
          currentGesture = kGestureRotate;
          m.setMotionDelta(0, 0, 0, static_cast<float>(0.01 * p.rotate));
        }
      }
    } else {
      updateTwoFingersClose(h, m);
    }
  }

  if (((h.numFingersRestingInZone == 1 && h.numFingersTouching == 1) || h.numFingersTouching == 2) &&
      prevGesture != kGestureScroll && maxAccum == 0 && currentGesture == kGestureNone && currentPhase != 0x80) {
    // Two fingers (or a finger and a resting thumb) not yet moved: a scroll may begin.
    currentGesture = kGestureScroll;
    m.setMotionDelta(0, 0, 0, 0);
  }

  if (h.numFingersTouching < 2) {
    if (h.numFingersTouching == 0 || h.numFingersTouching < h.lastNumFingersTouching) {
      // Going from two fingers to one ends the gesture as well. This comes before the tap test,
      // which may set a new gesture for the same frame.
      currentGesture = kGestureNone;
      currentPhase = 0;
      h.engagedinGesture = false;
    }
    if (h.numFingersTouching == 0) h.twoFingersClose = false;
    if (tapHasValidTimingAndStrength(h, m, true)) {
      if (ms(h.timeBetweenMostRecentTouches()) <= 59) {
        // Touches at most 59 ms apart count as two fingers. If the quiet periods fail here, there
        // is no tap at all, not a one-finger tap instead.
        if (prevGesture <= kGesturePointer && ms(h.timeSinceTwoFingerTap()) > 100 && ms(h.timeSinceScaleEnd()) > 250 &&
            ms(h.timeSinceScrollEnd()) > 250 && ms(h.timeSinceRotateEnd()) > 250) {
          h.setTimeofTwoFingerTap(now);
          currentGesture = kGestureTwoFingerTap;
        }
      } else if (prevGesture <= kGesturePointer && ms(h.timeSinceSingleFingerTap()) > 100) {
        h.setTimeofSingleFingerTap(now);
        currentGesture = kGestureOneFingerTap;
      }
    }
  }

  if (h.numFingersTouching > 2) currentGesture = kGestureNone;
  if (h.numFingersTouching == 0) currentPhase = 0;
}

}  // namespace wencor
