// The gfx image behind the host link, driven by GfxHost: boot, a job
// through to its stamp, refused host input, the fatal message type, and
// with the progress check on a hung compute job detected and recovered.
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


// With the progress check every 1 ms (24,000 ticks), the main check at
// every tick and hang detection on, as a host configures them before the
// init data.
class BootedWithProgressCheck : public Booted {
 protected:
  void SetUp() override {
    std::string error;
    host = GfxHost::Boot(NB_IMAGE_DIR, [this](const std::string& l) { lines.push_back(l); }, &error, [](World& w) {
      World::Set<uint32_t>(w.config(), 0x328, kPeriod);
      World::Set<uint32_t>(w.config(), 0x324, 1);
      World::Set<uint32_t>(w.config(), 0x2fc, 1);
    });
    ASSERT_NE(host, nullptr) << error;
  }
  // A compute job (start, wait for its done event, finish, end) on a
  // channel of its own; the word its stamp goes to.
  uint64_t ComputeJob(uint32_t channel_id, uint32_t row, uint32_t value) {
    World& w = host->world();
    World::Channel ch = w.NewChannel(1, channel_id);
    const uint64_t word = w.NewWord();
    const uint64_t item = w.NewWork(3, row, value, w.NewGroup(row, 1), word);
    const World::StreamJob job = w.JobStream(3, w.NewWord(), value + 0x100, 0x1000 + row);
    w.UseStream(3, item, job.stream, job.bytes);
    w.Append(ch, item);
    w.PutWork(2, ch.va, ch.write, row, 2);
    w.Publish(2);
    return word;
  }
  // Host-clock periods settled, one at a time, until a line holds `text`;
  // 0 when none did within `most`.
  uint32_t PeriodsUntil(const std::string& text, uint32_t most) {
    for (uint32_t n = 1; n <= most; ++n) {
      if (!host->Settle(kPeriod)) return 0;
      if (Has(text)) return n;
    }
    return 0;
  }
  // The host's side of the recovery handshake: the fault state reset and
  // the report acknowledged in map queue +0x30.
  void Acknowledge() {
    World& w = host->world();
    World::Set<uint32_t>(w.fault_block(), 0, 0);
    World::Set<uint32_t>(w.map_queue(), 0x20, 0);
    World::Set<uint32_t>(w.map_queue(), 0x30, 1);
  }
  static constexpr uint32_t kPeriod = 24000;
  // The compute unit is judged at every 250th check: a frozen one is first
  // seen at the check after its start and stalled 250 checks later.
  static constexpr uint32_t kReportWithin = 251;
};

// A compute job whose start the GPU model hangs (no done event, its
// signatures frozen): the progress check marks the compute data master
// stalled and the recovery reports it (event record 4, statistics record
// 7) within 251 check periods, not before its 250th, waits for the host's
// acknowledgement, and
// compute work runs again afterwards.
TEST_F(BootedWithProgressCheck, AHungComputeJobIsReportedAndRecovered) {
  World& w = host->world();
  ASSERT_TRUE(host->Inject(GfxHost::kHangNext));
  const uint64_t hung = ComputeJob(0x91, 30, 0x51);
  const uint64_t stamp = World::Get<uint64_t>(w.map_queue(), 0x10);
  ASSERT_TRUE(host->Kick(2, 0));
  const uint32_t periods = PeriodsUntil("event 4 recovery:", kReportWithin);
  ASSERT_NE(periods, 0u) << "no recovery report within " << kReportWithin << " periods";
  EXPECT_GE(periods, 250u) << "judged before its 250th check";
  EXPECT_TRUE(Has("event 4 recovery: stamp " + Hex(stamp) + " row word 0x1e channel 0x91"));
  EXPECT_TRUE(Has("statistics 7:"));
  EXPECT_EQ(World::Get<uint32_t>(w.At(hung), 0), 0u) << "the hung job never ended";
  // The fault block names the compute data master and counts its stall.
  const uint8_t* fb = w.fault_block();
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x00), 2u);
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x28), 1u);
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x2c), 2u);
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x08 + 4 * 2), 1u);
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x14), 1u);
  // The handshake: +0x20 set and the stamp moved; the recovery waits for
  // the host, however long it takes.
  EXPECT_EQ(World::Get<uint32_t>(w.map_queue(), 0x20), 1u);
  EXPECT_EQ(World::Get<uint64_t>(w.map_queue(), 0x10), stamp + 1);
  ASSERT_TRUE(host->Settle(5 * kPeriod));
  EXPECT_EQ(World::Get<uint32_t>(w.map_queue(), 0x20), 1u);
  Acknowledge();
  ASSERT_TRUE(host->Settle());
  EXPECT_EQ(World::Get<uint32_t>(w.map_queue(), 0x30), 0u) << "the firmware took the acknowledgement";
  // The next compute job runs to its stamp, and no second report comes.
  lines.clear();
  const uint64_t next = ComputeJob(0x92, 31, 0x52);
  ASSERT_TRUE(host->Kick(2));
  EXPECT_EQ(World::Get<uint32_t>(w.At(next), 0), 0x52u);
  ASSERT_TRUE(host->Settle(2 * kReportWithin * kPeriod));
  EXPECT_FALSE(Has("event 4 recovery:"));
  EXPECT_EQ(World::Get<uint32_t>(fb, 0x14), 1u);
}

// A recovery the host asks for itself (endpoint 7 type 5 with the current
// recovery stamp) posts no report: only the handshake tells the host it
// ran. A stale stamp is ignored.
TEST_F(BootedWithProgressCheck, AHostAskedRecoveryPostsNoReport) {
  World& w = host->world();
  const uint64_t stamp = World::Get<uint64_t>(w.map_queue(), 0x10);
  ASSERT_TRUE(host->Send(5ull << 48 | ((stamp + 1) & 0xFFFFFFFFFFFull)));
  EXPECT_EQ(World::Get<uint64_t>(w.map_queue(), 0x10), stamp) << "a stale stamp is ignored";
  ASSERT_TRUE(host->Send(5ull << 48 | (stamp & 0xFFFFFFFFFFFull)));
  EXPECT_EQ(World::Get<uint32_t>(w.map_queue(), 0x20), 1u);
  EXPECT_EQ(World::Get<uint64_t>(w.map_queue(), 0x10), stamp + 1);
  EXPECT_EQ(World::Get<uint32_t>(w.fault_block(), 0x14), 1u);
  Acknowledge();
  ASSERT_TRUE(host->Settle());
  EXPECT_FALSE(Has("event 4 recovery:"));
  EXPECT_FALSE(Has("statistics 7:"));
  // Work runs after it.
  const uint64_t word = ComputeJob(0x93, 32, 0x53);
  ASSERT_TRUE(host->Kick(2));
  EXPECT_EQ(World::Get<uint32_t>(w.At(word), 0), 0x53u);
}
}  // namespace
}  // namespace host::gfx
