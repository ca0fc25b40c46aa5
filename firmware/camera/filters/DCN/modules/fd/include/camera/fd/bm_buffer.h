// The tensor view of the camera's object stages, the window-filling bicubic
// resize, and the crop of a box on the camera's image pyramid.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"

namespace fd {

// A view on 2-D tensor memory it does not own: the address of row 0 (two
// u32 halves, low first), the shape, the row stride in bytes and the element
// type (FormatSize gives its bytes; planar data has channels x height rows).
struct BmBuffer {
  uint32_t dataLo;
  uint32_t dataHi;
  uint32_t rows;
  uint32_t cols;
  uint32_t stride;
  uint32_t type;

  static BmBuffer Of(void const* p, uint32_t rows, uint32_t cols, uint32_t stride, uint32_t type) {
    uint64_t const a = reinterpret_cast<uintptr_t>(p);
    return {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), rows, cols, stride, type};
  }
  static BmBuffer Floats(float* p, uint32_t rows, uint32_t cols) { return Of(p, rows, cols, cols * 4, kFormatFloat); }
  uint64_t Address() const { return (uint64_t{dataHi} << 32) | dataLo; }
  uint8_t* Bytes() const { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Address())); }
  uint8_t* RowBytes(uint32_t r) const { return Bytes() + uint64_t{r} * stride; }
  float* Row(uint32_t r) const { return reinterpret_cast<float*>(RowBytes(r)); }
  // Bytes from row 0 to the end of the last row's elements.
  uint64_t Extent() const {
    return rows == 0 ? 0 : uint64_t{rows - 1} * stride + uint64_t{cols} * FormatSize(type);
  }
};
static_assert(sizeof(BmBuffer) == 24, "tensor view");

constexpr uint32_t BmRoundUp64(uint32_t v) { return (v + 63u) & ~63u; }

enum BmBufferResizeMode : uint32_t { kBmBufferResizeBicubic = 1 };

// Fills rows [rowBegin, rowEnd) x columns [colBegin, colEnd) of every
// destination plane by bicubic interpolation (corners aligned, a = -0.75) of
// the matching source plane; the rest of each destination plane is cleared.
// Float to float; other modes or 0 channels do nothing.
void bmBufferPartialResizeCHW(BmBuffer const& src, BmBufferResizeMode mode, uint32_t channels, uint32_t rowBegin,
                              uint32_t rowEnd, uint32_t colBegin, uint32_t colEnd, BmBuffer& dst);

// The camera's YUV pyramid: format 0 8-bit samples, 1 10-bit samples in
// 16-bit words; level 0 the largest; per level the luma then the chroma
// row stride.
struct AcV1InputPyramidInfo {
  uint32_t format;
  uint32_t numLevels;
  uint32_t width[4];
  uint32_t height[4];
  uint32_t stride[8];
};

// One crop of one pyramid level resized to a network input: positions in
// 1/8 pixel, steps in 1/16384 pixel.
struct AcV1CropResizeCfg {
  uint8_t valid;
  uint8_t level;
  uint32_t srcWidth;
  uint32_t srcHeight;
  uint32_t lumaOffset;
  uint32_t chromaOffset;
  uint16_t dstWidth;
  uint16_t dstHeight;
  uint16_t x;
  uint16_t chromaX;
  uint16_t y;
  uint16_t chromaY;
  uint16_t stepX;
  uint16_t chromaStepX;
  uint16_t stepY;
  uint16_t chromaStepY;
};

enum : uint32_t { kAcCropResizeOffsetMode = 1 };

// The crop of box (x, y, w, h) of a srcWidth x srcHeight image on the first
// pyramid level that needs it shrunk at most twice (and enlarged at most
// four times) into dstWidth x dstHeight. With kAcCropResizeOffsetMode the
// window starts at a 64-pixel column and an even row of that level and
// `valid` is set. False when no level fits or the box lies outside.
bool acCropResizeGenerateConfig(uint32_t srcWidth, uint32_t srcHeight, AcV1InputPyramidInfo const& pyramid,
                                uint32_t dstWidth, uint32_t dstHeight, float x, float y, float w, float h,
                                uint32_t flags, AcV1CropResizeCfg& cfg);

}  // namespace fd
