// The capture's focus control: it drives the channel's focus actuator for
// every focus request (the auto-focus result, the update queue's focus lane
// at frame sync, the start of streaming), works out how many frames the lens
// needs to settle and holds the frame's focus values back until then.
//
// A move is one jump, or a soft landing: small fractional steps, each
// followed by a wait on an ISP hardware timer, run by the state machine
// "FSMFocus". Parking (to position 0, then standby) and waking go through
// the same machine:
//
//   0 idle     --0 move--> 1 (first step)   --6 wake--> 3   --5 park--> 2 (park done)
//              --4 soft landing--> 2 (first step)
//   1 moving   --2 timer--> 1 (done or next) --3 next--> 1 (step)  --1 done--> 0
//   2 parking  --2 timer--> 2 (park done)  --3 next--> 2 (step)   --1 done--> 0
//   3 waking   entry: the actuator woken; --7 awake--> 1 (first step), --5--> 2
//
// The timer's interrupt only tells the filter's task (`CICFocusHost::
// FocusTimerSignal`); the task then calls `TimerEvent`, which posts event 2.
// All other operations run on the filter's task.
#pragma once

#include <cstdint>

#include "camera/ic_capture_modes.h"
#include "yomble/rtxc/fsm.h"

class CAutoFocusDevice;
class CISPTimer;

// One lens-service sample of a move: kind 1 started, 2 finished, 3 step.
struct sICLensSample {
  uint16_t from, to;
  uint8_t kind;
  uint64_t time;
  uint32_t delayUs;
};

// What the focus control needs of its filter and of the lens paths.
class CICFocusHost {
 public:
  virtual ~CICFocusHost() = default;
  // From the timer's interrupt: signal the filter task's focus-timer signal.
  virtual void FocusTimerSignal() = 0;
  // An event to the filter's main state machine (26: focus move finished).
  virtual void MainEventPost(int event) = 0;
  // The filter's flash machine: its state (0: off) and an event to it (8:
  // a setting of the frame applied).
  virtual int FlashState() const { return 0; }
  virtual void FlashEventPost(int event) { (void)event; }
  // A park completed (the lens at 0, in standby or given up on).
  virtual void ParkDone() {}
  // The lens controller of the channel, when there is one.
  virtual bool LensControllerPresent() const { return false; }
  virtual void LensMove(uint32_t channel, uint16_t position) { (void)channel, (void)position; }
  virtual void LensMove(uint32_t channel, uint16_t position, uint16_t fraction) {
    (void)channel, (void)position, (void)fraction;
  }
  // The lens service: samples of the lens position, the APS run mode.
  virtual void LensSample(sICLensSample const& sample, uint32_t channel) { (void)sample, (void)channel; }
  virtual uint32_t ApsRunMode(uint32_t channel) const {
    (void)channel;
    return 0;
  }
  // The command message on output pipe 3: 0 when posted, -1 without the
  // pipe.
  virtual int CommandPost(uint32_t header, uint32_t id) {
    (void)header, (void)id;
    return -1;
  }
  // The ISP time code for the samples.
  virtual uint64_t Now() const { return 0; }
  // A trace event to the profiler and the host (319 for each AF result).
  virtual void Trace(uint32_t event) { (void)event; }
};

// The part of the auto-focus filter's result the focus control acts on.
struct sICAFResult {
  uint32_t status;  // ORed into the frame's two AF update words
  uint32_t flags;   // ORed into the filter's flash-AF marker
  uint16_t frameTag;
  uint16_t target;
  uint8_t stepped;
  uint32_t afMode;
  uint32_t lensWord;
};

// One direction's slew configuration as the focus control keeps it.
struct sICSlewConfig {
  uint16_t config[2];
  uint32_t settlingUs;
  uint32_t stepDelayUs;
  uint32_t extra;
  uint16_t limits[2];
  uint32_t secondDelayUs;
  uint8_t enable;
  uint8_t maxStep;
  uint8_t flag;
};

// A focus request turned into frames (`sTimeSensitiveUpdate` with the part
// of the AF result the focus control reads).
struct sICFocusUpdate {
  uint16_t frames;
  uint16_t frameTag;
  uint16_t target;
  uint8_t stepped;
  uint32_t afMode;
};

// What the focus control reads of (and writes into) the frame being made.
struct sICFocusFrame {
  uint32_t captureMode = 0;
  uint16_t frameRate = 0;      // 8.8
  uint32_t exposureUs = 0;
  uint32_t lineCount = 0;      // the metadata's line count
  uint32_t activeHeight = 0;   // the mode's active height
  uint16_t frameTag = 0;
  uint16_t afReference = 0;    // the AF result's reference position
  uint16_t focusThreshold = 0;
  uint32_t afState = 0;
  uint8_t flashFocus = 0;  // the frame's flash-focus byte
  uint32_t afUpdate[2] = {};
  uint32_t lensWord = 0;
  bool metadata = true;  // the frame has its metadata
  // Written.
  uint16_t focusPosition = 0;
  uint8_t lensMoving = 0;
  uint8_t updateDelayed = 0;
};

class CICFocusControl {
 public:
  enum eState : int { FOCUS_STATE_IDLE = 0, FOCUS_STATE_MOVING = 1, FOCUS_STATE_PARKING = 2, FOCUS_STATE_STANDBY = 3 };
  enum eEvent : int {
    FOCUS_EVENT_MOVE = 0,
    FOCUS_EVENT_DONE = 1,
    FOCUS_EVENT_STEP_TIMER = 2,
    FOCUS_EVENT_NEXT_STEP = 3,
    FOCUS_EVENT_PARK = 4,
    FOCUS_EVENT_PARK_AT_ZERO = 5,
    FOCUS_EVENT_STANDBY = 6,
    FOCUS_EVENT_STANDBY_LEFT = 7,
  };
  static constexpr int kEvtMainFocusDone = 26;
  static constexpr int kEvtFlashSettingApplied = 8;
  // The filter's fixed timer setting handed to every start.
  static constexpr uint32_t kTimerSetting = 0x300000;
  // Tries of an actuator that answers "not done" to standby without a delay.
  static constexpr int kStandbyTries = 10;
  static constexpr uint32_t kInitRequestId = 0xa0;
  static constexpr int kFsmQueue = 16;

  // `timer` may be null (moves are one jump, no machine needed); the
  // machine is created when an actuator is given (CFSM::instance must
  // exist then).
  CICFocusControl(char const* name, uint32_t channel, CAutoFocusDevice* actuator, CISPTimer* timer,
                  CICFocusHost* host);
  ~CICFocusControl();

  // The reset values of both slew configurations, logging off, exposure
  // guard on.
  void AFMultistepVCMReset();
  // The settling times and both slew configurations from the actuator.
  void FocusInit();
  // Applies the initial position (skipped for 0 or a position already
  // reached while awake) and records it in the frame.
  void FocusStart(uint16_t initialPosition, sICFocusFrame& frame);
  void FocusDeinit();
  void FocusDriverReset();
  void FocusDriverInitCheck();

  // A request from the update queue's focus lane or the command processor.
  void FocusPositionUpdate(uint16_t position, sICFocusFrame& frame);
  // The auto-focus filter's result for the frame (null: ignored).
  void AfControl(uint32_t channel, sICAFResult const* result, sICFocusFrame& frame);
  // 2 when the update waits in the delayed list, 1 when it was applied at
  // once (or dropped).
  int ProcessAFSensitiveUpdate(sICFocusUpdate& update, sICFocusFrame& frame);
  // The settling time in microseconds (0 while parking).
  uint32_t StartMoveToPosition(uint16_t target, bool finalMove);
  uint32_t PrepareToMove(uint16_t target, bool finalMove, uint8_t* slewFlag, uint32_t* nextPosition,
                         uint16_t* fraction, uint32_t* delay);
  void GetNextMove(uint32_t* nextPosition, uint16_t* fraction, uint32_t* delay);

  // The timer's interrupt (context: this control) and the task's answer
  // to the signal it raised.
  static void TimerISRCallBack(unsigned long count, void* context);
  void TimerEvent();

  // The frame path: one visit of the delayed list (at each frame), the
  // updates whose countdown ends applied to the frame.
  unsigned long UpdateAFDelayedList(sICFocusFrame& frame);

  // State and settings.
  int State() const;
  void* Machine() const { return fsm; }
  uint32_t AFFramesToWait() const { return afFramesToWait; }
  uint16_t StoredTarget() const { return storedTarget; }
  unsigned long Pending() const { return delayed.Pending(); }
  uint32_t Moving() const { return moving; }
  uint16_t Fraction() const { return fraction; }
  uint16_t Target() const { return target; }
  sICSlewConfig const& Above() const { return above; }
  sICSlewConfig const& Below() const { return below; }
  // The settings' debug overrides (the lens focus driver's special
  // function): the above-target (infinity) or below-target (macro) block.
  sICSlewConfig& Settings(bool aboveTarget) { return aboveTarget ? above : below; }
  uint32_t StandbyFailures() const { return standbyFailures; }
  uint32_t Dropped() const { return dropped; }

  // The step timer, when it is lent after construction (null: moves are
  // one jump).
  void TimerSet(CISPTimer* t) { timer = t; }
  // Before the step timer goes back: the timer stopped and a move, park or
  // wake in flight ended where the lens is, so the machine is idle for the
  // next move (which, without a timer, is one jump).
  void Halt();
  CISPTimer* TimerGet() const { return timer; }
  // Whether moves run on the focus machine (they step on the timer and a
  // park ends with the main machine's settled event).
  bool Stepped() const { return timer && fsm; }

  uint8_t multistep = 0;
  uint8_t log = 0;
  // The first step of a move waits the direction's whole step delay (the
  // lens controller's focus driver) rather than the step's own.
  uint8_t firstStepWaitsStepDelay = 0;
  uint8_t exposureGuard = 1;
  // The filter's own flags the focus control reads.
  uint8_t steppedFocusEnable = 0;
  uint8_t focusTiming = 0;
  uint8_t flashFocus = 0;
  // Set by the flash machine when focus and flash are done; taken (and
  // cleared) by the next AF result.
  uint8_t focusFlashDone = 0;
  uint32_t flashAfMarker = 0;
  uint32_t lensWord = 0, settledLensWord = 0;
  static constexpr uint32_t kTraceAF = 319;

  // The focus machine's rows ("FSMFocus").
  static sCFSMElem const* Table();

 private:
  static int FSMFocusMovement2Next(void* context);
  static int FSMFocusMovementDone(void* context);
  static int FSMFocusMovement2ParkDone(void* context);
  static int FSMFocusStandby2Inf(void* context, int reentry);

  void Post(int event);
  void Sample(uint16_t from, uint16_t to, uint8_t kind, uint32_t delayUs);
  bool AtTarget() const;
  void StartTimer(uint32_t periodNs);
  void UpdateMetaData(sICFocusFrame& frame, uint16_t target);
  char const* StateLabel() const;

  char const* name;
  uint32_t channel;
  CAutoFocusDevice* actuator;
  CISPTimer* timer;
  CICFocusHost* host;
  void* fsm = nullptr;

  uint32_t moving = 0;
  uint16_t startPosition = 0, target = 0, initialPosition = 0;
  int16_t delta = 0;
  sICSlewConfig above{}, below{};
  uint8_t slewFlag = 0;
  uint32_t nextPosition = 0;
  uint16_t fraction = 0;
  uint32_t delay = 0;
  uint32_t stepSize = 0;

  uint32_t afFramesToWait = 0;
  uint16_t storedTarget = 0;
  uint32_t commandSequence = 0;
  uint32_t standbyFailures = 0;
  uint32_t dropped = 0;
  CICDelayedFocus delayed;
};
