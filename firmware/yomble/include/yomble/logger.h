// Front end of the framework's logger: formatted prints and log lines, and
// prefixed error, warning, debug and assertion reports. Each goes through an
// output method that the current back end installs; with none installed
// nothing is printed. Each kind has its enable switch. Nothing is logged
// while the kernel is in an interrupt handler.
#pragma once

#include <cstdarg>
#include <cstddef>

class CLogger {
 public:
  using PrintOut = int (*)(char const* format, va_list args);
  using MessageOut = int (*)(char const* prefix, char const* file, unsigned long line, char const* format,
                             va_list args);

  static PrintOut PrintOutMethod;
  static PrintOut LogOutMethod;  // null: log lines go to the print output
  static MessageOut ErrorOutMethod;
  static MessageOut DebugOutMethod;   // null: debug reports go to the error output
  static MessageOut AssertOutMethod;  // null: assertion reports go to the error output
  static bool printEnabled, debugEnabled, errorEnabled, assertEnabled;
  // The kernel's interrupt nesting count; null before a kernel exists.
  static int (*InterruptNesting)();

  static int Print(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int VPrint(char const* format, va_list args);
  static int Log(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static int Error(char const* prefix, char const* file, unsigned long line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));
  static int Debug(char const* prefix, char const* file, unsigned long line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Sets gCLoggerAsserted, then reports when assertions are enabled.
  static int Assert(char const* prefix, char const* file, unsigned long line, char const* format, ...)
      __attribute__((format(printf, 4, 5)));

  // The whole report in `buffer`: prefix, "file, line: " (or ": " without a
  // file), the message cut to fit, a newline and a NUL, even when the header
  // fills the buffer. Returns the length including newline and NUL; 0 when
  // the size is below 3.
  static size_t BuildMessageString(char* buffer, size_t size, char const* prefix, char const* file,
                                   unsigned long line, char const* format, va_list args);

  // Back ends live in the framework heap, as every framework object.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

// Set by every assertion report.
extern bool gCLoggerAsserted;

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
