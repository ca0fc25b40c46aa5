/*
 * Turns camera attitude samples into lens shift targets and drives the lens toward them, with
 * positions held in 1/256 um. OisMotionDataProcess works out the target for the current mode and
 * clamps it to the stops. OisControlStep passes that target and the measured position to the
 * model, sends the resulting command to the device and filters position against drive into a
 * disturbance estimate. That estimate returns as the gravity offset of later targets, so the two
 * paths feed each other through shared members. Sample rows are buffered separately and handed out
 * by time stamp.
 */
#include "camera/lens_ctrl_ois.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/ic_degraded_ois.h"
#include "camera/ois_model_drv.h"
#include "camera/stabilisation_math.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "lens_bytes.h"

using lens_bytes::Put;

namespace {

// Saturating conversion toward zero: converting an out-of-range double to int32_t is undefined in
// C++. The negated comparison also catches NaN, which gives 0, so a bad rotation cannot turn into
// an extreme lens position.
int32_t Truncate(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (!(v < 2147483648.0)) return INT32_MAX;
  return int32_t(v);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The image shift of a rotation: -f m5/m8, -f m2/m8 (0 when the axis turns
// sideways).
void Shift(_sQuaternion q, double f, double* x, double* y) {
  double m[9];
  GVSRotationMatrixFromQuaternion(m, q);
  // Both quotients divide by m[8], so a rotation close to 90 degrees would send them toward
  // infinity.
  if (std::fabs(m[8]) < 1e-8) {
    *x = *y = 0;
    return;
  }
  *x = -f * m[5] / m[8];
  *y = -f * m[2] / m[8];
}

// The sum of two int32_t values is exact in a double, so this saturates at the int32_t limits
// instead of overflowing.
int32_t Add(int32_t a, int32_t b) { return Truncate(double(a) + double(b)); }

constexpr _sQuaternion kIdentity{1, 0, 0, 0};

// The three axes of the video filter: 1.5 degrees, rate 1.5, 0.6-15 Hz.
constexpr ABWC_Worker_Parameters kVideoWorkers{{0.02617994f, 1.5f, 0.6f, 15.0f, 0.02617994f, 1.5f, 0.6f, 15.0f,
                                                0.02617994f, 1.5f, 0.6f, 15.0f}};

}  // namespace

CLensCtrlOisDrv::CLensCtrlOisDrv(COisModelDrv* m, COisDevice* d) : model(m), device(d) {
  // The workers must exist before OisInitParameter, which writes their start values through the
  // worker pointers.
  initAdaptiveBandwidthControllerWorkers(&workers, &kVideoWorkers);
  OisInitParameter();
}

// Releases only the workers; the model and the device are not deleted here.
CLensCtrlOisDrv::~CLensCtrlOisDrv() { cleanAdaptiveBandwidthControllerWorkers(&workers); }

// Returns the driver to mode 4 with no target, offsets, filter history or settle statistics. Boost
// goes through its setter, so a device with boost on is told to turn it off.
void CLensCtrlOisDrv::OisInitParameter() {
  OisBoostModeSet(0);
  if (mode != 4 && model) model->SetMode(4);
  mode = 4;
  for (int32_t& m : margins) m = 0;
  trace = 0;
  adjacentNow[0] = adjacentNow[1] = 0;
  target[0] = target[1] = requested[0] = requested[1] = 0;
  residual[0] = residual[1] = 0;
  outDist[0] = outDist[1] = inDist[0] = inDist[1] = 0;
  commanded = false;
  std::memset(adjacentLine, 0, sizeof adjacentLine);
  adjacentAt = 0;
  adjacentSum[0] = adjacentSum[1] = 0;
  adjacentCount = 0;
  aligned = false;
  gravity[0] = gravity[1] = last9[0] = last9[1] = 0;
  ResetDisturbance();
  safeState = false;
  // The video filter's three workers from their start (their bandwidth at
  // its minimum).
  for (int k = 0; k < 3; ++k) {
    float const* v = &kVideoWorkers.value[4 * k];
    // The fifth value is the running bandwidth, started at the third, the lower limit. A null
    // worker is skipped.
    if (workers.worker[k]) *workers.worker[k] = {v[0], v[1], v[2], v[3], v[2]};
  }
  reference = gap = previous = kIdentity;
  filterState = reference;
  limit9 = 12800;
  if (model) model->ResetEsDetection();
  armed = done = false;
  first[0] = first[1] = -1;
  n = 0;
  // The full sample count stands for an axis that has not settled.
  settleTime[0] = settleTime[1] = kSettleSamples;
  startAmp[0] = startAmp[1] = finalAmp[0] = finalAmp[1] = 0;
  settles = 0;
  for (int i = 0; i < 6; ++i) sums[i] = 0, means[i] = 0, maxima[i] = 0;
  settleRequest = false;
}

// Copies the nine values, so the caller's array need not outlive the call. Null turns alignment
// off and leaves the old matrix unused.
void CLensCtrlOisDrv::SetAlignment(double const* m9) {
  aligned = m9 != nullptr;
  if (m9) std::memcpy(alignment, m9, sizeof(alignment));
}

// Mode 2 has the limit only until OisPositionSet commands a position; entering a mode switch
// brings it back by clearing commanded.
bool CLensCtrlOisDrv::LimitTo100() const { return mode == 1 || mode == 7 || mode == 8 || (mode == 2 && !commanded); }

// Starts from the stored stops, which remain the answer when there is no device. The device writes
// into the local copy, not into the member.
sOisHardStops CLensCtrlOisDrv::DeviceStops(bool video, bool unclamped) const {
  sOisHardStops s = deviceStops;
  if (device) device->OisHardStopsGet(&s.xMax, &s.xMin, &s.yMax, &s.yMin, video, unclamped);
  return s;
}

sOisHardStops CLensCtrlOisDrv::StopsInUse() const {
  return HardStops(DeviceStops(mode == 5, true), Margins(), LimitTo100());
}

// Only modes 1 and 8 take effect here; for another mode the call just marks the switch as under
// way. The mode being left is kept for OisModeSwitchExit to restore, and OisMotionDataProcess also
// reads it to choose its offset.
bool CLensCtrlOisDrv::OisModeSwitchEnter(uint32_t m) {
  if (m == mode) {
    if (debugLevel >= 20) CLogger::Print("%s: %s: Mode switch to same mode", "CLensCtrlOisDrv", "OisModeSwitchEnter");
    return false;
  }
  previousMode = mode;
  if (m == 8 || m == 1) mode = m;
  commanded = false;
  switching = true;
  if (model) model->ResetEsDetection();
  if (previousMode == 2) switchSettling = true;
  return true;
}

// Returns true when the restored mode is 0 or 4, the two in which OisControlStep returns without
// driving the lens.
bool CLensCtrlOisDrv::OisModeSwitchExit() {
  mode = previousMode;
  switching = false;
  if (model) model->ResetEsDetection();
  if (mode == 2) switchSettling = true;
  return mode == 0 || mode == 4;
}

void CLensCtrlOisDrv::OisBoostModeSet(uint32_t b) {
  // The device hears only of changes between zero and non-zero: going from 1 to 2 changes boost
  // but makes no device call.
  if (device && (boost == 0) != (b == 0)) device->DorvaneBoostEnable(b != 0);
  boost = b;
}

// Added to the measured position in OisControlStep, while the input disturbance is added to the
// command. Each setter clears the other pair, so at most one kind acts at a time.
void CLensCtrlOisDrv::OisOutputDisturbanceSet(int32_t x, int32_t y) {
  outDist[0] = x, outDist[1] = y;
  inDist[0] = inDist[1] = 0;
}

void CLensCtrlOisDrv::OisInputDisturbanceSet(int32_t x, int32_t y) {
  inDist[0] = x, inDist[1] = y;
  outDist[0] = outDist[1] = 0;
}

// Centres the target once more than 0.03 s has passed since the last sample. With the fallback
// clock of 6000000 ticks per second that is more than 180000 ticks. Testing t <= lastIsp first
// keeps the unsigned subtraction from wrapping.
bool CLensCtrlOisDrv::MotionStopped(uint64_t t) {
  uint64_t const perSecond = IspTimestampFrequency() ? IspTimestampFrequency() : 6000000u;
  if (!haveSample || t <= lastIsp || double(t - lastIsp) / double(perSecond) <= 0.03) return false;
  // Moving the mark forward means another 0.03 s must pass before this reports a stop again.
  lastIsp = t;
  target[0] = target[1] = requested[0] = requested[1] = 0;
  return true;
}

// Order matters in here: the mode's target is computed first from the stored reference and
// gravity, and only then are these refreshed for the next sample. The unclamped result goes to
// requested and the clamped one to target.
void CLensCtrlOisDrv::OisMotionDataProcess(sMotionDataMeta const* s) {
  if (!s || s->kind == 0) return;
  // Form 1 records are not produced by this system's motion capture.
  _sQuaternion const q = s->kind == 2 ? s->predicted : kIdentity;
  uint64_t const perSecond = IspTimestampFrequency() ? IspTimestampFrequency() : 6000000u;
  // After a first sample, a step back in time or a gap over 0.03 s, the old attitudes say nothing
  // about current motion. Restarting from q makes the measured rotation zero, so the lens does not
  // jump.
  if (!haveSample || s->timeStamp < lastIsp || double(s->timeStamp - lastIsp) / double(perSecond) > 0.03)
    reference = gap = filterState = q;
  // Sample times are in microseconds, so 5000 gives 0.005 s. A first or non-advancing sample gives
  // 0, never a negative step.
  double const dt = haveSample && s->sampleTime > lastSampleUs ? double(s->sampleTime - lastSampleUs) * 1e-6 : 0.0;
  double const* align = aligned ? alignment : nullptr;
  // Modes without a case below keep the present target.
  int32_t t[2] = {target[0], target[1]};
  // The still margin, with every stop clipped to 100 um.
  sOisHardStops const still = HardStops(DeviceStops(mode == 5, true), Margins(), true);
  bool hold = false;
  switch (mode) {
    case 1:
    case 8: {
      // The reference is not refreshed in modes 1 and 8, so the shift covers all rotation since
      // the last sample before the switch. The gravity offset is likewise held, apart from its
      // clamping.
      _sQuaternion const r = GVSMultiplyByInverseOfQuaternion(q, reference);
      OisMotionDataToTarget(align, r, focal, &t[0], &t[1]);
      OisGravityOffsetConstrained(still, &gravity[0], &gravity[1]);
      if (settleRequest && !armed) {
        // The start amplitude is the shift from rotation alone, taken before it is zeroed for the
        // measurement.
        ArmSettling(t[0], t[1]);
        settleRequest = false;
      }
      if (SettlingArmed()) {
        t[0] = t[1] = 0;
        gravity[0] = gravity[1] = last9[0] = last9[1] = 0;
        // Following q while the settle runs makes the shift begin from zero when it ends.
        reference = q;
        hold = true;
        break;
      }
      // Coming from mode 9, the shift continues from the last target that mode set, so the lens
      // does not jump at the switch. That target already contains a gravity offset, hence one or
      // the other is added, not both.
      int32_t const* add = previousMode == 9 ? last9 : gravity;
      t[0] = Add(t[0], add[0]), t[1] = Add(t[1], add[1]);
      break;
    }
    case 5:
    case 9: {
      _sQuaternion out = kIdentity;
      // filterState carries the filtered attitude from sample to sample; out is the rotation
      // handed on to the lens.
      perAxisAdaptiveBandwidthController(q, &filterState, dt, &workers, &out);
      OisMotionDataToTarget(align, out, focal, &t[0], &t[1]);
      if (mode == 9 || boost == 1)
        OisGravityOffsetConstrained(still, &gravity[0], &gravity[1]);
      else
        OisGravityOffsetConstrainedVideo(HardStops(DeviceStops(true, true), Margins(), false), &gravity[0],
                                         &gravity[1]);
      t[0] = Add(t[0], gravity[0]), t[1] = Add(t[1], gravity[1]);
      if (mode == 9) {
        // limit9 starts at 12800, which is 50 um. Clamping comes before the copy to last9, so a
        // following mode 1 or 8 starts from the limited value.
        t[0] = Clamp(t[0], -limit9, limit9), t[1] = Clamp(t[1], -limit9, limit9);
        last9[0] = t[0], last9[1] = t[1];
      }
      break;
    }
    default:
      break;
  }
  if (hold) {
    // The servo holds the centre while the settle is measured.
    target[0] = requested[0] = 0, target[1] = requested[1] = 0;
  } else {
    if (mode != 1 && mode != 8) {
      // Modes 1 and 8 are left out so that offset and reference stay as they were on entry.
      gravity[0] = estimate[0], gravity[1] = estimate[1];
      reference = q;
    }
    // Outside modes 5 and 9 the filter state tracks the raw attitude, so the filter starts from
    // the current one when either mode begins.
    if (mode != 5 && mode != 9) filterState = q;
    // The degraded model follows the rates since the gap attitude.
    if (degradedModel && haveSample && mode != 4 && mode != 5 && mode != 9) {
      float rate[2] = {};
      DegOisMotionDataToTargetRates(align, GVSMultiplyByInverseOfQuaternion(q, gap), focal, &rate[0], &rate[1], dt);
      DegradedOISModeInputs in{};
      in.mode = mode;
      in.x = rate[0] / 256.0f, in.y = rate[1] / 256.0f;
      in.targetX = float(gravity[0]) / 256.0f, in.targetY = float(gravity[1]) / 256.0f;
      float out[2] = {};
      degradedModel->update(&in, &out[0], &out[1]);
      // The model is updated in the other allowed modes too, but its output replaces the target
      // only in mode 8 or when forced. It replaces the whole value, including the gravity offset
      // added above.
      if (mode == 8 || degradedForced) t[0] = Truncate(out[0] * 256.0f), t[1] = Truncate(out[1] * 256.0f);
    }
    sOisHardStops const stops = StopsInUse();
    // The unclamped request is kept because EsDetection is given both it and the clamped target.
    requested[0] = t[0], requested[1] = t[1];
    target[0] = Clamp(t[0], stops.xMin, stops.xMax);
    target[1] = Clamp(t[1], stops.yMin, stops.yMax);
  }
  if (trace & 2)
    CLogger::Print("MotionDataProcess:  %8.8f, qx, %8.8f, %8.8f, %8.8f, %8.8f \n",
                   double(s->timeStamp) / double(perSecond), q.w, q.x, q.y, q.z);
  haveSample = true;
  lastIsp = s->timeStamp;
  lastSampleUs = s->sampleTime;
}

// Runs one servo step. Modes 4 and 0 return early with ran false and the position passed through.
// Otherwise the order is detection, model, device, estimate, then the residual for the next step.
sOisStepResult CLensCtrlOisDrv::OisControlStep(int32_t posX, int32_t posY) {
  sOisStepResult r{};
  int32_t pos[2] = {posX, posY};
  sOisHardStops const video = HardStops(DeviceStops(true, false), Margins(), false);
  if (mode == 4) {
    r.positionX = posX, r.positionY = posY;
    return r;
  }
  if (mode == 0) {
    // With no drive applied the estimate still follows the lens, which keeps the gravity offset
    // current for the next mode.
    OisUpdateExternalDisturbanceEst(posX, posY, 0, 0, &video);
    gravity[0] = estimate[0], gravity[1] = estimate[1];
    r.positionX = posX, r.positionY = posY;
    return r;
  }
  int out[2] = {0, 0}, drive[2] = {0, 0};
  r.ran = true;
  // The model supplies the command by itself here: target, disturbances, estimate and residual are
  // neither used nor updated.
  if (safeState) {
    int x = posX, y = posY;
    if (model) model->SafeStateStep(&x, &y, &out[0], &out[1]);
    if (device) device->OisMoveToPosition(out[0], out[1], &drive[0], &drive[1]);
    else drive[0] = out[0], drive[1] = out[1];
    r.positionX = x, r.positionY = y;
    r.commandX = out[0], r.commandY = out[1];
    r.driveX = drive[0], r.driveY = drive[1];
    return r;
  }
  if (esEnabled && model) {
    // Detection gets a copy, so the margins used for the stops stay as they are.
    int32_t m[4] = {margins[0], margins[1], margins[2], margins[3]};
    uint32_t const es = model->EsDetection(target[0], target[1], float(requested[0]), float(requested[1]),
                                           float(double(posX) - target[0] + residual[0]),
                                           float(double(posY) - target[1] + residual[1]), float(posX), float(posY),
                                           esDynamic ? m : nullptr);
    if (es == 4 && esdRecovery) model->SetOisEsdRecoveryMode(posX, posY, estimate[0], estimate[1]);
  }
  // Applied after detection, so the test disturbance reaches the servo and the estimator but not
  // EsDetection.
  pos[0] = Add(pos[0], outDist[0]), pos[1] = Add(pos[1], outDist[1]);
  // The residual is 0.9 of what the device cut from the previous command. With a command of 1000
  // and a drive of 800 it is 180, and the target passed here is 180 lower, which eases the demand
  // while the drive is limited.
  if (model) model->Step(Add(target[0], -residual[0]), Add(target[1], -residual[1]), pos[0], pos[1], &out[0], &out[1]);
  out[0] = Add(out[0], inDist[0]), out[1] = Add(out[1], inDist[1]);
  if (device) device->OisMoveToPosition(out[0], out[1], &drive[0], &drive[1]);
  else drive[0] = out[0], drive[1] = out[1];
  OisUpdateExternalDisturbanceEst(pos[0], pos[1], drive[0], drive[1], &video);
  // Mode 7, and mode 2 before a position is commanded, make the lens follow its own estimated rest
  // position. This needs the estimate just updated above, and takes effect at the next step.
  if (mode == 7) {
    int32_t x = estimate[0], y = estimate[1];
    OisGravityOffsetConstrained(StopsInUse(), &x, &y);
    target[0] = x, target[1] = y;
  } else if (mode == 2 && !commanded) {
    target[0] = estimate[0], target[1] = estimate[1];
  }
  // The adjacent lens ten steps ago against this one now.
  for (int a = 0; a < 2; ++a) {
    // The slot is read before it is overwritten, so it yields the value stored one full turn of
    // the ring earlier.
    int32_t const then = adjacentLine[a][adjacentAt];
    adjacentLine[a][adjacentAt] = adjacentNow[a];
    // 64 bits, since the difference of two int32_t values can exceed the int32_t range.
    int64_t const d = int64_t(pos[a]) - then;
    adjacentSum[a] += uint32_t(d < 0 ? -d : d);
  }
  adjacentAt = (adjacentAt + 1) % kAdjacentDelay;
  ++adjacentCount;
  residual[0] = Truncate(0.9 * (double(out[0]) - drive[0]));
  residual[1] = Truncate(0.9 * (double(out[1]) - drive[1]));
  // The estimator returns non-zero only on the sample that completes the window, so each settle
  // enters the statistics once.
  if (SettlingArmed() && OisSettlingEstimator(pos[0], pos[1])) OisUpdateSettlingStats();
  r.positionX = pos[0], r.positionY = pos[1];
  r.commandX = out[0], r.commandY = out[1];
  r.driveX = drive[0], r.driveY = drive[1];
  return r;
}

// A non-zero efl is 16.16 fixed point in millimetres, converted to 1/256 um: 262144 is 4 mm and
// gives 1024000. With efl 0 the project number picks a constant, 3960 um or 6600 um.
double CLensCtrlOisDrv::FocalLength(uint32_t efl, uint32_t project) {
  if (efl) return double(efl) / 65536.0 * 1000.0 * 256.0;
  switch (project) {
    case 13: case 23: case 25: case 35: case 44: case 49: case 57: case 88: return 1013760.0;
    default: return 1689600.0;
  }
}

void CLensCtrlOisDrv::OisMotionDataToTarget(double const* align, _sQuaternion q, double f, int32_t* x, int32_t* y) {
  if (align) q = GVSAlignQuaternion(q, align);
  double dx, dy;
  Shift(q, f, &dx, &dy);
  *x = Truncate(dx);
  *y = Truncate(dy);
}

void CLensCtrlOisDrv::DegOisMotionDataToTargetRates(double const* align, _sQuaternion q, double f, float* rx,
                                                    float* ry, double dt) {
  // Aligned before differencing, so previous holds an aligned attitude as well.
  if (align) q = GVSAlignQuaternion(q, align);
  _sQuaternion const d = GVSMultiplyByInverseOfQuaternion(q, previous);
  previous = q;
  double vx, vy;
  Shift(d, f, &vx, &vy);
  // A step of 1 ms or less, including the 0 of a first sample, would blow up the quotient; the
  // factor 200 assumes 5 ms instead.
  if (std::fabs(dt) > 0.001) {
    *rx = float(vx / dt), *ry = float(vy / dt);
  } else {
    *rx = float(vx * 200), *ry = float(vy * 200);
  }
}

// Positive margins move each stop inward, in the order xMax, xMin, yMax, yMin. The limit is
// applied after them, so a 150 um stop with a 10 um margin ends at 100 um, not 90. Null margins
// leave the stops as given.
sOisHardStops CLensCtrlOisDrv::HardStops(sOisHardStops s, int32_t const* margins, bool limitTo100) {
  if (margins) {
    s.xMax -= margins[0], s.xMin += margins[1];
    s.yMax -= margins[2], s.yMin += margins[3];
  }
  if (limitTo100) {
    s.xMax = Clamp(s.xMax, -kLimit100, kLimit100), s.xMin = Clamp(s.xMin, -kLimit100, kLimit100);
    s.yMax = Clamp(s.yMax, -kLimit100, kLimit100), s.yMin = Clamp(s.yMin, -kLimit100, kLimit100);
  }
  return s;
}

// The lower bound is applied last and therefore wins if the margins leave no room between the
// stops.
void CLensCtrlOisDrv::OisGravityOffsetConstrained(sOisHardStops const& s, int32_t* x, int32_t* y) {
  *x = std::max(s.xMin + kGravityMargin, std::min(*x, s.xMax - kGravityMargin));
  *y = std::max(s.yMin + kGravityMargin, std::min(*y, s.yMax - kGravityMargin));
}

void CLensCtrlOisDrv::OisGravityOffsetConstrainedVideo(sOisHardStops const& s, int32_t* x, int32_t* y) const {
  *x = std::max(s.xMin + contactStop, std::min(*x, s.xMax - contactStop));
  *y = std::max(s.yMin + contactStop, std::min(*y, s.yMax - contactStop));
}

// Returns 1 only for a number above 9. In the safe state each accepted request becomes mode 0. The
// changed flag is set only when the mode really changes.
int CLensCtrlOisDrv::OisModeSet(uint32_t m, bool* changed) {
  if (changed) *changed = false;
  if (m > 9) {
    YOMBLE_ERR(kDbgLevelError, "%s: %s: OIS mode %u is not one of 0-9: refused", "CLensCtrlOisDrv", "OisModeSet", m);
    return 1;
  }
  if (safeState) m = 0;
  if (m == 3) {
    // Runs even when mode 3 is already active, so asking again recentres the lens. It comes before
    // the mode is stored, so the stops are those of the mode being left.
    OisPositionSet(0, 0);
    if (mode == 3) return 0;
  } else if (m == mode) {
    return 0;
  }
  if (changed) *changed = true;
  if (model) {
    model->SetMode(m);
    model->ResetEsDetection();
  }
  mode = m;
  return 0;
}

void CLensCtrlOisDrv::OisPositionSet(int32_t x, int32_t y) {
  if (model) model->ResetEsDetection();
  // From here mode 2 holds the given position instead of following the estimate.
  commanded = true;
  sOisHardStops const s = HardStops(DeviceStops(mode == 5, true), Margins(), mode == 1 || mode == 8);
  requested[0] = x, requested[1] = y;
  target[0] = Clamp(x, s.xMin, s.xMax);
  target[1] = Clamp(y, s.yMin, s.yMax);
}

// The row count lives inside the buffer, at byte 2 of an 8-byte header; memcpy reads it without
// alignment or aliasing trouble.
uint16_t CLensCtrlOisDrv::RowCount() const {
  uint16_t n;
  std::memcpy(&n, rows + 2, sizeof(n));
  return n;
}

// Zeroing the buffer also zeroes the count in its header. Motion rows are dropped by their count
// alone.
void CLensCtrlOisDrv::ClearRows() {
  std::memset(rows, 0, sizeof(rows));
  motionCount = 0;
}

// Writes a fixed byte layout. Kind 0 carries raw bytes after the header, kind 2 the full set of
// fields, and another kind just the header; zeroing first leaves unused bytes at 0.
void CLensCtrlOisDrv::MotionRow(sMotionDataMeta const* m, sCIspMotionDataSample* row) {
  if (!m || !row) return;
  uint8_t* r = row->bytes;
  std::memset(r, 0, sizeof row->bytes);
  Put<uint64_t>(r + 0, m->timeStamp);
  Put<uint64_t>(r + 8, m->sampleTime);
  Put<uint16_t>(r + 16, static_cast<uint16_t>(m->kind));
  if (m->kind == 0) {
    std::memcpy(r + 20, m->raw, sizeof m->raw);
    return;
  }
  if (m->kind != 2) return;
  auto quaternion = [&](size_t at, _sQuaternion const& q) {
    double const v[4] = {q.w, q.x, q.y, q.z};
    // 30 fractional bits: a component of 0.5 becomes 536870912. Vectors and the bias have 16.
    for (int i = 0; i < 4; ++i) Put<int32_t>(r + at + 4 * i, Truncate(v[i] * 1073741824.0));
  };
  auto vector = [&](size_t at, _sVector3d const& v) {
    float const f[3] = {v.x, v.y, v.z};
    for (int i = 0; i < 3; ++i) Put<int32_t>(r + at + 4 * i, Truncate(double(f[i]) * 65536.0));
  };
  Put<uint16_t>(r + 20, m->sampleByte0);
  quaternion(24, m->attitude);
  vector(40, m->gravity);
  quaternion(52, m->predicted);
  vector(68, m->acceleration);
  Put<uint32_t>(r + 80, m->accelerationFlag & 1u);
  Put<int32_t>(r + 84, Truncate(double(m->bias) * 65536.0));
  vector(88, m->rotation);
}

// A full buffer refuses the new row and keeps the old ones. The companion at the same index
// records the three filter bandwidths in 1/256 units, so 0.6 is stored as 153.
int CLensCtrlOisDrv::WriteMotionRow(sMotionDataMeta const* m) {
  if (!m || motionCount >= kMotionRows) return 1;
  MotionRow(m, reinterpret_cast<sCIspMotionDataSample*>(motionRows + size_t(motionCount) * kMotionRowSize));
  uint8_t* c = companions + size_t(motionCount) * kCompanionSize;
  std::memset(c, 0, kCompanionSize);
  for (int i = 0; i < 3; ++i)
    Put<int32_t>(c + 4 * i, workers.worker[i] ? Truncate(double(workers.worker[i]->bandwidth) * 256.0) : 0);
  ++motionCount;
  return 0;
}

// Hands over the leading rows stamped at or before T and returns how many. The scan ends at the
// first later row, so rows must be written in time order. With a null section or nothing due,
// neither the section nor the buffer changes, so a reused section keeps its old count.
size_t CLensCtrlOisDrv::DeliverMotionRows(uint8_t* section, uint64_t T) {
  size_t const n = motionCount;
  size_t k = 0;
  for (; k < n; ++k) {
    uint64_t t;
    std::memcpy(&t, motionRows + k * kMotionRowSize, sizeof(t));
    if (t > T) break;
  }
  if (!section || k == 0) return 0;
  std::memcpy(section + kMotionRowsAt, motionRows, k * kMotionRowSize);
  std::memcpy(section + kCompanionsAt, companions, k * kCompanionSize);
  Put<uint16_t>(section, 4);
  Put<uint16_t>(section + 4, uint16_t(k));
  // The remaining rows may overlap their new place, hence memmove. Rows and companions shift by
  // the same k, which keeps their indices paired.
  std::memmove(motionRows, motionRows + k * kMotionRowSize, (n - k) * kMotionRowSize);
  std::memmove(companions, companions + k * kCompanionSize, (n - k) * kCompanionSize);
  motionCount = uint16_t(n - k);
  return k;
}

// Works as DeliverMotionRows does, but the count goes to byte 2 of the section instead of byte 4,
// and the remaining count is written back to the buffer header.
size_t CLensCtrlOisDrv::DeliverRows(uint8_t* section, uint64_t T) {
  size_t const n = RowCount();
  size_t k = 0;
  for (; k < n; ++k) {
    uint64_t t;
    std::memcpy(&t, rows + 8 + k * kRowSize, sizeof(t));
    if (t > T) break;
  }
  if (!section || k == 0) return 0;
  std::memcpy(section + 8, rows + 8, k * kRowSize);
  Put<uint16_t>(section, 4);
  Put<uint16_t>(section + 2, uint16_t(k));
  std::memmove(rows + 8, rows + 8 + k * kRowSize, (n - k) * kRowSize);
  Put<uint16_t>(rows + 2, uint16_t(n - k));
  return k;
}

int CLensCtrlOisDrv::WriteRow(sOisSampleRow const& s) {
  uint16_t const n = RowCount();
  if (n >= kRows) return 1;
  uint8_t* r = rows + 8 + size_t(n) * kRowSize;
  std::memset(r, 0, kRowSize);
  Put<uint64_t>(r + 0, s.time);
  Put<int32_t>(r + 8, s.targetX);
  Put<int32_t>(r + 12, s.targetY);
  Put<int16_t>(r + 16, s.hallX);
  Put<int16_t>(r + 18, s.hallY);
  Put<int16_t>(r + 20, s.rawX);
  Put<int16_t>(r + 22, s.rawY);
  Put<int32_t>(r + 24, s.positionX);
  Put<int32_t>(r + 28, s.positionY);
  Put<int16_t>(r + 32, s.status);
  for (int i = 0; i < 10; ++i) Put<uint32_t>(r + 36 + 4 * i, s.words[i]);
  Put<int16_t>(r + 76, s.supply);
  // The count is raised after the row is filled in; a full buffer returns 1 earlier and drops the
  // new row.
  Put<uint16_t>(rows + 2, uint16_t(n + 1));
  return 0;
}

// 20 um is stored as 5120. A value above 100 is refused and the earlier setting stays.
int CLensCtrlOisDrv::OisContactStopValueSet(uint32_t um) {
  if (um > 100) {
    CLogger::Print("OIS contact stop offset of %uum not allowed (above max allowed of %uum)\n", um, 100u);
    return 1;
  }
  contactStop = int32_t(um * 256);
  CLogger::Print("OIS contact stop buffer set to %uum offset\n", um);
  return 0;
}

// A third-order low-pass filter over position minus drive, leaving the slow offset that the drive
// does not explain. Its steady gain is 1, so a constant difference of 1000 brings the estimate to
// about 1000. The feedback terms nearly cancel, to about 2.5e-7, so this needs double precision.
void CLensCtrlOisDrv::OisUpdateExternalDisturbanceEst(int32_t posX, int32_t posY, int32_t driveX, int32_t driveY,
                                                      sOisHardStops const* stops) {
  constexpr double b0 = 3.0812373014166297e-08, b1 = 9.24371190424988e-08;
  constexpr double a1 = -2.987433650055722, a2 = 2.974946132665442, a3 = -0.987512236110736;
  double const u[2] = {double(posX) - double(driveX), double(posY) - double(driveY)};
  for (int i = 0; i < 2; ++i) {
    double* in = hx[i];
    double* out = hy[i];
    double const y = b0 * u[i] + b1 * in[0] + b1 * in[1] + b0 * in[2] - a1 * out[0] - a2 * out[1] - a3 * out[2];
    // History runs newest first and must shift from the oldest end, or one value would fill all
    // the slots.
    in[2] = in[1], in[1] = in[0], in[0] = u[i];
    out[2] = out[1], out[1] = out[0], out[0] = y;
    estimate[i] = Truncate(y);
  }
  if (stops) {
    // Only the published estimate is clamped; the filter history keeps the unlimited values. Null
    // stops skip the clamp.
    estimate[0] = Clamp(estimate[0], stops->xMin, stops->xMax);
    estimate[1] = Clamp(estimate[1], stops->yMin, stops->yMax);
  }
}

void CLensCtrlOisDrv::ResetDisturbance() {
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) hx[i][k] = hy[i][k] = 0;
  estimate[0] = estimate[1] = 0;
}

void CLensCtrlOisDrv::ArmSettling(int32_t startX, int32_t startY) {
  armed = true;
  done = false;
  first[0] = first[1] = -1;
  n = 0;
  // Negated in 64 bits because INT32_MIN has no positive int32_t counterpart.
  startAmp[0] = uint32_t(startX < 0 ? -int64_t(startX) : startX);
  startAmp[1] = uint32_t(startY < 0 ? -int64_t(startY) : startY);
}

// Remembers for each axis the sample at which it last entered the window; leaving the window
// discards it. An axis outside up to sample 11 and inside from 12 to the end settles at 12, while
// one outside at the end gets kSettleSamples. Returns 0 until the last sample, then disarms.
uint32_t CLensCtrlOisDrv::OisSettlingEstimator(int32_t x, int32_t y) {
  int32_t const v[2] = {x, y};
  for (int i = 0; i < 2; ++i) {
    if (v[i] < -window || v[i] > window) {
      first[i] = -1;
    } else if (first[i] < 0) {
      first[i] = int(n);
    }
  }
  ++n;
  if (n < uint32_t(kSettleSamples)) return 0;
  for (int i = 0; i < 2; ++i) {
    settleTime[i] = first[i] > 0 ? uint32_t(first[i]) : uint32_t(kSettleSamples);
    finalAmp[i] = uint32_t(v[i] < 0 ? -int64_t(v[i]) : v[i]);
  }
  armed = false;
  done = true;
  return n;
}

void CLensCtrlOisDrv::OisUpdateSettlingStats() {
  ++settles;
  // X and Y sit side by side for each quantity; SettleStats relies on this order when it reads
  // entries 2k and 2k + 1.
  uint32_t const values[6] = {settleTime[0], settleTime[1], startAmp[0], startAmp[1], finalAmp[0], finalAmp[1]};
  for (int i = 0; i < 6; ++i) {
    sums[i] += values[i];
    means[i] = float(sums[i] / settles);
    if (values[i] > maxima[i]) maxima[i] = values[i];
  }
}

// Merges the axes: last and maxima take the worse one, while the means are averaged, so 10 and 14
// give 12.
void CLensCtrlOisDrv::SettleStats(sLCOisSettleStats* out) const {
  if (!out) return;
  out->last[0] = std::max(settleTime[0], settleTime[1]);
  out->last[1] = std::max(startAmp[0], startAmp[1]);
  out->last[2] = std::max(finalAmp[0], finalAmp[1]);
  for (int k = 0; k < 3; ++k) {
    out->means[k] = (means[2 * k] + means[2 * k + 1]) / 2;
    out->maxima[k] = std::max(maxima[2 * k], maxima[2 * k + 1]);
  }
}
