// The host's calibration block (feature report 0xC0) as any 144 bytes:
// byte 0's bit 0 puts the right magic and a version from byte 1 in front,
// bit 1 makes the byte sum 0, so most runs reach the value checks. An
// accepted block gives a record of finite values and a finite detector
// scale; a refused one leaves the record in force as it was.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Kavren/status.h"
#include "prox/calibration.h"
#include "prox/detector.h"

namespace {

bool Finite(const HeskerCalibrationValues& v) {
  float f[HESKER_CALIBRATION_RECORD_SIZE / 4];
  std::memcpy(f, &v, sizeof f);
  for (int i = 1; i < 21; ++i) {
    if (!std::isfinite(f[i])) return false;
  }
  float m = 0, b = 0;
  HeskerDetectorScale(v, &m, &b);
  return std::isfinite(m) && std::isfinite(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t block[HESKER_CALIBRATION_BLOCK_SIZE] = {};
  const size_t n = size - 2 < sizeof block ? size - 2 : sizeof block;
  std::memcpy(block, data + 2, n);
  if (data[0] & 1) {
    const uint16_t version = uint16_t(512 + data[1] * 3);  // 512 .. 1277, and past 1280 never
    block[0] = uint8_t(HESKER_CALIBRATION_MAGIC);
    block[1] = uint8_t(HESKER_CALIBRATION_MAGIC >> 8);
    block[2] = uint8_t(version);
    block[3] = uint8_t(version >> 8);
  }
  if (data[0] & 2) {
    block[143] = 0;
    uint8_t sum = 0;
    for (uint8_t b : block) sum = uint8_t(sum + b);
    block[143] = uint8_t(-sum);
  }
  const float gain[8] = {1, 0.5f, 2, 3, 0.25f, 4, 1.5f, 2.5f};
  const uint32_t strength[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  const HeskerCalibrationValues before = HeskerBuiltInCalibration(12.0f, 0x0C);
  HeskerCalibrationValues v = before;
  uint16_t flags = 0;
  const uint32_t st = HeskerApplyCalibrationBlock(block, sizeof block, gain, strength, &v, &flags);
  if (st == KAVREN_OK) {
    if (flags != 0 || !Finite(v)) __builtin_trap();
    // The detector made from an accepted record: a finite, rising table and
    // finite constants.
    HeskerDetector detector;
    detector.init(v, 0);
    for (uint32_t i = 0; i < HESKER_ATTENUATION_POINTS; ++i) {
      if (!std::isfinite(detector.table.distance[i]) || !std::isfinite(detector.table.factor[i])) __builtin_trap();
      if (i > 0 && !(detector.table.distance[i] > detector.table.distance[i - 1])) __builtin_trap();
      if (detector.table.factor[i] < 0 || detector.table.factor[i] >= 1) __builtin_trap();
    }
    if (!std::isfinite(detector.m) || !std::isfinite(detector.baseLevel) || !std::isfinite(detector.tauNs)) {
      __builtin_trap();
    }
  } else {
    if (std::memcmp(&v, &before, sizeof v) != 0) __builtin_trap();
    if ((flags & HESKER_STATUS_CALIBRATION_REJECTED) == 0) __builtin_trap();
  }
  return 0;
}
