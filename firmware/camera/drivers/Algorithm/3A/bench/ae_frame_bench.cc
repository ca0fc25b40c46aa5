// Host time of one auto-exposure engine frame on 16 x 16 tiles: the
// statistics checked in, the per-frame step (metering, target, selection,
// commit) and the metadata out with the host AE section. The scene
// alternates between two brightnesses so every frame meters, selects and
// sends an update. Goal: under 50 us per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ae_fixture.h"
#include "bsp/heap.h"
#include "camera/ae_engine.h"

namespace {

void EngineFrame(benchmark::State& state) {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAEAFE("AE00", nullptr);
  uint32_t clip = 16;
  e->SetOutlierClipCount(&clip);
  e->EnableTilesMatrixMetaData(1);
  aetest::Stats bright, dark;
  bright.Flat(300);
  dark.Flat(80);
  for (unsigned i = 0; i < 256; i += 7) bright.Tile(i, 500), dark.Tile(i, 20);
  auto* out = new sAEMetaData{};
  auto* host = new sCIspMetaDataSharedAE{};
  uint32_t frame = 1;
  for (auto _ : state) {
    sAEFrameMeta m = aetest::FrameMeta(frame);
    m.aeCounterInUse = 1;
    m.appliedCounter = e->UpdateCounter();
    aetest::Stats& s = frame & 1 ? bright : dark;
    e->SetStats(&m, s.Header(), s.Size(), nullptr, 0);
    e->Process(60u << 16, &m, nullptr, 0, false, false);
    *out = sAEMetaData{};
    e->GetMetaData(&m, out, host);
    benchmark::DoNotOptimize(out->exposure);
    benchmark::DoNotOptimize(host->bytes[28]);
    ++frame;
  }
  delete host;
  delete out;
  delete e;
}
BENCHMARK(EngineFrame);

}  // namespace

BENCHMARK_MAIN();
