// The algorithm control of the newest ISP generation (`CAlgoControlWendo`,
// "AlgoCtrl"): on the base's channel state machine it creates each
// channel's block drivers, loads the channel defaults, runs a frame's block
// set-ups group by group into the channel's register shadow, chooses the
// frame's main-processing destinations, hands the request to the video or
// still flow (set-up on the first frame or after a restart, an algorithm-
// data update afterwards, then only the switches that changed), and takes
// the finished frame's statistics apart for the 3A filters.
//
// The engine client, the back-end scaler driver and the distortion
// multi-driver are reached through the ports of
// `camera/algo_control_wendo_ports.h`; the flows through the base's
// `IAlgoControlFlow`. The block set-ups of the front, raw, demosaic and
// colour groups are virtual and empty here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algo_control.h"
#include "camera/algo_control_misc.h"
#include "camera/algo_control_wendo_ports.h"
#include "camera/frame_meta.h"
#include "camera/host_meta_sections.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/festat_dense_grid.h"
#include "camera/pdaf_isp.h"
#include "camera/proc_window_service.h"

class CDPCVelmorPluv;
class CSensorTuningParam;

// The algorithm control's part of the frame's metadata record as this
// generation reads it: the base's fields, then this generation's.
class CAlgoVisCtrl;

struct sAlgoFrameMetaWendo {
  sAlgoFrameMeta base;
  uint32_t mdSelect;       // 1: the frame comes from the sensor of this channel (memory input otherwise)
  uint32_t mdSelectLevel;  // 4096 with mdSelect 1 on a replay: the frame's property 5136
  uint32_t mdFrameFormat;  // input-format code (32-39 select the block groups)
  uint32_t mdOutputMode;   // 2, 3: the colour block's YCC stream; 4: decimated auxiliary
  uint32_t mdDecimationX, mdDecimationY;
  uint32_t mdSyncIndex;
  uint32_t mdRawParam;
  uint32_t mdFrameWidth, mdFrameHeight;
  int32_t mdStillCropX, mdStillCropY;
  uint32_t mdStillCropW, mdStillCropH;
  uint16_t mdStillOriginX, mdStillOriginY;
  uint8_t mdCaptureType;  // 5, 6: a replayed frame
  uint8_t mdRawFormat;
  uint8_t mdAuxFrame;
  uint8_t mdPassFlags;  // bit 0: short first pass / stream 1 on the first pass
  uint8_t mdSensorKind;
  uint8_t mdFullFrameWarp;
  uint8_t mdStatsRequest;  // bits 0-3: AE, AWB, AF, LSC statistics wanted; bit 4 the RGB histogram
  uint8_t mdFaceField;     // the three-bit face field of the statistics messages
  // The face detector's pre-processing of the frame: source and PRE output
  // sizes, map sizes, its id, the seven maps' offsets in the result buffer
  // and the map bytes.
  uint16_t mdFDPreOut[4];
  uint32_t mdFDMapW, mdFDMapH;
  uint16_t mdFDPreId;
  uint16_t mdGainA, mdGainB;
  uint32_t mdFDMapsInfo[7];
  uint32_t mdFDMapBytes;
  // The raw front's black level of the frame: the sensor, the sensor's
  // black level and pedestal per colour channel, the linearisation gain
  // (8.8) with its enable, the frame's own copies of the channel's
  // black-level values (used on a frame that keeps its sizes and formats),
  // and the 8.8 gain ratio the tuning's black-level curve is read at.
  uint32_t mdSensorId;
  int32_t mdBlackLevel[4];
  uint16_t mdBlackPedestal;
  uint16_t mdSlinGain;
  uint8_t mdSlinEnable;
  uint8_t mdRawBLCEnable;
  uint16_t mdRawBLCPedestal[4], mdRawBLCOut[4];
  uint16_t mdBLCGainRatio;
  // The front-end statistics of the frame: the ISP gain (8.8) and the part
  // of it the statistics cannot carry (written back), the white-balance
  // result, the statistics colour path's gains (2.14) and global-gain
  // scale (8.8), the colour matrix, the linearisation wish and table, the
  // focus flags, the first pixel and the cropped and full frame sizes.
  uint16_t mdIspGain, mdIspGainExtra;
  uint32_t mdAWBGlobalGain;
  uint16_t mdAWBGainR, mdAWBGainGr, mdAWBGainB;
  uint16_t mdStatWBGainR, mdStatWBGainB, mdStatGainScale;
  int16_t mdCCM[9];
  uint8_t mdSlinForce, mdAFExternal, mdAFTuningStats, mdFirstPixel, mdMetaFlagB;
  // Statistics index 1's fixed focus clip thresholds wanted (in the byte
  // the sizes below left free).
  uint8_t mdAFFE1Clip;
  int32_t mdCropWidth, mdCropHeight, mdFullWidth, mdFullHeight;
  uint32_t mdSlinLut[257];
  // The crop geometry of the raw front: adjustment, crop origin, active
  // area origin; whether the second raw scaler is asked for unsplit.
  int32_t mdCropAdjustX, mdCropAdjustY, mdCropX, mdCropY, mdActiveX, mdActiveY;
  uint32_t mdSecondScalerRequest;
  // White balance of the raw block: highlight recovery wanted, the
  // auto-white-balance gains and the gains the raw block applies (R, Gr,
  // Gb, B, 4.12; the latter written here), the unit's choice of the former,
  // the lens shading's gain and its applied part (8192 = 1.0), the
  // highlight gain taken out (4.12), and the multi-pass word (bits 8-11:
  // the pass type).
  uint8_t mdHighlightRecovery, mdUseAltWBGains;
  uint16_t mdAWBGains[4], mdChannelGains[4];
  uint16_t mdHighlightGainQ12;
  uint32_t mdLSCGain, mdLSCGainApplied;
  uint32_t mdMultiPassWord;
  // The colour group: the highlight gain (1/8192) the first gain stage
  // takes while the tone mapping is bypassed, the frame's tuning, the
  // contrast flags, the tone-curve choices (the tone-curve filter's buffer
  // of a keep-sizes frame: only a buffer the channel holds is used), and
  // the output colour range with its valid flag.
  uint32_t mdHighlightGain;
  uint32_t mdTuningId;
  uint8_t mdLCEFlagA, mdLCEFlagB, mdFlash, mdBracketMode;
  uint8_t mdToneResend, mdToneFlag, mdToneCurveFreeze, mdOutputColorRangeValid;
  // The word that follows the frame's format word (the capture's output
  // descriptor), in the room before the next pointer.
  uint32_t mdFormatNext;
  CBuffer* mdToneCurveBuf;
  uint32_t mdOutputColorRange;
  // The tone mapping of the frame: exposure time and extra gain, the
  // exposure ratio the tone-mapping driver gives for the frame (0: 1.0),
  // the statistics-off and tone-mapping-off bytes, the smoothing word (256:
  // the gain moves at most 25 % a frame), the grid-replay request, the
  // keep-sizes frame's data buffer (only one the channel holds is used),
  // two special bytes that stop the reuse of the previous data; written:
  // the applied gain, ratio and histogram scale, the pass and half flags.
  uint32_t mdExposureTime;
  uint16_t mdExtraGain, mdLTMSmoothing;
  float mdLTMExposureRatio;
  uint8_t mdLTMStatsOff, mdLTMOff, mdGridReplayRequest, mdLTMSpecialA, mdLTMSpecialB;
  // The phase-detection set-up's switches (in the room before the next
  // pointer): the second exposure's presence, which exposure's lens X/Y
  // the frame takes (1: the second's), and the focus statistics' own
  // decimation (set: slot 10 gates the PDC's optional parts, not slot 24).
  uint8_t mdSecondExposurePresent, mdLensXYMode, mdAFDecimationFlag;
  CBuffer* mdLTMBuf;
  float mdLTMGain, mdLTMRatio, mdLTMHistScale;
  uint8_t mdLTMInPass, mdLTMCCMHalf;
  // The frame's 4-bit and 1-bit format fields (in the room before the
  // noise filters' words).
  uint8_t mdFormatBits, mdFormatFlag;
  // The noise filters of the frame: the temporal filter's request (1-3)
  // and mode word, the scene hold, the scaled and unscaled sizes, the
  // frame time, the raw noise mode with its force flag, the range gain,
  // the two capture flags, the noise flag, processing level and gain (and
  // the raw noise filter's second gain), the sensor slot (0-3), the lux
  // knobs and chroma enable of a keep-sizes frame, the alternative
  // processing and chroma selection, and the two noise parameters.
  uint32_t mdTFRequest, mdTFModeWord;
  uint8_t mdTFHold, mdRNFMode, mdForceNR, mdCaptureFlag0, mdCaptureFlag1, mdNRFlag, mdSensorIndex;
  uint8_t mdLuxKnobA, mdLuxKnobB, mdCNFEnable, mdAltProcessing, mdCNFAltSelect;
  uint16_t mdScaledWidth, mdScaledHeight, mdRangeGain, mdProcessingLevel, mdProcessingGain, mdProcessingGainB;
  uint32_t mdUnscaledWidth, mdUnscaledHeight;
  uint64_t mdTFTime;
  uint32_t mdNRParamA, mdNRParamB;
  // The noise model's view of the frame: the binning and five inputs.
  uint8_t mdBinningH, mdBinningV;
  uint16_t mdNoiseInputs[5];
  // The face detector's input of the frame (valid flag, rectangle, the map
  // size asked for) and the vision pipe's input size.
  uint8_t mdFDInputValid;
  // The raw noise filter's update flag (in the room before the face
  // rectangle): set, the filter takes its tuning on the frame whatever its
  // decimation slot says, as with the force flag. Then the frame's third
  // capture flag, which switches the HRD unit's fixed-pattern handling.
  uint8_t mdForceUpdate, mdCaptureFlag2;
  int32_t mdFDInputRect[4];
  uint16_t mdFDMapRequest[2];
  uint32_t mdFrameWidth2, mdFrameHeight2;
  // The vision rectangle of the frame (processing-window domain 0), and
  // what the vision set-up publishes of the PDE path: its rectangle and the
  // vision rectangle it came from (x, y, width, height each).
  int32_t mdVisRect[4];
  uint16_t mdPDERect[4], mdPDEVisRect[4];
  // The front-end scaler's output and input size.
  uint32_t mdFSCLOutWidth, mdFSCLOutHeight, mdFSCLInWidth, mdFSCLInHeight;
  // The region origin a held sequence publishes.
  uint16_t mdRegionOriginX, mdRegionOriginY;
  // The raw scalers' phase-detect pixel windows of the frame in sensor
  // coordinates (x, y, width, height; zero for a scaler whose PDP is off)
  // and the lens's X and Y (pixels x 256), written by the PDP set-up.
  int32_t mdPDPWindow[2][4];
  int32_t mdLensX256, mdLensY256;
  // What the image sizes read: crops, the front scaler's crop and size,
  // the back-end outputs' crops and rectangles, raw origin and sizes, the
  // pair, the processing rectangles, the full size.
  sAlgoSizeMeta mdSizes;
  // What the host metadata takes of the frame.
  sAlgoHostMetaSource mdHost;
  // The statistics windows' face and bracket inputs: the field-of-view
  // ratios to the paired cameras (0: not given), the bracket capture's
  // active, second and last-frame flags, and the dense-grid face flag (the
  // face step writes it back). The face-AF switch and face-size mode are
  // read from the statistics filter's part of the record
  // (`sFEStatFrameMeta`).
  float mdFovRatio[4];
  uint8_t mdBracketActive, mdBracketSecond, mdBracketLast;
  uint8_t mdDenseGridFace;
  // The lens windows of the phase-detection set-up: the sensor's read-out
  // time and the second exposure's time (microseconds).
  uint32_t mdReadoutTime, mdSecondExposureTime;
};
static_assert(sMetaData::kStagesOffset + sizeof(sAlgoFrameMetaWendo) <= sMetaData::kAnalysisOffset,
              "the algorithm control's fields end before the analysis filters' fields");

// A frame's highlight-recovery parameters, computed upstream with the
// frame: the three per-channel values, the level, the tables' curve
// parameter, the hue map's downscale factors, the HR parameter, and the
// hue map's offset and scale.
struct sAlgoHRFrame {
  float gains[3];
  float level, curve;
  uint32_t downscaleX, downscaleY;
  uint16_t param, hueMapOffset;
  float hueMapScale;
};

// An output colour-space conversion: a 3 x 3 matrix (row-major), input
// and output offsets, and the clip range.
struct sAlgoColorRange {
  int16_t coef[9];
  int32_t in[3], out[3], clipMin[3];
  uint32_t clipMax[3];
};

// A rectangle with a signed origin.
struct sAlgoRect {
  int32_t x, y;
  uint32_t width, height;
};

// What the flow requests add of a back-end scaler output (its size,
// format, extra lines and enable are the scaler set-up's fields).
struct sAlgoBESOut {
  uint16_t inW, inH;
  uint32_t param;
  uint8_t bCmp;
};

// What a still's lens-shading rebuild makes: the profile of the frame's
// crop, the unit's configuration and the two grid tables (the second for
// the passes of multi-pass type 1).
struct sAlgoLSRebuild {
  sLensShadingProfile profile;
  uLensShadingConfiguration config;
  uint8_t table[2][sLensShadingMeta::kTableSize];
};

// The per-channel state of this generation.
// What a channel keeps of its camera's static distortion record.
struct sAlgoDistStatic {
  float valueA, valueB, valueE, valueF, valueG, focalScale;
  uint32_t word;
};

struct sAlgoWendoCh {
  // Ports and drivers.
  IAlgoEngineWendo* engine;
  void* drv[kDrvCount];
  IAlgoBESDriver* bes;
  // The request of the current frame (both slots carry the same).
  struct {
    uint32_t index;
    uint8_t valid;
  } ispReq[2];
  // Channel defaults.
  uint16_t rnfRadialGain[257];
  uint8_t hrdParam[8];
  // The raw noise filter: its four configuration switches, what the
  // radial table was last computed from (the host's profile, the radius
  // scale, the full image's size; valid once computed), the inputs of the
  // last live update. RVF and HRD wanted and configured; the demosaic
  // started; the gain-adaptation level; the colour block's tiled output
  // off, or following the pass.
  uint8_t rnfConfig[4];
  uint16_t rnfProfileUsed[257];
  uint8_t rnfScaleUsed, rnfRadialValid;
  uint16_t rnfFullWidthUsed, rnfFullHeightUsed;
  struct {
    uint32_t gain, gainA, gainB, ispGain, zero;
    uint16_t wb[3];
    uint32_t processingGainB, processingGain;
  } rnfInputs;
  uint8_t rvfEnable, rvfConfigured, hrdEnable, hrdConfigured, demosaicInitDone;
  uint32_t gainAdaptLevel;
  uint8_t tileDisable, tileOnlyInPass;
  int32_t fsclCropX, fsclCropY;
  // The component commands' copies (by component id): the enable, or the
  // bypass, of the components that keep one, and each region {x0, y0, x1,
  // y1} as set.
  uint8_t componentEnable[45];
  uint16_t componentRegion[45][4];
  // Highlight recovery: the first 44 bytes of the unit's parameter record
  // (the rest the driver computes), the hue map valid for the frame.
  uint8_t hrParams[44];
  uint8_t hueMapValid;
  uint8_t tfFlag, tfBufferCode, sizeSetupFlag, tfInitFlag;
  uint16_t tfConfig[2];  // the TF-config command's two values
  uint8_t pdeEnable[2];
  uint8_t tileGDCEnable[2], tileGDCAny;
  float tileGDCStrength[2];
  uint32_t sbmModes[2];
  uint8_t sbmOptions[4];
  uint32_t flowPassMode[2], flowStepMode[2];
  uint32_t passMode, stepMode, stepIndex;
  uint16_t passIndex;
  uint8_t multiPass, multiStep, inPass, prevInPass;
  struct {
    float bias;
    uint16_t termCount;
    uint16_t termType[16], termBin[16];
    float termWeight[16];
    float exponent;
  } hdrScore;
  sAlgoDistStatic distStatic;
  struct {
    int16_t ccm[9], ccm2[9];
    int16_t statColour[19];
  } feColour[2];
  // Raw black level: the channel's pedestals, output offsets and enable,
  // the frame's adjustment and the linearisation curve built for it.
  uint16_t rawBLCPedestal[4], rawBLCOut[4];
  uint8_t rawBLCEnable;
  int16_t rawBLCAdjust;
  uint32_t rawSlinLut[257];
  // Raw scalers: the part one scaler processes and the raw-scaled output
  // width (the image-size set-up's), each scaler's window of the frame.
  uint16_t rawScalerWidth, rawScalerHeight, rawOutputWidth, rawOutputHeight;
  sAlgoRect rawScalerWindow[2];
  // The static defect list: the sensor's full-frame table (firmware
  // memory), each scaler's re-based list, the window it was built for.
  struct {
    uint64_t address;
    uint32_t count;
  } staticDefectCurrent;
  CBuffer* staticDefectBuffer[2];
  sAlgoRect staticDefectWindow;
  uint32_t staticDefectCount[2];
  uint8_t staticDefectValid[2], staticDefectUseActiveArea;
  // White-balance gains: manual sets (mode 2), metadata (0), or the last.
  uint8_t secondarySet, hrValid;
  uint32_t wbgMode[2], passWBMode;
  uint16_t wbgManualGains[2][4], wbgLastGains[4];
  // Per-frame processing.
  uint8_t algoUpdateDue;  // the decimated algorithm update is due on this frame
  float decimationStep = 1.0f;  // the frames the decimation patterns advance by on it
  uint32_t frameFormat;
  uint8_t sbsEnable, sbsFrame, frameTileGDC, auxPyramidStep, feStatDone;
  uint32_t cameraProcessingConfig, frameProcessingConfig;
  uint8_t property5136, msControl, forceProcessing[2], visionStats[2];
  uint64_t colourDone;
  uint8_t backEndRan;
  uint8_t groupsRun;  // bits 0-4: front, raw, demosaic, colour, back end of the last frame
  // Destination mask.
  uint32_t destMask[2];
  uint8_t outputEnable[3];  // the two video outputs and the still output (the scaler's output enables)
  uint8_t auxDestEnable[2];
  uint8_t destOption, rawDestOnly, destHold, destForce;
  uint8_t frameDestFlags[42], destCompanion[7], destFurther;
  uint8_t destCopy, destCopySource, destBit1Set, shortPass;
  // Statistics.
  CBuffer* hueMapStats;
  uint8_t statsOn;  // the channel's front-end statistics master switch
  uint16_t statFrameWidth, statFrameHeight;
  struct {
    uint8_t enable, tableOut, tableRequest, awbExtraPlane;
    uint8_t* table;  // 16384 bytes
    uint8_t active;  // configured for the current frame
    // Black-level offsets of the statistics; the unit-gain colour matrix,
    // second colour conversion, focus luma weights and horizontal focus
    // filters (rows green, red, blue, green), 2.14.
    int32_t blcOffsetIn[4], blcOffsetOut[4];
    int16_t ccmCoef[9], csc2Coef[9], afBayerYCSCCoef[3], afHorzFiltCoef[16];
    uint8_t frameStatFlag[6];
    uint8_t rawAvgMode, afExternal, metaFlagB;
    // The lens-shading grid of the frame's shading configuration (cell
    // width and height minus one, offsets, spacing; full resolution; placed
    // against the set's pre-ISP crop and decimation), and whether the
    // table's fetch is set up.
    uint16_t lscGrid[6];
    uint8_t lscConfigured;
  } feStat[2];
  // The dense focus-tile grids of statistics units 0 and 1 (channels 0 and
  // 1 only; made on first use).
  CFEStatDenseGrid* denseGrid[2];
  uint8_t rgbHistEnable, bHistEnable, fdOutEnable, fdSkip;
  uint8_t fdLoadAdaptive;
  uint32_t fdLoad;  // the face detector's current load
  uint8_t hithOverflow;  // the HITH pipe overflowed once and was not emptied since
  // Flow requests.
  uint8_t videoFlowRunning, stillFlowRunning;
  uint8_t stats0En, stats1En, statsEnSent[2];
  uint8_t fdEnable, beifEn, beifEnSent;
  sFlowBaseFDProcBufferInfo fdProcBufInfo;
  uint8_t visionActive, pdeActive, dpmActive, rawResize, visionFromBES, dualRscl;
  uint32_t procDestMaskSent[2];
  uint8_t flowRestart, vioReplay, vioReplayChanged, ctfStopped, forceDestUpdate;
  uint8_t dmaEnable[42], dmaEnableSent[42], stillDmaEnableSent[42];
  uint8_t stats0DmaEnable[7], stats0DmaEnableSent[7], stats1DmaEnable[7], stats1DmaEnableSent[7];
  uint8_t visDmaEnable[7], visDmaEnableSent[7];
  // Block outputs copied into the frame-data record.
  CBuffer* lscBuffer;
  uint64_t lscTableAddr;
  uint32_t lscTableSize, lscTableCapacity;
  uint16_t lscDma[4];
  // The raw lens-shading set-up: the frame's grid is valid, the option
  // handed to the generator and the normalisation, the gain word a rebuilt
  // frame publishes, the rebuild's own profile and tables (made by the
  // first frame that rebuilds, freed with the filter).
  uint8_t lscValid, lscOption;
  uint32_t lscGain;
  sAlgoLSRebuild* lsRebuild;
  struct {
    CBuffer* buffer;
    uint32_t param;
    uint64_t ref;
    uint32_t size;
    uint16_t dma[4];
  } statLSC[2];
  CBuffer* ltmData;
  CBuffer* ltmGridBuf;
  uint64_t ltmGrid;
  uint16_t ltmGridBlockBytes, ltmGridStride, ltmGridRows, ltmGridStartCol, ltmGridStartRow;
  uint32_t ltmGridSize, ltmBufSel;
  uint32_t pdcOut[7];
  // Phase detection of the raw scalers: each scaler's mapping from its
  // coordinates back to the sensor's (offsets, binning), the generated PDP
  // and PDC configurations, each PDC's output sizes (first: the FPC data,
  // second: the AFE data) and which of them the flow writes this frame.
  struct {
    int32_t ox, oy, bx, by;
  } pdpGeometry[2];
  PDAF::ISP::PDP pdpConfig[2];
  PDAF::ISP::PDC pdcConfig[2];
  uint32_t pdcOutputSize[2][2];
  uint8_t pdcOutputValid[2][2];
  // The dynamic defect output of each scaler this frame and its capacity.
  uint8_t dynamicDefectValid[2];
  uint32_t dynamicDefectCapacity;
  struct {
    uint16_t half0;
    uint32_t word0;
    uint16_t dim[2];
    uint32_t word1;
  } hrOut;
  CBuffer* hppGridBuf;
  uint16_t hppGridStride, hppGridRows;
  uint32_t hppGridStart;
  CBuffer* staticDPCBuf;
  struct {
    CBuffer* buffer;
    uint32_t word[2];
  } hithDma;
  // The two HITH outputs' sizes in 16-bit values (the flows write twice as
  // many bytes): the enabled thumbnails' samples, and the block histograms'
  // 3,072 counts.
  uint32_t hithSize, hithGlobalSize;
  struct {
    CBuffer* buffer;
    uint32_t word;
    CBuffer* tileBuffer;
    uint32_t tileWord;
  } gdcOut;
  CBuffer* pdeMeshBuf;  // the phase-detect path's mesh, apart from the warp's
  uint8_t fpcFallback;
  uint32_t rawResizeFormat, besVisFormat, visFormat, visDmaParam;
  uint8_t besVisOut;
  uint16_t visPipe0W, visPipe0H, visSDetW, visSDetH;
  uint8_t captureTypeSpecial;
  // Input window and streams.
  uint16_t inputX, inputY, inputWidth, inputHeight, rsclSplitW, rsclSplitH;
  sBTRect sensorWindow, sensorWindowSent, cropRect, cropRectSent;
  uint16_t rawWidth, rawHeight;
  struct {
    uint32_t word0, word1;
    uint8_t byte;
    uint32_t word2;
  } inputParam;
  uint16_t inputTail[2];
  uint64_t setupParam;
  uint16_t replayWidth, replayHeight;
  sAlgoBESOut BES[3];
  uint8_t auxPYR;
  uint32_t clrFormat;
  uint8_t clrCmp, yccEn;
  uint32_t clrOutRect[4];
  uint8_t stream4En, noRawOut;
  uint8_t strmFlags[5];  // the flags byte last sent on streams 0-4
  sFlowBasePyramidConfig pyramidConfig;
  uint8_t genPyramid, multiStepEn;
  uint32_t msOutSel, msOutMode, msOutModeSent;
  uint8_t ctfConfig, ctfPixFmt, ctfPackType, ctfCompress, ctfRestart, gdcTwoPass;
  uint16_t ctfWidth, ctfHeight, ctfSizeSent[2];
  uint8_t syncOutput, syncOutputSent, stillSyncOutput, stillSyncOutputSent;
  // Still request.
  uint16_t stillInputSizeSent[2];
  uint32_t stillOutRect[4], stillOutRectSent1[4], stillOutRectSent4[4];
  uint16_t stillYccRect[4], stillYccRectSent[4];
  uint32_t stillPassModeSent;
  // Back-end scaler set-up.
  uint16_t besInWidth, besInHeight;
  sAlgoRect besCrop[3];
  uint16_t besOutWidth[3], besOutHeight[3], besOutExtraLines[3];
  uint32_t besOutFormat[3], besOutLayout[3];
  uint8_t besOutTileFlag[3], besChromaH[3], besChromaV[3];
  uint8_t besSharpness, besInterleave, besBothOutputs, meshValid;
  uint32_t auxCascade;
  uint8_t auxPyrFlag, auxPyrChroma, auxPyrLevels, gdcM3Mode;
  uint8_t clrProcOutActive;
  uint32_t clrProcOutFormat;
  sAlgoRect clrProcCrop[3];
  struct {
    uint32_t dmaFormat, layout;
    uint16_t width, height;
  } pyrSource;
  // The window of the back end's input the pyramid's source covers.
  sAlgoRect pyrCrop;
  uint8_t pyrLevelEnable[4], pyrLevelChroma[4];
  uint16_t pyramidSrcW, pyramidSrcH;
  uint32_t pyramidFormat;
  uint8_t hueMapOption;
  // Colour matrix, gains, contrast and tone curve. The matrix comes from
  // the frame (source 0), the manual one (2) or stays the last applied;
  // `ccmHalf` halves it. The first gain stage's base gain and multiplier
  // are 1/256. The tone curve: the manual one (source 2), the tone-curve
  // filter's buffer, the tone mapping's global curve or the default;
  // `toneCurve` is the frame's choice.
  uint32_t ccmSource;
  int16_t ccmManual[9], ccmApplied[9];
  uint8_t ccmHalf;
  uint16_t gocGain;
  uint32_t gocGainScale;
  uint8_t lceEnable, lceStrength;
  float noiseMode;
  uint8_t sqrtToneCurve, sqrtToneCurveEnable;
  uint32_t toneCurveSource;
  uint16_t toneCurveManual[257], toneCurveDefault[257];
  CBuffer* toneCurveBuf;
  uint16_t toneCurveCount;
  // The tone-curve filter's curve the channel holds is taken as the
  // filter's buffer: whether the buffer is that one, and the sequence of
  // the curve last taken.
  uint8_t toneCurveHeld;
  uint32_t toneCurveTaken;
  uint8_t ltmRGBToneCurve;
  uint16_t const* toneCurve;
  uint8_t toneCurveInit, toneCurveDirty, toneCurveResend, holdSequence;
  sAlgoColorRange colorRange[2];  // the normal output and the still (kind 2) output
  struct {
    int16_t coef[9];
    int32_t out[3];
  } colorRangeApplied;
  // Local tone mapping: the newest and previous data from the tone-mapping
  // filter, the one the frame uses (`ltmData`), the grid's origin in
  // blocks (16.16), the reference the exposure is compensated against, the
  // statistics configuration and the exposure key of the previous frame.
  CBuffer* ltmDataNew;
  CBuffer* ltmDataPrev;
  CBuffer* ltmReplayBuf;
  // The data a camera sharing another's tone mapping took (its own
  // reference); the data of a frame's later passes and of a still, kept
  // for the cameras that share them (nothing keeps them yet: null).
  CBuffer* ltmSharedBuf;
  CBuffer* ltmPass2Buf;
  CBuffer* ltmStillBuf;
  uint8_t ltmGridValid, ltmActive, ltmCCM, ltmInit, ltmHostGrid, ltmStaticPass, ltmStatic, ltmBorderRepl;
  uint8_t ltmHold, ltmHoldRef, ltmGridReplay, ltmRawComp, ltmStartDelay, ltmMode2FirstPass, ltmToneByte;
  uint8_t ltmSideBuffer;  // the frame brought its own grid (the extra-info flag bit 1 with a side buffer)
  uint32_t ltmStartFrame;
  float ltmHoldExposure, ltmHoldFallback;
  uint64_t ltmRefExposure;
  float ltmRefGain, ltmRefRatio;
  uint32_t ltmRefCount;
  struct {
    int32_t x, y;
    uint16_t blockWidth, blockHeight;
  } ltmGridStart;
  struct {
    uint16_t thumbEnable[6];
    uint16_t outFlag, downX, downY, thumbW, thumbH, localEnable;
    uint16_t blockSize[4];
    uint8_t shift;
    uint16_t globalEnable;
  } hithConfig;
  uint8_t hithOut, hithLocalOut;
  struct {
    uint32_t time;
    uint16_t isp, extra, gainA, gainB;
  } ltmExposureKey;
  uint32_t ltmSource, gtcSource;
  struct {
    uint64_t address;
    uint32_t size;
    uint8_t fresh, ccm;
    uint16_t rowEntries;
  } ltmManualGrid;
  uint16_t gtcManual[257];
  uint16_t ltmCompGain;  // the compensation gain the second gain stage gets (0: none)
  // SBM and HPP: the configuration changed, HPP on, the wide grid, the
  // frame's SBS flag for the flows, the frame's gains product (1/256), the
  // engine tables read back before the grid (unless supplied), the
  // processed size and the frame's valid corners. The processed size is the
  // image the noise and colour stages work on (half the colour output on
  // the SBS path), kept from the frame's sizes before any set-up reads it;
  // 0 x 0 for a frame without a raw window or with one past 16 bits.
  uint8_t sbmDirty, hppOn, hppWide, sbsFrameOut, sbmFlagA, sbmFlagB;
  uint32_t totalGain;
  uint32_t tableCopy92[257], tableCopy98[257], tableCopy105[257];
  uint8_t tableSupplied92, tableSupplied98, tableSupplied105;
  uint16_t processedWidth, processedHeight;
  uint32_t frameValid[4];
  // The temporal filter: bit 1 of `tfState` says the history is not used
  // on this frame (read by the other noise set-ups); the frames since the
  // filter started (0: no history), the motion table (five bands of 65),
  // the previous frame's time. The noise strength scale and head-room gain
  // (1/256) of the raw noise set-up, and the processing gain the noise
  // filter recorded.
  uint8_t tfState, tfDisable, tfLastRestart, tfSingleStream, tfForceRestart, tfSceneFlag;
  uint8_t tfMotionFixed, tfTableLoaded, tfOptionA, tfOptionB;
  uint32_t tfFrameCount, tfMode, tfSceneCount;
  uint16_t tfMotionTable[325];
  uint64_t tfPrevTime;
  float nrScale;
  uint16_t headroomGain, nrProcessingGain;
  // The noise filter and sharpening: wanted, the chroma part on ordinary
  // and alternative frames, the knobs (the second and the pass knobs and
  // the sharpening's from the lux adaptation), the lux parameter record's
  // two bytes written here, the inputs of the last update, MBNR wanted.
  uint8_t nfEnable, cnfEnable, cnfEnableAlt, nfKnobA, nfKnobB, nfPassKnob[2], yshKnob, mbnrEnable;
  uint8_t luxParams[0x80];
  // MBNR: enables recorded for ordinary frames and passes, the parameter
  // record (knobs, four first-band and four second-band values), the frame's
  // multi-scale configuration and option, the flags for the flows, the SBS
  // refresh, the raw noise's radius scale (at most 15), the feature
  // scaler's enable, crop and output sizes and its second size.
  uint8_t mbnrPassEnable[2], mbnrLastInPass, mbnrParams[10], msProcOption, mbnrValid, sbsValid, sbsRefresh, sbsForce;
  sAlgoMsMbnrConfig msMbnrConfig;
  uint8_t rnfRadiusScale, fsclEnable;
  uint16_t fsclCropW, fsclCropH, fsclOutW, fsclOutH;
  uint16_t fsclSize[2][2];
  // The face detector's commands: PRE output and map sizes as the driver
  // gave them, the source size, crop and options, the map bytes, the
  // back-end interface's pixel format and packing, the answer slots of the
  // size queries.
  uint16_t fdPreOut[2], fdMap[2], fdSrc[2], fdCropOption;
  sBTRect fdCrop;
  uint32_t fdMapBytes;
  uint8_t fdHalfWidth;
  uint32_t beifPixelFormat[2];
  uint16_t fdAnswer[4];
  // The warp configuration of the super-wide channel (4): centre, the
  // coefficient arrays in the order R1, R3, R5, R2, R4, R6, the gains g2,
  // g0, g1, g3, the focal term; the phase-detect path's table size.
  struct {
    float centreX, centreY;
    int64_t r[6][8];
    float g[4];
    float focal;
  } gdcCfg;
  float pdeGdcTableSize;
  // The phase-detect path's output limits (width, height up to an aspect
  // of 1.4, height for wider images), its enable per path (0 video, 1
  // still), and the depth-map output's flags (none on this generation).
  struct {
    uint32_t width, height, heightWide;
  } pdeMaxSize;
  uint8_t pdePathEnable[2], dpmDone, dpmEnable;
  // The PDE path of the frame: the warp asked for its output and used on
  // this frame, the input is the channel's own processed image, the
  // pipeline chosen (1: the main scaler makes the PDE output, which
  // `pdeActive` marks), the resizer's geometry (input rectangle, output
  // rectangle).
  uint8_t pdeGDC, pdeGDCUsed, pdeSelfInput, pdePipeline;
  // Channel 0's warped PDE output: the distortion driver's static table
  // (held once taken, taken again when the driver has a new one), the
  // mesh's size in bytes and whether it is valid.
  int16_t pdeGDCStatic[256];
  uint32_t pdeGDCStaticRadius, pdeMeshSize;
  uint8_t pdeGDCStaticHeld, pdeMeshValid;
  sAlgoRect visResIn, visResOut;
  // The vision parameters (no command writes them: a 0 x 0 target, no
  // subsampling) and the key-point output size of pipeline 0: the PDE
  // limits shifted by the subsample level of the target.
  sAlgoCtrlVisionParam visParam;
  uint32_t keyOutSize[2];
  // The face detector per frame: binning, the PRE tuning (present, its
  // record, its map size, the applied and newest ids with the newest's map
  // size), the coefficient K, the maps' layout, the input format.
  uint8_t fdBinning, fdPreTuned, fdCoefK, fdMapsValid;
  uint8_t fdPreTuning[64];
  uint16_t fdTuningMapSize[2], fdPreTuningMap[2], fdPreId, fdPreTuningId;
  struct {
    uint32_t offset[7], size[7];
    uint16_t stride[7];
    uint8_t kind[7];
  } fdMapsInfo;
  uint32_t fdInputFormat;
  // The vision pipe's raw-resize input: on, the fixed mode for a 1104 x
  // 1312 input, the output size, at least one pre-scale step, the luma
  // coefficients; the pipe-0 output and flags.
  uint8_t visRawResizeOn, visRawResizeMode, visForcePrescale, visLumaCoeff[3], visOn, visFlag;
  uint16_t visDone;
  uint32_t visRawOut[2], visOutPipe0[2];
  // The warp mesh: stabilisation requested (bits), the distortion geometry
  // changed, the stabilisation driver, the second pass's mesh, the older
  // warper interface's buffer, the scaler's line mode of the frame; zoom:
  // the scaler crops and their zoom-1.0 crops, the zoom of outputs 0 and 1
  // (1/1024; the front-end scaler on is the scaler set-up's `fsclEnable`).
  uint32_t stabRequest;
  uint8_t gdcMetaChanged, besLineMode;
  IAlgoBESDriver::sGDCGeometry gdcGeometry;  // the geometry the scaler has
  IAlgoVisCtrl* visCtrl;
  CAlgoVisCtrl* ownVisCtrl;  // the one the filter made (deleted with it)
  CBuffer* mesh2Buf;
  uint32_t mesh2Size;
  CBuffer* warperBuf;
  sAlgoRect besScalerCrop[3], besZoom1xCrop[3];
  uint16_t besZoom[2];
  sAlgoRect besMainRect;  // the main output's crop as the scaler set-up programmed it
  // The outputs' valid rectangles for the host: the buffer each output is
  // centred in (0: the output's own size), each output's stabilised crop,
  // the still output's valid part.
  uint16_t besOutBufWidth[3], besOutBufHeight[3];
  sAlgoRect visOutCrop[3];
  sAlgoRect stillValid;
  struct {
    uint16_t gainA, gainB, ispGain;
    uint32_t zero, nrParamA, nrParamB;
    uint16_t processingGain;
  } nfInputs;
  // Host metadata sections refused so far (each reported once).
  uint64_t hostRefusedLogged;
};

class CDistMultiDrv;

// The algorithm control's port on the device's distortion multi-driver: the
// multi-driver's own look-ups. It keeps no calibration of a camera of its
// own, so a camera that no pair's driver serves has no record (1).
class CAlgoDistMultiPort final : public IAlgoDistortion {
 public:
  CDistMultiDrv* multi = nullptr;
  uint32_t ChannelToDistCamIdx(unsigned long channel) override;
  uint32_t GetFirstPairByCamLensType(uint32_t camera, uint32_t type, bool calibrated) override;
  CDistDrv* PairDriver(uint32_t pair) override;
  uint32_t OwnCalibration(uint32_t camera, double* out, uint32_t count) override;
};

class CAlgoControlWendo : public CAlgoControl {
 public:
  static constexpr uint32_t kStatTypeFE = 0x20000A0, kStatTypeDPC = 0x2000078, kStatTypeRGB = 0x2000094;
  // A frame's statistics requests: bits 0-3 the exposure, white-balance,
  // focus and shading posts (a frame with statistics), bit 4 the RGB
  // histogram (every frame).
  static constexpr uint8_t kStatsRequest3A = 0x0F, kStatsRequestRGBHist = 0x10;
  static constexpr unsigned kBundleSlots = 15;
  static constexpr unsigned long kFEStatsBytes = 16392;
  static constexpr unsigned kAFRecordBytes = 252;
  // The host's black-level fields in the focus section: the adjustment
  // (s16) and whether the sensor's pedestal alone is taken (u8).
  static constexpr uint32_t kFocusBlackAdjust = 0x00, kFocusUsePedestal = 0x02;
  // The host's raw pass-through request in the frame-information section.
  static constexpr uint32_t kFrameInfoRawBypass = 0x49;
  // The statistics' pedestal domain and the gains' head-room (289/256).
  static constexpr int kStatPedestal = 7483;
  // The pools of a channel's RGB histograms and HPP gain grids (pool
  // indexes within its five; pool 2 holds the paired face results).
  static constexpr unsigned kPoolRGBHist = 0, kPoolHPPGrid = 3;
  // The tone mapping's data as the filter delivers it (through the frame
  // history's "TimeMachineLTM", as the base keeps it): the newest becomes
  // the channel's, the previous newest its previous (one reference each).
  void LTMDataReceived(unsigned long ch, CBuffer* data) override;
  // The pool of a channel's static defect lists.
  static constexpr unsigned kPoolStaticDefect = 1;
  // A defect list's marker: the entries behind it lie 2048 rows lower.
  static constexpr uint32_t kDefectMarker = 0xFFFFFF;
  // The entry's buffers by role (the base's numbering).
  enum : unsigned { kSlotImage = 0, kSlotMeta = 1, kSlotHostMeta = 2, kSlotExtraOut = 3, kSlotSide = 4 };

  CAlgoControlWendo(char const* name, CObject* parent, int priority, unsigned long queueDepth,
                    unsigned long channelCount);
  ~CAlgoControlWendo() override;

  sAlgoWendoCh* W(unsigned long ch) const { return ch < mChannelCount ? &mW[ch] : nullptr; }
  // The dense focus-tile grid of unit `set` (channels 0 and 1; null until
  // first laid).
  CFEStatDenseGrid const* DenseGrid(unsigned long ch, unsigned set) const {
    return ch < 2 && ch < mChannelCount && set < 2 ? mW[ch].denseGrid[set] : nullptr;
  }
  // The engine client a channel's downstream-init hands over is an
  // IAlgoEngineWendo; the distortion multi-driver is set once (or never).
  void DistortionSet(IAlgoDistortion* d) { mDist = d; }
  // The device's multi-driver (null: none), reached through the port above.
  void DistMultiDrvSet(CDistMultiDrv* m) {
    mDistPort.multi = m;
    mDist = m ? &mDistPort : nullptr;
  }
  // The GDC configuration of the channel's camera from the multi-driver:
  // false without one (or without `out`); a camera without a pair, or a
  // pair without its driver or record, gives the zero configuration.
  bool GetGDCConfig(unsigned long ch, sAlgoGdcLens* out) override;
  // The rear capture pair's distortion driver ("DistDrv"), handed over by
  // every channel's set-up, the front channels' too.
  void DistDrvSet(CDistDrv* d) { mDistDrv = d; }
  CDistDrv* DistDrvGet() const { return mDistDrv; }
  uint32_t MessageCounter() const { return mMsgCounter; }
  // The HDR-score model's evaluation on a frame's three 256-bin histograms.
  float HDRScore(unsigned long ch, uint32_t const* r, uint32_t const* g, uint32_t const* b) const;

  using CAlgoControl::Info;
  int Info() const override;

  // The camera-processing configuration of a channel (0 full, 1 front only,
  // 2 nothing processed): posted and waited for; refused past 2.
  unsigned int CameraProcessingConfig(unsigned long ch, uint32_t config);
  // The face detector on a channel (1 when the hardware has the newer
  // detector, 0 and off otherwise), and its map sizes (PRE width, height,
  // map width, height): posted and waited for.
  unsigned int FDEnable(unsigned long ch, bool on);
  unsigned int GetFDMapSize(unsigned long ch, uint16_t* four);
  unsigned int QueryFDMapSize(unsigned long ch, uint16_t srcW, uint16_t srcH, sBTRect const& crop, uint16_t outW,
                              uint16_t outH, uint16_t* four);
  // The super-wide camera's distortion calibration into channel 4's warp
  // configuration (nothing without the sensor, its data or channel 4).
  virtual void SetSWideDistCalFromSensor(IAlgoSWideSensor* sensor);
  // The distortion strength the filter keeps for the PDE path: 0.5 once
  // channel 4's distortion geometry is set while its PDE preview output is
  // on (0 until then).
  float PDEGdcStrength() const { return mPDEGdcStrength; }
  // The channel's video-stabilisation driver (null: none).
  void VisCtrlSet(unsigned long ch, IAlgoVisCtrl* d) {
    if (mW && ch < mChannelCount) mW[ch].visCtrl = d;
  }

 protected:
  unsigned int GenerationCmd(uint32_t code, uint8_t* args, unsigned long length) override;
  // The camera's ISP time code.
  uint64_t IspTimeCodeGet() override;
  // The commands that act at once on the channel's raw and colour drivers
  // (with dual rescaling, the black level and zero bias on both units).
  void DriverCmd(unsigned long ch, uint32_t code, uint8_t* args) override;
  // The back-end commands' settings into the scaler set-up's fields.
  void BESSettingsChanged(unsigned long ch, uint32_t code) override;
  // The temporal filter's, tone mapping's and gamma's states from the ports.
  void HostBlockState(unsigned long ch, sAlgoBlockState* b) override;
  // --- The base's operations. ---
  void StatsBuffFree(unsigned long count, CBuffer** buffers) override;
  void ChannelInit(unsigned long ch) override;
  void ChannelStatProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry, sAlgoStatReturn const* x) override;
  void ChannelStatStillProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry,
                               sAlgoStatReturn const* x) override;
  bool SendReqToFlow(unsigned long ch, sAlgoEntry* entry) override;
  bool SendReqToStillFlow(unsigned long ch, sAlgoEntry* entry) override;
  void ReturnIspClientReq(unsigned long ch, uint32_t request) override;
  void CreateHWDriver(unsigned long ch) override;
  void ProcessingPipeInit(unsigned long ch) override;
  // The component commands: a component's switch and region on the unit
  // that has it (ids without one are reported and ignored); a region read
  // back from the unit (zeros without one).
  void EnableComponent(unsigned long ch, int component, bool enable) override;
  void SetComponentRegion(unsigned long ch, int component, sBTRect const* rect) override;
  void GetComponentRegion(unsigned long ch, int component, sBTRect* rect) override;
  // The unit operations of a channel's raw (0), noise (1) or colour (2)
  // block port (null for another block or one not made).
  IAlgoUnits* UnitsOf(unsigned long ch, uint8_t block) const;
  void GetResource(unsigned long ch) override;
  void ChannelProcess(unsigned long ch, sAlgoEntry* entry) override;
  static uint32_t TotalGainOf(sAlgoFrameMetaWendo const& m);
  void ChannelMultiStepProcess(unsigned long ch, sAlgoEntry* entry) override;
  void ParamReset(unsigned long ch) override;
  void ResetDMAEnableState(unsigned long ch, uint32_t flowType) override;
  // The channel's stop: the kept hue-map statistics go, the flows count as
  // stopped (the base stopped and exited them).
  void StreamStopParamReset(unsigned long ch) override;
  // The statistics-enable command: a front-end statistics instance's
  // enable, the channel's master switch and the video flow's statistics
  // enables follow it.
  void StatEnableSet(unsigned long ch, unsigned unit, bool on) override;

  // --- The block set-ups (source = the metadata buffer, destination = the
  // host-metadata buffer). Empty until their groups are built. ---
  virtual void FEStatSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* stats, sFrameExtraInfo* x);
  // The colour and gain part of one statistics index's set-up; the frame's
  // ISP-gain extra is written back into `m`.
  void FEStatColourSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo& m, bool rawBypass);
  // The focus filters of one statistics index: the fixed gradient kernels
  // (and index 1's fixed clips) of the default path, then, after the
  // header is filled, the focus statistics' source and, from the sensor
  // tuning's AF record, every focus filter with the band-pass and IIR
  // bands of the frame's gain (their choice in the header).
  // The frame's inputs beside `m` are the statistics filter's part of the
  // record (one place for both set-ups of the same unit): the 2D kernel
  // mode, the sensor mode of the gain cap and the cap's floor, the tuning's
  // clips wanted or the defaults kept, the band-pass pass-through.
  struct sAFFrame {
    uint32_t kernelMode = 0;
    uint32_t capMode = 0, capFloor = 0;
    uint8_t clipFromTuning = 0, clipKeep = 0, passThrough = 0;
  };
  static sAFFrame AFFrameOf(CBuffer const* meta);
  void FEStatAFDefaultSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m, sAFFrame const& af);
  void FEStatAFTuningSetup(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m, sAFFrame const& af);
  // The statistics windows of one index for the frame, in their order:
  // the face white-balance input, the bracket capture's focus windows
  // (while they are configured), the floating window, the face focus
  // rectangle and window (with the dense focus tiles), then the face
  // white-balance windows.
  void FEStatWindowSteps(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo& m, CBuffer* meta);
  // The window registers of the channel's statistics unit `set`.
  IAlgoStatWindowDriver* StatWindows(unsigned long ch, unsigned set) override;
  // The dense focus tiles: the grid laid over a region inside the focus
  // tile region as the unit's frame holds it and programmed into the
  // unit's focus tiles, its counts in the header; a focus region mapped
  // onto it (clipped to the focus tile region, written back).
  void ConfigDenseAFTile(unsigned long ch, unsigned set, sAlgoTileRegion const& region, uint32_t bottom) override;
  void MapAFRoi2DenseAFTileGrid(unsigned long ch, unsigned set, uint16_t slot, sAlgoTileRegion* region,
                                uint16_t columns, uint16_t rows) override;
  // The focus tile region of a unit's frame (the grid's bounds): false
  // while it is empty.
  bool DenseBounds(unsigned long ch, unsigned set, CFEStatDenseGrid::sRegion* bounds) const;
  uint32_t StatLayoutFill(unsigned long ch, unsigned set) override { return StatHdrBufferFill(ch, set); }
  // The lens-shading grid of one statistics index from the statistics
  // buffer's shading configuration (profile 0), in the decimated domain,
  // and the table's fetch; off without a buffer that holds the record.
  void FEStatLSCSetup(unsigned long ch, unsigned fe, CBuffer* stats);
  // The shading grid's interval, offset and spacing from the index's grid,
  // placed against its pre-ISP crop and decimated; `out` takes the
  // intervals, spacings and offsets (x, y each).
  void FEStatLSCGridSet(unsigned long ch, unsigned fe, IAlgoFEStatsDriver& d, uint32_t out[6]);
  // The frame's statistics decimation and pre-ISP crop: the shifts the
  // sensor's tuning asks for the frame's sensor mode (when it has a tuning
  // object) become the requested shifts; a new crop or a pending change
  // programs the index again (`DecimationAndCropUpdate`).
  // The look-up is for the frame's sensor mode (the capture's sensor
  // configuration) with 0 as its second mode value.
  virtual void StatDecimationProcess(unsigned long ch, unsigned fe, sAlgoFrameMetaWendo const& m, uint16_t mode);
  // Every statistics area of the index programmed again for the requested
  // shifts and the pre-ISP crop: the shifts applied and in the header, the
  // decimator, the AE/AWB windows 0, 1 and 4-7, the AF windows, the
  // component regions 1-15 (tile grid, thumbnails, local histograms and
  // dense focus tiles with their counts and sizes), the shading grid, the
  // fixed-pattern positions, the layout and the decimator's input area.
  virtual void DecimationAndCropUpdate(unsigned long ch, unsigned fe);
  // Every switched-on AE/AWB and AF window of the set held inside the
  // set's decimated frame (its pre-ISP crop, or the input when the crop is
  // not set, shifted and rounded down to 4): an origin past the last 4
  // pixels moves back to them, a window past the edge ends at it; a window
  // is written again only when it changed.
  void ValidateFloatingWindow(unsigned long ch, unsigned fe);
  // The statistics memory of one index laid out in its header (the
  // header the processed frame carries): the configuration read in through
  // the index's driver, the tile statistics at 16,448, the miscellaneous
  // statistics, thumbnails, local histogram and fixed-pattern statistics
  // each at a 64-byte boundary, the tile area's origin; the total (also
  // the header's first word) is returned, 0 without a driver or header.
  uint32_t StatHdrBufferFill(unsigned long ch, unsigned fe);
  // The miscellaneous statistics' size of the index from its header's
  // enables and masks (and the base size plus the window area's 5,248
  // bytes at 0x3F94).
  uint32_t UpdateMiscStatDMASize(unsigned long ch, unsigned fe);
  // The index's statistics DMA enables for the frame: the shading table's
  // read while the shading fetch is set up, and each of the six outputs of
  // the layout that has bytes; all off while the index is not active.
  void StatDmaEnablesUpdate(unsigned long ch, unsigned fe);
  // The index's header, null when it has none.
  _FE_3A_Stats_Wendo* StatHeader(unsigned long ch, unsigned fe) const;
  virtual void RsclCropMergeSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // Each scaler's static defect list re-based to its window (the pixel
  // correction's set-up calls it when the correction is on).
  void PrepareStaticDPCBuffer(unsigned long ch, sAlgoFrameMetaWendo const& m, sFrameExtraInfo const* x);
  virtual void BLCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void FPNRSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The phase-detect pixel processors and pixel-correction units of the
  // raw scalers, from the channel's phase-detection sensor (the base's
  // PDAF-sensor command) and focus-pixel switches.
  virtual void PDPSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void PDCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The channel's phase-detection sensor: false while none was given, or
  // when its descriptor is not one this firmware holds.
  bool PDAFSensorOf(unsigned long ch, PDAF::Sensor* out) const;
  // The PDC set-up's generating part: the units programmed, the output
  // sizes and valid flags set, the filter's windows into `view`.
  // Returns the scalers (bit each) whose PDC was generated.
  unsigned PDCProgramme(unsigned long ch, sAlgoWendoCh& w, IAlgoRawDriver* raw, sAlgoFrameMetaWendo const& m,
                        uint8_t kind, PDAF::FrameMeta& view, hostmeta::CHostMetaView const& host);
  // The PDC set-up's defect-pixel part (before the focus-pixel parts, on
  // every frame): the unit's bypass, the defect-pixel filter's settings on
  // the scalers in use, the static table for the frame and the dynamic
  // defect output.
  void PDCDefects(unsigned long ch, sAlgoWendoCh& w, IAlgoRawDriver* raw, sAlgoFrameMetaWendo const& m,
                  sFrameExtraInfo const* x, hostmeta::CHostMetaView const& host);
  // A settings record the slot's defect-pixel filter computes from the
  // frame's inputs (a frame of kind 3: its metadata; a replayed frame: its
  // stored host sections), its first word `staticCount`, programmed on the
  // scalers in use; nothing without the slot's filter.
  void PDCDefectsRebuilt(unsigned long ch, sAlgoWendoCh const& w, IAlgoRawDriver* raw, sAlgoFrameMetaWendo const& m,
                         hostmeta::CHostMetaView const* stored, uint32_t staticCount);
  // The defect-pixel filter of channel `ch`'s sensor slot (null: none).
  virtual CDPCVelmorPluv* DefectFilter(unsigned long ch) const;
  // The host's copies: scaler 0's first output size in the PD-pattern
  // section, both scalers' configurations and output descriptors in the
  // PD-configuration section (each only when the section holds them).
  static void PDCHostCopy(sAlgoWendoCh const& w, hostmeta::CHostMetaView const& host, unsigned generated);
  // Scaler 0's pattern sites for the host: the PD-pattern section's entries
  // (when the section is there), their origins in the scaler's window at
  // (wx, wy) before the binning map.
  static void PDPPatternToHost(PDAF::ISP::PDP const& pdp, PDAF::Sensor const& sensor,
                               hostmeta::CHostMetaView const& host, int64_t wx, int64_t wy);
  // Boot argument 5: non-zero switches the PDC's optional parts off.
  virtual uint32_t PDCOverride() const;
  virtual void FHSSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void RNFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void RVFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void HRDSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The raw noise filter's 257-entry radial table from the host's profile
  // over the full image's half-diagonal (kept as it is without the host's
  // lens-shading configuration or profile), then programmed.
  virtual void ComputeRNFRadialGain(unsigned long ch);
  // The radial table again when its profile, scale or image changed.
  void RNFRadialRefresh(unsigned long ch);
  // The radius scale the raw noise filter and the demosaic take on a frame:
  // the host's, at most 15, one lower when both capture flags are set.
  static uint16_t RNFFrameRadiusScale(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m);
  // The sensor's tuning object of a frame (null without the service or an
  // object for the sensor).
  static CSensorTuningParam* TuningOf(sAlgoFrameMetaWendo const& m);
  // The channel's raw port (null for a channel past the last or without
  // its raw-processing driver).
  IAlgoRawDriver* RawPort(unsigned long ch) const;
  // The raw lens-shading unit for the frame from the lens-shading record
  // `lsc` (none: the unit off): the record's grid, a still's grid rebuilt
  // from the host's calibration, a keep-sizes frame's grid stretched over
  // the frame; the table's DMA window for the flows.
  virtual void LSCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* lsc, sFrameExtraInfo* x);
  // A still's profile, configuration and table rebuilt from the host's
  // calibration and the record's adaptive-shading state; false when the
  // channel has no calibration, crop or generator, or no room for them.
  bool LSCRebuild(unsigned long ch, sAlgoFrameMetaWendo const& m, uint8_t const* record, CBuffer* src);
  virtual void WBGSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The raw block's gains from the white balance, the highlight gain moved
  // out of them when highlight recovery is on (written into the metadata).
  void AdjustAWBForHR(unsigned long ch, CBuffer* src) override;
  virtual void HRSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* side, sFrameExtraInfo* x);
  // The frame's highlight-recovery parameters: false when the frame
  // carries none (the metadata record has no such fields yet, so highlight
  // recovery and its hue map stay off).
  virtual bool HRFrameOf(sAlgoFrameMetaWendo const&, sAlgoHRFrame*) { return false; }
  virtual void DemosaicSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The CCF kept bypassed (not one of the frame's groups).
  virtual void CCFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* side, sFrameExtraInfo* x);
  virtual void FSCLSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The colour block's tile format for its output format (0 for none).
  static uint32_t TileFormatOf(uint32_t clrFormat);
  virtual void MBNRSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The noise-reduction coefficients of the raw block's MBNR for a gain and
  // two knobs (the generation's calculator, its compact kernels; the rest of
  // the eight bytes zero).
  virtual void CalcMBNRNFCoeff(uint32_t gain, uint8_t knob, uint8_t knob2, float scale, int8_t* first,
                               int8_t* second);
  // The multi-scale configuration for a size and the three options, with
  // at most `maxLevels` levels (the last argument is not used): twice the
  // width.
  virtual uint32_t ComputeMsMbnrConfig(uint32_t width, uint32_t height, bool option, bool nf, bool lce,
                                       sAlgoMsMbnrConfig* out, uint32_t maxLevels, uint32_t);
  // Id 43: the configuration by the channel's option, noise-filter and LCE
  // bytes.
  bool MsMbnrConfigOf(unsigned long ch, uint32_t width, uint32_t height, uint32_t maxLevels,
                      sAlgoMsMbnrConfig* out) override;
  static IAlgoRawDriver::sNoiseMeta NoiseMetaOf(sAlgoFrameMetaWendo const& m);
  virtual void CTFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The temporal filter's motion table: `count` entries (five bands of 65)
  // from the band deviations; answers 2 x scale.
  virtual float MakeMotiontable(uint16_t* table, unsigned long count, sAlgoFrameMetaWendo const& m, float scale,
                                float const* sigmas);
  // A pair of the frame's noise and sharpening tuning record (the sensor's
  // tuning for the channel's pass, the temporal filter's restart, the two
  // capture flags and the noise scale): false when the pair is not valid,
  // past the record, or the sensor has no tuning.
  virtual bool NRTuningPair(unsigned long ch, sAlgoFrameMetaWendo const& m, unsigned pair, uint8_t* value);
  // The five motion bands' maximum weights of the sensor slot's temporal
  // tuning: false without a tuning object for the slot (none here).
  virtual bool CTFMaxWeights(uint32_t, float*) { return false; }
  virtual void NFSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The scaled-over-unscaled area ratio the noise filter gets (1024 = 1.0).
  uint32_t NFScaleRatio(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m, hostmeta::CHostMetaView const& host,
                        uint8_t kind) const;
  // The per-frame tuning update of the noise set-ups: open on a stream's
  // first frame, in or after a pass, on a special capture (when `special`);
  // otherwise, with the decimation service, when decimation slot `slot`
  // runs or the frame's metadata forces the update (`forced`), and closed
  // without the service.
  bool NRUpdateGate(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m, uint32_t slot, bool special,
                    bool forced = false);
  // The lux adaptation of a live frame: the channel's controller takes the
  // frame's lux level and, unless table 4's adaptation is suspended, the
  // noise filter's lux knob becomes table 4's (its curve at that level in
  // the table mode, the manual knob otherwise), the knob the host reads in
  // the noise section and the chroma-noise knob's getter answers.
  virtual void GenerateLuxAdaptiveParams(unsigned long ch, CBuffer const* meta);
  virtual void CCMSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void LTMSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // LTMSetup's steps (src/algo_control_wendo_ltm.cc).
  struct sLTMFrame;
  bool LTMStatsOn(sLTMFrame& f);
  static float LTMRatioFrom(sLTMFrame& f, float refGain, uint64_t refExposure);
  void LTMExposure(sLTMFrame& f);
  static void LTMGridReplay(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m);
  static bool LTMReuse(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m, bool reprocess);
  bool LTMDataOfFrame(sLTMFrame& f, sFrameExtraInfo const* x, bool reuse);
  static void LTMCurveOff(sLTMFrame& f, bool keepMix = false);
  static void LTMPlainCurve(sLTMFrame& f);
  void LTMFromData(sLTMFrame& f);
  // A replayed raw frame without data: the grid, region and global curve the
  // host recorded with it; false when its sections hold none.
  bool LTMFromHost(sLTMFrame& f);
  void LTMCurvesAndGrid(sLTMFrame& f, uint8_t const* d);
  void LTMFinish(sLTMFrame& f, CBuffer* src, bool sideUsed);
  // The frame's record written back and the grid's DMA enable, on every
  // frame the set-up works out.
  static void LTMRecordBack(sLTMFrame& f, CBuffer* src);
  // The statistics part of the tone-mapping set-up: programmed or off.
  void HITHProgramme(sAlgoWendoCh& w, IAlgoClrDriver* clr, bool on);
  // The channel's HITH configuration for the frame: the thumbnails the
  // channel has on (the base's thumbnail commands) and the statistics
  // geometry of the frame's sizes, which the HITH header describes.
  void HITHConfigOfFrame(unsigned long ch);
  // The frame programmed the global histograms (bit 6 of its HITH enables).
  bool HITHFurtherOutput(unsigned long ch) override;
  // The exposure compensation's coefficients, histogram scales and the
  // split of the ratio between the linear filter and the first gain stage.
  void LTMCompensate(sAlgoWendoCh& w, IAlgoClrDriver* clr, IAlgoRawDriver* raw, float ratio, float er,
                     bool statsOn, float ltmRatio);
  // The frame's processed size, from its sizes as soon as they are known.
  void FrameSizesKept(unsigned long ch, sAlgoImageSizes const& s) override;
  // Called from the frame's sizes: re-origins the grid of a cropped still
  // to its crop (the rectangle becomes the processed image), and a slave
  // preview's rectangle and grid when the processed image outgrew them.
  // Without a processed size both are left as they are.
  void AdjustMasterStillLTMSizeAndGrid(unsigned long ch, sAlgoSizeMeta const& m, sAlgoLTMRect* rect) override;
  void AdjustSlavePreviewLTMSizeAndGrid(unsigned long ch, sAlgoSizeMeta const& m) override;
  // A slave still's tone-mapping rectangle and grid from the master's crop
  // seen in the slave (the zoom, both processed sizes, the master's
  // front-end output size), against the slave's still region, re-origined
  // to the rectangle; without padding for a fusion.
  void ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave, sAlgoSizeMeta const& m,
                                        sBTRect* rect, uint16_t* blockW, uint16_t* blockH, int32_t* startX,
                                        int32_t* startY) override;
  virtual void GOCSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void LCESetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  void TakeHeldToneCurve(unsigned long ch);
  virtual void ToneCurveSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void YSHSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void ColorRangeSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The local contrast's strength from the frame's tuning: false without a
  // tuning service or a tuning for the frame's id, or when its record marks
  // no strength.
  bool LCETuningStrength(unsigned long ch, sAlgoFrameMetaWendo const& m, uint8_t* strength);
  // The RGB-to-YCbCr conversion of an output colour-range mode (4096 =
  // 1.0): 2 BT.709 and 1 BT.601 in video range (luma offset 4096), any
  // other BT.601 in full range (offset 0); chroma centred at 32768, no
  // input offsets, clips 0 and 65535.
  virtual void MapColorRange(unsigned long ch, uint32_t range, sAlgoColorRange* out) const;
  // A colour-matrix coefficient in the noise block's format: x 65535 /
  // 57087 toward zero, held to 16 bits, halved when asked.
  static int16_t CCMConvert(int16_t c, bool half);
  // A tone curve held in a buffer: its first `count` entries when the
  // payload has them (count is then at most 257), else null.
  static uint16_t const* CurveOf(CBuffer const* b, uint32_t* count);
  virtual void SBMSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // The HPP gain grid into `data` (`capacity` bytes) from the channel's SBM
  // configuration, the look-up `table`, the gain (1.0 = 1) and whether the
  // tone mapping's grid takes part (here a flat grid at the gain); the SBM
  // weight-mix conversion back from the colour block's output conversion
  // (the generation's calculators: negated offsets, the inverse matrix).
  virtual void CalcHPPGridLut(unsigned long ch, uint32_t capacity, uint8_t* data, uint32_t const* table,
                              uint32_t gain, bool ltmOn);
  virtual void CalcSBMwMixCSCOffset(int32_t const* in, int32_t const* out, int32_t* mixIn, int32_t* mixOut);
  virtual void CalcSBMwMixCSCCoeffs(int16_t const* coeffs, int16_t* mixCoeffs);
  // The exposure ratio of the frame the tone mapping compensates (the
  // metadata's, 1.0 when it gives none).
  static float LTMExposureRatio(sAlgoFrameMetaWendo const& m);
  virtual void VisionSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  void VisionRawResize(unsigned long ch, sAlgoFrameMetaWendo const& m);
  // The phase-detect path's output limits from the aspect of the image the
  // back end streams (output 1, else output 0, else the colour block's
  // third crop).
  void PDEOutputLimits(sAlgoWendoCh const& w, uint32_t* width, uint32_t* height) const;
  // Whether an input of `inW` x `inH` can feed those limits through the
  // back-end scaler; if not the path's enable is cleared (reported).
  bool PDEInputLargeEnough(unsigned long ch, uint32_t inW, uint32_t inH, uint32_t limW, uint32_t limH,
                           unsigned path);
  // The vision pre-scale's steps (shifts) from an input to the limits:
  // 0 when a limit is 0.
  static void PDEPreScaleSteps(uint32_t inW, uint32_t inH, uint32_t limW, uint32_t limH, uint32_t* sx, uint32_t* sy);
  // The depth-map output is off on this generation.
  virtual void DPMSetup(unsigned long ch);
  // The PDE path of a frame on the input VisionSetup chose (`width` x
  // `height`): pipeline 0 through the vision resizer, pipeline 1
  // (`useBES`) through the main scaler; the rectangle and sizes it leaves
  // in `rects`/`sizes` are the frame's processing windows (crops 10 and 11,
  // sizes 9 and 10). 1 when pipeline 0 was set up, else 0.
  virtual uint32_t PDESetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x, uint32_t width,
                            uint32_t height, bool useBES, sProcWindowRect* rects, sProcWindowSize* sizes);
  // The host's PDE enables (video path, still path).
  void PDEEnableChanged(unsigned long ch, bool video, bool still) override;
  virtual void BESSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void FDSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  virtual void HueMapSetup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* side, sFrameExtraInfo* x);
  // The frame's Bayer phase, format and geometry kept, the depth engine's
  // flags and offset, the pair's ticks, a second source's unity gains, the
  // bracket and output change marks,
  // the pair's field of view and host-metadata gathering.
  virtual void MiscSetup(unsigned long ch, sAlgoEntry* e);
  // MiscSetup's parts: the frame's format fields and geometry into the
  // descriptor, the pair's ticks at the ISP time code, and the unity gains
  // and identity matrix written into a second source's metadata.
  static void FrameFormatKeep(sAlgoControlChDescr& d, sAlgoFrameMetaWendo const& m, uint64_t word);
  void PairTicks(sAlgoControlChDescr& d);
  void SecondSourceGains(CBuffer* src, sAlgoFrameMetaWendo const& m);
  // The depth engine's flags and the channel's depth offset for a frame of
  // the kind (`still`) that skips the depth step or not.
  void DepthSetup(unsigned long ch, bool skip, bool still);
  // The pair's tick period: 250 ms of the ISP time code (6 a microsecond).
  static constexpr uint64_t kPairTickCodes = 250000ull * 6;
  // The frame's image sizes from its metadata and the channel's flags
  // (into the descriptor's `sizes`).
  virtual void ImageSizeSetup(unsigned long ch, sAlgoEntry* e);
  // The sizes on the multi-scale, noise and colour blocks.
  void ProcessingSizesProgram(unsigned long ch, sAlgoImageSizes const& s);
  // The frame's host metadata (refused sections reported once).
  virtual void UpdateHostMetaData(unsigned long ch, sAlgoEntry* e);
  virtual void UpdateProcWindow(unsigned long, sAlgoEntry*) {}
  // BESSetup's steps, in its order, over what they share (sBESFrame: the
  // channel, its scaler driver, the frame's record and kind, and what the
  // main output leaves for the later steps).
  struct sBESFrame;
  void BESReplayGeometry(unsigned long ch, sBESFrame& f, CBuffer* dst);
  void BESMainOutput(unsigned long ch, sBESFrame& f);
  void BESPyramidFromMain(sBESFrame& f);
  void BESMainRouting(sBESFrame& f);
  void BESHostAuxOutput(unsigned long ch, sBESFrame& f);
  void BESFullFrameWarp(unsigned long ch, sBESFrame& f);
  void BESPyramidFromColour(sBESFrame& f);
  void BESPyramidLevels(sBESFrame& f);
  void BESWarpLines(sBESFrame& f);
  void BESAuxRouting(sBESFrame& f);
  // The back end's mesh, zoom and host geometry (runs inside BESSetup).
  virtual void BESMeshSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  // BESMeshSetup's parts: the frame's mesh built (steps 3-7) and the
  // frame-information section written.
  void MeshBuild(unsigned long ch, bool stabilise, bool m3);
  void FrameInfoWrite(sAlgoWendoCh const& w, sAlgoFrameMetaWendo const& m, hostmeta::CHostMetaView const& host,
                      uint8_t kind, uint32_t rX, uint32_t rY);
  // The orientation of the channel's camera (0: the one whose frames are
  // stabilised; no service: 0).
  virtual uint32_t CameraOrientation(unsigned long) { return 0; }
  // The zoom of outputs 0 and 1 from the scaler crops and the front-end scaler.
  void BESZoomFactors(sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m, uint32_t* rx, uint32_t* ry);
  // The scaler-output section's head of the frame's output (format code,
  // version, size, extra lines, chroma offsets; the code and version only
  // on a frame not replayed).
  static void BESScalerOutputHead(sAlgoWendoCh const& w, hostmeta::CHostMetaView const& host, uint8_t kind,
                                  bool replay);
  // The scaler-output section's valid area of the frame's output and the
  // valid rectangles of outputs 0, 1 and 2 in output coordinates.
  void BESValidRects(unsigned long ch, sAlgoWendoCh& w, sAlgoFrameMetaWendo const& m,
                     hostmeta::CHostMetaView const& host, uint8_t kind);
  // The frame's distortion geometry for the scaler's output `in` scaled to
  // `outW` x `outH`: given to the scaler when it changed (or for a still),
  // which marks the mesh to be rebuilt, and unless the host set the
  // strengths, the largest strength the scaler allows for it becomes the
  // path's tile strength and the host's maximum.
  virtual void UpdateGDCMetaInfo(unsigned long ch, sAlgoFrameMetaWendo const& m, sAlgoRect const& in, uint32_t outW,
                                 uint32_t outH);
  // Whether the pipeline decimation service runs slot `slot` on `frame`,
  // its pattern advanced by `step` frames (a slot nobody configured runs
  // on every frame); without the service, `unserved`.
  virtual bool DecimationSlotReady(uint32_t slot, uint32_t frame, float step, bool unserved);

  // The groups, each its set-ups in order.
  void FrontGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  void RawGroup(unsigned long ch, CBuffer* src, CBuffer* dst, CBuffer* side, sFrameExtraInfo* x);
  void DemosaicGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  void ColourGroup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x);
  void MainProcessingDestSetup(unsigned long ch, CBuffer* src, sFrameExtraInfo* x);
  void UpdateMultiPassConfig(unsigned long ch, sAlgoEntry* entry, uint32_t flowType);
  // The pyramid step a multi-step frame needs when the pyramid output is
  // larger than half the image entering the back end.
  bool IsPyramidOutputLarge(sAlgoControlChDescr* d, sAlgoFrameMeta* meta);
  bool IsPyramidStepNeeded(sAlgoControlChDescr* d, sAlgoFrameMeta* meta) override {
    return IsPyramidOutputLarge(d, meta);
  }

  // --- Statistics. ---
  void FEStatProcess(unsigned long ch, CBuffer* const outputs[2], sAlgoEntry* entry);
  // The kind of a synchronised pair's frame in its record's sync word.
  static constexpr uint32_t kSyncKindPair = 2;
  // Whether the entry's frame is a synchronised pair's on a channel the
  // system configurator keeps in sync: its statistics also go on pin 15.
  static bool CompanionFrame(unsigned long ch, sAlgoEntry* entry);
  // Rearranges the window blocks of a copied statistics record in place
  // (the record's buffer holds `capacity` bytes): false when the header's
  // sizes do not fit it.
  static bool FEStatRearrange(uint8_t* record, uint64_t capacity);
  void DPCStatProcess(unsigned long ch, CBuffer* const buffers[2], sAlgoEntry* entry);
  // The raw scalers' phase-detection statistics (AFE0, FPC0, AFE1, FPC1;
  // any may be missing): each present plane's payload set to its size, the
  // frame's record given its phase-detection view, and one message on pin
  // 3 with the frame's metadata buffer and the two (AFE, FPC) pairs.
  void AFEStatProcess(unsigned long ch, CBuffer* const planes[4], sAlgoEntry* entry, uint32_t frame);
  // The HITH statistics to the LTM filter (pin 0): the buffer's header
  // built (`HITHHeaderBuild`), then posted with the frame's metadata and
  // its side buffer; a full pipe gives up its oldest message once; then
  // copied into the frame's host metadata (`HITHHostCopy`).
  void HITHStatProcess(unsigned long ch, CBuffer* buffer, sAlgoEntry* entry);
  // Writes the LTM filter's statistics descriptor (`sLTMStatsDescriptor`)
  // at the start of the HITH buffer's header, over the channel's HITH
  // layout: the thumbnail in section 0, the block histograms in section 1,
  // and, when the frame asked for the further HITH output (bit 6 of its
  // HITH enables), the image histograms of table 102 read into section 2.
  // An area the buffer does not hold is left out (address 0): the LTM then
  // runs the frame without statistics. False when the buffer cannot hold
  // the header.
  bool HITHHeaderBuild(unsigned long ch, CBuffer* buffer, sAlgoEntry* entry);
  // The HITH statistics of the frame in its host metadata, where the block
  // has the sections, each cut to what its section holds:
  //  - the thumbnail section: u16 the thumbnail region's width and height,
  //    the thumbnail bytes that follow, the values of one cell, 8 and 6
  //    (the grid), then the thumbnail (the HITH buffer's section 0);
  //  - the HITH statistics section: u32 the frame's HITH enables, the
  //    local histograms' blocks across | down << 16, the histogram bytes
  //    that follow, then the block histograms and the image histograms
  //    (sections 1 and 2, each when the frame has it), at most 9216 bytes.
  // A section that lies outside the block is refused with a line.
  void HITHHostCopy(unsigned long ch, CBuffer* buffer, sAlgoEntry* entry);
  static constexpr uint32_t kHITHHostHead = 12, kHITHHostStatistics = 9216;
  static constexpr uint16_t kHITHHostGridX = 8, kHITHHostGridY = 6;
  // The 4096-byte histogram of table 106 in a buffer of the channel's pool,
  // on pin 4.
  void RGBHistProcess(unsigned long ch, sAlgoEntry* entry);
  // The face detector's result record on pin 11, every p-th frame.
  void FDProcess(unsigned long ch, CBuffer* buffer, sAlgoEntry* entry);
  // The temporal filter's end of a frame of full statistics: unless the
  // filter is bypassed (bit 1 of `tfFlag`), while the host's TNR averaging
  // is on, the motion table becomes the running mean's weight for the
  // frames averaged so far (`MakeAverageMotiontable` with the count),
  // the count advances, the table is marked loaded and fixed (the next
  // frames' set-ups write it back and compute none), and the host's raw and
  // noise section says at `kTFAverageDone` (u32) whether the count has
  // reached the frames the host asked for (1) or not (0). With the
  // averaging off, the table is no longer fixed.
  void TFDoneProcess(unsigned long ch, sAlgoEntry* entry);
  static constexpr uint32_t kTFAverageDone = 0xAC;
  // The face detector's frame variance in the detector record of the
  // frame's request (no detector, no record or no request: 0).
  virtual uint32_t FDVariance(unsigned long ch, uint32_t request);
  // The tone-mapping map bytes behind the face maps, as the channel's face
  // detector gives them (no detector: 0).
  uint32_t TMEMapSize(unsigned long ch);
  // Posts `count` buffers on output pin `pin` of the channel (the pipe holds
  // one reference of each for the message): false when the pin is unbound
  // or the post failed. The extra data is the message id and the frame,
  // behind `leadLength` bytes of `lead` when the receiver's record opens it;
  // a 3A statistics message adds the frame's face field (`faceField`, its
  // three bits) as a third word behind them.
  static constexpr int32_t kNoFaceField = -1;
  bool PostBuffers(unsigned long ch, unsigned long pin, uint32_t type, unsigned count, CBuffer* const* buffers,
                   uint32_t frame, void const* lead = nullptr, uint32_t leadLength = 0,
                   int32_t faceField = kNoFaceField);

  // --- Flow requests. ---
  bool FlowCheck(unsigned long ch, unsigned status, char const* what);
  void SectionHandOver(unsigned long ch, sAlgoFrameMetaWendo const& m, bool still);
  void FrameDataBuild(unsigned long ch, sAlgoEntry* entry, bool still, sFlowBaseAlgDataInfo* out);
  void StatsRecordBuild(unsigned long ch, unsigned i, sFlowBaseStatsBufferInfo* out);
  sFlowBaseVisProcDmaDstConfigInfo VisRecord(unsigned long ch, bool still);
  uint32_t OptionalDstMask(unsigned long ch, uint32_t m, bool still);
  sFlowBaseInputConfig InputRecord(unsigned long ch, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  void ReplayOverrides(unsigned long ch, sFlowBaseInputConfig& in);
  bool VideoSetup(unsigned long ch, sAlgoEntry* entry, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f);
  bool Stream34(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f, uint8_t const* sent,
                bool still, bool setUp);
  void VideoTail(unsigned long ch, sAlgoEntry* entry, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f,
                 bool setUpRan);
  void DmaEnables(unsigned long ch, IAlgoControlFlow* f, bool still);
  sFlowBaseOutStrmConfig YccStream(unsigned long ch, uint8_t old) const;
  // SendReqToStillFlow's steps: the scaler's stream, the frame sent to a
  // still flow already set up or set up on its first frame (false: refused),
  // the pass and step modes, and the outputs' tail.
  sFlowBaseOutStrmConfig StillScalerStream(unsigned long ch, bool useYcc, uint8_t oldMask) const;
  bool StillUpdate(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f, sFlowBaseAlgDataInfo const& data,
                   uint32_t mask, bool useYcc);
  bool StillSetUp(unsigned long ch, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f, sFlowBaseAlgDataInfo const& data,
                  uint32_t mask, bool useYcc);
  void StillModes(unsigned long ch, sAlgoEntry* entry, sAlgoFrameMetaWendo const& m, IAlgoControlFlow* f, bool useYcc);
  void StillTail(unsigned long ch, IAlgoControlFlow* f);
  // The hue map's destination on a step 0 (0 with a zero decimation).
  sFlowBaseHueMapDstConfig HueMapRecord(unsigned long ch, sAlgoFrameMetaWendo const& m) const;

  // The pass and step of the frame being processed, from the base's state.
  void FrameStateSync(unsigned long ch);
  // The frame's metadata fields (zeros for a buffer without the whole
  // record), and a checked view of its host metadata.
  static sAlgoFrameMetaWendo MetaW(sAlgoEntry const* entry);
  // A set-up's metadata buffer's part of the algorithm control (zeros for
  // a buffer without the whole record), and its host metadata buffer as the
  // view.
  static sAlgoFrameMetaWendo MetaOf(CBuffer const* meta);
  // Whether the capture's own vision resizer took the frame or takes the
  // one after it (the capture made the record and says so): vision unit 0
  // is the resizer's while the frame's job runs.
  static bool CaptureResizedVision(CBuffer const* meta);
  // The frame's format word: the capture's output descriptor (bits 0-7 the
  // first pixel, 16-23 the pixel format, 32-35 the packing, 36-39 the
  // companding); 0 when the capture made no record.
  static uint64_t FormatWordOf(CBuffer const* meta);
  // The frames the decimation patterns advance by on the frame: the
  // capture's step (1.0 when the capture made no record).
  static float DecimationStepOf(CBuffer const* meta);
  static hostmeta::CHostMetaView HostMetaOf(CBuffer const* host);
  // Writes a field of this generation's part (`offset` from the part's
  // start) back into the metadata buffer, when the buffer holds the record
  // and the field lies inside the part.
  static void MetaWriteBack(CBuffer* meta, size_t offset, void const* value, size_t size);
  // The frame's kind: 2 processed for the still output, 3 keeps the
  // previous frame's sizes and formats (the flow types of those frames),
  // 1 every other frame.
  static uint8_t FrameKind(sFrameExtraInfo const* x);
  hostmeta::CHostMetaView HostMeta(sAlgoEntry const* entry) const;
  static CBuffer* Slot(sAlgoEntry const* entry, unsigned slot);
  // Reports the host sections a view refused that the channel has not
  // reported yet.
  void HostRefusals(unsigned long ch, hostmeta::CHostMetaView const& v);
  // Pass and step modes outside the count tables count as 0 (reported).
  uint32_t PassModeOf(uint32_t mode, char const* where);
  uint32_t StepModeOf(uint32_t mode, char const* where);
  IAlgoControlFlow* VideoFlow(unsigned long ch) const { return mChDescr[ch].hVideoFlow; }
  IAlgoControlFlow* StillFlow(unsigned long ch) const { return mChDescr[ch].hStillFlow; }

  sAlgoWendoCh* mW = nullptr;
  IAlgoDistortion* mDist = nullptr;
  CAlgoDistMultiPort mDistPort;
  CDistDrv* mDistDrv = nullptr;
  float mPDEGdcStrength = 0.0f;
  uint32_t mMsgCounter = 0;

  // The synchronised-output handle the set-up passes on.
  uint64_t mFlowSync = 0;
  // The super-wide camera's calibration as the sensor gave it.
  sAlgoSWideDistCal mSWideDistCal = {};
  // The PDE input of channel 4 while it streams output 1: a fixed size
  // whose value this filter is not given (zero leaves that PDE path off).
  uint32_t mPDEChannel4Size[2] = {0, 0};
  // The face detector's commands (178-183).
  unsigned int FDCommand(uint32_t code, uint8_t* args, unsigned long length);
  // The tone curve frozen for held sequences: the tone-curve filter's
  // payload (the 257-entry curve first), at most kFrozenCurveWords.
  static constexpr uint32_t kFrozenCurveWords = 1024;
  uint16_t mFrozenToneCurve[kFrozenCurveWords] = {};
  // The channel whose exposure a held sequence's other channels follow.
  unsigned long mLTMRefChannel = 0;
  // The cameras of a held sequence share the reference channel's tone
  // mapping (no command or property writes it: it stays off).
  uint8_t mLTMShared = 0;

 private:
  void Defaults(unsigned long ch);
  // Lets the channel's tone-mapping data and HPP grid go (channel stop,
  // destruction).
  static void ReleaseToneMapping(sAlgoWendoCh& w);
  // Lets the channel's meshes and warper buffer go.
  // Channel 0's PDE warp from lens pair 0's static table: true with the
  // mesh built and the warp on; false (nothing held) without a driver,
  // table, mesh buffer or mesh.
  bool PDEWarp(sAlgoWendoCh& w, IAlgoBESDriver* b, CDistDrv* drv, sBTRect const& crop, uint32_t outW, uint32_t outH);
  static void ReleaseMeshes(sAlgoWendoCh& w);
  void DistortionLookUp(unsigned long ch);
};

// The static record of a camera from the distortion multi-driver: 0 when
// found (or taken from the multi-driver's own calibration).
uint32_t GetDistortionStaticByCam(IAlgoDistortion* multi, uint32_t camera, double* out, uint32_t count);
