/*
 * Keeps log entries in memory, in the order they were logged, in one state shared by the whole
 * process. Log builds each entry in a full and a public form, stamps it with the scheduler's clock
 * and appends it; LogSink reads, filters and clears the list. The debug setting is only a flag for
 * callers to query: logging itself does not check it, so debug entries are stored either way.
 */
#include "kelvo/foundation/Log.h"

#include <cstdio>
#include <set>

namespace kelvo {

namespace {

struct SinkState {
  std::vector<LogEntry> entries;
  std::set<std::string, std::less<>> debugEnabled;
  bool echo = false;
};

SinkState& sink() {
  static SinkState state;
  return state;
}

void append(LogEntry entry) {
  // Must come before the move below, which empties the entry. The echo shows the full message, not
  // the public form.
  if (sink().echo) std::fprintf(stderr, "%s\n", formatLogEntry(entry).c_str());
  sink().entries.push_back(std::move(entry));
}

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Default: return "default";
    case LogLevel::Error: return "error";
    case LogLevel::Fault: return "fault";
  }
  return "?";
}

void Log::log(LogLevel level, std::string message) const {
  // A ready-made message has no specifiers to redact, so both forms hold the same text.
  std::string copy = message;
  append({subsystem_, category_, level, std::move(message), std::move(copy), Now()});
}

void Log::write(LogLevel level, const FormatArgs& args, std::string_view format) const {
  append({subsystem_, category_, level, formatArgs(format, args), formatArgsPublic(format, args), Now()});
}

bool Log::isDebugEnabled() const { return LogSink::debugEnabled(subsystem_); }

// Refers to the live list, so later logging or clearing changes what the caller sees and can
// invalidate its iterators.
const std::vector<LogEntry>& LogSink::entries() { return sink().entries; }

// An empty category matches every category of the subsystem. The entries are copies, unaffected by
// a later clear.
std::vector<LogEntry> LogSink::matching(std::string_view subsystem, std::string_view category) {
  std::vector<LogEntry> out;
  for (const auto& e : sink().entries)
    if (e.subsystem == subsystem && (category.empty() || e.category == category)) out.push_back(e);
  return out;
}

std::vector<std::string> LogSink::messages(std::string_view subsystem, std::string_view category) {
  std::vector<std::string> out;
  for (const auto& e : matching(subsystem, category)) out.push_back(e.message);
  return out;
}

void LogSink::clear() { sink().entries.clear(); }

void LogSink::setDebugEnabled(std::string_view subsystem, bool enabled) {
  if (enabled) sink().debugEnabled.emplace(subsystem);
  else if (auto it = sink().debugEnabled.find(subsystem); it != sink().debugEnabled.end()) sink().debugEnabled.erase(it);
}

bool LogSink::debugEnabled(std::string_view subsystem) { return sink().debugEnabled.count(subsystem) != 0; }

void LogSink::setEcho(bool echo) { sink().echo = echo; }

std::string formatLogEntry(const LogEntry& e) {
  return "[" + e.subsystem + ":" + e.category + "] " + logLevelName(e.level) + ": " + e.message;
}

namespace detail {
void ResetLog() {
  // Only the entries and debug flags are dropped; the echo setting survives a reset.
  sink().entries.clear();
  sink().debugEnabled.clear();
}
}  // namespace detail

}  // namespace kelvo
