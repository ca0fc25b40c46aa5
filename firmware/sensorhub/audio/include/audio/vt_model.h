// The voice trigger's model container ("CBLOBv1\n", version 2): its
// sections, and the one check every model passes before the detection
// engine builds anything from it. The host supplies the model, so the
// check bounds everything the engine will read or size from it: section
// offsets and sizes inside the buffer, each layer's parameters by its
// type, indexes into the network's outputs and the keyword models, the
// front end's frame (257 to 512 samples, for the 512-point FFT), and the
// working buffers of one network run.
#pragma once

#include <cstdint>

namespace lumbre {

inline constexpr uint32_t kVtMagic0 = 0x4F4C4243;  // "CBLO"
inline constexpr uint32_t kVtMagic1 = 0x0A317642;  // "Bv1\n"
inline constexpr uint32_t kVtVersion = 2;
inline constexpr uint32_t kVtHeaderSize = 48;
inline constexpr uint32_t kVtDecoderSize = 44;
inline constexpr uint32_t kVtFrontEndSize = 68;
inline constexpr uint32_t kVtNormSize = 12;
inline constexpr uint32_t kVtMaxLayers = 32;
inline constexpr uint32_t kVtMaxFilters = 128;
inline constexpr uint32_t kVtMaxStates = 64;
inline constexpr uint32_t kVtMaxContext = 64;
inline constexpr uint32_t kVtMaxSkip = 100;
// What one network run may use of the worker's stack (6144 bytes, the
// rest kept for the call chain): two scratch vectors of the largest layer
// and a quantised layer's padded input and sums.
inline constexpr uint32_t kVtRunBudget = 4096;

// Layer types.
enum : uint32_t {
  kLayerDenseSigmoid = 1,
  kLayerDenseLogSoftmax = 2,
  kLayerOffsetScale = 3,
  kLayerBias = 4,
  kLayerQuantSigmoid = 8,
  kLayerQuantLogSoftmax = 9,
  kLayerDense = 10,
  kLayerClamp = 11,
  kLayerQuant = 12,
  kLayerSigmoid = 13,
  kLayerDelay = 14,
  kLayerGrouped = 17,
  kLayerSelect = 18,
  kLayerScale = 19,
};

struct VtFrontEnd {
  float frameShift;   // 100 ns
  float frameLength;  // 100 ns
  float preEmphasis;
  uint8_t removeMean;
  uint8_t hamming;
  uint8_t filterBankOut;
  uint8_t powerSpectrum;
  uint32_t filters;
  float lowHz;
  float highHz;
  float scale;
  float minHalfWidthHz;
  uint32_t cepstra;
  uint32_t lifter;
  uint8_t appendC0;
  uint8_t c0First;
  uint8_t mustBeZero;
  uint8_t unused0;
  float floorFactor;
  float floorScale;
  uint8_t delta;
  uint8_t unused1[3];
  uint32_t unused2;
  uint32_t unused3;
};
static_assert(sizeof(VtFrontEnd) == kVtFrontEndSize);

struct VtDecoderParams {
  uint32_t sampleRate;
  uint32_t keyword;
  int32_t filler;
  float fillerDuration;
  uint32_t endAlignment;
  uint32_t frameSkip;
  uint32_t intermediate;
  float threshold;
  float partialThreshold;
  float holdOff;
  uint8_t useNorm;
};

struct VtLayerEntry {
  uint32_t type;
  uint32_t outputs;
  uint32_t offset;
  uint32_t size;
};

// What the check found, for the engine to build from (every pointer into
// the checked buffer).
struct VtModel {
  VtDecoderParams decoder;
  VtFrontEnd frontEnd;
  uint32_t normWindow;
  float normDecay;
  bool norm;
  // Front end, derived.
  uint32_t frameLength;  // samples
  uint32_t frameShift;   // samples
  uint32_t featureSize;
  uint32_t coefficients;
  // Network.
  uint32_t inputSize;
  uint32_t outputSize;
  uint32_t layerCount;
  uint32_t contextFrames;
  uint32_t contextFeatures;
  uint32_t largestLayer;
  const VtLayerEntry* layers;  // layerCount entries
  const uint8_t* parameterArea;
  uint32_t layerInput[kVtMaxLayers];
  // Keyword models: the keyword's and the filler's states.
  const uint8_t* keyword;  // {u32 output index, f32 duration} pairs
  uint32_t keywordStates;
  const uint8_t* filler;   // null without a filler model
  uint32_t fillerStates;
  // Arena.
  uint32_t arenaOffset;
  uint32_t arenaSize;
};

// 0 with *model filled, or 0xE00002BE for a buffer that is no model this
// engine can run (nothing of it is used then).
uint32_t VtCheckModel(const uint8_t* buffer, uint64_t size, VtModel* model);

// Layer parameter layout helpers (shared with the engine).
inline uint32_t VtQuantStride(uint32_t inputs) { return (inputs + 15u) & ~15u; }

}  // namespace lumbre
