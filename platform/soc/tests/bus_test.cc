#include "soc/bus.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "soc/access.h"
#include "soc/arena.h"
#include "soc/device.h"

namespace soc {
namespace {

constexpr uint64_t kDeviceBase = 0x2'3640'0000;
constexpr uint64_t kRam = 0x1100'0000;

class Regs : public Device {
 public:
  Regs() : Device("regs", 0x1000) {
    OnWrite(0x8, [this](Access& a) {
      ++doorbells;
      Store(a);
    });
  }
  int doorbells = 0;
};

// A bus with one device, a small arena and every abort recorded; installed
// as the accessor's bus for the test's duration.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    arena_ = Arena::Create({{"ram", kRam, 0x4000, false, false}}, Arena::Placement::kAnywhere, &error);
    ASSERT_NE(arena_, nullptr) << error;
    ASSERT_TRUE(bus_.Attach(kDeviceBase, regs_));
    bus_.AttachMemory(arena_.get());
    bus_.SetAbortHook([this](const Abort& a) { aborts_.push_back(a); });
    Bus::Install(&bus_);
  }
  void TearDown() override { Bus::Install(nullptr); }

  Regs regs_;
  std::unique_ptr<Arena> arena_;
  Bus bus_;
  std::vector<Abort> aborts_;
};

TEST_F(BusTest, DeviceHitReachesTheModel) {
  Write32(kDeviceBase + 0x8, 0x1234);
  EXPECT_EQ(regs_.doorbells, 1);
  EXPECT_EQ(regs_.Peek<uint32_t>(0x8), 0x1234u);
  regs_.Poke<uint64_t>(0x10, 0x1122334455667788ull);
  EXPECT_EQ(Read64(kDeviceBase + 0x10), 0x1122334455667788ull);
  EXPECT_EQ(Read16(kDeviceBase + 0x12), 0x5566u);
  EXPECT_EQ(Read8(kDeviceBase + 0x17), 0x11u);
  Write128(kDeviceBase + 0x20, Reg128{1, 2});
  Reg128 back = Read128(kDeviceBase + 0x20);
  EXPECT_EQ(back.low, 1u);
  EXPECT_EQ(back.high, 2u);
  EXPECT_TRUE(aborts_.empty());
}

TEST_F(BusTest, MemoryHitReachesTheArena) {
  Write32(kRam + 0x100, 0xcafe);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x100, 4)), 0xcafeu);
  EXPECT_EQ(Read32(kRam + 0x100), 0xcafeu);
  EXPECT_TRUE(aborts_.empty());
}

TEST_F(BusTest, MissRaisesADataAbort) {
  struct Case {
    uint64_t address;
    unsigned size;
    bool write;
  } cases[] = {
      {kDeviceBase - 4, 4, false},    // just below the window
      {kDeviceBase + 0x1000, 4, true},  // just past it
      {kDeviceBase + 0xffc, 8, false},  // straddles its end
      {kRam + 0x4000, 4, false},        // past the memory
      {0x10, 1, true},
  };
  for (const Case& c : cases) {
    // A hit first: the thread keeps that window, and the miss is judged
    // against its bounds too.
    (void)Read32(kDeviceBase + 0x10);
    aborts_.clear();
    if (c.write) {
      bus_.Write(c.address, c.size, "\x01\x02\x03\x04\x05\x06\x07\x08");
    } else {
      uint8_t out[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
      bus_.Read(c.address, c.size, out);
      for (unsigned i = 0; i < c.size; ++i) EXPECT_EQ(out[i], 0) << "aborted reads give zeros";
    }
    ASSERT_EQ(aborts_.size(), 1u) << std::hex << c.address;
    EXPECT_EQ(aborts_[0].reason, AbortReason::kNoTarget);
    EXPECT_EQ(aborts_[0].address, c.address);
    EXPECT_EQ(aborts_[0].size, c.size);
    EXPECT_EQ(aborts_[0].write, c.write);
  }
  EXPECT_EQ(regs_.doorbells, 0);
}

// A thread keeps the last window it reached; a window detached since, or
// another bus (made where this one was), is not reached through it.
TEST_F(BusTest, AKeptWindowIsNotUsedOnceTheWindowsChanged) {
  EXPECT_EQ(Read32(kDeviceBase + 0x8), 0u);
  bus_.Detach(regs_);
  (void)Read32(kDeviceBase + 0x8);
  ASSERT_EQ(aborts_.size(), 1u);
  EXPECT_EQ(aborts_[0].reason, AbortReason::kNoTarget);
  Regs other;
  ASSERT_TRUE(bus_.Attach(kDeviceBase, other));
  Write32(kDeviceBase + 0x8, 7);
  EXPECT_EQ(other.doorbells, 1);
  EXPECT_EQ(regs_.doorbells, 0);

  bus_.Detach(other);
  bus_.~Bus();
  new (&bus_) Bus();  // a new bus at the same address, with no windows
  bus_.SetAbortHook([this](const Abort& a) { aborts_.push_back(a); });
  aborts_.clear();
  Write32(kDeviceBase + 0x8, 9);
  ASSERT_EQ(aborts_.size(), 1u);
  EXPECT_EQ(other.doorbells, 1);
}

// A thread keeps the last few windows it reached: accesses that go from
// one device to another, to more devices than it keeps and back, each
// reach their own device; a window detached meanwhile is not reached.
TEST_F(BusTest, AccessesAcrossDevicesReachTheirOwn) {
  constexpr int kDevices = 6;
  Regs others[kDevices];
  const auto base = [](int k) { return kDeviceBase + 0x10000 * (k + 1); };
  for (int k = 0; k < kDevices; ++k) ASSERT_TRUE(bus_.Attach(base(k), others[k]));
  const int order[] = {0, 1, 0, 1, 2, 3, 4, 5, 0, 5, 1, 4, 2, 3, 3, 0, 5};
  int written[kDevices] = {};
  for (int k : order) {
    Write32(base(k) + 0x8, 0x100 + k);
    ++written[k];
    EXPECT_EQ(Read32(base(k) + 0x8), 0x100u + k);
    (void)Read32(kDeviceBase + 0x10);  // the fixture's device between each
  }
  for (int k = 0; k < kDevices; ++k) {
    EXPECT_EQ(others[k].doorbells, written[k]) << k;
    EXPECT_EQ(others[k].Peek<uint32_t>(0x8), 0x100u + k) << k;
  }
  EXPECT_EQ(regs_.doorbells, 0);
  EXPECT_TRUE(aborts_.empty());

  bus_.Detach(others[1]);
  Write32(base(1) + 0x8, 1);
  ASSERT_EQ(aborts_.size(), 1u);
  EXPECT_EQ(aborts_[0].reason, AbortReason::kNoTarget);
  EXPECT_EQ(others[1].doorbells, written[1]);
  Write32(base(0) + 0x8, 2);
  EXPECT_EQ(others[0].doorbells, written[0] + 1);
  for (int k = 0; k < kDevices; ++k) {
    if (k != 1) bus_.Detach(others[k]);
  }
}

TEST_F(BusTest, MisalignedDeviceAccessAborts) {
  Read32(kDeviceBase + 0x2);
  ASSERT_EQ(aborts_.size(), 1u);
  EXPECT_EQ(aborts_[0].reason, AbortReason::kAlignmentFault);
  Read32(kRam + 0x2);  // memory allows it
  EXPECT_EQ(aborts_.size(), 1u);
}

// A device access must be aligned to its own size, whatever the size.
TEST_F(BusTest, DeviceAlignmentFollowsTheAccessSize) {
  struct Case {
    uint64_t offset;
    unsigned size;
    bool aligned;
  } cases[] = {
      {0x3, 1, true},   {0x2, 2, true},   {0x1, 2, false}, {0x4, 4, true},  {0x6, 4, false},
      {0x8, 8, true},   {0x4, 8, false},  {0xc, 8, false}, {0x10, 16, true}, {0x18, 16, false},
      {0x24, 16, false}, {0x6, 3, true},  {0x7, 3, false},
  };
  for (const Case& c : cases) {
    aborts_.clear();
    uint8_t out[16];
    bus_.Read(kDeviceBase + c.offset, c.size, out);
    bus_.Write(kDeviceBase + c.offset, c.size, out);
    if (c.aligned) {
      EXPECT_TRUE(aborts_.empty()) << c.offset << "/" << c.size;
    } else {
      ASSERT_EQ(aborts_.size(), 2u) << c.offset << "/" << c.size;
      EXPECT_EQ(aborts_[0].reason, AbortReason::kAlignmentFault);
      EXPECT_EQ(aborts_[1].reason, AbortReason::kAlignmentFault);
    }
  }
}

// The image's page tables, as a walker the kernel would install: one
// device page, one normal page mapping the same registers, one read-only
// page of memory.
Translation Walk(uint64_t va) {
  switch (va & ~uint64_t{0xfff}) {
    case 0x4000'0000: return {true, kDeviceBase + (va & 0xfff), MemoryKind::kDevice, true};
    case 0x4000'1000: return {true, kDeviceBase + (va & 0xfff), MemoryKind::kNormal, true};
    case 0x4000'2000: return {true, kRam + (va & 0xfff), MemoryKind::kNormal, false};
    default: return {};
  }
}

TEST_F(BusTest, AccessesGoThroughTheInstalledPageTables) {
  bus_.SetTranslator(Walk);
  regs_.Poke<uint32_t>(0x40, 77);
  EXPECT_EQ(Read32(0x4000'0040), 77u);
  *reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x10, 4)) = 5;
  EXPECT_EQ(Read32(0x4000'2010), 5u);
  EXPECT_TRUE(aborts_.empty());

  struct Case {
    uint64_t address;
    bool write;
    AbortReason reason;
  } cases[] = {
      {kDeviceBase + 0x40, false, AbortReason::kTranslationFault},  // physical is unmapped now
      {0x4000'1040, false, AbortReason::kNotDeviceMapping},
      {0x4000'1040, true, AbortReason::kNotDeviceMapping},
      {0x4000'2010, true, AbortReason::kPermissionFault},
  };
  for (const Case& c : cases) {
    aborts_.clear();
    if (c.write) {
      Write32(c.address, 1);
    } else {
      Read32(c.address);
    }
    ASSERT_EQ(aborts_.size(), 1u) << std::hex << c.address;
    EXPECT_EQ(aborts_[0].reason, c.reason) << std::hex << c.address;
  }
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x10, 4)), 5u);
}

// The translator is asked once a page: later accesses to the page, at any
// offset in it, use what it answered; a fault is asked again every time;
// a new translator or an invalidation asks again. Pages that share a slot
// of the thread's kept pages each keep their own answer.
TEST_F(BusTest, TranslationsAreKeptAPageAtATime) {
  std::vector<uint64_t> asked;
  // 64 pages on from the device page, the read-only memory page again.
  bus_.SetTranslator([&](uint64_t va) {
    asked.push_back(va);
    return Walk((va & ~uint64_t{0xfff}) == 0x4004'0000 ? va - 0x4'0000 + 0x2000 : va);
  });
  regs_.Poke<uint32_t>(0x40, 77);
  regs_.Poke<uint32_t>(0xffc, 78);
  *reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x40, 4)) = 5;
  struct Case {
    uint64_t address;
    bool asks;
    uint32_t value;  // read back; 0 where the access aborts
  } cases[] = {
      {0x4000'0040, true, 77},   {0x4000'0ffc, false, 78}, {0x4000'0040, false, 77},
      {0x4000'2040, true, 5},    {0x4000'0040, false, 77}, // pages in other slots stay kept
      {0x4000'3000, true, 0},    {0x4000'3000, true, 0},   // a fault is not kept
      {0x4004'0040, true, 5},    {0x4000'0040, true, 77},  // one slot, two pages: each its own
      {0x4004'0040, true, 5},
  };
  for (const Case& c : cases) {
    asked.clear();
    aborts_.clear();
    EXPECT_EQ(Read32(c.address), c.value) << std::hex << c.address;
    EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << std::hex << c.address;
    EXPECT_EQ(aborts_.size(), c.value == 0 ? 1u : 0u) << std::hex << c.address;
  }
  asked.clear();
  aborts_.clear();
  bus_.InvalidateTranslations();
  // Virtual page 0 shares the device page's slot: what the slot held is
  // gone, and the page's own (none) is asked.
  EXPECT_EQ(Read32(0x40), 0u);
  ASSERT_EQ(aborts_.size(), 1u);
  EXPECT_EQ(aborts_[0].reason, AbortReason::kTranslationFault);
  EXPECT_EQ(Read32(0x4000'0040), 77u);
  EXPECT_EQ(asked.size(), 2u);
  bus_.SetTranslator([](uint64_t va) { return Walk(va + 0x2000); });  // now the memory page
  EXPECT_EQ(Read32(0x4000'0040), 5u);
}

// A kept page remembers which window holds it only while the windows stay
// as they were: a device detached, another attached in its place, or one
// smaller than the page are each reached (or missed) as the windows are
// now; an access that runs past the page's end is judged by its bytes.
TEST_F(BusTest, AKeptPageFollowsTheWindowsThatHoldIt) {
  class Small : public Device {
   public:
    Small() : Device("small", 0x100) {}
  };
  bus_.SetTranslator(Walk);
  regs_.Poke<uint32_t>(0x40, 77);
  EXPECT_EQ(Read32(0x4000'0040), 77u);
  EXPECT_EQ(Read32(0x4000'2010), 0u);  // the memory page, kept too
  bus_.Detach(regs_);
  Regs other;
  Small small;
  struct Step {
    const char* what;
    Device* attach;  // at the device page, after the last one went
    uint64_t address;
    unsigned size;
    bool reaches;
  } steps[] = {
      {"detached", nullptr, 0x4000'0040, 4, false},
      {"another in its place", &other, 0x4000'0040, 4, true},
      {"past the page's end", &other, 0x4000'0ffc, 8, false},
      {"a window smaller than the page", &small, 0x4000'0010, 4, true},
      {"past the small window", &small, 0x4000'0100, 4, false},
  };
  Device* attached = nullptr;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.attach != attached) {
      if (attached != nullptr) bus_.Detach(*attached);
      if (s.attach != nullptr) {
        ASSERT_TRUE(bus_.Attach(kDeviceBase, *s.attach));
      }
      attached = s.attach;
    }
    aborts_.clear();
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bus_.Write(s.address, s.size, bytes);
    if (s.reaches) {
      EXPECT_TRUE(aborts_.empty());
      EXPECT_EQ(attached->Peek<uint32_t>(s.address & 0xfff), 0x04030201u);
    } else {
      ASSERT_EQ(aborts_.size(), 1u);
      EXPECT_EQ(aborts_[0].reason, AbortReason::kNoTarget);
    }
  }
  EXPECT_EQ(regs_.Peek<uint32_t>(0x40), 77u);
  *reinterpret_cast<uint32_t*>(arena_->HostAddress(kRam + 0x10, 4)) = 6;
  EXPECT_EQ(Read32(0x4000'2010), 6u);
  bus_.Detach(small);
}

// Through a kept page, what the long way refuses is still refused: a
// misaligned device access, and memory read past the end of its region
// (the arena's last page).
TEST_F(BusTest, AKeptPageStillRefusesWhatItMust) {
  bus_.SetTranslator([](uint64_t va) {
    if ((va & ~uint64_t{0xfff}) == 0x4000'5000)
      return Translation{true, kRam + 0x3000 + (va & 0xfff), MemoryKind::kNormal, true};
    return Walk(va);
  });
  struct Case {
    uint64_t address;
    unsigned size;
    AbortReason reason;
  } cases[] = {
      {0x4000'0042, 4, AbortReason::kAlignmentFault},
      {0x4000'0ff4, 8, AbortReason::kAlignmentFault},
      {0x4000'5ffc, 8, AbortReason::kNoTarget},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    bus_.Read(c.address & ~uint64_t{0xff}, 4, out);  // the page kept, and its holder found
    aborts_.clear();
    bus_.Read(c.address, c.size, out);
    ASSERT_EQ(aborts_.size(), 1u) << std::hex << c.address;
    EXPECT_EQ(aborts_[0].reason, c.reason) << std::hex << c.address;
  }
}

TEST_F(BusTest, AccessHookRunsBeforeEveryAccess) {
  std::vector<uint32_t> seen;
  bus_.SetAccessHook([&] { seen.push_back(regs_.Peek<uint32_t>(0x8)); });
  Write32(kDeviceBase + 0x8, 1);
  Write32(kDeviceBase + 0x8, 2);
  Read32(0x10);  // a miss is still a delivery point
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(BusTest, OverlappingWindowsAreRefused) {
  Regs other;
  EXPECT_FALSE(bus_.Attach(kDeviceBase + 0xff0, other));
  EXPECT_FALSE(bus_.Attach(kDeviceBase - 0x10, other));
  EXPECT_TRUE(bus_.Attach(kDeviceBase + 0x1000, other));
  EXPECT_EQ(bus_.BaseOf(other), kDeviceBase + 0x1000);
  bus_.Detach(other);
  EXPECT_EQ(bus_.BaseOf(other), 0u);
}

TEST_F(BusTest, CacheMaintenanceIsRecorded) {
  CacheMaintain(CacheOp::kClean, kRam, 0x80);
  CacheMaintain(CacheOp::kInvalidate, kRam + 0x1000, 0x10);
  auto log = bus_.cache_log().Snapshot();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].op, CacheOp::kClean);
  EXPECT_EQ(log[0].address, kRam);
  EXPECT_EQ(log[0].length, 0x80u);
  EXPECT_TRUE(bus_.cache_log().Cleaned(kRam + 0x40, 0x40));
  EXPECT_FALSE(bus_.cache_log().Cleaned(kRam + 0x40, 0x41));
  EXPECT_TRUE(bus_.cache_log().Invalidated(kRam + 0x1000, 0x40));
}

// A long run keeps its newest operations: past the limit the oldest half
// goes, and what remains is still looked at.
TEST_F(BusTest, CacheLogKeepsTheNewestOperationsOfALongRun) {
  CacheMaintain(CacheOp::kClean, kRam, 0x40);
  for (size_t k = 1; k < CacheLog::kLimit; ++k) CacheMaintain(CacheOp::kInvalidate, kRam + 0x1000, 0x40);
  EXPECT_EQ(bus_.cache_log().Snapshot().size(), CacheLog::kLimit);
  EXPECT_TRUE(bus_.cache_log().Cleaned(kRam, 0x40));
  CacheMaintain(CacheOp::kClean, kRam + 0x2000, 0x40);
  auto const log = bus_.cache_log().Snapshot();
  ASSERT_EQ(log.size(), CacheLog::kLimit / 2 + 1);
  EXPECT_EQ(log.back().address, kRam + 0x2000);
  EXPECT_FALSE(bus_.cache_log().Cleaned(kRam, 0x40));
  EXPECT_TRUE(bus_.cache_log().Cleaned(kRam + 0x2000, 0x40));
  EXPECT_TRUE(bus_.cache_log().Invalidated(kRam + 0x1000, 0x40));
}

TEST(BusDeathTest, AbortWithoutAHookStopsTheProcess) {
  Bus bus;
  EXPECT_DEATH(bus.Write(0x1000, 4, "abcd"), "data abort \\(no device or memory\\) at 0x1000");
}

}  // namespace
}  // namespace soc
