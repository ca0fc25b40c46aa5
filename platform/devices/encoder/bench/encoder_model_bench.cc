// Host time of the encoder block model's 1080p work per frame: the
// low-resolution unit (a quarter-resolution copy, its histogram, the
// distance to its reference and the global-motion search) and the HEVC pipe of a P frame whose CTUs are
// all coded (the skip test, the reconstruction and the blocks' SATD sums).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "encoder/encoder_block.h"
#include "soc/access.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kWindow = 0x240000000;
constexpr uint32_t kW = 1920, kH = 1088;
constexpr uint32_t kBase = 0x10000000, kSize = 32u << 20;
constexpr uint32_t kSource = kBase, kReference = kBase + 0x400000, kRecon = kBase + 0x800000;
constexpr uint32_t kLowRes = kBase + 0xC00000, kLowResRef = kBase + 0xD00000, kEntropy = kBase + 0xE00000;

struct Rig {
  encoder::EncoderBlock block;
  soc::Bus bus;
  std::vector<uint8_t> memory = std::vector<uint8_t>(kSize);
  Rig() {
    bus.Attach(kWindow, block);
    soc::Bus::Install(&bus);
    block.SetMemory([this](uint64_t a, uint64_t n) -> uint8_t* {
      return a >= kBase && a + n <= uint64_t(kBase) + kSize ? memory.data() + (a - kBase) : nullptr;
    });
    for (size_t i = 0; i < size_t(kW) * kH * 3 / 2; ++i) {
      memory[kSource - kBase + i] = uint8_t(i * 13 + i / kW);
      memory[kReference - kBase + i] = uint8_t(i * 7 + i / 977);
    }
  }
  ~Rig() { soc::Bus::Install(nullptr); }
  void Set(uint32_t offset, uint32_t value) { soc::Write32(kWindow + offset, value); }
};

void BM_LowResolutionStage1080p(benchmark::State& state) {
  Rig r;
  const uint32_t stride = ((((4 * kW + 124) & ~127u) + 192) & ~255u);
  r.Set(0x1110008, (kH / 16) << 16 | (kW / 16));
  r.Set(0x1150104, 0);
  r.Set(0x1150108, 0);
  r.Set(0x1120110, kSource);
  r.Set(0x1120114, kW);
  r.Set(0x113000C, kLowRes);
  r.Set(0x1130010, stride);
  r.Set(0x1130040, 0x80000001);
  r.Set(0x11205CC, kLowResRef);
  r.Set(0x11205D0, stride);
  for (auto _ : state) {
    r.Set(0x1150100, 3);
    benchmark::DoNotOptimize(soc::Read32(kWindow + 0x1130054));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LowResolutionStage1080p)->Unit(benchmark::kMillisecond);

void BM_HevcPipeCodedPFrame1080p(benchmark::State& state) {
  Rig r;
  r.Set(0x13C4000 + 20, kH / 8);
  r.Set(0x13C4000 + 24, kW / 8);
  r.Set(0x131002C, 0);  // P
  r.Set(0x1120010, kSource);
  r.Set(0x1120014, kW);
  r.Set(0x1120090, kSource + kW * kH);
  r.Set(0x1120094, kW);
  r.Set(0x131003C, 0xC0000000);  // slot 0: list 0
  r.Set(0x1120180 + 0xC, kReference);
  r.Set(0x11203CC, kReference + kW * kH);
  r.Set(0x113024C, kRecon);
  r.Set(0x113030C, kRecon + kW * kH);
  r.Set(0x11304CC, kEntropy);
  r.Set(0x11304D0, 0x10000);
  r.Set(0x1110114, 0);
  r.Set(0x1110118, 0);
  r.Set(0x1110000, 1);  // the HEVC codec
  for (auto _ : state) {
    r.Set(0x1110120, 1);
    benchmark::DoNotOptimize(soc::Read32(kWindow + 0x13C4000 + 4 * 8));
  }
  if (r.block.HevcPipeError()) state.SkipWithError("the pipe refused the frame");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HevcPipeCodedPFrame1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
