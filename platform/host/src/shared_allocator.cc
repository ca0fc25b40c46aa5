/*
 * Hands out page-rounded blocks of the host-shared regions, first fit from the lowest address.
 * Free runs and used blocks are kept by start address, and freed blocks merge with free
 * neighbours, but never across a region's start.
 */
#include "host/shared_allocator.h"

namespace host {

SharedAllocator::SharedAllocator(const std::vector<soc::ArenaRegion>& regions) {
  for (const soc::ArenaRegion& r : regions)
    if (r.host_shared) {
      free_[r.physical] = r.size;
      region_starts_.insert(r.physical);
    }
}

std::optional<uint64_t> SharedAllocator::Allocate(uint64_t size, uint64_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return std::nullopt;
  const uint64_t page = soc::Arena::kPageSize;
  if (size > UINT64_MAX - page) return std::nullopt;
  size = (size + page - 1) / page * page;
  if (alignment < page) alignment = page;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const uint64_t start = it->first, length = it->second;
    const uint64_t at = (start + alignment - 1) & ~(alignment - 1);
    // The first test catches a wrapped sum; the second keeps the subtraction in the third from
    // going below zero.
    if (at < start || at - start > length || length - (at - start) < size) continue;
    // A run at 0x4000 of length 0x20000, asked for 0x8000 aligned to 0x10000, leaves 0xc000 free
    // on each side.
    free_.erase(it);
    if (at > start) free_[start] = at - start;
    if (at + size < start + length) free_[at + size] = start + length - at - size;
    used_[at] = size;
    return at;
  }
  return std::nullopt;
}

// Takes only the exact address Allocate returned; a second free returns false.
bool SharedAllocator::Free(uint64_t physical) {
  auto used = used_.find(physical);
  if (used == used_.end()) return false;
  uint64_t start = physical, size = used->second;
  used_.erase(used);
  auto next = free_.lower_bound(start);
  if (next != free_.end() && next->first == start + size && !region_starts_.contains(next->first)) {
    size += next->second;
    next = free_.erase(next);
  }
  if (next != free_.begin() && !region_starts_.contains(start)) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += size;
      return true;
    }
  }
  free_[start] = size;
  return true;
}

uint64_t SharedAllocator::free_bytes() const {
  uint64_t total = 0;
  for (const auto& [start, size] : free_) total += size;
  return total;
}

}  // namespace host
