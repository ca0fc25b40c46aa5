/*
 * Moves the focus actuator in timed steps run by a state machine and tells the frames when a new
 * position counts. StartMoveToPosition works out the first step and posts an event; a handler
 * orders the lens move and starts the timer, and the timer event leads to the next step or the
 * end. Target, next position, fraction and delay are shared by these handlers, so they must be set
 * before the event is posted. ProcessAFSensitiveUpdate turns the settling time into a frame count
 * and queues the metadata change, which UpdateAFDelayedList applies later.
 */
#include "camera/ic_focus_control.h"

#include "camera/auto_focus_device.h"
#include "camera/isp_timer.h"
#include "yomble/logger.h"

namespace {
using C = CICFocusControl;

// Positions are computed in 16.16 fixed point, the whole position above bit 16: 10.5 is 688128.
constexpr uint32_t kFixedOne = 65536;

// The reset values of one direction.
constexpr sICSlewConfig kAboveReset = {{6, 0}, 25000, 3000, 0, {1, 80}, 2000, 0, 3, 1};
constexpr sICSlewConfig kBelowReset = {{6, 200}, 5000, 1000, 0, {1, 200}, 1000, 0, 3, 1};

uint32_t Magnitude(int64_t v) { return static_cast<uint32_t>(v < 0 ? -v : v); }
}  // namespace

// A step goes round as Timer, its handler, NextStep, then the movement handler, which starts the
// timer again. Move has no handler while Moving: a new target is picked up at the next Timer, when
// the position is compared with it.
sCFSMElem const* C::Table() {
  static constexpr sCFSMElem kTable[] = {
      FSMBegin("FSMFocus"),
      FSMState(FOCUS_STATE_IDLE, "Idle", nullptr, nullptr),
      FSMTransition(FOCUS_EVENT_MOVE, "Move", FOCUS_STATE_MOVING, "Moving", &C::FSMFocusMovement2Next),
      FSMTransition(FOCUS_EVENT_STANDBY, "Wake", FOCUS_STATE_STANDBY, "Waking", nullptr),
      FSMTransition(FOCUS_EVENT_PARK_AT_ZERO, "Park", FOCUS_STATE_PARKING, "Parking", &C::FSMFocusMovement2ParkDone),
      FSMTransition(FOCUS_EVENT_PARK, "SoftLanding", FOCUS_STATE_PARKING, "Parking", &C::FSMFocusMovement2Next),
      FSMState(FOCUS_STATE_MOVING, "Moving", nullptr, nullptr),
      FSMTransition(FOCUS_EVENT_MOVE, "Move", FOCUS_STATE_MOVING, "Moving", nullptr),
      FSMTransition(FOCUS_EVENT_STEP_TIMER, "Timer", FOCUS_STATE_MOVING, "Moving", &C::FSMFocusMovementDone),
      FSMTransition(FOCUS_EVENT_NEXT_STEP, "NextStep", FOCUS_STATE_MOVING, "Moving", &C::FSMFocusMovement2Next),
      FSMTransition(FOCUS_EVENT_PARK, "SoftLanding", FOCUS_STATE_PARKING, "Parking", nullptr),
      FSMTransition(FOCUS_EVENT_PARK_AT_ZERO, "Park", FOCUS_STATE_PARKING, "Parking", nullptr),
      FSMTransition(FOCUS_EVENT_DONE, "Done", FOCUS_STATE_IDLE, "Idle", nullptr),
      FSMState(FOCUS_STATE_PARKING, "Parking", nullptr, nullptr),
      FSMTransition(FOCUS_EVENT_NEXT_STEP, "NextStep", FOCUS_STATE_PARKING, "Parking", &C::FSMFocusMovement2Next),
      FSMTransition(FOCUS_EVENT_STEP_TIMER, "Timer", FOCUS_STATE_PARKING, "Parking", &C::FSMFocusMovement2ParkDone),
      FSMTransition(FOCUS_EVENT_PARK, "SoftLanding", FOCUS_STATE_PARKING, "Parking", nullptr),
      FSMTransition(FOCUS_EVENT_DONE, "Done", FOCUS_STATE_IDLE, "Idle", nullptr),
      FSMState(FOCUS_STATE_STANDBY, "Waking", &C::FSMFocusStandby2Inf, nullptr),
      FSMTransition(FOCUS_EVENT_STEP_TIMER, "Timer", FOCUS_STATE_STANDBY, "Waking", nullptr),
      FSMTransition(FOCUS_EVENT_PARK_AT_ZERO, "Park", FOCUS_STATE_PARKING, "Parking", nullptr),
      FSMTransition(FOCUS_EVENT_MOVE, "Move", FOCUS_STATE_STANDBY, "Waking", nullptr),
      FSMTransition(FOCUS_EVENT_STANDBY_LEFT, "Awake", FOCUS_STATE_MOVING, "Moving", &C::FSMFocusMovement2Next),
      FSMEnd(),
  };
  return kTable;
}

C::CICFocusControl(char const* name_, uint32_t channel_, CAutoFocusDevice* actuator_, CISPTimer* timer_,
                   CICFocusHost* host_)
    : name(name_ ? name_ : ""), channel(channel_), actuator(actuator_), timer(timer_), host(host_) {
  AFMultistepVCMReset();
  // Without an actuator or a state machine service fsm stays null; with an actuator alone, moves
  // then go in one untimed jump.
  if (actuator && CFSM::instance) fsm = CFSM::instance->Create(Table(), this, FOCUS_STATE_IDLE, kFsmQueue, 0, 0);
}

C::~CICFocusControl() {
  // Stopped first, because the timer's callback holds a pointer to this object.
  if (timer) timer->Stop();
  if (fsm && CFSM::instance) CFSM::instance->Delete(fsm);
}

void C::AFMultistepVCMReset() {
  moving = 0;
  multistep = 0;
  // above serves moves that start above their target and go down, below those that go up.
  above = kAboveReset;
  below = kBelowReset;
  log = 0;
  exposureGuard = 1;
}

namespace {
// The actuator's record (a, b, step delay, c, d, second delay, enable,
// flag, maximum step, extra) as the focus control keeps it.
void Keep(sICSlewConfig& to, CAutoFocusSoftwareSlewRateConfigGet const& from) {
  // Both pairs are stored in reverse order. The settling time is not part of the record, so
  // FocusInit sets it separately.
  to.config[0] = from.b;
  to.config[1] = from.a;
  to.stepDelayUs = from.stepDelayUs;
  to.extra = from.extra;
  to.limits[0] = from.d;
  to.limits[1] = from.c;
  to.secondDelayUs = from.secondDelayUs;
  to.enable = from.enable;
  to.maxStep = from.maxStep;
  to.flag = from.flag;
}
}  // namespace

void C::FocusInit() {
  if (!actuator) return;
  uint32_t const settling = actuator->SettlingTimeGet();
  above.settlingUs = below.settlingUs = settling;
  CAutoFocusSoftwareSlewRateConfigGet config{};
  actuator->SoftwareSlewRateControlConfigGet(&config, true);
  Keep(above, config);
  actuator->SoftwareSlewRateControlConfigGet(&config, false);
  Keep(below, config);
}

void C::FocusStart(uint16_t position, sICFocusFrame& frame) {
  initialPosition = position;
  // No move is made for position 0, nor for the present position unless the lens is in standby and
  // has to be woken. The frame records the position in either case.
  if (actuator && position != 0 && !(actuator->CurrentPositionGet() == position && !actuator->StandbyStateGet()))
    FocusPositionUpdate(position, frame);
  frame.focusPosition = position;
}

void C::FocusDeinit() {
  if (actuator) actuator->Standby(true);
}

void C::FocusDriverReset() {
  if (!actuator) return;
  actuator->Reset();
  actuator->Start();
  FocusDriverInitCheck();
}

void C::FocusDriverInitCheck() {
  if (!actuator || !actuator->InitializationRequestGet() || !host) return;
  // A command message (class 2) with the filter's sequence and bit 24.
  uint32_t const header = (2u << 24) | ((commandSequence & 0xFFFF) << 8) | (1u << 24);
  // The sequence advances only when the post is accepted, so a refused one reuses its number.
  // Sequence 5 gives the header 0x03000500.
  if (host->CommandPost(header, kInitRequestId) == 0) commandSequence++;
}

// Without a state machine the state reads as idle, so the parking test in StartMoveToPosition lets
// moves through.
int C::State() const { return fsm ? CFSM::Get(fsm) : FOCUS_STATE_IDLE; }

char const* C::StateLabel() const { return fsm ? CFSM::GetLabel(fsm) : "none"; }

void C::Post(int event) {
  if (fsm) CFSM::PostCallback(fsm, event, nullptr);
}

void C::Sample(uint16_t from, uint16_t to, uint8_t kind, uint32_t delayUs) {
  if (!host) return;
  host->LensSample({from, to, kind, host->Now(), delayUs}, channel);
}

// The actuator reports whole positions, so position 10 with a fraction left over is not yet at
// target 10. The actuator must not be null.
bool C::AtTarget() const { return actuator->CurrentPositionGet() == target && fraction == 0; }

void C::StartTimer(uint32_t periodNs) {
  if (!timer) return;
  if (timer->Start(periodNs, 1, &C::TimerISRCallBack, this, eTriggerFree,
                   static_cast<eExternalTriggerSource>(kTimerSetting)) != 0)
    CLogger::Print("ERR: %s: focus timer busy, step of %u ns not timed\n", name, periodNs);
}

// Returns the settling time in microseconds that the frame count is based on. A move is refused
// with 0 while the lens is parking.
uint32_t C::StartMoveToPosition(uint16_t target_, bool finalMove) {
  if (!actuator) return 0;
  if (State() == FOCUS_STATE_PARKING) return 0;
  startPosition = actuator->CurrentPositionGet();
  target = target_;
  fraction = 0;
  // The signed length of the whole move, positive when going down. It is not updated as steps are
  // made, and GetNextMove reads it, so it has to be set before PrepareToMove.
  delta = static_cast<int16_t>(startPosition - target);
  uint32_t settling = 0;
  if (!timer || !fsm) {
    // A lens in standby is woken first: with no timer there is no wake to
    // wait on.
    if (actuator->StandbyStateGet()) actuator->Standby(false);
    if (host && host->LensControllerPresent()) host->LensMove(channel, target);
    settling = actuator->SettlingTimeGet();
    Sample(startPosition, target, 1, settling);
  } else {
    // Runs before Standby(false) below, since it picks the wake delay by the actuator's standby
    // state.
    settling = PrepareToMove(target, finalMove, &slewFlag, &nextPosition, &fraction, &delay);
    // Replaces the shorter quarter-step wait by the direction's full step delay for the first
    // step.
    if (firstStepWaitsStepDelay) delay = settling;
    Sample(startPosition, static_cast<uint16_t>(nextPosition), 1, delay);
    if (actuator->StandbyStateGet()) {
      actuator->Standby(false);
      uint32_t const mode = host ? host->ApsRunMode(channel) : 0;
      // Run modes 1, 6 and 7 go straight to the first step; the others pass through Waking, which
      // waits for the actuator.
      Post(mode == 1 || mode == 6 || mode == 7 ? FOCUS_EVENT_MOVE : FOCUS_EVENT_STANDBY);
    } else if (target != 0) {
      Post(FOCUS_EVENT_MOVE);
    } else if (startPosition == 0 && finalMove) {
      // At 0 already there is nothing to travel, so the park handler runs at once. From elsewhere,
      // Park's soft landing first makes the prepared step.
      Post(FOCUS_EVENT_PARK_AT_ZERO);
    } else if (finalMove) {
      Post(FOCUS_EVENT_PARK);
    } else {
      Post(FOCUS_EVENT_MOVE);
    }
  }
  if (log)
    CLogger::Print("%s: (%s) targetPos = %d, settlingTime=%d, finalMove %d %p\n", name, StateLabel(), target,
                   static_cast<int>(settling), finalMove ? 1 : 0, static_cast<void*>(timer));
  return settling;
}

uint32_t C::PrepareToMove(uint16_t target_, bool finalMove, uint8_t* slew, uint32_t* next, uint16_t* frac,
                          uint32_t* wait) {
  *slew = 1;
  int64_t const d = static_cast<int64_t>(actuator->CurrentPositionGet()) * kFixedOne + *frac -
                    static_cast<int64_t>(target_) * kFixedOne;
  uint32_t settling = 0;
  if (d > 0) {
    settling = above.stepDelayUs;
    moving = 1;
  } else if (d < 0) {
    settling = below.stepDelayUs;
    moving = 1;
  } else if (delta != 0) {
    settling = actuator->SettlingTimeGet();
    *next = target_;
    *wait = settling;
  }
  if (d != 0) GetNextMove(next, frac, wait);
  // The actuator names this delay in nanoseconds while delay is held in microseconds, hence the
  // division. It overrides the step delay because a lens parking at 0 must also be given time to
  // reach standby.
  if (target_ == 0 && finalMove) {
    *wait = actuator->InfinityToStandbyDelayGet() / 1000;
    if (log) CLogger::Print("AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", target_, *wait, *next);
    return *wait;
  }
  if (actuator->StandbyStateGet()) {
    *wait = actuator->StandbyToInfinityDelayGet() / 1000;
    if (log) CLogger::Print("AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", target_, *wait, *next);
    return *wait;
  }
  if (log) CLogger::Print("AFSoftLandingVCM:tgt %d  delay %d  nextPos %d\n", target_, *wait, *next);
  return settling;
}

// Works out one step from the present position plus the carried fraction. Short moves may go in
// parts; in the other cases next is the target itself. From 10 to 12 with stepping on, the step is
// 2 * 0.25 = 0.5, giving next 10 and fraction 32768.
void C::GetNextMove(uint32_t* next, uint16_t* frac, uint32_t* wait) {
  uint16_t const cur = actuator->CurrentPositionGet();
  int64_t p = static_cast<int64_t>(cur) * kFixedOne + *frac;
  int64_t const t = static_cast<int64_t>(target) * kFixedOne;
  int64_t const diff = p - t;
  uint32_t const distance = Magnitude(delta);
  float s = 0.0f;
  uint32_t stepDelay = 0;
  // The last positions of a short move go in quarter steps, each waited a
  // little less than a whole step.
  uint32_t const fineDelay = static_cast<uint32_t>(static_cast<float>(above.stepDelayUs) * 0.95f * 0.25f);
  if (diff > 0) {
    // The step is a quarter of the whole move, not of what remains, so a move of up to 2 positions
    // takes four equal steps. A step delay of 4000 then becomes about 950.
    s = distance > 2 ? above.maxStep : static_cast<float>(distance) * 0.25f;
    stepDelay = distance > 2 ? above.stepDelayUs : fineDelay;
  } else if (diff < 0) {
    s = distance > 2 ? below.maxStep : static_cast<float>(distance) * 0.25f;
    stepDelay = distance > 2 ? below.stepDelayUs : fineDelay;
  } else {
    s = 255.0f;
    stepDelay = 16667;
    p = 0;
  }
  // A stepped move is at most 2 positions long, so a step of 255 is cut back to the target and the
  // move finishes in one. The slower direction's delay is waited.
  if (flashFocus) {
    s = 255.0f;
    stepDelay = above.stepDelayUs > below.stepDelayUs ? above.stepDelayUs : below.stepDelayUs;
  }
  uint8_t ringing = 0;
  actuator->EnableAFRingingControlGet(&ringing);
  uint32_t const mode = host ? host->ApsRunMode(channel) : 0;
  // Stepping needs both directions enabled and an even run mode up to 6, besides the switches and
  // a short move.
  bool const stepped = above.enable && below.enable && (mode % 2) == 0 && mode <= 6 && steppedFocusEnable &&
                       ringing && distance <= 2;
  bool finished = false;
  if (stepped) {
    int64_t const stepFixed = static_cast<int64_t>(s * static_cast<float>(kFixedOne));
    int64_t n = 0;
    if (diff > 0) {
      n = p - stepFixed;
      // Stops at the target; a step beyond it would make the lens swing back.
      if (n < t) n = t;
    } else {
      n = p + stepFixed;
      if (n > t) n = t;
    }
    *frac = static_cast<uint16_t>(n & 0xFFFF);
    *next = static_cast<uint32_t>(n >> 16);
    stepSize = static_cast<uint32_t>(s);
  } else {
    *next = target;
    *frac = 0;
    finished = true;
    stepSize = Magnitude(static_cast<int64_t>(cur) - target);
  }
  *wait = stepDelay;
  if (log) {
    CLogger::Print("delta %d  maxStep %f  stepDelay %d currentDiffPos %d \n", static_cast<int>(stepSize),
                   static_cast<double>(s), static_cast<int>(stepDelay), static_cast<int16_t>(cur - target));
    CLogger::Print("cur %d  curFrac %f diffFrac %f tgt %d  nextfrc %f delay %d  stepSize %d, nextPos %d  finished %d%s\n",
                   cur, static_cast<double>(p & 0xFFFF) / kFixedOne, static_cast<double>(diff & 0xFFFF) / kFixedOne,
                   target, static_cast<double>(*frac) / kFixedOne, static_cast<int>(*wait),
                   static_cast<int>(stepSize), static_cast<int>(*next), finished ? 1 : 0, finished ? "\n\n" : "");
  }
}

// Only signals the host. The next step is worked out later, when TimerEvent posts the event to the
// state machine.
void C::TimerISRCallBack(unsigned long, void* context) {
  auto* self = static_cast<C*>(context);
  if (self && self->host) self->host->FocusTimerSignal();
}

void C::TimerEvent() { Post(FOCUS_EVENT_STEP_TIMER); }

void C::Halt() {
  // The timer goes first so that it cannot signal a further step during the wind-down.
  if (timer) timer->Stop();
  // A wake leaves through the park; a move or park ends done.
  if (State() == FOCUS_STATE_STANDBY) Post(FOCUS_EVENT_PARK_AT_ZERO);
  if (State() != FOCUS_STATE_IDLE) Post(FOCUS_EVENT_DONE);
  moving = 0;
  fraction = 0;
}

int C::FSMFocusMovement2Next(void* context) {
  auto* self = static_cast<C*>(context);
  // The flag is 1 for the first step of a move and 0 for the following ones.
  self->actuator->SlewRateControlSet(self->slewFlag);
  if (self->host && self->host->LensControllerPresent()) {
    auto const next = static_cast<uint16_t>(self->nextPosition);
    // Only short moves carry a fraction; longer ones land on whole positions.
    if (Magnitude(self->delta) > 2)
      self->host->LensMove(self->channel, next);
    else
      self->host->LensMove(self->channel, next, self->fraction);
  }
  // Microseconds to nanoseconds in 32 bits, so delay must stay below about 4.29 seconds. The timer
  // runs even without a lens controller, so the states still advance.
  self->StartTimer(self->delay * 1000);
  return 0;
}

int C::FSMFocusMovementDone(void* context) {
  auto* self = static_cast<C*>(context);
  uint16_t const cur = self->actuator->CurrentPositionGet();
  if (self->AtTarget()) {
    self->moving = 0;
    self->Sample(cur, cur, 2, 0);
    self->Post(FOCUS_EVENT_DONE);
    if (self->host) self->host->MainEventPost(kEvtMainFocusDone);
    return 0;
  }
  // Reached when steps remain or the target changed during the travel; the step is recomputed from
  // where the lens is now.
  self->slewFlag = 0;
  self->GetNextMove(&self->nextPosition, &self->fraction, &self->delay);
  self->Sample(cur, static_cast<uint16_t>(self->nextPosition), 3, self->delay);
  self->Post(FOCUS_EVENT_NEXT_STEP);
  return 0;
}

int C::FSMFocusMovement2ParkDone(void* context) {
  auto* self = static_cast<C*>(context);
  CAutoFocusDevice* a = self->actuator;
  // Parking shares the stepping of a move: standby is entered only once the target is reached.
  if (!self->AtTarget()) {
    uint16_t const cur = a->CurrentPositionGet();
    self->slewFlag = 0;
    self->GetNextMove(&self->nextPosition, &self->fraction, &self->delay);
    self->Sample(cur, static_cast<uint16_t>(self->nextPosition), 3, self->delay);
    self->Post(FOCUS_EVENT_NEXT_STEP);
    return 0;
  }
  uint32_t wait = 0;
  if (!a->StandbyStateGet()) {
    // An actuator that is not done and names no delay is asked again, at
    // most kStandbyTries times in all; the park then completes anyway.
    int tries = 0;
    int done = 0;
    do {
      wait = 0;
      done = a->InfinityToStandby(&wait);
      ++tries;
      // A named wait ends this call even if the actuator reports done. Parking's Timer row runs
      // the handler again, which then checks the standby state afresh. The wait is already in
      // nanoseconds.
      if (wait != 0) {
        self->StartTimer(wait);
        return 0;  // runs again at the timer
      }
    } while (!done && tries < kStandbyTries);
    if (!done) {
      self->standbyFailures++;
      CLogger::Print("ERR: %s: focus actuator not in standby after %d tries, park completed\n", self->name, tries);
    }
    self->Sample(self->target, static_cast<uint16_t>(self->nextPosition), 2, wait);
  } else {
    self->Sample(self->target, self->target, 2, 0);
  }
  self->moving = 0;
  self->Post(FOCUS_EVENT_DONE);
  if (self->host) {
    self->host->ParkDone();
    self->host->MainEventPost(kEvtMainFocusDone);
  }
  return 0;
}

int C::FSMFocusStandby2Inf(void* context, int) {
  auto* self = static_cast<C*>(context);
  uint32_t wait = 0;
  int const done = self->actuator->StandbyToInfinity(&wait);
  // Awake makes the step that StartMoveToPosition prepared before the wake, so nothing is
  // recomputed here.
  if (!done && wait != 0)
    self->StartTimer(wait);
  else
    self->Post(FOCUS_EVENT_STANDBY_LEFT);
  return 0;
}

void C::UpdateMetaData(sICFocusFrame& frame, uint16_t to) {
  frame.focusPosition = to;
  // The move is applied: the frame's focus request bits go, and a flash
  // under way learns that the frame's settings changed.
  frame.afUpdate[1] &= ~7u;
  storedTarget = to;
  if (host && host->FlashState() != 0) host->FlashEventPost(kEvtFlashSettingApplied);
}

// Returns 2 when the metadata change was queued, and 1 when it was applied at once or dropped. The
// frame rate is in 1/256 frames a second: 7680, or 30 a second, gives a period of 33333 us.
// Without an actuator no frames are waited and the metadata changes at once.
int C::ProcessAFSensitiveUpdate(sICFocusUpdate& u, sICFocusFrame& frame) {
  if (frame.captureMode == 5 || frame.captureMode == 6) return 1;  // dropped
  uint32_t frames = 0, wait = 0;
  if (actuator) {
    bool const finalMove = u.stepped && multistep;
    uint32_t const settling = StartMoveToPosition(u.target, finalMove);
    // Microseconds a frame; a frame rate of 0 counts no whole frames.
    uint32_t const period = frame.frameRate ? 256000000u / frame.frameRate : 0;
    uint32_t const distance = Magnitude(static_cast<int32_t>(frame.afReference) - u.target);
    if (distance > frame.focusThreshold && frame.afState == 4) {
      // A large move in this state rounds up: 40000 us of settling at a period of 33333 gives 2
      // frames, with 3 to wait.
      frames = settling == 0 ? 1 : (period ? (settling + period - 1) / period : 1);
      wait = frames + 1;
    } else {
      // Other moves count whole frames only; the adjustments below make up for the part cut off.
      frames = period ? settling / period : 0;
      if (period && exposureGuard) {
        // Exposure and lens travel overlap within the frame: one more.
        int64_t const exposureShare = static_cast<int64_t>(frame.exposureUs) * 4096 / period;
        int64_t const lineShare =
            frame.activeHeight ? static_cast<int64_t>(frame.lineCount) * 4096 / frame.activeHeight : 0;
        if (exposureShare > 4096 - (lineShare + static_cast<int64_t>(settling) * 4096 / period)) frames++;
      }
      frames += u.stepped;
      // A lens that needs any settling time is given at least one frame.
      if (frames == 0 && settling != 0) frames = 1;
      if (u.afMode == 4) frames++;
      if (frames != 0 && !focusTiming) frames++;
      wait = frames;
    }
  }
  u.frames = static_cast<uint16_t>(frames);
  afFramesToWait = wait;
  if (wait != 0) frame.lensMoving = 1;
  if (u.frames != 0) {
    frame.updateDelayed = 1;
    // The frame shows the new target already, so AfControl does not order the same move again; the
    // request bits stay set until the countdown ends.
    frame.focusPosition = u.target;
    if (!delayed.Queue(u.frames, u.target)) {
      dropped++;
      CLogger::Print("ERR: %s: focus update list full, update to %u dropped\n", name, u.target);
      return 1;
    }
    return 2;
  }
  UpdateMetaData(frame, u.target);
  return 1;
}

void C::FocusPositionUpdate(uint16_t position, sICFocusFrame& frame) {
  if (!actuator) return;
  // A lens in standby is moved even at the right position, since the move is what wakes it.
  if (actuator->CurrentPositionGet() == position && !actuator->StandbyStateGet()) return;
  sICFocusUpdate u{0, frame.frameTag, position, multistep, 0};
  ProcessAFSensitiveUpdate(u, frame);
}

void C::AfControl(uint32_t, sICAFResult const* r, sICFocusFrame& frame) {
  if (!r) return;
  if (host) host->Trace(kTraceAF);
  if (frame.captureMode == 5 || frame.captureMode == 6 || !frame.metadata) return;
  frame.afUpdate[0] |= r->status;
  frame.afUpdate[1] |= r->status;
  flashAfMarker |= r->flags;
  // The bits were merged above, so a request left from an earlier result also gets in here.
  if (frame.afUpdate[0]) {
    if (frame.flashFocus) {
      flashFocus = 1;
    } else {
      // The end of a flash counts once: it holds back the move for this update and is then
      // cleared.
      flashFocus = focusFlashDone;
      focusFlashDone = 0;
    }
    if (r->target != frame.focusPosition && !flashFocus) {
      sICFocusUpdate u{0, r->frameTag, r->target, r->stepped, r->afMode};
      ProcessAFSensitiveUpdate(u, frame);
    } else {
      // With no move to wait for, the request is answered at once by clearing its three low bits.
      frame.frameTag = r->frameTag;
      frame.afUpdate[1] &= ~7u;
    }
  }
  if (r->lensWord != frame.lensWord) {
    lensWord = r->lensWord;
    // Follows only when the frame carries the result's position; a target held back by a flash
    // leaves the settled word as it was.
    if (frame.focusPosition == r->target) settledLensWord = r->lensWord;
    frame.lensWord = r->lensWord;
  }
}

// Has to run once a frame, because a call counts one frame off the queued updates. Returns how
// many took effect. The context may live on the stack, as Visit calls back before it returns.
unsigned long C::UpdateAFDelayedList(sICFocusFrame& frame) {
  struct Ctx {
    C* self;
    sICFocusFrame* frame;
  } ctx{this, &frame};
  return delayed.Visit(
      [](void* c, uint16_t focus) {
        auto* x = static_cast<Ctx*>(c);
        x->self->UpdateMetaData(*x->frame, focus);
      },
      &ctx);
}
