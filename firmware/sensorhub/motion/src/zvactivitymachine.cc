// The activity state machine (motion/zvactivitymachine.h).
#include "motion/zvactivitymachine.h"

#include <cmath>

namespace {

// Guards and actions are handed the generic machine, and this cast leads back to its owner. It
// needs `machine` to sit at the very start of ZVActivityMachine; a member placed before it would
// make the callbacks read the wrong memory.
ZVActivityMachine* Of(ZVMotionStateMachine* m) { return reinterpret_cast<ZVActivityMachine*>(m); }
const ZVActivityInput& R(ZVMotionStateMachine* m) { return Of(m)->record; }

// Times compared without wrapping: "t later than now - d" is t + d > now.
bool Within(uint64_t t, uint64_t d, uint64_t now) { return t + d > now; }

bool Steps(ZVMotionStateMachine* m, const void*) { return R(m).steps > 0.0f; }
bool Slow(ZVMotionStateMachine* m, const void*) { return R(m).fastByPositioning == 0; }
bool StepsSlow(ZVMotionStateMachine* m, const void* a) { return Steps(m, a) && Slow(m, a); }
bool A19(ZVMotionStateMachine* m, const void*) { return Of(m)->counterA > 19; }
// counterB is the run of feeds whose previousType was 2 since it was last cleared. With a step
// increase less than 235520000 ago a count of 46 is enough; without one it takes 117.
bool LongStatic(ZVMotionStateMachine* m, const void*) {
  const int32_t b = Of(m)->counterB;
  return (b > 45 && Within(R(m).lastStepIncrease, 235520000, R(m).now)) || b > 116;
}
bool SlowLongStatic(ZVMotionStateMachine* m, const void* a) { return Slow(m, a) && LongStatic(m, a); }
bool RecentStepSlow(ZVMotionStateMachine* m, const void* a) {
  return Within(R(m).lastStepIncrease, 120000000, R(m).now) && Slow(m, a);
}
// One margin over sumSS is enough. With sumSS and sumStowed at 0.10 and sumArm at 0.13, the first
// gives 0.03 / 24 = 0.00125, above its 0.0012.
bool DrivingEvidence(ZVMotionStateMachine* m, const void*) {
  const ZVActivityMachine* s = Of(m);
  return (s->sumArm - s->sumSS) / 24.0f > 0.0012f || (s->sumStowed - s->sumSS) / 24.0f > 0.0008f ||
         (s->sumArm + s->sumStowed - s->sumSS) / 24.0f > 0.0021f;
}

int A0(ZVMotionStateMachine* m, const void*) {
  Of(m)->counterA = 0;
  return 0;
}
int AInc(ZVMotionStateMachine* m, const void*) {
  ++Of(m)->counterA;
  return 0;
}
int B0(ZVMotionStateMachine* m, const void*) {
  Of(m)->counterB = 0;
  return 0;
}
int L1(ZVMotionStateMachine* m, const void*) {
  Of(m)->level = 1;
  return 0;
}
int L3(ZVMotionStateMachine* m, const void*) {
  Of(m)->level = 3;
  return 0;
}
int A0L1(ZVMotionStateMachine* m, const void* a) { return A0(m, a), L1(m, a); }
int L3B0(ZVMotionStateMachine* m, const void* a) { return L3(m, a), B0(m, a); }
int L1B0(ZVMotionStateMachine* m, const void* a) { return L1(m, a), B0(m, a); }

constexpr ZVStateGuard G = nullptr;  // always
constexpr ZVStateAction N = nullptr;  // nothing

// The context rows every state but 5 (its own order), 6, 7 and 8/9 share.
#define ZV_CONTEXT_ROWS(s) {s, 7, 6, G, B0}, {s, 11, 8, G, B0}, {s, 12, 9, G, B0}, {s, 8, 7, G, L3B0}

// A row reads state, event, next state, guard, action. Where a state lists an event twice, the row
// with the narrower guard stands first, and that order must be kept. In state 2, events 4 and 1
// share counterA: AInc counts twenty of them while the state holds, and the next one passes A19
// and leads to state 1. The rows that enter state 2 from 1 or 3 clear counterA, so the count
// starts afresh.
const ZVStateRow kRows[] = {
    // 0: unknown
    {0, 4, 0, G, N}, {0, 1, 1, G, N}, ZV_CONTEXT_ROWS(0), {0, 10, 1, G, N}, {0, 2, 1, G, N}, {0, 3, 1, G, N},
    {0, 5, 1, G, N}, {0, 6, 1, G, N},
    // 1
    {1, 4, 0, G, N}, {1, 10, 2, Steps, A0}, {1, 10, 2, G, A0L1}, {1, 5, 5, DrivingEvidence, N}, {1, 2, 2, G, A0},
    {1, 3, 3, G, N}, {1, 6, 4, G, N}, ZV_CONTEXT_ROWS(1),
    // 2: on foot
    {2, 10, 2, Steps, N}, {2, 10, 2, G, L1}, {2, 3, 3, G, N}, {2, 4, 1, A19, N}, {2, 4, 2, G, AInc},
    {2, 1, 1, A19, N}, {2, 1, 2, G, AInc}, {2, 6, 1, G, N}, {2, 5, 1, G, N}, ZV_CONTEXT_ROWS(2),
    // 3
    {3, 10, 2, G, A0L1}, {3, 2, 2, G, A0}, {3, 4, 1, G, N}, {3, 1, 1, G, N}, {3, 6, 1, G, N}, {3, 5, 1, G, N},
    ZV_CONTEXT_ROWS(3),
    // 4
    {4, 4, 1, G, N}, {4, 1, 1, G, N}, {4, 2, 1, G, N}, {4, 3, 1, G, N}, {4, 5, 1, G, N}, ZV_CONTEXT_ROWS(4),
    // 5: driving
    {5, 4, 1, LongStatic, N}, {5, 1, 1, Steps, N}, {5, 8, 7, G, L3B0}, {5, 2, 1, G, N}, {5, 3, 1, G, N},
    {5, 6, 1, Steps, N}, {5, 6, 5, G, N}, {5, 7, 6, G, B0}, {5, 11, 8, G, B0}, {5, 12, 9, G, B0},
    {5, 10, 1, Steps, N}, {5, 10, 5, G, L1}, {5, 13, 1, G, N},
    // 6: driving, fast by positioning
    {6, 7, 6, Slow, B0}, {6, 2, 5, Slow, L1}, {6, 3, 5, Slow, L1}, {6, 6, 5, Steps, L1}, {6, 8, 7, G, L3B0},
    {6, 4, 1, SlowLongStatic, N}, {6, 10, 5, StepsSlow, L1}, {6, 10, 5, Slow, N}, {6, 13, 5, G, N},
    // 8: driving, fast by the baseband
    {8, 11, 8, G, B0}, {8, 7, 6, G, B0}, {8, 2, 5, G, L1}, {8, 3, 5, G, L1}, {8, 6, 8, G, L1},
    {8, 8, 7, G, L3B0}, {8, 4, 1, SlowLongStatic, N}, {8, 10, 5, StepsSlow, L1}, {8, 10, 5, G, N},
    {8, 13, 5, G, N},
    // 9: driving, the radio's state
    {9, 11, 8, G, B0}, {9, 7, 6, G, B0}, {9, 2, 5, G, L1}, {9, 3, 5, G, L1}, {9, 6, 9, G, L1},
    {9, 8, 7, G, L3B0}, {9, 4, 1, SlowLongStatic, N}, {9, 10, 5, StepsSlow, L1}, {9, 10, 5, G, N},
    {9, 13, 5, G, N},
    // 7: Bluetooth
    {7, 9, 1, RecentStepSlow, L1B0}, {7, 9, 5, G, L1}, {7, 8, 7, G, L3},
};
#undef ZV_CONTEXT_ROWS
static_assert(sizeof kRows / sizeof kRows[0] == 99, "the activity machine has 99 rows");

void Handle(ZVActivityMachine* m, uint8_t event) { zv_state_machine_handle(&m->machine, event, nullptr); }

// The negated comparison also catches NaN, so a NaN is reset to zero here instead of staying in
// the running sum from then on.
void ClampSum(float* s) {
  if (!(*s >= 0.0f) || std::isinf(*s)) *s = 0.0f;
}

}  // namespace

// The first match wins. With f = 0x20 a speed of 3.0 gives VEHICLE_SPEED, while 1.0 or NaN falls
// through to WALKING. 0x50080 must be matched whole before the bit tests, since its bit 0x80 would
// otherwise make it DRIVING.
uint8_t zv_activity_type_event(uint32_t f, float s) {
  if ((f == 0x30000 || (f & 0xB0) != 0) && s > 2.5f && s < 7.0f) return ZV_ACT_VEHICLE_SPEED;
  if (f == 0x20 || f == 0x50080 || f == 0x30000) return ZV_ACT_WALKING;
  if ((f & 0x10) != 0) return ZV_ACT_BIT10;
  if ((f & 0x40) != 0) return ZV_ACT_BIT40;
  if ((f & 0x7380) != 0) return ZV_ACT_DRIVING;
  if ((f & 0x303) != 0) return ZV_ACT_STATIC;
  return ZV_ACT_OTHER;
}

ZVActivityMachine::ZVActivityMachine() {
  machine.table = kRows;
  machine.rows = sizeof kRows / sizeof kRows[0];
  machine.current = 0;
  machine.id = 8;  // not logged
  startPair[0] = 20;
  startPair[1] = 117;
  // The table and the current state must be in place before this first event.
  Handle(this, ZV_ACT_STATIC);
}

// The record is stored first because the guards read it through R(). counterB changes last, so the
// events raised here are judged by the count from earlier feeds, and a later typeEvent sees the
// new one.
void ZVActivityMachine::feed(const ZVActivityInput& in, bool classification, bool basebandSpeed) {
  record = in;
  if (classification) {
    Handle(this, in.bluetooth ? ZV_ACT_BLUETOOTH : ZV_ACT_NO_BLUETOOTH);
    if (in.fastByPositioning) {
      Handle(this, ZV_ACT_FAST_POSITIONING);
    } else if (in.fastByBaseband) {
      Handle(this, ZV_ACT_FAST_BASEBAND);
    } else if (in.radioState16 && basebandSpeed && static_cast<double>(in.now) - in.basebandTime > 45000000.0 &&
               in.now > in.lastStepIncrease + 30000000ull && in.positioningTime + 10000000ull < in.now) {
      // At now = 100000000 this needs a baseband time before 55000000, a last step increase before
      // 70000000 and a positioning time before 90000000.
      Handle(this, ZV_ACT_RADIO);
    }
  }
  if ((sumArm + sumStowed - 2.0f * sumSS) / 24.0f < -0.008f) Handle(this, ZV_ACT_NOT_DRIVING);
  counterB = in.previousType == 2 ? counterB + 1 : 0;
}

void ZVActivityMachine::typeEvent(uint32_t type, float speed) { Handle(this, zv_activity_type_event(type, speed)); }

// Both arrays are ordered SS, arm, stowed. `dropped` must hold what was added kSumWindow calls
// earlier; until the window has filled it is not read.
void ZVActivityMachine::addLikelihoods(const float added[3], const float dropped[3]) {
  float* sums[3] = {&sumSS, &sumArm, &sumStowed};
  ++count;
  for (int i = 0; i < 3; ++i) {
    if (count > kSumWindow) *sums[i] -= dropped[i];
    *sums[i] += added[i];
    ClampSum(sums[i]);
  }
}
