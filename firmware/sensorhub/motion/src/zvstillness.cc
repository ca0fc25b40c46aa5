// The stillness machine (motion/zvstillness.h).
#include "motion/zvstillness.h"

namespace {

// The table's guards and actions are handed the inner machine, and this cast gets back to its
// owner. It holds only while machine is the first member of ZVStillnessMachine.
ZVStillnessMachine* Of(ZVMotionStateMachine* m) { return reinterpret_cast<ZVStillnessMachine*>(m); }
const ZVStillnessEvent& E(const void* a) { return *static_cast<const ZVStillnessEvent*>(a); }

bool Still(ZVMotionStateMachine*, const void* a) { return E(a).still != 0; }
bool Starts(ZVMotionStateMachine*, const void* a) {
  // From runStep, first is the run's steps, second its candidates and third the seconds since the
  // state was entered. The time limit is strict: 2 steps at exactly 2.25 s do not pass.
  return E(a).first >= 2 && E(a).still == 0 && E(a).third > 2.25f;
}
bool Candidates(ZVMotionStateMachine*, const void* a) {
  return E(a).first == 0 && E(a).second >= 2 && E(a).third > 324.0f;
}
bool Steps(ZVMotionStateMachine*, const void* a) { return E(a).first > 0; }
bool Brief(ZVMotionStateMachine*, const void* a) { return E(a).first == 0 && E(a).third < 2.25f; }
// runStep raises counter before the event, so this passes on the sixth run in a row without steps
// (6 > 5).
bool Idle(ZVMotionStateMachine* m, const void* a) { return E(a).first == 0 && Of(m)->counter > 5; }
bool NoSteps(ZVMotionStateMachine*, const void* a) { return E(a).first == 0; }

template <uint8_t Reason>
int Mark(ZVMotionStateMachine* m, const void*) {
  ZVStillnessMachine* s = Of(m);
  s->reason = Reason;
  // Candidates enters state 3 without a counted step, when counter may already be far above 5. If
  // it were kept, a following pause could pass Idle at once.
  if (Reason == 6 || Reason == 7 || Reason == 8) s->counter = 0;
  // Back to watching from a pause or from stepping: the counting restarts.
  if (Reason == 4 || Reason == 5 || Reason == 9 || Reason == 10 || Reason == 11) s->resetRequest = 1;
  return 0;
}

// A row reads state, event, next state, guard, action, and Mark's number is the row's index.
// Guards can overlap: in state 3 without steps, 1 s after entry, both Brief (to 1) and NoSteps (to
// 2) hold, so reordering rows is not harmless.
const ZVStateRow kRows[] = {
    {0, 0, 1, zv_state_guard_always, Mark<0>}, {1, 1, 0, zv_state_guard_always, Mark<1>},
    {2, 1, 0, zv_state_guard_always, Mark<2>}, {3, 1, 0, zv_state_guard_always, Mark<3>},
    {2, 2, 1, Still, Mark<4>},                 {3, 2, 1, Still, Mark<5>},
    {1, 2, 3, Starts, Mark<6>},                {1, 2, 3, Candidates, Mark<7>},
    {2, 2, 3, Steps, Mark<8>},                 {2, 2, 1, Brief, Mark<9>},
    {3, 2, 1, Brief, Mark<10>},                {2, 2, 1, Idle, Mark<11>},
    {3, 2, 2, NoSteps, Mark<12>},
};

float Sample(const ZVWindow<ZV_GROUP_SAMPLES>& w, uint32_t i) { return *zv_ring_at(&w.ring, i); }

}  // namespace

float zv_stillness_measure(const ZVWindowGroup& g) {
  const uint32_t n = g.held();
  const ZVWindow<ZV_GROUP_SAMPLES>* axes[3] = {&g.x, &g.y, &g.z};
  float best = 0.0f;
  bool any = false;
  for (uint32_t i = 0; i < 32; ++i) {
    // The window of 25 ending i samples before the newest 25.
    if (n < 25 + i + 25) break;
    // With n = 50 and i = 0 the window is samples 0 to 24. The break above keeps last - 25 from
    // wrapping below 0; all 32 windows need 81 samples.
    const uint32_t last = n - 25 - i;  // one past the window
    float total = 0.0f;
    for (const auto* w : axes) {
      float sum = 0.0f;
      for (uint32_t k = last - 25; k < last; ++k) sum += Sample(*w, k);
      const float mean = sum * 0.04f;
      float dev = 0.0f;
      for (uint32_t k = last - 25; k < last; ++k) dev += (Sample(*w, k) - mean) * (Sample(*w, k) - mean);
      total += dev * 0.04f;
    }
    // Keeps the lowest sum of the three axes' variances, so one quiet stretch is enough. The flag
    // lets the first total in, since best starts at 0.
    if (!any || total < best) best = total;
    any = true;
  }
  return any ? best : 0.0f;
}

ZVStillnessMachine::ZVStillnessMachine() {
  machine.table = kRows;
  machine.rows = sizeof kRows / sizeof kRows[0];
  machine.current = 0;
  machine.id = 8;  // not logged
}

namespace {
void Handle(ZVStillnessMachine* s, uint8_t event, const ZVStillnessEvent& e, uint64_t now) {
  const uint8_t before = s->machine.current;
  zv_state_machine_handle(&s->machine, event, &e);
  if (s->machine.current != before) s->enteredAt = now;
}
}  // namespace

void ZVStillnessMachine::start(uint64_t now) { Handle(this, 0, {0, 0, seconds, still}, now); }
void ZVStillnessMachine::stop(uint64_t now) { Handle(this, 1, {0, 0, seconds, still}, now); }

void ZVStillnessMachine::raise(const ZVStillnessEvent& e, uint64_t now) { Handle(this, 2, e, now); }

void ZVStillnessMachine::runStep(int32_t runSteps, int32_t candidates, const ZVWindowGroup& g100, uint64_t now) {
  const float m = zv_stillness_measure(g100);
  // The measure is also 0 when no window fits, which would pass as still, so 50 held samples are
  // required too.
  still = g100.held() >= 50 && m < ZV_STILL_LIMIT ? 1 : 0;
  counter = runSteps != 0 ? 0 : counter + 1;
  // Worked out before raise, because a change of state there moves enteredAt to now. The
  // comparison keeps the unsigned difference from wrapping.
  seconds = now > enteredAt ? static_cast<float>(now - enteredAt) * 1e-6f : 0.0f;
  raise({runSteps, candidates, seconds, still}, now);
}

bool ZVStillnessMachine::takeResetRequest() {
  const bool r = resetRequest != 0;
  resetRequest = 0;
  return r;
}
