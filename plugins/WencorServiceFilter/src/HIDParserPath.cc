#include "HIDParserPath.h"

#include <cmath>

#include "HIDTimeState.h"
#include "Logging.h"

namespace wencor {

using kelvo::hid::HIDEvent;

HIDParserPath::HIDParserPath(float height, float width) : surfaceDimensions_{width, height} {}

void HIDParserPath::updateCurPrevContactsWith(const HIDEvent& child, double t) {
  previous_ = current_;
  PathContact& c = current_;
  const PathContact& p = previous_;
  c.device_timestamp = t;
  c.fingerConfidence =
      child.integerValue(kelvo::hid::kHIDEventFieldDigitizerType) == kelvo::hid::kHIDDigitizerTransducerTypeHand ? 0 : 1;
  c.fingerTipSwitch = clampToInt32(child.integerValue(kelvo::hid::kHIDEventFieldDigitizerTouch));
  const int32_t index = clampToInt32(child.integerValue(kelvo::hid::kHIDEventFieldDigitizerIndex));
  c.path_id = offsetIndex(index, 1);
  c.finger_id = offsetIndex(index, 2);
  const float x = static_cast<float>(child.doubleValue(kelvo::hid::kHIDEventFieldDigitizerX));
  const float y = static_cast<float>(child.doubleValue(kelvo::hid::kHIDEventFieldDigitizerY));
  c.position = {surfaceDimensions_.x * x, surfaceDimensions_.y * (1.0f - y)};
  if (p.position.x != 0 && p.position.y != 0) {
    c.velocity = {c.position.x - p.position.x, c.position.y - p.position.y};
  }
  if (p.fingerTipSwitch == 0) {
    initialPosition_ = c.position;
    peakDisplacement_ = 0;
  }
  updatePeakDisplacement();
  updatePathStageTimestamps(t);
}

void HIDParserPath::updatePeakDisplacement() {
  const float dx = current_.position.x - initialPosition_.x;
  const float dy = current_.position.y - initialPosition_.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  if (d > peakDisplacement_) peakDisplacement_ = d;
  WENCOR_VERBOSE("%s initial position (%f, %f) current (%f, %f)", "-[HIDParserPath setPeakDisplacement]",
                 initialPosition_.x, initialPosition_.y, current_.position.x, current_.position.y);
}

void HIDParserPath::updatePathStageTimestamps(double t) {
  if (current_.fingerTipSwitch == 1 && previous_.fingerTipSwitch == 0) timestamps_.t_makeTouch = t;
  if (current_.fingerTipSwitch == 0 && timestamps_.t_makeTouch >= timestamps_.t_breakTouch &&
      previous_.fingerTipSwitch == 1) {
    timestamps_.t_breakTouch = t;
  }
}

void HIDParserPath::filterContactForScreenUI(bool anyNew) {
  PathContact& c = current_;
  const PathContact& p = previous_;
  const HIDPoint origin{};
  if (isNewContact() || c.position == origin || p.position == origin || c.path_id != p.path_id) {
    previousStablePositionForUI_ = stablePositionForUI_;
    hysteresisCenter_ = stablePositionForUI_ = initialPosition_ = c.position;
    pixelDelta_ = {};
    cumulativeDeltas_ = {};
  } else if (isTouching()) {
    const HIDPoint old = hysteresisCenter_;
    applyAbsolutePixelHysteresis(c.position, hysteresisCenter_, p.position, 0.05f);
    pixelDelta_ = {hysteresisCenter_.x - old.x, hysteresisCenter_.y - old.y};
    cumulativeDeltas_.x += pixelDelta_.x;
    cumulativeDeltas_.y += pixelDelta_.y;
    c.position = hysteresisCenter_;
    WENCOR_VERBOSE("%s hysteresis center (%f,%f), pulled_hysteresis_center (%f,%f) path_id %d",
                   "-[HIDParserPath filterContactForScreenUI:]", hysteresisCenter_.x, hysteresisCenter_.y, old.x,
                   old.y, c.path_id);
  }
  engagedVelocity_ = c.velocity;
  engagedSpeed_ = magnitude(c.velocity);
  updateDampedVelocity(anyNew);
  WENCOR_VERBOSE("%s Current position (%f,%f), Previous position (%f,%f) pixel delta (%f, %f) path_id %d",
                 "-[HIDParserPath filterContactForScreenUI:]", c.position.x, c.position.y, p.position.x,
                 p.position.y, pixelDelta_.x, pixelDelta_.y, c.path_id);
}

bool HIDParserPath::applyMinimumIncrementHysteresis(float value, float& center, float prevValueQuantized,
                                                    float radius) {
  const float d = value - center;
  float moved;
  if (d > radius) {
    moved = value - radius;
    if (moved == prevValueQuantized) moved = static_cast<float>(static_cast<double>(moved) + 0.025);
  } else if (d < -radius) {
    moved = value + radius;
    if (moved == prevValueQuantized) moved = static_cast<float>(static_cast<double>(moved) - 0.025);
  } else {
    return false;
  }
  center = moved;
  return true;
}

bool HIDParserPath::applyAbsolutePixelHysteresis(HIDPoint value, HIDPoint& center, HIDPoint prevValueQuantized,
                                                 float radius) {
  const bool movedX = applyMinimumIncrementHysteresis(value.x, center.x, prevValueQuantized.x, radius);
  const bool movedY = applyMinimumIncrementHysteresis(value.y, center.y, prevValueQuantized.y, radius);
  return movedX || movedY;
}

void HIDParserPath::weakenDampedVelocity(float factor) {
  dampedVelocity_.x *= factor;
  dampedVelocity_.y *= factor;
  dampedSpeed_ *= factor;
}

void HIDParserPath::updateDampedVelocity(bool anyNew) {
  if (isMakeStage()) {
    weakenDampedVelocity(0);
  } else if (anyNew) {
    weakenDampedVelocity(0.5f);
  }
  const double dt = previous_.device_timestamp != 0 ? current_.device_timestamp - previous_.device_timestamp : 0;
  const uint64_t ms = millisecondsOf(static_cast<float>(dt), TimebaseUser::Path);
  const float w = static_cast<float>(std::pow(2.0, -static_cast<double>(ms) / 14.0));
  dampedVelocity_.x = w * dampedVelocity_.x + (1 - w) * current_.velocity.x;
  dampedVelocity_.y = w * dampedVelocity_.y + (1 - w) * current_.velocity.y;
  dampedSpeed_ = magnitude(dampedVelocity_);
}

bool HIDParserPath::isEdgeContact() const {
  const float w = surfaceDimensions_.x;
  const float h = surfaceDimensions_.y;
  const HIDPoint c = current_.position;
  const bool inside = w / 5 < c.x && c.x < 4 * w / 5 && h * 0.25f < c.y && c.y < 4 * h / 5;
  return !inside;
}

bool HIDParserPath::fingerLiftoffNearEdgeframeInterval() const {
  if (isTouching() || !wasTouching() || !wasFingerOrRestingContact()) return false;
  const double delta = current_.device_timestamp - previous_.device_timestamp;
  return surfaceDimensions_.y * 0.25 >= previous_.position.y + previous_.velocity.y * delta;
}

HIDPoint HIDParserPath::getAverageVelocity_mm_s() const {
  return {0.5f * current_.velocity.x + 0.5f * previous_.velocity.x,
          0.5f * current_.velocity.y + 0.5f * previous_.velocity.y};
}

void HIDParserPath::clear() {
  current_ = {};
  previous_ = {};
  dampedVelocity_ = {};
  dampedSpeed_ = 0;
  peakDisplacement_ = 0;
  initialPosition_ = {};
  stablePositionForUI_ = {};
  previousStablePositionForUI_ = {};
  hysteresisCenter_ = {};
  pixelDelta_ = {};
  cumulativeDeltas_ = {};
}

}  // namespace wencor
