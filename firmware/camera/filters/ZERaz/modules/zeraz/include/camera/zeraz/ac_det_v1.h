// The AI camera's object detector: decodes the single-shot network's six
// feature-map scales into candidates and reduces them (weighted merge,
// non-maximum, small-rectangle and low-merge-count suppression) to at most
// ten objects of the frame's result.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_v1_types.h"

namespace zeraz {

constexpr uint32_t kAcDetMaxScales = 6;
constexpr uint32_t kAcDetOutputs = 26;

// The node's configuration, a raw 1280-byte record.
struct AcDetV1NodeConfig {
  char version[20];
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t numClasses;
  uint32_t maxResults;
  float candidateScore;
  float finalScore;
  float mergeDistance;
  float mergeCenterWeight;
  float nmsIou;
  float smallRectOverlap;
  float smallRectArea;
  float lowMergeIou;
  uint32_t lowMergeCountGap;
  uint32_t lowMergeMinCount;
  uint32_t maxCandidates;
  float floodScore;
  uint32_t numScales;
  uint32_t fmWidth[kAcDetMaxScales];
  uint32_t fmHeight[kAcDetMaxScales];
  float anchorOffsetX[kAcDetMaxScales];
  float anchorOffsetY[kAcDetMaxScales];
  float anchorStride[kAcDetMaxScales];
  uint32_t anchorsPerCell[kAcDetMaxScales];
  float anchorWidth[kAcDetMaxScales][2];
  float anchorHeight[kAcDetMaxScales][2];
  uint32_t rollBins;
  uint32_t yawBins;
  uint32_t splitScales;
  uint32_t negClasses;
  float outputScale[kAcDetOutputs];
  char outputName[kAcDetOutputs][32];
};
static_assert(sizeof(AcDetV1NodeConfig) == 1280, "detector configuration");

extern uint8_t const* const kAcDetV1NodeConfigDefaultRawData;
extern uint32_t const kAcDetV1NodeConfigDefaultRawData_len;

enum : uint32_t { kAcDetStateVersion = 1, kAcDetMagicCreated = 0xDE7C, kAcDetMagicReady = 0xDE71 };

struct AcDetV1NodeState {
  uint32_t version;
  uint32_t magic;
  uint32_t frameCounter;
};

struct AcDetV1Params {
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t width[kAcDetOutputs];
  uint32_t height[kAcDetOutputs];
  uint32_t channels[kAcDetOutputs];
  uint32_t type[kAcDetOutputs];
  float scale[kAcDetOutputs];
  char name[kAcDetOutputs][32];
};

// The image space the objects are reported in.
struct AcDetV1Control {
  uint32_t netWidth;
  uint32_t netHeight;
  uint32_t orientation;
};

// Decoder output, and the candidate after decoding.
struct AcDetV1BboxCoderRect {
  float x1, y1, x2, y2;
  uint32_t label;
  float score;
  float roll;
  float yaw;
  float cost;
};
struct AcDetV1Rect {
  float x1, y1, x2, y2;
  uint32_t label;
  uint32_t mergeCount;
  float score;
  float roll;
  float yaw;
};
static_assert(sizeof(AcDetV1Rect) == 36 && sizeof(AcDetV1BboxCoderRect) == 36, "candidates");

struct AcDetV1Handle;

int32_t AcDetV1Create(AcDetV1Handle** handle, void const* creationArg, AcDetV1NodeState* state);
int32_t AcDetV1Destroy(AcDetV1Handle* handle);
int32_t AcDetV1Start(AcDetV1Handle* handle, AcDetV1NodeState* state);
int32_t AcDetV1Stop(AcDetV1Handle* handle, AcDetV1NodeState* state);
int32_t AcDetV1GetParams(AcDetV1Handle* handle, AcDetV1NodeState* state, AcDetV1Params& params);
// The network's output area and the byte offset of each of its 26 outputs.
int32_t AcDetV1PostProcess(AcDetV1Handle* handle, AcDetV1Control const& control, uint8_t const* outputArea,
                           uint32_t outputAreaSize, uint32_t const* offsets, uint32_t offsetCount,
                           AcDetV1NodeState* state, AcV1Result& result);
int32_t AcDetV1PostProcessMultiNetOutputs(AcDetV1Handle* handle, AcDetV1Control const& control,
                                          BmBuffer const* outputs, AcDetV1NodeState* state, AcV1Result& result);

// Initialises a node of the handle with `config` (null: the built-in one):
// for tests of the configuration checks.
int32_t AcDetV1Reinit(AcDetV1Handle* handle, AcDetV1NodeConfig const* config, AcDetV1NodeState* state);

// The reduction steps on candidate lists (each returns the new length).
uint32_t acDetV1RectWeightedMerge(AcDetV1Rect* rects, uint32_t count, float mergeDistance, float centerWeight);
uint32_t acNonMaxSuppression(AcDetV1Rect* rects, uint32_t count, float iou);
uint32_t acDetV1RectSmallRectSuppression(AcDetV1Rect* rects, uint32_t count, float overlap, float areaRatio);
uint32_t acDetV1RectLowMergeCountSuppression(AcDetV1Rect* rects, uint32_t count, float iou, uint32_t countGap,
                                             uint32_t minCount);
int acDetV1RectScoreCompare(void const* a, void const* b);
float acDetV1RectIou(AcDetV1Rect const& a, AcDetV1Rect const& b);

}  // namespace zeraz
