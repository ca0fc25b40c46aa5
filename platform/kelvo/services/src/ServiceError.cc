/*
 * Turns errors into a dictionary of domain and integer code and back, with null standing for no
 * error.
 */
#include "kelvo/services/ServiceError.h"

namespace kelvo::services {

Value encodeError(const ServiceError& error) {
  return Value::dict({{"domain", Value::str(error.domain)}, {"code", Value::i64(error.code)}});
}

Value encodeError(const std::optional<ServiceError>& error) { return error ? encodeError(*error) : Value::null(); }

std::optional<ServiceError> decodeError(const Value& value) {
  const std::string* domain = value.get("domain").string();
  Value code = value.get("code");
  // Booleans and floating numbers are refused, so a code of true or 2.0 makes the whole value no
  // error.
  if (!domain || !code.isNumber() || code.isBool() || isFloating(code.num()) || !code.asInt()) return std::nullopt;
  return ServiceError{*domain, *code.asInt()};
}

bool isErrorOrNull(const Value& value) { return value.isNull() || decodeError(value).has_value(); }

}  // namespace kelvo::services
