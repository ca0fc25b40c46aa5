// Small builders of contact frames for the stage tests. Times are given in
// milliseconds and turned into ticks of the 125/3 timebase (24,000 per ms).
#pragma once

#include <initializer_list>

#include "kelvo/hid/HIDEvent.h"

namespace wencor::testing {

using namespace kelvo::hid;

// One ms is 1,000,000 ns, and 1,000,000 x 3 / 125 = 24,000.
constexpr double kTicksPerMs = 24000;
inline double ticks(double ms) { return ms * kTicksPerMs; }

// Filled by position in the tests: {0, 0.3, 0.5} is a touching finger, a fourth value of 0 makes
// it lifted, a fifth sets the type. Touch and type share one integer type, so swapping them would
// compile and change the meaning of those lists.
struct Contact {
  int64_t index;
  double x, y;  // normalised
  int64_t touch = 1;
  int64_t type = kHIDDigitizerTransducerTypeFinger;
};

inline HIDEventRef contactEvent(const Contact& c) {
  HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, 0);
  e->setIntegerValue(kHIDEventFieldDigitizerIndex, c.index);
  e->setDoubleValue(kHIDEventFieldDigitizerX, c.x);
  e->setDoubleValue(kHIDEventFieldDigitizerY, c.y);
  e->setIntegerValue(kHIDEventFieldDigitizerTouch, c.touch);
  e->setIntegerValue(kHIDEventFieldDigitizerType, c.type);
  // Set for a lifted contact too; the touch field tells the two apart.
  e->setIntegerValue(kHIDEventFieldDigitizerEventMask, kHIDDigitizerEventRange | kHIDDigitizerEventTouch);
  return e;
}

inline HIDEventRef frameEvent(double ms, std::initializer_list<Contact> contacts, int64_t buttons = 0) {
  // The frame gets no touch state or position of its own; tests that need them set them
  // afterwards.
  HIDEventRef e = HIDEvent::create(kHIDEventTypeDigitizer, static_cast<uint64_t>(ticks(ms)));
  e->setIntegerValue(kHIDEventFieldDigitizerButtonMask, buttons);
  e->setIntegerValue(kHIDEventFieldDigitizerEventMask, kHIDDigitizerEventRange | kHIDDigitizerEventTouch);
  for (const Contact& c : contacts) e->appendChild(contactEvent(c));
  return e;
}

}  // namespace wencor::testing
