// The warp core's program in host time: grid points per second for a
// 61 x 35 grid, plain, with perspective, and with the radial correction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "camera/bes_warp_program.h"

namespace {

struct Stream {
  std::vector<uint32_t> const* words;
  size_t at = 0;
  static uint32_t Read(void* self) {
    Stream* s = static_cast<Stream*>(self);
    return s->at < s->words->size() ? (*s->words)[s->at++] : 0;
  }
  static void Write(void*, int32_t x, int32_t y) { benchmark::DoNotOptimize(x + y); }
};

// One band of 34 tile rows, 60 tiles across, corners of a 1920 x 1088 area.
std::vector<uint32_t> Command(uint32_t flags) {
  std::vector<uint32_t> w = {flags | 60u << 16 | 34u << 24, 60u | 34u << 8};
  if (flags & CBesWarpProgram::kFlagRadial) {
    w.insert(w.end(), {960 * 16, 544 * 16, 8u | 8u << 8 | 18u << 16 | 13u << 24});
  }
  if (flags & CBesWarpProgram::kFlagTable)
    for (uint32_t k = 0; k < 128; ++k) w.push_back((2 * k) * (2 * k) / 8 | ((2 * k + 1) * (2 * k + 1) / 8) << 16);
  bool const hasW = flags & CBesWarpProgram::kFlagW;
  int32_t const corners[4][3] = {{0, 0, 0}, {1920 * 16, 0, 100}, {0, 1088 * 16, -100}, {1920 * 16, 1088 * 16, 0}};
  for (auto const& c : corners) {
    w.push_back(static_cast<uint32_t>(c[0]));
    w.push_back(static_cast<uint32_t>(c[1]));
    if (hasW) w.push_back(static_cast<uint32_t>(c[2]));
  }
  return w;
}

void BM_WarpGrid(benchmark::State& state) {
  std::vector<uint32_t> const words = Command(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    Stream s{&words};
    CBesWarpProgram warp(&Stream::Read, &Stream::Write, &s);
    warp.Command();
    for (uint32_t r = 0; r <= 34; ++r) warp.Row();
  }
  state.SetItemsProcessed(state.iterations() * 61 * 35);
}
BENCHMARK(BM_WarpGrid)->Arg(0)->Arg(CBesWarpProgram::kFlagW)->Arg(CBesWarpProgram::kFlagRadial | CBesWarpProgram::kFlagTable);

}  // namespace

BENCHMARK_MAIN();
