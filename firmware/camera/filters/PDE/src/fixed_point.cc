#include "pde/fixed_point.h"

#include <cmath>

namespace pde {

int64_t FixedRound(double value, int fractionBits) {
  if (std::isnan(value)) return 0;
  double r = std::round(std::ldexp(value, fractionBits));
  // 2^63 is exact in a double; anything at or beyond it saturates.
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(r);
}
}  // namespace pde
