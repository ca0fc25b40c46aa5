#include "yomble/logger.h"

CLogger::PrintOut CLogger::PrintOutMethod;
CLogger::MessageOut CLogger::ErrorOutMethod;
int (*CLogger::InterruptNesting)();

namespace {
bool Silent() { return CLogger::InterruptNesting && CLogger::InterruptNesting() != 0; }
}  // namespace

int CLogger::VPrint(char const* format, va_list args) {
  if (!PrintOutMethod || Silent()) return 0;
  return PrintOutMethod(format, args);
}

int CLogger::Print(char const* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VPrint(format, args);
  va_end(args);
  return n;
}

int CLogger::Error(char const* prefix, char const* file, unsigned long line, char const* format, ...) {
  if (!ErrorOutMethod || Silent()) return 0;
  va_list args;
  va_start(args, format);
  int n = ErrorOutMethod(prefix, file, line, format, args);
  va_end(args);
  return n;
}
