#include "camera/fakes/files.h"

#include <map>

namespace camera::fakes {

namespace {
std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}
}  // namespace

void SetFile(std::string const& path, std::string bytes) {
  Files()[path] = std::move(bytes);
}

std::string const* File(std::string const& path) {
  auto it = Files().find(path);
  return it == Files().end() ? nullptr : &it->second;
}

void WriteFile(std::string const& path, char const* bytes, size_t size, bool append) {
  std::string& f = Files()[path];
  if (!append) f.clear();
  f.append(bytes ? bytes : "", bytes ? size : 0);
}

void ClearFiles() {
  Files().clear();
}

}  // namespace camera::fakes
