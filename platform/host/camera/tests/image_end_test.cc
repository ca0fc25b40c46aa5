// The camera image killed under its host, on real time and on the host's
// clock: a wait for a command's reply and a wait for a line end because
// the image died (the host's patience is an hour, far past the test's
// time), and the driver has said so first.
#include <signal.h>

#include "image_fixture.h"

namespace {

using host::camera::CameraOptions;
using host::camera::Record;

class ImageEnd : public host::camera::testing::ImageTest {
 protected:
  void SetUp() override {
    host::HostDriver::SetEndReport([this](std::string const& line) {
      std::lock_guard lock(mutex);
      said.push_back(line);
    });
  }
  void TearDown() override {
    host.reset();
    host::HostDriver::SetEndReport(nullptr);
  }
  void Kill() { ASSERT_EQ(kill(host->image().driver().pid(), SIGKILL), 0); }
  std::vector<std::string> Said() {
    std::lock_guard lock(mutex);
    return said;
  }

  std::vector<std::string> said;
};

TEST_F(ImageEnd, EveryWaitEndsWhenTheImageIsKilled) {
  for (bool const hostClock : {false, true}) {
    SCOPED_TRACE(hostClock ? "on the host's clock" : "on real time");
    {
      std::lock_guard lock(mutex);
      said.clear();
    }
    CameraOptions options;
    options.hostClock = hostClock;
    options.patience = std::chrono::hours(1);
    ASSERT_TRUE(Boot(options)) << error;
    Kill();
    std::vector<uint8_t> start = Record(CISP_CMD_START, 12);
    EXPECT_FALSE(host->Command(&start, 12, &error));
    EXPECT_FALSE(Logged("a line the image never writes"));
    EXPECT_TRUE(host->gone());
    EXPECT_EQ(host->image().driver().end(), "died: killed by signal 9 (Killed)");
    EXPECT_EQ(Said(), std::vector<std::string>{"image tovraisp died: killed by signal 9 (Killed)"});
    host.reset();
  }
}

}  // namespace
