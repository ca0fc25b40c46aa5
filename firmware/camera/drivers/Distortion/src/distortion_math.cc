/*
 * Computes the geometry of a two-lens camera: radial correction tables, the transform between the
 * lenses, posture shifts, and the window of lens 1 that matches lens 0's view. The functions keep
 * no state of their own; the row used to steady the window lives in a structure the caller passes
 * in. A crop starts by mapping a lens 0 point into lens 1, then gets its size from a pair of
 * windows in which index 0 is lens 1's target and index 1 lens 0's reference. Lengths are
 * converted between millimetres and pixels by the pixel size, so a caller must keep focal length
 * and pixel size in the same unit.
 */
#include "camera/distortion_math.h"

#include <cmath>
#include <cstring>

#include "target/arith.h"

namespace {

double Dist(double ax, double ay, double bx, double by) { return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by)); }

}  // namespace

// The limits divided by 255 give table steps of 4, 8 and 16 pixels. Exactly 1020 already moves up
// to 2040, while 4080 is still accepted. Larger values and NaN give 0.
double DistRadiusLimit(double halfDiagonal) {
  if (halfDiagonal < 1020) return 1020;
  if (halfDiagonal < 2040) return 2040;
  if (halfDiagonal <= 4080) return 4080;
  return 0;
}

// Entry i holds the radial correction at radius i * radiusLimit / 255, in 1/256 pixel. The return
// value counts entries whose denominator was zero.
uint32_t DistComputeGdcTable(sDistLens const& lens, int16_t table[kDistTableEntries], uint32_t* maxRadius) {
  double const W = lens.sensorWidth, H = lens.sensorHeight;
  // The corner farthest from the optical centre bounds the radius; corners are counted from 1.
  double r = Dist(lens.cx, lens.cy, 1, 1);
  r = std::fmax(r, Dist(lens.cx, lens.cy, 1, H));
  r = std::fmax(r, Dist(lens.cx, lens.cy, W, 1));
  r = std::fmax(r, Dist(lens.cx, lens.cy, W, H));
  uint32_t const maxR = uint32_t(target::SatCast<int32_t>(r));  // r >= 0 or NaN
  if (maxRadius) *maxRadius = maxR;
  double const scale = lens.scale > 0 ? lens.scale : 1.0;
  // Calibrated radius from millimetres to image pixels. A pixel size of 0 makes this 0, so each
  // entry comes out as 0.
  double const calLimit = lens.pixelSize > 0 ? lens.maxCalRadius / lens.pixelSize / scale : 0;
  uint32_t zeroDenominators = 0;
  for (uint32_t i = 0; i < kDistTableEntries; ++i) {
    double const sample = i * lens.radiusLimit / 255;
    // The polynomial is not evaluated beyond the sensor's corner or the calibrated radius; samples
    // past either limit repeat the value at it.
    double const rho = std::fmin(std::fmin(maxR / scale, sample), calLimit);
    double const m = lens.pixelSize * rho * scale;
    // Only even powers of the radius in millimetres are used, from 0 up to 14.
    double const u = m * m;
    double d = 0, p = 1;
    for (int k = 0; k < 8; ++k) {
      d += lens.coefficients[k] * p;
      p *= u;
    }
    // The polynomial gives distortion in percent. With d = -2 and rho = 1000, 1 / 0.98 - 1 is
    // 0.020408, so the entry is 1000 * 0.020408 * 256, rounded to 5224.
    double const den = d / 100 + 1;
    if (den == 0) {
      table[i] = 0;
      ++zeroDenominators;
      continue;
    }
    table[i] = target::SatCast<int16_t>(std::round(rho * (1 / den - 1) * 256));
  }
  return zeroDenominators;
}

// Angles are in degrees and the rotation is Rz * Ry * Rx, so x is applied first; swapping the
// products changes the result.
void DistCalcExtrinsicMatrix(double const t[3], double const angles[3], double out[12]) {
  double const k = 3.1415926 / 180;
  double const a = angles[0] * k, b = angles[1] * k, c = angles[2] * k;
  double const Rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
  double const Ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
  double const Rz[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
  double ZY[9], R[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ZY[i * 3 + j] = 0;
      for (int n = 0; n < 3; ++n) ZY[i * 3 + j] += Rz[i * 3 + n] * Ry[n * 3 + j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i * 3 + j] = 0;
      for (int n = 0; n < 3; ++n) R[i * 3 + j] += ZY[i * 3 + n] * Rx[n * 3 + j];
    }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = R[i * 3 + j];
    // The last column is R * t, meaning the shift happens before the rotation. With 90 degrees
    // about z and t = (10, 0, 0) it is (0, 10, 0).
    out[i * 4 + 3] = R[i * 3] * t[0] + R[i * 3 + 1] * t[1] + R[i * 3 + 2] * t[2];
  }
}

// Turns the x and y axes of both cameras round. Six elements change sign: the last two of rows 0
// and 1, and the first two of row 2. Applying it twice restores the input.
void DistCameraAxisMatrix(double const in[12], double out[12]) {
  double const s[3] = {-1, -1, 1}, col[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = s[i] * in[i * 4 + j] * col[j];
}

// On an unknown board it returns -1 and leaves out untouched, so the caller's earlier windows
// survive.
int DistFixedWindows(uint32_t boardId, uint32_t pair, double aspect, sDistWindows* out) {
  bool const wide = aspect > 1.4;
  auto set = [&](uint32_t w0, uint32_t h0, uint32_t w1, uint32_t h1) {
    *out = {{w0, w1}, {h0, h1}};
    return 0;
  };
  auto group2 = [&] { return wide ? set(672, 360, 640, 360) : set(672, 480, 640, 480); };
  switch (boardId) {
    case 0x2C: case 0x2D: case 0xA0: case 0xA1: case 0xAE: case 0xB4: case 0xB5: case 0xB6: case 0xB7: case 0xC0:
    case 0xC4: case 0xE0:
      return wide ? set(640, 400, 640, 360) : set(640, 512, 640, 480);
    case 0x50: case 0x51: case 0x52: case 0x53: case 0xA2: case 0xA4: case 0xA7: case 0xA8: case 0xA9: case 0xAA:
    case 0xC2: case 0xC3:
      return group2();
    case 0xAC: case 0xAD: case 0xAF:
      // These boards have larger windows for pair 1 only: aspect 1.333 gives 1224 x 936 and 1152 x
      // 864.
      if (pair == 1) return wide ? set(1224, 720, 1152, 648) : set(1224, 936, 1152, 864);
      return group2();
    default:
      return -1;
  }
}

sDistRect DistCentredWindow(uint32_t width, uint32_t height, uint32_t areaWidth, uint32_t areaHeight) {
  // Converted to signed before subtracting, so a window larger than the area gets a negative
  // offset: 640 in 600 starts at -20.
  return {(int32_t(areaWidth) - int32_t(width)) / 2, (int32_t(areaHeight) - int32_t(height)) / 2, int32_t(width),
          int32_t(height)};
}

namespace {

// The area fitted to the reference window's aspect (integer arithmetic).
void Fit(uint32_t refW, uint32_t refH, uint32_t areaW, uint32_t areaH, uint32_t* w, uint32_t* h) {
  *w = areaW;
  *h = areaH;
  if (!refW || !refH || !areaW || !areaH) return;
  // Aspects are compared in 1/256 units. A 640 x 480 reference (341) on a 4000 x 2250 area (455)
  // is narrower, so the height stays and the width becomes 640 * 2250 / 480 = 3000.
  if (refW * 256 / refH < areaW * 256 / areaH)
    *w = refW * areaH / refH;
  else
    *h = refH * areaW / refW;
}

// K_dst (R + t n^T / d) K_src^-1 applied to (x, y), n = (0, 0, 1).
void MapAtDepth(float const M[12], sDistCamera const& src, sDistCamera const& dst, double depth, double x, double y,
                double* ox, double* oy) {
  double const fs = src.focal, fd = dst.focal;
  double const ray[3] = {(x - src.cx) / fs, (y - src.cy) / fs, 1};
  double p[3];
  for (int i = 0; i < 3; ++i) {
    // On the plane z = depth in lens 0's axes the translation acts as t / depth, which can be
    // added to the third column.
    double const col2 = M[i * 4 + 2] + M[i * 4 + 3] / depth;
    p[i] = M[i * 4] * ray[0] + M[i * 4 + 1] * ray[1] + col2 * ray[2];
  }
  // p[2] can be 0 here; the division then gives infinity or NaN, which CalcDstROINew2 refuses by
  // its range check on the centre.
  double const u = fd * p[0] + dst.cx * p[2], v = fd * p[1] + dst.cy * p[2];
  *ox = u / p[2];
  *oy = v / p[2];
}

}  // namespace

int CalcDstROINew2(float const interCamera[12], sDistCamera const& src, sDistCamera const& dst,
                   uint32_t srcSensorWidth, uint32_t srcSensorHeight, double depth0, double depth1,
                   sDistWindows const& windows, sDistRoiState* state, sDistRect* out, sDistRect* srcOut) {
  if (src.focal <= 0 || dst.focal <= 0 || !dst.areaWidth || !dst.areaHeight) return -1;
  double const px = (srcSensorWidth + 1) / 2, py = (srcSensorHeight + 1) / 2;
  double ax, ay, bx, by;
  MapAtDepth(interCamera, src, dst, depth0, px, py, &ax, &ay);
  // Equal depths need one mapping only; GetCropWindow passes 1000 for both.
  if (depth1 == depth0) {
    bx = ax;
    by = ay;
  } else {
    MapAtDepth(interCamera, src, dst, depth1, px, py, &bx, &by);
  }
  double const cx = (ax + bx) / 2, cy = (ay + by) / 2;
  // A centre at infinity (the point maps onto lens 1's horizon) or far
  // outside any sensor has no window.
  if (!(std::fabs(cx) < 1e8) || !(std::fabs(cy) < 1e8)) return -1;
  uint32_t const refW = windows.width[1], refH = windows.height[1], tgtW = windows.width[0], tgtH = windows.height[0];
  uint32_t fw0, fh0, fw1, fh1;
  Fit(refW, refH, src.areaWidth, src.areaHeight, &fw0, &fh0);
  Fit(refW, refH, dst.areaWidth, dst.areaHeight, &fw1, &fh1);
  if (!fw1 || !fh1) return -1;
  double const k = double(dst.focal) / src.focal;
  // Sizes are scaled as spans between first and last pixel, hence the -1. With fw1 = 4000, target
  // 672 and reference 640, 3999 * 671 / 639 rounds to 4199; k = 0.5 then gives 2099. A reference
  // of 1 would divide by 0.
  double const rw = refW > 1 && tgtW ? std::round(double(fw1 - 1) * (tgtW - 1) / (refW - 1)) : 0;
  double const rh = refH > 1 && tgtH ? std::round(double(fh1 - 1) * (tgtH - 1) / (refH - 1)) : 0;
  double const width = std::floor(k * rw), height = std::floor(k * rh);
  // Also catches NaN, and keeps the conversions to int32_t below in range.
  if (!(width < 1e8) || !(height < 1e8)) return -1;
  int32_t const x0 = int32_t(std::floor(cx - width / 2)), x1 = int32_t(std::floor(cx + width / 2));
  int32_t y0 = int32_t(std::floor(cy - height / 2));
  int32_t const y1 = int32_t(std::floor(cy + height / 2));
  // Taken before y0 is steadied, so the steadying moves the window without changing its height.
  int32_t const h = y1 - y0 + 1;
  // Row movement is damped by a dead band of 2: from row 100, a new 101 stays at 100 and 105
  // becomes 103. A last row of 0 counts as no previous row.
  if (state->denoise && state->lastRow != 0) {
    int32_t const delta = y0 - state->lastRow;
    y0 = state->lastRow + (delta > 2 ? delta - 2 : (delta < -2 ? delta + 2 : 0));
  }
  state->lastRow = y0;
  *out = {x0, y0, x1 - x0 + 1, h};
  if (srcOut) {
    // Compared before subtracting, because the sizes are unsigned and a fitted width one larger
    // than the area would wrap round.
    int32_t const ox = fw0 > src.areaWidth ? 0 : int32_t(src.areaWidth - fw0) / 2;
    int32_t const oy = fh0 > src.areaHeight ? 0 : int32_t(src.areaHeight - fh0) / 2;
    *srcOut = {ox, oy, int32_t(fw0), int32_t(fh0)};
  }
  return 0;
}

int DistAdjustCropForZoom(sDistRect* srcOut, sDistRect* out, sDistRect const& zoom, sDistWindows const& windows,
                          double focal0, double focal1, double cx, double cy) {
  if (zoom.width <= 0 || zoom.height <= 0 || focal1 == 0) return -1;
  double const a = double(windows.width[1]) / zoom.width, b = double(windows.height[1]) / zoom.height;
  // The harmonic mean of the two zoom ratios, times the focal ratio. With a = b = 2 and focal0 /
  // focal1 = 0.5, Z is 1 and lens 1's window keeps its target size.
  double const Z = (focal0 / focal1) * 2 * a * b / (a + b);
  double const hw = (windows.width[0] / Z - 1) / 2, hh = (windows.height[0] / Z - 1) / 2;
  double const edge[4] = {std::round(cx - hw), std::round(cx + hw), std::round(cy - hh), std::round(cy + hh)};
  for (double e : edge)
    if (!(std::fabs(e) < 1e8)) return -1;
  // Written only after the edges pass the range check, so a failure leaves both rectangles as they
  // were.
  if (srcOut) *srcOut = zoom;
  int32_t const x0 = int32_t(edge[0]), x1 = int32_t(edge[1]), y0 = int32_t(edge[2]), y1 = int32_t(edge[3]);
  *out = {x0, y0, x1 - x0, y1 - y0};
  return 0;
}

namespace {

double Dot7(double const a[7], double const b[7]) {
  double s = 0;
  for (int i = 0; i < 7; ++i) s += a[i] * b[i];
  return s;
}

// Posture model coefficient rows.
double const kPx[2][7] = {{1.034086, 0, 0, 0, 4.864801, 0, 0}, {0, 0.4442, 0, -0.4507, 3.221, 0, 0}};
double const kPy[2][7] = {{0, 0, 0, 2.510263, 0.240303, 0, 0}, {-0.5483, 0, 0, 3.727, -0.3952, 0, 0}};
// These rows pair with phi in DistPostureCorrection, which starts with the constant 1; kPx and kPy
// pair with psi in Unshifted, which does not. The order of terms and coefficients must change
// together.
double const kAx[2][7] = {{-2.3899, 0, 0.4297, -0.2925, 1.8906, 0.9063, 0},
                          {2.59675, -0.825, 0.33823, 0, -4.2379, 5.48039, 0}};
double const kAy[2][7] = {{-5.50351, -3.34399, 0.61617, -0.36738, 4.74256, 0.84921, 0},
                          {-8.91112, -3.63707, 0.77067, 0, 9.48073, -5.1313, 0}};
double const kBx[7] = {0, 0.13094, 0, 0, -0.755935, -0.210135, 0};
double const kBy[7] = {0, 0.60667, 0, 0, 0.313285, 0, -0.141368};

void Angles(double const g[3], double* az, double* el) {
  *az = std::atan2(g[1], g[0]);
  *el = std::atan2(g[2], std::sqrt(g[0] * g[0] + g[1] * g[1]));
}

void Unshifted(uint32_t lens, double const g[3], double* x, double* y) {
  double az, el;
  Angles(g, &az, &el);
  // The trailing 0 only fills the seventh place that Dot7 reads.
  double const psi[7] = {std::sin(el), std::cos(el), el, std::cos(az) * std::cos(el), std::sin(az) * std::cos(el),
                         std::sin(az), 0};
  *x = -Dot7(kPx[lens], psi);
  *y = -Dot7(kPy[lens], psi);
}

}  // namespace

void DistPostureCorrection(uint32_t lens, uint32_t extrinsicVersion, double const gravity[3], double pixelSize,
                           bool calibratedFlat, double* outX, double* outY) {
  lens = lens ? 1 : 0;
  // This version has its own model and uses neither pixelSize nor calibratedFlat.
  if (extrinsicVersion == 0xC400) {
    double az, el;
    Angles(gravity, &az, &el);
    double const phi[7] = {1, std::sin(el), std::cos(el), el, std::cos(az) * std::cos(el),
                           std::sin(az) * std::cos(el), std::sin(az)};
    double const k = 2.24 * 2.5047438;
    if (lens == 0) {
      *outX = -(Dot7(kAx[0], phi) - Dot7(kBx, phi) * k);
      *outY = -(Dot7(kAy[0], phi) - Dot7(kBy, phi) * k);
    } else {
      *outX = (Dot7(kAx[1], phi) - Dot7(kBx, phi) * k / 1.22 * 0.969697) / -1.6;
      *outY = (Dot7(kAy[1], phi) - Dot7(kBy, phi) * k / 1.22 * 0.969697) / -1.6;
    }
    return;
  }
  double const flat[3] = {0, 0, 1}, upright[3] = {-1, 0, 0};
  double gx, gy, rx, ry;
  Unshifted(lens, gravity, &gx, &gy);
  // The shift is measured from the posture held at calibration, flat or upright, so it is 0 when
  // gravity has that same direction.
  Unshifted(lens, calibratedFlat ? flat : upright, &rx, &ry);
  double const unit = pixelSize * 1000;
  *outX = unit > 0 ? (gx - rx) / unit : 0;
  *outY = unit > 0 ? (gy - ry) / unit : 0;
}

// Casts a ray from a lens 0 pixel, meets it with a plane and projects the point into lens 1. On -1
// the outputs are not written.
int ApplyHomgraphyBetweenCams(double const interCamera[12], double depth, double const normal[3], double x,
                              double y, double c0x, double c0y, double focal0, double pixel0, double c1x,
                              double c1y, double focal1, double pixel1, double* outX, double* outY) {
  if (focal0 == 0 || pixel1 == 0) return -1;
  double M[12];
  // GetCropWindow passes mInterCamera, which has already been through this function, so the second
  // pass brings back the signs of the original extrinsic matrix.
  DistCameraAxisMatrix(interCamera, M);
  double const mx = pixel0 * (x - c0x), my = pixel0 * (y - c0y);
  double const r[3] = {mx / focal0, my / focal0, 1};
  double const nn = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (nn == 0) return -1;
  double const n[3] = {normal[0] / nn, normal[1] / nn, normal[2] / nn};
  double Rr[3], T[3];
  for (int i = 0; i < 3; ++i) {
    Rr[i] = M[i * 4] * r[0] + M[i * 4 + 1] * r[1] + M[i * 4 + 2] * r[2];
    T[i] = M[i * 4 + 3];
  }
  double const den = n[0] * Rr[0] + n[1] * Rr[1] + n[2] * Rr[2];
  // The ray runs parallel to the plane and never meets it.
  if (std::fabs(den) < 1e-12) return -1;
  // Chosen so that n · X equals depth, which places the plane in lens 1's axes; MapAtDepth places
  // it in lens 0's. Without rotation, T = (10, 0, 0) and depth 1000 take the centre ray to (10, 0,
  // 1000), or 40 pixels at 4 mm focal length and 0.001 mm pixels.
  double const lambda = (depth - (n[0] * T[0] + n[1] * T[1] + n[2] * T[2])) / den;
  double const X[3] = {lambda * Rr[0] + T[0], lambda * Rr[1] + T[1], lambda * Rr[2] + T[2]};
  // A point behind lens 1, or at its plane, has no image there.
  if (!(X[2] > 0)) return -1;
  *outX = focal1 * X[0] / X[2] / pixel1 + c1x;
  *outY = focal1 * X[1] / X[2] / pixel1 + c1y;
  return 0;
}

uint32_t DistChannelToCamera(uint32_t channel) {
  switch (channel) {
    case 0: return 0;
    case 1: return 1;
    case 4: return 2;
    case 5: return 3;
    default: return kDistInvalid;
  }
}
