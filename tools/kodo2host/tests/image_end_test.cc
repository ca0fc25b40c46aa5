// The encoder image killed under its host: before its boot's handshake
// and once it serves, the boot and the waits for its log and its
// completions end because the image died (a wait's patience is 20 s of
// real time; the image is gone at once), and the driver has said so first.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/encoder/encoder_host.h"

namespace {

using host::encoder::EncoderHost;

TEST(Kodo2HostImageEnd, TheBootAndEveryWaitEndWhenTheImageIsKilled) {
  std::mutex mutex;
  std::vector<std::string> said;
  host::HostDriver::SetEndReport([&](std::string const& line) {
    std::lock_guard lock(mutex);
    said.push_back(line);
  });
  for (bool const booted : {false, true}) {
    SCOPED_TRACE(booted ? "once it serves" : "before the boot");
    {
      std::lock_guard lock(mutex);
      said.clear();
    }
    std::string error;
    std::unique_ptr<EncoderHost> host = EncoderHost::Launch(NB_IMAGE_DIR "/kodo2", &error);
    ASSERT_TRUE(host) << error;
    if (booted) {
      ASSERT_TRUE(host->Boot(&error)) << error;
    }
    ASSERT_EQ(kill(host->process().driver().pid(), SIGKILL), 0);
    if (booted) {
      EXPECT_FALSE(host->WaitLog("a line the image never writes"));
      EXPECT_FALSE(host->Wait(1000));
      EXPECT_TRUE(host->process().gone());
    } else {
      EXPECT_FALSE(host->Boot(&error));
    }
    EXPECT_EQ(host->process().driver().end(), "died: killed by signal 9 (Killed)");
    std::lock_guard lock(mutex);
    EXPECT_EQ(said, std::vector<std::string>{"image kodo2 died: killed by signal 9 (Killed)"});
  }
  host::HostDriver::SetEndReport(nullptr);
}

}  // namespace
