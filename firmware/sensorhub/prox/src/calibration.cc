/*
 * Turns a calibration block, or built-in constants, into the values the detector runs on, and a
 * scan's raw counters into physical results. A block passes the checks of size, magic and version,
 * checksum and floats in that order. Its values are then computed in a local record, which is
 * copied out only when everything derived from it is finite, so a refused block leaves the
 * caller's record untouched. No state is kept between calls.
 */
#include "prox/calibration.h"

#include <cmath>
#include <cstring>

#include "Kavren/status.h"

namespace {

// Copies the bytes because an offset in the block need not be aligned for a float.
float F32(const uint8_t* block, uint32_t offset) {
  float v;
  std::memcpy(&v, block + offset, 4);
  return v;
}

uint16_t U16(const uint8_t* block, uint32_t offset) { return uint16_t(block[offset] | (block[offset + 1] << 8)); }

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

HeskerCalibrationValues HeskerBuiltInCalibration(float element_sum, uint8_t element_mask) {
  HeskerCalibrationValues v = {};
  v.byte120 = 2;
  for (float& s : v.signalScale) s = 1.0f;
  v.r3 = 14.7f;
  v.r1 = 12.95f;
  v.r2 = 9.054f;
  v.levelA = 128.5f;
  v.levelA0 = 127.0f;
  v.f1 = 283.4f;
  v.f2 = 282.1f;
  v.f3 = 7155.3f;
  v.f6 = 4008.1f;
  v.f4 = 184.8f;
  v.f7 = 229.0f;
  v.elementSum = element_sum;
  v.elementMask = element_mask;
  v.kind = 3;
  v.gain = 2;
  return v;
}

float HeskerElementSum(const float gain[8], const uint32_t strength[8], uint8_t mask) {
  float sum = 0;
  for (int e = 0; e < 8; ++e) {
    if (mask & (1u << e)) sum += gain[e] * float(strength[e]);
  }
  return sum;
}

// Takes elements in index order, not by size, while their gain fits the budget that is left. Gains
// 5, 4, 3 with a budget of 8 give mask 0x05: 5 leaves 3, 4 is skipped, 3 fits. An empty result
// becomes one element: the fallback or, when that is negative, the one of lowest gain.
uint8_t HeskerGreedyMask(const float gain[8], uint32_t count, float budget, int fallback) {
  if (count > 8) count = 8;
  uint8_t mask = 0;
  float left = budget;
  int lowest = 0;
  for (uint32_t e = 0; e < count; ++e) {
    if (gain[e] <= left) {
      mask = uint8_t(mask | (1u << e));
      left -= gain[e];
    }
    if (gain[e] < gain[lowest]) lowest = int(e);
  }
  if (mask == 0) mask = uint8_t(1u << (fallback >= 0 ? fallback : lowest));
  return mask;
}

uint32_t HeskerApplyCalibrationBlock(const uint8_t* block, uint64_t length, const float gain[8],
                                     const uint32_t strength[8], HeskerCalibrationValues* out, uint16_t* status_set) {
  *status_set = 0;
  if (block == nullptr || length != HESKER_CALIBRATION_BLOCK_SIZE) return KAVREN_BAD_ARGUMENT;
  const uint16_t version = U16(block, 2);
  if (U16(block, 0) != HESKER_CALIBRATION_MAGIC || version < 512 || version > 1280) {
    *status_set = HESKER_STATUS_CALIBRATION_REJECTED;
    return KAVREN_ERROR;
  }
  uint8_t sum = 0;
  // The bytes of the whole block must add up to 0 modulo 256.
  for (uint32_t i = 0; i < HESKER_CALIBRATION_BLOCK_SIZE; ++i) sum = uint8_t(sum + block[i]);
  if (sum != 0) {
    *status_set = HESKER_STATUS_CALIBRATION_REJECTED | HESKER_STATUS_CALIBRATION_CHECKSUM;
    return KAVREN_ERROR;
  }
  // Every float the record and the detector take must be a number.
  static constexpr uint8_t kFloats[] = {8,  12, 16, 20, 24, 28, 32, 36,  40,  44,  52,  56,  60, 64, 68,
                                        72, 76, 80, 84, 88, 100, 104, 108, 112, 124, 128, 132};
  for (uint8_t at : kFloats) {
    if (!Finite(F32(block, at))) {
      *status_set = HESKER_STATUS_CALIBRATION_REJECTED;
      return KAVREN_ERROR;
    }
  }
  HeskerCalibrationValues v = {};
  v.version = version;
  v.referenceFineTune = block[121];
  v.byte120 = block[120];
  const float base = F32(block, 84);
  for (int ch = 0; ch < 4; ++ch) {
    v.rangeOffset[ch] = base - F32(block, 68 + 4 * ch);
    // A reference of 500 gives a scale of 2; a reference of 0 cannot be divided by and gives 1.
    const float reference = F32(block, 52 + 4 * ch);
    v.signalScale[ch] = reference == 0.0f ? 1.0f : 1000.0f / reference;
  }
  float c[10];
  // c[1] to c[9] are the floats at offsets 8 to 40; c[0] stays unset and must not be read.
  for (int i = 1; i <= 9; ++i) c[i] = F32(block, 8 + 4 * (i - 1));
  const float o3 = v.rangeOffset[3];
  // These are the divisors of r3 and r1; r1 in turn divides r2 and is checked once it is known.
  bool ok = c[9] != 0.0f && c[6] != c[3];
  if (ok) {
    v.r3 = c[7] - c[7] * (c[8] + o3) / c[9];
    v.r1 = (c[1] * (c[2] + o3) - c[1] * c[3] - c[4] * (c[5] + o3) + c[4] * c[6]) / (c[6] - c[3]);
    ok = v.r1 != 0.0f && Finite(v.r1);
  }
  if (ok) v.r2 = c[6] + (c[4] * (c[5] + o3) - c[4] * c[6]) / v.r1;
  v.levelA = F32(block, 44);
  v.levelA0 = F32(block, 88);
  // Versions 512 to 767 are kind 1, 768 to 1279 kind 2, and 1280, the highest accepted, kind 3.
  v.kind = version <= 767 ? 1 : (version <= 1279 ? 2 : 3);
  v.elementMask = block[122];
  v.elementSum = HeskerElementSum(gain, strength, v.elementMask);
  v.f1 = F32(block, 100);
  v.f2 = F32(block, 104);
  v.f3 = F32(block, 108);
  v.f4 = F32(block, 112);
  // Kind 1 has its four fit values divided by the element sum, so a sum of 0 refuses the block; f6
  // and f7 stay 0.
  if (v.kind == 1) {
    ok = ok && v.elementSum != 0.0f;
    if (ok) {
      v.f1 /= v.elementSum;
      v.f2 /= v.elementSum;
      v.f3 /= v.elementSum;
      v.f4 /= v.elementSum;
    }
  } else {
    v.f6 = F32(block, 124);
    v.f7 = F32(block, 128);
  }
  v.gain = v.kind == 3 ? block[136] : 0;
  float m = 0, b = 0;
  if (ok) HeskerDetectorScale(v, &m, &b);
  const float derived[] = {v.r1, v.r2, v.r3, v.f1, v.f2, v.f3, v.f4, v.signalScale[0], v.signalScale[1],
                           v.signalScale[2], v.signalScale[3], v.rangeOffset[0], v.rangeOffset[1],
                           v.rangeOffset[2], v.rangeOffset[3], m, b};
  // Finite inputs can still overflow, such as 1000 over a tiny reference, so the results are
  // checked as well.
  for (float d : derived) ok = ok && Finite(d);
  if (!ok) {
    *status_set = HESKER_STATUS_CALIBRATION_REJECTED;
    return KAVREN_ERROR;
  }
  *out = v;
  return KAVREN_OK;
}

// With the built-in values m is 130 / (127 - 12.95) = 1.14 and the base level 1.14 * 115.55 *
// 0.898 - 22.25, about 96, inside its limits of 90 and 260.
void HeskerDetectorScale(const HeskerCalibrationValues& values, float* m, float* base_level) {
  *m = values.levelA0 == values.r1 ? 1.0f : 130.0f / (values.levelA0 - values.r1);
  float b = *m * (values.levelA - values.r1) * 0.898f - 22.25f;
  if (b < 90.0f) b = 90.0f;
  if (b > 260.0f) b = 260.0f;
  *base_level = b;
}

bool HeskerDeriveScanValues(const uint32_t w[6], uint32_t a, float s, uint32_t n, uint32_t e, float level,
                            HeskerScanValues* out) {
  // The negated comparisons also refuse NaN, and an e above 31 would be an invalid shift below.
  if (!(level > 0.0f) || !Finite(level) || !(s > 0.0f) || !Finite(s) || a == 0 || n == 0 || e > 31) return false;
  const double na = double(n) * a;
  const double two_e = double(1u << e);
  HeskerScanValues v = {};
  // Widened to signed 64 bits because the unsigned difference would wrap when w[3] is the larger.
  v.D = float(double(s) * (double(int64_t(w[0]) - int64_t(w[3]))) / na * 299704.66 * 0.5);
  v.P1 = float(w[1] / (double(s) * 6.0 * na));
  v.P1r = v.P1 / level;
  v.P2 = float(w[2] / (double(s) * 4.0 * two_e * a));
  v.P2r = v.P2 / level;
  v.P4 = float(w[4] / (double(s) * 6.0 * na));
  const double k = std::round(w[3] / na);
  // Capped before the cast, since a larger value does not fit the byte.
  v.k = k > 255 ? 255 : uint8_t(k);
  v.Ts = float(double(s) * 6.0 * (n + two_e) * a);
  v.X0 = v.P1r * 1000.0f;
  v.X1 = v.P2r * 1000.0f;
  v.X2 = v.P1 * 1000.0f;
  v.X3 = v.P2 * 1000.0f;
  v.V = v.X2 + v.X3;
  v.P4x1000 = v.P4 * 1000.0f;
  *out = v;
  return true;
}
