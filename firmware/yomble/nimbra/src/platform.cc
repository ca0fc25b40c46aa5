// The platform calls of the framework's shared sources, on a Nimbra image:
// the framework heap is the Nimbra heap (the image's malloc and free), cache
// maintenance by range and the interrupt mask are Nimbra's, waits go to the
// kernel's architecture seam, and the memory layout is the image's shared
// window, set by the environment.
#include <cstdint>
#include <cstring>

#include "bsp/arm.h"
#include "bsp/cache.h"
#include "bsp/exceptions.h"
#include "bsp/heap.h"
#include "bsp/memory_map.h"
#include "bsp/build_info.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "yomble/nimbra/kernel.h"

namespace {
// Blocks are aligned to a data-cache line, as the framework's buffers
// expect: maintenance on one block never touches another.
constexpr size_t kGranule = 64;
sMemoryLayout gLayout;
uint64_t gPhysicalBase;
size_t gAllocated;
constexpr uint64_t kAliasBit = uint64_t{1} << 32;

// The size of a block handed out and the start of the Nimbra block that
// holds it, kept before it.
struct alignas(kGranule) Header {
  size_t size;
  void* block;
};

// `size` bytes on an `alignment` boundary (a multiple of the granule), the
// header in the granule before them.
void* Allocate(size_t alignment, size_t size) {
  if (!alignment || alignment % kGranule || size > SIZE_MAX - 2 * alignment) return nullptr;
  auto* block = static_cast<uint8_t*>(NBRK_aligned_alloc(alignment, alignment + (size ? size : 1)));
  if (!block) return nullptr;
  Header* h = reinterpret_cast<Header*>(block + alignment) - 1;
  h->size = size;
  h->block = block;
  __atomic_fetch_add(&gAllocated, size, __ATOMIC_RELAXED);
  return h + 1;
}
}  // namespace

extern "C" {

// Starts of the image since it was loaded (the object tree resets its
// statics on the first node of each).
uint32_t bsp_restart_cntr;

// ---- Heap -----------------------------------------------------------------

void* _yombleMalloc(size_t size) { return Allocate(kGranule, size); }

void* _yombleCalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  void* p = _yombleMalloc(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void _yombleFree(void* p) {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  __atomic_fetch_sub(&gAllocated, h->size, __ATOMIC_RELAXED);
  NBRK_free(h->block);
}

int _yombleHeapAddExtra(void* start, size_t size) {
  if (!start || size < NBRKHeap::kMinPoolBlockSize) return -1;
  NBRK_heap_add_pool(start, size);
  return 0;
}

size_t heap_space_free(void) { return static_cast<size_t>(NBRK_heap_free()); }
size_t heap_space_allocated(void) { return __atomic_load_n(&gAllocated, __ATOMIC_RELAXED); }
void heap_stats(heap_print_fn print) {
  if (!print) return;
  print("  heap size : %zu\n", static_cast<size_t>(NBRK_heap_size()));
  print("  heap free : %zu\n", heap_space_free());
  print("  framework allocated : %zu\n", heap_space_allocated());
}

// ---- Caches ---------------------------------------------------------------

void WriteBackDataCacheRange(void const* address, size_t length) {
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(address), length);
}
void InvalidateDataCacheRange(void const* address, size_t length) {
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(address), length);
}
void WriteBackInvalidateDataCacheRange(void const* address, size_t length) {
  NBRK_cache_clean_invalidate(reinterpret_cast<uintptr_t>(address), length);
}
unsigned ArmDataCacheLineLength(void) { return static_cast<unsigned>(NBRK_cache_get_line_size()); }

// ---- Interrupt mask and waits ----------------------------------------------

int ArmDisableInterrupts(void) { return static_cast<int>(NBRK_disable_interrupts()); }
void ArmEnableInterrupts(void) { NBRK_restore_interrupts(1); }
int ArmGetInterruptState(void) { return NBRK_are_interrupts_enabled() ? 1 : 0; }
void ArmWaitForInterrupt(void) { _nbrk_arch_wait_for_interrupt(); }
void ArmPollPause(void) { _nbrk_arch_poll_pause(); }
void BSP_halt(char const* why) { NBRK_abort("%s", why ? why : "halt"); }

// The framework's own timer managers drive the camera core's generic
// timers; on Nimbra the decrementer is the kernel's, and the framework's
// timers are kernel timers (the timer pool). These answer as a timer that
// is off.
void ArmTimerWriteControl(unsigned, uint32_t) {}
uint32_t ArmTimerReadControl(unsigned) { return 0; }
void ArmTimerWriteValue(unsigned, int32_t) {}
int32_t ArmTimerReadValue(unsigned) { return 0; }

// ---- Memory layout --------------------------------------------------------

sMemoryLayout const* BSP_image_layout(void) { return &gLayout; }
void BSP_image_layout_set(sMemoryLayout const* layout) { gLayout = *layout; }
// Nimbra owns the page tables, and the host's shared memory is reached at
// its own addresses: wiring a range of it changes no table.
int BSP_mmu_init(bool) { return 0; }
int MMUReconfigure(sMMURegion const* region) { return region ? 0 : -1; }
uint64_t MMUPhysicalAddress(uint64_t virtualAddress) { return virtualAddress; }
uint64_t BSP_SHARED_CACHED_VIRTUAL_VP(uint64_t address) { return address | kAliasBit; }
void bsp_physical_base_set(uint64_t address) { gPhysicalBase = address; }
uint64_t bsp_physical_base(void) { return gPhysicalBase; }
}

void* YombleAlignedMalloc(size_t alignment, size_t size) { return Allocate(alignment, size); }
