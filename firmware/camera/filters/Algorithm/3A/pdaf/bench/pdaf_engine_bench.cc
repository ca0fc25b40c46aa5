// Host time of one pixel-engine run of 128 tiles (16 x 8 tiles of 160 x 160
// pixels, sensor id 3, FPC layout) per implementation: first argument 0
// SCALAR, 1 NEON64; second argument 1 with the correlation stage, 0
// without. Goal: under 2 ms a run.
#include <benchmark/benchmark.h>

#include <string>

#include "pdaf_engine_fixture.h"

namespace {

void Run128Tiles(benchmark::State& state) {
  static pdaf_testing::EngineRig rig;
  bool const correlation = state.range(1) != 0;
  rig.descr->focusTuning.engine.correlationEnable = 1;
  rig.Fill(16, 8);
  if (!rig.Setup(2, correlation)) {
    state.SkipWithError("set-up refused");
    return;
  }
  rig.Planes();
  PDAF::PixelEngine::Context& c = rig.buffer->context;
  c.engineImpl = static_cast<uint32_t>(state.range(0));
  // The work areas the core only adds to start at zero in every run, as
  // the channel clears the update buffer before it fills it.
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(c.raw, 0, sizeof c.raw);
    std::memset(c.windows, 0, sizeof c.windows);
    state.ResumeTiming();
    PDAF::PixelEngine::Process_x1(rig.fpc.data(), &c);
    benchmark::DoNotOptimize(c.output.tiles[0].estimate[0].defocus);
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "SCALAR" : "NEON64") + (correlation ? ", correlation" : ""));
}
BENCHMARK(Run128Tiles)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
