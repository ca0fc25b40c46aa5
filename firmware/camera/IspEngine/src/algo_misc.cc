/*
 * Builds the scaler coefficient sets, colour-matrix inverses, tone tables, noise-filter words and
 * highlight curves that the image blocks take in fixed point. The constructor fills the scaler
 * sets once; the Get...Coeffs methods then pick a set by reduction ratio and return a pointer into
 * it. The Calc methods work per call from their arguments into the caller's buffers, mostly
 * through the shared polyline helpers, which walk forward and so need ascending positions and
 * queries. Instance() hands out one object, an AlgoMiscWendo placed in static storage on first
 * use. Matrices and gains count 4096 as 1.0, and curve levels run from 0 to 65536.
 */
#include "camera/algo_misc.h"

#include <cmath>
#include <new>

#include "camera/hpp/hpp_grid_ltc.h"

using namespace algomisc;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The upper bound (16.16) of each set's ratios, the last set taking the
// rest; back-end sets 2-12 and front sets 2-13.
constexpr uint32_t kBESBound[] = {67536, 69502, 74745, 87197, 109479, 116557, 120161, 123504, 131106, 183535, 235963};
constexpr uint32_t kFSCLBound[] = {67536,  69502,  74745,  87197,  109479, 116557,
                                   120030, 123504, 131106, 144213, 183534, 196642};

// The reduction each set serves, in 1/65536 (the kernel is widened by it).
constexpr uint32_t kBESRatio[AlgoMisc::kSets] = {65536,  65536,  66536,  68519,  72123,  80971,  98338,
                                                 113018, 118359, 121832, 127305, 157320, 209749, 262144};
constexpr uint32_t kFSCLRatio[AlgoMisc::kFsclSets] = {65536,  65536,  66536,  68519,  72123,
                                                      80971,  98338,  113018, 118293, 121767,
                                                      127305, 137659, 163873, 190088, 262144};

// A windowed sinc of half-width `reach` taps, widened by `ratio`.
double Kernel(double x, double ratio, double reach) {
  double const a = x < 0 ? -x : x;
  // The window reaches zero at `reach`, so cutting here leaves no step in the kernel.
  if (a >= reach) return 0.0;
  double const s = x / ratio;
  // sin(u)/u tends to 1 at 0; computing it there would give 0/0, and the NaN would spread through
  // the phase's total to all its taps.
  double const sinc = s == 0.0 ? 1.0 : std::sin(kPi * s) / (kPi * s);
  double const win = x == 0.0 ? 1.0 : std::sin(kPi * x / reach) / (kPi * x / reach);
  return sinc * win;
}

// One phase whose centre lies `centre` taps from tap 0, over taps
// [first, last], quantised to sum to 8192 (the largest tap takes the
// rounding). `stride` is the distance between two taps in the set.
void Phase(double centre, double ratio, uint32_t first, uint32_t last, double reach, int16_t* out, uint32_t stride) {
  // Two passes are needed because a tap can be scaled to 8192 only once the total of all weights
  // is known. Taps outside [first, last] stay 0 and are still written, so a four-tap phase clears
  // the rest of its column.
  double w[AlgoMisc::kTaps] = {};
  double total = 0;
  for (uint32_t t = first; t <= last; ++t) {
    w[t] = Kernel(static_cast<double>(t) - centre, ratio, reach);
    total += w[t];
  }
  int32_t q[AlgoMisc::kTaps] = {};
  int32_t sum = 0;
  uint32_t largest = first;
  for (uint32_t t = first; t <= last; ++t) {
    q[t] = static_cast<int32_t>(std::lround(w[t] * AlgoMisc::kUnity / total));
    sum += q[t];
    if (q[t] > q[largest]) largest = t;
  }
  // Rounding can leave the sum a few units off 8192, which would shift the brightness of flat
  // areas. The largest tap takes the difference, where it changes the shape least.
  q[largest] += AlgoMisc::kUnity - sum;
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) out[t * stride] = static_cast<int16_t>(q[t]);
}

// Pins taps of one phase to given values and spreads what is left of 8192
// over the other taps in proportion.
void Pin(int16_t* phase, uint32_t stride, uint32_t const* taps, int16_t const* values, uint32_t n) {
  // For phase 0 of front set 5 the pinned values are 141 and 4631, so 8192 - 141 - 4631 = 3420 is
  // left to share over the other taps.
  bool pinned[AlgoMisc::kTaps] = {};
  int32_t rest = AlgoMisc::kUnity, free = 0;
  for (uint32_t i = 0; i < n; ++i) {
    phase[taps[i] * stride] = values[i];
    pinned[taps[i]] = true;
    rest -= values[i];
  }
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t)
    if (!pinned[t]) free += phase[t * stride];
  int32_t given = 0, largest = -1;
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) {
    if (pinned[t]) continue;
    // The division drops fractions, so the shares may miss `rest`; the largest unpinned tap
    // receives the remainder below. If the unpinned taps sum to 0 they are all set to 0, and the
    // first of them then takes the whole rest.
    int32_t const v = free ? static_cast<int32_t>(int64_t{phase[t * stride]} * rest / free) : 0;
    phase[t * stride] = static_cast<int16_t>(v);
    given += v;
    if (largest < 0 || v > phase[largest * stride]) largest = static_cast<int32_t>(t);
  }
  if (largest >= 0) phase[largest * stride] = static_cast<int16_t>(phase[largest * stride] + rest - given);
}

// The polyline through (x[i], y[i]) at one query, `l` the walking left
// index (moved forward).
template <typename Y>
Y Evaluate(int n, int const* x, Y const* y, int q, int& l) {
  if (n <= 0) return 0;
  if (n == 1) return y[0];
  while (l + 1 < n - 1 && x[l + 1] < q) ++l;
  // The walk stops at n - 2 at the latest, so r is a valid index even for queries beyond the last
  // point.
  int const r = l + 1;
  int64_t const width = int64_t{x[r]} - x[l];
  bool const inside = q >= x[l] && q <= x[r];
  // Two points at the same position have no slope; this test keeps the divisions below from
  // dividing by zero.
  if (width == 0) return inside ? 0 : y[l];
  if (inside) {
    int64_t const v = ((int64_t{x[r]} - q) * static_cast<int64_t>(y[l]) + (int64_t{q} - x[l]) * static_cast<int64_t>(y[r])) / width;
    return static_cast<Y>(v);
  }
  // Outside the points the nearest end segment is extended, not held. With points (0, 100) and
  // (10, 200), a query at 15 gives 100 + 100 * 15 / 10 = 250.
  int64_t const v = static_cast<int64_t>(y[l]) +
                    (static_cast<int64_t>(y[r]) - static_cast<int64_t>(y[l])) * (int64_t{q} - x[l]) / width;
  return static_cast<Y>(v);
}

template <typename Y>
void Interpolate(int n, int const* x, Y const* y, int m, int const* xq, Y* yq) {
  if (!x || !y || !xq || !yq) return;
  // One index serves the whole query list, so the cost is about n + m steps. It never moves back:
  // a query smaller than an earlier one would be read off the line of the later segment.
  int l = 0;
  for (int i = 0; i < m; ++i) yq[i] = Evaluate(n, x, y, xq[i], l);
}

// A float polyline over positions x (n points) at q, walking forward from `l`.
double EvaluateF(int n, double const* x, double const* y, double q, int& l) {
  // The caller owns `l` and must start it at 0 for each new curve, then ask in ascending order.
  if (n <= 0) return 0;
  if (n == 1) return y[0];
  while (l + 1 < n - 1 && x[l + 1] < q) ++l;
  double const width = x[l + 1] - x[l];
  if (width == 0) return (q >= x[l] && q <= x[l + 1]) ? 0.0 : y[l];
  return y[l] + (y[l + 1] - y[l]) * (q - x[l]) / width;
}

// The curve of `n` values at positions 0, step ... at v (ends extrapolated).
template <typename Y>
double Segment(Y const* y, uint32_t n, double step, double v) {
  double s = std::floor(v / step);
  if (s < 0) s = 0;
  // Stopping at n - 2 keeps i + 1 inside the curve. With 33 values at step 2048, v = 65536 would
  // give segment 32; it is taken as the end of segment 31, which is exactly y[32].
  if (s > n - 2) s = n - 2;
  uint32_t const i = static_cast<uint32_t>(s);
  return y[i] + (static_cast<double>(y[i + 1]) - y[i]) * (v - step * i) / step;
}

}  // namespace

// Converts to 4096 = 1.0, rounding halves away from zero: -0.3 becomes -1228.8, then -1229. Values
// that are not finite or pass the 32-bit range give 0, which also keeps the integer cast defined.
// Beyond 16 bits the value wraps: 9.0 is 36864 and is stored as -28672.
int16_t AlgoMisc::RoundCSC(double v) {
  if (!std::isfinite(v)) return 0;
  double const r = v * 4096.0 + (v > 0 ? 0.5 : -0.5);
  if (r >= 2147483647.0 || r <= -2147483648.0) return 0;
  // Stored as 16 bits without saturation, as the blocks read it.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(r))));
}

namespace {

// A singular matrix comes back from the inverse as zeros, so `out` is then nine zeros.
void InverseCSC(float const (&m)[9], int16_t* out) {
  float inv[9];
  Get3x3MatrixInverse(m, inv);
  for (int i = 0; i < 9; ++i) out[i] = AlgoMisc::RoundCSC(inv[i]);
}

// Static storage aligned for the object, so creating it takes no heap memory.
alignas(AlgoMiscWendo) unsigned char gInstanceStore[sizeof(AlgoMiscWendo)];
AlgoMisc* gCreated = nullptr;

}  // namespace

// --- Helpers. ---

namespace algomisc {

void LinearInterpolate(int n, int const* x, int const* y, int m, int const* xq, int* yq) {
  Interpolate(n, x, y, m, xq, yq);
}
void LinearInterpolate(int n, int const* x, unsigned const* y, int m, int const* xq, unsigned* yq) {
  Interpolate(n, x, y, m, xq, yq);
}

// Knots lie at x0, x0 + dx and so on, with the last one at xEnd even when dx does not divide the
// range: 0, 10, 25 for dx = 10 and xEnd = 25. `out` needs (qEnd - q0) / dq + 1 places.
void LinearInterpolate(int x0, int dx, int xEnd, int const* y, int q0, int dq, int qEnd, int* out) {
  if (!y || !out || dx <= 0 || dq <= 0 || xEnd < x0 || q0 > qEnd) return;
  int const n = (xEnd - x0) / dx + 1;
  int l = 0;
  int i = 0;
  // The counter is 64 bits wide so that the step past a qEnd near the largest int cannot overflow.
  for (int64_t q = q0; q <= qEnd; q += dq, ++i) {
    int const qi = static_cast<int>(q);
    if (n == 1) {
      out[i] = y[0];
      continue;
    }
    while (l + 1 < n - 1 && x0 + (l + 1) * dx < qi) ++l;
    int const xl = x0 + l * dx;
    int const xr = (l + 1 == n - 1) ? xEnd : xl + dx;
    int64_t const width = int64_t{xr} - xl;
    bool const inside = qi >= xl && qi <= xr;
    if (width == 0) {
      out[i] = inside ? 0 : y[l];
    } else if (inside) {
      out[i] = static_cast<int>(((int64_t{xr} - qi) * y[l] + (int64_t{qi} - xl) * y[l + 1]) / width);
    } else {
      out[i] = static_cast<int>(y[l] + (int64_t{y[l + 1]} - y[l]) * (int64_t{qi} - xl) / width);
    }
  }
}

// Adjugate divided by determinant. The three cofactors of the first row serve both the determinant
// and the first column of the result. `inv` must not be `m`, since elements of m are still read
// after inv is partly written. A zero or non-finite determinant gives an all-zero result.
void Get3x3MatrixInverse(float const* m, float* inv) {
  if (!m || !inv) return;
  float const c00 = m[4] * m[8] - m[5] * m[7];
  float const c01 = m[5] * m[6] - m[3] * m[8];
  float const c02 = m[3] * m[7] - m[4] * m[6];
  float const det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (det == 0.0f || !std::isfinite(det)) {
    for (int i = 0; i < 9; ++i) inv[i] = 0.0f;
    return;
  }
  float const r = 1.0f / det;
  inv[0] = c00 * r;
  inv[1] = (m[2] * m[7] - m[1] * m[8]) * r;
  inv[2] = (m[1] * m[5] - m[2] * m[4]) * r;
  inv[3] = c01 * r;
  inv[4] = (m[0] * m[8] - m[2] * m[6]) * r;
  inv[5] = (m[2] * m[3] - m[0] * m[5]) * r;
  inv[6] = c02 * r;
  inv[7] = (m[1] * m[6] - m[0] * m[7]) * r;
  inv[8] = (m[0] * m[4] - m[1] * m[3]) * r;
}

void MatrixDiag(float const* v, int n, float* out) {
  if (!v || !out) return;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) out[r * n + c] = r == c ? v[r] : 0.0f;
}

// c = a x b, with aCols expected to equal bRows; this is not checked. A square b is transposed in
// place so that the inner loop runs along its rows, and it is left transposed: a second call with
// the same b would multiply by its transpose. c must overlap neither input.
void MatrixMultiply(float* a, int aRows, int aCols, float* b, int bRows, int bCols, float* c) {
  if (!a || !b || !c || aRows <= 0 || bCols <= 0) return;
  bool const square = bRows == bCols && bRows >= 1;
  if (square) {
    // k starts above the diagonal so that each pair is swapped once; a full loop would swap it
    // back.
    for (int r = 0; r < bRows; ++r)
      for (int k = r + 1; k < bCols; ++k) {
        float const t = b[r * bCols + k];
        b[r * bCols + k] = b[k * bCols + r];
        b[k * bCols + r] = t;
      }
  }
  for (int r = 0; r < aRows; ++r)
    for (int col = 0; col < bCols; ++col) {
      float s = 0.0f;
      for (int k = 0; k < aCols; ++k) s += a[r * aCols + k] * (square ? b[col * bCols + k] : b[k * bCols + col]);
      c[r * bCols + col] = s;
    }
}

}  // namespace algomisc

// --- Creation. ---

AlgoMisc* AlgoMisc::mpInstance = nullptr;

// The generation's calculator, built once in its own store.
AlgoMisc* CreateAlgoMisc() {
  // Later calls find the object built and return it without running the constructor's table work
  // again.
  if (!gCreated) gCreated = new (gInstanceStore) AlgoMiscWendo();
  return gCreated;
}

AlgoMisc* AlgoMisc::CreateInstance() {
  mpInstance = CreateAlgoMisc();
  return mpInstance;
}

// Drops the pointer but leaves the object alive in its store, so coefficient pointers handed out
// earlier stay valid and the next Instance() returns the same object.
void AlgoMisc::DestroyInstance() { mpInstance = nullptr; }

AlgoMisc* AlgoMisc::Instance() { return mpInstance ? mpInstance : CreateInstance(); }

AlgoMisc::AlgoMisc() {
  // Back-end sets: 8 phases, phase k centred (4 - k) / 8 taps before tap 4;
  // set 0 (enlarging) keeps the plain interpolator with its centre-phase
  // taps, set 1 is unity.
  for (uint32_t s = 0; s < kSets; ++s) {
    double const ratio = kBESRatio[s] / 65536.0;
    for (uint32_t k = 0; k < kPhases; ++k) {
      // Phase 0 is centred at 3.5, phase 4 at 4.0 and phase 7 at 4.375. Sets are stored tap by tap
      // with the phases side by side: tap t of phase k is at t * kPhases + k.
      double const centre = 4.0 - (4.0 - k) / 8.0;
      Phase(centre, ratio, 0, kTaps - 1, 4.5 * ratio, &besSets[s][k], kPhases);
      // The short variant uses the four middle taps and a half-width of 2 taps instead of 4.5.
      // Both widths grow with the ratio; where the kernel outgrows the taps, Phase's scaling
      // restores the sum of 8192.
      Phase(centre, ratio, 2, 5, 2.0 * ratio, &besSets4[s][k], kPhases);
    }
  }
  static constexpr int16_t kCentrePhase[kTaps] = {-81, 374, -1233, 5036, 7694, 427, -268, 115, -25};
  for (uint32_t t = 0; t < kTaps; ++t) besSets[0][t * kPhases] = kCentrePhase[t];
  static constexpr uint32_t kMiddle[] = {2, 3, 4, 5};
  static constexpr int16_t kFourTap[] = {-415, 3906, 5299, -598};
  // Writes phase 1 of the enlarging set, over the values Phase gave it. The four taps sum to 8192,
  // so flat areas keep their level.
  for (uint32_t i = 0; i < 4; ++i) besSets4[0][kMiddle[i] * kPhases + 1] = kFourTap[i];
  // Front sets: 16 phases, phase k centred (8 - k) / 16 taps before tap 4,
  // phase k the mirror of phase 16 - k; set 0 (unity) takes tap 4 alone.
  for (uint32_t s = 0; s < kFsclSets; ++s) {
    double const ratio = kFSCLRatio[s] / 65536.0;
    // Phases 0 to 8 are computed here; 9 to 15 are copied from them by the mirror loop at the end,
    // after all corrections to the lower phases.
    for (uint32_t k = 0; k <= 8; ++k) {
      int16_t* phase = &fsclSets[s][k];
      if (s == 0) {
        for (uint32_t t = 0; t < kTaps; ++t) phase[t * kFsclPhases] = t == 4 ? kUnity : 0;
        continue;
      }
      Phase(4.0 - (8.0 - k) / 16.0, ratio, 0, kTaps - 1, 4.5 * ratio, phase, kFsclPhases);
    }
  }
  static constexpr uint32_t kPinned[] = {0, 4};
  static constexpr int16_t kSet5[4][2] = {{141, 4631}, {123, 4930}, {105, 5203}, {86, 5443}};
  // This has to come before the mirror loop: phases 15, 14 and 13 then inherit the pinned taps of
  // phases 1, 2 and 3, with tap 0 landing on tap 8.
  for (uint32_t k = 0; k < 4; ++k) Pin(&fsclSets[5][k], kFsclPhases, kPinned, kSet5[k], 2);
  for (uint32_t s = 0; s < kFsclSets; ++s) {
    // Phase 8 is its own mirror: its taps are made symmetric about tap 4.
    int16_t* mid = &fsclSets[s][8];
    for (uint32_t t = 0; t < 4; ++t) {
      int32_t const avg = (mid[t * kFsclPhases] + mid[(8 - t) * kFsclPhases]) / 2;
      mid[t * kFsclPhases] = mid[(8 - t) * kFsclPhases] = static_cast<int16_t>(avg);
    }
    // The averages drop halves, so the sum can drift from 8192. The centre tap takes the
    // difference because it is its own mirror: taps of 101 and 100 both become 100 and the centre
    // gains 1.
    int32_t sum = 0;
    for (uint32_t t = 0; t < kTaps; ++t) sum += mid[t * kFsclPhases];
    mid[4 * kFsclPhases] = static_cast<int16_t>(mid[4 * kFsclPhases] + kUnity - sum);
    // Phase 9 is centred 1/16 tap after tap 4 and phase 7 as far before it, so tap 0 of phase 9 is
    // tap 8 of phase 7.
    for (uint32_t k = 9; k < kFsclPhases; ++k)
      for (uint32_t t = 0; t < kTaps; ++t)
        fsclSets[s][t * kFsclPhases + k] = fsclSets[s][(8 - t) * kFsclPhases + (16 - k)];
  }
}

// --- Scaler sets. ---

int8_t AlgoMisc::BESIndex(uint32_t r) {
  // Ratios are 16.16, below 1.0 meaning enlarging. 70000 passes the bounds 67536 and 69502 and
  // stops at 74745, which gives set 4, built for 72123. A ratio equal to a bound belongs to the
  // next set: 67536 gives set 3.
  if (r < 0x10000) return 0;
  if (r == 0x10000) return 1;
  for (uint32_t i = 0; i < sizeof(kBESBound) / sizeof(kBESBound[0]); ++i)
    if (r < kBESBound[i]) return static_cast<int8_t>(2 + i);
  return 13;
}

int8_t AlgoMisc::FSCLIndex(uint32_t r) {
  // Unity is set 0 and enlarging set 1 here, the reverse of BESIndex, so the two indices cannot be
  // exchanged.
  if (r == 0x10000) return 0;
  if (r < 0x10000) return 1;
  for (uint32_t i = 0; i < sizeof(kFSCLBound) / sizeof(kFSCLBound[0]); ++i)
    if (r < kFSCLBound[i]) return static_cast<int8_t>(2 + i);
  return 14;
}

// The returned table belongs to this object and must not be freed. `index` receives the set
// number, which is the same for the nine-tap and four-tap tables at a given ratio.
int16_t const* AlgoMisc::GetBESCoeffs(uint32_t r, int8_t& index) const {
  index = BESIndex(r);
  return besSets[index];
}

int16_t const* AlgoMisc::GetBESCoeffs4Taps(uint32_t r, int8_t& index) const {
  index = BESIndex(r);
  return besSets4[index];
}

int16_t const* AlgoMisc::GetFSCLCoeffs(uint32_t r, int8_t& index) const {
  index = FSCLIndex(r);
  return fsclSets[index];
}

// --- Colour conversions. ---

void AlgoMisc::CalcSBMwMixCSCOffset(int32_t const* inA, int32_t const* inB, int32_t* outA, int32_t* outB) {
  if (!inA || !inB || !outA || !outB) return;
  // Each output is the negated offset of the other side: inA = 16 and inB = -128 give outA = 128
  // and outB = -16. Both inputs are read before either output is written, so the conversion may
  // run in place.
  for (int k = 0; k < 3; ++k) {
    int32_t const a = inA[k], b = inB[k];
    // Negating as unsigned avoids signed overflow for the smallest 32-bit value, which maps to
    // itself.
    outA[k] = static_cast<int32_t>(0u - static_cast<uint32_t>(b));
    outB[k] = static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  }
}

void AlgoMisc::CalcSBMwMixCSCCoeffs(int16_t const* m, int16_t* out) {
  if (!m || !out) return;
  float f[9];
  for (int i = 0; i < 9; ++i) f[i] = m[i] / 4096.0f;
  InverseCSC(f, out);
}

void AlgoMisc::CalcMBNRCSC1Coeffs(int16_t const* m, int16_t* out) { AlgoMisc::CalcSBMwMixCSCCoeffs(m, out); }

void AlgoMisc::CalcMBNRCSC2Coeffs(int16_t const* m, uint16_t const* gains, int16_t* out) {
  if (!m || !gains || !out) return;
  float a[9], d[9], diag[3], prod[9];
  for (int i = 0; i < 9; ++i) a[i] = m[i] / 4096.0f;
  // The gains form a diagonal matrix, ordered gain 1, the mean of gains 0 and 3, gain 2. Gains
  // {4096, 8192, 6144, 4098} give 2.0, 4097/4096 and 1.5.
  diag[0] = gains[1] / 4096.0f;
  diag[1] = static_cast<float>((uint32_t{gains[0]} + gains[3]) >> 1) / 4096.0f;
  diag[2] = gains[2] / 4096.0f;
  MatrixDiag(diag, 3, d);
  // With the diagonal on the right, each gain scales one column of the matrix. The in-place
  // transpose leaves a diagonal matrix as it is. A zero on the diagonal makes the product
  // singular, and `out` is then all zeros.
  MatrixMultiply(a, 3, 3, d, 3, 3, prod);
  InverseCSC(prod, out);
}

// --- Tables. ---

void AlgoMisc::CalcSBMwMixLut(uint32_t const* curveA, uint32_t const* curveB, uint16_t const* lut33,
                              uint16_t const* weights257, uint16_t* out257) {
  if (!lut33) return;
  int knots[kTileKnots];
  for (uint32_t i = 0; i < kTileKnots; ++i) knots[i] = lut33[i];
  int p[kCurve];
  // Expands the 33 knots, 2048 apart, to 257 points, 256 apart, so that they share a grid with the
  // curves.
  LinearInterpolate(0, 2048, 65536, knots, 0, 256, 65536, p);
  int grid[kCurve];
  for (uint32_t i = 0; i < kCurve; ++i) grid[i] = static_cast<int>(256 * i);
  uint32_t const* const curves[2] = {curveA, curveB};
  // Curves are applied in turn, A first and then B on A's result; a null curve is passed over. The
  // values in p are the queries here and must not fall.
  for (uint32_t const* curve : curves) {
    if (!curve) continue;
    unsigned mapped[kCurve];
    LinearInterpolate(kCurve, grid, curve, kCurve, p, mapped);
    for (uint32_t i = 0; i < kCurve; ++i) p[i] = static_cast<int>(mapped[i]);
  }
  // The points where the curve moves.
  int pos[kCurve], val[kCurve];
  // Flat runs would become zero-width segments when the curve is inverted below. Keeping the first
  // point of each run turns it into a ramp: values 0, 0, 0, 300 keep (0, 0) and (768, 300), which
  // read back as 0, 100, 200, 300.
  int n = 0;
  for (uint32_t i = 0; i < kCurve; ++i) {
    if (i == 0 || p[i] != p[i - 1]) {
      pos[n] = static_cast<int>(256 * i);
      val[n] = p[i];
      ++n;
    }
  }
  if (!out257 || !weights257) return;
  int t[kCurve];
  LinearInterpolate(n, pos, val, kCurve, grid, t);
  int w[kCurve];
  for (uint32_t i = 0; i < kCurve; ++i) w[i] = weights257[i];
  // The weight at the level where T reaches each grid value.
  int v[kCurve];
  // Inverts the curve by using its values as positions: where t[5] is 512, out257[2] becomes
  // weights257[5].
  LinearInterpolate(kCurve, t, w, kCurve, grid, v);
  // Levels the curve does not reach are extrapolated, so the result is held to 0..32768.
  for (uint32_t j = 0; j < kCurve; ++j) out257[j] = static_cast<uint16_t>(v[j] < 0 ? 0 : v[j] > 32768 ? 32768 : v[j]);
}

void AlgoMisc::CalcHPPGridLut(sCalcHPPGridLutConfig const* cfg, int32_t outRowStride, uint16_t* out, uint16_t*,
                              float, bool, bool) {
  if (!cfg || !out || !cfg->mpTileCurves || cfg->mGridCols <= 0 || cfg->mGridRows <= 0) return;
  static constexpr double kLimit[12] = {1.5, 1.67, 1.85, 2.02, 2.19, 2.36, 2.51, 2.64, 2.76, 2.86, 2.94, 2.98};
  // Strides between tiles, in 16-bit values. The wide layouts only space the tiles further apart:
  // 33 knots are read and 33 entries written per tile either way.
  uint32_t const inStride = cfg->mWideInput ? 60 : 33, outStride = cfg->mWideOutput ? 99 : 33;
  double const gain = cfg->mUnityGain ? 1.0 : cfg->mGain / 4096.0;
  uint16_t const* row = cfg->mpTileCurves;
  // Row lengths are given in bytes, hence the halving. Skipping the border moves one tile to the
  // right and one row down.
  if (cfg->mSkipBorder) row += inStride + cfg->mTileCurveRowBytes / 2;
  uint16_t* outRow = out;
  for (int32_t r = 0; r < cfg->mGridRows; ++r) {
    for (int32_t c = 0; c < cfg->mGridCols; ++c) {
      uint16_t const* curve = row + c * inStride;
      double u[kCurve];
      for (uint32_t i = 0; i < kCurve; ++i) {
        double a = Segment(curve, kTileKnots, 2048.0, cfg->mInputMap[i]) * gain;
        // Held to 16 bits because the output map is indexed by this value; beyond its last point
        // Segment would extrapolate.
        a = a < 0 ? 0 : a > 65535 ? 65535 : a;
        u[i] = Segment(cfg->mOutputMap, kCurve, 256.0, a);
      }
      uint32_t m = 0;
      for (uint32_t i = 1; i < kCurve; ++i)
        if (u[i] > u[m]) m = i;
      double v[273];
      for (uint32_t j = 0; j < 273; ++j) {
        // The resampled curve starts 2048 below zero, so v[k] lies 8 points before level 256 * k
        // and v[k + 16] 8 points after it. Their difference over 4096 is a slope centred on point
        // k.
        double const q = 256.0 * j - 2048.0;
        double s = std::floor(q / 256.0);
        s = s < 0 ? 0 : s > kCurve - 2 ? kCurve - 2 : s;
        uint32_t const i = static_cast<uint32_t>(s);
        v[j] = u[i] + (u[i + 1] - u[i]) * (q - 256.0 * i) / 256.0;
      }
      for (uint32_t j = m; j < 273; ++j) v[j] = v[m];
      double ru[kCurve], rd[kCurve];
      int n = 0;
      for (uint32_t k = 0; k < kCurve; ++k) {
        // Point 0 is kept whatever follows it, so n is at least 1 and the end slopes read below
        // exist.
        if (k == 0 || (k + 1 < kCurve && u[k + 1] > u[k])) {
          ru[n] = u[k];
          rd[n] = (v[k + 16] - v[k]) / 4096.0;
          ++n;
        }
      }
      uint16_t* entry = outRow + c * outStride;
      int l = 0;
      for (uint32_t lev = 0; lev < kTileKnots; ++lev) {
        double const level = 2048.0 * lev;
        double s;
        // Levels outside the tile's output range take the slope at that end instead of an
        // extrapolated one.
        if (level <= ru[0]) {
          s = rd[0];
        } else if (level >= ru[n - 1]) {
          s = rd[n - 1];
        } else {
          s = EvaluateF(n, ru, rd, level, l);
        }
        // The first 12 knots have their own limits and the rest share 3.0. With 1024 as 1.0, the
        // limit at knot 0 is stored as 1536 and the common one as 3072.
        double const cap = lev < 12 ? kLimit[lev] : 3.0;
        if (s > cap) s = cap;
        double const q = s * 1024.0 + 0.5;
        entry[lev] = q <= 0 ? 0 : q >= 65535.0 ? 65535 : static_cast<uint16_t>(q);
      }
    }
    row += cfg->mTileCurveRowBytes / 2;
    outRow += outRowStride / 2;
  }
}

// --- MBNR. ---

void AlgoMisc::GaussWeights(double sigma, bool all, uint8_t (&w)[5]) {
  // Squared distances of a 5x5 kernel's taps from its centre. Without `all`, just distances 1 and
  // 2 get weights, which leaves a 3x3 kernel. A zero or non-finite sigma gives zero weights, so
  // the centre tap acts alone.
  static constexpr double kD2[5] = {1, 2, 4, 5, 8};
  for (int i = 0; i < 5; ++i) {
    w[i] = 0;
    if (sigma == 0.0 || !std::isfinite(sigma) || (!all && i >= 2)) continue;
    // On the scale where the centre is 64, sigma 0.9 gives 34.5 at distance 1, stored as 35, and
    // 18.6 at squared distance 2, stored as 19.
    w[i] = static_cast<uint8_t>(64.0 * std::exp(-kD2[i] / (2.0 * sigma * sigma)) + 0.5);
  }
}

// Mirrors the five weights around a fixed centre of 64. The kernel is not scaled to a fixed sum.
void AlgoMisc::Kernel5x5(uint8_t const (&w)[5], int8_t* kernel) {
  uint8_t const w1 = w[0], w2 = w[1], w4 = w[2], w5 = w[3], w8 = w[4];
  uint8_t const rows[3][5] = {{w8, w5, w4, w5, w8}, {w5, w2, w1, w2, w5}, {w4, w1, 64, w1, w4}};
  static constexpr int kRow[5] = {0, 1, 2, 1, 0};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) kernel[r * 5 + c] = static_cast<int8_t>(rows[kRow[r]][c]);
}

void AlgoMisc::CalcMBNRNFCoeff(uint32_t gain, uint8_t strength1, uint8_t strength2, float, int32_t mode, bool,
                               int8_t* kernel1, int8_t* kernel2) {
  // Mode 0 makes a 3x3 kernel1 from the gain and clears kernel2; modes from 1 up fill both as 5x5.
  // A negative mode uses the fixed sigma with the 3x3 shape and leaves kernel2 untouched.
  // Strengths count 128 as 1.0.
  if (!kernel1 || !kernel2) return;
  double sigma1;
  if (mode == 0) {
    double const g = gain / 256.0;
    // (1, 0.475), (64, 0.8), (96, 0.8): flat from 64 on.
    double const s = g < 64.0 ? 0.475 + (g - 1.0) * (0.8 - 0.475) / 63.0 : 0.8;
    sigma1 = s * strength1 / 128.0;
    for (int i = 0; i < 25; ++i) kernel2[i] = 0;
  } else {
    sigma1 = strength1 * 0.9 / 128.0;
  }
  uint8_t w[5];
  GaussWeights(sigma1, mode >= 1, w);
  Kernel5x5(w, kernel1);
  if (mode > 0) {
    GaussWeights(strength2 * 1.8 / 128.0, true, w);
    Kernel5x5(w, kernel2);
  }
}

uint32_t AlgoMisc::PackInvStd(double f) {
  if (f == 0.0) return 32u << 16;
  // Tested before the sign, so infinity, NaN and values from 2^32 up give the largest word,
  // 0x1FFFFF.
  if (!std::isfinite(f) || f >= 4294967296.0) return 0xFFFFu | 31u << 16;
  if (f < 0.0) return 32u << 16;
  int e2 = 0;
  double const frac = std::frexp(f, &e2);  // f = frac x 2^e2, frac in [0.5, 1)
  int e = e2 - 1;
  double mant = frac * 2.0 - 1.0;  // f / 2^e - 1
  if (e < -32) {
    e = -32;
    mant = 0.0;
  }
  uint32_t const m = static_cast<uint32_t>(mant * 65536.0);
  return (m & ~(0x3Fu << 16)) | (static_cast<uint32_t>(e) & 63u) << 16;
}

void AlgoMisc::CalcMBNRinvStdMemValue(uint16_t, int32_t const* x, uint32_t const* y, int32_t n, uint32_t* out,
                                      uint8_t strength) {
  if (!x || !y || !out || n <= 0) return;
  int levels[65];
  for (int j = 0; j < 65; ++j) levels[j] = 1024 * j;
  unsigned v[65];
  LinearInterpolate(n, x, y, 65, levels, v);
  for (int j = 0; j < 65; ++j) {
    double const d = (strength * 0.8 / 128.0) * v[j];
    // With strength 160 the factor is 1.0, so a value of 16384 gives 4.0, packed as 0x20000. A
    // zero product is passed as infinity and ends as the largest word.
    out[j] = PackInvStd(d == 0.0 ? INFINITY : 65536.0 / d);
  }
}

// Samples the lens's radial shift at 256 radii out to the corner farthest from the optical centre
// and returns the spread between its extremes, in pixels rounded up. Null, zero-sized or unusable
// input gives 0.
uint32_t AlgoMisc::CalcMaxInputTileLines(uint32_t w, uint32_t h, sAlgoGdcLens const* lens) const {
  if (!lens || w == 0 || h == 0) return 0;
  double const p = lens->pixelPitch * 0.001;
  if (p <= 0.0 || !std::isfinite(p)) return 0;
  double const cx = (w - 1.0) / 2.0 + lens->centerOffsetX / p;
  double const cy = (h - 1.0) / 2.0 + lens->centerOffsetY / p;
  double R = 0.0;
  double const corners[4][2] = {{0, 0}, {w - 1.0, 0}, {0, h - 1.0}, {w - 1.0, h - 1.0}};
  for (auto const& c : corners) {
    double const d = std::sqrt((c[0] - cx) * (c[0] - cx) + (c[1] - cy) * (c[1] - cy));
    if (d > R) R = d;
  }
  // The limits start crossed. If all samples are skipped, hi - lo stays negative and the result is
  // 0.
  double hi = -R, lo = R;
  for (int i = 1; i <= 256; ++i) {
    double const r = R * i / 256.0 * p;
    double const r2 = r * r;
    double pa = 0.0, pb = 0.0, pw = 1.0;
    for (int k = 0; k < 8; ++k) {
      pa += lens->radialA[k] * pw;
      pb += lens->radialB[k] * pw;
      pw *= r2;
    }
    // P is a percentage, a polynomial in the squared radius. At P = 25 the radius shrinks to r /
    // 1.25, so a point 1000 pixels out shifts by 200.
    double const P = pa + lens->coeffBWeight * pb;
    // A distortion of -100 % sends the radius to infinity: no line count.
    double const shrink = 1.0 + P / 100.0;
    if (shrink == 0.0) continue;
    double const d = (r - r / shrink) / p;
    if (!std::isfinite(d)) continue;
    if (d > hi) hi = d;
    if (d < lo) lo = d;
  }
  double const lines = std::ceil(hi - lo);
  // Written as a negated comparison so that NaN also returns 0.
  if (!(lines > 0.0)) return 0;
  return lines >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(lines);
}

// --- The newest generation. ---

void AlgoMiscWendo::CalcHPPGridLut(sCalcHPPGridLutConfig const* cfg, int32_t outRowStride, uint16_t* out, uint16_t*,
                                   float p, bool flag, bool) {
  if (!cfg || !out) return;
  float g = cfg->mUnityGain ? 1.0f : cfg->mGain / 4096.0f;
  // Keeps the gain handed on above zero: a gain of 16, or 0.0039, is raised to 1/255.
  if (g < 1.0f / 255.0f) g = 1.0f / 255.0f;
  uint16_t const* curves = cfg->mpTileCurves;
  // The offset is added just to a table that exists; a null one is passed on as null, where the
  // base method returns early.
  if (curves && cfg->mSkipBorder) curves += (cfg->mWideInput ? 60 : 33) + cfg->mTileCurveRowBytes / 2;
  hpp::CalcHPPGridLTC33(out, outRowStride / 2, curves, cfg->mTileCurveRowBytes / 2, cfg->mInputMap, cfg->mOutputMap,
                        cfg->mWideInput != 0, flag, p, g);
}

void AlgoMiscWendo::Calc5x5Coeff(float sigma1, float sigma2, bool full, int8_t* kernel1, int8_t* kernel2,
                                 bool compact) {
  if (!kernel1 || (full && !kernel2)) return;
  uint8_t w[5];
  auto write = [compact](uint8_t const (&wt)[5], int8_t* k, bool all) {
    if (!compact) {
      Kernel5x5(wt, k);
      return;
    }
    // The kernel is symmetric, so one quadrant describes it: rows {64, w1, w4}, {w1, w2, w5}, {w4,
    // w5, w8} by squared distance, starting at the centre.
    uint8_t const q[9] = {64, wt[0], wt[2], wt[0], wt[1], wt[3], wt[2], wt[3], wt[4]};
    // The short form writes three bytes, the full compact form nine and the plain form 25; the
    // caller's buffers must fit the form chosen.
    if (!all) {
      k[0] = 64;
      k[1] = static_cast<int8_t>(wt[0]);
      k[2] = static_cast<int8_t>(wt[1]);
      return;
    }
    for (int i = 0; i < 9; ++i) k[i] = static_cast<int8_t>(q[i]);
  };
  GaussWeights(sigma1, full, w);
  write(w, kernel1, full);
  if (!full) return;
  GaussWeights(sigma2, true, w);
  write(w, kernel2, true);
}

void AlgoMiscWendo::CalcMBNRNFCoeff(uint32_t gain, uint8_t strength1, uint8_t strength2, float noiseScale,
                                    int32_t mode, bool, int8_t* kernel1, int8_t* kernel2) {
  if (!kernel1 || !kernel2) return;
  float sigma1;
  if (mode == 0) {
    static constexpr float kG[4] = {1, 8, 64, 512}, kF[4] = {0.475f, 0.65f, 0.825f, 1.0f};
    float const g = gain / 256.0f;
    int s = 0;
    while (s < 2 && g > kG[s + 1]) ++s;
    // Interpolates linearly between gains 1, 8, 64 and 512: gain 9216 is 36.0, halfway from 8 to
    // 64, giving 0.7375. Above 512 the last segment is extended.
    float const f = kF[s] + (kF[s + 1] - kF[s]) * (g - kG[s]) / (kG[s + 1] - kG[s]);
    float const scaled = std::sqrt(noiseScale) * f;
    float const strength = scaled > 0.475f ? scaled : 0.475f;  // NaN too takes the floor
    sigma1 = strength * strength1 / 128.0f;
    kernel2[0] = kernel2[1] = kernel2[2] = 0;
  } else {
    sigma1 = strength1 * 1.2f / 128.0f;
  }
  float const sigma2 = mode > 0 ? strength2 * 1.2f / 128.0f : 0.0f;
  Calc5x5Coeff(sigma1, sigma2, mode > 0, kernel1, kernel2, true);
}

void AlgoMiscWendo::CalcMBNRinvStdMemValue(float const* noiseStd, uint32_t* out, uint8_t strength,
                                           uint16_t const* gains, int16_t const* row) {
  if (!noiseStd || !out || !gains || !row) return;
  // Gains are taken relative to the smallest. If one is 0 they are divided by 4096 instead, and
  // the zero gain's channel adds nothing.
  uint32_t n = gains[0];
  if (gains[1] < n) n = gains[1];
  if (gains[2] < n) n = gains[2];
  if (n == 0) n = 4096;
  double k[3], noise[65], var[65];
  for (int i = 0; i < 3; ++i) k[i] = static_cast<double>(gains[i]) / n;
  for (int j = 0; j < 65; ++j) {
    noise[j] = noiseStd[j];
    double const a = row[1] / 4096.0 * k[0] * noise[j];
    var[j] = a * a;
  }
  for (int c = 1; c <= 2; ++c) {
    double pos[65];
    // Stretching the positions by the gain makes a level read the noise from before that gain:
    // with k = 2, level 4096 takes entry 2, measured at 2048, and the weight scales it back up.
    for (int j = 0; j < 65; ++j) pos[j] = k[c] * 1024.0 * j;
    int l = 0;
    double const weight = (c == 1 ? row[0] : row[2]) / 4096.0 * k[c];
    for (int j = 0; j < 65; ++j) {
      double const v = weight * EvaluateF(65, pos, noise, 1024.0 * j, l);
      // Variances add, not deviations, so the square root waits until all three channels are in.
      var[j] += v * v;
    }
  }
  for (int j = 0; j < 65; ++j) {
    double const d = strength / 128.0 * std::sqrt(var[j]);
    out[j] = PackInvStd(d == 0.0 ? INFINITY : 1.0 / d);
  }
}

void AlgoMiscWendo::CalcMsMBNRinvStdMemValue(uint32_t const* noiseStd, uint32_t* out, uint8_t strength) {
  if (!noiseStd || !out) return;
  for (int j = 0; j < 65; ++j) {
    // 8388608 is 65536 * 128, which folds in the strength's scale of 128 = 1.0. Strength 128 with
    // noise 256 gives 256.0, packed as 0x80000.
    double const d = static_cast<double>(strength) * noiseStd[j];
    out[j] = PackInvStd(d == 0.0 ? INFINITY : 8388608.0 / d);
  }
}

void AlgoMiscWendo::GetMBNRInvStdScale(uint32_t const*& first, uint32_t const*& second) {
  // Both pointers refer into one shared table, and the first starts at the later entry.
  first = &kInvStdScale[2];
  second = &kInvStdScale[0];
}

void AlgoMiscWendo::weightlum(float* x, float* w, float hi, float lo, int n) {
  if (!x || !w) return;
  // With lo equal to hi all values fall in the first branch and get weight 0, so the divisions by
  // a zero `half` are never reached.
  if (lo > hi) lo = hi;
  float const mid = (lo + hi) / 2, half = (hi - lo) / 2;
  for (int i = 0; i < n; ++i) {
    float const v = x[i] < hi ? x[i] : hi;
    // The input array is changed too: values above hi are clipped in place.
    x[i] = v;
    if (v <= lo) {
      w[i] = 0.0f;
    } else if (v <= mid) {
      // Two parabolas meet at weight 0.5 in the middle, giving a smooth rise. With lo = 0.5 and hi
      // = 1, x = 0.75 gives 0.5 and x = 0.875 gives 0.875.
      float const t = (v - lo) / half;
      w[i] = 0.5f * t * t;
    } else {
      float const t = (hi - v) / half;
      w[i] = 1.0f - 0.5f * t * t;
    }
  }
}

void AlgoMiscWendo::quadra(float const* x, float* y, float x0, float x1, float y0, float y1, float d0, float d1,
                           int n) {
  if (!x || !y) return;
  float const span = x1 - x0;
  float const m = span != 0.0f ? (y1 - y0) / span : 0.0f;
  for (int i = 0; i < n; ++i) {
    float const t = span != 0.0f ? (x[i] - x0) / span : 0.0f;
    float const u = 1.0f - t;
    // A rational quadratic through both end points with slopes d0 and d1. When both equal the
    // chord slope m, the terms reduce to t and the curve is a straight line.
    float const den = m + (d0 + d1 - 2.0f * m) * t * u;
    float v = den != 0.0f ? y0 + (y1 - y0) * (m * t * t + d0 * t * u) / den : y0 + (y1 - y0) * t;
    // An end slope without a value (a knee at 1) leaves the straight line.
    if (!std::isfinite(v)) v = y0 + (y1 - y0) * t;
    y[i] = v;
  }
}

void AlgoMiscWendo::CalcHRrcvLUT(uint16_t* a, uint16_t* b, uint16_t* c, float knee) {
  if (!a || !b || !c) return;
  if (!std::isfinite(knee)) knee = 0.0f;  // a tuning without a knee
  float x[17], w[17];
  for (int i = 0; i < 17; ++i) x[i] = i / 16.0f;
  weightlum(x, w, 1.0f, knee, 17);
  for (int i = 0; i < 17; ++i) {
    uint16_t const v = static_cast<uint16_t>(w[i] * 4096.0f + 0.5f);
    // All three 17 x 17 tables get the same contents: weights vary along a row and repeat on each
    // row. With a knee of 0.5, column 12 (0.75) holds 2048.
    for (int r = 0; r < 17; ++r) a[r * 17 + i] = b[r * 17 + i] = c[r * 17 + i] = v;
  }
}

void AlgoMiscWendo::CalcHRInBlendLUT(uint16_t* out, float knee) {
  if (!out) return;
  if (!std::isfinite(knee)) knee = 0.0f;  // a tuning without a knee
  float x[129], w[129];
  for (int i = 0; i < 129; ++i) x[i] = i / 128.0f;
  weightlum(x, w, 1.0f, knee, 129);
  // The complement of the weight: 4096 up to the knee, falling to 0 at 1.0.
  for (int i = 0; i < 129; ++i) out[i] = static_cast<uint16_t>(std::lround((1.0f - w[i]) * 4096.0f));
}

void AlgoMiscWendo::CalcHRSoftClipLUT(uint16_t* out, float knee) {
  if (!out) return;
  if (!std::isfinite(knee)) knee = 0.0f;  // a tuning without a knee
  float x[kSoftClipPoints], y[kSoftClipPoints];
  for (uint32_t i = 0; i < kSoftClipPoints; ++i) x[i] = i / 64.0f;
  float const e = std::exp(1.0f);
  // The rows by (numerator, divisor of d0, exponent of d1's factor), in the
  // order they are computed: rows 2, 3, 4, 5, then 1.
  struct Row {
    uint32_t curve;
    float num, den, exponent;
  } const rows[kSoftClipCurves] = {{1, 2.0f - knee, 1.0f - knee, -2.0f},
                                   {2, 4.0f - knee, 1.0f - knee, -6.0f},
                                   {3, 8.0f - knee, 1.0f - knee, -14.0f},
                                   {4, 16.0f - knee, 1.0f - knee, -30.0f},
                                   {0, 1.0f - knee, 2.0f - knee, 1.0f}};
  for (Row const& r : rows) {
    // A knee of 1 makes the divisor zero in four of the rows. The infinite slope then yields no
    // finite value in quadra, which falls back to the straight line.
    float const d0 = r.den != 0.0f ? r.num / r.den : INFINITY;
    // For a knee of 0, row 1 starts with slope 2 and ends with 2 * e^-2, about 0.27, so it rises
    // fast and flattens towards the end.
    float const d1 = std::pow(e, r.exponent) * d0;
    quadra(x, y, 0.0f, 1.0f, 0.0f, 1.0f, d0, d1, kSoftClipPoints);
    for (uint32_t i = 0; i < kSoftClipPoints; ++i) {
      float const v = y[i] * 32768.0f + 0.5f;
      out[r.curve * kSoftClipPoints + i] = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
    }
  }
}
