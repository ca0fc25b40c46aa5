// How a light level is read: as it is, or as its base-2 logarithm (the
// lux-adaptive tables and the tone curve's lux input share the choice).
#pragma once

#include <cstdint>

enum eLuxScale : uint32_t { kLuxScaleLinear = 0, kLuxScaleLog2 = 1 };
