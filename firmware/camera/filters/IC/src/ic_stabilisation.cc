// The capture's stabilisation events: the position-read loop on its timer,
// the mode switches to the lens controller, the no-gel check, the boost
// mode and the alignment calibration.
#include "camera/ic_stabilisation.h"

#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/isp_timer.h"
#include "yomble/logger.h"

// The actions the two tables below name. Their context is the CICStabilisation that Init gives to
// Create, so a machine must not outlive its object.
struct CICStabilisationMachine {
  static CICStabilisation* S(void* c) { return static_cast<CICStabilisation*>(c); }
  static int OisProcessNext(void* c) {
    CICStabilisation* s = S(c);
    if (s->device) s->device->OisTriggerPositionRead();
    ++s->reads;
    return 0;
  }
  // A tick that comes while a read is still out is counted and starts no second read.
  static int OisNextDropped(void* c) {
    ++S(c)->dropped;
    return 0;
  }
  static int OisHallReady(void* c) {
    CICStabilisation* s = S(c);
    // The position read feeds the no-gel rings.
    if (s->device) {
      int x = 0, y = 0;
      s->device->OisGetPosition(&x, &y, false);
      // The rings hold 16-bit samples, so a position outside that range is held at its limit
      // instead of wrapping to the other sign.
      auto clip = [](int v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); };
      s->NoGelSample(clip(x), clip(y));
    }
    return 0;
  }
  static int ApsProcessNext(void* c) {
    CICStabilisation* s = S(c);
    if (s->focus) s->focus->APSTriggerPositionRead();
    return 0;
  }
  static int ApsNextDropped(void* c) {
    ++S(c)->apsDropped;
    return 0;
  }
};

// These short names are defined after the struct above, whose own S(c) the macro would otherwise
// rewrite, and are removed again below the tables.
#define S(state) FSMState(state, nullptr, nullptr, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
#define M CICStabilisationMachine
using C = CICStabilisation;

namespace {

// At most one position read is out at a time: a tick starts it, the ready event ends it. Idle also
// takes a ready event, for a read that was still out when the stop came.
sCFSMElem const kOisMachine[] = {
    FSMBegin("icFSMDefinitionOIS"),
    S(C::kIdle),
    T(C::kEventStart, C::kWaitTick, nullptr),
    T(C::kEventReady, C::kIdle, nullptr),
    S(C::kWaitTick),
    T(C::kEventStop, C::kIdle, nullptr),
    T(C::kEventTick, C::kReading, &M::OisProcessNext),
    S(C::kReading),
    T(C::kEventStop, C::kIdle, nullptr),
    T(C::kEventTick, C::kReading, &M::OisNextDropped),
    T(C::kEventReady, C::kWaitTick, &M::OisHallReady),
    FSMEnd(),
};

sCFSMElem const kApsMachine[] = {
    FSMBegin("icFSMDefinitionAPS"),
    S(C::kIdle),
    T(C::kEventStart, C::kWaitTick, nullptr),
    T(C::kEventReady, C::kIdle, nullptr),
    S(C::kWaitTick),
    T(C::kEventStop, C::kIdle, nullptr),
    T(C::kEventTick, C::kReading, &M::ApsProcessNext),
    S(C::kReading),
    T(C::kEventStop, C::kIdle, nullptr),
    T(C::kEventTick, C::kReading, &M::ApsNextDropped),
    T(C::kEventReady, C::kWaitTick, nullptr),
    FSMEnd(),
};

}  // namespace

#undef S
#undef T
#undef M

CICStabilisation::CICStabilisation(char const* n, CICStabilisationHost* h) : name(n ? n : "IC"), host(h) {}

void* CICStabilisation::operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
void CICStabilisation::operator delete(void* p) noexcept { _yombleFree(p); }

// The timer goes first, because its callback holds this object; the machines, which hold it too,
// are deleted after it.
CICStabilisation::~CICStabilisation() {
  if (timer) timer->Stop();
  if (CFSM::instance) {
    if (fsmOis) CFSM::instance->Delete(fsmOis);
    if (fsmAps) CFSM::instance->Delete(fsmAps);
  }
}

// Machines that already exist are kept on a second call, while the state and the loop rate go back
// to their defaults. The name is cut to 25 characters and the suffix tells the two machines apart.
int CICStabilisation::Init() {
  if (!CFSM::instance) return -1;
  char machine[CFSM::kNameSize];
  std::snprintf(machine, sizeof machine, "%.25sFSMOis", name);
  if (!fsmOis) fsmOis = CFSM::instance->Create(kOisMachine, machine, this, kIdle, 8, 32, 10);
  std::snprintf(machine, sizeof machine, "%.25sFSMAps", name);
  if (!fsmAps) fsmAps = CFSM::instance->Create(kApsMachine, machine, this, kIdle, 8, 32, 10);
  stateWord = kStopped;
  loopRate = kDefaultRate;
  return fsmOis && fsmAps ? 0 : -1;
}

int CICStabilisation::State() const { return fsmOis ? CFSM::Get(fsmOis) : -1; }
int CICStabilisation::ApsState() const { return fsmAps ? CFSM::Get(fsmAps) : -1; }

// Runs from the timer and only signals the host; the tick event is posted by OisSignalProcess.
void CICStabilisation::OisTimerISRCallBack(unsigned long, void* p) { static_cast<CICStabilisation*>(p)->host->OisTickSignal(); }

// The period is 1000000000 / rate, so a rate of 500 gives 2000000. The timer must exist; both
// callers check it.
void CICStabilisation::TimerStart(uint32_t rate) {
  // A rate of 0 asks for a period of 0, which the timer holds to its
  // shortest.
  uint32_t const period = rate ? 1000000000u / rate : 0;
  timer->Start(period, -1, OisTimerISRCallBack, this);
}

uint32_t CICStabilisation::CmdOisActuatorSet(void const* payload, uint64_t length) {
  if (!payload || length < 4) return 0xFFFFFFFF;
  int16_t x, y;
  std::memcpy(&x, static_cast<uint8_t const*>(payload), 2);
  std::memcpy(&y, static_cast<uint8_t const*>(payload) + 2, 2);
  if (stateWord == kStopped && timer && device) {
    // The start event is posted before the timer runs, since the idle state has no transition for
    // a tick.
    if (fsmOis) CFSM::PostCallback(fsmOis, kEventStart, nullptr);
    TimerStart(loopRate);
  }
  stateWord = kRunning;
  if (device) device->OisSetRawActuatorValue(x, y);
  host->HostMetaStabilised();
  return 0;
}

void CICStabilisation::OisLoopRateAdjust(uint32_t rate) {
  // Kept even without a timer, so that a later start uses the new rate.
  loopRate = rate;
  if (!timer) return;
  timer->Stop();
  TimerStart(rate);
}

void CICStabilisation::OisStop() {
  if (!host->ModelPresent() || !timer) return;
  // Stopping the timer first keeps new ticks from following the standby and the stop event.
  timer->Stop();
  stateWord = kStopped;
  if (device) device->OisStandby();
  if (fsmOis) CFSM::PostCallback(fsmOis, kEventStop, nullptr);
}

void CICStabilisation::OisSignalProcess() {
  if (fsmOis) CFSM::PostCallback(fsmOis, kEventTick, nullptr);
}

void CICStabilisation::OisHallReady() {
  if (fsmOis) CFSM::PostCallback(fsmOis, kEventReady, nullptr);
}

void CICStabilisation::ApsSignalProcess() {
  if (fsmAps) CFSM::PostCallback(fsmAps, kEventTick, nullptr);
}

void CICStabilisation::ApsSensorReady() {
  if (fsmAps) CFSM::PostCallback(fsmAps, kEventReady, nullptr);
}

// Only notes the request; DorvaneBoostModeProcess applies it. Of several requests before that, the
// last one counts.
void CICStabilisation::BoostRequest(uint32_t value) {
  boostRequested = true;
  boostValue = value;
}

void CICStabilisation::TriggerOisModeSwitchEnter(uint32_t mode) {
  if (!host->Streaming() || !host->LensControllerBound()) return;
  sICOisModeMessage m{mode, 1, {}};
  // The sequence number moves on even when the post fails.
  if (host->LensControllerPost(&m, sizeof m, sequence++) != 0 && host->DebugLevel() >= 20)
    CLogger::Print("%s: Not able to send message to LensController!\n", name);
}

void CICStabilisation::TriggerOisModeSwitchExit() {
  if (!host->Streaming() || !host->LensControllerBound()) return;
  sICOisModeMessage m{0, 0, {}};
  if (host->LensControllerPost(&m, sizeof m, sequence++) != 0 && host->DebugLevel() >= 20)
    CLogger::Print("%s: Not able to send message to LensController!\n", name);
}

void CICStabilisation::NoGelSample(int16_t x, int16_t y) {
  int16_t const v[2] = {x, y};
  for (int a = 0; a < 2; ++a) {
    // The slot about to be overwritten holds the oldest sample, so swapping it for the new one
    // keeps the sum of the whole ring without adding it up again.
    ringSum[a] += static_cast<float>(v[a]) - static_cast<float>(ring[a][ringCurrent]);
    ring[a][ringCurrent] = v[a];
  }
  ringCurrent = (ringCurrent + 1) % kRing;
  // The count stops at its maximum; wrapping to 0 would put it back under the detection threshold.
  if (noGelSamples < 0xFFFFFFFF) ++noGelSamples;
}

// Looks for an undamped oscillation: reads the ring from its oldest sample, finds where each axis
// crosses its mean and counts the swings between crossings that are large enough. Once it has
// found one, undamped makes later calls return here.
void CICStabilisation::NoGelDetection() {
  if (!device || !host->ModelPresent() || undamped || noGelSamples <= noGelThreshold) return;
  float const mean[2] = {ringSum[0] / kRing, ringSum[1] / kRing};
  auto sample = [this](int a, uint32_t i) { return static_cast<float>(ring[a][(ringCurrent + i) % kRing]); };
  uint32_t previous[2] = {0, 0};
  swings[0] = swings[1] = 0;
  for (uint32_t i = 1; i < kRing; ++i) {
    if (i > kEarlyIndex && swings[0] < kEarlySwings && swings[1] < kEarlySwings) return;
    uint32_t skip = 0;
    for (int a = 0; a < 2; ++a) {
      float const before = sample(a, i - 1) - mean[a], now = sample(a, i) - mean[a];
      if (!((before > 0 && now < 0) || (before < 0 && now > 0))) continue;
      // The swing is measured halfway between two crossings: for crossings at 10 and 20, sample 15
      // is taken as the peak.
      float const swing = sample(a, (previous[a] + i) / 2) - mean[a];
      if (swing > kSwingAmplitude || swing < -kSwingAmplitude) ++swings[a];
      previous[a] = i;
      uint32_t const other = previous[a ^ 1];
      // After a crossing the scan jumps past the three samples that follow the other axis's last
      // crossing. With that one at 10 and this one at 11, skip is 2 and, with the loop's own step,
      // sample 14 comes next.
      uint32_t const ahead = other + 3 > i ? other + 3 - i : 0;
      skip = ahead > skip ? ahead : skip;
    }
    i += skip;
  }
  // The count must lie inside a band on at least one axis; more swings than the maximum do not
  // count as this oscillation.
  bool const found = (swings[0] >= kSwingsMin && swings[0] <= kSwingsMax) ||
                     (swings[1] >= kSwingsMin && swings[1] <= kSwingsMax);
  if (!found) return;
  host->SafeControllerSelect();
  noGelSamples = 0;
  undamped = true;
  CLogger::Print("%s: undamped stabiliser (swings %u %u): safe controller\n", name, swings[0], swings[1]);
}

void CICStabilisation::DorvaneBoostModeProcess() {
  if (!boostRequested || !device) return;
  boostRequested = false;
  uint32_t const before = boostState;
  boostState = boostValue;
  // The device is called only when the state changes between zero and non-zero; going from 1 to 2
  // just stores the value. Without a device the request stays pending.
  if (!before && boostState) device->DorvaneBoostEnable(true);
  if (before && !boostState) device->DorvaneBoostEnable(false);
}

// The data is three big-endian words from byte 1 and, from byte 7, a 24-byte copy of the module's
// memory. The angles stay 0 unless that copy matches the sensor's own memory, so another module's
// calibration is not used.
void CICStabilisation::CameraAlignmentCalibrationDataSet(uint8_t const* info, uint64_t bytes) {
  angles[0] = angles[1] = angles[2] = 0;
  if (!info || bytes < 7 + 24) return;
  uint8_t memory[24] = {};
  if (host->SensorNvmRead(memory, sizeof memory) != 0) return;
  if (std::memcmp(memory, info + 7, sizeof memory) != 0) return;
  for (int i = 0; i < 3; ++i) {
    // Sign and magnitude in units of 1/2048, not two's complement: 0x0800 is 1.0 and 0x8C00 is
    // -1.5.
    uint16_t const v = static_cast<uint16_t>(info[1 + 2 * i] << 8 | info[2 + 2 * i]);
    float const magnitude = static_cast<float>(v & 0x7FFF) / 2048.0f;
    angles[i] = (v & 0x8000) ? -magnitude : magnitude;
  }
}
