// Byte-record fields of the time-of-flight records: the host's fields are
// little-endian, the sensor's copies big-endian.
#pragma once

#include <cstdint>

namespace ictof {

inline uint16_t Le16(uint8_t const* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(uint8_t const* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t Be16(uint8_t const* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Be32(uint8_t const* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}
// A little-endian field turned big-endian in place.
inline void Swap16(uint8_t* p) { PutBe16(p, Le16(p)); }
inline void Swap32(uint8_t* p) { PutBe32(p, Le32(p)); }

}  // namespace ictof
