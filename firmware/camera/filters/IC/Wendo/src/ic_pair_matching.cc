/*
 * Stateless arithmetic that derives one paired sensor's timing, exposure and gain from the
 * other's. Results depend on the arguments alone, so calls need no order. The exposure functions
 * take gain 256 as unity, the white-balance one 4096.
 */
#include "camera/ic_pair_matching.h"

#include <algorithm>
#include <cmath>

namespace {

// A non-negative double to clocks, saturating.
uint32_t Clocks(double v) {
  // The negated test also sends NaN to zero; casting it would be undefined.
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

uint32_t CICPairSyncWord(uint32_t counter, uint32_t code, bool synchronised) {
  // Counter 5 with code 3, synchronised, gives 0x83000005; bits 28 to 30 stay zero.
  return (counter & 0xFFFFFFu) | (code & 15u) << 24 | (synchronised ? 0x80000000u : 0u);
}

uint32_t CICPairSlaveLines(double frameTime, double slaveLineTime, bool shorter) {
  if (!(slaveLineTime > 0)) return 0;
  double const lines = frameTime / slaveLineTime;
  if (shorter) {
    // A frame of 1000 over lines of 30 is 33.3 lines: 30 here, 37 when longer.
    double const n = std::floor(lines) - 3;
    return n > 0 ? Clocks(n) : 0;
  }
  return Clocks(std::ceil(lines) + 3);
}

uint32_t CICPairFrontSlaveLines(double masterLineTime, uint32_t masterLines, double slaveMinFrameTime,
                                double slaveLineTime) {
  if (!(slaveLineTime > 0)) return 0;
  // The guard keeps the unsigned subtraction from wrapping on three lines or fewer.
  double const master = masterLines > 3 ? masterLineTime * (masterLines - 3) : 0;
  return Clocks(std::floor(std::max(master, slaveMinFrameTime) / slaveLineTime));
}

uint32_t CICPairExposureLimit(uint32_t exposure, double maximum, double step) {
  double limit = std::min(static_cast<double>(exposure), maximum);
  // A limit within 0.025 step below a multiple counts as that multiple: with step 100, 290 drops
  // to 200, while an exposure of 298 becomes 300 and the last minimum restores 298.
  if (step > 0 && step < limit) limit = std::floor(limit / step + 0.025) * step;
  return std::min(exposure, Clocks(limit));
}

double CICPairFlickerStep(uint32_t pixelClock, uint32_t flickerWord) {
  // A zero step turns off the step rounding in CICPairExposureLimit and CICPairSifr.
  return flickerWord ? static_cast<double>(pixelClock) * 32768.0 / flickerWord : 0;
}

sICPairExposure CICPairExposureMatch(uint32_t e0, uint64_t frameClocks, double ratio, double r, double ratioLimit,
                                     bool keepLong, uint32_t pixelClock, uint32_t masterFirstGain) {
  double const frame = static_cast<double>(frameClocks);
  if (r >= 1) {
    double exposure;
    if (keepLong) {
      double const longest = static_cast<double>(pixelClock) * 8200.0 / 1000000.0;
      exposure = e0 <= longest ? std::min(frame, ratio * e0) : std::min(frame, static_cast<double>(e0));
    } else {
      exposure = std::min(frame, std::min(ratio, ratioLimit) * e0);
    }
    uint32_t const e = Clocks(exposure);
    // What the exposure cannot carry of the ratio goes into the gain.
    uint32_t const gain = e ? Clocks(ratio * e0 / e * masterFirstGain) : masterFirstGain;
    return {e, gain};
  }
  double const gain = masterFirstGain * r;
  // Gain never goes below unity, so the exposure shrinks instead: 25600 at gain 512 and r 0.25
  // becomes 12800 at 256.
  if (gain < 256) return {Clocks(static_cast<double>(e0 >> 8) * masterFirstGain * r), 256};
  return {e0, Clocks(gain)};
}

sICPairSifr CICPairSifr(uint32_t exposure, uint32_t firstGain, double r, double maximum, double step) {
  double const e = static_cast<double>(exposure) * firstGain / 256.0, t = e * r;
  if (!(step > 0)) return {t, 256.0f};
  sICPairSifr out{0, 256.0f};
  if (t < step) {
    if (e >= step) {
      out.exposure = step;
    } else if (e >= step / 2) {
      // Blended between the step and the ratio's exposure.
      double const a = (e - step / 2) / (step - step / 2);
      // The weight runs from 0 at half a step to 1 at a full step, so the exposure has no jump at
      // either end.
      out.exposure = a * e + (1 - a) * t;
    } else {
      out.exposure = t;
    }
  } else {
    double const q = std::sqrt(r);
    double const x = firstGain * q < 256 ? q * (firstGain * q / 256.0) : q;
    double steps = std::ceil(x * exposure / step) * step;
    // Rounding up may overshoot the target t; one step less keeps the gain at unity or above. For
    // exposure 1000, gain 256, r 0.25 and step 100, 300 falls to 200 and gain is 320.
    if (steps > t) steps -= step;
    out.exposure = steps;
    out.gain = steps > 0 ? static_cast<float>(t * 256.0 / steps) : 0.0f;
  }
  if (out.exposure > maximum) {
    double const held = maximum >= step ? std::floor(maximum / step) * step : maximum;
    // Gain rises as exposure is cut, keeping their product.
    if (held > 0) out.gain = static_cast<float>(out.gain * out.exposure / held);
    out.exposure = held;
  }
  return out;
}

bool CICPairAwbGains(uint32_t const gains[3], uint32_t* maximum, uint32_t normalised[3]) {
  uint32_t const hi = std::max({gains[0], gains[1], gains[2]}), lo = std::min({gains[0], gains[1], gains[2]});
  // On false, neither output is written.
  if (lo == 0) return false;
  uint32_t const m = static_cast<uint32_t>(uint64_t{hi} * 4096 / lo);
  *maximum = m;
  // Gains 4096, 8192, 6144 give maximum 8192 and 2048, 4096, 3072.
  for (int k = 0; k < 3; ++k) normalised[k] = static_cast<uint32_t>(uint64_t{gains[k]} * 4096 / m);
  return true;
}
