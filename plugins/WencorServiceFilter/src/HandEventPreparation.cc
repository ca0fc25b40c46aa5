// HIDGestureParser: the frame's hand event prepared to travel on as a child
// of the pointer event.
#include <algorithm>
#include <vector>

#include "HIDGestureParser.h"

namespace wencor {

using namespace kelvo::hid;

HIDEventRef HIDGestureParser::prepareHandEventforUI(HIDHandStatistics& h, const HIDEventRef& handEvent) {
  if (!handEvent) return nullptr;
  HIDEvent& e = *handEvent;
  int32_t remaining = h.numPaths;
  h.werePalmsRemoved = h.palmsRemoved;
  h.palmsRemoved = false;

  // Positions count the contacts among the children. Only positions that
  // both the paths and the children have are visited, and only the first
  // few have a history.
  std::vector<HIDEventRef> contacts;
  for (const HIDEventRef& child : e.children()) {
    if (child->conformsTo(kHIDEventTypeDigitizer)) contacts.push_back(child);
  }
  const int visited = std::min<int64_t>(std::max(h.numPaths, 0), static_cast<int64_t>(contacts.size()));
  for (int i = visited - 1; i >= 0; --i) {
    HIDEvent& c = *contacts[i];
    const bool touching = c.integerValue(kHIDEventFieldDigitizerTouch) != 0;
    const bool hasHistory = i < kPreparedPositions;
    if (c.integerValue(kHIDEventFieldDigitizerType) != kHIDDigitizerTransducerTypeFinger && touching) {
      // A touching contact that is not a finger, unless a press is being reported.
      if (h.currentButtonState == h.lastButtonState || !button_down) {
        e.removeChild(&c);
        --remaining;
        if (hasHistory) prev_finger_[i] = 0;
      }
      continue;
    }
    c.setIntegerValue(kHIDEventFieldDigitizerGenerationCount, static_cast<int32_t>(counter_));
    const int64_t k = c.integerValue(kHIDEventFieldDigitizerIndex);
    c.setIntegerValue(kHIDEventFieldDigitizerIndex, offsetIndex(k, 1));
    c.setIntegerValue(kHIDEventFieldDigitizerIdentity, offsetIndex(k, 2));
    const double x = c.doubleValue(kHIDEventFieldDigitizerX);
    const double y = c.doubleValue(kHIDEventFieldDigitizerY);
    if (touching) {
      c.setDoubleValue(kHIDEventFieldDigitizerY, 1 - y);
      c.setDoubleValue(kHIDEventFieldDigitizerX, x);
      if (hasHistory) {
        prev_x_[i] = x;
        prev_y_[i] = y;
      }
    } else if (hasHistory) {
      // A lifted contact reports where it last touched.
      c.setDoubleValue(kHIDEventFieldDigitizerX, prev_x_[i]);
      c.setDoubleValue(kHIDEventFieldDigitizerY, 1 - prev_y_[i]);
    } else {
      c.setDoubleValue(kHIDEventFieldDigitizerY, 1 - y);
    }
    if (hasHistory) {
      if (prev_finger_[i] == 0) c.setIntegerValue(kHIDEventFieldDigitizerEventMask, kHIDDigitizerEventTouch);
      prev_finger_[i] = 1;
    }
  }

  if (remaining <= 0) {
    h.palmsRemoved = true;
    return nullptr;
  }
  const int64_t eventMask = e.integerValue(kHIDEventFieldDigitizerEventMask);
  constexpr int64_t kActivity = kHIDDigitizerEventRange | kHIDDigitizerEventTouch | kHIDDigitizerEventPosition;
  if ((eventMask & kActivity) == 0 && h.lastButtonState == h.currentButtonState) return nullptr;

  const double x = e.doubleValue(kHIDEventFieldDigitizerX);
  const double y = e.doubleValue(kHIDEventFieldDigitizerY);
  if (e.integerValue(kHIDEventFieldDigitizerTouch) != 0) {
    e.setDoubleValue(kHIDEventFieldDigitizerY, 1 - y);
    hand_prev_x_ = x;
    hand_prev_y_ = y;
  } else {
    e.setDoubleValue(kHIDEventFieldDigitizerX, hand_prev_x_);
    e.setDoubleValue(kHIDEventFieldDigitizerY, 1 - hand_prev_y_);
  }
  e.setIntegerValue(kHIDEventFieldDigitizerGenerationCount, static_cast<int32_t>(counter_));
  ++counter_;
  return handEvent;
}

}  // namespace wencor
