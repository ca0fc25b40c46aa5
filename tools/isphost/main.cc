// isphost: the camera host driver's runner for the main job. Boots the
// tovraisp image in its own process, runs the scenario (scenario.h) and
// prints the transcript: what the host does, every record decoded by its
// command's name, and the image's own lines ("| ...").
//
//   isphost [--image PATH] [--frames FOLDER] [--stand-in] [--pair-session]
//
// With --pair-session, the pair session (scenario.h) instead.
// With --frames, the processed previews and raw images of channel 0's
// stream that came back in the host's buffers are written to FOLDER as PNG
// pictures. The image runs
// the newest generation's channel controller; with --stand-in, the stand-in
// it keeps for tests.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "scenario.h"

int main(int argc, char** argv) {
  std::string image = NB_IMAGE_DIR "/tovraisp", frames;
  bool newest = true, pair = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stand-in") == 0) newest = false;
    if (std::strcmp(argv[i], "--pair-session") == 0) pair = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--image") == 0) image = argv[i + 1];
    if (std::strcmp(argv[i], "--frames") == 0) frames = argv[i + 1];
  }
  std::mutex out;
  auto say = [&](std::string const& line) {
    std::lock_guard lock(out);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  std::string why;
  bool const ok = pair ? isphost::RunPairSession(image, say, &why)
                       : isphost::RunScenario(image, say, &why, frames, newest);
  say(ok ? "host: the scenario passed\n" : "host: FAILED: " + why + "\n");
  return ok ? 0 : 1;
}
