// The sensor hub killed at points of the host's conversation: each wait of
// the host returns because the image died (not at its time-out), its
// failure names the death, and the driver has said so before.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/sensorhub_host.h"

namespace host::sensorhub {
namespace {

constexpr char kDied[] = "image VelmorKavrenFirmware died: killed by signal 9 (Killed)";
constexpr char kClosed[] = "the link is closed: the image was killed by signal 9 (Killed)";

class HubEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    HostDriver::SetEndReport([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      reported_.push_back(line);
    });
  }
  void TearDown() override {
    host_.reset();
    HostDriver::SetEndReport(nullptr);
  }

  // Boots the hub; the image is killed as the host prints the first line
  // holding `kill_on` (empty: never), in the middle of the wait that
  // follows.
  std::string Boot(const std::string& kill_on) {
    std::string error;
    std::unique_ptr<HostDriver> driver =
        HostDriver::LaunchOnHostClock(std::string(NB_IMAGE_DIR "/") + SensorHubHost::kImage, &error);
    if (!driver) return error;
    const pid_t pid = driver->pid();
    kill_on_ = kill_on;
    host_ = SensorHubHost::Boot(
        std::move(driver),
        [this, pid](const std::string& line) {
          if (!kill_on_.empty() && line.find(kill_on_) != std::string::npos) {
            kill_on_.clear();
            kill(pid, SIGKILL);
          }
        },
        nullptr, &error);
    return error;
  }
  // What the driver said, as a wait returned.
  std::vector<std::string> Reported() {
    std::lock_guard lock(mutex_);
    return reported_;
  }
  HubEndpoint& E(const char* name) { return *host_->endpoint(name); }
  // The image dies as the host shows a message it sends: the driver sees
  // the death after the message went (the wait that follows ends, naming
  // what never came) or, on a loaded machine, before (the message is
  // refused). Whether `error` is that refusal of a message of `type` to an
  // endpoint, the error beginning with `prefix`; either way it names the
  // death.
  static bool RefusedForTheDeath(const std::string& error, const std::string& prefix, uint32_t type) {
    const std::string tail =
        ": a message of type " + std::to_string(type) + " was not taken (" + kClosed + "): " + kDied;
    return error.size() >= prefix.size() + tail.size() && error.compare(0, prefix.size(), prefix) == 0 &&
           error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
  }

  std::unique_ptr<SensorHubHost> host_;
  std::string kill_on_;
  std::mutex mutex_;
  std::vector<std::string> reported_;
};

TEST_F(HubEnd, KilledDuringTheEndpointsHandshakesTheBootSaysTheImageDied) {
  const std::string error = Boot("region granted");
  EXPECT_TRUE(error == std::string("endpoints: an endpoint never finished its handshake: ") + kDied ||
              RefusedForTheDeath(error, "endpoints: ", kGrant))
      << error;
  EXPECT_EQ(host_, nullptr);
  EXPECT_EQ(Reported(), std::vector<std::string>{kDied});
}

TEST_F(HubEnd, KilledWhileTheHostWaitsEveryWaitSaysTheImageDied) {
  struct Case {
    const char* what;
    const char* kill_on;  // the host's line that kills the image
    std::function<bool(SensorHubHost&)> wait;
    const char* failure;  // what never came
    const char* endpoint;  // the endpoint the host shows a message to as the image dies
    uint32_t sent;         // and the message's type
  };
  // A query the image answers (the image dies before it can).
  const auto query = [](SensorHubHost& h) {
    HubEndpoint& e = *h.endpoint("aggregate1");
    return h.Send(e, 2, CommandBuffer(++e.sequence, 1, h.NextTag(e), {}));
  };
  const Case cases[] = {
      {"a command's reply", "host   > aggregate1 (ep 11) new entries",
       [](SensorHubHost& h) {
         uint32_t status;
         std::vector<uint8_t> out;
         return h.Command(*h.endpoint("aggregate1"), 2, 1, {}, &status, &out);
       },
       "aggregate1: no reply to tag 1", "aggregate1", kEntries},
      {"an endpoint's acknowledgement", "host   > als (ep 19) host going to sleep",
       [](SensorHubHost& h) { return h.SleepEndpoint(*h.endpoint("als")); }, "als: no message of type 135", "als",
       kAsleep},
      {"entries on a ring", "host   > aggregate1 (ep 11) new entries",
       [&](SensorHubHost& h) {
         std::vector<RingEntry> entries;
         return query(h) && h.TakeEntries(*h.endpoint("aggregate1"), 1000, &entries);
       },
       "aggregate1: 1000 entries never came", "aggregate1", kEntries},
      {"the core's halt", "host   > aggregate1 (ep 11) new entries",
       [&](SensorHubHost& h) { return query(h) && h.AwaitCore(CoreState::kHalted, nullptr); },
       "the core never became halted", "aggregate1", kEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      reported_.clear();
    }
    ASSERT_EQ(Boot(c.kill_on), "");
    EXPECT_FALSE(c.wait(*host_));
    EXPECT_TRUE(host_->error() == std::string(c.failure) + ": " + kDied ||
                RefusedForTheDeath(host_->error(), c.endpoint, c.sent))
        << host_->error();
    EXPECT_EQ(Reported(), std::vector<std::string>{kDied});
    // What the host sends after the death is refused, and says why.
    EXPECT_FALSE(query(*host_));
    EXPECT_EQ(host_->error(), std::string("aggregate1: a message of type ") + std::to_string(kEntries) +
                                  " was not taken (" + kClosed + "): " + kDied);
    host_.reset();
  }
}

// A core that halts on purpose (an I2C read with the fatal flag whose
// transfer fails) answers nothing more: the wait for that read's reply and
// every later wait end at once, naming the halt, not after the driver's
// patience (10 s of real time while the clock cannot move). Half the
// patience is the bound: the waits take milliseconds.
TEST_F(HubEnd, ACoreHaltedOnPurposeEndsEveryWaitAtOnce) {
  ASSERT_EQ(Boot(""), "");
  uint32_t status = 0;
  std::vector<uint8_t> out;
  // Flags (the fatal bit 0x200), bus 0, slave 0x2a (nobody), register 0, 2 bytes.
  const std::vector<uint8_t> fatal_read = {0x00, 0x02, 0x00, 0x00, 0, 0x2A, 0, 0, 2};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(host_->Command(E("misc"), 2, 0x20, fatal_read, &status, &out));
  EXPECT_EQ(host_->error().rfind("misc: no reply to tag 1", 0), 0u) << host_->error();
  EXPECT_NE(host_->error().find(": the core halted: "), std::string::npos) << host_->error();
  EXPECT_TRUE(host_->driver().halted().has_value());
  EXPECT_FALSE(host_->Command(E("aggregate1"), 2, 1, {}, &status, &out));
  EXPECT_NE(host_->error().find("aggregate1: no reply to tag 1: the core halted: "), std::string::npos)
      << host_->error();
  uint64_t message = 0;
  EXPECT_FALSE(host_->AwaitMessage(E("als"), kAsleepAck, &message));
  EXPECT_NE(host_->error().find("als: no message of type 135: the core halted: "), std::string::npos)
      << host_->error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, HostDriver::kDefaultPatience / 2);
  // A halt is no death: nothing said the image ended.
  EXPECT_TRUE(Reported().empty());
}

}  // namespace
}  // namespace host::sensorhub
