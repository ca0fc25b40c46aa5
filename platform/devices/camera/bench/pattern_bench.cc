// Host cost of the test pattern a frame: a 2112 x 1188 frame and a
// 640 x 480 one drawn into a front-end frame, as the camera image's frame
// source draws each frame of a sensor wired to an interface. Reported:
// frames a second.
#include <benchmark/benchmark.h>

#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"

namespace {

void PatternFrameOfAMode(benchmark::State& state) {
  camdev::PatternGeometry const g{static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)), 10};
  isp::FrontEndFrame frame;
  uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(camdev::PatternFrame(g, n++, &frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PatternFrameOfAMode)->Args({2112, 1188})->Args({640, 480})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
