// The LTM core's curve machinery (lookups, perceptual model, brightness
// allocation, level smoothing, bracket table) and its colour steps (gamut
// ratio, colour matrix for a new white point, weight maps).
#include <cmath>
#include <cstring>

#include "camera/ltm_core.h"
#include "target/arith.h"

namespace {
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

float CLTMCoreLTM51::Lookup(float const* f, float const* a, int n, float x) {
  if (!(x > a[0])) return f[0];
  if (x >= a[n - 1]) return f[n - 1];
  int k = 1;
  while (k < n - 1 && a[k] < x) ++k;
  float const span = a[k] - a[k - 1];
  if (span <= 0) return f[k];
  return f[k - 1] + (x - a[k - 1]) / span * (f[k] - f[k - 1]);
}

float CLTMCoreLTM51::PA(float x) const { return Lookup(mPerceptual, mPerceptualKnots, kLTMKnots, x); }

float CLTMCoreLTM51::LutAt(float const* f, float x) const { return Lookup(f, mLutAxis, kLTMLutEntries, x); }

void CLTMCoreLTM51::interpLTC(float const* x, float const* y, float const* xq, float* out) {
  float res[kLTMKnots];
  res[0] = 0, res[32] = 1;
  for (int j = 1; j < 32; ++j) {
    float const q = xq[j];
    if (q <= x[0]) {
      res[j] = y[0];
    } else if (q >= x[32]) {
      res[j] = y[32];
    } else {
      int k = 1;
      while (k < 32 && !(q <= x[k])) ++k;
      float const span = x[k] - x[k - 1];
      res[j] = span > 0 ? y[k - 1] - 0.000001f + (q - x[k - 1]) / span * (y[k] - y[k - 1]) : y[k];
    }
  }
  std::memcpy(out, res, sizeof res);
}

void CLTMCoreLTM51::interpolate(float const* x, float const* y, int n, float const* xq, float* yq, int nq) {
  int k = 1;
  for (int i = 0; i < nq; ++i) {
    float const q = xq[i];
    if (q <= x[0]) {
      yq[i] = y[0];
      continue;
    }
    if (q >= x[n - 1]) {
      yq[i] = y[n - 1];
      continue;
    }
    while (k < n - 1 && x[k] < q) ++k;
    float const span = x[k] - x[k - 1];
    yq[i] = span > 0 ? y[k - 1] + (q - x[k - 1]) / span * (y[k] - y[k - 1]) : y[k];
  }
}

float CLTMCoreLTM51::PerceptualResponse(float a, float b) {
  float const d = std::fabs(b - a);
  if (b >= a) return static_cast<float>(8.22 * std::log10(1.0 + 6.58f * d / (a + 0.39f)));
  return static_cast<float>(-7.07 * std::log10(1.0 + 6.58f * 0.945f * d / (b + 0.39f + 0.055f * d)));
}

void CLTMCoreLTM51::perceptualAdp(float L, float L0, float const* weights, float* out, bool differences) const {
  for (int j = 0; j < kLTMKnots; ++j) {
    float sum = 0;
    for (int i = 0; i < kLTMBins; ++i) sum += weights[i] * PerceptualResponse(L * (i + 1) / 32 + L0, L * j / 32 + L0);
    out[j] = sum;
  }
  if (!differences) {
    float const o = out[0];
    for (int j = 0; j < kLTMKnots; ++j) out[j] -= o;
  } else {
    for (int j = 0; j < kLTMBins; ++j) out[j] = out[j + 1] - out[j];
  }
}

namespace {
// The square-law knots (k/16)^2.
struct sSquareKnots {
  float t[17];
  sSquareKnots() {
    for (int k = 0; k <= 16; ++k) t[k] = (k / 16.0f) * (k / 16.0f);
  }
};
float const* SquareKnots() {
  static sSquareKnots const k;
  return k.t;
}
}  // namespace

void CLTMCoreLTM51::perceptualAdp2(float L, float L0, float step, float const* histogram, float* out) const {
  float const* T = SquareKnots();
  float pd[17];
  for (int k = 0; k <= 16; ++k) {
    float sum = 0;
    for (int i = 0; i < kLTMBins; ++i)
      if (histogram[i] > 0) sum += histogram[i] * PerceptualResponse((i + 1) * step + L0, T[k] * L + L0);
    pd[k] = sum;
  }
  for (int j = 0; j < kLTMKnots; ++j) out[j] = Lookup(pd, T, 17, j / 32.0f);
  for (int j = 0; j < kLTMBins; ++j) out[j] = out[j + 1] - out[j];
  float h[kLTMKnots];
  for (int j = 0; j < kLTMKnots; ++j) h[j] = Lookup(pd, T, 17, mHistCurve[j]);
  float const limit = mpParams->slopeLimit;
  for (int j = 0; j < kLTMBins; ++j) {
    float const d = std::fmin(out[j] * limit, std::fabs(h[j + 1] - h[j]));
    out[j] = std::fmax(out[j], d);
  }
}

void CLTMCoreLTM51::scaleToFitRange(float* alloc, float* gains, float const* hi, float const* init, float const* w,
                                    int n, float target) {
  float g[kLTMKnots];
  float W = 0, S = 0;
  for (int i = 0; i < n; ++i) g[i] = init[i], W += w[i], S += w[i] * g[i];
  if (target < S) {
    for (int i = 0; i < n; ++i) gains[i] = g[i] * target / S;
  } else {
    float u[kLTMKnots], Su = 0;
    for (int i = 0; i < n; ++i) u[i] = std::fmax(hi[i], g[i]), Su += u[i] * w[i];
    if (S < Su) {
      float const f = std::fmin(1.0f, (target - S) / (Su - S));
      for (int i = 0; i < n; ++i) g[i] += (u[i] - g[i]) * f;
      S += (Su - S) * f;
    }
    if (S == target) {
      for (int i = 0; i < n; ++i) gains[i] = g[i];
    } else if (target <= W) {
      float const f = W > S ? std::fmin(1.0f, (target - S) / (W - S)) : 0.0f;
      for (int i = 0; i < n; ++i) gains[i] = g[i] + (1 - g[i]) * f;
    } else {
      for (int i = 0; i < n; ++i) gains[i] = W > 0 ? target / W : 0.0f;
    }
  }
  for (int i = 0; i < n; ++i) alloc[i] = gains[i] * w[i];
}

void CLTMCoreLTM51::brightnessAllocTone(float* curve, float* gainsOut, float* hi, float const* histogram, bool block,
                                        float level, float anchor, float exponent, float* target,
                                        float const* lower) {
  LTCParams const& p = *mpParams;
  float const pmax = p.perceptualMax;
  float h[kLTMBins], t[kLTMBins];
  for (int i = 0; i < kLTMBins; ++i) h[i] = std::fmin(1.0f, 32 * histogram[i]);
  float const a = p.kernel[0];
  for (int pass = 0; pass < p.smoothPasses; ++pass) {
    t[0] = h[0] * (1 - a) + h[1] * a;
    t[31] = h[31] * (1 - a) + h[30] * a;
    for (int i = 1; i < 31; ++i) t[i] = a * h[i - 1] + (1 - 2 * a) * h[i] + a * h[i + 1];
    std::memcpy(h, t, sizeof h);
  }
  // Without a gain there is no noise floor to blend from: every bin takes
  // the exponent (u 0), as an unbounded floor would give.
  float const np = p.totalGain > 0 ? 32 / p.totalGain : 0.0f;
  for (int i = 0; i < kLTMBins; ++i) {
    float const u = np > 0 ? std::fmin(1.0f, std::fmax(0.0f, (i + 1 - np) / (2 * np))) : 0.0f;
    h[i] = std::pow(h[i], 0.25f * u + exponent * (1 - u));
  }
  if (lower)
    for (int i = 0; i < kLTMBins; ++i) h[i] = std::fmax(h[i], lower[i]);
  float alloc[kLTMBins], gains[kLTMBins];
  scaleToFitRange(alloc, gains, hi, h, target, kLTMBins, pmax);
  if (anchor > 0 && anchor < 0.9999f) {
    int const k = static_cast<int>(std::floor(32 * anchor));
    float const fr = 32 * anchor - k;
    float below = fr * alloc[k];
    for (int i = 0; i < k; ++i) below += alloc[i];
    if (below - level > -0.0001f) {
      float const hiK = hi[k], targetK = target[k];
      hi[k] = hiK * (1 - fr), target[k] = targetK * (1 - fr);
      scaleToFitRange(alloc + k, gains + k, hi + k, h + k, target + k, kLTMBins - k, pmax - level);
      float const v = Lookup(mInvScaledLutKnots, mKnotAxis, kLTMKnots, level / pmax);
      float const m = (1 - v) / (1 - anchor);
      for (int i = 0; i <= k; ++i)
        if (h[i] < m) {
          float const s = static_cast<float>(i) / (k + 1);
          h[i] = m * s + (1 - s) * h[i];
        }
      float const upperK = alloc[k];
      hi[k] = fr * hiK, target[k] = fr * targetK;
      scaleToFitRange(alloc, gains, hi, h, target, k + 1, level);
      target[k] = targetK, hi[k] = hiK;
      alloc[k] += upperK;
    }
  }
  float C[kLTMKnots];
  C[0] = 0;
  for (int i = 0; i < kLTMBins; ++i) C[i + 1] = C[i] + alloc[i];
  for (float& v : C) v = std::fmin(v, pmax);
  for (int i = 0; i < kLTMBins; ++i) gainsOut[i] = target[i] != 0 ? (C[i + 1] - C[i]) / target[i] : 0.0f;
  if (!block) {
    std::memcpy(curve, C, sizeof C);
    return;
  }
  float q[kLTMKnots];
  for (int j = 0; j < kLTMKnots; ++j) q[j] = pmax > 0 ? C[j] / pmax : 0.0f;
  interpLTC(mPerceptualKnots, mInvScaledLutKnots, q, curve);
  for (int j = 1; j < 32; ++j) curve[j] = Clamp(curve[j], 0, 1);
  curve[0] = 0, curve[32] = 1;
}

void CLTMCoreLTM51::levelSmooth(float* curves, LTCParams const* params, bool strong) {
  int const nx = params->blocksX, ny = params->blocksY;
  float const centre = strong ? 1.0f : 2.0f, norm = strong ? 0.333333f : 0.25f;
  int const passes = strong ? 2 : 1;
  auto at = [&](int r, int c) { return curves + (r * nx + c) * kLTMKnots; };
  float v[kLTMMaxBlocksX > kLTMMaxBlocksY ? kLTMMaxBlocksX : kLTMMaxBlocksY];
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = 0; r < ny; ++r)
      for (int k = 1; k < 32; ++k) {
        for (int c = 0; c < nx; ++c) v[c] = at(r, c)[k];
        for (int c = 0; c < nx; ++c)
          at(r, c)[k] = norm * (v[c > 0 ? c - 1 : 0] + centre * v[c] + v[c + 1 < nx ? c + 1 : nx - 1]);
      }
    for (int c = 0; c < nx; ++c)
      for (int k = 1; k < 32; ++k) {
        for (int r = 0; r < ny; ++r) v[r] = at(r, c)[k];
        for (int r = 0; r < ny; ++r)
          at(r, c)[k] = norm * (v[r > 0 ? r - 1 : 0] + centre * v[r] + v[r + 1 < ny ? r + 1 : ny - 1]);
      }
  }
}

void CLTMCoreLTM51::calcBracketHDR_LTC(uint32_t rowBytes, uint16_t const* localLut, uint16_t* bracketLut,
                                       uint16_t /*param*/, bool ccm) const {
  int const nx = mpState->blocksX2, ny = mpState->blocksY2;
  int const E = ccm ? 60 : 33;
  for (int r = 0; r < ny + 3; ++r)
    for (int c = 0; c < nx + 3; ++c) {
      size_t const at = rowBytes / 2 * r + E * c;
      uint16_t* const dst = bracketLut + at;
      for (int k = 0; k < kLTMKnots; ++k) {
        uint32_t const v = static_cast<uint32_t>(k * 2048 + 0.5);
        dst[k] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
      }
      if (ccm) std::memcpy(dst + 33, localLut + at + 33, sizeof(uint16_t) * 27);
    }
}

uint16_t CLTMCoreLTM51::gamutBoundaryRatio(uint16_t const* thumbnail, uint32_t stride, uint16_t temporalWeight,
                                           bool halfRange) {
  float const T = halfRange ? 32767.5f : 65535.0f;
  float const s = halfRange ? 3.0518044e-5f : 1.5259022e-5f;
  float E[16] = {};
  uint32_t const n = uint32_t{mpState->thumbWidth} * mpState->thumbHeight;
  auto toWide = [](float r, float g, float b, float* o) {
    o[0] = 0.822425f * r + 0.177571f * g + 0.000004f * b;
    o[1] = 0.033196f * r + 0.966803f * g + 0.000001f * b;
    o[2] = 0.017085f * r + 0.072402f * g + 0.910513f * b;
  };
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t const* sample = thumbnail + size_t{i} * stride;
    float const R = sample[1], G = sample[2], B = sample[3];
    float const r = 1.224998f * R - 0.224993f * G - 0.000005f * B;
    float const g = -0.042061f * R + 1.042062f * G - 0.000001f * B;
    float const b = -0.019641f * R - 0.078641f * G + 1.098282f * B;
    if (!(r > T || r < 0 || g > T || b > T)) continue;
    float P[3], Q[3];
    toWide(r, g, b, P);
    toWide(Clamp(r, 0, T), Clamp(g, 0, T), Clamp(b, 0, T), Q);
    for (float& q : Q) q = Clamp(q, 0, T);
    float const dr = std::fabs(r - P[0]), dg = std::fabs(g - P[1]), db = std::fabs(b - P[2]);
    float const er = std::fabs(P[0] - Q[0]), eg = std::fabs(P[1] - Q[1]), eb = std::fabs(P[2] - Q[2]);
    float f = 0;
    if (r > T) f = (r - T) / dr;
    if (g > T) f = std::fmax(f, (g - T) / dg);
    if (b > T) f = std::fmax(f, (b - T) / db);
    if (r < 0) f = std::fmax(f, -r / dr);
    f = std::fmin(1.0f, f);
    if (f > 0) {
      float const e = s * (50.4819f * eb + 6.7213f * eg + 27.2169f * er);
      E[static_cast<int>(std::round(15 * f))] += e * e / (f + 1);
    }
  }
  float total = 0;
  for (float e : E) total += e;
  float ratio = 0;
  if (total > 1) {
    float sum = 0;
    for (int j = 15; j >= 0; --j) {
      float const prev = sum;
      sum += E[j];
      if (sum > 1) {
        ratio = std::trunc(j - (1 - prev) / (sum - prev)) / 16;
        break;
      }
    }
  }
  if (temporalWeight) ratio = ((256 - temporalWeight) * ratio + temporalWeight * mGamutRatio) / 256;
  mGamutRatio = ratio;
  return static_cast<uint16_t>(std::round(10 * ratio));
}

void CLTMCoreLTM51::ccmWithNewWhitePoint(float const* m, float ratioR, float ratioB) {
  float const det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                    m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (det == 0 || !std::isfinite(det)) {
    // A singular matrix has no inverse: the white point stays.
    std::memset(mCcm, 0, sizeof mCcm);
    mCcm[0][0] = mCcm[1][1] = mCcm[2][2] = 4096;
    return;
  }
  float inv[9] = {
      (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det,
  };
  float const d[3] = {ratioR, 1.0f, ratioB};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float v = 0;
      for (int k = 0; k < 3; ++k) v += m[i * 3 + k] * d[k] * inv[k * 3 + j];
      mCcm[i][j] = target::SatCast<int32_t>(v * 4096.0f);
    }
}

void CLTMCoreLTM51::calculateSpatialCCMWeightMap(fdLTMMetaData const* faces, uint16_t /*strength*/,
                                                 uint16_t temporalWeight) {
  sLTMCoreState const& s = *mpState;
  int const nx = s.blocksX2, ny = s.blocksY2;
  float const bw = s.blockWidth, bh = s.blockHeight;
  float M[kLTMMaxBlocksY][kLTMMaxBlocksX] = {};
  float maxW = 0;
  int32_t n = faces ? faces->FaceCount() : 0;
  if (n > kLTMMaxFaces) n = kLTMMaxFaces;
  float const ox = std::trunc(static_cast<int32_t>(32768u - s.phaseX) / 65536.0f * bw + 0.5f);
  float const oy = std::trunc(static_cast<int32_t>(32768u - s.phaseY) / 65536.0f * bh + 0.5f);
  float const spanX = bw * nx, spanY = bh * ny;
  for (int32_t f = 0; f < n && spanX > 0 && spanY > 0; ++f) {
    sLTMFaceRect const& rc = faces->faces[f];
    float const x0 = std::fmax(0.0f, (rc.x - ox) / spanX), y0 = std::fmax(0.0f, (rc.y - oy) / spanY);
    float const fw = std::fmin(1.0f, rc.width / spanX), fh = std::fmin(1.0f, rc.height / spanY);
    float const L = x0 * (nx - 1), R = (x0 + fw) * (nx - 1), Tp = y0 * (ny - 1), Bt = (y0 + fh) * (ny - 1);
    float const cx = (L + R) / 2, cy = (Tp + Bt) / 2;
    float const D = std::fmax(cx, nx - 1 - cx) + std::fmax(cy, ny - 1 - cy);
    for (int r = 0; r < ny; ++r)
      for (int c = 0; c < nx; ++c) {
        float v = D > 0 ? Clamp(1 - (std::fabs(r - cy) + std::fabs(c - cx)) / D, 0, 1) : 1.0f;
        if (Tp <= r && r <= Bt && L <= c && c <= R)
          v = std::fmax(v, (std::fmin(c + 1.0f, R) - std::fmax(static_cast<float>(c), L)) *
                               (std::fmin(r + 1.0f, Bt) - std::fmax(static_cast<float>(r), Tp)));
        M[r][c] = std::fmax(M[r][c], v);
        maxW = std::fmax(maxW, v);
      }
  }
  float const a = temporalWeight / 256.0f;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c)
      mFaceWeight[r][c] = a * mFaceWeight[r][c] + (1 - a) * (maxW > 0 ? M[r][c] / maxW : M[r][c]);
}

namespace {
// Map rows (or columns) [first, last] of block k of n over the 16 x 16
// flash map, by the edges 0.05 + 0.05625 k (in 1/1600 units, exact).
void FlashRange(int block, int n, int* first, int* last) {
  int lo = 0;
  for (int b = 0; b <= block; ++b) {
    int k = lo;
    while (k <= 16 && (80 + 90 * k) * n < 1600 * (b + 1)) ++k;
    int const hi = (k < 16 ? k : 16) - 1;
    *first = lo, *last = hi;
    lo = hi;
  }
}
}  // namespace

void CLTMCoreLTM51::calculateSpatialCCMWeightMapForSlowSyncFlash(uint16_t const* flashMap) {
  int const nx = mpState->blocksX2, ny = mpState->blocksY2;
  for (int r = 0; r < ny; ++r) {
    int r0, r1;
    FlashRange(r, ny, &r0, &r1);
    for (int c = 0; c < nx; ++c) {
      int c0, c1;
      FlashRange(c, nx, &c0, &c1);
      float sum = 0;
      int count = 0;
      for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) sum += flashMap[y * 16 + x], ++count;
      mFaceWeight[r][c] = count ? sum / count / 1024.0f : 0.0f;
    }
  }
}
