// The lens-position estimators a scan asks at its end, and the early outs
// it asks each step: the matrix form (one score a window and position, a
// parabola a window, a weighted percentile across the windows), the
// filter-bank form (the best filter of each window by the quality of its
// curve, a Gaussian peak a window, a choice among the windows by
// quality), the single-curve form and the mean-of-maxima form.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "af_log.h"
#include "af_sort.h"
#include "camera/af_engine.h"

namespace {

// Every estimator clips its window and position counts to these two values, because the stack
// arrays and static scratch curves are sized by them.
constexpr uint32_t kMaxWin = 16, kMaxPos = 256;

// Returns the smaller of the two, so a count above the limit is cut and the surplus windows or
// positions are ignored.
uint32_t Clip(uint32_t v, uint32_t hi) { return v < hi ? v : hi; }

// Walks a curve from its first sample keeping the highest sample seen as
// the reference; a sample below it counts as a drop when it fell under
// dropRatio / 64 of it; a new highest sample clears the count.
uint32_t DropCount(uint64_t const* m, uint32_t stride, uint32_t w, uint32_t n, uint16_t dropRatio) {
  // A single sample has nothing to drop from, and n = 0 must not reach the read of m[w].
  if (n < 2) return 0;
  uint64_t ref = m[w];
  uint32_t drops = 0;
  for (uint32_t p = 1; p < n; ++p) {
    uint64_t const s = m[p * stride + w];
    if (s >= ref) {
      ref = s;
      // An equal sample also clears the count, so what is returned is the drops since the last
      // time the curve reached its maximum. Samples between the limit and the reference neither
      // add nor clear, so the drops need not be adjacent. With dropRatio 48 and a reference of
      // 100, 74 counts (4736 < 4800) and 75 does not.
      drops = 0;
    } else if (s * 64 < ref * dropRatio) {
      ++drops;
    }
  }
  return drops;
}


// The positions in 1-255 of `peaks`, highest first, and their percentile
// rounded half away from zero; none kept gives the single sample 0.
uint16_t PositionPercentile(int32_t const* peaks, uint32_t n, uint16_t percentile) {
  // Holds at most 16 entries, so n must already be clipped to kMaxWin by the caller.
  uint64_t kept[kMaxWin];
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (peaks[i] >= 1 && peaks[i] <= 255) kept[m++] = static_cast<uint64_t>(peaks[i]);
  SortDescending(kept, m, [](uint64_t v) { return v; });
  // Keeps the percentile from running on an empty set; the result is then position 0.
  if (m == 0) kept[m++] = 0;
  float const v = CAFAFE::computePercentile(kept, m, percentile);
  long const r = std::lround(v);
  return static_cast<uint16_t>(r < 0 ? 0 : r);
}

}  // namespace

// Works in two stages: each window with enough contrast gets a predicted peak, then the weighted
// percentile over those peaks picks one window. The position returned is therefore the peak of a
// real window, not a blend of several. On the default path the window ID stays -1 and dbg is not
// written.
uint16_t CAFAFE::matrixFocusLensPosition(uint64_t const* m, uint32_t stride, uint8_t const* weights, uint32_t windows,
                                         uint16_t const* pos, uint32_t n, sAFMatrixFocusDebug* dbg) {
  mMatrixModeWindowID = -1;
  windows = Clip(windows, kMaxWin), n = Clip(n, kMaxPos);
  // Entry 0 is the percentile in percent, entry 3 the contrast a window must exceed in percent of
  // its maximum, and entry 4, read further down, the default lens position.
  uint16_t const contrast = mMatrixParams[3], percentile = mMatrixParams[0];
  uint32_t keys[kMaxWin];
  uint32_t nk = 0, total = 0;
  if (m && weights && pos && windows && stride >= windows) {
    // With fewer than two positions no window is examined, so total stays 0 and the default
    // position is returned.
    for (uint32_t w = 0; w < windows && n >= 2; ++w) {
      uint64_t max = m[w], min = m[w];
      for (uint32_t p = 1; p < n; ++p) {
        uint64_t const s = m[p * stride + w];
        if (s > max) max = s;
        if (s < min) min = s;
      }
      // Tests (max - min) / max against contrast percent without dividing, so an all-zero window
      // simply fails. With contrast 20 and a maximum of 200, a minimum of 150 passes (5000 > 4000)
      // and 160 does not (4000 > 4000 is false).
      if (!((max - min) * 100 > max * contrast)) continue;
      total += weights[w];
      static uint64_t curve[kMaxPos];  // scratch of the engine's task
      // Gathers one window's column into adjacent samples, since PeakPredict takes a plain curve
      // without a stride.
      for (uint32_t p = 0; p < n; ++p) curve[p] = m[p * stride + w];
      uint32_t const peak = PeakPredict(curve, pos, static_cast<int32_t>(n));
      // Packs position, weight and window into one integer so that a plain compare gives the sort
      // order. Position 120, weight 3 and window 5 give 120 * 65536 + 3 * 256 + 5 = 7865093. The
      // weight and the window each fit their 8 bits; the position has to fit the upper 16.
      keys[nk++] = peak * 65536u + uint32_t{weights[w]} * 256u + w;
    }
  }
  // Also taken when windows passed the contrast test but all had weight 0. Past this point at
  // least one key exists, so nk - 1 cannot wrap.
  if (total == 0) {
    mMatrixModeUsedOverrideDefaultPosition = 1;
    // A non-negative override wins over the configured default; a negative one means no override
    // is set.
    return mMatrixModeDefaultPositionOverride >= 0 ? static_cast<uint16_t>(mMatrixModeDefaultPositionOverride)
                                                   : mMatrixParams[4];
  }
  // Ascending by predicted position, then weight, then window.
  for (uint32_t i = 1; i < nk; ++i)
    for (uint32_t j = i; j > 0 && keys[j - 1] > keys[j]; --j) {
      uint32_t const t = keys[j];
      keys[j] = keys[j - 1];
      keys[j - 1] = t;
    }
  // The last key is the fallback, used when the running weight never reaches the wanted share, as
  // with a percentile above 100.
  uint32_t sel = nk - 1, acc = 0;
  for (uint32_t i = 0; i < nk; ++i) {
    acc += (keys[i] >> 8) & 0xFF;
    // Compares accumulated weight with the percentile's share of the total, in 64 bits. For
    // positions 100, 120, 140 with weights 1, 2, 1 and percentile 50, the sums give 100 >= 200
    // false, then 300 >= 200 true, so 120 is chosen.
    if (uint64_t{acc} * 100 >= uint64_t{total} * percentile) {
      sel = i;
      break;
    }
  }
  uint16_t const result = static_cast<uint16_t>(keys[sel] >> 16);
  mMatrixModeWindowID = static_cast<int32_t>(keys[sel] & 0xFF);
  mMatrixModeUsedOverrideDefaultPosition = 0;
  if (dbg) {
    dbg->lensPosition = result;
    dbg->windowCount = static_cast<uint16_t>(windows);
    // The debug record has room for 20 positions a window, while the estimate itself may have used
    // up to 256.
    dbg->positionCount = static_cast<uint16_t>(Clip(n, 20));
    dbg->selectedWindow = static_cast<uint32_t>(mMatrixModeWindowID);
    // Slots follow the sorted order of the keys, not the window number; windowId tells which
    // window a slot belongs to.
    for (uint32_t i = 0; i < kMaxWin; ++i) {
      bool const has = i < nk;
      dbg->windowPos[i] = has ? keys[i] >> 16 : 0;
      dbg->windowWeight[i] = has ? (keys[i] >> 8) & 0xFF : 0;
      dbg->windowId[i] = has ? keys[i] & 0xFF : 0;
      dbg->windowValid[i] = has;
    }
    for (uint32_t p = 0; p < 20; ++p) dbg->scanPos[p] = p < n ? pos[p] : 0;
    for (uint32_t i = 0; i < 320; ++i) {
      uint32_t const w = i / 20, p = i % 20;
      dbg->scores[i] = w < windows && p < n ? m[p * stride + w] : 0;
    }
  }
  return result;
}

// Answers true once the windows whose curves have dropped often enough hold the required share of
// the weight. Missing input, no windows or a stride too small also answer true.
bool CAFAFE::matrixFocusEarlyOut(uint64_t const* m, uint32_t stride, uint8_t const* weights, uint32_t windows,
                                 uint32_t n) const {
  windows = Clip(windows, kMaxWin), n = Clip(n, kMaxPos);
  if (!m || !weights || !windows || stride < windows) return true;
  uint64_t sum = 0, passed = 0;
  for (uint32_t w = 0; w < windows; ++w) {
    sum += weights[w];
    // Entry 2 is the drop ratio in 64ths and entry 1 the number of drops a window needs.
    if (DropCount(m, stride, w, n, mMatrixParams[2]) >= mMatrixParams[1]) passed += weights[w];
  }
  // Weights 1, 1, 2 with a share of 50 percent pass when only the third window has dropped (200 >=
  // 200). If all weights are 0, both sides are 0 and the answer is true.
  return passed * 100 >= sum * mMatrixParams[0];
}

namespace {

// Carries the window number along with its result, so that the window is still known after the
// records are sorted by quality.
struct sWinRecord {
  uint32_t window, filter;
  int32_t peak;
  uint64_t quality;
};

// The best filter of one curve set by quality (lower index on ties): all
// ten, or 2-3 restricted (0-3 when widened). `quality[f]` is filled.
uint32_t BestFilter(uint64_t const* quality, bool restrict, bool wide, uint32_t filters = 10) {
  uint32_t lo = 0, hi = filters - 1;
  // A restricted choice ignores `filters` and uses fixed bounds, so the caller's quality array
  // must be filled up to index 3.
  if (restrict) lo = wide ? 0 : 2, hi = 3;
  uint32_t best = lo;
  for (uint32_t f = lo + 1; f <= hi; ++f)
    if (quality[f] > quality[best]) best = f;
  return best;
}

// The qualities of ten curves (smoothed) and, widened, a curve whose
// Gaussian peak lies on the first or last position gets quality 0.
void Qualities(uint64_t const* const* curves, uint16_t const* pos, uint32_t n, bool wide, uint64_t* q,
               int filters = 10) {
  static uint64_t s[kMaxPos];  // scratch of the engine's task
  // Entries past the filters in use are set to 0 so that callers can copy all ten into the debug
  // record.
  for (int f = filters; f < 10; ++f) q[f] = 0;
  for (int f = 0; f < filters; ++f) {
    // Smoothing works on a copy because the Gaussian peak below, and the caller's later one, need
    // the unsmoothed curve. n must not exceed kMaxPos.
    std::memcpy(s, curves[f], n * sizeof s[0]);
    CAFAFE::focusCurveSmooth(s, static_cast<int16_t>(n));
    q[f] = CAFAFE::focusCurveQualityCheck(s, static_cast<int16_t>(n));
    // Testing n first keeps pos[n - 1] from wrapping on an empty scan.
    if (wide && n) {
      int32_t const g = CAFAFE::PeakPredictGauss(curves[f], pos, static_cast<int32_t>(n));
      if (g == pos[0] || g == pos[n - 1]) q[f] = 0;
    }
  }
}

}  // namespace

uint16_t CAFAFE::tensorFocusLensPosition(uint64_t const* const* filters, uint32_t stride, uint8_t const* weights,
                                         uint32_t windows, uint16_t const* pos, uint32_t n, sAFMatrixFocusDebug* dbg,
                                         bool wide) {
  // The stride is checked here because TensorEstimate does not check it; windows spaced wider than
  // the stride would read samples of the next position.
  if (stride < Clip(windows, kMaxWin)) {
    mMatrixModeWindowID = -1;
    if (dbg) dbg->estimatorKind = 0;
    return 0;
  }
  return TensorEstimate(filters, 10, stride, 1, 0, weights, windows, pos, n, dbg, wide);
}

// Maps the tile layout onto the shared estimator with a stride of 64, a pitch of 4 and the object
// as offset. Tile 3 of object 1 at step 2 is read from 128 + 12 + 1 = 141. Six filters are used,
// and `first` takes the place of `wide`.
uint16_t CAFAFE::tensorFocusLensPositionAFTiles(uint16_t object, uint64_t const* const* tiles, uint32_t count,
                                                uint8_t const* weights, uint16_t const* pos, uint32_t n,
                                                sAFMatrixFocusDebug* dbg, bool first) {
  if (object >= kObjects) {
    mMatrixModeWindowID = -1;
    return 0;
  }
  // Tile t of the object at step p lies at p x 64 + 4 t + object.
  return TensorEstimate(tiles, 6, 64, 4, object, weights, count, pos, n, dbg, first);
}

// Picks the best filter and its Gaussian peak in each window, ranks the windows by quality, then
// derives one position from the ranking. The weights play no part in the choice and only reach the
// debug record.
uint16_t CAFAFE::TensorEstimate(uint64_t const* const* filters, int nf, uint32_t stride, uint32_t pitch,
                                uint32_t offset, uint8_t const* weights, uint32_t windows, uint16_t const* pos,
                                uint32_t n, sAFMatrixFocusDebug* dbg, bool wide) {
  mMatrixModeWindowID = -1;
  if (dbg) dbg->estimatorKind = 0;
  windows = Clip(windows, kMaxWin), n = Clip(n, kMaxPos);
  if (!filters || !pos || !windows) return 0;
  // All nf filters must be present before the first window is read, since each of them is sampled
  // for each window.
  for (int f = 0; f < nf; ++f)
    if (!filters[f]) return 0;
  uint16_t const ct = mMatrixParams[3];
  sWinRecord rec[kMaxWin];
  uint64_t quality[kMaxWin][10];
  bool valid[kMaxWin];
  static uint64_t curve[10][kMaxPos];  // scratch of the engine's task
  for (uint32_t w = 0; w < windows; ++w) {
    uint64_t const* c[10];
    for (int f = 0; f < 10; ++f) {
      // Gathers strided samples into plain curves; slots from nf up are filled with zeros.
      for (uint32_t p = 0; p < n; ++p) curve[f][p] = f < nf ? filters[f][offset + p * stride + pitch * w] : 0;
      c[f] = curve[f];
    }
    Qualities(c, pos, n, wide, quality[w], nf);
    uint32_t const best = BestFilter(quality[w], mTensor.restrictFilters, wide, static_cast<uint32_t>(nf));
    // The squared contrast parameter is a quality floor: a parameter of 30 needs a quality above
    // 900. The flag is only reported in the debug record and does not exclude the window.
    valid[w] = uint64_t{ct} * ct < quality[w][best];
    rec[w] = {w, best, PeakPredictGauss(c[best], pos, static_cast<int32_t>(n)), quality[w][best]};
  }
  // Sorting a copy leaves rec in window order, which the debug output relies on.
  sWinRecord sorted[kMaxWin];
  std::memcpy(sorted, rec, sizeof rec[0] * windows);
  SortDescending(sorted, windows, [](sWinRecord const& r) { return r.quality; });
  uint64_t qs[kMaxWin];
  for (uint32_t i = 0; i < windows; ++i) qs[i] = sorted[i].quality;
  float threshold = computePercentile(qs, windows, mTensor.qualityPercentile);
  // The minimum quality keeps the percentile from setting a low bar when all the windows are poor.
  if (threshold < mTensor.minQuality) threshold = mTensor.minQuality;
  uint32_t k = 0;
  while (k < windows && !(static_cast<float>(sorted[k].quality) < threshold)) ++k;
  // Having every window reach the threshold is handled like having none: the branch for k = 0 then
  // uses all windows and raises the override flag.
  if (k == windows) k = 0;
  int32_t peaks[kMaxWin];
  uint16_t result;
  if (k > 0) {
    mMatrixModeUsedOverrideDefaultPosition = 0;
    uint32_t const mode = mTensor.bestPosSelectMode;
    // Modes 1 and 2 take a percentile over the peaks of the first k windows, at the configured
    // value or at 50. Any other mode takes the peak of the best window alone and updates only the
    // first entry of the ranking.
    if (mode == 1 || mode == 2) {
      for (uint32_t i = 0; i < k; ++i) peaks[i] = sorted[i].peak;
      result = PositionPercentile(peaks, k, mode == 1 ? mMatrixParams[0] : 50);
      for (uint32_t i = 0; i < windows; ++i) mWindowIdsByQuality[i] = sorted[i].window;
    } else {
      result = static_cast<uint16_t>(sorted[0].peak);
      mWindowIdsByQuality[0] = sorted[0].window;
    }
  } else {
    for (uint32_t i = 0; i < windows; ++i) peaks[i] = sorted[i].peak;
    result = PositionPercentile(peaks, windows, mMatrixParams[0]);
    for (uint32_t i = 0; i < windows; ++i) mWindowIdsByQuality[i] = sorted[i].window;
    mMatrixModeUsedOverrideDefaultPosition = 1;
  }
  // This is the window of highest quality, even when the position came from a percentile and
  // matches another window's peak.
  mMatrixModeWindowID = static_cast<int32_t>(sorted[0].window);
  if (dbg) {
    dbg->lensPosition = result;
    dbg->windowCount = static_cast<uint16_t>(windows);
    dbg->positionCount = static_cast<uint16_t>(Clip(n, 20));
    dbg->selectedWindow = sorted[0].window;
    for (uint32_t i = 0; i < kMaxWin; ++i) {
      bool const has = i < windows;
      // Slots here are in window order, unlike the matrix form, whose slots follow the sorted
      // positions.
      dbg->windowId[i] = static_cast<uint8_t>(i);
      dbg->windowPos[i] = has ? static_cast<uint32_t>(rec[i].peak) : 0;
      dbg->windowWeight[i] = has && weights ? weights[i] : 0;
      dbg->windowValid[i] = has && valid[i];
      dbg->bestFilter[i] = has ? rec[i].filter : 0;
      for (int f = 0; f < 10; ++f) dbg->quality[f][i] = has ? quality[i][f] : 0;
    }
    for (uint32_t p = 0; p < 20; ++p) dbg->scanPos[p] = p < n ? pos[p] : 0;
    for (uint32_t i = 0; i < 320; ++i) {
      uint32_t const w = i / 20, p = i % 20;
      dbg->scores[i] = w < windows && p < n ? filters[2][offset + p * stride + pitch * w] : 0;
    }
  }
  return result;
}

// Judges each filter separately by the weight of its dropped windows, yet only filter 2, and
// filter 3 on request, decide the result. The others are evaluated for the counts and the debug
// record.
bool CAFAFE::tensorFocusEarlyOut(uint64_t const* const* filters, uint32_t stride, uint8_t const* weights,
                                 uint32_t windows, uint32_t n, sAFMatrixFocusDebug* dbg, bool filter3) {
  windows = Clip(windows, kMaxWin), n = Clip(n, kMaxPos);
  if (!filters || !weights || stride < windows) return true;
  uint64_t sum = 0;
  for (uint32_t w = 0; w < windows; ++w) sum += weights[w];
  uint64_t const required = sum * mMatrixParams[0];
  bool passed[10] = {};
  for (int f = 0; f < 10; ++f) {
    // A missing filter stays not passed, and its stored count keeps the value of an earlier call.
    if (!filters[f]) continue;
    uint64_t got = 0;
    for (uint32_t w = 0; w < windows; ++w) {
      uint32_t const drops = DropCount(filters[f], stride, w, n, mMatrixParams[2]);
      // Overwritten for each window, so after the loop it holds the last window's count, capped at
      // 255 to fit the byte.
      mEarlyOutCountPerFilter[f] = static_cast<uint8_t>(drops > 255 ? 255 : drops);
      if (drops >= mMatrixParams[1]) got += weights[w];
    }
    passed[f] = got * 100 >= required;
  }
  if (dbg)
    for (int f = 0; f < 10; ++f) {
      dbg->earlyOutFlag[f] = passed[f];
      dbg->earlyOutCount[f] = mEarlyOutCountPerFilter[f];
      dbg->earlyOutThreshold[f] = required;
    }
  if (!windows) return true;
  return passed[2] || (filter3 && passed[3]);
}

uint16_t CAFAFE::tensorSingleWinFocusLensPos(uint64_t const* const* curves, uint16_t const* pos, uint32_t n,
                                             sAFMatrixFocusDebug* dbg, bool wide) {
  return SingleWinEstimate(curves, pos, n, dbg, wide, false);
}

uint16_t CAFAFE::tensorSingleWinFocusLensPosPeakTracking(uint64_t const* const* curves, uint16_t const* pos,
                                                         uint32_t n, sAFMatrixFocusDebug* dbg, bool wide) {
  return SingleWinEstimate(curves, pos, n, dbg, wide, true);
}

// Serves both single-curve entry points. Tracking limits the scan to 65 positions and forces the
// restricted filter choice, whatever the tuning says.
uint16_t CAFAFE::SingleWinEstimate(uint64_t const* const* curves, uint16_t const* pos, uint32_t n,
                                   sAFMatrixFocusDebug* dbg, bool wide, bool tracking) {
  if (dbg) dbg->estimatorKind = tracking ? 2 : 1;
  n = Clip(n, tracking ? 65 : kMaxPos);
  if (!curves || !pos) return 0;
  for (int f = 0; f < 10; ++f)
    if (!curves[f]) return 0;
  uint64_t q[10];
  Qualities(curves, pos, n, wide, q);
  uint32_t const best = BestFilter(q, tracking || mTensor.restrictFilters, wide);
  bool const valid = uint64_t{mMatrixParams[3]} * mMatrixParams[3] < q[best];
  int32_t const peak = PeakPredictGauss(curves[best], pos, static_cast<int32_t>(n));
  // The alternative minimum applies only if it is enabled or a stats mode is set, its limit is at
  // most 3, and the single-AF flag is clear.
  bool const alt = (mTensor.altQualityEnable || mStatsModeValue) && mTensor.altQualityLimit <= 3 && !mSingleAFFlag;
  float const threshold = alt ? mTensor.altMinQuality : mTensor.minQuality;
  // A poor curve only raises the flag; its peak is still returned, so the caller has to look at
  // the flag to tell the two apart.
  mMatrixModeUsedOverrideDefaultPosition = static_cast<float>(q[best]) < threshold;
  uint16_t const result = static_cast<uint16_t>(peak);
  if (dbg) {
    dbg->lensPosition = result;
    dbg->windowValid[0] = valid;
    dbg->bestFilter[0] = best;
    for (int f = 0; f < 10; ++f) dbg->quality[f][0] = q[f];
  }
  return result;
}

// Reduces each position to the mean of its window maxima without the largest one, then takes the
// Gaussian peak of that curve. Leaving out the largest keeps one outlying window from dominating.
uint16_t CAFAFE::quolbinFocusLensPosition(uint32_t const* maxima, uint32_t stride, uint32_t windows,
                                          uint16_t const* pos, uint32_t n) {
  windows = Clip(windows, kMaxWin), n = Clip(n, kMaxPos);
  CLogger::Log("quolbniFocusLensPosition running!\n");
  CLogger::Log("lensPositionCount = %zu, windowCount = %zu\n", static_cast<size_t>(n), static_cast<size_t>(windows));
  // With no windows `maxima` may be null, as it is never read and the curve is all zeros.
  if (!pos || (windows && (!maxima || stride < windows))) return 0;
  static uint64_t curve[kMaxPos];  // scratch of the engine's task
  for (uint32_t p = 0; p < n; ++p) {
    uint64_t sum = 0;
    uint32_t largest = 0, at = 0;
    for (uint32_t w = 0; w < windows; ++w) {
      uint32_t const v = maxima[p * stride + w];
      sum += v;
      if (w == 0 || v > largest) largest = v, at = w;
    }
    // Maxima 10, 40, 20, 30 give (100 - 40) / 3 = 20. A single window has nothing left after its
    // maximum is removed, so its curve is 0 and the division by zero is avoided.
    curve[p] = windows > 1 ? (sum - largest) / (windows - 1) : 0;
    CLogger::Log("lens position[%d] = %d, max_win_id = %d, max_maxval=%d, avg_maxval=%llu, sum_maxval= %llu\n",
          static_cast<int>(p), static_cast<int>(pos[p]), static_cast<int>(at), static_cast<int>(largest),
          static_cast<unsigned long long>(curve[p]), static_cast<unsigned long long>(sum - largest));
  }
  int32_t const r = PeakPredictGauss(curve, pos, static_cast<int32_t>(n));
  CLogger::Log("final lens position = %d\n", static_cast<int>(r));
  return static_cast<uint16_t>(r);
}
