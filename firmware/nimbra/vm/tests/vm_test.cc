#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../tests/kernel_fixture.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/patchbay.h"
#include "soc/access.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "soc/device.h"

namespace nimbra::testing {
namespace {

TEST(MmuAttributesTest, CodesNameDescriptorBits) {
  constexpr uint64_t kAf = 1u << 10, kPxn = uint64_t{1} << 53, kUxn = uint64_t{1} << 54;
  struct Case {
    uint32_t code;
    uint64_t bits;
  } cases[] = {
      {0x11B, 1 | 0u << 2 | 2u << 8 | kAf | kUxn | kPxn | 1u << 6},  // normal RW, execute-never, outer shareable
      {0x21B, 1 | 1u << 2 | kAf | kUxn | kPxn | 1u << 6},           // device
      {0x12D, 1 | 0u << 2 | kAf | 3u << 6},                          // normal, read-only, executable (non-shareable)
      {0x1DB, 1 | 3u << 8 | kAf | kUxn | kPxn | 1u << 6},            // inner shareable
      {0x41B, 1 | 2u << 2 | kAf | kUxn | kPxn | 1u << 6},
      {0x2009, 1 | 3u << 2 | kAf | kUxn | kPxn | 3u << 6},
      {0x201B, 1 | 3u << 2 | kAf | kUxn | kPxn | 1u << 6},
      {0x4009, 1 | 5u << 2 | kAf | kUxn | kPxn | 3u << 6},
      {0x109, 1 | 2u << 8 | kAf | kUxn | kPxn | 3u << 6},
      {0x0500011B, 1 | 2u << 8 | kAf | kUxn | kPxn | 1u << 6 | uint64_t{5} << 55},  // software bits 27..24
      {0x81B, 1 | 4u << 2 | kAf | kUxn | kPxn | 1u << 6},        // index 4
      {0x101, 1 | 2u << 8 | kAf | kUxn | kPxn | 2u << 6},         // read-only, no execute
      {0x103, 1 | 2u << 8 | kAf | kUxn | kPxn},                   // read-write, no execute
      {0x105, 1 | kAf | 2u << 6},                                 // read-only executable (access bit 2: non-shareable)
      {0x10B, 1 | 2u << 8 | kAf | kPxn | 3u << 6},                // read-only for both, EL0-executable
      {0x0, 0},
  };
  for (const Case& c : cases) {
    uint64_t bits = ~uint64_t{0};
    EXPECT_EQ(_nbrk_mmu_attributes(c.code, &bits), NBRK_ST_OK) << std::hex << c.code;
    EXPECT_EQ(bits, c.bits) << std::hex << c.code;
  }
  for (uint32_t bad : {0x11Cu, 0x31Bu, 0x100u, 0x8000u + 0x1B}) {
    uint64_t bits;
    EXPECT_EQ(_nbrk_mmu_attributes(bad, &bits), NBRK_ST_BAD_ARGUMENT) << std::hex << bad;
  }
}

// A device the tests map: registers that remember what was written.
class Scratch : public soc::Device {
 public:
  Scratch() : soc::Device("scratch", 0x1000) {}
};

constexpr uint64_t kScratch = 0x2'4000'0000;

class VmTest : public KernelTest {
 public:
  VmTest() { soc::Bus::Current()->Attach(kScratch, scratch_); }
  ~VmTest() override { soc::Bus::Current()->Detach(scratch_); }

  void RunBody(std::function<void()> body) {
    Boot(std::move(body));
    Run();
    EXPECT_FALSE(stopped()) << StopText();
  }
  Scratch scratch_;
};

TEST_F(VmTest, BlocksWhereTheRangeAllowsThemTablesWhereItDoesNot) {
  RunBody([] {
    const uint32_t before = _nbrk_mmu_tables_used();
    const uint64_t two_mb = (2u << 20) / NBRK_MMU_PAGE;
    // Aligned: one block descriptor, no table.
    EXPECT_EQ(NBRK_mmu_map(0x1000'0000 / NBRK_MMU_PAGE, 0x2000'0000 / NBRK_MMU_PAGE, two_mb, 0x11B), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mmu_tables_used(), before);
    // One page off: the 2 MB spans two entries, so two tables of page
    // descriptors (511 + 1 of them).
    EXPECT_EQ(NBRK_mmu_map(0x1000'0000 / NBRK_MMU_PAGE, 0x2040'1000 / NBRK_MMU_PAGE, two_mb, 0x11B), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mmu_tables_used(), before + 2);
    uint64_t pa = 0;
    EXPECT_EQ(_nbrk_mmu_query_page(0x2040'1000 / NBRK_MMU_PAGE, &pa), 0x11Bu & ~0xC0u);
    EXPECT_EQ(pa, 0x1000'0000u);
    EXPECT_EQ(_nbrk_mmu_query_page(0x2060'0000 / NBRK_MMU_PAGE, &pa), 0x11Bu & ~0xC0u);
    EXPECT_EQ(pa, 0x101F'F000u);
    EXPECT_EQ(_nbrk_mmu_query_page(0x2060'1000 / NBRK_MMU_PAGE, &pa), 0u);
    // Splitting the block reproduces it in a new table.
    EXPECT_EQ(NBRK_mmu_unmap(0x2000'1000 / NBRK_MMU_PAGE, 1), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mmu_tables_used(), before + 3);
    EXPECT_EQ(_nbrk_mmu_query_page(0x2000'1000 / NBRK_MMU_PAGE, &pa), 0u);
    EXPECT_NE(_nbrk_mmu_query_page(0x2000'2000 / NBRK_MMU_PAGE, &pa), 0u);
    EXPECT_EQ(pa, 0x1000'2000u);
    // Outside the 2^30 bytes translated, or with a code that names nothing.
    EXPECT_EQ(NBRK_mmu_map(0, 0x4000'0000 / NBRK_MMU_PAGE, 1, 0x11B), NBRK_ST_NOT_SUPPORTED);
    EXPECT_EQ(NBRK_mmu_map(0, 0x3FFF'F000 / NBRK_MMU_PAGE, 2, 0x11B), NBRK_ST_NOT_SUPPORTED);
    EXPECT_EQ(NBRK_mmu_map(0, 0x2000'0000 / NBRK_MMU_PAGE, 1, 0x11C), NBRK_ST_BAD_ARGUMENT);
  });
}

TEST_F(VmTest, DevicesAreReachedThroughTheImagesOwnTables) {
  scratch_.Poke<uint32_t>(0x10, 0xfeed);
  RunBody([] {
    uint64_t va = 0, again = 0, memory = 0, pa = 0;
    EXPECT_EQ(NBRK_vm_map_device(kScratch + 0x10, 4, &va), NBRK_ST_OK);
    EXPECT_EQ(va % NBRK_MMU_PAGE, 0x10u);
    EXPECT_NE(va, kScratch + 0x10);
    EXPECT_EQ(soc::Read32(va), 0xfeedu);
    soc::Write32(va + 4, 0xbeef);
    // The same range with the same code shares the mapping; another code
    // gets its own.
    EXPECT_EQ(NBRK_vm_map_device(kScratch, 0x100, &again), NBRK_ST_OK);
    EXPECT_EQ(again, va - 0x10);
    EXPECT_EQ(NBRK_vm_map_memory(kScratch, 0x100, &memory), NBRK_ST_OK);
    EXPECT_NE(memory, again);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_OK);
    EXPECT_EQ(pa, kScratch + 0x10);
    EXPECT_EQ(NBRK_vm_virt_to_phys(0x3FF0'0000, &pa), NBRK_ST_NOT_FOUND);
    // Two references: the first unmap keeps it.
    EXPECT_EQ(_nbrk_vm_unmap(again), NBRK_ST_OK);
    EXPECT_EQ(soc::Read32(va), 0xfeedu);
    EXPECT_EQ(_nbrk_vm_unmap(va), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(_nbrk_vm_unmap(va), NBRK_ST_NOT_FOUND);
    // Freed space is handed out again.
    uint64_t reused = 0;
    EXPECT_EQ(NBRK_vm_map_device(kScratch, 4, &reused), NBRK_ST_OK);
    EXPECT_EQ(reused, again);
  });
  EXPECT_EQ(scratch_.Peek<uint32_t>(0x14), 0xbeefu);
}

TEST_F(VmTest, FixedMappingsOutsideTheRegions) {
  scratch_.Poke<uint32_t>(0x20, 0xcafe);
  RunBody([] {
    uint64_t pa = 0;
    EXPECT_EQ(_nbrk_mmu_map_range(0x0400'0000, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_OK);
    EXPECT_EQ(soc::Read32(0x0400'0020), 0xcafeu);
    EXPECT_EQ(NBRK_vm_virt_to_phys(0x0400'0020, &pa), NBRK_ST_OK);
    EXPECT_EQ(pa, kScratch + 0x20);
    // Not page aligned, empty, or over a VM region: refused.
    EXPECT_EQ(_nbrk_mmu_map_range(0x0400'0800, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(_nbrk_mmu_map_range(0x0400'0000, kScratch, 0, NBRK_MMU_CODE_DEVICE), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(_nbrk_mmu_map_range(0x2FFF'F000, kScratch, 0x2000, NBRK_MMU_CODE_DEVICE), NBRK_ST_NOT_SUPPORTED);
    // Code 0 unmaps.
    EXPECT_EQ(_nbrk_mmu_map_range(0x0400'0000, 0, 0x1000, 0), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(0x0400'0020, &pa), NBRK_ST_NOT_FOUND);
  });
}

// The bus keeps each page's translation as the core's TLB does: a page the
// kernel maps anew, or makes read-only, is reached as its new descriptor
// says only because the kernel invalidates after the change.
TEST_F(VmTest, ARemappedPageIsReachedAtItsNewPlace) {
  Scratch other;
  ASSERT_TRUE(soc::Bus::Current()->Attach(kScratch + 0x1000, other));
  scratch_.Poke<uint32_t>(0x20, 0xcafe);
  other.Poke<uint32_t>(0x20, 0xf00d);
  RunBody([] {
    constexpr uint64_t kVa = 0x0400'0000;
    EXPECT_EQ(_nbrk_mmu_map_range(kVa, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_OK);
    EXPECT_EQ(soc::Read32(kVa + 0x20), 0xcafeu);
    EXPECT_EQ(_nbrk_mmu_map_range(kVa, kScratch + 0x1000, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_OK);
    EXPECT_EQ(soc::Read32(kVa + 0x20), 0xf00du);
    soc::Write32(kVa + 0x24, 1);
    EXPECT_EQ(_nbrk_mmu_map_range(kVa, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_OK);
    EXPECT_EQ(soc::Read32(kVa + 0x20), 0xcafeu);
    soc::Write32(kVa + 0x24, 2);
    EXPECT_EQ(_nbrk_mmu_map_range(kVa, 0, 0x1000, 0), NBRK_ST_OK);
  });
  EXPECT_EQ(other.Peek<uint32_t>(0x24), 1u);
  EXPECT_EQ(scratch_.Peek<uint32_t>(0x24), 2u);
  soc::Bus::Current()->Detach(other);
}

TEST_F(VmTest, ARegisterReadThroughAMemoryMappingIsADataAbort) {
  Boot([] {
    uint64_t memory = 0;
    NBRK_vm_map_memory(kScratch, 0x100, &memory);
    soc::Read32(memory);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("device through a normal-memory mapping"), std::string::npos) << StopText();
}

TEST_F(VmTest, AnUnmappedAddressIsATranslationFault) {
  Boot([] {
    uint64_t va = 0;
    NBRK_vm_map_device(kScratch, 4, &va);  // the MMU is on from here
    soc::Read32(kScratch);                 // its physical address is no longer reachable
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("translation fault"), std::string::npos) << StopText();
}

TEST_F(VmTest, RunningOutOfTablesStopsTheImage) {
  Boot([] {
    for (uint64_t i = 0; i < 40; ++i) NBRK_mmu_map(i, (i * (2u << 20) + NBRK_MMU_PAGE) / NBRK_MMU_PAGE, 1, 0x11B);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText().rfind("MMU out of tables: 32,33,12", 0), 0u) << StopText();
}

// Ranges join a region only where no region has one already; a taken
// range is never handed out, shared or freed, and fixed mappings keep off
// every region.
TEST_F(VmTest, RangesAddedToTheRegions) {
  RunBody([] {
    constexpr uint64_t kFree = 0x2800'0000 / NBRK_MMU_PAGE, kTaken = 0x2900'0000 / NBRK_MMU_PAGE;
    struct Case {
      uint32_t region;
      uint64_t first, pages;
      uint32_t kind;
      nbrk_status_t status;
    } cases[] = {
        {9, kFree, 16, NBRK_VM_KIND_FREE, NBRK_ST_BAD_ARGUMENT},           // no such region
        {5, kFree, 16, 16, NBRK_ST_BAD_ARGUMENT},                          // kind wider than 4 bits
        {5, kFree, 0, NBRK_VM_KIND_FREE, NBRK_ST_BAD_ARGUMENT},            // nothing
        {5, 0x4000'0000 / NBRK_MMU_PAGE, 1, NBRK_VM_KIND_FREE, NBRK_ST_BAD_ARGUMENT},   // past 2^30
        {5, 0x3FFF'F000 / NBRK_MMU_PAGE, 2, NBRK_VM_KIND_FREE, NBRK_ST_BAD_ARGUMENT},   // runs past it
        {5, ~uint64_t{0} - 1, 4, NBRK_VM_KIND_FREE, NBRK_ST_BAD_ARGUMENT},              // wraps
        {5, 0x2FFF'F000 / NBRK_MMU_PAGE, 2, NBRK_VM_KIND_FREE, NBRK_ST_ALREADY_ADDED},  // into the device region
        {5, 0x3C00'0000 / NBRK_MMU_PAGE, 1, NBRK_VM_KIND_FREE, NBRK_ST_ALREADY_ADDED},  // the client region
        {5, kFree, 16, NBRK_VM_KIND_FREE, NBRK_ST_OK},
        {6, kFree + 15, 1, NBRK_VM_KIND_FREE, NBRK_ST_ALREADY_ADDED},  // another region's range
        {3, kTaken, 4, 1, NBRK_ST_OK},
        {3, kTaken + 3, 4, 1, NBRK_ST_ALREADY_ADDED},
    };
    for (const Case& c : cases)
      EXPECT_EQ(_nbrk_vm_add(c.region, c.first, c.pages, c.kind), c.status) << c.region << " " << std::hex << c.first;
    for (uint64_t page : {kFree, kTaken})
      EXPECT_EQ(_nbrk_mmu_map_range(page * NBRK_MMU_PAGE, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_NOT_SUPPORTED);
    EXPECT_EQ(_nbrk_vm_unmap(kTaken * NBRK_MMU_PAGE), NBRK_ST_NOT_FOUND);
    // Kind 8 is free space: the smallest block of region 2 now.
    EXPECT_EQ(_nbrk_vm_add(2, 0x2820'0000 / NBRK_MMU_PAGE, 4, 8), NBRK_ST_OK);
    const uint64_t reserved = NBRK_vm_allocate_virtual_space(2, 0x4000);
    EXPECT_EQ(reserved, 0x2820'0000u);
    EXPECT_EQ(_nbrk_vm_unmap(reserved), NBRK_ST_OK);
    struct Seen {
      uint64_t va, size;
    };
    std::vector<Seen> seen;
    _nbrk_vm_for_each_block([](void* out, uint64_t va, uint64_t, uint64_t size) {
      static_cast<std::vector<Seen>*>(out)->push_back({va, size});
    }, &seen);
    // Region by region: the taken range leads region 3, region 5 comes last.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.back().va, kFree * NBRK_MMU_PAGE);
    EXPECT_EQ(seen.back().size, 16 * NBRK_MMU_PAGE);
    const Seen& taken = seen[seen.size() - 3];
    EXPECT_EQ(taken.va, kTaken * NBRK_MMU_PAGE);
    EXPECT_EQ(taken.size, 4 * NBRK_MMU_PAGE);
    EXPECT_EQ(seen[seen.size() - 2].va, 0x3C00'0000u);
  });
}

// Writes a boot parameter of 8 bytes as the loader does; the destructor
// puts the build's value back.
class Patch {
 public:
  Patch(const char (&tag)[5], uint64_t value) {
    uint8_t* bay = _nbrk_patchbay_base();
    for (uint32_t t = 0, size = 0; at_ + 8 <= _nbrk_patchbay_size(); at_ += 8 + size) {
      std::memcpy(&t, bay + at_, 4);
      std::memcpy(&size, bay + at_ + 4, 4);
      if (t == NBRK_PATCH_TAG(tag)) break;
    }
    EXPECT_LE(at_ + 16, _nbrk_patchbay_size()) << tag;
    std::memcpy(old_, bay + at_ + 8, 8);
    std::memcpy(bay + at_ + 8, &value, 8);
  }
  ~Patch() { std::memcpy(_nbrk_patchbay_base() + at_ + 8, old_, 8); }

 private:
  size_t at_ = 0;
  uint8_t old_[8] = {};
};

// The GPT/BAT table the loader placed is a taken range of region 3.
TEST_F(VmTest, TheLoadersGptBatTableIsTakenInTheClientRegion) {
  Patch base("GptB", 0x2A00'0800), size("GptS", 0x4000);
  RunBody([] {
    struct Seen {
      uint64_t va, size;
    };
    std::vector<Seen> seen;
    _nbrk_vm_for_each_block([](void* out, uint64_t va, uint64_t, uint64_t size) {
      static_cast<std::vector<Seen>*>(out)->push_back({va, size});
    }, &seen);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].va, 0x2A00'0000u);  // leads region 3, before its free space
    EXPECT_EQ(seen[seen.size() - 2].size, 0x5000u);      // every page it touches
    EXPECT_EQ(_nbrk_mmu_map_range(0x2A00'4000, kScratch, 0x1000, NBRK_MMU_CODE_DEVICE), NBRK_ST_NOT_SUPPORTED);
    EXPECT_EQ(_nbrk_vm_unmap(0x2A00'0000), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(_nbrk_vm_add(5, 0x2A00'4000 / NBRK_MMU_PAGE, 1, NBRK_VM_KIND_FREE), NBRK_ST_ALREADY_ADDED);
  });
}

// A table the regions cannot take stops the image with the add's status.
TEST_F(VmTest, AGptBatTableTheRegionsCannotTakeStopsTheImage) {
  struct Case {
    uint64_t base, size;
    const char* text;
  } cases[] = {
      {0x3C00'0000, 0x4000, "GPTBAT !vm export: 8000000d"},         // inside the client region
      {0x3FFF'F000, 0x4000, "GPTBAT !vm export: 80000001"},         // past the translated space
      {0x2A00'0000, ~uint64_t{0}, "GPTBAT !vm export: 80000001"},   // a size that would wrap
      {0x2A00'0000, 0, "GPTBAT !vm export: 80000001"},              // nothing
  };
  for (const Case& c : cases) {
    Patch base("GptB", c.base), size("GptS", c.size);
    Restart([] {
      uint64_t va = 0;
      NBRK_vm_map_device(kScratch, 4, &va);
    });
    Run();
    ASSERT_TRUE(stopped()) << std::hex << c.base;
    EXPECT_EQ(StopText().rfind(c.text, 0), 0u) << StopText();
  }
}

// Space of regions 2, 3 and 4, smallest fit, unmapped until the caller
// maps into it, and whole again once given back.
TEST_F(VmTest, VirtualSpaceIsReservedInRegionsTwoToFour) {
  RunBody([] {
    // Regions 1 and 5 with space of their own still serve no allocation.
    EXPECT_EQ(_nbrk_vm_add(1, 0x2800'0000 / NBRK_MMU_PAGE, 16, NBRK_VM_KIND_FREE), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_vm_add(5, 0x2810'0000 / NBRK_MMU_PAGE, 16, NBRK_VM_KIND_FREE), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(0, 0x1000), 0u);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(1, 0x1000), 0u);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(5, 0x1000), 0u);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(2, 0), 0u);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(4, 0x1000), 0u);  // no space of region 4 in this image
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(3, 0x0400'1000), 0u);  // more than the region
    const uint64_t a = NBRK_vm_allocate_virtual_space(2, 0x1800);
    const uint64_t b = NBRK_vm_allocate_virtual_space(2, 1);
    EXPECT_EQ(a, 0x3800'0000u);
    EXPECT_EQ(b, a + 0x2000);  // 0x1800 bytes take two pages
    uint64_t pa = 0;
    EXPECT_EQ(NBRK_vm_virt_to_phys(a, &pa), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(3, 0x1000), 0x3C00'0000u);
    // A memory mapping does not land in reserved space, nor share it.
    uint64_t memory = 0;
    EXPECT_EQ(NBRK_vm_map_memory(0, 0x1000, &memory), NBRK_ST_OK);
    EXPECT_EQ(memory, b + 0x1000);
    EXPECT_EQ(_nbrk_vm_unmap(a), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_vm_unmap(a), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(2, 0x1000), a);  // the smallest free block
    EXPECT_EQ(_nbrk_vm_unmap(a), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_vm_unmap(b), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_vm_unmap(memory), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_allocate_virtual_space(2, 0x0400'0000), 0x3800'0000u);  // merged whole again
  });
}

TEST_F(VmTest, VirtualSpaceOutsideThreadContextStopsTheImage) {
  Boot([] {
    const uint32_t line = NBRK_INTERRUPT(1, 60);
    NBRK_interrupt_attach(line, [](void*) { NBRK_vm_allocate_virtual_space(2, 0x1000); }, nullptr);
    NBRK_interrupt_configure(line, NBRK_ICU_CONFIGURE_ACK);
    NBRK_interrupt_enable(line);
    NBRK_interrupt_trigger(line);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("memory.c"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\tfalse"), std::string::npos) << StopText();
}

TEST_F(VmTest, CacheOperationsRecordWholeLinesAndSwitchToTheWholeCache) {
  RunBody([] {
    NBRK_cache_clean(0x1000'0010, 0x20);
    NBRK_dcache_invalidate(0x1000'1000, 0x40);
    NBRK_cache_clean_invalidate(0x1000'0000, NBRK_CACHE_WHOLE_THRESHOLD);
  });
  auto log = soc::Bus::Current()->cache_log().Snapshot();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].address, 0x1000'0000u);
  EXPECT_EQ(log[0].length, 0x30u);
  EXPECT_EQ(log[1].op, soc::CacheOp::kInvalidate);
  EXPECT_TRUE(log[2].whole);
  EXPECT_EQ(NBRK_cache_get_line_size(), 64u);
}

// Host memory the image reaches through memory clients.
constexpr uint64_t kHostMemory = 0x2000'0000;

class MemoryClientTest : public VmTest {
 public:
  MemoryClientTest() {
    std::string error;
    arena_ = soc::Arena::Create({{"shared", kHostMemory, 1 << 20, true, false}}, soc::Arena::Placement::kAnywhere, &error);
    EXPECT_NE(arena_, nullptr) << error;
    soc::Bus::Current()->AttachMemory(arena_.get());
  }
  ~MemoryClientTest() override { soc::Bus::Current()->AttachMemory(nullptr); }
  char* Host(uint64_t physical) { return reinterpret_cast<char*>(arena_->HostAddress(physical, 1)); }
  std::unique_ptr<soc::Arena> arena_;
};

TEST_F(MemoryClientTest, RemoteBuffersAreReachedThroughTheirMapping) {
  std::memcpy(Host(kHostMemory + 0x2000), "from the host", 14);
  RunBody([this] {
    uint64_t va = 0, cookie = 0, pa = 0;
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + 0x2000, 0x2000, &va, &cookie, 2), NBRK_ST_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(va), "from the host");  // kind 2: mapped at once
    std::memcpy(reinterpret_cast<char*>(va + 0x1000), "from the image", 15);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va + 0x1000, &pa), NBRK_ST_OK);
    EXPECT_EQ(pa, kHostMemory + 0x3000);
    EXPECT_EQ(NBRK_mc_assume(cookie), NBRK_ST_OK);
    EXPECT_TRUE(soc::Bus::Current()->cache_log().Invalidated(va, 0x2000));
    EXPECT_EQ(NBRK_mc_release(cookie), NBRK_ST_OK);
    EXPECT_TRUE(soc::Bus::Current()->cache_log().Cleaned(va, 0x2000));
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_NOT_FOUND);
    EXPECT_STREQ(Host(kHostMemory + 0x3000), "from the image");

    // Kind 1: unreachable until assumed, and again once released.
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, 1), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(NBRK_mc_assume(cookie), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), 0x11Bu & ~0xC0u);
    EXPECT_NE(_nbrk_mc_mappings[cookie].flags & NBRK_MC_ASSUMED, 0u);
    EXPECT_EQ(NBRK_mc_release(cookie), NBRK_ST_OK);
    EXPECT_EQ(NBRK_vm_virt_to_phys(va, &pa), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
  });
}

TEST_F(MemoryClientTest, RefusedRegistrations) {
  RunBody([] {
    uint64_t va = 0, cookie = 0;
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + 0x800, 0x1000, &va, &cookie, 2), NBRK_ST_MC_ALIGNMENT);
    EXPECT_EQ(cookie, NBRK_MC_INVALID_COOKIE);
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1800, &va, &cookie, 2), NBRK_ST_MC_ALIGNMENT);
    EXPECT_EQ(NBRK_mc_register_local(0x3FF0'0000, 0x1000, &cookie, 2), NBRK_ST_BAD_ARGUMENT);  // not mapped
    for (uint32_t i = 0; i < NBRK_MC_MAPPINGS; ++i)
      EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + i * 0x1000, 0x1000, &va, &cookie, 1), NBRK_ST_OK);
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, 1), NBRK_ST_NO_MEMORY);
  });
}

// The image's own buffers: translated where they are, kind 2 unless
// given, kinds 1 and 4 page aligned, kinds 4 and 8 cleaned and
// invalidated at once.
TEST_F(MemoryClientTest, LocalBuffers) {
  RunBody([] {
    uint64_t va = 0, cookie = NBRK_MC_INVALID_COOKIE;
    ASSERT_EQ(NBRK_vm_map_memory(kHostMemory, 0x4000, &va), NBRK_ST_OK);
    EXPECT_EQ(NBRK_mc_register_local(va + 0x10, 0x100, &cookie, 0), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mc_mappings[cookie].flags, 2u);
    EXPECT_EQ(_nbrk_mc_mappings[cookie].physical, kHostMemory + 0x10);
    EXPECT_EQ(_nbrk_mc_mappings[cookie].code, 283u);
    EXPECT_FALSE(soc::Bus::Current()->cache_log().Cleaned(va + 0x10, 0x100));  // kind 2: nothing yet
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
    for (uint32_t kind : {1u, 4u}) {
      EXPECT_EQ(NBRK_mc_register_local(va + 0x10, 0x1000, &cookie, kind), NBRK_ST_MC_ALIGNMENT) << kind;
      EXPECT_EQ(cookie, NBRK_MC_INVALID_COOKIE);
      EXPECT_EQ(NBRK_mc_register_local(va, 0x1800, &cookie, kind), 0x80000002u) << kind;  // no name of its own
    }
    EXPECT_EQ(NBRK_mc_register_local(va + 0x10, 0x100, &cookie, 8), NBRK_ST_OK);  // kind 8: any alignment
    EXPECT_TRUE(soc::Bus::Current()->cache_log().Cleaned(va + 0x10, 0x100));
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
    EXPECT_EQ(NBRK_mc_register_local(va + 0x1000, 0x1000, &cookie, 4), NBRK_ST_OK);
    EXPECT_TRUE(soc::Bus::Current()->cache_log().Cleaned(va + 0x1000, 0x1000));
    EXPECT_EQ(_nbrk_mc_mappings[cookie].code, 1051u);
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
  });
}

// Nothing backs 0x3000'0000: a buffer there is refused at registration,
// instead of mapping pointers that reach nothing.
TEST_F(MemoryClientTest, MemoryWhereThereIsNoneIsRefused) {
  RunBody([] {
    uint64_t va = 1, cookie = 0;
    EXPECT_EQ(NBRK_mc_register_remote(0x3000'0000, 0x1000, &va, &cookie, 2), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(cookie, NBRK_MC_INVALID_COOKIE);
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + (1 << 20) - 0x1000, 0x2000, &va, &cookie, 1), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, 2), NBRK_ST_OK);  // every entry still free
    EXPECT_EQ(cookie, 0u);
  });
  EXPECT_FALSE(stopped()) << StopText();
}

// A register access through a mapping of nothing is a data abort of the
// simulated core, not a fault of the host process.
TEST_F(MemoryClientTest, AnAccessToNothingIsADataAbort) {
  Boot([] {
    NBRK_mmu_map(0x3000'0000 / NBRK_MMU_PAGE, 0x3800'0000 / NBRK_MMU_PAGE, 1, NBRK_MMU_CODE_DATA);
    soc::Write32(0x3800'0010, 1);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("FAR 0x38000010"), std::string::npos) << StopText();
}

// Each kind's attribute code: kinds with bit 1 are mapped with it at
// registration, kinds of base 1, 4 and 8 only while assumed, and what is
// mapped at once stays mapped across a release.
TEST_F(MemoryClientTest, EachKindMapsWithItsCode) {
  RunBody([] {
    struct Case {
      uint32_t kind, code;
    } cases[] = {{0, 283},     {1, 283},     {2, 283},     {4, 1051},  {8, 301},    {257, 265},
                 {258, 265},   {260, 1033},  {513, 16411}, {514, 16411}, {769, 16393}, {770, 16393}};
    for (const Case& c : cases) {
      uint64_t va = 0, cookie = NBRK_MC_INVALID_COOKIE;
      ASSERT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, c.kind), NBRK_ST_OK) << c.kind;
      const bool at_once = (c.kind & 2) != 0;
      EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), at_once ? c.code : 0u) << c.kind;
      EXPECT_EQ(_nbrk_mc_mappings[cookie].code, c.code) << c.kind;
      EXPECT_EQ(_nbrk_mc_mappings[cookie].flags & 0x3FF, c.kind == 0 ? 1u : c.kind) << c.kind;
      EXPECT_EQ(NBRK_mc_assume(cookie), NBRK_ST_OK) << c.kind;
      EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), c.code) << c.kind;
      EXPECT_EQ(NBRK_mc_release(cookie), NBRK_ST_OK) << c.kind;
      EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), at_once ? c.code : 0u) << c.kind;
      EXPECT_EQ(_nbrk_mc_transients(), (c.kind & NBRK_MC_OPTION_TRANSIENT) != 0 ? 1u : 0u) << c.kind;
      EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK) << c.kind;
      EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), 0u) << c.kind;
    }
    // A kind no code names is registered unreachable and cannot be assumed.
    uint64_t va = 0, cookie = NBRK_MC_INVALID_COOKIE;
    ASSERT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, 16), NBRK_ST_OK);
    EXPECT_EQ(NBRK_mc_assume(cookie), NBRK_ST_NOT_SUPPORTED);
    EXPECT_EQ(_nbrk_mc_mappings[cookie].flags & NBRK_MC_ASSUMED, 0u);
    EXPECT_EQ(NBRK_mc_unregister(cookie), NBRK_ST_OK);
  });
}

// Transient buffers (option bit 9): attribute 5 is write-back while any
// is registered and 0x00 once the last goes; across a sleep below idle it
// is 0x00 and comes back on reaching 16, and with none left the power
// callback changes nothing.
TEST_F(MemoryClientTest, TransientBuffersSwitchTheTransientAttribute) {
  RunBody([] {
    auto attribute5 = [] { return (_nbrk_mmu_mair() >> 40) & 0xFF; };
    uint64_t va = 0, first = 0, second = 0, local = 0;
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &local, 2), NBRK_ST_OK);  // not transient
    EXPECT_EQ(_nbrk_mc_transients(), 0u);
    EXPECT_EQ(_nbrk_mmu_mair(), 0xFF004FF400FFu);
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + 0x1000, 0x1000, &va, &first, 514), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mmu_query_page(va / NBRK_MMU_PAGE, nullptr), 16411u & ~0xC0u);  // index 5, mapped at once
    EXPECT_EQ(NBRK_mc_register_remote(kHostMemory + 0x2000, 0x1000, &va, &second, 769), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mc_transients(), 2u);
    EXPECT_EQ(attribute5(), 0xFFu);
    nbrk_power_callback* callback = nullptr;
    for (uint32_t i = 0; i < _nbrk_power.callback_count; ++i) {
      EXPECT_EQ(callback, nullptr) << "armed twice";
      callback = &_nbrk_power.callbacks[i];
    }
    ASSERT_NE(callback, nullptr);
    callback->function(callback->argument, NBRK_POWER_RUNNING, NBRK_POWER_IDLE);
    EXPECT_EQ(attribute5(), 0xFFu);  // idle keeps it
    callback->function(callback->argument, NBRK_POWER_IDLE, NBRK_POWER_SLEEP_8);
    EXPECT_EQ(attribute5(), 0x00u);
    callback->function(callback->argument, NBRK_POWER_SLEEP_8, NBRK_POWER_RUNNING);
    EXPECT_EQ(attribute5(), 0xFFu);
    EXPECT_EQ(_nbrk_mc_transients(), 2u);
    EXPECT_EQ(NBRK_mc_unregister(first), NBRK_ST_OK);
    EXPECT_EQ(attribute5(), 0xFFu);  // one user left
    EXPECT_EQ(NBRK_mc_unregister(second), NBRK_ST_OK);
    EXPECT_EQ(attribute5(), 0x00u);
    EXPECT_EQ(_nbrk_mmu_mair() | uint64_t{0xFF} << 40, 0xFF004FF400FFu);  // the others untouched
    callback->function(callback->argument, NBRK_POWER_RUNNING, NBRK_POWER_SLEEP_3);
    callback->function(callback->argument, NBRK_POWER_SLEEP_3, NBRK_POWER_RUNNING);
    EXPECT_EQ(attribute5(), 0x00u);
    EXPECT_EQ(NBRK_mc_unregister(local), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mc_transients(), 0u);
  });
}

TEST_F(MemoryClientTest, AnEndOfTransientsWithoutABeginStopsTheImage) {
  Boot([] {
    _nbrk_mc_transient_begin();
    _nbrk_mc_transient_end();
    _nbrk_mc_transient_end();
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText().rfind("Unbalanced transients", 0), 0u) << StopText();
}

// A mapping unregistered twice, or assumed after it went, stops the image
// with the operation's own check; a cookie past the table too.
TEST_F(MemoryClientTest, AFreedOrUnknownCookieStopsTheImage) {
  struct Case {
    int operation;  // 0 unregister, 1 assume, 2 release
    uint64_t cookie;  // NBRK_MC_MAPPINGS: past the table; else the freed one
    const char* text;
  } cases[] = {
      {0, 0, "\tNULL != mapping->vaddr"},
      {1, 0, "\tmapping->vaddr != 0x00"},
      {2, 0, "\tmapping->vaddr != 0x00"},
      {0, NBRK_MC_MAPPINGS, "\tcookie < NBRK_MC_MAPPINGS"},
  };
  for (const Case& c : cases) {
    static const Case* now;
    now = &c;
    Restart([this] {
      soc::Bus::Current()->AttachMemory(arena_.get());
      uint64_t va = 0, cookie = 0;
      NBRK_mc_register_remote(kHostMemory, 0x1000, &va, &cookie, 2);
      NBRK_mc_unregister(cookie);
      const uint64_t target = now->cookie == NBRK_MC_MAPPINGS ? NBRK_MC_MAPPINGS : cookie;
      if (now->operation == 0) NBRK_mc_unregister(target);
      if (now->operation == 1) NBRK_mc_assume(target);
      if (now->operation == 2) NBRK_mc_release(target);
    });
    Run();
    ASSERT_TRUE(stopped()) << c.text;
    EXPECT_NE(StopText().find(c.text), std::string::npos) << StopText();
  }
}

TEST_F(MemoryClientTest, AnInvalidCookieStopsTheImage) {
  Boot([] { NBRK_mc_assume(NBRK_MC_INVALID_COOKIE); });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("NBRK_MC_INVALID_COOKIE != cookie"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
