// The focus filter: one task serving the focus channels of a flow. Per
// channel it owns a focus engine and a focus state record; per frame it
// gathers the statistics (input 0, with the frame metadata and the HR data
// buffer), a second statistics set (input 1), the phase-detection result
// (input 2) and the blur-measure output (input 3), runs the per-frame
// focus control once the statistics are complete and a consumer is bound,
// and posts one 1,144-byte focus record on "AF2IC" (output 0) and "AF2LC"
// (output 1).
//
// Commands 0-44 reach it through the 3A command transport (the base's pool,
// deferred queue and statistics trigger) with the focus payload: u64
// channel, u8 run-now flag, arguments from byte 16, replies written back
// over them. A channel outside the filter's range, an unknown id, a short
// payload, a full deferred queue and an unknown property answer -1.
// Reads and commands that carry an address always run at once; the search
// positions of a parked command 7 are copied when it is parked.
#pragma once

#include <cstdint>

#include "camera/af_engine.h"
#include "camera/af_hint.h"
#include "camera/af_plan.h"
#include "camera/af_records.h"
#include "camera/af_refocus_timer.h"
#include "camera/af_region.h"
#include "camera/amf_base.h"
#include "camera/stabilisation_math.h"

class CBuffer;

enum eAFCommand : uint32_t {
  kAFCmdReset = 0, kAFCmdUpdateSuspend = 1, kAFCmdUpdateResume = 2, kAFCmdPropertyWrite = 3,
  kAFCmdPropertyRead = 4, kAFCmdWindowWeightSet = 5, kAFCmdWindowWeightGet = 6, kAFCmdSearchPositionSet = 7,
  kAFCmdSearchPositionGet = 8, kAFCmdEarlyOutParamSet = 9, kAFCmdEarlyOutParamGet = 10, kAFCmdOneShot = 11,
  kAFCmdPeakPredictEnable = 12, kAFCmdManualPositionSet = 13, kAFCmdFocusNowHintFWSet = 14,
  kAFCmdFocusNowHintFWGet = 15, kAFCmdNewCBAFStatsSet = 16, kAFCmdNewCBAFStatsGet = 17,
  kAFCmdNewCBAFSearchSet = 18, kAFCmdNewCBAFSearchGet = 19, kAFCmdQuolbinSet = 20, kAFCmdQuolbinGet = 21,
  kAFCmdFocusRangeRestrictionSet = 22, kAFCmdFocusRangeRestrictionGet = 23, kAFCmdPreFlashFocusGet = 24,
  kAFCmdAllocateHistory = 25, kAFCmdFocusPosOverride = 26, kAFCmdPeakTrackingEnable = 27,
  kAFCmdPeakTrackingStart = 28, kAFCmdFocusModeSet = 29, kAFCmdFocusModeGet = 30, kAFCmdMatrixConfigSet = 31,
  kAFCmdMatrixConfigGet = 32, kAFCmdMatrixDebugGet = 33, kAFCmdScanHistoryGet = 34,
  kAFCmdContinuousFocusEnable = 35, kAFCmdPDAFEnable = 36, kAFCmdFocusHint = 37, kAFCmdBracketFocus = 38,
  kAFCmdBracketFocusParams = 39, kAFCmdFocusNow = 40, kAFCmdSlavePosGet = 41, kAFCmdSlaveDistGet = 42,
  kAFCmdMultiCamBehaviorSet = 43, kAFCmdSpeedTableSet = 44, kAFCmdCount = 45,
};

// Payload positions of a focus command.
struct sAFPayload {
  static constexpr unsigned long kChannel = 0;  // u64
  static constexpr unsigned long kRunNow = 8;   // u8
  static constexpr unsigned long kArgs = 16;
};

// `sAFSearchPos`: the caller's position array and its count.
struct sAFSearchPos {
  uint8_t const* positions;
  uint16_t count;
  uint8_t pad[6];
};
static_assert(sizeof(sAFSearchPos) == 16, "search positions record");

// The search of a secondary camera focusing from the primary camera's
// focus distance: the position and its two bounds (the frame's words,
// already clamped to [nearLimit, farLimit]) mapped to the lens's 0-255
// scale, steps of 16 around the centre (at most 6 each way, the centre
// kept within 16..239), at most 32 positions. The count; `*centre` the
// mapped position before it was kept within 16..239.
uint16_t AFHandoffSearchPositions(int32_t position, int32_t boundUp, int32_t boundDown, int32_t nearLimit,
                                  int32_t farLimit, uint8_t* out, uint16_t* centre);

// One channel's focus state.
struct sCAFCameraFocusState {
  CAFAFETovra* driver = nullptr;
  uint64_t cafChannel = 0;
  uint8_t bInFlash = 0;
  uint16_t lensRequestSeq = 0;
  uint32_t scanDirectionHint = 0, peakTrackingSpeed = 3;
  uint32_t frameScanDirectionHint = 0, framePeakTrackingSpeed = 1;
  uint8_t bContinuousFocusRequested = 0, bCafEnabled = 0, bPdafRequested = 1, bPdafEnabled = 0;
  sAFPdafResult* pdafResultIn = nullptr;  // this frame's result (input 2)
  sAFPdafResult* pdafResult = nullptr;    // the latest result, kept
  int16_t pdafProcessParam = 1, pdafTrackingAbortThreshold = 0;
  uint32_t prevPdafStatus = 0;
  uint8_t prevPdafConfident = 0, prevPdafFlag2 = 0, prevPdafRoiType = 15;
  uint32_t pdafRoi[4] = {};
  uint8_t bRefocusRequest = 0, pdafHoldFlag = 0, continuousFocusMode = 0, effectiveContinuousMode = 0;
  uint8_t bScanStartedByCaf = 0, bPanning = 0, bSuspendedForBracket = 0, bManualMovePending = 0;
  _sQuaternion prevQuaternion = {1, 0, 0, 0};
  _sPanningRingBuffer panningRing = {};
  uint32_t panningRingIndex = 0;
  uint8_t bOneShotAsRefocus = 0, bOneShotKeepsCaf = 0;
  // A scan or peak tracking ended on the scene since the channel started,
  // was reset or had its lens placed by hand, and no refocus was asked
  // since: the lens is known to be in focus.
  uint8_t bLensFocused = 0;
  // Continuous focus was switched on with the lens not known to be in
  // focus: the channel focuses once by itself.
  uint8_t bCafStartPending = 0;
  uint32_t focusNowDoneId = 0xDEADBEEF, focusNowId = 0xDEADBEEF, bFocusNowPending = 0;
  uint8_t bFocusStartedThisFrame = 0, bFocusNowScanStarted = 0, bFocusNowHandoff = 0;
  // The host set the engine's early-out (command 9) or its peak prediction
  // (command 12): its one-shots keep them.
  uint8_t bEarlyOutByHost = 0, bPeakPredictByHost = 0;
  uint8_t focusNowRequest[44] = {};
  sAFRegionState region;  // the focus region and the windows in other domains
  uint64_t focusNowTime = 0;
  int16_t lastHandoffPdafPosition = -1;
  uint16_t lastHandoffLensPosition = 0xFFFF;
  // Per input pin: the buffers held (at most 14).
  unsigned long inputCount[4] = {};
  CBuffer* inputs[4][14] = {};
  uint16_t numRequiredInputs = 0;
  uint16_t inputArrived[4] = {};
  uint8_t bSlaveFocusOption = 0;
  uint32_t slaveObjectDistance = 0, slaveDistanceAux = 0;
  int32_t slaveFocusPosition = 0, slaveFocusBoundUp = 0, slaveFocusBoundDown = 0;
  uint8_t bFlashFocusDone = 0, bFocusCompleted = 0, started = 0;
  uint8_t prevMultiCamMaster = 1, prevMultiCamSlave = 1, bPdafBecameValid = 0;
  int32_t slaveWindowId = -1;
  uint8_t bFirstFrame = 1;
  // The refocus timer (running flag and start time).
  CAFRefocusTimer refocusTimer;
  uint32_t apsRunMode = 0;
  int32_t singleAFRoiType = -1;
  // The focus hint (its scene-change, pre-flash and change-accumulation
  // flags among its fields), the search plan of the next scan and the
  // pair's refocus request bytes.
  CAFFocusHint hint;
  sAFSearchPlan plan;
  sAFPairBytes pair;
  sAFBlurMOutput* blurMOutput = nullptr;
  uint32_t afHistoryBuffers = 0;
  uint16_t handoffPosition = 0;
  uint8_t savedSearchPositions[256] = {};
  uint16_t savedSearchPositionCount = 0;
  // A parked command 7's positions, copied when it was parked.
  uint8_t parkedPositions[256] = {};
  // Host sections found unusable are reported once.
  uint8_t hostSectionReported = 0;
};

class CAFVelmor : public CAMFBase {
 public:
  static constexpr unsigned long kStackSize = 3328;
  static constexpr uint32_t kOutputSize = sAFMetaData::kSize;
  // Trace events: the filter created, a frame's start and end.
  static constexpr uint32_t kTraceCreated = 285, kTraceFrameEnd = 286, kTraceFrameStart = 287;

  CAFVelmor(char const* name, CObject* parent, int priority, unsigned long channelBaseNumber,
            unsigned long cafChannelTot);
  ~CAFVelmor() override;

  bool ChannelInMF(unsigned long channel) override { return channel < cafChannelTot; }
  // The flow's channel numbers: each is reduced by `channelBaseNumber` (a
  // channel below it is refused) before the multi-channel filter binds,
  // starts or stops the channel.
  unsigned int BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin, CBufferPool* pool);
  unsigned int ChannelStart(unsigned long channel);
  unsigned int ChannelStop(unsigned long channel, int timeout);
  using CObject::Info;
  int Info() const override;
  int DbgLevelSet(int level) override;

  // Any focus command: `args` (`argsLength` bytes) from payload byte 16,
  // `reply` gets `replyLength` bytes of the answered arguments when the
  // command succeeded. The arguments go out in whole 8-byte words (the
  // message is 20 bytes without arguments, 28 with up to 8, 36 with 16).
  // The command's status, or 0xFFFFFFFF.
  unsigned int CmdPostAF(uint32_t id, unsigned long channel, bool runNow, void const* args, unsigned long argsLength,
                         void* reply = nullptr, unsigned long replyLength = 0);
  // Commands 0-2 with the focus payload (the base's senders put their
  // fields elsewhere).
  unsigned int Reset(unsigned long channel, bool runNow);
  unsigned int UpdateSuspend(unsigned long channel, bool runNow);
  unsigned int UpdateResume(unsigned long channel, bool runNow);
  unsigned int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  unsigned int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  unsigned int ManualPositionSet(unsigned long channel, uint32_t request, uint16_t position, bool runNow);
  unsigned int OneShot(unsigned long channel, bool runNow);
  unsigned int SearchPositionSet(unsigned long channel, sAFSearchPos const* positions, bool runNow);
  unsigned int SearchPositionGet(unsigned long channel, sAFSearchPos* positions);
  unsigned int AllocateAFHistoryBuffers(unsigned long channel, uint32_t count, bool runNow);
  unsigned int FocusAndSuspendForBracket(unsigned long channel, bool waitAll);
  unsigned int FocusNow(unsigned long channel, void const* record44);
  unsigned int ContinuousFocusEnable(unsigned long channel, uint8_t enable, uint8_t mode);
  unsigned int FocusPeakTrackingSpeedTableSet(unsigned long channel, sFocusPeakTrackingSpeedTable const* table);
  // The other senders, one per command (records as the command table reads
  // them; a getter copies its reply only on success).
  unsigned int WindowWeightSet(unsigned long channel, uint8_t const weights[16], bool runNow);
  unsigned int WindowWeightGet(unsigned long channel, uint8_t weights[16]);
  unsigned int EarlyOutParamSet(unsigned long channel, uint8_t const params[4], bool runNow);
  unsigned int EarlyOutParamGet(unsigned long channel, uint8_t params[4]);
  unsigned int PeakPredictEnable(unsigned long channel, bool enable, bool runNow);
  unsigned int FocusNowHintFWParamsSet(unsigned long channel, uint8_t enable, bool runNow);
  unsigned int FocusNowHintFWParamsGet(unsigned long channel, uint8_t* enable);
  unsigned int NewCBAFStatsParamsSet(unsigned long channel, uint8_t enable, bool runNow);
  unsigned int NewCBAFStatsParamsGet(unsigned long channel, uint8_t* enable);
  unsigned int NewCBAFSearchParamsSet(unsigned long channel, uint8_t const options[5], bool runNow);
  unsigned int NewCBAFSearchParamsGet(unsigned long channel, uint8_t options[5]);
  unsigned int QuolbinParamsSet(unsigned long channel, uint8_t enable, bool runNow);
  unsigned int QuolbinParamsGet(unsigned long channel, uint8_t* enable);
  unsigned int FocusRangeRestrictionModeSet(unsigned long channel, uint8_t mode, bool runNow);
  unsigned int FocusRangeRestrictionModeGet(unsigned long channel, uint8_t* mode);
  // answer[0] the answer (written), answer[1] the follow flag (read).
  unsigned int FocusNowHintPreFlashFWGet(unsigned long channel, uint8_t answer[2]);
  unsigned int FocusPosOverride(unsigned long channel, uint16_t position, bool runNow);
  unsigned int PeakTrackingEnable(unsigned long channel, bool enable, bool runNow);
  unsigned int PeakTrackingStart(unsigned long channel, uint32_t direction, uint32_t speed, bool runNow);
  unsigned int FocusModeSet(unsigned long channel, uint16_t mode, bool runNow);
  unsigned int FocusModeGet(unsigned long channel, uint16_t* mode);
  unsigned int MatrixModeConfigSet(unsigned long channel, uint16_t const values[5], bool runNow);
  unsigned int MatrixModeConfigGet(unsigned long channel, uint16_t values[5]);
  unsigned int PDAFEnable(unsigned long channel, bool enable);
  unsigned int FocusHint(unsigned long channel);
  unsigned int FocusAndSuspendForBracketParams(unsigned long channel, uint32_t timeoutUs);
  unsigned int FocusSlavePosGet(unsigned long channel, int32_t* position);
  unsigned int FocusSlaveDistGet(unsigned long channel, int32_t* distance);
  unsigned int FocusMultiCamBehaviorSet(unsigned long channel, uint32_t behaviour);

  // Views for the flow graph and tests.
  sCAFCameraFocusState const* State(unsigned long ch) const { return ch < cafChannelTot ? &channelState[ch] : nullptr; }
  CAFAFETovra* Engine(unsigned long ch) const { return ch < cafChannelTot ? channelState[ch].driver : nullptr; }
  unsigned long ChannelBase() const { return channelBaseNumber; }
  uint32_t TotActiveCh() const { return totActiveCh; }
  bool UpdateSuspended() const { return bUpdateSuspended; }
  bool BracketHeld() const { return heldBracket != nullptr; }
  uint32_t BracketFocusTimeout() const { return bracketFocusTimeout; }
  void BoardIdSet(uint32_t board) { boardId = board; }

  // Filter-wide options (command 16, 18, properties 0x739-0x748, 0x760).
  struct sOptions {
    uint8_t bFocusNowHintFW, bNewCBAFStats, bAdaptiveSearch, bAdaptiveTracking, bJitterSearch, bFocusHintV2,
        bObjectTiles, bBlurMAF, bQuolbinEnable;
    uint32_t focusRangeRestrictionMode;
  };
  sOptions const& Options() const { return options; }

  // The per-frame control (af_process.cc): one frame of channel `ch`.
  void CAFProcess(unsigned long ch);
  // The lens's absolute-position-system run mode of a channel (the lens
  // service's; 0 without one).
  virtual uint32_t ApsRunMode(unsigned long ch) const;
  void ChannelResetState(unsigned long ch);

 protected:
  sCommand CommandFind(unsigned long id) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  void Started() override;
  void Stopped() override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  // The intake of input 2: one phase-detection record (sAFPdafRecord::kSize
  // bytes) into the channel's view of this frame's result.
  virtual void PdafIntake(unsigned long, uint8_t const* record, sAFPdafResult& view) {
    AFPdafIntake(record, view.bytes);
  }

 private:
  friend struct AFCommands;
  void ChannelStartReset(unsigned long ch);
  // The engine's reset, then the filter's settings of it.
  void EngineReset(sCAFCameraFocusState& s);
  // The profiling point named after a trace event and the event to the host.
  static void TracePoint(uint32_t id);
  // The motion service's newest attitude, (1, 0, 0, 0) without a sample.
  static _sQuaternion NewestQuaternion();
  // Step 16: panning from the attitude change and the lens position.
  void Panning(sCAFCameraFocusState& s, sAFFrameMeta const& frame);
  bool PropertyWriteRun(unsigned long ch, uint32_t id, uint32_t value);
  bool PropertyReadRun(unsigned long ch, uint32_t id, uint32_t* value);
  void ReleasePin(sCAFCameraFocusState& s, unsigned pin);
  bool RequestOutputBuffer(unsigned long ch);
  void ReleaseOutputBuffer();
  void PostOutput(unsigned long ch);
  void ReleaseBracket();
  void OptionsClear();
  void FilterDefaults();
  // The host section at `entry` of the HR data buffer: null when absent,
  // past the buffer or (for `align` > 1) not aligned for its record.
  uint8_t* HostSection(sCAFCameraFocusState& s, uint8_t* host, uint64_t size, uint32_t entry, uint64_t needed,
                       uint32_t align = 1);
  // Parts of the per-frame control.
  bool Settled(sAFMetaData const& applied, uint16_t seq) const;
  void AdvanceSequence(sCAFCameraFocusState& s, uint8_t* out);
  // `tail`: the shared record when the buffer has room for its tail (the
  // step is there), else null.
  void ReportActivity(uint8_t* tail, uint8_t* out, uint16_t v);
  // Step 41: a secondary camera's handoff; false when it does not apply.
  // `statsOk`: the frame's statistics reached the engine (a suspended
  // update steps only then).
  bool Handoff(unsigned long ch, sAFFrameMeta const& frame, uint8_t* out, uint8_t* shared, uint8_t* tail,
               bool settled, bool statsOk);
  void PartnerHandoffRequest(unsigned long ch, sAFFrameMeta const& frame);
  // The steps of one frame (af_process.cc), in their order; each reads and
  // fills the frame's work.
  struct sFrameWork;
  void FrameInputs(sFrameWork& w);
  void FrameHostSections(sFrameWork& w);
  void FrameMetaRead(sFrameWork& w);
  void FrameControls(sFrameWork& w);
  void FrameStatsAndOptions(sFrameWork& w);
  void FlashChannel(sCAFCameraFocusState& q, bool preFlash);
  void FrameFlash(sFrameWork& w);
  void FrameBracket(sFrameWork& w);
  void FrameStatsIntoEngine(sFrameWork& w);
  void FrameFocusStep(sFrameWork& w);
  void StepManual(sFrameWork& w);
  void StepPdaf(sFrameWork& w);
  void PdafPartnerHandoff(sFrameWork& w);
  void StepOneShot(sFrameWork& w);
  void StepTracking(sFrameWork& w);
  void FrameRegions(sFrameWork& w);
  void FrameFlashDone(sFrameWork& w);
  void FrameBusy(sFrameWork& w);
  void FrameFocusNowDone(sFrameWork& w);
  void FrameHostRecords(sFrameWork& w);
  // What the refocus decisions read of the frame.
  struct sHintInputs {
    sAFFrameMeta const* frame;
    uint8_t const* latest;  // the latest phase-detection result
    uint32_t pdafStatus;
    uint8_t const* stats;
    uint64_t statsSize;
    bool newStats;          // the filter-bank statistics in use
  };
  // The continuous refocus start (af_refocus.cc): on a refocus request (the
  // host's, the hint's, the timer's, a forced phase-detection trigger or
  // the partner's mirrored one) a continuous channel starts a scan (mode 1)
  // or peak tracking (mode 2); then the frame's tracking speed and
  // direction hint.
  void ContinuousRefocusStart(unsigned long ch, sHintInputs const& in, bool timerTrigger);
  // The phase-detection region of a focus start: the latest result's first
  // region, shared with the group's other cameras by SharePdafRoi.
  void TakePdafRoi(unsigned long ch, sAFFrameMeta const& frame, uint8_t const* latest);
  void SharePdafRoi(unsigned long ch, sAFFrameMeta const& frame);
  static unsigned long PrimaryChannel(unsigned long ch, sAFFrameMeta const& f);
  // The low-light gain (8.8) the frame's sensor tuning gives for its tuning
  // key: 256 without a tuning service, a tuning or a gain of its own.
  static uint32_t TuningLowLightGain(sAFFrameMeta const& f);
  // The partner of a frame's channel: 1 when its primary channel is 0, else 0.
  static unsigned long PartnerChannel(unsigned long ch, sAFFrameMeta const& f);
  // The frame's second role value: a channel 1 to 5 whose frame carries the
  // focus-decision flag, 0 otherwise.
  static unsigned long DecidingChannel(unsigned long ch, sAFFrameMeta const& f);
  // Continuous focus on or off (command 35, property 0x701). Switched on
  // while the lens is not known to be in focus, the channel's next frame
  // starts a refocus by itself: a blurred scene is focused, a scene the
  // lens was focused on is left alone.
  static void ContinuousFocusSwitch(sCAFCameraFocusState& s, bool on);
  // The firmware focus hints (af_hint_phase.cc, with property 0x741): the
  // first frame's search, the hold and freeze handling, the hint test and,
  // on a frame that decides focus, the change decision, the refocus timer
  // and the pair's mirrored requests. True when the refocus timer fired.
  bool FocusHintPhase(unsigned long ch, sHintInputs const& in);
  // Its parts: the hint test of a frame with usable statistics, and the
  // refocus timer (true when it fired).
  void HintTest(unsigned long ch, sHintInputs const& in, sAFStatsView const& view, uint64_t now, uint32_t focusNowType,
                bool refocusByte);
  bool RefocusTimer(unsigned long ch, sHintInputs const& in, uint64_t now, uint32_t focusNowType, bool refocusByte,
                    bool confident);
  // The set-up of the next scan's search (the default range, then the plan
  // into the engine); `narrow` cuts a filter-bank plan to the phase-detection
  // result's span.
  void SetUpSearch(unsigned long ch, sHintInputs const& in, bool narrow);
  static void ResetFocusHint(sCAFCameraFocusState& s);
  void ChannelInitFocusHintParams(unsigned long ch);

  unsigned long channelBaseNumber;
  unsigned long cafChannelTot;
  sCAFCameraFocusState* channelState = nullptr;
  uint32_t totActiveCh = 0;
  sOptions options{};
  uint8_t bBlurMUsable = 0, bLowLightFocus = 0;
  uint8_t bHandoffByDistance = 1, bHandoffFollow = 1, bMultiCamFocus = 0;
  uint32_t multiCamBehavior = 1;
  uint8_t bMultiCamIndependent = 0;
  uint32_t bReportBusy = 1;
  uint8_t bRecordFocusRoi = 0, bLowLightFocusEnable = 0, bHintAltTuning = 0;
  uint8_t bFocusAndSuspendForBracket = 0, bBracketSuspension = 0, bracketWaitAllChannels = 0;
  uint64_t bracketSuspendStartTime = 0, bracketFocusStartTime = 0;
  uint32_t bracketSuspendTimeout = 10000000, bracketFocusTimeout = 500000, bracketFocusMaxTime = 3900000;
  uint8_t bHandoffRequested = 0, bHandoffScanActive = 0, bFlashHandoffPending = 0;
  uint32_t handoffFrameCount = 0;
  uint8_t bMultiCamHoldRequest = 0, bMultiCamHold = 0, bPreFlashFollow = 0;
  uint8_t bUpdateSuspended = 0;
  uint32_t boardId = 0;
  // The primary channel's band-gate flags, for its partners' hints.
  uint8_t primaryBandGate[2] = {};
  // The hint test's view of the frame in work (kept off the task's stack).
  sAFHintFrame hintFrame;
  // The sender of a command 38, held until focus settles or the channel stops.
  sCIOObjectCmd* heldBracket = nullptr;
  // The output buffer of the frame in work.
  CBuffer* outputBuffer = nullptr;
  uint8_t* outputPayload = nullptr;
  unsigned long outputChannel = 0;
};
