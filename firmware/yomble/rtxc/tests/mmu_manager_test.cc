#include "yomble/rtxc/mmu_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "bsp/memory_map.h"
#include "bsp/mmu.h"
#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::CaptureLogger;
using yomble::testing::Clear;
using yomble::testing::KernelHarness;

constexpr uint64_t kPage = 16384;
constexpr uint64_t kXN = kMMUPXN | kMMUUXN;

void* P(uint64_t a) { return reinterpret_cast<void*>(a); }

uint64_t PageEntry(uint64_t va) {
  uint64_t const* m = MMUMasterTable();
  uint64_t e = m[va / kMMUSlotSize];
  if ((e & 3) != 3) return e;
  return reinterpret_cast<uint64_t const*>(e & ~uint64_t{0x3FFF})[(va / kPage) % 2048];
}
bool Mapped(uint64_t va) { return (PageEntry(va) & 3) == 3; }

// Each case runs on a fresh kernel with the object pools made.
class YombleMmu : public ::testing::Test {
 protected:
  KernelHarness h;
};

TEST_F(YombleMmu, WireRefusesMalformedRequests) {
  h.Run([] {
    CaptureLogger();
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    _sMemInfo shared{1, 0}, kind0{0, 0}, kind2{2, 1}, mode2{1, 2}, kind7{7, 0};
    struct Case {
      uint64_t va, pa, size;
      _sMemInfo const* info;
      int result;
      char const* log;
    } cases[] = {
        {0x01001000, 0x01001000, kPage, &shared, 99, nullptr},  // 4 KiB aligned only
        {0x01004000, 0x01004000, 0, &shared, 99, nullptr},
        {0x01004000, 0x01004000, kPage, nullptr, 99, nullptr},
        {0x01004000, 0x01004000, kPage, &mode2, 99, nullptr},
        {0x01004000, 0x01004000, kPage, &kind0, 99, "Wiring is currently disabled for mem type 0\n"},
        {0x01004000, 0x01004000, kPage, &kind2, 99, "Wiring is currently disabled for mem type 2\n"},
        {0x01004000, 0x01004000, kPage, &kind7, 99, nullptr},
        {0x01004000, 0x01004000, kPage, &shared, 0, nullptr},
    };
    for (auto const& c : cases) {
      Clear();
      EXPECT_EQ(_yombleMMUWire(c.va, c.pa, c.size, c.info), c.result) << std::hex << c.va << " " << c.size;
      if (c.log) {
        EXPECT_NE(Captured().find(c.log), std::string::npos) << Captured();
      }
    }
    Clear();
    EXPECT_EQ(_yombleMMUUnwire(0x01004000, kPage, &kind2), 99);
    EXPECT_NE(Captured().find("Unwiring is currently disabled for mem type 2\n"), std::string::npos);
    EXPECT_EQ(_yombleMMUGetPageSize(), 16384u);
    EXPECT_EQ(_yombleMMUGetCacheLineSize(), 64u);
    delete mmu;
    MMURelease();
  });
}

TEST_F(YombleMmu, WireSharedChecksTheWholeRange) {
  h.Run([] {
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    mmu->InitLogger();
    mmu->WindowSet(0x01000000, 0x9F000000, 0x00400000);
    struct Case {
      uint64_t a, size;
      int result;
      bool wired;
    } cases[] = {
        {0x01008000, 0, 0, false},           // nothing to wire
        {0, kPage, 99, false},               // null
        {0x00100000, kPage, 0, false},       // inside the image
        {0x00F00000, kPage, 0, false},       // below the window
        {0x9FFFC000, 2 * kPage, 0, false},   // runs past the window's end
        {0x01008000, 100, 0, true},
    };
    for (auto c : cases) {
      EXPECT_EQ(mmu->WireShared(P(c.a), c.size, 0, __LINE__, false), c.result) << std::hex << c.a;
      if (c.a >= 0x01000000 && c.size) {
        EXPECT_EQ(Mapped(c.a), c.wired) << std::hex << c.a;
      }
    }
    EXPECT_TRUE(Mapped(BSP_SHARED_CACHED_VIRTUAL_VP(0x01008000)));  // the cached alias too
    EXPECT_EQ(PageEntry(0x01008000), 0x01008000 | 0x449 | kXN | 3);
    EXPECT_EQ(PageEntry(BSP_SHARED_CACHED_VIRTUAL_VP(0x01008000)), 0x01008000 | 0x641 | kXN | 3);
    delete mmu;
    MMURelease();
  });
}

TEST_F(YombleMmu, TrackingCountsReferences) {
  h.Run([] {
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    mmu->InitLogger();
    const uint64_t a = 0x01010000;
    mmu->WireShared(P(a), 2 * kPage, 0, 1, false);
    mmu->WireShared(P(a), 2 * kPage, 0, 2, false);
    EXPECT_TRUE(Mapped(a));
    mmu->UnwireShared(P(a), 2 * kPage, 0, 3);
    EXPECT_TRUE(Mapped(a));  // one reference left
    mmu->UnwireShared(P(a), 2 * kPage, 0, 4);
    EXPECT_FALSE(Mapped(a));
    EXPECT_FALSE(Mapped(a + kPage));

    // A range inside a wired range is its child; unwiring it keeps the pages.
    mmu->WireShared(P(a), 4 * kPage, 0, 5, false);
    mmu->WireShared(P(a + kPage), kPage, 0, 6, false);
    mmu->UnwireShared(P(a + kPage), kPage, 0, 7);
    EXPECT_TRUE(Mapped(a + kPage));
    EXPECT_EQ(mmu->GetLoggerInstance()->Entry(0)->children, 0u);
    mmu->UnwireShared(P(a), 4 * kPage, 0, 8);
    EXPECT_FALSE(Mapped(a + kPage));

    // A top-level region (class bit 1) and its base length.
    mmu->WireShared(P(a), 2 * kPage, 2, 9, false);
    EXPECT_EQ(mmu->BaseRegionLength(P(a)), 2 * kPage);
    EXPECT_EQ(mmu->BaseRegionLength(P(a + kPage)), 0u);
    EXPECT_TRUE(Mapped(a));
    // Unwired by a user of another class, the region and its pages stay.
    EXPECT_EQ(mmu->UnwireShared(P(a), 2 * kPage, 0, 10), 0);
    EXPECT_TRUE(Mapped(a));
    EXPECT_TRUE(Mapped(BSP_SHARED_CACHED_VIRTUAL_VP(a + kPage)));
    EXPECT_EQ(mmu->BaseRegionLength(P(a)), 2 * kPage);
    EXPECT_EQ(mmu->UnwireShared(P(a), 2 * kPage, 2, 11), 0);
    EXPECT_FALSE(Mapped(a));
    EXPECT_FALSE(Mapped(BSP_SHARED_CACHED_VIRTUAL_VP(a + kPage)));
    EXPECT_EQ(mmu->BaseRegionLength(P(a)), 0u);
    delete mmu;
    MMURelease();
  });
}

TEST_F(YombleMmu, NeighboursSharingAPageReportIt) {
  h.Run([] {
    CaptureLogger();
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    mmu->InitLogger();
    CMMULogger* log = mmu->GetLoggerInstance();
    const uint64_t a = 0x01022000;  // mid-page
    log->LogEnter(eWIRED, a, a, 0x1000, 0, 1);
    EXPECT_EQ(log->LogEnter(eWIRED, a + 0x1000, a + 0x1000, 0x1000, 0, 2), CMMULogger::kFirstShared);
    EXPECT_EQ(log->LogEnter(eWIRED, a - 0x1000, a - 0x1000, 0x1000, 0, 3), CMMULogger::kLastShared);
    Clear();
    log->LogEnter(eWIRED, a + 0x800, a + 0x800, 0x1000, 0, 4);  // overlaps two entries partly
    EXPECT_NE(Captured().find("rc: 32768, virtualAddr: 0x"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("Entry 0: start: "), std::string::npos);
    delete mmu;
    MMURelease();
  });
}

// A wiring the page tables refuse (here: none are built) prints its status,
// start and length, then the whole log with the failure counted.
TEST_F(YombleMmu, AFailedWiringPrintsItsStatusAndTheLog) {
  h.Run([] {
    CaptureLogger();
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    mmu->InitLogger();
    MMURelease();
    Clear();
    EXPECT_EQ(mmu->WireShared(P(0x01010040), 100, 0, 77, false), -1);
    std::string const& out = Captured();
    EXPECT_EQ(out.find("sts 0xffffffff 0x1010000, 0x4000\n"), 0u) << out;
    EXPECT_NE(out.find("  Buffers operations = 2\n      Wired: successful = 1, failed = 1\n"
                       "    UnWired: successful = 0, failed = 0\n  LOG: Last 1 operations [total = 2]:\n"
                       "  [   0] :[2048]      WIRED : vir = 0x1010040, phy = 0x1010040, len = 0x000064 [100], 1, 0, "
                       "77\n"),
              std::string::npos)
        << out;
    delete mmu;
  });
}

// Without tracking the log holds one entry per request: a failed one is
// counted beside it but adds no operation to show.
TEST_F(YombleMmu, TheLogShowsItsEntriesWhateverFailed) {
  h.Run([] {
    CaptureLogger();
    auto* mmu = new CMMU("MMUManager", nullptr, true, false);
    mmu->InitLogger();
    MMURelease();
    Clear();
    EXPECT_EQ(mmu->WireShared(P(0x01010000), kPage, 0, 31, false), -1);
    std::string const& out = Captured();
    EXPECT_NE(out.find("  Buffers operations = 2\n      Wired: successful = 1, failed = 1\n"
                       "    UnWired: successful = 0, failed = 0\n  LOG: Last 1 operations [total = 2]:\n"
                       "  [   0] :[   0]      WIRED : vir = 0x1010000, phy = 0x1010000, len = 0x004000 [16384], 0, 0, "
                       "31\n"),
              std::string::npos)
        << out;
    delete mmu;
  });
}

// Each entry of the report: its index, its parent's, the operation's name,
// the addresses, the length twice, references, children and the line.
TEST_F(YombleMmu, TheLogReportsEachEntryNewestFirst) {
  h.Run([] {
    CaptureLogger();
    auto* mmu = new CMMU("MMUManager", nullptr, true, true);
    mmu->InitLogger();
    const uint64_t a = 0x01010000;
    mmu->WireShared(P(a), 4 * kPage, 0, 21, false);
    mmu->WireShared(P(a + kPage), kPage, 1, 22, false);  // a quiet child
    mmu->UnwireShared(P(a + kPage), kPage, 0, 23);
    mmu->WireShared(P(a + kPage), kPage, 1, 24, false);
    Clear();
    mmu->GetLoggerInstance()->MmuLog(true, yomble::testing::Collect);
    EXPECT_EQ(Captured(),
              "  Buffers operations = 4\n      Wired: successful = 3, failed = 0\n"
              "    UnWired: successful = 1, failed = 0\n  LOG: Last 2 operations [total = 4]:\n"
              "  [   1] :[   0]      WIRED : vir = 0x1014000, phy = 0x1014000, len = 0x004000 [16384], 1, 0, 24\n"
              "  [   0] :[2048]      WIRED : vir = 0x1010000, phy = 0x1010000, len = 0x010000 [65536], 1, 1, 21\n");
    Clear();
    mmu->GetLoggerInstance()->MmuLog(false, yomble::testing::Collect);  // quiet entries left out
    EXPECT_EQ(Captured().find("0x1014000"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("  [   0] :[2048]      WIRED : vir = 0x1010000"), std::string::npos);
    // A request that contains a wired range is reported with code 4.
    Clear();
    mmu->WireShared(P(a - kPage), 8 * kPage, 0, 25, false);
    EXPECT_NE(Captured().find("rc: 4, virtualAddr: 0x0x100c000, length: 131072, flag: 0x0\n"), std::string::npos)
        << Captured();
    EXPECT_NE(Captured().find("Entry 0: start: 0x1010000, length: 65536, refcount: 1, parent: 2048\n"),
              std::string::npos);
    delete mmu;
    MMURelease();
  });
}

TEST_F(YombleMmu, WithoutPageWiringRequestsAreOnlyLogged) {
  h.Run([] {
    auto* mmu = new CMMU("MMUManager", nullptr, false, false);
    mmu->InitLogger();
    EXPECT_TRUE(Mapped(0x01010000));  // the window is mapped at boot
    EXPECT_EQ(mmu->WireShared(P(0x01010000), kPage, 0, 11, false), 0);
    EXPECT_EQ(mmu->UnwireShared(P(0x01010000), kPage, 0, 12), 0);
    EXPECT_TRUE(Mapped(0x01010000));
    Clear();
    mmu->GetLoggerInstance()->MmuLog(true, yomble::testing::Collect);
    std::string const& out = Captured();
    EXPECT_NE(out.find("  Buffers operations = 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      Wired: successful = 1, failed = 0\n"), std::string::npos);
    EXPECT_NE(out.find("  LOG: Last 2 operations [total = 2]:\n"), std::string::npos);
    EXPECT_LT(out.find("UNWIRED"), out.find("     WIRED"));  // newest first
    delete mmu;
    MMURelease();
    CMMULogger empty(false, kPage);
    Clear();
    empty.MmuLog(true, yomble::testing::Collect);
    EXPECT_EQ(Captured(), "  LOG: There no wiring/unwiring operations\n");
  });
}

}  // namespace
