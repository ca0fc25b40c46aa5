// The gfx image behind the host link, driven by GfxHost: boot, a job
// through to its stamp, refused host input, the fatal message type.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/gfx_host.h"

namespace host::gfx {
namespace {

class Booted : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host = GfxHost::Boot(NB_IMAGE_DIR, [this](const std::string& l) { lines.push_back(l); }, &error);
    ASSERT_NE(host, nullptr) << error;
  }
  bool Has(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<GfxHost> host;
  std::vector<std::string> lines;
};

TEST_F(Booted, BannerAndReadyWord) {
  EXPECT_TRUE(Has("log 1 #0: GFX Drelby/Pelvar FW cold booted!"));
  EXPECT_TRUE(Has("log 1 #1: Pexim Firmware initializing"));
  EXPECT_EQ(World::Get<uint32_t>(host->world().host_control(), 0x7a28), 1u);
  // Region 3 mapped and written back.
  EXPECT_NE(World::Get<uint64_t>(host->world().config(), 0x1c0 + 3 * 24 + 8), 0u);
}

TEST_F(Booted, ComputeJobEndsWithItsStamp) {
  World& w = host->world();
  World::Channel ch = w.NewChannel(0, 1);
  const uint64_t word = w.NewWord();
  w.Append(ch, w.NewWork(3, 9, 0x33, w.NewGroup(1, 1), word));
  w.PutWork(2, ch.va, ch.write, 9, 2);
  w.Publish(2);
  ASSERT_TRUE(host->Kick(2));
  EXPECT_EQ(World::Get<uint32_t>(w.At(word), 0), 0x33u);
  EXPECT_EQ(World::Get<uint32_t>(w.At(ch.info), 0), 1u);
  EXPECT_TRUE(Has("trace 0x403"));
  EXPECT_TRUE(Has("event 1 stamps: mask 0x0:0x200"));
}

TEST_F(Booted, RefusedInputLeavesTheImageRunning) {
  World& w = host->world();
  w.PutWork(2, 0x40, 0, 1, 2);
  w.Publish(2);
  w.PutControl(11, 1, 999, 0);
  w.Publish(3);
  ASSERT_TRUE(host->Kick(2));
  ASSERT_TRUE(host->Send(3ull << 48 | 3));
  EXPECT_TRUE(Has("Channel VA_40 refused: channel not mapped"));
  EXPECT_TRUE(Has("Control command 11 refused: context 999"));
  // Still serving: a job after the refusals completes.
  World::Channel ch = w.NewChannel(0, 1);
  const uint64_t word = w.NewWord();
  w.Append(ch, w.NewWork(3, 2, 5, w.NewGroup(1, 1), word));
  w.PutWork(2, ch.va, ch.write, 2, 2);
  w.Publish(2);
  ASSERT_TRUE(host->Kick(2));
  EXPECT_EQ(World::Get<uint32_t>(w.At(word), 0), 5u);
}

TEST_F(Booted, UnknownMessageTypeStops) {
  host->Send(0x3eull << 48);
  EXPECT_EQ(host->AwaitHalt(), "halted: Unknown msg type!");
}

// The stop message is taken with the clock standing still: the halt is
// waited for, not raced by a clock step.
TEST_F(Booted, UnknownMessageTypeStopsWithoutTheClockMoving) {
  EXPECT_EQ(host->SendAndAwaitHalt(9ull << 48), "halted: Unknown msg type!");
}

// The image killed once it serves: a sleep's wait for its acknowledgement
// and a wait for the core's halt end because it died, and the driver has
// said so first.
TEST_F(Booted, ASleepAndAWaitForTheHaltEndWhenTheImageIsKilled) {
  std::mutex mutex;
  std::vector<std::string> said;
  HostDriver::SetEndReport([&](const std::string& line) {
    std::lock_guard lock(mutex);
    said.push_back(line);
  });
  ASSERT_EQ(kill(host->driver().pid(), SIGKILL), 0);
  EXPECT_FALSE(host->Sleep(0x201));
  EXPECT_EQ(host->AwaitHalt(), "the link closed");
  EXPECT_EQ(host->driver().end(), "died: killed by signal 9 (Killed)");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, std::vector<std::string>{"image gfx died: killed by signal 9 (Killed)"});
  }
  HostDriver::SetEndReport(nullptr);
}

}  // namespace
}  // namespace host::gfx
