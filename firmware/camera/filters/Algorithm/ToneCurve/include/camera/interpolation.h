// Small shared helpers beside the tone-curve driver: the stateless bilinear
// interpolation many camera parts use, and the fixed pixel-filter
// selection the channel controller applies to the front-end statistics.
#pragma once

#include <cstdint>

// Values at (x0, y1), (x0, y0), (x1, y1), (x1, y0).
struct _BIDataPoints {
  int32_t v[4];
};
// x0, y0, x1, y1.
struct _BIDataPointsCoord {
  int32_t x0, y0, x1, y1;
};

class CInterpolation {
 public:
  CInterpolation() = default;
  ~CInterpolation() = default;
  // Absolute distances: a point outside the rectangle is not extrapolated;
  // a zero span in a direction gives 0 from that direction's step.
  int BilinearInterpolate(_BIDataPoints const* v, _BIDataPointsCoord const* c, int x, int y) const;
};

// The statistics filter's selection record (camera/festat_types.h).
struct sCFEStatPixelFilterSelect;

enum e3AControlPixelFilterUsage : uint32_t { k3AControlPixelFilterDefault = 0 };

// Records 0-7 for the exposure and white-balance windows 0-7, record 8 for
// the tile statistics (36 bytes); the same table for every channel and use.
sCFEStatPixelFilterSelect const* GetPixelFilterSeletionConfig(unsigned long channel, e3AControlPixelFilterUsage usage);
