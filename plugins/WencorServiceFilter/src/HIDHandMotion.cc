#include "HIDHandMotion.h"

#include <algorithm>
#include <cmath>

#include "Logging.h"

namespace wencor {

namespace {

const PathContact kEmptyContact{};

const PathContact& currentOf(const HIDParserPath* path) { return path ? path->currentContact() : kEmptyContact; }
const PathContact& previousOf(const HIDParserPath* path) { return path ? path->previousContact() : kEmptyContact; }
HIDPoint engagedVelocityOf(const HIDParserPath* path) { return path ? path->engagedVelocity() : HIDPoint{}; }
HIDPoint pixelDeltaOf(const HIDParserPath* path) { return path ? path->pixelDelta() : HIDPoint{}; }

float largestComponent(const HIDMotionVector& v) {
  return std::max(std::max(std::fabs(v.x), std::fabs(v.y)), std::max(std::fabs(v.scale), std::fabs(v.rotate)));
}

// The pixel deltas of a touching pair: the mean of both fingers' deltas, the
// change of their separation `d` since the previous frame, and the turn about
// the unit separation `u`. Returns the previous separation.
float setPairPixelDeltas(HIDMotionVector& deltas, const HIDParserPath* in, const HIDParserPath* out, HIDPoint u,
                         float d) {
  const PathContact& ip = previousOf(in);
  const PathContact& op = previousOf(out);
  const float previousSeparation = getVectorMagnitude(ip.position.x - op.position.x, ip.position.y - op.position.y);
  const HIDPoint pI = pixelDeltaOf(in);
  const HIDPoint pO = out->pixelDelta();
  deltas.x = (deltas.x + pO.x) * 0.5f;
  deltas.y = (deltas.y + pO.y) * 0.5f;
  deltas.scale = d - previousSeparation;
  deltas.rotate = rotationFromVectorProduct(u, pI, pO);
  return previousSeparation;
}

float deadZone(float v) {
  if (std::fabs(v) < 4) return 0;
  return v > 0 ? v - 4 : v + 4;
}

}  // namespace

float getVectorMagnitude(float x, float y) { return std::sqrt(x * x + y * y); }

float getVectorDirection(float x, float y) { return static_cast<float>(std::atan2(-static_cast<double>(y), x)); }

float getVectorDotProduct(HIDPoint a, float theta) { return a.x * std::cos(theta) - a.y * std::sin(theta); }

float scalingFromDotProduct(HIDPoint u, HIDPoint vI, HIDPoint vO) {
  return (u.x * vO.x + u.y * vO.y) - (u.x * vI.x + u.y * vI.y);
}

float rotationFromVectorProduct(HIDPoint u, HIDPoint vI, HIDPoint vO) {
  return (u.y * vO.x - u.x * vO.y) - (u.y * vI.x - u.x * vI.y);
}

float getWeightedAverage(float w, float a, float b) {
  const float wa = w * a;
  return static_cast<float>(static_cast<double>(wa) + (1.0 - static_cast<double>(w)) * static_cast<double>(b));
}

void HIDHandMotion::processHandMotion(HIDPathStates& states, int nTouching, int lastnTouching, int /*touchingMask*/) {
  updateFingerPathMappings(states);
  if (states.restingThumbExists() != states.restingThumbDidExist() || states.numTouches() != states.lastNumTouches()) {
    lastMaxFingerSpeed = maxFingerSpeed;
    maxFingerSpeed = 0;
  }
  if (nTouching < 1) {
    clearHandMotion(false);
    maxInnermostOutermostVerticalSeparation_mm = 0;
  } else {
    updateFastestFingerSpeed(states);
    if (nTouching != lastnTouching) {
      smoothedVelocity = {};
      clearAccumulateHandMotion();
    }
    const HIDParserPath* in = getInnermostTouchingPath(states, false);
    const HIDParserPath* out = getOutermostTouchingPath(states, false);
    extractHandMotion(states, in, out, in && out && in->isTouching() && out->isTouching(),
                      in && out && in->wasTouching() && out->wasTouching());
    const HIDParserPath* inR = getInnermostTouchingPath(states, true);
    const HIDParserPath* outR = getOutermostTouchingPath(states, true);
    extractHandMotionWithResting(inR, outR, inR && outR && inR->isTouching() && outR->isTouching(),
                                 inR && outR && inR->wasTouching() && outR->wasTouching());
    if (nTouching == 1 && states.restingThumbExists()) {
      // One finger and a resting thumb are measured as a pair.
      computeSeparation_mm(currentOf(in), currentOf(states.getParserPathforPathID(states.bottomDivingPathIndex())));
    }
    if (anyPixelDeltas()) tLastPixelDelta = states.currentTimestamp();
  }
  clipMotionToDominantAxes(states.currentTimestamp() - states.previousTimestamp());
  accumulateHandMotion();
  states.setMotionDeltasResting(accumulatedDeltasWithResting);
  states.setMaxMotionDeltasResting(maxAccumPixelDeltaResting());
  printExtractedMotion(nTouching);
  states.setMotionDeltas(accumulatedDeltas);
  states.setMaxMotionDeltas(maxAccumPixelDelta());
  states.setSpeedSimilarity(speedSimilarity);
  states.calculateCentroidOfPaths(&handCentroid);
}

void HIDHandMotion::extractHandMotion(const HIDPathStates& states, const HIDParserPath* in, const HIDParserPath* out,
                                      bool areTouching, bool wereTouching) {
  static constexpr const char* kName = "-[HIDHandMotion extractHandMotion:innermostPath:outermostPath:areTouching:wereTouching:]";
  const PathContact& ic = currentOf(in);
  const PathContact& ip = previousOf(in);
  const PathContact& oc = currentOf(out);
  const PathContact& op = previousOf(out);
  pixelDeltas = {};
  velocity = {};
  innermostOutermostSeparation_mm = 0;
  innermostOutermostVerticalSeparation_mm = 0;
  if (in && ic.path_id != 0) {
    velocity.x = in->engagedVelocity().x;
    velocity.y = in->engagedVelocity().y;
    absoluteLocation.x = ic.position.x;
    absoluteLocation.y = ic.position.y;
    if (areTouching && ip.path_id != 0) {
      pixelDeltas.x = in->pixelDelta().x;
      pixelDeltas.y = in->pixelDelta().y;
    }
  }
  if (ic.path_id == oc.path_id || !out || oc.path_id == 0) {
    absoluteLocation.scale = 0;
    absoluteLocation.rotate = 0;
  } else {
    const HIDMotionVector sep = computeSeparationVector(ic, oc);
    const float d = sep.scale;
    const HIDPoint vI = engagedVelocityOf(in);
    const HIDPoint vO = out->engagedVelocity();
    computeSeparation_mm(ic, oc);
    absoluteLocation = {(absoluteLocation.x + oc.position.x) * 0.5f, (absoluteLocation.y + oc.position.y) * 0.5f, d,
                        sep.rotate};
    velocity.x = (velocity.x + vO.x) * 0.5f;
    velocity.y = (velocity.y + vO.y) * 0.5f;
    if (d > 0) {
      const HIDPoint u{sep.x / d, sep.y / d};
      velocity.scale = scalingFromDotProduct(u, vI, vO);
      velocity.rotate = rotationFromVectorProduct(u, vI, vO);
      if (areTouching && wereTouching && op.path_id != 0 && ip.path_id != 0) {
        const float previousSeparation = setPairPixelDeltas(pixelDeltas, in, out, u, d);
        const HIDPoint pI = pixelDeltaOf(in);
        const HIDPoint pO = out->pixelDelta();
        WENCOR_VERBOSE("%s GESTURE : separation %f - previous_sep %f", kName, d, previousSeparation);
        WENCOR_VERBOSE("%s GESTURE : normalized separation (%f,%f)  delta_innermost (%f,%f) delta_outermost (%f,%f)",
                       kName, u.x, u.y, pI.x, pI.y, pO.x, pO.y);
      }
    }
  }
  speedSimilarity = states.speedSimilarity();
}

void HIDHandMotion::extractHandMotionWithResting(const HIDParserPath* in, const HIDParserPath* out, bool areTouching,
                                                 bool wereTouching) {
  const PathContact& ic = currentOf(in);
  const PathContact& ip = previousOf(in);
  const PathContact& oc = currentOf(out);
  const PathContact& op = previousOf(out);
  pixelDeltasWithResting = {};
  if (in && ic.path_id != 0 && areTouching && ip.path_id != 0) {
    pixelDeltasWithResting.x = in->pixelDelta().x;
    pixelDeltasWithResting.y = in->pixelDelta().y;
  }
  if (ic.path_id == oc.path_id || !out || oc.path_id == 0) return;
  const HIDMotionVector sep = computeSeparationVector(ic, oc);
  const float d = sep.scale;
  if (!(d > 0) || !areTouching || !wereTouching || op.path_id == 0 || ip.path_id == 0) return;
  setPairPixelDeltas(pixelDeltasWithResting, in, out, {sep.x / d, sep.y / d}, d);
}

void HIDHandMotion::updateFastestFingerSpeed(const HIDPathStates& states) {
  if (maxFingerSpeed < states.maxFingerSpeed()) maxFingerSpeed = states.maxFingerSpeed();
  const uint64_t t = millisecondsOf(states.frameInterval(), TimebaseUser::HandMotion);
  const float a = static_cast<float>(std::pow(2.0, -static_cast<double>(t) / 14.0));
  averageMaxFingerSpeed = maxFingerSpeed * a + states.maxFingerSpeed() * (1 - a);
}

void HIDHandMotion::clipMotionToDominantAxes(double dt) {
  const uint64_t t = millisecondsOf(dt, TimebaseUser::HandMotion);
  const float w = static_cast<float>(1.0 - std::exp(static_cast<double>(t) / -static_cast<double>(0.03f)));
  nondominantAxesRatio = 1;
  smoothedVelocity.x = getWeightedAverage(w, velocity.x, smoothedVelocity.x);
  smoothedVelocity.y = getWeightedAverage(w, velocity.y, smoothedVelocity.y);
  smoothedVelocity.scale = getWeightedAverage(w, velocity.scale, smoothedVelocity.scale);
  smoothedVelocity.rotate = getWeightedAverage(w, velocity.rotate, smoothedVelocity.rotate);
  smoothedTranslationSpeed =
      getWeightedAverage(w, getVectorMagnitude(velocity.x, velocity.y), smoothedTranslationSpeed);

  float ws = 1, wr = 1;
  computeTrackpadDominanceWeights(&ws, &wr);
  const float sd = ws * std::fabs(smoothedVelocity.scale);
  const float rd = wr * std::fabs(smoothedVelocity.rotate);
  const float g = sd > rd ? sd : rd;
  const float tr = smoothedTranslationSpeed;
  smoothedClippedVelocity = smoothedVelocity;
  if (tr > g) {
    if (tr > 0) nondominantAxesRatio = g / tr;
    smoothedClippedVelocity.scale = smoothedClippedVelocity.rotate = 0;
  } else {
    if (g > 0) nondominantAxesRatio = tr / g;
    for (HIDMotionVector* v : {&smoothedClippedVelocity, &pixelDeltas, &pixelDeltasWithResting}) {
      v->x = v->y = 0;
      if (sd > rd) v->rotate = 0;
      if (rd > sd) v->scale = 0;
    }
  }
  smoothedClippedVelocity.x = deadZone(smoothedClippedVelocity.x);
  smoothedClippedVelocity.y = deadZone(smoothedClippedVelocity.y);
  smoothedClippedVelocity.scale = deadZone(smoothedClippedVelocity.scale);
  smoothedClippedVelocity.rotate = deadZone(smoothedClippedVelocity.rotate);
}

void HIDHandMotion::computeTrackpadDominanceWeights(float* scaleWeight, float* rotationWeight) const {
  const float d = innermostOutermostSeparation_mm;
  float w;
  if (d <= 35.0f) {
    w = 0.45f;
  } else if (d <= 55.0f) {
    w = (d - 35.0f) / 20.0f + 0.45f;
  } else {
    w = 1.45f;
  }
  *scaleWeight = w;
  *rotationWeight = w;
  const HIDMotionVector& s = smoothedVelocity;
  if (s.scale < 0 && s.y > 0) {
    // A downward pinch: lower the scale weight by up to half.
    const float t = std::fabs(s.x) + std::fabs(s.rotate);
    const float k = s.y - s.scale;
    if (k > 0 && t < k) *scaleWeight = *scaleWeight / (2 - (t / k) * (t / k));
  }
}

void HIDHandMotion::accumulateHandMotion() {
  accumulatedDeltas.x += std::fabs(pixelDeltas.x);
  accumulatedDeltas.y += std::fabs(pixelDeltas.y);
  accumulatedDeltas.scale = static_cast<float>(static_cast<double>(accumulatedDeltas.scale) +
                                               std::fabs(static_cast<double>(pixelDeltas.scale)) * speedSimilarity);
  accumulatedDeltas.rotate = static_cast<float>(static_cast<double>(accumulatedDeltas.rotate) +
                                                std::fabs(static_cast<double>(pixelDeltas.rotate)) * speedSimilarity);
  accumulatedDeltasWithResting.x += std::fabs(pixelDeltasWithResting.x);
  accumulatedDeltasWithResting.y += std::fabs(pixelDeltasWithResting.y);
  accumulatedDeltasWithResting.scale += std::fabs(pixelDeltasWithResting.scale);
  accumulatedDeltasWithResting.rotate += std::fabs(pixelDeltasWithResting.rotate);
  WENCOR_VERBOSE("%s AccumMotion %f x %f y %f scale %f rotate speedSimilarity %f", "-[HIDHandMotion accumulateHandMotion]",
                 accumulatedDeltas.x, accumulatedDeltas.y, accumulatedDeltas.scale, accumulatedDeltas.rotate,
                 speedSimilarity);
}

void HIDHandMotion::clearAccumulateHandMotion() {
  accumulatedDeltas = {};
  accumulatedDeltasWithResting = {};
  WENCOR_VERBOSE("%s AccumMotion %f x %f y %f scale %f rotate", "-[HIDHandMotion clearAccumulateHandMotion]",
                 accumulatedDeltas.x, accumulatedDeltas.y, accumulatedDeltas.scale, accumulatedDeltas.rotate);
}

void HIDHandMotion::resetAccumulateHandMotion() {
  accumulatedDeltas = {};
  WENCOR_VERBOSE("%s AccumMotion %f x %f y %f scale %f rotate", "-[HIDHandMotion resetAccumulateHandMotion]",
                 accumulatedDeltas.x, accumulatedDeltas.y, accumulatedDeltas.scale, accumulatedDeltas.rotate);
}

void HIDHandMotion::clearHandMotion(bool all) {
  if (all) {
    absoluteLocation = {};
    handCentroid = {};
    tLastPixelDelta = 0;
  }
  pixelDeltas = pixelDeltasWithResting = velocity = smoothedVelocity = smoothedClippedVelocity = {};
  accumulatedDeltas = accumulatedDeltasWithResting = {};
  smoothedTranslationSpeed = 0;
  clearFingerPathMappings();
}

void HIDHandMotion::computeSeparation_mm(const PathContact& in, const PathContact& out) {
  innermostOutermostVerticalSeparation_mm = std::fabs(out.position.y - in.position.y);
  if (maxInnermostOutermostVerticalSeparation_mm < innermostOutermostVerticalSeparation_mm) {
    maxInnermostOutermostVerticalSeparation_mm = innermostOutermostVerticalSeparation_mm;
  }
  innermostOutermostSeparation_mm =
      getVectorMagnitude(out.position.x - in.position.x, out.position.y - in.position.y);
}

HIDMotionVector HIDHandMotion::computeSeparationVector(const PathContact& in, const PathContact& out) {
  const float dx = out.position.x - in.position.x;
  const float dy = out.position.y - in.position.y;
  return {dx, dy, getVectorMagnitude(dx, dy), getVectorDirection(dx, dy)};
}

bool HIDHandMotion::anyPixelDeltas() const {
  return pixelDeltas.x != 0 || pixelDeltas.y != 0 || pixelDeltas.scale != 0 || pixelDeltas.rotate != 0;
}

float HIDHandMotion::maxPixelDelta() const { return largestComponent(pixelDeltas); }
float HIDHandMotion::maxAccumPixelDelta() const { return largestComponent(accumulatedDeltas); }
float HIDHandMotion::maxAccumPixelDeltaResting() const { return largestComponent(accumulatedDeltasWithResting); }

void HIDHandMotion::printExtractedMotion(int nTouching) const {
  static constexpr const char* kName = "-[HIDHandMotion printExtractedMotion:]";
  WENCOR_VERBOSE("%s Motion %dM, %d<-->%d\n", kName, nTouching, innermostTouchingZeruveVU(),
                 outermostTouchingZeruveVU());
  WENCOR_VERBOSE(
      "%s Motion \t%4.2fdx %4.2fdy %4.2fds %4.2fdr | %5.3f/%5.3fvx %5.3f/%5.3fvy %5.3f/%5.3fvs %5.3f/%5.3fvr\n", kName,
      pixelDeltas.x, pixelDeltas.y, pixelDeltas.scale, pixelDeltas.rotate, smoothedClippedVelocity.x, velocity.x,
      smoothedClippedVelocity.y, velocity.y, smoothedClippedVelocity.scale, velocity.scale,
      smoothedClippedVelocity.rotate, velocity.rotate);
}

}  // namespace wencor
