// Host records read and written by byte position (the host's layouts, not
// the compiler's): a value at an offset, the i-th of a list of them.
#pragma once

#include <cstdint>
#include <cstring>

template <typename T>
inline T AEAt(void const* record, uint32_t offset, unsigned i = 0) {
  T v;
  std::memcpy(&v, static_cast<uint8_t const*>(record) + offset + i * sizeof(T), sizeof v);
  return v;
}

template <typename T>
inline void AEPut(void* record, uint32_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &v, sizeof v);
}
