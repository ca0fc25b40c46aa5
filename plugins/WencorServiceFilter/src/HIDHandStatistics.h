// Per-hand counters and event times the gesture parser decides on: paths and
// touching fingers now and in the frame before, the largest number of fingers
// in this touch, when fingers touched down and lifted off and where, when the
// button last changed, and when the last tap, scroll, swipe, scale and
// rotation ended.
#pragma once

#include "HIDPathStates.h"
#include "HIDTimeState.h"

namespace wencor {

class HIDHandStatistics : public HIDTimeState {
 public:
  // The per-frame update; answers whether any path is present.
  bool processHandState(const HIDPathStates& states);
  void clear(bool perFrame);
  void updateStatsWithPath(const HIDParserPath& path);
  void updateStatsWithFingerPath(int32_t pathID, HIDPoint contactLoc, const PathTimestamps& timestamps,
                                 bool isTouching, bool wasTouching, bool isResting, bool wasResting,
                                 bool wasNearEdge);
  void updateCumulativeMaxStats();

  double timeSince(double t) const { return currentTimestamp() - t; }
  double timeSinceFingerTouch() const { return timeSince(t_recentFingerTouchDown); }
  double timeSinceScrollEnd() const { return timeSince(t_recentScrollEnd); }
  double timeSinceScaleEnd() const { return timeSince(t_recentScaleEnd); }
  double timeSinceRotateEnd() const { return timeSince(t_recentRotateEnd); }
  double timeSinceSwipeEnd() const { return timeSince(t_recentSwipeEnd); }
  double timeSinceTwoFingerTap() const { return timeSince(t_recentTwoFingerTap); }
  double timeSinceSingleFingerTap() const { return timeSince(t_recentSingleFingerTap); }
  double timeSinceLastReset() const { return timeSince(t_recentReset); }
  double timeSinceRecentFingerLiftoff() const { return timeSince(t_recentFingerLiftoff); }
  double timeSinceLastButtonActivity() const { return timeSince(t_recentButtonActivity); }

  double setTimeofTwoFingerTap(double t) { return t_recentTwoFingerTap = t; }
  double setTimeofSingleFingerTap(double t) { return t_recentSingleFingerTap = t; }
  double setTimeofScrollEnd(double t) { return t_recentScrollEnd = t; }
  double setTimeofSwipeEnd(double t) { return t_recentSwipeEnd = t; }
  double setTimeofScaleEnd(double t) { return t_recentScaleEnd = t; }
  double setTimeofRotateEnd(double t) { return t_recentRotateEnd = t; }

  int32_t numFingersTouchingOrResting() const { return numFingersTouching + numFingersRestingInZone; }
  double timeBetweenMostRecentTouches() const { return t_recentFingerTouchDown - t_previousRecentFingerTouchDown; }
  bool lastFingerLiftedWasLastFingerTouched() const { return pathID_recentFingerTouched == pathID_recentFingerLifted; }
  bool lastFingerLiftedWasThumb() const { return recentFingerLiftedWasThumb; }
  bool lastFingerLiftedWasOnEdge() const { return recentFingerLiftedWasOnEdge; }

  // Plain members: the gesture parser reads the figures and writes flags and
  // end times back.
  bool engagedinGesture = false;
  bool twoFingersClose = false;
  bool palmsRemoved = false;
  bool werePalmsRemoved = false;
  bool recentFingerLiftedWasOnEdge = false;
  bool recentFingerLiftedWasThumb = false;
  int32_t handsign = 0;
  int32_t pathID_recentFingerTouched = 0;
  int32_t pathID_recentFingerLifted = 0;
  int32_t numFingersTouching = 0;
  int32_t numFingersRestingInZone = 0;
  int32_t lastNumFingersTouching = 0;
  int32_t maxFingersTouching = 0;
  int32_t numFingersReidentifiedAsPalms = 0;
  int32_t numConsecutiveLiftoffsCountingThumb = 0;
  int32_t numPaths = 0;
  int32_t lastNumPaths = 0;
  int32_t currentButtonState = 0;
  int32_t lastButtonState = 0;
  double t_recentReset = 0;
  double t_firstFingerTouchDown = 0;
  double t_recentFingerTouchDown = 0;
  double t_recentTwoFingerTap = 0;
  double t_recentSingleFingerTap = 0;
  double t_recentScrollEnd = 0;
  double t_recentSwipeEnd = 0;
  double t_recentRotateEnd = 0;
  double t_recentScaleEnd = 0;
  double t_previousRecentFingerTouchDown = 0;
  double t_recentFingerLiftoff = 0;
  double t_recentButtonActivity = 0;
  HIDPoint previousFingerLiftoffLocation;
  HIDPoint recentFingerLiftoffLocation;
};

}  // namespace wencor
