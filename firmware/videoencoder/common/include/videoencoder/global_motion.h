// Per-frame coding help from the low-resolution motion stage: one global
// motion vector per reference list (a vote over the detector's candidates,
// clamped to the search range) and explicit luma weights of weighted
// prediction from the pictures' luma histograms.
#pragma once

#include <cstdint>

namespace davev_common {

struct GmvCandidate {
  int16_t x, y;
  uint32_t blocks;
};

struct globalMotionDetector {
  int32_t width, height;  // pixels, multiples of 16
  int32_t range;          // search-range index 0 to 7
  int32_t sumX, sumY;
  uint32_t blocks;
  GmvCandidate candidates[8];  // most frequent first
  int16_t fineY, fineX, coarseY, coarseX;
};

// Unpacks the detector's result words (sum x, sum y, count, 8 candidates).
void load_parameters(globalMotionDetector* d, const uint32_t words[11]);
void get_global_mv_params(globalMotionDetector* d);
// Writes a list's results to the pipe's motion-search units when bit 31 of
// its request word is set.
void program_async_gmv_params(uint64_t window, const globalMotionDetector lists[2], const uint32_t request[2],
                              bool secondInstance);

inline constexpr uint32_t kWpPictures = 16;
inline constexpr uint32_t kWpEntries = 16;

struct WpPictureStats {
  uint32_t histogram[1024];
  double mean;
  double deviation;
};

struct KODO_PRED_WEIGHT_TABLE {
  uint8_t lumaLog2Denom;
  uint8_t chromaLog2Denom;
  struct Entry {
    uint8_t lumaFlag[2], chromaFlag[2];
    int8_t lumaWeight[2], lumaOffset[2];
    int8_t chromaWeight[2][2];  // [list][component]
    int16_t chromaOffset[2][2];
  } entries[kWpEntries];
};

// Stores the current picture's histogram (low 20 bits of 256 bins), mean
// and mean absolute deviation under pictureIndex. false (nothing stored)
// for an index of 16 or more; bit depths other than 8 and 10 store an
// empty histogram with mean and deviation 0.
bool derive_async_wp_params(WpPictureStats stats[kWpPictures], uint32_t pictureIndex, uint32_t bitDepth,
                            const uint32_t hwHistogram[256]);
// Default weights; counts above 15 are refused.
bool initWeights(KODO_PRED_WEIGHT_TABLE* t, int numRefL0Minus1, int numRefL1Minus1);
// Explicit luma weights of each list entry; references[] holds picture
// indices (list 0 entries, and position 2 for list 1 of B slices).
// false, nothing changed, for counts above 15 or indices of 16 or more.
bool computeWeights(const WpPictureStats stats[kWpPictures], uint32_t bitDepth, uint32_t mode,
                    const uint32_t* references, uint32_t referenceCount, uint32_t currentIndex,
                    KODO_PRED_WEIGHT_TABLE* t, int numRefL0Minus1, int numRefL1Minus1, uint32_t sliceType);

struct PredWeightSEs {
  int32_t deltaChromaLog2WeightDenom;
  int32_t deltaLumaWeight[2][kWpEntries];
  int32_t deltaChromaWeight[2][kWpEntries][2];
  int32_t deltaChromaOffset[2][kWpEntries][2];
};
// The pred_weight_table syntax elements; the table's chroma offsets become
// what the elements code.
bool finalizeWeightsSEs(KODO_PRED_WEIGHT_TABLE* t, PredWeightSEs* se, int numRefL0Minus1, int numRefL1Minus1,
                        uint32_t sliceType);

}  // namespace davev_common
