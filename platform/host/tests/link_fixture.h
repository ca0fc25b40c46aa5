// An image served on a thread of the test process, with a host driver
// talking to it over a socket pair: the same link a separate image process
// would serve.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    driver_ = HostDriver::Connect(fds[0], &error, HostClock(), HostVersion());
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

inline uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

}  // namespace host
