// The kdebug trace with the test as the host: the ring's description,
// notices and consumption, filters, reset, malformed host input, and the
// pause before a sleep.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "../../crashlog/tests/diag_fixture.h"
#include "host/nimbra/diagnostics.h"
#include "nimbra/kdebug.h"
#include "nimbra/mmu.h"

namespace nimbra::testing {
namespace {

constexpr uint64_t H(uint32_t type, uint64_t argument = 0) { return uint64_t{type} << 48 | argument; }
constexpr uint64_t M(uint64_t type, uint64_t argument) { return NBRK_KDEBUG_MESSAGE(type, argument); }

constexpr uint64_t kTraceMemory = kHostMemory + 0xC0000;

class KdebugTest : public DiagTest {
 protected:
  // The ring in memory of the image's own at kTraceMemory, where the host
  // reads it; `preset` false takes it from the heap.
  void BringUp(uint32_t entries = 1024, bool preset = true) {
    BringUpWith(entries, nbrk_kdebug_device{kTraceMemory, NBRK_KDEBUG_MEMORY_SIZE(entries)}, preset);
  }
  void BringUpWith(uint32_t entries, nbrk_kdebug_device device, bool use = true) {
    BootImage({}, [entries, device, use] { EXPECT_EQ(NBRK_kdebug_init(entries, use ? &device : nullptr), NBRK_ST_OK); });
    Greet();
    GiveCrashBuffer();
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  }
  void Ready(bool first = true) {
    Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_READY));
    if (first) {
      ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_TIME_TYPE, 1));
    }
  }
  // Writes `n` records on main, logging the first status that is not 0.
  void Record(uint32_t n, uint32_t code = 0x81000010, uint32_t first = 0) {
    Do([this, n, code, first] {
      for (uint32_t i = 0; i < n; ++i) {
        const nbrk_status_t status = _nbrk_kdebug_record(code, 1, first + i);
        if (status != NBRK_ST_OK) {
          Log("status " + std::to_string(status) + " at " + std::to_string(i));
          return;
        }
      }
    });
  }
  std::vector<host::nimbra::KdebugRecord> Records(uint32_t read, uint32_t write) {
    const nbrk_kdebug_view v = _nbrk_kdebug_view();
    std::vector<host::nimbra::KdebugRecord> out;
    EXPECT_TRUE(host::nimbra::DecodeKdebugRing(reinterpret_cast<const uint8_t*>(v.ring), v.slots * 32, v.slots, read,
                                               write, &out));
    return out;
  }

  // The host driver library's end: the description (two messages from an
  // image that owns its ring, one asking for memory otherwise), then ready
  // and one notice, whose records it reads from host memory and answers.
  void Describe(int messages = 2) {
    Send(NBRK_EP_KDEBUG, host_.Describe());
    for (int i = 0; i < messages; ++i) Take(Next(NBRK_EP_KDEBUG));
  }
  std::vector<host::nimbra::KdebugRecord> Poll() {
    Send(NBRK_EP_KDEBUG, host_.Ready());
    uint64_t m = Next(NBRK_EP_KDEBUG);
    if (m >> 48 == NBRK_KDEBUG_MSG_TIME_TYPE) {
      Take(m);
      m = Next(NBRK_EP_KDEBUG);
    }
    EXPECT_EQ(m >> 48, NBRK_KDEBUG_MSG_WRITE_INDEX) << std::hex << m;
    return Take(m);
  }
  std::vector<host::nimbra::KdebugRecord> Take(uint64_t m) {
    std::vector<host::nimbra::KdebugRecord> records;
    std::string error;
    for (const uint64_t answer : host_.Take(m, &records, &error)) Send(NBRK_EP_KDEBUG, answer);
    EXPECT_EQ(error, "");
    return records;
  }
  // Host memory handed out from kGiven up.
  static constexpr uint64_t kGiven = kHostMemory + 0x40000;
  uint64_t given_ = kGiven;
  host::nimbra::KdebugHost host_{[this](uint64_t physical, void* out, size_t length) {
                                   const uint8_t* p = arena_->HostAddress(physical, length);
                                   if (p != nullptr) memcpy(out, p, length);
                                   return p != nullptr;
                                 },
                                 [this](uint64_t size, uint8_t fill) -> std::optional<uint64_t> {
                                   memset(Host(given_), fill, size);
                                   given_ += size;
                                   return given_ - size;
                                 }};
};

TEST_F(KdebugTest, TheRingIsDescribedWithTheSlotsItReallyHas) {
  BringUp();
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_DESCRIBE));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_RING, (kTraceMemory / 0x1000) << 24 | 1025));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_FILTER, kTraceMemory + NBRK_KDEBUG_RING_SIZE(1024)));
  EXPECT_EQ(_nbrk_kdebug_view().slots, 1025u);
  EXPECT_EQ(HostRead<uint8_t>(kTraceMemory + NBRK_KDEBUG_RING_SIZE(1024)), 0xFF);  // every class on
}

// Records reach the host through its memory, decoded by the host driver
// library, which moves the consumed index on after each notice.
TEST_F(KdebugTest, RecordsReachTheHostDecodedAfterEachNotice) {
  BringUp();
  Describe();
  EXPECT_EQ(host_.ring(), kTraceMemory);
  EXPECT_EQ(host_.slots(), 1025u);
  EXPECT_TRUE(Poll().empty());
  EXPECT_EQ(host_.time_type(), 1u);
  Record(3);
  auto records = Poll();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].code, 0x81000010u);
  EXPECT_EQ(records[1].arguments[0], 1u);
  EXPECT_NE(records[1].thread, 0u);
  EXPECT_LE(records[0].time, records[2].time);
  EXPECT_EQ(_nbrk_kdebug_view().read, 3u);  // the host's answer moved the image on
  Record(2, 0x8100002C, 7);
  records = Poll();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(host::nimbra::FormatKdebugRecord(records[0]).substr(0, 2), "t=");
  EXPECT_EQ(records[0].arguments[0], 7u);
  EXPECT_EQ(host_.consumed(), 5u);
  EXPECT_EQ(HostRead<uint64_t>(kTraceMemory + 32 * 3), 0u);  // consumed slots are free again
}

TEST_F(KdebugTest, TheRingWrapsAround) {
  BringUp(8);
  Describe();
  Poll();
  Record(6);
  EXPECT_EQ(Poll().size(), 6u);
  Record(6, 0x81000010, 100);  // slots 6, 7, 8, 0, 1, 2
  const auto records = Poll();
  ASSERT_EQ(records.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(records[i].arguments[0], 100 + i);
  EXPECT_EQ(host_.consumed(), 3u);
  Record(9);  // 9 slots hold 8 records
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_FULL) + " at 8");
  EXPECT_EQ(Poll().size(), 8u);
}

// The host clears a class's bit in the image's filter and says so: that
// class is no longer recorded, the others still are.
TEST_F(KdebugTest, AFilterTheHostWritesIsObserved) {
  BringUp();
  Describe();
  Poll();
  const uint32_t sleeping = 0x81000008, other = 0x82000000;
  *Host(host_.FilterByte(sleeping)) &= static_cast<uint8_t>(~host::nimbra::KdebugHost::FilterBit(sleeping));
  Send(NBRK_EP_KDEBUG, host_.FilterChanged());
  Record(1, sleeping);
  EXPECT_EQ(log_.back(), "status 2 at 0");
  EXPECT_TRUE(soc::Bus::Current()->cache_log().Invalidated(reinterpret_cast<uintptr_t>(_nbrk_kdebug_view().filter),
                                                           NBRK_KDEBUG_FILTER_SIZE));
  Record(1, other, 5);
  const auto records = Poll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, other);
}

// A filter bit is one class: clearing that of subclass 4 of class 0x81
// leaves subclass 0, which shares its byte, recorded.
TEST_F(KdebugTest, AFilterBitCoversOneClassOfItsByte) {
  BringUp();
  Describe();
  Poll();
  const uint32_t off = 0x81040000, on = 0x81000010;
  ASSERT_EQ(host_.FilterByte(off), host_.FilterByte(on));
  *Host(host_.FilterByte(off)) &= static_cast<uint8_t>(~host::nimbra::KdebugHost::FilterBit(off));
  Send(NBRK_EP_KDEBUG, host_.FilterChanged());
  Record(1, off);
  EXPECT_EQ(log_.back(), "status 2 at 0");
  Record(1, on, 3);
  const auto records = Poll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, on);
}

TEST_F(KdebugTest, AResetIsSeenByTheHost) {
  BringUp();
  Describe();
  Poll();
  Record(5);
  Send(NBRK_EP_KDEBUG, host_.Reset());
  EXPECT_EQ(HostRead<uint64_t>(kTraceMemory + 32 * 4), 0u);
  Record(2, 0x81000010, 50);
  const auto records = Poll();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].arguments[0], 50u);
  EXPECT_EQ(host_.consumed(), 2u);
}

// A consumed index outside the ring is logged and changes nothing; the
// host's next good answer still works.
// Outside the ring, or past the records written (5 to 8 of the 9 slots,
// while 4 records wait), a consumed index is logged and changes nothing.
TEST_F(KdebugTest, AConsumedIndexOutsideTheRingIsIgnored) {
  BringUp(8);
  Describe();
  Poll();
  Record(4);
  Send(NBRK_EP_KDEBUG, host_.Ready());
  const uint64_t notice = Next(NBRK_EP_KDEBUG);
  for (uint64_t index : {9ull, 10ull, 0xFFFFFFFFull, 5ull, 8ull})
    Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, index));
  EXPECT_EQ(_nbrk_kdebug_view().read, 0u);
  EXPECT_EQ(_nbrk_kdebug_view().write, 4u);
  EXPECT_NE(HostRead<uint64_t>(kTraceMemory + 32 * 3), 0u);
  EXPECT_EQ(Take(notice).size(), 4u);
  EXPECT_EQ(_nbrk_kdebug_view().read, 4u);
  EXPECT_FALSE(stopped()) << StopText();
}

// Preset memory that is misaligned or too small is refused at start-up.
TEST_F(KdebugTest, UnusablePresetMemoryIsRefused) {
  struct Case {
    nbrk_kdebug_device device;
    nbrk_status_t status;
  };
  const uint64_t size = NBRK_KDEBUG_MEMORY_SIZE(64);
  const Case cases[] = {
      {{kTraceMemory + 0x800, size}, NBRK_ST_MC_ALIGNMENT},
      {{kTraceMemory, size - 1}, NBRK_ST_NO_SPACE},
  };
  RunBody([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(NBRK_kdebug_init(64, &c.device), c.status) << std::hex << c.device.preset_physical;
      EXPECT_EQ(_nbrk_kdebug_record(0x81000010, 0), NBRK_ST_ABSENT);
    }
  });
}

// The ring from the heap (no preset memory) works the same in the image.
TEST_F(KdebugTest, NoticesConsumptionAndReadyAgain) {
  BringUp(1024, false);
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_NOT_READY) + " at 0");  // off until the host is ready
  Ready();
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Record(3);
  EXPECT_TRUE(Quiet());  // one notice outstanding
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 0));
  EXPECT_TRUE(Quiet());  // until the host is ready again
  Ready(false);
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 3));
  const auto records = Records(0, 3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].code, 0x81000010u);
  EXPECT_EQ(records[2].arguments[0], 2u);
  EXPECT_EQ(records[2].arguments[1], 0u);
  EXPECT_NE(records[0].time, 0u);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 3));
  EXPECT_EQ(_nbrk_kdebug_view().read, 3u);
  EXPECT_EQ(_nbrk_kdebug_view().ring[1].time, 0u);  // consumed slots are free again
}

TEST_F(KdebugTest, EveryReadyGetsTheWriteIndexAndAFullRingDrops) {
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Record(921);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 0));
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_READY));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 921));
  Record(200);  // 1025 slots hold 1024 records
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_FULL) + " at 103");
  EXPECT_EQ(Records(0, 1024).size(), 1024u);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(KdebugTest, StopAndStart) {
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_STOP));
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_NOT_READY) + " at 0");
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_START));
  log_.clear();
  Record(1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(KdebugTest, MalformedHostMessagesAreRefused) {
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Record(2);
  for (uint64_t m : {H(NBRK_KDEBUG_HOST_CONSUMED, 1025), H(NBRK_KDEBUG_HOST_CONSUMED, 0xFFFFFFFF),
                     H(NBRK_KDEBUG_HOST_RING, 0x1234), H(NBRK_KDEBUG_HOST_FILTER, 0x1000), H(0x7F), H(0)})
    Send(NBRK_EP_KDEBUG, m);
  EXPECT_EQ(_nbrk_kdebug_view().read, 0u);
  EXPECT_NE(_nbrk_kdebug_view().ring[1].time, 0u);  // nothing cleared
  EXPECT_TRUE(Quiet());  // the notice is still outstanding
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(KdebugTest, ThePowerDownWaitLetsTheWorkThreadTakeTheAnswer) {
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 1));  // to state 3: waits for the answer
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 0));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 1));
}

// Every sleep state up to 8 waits for the host's answer to the last
// notice; state 10 does not.
struct SleepCase {
  uint32_t wire;
  bool waits;
};
class KdebugSleepTest : public KdebugTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(KdebugSleepTest, SleepsUpToStateEightWaitForTheAnswer) {
  const SleepCase c = GetParam();
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, c.wire));
  if (c.waits) {
    EXPECT_TRUE(Quiet());
    Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 0));
  }
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, _nbrk_power_wire_from_state(_nbrk_power_state_from_wire(c.wire))));
}

INSTANTIATE_TEST_SUITE_P(States, KdebugSleepTest, ::testing::Values(SleepCase{0x202, true}, SleepCase{16, false}));

// ---- The host's memory --------------------------------------------------

constexpr nbrk_kdebug_device kHostDevice{0, 0, true};

// The image asks for a ring of its slot count; the host driver library
// gives a ring and a filter from its memory, where the records then go.
TEST_F(KdebugTest, AnImageSetUpForHostMemoryAsksForItAndRecordsThere) {
  BringUpWith(64, kHostDevice);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_DESCRIBE));
  const uint64_t wanted = Next(NBRK_EP_KDEBUG);
  EXPECT_EQ(wanted, M(NBRK_KDEBUG_MSG_COUNT, 65));
  EXPECT_TRUE(Quiet());
  Take(wanted);
  EXPECT_EQ(host_.ring(), kGiven);
  EXPECT_EQ(host_.filter(), kGiven + 0x1000);
  const nbrk_kdebug_view v = _nbrk_kdebug_view();
  ASSERT_NE(v.ring, nullptr);
  uint64_t physical = 0;
  EXPECT_EQ(NBRK_vm_virt_to_phys(reinterpret_cast<uintptr_t>(v.ring), &physical), NBRK_ST_OK);
  EXPECT_EQ(physical, kGiven);
  EXPECT_EQ(NBRK_vm_virt_to_phys(reinterpret_cast<uintptr_t>(v.filter), &physical), NBRK_ST_OK);
  EXPECT_EQ(physical, kGiven + 0x1000);
  EXPECT_TRUE(Poll().empty());
  Record(3, 0x81000010, 20);
  auto records = Poll();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].arguments[0], 22u);
  EXPECT_EQ(HostRead<uint32_t>(kGiven + 32 + 8), 0x81000010u);
  // The host's filter is the one the image reads.
  const uint32_t sleeping = 0x81000008;
  *Host(host_.FilterByte(sleeping)) &= static_cast<uint8_t>(~host::nimbra::KdebugHost::FilterBit(sleeping));
  Send(NBRK_EP_KDEBUG, host_.FilterChanged());
  Record(1, sleeping);
  EXPECT_EQ(log_.back(), "status 2 at 0");
  EXPECT_FALSE(stopped()) << StopText();
}

// Until the host gives a ring nothing is recorded and nothing announced.
TEST_F(KdebugTest, WithoutTheHostsRingNothingIsRecordedOrAnnounced) {
  BringUpWith(64, kHostDevice);
  Ready(false);
  EXPECT_TRUE(Quiet());
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_ABSENT) + " at 0");
  for (uint64_t m : {H(NBRK_KDEBUG_HOST_CONSUMED, 3), H(NBRK_KDEBUG_HOST_RESET), H(NBRK_KDEBUG_HOST_FILTER_CHANGED)})
    Send(NBRK_EP_KDEBUG, m);
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_RING, kGiven));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_TIME_TYPE, 1));  // the host said ready before
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  EXPECT_FALSE(stopped()) << StopText();
}

// A ring or filter the image may not map is refused and changes nothing:
// no mapping, no stop, and good memory is still taken afterwards.
TEST_F(KdebugTest, HostMemoryThatCannotBeMappedIsRefused) {
  const uint64_t end = kHostMemory + kHostMemorySize;
  const uint64_t bad[] = {
      kGiven + 0x800,              // not page aligned
      kGiven + 32,                 // not page aligned either
      0x3000'0000,                 // no memory there
      0,                           // nor there
      end - 0x1000,                // the ring (2 pages) runs past the memory
      end,                         // just past it
      (uint64_t{1} << 48) - 0x1000,  // the highest page an argument names
  };
  BringUpWith(200, kHostDevice);  // 201 slots: 2 pages, as the filter
  Ready(false);
  for (const uint64_t at : bad) {
    Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_RING, at));
    Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_FILTER, at));
    EXPECT_EQ(_nbrk_kdebug_view().ring, nullptr) << std::hex << at;
    EXPECT_EQ(_nbrk_kdebug_view().filter, nullptr) << std::hex << at;
  }
  EXPECT_TRUE(Quiet());
  EXPECT_FALSE(stopped()) << StopText();
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_ABSENT) + " at 0");
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_RING, kGiven));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_TIME_TYPE, 1));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_FILTER, kGiven + 0x2000));
  EXPECT_NE(_nbrk_kdebug_view().filter, nullptr);
}

// The first ring and filter stay: a second of either is refused, and the
// records keep going where the host reads them.
TEST_F(KdebugTest, ASecondRingOrFilterIsRefused) {
  BringUpWith(64, kHostDevice);
  Describe(1);
  const nbrk_kdebug_view first = _nbrk_kdebug_view();
  Poll();
  Record(2);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_RING, kGiven + 0x10000));
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_FILTER, kGiven + 0x10000));
  EXPECT_EQ(_nbrk_kdebug_view().ring, first.ring);
  EXPECT_EQ(_nbrk_kdebug_view().filter, first.filter);
  EXPECT_EQ(_nbrk_kdebug_view().write, 2u);
  Describe(1);  // the host driver library gives the same memory again
  EXPECT_EQ(_nbrk_kdebug_view().ring, first.ring);
  EXPECT_EQ(Poll().size(), 2u);
  EXPECT_FALSE(stopped()) << StopText();
}

// Going to sleep waits for the answer to a notice on the host's ring too.
TEST_F(KdebugTest, ThePowerDownWaitCoversTheHostsRing) {
  BringUpWith(64, kHostDevice);
  Describe(1);
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 1));
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_CONSUMED, 0));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 1));
}

// A preset with host memory is a contradiction.
TEST_F(KdebugTest, HostMemoryWithAPresetIsRefused) {
  RunBody([] {
    const nbrk_kdebug_device device{kTraceMemory, NBRK_KDEBUG_MEMORY_SIZE(64), true};
    EXPECT_EQ(NBRK_kdebug_init(64, &device), NBRK_ST_BAD_ARGUMENT);
  });
}

// ---- Early records and the records-lost code ----------------------------

// Before recording first starts, records go into the early buffer, which
// keeps the newest; they reach the host's ring with its first notice.
// Once recording has started the early buffer is gone.
TEST_F(KdebugTest, EarlyRecordsReachTheRingWhenRecordingStarts) {
  BringUpWith(64, nbrk_kdebug_device{kTraceMemory, NBRK_KDEBUG_MEMORY_SIZE(64), false, 4});
  Record(6, 0x81000010, 10);
  EXPECT_EQ(log_.back(), "services ready");  // all six taken
  Describe();
  auto records = Poll();
  ASSERT_EQ(records.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(records[i].arguments[0], 12 + i);
  EXPECT_NE(records[0].time, 0u);
  Record(1, 0x81000010, 50);
  records = Poll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].arguments[0], 50u);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_STOP));
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_NOT_READY) + " at 0");
}

// With host memory the early records wait for both the ring and the
// host's ready; no more than the ring holds are moved.
TEST_F(KdebugTest, EarlyRecordsWaitForTheHostsRing) {
  nbrk_kdebug_device device = kHostDevice;
  device.early_entries = 16;
  BringUpWith(8, device);
  Record(12, 0x81000010, 100);
  Ready(false);
  EXPECT_TRUE(Quiet());
  Describe(1);
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_TIME_TYPE, 1));
  EXPECT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 8));
  const auto records = Records(0, 8);
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].arguments[0], 104u);  // the newest eight of twelve
  EXPECT_EQ(records[7].arguments[0], 111u);
}

// The record that would take the last free slot is the records-lost code,
// without arguments; it and every later one is FULL until the host
// consumes.
TEST_F(KdebugTest, TheLastFreeSlotSaysRecordsWereLost) {
  constexpr uint32_t kLost = 0x8100FFFC;
  BringUpWith(8, nbrk_kdebug_device{kTraceMemory, NBRK_KDEBUG_MEMORY_SIZE(8), false, 0, kLost});
  Describe();
  Poll();
  Record(8, 0x81000010, 1);  // 9 slots hold 8 records
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_FULL) + " at 7");
  Record(1);
  EXPECT_EQ(log_.back(), "status " + std::to_string(NBRK_ST_FULL) + " at 0");
  auto records = Poll();
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[6].arguments[0], 7u);
  EXPECT_EQ(records[7].code, kLost);
  EXPECT_EQ(records[7].arguments[0], 0u);
  Record(1, 0x81000010, 9);
  records = Poll();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, 0x81000010u);
}

}  // namespace
}  // namespace nimbra::testing
