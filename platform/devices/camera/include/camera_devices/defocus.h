// A lens's defocus on a picture and the luminance pyramid the back end
// makes of a frame: the picture blurred by a square box whose radius grows
// with the distance between the lens and the in-focus position, and the
// levels that halve it (each level ceil(w / 2) x ceil(h / 2) of the one
// before, level 0 half the frame, each pixel the mean of its 2 x 2 block,
// edges repeated).
#pragma once

#include <cstdint>
#include <vector>

namespace camdev {

// The box radius of a lens position: |lens - focus| / spread, truncated.
int DefocusRadius(double lens, double focus, double spread);

// Blurs w x h pixels in place by a (2r + 1)^2 box, edges repeated.
template <typename T>
void BoxDefocus(std::vector<T>& pixels, uint32_t w, uint32_t h, int radius);

struct LumaLevel {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height, stride = width
};
// The three levels of a w x h luminance frame.
std::vector<LumaLevel> LumaPyramid(std::vector<uint8_t> const& luma, uint32_t w, uint32_t h);

}  // namespace camdev
