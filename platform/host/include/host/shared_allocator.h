// The host's allocator of shared memory: first fit over the regions the
// image marked as host-shared, in physical addresses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "soc/arena.h"

namespace host {

class SharedAllocator {
 public:
  explicit SharedAllocator(const std::vector<soc::ArenaRegion>& regions);

  // alignment must be a power of two; sizes round up to whole pages.
  std::optional<uint64_t> Allocate(uint64_t size, uint64_t alignment);
  bool Free(uint64_t physical);  // false for an address that was not allocated
  uint64_t free_bytes() const;

 private:
  std::map<uint64_t, uint64_t> free_;  // start -> size, no two adjacent
  std::map<uint64_t, uint64_t> used_;  // start -> size
  std::set<uint64_t> region_starts_;   // free blocks never merge across these
};

}  // namespace host
