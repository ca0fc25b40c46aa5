// The vector operations and FFTs: fast paths against the scalar
// definitions, reductions and transforms against double-precision sums,
// the element functions against the C library within a few ulp, and the
// special values each one defines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "motion/dsp.h"

namespace {

// A fixed pseudo-random stream (no host randomness: the same run to run).
struct Stream {
  uint32_t state = 12345;
  float Next() {
    // The state wraps modulo 2^32. Dropping its low 8 bits, the least random ones of such a
    // generator, leaves 24 bits: 0 to 2^24 - 1, shifted to -2^23 to 2^23 - 1 and divided by 2^22.
    // The values lie in [-2, 2), and both conversion and division are exact in a float.
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 22);
  }
};

// Comparing bit patterns tells 0.0 from -0.0 and lets equal NaNs match, which == on floats does
// not.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Distance in units in the last place between two finite floats of the
// same sign (or both zero).
int64_t Ulps(float a, float b) {
  auto key = [](float f) {
    const int32_t i = static_cast<int32_t>(Bits(f));
    // Negative floats have bit patterns that grow as the value falls, so they are mirrored to make
    // the keys rise with the value. -0.0 (0x80000000) becomes 0, the same key as +0.0, and the
    // smallest negative subnormal becomes -1. The keys are 64 bits wide so that their difference
    // cannot overflow.
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
  };
  const int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

// The walk's start for a stride: the last element for a negative stride.
template <typename T>
T* Start(std::vector<T>& v, dsp_stride s, dsp_length n) {
  // For n = 5 and stride -2 the walk starts at element 8 and visits 8, 6, 4, 2, 0. With n = 0
  // there is no last element, so the start is simply the data.
  return s >= 0 || n == 0 ? v.data() : v.data() + (n - 1) * static_cast<dsp_length>(-s);
}

TEST(DspElementWise, FastPathsEqualTheScalarDefinitionBitForBit) {
  Stream rnd;
  const dsp_stride strides[] = {1, -1, 2, -2};
  const float s = 1.7f, t = -0.3f;
  for (dsp_length n = 0; n <= 40; ++n) {
    for (dsp_stride st : strides) {
      for (int offset = 0; offset < 3; ++offset) {  // misaligned outputs too
        // The furthest element reached is 2(n - 1) for a stride of 2 plus an offset of 2, that is
        // 2n. The 7 elements after it stay as a margin in which a write past the end shows up.
        const dsp_length span = n * 2 + 8;
        std::vector<float> a(span), b(span), fast(span, 9.0f), slow(span, 9.0f);
        for (auto& v : a) v = rnd.Next();
        for (auto& v : b) v = rnd.Next();
        float* fo = Start(fast, st, n) + offset;
        float* so = Start(slow, st, n) + offset;
        const float* pa = Start(a, st, n);
        const float* pb = Start(b, st, n);
        // One signature serves operations with different operands: a lambda leaves the parameters
        // it does not use unnamed. The fast functions take their scalars by address and the scalar
        // definitions by value, which the lambdas also even out.
        struct Op {
          const char* name;
          void (*fast)(const float*, const float*, float*, dsp_stride, dsp_length, float, float);
          void (*slow)(const float*, const float*, float*, dsp_stride, dsp_length, float, float);
        };
        const Op ops[] = {
            {"vmul", [](const float* x, const float* y, float* o, dsp_stride k, dsp_length m, float, float) {
               dsp_vmul_f32(x, k, y, k, o, k, m);
             },
             [](const float* x, const float* y, float* o, dsp_stride k, dsp_length m, float, float) {
               dsp_scalar::vmul(x, k, y, k, o, k, m);
             }},
            {"vsadd", [](const float* x, const float*, float* o, dsp_stride k, dsp_length m, float u, float) {
               dsp_vsadd_f32(x, k, &u, o, k, m);
             },
             [](const float* x, const float*, float* o, dsp_stride k, dsp_length m, float u, float) {
               dsp_scalar::vsadd(x, k, u, o, k, m);
             }},
            {"vsmsa", [](const float* x, const float*, float* o, dsp_stride k, dsp_length m, float u, float v) {
               dsp_vsmsa_f32(x, k, &u, &v, o, k, m);
             },
             [](const float* x, const float*, float* o, dsp_stride k, dsp_length m, float u, float v) {
               dsp_scalar::vsmsa(x, k, u, v, o, k, m);
             }},
            {"vsmsma", [](const float* x, const float* y, float* o, dsp_stride k, dsp_length m, float u, float v) {
               dsp_vsmsma_f32(x, k, &u, y, k, &v, o, k, m);
             },
             [](const float* x, const float* y, float* o, dsp_stride k, dsp_length m, float u, float v) {
               dsp_scalar::vsmsma(x, k, u, y, k, v, o, k, m);
             }},
        };
        for (const Op& op : ops) {
          // Both buffers go back to 9 before an operation, so results of the one before cannot
          // hide an element that was not written.
          std::fill(fast.begin(), fast.end(), 9.0f);
          std::fill(slow.begin(), slow.end(), 9.0f);
          op.fast(pa, pb, fo, st, n, s, t);
          op.slow(pa, pb, so, st, n, s, t);
          // The whole span is compared, not just the n results, so a write into a stride's gaps or
          // outside the range fails too unless both versions make it.
          for (dsp_length i = 0; i < span; ++i)
            ASSERT_EQ(Bits(fast[i]), Bits(slow[i])) << op.name << " n=" << n << " stride=" << st << " i=" << i;
        }
      }
    }
  }
}

TEST(DspElementWise, DefinitionsAndStrides) {
  // vsmsa rounds once; vsmsma is fma(b, t, a * s).
  const float a[4] = {1.0f + 0x1p-23f, 2.0f, -3.0f, 0.5f};
  const float b[4] = {4.0f, -1.0f, 0.25f, 8.0f};
  float out[4];
  // These values tell one rounding from two. a[0] * s is exactly 1 - 2^-46, so adding t = -1 in a
  // fused step gives -2^-46. Rounding the product first would give 1, and then a sum of 0.
  const float s = 1.0f - 0x1p-23f, t = -1.0f, u = 3.0f;
  dsp_vsmsa_f32(a, 1, &s, &t, out, 1, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(out[i]), Bits(std::fma(a[i], s, t))) << i;
  dsp_vsmsma_f32(a, 1, &s, b, 1, &u, out, 1, 4);
  // Here a * s is rounded on its own and only b * u is fused with the sum: for element 0, a * s
  // rounds to 1 and the result is 4 * 3 + 1 = 13.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bits(out[i]), Bits(std::fma(b[i], u, a[i] * s))) << i;

  // Stride -1 on input and output writes the forward walk's values over
  // the reversed ranges.
  float src[9], fwd[9], back[9];
  for (int i = 0; i < 9; ++i) src[i] = static_cast<float>(i) * 0.7f;
  const float add = 0.1f;
  dsp_vsadd_f32(src, 1, &add, fwd, 1, 9);
  // Both walks start at element 8 and go down, so back[8] comes from src[8] and back[0] from
  // src[0]. That is why the two outputs can be compared index by index.
  dsp_vsadd_f32(src + 8, -1, &add, back + 8, -1, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Bits(fwd[i]), Bits(back[i])) << i;

  // Flipping the top bit is an exclusive or with 0x80000000, so 0 gives 0x80000000 and INT32_MIN
  // gives 0. No addition is involved that could overflow.
  const int32_t words[4] = {0, 0x7FFFFFFF, -1, INT32_MIN};
  int32_t flipped[4];
  dsp_vint32_flip_sign_bit(words, 1, flipped, 1, 4);
  EXPECT_EQ(static_cast<uint32_t>(flipped[0]), 0x80000000u);
  EXPECT_EQ(static_cast<uint32_t>(flipped[1]), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint32_t>(flipped[2]), 0x7FFFFFFFu);
  EXPECT_EQ(flipped[3], 0);

  const int16_t shorts[3] = {-32768, 0, 32767};
  // With an output stride of 2 the results go to elements 0, 2 and 4. Element 1 is a gap and has
  // to keep its initial 0.
  float conv[6] = {};
  dsp_vint16_to_f32(shorts, 1, conv, 2, 3);  // every second output
  EXPECT_EQ(conv[0], -32768.0f);
  EXPECT_EQ(conv[1], 0.0f);
  EXPECT_EQ(conv[4], 32767.0f);

  // Three complex numbers as real and imaginary pairs: 9 + 16 = 25, 1 + 0 = 1 and 0.25 + 0.25 =
  // 0.5, all exact in a float.
  const float z[6] = {3.0f, 4.0f, -1.0f, 0.0f, 0.5f, -0.5f};
  float mag[3];
  dsp_complex_mag2(z, mag, 3);
  EXPECT_EQ(mag[0], 25.0f);
  EXPECT_EQ(mag[1], 1.0f);
  EXPECT_EQ(mag[2], 0.5f);

  // A count of 0 touches nothing.
  float untouched = 42.0f;
  dsp_vmul_f32(a, 1, b, 1, &untouched, 1, 0);
  EXPECT_EQ(untouched, 42.0f);
}

TEST(DspReductions, WithinTheRoundingOfTheirTermsAndZeroForNoElements) {
  Stream rnd;
  const dsp_stride strides[] = {1, -1, 2, -2};
  for (dsp_length n = 0; n <= 40; ++n) {
    for (dsp_stride st : strides) {
      // The 2 extra elements leave the vectors non-empty at n = 0, so the pointers passed for no
      // elements are still valid.
      std::vector<float> a(n * 2 + 2), b(n * 2 + 2);
      for (auto& v : a) v = rnd.Next();
      for (auto& v : b) v = rnd.Next();
      const float* pa = Start(a, st, n);
      const float* pb = Start(b, st, n);
      double dot = 0, sum = 0, dot_abs = 0, sum_abs = 0;
      for (dsp_length i = 0; i < n; ++i) {
        const dsp_stride k = static_cast<dsp_stride>(i) * st;
        // Two 24-bit significands multiply to at most 48 bits, so each product is exact in a
        // double and just the running sum rounds.
        dot += double{pa[k]} * pb[k];
        dot_abs += std::fabs(double{pa[k]} * pb[k]);
        sum += pa[k];
        sum_abs += std::fabs(pa[k]);
      }
      const double eps = std::numeric_limits<float>::epsilon();
      // The starting 7 is a value that must be replaced: for n = 0 the function has to store a 0,
      // not leave the result alone.
      float r = 7.0f;
      dsp_dotpr_f32(pa, st, pb, st, &r, n);
      // The bound grows with the sum of absolute terms, not with the result, because terms of
      // opposite sign can cancel to almost nothing while their rounding errors remain. The 1e-30
      // keeps the bound above 0 when there are no terms.
      EXPECT_NEAR(r, dot, (n + 1) * eps * dot_abs + 1e-30) << "dot n=" << n << " stride=" << st;
      float m = 7.0f;
      dsp_meanv_f32(pa, st, &m, n);
      // An empty input is checked apart because sum / n would divide by 0 here, while the function
      // defines the mean as 0.
      if (n == 0) {
        EXPECT_EQ(r, 0.0f);
        EXPECT_EQ(m, 0.0f);
      } else {
        EXPECT_NEAR(m, sum / n, (n + 1) * eps * sum_abs / n + 1e-30) << "mean n=" << n << " stride=" << st;
      }
    }
  }
}

TEST(DspMatmul, AddsEveryRowIncludingAnOddLastOneAndRefusesOtherForms) {
  // 5 x 3 with lda 4 (the padding column must not be read).
  const float a[20] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, -1, 0, 1, 99, 2, 2, 2, 99};
  const float x[3] = {1, 10, 100};
  float y[5] = {1, 1, 1, 1, 1};
  ASSERT_EQ(dsp_matmul_f32(DSP_ROW_MAJOR, DSP_NO_TRANS, 5, 3, 1.0f, a, 4, x, 1, 1.0f, y, 1), 0);
  // The product is added to y, which starts at 1. Row 0 is 1 + 20 + 300 + 1 = 322, and the odd
  // last row is 2 + 20 + 200 + 1 = 223. Reading a 99 from the padding would change these sums, and
  // small whole numbers allow an exact comparison.
  const float want[5] = {322, 655, 988, 100, 223};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], want[i]) << i;

  struct Case {
    const char* what;
    int32_t order, trans, m, n;
    float alpha;
    int32_t lda, incx;
    float beta;
    int32_t incy;
  };
  // Each case departs in a single argument from row major, no transpose, alpha 1, beta 1,
  // increments 1 and lda 3 for N = 3, so a refusal can be put down to that argument. A refused
  // call must also leave y as it was.
  const Case refused[] = {
      {"column major", DSP_COL_MAJOR, DSP_NO_TRANS, 2, 3, 1, 3, 1, 1, 1},
      {"transpose", DSP_ROW_MAJOR, DSP_TRANS, 2, 3, 1, 3, 1, 1, 1},
      {"conjugate transpose", DSP_ROW_MAJOR, DSP_CONJ_TRANS, 2, 3, 1, 3, 1, 1, 1},
      {"alpha 2", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, 3, 2, 3, 1, 1, 1},
      {"beta 0", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, 3, 1, 3, 1, 0, 1},
      {"incx 2", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, 3, 1, 3, 2, 1, 1},
      {"incy -1", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, 3, 1, 3, 1, 1, -1},
      {"lda below N", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, 3, 1, 2, 1, 1, 1},
      {"negative M", DSP_ROW_MAJOR, DSP_NO_TRANS, -2, 3, 1, 3, 1, 1, 1},
      {"negative N", DSP_ROW_MAJOR, DSP_NO_TRANS, 2, -3, 1, 3, 1, 1, 1},
  };
  for (const Case& c : refused) {
    float yy[2] = {5, 6};
    EXPECT_EQ(dsp_matmul_f32(c.order, c.trans, c.m, c.n, c.alpha, a, c.lda, x, c.incx, c.beta, yy, c.incy), -1)
        << c.what;
    EXPECT_EQ(yy[0], 5);
    EXPECT_EQ(yy[1], 6) << c.what;
  }
}

// The packed spectrum from a double-precision DFT.
std::vector<double> PackedDft(const std::vector<float>& x) {
  const size_t m = x.size();
  std::vector<double> out(m);
  // A real input's spectrum is settled by terms 0 to m / 2. The first and the last have no
  // imaginary part, so they share elements 0 and 1; term k between them takes 2k and 2k + 1. The
  // terms are doubled to match the transforms' scale, and m has to be even.
  for (size_t k = 0; k <= m / 2; ++k) {
    double re = 0, im = 0;
    for (size_t n = 0; n < m; ++n) {
      // Reducing n * k modulo m first keeps the angle within one turn, where sine and cosine lose
      // the least. For n = 255, k = 128 and m = 256 the remainder is 128, an angle of -pi.
      const double th = -2.0 * M_PI * static_cast<double>(n * k % m) / static_cast<double>(m);
      re += x[n] * std::cos(th);
      im += x[n] * std::sin(th);
    }
    if (k == 0) {
      out[0] = 2 * re;
    } else if (k == m / 2) {
      out[1] = 2 * re;
    } else {
      out[2 * k] = 2 * re;
      out[2 * k + 1] = 2 * im;
    }
  }
  return out;
}

// A size other than 256 goes to the 512-point transform, so x and out must then hold 512 values.
void Fft(const std::vector<float>& x, float* out) {
  if (x.size() == 256) {
    dsp_fft_real_256(x.data(), out);
  } else {
    dsp_fft_real_512(x.data(), out);
  }
}

TEST(DspFft, BothSizesMatchADoubleDftOnRandomInput) {
  Stream rnd;
  for (size_t m : {size_t{256}, size_t{512}}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<float> x(m);
      double total = 0;
      for (auto& v : x) {
        v = rnd.Next() * (round + 1);
        total += std::fabs(v);
      }
      std::vector<float> out(m);
      Fft(x, out.data());
      const std::vector<double> want = PackedDft(x);
      // No output can exceed twice the sum of absolute inputs, so the tolerance is scaled by that
      // sum and stays equally strict for the rounds' factors of 1, 2 and 3.
      for (size_t i = 0; i < m; ++i) ASSERT_NEAR(out[i], want[i], 1e-5 * total) << "M=" << m << " i=" << i;
      // In place: the same result.
      std::vector<float> inplace = x;
      if (m == 256) {
        dsp_fft_real_256(inplace.data(), inplace.data());
      } else {
        dsp_fft_real_512(inplace.data(), inplace.data());
      }
      for (size_t i = 0; i < m; ++i) ASSERT_EQ(Bits(inplace[i]), Bits(out[i])) << "in place M=" << m << " i=" << i;
    }
  }
}

TEST(DspFft, ConstantAndSingleToneInputs) {
  std::vector<float> ones(256, 1.0f), out(256);
  dsp_fft_real_256(ones.data(), out.data());
  // The 256 ones add up to 256 and the packed form doubles them.
  EXPECT_EQ(out[0], 512.0f);
  for (size_t i = 1; i < 256; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-4) << i;

  std::vector<float> tone(256);
  // Five whole cycles fit in the 256 samples, so the tone falls on term 5 alone, stored at
  // elements 10 and 11. A cosine of amplitude 1 sums to 128 there, doubled to 256, with no
  // imaginary part.
  for (int n = 0; n < 256; ++n) tone[n] = static_cast<float>(std::cos(2 * M_PI * n * 5 / 256.0));
  dsp_fft_real_256(tone.data(), out.data());
  EXPECT_NEAR(out[10], 256.0f, 1e-3);
  EXPECT_NEAR(out[11], 0.0f, 1e-3);
  for (size_t i = 0; i < 256; ++i) {
    if (i != 10 && i != 11) {
      EXPECT_NEAR(out[i], 0.0f, 1e-3) << i;
    }
  }

  // The Nyquist term lands in element 1.
  std::vector<float> alt(512);
  for (int n = 0; n < 512; ++n) alt[n] = n % 2 == 0 ? 1.0f : -1.0f;
  std::vector<float> out512(512);
  dsp_fft_real_512(alt.data(), out512.data());
  EXPECT_NEAR(out512[0], 0.0f, 1e-4);
  // Alternating signs line up with the term at m / 2, so all 512 samples add: 512, doubled to
  // 1024.
  EXPECT_NEAR(out512[1], 1024.0f, 1e-3);
}

// Finite inputs over many binades for the element functions.
std::vector<float> Sweep(float lo, float hi, int count) {
  std::vector<float> v;
  // Both ends are included, so count must be at least 2; a count of 1 would divide 0 by 0.
  for (int i = 0; i < count; ++i) v.push_back(lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(count - 1));
  return v;
}

TEST(DspElementFunctions, WithinFourUlpOfTheCLibrary) {
  // The range runs from results near the smallest subnormal to about 3.3e38, just under the
  // largest float, and stays inside the clamps tested below.
  std::vector<float> in = Sweep(-103.0f, 88.7f, 20001);
  std::vector<float> out(in.size());
  int32_t count = static_cast<int32_t>(in.size());
  dsp_vexp_f32(out.data(), in.data(), &count);
  for (size_t i = 0; i < in.size(); ++i) {
    const float want = static_cast<float>(std::exp(double{in[i]}));
    if (std::fpclassify(want) == FP_SUBNORMAL) {
      // Subnormal results keep the subnormal's absolute rounding.
      EXPECT_NEAR(out[i], want, 4 * std::numeric_limits<float>::denorm_min()) << in[i];
    } else {
      ASSERT_LE(Ulps(out[i], want), 4) << "exp(" << in[i] << ") = " << out[i] << " want " << want;
    }
  }
  std::vector<float> pos;
  // Equal ratios cover the binades evenly, in about 10,000 values. The start lies just above the
  // smallest normal float, 1.1755e-38, since the logarithm treats a subnormal input as 0.
  for (float f = 1.2e-38f; f < 3e38f; f *= 1.0173f) pos.push_back(f);
  for (float f : Sweep(0.5f, 2.0f, 4001)) pos.push_back(f);
  out.resize(pos.size());
  count = static_cast<int32_t>(pos.size());
  dsp_vlog_f32(out.data(), pos.data(), &count);
  for (size_t i = 0; i < pos.size(); ++i) {
    const double want = std::log(double{pos[i]});
    // Near 1 the result is tiny: there an absolute bound of 4 ulp of 1 serves.
    if (std::fabs(want) < 0.25) {
      ASSERT_NEAR(out[i], want, 4 * std::numeric_limits<float>::epsilon()) << "log(" << pos[i] << ")";
    } else {
      ASSERT_LE(Ulps(out[i], static_cast<float>(want)), 4) << "log(" << pos[i] << ") = " << out[i];
    }
  }
  dsp_vrecip_f32(out.data(), pos.data(), &count);
  for (size_t i = 0; i < pos.size(); ++i) {
    const float want = static_cast<float>(1.0 / double{pos[i]});
    // Inputs above about 8.5e37 have a subnormal reciprocal, for which no accuracy is checked
    // here.
    if (std::fpclassify(want) != FP_NORMAL) continue;
    ASSERT_LE(Ulps(out[i], want), 4) << "recip(" << pos[i] << ")";
  }
}

TEST(DspElementFunctions, SpecialValuesAndClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float sub = std::numeric_limits<float>::denorm_min() * 7;
  struct Case {
    const char* what;
    void (*fn)(float*, const float*, const int32_t*);
    float in;
    float want;  // NaN: the result must be NaN
  };
  const Case cases[] = {
      {"log 1", dsp_vlog_f32, 1.0f, 0.0f},
      {"log 0", dsp_vlog_f32, 0.0f, -inf},
      {"log -0", dsp_vlog_f32, -0.0f, -inf},
      {"log subnormal", dsp_vlog_f32, sub, -inf},
      {"log -1", dsp_vlog_f32, -1.0f, nan},
      {"log +inf", dsp_vlog_f32, inf, inf},
      {"log -inf", dsp_vlog_f32, -inf, nan},
      {"log NaN", dsp_vlog_f32, nan, nan},
      {"exp 100 clamps", dsp_vexp_f32, 100.0f, dsp_scalar::exp(88.7228394f)},
      {"exp +inf clamps", dsp_vexp_f32, inf, dsp_scalar::exp(88.7228394f)},
      {"exp -200 clamps", dsp_vexp_f32, -200.0f, dsp_scalar::exp(-103.278931f)},
      {"exp 0", dsp_vexp_f32, 0.0f, 1.0f},
      {"exp NaN", dsp_vexp_f32, nan, nan},
      {"recip 0", dsp_vrecip_f32, 0.0f, inf},
      {"recip -0", dsp_vrecip_f32, -0.0f, -inf},
      {"recip inf", dsp_vrecip_f32, inf, 0.0f},
      {"recip NaN", dsp_vrecip_f32, nan, nan},
      {"recip 4", dsp_vrecip_f32, 4.0f, 0.25f},
      {"sqrt 2.25", dsp_vsqrt_f32, 2.25f, 1.5f},
      {"sqrt -1", dsp_vsqrt_f32, -1.0f, nan},
  };
  const int32_t one = 1;
  for (const Case& c : cases) {
    float out = 123.0f;
    c.fn(&out, &c.in, &one);
    // A NaN has many bit patterns, so it is tested by kind. The other results are compared by
    // bits, which also checks the sign of a zero, as for the reciprocal of infinity.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(out)) << c.what << " gave " << out;
    } else {
      EXPECT_EQ(Bits(out), Bits(c.want)) << c.what << " gave " << out;
    }
  }
  // The upper clamp (just above ln of the largest float once rounded)
  // gives the largest float, never infinity; the lower one a subnormal.
  EXPECT_EQ(dsp_scalar::exp(88.7228394f), std::numeric_limits<float>::max());
  EXPECT_LE(Ulps(dsp_scalar::exp(88.72f), static_cast<float>(std::exp(double{88.72f}))), 4);
  // e^-103.278931 is about 1.4e-45, the smallest positive float, so flushing subnormals to 0 would
  // fail the checks that follow.
  const float bottom = dsp_scalar::exp(-103.278931f);
  EXPECT_GT(bottom, 0.0f);
  EXPECT_EQ(std::fpclassify(bottom), FP_SUBNORMAL);
  // A count of 0 writes nothing.
  const int32_t none = 0;
  float untouched = 5.0f;
  dsp_vexp_f32(&untouched, &untouched, &none);
  EXPECT_EQ(untouched, 5.0f);
}

}  // namespace
