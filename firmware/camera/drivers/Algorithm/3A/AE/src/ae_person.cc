#include "camera/ae_person.h"

#include <algorithm>
#include <cmath>

namespace {

// A float to int as the metering takes it: truncated, held to a billion
// either way; a value that is not finite gives 0.
int ToInt(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}
int64_t Div(int64_t a, int64_t b) { return b ? a / b : 0; }

// Rows 0-23 and columns 0-31 of the thumbnail, both ends included.
struct Span {
  int r0, r1, c0, c1;
  bool Empty() const { return r0 > r1 || c0 > c1; }
};

uint32_t Pixel(uint16_t const* thumb, uint32_t stride, int r, int c) {
  return thumb[(32u * static_cast<uint32_t>(r) + static_cast<uint32_t>(c)) * stride + 3];
}

// The edges of a box as fractions.
struct Box {
  float left, top, right, bottom, hmid, vmid;
  explicit Box(_sWindowtem const& w)
      : left(w.x), top(w.y), right(w.x + w.width), bottom(w.y + w.height), hmid(w.x + w.width / 2),
        vmid(w.y + w.height / 2) {}
};

}  // namespace

void MapBodyRectToThunmbnail(int xOff, int yOff, int width, int height, uint8_t shiftX, uint8_t shiftY,
                             uint32_t scaleX, uint32_t scaleY, sCAEBodyWindow const& w, _sWindowtem* out) {
  if (!out) return;
  *out = _sWindowtem{0, 0, 0, 0};
  if (width <= 0 || height <= 0) return;
  int64_t const sX = shiftX < 32 ? scaleX >> shiftX : 0, sY = shiftY < 32 ? scaleY >> shiftY : 0;
  int64_t const left = std::max<int64_t>(w.x - w.offsetX, 0), top = std::max<int64_t>(w.y - w.offsetY, 0);
  int64_t const right = std::min<int64_t>(std::max<int64_t>(w.x + w.width - w.offsetX, 0), w.cropWidth);
  int64_t const bottom = std::min<int64_t>(std::max<int64_t>(w.y + w.height - w.offsetY, 0), w.cropHeight);
  // An edge past the crop's far side gives an empty region, not a
  // negative one.
  int64_t const x0 = std::max<int64_t>(((left * sX) >> 16) - xOff, 0);
  int64_t const x1 = std::max(
      std::min<int64_t>(std::max<int64_t>(((left * sX) >> 16) - xOff + (((right - left) * sX) >> 16), 0), width), x0);
  int64_t const y0 = std::max<int64_t>(((top * sY) >> 16) - yOff, 0);
  int64_t const y1 = std::max(
      std::min<int64_t>(std::max<int64_t>(((top * sY) >> 16) - yOff + (((bottom - top) * sY) >> 16), 0), height), y0);
  float const fw = static_cast<float>(width), fh = static_cast<float>(height);
  *out = {static_cast<float>(x0) / fw, static_cast<float>(y0) / fh, static_cast<float>(x1 - x0) / fw,
          static_cast<float>(y1 - y0) / fh};
}

void estimateBodyAve(uint16_t const* thumb, uint32_t stride, sCAEPersonRegion const* roi, int count, int* luma,
                     float* area) {
  if (!luma || !area) return;
  *luma = 0, *area = 0;
  if (count < 1 || !thumb || !roi || stride == 0) return;
  Box const r1(roi->person), r2(roi->head);
  // The dark threshold over the left 24 columns.
  uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 24; ++c) lo = std::min(lo, Pixel(thumb, stride, r, c)), hi = std::max(hi, Pixel(thumb, stride, r, c));
  uint32_t const thr = (3 * lo + hi) / 4;
  if (!roi->headPresent) return;
  // The three regions by orientation: rows from, rows to, columns from,
  // columns to.
  struct Bounds {
    float rf, rt, cf, ct;
  };
  Bounds X{}, Y{}, Z{};
  switch (roi->orientation) {
    case 1:
      X = {r2.top, r2.bottom, r2.right, r1.right}, Y = {r1.top, r1.bottom, r1.left, r2.right};
      Z = {r2.top, r2.bottom, r1.left, r1.hmid};
      break;
    case 2:
      X = {r1.top, r2.top, r2.left, r2.right}, Y = {r2.top, r1.bottom, r1.left, r1.right};
      Z = {r1.vmid, r1.bottom, r2.left, r2.right};
      break;
    case 3:
      X = {r2.top, r2.bottom, r1.left, r2.left}, Y = {r1.top, r1.bottom, r2.left, r1.right};
      Z = {r2.top, r2.bottom, r1.hmid, r1.right};
      break;
    default:
      X = {r2.bottom, r1.bottom, r2.left, r2.right}, Y = {r1.top, r2.bottom, r1.left, r1.right};
      Z = {r1.top, r1.vmid, r2.left, r2.right};
      break;
  }
  // The strip beyond the head: inside its edges by a cell.
  Span const x{std::max(ToInt(X.rf * 24 + 1), 0), std::min(ToInt(X.rt * 24 - 1), 23), std::max(ToInt(X.cf * 32 + 1), 0),
               std::min(ToInt(X.ct * 32 - 1), 31)};
  // The head band: to the cells its edges fall in.
  Span const y{std::max(ToInt(Y.rf * 24), 0), std::min(24 - ToInt((1 - Y.rt) * 24), 23), std::max(ToInt(Y.cf * 32), 0),
               std::min(32 - ToInt((1 - Y.ct) * 32), 31)};
  // The head half of the person: its counts of rows and columns before the
  // thumbnail's last row and column limit them.
  int const zk = ToInt((1 - Z.rt) * 24), zj = ToInt((1 - Z.ct) * 32);
  Span const z{std::max(ToInt(Z.rf * 24), 0), zk < 1 ? 23 : std::min(24 - zk, 23), std::max(ToInt(Z.cf * 32), 0),
               zj < 1 ? 31 : std::min(32 - zj, 31)};
  int const zRows = 24 - zk - z.r0 + 1, zCols = 32 - zj - z.c0 + 1;

  int64_t darkX = 0, areaX = 0;
  if (!x.Empty())
    for (int r = x.r0; r <= x.r1; ++r)
      for (int c = x.c0; c <= x.c1; ++c) ++areaX, darkX += Pixel(thumb, stride, r, c) < thr;
  int64_t sumY = 0, nY = 0;
  if (!y.Empty())
    for (int r = y.r0; r <= y.r1; ++r)
      for (int c = y.c0; c <= y.c1; ++c) sumY += Pixel(thumb, stride, r, c), ++nY;
  int64_t const meanY = nY ? sumY / nY : sumY;
  if (z.Empty()) return;
  int rowDark[24] = {}, colDark[32] = {};
  int64_t sumZ = 0, nZ = 0, totalDark = 0;
  for (int r = z.r0; r <= z.r1; ++r)
    for (int c = z.c0; c <= z.c1; ++c) {
      uint32_t const v = Pixel(thumb, stride, r, c);
      sumZ += v, ++nZ;
      if (v < thr) ++rowDark[r], ++colDark[c], ++totalDark;
    }
  int64_t const meanZ = nZ ? sumZ / nZ : 0;
  int64_t const rowLimit = Div(totalDark, zRows) / 2, colLimit = Div(totalDark, zCols) / 2;
  Span t = z;
  while (t.r0 < t.r1 && rowDark[t.r0] <= rowLimit) ++t.r0;
  while (t.r1 > t.r0 && rowDark[t.r1] <= rowLimit) --t.r1;
  while (t.c0 < t.c1 && colDark[t.c0] <= colLimit) ++t.c0;
  while (t.c1 > t.c0 && colDark[t.c1] <= colLimit) --t.c1;
  int64_t nD = 0, sD = 0, nB = 0, sB = 0;
  for (int r = t.r0; r <= t.r1; ++r)
    for (int c = t.c0; c <= t.c1; ++c) {
      uint32_t const v = Pixel(thumb, stride, r, c);
      if (v < thr) {
        ++nD, sD += v;
      } else if (r != t.r0 && r != t.r1 && c != t.c0 && c != t.c1) {
        ++nB, sB += v;
      }
    }
  int64_t const meanDB = nD + nB ? (sD + sB) / (nD + nB) : meanZ;
  // A backlit person: a head band brighter than the head half and a dark
  // strip beyond the head.
  int64_t q = 0;
  if (meanY > meanZ && static_cast<double>(darkX) >= 0.9 * static_cast<double>(areaX))
    q = std::min<int64_t>(Div(nD * 400, nD + nB), 300) - 200;
  float a = 0;
  int64_t l = 0;
  if (q > 0) {
    a = static_cast<float>(q) * (roi->rawPerson.width * roi->rawPerson.height / 12) / 100;
    if (!std::isfinite(a) || a < 0) a = 0;
    l = (q * meanDB + (100 - q) * meanZ) / 100;
  }
  if (l == 0) a = 0;
  *area += a;
  if (*area > 0) {
    *luma = ToInt(static_cast<float>(ToInt(a * static_cast<float>(l))) / (*area * 64));
    if (*luma == 0) *area = 0;
  }
}

int32_t AEPersonGuard(int32_t w, int32_t M, int32_t L, int32_t T, int32_t F) {
  auto B = [&](int64_t v) { return ((1024 - v) * M + v * L) >> 10; };
  auto Tw = [&](int64_t v) { return ((1024 - v) * T + v * F) >> 10; };
  int64_t out = w;
  // A zero L or M makes its ratio unbounded: the term counts as 0, as a
  // value that is not finite does.
  if (Tw(out) * L < 80 * B(out)) {
    int64_t const a = T - (L ? ToInt(80.0f / static_cast<float>(L) * static_cast<float>(M)) : 0);
    int64_t const w80 = Div(a * 1024, a - F + 80);
    int64_t const top = M ? ToInt(400.0f * static_cast<float>(L) / static_cast<float>(M)) : 0;
    int64_t const wTop = Div(int64_t{T - 400} * 1024, (T - 400) + top - F);
    out = std::min<int64_t>((out + 2 * std::min<int64_t>(std::max(out, w80), 1024)) / 3, std::max<int64_t>(wTop, L));
  }
  if (Tw(out) * L > 240 * B(out)) {
    int64_t const a = T - (L ? ToInt(240.0f / static_cast<float>(L) * static_cast<float>(M)) : 0);
    int64_t const w240 = Div(a * 1024, a - F + 240);
    out = (out + 2 * std::min<int64_t>(std::max(out, w240), 1024)) / 3;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(out, INT32_MIN, INT32_MAX));
}
