/*
 * Blends four corner values by distance, first along x and then along y, and hands out a constant
 * selection table.
 */
#include "camera/interpolation.h"

#include "camera/festat_types.h"

#include <cstdlib>

int CInterpolation::BilinearInterpolate(_BIDataPoints const* v, _BIDataPointsCoord const* c, int x, int y) const {
  if (!v || !c) return 0;
  int64_t const dx0 = std::llabs(int64_t{c->x0} - x), dx1 = std::llabs(int64_t{c->x1} - x);
  int64_t const dy0 = std::llabs(int64_t{c->y0} - y), dy1 = std::llabs(int64_t{c->y1} - y);
  int64_t const sx = dx0 + dx1, sy = dy0 + dy1;
  // Each corner is weighted by the distance to the opposite side: 10 at x0 = 0 and 30 at x1 = 4
  // give (10 * 3 + 30 * 1) / 4 = 15 at x = 1. Here a is the y1 row and b the y0 row; 64-bit
  // products avoid overflow.
  int32_t const a = sx ? static_cast<int32_t>((int64_t{v->v[0]} * dx1 + int64_t{v->v[2]} * dx0) / sx) : 0;
  int32_t const b = sx ? static_cast<int32_t>((int64_t{v->v[1]} * dx1 + int64_t{v->v[3]} * dx0) / sx) : 0;
  return sy ? static_cast<int>((int64_t{a} * dy0 + int64_t{b} * dy1) / sy) : 0;
}

namespace {
constexpr sCFEStatPixelFilterSelect kPixelFilterSelect[9] = {
    {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{1, 1, 1, 1}}, {{0, 0, 0, 0}},
    {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0, 2, 1, 0}},
};
static_assert(sizeof kPixelFilterSelect == 36, "pixel-filter selection table");
}  // namespace

sCFEStatPixelFilterSelect const* GetPixelFilterSeletionConfig(unsigned long, e3AControlPixelFilterUsage) {
  return kPixelFilterSelect;
}
