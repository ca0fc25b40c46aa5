// The dual-stream channel controller: one object for every camera channel
// of a hardware with two front ends (channels 0 and 3 on front end 0,
// channels 1 and 2 on front end 1) sharing one back end. It adds to the
// base controller a record per channel (sDSCChannelInfoPluv), the channel
// life cycle (set-up, reset, configuration apply, start, stop, tear-down),
// the dual-stream state machine that starts and stops each stream as the
// other stream's state allows, zoom, scaler sizing, output and processing
// settings, multi-camera sessions and the statistics windows.
//
// The objects it drives (flow graph, capture, statistics and 3A filters,
// processors, services) are reached through CDSPorts. The newest
// generation (CDSControllerWendo) derives from it; this class is never
// built alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/ds_controller.h"
#include "camera/ds_geometry.h"
#include "camera/ds_ports.h"
#include "camera/projector_records.h"

// The dual-stream state machine's states and events.
namespace dsfsm {
constexpr int kStates = 18, kEvents = 14, kTransitions = 92;
enum eEvent : int {
  kS0Start = 0, kS0Stop = 1, kS0StopStandby = 2, kS1Start = 3, kS1Stop = 4, kS1StopStandby = 5,
  kS0RawStart = 6, kS0RawStop = 7, kS1RawStart = 8, kS1RawStop = 9, kS0DmaStart = 10, kS1DmaStart = 11,
  kS0ContextSwitch = 12, kS1ContextSwitch = 13,
};
// One transition of the table: state, event, destination and the action's name.
struct sTransition {
  int state, event, destination;
  char const* action;
};
extern sTransition const kTable[kTransitions];
// The destination of (state, event), or -1 when the table has none.
int Destination(int state, int event);
}  // namespace dsfsm

// The six values the tuning service derives for side-by-side processing.
struct sSbsDerived {
  uint8_t flag = 0, first = 0, second = 0;
  uint16_t values[3] = {};
};

struct sDSCChannelInfoPluv {
  // Filters set at channel set-up (tokens of the flow graph's objects).
  uint8_t hasFEStat = 0, hasDPC = 0, hasVisionResize = 0;
  // The temporal filter.
  uint8_t tfEnabled = 0, tfConfigByte = 0;
  uint8_t channelEnable[2] = {};  // the second is the Bayer window-5 enable
  uint8_t spare = 0;
  uint16_t tfConfig[2] = {};
  uint64_t tfReference = 0;  // the reference frame's address, 0 when none
  uint32_t tfMode = 0;
  uint8_t motionHistoryRunning = 0;
  uint32_t tfStride = 0, tfSecondWord = 0;
  uint64_t motionHistory = 0;
  // Statistics window fractions (x, y, width, height) and two divisors.
  uint16_t statGrid[4] = {}, statWindow[2] = {};
  uint32_t statPixelOutputSource = 0;
  uint8_t pendingCsc = 0, pendingColorHist = 0, pendingGamma = 0;
  uint8_t snfEnabled = 0;  // the spatial noise filter runs
  uint16_t radialGainScale = 0;
  uint8_t radialGainsSet = 0;   // the host gave the spatial filter's radial gains
  uint8_t luxTableSet[5] = {};  // the host set lux-adaptation table k
  uint8_t tileGdc = 0;          // tile distortion correction asked on
  uint8_t rawAverage = 0;
  uint32_t localHistSuspend = 0;
  sBTRect visionInputCrop;
  uint16_t visionOutWidth = 0, visionOutHeight = 0;
  uint32_t visionOutFormat = 0;
  uint32_t dataFile18[2] = {};

  // The base record's words of this generation.
  uint32_t hostFlowType = 0xFFFFFFFFu, forcedFlowType = 0xFFFFFFFFu, selectedFlowType = 1;
  uint16_t afFdWindow = 0xFFFF;
  uint16_t zoomBase = 0x100;
  uint8_t sbsOverride = 255, dualRescaleRequest = 0, dualRescale = 0;
  uint8_t localHistRequest = 0;
  uint8_t forcedRaw = 0, rawOutput = 0, afStatConfig = 0, cameraProcessingConfig = 0;
  uint8_t standby = 0, standbyRequest = 0;
  // The channel's start has the motion capture running (its stop stops
  // it once: the capture's starts nest).
  uint8_t motionCaptureStarted = 0;
  // The channel's colour back end works in tiles: its start asks the flow
  // graph for the tile buffers.
  uint8_t clrBeTile = 0;
  uint64_t contextSwitchParams = 0;
  uint32_t rawReprocessMode = 0;
  uint32_t connectionType = 0;
  uint16_t blackLevel = 0;
  uint32_t whiteLevel = 0;
  uint16_t frameRate = 0;  // 8.8
  uint32_t sensorConfig = 0;
  uint32_t staticDpcSource = 0, alternativeConfig = 0xFFFF;
  sSbsDerived sbsDerived;

  // Zoom and crops.
  uint16_t zoomFactor[3] = {1024, 1024, 1024};
  uint32_t pendingZoom = 0;
  uint16_t cropRequest = 0, cropValues[2] = {};
  uint8_t forcedCrop = 0;
  uint32_t zoomSequence = 0;
  uint16_t fovRatio = 1024, switchOver = 1024;
  dsgeo::sCropOption cropOption;
  sBTRect fesCrop, fesCropCopy, besInput[2], besCrop[2], besCropCopy[2], auxCrop[3], yccCrop, region1, region2;
  uint16_t fesOutWidth = 0, fesOutHeight = 0;
  uint8_t fesSizeSet = 0, sbs = 0, yccCompression = 0, verticalSecondStageOff = 0;
  uint8_t region1Set = 0, region2Set = 0, outEnabled[3] = {};
  uint32_t outWidth[3] = {}, outHeight[3] = {};
  // The host's crop requests (BES crops 0 and 1, the YCC crop) in the
  // FES configuration they were asked in.
  sBTRect request[3];
  uint8_t requestSet[3] = {};
  sBTRect refFesCrop;
  uint16_t refFesOutWidth = 0, refFesOutHeight = 0;
  uint8_t yccTileAlign = 0;
  uint16_t fesWidthCopy = 0;  // the last FES output width set
  // The row stride of the channel's buffer input: non-zero when the
  // channel takes its input from buffers rather than from its sensor.
  uint32_t bufferInputStride = 0;
  // The lens-shading crop, sent with the crop regions while the flag is
  // set: the shading mode, the binning shifts (horizontal, vertical) and
  // the sensor's offsets (x, y) on the full frame.
  uint8_t lscCropEnable = 0;
  uint32_t lscMode = 0;
  uint8_t binningShift[2] = {};
  uint32_t sensorOffset[2] = {};
  // The YCC outputs as the host configured them (0x0B06, 0x0B0E): the
  // row strides, the height, pixel format and colour range.
  uint32_t yccStride = 0, yccHeight = 0, yccFormat = 0, yccRange = 0, yccCaptureStride = 0;
  // An output configuration not yet applied; extra output windows to send.
  uint8_t outputConfigPending = 0, extraWindowsPending = 0;
  // The YCC capture output's crop (0x0B11) and whether the host set it.
  sBTRect yccCaptureCrop;
  uint8_t yccCaptureCropSet = 0;
  uint8_t pendingMultiCamZoom = 0;
  uint16_t multiCamEntry[4] = {};
  // The channel command switches the controller keeps: the central field
  // of view (0x0812), the video stabilisation (0x4700), the two video-HDR
  // flags (0x1006) and the auxiliary scaler's cascade (0x0816), with which
  // a zoom goes as a one-entry multi-camera zoom.
  uint8_t cfov = 0, stabilisation = 0, vhdr[2] = {}, auxSclCascade = 0;

  // Statistics windows (thousandths), indexed by window number; the
  // exposure table by host index + 4.
  dsgeo::sNormRect aeWindows[8], awbWindows[4], afWindows[16];
  uint8_t afWeights[16] = {};
  uint8_t lastFocusNow[44] = {};  // the last focus-now record, whole
  uint16_t afFaceWindow = 0xFFFF;  // the face window index (all ones: off)
  uint8_t fesAdjust = 0;           // the FES re-sized to the host's crops
  // Bracketing: the tag (bits 0-3 the burst counter, 16 exposure brackets
  // armed, 17 frame history asked, 18 up kept), the lens mode a bracket
  // sets (1 or 8), the host's focus deltas record (count at +12, A at +14,
  // B at +38).
  uint32_t bracketingTag = 0, bracketFocusMode = 0;
  uint8_t focusDeltas[64] = {};
  // The buffers a general-processing request linked: input, parameters,
  // output metadata, outputs 0-4.
  class CBuffer* gpBuffers[8] = {};
  uint8_t lastZoomCommand[16] = {};
  uint16_t tileColumns = 0, tileRows = 0;
  dsgeo::sNormRect tileRegion;
  dsgeo::sNormRect rowColWindow;
  uint8_t rowColEnable = 0, localHistEnable = 0, lscTableLoaded = 0, component4 = 0;
  uint8_t scalerBypass = 0, statShift[2] = {}, horizontalDouble = 0;
  uint32_t statInputWidth = 0, statInputHeight = 0;
  uint8_t statWindowsSet = 0;
  // The statistics filter's conversions as the host set them.
  uint8_t csc[60] = {}, csc2[42] = {}, colorHist[60] = {};
  uint16_t gamma[257] = {};
  uint8_t edgeMap = 0, secondaryStats = 0, secondaryBinding = 0;
};

// The projector's usage counters, in the order the capture fills them.
struct sProjectorUsage {
  uint32_t dh, dl, sh, sl, fl, pa, pb, sd, cd[4];
};

// What a bracket hands the exposure filter: the burst's planned frames.
struct sAEBracketingParams {
  static constexpr unsigned kBrackets = 12;
  uint32_t mode = 0;
  uint8_t multi = 0, manual = 0, rgbIrPair = 0;
  uint32_t maxIntegration = 0;
  uint16_t maxGain = 0, gb = 0;
  uint8_t count = 0;
  union {
    struct {
      uint16_t a[kBrackets], b[kBrackets];
    } bias;
    struct {
      uint32_t exposureA[kBrackets];
      uint16_t gainA[kBrackets];
      uint32_t exposureB[kBrackets];
      uint16_t gainB[kBrackets];
      uint32_t extra[kBrackets];
    } manual;
  } perBracket{};
  int16_t deltaA[kBrackets] = {}, deltaB[kBrackets] = {};
  // The tail: the projector modes, or (from its start) the projector
  // pattern brackets' fields (face authentication).
  union {
    ProjectorMode projector[kBrackets]{};
    struct {
      uint32_t code[kBrackets];
      uint16_t seed, spare;
      uint32_t power, power2;
      uint16_t probe[kBrackets], order[kBrackets];
    } pattern;
  };
};
// The exposure filter takes the record's bytes as they lie: the head
// through the count in 20 bytes, the per-bracket area, the focus deltas,
// the tail.
static_assert(offsetof(sAEBracketingParams, perBracket) == 20 && offsetof(sAEBracketingParams, deltaA) == 212 &&
                  offsetof(sAEBracketingParams, projector) == 260 && offsetof(sAEBracketingParams, pattern) == 260 &&
                  sizeof(sAEBracketingParams) == 1124,
              "the bracket record's layout");

// A unified bracket as the exposure filter takes it.
struct sAEUnifiedBracketingParams {
  uint32_t mode = 0;
  uint8_t multi = 0, irSlave = 0, count = 0;
  uint8_t masterETp[12] = {}, masterCTp[12] = {}, masterSfRM[12] = {};
  uint16_t masterER[12] = {}, masterSfR[12] = {};
  uint8_t slaveETp[12] = {}, slaveCTp[12] = {}, slaveSfRM[12] = {};
  uint16_t slaveER[12] = {}, slaveSfR[12] = {};
  uint32_t slavePattern[12] = {};
};
static_assert(offsetof(sAEUnifiedBracketingParams, masterER) == 44 && offsetof(sAEUnifiedBracketingParams, slaveETp) == 92 &&
                  offsetof(sAEUnifiedBracketingParams, slaveER) == 128 &&
                  offsetof(sAEUnifiedBracketingParams, slavePattern) == 176 && sizeof(sAEUnifiedBracketingParams) == 224,
              "the exposure filter takes the unified record's bytes as they lie");

// A multi-camera unified bracket as the exposure filter takes it: the
// host's camera blocks (channel, then 12 frames of 28 bytes), the infrared
// camera's first values turned into pattern codes.
struct sAEMultiChUnifiedBracketingParams {
  static constexpr unsigned kCameras = 3, kBlock = 340;
  uint32_t mode = 0;
  uint16_t cameras = 0, count = 0;
  uint8_t blocks[kCameras][kBlock] = {};
  uint8_t multi = 0;
};
static_assert(offsetof(sAEMultiChUnifiedBracketingParams, blocks) == 8 &&
                  offsetof(sAEMultiChUnifiedBracketingParams, multi) == 1028 &&
                  sizeof(sAEMultiChUnifiedBracketingParams) == 1032,
              "the exposure filter takes the multi-camera record's bytes as they lie");

// The projector repeat sequence as the exposure filter takes it.
struct sAEProjectorRepeatSequenceParams {
  uint8_t count = 0, flood = 0, multi = 0;
  uint32_t pattern[12] = {};
};

// What a zoom hands the capture (sZoomParam): the crops of one frame.
struct sZoomParam {
  uint32_t sequence = 0;
  uint16_t cropValues[2] = {};
  sBTRect fesCrop, besCrop[2], outputCrop[3], statWindow;
};

// A sync group of a multi-camera zoom (sSyncGroupZoomFactor): channels
// whose crops change at the same frame, each with its BES, auxiliary and
// YCC factors and its entry's output-selector byte.
struct sSyncGroupZoomFactor {
  static constexpr unsigned kMembers = 4;
  struct sMember {
    uint16_t channel = 0;
    uint16_t factors[3] = {};
    uint8_t selector = 0;
  };
  uint16_t count = 0;
  sMember members[kMembers];
};

class CDSControllerPluv : public CDSController {
 public:
  // Controller words for the action in progress.
  CDSControllerPluv(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManagerSynch* poolManager,
                    unsigned long channelCount, bool printEnabled, bool flagB, uint32_t boardId, CDSPorts* ports);
  ~CDSControllerPluv() override;

  sDSCChannelInfoPluv* Pluv(unsigned long channel) { return channel < ChannelCount() ? &pluv[channel] : nullptr; }
  uint32_t BoardId() const { return boardId; }
  CDSPorts* Ports() { return ports; }

  // Life cycle.
  int Reset() override;
  int Resume() override;
  int Start() override;
  int Stop() override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  int ChannelReset(unsigned long channel, int mode) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  void ContextSwitchNotificaiton(unsigned long channel, void const* params) override;
  // The channel's notification pipe, also bound to its capture's
  // notification output (the flow graph's BindNotificationChannel); a
  // focus driver's failure (notification 2), once the host has it, resets
  // the channel's focus device; any other notification needs nothing.
  void NotificationPipeInstall(unsigned long channel, CPipe* pipe) override;
  int NotificationAckProcess(unsigned long channel, int notification) override;
  void DMAInfo() override;

  virtual int ChannelConfigurationApply(sDSCChannelInfo* info);
  virtual int FlowConfigurationApply(sDSCChannelInfo* info);
  int SecondaryStatPipeSetup(sDSCChannelInfo* info);
  virtual int DefaultConfigurationSetup(sDSCChannelInfo* info);
  int UpdateSetFileParams(unsigned long channel);
  int ProcessingPipeInit(unsigned long channel, int mode);
  // The sensor's defect tables to the Bayer processor (kinds 3 and 0) and
  // the defect-pixel filter.
  int StaticDPCSetup(sDSCChannelInfo* info);
  void DetermineFlowType(sDSCChannelInfo* info) override;
  // The two stream flags: the host's override, else the tuning's for the
  // sensor configuration, frame rate and flow type, else none.
  void StreamFlagsSet(sDSCChannelInfo* info, uint32_t type);
  static uint32_t GetCTFDataBitDepth(uint32_t pixelFormat);
  int ContextSwitchNotificaitonProcess(unsigned long channel, uint64_t params);
  int RawReprocessEnable(unsigned long channel, bool enable) override;
  int RawReprocessConfigurationApply(sDSCChannelInfo* info);
  // The base controller's part of both: the outputs, the crops with the
  // statistics windows, the static defect tables (traces 429-431).
  int BaseConfigurationApply(sDSCChannelInfo* info, bool raw);
  // The newest generation's steps around a start and a stop (none here).
  virtual void PreCameraStartConfig(sDSCChannelInfo*) {}
  virtual void PostCameraStopConfig(sDSCChannelInfo*) {}
  virtual void SensorInterfacesConfig(sDSCChannelInfo*) {}

  // The dual-stream state machine.
  // Creates the machine in state 0 (the newest generation's constructor
  // does, with the framework's registry present).
  void MachineCreate();
  int FsmState() const;
  unsigned long currentChannel = 0, stream0Channel = 0, stream1Channel = 1, stoppingChannel = 0;
  // Runs one action of the table by name on the current channel: its result.
  int RunAction(char const* action);

  // Multi-camera sessions.
  void EnableMultiCamSession(bool on, uint8_t const* record) override;
  // The session-create command must hold its count's entries: 0, or -1
  // (nothing done) for more than 3 sessions, mask bits past the channels
  // or a record too short.
  int MultiCamSessionCreate(uint8_t const* record, uint32_t length);
  // The sessions' part in the back end: the frame history's synchronisation
  // (property 0xD01) and session record, the algorithm control's ordered
  // outputs of the main session's members. A session made before the back
  // end (`BackEndReady` false) reaches it when the back end is made.
  void SessionBackEndApply();
  virtual bool BackEndReady() const { return true; }
  uint8_t sessionBytes[6] = {255, 255, 255, 255, 255, 255};
  uint32_t sessionMembers[3] = {};
  uint32_t sessionCount = 0;
  bool sessionActive = false, pair23 = false;

  int PropertyWrite(unsigned long channel, uint32_t id, uint32_t value) override;
  int PropertyRead(unsigned long channel, uint32_t id, uint32_t* value) override;

  // Zoom.
  dsgeo::sZoomInput ZoomInput(unsigned long channel);
  // The mapping's question to the channel's tuning (context: the
  // controller).
  static void TuningOriginLimit(void* context, uint32_t channel, uint32_t f, uint32_t* ox, uint32_t* oy);
  int ProcessZoomCommand(uint8_t* record, uint32_t length, bool flag);
  int ApplyZoomFactor(unsigned long channel, uint16_t const factors[3], bool fromConfiguration, bool flag,
                      uint16_t const* cropValues, bool perOutput);
  int Set1xZoomFactor(unsigned long channel) override;
  // The processing windows of this generation's record on top of the
  // base's: the FES crop (crop 2) and output (size 1), the BES crops
  // (crops 3 and 4), the YCC crop (crop 6).
  void ProcWindowRequest(sDSCChannelInfo const* record, sProcWindowRect (&crops)[CProcWindowService::kCrops],
                         sProcWindowSize (&sizes)[CProcWindowService::kSizes]) override;
  // The windows of the mask bits recorded for frame 0 with this
  // generation's flags (side-by-side, dual rescale); a zoom's windows
  // from its mapping: crop 0 the sensor's crop, 1 the ISP input's, 2 the
  // FES crop, 3 and 4 the BES crops, 6 the YCC crop and 14 output 0's
  // zoom crop at `outputFactor`.
  void ProcWindowsRecord(unsigned long channel, uint32_t cropMask, uint32_t sizeMask);
  // This generation's processing-window flags: side-by-side, and the
  // dual rescale shifted by 8.
  uint32_t WindowFlags(unsigned long channel) const {
    return channel < ChannelCount() ? pluv[channel].sbs | (static_cast<uint32_t>(pluv[channel].dualRescale) << 8) : 0;
  }
  void ZoomWindowsRecord(unsigned long channel, dsgeo::sZoomResult const& mapped, uint32_t cropMask,
                         uint32_t outputFactor);
  int FlowBind(sDSCChannelInfo* info, bool bind) override;
  int FlowPoolUnbind(sDSCChannelInfo* info, unsigned long id) override;
  // The flow graph's whole-graph set-up and tear-down steps, and the
  // controller's trace marks, through the ports.
  int FlowOperation(char const* operation) override {
    return static_cast<int>(Port("CImageFlow", operation, {}));
  }
  void TraceMark(uint32_t event) override { Trace(event); }
  // The face-detection moves on the channel's flow graph.
  int FaceDetectionFlow(unsigned long channel, char const* operation, uint32_t mask) override;
  // The graph's face filter takes its own channel's frames only.
  bool FaceDetectionServed(unsigned long channel) override;
  // The capture's local raw outputs for the stream about to start: the
  // graph's local raw buffers sized for the largest frame they must hold
  // (none unless the stream writes raw locally or a context switch needs
  // them), in the common pool for the synchronised group's master; then the
  // split-PD and the secondary frames' buffers the configuration wants. The
  // last buffer request's status (the capture's secondary-frame set-up
  // after a successful one), 0 when none was made.
  int ImageCaptureInit(sDSCChannelInfo* info);
  // The local raw outputs for frames of W x H: `count` buffers, and
  // `extra` full-height ones when the stream's are half height.
  int LocalRawOutEnable(sDSCChannelInfo* info, uint64_t W, uint64_t H, uint64_t count, uint64_t extra, bool master);
  // A start that fails once the channel's capture was started gives back
  // what the start took, so that the channel holds nothing: the capture
  // stopped (its metadata buffers back in their pool), the local raw
  // buffers had so far, the motion capture and the lens's channel, the
  // sensor's power, and the pyramid unless another started channel
  // shares it. `lens`: the lens controller's channel was started.
  void StartUndo(sDSCChannelInfo* info, bool lens);
  // The auxiliary scaler's pyramid goes back unless another started
  // channel than `channel` shares it.
  void PyramidRelease(unsigned long channel);
  // The channel's filters the channel commands reach through their ports
  // (the focus filter, the blur measure), taken from the graph into the
  // channel's record at set-up; `take` false lets them go (tear-down).
  void ChannelFiltersGet(sDSCChannelInfo* info, bool take);
  // The base controller's lens-shading defaults of a channel with a
  // lens-shading filter: shading on, operation mode 0, CCT filter 1 and
  // threshold 50, convergence speeds 64 and 256, the adaptive shading off
  // with method 1, each applied at once. 0.
  int DefaultSetupLSC(unsigned long channel);
  // The exposure defaults: stability 8, EV-minus limits 2083 and 7692 and
  // the sensor tuning's lux calculation; the status of the last exposure
  // call.
  int DefaultSetupAE(unsigned long channel);
  // The white-balance defaults of a channel with the filter (else 0): the
  // module's calibration biases, one pre-flash run and the gains under the
  // flash (6816, 4096, 6464); the status of the last.
  int DefaultSetupAWB(unsigned long channel);
  // The focus defaults: the sensor tuning's peak-tracking speed table into
  // the channel's focus filter (when the channel has both). 0.
  int DefaultSetupAF(unsigned long channel);
  // The tone curve's defaults: the sensor tuning's exposure limits as its
  // properties 0xA21 and 0xA22, when the tuning gives them. 0.
  int DefaultSetupToneCurve(unsigned long channel);
  int DepthOutOfBoundEnable(unsigned long channel, bool on) override;
  // The graph's face-detection output (pool 2) and depth metadata (28)
  // sizes; 0 when the graph does not answer.
  uint32_t FlowPoolSize(unsigned long channel, unsigned long index) override {
    uint64_t const size = Port("CImageFlow", index == 2 ? "FDBufferOutputSize" : "GetDepthMetaDataBufferSize", {channel});
    return size <= 0xFFFFFFu ? static_cast<uint32_t>(size) : 0;
  }
  void ProcessMulitCamZoomCommand(uint8_t const* record, bool const* selectors) override;
  // One sync group: its members' crops to the capture in one record, then
  // each member's pending factors (not streaming), windows and log line.
  // -1 for a group of no member, of more than four or naming a channel
  // past the last (nothing sent), else the capture's answer. The apply
  // step hands each member's mapping to `mapped` when given (room for
  // four), so the windows are recorded from the same mapping.
  int ProcessSyncGroupZoomCommand(sSyncGroupZoomFactor const& group);
  int ApplySynchronziedZoomFactor(sSyncGroupZoomFactor const& group, dsgeo::sZoomResult* mapped = nullptr);
  bool SyncGroupValid(sSyncGroupZoomFactor const& group) const;
  sZoomParam lastZoom;  // the record the capture got last

  // Scaler sizing and crops.
  dsgeo::sFesRequest FesRequest(unsigned long channel);
  int ProcessFESSizeCommand(unsigned long channel, uint32_t width, uint32_t height);
  int ProcessFESCropCommand(unsigned long channel, sBTRect const& rect);
  int ProcessBESCropCommand(unsigned long channel, sBTRect const& rect, unsigned long scaler);
  int OptimizeFESSize(unsigned long channel);
  int ProcessYCCCropCommand(unsigned long channel, sBTRect const& rect);
  // A host crop request (0, 1: the BES crops, 2: the YCC crop) kept in the
  // present FES configuration's coordinates: -1 for a channel or kind past
  // the last.
  int CropRequestSet(unsigned long channel, unsigned kind, sBTRect const& rect);
  // The FES output re-sized to the requests, and each request sent again
  // in the new FES output's coordinates.
  int ApplyFESAdjustment(unsigned long channel) override;
  bool FESAdjustEnabled(unsigned long channel) override { return channel < ChannelCount() && pluv[channel].fesAdjust; }
  void ComputeSinglePipelineMaxFESOutputSize(unsigned long channel, uint32_t* width, uint32_t* height);
  int OutputConfigSet(sDSCChannelInfo* info) override;
  int OutputCropSet(sDSCChannelInfo* info);
  // One output's crop (0-2): -1 past the YCC output.
  int OutputCropSet(sDSCChannelInfo* info, unsigned long output) override;
  int CropRegionSet(sDSCChannelInfo* info);
  // A zoom record's crops from a mapping: the FES crop, the BES crops, the
  // outputs' crops at their factors and the statistics window.
  void ZoomRecordFill(sDSCChannelInfo const* info, dsgeo::sZoomResult const& m, uint32_t const factors[3],
                      bool perOutput, sZoomParam* record) const;
  // The channel's "YCCProcDMA" pool for a buffer input of that height and
  // row stride: two planes, the luma and the half-height chroma.
  uint32_t YccProcDmaConfigure(sDSCChannelInfo* info, uint32_t height, uint32_t stride);

  // Output and processing settings.
  virtual int UpdateLTMParam(unsigned long channel, sBTRect const& rect);
  virtual int ProcWindowRegionSet(unsigned long channel, uint32_t flag);
  int OutputColorRangeConfig(sDSCChannelInfo* info, uint32_t mode, unsigned long output);
  int TemporalFilterStart(unsigned long channel, uint32_t width, uint32_t height, bool shared);
  int TemporalFilterStop(unsigned long channel, uint32_t width, uint32_t height);
  // The motion history has no buffer of its own in this generation: both
  // answer 0 and do nothing.
  int TemporalFilterMotionHistoryStart(unsigned long, uint32_t, uint32_t) { return 0; }
  int TemporalFilterMotionHistoryStop(unsigned long, uint32_t, uint32_t) { return 0; }
  // A raw frame's shared metadata (`size` bytes) into the channel's
  // crops: legacy layouts normalised in place, the preview selector taken
  // from version 1852 on, and with `force` (or sizes that differ from the
  // channel's) the crops set from it. 0, or 0xFFFFFFFF (nothing read or
  // written) when the capture section does not lie wholly inside the
  // buffer.
  uint32_t RawReprocessConfigurationUpdate(sDSCChannelInfo* info, uint8_t* metadata, uint32_t size,
                                           bool force) override;
  // Whether raw-reprocess metadata of `version` with producer text `text`
  // is of the legacy layout.
  static bool LegacyMetadata(uint32_t version, char const* text, uint32_t textLength);

  // Statistics windows.
  dsgeo::sStatGeometry StatGeometry(unsigned long channel);
  virtual int FEStatPipeInit(unsigned long channel, uint32_t configuration, unsigned long statChannel);
  int StatWindowsSet(unsigned long channel, unsigned long statChannel);
  int LocalHistogramWindowSet(unsigned long channel, unsigned long statChannel);
  // The statistics filter's windows for a zoom whose preview scaler crops
  // `previewCrop` (front-end output pixels): one record (the filter's zoom
  // update); the filter's status.
  int StatZoomUpdate(unsigned long channel, sBTRect const& previewCrop);
  // The front-end thumbnails' block layout for an input of `width` x
  // `height`; false (the thumbnails off) for an input too small or
  // without a layout.
  bool ThumbnailBlocks(uint32_t width, uint32_t height, dsgeo::sLTMGrid* blocks);
  // The window commands (record and its length; the disposition word gets
  // 2 for a rejected window or no configuration): their result.
  int AEWindowSet(uint8_t* record, uint32_t length, uint32_t* disposition);
  int AWBWindowSet(uint8_t* record, uint32_t length, uint32_t* disposition);
  int WindowGet(uint8_t* record, uint32_t length, uint32_t* disposition, bool exposure);
  int RowColSumEnable(uint8_t* record, uint32_t length);
  // The statistics commands by id (the windows, tiles, row/column sums,
  // scaler crops, camera-control region, the statistics filter's
  // conversions, histograms and pixel outputs): the record is checked for
  // its command's length and channel first (-1, nothing written). False in
  // `handled` for an id that is not one of them.
  int StatisticsCommand(uint8_t* record, uint32_t length, uint32_t* disposition, bool* handled);
  int TileRegionSet(uint8_t* record, uint32_t* disposition);
  int ScalerCropSet(uint8_t* record, unsigned long output);
  int CameraControlROISet(uint8_t* record, uint32_t* disposition);
  int EdgeMapConfigure(uint8_t* record);
  int SecondaryStatPipeConfig(sDSCChannelInfo* info);
  // The channel command dispatch of this generation: the record's channel
  // (below the channel count) and length (at least the case's shortest)
  // are checked first (-1, nothing written); ids without a case go to the
  // base with the flag false. The disposition word is cleared on entry and
  // set to 2 (cannot be applied as the channel is) or 1 (not streaming,
  // empty bracket) by the cases.
  int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                     bool flag) override;
  // Whether this generation's dispatch has a case for the id.
  static bool HasCase(uint16_t id);
  // The ids of the cases in table order (0 past the last) and the shortest
  // record an id takes (0 for an id without a case).
  static uint16_t CaseId(size_t index);
  static uint16_t ShortestRecord(uint16_t id);
  // The shortest record of a statistics command (0 for any other id).
  static uint16_t StatisticsShortestRecord(uint16_t id);

  // The projector commands of group 0x06 (mode table entries, patterns,
  // sequences, the projector's ratings and usage): the capture's status.
  int ProjectorCommand(sDSCChannelInfo* info, uint8_t* record);
  // The flags of an entry's attribute.
  static uint32_t ProjectorAttributeFlags(uint32_t attribute);

  // General processing: sessions (0x012F start, 0x0130 stop) and one
  // request per host frame (0x012D), whose buffers are linked from host
  // memory inside the shared window and posted with a descriptor on the
  // channel's "GeneralProcessPipe".
  static constexpr unsigned kGPSessions = 10;
  struct sGPSession {
    uint32_t type = 0;
    uint8_t active = 0;
  };
  sGPSession gpSessions[kGPSessions];
  uint32_t gpPosted = 0;  // strip frames posted
  int GeneralProcessStart(sDSCChannelInfo* info, uint8_t* record);
  int GeneralProcessStop(sDSCChannelInfo* info, uint8_t* record);
  int GeneralProcessRequest(sDSCChannelInfo* info, uint8_t* record);
  // The strip passes' compression configuration (0x015C): the whole
  // record to the engine agent, which copies its 4116 bytes; a record
  // shorter than that is refused before it reaches the agent.
  static constexpr uint32_t kGPCompressConfigBytes = 4116;
  int GeneralProcessCompressConfig(uint8_t* record, uint32_t length);
  void ReleaseGeneralProcessBuffers(sDSCChannelInfo* info);
  // Host memory of `planes` planes linked into a descriptor of `pool`, only
  // when every plane lies inside the shared window: null otherwise, or when
  // the pool has no descriptor free.
  static class CBuffer* HostBufferLink(class CBufferPoolDynamicDummy* pool, uint64_t handle, unsigned planes,
                                       uint64_t const* addresses, uint32_t const* sizes, uint32_t const* strides);
  // The planes of an input (true) or output image of `type`: 0 for a type
  // not taken.
  static unsigned GeneralProcessPlanes(uint16_t type, bool input);
  // The pool of the requests' descriptors (the newest generation's back
  // end has it; none here).
  virtual class CBufferPoolStatic* GeneralProcessDescriptors() { return nullptr; }

  // Exposure bracketing: the exposure-bias, stabilisation and manual
  // brackets of one camera or two (with the focus deltas and a
  // frame-history snapshot; a colour camera paired with the infrared one
  // takes the second camera's values as projector patterns), checked for
  // their counts first (-1, nothing stored, tag unchanged).
  int BracketCommand(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  int FocusDeltaSet(sDSCChannelInfo* info, uint8_t* record);
  // The projector's brackets: the manual bracket with projector currents
  // (0x0251), the repeat sequence of the infrared camera (0x0259) and its
  // cancel (0x025A).
  int ProjectorBracketCommand(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  // Manual exposure with the projector (0x0252): -1 while automatic
  // exposure runs, or for a frame rate outside the configuration's range or
  // an exposure longer than its frame.
  int ManualExposureProjectorSet(sDSCChannelInfo* info, uint8_t* record);
  // The unified brackets: per-frame settings of one camera (0x025B), of a
  // master and its slave (0x025C) or of up to three cameras (0x025D); none
  // sent for the infrared camera (channel 3) or an empty bracket, whose
  // tag and frame history still move on. Counts past the tables, or a
  // camera block naming no channel, are refused (-1, nothing changed).
  int UnifiedBracketSet(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  // The face-authentication projector brackets: manual (0x3002), doublet
  // (0x3003, at most 6 pairs) and the validation capture (0x3004).
  int FaceProjectorBracketSet(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  // The projector pattern code of a host strobe value (0 for a value
  // without one).
  static uint32_t PatternCode(uint32_t strobe);
  // Focus for a burst: the focus filter suspended, the lens mode, the
  // burst's focus windows on the statistics filter.
  int BracketingCaptureFocusHelper(uint16_t windowCount, uint8_t const* windows, sDSCChannelInfo* info, bool multi);
  // The frame history asked to keep the burst's frames (`request` is the
  // host's 48-byte request inside `record`).
  int TimeMachineCapture(sDSCChannelInfo* info, uint8_t const* record, uint8_t const* request);

  // Focus windows and focus now.
  int AFWindowGet(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  int AFWindowSet(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  // A window the host sets whose weight is already given reaches the
  // filters at once, with the weights as they are (weights sent before the
  // window): the weights' status (the window's command answers as it
  // did); 0 for a window not weighted.
  int WeightedWindowApplied(sDSCChannelInfo* info, int32_t index);
  // With no window both set and weighted by the host, window 0 over 50 to
  // 950 thousandths of the frame each way (the channel's default focus
  // window), weighted alone, reaches the filters.
  void FocusWindowDefault(sDSCChannelInfo* info) override;
  // The 16 weights to the focus filter and the windows with them to the
  // statistics filter (and the phase detection when it runs).
  int ProcessAFWindowWeightSet(sDSCChannelInfo* info, uint8_t const weights[16]);
  // The 16 focus windows on the display overlay: the overlay's status.
  int DrawAFWindows(sDSCChannelInfo* info, int colour, bool fromStatistics);
  int AFFaceWindowConfig(sDSCChannelInfo* info, uint8_t* record);
  int AFFloatingConfig(sDSCChannelInfo* info, uint8_t* record);
  int FocusNow(sDSCChannelInfo* info, uint8_t* record, uint32_t* disposition);
  // One focus-now run on one channel: 1 without a focus filter.
  int ProcessFocusNow(sDSCChannelInfo* info, uint8_t* record);
  // Whether a focus or region command addresses the channel's group: bit
  // 31 of the channel word, or both the multi-bit and the master-slave
  // synchronisation flags.
  bool GroupAddressed(sDSCChannelInfo* info, uint32_t word) const;
  // The members of the channel's group a walk visits (below the channel
  // count, the channel itself left out): 0 for a channel past 5 or a role
  // above 2.
  uint32_t GroupWalk(unsigned long channel) const;
  uint8_t multiBitEnable = 0, msContrastFocus = 0, drawAFWindows = 0;
  // The vision raw-resize flag the host last gave (0x5007).
  uint8_t visionRawResize = 0;
  // The wait of a configuration validation for the projector's frames
  // (kernel ticks; a test's clock stands in for the kernel's).
  static void (*frameWait)(uint32_t ticks);
  // The longest such wait: four frames at 1 frame per second.
  static constexpr uint32_t kValidateWaitMax = 4000;
  uint32_t dataRateMode = 0;  // the phase detection takes a region below 3

  // From the multi-camera reference camera's thousandths to channel k's:
  // false (nothing mapped) for a channel past 5 or one without a group.
  bool MapRefCamNormalizedRect2TargetCam(unsigned long k, dsgeo::sNormRect const& in, dsgeo::sNormRect* out);

 protected:
  static constexpr uint64_t kNoFlow = 0xFFFFFFFFu;
  static constexpr uint64_t kPortFailed = 0xFFFFFFFFu;  // a call nothing serves
  uint64_t Port(char const* component, char const* operation, std::initializer_list<uint64_t> args) {
    return ports->Call(component, operation, args);
  }
  void Trace(uint32_t id) { ports->Call("Trace", "Post", {id}); }
  // The board configuration's single-stream byte; without a configurator
  // the port's failure answer is not a set byte.
  bool SingleStream() {
    uint64_t const v = Port("CSystemConfigurator", "SingleStreamGet", {});
    return v != 0 && v != kPortFailed;
  }
  bool Has(char const* component, unsigned long channel) { return ports->Has(component, channel); }
  // The other front end's first channel (1 for 0, else 0).
  static unsigned long Other(unsigned long c) { return c == 0 ? 1 : 0; }
  static bool OnStream0(unsigned long c) { return c == 0 || c == 3; }
  // This generation's set-up of a channel (the newest generation's
  // set-up runs it after its own steps).
  int ChannelSetupPluv(sDSCChannelInfo* info);
  int Post(int event);
  // The flow configuration, then the filters' enables and starts: the
  // common end of a configuration apply and a raw-reprocess apply.
  int FiltersApply(sDSCChannelInfo* info);
  // The tuning service's side-by-side values read again (cleared without
  // the service); the flag is raised when `raise` holds and either of the
  // first two values is non-zero.
  void SbsDerivedUpdate(unsigned long channel, bool raise);
  int LensDriverAccess(unsigned long channel, uint32_t id, uint32_t* value, bool write);
  bool NoLensController(unsigned long channel, uint32_t id);
  void ResetMachine();
  // The channels the legacy pairing counts; a stop or a tear-down removes
  // a channel once.
  void LegacyRemove(unsigned long channel);

  CDSPorts* ports;
  sDSCChannelInfoPluv* pluv = nullptr;
  void* fsm = nullptr;
  int fsmResult = 0;
  uint32_t controllerWord = 0;
};
