// The gesture pipeline of one trackpad: for each contact frame, path
// tracking, button state, post-filtering, hand statistics, hand motion,
// hand-event preparation, then gesture parsing and event synthesis.
#pragma once

#include <memory>

#include "HIDGestureParser.h"
#include "HIDHandMotion.h"
#include "HIDHandStatistics.h"
#include "HIDPathStates.h"

namespace wencor {

class HIDParser {
 public:
  // Surface size in tenths of a millimetre (height first).
  HIDParser(HIDDispatchHandler dispatchHandler, float height, float width);

  // The frame's answer: the pointer event that replaces it, or null when
  // the frame is consumed.
  kelvo::hid::HIDEventRef handleContactFrame(double timestamp, const kelvo::hid::HIDEventRef& baseEvent);

  bool tapToClickEnabled() const { return tapToClickEnabled_; }
  void setTapToClickEnabled(bool v) { tapToClickEnabled_ = v; }
  bool twoFingersSecondaryClickEnabled() const { return twoFingersSecondaryClickEnabled_; }
  void setTwoFingersSecondaryClickEnabled(bool v) { twoFingersSecondaryClickEnabled_ = v; }

  HIDPathStates& pathStates() { return pathStates_; }
  HIDHandStatistics& handStats() { return handStats_; }
  HIDHandMotion& handMotionExtractor() { return handMotionExtractor_; }
  HIDGestureParser& gestureParser() { return gestureParser_; }
  const HIDDispatchHandler& dispatchHandler() const { return dispatchHandler_; }

 private:
  bool tapToClickEnabled_ = false;
  bool twoFingersSecondaryClickEnabled_ = false;
  HIDDispatchHandler dispatchHandler_;
  HIDPathStates pathStates_;
  HIDHandStatistics handStats_;
  HIDHandMotion handMotionExtractor_;
  HIDGestureParser gestureParser_;
};

}  // namespace wencor
