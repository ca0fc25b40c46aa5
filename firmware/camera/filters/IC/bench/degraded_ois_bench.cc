// Host time of one sample of the degraded-stabilisation detector (it runs
// on every stabilisation sample of the lens controller): the default
// configuration in mode 8, the statistics windows full, the correction
// through the output filters; and the projector's per-frame work (pulse
// record, programming, window, latch check and section 28) with a
// three-step table. Goals: under 1 us a sample, under 5 us a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bsp/heap.h"
#include "camera/ic_degraded_ois.h"
#include "camera/ic_projector.h"
#include "ic_projector_fixture.h"

namespace {

void Heap() {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
}

void DegradedOisSample(benchmark::State& state) {
  Heap();
  DegradedOISMode d("Degraded", nullptr);
  DegradedOISModeConfigParams p;
  p.rawInput = 0;
  d.setParams(&p);
  float ox = 0, oy = 0;
  int i = 0;
  auto feed = [&](uint32_t mode) {
    float const r = std::sin(0.01f * static_cast<float>(i++));
    DegradedOISModeInputs in{mode, r, -r, 10.0f, 20.0f};
    d.update(&in, &ox, &oy);
  };
  for (int k = 0; k < 400; ++k) feed(7);
  for (auto _ : state) {
    feed(8);
    benchmark::DoNotOptimize(ox);
  }
}
BENCHMARK(DegradedOisSample);

void ProjectorFrame(benchmark::State& state) {
  Heap();
  camera::ic_testing::TestProjector driver;
  camera::ic_testing::TestHost host;
  CICProjector p(&host, "IC0");
  p.StrobeSet(&driver);
  p.Init();
  ProjectorMode m;
  for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
  m.flags = 0xA0000000;
  uint32_t const steps[3][2] = {{1, 2}, {2, 1}, {64, 0}};
  for (uint32_t s = 0; s < 3; ++s) {
    m.entry = s;
    p.ProjectorLUTUpdate(&m, steps[s][0], steps[s][1]);
  }
  p.ProjectorSeqCreate(true);
  sICProjectorFrame f;
  f.periodUs = 33333;
  f.rate = 256000000u / f.periodUs;
  p.Start(f);
  uint8_t section[116] = {};
  for (auto _ : state) {
    driver.Sync(false);
    host.Advance(f.periodUs);
    f.syncUs = host.code / 6;
    ++f.counter;
    p.FrameSync(f);
    p.MetaUpdate(true, section, sizeof section);
    p.MetaUpdate(false, section, sizeof section);
    host.exposures.clear();
    benchmark::DoNotOptimize(section[2]);
  }
}
BENCHMARK(ProjectorFrame);

}  // namespace

BENCHMARK_MAIN();
