// What the capture prepares at every start of frame for the front end to
// turn raw sensor data into linear 16-bit data: the black level (pedestal)
// averaged over the sensor's optical-black readings, the range gain that
// stretches what is left to the full range, and the two 257-point range
// expansion curves of an HDR sensor mode. Pixel values are in a 16-bit
// domain: a mode of `bits` bits per pixel maps to it by a shift of
// 16 - bits; gains are 8.8.
#pragma once

#include <cstdint>

// Fills n entries: entry i is max(i x (65536 / (n - 1)) - black, 0) x gain,
// at most 65535 and 0 where the product is not a number (the step is 0 for
// n = 1). The pointer past the last entry.
uint32_t* GenerateRangeExpansionCurve(uint32_t* out, uint32_t n, int black, float gain);

// The two range-expansion curves and their fields in the frame metadata.
struct sICRangeCurves {
  static constexpr unsigned long kPoints = 257;
  uint32_t black16[2] = {};  // the curves' 16-bit black level (the second is left to its producer)
  uint16_t unitGain[2] = {};
  uint32_t curve[2][kPoints] = {};
  uint16_t curveGain[2] = {};  // 8.8
  uint32_t expandedSecondWhite = 0;
  uint32_t firstWhite = 0;
};

// Builds both curves of an HDR mode from the sensor's black level and its
// two white levels (sensor bits): the black is the filter's override when
// given (0xFFFFFFFF: none) or the sensor's, shifted to 16 bits, plus the
// frame's averaged black and the tuning offset. 0, or -1 with nothing
// written for a mode without a pixel size (bits 0 or above 16). A white
// level at or below the black gives a curve of zeros and gain 0.
int HDRSlinCurveUpdate(uint32_t bits, uint32_t sensorBlack, uint32_t firstWhite, uint32_t secondWhite,
                       uint32_t blackOverride, uint32_t frameBlack, int32_t tuningOffset, sICRangeCurves* out);

// The range gain of a black level: 0xDEFF00 / (65535 - black - tuning
// offset - extra offset), 0 for a zero divisor.
uint16_t CICRangeGain(int32_t black, int32_t tuningOffset, uint32_t offset);

// The running average of the sensor's optical-black readings.
class CICBlackLevel {
 public:
  static constexpr unsigned long kRing = 64, kValues = 5;  // four Bayer channels and the combined value
  struct sReading {
    int32_t v[kValues] = {};
  };

  // The black-level command: every ring cleared, the window (clamped to
  // 1..64) and whether the combined value stands for all four channels.
  void Configure(uint32_t window, bool combined);
  uint32_t Window() const { return window; }
  bool Combined() const { return combined; }
  uint32_t Frames() const { return frames; }

  // The (a, b) arguments of the sensor's black-level read: (1, 1) with the
  // sensor's flag, (combined, not combined) with the tuning flag, else 0.
  void ReadArguments(bool sensorFlag, bool tuningFlag, uint8_t* a, uint8_t* b) const;

  struct sFrame {
    bool sensorFlag = false, tuningFlag = false;
    bool rawBuffer = false;  // the raw frame buffer of the current mode exists
    uint32_t bits = 0;       // bits per pixel of the mode
    uint32_t analogGain = 256;
    sReading first, second;  // the sensor's first-exposure and second-exposure readings
  };
  // The four sets of four channel values (averaged first series, averaged
  // second series, latest first, latest second) for the raw frame's
  // metadata, and the black level.
  struct sResult {
    uint32_t levels[4][4] = {};
    int32_t black = 0;
    bool written = false;  // the readings were taken (else only black 0)
  };
  // One frame's step. Without either flag, without the raw buffer or for
  // a mode without a pixel size the readings are not taken and black is 0.
  sResult Compute(sFrame const& frame);

 private:
  sReading rings[2][kRing] = {};  // first series, second exposure
  uint32_t frames = 0;
  uint16_t slot = 0;
  uint32_t lastGain = 0;
  uint32_t window = 1;
  bool combined = false;
};
