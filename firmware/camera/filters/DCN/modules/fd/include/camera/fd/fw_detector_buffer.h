// The array view the face and attention stages pass by value: the address
// of row 0, the shape, the row stride in bytes, the element format and the
// dequantisation (value = scale x stored + offset). It never owns what it
// describes.
#pragma once

#include <cstdint>

namespace fd {

enum : uint32_t { kFormatS8 = 0, kFormatU8 = 1, kFormatFloat = 6 };

// Bytes of one element of `format`; 0 for an unknown code.
inline uint32_t FormatSize(uint32_t format) {
  switch (format) {
    case 0:
    case 1: return 1;
    case 2:
    case 3:
    case 4:
    case 5:
    case 7: return 2;
    case 6: return 4;
    default: return 0;
  }
}

struct FwDetectorBuffer {
  uint64_t data;
  uint32_t rows;
  uint32_t cols;
  uint32_t stride;
  uint32_t format;
  float scale;
  float offset;

  static FwDetectorBuffer Empty() { return {0, 0, 0, 0, 0, 1.0f, 0.0f}; }
  // A contiguous float view of rows x cols.
  static FwDetectorBuffer Floats(float* p, uint32_t rows, uint32_t cols) {
    return {reinterpret_cast<uintptr_t>(p), rows, cols, cols * 4, kFormatFloat, 1.0f, 0.0f};
  }
  uint64_t Bytes() const { return static_cast<uint64_t>(rows) * stride; }
  float* Row(uint32_t r) const { return reinterpret_cast<float*>(static_cast<uintptr_t>(data + uint64_t{r} * stride)); }
  void* At(uint32_t r, uint32_t c) const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(data + uint64_t{r} * stride + uint64_t{c} * FormatSize(format)));
  }
};
static_assert(sizeof(FwDetectorBuffer) == 32, "array view");

}  // namespace fd
