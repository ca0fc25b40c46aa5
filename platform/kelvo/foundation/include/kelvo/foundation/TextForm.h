// The canonical text form of values: typed JSON, lossless, one grammar for
// every fixture and golden file.
//
//   null marker     null
//   Bool            true / false
//   I64             an integer:                    42, -7
//   Double          always with "." or exponent:   1.0, -0.5, 1e+300
//   other widths    tagged:   {"#i8":-1} {"#i16":..} {"#i32":..} {"#u8":255}
//                             {"#u16":..} {"#u32":..} {"#u64":..} {"#float":0.1}
//   non-finite      {"#double":"nan"} {"#double":"inf"} {"#float":"-inf"}
//   string          a JSON string (UTF-8)
//   data            {"#data":"<base64>"}
//   date            {"#date":"2026-12-21T21:08:27.25Z"}, or {"#date":<seconds>}
//                   when the calendar form would not be exact
//   uuid            {"#uuid":"01234567-89ab-cdef-0123-456789abcdef"}
//   array           [ ... ]
//   dictionary      { ... } keys sorted; a key that begins with "#" is
//                   written with the "#" doubled ("#x" -> "##x")
//
// Doubles and floats are written in the shortest form that reads back to the
// same bits. Printing then parsing gives an equal value, and parsing then
// printing a printed text gives the same text.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kelvo/foundation/Value.h"

namespace kelvo {

enum class TextStyle {
  Pretty,   // two-space indentation, one entry a line, a final newline
  Compact,  // one line, no spaces
};

// Text of a value. An absent value gives "" (it has no text).
std::string toText(const Value& value, TextStyle style = TextStyle::Pretty);
// One-line text for messages; absent gives "<absent>".
std::string describe(const Value& value);
std::ostream& operator<<(std::ostream& os, const Value& value);  // describe()

struct TextError {
  size_t offset = 0;  // byte offset of the fault
  std::string message;
};

// Parses a text; nothing (and the error filled) on any fault: bad syntax, an
// unknown tag, a number out of its width's range, duplicate keys, nesting
// deeper than 256, or trailing text.
std::optional<Value> parseText(std::string_view text, TextError* error = nullptr);

// Files of the text form. On failure the error message names the file.
std::optional<Value> readTextFile(const std::string& path, TextError* error = nullptr);
bool writeTextFile(const std::string& path, const Value& value);

// Calendar form of a date, "YYYY-MM-DDTHH:MM:SS[.fff]Z"; nothing when the
// date is outside years 0000..9999 or the form would not be exact.
std::optional<std::string> formatDate(double unixSeconds);
std::optional<double> parseDate(std::string_view text);

std::string formatUuid(const UuidBytes& bytes);          // lower case, 8-4-4-4-12
std::optional<UuidBytes> parseUuid(std::string_view text);  // either case

}  // namespace kelvo
