// The allocation functions: the heap created on first use from the image's
// regions, every call under the heap lock. The lock is released only by the
// call that took it, so an allocation may nest inside code that holds it.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/config.h"
#include "nimbra/heap.h"
#include "nimbra/thread.h"

// Serves allocations from one heap object, built on the first allocation after a start or a reset
// and filled from the configured regions. The allocating calls fetch it through Heap(), then hold
// a HeapLock while they work on its blocks. Alignments above 8 are met by allocating extra room
// and storing the raw pointer and a marker just below the returned block, which NBRK_free follows
// back.
#define NBRK_ASSERT_FILE "malloc.cpp"

namespace {

NBRKHeap g_heap;
nbrk_lock g_heap_lock;

class HeapLock {
 public:
  // A status that is neither OK nor an error means the lock was already held: the assertion lets
  // it pass, and the destructor leaves the lock to the outer holder.
  HeapLock() : lock_status_(NBRK_lock_lock(&g_heap_lock)) {
    const nbrk_status_t lock_status = lock_status_;
    NBRK_ASSERT(!NBRK_ST_IS_ERROR(lock_status));
  }
  ~HeapLock() {
    if (lock_status_ == NBRK_ST_OK) NBRK_lock_unlock(&g_heap_lock);
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  nbrk_status_t lock_status_;
};

NBRKHeap* Heap() {
  if (gMemoryAllocator == nullptr) {
    g_heap = NBRKHeap{};
    gMemoryAllocator = &g_heap;
    {
      HeapLock lock;
      const nbrk_heap_region* regions = _nbrk_config_heap_regions();
      for (size_t i = 0; i < _nbrk_config_heap_region_count(); ++i) {
        g_heap.addToPool(reinterpret_cast<uintptr_t>(regions[i].base), regions[i].size);
      }
    }
    NBRK_ASSERT(NBRK_heap_size() >= NBRKHeap::kMinPoolBlockSize);
  }
  return gMemoryAllocator;
}

bool IsPowerOfTwo(size_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void* NBRK_malloc(size_t size) {
  NBRKHeap* heap = Heap();
  HeapLock lock;
  return heap->allocateBlock(size);
}

void* NBRK_calloc(size_t count, size_t size) {
  size_t total;
  // A wrapped product would yield a block smaller than the caller asked for, so an overflow
  // returns null.
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  void* block = NBRK_malloc(total);
  if (block != nullptr) memset(block, 0, total);
  return block;
}

void* NBRK_realloc(void* block, size_t size) {
  if (block == nullptr) return NBRK_malloc(size);
  NBRKHeap* heap = Heap();
  HeapLock lock;
  return heap->reallocateBlock(block, size);
}

void* NBRK_aligned_alloc(size_t alignment, size_t size) {
  if (!IsPowerOfTwo(alignment)) return nullptr;
  if (alignment <= 8) return NBRK_malloc(size);
  // Keeps the sum below from wrapping: at this bound, size + alignment + 15 is the largest 64-bit
  // value.
  if (size > 0 - alignment - 16) return nullptr;
  auto* raw = static_cast<uint8_t*>(NBRK_malloc(size + alignment + 15));
  if (raw == nullptr) return nullptr;
  // Rounding down from raw + alignment + 15 leaves at least 16 bytes below p for the two stored
  // words. With alignment 64 and raw 0x1008 the sum is 0x1057 and p is 0x1040.
  const uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + alignment + 15) & ~(uintptr_t{alignment} - 1);
  const uint64_t marker = NBRKHeap::kAlignedMarker;
  const uintptr_t stored = reinterpret_cast<uintptr_t>(raw);
  memcpy(reinterpret_cast<void*>(p - 16), &stored, 8);
  memcpy(reinterpret_cast<void*>(p - 8), &marker, 8);
  return reinterpret_cast<void*>(p);
}

void NBRK_free(void* block) {
  if (block == nullptr) return;
  NBRK_ASSERT(gMemoryAllocator != 0);
  uint64_t word;
  memcpy(&word, static_cast<uint8_t*>(block) - 8, 8);
  if (word == NBRKHeap::kAlignedMarker) {
    uintptr_t raw;
    memcpy(&raw, static_cast<uint8_t*>(block) - 16, 8);
    block = reinterpret_cast<void*>(raw);
  }
  HeapLock lock;
  gMemoryAllocator->releaseBlock(block);
}

void NBRK_heap_add_pool(void* base, uint64_t size) {
  NBRKHeap* heap = Heap();
  HeapLock lock;
  heap->addToPool(reinterpret_cast<uintptr_t>(base), size);
}

uint64_t NBRK_heap_size() { return gMemoryAllocator != nullptr ? gMemoryAllocator->totalSize() : 0; }

uint64_t NBRK_heap_free() {
  if (gMemoryAllocator == nullptr) return 0;
  HeapLock lock;
  return gMemoryAllocator->freeSize();
}

void _nbrk_heap_reset() {
  // Heap() tests this pointer, so the next allocation builds the heap afresh.
  gMemoryAllocator = nullptr;
  g_heap_lock = 0;
}
