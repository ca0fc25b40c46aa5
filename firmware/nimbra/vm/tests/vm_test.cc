#include <gtest/gtest.h>

#include <cstring>

#include "../../tests/kernel_fixture.h"
#include "nimbra/mmu.h"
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

TEST_F(MemoryClientTest, AnInvalidCookieStopsTheImage) {
  Boot([] { NBRK_mc_assume(NBRK_MC_INVALID_COOKIE); });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("NBRK_MC_INVALID_COOKIE != cookie"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
