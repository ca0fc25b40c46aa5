// What the plug-in adds to the event system's events: scale, rotation and
// stateful button events, and the setter of a stateful button mask.
#pragma once

#include <cstdint>

#include "kelvo/hid/HIDEvent.h"

namespace wencor::HIDScaleEvent {

kelvo::hid::HIDEventRef scaleEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
kelvo::hid::HIDEventRef rotationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
kelvo::hid::HIDEventRef statefulButtonEvent(uint64_t timestamp, uint32_t buttonMask, uint32_t options);
// Mask, button number (1 + the lowest set bit; 1 for 0) and state (mask != 0).
// A mask with more than one bit cannot be told in one event: logged.
void setStatefulButtonMask(kelvo::hid::HIDEvent& event, uint32_t buttonMask);

}  // namespace wencor::HIDScaleEvent
