#include "HIDPathStateBasic.h"

#include <cmath>
#include <utility>

#include "Logging.h"

namespace wencor {

using kelvo::hid::HIDEvent;

HIDPathStateBasic::HIDPathStateBasic(float height, float width) {
  for (auto& path : paths_) path = std::make_unique<HIDParserPath>(height, width);
}

int32_t HIDPathStateBasic::getNumberOfContacts(const HIDEvent* event) {
  if (!event) return 0;
  int32_t n = 0;
  forEachContact(*event, [&n](const HIDEvent&) { ++n; });
  return n;
}

HIDParserPath* HIDPathStateBasic::getParserPath(int32_t slot) {
  if (slot < 0 || slot >= kPathCount) return nullptr;
  return paths_[slot].get();
}

const HIDParserPath* HIDPathStateBasic::getParserPathforPathID(int32_t id) const {
  // A slot only ever carries its own path id or 0, so a non-zero id can
  // only be found in its own slot.
  if (id >= kFirstPathID && id <= kLastPathID) {
    return paths_[id]->currentContact().path_id == id ? paths_[id].get() : nullptr;
  }
  for (int slot = kFirstPathID; slot <= kLastPathID; ++slot) {
    if (paths_[slot]->currentContact().path_id == id) return paths_[slot].get();
  }
  return nullptr;
}

HIDParserPath* HIDPathStateBasic::getParserPathforPathID(int32_t id) {
  return const_cast<HIDParserPath*>(std::as_const(*this).getParserPathforPathID(id));
}

const HIDParserPath* HIDPathStateBasic::touchingFingerPath(int32_t id) const {
  const HIDParserPath* path = getParserPathforPathID(id);
  if (!path || path->currentContact().path_id != id) return nullptr;
  if (!path->isFingerOrRestingContact() || !path->isTouching()) return nullptr;
  return path;
}

bool HIDPathStateBasic::unpackContactFrame(const HIDEvent* event, double t) {
  updateFrameTimestamp(t);
  if (event) {
    clearExistingPathLiftoffsAndMasks(*event);
    expandAndFilterPackedContacts(*event);
  }
  updateFastestFingerSpeed();
  return true;
}

void HIDPathStateBasic::clearExistingPathLiftoffsAndMasks(const HIDEvent& event) {
  const bool noContacts = getNumberOfContacts(&event) == 0;
  for (int slot = kFirstPathID; slot <= kLastPathID; ++slot) {
    if (noContacts || !paths_[slot]->isTouching()) paths_[slot]->clear();
  }
}

void HIDPathStateBasic::expandAndFilterPackedContacts(const HIDEvent& event) {
  numNewContacts_ = 0;
  forEachContact(event, [this](const HIDEvent& child) {
    // A contact index the table cannot hold is dropped.
    const int64_t index = child.integerValue(kelvo::hid::kHIDEventFieldDigitizerIndex);
    if (index < -1 || index >= kPathCount - 1) return;
    HIDParserPath& path = *paths_[index + 1];
    path.updateCurPrevContactsWith(child, currentTimestamp());
    if (path.isNewContact()) ++numNewContacts_;
    path.filterContactForScreenUI(numNewContacts_ >= 1);
  });
  countFingersOnDivingButton();
}

void HIDPathStateBasic::updateFastestFingerSpeed() {
  dampedSpeedOfFastestFinger_ = 0;
  dampedVelocityOfFastestFinger_ = {};
  maxFingerSpeed_ = 0;
  float s1 = 0, s2 = 0, ax = 0, x2 = 0, ay = 0, y2 = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = getParserPathforPathID(id);
    if (!path || path->currentContact().path_id != id || !path->isTouching()) continue;
    const float s = path->dampedSpeed();
    const HIDPoint v = path->dampedVelocity();
    s1 += s;
    s2 += s * s;
    ax += std::fabs(v.x);
    x2 += v.x * v.x;
    ay += std::fabs(v.y);
    y2 += v.y * v.y;
    const HIDPoint fv = path->currentContact().velocity;
    const double speed = std::sqrt(static_cast<double>(fv.x) * fv.x + static_cast<double>(fv.y) * fv.y);
    if (speed > maxFingerSpeed_) maxFingerSpeed_ = static_cast<float>(speed);
  }
  if (s1 > 0) dampedSpeedOfFastestFinger_ = s2 / s1;
  if (ax > 0) dampedVelocityOfFastestFinger_.x = x2 / ax;
  if (ay > 0) dampedVelocityOfFastestFinger_.y = y2 / ay;
}

bool HIDPathStateBasic::calculateCentroidOfPaths(HIDPoint* out) const {
  float sx = 0, sy = 0;
  int n = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = touchingFingerPath(id);
    if (!path) continue;
    sx += path->stablePositionForUI().x;
    sy += path->stablePositionForUI().y;
    ++n;
  }
  if (n == 0) return false;
  if (out) *out = {sx / n, sy / n};
  return true;
}

int32_t HIDPathStateBasic::countFingersOnDivingButton() {
  static constexpr const char* kName = "-[HIDPathStateBasic countFingersOnDivingButton]";
  numNonEdgeTouches_ = 0;
  lastNumTouches_ = numTouches_;
  numTouches_ = 0;
  numPalms_ = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = getParserPathforPathID(id);
    if (!path) continue;
    WENCOR_VERBOSE(
        "%s [parserPath isEdgeContact] %d _numNonEdgeTouches %d [parserPath isTouching] %d [parserPath "
        "isFingerOrRestingContact ] %d",
        kName, path->isEdgeContact(), numNonEdgeTouches_, path->isTouching(), path->isFingerOrRestingContact());
    if (path->isTouching() && path->isFingerOrRestingContact() && !path->isEdgeContact()) ++numNonEdgeTouches_;
    if (path->isTouching() && path->isFingerOrRestingContact()) ++numTouches_;
    if (path->isPalmContact()) ++numPalms_;
  }

  float best = -100000, second = -100000;
  int32_t bestID = 0, secondID = 0;
  for (int32_t id = kFirstPathID; id <= kLastPathID; ++id) {
    const HIDParserPath* path = getParserPathforPathID(id);
    if (!path || !path->isTouching()) continue;
    if (!path->isFingerOrRestingContact() && !(path->isEdgeContact() && numNonEdgeTouches_ <= 1)) continue;
    const float v = path->currentContact().position.y - path->peakDisplacement();
    if (v > best) {
      second = best;
      secondID = bestID;
      best = v;
      bestID = id;
    } else if (v > second) {
      second = v;
      secondID = id;
    }
    WENCOR_VERBOSE("%s in here bottom_most_pidx %d peakdisplacement %f ypos_plus %f bottom_most_y_mm%f", kName,
                   bestID, path->peakDisplacement(), v, best);
  }

  bottomDivingPathIndex_ = bestID;
  numFingersOnDivingButton_ = 0;
  numEdgeTouchesOnDivingButton_ = 0;
  const HIDParserPath* bestPath = bestID ? getParserPathforPathID(bestID) : nullptr;
  if (bestPath) {
    if (bestPath->isContactOnDivingButton()) {
      ++numFingersOnDivingButton_;
      if (bestPath->isEdgeContact()) ++numEdgeTouchesOnDivingButton_;
    }
    const HIDParserPath* secondPath = secondID ? getParserPathforPathID(secondID) : nullptr;
    if (secondPath && numFingersOnDivingButton_ >= 1) {
      const HIDPoint a = bestPath->currentContact().position;
      const HIDPoint b = secondPath->currentContact().position;
      if (std::fabs(a.x - b.x) < 30 && std::fabs(a.y - b.y) < 19) {
        ++numFingersOnDivingButton_;
        if (secondPath->isEdgeContact()) ++numEdgeTouchesOnDivingButton_;
      }
    }
  }
  WENCOR_VERBOSE("%s _numFingersOnDivingButton %d _numEdgeTouchesOnDivingButton %d", kName,
                 numFingersOnDivingButton_, numEdgeTouchesOnDivingButton_);
  return numFingersOnDivingButton_;
}

}  // namespace wencor
