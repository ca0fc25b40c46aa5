// The platform timebase in which HID event timestamps count: ticks x numer /
// denom = nanoseconds. By default 125/3, a 24 MHz tick. Tests may set another
// ratio, or {0, 0} for a timebase that cannot be read, before first use.
#pragma once

#include <cstdint>

namespace kelvo::hid {

struct HIDTimebaseInfo {
  uint32_t numer = 125;
  uint32_t denom = 3;
};

HIDTimebaseInfo HIDGetTimebaseInfo();
void HIDSetTimebaseInfo(HIDTimebaseInfo info);

// The virtual clock now, in ticks (0 for an unreadable timebase).
uint64_t HIDTimebaseNow();
// Ticks for a number of nanoseconds (0 for an unreadable timebase).
uint64_t HIDTicksFromNanoseconds(uint64_t nanoseconds);

}  // namespace kelvo::hid
