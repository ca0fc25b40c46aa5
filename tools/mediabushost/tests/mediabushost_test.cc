// Two media-bus images in two processes under the simulated host: the
// whole scenario, and what the transcript shows of each of its steps.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>

#include "host/yomble/media_bus_commands.h"
#include "host/yomble/ring_host.h"
#include "scenario.h"

namespace {

using host::yomble::MediaBusHost;
using host::yomble::RingInitialise;
using namespace host::yomble::mbus;

size_t Count(std::string const& text, std::string const& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class MediaBusProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(host_.Start(NB_IMAGE_DIR "/yomble-mediabus", &why)) << why;
  }
  std::string Transcript() {
    std::lock_guard lock(mutex_);
    return transcript_;
  }

  std::mutex mutex_;
  std::string transcript_;
  // What the host says and what it sees, in one transcript.
  mediabushost::Say say_ = [this](std::string const& line) {
    std::lock_guard lock(mutex_);
    transcript_ += line;
  };
  MediaBusHost host_{say_};
};

// What the transcript must show of each step, and how often.
struct Checkpoint {
  char const* text;
  size_t times;  // 0: at least once
};

constexpr Checkpoint kCheckpoints[] = {
    // 1. The start-up: the logger's synchronous pool and its log.
    {"A| [host] SHAREDMALLOC 0x10000 bytes, word 0x4c4f47 -> ", 1},
    {"log lines drained from TERMINAL", 1},
    // 2. The debug agent.
    {"command 0x04 done: root handle", 0},
    {"command 0x1b done: environment handle", 1},
    {"command 0x07 done: handle", 1},
    {"command 0x09 done: handle", 1},
    // 3. A command answered in place.
    {"IO report 0x7006 answered in place", 0},
    // 4. Host buffers.
    {"BUF_H2T single buffer", 0},
    {"(lending, 4 buffer(s) [pool 5 tag 0x2000", 1},
    {"-> recycled (1 buffer(s) of pool 6 in flight, nothing on BUF_T2H)", 1},
    {"0x30000000): delivery, 1 buffer(s) [pool 5 tag 0x2000", 1},
    {"reads host buffer 0x", 1},
    {"0x10000007): give pin 7, 2 buffer(s) [pool 5 tag 0x2002", 1},
    {"user data 6 bytes \"give 1\"", 1},
    // 5. The media bus.
    {"A -> B: remap handle", 16},
    {"B -> A: remap answer handle", 16},
    {"A -> B: ping \"hello DMBus\\n\"", 1},
    {"B -> A: ping answer \"hello DMBus ACK\\n\"", 1},
    {"B -> A: ping \"hello DMBus\\n\"", 1},
    {"A -> B: ping answer \"hello DMBus ACK\\n\"", 1},
    {"A -> B: buffer message to SAP 3, 1 buffer(s) [handle", 2},
    {"B -> A: buffer message to SAP 4, 1 buffer(s) [receiver's", 2},
    {"payload 14 bytes \"frame 1 from A\"", 1},
    {"malformed (short), 20 bytes", 1},
    {"malformed (bad buffer count)", 1},
    // 6. Unmaps, frees, unset.
    {"A -> B: unmap handle", 16},
    {"B -> A: unmap answer handle", 16},
    {"A reports 35 answer(s) taken", 1},
    // The dump bundle.
    {"\"isp-dump\", 1792 bytes, 1 file(s)", 1},
    {"isp/regs/bank0 (16 of 64 bytes): \"CTRL=0x00000011\\n\"", 1},
    // Host input that breaks the protocol, each answered, with the image's
    // own error line.
    {"MBUS: command record of 16 bytes refused, 256 needed", 1},
    {"] MBUS: unknown command 0x7777\n", 1},
    {"MBUS: command at 0xf0000000 (256 bytes) outside the shared window", 1},
    {"command 0x40 unknown command", 1},
    {"command 0x07 refused", 1},
    {"DEBUG AGENT: CMD = 7 - record of 32 bytes, 64 needed\n", 1},
    {"DEBUG AGENT: CMD = 9 - Wrong component handle : 0x12345678\n", 1},
    {"DEBUG AGENT: record 0xf0000000 of 512 bytes outside the shared window", 1},
    {"PoolMan: buffer for pool id 99, which has no pool", 1},
    {"PoolMan: buffer 0xf0000000 outside the shared window", 1},
    {"with 9 descriptors\n", 1},
    {"PoolMan: descriptor for pool id 7, which has no pool\n", 1},
    {"PoolMan: block 0xf0000000 outside the shared window", 1},
    {"PoolMan: answer 0xf0000000 is not a block with the host\n", 1},
    {"PoolMan: the host answered a block with 0; it stays with the host\n", 1},
    {"still answers DEBUG, IO, BUF_H2T and BUF_T2H after the malformed input", 1},
};

TEST_F(MediaBusProcesses, TheScenarioRunsEndToEnd) {
  std::string why;
  ASSERT_TRUE(mediabushost::RunScenario(host_, say_, &why)) << why << "\n" << Transcript();
  std::string const t = Transcript();
  for (Checkpoint const& c : kCheckpoints) {
    if (c.times == 0) {
      EXPECT_GE(Count(t, c.text), 1u) << c.text;
    } else {
      EXPECT_EQ(Count(t, c.text), c.times) << c.text;
    }
  }
  EXPECT_EQ(t.find("core halted"), std::string::npos) << t;
  EXPECT_EQ(t.find("protocol:"), std::string::npos) << t;
}

// The doorbell the host gives is checked once bits 31..28 are in: outside
// the doorbell block the endpoint is refused, and the image stays usable.
TEST_F(MediaBusProcesses, AnEndpointWhoseDoorbellIsNoDoorbellRegisterIsRefused) {
  struct Case {
    uint64_t doorbell;
    uint32_t result;
  } const cases[] = {
      {0x100000000, 0xFFFFFFFF},  // 0x1_F000_0000: no register there
      {0x200001000, 0xFFFFFFFF},  // just past the block
      {0x200000004, 0},
  };
  for (MediaBusHost::Side s : {MediaBusHost::kA, MediaBusHost::kB})
    ASSERT_TRUE(RingInitialise(host_.PeerMemory(host_.WriteRing(s), MediaBusHost::kRingSize), MediaBusHost::kRingSize));
  for (Case const& c : cases) {
    uint32_t r[kRecordSize / 4] = {kEndpointSet};
    r[2] = static_cast<uint32_t>(host_.WriteRing(MediaBusHost::kB));
    r[3] = MediaBusHost::kRingSize;
    r[4] = static_cast<uint32_t>(host_.WriteRing(MediaBusHost::kA));
    r[5] = MediaBusHost::kRingSize;
    r[6] = static_cast<uint32_t>(c.doorbell);
    r[7] = static_cast<uint32_t>(c.doorbell >> 32);
    r[8] = 1;
    EXPECT_EQ(host_.Command(MediaBusHost::kA, r), c.result) << std::hex << c.doorbell;
  }
  // The image's log reaches the host on its own time.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Transcript().find("is no doorbell register") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(Transcript().find("is no doorbell register"), std::string::npos) << Transcript();
}

// An image killed in the middle of a run: the next command to it fails,
// and the host says how the image ended.
TEST_F(MediaBusProcesses, AKilledImageFailsTheNextCommandWithItsSignal) {
  ASSERT_EQ(kill(host_.Image(MediaBusHost::kB).driver().pid(), SIGKILL), 0);
  uint32_t r[kRecordSize / 4] = {kReport};
  EXPECT_EQ(host_.Command(MediaBusHost::kB, r), 0xFFFFFFFFu);
  EXPECT_TRUE(host_.Image(MediaBusHost::kB).gone());
  EXPECT_EQ(host_.Image(MediaBusHost::kB).driver().exit_text(), "the image was killed by signal 9 (Killed)");
  EXPECT_NE(Transcript().find("B| [host] the link closed: the image was killed by signal 9"), std::string::npos)
      << Transcript();
}

}  // namespace
