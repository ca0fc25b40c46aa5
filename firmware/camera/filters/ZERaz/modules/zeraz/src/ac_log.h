// Reports of the AI camera's object stages: the framework's error log with
// the library's source name and the line.
#pragma once

#include "yomble/logger.h"

#define AC_SOURCE_NAME "filters/ZERaz/cvsrc/modules/zeraz/acallcpp"
#define AC_ERR(...) CLogger::Error("ERR: ", AC_SOURCE_NAME, __LINE__, __VA_ARGS__)
