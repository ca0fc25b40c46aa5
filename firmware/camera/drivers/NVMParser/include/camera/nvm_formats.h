// The number formats and check code of camera-module calibration memories,
// the serial-number memory's format test, and the bounded reads every
// calibration parser makes of an image it was handed.
//
// One implementation serves every parser family and the image-sensor base
// (which answers its own ComputeCRC8 from here).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// A half float of the calibration memory: sign, five exponent bits, ten
// mantissa bits; exponent 0 is a signed zero, 31 a signed infinity.
using tagRCAM_FLOAT_16 = uint16_t;
// A 24-bit float: mantissa bits 15-0, exponent bits 22-16, sign bit 23;
// exponent 0 is a signed zero, 127 a signed infinity.
using tagRCAM_FLOAT_24 = uint32_t;

namespace nvm {

float Float16ToFloat32(tagRCAM_FLOAT_16 value);
float Float24ToFloat32(tagRCAM_FLOAT_24 value);
float Fixed8_8ToFloat32(int16_t value);

// CRC-8 with the generator ((polynomial << 1) | 1) & 0xFF, start 0, no
// reflection, no final XOR (0xEA: CRC-8/DVB-S2). 0 for no bytes or null.
uint8_t ComputeCRC8(uint8_t const* data, size_t length, uint8_t polynomial);
constexpr uint8_t kCrcPolynomial = 0xEA;

// The largest lens-shading table a parser copies out: a caller's buffer
// for GetLSC holds this many bytes (grid sections with more are refused):
// the largest module grid, 19 x 15 nodes of four channels.
constexpr size_t kLscTableMax = 1140;

// A double truncated toward zero into 32 bits, saturating; 0 for NaN.
int32_t TruncToInt32(double value);

// One "ERR: " line of an object at `level` (printed from level 10).
void ErrorLine(int level, char const* file, unsigned long line, char const* format, va_list args);

// Whether a value is usable as a divisor (neither zero nor infinite/NaN).
bool UsableDivisor(double value);

// A calibration image as the parser was handed it: every read is checked
// against the length and an out-of-range read gives 0.
class Image {
 public:
  Image() = default;
  Image(void const* data, size_t size) : mData(static_cast<uint8_t const*>(data)), mSize(data ? size : 0) {}

  uint8_t const* Data() const { return mData; }
  size_t Size() const { return mSize; }
  // Whether `count` bytes from `offset` lie inside the image.
  bool Fits(size_t offset, size_t count) const { return mData && offset <= mSize && count <= mSize - offset; }
  // The image from `offset` when `count` bytes fit there, else null.
  uint8_t const* At(size_t offset, size_t count) const { return Fits(offset, count) ? mData + offset : nullptr; }

  uint8_t U8(size_t at) const { return Fits(at, 1) ? mData[at] : 0; }
  uint16_t U16(size_t at) const;   // little-endian
  uint16_t BE16(size_t at) const;  // big-endian
  uint32_t BE24(size_t at) const;
  uint32_t BE32(size_t at) const;
  uint32_t U32(size_t at) const;
  float F16(size_t at) const { return Float16ToFloat32(U16(at)); }
  float F24(size_t at) const;
  float F32(size_t at) const;
  double F64(size_t at) const;

 private:
  uint8_t const* mData = nullptr;
  size_t mSize = 0;
};

// A block of a calibration image: its offset and how many bytes it holds.
// Reads past the block's end give 0, so a view made only when its layout's
// bytes fit never reads outside it.
class Block {
 public:
  Block() = default;
  Block(Image const& image, size_t offset, size_t size)
      : mImage(image.At(offset, size) ? image : Image()), mOffset(offset), mSize(image.At(offset, size) ? size : 0) {}

  bool Valid() const { return mImage.Data() != nullptr; }
  explicit operator bool() const { return Valid(); }
  uint8_t const* Pointer() const { return Valid() ? mImage.Data() + mOffset : nullptr; }
  size_t Offset() const { return mOffset; }
  size_t Size() const { return mSize; }

  uint8_t U8(size_t at) const { return at < mSize ? mImage.U8(mOffset + at) : 0; }
  int8_t I8(size_t at) const { return static_cast<int8_t>(U8(at)); }
  uint16_t U16(size_t at) const { return Has(at, 2) ? mImage.U16(mOffset + at) : 0; }
  int16_t I16(size_t at) const { return static_cast<int16_t>(U16(at)); }
  uint16_t BE16(size_t at) const { return Has(at, 2) ? mImage.BE16(mOffset + at) : 0; }
  uint32_t BE24(size_t at) const { return Has(at, 3) ? mImage.BE24(mOffset + at) : 0; }
  uint32_t BE32(size_t at) const { return Has(at, 4) ? mImage.BE32(mOffset + at) : 0; }
  uint32_t U32(size_t at) const { return Has(at, 4) ? mImage.U32(mOffset + at) : 0; }
  float F16(size_t at) const { return Has(at, 2) ? mImage.F16(mOffset + at) : 0.0f; }
  float F24(size_t at) const { return Has(at, 3) ? mImage.F24(mOffset + at) : 0.0f; }
  float F32(size_t at) const { return Has(at, 4) ? mImage.F32(mOffset + at) : 0.0f; }
  double F64(size_t at) const { return Has(at, 8) ? mImage.F64(mOffset + at) : 0.0; }
  // Four bytes copied unchanged into a 32-bit float.
  float Raw4(size_t at) const { return F32(at); }

 private:
  bool Has(size_t at, size_t n) const { return at <= mSize && n <= mSize - at; }
  Image mImage;
  size_t mOffset = 0;
  size_t mSize = 0;
};

}  // namespace nvm

// The format number of a module's serial-number memory: 0 blank (first
// byte 0x00 or 0xFF), 1 to 4 by the first byte, 0xFF unknown. A size of
// 0 answers 0 for a blank first byte and 0xFF otherwise.
uint32_t DetermineNVMFormat(uint8_t const* data, unsigned long size);
