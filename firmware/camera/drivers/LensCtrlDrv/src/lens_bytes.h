// Little-endian fields of the lens records the drivers fill and read (the
// host's metadata sections, calibration and statistics records): a value
// copied to or from its byte offset.
#pragma once

#include <cstdint>
#include <cstring>

namespace lens_bytes {

template <class T>
inline void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <class T>
inline T Get(uint8_t const* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace lens_bytes
