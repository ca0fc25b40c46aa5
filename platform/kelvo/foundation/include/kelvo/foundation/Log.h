// The unified log: handles by (subsystem, category), levels, printf-style
// formatting with the platform's %@ and %{public}/%{private} annotations, and
// a sink that keeps every entry for tests to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Format.h"

namespace kelvo {

enum class LogLevel : uint8_t { Debug, Info, Default, Error, Fault };
const char* logLevelName(LogLevel level);  // "debug", "info", "default", "error", "fault"

struct LogEntry {
  std::string subsystem;
  std::string category;
  LogLevel level;
  std::string message;        // full text
  std::string publicMessage;  // as stored by the platform: private arguments shown as "<private>"
  Duration time;              // virtual time of the call
};

class Log {
 public:
  Log(std::string subsystem, std::string category) : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void log(LogLevel level, std::string message) const;  // message taken as public text
  template <class... Args>
  void logf(LogLevel level, std::string_view format, const Args&... args) const {
    write(level, FormatArgs{FormatArg(args)...}, format);
  }
  template <class... Args>
  void debug(std::string_view format, const Args&... args) const { logf(LogLevel::Debug, format, args...); }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const { logf(LogLevel::Info, format, args...); }
  template <class... Args>
  void notice(std::string_view format, const Args&... args) const { logf(LogLevel::Default, format, args...); }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const { logf(LogLevel::Error, format, args...); }
  template <class... Args>
  void fault(std::string_view format, const Args&... args) const { logf(LogLevel::Fault, format, args...); }

  // Whether debug-level messages of this handle's subsystem are enabled
  // (LogSink::setDebugEnabled); code that builds costly debug text asks this.
  bool isDebugEnabled() const;

 private:
  void write(LogLevel level, const FormatArgs& args, std::string_view format) const;
  std::string subsystem_;
  std::string category_;
};

// Where every entry goes. Entries of every level are kept, debug included.
class LogSink {
 public:
  static const std::vector<LogEntry>& entries();
  // Entries of a subsystem (and category, when not empty), in order.
  static std::vector<LogEntry> matching(std::string_view subsystem, std::string_view category = {});
  // Just the messages of matching entries.
  static std::vector<std::string> messages(std::string_view subsystem, std::string_view category = {});
  static void clear();
  static void setDebugEnabled(std::string_view subsystem, bool enabled);
  static bool debugEnabled(std::string_view subsystem);
  // Also print each entry to standard error as it arrives (tools use this).
  static void setEcho(bool echo);
};

// "[subsystem:category] level: message", the form the echo and tools print.
std::string formatLogEntry(const LogEntry& entry);

}  // namespace kelvo
