// The LTM core's frame-wide statistics (thumbnail highlights, global
// histograms, scene flare, highlight scene model) and its global curves
// (scaled global LUT, flare subtraction, RGB tone curve, HLG encoding).
#include <cmath>
#include <cstring>

#include "camera/ltm_core.h"

namespace {
// A NaN fails both comparisons and is returned as it came. If hi is below lo, values from lo
// upwards give hi.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// BT.709 encoding, linear near black and a power above. Both parts give about 0.081 at 0.018, so
// there is no visible step.
float Bt709(float v) { return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f; }

// HLG encoding: a square root up to about 1/12, where it reaches 0.5, then a logarithm that
// reaches about 1 at v = 1.
float Hlg(float v) {
  return v < 0.0833f ? std::sqrt(3 * v) : 0.1788327693939209f * std::log(12 * v - 0.2847f) + 0.5598999857902527f;
}
}  // namespace

// For each grid block, finds the pixel with the strongest colour component and derives a highlight
// level and a luminance from it, then smooths both over time. The stride counts 16-bit values;
// value 0 of a pixel is used as luminance and 1 to 3 as colours.
bool CLTMCoreLTM51::calculateThumbRGB(uint16_t const* thumbnail, uint32_t stride, uint16_t temporalWeight,
                                      bool halfRange, uint16_t maxGain, uint16_t lumaGain) {
  sLTMCoreState const& s = *mpState;
  LTCParams const& p = *mpParams;
  int const nx = s.blocksX2, ny = s.blocksY2, tw = s.thumbWidth, th = s.thumbHeight;
  float level[kLTMMaxBlocksY][kLTMMaxBlocksX], lum[kLTMMaxBlocksY][kLTMMaxBlocksX];
  float sumA = 0, sumAC = 0, sumAL = 0;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      // The blocks are 4 pixels apart, laid out from a 32x24 area centred in the thumbnail: at
      // width 32 column 1 starts at x = 4, at width 40 at x = 8.
      int const x0 = (tw - 32) / 2 + 4 * c, y0 = (th - 24) / 2 + 4 * r;
      // The window reaches 2 pixels past the block on either side, clipped to the thumbnail: x0 =
      // 4 covers 2 to 9, x0 = 0 covers 0 to 5.
      int const xs = (x0 > 2 ? x0 : 2) - 2, xe = x0 + 6 < tw ? x0 + 6 : tw;
      int const ys = (y0 > 2 ? y0 : 2) - 2, ye = y0 + 6 < th ? y0 + 6 : th;
      uint32_t best = 0, bestLum = 0;
      bool any = false;
      for (int y = ys; y < ye; ++y)
        for (int x = xs; x < xe; ++x) {
          uint16_t const* v = thumbnail + (static_cast<size_t>(y) * tw + x) * stride;
          uint32_t const m = v[1] > v[2] ? (v[1] > v[3] ? v[1] : v[3]) : (v[2] > v[3] ? v[2] : v[3]);
          // Keeps the luminance of the winning pixel, not the window's highest luminance, so level
          // and luminance describe the same spot.
          if (!any || m > best) best = m, bestLum = v[0], any = true;
        }
      float const M = any ? static_cast<float>(halfRange ? 2 * best : best) : 0.0f;
      float const Y = any ? std::fmin(static_cast<float>(bestLum) * lumaGain / 256, 65535.0f) : 0.0f;
      // The gain is in 1/256 steps, so 256 leaves a full-scale component at 1. This value is also
      // the block's weight in the means, letting bright blocks dominate.
      float const A = std::fmin(1.0f, maxGain / 256.0f / 65535.0f * M);
      float L = Y / 65535.0f, C = 0;
      // Avoids dividing by zero in a black block, whose weight in the means is 0 anyway.
      if (A != 0) {
        // Lowers the result as luminance passes 0.2: with L = 0.7 and highlightDesat = 0.4 the
        // factor is 0.8.
        float const k = 1 - std::fmax(0.0f, L - 0.2f) * p.highlightDesat;
        C = (L / A) * k;
        L = L * k;
      }
      C = PA(std::fmax(L, std::fmin(1.0f, C)));
      level[r][c] = C, lum[r][c] = L;
      sumA += A, sumAC += A * C, sumAL += A * L;
    }
  float const meanLevel = sumA != 0 ? sumAC / sumA : 0.0f, meanLum = sumA != 0 ? sumAL / sumA : 0.0f;
  // Zeroed because Temporal is given all kLTMMaxBlocks entries, while the grid may fill fewer.
  float lv[kLTMMaxBlocksY][kLTMMaxBlocksX] = {}, lm[kLTMMaxBlocksY][kLTMMaxBlocksX] = {};
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      lv[r][c] = (1 - p.meanBlend) * level[r][c] + p.meanBlend * meanLevel;
      lm[r][c] = (1 - p.meanBlend) * lum[r][c] + p.meanBlend * meanLum;
    }
  Temporal(&mHiMeanLevel, &mHiMeanLevelSaved, &meanLevel, 1, temporalWeight);
  Temporal(&mHiMeanLum, &mHiMeanLumSaved, &meanLum, 1, temporalWeight);
  Temporal(&mBlockHiLevel[0][0], &mBlockHiLevelSaved[0][0], &lv[0][0], kLTMMaxBlocks, temporalWeight);
  Temporal(&mBlockHiLum[0][0], &mBlockHiLumSaved[0][0], &lm[0][0], kLTMMaxBlocks, temporalWeight);
  return true;
}

// Builds two luminance histograms, without and with exposureGain, and from the tone component a
// curve over luminance. It reads value 4 of each pixel, so the stride must be at least 5.
void CLTMCoreLTM51::generateGlobalHistFromThumbnail(void const* thumbnail, uint16_t stride, uint16_t temporalWeight,
                                                    bool /*halfRange*/, uint16_t lumaGain, float exposureGain) {
  sLTMCoreState const& s = *mpState;
  uint32_t const N = uint32_t{s.thumbWidth} * s.thumbHeight;
  auto const* thumb = static_cast<uint16_t const*>(thumbnail);
  float const g = lumaGain / 256.0f;
  float h1[kLTMBins] = {}, h2[kLTMBins] = {}, S[kLTMKnots] = {};
  for (uint32_t i = 0; i < N; ++i) {
    uint16_t const* v = thumb + size_t{i} * stride;
    float const Y = v[0];
    // A bin spans 2048 codes, so 10000 at gain 1 goes to bin 4. The gain can lift a pixel past
    // full scale, hence the limit to bin 31.
    int const b1 = static_cast<int>(std::fmin(31.0f, g * Y / 2048));
    h1[b1] += 1, S[b1] += g * v[4];
    int const b2 = static_cast<int>(std::fmin(31.0f, g * Y * exposureGain / 2048));
    h2[b2] += 1;
  }
  // The share of the darkest bin that remains after the exposure gain: 200 pixels falling to 50
  // give 0.25. Taken from raw counts, so it must precede the scaling below.
  float const dark = h1[0] != 0 ? h2[0] / h1[0] : 0.0f;
  float const Nf = N ? static_cast<float>(N) : 1.0f;
  for (float& v : h1) v /= Nf;
  // Clipped pixels in the top bin count as one at most, so a large blown-out area can't swamp the
  // histogram.
  float const raw31 = h2[31], c31 = std::fmin(h2[31], 1.0f);
  h2[31] = c31;
  // Divides by the average of the full and the capped pixel count: 768 pixels with 100 in the top
  // bin give 2 / (668 + 1 + 768).
  float const scale = 2 / ((Nf - raw31) + c31 + Nf);
  for (float& v : h2) v *= scale;
  Temporal(mH1, mH1Saved, h1, kLTMBins, temporalWeight);
  Temporal(mH2, mH2Saved, h2, kLTMBins, temporalWeight);
  Temporal(mBinTone, mBinToneSaved, S, kLTMKnots, temporalWeight);
  if (bIsolated) {
    // An isolated run uses the raw ratio and leaves the smoothed mDarkRatio as it was.
    mDarkRatioSaved = mDarkRatio;
    mpParams->darkRatio = dark;
  } else {
    Temporal(&mDarkRatio, &mDarkRatioSaved, &dark, 1, temporalWeight);
    mpParams->darkRatio = mDarkRatio;
  }
  // The curve of the thumbnail's tone component per luminance bin.
  float x[kLTMKnots], y[kLTMKnots];
  // Starts at (0, 0). Knots not filled below keep x = k, so the axis goes on rising after the
  // point (1, 1) that closes the curve.
  for (int k = 0; k < kLTMKnots; ++k) x[k] = static_cast<float>(k), y[k] = k ? 1.0f : 0.0f;
  int slot = 1;
  for (int b = 1; b < kLTMBins; ++b)
    if (mH1[b] > 0) {
      x[slot] = b / 32.0f;
      // Mean tone of the bin. mH1 holds fractions, so the pixel count is divided out too: 96 of
      // 768 pixels at 16384 each give 0.25.
      y[slot] = mBinTone[b] / (mH1[b] * 65535.0f) / Nf;
      ++slot;
    }
  if (slot < kLTMKnots) x[slot] = 1.0f;
  interpLTC(x, y, mKnotAxis, mHistCurve);
  // Keeps the curve at or below the identity before it is smoothed.
  for (int k = 0; k < kLTMKnots; ++k) mHistCurve[k] = std::fmin(mHistCurve[k], k / 32.0f);
  float const a = mpParams->kernel[0];
  for (int pass = 0; pass < 3; ++pass) {
    // The sweeps skip both ends, so these are copied for the second sweep to read. Each pass
    // smooths twice, there and back; the weights add up to 1, so a straight stretch is unchanged.
    mSmoothScratch[0] = mHistCurve[0], mSmoothScratch[32] = mHistCurve[32];
    for (int k = 1; k < 32; ++k)
      mSmoothScratch[k] = a * mHistCurve[k - 1] + (1 - 2 * a) * mHistCurve[k] + a * mHistCurve[k + 1];
    for (int k = 1; k < 32; ++k)
      mHistCurve[k] = a * mSmoothScratch[k - 1] + (1 - 2 * a) * mSmoothScratch[k] + a * mSmoothScratch[k + 1];
  }
}

// Estimates flare from how far above black the dark end of the histograms begins. Expects four
// histograms in a row, three for colour and then luminance, and a positive s. The level and
// strength returned are smoothed over time, while p99 is this frame's own.
void CLTMCoreLTM51::calculateSceneFlare(void const* histograms, float* level, float* strength, float* p99, float s,
                                        uint16_t temporalWeight, bool rgbMode) {
  auto const* hist = static_cast<float const*>(histograms);
  LTCParams const& p = *mpParams;
  // 99th percentile of the luminance histogram.
  float const* h3 = hist + 3 * kLTMImageHistBins;
  float cum[kLTMImageHistBins + 1];
  cum[0] = 0;
  for (int k = 1; k <= kLTMImageHistBins; ++k) cum[k] = cum[k - 1] + h3[k - 1];
  // Relative to the histogram's real total, which need not be exactly 1.
  float const target = 0.99f * cum[kLTMImageHistBins];
  int k = 0;
  while (k < kLTMImageHistBins && cum[k] < target) ++k;
  int const pk = k > 0 ? k - 1 : 0;
  float pos = static_cast<float>(pk);
  // Interpolates inside the bin: with sums of 0.98 at 40 and 1.00 at 41, a target of 0.99 gives
  // 40.5.
  if (pk != k && cum[k] != cum[pk]) pos += (target - cum[pk]) / (cum[k] - cum[pk]);
  *p99 = pos / 256;
  // The search range and the colour channels' cumulative sums.
  constexpr int kMax = 99;
  float const range = 8.0f * p.flareBins / s;
  int n = static_cast<int>(std::round(Clamp(std::round(*p99 * 8 * p.flareBins / s), 1, range)));
  // A large s can bring range below 1, which Clamp then returns, so n is limited once more. The
  // upper limit keeps it inside the arrays.
  if (n < 1) n = 1;
  if (n > kMax) n = kMax;
  float c[3][kMax + 1];
  for (int ch = 0; ch < 3; ++ch) {
    c[ch][0] = 0;
    for (int i = 1; i <= n; ++i) c[ch][i] = c[ch][i - 1] + hist[ch * kLTMImageHistBins + i - 1];
  }
  float const thr = p.flareThreshold;
  // Position, in bins, where a cumulative sum passes the threshold: for 0.05 between 0.02 at 3 and
  // 0.06 at 4 it is 3.75. Returns 0 if already reached at the start and n if never passed.
  auto crossing = [&](float const* cu) -> float {
    if (cu[0] >= thr) return 0;
    if (!(cu[n] > thr)) return static_cast<float>(n);
    int i = 1;
    while (i < n && !(cu[i] > thr)) ++i;
    float const span = cu[i] - cu[i - 1];
    return (i - 1) + (span > 0 ? (thr - cu[i - 1]) / span : 0.0f);
  };
  // Reads a cumulative sum at a fractional position. Both ends are clamped, so i + 1 stays within
  // n.
  auto value = [&](float const* cu, float x) -> float {
    if (x <= 0) return cu[0];
    if (x >= n) return cu[n];
    int const i = static_cast<int>(std::floor(x));
    return cu[i] + (x - i) * (cu[i + 1] - cu[i]);
  };
  float x, st;
  if (!rgbMode) {
    float const x0 = crossing(c[0]), c0 = value(c[0], x0 + 8 / s);
    float const x1 = crossing(c[1]), c1 = value(c[1], x1 + 8 / s);
    // Distance between the first two channels' dark ends. The further apart they are the weaker
    // the flare, down to 0 at a distance of 1.
    float const d = std::sqrt(((x0 - x1) / 8) * ((x0 - x1) / 8) + (c0 - c1) * (c0 - c1));
    st = std::sqrt(c1) * (1 - std::fmin(1.0f, d));
    x = x1;
  } else {
    float sum[kMax + 1], sum2[kMax + 1];
    for (int i = 0; i <= n; ++i) sum[i] = c[0][i] + c[1][i] + c[2][i];
    float const xs = crossing(sum);
    sum2[0] = 0;
    // Accumulates the summed channels a second time; the strength is the ratio of the two
    // crossings, and xs = 0 gives 0 instead of a division by zero.
    for (int i = 1; i <= n; ++i) sum2[i] = sum2[i - 1] + sum[i];
    x = crossing(sum2);
    st = xs > 0 ? 0.85f * std::fmin(1.0f, x / xs) : 0.0f;
  }
  // Raises positions below one bin when s is above 1: with s = 4, 0.25 becomes 0.5.
  if (x < 1) x = std::pow(x, 1 / std::sqrt(s));
  float const lv = x / 8;
  Temporal(&mFlareLevel, &mFlareLevelSaved, &lv, 1, temporalWeight);
  Temporal(&mFlareStrength, &mFlareStrengthSaved, &st, 1, temporalWeight);
  *level = mFlareLevel, *strength = mFlareStrength;
}

// Mixes two fixed base curves by weights that depend on L, samples the result over a range set by
// totalGain, and turns its steps into the per-bin mBlockTarget. mGlobalTarget must be filled
// beforehand.
void CLTMCoreLTM51::calculateHighlightSceneModel(float L, float a, float b) {
  static constexpr int16_t kP[17] = {0, 10, 33, 58, 84, 111, 141, 183, 223, 257, 287, 312, 334, 353, 369, 384, 396};
  static constexpr int16_t kQ[17] = {0, 101, 262, 366, 409, 408, 375, 315, 234, 149, 69, -4, -70, -129, -182, -229, -270};
  float const c1 = (178.4236f / (L + 12.1314f) + 184.3381f) / 1024;
  float const c2 = (-285.5299f / (L + 10.5532f) + 3.1761f) / 1024;
  float V[17];
  for (int k = 0; k < 17; ++k) V[k] = c1 * kP[k] + c2 * kQ[k];
  float T[17];
  // Squared spacing puts more of the 17 points near black.
  for (int k = 0; k < 17; ++k) T[k] = (k / 16.0f) * (k / 16.0f);
  float const totalGain = mpParams->totalGain;
  // A total gain of 8 or more spans the whole curve; a gain of 2 spans its first quarter.
  float const s = std::fmin(1.0f, totalGain * 0.125f);
  float y[kLTMKnots];
  for (int j = 0; j < kLTMKnots; ++j) y[j] = Lookup(V, T, 17, j / 32.0f * s);
  if (totalGain < 1) {
    // The curve's value at 0.125, between the points 25/256 and 36/256. That is where the range
    // ends at gain 1, so below that gain the top knot is still pulled to the same value.
    float const v = V[5] + (V[6] - V[5]) * 0.6363636f;
    for (int j = 1; j < kLTMKnots; ++j) {
      float const f = j / 32.0f;
      y[j] = (1 - f * f) * y[j] + f * f * f * v;
    }
  }
  // A step of the curve counts just where it exceeds the global target; a smaller one adds
  // nothing. Knot 32 has no step after it and is copied unscaled.
  for (int j = 0; j < kLTMBins; ++j)
    mBlockTarget[j] = std::fmax(0.0f, (y[j + 1] - y[j]) - mGlobalTarget[j]) * b + mGlobalTarget[j] * a;
  mBlockTarget[32] = mGlobalTarget[32];
}

void CLTMCoreLTM51::makeScaleGlobLUT(float /*F*/, float /*f1*/, float c, uint16_t temporalWeight, float /*t*/) {
  float G[kLTMLutEntries];
  // Mixes the straight line with mCurveA; c = 0 is the pure line, whose inverse needs no search
  // below.
  for (int i = 0; i < kLTMLutEntries; ++i) G[i] = c == 0 ? i / 256.0f : (1 - c) * i / 256.0f + c * mCurveA[i];
  if (c == 0) {
    std::memcpy(mInvScaledLutKnots, mInvPerceptual, sizeof mInvScaledLutKnots);
  } else {
    for (int k = 0; k < kLTMKnots; ++k) {
      float const v = mInvPerceptual[k];
      float u;
      // Inverts G by scanning for the first entry at or above v, which needs G to rise. Values
      // outside its range go to 0 or 1, and a flat stretch takes its lower index.
      if (v < G[0]) {
        u = 0;
      } else if (v > G[256]) {
        u = 1;
      } else {
        int i = 1;
        while (i < 256 && G[i] < v) ++i;
        float const span = G[i] - G[i - 1];
        u = ((i - 1) + (span > 0 ? (v - G[i - 1]) / span : 0.0f)) / 256;
      }
      mInvScaledLutKnots[k] = u;
    }
  }
  Temporal(mScaledGlobLut, mScaledGlobLutSaved, G, kLTMLutEntries, temporalWeight);
}

// Finds the flare point on the table and bends the table there. It reads mScaledGlobLut and
// mInvScaledLutKnots, so makeScaleGlobLUT has to run first.
void CLTMCoreLTM51::updateGlobalLUTWithFlareSubtraction(float* globalCurve, float F, float f1, float t) {
  LTCParams const& p = *mpParams;
  float v = Lookup(globalCurve, mKnotAxis, kLTMKnots, F / 32);
  v = std::fmin(v, p.perceptualMax);
  float const u = Lookup(mInvScaledLutKnots, mScaledPerceptualKnots, kLTMKnots, v);
  // Gains up to 1 leave u as it is; gain 5 with t = 0.5 doubles it. The bend never lies above the
  // middle of the axis.
  float const s = std::fmin((std::sqrt(std::fmax(0.0f, p.totalGain - 1)) * t + 1) * u, 0.5f);
  float copy[kLTMLutEntries];
  std::memcpy(copy, mScaledGlobLut, sizeof copy);
  makeScaleGTC(mScaledGlobLut, copy, s, f1);
}

// Pulls a curve down below input s and stretches the rest so that 1 stays 1. Works in a local
// array, so out and in may be the same.
void CLTMCoreLTM51::makeScaleGTC(float* out, float const* in, float s, float k) {
  if (s == 0) {
    if (out != in) std::memmove(out, in, sizeof(float) * kLTMLutEntries);
    return;
  }
  float index[kLTMLutEntries];
  for (int i = 0; i < kLTMLutEntries; ++i) index[i] = static_cast<float>(i);
  float const y0 = Lookup(in, index, kLTMLutEntries, 256 * s);
  // The bend point must lie strictly inside (0, 1); otherwise the curve
  // has no bend and passes unchanged.
  if (!(y0 > 0 && y0 < 1)) {
    if (out != in) std::memmove(out, in, sizeof(float) * kLTMLutEntries);
    return;
  }
  // c is the new height at the bend: k = 0.2 and y0 = 0.5 give c = 0.4 and slope g = 1.2. The part
  // below is a parabola through 0 that meets the line there with equal height and slope, here A =
  // 0.4 and B = 0.8.
  float const c = (1 - k) * y0, g = (1 - c) / (1 - y0);
  float A = 2 * c / y0 - g, B = g / y0 - c / (y0 * y0);
  // A negative A would send the curve below zero near black, so a plain square is used; it still
  // meets the line at c, with a different slope.
  if (A < 0) A = 0, B = c / (y0 * y0);
  float res[kLTMLutEntries];
  res[0] = 0;
  for (int i = 1; i < kLTMLutEntries; ++i) res[i] = g * in[i] - (g - 1);
  // For s = 0.3 the entries 1 to 76 are bent. The limit of 257 is the table's length.
  int const end = static_cast<int>(std::fmin(std::ceil(256 * s), 257.0f));
  for (int i = 1; i < end; ++i) res[i] = in[i] * (A + B * in[i]);
  std::memcpy(out, res, sizeof res);
}

// Derives a bend from the block curves at knot position F, applies it to a mirrored toe curve and
// encodes the result. F must lie between 0 and 32.
void CLTMCoreLTM51::generateRGBToneCurve(float* out, float const* blockCurves, void const* /*histograms*/, float F,
                                         float f0, float f2, float f1, float t) {
  (void)f2;
  int const k = static_cast<int>(std::floor(F));
  float const r = F - k;
  // At F = 32 there is no next knot, so the last one is used twice.
  int const k1 = k + 1 < kLTMKnots ? k + 1 : kLTMKnots - 1;
  // The statistics of the grid's own blocks (nx * ny slots).
  int const blocks = mpState->blocksX2 * mpState->blocksY2;
  float M0 = 0, M1 = 0, S0 = 0, S1 = 0;
  for (int b = 0; b < blocks; ++b) {
    float const v0 = blockCurves[b * kLTMKnots + k], v1 = blockCurves[b * kLTMKnots + k1];
    M0 = std::fmax(M0, v0), M1 = std::fmax(M1, v1);
    S0 += v0, S1 += v1;
  }
  float const nb = blocks ? static_cast<float>(blocks) : 1.0f;
  float const M = (1 - r) * M0 + r * M1, A = (1 - r) * S0 / nb + r * S1 / nb;
  // The mean's weight grows with its distance from the maximum: a gap of 0.04 gives 0.7, gaps
  // under about 0.032 give 0.45 and from 0.05 on 1.
  float const w = Clamp((M - A) * 30 - 0.5f, 0.45f, 1);
  float const pp = (A * w + M * (1 - w)) * 256;
  float const y = Lookup(mScaledGlobLut, mLutIndex, kLTMLutEntries, pp);
  float q = f1;
  // The exponent is kept between 1 and 3, so an f1 below 1 can only shrink, which makes the bend
  // shallower.
  if (F > 0) q = std::pow(f1, std::fmax(1.0f, std::fmin(3.0f, std::fmin(y / f0 * 32, y * 30))));
  makeScaleGTC(out, mLutAxis, (-0.8f * t + 2.8f) * (1 - (0.15f * std::sqrt(t) + 0.85f)), 0.1f);
  // Reversing and inverting the table turns its bend near black into one near white. The lower
  // limit of 0 keeps pow away from negative bases.
  for (int j = 0; j < kLTMLutEntries; ++j) mMirror[j] = std::pow(std::fmax(0.0f, 1 - out[256 - j]), 1.11f);
  makeScaleGTC(out, mMirror, y, q);
  // Encoding comes last, as the bends above work on unencoded values.
  for (int j = 0; j < kLTMLutEntries; ++j) out[j] = Bt709(out[j]);
}

void CLTMCoreLTM51::modifyGlobalCurvesForHLGEncoding(float* globalLut, float* rgbToneCurve) {
  float tmp[kLTMLutEntries];
  // The copy keeps the old entries readable while globalLut is overwritten.
  std::memcpy(tmp, globalLut, sizeof tmp);
  interpolate(mLutAxis, mCurveB, kLTMLutEntries, tmp, globalLut, kLTMLutEntries);
  float dec[kLTMLutEntries], scratch[kLTMLutEntries];
  for (int i = 0; i < kLTMLutEntries; ++i) {
    float const v = rgbToneCurve[i];
    // Inverse sRGB transfer, so that the steps below work on linear values.
    dec[i] = v < 0.04045f ? v * 0.0773993808f : std::pow(v * 0.9478672986f + 0.05213270142f, 2.4f);
  }
  for (int i = 0; i < kLTMLutEntries; ++i) scratch[i] = Lookup(mCurveB, mLutAxis, kLTMLutEntries, dec[i]);
  // mCurveB now serves as the axis, which turns the table into one over that curve's output at
  // even steps of 1/256. It needs scratch complete, hence the separate loops.
  for (int i = 0; i < kLTMLutEntries; ++i) rgbToneCurve[i] = Lookup(scratch, mCurveB, kLTMLutEntries, i / 256.0f);
  for (int i = 0; i < kLTMLutEntries; ++i) rgbToneCurve[i] = Hlg(rgbToneCurve[i]);
}
