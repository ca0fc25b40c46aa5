#pragma once

#include <cstdint>

class CImageFlowWendo;

namespace camera::testing {
// Starts channel `c` on the graph's exposure filter: its status.
unsigned int ExposureStart(CImageFlowWendo* flow, unsigned long c);
// The frames the channel's exposure filter took (0 without one).
uint32_t ExposureFramesReceived(CImageFlowWendo* flow, unsigned long c);
}  // namespace camera::testing
