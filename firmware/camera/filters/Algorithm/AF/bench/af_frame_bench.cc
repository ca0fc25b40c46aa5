// Host time of the engine's part of one channel-frame of the focus
// control: the statistics checked in, the filter-bank scores of 16
// windows (contrast normalisation during a scan, the luma estimate, the
// host and debug values, two objects of 16 tiles) and the focus record
// with the shared record. The scene alternates between two lens
// positions. Goal: under 20 us per channel-frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "af_fixture.h"
#include "bsp/heap.h"
#include "camera/af_engine.h"

namespace {

void ChannelFrame(benchmark::State& state) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAFAFETovra("AFDev00", nullptr);
  e->AllocateAFHistoryBuffers(1);
  aftest::Stats near, far;
  near.ScriptedContrast(120, 140);
  far.ScriptedContrast(60, 140);
  for (aftest::Stats* s : {&near, &far}) {
    s->H().afCountMask = 0xFFFF;
    s->TileSection();
    s->Grid(0, 80, 10);
    for (int o = 0; o < 2; ++o) {
      s->Object(o, 1, 16);
      for (int t = 0; t < 16; ++t) {
        uint16_t const rc[8] = {2, 2, 1, 1, 1, 2, 2, 1};
        s->Corners(o, t, rc, 16, 16);
      }
    }
  }
  std::vector<uint8_t> record(sAFMetaData::kSize), shared(sAFSharedAF::kSize), debug(sAFCbafDebug::kSize);
  e->mContinuousOneShot = 1;
  uint32_t frame = 0;
  for (auto _ : state) {
    aftest::Stats& s = frame & 1 ? near : far;
    e->SetStats(s.bytes.data(), s.Size());
    e->ComputeWeightedAFScore(shared.data(), nullptr, true, debug.data(), true, false);
    e->GetMetaData(record.data(), shared.data(), true, true);
    benchmark::DoNotOptimize(record[80]);
    benchmark::DoNotOptimize(shared[28]);
    ++frame;
  }
  delete e;
}
BENCHMARK(ChannelFrame);

}  // namespace

BENCHMARK_MAIN();
