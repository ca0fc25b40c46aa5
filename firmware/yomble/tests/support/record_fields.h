// Reads a little-endian field of a raw record at its byte offset, for tests
// that check a record's layout field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yomble::testing {

inline uint32_t U32At(void const* record, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<uint8_t const*>(record) + offset, sizeof v);
  return v;
}

inline float F32At(void const* record, size_t offset) {
  float v;
  std::memcpy(&v, static_cast<uint8_t const*>(record) + offset, sizeof v);
  return v;
}

}  // namespace yomble::testing
