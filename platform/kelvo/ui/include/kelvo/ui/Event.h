// An event as the application receives it: it carries the HID event it was
// made from, or none (a scene or system event).
#pragma once

#include "kelvo/hid/HIDEvent.h"

namespace kelvo::ui {

struct Event {
  hid::HIDEventRef hidEvent;
};

}  // namespace kelvo::ui
