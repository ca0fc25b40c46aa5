// The channel controller "MSC": one object serving every camera channel
// of the image. It keeps one record per channel (sDSCChannelInfo), makes
// each channel's buffer pools (pool id channel x 31 + output index) and
// input pipes when the channel is set up and removes them all again at
// tear-down, works out which channels a channel command runs on, and runs
// the channel commands it handles.
//
// Everything the host gives is checked before use: a channel at or above
// the channel count, member masks naming such channels (clipped), a pool
// index at or above 29 or without a pool, more than four planes, plane
// sizes whose product does not fit (sizes are worked out in 64 bits and
// capped) are refused with 0xFFFFFFFF.
#pragma once

#include <cstdint>

#include "camera/channel_commands.h"
#include "camera/ds_controller_base.h"
#include "camera/focus_ports.h"
#include "camera/lens_ports.h"
#include "camera/ic_base.h"
#include "camera/proc_window_service.h"

class CBufferPool;
class CBufferPoolDynamic;
class CBufferPoolDynamicDummy;
class CBufferPoolDynamicManagerSynch;
class CBufferPoolStatic;
class CPipe;
class CObject;

// A back-end output's descriptor (preview, second scaler, capture).
struct sOutputConfig {
  uint32_t cropX = 0, cropY = 0;  // the crop's origin in the output (0: the whole frame)
  uint32_t width = 0, height = 0, format = 0, extraRows = 0, bufferHeight = 0, extra = 0;  // extra: buffer width
  uint32_t range = 0;
  uint32_t strides[3] = {};
  uint8_t flag = 0;
};

// The maximum zoom factors of a channel, Q10 (1024 = 1x).
struct sMaxZoomFactor {
  uint16_t feX, feY, out0X, out1X, out0Y, out1Y, overall, out0, out1, fe;
};

struct sDSCChannelInfo {
  static constexpr unsigned long kOutputPools = 29;
  // The outputEnable bytes.
  static constexpr unsigned long kOutputConfigured0 = 0, kOutputConfigured1 = 1, kScaler2Configured = 2,
                                 kCaptureCropSet = 3, kFesSizeChanged = 8;

  unsigned long channel = 0;
  CBufferPoolDynamic* outputPools[kOutputPools] = {};
  CPipe* reprocessPipe = nullptr;
  CPipe* offlineFDPipe = nullptr;
  CPipe* generalProcessPipe = nullptr;
  CPipe* userAgentPipe = nullptr;
  CPipe* offlineFDDcnPipe = nullptr;
  CBufferPoolStatic* controllerMetaPool = nullptr;
  CPipe* notificationPipe = nullptr;
  uint16_t colorCalGain[2] = {};
  uint16_t feOutputSize[2] = {}, feScalerOutputSize[2] = {}, fesOutputSize[2] = {};
  // The largest sensor output of the modes the channel's sensor describes
  // (width and height each), read once the channel has a sensor; 0 x 0
  // until then.
  uint16_t sensorModeMax[2] = {};
  uint32_t selectedConfig = 0;
  uint32_t resetConfig = 0;
  uint16_t flowPipeMode = 0;
  uint8_t recycleActive = 0;
  uint8_t recycleModeLocal = 0;
  uint8_t multiCamBit = 0;
  uint32_t fdState = 0;
  uint32_t fdEnableMask = 0, fdMaxFaces = 0, fdFaceCount = 0;
  uint32_t aeGainCap = 0, aeGainCapAlt = 0;
  uint8_t ltmRunning = 0;
  uint8_t ltmRgbToneCurveEnabled = 0;
  uint32_t previewStreamSel = 0;
  uint32_t rawFormat = 0, rawPackType = 0;
  // The sensor's first pixel as the front end names it (3 without a
  // sensor), from the capture's Bayer order at set-up.
  uint32_t firstPixel = 0;
  // The exposure's colour flag: cleared at set-up when the capture's
  // colour mode (bit 1 forced) is 3.
  uint8_t aeColorModeFlag = 1;
  uint8_t auxSclPyrConfig[3] = {};
  uint8_t channelStarted = 0;
  uint8_t boardFlag = 0;
  uint16_t zoomLimit = 0, zoomMultiplier = 0;
  uint32_t fdInput[2] = {};
  sOutputConfig outputConfig[3];
  uint32_t dscStreamingMode = 0;
  // Bits 0 and 1 force the two flow flags at the derived controller's
  // flow choice; all ones: the choice decides them.
  uint32_t flowFlagsOverride = 0xFFFFFFFFu;
  uint8_t flowFlags[2] = {};
  // The local raw output mode of the selected flow (1 and 3 stream raw
  // into the channel's own buffers), kept by the derived controller.
  uint32_t localRawMode = 0;
  uint32_t reprocessType = 0;
  uint64_t reprocessPosted = 0;  // raw reprocess messages posted on reprocessPipe
  bool setUp = false;

  // The selected configuration and what is derived from it.
  sCICConfigurationGet configInfo;
  uint32_t sensorId = 0;
  uint32_t contextSwitchMode = 0;
  uint32_t contextSwitchConfigNumber = 0xFFFF;
  uint64_t contextSwitchRawSize[2] = {};
  sBTRect sensorFrameRect, selectedFrameRect;
  uint8_t outputEnable[9] = {};
  uint8_t previewScaler = 0;
  sBTRect fdWindow, fdWindowRequest;
  uint16_t maxFrameRate = 0, minFrameRate = 0;  // 8.8 frames per second
  // The LTM filter's last width, height and mode, and the current mode.
  uint16_t ltmAppliedParams[3] = {};
  uint16_t ltmMode = 0;
  sBTRect scalerCrop[3];  // outputs 0, 1 and the capture output
  sBTRect scaler2Crop, scaler2CaptureCrop;
  sBTRect* previewCrop = nullptr;  // the preview scaler's crop (scalerCrop[0] from the start)
  uint16_t fdScalerSize[2] = {};
  uint16_t captureSize[2] = {};
  uint16_t captureOutputSize[2] = {};
  sBTRect feScalerRect;
  uint32_t savedCrops[12] = {};
  uint8_t quadraActive = 0;
  uint32_t quadraCaptureMode = 0;
  uint16_t fhsWidth = 0;
  uint8_t fhsShift = 0;
  uint8_t splitPdEnabled = 0;
  uint32_t splitPdSize = 0;
  uint8_t sifrEnabled = 0;
  uint16_t sensorOutputWidth = 0, sensorOutputHeight = 0;
  uint32_t feInputSize[2] = {};
  uint8_t sbsEnabled = 0;
  uint32_t sbsHwMode = 0;
  uint8_t zoomMarginEnabled = 0, zoomExtraMarginEnabled = 0;
  uint32_t scalerInputSize[3][2] = {};
  uint8_t scalerSelect = 0;
  uint8_t configSelected = 0;
  uint8_t highFrameRateAFRequested = 0;
  uint8_t dualFrontEnd = 0, pairedPipeline = 0, flowType = 0;
  // The exposure filter's main flash parameters of the configuration.
  uint32_t aeMainFlashParams[8] = {};
  uint8_t slaveSkipAuto = 0;
  uint32_t slaveSkipRatio = 0;
  uint8_t fdOnSecondScaler = 0;
  uint32_t minFrameLength = 0, maxFrameLength = 0;  // lines
  // What the channel commands keep (camera/channel_commands.h).
  sChannelCommandState commands;
  // The channel's focus filter and the flow graph's focus filter for the
  // channel (null: none).
  CAFFilterPort* afFilter = nullptr;
  CAFFilterPort* flowAF = nullptr;
  // The channel's blur measure (null: none; its properties are then taken
  // and dropped, reads leave the value).
  CBlurMPort* blurM = nullptr;
};

class CDSController : public CDSControllerBase {
 public:
  static constexpr unsigned long kPoolsPerChannel = 31;
  static constexpr unsigned long kMaxChannels = 6;
  static constexpr unsigned long maxBufferCount = 16;
  static constexpr uint32_t rawAlignment = 64;
  // The host's strides are multiples of these (the configuration replies
  // and the pool list say so): raw and output planes 64, metadata 1.
  static constexpr uint32_t rawStrideDivider = 64, outputAlignment = 64, outputStrideDivider = 64,
                            metaDataStrideDivider = 1;
  // The face-detection output (pool 2) the AI camera writes its result
  // blocks into: one plane, 64-byte aligned, any stride.
  static constexpr uint32_t fdDataAlignment = 64, fdDataStrideDivider = 1;
  // The blur measure's property group (its filter's, through the channel's port).
  static constexpr uint32_t kBlurMProperties = 0x6700;
  // The motion capture's property group (the sensor hub's exchanges among
  // them), run on the controller's task.
  static constexpr uint32_t kMotionProperties = 0x900;
  static constexpr uint32_t kMetaPoolSize = 10744;
  // The largest plane a pool is configured with (a whole buffer of the
  // largest sensor in 16 bits per pixel, with room to spare).
  static constexpr uint64_t kMaxPlaneSize = 64ull << 20;
  // The pool indexes the set-up creates, in creation order.
  static constexpr unsigned long kCreatedPools = 15;
  static unsigned long const kPoolOrder[kCreatedPools];

  CDSController(char const* name, CObject* parent, bool sharedCached, CBufferPoolDynamicManagerSynch* poolManager,
                unsigned long channelCount, bool printEnabled, bool flagB, uint32_t boardId);
  ~CDSController() override;

  // The factory and deleter the camera controller takes; the board id comes
  // from the environment.
  static CDSControllerBase* Create(char const* name, int priority, CBufferPoolDynamicManagerSynch* pools,
                                   bool sharedCached, unsigned long channels, bool printEnabled, bool flagB);
  static void Delete(CDSControllerBase* controller);
  // Channels with a sensor (until the capture objects report it).
  static uint32_t sensorMask;

  // The back end's set-up (none in the base, which says so), then the flow
  // graph's set-up, the exposure's and the white balance's in that order,
  // and trace mark 425: the white balance's set-up status (the others do
  // not stop it). The tear-down: the flow graph's, then the back end's; 0.
  int Setup(uint32_t startMask) override;
  int Start() override { return 0; }
  int Stop() override { return 0; }
  int TearDown(uint32_t startMask) override;
  int Reset() override;
  int Resume() override { return 0; }
  // Parks the channel's lens through `lensController` (0 without one).
  unsigned int LensSuspend(unsigned long channel) override;
  void DMAInfo() override {}
  int Info() override;
  void ChannelSensorInfoGet(unsigned long) override {}
  int ChannelHardwareSetup(unsigned long) override { return 0; }
  bool IsChannelSensorPresent(unsigned long channel) override;
  int ChannelSetup(unsigned long channel) override;
  // Trace mark 427; the configuration selected (a negative one: the
  // channel's own, else 0), zoom 1x and the processing windows; the three
  // outputs at the configuration's raw size with their crop at 0, 0; the
  // capture's streaming mode 2; face detection stopped and disabled; the
  // raw input pools sized; trace mark 428. The streaming mode's status, or
  // the face detection's disable. -1 for a channel past the last.
  int ChannelReset(unsigned long channel, int mode) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelTearDown(unsigned long channel) override;
  void NotificationPipeInstall(unsigned long channel, CPipe* pipe) override;
  int ChannelCommand(uint8_t* record, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                     bool forced) override;
  // With master/slave sync on, a record with bit 31 clear runs on its
  // channel, or on channel 0 for a channel 0, 1 or 4 when the statistics
  // master is channel 0 and the command follows it. With bit 31 set: a
  // master other than 0, 1 or 4 and its partner (3 for 2, else 2) for a
  // group command; otherwise channel 0 for a command that follows the
  // statistics master and for the focus window set, hint and focus now,
  // else the master, then for a group command the other members of its
  // group (the explicit member mask when the record has one; an empty
  // group: channels 0 and 4 on board 175, 0 and 1 elsewhere), each only on
  // a channel that has the command's part. No channel:
  // "MultiChannelCommandCheck chTot=0!".
  unsigned long MultiChannelCommandCheck(uint8_t const* record, uint32_t length, unsigned long* channels) override;
  // The controller's id filter before a channel command: 0 for the ids
  // that pass it (the power, clock and print switches, the channel's
  // life cycle, configuration, buffers, raw processing, information and
  // crops), else 1 with "%s: command 0x%x ignored by fw!" unless `force`
  // (then 0); 1 without a record. `out` is cleared; the channel and the
  // reply length are not used.
  virtual int ChannelCommandPreprocess(unsigned long channel, uint8_t const* record, uint32_t length,
                                       uint32_t* replyLength, uint32_t* out, bool force);
  // The commands that follow the statistics master (bracketing, flash,
  // exposure window and metering, focus hint and focus now; a capture
  // prepare whose first payload word is 1).
  static bool IsStatsMasterCommand(uint16_t id, uint8_t const* record, uint32_t length);
  int NotificationAckProcess(unsigned long, int) override { return 0; }
  void ContextSwitchNotificaiton(unsigned long, void const*) override {}
  // The properties the controller and its records keep themselves and
  // those it hands to the channel's parts (capture, exposure, tone
  // mapping, time machine, focus filter) with the part's status: 0, or -1
  // for a channel past the last, an id no one takes, a part the channel
  // does not have, or a value refused.
  int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) override;
  virtual int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  void SetMultiCamBit(unsigned long channel, uint32_t mask, bool on) override;
  void EnableMultiCamSession(bool on, uint8_t const* record) override;
  void MaxDataRateGet(uint32_t mask, unsigned long channelCount, uint64_t* rates) override;
  void ProcessMulitCamZoomCommand(uint8_t const*, bool const*) override {}
  int ProcessMultiCamSessionStatusCommand(uint8_t*) override { return 0; }
  // The preview rate (8.8); when the decimation service runs its stages
  // faster, the preview stage (17) is decimated to it. A rate below one
  // frame a second decimates nothing (a WRN).
  void SetPreviewFrameRate(uint32_t rate) override;
  void SetStatsMaster(unsigned long channel, uint32_t mode) override;
  CNuvoClient* NuvoClient() override { return nullptr; }

  // The record of a channel, or null past the last.
  sDSCChannelInfo* Channel(unsigned long channel) { return channel < channelCount ? &channels[channel] : nullptr; }
  unsigned long ChannelCount() const { return channelCount; }
  char const* Name() const { return name; }

  // Master/slave synchronisation and the channel groups (multi-channel
  // commands); a group's member mask is clipped to the channels there are.
  bool msSyncEnabled = false;
  // The controller's phase-detection filter and the flow graph's (null:
  // none).
  CPDAFPort* pdafFilter = nullptr;
  CPDAFPort* flowPDAF = nullptr;
  // The lens controller and the lens-module rails (null: none). With `focusViaCapture` a focus position goes to
  // the capture and the lens controller, else to the channel's focus
  // filter.
  CLensControllerPort* lensController = nullptr;
  CRailsPort* rails = nullptr;
  bool focusViaCapture = false;
  // Error lines of the command cases are written from level 10 up.
  int debugLevel = 10;
  void GroupSet(unsigned long channel, uint8_t group, uint32_t members);
  unsigned long master[kMaxChannels] = {};

  // Pools and pipes alive across all channels (set-up adds, tear-down
  // removes), for checking that nothing is left behind.
  unsigned long PoolCount() const;
  unsigned long PipeCount() const;

  // Colour-calibration bias: (source << 14) / ideal, clamped to 0xFFFF; a
  // source or ideal of 0 gives 1.0 (16384).
  static uint16_t BiasCompute(uint16_t ideal, uint16_t source);
  // a / b, or 0 when b is 0 (host-given divisors).
  static uint64_t SafeDivide(uint64_t a, uint64_t b) { return b ? a / b : 0; }

  // Configuration selection: the configuration's geometry, rates, crops and
  // flash parameters into the channel's record; the hardware-information
  // status, or that of the last capture step. A channel without a sensor
  // gets 640 x 480. `switchConfig` 0 on a context switch restores the
  // crops the switch away saved.
  virtual uint32_t ChannelConfigSelect(unsigned long channel, int config, bool contextSwitch, int switchConfig);
  // The exposure set-up of a selection: gain cap, the configuration's
  // timing as the exposure filter's context 0 (and the frame-length
  // limits it gives), the exposure tables (the built-in ones, the host's
  // saved type-4 table), the high-rate table above 120 frames a second,
  // context-switch mode, the context-switch configurations' timing as
  // contexts 1-4 and the largest context-switch raw size. The status of
  // the last context-switch set-up.
  int AEConfigure(sDSCChannelInfo* record, int config);
  // The channel's exposure filter started (on) or stopped; the record's
  // enable byte follows when the filter took it. The filter's status, -1
  // for a channel past the last.
  int AEEnable(unsigned long channel, bool on);
  // The channel's control loops made ready, the last step of a derived
  // controller's channel reset: the exposure filter's largest digital gain
  // back to 1.0 (256), then the colour calibration below (absolute biases,
  // recalibrated pairs, ideal values). The first failing status or 0, -1
  // for a channel past the last.
  int ControlLoopInit(unsigned long channel, int mode);
  // Colour calibration for the white-balance filter of `record`'s
  // channel: each walks the channels that filter has in its multi-frame
  // use (none without the filter). The absolute biases
  // (`GetAbsColorCalBias`) of every such channel with a sensor and a
  // set-up, given as the filter's own biases on `record`'s channel and as
  // that channel's biases to every engine: the last status (a failed
  // hardware-information read its own).
  virtual int ConfigABSColorCal(sDSCChannelInfo const* record);
  // The recalibrated pairs of a module calibrated again (dual mode 1 or
  // 2): its low-CCT pair (the absolute one, or the second recalibrated
  // pair in mode 2) and its first recalibrated pair; the last status.
  virtual int ConfigDualColorReCalData(sDSCChannelInfo const* record);
  // The ideal calibration of every such channel (four zeros while the host
  // gave none); whether the last channel's was valid.
  virtual bool GetIdealColorCalData(sDSCChannelInfo const* record);
  // A channel's four biases (Q14: low-CCT R/G, B/G, high-CCT R/G, B/G)
  // from its source values (the host's override when valid, else the
  // module's absolute calibration when it has one, its pairs replaced by
  // the recalibrated ones of a dual mode) over its ideal values (1.0 each
  // without a valid ideal); false, nothing written, without source data.
  virtual bool GetAbsColorCalBias(sDSCChannelInfo const* record, sCICHwInfo const* info, uint16_t* lowRg,
                                  uint16_t* lowBg, uint16_t* hiRg, uint16_t* hiBg);
  // The channel's white-balance filter likewise (0, nothing done, on a
  // channel without one).
  int AWBEnable(unsigned long channel, bool on);
  // The channel's master and 3A master in the system configurator (when
  // there is one) set to none (-1), and the channel its own master.
  void MasterChannelReset(unsigned long channel);
  virtual void DetermineFlowType(sDSCChannelInfo* record);
  // A frame-rate limit (8.8 frames per second) as the selected
  // configuration's frame length in lines, kept in the record for the
  // exposure filter: the maximum rate gives minFrameLength, the minimum
  // maxFrameLength. -1 (nothing changed) for a rate, line length or
  // pixel clock of 0.
  int AEMinMaxFrameRateSet(sDSCChannelInfo* record, uint32_t rate, bool isMaximum);
  // The rate (8.8) the selected configuration's frame length gives: that
  // length times the record's maximum rate over the exposure filter's
  // control parameter 6 (`flag`) or 7; 0 when the filter gives none or a
  // word of 0.
  uint32_t AEMinMaxFrameRateGet(sDSCChannelInfo* record, bool flag);
  // The largest exposure gain of a configuration (4096 = 1x): the base
  // tuning's for every configuration.
  virtual uint32_t GetAEMaxGain(sDSCChannelInfo*, uint32_t) { return kAEMaxGain; }
  static constexpr uint32_t kAEMaxGain = 4096;
  void ComputeMaxZoomFactor(unsigned long channel, sMaxZoomFactor* zoom);
  int DeterminePreviewScaler(sDSCChannelInfo* record, unsigned long channel);
  void GetMaxFESOutputSize(unsigned long& width, unsigned long& height);
  // The frame the scaler pyramid is made for: the largest front-end
  // output, no larger than the largest mode of the sensors the channels
  // have (a front end outputs no more than its sensor gives); the
  // front-end output alone when no channel has a sensor.
  void PyramidFrameSizeGet(unsigned long& width, unsigned long& height);
  virtual int SlaveCameraFrameSkippingControl(sDSCChannelInfo* record);
  // The derived controllers' steps the channel commands ask for: raw
  // reprocessing on or off, the pipeline's frequency for the channel's
  // rates, a diagnosis; the base has none of them and succeeds.
  virtual int RawReprocessEnable(unsigned long, bool) { return 0; }
  // A raw frame's shared metadata (`size` bytes, its capture section
  // inside) into the channel's crops before the frame is reprocessed
  // (`force`: whatever the sizes say); the base keeps no crops and
  // succeeds.
  virtual uint32_t RawReprocessConfigurationUpdate(sDSCChannelInfo*, uint8_t*, uint32_t, bool) { return 0; }
  virtual void PipelineFrequencyRequest(sDSCChannelInfo*) {}
  // The derived controller's output configuration and crop of an output
  // (0..2) after the host changed them; the base has none.
  virtual int OutputConfigSet(sDSCChannelInfo*) { return 0; }
  // The zoom state of factor 1 for the configuration just selected (the
  // generations' crops); run by the channel's reset.
  virtual int Set1xZoomFactor(unsigned long) { return 0; }
  // The channel's processing windows as its record holds them, for
  // frame 0 of the processing-window service: the raw frame (size 0 and
  // crop 0), the front end's input (crop 1), its scaler crop and output
  // (crop 2, size 1), the two scalers' and the capture output's crops and
  // sizes (crops 3-5, sizes 2-4). Kinds the record keeps nothing for stay
  // empty; a generation adds its own crops.
  virtual void ProcWindowRequest(sDSCChannelInfo const* record, sProcWindowRect (&crops)[CProcWindowService::kCrops],
                                 sProcWindowSize (&sizes)[CProcWindowService::kSizes]);
  // Every window of the channel's request to the processing-window service
  // (without history, the front-end scaler's enables cleared first), run
  // by the channel's reset; nothing without the service. 0, or -1 for a
  // channel past the last.
  virtual int InitProcWindowService(unsigned long channel);
  // The windows of `crops` and `sizes` whose mask bits are set recorded for
  // the channel's frame 0 (without history, vision and detection pipes
  // 1); `flags` is the bypass byte and, shifted by 8, the horizontal
  // halving (the record's own by default: side-by-side and the front
  // end's horizontal shift). Nothing without the service.
  static uint32_t ProcWindowFlags(sDSCChannelInfo const* record) {
    return (record->sbsEnabled ? 1u : 0u) | (record->fhsShift ? 1u << 8 : 0u);
  }
  void ProcWindowRecord(sDSCChannelInfo const* record, sProcWindowRect const* crops, sProcWindowSize const* sizes,
                        uint32_t cropMask, uint32_t sizeMask, uint32_t flags);
  void ProcWindowRecord(sDSCChannelInfo const* record, sProcWindowRect const* crops, sProcWindowSize const* sizes,
                        uint32_t cropMask, uint32_t sizeMask) {
    ProcWindowRecord(record, crops, sizes, cropMask, sizeMask, record ? ProcWindowFlags(record) : 0);
  }
  // The channel's pools (every index, empty ones too) and input pipes
  // handed to the flow graph at set-up; at tear-down the inputs and the
  // channel are taken back first (the generations' graph; none here). The
  // set-up's status is the last pool binding's.
  virtual int FlowBind(sDSCChannelInfo*, bool) { return 0; }
  // One of the channel's pools taken back from the flow graph at tear-down,
  // once the host's buffers are back and before the pool is deleted: its
  // status (0 here, where no graph holds it).
  virtual int FlowPoolUnbind(sDSCChannelInfo*, unsigned long) { return 0; }
  // One whole-graph operation of the image's flow graph: its set-up
  // ("Setup"), the exposure's and the white balance's set-up ("SetupAE",
  // "SetupAWB") and its tear-down ("TearDown"), as the controller's own
  // set-up and tear-down run them. Its status; 0 here, where no graph is
  // known (the generations reach theirs through their ports).
  virtual int FlowOperation(char const*) { return 0; }
  // A trace mark of the controller (camera/trace_mark.h: the event's name
  // to the time profiler, the event to the host); the generations post it
  // through their ports.
  virtual void TraceMark(uint32_t event);
  // One face-detection operation of the channel's flow graph (above) with
  // the detector mask: 0 when the graph took it; -1 here, where no graph
  // serves it.
  virtual int FaceDetectionFlow(unsigned long, char const*, uint32_t) { return -1; }
  // Whether the classic face detection's frames of the channel reach a
  // face filter (true here, where the graph is not known).
  virtual bool FaceDetectionServed(unsigned long) { return true; }
  // Before a one-shot scan the host asks: a controller that keeps the
  // channel's focus windows gives it its default window when the host has
  // weighted none (nothing here, where none are kept).
  virtual void FocusWindowDefault(sDSCChannelInfo*) {}
  // The buffers a channel streaming raw locally needs: the frame
  // history's depth, 6 (4 or 5 with SIFR), 4 more at 120 frames a second
  // or faster.
  static uint64_t LocalStreamingBufferCount(sDSCChannelInfo const* info);
  // The same count n for a doubled stream: 2n while the minimum frame
  // skipping ratio is below 2, else n plus n over the ratio rounded up.
  virtual uint64_t LocalStreamingBufferCountGet(sDSCChannelInfo const* info, bool doubled) const;
  // The host's output buffer information for the pixel format at +12 of
  // the request: u16 x and y ratios at +16 and +18, bytes a sample at +20,
  // width and height at +22 and +24 (the selected configuration's raw size
  // over the ratios, 0 for a ratio of 0) and the alignment 64 at +28.
  // Formats 16, 19, 26, 27 and those above 28 keep the request's ratios
  // and bytes. -1 for a record shorter than 32 bytes.
  int OutputBufferInfoGet(sDSCChannelInfo const* record, uint8_t* request, uint32_t length);
  // Statistics-pixel outputs: sources 1..9 are the front end's outputs 0..8,
  // any other 0xFFFFFFFF.
  static uint32_t StatPixelOutputSrcConvert(uint32_t source);
  struct sStatPixelOutputInfo {
    uint16_t ratioX = 0, ratioY = 0, width = 0, height = 0;
  };
  // The ratios by source (1-5: 4 x 4, 4 bytes; 6, 7: 2 x 2, 1 byte; 8, 9:
  // 4 x 4, 1 byte); another source keeps the info's own ratios. The width
  // and height are the selected configuration's raw size over them (0 for
  // a ratio of 0). -1 for a channel past the last or no info.
  int StatPixelOutputWidthRatioGet(unsigned long channel, uint32_t source, sStatPixelOutputInfo* info);
  // Pool 4 of the target channel sized for the source channel's frames:
  // one plane, stride bytes x width rounded up to 64, stride x height
  // (0 for another source). The pool's status; -1 for a channel past the
  // last or a target without pool 4.
  int StatPixelOutputBufferConfigure(unsigned long source, unsigned long target, uint32_t src);
  // The depth processor's out-of-bound depth switch for a channel, when
  // the controller has a depth processor (none here): its status.
  virtual int DepthOutOfBoundEnable(unsigned long, bool) { return 0; }
  // The buffer size the channel's graph gives a pool of the pool list
  // (the face-detection output, 2, and the depth metadata, 28); 0 without
  // a graph: decided when the output is configured.
  virtual uint32_t FlowPoolSize(unsigned long, unsigned long) { return 0; }
  // The plane of a pool the set-up sizes, as the host's pool list gives it:
  // the capture's metadata (0 and 8) and the flow's depth metadata (28)
  // rounded up to 64, the flow's face-detection output (2) as it is.
  uint32_t SizedPoolSize(unsigned long channel, unsigned long index);
  virtual int OutputCropSet(sDSCChannelInfo*, unsigned long) { return 0; }
  // Whether the host asked the front end's output to follow its crops
  // (the generations' setting), and that re-sizing; the base has neither.
  virtual bool FESAdjustEnabled(unsigned long) { return false; }
  virtual int ApplyFESAdjustment(unsigned long) { return 0; }
  virtual int PerformDiagnosis(sDSCChannelInfo*, uint32_t, uint32_t) { return 0; }
  virtual uint8_t GetNumberOfChannelsInSync(unsigned long channel);
  // The channels the board runs in sync: the system configurator's
  // synchronised-channel mask (0 without a configurator).
  static uint32_t SyncChannelMask();
  // The wide camera (channel 0) is the statistics master of a synchronised
  // pair: the system configurator's statistics master mode is set and its
  // master is channel 0.
  bool UseWideAsStats3AMaster(sDSCChannelInfo* record);
  // That rule on the configurator's mode and master as given.
  bool WideIsStats3AMaster(uint64_t statsMasterMode, uint64_t statsMaster) const {
    return statsMasterMode != 0 && statsMaster == 0 && msSyncEnabled;
  }
  // The channel's processing duty cycle: each {component, pattern, period}
  // entry into the decimation service, then the preview's decimation for
  // `mode` (1, 2, 3: 240, 60, 120 frames over the preview rate) unless the
  // rate is unset or the mode 0. Entries the service refuses are logged.
  void PipelineDutyCyclControlInit(unsigned long channel, uint32_t const* entries, unsigned long count, int mode);
  static constexpr uint16_t previewRateUnset = 0xFFFF;
  uint16_t PreviewFrameRate() const { return previewFrameRate; }
  uint32_t activeChannelMask = 0, activeChannelCount = 0;
  // The front end's size limits (the board configuration's).
  uint32_t feWidthLimit = kFrontEndWidth, feHeightLimit = kFrontEndHeight;

  // Face detection's input sizing: the window from the preview crop, the
  // scaler's input and output worked out; without a face-detection scaler
  // the scaler steps are skipped (one ERR: line) and the processing window
  // is still set. Its status.
  int FDInputSizeConfig(sDSCChannelInfo* record);
  void UpdateFDCrop(sDSCChannelInfo* record);
  void ComputeFDParam(sDSCChannelInfo* record, sBTRect* rect, uint32_t* width, uint32_t* height);
  // The face-detection scaler, null until the back end provides one.
  void* fdScaler = nullptr;

  // Command cases (record of at least 12 bytes; `length` its length).
  // Hands back every buffer the channel's pools hold; their number. A
  // recycling channel stops recycling first and starts again after. Each
  // pool is drained, then the manager's count of its buffers still at the
  // host is looked at up to six times, 3 ticks apart; a pool that keeps
  // some is reported ("Buffer pool %zu not empty") with its information,
  // and the return goes on with the next pool.
  unsigned long BufferReturn(sDSCChannelInfo* record);
  static constexpr int kReturnWaitTicks = 3, kReturnWaits = 6, kReprocessPauseTicks = 10;
  // Recycling of every pool id of the channel (indexes 0..28) at the pool
  // manager: mode 1 (back into the pool) with `recycleModeLocal`, else mode
  // 2 with the flow's sink unbound first; the stop puts mode 0 and binds
  // the sink again. Both keep `recycleActive`.
  void BufferRecycleStart(sDSCChannelInfo* record);
  void BufferRecycleStop(sDSCChannelInfo* record);
  // The flow's sink of the channel unbound (false) or bound again (true)
  // around host recycling; the generations' flow, none here.
  virtual void FlowSinkBind(unsigned long, bool) {}
  // The pool manager's side of the return and the recycling: a pool id's
  // buffers still at the host (0 without a manager), its recycle mode, and
  // the controller task's pause between two looks (and after a reprocessed
  // frame is posted, before its go).
  virtual uint64_t PoolInFlight(unsigned long id);
  virtual void PoolRecycle(unsigned long id, uint32_t mode);
  virtual void ReturnPause(int ticks);
  // The raw input pools sized for the selected configuration: "SensorRaw"
  // (3) one plane of the stride it holds times the sensor output height;
  // both "RawProc" pools (5, 18) with that stride on chip 5 (sizes from
  // the sensor output and the front end's output height), else with the
  // front end's output width x 2 rounded up to 64 (within 18 bits) as
  // stride, and the SensorRaw stride times the front end's output height
  // as size. Nothing while "SensorRaw" holds no stride yet (0). The last
  // configuration's status (0, or 0xFFFFFFFF), 0xFFFFFFFF without the
  // pools. Run by the channel's reset once the channel is set up.
  unsigned int BufferInputConfigure(sDSCChannelInfo* record);
  // The host's I2C read and write on bus c (0-3) through the board's bus
  // controller: 0 or the controller's status, -1 for a bad record.
  int I2CAccess(uint8_t* record, uint32_t length, bool write);
  // Runs the commands of a set file on the channel (each forced, with the
  // channel written into its channel word): 0, or 0xFFFFFFFF at the first
  // failing command or an entry that does not lie inside the file; the
  // commands before it keep their effect. The file's identities are kept
  // for channels 0-3 (SetFileIds).
  unsigned int SetFileLoad(sDSCChannelInfo* record, uint8_t* file, uint32_t size);
  uint32_t const* SetFileIds(unsigned long channel) const { return channel < 4 ? setFileIds[channel] : nullptr; }
  // A raw frame to process again (CISP_CMD_CH_RAW_FRAME_PROCESS): the raw,
  // metadata and output buffers, each inside the shared window and no
  // smaller than its stride, the metadata's sections inside both its own
  // total size and the buffer, linked and posted as one three-buffer
  // message on the channel's "PipeReprocess". 0, or 0xFFFFFFFF.
  unsigned int RawFrameProcess(sDSCChannelInfo* record, uint8_t const* request, uint32_t length);
  static constexpr uint32_t kMetaHeader = 108;      // through the motion section's offset
  // A reprocessed frame's shared metadata (`size` bytes the host gave):
  // its frame-timing section's two 64-bit times into the environment's
  // clock correlation table; its OIS section's samples (version 4 only,
  // at most 511) to the lens service for the capture section's lens; its
  // motion rows (the OIS section's from kOisMotionRows, or without one,
  // in a record of at least kMotionRecordMin bytes, the motion section's
  // from 8; at most 111, each 100 bytes) of type 2 as motion records on
  // the motion capture's input. A section that does not lie inside both
  // the record's own total and `size` is skipped with an ERR line, rows
  // to those inside. Always 0: the frame is reprocessed whatever its
  // metadata says.
  int RawReprocessMetadataProcess(uint8_t const* meta, uint32_t size);
  static constexpr uint32_t kOisVersion = 4, kOisSample = 80, kOisSamples = 511, kFrameTiming = 16;
  static constexpr uint32_t kOisMotionRows = 40808, kMotionRow = 100, kMotionRows = 111, kMotionRecordMin = 294;
  // The motion capture's input that takes motion records (a pool to fill
  // and the pipe to post them on; both null without one): the image's
  // flow graph's.
  virtual void MotionCaputreInputInfoGet(CBufferPool** pool, CPipe** pipe);
  // One motion row (100 bytes: u64 time at 0, u64 sample time at 8, u16
  // type at 16; u16 at 20; the attitude at 24 and the predicted attitude
  // at 52 in signed Q30; gravity at 40 and acceleration at 68 in signed
  // Q16) as a motion record in a buffer of the input's pool, posted
  // without waiting; false when nothing took it.
  bool MotionRowPost(uint8_t const* row);
  static constexpr uint32_t kCaptureSection = 460;  // through the lens identity at 458
  // Face detection (fdState 0 off, 1 enabled, 2 running): each move
  // between states is the channel's flow graph's ("FDEnable", "FDDisable",
  // "FDStart", "FDStop" with the record's detector mask), and happens only
  // when the graph took it.
  int FDEnable(sDSCChannelInfo* record);
  // True, with an ERR line, when the record's detectors include the
  // classic one and no face filter takes the channel's frames.
  bool FaceDetectionRefused(sDSCChannelInfo* record, char const* operation);
  int FDDisable(sDSCChannelInfo* record);
  int FDStart(sDSCChannelInfo* record);
  int FDStop(sDSCChannelInfo* record);
  // The flow graph's `operation`, then the state `to`: false when the
  // graph refused it (the state left).
  bool FaceDetectionMoved(sDSCChannelInfo* record, char const* operation, uint32_t to);
  // A window in thousandths of the picture.
  static bool WindowParamsValidate(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
  // The colour-calibration gains 0x10000000 / ratio from the sensor's two
  // ratios (Q14).
  static void ColorCalGainSet(sDSCChannelInfo* record, uint16_t ratio0, uint16_t ratio1);
  static constexpr uint16_t kFrontEndWidth = 4224, kFrontEndHeight = 3176;
  // Configures back-end output 0-2 and sizes its pool's planes (in 64
  // bits, each at most kMaxPlaneSize): -1 for a short record, output 3 or
  // above, a format above 28, a buffer height below the height, or a plane
  // past the cap.
  int BufferOutputConfigure(sDSCChannelInfo* record, uint8_t const* request, uint32_t length, unsigned long output);
  // Whether ChannelCommand has a case for the id.
  static bool Handles(uint16_t id);
  int BufferPoolConfig(sDSCChannelInfo* record, uint8_t* request, uint32_t length);
  int BufferPoolInfoGet(sDSCChannelInfo* record, uint8_t* request, uint32_t length);

 protected:
  // (The derived controllers run the base steps of their own set-up,
  // tear-down and reset.)
  friend class CChannelCommands;
  void CommonInitialization();
  void ChannelCommonInit(unsigned long channel);
  int ChannelSetupBase(sDSCChannelInfo* record);
  // The capture's hardware information into the record (the sensor's
  // first pixel, colour gains, the exposure's colour flag, the
  // focus device's capabilities and native range, which goes back to the
  // capture shifted into the device's units when it is not empty).
  void HwInfoTake(sDSCChannelInfo* record);
  int ChannelTearDownBase(sDSCChannelInfo* record);
  static bool IsGroupCommand(uint16_t id);
  // The statistics master is channel 0 in a statistics master mode and the
  // command follows it.
  static bool FollowsStatsMaster(uint16_t id, uint8_t const* record, uint32_t length);
  void ProcessBackEndInit();
  void ProcessBackEndDeInit();
  // Properties 0xF00-0xF02 and 0xFFF: the tunable manager's monitor and DMA.
  int TunableProperty(unsigned long channel, uint32_t property, uint32_t value);
  // The auxiliary scaler's pyramid switched by property 0x1419 (on: both
  // planes, four levels) or 0x1421 (on with the levels kept, once), the
  // channel's three bytes and the algorithm control's pyramid set as one.
  int AuxPyramidProperty(sDSCChannelInfo* r, uint32_t property, uint32_t value);
  // A focus filter's property written (from *value) or read (into *value).
  int FocusProperty(sDSCChannelInfo* r, uint32_t property, uint32_t* value, bool write);
  // The LTM's RGB tone curve switched for the record's channel as its
  // command switches it (src/commands_processing.cc): the first failure of
  // its steps.
  int LTMRGBToneCurveEnable(sDSCChannelInfo* r, bool on);
  // A sensor tuning's property (0xC00-0xC02) written or read likewise.
  int SensorTuningProperty(unsigned long channel, uint32_t property, uint32_t* value, bool write);
  // A tone curve's property (0xA01-0xA60 written, 0xA07 and 0xA52 read)
  // likewise.
  int ToneCurveProperty(unsigned long channel, uint32_t property, uint32_t* value, bool write);

  char const* name;
  CObject* parent;
  bool sharedCached;
  bool flagB;
  CBufferPoolDynamicManagerSynch* poolManager;
  unsigned long channelCount;
  uint32_t boardId;
  sDSCChannelInfo* channels = nullptr;
  uint16_t previewFrameRate = 0xFFFF;
  uint8_t channelGroup[kMaxChannels] = {};
  uint32_t groupChannelMask[3] = {};
  bool multiCamSessionEnabled = false;
  uint32_t setFileIds[4][2] = {};
  bool afProperty7 = false, afWindowOverlay = false, groupCommandMode = false;
  CBufferPoolDynamicDummy* dummyPool = nullptr;
};
