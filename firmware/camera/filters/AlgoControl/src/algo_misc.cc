#include "camera/algo_misc.h"

namespace {

// The widening of the filter of each set, in 1/16: set 0 (enlarging) and
// set 1 (unity) are the plain interpolator, the others widen with the
// reduction they serve.
constexpr uint32_t kWidth16[AlgoMisc::kSets] = {16, 16, 17, 17, 18, 20, 24, 26, 27, 28, 30, 36, 48, 64};

// One phase of a triangle kernel of half-width `width16`/16 taps centred at
// tap 3 + phase/8 over `taps` taps (8 or the middle 4), summing to 256.
void Phase(uint32_t width16, uint32_t phase, bool fourTaps, int16_t* out) {
  int32_t w[AlgoMisc::kTaps] = {};
  int32_t total = 0;
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) {
    if (fourTaps && (t < 2 || t > 5)) continue;
    // Distance from the centre in 1/128 of a tap.
    int32_t const d = static_cast<int32_t>(t * 128) - static_cast<int32_t>(3 * 128 + phase * 16);
    int32_t const a = d < 0 ? -d : d;
    int32_t const reach = static_cast<int32_t>(width16) * 8;  // in 1/128
    w[t] = a < reach ? (reach - a) * 1024 / reach : 0;
    total += w[t];
  }
  int32_t sum = 0, largest = 0;
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) {
    w[t] = total ? w[t] * 256 / total : 0;
    sum += w[t];
    if (w[t] > w[largest]) largest = static_cast<int32_t>(t);
  }
  w[largest] += 256 - sum;
  for (uint32_t t = 0; t < AlgoMisc::kTaps; ++t) out[t] = static_cast<int16_t>(w[t]);
}

}  // namespace

AlgoMisc* AlgoMisc::mpInstance = nullptr;

AlgoMisc* AlgoMisc::Instance() {
  static AlgoMisc instance;
  if (!mpInstance) mpInstance = &instance;
  return mpInstance;
}

AlgoMisc::AlgoMisc() {
  for (uint32_t s = 0; s < kSets; ++s)
    for (uint32_t p = 0; p < kPhases; ++p) {
      Phase(kWidth16[s], p, false, &sets[s][p * kTaps]);
      Phase(kWidth16[s], p, true, &sets4[s][p * kTaps]);
    }
}

int8_t AlgoMisc::SetIndex(uint32_t step) {
  if (step < 0x10000) return 0;
  if (step == 0x10000) return 1;
  static constexpr uint32_t kUpper[] = {67536, 69502, 74745, 87197, 109479, 116557, 120161, 123504, 131106};
  for (uint32_t i = 0; i < sizeof(kUpper) / sizeof(kUpper[0]); ++i)
    if (step <= kUpper[i]) return static_cast<int8_t>(2 + i);
  if (step < 183535) return 11;
  if (step < 235963) return 12;
  return 13;
}

int16_t const* AlgoMisc::GetBESCoeffs(uint32_t step, int8_t& index) const {
  index = SetIndex(step);
  return sets[index];
}

int16_t const* AlgoMisc::GetBESCoeffs4Taps(uint32_t step, int8_t& index) const {
  index = SetIndex(step);
  return sets4[index];
}
