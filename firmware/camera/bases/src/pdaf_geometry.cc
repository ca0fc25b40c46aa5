// Phase-detection geometry: grids, layouts, the distance model, curves.
#include "camera/pdaf_geometry.h"

#include <cstring>

namespace PDAF {

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
// A 64-bit value held to the 32-bit range.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// One axis of Interp2D: the source cell holding `pos` and the offset in it.
void Locate(int32_t pos, int32_t origin, int32_t step, int32_t count, int32_t& index, int32_t& frac) {
  // Positions before the origin count as the origin. They give cell 0 with offset 0, so the first
  // node's value is held, not extrapolated.
  int32_t const d = pos - origin > 0 ? pos - origin : 0;
  index = Div(d, step);
  if (index > count - 2) {
    // A cell needs a node on its far side, so count - 2 is the last usable index. Positions at or
    // past the last node get the full step as offset, which puts all the weight on that node:
    // origin 0, step 10, count 4, pos 35 gives index 2, frac 10.
    index = count - 2;
    frac = step;
  } else {
    frac = d - index * step;
  }
}

// One axis of Grid::Crop: the new origin and count.
void CropAxis(int32_t origin, int32_t count, int32_t step, int32_t low, int32_t high, int32_t& newOrigin,
              int32_t& newCount) {
  int32_t const d = origin < low ? low - origin : 0;
  // Rounds up to the first node at or after `low`: origin 3, step 8, low 10 gives d = 7, first =
  // 14 / 8 = 1, new origin 11.
  int32_t const first = Div(d + step - 1, step);
  newOrigin = origin + first * step;
  // `high` is exclusive, and `end` also stops one past the last node. With count 5 and high 30 in
  // the same example, end is 30 and the count is (19 + 7) / 8 = 3, for nodes 11, 19 and 27. With
  // no node left the count is 0.
  int32_t const end = Min(high, origin + (count - 1) * step + 1);
  newCount = Div(Max(end - newOrigin, 0) + step - 1, step);
}

// One axis of Grid::Bin.
void BinAxis(int32_t& origin, int32_t& step, int32_t factor) {
  if (factor < 2) return;
  // Keeps the origin's parity and divides the index of its pixel pair by the factor: origin 13
  // with factor 2 becomes 1 + 2 * 3 = 7.
  origin = origin % 2 + 2 * (origin / (2 * factor));
  step = step / factor;
}

// One axis of Grid::SnapRect.
void SnapAxis(int32_t origin, int32_t count, int32_t step, int32_t& low, int32_t& high) {
  int32_t const d = low - origin > 0 ? low - origin : 0;
  int32_t const newLow = origin + Div(d + step - 1, step) * step;
  // The last cell must fit whole below `high` and start no later than node count - 2. With origin
  // 0, count 5, step 8, low 3 and high 30, newLow is 8, limit is 23 and the new high is 24, since
  // the cell from 24 to 32 would pass 30.
  int32_t const limit = Min(high - (step - 1), origin + (count - 2) * step + 1);
  int32_t const span = Max(limit - newLow, 0);
  low = newLow;
  high = newLow + Div(span + step - 1, step) * step;
}

template <typename Point>
float Evaluate(Point const* p, uint64_t n, float x) {
  // Fewer than two points: the one point's y, or 0 for none (no point
  // before the first is read).
  if (n < 2) return n && p ? p[0].y : 0.0f;
  // The points must be in rising x. When none lies beyond x the last segment is used, and the
  // clamps on t below hold the curve flat outside both ends.
  uint64_t k = n - 1;
  for (uint64_t i = 1; i < n; ++i) {
    if (p[i].x > x) {
      k = i;
      break;
    }
  }
  // Two points at the same x would make the division below divide by zero.
  if (p[k].x == p[k - 1].x) return p[k - 1].y;
  float t = (x - p[k - 1].x) / (p[k].x - p[k - 1].x);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  float const a = t * p[k].y;
  float const b = (1.0f - t) * p[k - 1].y;
  return a + b;
}

}  // namespace

// Bilinear resampling, written row by row, so `dv` needs room for countX * countY values. The
// source needs at least two nodes on each axis, because the right and lower neighbours are read.
void Grid::Interp2D(Grid const& src, Grid const& dst, int16_t const* sv, int16_t* dv) {
  if (dst.countY < 1 || dst.countX < 1) return;
  for (int32_t j = 0; j < dst.countY; ++j) {
    int32_t iy, fy;
    Locate(dst.y + j * dst.stepY, src.y, src.stepY, src.countY, iy, fy);
    for (int32_t i = 0; i < dst.countX; ++i) {
      int32_t ix, fx;
      Locate(dst.x + i * dst.stepX, src.x, src.stepX, src.countX, ix, fx);
      auto v = [&](int32_t r, int32_t c) { return static_cast<int32_t>(sv[r * src.countX + c]); };
      int32_t const top = Div(v(iy, ix) * (src.stepX - fx) + v(iy, ix + 1) * fx, src.stepX);
      int32_t const bottom = Div(v(iy + 1, ix) * (src.stepX - fx) + v(iy + 1, ix + 1) * fx, src.stepX);
      *dv++ = static_cast<int16_t>(Div(top * (src.stepY - fy) + bottom * fy, src.stepY));
    }
  }
}

Grid Grid::Crop(Grid const& g, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Grid out = g;
  int32_t nx, ny;
  CropAxis(g.x, g.countX, g.stepX, left, right, nx, out.countX);
  CropAxis(g.y, g.countY, g.stepY, top, bottom, ny, out.countY);
  // The origin becomes relative to the crop's corner, so a second crop of the result must use
  // coordinates in that frame.
  out.x = nx - left;
  out.y = ny - top;
  return out;
}

Grid Grid::Bin(Grid const& g, int32_t factorX, int32_t factorY) {
  Grid out = g;
  BinAxis(out.x, out.stepX, factorX);
  BinAxis(out.y, out.stepY, factorY);
  return out;
}

// Returns true when no whole cell is left on one of the axes. The four edges are rewritten in
// either case.
bool Grid::SnapRect(Grid const& g, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  SnapAxis(g.x, g.countX, g.stepX, left, right);
  SnapAxis(g.y, g.countY, g.stepY, top, bottom);
  return right <= left || bottom <= top;
}

// Patterns with the same y form one group and must be adjacent, as Sort leaves them. Two patterns
// of 10 x 6 at y 4 and one at y 12 give countX 20, from the first group, and countY 12, one height
// per group.
void FocusLayout::GetCombinedCount(FocusLayout const& l, int32_t& countX, int32_t& countY) {
  countX = 0;
  countY = 0;
  int32_t const n = l.count < kMaxPatterns ? l.count : kMaxPatterns;
  bool firstGroup = true;
  for (int32_t k = 0; k < n; ++k) {
    Grid const& g = l.patterns[k].grid;
    bool const newGroup = k == 0 || g.y != l.patterns[k - 1].grid.y;
    if (newGroup) {
      if (k > 0) firstGroup = false;
      countY += g.countY;
    }
    if (firstGroup) countX += g.countX;
  }
}

void FocusLayout::Sort(FocusLayout& l) {
  int32_t const n = l.count < kMaxPatterns ? l.count : kMaxPatterns;
  // Insertion sort: stable, and at most 16 patterns.
  for (int32_t i = 1; i < n; ++i) {
    FocusPattern const p = l.patterns[i];
    int32_t j = i;
    while (j > 0) {
      Grid const& q = l.patterns[j - 1].grid;
      if (q.y < p.grid.y || (q.y == p.grid.y && q.x <= p.grid.x)) break;
      l.patterns[j] = l.patterns[j - 1];
      --j;
    }
    l.patterns[j] = p;
  }
}

void FocusLayout::Crop(FocusLayout const& in, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       FocusLayout& out) {
  FocusLayout result;
  // Also sets the count to 0, which the loop below counts up from.
  std::memset(&result, 0, sizeof result);
  int32_t const n = in.count < kMaxPatterns ? in.count : kMaxPatterns;
  for (int32_t k = 0; k < n; ++k) {
    Grid const g = Grid::Crop(in.patterns[k].grid, left, top, right, bottom);
    if (g.countX == 0 || g.countY == 0) continue;
    result.patterns[result.count].type = in.patterns[k].type;
    result.patterns[result.count].grid = g;
    ++result.count;
  }
  // The input may be the output.
  std::memcpy(&out, &result, sizeof out);
}

SiteWords PatternSiteWords(FocusPattern const& p) {
  Grid const& g = p.grid;
  SiteWords w;
  // Fields are masked, so wider values lose their high bits. Type 1, stepX 8 and stepY 16 give 1 |
  // 2 | 0x80 | 0x100000 = 0x100083.
  w.a = 1u | (static_cast<uint32_t>(p.type) & 3u) << 1 | (static_cast<uint32_t>(g.stepX) & 0xFFFu) << 4 |
        (static_cast<uint32_t>(g.stepY) & 0x1FFFu) << 16;
  w.b = (static_cast<uint32_t>(g.x) & 0x1FFFu) | (static_cast<uint32_t>(g.y) & 0x1FFFu) << 16;
  w.c = (static_cast<uint32_t>(g.countX) & 0x7FFu) | (static_cast<uint32_t>(g.countY) & 0x7FFu) << 16;
  return w;
}

int16_t FocusDistanceModel::PositionToDistance(int16_t angle, int16_t lensPosition) const {
  uint32_t const n = count < 5 ? count : 5;
  if (n == 0) return 0;
  uint32_t k = n - 1;
  int32_t t = 256;
  if (n > 1) {
    for (uint32_t i = 1; i < n; ++i) {
      if (nodes[i].angle > angle) {
        k = i;
        break;
      }
    }
  } else {
    k = 0;
  }
  FocusDistanceNode const& a = nodes[k == 0 ? 0 : k - 1];
  FocusDistanceNode const& b = nodes[k];
  // t is node b's weight in 256ths. A single node, or two with equal angles, keeps t at 256 and so
  // takes b's values unchanged.
  if (a.angle != b.angle) {
    t = Div((angle - a.angle) * 256, b.angle - a.angle);
    t = Max(0, Min(256, t));
  }
  int32_t const inf = ((256 - t) * a.infinity + t * b.infinity) >> 8;
  // The lens at the infinity position would make the product below zero, so the largest distance
  // is returned first.
  if (lensPosition == inf) return 32767;
  int32_t const s = ((256 - t) * a.scale + t * b.scale) >> 8;
  int64_t const p = static_cast<int64_t>(s) * (lensPosition - inf);
  int64_t d = Div64(16777216, p);
  if (d > 32767) d = 32767;
  if (d < -32768) d = -32768;
  return static_cast<int16_t>(d);
}

float EstimateCurve(CurvePoint const* points, uint64_t count, float x) { return Evaluate(points, count, x); }
float LinearInterp(LinearPoint const* points, uint64_t count, float x) { return Evaluate(points, count, x); }

Rect Sensor::normalizedConfigToAbsoluteSensor(Rect const& r, int32_t scale) const {
  // Adding half the scale rounds to nearest for values from 0 up: 250 of 1000 on a width of 4000
  // gives (1000000 + 500) / 1000 = 1000.
  int32_t const half = scale / 2;
  auto scaled = [&](int32_t v, int32_t size) {
    return static_cast<int32_t>(Div64(static_cast<int64_t>(v) * size + half, scale));
  };
  // The edges in 64 bits: an origin and a size near the 32-bit limits
  // (a sensor record the host gave) must not wrap.
  int64_t const X = int64_t{scaled(r.x, width)} + x;
  int64_t const Y = int64_t{scaled(r.y, height)} + y;
  int64_t const W = scaled(r.width, width);
  int64_t const H = scaled(r.height, height);
  int64_t const left = Max64(X, x), top = Max64(Y, y);
  int64_t const right = Min64(X + W, int64_t{x} + width), bottom = Min64(Y + H, int64_t{y} + height);
  if (right - left <= 0 || bottom - top <= 0) return Rect{Clamp32(left), Clamp32(top), 0, 0};
  return Rect{Clamp32(left), Clamp32(top), Clamp32(right - left), Clamp32(bottom - top)};
}

void MiniMap::clear(bool all) {
  word0 = word1 = 0;
  width = height = 0;
  stride = 0;
  rect = Rect{0, 0, 0, 0};
  param0 = param1 = 0;
  // Without `all` the old cell contents stay behind a size of zero.
  if (all) std::memset(cells, 0, sizeof cells);
}

}  // namespace PDAF
