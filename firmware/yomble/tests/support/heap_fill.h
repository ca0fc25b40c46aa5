// Tests of what a short heap does: the framework heap filled up to a
// number of free bytes, in blocks the caller gives back.
#pragma once

#include <cstddef>
#include <vector>

#include "bsp/heap.h"

namespace yomble::testing {

inline std::vector<void*> HeapFilledTo(size_t left) {
  std::vector<void*> blocks;
  for (size_t chunk = size_t{1} << 20; chunk >= 64; chunk /= 2)
    while (heap_space_free() > left + chunk + 256) {
      void* b = _yombleMalloc(chunk);
      if (!b) break;
      blocks.push_back(b);
    }
  return blocks;
}

}  // namespace yomble::testing
