#include "host/camera/pattern.h"

#include <algorithm>
#include <cstring>

namespace host::camera {

std::vector<uint8_t> ProcessedPattern(uint32_t frame, uint32_t width, uint32_t height,
                                      camdev::PatternGeometry const& g) {
  uint32_t const w = g.width & ~1u, h = g.height & ~1u;
  if (width == 0 || height == 0) return {};
  std::vector<uint8_t> luma(size_t{w} * h), chroma(size_t{w} * (h / 2));
  auto at = [&](uint32_t x, uint32_t y) {
    return static_cast<int32_t>(std::min<uint16_t>(camdev::PatternPixel(g, frame, x, y), 1023)) >> 2;
  };
  auto clamp = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (uint32_t y = 0; y < h; y += 2)
    for (uint32_t x = 0; x < w; x += 2) {
      int32_t const r = at(x, y), gr = (at(x + 1, y) + at(x, y + 1) + 1) / 2, b = at(x + 1, y + 1);
      uint8_t const l = clamp(16 + ((66 * r + 129 * gr + 25 * b + 128) >> 8));
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) luma[size_t{y + dy} * w + x + dx] = l;
      chroma[size_t{y / 2} * w + x] = clamp(128 + ((-38 * r - 74 * gr + 112 * b + 128) >> 8));
      chroma[size_t{y / 2} * w + x + 1] = clamp(128 + ((112 * r - 94 * gr - 18 * b + 128) >> 8));
    }
  // Scaled as the scaler steps through its input: 16.16 steps, nearest.
  uint64_t const stepX = (uint64_t{w} << 16) / width, stepY = (uint64_t{h} << 16) / height;
  std::vector<uint8_t> out(size_t{width} * height + size_t{width} * (height / 2));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      out[size_t{y} * width + x] = luma[size_t{std::min<uint64_t>((y * stepY) >> 16, h - 1)} * w +
                                        std::min<uint64_t>((x * stepX) >> 16, w - 1)];
  uint8_t* c = out.data() + size_t{width} * height;
  for (uint32_t y = 0; y < height / 2; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint64_t const sx = std::min<uint64_t>((x / 2 * 2 * stepX) >> 16, w - 2) & ~uint64_t{1};
      c[size_t{y} * width + x] = chroma[size_t{std::min<uint64_t>((y * stepY) >> 16, h / 2 - 1)} * w + sx + (x & 1)];
    }
  return out;
}

std::optional<uint32_t> ProcessedPatternFrame(uint8_t const* bytes, size_t size, uint32_t width, uint32_t height,
                                              uint32_t first, uint32_t last, camdev::PatternGeometry const& source) {
  if (!bytes || width == 0 || height == 0 || size != size_t{width} * height + size_t{width} * (height / 2))
    return std::nullopt;
  for (uint32_t frame = first; frame <= last; ++frame) {
    std::vector<uint8_t> const want = ProcessedPattern(frame, width, height, source);
    if (std::memcmp(want.data(), bytes, size) == 0) return frame;
    if (frame == UINT32_MAX) break;
  }
  return std::nullopt;
}

}  // namespace host::camera
