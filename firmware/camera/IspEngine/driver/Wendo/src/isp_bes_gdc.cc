// The scaler driver's distortion-correction computations: the radial
// model of the lens, the warp core's radial table and header, the passes
// and the valid output rectangle, and the radius table the algorithm
// control shows.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "camera/isp_bes_proc_drv.h"
#include "yomble/logger.h"

namespace {

// Halves away from zero.
double RoundAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The position of the highest set bit, counted from 1: 0 gives 0, 7 gives 3 and 8 gives 4.
uint32_t BitLength(uint64_t v) {
  uint32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The lens model of one record, in millimetres.
struct sLens {
  // Held by reference, so the configuration must outlive the lens object.
  sGdcCfg const& cfg;
  double pitch;       // millimetres per pixel
  double cx, cy;      // optical centre on the sensor (unbinned pixels)
  double cropX, cropY, cropW, cropH;  // sensor crop (unbinned pixels)
  double outW1, outH1;

  sLens(sGdcCfg const& c, sGdcMetaInfo const& m) : cfg(c) {
    pitch = static_cast<double>(c.pixelPitch) * 0.001;
    // The middle lies between pixel centres: 2016 pixels with a shift of 1 are 4032 unbinned ones,
    // whose centre is 2015.5. The offset is in millimetres, hence the division by the pitch.
    cx = (static_cast<double>(uint32_t{m.sensorWidth} << m.binShiftX) - 1) / 2 + c.centreOffsetX / pitch;
    cy = (static_cast<double>(uint32_t{m.sensorHeight} << m.binShiftY) - 1) / 2 + c.centreOffsetY / pitch;
    cropX = static_cast<double>(uint64_t{m.cropX} << m.binShiftX);
    cropY = static_cast<double>(uint64_t{m.cropY} << m.binShiftY);
    cropW = static_cast<double>(uint64_t{m.cropWidth} << m.binShiftX);
    cropH = static_cast<double>(uint64_t{m.cropHeight} << m.binShiftY);
    outW1 = m.outWidth1;
    outH1 = m.outHeight1;
  }
  // A polynomial of even powers over 8 coefficients from `first`.
  static double Even(double const* k, double rho) {
    // The powers run from rho^0 to rho^14, so the first coefficient is a constant term.
    double sum = 0, power = 1;
    for (int i = 0; i < 8; ++i, power *= rho * rho) sum += k[i] * power;
    return sum;
  }
  // rho / (1 + D(rho) / 100) with the coefficients from `first` (8 main, 0 first stage).
  double Corrected(double rho, int first, double strength) const {
    // The sum is a percentage: a d of 10 divides the radius by 1.1. A strength of 0 returns rho
    // unchanged.
    double const d = strength * (Even(cfg.a + first, rho) + cfg.blend * Even(cfg.b + first, rho));
    double const den = 1 + d / 100;
    return den != 0 ? rho / den : rho;
  }
  double Main(double rho) const { return Corrected(rho, 8, cfg.strength); }
  // First-output pixels <-> sensor pixels.
  double ToSensorX(double x) const { return cropX + x * cropW / outW1; }
  double ToSensorY(double y) const { return cropY + y * cropH / outH1; }
  double FromSensorX(double x) const { return (x - cropX) * outW1 / cropW; }
  double FromSensorY(double y) const { return (y - cropY) * outH1 / cropH; }
  double CentreX() const { return FromSensorX(cx); }
  double CentreY() const { return FromSensorY(cy); }
};

// The sizes and the pitch tested here are divisors later on, so every use of sLens in these
// methods comes after this check.
bool Usable(sGdcCfg const* cfg, sGdcMetaInfo const* m) {
  return cfg && m && cfg->pixelPitch > 0 && m->cropWidth && m->cropHeight && m->outWidth1 && m->outHeight1 &&
         m->finalWidth && m->finalHeight && m->crop2Width && m->crop2Height;
}

double Distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

}  // namespace

uint32_t CISPBESProcDrvWendo::CalculateM3GDCParamters(sGdcCfg const* cfg, sGdcMetaInfo* meta, GDCHeader* header,
                                                      GDCTable* table) {
  // The outputs are cleared before the check, so a refused call leaves a zero header and table
  // behind, not stale values.
  if (header) *header = {};
  if (table) std::memset(table, 0, sizeof(*table));
  if (!Usable(cfg, meta)) {
    CLogger::Print("ERR: [%s] CalculateM3GDCParamters(): no usable geometry\n", Name());
    return kStatusRefused;
  }
  sLens const lens(*cfg, *meta);
  double const cx = lens.CentreX(), cy = lens.CentreY();
  meta->centreX = static_cast<float>(cx);
  meta->centreY = static_cast<float>(cy);
  // 1. The reach over the second crop, its far edges at whole 32-pixel tiles.
  double const x0 = meta->crop2X, y0 = meta->crop2Y;
  // The last tile may stick out past the output and still needs table entries. A final width of
  // 1000 rounds up to 1024; with a second crop 2000 wide, x1 is x0 + 2048.
  double const x1 = x0 + std::ceil(meta->finalWidth / 32.0) * 32 * meta->crop2Width / meta->finalWidth;
  double const y1 = y0 + std::ceil(meta->finalHeight / 32.0) * 32 * meta->crop2Height / meta->finalHeight;
  double reach = 0;
  for (double x : {x0, x1})
    for (double y : {y0, y1}) reach = std::fmax(reach, Distance(cx, cy, x, y));
  // The bit length sets the sample spacing of 2^(l - 12) pixels, so that 256 steps cover the
  // reach. A reach of 2000 gives 32000, hence l = 15, a spacing of 8 and a span of 2048. The
  // header's shift of l + 3 makes the warp core index the table with the same spacing.
  uint32_t const l = BitLength(static_cast<uint64_t>(RoundAway(16 * reach)));
  // 2. The radial limit: the sensor's and the sensor crop's corners.
  double const w = static_cast<double>(uint32_t{meta->sensorWidth} << meta->binShiftX);
  double const h = static_cast<double>(uint32_t{meta->sensorHeight} << meta->binShiftY);
  // Each rectangle's own four corners (a crop reaching past the sensor
  // makes no corner of one's column with the other's row).
  double limit = 0;
  double const rects[2][4] = {{0.0, 0.0, w, h},
                               {lens.cropX, lens.cropY, lens.cropX + lens.cropW, lens.cropY + lens.cropH}};
  for (double const* r : rects)
    for (double x : {r[0], r[2]})
      for (double y : {r[1], r[3]}) limit = std::fmax(limit, Distance(lens.cx, lens.cy, x, y));
  // From pixels to millimetres, the unit of rho below.
  limit *= lens.pitch;
  // 3. The corrected radius of each sample, linear past the limit.
  double r[256], u[256];
  double beyond = 0;
  bool past = false;
  double const scale = lens.cropW / lens.outW1;
  for (int k = 0; k < 256; ++k) {
    r[k] = k * std::ldexp(1.0, static_cast<int>(l) - 12);
    // From output pixels to sensor pixels to millimetres; the horizontal scale serves for the
    // radius in every direction.
    double const rho = r[k] * scale * lens.pitch;
    double corrected;
    if (rho <= limit) {
      corrected = lens.Main(rho);
    } else if (!past) {
      // The first sample past the limit still goes through the model. Its offset from rho is then
      // held, so later samples grow one for one with rho and the polynomial is not followed
      // further out.
      corrected = lens.Main(rho);
      beyond = corrected - rho;
      past = true;
    } else {
      corrected = rho + beyond;
    }
    u[k] = corrected / lens.pitch / scale;
  }
  // 4-5. The inverse at each sample and its offset.
  double delta[256], most = 0;
  // Kept across samples because r rises with k, so the search only moves forward. Starting at 1
  // keeps u[j - 1] valid; at 255 the last segment is extended to larger radii.
  int j = 1;
  for (int k = 0; k < 256; ++k) {
    while (j < 255 && u[j] < r[k]) ++j;
    // With a spacing of 8, u[1] = 7 and u[2] = 14, sample 1 (r = 8) stops at j = 2: inv = 8 + 8 *
    // (8 - 7) / 7 = 9.14, an offset of 1.14.
    double const span = u[j] - u[j - 1];
    // Two equal samples: the lower radius (no division by zero).
    double const inv = span != 0 ? r[j - 1] + (r[j] - r[j - 1]) * (r[k] - u[j - 1]) / span : r[j - 1];
    delta[k] = inv - r[k];
    most = std::fmax(most, std::fabs(delta[k]));
  }
  // Picks the finest scale at which the largest offset still fits 16 signed bits. An offset of 5.3
  // pixels rounds up to 6, which has 3 bits, so s = 16 and the entry is 5.3 * 2^12 = 21709. The 4
  // taken off s below allows for the core's positions being in sixteenths of a pixel.
  int const s = 19 - static_cast<int>(BitLength(static_cast<uint64_t>(std::ceil(most))));
  if (table)
    for (int k = 0; k < 256; ++k) {
      double const v = RoundAway(std::ldexp(delta[k], s - 4));
      table->v[k] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
  // 6. The header.
  if (header)
    *header = {static_cast<int32_t>(RoundAway(16 * cx)), static_cast<int32_t>(RoundAway(16 * cy)), 8, 8,
               static_cast<uint8_t>(l + 3), static_cast<uint8_t>(s)};
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::CalculateScalerInfo(sGdcMetaInfo* meta) {
  // The final width is the divisor of the ratio below; the other sizes are taken as they come.
  if (!meta || !meta->finalWidth) return kStatusRefused;
  float const x = static_cast<float>(meta->crop2X), y = static_cast<float>(meta->crop2Y);
  if (meta->numPasses != 2) {
    meta->pass[0] = {x, y, static_cast<float>(meta->crop2Width), meta->crop2Height, meta->finalWidth,
                     meta->finalHeight};
    return kStatusOk;
  }
  // The second part is half the width rounded up to a multiple of 4, and the first takes the rest:
  // 4030 splits into 2014 and 2016.
  uint32_t const w2 = ((meta->finalWidth / 2) + 3) & ~3u, w1 = meta->finalWidth - w2;
  double const ratio = static_cast<double>(meta->crop2Width) / meta->finalWidth;
  auto up32 = [](double v) { return static_cast<uint32_t>(std::ceil(v / 32.0)) * 32; };
  // Input overlap for the 32 extra output pixels of a pass, in whole 32-pixel units and at least
  // 128. At a ratio of 2 they need 64, so o is 128.
  uint32_t const o = std::max(up32(std::ceil(32 * ratio)), 128u);
  uint32_t const i2 = up32(std::ceil(ratio * w2));
  meta->pass[0] = {x, y, static_cast<float>(32 * ratio + ratio * w1), meta->crop2Height, w1 + 32, meta->finalHeight};
  // This x counts from the second pass's own input window, which starts i2 + o before the crop's
  // right edge. For 8000 pixels scaled to 4000, i2 is 4000 and o is 128: the window starts at
  // 3872, x is 64, and 3936 is 64 input pixels before the seam at 4000.
  meta->pass[1] = {static_cast<float>(i2 - ratio * w2 + (o - 32 * ratio)), y, static_cast<float>(32 * ratio + ratio * w2),
                   meta->crop2Height, w2 + 32, meta->finalHeight};
  uint32_t const split[6] = {meta->crop2Width - i2, i2, o, 32, w1, w2};
  std::memcpy(meta->split, split, sizeof(split));
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::CalculateBesOutValidRect(sGdcCfg const* cfg, sGdcMetaInfo* meta) {
  if (!Usable(cfg, meta)) return kStatusRefused;
  sLens const lens(*cfg, *meta);
  double const cx = lens.CentreX(), cy = lens.CentreY();
  // The points where the axes through the optical centre meet the top, bottom, left and right
  // edges of the first output.
  double const pts[4][2] = {{cx, 0}, {cx, lens.outH1 - 1}, {0, cy}, {lens.outW1 - 1, cy}};
  double out[4][2];
  for (int i = 0; i < 4; ++i) {
    double const sx = lens.ToSensorX(pts[i][0]), sy = lens.ToSensorY(pts[i][1]);
    double const d = Distance(lens.cx, lens.cy, sx, sy), rho = d * lens.pitch;
    // The correction as a factor on the distance from the centre; at the centre itself there is no
    // direction to move in, so it is 1.
    double const f = rho > 0 ? lens.Main(rho) / rho : 1;
    double const x = lens.FromSensorX(lens.cx + (sx - lens.cx) * f);
    double const y = lens.FromSensorY(lens.cy + (sy - lens.cy) * f);
    double const fx = (x - meta->crop2X) * meta->finalWidth / meta->crop2Width;
    double const fy = (y - meta->crop2Y) * meta->finalHeight / meta->crop2Height;
    out[i][0] = std::fmin(std::fmax(fx, 0.0), meta->finalWidth - 1.0);
    out[i][1] = std::fmin(std::fmax(fy, 0.0), meta->finalHeight - 1.0);
  }
  // Odd values go up to the next even one, which moves the left and top edges inwards.
  auto even = [](int64_t v) { return v & 1 ? v + 1 : v; };
  int64_t const fw = meta->finalWidth, fh = meta->finalHeight;
  int64_t const left = even(static_cast<int64_t>(RoundAway(out[2][0])));
  int64_t const top = even(static_cast<int64_t>(RoundAway(out[0][1])));
  // The larger of the two side margins is used on both sides, so the rectangle stays centred. With
  // fw = 4000, a left of 21 becomes 22 and a right of 3979 leaves 20; mx is 22 and the valid width
  // 3956.
  int64_t mx = std::max(left, fw - ((static_cast<int64_t>(RoundAway(out[3][0])) - left + 1) & ~int64_t{1}) - left);
  int64_t my = std::max(top, fh - ((static_cast<int64_t>(RoundAway(out[1][1])) - top + 1) & ~int64_t{1}) - top);
  // A margin never takes more than half the output.
  mx = std::min(std::max(mx, int64_t{0}), fw / 2);
  my = std::min(std::max(my, int64_t{0}), fh / 2);
  meta->validX = static_cast<uint32_t>(mx);
  meta->validY = static_cast<uint32_t>(my);
  meta->validWidth = static_cast<uint32_t>(fw - 2 * mx);
  meta->validHeight = static_cast<uint32_t>(fh - 2 * my);
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::GetM3GDCParamters(sGdcCfg const* cfg, sGdcMetaInfo* meta, GDCHeader* header,
                                                GDCTable* table, uint32_t passes) {
  // This call has to come first: it checks the geometry for the two calculations below, whose
  // results are therefore not tested, and it stores the centre used for the second header.
  // numPasses must be set before CalculateScalerInfo, which reads it to decide on the split.
  if (CalculateM3GDCParamters(cfg, meta, header, table) != kStatusOk) return kStatusRefused;
  meta->numPasses = passes;
  CalculateScalerInfo(meta);
  CalculateBesOutValidRect(cfg, meta);
  if (passes == 2 && header) {
    // Two passes need room for two headers. They differ only in the horizontal centre, which is
    // moved into the second pass's input window; the table is shared.
    header[1] = header[0];
    double const shift = static_cast<double>(meta->crop2Width) - meta->split[1] - meta->split[2] + meta->crop2X;
    header[1].centreX16 = static_cast<int32_t>(RoundAway(16 * (meta->centreX - shift)));
  }
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::GetGDCTable(sGdcCfg const* cfg, sGdcMetaInfo const* meta, float* undistorted,
                                          float* distorted) {
  if (!Usable(cfg, meta) || !undistorted || !distorted) return kStatusRefused;
  sLens const lens(*cfg, *meta);
  double const toFinal = static_cast<double>(meta->finalWidth) / meta->crop2Width;
  auto finalX = [&](double x) { return (x - meta->crop2X) * toFinal; };
  auto finalY = [&](double y) { return (y - meta->crop2Y) * meta->finalHeight / meta->crop2Height; };
  double const cx = finalX(lens.CentreX()), cy = finalY(lens.CentreY());
  // Half the output's diagonal is the least radius covered; the sensor's corners, mapped to final
  // pixels, can extend it.
  double big = std::hypot(meta->finalWidth / 2.0, meta->finalHeight / 2.0);
  double const w = static_cast<double>(uint32_t{meta->sensorWidth} << meta->binShiftX);
  double const h = static_cast<double>(uint32_t{meta->sensorHeight} << meta->binShiftY);
  for (double x : {0.0, w})
    for (double y : {0.0, h}) big = std::fmax(big, Distance(cx, cy, finalX(lens.FromSensorX(x)), finalY(lens.FromSensorY(y))));
  // A whole number of pixels per entry: a radius of 2500 gives 9.77, so the step is 10 and the
  // last entry stands for 2550.
  double const step = std::ceil(big / 256);
  // Millimetres on the sensor per final pixel, through both scalings; dividing by it brings the
  // corrected radius back to final pixels.
  double const toMm = (lens.cropW / lens.outW1) * (static_cast<double>(meta->crop2Width) / meta->finalWidth) * lens.pitch;
  for (int k = 0; k < 256; ++k) {
    double const r = k * step, rho = r * toMm;
    double corrected;
    // Near full strength the main coefficients do the whole correction. Below that the first-stage
    // set is applied at the given strength, and its result goes through the main set at full
    // strength.
    if (cfg->strength > 0.99f) {
      corrected = lens.Main(rho);
    } else {
      corrected = lens.Corrected(lens.Corrected(rho, 0, cfg->strength), 8, 1.0);
    }
    undistorted[k] = static_cast<float>(r);
    distorted[k] = static_cast<float>(corrected / toMm);
  }
  return kStatusOk;
}

uint32_t CISPBESProcDrvWendo::GetMaxGDCStrength(sGdcCfg const*, sGdcMetaInfo const* meta, float* out) {
  if (!meta || !out) return kStatusRefused;
  // The limit depends on the first output alone: up to 2304 wide it is 0.75. Above that 3840 x
  // 2160 (1.78) gets 0.6 and 4032 x 3024 (1.33) gets 0.5, as does a height of 0.
  if (meta->outWidth1 < 2305) {
    *out = 0.75f;
  } else {
    *out = meta->outHeight1 && static_cast<double>(meta->outWidth1) / meta->outHeight1 > 1.65 ? 0.6f : 0.5f;
  }
  return kStatusOk;
}
