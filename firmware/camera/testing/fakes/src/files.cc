#include "camera/fakes/files.h"

#include <map>
#include <mutex>

namespace camera::fakes {

namespace {
std::mutex gMutex;
std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}
}  // namespace

void SetFile(std::string const& path, std::string bytes) {
  std::lock_guard lock(gMutex);
  Files()[path] = std::move(bytes);
}

std::string const* File(std::string const& path) {
  std::lock_guard lock(gMutex);
  auto it = Files().find(path);
  return it == Files().end() ? nullptr : &it->second;
}

void WriteFile(std::string const& path, char const* bytes, size_t size, bool append) {
  std::lock_guard lock(gMutex);
  std::string& f = Files()[path];
  if (!append) f.clear();
  f.append(bytes ? bytes : "", bytes ? size : 0);
}

void ClearFiles() {
  std::lock_guard lock(gMutex);
  Files().clear();
}

}  // namespace camera::fakes
