// mediabushost: the simulated host of two framework images joined by the
// media bus. Starts the media-bus test image twice, in two processes, runs
// the scenario (scenario.h) and prints a transcript: what the host does,
// every channel message and endpoint message as it passes (decoded by the
// host driver library), and the images' own lines about the bus and their
// services.
//
//   mediabushost [--help] [--list] [--step NAME[,NAME...]] [--all]
//   (--all: every line the images log)
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "scenario.h"

namespace {

// The lines of an image's log about the bus, its services and its
// shared-memory requests.
bool AboutTheBus(std::string const& line) {
  for (char const* part : {"] MBUS", "] SERVICES", "[error]", "[warning]", "core halted", "protocol:", "SHAREDMALLOC"})
    if (line.find(part) != std::string::npos) return true;
  return false;
}

const runner::Usage kUsage{
    "mediabushost",
    "The simulated host of two framework images joined by the media bus: starts the\n"
    "media-bus test image twice, in two processes, and runs a table of steps, printing what\n"
    "the host does and every channel and endpoint message as it passes. A step run alone\n"
    "runs after the steps whose results it uses (it says which).",
    {{"--all", "", "every line the images log"},
     {"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"}}};

}  // namespace

int main(int argc, char** argv) {
  bool all = false;
  std::mutex out;
  const mediabushost::Say say = [&](std::string const& line) {
    if (!all && line.size() > 3 && line[1] == '|' && !AboutTheBus(line)) return;
    std::lock_guard lock(out);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  host::yomble::MediaBusHost host(say);
  std::string why;
  const std::vector<runner::Step> steps = mediabushost::Steps(host, say, &why);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  all = args.Has("--all");
  say("host: starting two media-bus images (A and B) in their own processes\n");
  bool const ok = host.Start(args.Value("--image-dir", NB_IMAGE_DIR) + "/yomble-mediabus", &why) &&
                  runner::RunSteps(chosen) &&
                  (runner::ImagesEnded(host.Close()) || (why = "an image did not end cleanly", false));
  say(ok ? "host: the scenario passed\n" : "host: FAILED: " + why + "\n");
  return ok ? 0 : 1;
}
