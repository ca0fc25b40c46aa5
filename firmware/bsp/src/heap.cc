#include "bsp/heap.h"

#include <cstring>

namespace {

constexpr uint64_t kAllocated = 1;  // header word bit 0
constexpr uint64_t kFollows = 2;    // header word bit 1: directly follows the previous block

}  // namespace

// A block header occupies one granule; these are its first four words.
struct sHeapBlock {
  uint64_t word;  // data address | kAllocated | kFollows
  sHeapBlock* prev;
  sHeapBlock* next;
  uint64_t size;  // data bytes
};

namespace {

sHeap gMainHeap;

// One lock serves every heap; null functions mean "not yet multitasking".
heap_lock_fn gLock;
heap_lock_fn gUnlock;
void* gLockArgument;

class HeapLock {
 public:
  HeapLock() {
    if (gLock) gLock(gLockArgument);
  }
  ~HeapLock() {
    if (gUnlock) gUnlock(gLockArgument);
  }
};

uintptr_t Data(sHeapBlock const* b, uint64_t granule) { return reinterpret_cast<uintptr_t>(b) + granule; }
bool IsFree(sHeapBlock const* b, uint64_t granule) { return (b->word & ~kFollows) == Data(b, granule); }
void Hook(sHeap const* h, sHeapBlock* b) {
  if (h->hook && b) h->hook(b, h->granule);
}
uintptr_t AlignUp(uintptr_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }
uintptr_t AlignDown(uintptr_t v, uint64_t a) { return v & ~(a - 1); }

// Builds a region's first block over [start, start + size). The region's end
// is rounded down to the granule so that every block size is a multiple of
// it. Returns null when the range cannot hold a header and one granule.
sHeapBlock* RegionBlock(sHeap* h, void* start, size_t size) {
  uintptr_t s = reinterpret_cast<uintptr_t>(start);
  if (!start || size > UINTPTR_MAX - s) return nullptr;
  uintptr_t first = AlignUp(s, h->granule);
  uintptr_t end = AlignDown(s + size, h->granule);
  if (first < s || end <= first || end - first < 2 * h->granule) return nullptr;
  if (h->regionCount == sHeap::kMaxRegions) return nullptr;
  auto* b = reinterpret_cast<sHeapBlock*>(first);
  b->word = Data(b, h->granule);
  b->prev = nullptr;
  b->next = nullptr;
  b->size = end - first - h->granule;
  h->regions[h->regionCount++] = {first, end};
  return b;
}

void HeapInit(sHeap* h, heap_block_hook hook, uint64_t granule, void* start, size_t size) {
  std::memset(h, 0, sizeof(*h));
  h->granule = granule;
  h->hook = hook;
  sHeapBlock* b = RegionBlock(h, start, size);
  if (!b) return;
  h->first = b;
  h->rover = b;
  h->freeBytes = b->size;
  h->blocks = 1;
  Hook(h, b);
}

// The block whose data is p, or null when p is not the data address of a
// block of this heap: outside every region, misaligned, an interior pointer
// whose bytes happen to look like a header, or a block already free.
bool IsHeaderAddress(sHeap const* h, void const* header) {
  uintptr_t a = reinterpret_cast<uintptr_t>(header);
  if (a & (h->granule - 1)) return false;
  for (size_t i = 0; i < h->regionCount; ++i)
    if (a >= h->regions[i].start && a < h->regions[i].end - h->granule) return true;
  return false;
}

sHeapBlock* UsedBlockOf(sHeap const* h, void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a < h->granule || !IsHeaderAddress(h, reinterpret_cast<void*>(a - h->granule))) return nullptr;
  auto* b = reinterpret_cast<sHeapBlock*>(a - h->granule);
  if ((b->word & ~kFollows) != (a | kAllocated)) return nullptr;
  if (b->prev && !IsHeaderAddress(h, b->prev)) return nullptr;
  if (b->next && !IsHeaderAddress(h, b->next)) return nullptr;
  if (b->prev ? b->prev->next != b : h->first != b) return nullptr;
  if (b->next && b->next->prev != b) return nullptr;
  return b;
}

// b absorbs its successor n (which directly follows it in memory).
void Absorb(sHeap* h, sHeapBlock* b, sHeapBlock* n) {
  b->size += h->granule + n->size;
  b->next = n->next;
  if (n->next) n->next->prev = b;
  h->blocks -= 1;
  h->freeBytes += h->granule;
}

}  // namespace

extern "C" {

void BSP_heap_init(void* start, size_t size) {
  gLock = nullptr;
  gUnlock = nullptr;
  gLockArgument = nullptr;
  HeapInit(&gMainHeap, nullptr, 64, start, size);
}

void BSP_heap_append(void* start, size_t size) {
  sHeap* h = &gMainHeap;
  HeapLock lock;
  sHeapBlock* b = RegionBlock(h, start, size);
  if (!b) return;
  sHeapBlock* last = h->rover;
  while (last && last->next) last = last->next;
  b->prev = last;
  if (last) {
    last->next = b;
  } else {
    h->first = b;
    h->rover = b;
  }
  h->freeBytes += b->size;
  h->blocks += 1;
  Hook(h, b);
  Hook(h, last);
}

void BSP_heap_multitasking(heap_lock_fn lock, heap_lock_fn unlock, void* argument) {
  gLock = lock;
  gUnlock = unlock;
  gLockArgument = argument;
}

int _yombleHeapInit(void* start, size_t size) {
  BSP_heap_init(start, size);
  return 0;
}

int _yombleHeapAddExtra(void* start, size_t size) {
  BSP_heap_append(start, size);
  return 0;
}

void* _yombleMalloc(size_t size) { return general_malloc(&gMainHeap, size); }

void* _yombleCalloc(size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  void* p = _yombleMalloc(total);
  if (p) std::memset(p, 0, total);
  return p;
}

void _yombleFree(void* p) { general_free(&gMainHeap, p); }

size_t heap_space_free(void) { return gMainHeap.freeBytes; }
size_t heap_space_allocated(void) { return gMainHeap.allocated; }
sHeap* heap_main(void) { return &gMainHeap; }

void heap_stats(heap_print_fn print) {
  if (!print) return;
  sHeap copy;
  {
    HeapLock lock;
    copy = gMainHeap;
  }
  print("\n    HEAP head node: %p\n", static_cast<void*>(copy.first));
  print("         last node: %p\n", static_cast<void*>(copy.rover));
  print("       free memory: %zu [%#zx]\n", copy.freeBytes, copy.freeBytes);
  print("  allocated memory: %zu [%#zx]\n", copy.allocated, copy.allocated);
  print("     memory blocks: %zu\n", copy.blocks);
  print("  allocated blocks: %zu\n", copy.allocatedBlocks);
  print("      allocated wm: %zu [%#zx]\n", copy.allocatedPeak, copy.allocatedPeak);
  print("    used blocks wm: %zu\n", copy.allocatedBlocksPeak);
}

sHeap* general_heap_init(heap_block_hook hook, uint64_t granule, void* start, size_t size) {
  if (granule < sizeof(sHeapBlock) || (granule & (granule - 1))) return nullptr;
  auto* h = static_cast<sHeap*>(_yombleMalloc(sizeof(sHeap)));
  if (h) HeapInit(h, hook, granule, start, size);
  return h;
}

void* general_malloc(sHeap* h, size_t size) {
  if (!h) return nullptr;
  const uint64_t g = h->granule;
  // Zero bytes still get a block of their own; a size that would wrap when
  // rounded up to the granule cannot be satisfied.
  if (size > SIZE_MAX - g) return nullptr;
  const uint64_t r = size == 0 ? g : AlignUp(size, g);
  HeapLock lock;
  sHeapBlock* start = h->rover;
  if (!start) return nullptr;
  sHeapBlock* b = start;
  while (!(IsFree(b, g) && b->size >= r)) {
    b = b->next ? b->next : h->first;
    if (b == start) return nullptr;
  }
  if (b->size > r + g) {
    auto* n = reinterpret_cast<sHeapBlock*>(Data(b, g) + r);
    n->word = Data(n, g) | kFollows;
    n->prev = b;
    n->next = b->next;
    n->size = b->size - r - g;
    Hook(h, n);
    b->next = n;
    b->size = r;
    h->rover = n;
    if (n->next) {
      n->next->prev = n;
      Hook(h, n->next);
    }
    h->blocks += 1;
    h->freeBytes -= r + g;
  } else {
    h->rover = b->next ? b->next : h->first;
    h->freeBytes -= b->size;
  }
  h->allocated += b->size;
  if (h->allocated > h->allocatedPeak) h->allocatedPeak = h->allocated;
  h->allocatedBlocks += 1;
  if (h->allocatedBlocks > h->allocatedBlocksPeak) h->allocatedBlocksPeak = h->allocatedBlocks;
  b->word |= kAllocated;
  Hook(h, b);
  return reinterpret_cast<void*>(Data(b, g));
}

void general_free(sHeap* h, void* p) {
  if (!h || !p) return;
  HeapLock lock;
  sHeapBlock* b = UsedBlockOf(h, p);
  if (!b) return;
  const uint64_t g = h->granule;
  b->word &= ~kAllocated;
  Hook(h, b);
  h->allocatedBlocks -= 1;
  h->allocated -= b->size;
  h->freeBytes += b->size;
  sHeapBlock* prev = b->prev;
  sHeapBlock* next = b->next;
  if (prev && IsFree(prev, g) && (b->word & kFollows)) {
    Absorb(h, prev, b);
    b = prev;
    prev = b->prev;
  }
  if (next && IsFree(next, g) && (next->word & kFollows)) {
    Absorb(h, b, next);
    next = b->next;
  }
  Hook(h, b);
  Hook(h, prev);
  Hook(h, next);
  h->rover = b;
}

}  // extern "C"
