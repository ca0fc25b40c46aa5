// The page-table writer: block and page descriptors at each level, tables
// from the image's pool, and the walk that reads them back.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"

// Turns a page range and an attribute code into descriptors: the code becomes bits first, then a
// recursive walk from the top table writes blocks where alignment allows and goes down into pool
// tables elsewhere. The query walks the same tables and turns bits back into a code, so its
// lookups must mirror the encoders. Mapping and attribute updates change the shared tables, pool
// count and attribute copy with interrupts off. The first accepted mapping also turns translation
// on.
#define NBRK_ASSERT_FILE "long_descriptor.c"

namespace {

constexpr uint64_t kValid = 1u << 0;
// At the last level this bit marks a page; above it, it tells a table from a block.
constexpr uint64_t kTableOrPage = 1u << 1;
constexpr uint64_t kAccessFlag = 1u << 10;
constexpr uint64_t kPxn = uint64_t{1} << 53;
constexpr uint64_t kUxn = uint64_t{1} << 54;
constexpr uint64_t kAddressMask = 0x0000'FFFF'FFFF'F000ull;
constexpr uint64_t kEntries = 512;

// The alignment keeps the low 12 address bits zero, which leaves them free for flags in the
// descriptor that links a table.
struct alignas(4096) Table {
  uint64_t d[kEntries];
};

// `_nbrk_page_tables`: the top table, then the pool.
__attribute__((section("_nbrk_page_tables"))) Table g_tables[NBRK_MMU_TABLES];
// Index of the last pool table handed out. Unmapping gives no table back; only the setup with the
// MMU off restarts the count.
uint32_t g_used;
uint64_t g_mair = NBRK_MMU_MAIR;

bool TypeIndex(uint32_t type, uint64_t* index) {
  switch (type) {
    case 0x01: *index = 0; return true;
    case 0x02: *index = 1; return true;
    case 0x04: *index = 2; return true;
    case 0x20: *index = 3; return true;
    case 0x08: *index = 4; return true;
    case 0x40: *index = 5; return true;
    default: return false;
  }
}

// Bits 7..6 hold the access permission: 0 and 1 are writable, 2 and 3 read-only, and odd values
// also admit EL0. A new case needs its inverse in _nbrk_mmu_query_page.
bool Access(uint32_t access, uint64_t* bits) {
  const uint64_t xn = kUxn | kPxn;
  switch (access) {
    case 1: *bits = xn | 2u << 6; return true;
    case 3: *bits = xn; return true;
    case 5: *bits = 2u << 6; return true;
    case 9: *bits = xn | 3u << 6; return true;
    case 11: *bits = kPxn | 3u << 6; return true;
    case 27: *bits = xn | 1u << 6; return true;
    case 45: *bits = 3u << 6; return true;
    default: return false;
  }
}

Table* NewTable(uint64_t replaced, unsigned child_shift) {
  // Entry 0 is the top table, so 33 tables leave a pool of 32.
  if (g_used + 1 >= NBRK_MMU_TABLES) {
    NBRK_abort("MMU out of tables: %zu,%zu,%u", static_cast<size_t>(g_used), static_cast<size_t>(NBRK_MMU_TABLES),
               child_shift);
  }
  Table* t = &g_tables[++g_used];
  // A table that replaces a block reproduces it.
  for (uint64_t i = 0; i < kEntries; ++i) {
    if ((replaced & kValid) == 0) {
      t->d[i] = 0;
    } else {
      const uint64_t pa = (replaced & kAddressMask) + (i << child_shift);
      // Flags carry over unchanged, but a 4 KB entry needs the page bit that a block leaves clear.
      t->d[i] = (replaced & ~kAddressMask) | pa | (child_shift == 12 ? kTableOrPage : 0);
    }
  }
  return t;
}

void MapLevel(Table* table, unsigned shift, uint64_t va, uint64_t pa, uint64_t size, uint64_t attributes) {
  const uint64_t span = uint64_t{1} << shift;
  while (size > 0) {
    const uint64_t index = (va >> shift) & (kEntries - 1);
    const uint64_t entry_end = (va & ~(span - 1)) + span;
    // A chunk ends at the entry's boundary. With 2 MB entries, 2 MB from 0x20401000 splits into
    // 0x1FF000 and 0x1000 bytes.
    const uint64_t chunk = entry_end - va < size ? entry_end - va : size;
    uint64_t& d = table->d[index];
    const bool whole = (va & (span - 1)) == 0 && (pa & (span - 1)) == 0 && chunk == span;
    if (shift == 12) {
      d = attributes == 0 ? 0 : (pa & kAddressMask) | attributes | kTableOrPage;
    } else if (whole && (d & (kValid | kTableOrPage)) != (kValid | kTableOrPage)) {
      d = attributes == 0 ? 0 : (pa & kAddressMask) | attributes;  // a block
    } else {
      if ((d & (kValid | kTableOrPage)) != (kValid | kTableOrPage)) {
        // Clearing part of a block takes a table too, since the rest of the block must stay
        // mapped.
        Table* child = NewTable(d, shift - 9);
        d = reinterpret_cast<uintptr_t>(child) | kValid | kTableOrPage;
      }
      MapLevel(reinterpret_cast<Table*>(d & kAddressMask), shift - 9, va, pa, chunk, attributes);
    }
    // The core may still hold the old translation of this entry.
    _nbrk_arch_tlb_invalidate();
    va += chunk;
    pa += chunk;
    size -= chunk;
  }
}

bool InRegion(uint64_t page, uint64_t pages) {
  const uint64_t limit = (uint64_t{1} << NBRK_MMU_ADDRESS_BITS) / NBRK_MMU_PAGE;
  // Subtracting instead of adding keeps a huge page count from wrapping past the check. Zero pages
  // pass and map nothing.
  return page < limit && pages <= limit - page;
}

}  // namespace

// The tables start empty and the MMU off with every core reset; the first
// mapping of a boot sets them up and turns translation on.
void _nbrk_mmu_init_if_off() {
  if (_nbrk_arch_mmu_enabled()) return;
  std::memset(g_tables, 0, sizeof g_tables);
  g_used = 0;
  g_mair = NBRK_MMU_MAIR;
  // The cleared tables and the attributes must be in place before translation is enabled.
  _nbrk_arch_mmu_set_translation(reinterpret_cast<uintptr_t>(&g_tables[0]), NBRK_MMU_TOP_SHIFT, NBRK_MMU_ADDRESS_BITS,
                         g_mair);
  _nbrk_arch_mmu_enable(true);
}

uint64_t _nbrk_mmu_mair() { return g_mair; }

// Replaces one byte of the eight, so index must be 0 to 7; index 5 covers bits 47..40. Set before
// the first mapping, a value is lost, because the setup reloads the default.
void _nbrk_mmu_set_mair_attribute(unsigned index, uint8_t attribute) {
  const uint32_t irq = NBRK_disable_interrupts();
  g_mair = (g_mair & ~(uint64_t{0xFF} << (8 * index))) | uint64_t{attribute} << (8 * index);
  // Reprogramming the translation drops every kept walk, so no access
  // keeps the old attribute.
  if (_nbrk_arch_mmu_enabled())
    _nbrk_arch_mmu_set_translation(reinterpret_cast<uintptr_t>(&g_tables[0]), NBRK_MMU_TOP_SHIFT,
                                   NBRK_MMU_ADDRESS_BITS, g_mair);
  NBRK_restore_interrupts(irq);
}

// Type sits in bits 15..8, shareability in 7..6, access in 5..0. Code 0x11B gives type 0x01,
// access 27 and share 0; access bit 2 is clear, so it becomes outer shareable (2). Type 0 yields
// an empty descriptor whatever the other bits say.
nbrk_status_t _nbrk_mmu_attributes(uint32_t code, uint64_t* attributes) {
  const uint32_t type = (code >> 8) & 0xFF;
  const uint32_t access = code & 0x3F;
  if (type == 0) {
    *attributes = 0;
    return NBRK_ST_OK;
  }
  uint64_t index, permissions;
  if (!TypeIndex(type, &index) || !Access(access, &permissions)) return NBRK_ST_BAD_ARGUMENT;
  uint64_t sh = 0;
  if (type == 0x01) {
    const uint32_t share = (code >> 6) & 3;
    if (share == 3) {
      sh = 3;
    } else if (share == 2 || (access & 4) == 0) {
      sh = 2;
    }
  }
  *attributes = kValid | index << 2 | sh << 8 | kAccessFlag | permissions | uint64_t{(code >> 24) & 0xF} << 55;
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t pages, uint32_t code) {
  if (!InRegion(virtual_page, pages)) return NBRK_ST_NOT_SUPPORTED;
  uint64_t attributes;
  // Both checks come before any change, so a refused call leaves tables and MMU as they were.
  if (_nbrk_mmu_attributes(code, &attributes) != NBRK_ST_OK) return NBRK_ST_BAD_ARGUMENT;
  _nbrk_mmu_init_if_off();
  const uint32_t irq = NBRK_disable_interrupts();
  MapLevel(&g_tables[0], NBRK_MMU_TOP_SHIFT, virtual_page * NBRK_MMU_PAGE, physical_page * NBRK_MMU_PAGE,
           pages * NBRK_MMU_PAGE, attributes);
  NBRK_restore_interrupts(irq);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mmu_unmap(uint64_t virtual_page, uint64_t pages) { return NBRK_mmu_map(0, virtual_page, pages, 0); }

// Returns the code without its shareability and software bits, so 0x1DB reads back as 0x11B. Zero
// means unmapped, outside the range or MMU off.
uint32_t _nbrk_mmu_query_page(uint64_t virtual_page, uint64_t* physical) {
  if (!InRegion(virtual_page, 1) || !_nbrk_arch_mmu_enabled()) return 0;
  const uint64_t va = virtual_page * NBRK_MMU_PAGE;
  const Table* table = &g_tables[0];
  for (unsigned shift = NBRK_MMU_TOP_SHIFT;; shift -= 9) {
    const uint64_t d = table->d[(va >> shift) & (kEntries - 1)];
    if ((d & kValid) == 0) return 0;
    // At shift 12 the same bit means a page, which ends the walk.
    if (shift > 12 && (d & kTableOrPage) != 0) {
      table = reinterpret_cast<const Table*>(d & kAddressMask);
      continue;
    }
    const uint64_t span = uint64_t{1} << shift;
    // Inside a block the offset comes from the address: page 0x20002 in a 2 MB block at 0x10000000
    // gives 0x10002000.
    if (physical != nullptr) *physical = (d & kAddressMask & ~(span - 1)) | (va & (span - 1));
    static constexpr uint32_t kTypes[] = {0x01, 0x02, 0x04, 0x20, 0x08, 0x40, 0, 0};
    const uint64_t ap = (d >> 6) & 3;
    const bool uxn = (d & kUxn) != 0, pxn = (d & kPxn) != 0;
    uint32_t access = 0;
    if (uxn && pxn) access = ap == 2 ? 1 : ap == 0 ? 3 : ap == 3 ? 9 : 27;
    else if (pxn) access = 11;
    else access = ap == 2 ? 5 : 45;
    return kTypes[(d >> 2) & 7] << 8 | access;
  }
}

uint32_t _nbrk_mmu_tables_used() { return g_used; }

nbrk_status_t NBRK_vm_virt_to_phys(uint64_t virtual_address, uint64_t* physical) {
  uint64_t page_physical;
  // On failure the caller's output is left untouched.
  if (_nbrk_mmu_query_page(virtual_address / NBRK_MMU_PAGE, &page_physical) == 0) return NBRK_ST_NOT_FOUND;
  *physical = page_physical + virtual_address % NBRK_MMU_PAGE;
  return NBRK_ST_OK;
}
