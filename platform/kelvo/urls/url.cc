/*
 * Escapes text byte by byte and joins URL parts, passing query names and values through the
 * escaper while scheme, host and path go in unchanged.
 */
#include "kelvo/urls/url.h"

namespace kelvo::urls {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percentEncodeUnreserved(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Reading bytes as unsigned keeps those from 0x80 up non-negative, since c >> 4 indexes kHex.
  // For example, "&" is 0x26 and gives digits 2 and 6, so "%26".
  for (unsigned char c : value) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string URLComponents::string() const {
  std::string out = scheme + "://" + host + path;
  char separator = '?';
  for (const auto& [name, value] : queryItems) {
    out.push_back(separator);
    out += percentEncodeUnreserved(name);
    out.push_back('=');
    out += percentEncodeUnreserved(value);
    separator = '&';
  }
  return out;
}

}  // namespace kelvo::urls
