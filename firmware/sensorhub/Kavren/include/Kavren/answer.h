// A host value's words, and an answer written into the caller's buffer
// only when it fits (the capacity is *length on entry; the answer's length
// on return).
#pragma once

#include <cstdint>
#include <cstring>

#include "Kavren/status.h"

inline uint32_t kavren_u32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline int32_t kavren_i32(const void* p) { return int32_t(kavren_u32(p)); }

// 0, or KAVREN_BAD_ARGUMENT with nothing written.
inline uint32_t kavren_answer(void* output, uint64_t* length, const void* data, uint64_t n) {
  if (output == nullptr || length == nullptr || *length < n) return KAVREN_BAD_ARGUMENT;
  if (n != 0) std::memcpy(output, data, n);
  *length = n;
  return KAVREN_OK;
}

inline uint32_t kavren_answer_u32(void* output, uint64_t* length, uint32_t value) {
  return kavren_answer(output, length, &value, 4);
}
