// Host time of one white-balance engine frame on 32 x 24 tiles in the
// 2D-histogram scheme: the statistics checked in, the chroma histogram
// from the hardware histogram and every tile, its temporal filter, the
// trim, the white point with its corrections and step limit, the gains,
// the colour temperature and the matrix. The scene alternates between two
// illuminants so every frame moves the white point. Goal: under 200 us
// (about 55 us in the release build).
#include <benchmark/benchmark.h>

#include <vector>

#include "awb_fixture.h"
#include "bsp/heap.h"
#include "camera/awb_engine.h"

namespace {

void EngineFrame(benchmark::State& state) {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAWBAFEWendo("AWB00Dev", nullptr);
  awbtest::StartHistogramScheme(*e);
  auto* warm = new awbtest::Stats(32, 24);
  auto* cool = new awbtest::Stats(32, 24);
  warm->Card(e->GetColorRatioXFromCCT(2800), e->GetColorRatioYFromCCT(2800));
  cool->Card(e->GetColorRatioXFromCCT(6500), e->GetColorRatioYFromCCT(6500));
  sAWBFrameMeta const md = awbtest::Meta(800);
  for (int i = 0; i < 20; ++i) {
    e->SetStats(warm->Header(), warm->Size());
    e->Process(&md);
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    awbtest::Stats& s = (frame / 8) & 1 ? *cool : *warm;
    if (e->SetStats(s.Header(), s.Size()) != 0) {
      state.SkipWithError("statistics refused");
      break;
    }
    e->SetFlashStateForHistAWB(false, 0, 0, 0);
    e->SetFrameRateForHistAWB(7680);
    e->Process(&md);
    benchmark::DoNotOptimize(e->mWBGain[0]);
    ++frame;
  }
  state.counters["cct"] = e->CCT();
  delete cool;
  delete warm;
  delete e;
}
BENCHMARK(EngineFrame);

}  // namespace

BENCHMARK_MAIN();
