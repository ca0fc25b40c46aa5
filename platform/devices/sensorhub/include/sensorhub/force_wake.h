// The hub's force-wake lines: one 32-bit register per line. The firmware
// writes 1 to assert a line and 0 to release it; a read gives bit 0 the
// level and bit 1 the acknowledgement, which the other side gives at once
// here unless the test side holds it back. The test side sees each line's level and how often it was
// asserted and released.
#pragma once

#include <cstdint>

#include "soc/device.h"

namespace sensorhub {

class ForceWakeLines : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000;
  // Lines at offsets 0 ("ap_force_wake") and 4 ("DRAM"); the counts of
  // assertions and releases of line n at 0x100 + 8n and 0x104 + 8n.
  static constexpr uint32_t kLines = 2;
  static constexpr uint64_t kAsserts = 0x100;

  ForceWakeLines();

  bool level(uint32_t line) const { return (Peek<uint32_t>(line * 4) & 1) != 0; }
  uint32_t asserts(uint32_t line) const { return Peek<uint32_t>(kAsserts + line * 8); }
  uint32_t releases(uint32_t line) const { return Peek<uint32_t>(kAsserts + line * 8 + 4); }
  // The other side late: while held, an asserted line reads no
  // acknowledgement; released, it gives it.
  void HoldAcknowledge(uint32_t line, bool hold);

 private:
  bool held_[kLines] = {};
};

}  // namespace sensorhub
