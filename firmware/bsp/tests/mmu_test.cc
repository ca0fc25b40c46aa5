/*
 * Builds address maps on the host and compares the table entries, translation registers and
 * address lookups they yield with literal values. Tests install regions through BuildCameraMap or
 * MMUInit, may alter them with MMUReconfigure, then read the master table. That table has one
 * entry per 32 MB slot: empty, a block that maps the slot whole, or a pointer to a table of 16 KB
 * pages. The tables come from a heap that the fixture sets up afresh before each test.
 */
#include "bsp/mmu.h"

#include <gtest/gtest.h>

#include <vector>

#include "bsp/heap.h"
#include "bsp_port/arm_host.h"
#include "bsp/memory_map.h"

namespace {

// RAM fills the first 16 MB and the shared window runs from there to 0xA0000000 (0x01000000 +
// 0x9F000000), so the two meet inside slot 0.
constexpr sMemoryLayout kCamera = {0, 0x01000000, 0x01000000, 0x9F000000};
constexpr uint64_t kXN = (1ull << 53) | (1ull << 54);  // PXN and UXN

class BspMmu : public ::testing::Test {
 protected:
  void SetUp() override {
    heap_.resize(8 << 20);
    _yombleHeapInit(heap_.data(), heap_.size());
  }
  // GoogleTest calls this before it destroys the members, so heap_ still backs the tables when
  // they are released.
  void TearDown() override { MMURelease(); }
  void BuildCameraMap(bool pageWiring) {
    sMMURegion map[kCameraMapRegions];
    size_t n = BSP_mmu_camera_map(pageWiring, &kCamera, map);
    ASSERT_EQ(MMUInit(map, n), 0);
  }
  std::vector<uint8_t> heap_;
};

// Bits 2-4 pick a byte of the MAIR value 0xF0F404FF: 0x449 picks byte 2 (0xF4, inner
// non-cacheable), 0x455 byte 5 (0, device), 0x601 and 0x641 byte 0 (0xFF, write-back). 0xFFFF
// answers a request for executable memory that is mapped but not cacheable.
TEST_F(BspMmu, Attributes) {
  struct Case {
    uint32_t access, type;
    uint64_t attributes;
  } cases[] = {
      {kAccessCode, kMemCacheable, 0x601},       {kAccessData, kMemCacheable, 0x641 | kXN},
      {kAccessData, kMemNonCacheable, 0x449 | kXN}, {kAccessData, kMemDevice, 0x455 | kXN},
      {kAccessCode, kMemNonCacheable, 0xFFFF},   {kAccessCode, kMemDevice, 0xFFFF},
      {kAccessData, kMemUnmapped, 0},            {kAccessCode, kMemUnmapped, 0},
      {7, 3, 0x641 | kXN},
  };
  for (auto c : cases) {
    sMMURegion r{0, 0, kMMUPageSize, c.access, 1, c.type};
    EXPECT_EQ(MMUEntryShortAttributes(&r), c.attributes) << c.access << "/" << c.type;
  }
}

TEST_F(BspMmu, CameraMapWithoutWiringUsesTwoPageTables) {
  size_t before = heap_space_allocated();
  BuildCameraMap(false);
  EXPECT_EQ(MMUPageTableCount(), 2u);  // slot 0 and slot 128
  EXPECT_EQ(heap_space_allocated() - before, 4 * kMMUPageSize);
  uint64_t const* master = MMUMasterTable();
  // Low bits 3 mark a pointer to a page table, where a block has 1. The address bits depend on the
  // heap and are masked out.
  EXPECT_EQ(master[0] & 0x603, 0x603u);
  EXPECT_EQ(master[128] & 0x603, 0x603u);
  // The register block, serial port and performance counters are blocks.
  EXPECT_EQ(master[kRegisterBlockBase / kMMUSlotSize], kRegisterBlockBase | 0x455 | kXN);
  EXPECT_EQ(master[kSerialPortBase / kMMUSlotSize], (kSerialPortBase & ~(kMMUSlotSize - 1)) | 0x455 | kXN);
  EXPECT_EQ(master[kPerformanceCounterBase / kMMUSlotSize],
            (kPerformanceCounterBase & ~(kMMUSlotSize - 1)) | 0x455 | kXN);
  auto& regs = bsp::host::Regs();
  EXPECT_EQ(regs.mair, 0xF0F404FFu);
  // The low six bits are 28, which leaves 64 - 28 = 36 address bits, hence 2048 slots; bits 14-15
  // select 16 KB pages.
  EXPECT_EQ(regs.tcr, 0x20F808F1Cull);
  // The device window above the shared memory starts at its base OR
  // 0xF000_0000, inside slot 120; the slots below it stay empty.
  EXPECT_EQ(master[0xF1000000 / kMMUSlotSize], 0xF0000000 | 0x455 | kXN);
  EXPECT_EQ(master[0xE1000000 / kMMUSlotSize], 0u);
  EXPECT_EQ(master[0xB0000000 / kMMUSlotSize], 0u);
  EXPECT_EQ(master[0x22A000000ull / kMMUSlotSize], 0x22A000000ull | 0x455 | kXN);  // the register block
  EXPECT_EQ(master[0x235204000ull / kMMUSlotSize], 0x234000000ull | 0x455 | kXN);  // the serial port's slot
  EXPECT_EQ(regs.ttbr0, reinterpret_cast<uintptr_t>(master));
  EXPECT_TRUE(regs.sctlr & bsp::host::kSctlrMmu);
}

TEST_F(BspMmu, Translation) {
  BuildCameraMap(false);
  // The aliases lie 0x100000000 above the physical address, so the cached window ends at
  // 0x1A0000000 and its last 16 bytes must still resolve.
  struct Case {
    uint64_t va, pa;
  } cases[] = {
      {0x101000040ull, 0x01000040},  // cached alias of shared memory
      {0x100004000ull, 0x4000},      // non-cacheable alias of RAM
      {0x4000, 0x4000},
      {0x02000000, 0x02000000},      // a later slot of the shared window
      {0x9FFFFFF0, 0x9FFFFFF0},      // its last slot
      {0x1A0000000ull - 16, 0x9FFFFFF0},
      {kRegisterBlockBase + 0x1234, kRegisterBlockBase + 0x1234},
      {kPerformanceCounterBase + 0x100, kPerformanceCounterBase + 0x100},
  };
  for (auto c : cases) EXPECT_EQ(MMUPhysicalAddress(c.va), c.pa) << std::hex << c.va;
}

TEST_F(BspMmu, GuardPageIsInvalidButKeepsItsAddress) {
  BuildCameraMap(false);
  uint64_t const* table0 = reinterpret_cast<uint64_t const*>(MMUMasterTable()[0] & ~uint64_t{0x3FFF});
  // Bit 1 is set but the valid bit 0 is not, so an access through address 0 faults.
  EXPECT_EQ(table0[0], 2u);
  EXPECT_EQ(table0[1], 0x4000 | 0x601 | 3u);
  EXPECT_EQ(table0[0x01000000 / kMMUPageSize], 0x01000000 | 0x449 | kXN | 3);
  // Slot 128 holds both aliases: RAM's inner non-cacheable one and the
  // shared window's cached one.
  uint64_t const* table128 = reinterpret_cast<uint64_t const*>(MMUMasterTable()[128] & ~uint64_t{0x3FFF});
  EXPECT_EQ(table128[0], 0u);  // the guard page has no alias
  EXPECT_EQ(table128[1], 0x4000 | 0x449 | kXN | 3);
  EXPECT_EQ(table128[0x01000000 / kMMUPageSize], 0x01000000 | 0x641 | kXN | 3);
}

TEST_F(BspMmu, MultiSlotRegionAdvancesThePhysicalAddress) {
  // The first two fields are the physical and the virtual address. In the third block (s = 2),
  // 0x84000008 must give 0x44000008.
  sMMURegion r[] = {{0x40000000, 0x80000000, 3 * kMMUSlotSize, kAccessData, 1, kMemDevice}};
  ASSERT_EQ(MMUInit(r, 1), 0);
  for (int s = 0; s < 3; ++s)
    EXPECT_EQ(MMUPhysicalAddress(0x80000000 + s * kMMUSlotSize + 8), 0x40000000 + s * kMMUSlotSize + 8) << s;
}

TEST_F(BspMmu, MalformedRegionsAreRefused) {
  // In turn: addresses off a 16 KB boundary, a size below one page, a range ending one page past
  // the 36-bit space, and executable device memory.
  struct Case {
    sMMURegion r;
  } cases[] = {
      {{0x1000, 0x1000, kMMUPageSize, kAccessData, 1, kMemDevice}},
      {{0, 0, 0x1000, kAccessData, 1, kMemDevice}},
      {{0, (1ull << 36) - kMMUPageSize, 2 * kMMUPageSize, kAccessData, 1, kMemDevice}},
      {{0, 0, kMMUPageSize, kAccessCode, 1, kMemDevice}},
  };
  for (auto const& c : cases) EXPECT_EQ(MMUInit(&c.r, 1), -1);
}

TEST_F(BspMmu, ReconfigureChangesAttributesAndKeepsAddresses) {
  BuildCameraMap(true);  // the shared window starts unmapped, in pages
  const uint64_t va = 0x01004000;
  EXPECT_EQ(MMUPhysicalAddress(va), va);  // invalid pages keep their address
  // The physical field is 0, yet the entries checked below hold va: reconfiguring keeps the
  // address already in the table.
  sMMURegion wire{0, va, 2 * kMMUPageSize, kAccessData, 1, kMemNonCacheable};
  auto tlbs = bsp::host::Regs().tlbInvalidations;
  EXPECT_EQ(MMUReconfigure(&wire), 0);
  EXPECT_GT(bsp::host::Regs().tlbInvalidations, tlbs);
  uint64_t const* t = reinterpret_cast<uint64_t const*>(MMUMasterTable()[0] & ~uint64_t{0x3FFF});
  EXPECT_EQ(t[va / kMMUPageSize], va | 0x449 | kXN | 3);
  EXPECT_EQ(t[va / kMMUPageSize + 1], (va + kMMUPageSize) | 0x449 | kXN | 3);
  EXPECT_EQ(t[va / kMMUPageSize + 2], (va + 2 * kMMUPageSize) | 2);
  wire.memoryType = kMemUnmapped;
  EXPECT_EQ(MMUReconfigure(&wire), 0);
  // Unmapping drops the attributes and the valid bit but leaves the address, ready for a later
  // mapping.
  EXPECT_EQ(t[va / kMMUPageSize], va | 2);
}

TEST_F(BspMmu, ReconfigureRefusesPartialBlocksAndEmptySlots) {
  BuildCameraMap(false);
  struct Case {
    uint64_t va, size;
    int result;
  } cases[] = {
      {kRegisterBlockBase, kMMUPageSize, -1},   // part of a block
      {kRegisterBlockBase, kMMUSlotSize, 0},    // the whole block
      {0x300000000ull, kMMUPageSize, -1},       // a slot never mapped
      {0x40000000000ull, kMMUPageSize, -1},     // beyond the address space
  };
  for (auto c : cases) {
    // Read afresh for each case, since the second one succeeds and changes the block that later
    // refusals must leave alone.
    uint64_t before = MMUMasterTable()[kRegisterBlockBase / kMMUSlotSize];
    sMMURegion r{0, c.va, c.size, kAccessData, 1, kMemNonCacheable};
    EXPECT_EQ(MMUReconfigure(&r), c.result) << std::hex << c.va;
    if (c.result != 0) {
      EXPECT_EQ(MMUMasterTable()[kRegisterBlockBase / kMMUSlotSize], before);
    }
  }
  EXPECT_EQ(MMUMasterTable()[kRegisterBlockBase / kMMUSlotSize], kRegisterBlockBase | 0x449 | kXN);
}

// An address already in the cached alias comes back unchanged, so converting twice gives the same
// result as once.
TEST_F(BspMmu, SharedCachedAlias) {
  EXPECT_EQ(BSP_SHARED_CACHED_VIRTUAL_VP(0x01000040), 0x101000040ull);
  EXPECT_EQ(BSP_SHARED_CACHED_VIRTUAL_VP(0x101000040ull), 0x101000040ull);
}

}  // namespace
