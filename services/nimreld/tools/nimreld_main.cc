// nimreld: the pointer service daemon, on the Kelvo stand-ins.
//
//   nimreld [--plugin BUNDLE]
//       starts as the platform starts it (both scenes, secure windows, the
//       global mouse event stream, touch stream 3, the pointer controller),
//       prints what it set up and ends once nothing is left to do;
//   nimreld --shell-refuses
//       the shell refuses the system pointer scene: the daemon says so and
//       exits with status 0;
//   nimreld --scenario FRAMES_DIR [--plugin BUNDLE]
//       runs the pointer service end to end on the virtual clock (mouse and
//       trackpad through the HID event system, pointer clients, a glide and
//       an interrupted morph), prints the transcript and writes the frames.
//
// BUNDLE is the WencorServiceFilter.bundle folder (default: the build's).
#include <cstdio>
#include <cstring>
#include <string>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/ui/Application.h"
#include "nimreld/KelbAppDelegate.h"
#include "nimreld/testing/PointerScenario.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: nimreld [--plugin BUNDLE] | --shell-refuses | --scenario FRAMES_DIR [--plugin BUNDLE]\n");
  return 2;
}

// The shell refuses the scene the daemon asks for: the daemon's own start,
// up to its end.
int RefusedStart() {
  kelvo::ResetRuntime();
  kelvo::LogSink::setEcho(true);
  auto& workspace = kelvo::ui::Workspace::shared();
  workspace.setRefusesSceneRequests(true);
  auto app = nimreld::KelbApplicationMain();
  while (!workspace.exitStatus() && kelvo::RunUntilQuiet(kelvo::Seconds(1))) {
  }
  if (!workspace.exitStatus()) {
    std::fprintf(stderr, "nimreld: the refused scene did not end the daemon\n");
    return 1;
  }
  std::printf("nimreld exits with status %d\n", *workspace.exitStatus());
  return *workspace.exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin = WENCOR_BUNDLE, frames;
  bool scenario = false, refused = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--shell-refuses")) {
      refused = true;
    } else if (!std::strcmp(argv[i], "--scenario") && i + 1 < argc) {
      scenario = true;
      frames = argv[++i];
    } else if (!std::strcmp(argv[i], "--plugin") && i + 1 < argc) {
      plugin = argv[++i];
    } else {
      return Usage();
    }
  }
  if (refused) return scenario ? Usage() : RefusedStart();

  nimreld::testing::PointerScenarioOptions options;
  options.pluginBundle = plugin;
  options.framesDirectory = frames;
  options.startUpOnly = !scenario;
  const auto result = nimreld::testing::RunPointerScenario(options);
  if (!result.ok) {
    std::fprintf(stderr, "nimreld: %s\n", result.error.c_str());
    return 1;
  }
  for (const auto& checkpoint : result.checkpoints) {
    std::fputs(nimreld::testing::DescribeCheckpoint(checkpoint).c_str(), stdout);
  }
  if (options.startUpOnly) std::printf("nimreld is up: the pointer controller waits for pointer events\n");
  if (!result.contactSheet.empty()) {
    std::printf("frames: %s (contact sheet: %s)\n", frames.c_str(), result.contactSheet.c_str());
  }
  return 0;
}
