// The rear cameras' GMS line fit: a robust line through the vertical
// disparity of the engine's matched points gives a vertical offset, a
// vertical scale and a coarse horizontal shift, each with its validity.
#pragma once

#include <cstdint>

namespace Algo {
// Least common multiple; 0 when either is 0.
uint32_t Lcm(uint32_t a, uint32_t b);
}  // namespace Algo

// One matched point as the engine writes it (four little-endian u16).
struct sCIspGMSPoint {
  uint16_t words[4];
};
static_assert(sizeof(sCIspGMSPoint) == 8);

struct sUnpackedGMSPoint {
  float x, y, dx, dy;
};
static_assert(sizeof(sUnpackedGMSPoint) == 16);

namespace pde {
sUnpackedGMSPoint DecodeGMSPoint(sCIspGMSPoint const& point);
}  // namespace pde

// The fit's work buffers: 300 residuals and 300 samples, process-wide (one
// fit at a time, on the depth filter's task). GMSLoopInit takes them from
// the image's shared memory (tag 'MISC') and returns false when it cannot;
// the fit then gives no outputs. GMSLoopUse lends other storage of those
// sizes (null for none).
constexpr uint32_t kGMSWorkSamples = 300;
bool GMSLoopInit();
void GMSLoopDeInit();
void GMSLoopUse(double* residuals, sUnpackedGMSPoint* samples);

int GMSLineFittingCalcScaleOffset(uint32_t count, sCIspGMSPoint const* points, double ratio, uint32_t roiX,
                                  uint32_t roiY, double* shift, double* scale, double* offset, bool* shiftValid,
                                  bool* scaleValid, bool* offsetValid);

// Sorts points[first, end) with their keys by key x 10^6, from `bit` down.
int GMSRadixSort(uint32_t first, uint32_t end, sUnpackedGMSPoint* points, double* keys, uint64_t bit);
