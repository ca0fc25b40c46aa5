#include "kelvo/foundation/Strings.h"

namespace kelvo {

std::optional<Utf8CodePoint> decodeUtf8(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return Utf8CodePoint{b, 1};
  size_t n;  // continuation bytes
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 2, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 3, cp = b & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos - 1 < n) return std::nullopt;
  for (size_t k = 1; k <= n; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (c & 0x3F);
  }
  if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  return Utf8CodePoint{cp, n + 1};
}

// Walks the text one code point at a time; `units` gets the UTF-16 units.
static bool walkUtf8(std::string_view s, size_t& units) {
  units = 0;
  for (size_t i = 0; i < s.size();) {
    const auto decoded = decodeUtf8(s, i);
    if (!decoded) return false;
    units += decoded->codePoint > 0xFFFF ? 2 : 1;
    i += decoded->length;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  size_t units;
  return walkUtf8(text, units);
}

std::optional<size_t> utf16Length(std::string_view text) {
  size_t units;
  if (!walkUtf8(text, units)) return std::nullopt;
  return units;
}

std::string hexString(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

}  // namespace kelvo
