// The proximity calibration: the host's 144-byte calibration block
// (feature report 0xC0) checked and turned into the 88-byte calibration
// values record (0xC1) the presence detector runs on, the built-in record
// used until a block is accepted, and the values derived from each scan's
// readout.
#pragma once

#include <cstdint>

inline constexpr uint32_t HESKER_CALIBRATION_BLOCK_SIZE = 144;
inline constexpr uint32_t HESKER_CALIBRATION_RECORD_SIZE = 88;
inline constexpr uint16_t HESKER_CALIBRATION_MAGIC = 31359;

// Status flags the check sets (the service's status word bits).
inline constexpr uint16_t HESKER_STATUS_CALIBRATION_REJECTED = 1u << 2;
inline constexpr uint16_t HESKER_STATUS_BUILT_IN_CALIBRATION = 1u << 3;
inline constexpr uint16_t HESKER_STATUS_CALIBRATION_CHECKSUM = 1u << 5;

struct HeskerCalibrationValues {
  uint16_t version;
  uint8_t referenceFineTune;
  uint8_t byte120;
  float rangeOffset[4];
  float signalScale[4];
  float r3, r1, r2;
  float levelA, levelA0;
  float f1, f2, f3, f6, f4, f7;
  float elementSum;
  uint8_t elementMask;
  uint8_t kind;
  uint8_t gain;
  uint8_t zero;
};
static_assert(sizeof(HeskerCalibrationValues) == HESKER_CALIBRATION_RECORD_SIZE, "the 0xC1 record");

// The built-in record; its element sum and mask come from the start-up
// measurement.
HeskerCalibrationValues HeskerBuiltInCalibration(float element_sum, uint8_t element_mask);

// The sum of gain x strength over the mask's elements.
float HeskerElementSum(const float gain[8], const uint32_t strength[8], uint8_t mask);

// Element-selection mode 0: in index order over `count` elements each
// element whose gain still fits into what is left of `budget`; none
// fitting, the element of the lowest gain (`fallback` when given, >= 0).
uint8_t HeskerGreedyMask(const float gain[8], uint32_t count, float budget, int fallback);

// Checks a host block: KAVREN_BAD_ARGUMENT when not 144 bytes; KAVREN_ERROR
// with HESKER_STATUS_CALIBRATION_REJECTED in *status_set for a wrong magic
// or version, with HESKER_STATUS_CALIBRATION_CHECKSUM too for a byte sum
// not 0, and for a block whose values would make the record or the
// detector's constants non-finite (a zero c9 or r1, c6 equal to c3, a
// non-finite value, kind 1 with an element sum of 0). On success *out is
// the record made from it.
// The element sum is taken over the block's element mask from the
// start-up measurement (gain, strength).
uint32_t HeskerApplyCalibrationBlock(const uint8_t* block, uint64_t length, const float gain[8],
                                     const uint32_t strength[8], HeskerCalibrationValues* out, uint16_t* status_set);

// The detector's scale m and base level B of a record.
void HeskerDetectorScale(const HeskerCalibrationValues& values, float* m, float* base_level);

// One scan's derived values.
struct HeskerScanValues {
  float D, P1, P1r, P2, P2r, P4;
  uint8_t k;
  float Ts;
  float X0, X1, X2, X3, V, P4x1000;
};
// From the readout words, count A, the channel's factor s, the samples per
// chirp n and chirp shift e, and the level L. False (nothing stored) when L
// or s is not a positive finite value or A or n is 0: no value would be
// meaningful.
bool HeskerDeriveScanValues(const uint32_t w[6], uint32_t a, float s, uint32_t n, uint32_t e, float level,
                            HeskerScanValues* out);
