// The records the AI camera's three object stages (detector, tracker,
// attribute estimator) hand each other and the metadata writer, and their
// common statuses.
#pragma once

#include <cstdint>

#include "camera/fd/bm_buffer.h"

namespace zeraz {

using fd::AcV1CropResizeCfg;
using fd::AcV1InputPyramidInfo;
using fd::BmBuffer;

// Statuses of every stage call.
enum : int32_t {
  kAcOk = 0,
  kAcBadType = -3,     // a network output of an element type the stage cannot read
  kAcInvalid = -4,     // bad argument, missing or short buffer, configuration refused
  kAcBadState = -7,    // the node state record has the wrong version or state
  kAcBadDefault = -8,  // the built-in configuration's length, or a tracker flag out of place
};

struct AcV1Object {
  uint32_t id;          // detector: 1-based position; tracker: the track's identifier
  uint32_t classIndex;  // 0 for the single object class
  float x, y, width, height;
  int32_t confidence;   // 1..1000
  int32_t yaw;          // degrees 0..359
  int32_t roll;         // degrees 0..359
  int32_t smile;        // -1, 0 or 1..100
  int32_t blink[2];     // -1, 0 or 1..100, first the left-eye output
  float eyeBox[2][4];   // x, y, width, height
  uint8_t detected;
  uint8_t attrValid[3];
  uint32_t tracked;
};
static_assert(sizeof(AcV1Object) == 88, "object record");

constexpr uint32_t kAcV1MaxObjects = 10;
constexpr uint32_t kAcV1MaxModels = 4;
constexpr uint32_t kAcV1ModelInfoSize = 213;

// The model-information block, copied verbatim into the host metadata.
struct AcV1ModelInfo {
  uint8_t numModels;
  char commitHash[20];
  char modelName[kAcV1MaxModels][20];
  char modelVersion[kAcV1MaxModels][20];
  uint8_t reserved[32];
};
static_assert(sizeof(AcV1ModelInfo) == kAcV1ModelInfoSize, "model information");

struct AcV1Result {
  AcV1ModelInfo modelInfo;
  uint8_t pad[3];
  uint32_t frameCounter;
  uint32_t objectCount;
  AcV1Object objects[kAcV1MaxObjects];
};
static_assert(sizeof(AcV1Result) == 1104, "frame result");

char const* AcV1CommitHash();

// Appends a stage (name, the first 20 bytes of its configuration) to the
// result's model block: -4 with the message when it already holds four.
int32_t AcV1RegisterModel(AcV1Result& result, char const* name, void const* configVersion);

// IoU of two boxes given as x, y, width, height (sides clamped at 0; a
// union below 1.1920929e-07 counts as 0).
float AcV1BoxIou(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh);

}  // namespace zeraz
