// The plug-in's two log handles, subsystem "com.velmor.Wencor": category
// "ServiceFilter" for the lines every build writes, and "ServiceFilterVerbose"
// for per-frame tracing, written only on internal builds and only when debug
// is enabled. The first argument of every line is the name of the operation
// that writes it, for example "-[WencorServiceFilter initWithService:]".
#pragma once

#include "kelvo/foundation/Log.h"

namespace wencor {

const kelvo::Log& LoggingServiceFilter();
const kelvo::Log& LoggingServiceFilterVerbose();

// Whether the operating system is an internal build, asked once per process
// of the device-property service; false when it cannot be asked or does not
// answer the boolean true.
bool _isInternalBuild();

inline bool verboseLoggingEnabled() { return _isInternalBuild() && LoggingServiceFilterVerbose().isDebugEnabled(); }

}  // namespace wencor

#define WENCOR_VERBOSE(...)                                                          \
  do {                                                                               \
    if (::wencor::verboseLoggingEnabled()) ::wencor::LoggingServiceFilterVerbose().debug(__VA_ARGS__); \
  } while (0)
