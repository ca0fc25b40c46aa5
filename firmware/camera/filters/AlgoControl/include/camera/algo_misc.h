// The algorithm helper the block drivers call for scaler coefficients:
// fourteen polyphase sets of 72 coefficients (9 phases of 8 taps, each
// phase summing to 256), chosen by the scaler's 16.16 step, and the same
// selection over the four-tap vertical sets (the outer taps of each phase
// zero).
#pragma once

#include <cstdint>

class AlgoMisc {
 public:
  static constexpr uint32_t kSets = 14, kCoefficients = 72, kPhases = 9, kTaps = 8;
  static AlgoMisc* mpInstance;
  static AlgoMisc* Instance();

  // The set for `step` and its index (0-13).
  int16_t const* GetBESCoeffs(uint32_t step, int8_t& index) const;
  int16_t const* GetBESCoeffs4Taps(uint32_t step, int8_t& index) const;
  static int8_t SetIndex(uint32_t step);

 private:
  AlgoMisc();
  int16_t sets[kSets][kCoefficients];
  int16_t sets4[kSets][kCoefficients];
};
