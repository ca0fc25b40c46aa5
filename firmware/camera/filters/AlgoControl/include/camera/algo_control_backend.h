// The back end of a channel as the algorithm control keeps it: the
// back-end scaler's outputs (sizes, formats, crops, chroma siting, the
// streams and their switching), the auxiliary scaler's pyramid and cascade,
// tiled distortion correction and the YUV replay (commands 83-102), and the
// per-frame image sizes of every stage of the pipeline with the local tone
// mapping's rectangles and grids.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect

struct sAlgoGdcLens;

// The back-end commands.
enum eAlgoControlBESCmd : uint32_t {
  kAlgoCmdBESOutputValidRectGet = 83,
  kAlgoCmdOutputSizeSet = 84,
  kAlgoCmdOutputFormatSet = 85,
  kAlgoCmdScalerCropSet = 86,
  kAlgoCmdChromaSampleOffsetSet = 87,
  kAlgoCmdZoom1xCropSet = 88,
  kAlgoCmdVisAlgParamSet = 89,
  kAlgoCmdScalerSharpnessKnobSet = 90,
  kAlgoCmdScalerSharpnessKnobGet = 91,
  kAlgoCmdStripProcessingFrameCntGet = 92,
  kAlgoCmdOutputStreamEnable = 93,
  kAlgoCmdInterleaveSet = 94,
  kAlgoCmdAuxSclPyrConfig = 95,
  kAlgoCmdPYRVIOOutputConfig = 96,
  kAlgoCmdTileGDCEnable = 97,
  kAlgoCmdTileGDCStrengthSet = 98,
  kAlgoCmdMaxGDCStrengthGet = 99,
  kAlgoCmdAuxSclCascadeEnable = 100,
  kAlgoCmdYUVReplayEnable = 101,
  kAlgoCmdMaxInputTileLinesGet = 102,
};

constexpr unsigned kAlgoBESOutputs = 3, kAlgoBESCrops = 4;
// The platform's largest frame (the tile-lines query's size and fallback).
constexpr uint32_t kAlgoMaxFrameWidth = 4224, kAlgoMaxFrameHeight = 3176;
// What the maximum-strength query answers without a distortion configuration.
constexpr float kAlgoDefaultMaxGDCStrength = 0.6f;

// A channel's back-end settings (defaults: outputs 640 x 480 in format 4,
// packing 1, crops {0, 0, 640, 480}, strengths -1.0, cascade 2).
struct sAlgoBESSettings {
  uint16_t outW[kAlgoBESOutputs], outH[kAlgoBESOutputs], outExtraRows[kAlgoBESOutputs];
  uint16_t outP4[kAlgoBESOutputs], outP5[kAlgoBESOutputs];
  uint32_t mainSize[2], secondSize[2];
  uint32_t outFormat[kAlgoBESOutputs], outPack[kAlgoBESOutputs];
  uint8_t outFlag[kAlgoBESOutputs];
  sBTRect scalerCrop[kAlgoBESCrops];
  sBTRect zoom1xCrop[kAlgoBESOutputs];
  uint8_t chromaOffH[kAlgoBESOutputs], chromaOffV[kAlgoBESOutputs];
  uint8_t sharpnessKnob;
  uint8_t outEnable[kAlgoBESOutputs], outBothEnabled;
  uint8_t outEnablePending[kAlgoBESOutputs];
  uint32_t outEnableParam[kAlgoBESOutputs];
  uint8_t configChanged;
  uint8_t interleave;
  uint8_t auxPyrEnable, auxPyrB, auxPyrParam;
  uint8_t tileGdc[4];
  uint8_t gdcStrengthSet;
  float gdcStrength[2];
  uint8_t yuvReplay, yuvReplayChanged;
  uint32_t auxSclCascade;
  uint32_t maxInputTileLines;
  uint16_t vioOutSize[2];
  // The colour block's output (its switch and first crop), which the
  // pyramid and tile-lines queries consult.
  uint8_t clrOutPending;
  sBTRect clrCrop;
};

// --- Command blocks (the channel and flag words first). ---

struct sAlgoCmdBESHead {
  uint64_t channel;
  uint64_t flag;
};
// 84: the sizes of an output.
struct sAlgoCmdOutputSize {
  sAlgoCmdBESHead head;
  uint16_t width, height, rows, p4, p5, reserved;
  uint32_t output;
};
// 85: format, packing, output, flag.
struct sAlgoCmdOutputFormat {
  sAlgoCmdBESHead head;
  uint32_t format, pack, output;
  uint8_t flag;
  uint8_t reserved[3];
};
// 86 (output < 4) and 88 (index < 3): a crop.
struct sAlgoCmdBESCrop {
  sAlgoCmdBESHead head;
  uint32_t index;
  uint32_t reserved;
  sBTRect crop;
};
// 87: chroma offsets of an output.
struct sAlgoCmdChromaOffset {
  sAlgoCmdBESHead head;
  uint8_t h, v;
  uint8_t reserved[2];
  uint32_t output;
};
// 89: the vision algorithm's four words; 97: the four tiled-distortion
// switches (a-d); 93: output, enable, parameter; 95: enable, second
// switch, parameter; 90/91/92/94/100/101/102: one or two words.
struct sAlgoCmdBESWords {
  sAlgoCmdBESHead head;
  uint32_t a, b, c, d;
};
// 98: the two strengths.
struct sAlgoCmdGDCStrength {
  sAlgoCmdBESHead head;
  float a, b;
};
// 96: the pyramid level (1/1024) in, the size and the status out.
struct sAlgoCmdPyrVio {
  sAlgoCmdBESHead head;
  uint32_t level;
  uint16_t width, height;
  int32_t status;
  uint32_t reserved;
};
// 83 and 99: the distortion query's configuration (a 64-bit value, then
// twelve words of which c0-c10 are used) and its answer.
struct sAlgoGdcQueryConfig {
  uint64_t value;
  uint32_t c[12];
};
struct sAlgoCmdGDCQuery {
  sAlgoCmdBESHead head;
  sAlgoGdcQueryConfig cfg;
  sBTRect rect;      // 83
  float strength;    // 99
  uint32_t reserved;
};
static_assert(sizeof(sAlgoCmdOutputSize) == 32 && sizeof(sAlgoCmdOutputFormat) == 32 && sizeof(sAlgoCmdBESCrop) == 40 &&
              sizeof(sAlgoCmdChromaOffset) == 24 && sizeof(sAlgoCmdBESWords) == 32 &&
              sizeof(sAlgoCmdGDCStrength) == 24 && sizeof(sAlgoCmdPyrVio) == 32 && sizeof(sAlgoCmdGDCQuery) == 96);

// The distortion meta words a query fills from its configuration, in the
// driver's order: c1-c8, c7 + 2 c5, c8 + 2 c6, c9, c10, the 64-bit value, c0.
struct sAlgoGdcMetaWords {
  uint32_t w[12];
  uint64_t value;
  uint32_t c0;
};
sAlgoGdcMetaWords AlgoGdcMetaWords(sAlgoGdcQueryConfig const& cfg);

// The pyramid output's size for VIO (id 96): the source (a fixed size,
// output 1, the colour block's crop, output 0 with its extra rows), the
// auxiliary scaler's limits, then halvings by the level. Status 0, or -1
// with a zero size when no output is enabled (the caller logs it).
struct sAlgoPyrVioAnswer {
  uint16_t width, height;
  int32_t status;
  bool limited;  // the auxiliary scaler could not reach the size (a warning)
};
sAlgoPyrVioAnswer AlgoPyrVioOutputSize(sAlgoBESSettings const& b, uint32_t level);

// Back-end defaults.
void AlgoBESDefaults(sAlgoBESSettings& b);
