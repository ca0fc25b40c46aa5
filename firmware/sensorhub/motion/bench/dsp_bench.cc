// Costs of the vector library's hot calls: one real FFT of each size, a
// block of exponentials and logarithms, a dot product and the voice
// trigger's matrix-vector product shape.
#include <benchmark/benchmark.h>

#include <vector>

#include "motion/dsp.h"

namespace {

// Deterministic test data in [-scale/2, scale/2): 37 and 101 share no factor, so 101 consecutive
// entries take 101 different values, then repeat. With scale 2, i = 3 gives 111 % 101 = 10, so
// 20/101 - 1, about -0.80.
std::vector<float> Ramp(size_t n, float scale) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>((i * 37) % 101) / 101.0f - scale / 2;
  return v;
}

void BM_FftReal256(benchmark::State& state) {
  const std::vector<float> x = Ramp(256, 2.0f);
  // 256 floats suffice because the packed spectrum puts the M/2 term in out[1].
  std::vector<float> out(256);
  for (auto _ : state) {
    dsp_fft_real_256(x.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FftReal256);

void BM_FftReal512(benchmark::State& state) {
  const std::vector<float> x = Ramp(512, 2.0f);
  std::vector<float> out(512);
  for (auto _ : state) {
    dsp_fft_real_512(x.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FftReal512);

void BM_Exp257(benchmark::State& state) {
  // Inputs stay within about ±20, inside the exponential's clamp limits.
  const std::vector<float> x = Ramp(257, 40.0f);
  std::vector<float> out(257);
  const int32_t n = 257;
  for (auto _ : state) {
    dsp_vexp_f32(out.data(), x.data(), &n);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Exp257);

void BM_Log257(benchmark::State& state) {
  std::vector<float> x = Ramp(257, 40.0f);
  // Folds negatives to positive, since ln of a negative is NaN; inputs run from about 0.199 to
  // 20.001.
  for (float& v : x) v = v < 0 ? -v + 1e-3f : v + 1e-3f;
  std::vector<float> out(257);
  const int32_t n = 257;
  for (auto _ : state) {
    dsp_vlog_f32(out.data(), x.data(), &n);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Log257);

void BM_Dot256(benchmark::State& state) {
  const std::vector<float> a = Ramp(256, 1.0f), b = Ramp(256, 3.0f);
  float r = 0;
  for (auto _ : state) {
    dsp_dotpr_f32(a.data(), 1, b.data(), 1, &r, 256);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Dot256);

void BM_Matmul64x257(benchmark::State& state) {
  const std::vector<float> a = Ramp(64 * 257, 1.0f), x = Ramp(257, 1.0f);
  std::vector<float> y(64);
  for (auto _ : state) {
    // With beta 1, y accumulates across iterations. Other argument combinations return -1 without
    // computing, and the result is ignored here. 64 rows use only the four-row path.
    dsp_matmul_f32(DSP_ROW_MAJOR, DSP_NO_TRANS, 64, 257, 1.0f, a.data(), 257, x.data(), 1, 1.0f, y.data(), 1);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_Matmul64x257);

}  // namespace

BENCHMARK_MAIN();
