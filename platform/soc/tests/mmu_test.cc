/*
 * Checks address translation for register accesses, above all when a translation the thread has
 * kept is reused and when it is dropped. Tests write descriptors straight into in-memory tables,
 * then read or write through a virtual address. Two devices with different marks, a RAM region and
 * a list of recorded aborts show where each access went. Translation and bus are set up outside
 * the fixture object, so TearDown switches both off before the tables and devices are destroyed.
 */
#include "soc/mmu.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "soc/access.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "soc/device.h"

namespace soc {
namespace {

constexpr uint64_t kFirst = 0x2'3640'0000;
constexpr uint64_t kSecond = 0x2'3641'0000;
constexpr uint64_t kRam = 0x1100'0000;
constexpr uint64_t kPage = 0x1000;  // the virtual page the tests remap
// MAIR: attribute 0 device memory, attribute 1 normal write-back memory.
constexpr uint64_t kMair = 0xFF00;

// One table fills a 4 KiB page: 512 entries of 8 bytes. The alignment keeps the low 12 address
// bits zero, which leaves room for the type bits that are ORed into a descriptor.
struct alignas(4096) Table {
  uint64_t d[512] = {};
};

// Puts the attribute index at bit 2, read-only at bit 7 and the page type, 3, in the low bits. The
// physical address must be page-aligned or it would spill into these fields. A read-only device
// page at kFirst gives 0x236400083.
uint64_t PageDescriptor(uint64_t physical, unsigned attribute, bool read_only) {
  return physical | uint64_t{attribute} << 2 | (read_only ? 1u << 7 : 0) | 3;
}
uint64_t DevicePage(uint64_t physical) { return PageDescriptor(physical, 0, false); }
uint64_t ReadOnlyDevicePage(uint64_t physical) { return PageDescriptor(physical, 0, true); }

// The mark at 0x20 tells the two devices apart on reads. Test writes go to 0x24, so they never
// destroy it.
class Regs : public soc::Device {
 public:
  explicit Regs(uint32_t mark) : soc::Device("regs", 0x1000) { Poke<uint32_t>(0x20, mark); }
};

// Three levels from 2^30 (a 32-bit space): virtual page 1 through
// level3_.d[1], which the tests rewrite, as the kernel rewrites a
// descriptor, with or without the invalidation after it.
class MmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    arena_ = Arena::Create({{"ram", kRam, 0x4000, false, false}}, Arena::Placement::kAnywhere, &error);
    ASSERT_NE(arena_, nullptr) << error;
    ASSERT_TRUE(bus_.Attach(kFirst, first_));
    ASSERT_TRUE(bus_.Attach(kSecond, second_));
    bus_.AttachMemory(arena_.get());
    bus_.SetAbortHook([this](const Abort& a) { aborts_.push_back(a); });
    Bus::Install(&bus_);
    // The tables link by their host addresses, with 3 marking a table entry. Virtual 0x1000 then
    // takes index 0, index 0 and index 1 on the three levels. The links are in place before
    // translation is enabled.
    top_.d[0] = reinterpret_cast<uintptr_t>(&level2_) | 3;
    level2_.d[0] = reinterpret_cast<uintptr_t>(&level3_) | 3;
    MmuSetTranslation(reinterpret_cast<uintptr_t>(&top_), 30, 32, kMair);
    MmuEnable(true);
  }
  void TearDown() override {
    MmuEnable(false);
    Bus::Install(nullptr);
  }

  Regs first_{0x11};
  Regs second_{0x22};
  std::unique_ptr<Arena> arena_;
  Bus bus_;
  std::vector<Abort> aborts_;
  Table top_, level2_, level3_;
};

enum class Invalidate { kNo, kHere, kFromAnotherThread };
enum class Reached { kFirst, kSecond, kMemory, kAbort };

// Each step rewrites the descriptor, invalidates or not, then reads (or
// writes) through the page: what the access reaches is the first device,
// the second, or a data abort.
TEST_F(MmuTest, AKeptTranslationHoldsUntilTheKernelInvalidates) {
  // Steps build on one another, since each inherits the translation kept by those before it, so
  // their order matters. The reason is compared only for steps that expect an abort.
  struct Step {
    const char* what;
    uint64_t descriptor;
    Invalidate invalidate;
    bool write;
    Reached reached;
    AbortReason reason;
  } steps[] = {
      {"mapped to the first device", DevicePage(kFirst), Invalidate::kNo, false, Reached::kFirst, {}},
      {"moved to the second, not invalidated: the kept page", DevicePage(kSecond), Invalidate::kNo, false,
       Reached::kFirst, {}},
      {"the same write", DevicePage(kSecond), Invalidate::kNo, true, Reached::kFirst, {}},
      {"invalidated: the new page", DevicePage(kSecond), Invalidate::kHere, false, Reached::kSecond, {}},
      {"unmapped, not invalidated: still the kept page", 0, Invalidate::kNo, false, Reached::kSecond, {}},
      {"invalidated: a translation fault", 0, Invalidate::kHere, false, Reached::kAbort,
       AbortReason::kTranslationFault},
      {"mapped again without invalidating: a fault is not kept", DevicePage(kFirst), Invalidate::kNo, false,
       Reached::kFirst, {}},
      {"made read-only, not invalidated: writes still go", ReadOnlyDevicePage(kFirst), Invalidate::kNo, true,
       Reached::kFirst, {}},
      {"invalidated: a permission fault", ReadOnlyDevicePage(kFirst), Invalidate::kHere, true, Reached::kAbort,
       AbortReason::kPermissionFault},
      {"reads still go", ReadOnlyDevicePage(kFirst), Invalidate::kNo, false, Reached::kFirst, {}},
      {"normal memory over the registers, invalidated by another thread", PageDescriptor(kFirst, 1, false),
       Invalidate::kFromAnotherThread, false, Reached::kAbort, AbortReason::kNotDeviceMapping},
      {"memory, invalidated", PageDescriptor(kRam, 1, false), Invalidate::kHere, true, Reached::kMemory, {}},
  };
  uint32_t value = 0x100;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    level3_.d[1] = s.descriptor;
    if (s.invalidate == Invalidate::kHere) TlbInvalidate();
    // Joined before the access, so the invalidation is complete by then and must have reached the
    // translations kept by this thread.
    if (s.invalidate == Invalidate::kFromAnotherThread) std::thread([] { TlbInvalidate(); }).join();
    aborts_.clear();
    // A fresh value for each step, so an earlier write left in either device or in RAM cannot pass
    // for this one.
    ++value;
    uint32_t read = 0;
    if (s.write) {
      Write32(kPage + 0x24, value);
    } else {
      read = Read32(kPage + 0x20);
    }
    switch (s.reached) {
      case Reached::kAbort:
        ASSERT_EQ(aborts_.size(), 1u);
        EXPECT_EQ(aborts_[0].reason, s.reason);
        EXPECT_EQ(aborts_[0].address, kPage + (s.write ? 0x24 : 0x20));
        break;
      case Reached::kMemory:
        EXPECT_TRUE(aborts_.empty());
        // Reads the RAM behind the bus: page offset 0x24 must have landed at the same offset from
        // kRam.
        EXPECT_EQ(*reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x24, 4)), value);
        break;
      case Reached::kFirst:
      case Reached::kSecond: {
        EXPECT_TRUE(aborts_.empty());
        Regs& reached = s.reached == Reached::kFirst ? first_ : second_;
        Regs& other = s.reached == Reached::kFirst ? second_ : first_;
        if (s.write) {
          EXPECT_EQ(reached.Peek<uint32_t>(0x24), value);
          EXPECT_NE(other.Peek<uint32_t>(0x24), value);
        } else {
          EXPECT_EQ(read, reached.Peek<uint32_t>(0x20));
        }
        break;
      }
    }
  }
}

// Pages that share a slot of the thread's kept pages (64 pages apart) and
// block mappings each reach their own target; turning the MMU off, and on
// again with other tables, keeps nothing of the pages walked before.
TEST_F(MmuTest, PagesThatShareASlotBlocksAndNewTablesEachReachTheirOwn) {
  level3_.d[1] = DevicePage(kFirst);
  // Index 65 is virtual 0x41000, which shares a slot with 0x1000.
  level3_.d[1 + 64] = DevicePage(kSecond);
  // Clearing bit 1 turns the page type 3 into 1, a block. Its base rounds down to 0x236400000,
  // which is kFirst, so the block spans both devices. The second lies 0x10000 into it, at virtual
  // 0x210000.
  level2_.d[1] = PageDescriptor(kSecond & ~uint64_t{0x1F'FFFF}, 0, false) & ~uint64_t{2};  // a 2 MB block
  const uint64_t block = (uint64_t{1} << 21) + (kSecond & 0x1F'FFFF);
  // Repeated because the two pages displace each other in their slot: later rounds show that
  // neither is answered with the other's translation.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Read32(kPage + 0x20), 0x11u);
    EXPECT_EQ(Read32(kPage + 64 * 0x1000 + 0x20), 0x22u);
    EXPECT_EQ(Read32(block + 0x20), 0x22u);
  }
  EXPECT_TRUE(aborts_.empty());

  MmuEnable(false);
  EXPECT_EQ(Read32(kFirst + 0x20), 0x11u);  // physical again
  Table other_top, other_level2, other_level3;
  other_top.d[0] = reinterpret_cast<uintptr_t>(&other_level2) | 3;
  other_level2.d[0] = reinterpret_cast<uintptr_t>(&other_level3) | 3;
  other_level3.d[1] = DevicePage(kSecond);
  MmuSetTranslation(reinterpret_cast<uintptr_t>(&other_top), 30, 32, kMair);
  MmuEnable(true);
  EXPECT_EQ(Read32(kPage + 0x20), 0x22u);
  EXPECT_TRUE(aborts_.empty());
  // Switches tables with the MMU still on and no TlbInvalidate, so setting the translation must
  // itself drop the kept page. It also leaves the local tables unused before they go out of scope.
  MmuSetTranslation(reinterpret_cast<uintptr_t>(&top_), 30, 32, kMair);
  EXPECT_EQ(Read32(kPage + 0x20), 0x11u);
  EXPECT_TRUE(aborts_.empty());
}

}  // namespace
}  // namespace soc
