// Host cost of the front end's and the back-end scaler's per-frame work
// on a frame of a 2112 x 1188 sensor mode (eight bars over a ramp, 10
// bits, as the camera image's pattern): the miscellaneous statistics
// (row and column means, the colour histogram, an RGB histogram), the LTM
// statistics on a 8 x 6 grid, and a raw scaler job that makes a 64 x 48
// preview of it. Reported: frames a second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "isp/bes.h"
#include "isp/front_end.h"

namespace {

constexpr uint32_t kWidth = 2112, kHeight = 1188;

// Bars in the upper half, a ramp over the width in the lower one.
isp::FrontEndFrame BarsOverRamp() {
  isp::FrontEndFrame f;
  f.width = kWidth, f.height = kHeight;
  f.pixels.resize(uint64_t{kWidth} * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      f.pixels[uint64_t{y} * kWidth + x] =
          static_cast<uint16_t>(y < kHeight / 2 ? x * 8 / kWidth * 1023 / 7 : uint64_t{x} * 1023 / (kWidth - 1));
  return f;
}

using Registers = std::map<uint64_t, uint32_t>;
std::function<uint32_t(uint64_t)> Reader(Registers const& r) {
  return [&r](uint64_t offset) {
    auto it = r.find(offset);
    return it == r.end() ? 0u : it->second;
  };
}

constexpr uint32_t Corner(uint32_t x, uint32_t y) { return x | y << 16; }

void MiscStatisticsOfAFrame(benchmark::State& state) {
  isp::FrontEndFrame const frame = BarsOverRamp();
  Registers r{{0x448C, 3},
              {0x4490, 0},
              {0x4494, Corner(kWidth, kHeight)},
              {0x418C, 1},
              {0x4190, 0},
              {0x4194, Corner(kWidth, kHeight)},
              {0x4068, 77},
              {0x406C, 150},
              {0x4070, 29},
              {0x40D8, 4096},
              {0x40E4, 0},
              {0x412C, 32 | 32u << 16},
              {0x4220, 65536},
              {0x4228, 65536},
              {0x46EC, 1},
              {0x4738, 0},
              {0x473C, Corner(kWidth, kHeight)}};
  auto const reg = Reader(r);
  for (auto _ : state) benchmark::DoNotOptimize(isp::MiscStatistics(frame, reg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MiscStatisticsOfAFrame)->Unit(benchmark::kMillisecond);

void LtmStatisticsOfAFrame(benchmark::State& state) {
  isp::FrontEndFrame const frame = BarsOverRamp();
  Registers r{{0x6800, 0}, {0x6804, Corner(kWidth / 8 & ~1u, kHeight / 6 & ~1u)}, {0x6808, 8 | 6 << 8}};
  auto const reg = Reader(r);
  for (auto _ : state) benchmark::DoNotOptimize(isp::LtmStatisticsOf(frame, reg));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LtmStatisticsOfAFrame)->Unit(benchmark::kMillisecond);

// A raw job (source 18) reading the frame from memory, both planes of a
// 64 x 48 output written back.
void RawScalerJobOfAFrame(benchmark::State& state) {
  isp::FrontEndFrame const frame = BarsOverRamp();
  constexpr uint64_t kBase = 0x10000000, kRaw = 0, kLuma = 8u << 20, kChroma = kLuma + 0x10000;
  std::vector<uint8_t> memory(kLuma + 0x20000);
  std::memcpy(memory.data() + kRaw, frame.pixels.data(), frame.pixels.size() * 2);
  isp::PioDma::Memory const at = [&memory](uint64_t address, uint64_t length) -> uint8_t* {
    if (address < kBase || address - kBase > memory.size() || length > memory.size() - (address - kBase)) return nullptr;
    return memory.data() + (address - kBase);
  };
  Registers r{{0x780E8, 1},
              {0x780E8 + 0x10, static_cast<uint32_t>(kBase + kRaw)},
              {0x780E8 + 0x14, 2 * kWidth},
              {0x780E8 + 0x1C, Corner(kWidth, kHeight)},
              {isp::kBesStepX, static_cast<uint32_t>((uint64_t{kWidth} << 16) / 64)},
              {isp::kBesStepY, static_cast<uint32_t>((uint64_t{kHeight} << 16) / 48)}};
  for (unsigned k = 0; k < 2; ++k) {
    uint64_t const w = isp::kBesOutputDma[k];
    r[w] = 1;
    r[w + 4 + 0x10] = static_cast<uint32_t>(kBase + (k ? kChroma : kLuma));
    r[w + 4 + 0x14] = 64;
    r[w + 4 + 0x1C] = Corner(64, k ? 24 : 48);
  }
  auto const reg = Reader(r);
  for (auto _ : state) benchmark::DoNotOptimize(isp::BesScalerJob(18, reg, at));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RawScalerJobOfAFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
