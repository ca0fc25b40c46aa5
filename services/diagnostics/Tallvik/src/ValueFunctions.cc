#include "ValueFunctions.h"

#include <cmath>
#include <vector>

#include "Log.h"
#include "kelvo/foundation/Base64.h"

namespace tallvik {

using kelvo::Kind;
using kelvo::Value;

Value stringOrNull(const Value& v) { return v.is(Kind::String) ? v : Value::null(); }
Value numberOrNull(const Value& v) { return v.isNumber() ? v : Value::null(); }
Value dictionaryOrNull(const Value& v) { return v.is(Kind::Dict) ? v : Value::null(); }
Value stringOrNull(const std::optional<std::string>& s) { return s ? Value::str(*s) : Value::null(); }

Value numberOrNullForDouble(double d) { return std::isnan(d) ? Value::null() : Value::f64(d); }

void removeNullFromDictionary(kelvo::MutableDict& dict) {
  std::vector<std::string> drop;
  for (const auto& [key, value] : dict.entries()) {
    if (!value || value.isNull()) drop.push_back(key);
  }
  for (const auto& key : drop) dict.erase(key);
}

bool isValidSerialNumber(const Value& v) {
  const std::string* s = v.string();
  if (!s) return false;
  size_t characters = 0;
  for (unsigned char c : *s) characters += (c & 0xC0) != 0x80;  // UTF-8 lead bytes
  return characters > 3;
}

Value base64String(std::span<const uint8_t> bytes) { return Value::str(kelvo::base64Encode(bytes)); }

std::string textOfBytes(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

bool isJsonValid(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return true;
    case Kind::String: return true;
    case Kind::Number: return std::isfinite(v.asDouble().value_or(0));
    case Kind::Array:
      for (const auto& item : *v.array()) {
        if (!isJsonValid(item)) return false;
      }
      return true;
    case Kind::Dict:
      for (const auto& [key, item] : *v.dict()) {
        if (!isJsonValid(item)) return false;
      }
      return true;
    default: return false;
  }
}

Value encodeDataInObject(const Value& v) {
  if (const kelvo::Bytes* b = v.bytes()) {
    Log6().notice("Encoding raw data object: \"%@\"", v);
    return base64String(*b);
  }
  if (const kelvo::Array* a = v.array()) {
    kelvo::Array out;
    for (const auto& item : *a) out.push_back(encodeDataInObject(item));
    return Value::array(std::move(out));
  }
  if (const kelvo::Dict* d = v.dict()) {
    kelvo::Dict out;
    for (const auto& [key, item] : *d) out.emplace(key, encodeDataInObject(item));
    return Value::dict(std::move(out));
  }
  return v;
}

}  // namespace tallvik
