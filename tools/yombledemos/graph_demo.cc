// Boots the framework test image under a simulated host in this process and
// prints a transcript of its top object running the processing graph:
// source, crop and sink filters started, fed frames, stopped and torn down,
// with the image's task and object counts before and after.
#include <cstdio>
#include <string>

#include "demo.h"
#include "graph.h"
#include "test_image.h"
#include "yomble/rtxc/environment.h"

namespace {

std::string gLog;
bool gOk;

// The image booted, its top object running the graph to its end.
bool Graph() {
  yomble::testing::TestImage image;
  // The image's logger has moved to the host by the time the graph runs:
  // its lines come as records on the terminal channel. The start-up report
  // is the boot demo's; this one shows the graph.
  image.link.OnLine([](std::string const& line) {
    gLog += line;
    const size_t at = line.find("GRAPH: ");
    if (at != std::string::npos) std::fputs(line.c_str() + at, stdout);
  });
  std::printf("host: starting the framework test image\n");
  image.Start();
  if (!image.host.ColdBoot(image.Layout(1, {}), nullptr, nullptr)) return yombledemos::Fail("the image did not start");
  std::printf("host: boot done; the image's top object runs the graph\n");
  if (!image.Until([] { return gLog.find("GRAPH: done\n") != std::string::npos; }))
    return yombledemos::Fail("the graph did not finish");
  std::printf("host: graph %s\n", gOk ? "passed" : "FAILED");
  return gOk;
}

const runner::Usage kUsage{
    "yomble_graph_demo",
    "Boots the framework test image under a simulated host in this process and prints a\n"
    "transcript of its top object running the processing graph: source, crop and sink\n"
    "filters started, fed frames, stopped and torn down, with the image's task and object\n"
    "counts before and after.",
    {}};

}  // namespace

int main(int argc, char** argv) {
  YombleTopConstructorSet([](bool, bool) { gOk = yomble::testing::RunGraphScenario(10); });
  return runner::RunMain(argc, argv, kUsage,
                         {{"graph", "the image booted, its top object running the graph to its end", Graph}});
}
