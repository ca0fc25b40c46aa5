// Time-base helpers for the simulated core's counter.
//
// The coprocessors' generic timer counts at 24 MHz: 24 ticks per
// microsecond. Conversions saturate rather than wrap, so a very long
// time-out stays very long instead of becoming a short one.
#pragma once

#include <cstdint>

namespace simcore {

inline constexpr uint64_t kTimeBase24MHz = 24'000'000;

constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  const uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

constexpr uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// Microseconds to ticks at `frequency_hz`, rounded up.
constexpr uint64_t TicksFromMicroseconds(uint64_t us, uint64_t frequency_hz = kTimeBase24MHz) {
  if (frequency_hz % 1'000'000 == 0) return SaturatingMul(us, frequency_hz / 1'000'000);
  const unsigned __int128 ticks = (static_cast<unsigned __int128>(us) * frequency_hz + 999'999) / 1'000'000;
  return ticks > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ticks);
}

// Ticks to whole microseconds at `frequency_hz`, rounded down.
constexpr uint64_t MicrosecondsFromTicks(uint64_t ticks, uint64_t frequency_hz = kTimeBase24MHz) {
  if (frequency_hz == 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 1'000'000 / frequency_hz);
}

// Nanoseconds of host time to ticks, rounded down (real-time pacing).
constexpr uint64_t TicksFromNanoseconds(uint64_t ns, uint64_t frequency_hz = kTimeBase24MHz) {
  const unsigned __int128 ticks = static_cast<unsigned __int128>(ns) * frequency_hz / 1'000'000'000;
  return ticks > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(ticks);
}

}  // namespace simcore
