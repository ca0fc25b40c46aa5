// Gains: from a white point, gray world (all tiles and the centre window),
// the neutral target of the tap region, manual gains and manual colour
// temperature, and the temporal coherence filter of the white point.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"
#include "camera/fe_stats_header.h"

using awb::Clamp;
using awb::Gain;
using awb::Round;

namespace {

// The filter-strength tables by relative entropy: the weight (of 256) of
// the new white point. Both rise monotonically and saturate at 192.
struct sStrengthTable {
  uint16_t v[256];
  // Fills the 256 entries by straight lines between the knots. It needs at least two knots, with
  // rising first values, because their difference is a divisor.
  sStrengthTable(std::initializer_list<std::pair<int, int>> knots) {
    auto const* k = knots.begin();
    size_t const n = knots.size();
    for (int i = 0; i < 256; ++i) {
      size_t j = 1;
      while (j < n - 1 && k[j].first < i) ++j;
      // For kLowLux entry 48 lies halfway between (32, 26) and (64, 40) and becomes 33. The limit
      // makes entries outside the knots take the end values.
      double const f = Clamp((i - k[j - 1].first) / static_cast<double>(k[j].first - k[j - 1].first), 0, 1);
      v[i] = static_cast<uint16_t>(k[j - 1].second + (k[j].second - k[j - 1].second) * f + 0.5);
    }
  }
};
sStrengthTable const kLowLux({{0, 19}, {32, 26}, {64, 40}, {96, 86}, {115, 128}, {128, 152}, {160, 173}, {195, 192},
                              {255, 192}});
// In bright light small changes are followed much more slowly: at entry 64 the weight is 7 of 256,
// against 40 in kLowLux.
sStrengthTable const kHighLux({{0, 3}, {16, 4}, {40, 5}, {64, 7}, {80, 18}, {96, 54}, {112, 92}, {128, 126},
                               {160, 161}, {192, 190}, {195, 192}, {255, 192}});

}  // namespace

// The bin gives red and blue relative to luma. Green is found by taking their weighted parts out
// of the luma, and the gains are green over red and green over blue. With weights 77, 150 and 29
// and both ratios 1, d is 256 - 29 - 77 = 150 and both gains are 1. A zero divisor gives a gain of
// 1.
void CAWBAFEWendo::GainsOfPoint(sAWBPoint p, double* gR, double* gB) const {
  float rhoR, rhoB;
  BinToRatios(p.x, p.y, &rhoR, &rhoB);
  double const wR = static_cast<int16_t>(mCSCConfig.first[3]), wG = static_cast<int16_t>(mCSCConfig.first[4]),
               wB = static_cast<int16_t>(mCSCConfig.first[5]);
  double const d = static_cast<int16_t>(static_cast<int>(wR + wG + wB)) - rhoB * wB - rhoR * wR;
  *gR = rhoR * wG != 0 ? d / (rhoR * wG) : 1, *gB = rhoB * wG != 0 ? d / (rhoB * wG) : 1;
}

// Reads mTargetWP, so callers must set it first. The unrounded ratios are kept beside the
// fixed-point gains.
void CAWBAFEWendo::ComputeChannelGainsfromHistWP() {
  double gR, gB;
  GainsOfPoint(mTargetWP, &gR, &gB);
  mGainRatio[0] = static_cast<float>(gR), mGainRatio[1] = static_cast<float>(gB);
  mWBGain[0] = Gain(gR, 2048), mWBGain[1] = 4096, mWBGain[2] = Gain(gB, 2048);
}

// Sums the colour of all usable tiles and takes the gains that make the sum gray. Target and
// current white point are both set, so no gradual move from the old one remains.
uint32_t CAWBAFEWendo::ComputeAWBGainsGrayworld() {
  double const wR = static_cast<int16_t>(mCSCConfig.first[3]), wG = static_cast<int16_t>(mCSCConfig.first[4]),
               wB = static_cast<int16_t>(mCSCConfig.first[5]);
  double const w = wR + wG + wB;
  double sr = 0, sg = 0, sb = 0;
  unsigned count = 0;
  if (mpTileStats && wG != 0) {
    for (unsigned i = 0; i < mNumTiles; ++i) {
      awb::sTile const t = awb::TileAt(mpTileStats, i);
      if (!t.n[1]) continue;
      double const r = static_cast<double>(t.r[1]) / t.n[1], b = static_cast<double>(t.b[1]) / t.n[1];
      double const m = static_cast<double>(t.g[1]) / t.n[1];
      // The tile's middle sum is luma, so green has to be solved for. With weights 77, 150, 29,
      // luma 100, red 80 and blue 60, it is (25600 - 6160 - 1740) / 150 = 118.
      double const g = (m * w - r * wR - b * wB) / wG;
      // A solved green outside 0..255 can't be a real colour, so the tile is left out of all three
      // sums.
      if (g > 0 && g <= 255) sr += r, sg += g, sb += b, ++count;
    }
  }
  double gR, gB;
  if (!count) {
    // Without a usable tile a fixed colour stands in; its sums agree with the two gains, as 200 /
    // 107.63 is 1.858.
    sr = 107.63369, sg = 200, sb = 89.20832, count = 1;
    gR = 1.8581543, gB = 2.2419434;
  } else {
    sr = std::max(sr, 1.0), sb = std::max(sb, 1.0);
    gR = sg / sr, gB = sg / sb;
  }
  mGainRatio[0] = static_cast<float>(gR), mGainRatio[1] = static_cast<float>(gB);
  mWBGain[0] = Gain(gR, 4096), mWBGain[1] = 4096, mWBGain[2] = Gain(gB, 4096);
  double const r = std::min(sr / count, 255.0), g = std::min(sg / count, 255.0), b = std::min(sb / count, 255.0);
  double const y = w != 0 ? std::min(Round((r * wR + g * wG + b * wB) / w), 255.0) : g;
  float x, yy;
  LogsToBin(Log2Interp(static_cast<float>(Round(r))), Log2Interp(static_cast<float>(y)),
            Log2Interp(static_cast<float>(Round(b))), &x, &yy);
  // Keeps the white point at least one bin away from the histogram's border.
  x = static_cast<float>(Clamp(x, 1, 30)), yy = static_cast<float>(Clamp(yy, 1, 30));
  mTargetWP = mCurrentWP = {x, yy};
  newCCTEstimate = GetCCTFromColorRatio(x);
  return 1;
}

// Gray world over a centred window, sized in 1/256 of the tile grid. The result goes to
// mGrayWorldGain alone; the white point and mWBGain are not touched.
uint32_t CAWBAFEWendo::ComputeAWBGainsGrayworld(uint8_t cropX, uint8_t cropY) {
  unsigned const across = mTilesX, down = mTilesY;
  unsigned nx = std::min(across * cropX / 256, across), ny = std::min(down * cropY / 256, down);
  // A window less than two tiles wide or high is widened to two. With 32 tiles a crop of 128 gives
  // 16, and a crop of 10 gives 2.
  if (across * cropX < 512) nx = 2;
  if (down * cropY < 512) ny = 2;
  double sr = 0, sg = 0, sb = 0;
  if (mpTileStats && across >= nx && down >= ny) {
    // Centres the window: 16 of 32 rows run from row 8 to row 23.
    for (unsigned row = (down - ny) / 2; row < (down + ny) / 2; ++row)
      for (unsigned col = (across - nx) / 2; col < (across + nx) / 2; ++col) {
        awb::sTile const t = awb::TileAt(mpTileStats, row * across + col);
        if (!t.n[0] || static_cast<double>(t.g[0]) / t.n[0] > 255) continue;
        sr += static_cast<double>(t.r[0]) / t.n[0], sg += static_cast<double>(t.g[0]) / t.n[0],
            sb += static_cast<double>(t.b[0]) / t.n[0];
      }
  }
  // The lower limit avoids a division by zero. With no usable tile all sums are 1, so the ratios
  // before calibration are 1.
  sr = std::max(sr, 1.0), sg = std::max(sg, 1.0), sb = std::max(sb, 1.0);
  double const rhoR = sg / sr, rhoB = sg / sb;
  // Divides the ratios by the sensor's calibration at a colour temperature, where 16384 is 1.0. A
  // calibration of 0 leaves the ratio as it is.
  auto cal = [&](uint32_t cct, double* qR, double* qB) {
    uint16_t calR, calB;
    GetNewCSensorCalGains(&calR, &calB, cct, mSensorCalBias);
    *qR = calR ? 16384.0 * rhoR / calR : rhoR;
    *qB = calB ? 16384.0 * rhoB / calB : rhoB;
  };
  double qR, qB;
  // The calibration depends on the temperature and the temperature on the calibrated colour. So
  // the previous estimate gives a first colour, and the temperature of that colour gives the final
  // calibration.
  cal(newCCTEstimate, &qR, &qB);
  double k = std::min({qR, qB, 1.0});
  float x, y;
  ColorToBin(static_cast<float>(200 * k / qR), static_cast<float>(200 * k), static_cast<float>(200 * k / qB), &x, &y);
  cal(GetCCTFromColorRatio(static_cast<float>(Clamp(x, 1, 30))), &qR, &qB);
  k = std::min({qR, qB, 1.0});
  // Dividing by the smallest of the three brings the lowest gain to 4096. Ratios 0.8 and 1.6 give
  // k 0.8 and gains 4096, 5120 and 8192.
  mGrayWorldGain[0] = static_cast<uint16_t>(Clamp(Round(4096 * qR / k), 4096, 65535));
  mGrayWorldGain[1] = static_cast<uint16_t>(Clamp(Round(4096 / k), 4096, 65535));
  mGrayWorldGain[2] = static_cast<uint16_t>(Clamp(Round(4096 * qB / k), 4096, 65535));
  return 1;
}

// Returns 0 without changing the white point or the gains when the tap region can't be used, so a
// caller can go on with another method.
uint32_t CAWBAFEWendo::ComputeNeutralTargetAWB() {
  if (!mpStatsSection || !mpStatsHdr) return 0;
  awb::sTile const t = awb::TileAt(mpStatsSection, 0);
  uint32_t const tap = mpStatsHdr->awbSize[1];
  // At least 1/64 of the tapped area must have been counted: a 64 x 64 region needs 64 pixels. The
  // size is packed as two 16-bit halves.
  if (!t.n[0] || t.n[0] < ((tap >> 16) * (tap & 0xFFFF)) / 64) return 0;
  double const r = static_cast<double>(t.r[0]) / t.n[0], g = static_cast<double>(t.g[0]) / t.n[0],
               b = static_cast<double>(t.b[0]) / t.n[0];
  double const wR = static_cast<int16_t>(mCSCConfig.first[3]), wG = static_cast<int16_t>(mCSCConfig.first[4]),
               wB = static_cast<int16_t>(mCSCConfig.first[5]);
  if (wR + wG + wB == 0) return 0;
  double const y = Round((b * wB + g * wG + r * wR) / (wR + wG + wB));
  if (y < 1) return 0;
  float xn, yn;
  LogsToBin(Log2Interp(static_cast<float>(std::min(Round(r), 255.0))), Log2Interp(static_cast<float>(std::min(y, 255.0))),
            Log2Interp(static_cast<float>(std::min(Round(b), 255.0))), &xn, &yn);
  // A float beyond the range of int must not be cast, so the coordinates are limited before the
  // integer blend.
  xn = static_cast<float>(Clamp(xn, -1e6, 1e6)), yn = static_cast<float>(Clamp(yn, -1e6, 1e6));
  int const p = mNeutralTargetParam;
  // The blend works in whole bins. With a parameter of 128, a tap at 20 and the current point at
  // 10, it gives (2560 + 1270) / 255 = 15; 255 takes the tap alone.
  int const x = (p * static_cast<int>(xn) + (255 - p) * static_cast<int>(mCurrentWP.x)) / 255;
  int const yy = (p * static_cast<int>(yn) + (255 - p) * static_cast<int>(mCurrentWP.y)) / 255;
  mTargetWP = mCurrentWP = {static_cast<float>(x), static_cast<float>(yy)};
  ComputeChannelGainsfromHistWP();
  newCCTEstimate = GetCCTFromColorRatio(mCurrentWP.x);
  return 1;
}

void CAWBAFEWendo::ApplyManualWBGains() {
  // The raised values are written back to the member. They also keep the divisor below from being
  // zero.
  for (auto& g : mManualWBGain) g = std::max<uint16_t>(g, 4096);
  double const lo = std::min({mManualWBGain[0], mManualWBGain[1], mManualWBGain[2]});
  double const rho[3] = {mManualWBGain[0] / lo, mManualWBGain[1] / lo, mManualWBGain[2] / lo};
  float x, y;
  // The white point of manual gains is the colour they turn gray. Gains 8192, 4096 and 6144 give
  // ratios 2, 1 and 1.5 and so the colour 100, 200, 133.
  ColorToBin(static_cast<float>(200 / rho[0]), static_cast<float>(200 / rho[1]), static_cast<float>(200 / rho[2]), &x,
             &y);
  mTargetWP = mCurrentWP = {static_cast<float>(Clamp(x, 1, 30)), static_cast<float>(Clamp(y, 1, 30))};
  newCCTEstimate = GetCCTFromColorRatio(mCurrentWP.x);
  mGainRatio[0] = static_cast<float>(rho[0]), mGainRatio[1] = static_cast<float>(rho[2]);
  // The gains come from the ratios, not from the white point, so limiting the point to 1..30 does
  // not alter what was asked for.
  for (int i = 0; i < 3; ++i) mWBGain[i] = Gain(rho[i], 2048);
}

// Limits the temperature to 2500..6500, looks up its white point and derives the gains from it.
// The current point is set as well, so the change takes effect at once.
void CAWBAFEWendo::ComputeAWBGainsfromCCT() {
  uint32_t const k = std::min<uint32_t>(mManualCCT, 6500);
  newCCTEstimate = k <= 2500 ? 2500 : k;
  mTargetWP.x = GetColorRatioXFromCCT(std::max<uint32_t>(k, 2500));
  mTargetWP.y = GetColorRatioYFromCCT(newCCTEstimate);
  mCurrentWP = mTargetWP;
  ComputeChannelGainsfromHistWP();
}

// Joins blocks of 2 x 2 bins of the 32 x 32 histogram and scales the result to a sum of 1.
void CAWBAFEWendo::MakeHalfResProbHist(uint32_t const* hist, float* prob) {
  double total = 0;
  for (unsigned i = 0; i < 16; ++i)
    for (unsigned j = 0; j < 16; ++j) {
      // 64 * i skips two rows of 32. For i 1 and j 3 the four bins are 70, 71, 102 and 103.
      double const s = static_cast<double>(hist[64 * i + 2 * j]) + hist[64 * i + 2 * j + 1] +
                       hist[64 * i + 32 + 2 * j] + hist[64 * i + 32 + 2 * j + 1];
      // An empty block counts as 1, so that the filter's division and logarithm stay finite.
      prob[16 * i + j] = static_cast<float>(s ? s : 1);
      total += prob[16 * i + j];
    }
  for (unsigned i = 0; i < 256; ++i) prob[i] = static_cast<float>(prob[i] / total);
}

// Moves the target white point only part of the way from the current one, by how much the
// histogram changed since the last frame and how bright the scene is.
void CAWBAFEWendo::TemporalCoherenceGainFiltering(uint16_t lux) {
  MakeHalfResProbHist(mChromaHist, mpTemporalCur);
  // With no earlier histogram there is nothing to compare, so the target stays as it is. The
  // strength starts at 128 and the second buffer becomes the next one to fill.
  if (!mpTemporalPrev) {
    mTemporalStrength = 128;
    mpTemporalPrev = mpTemporalCur;
    mpTemporalCur = mpTemporalCur == mTemporalHist[0] ? mTemporalHist[1] : mTemporalHist[0];
    mTemporalEntropy = 0;
    return;
  }
  double d = 0;
  // The relative entropy of the previous histogram against this one: 0 when they are equal, larger
  // the more the colours moved.
  for (unsigned i = 0; i < 256; ++i) d += mpTemporalPrev[i] * std::log(mpTemporalPrev[i] / mpTemporalCur[i]);
  mTemporalEntropy = awb::Saturate<uint32_t>(Round(d * 4096));
  // With a threshold of 0, an entropy of 0.25 gives 63.75, which rounds to entry 64.
  unsigned const idx = static_cast<unsigned>(Clamp(Round((d - mTemporalThreshold) * 255), 0, 255));
  int32_t const sL = kLowLux.v[idx], sH = kHighLux.v[idx];
  // Maps lux 100..5000 to 0..4096 as the mix between the two tables; 2550 gives 2048, exactly
  // half.
  int32_t const t = (std::min(std::max<int32_t>(lux, 100), 5000) * 4096 - 409600) / 4900;
  // Entry 64 holds 40 and 7, so half way gives 23 after the shift cuts the fraction.
  uint16_t const s = static_cast<uint16_t>(((sH - sL) * t + sL * 4096) >> 12);
  // The strength is smoothed too: 23 after 128 gives (69 + 128) / 4 = 49. As the tables end at 192
  // and the start is 128, it stays at or below 192, three quarters of a full step.
  mTemporalStrength = (3u * s + mTemporalStrength) / 4;
  float const k = mTemporalStrength / 256.0f;
  mTargetWP.x = mTargetWP.x * k + mCurrentWP.x * (1 - k);
  mTargetWP.y = mTargetWP.y * k + mCurrentWP.y * (1 - k);
  // The buffers change roles after the comparison, so this frame's histogram is the previous one
  // next time and no copy is needed.
  std::swap(mpTemporalCur, mpTemporalPrev);
}
