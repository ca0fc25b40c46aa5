// The engine's reports: errors at debug level 10 or more, warnings at 20 or
// more, under the engine's source name.
#pragma once

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

#define AE_ENGINE_SOURCE "drivers/Algorithm/3A/CAEAFE"
#define AE_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", AE_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)
#define AE_WRN(...) \
  (DbgLevelGet() >= kDbgLevelWarning ? CLogger::Error("WRN: ", AE_ENGINE_SOURCE, __LINE__, __VA_ARGS__) : 0)
