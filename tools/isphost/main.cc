// isphost: the camera host driver's runner for the main job. Boots the
// tovraisp image in its own process, runs the scenario (scenario.h) and
// prints the transcript: what the host does, every record decoded by its
// command's name, and the image's own lines ("| ...").
//
//   isphost [--image PATH]
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scenario.h"

int main(int argc, char** argv) {
  std::string image = NB_IMAGE_DIR "/tovraisp";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--image") == 0) image = argv[i + 1];
  std::mutex out;
  auto say = [&](std::string const& line) {
    std::lock_guard lock(out);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  std::string why;
  bool const ok = isphost::RunScenario(image, say, &why);
  say(ok ? "host: the scenario passed\n" : "host: FAILED: " + why + "\n");
  return ok ? 0 : 1;
}
