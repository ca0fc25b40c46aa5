// Number formats, the calibration CRC-8 and the serial-number memory's
// format test.
#include "camera/nvm_formats.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "yomble/dbg_level.h"
#include "yomble/logger.h"

namespace nvm {
namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

float Float16ToFloat32(tagRCAM_FLOAT_16 value) {
  uint32_t const sign = static_cast<uint32_t>(value & 0x8000) << 16;
  uint32_t const exponent = (value >> 10) & 0x1F;
  uint32_t const mantissa = value & 0x3FF;
  if (exponent == 0) return FromBits(sign);
  if (exponent == 31) return FromBits(sign | 0x7F800000u);
  return FromBits(sign | (exponent + 112) << 23 | mantissa << 13);
}

float Float24ToFloat32(tagRCAM_FLOAT_24 value) {
  uint32_t const sign = (value & 0x800000u) << 8;
  uint32_t const exponent = (value >> 16) & 0x7F;
  uint32_t const mantissa = value & 0xFFFF;
  if (exponent == 0) return FromBits(sign);
  if (exponent == 127) return FromBits(sign | 0x7F800000u);
  return FromBits(sign | (exponent + 64) << 23 | mantissa << 7);
}

float Fixed8_8ToFloat32(int16_t value) { return static_cast<float>(static_cast<double>(value) / 256.0); }

uint8_t ComputeCRC8(uint8_t const* data, size_t length, uint8_t polynomial) {
  if (!data) return 0;
  uint8_t const generator = static_cast<uint8_t>(polynomial << 1 | 1);
  uint8_t crc = 0;
  for (size_t k = 0; k < length; ++k) {
    crc ^= data[k];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80) ? static_cast<uint8_t>(crc << 1 ^ generator) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

void ErrorLine(int level, char const* file, unsigned long line, char const* format, va_list args) {
  if (level < kDbgLevelError) return;
  char text[160];
  vsnprintf(text, sizeof text, format, args);
  CLogger::Error("ERR: ", file, line, "%s", text);
}

bool UsableDivisor(double value) { return value != 0.0 && std::isfinite(value); }

uint16_t Image::U16(size_t at) const {
  return Fits(at, 2) ? static_cast<uint16_t>(mData[at] | mData[at + 1] << 8) : 0;
}
uint16_t Image::BE16(size_t at) const {
  return Fits(at, 2) ? static_cast<uint16_t>(mData[at] << 8 | mData[at + 1]) : 0;
}
uint32_t Image::BE24(size_t at) const {
  return Fits(at, 3) ? static_cast<uint32_t>(mData[at]) << 16 | mData[at + 1] << 8 | mData[at + 2] : 0;
}
uint32_t Image::BE32(size_t at) const {
  return Fits(at, 4) ? static_cast<uint32_t>(mData[at]) << 24 | static_cast<uint32_t>(mData[at + 1]) << 16 |
                           mData[at + 2] << 8 | mData[at + 3]
                     : 0;
}
uint32_t Image::U32(size_t at) const {
  return Fits(at, 4) ? static_cast<uint32_t>(mData[at + 3]) << 24 | static_cast<uint32_t>(mData[at + 2]) << 16 |
                           mData[at + 1] << 8 | mData[at]
                     : 0;
}
float Image::F24(size_t at) const {
  return Fits(at, 3) ? Float24ToFloat32(static_cast<uint32_t>(mData[at + 2]) << 16 | mData[at + 1] << 8 | mData[at])
                     : 0.0f;
}
float Image::F32(size_t at) const { return FromBits(U32(at)); }
double Image::F64(size_t at) const {
  if (!Fits(at, 8)) return 0.0;
  uint64_t bits = 0;
  for (int k = 7; k >= 0; --k) bits = bits << 8 | mData[at + k];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace nvm

uint32_t DetermineNVMFormat(uint8_t const* data, unsigned long size) {
  if (!data) return 0xFF;
  uint8_t const first = data[0];
  bool const blank = first == 0x00 || first == 0xFF;
  if (size == 0) return blank ? 0 : 0xFF;
  if (blank) return 0;
  if (first >= 1 && first <= 4) return first;
  return 0xFF;
}
