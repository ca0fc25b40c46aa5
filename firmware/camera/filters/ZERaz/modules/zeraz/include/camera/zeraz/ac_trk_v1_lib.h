// The object tracker's pure steps: the association of the detector's
// objects with the tracks, and the response-map functions (normalisation
// with the position prior, loss threshold, peak to box, old-overlap
// removal). None keeps state; everything lives in the caller's memory.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_v1_types.h"

namespace zeraz {

enum : uint32_t { kAcTrkCurrent = 0, kAcTrkKept = 1, kAcTrkDrop = 2 };

struct AcTrkV1Object {
  AcV1Object object;
  uint32_t missCount;
  uint32_t age;
  float templateBox[4];
  float contextRatio;
  float searchBox[4];
  float padLeft;
  float padTop;
  uint32_t status;
  int32_t slot;
  float killThreshold;
};
static_assert(sizeof(AcTrkV1Object) == 152, "track record");

struct AcTrkV1ObjectAssocParams {
  float matchIou;
  float contextAmount;
  float minSizeRatio;
  float sizeBlend;
  uint32_t maxMissed;
  uint8_t updateFromDetection;
  uint8_t spare[3];
};
static_assert(sizeof(AcTrkV1ObjectAssocParams) == 24, "association parameters");

struct AcTrkV1PositionUpdateParams {
  uint32_t responseStride;
  uint32_t responseUpsample;
  float windowWeight;
  float scaleStep;
  uint32_t numScales;
  float scaleFactor[3];
  float scalePenalty;
  float sizeLearningRate;
  uint32_t searchSize;
};
static_assert(sizeof(AcTrkV1PositionUpdateParams) == 44, "position-update parameters");

// Bytes of the association's work area for a capacity of n tracks.
constexpr uint32_t AcTrkV1AssocWorkSize(uint32_t n) { return 13 * n * n + 48 * n + 33; }

// The square template region of box (x, y, w, h) with its context, no side
// above min(cropLimit, twice the nearer image edge distance of the centre):
// false when it cannot fit.
bool acTrkV1TemplateRegion(float x, float y, float w, float h, AcTrkV1ObjectAssocParams const& params,
                           float cropLimit, float templateBox[4], float& contextRatio);

// Pairs `detections` (null: the detector did not run this frame) with the
// tracks, refreshes, ages and drops tracks, creates tracks of the unpaired
// detections within `capacity`, and orders the list: the created tracks,
// the matched tracks, then those kept without a detection. Returns the new
// track count.
uint32_t acTrkV1ObjectAssocTrkDet(AcTrkV1Object* tracks, uint32_t trackCount, uint32_t capacity,
                                  AcV1Object const* detections, uint32_t detectionCount,
                                  AcTrkV1ObjectAssocParams const& params, float cropLimit, uint32_t& createdCount,
                                  uint32_t& matchedCount, uint32_t& nextId, uint8_t* work, uint32_t workSize);

void acTrkV1ScoreNormalizeApplyPenalty(BmBuffer& map, BmBuffer const& window, int shiftX, int shiftY, float weight);
float acTrkV1ScoreKillThreshold(BmBuffer& map, float* scratch, uint32_t scratchCount, float peakValue,
                                uint32_t peakCol, uint32_t peakRow);
void acTrkV1PositionUpdate(float cx, float cy, float w, float h, float padLeft, float padTop,
                           AcTrkV1PositionUpdateParams const& params, BmBuffer& upsampled, float& x1, float& y1,
                           float& x2, float& y2, float& spare, float& searchWidth);
uint32_t acTrkV1ObjectRemoveOldOverlapObjects(AcTrkV1Object* tracks, uint32_t count, float threshold);

// The first cell in row-major order holding the largest value of a float map.
void AcTrkV1MapPeak(BmBuffer const& map, uint32_t rowBegin, uint32_t rowEnd, uint32_t& row, uint32_t& col,
                    float& value);

}  // namespace zeraz
