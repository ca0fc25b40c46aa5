// What the logger prints, kept for the tests to read: hand PrintInto to
// CLogger::PrintOutMethod and read gPrinted.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace aftest {

inline std::string gPrinted;

inline int PrintInto(char const* format, va_list args) {
  char line[512];
  int const n = std::vsnprintf(line, sizeof line, format, args);
  gPrinted += line;
  return n;
}

}  // namespace aftest
