// Where the pixel engine finds each input part's data: the element window
// in the FPC data, the gain classes of its first rows, and for the layouts
// with AFE data the offset and row pitches of the window in the AFE data.
#include <cstring>

#include "camera/pdaf_isp.h"

namespace PDAF {

namespace {

bool Empty(Rect const& r) { return r.width <= 0 || r.height <= 0; }

// Disjoint rectangles give the zero rectangle, corner included, so Empty() is the one test needed
// before the result is used.
Rect Intersect(Rect const& a, Rect const& b) {
  int32_t const l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  int32_t const r = a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width;
  int32_t const bo = a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height;
  if (r <= l || bo <= t) return Rect{0, 0, 0, 0};
  return Rect{l, t, r - l, bo - t};
}

Rect Edges(int32_t l, int32_t t, int32_t r, int32_t b) {
  if (r <= l || b <= t) return Rect{0, 0, 0, 0};
  return Rect{l, t, r - l, b - t};
}

void CropSorted(FocusLayout const& in, int32_t l, int32_t t, int32_t r, int32_t b, FocusLayout& out) {
  FocusLayout::Crop(in, l, t, r, b, out);
  FocusLayout::Sort(out);
}

// The answer is the first match in sorted order, so the layout has to come from CropSorted(); -1
// means the range is absent.
int32_t FirstOfTypes(FocusLayout const& l, int32_t low, int32_t high) {
  for (int32_t k = 0; k < l.count; ++k)
    if (l.patterns[k].type >= low && l.patterns[k].type <= high) return l.patterns[k].type;
  return -1;
}

// Element counts from pixel spans; a span before the window's origin (a
// window that starts left of its processing rectangle) counts 0.
uint32_t Elements(int32_t span, int32_t step) { return span <= 0 || step <= 0 ? 0u : uint32_t(span) / uint32_t(step); }

}  // namespace

void GetPixelEngineInputGeometryForCrop(SensorDescr const* descr, uint32_t layout, uint32_t windowMode,
                                        Rect const& crop, Rect const windows[2], Rect const afeWindows[2],
                                        PixelEngine::Geometry::AFE parts[2]) {
  // Cleared before any test, so a null descr or an empty part leaves its record at zero.
  std::memset(parts, 0, 2 * sizeof parts[0]);
  if (descr == nullptr) return;
  Grid const& fg = descr->focusGrid;
  // 1. and 2. The two parts' windows.
  Rect part[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  if (Empty(windows[1])) {
    part[0] = Intersect(crop, windows[0]);
  } else if (Empty(windows[0])) {
    part[1] = Intersect(crop, windows[1]);
  } else {
    // With two windows the split lies midway between window 0's right edge and window 1's left
    // edge, then moves onto a whole step of the focus grid.
    int32_t m = (windows[0].x + windows[0].width + windows[1].x) / 2;
    m = fg.x + Div(m - fg.x, fg.stepX) * fg.stepX;
    int32_t const cr = crop.x + crop.width, cb = crop.y + crop.height;
    int32_t const l = crop.x > windows[0].x ? crop.x : windows[0].x;
    int32_t const t = crop.y > windows[0].y ? crop.y : windows[0].y;
    int32_t const r = cr < m ? cr : m;
    int32_t const b = cb < windows[0].y + windows[0].height ? cb : windows[0].y + windows[0].height;
    part[0] = Edges(l, t, r, b);
    bool const whole = std::memcmp(&part[0], &crop, sizeof crop) == 0;
    if (!whole) {
      // A crop that misses part 0 goes to window 1 alone. Otherwise part 1 starts exactly where
      // part 0 ends, so the two neither overlap nor leave a gap.
      if (Empty(part[0]))
        part[1] = Intersect(crop, windows[1]);
      else
        part[1] = Edges(part[0].x + part[0].width, crop.y, cr, cb);
    }
  }
  for (int32_t p = 0; p < 2; ++p) {
    Rect const& W = part[p];
    if (Empty(W)) continue;
    PixelEngine::Geometry::AFE& out = parts[p];
    // 3. The element window and the classes of its first rows.
    FocusLayout L;
    CropSorted(descr->focusLayout, W.x, W.y, W.x + W.width, W.y + W.height, L);
    out.classStart = FirstOfTypes(L, H0, H1);
    out.classStart2 = FirstOfTypes(L, V0, V1);
    Rect const& R = windows[p];
    out.rowElements = Elements(R.width, fg.stepX);
    out.elementRows = Elements(R.height, fg.stepY);
    // Element indices count from the processing window R, not from the sensor, and the end is
    // exclusive: with stepX 8, R.x 100, W.x 132 and W.width 64, x0 is 4 and x1 is 12.
    out.x0 = Elements(W.x - R.x, fg.stepX);
    out.y0 = Elements(W.y - R.y, fg.stepY);
    out.x1 = Elements(W.x - R.x + W.width, fg.stepX);
    out.y1 = Elements(W.y - R.y + W.height, fg.stepY);
    out.windowMode = windowMode;
    // Layouts above 1 keep the zeros in the AFE fields.
    if (layout > 1) continue;
    // 4. The window's place in the AFE data.
    Rect const& A = afeWindows[p];
    FocusLayout AL;
    CropSorted(descr->focusLayout, A.x, A.y, A.x + A.width, A.y + A.height, AL);
    int64_t pitch[2] = {0, 0};
    int32_t n = 0;
    int64_t sum = 0;
    // Patterns of one row share grid.y, so a row's total is complete when the next pattern has
    // another y. Up to two differing totals are kept: rows of 20, 30 and 20 counts leave pitches
    // 40 and 60.
    for (int32_t k = 0; k < AL.count; ++k) {
      sum += 2 * int64_t{AL.patterns[k].grid.countX};
      bool const closes = k == AL.count - 1 || AL.patterns[k].grid.y != AL.patterns[k + 1].grid.y;
      if (!closes) continue;
      if (n < 2 && (n == 0 || pitch[n - 1] != sum)) pitch[n++] = sum;
      sum = 0;
    }
    int32_t const dx = W.x - A.x, dy = W.y - A.y;
    FocusLayout above, left;
    CropSorted(AL, 0, 0, A.width, dy, above);
    CropSorted(AL, 0, dy, dx, dy + W.height, left);
    int32_t unused = 0, cyAbove = 0, cxLeft = 0;
    FocusLayout::GetCombinedCount(above, unused, cyAbove);
    FocusLayout::GetCombinedCount(left, cxLeft, unused);
    int64_t offset = 2 * int64_t{cxLeft};
    // Rows above the window alternate between the pitches: three rows at 40 and 60 add 140, and 5
    // counts to the left add 10, which makes 150 here and an afeOffset of 300.
    for (int32_t g = 0; g < cyAbove && n > 0; ++g) offset += pitch[g % n];
    int64_t first = pitch[0], second = n > 1 ? pitch[1] : pitch[0];
    // After an odd number of rows above, the window's own first row has the other pitch; the swap
    // keeps afePitchEven on the window's row 0.
    if (n == 2 && cyAbove % 2 == 1) {
      int64_t const t = first;
      first = second;
      second = t;
    }
    out.afeOffset = static_cast<uint32_t>(2 * offset);
    out.afePitchEven = static_cast<uint32_t>(2 * first);
    out.afePitchOdd = static_cast<uint32_t>(2 * second);
  }
}

}  // namespace PDAF
