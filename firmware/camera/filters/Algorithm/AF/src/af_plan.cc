// The search plan of the next one-shot scan (see camera/af_plan.h).
#include "camera/af_plan.h"

#include <cmath>
#include <cstring>

#include "af_log.h"

namespace {

// The position-to-search-space map and its inverse.
struct sMap {
  // At most one of the two flags is set; with neither, the map is two straight pieces that meet at
  // K.
  bool linear = false, hyperbolic = false;
  float K, A, B;
  explicit sMap(sAFSearchPlan const& p) : K(p.searchKnee), A(p.searchGainLow), B(p.searchGainHigh) {
    // A knee of 0 means that no curve is given: peak prediction then searches in plain positions,
    // other scans take a built-in hyperbola.
    if (K == 0) {
      if (p.bPeakPrediction) {
        linear = true;
        return;
      }
      K = 255, A = 0, B = 900;
    }
    // The negated test sends a NaN gain to the hyperbola as well as zero and negative ones.
    hyperbolic = !(A > 0);
  }
  // Even steps in g's output become uneven lens steps once inv takes them back. With K 100, A 2
  // and B 0.5, position 140 gives 200 + 20 = 220.
  float g(float x) const {
    if (linear) return x;
    if (hyperbolic) {
      // The pole B maps to infinity on K's side.
      if (x == B) return std::copysign(INFINITY, K);
      return K / (B - x) - 1;
    }
    return x <= K ? A * x : A * K + B * (x - K);
  }
  // Has to mirror g branch by branch: in the same example 220 lies above A * K = 200, so it
  // returns 100 + 20 / 0.5 = 140.
  float inv(float v) const {
    if (linear) return v;
    if (hyperbolic) return B - K / (v + 1);
    return v <= A * K ? v / A : K + (v - A * K) / B;
  }
};

uint8_t Position(float t, sAFSearchPlan const& p) {
  // A map that met its pole gives no number: the lowest position.
  if (!std::isfinite(t)) return static_cast<uint8_t>(p.searchPosMin);
  float const r = t + 0.5f;
  // The range is tested before the cast, because converting a negative or too large float to an
  // unsigned integer is undefined in C++.
  uint32_t v = r > 0 ? (r < 4.0e9f ? static_cast<uint32_t>(r) : 0xFFFFFFFFu) : 0;
  // The maximum is applied last, so it wins if the two limits cross.
  if (v < p.searchPosMin) v = p.searchPosMin;
  if (v > p.searchPosMax) v = p.searchPosMax;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

// The floor lifts the low end except with the new statistics or orientation 4. Starting at the low
// end lets setupSearchPositions plan a scan without a wrap.
void getDefaultFocusScanRange(sAFSearchPlan& p, bool newStats, uint32_t orientation) {
  p.scanRangeLow = p.searchPosMin;
  if (!newStats && orientation != 4 && p.scanRangeLow < p.scanRangeFloor) p.scanRangeLow = p.scanRangeFloor;
  p.scanStart = p.scanRangeLow;
}

// These fractions of 255 become the cut in AFRestrictPlan: mode 1 keeps about 128 to 255, mode 2
// about 0 to 102, and other modes are not cut.
void AFRangeRestrictionFractions(sAFSearchPlan& p, uint32_t mode) {
  p.rangeRestrictHigh = mode == 2 ? 0.4f : 1.0f;
  p.rangeRestrictLow = mode == 1 ? 0.5f : 0.0f;
}

// Spaces N positions evenly in map space from scanStart, wrapping from the high end to the low
// end. bScanStartsAtLow must already match scanStart.
void computeAFSearchPositions(sAFSearchPlan& p) {
  uint32_t const N = p.numSearchPositions > 256 ? 256 : p.numSearchPositions;
  p.numSearchPositions = N;
  if (N == 0) return;
  // From the low end, N - 1 gaps reach both ends; from a middle start the range is a closed circle
  // with N gaps.
  uint32_t const d = p.bScanStartsAtLow ? N - 1 : N;
  if (d == 0) {  // one position starting at the low end: that position
    p.searchPos[0] = static_cast<uint8_t>(p.scanStart > 255 ? 255 : p.scanStart);
    return;
  }
  sMap const m(p);
  float const end = m.g(static_cast<float>(p.scanRangeHigh));
  float const span = end - m.g(static_cast<float>(p.scanRangeLow));
  float const first = m.g(static_cast<float>(p.scanStart));
  for (uint32_t k = 0; k < N; ++k) {
    float t = first + span * static_cast<float>(k) / static_cast<float>(d);
    if (t > end) {
      t -= span;  // wrapped past the far end
    } else if (N > 1 && first + span * static_cast<float>(k) / static_cast<float>(N - 1) > end) {
      p.searchPos[k] = static_cast<uint8_t>(p.scanRangeHigh > 255 ? 255 : p.scanRangeHigh);
      continue;
    }
    p.searchPos[k] = Position(m.inv(t), p);
  }
}

// Lays out even steps from 0 to 255, bends them through the slope and knee, and rescales the
// largest to 255. False means the basic plan was made instead, which also keeps
// setupSearchPositions from narrowing it.
bool computeNewStatsAFSearchPositions(sAFSearchPlan& p, sAFStatsConfig const& c, uint32_t index, float stepScale) {
  if (index > 7) {
    CLogger::Error("ERR: ", AF_FILTER_SOURCE, __LINE__, "AF configuration index %u out of range: the basic plan\n", static_cast<unsigned>(index));
    computeAFSearchPositions(p);
    return false;
  }
  if (!(stepScale > 0) || !std::isfinite(stepScale)) stepScale = 1.0f;
  float step = static_cast<float>(static_cast<double>(c.depthOfField[index]) / stepScale * c.stepFactor[index]);
  // Written as a negation so that NaN becomes 1 too.
  if (!(step >= 1.0f)) step = 1.0f;  // at most 256 positions
  // Being static, these arrays are shared between calls, so two calls must not overlap.
  static float u[256], v[256];  // scratch of the filter's task
  uint32_t n = 0;
  u[n++] = 0;
  for (uint32_t k = 1; n < 255; ++k) {
    float const v = step * static_cast<float>(k);
    // Stopping at 252 keeps the last regular step at least 3 below the closing 255: a step of 50
    // gives 0, 50, 100, 150, 200, 250, 255.
    if (!(v <= 252.0f)) break;
    u[n++] = v;
  }
  u[n++] = 255.0f;
  float const slope = c.slope[index], knee = static_cast<float>(c.knee[index]);
  float M = -INFINITY;
  for (uint32_t k = 0; k < n; ++k) {
    // With slope 2 and knee 50, step 60 gives 30 and step 200 gives 50 + 100 = 150; both pieces
    // give 50 at step 100.
    if (slope > 0)
      v[k] = u[k] <= slope * knee ? u[k] / slope : knee + (u[k] - slope * knee);
    else
      v[k] = 1 - knee / (u[k] + 1);
    if (v[k] > M) M = v[k];
  }
  // The hyperbolic form can end here: a knee of 256 makes even the last value 1 - 256 / 256 = 0,
  // leaving nothing to scale by.
  if (!(M > 0) || !std::isfinite(M)) {
    CLogger::Error("ERR: ", AF_FILTER_SOURCE, __LINE__, "AF search steps map to nothing: the basic plan\n");
    computeAFSearchPositions(p);
    return false;
  }
  for (uint32_t k = 0; k < n; ++k) {
    // Continuing that example, M is 205, so 30 becomes 37 and 150 becomes 187. Negative values
    // from the hyperbolic form become 0.
    float const r = v[k] * 255.0f / M + 0.5f;
    p.searchPos[k] = p.searchLut[k] = static_cast<uint8_t>(r > 0 ? static_cast<uint32_t>(r) : 0);
  }
  p.numSearchPositions = p.searchLutCount = n;
  return true;
}

// Keeps the entries between those nearest to a and b, plus up to two on each side, ordered from a
// towards b. For 0, 10 to 100 with a 50 and b 30, the result runs from 70 down to 10.
void AFCutPlan(sAFSearchPlan& p, int a, int b) {
  uint32_t const N = p.numSearchPositions > 256 ? 256 : p.numSearchPositions;
  if (N == 0) return;
  auto nearest = [&](int x) {
    uint32_t best = 0;
    // The strict comparison keeps the earlier entry on a tie.
    for (uint32_t i = 1; i < N; ++i)
      if (std::abs(p.searchPos[i] - x) < std::abs(p.searchPos[best] - x)) best = i;
    return static_cast<int>(best);
  };
  int const iA = nearest(a), iB = nearest(b);
  // Both ends on one entry give no direction, so the plan stays whole.
  if (iA == iB) return;
  int const dir = iB > iA ? 1 : -1, last = static_cast<int>(N) - 1;
  auto inside = [&](int i) { return i < 0 ? 0 : i > last ? last : i; };
  int const from = inside(iA - 2 * dir), to = inside(iB + 2 * dir);
  // A separate copy is needed because a reversed walk would overwrite entries it has yet to read.
  uint8_t kept[256];
  uint32_t n = 0;
  for (int i = from;; i += dir) {
    kept[n++] = p.searchPos[i];
    if (i == to) break;
  }
  std::memset(p.searchPos, 0, sizeof p.searchPos);
  std::memcpy(p.searchPos, kept, n);
  p.numSearchPositions = n;
}

// Needs a finished plan and the fractions of the same mode. The flag is set even if the cut
// changes nothing.
void AFRestrictPlan(sAFSearchPlan& p, uint32_t mode) {
  p.bRangeRestricted = 0;
  if (mode != 1 && mode != 2) return;
  p.bRangeRestricted = 1;
  AFCutPlan(p, static_cast<int>(std::lround(p.rangeRestrictLow * 255.0f)),
            static_cast<int>(std::lround(p.rangeRestrictHigh * 255.0f)));
}

namespace {

// The matrix estimator's default position from the frame's three lens
// floats and the device's tilt: a + c flat on its face, b + c on its back.
uint16_t TiltDefaultPosition(sAFSetupInput const& in) {
  float const a = in.lensFloats[0], b = in.lensFloats[1], c = in.lensFloats[2];
  // Gravity of -1 gives a + c, +1 gives b + c, and 0 the midpoint: 20, 40 and 5 give 35.
  float const p = (b - a) * 0.5f * (1.0f + in.gravityZ) + a + c;
  if (!std::isfinite(p)) return 42;
  long const r = std::lround(p);
  return r < 0 || r > 126 ? 42 : static_cast<uint16_t>(r);
}

}  // namespace

void setupSearchPositions(sAFSearchPlan& p, CAFAFE& e, sAFSetupInput const& in) {
  if (p.scanStart < p.scanRangeLow) p.scanStart = p.scanRangeLow;
  if (p.scanStart > p.scanRangeHigh) p.scanStart = p.scanRangeHigh;
  // Taken after the clamps, since the spacing and the early-out setting both depend on the final
  // start.
  p.bScanStartsAtLow = p.scanRangeLow == p.scanStart;
  AFRangeRestrictionFractions(p, in.restrictionMode);
  sAFStatsConfig const& config = e.StatsConfig();
  if (in.newStats) {
    bool const steps = computeNewStatsAFSearchPositions(p, config, in.configIndex, in.stepScale);
    AFRestrictPlan(p, in.restrictionMode);
    // The narrowing request is used up here even when no positions came with it; after a fallback
    // or a range restriction it stays pending.
    if (steps && p.bNarrowSearch && !p.bRangeRestricted) {
      p.bNarrowSearch = 0;
      int32_t const n = in.pdafPositionCount > 32 ? 32 : in.pdafPositionCount;
      if (n >= 1 && in.pdafPositions) AFCutPlan(p, in.pdafPositions[0], in.pdafPositions[n - 1]);
    }
  } else {
    computeAFSearchPositions(p);
    AFRestrictPlan(p, in.restrictionMode);
  }

  bool const adaptive = in.adaptiveSearch || in.adaptiveTracking;
  uint16_t* m = p.matrixModeConfig;
  m[0] = in.adaptiveSearch && in.sceneWord <= 50 ? 50 : 75;
  m[1] = adaptive ? 1 : kAFPlainScanDrops;
  m[2] = kAFPlainScanDropRatio;
  p.tensorQualityPercentile = 75;
  // The contrast threshold falls with the gain; past a gain of 126 it
  // would go below zero, which the 16-bit field cannot hold: 0 (every
  // curve with any contrast counts).
  long const threshold = std::lround(-in.hintGain / 6.0f + 21.0f);
  m[3] = static_cast<uint16_t>(threshold < 0 ? 0 : threshold > 0xFFFF ? 0xFFFF : threshold);
  m[4] = TiltDefaultPosition(in);

  if (in.newStats) {
    p.tensorMinQuality = config.minQuality;
    p.tensorScanParam = config.scanParam;
    if (in.adaptiveSearch) {
      uint16_t const own = static_cast<uint16_t>(in.defaultPositionWord);
      // The frame's own word replaces the tilt estimate when it is 1 to 126; otherwise the
      // configured default does.
      m[4] = own == 0 || own > 126 ? config.defaultPosition : own;
    }
    uint32_t const aps = in.apsRunMode;
    p.bTensorApsRunMode = in.adaptiveSearch && aps != 0 && aps != 2 && aps != 4 && aps != 9;
    bool const focusNow = in.focusNowType == 1 || in.focusNowType == 2;
    p.bTensorRestrictFilters = focusNow;
    if (focusNow && !in.adaptiveTracking) p.tensorMinQuality = 100.0f;
    p.bTensorAltQuality = in.altQuality || (in.multiCamFocus && in.partnerAltQuality);
    p.tensorAltMinQuality = 4250.0f;
    p.tensorAltQualityLimit = in.sceneWord;
    // Comes after the alternative-quality flag is settled and overrides the configured minimum.
    if (in.adaptiveTracking && !p.bTensorAltQuality && focusNow) {
      p.tensorQualityPercentile = 75;
      p.tensorMinQuality = 20000.0f;
      m[0] = 50;
    }
    p.tensorSelectMode = 1;
    p.bTensorSetupFlag = in.pdafAssist;
    p.tensorBlurSpecialDisable = in.lensId;
    e.TensorModeConfigSet(p.tensorMinQuality, p.bTensorAltQuality, p.tensorAltMinQuality, p.tensorSelectMode,
                          p.tensorAltQualityLimit, p.bTensorRestrictFilters, p.tensorScanParam, p.searchLut,
                          p.searchLutCount, p.tensorQualityPercentile, p.bTensorSetupFlag, p.bTensorApsRunMode,
                          p.tensorBlurSpecialDisable);
  }
  e.PeakPredictionEnable(p.bPeakPrediction != 0);
  // Adaptive scans pass 2 here although m[1] is 1; plain scans pass the same count to both.
  e.SetEarlyOutParam(1, p.bScanStartsAtLow, static_cast<uint8_t>(adaptive ? 2 : m[1]), static_cast<uint8_t>(m[2]));
  // Sent after the last override of m, so the engine gets the final values.
  e.MatrixModeConfigSet(m);
  uint16_t const n = static_cast<uint16_t>(p.numSearchPositions > 256 ? 256 : p.numSearchPositions);
  if (!in.adaptiveSearch || e.CanSetOneShotSearchPositions()) e.SetSearchPosition(p.searchPos, n);
  if (in.adaptiveSearch && in.bandWeightA && in.bandWeightB) {
    bool any = false;
    // The cast drops fractions, so weights that all lie strictly between -1 and 1 count as none.
    // Both of the caller's arrays are then overwritten with 1.
    for (int i = 0; i < 16; ++i) any = any || static_cast<int64_t>(in.bandWeightA[i]) != 0;
    if (!any)
      for (int i = 0; i < 16; ++i) in.bandWeightA[i] = in.bandWeightB[i] = 1.0f;
    e.SetOneShotJitterWinWeights(in.bandWeightA, in.bandWeightB,
                                 static_cast<uint16_t>(in.numHintWindows > 16 ? 16 : in.numHintWindows));
  }
}
