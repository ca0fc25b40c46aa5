// How the hand moved in this frame: translation, scaling (the change of the
// distance between two fingers) and rotation, taken from the innermost and
// outermost touching fingers, with resting fingers excluded and included;
// the velocity smoothed, the non-dominant motion suppressed, and the absolute
// per-frame motion accumulated while the number of touching fingers stays
// the same.
#pragma once

#include "HIDFingerToPathMap.h"
#include "HIDPathStates.h"

namespace wencor {

class HIDHandMotion : public HIDFingerToPathMap {
 public:
  void processHandMotion(HIDPathStates& states, int nTouching, int lastnTouching, int touchingMask);

  void extractHandMotion(const HIDPathStates& states, const HIDParserPath* innermost, const HIDParserPath* outermost,
                         bool areTouching, bool wereTouching);
  void extractHandMotionWithResting(const HIDParserPath* innermost, const HIDParserPath* outermost, bool areTouching,
                                    bool wereTouching);
  void updateFastestFingerSpeed(const HIDPathStates& states);
  void clipMotionToDominantAxes(double dt);
  void computeTrackpadDominanceWeights(float* scaleWeight, float* rotationWeight) const;
  void accumulateHandMotion();
  void clearAccumulateHandMotion();
  void resetAccumulateHandMotion();
  void clearHandMotion(bool all);
  static void clear2DPlaneMotion(HIDMotionVector* record) { *record = {}; }
  void computeSeparation_mm(const PathContact& innermost, const PathContact& outermost);
  static HIDMotionVector computeSeparationVector(const PathContact& innermost, const PathContact& outermost);

  void setMotionDelta(float x, float y, float scale, float rotate) { motionDeltas = {x, y, scale, rotate}; }
  bool anyPixelDeltas() const;
  float maxPixelDelta() const;
  float maxAccumPixelDelta() const;
  float maxAccumPixelDeltaResting() const;
  void printExtractedMotion(int nTouching) const;

  // Plain members, read and written by the gesture parser and by tests.
  float smoothedTranslationSpeed = 0;
  float maxFingerSpeed = 0;
  float averageMaxFingerSpeed = 0;
  float lastMaxFingerSpeed = 0;
  float nondominantAxesRatio = 0;
  float speedSimilarity = 0;
  float innermostOutermostSeparation_mm = 0;
  float innermostOutermostVerticalSeparation_mm = 0;
  float maxInnermostOutermostVerticalSeparation_mm = 0;
  double tLastPixelDelta = 0;
  HIDPoint handCentroid;
  HIDMotionVector absoluteLocation;
  HIDMotionVector pixelDeltas;
  HIDMotionVector pixelDeltasWithResting;
  HIDMotionVector motionDeltas;
  HIDMotionVector velocity;
  HIDMotionVector smoothedVelocity;
  HIDMotionVector smoothedClippedVelocity;
  HIDMotionVector accumulatedDeltas;
  HIDMotionVector accumulatedDeltasWithResting;
};

// Geometry of the two measured fingers, single precision unless noted.
float getVectorMagnitude(float x, float y);
float getVectorDirection(float x, float y);  // atan2(-y, x) in double
float getVectorDotProduct(HIDPoint a, float theta);
float scalingFromDotProduct(HIDPoint unit, HIDPoint innermostMotion, HIDPoint outermostMotion);
float rotationFromVectorProduct(HIDPoint unit, HIDPoint innermostMotion, HIDPoint outermostMotion);
float getWeightedAverage(float w, float a, float b);

}  // namespace wencor
