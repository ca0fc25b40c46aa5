// A bundle's Info.json as a bundle maker might get it wrong: any bytes in
// the file open as a bundle or are refused with a reason; an opened bundle
// answers its identifier and executable path inside its folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kelvo/foundation/Module.h"

namespace {

// A bundle folder of this process's own, removed at exit.
struct Folder {
  Folder() : root(std::filesystem::temp_directory_path() / ("bundle-info-fuzz-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root / "Fuzzed.bundle");
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder made;
  const std::filesystem::path folder = made.root / "Fuzzed.bundle";
  FILE* f = std::fopen((folder / "Info.json").c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string error;
  const std::optional<kelvo::Bundle> bundle = kelvo::Bundle::open(folder.string(), &error);
  if (!bundle) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  (void)bundle->identifier();
  const std::filesystem::path exe = bundle->executablePath();
  if (exe.parent_path() != folder) __builtin_trap();  // never outside the bundle's folder
  return 0;
}
