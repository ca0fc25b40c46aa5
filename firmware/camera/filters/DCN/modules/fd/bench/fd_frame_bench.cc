// One frame's numeric work of the face detector on the host: the GRU over
// the 56 grid cells (128 inputs, 250 hidden units, one step) and the heads
// (234 outputs of 250 inputs) on every cell. Goal: 3 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/fd/fw_detector_gru.h"
#include "camera/fd/fw_detector_kernels.h"
#include "fd_fixture.h"

namespace {

using namespace fd;

void HeadsPlusGruPerFrame(benchmark::State& state) {
  fdtest::Random rnd(3);
  std::vector<float> w[3], u[3], b[3];
  for (int g = 0; g < 3; ++g) {
    w[g] = rnd.Floats(128 * 250);
    u[g] = rnd.Floats(250 * 250);
    b[g] = rnd.Floats(250);
  }
  std::vector<float> heads = rnd.Floats(234 * 250), x = rnd.Floats(56 * 128);
  std::vector<float> scratch(250000 / 4), hidden(56 * 250), out(56 * 234);
  auto view = [](std::vector<float>& v, uint32_t r, uint32_t c) { return FwDetectorBuffer::Floats(v.data(), r, c); };
  FwDetectorGru gru;
  if (!gru.start({7, 8, 1}, view(w[0], 128, 250), view(w[1], 128, 250), view(w[2], 128, 250), view(u[0], 250, 250),
                 view(u[1], 250, 250), view(u[2], 250, 250), view(b[0], 1, 250), view(b[1], 1, 250),
                 view(b[2], 1, 250), view(scratch, 1, 250000 / 4))) {
    state.SkipWithError("GRU start failed");
    return;
  }
  FwDetectorBuffer output = view(hidden, 8, 7 * 250);
  for (auto _ : state) {
    gru.process(view(x, 8, 7 * 128), &output);
    for (int cell = 0; cell < 56; ++cell)
      blaslite_lstm_sdot_arm64(250, 234, 1, heads.data(), hidden.data() + cell * 250, out.data() + cell * 234);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(HeadsPlusGruPerFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
