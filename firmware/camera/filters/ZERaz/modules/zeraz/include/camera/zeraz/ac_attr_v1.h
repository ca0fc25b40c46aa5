// The AI camera's attribute estimator: per tracked object the crop for the
// attribute network, and from its seven outputs the smile, the two blinks
// and the eye boxes, gated by head pose.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_v1_types.h"

namespace zeraz {

// The order is fixed by the indices the post-process uses: smile, first blink, second blink,
// pitch, yaw, roll, eye positions.
constexpr uint32_t kAcAttrOutputs = 7;

// The node's configuration, a raw 796-byte record.
struct AcAttrV1NodeConfig {
  char version[20];
  // The three thresholds are percentages and are divided by 100 before they meet a probability.
  uint32_t smileThreshold;
  uint32_t blinkThreshold;
  uint32_t hiddenEyeThreshold;
  // The max and min pairs span the angle bins, while yawLimit and pitchLimit below are the
  // absolute angles from which the face attributes are zeroed.
  float yawMax, yawMin;
  float rollMax, rollMin;
  float pitchMax, pitchMin;
  float yawLimit;
  float pitchLimit;
  float cropScale;
  uint32_t inputWidth, inputHeight, inputChannels;
  uint32_t outWidth[kAcAttrOutputs];
  uint32_t outHeight[kAcAttrOutputs];
  uint32_t outChannels[kAcAttrOutputs];
  uint32_t outType[kAcAttrOutputs];
  float outScale[kAcAttrOutputs];
  char outName[8][32];
  char procedureName[10][32];
};
// The members are all four-byte or character fields without padding: 80 bytes up to inputChannels,
// 140 for the five output tables, 256 and 320 for the names.
static_assert(sizeof(AcAttrV1NodeConfig) == 796, "attribute configuration");

extern uint8_t const* const kAcAttrV1NodeConfigDefaultRawData;
extern uint32_t const kAcAttrV1NodeConfigDefaultRawData_len;

enum : uint32_t { kAcAttrStateVersion = 1 };

// The caller owns this record and must pass the same one to both halves of a frame: pre-processing
// writes cropOk and post-processing reads it by object index.
struct AcAttrV1NodeState {
  uint32_t version;
  uint32_t spare;
  uint8_t cropOk[kAcV1MaxObjects];
};

struct AcAttrV1Params {
  uint32_t smileThreshold, blinkThreshold;
  // inputBatchSize covers ten crops however many objects a frame has. With rows rounded to 64
  // bytes, 4 x 128 = 512 bytes per row, times 128 rows and ten objects, gives 655360.
  uint32_t inputWidth, inputHeight, inputChannels, inputBatchSize;
  uint32_t outWidth[kAcAttrOutputs];
  uint32_t outHeight[kAcAttrOutputs];
  uint32_t outChannels[kAcAttrOutputs];
  uint32_t outType[kAcAttrOutputs];
  uint32_t outputBatchesSize;
  float outScale[kAcAttrOutputs];
  char outName[8][32];
  char procedureName[10][32];
};
static_assert(sizeof(AcAttrV1Params) == 744, "attribute parameters");

// Describes the caller's batch memory without owning it. outputOffset holds the byte offset of
// each output's batch from the output address; inside a batch the objects follow one another.
struct AcAttrV1NetBufferPointers {
  uint32_t objectCount;
  uint32_t inputLo, inputHi;
  uint32_t inputSize;
  uint32_t outputLo, outputHi;
  uint32_t outputSize;
  uint32_t outputOffset[kAcAttrOutputs];
  void SetInput(void const* p, uint32_t size) {
    uint64_t const a = reinterpret_cast<uintptr_t>(p);
    inputLo = static_cast<uint32_t>(a), inputHi = static_cast<uint32_t>(a >> 32), inputSize = size;
  }
  void SetOutput(void const* p, uint32_t size) {
    uint64_t const a = reinterpret_cast<uintptr_t>(p);
    outputLo = static_cast<uint32_t>(a), outputHi = static_cast<uint32_t>(a >> 32), outputSize = size;
  }
  // Widening before the shift matters, since shifting a 32-bit value by 32 is undefined.
  uint64_t Input() const { return (uint64_t{inputHi} << 32) | inputLo; }
  uint64_t Output() const { return (uint64_t{outputHi} << 32) | outputLo; }
};
struct AcAttrV1NetBuffers {
  BmBuffer inputs[kAcV1MaxObjects];
  BmBuffer outputs[kAcV1MaxObjects][kAcAttrOutputs];
};
// Entry k belongs to object k of the result. Its crop is usable only if cropOk[k] was set, and
// cropBox holds x, y, width and height of the enlarged box.
struct AcAttrV1NetInputCropControls {
  uint32_t count;
  AcV1CropResizeCfg crops[kAcV1MaxObjects];
  float cropBox[kAcV1MaxObjects][4];
};
struct AcAttrV1Control {
  uint32_t netWidth;
  uint32_t netHeight;
  AcV1InputPyramidInfo pyramid;
  uint32_t orientation;
};

struct AcAttrV1Handle;

int32_t AcAttrV1Create(AcAttrV1Handle** handle, void const* creationArg, AcAttrV1NodeState* state);
int32_t AcAttrV1Destroy(AcAttrV1Handle* handle);
int32_t AcAttrV1GetParams(AcAttrV1Handle* handle, AcAttrV1NodeState* state, AcAttrV1Params& params);
// Call this before the network runs and the post-process after it, with the object order and boxes
// unchanged in between, because both index by position and derive the crop from the box.
int32_t AcAttrV1PreProcess(AcAttrV1Handle* handle, AcAttrV1Control const& control, AcV1Result const& result,
                           AcAttrV1NodeState* state, AcAttrV1NetBufferPointers const& pointers,
                           AcAttrV1NetInputCropControls& crops, AcAttrV1NetBuffers& netBuffers);
int32_t AcAttrV1PostProcess(AcAttrV1Handle* handle, AcAttrV1Control const& control,
                            AcAttrV1NetBufferPointers const& pointers, AcAttrV1NodeState* state, AcV1Result& result);

// Smile score of the two-class output: -1 under the threshold, else 1..100.
int32_t acAttrV1ReduceSmile(BmBuffer const& view, uint32_t smileThreshold);
// Blink score of one eye's three-class output (0 when the eye is hidden).
int32_t acAttrV1ReduceBlink(BmBuffer const& view, uint32_t blinkThreshold, uint32_t hiddenThreshold, bool& hidden);
// Expected angle over min(n, 10) bins, rounded half away from zero.
int32_t acAttrV1ReduceYaw(BmBuffer const& view, float const* centres, uint32_t n);

}  // namespace zeraz
