#include "camera_devices/strobe_light.h"

#include <cmath>

namespace camdev {

double StrobeLight::Luma(int row, int col, double level, double gain) const {
  // The tile's centre as a fraction of the half grid, corner at sqrt(2).
  double const x = (col + 0.5 - 8.0) / 8.0, y = (row + 0.5 - 8.0) / 8.0;
  double const t = std::sqrt(x * x + y * y) / std::sqrt(2.0) * cornerTan;
  double const c2 = 1.0 / (1.0 + t * t);  // cos^2 of the angle
  return level * gain * c2 * c2;
}

}  // namespace camdev
