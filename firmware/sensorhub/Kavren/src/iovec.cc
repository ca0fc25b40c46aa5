// Scattered payloads (Kavren/service.h).
#include <cstring>

#include "Kavren/service.h"

// Gathers scattered buffers into one destination, cutting at its capacity, and returns the
// position just past the last byte written; KAVREN_iovec_total sums the lengths that a full copy
// needs.
uint8_t* KAVREN_iovec_copy(void* destination, uint64_t capacity, const kavren_iovec* buffers, uint32_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count && capacity != 0; ++i) {
    const uint64_t n = buffers[i].length < capacity ? buffers[i].length : capacity;
    // Empty entries skip the copy, so their base is not used; memmove allows a buffer to overlap
    // the destination.
    if (n != 0) std::memmove(out, buffers[i].base, n);
    out += n;
    capacity -= n;
  }
  return out;
}

uint64_t KAVREN_iovec_total(const kavren_iovec* buffers, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += buffers[i].length;
  return total;
}
