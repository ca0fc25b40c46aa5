// fwhost: boots a firmware image under the simulated host driver and runs a
// scenario, printing a transcript of everything that crosses the host link.
//
//   fwhost [--help] [--list] [--step NAME[,NAME...]] [--image NAME] [--image-dir DIR]
//          [SCENARIO]
//
// SCENARIO is a file, or the name of one under the built-in scenario folder
// (tools/fwhost/scenarios); the built-in scenarios are its steps (--list),
// --step plays those named, one after another. The scenario names its image ("image NAME");
// --image overrides it. Images are executables in the image folder of the
// build (--image-dir, by default where the build put them).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "decoders.h"
#include "host/host_driver.h"
#include "runner.h"
#include "scenario.h"

namespace {

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

constexpr char kUsage[] =
    "usage: fwhost [--help] [--list] [--step NAME[,NAME...]] [--image NAME] [--image-dir DIR] [SCENARIO]\n";

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

// The built-in scenarios (the steps): their names, in order.
std::vector<std::string> BuiltIn() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(NB_SCENARIO_DIR))
    if (entry.path().extension() == ".fwh") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A built-in scenario's first comment line: what it does.
std::string What(const std::string& name) {
  std::string text;
  ReadFile(std::string(NB_SCENARIO_DIR) + "/" + name + ".fwh", &text);
  const std::string first = text.substr(0, text.find('\n'));
  return first.rfind("# ", 0) == 0 ? first.substr(2) : first;
}

int List() {
  const std::vector<std::string> names = BuiltIn();
  size_t width = 0;
  for (const std::string& n : names) width = std::max(width, n.size());
  for (const std::string& n : names) printf("  %-*s  %s\n", int(width), n.c_str(), What(n).c_str());
  return 0;
}

int Help() {
  printf("%s\n"
         "Boots an image under the simulated host driver and plays a scenario file, one host\n"
         "command a line, printing everything that crosses the host link.\n\n"
         "  --list                 the built-in scenarios (the steps)\n"
         "  --step NAME[,NAME...]  plays these built-in scenarios, one after another\n"
         "  --image NAME           the image to boot instead of the one the scenario names\n"
         "  --image-dir DIR        where the images are (default %s)\n"
         "  SCENARIO               a file, or the name of one in %s\n\n"
         "A bad scenario file is refused with its line and what was wrong (exit 1).\n"
         "The commands: image, patch, start, stop, query, send, expect, expect-state, alloc,\n"
         "write, read, doorbell, advance, raw, mgmt (tools/fwhost/scenario.h says what each does).\n\n"
         "steps (built-in scenarios), in the order they run:\n",
         kUsage, NB_IMAGE_DIR, NB_SCENARIO_DIR);
  return List();
}

// Boots the image and plays one scenario: 0 when it completed, 1 when it
// failed or the file is bad, 2 when there is none or it names no image.
int Play(const std::string& scenario_name, std::string image, const std::string& image_dir) {
  std::string text, path = scenario_name;
  if (!ReadFile(path, &text)) {
    path = std::string(NB_SCENARIO_DIR) + "/" + scenario_name + ".fwh";
    if (!ReadFile(path, &text)) {
      fprintf(stderr, "fwhost: no scenario '%s'\n", scenario_name.c_str());
      return 2;
    }
  }
  fwhost::Scenario scenario;
  std::string error;
  if (!fwhost::ParseScenario(text, &scenario, &error)) {
    fprintf(stderr, "fwhost: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  if (image.empty()) image = scenario.image;
  if (image.empty()) {
    fprintf(stderr, "fwhost: %s names no image; give --image\n", path.c_str());
    return 2;
  }

  std::cout << "fwhost: booting image '" << image << "', scenario " << path << "\n";
  auto driver = host::HostDriver::Launch(image_dir + "/" + image, &error);
  if (driver == nullptr) {
    std::cout << "fwhost: " << error << "\n";
    return 1;
  }
  std::cout << "link   : hello from '" << driver->image_name() << "', core "
            << host::CoreStateName(driver->initial_state()) << "\n";
  for (const soc::ArenaRegion& r : driver->arena().regions()) {
    char line[160];
    snprintf(line, sizeof line, "link   : memory %-8s at %#011llx, %llu KiB%s%s", r.name.c_str(),
             static_cast<unsigned long long>(r.physical), static_cast<unsigned long long>(r.size >> 10),
             r.host_shared ? ", host-shared" : "", r.cached_alias ? ", cached alias at bit 32" : "");
    std::cout << line << "\n";
  }
  host::DecoderSet decoders = fwhost::DecodersFor(image);
  fwhost::Runner runner(*driver, decoders, std::cout);
  // The image closed after the scenario: one that did not exit cleanly
  // fails it, even after every answer the scenario waited for.
  const bool ok = runner.Run(scenario) && ::runner::ImagesEnded({driver->Close()}, "fwhost");
  driver.reset();
  std::cout << "fwhost: scenario " << (ok ? "completed" : "FAILED") << "\n";
  return ok ? 0 : 1;
}

// --step NAME[,NAME...]: the built-in scenarios named, in turn, until one
// fails; 2 for a name that is none of them.
int PlaySteps(const std::string& list, const std::string& image, const std::string& image_dir) {
  const std::vector<std::string> names = BuiltIn();
  std::vector<std::string> chosen;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    if (name.empty()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      fprintf(stderr, "fwhost: no step '%s'\n", name.c_str());
      return Usage();
    }
    chosen.push_back(name);
  }
  if (chosen.empty()) return Usage();
  for (const std::string& name : chosen)
    if (const int status = Play(name, image, image_dir); status != 0) return status;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is printed, into a pipe or a file too (as every runner).
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string image, image_dir = NB_IMAGE_DIR, scenario_name, steps;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") return Help();
    if (arg == "--list") return List();
    if ((arg == "--image" || arg == "--image-dir" || arg == "--step") && i + 1 < argc) {
      (arg == "--image" ? image : arg == "--step" ? steps : image_dir) = argv[++i];
    } else if (arg.rfind("--", 0) == 0 || !scenario_name.empty()) {
      return Usage();
    } else {
      scenario_name = arg;
    }
  }
  if (!steps.empty()) return scenario_name.empty() ? PlaySteps(steps, image, image_dir) : Usage();
  if (scenario_name.empty()) return Usage();
  return Play(scenario_name, image, image_dir);
}
