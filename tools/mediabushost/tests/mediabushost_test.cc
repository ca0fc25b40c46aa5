// Two media-bus images in two processes under the simulated host: the
// whole scenario, and what the transcript shows of it.
#include <gtest/gtest.h>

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
  MediaBusHost host_{[this](std::string const& line) {
    std::lock_guard lock(mutex_);
    transcript_ += line;
  }};
};

TEST_F(MediaBusProcesses, TheScenarioRunsEndToEnd) {
  std::string why;
  ASSERT_TRUE(mediabushost::RunScenario(host_, [](std::string const&) {}, &why)) << why << "\n" << Transcript();
  std::string const t = Transcript();
  EXPECT_EQ(Count(t, "A -> B: remap handle"), 16u) << t;
  EXPECT_EQ(Count(t, "B -> A: remap answer handle"), 16u);
  EXPECT_EQ(Count(t, "A -> B: unmap handle"), 16u);
  EXPECT_EQ(Count(t, "B -> A: unmap answer handle"), 16u);
  EXPECT_NE(t.find("A -> B: ping \"hello DMBus\\n\""), std::string::npos);
  EXPECT_NE(t.find("B -> A: ping answer \"hello DMBus ACK\\n\""), std::string::npos);
  EXPECT_NE(t.find("B -> A: ping \"hello DMBus\\n\""), std::string::npos);
  EXPECT_NE(t.find("A -> B: ping answer \"hello DMBus ACK\\n\""), std::string::npos);
  EXPECT_NE(t.find("A -> B: buffer message to SAP 3, 1 buffer(s) [handle"), std::string::npos);
  EXPECT_NE(t.find("B -> A: buffer message to SAP 4, 1 buffer(s) [receiver's"), std::string::npos);
  EXPECT_NE(t.find("payload 14 bytes \"frame 1 from A\""), std::string::npos);
  EXPECT_NE(t.find("malformed (short), 20 bytes"), std::string::npos);
  EXPECT_NE(t.find("malformed (bad buffer count)"), std::string::npos);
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

}  // namespace
