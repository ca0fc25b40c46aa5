// The framework test image on Nimbra, in a process of its own, booted by
// the framework's host driver through the host link: the start-up
// handshake, the start-up report in the log the host reads from
// "TERMINAL", MAIN on its own thread, records on "IO" answered in place by
// the controller's thread, and malformed records refused with a status.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../testimage/nimbra_test_protocol.h"
#include "host/yomble/framework_process.h"

namespace {

using host::yomble::BootLayout;
using host::yomble::FrameworkProcess;
using namespace yomble::nimbra_test;

constexpr uint64_t kShared = 0x01000000;

BootLayout Layout() {
  BootLayout l;
  l.block = kShared + 0x1000;
  l.table = kShared + 0x10004;
  l.tableRegion = 0x10000;
  l.physicalBase = 0x40000000;
  l.sharedBase = kShared;
  l.sharedSize = 32 << 20;
  l.boardId = 7;
  l.args = {0x11, 0x22, 0x33};
  return l;
}

class NimbraImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    image_ = FrameworkProcess::Launch(NB_IMAGE_DIR "/yomble-nimbra", nullptr, kShared + 0x200000, 8 << 20, nullptr,
                                      &error);
    ASSERT_TRUE(image_) << error;
    image_->OnLine([this](std::string const& line) {
      std::lock_guard lock(mutex_);
      log_ += line + "\n";
      changed_.notify_all();
    });
    ASSERT_TRUE(image_->Boot(Layout(), &error)) << error;
    ASSERT_TRUE(WaitFor("NIMBRATEST: ready")) << Log();
  }

  // The patience is a real-time safety net against a hung image.
  bool WaitFor(std::string const& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return log_.find(text) != std::string::npos; });
  }
  std::string Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  // Last, so that it goes first: its service thread writes into the log.
  std::unique_ptr<FrameworkProcess> image_;
};

TEST_F(NimbraImage, StartsUpOnNimbraWithTheBootContextAsSystemThread) {
  std::string const log = Log();
  EXPECT_NE(log.find("kernel = Nimbra"), std::string::npos) << log;
  EXPECT_NE(log.find("Boot thread : \"System Thread\" [priority 1]"), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduler quantum : 10000 us"), std::string::npos) << log;
  EXPECT_NE(log.find("Boot arguments entries : 3"), std::string::npos) << log;
  EXPECT_NE(log.find("ID = 0x000007"), std::string::npos) << log;
  EXPECT_NE(log.find("NIMBRATEST: MAIN runs on \"MAIN\""), std::string::npos) << log;
}

TEST_F(NimbraImage, AnswersIoRecordsInPlaceOnTheControllersThread) {
  sCommand echo{kEcho, 99, 41, 0, {}};
  ASSERT_TRUE(image_->Command(&echo, sizeof echo));
  EXPECT_EQ(echo.status, kStatusOk);
  EXPECT_EQ(echo.value, 42u);

  sCommand where{kWhere, 99, 0, 0, {}};
  ASSERT_TRUE(image_->Command(&where, sizeof where));
  EXPECT_EQ(where.status, kStatusOk);
  EXPECT_STREQ(where.text, "NIMBRATEST");
  EXPECT_EQ(where.value, static_cast<uint32_t>(kControllerPriority));
  EXPECT_TRUE(WaitFor("NIMBRATEST: command 2 answered on \"NIMBRATEST\"")) << Log();
}

TEST_F(NimbraImage, MalformedRecordsGetAStatusAndTheImageGoesOn) {
  sCommand unknown{77, 99, 5, 0, {}};
  ASSERT_TRUE(image_->Command(&unknown, sizeof unknown));
  EXPECT_EQ(unknown.status, kStatusUnknown);

  uint32_t shortRecord[2] = {kEcho, 99};
  ASSERT_TRUE(image_->Command(shortRecord, sizeof shortRecord));
  EXPECT_EQ(shortRecord[1], kStatusBadRecord);
  EXPECT_TRUE(WaitFor("NIMBRATEST: record of 8 bytes refused")) << Log();

  sCommand echo{kEcho, 99, 1, 0, {}};
  ASSERT_TRUE(image_->Command(&echo, sizeof echo));
  EXPECT_EQ(echo.value, 2u);
}

// The image killed during its start-up handshake and before a command:
// the handshake's wait and the command's end because the image died (each
// waits up to 10 s of real time; the image is gone at once), and the
// driver has said so first.
TEST(NimbraImageEnd, TheHandshakeAndACommandEndWhenTheImageIsKilled) {
  std::vector<std::string> said;
  host::HostDriver::SetEndReport([&said](std::string const& line) { said.push_back(line); });
  for (bool const inHandshake : {true, false}) {
    SCOPED_TRACE(inHandshake ? "in the handshake" : "before a command");
    said.clear();
    std::string error;
    auto image = FrameworkProcess::Launch(NB_IMAGE_DIR "/yomble-nimbra", nullptr, kShared + 0x200000, 8 << 20,
                                          nullptr, &error);
    ASSERT_TRUE(image) << error;
    auto const kill = [&image] { ::kill(image->driver().pid(), SIGKILL); };
    bool const booted = image->Boot(
        [&](host::yomble::BootPort& port, host::HostDriver&, uint64_t* table, std::string*) {
          if (inHandshake) kill();
          return host::yomble::FrameworkBoot(port).ColdBoot(Layout(), nullptr, table);
        },
        &error);
    EXPECT_EQ(booted, !inHandshake) << error;
    if (booted) {
      kill();
      sCommand echo{kEcho, 99, 41, 0, {}};
      EXPECT_FALSE(image->Command(&echo, sizeof echo));
      EXPECT_TRUE(image->gone());
    }
    EXPECT_EQ(image->driver().end(), "died: killed by signal 9 (Killed)");
    EXPECT_EQ(said, std::vector<std::string>{"image yomble-nimbra died: killed by signal 9 (Killed)"});
  }
  host::HostDriver::SetEndReport(nullptr);
}

}  // namespace
