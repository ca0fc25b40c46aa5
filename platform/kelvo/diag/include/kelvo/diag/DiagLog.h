// The diagnostics support library: the diagnostics log handles (numbered
// categories 0, 3 and 6 on the log's "diagnostics" subsystem), the
// diagnostics date formatter and the host's temporary directory.
#pragma once

#include <string>

#include "kelvo/foundation/Log.h"

namespace kelvo::diag {

inline constexpr const char* kLogSubsystem = "com.kelvo.diagnostics";

// The handle of one numbered category ("0", "3", "6").
const Log& DiagnosticsLog(int category);

// The diagnostics date formatter of type 0: "yyyy-MM-dd HH:mm:ss" in UTC;
// empty for a date it cannot format (before year 0 or from year 10000).
std::string FormatDiagnosticsDate(double unixSeconds);

// The host's temporary directory (settable for tests).
std::string TemporaryDirectory();
void SetTemporaryDirectory(std::string path);

}  // namespace kelvo::diag
