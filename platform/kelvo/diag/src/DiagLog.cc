/*
 * Hands out one log handle per category number, formats Unix times as UTC text and holds the
 * process's temporary directory, with separate mutexes for the handles and the path.
 */
#include "kelvo/diag/DiagLog.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace kelvo::diag {
namespace {

std::mutex g_mutex;
std::string g_temporaryDirectory = "/tmp";

}  // namespace

const Log& DiagnosticsLog(int category) {
  static std::mutex mutex;
  // References returned from this map stay valid: adding a category moves no existing node, and
  // nothing is erased.
  static std::map<int, Log> logs;
  std::lock_guard lock(mutex);
  auto it = logs.find(category);
  if (it == logs.end()) it = logs.emplace(category, Log(kLogSubsystem, std::to_string(category))).first;
  return it->second;
}

std::string FormatDiagnosticsDate(double unixSeconds) {
  constexpr double kYear0 = -62167219200.0;
  constexpr double kYear10000 = 253402300800.0;
  // Keeps the year within four digits; NaN and infinities also give an empty string.
  if (!std::isfinite(unixSeconds) || unixSeconds < kYear0 || unixSeconds >= kYear10000) return {};
  // Floor rather than truncation, so -0.5 prints 1969-12-31 23:59:59, not 1970-01-01 00:00:00.
  const auto t = static_cast<time_t>(std::floor(unixSeconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string TemporaryDirectory() {
  std::lock_guard lock(g_mutex);
  return g_temporaryDirectory;
}

void SetTemporaryDirectory(std::string path) {
  std::lock_guard lock(g_mutex);
  g_temporaryDirectory = std::move(path);
}

}  // namespace kelvo::diag
