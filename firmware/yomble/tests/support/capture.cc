/*
 * Gathers formatted text in one string shared by Collect and the logger outputs that CaptureLogger
 * installs. Writers, Clear and Snapshot hold the mutex; Captured returns a bare reference, so use
 * it only while no other thread prints.
 */
#include "capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "yomble/logger.h"

namespace yomble::testing {

namespace {
std::string gCaptured;
std::recursive_mutex gMutex;  // framework code may print from the core's thread

// The caller holds gMutex. Text beyond 1023 characters is cut, so callers count by the growth of
// gCaptured, not by vsnprintf's result.
void Append(char const* format, va_list args) {
  char text[1024];
  int n = std::vsnprintf(text, sizeof(text), format, args);
  if (n > 0) gCaptured += text;
}
}  // namespace

std::string& Captured() { return gCaptured; }
std::string Snapshot() {
  std::lock_guard lock(gMutex);
  return gCaptured;
}
void Clear() {
  std::lock_guard lock(gMutex);
  gCaptured.clear();
}

int Collect(char const* format, ...) {
  std::lock_guard lock(gMutex);
  va_list args;
  va_start(args, format);
  size_t before = gCaptured.size();
  Append(format, args);
  va_end(args);
  return static_cast<int>(gCaptured.size() - before);
}

void CaptureLogger() {
  CLogger::LogOutMethod = nullptr;
  CLogger::DebugOutMethod = nullptr;
  CLogger::AssertOutMethod = nullptr;
  CLogger::PrintOutMethod = [](char const* format, va_list args) {
    std::lock_guard lock(gMutex);
    size_t before = gCaptured.size();
    Append(format, args);
    return static_cast<int>(gCaptured.size() - before);
  };
  // Builds prefix, file, line and message: "E ", "a.cc", 7 and "bad" give "E a.cc:7: bad". A null
  // file leaves its place empty.
  CLogger::ErrorOutMethod = [](char const* prefix, char const* file, unsigned long line, char const* format,
                               va_list args) {
    std::lock_guard lock(gMutex);
    size_t before = gCaptured.size();
    gCaptured += prefix;
    gCaptured += file ? file : "";
    gCaptured += ':';
    gCaptured += std::to_string(line);
    gCaptured += ": ";
    Append(format, args);
    return static_cast<int>(gCaptured.size() - before);
  };
}

}  // namespace yomble::testing
