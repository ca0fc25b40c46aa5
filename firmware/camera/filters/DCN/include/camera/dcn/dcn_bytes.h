// Little-endian fields of the detection filters' host records, read and
// written at byte offsets whatever their alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace dcn {

template <class T>
T Get(uint8_t const* p, uint32_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

template <class T>
void Put(uint8_t* p, uint32_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

}  // namespace dcn
