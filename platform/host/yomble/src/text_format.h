// Text helpers of the host driver library's message decoders.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace host::yomble {

inline std::string Format(char const* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Printable text, with newlines and other controls escaped.
inline std::string Quoted(char const* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    auto const c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      out += Format("\\x%02x", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace host::yomble
