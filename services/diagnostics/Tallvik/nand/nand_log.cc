#include "nand_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tallvik::nand {
namespace {
std::mutex g_mutex;
NandLogSink g_sink;
}  // namespace

NandLogSink SetNandLogSink(NandLogSink sink) {
  std::lock_guard lock(g_mutex);
  std::swap(g_sink, sink);
  return sink;
}

void NandLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    g_sink(text);
  } else {
    std::fputs(text.c_str(), stderr);
  }
}

}  // namespace tallvik::nand
