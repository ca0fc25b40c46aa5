// The records of the algorithm control: its pins, the channel state
// machine's states and events, the frame metadata fields it reads and
// writes, the white-balance, LTM and tone-curve records that arrive on its
// side inputs, the processed-frame record that travels with a frame to the
// flows, the command ids and argument blocks of its transport, and the port
// through which it reaches a channel's video and still flows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/flow_types.h"        // sFrameExtraInfo
#include "camera/frame_meta.h"        // the record the algorithm control's part lies in
#include "camera/video_flow_wendo.h"  // the algorithm-data record
#include "camera/ic_base.h"           // sBTRect
#include "camera/lux_adaptive.h"      // the lux tables
#include "camera/tm_types.h"          // the frame history's part of the metadata

// Shape: two input ports of 14 pins, one output port of 18 pins, five
// buffer pools a channel.
constexpr unsigned long kAlgoInPorts = 2, kAlgoPinsPerPort = 14, kAlgoOutPins = 18, kAlgoPoolsPerPort = 5;

enum eCAlgoControlInputPin : unsigned long {
  // Port 0: the flows' algorithm data of a processed frame.
  CALGOCONTROL_INPUT_VFLOW_ALG_DATA = 4,
  CALGOCONTROL_INPUT_SFLOW_ALG_DATA = 5,
  // Port 1: the frame and the algorithms' side inputs.
  CALGOCONTROL_INPUT_LTM = 0,
  CALGOCONTROL_INPUT_AWB_META = 1,
  CALGOCONTROL_INPUT_DPC_SETTINGS = 2,
  CALGOCONTROL_INPUT_TONE_CURVE = 3,
  CALGOCONTROL_INPUT_FRAME = 6,
  CALGOCONTROL_INPUT_FD = 7,
  CALGOCONTROL_INPUT_PARAM = 8,
  CALGOCONTROL_INPUT_AUX2 = 9,
  CALGOCONTROL_INPUT_FOD = 11,
  CALGOCONTROL_INPUT_KEY = 12,
  CALGOCONTROL_INPUT_TRIGGER = 13,
};

enum eCAlgoControlOutputPin : unsigned long {
  CALGOCONTROL_OUTPUT_LTM = 0,
  CALGOCONTROL_OUTPUT_FLOW = 1,
  CALGOCONTROL_OUTPUT_DPC_STAT = 2,
  CALGOCONTROL_OUTPUT_FPCAFE = 3,
  CALGOCONTROL_OUTPUT_RGBHIST = 4,
  CALGOCONTROL_OUTPUT_FLOW_STILL = 5,
  CALGOCONTROL_OUTPUT_AE = 6,
  CALGOCONTROL_OUTPUT_AF_STAT0 = 7,
  CALGOCONTROL_OUTPUT_AWB = 9,
  CALGOCONTROL_OUTPUT_LSC = 10,
  CALGOCONTROL_OUTPUT_TME = 11,
  CALGOCONTROL_OUTPUT_PDE = 12,
  CALGOCONTROL_OUTPUT_DPM = 13,
  CALGOCONTROL_OUTPUT_FD_SINK = 14,
  CALGOCONTROL_OUTPUT_FOD = 15,
  CALGOCONTROL_OUTPUT_VISION_RESIZE = 16,
  CALGOCONTROL_OUTPUT_KEY = 17,
};

// The channel's pool of paired face results (pool index within its five).
constexpr unsigned kAlgoPoolPairedFaces = 2;

enum eAlgoControlFlowType : uint8_t {
  kAlgoFlowPreview = 0,
  kAlgoFlowHistory = 1,
  kAlgoFlowStill = 2,
  kAlgoFlowGeneral = 3,
};

enum eAlgoControlChState : int {
  ChStopped = 0,
  ChIdle = 1,
  ChProcessing = 2,
  ChWaitingRelease = 3,
  ChWaitingResource = 4,
};

enum eAlgoControlChEvent : int {
  EV_CH_START = 0,
  EV_CH_STOP = 1,
  EV_CH_FRAME = 2,
  EV_CH_DONE = 3,
  EV_CH_RELEASE = 4,
  EV_CH_NEXT_PASS = 7,
  EV_CH_NEXT_STEP = 8,
  EV_CH_RESOURCE = 9,
  EV_CH_NO_RESOURCE = 10,
  EV_CH_HOLD = 11,
};

enum eMultiPassMode : uint32_t { kMultiPassModes = 5 };
enum eMultiStepMode : uint32_t { kMultiStepModes = 6 };

// The algorithm control's part of the frame's metadata record (`sMetaData`
// in the frame message's second buffer; camera/frame_meta.h): the frame
// history's part first (`frame`, `multiPassInfo`, `syncTag`, `hrOn`,
// `flash`, `sifrEnabled`, `channelId`, `prevMS` are read and written here),
// then the fields the algorithm control adds.
//  - `tm.syncTag`: bits 0-23 the sync tag, 24-27 the group size, 25-27 the
//    sync mode, 31 the paired-tag flag.
//  - `tm.multiPassInfo`: bits 0-3 the pass count, 4-7 the pass index, 8
//    the first pass, 12-15 the multi-pass mode, 16 pass 0 is to run.
struct sAlgoFrameMeta {
  timemachine::sTMFrameMeta tm;
  // Bits 0-3 the step count, 4-7 the step index, 8-10 the multi-step mode.
  uint32_t stepWord;
  uint32_t hueWord;
  uint32_t ltmGain;  // 16.16; 1.0 when the frame used no LTM
  uint32_t reserved0;
  uint64_t arrivalTime;
  uint8_t kind;  // 5 and 6: a reprocessing frame
  uint8_t statsMaster;
  uint8_t skipDepth, triggered, triggerMark;
  uint8_t groupByte, reflow, pyramid;
};

constexpr uint32_t AlgoMetaPassMode(uint32_t mp) { return mp >> 12 & 15; }
constexpr uint32_t AlgoMetaPass(uint32_t mp) { return mp >> 4 & 15; }
constexpr uint32_t AlgoMetaStepMode(uint32_t step) { return step >> 8 & 7; }
constexpr uint32_t AlgoMetaStep(uint32_t step) { return step >> 4 & 15; }

// The head of the 912-byte white-balance record of pin 1.
struct sAlgoAWBRecordHead {
  uint32_t frame;
  uint32_t syncTag;
  uint8_t tagMatchDisable;
  uint8_t applyToSlave;
  uint16_t reserved;
  uint32_t pairedFrame;
};
constexpr unsigned long kAlgoAWBRecordSize = 912;
constexpr unsigned long kAlgoParamRecordSize = 544;

// The head of the LTM buffer's data (pin 0).
struct sAlgoLTMRecord {
  uint8_t valid;
  uint8_t toneCurveIncluded;
  uint16_t reserved;
  uint32_t frame;
};

// The extra data of a tone-curve message (pin 3): its id and three words,
// the last the tone curve's frame.
struct sAlgoToneCurveExtra {
  uint32_t id;
  uint32_t word1, word2;
  uint32_t frame;
};

// The keypoint record (pin 12): a word, 50 values and 4 trailing bytes.
struct sAlgoKeyRecord {
  uint32_t word;
  uint16_t values[50];
  uint8_t tail[4];
};

// What travels with a processed entry (40 bytes of extra data).
struct sAlgoControlProcessedFrame {
  uint16_t requestId;
  uint16_t reserved;
  uint32_t frame;   // the frame entry's first extra word
  uint32_t second;  // and its second
  // Bits 0-3 multi-pass mode, 4-7 pass, 8-11 multi-step mode, 12-15 step,
  // 16 the frame's retain flag, 17 the kind's enable, 18 no hue map,
  // 19-21 flow type, 24-29 the decimation runs.
  uint32_t flags;
  uint8_t hith[24];
};
static_assert(sizeof(sAlgoControlProcessedFrame) == 40);

constexpr uint32_t AlgoProcPassMode(uint32_t f) { return f & 15; }
constexpr uint32_t AlgoProcPass(uint32_t f) { return f >> 4 & 15; }
constexpr uint32_t AlgoProcStepMode(uint32_t f) { return f >> 8 & 15; }
constexpr uint32_t AlgoProcStep(uint32_t f) { return f >> 12 & 15; }
constexpr uint32_t AlgoProcFlowType(uint32_t f) { return f >> 19 & 7; }

// The flows' algorithm-data extra of pins 4 and 5 (the video flow's
// record): channel, frame, request id, dropped count, modes, pass, step.
using sAlgoStatReturn = CVideoFlowWendo::sAlgDataExtra;

// The frame-data record of a flow request (`UpdateAlgData`, and without
// its last word the start record of `StartFlow`): the request, pass and
// step first (the flow's start record), then the block outputs the engine
// job reads. Every field no writer sets is zero.
struct sFlowBaseAlgDataInfo {
  uint16_t reqIndex, passIndex, stepIndex, reserved0;
  uint64_t lscBuffer;  // CBuffer*
  uint64_t lscAddr;
  uint32_t lscDmaWord;
  uint16_t lscDma1, lscDma0;
  uint32_t lscDma23;
  uint32_t reserved1;
  uint64_t ltmBuffer;  // CBuffer*
  uint16_t ltmDim1, ltmDim0;
  uint32_t ltmWord1;
  uint64_t ltmAddr;
  uint32_t ltmWord0;
  uint32_t pdcParam[7];
  uint64_t extraBuffer;  // CBuffer*
  uint64_t extraData;    // its plane 0
  uint32_t hrWord0;
  uint16_t hrDim1, hrDim0;
  uint32_t hrWord1;
  uint32_t reserved2;
  uint64_t sbmBuffer;  // CBuffer*
  uint32_t sbmWord[2];
  uint64_t dpcBuffer;   // CBuffer*
  uint64_t hithBuffer;  // CBuffer*
  uint32_t hithWord[2];
  uint16_t hithSize0, hithSize1;
  uint16_t lscParam, ltmHalf, hrHalf, reserved3;
  uint64_t gdcBuffer;  // CBuffer*
  uint32_t gdcWord;
  uint8_t miscFlag;
  uint8_t reserved4[3];
  uint32_t result;
  uint32_t reserved5;
};
static_assert(offsetof(sFlowBaseAlgDataInfo, lscBuffer) == 8);
// Behind its first eight bytes the record is the flow's algorithm-data
// block, and its result word the update's answer word.
static_assert(offsetof(sFlowBaseAlgDataInfo, hithWord) == 8 + offsetof(sFlowBaseAlgDataBlock, hithOffsetA) &&
              offsetof(sFlowBaseAlgDataInfo, hithSize0) == 8 + offsetof(sFlowBaseAlgDataBlock, hithSizeA) &&
              offsetof(sFlowBaseAlgDataInfo, gdcBuffer) == 8 + offsetof(sFlowBaseAlgDataBlock, buffer7) &&
              offsetof(sFlowBaseAlgDataInfo, miscFlag) == 8 + offsetof(sFlowBaseAlgDataBlock, secondFpcPool) &&
              offsetof(sFlowBaseAlgDataInfo, result) == offsetof(sFlowCmdUpdateAlgData, answer) &&
              sizeof(sFlowBaseAlgDataInfo) == sizeof(sFlowCmdUpdateAlgData));

// The face detector's processing buffers (seven pairs, then seven halves).
struct sFlowBaseFDProcBufferInfo {
  uint32_t pairs[7][2];
  uint16_t third[7];
  uint16_t reserved;
};
// The vision-processing DMA destinations.
struct sFlowBaseVisProcDmaDstConfigInfo {
  uint32_t format;
  uint16_t pipe0Width, pipe0Height;
  uint8_t rawResize;
  uint8_t reserved0[3];
  uint32_t zero[2];
  uint32_t visParam;
  uint16_t sdetWidth, sdetHeight;
  uint8_t besVisOut;
  uint8_t reserved1[11];
};
static_assert(sizeof(sFlowBaseFDProcBufferInfo) == 72 && sizeof(sFlowBaseVisProcDmaDstConfigInfo) == 40);
// The hue map's DMA destination.
struct sFlowBaseHueMapDstConfig {
  uint32_t format, pack;
  uint16_t width, height;
};
static_assert(sizeof(sFlowBaseHueMapDstConfig) == 12);

// The multi-scale noise reduction's configuration of a frame, in the
// layout of the flow's multi-scale record (68 bytes): the enables of the
// five levels (level 0 the full-size output, 1-4 the pyramid levels), the
// highest enabled level (its sixth byte), the line counts of the five
// levels and of the full read, their line sizes in bytes (not worked out
// here: 0), the heights and widths of the five levels, and half the last
// level's height.
struct sAlgoMsMbnrConfig {
  static constexpr unsigned kLevels = 5;
  uint8_t enable[kLevels];
  uint8_t top;
  uint16_t lines[kLevels + 1];
  uint8_t reserved0[2];
  uint32_t lineSize[kLevels + 1];
  uint16_t height[kLevels], width[kLevels];
  uint16_t halfHeight;
  uint8_t reserved1[2];
};
static_assert(sizeof(sAlgoMsMbnrConfig) == 68 && offsetof(sAlgoMsMbnrConfig, lines) == 6 &&
              offsetof(sAlgoMsMbnrConfig, lineSize) == 20 && offsetof(sAlgoMsMbnrConfig, height) == 44 &&
              offsetof(sAlgoMsMbnrConfig, halfHeight) == 64);

// The two strips of a two-pass warp: each strip's input window, output
// window, the overlaps.
struct sAlgoStripConfig {
  struct {
    uint32_t inX, inY, inW, inH, outX, outW, outH;
  } strip[2];
  uint8_t overlap[2];
  uint8_t count;
};

// A channel's video or still flow as the algorithm control reaches it. The
// generation class configures a flow through the commands below; each
// posts to the flow's task, waits and answers the flow's status (0 when
// applied). The defaults answer 0 and do nothing (a flow that carries no
// such configuration).
class IAlgoControlFlow {
 public:
  virtual ~IAlgoControlFlow() = default;
  virtual void StopCTF(unsigned long ch, bool reset) = 0;
  virtual void StopFlow(unsigned long ch) = 0;
  virtual void ExitFlow(unsigned long ch) = 0;
  // Whether the channel has an output-stream change not yet applied.
  virtual bool OutputStreamChangePending(unsigned long ch) = 0;
  // The flow's prepare signal: more still work may be waiting.
  virtual void PrepareSignal() {}

  virtual unsigned SetupFlow(sFlowBaseSetupInfo const&, unsigned long) { return 0; }
  virtual unsigned StartFlow(sFlowBaseAlgDataInfo const&, unsigned long) { return 0; }
  virtual unsigned UpdateAlgData(sFlowBaseAlgDataInfo const&, uint32_t, uint32_t*, unsigned long) { return 0; }
  virtual unsigned UpdateInputConfig(sFlowBaseInputConfig const&, unsigned long) { return 0; }
  virtual unsigned ConfigOutStream(uint32_t, sFlowBaseOutStrmConfig const&, uint32_t, unsigned long) { return 0; }
  virtual unsigned ConfigOutStreamSelect(uint32_t, uint32_t, unsigned long, bool, bool) { return 0; }
  virtual unsigned ConfigureMultiPassMultiStep(uint32_t, uint32_t, uint32_t, uint32_t, unsigned long) { return 0; }
  virtual unsigned SetHueMapDmaDstConfig(sFlowBaseHueMapDstConfig const&, unsigned long) { return 0; }
  virtual unsigned SetMsMBNRConfig(sAlgoMsMbnrConfig const&, unsigned long) { return 0; }
  virtual unsigned SetStripConfig(sAlgoStripConfig const&, unsigned long) { return 0; }
  virtual unsigned StatsBufferConfig(sFlowBaseStatsBufferInfo const&, uint32_t, unsigned long) { return 0; }
  virtual unsigned FDProcBufferConfig(sFlowBaseFDProcBufferInfo const&, unsigned long) { return 0; }
  virtual unsigned EnableOptionalPipeDst(uint32_t, unsigned long) { return 0; }
  virtual unsigned SetVisProcDmaDstConfig(sFlowBaseVisProcDmaDstConfigInfo const&, unsigned long) { return 0; }
  virtual unsigned SetPyramidConfig(sFlowBasePyramidConfig const&, unsigned long) { return 0; }
  virtual unsigned EnableDma(uint32_t, uint32_t, bool, unsigned long) { return 0; }
  virtual unsigned EnableBEIF(bool, unsigned long) { return 0; }
  virtual unsigned StartCTF(uint32_t, uint32_t, bool, bool, uint16_t, uint16_t, unsigned long) { return 0; }
  virtual unsigned EnableSyncOutput(bool, unsigned long) { return 0; }
  virtual unsigned EnableTileGDC(bool, bool, unsigned long) { return 0; }
};

// The command transport: ids 0-217.
enum eAlgoControlCmd : uint32_t {
  kAlgoCmdDownstreamInit = 0,
  kAlgoCmdPropertyWrite = 1,
  kAlgoCmdPropertyRead = 2,
  kAlgoCmdComponentEnable = 3,
  kAlgoCmdComponentRegionSet = 4,
  kAlgoCmdComponentRegionSet2 = 5,
  kAlgoCmdDPCEnable = 6,
  kAlgoCmdDefectivePixelTableConfig = 7,
  kAlgoCmdBLCConfig = 8,
  kAlgoCmdZeroBiasSet = 9,
  kAlgoCmdOutputConfig = 10,
  kAlgoCmdRNFEnable = 11,
  kAlgoCmdRNFOptCenterSet = 12,
  kAlgoCmdRNFRadiusScaleSet = 13,
  kAlgoCmdRNFBinningModeSet = 14,
  kAlgoCmdRNFKnobGainAdaptationEnable = 15,
  kAlgoCmdRNFKnobGainAdaptationTableSet = 16,
  kAlgoCmdRNFKnobGainAdaptationTableGet = 17,
  kAlgoCmdRNFRadialGainsInit = 18,
  kAlgoCmdRNFKnobSet = 19,
  kAlgoCmdRNFKnobGet = 20,
  kAlgoCmdRNFStrengthSet = 21,
  kAlgoCmdRNFStrengthGet = 22,
  kAlgoCmdHREnable = 23,
  kAlgoCmdFSCLCropSet = 24,
  kAlgoCmdFSCLOutputSizeSet = 25,
  kAlgoCmdPDAFSensorSet = 26,
  kAlgoCmdLsParamsFullImageSet = 27,
  kAlgoCmdFlashLsParamsFullImageSet = 28,
  kAlgoCmdLSParamsCroppedImageSet = 29,
  kAlgoCmdLensShadingModeSet = 30,
  kAlgoCmdALSEnableSet = 31,
  kAlgoCmdALSCOperationModeSet = 32,
  kAlgoCmdALSPolynomialTableSet = 33,
  kAlgoCmdALSTestPatternSet = 34,
  kAlgoCmdALS2ProfileSet = 35,
  kAlgoCmdALSFastmodeEnable = 36,
  kAlgoCmdFlashLSCEnable = 37,
  kAlgoCmdSBSEnable = 38,
  kAlgoCmdDualRsclEnable = 39,
  kAlgoCmdMBNREnable = 40,
  kAlgoCmdMBNRConfig = 41,
  kAlgoCmdMBNRConfigGet = 42,
  kAlgoCmdMsMBNRMConfigGet = 43,
  kAlgoCmdTFConfig = 44,
  kAlgoCmdBufConfig = 45,
  kAlgoCmdTFEnable = 46,
  kAlgoCmdTFTNRAverageEnable = 47,
  kAlgoCmdTFTNRAverageFrameCountSet = 48,
  kAlgoCmdSHKnobSet = 49,
  kAlgoCmdSHKnobGet = 50,
  kAlgoCmdNFKnobSet = 51,
  kAlgoCmdNFKnobGet = 52,
  kAlgoCmdCNFKnobSet = 53,
  kAlgoCmdCNFKnobGet = 54,
  kAlgoCmdCNFEnable = 55,
  kAlgoCmdLuxAdaptationSuspend = 56,
  kAlgoCmdLuxAdaptationResume = 57,
  kAlgoCmdLuxAdaptationTableSet = 58,
  kAlgoCmdLuxAdaptationTableGet = 59,
  kAlgoCmdLuxAdaptationInputModeSet = 60,
  kAlgoCmdLuxAdaptationInputModeGet = 61,
  kAlgoCmdLuxAdaptationOpModeSet = 62,
  kAlgoCmdSubBlockLock = 63,
  kAlgoCmdGammaMemAccess = 64,
  kAlgoCmdCSCCoefficientsSet = 65,
  kAlgoCmdCSCConfigSet = 66,
  kAlgoCmdThumbnailConfigSet = 67,
  kAlgoCmdThumbnailDownsampleSet = 68,
  kAlgoCmdLocalHistConfigSet = 69,
  kAlgoCmdLTMGridConfig = 70,
  kAlgoCmdLTMRGBToneCurveEnable = 71,
  kAlgoCmdLTMCompGainConfig = 72,
  kAlgoCmdLTMProcModeSet = 73,
  kAlgoCmdHITHStatConfig = 75,
  kAlgoCmdClrProcOutputFormatSet = 80,
  kAlgoCmdClrProcCropSet = 81,
  kAlgoCmdClrProcOutputEnable = 82,
  kAlgoCmdSqrtToneCurveEnable = 77,
  kAlgoCmdLCEKnobSet = 78,
  kAlgoCmdLCEKnobGet = 79,
  kAlgoCmdHITHBufferSizeGet = 74,
  kAlgoCmdCTFParamSet = 76,
  kAlgoCmdAEWindowSet = 103,
  kAlgoCmdAEWindowGet = 104,
  kAlgoCmdAEWindowEnable = 105,
  kAlgoCmdAEPixelThresholdSet = 106,
  kAlgoCmdAFWindowSet = 107,
  kAlgoCmdAFWindowGet = 108,
  kAlgoCmdAFWindowEnable = 109,
  kAlgoCmdAFWindowsSet = 110,
  kAlgoCmdAFPixelThresholdSet = 111,
  kAlgoCmdAWBWindowSet = 112,
  kAlgoCmdAWBWindowGet = 113,
  kAlgoCmdAWBWindowEnable = 114,
  kAlgoCmdStatDPRConfig = 115,
  kAlgoCmdStatComponentEnable = 116,
  kAlgoCmdStatComponentRegionSet = 117,
  kAlgoCmdStatComponentRegionGet = 118,
  kAlgoCmdAWBAEPixelFilterSel = 119,
  kAlgoCmdStatTilePixelFilterSel = 120,
  kAlgoCmdStatTileIntervalSet = 121,
  kAlgoCmdStatConfigGet = 122,
  kAlgoCmdStatLSCConfig = 123,
  kAlgoCmdPixelFilterConfig = 124,
  kAlgoCmdStatBLCConfig = 125,
  kAlgoCmdStatIBLCConfig = 126,
  kAlgoCmdStatAFIBLCConfig = 127,
  kAlgoCmdStatCSCConfigSet = 128,
  kAlgoCmdStatCSCConfigGet = 129,
  kAlgoCmdStatCSC2ConfigSet = 130,
  kAlgoCmdStatCSC2ConfigGet = 131,
  kAlgoCmdStatColorHistConfigSet = 132,
  kAlgoCmdStatColorHistConfigGet = 133,
  kAlgoCmdStatCSCGammaSet = 134,
  kAlgoCmdStatHist0ConfigSet = 135,
  kAlgoCmdStatHist0ConfigGet = 136,
  kAlgoCmdStatHist1ConfigSet = 137,
  kAlgoCmdStatHist1ConfigGet = 138,
  kAlgoCmdStatPixelOutputConfig = 139,
  kAlgoCmdStatInputSizeConfig = 140,
  kAlgoCmdAF4FDWindowSet = 142,
  kAlgoCmdStatCropScaleWindowSet = 143,
  kAlgoCmdAF2DFilterCoefSet = 144,
  kAlgoCmdAF2DFilterCoefGet = 145,
  kAlgoCmdStatThumbnailConfigSet = 146,
  kAlgoCmdStatThumbnailDownsampleSet = 147,
  kAlgoCmdStatLocalhistConfigSet = 148,
  kAlgoCmdAFHorzFiltCoefSet = 149,
  kAlgoCmdAFHorzFiltEnableSet = 150,
  kAlgoCmdAFHorzFiltSumModeSet = 151,
  kAlgoCmdAFHorzFiltThdSet = 152,
  kAlgoCmdAFWindow4BracketCaptureSet = 153,
  kAlgoCmdFPNSConfigSet = 154,
  kAlgoCmdFPNSSizeSet = 155,
  kAlgoCmdStatLocalHistMetaDataEnable = 156,
  kAlgoCmdStatSlinMemSet = 157,
  kAlgoCmdAFFloatingWindowSet = 158,
  kAlgoCmdOutputStatsConfig = 159,
  kAlgoCmdStatDecimationConfig = 160,
  kAlgoCmdAF4FDEnableSet = 161,
  kAlgoCmdStatDecimationClipPreserveSet = 162,
  kAlgoCmdAFBayerYSumModeSet = 163,
  kAlgoCmdAFSumEnableSet = 164,
  kAlgoCmdAFSum2EnableSet = 165,
  kAlgoCmdAFCountValidPixEnableSet = 166,
  kAlgoCmdAFCamYSumModeSet = 167,
  kAlgoCmdAFCamYOutputFunctionSet = 168,
  kAlgoCmdAFBayerYOutputFunctionSet = 169,
  kAlgoCmdAFWindow4BracketCaptureConfigured = 170,
  kAlgoCmdStatPDPInfoSet = 171,
  kAlgoCmdStatEnable = 172,
  kAlgoCmdStatZoomUpdate = 173,
  kAlgoCmdRawAvgModeEnable = 174,
  kAlgoCmdStatTileSetup = 175,
  kAlgoCmdStatAFTileSetup = 176,
  kAlgoCmdReProcessingGo = 177,
  kAlgoCmdFDEnable = 178,
  kAlgoCmdSetFDOutputSize = 179,
  kAlgoCmdSetFDCropRegion = 180,
  kAlgoCmdGetFDMapSize = 181,
  kAlgoCmdQueryFDMapSize = 182,
  kAlgoCmdBEIFPixelFormatSet = 183,
  kAlgoCmdFDSuspend = 184,
  kAlgoCmdVisionResEnable = 185,
  kAlgoCmdVisionResCropSet = 186,
  kAlgoCmdVisionResSizeSet = 187,
  kAlgoCmdPDEEnable = 188,
  kAlgoCmdSuspendAWB = 189,
  kAlgoCmdMSControlEnable = 190,
  kAlgoCmdSlaveCameraProcessingConfig = 191,
  kAlgoCmdCameraProcessingConfig = 192,
  kAlgoCmdLTMMetaDataConfig = 193,
  kAlgoCmdAF4FDSourceSet = 194,
  kAlgoCmdAF4FDSourceGet = 195,
  kAlgoCmdCTFStopRequest = 196,
  kAlgoCmdFocusPixelEnable = 197,
  kAlgoCmdRawPDPEnable = 198,
  kAlgoCmdKeyPointConfigSet = 199,
  kAlgoCmdKeyPointEnableSet = 200,
  kAlgoCmdKeyPointConfigGet = 201,
  kAlgoCmdKeyPointEnableGet = 202,
  kAlgoCmdSetMetaDataRequired = 203,
  kAlgoCmdWaitOutputStreamChangeReady = 204,
  kAlgoCmdManualControlEnable = 205,
  kAlgoCmdManualControlConfigWB = 206,
  kAlgoCmdManualControlConfigCCM = 207,
  kAlgoCmdManualControlConfigGTC = 208,
  kAlgoCmdManualControlConfigLTM = 209,
  kAlgoCmdManualControlConfigLTMGTC = 210,
  kAlgoCmdBracketingTuningSet = 211,
  kAlgoCmdBracketingTuningGet = 212,
  kAlgoCmdPDCRawEnable = 213,
  kAlgoCmdFPCDataEnable = 214,
  kAlgoCmdAEMasterSlaveRatioSet = 215,
  kAlgoCmdReset = 216,
  kAlgoCmdVIOEnable = 217,
  kAlgoCmdCount = 218,
};

// A command the filter refuses (unknown id, channel out of range, block too
// short, index out of range): nothing of it is applied.
constexpr unsigned int kAlgoControlRefused = 0xFFFFFFFE;

// Every argument block starts with the channel and the flag word.
struct sAlgoCmdHead {
  uint64_t channel;
  uint64_t flag;
};
struct sAlgoCmdDownstreamInit {
  sAlgoCmdHead head;
  uint64_t video, still, client;  // IAlgoControlFlow*, IAlgoControlFlow*, the engine client
};
struct sAlgoCmdComponentEnable {
  sAlgoCmdHead head;
  int32_t component;
  uint8_t enable;
  uint8_t reserved[3];
};
struct sAlgoCmdComponentRegion {
  sAlgoCmdHead head;
  int32_t component;
  uint32_t reserved;
  sBTRect rect;
};
struct sAlgoCmdStatEnable {
  sAlgoCmdHead head;
  uint8_t unit;
  uint8_t on;
  uint8_t reserved[6];
};
struct sAlgoCmdFlag {
  sAlgoCmdHead head;
  uint8_t on;
  uint8_t reserved[7];
};
static_assert(sizeof(sAlgoCmdDownstreamInit) == 40 && sizeof(sAlgoCmdComponentRegion) == 40);
// A command of one 32-bit value.
// The face detector's commands (178-183) and the back-end interface's
// pixel format: the answer locations of 181 and 182 are the filter's own
// (its wrappers copy them out), any other is refused.
struct sAlgoCmdFDSize {
  sAlgoCmdHead head;
  uint32_t width, height;
};
struct sAlgoCmdFDCrop {
  sAlgoCmdHead head;
  uint16_t srcWidth, srcHeight;
  uint32_t reserved0;
  sBTRect crop;
  uint16_t option;
  uint8_t halfWidth;
  uint8_t reserved1[5];
};
struct sAlgoCmdFDMapSize {
  sAlgoCmdHead head;
  uint64_t answer[4];  // u16 PRE width, PRE height, map width, map height
};
struct sAlgoCmdFDQuery {
  sAlgoCmdHead head;
  uint16_t srcWidth, srcHeight;
  uint32_t reserved0;
  sBTRect crop;
  uint16_t outWidth, outHeight;
  uint32_t reserved1;
  uint64_t answer[4];
};
struct sAlgoCmdBEIFFormat {
  sAlgoCmdHead head;
  uint32_t format, packing;
};

struct sAlgoCmdValue {
  sAlgoCmdHead head;
  uint32_t value;
  uint32_t reserved;
};
static_assert(sizeof(sAlgoCmdStatEnable) == 24 && sizeof(sAlgoCmdFlag) == 24 && sizeof(sAlgoCmdValue) == 24);

// A command of two 32-bit values (a property and its value, a switch and
// the output it addresses, a control type and its mode...); getters answer
// in the same fields.
struct sAlgoCmdPair {
  sAlgoCmdHead head;
  uint32_t a, b;
};
// A vision-resize output's crop.
struct sAlgoCmdVisionCrop {
  sAlgoCmdHead head;
  uint32_t output;
  uint32_t reserved;
  sBTRect crop;
};
// A vision-resize output's size.
struct sAlgoCmdVisionSize {
  sAlgoCmdHead head;
  uint16_t width, height;
  uint32_t output;
};
// The focus-pixel switches: the main one, then six.
struct sAlgoCmdFocusPixel {
  sAlgoCmdHead head;
  uint8_t main;
  uint8_t enable[6];
  uint8_t reserved;
};
// The keypoint configuration (four words), set and answered.
struct sAlgoCmdKeyPoint {
  sAlgoCmdHead head;
  uint16_t config[4];
};
// A metadata item required (or not) for a use case.
struct sAlgoCmdMetaRequired {
  sAlgoCmdHead head;
  uint32_t bit;
  uint32_t required;
  uint32_t useCase;
  uint32_t reserved;
};
// The AE master/slave exposure ratio.
struct sAlgoCmdRatio {
  sAlgoCmdHead head;
  float ratio;
  uint32_t reserved;
};
static_assert(sizeof(sAlgoCmdPair) == 24 && sizeof(sAlgoCmdVisionCrop) == 40 && sizeof(sAlgoCmdVisionSize) == 24 &&
              sizeof(sAlgoCmdFocusPixel) == 24 && sizeof(sAlgoCmdKeyPoint) == 24 &&
              sizeof(sAlgoCmdMetaRequired) == 32 && sizeof(sAlgoCmdRatio) == 24);

// A command of up to four 32-bit values (MBNR mode, flag and use case; a
// level pair with its level and use case).
struct sAlgoCmdQuad {
  sAlgoCmdHead head;
  uint32_t a, b, c, d;
};
// One noise-reduction use case's MBNR settings: the mode, a flag and five
// levels of two values.
struct sAlgoMBNRRecord {
  uint32_t mode;
  uint8_t flag;
  uint8_t level[5][2];
  uint8_t reserved;
};
// The MBNR settings of a use case, answered.
struct sAlgoCmdMBNRGet {
  sAlgoCmdHead head;
  uint32_t useCase;
  uint32_t reserved;
  sAlgoMBNRRecord record;
};
static_assert(sizeof(sAlgoCmdQuad) == 32 && sizeof(sAlgoMBNRRecord) == 16 && sizeof(sAlgoCmdMBNRGet) == 40);
// The multi-scale noise reduction's configuration for a size (id 43): the
// width, height and level limit asked, the configuration answered.
struct sAlgoCmdMsMbnrGet {
  sAlgoCmdHead head;
  uint32_t width, height, maxLevels;
  sAlgoMsMbnrConfig config;
};
static_assert(sizeof(sAlgoCmdMsMbnrGet) == 96);

// A channel's tuning knobs by use case (noise reduction, sharpness and
// tuning-knob use cases, three each).
constexpr unsigned kAlgoUseCases = 3;
constexpr unsigned kAlgoMBNRLevels = 5;
struct sAlgoKnobSettings {
  uint8_t rnfStrength[kAlgoUseCases];
  uint8_t hrEnable[kAlgoUseCases];
  sAlgoMBNRRecord mbnr[kAlgoUseCases];
  uint8_t mbnrOn[kAlgoUseCases];
  uint8_t mbnrConfigChanged;
  uint8_t shKnob[kAlgoUseCases];
  uint8_t lceKnob[kAlgoUseCases];
};

// The raw-processing commands' blocks: a black level of one colour channel
// (gain, the two offsets, the white level and the bit depth; `unused` is
// carried and not read), the RNF knob-by-gain table (set and answered), a
// phase-detection sensor description and the cropped image's lens-shading
// parameters (both copied into the block).
struct sAlgoCmdBLC {
  sAlgoCmdHead head;
  uint32_t colour, gain, offset1, offset2, unused, white, bits, reserved;
};
constexpr unsigned kAlgoKnobGainPoints = 8;
struct sAlgoCmdKnobGainTable {
  sAlgoCmdHead head;
  uint16_t count;
  uint16_t gain[kAlgoKnobGainPoints];
  uint8_t knob[kAlgoKnobGainPoints];
  uint8_t reserved[6];
};
constexpr unsigned kAlgoPDAFSensorSize = 48;
constexpr unsigned kAlgoLSCroppedSize = 64;
struct sAlgoCmdPDAFSensor {
  sAlgoCmdHead head;
  uint8_t sensor[kAlgoPDAFSensorSize];
};
struct sAlgoCmdLSCropped {
  sAlgoCmdHead head;
  uint8_t params[kAlgoLSCroppedSize];
};
static_assert(sizeof(sAlgoCmdBLC) == 48 && sizeof(sAlgoCmdKnobGainTable) == 48 && sizeof(sAlgoCmdPDAFSensor) == 64 &&
              sizeof(sAlgoCmdLSCropped) == 80);

// A channel's raw-processing settings: defect-pixel correction and its two
// static tables (slot 1 for capture type 3), the black level per colour
// channel (as stored, and as written to the black-level units: the gain
// m >> 16 and the 17-bit negated offsets), the raw scalers' zero bias, the
// raw noise filter (switch, knob, knob-by-gain table, radius scale, radial
// gains, optical centre), the full-resolution scaler's crop and output
// size, the phase-detection sensor, the cropped lens-shading parameters and
// mode, side-by-side and dual rescaling, the PDC raw and focus-pixel data
// switches. `dualRscl`: the second raw-scale unit is in use, and is
// written with the first.
constexpr unsigned kAlgoCurvePoints = 257;
constexpr unsigned kAlgoDPCStaticCapacity = 4096;
constexpr unsigned kAlgoColourChannels = 4;
struct sAlgoRawSettings {
  uint8_t dpcEnable;
  uint8_t dpcStatic[2][kAlgoDPCStaticCapacity];
  uint32_t dpcStaticSize[2], dpcStaticParam[2];
  uint16_t blcOffset1[kAlgoColourChannels], blcOffset2[kAlgoColourChannels];
  uint32_t blcGain[kAlgoColourChannels];
  uint16_t blcUnitGain[kAlgoColourChannels];
  uint32_t blcUnitOffset1[kAlgoColourChannels], blcUnitOffset2[kAlgoColourChannels];
  uint16_t zeroBias;
  uint8_t rnfEnable, rnfKnob, rnfKnobRequest, rnfKnobGainAdapt;
  uint16_t rnfKnobGainCount;
  uint16_t rnfKnobGain[kAlgoKnobGainPoints];
  uint8_t rnfKnobGainKnob[kAlgoKnobGainPoints];
  uint8_t rnfRadiusScale;
  uint16_t rnfRadialGains[kAlgoCurvePoints];
  uint8_t rnfRadialGainsSet;
  uint16_t rnfOptCenterX, rnfOptCenterY;
  sBTRect fsclCrop;
  uint16_t fsclOutW, fsclOutH;
  uint8_t fsclOutSizeSet;
  uint8_t pdafSensor[kAlgoPDAFSensorSize];
  uint8_t pdafSensorSet;
  uint8_t lsCropped[kAlgoLSCroppedSize];
  uint8_t lsCroppedSet;
  // Copies of the host's full-image and flash lens-shading configurations
  // (heap buffers of the channel's own; null until one is given).
  uint8_t* lscConfig;
  uint8_t* flashLscConfig;
  uint8_t flashLscConfigSet;
  uint32_t lsMode;
  uint8_t lsModeIsOne;
  uint8_t sbsEnable, dualRsclA, dualRsclB, dualRscl;
  uint8_t pdcRaw, pdcRaw2, fpcData, fpcData2;
};

// The noise, colour and tone commands' blocks: a gamma access (the
// poster's table and its length at the places of `sAlgoCmdTable`'s), the
// nine colour-conversion coefficients or the conversion's settings of a
// flow type, a thumbnail's configuration, the HITH statistics
// configuration (regions as x, y, width, height).
struct sAlgoCmdGamma {
  sAlgoCmdHead head;
  uint64_t table;
  uint16_t start, count, read;
  uint8_t flag, reserved0;
  uint32_t length;
  uint32_t reserved1;
};
constexpr unsigned kAlgoCSCCoeffs = 9;
struct sAlgoCmdCSCCoeffs {
  sAlgoCmdHead head;
  int16_t coeff[kAlgoCSCCoeffs];
  uint16_t reserved;
  uint32_t flowType;
};
// The colour conversion's offsets and clips (48 bytes).
struct sAlgoCSCSettings {
  int32_t inOffset[3], outOffset[3], lowClip[3];
  uint32_t highClip[3];
};
struct sAlgoCmdCSCConfig {
  sAlgoCmdHead head;
  uint32_t flowType;
  uint32_t reserved;
  sAlgoCSCSettings settings;
};
struct sAlgoCmdThumbnail {
  sAlgoCmdHead head;
  uint16_t index, enable;
  uint32_t generator, input;
  uint32_t reserved;
};
constexpr unsigned kAlgoThumbnails = 6;
struct sAlgoCmdHITHStat {
  sAlgoCmdHead head;
  uint8_t enable[kAlgoThumbnails];
  uint8_t paramA, paramB;
  uint32_t region[2][4];
  uint16_t downsampleX, downsampleY;
  uint32_t localHistBlock;
};
// An adaptive-lens-shading polynomial table: its index (< 4), the number
// of coefficients (at most 4, copied into the block) and the value.
constexpr unsigned kAlgoALSTables = 4;
constexpr unsigned kAlgoALSCoeffs = 4;
struct sAlgoCmdALSPoly {
  sAlgoCmdHead head;
  uint32_t index, count, value, reserved;
  int64_t coeff[kAlgoALSCoeffs];
};
static_assert(sizeof(sAlgoCmdALSPoly) == 64);

// A lux table and its bias (set, and answered).
struct sAlgoCmdLuxTable {
  sAlgoCmdHead head;
  uint32_t tableId;
  uint32_t reserved;
  sLATable table;
  sLATableBias bias;
};
static_assert(sizeof(sAlgoCmdLuxTable) == 64);
static_assert(sizeof(sAlgoCmdGamma) == 40 && sizeof(sAlgoCmdCSCCoeffs) == 40 && sizeof(sAlgoCSCSettings) == 48 &&
              sizeof(sAlgoCmdCSCConfig) == 72 && sizeof(sAlgoCmdThumbnail) == 32 && sizeof(sAlgoCmdHITHStat) == 64);

// A channel's noise, colour and tone settings: the temporal filter (its
// control bits: 0 on, 1 bypassed, 2 the configuration flag, 3 the
// sub-block lock; configuration, buffer format, frames since it came on,
// TNR averaging), the noise-filter and chroma-noise-filter knobs and
// switches, lux adaptation suspended by table, the gamma curve, the colour
// conversion of the video (0) and still (1) flows, the thumbnails, local
// histograms and HITH regions, the LTM grid, tone curve and mode, the
// colour block's output format, crops and output switch. What the colour
// driver takes at once (thumbnail generators and inputs, the local
// histogram's input, the LTM compensation gains) is kept for the
// generation's drivers.
constexpr unsigned kAlgoLuxTables = 5;
struct sAlgoCSC {
  int16_t coeff[kAlgoCSCCoeffs];
  sAlgoCSCSettings settings;
};
struct sAlgoNoiClrSettings {
  uint8_t ctfCtrl;
  uint16_t ctfConfig[2];
  uint8_t ctfConfigFlag;
  uint32_t ctfFramesOn;
  uint8_t ctfBufFormat;
  uint8_t tnrAvgOn;
  uint32_t tnrAvgMode, tnrAvgCount, tnrAvgFrames;
  uint8_t nfKnob, cnfEnable, cnfEnable2, cnfKnobEffective;
  uint8_t luxSuspended[kAlgoLuxTables];
  uint16_t gammaCurve[kAlgoCurvePoints];
  sAlgoCSC csc[2];
  uint16_t thumbEnable[kAlgoThumbnails], thumbCount;
  uint32_t thumbGenerator[kAlgoThumbnails], thumbInput[kAlgoThumbnails];
  uint16_t thumbDownsample[2];
  uint32_t localHistInput;
  uint16_t localHistBlock[2];
  uint16_t hithParamA, hithParamB;
  uint32_t hithRect[2][4];
  int32_t ltmGrid[2];
  uint16_t ltmGridBlock[2];
  uint8_t ltmRgbToneCurve;
  uint32_t ltmProcMode;
  uint32_t clrOutFormat;
  uint8_t clrOutFlag;
  sBTRect clrCrop[3];
  uint8_t clrOutEnable;
  uint32_t clrOutParam;
  uint8_t clrOutPending, clrOutDisableReq;
};

// A region of a statistics unit's decimated frame: start, end (past the
// last pixel).
struct sAlgoTileRegion {
  uint32_t x0, y0, x1, y1;
};

struct sFEStatCSCConfig;
struct sFEStatCSC2Config;
struct sFEStatColorHistConfig;

// The window registers of one front-end statistics unit, in the unit's
// (cropped, decimated) frame: corners left, top, right, bottom; the
// read-back gives (x, y, width, height). Windows 0-7 are AE/AWB, 0-15 AF.
class IAlgoStatWindowDriver {
 public:
  virtual ~IAlgoStatWindowDriver() = default;
  virtual void AWBAEWindowCongfig(unsigned, uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void AWBAECongfig(unsigned, bool) {}
  virtual void AWBAEWindowGet(unsigned, sBTRect* rect) { *rect = {}; }
  // Whether an AE/AWB or AF window is switched on (a driver that cannot
  // tell answers no).
  virtual bool AWBAEWindowEnabled(unsigned) { return false; }
  virtual bool AFWindowEnabled(unsigned) { return false; }
  virtual void AFWindowCongfig(unsigned, uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void AFCongfig(unsigned, bool) {}
  virtual void AFWindowGet(unsigned, sBTRect* rect) { *rect = {}; }
  // A statistics component (`eCFEStatComponent`) of the unit: its switch,
  // its region in the unit's decimated frame (x0, y0, x1, y1) and the
  // region read back; the tile grid's intervals.
  virtual void ComponentEnable(unsigned, bool) {}
  virtual void ComponentRegionSet(unsigned, uint16_t, uint16_t, uint16_t, uint16_t) {}
  virtual void ComponentRegionGet(unsigned, sBTRect* rect) { *rect = {}; }
  virtual void TileIntervalSet(uint16_t, uint16_t) {}
  // The unit's configuration, as the statistics configuration commands
  // program it (colours, conditions, channels and selections numbered as
  // the hardware numbers them). Getters leave what they cannot read as the
  // caller gave it.
  virtual void DPRThresholdSet(uint32_t, uint8_t, uint16_t) {}
  virtual void AWBAEPixelFilterSel(unsigned, uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void TilePixelFilterSel(uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void PixelFilterConfig(unsigned, uint32_t, uint32_t, bool) {}
  virtual void PixelFilterLumaMinMaxConfig(unsigned, uint16_t, uint16_t) {}
  virtual void PixelFilterWinConfig(unsigned, uint16_t const (&)[4], int32_t const (&)[4]) {}
  // The black-level stages (kAlgoStatStageBLC, ...IBLC, ...AFIBLC).
  virtual void StageGainSet(unsigned, uint32_t, uint16_t) {}
  virtual void StageOffsetsSet(unsigned, uint32_t, uint32_t, uint32_t) {}
  virtual void StageClipsSet(unsigned, uint32_t, uint32_t, uint32_t) {}
  // The lens-shading stage's grid and table.
  virtual void LSCConfigFirstPix(uint32_t) {}
  virtual void LSCGridIntervalSet(uint32_t, uint32_t) {}
  virtual void LSCGridOffsetSet(uint32_t, uint32_t) {}
  virtual void LSCGridSpacingSet(uint16_t, uint16_t) {}
  virtual void LSCTableSet(uint64_t, uint32_t) {}
  virtual void CSCSet(sFEStatCSCConfig const&) {}
  virtual void CSCGet(sFEStatCSCConfig*) {}
  virtual void CCMCoefficientsGet(int16_t*) {}
  virtual void CSC2Set(sFEStatCSC2Config const&) {}
  virtual void CSC2Get(sFEStatCSC2Config*) {}
  virtual void csc2CoefficientsGet(int16_t*) {}
  virtual void SetColorHistConfig(sFEStatColorHistConfig const&) {}
  virtual void GetColorHistConfig(sFEStatColorHistConfig*) {}
  virtual void SetCSCGamma(uint16_t const*, uint16_t) {}
  virtual void HistogramScaleOffsetSet(unsigned, uint32_t, uint16_t) {}
  virtual void HistogramScaleOffsetGet(unsigned, uint32_t*, uint16_t*) {}
  virtual void HistogramConfig(uint32_t) {}
  virtual void HistogramConfigGet(uint32_t*) {}
  virtual void Histogram1ScaleOffsetSet(unsigned, uint32_t, uint16_t) {}
  virtual void Histogram1ScaleOffsetGet(unsigned, uint32_t*, uint16_t*) {}
  virtual void SetAF2DFilterCoef(uint32_t, uint16_t, int16_t const*) {}
  virtual void GetAF2DFilterCoef(uint32_t, uint16_t, int16_t*) {}
  virtual void StatThumbnailEnable(uint16_t, bool) {}
  virtual void StatThumbnailConfig(uint16_t, uint32_t, uint32_t) {}
  virtual void StatThumbnailDownsampleFactorSet(uint16_t, uint16_t) {}
  virtual void StatLocalHistogramConfig(uint32_t) {}
  virtual void StatLocalHistogramBlockSizeSet(uint16_t, uint16_t) {}
  virtual void AFHorzFiltCoefSet(int16_t const (*)[4]) {}
  virtual void AFHorzFiltCoefGet(int16_t (*)[4]) {}
  virtual void AFHorzFiltEnableSet(bool, bool, bool, bool) {}
  virtual void AFHorzFiltSumModeSet(uint16_t, bool, bool, bool, bool) {}
  virtual void AFHorzFiltThdSet(uint32_t, uint32_t, uint32_t, uint32_t) {}
  virtual void FPNSConfigSet(uint32_t const*) {}
  virtual void FPNSSizeSet(uint32_t const*) {}
  // The linearisation memory of a statistics channel: `count` entries from
  // `start`.
  virtual void SLinMemAccess(uint32_t, uint32_t*, uint32_t, uint32_t, bool) {}
  virtual void DecimationClipPreserveSet(bool) {}
  // The decimator: a horizontal and a vertical halving, one bit each.
  virtual void DecimationConfig(uint8_t, uint8_t) {}
  virtual void AFBayerYSumModeSet(uint16_t, uint8_t, uint8_t) {}
  virtual void AFSumEnableSet(bool) {}
  virtual void AFSum2EnableSet(bool) {}
  virtual void AFCountValidPixEnableSet(bool) {}
  virtual void AFCamYSumModeSet(uint16_t, uint8_t, uint8_t) {}
  virtual void AFCamYOutputFunctionSet(uint8_t, uint8_t, uint8_t, uint8_t) {}
  virtual void AFBayerYOutputFunctionSet(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
};
enum : unsigned { kAlgoStatStageBLC = 0, kAlgoStatStageIBLC = 1, kAlgoStatStageAFIBLC = 2 };

// A statistics configuration command of unit `unit` (the layout is this
// filter's own; each command's use of the fields is listed with its
// handler): small values and switches in `b`, 16-bit values in `h`, 32-bit
// values in `w`, and the poster's record (read, or written by a getter,
// while the poster waits) with its length in bytes.
struct sAlgoCmdStatConfig {
  sAlgoCmdHead head;
  uint8_t unit;
  uint8_t b[11];
  uint16_t h[4];
  uint32_t w[6];
  uint32_t length;
  uint64_t record;
};
static_assert(sizeof(sAlgoCmdStatConfig) == 72);
// The combined zoom update's record (the poster's, in the block's record):
// the crop-and-scale window with its two values, the tile intervals
// (across, down) and region, the focus tile region, the colour
// histogram's region, the thumbnails' region and down-sampling (across,
// down); rectangles in full-resolution pixels.
struct sAlgoStatZoomUpdate {
  uint16_t cropScaleA, cropScaleB;
  sBTRect cropScale;
  uint16_t tileIntervalX, tileIntervalY;
  sBTRect tiles, focusTiles, colourHist, thumbnail;
  uint16_t thumbDownX, thumbDownY;
};

// A statistics window command of unit `unit`: window `index`, its
// rectangle in full-resolution sensor-input pixels (a getter answers in it)
// and its switch. The input-size command carries the size in the rectangle's
// width and height.
struct sAlgoCmdStatWindow {
  sAlgoCmdHead head;
  uint8_t unit, enable;
  uint16_t reserved;
  int32_t index;
  sBTRect rect;
};
static_assert(sizeof(sAlgoCmdStatWindow) == 40);
// A statistics component command of unit `unit`: the component, its switch
// and its region (full-resolution sensor-input pixels; a getter answers in
// it); the tile set-up's two intervals (a horizontal, b vertical).
struct sAlgoCmdStatComponent {
  sAlgoCmdHead head;
  uint8_t unit, enable;
  uint16_t a, b;
  uint16_t reserved;
  uint32_t component;
  sBTRect rect;
};
static_assert(sizeof(sAlgoCmdStatComponent) == 48);
// The sixteen focus windows with their switches in one record (the window
// set command hands the poster's record as a table of this size; the layout
// is the statistics filter's window-set record).
struct sAlgoAFWindowsSet {
  sBTRect window[16];
  uint8_t enable[16];
};
static_assert(sizeof(sAlgoAFWindowsSet) == 272);

// A command that hands a table: the poster's table (read, or written by a
// getter, while the poster waits), its length in bytes and two values.
struct sAlgoCmdTable {
  sAlgoCmdHead head;
  uint64_t table;
  uint32_t a, b;
  uint32_t length;
  uint32_t reserved;
};
// The temporal filter's sixteen 16.16 parameters.
struct sAlgoCmdCTFParams {
  sAlgoCmdHead head;
  uint32_t v[16];
};
static_assert(sizeof(sAlgoCmdTable) == 40 && sizeof(sAlgoCmdCTFParams) == 80);
static_assert(offsetof(sAlgoCmdGamma, table) == offsetof(sAlgoCmdTable, table) &&
              offsetof(sAlgoCmdGamma, length) == offsetof(sAlgoCmdTable, length));

constexpr unsigned kAlgoBracketingTuningSize = 1100;
constexpr unsigned kAlgoManualLTMEntry = 9;
// The host's manual local-tone-mapping data: entries of 9 bytes in a heap
// buffer of the channel's own.
struct sAlgoManualLTM {
  uint8_t* data;
  uint32_t capacity;
  uint8_t flag;
  uint16_t count;
  uint8_t valid;
};
// A channel's manual controls and tunings: white-balance gains, colour
// matrix, tone curves, LTM data, bracketing tuning, the temporal filter's
// parameters.
struct sAlgoManualSettings {
  uint16_t wb[4], wbAlt[4];
  int16_t ccm[9];
  uint16_t gtc[kAlgoCurvePoints], ltmGtc[kAlgoCurvePoints];
  sAlgoManualLTM ltm;
  uint8_t bracketingTuning[kAlgoBracketingTuningSize];
  float ctfParams[16];
  uint8_t ctfParamsSet;
  // The temporal filter's stop request (id 196) and its off mark.
  uint8_t ctfStopDone, ctfStopFlag, ctfOff;
};

// The filter's properties (ids 1 and 2).
enum eAlgoControlProperty : uint32_t {
  kAlgoPropPDE = 0x1400,
  kAlgoPropBodyDetection = 0x1401,
  kAlgoPropSwitch1402 = 0x1402,
  kAlgoPropSwitch1403 = 0x1403,
  kAlgoPropColourLTM = 0x1404,
  kAlgoPropFixedCropX = 0x1405,
  kAlgoPropFixedCropY = 0x1406,
  kAlgoPropSqrtToneCurve = 0x140b,
  kAlgoPropVision140c = 0x140c,
  kAlgoPropLTMMetaData = 0x140d,
  kAlgoPropLTM140e = 0x140e,
  kAlgoPropSwitch140f = 0x140f,
  kAlgoPropVisionFlow = 0x1410,
  kAlgoPropKeyPoint = 0x1413,
  kAlgoPropVisionByte = 0x1414,
  kAlgoPropHostStep = 0x1415,
  kAlgoPropHostStepStop = 0x1416,
  kAlgoPropReprocessAsStill = 0x1417,
  kAlgoPropTrace = 0x1418,
  kAlgoPropDestination = 0x1423,
  kAlgoPropWarpMode = 0x802,
  kAlgoPropScalerWord = 0x80b,
};

// The switches the properties keep for the setups, by slot.
enum : unsigned {
  kAlgoSwBodyDetection,
  kAlgoSw1402,
  kAlgoSw1403,
  kAlgoSwColourLTM,
  kAlgoSwVision140c,
  kAlgoSwLTM140e,
  kAlgoSw140f,
  kAlgoSwVisionFlow,
  kAlgoSwDestination,
  kAlgoSwCount
};

// A channel's general settings: the properties and the general commands
// (vision resize and depth outputs, focus pixels, keypoints, metadata
// requests, manual control modes, the AE ratio, VIO).
struct sAlgoGeneralSettings {
  uint8_t pdeEnable, pdeEnable2;
  uint8_t visionResEnable[4];
  sBTRect visionResCrop[4];
  uint32_t visionResW[4], visionResH[4];
  uint8_t visionResSizeChanged;
  uint8_t awbSuspended;
  uint32_t slaveCamProcMode;
  uint8_t focusPixelEnable[6];
  uint8_t focusPixelMain, focusPixelMain2;
  uint8_t rawPdpEnable;
  uint16_t keyPointConfig[4];
  uint8_t keyPointEnable;
  uint64_t metaDataRequired[2];
  uint32_t manualMode[6];
  float aeMasterSlaveRatio;
  uint8_t vioEnable;
  uint8_t propSwitch[kAlgoSwCount];
  uint8_t visionByte;
  uint8_t sqrtToneCurve, ltmMetaData;
  uint32_t warpWord, scalerWord;
};
