// A sampled checksum: the exclusive-or of every stride-th 32-bit word,
// `steps` of them (lowered to what the buffer holds), folded to 16 bits.
#pragma once

#include <cstdint>

inline uint32_t CRC16Light(uint32_t const* words, uint64_t byteLength, uint64_t& steps, uint32_t stride) {
  const uint64_t n = byteLength / 4;
  if (stride == 0) {
    steps = 0;
    return 0;
  }
  if (steps * stride > n || steps > n) steps = n / stride;
  if (steps == 0) return 0;
  uint32_t x = 0;
  for (uint64_t i = 0; i < steps; ++i) x ^= words[i * stride];
  return (x ^ (x >> 16)) & 0xFFFF;
}
