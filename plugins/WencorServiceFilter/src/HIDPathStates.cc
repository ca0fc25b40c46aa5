#include "HIDPathStates.h"

#include <algorithm>
#include <cmath>

#include "Logging.h"

namespace wencor {

using kelvo::hid::HIDEvent;
namespace hid = kelvo::hid;

void HIDPathStates::updateButtonState(const HIDEvent& event) {
  WENCOR_VERBOSE("%s _previous button state %d ", "-[HIDPathStates updateButtonState:]", previousButtonState_);
  // A change seen in the last frame is stamped with this frame's time.
  if (previousButtonState_ != buttonState_) {
    divingButtonChangeTimestamp_ = currentTimestamp();
    handledDivingButtonStateChange_ = false;
  }
  previousButtonState_ = buttonState_;
  buttonState_ = clampToInt32(event.integerValue(hid::kHIDEventFieldDigitizerButtonMask));
}

bool HIDPathStates::buttonStateChanged() {
  if (previousButtonState_ == buttonState_) return false;
  divingButtonChangeTimestamp_ = currentTimestamp();
  handledDivingButtonStateChange_ = false;
  return true;
}

void HIDPathStates::postFilteringTasks(HIDEvent& event) {
  checkForRestingThumb();
  if (!makeOrBreakTouchHappened()) {
    for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
      HIDParserPath* path = getParserPathforPathID(id);
      if (!path || path->isNoTrackingStage()) continue;
      const bool resting =
          restingThumbExists_ && id == bottomDivingPathIndex() && !(engagedinGesture_ && numTouches() == 2);
      path->setIsRestingInThumbZone(resting);
      WENCOR_VERBOSE("%s restingthumexists %d divingpathID %d pathID %d isRestingthumbinzone %d",
                     "-[HIDPathStates postFilteringTasks:]", restingThumbExists_, bottomDivingPathIndex(), id,
                     resting);
    }
  }
  updateSpeedSymmetriesOfAllPaths();
  breakOutOfRestingThumbBasedOnSymmetry();
  setRestingFlag(event);
  calculateNewHandCenter(event);
}

bool HIDPathStates::makeOrBreakTouchHappened() const {
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = getParserPathforPathID(id);
    if (path && (path->isMakeStage() || path->isLiftOffStage())) return true;
  }
  return false;
}

void HIDPathStates::updateDivingBoardDisplacements() {
  double earliest = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = getParserPathforPathID(id);
    if (!path || !path->isTouching() || !path->isFingerContact() || id == bottomDivingPathIndex()) continue;
    const double t = path->timestamps().t_makeTouch;
    if (earliest == 0 || t < earliest) earliest = t;
  }
  earliestNonDivingTimestamp_ = earliest;
}

void HIDPathStates::checkForRestingThumb() {
  static constexpr const char* kName = "-[HIDPathStates checkForRestingThumb]";
  restingThumbDidExist_ = restingThumbExists_;
  restingThumbExists_ = false;
  updateDivingBoardDisplacements();
  if (bottomDivingPathIndex() < 1) return;
  HIDParserPath* p = getParserPath(bottomDivingPathIndex());
  const double tMake = p ? p->timestamps().t_makeTouch : 0;
  const float y = p ? p->currentContact().position.y : 0;
  WENCOR_VERBOSE("%s possibly diving path %d", kName, bottomDivingPathIndex());

  const bool other = earliestNonDivingTimestamp_ > 0 && numNonEdgeTouches() < 3;
  const float thumbHeight = p ? getMaxThumbRestingHeight(*p) : 0;
  const bool inZone = other && (y < thumbHeight || numFingersOnDivingButton() == 1);

  if (!handledDivingButtonStateChange_ && currentTimestamp() - divingButtonChangeTimestamp_ < 0.1) {
    if (buttonState_ == 0 && p) p->setThumbMovementTimedOut(false);
    handledDivingButtonStateChange_ = true;
  }
  if (p && currentTimestamp() == std::max(tMake, earliestNonDivingTimestamp_)) {
    p->setThumbAboveTRZOnTouchdown(y < thumbHeight);
  }
  const bool pressed = other && buttonState_ != 0;
  const bool aboveOnTouchdown = p && p->thumbAboveTRZOnTouchdown();
  bool resting;
  if (inZone && !aboveOnTouchdown) {
    if (p) p->setThumbMovementTimedOut(true);
    resting = true;
  } else {
    if (pressed && p) p->setThumbMovementTimedOut(true);
    const bool timedOut = p && p->thumbMovementTimedOut();
    resting = buttonState_ != 0 ? other : other && timedOut;
  }
  if (!resting) return;
  restingThumbExists_ = true;
  WENCOR_VERBOSE("%s RESTING THUMB divingpathID %d", kName, bottomDivingPathIndex());
}

void HIDPathStates::updateSpeedSymmetriesOfAllPaths() {
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    HIDParserPath* path = getParserPathforPathID(id);
    if (!path) continue;
    if (touchingFingerPath(id)) {
      computePathAndFingerSpeedSymmetries(id);
    } else if (!path->isTouching()) {
      path->clearPathSpeedSymmetry();
    }
  }
}

void HIDPathStates::computePathAndFingerSpeedSymmetries(int32_t pathID) {
  float desiredSpeed = 0;
  HIDPoint desiredVelocity;
  std::vector<HIDPoint> velocities;
  std::vector<float> speeds;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = touchingFingerPath(id);
    if (!path) continue;
    if (id == pathID) {
      desiredSpeed = path->dampedSpeed();
      desiredVelocity = path->dampedVelocity();
    } else {
      velocities.push_back(path->dampedVelocity());
      speeds.push_back(path->dampedSpeed());
    }
  }
  std::sort(speeds.begin(), speeds.end(), std::greater<float>());
  std::stable_sort(velocities.begin(), velocities.end(),
                   [](HIDPoint a, HIDPoint b) { return magnitude(a) > magnitude(b); });
  velocities.insert(velocities.begin(), desiredVelocity);
  const std::vector<float> cosines = getCosineThetas(velocities);
  HIDParserPath* path = getParserPathforPathID(pathID);
  path->set_2F_speed_symmetry(desiredSpeed > 0 ? compute_2F_path_speed_symmetry(speeds, cosines, desiredSpeed) : 0);
}

std::vector<float> getCosineThetas(const std::vector<HIDPoint>& velocities) {
  std::vector<float> cosines;
  for (size_t i = 0; i < velocities.size(); ++i) {
    const HIDPoint a = velocities[i];
    WENCOR_VERBOSE("%s vel_inner (%f,%f)", "getCosineThetas", a.x, a.y);
    for (size_t j = i + 1; j < velocities.size(); ++j) {
      const HIDPoint b = velocities[j];
      const float ma = magnitude(a), mb = magnitude(b);
      const float cosine = (ma == 0 || mb == 0) ? 1.0f : (a.x * b.x + a.y * b.y) / (ma * mb);
      WENCOR_VERBOSE("%s cosine theta %f", "getCosineThetas", cosine);
      cosines.push_back(cosine);
    }
  }
  return cosines;
}

float HIDPathStates::compute_2F_path_speed_symmetry(const std::vector<float>& speeds,
                                                    const std::vector<float>& cosineThetas, float desiredPathSpeed) {
  if (speeds.empty()) return 0;
  const float s = speeds.front();
  const float d = desiredPathSpeed;
  const float sign = (!cosineThetas.empty() && !(cosineThetas.front() > 0)) ? -1.0f : 1.0f;
  const float g = std::sqrt(s * d);
  const float factor = (d < 1.0f && s < 1.0f && speeds.size() == 1) ? 3.0f : 1.0f;
  return sign * g * factor / ((s + d) * 0.5f + 1.0f);
}

float HIDPathStates::computeSpeedSimilarity() const {
  float smallest = 10000, largest = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = touchingFingerPath(id);
    if (!path) continue;
    float speed = magnitude(path->getAverageVelocity_mm_s());
    if (speed < 1.0f) speed = 0;
    smallest = std::min(smallest, speed);
    largest = std::max(largest, speed);
  }
  return largest == 0 ? 1.0f : smallest / largest;
}

void HIDPathStates::breakOutOfRestingThumbBasedOnSymmetry() {
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    HIDParserPath* path = getParserPathforPathID(id);
    if (!path || path->isNoTrackingStage()) continue;
    speedSimilarity_ = computeSpeedSimilarity();
    const double y = path->currentContact().position.y;
    const double sym = path->_2F_speed_symmetry();
    const double sim = speedSimilarity_;
    const float r = maxMotionDeltasResting_;
    const bool restingMotionIsTranslation = r != motionDeltasResting_.scale && r != motionDeltasResting_.rotate;
    if (path->isRestingInThumbZone() && std::fabs(sym) > 0.6 && !engagedinGesture_ && maxMotionDeltas_ < 55) {
      if (restingMotionIsTranslation) {
        path->setIsRestingInThumbZone(false);
      } else if (y < 450 && sim != 1.0 && sim > 0.3) {
        path->setIsRestingInThumbZone(false);
      } else if (y > 450 && maxMotionDeltas_ > 10 && sim != 1.0 && sim > 0.6) {
        path->setIsRestingInThumbZone(false);
      }
    }
    if (y > 400 && restingMotionIsTranslation && sym > 0.8 && sim > 0.7) path->setIsRestingInThumbZone(false);
  }
}

namespace {

// The digitizer children whose path the last-child rule of the two marks
// below looks at: every contact but the last.
std::vector<HIDEvent*> contactsButLast(HIDEvent& event) {
  std::vector<HIDEvent*> contacts;
  for (const hid::HIDEventRef& child : event.children()) {
    if (child->conformsTo(hid::kHIDEventTypeDigitizer)) contacts.push_back(child.get());
  }
  if (!contacts.empty()) contacts.pop_back();
  return contacts;
}

int32_t pathIDOf(const HIDEvent& child) {
  return offsetIndex(child.integerValue(hid::kHIDEventFieldDigitizerIndex), 1);
}

}  // namespace

void HIDPathStates::setRestingFlag(HIDEvent& event) {
  static constexpr const char* kName = "-[HIDPathStates setRestingFlag:]";
  int k = 0;
  for (HIDEvent* child : contactsButLast(event)) {
    const HIDParserPath* path = getParserPathforPathID(pathIDOf(*child));
    if (path && path->isRestingInThumbZone() && path->isTouching() && path->wasTouching()) {
      const int64_t mask = child->integerValue(hid::kHIDEventFieldDigitizerEventMask);
      WENCOR_VERBOSE("%s restingthumb index %d eventmask %d", kName, k, static_cast<int>(mask));
      child->setIntegerValue(hid::kHIDEventFieldDigitizerEventMask, mask | hid::kHIDDigitizerEventResting);
      WENCOR_VERBOSE("%s after eventmask %d index %d", kName,
                     static_cast<int>(child->integerValue(hid::kHIDEventFieldDigitizerEventMask)), k);
    }
    ++k;
  }
}

void HIDPathStates::calculateNewHandCenter(HIDEvent& event) {
  for (HIDEvent* child : contactsButLast(event)) {
    const HIDParserPath* path = getParserPathforPathID(pathIDOf(*child));
    if (path && path->isRestingInThumbZone()) continue;
    event.setDoubleValue(hid::kHIDEventFieldDigitizerX, child->doubleValue(hid::kHIDEventFieldDigitizerX));
    event.setDoubleValue(hid::kHIDEventFieldDigitizerY, child->doubleValue(hid::kHIDEventFieldDigitizerY));
    WENCOR_VERBOSE("%s hand center (%f, %f)", "-[HIDPathStates calculateNewHandCenter:]",
                   event.doubleValue(hid::kHIDEventFieldDigitizerX), event.doubleValue(hid::kHIDEventFieldDigitizerY));
  }
}

}  // namespace wencor
