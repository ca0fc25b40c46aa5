#include "bsp/mmu.h"

#include <algorithm>

#include "bsp/arm.h"
#include "bsp/cache.h"
#include "bsp/heap.h"
#include "bsp/irqs_off.h"

namespace {

constexpr uint64_t kVaLimit = 1ull << 36;
constexpr uint64_t kPagePaMask = 0xFFFFFC000ull;      // page entry: output address bits 14-35
constexpr uint64_t kBlockPaMask = 0xFFFE000000ull;    // block entry: output address bits 25-35
constexpr uint64_t kTableAddrMask = 0xFFFFFFFFC000ull; // table descriptor: next-level address
constexpr uint64_t kTableDescriptor = 0x603;
constexpr uint64_t kPageValid = 3;
constexpr uint64_t kPageInvalid = 2;
constexpr uint16_t kSlotBlock = 0xFFFE;

// Build-time record of one slot.
struct Slot {
  uint64_t attributes;
  bool used;
  bool needsTable;
  uint16_t table;  // 1.. for a page table, kSlotBlock for a block
};

uint64_t* gMaster;         // master table
void* gAllocation;         // the heap block holding the master and page tables
size_t gTables;            // page tables behind the master
size_t gAllocationBytes;
Slot* gSlots;              // only while building
size_t gSlotCount;

uint64_t SlotOf(uint64_t va) { return va / kMMUSlotSize; }
uint64_t PageIndexOf(uint64_t va) { return (va / kMMUPageSize) % kMMUEntries; }
bool IsTable(uint64_t entry) { return (entry & 3) == 3; }
uint64_t* TableOf(uint64_t entry) { return reinterpret_cast<uint64_t*>(entry & kTableAddrMask); }

bool Aligned(uint64_t v) { return (v % kMMUPageSize) == 0; }

bool RegionValid(sMMURegion const& r) {
  if (r.size == 0) return true;
  if (!Aligned(r.virtualAddress) || !Aligned(r.physicalAddress) || !Aligned(r.size)) return false;
  if (r.virtualAddress >= kVaLimit || r.size > kVaLimit - r.virtualAddress) return false;
  if (r.physicalAddress >= kVaLimit || r.size > kVaLimit - r.physicalAddress) return false;
  return MMUEntryShortAttributes(&r) != kMMUInvalidAttributes;
}

// The descriptor that maps `va`, or null when its slot is empty (or beyond
// the master table).
uint64_t* DescriptorOf(uint64_t va) {
  if (!gMaster || SlotOf(va) >= kMMUEntries) return nullptr;
  uint64_t& m = gMaster[SlotOf(va)];
  if (m == 0) return nullptr;
  if (!IsTable(m)) return &m;
  return &TableOf(m)[PageIndexOf(va)];
}

}  // namespace

extern "C" {

uint64_t MMUEntryShortAttributes(sMMURegion const* r) {
  if (!r || r->memoryType == kMemUnmapped) return 0;
  const bool code = r->access == kAccessCode;
  switch (r->memoryType) {
    case kMemNonCacheable:
      return code ? kMMUInvalidAttributes : 0x449 | kMMUPXN | kMMUUXN;
    case kMemDevice:
      return code ? kMMUInvalidAttributes : 0x455 | kMMUPXN | kMMUUXN;
    default:
      return code ? 0x601 : 0x641 | kMMUPXN | kMMUUXN;
  }
}

int MMUAllocatePageTables(sMMURegion const* regions, size_t count) {
  gSlotCount = 0;
  for (size_t i = 0; i < count; ++i) {
    sMMURegion const& r = regions[i];
    if (r.size) gSlotCount = std::max<size_t>(gSlotCount, SlotOf(r.virtualAddress + r.size - 1) + 1);
  }
  gSlots = static_cast<Slot*>(_yombleCalloc(gSlotCount ? gSlotCount : 1, sizeof(Slot)));
  if (!gSlots) return -1;
  for (size_t i = 0; i < count; ++i) {
    sMMURegion const& r = regions[i];
    if (!r.size) continue;
    const uint64_t attributes = MMUEntryShortAttributes(&r);
    for (uint64_t s = SlotOf(r.virtualAddress); s <= SlotOf(r.virtualAddress + r.size - 1); ++s) {
      Slot& slot = gSlots[s];
      if (!slot.used) {
        slot.used = true;
        slot.attributes = attributes;
      } else if (slot.attributes != attributes) {
        slot.needsTable = true;
      }
      if (!r.blockAllowed) slot.needsTable = true;
    }
  }
  gTables = 0;
  for (size_t s = 0; s < gSlotCount; ++s)
    gSlots[s].table = gSlots[s].needsTable ? static_cast<uint16_t>(++gTables) : kSlotBlock;
  gAllocationBytes = (1 + gTables) * kMMUPageSize + kMMUPageSize;
  gAllocation = _yombleCalloc(1, gAllocationBytes);
  if (!gAllocation) return -1;
  uintptr_t a = reinterpret_cast<uintptr_t>(gAllocation);
  gMaster = reinterpret_cast<uint64_t*>((a + kMMUPageSize - 1) & ~(kMMUPageSize - 1));
  return 0;
}

void MMUFillPageTables(sMMURegion const* regions, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    sMMURegion const& r = regions[i];
    if (!r.size) continue;
    const uint64_t attributes = MMUEntryShortAttributes(&r);
    const uint64_t end = r.virtualAddress + r.size;
    uint64_t va = r.virtualAddress;
    while (va < end) {
      // The output address follows the walk, so a region of several slots
      // maps each slot onto its own part of physical memory.
      const uint64_t pa = r.physicalAddress + (va - r.virtualAddress);
      const uint64_t s = SlotOf(va);
      Slot const& slot = gSlots[s];
      uint64_t& m = gMaster[s];
      if (slot.table == kSlotBlock) {
        if (m == 0) m = (pa & ~(kMMUSlotSize - 1)) | attributes;
        va = (s + 1) * kMMUSlotSize;
        continue;
      }
      uint64_t* table = gMaster + slot.table * (kMMUPageSize / sizeof(uint64_t));
      if (m == 0) m = reinterpret_cast<uintptr_t>(table) | kTableDescriptor;
      uint64_t& e = table[PageIndexOf(va)];
      if (e == 0) e = attributes ? attributes | kPageValid | pa : kPageInvalid | pa;
      va += kMMUPageSize;
    }
  }
}

int MMUInit(sMMURegion const* regions, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!RegionValid(regions[i])) return -1;
  MMURelease();
  if (MMUAllocatePageTables(regions, count) != 0) {
    MMURelease();
    return -1;
  }
  MMUFillPageTables(regions, count);
  {
    IrqsOff irqs;
    WriteBackDataCacheRange(gAllocation, gAllocationBytes);
    ArmInvalidateTlb();
    ArmInvalidateInstructionCache();
    ArmDataSynchronizationBarrier();
    ArmInstructionSynchronizationBarrier();
    SetEL1MAIR(kMMUMair);
    ArmSetTranslationTableBaseAddress(reinterpret_cast<uintptr_t>(gMaster));
    ArmSetTranslationControlRegisterEL1(kMMUTcr);
    ArmEnableMmu();
    ArmEnableInstructionCache();
    ArmEnableDataCache();
  }
  _yombleFree(gSlots);
  gSlots = nullptr;
  return 0;
}

int MMUReconfigure(sMMURegion const* r) {
  if (!r || !gMaster || !RegionValid(*r)) return -1;
  if (r->size == 0) return 0;
  const uint64_t attributes = MMUEntryShortAttributes(r);
  const uint64_t end = r->virtualAddress + r->size;
  // Check the whole range first: a block changes only as a whole, and a
  // page or slot that was never mapped has no address to keep.
  for (uint64_t va = r->virtualAddress; va < end;) {
    const uint64_t s = SlotOf(va);
    uint64_t* d = DescriptorOf(va);
    if (!d || *d == 0) return -1;
    if (!IsTable(gMaster[s])) {
      if (va % kMMUSlotSize || end - va < kMMUSlotSize) return -1;
      va += kMMUSlotSize;
    } else {
      va += kMMUPageSize;
    }
  }
  IrqsOff irqs;
  bool changed = false;
  for (uint64_t va = r->virtualAddress; va < end;) {
    const bool block = !IsTable(gMaster[SlotOf(va)]);
    uint64_t* d = DescriptorOf(va);
    const uint64_t keep = *d & ((block ? kBlockPaMask : kPagePaMask) | kPageInvalid);
    const uint64_t value = block ? keep | attributes : keep | (attributes ? attributes | kPageValid : 0);
    if (*d != value) {
      *d = value;
      WriteBackDataCacheRange(d, sizeof(*d));
      changed = true;
    }
    va += block ? kMMUSlotSize : kMMUPageSize;
  }
  if (changed) {
    ArmInvalidateTlb();
    ArmDataSynchronizationBarrier();
    ArmInstructionSynchronizationBarrier();
  }
  return 0;
}

uint64_t MMUPhysicalAddress(uint64_t va) {
  if (!gMaster || SlotOf(va) >= kMMUEntries) return 0;
  const uint64_t m = gMaster[SlotOf(va)];
  if (!IsTable(m)) return (m & kBlockPaMask) | (va & (kMMUSlotSize - 1));
  return (TableOf(m)[PageIndexOf(va)] & kPagePaMask) | (va & (kMMUPageSize - 1));
}

uint64_t const* MMUMasterTable(void) { return gMaster; }
size_t MMUPageTableCount(void) { return gTables; }

void MMURelease(void) {
  _yombleFree(gAllocation);
  _yombleFree(gSlots);
  gAllocation = nullptr;
  gSlots = nullptr;
  gMaster = nullptr;
  gTables = 0;
}
}
