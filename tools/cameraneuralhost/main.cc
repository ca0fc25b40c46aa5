// cameraneuralhost: the camera host driver with the neural-accelerator
// image beside the camera image, one media bus between them. The host sets
// the program server's endpoint, then sends the camera's global endpoint
// commands: the camera's accelerator client announces its 16 program
// blocks, which the program server remaps; malformed endpoint commands are
// refused; the unset withdraws the blocks and the link comes up again.
// Both images run on the host's clock in one group; then the link up
// again, the face filter's network self-test (0x18b3) on the neural image,
// and the unset. The host follows both rings; the transcript gives what
// passed as counts and sizes, and of the camera's log only the lines about
// the link, the accelerator client and the self-test, so it is the same on
// every run.
//
// With --peer the far end is the program server's stand-in, played by the
// host on the camera image's clock (the image on the host's clock): the
// link, the face filter's network self-test (describe, load and call of
// program 0, at their virtual times), the stand-in's faults and the AI
// camera's enable (programs 4-7), every request and reply at the same
// virtual time in every run.
//
// With --faces, board 80's infrared camera before a scene with faces the
// host placed: each frame's face records as the face network on the neural
// image found them, then board 196's wide camera as the AI camera before
// two faces, each result's objects; with --frames the scene and the last
// preview with their boxes drawn.
//
//   cameraneuralhost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
//                    [--log] [--peer] [--faces [--frames FOLDER]]
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "neural_runner.h"
#include "runner.h"

namespace cameraneuralhost {
namespace {

const runner::Usage kUsage{
    "cameraneuralhost",
    "The camera image and the neural-accelerator image with one media bus between them,\n"
    "under the camera host driver: a table of steps on the two images started together (the\n"
    "fixture). A step run alone runs after the steps whose results it uses (it says\n"
    "which). --peer runs the far end as the host's stand-in instead of the steps.",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"},
     {"--log", "", "the images' logs as well"},
     {"--peer", "", "the program server's stand-in played by the host on the camera image's clock"},
     {"--faces", "", "faces placed in the infrared camera's scene, each frame's face records"},
     {"--frames", "FOLDER", "with --faces, the last frame with its face boxes as FOLDER/faces-ir.png"}}};

std::vector<runner::Step> Steps(Run& run, Bench& bench) {
  // `needs`: the step whose result a step stands on, run first when it is
  // picked alone (the endpoint the endpoint-up step brings up).
  const struct {
    const char* name;
    const char* what;
    bool (*step)(Run&, Bench&);
    const char* needs;
  } rows[] = {
      {"endpoint-up", "the camera's endpoint 0 up: its accelerator client's program blocks", EndpointUp, nullptr},
      {"endpoint-down-and-up", "the camera's endpoint down, and up again", EndpointDownAndUp, "endpoint-up"},
      {"malformed", "malformed endpoint commands refused, then the endpoint up again", Malformed, nullptr},
      {"self-test", "the face filter's self-test: program 0 described, loaded and called", FaceFilterSelfTest,
       "endpoint-up"},
      {"endpoint-down", "the endpoint down: every block withdrawn", EndpointDown, "endpoint-up"},
  };
  std::vector<runner::Step> steps;
  for (const auto& r : rows)
    steps.push_back({r.name, r.what, [&run, &bench, step = r.step] { return bench.Started() && step(run, bench); },
                     r.needs != nullptr ? std::vector<std::string>{r.needs} : std::vector<std::string>{}});
  return steps;
}

}  // namespace
}  // namespace cameraneuralhost

int main(int argc, char** argv) {
  using namespace cameraneuralhost;
  Run run;
  Bench bench(run);  // starts nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(run, bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  const std::string dir = args.Value("--image-dir", NB_IMAGE_DIR);
  run.log = args.Has("--log");
  run.peer = args.Has("--peer");
  run.host = std::make_unique<CameraHost>([&run](std::string const& line) { run.Say(line); });
  if (run.peer) return PeerScenario(run, dir);
  if (args.Has("--faces")) return FacesScenario(run, dir, args.Value("--frames", ""), CAMERANEURALHOST_FIXTURES);
  bench.Use(dir);
  const bool ok = runner::RunSteps(chosen) && runner::ImagesEnded(run.host->Close());
  if (bench.started()) {
    std::printf(ok ? "host: the scenario passed\n" : "host: FAILED\n");
    std::fflush(stdout);
  }
  return bench.Finish() && ok ? 0 : 1;
}
