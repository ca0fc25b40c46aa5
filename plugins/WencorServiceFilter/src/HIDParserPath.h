// One contact of the trackpad followed from frame to frame: its contact of
// this frame and of the frame before, surface position and frame velocity,
// touch-down and lift-off times, the largest distance travelled, a dead-band
// filtered position for the pointer and an exponentially damped velocity.
#pragma once

#include "HIDTypes.h"
#include "kelvo/hid/HIDEvent.h"

namespace wencor {

class HIDParserPath {
 public:
  // Surface size in tenths of a millimetre (height first).
  HIDParserPath(float height, float width);

  // Per frame, in this order: take the child contact, then filter it.
  void updateCurPrevContactsWith(const kelvo::hid::HIDEvent& child, double t);
  void filterContactForScreenUI(bool anyNew);
  void clear();

  bool isTouching() const { return current_.fingerTipSwitch != 0; }
  bool wasTouching() const { return previous_.fingerTipSwitch != 0; }
  bool isNewContact() const { return current_.fingerTipSwitch == 1 && previous_.fingerTipSwitch == 0; }
  // The touch was made in this frame (the same test as isNewContact).
  bool isLiftOffStage() const { return isNewContact(); }
  // The touch was broken in this frame.
  bool isMakeStage() const { return current_.fingerTipSwitch == 0 && previous_.fingerTipSwitch == 1; }
  bool isNoTrackingStage() const { return current_.fingerTipSwitch == 0; }
  bool isFingerOrRestingContact() const { return current_.fingerConfidence != 0; }
  bool isPalmContact() const { return current_.fingerConfidence == 0; }
  bool wasFingerOrRestingContact() const { return previous_.fingerConfidence != 0; }
  bool isFingerContact() const { return !isRestingInThumbZone_ && isFingerOrRestingContact(); }
  bool isResting() const { return isResting_; }
  bool wasResting() const { return wasRestingInThumbZone_; }
  bool isEdgeContact() const;
  bool isContactOnDivingButton() const { return current_.position.y > surfaceDimensions_.y * 0.5f; }
  bool fingerLiftoffNearEdgeframeInterval() const;

  PathContact& getCurrentContact() { return current_; }
  PathContact& getPreviousContact() { return previous_; }
  const PathContact& currentContact() const { return current_; }
  const PathContact& previousContact() const { return previous_; }
  HIDPoint getAverageVelocity_mm_s() const;

  void weakenDampedVelocity(float factor);
  void updateDampedVelocity(bool anyNew);
  void setRestingContact(bool resting) { isResting_ = resting; }
  void setRestingInThumbZone(bool resting) {
    wasRestingInThumbZone_ = isRestingInThumbZone_;
    isRestingInThumbZone_ = resting;
  }
  void clearPathSpeedSymmetry() { speedSymmetry2F_ = 0; }

  // Dead band of one axis: moves `center` so that `value` lies within
  // `radius` of it; answers whether it moved.
  static bool applyMinimumIncrementHysteresis(float value, float& center, float prevValueQuantized, float radius);
  static bool applyAbsolutePixelHysteresis(HIDPoint value, HIDPoint& center, HIDPoint prevValueQuantized,
                                           float radius);

  bool isRestingInThumbZone() const { return isRestingInThumbZone_; }
  void setIsRestingInThumbZone(bool resting) { isRestingInThumbZone_ = resting; }
  bool wasRestingInThumbZone() const { return wasRestingInThumbZone_; }
  bool thumbMovementTimedOut() const { return thumbMovementTimedOut_; }
  void setThumbMovementTimedOut(bool v) { thumbMovementTimedOut_ = v; }
  bool thumbAboveTRZOnTouchdown() const { return thumbAboveTRZOnTouchdown_; }
  void setThumbAboveTRZOnTouchdown(bool v) { thumbAboveTRZOnTouchdown_ = v; }

  float engagedSpeed() const { return engagedSpeed_; }
  float _2F_speed_symmetry() const { return speedSymmetry2F_; }
  void set_2F_speed_symmetry(float s) { speedSymmetry2F_ = s; }
  float dampedSpeed() const { return dampedSpeed_; }
  void setDampedSpeed(float s) { dampedSpeed_ = s; }
  float peakDisplacement() const { return peakDisplacement_; }
  void setPeakDisplacement(float d) { peakDisplacement_ = d; }
  HIDPoint surfaceDimensions() const { return surfaceDimensions_; }
  HIDPoint initialPosition() const { return initialPosition_; }
  HIDPoint stablePositionForUI() const { return stablePositionForUI_; }
  HIDPoint hysteresisCenter() const { return hysteresisCenter_; }
  HIDPoint pixelDelta() const { return pixelDelta_; }
  void setPixelDelta(HIDPoint p) { pixelDelta_ = p; }
  HIDPoint cumulativeDeltas() const { return cumulativeDeltas_; }
  HIDPoint engagedVelocity() const { return engagedVelocity_; }
  HIDPoint dampedVelocity() const { return dampedVelocity_; }
  void setDampedVelocity(HIDPoint v) { dampedVelocity_ = v; }
  const PathTimestamps& timestamps() const { return timestamps_; }

 private:
  void updatePeakDisplacement();
  void updatePathStageTimestamps(double t);

  PathContact current_;
  PathContact previous_;
  bool isResting_ = false;
  bool isRestingInThumbZone_ = false;
  bool wasRestingInThumbZone_ = false;
  bool thumbMovementTimedOut_ = false;
  bool thumbAboveTRZOnTouchdown_ = false;
  float engagedSpeed_ = 0;
  float speedSymmetry2F_ = 0;
  float dampedSpeed_ = 0;
  float peakDisplacement_ = 0;
  HIDPoint surfaceDimensions_;  // x width, y height
  HIDPoint initialPosition_;
  HIDPoint stablePositionForUI_;
  HIDPoint previousStablePositionForUI_;
  HIDPoint hysteresisCenter_;
  HIDPoint pixelDelta_;
  HIDPoint cumulativeDeltas_;
  HIDPoint engagedVelocity_;
  HIDPoint dampedVelocity_;
  PathTimestamps timestamps_;
};

}  // namespace wencor
