// Reports of the face-detection library: the framework's error log with the
// library's source name and the line.
#pragma once

#include "yomble/logger.h"

#define FD_SOURCE_NAME "filters/DCN/modules/fd/fwdetectorsourcecpp"
#define FD_ERR(...) CLogger::Error("ERR: ", FD_SOURCE_NAME, __LINE__, __VA_ARGS__)
