// Virtual-memory regions: space for device and memory mappings, handed
// out smallest-fit, shared between equal mappings by reference count, and
// merged with free neighbours when the last reference goes.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/patchbay.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "memory.c"

void _nbrk_mmu_init_if_off();

namespace {

// This image's memory map, in pages, above the memory the host lends the
// image: the device region (0), the memory region (2) and the
// memory-client region (3); NBRK_vm_allocate_virtual_space hands out space
// of regions 2 and 3 (region 4 has none in this image). The image and its
// page tables live outside the translated 2^30 bytes here, so regions 7
// and 8 hold nothing; the others get ranges only through _nbrk_vm_add.
struct Region {
  uint8_t number;
  uint64_t first;
  uint64_t pages;
};
constexpr Region kMemoryMap[] = {
    {0, 0x3000'0000 / NBRK_MMU_PAGE, 0x0400'0000 / NBRK_MMU_PAGE},
    {2, 0x3800'0000 / NBRK_MMU_PAGE, 0x0400'0000 / NBRK_MMU_PAGE},
    {3, 0x3C00'0000 / NBRK_MMU_PAGE, 0x0400'0000 / NBRK_MMU_PAGE},
};

struct Block {
  uint64_t first;  // virtual page
  uint64_t pages;
  uint64_t physical;  // first physical page while mapped
  uint32_t code;
  uint32_t references;  // 0: free
  uint8_t region;
  bool used;  // the record is in use
  uint8_t kind;
  bool held;  // a range added to its region as taken: never handed out or freed
};

constexpr unsigned kBlocks = 128;
Block g_blocks[kBlocks];
bool g_ready;

void UnmapBlock(const Block& b);
nbrk_status_t Add(uint32_t region, uint64_t first, uint64_t pages, uint32_t kind);
constexpr uint32_t kExportedKind = 1;  // a taken range of a table the loader placed

// The GPT/BAT table the loader places ("GptB", "GptS") is the memory
// clients' region's, taken: no mapping lands on it. None when "GptB" is 0.
void ExportGptBat() {
  uint64_t base = 0, size = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG("GptB"), &base, sizeof base);
  nbrk_patch_entry(NBRK_PATCH_TAG("GptS"), &size, sizeof size);
  if (base == 0) return;
  constexpr uint64_t kSpace = uint64_t{1} << NBRK_MMU_ADDRESS_BITS;
  // A size past the translated space is refused by the add, not wrapped.
  const uint64_t pages = size > kSpace ? kSpace : (base % NBRK_MMU_PAGE + size + NBRK_MMU_PAGE - 1) / NBRK_MMU_PAGE;
  const nbrk_status_t status = Add(3, base / NBRK_MMU_PAGE, pages, kExportedKind);
  if (status != NBRK_ST_OK) NBRK_abort("GPTBAT !vm export: %x", status);
}

// A core out of reset has the MMU off: the regions start again, and the
// host views of the last run's mappings go.
void Init() {
  if (g_ready && _nbrk_arch_mmu_enabled()) return;
  for (Block& b : g_blocks) {
    if (g_ready && b.used && b.references != 0 && !b.held) UnmapBlock(b);
    b = Block{};
  }
  _nbrk_mc_reset();
  g_ready = true;
  for (const Region& r : kMemoryMap) {
    if (Add(r.number, r.first, r.pages, NBRK_VM_KIND_FREE) != NBRK_ST_OK) NBRK_abort("bd vm");
  }
  ExportGptBat();
  _nbrk_mmu_init_if_off();
}

Block* Spare() {
  for (Block& b : g_blocks)
    if (!b.used) return &b;
  return nullptr;
}

// The smallest free block of the region with room for `pages`, cut to size.
Block* Allocate(uint8_t region, uint64_t pages) {
  Block* best = nullptr;
  for (Block& b : g_blocks) {
    if (b.used && b.region == region && b.references == 0 && b.pages >= pages && (best == nullptr || b.pages < best->pages))
      best = &b;
  }
  if (best == nullptr) return nullptr;
  if (best->pages > pages) {
    Block* rest = Spare();
    if (rest == nullptr) return nullptr;
    *rest = Block{best->first + pages, best->pages - pages, 0, 0, 0, region, true, best->kind, false};
    best->pages = pages;
  }
  return best;
}

void Merge(Block* freed) {
  for (bool merged = true; merged;) {
    merged = false;
    for (Block& b : g_blocks) {
      if (&b == freed || !b.used || b.references != 0 || b.region != freed->region) continue;
      if (b.first + b.pages == freed->first) {
        b.pages += freed->pages;
        freed->used = false;
        freed = &b;
        merged = true;
      } else if (freed->first + freed->pages == b.first) {
        freed->pages += b.pages;
        b.used = false;
        merged = true;
      }
    }
  }
}

bool InTranslation(uint64_t first, uint64_t pages) {
  const uint64_t limit = (uint64_t{1} << NBRK_MMU_ADDRESS_BITS) / NBRK_MMU_PAGE;
  return first < limit && pages <= limit - first;
}

nbrk_status_t Add(uint32_t region, uint64_t first, uint64_t pages, uint32_t kind) {
  if (region >= NBRK_VM_REGIONS || kind > 0xF || pages == 0 || !InTranslation(first, pages))
    return NBRK_ST_BAD_ARGUMENT;
  for (const Block& b : g_blocks) {
    if (b.used && first < b.first + b.pages && b.first < first + pages) return NBRK_ST_ALREADY_ADDED;
  }
  Block* b = Spare();
  if (b == nullptr) return NBRK_ST_NO_MEMORY;
  const bool is_free = kind == NBRK_VM_KIND_FREE;
  *b = Block{first, pages, 0, 0, is_free ? 0u : 1u, static_cast<uint8_t>(region), true, static_cast<uint8_t>(kind),
             !is_free};
  return NBRK_ST_OK;
}

// Normal memory (attribute indices 0, 2, 3 and 5) can be reached through
// pointers; device types and "no mapping" cannot.
bool IsNormal(uint32_t code) {
  const uint32_t type = (code >> 8) & 0xFF;
  return type == 0x01 || type == 0x04 || type == 0x20 || type == 0x40;
}

void MapBlock(const Block& b, uint32_t code) {
  const nbrk_status_t status = NBRK_mmu_map(b.physical, b.first, b.pages, code);
  NBRK_ASSERT(NBRK_ST_OK == status);
  if (IsNormal(code)) _nbrk_arch_normal_mapped(b.first * NBRK_MMU_PAGE, b.physical * NBRK_MMU_PAGE, b.pages * NBRK_MMU_PAGE);
}

void UnmapBlock(const Block& b) {
  if (IsNormal(b.code)) _nbrk_arch_normal_unmapped(b.first * NBRK_MMU_PAGE, b.pages * NBRK_MMU_PAGE);
  NBRK_mmu_unmap(b.first, b.pages);
}

nbrk_status_t MapIn(uint8_t region, uint32_t code, uint64_t physical, uint64_t size, uint64_t* virtual_address,
                    bool share = true) {
  if (size == 0) size = 1;
  if (physical + size < physical) return NBRK_ST_BAD_ARGUMENT;
  const uint64_t first = physical / NBRK_MMU_PAGE;
  const uint64_t pages = (physical + size - 1) / NBRK_MMU_PAGE - first + 1;
  const uint32_t irq = NBRK_disable_interrupts();
  Init();
  for (Block& b : g_blocks) {
    if (!share) break;
    if (b.used && b.references != 0 && !b.held && b.region == region && b.code == code && code != 0 &&
        first >= b.physical && first + pages <= b.physical + b.pages) {
      ++b.references;
      *virtual_address = (b.first + (first - b.physical)) * NBRK_MMU_PAGE + physical % NBRK_MMU_PAGE;
      NBRK_restore_interrupts(irq);
      return NBRK_ST_OK;
    }
  }
  Block* b = Allocate(region, pages);
  if (b == nullptr) {
    NBRK_restore_interrupts(irq);
    *virtual_address = 0;
    return NBRK_ST_NO_MEMORY;
  }
  b->references = 1;
  b->physical = first;
  b->code = code;
  MapBlock(*b, code);
  *virtual_address = b->first * NBRK_MMU_PAGE + physical % NBRK_MMU_PAGE;
  NBRK_restore_interrupts(irq);
  return NBRK_ST_OK;
}

}  // namespace

nbrk_status_t _nbrk_mmu_map_range(uint64_t virtual_address, uint64_t physical, uint64_t size, uint32_t code) {
  if (virtual_address % NBRK_MMU_PAGE != 0 || physical % NBRK_MMU_PAGE != 0 || size % NBRK_MMU_PAGE != 0 ||
      size == 0)
    return NBRK_ST_BAD_ARGUMENT;
  const uint64_t first = virtual_address / NBRK_MMU_PAGE, pages = size / NBRK_MMU_PAGE;
  const uint32_t irq = NBRK_disable_interrupts();
  Init();
  // Every range of every region, the ones added at run time too.
  for (const Block& b : g_blocks) {
    if (b.used && first < b.first + b.pages && b.first < first + pages) {
      NBRK_restore_interrupts(irq);
      return NBRK_ST_NOT_SUPPORTED;
    }
  }
  if (code == 0) _nbrk_arch_normal_unmapped(virtual_address, size);
  nbrk_status_t status = NBRK_mmu_unmap(first, pages);
  if (status == NBRK_ST_OK && code != 0) {
    status = NBRK_mmu_map(physical / NBRK_MMU_PAGE, first, pages, code);
    if (status == NBRK_ST_OK && IsNormal(code) && _nbrk_arch_is_memory(physical, size))
      _nbrk_arch_normal_mapped(virtual_address, physical, size);
  }
  NBRK_restore_interrupts(irq);
  return status;
}

nbrk_status_t _nbrk_vm_add(uint32_t region, uint64_t first_page, uint64_t pages, uint32_t kind) {
  const uint32_t irq = NBRK_disable_interrupts();
  Init();
  const nbrk_status_t status = Add(region, first_page, pages, kind);
  NBRK_restore_interrupts(irq);
  return status;
}

uint64_t NBRK_vm_allocate_virtual_space(uint32_t region, uint64_t size) {
  if (!NBRK_arch_in_thread_context()) NBRK_ASSERT(false);
  if (region < 2 || region > 4 || size == 0) return 0;
  const uint64_t pages = (size - 1) / NBRK_MMU_PAGE + 1;
  const uint32_t irq = NBRK_disable_interrupts();
  Init();
  Block* b = Allocate(static_cast<uint8_t>(region), pages);
  uint64_t address = 0;
  if (b != nullptr) {
    // Reserved, not mapped: the caller maps into it; _nbrk_vm_unmap gives
    // it back.
    b->references = 1;
    b->physical = 0;
    b->code = 0;
    address = b->first * NBRK_MMU_PAGE;
  }
  NBRK_restore_interrupts(irq);
  return address;
}

nbrk_status_t NBRK_vm_map_device(uint64_t physical, uint64_t size, uint64_t* virtual_address) {
  return MapIn(0, NBRK_MMU_CODE_DEVICE, physical, size, virtual_address);
}

nbrk_status_t NBRK_vm_map_memory(uint64_t physical, uint64_t size, uint64_t* virtual_address) {
  return MapIn(2, NBRK_MMU_CODE_DATA, physical, size, virtual_address);
}

nbrk_status_t _nbrk_vm_unmap(uint64_t virtual_address) {
  const uint64_t page = virtual_address / NBRK_MMU_PAGE;
  const uint32_t irq = NBRK_disable_interrupts();
  for (Block& b : g_blocks) {
    if (!b.used || b.references == 0 || b.held || page < b.first || page >= b.first + b.pages) continue;
    if (--b.references == 0) {
      UnmapBlock(b);
      b.code = 0;
      Merge(&b);
    }
    NBRK_restore_interrupts(irq);
    return NBRK_ST_OK;
  }
  NBRK_restore_interrupts(irq);
  return NBRK_ST_NOT_FOUND;
}

nbrk_status_t _nbrk_vm_map_client(uint64_t physical, uint64_t size, uint32_t code, uint64_t* virtual_address) {
  return MapIn(3, code, physical, size, virtual_address, false);
}

nbrk_status_t _nbrk_vm_recode(uint64_t virtual_address, uint32_t code) {
  const uint64_t page = virtual_address / NBRK_MMU_PAGE;
  const uint32_t irq = NBRK_disable_interrupts();
  for (Block& b : g_blocks) {
    if (!b.used || b.references == 0 || b.held || page < b.first || page >= b.first + b.pages) continue;
    UnmapBlock(b);
    b.code = code;
    MapBlock(b, code);
    NBRK_restore_interrupts(irq);
    return NBRK_ST_OK;
  }
  NBRK_restore_interrupts(irq);
  return NBRK_ST_NOT_FOUND;
}

void _nbrk_vm_for_each_block(nbrk_vm_block_visitor visit, void* argument) {
  const uint32_t irq = NBRK_disable_interrupts();
  for (uint8_t region = 0; region < NBRK_VM_REGIONS; ++region) {
    for (uint64_t after = 0;;) {
      const Block* next = nullptr;
      for (const Block& b : g_blocks) {
        if (b.used && b.region == region && b.first >= after && (next == nullptr || b.first < next->first)) next = &b;
      }
      if (next == nullptr) break;
      const uint64_t physical = next->references != 0 ? next->physical * NBRK_MMU_PAGE : 0;
      visit(argument, next->first * NBRK_MMU_PAGE, physical, next->pages * NBRK_MMU_PAGE);
      after = next->first + next->pages;
    }
  }
  NBRK_restore_interrupts(irq);
}

uint64_t NBRK_cache_get_line_size() { return NBRK_CACHE_LINE; }

namespace {

void Range(soc::CacheOp op, uint64_t address, uint64_t length) {
  if (length >= NBRK_CACHE_WHOLE_THRESHOLD) return soc::CacheMaintainAll(op);
  const uint64_t start = address & ~(NBRK_CACHE_LINE - 1);
  soc::CacheMaintain(op, start, address + length - start);
}

}  // namespace

void NBRK_cache_clean(uint64_t address, uint64_t length) { Range(soc::CacheOp::kClean, address, length); }

void NBRK_cache_clean_invalidate(uint64_t address, uint64_t length) {
  Range(soc::CacheOp::kCleanInvalidate, address, length);
}

void NBRK_dcache_invalidate(uint64_t address, uint64_t length) { Range(soc::CacheOp::kInvalidate, address, length); }
