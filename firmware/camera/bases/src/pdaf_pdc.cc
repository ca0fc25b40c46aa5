// The phase-detect correction's image: the noise table, the crosstalk
// corrector (FPX), the focus-pixel corrector (FPC) and the phase-pixel
// extractor (AFE).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/pdaf_isp.h"

#include "bsp/heap.h"

namespace PDAF {

namespace {

float Clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
int32_t Clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Rounds half away from zero.
int32_t Round(float v) { return static_cast<int32_t>(v >= 0.0f ? std::floor(v + 0.5f) : -std::floor(-v + 0.5f)); }
// Divides by 4096 rounding half away from zero.
int32_t R12(int64_t v) { return static_cast<int32_t>(v >= 0 ? (v + 2048) / 4096 : -((-v + 2048) / 4096)); }

// Pixels per phase site by pattern kind.
int32_t PixelsPerSite(SensorDescr const& d) {
  // Kinds outside 0 to 4 give 0, which passes neither the `== 1` nor the `== 2` tests made later.
  static int32_t const kPps[5] = {1, 1, 2, 1, 2};
  return d.patternKind >= 0 && d.patternKind <= 4 ? kPps[d.patternKind] : 0;
}

// Pattern origins come out relative to (l, t), not to the sensor. MakeWindow shifts them back to
// the crop's frame afterwards.
void CropLayout(SensorDescr const& d, int32_t l, int32_t t, int32_t r, int32_t b, FocusLayout& out) {
  FocusLayout::Crop(d.focusLayout, l, t, r, b, out);
  FocusLayout::Sort(out);
}

// Seven 16-bit fields per pattern {type, x, y, countX, countY, stepX, stepY}.
template <typename Record>
void WritePatterns(Record& rec, size_t at, FocusLayout const& l) {
  int32_t const n = l.count < 16 ? l.count : 16;
  for (int32_t k = 0; k < n; ++k) {
    Grid const& g = l.patterns[k].grid;
    int32_t const f[7] = {l.patterns[k].type, g.x, g.y, g.countX, g.countY, g.stepX, g.stepY};
    // Each record takes 14 bytes, so the third pattern's countX is at 28 + 6 = 34 bytes past `at`.
    // Values are cut to 16 bits, and negative ones are kept as two's complement.
    for (int32_t j = 0; j < 7; ++j) rec.Half(at + 14 * k + 2 * j, static_cast<uint32_t>(f[j]) & 0xFFFFu);
  }
}

template <typename Record>
void WriteCrop(Record& rec, size_t at, Rect const& crop, int32_t binX, int32_t binY) {
  int32_t const f[6] = {crop.x, crop.y, crop.width, crop.height, binX, binY};
  for (int32_t j = 0; j < 6; ++j) rec.Half(at + 2 * j, static_cast<uint32_t>(f[j]) & 0xFFFFu);
}

}  // namespace

// ---- PDC ----

void ISP::PDC::Gen(Sensor const& sensor, Input const& in) {
  // 1. Noise table.
  int64_t const bins = int64_t{in.binX} * in.binY;
  // The gain is a 16-bit fraction shared over the binned pixels: 0x2000 is 0.125 unbinned and
  // 0.03125 at 2 x 2. Zero bins give zero gain instead of a division by zero.
  float const g = bins == 0 ? 0.0f : static_cast<float>(in.noiseGain) / 65536.0f / static_cast<float>(bins);
  float const A = (static_cast<float>(in.noiseA) / 65536.0f) * g;
  float const B = 8.0f * (static_cast<float>(in.noiseB) / 65536.0f) * g;
  float const C = (static_cast<float>(in.gain1) / 256.0f) * (static_cast<float>(in.gain2) / 256.0f);
  float base = A * A * 64.0f / 63.0f - B * B / 63.0f + C * C * (B * B - A * A) / 63.0f;
  // At k = 0 the signal s is 0, so a negative base would reach sqrt alone and give NaN, which has
  // no defined conversion to an integer.
  if (base < 0.0f) base = 0.0f;
  // The cap keeps k * step * 1024 within 32 bits: at most 64 * 4096 * 1024 = 2^28. At the full
  // step, entry k stands for s = 16 * k.
  uint32_t const step = in.noiseStep < 4096 ? in.noiseStep : 4096;
  for (uint32_t k = 0; k < 65; ++k) {
    float const s = static_cast<float>((k * step * 1024) >> 12) / 64.0f;
    float const e = std::sqrt(base + g * C * s) * 64.0f + 0.5f;
    // Entries saturate at 16 bits. The table must be complete before the fpc and afe calls below,
    // which both derive their own fields from it.
    noise[k] = e >= 65535.0f ? 65535u : static_cast<uint32_t>(e);
  }
  // 2. to 4.
  fpx.Gen(sensor, FPX::Input{in.crop.x, in.crop.y, in.binX, in.binY, in.fpxCorrection, 1});
  FPC::Input f{};
  f.crop = in.crop;
  f.binX = in.binX;
  f.binY = in.binY;
  f.bayerPhase = in.bayerPhase;
  f.frameLevel = in.frameLevel;
  f.gain1 = in.gain1;
  f.gain2 = in.gain2;
  f.gain3 = in.gain3;
  f.wbFirst = in.wbFirst;
  f.wbGreen = in.wbGreen;
  f.wbSecond = in.wbSecond;
  f.option = in.fpcOption;
  f.siteList = in.fpcSiteList;
  fpc.Gen(sensor, f, noise);
  if (in.afeOn) {
    AFE::Input a{};
    a.crop = in.crop;
    a.binX = in.binX;
    a.binY = in.binY;
    a.frameLevel = in.frameLevel;
    a.blackLevel = in.blackLevel;
    a.noiseStep = in.noiseStep;
    a.secondWindow = in.afeSecondWindow;
    a.bufferSize = in.afeBufferSize;
    a.roi = in.afeRoi;
    a.referenceSelector = in.afeReferenceSelector;
    a.edgeAlignment = 0;
    // MakeWindow takes these margins off each side of the crop. AFE::Gen later writes site rows 17
    // above and below the vertical patterns, so 18 keeps those rows inside the crop.
    a.marginX = a.marginY = 18;
    a.bytesPerPixel = 6;
    a.bufferAlignment = 4;
    afe.Gen(sensor, a, noise);
  } else {
    afe.GenBypass();
  }
}

void ISP::PDC::GenBypass() {
  fpx.GenBypass();
  fpc.GenBypass();
  afe.GenBypass();
}

// ---- FPX ----

void ISP::FPX::Gen(Sensor const& sensor, Input const& in) {
  // Bit 2 is set either way and bit 0 turns the correction on, which happens only for unbinned
  // input.
  Field(0, 0, 3, in.correction && in.binX <= 1 && in.binY <= 1 ? 5u : 4u);
  if (in.tables) GenTables(sensor.unit);
  // One table cell is an eighth of the sensor's size, rounded up: 4032 pixels give 504.
  int64_t const gx = sensor.descr != nullptr ? (sensor.descr->sizeX + 7) / 8 : 0;
  int64_t const gy = sensor.descr != nullptr ? (sensor.descr->sizeY + 7) / 8 : 0;
  Field(5188, 0, 4, 10);
  // The step per output pixel in cells, with 26 fraction bits; the crop origin below uses 10. With
  // a cell of 504, binX 1 gives 2^26 / 504 = 133152, and x = 1008 gives 2048, that is two cells.
  Field(5192, 0, 26, static_cast<uint32_t>(Div64(int64_t{in.binX} << 26, gx)));
  Field(5196, 0, 26, static_cast<uint32_t>(Div64(int64_t{in.binY} << 26, gy)));
  Field(5200, 0, 14, static_cast<uint32_t>(Div64(int64_t{in.x} << 10, gx)));
  Field(5200, 16, 14, static_cast<uint32_t>(Div64(int64_t{in.y} << 10, gy)));
}

void ISP::FPX::GenTables(SensorUnit const* unit) {
  uint32_t* t = &At(kTables);
  if (unit == nullptr) {
    std::memset(t, 0, 16 * kXtalkNodes * 4);
    return;
  }
  for (int32_t p = 0; p < 4; ++p)
    for (int32_t d = 0; d < 4; ++d)
      for (int32_t i = 0; i < kXtalkNodes; ++i) {
        // The cast to uint8_t stops a negative entry from spreading its sign into the upper bytes:
        // -2 is stored as 0xFEFEFE in the low three bytes.
        uint32_t const b = static_cast<uint8_t>(unit->xtalk[p][d][i]);
        uint32_t& w = t[324 * p + 81 * d + i];
        // The top byte of each word is kept, unlike in the memset above, which clears whole words.
        w = (w & 0xFF000000u) | b | b << 8 | b << 16;
      }
}

void ISP::FPX::GenBypass() { Field(0, 0, 2, 0); }

// ---- FPC ----

namespace {

using Kernel = int32_t[5][5];

// The taps add up to 256, which stands for a gain of one. The centre is 0, so the phase pixel's
// own value has no part in its replacement.
Kernel const kDefault = {
    {-64, 0, 128, 0, -64}, {0, 0, 0, 0, 0}, {128, 0, 0, 0, 128}, {0, 0, 0, 0, 0}, {-64, 0, 128, 0, -64}};
// In this and the next table, taps where row and column have the same parity add up to 256. Those
// on even rows and odd columns add up to 0, as do those on odd rows and even columns. Changes must
// keep these sums.
Kernel const kTableA0 = {{11, -31, 11, -31, 11},
                         {-31, 42, 62, 42, -31},
                         {11, 62, 0, 62, 11},
                         {-31, 42, 62, 42, -31},
                         {11, -31, 11, -31, 11}};
Kernel const kTableB1 = {
    {6, -46, 33, -15, 6}, {-15, 19, 30, 6, -15}, {33, 92, 0, 30, 33}, {-46, 56, 92, 19, -46}, {6, -46, 33, -15, 6}};
Kernel const kTableC0 = {
    {-64, 0, 128, 0, -64}, {-15, 0, 30, 0, -15}, {128, 0, 0, 0, 128}, {-15, 0, 30, 0, -15}, {-64, 0, 128, 0, -64}};

// One blended coefficient: the table tap scaled by its colour ratio,
// mixed with the default tap by w (of 4096).
int32_t Blend(int32_t t, int32_t ratio, int32_t d, int32_t w) {
  int64_t const scaled = R12(int64_t{t} * ratio);
  // w = 0 gives the default tap and w = 4096 the scaled one. With t 62, ratio 6144, d 0 and w
  // 2048, scaled is 93 and the result 47. The limits match the signed 12-bit kernel fields.
  return Clampi(R12(scaled * w + int64_t{d} * (4096 - w)), -2048, 2047);
}

// Moves tap v one step toward making the odd sum s even with a smaller |s|.
void Even(int32_t& v, int32_t& s) {
  // The callers split s between two taps by halving it, and an odd sum would leave one unit over.
  // A sum of 3 becomes 2 and the tap loses 1.
  if (s % 2 == 0) return;
  int32_t const step = s > 0 ? -1 : 1;
  v += step;
  s += step;
}

void Identity(Kernel k) {
  // A Kernel parameter is really a pointer, so the size has to come from the type and not from
  // `k`.
  std::memset(k, 0, sizeof(Kernel));
  k[2][2] = 256;
}

}  // namespace

void ISP::FPC::Gen(Sensor const& sensor, Input const& in, uint32_t const* noise) {
  SensorDescr const* d = sensor.descr;
  if (d == nullptr) {
    GenBypass();
    return;
  }
  int32_t const pps = PixelsPerSite(*d);
  bool const binned = in.binX > 1 || in.binY > 1;
  float const level = static_cast<float>(in.frameLevel);
  uint32_t const option = in.option ? 1u : 0u;
  // 1. Control word.
  uint32_t c = At(0);
  // Bits 23 and up keep their value. The rest is built in `c` and stored once at the end of this
  // step, so At(0) still holds the previous word until then.
  c &= ~0x7FFFFFu;
  c |= option << 1 | option << 2 | option << 9 | 1u << 3 | (binned ? 1u : 0u) << 4;
  if (pps < 2 && !binned) c |= 3u << 5;
  c |= 1u << 10 | 1u << 12;
  if (in.binX <= 1 && in.binY <= 1) {
    // Bit 11 and bits 13 to 20 stay clear.
  } else if (in.binX == 2 && in.binY == 2) {
    static uint32_t const kMask[4] = {0x7B, 0xDE, 0xED, 0xB7};
    // Phases 0 to 3 choose the mask for bits 13 to 20. Any other phase takes over the bits of the
    // word written before.
    if (in.bayerPhase < 4)
      c = (c & ~(0xFFu << 13)) | kMask[in.bayerPhase] << 13;
    else
      c |= At(0) & (0xFFu << 13);
  } else {
    c |= 1u << 10 | 0x1FFu << 12;
  }
  c |= 1u << 21 | (binned ? 1u : 0u) << 22;
  At(0) = c;
  // 2. Thresholds.
  float const f = Clampf((level - 1.0f) / 4.0f, 0.0f, 1.0f);
  float const floorValue = f + (1.0f - f) * 65535.0f;
  for (int32_t k = 0; k <= 32; ++k) {
    // The 33 thresholds use every second entry of the 65-entry noise table, from index 0 to 64.
    float v = static_cast<float>(noise[2 * k]) * 2.5f + 0.5f;
    if (v < floorValue) v = floorValue;
    Field(kThresholds + 4 * k, 0, 16, static_cast<uint32_t>(Clampf(v, 0.0f, 65535.0f)));
  }
  // 3. Blend weight.
  float const a = Clampf((level - 10.0f) / 10.0f, 0.0f, 1.0f);
  float const total = (static_cast<float>(in.gain3) / 256.0f) * (static_cast<float>(in.gain2) / 256.0f) *
                      (static_cast<float>(in.gain1) / 256.0f);
  float const cw = Clampf((16.0f - total) / 8.0f, 0.0f, 1.0f);
  // Weight of the colour-scaled kernel. It grows between levels 10 and 20 and fades between total
  // gains 8 and 16: level 15 with gain 12 gives 4096 * 0.5 * 0.5 = 1024.
  int32_t const w = static_cast<int32_t>(4096.0f * a * cw + 0.5f);
  // 4. and 5. Kernel 0 around the (green) phase pixel.
  int32_t const G = in.wbGreen;
  // White-balance ratios to green in 4096ths, the unit Blend expects: 0x1800 over 0x1000 gives
  // 6144. A zero green gain gives 0 and avoids the division.
  int32_t const r1 = G == 0 ? 0 : (int32_t{in.wbFirst} << 12) / G, r2 = G == 0 ? 0 : (int32_t{in.wbSecond} << 12) / G;
  Kernel const& T = pps == 1 ? (binned ? kTableB1 : kTableA0) : (binned ? kDefault : kTableA0);
  Kernel k0;
  // sg starts at -256, so it ends as the excess over unity gain, while s1 and s2 end as the excess
  // over zero.
  int32_t s1 = 0, s2 = 0, sg = -256;
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) {
      bool const green = (i % 2) == (j % 2);
      bool const first = !green && i % 2 == 0;
      k0[i][j] = Blend(T[i][j], green ? 4096 : first ? r1 : r2, kDefault[i][j], w);
      (green ? sg : first ? s1 : s2) += k0[i][j];
    }
  // Scaling and rounding disturb the three sums, and these lines restore them exactly. With s1 =
  // 5, Even takes 1 from the tap and leaves 4, then both middle taps lose 2. The centre absorbs
  // the whole green error.
  Even(k0[2][1], s1);
  Even(k0[3][2], s2);
  k0[2][1] -= s1 / 2;
  k0[2][3] -= s1 / 2;
  k0[1][2] -= s2 / 2;
  k0[3][2] -= s2 / 2;
  k0[2][2] -= sg;
  // 7. Kernels 1 and 2.
  Kernel k1, k2;
  Identity(k1);
  Identity(k2);
  // Kernel 1 stays the identity, and kernel 2 is replaced only for two pixels per site.
  if (pps == 2) {
    int32_t const second = in.wbSecond;
    // Here the ratios are relative to wbSecond, since the centre and the even-row, even-column
    // taps belong to that colour.
    int32_t const rf = second == 0 ? 0 : (int32_t{in.wbFirst} << 12) / second;
    int32_t const rg = second == 0 ? 0 : (G << 12) / second;
    Kernel const& C = binned ? kDefault : kTableC0;
    // Same bookkeeping as for kernel 0: t2 is the excess over 256, t1 and tg the excess over 0.
    int32_t t1 = 0, t2 = -256, tg = 0;
    for (int32_t i = 0; i < 5; ++i)
      for (int32_t j = 0; j < 5; ++j) {
        bool const own = i % 2 == 0 && j % 2 == 0;
        bool const first = i % 2 == 1 && j % 2 == 1;
        k2[i][j] = Blend(C[i][j], own ? 4096 : first ? rf : rg, kDefault[i][j], w);
        (own ? t2 : first ? t1 : tg) += k2[i][j];
      }
    Even(k2[1][1], t1);
    Even(k2[0][2], t2);
    if (tg % 2 != 0) {
      // The sign of t2 picks the tap and the direction, and tg still ends at zero. With tg = 3 and
      // t2 = 0, [3][2] gains 1, tg becomes 4 and both taps then lose 2, a net change of -3.
      if (t2 < 1) {
        k2[3][2] += 1;
        tg += 1;
      } else {
        k2[1][2] -= 1;
        tg -= 1;
      }
    }
    k2[1][1] -= t1 / 2;
    k2[3][3] -= t1 / 2;
    k2[0][2] -= t2 / 2;
    k2[4][2] -= t2 / 2;
    k2[1][2] -= tg / 2;
    k2[3][2] -= tg / 2;
  }
  Kernel const* kernels[3] = {&k0, &k1, &k2};
  size_t const at[3] = {kKernel0, kKernel1, kKernel2};
  for (int32_t n = 0; n < 3; ++n)
    for (int32_t i = 0; i < 5; ++i)
      for (int32_t j = 0; j < 5; ++j) Field(at[n] + 4 * (5 * i + j), 0, 12, static_cast<uint32_t>((*kernels[n])[i][j]));
  // 6. Kernel 0 transposed.
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t col = 0; col < 5; ++col)
      Field(kTransposed + 4 * (5 * col + r), 0, 12, static_cast<uint32_t>(k0[r][col]));
  // 8. Blend level.
  float const m = Clampf((level - 5.0f) / 5.0f, 0.0f, 1.0f);
  float const q = cw * m;
  // Runs from -1 at q = 0 to 0.25 at q = 1, stored as signed 14-bit values from -8191 to 2048.
  float const v = 0.25f * q - (1.0f - q);
  Field(kBlend, 0, 14, static_cast<uint32_t>(Clampi(Round(v * 8191.0f), -8192, 8191)));
  Field(kBlend, 16, 14, 0);
  Field(540, 0, 11, 0);
  // 9. Smoothing level.
  uint32_t smoothing = 0;
  if (in.smoothing != 0 || d->id < 6) {
    float const qs = level / 100.0f < 1.0f ? level / 100.0f : 1.0f;
    // Moves from 5 at level 0 to 25 at level 100 and stays there; level 50 gives 15. The clamp
    // matches the 6-bit field.
    smoothing = static_cast<uint32_t>(Clampi(static_cast<int32_t>(qs * 25.0f + (1.0f - qs) * 5.0f + 0.5f), 0, 63));
  }
  Field(kSmoothing, 0, 6, smoothing);
  for (size_t o = 548; o <= 564; o += 4) Field(o, 0, 8, 0);
  // 10. Pixel list of the crop.
  FocusLayout list;
  std::memset(&list, 0, sizeof list);
  int64_t n = 0;
  if (in.siteList) {
    int32_t const count = d->focusLayout.count < 16 ? d->focusLayout.count : 16;
    for (int32_t k = 0; k < count; ++k) {
      // The crop comes first because Bin has to work on origins relative to the crop. Patterns
      // with no site in the crop are dropped.
      Grid g = Grid::Crop(d->focusLayout.patterns[k].grid, in.crop.x, in.crop.y, in.crop.x + in.crop.width,
                          in.crop.y + in.crop.height);
      g = Grid::Bin(g, in.binX, in.binY);
      if (g.countX == 0 || g.countY == 0) continue;
      list.patterns[list.count++] = FocusPattern{d->focusLayout.patterns[k].type, g};
      n += int64_t{g.countX} * g.countY;
    }
    FocusLayout::Sort(list);
  }
  // Holds four times the number of sites: one 100 x 80 pattern gives 32000. It is 0 when no site
  // list is asked for.
  At(kPixelCount) = static_cast<uint32_t>(4 * n);
  // 11. The list's header, patterns and the crop.
  std::memset(&At(572), 0, 264);
  Half(596, static_cast<uint32_t>(Div(in.crop.width, in.binX)) & 0xFFFFu);
  Half(598, static_cast<uint32_t>(Div(in.crop.height, in.binY)) & 0xFFFFu);
  if (n != 0) {
    Half(584, static_cast<uint32_t>(Div(in.crop.width, in.binX)) & 0xFFFFu);
    Half(586, static_cast<uint32_t>(Div(in.crop.height, in.binY)) & 0xFFFFu);
    WritePatterns(*this, kPatterns, list);
  }
  WriteCrop(*this, kCrop, in.crop, in.binX, in.binY);
}

void ISP::FPC::GenBypass() {
  // Clears the two low `option` bits that Gen sets, and the zero count says that no site list is
  // present.
  Field(0, 1, 2, 0);
  At(kPixelCount) = 0;
}

// ---- AFE ----

namespace {

// The edges are in crop coordinates with right and bottom exclusive. The defaults describe a
// window that MakeWindow never filled, as happens for binned input.
struct Window {
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // relative to the crop
  FocusLayout patterns;                              // relative to the crop
  bool empty = true;
};

// The extraction window of the crop (its margins off), limited to the
// region of interest when `restricted`, snapped to whole focus-grid cells
// and held to a maximum size (0: none).
void MakeWindow(SensorDescr const& d, ISP::AFE::Input const& in, bool restricted, int32_t maxW, int32_t maxH,
                Window& w) {
  std::memset(&w.patterns, 0, sizeof w.patterns);
  int32_t l = in.crop.x + in.marginX, t = in.crop.y + in.marginY;
  int32_t r = in.crop.x + in.crop.width - in.marginX, b = in.crop.y + in.crop.height - in.marginY;
  if (restricted) {
    if (in.roi.x > l) l = in.roi.x;
    if (in.roi.y > t) t = in.roi.y;
    // A region with zero width or height sets no right or bottom limit, though its x and y still
    // apply.
    if (in.roi.width > 0 && in.roi.x + in.roi.width < r) r = in.roi.x + in.roi.width;
    if (in.roi.height > 0 && in.roi.y + in.roi.height < b) b = in.roi.y + in.roi.height;
  }
  Grid const& fg = d.focusGrid;
  bool const empty = Grid::SnapRect(fg, l, t, r, b);
  if (maxW != 0 && r - l > maxW) {
    // c is the left edge of a window of maxW centred on the old one, moved to a grid column. Edges
    // 0 and 4000 with maxW 1600 give c = 1200. The new right edge is on the grid only if maxW is a
    // multiple of stepX.
    int32_t const c = (r + l - maxW) / 2;
    l = fg.x + Div(c - fg.x, fg.stepX) * fg.stepX;
    r = l + maxW;
  }
  if (maxH != 0 && b - t > maxH) {
    int32_t const c = (b + t - maxH) / 2;
    t = fg.y + Div(c - fg.y, fg.stepY) * fg.stepY;
    b = t + maxH;
  }
  w.empty = empty;
  if (empty) {
    w.left = w.top = w.right = w.bottom = 0;
    w.patterns.count = 0;
    return;
  }
  CropLayout(d, l, t, r, b, w.patterns);
  for (int32_t k = 0; k < w.patterns.count; ++k) {
    // CropLayout made the origins relative to the window's corner; adding the corner's offset
    // makes them relative to the crop, like the edges below.
    w.patterns.patterns[k].grid.x += l - in.crop.x;
    w.patterns.patterns[k].grid.y += t - in.crop.y;
  }
  w.left = l - in.crop.x;
  w.top = t - in.crop.y;
  w.right = r - in.crop.x;
  w.bottom = b - in.crop.y;
}

bool HasTypes(FocusLayout const& l, int32_t low, int32_t high) {
  for (int32_t k = 0; k < l.count; ++k)
    if (l.patterns[k].type >= low && l.patterns[k].type <= high) return true;
  return false;
}

uint32_t F13(int32_t v) { return static_cast<uint32_t>(v) & 0x1FFFu; }

}  // namespace

void ISP::AFE::Gen(Sensor const& sensor, Input const& in, uint32_t const* noise) {
  SensorDescr const* d = sensor.descr;
  if (d == nullptr) {
    GenBypass();
    return;
  }
  int32_t const pps = PixelsPerSite(*d);
  bool const hasH = HasTypes(d->focusLayout, H0, H1), hasV = HasTypes(d->focusLayout, V0, V1);
  bool const binned = in.binX != 1 || in.binY != 1;
  uint32_t const step = in.noiseStep < 4096 ? in.noiseStep : 4096;
  // 1. Control word: bits 0 to 6 and 16 to 31 are this frame's.
  uint32_t c = At(0) & ~0xFFFF007Fu;
  // Bits 2 and 3 are tested again in step 8, where they decide which gains are written.
  if (pps == 2) c |= 3u << 2;
  c |= 1u << 4;
  if (in.referenceSelector != 0) c |= 1u << 6;
  // 3. The unrestricted window.
  Window w0, w1;
  // Binned input fills neither w0 nor w1, so their edges stay 0 and nothing is extracted.
  if (!binned) MakeWindow(*d, in, false, 0, 0, w0);
  // 4. The extraction window.
  Field(kWindow0, 0, 13, 0);
  Field(kWindow0, 16, 13, 0);
  Field(kWindow1, 0, 13, 0);
  Field(kWindow1, 16, 13, 0);
  bool extractH = false, extractV = false;
  if (!binned && in.secondWindow && (hasH || hasV)) {
    FocusTuning::CombinationLimit const& ref = d->focusTuning.combination[in.referenceSelector != 0 ? 1 : 0];
    MakeWindow(*d, in, true, ref.maxWidth, ref.maxHeight, w1);
    int32_t l = w1.left, r = w1.right;
    if (in.edgeAlignment != 0) {
      // Both edges are rounded down to the alignment, in the register fields only; w1 keeps its
      // own edges for the pattern and size steps.
      l -= l % in.edgeAlignment;
      r -= r % in.edgeAlignment;
    }
    Field(kWindow0, 0, 13, F13(l));
    Field(kWindow0, 16, 13, F13(w1.top));
    Field(kWindow1, 0, 13, F13(r));
    Field(kWindow1, 16, 13, F13(w1.bottom));
    // 5. What is extracted.
    extractH = !w1.empty && HasTypes(w1.patterns, H0, H1);
    extractV = !w1.empty && HasTypes(w1.patterns, V0, V1);
  }
  // Bits 0 and 1 depend on the patterns found in w1, so the word can be stored only now.
  c |= (extractH ? 1u : 0u) | (extractV ? 2u : 0u);
  At(0) = c;
  // 6. The vertical patterns' site window.
  for (size_t o : {size_t{12}, size_t{16}, size_t{20}}) {
    Field(o, 0, 13, 0);
    Field(o, 16, 13, 0);
  }
  if (extractV) {
    FocusPattern const* first = nullptr;
    FocusPattern const* lowest = nullptr;
    int32_t lowestRow = 0;
    for (int32_t k = 0; k < w1.patterns.count; ++k) {
      FocusPattern const& p = w1.patterns.patterns[k];
      bool const vertical = pps == 2 ? p.type == V1 : (p.type == V0 || p.type == V1);
      if (!vertical) continue;
      // Last row of the pattern: y 40, countY 10 and stepY 32 give 40 + 9 * 32 = 328.
      int32_t const last = p.grid.y + (p.grid.countY - 1) * p.grid.stepY;
      // The patterns are sorted by y, so the first vertical one is the topmost. The lowest has to
      // be searched for, because it depends on count and step too.
      if (first == nullptr) first = &p;
      if (lowest == nullptr || last > lowestRow) {
        lowest = &p;
        lowestRow = last;
      }
    }
    if (first != nullptr) {
      Field(12, 0, 13, F13(first->grid.x));
      Field(12, 16, 13, F13(first->grid.y - 17));
      Field(16, 0, 13, F13(lowest->grid.x + (lowest->grid.countX - 1) * lowest->grid.stepX));
      Field(16, 16, 13, F13(lowestRow + 17));
      Field(20, 0, 13, F13(first->grid.stepX));
    }
  }
  // 7. Level words.
  int32_t const l16 = in.blackLevel / 16;
  // Rounded product of step / 4096 and the range above black. A full step with black level 1024
  // gives l16 = 64 and a field of 4028; the word at 28 gives 4024 in the same way.
  uint32_t const lw = static_cast<uint32_t>(static_cast<int64_t>(step) * (4092 - l16) * 16 + 32768);
  Field(24, 16, 12, lw >> 16);
  Field(24, 0, 12, 1);
  Field(28, 0, 12, static_cast<uint32_t>((static_cast<int64_t>(4088 - l16) * step + 2048) >> 12));
  // 8. Gains from the defocus conversion.
  float const level = static_cast<float>(in.frameLevel);
  float const f0 = d->defocusConversion[0], f1 = d->defocusConversion[1];
  // Gains are signed 8-bit values in 64ths. With f0 = -1, one pixel per site gives 16 and the
  // other kinds give 32.
  int32_t const k0 = Clampi(Round(-0.25f * (f0 - (pps != 1 ? 1.0f : 0.0f)) * 64.0f), -128, 127);
  for (size_t o : {32, 36, 40, 44, 64, 68, 72, 76}) Field(o, 0, 8, static_cast<uint32_t>(k0));
  if (pps != 1) {
    int32_t const k1 = Clampi(Round(-0.25f * f0 * 64.0f), -128, 127);
    uint32_t const b2 = (c & 4u) ? static_cast<uint32_t>(k1) : 0u, b3 = (c & 8u) ? static_cast<uint32_t>(k1) : 0u;
    // Overwrites four of the eight words set above, so it must come after that loop.
    for (size_t o : {40, 44}) Field(o, 0, 8, b2);
    for (size_t o : {72, 76}) Field(o, 0, 8, b3);
  }
  int32_t const k2 = Clampi(Round(0.5847953f * f1 * 64.0f), 0, 255);
  for (size_t o : {48, 52, 56, 60, 80, 84, 88, 92}) Field(o, 0, 8, static_cast<uint32_t>(k2));
  Field(96, 0, 9, 128);
  // 9. Noise reciprocals.
  uint32_t z = noise[0];
  if (z < 2) {
    Half(100, 0xFFFF);
    // A first entry of 0 or 1 is raised to 1: zero could not divide, and 65536 / 1 does not fit in
    // 16 bits.
    z = 1;
  } else {
    Half(100, 65536u / z > 0xFFFF ? 0xFFFF : 65536u / z);
  }
  for (uint32_t k = 0; k < 65; ++k)
    Field(112 + 4 * k, 0, 16, noise[k] > z ? static_cast<uint32_t>((uint64_t{65536} * z) / noise[k]) : 0xFFFFu);
  // 10. Detail level.
  Field(104, 0, 8, 16);
  uint32_t detail = 29;
  if (pps == 1) {
    // The curve is read at 1.5 times the level, so it is flat from level 10 on: 1.5 * 16 gives 24,
    // against 32 at level 0.
    static LinearPoint const kDetail[4] = {{0, 2.0f}, {5, 1.9f}, {10, 1.8f}, {15, 1.5f}};
    detail = static_cast<uint32_t>(
        Clampi(static_cast<int32_t>(LinearInterp(kDetail, 4, 1.5f * level) * 16.0f + 0.5f), 0, 255));
  }
  Field(108, 0, 8, detail);
  // 11. Size of the extracted data.
  uint32_t size = 0;
  if ((extractH || extractV) && in.bufferSize) {
    uint64_t n = 0;
    for (int32_t k = 0; k < w1.patterns.count; ++k) {
      FocusPattern const& p = w1.patterns.patterns[k];
      bool const h = p.type == H0 || p.type == H1;
      // Any type other than H0 and H1 is counted with the vertical ones.
      if ((h && extractH) || (!h && extractV)) n += uint64_t(p.grid.countX) * uint64_t(p.grid.countY);
    }
    uint64_t const align = in.bufferAlignment == 0 ? 1 : in.bufferAlignment;
    // Rounds the byte count up to the alignment: 101 sites of 6 bytes are 606, and alignment 4
    // makes that 608.
    size = static_cast<uint32_t>((uint64_t{in.bytesPerPixel} * n + align - 1) / align * align);
  }
  At(kSize) = size;
  // 12. The extraction description.
  std::memset(&At(kExtraction), 0, 264);
  // The window and patterns are described only when there is data to extract. The unrestricted
  // window and the crop below are written regardless.
  if (size != 0) {
    Half(382, (c & 0x40u) ? 9u : 17u);
    int32_t const f[6] = {w1.left, w1.top, w1.right, w1.bottom, d->focusGrid.stepX, d->focusGrid.stepY};
    for (int32_t j = 0; j < 6; ++j) Half(384 + 2 * j, static_cast<uint32_t>(f[j]) & 0xFFFFu);
    WritePatterns(*this, 404, w1.patterns);
  }
  int32_t const e0[4] = {w0.left, w0.top, w0.right, w0.bottom};
  for (int32_t j = 0; j < 4; ++j) Half(396 + 2 * j, static_cast<uint32_t>(e0[j]) & 0xFFFFu);
  WriteCrop(*this, 628, in.crop, in.binX, in.binY);
}

void ISP::AFE::GenBypass() {
  Field(0, 0, 2, 0);
  Field(kWindow0, 0, 13, 0);
  Field(kWindow0, 16, 13, 0);
  Field(kWindow1, 0, 13, 0);
  Field(kWindow1, 16, 13, 0);
  At(kSize) = 0;
}

void ISP::PDCLargestOutputs(Sensor const& sensor, uint32_t* fpc, uint32_t* afe) {
  *fpc = *afe = 0;
  // Both outputs are already 0 here, so an unusable sensor or a failed allocation reports no space
  // needed.
  if (!sensor.descr || sensor.width <= 0 || sensor.height <= 0) return;
  // The configuration record is large for a task's stack.
  auto* pdc = static_cast<PDC*>(_yombleCalloc(1, sizeof(PDC)));
  if (!pdc) return;
  PDC::Input in{};
  // Runs the normal generation with the whole sensor as the crop and all the switches on, then
  // reads back the two sizes. The levels and gains do not affect those sizes; the crop, binning,
  // pattern layout and window limits do.
  in.crop = {sensor.x, sensor.y, sensor.width, sensor.height};
  in.binX = sensor.binX > 0 ? sensor.binX : 1, in.binY = sensor.binY > 0 ? sensor.binY : 1;
  in.frameLevel = 1000;
  in.noiseA = 0x40000, in.noiseB = 0x20000, in.noiseGain = 0x2000;
  in.gain1 = in.gain2 = 0x1000, in.gain3 = 0x1000;
  in.wbFirst = in.wbGreen = in.wbSecond = 0x1000;
  in.fpcOption = in.fpcSiteList = in.afeSecondWindow = in.afeBufferSize = in.afeOn = 1;
  pdc->Gen(sensor, in);
  *fpc = pdc->fpc.At(FPC::kPixelCount);
  *afe = pdc->afe.At(AFE::kSize);
  // The sizes were copied out above, so nothing refers to the record any more.
  _yombleFree(pdc);
}

}  // namespace PDAF
