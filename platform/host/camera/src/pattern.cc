#include "host/camera/pattern.h"

#include <algorithm>
#include <cstring>

namespace host::camera {

namespace {

// Where each byte of a preview of `width` x `height` comes from: the Bayer
// quad of the source (its top-left pixel, both even) and which of the
// quad's values it is (0 luma, 1 Cb, 2 Cr). The scaler steps through its
// input in 16.16 steps, nearest sample; a chroma pair moves as one.
struct Sample {
  uint32_t x, y;
  uint8_t kind;
};

std::vector<Sample> Samples(uint32_t width, uint32_t height, uint32_t w, uint32_t h) {
  uint64_t const stepX = (uint64_t{w} << 16) / width, stepY = (uint64_t{h} << 16) / height;
  std::vector<Sample> out;
  out.reserve(size_t{width} * height + size_t{width} * (height / 2));
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t const sy = static_cast<uint32_t>(std::min<uint64_t>((y * stepY) >> 16, h - 1));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t const sx = static_cast<uint32_t>(std::min<uint64_t>((x * stepX) >> 16, w - 1));
      out.push_back({sx & ~1u, sy & ~1u, 0});
    }
  }
  for (uint32_t y = 0; y < height / 2; ++y) {
    uint32_t const cy = static_cast<uint32_t>(std::min<uint64_t>((y * stepY) >> 16, h / 2 - 1));
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t const sx = static_cast<uint32_t>(std::min<uint64_t>((x / 2 * 2 * stepX) >> 16, w - 2) & ~uint64_t{1});
      out.push_back({sx, 2 * cy, static_cast<uint8_t>(1 + (x & 1))});
    }
  }
  return out;
}

// The value of a quad of pattern frame `frame`: each 2 x 2 Bayer quad made
// one colour (its two greens averaged), the 10 bits to 8, BT.601 video
// range.
uint8_t QuadValue(camdev::PatternGeometry const& g, uint32_t frame, Sample const& s) {
  auto at = [&](uint32_t x, uint32_t y) {
    return static_cast<int32_t>(std::min<uint16_t>(camdev::PatternPixel(g, frame, x, y), 1023)) >> 2;
  };
  auto clamp = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  int32_t const r = at(s.x, s.y), gr = (at(s.x + 1, s.y) + at(s.x, s.y + 1) + 1) / 2, b = at(s.x + 1, s.y + 1);
  if (s.kind == 0) return clamp(16 + ((66 * r + 129 * gr + 25 * b + 128) >> 8));
  if (s.kind == 1) return clamp(128 + ((-38 * r - 74 * gr + 112 * b + 128) >> 8));
  return clamp(128 + ((112 * r - 94 * gr - 18 * b + 128) >> 8));
}

// Whether a quad carries the frame number: the number lies in the
// pattern's first line, so only the first row of quads depends on it.
bool NumberQuad(Sample const& s) { return s.y == 0; }

}  // namespace

std::vector<uint8_t> ProcessedPattern(uint32_t frame, uint32_t width, uint32_t height,
                                      camdev::PatternGeometry const& g) {
  uint32_t const w = g.width & ~1u, h = g.height & ~1u;
  if (width == 0 || height == 0 || w == 0 || h == 0) return {};
  std::vector<Sample> const samples = Samples(width, height, w, h);
  std::vector<uint8_t> out(samples.size());
  for (size_t k = 0; k < samples.size(); ++k) out[k] = QuadValue(g, frame, samples[k]);
  return out;
}

std::optional<uint32_t> ProcessedPatternFrame(uint8_t const* bytes, size_t size, uint32_t width, uint32_t height,
                                              uint32_t first, uint32_t last, camdev::PatternGeometry const& source) {
  uint32_t const w = source.width & ~1u, h = source.height & ~1u;
  if (!bytes || width == 0 || height == 0 || w == 0 || h == 0 ||
      size != size_t{width} * height + size_t{width} * (height / 2) || first > last)
    return std::nullopt;
  // The bytes no frame number reaches are the same in every frame: checked
  // once; then each frame of the range on the bytes that carry its number.
  std::vector<Sample> const samples = Samples(width, height, w, h);
  std::vector<size_t> numbered;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (NumberQuad(samples[k]))
      numbered.push_back(k);
    else if (bytes[k] != QuadValue(source, first, samples[k]))
      return std::nullopt;
  }
  for (uint32_t frame = first;; ++frame) {
    bool same = true;
    for (size_t k : numbered) same = same && bytes[k] == QuadValue(source, frame, samples[k]);
    if (same) return frame;
    if (frame == last) break;
  }
  return std::nullopt;
}

}  // namespace host::camera
