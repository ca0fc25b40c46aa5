// The one conversion from a computed value to a register's fixed-point
// field. The engine's fields hold round(x * 2^q), rounded half away from
// zero; the conversion behaves as the target's saturating float-to-integer
// instruction does (NaN gives 0, values beyond the range give its limit), so
// the host and the target compute the same words. A caller that must know
// whether its value was finite asks before converting (see
// RegsUpdateImpl::Fx).
#pragma once

#include <cmath>
#include <cstdint>

namespace pde {

int64_t FixedRound(double value, int fractionBits);

// A converted value saturated to the signed 32-bit range (a whole-word
// signed field).
constexpr int32_t SaturateI32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// a + b on converted values, wrapping as the field cut does: a saturated
// conversion (the stage then ends with -102) stays defined arithmetic.
constexpr int64_t WrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
constexpr int64_t WrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// num / den where the calibration or the configuration may leave den zero
// (no pixel pitch, no baseline, no registration width): NaN then, so every
// field computed from it marks its stage as not finite (-102).
inline double Quotient(double num, double den) { return den == 0.0 ? NAN : num / den; }

}  // namespace pde
