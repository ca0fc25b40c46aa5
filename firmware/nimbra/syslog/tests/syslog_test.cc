// The syslog endpoint with the test as the host: the boot hand-over, the
// writer's cut and blocking rules, acknowledgements, malformed host input
// and the host's power states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../crashlog/tests/diag_fixture.h"
#include "host/nimbra/diagnostics.h"
#include "nimbra/syslog.h"

namespace nimbra::testing {
namespace {

constexpr uint64_t kRing = kHostMemory + 0x20000;
constexpr uint64_t kAck = uint64_t{1} << NBRK_SYSLOG_KIND_SHIFT;
constexpr uint64_t kGeometry = 0x0080000050000010;
constexpr uint64_t kRingRequest = 0x0010100000000000;

TEST(SyslogLocation, TheEndOfThePathAndTheLineFit23Characters) {
  char out[24];
  const std::string path = "firmware/drivers/dev_serial_x.cc";  // 32 characters
  _nbrk_syslog_location(out, ("a" + path).c_str(), 1234);
  EXPECT_EQ(std::string(out), (("a" + path).substr(33 - 18)) + ":1234");
  EXPECT_EQ(std::string(out).size(), 23u);
  _nbrk_syslog_location(out, "main.c", 7);
  EXPECT_STREQ(out, "main.c:7");
  _nbrk_syslog_location(out, nullptr, 12);
  EXPECT_STREQ(out, ":12");
}

class SyslogTest : public DiagTest {
 protected:
  // Up to the host's ring request, with `started` writing boot lines.
  void BringUpToRing(std::function<void()> started = {}) {
    BootImage([] { NBRK_syslog_init(); }, std::move(started));
    Greet();
    GiveCrashBuffer();
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
    ASSERT_EQ(Next(NBRK_EP_SYSLOG), kGeometry);
    ASSERT_EQ(Next(NBRK_EP_SYSLOG), kRingRequest);
  }
  // The whole bring-up, expecting `boot_lines` announcements.
  void BringUp(uint32_t boot_lines = 0, std::function<void()> started = {}) {
    BringUpToRing(std::move(started));
    Send(NBRK_EP_SYSLOG, kRing);
    for (uint32_t i = 0; i < boot_lines; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  }
  host::nimbra::SyslogEntry Entry(uint32_t index) {
    host::nimbra::SyslogEntry e;
    EXPECT_TRUE(host::nimbra::DecodeSyslogEntry(Host(kRing), NBRK_SYSLOG_REMOTE_ENTRIES * NBRK_SYSLOG_ENTRY_SIZE,
                                                NBRK_SYSLOG_REMOTE_ENTRIES, NBRK_SYSLOG_TEXT_SIZE, index, &e));
    return e;
  }
  void Write(int count, uint32_t flags = 0) {
    Do([this, count, flags] {
      for (int i = 0; i < count; ++i) {
        const nbrk_status_t status = NBRK_syslog_write(flags, "app.c", 10 + i, "line %d", i);
        if (status != NBRK_ST_OK) Log("write " + std::to_string(i) + " failed");
      }
      Log("written");
    });
  }
};

TEST_F(SyslogTest, BootLinesReachTheHostRingAfterTheHandOver) {
  BringUp(5, [this] {
    NBRK_syslog_write(0, "boot.c", 1, "booting %s", "now");
    NBRK_syslog_write(0, "/very/long/path/to/some/source/file.cc", 1234, "%s", std::string(100, 'x').c_str());
    NBRK_syslog_write(NBRK_SYSLOG_NON_BLOCKING, "boot.c", 3, "third");
    // The text holds 79 characters and its terminator: 80 are cut.
    NBRK_syslog_write(0, "boot.c", 4, "%s", std::string(79, 'y').c_str());
    NBRK_syslog_write(0, "boot.c", 5, "%s", std::string(80, 'z').c_str());
  });
  EXPECT_EQ(host::nimbra::FormatSyslogEntry(Entry(0)), "[boot.c:1] booting now");
  const auto cut = Entry(1);
  EXPECT_EQ(cut.flags, NBRK_SYSLOG_CUT);
  EXPECT_EQ(cut.text, std::string(79, 'x'));
  EXPECT_EQ(cut.location, "ome/source/file.cc:1234");  // 18 characters of the path
  EXPECT_EQ(Entry(2).flags, NBRK_SYSLOG_NON_BLOCKING);
  EXPECT_EQ(Entry(3).flags, 0u);
  EXPECT_EQ(Entry(3).text, std::string(79, 'y'));
  EXPECT_EQ(Entry(4).flags, NBRK_SYSLOG_CUT);
  EXPECT_EQ(Entry(4).text, std::string(79, 'z'));
  EXPECT_TRUE(Entry(5).unused());
  for (uint32_t i = 0; i < 5; ++i) Send(NBRK_EP_SYSLOG, kAck | i);
  EXPECT_EQ(_nbrk_syslog_state()->remote.read, 5u);
  EXPECT_TRUE(Entry(0).unused());
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(SyslogTest, TheLocalRingKeepsSevenLinesAndDropsTheEighth) {
  BringUp(7, [this] {
    for (int i = 0; i < 8; ++i)
      if (NBRK_syslog_write(0, "boot.c", i, "early %d", i) == NBRK_ST_FULL) Log("dropped " + std::to_string(i));
  });
  EXPECT_EQ(log_.front(), "dropped 7");
  EXPECT_EQ(Entry(6).text, "early 6");
  EXPECT_TRUE(Quiet());
}

TEST_F(SyslogTest, AFullHostRingBlocksAThreadWriterUntilAnAcknowledgement) {
  BringUp();
  Write(16);
  for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  EXPECT_TRUE(Quiet());  // one slot stays free: the writer waits
  EXPECT_EQ(log_.back(), "services ready");
  Send(NBRK_EP_SYSLOG, kAck | 0);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 15);
  EXPECT_EQ(log_.back(), "written");
  EXPECT_EQ(Entry(15).text, "line 15");
}

TEST_F(SyslogTest, ANonBlockingWriterDropsItsLineWhenTheRingIsFull) {
  BringUp();
  Write(15);
  for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  Write(1, NBRK_SYSLOG_NON_BLOCKING);
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(log_, (std::vector<std::string>{"services ready", "written", "write 0 failed", "written"}));
}

// An announcement that cannot go (the mailbox full, a writer that does not
// wait) drops its line: the entry is unused again, the writer hears it was
// dropped, and the host's acknowledgements of the others step the read
// index over it.
TEST_F(SyslogTest, ALineWhoseAnnouncementCannotGoIsDropped) {
  BringUp();
  Write(10, NBRK_SYSLOG_NON_BLOCKING);  // the mailbox takes eight
  EXPECT_EQ(log_, (std::vector<std::string>{"services ready", "write 8 failed", "write 9 failed", "written"}));
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  EXPECT_TRUE(Quiet());
  EXPECT_TRUE(Entry(8).unused());
  EXPECT_TRUE(Entry(9).unused());
  for (uint32_t i = 0; i < 8; ++i) Send(NBRK_EP_SYSLOG, kAck | i);
  EXPECT_EQ(_nbrk_syslog_state()->remote.read, 10u);
  EXPECT_EQ(_nbrk_syslog_state()->remote.write, 10u);
  Write(1);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 10);
  EXPECT_EQ(Entry(10).text, "line 0");
  EXPECT_FALSE(stopped()) << StopText();
}

// Kept as designed: acknowledging an entry that is not in use stops the
// image with the check's text, and the crash log holds it.
TEST_F(SyslogTest, AcknowledgingAnEntryTwiceStopsTheImage) {
  BringUp(1, [] { NBRK_syslog_write(0, "boot.c", 1, "one"); });
  Send(NBRK_EP_SYSLOG, kAck | 0);
  EXPECT_FALSE(stopped());
  Send(NBRK_EP_SYSLOG, kAck | 0);
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText().rfind("ASSERTION FAILED: dev_syslog_mbi.c:", 0), 0u) << StopText();
  EXPECT_NE(StopText().find("\tentry->type != SYSLOG_ENTRY_TYPE_UNUSED\n"), std::string::npos) << StopText();
  host::nimbra::CrashLog log;
  std::string error;
  ASSERT_TRUE(host::nimbra::DecodeCrashLog(Host(kCrashBuffer), NBRK_CRASHLOG_WANTED_BUFFER, &log, &error)) << error;
  EXPECT_NE(host::nimbra::FormatCrashLog(log).find("entry->type != SYSLOG_ENTRY_TYPE_UNUSED"), std::string::npos);
}

TEST_F(SyslogTest, MalformedHostMessagesAreLoggedNotTrusted) {
  BringUp();
  const uint64_t bad[] = {kAck | 16, kAck | 0xFFFFFFFF, kAck | 1000};
  for (uint32_t i = 0; i < 3; ++i) {
    Send(NBRK_EP_SYSLOG, bad[i]);
    ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  }
  EXPECT_EQ(Entry(0).text, "syslogd: Invalid entry acknowledged: 16");
  EXPECT_EQ(Entry(1).text, "syslogd: Invalid entry acknowledged: 4294967295");
  EXPECT_EQ(Entry(1).flags, NBRK_SYSLOG_NON_BLOCKING);  // written by the work thread
  Send(NBRK_EP_SYSLOG, uint64_t{3} << NBRK_SYSLOG_KIND_SHIFT | 5);
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 3);
  EXPECT_EQ(Entry(3).text, "syslogd: Unknown command received: 3");
  Send(NBRK_EP_SYSLOG, uint64_t{2} << NBRK_SYSLOG_KIND_SHIFT | uint64_t{0x55} << 35 | 6);
  EXPECT_EQ(_nbrk_syslog_state()->host_filter_low, 6u);
  EXPECT_EQ(_nbrk_syslog_state()->host_filter_high, 0x55u | 2u << 19);  // bits 61..35 hold the kind too
  EXPECT_TRUE(Quiet());
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(SyslogTest, AMisalignedHostRingIsRefused) {
  BringUpToRing([] { NBRK_syslog_write(0, "boot.c", 1, "kept"); });
  Send(NBRK_EP_SYSLOG, kRing + 2);
  EXPECT_TRUE(Quiet());  // still waiting for a ring
  EXPECT_FALSE(_nbrk_syslog_state()->remote_registered);
  Send(NBRK_EP_SYSLOG, kRing);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 0);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 1);
  EXPECT_EQ(Entry(0).text, "kept");
  EXPECT_EQ(Entry(1).text, "syslogd: Misaligned ring refused: 0x20020002");
}

// A ring the host gives while one is registered is refused: the entries
// announced in the first stay where the host reads and acknowledges them.
TEST_F(SyslogTest, ASecondHostRingIsRefused) {
  BringUp(1, [] { NBRK_syslog_write(0, "boot.c", 1, "kept"); });
  Send(NBRK_EP_SYSLOG, kRing + 0x1000);
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 1);
  EXPECT_EQ(Entry(1).text, "syslogd: Second ring refused: 0x20021000");
  EXPECT_EQ(_nbrk_syslog_state()->remote.physical, kRing);
  Send(NBRK_EP_SYSLOG, kAck | 0);
  Send(NBRK_EP_SYSLOG, kAck | 1);
  EXPECT_EQ(_nbrk_syslog_state()->remote.read, 2u);
  EXPECT_TRUE(Quiet());
  EXPECT_FALSE(stopped()) << StopText();
}

// Kept as designed: a ring that cannot be registered stops the image. One
// where no memory is is refused by the registration, so the image stops in
// the simulation instead of writing through nothing.
TEST_F(SyslogTest, AHostRingWhereNoMemoryIsStopsTheImage) {
  BringUpToRing();
  Send(NBRK_EP_SYSLOG, 0x3000'0000);
  EXPECT_TRUE(stopped());
  EXPECT_NE(StopText().find("NBRK_ST_IS_ERROR(status) == false"), std::string::npos) << StopText();
}

TEST_F(SyslogTest, TheWorkThreadNeverBlocksOnAFullRing) {
  BringUp();
  Write(15);
  for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  Send(NBRK_EP_SYSLOG, uint64_t{3} << NBRK_SYSLOG_KIND_SHIFT);  // its line is dropped, the thread goes on
  Send(NBRK_EP_SYSLOG, kAck | 0);
  EXPECT_EQ(_nbrk_syslog_state()->remote.read, 1u);
  EXPECT_TRUE(Quiet());
  EXPECT_FALSE(stopped()) << StopText();
}

// A drain returns once the host has acknowledged every entry, at once when
// nothing is waiting.
TEST_F(SyslogTest, ADrainWaitsUntilTheHostHasReadEveryEntry) {
  BringUp();
  auto drain = [this] { Log(NBRK_syslog_drain() == NBRK_ST_OK ? "drained" : "drain refused"); };
  Do(drain);
  EXPECT_EQ(log_.back(), "drained");
  Write(3);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  log_.clear();
  Do(drain);
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_SYSLOG, kAck | 0);
  Send(NBRK_EP_SYSLOG, kAck | 1);
  EXPECT_TRUE(log_.empty());
  Send(NBRK_EP_SYSLOG, kAck | 2);
  EXPECT_EQ(log_, std::vector<std::string>{"drained"});
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(SyslogTest, TheHostGoingDownHoldsItsAcknowledgementUntilEveryEntryIsRead) {
  BringUp(2, [] {
    NBRK_syslog_write(0, "boot.c", 1, "a");
    NBRK_syslog_write(0, "boot.c", 2, "b");
  });
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0));  // the host goes to state 1
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_SYSLOG, kAck | 0);
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_SYSLOG, kAck | 1);
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0));
  EXPECT_FALSE(_nbrk_syslog_state()->remote_in_use);
  Write(2);  // kept locally
  EXPECT_TRUE(Quiet());
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));  // awake again: the ring is asked for again
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kGeometry);
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kRingRequest);
  Send(NBRK_EP_SYSLOG, kRing);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 0);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 1);
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(Entry(1).text, "line 1");
}

TEST_F(SyslogTest, AfterASleepThatKeepsTheRingLinesAreAppendedAtTheHostsWriteIndex) {
  BringUp(2, [] {
    NBRK_syslog_write(0, "boot.c", 1, "a");
    NBRK_syslog_write(0, "boot.c", 2, "b");
  });
  Send(NBRK_EP_SYSLOG, kAck | 0);
  Send(NBRK_EP_SYSLOG, kAck | 1);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0x203));  // state 7 keeps the host ring
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0x203));
  Write(1);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));  // no geometry, no request: the ring is kept
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 2);
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(Entry(2).text, "line 0");
  EXPECT_FALSE(stopped()) << StopText();
}

// A sleep that keeps the host's ring (7), then one that does not (1): the
// ring is let go on the second step although it was no longer in use, so
// the next wake-up asks for a ring again instead of writing into the old
// one.
TEST_F(SyslogTest, AHostRingKeptAcrossASleepIsLetGoWhenTheHostGoesFurtherDown) {
  BringUp(1, [] { NBRK_syslog_write(0, "boot.c", 1, "a"); });
  Send(NBRK_EP_SYSLOG, kAck | 0);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0x203));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0x203));
  EXPECT_TRUE(_nbrk_syslog_state()->remote_registered);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0));
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 0));
  EXPECT_FALSE(_nbrk_syslog_state()->remote_registered);
  Write(1);
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kGeometry);
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kRingRequest);
  Send(NBRK_EP_SYSLOG, kRing);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 0);
  EXPECT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(Entry(0).text, "line 0");
  EXPECT_FALSE(stopped()) << StopText();
}

// A line written from an interrupt handler on the core: it never waits. It
// is flagged as written without blocking, announced at once, dropped when
// the host's ring is full, and skipped while a thread holds the rings.
class SyslogInterruptTest : public SyslogTest {
 protected:
  static constexpr unsigned kLine = 42;
  void ArmHandler() {
    Do([this] { Attach(); });
  }
  void Attach() {
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, kLine), [](void* self) {
      ClearLine(kLine);
      auto* test = static_cast<SyslogInterruptTest*>(self);
      test->irq_status_.push_back(NBRK_syslog_write(0, "irq.c", 5, "from the handler %zu", test->irq_status_.size()));
    }, this);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, kLine));
  }
  void Interrupt() {
    core().RaiseLine(kLine);
    Run();
  }
  std::vector<nbrk_status_t> irq_status_;
};

TEST_F(SyslogInterruptTest, AnInterruptWriterIsFlaggedDroppedOnAFullRingAndNeverWaits) {
  BringUp();
  ArmHandler();
  Interrupt();
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 0);
  EXPECT_EQ(Entry(0).flags, NBRK_SYSLOG_NON_BLOCKING);
  EXPECT_EQ(host::nimbra::FormatSyslogEntry(Entry(0)), "[irq.c:5] from the handler 0 (non-blocking)");
  Write(14);  // the ring's 15 usable entries are taken
  for (uint32_t i = 1; i < 15; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  Interrupt();
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(irq_status_.back(), NBRK_ST_FULL);
  EXPECT_TRUE(Entry(15).unused());
  Send(NBRK_EP_SYSLOG, kAck | 0);
  Interrupt();
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 15);
  EXPECT_EQ(Entry(15).text, "from the handler 2");
  EXPECT_EQ(irq_status_, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_FULL, NBRK_ST_OK}));
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(SyslogInterruptTest, AnInterruptWriterSkipsWhileAThreadWaitsForRoom) {
  BringUp();
  ArmHandler();
  Write(16);  // the 16th waits for an acknowledgement, holding the rings
  for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  Interrupt();
  EXPECT_EQ(irq_status_, (std::vector<nbrk_status_t>{NBRK_ST_BUSY}));
  EXPECT_TRUE(Quiet());
  Send(NBRK_EP_SYSLOG, kAck | 0);
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 15);
  EXPECT_EQ(log_.back(), "written");
  EXPECT_FALSE(stopped()) << StopText();
}

// The wake-up hand-over holds the rings while it copies the local lines and
// announces them: an interrupt writer meanwhile skips its line rather than
// leave it in the local ring that the hand-over has emptied.
TEST_F(SyslogInterruptTest, AnInterruptWriterSkipsWhileTheHandOverHoldsTheRings) {
  BootImage([] { NBRK_syslog_init(); }, [this] {
    Attach();
    for (int i = 0; i < 7; ++i) NBRK_syslog_write(0, "boot.c", i, "early %d", i);
  });
  Greet();
  GiveCrashBuffer();
  ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_IOP_POWER_ACK, 32));
  Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  Send(NBRK_EP_SYSLOG, kRing);  // the geometry and the request still fill two outbox slots
  Interrupt();  // the hand-over waits for outbox room
  EXPECT_EQ(irq_status_, (std::vector<nbrk_status_t>{NBRK_ST_BUSY}));
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kGeometry);
  ASSERT_EQ(Next(NBRK_EP_SYSLOG), kRingRequest);
  for (uint32_t i = 0; i < 7; ++i) ASSERT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | i);
  ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(_nbrk_syslog_state()->local.read, _nbrk_syslog_state()->local.write);  // nothing left behind
  Interrupt();
  EXPECT_EQ(Next(NBRK_EP_SYSLOG), NBRK_SYSLOG_NEW_ENTRY | 7);
  EXPECT_FALSE(stopped()) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
