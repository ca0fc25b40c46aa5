// The words a host test reads at a byte address of a returned buffer (the
// host metadata, the statistics memory): little-endian as the image wrote
// them, at any alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace host::camera::testing {

inline uint32_t U32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t U16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline float F32(uint8_t const* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace host::camera::testing
