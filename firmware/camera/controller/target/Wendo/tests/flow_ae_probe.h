#pragma once

#include <cstdint>

class CImageFlowWendo;

namespace camera::testing {
// Starts channel `c` on the graph's exposure filter: its status.
unsigned int ExposureStart(CImageFlowWendo* flow, unsigned long c);
// The frames the channel's exposure filter took (0 without one).
uint32_t ExposureFramesReceived(CImageFlowWendo* flow, unsigned long c);
// The scene brightness the channel's exposure engine estimated from its
// last frame's tiles, and one tile's luma (0 without an engine).
uint32_t ExposureMeteredBrightness(CImageFlowWendo* flow, unsigned long c);
uint32_t ExposureTileLuma(CImageFlowWendo* flow, unsigned long c, unsigned row, unsigned column);
}  // namespace camera::testing
