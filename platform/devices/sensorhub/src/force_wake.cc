// The hub's force-wake lines.
#include "sensorhub/force_wake.h"

#include <mutex>

namespace sensorhub {

// Models wake request lines that acknowledge at once unless a test holds the acknowledge back, and
// counts their changes.
ForceWakeLines::ForceWakeLines() : soc::Device("force-wake", kSize) {
  for (uint32_t line = 0; line < kLines; ++line) {
    OnWrite(line * 4, [this, line](soc::Access& a) {
      const bool on = (a.Value() & 1) != 0;
      const bool was = (Reg<uint32_t>(line * 4) & 1) != 0;
      // Bit 0 is the request and bit 1 the acknowledge: a normal request reads 3, a held one 1.
      SetReg<uint32_t>(line * 4, on ? (held_[line] ? 1u : 3u) : 0u);
      // Repeating the present state is not counted.
      if (on != was) {
        const uint64_t count = kAsserts + line * 8 + (on ? 0 : 4);
        SetReg<uint32_t>(count, Reg<uint32_t>(count) + 1);
      }
    });
  }
}

void ForceWakeLines::HoldAcknowledge(uint32_t line, bool hold) {
  std::lock_guard lock(mutex());
  if (line >= kLines) return;
  held_[line] = hold;
  const uint32_t v = Reg<uint32_t>(line * 4);
  // Changing the hold during a request withdraws or gives the acknowledge immediately.
  if ((v & 1) != 0) SetReg<uint32_t>(line * 4, hold ? 1u : 3u);
}

}  // namespace sensorhub
