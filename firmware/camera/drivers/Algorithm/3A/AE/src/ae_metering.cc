// Metering: tile luma, the weighted scene brightness, whole-frame averages,
// lux, the weights adapted to the host's metering rectangle, the scene
// dynamic metering and the brightness of the sensor context decision.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"
#include "camera/fe_stats_header.h"

namespace {

// Zones of the scene dynamic metering: 10 centre, 9 the ring round it, 1-8
// the outer zones, 0 not metered (rows and columns 1-16).
constexpr uint8_t kZoneRows[8][16] = {
    {0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0},     {0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 0, 0},
    {0, 0, 2, 2, 2, 2, 9, 9, 9, 9, 4, 4, 4, 4, 0, 0},     {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5},
    {1, 1, 1, 1, 9, 9, 10, 10, 10, 10, 9, 9, 5, 5, 5, 5}, {0, 0, 8, 8, 8, 8, 9, 9, 9, 9, 6, 6, 6, 6, 0, 0},
    {0, 0, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 0, 0},     {0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0},
};
// Rows 1-16 in pairs, rows 7-10 all of the middle pattern.
constexpr uint8_t kZoneRowOf[16] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};

uint8_t Zone(unsigned row, unsigned col) { return kZoneRows[kZoneRowOf[row]][col]; }

constexpr uint16_t kCurveIn[14] = {0, 318, 359, 386, 416, 448, 493, 622, 659, 688, 713, 741, 773, 802};
constexpr uint16_t kCurveGain[14] = {256, 257, 261, 268, 285, 324, 433, 1020, 1148, 1210, 1244, 1263, 1273, 1278};

uint32_t Read32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Linear between nodes, with i the first node from 1 whose input is >= x.
int32_t Interpolate(uint16_t const* xs, uint16_t const* ys, unsigned count, uint32_t x) {
  unsigned i = 1;
  while (i + 1 < count && xs[i] < x) ++i;
  int32_t const dx = xs[i] - xs[i - 1];
  if (dx == 0) return 0;
  return ys[i - 1] + ((ys[i] - ys[i - 1]) * static_cast<int32_t>(((x - xs[i - 1]) * 256) / dx) >> 8);
}

}  // namespace

uint32_t CAEAFE::IIRFilterBrightness(uint32_t v, uint32_t old, uint8_t weight) {
  return (uint32_t{weight} * v + (255u - weight) * old) / 255;
}

void CAEAFE::EstimateCurrentBrightness() {
  if (luxOverride == 0) {
    prevSceneBrightnessEstimate = curSceneBrightnessEstimate;
    uint32_t const b = tileStats ? EstimateCurrentBrightness(tileStats) : curSceneBrightnessEstimate;
    curSceneBrightnessEstimate = b ? b : 1;
    return;
  }
  uint32_t const l = luxOverride;
  luxEstimate[0] = luxEstimate[1] = luxEstimate[2] = l;
  double const den = std::ldexp(1.0, static_cast<int>(std::min(luxCalibShift, 64u))) * luxCalibK;
  float const b = sensorClockHz && den > 0
                      ? static_cast<float>(static_cast<double>(currentParams.currentEIT) * 100000.0 * l /
                                           sensorClockHz / den)
                      : 0.0f;
  avgBrightness[0] = avgBrightness[1] = avgBrightness[2] = b;
  prevSceneBrightnessEstimate = curSceneBrightnessEstimate = meteredBrightness = AESaturate<uint32_t>(b);
}

uint32_t CAEAFE::TileLumaOf(uint32_t red, uint32_t green, uint32_t blue, uint32_t n) const {
  if (n == 0 || !frameMeta) return 0;
  uint32_t const c = frameMeta->commonGain, k = frameMeta->commonGain2;
  uint32_t const cR = ((c * frameMeta->redGain) >> 8) * k >> 8;
  uint32_t const cG = ((c * k) >> 2) & 0xFFFFFF;
  uint32_t const cB = ((c * frameMeta->blueGain) >> 8) * k >> 8;
  uint64_t const s = frameMeta->statsScale, limit = uint64_t{n} * 256;
  uint64_t const r = std::min(s * red >> 13, limit), g = std::min(s * green >> 13, limit),
                 b = std::min(s * blue >> 13, limit);
  uint64_t const sum = r * (uint64_t{cR} * pseudoYWeight[0] >> 14) + g * (uint64_t{cG} * pseudoYWeight[1] >> 14) +
                       b * (uint64_t{cB} * pseudoYWeight[2] >> 14);
  return static_cast<uint32_t>((sum >> 10) / n);
}

uint32_t CAEAFE::EstimateCurrentBrightness(uint8_t const* tiles) {
  minTileLuma = 0xFFFFFFFF, maxTileLuma = 0, maxTileLumaChange = 0;
  unsigned const rows = std::min(numTilesY, kRows), cols = std::min(numTilesX, kCols);
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) {
      uint8_t const* t = tiles + 64 * (y * numTilesX + x);
      uint32_t const luma = TileLumaOf(Read32(t), Read32(t + 16), Read32(t + 32), Read32(t + 48));
      tileLuma[y][x] = luma;
      uint32_t const change = luma > prevTileLuma[y][x] ? luma - prevTileLuma[y][x] : prevTileLuma[y][x] - luma;
      maxTileLumaChange = std::max(maxTileLumaChange, change);
      prevTileLuma[y][x] = luma;
      minTileLuma = std::min(minTileLuma, luma);
      maxTileLuma = std::max(maxTileLuma, luma);
    }
  CalculateAverageBrightness(avgBrightness[0], avgBrightness[1], avgBrightness[2]);
  if (firstFrame) std::copy(avgBrightness, avgBrightness + 3, avgBrightnessFiltered);
  if (!instantConvergence)
    for (int i = 0; i < 3; ++i)
      avgBrightness[i] = (avgBrightness[i] * brightnessConvSpeed + avgBrightnessFiltered[i] * (255 - brightnessConvSpeed)) /
                         255.0f;
  std::copy(avgBrightness, avgBrightness + 3, avgBrightnessFiltered);
  uint64_t const eit = currentParams.currentEIT;
  for (int i = 0; i < 3; ++i) {
    double const num =
        (binningGain / 256.0) *
        (static_cast<double>(sensorClockHz) *
         AESaturate<uint32_t>(avgBrightness[i] * std::ldexp(1.0, static_cast<int>(std::min(luxCalibShift, 64u))) *
                              static_cast<double>(luxCalibK)));
    double const lux = eit ? num / (static_cast<double>(eit) * 100000.0) : 65535.0;
    luxEstimate[i] = static_cast<uint32_t>(AESaturate<int32_t>(std::min(65535.0, lux)));
  }
  switch (meteringMode) {
    case kMeteringSceneDynamic:
      sceneDynamicMeteringResult[1] = SceneAE(0, 0);
      meteredBrightness = ComputedWeightedSum(tileLuma, dynamicTileWeights);
      break;
    case kMeteringWindows: {
      if (!windowConfig || !windowStats) break;
      uint32_t sum = 0, enabled = 0;
      for (unsigned w = 0; w < 4; ++w) {
        if (Read32(windowConfig + 4 * w) == 0) continue;
        uint8_t const* s = windowStats + 96 * w;
        sum += TileLumaOf(Read32(s), Read32(s + 16), Read32(s + 32), Read32(s + 48));
        ++enabled;
      }
      if (enabled) meteredBrightness = enabled == 1 ? sum : sum / enabled;
      break;
    }
    case kMeteringFace:  // the face metering's own target and brightness
      meteredBrightness = ComputedWeightedSum(tileLuma, tileWeights);
      FaceMetering();
      break;
    default:
      meteredBrightness = ComputedWeightedSum(tileLuma, tileWeights);
  }
  if (firstFrame || instantConvergence) return meteredBrightness;
  return IIRFilterBrightness(meteredBrightness, prevSceneBrightnessEstimate, brightnessConvSpeed);
}

void CAEAFE::CalculateAverageBrightness(float& trimmedMean, float& p25, float& p75) {
  unsigned const rows = std::min(numTilesY, kRows), cols = std::min(numTilesX, kCols), n = rows * cols;
  if (n == 0) {
    trimmedMean = p25 = p75 = 0;
    return;
  }
  unsigned k = 0;
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) sortValues[k++] = tileLuma[y][x];
  std::sort(sortValues, sortValues + n);
  p25 = static_cast<float>(sortValues[((n - 1) * 25) / 100]);
  p75 = static_cast<float>(sortValues[((n - 1) * 75) / 100]);
  unsigned const m = std::min(cols, rows);
  unsigned const kept = n == m ? 1 : n - m;
  uint64_t sum = 0;
  for (unsigned i = 0; i < kept; ++i) sum += sortValues[i];
  trimmedMean = static_cast<float>(static_cast<double>(sum) / kept);
}

void CAEAFE::RankWindows(uint32_t (*values)[kCols], uint32_t (*ranks)[kCols]) {
  unsigned const rows = std::min(numTilesY, kRows), cols = std::min(numTilesX, kCols), n = rows * cols;
  for (unsigned i = 0; i < n; ++i) sortIndex[i] = i;
  // A stable sort by value: equal values keep their row-major order.
  std::stable_sort(sortIndex, sortIndex + n,
                   [&](uint32_t a, uint32_t b) { return values[a / cols][a % cols] < values[b / cols][b % cols]; });
  for (unsigned r = 0; r < n; ++r) ranks[sortIndex[r] / cols][sortIndex[r] % cols] = r;
}

uint32_t CAEAFE::ComputedWeightedSum(uint32_t (*values)[kCols], uint32_t (*weights)[kCols]) {
  unsigned const rows = std::min(numTilesY, kRows), cols = std::min(numTilesX, kCols);
  uint32_t sum = 0, weightSum = 0, plain = 0, taking = 0;
  if (outlierClipCnt) {
    uint32_t (*ranks)[kCols] = dynamicRanks;
    RankWindows(values, ranks);
    uint32_t const n = rows * cols;
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < cols; ++x) {
        if (n < outlierClipCnt || ranks[y][x] >= n - outlierClipCnt) continue;
        sum += values[y][x] * weights[y][x];
        weightSum += weights[y][x];
        plain += values[y][x];
        ++taking;
      }
    if (weightSum) return sum / weightSum;
    if (taking) return plain / taking;
    AE_ERR("%s: The sum of weights is 0.", Name());
    return 0;
  }
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) {
      sum += values[y][x] * weights[y][x];
      weightSum += weights[y][x];
      plain += values[y][x];
    }
  if (weightSum) return sum / weightSum;
  if (numTilesX * numTilesY != 0) return plain / (numTilesX * numTilesY);
  AE_ERR("%s: The sum of weights is 0.", Name());
  return plain;
}

void CAEAFE::AdjustTileWeightingMatrix(uint16_t statsHeight, uint16_t statsWidth, uint16_t rectHeight,
                                       uint16_t rectWidth) {
  // A zero rectangle (or window) side means no zoom on that axis.
  auto zoom = [](uint16_t stats, uint16_t rect) {
    if (rect == 0 || stats == 0) return 1.0f;
    return std::min(4.0f, std::max(1.0f, static_cast<float>(stats) / static_cast<float>(rect)));
  };
  float const zy = zoom(statsHeight, rectHeight), zx = zoom(statsWidth, rectWidth);
  if (zy == 1.0f && zx == 1.0f) {
    CenterWeightsRestore();
    return;
  }
  auto axis = [](float z, double* a) {
    double const d = 8.9 / z;
    double sum = 0;
    for (int k = 1; k <= 8; ++k) {
      a[k - 1] = std::erf(k / d) - (k > 1 ? std::erf((k - 1) / d) : 0.0);
      sum += a[k - 1];
    }
    for (int k = 0; k < 8; ++k) a[k] = a[k] * 63.94788 / sum;
  };
  double ay[8], ax[8];
  axis(zy, ay);
  axis(zx, ax);
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned j = 0; j < 8; ++j) {
      uint32_t const builtIn = AECentreWeight(7 - i, 7 - j);
      auto const w = static_cast<int32_t>(ay[i] * ax[j] * 0.5 + builtIn * 0.5 + 0.5);
      unsigned const rows[2] = {7 - i, 8 + i}, cols[2] = {7 - j, 8 + j};
      for (unsigned r : rows)
        for (unsigned c : cols) {
          centerWeightFDAE[r][c] = static_cast<uint16_t>(w);
          if (!tileWeightsSet) tileWeights[r][c] = static_cast<uint32_t>(w);
        }
    }
}

uint32_t CAEAFE::SceneAE(uint32_t, uint32_t) {
  sCAESceneDynamicMeteringParams const& p = sceneDynamicMeteringParams;
  unsigned const rows = std::min(numTilesY, 16u), cols = std::min(numTilesX, 16u);
  uint32_t total = 0, zoneSum[11] = {}, zoneCount[11] = {};
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) {
      total += tileLuma[y][x];
      uint8_t const z = Zone(y, x);
      if (z) zoneSum[z] += tileLuma[y][x], ++zoneCount[z];
    }
  uint32_t const centreCount = zoneCount[9] + zoneCount[10];
  int32_t const c = centreCount ? static_cast<int32_t>((zoneSum[9] + zoneSum[10]) / centreCount) : 0;
  int32_t const hi = std::min<int32_t>(c + (p.brightDivisor ? c / static_cast<int32_t>(p.brightDivisor) : 0), 255);
  int32_t const lo = std::max<int32_t>(c - (p.darkDivisor ? c / static_cast<int32_t>(p.darkDivisor) : 0), 0);
  double const den = 2 * hi < 256 ? 256.0 - 2 * hi : 1.0;
  int32_t cw = static_cast<int32_t>(p.centreWeight);
  uint32_t mask = 0, weight[9] = {};
  for (unsigned z = 1; z <= 8; ++z) {
    int32_t const a = zoneCount[z] ? static_cast<int32_t>(zoneSum[z] / zoneCount[z]) : 0;
    if (a > hi) {
      mask |= 1u << (z - 1);
      double const f = std::max((a < 255 ? 1.0 : 256.0 - a) / den, 0.5);
      weight[z] = static_cast<uint32_t>(AESaturate<int32_t>(f * p.brightZoneWeight));
    } else if (a < lo) {
      weight[z] = static_cast<uint32_t>(std::max<int32_t>(static_cast<int32_t>(p.darkZoneWeight) - a / 2, 0));
      cw -= static_cast<int32_t>(p.darkZoneCentrePenalty);
    } else {
      weight[z] = p.midZoneWeight;
    }
  }
  cw = std::max(cw, static_cast<int32_t>(p.midZoneWeight));
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) {
      uint8_t const z = Zone(y, x);
      if (z >= 1 && z <= 8) dynamicTileWeights[y][x] = weight[z];
      else if (z == 10) dynamicTileWeights[y][x] = static_cast<uint32_t>(cw);
      else if (z == 9) dynamicTileWeights[y][x] = static_cast<uint32_t>(cw - static_cast<int32_t>(p.ringWeightOffset));
    }
  sceneDynamicMeteringResult[0] = static_cast<uint32_t>(c);
  sceneDynamicMeteringResult[1] = mask;
  sceneDynamicMeteringResult[2] = numTilesX * numTilesY != 0 ? total / (numTilesX * numTilesY) : 0;
  sceneDynamicMeteringResult[3] = p.brightZoneWeight;
  return mask;
}

void CAEAFE::EstimateBrightnessForCS(uint64_t eit) {
  if (contextIndex >= kContextConfig5 || eit == 0) return;
  sEITParams const& c1 = eitBoundaries[1];
  sEITParams const& cur = eitBoundaries[contextIndex];
  if (!cur.maxHighAGC || !(c1.binningGain & 0xFFFF)) return;
  uint64_t const scale = uint64_t{c1.maxHighAGC / cur.maxHighAGC} *
                         ((cur.binningGain & 0xFFFF) / (c1.binningGain & 0xFFFF)) * ((maxEIT * 256) / eit);
  unsigned const rows = std::min(numTilesY, 16u), cols = std::min(numTilesX, 16u);
  uint64_t sum = 0;
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < cols; ++x) {
      uint64_t const v = (tileLuma[y][x] * scale >> 8) * centerWeightFDAE[y][x];
      uint32_t const x16 = static_cast<uint16_t>(v >> 6);
      uint32_t const gain = x16 == 0 ? 256 : x16 > 801 ? 1278 : static_cast<uint32_t>(Interpolate(kCurveIn, kCurveGain, 14, x16));
      sum += ((v >> 6) * gain) >> 8;
    }
  csBrightness = static_cast<uint32_t>(sum >> 8);
  if (meteringMode == kMeteringWindows && floatingWindowEnabled)
    csBrightness = static_cast<uint32_t>((meteredBrightness * scale) >> 8);
}

float CAEAFE::EstimateLuxLevel(float brightness, uint16_t gain, uint64_t eit) const {
  if (eit == 0) return 65535.0f;
  double const v = (gain / 256.0) *
                   (static_cast<double>(sensorClockHz) *
                    AESaturate<uint32_t>(std::ldexp(1.0, static_cast<int>(std::min(luxCalibShift, 64u))) *
                                         brightness * static_cast<double>(luxCalibK))) /
                   (static_cast<double>(eit) * 100000.0);
  return static_cast<float>(std::min(65535.0, v));
}

void CAEAFE::CalculateFlashLTMAdjustment() {
  if (!flashLTMEnable) {
    flashLTMAdjustment = 1.0f;
    return;
  }
  uint32_t const w = ComputedWeightedSum(tileLuma, flashLTMWeights);
  flashLTMAdjustment = flashLTMReference / (w ? static_cast<float>(w) : 1.0f);
}
