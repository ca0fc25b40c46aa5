// A sensor's AF-statistics tuning record (`CSensorTuningParam::
// GetAfStatsConfig`): the set-up the statistics filter programs into the
// AF part of the front-end statistics block on every frame that asks for
// it. A record of 32-bit words; the word each field starts at is noted.
#pragma once

#include <cstdint>

// The horizontal filter's set (one): gain range, four coefficients and
// its threshold (16 bits in a word).
struct sAfStatsHorzSet {
  uint32_t lo, hi;
  int16_t coef[4];
  uint32_t thd;
  uint32_t reserved[5];
};
// The 2D filters' set (one): gain range, the two 3 x 3 kernels, the
// Bayer-luma and camera-luma thresholds.
struct sAfStats2DSet {
  uint32_t lo, hi;
  int16_t k0[9], k1[9];
  uint32_t thdBayerY, thdCamY;
  uint32_t reserved[5];
};
// A band-pass band: gain range, eight horizontal and three vertical taps
// (padded to two words), threshold.
struct sAfStatsBand {
  uint32_t lo, hi;
  int16_t h[8];
  int16_t v[3];
  int16_t pad;
  uint32_t thd;
  uint32_t reserved[5];
};
// An IIR band: gain range, six coefficients, threshold.
struct sAfStatsIIRBand {
  uint32_t lo, hi;
  int16_t coef[6];
  uint32_t thd;
  uint32_t reserved[5];
};

struct sAfStatsConfig {
  static constexpr unsigned kBands = 8, kLutEntries = 257;
  uint32_t afSumFlags;       // word 0
  uint32_t afThdModeFlags;   // word 1
  uint32_t afFilterEnables;  // word 2
  uint32_t afIIRBoundary;    // word 3
  uint32_t afYBPConfig;      // word 4
  int16_t afLumaWeights[3];  // words 5-6: red, green, blue (1/16384)
  int16_t reservedLuma;
  uint32_t afClipHorz, afClipCamY, afClipBayerY;  // words 7-9
  uint32_t afCamYOutFlags;                        // word 10
  uint32_t afBayerYOutFlags;                      // word 11
  uint32_t afLut[kLutEntries];                    // words 12-268
  uint32_t reserved[2];                           // words 269-270
  sAfStatsHorzSet horz;                           // words 271-280
  sAfStats2DSet twoD;                             // words 281-298
  sAfStatsBand ybpA[kBands];                      // words 299-410: band-pass filter 0
  sAfStatsBand ybpB[kBands];                      // words 411-522: band-pass filter 1 (range not read)
  sAfStatsIIRBand iirH[kBands];                   // words 523-610: horizontal IIR
  sAfStatsIIRBand iirV[kBands];                   // words 611-698: vertical IIR (range not read)
};
static_assert(sizeof(sAfStatsHorzSet) == 40 && sizeof(sAfStats2DSet) == 72, "the AF sets' sizes");
static_assert(sizeof(sAfStatsBand) == 56 && sizeof(sAfStatsIIRBand) == 44, "the AF bands' sizes");
static_assert(sizeof(sAfStatsConfig) == 699 * 4, "the AF-statistics record is 699 words");

// The built-in record every sensor without one of its own uses: all
// ranges 0 to 20480 (80 x in 8.8), the BT.709 luma weights, the default
// clips (65436), a square-root look-up table, gradient kernels, and
// band-pass and IIR bands that narrow to higher frequencies band by band.
sAfStatsConfig AfStatsConfigDefault();
