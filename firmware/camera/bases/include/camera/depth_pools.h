// The depth engine's host-lent output pools of a channel, entries 12-17
// ("PDEShifts12" .. "PDEShifts17"), and the pool an output configuration
// (CISP_CMD_CH_PDE_OUTPUT_CONFIG) sizes for its output id.
#pragma once

#include <cstdint>

namespace camera {

constexpr unsigned long kDepthPoolFirst = 12, kDepthPoolLast = 17;

// Output id 1 -> 13, 2 -> 14, 3 -> 15, 4 -> 17, 5 -> 16, any other -> 12.
constexpr unsigned long DepthOutputPool(uint16_t id) {
  switch (id) {
    case 1: return 13;
    case 2: return 14;
    case 3: return 15;
    case 4: return 17;
    case 5: return 16;
    default: return 12;
  }
}

}  // namespace camera
