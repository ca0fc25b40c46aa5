// Host time of one 256-entry correction table (eight coefficients).
#include <benchmark/benchmark.h>

#include "camera/distortion_math.h"

namespace {

void GdcTable(benchmark::State& state) {
  sDistLens l{{0.1, -0.12, 0.002, -1e-4, 1e-6, 0, 0, 0}, 2016, 1512, 4032, 3024, 1.0, 0.0014, 3.0, 4080};
  int16_t table[kDistTableEntries];
  uint32_t maxR = 0;
  for (auto _ : state) {
    DistComputeGdcTable(l, table, &maxR);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(GdcTable);

}  // namespace

BENCHMARK_MAIN();
