// Calibration blocks for the decoders' tests, written the way each module
// stores them: most-significant-bit-first sample streams, 48-byte crosstalk
// blocks, the VD56G0 nibble blocks with their integer parts and bases.
#pragma once

#include <cstdint>
#include <vector>

#include "camera/pdaf_sensor.h"

namespace pdaf_testing {

class Bits {
 public:
  explicit Bits(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // `value`'s low `bits` bits at bit `at` of the stream.
  void Put(uint32_t at, uint32_t bits, uint32_t value) {
    for (uint32_t k = 0; k < bits; ++k, ++at) {
      uint8_t const mask = static_cast<uint8_t>(0x80u >> (at & 7));
      if (value >> (bits - 1 - k) & 1u)
        bytes_[at >> 3] |= mask;
      else
        bytes_[at >> 3] &= static_cast<uint8_t>(~mask);
    }
  }

 private:
  std::vector<uint8_t>& bytes_;
};

struct Blocks {
  std::vector<uint8_t> nvm1, nvm2;
  explicit Blocks(PDAF::SensorDescr const& d)
      : nvm1(PDAF::SensorUnit::GainBlockSize(d), 0), nvm2(PDAF::SensorUnit::XtalkBlockSize(d), 0) {}

  // Sample `k` (in stream order) of a gain stream of `bits`-bit samples
  // starting at byte `base`.
  void GainSample(uint32_t base, uint32_t bits, uint32_t k, uint32_t value) {
    Bits(nvm1).Put(8 * base + bits * k, bits, value);
  }
  // Every sample of one interleaved gain map (`half` 0: the stream's even
  // samples, 1: its odd ones).
  void GainMap(uint32_t base, uint32_t bits, uint32_t half, uint32_t count, uint32_t value) {
    for (uint32_t k = 0; k < count; ++k) GainSample(base, bits, 2 * k + half, value);
  }
  void XtalkBlock(int32_t index, int8_t value) {
    for (int k = 0; k < 48; ++k) nvm2[48 * index + k] = static_cast<uint8_t>(value);
  }
  // `count` 5-bit values from `phase` of the group at `offset`.
  void XtalkStream(int32_t offset, int32_t phase, int32_t count, int32_t value) {
    for (int32_t k = 0; k < count; ++k)
      Bits(nvm2).Put(8 * offset + 5 * phase % 8 + 5 * k, 5, static_cast<uint32_t>(value) & 0x1F);
  }
};

}  // namespace pdaf_testing
