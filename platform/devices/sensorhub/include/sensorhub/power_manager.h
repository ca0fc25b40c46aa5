// The hub's power manager: per power domain a control, a state and a third
// register at offsets the platform gives. Writing the state register's
// requested state (bits 0-3) moves its actual state (bits 4-7) to the same
// value at once, unless the domain is held (test side); bits 8-9 are
// status bits (write 1 to clear); the raises of the override bit (31)
// are counted. Bit 30 of a control register (busy) reads 0.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "soc/device.h"

namespace sensorhub {

class PowerManagerBlock : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  PowerManagerBlock();
  // A state register whose actual state stops following its requests.
  void Hold(uint64_t state_offset, bool held);
  // The state register's write hook for a domain (the platform's table).
  void AddStateRegister(uint64_t offset);
  // How often a state register's override bit (31) went from 0 to 1.
  uint32_t OverrideRaises(uint64_t state_offset) const;

 private:
  std::set<uint64_t> held_;
  std::map<uint64_t, uint32_t> raises_;
};

}  // namespace sensorhub
