#include "camera_devices/defocus.h"

#include <algorithm>
#include <cmath>

namespace camdev {

int DefocusRadius(double lens, double focus, double spread) {
  if (!(spread > 0)) return 0;
  return static_cast<int>(std::fabs(lens - focus) / spread);
}

template <typename T>
void BoxDefocus(std::vector<T>& p, uint32_t w, uint32_t h, int r) {
  if (r <= 0 || w == 0 || h == 0 || p.size() < size_t{w} * h) return;
  std::vector<uint64_t> rows(size_t{w} * h);
  int const W = static_cast<int>(w), H = static_cast<int>(h);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint64_t s = 0;
      for (int d = -r; d <= r; ++d) s += p[size_t(y) * w + std::clamp(x + d, 0, W - 1)];
      rows[size_t(y) * w + x] = s;
    }
  uint64_t const n = uint64_t(2 * r + 1) * uint64_t(2 * r + 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint64_t s = 0;
      for (int d = -r; d <= r; ++d) s += rows[size_t(std::clamp(y + d, 0, H - 1)) * w + x];
      p[size_t(y) * w + x] = static_cast<T>(s / n);
    }
}
template void BoxDefocus<uint8_t>(std::vector<uint8_t>&, uint32_t, uint32_t, int);
template void BoxDefocus<uint16_t>(std::vector<uint16_t>&, uint32_t, uint32_t, int);

std::vector<LumaLevel> LumaPyramid(std::vector<uint8_t> const& luma, uint32_t w, uint32_t h) {
  std::vector<LumaLevel> levels(3);
  std::vector<uint8_t> const* src = &luma;
  uint32_t sw = w, sh = h;
  for (auto& l : levels) {
    l.width = (sw + 1) / 2, l.height = (sh + 1) / 2;
    l.pixels.assign(size_t{l.width} * l.height, 0);
    if (src->size() >= size_t{sw} * sh && sw && sh)
      for (uint32_t y = 0; y < l.height; ++y)
        for (uint32_t x = 0; x < l.width; ++x) {
          uint32_t s = 0;
          for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx)
              s += (*src)[size_t(std::min(2 * y + dy, sh - 1)) * sw + std::min(2 * x + dx, sw - 1)];
          l.pixels[size_t(y) * l.width + x] = static_cast<uint8_t>((s + 2) / 4);
        }
    src = &l.pixels, sw = l.width, sh = l.height;
  }
  return levels;
}

}  // namespace camdev
