#include "camera_devices/defocus.h"

#include <algorithm>
#include <cmath>

namespace camdev {

int DefocusRadius(double lens, double focus, double spread) {
  if (!(spread > 0)) return 0;
  return static_cast<int>(std::fabs(lens - focus) / spread);
}

// Each pixel the mean of the (2r + 1) x (2r + 1) box around it, edges
// repeated: a row pass, then a column pass, each a running sum that takes
// in the pixel entering the box and gives up the one leaving it, so a
// frame costs the same whatever the radius.
template <typename T>
void BoxDefocus(std::vector<T>& p, uint32_t w, uint32_t h, int r) {
  if (r <= 0 || w == 0 || h == 0 || p.size() < size_t{w} * h) return;
  std::vector<uint64_t> rows(size_t{w} * h);
  int const W = static_cast<int>(w), H = static_cast<int>(h);
  for (int y = 0; y < H; ++y) {
    T const* line = &p[size_t(y) * w];
    uint64_t* out = &rows[size_t(y) * w];
    uint64_t s = 0;
    for (int d = -r; d <= r; ++d) s += line[std::clamp(d, 0, W - 1)];
    for (int x = 0; x < W; ++x) {
      out[x] = s;
      s += line[std::clamp(x + r + 1, 0, W - 1)];
      s -= line[std::clamp(x - r, 0, W - 1)];
    }
  }
  uint64_t const n = uint64_t(2 * r + 1) * uint64_t(2 * r + 1);
  std::vector<uint64_t> columns(w, 0);
  for (int d = -r; d <= r; ++d) {
    uint64_t const* line = &rows[size_t(std::clamp(d, 0, H - 1)) * w];
    for (int x = 0; x < W; ++x) columns[size_t(x)] += line[x];
  }
  for (int y = 0; y < H; ++y) {
    T* out = &p[size_t(y) * w];
    uint64_t const* entering = &rows[size_t(std::clamp(y + r + 1, 0, H - 1)) * w];
    uint64_t const* leaving = &rows[size_t(std::clamp(y - r, 0, H - 1)) * w];
    for (int x = 0; x < W; ++x) {
      out[x] = static_cast<T>(columns[size_t(x)] / n);
      columns[size_t(x)] += entering[x];
      columns[size_t(x)] -= leaving[x];
    }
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
