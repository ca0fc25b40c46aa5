// Channel-command tests: the controller's print and error lines kept for the
// checks while a CommandLog lives (the logger put back as it was after it),
// and a record sent as the host sends it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/ds_controller.h"
#include "yomble/logger.h"

namespace camera::testing {

inline std::string printed, errors;

class CommandLog {
 public:
  // `quietLog`: the log channel's lines dropped too.
  explicit CommandLog(bool quietLog = false)
      : print_(CLogger::PrintOutMethod),
        log_(CLogger::LogOutMethod),
        error_(CLogger::ErrorOutMethod),
        printEnabled_(CLogger::printEnabled),
        errorEnabled_(CLogger::errorEnabled) {
    printed.clear();
    errors.clear();
    CLogger::PrintOutMethod = KeepPrint;
    if (quietLog) CLogger::LogOutMethod = nullptr;
    CLogger::ErrorOutMethod = KeepError;
    CLogger::printEnabled = CLogger::errorEnabled = true;
  }
  ~CommandLog() {
    CLogger::PrintOutMethod = print_;
    CLogger::LogOutMethod = log_;
    CLogger::ErrorOutMethod = error_;
    CLogger::printEnabled = printEnabled_;
    CLogger::errorEnabled = errorEnabled_;
  }
  CommandLog(CommandLog const&) = delete;
  CommandLog& operator=(CommandLog const&) = delete;

 private:
  static int Append(std::string& to, char const* format, va_list args) {
    char text[512];
    int const n = std::vsnprintf(text, sizeof text, format, args);
    to += text;
    return n;
  }
  static int KeepPrint(char const* format, va_list args) { return Append(printed, format, args); }
  static int KeepError(char const*, char const*, unsigned long, char const* format, va_list args) {
    return Append(errors, format, args);
  }

  CLogger::PrintOut print_, log_;
  CLogger::MessageOut error_;
  bool printEnabled_, errorEnabled_;
};

// The record through the controller's channel-command entry, its reply
// length the record's; the disposition back where asked for.
inline int Send(CDSController* msc, std::vector<uint8_t>& r, uint32_t* disposition = nullptr) {
  uint32_t reply = static_cast<uint32_t>(r.size()), d = 0;
  return msc->ChannelCommand(r.data(), static_cast<uint32_t>(r.size()), &reply, disposition ? disposition : &d, false);
}

}  // namespace camera::testing
