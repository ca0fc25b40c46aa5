// The booted image under the simulated host driver: the shims' interrupts
// on the real kernel and board (the main loop copies nothing itself) move
// a transfer larger than a channel's page records, and the main loop
// sleeps between the host's messages and the shims' wake-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/bexlor_host.h"

namespace {

using bexlor::Message;
constexpr uint8_t kSpiTx = 20, kSpiRx = 21;
constexpr uint8_t kGuard = 0x5c;

TEST(BexlorImage, InterruptsMoveALargeTransferWhileTheMainLoopSleeps) {
  std::string error;
  auto host = host::bexlor::BexlorHost::Boot(NB_IMAGE_DIR, nullptr, &error);
  ASSERT_NE(host, nullptr) << error;
  host::HostDriver* driver = &host->driver();
  host::bexlor::Client& client = host->client();
  ASSERT_TRUE(client.SetUp({1, 0, 0, 0, 0, 0, 0, 0})) << client.error();
  const uint32_t tx = client.AddConfiguration(0, 1024, 256, 64), rx = client.AddConfiguration(0, 1024, 64, 1024);
  ASSERT_TRUE(client.Expect({kSpiTx, 1, bexlor::kConfigure, 0, tx}, bexlor::kAck)) << client.error();
  ASSERT_TRUE(client.Expect({kSpiRx, 1, bexlor::kConfigure, 0, rx}, bexlor::kAck)) << client.error();

  // 80 KB: twenty pages each way, more than the fifteen page records.
  const uint32_t n = 80 * 1024;
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + (i >> 10));
  const uint64_t t = *driver->AllocShared(n), r = *driver->AllocShared(n + 128) + 64;
  ASSERT_TRUE(driver->WriteShared(t, out.data(), n));
  const std::vector<uint8_t> guard(n + 128, kGuard);
  ASSERT_TRUE(driver->WriteShared(r - 64, guard.data(), guard.size()));
  const uint32_t td = client.AddDescriptor({{t, n / 2}, {t + n / 2, n / 2}});
  const uint32_t rd = client.AddDescriptor({{r, 5000}, {r + 5000, n - 5000}});
  ASSERT_TRUE(client.Expect({kSpiRx, 2, bexlor::kQueue, 0, rd}, bexlor::kAck)) << client.error();
  ASSERT_TRUE(client.Expect({kSpiTx, 1, bexlor::kQueue, 0, td}, bexlor::kAck)) << client.error();
  int completions = 0;
  while (completions < 2) {
    Message m;
    ASSERT_TRUE(client.Await(&m)) << client.error();
    if (m.type != bexlor::kComplete) continue;
    EXPECT_EQ(m.arg, n) << int{m.channel};
    ++completions;
  }
  std::vector<uint8_t> in(n + 128);
  ASSERT_TRUE(driver->ReadShared(r - 64, in.data(), in.size()));
  EXPECT_EQ(std::memcmp(in.data() + 64, out.data(), n), 0);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(in[i], kGuard);
    EXPECT_EQ(in[64 + n + i], kGuard);
  }

  std::vector<uint8_t> snapshot;
  ASSERT_TRUE(client.Snapshot(&snapshot)) << client.error();
  ASSERT_GE(snapshot.size(), bexlor::kPerfSnapshotBytes);
  uint32_t passes, sleeps;
  std::memcpy(&passes, snapshot.data() + 40, 4);
  std::memcpy(&sleeps, snapshot.data() + 44, 4);
  EXPECT_GT(sleeps, 0u);
  EXPECT_LT(sleeps, passes);
}

}  // namespace

namespace {

// The image's kdebug records carry time type 1: the host hears it before
// the first write-index notice once it says it is ready.
TEST(BexlorImage, TheTraceTellsTheHostItsTimeType) {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string error;
  auto host = host::bexlor::BexlorHost::Boot(
      NB_IMAGE_DIR,
      [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
      },
      &error);
  ASSERT_NE(host, nullptr) << error;
  host->diag().ShowTraceRecords(false);
  host->diag().DescribeTrace();
  host->diag().TraceReady();
  ASSERT_TRUE(host->diag().WaitTraceNotices(1));
  std::lock_guard<std::mutex> lock(mutex);
  bool told = false;
  for (const std::string& l : lines) told = told || l.find("time type 1") != std::string::npos;
  EXPECT_TRUE(told);
}

}  // namespace

namespace {

// The booted image has cleared the coprocessor-control wake bit (44) that
// the wrapper's start-up set.
TEST(BexlorImage, BootClearsTheWakeBit) {
  std::string error;
  auto host = host::bexlor::BexlorHost::Boot(NB_IMAGE_DIR, nullptr, &error);
  ASSERT_NE(host, nullptr) << error;
  ASSERT_TRUE(host->client().SetUp({1, 0, 0, 0, 0, 0, 0, 0})) << host->client().error();
  const host::Reply r = host->driver().ReadRegister(0x236150004ull);
  ASSERT_TRUE(r.ok()) << r.error();
  uint32_t high;
  std::memcpy(&high, r.data.data(), 4);
  EXPECT_EQ((high >> (44 - 32)) & 1, 0u);
  EXPECT_EQ((high >> (37 - 32)) & 1, 0u);  // not powered down either
}

}  // namespace
