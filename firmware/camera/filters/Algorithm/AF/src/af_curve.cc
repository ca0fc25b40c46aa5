// Focus-curve routines: smoothing, the blur curve's flip, percentiles,
// the table derivative, the peak's quality, the peak predictors and the
// scans' early-out tests.
#include <cmath>
#include <cstdint>

#include "camera/af_engine.h"
#include "target/arith.h"

// Replaces each sample with the mean of itself and the raw sample before it, in place. The first
// has no predecessor and is averaged with 0, so it halves: {10, 20, 40} becomes {5, 15, 30}. The
// sums are formed in double, so scores above 2^53 lose their lowest bits.
void CAFAFE::focusCurveSmooth(uint64_t* curve, int16_t n) {
  if (!curve || n < 1) return;
  double prev = 0;
  for (int i = 0; i < n; ++i) {
    double const x = static_cast<double>(curve[i]);
    // Two samples next to the top of the range round to 2^64, held at the top.
    curve[i] = target::SatCast<uint64_t>(0.5 * x + 0.5 * prev);
    // Keeps the raw sample, not the smoothed one just stored; feeding the stored value back would
    // let every earlier sample leak into later ones.
    prev = x;
  }
}

// Same two-tap mean as focusCurveSmooth, for curves held in double; no saturation is needed
// because nothing is converted back to an integer.
void CAFAFE::focusCurveSmoothDBL(double* curve, int16_t n) {
  if (!curve || n < 1) return;
  double prev = 0;
  for (int i = 0; i < n; ++i) {
    double const x = curve[i];
    curve[i] = 0.5 * x + 0.5 * prev;
    prev = x;
  }
}

// Turns a curve whose lowest point matters into one whose highest point matters, by subtracting
// each sample from the maximum: {3, 1, 5} becomes {2, 4, 0}. The maximum needs its own full pass
// first, since the second pass overwrites the samples.
void CAFAFE::blurCurveFlipDBL(double* curve, int16_t n) {
  if (!curve || n < 1) return;
  double max = curve[0];
  for (int i = 1; i < n; ++i)
    if (curve[i] > max) max = curve[i];
  for (int i = 0; i < n; ++i) curve[i] = max - curve[i];
}

namespace {

// The percentile over levels r and values v of n + 2 entries (at most 258).
template <typename R, typename S>
R Percentile(S const* d, uint32_t n, uint16_t p) {
  // An empty input answers -1. The samples must come in descending order, because d[0] is given
  // the highest level below and nothing here sorts them.
  if (n == 0 || !d) return R(-1);
  if (n == 1) return R(d[0]);
  // Two samples are not interpolated: above 50 the larger one is returned, otherwise their mean,
  // so {8, 4} gives 8 for 75 and 6 for 50.
  if (n == 2) return p > 50 ? R(d[0]) : R((static_cast<double>(d[0]) + static_cast<double>(d[1])) / 2.0);
  // Samples past the 256th are ignored, which keeps n + 2 entries within the arrays of 258.
  if (n > 256) n = 256;
  R r[258], v[258];
  r[0] = 100, v[0] = R(d[0]);
  for (uint32_t i = 1; i <= n; ++i) {
    // Places each sample at the middle of its share of the 0 to 100 scale. With n = 4 the levels
    // are 87.5, 62.5, 37.5 and 12.5, and the two end entries extend the outer samples flat to 100
    // and 0.
    r[i] = (R(n - i + 1) - R(0.5)) * R(100) / R(n);
    v[i] = R(d[i - 1]);
  }
  r[n + 1] = 0, v[n + 1] = R(d[n - 1]);
  R const pr = R(p);
  int lo = -1, hi = -1;
  // Levels fall with the index, so lo is the first entry at or below the wanted level and hi,
  // found next, is the last entry at or above it. For {8, 6, 4, 2} and 50, lo is 3 (37.5, value
  // 4), hi is 2 (62.5, value 6), and the result is 5.
  for (uint32_t i = 0; i < n + 2; ++i)
    if (r[i] <= pr) {
      lo = static_cast<int>(i);
      break;
    }
  bool below = false;
  for (uint32_t i = 0; i < n + 2; ++i)
    if (r[i] < pr) {
      hi = static_cast<int>(i) - 1;
      below = true;
      break;
    }
  if (!below) hi = -1;
  if (lo == -1 && hi == -1) return R(-1);
  // Both searches meet on one entry when the wanted level equals a sample's level exactly;
  // returning here also avoids dividing by a zero level difference below.
  if (lo == hi || lo == -1) return v[hi];
  // No entry lies above the wanted level when it is over 100, and none lies below it at 0. Both
  // cases end here with the outermost sample.
  if (hi == -1) return v[lo];
  return v[lo] + (pr - r[lo]) * (v[hi] - v[lo]) / (r[hi] - r[lo]);
}

// Multiplies the percentage drops from the peak to the lowest sample on either side. {20, 100, 50}
// gives 80 * 50 = 4000, and non-negative curves reach at most 10000. Among equal maxima the first
// is the peak.
template <typename T>
double Quality(T const* c, int16_t n) {
  if (!c || n < 2) return 0;
  int peak = 0;
  for (int i = 1; i < n; ++i)
    if (static_cast<double>(c[i]) > static_cast<double>(c[peak])) peak = i;
  double const top = static_cast<double>(c[peak]);
  // A peak at either end has no flank on one side and scores 0; a zero peak would divide by zero.
  if (top == 0 || peak == 0 || peak == n - 1) return 0;
  double left = top, right = top;
  for (int i = 0; i <= peak; ++i) left = std::fmin(left, static_cast<double>(c[i]));
  for (int i = peak; i < n; ++i) right = std::fmin(right, static_cast<double>(c[i]));
  return ((top - left) * 100 / top) * ((top - right) * 100 / top);
}

// The peak sample and its neighbours by lens position.
struct sNeighbours {
  // These are sample indices, not lens positions. low and high mean something only while hasLow
  // and hasHigh are true; otherwise they may still hold the starting index 0.
  int peak = 0, low = 0, high = 0;
  bool hasLow = false, hasHigh = false;
};
// Finds the highest score and the nearest sampled positions on both sides of it. The samples may
// be in any position order, and equal scores go to the larger position. Needs n of at least 1.
template <typename T>
sNeighbours Neighbours(T const* c, uint16_t const* pos, int32_t n) {
  sNeighbours r;
  for (int i = 1; i < n; ++i)
    if (c[i] > c[r.peak] || (c[i] == c[r.peak] && pos[i] > pos[r.peak])) r.peak = i;
  uint16_t const P = pos[r.peak];
  for (int i = 0; i < n; ++i) {
    // The search starts at index 0, which may not lie below the peak. The first half of the inner
    // test lets any valid sample replace such a start; after that only a closer one does.
    if (pos[i] < P && (pos[r.low] >= P || pos[i] > pos[r.low])) r.low = i;
    if (pos[i] > P && (pos[r.high] <= P || pos[i] < pos[r.high])) r.high = i;
  }
  r.hasLow = pos[r.low] < P;
  r.hasHigh = pos[r.high] > P;
  return r;
}

// Rounds toward minus infinity, where plain division rounds toward zero: -3 gives -2, not -1.
// PeakPredict thus rounds the same way on both sides of the peak.
inline int64_t FloorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Fits a parabola to the logs of the peak and its two neighbours, which is a Gaussian through the
// scores, and returns its centre. *ok tells a real 0 from a failure, so check it before using the
// result.
template <typename T>
double Gauss(T const* c, uint16_t const* pos, int32_t n, bool* ok) {
  *ok = false;
  if (!c || !pos || n <= 0) return 0;
  sNeighbours const nb = Neighbours(c, pos, n);
  double const x0 = pos[nb.peak];
  double x1, x2;
  double y0 = static_cast<double>(c[nb.peak]), y1, y2;
  if (nb.hasLow && nb.hasHigh) {
    x1 = pos[nb.low], y1 = static_cast<double>(c[nb.low]);
    x2 = pos[nb.high], y2 = static_cast<double>(c[nb.high]);
  } else if (nb.hasLow) {
    // With one neighbour missing, the other is mirrored across the peak at the same distance and
    // score, so the centre falls on the peak position itself.
    x1 = pos[nb.low], y1 = static_cast<double>(c[nb.low]);
    x2 = x0 + std::fabs(x0 - x1), y2 = y1;
  } else {
    // Also reached when neither neighbour exists. All positions then equal the peak's, so x1 and
    // x2 both become x0 and the D test rejects the fit.
    x2 = pos[nb.high], y2 = static_cast<double>(c[nb.high]);
    x1 = x0 - std::fabs(x2 - x0), y1 = y2;
  }
  // The log of zero is minus infinity, which would ruin the coefficients.
  if (y0 == 0 || y1 == 0 || y2 == 0) return 0;
  double const A = std::log(static_cast<float>(y0)), B = std::log(static_cast<float>(y1)),
               C = std::log(static_cast<float>(y2));
  // Three samples at fewer than three positions, or logs on a line, give
  // no parabola and so no peak.
  double const D = (x0 - x1) * (x1 - x2) * (x0 - x2);
  if (D == 0) return 0;
  double const a = (A * (x1 - x2) + B * (x2 - x0) + C * (x0 - x1)) / D;
  double const b = -(A * (x1 * x1 - x2 * x2) + B * (x2 * x2 - x0 * x0) + C * (x0 * x0 - x1 * x1)) / D;
  if (a == 0) return 0;
  // For a curve a*x^2 + b*x + c this is the squared width, and multiplied by b it gives the vertex
  // -b / (2a). An upward-opening parabola makes it negative, and logs of negative samples make it
  // NaN; the negated comparison refuses both.
  double const inv = -1.0 / (2 * a);
  if (!(inv > 0) || !std::isfinite(inv)) return 0;
  float const sigma = std::sqrt(static_cast<float>(inv));
  double const mu = static_cast<double>(sigma) * sigma * b;
  if (!std::isfinite(mu)) return 0;
  *ok = true;
  return mu;
}

}  // namespace

float CAFAFE::computePercentile(uint64_t const* samples, uint32_t n, uint16_t percentile) {
  return Percentile<float>(samples, n, percentile);
}
double CAFAFE::computePercentileDBL(double const* samples, uint32_t n, uint16_t percentile) {
  return Percentile<double>(samples, n, percentile);
}

// Central differences inside the table and one-sided differences at its two ends: {0, 10, 30, 30}
// gives {10, 15, 10, 0}. A single entry has no neighbour and gets slope 0.
void CAFAFE::diff1d(uint8_t const* d, uint32_t n, float* o) {
  if (!d || !o || n == 0) return;
  if (n == 1) {
    o[0] = 0;
    return;
  }
  o[0] = static_cast<float>(d[1]) - static_cast<float>(d[0]);
  for (uint32_t i = 1; i + 1 < n; ++i) o[i] = (static_cast<float>(d[i + 1]) - static_cast<float>(d[i - 1])) * 0.5f;
  o[n - 1] = static_cast<float>(d[n - 1]) - static_cast<float>(d[n - 2]);
}

uint32_t CAFAFE::focusCurveQualityCheck(uint64_t const* curve, int16_t n) {
  float const q = static_cast<float>(Quality(curve, n));
  return static_cast<uint32_t>(std::lround(q));
}
double CAFAFE::focusCurveQualityCheckDBL(double const* curve, int16_t n) { return Quality(curve, n); }

// Estimates the vertex of the parabola through the peak and its neighbours in integer arithmetic.
// Scores 50, 100, 80 at 10, 20, 30 give q = 4000 / 700 = 5 and the position 20 + (10 - 5 + 1) / 2
// = 23.
uint16_t CAFAFE::PeakPredict(uint64_t const* c, uint16_t const* pos, int32_t n) {
  if (!c || !pos || n <= 0) return 0;
  sNeighbours const nb = Neighbours(c, pos, n);
  int64_t const P = pos[nb.peak];
  // A peak at the edge of the sampled range has no parabola, so its own position is returned.
  if (!nb.hasLow || !nb.hasHigh) return static_cast<uint16_t>(P);
  int64_t const Lp = pos[nb.low], H = pos[nb.high];
  int64_t const a = P - Lp, b = H - P;
  // The score differences take all 64 bits, so the products are formed in
  // 128 bits; q then lies within 0 to H - L.
  __int128 const dH = c[nb.peak] - c[nb.high], dL = c[nb.peak] - c[nb.low];
  __int128 const num = dH * a * (H - Lp), den = dH * a + dL * b;
  int64_t const q = den ? static_cast<int64_t>(num / den) : 0;
  // Given q's range, the shift stays within about half the distance to either neighbour.
  return static_cast<uint16_t>(P + FloorDiv2(b - q + 1));
}

int32_t CAFAFE::PeakPredictGauss(uint64_t const* c, uint16_t const* pos, int32_t n) {
  bool ok;
  double const mu = Gauss(c, pos, n, &ok);
  return ok ? static_cast<int32_t>(std::lround(static_cast<float>(mu))) : 0;
}

// Holds the fitted centre to 0 to 255, which PeakPredictGauss does not do. A failed fit also
// returns 0, so callers cannot tell it from position 0.
int32_t CAFAFE::PeakPredictGaussDBL(double const* c, uint16_t const* pos, int32_t n) {
  bool ok;
  double mu = Gauss(c, pos, n, &ok);
  if (!ok) return 0;
  if (mu <= 0) mu = 0;
  if (mu > 255) mu = 255;
  return static_cast<int32_t>(std::lround(mu));
}

// --- early outs --------------------------------------------------------------------

bool CAFAFE::peakPredictEarlyOut() {
  if (mCurStep < 0 || mCurStep >= 256) return false;
  uint64_t const s = mScore[0][mCurStep];
  // A score that holds or rises ends the run, so the count covers consecutive falls.
  // mPreMeasurement is only read here and must already hold the previous step's score.
  if (s >= mPreMeasurement) {
    mEarlyOutCount = 0;
    return false;
  }
  ++mEarlyOutCount;
  // Stopping takes enough falls in a row, a score under the drop threshold, and a peak past the
  // first step unless mEarlyOutParams[1] waives that. With a required count of 2 and a threshold
  // of 70, scores 100, 80, 60 stop at 60.
  return mEarlyOutCount >= mEarlyOutParams[2] && s < mEarlyOutDropThreshold && (mEarlyOutParams[1] || mPeakIndex != 0);
}

// Runs the peakPredictEarlyOut test on ten score rows, each with its own count, threshold and peak
// index. Row 0 of mScore belongs to the single-score test, hence the offset of one.
bool CAFAFE::peakPredictTensorEarlyOut(bool filter3, sAFMatrixFocusDebug* dbg) {
  if (mCurStep < 0 || mCurStep >= 256) return false;
  bool test[10] = {};
  for (int k = 0; k < 10; ++k) {
    uint64_t const s = mScore[1 + k][mCurStep];
    if (s >= mPreMeasurementPerFilter[k]) {
      mEarlyOutCountPerFilter[k] = 0;
      // The filter at index 2 also drives the shared mEarlyOutCount.
      if (k == 2) mEarlyOutCount = 0;
      test[k] = false;
    } else {
      ++mEarlyOutCountPerFilter[k];
      if (k == 2) ++mEarlyOutCount;
      test[k] = mEarlyOutCountPerFilter[k] >= mEarlyOutParams[2] && s < mEarlyOutDropThresholdPerFilter[k] &&
                (mEarlyOutParams[1] || mPeakIndexPerFilter[k] != 0);
    }
    mEarlyOutFlag[k] = test[k];
    if (dbg) {
      dbg->earlyOutFlag[k] = test[k];
      dbg->earlyOutCount[k] = mEarlyOutCountPerFilter[k];
      dbg->earlyOutThreshold[k] = mEarlyOutDropThresholdPerFilter[k];
    }
  }
  // All ten results are recorded, but only index 2, and index 3 on request, can end the scan.
  return test[2] || (filter3 && test[3]);
}

// Same falling-run test for two blur metrics of the chosen object; either one is enough to stop.
bool CAFAFE::peakPredictTensorBlurMEarlyOut() {
  // The history holds four objects per step, so 256 steps fill its 1024 entries; these bounds keep
  // the index below inside it.
  if (mCurStep < 0 || mCurStep >= 256 || mBlurMObjectIdForAF >= kObjects) return false;
  bool any = false;
  for (int m = 0; m < 2; ++m) {
    if (!mpObjBlurMHistory[m]) return false;
    double const v = mpObjBlurMHistory[m][mCurStep * 4 + mBlurMObjectIdForAF];
    if (v < mPreBlurMMetric[m]) {
      ++mEarlyOutCount;
      ++mBlurMEarlyOutCount[m];
      any = any || (mBlurMEarlyOutCount[m] >= mEarlyOutParams[2] && v < mBlurMDropThreshold[m] &&
                    (mEarlyOutParams[1] || mBlurMPeakIndex[m] != 0));
    } else {
      mEarlyOutCount = 0;
      mBlurMEarlyOutCount[m] = 0;
    }
  }
  return any;
}
