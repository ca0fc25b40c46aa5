/*
 * Converts nanoseconds to ticks with one ratio shared by the process.
 */
#include "kelvo/hid/HIDTimebase.h"

#include "kelvo/foundation/Dispatch.h"

namespace kelvo::hid {

namespace {
HIDTimebaseInfo gTimebase;
}

HIDTimebaseInfo HIDGetTimebaseInfo() { return gTimebase; }

void HIDSetTimebaseInfo(HIDTimebaseInfo info) { gTimebase = info; }

uint64_t HIDTicksFromNanoseconds(uint64_t nanoseconds) {
  if (gTimebase.numer == 0) return 0;
  // The 128-bit product cannot overflow. At 125/3, 1000 ns gives 3000 / 125 = 24 ticks.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(nanoseconds) * gTimebase.denom / gTimebase.numer);
}

uint64_t HIDTimebaseNow() { return HIDTicksFromNanoseconds(static_cast<uint64_t>(kelvo::Now().count())); }

}  // namespace kelvo::hid
