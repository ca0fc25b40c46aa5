// One LTM core frame on the full 8 x 6 grid: statistics, every block's
// allocation, smoothing and the tables (goal: under 2 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bsp/heap.h"

#include "camera/ltm_core.h"
#include "ltm_fixture.h"

namespace {

void LTMProcess8x6(benchmark::State& state) {
  // The core lives in the system's heap.
  static std::vector<uint8_t> heap(4 << 20);
  static bool const ready = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)ready;
  std::unique_ptr<CLTMCoreLTM51> core(new CLTMCoreLTM51("bench"));
  core->Init(ltmtest::kW86, ltmtest::kH86, static_cast<eLTMMode>(0));
  sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(ltmtest::kW86, ltmtest::kH86);
  ltmtest::Stats a = ltmtest::Flat(g), b = ltmtest::Dark(g);
  // Spread the histograms so that every block allocates differently.
  for (int blk = 0; blk < kLTMMaxBlocks; ++blk)
    for (int i = 0; i < kLTMBins; ++i) a.blockHist[blk * kLTMBins + i] = (1 + (blk + i) % 7) / 128.0f;
  sImageMetaData meta = ltmtest::Meta();
  meta.temporalWeight = 128;
  meta.ccmEnable = 1, meta.ccmStrength = 256;
  meta.ltmCcm[0] = meta.ltmCcm[4] = meta.ltmCcm[8] = 4096;
  fdLTMMetaData faces{};
  ltmtest::Output out;
  bool odd = false;
  for (auto _ : state) {
    ltmtest::Stats const& s = odd ? a : b;
    odd = !odd;
    core->Process(&meta, &faces, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), s.stride, &out.rec);
    benchmark::DoNotOptimize(out.buffer.data());
  }
}
BENCHMARK(LTMProcess8x6);

}  // namespace

BENCHMARK_MAIN();
