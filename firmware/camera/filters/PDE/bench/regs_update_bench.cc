// One full-preset register computation plus the full copy into an engine
// window, as the driver runs it for a new configuration (goal: 2 ms on the
// host). Every allocation of the process is counted: the computation must
// allocate nothing once its object is made.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "depth_fixture.h"
#include "pde/regs_update.h"

namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  std::abort();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, std::nothrow_t const& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

void ComputeAndCopy(benchmark::State& state) {
  unsigned const preset = unsigned(state.range(0));
  auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  pde::testing::BuildCalibration(pde::testing::CalibrationA(), cal.get());
  PCEDepthConfig const config = pde::testing::RunConfig(preset);
  auto window = std::make_unique<glimraRegs_t>();
  RegsUpdate regs;
  regs.SetPackMode(10, false, false, 1280);
  if (regs.CreateRegistersList(*cal, config) != 0) state.SkipWithError("computation failed");
  uint64_t const before = gAllocations.load();
  for (auto _ : state) {
    int result = regs.CreateRegistersList(*cal, config);
    regs.CopyToRegs(window.get(), false);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(window->words[0x090D0 / 4]);
  }
  uint64_t const allocated = gAllocations.load() - before;
  state.counters["allocations"] = double(allocated);
  if (allocated != 0) state.SkipWithError("the computation allocated after construction");
}

}  // namespace

// Preset 2 (IR projector, scale 0.8), preset 0 (scale 1.0) and preset 12
// (a camera pair with the computed search window).
BENCHMARK(ComputeAndCopy)->Arg(2)->Arg(0)->Arg(12)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
