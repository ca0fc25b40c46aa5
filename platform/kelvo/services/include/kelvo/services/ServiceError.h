// Errors as they cross a connection: a domain and a code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/foundation/Value.h"

namespace kelvo::services {

struct ServiceError {
  std::string domain;
  int64_t code = 0;
  friend bool operator==(const ServiceError&, const ServiceError&) = default;
  std::string description() const { return domain + " " + std::to_string(code); }
};

// The framework's own errors.
inline constexpr const char* kServiceErrorDomain = "KelvoServiceErrorDomain";
// A request that waits for a reply reached a peer that has no answer for it.
inline constexpr int64_t kServiceErrorNoAnswer = 1;
// A request that waits for a reply reached no target: the receiver refused
// it or the connection ended before it was served.
inline constexpr int64_t kServiceErrorNotServed = 2;

Value encodeError(const ServiceError& error);
Value encodeError(const std::optional<ServiceError>& error);  // none: the null marker
std::optional<ServiceError> decodeError(const Value& value);
bool isErrorOrNull(const Value& value);

}  // namespace kelvo::services
