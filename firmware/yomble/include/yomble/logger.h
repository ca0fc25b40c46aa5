// Front end of the framework's logger: formatted prints and prefixed error,
// warning and assertion reports. Each goes through an output method that the
// current back end installs; with none installed nothing is printed. Nothing
// is logged while the kernel is in an interrupt handler.
#pragma once

#include <cstdarg>

class CLogger {
 public:
  using PrintOut = int (*)(char const* format, va_list args);
  using MessageOut = int (*)(char const* prefix, char const* file, unsigned long line, char const* format,
                             va_list args);

  static PrintOut PrintOutMethod;
  static MessageOut ErrorOutMethod;
  // The kernel's interrupt nesting count; null before a kernel exists.
  static int (*InterruptNesting)();

  static int Print(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int VPrint(char const* format, va_list args);
  static int Error(char const* prefix, char const* file, unsigned long line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));
};

#if defined(__FILE_NAME__)
#define YOMBLE_SOURCE_FILE __FILE_NAME__
#else
#define YOMBLE_SOURCE_FILE __FILE__
#endif

// Error and warning reports of an object whose debug level allows them.
#define YOMBLE_ERR(level, ...) \
  ((level) >= kDbgLevelError ? CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__) : 0)
#define YOMBLE_WRN(level, ...) \
  ((level) >= kDbgLevelWarning ? CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__) : 0)
