// Vector operations and real FFTs (motion/dsp.h).
#include "motion/dsp.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp_tables.h"

namespace {

// Unit strides and at least four elements take the fast path.
constexpr dsp_length kFastMinimum = 4;

// The fast paths index neighbouring elements directly, so a step other than 1 has to go through
// the scalar definitions.
bool Unit(dsp_stride s) { return s == 1; }

// Elements before the first 16-byte aligned store of `out`, at most n.
dsp_length Head(const void* out, dsp_length n) {
  // A float pointer is 4-byte aligned, so the distance to the boundary is a whole number of
  // floats: an address ending in 4 gives (16 - 4) / 4 = 3. The clamp to n keeps the head inside
  // short arrays.
  const uintptr_t misalign = reinterpret_cast<uintptr_t>(out) & 15;
  const dsp_length head = misalign == 0 ? 0 : (16 - misalign) / sizeof(float);
  return head < n ? head : n;
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// 2^k for -126 <= k <= 127.
float Pow2(int k) { return FromBits(static_cast<uint32_t>(k + 127) << 23); }

// The reciprocal estimate the vector unit gives: 1/a to 8 significant bits.
float RecipEstimate(float a) {
  if (a == 0.0f) return std::copysign(INFINITY, a);  // the unit's answer for +-0
  const float exact = 1.0f / a;
  // An infinite, NaN or zero quotient passes through unchanged, since clearing its low bits would
  // have no meaning as an estimate.
  if (!std::isfinite(exact) || exact == 0.0f) return exact;
  // Clearing the low 15 fraction bits leaves 8 and truncates toward zero: 1/3 becomes 0.3330078.
  return FromBits(Bits(exact) & ~0x7FFFu);
}

// One complex product with the recovery for infinite operands: when both
// parts come out NaN, infinities among the operands are boxed to +-1 and
// the product is taken again with them scaled to infinity.
struct Complex {
  float re, im;
};

Complex Multiply(Complex x, Complex y) {
  float a = x.re, b = x.im, c = y.re, d = y.im;
  // The four products are kept from the original operands, because the overflow test further down
  // needs them after a to d may have been replaced.
  const float ac = a * c, bd = b * d, ad = a * d, bc = b * c;
  float re = ac - bd, im = ad + bc;
  // Both parts must be NaN; a result with one NaN part is returned as it is. For (inf, inf) * (1,
  // 0) both come out NaN, boxing gives (1, 1) * (1, 0), and the rescaled product is (inf, inf).
  if (std::isnan(re) && std::isnan(im)) {
    bool recalc = false;
    if (std::isinf(a) || std::isinf(b)) {
      a = std::copysign(std::isinf(a) ? 1.0f : 0.0f, a);
      b = std::copysign(std::isinf(b) ? 1.0f : 0.0f, b);
      if (std::isnan(c)) c = std::copysign(0.0f, c);
      if (std::isnan(d)) d = std::copysign(0.0f, d);
      recalc = true;
    }
    if (std::isinf(c) || std::isinf(d)) {
      c = std::copysign(std::isinf(c) ? 1.0f : 0.0f, c);
      d = std::copysign(std::isinf(d) ? 1.0f : 0.0f, d);
      if (std::isnan(a)) a = std::copysign(0.0f, a);
      if (std::isnan(b)) b = std::copysign(0.0f, b);
      recalc = true;
    }
    // Here no operand is infinite, but a product of finite ones overflowed next to a NaN operand.
    // The NaNs become signed zeros and the product is taken again.
    if (!recalc && (std::isinf(ac) || std::isinf(bd) || std::isinf(ad) || std::isinf(bc))) {
      if (std::isnan(a)) a = std::copysign(0.0f, a);
      if (std::isnan(b)) b = std::copysign(0.0f, b);
      if (std::isnan(c)) c = std::copysign(0.0f, c);
      if (std::isnan(d)) d = std::copysign(0.0f, d);
      recalc = true;
    }
    if (recalc) {
      re = INFINITY * (a * c - b * d);
      im = INFINITY * (a * d + b * c);
    }
  }
  return {re, im};
}

Complex Add(Complex x, Complex y) { return {x.re + y.re, x.im + y.im}; }
Complex Sub(Complex x, Complex y) { return {x.re - y.re, x.im - y.im}; }

// Mirrors the low `bits` bits of v: with 7 bits, 6 (0000110) becomes 48 (0110000).
unsigned Reverse(unsigned v, unsigned bits) {
  unsigned r = 0;
  for (unsigned i = 0; i < bits; ++i) r |= ((v >> i) & 1u) << (bits - 1 - i);
  return r;
}

// The M-point real transform, M = 2N, N = 128 or 256 (log2 N = bits).
void FftReal(const float* x, float* out, unsigned n, unsigned bits, unsigned split_step) {
  // The transform works in place on out. The copy covers 2n floats, and x may be the same array or
  // overlap it. From here on, even samples are real parts and odd samples imaginary parts of n
  // complex points.
  if (x != out) std::memmove(out, x, 2 * n * sizeof(float));
  Complex* y = reinterpret_cast<Complex*>(out);
  // First stage: no twiddle.
  const unsigned half = n / 2;
  for (unsigned a = 0; a < half; ++a) {
    const Complex top = y[a], bottom = y[a + half];
    y[a] = Add(top, bottom);
    y[a + half] = Sub(top, bottom);
  }
  // The first stage already joined points n/2 apart, so this starts at n/4 and halves the distance
  // down to 1; the integer division of 1 by 2 gives 0 and ends the loop.
  for (unsigned c = n / 4; c >= 1; c /= 2) {
    for (unsigned g = 0; g < n / (2 * c); ++g) {
      // One twiddle serves a whole group and is picked by the group number alone, so each stage
      // reads the table from its start and both transform sizes share it. The minus sign
      // conjugates the stored value.
      const Complex w{kDspTwiddle256[2 * g], -kDspTwiddle256[2 * g + 1]};
      for (unsigned j = 0; j < c; ++j) {
        const Complex top = y[2 * c * g + j];
        const Complex t = Multiply(w, y[2 * c * g + c + j]);
        y[2 * c * g + j] = Add(top, t);
        y[2 * c * g + c + j] = Sub(top, t);
      }
    }
  }
  for (unsigned k = 0; k < n; ++k) {
    const unsigned r = Reverse(k, bits);
    // The stages leave the points in bit-reversed order. Swapping only when k < r exchanges each
    // pair once; without the test the second visit would undo the first. An index that is its own
    // mirror stays put.
    if (k < r) {
      const Complex t = y[k];
      y[k] = y[r];
      y[r] = t;
    }
  }
  Complex* z = y;
  // Split: the N-point complex transform becomes the M-point real one.
  const float r0 = z[0].re, i0 = z[0].im;
  // The zero-frequency and half-rate terms are both real, so they share the first complex slot.
  // The output is twice the plain sum: 256 ones give z[0] = (128, 128), so out[0] = 512 and out[1]
  // = 0.
  out[0] = 2 * r0 + 2 * i0;
  out[1] = 2 * r0 - 2 * i0;
  // Points k and n - k are rebuilt together from values read before either is written. At k = n/2
  // both are the same element, and the second store is the one that stays.
  for (unsigned k = 1; k <= n / 2; ++k) {
    // The split table has no entry for k = 0, hence the - 1. A split_step of 2 takes every second
    // entry for the shorter transform.
    const float h = kDspSplit512[2 * (k * split_step - 1)];
    const float l = kDspSplit512[2 * (k * split_step - 1) + 1];
    const float c = z[n - k].re, d = z[n - k].im;
    const float e = z[k].re, g = z[k].im;
    const float m = h * (d + g) + (c - e) * l;
    const float s = (c - e) * h - (d + g) * l;
    z[n - k] = {c + e - m, s - (g - d)};
    z[k] = {c + e + m, g - d + s};
  }
}

}  // namespace

// Scalar definitions ---------------------------------------------------------

namespace dsp_scalar {

void vmul(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* out, dsp_stride so, dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    out[k * so] = a[k * sa] * b[k * sb];
  }
}

void vsadd(const float* a, dsp_stride sa, float s, float* out, dsp_stride so, dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    out[k * so] = a[k * sa] + s;
  }
}

void vsmsa(const float* a, dsp_stride sa, float s, float t, float* out, dsp_stride so, dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    // The fused form rounds once, and the fast path uses the same form; a separate multiply and
    // add in one of them would make their results differ.
    out[k * so] = std::fma(a[k * sa], s, t);
  }
}

void vsmsma(const float* a, dsp_stride sa, float s, const float* b, dsp_stride sb, float t, float* out, dsp_stride so,
            dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    // a * s is rounded first, then b * t is fused onto it. Swapping the roles changes the last
    // bits and breaks the match with the fast path.
    out[k * so] = std::fma(b[k * sb], t, a[k * sa] * s);
  }
}

float dotpr(const float* a, dsp_stride sa, const float* b, dsp_stride sb, dsp_length n) {
  float sum = 0.0f;
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    // Each product is rounded and added in index order. The fast reduction fuses and sums in four
    // lanes, so the same data can differ in the last bits between strided and contiguous calls.
    sum += a[k * sa] * b[k * sb];
  }
  return sum;
}

float meanv(const float* a, dsp_stride sa, dsp_length n) {
  // An empty input gives 0 instead of 0 / 0.
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (dsp_length i = 0; i < n; ++i) sum += a[static_cast<dsp_stride>(i) * sa];
  return sum / static_cast<float>(n);
}

float recip(float a) {
  float e = RecipEstimate(a);
  // Zero and infinity are final answers. Refining them would multiply zero by infinity and turn
  // the result into NaN.
  if (!std::isfinite(e) || e == 0.0f) return e;
  // A Newton step squares the relative error. The estimate is within 2^-8, so two steps pass 2^-16
  // and reach about 2^-32, where float rounding is the limit.
  e = e * (2.0f - a * e);
  e = e * (2.0f - a * e);
  return e;
}

float exp(float a) {
  // fmax and fmin drop a NaN in favour of the other argument, so without this test a NaN would
  // come out as a tiny number.
  if (std::isnan(a)) return a;
  const float x = std::fmin(std::fmax(a, -103.278931f), 88.7228394f);
  // Splits x into n * ln 2 + r with |r| at most about 0.35. For x = 1, n = 1 and r = 0.30685, the
  // polynomial gives 1.35914, and doubling it gives 2.71828.
  const float n = std::nearbyint(x * 1.44269502f);
  // ln 2 is subtracted in two parts. The first, 355/512, has so few bits that n times it is exact,
  // which keeps r accurate for large n.
  const float r = (x - n * 0.693359375f) - n * (-0.000212194442f);
  const float p =
      1.0f + r +
      r * r *
          (0.5f + r * (0.166666657f +
                       r * (0.0416657962f + r * (0.00833345205f + r * (0.00139819994f + r * 0.000198756912f)))));
  // p * 2^n as two powers of two, so that subnormal results and results
  // up to the largest float are reached without overflowing the exponent.
  const int k = static_cast<int>(n);
  // Division truncates toward zero, so -149 splits into -74 and -75, and 128 into 64 and 64, all
  // within Pow2's range.
  const int k1 = k / 2;
  const float result = p * Pow2(k1) * Pow2(k - k1);
  // The upper clamp lies a little above ln(FLT_MAX) once rounded to float,
  // so its exact value overflows: it gives the largest float instead.
  return std::isinf(result) ? std::numeric_limits<float>::max() : result;
}

float log(float a) {
  const uint32_t u = Bits(a);
  // The sign bit also catches -0, which gives minus infinity like +0; negative numbers and NaN
  // give NaN.
  if (std::isnan(a) || (u >> 31) != 0) return (u & 0x7FFFFFFFu) == 0 ? -INFINITY : NAN;
  if (std::isinf(a)) return a;
  const int biased = static_cast<int>((u >> 23) & 0xFF);
  if (biased == 0) return -INFINITY;  // zero and subnormals
  static constexpr float kC[8] = {1.0f,         0.887165606f, 0.800120592f, 0.729058027f,
                                  0.665910482f, 0.614734113f, 0.571849465f, 0.531614006f};
  // Each entry is minus the natural logarithm of the kC entry at the same index, so the two tables
  // have to change together.
  static constexpr float kLnInvC[8] = {0.0f,         0.119723611f, 0.222992823f, 0.316001952f,
                                       0.406600028f, 0.486565441f, 0.558879495f, 0.631837606f};
  float e = static_cast<float>(biased - 127);
  // Replacing the exponent leaves the mantissa m in [1, 2), so a = m * 2^e.
  const float m = FromBits((u & 0x7FFFFFu) | (127u << 23));
  // j runs from 8 to 16 and picks a c close to 1/m. For a = 10, e = 3, m = 1.25 and j = 10, so
  // entry 2 gives r = 0.00015, and 3 ln 2 + 0.22299 + 0.00015 = 2.30259.
  const int j = static_cast<int>(std::nearbyint(8.0f * m));
  float c, lninv;
  // A mantissa that rounds up to 2 is treated as 1 in the next octave: c = 0.5 halves it and e
  // goes up by one, which keeps r small just below a power of two.
  if (j == 16) {
    c = 0.5f;
    lninv = 0.0f;
    e += 1.0f;
  } else {
    c = kC[j % 8];
    lninv = kLnInvC[j % 8];
  }
  const float r = std::fma(m, c, -1.0f);
  float q = std::fma(r, 0.198771f, -0.250739187f);
  q = std::fma(r, q, 0.333337545f);
  q = std::fma(r, q, -0.499999344f);
  const float poly = std::fma(r * r, q, r);
  // The small constant corrects the float value of ln 2. It is joined to the small terms first, so
  // it isn't lost against the large e * ln 2 term.
  return std::fma(e, 0.693147182f, std::fma(e, -1.90465421e-09f, lninv + poly));
}

}  // namespace dsp_scalar

// Element-wise operations -----------------------------------------------------
// The fast paths do the scalar definition's operation per element, a
// scalar head up to the first aligned store and then blocks of four, so
// their results are the scalar ones bit for bit.

void dsp_vmul_f32(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* out, dsp_stride so,
                  dsp_length n) {
  if (n < kFastMinimum || !Unit(sa) || !Unit(sb) || !Unit(so)) return dsp_scalar::vmul(a, sa, b, sb, out, so, n);
  dsp_length i = Head(out, n);
  dsp_scalar::vmul(a, 1, b, 1, out, 1, i);
  for (; i + 4 <= n; i += 4) {
    out[i] = a[i] * b[i];
    out[i + 1] = a[i + 1] * b[i + 1];
    out[i + 2] = a[i + 2] * b[i + 2];
    out[i + 3] = a[i + 3] * b[i + 3];
  }
  // Also does all the work the blocks could not: with n = 4 and a head of 3, no block runs and one
  // element is left for this call.
  dsp_scalar::vmul(a + i, 1, b + i, 1, out + i, 1, n - i);
}

void dsp_vsadd_f32(const float* a, dsp_stride sa, const float* s, float* out, dsp_stride so, dsp_length n) {
  // The scalar is copied before the first store, so s may point into out.
  const float v = *s;
  if (n < kFastMinimum || !Unit(sa) || !Unit(so)) return dsp_scalar::vsadd(a, sa, v, out, so, n);
  dsp_length i = Head(out, n);
  dsp_scalar::vsadd(a, 1, v, out, 1, i);
  for (; i + 4 <= n; i += 4) {
    out[i] = a[i] + v;
    out[i + 1] = a[i + 1] + v;
    out[i + 2] = a[i + 2] + v;
    out[i + 3] = a[i + 3] + v;
  }
  dsp_scalar::vsadd(a + i, 1, v, out + i, 1, n - i);
}

void dsp_vsmsa_f32(const float* a, dsp_stride sa, const float* s, const float* t, float* out, dsp_stride so,
                   dsp_length n) {
  const float sv = *s, tv = *t;
  if (n < kFastMinimum || !Unit(sa) || !Unit(so)) return dsp_scalar::vsmsa(a, sa, sv, tv, out, so, n);
  dsp_length i = Head(out, n);
  dsp_scalar::vsmsa(a, 1, sv, tv, out, 1, i);
  for (; i + 4 <= n; i += 4) {
    out[i] = std::fma(a[i], sv, tv);
    out[i + 1] = std::fma(a[i + 1], sv, tv);
    out[i + 2] = std::fma(a[i + 2], sv, tv);
    out[i + 3] = std::fma(a[i + 3], sv, tv);
  }
  dsp_scalar::vsmsa(a + i, 1, sv, tv, out + i, 1, n - i);
}

void dsp_vsmsma_f32(const float* a, dsp_stride sa, const float* s, const float* b, dsp_stride sb, const float* t,
                    float* out, dsp_stride so, dsp_length n) {
  const float sv = *s, tv = *t;
  if (n < kFastMinimum || !Unit(sa) || !Unit(sb) || !Unit(so))
    return dsp_scalar::vsmsma(a, sa, sv, b, sb, tv, out, so, n);
  dsp_length i = Head(out, n);
  dsp_scalar::vsmsma(a, 1, sv, b, 1, tv, out, 1, i);
  for (; i + 4 <= n; i += 4) {
    // Rounds a * s before the fused add, in the same order as the scalar form.
    for (dsp_length k = i; k < i + 4; ++k) out[k] = std::fma(b[k], tv, a[k] * sv);
  }
  dsp_scalar::vsmsma(a + i, 1, sv, b + i, 1, tv, out + i, 1, n - i);
}

void dsp_complex_mag2(const float* z, float* out, dsp_length n) {
  // Element 0 of a packed real FFT output mixes the zero-frequency and half-rate terms, so its
  // result is the sum of both squares. Each store lands at or before the pair being read, so out
  // may be z.
  for (dsp_length i = 0; i < n; ++i) out[i] = z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1];
}

void dsp_vint16_to_f32(const int16_t* a, dsp_stride sa, float* out, dsp_stride so, dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    out[k * so] = static_cast<float>(a[k * sa]);
  }
}

void dsp_vint32_flip_sign_bit(const int32_t* a, dsp_stride sa, int32_t* out, dsp_stride so, dsp_length n) {
  for (dsp_length i = 0; i < n; ++i) {
    const dsp_stride k = static_cast<dsp_stride>(i);
    // Flipping the top bit shifts the range by 2^31: -1 becomes 2147483647 and 0 becomes the
    // smallest int32. Working on the unsigned value avoids signed overflow.
    out[k * so] = static_cast<int32_t>(static_cast<uint32_t>(a[k * sa]) ^ 0x80000000u);
  }
}

// Reductions -------------------------------------------------------------------

namespace {

// Four partial sums of a[i] * b[i] (b null: of a[i]) over unit strides,
// joined pairwise at the end; the tail goes into the joined sum.
float FastSum(const float* a, const float* b, dsp_length n) {
  // Lengths under four skip the lanes and use only the tail loop, and zero gives 0; the matrix
  // product depends on this for narrow rows.
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  dsp_length i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k)
      acc[k] = b != nullptr ? std::fma(a[i + k], b[i + k], acc[k]) : acc[k] + a[i + k];
  }
  float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (; i < n; ++i) sum = b != nullptr ? std::fma(a[i], b[i], sum) : sum + a[i];
  return sum;
}

}  // namespace

void dsp_dotpr_f32(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* result, dsp_length n) {
  if (n < kFastMinimum || !Unit(sa) || !Unit(sb)) {
    *result = dsp_scalar::dotpr(a, sa, b, sb, n);
    return;
  }
  *result = FastSum(a, b, n);
}

void dsp_meanv_f32(const float* a, dsp_stride sa, float* result, dsp_length n) {
  if (n < kFastMinimum || !Unit(sa)) {
    *result = dsp_scalar::meanv(a, sa, n);
    return;
  }
  *result = FastSum(a, nullptr, n) / static_cast<float>(n);
}

// Contiguous element functions ------------------------------------------------

void dsp_vrecip_f32(float* out, const float* a, const int32_t* count) {
  // A count of zero or less leaves out untouched, here and in the three functions below.
  for (int32_t i = 0; i < *count; ++i) out[i] = dsp_scalar::recip(a[i]);
}

void dsp_vsqrt_f32(float* out, const float* a, const int32_t* count) {
  for (int32_t i = 0; i < *count; ++i) out[i] = std::sqrt(a[i]);
}

void dsp_vexp_f32(float* out, const float* a, const int32_t* count) {
  for (int32_t i = 0; i < *count; ++i) out[i] = dsp_scalar::exp(a[i]);
}

void dsp_vlog_f32(float* out, const float* a, const int32_t* count) {
  for (int32_t i = 0; i < *count; ++i) out[i] = dsp_scalar::log(a[i]);
}

// Matrix-vector product ----------------------------------------------------------

int dsp_matmul_f32(int32_t order, int32_t transpose, int32_t m, int32_t n, float alpha, const float* a, int32_t lda,
                   const float* x, int32_t incx, float beta, float* y, int32_t incy) {
  // Only y += A * x with a row-major A and unit steps is accepted. Anything else returns -1 before
  // y is touched, so the caller must check the result.
  if (order != DSP_ROW_MAJOR || transpose != DSP_NO_TRANS || alpha != 1.0f || beta != 1.0f || incx != 1 ||
      incy != 1 || m < 0 || n < 0 || lda < n)
    return -1;
  const dsp_length cols = static_cast<dsp_length>(n);
  // Widened before the row offset is multiplied, so a large matrix does not overflow 32 bits.
  const dsp_length stride = static_cast<dsp_length>(lda);
  int32_t i = 0;
  for (; i + 4 <= m; i += 4) {
    // Adds to y, so the caller sets its starting values. x is read again for each row and must not
    // overlap y.
    for (int32_t r = i; r < i + 4; ++r) y[r] += FastSum(a + static_cast<dsp_length>(r) * stride, x, cols);
  }
  for (; i + 2 <= m; i += 2) {
    for (int32_t r = i; r < i + 2; ++r) y[r] += FastSum(a + static_cast<dsp_length>(r) * stride, x, cols);
  }
  // An odd M leaves one row; it is not skipped.
  if (i < m) y[i] += FastSum(a + static_cast<dsp_length>(i) * stride, x, cols);
  return 0;
}

// FFTs --------------------------------------------------------------------------

void dsp_fft_real_256(const float* x, float* out) { FftReal(x, out, 128, 7, 2); }
// 512 real samples make 256 complex points, hence 8 index bits and a step of 1 through the whole
// split table.
void dsp_fft_real_512(const float* x, float* out) { FftReal(x, out, 256, 8, 1); }
