// The records the phase-detection focus code hands to the raw front's
// drivers: the sensor's phase-detection description (copied whole, not read
// here), the phase-detection pixel block's generated parameters and the
// phase-detection correction record. The drivers place the fields; what
// they mean is the focus code's. The generator is installed by the focus
// code; without it a block keeps its last parameters.
#pragma once

#include <cstdint>

namespace PDAF {

struct Sensor {
  uint8_t bytes[48];
};
static_assert(sizeof(Sensor) == 48, "the sensor description is 48 bytes");

namespace ISP {

struct PDP {
  static constexpr uint32_t kPixels = 1156, kWindows = 16;
  struct Input {
    uint32_t words[8];
  };
  uint32_t control;
  uint32_t w[4];
  uint32_t pixels[kPixels];
  uint32_t v[2];
  uint32_t a[kWindows];
  uint32_t b[kWindows];  // window positions: x in bits 0-12, y in bits 16-28
  uint32_t c[kWindows];
  uint32_t x[3];

  // Fills `out` for a sensor and a frame's input; null until installed.
  static void (*generator)(PDP& out, Sensor const& sensor, Input const& in);
  static void Gen(PDP& out, Sensor const& sensor, Input const& in) {
    if (generator) generator(out, sensor, in);
  }
};

struct PDC {
  static constexpr uint32_t kPixelMap = 1296, kCurve = 33, kCoefficients = 25, kTable = 65;
  uint8_t flags;  // bits 0-2
  uint32_t pixelMap[kPixelMap];
  uint32_t level;
  uint32_t window[3];
  uint32_t flagWord;  // bits 1-22
  uint32_t curve[kCurve];
  uint32_t coefficients[4][kCoefficients];
  uint32_t gain;
  uint32_t word8F4;
  uint32_t word914;
  uint32_t words930[5];
  uint8_t config;  // bits 0-6
  uint32_t words944[7];
  uint32_t matrix[4][4];
  uint32_t words9A0[4];
  uint32_t table[kTable];
};

}  // namespace ISP
}  // namespace PDAF
