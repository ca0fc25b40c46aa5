#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace host {
namespace {

TEST_F(InProcessLink, HelloDescribesTheImageAndItsMemory) {
  EXPECT_EQ(driver_->image_name(), "link-echo");
  EXPECT_EQ(driver_->initial_state(), CoreState::kStopped);
  const auto& regions = driver_->arena().regions();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].name, "ram");
  EXPECT_EQ(regions[0].physical, EchoImage::kRamBase);
  EXPECT_FALSE(regions[0].host_shared);
  EXPECT_EQ(regions[1].name, "shared");
  EXPECT_TRUE(regions[1].host_shared);
  EXPECT_TRUE(regions[1].cached_alias);
}

TEST_F(InProcessLink, StartAndStopAreReportedAsCoreStates) {
  ASSERT_TRUE(driver_->Start().ok());
  Event e = driver_->WaitEvent();
  EXPECT_EQ(e.type, Event::Type::kCoreState);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kRunning);
  ASSERT_TRUE(driver_->Stop().ok());
  e = driver_->WaitEvent();
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kStopped);
  EXPECT_EQ(e.text, "stopped by the host");
  Reply q = driver_->QueryCore();
  ASSERT_TRUE(q.ok());
  ASSERT_GE(q.data.size(), 4u);
  EXPECT_EQ(q.data[0], static_cast<uint8_t>(CoreState::kStopped));
}

TEST_F(InProcessLink, MessagesWaitUntilTheCoreRuns) { MessagesWaitUntilTheCoreRuns(*driver_, *server_); }

TEST_F(InProcessLink, SharedMemoryIsSeenByBothSidesWithCacheMaintenance) {
  std::optional<uint64_t> buffer = driver_->AllocShared(300);
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(*buffer % soc::Arena::kPageSize, 0u);
  ASSERT_TRUE(driver_->WriteShared(*buffer, "shared text", 12));
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(EchoImage::kUpperEndpoint, *buffer), 11u);
  char back[12] = {};
  ASSERT_TRUE(driver_->ReadShared(*buffer, back, sizeof back));
  EXPECT_STREQ(back, "SHARED TEXT");
  // The image invalidated before reading and cleaned before answering.
  EXPECT_TRUE(image_.bus().cache_log().Invalidated(*buffer, 12));
  EXPECT_TRUE(image_.bus().cache_log().Cleaned(*buffer, 11));

  Reply remote = driver_->ReadMemoryRemote(*buffer, 6);
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ(std::string(remote.data.begin(), remote.data.end()), "SHARED");
  ASSERT_TRUE(driver_->WriteMemoryRemote(*buffer, "xy", 2).ok());
  ASSERT_TRUE(driver_->ReadShared(*buffer, back, 3));
  EXPECT_EQ(std::string(back, 3), "xyA");
  EXPECT_TRUE(driver_->FreeShared(*buffer));
  EXPECT_FALSE(driver_->FreeShared(*buffer));
}

TEST_F(InProcessLink, ADataAbortHaltsTheCoreAndTheHostSeesIt) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(driver_->WaitEvent().type, Event::Type::kCoreState);
  ASSERT_TRUE(driver_->SendMessage(EchoImage::kFaultEndpoint, 0x10).ok());
  Event e = driver_->WaitEvent();
  ASSERT_EQ(e.type, Event::Type::kCoreState);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kHalted);
  EXPECT_EQ(e.text, "data abort (no device or memory) at 0x10");
  // A halted core is started again after a stop.
  EXPECT_EQ(driver_->Start().status, LinkStatus::kOk);
  EXPECT_EQ(Echo(3, 5), 5u);
}

// The same link to the image running as its own process.
// A request whose frame the link no longer takes (the image's end stopped
// reading) fails only once the driver has seen the link close, so the
// caller learns how the image ended with the failure, not after it.
TEST_F(InProcessLink, ARequestTheLinkRefusesFailsOnceTheLinkHasClosed) {
  ASSERT_EQ(shutdown(image_fd_, SHUT_RD), 0);
  std::thread closer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shutdown(image_fd_, SHUT_RDWR);
  });
  const Reply r = driver_->Start();
  const bool closed = driver_->closed();
  closer.join();
  EXPECT_EQ(r.status, LinkStatus::kBadState);
  EXPECT_EQ(r.error(), "the link is closed");
  EXPECT_TRUE(closed);
}

TEST(ImageProcessTest, LaunchedImageServesTheLink) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
  ASSERT_NE(driver, nullptr) << error;
  EXPECT_EQ(driver->image_name(), "link-echo");
  const uint64_t key = 0xff;
  ASSERT_TRUE(driver->PatchParameter(Tag("XORK"), &key, 8).ok());
  ASSERT_TRUE(driver->Start().ok());
  ASSERT_TRUE(driver->SendMessage(6, 0x1234).ok());
  std::optional<Event> e = driver->WaitMessage();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->endpoint, 6u);
  EXPECT_EQ(e->payload, 0x12cbu);

  std::optional<uint64_t> buffer = driver->AllocShared(64);
  ASSERT_TRUE(buffer.has_value());
  ASSERT_TRUE(driver->WriteShared(*buffer, "two processes", 14));
  ASSERT_TRUE(driver->SendMessage(EchoImage::kUpperEndpoint, *buffer).ok());
  e = driver->WaitMessage();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->payload, 13u);
  char back[14] = {};
  ASSERT_TRUE(driver->ReadShared(*buffer, back, sizeof back));
  EXPECT_STREQ(back, "TWO PROCESSES");
}

// A wait that times out with the link open says so; an image that dies is
// heard of at once, with its signal, by waits and requests alike.
TEST(ImageProcessTest, ATimeOutIsNoCloseAndAKilledImageIsReportedAtOnce) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
  ASSERT_NE(driver, nullptr) << error;
  ASSERT_TRUE(driver->Start().ok());
  for (Event e = driver->WaitEvent(std::chrono::milliseconds(50)); !e.timed_out;
       e = driver->WaitEvent(std::chrono::milliseconds(50))) {
    ASSERT_NE(e.type, Event::Type::kClosed) << e.text;  // the start's own core state comes first
  }
  EXPECT_FALSE(driver->closed());
  EXPECT_EQ(driver->exit_text(), "");

  ASSERT_EQ(kill(driver->pid(), SIGKILL), 0);
  Event e = driver->WaitEvent(std::chrono::seconds(10));
  EXPECT_EQ(e.type, Event::Type::kClosed);
  EXPECT_FALSE(e.timed_out);
  EXPECT_EQ(e.text, "the link closed: the image was killed by signal 9 (Killed)");
  EXPECT_TRUE(driver->closed());
  Reply r = driver->QueryCore();
  EXPECT_EQ(r.status, LinkStatus::kBadState);
  EXPECT_EQ(r.error(), "the link is closed: the image was killed by signal 9 (Killed)");
}

// The host's own close answers how the image ended: nothing for an image
// that exits once its link closes, its death for one killed after the last
// answer the host took (nothing the host waited on since heard of it).
TEST(ImageProcessTest, TheCloseAnswersHowTheImageEnded) {
  std::string error;
  auto clean = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
  ASSERT_NE(clean, nullptr) << error;
  ASSERT_TRUE(clean->QueryCore().ok());
  EXPECT_EQ(clean->Close(), "");
  EXPECT_EQ(clean->Close(), "");

  auto killed = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
  ASSERT_NE(killed, nullptr) << error;
  ASSERT_TRUE(killed->QueryCore().ok());
  ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
  const std::string line = killed->Close();
  EXPECT_EQ(line.rfind("image ", 0), 0u) << line;
  EXPECT_NE(line.find(" died: killed by signal 9 (Killed)"), std::string::npos) << line;
  EXPECT_EQ(killed->Close(), line);
}

// A launched image killed at a point of the host's conversation: every
// wait returns because it died (each waits for an hour, far past the
// test's time), and the driver says so once, before the wait returns, with
// the signal and the core's halt when it had halted; the driver's own
// close says nothing.
class ImageEnd : public ::testing::Test {
 protected:
  static constexpr std::chrono::hours kForever{1};

  void SetUp() override {
    HostDriver::SetEndReport([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override { HostDriver::SetEndReport(nullptr); }

  std::unique_ptr<HostDriver> Launch() {
    std::string error;
    std::unique_ptr<HostDriver> driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
    EXPECT_NE(driver, nullptr) << error;
    return driver;
  }
  // The image's echo on endpoint 5 kills it, in the middle of the wait
  // that serves the echo.
  static void KillOnEcho(HostDriver& driver) {
    driver.SetMessageHandler(5, [&driver](uint64_t) { kill(driver.pid(), SIGKILL); });
    ASSERT_TRUE(driver.SendMessage(5, 1).ok());
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ImageEnd, EveryWaitReturnsAtTheImagesDeathAndTheDeathIsSaidFirst) {
  struct Case {
    const char* what;
    bool start;  // the core started first
    bool halt;   // and halted by a data abort
    std::function<bool(HostDriver&)> wait;  // true when the wait ended as it should
  };
  const std::string killed = "died: killed by signal 9 (Killed)";
  const Case cases[] = {
      {"during the boot, waiting for any event", false, false,
       [](HostDriver& d) {
         kill(d.pid(), SIGKILL);
         const Event e = d.WaitEvent(kForever);
         return e.type == Event::Type::kClosed && !e.timed_out;
       }},
      {"while waiting for a message", true, false,
       [](HostDriver& d) {
         KillOnEcho(d);
         return !d.WaitMessage(kForever, 7u).has_value();
       }},
      {"while waiting for a condition that looks at the driver", true, false,
       [](HostDriver& d) {
         KillOnEcho(d);
         return !d.WaitUntil([&d] {
           d.TakeNonMessageEvents();
           return false;
         }, kForever);
       }},
      {"after the core halted", true, true,
       [](HostDriver& d) {
         kill(d.pid(), SIGKILL);
         return !d.WaitMessage(kForever, 7u).has_value();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    std::unique_ptr<HostDriver> driver = Launch();
    ASSERT_NE(driver, nullptr);
    if (c.start) {
      ASSERT_TRUE(driver->Start().ok());
    }
    if (c.halt) {
      ASSERT_TRUE(driver->SendMessage(EchoImage::kFaultEndpoint, 0x10).ok());
      ASSERT_TRUE(driver->WaitUntil([&] {
        for (const Event& e : driver->TakeNonMessageEvents())
          if (e.type == Event::Type::kCoreState && e.value == static_cast<uint32_t>(CoreState::kHalted)) return true;
        return false;
      }));
    }
    EXPECT_EQ(driver->end(), "");
    EXPECT_TRUE(c.wait(*driver));
    const std::string how = killed + (c.halt ? ", its core halted: data abort (no device or memory) at 0x10" : "");
    EXPECT_EQ(driver->end(), how);
    EXPECT_EQ(driver->end_line(), "image link-echo " + how);
    EXPECT_EQ(Lines(), std::vector<std::string>{"image link-echo " + how});
    EXPECT_EQ(driver->Start().error(), "the link is closed: the image was killed by signal 9 (Killed)");
    // A message or doorbell for a dead image fails too, though the ring
    // page it would go through is still mapped.
    EXPECT_NE(driver->ring_page(), nullptr);
    EXPECT_EQ(driver->SendMessage(5, 1).error(), "the link is closed: the image was killed by signal 9 (Killed)");
    EXPECT_EQ(driver->RingDoorbell(1).error(), "the link is closed: the image was killed by signal 9 (Killed)");
  }
}

// An executable that exits during the hello is said to, with its status.
TEST_F(ImageEnd, AnImageThatExitsIsSaidToWithItsStatus) {
  std::string error;
  EXPECT_EQ(HostDriver::Launch("/bin/false", &error), nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"image false died: exited with status 1"});
}

// A missing image is named before anything is started: no process, so no
// end of one to report.
TEST_F(ImageEnd, AMissingImageIsNamedAndNothingStarts) {
  std::string error;
  EXPECT_EQ(HostDriver::Launch("/nonexistent/image", &error), nullptr);
  EXPECT_EQ(error, "no image image in /nonexistent");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ImageEnd, TheDriversOwnCloseSaysNothing) {
  std::unique_ptr<HostDriver> driver = Launch();
  ASSERT_NE(driver, nullptr);
  ASSERT_TRUE(driver->Start().ok());
  driver.reset();
  EXPECT_TRUE(Lines().empty());
}

TEST(ImageProcessTest, MissingExecutableFailsClearly) {
  std::string error;
  EXPECT_EQ(HostDriver::Launch("/nonexistent/dir/nimbra-diag", &error), nullptr);
  EXPECT_EQ(error, "no image nimbra-diag in /nonexistent/dir");
  EXPECT_EQ(HostDriver::Launch("link-echo-not-here", &error), nullptr);
  EXPECT_EQ(error, "no image link-echo-not-here in .");
}

}  // namespace
}  // namespace host
