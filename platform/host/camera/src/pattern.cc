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

// Whether a quad carries the frame number: the number lies in the first
// pixels of the pattern's first line, so only the quads over them depend
// on it.
bool NumberQuad(Sample const& s) { return s.y == 0 && s.x < camdev::kPatternNumberPixels; }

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

ProcessedPatternCheck::ProcessedPatternCheck(uint32_t width, uint32_t height, camdev::PatternGeometry const& source)
    : width_(width), height_(height), source_(source) {
  uint32_t const w = source.width & ~1u, h = source.height & ~1u;
  if (width == 0 || height == 0 || w == 0 || h == 0) return;
  std::vector<Sample> const samples = Samples(width, height, w, h);
  // A quad's value is worked out once for a run of bytes that come from
  // the same quad (the scaler's nearest samples repeat when it scales up).
  fixed_.resize(samples.size());
  for (size_t k = 0; k < samples.size(); ++k) {
    Sample const& s = samples[k];
    if (NumberQuad(s)) numbered_.push_back({k, s.x, s.y, s.kind});
    Sample const* const before = k > 0 ? &samples[k - 1] : nullptr;
    fixed_[k] = before && before->x == s.x && before->y == s.y && before->kind == s.kind ? fixed_[k - 1]
                                                                                           : QuadValue(source, 0, s);
  }
}

std::optional<uint32_t> ProcessedPatternCheck::Frame(uint8_t const* bytes, size_t size, uint32_t first,
                                                     uint32_t last) const {
  if (!bytes || fixed_.empty() || size != fixed_.size() || first > last) return std::nullopt;
  // The bytes no frame number reaches are the same in every frame: checked
  // once, in the runs between the numbered ones; then each frame of the
  // range on the bytes that carry its number.
  size_t from = 0;
  for (size_t k = 0; k <= numbered_.size(); ++k) {
    size_t const to = k < numbered_.size() ? numbered_[k].at : fixed_.size();
    if (std::memcmp(bytes + from, fixed_.data() + from, to - from) != 0) return std::nullopt;
    from = to + 1;
  }
  for (uint32_t frame = first;; ++frame) {
    bool same = true;
    for (size_t k = 0; same && k < numbered_.size(); ++k) {
      Numbered const& n = numbered_[k];
      same = bytes[n.at] == QuadValue(source_, frame, Sample{n.x, n.y, n.kind});
    }
    if (same) return frame;
    if (frame == last) break;
  }
  return std::nullopt;
}

std::optional<uint32_t> ProcessedPatternFrame(uint8_t const* bytes, size_t size, uint32_t width, uint32_t height,
                                              uint32_t first, uint32_t last, camdev::PatternGeometry const& source) {
  return ProcessedPatternCheck(width, height, source).Frame(bytes, size, first, last);
}

}  // namespace host::camera
