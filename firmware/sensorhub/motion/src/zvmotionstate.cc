// The motion state of the classification module (motion/zvmotionstate.h).
#include "motion/zvmotionstate.h"

#include <cmath>

namespace {

using M = ZVMotionStateMachine20;
// The table's callbacks receive the address of the `machine` member, so this cast holds only while
// `machine` sits at the very start of ZVMotionStateMachine20.
M* Of(ZVMotionStateMachine* m) { return reinterpret_cast<M*>(m); }
const ZVMotionStateArgument& Arg(const void* a) { return *static_cast<const ZVMotionStateArgument*>(a); }

int Nothing(ZVMotionStateMachine*, const void*) { return 0; }
int Reinitialise(ZVMotionStateMachine* m, const void*) {
  Of(m)->reinitialise();
  return 0;
}
int DetectorEvent(ZVMotionStateMachine* m, const void* a) {
  M* s = Of(m);
  s->previousValue = s->value;
  s->value = Arg(a).value;
  ++s->samples;
  s->pending = 1;
  return 0;
}
// Leaving rest: the angle the detector held becomes the reference once it
// had seen enough samples.
int KeepReference(ZVMotionStateMachine* m, const void*) {
  M* s = Of(m);
  // The test must come before reinitialise(), which sets samples to 0. With 8 samples or fewer the
  // earlier reference stays.
  if (s->samples > 8) {
    s->referenceAngle = s->input->tilt;
    s->hasReference = 1;
  }
  s->reinitialise();
  return 0;
}
int StillUpdate(ZVMotionStateMachine* m, const void* a) {
  M* s = Of(m);
  s->value = Arg(a).value;
  s->stillUpdate();
  return 0;
}
int StillAndSettle(ZVMotionStateMachine* m, const void* a) {
  // The update goes first so that stillRoutine records the count with this batch included, and so
  // that a release inside the update cannot undo the settling.
  StillUpdate(m, a);
  Of(m)->stillRoutine();
  return 0;
}
// Quiet again after moving: settling starts from the attitude it rests in.
int Settle(ZVMotionStateMachine* m, const void*) {
  Of(m)->alignFromInput();
  return 0;
}
int Align(ZVMotionStateMachine* m, const void*) {
  Of(m)->alignFromInput();
  return 0;
}

bool StillGuard(ZVMotionStateMachine* m, const void*) {
  const M* s = Of(m);
  const ZVShortStats& c = s->input->components;
  // The guard runs before the action counts this batch, so consecutiveStill covers earlier batches
  // only: after nine still ones in a row, a tenth still batch settles.
  return c.variance[0] < M::kStillVarianceXZ && c.variance[2] < M::kStillVarianceXZ &&
         c.variance[1] < M::kStillVarianceY && s->consecutiveStill > 8;
}
// feed stores lastLevelEvent before it sends event 6, so this judges the same batch. A batch with
// motion stays in state 3.
bool Quiet(ZVMotionStateMachine* m, const void*) { return Of(m)->lastLevelEvent != 5; }

// Columns are state, event, next state, guard and action. The first row that matches and passes
// its guard wins, so the StillGuard rows must stand before the unguarded rows for the same state
// and event. feed sends 3 for rest, 4 for a tilted attitude, 5 for motion, 6 or 7 for a frame that
// is aligned or not, and 8 for fast by positioning. State 3 has no rows for 3, 4 or 5: among the
// events feed sends, only 6 leads out of it.
const ZVStateRow kRows[] = {
    {0, 5, 3, nullptr, Reinitialise},
    {0, 4, 2, nullptr, DetectorEvent},
    {0, 3, 2, nullptr, DetectorEvent},
    {0, 1, 0, nullptr, Nothing},
    {1, 4, 3, nullptr, KeepReference},
    {2, 4, 3, nullptr, KeepReference},
    {1, 5, 3, nullptr, KeepReference},
    {2, 5, 3, nullptr, KeepReference},
    {1, 3, 1, StillGuard, StillAndSettle},
    {2, 3, 1, StillGuard, StillAndSettle},
    {1, 3, 2, nullptr, StillUpdate},
    {2, 3, 2, nullptr, StillUpdate},
    {1, 1, 0, nullptr, Nothing},
    {2, 1, 0, nullptr, Nothing},
    {1, 8, 3, nullptr, Reinitialise},
    {2, 8, 3, nullptr, Reinitialise},
    {3, 1, 0, nullptr, Nothing},
    {3, 6, 2, Quiet, Settle},
    {3, 6, 3, nullptr, Nothing},
    {3, 7, 3, nullptr, Align},
};
static_assert(sizeof kRows / sizeof kRows[0] == 20, "the motion-state machine has 20 rows");

constexpr float kSpreadRestart = 0.05148f;
constexpr float kRunTilt = 0.2618f;       // 15 degrees
constexpr float kLowTilt = 0.43633f;      // 25 degrees
constexpr float kReleaseChange = 0.34906f;  // 20 degrees
constexpr float kReleaseSpread = 0.12185f;

}  // namespace

// Mean and variance of the newest ZV_SHORT_SAMPLES values of each component. The first ring's
// count stands for all three, so they must be filled in step. With too few samples the result is
// all zero and valid stays 0.
ZVShortStats zv_short_stats(const ZVWindow<ZV_GROUP_SAMPLES>* const components[3]) {
  ZVShortStats s{};
  const uint32_t n = components[0]->ring.header.count;
  if (n < ZV_SHORT_SAMPLES) return s;
  for (int c = 0; c < 3; ++c) {
    const ZVRing<float, ZV_GROUP_SAMPLES>& r = components[c]->ring;
    s.mean[c] = zv_ring_sum_scaled(&r, n - ZV_SHORT_SAMPLES, ZV_SHORT_SAMPLES, 1.0f / ZV_SHORT_SAMPLES);
    s.variance[c] = zv_ring_sq_dev_scaled(&r, n - ZV_SHORT_SAMPLES, ZV_SHORT_SAMPLES, s.mean[c], 1.0f / ZV_SHORT_SAMPLES);
  }
  s.valid = 1;
  return s;
}

// The gravity frame -------------------------------------------------------------------

void ZVGravityFrame::align(float mx, float my, float mz) {
  // atan2 of a zero second argument is the quarter turn, which keeps
  // gravity on the second component for a device resting exactly flat or
  // on its edge (taking the angle as 0 there would put it on the third).
  a = std::atan2(mx, mz);
  // The angle between the mean and the negative z axis: (0, 0, -1) gives 0, (0, -1, 0) a quarter
  // turn and (0, 0, 1) a half turn.
  tilt = std::atan2(std::sqrt(mx * mx + my * my), -mz);
  // Uses the a just computed. For a mean of (0, 0, -1), a is pi and b is pi/2, and rotate() turns
  // that mean into (0, 1, 0).
  b = std::atan2(mx * std::sin(a) + mz * std::cos(a), my);
  // Only the first alignment empties the windows. Later ones change the angles but keep samples
  // that were rotated with the earlier ones.
  if (!aligned) {
    c1 = {};
    c2 = {};
    c3 = {};
  }
  aligned = 1;
}

// Two plain rotations, first by a in the x-z plane and then by b, so the length of v is kept.
ZVVec3 ZVGravityFrame::rotate(const ZVVec3& v) const {
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const float m = v.x * sa + v.z * ca;
  return {v.x * ca - v.z * sa, m * sb + v.y * cb, m * cb - v.y * sb};
}

void ZVGravityFrame::push(const ZVVec3& v) {
  const ZVVec3 g = rotate(v);
  zv_window_add_sample(&c1, g.x);
  zv_window_add_sample(&c2, g.y);
  zv_window_add_sample(&c3, g.z);
}

// The machine -------------------------------------------------------------------------

ZVMotionStateMachine20::ZVMotionStateMachine20() {
  machine.table = kRows;
  machine.rows = sizeof kRows / sizeof kRows[0];
  machine.current = ZV_MOTION_UNKNOWN;
  machine.id = 8;  // not logged
}

// Leaves referenceAngle and hasReference alone, which is why KeepReference can store them just
// before calling this.
void ZVMotionStateMachine20::reinitialise() {
  samples = 0;
  updates = 0;
  consecutiveStill = 0;
  still = 0;
  pending = 0;
  settled = 0;
  settledIndex = -1;
  stateFlag = 0;
}

void ZVMotionStateMachine20::stillUpdate() {
  // `input` is set only while feed runs, so this must be reached through the machine's actions.
  const float angle = input->tilt;
  // A settled state is released when the tilt has moved more than 20 degrees from the reference,
  // but not during the first 11 updates, as the count is tested before it is raised.
  if (hasReference && settled && updates > 10 && std::fabs(angle - referenceAngle) > kReleaseChange) {
    settled = 0;
    settledIndex = -1;
    stateFlag = 0;
  }
  ++updates;
  ++samples;
  const ZVShortStats& c = input->components;
  still = c.variance[0] < kStillVarianceXZ && c.variance[2] < kStillVarianceXZ && c.variance[1] < kStillVarianceY;
  consecutiveStill = still ? consecutiveStill + 1 : 0;
  previousValue = value;
  pending = 0;
}

void ZVMotionStateMachine20::stillRoutine() {
  settled = 1;
  settledIndex = static_cast<int32_t>(updates);
  stateFlag = 1;
  alignFromInput();
}

void ZVMotionStateMachine20::alignFromInput() {
  // Without a frame or valid axis statistics the frame keeps its present angles.
  if (frame == nullptr || !input->axes.valid) return;
  frame->align(input->axes.mean[0], input->axes.mean[1], input->axes.mean[2]);
}

void ZVMotionStateMachine20::feed(const Input& in, ZVGravityFrame* f) {
  // The actions and guards get only the machine and an argument, so they read the batch through
  // these two members.
  input = &in;
  frame = f;
  const ZVShortStats& s = in.components;
  if (s.valid) {
    // 1. Motion, then an attitude off the resting one, else rest.
    const float v = s.variance[0] > s.variance[1] ? (s.variance[0] > s.variance[2] ? s.variance[0] : s.variance[2])
                                                  : (s.variance[1] > s.variance[2] ? s.variance[1] : s.variance[2]);
    ZVMotionStateArgument arg{kMeanLimit, std::fabs(s.mean[2])};
    // The checks run from strongest to weakest. mean[1] is not tested, as an aligned frame puts
    // gravity on that component; a large mean on either of the others shows that the device has
    // turned away.
    uint8_t event = 3;
    if (v > kMotionVariance || forcedMotion) {
      event = 5;
      arg = {kMotionVariance, v};
    } else if (std::fabs(s.mean[0]) > kMeanLimit) {
      event = 4;
      arg = {kMeanLimit, std::fabs(s.mean[0])};
    } else if (std::fabs(s.mean[2]) > kMeanLimit) {
      event = 4;
    }
    lastLevelEvent = event;
    // The level event must come before 6 or 7, so one batch can take two steps: from state 2,
    // motion leads to 3 and Quiet then holds it there. In state 3, a quiet batch with an aligned
    // frame goes to 2 at once, while an unaligned frame is first aligned by event 7 and can leave
    // on a later batch.
    zv_state_machine_handle(&machine, event, &arg);
    // 2. Whether the stream is in its gravity frame.
    zv_state_machine_handle(&machine, f != nullptr && f->aligned ? 6 : 7, &arg);
    // 3. Fast by positioning.
    if (in.fastByPositioning) {
      const ZVMotionStateArgument fast{in.speedThreshold, 0.0f};
      zv_state_machine_handle(&machine, 8, &fast);
    }
    // 4. A steady attitude while moving.
    if (machine.current == ZV_MOTION_MOVING) trackAttitude(in);
    float largest = 0.0f;
    for (float m : s.mean) largest = std::fabs(m) > largest ? std::fabs(m) : largest;
    magnitude = largest;
  }
  // Runs even when the statistics are not valid, so the counter follows batches, not usable
  // measurements.
  lockCounter = locked ? lockCounter + 1 : 0;
  input = nullptr;
}

void ZVMotionStateMachine20::trackAttitude(const Input& in) {
  const float t = in.tilt;
  // Without an earlier tilt the change is -1, which can't exceed the release limit.
  const float change = hasPreviousTilt ? std::fabs(t - previousTilt) : -1.0f;
  previousTilt = t;
  hasPreviousTilt = 1;
  // The spread: the horizontal wobble of the batch's short window (g, about
  // radians of tilt).
  const float w = std::sqrt(in.axes.variance[0] + in.axes.variance[1]);
  auto lock = [&] {
    locked = 1;
    attitudeReference = t;
    hasAttitudeReference = 1;
    lockTime = in.now;
    unlockedBatches = 0;
    lockCounts = 0;
    runBatches = 0;
  };
  // A release keeps attitudeReference, so the shorter way back to a lock below stays open for a
  // while.
  if (locked) {
    if (change > kReleaseChange || w > kReleaseSpread) {
      locked = 0;
      lockCounts = 0;
    }
    return;
  }
  // The reference survives 40 unlocked batches and is dropped on the 41st.
  if (++unlockedBatches > 40) {
    hasAttitudeReference = 0;
    unlockedBatches = 0;
  }
  if (hasAttitudeReference) {
    if ((attitudeReference < kLowTilt && !in.driving) || w == 0.0f) {
      hasAttitudeReference = 0;
    } else if (std::fabs(t - attitudeReference) < kRunTilt && w < kSpreadRestart) {
      // Near the old reference two steady batches are enough. The count is not cleared by an
      // unsteady batch between them, so the two need not follow each other.
      if (++lockCounts >= 2) lock();
    }
    return;
  }
  if (runBatches == 0) runFirstTilt = t;
  // The batch that breaks a run also starts the next one: the count goes to 0 here and to 1 just
  // below.
  if (w > kSpreadRestart || std::fabs(t - runFirstTilt) > kRunTilt) {
    runBatches = 0;
    runFirstTilt = t;
  }
  // Without a reference the sixth batch of a run locks. At a low tilt while not driving, the run
  // starts over instead.
  if (++runBatches > 5) {
    if (t < kLowTilt && !in.driving)
      runBatches = 0;
    else
      lock();
  }
}
