#include "HIDHandStatistics.h"

namespace wencor {

bool HIDHandStatistics::processHandState(const HIDPathStates& states) {
  updateFrameTimestamp(states.currentTimestamp());
  clear(true);
  // A button change is stamped one frame after it arrives.
  if (lastButtonState != currentButtonState) t_recentButtonActivity = currentTimestamp();
  lastButtonState = currentButtonState;
  currentButtonState = states.buttonState();
  for (int32_t p = HIDPathStateBasic::kFirstPathID; p <= HIDPathStateBasic::kLastPathID; ++p) {
    const HIDParserPath* path = states.getParserPathforPathID(p);
    if (!path || path->currentContact().path_id != p) continue;
    updateStatsWithPath(*path);
    if (path->isFingerOrRestingContact()) {
      updateStatsWithFingerPath(p, path->currentContact().position, path->timestamps(), path->isTouching(),
                                path->wasTouching() && path->wasFingerOrRestingContact(),
                                path->isRestingInThumbZone(), path->wasResting(),
                                path->fingerLiftoffNearEdgeframeInterval());
    }
  }
  updateCumulativeMaxStats();
  return numPaths > 0;
}

void HIDHandStatistics::clear(bool perFrame) {
  if (perFrame) {
    lastNumPaths = numPaths;
    lastNumFingersTouching = numFingersTouching;
  } else {
    maxFingersTouching = lastNumPaths = lastNumFingersTouching = 0;
    pathID_recentFingerTouched = pathID_recentFingerLifted = 0;
    numConsecutiveLiftoffsCountingThumb = 0;
    t_firstFingerTouchDown = t_recentFingerTouchDown = t_previousRecentFingerTouchDown = 0;
    t_recentFingerLiftoff = t_recentButtonActivity = 0;
    recentFingerLiftedWasOnEdge = recentFingerLiftedWasThumb = false;
    t_recentReset = currentTimestamp();
  }
  numPaths = numFingersTouching = numFingersRestingInZone = numFingersReidentifiedAsPalms = 0;
}

void HIDHandStatistics::updateStatsWithPath(const HIDParserPath& path) {
  ++numPaths;
  if (path.wasFingerOrRestingContact() && path.isPalmContact()) ++numFingersReidentifiedAsPalms;
}

void HIDHandStatistics::updateStatsWithFingerPath(int32_t pathID, HIDPoint contactLoc,
                                                  const PathTimestamps& timestamps, bool isTouching,
                                                  bool wasTouching, bool isResting, bool wasResting,
                                                  bool wasNearEdge) {
  if (isTouching) {
    if (isResting) {
      ++numFingersRestingInZone;
    } else {
      ++numFingersTouching;
    }
    if (!wasTouching) {
      t_previousRecentFingerTouchDown = t_recentFingerTouchDown;
      t_recentFingerTouchDown = timestamps.t_makeTouch;
      pathID_recentFingerTouched = pathID;
      if (lastNumFingersTouching == 0) t_firstFingerTouchDown = timestamps.t_makeTouch;
    }
  } else if (wasTouching) {
    if (t_recentFingerLiftoff < timestamps.t_breakTouch) {
      t_recentFingerLiftoff = timestamps.t_breakTouch;
      pathID_recentFingerLifted = pathID;
      previousFingerLiftoffLocation = recentFingerLiftoffLocation;
      recentFingerLiftedWasThumb = wasResting;
      recentFingerLiftedWasOnEdge = wasNearEdge;
      recentFingerLiftoffLocation = contactLoc;
    }
    numConsecutiveLiftoffsCountingThumb = offsetIndex(numConsecutiveLiftoffsCountingThumb, 1);
  }
}

void HIDHandStatistics::updateCumulativeMaxStats() {
  if (numFingersTouching < 1) {
    maxFingersTouching = 0;
  } else if (numFingersTouching > maxFingersTouching) {
    maxFingersTouching = numFingersTouching;
  }
}

}  // namespace wencor
