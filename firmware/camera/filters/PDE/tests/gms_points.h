// Matched points as the engine writes them, for the GMS fit's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "pde/gms_fit.h"

namespace pde::testing {

// Encodes a point: x = 2 field, y = 2 field, dx = field / 32 - 56.5,
// dy = field / 32 - 0.5 (a negative field below 4096 as its 13-bit
// two's complement, the way the fit reads it).
inline sCIspGMSPoint Encode(double x, double y, double dx, double dy) {
  uint64_t fx = uint64_t(std::lround(x / 2)) & 0xFFFF;
  uint64_t fy = uint64_t(std::lround(y / 2)) & 0xFFF;
  uint64_t fdx = uint64_t(std::lround((dx + 56.5) * 32)) & 0x3FFF;
  int64_t fdy = std::lround((dy + 0.5) * 32);
  uint64_t v = fx | (fy << 16) | (fdx << 28) | ((uint64_t(fdy) & 0x1FFF) << 42);
  return sCIspGMSPoint{{uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48)}};
}

// Points over the upper half of the central box of a 640 x 480 image (two
// quadrants and the box: the coverage holds even for 540 points), with
// dy = mean + slope (y - 180).
inline std::vector<sCIspGMSPoint> Spread(uint32_t n, double meanDy, double slope, double dx = 0.0) {
  std::vector<sCIspGMSPoint> v;
  for (uint32_t i = 0; i < n; ++i) {
    double x = 170 + double((i * 37) % 300);
    double y = 130 + 2 * double((i * 53) % 52);
    v.push_back(Encode(x, y, dx, meanDy + slope * (y - 180)));
  }
  return v;
}

}  // namespace pde::testing
