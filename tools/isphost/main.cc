// isphost: the camera host driver's runner for the main job. Boots the
// tovraisp image in its own process, runs the scenario (scenario.h), or
// plays a scenario file of host commands (play.h), and prints the
// transcript: what the host does, every record decoded by its command's
// name, and the image's own lines ("| ...").
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "play.h"
#include "runner.h"
#include "scenario.h"

namespace {

runner::Usage const kUsage{
    "isphost",
    "Runs the main job's scenario of the camera image (or with --pair-session the pair session, with\n"
    "--3a-loops the 3A loops session) and prints\n"
    "its transcript; --step NAME shows one step (the steps before it run unseen, each named step in a run\n"
    "of its own). --play FILE plays a scenario file of host commands instead (tools/isphost/play.h):\n"
    "  board ID | arg INDEX VALUE | boot | command ID SIZE [ch=C] [reply=N] [expect=S] [+OFFSET[/WIDTH]=VALUE]...\n"
    "  lend POOL TAG SIZE... | take COUNT | t2h COUNT | wait \"TEXT\" | pass MS",
    {{"--image", "PATH", "the image executable (the build's tovraisp by default)"},
     {"--frames", "FOLDER", "writes channel 0's processed previews and raw images (the 3A loops: each loop's plot) there as PNG"},
     {"--stand-in", "", "runs the test image on the fakes kit's stand-in channel controller instead"},
     {"--pair-session", "", "the pair session instead of the main scenario"},
     {"--3a-loops", "", "the 3A loops session instead of the main scenario"},
     {"--play", "FILE", "plays the scenario file FILE"}}};

bool ReadFile(std::string const& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool pair = false, loops = false;
  for (int i = 1; i < argc; ++i) {
    pair = pair || std::strcmp(argv[i], "--pair-session") == 0;
    loops = loops || std::strcmp(argv[i], "--3a-loops") == 0;
  }
  runner::Args args;
  std::mutex out;
  auto say = [&](std::string const& line) {
    std::lock_guard lock(out);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };
  std::string why;
  // One session: the whole of it, or one step of it.
  auto session = [&](std::string const& only) {
    std::string const image =
        args.Value("--image", args.Has("--stand-in") ? NB_TEST_IMAGE_DIR "/tovraisp-stand-in" : NB_IMAGE_DIR "/tovraisp");
    if (loops) return isphost::RunLoopsSession(image, say, &why, args.Value("--frames", ""), only);
    return pair ? isphost::RunPairSession(image, say, &why, only)
                : isphost::RunScenario(image, say, &why, args.Value("--frames", ""), !args.Has("--stand-in"), only);
  };
  std::vector<runner::Step> steps;
  for (isphost::Step const& s : loops ? isphost::LoopSteps() : isphost::ScenarioSteps(pair))
    steps.push_back({s.name, s.title, [&session, name = std::string(s.name)] { return session(name); }});
  std::vector<runner::Step const*> chosen;
  if (int const done = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen); done >= 0)
    return done;
  bool ok = false;
  if (args.Has("--play")) {
    std::string text;
    if (!ReadFile(args.Value("--play", ""), &text)) {
      std::fprintf(stderr, "isphost: no scenario file '%s'\n", args.Value("--play", "").c_str());
      return 2;
    }
    ok = isphost::PlayScenario(args.Value("--image", NB_IMAGE_DIR "/tovraisp"), text, say, &why);
  } else {
    ok = args.steps.empty() ? session("") : runner::RunSteps(chosen);
  }
  say(ok ? "host: the scenario passed\n" : "host: FAILED: " + why + "\n");
  return ok ? 0 : 1;
}
