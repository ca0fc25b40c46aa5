// Single-precision vector operations and the two real-input FFTs the
// motion library's spectral features and the voice trigger's detection
// engine use. Every operation is a plain function on caller-owned arrays:
// nothing allocates, locks or keeps state.
//
// Strides are signed element counts (-1 walks backwards from the given
// start); a count of 0 does nothing and reductions then give 0. Each
// operation has a scalar definition and a fast path for unit strides and
// at least four elements; element-wise operations give the scalar
// definition's bits exactly, reductions may group their terms differently
// (several partial sums joined with fused multiply-adds).
#pragma once

#include <cstdint>

using dsp_stride = int64_t;
using dsp_length = uint64_t;

void dsp_vmul_f32(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* out, dsp_stride so,
                  dsp_length n);
void dsp_vsadd_f32(const float* a, dsp_stride sa, const float* s, float* out, dsp_stride so, dsp_length n);
// out[i] = a[i] * s + t with one rounding.
void dsp_vsmsa_f32(const float* a, dsp_stride sa, const float* s, const float* t, float* out, dsp_stride so,
                   dsp_length n);
// out[i] = fma(b[i], t, a[i] * s).
void dsp_vsmsma_f32(const float* a, dsp_stride sa, const float* s, const float* b, dsp_stride sb, const float* t,
                    float* out, dsp_stride so, dsp_length n);
void dsp_dotpr_f32(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* result, dsp_length n);
void dsp_meanv_f32(const float* a, dsp_stride sa, float* result, dsp_length n);
// Squared magnitudes of n interleaved (real, imaginary) pairs.
void dsp_complex_mag2(const float* z, float* out, dsp_length n);
void dsp_vint16_to_f32(const int16_t* a, dsp_stride sa, float* out, dsp_stride so, dsp_length n);
// Signed <-> offset binary.
void dsp_vint32_flip_sign_bit(const int32_t* a, dsp_stride sa, int32_t* out, dsp_stride so, dsp_length n);

// Contiguous arrays, the count through a pointer.
// The reciprocal estimate refined by two Newton-Raphson steps: a few units
// in the last place, not the correctly rounded quotient.
void dsp_vrecip_f32(float* out, const float* a, const int32_t* count);
void dsp_vsqrt_f32(float* out, const float* a, const int32_t* count);
// e^a, the argument clamped to [-103.278931, 88.7228394].
void dsp_vexp_f32(float* out, const float* a, const int32_t* count);
// ln a: +inf for +inf, -inf for zero and subnormals, NaN for negatives and NaN.
void dsp_vlog_f32(float* out, const float* a, const int32_t* count);

// Matrix-vector product codes.
inline constexpr int32_t DSP_ROW_MAJOR = 101;
inline constexpr int32_t DSP_COL_MAJOR = 102;
inline constexpr int32_t DSP_NO_TRANS = 111;
inline constexpr int32_t DSP_TRANS = 112;
inline constexpr int32_t DSP_CONJ_TRANS = 113;
// y <- alpha A x + beta y for the one combination the callers use: row
// major, no transpose, alpha = beta = 1, unit increments, lda >= N. Any
// other combination returns -1 and leaves y alone; 0 on success. Rows go
// four at a time, then a pair, then a last single row for an odd M.
int dsp_matmul_f32(int32_t order, int32_t transpose, int32_t m, int32_t n, float alpha, const float* a, int32_t lda,
                   const float* x, int32_t incx, float beta, float* y, int32_t incy);

// Packed real spectrum of an M-point real FFT (M = 256 or 512): out[0] =
// 2 X[0], out[1] = 2 X[M/2], then (out[2k], out[2k + 1]) = 2 X[k] for
// k = 1 .. M/2 - 1. The transform works in the caller's output array.
void dsp_fft_real_256(const float* x, float* out);
void dsp_fft_real_512(const float* x, float* out);

// The scalar definitions, for checking the fast paths against.
namespace dsp_scalar {
void vmul(const float* a, dsp_stride sa, const float* b, dsp_stride sb, float* out, dsp_stride so, dsp_length n);
void vsadd(const float* a, dsp_stride sa, float s, float* out, dsp_stride so, dsp_length n);
void vsmsa(const float* a, dsp_stride sa, float s, float t, float* out, dsp_stride so, dsp_length n);
void vsmsma(const float* a, dsp_stride sa, float s, const float* b, dsp_stride sb, float t, float* out, dsp_stride so,
            dsp_length n);
float dotpr(const float* a, dsp_stride sa, const float* b, dsp_stride sb, dsp_length n);
float meanv(const float* a, dsp_stride sa, dsp_length n);
float recip(float a);
float exp(float a);
float log(float a);
}  // namespace dsp_scalar
