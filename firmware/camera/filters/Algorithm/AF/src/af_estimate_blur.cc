// The lens-position estimate and the early out on the blur measure's
// tiles. A tile's curves are two sharpness metrics (A, B) that rise toward
// focus and the difference D - C, which falls toward focus and is flipped
// before use. Tile t of object o at step p lies at p x 64 + 4 t + o; at
// most 16 tiles and 256 positions are read.
#include <cmath>
#include <cstring>

#include "af_sort.h"
#include "camera/af_engine.h"

namespace {

// Sixteen tiles at a pitch of 4 fill the 64 entries of a step; a tile index of 16 would land on
// tile 0 of the next step.
constexpr uint32_t kMaxTiles = 16, kMaxPos = 256;

struct sTileRecord {
  uint32_t tile, metric;
  int32_t peak;
  double quality;
};

// The cast truncates toward zero, so the half is added away from zero first: 2.5 becomes 3 and
// -2.5 becomes -3.
int32_t RoundHalfAway(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace

// Rates three curves per tile, keeps the best as the tile's record, and takes a percentile over
// the peaks. The weights are used for the debug record only.
uint16_t CAFAFE::tensorFocusLensPositionBlurM(uint16_t o, double const* const* metrics, uint32_t count,
                                              uint8_t const* weights, uint16_t const* pos, uint32_t n,
                                              sAFMatrixFocusDebug* dbg) {
  mMatrixModeWindowID = -1;
  if (dbg) dbg->estimatorKind = 0;
  count = count < kMaxTiles ? count : kMaxTiles;
  n = n < kMaxPos ? n : kMaxPos;
  if (!count || !metrics || !pos || o >= kObjects) return 0;
  // All four metrics are needed, since the third curve is built from the last two.
  for (int m = 0; m < 4; ++m)
    if (!metrics[m]) return 0;
  uint16_t const ct = mMatrixParams[3], percentile = mMatrixParams[0];
  // Only feeds the valid flag in the debug record; tiles below it still take part in the estimate.
  double const threshold = static_cast<double>(ct) * ct;
  sTileRecord rec[kMaxTiles];
  double q[kMaxTiles][3];
  int32_t peaks[kMaxTiles][3];
  bool valid[kMaxTiles];
  static double curve[3][kMaxPos], smooth[kMaxPos];  // scratch of the engine's task
  int16_t const len = static_cast<int16_t>(n);
  for (uint32_t t = 0; t < count; ++t) {
    for (uint32_t p = 0; p < n; ++p) {
      // Tile 2 of object 1 at step 3 is read from 192 + 8 + 1 = 201.
      size_t const at = p * 64 + 4 * t + o;
      curve[0][p] = metrics[0][at];
      curve[1][p] = metrics[1][at];
      curve[2][p] = metrics[3][at] - metrics[2][at];
    }
    // Must come before the smoothing and the peak search, which expect a curve that rises toward
    // focus like the other two.
    blurCurveFlipDBL(curve[2], len);
    for (int k = 0; k < 3; ++k) {
      std::memcpy(smooth, curve[k], n * sizeof smooth[0]);
      focusCurveSmoothDBL(smooth, len);
      q[t][k] = focusCurveQualityCheckDBL(smooth, len);
      peaks[t][k] = PeakPredictGaussDBL(curve[k], pos, static_cast<int32_t>(n));
      // A peak on either end of the scan loses its quality but keeps its position, so it can still
      // enter the percentile below.
      if (n && (peaks[t][k] == pos[0] || peaks[t][k] == pos[n - 1])) q[t][k] = 0;
    }
    // The strict compare gives ties to the lower index, so a tile with all qualities at 0 reports
    // metric 0.
    uint32_t best = 0;
    for (uint32_t k = 1; k < 3; ++k)
      if (q[t][k] > q[t][best]) best = k;
    valid[t] = threshold < q[t][best];
    rec[t] = {t, best, peaks[t][best], q[t][best]};
  }
  sTileRecord sorted[kMaxTiles];
  std::memcpy(sorted, rec, count * sizeof rec[0]);
  SortDescending(sorted, count, [](sTileRecord const& r) { return r.quality; });

  // Sized for three peaks a tile, which the first branch below can store.
  double kept[3 * kMaxTiles];
  uint32_t m = 0;
  int32_t result;
  if (!mTensor.restrictFilters && mSingleAFFlag && o == 1 && mTensor.blurSpecialDisable == 0) {
    // Every metric's peak of every tile; scattered peaks give no estimate.
    for (uint32_t t = 0; t < count; ++t)
      for (int k = 0; k < 3; ++k)
        if (peaks[t][k] > 1 && peaks[t][k] <= 255) kept[m++] = peaks[t][k];
    SortDescending(kept, m, [](double v) { return v; });
    if (m == 0) {
      result = 0;
    } else if (m == 1) {
      // One peak has no spread to measure, and the deviation below would divide by m - 1 = 0.
      result = static_cast<int32_t>(kept[0]);
    } else {
      float mean = 0;
      for (uint32_t i = 0; i < m; ++i) mean += static_cast<float>(kept[i]);
      mean /= static_cast<float>(m);
      float var = 0;
      for (uint32_t i = 0; i < m; ++i) var += (static_cast<float>(kept[i]) - mean) * (static_cast<float>(kept[i]) - mean);
      float const sd = std::sqrt(var / static_cast<float>(m - 1));
      // Peaks 100, 110, 120 have a deviation of 10 and go on to the percentile. Peaks 20 and 120
      // have one of about 70.7, above 50, and give 0.
      result = sd > 50.0f ? 0 : RoundHalfAway(computePercentileDBL(kept, m, percentile));
    }
  } else {
    // Uses only the best metric's peak of each tile. Position 1 is left out here, while
    // PositionPercentile in the filter-bank form keeps it.
    for (uint32_t i = 0; i < count; ++i)
      if (sorted[i].peak > 1 && sorted[i].peak <= 255) kept[m++] = sorted[i].peak;
    SortDescending(kept, m, [](double v) { return v; });
    if (m == 0) kept[m++] = 0;
    result = RoundHalfAway(computePercentileDBL(kept, m, percentile));
  }
  if (result < 0) result = 0;
  if (result > 255) result = 255;
  mMatrixModeWindowID = static_cast<int32_t>(sorted[0].tile);
  for (uint32_t i = 0; i < count; ++i) mWindowIdsByQuality[i] = sorted[i].tile;
  // Set on every completed estimate, whichever branch produced the position.
  mMatrixModeUsedOverrideDefaultPosition = 1;
  if (dbg) {
    dbg->lensPosition = static_cast<uint16_t>(result);
    for (uint32_t i = 0; i < kMaxTiles; ++i) {
      bool const has = i < count;
      dbg->windowId[i] = static_cast<uint8_t>(i);
      dbg->windowPos[i] = has ? static_cast<uint32_t>(rec[i].peak) : 0;
      dbg->windowWeight[i] = has && weights ? weights[i] : 0;
      dbg->windowValid[i] = has && valid[i];
      dbg->bestFilter[i] = has ? rec[i].metric : 0;
      dbg->blurQuality[0][i] = has ? q[i][0] : 0;
      dbg->blurQuality[1][i] = has ? q[i][1] : 0;
      // The quality of the flipped difference goes to row 3, not to row 2.
      dbg->blurQuality[3][i] = has ? q[i][2] : 0;
    }
  }
  return static_cast<uint16_t>(result);
}

// Applies the drop count to metrics A and B only, and either one reaching the required weight is
// enough.
bool CAFAFE::tensorBlurMSharpnessEarlyOut(uint16_t o, double const* const* metrics, uint32_t count,
                                          uint8_t const* weights, uint32_t n, sAFMatrixFocusDebug* dbg) {
  count = count < kMaxTiles ? count : kMaxTiles;
  n = n < kMaxPos ? n : kMaxPos;
  // With no tiles the required weight is 0, so both metrics pass and the answer is true.
  if (o >= kObjects || !weights) count = 0;
  uint64_t sum = 0;
  for (uint32_t t = 0; t < count; ++t) sum += weights[t];
  uint64_t const required = sum * mMatrixParams[0];
  double const ratio = mMatrixParams[2];
  bool passed[2] = {};
  for (int m = 0; m < 2; ++m) {
    uint64_t got = 0;
    for (uint32_t t = 0; t < count && metrics && metrics[m]; ++t) {
      // Starting from 0 lets the loop take the first non-negative sample as the reference without
      // a special case.
      double ref = 0;
      uint32_t drops = 0;
      for (uint32_t p = 0; p < n; ++p) {
        double const s = metrics[m][p * 64 + 4 * t + o];
        if (s >= ref) {
          ref = s, drops = 0;
        } else if (s * 64 < ref * ratio) {
          ++drops;
        }
      }
      // Holds the count of the last tile examined, capped at 255 to fit the byte.
      mBlurMEarlyOutCount[m] = static_cast<uint8_t>(drops > 255 ? 255 : drops);
      if (drops >= mMatrixParams[1]) got += weights[t];
    }
    passed[m] = got * 100 >= required;
  }
  if (dbg) {
    for (int m = 0; m < 2; ++m) {
      dbg->blurEarlyOutPass[m] = passed[m];
      dbg->blurEarlyOutCount[m] = mBlurMEarlyOutCount[m];
      dbg->blurEarlyOutWeight[m] = static_cast<double>(required);
    }
  }
  return passed[0] || passed[1];
}
