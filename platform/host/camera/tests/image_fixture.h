// The camera image under the camera host driver, for the host-level
// tests: the image's log collected as a transcript, records sent and their
// replies collected, and waits for a log line, bounded in real time only
// as a safety net (the log comes on the host's service thread).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/camera/camera_host.h"

namespace host::camera::testing {

class ImageTest : public ::testing::Test {
 protected:
  // Starts the image (on the fixture's channel controller); false, with
  // `error` said, when it does not start.
  bool Boot(CameraOptions options) {
    options.controller = Controller();
    host.reset(new CameraHost([this](std::string const& line) {
      std::lock_guard lock(mutex);
      transcript += line;
    }));
    return host->Start(NB_IMAGE_DIR "/tovraisp", options, &error);
  }
  // The channel controller the image builds: the newest generation's.
  virtual CameraOptions::Controller Controller() const { return CameraOptions::Controller::kNewestGeneration; }
  CommandReply Command(std::vector<uint8_t> const& record, uint32_t replyLength) {
    std::vector<CommandReply> replies;
    EXPECT_TRUE(host->Send(record, replyLength, &error)) << error;
    EXPECT_TRUE(host->Collect(&replies, &error)) << error;
    return replies.empty() ? CommandReply{} : replies[0];
  }
  // The status of a record answered in its own length.
  uint16_t Status(std::vector<uint8_t> const& record) {
    return Command(record, static_cast<uint32_t>(record.size())).Status();
  }
  bool Logged(std::string const& text) {
    for (int k = 0; k < 10000; ++k) {
      {
        std::lock_guard lock(mutex);
        if (transcript.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The position of `text` in the transcript (npos: not there).
  size_t At(std::string const& text) {
    std::lock_guard lock(mutex);
    return transcript.find(text);
  }

  // With NB_DUMP_TRANSCRIPT set, a failed test prints the image's
  // transcript.
  void TearDown() override {
    if (HasFailure() && std::getenv("NB_DUMP_TRANSCRIPT")) {
      std::lock_guard lock(mutex);
      std::fputs(transcript.c_str(), stderr);
    }
  }
  std::mutex mutex;
  std::string transcript, error;
  // Last: it goes first, with the service thread that writes the
  // transcript.
  std::unique_ptr<CameraHost> host;
};

// A fixture whose tests still read the stand-in channel controller's log
// lines ("MSC: Op(args)") or use its test-only commands: they boot the
// image on the stand-in until they are moved to the real controller.
template <class Fixture>
class OnStandIn : public Fixture {
 protected:
  CameraOptions::Controller Controller() const override { return CameraOptions::Controller::kStandIn; }
};

}  // namespace host::camera::testing
