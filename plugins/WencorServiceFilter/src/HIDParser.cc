#include "HIDParser.h"

namespace wencor {

using kelvo::hid::HIDEventRef;

HIDParser::HIDParser(HIDDispatchHandler dispatchHandler, float height, float width)
    : dispatchHandler_(std::move(dispatchHandler)), pathStates_(height, width) {}

HIDEventRef HIDParser::handleContactFrame(double timestamp, const HIDEventRef& baseEvent) {
  if (!baseEvent) return nullptr;
  pathStates_.unpackContactFrame(baseEvent.get(), timestamp);
  pathStates_.updateButtonState(*baseEvent);
  pathStates_.postFilteringTasks(*baseEvent);
  handStats_.processHandState(pathStates_);
  handMotionExtractor_.processHandMotion(pathStates_, handStats_.numFingersTouching, handStats_.lastNumFingersTouching,
                                         0);
  const HIDEventRef handEvent = gestureParser_.prepareHandEventforUI(handStats_, baseEvent);
  HIDEventRef result = gestureParser_.parseHandGesturesCreateHIDEvents(
      handStats_, handMotionExtractor_, handEvent, dispatchHandler_, tapToClickEnabled_,
      twoFingersSecondaryClickEnabled_, *baseEvent);
  // The gesture state decided in this frame is seen by the path stage in the next.
  pathStates_.setEngagedinGesture(handStats_.engagedinGesture);
  return result;
}

}  // namespace wencor
