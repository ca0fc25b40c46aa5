// Where the pixel engine finds each input part's data: the element window
// in the FPC data, the gain classes of its first rows, and for the layouts
// with AFE data the offset and row pitches of the window in the AFE data.
#include <cstring>

#include "camera/pdaf_isp.h"

namespace PDAF {

namespace {

bool Empty(Rect const& r) { return r.width <= 0 || r.height <= 0; }

// Edges in 64 bits: a rectangle's right and bottom edges may pass 32 bits.
int64_t Right(Rect const& r) { return int64_t{r.x} + r.width; }
int64_t Bottom(Rect const& r) { return int64_t{r.y} + r.height; }

Rect Edges(int64_t l, int64_t t, int64_t r, int64_t b) {
  // A span too wide for int32_t is treated like an empty one. Both give the all-zero rectangle, so
  // callers need test only Empty.
  if (r <= l || b <= t || r - l > 0x7FFFFFFF || b - t > 0x7FFFFFFF) return Rect{0, 0, 0, 0};
  return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l),
              static_cast<int32_t>(b - t)};
}

Rect Intersect(Rect const& a, Rect const& b) {
  int64_t const l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  int64_t const r = Right(a) < Right(b) ? Right(a) : Right(b);
  int64_t const bo = Bottom(a) < Bottom(b) ? Bottom(a) : Bottom(b);
  return Edges(l, t, r, bo);
}

// The result is relative to (l, t). Sorting lets FirstOfTypes find the topmost match and puts
// patterns of one row group next to each other.
void CropSorted(FocusLayout const& in, int32_t l, int32_t t, int32_t r, int32_t b, FocusLayout& out) {
  FocusLayout::Crop(in, l, t, r, b, out);
  FocusLayout::Sort(out);
}

int32_t FirstOfTypes(FocusLayout const& l, int32_t low, int32_t high) {
  for (int32_t k = 0; k < l.count; ++k)
    if (l.patterns[k].type >= low && l.patterns[k].type <= high) return l.patterns[k].type;
  return -1;
}

// Element counts from pixel spans; a span before the window's origin (a
// window that starts left of its processing rectangle) counts 0.
uint32_t Elements(int64_t span, int32_t step) {
  return span <= 0 || step <= 0 ? 0u : static_cast<uint32_t>(span / step);
}

}  // namespace

void GetPixelEngineInputGeometryForCrop(SensorDescr const* descr, uint32_t layout, uint32_t windowMode,
                                        Rect const& crop, Rect const windows[2], Rect const afeWindows[2],
                                        PixelEngine::Geometry::AFE parts[2]) {
  // Cleared before any return, so a part with no window, or a missing descriptor, reads as all
  // zeros.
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
    // The split lies halfway between window 0's right edge and window 1's left edge, then moves to
    // a focus-grid column so no cell is cut. Edges 2000 and 1800 give 1900, which with origin 0
    // and step 16 becomes 118 * 16 = 1888.
    int64_t m = (Right(windows[0]) + windows[1].x) / 2;
    m = fg.x + Div64(m - fg.x, fg.stepX) * fg.stepX;
    int64_t const cr = Right(crop), cb = Bottom(crop);
    int64_t const l = crop.x > windows[0].x ? crop.x : windows[0].x;
    int64_t const t = crop.y > windows[0].y ? crop.y : windows[0].y;
    int64_t const r = cr < m ? cr : m;
    int64_t const b = cb < Bottom(windows[0]) ? cb : Bottom(windows[0]);
    part[0] = Edges(l, t, r, b);
    // When part 0 covers the whole crop, part 1 stays empty. Otherwise part 1 starts where part 0
    // ends, so no column is read twice.
    bool const whole = std::memcmp(&part[0], &crop, sizeof crop) == 0;
    if (!whole) {
      if (Empty(part[0]))
        part[1] = Intersect(crop, windows[1]);
      else
        part[1] = Edges(Right(part[0]), crop.y, cr, cb);
    }
  }
  for (int32_t p = 0; p < 2; ++p) {
    Rect const& W = part[p];
    if (Empty(W)) continue;
    PixelEngine::Geometry::AFE& out = parts[p];
    // 3. The element window and the classes of its first rows.
    FocusLayout L;
    CropSorted(descr->focusLayout, W.x, W.y, static_cast<int32_t>(Right(W)), static_cast<int32_t>(Bottom(W)), L);
    out.classStart = FirstOfTypes(L, H0, H1);
    out.classStart2 = FirstOfTypes(L, V0, V1);
    Rect const& R = windows[p];
    out.rowElements = Elements(R.width, fg.stepX);
    out.elementRows = Elements(R.height, fg.stepY);
    // Positions count grid steps from the part's own window, not from the crop: W.x 200, R.x 72
    // and step 16 give x0 = 8. x1 and y1 are exclusive ends.
    out.x0 = Elements(int64_t{W.x} - R.x, fg.stepX);
    out.y0 = Elements(int64_t{W.y} - R.y, fg.stepY);
    out.x1 = Elements(Right(W) - R.x, fg.stepX);
    out.y1 = Elements(Bottom(W) - R.y, fg.stepY);
    out.windowMode = windowMode;
    if (layout > 1) continue;
    // 4. The window's place in the AFE data.
    Rect const& A = afeWindows[p];
    FocusLayout AL;
    CropSorted(descr->focusLayout, A.x, A.y, static_cast<int32_t>(Right(A) > 0x7FFFFFFF ? 0x7FFFFFFF : Right(A)),
               static_cast<int32_t>(Bottom(A) > 0x7FFFFFFF ? 0x7FFFFFFF : Bottom(A)), AL);
    int64_t pitch[2] = {0, 0};
    int32_t n = 0;
    int64_t sum = 0;
    for (int32_t k = 0; k < AL.count; ++k) {
      sum += 2 * int64_t{AL.patterns[k].grid.countX};
      bool const closes = k == AL.count - 1 || AL.patterns[k].grid.y != AL.patterns[k + 1].grid.y;
      if (!closes) continue;
      // Each row group's sum is one row pitch, and at most two differing pitches are kept. Groups
      // of 400, 200, 400 give pitch {400, 200} and n = 2; equal groups leave n at 1.
      if (n < 2 && (n == 0 || pitch[n - 1] != sum)) pitch[n++] = sum;
      sum = 0;
    }
    int64_t const dx64 = int64_t{W.x} - A.x, dy64 = int64_t{W.y} - A.y;
    auto clamp32 = [](int64_t v) {
      return static_cast<int32_t>(v < -0x7FFFFFFF ? -0x7FFFFFFF : v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
    };
    int32_t const dx = clamp32(dx64), dy = clamp32(dy64);
    FocusLayout above, left;
    // AL is already relative to A, so these crops start at 0. `above` holds the rows to skip, and
    // `left` holds the sites to skip within the window's first row. A negative dx or dy yields no
    // patterns and so no skip.
    CropSorted(AL, 0, 0, A.width, dy, above);
    CropSorted(AL, 0, dy, dx, clamp32(int64_t{dy} + W.height), left);
    int32_t unused = 0, cyAbove = 0, cxLeft = 0;
    FocusLayout::GetCombinedCount(above, unused, cyAbove);
    FocusLayout::GetCombinedCount(left, cxLeft, unused);
    int64_t offset = 2 * int64_t{cxLeft};
    // Skipped rows alternate between the two pitches. With pitch {400, 200}, three rows above and
    // 5 sites to the left, offset is 10 + 400 + 200 + 400 = 1010, stored doubled as 2020.
    for (int32_t g = 0; g < cyAbove && n > 0; ++g) offset += pitch[g % n];
    int64_t first = pitch[0], second = n > 1 ? pitch[1] : pitch[0];
    // After an odd number of skipped rows the window's first row has the second pitch. The swap
    // makes afePitchEven describe row 0 of the window.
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
