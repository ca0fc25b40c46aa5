#include "yomble/logger.h"

#include <cstdio>

#include "bsp/heap.h"

CLogger::PrintOut CLogger::PrintOutMethod;
CLogger::PrintOut CLogger::LogOutMethod;
CLogger::MessageOut CLogger::ErrorOutMethod;
CLogger::MessageOut CLogger::DebugOutMethod;
CLogger::MessageOut CLogger::AssertOutMethod;
bool CLogger::printEnabled = true, CLogger::debugEnabled = true, CLogger::errorEnabled = true,
     CLogger::assertEnabled = true;
int (*CLogger::InterruptNesting)();
bool gCLoggerAsserted;

namespace {
bool Silent() { return CLogger::InterruptNesting && CLogger::InterruptNesting() != 0; }

int Report(CLogger::MessageOut out, char const* prefix, char const* file, unsigned long line, char const* format,
           va_list args) {
  return out ? out(prefix, file, line, format, args) : 0;
}
}  // namespace

int CLogger::VPrint(char const* format, va_list args) {
  if (!printEnabled || !PrintOutMethod || Silent()) return 0;
  return PrintOutMethod(format, args);
}

int CLogger::Log(char const* format, ...) {
  PrintOut out = LogOutMethod ? LogOutMethod : PrintOutMethod;
  if (!printEnabled || !out || Silent()) return 0;
  va_list args;
  va_start(args, format);
  int n = out(format, args);
  va_end(args);
  return n;
}

int CLogger::Debug(char const* prefix, char const* file, unsigned long line, char const* format, ...) {
  if (!debugEnabled || Silent()) return 0;
  va_list args;
  va_start(args, format);
  int n = Report(DebugOutMethod ? DebugOutMethod : ErrorOutMethod, prefix, file, line, format, args);
  va_end(args);
  return n;
}

int CLogger::Assert(char const* prefix, char const* file, unsigned long line, char const* format, ...) {
  gCLoggerAsserted = true;
  if (!assertEnabled || Silent()) return 0;
  va_list args;
  va_start(args, format);
  int n = Report(AssertOutMethod ? AssertOutMethod : ErrorOutMethod, prefix, file, line, format, args);
  va_end(args);
  return n;
}

size_t CLogger::BuildMessageString(char* buffer, size_t size, char const* prefix, char const* file,
                                   unsigned long line, char const* format, va_list args) {
  if (!buffer || size < 3) return 0;
  // Header and message share size - 2 characters; the newline and the NUL
  // always follow.
  const size_t room = size - 1;
  int h = file ? std::snprintf(buffer, room, "%s%s, %lu: ", prefix ? prefix : "", file, line)
               : std::snprintf(buffer, room, "%s: ", prefix ? prefix : "");
  size_t used = h < 0 ? 0 : static_cast<size_t>(h);
  if (used > size - 2) used = size - 2;
  if (used < size - 2 && format) {
    const size_t header = used;
    int m = std::vsnprintf(buffer + used, room - used, format, args);
    if (m > 0) used += static_cast<size_t>(m);
    if (used > size - 2) used = size - 2;
    // A message that ends in newlines of its own still makes one line.
    while (used > header && buffer[used - 1] == '\n') --used;
  }
  buffer[used] = '\n';
  buffer[used + 1] = 0;
  return used + 2;
}

int CLogger::Print(char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VPrint(format, args);
  va_end(args);
  return n;
}

int CLogger::Error(char const* prefix, char const* file, unsigned long line, char const* format, ...) {
  if (!errorEnabled || !ErrorOutMethod || Silent()) return 0;
  va_list args;
  va_start(args, format);
  int n = ErrorOutMethod(prefix, file, line, format, args);
  va_end(args);
  return n;
}

void* CLogger::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void CLogger::operator delete(void* p) noexcept { _yombleFree(p); }
