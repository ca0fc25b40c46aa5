// Host time of the blur measure of a 1920 x 1080 frame with all 32 tiles
// (15 of the central region, the face tile and the 16 of the window grid)
// on level 0 (960 x 540), after the plan. Goal: under 2 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera/blurm.h"

namespace {

void BlurMeasure(benchmark::State& state) {
  using C = sBlurMContext;
  static std::vector<uint8_t> ctx(C::kSize);
  uint8_t* c = ctx.data();
  std::vector<uint8_t> planes[3];
  uint8_t const* ptr[3];
  uint32_t w = 960, h = 540;
  for (unsigned k = 0; k < 3; ++k) {
    AFPut<uint32_t>(c, C::Descriptor(k) + 4, w), AFPut<uint32_t>(c, C::Descriptor(k) + 8, h);
    AFPut<uint32_t>(c, C::Descriptor(k) + 12, w * h), AFPut<uint32_t>(c, C::Descriptor(k) + 16, w);
    planes[k].resize(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) planes[k][y * w + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 31) & 0xFF);
    ptr[k] = planes[k].data();
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  AFPut<uint16_t>(c, C::kLux, 300);
  AFPut<uint16_t>(c, C::kIsFD, 1), AFPut<uint16_t>(c, C::kIsTTF, 1);
  for (unsigned i = 0; i < 16; ++i) {
    AFPut<uint16_t>(c, C::kWinX + 2 * i, static_cast<uint16_t>(300 + 100 * (i % 4)));
    AFPut<uint16_t>(c, C::kWinY + 2 * i, static_cast<uint16_t>(300 + 100 * (i / 4)));
    AFPut<uint16_t>(c, C::kWinW + 2 * i, 100), AFPut<uint16_t>(c, C::kWinH + 2 * i, 100);
  }
  BlurM::Prepare(c);
  for (auto _ : state) {
    BlurM::Process(c, ptr);
    benchmark::DoNotOptimize(c[C::kResults]);
  }
}
BENCHMARK(BlurMeasure)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
