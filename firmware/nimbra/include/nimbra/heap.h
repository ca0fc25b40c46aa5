// The kernel heap: one boundary-tag heap over the image's heap regions,
// created on first use, guarded by one thread lock, checking its own
// invariants on every operation.
//
// The host build runs beside the C library, which owns malloc and free, so
// the kernel's allocation functions carry the NBRK_ prefix.
#pragma once

#include <cstddef>
#include <cstdint>

void* NBRK_malloc(size_t size);
void* NBRK_calloc(size_t count, size_t size);
void* NBRK_realloc(void* block, size_t size);
void* NBRK_aligned_alloc(size_t alignment, size_t size);
void NBRK_free(void* block);

void NBRK_heap_add_pool(void* base, uint64_t size);
uint64_t NBRK_heap_size();
uint64_t NBRK_heap_free();

class NBRKHeap {
 public:
  static constexpr uint64_t kMinBlockSize = 32;
  static constexpr uint64_t kMinPoolBlockSize = 4096;
  static constexpr unsigned kMaxPools = 8;
  static constexpr uint64_t kAlignedMarker = 0xab5c155a;

  void addToPool(uint64_t base, uint64_t size);
  void* allocateBlock(uint64_t size);
  void releaseBlock(void* block);
  void* reallocateBlock(void* block, uint64_t size);

  uint64_t totalSize() const { return total_size_; }
  uint64_t freeSize() const;
  unsigned poolCount() const { return static_cast<unsigned>(pool_count_); }

 private:
  struct Pool {
    uint64_t base;
    uint64_t size;
  };
  struct Block;

  void insertFree(Block* block);
  void unlinkFree(Block* block);
  void release(Block* block);

  Pool pools_[kMaxPools];
  uint64_t pool_count_;
  uint64_t total_size_;
  Block* free_list_;
};

extern NBRKHeap* gMemoryAllocator;
