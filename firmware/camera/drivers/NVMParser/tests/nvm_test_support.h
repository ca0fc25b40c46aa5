// What the calibration-parser tests share: the framework's prints and
// object outputs collected for the case.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "calibration_image.h"
#include "capture.h"
#include "yomble/object.h"

namespace nvm::testing {

class NvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    CObject::infoOutputterDefault = yomble::testing::Collect;
  }
  void TearDown() override { CObject::infoOutputterDefault = nullptr; }
  static std::string Printed() { return yomble::testing::Captured(); }
};

// One printed line's text, as the parsers' printf-style outputs make it.
inline std::string Format(char const* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int const length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Bytes that differ from their neighbours', also 256 bytes apart, so a
// field read from the wrong offset (or in the wrong format) shows; no byte
// holds a float's largest exponent, so no two fields read as the same
// infinity.
inline void Distinct(fixtures::CalibrationImage& m, size_t at, size_t size) {
  for (size_t k = 0; k < size; ++k) {
    auto v = static_cast<uint8_t>(k + 0x55 * (k >> 8) + 1);
    if ((v & 0x7C) == 0x7C) v ^= 0x10;
    m.U8(at + k, v);
  }
}

}  // namespace nvm::testing
