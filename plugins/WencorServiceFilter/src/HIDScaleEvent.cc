/*
 * Wraps the HIDEvent factories for scale, rotation and button events. Only the button path adds
 * work: statefulButtonEvent passes its new event through setStatefulButtonMask, which writes mask,
 * number and state from one value so that they agree.
 */
#include "HIDScaleEvent.h"

#include <bit>

#include "Logging.h"

namespace wencor::HIDScaleEvent {

using namespace kelvo::hid;

HIDEventRef scaleEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return HIDEvent::scaleEvent(timestamp, x, y, z, options);
}

HIDEventRef rotationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return HIDEvent::rotationEvent(timestamp, x, y, z, options);
}

HIDEventRef statefulButtonEvent(uint64_t timestamp, uint32_t buttonMask, uint32_t options) {
  HIDEventRef event = HIDEvent::buttonEvent(timestamp, buttonMask, 1, buttonMask != 0, options);
  setStatefulButtonMask(*event, buttonMask);
  return event;
}

void setStatefulButtonMask(HIDEvent& event, uint32_t buttonMask) {
  event.setIntegerValue(kHIDEventFieldButtonMask, buttonMask);
  if (std::popcount(buttonMask) > 1) {
    LoggingServiceFilter().error("%s Mask (0x%x) has more than one bit set. Button state cannot be represented correctly with "
                     "just one event",
                     "-[HIDEvent(HIDScaleEvent) setStatefulButtonMask:]", buttonMask);
  }
  // countr_zero of 0 is 32 and would name button 33, so an empty mask reports button 1. Mask 0x4
  // gives 1 + 2 = 3; mask 0x6 is logged and reported as button 2.
  event.setIntegerValue(kHIDEventFieldButtonNumber, buttonMask ? 1 + std::countr_zero(buttonMask) : 1);
  event.setIntegerValue(kHIDEventFieldButtonState, buttonMask != 0 ? 1 : 0);
}

}  // namespace wencor::HIDScaleEvent
