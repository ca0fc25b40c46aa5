// Work on the path table after each frame is unpacked: the frame's button
// state, whether a thumb rests on the button half of the surface (its contact
// is then kept out of pointer and gesture motion and marked resting in the
// frame), how alike the fingers move, and the hand position written into the
// frame event.
#pragma once

#include <vector>

#include "HIDPathStateBasic.h"

namespace wencor {

class HIDPathStates : public HIDPathStateBasic {
 public:
  HIDPathStates(float height, float width) : HIDPathStateBasic(height, width) {}

  void updateButtonState(const kelvo::hid::HIDEvent& event);
  bool buttonStateChanged();
  void postFilteringTasks(kelvo::hid::HIDEvent& event);
  bool makeOrBreakTouchHappened() const;
  void checkForRestingThumb();
  void updateDivingBoardDisplacements();
  static float getMaxThumbRestingHeight(const HIDParserPath& path) { return path.surfaceDimensions().y * 0.45f; }
  void updateSpeedSymmetriesOfAllPaths();
  void computePathAndFingerSpeedSymmetries(int32_t pathID);
  static float compute_2F_path_speed_symmetry(const std::vector<float>& speeds, const std::vector<float>& cosineThetas,
                                              float desiredPathSpeed);
  float computeSpeedSimilarity() const;
  void breakOutOfRestingThumbBasedOnSymmetry();
  void setRestingFlag(kelvo::hid::HIDEvent& event);
  void calculateNewHandCenter(kelvo::hid::HIDEvent& event);

  bool restingThumbExists() const { return restingThumbExists_; }
  void setRestingThumbExists(bool v) { restingThumbExists_ = v; }
  bool restingThumbDidExist() const { return restingThumbDidExist_; }
  void setRestingThumbDidExist(bool v) { restingThumbDidExist_ = v; }
  bool engagedinGesture() const { return engagedinGesture_; }
  void setEngagedinGesture(bool v) { engagedinGesture_ = v; }
  bool handledDivingButtonStateChange() const { return handledDivingButtonStateChange_; }
  void setHandledDivingButtonStateChange(bool v) { handledDivingButtonStateChange_ = v; }
  // Read-only: only the frame's button mask sets it.
  int32_t buttonState() const { return buttonState_; }
  int32_t previousButtonState() const { return previousButtonState_; }
  void setPreviousButtonState(int32_t v) { previousButtonState_ = v; }
  float speedSimilarity() const { return speedSimilarity_; }
  void setSpeedSimilarity(float v) { speedSimilarity_ = v; }
  float maxMotionDeltas() const { return maxMotionDeltas_; }
  void setMaxMotionDeltas(float v) { maxMotionDeltas_ = v; }
  float maxMotionDeltasResting() const { return maxMotionDeltasResting_; }
  void setMaxMotionDeltasResting(float v) { maxMotionDeltasResting_ = v; }
  double divingButtonChangeTimestamp() const { return divingButtonChangeTimestamp_; }
  void setDivingButtonChangeTimestamp(double v) { divingButtonChangeTimestamp_ = v; }
  double earliestNonDivingTimestamp() const { return earliestNonDivingTimestamp_; }
  void setEarliestNonDivingTimestamp(double v) { earliestNonDivingTimestamp_ = v; }
  HIDMotionVector motionDeltas() const { return motionDeltas_; }
  void setMotionDeltas(HIDMotionVector v) { motionDeltas_ = v; }
  HIDMotionVector motionDeltasResting() const { return motionDeltasResting_; }
  void setMotionDeltasResting(HIDMotionVector v) { motionDeltasResting_ = v; }

 private:
  bool restingThumbExists_ = false;
  bool restingThumbDidExist_ = false;
  bool engagedinGesture_ = false;
  bool handledDivingButtonStateChange_ = false;
  int32_t buttonState_ = 0;
  int32_t previousButtonState_ = 0;
  float speedSimilarity_ = 0;
  float maxMotionDeltas_ = 0;
  float maxMotionDeltasResting_ = 0;
  double divingButtonChangeTimestamp_ = 0;
  double earliestNonDivingTimestamp_ = 0;
  HIDMotionVector motionDeltas_;
  HIDMotionVector motionDeltasResting_;
};

// Cosines between every pair of velocities, (0,1), (0,2), ... (1,2), ...; 1.0
// for a pair with a zero velocity.
std::vector<float> getCosineThetas(const std::vector<HIDPoint>& velocities);

}  // namespace wencor
