#include "kelvo/foundation/Strings.h"

namespace kelvo {

// Walks the text one code point at a time; `count` gets the UTF-16 units.
static bool walkUtf8(std::string_view s, size_t& units) {
  units = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      ++units;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i - 1 < n) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    units += cp > 0xFFFF ? 2 : 1;
    i += n + 1;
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

}  // namespace kelvo
