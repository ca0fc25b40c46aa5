// Gesture pre-detection (motion/zvpredetect.h).
#include "motion/zvpredetect.h"

#include <cmath>

#include "Kavren/profile.h"
#include "motion/zvlog.h"

namespace {

constexpr float kDeg = 57.29578f;

// Trace events (class 7, through the trace profiler).
constexpr uint32_t kTraceAbort = 513;    // a candidate aborted (reason, start pose, end pose)
constexpr uint32_t kTraceNotify = 1281;  // every notification (its code)

float Length(const ZVVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
ZVVec3 Sub(const ZVVec3& a, const ZVVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ZVVec3 Avg(const ZVVec3& a, const ZVVec3& b) { return {0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)}; }
float MaxOf(const ZVVec3& v) { return std::fmax(v.x, std::fmax(v.y, v.z)); }
float SumOf(const ZVVec3& v) { return v.x + v.y + v.z; }

using RingA = ZVRing<ZVVec3, ZVGesturePredetector::kWindowA>;
using RingB = ZVRing<ZVVec3, ZVGesturePredetector::kWindowB>;

// Per-axis population variance of entries [a, b) about m; zeros when empty.
template <uint32_t N>
ZVVec3 Variance(const ZVRing<ZVVec3, N>* r, uint32_t a, uint32_t b, const ZVVec3& m) {
  ZVVec3 v{0.0f, 0.0f, 0.0f};
  if (b <= a) return v;
  for (uint32_t i = a; i < b; ++i) {
    const ZVVec3& e = *zv_ring_at(r, i);
    v.x += (e.x - m.x) * (e.x - m.x);
    v.y += (e.y - m.y) * (e.y - m.y);
    v.z += (e.z - m.z) * (e.z - m.z);
  }
  const float n = static_cast<float>(b - a);
  return {v.x / n, v.y / n, v.z / n};
}
template <uint32_t N>
ZVVec3 VarianceAll(const ZVRing<ZVVec3, N>* r) {
  return Variance(r, 0, r->header.count, zv_ring3_mean_all(r));
}
// Entries [a, b) with a clamped at 0.
template <uint32_t N>
ZVVec3 MeanOf(const ZVRing<ZVVec3, N>* r, int32_t a, int32_t b) {
  return zv_ring3_mean(r, a < 0 ? 0u : static_cast<uint32_t>(a), b < 0 ? 0u : static_cast<uint32_t>(b));
}

// Valid only while the machine sits at the very start of ZVGesturePredetector; a member placed
// before it would break every action and guard.
ZVGesturePredetector* Of(ZVMotionStateMachine* m) { return reinterpret_cast<ZVGesturePredetector*>(m); }

// Actions queue their follow-up event here instead of calling the machine from inside a
// transition; zv_predetect_event drains the queue in order. An event that finds it full is
// dropped.
void Post(ZVGesturePredetector* d, uint8_t e) {
  if (d->pendingCount < sizeof d->pending) d->pending[d->pendingCount++] = e;
}

// The trace event is written even with no callback set; the log line is not.
void Notify(ZVGesturePredetector* d, uint8_t code) {
  KAVREN_trace_event(kTraceNotify, code);
  if (d->notify == nullptr) return;
  zvl_log(1, ZvlFormat::GestureNotify, static_cast<unsigned>(code), 1u, static_cast<unsigned>(d->startPose),
          static_cast<unsigned>(d->endPose));
  d->notify({code, d->startPose, d->endPose, 1}, d->now, d->user);
}

// Leaves the poses, the directions and both windows as they are, so tracking can go on from the
// samples already held.
void ClearCandidate(ZVGesturePredetector* d) {
  d->score = 0.0f;
  d->startTime = d->detectionTime = 0;
  d->stable = 0;
}

// Both windows emptied and the candidate cleared.
void ClearAll(ZVGesturePredetector* d) {
  d->windowA.header = {0, 0, ZVGesturePredetector::kWindowA};
  d->windowB.header = {0, 0, ZVGesturePredetector::kWindowB};
  ClearCandidate(d);
}

// The end block: the newest min(5, count) entries of B.
void EndBlock(ZVGesturePredetector* d) {
  const uint32_t n = d->windowB.header.count, k = n < 5 ? n : 5;
  // With no samples only the pose is cleared; endDirection and endVariance keep their earlier
  // values.
  if (k == 0) {
    d->endPose = 0;
    return;
  }
  const ZVVec3 m = zv_ring3_mean(&d->windowB, n - k, n);
  d->endVariance = Variance(&d->windowB, n - k, n, m);
  const float l = Length(m);
  d->endDirection = l > 1e-5f ? ZVVec3{m.x / l, m.y / l, m.z / l} : m;
  d->endPose = zv_end_pose(d->endDirection);
}

// True when B moves but little of its variance is along z: at a sum of 0.5 z must stay below 0.1,
// at 1.0 below 0.4. GestureShape rejects start pose 1 on it, and IdleTracking then leaves its
// estimate alone.
bool StabilityTest(const ZVGesturePredetector* d) {
  if (std::fabs(Length(zv_ring3_mean_all(&d->windowA)) - d->magnitudeReference) > 0.6f) return false;
  const ZVVec3 vb = VarianceAll(&d->windowB);
  const float s = SumOf(vb);
  if (s < 0.015f) return false;
  return vb.z < s * (s <= 0.72f ? 0.2f : 0.4f);
}

// Actions -----------------------------------------------------------------------

int IdleTracking(ZVMotionStateMachine* m, const void*) {
  // Estimates the direction before any movement, beginning with the oldest 20 samples of B because
  // the newest may already belong to a gesture. This is the only place that writes startDirection,
  // so it stays frozen once state 0 is left.
  ZVGesturePredetector* d = Of(m);
  const RingA* a = &d->windowA;
  const RingB* b = &d->windowB;
  const uint32_t nb = b->header.count;
  ZVVec3 est = zv_ring3_mean(b, 0, nb < 20 ? nb : 20);
  const uint32_t n = a->header.count;
  if (n > 12) {
    // Once stable with a full window, the newest 40% are left out, so a movement just beginning
    // does not disturb the estimate: of 50 entries the oldest 30 count.
    const uint32_t mm = d->stable && n == a->header.capacity ? n - static_cast<uint32_t>(0.4f * static_cast<float>(n)) : n;
    ZVVec3 meanA = zv_ring3_mean(a, 0, mm);
    ZVVec3 varA = Variance(a, 0, mm, meanA);
    const ZVVec3 varB = VarianceAll(b);
    const float c = std::fabs(Length(meanA) - d->magnitudeReference);
    if (c < 0.05f && MaxOf(varA) < 1e-4f) {
      d->stable = 1;
      est = meanA;
      const float lb = Length(zv_ring3_mean_all(b));
      // The reference magnitude is learned only while both windows are still, and only from a
      // value within 0.1 of 1, so that movement cannot shift it.
      if (MaxOf(varB) < 1e-4f && std::fabs(lb - 1.0f) <= 0.1f) d->magnitudeReference = lb;
    } else {
      d->stable = 0;
      meanA = zv_ring3_mean_all(a);
      varA = Variance(a, 0, n, meanA);
      const int32_t ni = static_cast<int32_t>(n);
      if (c < 0.1f && SumOf(varA) < 0.08f && SumOf(varB) < 0.245f) {
        // A slight movement: axes that kept still take the mean of A, the others are blended with
        // the three entries n - 8 to n - 6.
        const ZVVec3 late = MeanOf(a, ni - 8, ni - 5);
        est.x = varA.x < 0.005f ? meanA.x : 0.5f * (est.x + late.x);
        est.y = varA.y < 0.005f ? meanA.y : 0.5f * (est.y + late.y);
        est.z = varA.z < 0.005f ? meanA.z : 0.5f * (est.z + late.z);
      } else if (!(d->startPose == 1 && StabilityTest(d))) {
        est = Avg(est, MeanOf(a, ni - 6, ni - 4));
      }
    }
  }
  const float l = Length(est);
  if (l >= 1e-5f) est = {est.x / l, est.y / l, est.z / l};
  d->startDirection = est;
  d->startPose = zv_start_pose(est);
  EndBlock(d);
  Post(d, 2);
  return 0;
}

int Begin(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  d->startTime = d->now;
  // Zero means nothing scored yet, which TimedOut relies on. The posted event lets the state 1
  // guards judge this same sample.
  d->scoreTime = 0;
  Post(d, 2);
  Notify(d, 4);
  return 0;
}

int EndTracking(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  EndBlock(d);
  Post(d, 2);
  return 0;
}

// Ends a candidate with a trace and a log line but no notification. The windows are kept, so idle
// tracking resumes on full data.
int Abort(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  const unsigned sp = d->startPose, ep = d->endPose;
  // The reason: 1 an invalid view pose, 2 too little rotation, 3 too much
  // dynamics.
  uint32_t reason = 1;
  if (d->endPose != 0 && d->endPose != 6) {
    if (zv_rotation_deg(d->startDirection, d->endDirection) < 35.0f) {
      reason = 2;
      zvl_log(1, ZvlFormat::GestureAbortRotation, sp, ep);
    } else {
      reason = 3;
      const float dyn = std::fabs(Length(zv_ring3_mean_all(&d->windowB)) - d->magnitudeReference);
      zvl_log(1, ZvlFormat::GestureAbortDynamics, dyn, sp, ep);
    }
  } else {
    zvl_log(1, ZvlFormat::GestureAbortPose, sp, ep, zv_swivel(d->endDirection));
  }
  KAVREN_trace_event(kTraceAbort, reason, sp, ep);
  ClearCandidate(d);
  return 0;
}

int Score(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  d->scoreTime = d->now;
  const bool firm = MaxOf(d->endVariance) < 0.005f || zv_rotation_deg(d->startDirection, d->endDirection) > 30.0f;
  // ScoreReached wants 5.0, so five firm samples suffice while loose ones take nine (9 * 0.6 =
  // 5.4). Event 3 has that checked at once.
  d->score += firm ? 1.0f : 0.6f;
  Post(d, 3);
  return 0;
}

int Decay(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  // Floored at 0 so that a run of poor samples leaves no debt for later ones to repay.
  d->score = std::fmax(d->score - 1.0f, 0.0f);
  return 0;
}

int ConfirmCheck(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  // Event 10 confirms the gesture and 8 cancels it. Cancelling needs a nonzero referenceTime and a
  // start pose other than 7.
  uint8_t next = 10;
  if (d->referenceTime != 0 && d->startPose != 7) {
    const float c = zv_pose_angle(d->endDirection), s = zv_pose_angle(d->startDirection);
    const uint64_t dt = d->now - d->referenceTime;
    // For example, a start angle of 50, an end angle of 20 and a dt of 500000 cancel, since 20 is
    // within the limit of 30. An end angle of 100 cancels up to a dt of 1999999.
    if ((c <= std::fmin(s, 30.0f) || s - c > 40.0f) && dt < 1000000) next = 8;
    else if (std::fabs(c - 90.0f) <= 30.0f && dt <= 1999999) next = 8;
  }
  // Used once: the reference is spent whichever event follows.
  d->referenceTime = 0;
  Post(d, next);
  return 0;
}

int Cancel(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  Notify(d, 7);
  // Unlike Abort, this empties the windows too, so the samples of the cancelled gesture cannot
  // feed the next start estimate.
  ClearAll(d);
  return 0;
}

int Detected(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  // The direction that TurnedAway measures from; HoldTracking may move it later.
  d->held = d->endDirection;
  d->detectionTime = d->now;
  Notify(d, 1);
  return 0;
}

int HoldTracking(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  d->holdCheckTime = d->now;
  if (d->endPose != 0) {
    d->score += 1.0f;
    const float x = zv_pose_angle(d->endDirection) - zv_pose_angle(d->held);
    // held follows only towards larger pose angles, in steps of at least 10 degrees, and only
    // while B is quiet and near the reference magnitude. A passing swing therefore does not move
    // it.
    if (x >= 10.0f) {
      const float v = MaxOf(VarianceAll(&d->windowB));
      if (std::fabs(Length(zv_ring3_mean_all(&d->windowB)) - d->magnitudeReference) < 0.1f && v < 0.0025f)
        d->held = d->endDirection;
    }
  }
  Post(d, 4);
  return 0;
}

int End(ZVMotionStateMachine* m, const void*) {
  ZVGesturePredetector* d = Of(m);
  Notify(d, 2);
  ClearAll(d);
  d->endTime = d->now;
  return 0;
}

// The exit for HeldTooLong: unlike End, it sends no notification, keeps the windows and leaves
// endTime alone.
int Clear(ZVMotionStateMachine* m, const void*) {
  ClearCandidate(Of(m));
  return 0;
}

// Guards -----------------------------------------------------------------------

bool MotionStarted(ZVMotionStateMachine* m, const void*) {
  const ZVGesturePredetector* d = Of(m);
  const float s = SumOf(VarianceAll(&d->windowB));
  const ZVVec3 delta = Sub(d->startDirection, d->endDirection);
  // Both directions are normally unit vectors, so 0.4 is a chord of about 23 degrees.
  const float c = Length(delta);
  if (s > 5.0f) return false;
  // The lower variance limit is waived in state 1, where TimedOut calls this guard: a wrist that
  // has come to rest in a new direction still counts as moved.
  if (!(c > 0.4f) || (s <= 0.04f && m->current != 1)) return false;
  const float sa = zv_pose_angle(d->startDirection), ga = zv_pose_angle(d->endDirection), diff = ga - sa;
  switch (d->startPose) {
    case 1: {
      // The larger x or y change scaled as if it were an angle: 0.45 gives 25.8 and passes the
      // limit of 25. If the pose angle fell by more than 10, a start angle of 20 raises the limit
      // to 35.
      const float w = std::fmax(std::fabs(delta.x), std::fabs(delta.y)) * kDeg;
      return w > (diff < -10.0f ? sa * 0.5f + 25.0f : 25.0f);
    }
    case 2:
      return diff < -20.0f && zv_rotation_deg(d->startDirection, d->endDirection) > sa - 10.0f;
    case 6:
      return diff < -40.0f;
    case 7:
      return diff < -50.0f;
    default:
      return false;
  }
}

bool TimedOut(ZVMotionStateMachine* m, const void* arg) {
  const ZVGesturePredetector* d = Of(m);
  const uint64_t el = d->now - d->startTime;
  // Past 2000000 the candidate lives on only while it keeps scoring, with gaps of at most 300000.
  if (el > 2000000 && (d->scoreTime == 0 || d->now - d->scoreTime > 300000)) return true;
  if (el <= 600000) return false;
  if (MotionStarted(m, arg)) return false;
  const uint32_t n = d->windowB.header.count;
  const ZVVec3 mean = zv_ring3_mean(&d->windowB, n / 2, n);
  // Between the limits, the candidate is dropped only once the newer half of B has calmed down as
  // well.
  return SumOf(Variance(&d->windowB, n / 2, n, mean)) < 0.5f;
}

bool GestureShape(ZVMotionStateMachine* m, const void*) {
  const ZVGesturePredetector* d = Of(m);
  const uint32_t n = d->windowB.header.count;
  // The mean over the last five entries below needs n - 5 not to wrap.
  if (n <= 4) return false;
  const ZVVec3& e = d->endDirection;
  const ZVVec3& s = d->startDirection;
  const float sa = zv_pose_angle(s), ga = zv_pose_angle(e), diff = ga - sa;
  const ZVVec3& v = d->endVariance;
  const float along = v.x * e.x + v.y * e.y + v.z * e.z;
  // What remains of the variance vector once its part along the end direction is taken out; a
  // small h means the end pose is being held.
  const float h = Length({v.x - along * e.x, v.y - along * e.y, v.z - along * e.z});
  const float l = Length(zv_ring3_mean(&d->windowB, n - 5, n));
  const float mg = std::fabs(l - d->magnitudeReference);
  const bool still = h < 0.025f, o = still && mg < 0.375f, tilted = ga > 15.0f;
  const bool viewPose = d->endPose != 0 && d->endPose != 6;
  switch (d->startPose) {
    case 1: {
      if (StabilityTest(d)) return false;
      const float w = std::fmax(std::fabs(s.x - e.x), std::fabs(s.y - e.y));
      // 30 degrees here means an x or y change of about 0.52.
      if (!(tilted && w * kDeg >= 30.0f && mg < 0.375f && still)) return false;
      const ZVVec3 vb = VarianceAll(&d->windowB);
      const bool quiet = std::fabs(Length(zv_ring3_mean_all(&d->windowA)) - d->magnitudeReference) <= 0.1f &&
                         SumOf(VarianceAll(&d->windowA)) <= 0.045f && std::fmin(vb.z, vb.x + vb.y) <= 0.045f;
      // A change above 0.8 or a quiet lead-in is enough; otherwise the end angle must exceed 30
      // with very little variance left.
      if (!(w > 0.8f || quiet) && !(ga > 30.0f && MaxOf(v) < 0.02f)) return false;
      return d->endPose == 1 || d->endPose == 8;
    }
    case 2: {
      const bool useX = std::fabs(s.x) >= std::fabs(s.y);
      const float sv = useX ? s.x : s.y, ev = useX ? e.x : e.y;
      // On the axis that dominated at the start the sign must flip, so from 0.5 the end has to go
      // below -0.1.
      return sv * ev < 0.0f && zv_rotation_deg(s, e) > 40.0f && std::fabs(ev - sv) > 0.6f && o && tilted &&
             ga < 70.0f && viewPose;
    }
    case 6:
      return o && viewPose && diff < -50.0f && ga <= 35.0f;
    case 7:
      return diff < -80.0f && viewPose && h < 0.02f && mg < 0.25f && (sa > 160.0f || d->endPose != 2);
    default:
      return false;
  }
}

// Picks out samples that ended in pose 0, 2 or 6 for Decay; with no score there is nothing to
// lower.
bool ScorePending(ZVMotionStateMachine* m, const void*) {
  const ZVGesturePredetector* d = Of(m);
  return d->score > 0.0f && (d->endPose == 0 || d->endPose == 2 || d->endPose == 6);
}

bool ScoreReached(ZVMotionStateMachine* m, const void*) { return Of(m)->score >= 5.0f; }

bool TurnedAway(ZVMotionStateMachine* m, const void*) {
  const ZVGesturePredetector* d = Of(m);
  // A chord of 1.05 is about 63 degrees from held, and B must be still, so a brief flick does not
  // end the hold.
  return Length(Sub(d->endDirection, d->held)) > 1.05f && zv_pose_angle(d->endDirection) > 150.0f &&
         MaxOf(VarianceAll(&d->windowB)) < 0.005f;
}

bool HeldTooLong(ZVMotionStateMachine* m, const void*) {
  const ZVGesturePredetector* d = Of(m);
  return d->now - d->detectionTime > 60000000;
}

// Columns are state, event, next state, guard and action. State 0 is idle, 1 follows a candidate,
// 2 holds a detected gesture. Event 1 is a new sample; the actions post 2 after tracking, 3 after
// scoring, 4 after a hold check, and 8 or 10 from ConfirmCheck. A new event number needs a row for
// each state it can arrive in.
const ZVStateRow kRows[] = {
    {0, 1, 0, zv_state_guard_always, IdleTracking}, {0, 2, 1, MotionStarted, Begin},
    {1, 1, 1, zv_state_guard_always, EndTracking},  {1, 2, 0, TimedOut, Abort},
    {1, 2, 1, GestureShape, Score},                 {1, 2, 1, ScorePending, Decay},
    {1, 3, 1, ScoreReached, ConfirmCheck},          {1, 8, 0, zv_state_guard_always, Cancel},
    {1, 10, 2, zv_state_guard_always, Detected},    {2, 1, 2, zv_state_guard_always, EndTracking},
    {2, 2, 2, zv_state_guard_always, HoldTracking}, {2, 4, 0, TurnedAway, End},
    {2, 4, 0, HeldTooLong, Clear},
};

}  // namespace

// Degrees from the negative z axis: (0, 0, -1) gives 0, anything in the x-y plane 90, (0, 0, 1)
// 180. A zero vector can come out as 180, so the pose functions test the length first.
float zv_pose_angle(const ZVVec3& v) { return std::atan2(std::sqrt(v.x * v.x + v.y * v.y), -v.z) * kDeg; }

// How far the x-y part lies from its nearer axis, from 0 on an axis to 45 on the diagonal: (0.8,
// 0.4, 0) gives 26.6. Near the z axis that part is too short to tell, hence 0.
float zv_swivel(const ZVVec3& v) {
  const float p = zv_pose_angle(v);
  if (p <= 30.0f || p >= 150.0f) return 0.0f;
  const float ax = std::fabs(v.x), ay = std::fabs(v.y), hi = std::fmax(ax, ay);
  return hi > 0.0f ? std::atan(std::fmin(ax, ay) / hi) * kDeg : 0.0f;
}

float zv_rotation_deg(const ZVVec3& a, const ZVVec3& b) {
  const float la = Length(a), lb = Length(b);
  if (la < 1e-5f || lb < 1e-5f) return 0.0f;
  const float c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
  return std::acos(std::fmin(std::fmax(c, -1.0f), 1.0f)) * kDeg;
}

// Start codes by pose angle: 1 up to 30, 2 below 60, 6 up to 125, 7 above, and 0 without a
// direction. The same number can mean another range in zv_end_pose, so the two sets must not be
// mixed.
uint8_t zv_start_pose(const ZVVec3& v) {
  if (Length(v) < 1e-5f) return 0;
  const float p = zv_pose_angle(v);
  if (p <= 30.0f) return 1;
  if (p > 125.0f) return 7;
  if (p >= 60.0f) return 6;
  return 2;
}

uint8_t zv_end_pose(const ZVVec3& v) {
  if (Length(v) < 1e-5f) return 0;
  const float p = zv_pose_angle(v);
  if (p < 20.0f) return 2;
  if (p > 135.0f) return 6;
  // Between 20 and 30 degrees zv_swivel returns 0, so such a direction gets 1 or 8 whatever its
  // diagonal; 0 is left for diagonal directions further out.
  if (zv_swivel(v) <= 30.0f) return std::fabs(v.y) > std::fabs(v.x) ? 1 : 8;
  return 0;
}

void zv_predetect_init(ZVGesturePredetector* d) {
  *d = ZVGesturePredetector{};
  // The assignment above replaces the whole object, so notify and user have to be set after this
  // call.
  d->machine = {kRows, sizeof kRows / sizeof kRows[0], 0, 1};
}

void zv_predetect_event(ZVGesturePredetector* d, uint8_t e) {
  // One sample can run through several transitions: event 1 tracks and posts 2, which may begin a
  // candidate and post 2 again for the state 1 guards.
  zv_state_machine_handle(&d->machine, e, nullptr);
  // Posted events in order; a bounded number per sample.
  for (uint32_t i = 0; i < 32 && d->pendingCount != 0; ++i) {
    const uint8_t next = d->pending[0];
    for (uint8_t k = 1; k < d->pendingCount; ++k) d->pending[k - 1] = d->pending[k];
    --d->pendingCount;
    zv_state_machine_handle(&d->machine, next, nullptr);
  }
  // Whatever the bound left over is dropped, so the next sample starts with an empty queue.
  d->pendingCount = 0;
}

void zv_predetect_sample(ZVGesturePredetector* d, const ZVVec3& a, uint64_t t) {
  zv_ring_push(&d->windowA, a);
  zv_ring_push(&d->windowB, a);
  // Set before the event is handled, because the actions and guards take all their times from it.
  d->now = t;
  zv_predetect_event(d, 1);
}

uint8_t zv_gesture_axis_code(float a, float b, uint8_t* axis) {
  // A tie goes to axis 1. For example, a = -3 and b = 2 give axis 0 and code 3, while two zeros
  // give axis 1 and code 1.
  if (std::fabs(a) > std::fabs(b)) {
    *axis = 0;
    return a > 0.0f ? 4 : 3;
  }
  *axis = 1;
  return b > 0.0f ? 2 : 1;
}
