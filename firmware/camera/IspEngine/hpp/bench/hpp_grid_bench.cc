// The 48-tile weight table of the HPP grid with its own curve per tile and
// a scale above 1 (the composed curve clipped). Goal: 1 ms on the host.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/hpp/hpp_grid_ltc.h"

namespace {

using namespace hpp;

void GridTable48Tiles(benchmark::State& state) {
  std::vector<uint32_t> input(kMappingEntries), output(kMappingEntries);
  for (int i = 0; i < kMappingEntries; ++i) {
    input[i] = 256u * static_cast<uint32_t>(i);
    output[i] = static_cast<uint32_t>(65536.0 * (i / 256.0) * (2.0 - i / 256.0));
  }
  std::vector<uint16_t> curves(48 * kWideCellRecord);
  for (int t = 0; t < 48; ++t)
    for (int k = 0; k < kLevels; ++k) {
      int const v = 2048 * k + (t % 7) * 37 * k * (32 - k) / 8;
      curves[t * kWideCellRecord + k] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
    }
  std::vector<uint16_t> lut(kGridRows * kGridColumns * kLevels);
  for (auto _ : state) {
    CalcHPPGridLTC33(lut.data(), kGridColumns * kLevels, curves.data(), kGridColumns * kWideCellRecord,
                     input.data(), output.data(), true, true, static_cast<float>(state.range(0)), 1.5f);
    benchmark::DoNotOptimize(lut.data());
  }
}
BENCHMARK(GridTable48Tiles)->Arg(8)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
