// A host calibration of a 17 x 13 grid on a 2048 x 1536 frame (steps of 64
// pixels a channel, positions 128 pixels apart), four channels of
// distinct, hand-computable values, and the crop that reads it directly.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "camera/lsc_types.h"

namespace lsctest {

constexpr uint32_t kCols = 17, kRows = 13;

// The calibration value of channel k at grid row r, column c.
inline uint16_t Value(int k, uint32_t r, uint32_t c) {
  int const dx = static_cast<int>(c) - 8, dy = static_cast<int>(r) - 6;
  return static_cast<uint16_t>(8192 + 40 * (dx * dx + dy * dy) + 100 * k);
}

// The record's length: the header and the four grids.
constexpr uint32_t kLength = sCIspCmdVelmorChLSCConfigure::kCoeffAt + 4 * kCols * kRows * 2;

inline std::unique_ptr<sCIspCmdVelmorChLSCConfigure> Calibration() {
  auto c = std::make_unique<sCIspCmdVelmorChLSCConfigure>();
  std::memset(c.get(), 0, sizeof *c);
  c->id = 0xC003;
  c->width = 2048, c->height = 1536;
  for (int k = 0; k < 4; ++k) {
    sLSCChannelDesc& d = c->desc[k];
    d.stepX = 64, d.stepY = 64, d.offset = static_cast<uint16_t>(k * kCols * kRows), d.pitch = kCols * 2;
    d.cols = kCols, d.rows = kRows;
    uint16_t m = 0;
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t col = 0; col < kCols; ++col) {
        uint16_t const v = Value(k, r, col);
        c->coeff[d.offset + r * kCols + col] = v;
        if (v > m) m = v;
      }
    d.maxGain = m;
  }
  return c;
}

inline sLSParamsCropped DirectCrop() {
  sLSParamsCropped p{};
  p.extentX = 2048, p.extentY = 1536;
  p.sameWidth = 2048, p.sameHeight = 1536;
  p.outWidth = 2048, p.outHeight = 1536;
  p.windowW = 2048, p.windowH = 1536;
  p.directWidth = 2048, p.directHeight = 1536;
  return p;
}

}  // namespace lsctest
