#include "camera/fd/bm_buffer.h"

#include <cmath>
#include <cstring>

#include "fd_log.h"
#include "target/arith.h"

namespace fd {

namespace {

// The cubic convolution kernel with a = -0.75.
float Cubic(float t) {
  t = std::fabs(t);
  if (t <= 1.0f) return 1.25f * t * t * t - 2.25f * t * t + 1.0f;
  if (t < 2.0f) return -0.75f * t * t * t + 3.75f * t * t - 6.0f * t + 3.0f;
  return 0.0f;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Rounds to the nearest, halves away from zero.
uint32_t RoundU(float v) { return static_cast<uint32_t>(std::floor(v + 0.5f)); }

}  // namespace

void bmBufferPartialResizeCHW(BmBuffer const& src, BmBufferResizeMode mode, uint32_t channels, uint32_t rowBegin,
                              uint32_t rowEnd, uint32_t colBegin, uint32_t colEnd, BmBuffer& dst) {
  if (mode != kBmBufferResizeBicubic || channels == 0) return;
  uint32_t const srcH = src.rows / channels, dstH = dst.rows / channels;
  if (srcH == 0 || dstH == 0 || src.cols == 0 || dst.cols == 0) return;
  if (rowEnd > dstH) rowEnd = dstH;
  if (colEnd > dst.cols) colEnd = dst.cols;
  float const ry = dstH > 1 ? static_cast<float>(srcH - 1) / static_cast<float>(dstH - 1) : 0.0f;
  float const rx = dst.cols > 1 ? static_cast<float>(src.cols - 1) / static_cast<float>(dst.cols - 1) : 0.0f;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    std::memset(dst.RowBytes(ch * dstH), 0, uint64_t{dst.stride} * dstH);
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
      float const sy = static_cast<float>(y) * ry;
      int32_t const i0 = static_cast<int32_t>(std::floor(sy));
      float fy = sy - static_cast<float>(i0);
      fy = fy < 0.0f ? 0.0f : (fy > 1.0f ? 1.0f : fy);
      float const wy[4] = {Cubic(1.0f + fy), Cubic(fy), Cubic(1.0f - fy), Cubic(2.0f - fy)};
      float* out = dst.Row(ch * dstH + y);
      for (uint32_t x = colBegin; x < colEnd; ++x) {
        float const sx = static_cast<float>(x) * rx;
        int32_t const j0 = static_cast<int32_t>(std::floor(sx));
        float fx = sx - static_cast<float>(j0);
        fx = fx < 0.0f ? 0.0f : (fx > 1.0f ? 1.0f : fx);
        float const wx[4] = {Cubic(1.0f + fx), Cubic(fx), Cubic(1.0f - fx), Cubic(2.0f - fx)};
        float sum = 0.0f;
        for (int32_t m = 0; m < 4; ++m) {
          int32_t const r = Clamp(i0 - 1 + m, 0, static_cast<int32_t>(srcH) - 1);
          float const* row = src.Row(ch * srcH + static_cast<uint32_t>(r));
          float along = 0.0f;
          for (int32_t n = 0; n < 4; ++n) {
            int32_t const c = Clamp(j0 - 1 + n, 0, static_cast<int32_t>(src.cols) - 1);
            along += wx[n] * row[c];
          }
          sum += wy[m] * along;
        }
        out[x] = sum;
      }
    }
  }
}

bool acCropResizeGenerateConfig(uint32_t srcWidth, uint32_t srcHeight, AcV1InputPyramidInfo const& pyramid,
                                uint32_t dstWidth, uint32_t dstHeight, float x, float y, float w, float h,
                                uint32_t flags, AcV1CropResizeCfg& cfg) {
  cfg.valid = 0;
  if (!(x >= 0.0f) || !(y >= 0.0f)) return false;
  if (pyramid.format > 1) {
    FD_ERR("Unexpected srcPyrInfo.format!\n");
    return false;
  }
  if (pyramid.numLevels == 0 || srcWidth == 0 || srcHeight == 0) return false;
  uint32_t const levels = pyramid.numLevels < 4 ? pyramid.numLevels : 4;
  uint32_t level = levels;
  float s = 0.0f, r = 0.0f;
  for (uint32_t l = 0; l < levels; ++l) {
    s = std::fmin(static_cast<float>(pyramid.width[l]) / static_cast<float>(srcWidth),
                  static_cast<float>(pyramid.height[l]) / static_cast<float>(srcHeight));
    r = std::fmin(static_cast<float>(dstWidth) / std::fmax(s * w, 1.0f),
                  static_cast<float>(dstHeight) / std::fmax(s * h, 1.0f));
    if (r > 4.0f) return false;
    if (r >= 0.5f) {
      level = l;
      break;
    }
  }
  if (level == levels) return false;
  uint32_t const lw = pyramid.width[level], lh = pyramid.height[level];
  if (lw == 0 || lh == 0 || s * x > static_cast<float>(lw - 1) || s * y > static_cast<float>(lh - 1)) return false;
  cfg.level = static_cast<uint8_t>(level);
  cfg.dstWidth = static_cast<uint16_t>(dstWidth);
  cfg.dstHeight = static_cast<uint16_t>(dstHeight);
  uint32_t px = RoundU(s * x * 8.0f), py = RoundU(s * y * 8.0f);
  uint32_t const step = RoundU(16384.0f / r);
  cfg.stepX = cfg.stepY = static_cast<uint16_t>(step);
  cfg.chromaStepX = cfg.chromaStepY = static_cast<uint16_t>(step / 2);
  if (flags & kAcCropResizeOffsetMode) {
    uint32_t const x0 = (px / 8) & ~63u, y0 = (py / 8) & ~1u;
    cfg.lumaOffset = x0 + pyramid.stride[2 * level] * y0;
    cfg.chromaOffset = x0 + pyramid.stride[2 * level + 1] * (y0 / 2);
    if (pyramid.format == 1) {
      cfg.lumaOffset += x0;
      cfg.chromaOffset += x0;
    }
    // The window's size is the integer part as the core converts it: a box
    // of negative or undefined size gives an empty window, not a wrapped one.
    uint32_t const cw = target::SatCast<uint32_t>(s * w + 63.0f), chh = target::SatCast<uint32_t>(s * h + 1.0f);
    cfg.srcWidth = lw - x0 < cw ? lw - x0 : cw;
    cfg.srcHeight = lh - y0 < chh ? lh - y0 : chh;
    px -= 8 * x0;
    py -= 8 * y0;
    cfg.valid = 1;
  } else {
    cfg.srcWidth = lw;
    cfg.srcHeight = lh;
    cfg.lumaOffset = cfg.chromaOffset = 0;
  }
  cfg.x = static_cast<uint16_t>(px);
  cfg.y = static_cast<uint16_t>(py);
  cfg.chromaX = static_cast<uint16_t>(px / 2);
  cfg.chromaY = static_cast<uint16_t>(py / 2);
  return true;
}

}  // namespace fd
