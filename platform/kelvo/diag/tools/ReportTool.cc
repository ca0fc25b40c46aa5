// kelvo-diag-report: loads a reporter extension's bundle, installs a fixture world
// and prints one component's report as readable text.
//
//   kelvo-diag-report --bundle Tallvik.bundle --world full-device.json Battery Internal
#include <cstdio>
#include <cstring>
#include <string>

#include "kelvo/diag/DiagLog.h"
#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/TextForm.h"

namespace {

// Gives exit status 2 for a wrong command line, apart from the 1 that main returns when a file,
// world or bundle does not load.
int Usage() {
  std::fprintf(stderr, "usage: kelvo-diag-report --bundle DIR --world FILE [--logs] TYPE [IDENTIFIER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundle;
  std::string worldPath;
  bool logs = false;
  kelvo::diag::ComponentIdentity identity;
  // Options and free words may be mixed: the first free word becomes the type, the second the
  // identifier, and a third ends in the usage text.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--bundle") && i + 1 < argc) {
      bundle = argv[++i];
    } else if (!std::strcmp(argv[i], "--world") && i + 1 < argc) {
      worldPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--logs")) {
      logs = true;
    } else if (identity.type.empty()) {
      identity.type = argv[i];
    } else if (!identity.identifier) {
      identity.identifier = argv[i];
    } else {
      return Usage();
    }
  }
  // Only the identifier may be left out; it then stays nullopt, not an empty string.
  if (bundle.empty() || worldPath.empty() || identity.type.empty()) return Usage();

  kelvo::TextError textError;
  const auto world = kelvo::readTextFile(worldPath, &textError);
  if (!world) {
    std::fprintf(stderr, "%s\n", textError.message.c_str());
    return 1;
  }
  std::string error;
  // The world goes in before the bundle is loaded and run, so the fixtures are in place when the
  // reporter is asked.
  if (!kelvo::diag::LoadWorld(*world, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto host = kelvo::diag::ExtensionHost::load(bundle, &error);
  if (!host) {
    std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
    return 1;
  }
  // When the extension makes no principal object, this is a default report: present is false, the
  // attributes are empty and the exit status is still 0.
  const auto report = host->run(identity);
  // The space depends on the identifier, giving "component: Battery Internal" or just "component:
  // Battery".
  std::printf("component: %s%s%s\n", identity.type.c_str(), identity.identifier ? " " : "",
              identity.identifier ? identity.identifier->c_str() : "");
  std::printf("present: %s\n", report.present ? "true" : "false");
  std::printf("attributes: %s", kelvo::toText(report.attributes).c_str());
  if (logs) {
    std::printf("log:\n");
    for (const auto& entry : kelvo::LogSink::matching(kelvo::diag::kLogSubsystem)) {
      std::printf("  %s\n", kelvo::formatLogEntry(entry).c_str());
    }
  }
  return 0;
}
