// The phase-detection filter behind the channel commands' port
// (camera/focus_ports.h): each call goes to the filter's own wrapper; a
// port without a filter refuses (-1, isEnabled false). Control and focus
// hints are posted without waiting (their status is the post's);
// property writes wait as asked.
#pragma once

#include <cstdint>

#include "camera/focus_ports.h"

class CPDAF;

class CPDAFFilterPort : public CPDAFPort {
 public:
  explicit CPDAFFilterPort(CPDAF* f = nullptr) : filter(f) {}
  bool isEnabled(unsigned long channel) override;
  int control(unsigned long channel, uint32_t value, uint8_t const data[kControlBytes]) override;
  int focusHint(unsigned long channel) override;
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value, int timeout) override;
  int setDebug(unsigned long channel, uint32_t mask, bool set) override;
  CPDAF* Filter() const { return filter; }

 private:
  CPDAF* filter;
};
