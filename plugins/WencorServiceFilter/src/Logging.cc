#include "Logging.h"

#include <cstdarg>

namespace wencor {

void logServiceFilter(LogLevel, const char*, ...) {}

bool verboseLoggingEnabled() { return false; }

void logServiceFilterVerbose(const char*, ...) {}

bool _isInternalBuild() { return false; }

}  // namespace wencor
