// The management conversation, with the test as the host driver on the
// other end of the mailbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../mbi/tests/mailbox_fixture.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/mgmt.h"

namespace nimbra::testing {
namespace {

const nbrk_endpoint_desc kTable[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},   {2, 256, 0, "syslog"}, {3, 8, 0, "kdebug"},
    {4, 8, 0, "ioreporting"}, {6, 64, 0, "bexlor_msg"}, {0, 0, 0, nullptr},
};

constexpr uint64_t M(uint32_t type, uint64_t bits) { return NBRK_MGMT_MAKE(type, bits); }

class MgmtTest : public MailboxTest {
 protected:
  // Boots as a Nimbra image does: the wrapper's start-up, the power thread,
  // then main waits for the host to make its services ready.
  // `then` runs on main once the services are ready.
  void BootImage(std::function<void()> then = {}) {
    Boot(ImageMain(std::move(then)));
    Run();
  }

  std::function<void()> ImageMain(std::function<void()> then) {
    return [this, then] {
      EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
      EXPECT_EQ(NBRK_power_enable(0), NBRK_ST_OK);
      BecomeMainThread();
      NBRK_mgmt_wait_for_services();
      Log("services ready");
      if (then) then();
    };
  }

  // The image's next management message, after running it.
  uint64_t Next() {
    Run();
    auto m = HostReceive();
    if (!m) {
      ADD_FAILURE() << "no message from the image" << (stopped() ? ": stopped, " + StopText() : "");
      return 0;
    }
    EXPECT_EQ(m->first, 0u);
    return m->second;
  }

  void Host(uint64_t m) {
    ASSERT_TRUE(HostSend(0, m));
    Run();
  }

  void BringUp(std::function<void()> then = {}) {
    BootImage(std::move(then));
    Handshake();
  }

  void Handshake() {
    ASSERT_EQ(Next(), 0x00100000000A0003ull);  // hello, versions 3..10
    Host(M(NBRK_MGMT_HELLO_REPLY, uint64_t{0x12345} << 32 | 10u << 16 | 0x77));
    ASSERT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));  // endpoints 0, 1, 2, 3, 4, 6
    Host(M(NBRK_MGMT_BITMAP, 0x5F));
    ASSERT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 32));
    EXPECT_TRUE(log_.empty());
    Host(M(NBRK_MGMT_AP_POWER, 32));
    ASSERT_EQ(Next(), M(NBRK_MGMT_AP_POWER, 32));
    EXPECT_EQ(log_, (std::vector<std::string>{"services ready"}));
  }

  // After a wake from a sleep: the image's second hello, the host's reply
  // and endpoints, then the image's acknowledgement of the running state.
  void SecondHello() {
    ASSERT_EQ(Next(), 0x00100000000A0003ull);
    Host(M(NBRK_MGMT_HELLO_REPLY, 10u << 16));
    ASSERT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));
    Host(M(NBRK_MGMT_BITMAP, 0x5F));
    ASSERT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 32));
  }

  uint32_t EndpointFlags(uint32_t n) { return _nbrk_mbi_instance(0)->endpoints[n]->flags & NBRK_MBI_EP_STARTED; }
};

TEST_F(MgmtTest, StartUpGreetsTheHostAndStartsItsEndpoints) {
  BringUp();
  EXPECT_EQ(_nbrk_mgmt_endpoint()->state, NBRK_MGMT_ENDPOINTS_STARTED);
  EXPECT_EQ(_nbrk_mgmt_endpoint()->host_value, 0x12345u);
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 6u}) EXPECT_NE(EndpointFlags(n), 0u) << n;
  EXPECT_EQ(_nbrk_power.current, NBRK_POWER_RUNNING);
  // The endpoints are served by "nbrk_ep_work" at priority 57: above the
  // image's own threads, so no application thread of 56 or less holds off
  // the host's messages.
  uint64_t name = 0, priority = 0;
  NBRK_thread_get_attribute(_nbrk_ep_workloop.thread, NBRK_THREAD_ATTR_NAME, &name);
  NBRK_thread_get_attribute(_nbrk_ep_workloop.thread, NBRK_THREAD_ATTR_PRIORITY, &priority);
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "nbrk_ep_work");
  EXPECT_EQ(priority, 57u);
  EXPECT_FALSE(stopped()) << StopText();
}

// The host's value fills bits 51..32 of the hello reply: all 20 bits are
// kept, and the message's type above them is not.
TEST_F(MgmtTest, TheHelloReplyKeepsTheHostsTwentyBitValue) {
  BootImage();
  ASSERT_EQ(Next(), 0x00100000000A0003ull);
  Host(M(NBRK_MGMT_HELLO_REPLY, uint64_t{0xFFFFF} << 32 | 10u << 16 | 0x77));
  ASSERT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));
  EXPECT_EQ(_nbrk_mgmt_endpoint()->host_value, 0xFFFFFu);
  EXPECT_EQ(_nbrk_mgmt_endpoint()->last_hello_reply, 0x000A0077u);
  EXPECT_FALSE(stopped()) << StopText();
}

// The power thread "power" has a 2048-byte stack and runs its transitions
// at priority 63, above every other thread.
TEST_F(MgmtTest, ThePowerThreadRunsItsTransitionsAtTheTopPriority) {
  uint64_t stack = 0, priority = 0, name = 0;
  Boot([&] {
    EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
    EXPECT_EQ(NBRK_power_enable(0), NBRK_ST_OK);
    NBRK_thread_get_attribute(_nbrk_power.thread, NBRK_THREAD_ATTR_NAME, &name);
    NBRK_thread_get_attribute(_nbrk_power.thread, NBRK_THREAD_ATTR_STACK_SIZE, &stack);
    NBRK_thread_get_attribute(_nbrk_power.thread, NBRK_THREAD_ATTR_PRIORITY, &priority);
  });
  Run();
  EXPECT_STREQ(reinterpret_cast<const char*>(name), "power");
  EXPECT_EQ(stack, 2048u);
  EXPECT_EQ(priority, 63u);
}

TEST_F(MgmtTest, PingEndpointControlAndBitmaps) {
  BringUp();
  Host(M(NBRK_MGMT_PING, 0x12345678));
  EXPECT_EQ(Next(), 0x0040000012345678ull);
  Host(M(NBRK_MGMT_ENDPOINT, uint64_t{6} << 32 | 1));
  EXPECT_EQ(EndpointFlags(6), 0u);
  Host(M(NBRK_MGMT_ENDPOINT, uint64_t{6} << 32 | 2));
  EXPECT_NE(EndpointFlags(6), 0u);
  for (uint64_t n : {3u, 4u, 6u}) Host(M(NBRK_MGMT_ENDPOINT, n << 32 | 1));
  for (uint32_t n : {3u, 4u, 6u}) EXPECT_EQ(EndpointFlags(n), 0u) << n;
  Host(M(NBRK_MGMT_BITMAP, 0b1011000 | (uint64_t{1} << 40)));  // 3, 4, 6 and an absent 40
  for (uint32_t n : {3u, 4u, 6u}) EXPECT_NE(EndpointFlags(n), 0u) << n;
  Host(M(0, 0));
  Host(M(NBRK_MGMT_IOP_POWER_ACK, 5));
  Host(M(15, 1));
  Host(M(NBRK_MGMT_KEEP_AWAKE, 0));
  EXPECT_EQ(_nbrk_power.keep_awake, 2u);
  for (int i = 0; i < 4; ++i) Host(M(NBRK_MGMT_KEEP_AWAKE, 1));
  EXPECT_EQ(_nbrk_power.keep_awake, 0u);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(MgmtTest, WithoutKeepAwakeTheImageIdlesAndWakesForTheHost) {
  BringUp();
  EXPECT_EQ(_nbrk_power.idle_entries, 0u);  // the build holds one reference
  Host(M(NBRK_MGMT_KEEP_AWAKE, 1));
  EXPECT_EQ(_nbrk_power.keep_awake, 0u);
  EXPECT_EQ(_nbrk_power.entering, 9u);  // waiting for an interrupt in idle (state 9)
  const uint32_t entered = _nbrk_power.idle_entries;
  Host(M(NBRK_MGMT_PING, 7));
  EXPECT_EQ(Next(), M(NBRK_MGMT_PING_REPLY, 7));  // idle sends no acknowledgement of its own
  EXPECT_GT(_nbrk_power.idle_entries, entered);
  EXPECT_EQ(_nbrk_power.current, NBRK_POWER_RUNNING);
  Host(M(NBRK_MGMT_KEEP_AWAKE, 0));
  EXPECT_EQ(_nbrk_power.entering, NBRK_POWER_RUNNING);
  const uint32_t awake = _nbrk_power.idle_entries;
  Host(M(NBRK_MGMT_PING, 8));
  EXPECT_EQ(Next(), M(NBRK_MGMT_PING_REPLY, 8));
  EXPECT_EQ(_nbrk_power.idle_entries, awake);
  EXPECT_FALSE(HostReceive().has_value());
  EXPECT_FALSE(stopped()) << StopText();
}

// A core with retention idles in it; a wake from retention counts as a
// wake, a plain end of the wait does not.
TEST_F(MgmtTest, IdleWaitsInRetentionWhereTheCoreHasIt) {
  for (bool retention : {false, true}) {
    SCOPED_TRACE(retention ? "retention" : "no retention");
    ColdRestart(ImageMain({}));
    log_.clear();
    nimbra_port::SetAuxiliaryId(retention ? 0b1100 : 0);
    Run();
    Handshake();
    EXPECT_EQ(_nbrk_power.retention, retention);
    const uint32_t wakes = _arm_hb_wake_count;
    nimbra_port::InjectRetentionWake(true);
    Host(M(NBRK_MGMT_KEEP_AWAKE, 1));
    EXPECT_EQ(_nbrk_power.entering, NBRK_POWER_IDLE);
    Host(M(NBRK_MGMT_PING, 7));
    EXPECT_EQ(Next(), M(NBRK_MGMT_PING_REPLY, 7));
    EXPECT_EQ(_arm_hb_wake_count, wakes + (retention ? 1 : 0));
    nimbra_port::InjectRetentionWake(false);
    EXPECT_FALSE(stopped()) << StopText();
  }
}

TEST_F(MgmtTest, LowPowerAndBackAreAcknowledged) {
  BringUp();
  Host(M(NBRK_MGMT_IOP_POWER, 16));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 16));  // sent though the endpoints stopped
  EXPECT_EQ(_nbrk_power.current, NBRK_POWER_LOW);
  EXPECT_EQ(EndpointFlags(6), 0u);
  EXPECT_EQ(_nbrk_mgmt_endpoint()->state, NBRK_MGMT_DOWN);
  Host(M(NBRK_MGMT_IOP_POWER, 32));
  EXPECT_EQ(Next(), 0x00100000000A0003ull);  // a second hello
  Host(M(NBRK_MGMT_HELLO_REPLY, 10u << 16));
  EXPECT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));
  Host(M(NBRK_MGMT_BITMAP, 0x5F));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 32));
  EXPECT_FALSE(stopped()) << StopText();
}

// Callbacks that note each transition they are told of.
std::vector<std::string> g_told;

void Tell(void* name, uint32_t from, uint32_t to) {
  g_told.push_back(std::string(static_cast<const char*>(name)) + " " + std::to_string(from) + ">" +
                   std::to_string(to));
}
void TellNothing(void*, uint32_t, uint32_t) {}

// Registered A, then enough others for the list to grow, then B: going up
// A is told before B, going down B before A.
TEST_F(MgmtTest, PowerCallbacksAreToldInOrderGoingUpAndInReverseGoingDown) {
  g_told.clear();
  static char a[] = "A", b[] = "B";
  Boot([this] {
    EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
    EXPECT_EQ(NBRK_power_register_callback(nullptr, a), NBRK_ST_BAD_ARGUMENT);
    EXPECT_EQ(NBRK_power_register_callback(&Tell, a), NBRK_ST_OK);
    const uint32_t capacity = _nbrk_power.callback_capacity;
    while (_nbrk_power.callback_capacity == capacity) {
      ASSERT_EQ(NBRK_power_register_callback(&TellNothing, nullptr), NBRK_ST_OK);
    }
    EXPECT_EQ(NBRK_power_register_callback(&Tell, b), NBRK_ST_OK);
    EXPECT_EQ(NBRK_power_enable(0), NBRK_ST_OK);
    BecomeMainThread();
    NBRK_mgmt_wait_for_services();
    Log("services ready");
  });
  Run();
  Handshake();
  EXPECT_EQ(g_told, (std::vector<std::string>{"A 1>16", "B 1>16"}));
  g_told.clear();
  Host(M(NBRK_MGMT_IOP_POWER, 16));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 16));
  EXPECT_EQ(g_told, (std::vector<std::string>{"B 16>10", "A 16>10"}));
  g_told.clear();
  Host(M(NBRK_MGMT_IOP_POWER, 32));
  SecondHello();
  EXPECT_EQ(g_told, (std::vector<std::string>{"A 10>16", "B 10>16"}));
  EXPECT_FALSE(stopped()) << StopText();
}

// An AP callback during which the host asks for another state, as its
// receive handler would store it.
void AskAgainDuringTheCallback(void*, uint32_t from, uint32_t to) {
  g_told.push_back(std::to_string(from) + ">" + std::to_string(to));
  if (to == NBRK_POWER_RUNNING) _nbrk_power.ap_requested = NBRK_POWER_LOW;
}

// Each AP request gets its own callbacks and acknowledgement, also one that
// comes in while the previous one's callbacks run.
TEST_F(MgmtTest, AnApRequestDuringTheCallbacksOfTheLastIsAcknowledgedOnItsOwnTurn) {
  g_told.clear();
  Boot([this] {
    EXPECT_EQ(_nbrk_wrapper_start(kTable), NBRK_ST_OK);
    EXPECT_EQ(NBRK_power_register_ap_callback(&AskAgainDuringTheCallback, nullptr), NBRK_ST_OK);
    EXPECT_EQ(NBRK_power_enable(0), NBRK_ST_OK);
    BecomeMainThread();
    NBRK_mgmt_wait_for_services();
    Log("services ready");
  });
  Run();
  ASSERT_EQ(Next(), 0x00100000000A0003ull);
  Host(M(NBRK_MGMT_HELLO_REPLY, 10u << 16));
  ASSERT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));
  Host(M(NBRK_MGMT_BITMAP, 0x5F));
  ASSERT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 32));
  Host(M(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(Next(), M(NBRK_MGMT_AP_POWER, 32));
  EXPECT_EQ(Next(), M(NBRK_MGMT_AP_POWER, 16));
  EXPECT_EQ(g_told, (std::vector<std::string>{"1>16", "16>10"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"services ready"}));
  EXPECT_EQ(_nbrk_power.ap_acknowledged, NBRK_POWER_LOW);
  EXPECT_FALSE(stopped()) << StopText();
}

// The list cannot grow once the heap is spent: the image stops.
TEST_F(MgmtTest, APowerCallbackListThatCannotGrowStopsTheImage) {
  BringUp([this] {
    for (size_t size = 65536; size >= 16;) {
      if (NBRK_malloc(size) == nullptr) size /= 2;
    }
    for (int i = 0; i < 64; ++i) NBRK_power_register_callback(&TellNothing, nullptr);
    Log("all registered");
  });
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText().rfind("ASSERTION FAILED: power.c:", 0), 0u) << StopText();
  EXPECT_NE(StopText().find("\tNULL != handlers->callbacks\n"), std::string::npos) << StopText();
  EXPECT_EQ(log_, (std::vector<std::string>{"services ready"}));
}

// States above idle keep the processor's context, those below do not; idle
// keeps it only when retention is asked for and the core has it.
TEST_F(MgmtTest, OnlyStatesAboveIdleOrIdleInRetentionKeepTheContext) {
  for (bool core : {false, true}) {
    SCOPED_TRACE(core ? "core with retention" : "core without retention");
    ColdRestart(ImageMain({}));
    log_.clear();
    nimbra_port::SetAuxiliaryId(core ? 0b1100 : 0);
    Run();
    Handshake();
    const struct {
      uint32_t state;
      bool asked, keeps;
    } cases[] = {{1, true, false}, {8, true, false},  {9, false, false}, {9, true, core},
                 {10, false, true}, {16, false, true}, {11, false, true}};
    for (auto const& c : cases) {
      EXPECT_EQ(_nbrk_power_state_retains_context(c.state, c.asked), c.keeps) << c.state << " " << c.asked;
    }
  }
}

struct SleepCase {
  uint32_t wire, ack, state;
};

class MgmtSleepTest : public MgmtTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(MgmtSleepTest, SleepStatesAreAcknowledgedBeforeTheCorePowersDown) {
  const SleepCase& c = GetParam();
  BringUp();
  Host(M(NBRK_MGMT_IOP_POWER, c.wire));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, c.ack));
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "powered down in state " + std::to_string(c.state));
  // In the second family's sleep states the crash log stays reachable.
  EXPECT_EQ(EndpointFlags(1) != 0, c.state == 7 || c.state == 8);
  EXPECT_EQ(EndpointFlags(6), 0u);
}

INSTANTIATE_TEST_SUITE_P(WireCodes, MgmtSleepTest,
                         ::testing::Values(SleepCase{0, 0, 1}, SleepCase{1, 1, 3}, SleepCase{2, 1, 3},
                                           SleepCase{3, 3, 4}, SleepCase{0x201, 0x201, 8},
                                           SleepCase{0x202, 0x201, 8}, SleepCase{0x203, 0x203, 7}));

// A thread blocked on its endpoint and a counter in memory: what a warm
// resume must keep.
uint32_t g_counter;

void CountMessages() {
  for (;;) {
    nbrk_mbi_message m;
    if (NBRK_mbi_endpoint_receive_msg(NBRK_MBI_ADDRESS(0, 6), &m, NBRK_MBI_WAIT_FOREVER) != NBRK_ST_OK) continue;
    g_counter += static_cast<uint32_t>(m);
    MgmtTest::Self().Log("counted " + std::to_string(g_counter));
  }
}

class MgmtResumeTest : public MgmtTest, public ::testing::WithParamInterface<SleepCase> {
 protected:
  void BringUpCounting() {
    g_counter = 0;
    BringUp([this] { Spawn("count", 20, &CountMessages); });
    ASSERT_TRUE(HostSend(6, 5));
    Run();
    EXPECT_EQ(log_.back(), "counted 5");
  }
};

TEST_P(MgmtResumeTest, AWakeResumesTheSavedContextAndSaysHelloAgain) {
  const SleepCase& c = GetParam();
  BringUpCounting();
  const uint32_t wakes = _arm_hb_wake_count;
  Host(M(NBRK_MGMT_IOP_POWER, c.wire));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, c.ack));
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "powered down in state " + std::to_string(c.state));
  EXPECT_EQ(_arm_resume_flag, NBRK_ARCH_RESUME_MARKER);

  ASSERT_TRUE(WarmRestart());
  SecondHello();
  EXPECT_FALSE(stopped()) << StopText();
  EXPECT_EQ(_arm_hb_wake_count, wakes + 1);
  EXPECT_EQ(_arm_resume_flag, 0u);
  EXPECT_EQ(_nbrk_power.current, NBRK_POWER_RUNNING);
  EXPECT_EQ(_nbrk_power.target, NBRK_POWER_RUNNING);
  // The counting thread is still waiting on its endpoint, its count kept.
  ASSERT_TRUE(HostSend(6, 2));
  Run();
  EXPECT_EQ(log_.back(), "counted 7");
  // And the image sleeps and wakes again.
  Host(M(NBRK_MGMT_IOP_POWER, c.wire));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, c.ack));
  ASSERT_TRUE(WarmRestart());
  SecondHello();
  EXPECT_EQ(_arm_hb_wake_count, wakes + 2);
  EXPECT_FALSE(stopped()) << StopText();
}

INSTANTIATE_TEST_SUITE_P(SleepStates, MgmtResumeTest,
                         ::testing::Values(SleepCase{1, 1, 3}, SleepCase{3, 3, 4}, SleepCase{0x201, 0x201, 8},
                                           SleepCase{0x203, 0x203, 7}));

TEST_F(MgmtTest, AColdBootAfterAWipeStartsAfresh) {
  BringUp();
  Host(M(NBRK_MGMT_IOP_POWER, 0x201));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 0x201));
  ASSERT_TRUE(stopped());
  const uint32_t wakes = _arm_hb_wake_count;
  ColdRestart(ImageMain({}));  // a fresh machine: the saved context is gone
  log_.clear();
  Run();
  Handshake();
  EXPECT_EQ(_arm_hb_wake_count, wakes);
  EXPECT_EQ(_arm_resume_flag, 0u);
  EXPECT_FALSE(stopped()) << StopText();
}

TEST_F(MgmtTest, AMarkerWithoutAResumeAddressStopsTheRestart) {
  BringUp();
  Host(M(NBRK_MGMT_IOP_POWER, 0x201));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 0x201));
  _arm_resume_address = nullptr;
  ASSERT_TRUE(WarmRestart());
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "resume without a saved context");
}

TEST_F(MgmtTest, OnlyAPoweredDownCoreRestartsWarm) {
  BringUp();
  EXPECT_FALSE(WarmRestart());  // running
  Host(M(NBRK_MGMT_IOP_POWER, 0));
  EXPECT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 0));
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "powered down in state 1");
  EXPECT_NE(_arm_resume_flag, NBRK_ARCH_RESUME_MARKER);  // off saves nothing
  EXPECT_FALSE(WarmRestart());
}

// A synchronous error stays survivable (the Drelby device's hook resumes
// it) until the management endpoint is up: the hello accepted and bit 0 of
// the host's value set.
struct SErrorCase {
  uint32_t host_value;
  uint32_t state;  // put in the record before the error, 0 to keep it
  uint32_t survives;
};

class MgmtSErrorTest : public MgmtTest, public ::testing::WithParamInterface<SErrorCase> {};

void TakeSErrorOnAMessage() {
  for (;;) {
    nbrk_mbi_message m;
    if (NBRK_mbi_endpoint_receive_msg(NBRK_MBI_ADDRESS(0, 6), &m, NBRK_MBI_WAIT_FOREVER) != NBRK_ST_OK) continue;
    nimbra_port::SetErrorControl(0x4);
    simcore::Exception serror;
    serror.exception_class = simcore::ExceptionClass::kSError;
    serror.description = "SError";
    simcore::Core::Current()->TakeException(serror);
    MgmtTest::Self().Log("resumed");
  }
}

TEST_P(MgmtSErrorTest, AnSErrorIsResumedOnlyWhileTheManagementEndpointIsNotUp) {
  const SErrorCase& c = GetParam();
  BootImage([this] { Spawn("serror", 20, &TakeSErrorOnAMessage); });
  ASSERT_EQ(Next(), 0x00100000000A0003ull);
  Host(M(NBRK_MGMT_HELLO_REPLY, uint64_t{c.host_value} << 32 | 10u << 16));
  ASSERT_EQ(Next(), M(NBRK_MGMT_BITMAP, 0x5F));
  Host(M(NBRK_MGMT_BITMAP, 0x5F));
  ASSERT_EQ(Next(), M(NBRK_MGMT_IOP_POWER_ACK, 32));
  Host(M(NBRK_MGMT_AP_POWER, 32));
  ASSERT_EQ(Next(), M(NBRK_MGMT_AP_POWER, 32));
  if (c.state != 0) _nbrk_mgmt_endpoint()->state = c.state;
  ASSERT_TRUE(HostSend(6, 1));
  Run();
  EXPECT_EQ(stopped(), c.survives == 0) << StopText();
  EXPECT_EQ(log_.back() == "resumed", c.survives != 0);
  if (c.survives == 0) {
    EXPECT_EQ(StopText().rfind("Exception: ESR class 0x2f", 0), 0u) << StopText();
  }
}

INSTANTIATE_TEST_SUITE_P(ManagementStates, MgmtSErrorTest,
                         ::testing::Values(SErrorCase{0x12345, 0, 0}, SErrorCase{0x12344, 0, 1},
                                           SErrorCase{0x12345, NBRK_MGMT_HELLO_SENT, 1},
                                           SErrorCase{0x12345, NBRK_MGMT_HELLO_ACCEPTED, 0}));

struct MalformedCase {
  uint64_t message;
  const char* text;
};

class MgmtMalformedTest : public MgmtTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MgmtMalformedTest, MalformedHostMessagesStopTheImageWithTheirText) {
  BringUp();
  Host(GetParam().message);
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MgmtMalformedTest,
    ::testing::Values(MalformedCase{M(NBRK_MGMT_PING_REPLY, 1), "MGMT msg=0x40000000000001 st=80000003\n"},
                      MalformedCase{M(9, 0), "MGMT msg=0x90000000000000 st=8000000b\n"},
                      MalformedCase{M(NBRK_MGMT_HELLO, 0), "MGMT msg=0x10000000000000 st=8000000b\n"},
                      MalformedCase{M(NBRK_MGMT_IOP_POWER, 0x204), "MGMT msg=0x60000000000204 st=80000001\n"},
                      MalformedCase{M(NBRK_MGMT_ENDPOINT, uint64_t{6} << 32 | 3),
                                    "MGMT msg=0x50000600000003 st=80000001\n"},
                      MalformedCase{M(NBRK_MGMT_ENDPOINT, uint64_t{5} << 32 | 2),
                                    "MGMT msg=0x50000500000002 st=8000000c\n"},
                      MalformedCase{M(NBRK_MGMT_ENDPOINT, uint64_t{0x406} << 32 | 2),
                                    "MGMT msg=0x50040600000002 st=8000000c\n"},  // interface 4 is absent
                      MalformedCase{M(NBRK_MGMT_AP_POWER, 32), "Invalid AP power: 16\n"}));

TEST_F(MgmtTest, ARefusedVersionStopsTheImage) {
  BootImage();
  ASSERT_EQ(Next(), 0x00100000000A0003ull);
  Host(M(NBRK_MGMT_HELLO_REPLY, 9u << 16 | 10));
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "MGMT msg=0x2000000009000a st=8000000b\n");
}

}  // namespace
}  // namespace nimbra::testing
