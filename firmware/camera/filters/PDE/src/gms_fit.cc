#include "pde/gms_fit.h"

#include <cmath>


namespace {

constexpr uint32_t kSamples = 300;
constexpr uint32_t kInliers = 270;

double* gResiduals = nullptr;
sUnpackedGMSPoint* gSamples = nullptr;

uint64_t Key(double residual) {
  double v = residual * 1e6;
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

}  // namespace

uint32_t Algo::Lcm(uint32_t a, uint32_t b) {
  uint32_t x = a, y = b;
  while (y != 0) {
    uint32_t t = x % y;
    x = y;
    y = t;
  }
  if (x == 0) return 0;
  return (a / x) * b;
}

sUnpackedGMSPoint pde::DecodeGMSPoint(sCIspGMSPoint const& p) {
  uint64_t v = uint64_t(p.words[0]) | (uint64_t(p.words[1]) << 16) | (uint64_t(p.words[2]) << 32) |
               (uint64_t(p.words[3]) << 48);
  uint32_t fx = uint32_t(v & 0xFFFF);
  uint32_t fy = uint32_t((v >> 16) & 0xFFF);
  uint32_t fdx = uint32_t((v >> 28) & 0x3FFF);
  int32_t fdy = int32_t((v >> 42) & 0x3FFF);
  if (fdy >= 4096) fdy -= 8192;
  return sUnpackedGMSPoint{2.0f * fx, 2.0f * fy, fdx / 32.0f - 56.5f, fdy / 32.0f - 0.5f};
}

void GMSLoopUse(double* residuals, sUnpackedGMSPoint* samples) {
  gResiduals = residuals;
  gSamples = samples;
}

int GMSRadixSort(uint32_t first, uint32_t end, sUnpackedGMSPoint* points, double* keys, uint64_t bit) {
  if (end <= first || end - first < 2 || bit == 0) return 0;
  uint32_t lo = first, hi = end;
  for (;;) {
    while (lo < hi && (Key(keys[lo]) & bit) == 0) ++lo;
    while (lo < hi && (Key(keys[hi - 1]) & bit) != 0) --hi;
    if (lo >= hi) break;
    sUnpackedGMSPoint tp = points[lo];
    points[lo] = points[hi - 1];
    points[hi - 1] = tp;
    double tk = keys[lo];
    keys[lo] = keys[hi - 1];
    keys[hi - 1] = tk;
  }
  GMSRadixSort(first, lo, points, keys, bit / 2);
  GMSRadixSort(lo, end, points, keys, bit / 2);
  return 0;
}

namespace {

// Means of y and dy and the slope of dy over y for samples[0, n).
void Line(sUnpackedGMSPoint const* s, uint32_t n, double* meanY, double* meanDy, double* slope) {
  double sy = 0, sdy = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sy += s[i].y;
    sdy += s[i].dy;
  }
  *meanY = sy / n;
  *meanDy = sdy / n;
  double num = 0, den = 0;
  for (uint32_t i = 0; i < n; ++i) {
    double ey = s[i].y - *meanY;
    num += ey * (s[i].dy - *meanDy);
    den += ey * ey;
  }
  // A zero denominator (every sample on one row) leaves no slope.
  *slope = den == 0.0 ? NAN : num / den;
}

}  // namespace

int GMSLineFittingCalcScaleOffset(uint32_t count, sCIspGMSPoint const* points, double ratio, uint32_t roiX,
                                  uint32_t roiY, double* shift, double* scale, double* offset, bool* shiftValid,
                                  bool* scaleValid, bool* offsetValid) {
  *shiftValid = *scaleValid = *offsetValid = true;
  auto none = [&]() {
    *shiftValid = *scaleValid = *offsetValid = false;
    return 0;
  };
  if (count <= 539 || points == nullptr || gResiduals == nullptr || gSamples == nullptr) return none();
  float const step = float(count) / float(kSamples);
  for (uint32_t i = 0; i < kSamples; ++i) {
    uint32_t index = uint32_t(step * float(i) + 0.5f);
    if (index >= count) index = count - 1;
    gSamples[i] = pde::DecodeGMSPoint(points[index]);
  }
  double meanY, meanDy, k;
  Line(gSamples, kSamples, &meanY, &meanDy, &k);
  if (std::isnan(k)) return none();
  for (uint32_t i = 0; i < kSamples; ++i) {
    gResiduals[i] = std::fabs(meanDy - k * meanY + k * gSamples[i].y - gSamples[i].dy) / std::sqrt(k * k + 1);
  }
  int result = GMSRadixSort(0, kSamples, gSamples, gResiduals, 1u << 31);
  double s, m;
  double inlierMeanY;
  Line(gSamples, kInliers, &inlierMeanY, &m, &s);
  if (std::isnan(s)) return none();
  uint32_t nearCount = 0, farCount = 0;
  float const X8 = float(roiX) + 8.0f, Y8 = float(roiY) + 8.0f;
  uint32_t counts[5] = {0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < kInliers; ++i) {
    sUnpackedGMSPoint const& p = gSamples[i];
    if (std::fabs(p.dx + 35.0f) < 5.0f) ++nearCount;
    if (std::fabs(p.dx - 50.0f) < 5.0f) ++farCount;
    counts[(p.x < X8 ? 0 : 1) + (p.y < Y8 ? 0 : 2)]++;
    if (0.5f * X8 < p.x && p.x < 1.5f * X8 && 0.5f * Y8 < p.y && p.y < 1.5f * Y8) counts[4]++;
  }
  double const T = 180.0 / step;
  int over = 0;
  for (uint32_t c : counts) over += double(c) > T ? 1 : 0;
  if (over < 3) return none();
  double const limS = double(0.03f);
  double scaleTerm = s > limS ? limS : (s < -limS ? -limS : s);
  double offsetTerm = m > 4.5 ? 4.5 : (m < -4.5 ? -4.5 : m);
  double const share = double(0.05f);
  double shiftTerm = 0;
  if (double(nearCount) / kInliers > share) {
    shiftTerm = 10;
  } else if (double(farCount) / kInliers > share) {
    shiftTerm = -10;
  }
  shiftTerm = shiftTerm > 4.5 ? 4.5 : (shiftTerm < -4.5 ? -4.5 : shiftTerm);
  *offsetValid = std::fabs(offsetTerm) >= double(0.3f);
  *scaleValid = std::fabs(s) >= double(0.0005f);
  *shiftValid = shiftTerm != 0;
  if (*offsetValid) *offset = offsetTerm * ratio;
  if (*scaleValid) *scale = 1 + scaleTerm;
  if (*shiftValid) *shift = shiftTerm * ratio;
  return result;
}
