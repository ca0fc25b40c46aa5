/*
 * Turns lens-shading calibration grids into per-cell gain planes, and those into the configuration
 * bytes and tables the hardware reads. A calibration record is checked, then written whole as a
 * hardware table; for a crop it is resampled where the sizes differ, made into a profile of four
 * planes, normalised and packed. Resampling leaves its grid and steps in the generator object and
 * the profile step reads them back, so it has to run first for a resampled crop. The object also
 * keeps copies of the last base and adjusted profiles for frames that reuse them.
 */
#include "camera/lens_shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/interpolation.h"
#include "yomble/logger.h"

namespace {

// Fixed-point 1.0 of the colour ratios in GenerateLSProfile: a numerator and denominator of 8192
// give 65536 * 8192 = 1 << 29. The quotient is truncated before it is multiplied, so other
// denominators can land slightly below the exact ratio.
constexpr uint64_t kK = 1ull << 29;

// The calibration channel at each place of the 2x2 cell, by first-pixel type.
constexpr int kCellOrder[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

// Stores the low byte first, one byte at a time, so neither the host's byte order nor the
// alignment of the offset matters.
void Put16(uint8_t* p, uint32_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> 8 * i);
}
void Put64(uint8_t* p, uint32_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[at + i] = static_cast<uint8_t>(v >> 8 * i);
}

// Saturates to 16 bits and drops the fraction: 8191.9 becomes 8191, a negative value becomes 0.
uint16_t Sat16(double v) { return v <= 0 ? 0 : v >= 65535 ? 65535 : static_cast<uint16_t>(v); }

// The reciprocal of the cell area the hardware uses.
uint32_t Reciprocal(uint32_t sx, uint32_t sy) {
  // Both arguments are steps less one, as the hardware takes them, so one is added back: 31 and 31
  // give an area of 1024 and a reciprocal of 4194304. The product is formed in 64 bits because two
  // steps of 65536 reach 1 << 32.
  uint64_t const area = uint64_t{sx + 1} * (sy + 1);
  uint64_t const r = (1ull << 32) / area;
  // An area of 1 gives 1 << 32, which does not fit the 32-bit field, so it is held at the largest
  // value.
  return r > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

// Writes a grid as the hardware table: per grid row a row (a, b) and a row
// (c, d) per column, rows at multiples of the pitch; rows that would pass
// the buffer are not written.
template <class Get>
void WriteTable(uint8_t* table, uint32_t cols, uint32_t rows, Get get) {
  uint32_t const pitch = CLensShading::TablePitch(cols);
  for (uint32_t r = 0; r < rows; ++r) {
    // One grid row takes two table rows, so grid row r starts at 2 * r pitches. The offset is
    // 64-bit, so the test against the buffer size cannot be fooled by a wrap.
    uint64_t const at = uint64_t{r} * 2 * pitch;
    if (at + 2 * pitch > sLensShadingMeta::kTableSize) break;
    for (uint32_t c = 0; c < cols; ++c) {
      uint16_t v[4];
      get(r, c, v);
      // A column takes four bytes in both table rows: v[0] and v[1] side by side in the first,
      // v[2] and v[3] under them one pitch further on.
      Put16(table, static_cast<uint32_t>(at + 4 * c), v[0]);
      Put16(table, static_cast<uint32_t>(at + 4 * c + 2), v[1]);
      Put16(table, static_cast<uint32_t>(at + pitch + 4 * c), v[2]);
      Put16(table, static_cast<uint32_t>(at + pitch + 4 * c + 2), v[3]);
    }
  }
}

// The common divisor of the channels: the largest maxGain plus a tenth, truncated. A largest gain
// of 8192 gives 9011, so that gain normalises to 7447 and not to the full 8192.
uint32_t LargestGain(sCIspCmdVelmorChLSCConfigure const* c) {
  uint32_t m = 0;
  for (sLSCChannelDesc const& d : c->desc) m = std::max<uint32_t>(m, d.maxGain);
  return static_cast<uint32_t>(1.1f * static_cast<float>(m));
}

// Scales v so that n maps to 8192, rounded to nearest by the added n / 2 and held at 65535. A
// divisor of 0 gives 0 instead of dividing.
uint16_t Normalised(uint32_t v, uint32_t n) {
  if (!n) return 0;
  uint64_t const q = (uint64_t{v} * 8192 + n / 2) / n;
  return static_cast<uint16_t>(std::min<uint64_t>(q, 65535));
}

}  // namespace

// Returns null for a usable record, otherwise the reason as text for the log. The later stages
// index the coefficients by the sizes, steps and offsets accepted here without testing them fully
// again, so a loosened test here has to be matched there.
char const* CheckCalibration(void const* record, uint64_t length, bool onePlane) {
  if (!record) return "no record";
  if (length < sCIspCmdVelmorChLSCConfigure::kCoeffAt) return "record shorter than its header";
  sCIspCmdVelmorChLSCConfigure head;
  // Just the header is copied, since the record may be shorter than the full structure; the
  // coefficient part of head stays unset and must not be read.
  std::memcpy(&head, record, sCIspCmdVelmorChLSCConfigure::kCoeffAt);
  // Coefficients the record really holds, in 16-bit entries, capped at what the structure can
  // store. Later offsets are measured against this count.
  uint64_t const entries = std::min<uint64_t>((length - sCIspCmdVelmorChLSCConfigure::kCoeffAt) / 2,
                                              onePlane ? lsc::kCells : lsc::kCoeffEntries);
  sLSCChannelDesc const& g = head.desc[0];
  for (int k = 0; k < (onePlane ? 1 : 4); ++k) {
    sLSCChannelDesc const& d = head.desc[k];
    // At least two nodes per axis are needed because Resample divides by 2 * C - 2, which is 0 for
    // a single column.
    if (d.cols < 2 || d.cols > lsc::kMaxCols || d.rows < 2 || d.rows > lsc::kMaxRows) return "grid size out of range";
    if (!d.stepX || !d.stepY) return "zero grid step";
    // The code takes the geometry from channel 0 in some places and from channel 1 in others,
    // which works just because the four grids agree.
    if (d.cols != g.cols || d.rows != g.rows || d.stepX != g.stepX || d.stepY != g.stepY || d.originX != g.originX ||
        d.originY != g.originY)
      return "channels of different grids";
    // The pitch is in bytes and the coefficients are 16 bits wide, so half the pitch is the row
    // length in entries.
    if (d.pitch / 2 < d.cols) return "row pitch shorter than a row";
    // A one-plane record starts at entry 0 whatever its offset field says, as Resample also reads
    // it.
    uint64_t const offset = onePlane ? 0 : d.offset;
    if (offset + uint64_t{d.rows} * (d.pitch / 2) > entries) return "grid past the coefficients";
  }
  // Two hardware rows per grid row must fit, or WriteTable would stop early and leave the lower
  // part of the grid unwritten.
  if (uint64_t{g.rows} * 2 * CLensShading::TablePitch(g.cols) > sLensShadingMeta::kTableSize)
    return "hardware table past its buffer";
  return nullptr;
}

CLensShading::CLensShading() = default;
CLensShading::~CLensShading() = default;

// Points out->ch at the four channels in cell order: a row of {1, 0, 3, 2} makes ch[0] the
// coefficients of channel 1. The pointers lead into c, so they last as long as it does. On a bad
// argument out stays untouched, and the test on type also guards the table index.
void CLensShading::GetOrderedCoeffs(eFEFirstPixelType type, sCIspCmdVelmorChLSCConfigure const* c, sLSCoeffs* out) {
  if (!c || !out || type > kFirstPixel3) return;
  for (int i = 0; i < 4; ++i) out->ch[i] = c->coeff + c->desc[kCellOrder[type][i]].offset;
}

// Fills one profile and returns its column count, or 0 if nothing was made. Strength 256 keeps the
// calibrated gains and lower values flatten them; headroom enlarges the divisor to leave room for
// gains applied afterwards.
uint32_t CLensShading::GenerateLSProfile(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop,
                                         bool normalise, float headroom, uint16_t strength, bool subsample,
                                         sLensShadingProfile* out) {
  if (!calib || !crop || !out) return 0;
  // 1. Scale of a binned or upscaled output.
  bool scaled = false;
  float sx = 1, sy = 1;
  if (crop->halfScale) {
    scaled = true, sx = 128.0f / 256, sy = 0.5f;
  } else {
    if (crop->outWidth > calib->width && calib->width) {
      uint32_t const full = crop->outWidth + 4 * crop->offsetX;
      // A size that is no whole multiple is just logged; the scale below is still used.
      if (full % calib->width)
        CLogger::Print("CLensShading::GenerateLSProfile ERROR: fullResWidth %d lsCalibWidth %d not match!\n",
                       static_cast<int>(full), static_cast<int>(calib->width));
      // The scale is floored to steps of 1/256: 4000 over 1920 gives 533 / 256, about 2.082.
      sx = std::floor(static_cast<float>(full) * 256 / calib->width) / 256, scaled = true;
    }
    if (crop->outHeight > calib->height && calib->height) {
      uint32_t const full = crop->outHeight + 4 * crop->offsetY;
      if (full % calib->height)
        CLogger::Print("CLensShading::GenerateLSProfile ERROR: fullResHeight %d  lsCalibHeight %d not match!\n",
                       static_cast<int>(full), static_cast<int>(calib->height));
      sy = std::floor(static_cast<float>(full) * 256 / calib->height) / 256, scaled = true;
    }
  }
  // 2. Source.
  sLSCChannelDesc const& g = calib->desc[1];
  // Sizes that match use the calibration itself; otherwise the grid and steps Resample left in the
  // object are used, so GenerateLSParamFESCroppedImage has to come before this call.
  bool const direct = crop->outWidth == crop->directWidth && crop->outHeight == crop->directHeight;
  uint16_t const* src = direct ? calib->coeff : resampled;
  uint32_t stepXs = direct ? g.stepX : stepX, stepYs = direct ? g.stepY : stepY;
  uint32_t const extX = direct ? crop->extentX : crop->outWidth, extY = direct ? crop->extentY : crop->outHeight;
  // The resampled grid already has the crop offset worked into its samples, so it starts at 0.
  uint32_t startX = direct ? crop->offsetX : 0, startY = direct ? crop->offsetY : 0;
  // 3.
  if (scaled) {
    stepXs = static_cast<uint32_t>(static_cast<float>(stepXs) * sx);
    startX = static_cast<uint32_t>(static_cast<float>(startX) * sx);
    stepYs = static_cast<uint32_t>(static_cast<float>(stepYs) * sy);
    startY = static_cast<uint32_t>(static_cast<float>(startY) * sy);
  }
  // 4. The cells that cover the crop (positions twice the channel step apart).
  uint32_t const C = std::min<uint32_t>(g.cols, lsc::kMaxCols), R = std::min<uint32_t>(g.rows, lsc::kMaxRows);
  if (C == 0 || R == 0) return 0;
  // Finds the first and last node around [start, start + ext). With origin 0, step 32, start 100
  // and extent 200, nodes lie 64 apart: a = 1 at 64, b starts at (64 + 200) / 64 = 4 and the loop
  // moves it to 5, since 256 is short of the end at 300. Both stay within n - 1.
  auto cover = [](uint32_t start, uint32_t ext, uint32_t origin, uint32_t step, uint32_t n, uint32_t* first,
                  uint32_t* last) {
    uint64_t const span = 2ull * step;
    uint32_t a = span && start > origin ? static_cast<uint32_t>(std::min<uint64_t>((start - origin) / span, n - 1)) : 0;
    uint64_t const end = uint64_t{start} + ext;
    uint64_t const pos0 = origin + span * a;
    uint32_t b = span ? static_cast<uint32_t>(std::min<uint64_t>((pos0 + ext - origin) / span, n - 1)) : n - 1;
    while (b < n - 1 && origin + span * b < end) ++b;
    *first = a, *last = std::max(a, b);
  };
  uint32_t c0, c1, r0, r1;
  cover(startX, extX, g.originX, stepXs, C, &c0, &c1);
  cover(startY, extY, g.originY, stepYs, R, &r0, &r1);
  uint32_t X0 = g.originX;
  // 5.
  bool const sub = crop->colSubsample && subsample;
  uint32_t cols = C;
  // Every second column is kept, plus the last one: 17 columns become 9. Positions are halved
  // while the kept nodes lie twice as far apart, so the step stays as it is.
  if (sub) startX /= 2, c0 /= 2, c1 /= 2, X0 /= 2, cols = C / 2 + 1;
  // 6. Header.
  out->originX = static_cast<uint16_t>(X0), out->originY = g.originY;
  out->stepX = static_cast<uint16_t>(stepXs), out->stepY = static_cast<uint16_t>(stepYs);
  out->cols = static_cast<uint16_t>(cols), out->rows = static_cast<uint16_t>(R);
  out->coverCols = static_cast<uint16_t>(c1 - c0 + 1), out->coverRows = static_cast<uint16_t>(r1 - r0 + 1);
  out->startXHw = static_cast<uint16_t>(startX >> crop->shiftX);
  out->startYHw = static_cast<uint16_t>(startY >> crop->shiftY);
  // The hardware takes the step less one: 64 with a shift of 1 gives 31. A shifted step of 0 would
  // wrap to 65535, so the step must be at least 1 << shift.
  out->stepXHw = static_cast<uint16_t>((stepXs >> crop->shiftX) - 1);
  out->stepYHw = static_cast<uint16_t>((stepYs >> crop->shiftY) - 1);
  out->extentX = extX, out->extentY = extY, out->startX = startX, out->startY = startY;
  out->shiftX = crop->shiftX, out->shiftY = crop->shiftY;
  // 7. Rows: planes 0..3 take channels 0, 3, 1, 2.
  static constexpr int kChannelOfPlane[4] = {0, 3, 1, 2};
  float const s = static_cast<float>(strength) / 256.0f;
  uint32_t largest = 0;
  // A calibration row is the channel's row pitch long; a resampled row is
  // the channel's column count long, as the resampling wrote it.
  auto at = [&](int ch, uint32_t r, uint32_t col) -> uint32_t {
    // The row start wraps at 16 bits before the column is added, and an index past the
    // coefficients reads as 0.
    sLSCChannelDesc const& d = calib->desc[ch];
    uint32_t const row = direct ? r * d.pitch / 2 : r * d.cols;
    uint32_t const i = (d.offset + row) % 65536 + col;
    return i < lsc::kCoeffEntries ? src[i] : 0;
  };
  // Whole groups of four columns in floating point; the subsampled rows and
  // the remainder columns in 12-bit fixed point.
  uint32_t const groups = sub ? 0 : cols / 4 * 4;
  uint64_t const inverse = 256 - std::min<uint32_t>(strength, 256);
  for (uint32_t r = 0; r < R; ++r)
    for (uint32_t j = 0; j < cols; ++j) {
      // The last output column takes the last calibration column, so the right edge survives
      // halving: with 16 columns, output column 8 reads 15, not 16.
      uint32_t const col = j == cols - 1 ? C - 1 : (sub ? 2 * j : j);
      uint32_t const g0 = at(0, r, col);
      for (int p = 0; p < 4; ++p) {
        uint32_t const v = at(kChannelOfPlane[p], r, col);
        uint32_t w;
        if (j < groups) {
          // The four planes share one factor, taken from channel 0, which keeps their ratios while
          // the strength blends channel 0 towards 8192. Strength 128 with g0 = 16384 gives 0.5 +
          // 0.5 * 0.5 = 0.75, so channel 0 becomes 12288. A zero g0 leaves the gains as they are.
          float const f = g0 ? s + (1 - s) * 8192.0f / static_cast<float>(g0) : 1.0f;
          w = Sat16(static_cast<double>(f * static_cast<float>(v)));
        } else {
          // The same blend with 4096 as 1.0: strength 128 and g0 = 16384 give (524288 + 2048 *
          // 128) >> 8 = 3072, again 0.75.
          uint64_t const q = g0 ? ((uint64_t{strength} * 4096) + ((1ull << 25) / g0) * inverse) >> 8 : 4096;
          w = static_cast<uint32_t>(std::min<uint64_t>((q * v) >> 12, 65535));
        }
        out->plane[p][r * cols + j] = static_cast<uint16_t>(w);
        largest = std::max(largest, w);
      }
    }
  // 8.
  uint32_t const D = static_cast<uint32_t>(static_cast<float>(largest) * headroom + 0.5f);
  // 9. Colour-ratio minima over the covered cells.
  for (uint32_t& m : out->ratioMin) m = 0xFFFFFFFFu;
  // A zero denominator yields 0, which then becomes the minimum. The product of a quotient up to 1
  // << 29 and a 16-bit gain fits in 64 bits.
  auto ratio = [](uint64_t num, uint64_t den) -> uint64_t { return den ? kK / den * num : 0; };
  for (uint32_t r = r0; r <= r1 && r < R; ++r)
    for (uint32_t c = c0; c <= c1 && c < cols; ++c) {
      uint32_t const i = r * cols + c;
      uint64_t const p0 = out->plane[0][i], p1 = out->plane[1][i], p2 = out->plane[2][i], p3 = out->plane[3][i];
      uint64_t const G = (p0 + p1) >> 1;
      uint64_t const v[6] = {ratio(p2, G), ratio(p2, p3), ratio(G, p2), ratio(G, p3), ratio(p3, p2), ratio(p3, G)};
      for (int k = 0; k < 6; ++k) out->ratioMin[k] = static_cast<uint32_t>(std::min<uint64_t>(out->ratioMin[k], v[k]));
    }
  // 10. Normalisation by the divisor.
  // Whole groups of four columns form the product in single precision; a
  // divisor of 0 gives 0.
  if (normalise) {
    // (v * m) >> 16 equals v * 8192 / D up to truncation. With a largest gain of 16384 and
    // headroom 1.1, D is 18022, m is 29789 and the largest gain ends at 7447, leaving space below
    // 8192.
    uint64_t const m = D ? (1ull << 29) / D : 0;
    uint32_t const whole = cols / 4 * 4;
    for (auto& plane : out->plane)
      for (uint32_t r = 0; r < R; ++r)
        for (uint32_t j = 0; j < cols; ++j) {
          uint16_t& v = plane[r * cols + j];
          // Single precision holds 24 significant bits, so the two forms can differ in the last
          // count; moving the split between them changes the output.
          uint64_t const product =
              j < whole ? static_cast<uint64_t>(static_cast<float>(m) * static_cast<float>(v)) : m * v;
          v = static_cast<uint16_t>(std::min<uint64_t>(product >> 16, 65535));
        }
  }
  out->normalised = normalise ? 1 : 0;
  out->divisor = normalise ? D : lsc::kUnity;
  // These addresses point into this very structure, so a plain byte copy of a profile would still
  // refer to the source's planes; CopyProfile sets them anew.
  for (int p = 0; p < 4; ++p) out->planePtr[p] = reinterpret_cast<uintptr_t>(out->plane[p]);
  return cols;
}

// Divides the planes by one value for the whole profile or one per cell, and records the divisor
// per cell in table. table and type may be null.
void CLensShading::NormalizeAdjustedProfile(sLensShadingProfile* p, bool split, eLSNormSelect request,
                                            bool preferLargest, uint16_t* table, eLSCNormalizationType* type) {
  if (!p) return;
  uint32_t const cells = std::min<uint32_t>(uint32_t{p->cols} * p->rows, lsc::kCells);
  uint32_t t;
  bool perCell = false, keep = false;
  switch (request) {
    case kLSNormByFlags:
      if (split) {
        t = preferLargest ? kLSCNormCellMax : kLSCNormCellMin, perCell = true;
      } else {
        // The callers pass the same flag here and as normalise to GenerateLSProfile, so the global
        // division is already done: keep leaves the planes alone and just the type is reported.
        t = preferLargest ? kLSCNormGlobal : kLSCNormNone, keep = true;
      }
      break;
    case kLSNormCellMax: t = kLSCNormCellMax, perCell = true; break;
    case kLSNormCellMin: t = kLSCNormCellMin, perCell = true; break;
    case kLSNormGlobalMax: t = kLSCNormGlobal; break;
    default: t = kLSCNormNone; break;
  }
  uint32_t global = 0;
  if (t == kLSCNormGlobal && !keep)
    for (auto const& plane : p->plane)
      for (uint32_t i = 0; i < cells; ++i) global = std::max<uint32_t>(global, plane[i]);
  for (uint32_t i = 0; i < cells; ++i) {
    uint32_t n = lsc::kUnity;
    if (perCell) {
      uint32_t lo = 65535, hi = 0;
      for (auto const& plane : p->plane) lo = std::min<uint32_t>(lo, plane[i]), hi = std::max<uint32_t>(hi, plane[i]);
      n = t == kLSCNormCellMax ? hi : lo;
    } else if (t == kLSCNormGlobal && !keep) {
      n = global;
    }
    // The divisor maps to 8192: in a cell whose largest plane is 16384, a gain of 12288 becomes
    // 6144 and table holds 16384 to undo it. With the smallest plane as divisor, the larger ones
    // may saturate at 65535. A zero divisor clears the cell.
    if (!keep)
      for (auto& plane : p->plane)
        plane[i] = n ? static_cast<uint16_t>(std::min<uint64_t>(uint64_t{plane[i]} * 8192 / n, 65535)) : 0;
    if (table) table[i] = static_cast<uint16_t>(std::min<uint32_t>(n, 65535));
  }
  if (type) *type = static_cast<eLSCNormalizationType>(t);
}

namespace {
// Copies the profile bytes, then points the plane addresses at the copy's own planes.
void CopyProfile(sLensShadingProfile* to, sLensShadingProfile const& from) {
  std::memcpy(to, &from, sizeof from);
  for (int p = 0; p < 4; ++p) to->planePtr[p] = reinterpret_cast<uintptr_t>(to->plane[p]);
}
}  // namespace

void CLensShading::SetBaseProfile(sLensShadingProfile const& p) { CopyProfile(&storedBase, p); }
void CLensShading::SetAdjustedProfile(sLensShadingProfile const& p) { CopyProfile(&storedAdjusted, p); }
void CLensShading::GetBaseProfile(sLensShadingProfile* out) const {
  if (out) CopyProfile(out, storedBase);
}
void CLensShading::GetAdjustedProfile(sLensShadingProfile* out) const {
  if (out) CopyProfile(out, storedAdjusted);
}

// --- the current hardware's generator ----------------------------------------------------

void CLensShadingOska::SetLSParamFullImage(sCIspCmdVelmorChLSCConfigure const* calib, bool normalise) {
  if (!calib) return;
  sLSCoeffs o;
  GetOrderedCoeffs(kFirstPixel1, calib, &o);
  uint32_t const N = LargestGain(calib);
  sLSCChannelDesc const& g = calib->desc[0];
  uint32_t const cols = std::min<uint32_t>(g.cols, lsc::kMaxCols), rows = std::min<uint32_t>(g.rows, lsc::kMaxRows);
  // Each channel's rows are its own row pitch apart.
  uint32_t stride[4];
  // The strides follow the same cell order as the pointers in o, so ch[k] must be stepped with
  // stride[k].
  for (int k = 0; k < 4; ++k) stride[k] = calib->desc[kCellOrder[kFirstPixel1][k]].pitch / 2u;
  WriteTable(fullTable, cols, rows, [&](uint32_t r, uint32_t c, uint16_t v[4]) {
    for (int k = 0; k < 4; ++k) {
      uint16_t const raw = o.ch[k][r * stride[k] + c];
      v[k] = normalise ? Normalised(raw, N) : raw;
    }
  });
  std::memcpy(fullTableCopy, fullTable, sizeof fullTable);
  // Kept for GetLSParamsFromProfile, which writes them as the grid size; this method therefore has
  // to run before a profile is packed.
  calibCols = static_cast<uint16_t>(cols), calibRows = static_cast<uint16_t>(rows);
}

void CLensShadingOska::Resample(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop,
                                bool normalise, int planes, uint16_t* out) {
  sLSCChannelDesc const& g = calib->desc[0];
  uint32_t const C = g.cols, R = g.rows;
  // Nothing is written on these conditions, and stepX, stepY and the old samples stay. The tests
  // also keep the divisions below from dividing by zero.
  if (C < 2 || R < 2 || !crop->outWidth || !crop->outHeight || !g.stepX || !g.stepY) return;
  // The step is rounded up so that the grid reaches past the output: 1920 over 17 columns gives
  // 1920 / 32 + 1 = 61, and 16 cells of 2 * 61 cover 1952. It is stored in 16 bits, which
  // CroppedImageSet checks beforehand when a calibration is loaded.
  stepX = static_cast<uint16_t>(((crop->outWidth / (2 * C - 2)) + 1) << crop->shiftX);
  stepY = static_cast<uint16_t>(((crop->outHeight / (2 * R - 2)) + 1) << crop->shiftY);
  // Window size over output size with 1024 as 1.0: a window of 3840 for an output of 1920 gives
  // 2048.
  uint64_t const rhoX = (uint64_t{crop->windowW} << 10) / crop->outWidth;
  uint64_t const rhoY = (uint64_t{crop->windowH} << 10) / crop->outHeight;
  uint32_t const N = LargestGain(calib);
  CInterpolation ip;
  static constexpr int kOrder[4] = {1, 0, 3, 2};
  uint32_t const limit = planes == 1 ? lsc::kCells : lsc::kCoeffEntries;
  for (uint32_t i = 0; i < R; ++i) {
    // The node's place in the calibration grid's units, half of full positions, which is why the
    // offset and the window start are halved. With rhoY 2048 and stepY 50, row 1 lands 100 past
    // the start; 512 rounds the fixed-point product.
    uint64_t const y = ((i * rhoY * stepY + 512) >> 10) + (crop->offsetY >> 1) +
                       ((uint64_t{crop->windowY} << crop->shiftY) >> 1);
    // At y = 150 with a step of 64 this picks rows 2 and 3 and a fraction of 22. On a node, or
    // past the last row, both rows are the same, so the edge value is held.
    uint32_t const yi = static_cast<uint32_t>(std::min<uint64_t>(y / g.stepY, R - 1));
    uint32_t const fy = static_cast<uint32_t>(y % g.stepY);
    uint32_t const yu = std::min(fy ? yi + 1 : yi, R - 1);
    for (uint32_t j = 0; j < C; ++j) {
      uint64_t const x = ((j * rhoX * stepX + 512) >> 10) + (crop->offsetX >> 1) +
                         ((uint64_t{crop->windowX} << crop->shiftX) >> 1);
      uint32_t const xi = static_cast<uint32_t>(std::min<uint64_t>(x / g.stepX, C - 1));
      uint32_t const fx = static_cast<uint32_t>(x % g.stepX);
      uint32_t const xu = std::min(fx ? xi + 1 : xi, C - 1);
      for (int n = 0; n < planes; ++n) {
        // The flash record's one plane starts the coefficient array.
        sLSCChannelDesc const& d = calib->desc[planes == 1 ? 0 : kOrder[n]];
        uint32_t const base = planes == 1 ? 0 : d.offset, stride = d.pitch / 2;
        auto v = [&](uint32_t row, uint32_t col) { return int32_t{calib->coeff[base + row * stride + col]}; };
        _BIDataPoints const pts{{v(yu, xi), v(yi, xi), v(yu, xu), v(yi, xu)}};
        _BIDataPointsCoord const box{0, 0, g.stepX, g.stepY};
        int const value = std::max(0, ip.BilinearInterpolate(&pts, &box, static_cast<int>(fx), static_cast<int>(fy)));
        // Samples are packed at the column count, not at the calibration's pitch, and
        // GenerateLSProfile reads them back that way. The limit test keeps a write within the
        // output array.
        uint32_t const to = base + j + i * C;
        if (to < limit)
          out[to] = normalise ? Normalised(static_cast<uint32_t>(value), N)
                              : static_cast<uint16_t>(std::min(value, 65535));
      }
    }
  }
}

void CLensShadingOska::GenerateLSParamFESCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib,
                                                      sLSParamsCropped const* crop, bool normalise) {
  if (!calib || !crop) return;
  if (crop->outWidth == crop->sameWidth && crop->outHeight == crop->sameHeight) return;
  Resample(calib, crop, normalise, 4, resampled);
}

void CLensShadingOska::GenerateLSParamFESCroppedImage_flash(sCIspCmdVelmorChLSCConfigure const* flash,
                                                            sLSParamsCropped const* crop, bool normalise) {
  if (!flash || !crop) return;
  if (crop->outWidth == crop->sameWidth && crop->outHeight == crop->sameHeight) return;
  // Resample overwrites the steps that belong to the colour grid, so they are put back for
  // GenerateLSProfile.
  uint16_t const keepX = stepX, keepY = stepY;
  Resample(flash, crop, normalise, 1, resampledFlash);
  stepX = keepX, stepY = keepY;
}

void CLensShadingOska::GetLSParamsCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib,
                                               sLSParamsCropped const* crop, bool, uLensShadingConfiguration* out) {
  if (!calib || !crop || !out) return;
  uint8_t* b = out->bytes;
  std::memset(b, 0, 36);
  sLSCChannelDesc const& g = calib->desc[0];
  auto const sx = static_cast<uint16_t>((g.stepX >> crop->shiftX) - 1);
  auto const sy = static_cast<uint16_t>((g.stepY >> crop->shiftY) - 1);
  b[lscfg::kEnable] = 1;
  Put16(b, lscfg::kStepX, sx), Put16(b, lscfg::kStepY, sy);
  Put16(b, lscfg::kStartX, static_cast<uint16_t>(crop->offsetX >> crop->shiftX));
  Put16(b, lscfg::kStartY, static_cast<uint16_t>(crop->offsetY >> crop->shiftY));
  Put32(b, lscfg::kReciprocal, Reciprocal(sx, sy));
  // The address of this object's own full-image table goes into the configuration, so the object
  // must outlive its use and a new SetLSParamFullImage changes what it shows.
  Put64(b, lscfg::kAddress, reinterpret_cast<uintptr_t>(fullTable));
  Put32(b, lscfg::kPitch, TablePitch(g.cols));
}

void CLensShadingOska::GetLSParamsFromProfile(sLensShadingProfile const* p, uLensShadingConfiguration* config,
                                              uint8_t* table) {
  if (!p || !config || !table) return;
  uint8_t* b = config->bytes;
  std::memset(b, 0, 36);
  b[lscfg::kEnable] = 1;
  Put16(b, lscfg::kStepX, p->stepXHw), Put16(b, lscfg::kStepY, p->stepYHw);
  Put16(b, lscfg::kStartX, p->startXHw), Put16(b, lscfg::kStartY, p->startYHw);
  Put32(b, lscfg::kReciprocal, Reciprocal(p->stepXHw, p->stepYHw));
  Put16(b, lscfg::kCols, calibCols), Put16(b, lscfg::kRows, calibRows);
  Put64(b, lscfg::kAddress, reinterpret_cast<uintptr_t>(table));
  // The planes are packed at the profile's own column count, so the same count must index them
  // below.
  uint32_t const cols = std::min<uint32_t>(p->cols, lsc::kMaxCols), rows = std::min<uint32_t>(p->rows, lsc::kMaxRows);
  Put32(b, lscfg::kPitch, TablePitch(cols));
  WriteTable(table, cols, rows, [&](uint32_t r, uint32_t c, uint16_t v[4]) {
    uint32_t const i = r * cols + c;
    // Planes 2, 0, 1, 3 hold channels 1, 0, 3, 2, which is the cell order of row {1, 0, 3, 2} in
    // kCellOrder.
    v[0] = p->plane[2][i], v[1] = p->plane[0][i], v[2] = p->plane[1][i], v[3] = p->plane[3][i];
  });
}

void CLensShadingOska::GetLSConfigsFromProfiles(sLensShadingMeta* meta) {
  if (!meta) return;
  // The tables live in the same record as the configurations that hold their addresses, so this
  // must run on the record in its final place, after the last change to the profiles.
  GetLSParamsFromProfile(&meta->base, &meta->baseConfig, meta->baseTable);
  GetLSParamsFromProfile(&meta->adjusted, &meta->adjConfig, meta->adjTable);
}
