// The per-camera capture filter: one instance per camera channel, made
// and owned by the flow graph. It owns the camera's devices (the image
// sensor first), the main state machine that paces streaming, the
// per-frame buffers (raw, metadata, host metadata, the inputs' blocks) and
// the host metadata layout, and runs one task that wakes on its signals
// (frame start, falling sync, frame done, errors, time-outs), its inputs
// and the command records of its wrappers.
//
// One frame, as the filter sees it: the rising sync (start of frame)
// fills the frame's host metadata; the falling sync, once no frame is in
// flight, runs `NewFrameProcessing`, which takes the next frame's
// metadata, host metadata and raw buffers and arms the sensor interface
// in the streaming mode; the frame done that follows the armed frame's
// start runs `OneFrameDone`, which posts the frame on output pin 0 (raw,
// metadata, host metadata, parameters) and releases what the filter held
// of it.
//
// The hardware operations (arming and un-arming the sensor interface,
// installing the devices, the interrupts) are the concrete generation's;
// the rest is here.
#pragma once

#include <cstdint>

#include "camera/af_records.h"
#include "camera/awb_records.h"
#include "camera/frame_meta.h"
#include "camera/ic_black_level.h"
#include "camera/ic_capture_modes.h"
#include "camera/ic_commands.h"
#include "camera/ic_devices.h"
#include "camera/ic_discovery.h"
#include "camera/ic_filter_base.h"
#include "camera/ic_immediate.h"
#include "camera/ic_inputs.h"
#include "camera/ic_meta_buffers.h"
#include "camera/ic_meta_sections.h"
#include "camera/ic_properties.h"
#include "camera/ic_update_queue.h"
#include "camera/ic_windows.h"
#include "camera/image_sensor.h"
#include "camera/strobe_driver.h"
#include "rtxc/rtxc.h"

class CBuffer;
class CBufferPool;
class CICProjector;
class CICStabilisation;
class COisDevice;
class CISPTimer;
class CMipiCsi2;
struct sCFSMElem;
class CDeviceDriver;
class CImageSensor;
class CImageSensorDummy;
class CNVStorageON24LS128_256;
class CSMBusController;
class CSensorTuningParam;
class CStrobeDriver;
class CTOFSensor;
class CICTof;
struct sSensorArrayEntry;
struct sCImageSensorConfig;
struct sSensorModuleDeviceData;

// The devices a capture filter holds by type; types above 9 are ignored.
enum eICDeviceType : unsigned {
  eICDeviceBus = 0,
  eICDeviceMipi = 1,
  eICDeviceSensorInterface = 2,
  eICDeviceDMASource = 3,
  eICDeviceOutputDMA = 4,
  eICDeviceImageSensor = 5,
  eICDeviceFocus = 6,
  eICDeviceStrobe = 7,
  eICDeviceLink = 8,
  eICDeviceThumbnailDMA = 9,
  eICDeviceTypes = 10,
};

// The main state machine's events (6 and 20 are not used; the frame
// events 8 to 13 are `eICArmEvent`).
enum eICEvent : int {
  IC_EVENT_START = 0,
  IC_EVENT_STOP = 1,
  IC_EVENT_RESET = 2,
  IC_EVENT_COMMAND = 3,
  IC_EVENT_COMMAND_RUN = 4,
  IC_EVENT_TRIGGER = 5,
  IC_EVENT_NO_RAW_BUFFER = 7,
  IC_EVENT_ARM_MISSED_DMA = 14,
  IC_EVENT_ARM_MISSED = 15,
  IC_EVENT_REPROCESS_ENTER = 16,
  IC_EVENT_REPROCESS_INPUT_GO = 17,
  IC_EVENT_REPROCESS_DONE = 18,
  IC_EVENT_FVSYNC = 19,
  IC_EVENT_DMA_DONE = 21,  // the DMA done
  IC_EVENT_MIPI_ERROR = 22,
  IC_EVENT_FRAME_DONE_TIMEOUT = 23,
  IC_EVENT_SETUP = 24,
  IC_EVENT_RESUME = 25,  // resume: outputs other than the statistics are pending
  IC_EVENT_FOCUS_SETTLED = 26,
  IC_EVENT_RECOVERY_DONE = 27,
  IC_EVENT_FRAME_DONE_CS = 28,
  IC_EVENT_CS_COMPLETED = 29,
  IC_EVENT_TEARDOWN = 30,
  IC_EVENT_ACK_READY = 31,
  IC_EVENT_RVSYNC = 32,
  IC_EVENT_OUT_OF_SYNC = 33,
  IC_EVENT_REPLAY_STOP = 34,
  IC_EVENT_STREAMING_STARTED = 35,
  IC_EVENT_STREAMING_WAIT = 36,
  IC_EVENT_FRAME_DONE = 37,  // the frame's outputs are sent
  IC_EVENT_FVSYNC_CH3 = 38,
  IC_EVENT_STOP_DEFERRED = 39,
};

// The main state machine's table ("icFSMDefinition") and the flash
// machine's ("icFSMDefinitionFlash").
extern sCFSMElem const kICMainMachine[];
extern sCFSMElem const kICFlashMachine[];
// The context-switch machine's ("icFSMDefinitionCS") and the contexts
// machine's ("icFSMDefinitionContexts").
extern sCFSMElem const kICContextSwitchMachine[];
extern sCFSMElem const kICContextsMachine[];

enum eICCSState : int { eICCSIdle = 0, eICCSSwitching = 1, eICCSWaitFrames = 2, eICCSWaitIsp = 3, eICCSRequested = 4 };
enum eICCSEvent : int {
  eICCSEventBegin = 0,
  eICCSEventFramesElapsed = 1,
  eICCSEventStop = 2,
  eICCSEventIspNotConfigured = 3,
  eICCSEventIspConfigured = 4,
  eICCSEventRequest = 5,
  eICCSEventFvsync = 19,
};
// The configurations the sensor can be in: 0 normal, 1 low light, 2 high
// frame rate, 3 the exposure's high frame rate, 4 full-resolution quad
// pixels.
enum eICCtxState : int {
  eICCtxNormal = 0,
  eICCtxLowLight = 1,
  eICCtxAEHighFps = 2,
  eICCtxHighFpsArmed = 3,
  eICCtxHighFpsPending = 4,
  eICCtxHighFps = 5,
  eICCtxLowLightHighFps = 6,
  eICCtxQuad = 7,
};
enum eICCtxEvent : int {
  eICCtxEventLowLight = 0,
  eICCtxEventNormal = 1,
  eICCtxEventHighFpsArm = 2,
  eICCtxEventHighFps = 3,
  eICCtxEventHighFpsConfirm = 4,
  eICCtxEventDone = 5,
  eICCtxEventCancel = 6,
  eICCtxEventReset = 7,
  eICCtxEventAEHighFps = 8,
  eICCtxEventQuadEnable = 9,
  eICCtxEventQuadDisable = 10,
};

// The flash machine's states and events.
enum eICFlashState : int {
  eICFlashOff = 0,
  eICFlashRequested = 1,
  eICFlashCoolDown = 2,
  eICFlashCoolDownRequested = 3,
  eICFlashPreflash1 = 4,
  eICFlashPreflash2 = 5,
  eICFlashMainDelay = 6,
  eICFlashMainAE = 7,
  eICFlashMainWait = 8,
  eICFlashMainWaitContext = 9,
  eICFlashMainWaitExposure = 10,
  eICFlashMainArmed = 11,
  eICFlashMainFrame1 = 12,
  eICFlashMainFrames = 13,
};
enum eICFlashEvent : int {
  eICFlashEventRequest = 0,
  eICFlashEventMainDone = 1,
  eICFlashEventRvsync = 2,
  eICFlashEventFvsync = 3,
  eICFlashEventPreflash2 = 4,
  eICFlashEventAEUpdate = 5,
  eICFlashEventAFUpdate = 6,
  eICFlashEventAWBUpdate = 7,
  eICFlashEventExposureApplied = 8,
  eICFlashEventPreflashDone = 9,
  eICFlashEventTimer = 10,
  eICFlashEventMain1Done = 11,
  eICFlashEventAbort = 12,
  eICFlashEventContextReady = 13,
};

// The main state machine's states.
enum eICState : int {
  IC_STATE_CREATED = 0,
  IC_STATE_STARTED = 1,
  IC_STATE_RESET = 2,
  IC_STATE_FRAME_SETUP = 3,
  IC_STATE_DMA_FRAME = 4,
  IC_STATE_PASSIVE_FRAME = 5,
  IC_STATE_FRAME_DONE = 6,
  IC_STATE_CONTEXT_SWITCH = 7,
  IC_STATE_REPROCESSING = 8,
  IC_STATE_REPROCESS_IDLE = 9,
  IC_STATE_STOPPING = 10,
  IC_STATE_STREAM_STOPPED = 11,
  IC_STATE_SENSOR_STOPPING = 12,
  IC_STATE_MIPI_ERROR = 13,
  IC_STATE_MIPI_RECOVERY = 14,
  IC_STATE_IDLE = 15,
  IC_STATE_ARM_MISSED = 16,
  IC_STATE_ARM_MISSED_DMA = 17,
  IC_STATE_OTF_ARMING = 18,
  IC_STATE_DMA_OTF_ARMING = 19,
  IC_STATE_FOCUS_PARKING = 20,
  IC_STATE_STOPPING_ARMING = 21,
  IC_STATE_STOPPING_ARM_MISSED = 22,
  IC_STATE_OUT_OF_SYNC = 23,
  IC_STATE_STOPPED_OTF = 24,
  IC_STATE_STOPPING_CH3 = 25,
  IC_STATE_STOP_PENDING = 26,
};

class CImageCaptureOska : public CICFilterBase {
 public:
  // The signals, in the order of the task's wait list; the last two (the
  // command processor's own and the vision resizer's) are not in the list.
  enum eSignal : unsigned {
    kSigReadyToArm,
    kSigSecondArm,
    kSigAxiError,
    kSigSifError,
    kSigMipiError,
    kSigSourceGo,
    kSigNotArmed,
    kSigRisingSync,
    kSigMipiEvent,
    kSigEventA,
    kSigFallingSync,
    kSigFrameDone,
    kSigFlashTimer,
    kSigOisMachine,
    kSigOisLoopRate,
    kSigFrameDoneTimeout,
    kSigOisDevice,
    kSigFocusMachine,
    kSigCapturePrepared,
    kSigApsMachine,
    kSigApsDevice,
    kSigSideband,
    kSigEventB,
    kSigEventC,
    kSigProjectorTimer,
    kSigEventD,
    kSigSensorBootDone,
    kSigTofTimer,
    kSigMetaBufferReady,
    kSigReset,
    kSigCommand,
    // Raised by the vision resizer once it programmed the frame handed to
    // it (not in the task's wait list: the capture waits on it in place).
    kSigVisionResize,
    kSignals,
  };
  static constexpr unsigned long kWaitSignals = 30;
  static constexpr unsigned long kStack = 6144;
  static constexpr int kPools = 11;
  // The filter's trace events.
  static constexpr uint32_t kTracePowerOn = 323, kTraceDMADone = 324, kTraceEnterNFP = 325, kTraceExitNFP = 326,
                            kTraceStartExecute = 327, kTraceInitSensor = 328, kTraceStartExecuteDone = 329,
                            kTraceStreamingStarted = 330;
  // Traces an event to the profiler and the host (also for a wrapper that
  // runs several captures on its task).
  static void Trace(uint32_t event);
  // Output pins and pools of the channel.
  static constexpr unsigned long kOutFrame = 0, kOutStats = 1, kOutStats2 = 2, kOutParams = 4, kOutSideband = 5,
                                 kOutVisionResize = 8, kOutLens = 9, kOutFocus = 12;
  static constexpr unsigned long kPoolRaw = 0, kPoolRawFallback = 1, kPoolMeta = 4, kPoolHostMeta = 5,
                                 kPoolRawSideA = 6, kPoolRawSideB = 7;
  // The longest sensor secure-boot script the host may hand over (the
  // sensors take uploads of up to 1 MiB), and the answer to a script
  // outside the shared window.
  static constexpr uint32_t kSecureBootScriptMax = 1024 * 1024;
  static constexpr unsigned int kParametersInvalid = 0xFFFFFFFE;
  // A pool bound to output pool 4 must hold the whole metadata record.
  static constexpr uint32_t kMetaPoolMinimum = sizeof(sMetaData);
  static constexpr uint32_t kDefaultTimeoutFrames = 4;

  CImageCaptureOska(CObject* parent, char const* name, int priority, unsigned long channel);
  ~CImageCaptureOska() override;

  // The kernel objects, the main state machine and the defaults: 0, or -1
  // when a kernel pool had none left (what was taken is kept for the
  // destructor to return).
  int CommonInitialization();
  // Spawns the filter's task on the thirty-signal wait list, then sets it
  // up (`SetupExecute` on the task). 0, or 0xFFFFFFFF without a task.
  unsigned int Run();

  // Devices (the concrete generation installs them).
  void AttachDevice(unsigned type, CDeviceDriver* device);
  CDeviceDriver* Device(unsigned type) const { return type < eICDeviceTypes ? devices[type] : nullptr; }
  CImageSensor* ImageSensorGet() const override { return sensor; }
  // What a camera pair tells this camera's focus filter in each frame's
  // focus part (`sAFFrameMeta::slave`): the object distance the pair
  // focuses at, its inverse (2^24 over the distance's whole part), and
  // this camera's predicted lens position with its upper and lower
  // bounds. Zero outside a pair.
  static constexpr unsigned kPairFocusWords = 5;
  void PairFocusSet(int32_t const words[kPairFocusWords]) {
    for (unsigned k = 0; k < kPairFocusWords; ++k) pairFocus[k] = words[k];
    paired = true;
  }
  int32_t const* PairFocus() const { return pairFocus; }
  // The white-balance filter's last record (input 2, null before one
  // whole record came): a camera pair matches the other camera's white
  // balance to it.
  sAWBMetaData const* AWBRecord() const { return awbRecordValid ? &awbRecord : nullptr; }
  // The channel's stabilisation device: the combined focus and
  // stabilisation actuator discovery found (null without one).
  COisDevice* StabilisationDevice() const { return stabiliser; }
  // A combined actuator found outside the capture's own discovery (the
  // one attached as its focus device) as its stabiliser too; null
  // detaches it.
  void StabilisationDeviceSet(COisDevice* device) {
    stabiliser = device;
    StabiliserAttach(device);
  }
  // The thirty kernel wait objects of the task and their count.
  long const* WaitObjectsGet(uint32_t* count) const;
  // The task of a wrapper that runs this filter waits on its thirty wait
  // objects and gives them back when it ends (the filter does not).
  void WaitObjectsHandOver() { taskSpawned = true; }
  long Signal(eSignal which) const { return which < kSignals ? signals[which] : 0; }

  // Interrupt context: what the front end's handlers store before they
  // raise the frame's signals.
  void IsrRisingSync(uint64_t timeCode);
  void IsrFallingSync(uint64_t timeCode);
  void IsrFrameDone(uint64_t timeCode);
  void IsrSifError(uint32_t status);
  // The bus error words the front end's handler read, `count` of them in
  // the order read FE, read BE, write FE, write FE2, write BE and the two
  // general words; the task logs each that is not 0 once and clears it.
  void IsrAxiError(uint32_t const* words, unsigned count);
  // The simulated receiver's error callback (interrupt context).
  static void FakeMipiErrCallBack(unsigned long, void* filter);

  // The layout of the host metadata and its total.
  void HostMetadataSectionInit();
  CICHostMetaSections const& Sections() const { return sections; }
  uint32_t MetaDataTotal() const { return sections.Total(); }
  // The section's place in a host buffer (0 to 61): base plus its offset.
  uint8_t* MetaDataOffsetGet(void* base, unsigned long section) const;

  // The property table of the channel: a read's value, 0 after a write.
  // `*refused` (when given) says that the value was not taken.
  uint32_t PropertyAccess(uint32_t property, uint32_t value, bool write, bool* refused = nullptr);

  // The channel's reset (as the multi-camera wrapper asks for it): the
  // properties 0x0533 (2) and 0x0540 (0), then the reset of the capture.
  // On the filter's own task they run at once; from any other task they
  // are posted to it. The reset's status.
  virtual unsigned int ChannelReset();

  // State for tests and the information print.
  void* MainMachine() const { return fsmMain; }
  int MainState() const;
  // The machine is on its way from streaming to idle.
  bool MainStopping() const;
  // The codes of the channel's notifications to its controller (output 3).
  enum eNotification : uint32_t { kNotifyFrameDoneTimeout = 0, kNotifyContextSwitch = 1, kNotifyFocusDriver = 2 };
  bool Streaming() const { return streaming; }
  uint32_t FrameCounter() const { return frameCounter; }
  uint32_t FramesSent() const { return framesSent; }
  uint32_t DroppedFrames() const { return droppedFrames; }
  uint32_t Recoveries() const { return recoveries; }
  uint32_t StreamingMode() const { return streamingMode; }
  uint16_t ErrorFlags() const { return errorFlags; }
  uint32_t FrameRate() const { return frameRate; }
  uint32_t WatchdogPeriodMs() const { return watchdogMs; }
  uint32_t ConfigIndex() const { return configIndex; }
  bool Initialised() const { return initialised; }
  // 0 not booted, 1 the boot task runs, 2 booted.
  uint32_t BootState() const { return bootState; }
  CICMetaBuffers const& MetaBuffers() const { return meta; }
  CICProperties const& Properties() const { return properties; }
  CICStreamPause const& Pause() const { return pause; }
  CBuffer* HostMetaBuffer() const { return hostMeta; }
  // The flash byte (+42) of the host metadata the capture holds for the
  // frame now exposing, set to `flash` (a synchronised pair's flash flag
  // for its frame); nothing without the buffer or its main section.
  void HostFlashByteSet(uint8_t flash);
  // The flash record's main-flash frame index: 0 outside the main flash,
  // then 1, 2, ... over the frames the main flash lights.
  uint16_t FlashFrameIndex() const { return flash.record.frameIndex; }
  // Face detection enabled on the channel (the flow graph's enable and
  // disable): each new frame's record carries it as its vision request.
  void FaceDetectionSet(bool on) { faceDetection = on; }
  bool FaceDetection() const { return faceDetection; }
  CICUpdateQueue const& AEQueue() const { return aeQueue; }
  // The repeating infrared cycle's queue, the strobe type its projector
  // row last fired and the strobe type of the last frame it described.
  CICUpdateQueue const& IRQueue() const { return irQueue; }
  uint32_t IRStrobe() const { return irStrobe; }
  uint32_t IRFrameStrobe() const { return irFrameStrobe; }
  // The frame number of the last exposure record taken.
  uint16_t LastAEFrame() const { return lastAEFrame; }
  // The exposure decisions taken (each one the exposure filter posted on
  // input 0 and the capture applied).
  uint16_t AESequence() const { return aeSequence; }
  // The queued commands' pool and queues.
  CICCommandQueue const& Commands() const { return commands; }
  // 0 idle, 1 the start preparation runs, 2 done.
  uint32_t StartPreparation() const { return captureState; }
  uint32_t RecoveryCountdown() const { return recoveryCountdown; }
  // The errors the next reset reports (and clears).
  uint32_t MissedArms() const { return notArmed; }
  uint16_t HdrRatio() const { return hdrRatio; }
  // The binning gain last written to the sensor (8.8).
  uint16_t BinningGain() const { return binningGain; }
  // The lens position a bracketed capture's focus offsets count from: the
  // frame's, 0 without a frame or a focus actuator.
  uint16_t BracketFocusBase() const;
  uint16_t RangeGain() const { return rangeGain; }
  // The range-expansion curves of the last HDR start of frame, and the
  // frame period in time-stamp ticks the start of frame worked out.
  sICRangeCurves const& RangeCurves() const { return rangeCurves; }
  // The black level's averaging and the flags that choose its readings
  // (the black-level commands set them).
  CICBlackLevel const& BlackLevel() const { return blackLevel; }
  bool SensorBlackLevelRead() const { return blcSensorFlag; }
  bool DynamicBlackLevel() const { return blcTuningFlag; }
  uint32_t FramePeriodTicks() const { return framePeriodTicks; }
  // The gain limits the exposure corrections keep to (8.8; the pipeline's
  // digital gain stays below its limit).
  static constexpr uint16_t kMaxAnalogGain = 4096;
  static constexpr uint32_t kMaxPipelineDigital = 257;
  static constexpr uint32_t kTraceAE = 321;
  CBuffer* RawBuffer() const { return rawBuffer; }
  // The zoom and processing windows the controller set (commands 91, 94,
  // 95, 97, 98).
  CICWindows const& Windows() const { return windows; }

  using CICFilterBase::Info;
  int Info() const override;

  // The channel's projector (when its strobe is one) and stabilisation
  // events (src/ic_capture_emitters.cc). The stabiliser is the module's
  // combined actuator when it has one; `safe` (with its context) falls
  // back to the stabiliser's safe controller. The timers are lent by the
  // board: the stabilisation loop's and the projector's window timer.
  CICProjector* Projector() const { return projector; }
  // The debug entry: the module's identity values (0, 0x20170705: lens <<
  // 32 | actuator << 16 | integrator), the projector's window switches (0,
  // 0x20180118 or 0x20171013), the forced receiver recovery (0,
  // 0x20170616), a stream pause (1, 0, 0) or resume (1, 0, 1) posted to the
  // filter's exposure input (1 when none is bound), the pulse history (1,
  // 1), the test state word (2), the sensor's agile clocking (5: PLL
  // multiplier a, every bank's periods b and c; the command's status) and
  // the main machine's debug level (3513). Other commands return 0 and
  // change nothing.
  unsigned long SpecialFn(unsigned long long cmd, unsigned long long a, unsigned long long b,
                          unsigned long long c) override;
  uint32_t TestState() const { return testState; }
  CICStabilisation* Stabilisation() const { return stabilisation; }
  // The channel's time-of-flight sensor (src/ic_capture_tof.cc): its
  // sequencer is made with it (the strobe of LED type 12 as its
  // illuminator) and goes with it (null); commands 56 and 203-209 reach it.
  void TofSensorSet(CTOFSensor* sensor);
  CICTof* Tof() const { return tof; }
  // The replay of recorded frames (src/ic_capture_replay.cc; commands 192
  // and 193, ended by the capture's stop). Null before the first request.
  class CICReplay* Replay() const { return replay; }
  uint32_t ReprocessedFrames() const { return reprocessedFrames; }
  void ReplayMainPost(int event);
  void StabiliserAttach(COisDevice* device, void (*safe)(void*) = nullptr, void* context = nullptr);
  // The focus path (src/ic_focus_path.cc): the focus control over the
  // channel's focus actuator (made with the actuator, gone with it; null
  // without one) and the focus record the capture applied last, as the
  // next frames' metadata return it to the focus filter (null before the
  // first record).
  class CICFocusControl* FocusControl() const { return focus; }
  uint8_t const* FocusApplied() const;
  // The step timer of the focus moves: taken when streaming starts (the
  // one lent here by the generation, else one of the system
  // configurator's) and given back when the stream has stopped. Without
  // one a move is a single jump.
  void FocusTimerLend(CISPTimer* timer);
  // Where the focus control's moves go: to the lens controller once it has
  // put itself here (it moves the channel's actuator on its own task),
  // else to the capture's own actuator. `move` answers 0 when it took the
  // move.
  // `drives` answers whether it has a driver for the channel's actuator
  // (it then also parks it when the channel stops).
  struct sLensMover {
    void* context = nullptr;
    unsigned int (*move)(void* context, unsigned long channel, uint16_t position, uint16_t fraction,
                         bool withFraction) = nullptr;
    bool (*drives)(void* context, unsigned long channel) = nullptr;
  };
  static void LensMoverSet(sLensMover const& mover);
  static sLensMover const& LensMover();
  void EmitterTimersSet(CISPTimer* stabilisationTimer, CISPTimer* projectorTimer);

 protected:
  // The concrete generation's hardware: arm the sensor interface for the
  // next frame (0 when armed), take it off, install the devices.
  virtual int SensorInterfaceGo(unsigned long channel) = 0;
  virtual void SensorInterfaceUnArm() = 0;
  virtual void InstallDevices() = 0;
  // Whether a sensor-interface source of the channel is still busy (the
  // generation's front end knows; none here).
  virtual bool CheckBusySource() { return false; }
  // The receiver's error report (the MIPI driver's).
  virtual void MipiErrorReport() {}
  // The secondary-frame buffering of the raw buffers (the generation's;
  // command 201).
  virtual void InitSifrBuffer() {}
  // The lines the raw buffer holds for `lines` of image (the generation
  // may keep a secondary frame below the image); the base's: `lines`.
  virtual uint32_t RawHeightGet(unsigned int lines) const { return lines; }
  // Whether the output DMA leaves the secondary frame out (half the raw
  // height); the base's: no.
  virtual bool IsSifrFrameDisableInDMA() const { return false; }
  // The bytes the sensor interface's output DMA wrote into the frame's raw
  // buffer (its payload when the frame is handed on): the lines it took
  // at the buffer's stride, within the buffer; 0 without a raw buffer.
  virtual uint32_t RawPayloadGet() const;
  // A generation's raw reprocessing hooks: the reprocessed frame's input
  // set up (its raw buffer and record, with the host metadata record of
  // `hostSize` bytes that came with it), the reprocessing's sizes from
  // such a record (0 taken, 1 refused), and the raw input source started
  // for the frame and released after it. The base's do nothing.
  virtual void RawImageProcessIOSetup(CBuffer* /*raw*/, sMetaData* /*meta*/, uint8_t const* /*host*/,
                                      uint64_t /*hostSize*/) {}
  virtual int RawImageProcessSizeSetup(sCImageSensorConfig const* /*config*/, uint8_t const* /*host*/,
                                       uint64_t /*hostSize*/) {
    return 0;
  }
  virtual void RawInputTrigger() {}
  virtual void RawProcessingDone() {}
  // Whether a destination of the channel is still busy after `tries`
  // reads (the generation's front end knows; none here).
  virtual int CheckDestinations(unsigned int /*tries*/) { return 0; }
  // Whether the sensor's configuration reads a secondary frame out.
  bool SecondaryReadoutConfigured() const;
  // The lines of image of the stream's configuration, the height its
  // windows start from (the generation may read a secondary frame out
  // below them); the base's: the configuration's height.
  virtual uint16_t ImageLinesGet(sCImageSensorConfig const& c) const;
  // The output DMA region's lines for `lines` of image: the raw height,
  // halved when the DMA leaves the secondary frame out.
  uint16_t OutputRegionLines(uint32_t lines) const;
  // The sensor interface's binning shifts of the configuration (width,
  // height): none in capture mode 7, else the first two words of the
  // channel's tuning parameters for the configuration (their third is the
  // interface's binning mode, kept). False without tuning parameters.
  virtual bool SifBinParamGet(uint32_t* widthShift, uint32_t* heightShift);
  // What the generation's raw buffer request works with: the frame's raw
  // buffer (one count held by the filter) and its stride, the output's
  // size and descriptor, and the sensor data-path mask (bit 15: image
  // data through the sensor interface; bits 0-2 and 13: non-image data).
  CBuffer*& FrameRawBuffer() { return rawBuffer; }
  uint32_t& FrameRawStride() { return rawStride; }
  uint16_t OutputWidth() const { return rawWidth; }
  uint16_t OutputHeight() const { return rawHeight; }
  // The zoom crop the sensor's read-out window follows (on the sensor's
  // output; set at the stream's start and by each window change).
  sBTRect const& ZoomCrop() const { return zoomCrop; }
  // A zoom record taken at once, as command 95 takes it: its groups wait
  // for the next frame.
  void ZoomUpdateTake(sICZoomParam const& zoom) { windows.ProcessZoomUpdate(zoom); }
  // Whether the frame being set up captures a secondary readout: the
  // configuration has one and the option is on, unless the sensor's skip
  // ratio is 0 outside a replay.
  bool SecondaryReadout() const { return sifrFlag; }
  void SecondaryReadoutDecide();
  void SecondaryReadoutOptionSet(bool on) { sifrOption = on; }
  // Each new frame's binning step: a request to switch binning off (2 or
  // 3) takes the interface and the output DMA back to the sensor's whole
  // output when it binned, and marks the frame; binning engaged (state 2)
  // programs the interface to bin and halves the host's sizes.
  void BinningStep();
  void BinningSet(uint32_t request, uint32_t state) { binningRequest = request, binningState = state; }
  uint8_t BinningShift() const { return binningShift; }
  sICOutputDescriptor const& OutputDescriptor() const { return output; }
  uint32_t& SensorDataPath() { return sensorDataPath; }
  // The time codes of the last rising and falling frame syncs.
  uint64_t RisingSyncTimeCode() const { return risingTime; }
  uint64_t FallingSyncTimeCode() const { return fallingTime; }

  // The task's hooks.
  void SetupExecute() override;
  void TearDownExecute() override;
  void Stopped() override;
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void DataProcessor(unsigned long pin, unsigned long length, void* data) override;
  unsigned long SignalProcessor(long signal) override;
  unsigned long ICCmdProcess(CICCmdView& cmd) override;
  unsigned int BufferPool(unsigned long pin, CBufferPool* pool) override;

  // Set-up and tear-down of the channel (the main machine's reset path).
  void Initialization();
  void DeInitialization();
  void PendingControlFlush();
  void MetaBufferRelease();
  void SensorPowerOn();
  void SensorPowerOff();
  // A sensor that needs a boot is reset and booted by the short-lived task
  // "SensorBootTask"; its end raises the boot-done signal. A boot while one
  // runs is refused with a warning.
  void SensorBootStart();
  static void SensorBootTask();

  // The frame path.
  virtual void NewFrameProcessing(uint32_t mode);
  virtual void OneFrameDone();
  virtual int RawBufferRequest(bool allowFallback);
  // The frame's hand-off to the vision resizer, when the raw-resize flag
  // (the immediate command's) is set: nothing in this generation.
  bool VisionResizeEnabled() const { return Immediate().visionRawResize != 0; }
  virtual void VisionResizeSetup() {}
  // The frame's compressed raw size into its host metadata (`hostMeta`),
  // at its end with a raw buffer: nothing in this generation.
  virtual void SifCompressedSizeProcess(CBuffer* /*hostMeta*/) {}
  // A buffer message on `pin`; its extra bytes (at most
  // yombleMsg::kRefExtra) from `extra`.
  bool PostBuffers(unsigned long pin, unsigned long count, CBuffer* const* buffers, uint32_t header,
                   void const* extra = nullptr, unsigned long extraLength = 0);
  virtual void CaptureDataSend(CBuffer* metadata);
  virtual void CaptureDataSend2Stat(CBuffer* metadata, CBuffer* lead);
  virtual void CaptureDataSend2AFEProc(CBuffer* metadata);
  virtual void CaptureDataStart(uint32_t argument, bool restart);
  virtual void CaptureDataStartExecute(uint32_t argument, bool restart);
  virtual void StartStreaming();
  // The starts of a camera that follows another's frames: the frame rate
  // from the lines the master gives (or the rate itself), the frame's
  // exposure and gain, the sensor started with them.
  virtual void StartStreamingSlave(uint32_t lines, uint32_t exposure, uint32_t gain);
  virtual void StartStreamingSlaveVUpdate(uint32_t frameRate);
  virtual void CaptureDataStop(bool keepBinning);
  void CaptureDataReset();
  // The channel's reset from the filter's task: at once in idle, else
  // after the stop it posts.
  void ResetExecute();
  void OutOfSyncErrorRecoverStart();
  void MipiErrorRecovery();
  // The restart both recoveries share: the sync flags cleared, a fresh
  // metadata buffer, then capture and streaming started again.
  void RecoveryRestart();
  void MiscBufferRequest();
  // Once a frame, when the frame has its next record: the zoom record's
  // pending windows become current; a window change (the processing
  // window's main rectangle changed, or no frame of the stream has started
  // yet) is applied (`WindowChangeApply`); then the frame's windows are
  // published.
  void UpdateZoomParam();
  // A window change: the zoom crop becomes the processing window's main
  // rectangle; the sensor's read-out window moves to it (its origin past
  // the read-out offsets less the sensor's digital crop, never below 0),
  // and the effective origin goes into the frame's record; a sensor that
  // cannot move its window while streaming makes the next frame a
  // stand-by frame. The output DMA is programmed for the crop's width and
  // the raw height (`RawHeightGet`), the sensor interface for the same
  // size; the ISP input crop is the sensor's image region clipped into
  // the crop (the raw output size is its width and the raw height); the
  // interface's binning follows the tuning's shifts.
  void WindowChangeApply();
  // The processing window's main rectangle (and what derives from it)
  // becomes (0, 0, width, height), flagged changed; the service is given
  // the ISP input crop.
  void InitProcWindow(uint16_t width, uint16_t height);
  // The frame's processing windows to the processing-window service (when
  // there is one), kept in its history under the frame's number: the
  // capture's window rectangles and sizes (CICWindows::ProcWindowSets) and,
  // as size 0, the frame's output size. The lens controller, the 3A and
  // the analysis filters read the frame's geometry there.
  void UpdateProcWindow();
  // The frame's buffers back to their pools (a generation adds its own).
  virtual void BuffersRelease();
  uint32_t StartDeviceStreaming(uint32_t a, uint32_t b, uint16_t c);
  // A serial-link sensor's link trained after its configuration is set:
  // the board's PHY given the stream's size and link frequency and its
  // lanes trained, the sensor's own training (a failure logged, the stream
  // started all the same), the PHY's equalisation. The stop powers the
  // PHY's lanes down again.
  void SensorLinkTrain(sCImageSensorConfig const& c);
  void SensorLinkPowerOff();
  // The camera channel of the sensor's link (its board record's).
  unsigned long LinkChannel() const;
  // A sensor on MIPI CSI-2 (interface type 0): its receiver, set up with
  // the stream's data format and size, then switched on with the board's
  // lane and clock polarities; the stop switches its interrupts and the
  // receiver off and resets it. Null: another interface or no receiver.
  CMipiCsi2* MipiReceiver() const;
  void MipiReceiverSetUp(sCImageSensorConfig const& c);
  void MipiReceiverOn();
  void MipiReceiverOff();
  void UpdateCoolDownState();
  // The start of frame: the sensor's temperature, the black level, the
  // frame period, an HDR mode's range-expansion curves, the frame's host
  // metadata; a flash or bracketed raw frame without its raw buffer is
  // reported.
  void ProcessAtSOF();
  // An HDR mode's two range-expansion curves for this frame, from the
  // sensor's HDR information (capture modes 0-2 and 4-7).
  void RangeCurvesUpdate(sICFrameMeta* m);
  // The tuning's black-level offset for the frame's sensor and analog gain
  // (0 without the tuning service or a tuning for the sensor).
  int32_t TuningBlackOffset(sICFrameMeta const* m) const;
  // The start-of-frame black level: the sensor's optical-black readings
  // averaged (with either black-level flag and a raw frame), the frame's
  // black and its range gain.
  void ComputeBLC();
  void UpdateHostMetaData(CBuffer* host);
  // The strobe's temperature status for the frame's host metadata while
  // the host polls it (command 38), 0 on the frames that do not read it.
  uint8_t StrobeNTCStatusForFrame(sICFrameMeta const* m) const;
  void MetaBufferGet();
  // Exposure control: an auto-exposure decision (input pin 0), corrected
  // for the sensor and split into the update queue; the trigger writes
  // the head unit at a frame sync (false: the falling sync).
  void AeControl(uint32_t size, void const* record);
  // `ir`: the output's infrared extension (null without one).
  void AeControlSequence(sAEFilterOutput const& out, sICAEUpdate const& base, sAEMetaDataIRExt const* ir);
  // The flash sequence's marks in a frame's record: the exposure part's
  // strobe state and main-flash byte, the white-balance part's flash phase
  // and LED type.
  void FlashFrameFill(sICFrameMeta* m);
  // Whether an exposure update (or a white-balance record) is the one the
  // flash machine waits for in its state: under the pre-flash only the
  // update that measured it (the exposure's pre-flash-done mark, the white
  // balance's done byte on a frame that asked it to measure), in the
  // main-flash exposure state only the main flash's exposure. Any other
  // state takes every update.
  bool FlashAEUpdateCounts(uint8_t preflashDone) const;
  bool FlashAWBUpdateCounts(uint8_t const* record, uint32_t size) const;
  // The host metadata's main section (`s0`): the strobe's identity at +8
  // (0 without one) and the frame's main-flash byte at +42.
  void FlashHostMeta(uint8_t* s0) const;
  // An update corrected (the exposure against the frame's lines, with the
  // gain compensating when asked; the gains against the sensor) and split
  // into the update queue.
  // Error bits a generation raises for the frame's host record.
  void ErrorFlagsRaise(uint16_t bits) { errorFlags = static_cast<uint16_t>(errorFlags | bits); }
  // `immediate`: split now even where the generation keeps updates back.
  void UpdateSplit(sICAEUpdate d, bool adjustExposure, bool compensate, bool adjustGains, bool immediate = false);
  // A frame-length update that goes into the camera's running infrared
  // cycle when one runs (`AEUpdateRepeatingIRVsize`), else split now.
  void AEUpdateRepeatingIRVsize(sICAEUpdate const& d, bool adjustExposure, bool compensate, bool adjustGains);
  // Property 0x0504's write: the frame record's exposure with a new HDR
  // ratio through the update split.
  void HdrRatioRequest(uint32_t ratio);
  // An update a generation keeps back instead of splitting it now (a
  // camera of a synchronised pair, whose pair sends it at the pair's
  // frame): true when it took it (or dropped it).
  virtual bool UpdateDefer(sICAEUpdate const& d, bool adjustExposure, bool compensate, bool adjustGains) {
    (void)d;
    (void)adjustExposure;
    (void)compensate;
    (void)adjustGains;
    return false;
  }
  void AEUpdateTrigger(bool secondEdge);
  // An exposure record of the repeating infrared modes (1 start, 2
  // exposure change, 6 cancel; any other only stores its frame number).
  void AeControlRepeatIREnque(sAEFilterOutput const& out, uint32_t size);
  // An exposure corrected against a frame of `lines` lines (the sensor's
  // rounding and limits, no gain compensation).
  static uint32_t IRExposureAdjust(void* filter, uint32_t exposure, uint32_t lines);
  // Properties 0x3101-0x3108: the strobe's overrides.
  void StrobeOverride(uint32_t property, uint32_t value);
  void FocusControlProperty(uint32_t property, uint32_t value);

 public:
  // The bus controller's callback before a timed write (registered by the
  // generation with the sensor's bus): microseconds left before the sensor
  // latches an update of `type` (eDeviceI2CUpdateType), 0 when none is
  // left or the sensor refuses the update now, 0xFFFFFFFF without a
  // constraint.
  static uint32_t GetVBlankMargin(void* filter, int type);

 protected:
  // The capture modes.
  void DMAModeGo();
  void SifDMAModeGo();
  void DMAOTFModeGo();
  void OTFModeGo();
  void StandbyModeGo();
  void SkipOneFrameGo();

  // Posts an event to the main machine (dropped without one).
  void MainPost(int event);

  // The channel's notifications to its controller, on output 3 (nothing
  // without the pipe): a data message of the code (0 frame-done time-out,
  // 1 context switch, 2 focus driver needs its initialisation) in the first
  // word, then the words that go with it (at most the message's payload);
  // 0 when posted. The controller tells the host of codes 0 and 2.
  int NotificationPost(uint32_t const* words, size_t count);

  // The commands: those that run at once, and the queueing of those that
  // the main machine runs between frames. A queued command's handler gets
  // the command's parameters (the payload after the channel and flag).
  unsigned long CmdImmediate(CICCmdView& cmd);
  // CmdImmediate's own commands, one each.
  unsigned long CmdCaptureStart(CICCmdView& cmd);
  unsigned long CmdStreamingStart(CICCmdView& cmd);
  unsigned long CmdCaptureStop(CICCmdView& cmd);
  unsigned long CmdPostStreamingStart(CICCmdView& cmd);
  unsigned long CmdReprocessInputGo(CICCmdView& cmd);
  unsigned long CmdIspConfigured(CICCmdView& cmd);
  unsigned long CmdSensorInstall(CICCmdView& cmd);
  unsigned long CmdSensorStandby(CICCmdView& cmd);
  unsigned long CmdWaitDeviceReady(CICCmdView& cmd);
  unsigned long CmdProperty(CICCmdView& cmd);
  unsigned long CmdSecureBootSequenceSet(CICCmdView& cmd);
  unsigned long CmdMetaDataSizeGet(CICCmdView& cmd);
  unsigned long CmdBankOpModeSet(CICCmdView& cmd);
  unsigned long CmdFrontEndCropSet(CICCmdView& cmd);
  unsigned long CmdZoomUpdate(CICCmdView& cmd);
  unsigned long CmdFullSizeScalerSet(CICCmdView& cmd);
  unsigned long CmdProcWindowSizeSet(CICCmdView& cmd);
  unsigned long CmdInitSifrBuffer(CICCmdView& cmd);
  // The queries that fill the caller's record (2, 3, 17, 26, 27, 199).
  unsigned long CmdQuery(CICCmdView& cmd);
  unsigned long CmdQueue(CICCmdView& cmd);
  static void CmdRejected(void* filter, int result);
  static void CmdTrigger(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdReset(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdCaptureSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdConfigurationSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdCaptureConfig(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdStreamingModeSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdCapturePrepare(void* filter, uint64_t id, uint64_t length, void const* args);
  // The sensor setters of the immediate-command table: the exposure, gain and frame-rate
  // commands build an update record while streaming (the auto-exposure
  // path's), the others store their value.
  static void CmdExposureTimeSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdExposureGainSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdGainSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdFrameRateSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdValueSet(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdSifConfig(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdTestPatternConfig(void* filter, uint64_t id, uint64_t length, void const* args);
  static void CmdFocusPositionSet(void* filter, uint64_t id, uint64_t length, void const* args);
  // The handler of a queued id (null: none).
  static CICCommandQueue::tHandler QueuedHandler(uint32_t id);
  // A manual update: corrected as asked, split into the update queue.
  void ManualUpdate(sICAEUpdate d, bool adjustExposure, bool adjustGains);
  // The configuration's frame-length bounds (lines): its minimum, and the
  // length of its slowest rate (0xFFFFFFFF without one).
  static uint32_t FrameLengthClamp(sCImageSensorConfig const& c, uint64_t lines);

 public:
  // What the manual commands left (for the information print and tests).
  struct sManual {
    // `frameRate`: the rate the host asked for last (the initial rate
    // before a stream, the frame-rate command during one), which the next
    // start applies; `exposureGainRate`: the exposure-and-gain command's
    // rate, kept while not streaming.
    uint32_t exposureUs = 0, frameRate = 0, initExposureUs = 0, initFrameRate = 0, exposureGainRate = 0;
    uint16_t analog = 256, sensorDigital = 256, digital = 256;
    int32_t testPattern = -1;
    uint8_t warmStartup = 0, lscSource = 0, statsSlin = 0, afStat = 0, quadraConfig = 0;
    int32_t orientation = 0;
    uint32_t previewStream = 0, quadraMode = 0;
    uint64_t sifConfig = 0;
    uint32_t sifBits = 0;
    float fov[4] = {1, 1, 1, 1};
    uint8_t projectorMode[72] = {};
    uint32_t focusRequest = 0;
    uint16_t focusPosition = 0;
  };
  sManual const& Manual() const { return manual; }
  // The last manual update handed to the split (after its corrections),
  // and how many there were.
  sICAEUpdate const& LastManualUpdate() const { return lastManual; }
  uint32_t ManualUpdates() const { return manualUpdates; }
  // The set-file versions of channels 0 to 3 (shared by every capture).
  static uint32_t SetfileMainVersion(unsigned long ch) { return ch < 4 ? setfileMain[ch] : 0; }
  static uint32_t SetfileSubVersion(unsigned long ch) { return ch < 4 ? setfileSub[ch] : 0; }
  // A flash sequence holds the manual exposure, gain and rate commands.
  void FlashInProgressSet(bool on) { flashInProgress = on; }
  // The focus side's word that the flash's focus step is done: kept in
  // the flash's marker (ORed in) and, while a flash runs, its AF update.
  void SignalFlashAFDone(bool done);
  bool FlashInProgress() const { return flashInProgress; }

  // The module's devices. The placeholder sensor ("DummySensor") takes the
  // sensor's place in the test mode (id 0xBEEF), only while the channel is
  // reset or idle; id 0 (restoring the sensor) is not supported.
  // Other ids go to the simulation probes of `fakeSensorArray` with the
  // host's module description (`bytes` of it, copied and kept while the
  // simulated sensor lives), or without one a header of (id, 1, zeros).
  // A description shorter than its header or whose image runs past it is
  // refused, as is an id no probe takes.
  static constexpr uint32_t kPlaceholderSensorId = 0xBEEF;
  uint32_t InstallFakeSensor(uint32_t id, void const* description = nullptr, uint64_t bytes = 0);
  // A simulation probe (`IsFakeAttached` of a driver built for simulation).
  using tFakeSensorProbe = CImageSensor* (*)(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t moduleConfig,
                                             uint32_t sensorId);
  // The simulation probes with their tuning factories, ended by a null
  // probe (the IMX303's unless the board set-up gives others).
  struct sFakeSensorRow {
    tFakeSensorProbe probe;
    CSensorTuningParam* (*tuning)(char const* name, CObject* parent);
  };
  static sFakeSensorRow const* fakeSensorArray;
  CImageSensor* FakeSensor() const { return fakeSensor; }
  CImageSensor* InstalledSensor() const { return installedSensor; }
  // The channel's bus controller, for the discoveries.
  void BusControllerSet(CSMBusController* bus) { smBus = bus; }
  // Probes the calibration memory from `index` (round robin); the index
  // that found it, else `index`.
  uint64_t NVStorageDiscover(uint64_t index, char const* name);
  // The memory found (not owned), its layout and sections laid out and
  // loaded from its blocks.
  void NVStorageAttach(CNVStorageON24LS128_256* storage);
  sICNvmLayout const& NvmLayout() const { return nvLayout; }
  CNVStorageWindow* NvWindow() const { return nvWindow; }
  CDeviceDriver* NvSection(unsigned k) const { return k < sICNvmLayout::kSections ? nvSections[k] : nullptr; }
  bool NvSectionValid(unsigned k) const { return k < sICNvmLayout::kSections && nvValid[k]; }
  uint32_t NvBlocksRead() const { return nvBlocksRead; }

  // Discovery of the module's devices (camera/ic_discovery.h), run once by
  // a filter, at the channel's first reset: the calibration memory, then the sensor
  // (unless one is attached), its focus actuator, strobe and LED. Each
  // probes from the row where the channel's last search succeeded.
  void DevicesDiscover();
  // The sensor: the channel's factory array (the board's row, or the one
  // given here, null-ended) round robin with the channel's module
  // description and the module configuration of the serial number; the
  // row found (else the saved one).
  uint64_t SensorDiscover();
  void SensorArraySet(sSensorArrayEntry const* array);
  uint64_t AutoFocusDiscover(uint64_t index, char const* name);
  uint64_t StrobeDiscover(uint64_t index, char const* name);
  uint64_t LEDDiscover(uint64_t index, char const* name);
  // The board's buses, power registration, focus discovery and strobe
  // configurator (camera/ic_discovery.h); all null until the board sets
  // them.
  static sICBoardServices board;
  CSensorTuningParam* Tuning() const { return tuning; }
  uint8_t const* ModuleData() const { return moduleData; }
  struct sModuleFacts {
    bool focus = false, stabilisation = false, flash = false;
    uint32_t type = 0;
  };
  sModuleFacts const& ModuleFacts() const { return moduleFacts; }
  // The sensor's information record (its address, bus clock, patterns,
  // longest frame, module record, chip word), taken once the module's
  // information is read at the channel's first reset; zero without a
  // sensor.
  sCImageSensorInfo const& SensorInfo() const { return sensorInfo; }

  // The flash record the algorithms read, and the flash's request and
  // working state.
  struct sFlashRecord {
    uint32_t strobeLookup = 256;
    uint16_t preflashScale = 256;
    uint16_t frameIndex = 0;
    uint8_t finalFrame = 0;
    uint32_t aePhase = 0, awbPhase = 0, afPhase = 0;
    uint8_t preflashActive = 0, flashType = 0;
    float whiteX = 0, whiteY = 0;
    eFlashLEDType ledType = kFlashLEDTypeNone;
    uint32_t mainValue = 0;
  };
  struct sFlash {
    uint8_t type = 0, focusAssist = 0, contextSwitch = 0, timing = 0;
    uint32_t oisMode = 0, mainDelayMs = 0, cct = 0, mainValue = 0, strobeLoad = 0;
    uint16_t strength = 0xFFFF;
    uint32_t onTime = 0, margin = 0;
    uint32_t preflash[2] = {};  // either 0: the pre-flash turns the torch on
    bool mainActive = false, requested = false;
    uint16_t focusDone = 0;
    uint32_t countdown = 0;
    uint32_t timerMs = 0;  // the last flash-timer period
    uint64_t preflashStart = 0, preflashDoneTime = 0;
    sFlashRecord record;
    // The first frame whose record asked the white balance to measure
    // under the pre-flash (AWB phase 2 or 4), once one has.
    bool awbAsked = false;
    uint32_t awbFrom = 0;
    // The stabiliser was switched to the flash's mode and has not been
    // switched back.
    bool oisSwitched = false;
  };
  sFlash const& Flash() const { return flash; }

  // The context switch: the request the contexts machine made, and the
  // configuration the frames are in.
  struct sContextSwitch {
    uint32_t source = 0, target = 0xFFFFFFFF, framesLeft = 0, configIndex = 0xFFFF;
  };
  sContextSwitch const& ContextSwitchRecord() const { return cs; }
  uint32_t ContextField() const { return contextField; }
  int CSState() const;
  int ContextsState() const;
  // The exposure the last switch carried over.
  sICAEUpdate const& CarriedOver() const { return carriedOver; }
  // What the table of immediate commands keeps (camera/ic_immediate.h).
  sICImmediateState const& Immediate() const { return immediate ? *immediate : CICImmediate::Defaults(); }
  void ContextsPost(int event);
  int FlashState() const;
  void* FlashMachine() const { return fsmFlash; }

 protected:
  void ProcessNVStorage();
  void NVStorageRelease();

  // The context switch's steps.
  void CSPost(int event);
  void ContextFrameRate(uint32_t index);
  void SensorConfigurationSwitch();
  void ContextSwitchAEUpdate(sCImageSensorConfig const& from, sCImageSensorConfig const& to);

  // The flash: its machine's posts, its timer, the capture preparation
  // that waits for it, the request.
  void FlashPost(int event);
  void FlashTimerStart(uint32_t ms);
  void CapturePrepareRelease();
  unsigned long CmdDoFlash(CICCmdView& cmd);

  // The stop's acknowledgement: held by the stop actions, given when the
  // channel has stopped.
  void StopDefer();
  void StopAcknowledge();
  // The sender of a device-ready wait, released when the boot ends.
  void AcknowledgeBootWaiter();

  unsigned long channel;
  unsigned long sensorChannel;
  CImageSensor* sensor = nullptr;
  CDeviceDriver* devices[eICDeviceTypes] = {};

 private:
  friend struct CICMainMachine;
  friend struct CICFlashMachine;
  friend struct CICContextMachines;
  sICMetaSource MetaSource() const;
  // The sensor's answers the exposure corrections use (its shutter and
  // gain queries, margin, minimum and line length).
  struct sICExposureSensor ExposureSensor(sCImageSensorConfig const& config) const;
  void InitialExposureApply(sCImageSensorConfig const& config);
  sCImageSensorConfig const* Config() const;
  // Prints and clears the bus error words the interrupt kept.
  void AxiErrorsPrint();
  void WatchdogStart();
  void WatchdogStop();
  void RawRelease(CBuffer*& buffer);
  // What the statistics message tells its receiver of the frame (its
  // extra bytes, at most `capacity`): the length written, 0 for nothing.
  virtual unsigned long StatFrameInfoGet(uint8_t* extra, unsigned long capacity) const {
    (void)extra;
    (void)capacity;
    return 0;
  }

  // Kernel objects.
  long signals[kSignals] = {};
  bool signalsTaken[kSignals] = {};
  _clkblk* timeoutTimer = nullptr;
  _clkblk* flashTimer = nullptr;
  void* fsmMain = nullptr;
  bool taskSpawned = false;
  bool commonDone = false;

  // Lifecycle.
  bool initialised = false;
  bool faceDetection = false;
  uint32_t bootState = 0;
  bool streaming = false;
  // The board's PHY trained this capture's link (and counts it).
  bool linkPowered = false;
  uint32_t captureState = 0;

  // Frame bookkeeping (the interrupt handlers write the counters and time
  // codes before they raise the signals).
  volatile uint32_t frameCounter = 0;
  uint32_t processedFrames = 0;
  uint32_t frameAtSof = 0;
  volatile uint64_t risingTime = 0, fallingTime = 0, doneTime = 0, sourceGoTime = 0;
  // Set by the handlers; a simulated sensor raises the signals itself, and
  // the task then counts the frame and reads the time code.
  volatile bool risingStored = false, fallingStored = false, doneStored = false;
  uint64_t risingUs = 0;
  volatile uint32_t sifStatus = 0;
  CICSifErrors sifErrors;
  uint32_t sifReport = 0;
  uint32_t notArmed = 0;
  volatile uint32_t axiWords[7] = {};
  uint16_t errorFlags = 0;
  bool stickyErrors = false;
  bool fallingSeen = false;
  bool newFrame = false;
  bool metaSent = false;
  uint32_t frameRate = 0;  // 8.8
  uint32_t framePeriodUs = 0;
  uint32_t timeoutFrames = kDefaultTimeoutFrames;
  uint32_t watchdogMs = 0;
  uint32_t sensorDataPath = 32768;
  uint32_t debugMask = 0;  // the debug print mask (property 0x05A2)
  uint32_t recoveries = 0;
  uint32_t framesSent = 0;
  uint32_t droppedFrames = 0;
  uint32_t dropCounting = 1;  // counts every frame without a raw buffer: no writer
  uint32_t statsInterval = 1;  // statistics' decimation, every frame: no writer

  // Configuration and streaming mode.
  uint32_t configIndex = 0;
  uint32_t previousConfig = 0xFFFFFFFF;
  uint32_t streamingMode = 1;
  uint16_t requestedWidth = 0, requestedHeight = 0;
  uint16_t rawWidth = 0, rawHeight = 0;
  // The window change's state: the zoom crop (on the sensor's output),
  // the ISP input crop inside it, the sensor's read-out window (valid
  // once a change moved it), the interface's binning mode from the
  // tuning, and a frame the window change turned into a stand-by frame.
  sBTRect zoomCrop, ispInputCrop, readOutWindow;
  bool readOutWindowSet = false;
  uint32_t sifBinningMode = 0;
  bool forceStandby = false;
  // The secondary readout (a second, short exposure read out below the
  // frame where the sensor's configuration has one): the option (no command
  // or property writes it: it stays off, so no frame reads one out) and
  // whether this frame's interface captures one (each new frame decides).
  bool sifrOption = false;
  bool sifrFlag = false;
  // Binning in the interface: the request and state (no command or
  // property writes either: both stay 0, the binning step does nothing), the
  // shift while the interface bins (the host metadata's sizes are halved)
  // and the frame in which binning was switched off.
  uint32_t binningRequest = 0, binningState = 0;
  uint8_t binningShift = 0, binChange = 0;
  uint16_t frameRateOverride = 0;
  sICOutputDescriptor output;

  // Inputs.
  CICParamHold params;
  CBuffer* secondaryParams = nullptr;
  CBuffer* sideband = nullptr;
  CBuffer* extra = nullptr;
  CBuffer* statsBuffer = nullptr;
  sAWBMetaData awbRecord{};
  bool awbRecordValid = false;
  uint32_t sidebandWord = 0;
  uint32_t presenceValue = 0;
  sICInitialExposure initialExposure;
  CICStreamPause pause;
  CICDelayedFocus delayedFocus;

  // The frame's buffers.
  CICMetaBuffers meta;
  CBuffer* rawBuffer = nullptr;
  CBuffer* hostMeta = nullptr;
  // A host buffer shorter than the host metadata's layout: nothing is
  // written into it, it goes with the frame in place of the host metadata
  // so that the host has it back.
  CBuffer* unfilledHost = nullptr;
  CBuffer* rawSide[2] = {};
  uint32_t rawStride = 0;

  // Black level (the flags and the window are set by the black-level
  // commands).
  CICBlackLevel blackLevel;
  bool blcSensorFlag = false, blcTuningFlag = false;
  uint32_t blcOffset = 0;
  int32_t frameBlack = 0;
  uint16_t rangeGain = 0;
  int16_t temperature = 0;
  // The black level the curves start from instead of the sensor's
  // (0xFFFFFFFF: none; no command, property or tuning record writes one).
  uint32_t blackOverride = 0xFFFFFFFF;
  sICRangeCurves rangeCurves;
  uint32_t framePeriodTicks = 0;

  // Exposure control.
  CICUpdateQueue aeQueue;
  uint16_t hdrRatio = 256;
  uint16_t binningGain = 256;
  // The repeating infrared cycle (served instead of the main queue while
  // it holds rows and infrared bracketing does not pause it).
  CICUpdateQueue irQueue;
  bool irPaused = false;
  uint32_t irMode = 0;
  uint32_t irStrobe = 0, irFrameStrobe = 0, irExposureUs = 0;
  uint16_t lastAEFrame = 0;

  // Commands and the main machine's per-stream state.
  CICCommandQueue commands;
  CICCommandQueue::sRecord* currentCmd = nullptr;
  sCIOObjectCmd* stopToken = nullptr;
  sCIOObjectCmd* streamToken = nullptr;
  sCIOObjectCmd* readyToken = nullptr;
  bool streamingPending = false;
  bool resetAfterStop = false;
  bool flashInProgress = false;
  CSMBusController* smBus = nullptr;
  void* fsmCS = nullptr;
  void* fsmContexts = nullptr;
  sContextSwitch cs;
  uint32_t contextField = 0;
  uint32_t framesSinceSwitch = 0;
  sICAEUpdate carriedOver;
  CImageSensorDummy* placeholder = nullptr;
  CImageSensor* installedSensor = nullptr;
  // The simulated sensor and its module description (owned).
  CImageSensor* fakeSensor = nullptr;
  uint8_t* fakeModule = nullptr;
  void FakeSensorRelease();
  // The placeholder bus the simulated sensor is built on and property
  // 0x0599 moves the sensor onto: the board's; without a board's, one of
  // the capture's own (made at the first use, owned).
  CSMBusController* PlaceholderBus();
  CSMBusController* ownPlaceholderBus = nullptr;
  void SensorBusSwitch(uint32_t bus);
  CNVStorageON24LS128_256* nvStorage = nullptr;
  bool nvOwned = false;
  CDeviceDriver* nvSections[sICNvmLayout::kSections] = {};
  CNVStorageWindow* nvWindow = nullptr;
  sICNvmLayout nvLayout;
  bool nvValid[sICNvmLayout::kSections] = {};
  uint32_t nvBlocksRead = 0;
  // Where each channel's last discovery found its memory (channels 0-3).
  static uint64_t nvStorageDiscoverIndex[4];
  // The simulation probe's row that installed each channel's fake sensor.
  static uint64_t fakeSensorDiscoverIndex[4];
  static uint64_t sensorDiscoverIndex[4], autoFocusDiscoverIndex[4], strobeDiscoverIndex[4], ledDiscoverIndex[4];
  static constexpr unsigned long kMaxSensorRows = 24;
  static constexpr uint32_t kTraceFocusDiscover = 317, kTraceStrobeDiscover = 318, kTraceSensorDiscover = 320;
  uint64_t* SavedIndex(uint64_t (&table)[4]) const;
  void TuningInstall(sSensorArrayEntry const* row);
  // The channel's module (the sensor's id and its record's lens, actuator
  // and integrator) to the lens service, which picks the lens's
  // characterisation by it; nothing without a sensor or a service.
  void LensModuleRegister();
 public:
  // The calibration the sensor's driver read from the module's memory (its
  // infinity and macro codes with it) handed to the channel's focus
  // actuator, said in the log: false without an actuator, or when the
  // driver has read none (not yet, or the sensor keeps none).
  bool FocusCalibrationFromModule();

 private:
  void ModuleDataRead();
  uint8_t ModuleConfigByte() const;
  void NVStorageHandOver(CImageSensor* to);
  void DiscoveredRelease();
  sSensorArrayEntry const* sensorArrayOverride = nullptr;
  CImageSensor* discovered = nullptr;  // owned
  CSensorTuningParam* tuning = nullptr;
  uint8_t* moduleData = nullptr;
  bool focusOwned = false, strobeOwned = false, discoveryDone = false;
  COisDevice* stabiliser = nullptr;  // the focus device's object when combined
  sModuleFacts moduleFacts;
  sCImageSensorInfo sensorInfo = {};
  void* fsmFlash = nullptr;
  sFlash flash;
  bool capturePreparePending = false;
  sCIOObjectCmd* prepareToken = nullptr;
  sManual manual;
  // The auto-exposure loop's last decision (the frame's exposure state).
  sICAEUpdate aeState;
  bool aeStateValid = false;
  // The normal exposure a switch to the high frame rate keeps for the
  // switch back (while the host's restore flag is set).
  struct sSavedExposure {
    bool valid = false;
    uint32_t exposure = 0, lines = 0;
    uint16_t analog = 256, sensorDigital = 256, pipelineDigital = 256;
  } savedNormal;
  // The exposure state the frame-rate command keeps: the loop's decision,
  // else the streaming frame's record; false before the first frame.
  bool FrameExposureState(sICAEUpdate* out) const;
  uint16_t aeSequence = 0;
  sICAEUpdate lastManual;
  uint32_t manualUpdates = 0;
  static uint32_t setfileMain[4], setfileSub[4];
  // The image's identification the host metadata carries, from the
  // environment: release, link time, tool chain (name and version) and
  // repositories.
  static char fwVersion[32], fwLinkedTime[32], fwToolChain[32], fwRepositories[128];
  static void FirmwareStringsFill();
  void FirmwareHostMeta(uint8_t* s0) const;
  bool devicesInstalled = false;
  uint64_t startTime = 0;
  uint32_t recoveryCountdown = 0;

  CICWindows windows;

  // The host metadata layout and the property table.
  CICHostMetaSections sections;
  CICProperties properties;

  // The projector and the stabilisation events, with what they ask of the
  // filter.
  friend struct CICEmitterHosts;
  struct CICEmitterHosts* emitterHosts = nullptr;
  // The table of immediate commands and what it keeps.
  friend struct CICImmediate;
  friend struct CICImmediateHandlers;
  sICImmediateState* immediate = nullptr;
  class CICTof* tof = nullptr;
  struct CICTofCaptureHost* tofHost = nullptr;
  void TofRelease();
  // The focus path: its control and the filter it asks, the record of a
  // channel without an actuator.
  friend struct CICFocusCaptureHost;
  friend struct CICTofCaptureHost;
  class CICFocusControl* focus = nullptr;
  struct CICFocusCaptureHost* focusHost = nullptr;
  int32_t pairFocus[kPairFocusWords] = {};
  // A camera pair's words reached this camera (PairFocusSet): the pair's
  // first channel runs the 3A and the refocus decisions for both.
  bool paired = false;
  uint8_t focusNoActuator[sAFMetaData::kSize] = {};
  bool focusNoActuatorHave = false;
  void FocusPathSet(CAutoFocusDevice* actuator);
  void FocusTimerTake();
  void FocusTimerGiveBack();
  // The stream's focus steps at its start (not a restart): the settling
  // times and slew settings read again, then the initial position applied.
  void FocusStreamInit();
  void FocusStreamStart();
  // The stream's stop parks the lens: to 0 and into standby on the focus
  // machine, which posts the settled event when done. False (nothing
  // started, the caller settles at once) without an actuator, for a lens
  // the lens controller drives (the channel's stop has it park the lens),
  // a lens already in standby, or without a step timer.
  bool FocusParkStart();
  void FocusRecordTake(CBuffer* record);
  void MotionSampleTake(CBuffer* sample);
  void FocusSettleCheck();
  // After a move is asked: the frame written last marked as exposed while
  // the lens moved.
  void FocusMoveMark();
  // The focus part of the frame's metadata (at kAFFrameMetaOffset of the
  // plane), written at each new frame.
  void FocusFrameUpdate();
  // Section 3 of the frame's host metadata: the focus position (at +26
  // and +3390) and whether the lens is moving (+424); section 12: the lens
  // service's debug block.
  void FocusHostMetaData(uint8_t* base, uint64_t size) const;
  // The attached focus actuator's current position; false without one.
  bool FocusActuatorPosition(uint32_t* position) const;
  // A focus position the host asked for (command 10) or a bracketed
  // capture's frame takes; nothing without a focus actuator.
  void FocusPositionRequest(uint16_t position);
  class CICReplay* replay = nullptr;
  struct CICReplayCaptureHost* replayHost = nullptr;
  unsigned long CmdReplay(CICCmdView& cmd);
  // Input pin 3: a reprocessing set {raw, frame metadata, host metadata,
  // extra} (src/ic_capture_reprocess.cc).
  void RawImageProcess(CBuffer* raw, CBuffer* frameMeta, CBuffer* host, CBuffer* extraData);
  uint32_t reprocessedFrames = 0;
  // The devices were moved onto the placeholder bus by a reprocessed frame;
  // the capture's stop puts them back on their own.
  bool devicesOnPlaceholder = false;
  void DevicesToPlaceholderBus();
  void DevicesBackToTheirBus();
  uint64_t reprocessSequence = 0;
  unsigned long CmdReplayPixelFormatGet(CICCmdView& cmd);
  void ReplayStop();
  void ReplayRelease();
  CICProjector* projector = nullptr;
  CICStabilisation* stabilisation = nullptr;
  uint32_t testState = 0;
  void EmittersCreate();
  void EmittersRelease();
  void EmittersAtStartOfFrame();
  void EmittersAtFrameDone();
  void EmittersStart();
  void EmittersStop();
  // An exposure update's projector lane, with a projector attached: kind 1
  // fires `strobeType` with `strobeParam`, kind 0 the mode given whole, for
  // the update's exposure (`irExposureUs`).
  void EmittersUpdateFire(uint32_t kind, uint32_t strobeType, uint32_t strobeParam, ProjectorMode const& mode);
  // A projector is attached to the channel.
  bool EmittersProjector() const;
  unsigned long EmittersSignal(long signal);
  // Input pin 9: the depth engine's safety report {u32 status, u32 value,
  // u64 time code}; anything shorter is ignored.
  void EmittersDepthReport(unsigned long length, void const* data);
  unsigned long CmdProjectorScript(CICCmdView& cmd);
  // The debug entry's stream pause or resume message and agile clocking.
  unsigned long StreamPausePost(bool resume);
  int AgileClockingSend(uint64_t multiplier, uint64_t period0, uint64_t period1);
  static void CmdOisActuatorSet(void* filter, uint64_t id, uint64_t length, void const* args);
};
