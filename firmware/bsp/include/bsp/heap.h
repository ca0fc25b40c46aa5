// The camera image's heap: a next-fit allocator over blocks aligned to and
// padded by one granule (the 64-byte data-cache line for the main heap), so
// cache maintenance on one block never touches another.
//
// On the target the image's malloc, free, new and delete are this heap. On
// the host the process allocator belongs to the C library and the sanitizer
// runtime, so the heap is never installed as the global malloc: framework
// code calls _yombleMalloc/_yombleFree explicitly, and framework classes
// route their own new and delete here (see CDbgLevelBase).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void (*heap_block_hook)(void* block, uint64_t granule);
typedef void (*heap_lock_fn)(void* argument);
typedef int (*heap_print_fn)(char const* format, ...);

struct sHeapRegion {
  uintptr_t start;  // first byte of the region's first block header
  uintptr_t end;    // one past the region's last usable byte
};

// One heap. Blocks are kept in address order over every region; a region's
// first block is never merged with the last block of the region before it.
struct sHeap {
  uint64_t granule;
  heap_block_hook hook;
  struct sHeapBlock* first;
  struct sHeapBlock* rover;
  size_t allocated;
  size_t allocatedPeak;
  size_t freeBytes;
  size_t blocks;
  size_t allocatedBlocks;
  size_t allocatedBlocksPeak;
  // Regions the heap spans: free() only trusts pointers inside one of them.
  static constexpr size_t kMaxRegions = 8;
  sHeapRegion regions[kMaxRegions];
  size_t regionCount;
};

// Main heap.
void BSP_heap_init(void* start, size_t size);
void BSP_heap_append(void* start, size_t size);
void BSP_heap_multitasking(heap_lock_fn lock, heap_lock_fn unlock, void* argument);
int _yombleHeapInit(void* start, size_t size);
int _yombleHeapAddExtra(void* start, size_t size);
void* _yombleMalloc(size_t size);
void* _yombleCalloc(size_t count, size_t size);
void _yombleFree(void* p);
size_t heap_space_free(void);
size_t heap_space_allocated(void);
void heap_stats(heap_print_fn print);
sHeap* heap_main(void);

// Further heaps (for example over memory shared with another processor,
// whose hook cleans each changed header to memory). The granule must be a
// power of two of at least 32 bytes, the size of a block header's words.
sHeap* general_heap_init(heap_block_hook hook, uint64_t granule, void* start, size_t size);
void* general_malloc(sHeap* heap, size_t size);
void general_free(sHeap* heap, void* p);
}
