// The booted Bexlor image behind the host link, its diagnostics answered
// by BexlorHost: the buffers handed out at power-up, a message log and a
// forced stop taken while channels run (the crash log with Bexlor's text),
// and sleeps with a byte-exact transfer after every wake.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/bexlor_host.h"

namespace host::bexlor {
namespace {

using ::bexlor::Message;
constexpr uint8_t kSpiTx = 20, kSpiRx = 21, kMcaRx = 41, kUartTx = 60;

class BootedBexlor : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = BexlorHost::Boot(NB_IMAGE_DIR, nullptr, &error);
    ASSERT_NE(host_, nullptr) << error;
    Client& c = host_->client();
    ASSERT_TRUE(c.SetUp({1, 1, 1, 0, 0, 0, 0, 0})) << c.error();
    const uint32_t tx = c.AddConfiguration(0, 1024, 256, 64), rx = c.AddConfiguration(0, 1024, 64, 1024);
    for (uint8_t ch : {kSpiTx, kUartTx}) ASSERT_TRUE(c.Expect({ch, 1, ::bexlor::kConfigure, 0, tx}, ::bexlor::kAck));
    for (uint8_t ch : {kSpiRx, kMcaRx}) ASSERT_TRUE(c.Expect({ch, 1, ::bexlor::kConfigure, 0, rx}, ::bexlor::kAck));
  }

  Client& client() { return host_->client(); }
  nimbra::DiagnosticsHost& diag() { return host_->diag(); }

  // `n` bytes through SPI0 looped back, out of one segment and into two:
  // they come back exactly, the guards around them untouched.
  void Loopback(uint32_t n, uint8_t tag) {
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 29 + tag);
    Client& c = client();
    const uint64_t t = c.Buffer(n, &out), r = c.Buffer(n);
    ASSERT_TRUE(c.Expect({kSpiRx, tag, ::bexlor::kQueue, 0, c.AddDescriptor({{r, n / 3}, {r + n / 3, n - n / 3}})},
                         ::bexlor::kAck))
        << c.error();
    ASSERT_TRUE(c.Expect({kSpiTx, tag, ::bexlor::kQueue, 0, c.AddDescriptor({{t, n}})}, ::bexlor::kAck)) << c.error();
    std::vector<Message> done;
    ASSERT_TRUE(c.Completions({{kSpiTx, tag}, {kSpiRx, tag}}, &done)) << c.error();
    for (const Message& m : done) EXPECT_EQ(m.arg, n);
    EXPECT_EQ(c.Read(r, n), out);
    EXPECT_TRUE(c.GuardsIntact(r, n));
  }

  // MCA0_RX running a repeating buffer, UART0_TX paused in a long one.
  void KeepChannelsActive(uint8_t tag) {
    Client& c = client();
    const uint64_t r = c.Buffer(2048), t = c.Buffer(64 * 1024);
    ASSERT_TRUE(c.Expect({kMcaRx, tag, ::bexlor::kQueue, ::bexlor::kQueueRepeat, c.AddDescriptor({{r, 2048}})},
                         ::bexlor::kAck));
    ASSERT_TRUE(c.Expect({kUartTx, tag, ::bexlor::kQueue, 0, c.AddDescriptor({{t, 64 * 1024}})}, ::bexlor::kAck));
    ASSERT_TRUE(c.Expect({kUartTx, tag, ::bexlor::kPause, 0, 0}, ::bexlor::kAck));
  }

  // Bexlor's own text of the crash log in the host's buffer.
  std::string CrashText(nimbra::CrashLog* log) {
    std::string error;
    EXPECT_TRUE(diag().ReadCrashLog(log, &error)) << error;
    return host::bexlor::CrashText(*log);
  }

  static void ExpectChannelsListed(const std::string& text) {
    const size_t inactive = text.find("---Inactive Endpoints---\n");
    ASSERT_NE(inactive, std::string::npos) << text;
    const std::string active = text.substr(0, inactive), rest = text.substr(inactive);
    EXPECT_EQ(active.rfind("---Active Endpoints---\n", 0), 0u) << text;
    for (const char* want : {"Endpoint(41) : MCA0_RX\n", "Endpoint(60) : UART0_TX\n", "Endpoint State kStateActive\n",
                             "Endpoint State kStatePaused\n", "EP Message Log\n"}) {
      EXPECT_NE(active.find(want), std::string::npos) << want;
    }
    for (const char* want : {"Endpoint(20) : SPI0_TX\n", "Endpoint(21) : SPI0_RX\n", "Shim states:\n", "Index 14: D2M\n",
                             "MCA0_RX : Enabled\n", "UART0_TX : Disabled\n"}) {
      EXPECT_NE(rest.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(rest.find("Endpoint State"), std::string::npos) << "inactive channels have no state dump";
  }

  std::unique_ptr<BexlorHost> host_;
};

TEST_F(BootedBexlor, PowerUpHandsOutTheDiagnosticsBuffers) {
  EXPECT_TRUE(diag().CrashBufferBlank());
  nimbra::IoReportingBuffer reports;
  std::string error;
  ASSERT_TRUE(diag().ReadReports(&reports, &error)) << error;
  EXPECT_EQ(reports.count, 10u);
  EXPECT_NE(reports.Find("NBDutyCl"), nullptr);
  // The kdebug ring is read over the link once the host says it is ready.
  diag().DescribeTrace();
  diag().TraceReady();
  ASSERT_TRUE(diag().WaitTraceNotices(1));
  Loopback(5000, 2);
  diag().TraceReady();
  EXPECT_TRUE(diag().WaitTraceNotices(2));
}

TEST_F(BootedBexlor, MessageLogListsRunningChannelsAndTheImageRunsOn) {
  KeepChannelsActive(3);
  diag().Send(1, 64, "message log");
  ASSERT_TRUE(diag().WaitCrashLogs(1));
  nimbra::CrashLog log;
  const std::string text = CrashText(&log);
  EXPECT_EQ(log.header.type(), 0x40u);
  ExpectChannelsListed(text);
  // Still running: both endpoints answer and the channels stop in order.
  EXPECT_TRUE(host_->mgmt().Ping(0x64));
  std::vector<Message> r;
  ASSERT_TRUE(client().Request({kMcaRx, 4, ::bexlor::kStop, 0, 0}, 3, &r)) << client().error();
  EXPECT_EQ(r[1].tag, 3);
  EXPECT_EQ(r[2].type, ::bexlor::kComplete);
  ASSERT_TRUE(client().Request({kUartTx, 4, ::bexlor::kStop, 0, 0}, 3, &r)) << client().error();
  Loopback(3000, 5);
}

TEST_F(BootedBexlor, ForcedStopLogsTheRunningChannelsAndStops) {
  KeepChannelsActive(3);
  diag().Send(1, 34, "stop");
  ASSERT_TRUE(diag().WaitCrashLogs(1));
  nimbra::CrashLog log;
  const std::string text = CrashText(&log);
  EXPECT_EQ(log.header.type(), 0x22u);
  const nimbra::CrashSection* kernel = log.Find("Cstr");
  ASSERT_NE(kernel, nullptr);
  ASSERT_GE(kernel->payload.size(), 16u);
  EXPECT_EQ(std::memcmp(kernel->payload.data() + 4, "Message Log", 12), 0);
  // The coprocessor-control device, started with the wrapper, has its
  // section: six status words.
  const nimbra::CrashSection* control = log.Find("CdrC");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->payload.size(), 48u);
  ExpectChannelsListed(text);
  host_->driver().SendMessage(mgmt::kEndpoint, mgmt::Ping(0x22));
  EXPECT_FALSE(host_->driver().WaitMessage(std::chrono::milliseconds(300), mgmt::kEndpoint));
}

// Every sleep the host may ask for, and back: the configured channels
// move bytes exactly after the wake. A sleep that gives the crash log's
// buffer up (3 and 4) has it asked for again at power-up.
struct SleepCase {
  uint32_t wire;
  uint32_t state;
};

class BexlorSleep : public BootedBexlor, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(BexlorSleep, TransfersAreByteExactAfterTheWake) {
  Loopback(6000, 2);
  ASSERT_TRUE(host_->Sleep(GetParam().wire)) << host_->error();
  ASSERT_TRUE(host_->Wake()) << host_->error();
  EXPECT_TRUE(host_->mgmt().Ping(GetParam().state));
  Loopback(20000, 3);
  EXPECT_TRUE(diag().CrashBufferBlank());
  ASSERT_TRUE(host_->Sleep(GetParam().wire)) << host_->error();
  ASSERT_TRUE(host_->Wake()) << host_->error();
  Loopback(9000, 4);
}

INSTANTIATE_TEST_SUITE_P(States, BexlorSleep,
                         ::testing::Values(SleepCase{0x201, 8}, SleepCase{0x203, 7}, SleepCase{3, 4}, SleepCase{1, 3}),
                         [](const auto& info) { return "State" + std::to_string(info.param.state); });

// The image killed before its bring-up and once it serves: the boot, a
// request's wait for its acknowledgement and a wait for the core's state
// end because it died, and the driver has said so first.
TEST(BexlorImageEnd, TheBootARequestAndAWaitForTheCoreEndWhenTheImageIsKilled) {
  std::mutex mutex;
  std::vector<std::string> said;
  HostDriver::SetEndReport([&](const std::string& line) {
    std::lock_guard lock(mutex);
    said.push_back(line);
  });
  for (bool booted : {false, true}) {
    SCOPED_TRACE(booted ? "once it serves" : "before the bring-up");
    {
      std::lock_guard lock(mutex);
      said.clear();
    }
    std::string error;
    std::unique_ptr<HostDriver> driver = HostDriver::LaunchOnHostClock(NB_IMAGE_DIR "/bexlor", &error);
    ASSERT_NE(driver, nullptr) << error;
    const pid_t pid = driver->pid();
    if (!booted) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
    }
    std::unique_ptr<BexlorHost> host = BexlorHost::Boot(std::move(driver), nullptr, &error);
    EXPECT_EQ(host != nullptr, booted) << error;
    if (host) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      EXPECT_FALSE(host->client().Expect({kSpiTx, 1, ::bexlor::kConfigure, 0, 0}, ::bexlor::kAck));
      EXPECT_FALSE(host->AwaitCore(CoreState::kHalted));
      EXPECT_EQ(host->driver().end(), "died: killed by signal 9 (Killed)");
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, std::vector<std::string>{"image bexlor died: killed by signal 9 (Killed)"});
  }
  HostDriver::SetEndReport(nullptr);
}

}  // namespace
}  // namespace host::bexlor
