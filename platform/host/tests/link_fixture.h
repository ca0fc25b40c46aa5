// An image served on a thread of the test process, with a host driver
// talking to it over a socket pair: the same link a separate image process
// would serve.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "echo_image.h"
#include "host/host_driver.h"
#include "host/image_server.h"

namespace host {

template <typename ImageType>
class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    image_fd_ = fds[1];
    std::string error;
    server_ = ImageServer::Create(image_, image_fd_, &error, HostClock(), ImageVersion());
    ASSERT_NE(server_, nullptr) << error;
    serving_ = std::thread([this] { server_->Serve(); });
    driver_ = HostDriver::Connect(fds[0], &error, DriverHostClock(), HostVersion());
    ASSERT_NE(driver_, nullptr) << error;
  }

  void TearDown() override {
    driver_.reset();  // closing the link ends Serve()
    if (serving_.joinable()) serving_.join();
    server_.reset();
    if (image_fd_ >= 0) close(image_fd_);
  }

  // True for a link whose image runs on the host's clock (--host-clock).
  virtual bool HostClock() const { return false; }
  // Whether the driver takes it for one (as a rule the same).
  virtual bool DriverHostClock() const { return HostClock(); }
  // The highest link version each side speaks.
  virtual uint32_t HostVersion() const { return kLinkVersion; }
  virtual uint32_t ImageVersion() const { return kLinkVersionRings; }

  // Sends a message to the echo endpoint and returns what came back.
  uint64_t Echo(uint32_t endpoint, uint64_t payload) {
    EXPECT_TRUE(driver_->SendMessage(endpoint, payload).ok());
    std::optional<Event> e = driver_->WaitMessage();
    EXPECT_TRUE(e.has_value());
    if (!e) return ~uint64_t{0};
    EXPECT_EQ(e->endpoint, endpoint);
    return e->payload;
  }

  ImageType image_;
  int image_fd_ = -1;
  std::unique_ptr<ImageServer> server_;
  std::thread serving_;
  std::unique_ptr<HostDriver> driver_;
};

using InProcessLink = LinkFixture<EchoImage>;

// Messages sent before the core runs wait in the mailbox and its queue
// (by the time the next frame is served, also when they came through the
// ring), and come out in order once it runs.
inline void MessagesWaitUntilTheCoreRuns(HostDriver& driver, ImageServer& server) {
  for (uint64_t i = 0; i < 20; ++i) ASSERT_TRUE(driver.SendMessage(7, i).ok());
  ASSERT_TRUE(driver.QueryCore().ok());
  EXPECT_EQ(server.mailbox().inbox_count(), 8u);
  EXPECT_EQ(server.mailbox().backlog_count(), 12u);
  ASSERT_TRUE(driver.Start().ok());
  for (uint64_t i = 0; i < 20; ++i) {
    std::optional<Event> e = driver.WaitMessage();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->payload, i);
  }
}

// The next CORE_STATE event (or the link's end).
inline Event NextState(HostDriver& driver) {
  for (;;) {
    Event e = driver.WaitEvent();
    if (e.type == Event::Type::kCoreState || e.type == Event::Type::kClosed) return e;
  }
}

// Version 2 with a core that takes the ring itself (started, echoing on
// endpoint 6, halted by a data abort through endpoint 2): a halt and a new
// core leave the ring working. While no core runs the link's ring thread
// takes the entries (with no frame to prompt it) into the mailbox, where
// the next core finds them in order.
inline void TheRingOutlivesAHalt(HostDriver& driver, ImageServer& server) {
  const auto echo = [&driver](uint64_t payload) {
    EXPECT_TRUE(driver.SendMessage(6, payload).ok());
    std::optional<Event> e = driver.WaitMessage();
    return e ? e->payload : ~uint64_t{0};
  };
  for (uint64_t i = 2; i < 200; ++i) ASSERT_EQ(echo(i), i);
  ASSERT_TRUE(driver.SendMessage(2, 0x10).ok());
  Event e = NextState(driver);  // running
  e = NextState(driver);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kHalted);
  for (uint64_t i = 0; i < 12; ++i) ASSERT_TRUE(driver.SendMessage(6, 1000 + i).ok());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.mailbox().inbox_count() + server.mailbox().backlog_count() < 12 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(server.mailbox().inbox_count() + server.mailbox().backlog_count(), 12u);
  ASSERT_TRUE(driver.Start().ok());
  for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(driver.WaitMessage()->payload, 1000 + i);
  for (uint64_t i = 0; i < 20; ++i) ASSERT_EQ(echo(i), i);
}

inline uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

}  // namespace host
