#include <gtest/gtest.h>

#include <cstring>

#include "mailbox_fixture.h"
#include "nimbra/mgmt.h"

namespace nimbra::testing {
namespace {

// Application endpoints only: no work loop, the test starts what it needs.
const nbrk_endpoint_desc kTable[] = {
    {6, 8, 0, "app"},
    {7, 2, 0, "small"},
    {9, 4, 0, "handled"},
    {0, 0, 0, nullptr},
};

constexpr nbrk_mbi_address kApp = NBRK_MBI_ADDRESS(0, 6);

class MbiTest : public MailboxTest {
 protected:
  // Boots, builds instance 0, enables it and runs `body` as the main thread.
  void BootWith(std::function<void()> body, bool start_app = true) {
    Boot([this, body, start_app] {
      EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
      EXPECT_EQ(_nbrk_mbi_enable(0, 1), NBRK_ST_OK);
      if (start_app) _nbrk_mbi_endpoint_start(kApp);
      BecomeMainThread();
      body();
    });
  }
};

TEST_F(MbiTest, AddressesNameAnInstanceAndAnEndpoint) {
  BootWith([] {
    uint64_t m;
    struct Case {
      nbrk_mbi_address address;
      nbrk_status_t status;
    } cases[] = {
        {NBRK_MBI_ADDRESS(1, 6), NBRK_ST_NOT_FOUND},  // 0x0106: no instance 1
        {NBRK_MBI_ADDRESS(0, 5), NBRK_ST_NOT_FOUND},  // no endpoint 5
        {NBRK_MBI_ADDRESS(0, 200), NBRK_ST_NOT_FOUND},
        {kApp, NBRK_ST_EMPTY},
    };
    for (const Case& c : cases) EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(c.address, &m, 0), c.status) << c.address;
    EXPECT_EQ(_nbrk_mbi_instance(0)->endpoint_bitmap, (1u << 6) | (1u << 7) | (1u << 9));
    EXPECT_EQ(_nbrk_mbi_instance(0)->kind, NBRK_MAILBOX_KIND_128);
    EXPECT_EQ(_nbrk_mbi_create(0, kTable, &_NBRK_dev_mailbox_inbox, &_NBRK_dev_mailbox_outbox), NBRK_ST_ALREADY);
    // A second start finds instance 0 and keeps it, started endpoint and all.
    nbrk_mbi_instance* const built = _nbrk_mbi_instance(0);
    EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_ALREADY);
    EXPECT_EQ(_nbrk_mbi_instance(0), built);
    EXPECT_NE(built->endpoints[6]->flags & NBRK_MBI_EP_STARTED, 0u);
    EXPECT_NE(built->flags & NBRK_MBI_STARTED, 0u);
    EXPECT_EQ(_nbrk_mbi_enable(1, 1), NBRK_ST_NOT_FOUND);
    EXPECT_EQ(NBRK_mbi_create_log(0, 0, ~0u), NBRK_ST_BAD_ARGUMENT);
    _nbrk_mbi_enable(0, 0);
    EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 1, 0), NBRK_ST_NOT_READY);
    EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, 0), NBRK_ST_NOT_READY);
  });
  Run();
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(MbiTest, SendingWaitsForTheEndpointToStart) {
  BootWith(
      [this] {
        const nbrk_mbi_address small = NBRK_MBI_ADDRESS(0, 7);
        EXPECT_EQ(NBRK_mbi_endpoint_send_msg(small, 1, 0), NBRK_ST_NOT_READY);
        EXPECT_EQ(NBRK_mbi_endpoint_send_msg(small, 2, 500), NBRK_ST_NOT_READY);
        LogAt("gave up");
        Spawn("starter", 20, [small] {
          NBRK_scheduler_pause(1000);
          _nbrk_mbi_endpoint_start(small);
        });
        EXPECT_EQ(NBRK_mbi_endpoint_send_msg(small, 3, NBRK_MBI_WAIT_FOREVER), NBRK_ST_OK);
        LogAt("sent");
      },
      false);
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"gave up@500", "sent@1500"}));
  auto m = HostReceive();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->first, 7u);
  EXPECT_EQ(m->second, 3u);
  EXPECT_FALSE(HostReceive().has_value());
}

TEST_F(MbiTest, ReceivingTakesQueuedMessagesAndTimesOut) {
  BootWith([this] {
    uint64_t m = 0;
    EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, 0), NBRK_ST_EMPTY);
    EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, 250), NBRK_ST_TIMEOUT);
    LogAt("timed out");
    EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, NBRK_MBI_WAIT_FOREVER), NBRK_ST_OK);
    Log("got " + std::to_string(m));
    EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, 10), NBRK_ST_OK);
    Log("got " + std::to_string(m));
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"timed out@250"}));
  ASSERT_TRUE(HostSend(6, 41));
  ASSERT_TRUE(HostSend(6, 42));
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"timed out@250", "got 41", "got 42"}));
}

// The boot context before the first thread cannot block: a receive that
// would wait there takes what is queued or gives the semaphore's answer,
// and so does a send that would wait for room in the outbox, instead of
// asking again for ever.
TEST_F(MbiTest, AWaitWhereNoThreadCanBlockAnswersAtOnce) {
  Boot([] {
    EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
    EXPECT_EQ(_nbrk_mbi_enable(0, 1), NBRK_ST_OK);
    _nbrk_mbi_endpoint_start(kApp);
    uint64_t m = 0;
    for (uint32_t timeout : {250u, NBRK_MBI_WAIT_FOREVER}) {
      EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, timeout), NBRK_ST_BAD_ARGUMENT) << timeout;
      const uint64_t queued = 40 + timeout % 7;
      ASSERT_EQ(_nbrk_fifo_put(&_nbrk_mbi_instance(0)->endpoints[6]->queue, &queued), NBRK_ST_OK);
      EXPECT_EQ(NBRK_mbi_endpoint_receive_msg(kApp, &m, timeout), NBRK_ST_OK) << timeout;
      EXPECT_EQ(m, queued);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, i, 0), NBRK_ST_OK);
    for (uint32_t timeout : {250u, NBRK_MBI_WAIT_FOREVER})
      EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 8, timeout), NBRK_ST_BAD_ARGUMENT) << timeout;
    BecomeMainThread();
  });
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(HostReceive(), std::make_pair(6u, i));
  EXPECT_FALSE(HostReceive().has_value());
}

TEST_F(MbiTest, TheMailboxKindShapesTheMessage) {
  // Kinds 1, 2 and 18 carry one 64-bit word: the endpoint in bits 63..56,
  // the payload cut to bits 55..0, both ways; any kind but those and 256
  // cannot send.
  BootWith([] {
    for (uint32_t kind : {1u, 2u, 18u}) {
      _nbrk_mbi_instance(0)->kind = kind;
      EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 0xAB00000000001230ull + kind, 0), NBRK_ST_OK) << kind;
    }
    for (uint32_t kind : {0u, 3u, 255u, 257u}) {
      _nbrk_mbi_instance(0)->kind = kind;
      EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 1, 0), NBRK_ST_BUS_ERROR) << kind;
    }
    _nbrk_mbi_instance(0)->kind = 18;
  });
  Run();
  for (uint32_t kind : {1u, 2u, 18u}) {
    auto m = HostReceive();
    ASSERT_TRUE(m.has_value()) << kind;
    EXPECT_EQ(m->first, 0u);
    EXPECT_EQ(m->second, 0x0600000000001230ull + kind);
  }
  EXPECT_FALSE(HostReceive().has_value());
  ASSERT_TRUE(HostSend(0, 0x06FF000000000042ull));
  Run();
  nbrk_mbi_message got = 0;
  EXPECT_EQ(_nbrk_fifo_get(&_nbrk_mbi_instance(0)->endpoints[6]->queue, &got), NBRK_ST_OK);
  EXPECT_EQ(got, 0xFF000000000042ull);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(MbiTest, AQueueHoldsItsCapacityAndOneMoreStopsTheImage) {
  BootWith([] {});
  Run();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(HostSend(6, i));
    Run();
  }
  EXPECT_FALSE(stopped()) << StopText();
  ASSERT_TRUE(HostSend(6, 8));
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "MBI queue overflow:app");
}

bool Consume(void* context, nbrk_mbi_message payload) {
  *static_cast<uint64_t*>(context) += payload;
  return payload != 0;
}

TEST_F(MbiTest, HandlersConsumeInTheInterruptAndUnknownEndpointsAreDropped) {
  static uint64_t consumed;
  consumed = 0;
  BootWith([] { EXPECT_EQ(NBRK_mbi_endpoint_attach(NBRK_MBI_ADDRESS(0, 9), &Consume, &consumed), NBRK_ST_OK); });
  Run();
  HostSend(9, 5);
  HostSend(9, 0);  // refused by the handler: queued
  HostSend(5, 77);
  Run();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(consumed, 5u);
  nbrk_mbi_instance* in = _nbrk_mbi_instance(0);
  EXPECT_NE(in->flags & NBRK_MBI_UNKNOWN_ENDPOINT, 0u);
  EXPECT_FALSE(_nbrk_fifo_is_empty(&in->endpoints[9]->queue));
  EXPECT_TRUE(_nbrk_fifo_is_empty(&in->endpoints[6]->queue));
}

TEST_F(MbiTest, AFullOutboxRefusesOrTimesOut) {
  BootWith([this] {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, i, 0), NBRK_ST_OK);
    EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 8, 0), NBRK_ST_FULL);
    EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 8, 300), NBRK_ST_TIMEOUT);
    LogAt("timed out");
    EXPECT_EQ(NBRK_mbi_endpoint_send_msg(kApp, 9, NBRK_MBI_WAIT_FOREVER), NBRK_ST_OK);
    Log("sent");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"timed out@300"}));
  ASSERT_TRUE(HostReceive().has_value());  // room for one
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"timed out@300", "sent"}));
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(MbiTest, TheMessageLogFeedsTheMailboxCrashLogSection) {
  BootWith([] {
    EXPECT_EQ(NBRK_mbi_create_log(0, 4, 1u << 6), NBRK_ST_OK);
    for (uint64_t i = 1; i <= 3; ++i) NBRK_mbi_endpoint_send_msg(kApp, i, 0);
    NBRK_mbi_endpoint_send_msg(NBRK_MBI_ADDRESS(0, 7), 99, 0);  // not logged (and not started)
  });
  Run();
  HostSend(6, 0x44);
  HostSend(6, 0x55);
  Run();
  uint8_t out[28 + 24 * 4 + 10] = {};
  EXPECT_EQ(_nbrk_mbi_crashlog_dump(out, 27), 0u);
  ASSERT_EQ(_nbrk_mbi_crashlog_dump(out, sizeof out), 28u + 24 * 4);
  uint32_t header[7];
  std::memcpy(header, out, sizeof header);
  EXPECT_EQ(header[5], 5u);     // five messages logged
  EXPECT_EQ(header[4], 4u);     // no remote side
  nbrk_mbi_log_entry e[4];
  std::memcpy(e, out + 28, sizeof e);
  const uint64_t payloads[] = {2, 3, 0x44, 0x55};  // the oldest of the four left
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e[i].endpoint, 6u);
    EXPECT_EQ(e[i].payload, payloads[i]);
    EXPECT_EQ(e[i].stamp & 3, i < 2 ? 0u : 1u);
  }
  EXPECT_EQ(_nbrk_mbi_crashlog_dump(out, 28 + 24 + 23), 28u + 24);
}

}  // namespace
}  // namespace nimbra::testing
