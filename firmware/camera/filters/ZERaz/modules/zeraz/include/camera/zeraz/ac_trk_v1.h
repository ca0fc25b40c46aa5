// The AI camera's object tracker: the detection schedule, the association
// of detections with tracks, the network batch slots and the template and
// search crops for the correlation networks, and afterwards the response
// maps turned into new boxes and the tracked objects of the frame's result.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_trk_v1_lib.h"

namespace zeraz {

constexpr uint32_t kAcTrkWindowEntries = 16641;
constexpr uint32_t kAcTrkProcedures = 11;

// The node's configuration, a raw 67496-byte record.
struct AcTrkV1NodeConfig {
  char version[20];
  AcTrkV1PositionUpdateParams position;
  uint32_t templateSize;
  float penaltyWindow[kAcTrkWindowEntries];
  AcTrkV1ObjectAssocParams assoc;
  uint32_t maxResultCount;
  uint32_t maxTrackCount;
  uint32_t searchWidth, searchHeight, searchChannels;
  uint32_t templateWidth, templateHeight, templateChannels;
  uint32_t kernelCols, kernelRows, kernelChannels, kernelType;
  uint32_t scoreType;
  uint32_t smScoreMapSize;
  uint32_t upsampledSize;
  uint32_t detectionPeriod;
  float newTrackIou;
  float oldOverlap;
  char searchInputName[32];
  char kernelInputName[32];
  char firstProcedureNames[kAcTrkProcedures][32];
  char secondProcedureNames[kAcTrkProcedures][32];
};
static_assert(sizeof(AcTrkV1NodeConfig) == 67496, "tracker configuration");

extern uint32_t const kAcTrkV1NodeConfigDefaultRawData_len;
// The built-in configuration (the penalty window is the normalised 23 x 23
// Hann window).
void AcTrkV1DefaultConfig(AcTrkV1NodeConfig& config);

enum : uint32_t {
  kAcTrkStateVersion = 1,
  kAcTrkMagicInit = 0x721CC,
  kAcTrkMagicReady = 0x721C1,
  kAcTrkMagicPreProcessed = 0x721C9,
};
enum : uint32_t { kAcTrkV1NodePreProcessFlag_InitWithDetResults = 1, kAcTrkV1NodePreProcessFlag_TrackAll = 2 };

struct AcTrkV1NodeState {
  uint32_t version;
  uint32_t magic;
  AcTrkV1Object tracks[kAcV1MaxObjects];
  uint32_t trackCount;
  uint32_t nextId;
  uint32_t scheduleCounter;
  uint8_t searchValid[kAcV1MaxObjects];
  uint32_t preProcessFlags;
  uint8_t overflow;
};
static_assert(sizeof(AcTrkV1NodeState) == 1560, "tracker state");

struct AcTrkV1Params {
  uint32_t maxResultCount, maxTrackCount;
  uint32_t searchWidth, searchHeight, searchChannels, searchBatchSize;
  uint32_t templateWidth, templateHeight, templateChannels, templateBatchSize;
  uint32_t scoreCols, scoreRows, numScales, scoreBatchSize, scoreType;
  uint32_t kernelCols, kernelRows, kernelChannels, kernelBatchSize, kernelType;
  float newTrackIou;
  float oldOverlap;
  char searchInputName[32];
  char kernelInputName[32];
  char firstProcedureNames[kAcTrkProcedures][32];
  char secondProcedureNames[kAcTrkProcedures][32];
};

enum : uint32_t { kAcTrkSearchInput = 0, kAcTrkTemplateInput = 1, kAcTrkKernelOutput = 2, kAcTrkScoreOutput = 3 };

struct AcTrkV1NetBufferPointer {
  uint32_t addressLo;
  uint32_t addressHi;
  uint32_t size;
  void Set(void const* p, uint32_t bytes) {
    uint64_t const a = reinterpret_cast<uintptr_t>(p);
    addressLo = static_cast<uint32_t>(a), addressHi = static_cast<uint32_t>(a >> 32), size = bytes;
  }
  uint64_t Address() const { return (uint64_t{addressHi} << 32) | addressLo; }
};
struct AcTrkV1NetBufferPointers {
  AcTrkV1NetBufferPointer batch[4];  // search input, template input, kernel output, score output
};
struct AcTrkV1NetBuffers {
  BmBuffer views[4][kAcV1MaxObjects];
};
struct AcTrkV1NetInputCropControls {
  AcV1CropResizeCfg searchCrops[kAcV1MaxObjects];
  uint32_t searchCount;
  AcV1CropResizeCfg templateCrops[kAcV1MaxObjects];
  uint32_t templateCount;
};
struct AcTrkV1DetScheduleInfo {
  uint8_t runDetector;
};
struct AcTrkV1Control {
  uint32_t netWidth;
  uint32_t netHeight;
  AcV1InputPyramidInfo pyramid;
  uint32_t orientation;
  uint8_t restart;
  uint8_t initWithDetResults;
  uint8_t trackAll;
};
struct AcTrkV1ExtRegion {
  uint32_t addressLo;
  uint32_t addressHi;
  uint32_t size;
};
struct AcTrkV1ExtState {
  uint32_t count;
  AcTrkV1ExtRegion regions[3];
};

struct AcTrkV1Handle;

int32_t AcTrkV1Create(AcTrkV1Handle** handle, uint8_t const* detectEveryFrame, AcTrkV1NodeState* state);
int32_t AcTrkV1Destroy(AcTrkV1Handle* handle);
// Initialises the node again from `config` (the built-in one when null),
// as creation does, and takes its parameters.
int32_t AcTrkV1Reinit(AcTrkV1Handle* handle, AcTrkV1NodeConfig const* config, uint8_t detectEveryFrame,
                      AcTrkV1NodeState* state);
int32_t AcTrkV1Start(AcTrkV1Handle* handle, AcTrkV1NodeState* state);
int32_t AcTrkV1Stop(AcTrkV1Handle* handle, AcTrkV1NodeState* state);
int32_t AcTrkV1GetParams(AcTrkV1Handle* handle, AcTrkV1NodeState* state, AcTrkV1Params& params);
int32_t AcTrkV1GetDetScheduleInfo(AcTrkV1Handle* handle, AcTrkV1NodeState* state, AcTrkV1DetScheduleInfo& info);
int32_t AcTrkV1GetExtState(AcTrkV1Handle* handle, AcTrkV1NodeState const* stateAddress,
                           AcTrkV1NetBufferPointers const* pointers, AcTrkV1ExtState* ext);
int32_t AcTrkV1PreProcess(AcTrkV1Handle* handle, AcTrkV1Control const& control, AcV1Result const& detections,
                          AcTrkV1NodeState* state, AcTrkV1NetBufferPointers const& pointers,
                          AcTrkV1NetInputCropControls& crops, AcTrkV1NetBuffers& netBuffers);
int32_t AcTrkV1PostProcess(AcTrkV1Handle* handle, AcTrkV1Control const& control,
                           AcTrkV1NetBufferPointers const& pointers, AcTrkV1NodeState* state, AcV1Result& result);

// Half-precision bits to float (normal, subnormal, infinite and NaN).
float AcTrkV1HalfToFloat(uint16_t h);

}  // namespace zeraz
