// Host time of the packet work of one motion pass of 4 version-7 samples:
// parse, size checks, the form-2 record and the sequence statistics (the
// ring reads and the posting are not in it). Goal: well under 10 us.
#include <benchmark/benchmark.h>

#include <cstring>

#include "camera/motion_packets.h"

namespace {

void MotionPassOfFourSamples(benchmark::State& state) {
  uint8_t packets[4][kMcV7Header + 94];
  uint8_t sample[94] = {};
  sample[1] = 94;
  for (int i = 0; i < 4; ++i) McBuildRequest(packets[i], kMcTypeMotionSample, uint16_t(i), 0, sample, sizeof sample);
  sMcMotionStats stats;
  McResetMotionStats(&stats);
  sMotionDataMeta record;
  uint16_t seq = 0;
  for (auto _ : state) {
    for (auto& p : packets) {
      McPut16(p + 24, seq++);
      sMcPacket pkt;
      if (McParsePacket(p, sizeof p, 7, &pkt) != kMcOk) continue;
      if (pkt.payloadLength < McPayloadMinimum(kMcEndpointMotion, pkt.type, pkt.payload, pkt.payloadLength)) continue;
      McBuildMotionRecord(pkt.payload, pkt.payloadLength, 1000, 2, &record);
      McAccountSample(&stats, pkt.sequence, 7, 5000);
      benchmark::DoNotOptimize(record);
    }
  }
}
BENCHMARK(MotionPassOfFourSamples);

}  // namespace

BENCHMARK_MAIN();
