#pragma once

// The wallet framework's logs. A line is stored only in its public form:
// private arguments ("%@" and strings, unless marked "%{public}") reach the
// log as "<private>", so identifiers, receipts and addresses never do.

#include <string_view>

#include "kelvo/foundation/Format.h"
#include "kelvo/foundation/Log.h"

namespace kelvo::wallet {

inline constexpr const char* kWalletLogSubsystem = "com.velmor.wallet";

const kelvo::Log& credentialLog();
const kelvo::Log& generalLog();

// Writes a line at default level.
template <typename... Args>
void log(const kelvo::Log& handle, std::string_view format, const Args&... args) {
  handle.log(kelvo::LogLevel::Default, kelvo::formatPublic(format, args...));
}

}  // namespace kelvo::wallet
