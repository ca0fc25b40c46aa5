// The engine core's hot kernels in both implementations: the phase
// statistics of FPC phase records and the correlation sums of one window
// (SCALAR, and NEON64: our own 128-bit SIMD with 32-bit lanes whose
// magnitudes saturate at 16 bits, as the vector unit's 16-bit lanes do), and
// the evaluation of a correlation record.
#include <cmath>
#include <cstring>

#include "camera/pdaf_engine.h"

namespace PDAF::PixelEngine::kernels {

namespace {

using V4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

int32_t Saturate16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

int32_t ShiftOf(int8_t shift) { return shift < 0 ? 0 : shift > 16 ? 16 : shift; }

// A call's bin sums: the run of records falling into one bin is summed in
// registers (records of a tile mostly share a bin), the bins in 64-bit
// words, and all of it is added to the tile's record at the end of the call.
struct Bins {
  uint64_t n[14] = {}, wq[14] = {}, wd[14] = {};
  int32_t bin = -1;
  uint64_t rn = 0, rq = 0, rd = 0;
  void Add(int32_t b, uint32_t w, int64_t q, int64_t d) {
    if (b != bin) {
      Spill();
      bin = b;
    }
    rn += w;
    rq += static_cast<uint64_t>(q);
    rd += static_cast<uint64_t>(d);
  }
  void Spill() {
    if (bin >= 0) {
      n[bin] += rn;
      wq[bin] += rq;
      wd[bin] += rd;
    }
    rn = rq = rd = 0;
  }
  void To(RawTileStats::Bin* bins) {
    Spill();
    for (int32_t b = 0; b < 14; ++b) {
      if (n[b] == 0 && wq[b] == 0 && wd[b] == 0) continue;
      bins[b].n.Add(n[b]);
      bins[b].sumWQ.Add(wq[b]);
      bins[b].sumWD.Add(wd[b]);
    }
  }
};

void PhasesScalar(uint16_t const* r, uint32_t stride, uint32_t count, int8_t accumShift, Bins& bins) {
  int32_t const shift = ShiftOf(accumShift);
  for (uint32_t i = 0; i < count; ++i, r += stride) {
    int32_t const d = static_cast<int16_t>(r[0]) >> 3;
    int32_t const e = r[1] & 7;
    int32_t const m = static_cast<int16_t>(r[1]) >> 3;
    int32_t const w = (r[2] & 15) + 1, c = r[2] >> 4;
    int32_t const am = m < 0 ? -m : m;
    int32_t const q0 = e > 5 ? (am & 4095) * 8 : am * 16;
    int32_t const ep = e > 5 ? e - 1 : e;
    int32_t const q = (q0 >> 1) & 32767;
    int32_t const v = Saturate16(static_cast<int32_t>((int64_t{w >> 1} * c * q) >> 15) << shift);
    int32_t const bin = (m >= 0) == (d >= 0) ? ep + 7 : ep;
    int32_t const ad = ((d < 0 ? -d : d) & 4095) * 8;
    bins.Add(bin, static_cast<uint32_t>(w), (int64_t{v} * q) >> 15, (int64_t{v} * ad) >> 15);
  }
}

// Eight records a step: the magnitudes are not masked but saturate in
// their 16 bits (a magnitude of 4096 gives 32767 where the scalar kernel's
// mask gives 0).
void PhasesVector(uint16_t const* r, uint32_t stride, uint32_t count, int8_t accumShift, Bins& bins) {
  int32_t const shift = ShiftOf(accumShift);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (uint32_t half = 0; half < 2; ++half) {
      V4 p0, p1, p2;
      for (int32_t l = 0; l < 4; ++l) {
        uint16_t const* x = r + stride * (i + 4 * half + static_cast<uint32_t>(l));
        p0[l] = static_cast<int16_t>(x[0]);
        p1[l] = static_cast<int16_t>(x[1]);
        p2[l] = x[2];
      }
      V4 const d = p0 >> 3;
      V4 const e = p1 & 7;
      V4 const m = p1 >> 3;
      V4 const w = (p2 & 15) + 1, c = p2 >> 4;
      V4 const am = m < 0 ? -m : m;
      V4 const big = e > 5;  // all ones where the exponent is above 5
      V4 q = (big & (am * 4)) | (~big & (am * 8));
      q = q > 32767 ? 32767 : q;
      V4 const ep = e + big;  // e - 1 where big (a mask is -1)
      V4 dq = (d < 0 ? -d : d) * 8;
      dq = dq > 32767 ? 32767 : dq;
      V4 v = (((w >> 1) * c) * q) >> 15;  // at most 8 x 4095 x 32767: inside 32 bits
      v = v << shift;
      v = v > 32767 ? 32767 : v;
      V4 const same = (m >= 0) == (d >= 0);
      V4 const bin = (same & (ep + 7)) | (~same & ep);
      for (int32_t l = 0; l < 4; ++l)
        bins.Add(bin[l], static_cast<uint32_t>(w[l]), (int64_t{v[l]} * q[l]) >> 15, (int64_t{v[l]} * dq[l]) >> 15);
    }
  }
  PhasesScalar(r + stride * i, stride, count - i, accumShift, bins);
}

// Whether the window and its shifted reads hold no invalid sample: then the
// left sums do not depend on the shift and the right ones slide (the 32-bit
// sums wrap alike either way, so the results are the same).
bool AllValid(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift) {
  for (int32_t j = 0; j < length; ++j)
    if (left[start + j] == 65535) return false;
  for (int32_t j = minShift; j < length + minShift + 15; ++j)
    if (right[start + j] == 65535) return false;
  return true;
}

// The shift-independent and sliding sums of a window without invalid
// samples; `lr` gives the cross sum of one shift.
template <typename CrossSum>
void CorrelateValid(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift,
                    float sums[17][5], CrossSum lr) {
  uint32_t sl = 0, sll = 0;
  for (int32_t j = 0; j < length; ++j) {
    uint32_t const a = left[start + j];
    sl += a;
    sll += a * a;
  }
  uint32_t sr = 0, srr = 0;
  uint16_t const* r = right + start + minShift;
  for (int32_t j = 0; j < length; ++j) {
    uint32_t const b = r[j];
    sr += b;
    srr += b * b;
  }
  for (int32_t k = 0; k < 16; ++k) {
    if (k > 0) {
      uint32_t const out = r[k - 1], in = r[k - 1 + length];
      sr += in - out;
      srr += in * in - out * out;
    }
    uint32_t const s[5] = {sl, sll, sr, lr(minShift + k), srr};
    for (int32_t q = 0; q < 5; ++q) sums[k][q] += static_cast<float>(s[q]);
  }
}

void CorrelateScalar(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift,
                     float sums[17][5]) {
  if (AllValid(left, right, start, length, minShift)) {
    CorrelateValid(left, right, start, length, minShift, sums, [&](int32_t shift) {
      uint32_t t = 0;
      for (int32_t j = 0; j < length; ++j) t += uint32_t{left[start + j]} * right[start + j + shift];
      return t;
    });
    return;
  }
  for (int32_t k = 0; k < 16; ++k) {
    uint32_t s[5] = {};
    int32_t const shift = minShift + k;
    for (int32_t j = 0; j < length; ++j) {
      uint32_t const a = left[start + j], b = right[start + j + shift];
      if (a == 65535 || b == 65535) continue;
      s[0] += a;
      s[1] += a * a;
      s[2] += b;
      s[3] += a * b;
      s[4] += b * b;
    }
    for (int32_t q = 0; q < 5; ++q) sums[k][q] += static_cast<float>(s[q]);
  }
}

// Four samples a step in 32-bit lanes (the window is a multiple of 8);
// 32-bit wrapping sums, so the order of the additions does not change them.
using U16x4 = uint16_t __attribute__((vector_size(8)));

// Four samples widened to 32-bit lanes.
inline __attribute__((always_inline)) U4 Load4(uint16_t const* p) {
  U16x4 v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, U4);
}

void CorrelateVector(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift,
                     float sums[17][5]) {
  if (AllValid(left, right, start, length, minShift)) {
    CorrelateValid(left, right, start, length, minShift, sums, [&](int32_t shift) {
      U4 t = {};
      for (int32_t j = 0; j + 4 <= length; j += 4) t += Load4(left + start + j) * Load4(right + start + j + shift);
      return t[0] + t[1] + t[2] + t[3];
    });
    return;
  }
  for (int32_t k = 0; k < 16; ++k) {
    int32_t const shift = minShift + k;
    U4 s[5] = {};
    for (int32_t j = 0; j + 4 <= length; j += 4) {
      U4 const a = Load4(left + start + j), b = Load4(right + start + j + shift);
      U4 const ok = (a != 65535u) & (b != 65535u);
      U4 const am = a & ok, bm = b & ok;
      s[0] += am;
      s[1] += am * am;
      s[2] += bm;
      s[3] += am * bm;
      s[4] += bm * bm;
    }
    for (int32_t q = 0; q < 5; ++q) sums[k][q] += static_cast<float>(s[q][0] + s[q][1] + s[q][2] + s[q][3]);
  }
}

}  // namespace

void AccumulatePhases(uint16_t const* records, uint32_t stride, uint32_t count, int8_t accumShift,
                      RawTileStats::Bin* bins, uint32_t impl) {
  Bins sums;
  if (impl == NEON64)
    PhasesVector(records, stride, count, accumShift, sums);
  else
    PhasesScalar(records, stride, count, accumShift, sums);
  sums.To(bins);
}

void CorrelateWindow(uint16_t const* left, uint16_t const* right, int32_t start, int32_t length, int32_t minShift,
                     float sums[17][5], uint32_t impl) {
  if (length < 8) return;
  length &= ~7;
  if (impl == NEON64)
    CorrelateVector(left, right, start, length, minShift, sums);
  else
    CorrelateScalar(left, right, start, length, minShift, sums);
}

void EvaluateWindow(WindowRecord& r, Context const& c) {
  double rho[17];
  double const N = r.length;
  for (int32_t s = 0; s < 17; ++s) {
    double const sl = r.sums[s][0], sll = r.sums[s][1], sr = r.sums[s][2], slr = r.sums[s][3], srr = r.sums[s][4];
    double const vL = sll * N - sl * sl, vR = srr * N - sr * sr;
    if (vL < 0 || vR < 0) {
      rho[s] = 0;
      continue;
    }
    double den = std::sqrt(vL) * std::sqrt(vR);
    if (den == 0) den = 1;
    rho[s] = (N * slr - sl * sr) / den;
  }
  int32_t const n = c.maxShift - c.minShift;
  int32_t const centre = (n + 1) / 2;
  int32_t p = centre;
  double best = -1, worst = 1;
  if (n >= 0 && n <= 16) {
    p = 0;
    best = rho[0];
    worst = rho[0];
    for (int32_t s = 1; s <= n; ++s) {
      if (rho[s] > best) best = rho[s], p = s;
      if (rho[s] < worst) worst = rho[s];
    }
  }
  bool reject = false;
  if (c.ambiguityCheck && n >= 0 && n <= 16) {
    if (p != 0 && p != 8 && p != 15) {
      int32_t const lo = p < 8 ? 9 : 1, hi = p < 8 ? 13 : 6;
      double other = -1;
      for (int32_t k = lo; k <= hi && k + 1 <= 16; ++k)
        if (rho[k] + c.peakTolerance > rho[k - 1] && rho[k] + c.peakTolerance > rho[k + 1] && rho[k] > other)
          other = rho[k];
      if (best - other < c.secondPeakMargin) reject = true;
    }
    if (p >= 2 && p <= n - 2 && rho[p] < rho[p - 1] + c.flatTopTolerance && rho[p] < rho[p + 1] + c.flatTopTolerance &&
        (rho[p] < rho[p - 2] + c.flatTopTolerance || rho[p] < rho[p + 2] + c.flatTopTolerance))
      reject = true;
  }
  if (reject || best - worst < c.minCorrelationRange) {
    r.confidence = 0;
    r.disparity = 0;
    return;
  }
  r.confidence = static_cast<float>(best < 0 ? 0 : best > 1 ? 1 : best);
  double shift;
  if (p == 0 || p >= n) {
    shift = p - centre;
  } else {
    double const a = rho[p - 1], b = rho[p], cc = rho[p + 1];
    double const D = (cc - b) * (p - 1) + (b - a) * (p + 1) + (a - cc) * p;
    if (D == 0)
      shift = p - centre;
    else
      shift = ((p - 1.0) * (p - 1.0) * (cc - b) + (p + 1.0) * (p + 1.0) * (b - a) + 1.0 * p * p * (a - cc)) / (2 * D) -
              centre;
  }
  r.disparity = static_cast<float>(-2 * shift);
}

}  // namespace PDAF::PixelEngine::kernels
