// The hub's force-wake lines.
#include "sensorhub/force_wake.h"

namespace sensorhub {

ForceWakeLines::ForceWakeLines() : soc::Device("force-wake", kSize) {
  for (uint32_t line = 0; line < kLines; ++line) {
    OnWrite(line * 4, [this, line](soc::Access& a) {
      const bool on = (a.Value() & 1) != 0;
      const bool was = (Reg<uint32_t>(line * 4) & 1) != 0;
      SetReg<uint32_t>(line * 4, on ? 3u : 0u);
      if (on != was) {
        const uint64_t count = kAsserts + line * 8 + (on ? 0 : 4);
        SetReg<uint32_t>(count, Reg<uint32_t>(count) + 1);
      }
    });
  }
}

}  // namespace sensorhub
