/*
 * Converts tick counts to milliseconds, clamping where a plain cast would wrap.
 */
#include "HIDTimeState.h"

#include <limits>

#include "target/arith.h"

namespace wencor {

uint64_t ticksToMilliseconds(uint64_t ticks, TimebaseRatio ratio) {
  // With a ratio of 125/3, 24,000 ticks give 24,000 x 125 / 3,000,000 = 1 ms.
  const unsigned __int128 divisor = static_cast<unsigned __int128>(ratio.denom) * 1000000u;
  if (divisor == 0) return 0;
  const unsigned __int128 ms = static_cast<unsigned __int128>(ticks) * ratio.numer / divisor;
  if (ms > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

uint64_t tickCount(double ticks) { return target::SatCast<uint64_t>(ticks); }

}  // namespace wencor
