// The phase-detection filter behind the channel commands' port.
#include "camera/pdaf_filter_port.h"

#include "camera/pdaf_filter.h"

namespace {
// Answer of the commands while no filter is attached; isEnabled answers false instead.
constexpr int kRefused = -1;
}  // namespace

// The filter pointer is tested on each call, so the port can be used before a filter is attached.
bool CPDAFFilterPort::isEnabled(unsigned long c) { return filter && filter->isEnabled(c); }

int CPDAFFilterPort::control(unsigned long c, uint32_t value, uint8_t const data[kControlBytes]) {
  return filter ? static_cast<int>(filter->control(c, value, data)) : kRefused;
}

int CPDAFFilterPort::focusHint(unsigned long c) { return filter ? static_cast<int>(filter->focusHint(c)) : kRefused; }

int CPDAFFilterPort::setDebug(unsigned long c, uint32_t mask, bool set) {
  return filter ? static_cast<int>(filter->setDebug(c, mask, set)) : kRefused;
}
int CPDAFFilterPort::PropertyWrite(unsigned long c, uint32_t property, uint32_t value, int timeout) {
  // The filter's result is narrowed to int, so an all-ones value reads as -1, the same as
  // kRefused.
  return filter ? static_cast<int>(filter->PropertyWrite(c, property, value, timeout)) : kRefused;
}
