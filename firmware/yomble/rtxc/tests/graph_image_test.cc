#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture.h"
#include "graph.h"
#include "test_image.h"
#include "yomble/rtxc/environment.h"

namespace {

using yomble::testing::Snapshot;
using yomble::testing::TestImage;

std::atomic<int> gResult;

// Waits (in real time, as a safety net) until the image printed `text`.
bool Printed(std::string const& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Snapshot().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(YombleGraphImage, TheImageRunsTheGraphAndGetsEverythingBack) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  gResult = 0;
  // The image's top object runs the scenario in the image's MAIN task.
  YombleTopConstructorSet([](bool, bool) { gResult = yomble::testing::RunGraphScenario(12) ? 1 : 2; });
  TestImage image;
  image.Start();
  ASSERT_TRUE(image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr));
  ASSERT_TRUE(Printed("GRAPH: done\n")) << Snapshot();
  EXPECT_EQ(gResult, 1) << Snapshot();
  std::string out = Snapshot();
  EXPECT_NE(out.find("GRAPH: 12 frames produced, 12 received, 0 bad, 2880 bytes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("GRAPH: counts as before: YES\n"), std::string::npos) << out;
}

}  // namespace
