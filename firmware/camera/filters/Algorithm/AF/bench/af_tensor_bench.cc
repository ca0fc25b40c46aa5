// Host time of the filter-bank lens-position estimate at the end of the
// longest scan: 16 windows x 10 filters x 256 positions (quality of every
// smoothed curve, the best filter a window, its Gaussian peak, the choice
// among the windows). Goal: under 1 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bsp/heap.h"
#include "camera/af_engine.h"

namespace {

void TensorEstimate(benchmark::State& state) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAFAFETovra("AFDev00", nullptr);
  static std::vector<uint64_t> m[10];
  uint64_t const* f[10];
  uint16_t pos[256];
  uint8_t weights[16];
  for (int p = 0; p < 256; ++p) pos[p] = static_cast<uint16_t>(p);
  for (int w = 0; w < 16; ++w) weights[w] = 255;
  for (int k = 0; k < 10; ++k) {
    m[k].resize(256 * 16);
    for (int p = 0; p < 256; ++p)
      for (int w = 0; w < 16; ++w) {
        double const d = (p - (100.0 + 3 * w + k)) / (20.0 + k);
        m[k][p * 16 + w] = static_cast<uint64_t>(1.0e6 * std::exp(-0.5 * d * d) + 1000);
      }
    f[k] = m[k].data();
  }
  for (auto _ : state) benchmark::DoNotOptimize(e->tensorFocusLensPosition(f, 16, weights, 16, pos, 256, nullptr, true));
  delete e;
}
BENCHMARK(TensorEstimate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
