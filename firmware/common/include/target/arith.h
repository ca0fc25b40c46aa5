// Arithmetic as the coprocessor's cores do it.
//
// The firmware runs on 64-bit ARM cores, where an integer division by zero
// yields 0 instead of trapping and a float-to-integer conversion saturates
// (NaN becomes 0). Code that relies on either goes through these helpers, so
// the host build behaves as the target does and the reliance is visible.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace target {

// Quotient of a / b, 0 when b is 0 (the core's UDIV/SDIV). INT_MIN / -1
// gives INT_MIN, as SDIV does.
template <typename T>
constexpr T Div(T a, T b) {
  static_assert(std::is_integral_v<T>);
  if (b == 0) return 0;
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == -1) return a;
  }
  return a / b;
}

// Remainder of a / b with the same rule: a when b is 0 (a - 0 * b).
template <typename T>
constexpr T Mod(T a, T b) {
  static_assert(std::is_integral_v<T>);
  if (b == 0) return a;
  if constexpr (std::is_signed_v<T>) {
    if (a == std::numeric_limits<T>::min() && b == -1) return 0;
  }
  return a % b;
}

// Float to integer, rounding toward zero, saturating at the limits of To;
// NaN gives 0 (the core's FCVTZS / FCVTZU).
template <typename To, typename From>
constexpr To SatCast(From v) {
  static_assert(std::is_integral_v<To> && std::is_floating_point_v<From>);
  if (std::isnan(v)) return 0;
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace target
