// I/O reporting and the platform statistics with the test as the host:
// the buffer hand-over, the ten reports, refreshes, names, room, malformed
// host messages, and "Csta" in the crash log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../crashlog/tests/diag_fixture.h"
#include "host/nimbra/diagnostics.h"
#include "nimbra/ioreporting.h"

namespace nimbra::testing {
namespace {

constexpr uint64_t kBuffer = kHostMemory + 0x40000;
constexpr uint64_t kHostAck = uint64_t{2} << 54;
constexpr uint64_t kHostRefresh = uint64_t{1} << 54;
const std::vector<std::string> kKeys = {"NBDutyCl", "NBSlpCnt", "NBWakCnt", "NBOnOfft", "NBHPFREE",
                                        "NBHPALL",  "NBSTKU",   "NBSTKA",   "NBThExTt", "NBThPDTt"};

uint64_t Seven(void*) { return 7; }
uint64_t Counter(void* calls) { return ++*static_cast<uint64_t*>(calls); }
uint64_t Bucket(void*, uint32_t index) { return index; }

class IoReportingTest : public DiagTest {
 protected:
  void BootToBuffer(uint32_t thread_slots = 0) {
    static uint32_t slots;
    slots = thread_slots;
    BootImage([] {
      NBRK_ioreporting_init();
      NBRK_platform_stats_init(slots);
    });
    Greet();
    GiveCrashBuffer();
    ASSERT_EQ(Next(NBRK_EP_IOREPORTING), nbrk_mbi_buffer_word(0, NBRK_IOREPORTING_BUFFER_SIZE));
  }
  void AckReports(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(Next(NBRK_EP_IOREPORTING), 0x0080000000000000u) << i;  // kind 2: a report added
      Send(NBRK_EP_IOREPORTING, kHostAck);
    }
  }
  // `reports`: how many of the ten fit the buffer.
  void BringUp(uint32_t thread_slots = 0, size_t reports = 10) {
    BootToBuffer(thread_slots);
    Send(NBRK_EP_IOREPORTING, nbrk_mbi_buffer_word(kBuffer, NBRK_IOREPORTING_BUFFER_SIZE));
    ASSERT_EQ(Next(NBRK_EP_IOREPORTING), 0x00C0000000000000u);  // kind 3: the buffer is ready
    AckReports(reports);
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  }
  host::nimbra::IoReportingBuffer Reports() {
    host::nimbra::IoReportingBuffer b;
    std::string error;
    EXPECT_TRUE(host::nimbra::DecodeIoReporting(Host(kBuffer), NBRK_IOREPORTING_BUFFER_SIZE, &b, &error)) << error;
    return b;
  }
  nbrk_status_t status_ = 0;
};

TEST_F(IoReportingTest, TheTenReportsWithTheirKeysAndLayouts) {
  BringUp();
  const auto b = Reports();
  ASSERT_EQ(b.count, 10u);
  std::vector<std::string> keys;
  for (const auto& r : b.reports) keys.push_back(host::nimbra::PackedName(r.key));
  EXPECT_EQ(keys, kKeys);
  EXPECT_EQ(b.Find("NBDutyCl")->values[0].value, 100u);  // before any sleep
  EXPECT_EQ(b.Find("NBDutyCl")->subgroup, "Duty cycle");
  EXPECT_EQ(b.Find("NBDutyCl")->group, "Power");
  EXPECT_EQ(b.Find("NBHPALL")->values[0].value, kHeapBytes);
  EXPECT_LT(b.Find("NBHPFREE")->values[0].value, kHeapBytes);
  const auto* onoff = b.Find("NBOnOfft");
  ASSERT_EQ(onoff->values.size(), 2u);
  EXPECT_EQ(host::nimbra::PackedName(onoff->values[1].name), "On");
  const auto* run = b.Find("NBThExTt");
  EXPECT_EQ(run->type, 2u);
  ASSERT_EQ(run->count, 34u);  // 32 thread slots, SVC, IRQ
  EXPECT_EQ(host::nimbra::PackedName(run->values[32].name), "SVC");
  EXPECT_EQ(host::nimbra::PackedName(run->values[33].name), "IRQ");
  EXPECT_EQ(run->group, "Performance");
  const auto* stack = b.Find("NBSTKA");
  ASSERT_EQ(stack->count, 33u);  // then the boot stack
  EXPECT_EQ(stack->values[32].value, 4096u);
  EXPECT_EQ(host::nimbra::PackedName(stack->values[0].name), "nbrk_ep_");  // a thread name, cut to 8
  EXPECT_FALSE(stopped()) << StopText();
}

// Every report's type, group, name and state count as the host reads them.
TEST_F(IoReportingTest, EachReportsGroupNameAndCount) {
  BringUp();
  struct Case {
    const char* key;
    uint32_t type;
    const char* group;
    const char* name;
    uint32_t count;
  };
  const Case cases[] = {
      {"NBDutyCl", 1, "Power", "Duty cycle", 1},
      {"NBSlpCnt", 1, "Power", "Sleep count", 1},
      {"NBWakCnt", 1, "Power", "Wake count", 1},
      {"NBOnOfft", 2, "Power", "Power state", 2},
      {"NBHPFREE", 1, "Power", "Free heap", 1},
      {"NBHPALL", 1, "Power", "Total heap", 1},
      {"NBSTKU", 2, "Used stack", "Used stack", 33},
      {"NBSTKA", 2, "Total stack", "Total stack", 33},
      {"NBThExTt", 2, "Performance", "Thread time", 34},
      {"NBThPDTt", 2, "Performance", "IRQ disabled ti", 34},  // the 16-byte field keeps 15 and its end
  };
  const auto b = Reports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto* r = b.Find(c.key);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->group, c.group);
    EXPECT_EQ(r->subgroup, c.name);
    EXPECT_EQ(r->count, c.count);
    EXPECT_EQ(r->values.size(), c.count);
  }
}

// The per-thread reports have one state per thread slot: the configured
// count when it is in 1..256, else 32. With 256 the two performance
// reports find no room left in the buffer.
struct SlotCase {
  uint32_t configured, states;
  size_t reports;
};
class IoReportingSlotsTest : public IoReportingTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(IoReportingSlotsTest, TheThreadSlotCountIsClampedTo32) {
  const SlotCase c = GetParam();
  BringUp(c.configured, c.reports);
  const auto b = Reports();
  ASSERT_NE(b.Find("NBSTKU"), nullptr);
  EXPECT_EQ(b.Find("NBSTKU")->count, c.states + 1);
  if (c.reports == 10) {
    EXPECT_EQ(b.Find("NBThExTt")->count, c.states + 2);
  }
  EXPECT_EQ(b.count, c.reports);
  EXPECT_FALSE(stopped()) << StopText();
}

INSTANTIATE_TEST_SUITE_P(Counts, IoReportingSlotsTest,
                         ::testing::Values(SlotCase{1, 1, 10}, SlotCase{256, 256, 8}, SlotCase{257, 32, 10}));

// A report that takes the buffer's last byte is taken; one more finds no
// room.
TEST_F(IoReportingTest, AReportThatFillsTheBufferIsTaken) {
  BringUp();
  static const nbrk_ioreport_descriptor simple = {NBRK_ioreporting_name("TSTsimpl"), NBRK_IOREPORT_SIMPLE, 0, "Test", "simple", 0, 1};
  Do([&] { status_ = NBRK_ioreporting_add_simple(&simple, &Seven, nullptr); });
  AckReports(1);
  ASSERT_EQ(status_, NBRK_ST_OK);
  const uint64_t left = NBRK_IOREPORTING_BUFFER_SIZE - _nbrk_ioreporting_view().used;
  ASSERT_EQ((left - 80) % 16, 0u);
  const nbrk_ioreport_descriptor histogram = {NBRK_ioreporting_name("TSThisto"), NBRK_IOREPORT_HISTOGRAM, 0, "Test", "histogram", 0,
                                              static_cast<uint32_t>((left - 80) / 16)};
  Do([&] { status_ = NBRK_ioreporting_add_histogram(&histogram, &Bucket, nullptr); });
  AckReports(1);
  EXPECT_EQ(status_, NBRK_ST_OK);
  EXPECT_EQ(_nbrk_ioreporting_view().used, NBRK_IOREPORTING_BUFFER_SIZE);
  EXPECT_EQ(Reports().count, 12u);
  const nbrk_ioreport_descriptor one = {NBRK_ioreporting_name("TSTone"), NBRK_IOREPORT_HISTOGRAM, 0, "Test", "one", 0, 1};
  Do([&] { status_ = NBRK_ioreporting_add_histogram(&one, &Bucket, nullptr); });
  EXPECT_EQ(status_, NBRK_ST_NO_MEMORY);
  EXPECT_TRUE(Quiet());
}

TEST_F(IoReportingTest, ARefreshRecomputesTheValuesAndStampsTheTime) {
  BringUp();
  static uint64_t calls = 0;
  static const nbrk_ioreport_descriptor counter = {NBRK_ioreporting_name("TSTcount"), NBRK_IOREPORT_SIMPLE, 0, "Test", "counter", 0, 1};
  Do([] { NBRK_ioreporting_add_simple(&counter, &Counter, &calls); });
  AckReports(1);
  const uint64_t before = Reports().time;
  EXPECT_EQ(Reports().Find("TSTcount")->values[0].value, 1u);
  Send(NBRK_EP_IOREPORTING, kHostRefresh);
  EXPECT_EQ(Next(NBRK_EP_IOREPORTING), 0x0040000000000000u);  // kind 1: the reports refreshed
  EXPECT_GE(Reports().time, before);
  EXPECT_EQ(Reports().Find("TSTcount")->values[0].value, 2u);
  EXPECT_EQ(Reports().count, 11u);
}

TEST_F(IoReportingTest, ReportsNeedRoomAndNamesNeedStates) {
  BringUp();
  const uint64_t left = NBRK_IOREPORTING_BUFFER_SIZE - _nbrk_ioreporting_view().used;
  ASSERT_EQ((left - 16 - 88 - 80) % 16, 0u);
  const uint32_t buckets = static_cast<uint32_t>((left - 16 - 88 - 80) / 16);
  static const nbrk_ioreport_descriptor simple = {NBRK_ioreporting_name("TSTsimpl"), NBRK_IOREPORT_SIMPLE, 0, "Test", "simple", 0, 1};
  const nbrk_ioreport_descriptor histogram = {NBRK_ioreporting_name("TSThisto"), NBRK_IOREPORT_HISTOGRAM, 0, "Test", "histogram", 0, buckets};
  Do([&] { status_ = NBRK_ioreporting_add_simple(&simple, &Seven, nullptr); });
  AckReports(1);
  EXPECT_EQ(status_, NBRK_ST_OK);
  Do([&] { status_ = NBRK_ioreporting_add_histogram(&histogram, &Bucket, nullptr); });
  AckReports(1);
  EXPECT_EQ(status_, NBRK_ST_OK);
  EXPECT_EQ(NBRK_IOREPORTING_BUFFER_SIZE - _nbrk_ioreporting_view().used, 16u);
  Do([&] { status_ = NBRK_ioreporting_add_simple(&simple, &Seven, nullptr); });
  EXPECT_EQ(status_, NBRK_ST_NO_MEMORY);
  EXPECT_TRUE(Quiet());
  const auto b = Reports();
  EXPECT_EQ(b.count, 12u);
  EXPECT_EQ(b.Find("TSTsimpl")->values[0].value, 7u);
  EXPECT_EQ(b.Find("TSThisto")->values[buckets - 1].value, buckets - 1);

  struct NameCase {
    const char* key;
    uint32_t index;
    nbrk_status_t status;
  };
  for (const NameCase& c : {NameCase{"NBOnOfft", 1, NBRK_ST_OK}, {"NBOnOfft", 2, NBRK_ST_BAD_ARGUMENT},
                            {"NBOnOfft", 0xFFFFFFFF, NBRK_ST_BAD_ARGUMENT}, {"NBDutyCl", 0, NBRK_ST_NOT_SUPPORTED},
                            {"NoSuchKy", 0, NBRK_ST_NOT_FOUND}}) {
    Do([&] { status_ = NBRK_ioreporting_set_state_name(NBRK_ioreporting_name(c.key), c.index, "twelve chars"); });
    EXPECT_EQ(status_, c.status) << c.key << " " << c.index;
  }
  const auto after = Reports();
  const auto* onoff = after.Find("NBOnOfft");
  EXPECT_EQ(host::nimbra::PackedName(onoff->values[1].name), "twelve c");
  EXPECT_EQ(onoff->flags & 1, 1u);
}

// The thread-time reports read the trace kit: main's 290 us of work, 40 of
// them with interrupts masked, show under its name after a refresh, as do
// the 60 us of a thread made after the reports were added; the supervisor
// calls and the mailbox interrupts count their entries.
TEST_F(IoReportingTest, TheThreadTimesShowWhatTheThreadsDid) {
  BringUp();
  Do([] {
    simcore::Core::Current()->AdvanceClock(250 * kTicksPerUs);
    const uint32_t irq = NBRK_disable_interrupts();
    simcore::Core::Current()->AdvanceClock(40 * kTicksPerUs);
    NBRK_restore_interrupts(irq);
    NBRK_thread_create("late", [](void*) {
      simcore::Core::Current()->AdvanceClock(60 * kTicksPerUs);
      for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
    }, nullptr, nullptr, 2048, 20);
  });
  Send(NBRK_EP_IOREPORTING, kHostRefresh);
  ASSERT_EQ(Next(NBRK_EP_IOREPORTING), NBRK_IOREPORTING_REFRESHED);
  const auto b = Reports();
  const auto state = [&](const char* key, const std::string& name) {
    for (const auto& v : b.Find(key)->values)
      if (host::nimbra::PackedName(v.name) == name) return v;
    ADD_FAILURE() << key << " has no state " << name;
    return host::nimbra::IoReportValue{};
  };
  EXPECT_EQ(state("NBThExTt", "main").value, 290u);
  EXPECT_GT(state("NBThExTt", "main").second, 0u);  // switched to
  EXPECT_EQ(state("NBThPDTt", "main").value, 40u);
  EXPECT_EQ(state("NBThExTt", "late").value, 60u);
  EXPECT_EQ(state("NBSTKA", "late").value, 2048u);
  EXPECT_GT(state("NBThExTt", "SVC").second, 0u);
  EXPECT_GT(state("NBThExTt", "IRQ").second, 0u);
  uint64_t total = 0;
  for (const auto& v : b.Find("NBThExTt")->values) total += v.value;
  EXPECT_LE(total, b.time);
  EXPECT_FALSE(stopped()) << StopText();
}

// Going to state 7 keeps the host's buffer.
TEST_F(IoReportingTest, StateSevenKeepsTheBuffer) {
  BringUp();
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 0x203));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 0x203));
  EXPECT_NE(_nbrk_ioreporting_view().buffer, nullptr);
}

// State 10 gives the buffer up, and the way back up asks for a new one.
TEST_F(IoReportingTest, StateTenGivesTheBufferUpAndAsksAgainOnTheWayUp) {
  BringUp();
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 16));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 16));
  EXPECT_EQ(_nbrk_ioreporting_view().buffer, nullptr);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER, 32));
  Greet();  // the endpoints start again
  GiveCrashBuffer();
  EXPECT_EQ(Next(NBRK_EP_IOREPORTING), nbrk_mbi_buffer_word(0, NBRK_IOREPORTING_BUFFER_SIZE));
  Send(NBRK_EP_IOREPORTING, nbrk_mbi_buffer_word(kBuffer, NBRK_IOREPORTING_BUFFER_SIZE));
  EXPECT_EQ(Next(NBRK_EP_IOREPORTING), 0x00C0000000000000u);
  AckReports(kKeys.size());
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
  EXPECT_EQ(Reports().count, 10u);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(IoReportingTest, ABufferSmallerThanTheLayoutIsRefused) {
  BootToBuffer();
  Send(NBRK_EP_IOREPORTING, nbrk_mbi_buffer_word(kBuffer, 0x1000));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));  // no reports, no overrun
  EXPECT_EQ(_nbrk_ioreporting_view().buffer, nullptr);
  EXPECT_EQ(HostRead<uint64_t>(kBuffer + 0x1000), 0u);
  Send(NBRK_EP_IOREPORTING, kHostRefresh);
  EXPECT_TRUE(Quiet());
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(IoReportingTest, ABufferWhereNoMemoryIsIsRefused) {
  BootToBuffer();
  Send(NBRK_EP_IOREPORTING, nbrk_mbi_buffer_word(0x3000'0000, NBRK_IOREPORTING_BUFFER_SIZE));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
  EXPECT_EQ(_nbrk_ioreporting_view().buffer, nullptr);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(IoReportingTest, UnexpectedHostMessagesChangeNothing) {
  BringUp();
  for (uint64_t m : {kHostAck, uint64_t{0xD} << 52, uint64_t{0xF} << 52 | 5, kHostAck | 123})
    Send(NBRK_EP_IOREPORTING, m);
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(Reports().count, 10u);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(IoReportingTest, TheCrashLogCarriesThePowerCounters) {
  BringUp();
  Send(NBRK_EP_CRASHLOG, NBRK_CRASHLOG_MSG_LOG);
  ASSERT_EQ(Next(NBRK_EP_CRASHLOG), nbrk_mbi_buffer_word(kCrashBuffer, NBRK_CRASHLOG_WANTED_BUFFER));
  host::nimbra::CrashLog log;
  std::string error;
  ASSERT_TRUE(host::nimbra::DecodeCrashLog(Host(kCrashBuffer), NBRK_CRASHLOG_WANTED_BUFFER, &log, &error)) << error;
  const auto* csta = log.Find("Csta");
  ASSERT_NE(csta, nullptr);
  EXPECT_EQ(csta->value, 256u);
  EXPECT_EQ(csta->payload.size(), 32u);
  EXPECT_EQ(csta->payload[16], 100);
  size_t count = 0;
  for (const auto& s : log.sections) count += host::nimbra::TagText(s.tag) == "Csta";
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace nimbra::testing
