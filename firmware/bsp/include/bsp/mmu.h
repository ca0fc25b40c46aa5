// Page tables of the camera image: 16 KiB granule, two levels, 36-bit
// virtual addresses. The master table has one entry per 32 MiB slot (a block
// descriptor, a table descriptor or 0); a page table has one entry per 16 KiB
// page of its slot. The tables are ordinary data in one heap allocation, so
// the host runs the same builder and tests can read every descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Memory types of a region.
enum : uint32_t {
  kMemUnmapped = 0,
  kMemNonCacheable = 1,  // normal, outer write-back, inner non-cacheable
  kMemCacheable = 2,     // normal write-back (any value other than 0, 1, 5)
  kMemDevice = 5,        // device nGnRnE
};
enum : uint32_t { kAccessCode = 1, kAccessData = 0 };

struct sMMURegion {
  uint64_t physicalAddress;
  uint64_t virtualAddress;
  uint64_t size;
  uint32_t access;        // 1: privileged code; other: data (EL0/EL1 read-write, never executable)
  uint32_t blockAllowed;  // 0 forces page tables for every slot the region touches
  uint32_t memoryType;
};

constexpr uint64_t kMMUPageSize = 16384;
constexpr uint64_t kMMUSlotSize = 32ull << 20;
constexpr size_t kMMUEntries = 2048;
constexpr uint64_t kMMUPXN = 1ull << 53;
constexpr uint64_t kMMUUXN = 1ull << 54;
constexpr uint64_t kMMUInvalidAttributes = 0xFFFF;
constexpr uint64_t kMMUMair = 0xF0F404FF;
constexpr uint64_t kMMUTcr = 0x20F808F1Cull;
// Bit 32 of an address selects the other alias: cached for shared memory,
// inner non-cacheable for RAM.
constexpr uint64_t kMMUAliasBit = 1ull << 32;

// Descriptor attributes of a region, 0 when unmapped, kMMUInvalidAttributes
// for code with a non-cacheable or device type.
uint64_t MMUEntryShortAttributes(sMMURegion const* region);

// Builds the tables for the regions and turns the MMU and caches on.
// Returns 0, or -1 for a malformed region (misaligned, ending above 64 GiB,
// an invalid attribute combination) or a failed allocation; the boot code
// stops there.
int MMUInit(sMMURegion const* regions, size_t count);
int MMUAllocatePageTables(sMMURegion const* regions, size_t count);
void MMUFillPageTables(sMMURegion const* regions, size_t count);

// Changes the attributes of every page of the region's virtual range (the
// physical address field is not used: pages keep their construction
// address). Returns 0, or -1, changing nothing, when the range covers part
// of a 32 MiB block or a page or slot that was never mapped.
int MMUReconfigure(sMMURegion const* region);

// Translates through the tables; 0 when no table has been built.
uint64_t MMUPhysicalAddress(uint64_t virtualAddress);

// The master table, and the number of page tables behind it.
uint64_t const* MMUMasterTable(void);
size_t MMUPageTableCount(void);
// Frees the tables (tests, and an environment torn down).
void MMURelease(void);
}
