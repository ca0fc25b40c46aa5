// The kdebug trace with the test as the host: the ring's description,
// notices and consumption, filters, reset, malformed host input, and the
// pause before a sleep.
#include <gtest/gtest.h>

#include <vector>

#include "../../crashlog/tests/diag_fixture.h"
#include "host/nimbra/diagnostics.h"
#include "nimbra/kdebug.h"

namespace nimbra::testing {
namespace {

constexpr uint64_t H(uint32_t type, uint64_t argument = 0) { return uint64_t{type} << 48 | argument; }
constexpr uint64_t M(uint64_t type, uint64_t argument) { return NBRK_KDEBUG_MESSAGE(type, argument); }

class KdebugTest : public DiagTest {
 protected:
  void BringUp(uint32_t entries = 1024) {
    BootImage({}, [entries] { EXPECT_EQ(NBRK_kdebug_init(entries), NBRK_ST_OK); });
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
  void Record(uint32_t n, uint32_t code = 0x81000010) {
    Do([this, n, code] {
      for (uint32_t i = 0; i < n; ++i) {
        const nbrk_status_t status = _nbrk_kdebug_record(code, 1, i);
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
};

TEST_F(KdebugTest, TheRingIsDescribedWithTheSlotsItReallyHas) {
  BringUp();
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_DESCRIBE));
  const uint64_t ring = Next(NBRK_EP_KDEBUG);
  EXPECT_EQ(ring >> 48, NBRK_KDEBUG_MSG_RING);
  EXPECT_EQ(ring & 0xFFFFFF, 1025u);
  EXPECT_EQ(Next(NBRK_EP_KDEBUG) >> 48, NBRK_KDEBUG_MSG_FILTER);
  EXPECT_EQ(_nbrk_kdebug_view().slots, 1025u);
}

TEST_F(KdebugTest, NoticesConsumptionAndReadyAgain) {
  BringUp();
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

TEST_F(KdebugTest, AClassWhoseFilterBitIsClearIsNotRecorded) {
  BringUp();
  Ready();
  const uint32_t code = 0x81000008;
  _nbrk_kdebug_view().filter[code >> 19] &= static_cast<uint8_t>(~(1u << ((code >> 16) & 7)));
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_FILTER_CHANGED));
  Record(1, code);
  EXPECT_EQ(log_.back(), "status 2 at 0");
  EXPECT_TRUE(soc::Bus::Current()->cache_log().Invalidated(reinterpret_cast<uintptr_t>(_nbrk_kdebug_view().filter),
                                                           NBRK_KDEBUG_FILTER_SIZE));
}

TEST_F(KdebugTest, ResetStopAndStart) {
  BringUp();
  Ready();
  ASSERT_EQ(Next(NBRK_EP_KDEBUG), M(NBRK_KDEBUG_MSG_WRITE_INDEX, 0));
  Record(5);
  Send(NBRK_EP_KDEBUG, H(NBRK_KDEBUG_HOST_RESET));
  EXPECT_EQ(_nbrk_kdebug_view().write, 0u);
  EXPECT_EQ(_nbrk_kdebug_view().ring[4].time, 0u);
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

}  // namespace
}  // namespace nimbra::testing
