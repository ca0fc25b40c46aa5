// Page tables (ARMv8 long descriptors, 4 KB granule), the virtual-memory
// regions they serve, and cache maintenance.
//
// An attribute code (u32) says how to map: bits 15..8 the memory type
// (0x00 none; 0x01, 0x02, 0x04, 0x20, 0x08, 0x40 the attribute indices 0
// to 5), bits 5..0 the access (1, 3, 5, 9, 11, 27, 45), bits 7..6 the
// shareability of normal memory, bits 27..24 software bits copied into
// descriptor bits 58..55. This image translates 2^30 bytes from a level-2
// top table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nimbra/status.h"

inline constexpr uint32_t NBRK_MMU_CODE_DATA = 283;     // 0x11B normal read-write data
inline constexpr uint32_t NBRK_MMU_CODE_DEVICE = 539;   // 0x21B device registers
inline constexpr uint32_t NBRK_MMU_CODE_CODE = 301;     // 0x12D normal executable
inline constexpr uint64_t NBRK_MMU_PAGE = 4096;
inline constexpr unsigned NBRK_MMU_ADDRESS_BITS = 30;
inline constexpr unsigned NBRK_MMU_TOP_SHIFT = 21;
inline constexpr uint32_t NBRK_MMU_TABLES = 33;  // `_nbrk_page_tables`: 0x21000 bytes
inline constexpr uint64_t NBRK_MMU_MAIR = 0xFF004FF400FFull;

// The descriptor bits (attributes, AF, shareability, permissions) of a
// code; NBRK_ST_BAD_ARGUMENT for a code that names none. Code 0 (no
// mapping) gives 0.
nbrk_status_t _nbrk_mmu_attributes(uint32_t code, uint64_t* attributes);

nbrk_status_t NBRK_mmu_map(uint64_t physical_page, uint64_t virtual_page, uint64_t pages, uint32_t code);
nbrk_status_t NBRK_mmu_unmap(uint64_t virtual_page, uint64_t pages);
// The page's attribute code (type and access), 0 when it is not mapped.
uint32_t _nbrk_mmu_query_page(uint64_t virtual_page, uint64_t* physical);
// Tables taken from the pool so far (the top table not counted).
uint32_t _nbrk_mmu_tables_used();
// MAIR as the kernel last programmed it, and one of its attribute bytes
// changed (index 5 is the transient attribute).
inline constexpr unsigned NBRK_MMU_TRANSIENT_INDEX = 5;
uint64_t _nbrk_mmu_mair();
void _nbrk_mmu_set_mair_attribute(unsigned index, uint8_t attribute);

nbrk_status_t NBRK_vm_virt_to_phys(uint64_t virtual_address, uint64_t* physical);
// Maps physical memory (code 283, memory region) or device registers (code
// 539, device region), reusing a mapping that covers the range with the
// same code; the virtual address carries the physical page offset.
nbrk_status_t NBRK_vm_map_memory(uint64_t physical, uint64_t size, uint64_t* virtual_address);
// (NBRK_vm_map_device is declared in nimbra/device.h.)

// The VM regions, numbered 0 to 8: 0 devices, 2 memory, 3 memory clients;
// 2, 3 and 4 serve NBRK_vm_allocate_virtual_space.
inline constexpr uint32_t NBRK_VM_REGIONS = 9;
// The kind of a range added as free space of its region; any other kind
// (0 to 15) records a range that is taken (an exported table, say): it is
// never handed out, shared or freed.
inline constexpr uint32_t NBRK_VM_KIND_FREE = 8;
// Records [first_page, first_page + pages) as belonging to a region:
// NBRK_ST_ALREADY_ADDED when it overlaps any region's range,
// NBRK_ST_BAD_ARGUMENT outside the translated space, for no pages, a
// region above 8 or a kind above 15.
nbrk_status_t _nbrk_vm_add(uint32_t region, uint64_t first_page, uint64_t pages, uint32_t kind);
// Reserves size bytes (whole pages) of region 2, 3 or 4, unmapped; the
// address, or 0 for another region, no size or no room. Thread context
// only (else the image stops). _nbrk_vm_unmap gives the space back.
uint64_t NBRK_vm_allocate_virtual_space(uint32_t region, uint64_t size);
// Page-table entries for [virtual_address, virtual_address + size) at a
// virtual address the image chose, outside the VM regions (the image's own
// mapping windows): code 0 unmaps. Page aligned; NBRK_ST_NOT_SUPPORTED
// outside the translated space or overlapping a VM region.
nbrk_status_t _nbrk_mmu_map_range(uint64_t virtual_address, uint64_t physical, uint64_t size, uint32_t code);
// Drops one reference; at none the range is unmapped and its space freed.
nbrk_status_t _nbrk_vm_unmap(uint64_t virtual_address);
// A mapping of its own in the memory-client region (code 0 reserves the
// space without making it reachable), and a new code for a mapping.
nbrk_status_t _nbrk_vm_map_client(uint64_t physical, uint64_t size, uint32_t code, uint64_t* virtual_address);
nbrk_status_t _nbrk_vm_recode(uint64_t virtual_address, uint32_t code);
// Every block of every VM region, region by region in address order; a
// free block has physical address 0. Runs with interrupts masked (the
// crash log's memory map calls it).
using nbrk_vm_block_visitor = void (*)(void* argument, uint64_t virtual_address, uint64_t physical, uint64_t size);
void _nbrk_vm_for_each_block(nbrk_vm_block_visitor visit, void* argument);

// Memory clients: buffers of the host (remote) or of the image (local)
// handed between the two, with the cache maintenance each hand-over needs.
// A mapping is named by a cookie; NBRK_MC_INVALID_COOKIE names none.
inline constexpr uint64_t NBRK_MC_INVALID_COOKIE = ~uint64_t{0};
inline constexpr nbrk_status_t NBRK_ST_MC_ALIGNMENT = 0x80000002;
inline constexpr uint32_t NBRK_MC_MAPPINGS = 16;
inline constexpr uint32_t NBRK_MC_ASSUMED = 1u << 30;
inline constexpr uint32_t NBRK_MC_REMOTE = 1u << 31;

struct nbrk_mc_mapping {
  uint64_t vaddr;  // 0: a free entry
  uint64_t pages;
  uint64_t physical;
  uint64_t size;
  uint32_t flags;  // bits 7..0 kind, 11..8 options, bit 30 assumed, bit 31 remote
  uint32_t code;
};

extern nbrk_mc_mapping _nbrk_mc_mappings[NBRK_MC_MAPPINGS];
inline constexpr uint32_t _nbrk_mc_num_mappings = NBRK_MC_MAPPINGS;

nbrk_status_t NBRK_mc_register_remote(uint64_t physical, uint64_t size, uint64_t* address, uint64_t* mapping,
                                      uint32_t flags);
nbrk_status_t NBRK_mc_register_local(uint64_t address, uint64_t size, uint64_t* mapping, uint32_t flags);
nbrk_status_t NBRK_mc_assume(uint64_t mapping);
nbrk_status_t NBRK_mc_release(uint64_t mapping);
nbrk_status_t NBRK_mc_unregister(uint64_t mapping);
void _nbrk_mc_reset();
// Transient mappings (kinds with option bit 9, attribute index 5): the
// first user makes attribute 5 normal write-back (0xFF), the last takes it
// back to 0x00; the power callback that the first such registration arms
// takes it to 0x00 going below idle and back on reaching 16 while users
// remain. An end without a begin stops with "Unbalanced transients".
inline constexpr uint32_t NBRK_MC_OPTION_TRANSIENT = 0x200;
void _nbrk_mc_transient_begin();
void _nbrk_mc_transient_end();
uint32_t _nbrk_mc_transients();

// Cache maintenance by range; whole-cache operations from the threshold up.
inline constexpr uint64_t NBRK_CACHE_LINE = 64;
inline constexpr uint64_t NBRK_CACHE_WHOLE_THRESHOLD = 256 * 1024;
uint64_t NBRK_cache_get_line_size();
void NBRK_cache_clean(uint64_t address, uint64_t length);
void NBRK_cache_clean_invalidate(uint64_t address, uint64_t length);
void NBRK_dcache_invalidate(uint64_t address, uint64_t length);
