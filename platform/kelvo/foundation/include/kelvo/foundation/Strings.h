// Text helpers of the runtime's strings (UTF-8 held in std::string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool isValidUtf8(std::string_view text);

// One code point of UTF-8 text and the bytes it takes.
struct Utf8CodePoint {
  uint32_t codePoint;
  size_t length;
};

// The code point that starts at byte `pos`; nothing when no well-formed
// sequence starts there (or `pos` is past the end).
std::optional<Utf8CodePoint> decodeUtf8(std::string_view text, size_t pos);

// The length of the text in UTF-16 code units, as the platform's strings
// count it (a code point above U+FFFF counts 2); nothing for text that is
// not well-formed UTF-8.
std::optional<size_t> utf16Length(std::string_view text);

// Hexadecimal text of bytes, two lower-case digits a byte.
std::string hexString(std::span<const uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace kelvo
