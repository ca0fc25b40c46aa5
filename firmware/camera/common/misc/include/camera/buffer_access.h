// The kernel-buffer half of a filter's port, as the filters that hand
// their logic the kernel's pools and buffers give it: a buffer taken from
// a pool without waiting, a buffer let go, a plane's memory and size, and
// a plane's address. No pool or no buffer reads as none (null, size 0,
// address 0), so the logic's own checks decide what a missing one means.
#pragma once

#include <cstdint>

#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace buffer_access {

inline CBuffer* Take(CBufferPool* pool) { return pool ? pool->Get(0) : nullptr; }

inline void Release(CBuffer* b) {
  if (b) b->Release(false, false);
}

inline uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) {
  *size = b ? b->Size(plane) : 0;
  return b ? static_cast<uint8_t*>(b->Data(plane)) : nullptr;
}

inline uint64_t PlaneAddress(CBuffer* b, unsigned plane) { return b ? b->Address(plane) : 0; }

}  // namespace buffer_access
