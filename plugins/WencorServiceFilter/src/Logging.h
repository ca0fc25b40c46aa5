// The plug-in's two log handles: "ServiceFilter" for the lines every build
// writes, and "ServiceFilterVerbose" for per-frame tracing, written only on
// internal builds and only when its debug level is enabled. The first
// argument of every line is the name of the operation that writes it.
#pragma once

namespace wencor {

enum class LogLevel { Default, Debug, Error };

// A line on the "ServiceFilter" handle at the given level.
void logServiceFilter(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when per-frame tracing is written: an internal build whose verbose
// handle has debug enabled.
bool verboseLoggingEnabled();

// A debug line on the "ServiceFilterVerbose" handle; callers check
// verboseLoggingEnabled() first (WENCOR_VERBOSE does).
void logServiceFilterVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether the operating system is an internal build, asked once per process
// of the device-property library; false when it cannot be asked.
bool _isInternalBuild();

}  // namespace wencor

#define WENCOR_VERBOSE(...)                                              \
  do {                                                                   \
    if (::wencor::verboseLoggingEnabled()) ::wencor::logServiceFilterVerbose(__VA_ARGS__); \
  } while (0)
