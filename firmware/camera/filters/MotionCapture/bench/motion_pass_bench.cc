// Host time of one motion pass of 4 version-7 samples through the ring:
// the hub's 4 writes are outside the timing, the pass (ring reads, checks,
// records, statistics, the sink) inside. Goal: under 10 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/motion_pass.h"
#include "yomble/rtxc/iop_ring_format.h"

namespace {

void Drop(void*, sMotionDataMeta const& r) { benchmark::DoNotOptimize(r); }

void MotionPassOfFourSamples(benchmark::State& state) {
  constexpr uint64_t kRegion = iopring::kControlSize + 8192;
  std::vector<uint64_t> in(kRegion / 8, 0);
  CIOPRingBuffer hub("hub", nullptr, in.data(), kRegion, false, -1, 0, 0, 0, true, nullptr);
  CIOPRingBuffer reader("reader", nullptr, in.data(), kRegion, true, -1, 0, 0, 0, false, nullptr);
  sMcMotionEndpoint e;
  McInitMotionEndpoint(&e);
  uint8_t sample[94] = {};
  sample[1] = 94;
  uint8_t packet[kMcPacketMax];
  uint16_t seq = 0;
  uint64_t now = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 4; ++i) {
      uint32_t const size = McBuildRequest(packet, kMcTypeMotionSample, seq++, 0, sample, sizeof sample);
      hub.WriteMessage(packet, size, 0, 0);
    }
    now += 4 * 5000 * 6;
    state.ResumeTiming();
    benchmark::DoNotOptimize(McMotionPass(&reader, nullptr, &e, now, 6, 0, Drop, nullptr));
  }
}
BENCHMARK(MotionPassOfFourSamples);

}  // namespace

BENCHMARK_MAIN();
