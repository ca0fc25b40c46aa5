// Host time of one thumbnail motion estimate (24 x 32, the flow with its
// refinement) per frame, the scene moving a little every frame. Face
// metering is not part of it yet. Goal: under 100 us per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "camera/ae_motion.h"

namespace {

void MotionFrame(benchmark::State& state) {
  std::vector<uint16_t> thumbs[2];
  for (int k = 0; k < 2; ++k) {
    thumbs[k].assign(24 * 32 * 4, 0);
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 32; ++c)
        thumbs[k][(32 * r + c) * 4 + 3] = static_cast<uint16_t>(
            1000 + 300 * std::sin(2 * M_PI * (c - 0.3 * k) / 16) + 300 * std::cos(2 * M_PI * (r + 0.2 * k) / 12));
  }
  sAEMotionHistory h{};
  float dx = 0, dy = 0;
  bool valid = false;
  unsigned n = 0;
  for (auto _ : state) {
    computeMotionParameters(thumbs[n & 1].data(), 4, &h, &dx, &dy, &valid);
    ++h.frameCount, ++n;
    benchmark::DoNotOptimize(dx);
    benchmark::DoNotOptimize(dy);
  }
}
BENCHMARK(MotionFrame);

}  // namespace

BENCHMARK_MAIN();
