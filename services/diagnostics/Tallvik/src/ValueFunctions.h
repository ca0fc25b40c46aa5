// Small value functions every reporter uses to fill the attribute
// dictionary by its write patterns: value or null, only when known, only
// when valid.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "kelvo/foundation/Value.h"

namespace tallvik {

// The value, or the null marker when it is absent (or not of the kind).
kelvo::Value stringOrNull(const kelvo::Value& v);
kelvo::Value numberOrNull(const kelvo::Value& v);
kelvo::Value dictionaryOrNull(const kelvo::Value& v);
kelvo::Value stringOrNull(const std::optional<std::string>& s);
// A double number, or the null marker for NaN.
kelvo::Value numberOrNullForDouble(double d);
// Removes every key whose value is absent or the null marker.
void removeNullFromDictionary(kelvo::MutableDict& dict);
// True only for a string of 4 or more characters.
bool isValidSerialNumber(const kelvo::Value& v);
// Byte-string identifiers go out as Base64 text without line breaks.
kelvo::Value base64String(std::span<const uint8_t> bytes);
// Bytes read from the registry as UTF-8 (or ASCII) text.
std::string textOfBytes(std::span<const uint8_t> bytes);

}  // namespace tallvik

namespace tallvik {

// True when the value could be written as JSON: no data, dates or UUIDs and
// no non-finite numbers, at any depth (the null marker is allowed).
bool isJsonValid(const kelvo::Value& v);

// A copy in which every byte string, at any depth of dictionaries and
// arrays, is replaced by its Base64 text.
kelvo::Value encodeDataInObject(const kelvo::Value& v);

}  // namespace tallvik
