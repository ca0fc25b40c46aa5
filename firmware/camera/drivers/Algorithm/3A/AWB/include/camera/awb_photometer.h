// The photometer assist: the last eight samples of the board's ambient
// light sensor (one a flicker result), turned into three weights: how
// likely the scene is daylight, how strongly the chroma histogram may be
// filtered over time, and how much the light has just changed. Its tuning
// and mode follow the board.
#pragma once

#include <cstdint>

// A tuning curve: 2 to 4 points, x ascending.
struct sPhotometerTuningTable {
  uint32_t count;
  float x[4], y[4];
};
static_assert(sizeof(sPhotometerTuningTable) == 36);

struct sPhotometerTuning {
  uint8_t taps;  // at most 3
  float w[3];    // newest first
  float threshold[3];  // daylight, filter, change
  float levelFloor, flickerFloor, strengthCap;
  sPhotometerTuningTable dayF, dayA, dayL, dayC;
  sPhotometerTuningTable filterC, filterF, filterA, filterSpreadF, filterSpreadL;
  sPhotometerTuningTable changeL, changeF;
};
static_assert(sizeof(sPhotometerTuning) == 436);

// The chroma histogram's temporal-filter tuning: the factor when the
// histogram's centroid moved toward smaller x (over the distance moved),
// the factor otherwise, the factor over the filter weight and the factor
// over the change of light.
struct sTFChromaHistTuning {
  sPhotometerTuningTable movedLeft, otherwise, weight, lightChange;
};
static_assert(sizeof(sTFChromaHistTuning) == 144);

// The engine's photometer data (256 bytes): the ring of samples and the
// outputs.
struct sPhotometerAWBMetadata {
  uint8_t active;  // a new sample since the last update
  uint8_t slot;    // the newest sample's slot
  uint8_t count;   // samples held, 0 to 8
  uint16_t level[8];  // L: truncate(sqrt(scene lux + 1))
  float A[8], F[8], B[8], C[8], status[8];
  uint8_t published;
  float daylightProb, daylightProbTF, change;
  float statF[3], statA[3], unused[3], statL[3], statC[3];  // tapped, mean, spread
};
static_assert(sizeof(sPhotometerAWBMetadata) == 256);

class CAWBAFEPhotometerAssist {
 public:
  // The mode and tuning of a board (0: the assist does nothing).
  explicit CAWBAFEPhotometerAssist(uint32_t boardId = 0);
  virtual ~CAWBAFEPhotometerAssist() = default;
  static uint32_t ModeOf(uint32_t boardId);
  uint32_t Mode() const { return mode; }
  sPhotometerTuning const& Tuning() const { return *tuning; }

  static float calculateWeightFromTuningTable(sPhotometerTuningTable const* t, float v);
  // One sample into the ring's newest slot (the light level is the
  // engine's).
  static void Sample(sPhotometerAWBMetadata* p, uint32_t status, float flicker, uint32_t a, uint32_t b, uint32_t c);
  void updatePhotometerDetectionOutput(sPhotometerAWBMetadata* p) const;
  // The chroma histogram's temporal filter strength from the filter
  // weight, the change of light since the last colour matrix and how far
  // the histogram's column centroid moved (`previous` the working
  // histogram, `current` this frame's, `weights` the bins that count;
  // `rows` x `columns` bins): `alpha` replaced, at most the tuning's cap.
  void calcTemproalFilterForChromaHist(sPhotometerAWBMetadata const* p, uint32_t const* previous,
                                       uint32_t const* current, uint8_t const* weights, uint16_t rows,
                                       uint16_t columns, uint16_t luxForCCM, uint16_t lux, float wpX, float wpY,
                                       float* alpha) const;

 private:
  uint32_t mode;
  sPhotometerTuning const* tuning;
  sTFChromaHistTuning const* tfTuning;
};
