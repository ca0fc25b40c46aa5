#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "capture.h"
#include "graph.h"
#include "test_image.h"
#include "yomble/rtxc/environment.h"

namespace {

using yomble::testing::Snapshot;
using yomble::testing::TestImage;

std::atomic<int> gResult;

TEST(YombleGraphImage, TheImageRunsTheGraphAndGetsEverythingBack) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  gResult = 0;
  // The image's top object runs the scenario in the image's MAIN task.
  YombleTopConstructorSet([](bool, bool) { gResult = yomble::testing::RunGraphScenario(12) ? 1 : 2; });
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(image.Printed("GRAPH: done\n")) << Snapshot();
  EXPECT_EQ(gResult, 1) << Snapshot();
  std::string out = Snapshot();
  EXPECT_NE(out.find("GRAPH: 12 frames produced, 12 received, 0 bad, 2880 bytes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GRAPH: counts as before: YES\n"), std::string::npos) << out;
  // The logger moved to the host during the boot handshake, before the top
  // object ran: the graph's lines reach the host as terminal records.
  std::string hostLog;
  image.OnService([&](host::yomble::FrameworkLink& link) { hostLog = link.Log(); });
  EXPECT_NE(hostLog.find("GRAPH: before: "), std::string::npos) << hostLog;
  EXPECT_NE(hostLog.find("GRAPH: done\n"), std::string::npos) << hostLog;
}

}  // namespace
