/*
 * Holds the log handles and the build check as function-local statics, made on first use.
 */
#include "Logging.h"

#include "kelvo/foundation/ServiceState.h"

namespace wencor {

const kelvo::Log& LoggingServiceFilter() {
  static const kelvo::Log log("com.velmor.Wencor", "ServiceFilter");
  return log;
}

const kelvo::Log& LoggingServiceFilterVerbose() {
  static const kelvo::Log log("com.velmor.Wencor", "ServiceFilterVerbose");
  return log;
}

bool _isInternalBuild() {
  // The first answer is kept, so a service unavailable then leaves verbose tracing off for the
  // whole process.
  static const bool internal = [] {
    const kelvo::Answer answer = kelvo::ServiceState::answer("deviceProperty", "InternalBuild");
    return answer.available() && answer.value().asBool().value_or(false);
  }();
  return internal;
}

}  // namespace wencor
