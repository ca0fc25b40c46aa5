// The focus engine's and filter's reports: errors at debug level 10 or
// more under the object's source name.
#pragma once

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

#define AF_ENGINE_SOURCE "drivers/Algorithm/AF/CAFAFE"
#define AF_FILTER_SOURCE "filters/Algorithm/AF/CAFVelmor"
#define AF_ENGINE_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", AF_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define AF_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", AF_FILTER_SOURCE, __LINE__, __VA_ARGS__) : 0)
