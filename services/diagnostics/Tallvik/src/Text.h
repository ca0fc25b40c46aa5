// Decimal text of the numbers some keys carry as strings.
#pragma once

#include <charconv>
#include <string>

namespace tallvik {

// The shortest text that reads back as the same number (-1.0 gives "-1").
template <class F>
std::string DecimalText(F value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace tallvik
