/*
 * Controls the focus position of one camera channel, a step at a time. An I2C event reads the
 * sensors and refreshes the temperature, then calls RunAps, which measures the position, runs any
 * armed start-up check or drives the actuator as the run mode asks, and feeds the offset monitor,
 * the frame's accumulators and the row buffers. Mode requests pass through ApsAutoModeUpdate,
 * which settles the mode in use and posts events to the inner-loop state machine. CloseFrame turns
 * the accumulators into records, and Deliver then copies those and the rows due into the host's
 * buffer.
 */
#include "camera/lens_ctrl_aps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/af_ad5844.h"
#include "camera/auto_focus_device.h"
#include "camera/image_sensor.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "camera/lens_ctrl_drv.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace {


// Takes 64 bits so that a caller's wider value is limited before it is narrowed.
int32_t ClampTarget(int64_t v) {
  return static_cast<int32_t>(v > CLensCtrlApsDrv::kTargetLimit    ? CLensCtrlApsDrv::kTargetLimit
                              : v < -CLensCtrlApsDrv::kTargetLimit ? -CLensCtrlApsDrv::kTargetLimit
                                                                   : v);
}

// A temperature x 256 as the rows' i16, saturated (the filter's unseeded
// -200 degrees does not fit).
int16_t Temperature256(float t) {
  float const v = t * 256.0f;
  // Only a NaN differs from itself, and casting one to an integer is undefined. The unseeded -200
  // becomes -51200 and saturates at -32768.
  if (!(v == v)) return 0;
  return static_cast<int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
}

// The inverse of an object distance (1/256 units) as the actuator takes
// it, truncated and saturated to the int range: a distance of a unit or two
// has an inverse past it. The caller keeps a distance of 0 out (it has no
// inverse).
int InverseDistance(int32_t d) {
  // A distance of 25600 (100 units) gives 167772; distances of 1 and 2 give 4294967296 and
  // 2147483648, both past an int, and saturate.
  double const inverse = 16777216.0 / (static_cast<double>(d) / 256.0);
  return inverse >= 2147483647.0    ? 2147483647
         : inverse <= -2147483648.0 ? -2147483647 - 1
                                    : static_cast<int>(inverse);
}

// The modes in which an I2C event runs a control step; in the others the event does not reach
// RunAps.
bool Drives(uint32_t m) { return m == 1 || m == 2 || m == 3 || m == 4 || m == 6 || m == 7 || m == 9; }
bool FirstTraceGroup(uint32_t m) { return m == 1 || m == 3 || m == 6 || m == 7 || m == 9; }
bool Odd(uint32_t m) { return m % 2 == 1; }

// A signed mean truncated toward zero; 0 without samples.
int64_t Mean(int64_t sum, uint64_t n) { return n ? sum / static_cast<int64_t>(n) : 0; }

// The inner-loop machine: the transition actions log their failures and
// return them, but the machine takes the transition all the same.
int Enable(void* c) {
  (void)static_cast<CLensCtrlApsDrv*>(c)->ApsInnerLoopEnable();
  return 0;
}
int Disable(void* c) {
  (void)static_cast<CLensCtrlApsDrv*>(c)->ApsInnerLoopDisable();
  return 0;
}
int Close(void* c) {
  (void)static_cast<CLensCtrlApsDrv*>(c)->ApsInnerLoopClose();
  return 0;
}

constexpr auto kInnerLoop = lensinner::Rows("ApsInnerLoop", Enable, Disable, Close);

}  // namespace

// The model exists only when the actuator has APS at construction, so its uses elsewhere test for
// null.
CLensCtrlApsDrv::CLensCtrlApsDrv(char const* name, CObject* parent, CAutoFocusDevice* af_, CImageSensor* sensor_,
                                 unsigned int ch, CLensService* service_)
    : CObject(name, parent), af(af_), sensor(sensor_), service(service_), channel(ch), checks(af_), estimator(af_) {
  checks.name = Name();
  checks.channel = static_cast<int>(ch);
  // A failing start-up check switches to the backup mode before its record
  // is filled, which reports the mode then in use.
  checks.backupContext = this;
  checks.backupSwitch = [](void* context) {
    auto* const self = static_cast<CLensCtrlApsDrv*>(context);
    self->APSDoModeSwitch(false);
    self->checks.runMode = self->ApsModeGet();
  };
  estimator.channel = static_cast<int>(ch);
  if (af && af->ApsAvailable()) {
    char n[CObject::kNameSize];
    std::snprintf(n, sizeof n, "ApsModel%u", ch);
    model = new CApsModelDrv(n, this);
  }
  ResetAccumulators();
  ResetState();
}

CLensCtrlApsDrv::~CLensCtrlApsDrv() {
  // The machine goes before the model, which its transition actions use through this object.
  if (fsm && CFSM::instance) CFSM::instance->Delete(fsm);
  delete model;
}

// Creates the inner-loop machine at most once, since a repeated call finds fsm set. Without a
// machine PostEvent does nothing and InnerLoopState matches no state.
int CLensCtrlApsDrv::ApsInit(bool innerLoop) {
  if (!af) return 1;
  if (!af->ApsAvailable() && !af->GcolAvailable()) {
    CLogger::Print("ch %d APS/GCOL not available !!!!\n", static_cast<int>(channel));
    return 1;
  }
  if (af->ApsAvailable() && innerLoop && !fsm && CFSM::instance)
    fsm = CFSM::instance->Create(kInnerLoop.data(), "ApsInnerLoop", this, kIdle, 8, 32, 10);
  if (DbgLevelGet() == kInfoLevel) (void)af->Info();
  return 0;
}

// Loads the calibration into the actuator and the model, then takes the end-stop and limit
// settings from it. ResetState comes last because it passes those settings on to the start-up
// checks and the estimator. A device with both kinds of sensing loses only APS to a bad record and
// keeps GCOL.
void CLensCtrlApsDrv::ApsInitParameter(sApsCalData const* cal) {
  if (!af) return;
  if (!af->ApsAvailable() && !af->GcolAvailable()) {
    CLogger::Print("ch %d APS/GCOL not available !!!!\n", static_cast<int>(channel));
    return;
  }
  // A record that could not be read (err 1) or that holds no calibration
  // (version 0, err 0) disables the actuator's closed loop.
  if (cal && cal->calibrationVersion != 0) {
    af->APSCalibrationDataSet(cal);
  } else if (af->ApsAvailable()) {
    CLogger::Print("ch %d APS Cal data fail to load err %u. Disabling APS !!!!\n", static_cast<int>(channel),
                   cal ? 0u : 1u);
    af->ApsAvailableSet(false);
  } else {
    CLogger::Print("ch %d GCOL Cal data fail to load err %u. Disabling GCOL !!!!\n", static_cast<int>(channel),
                   cal ? 0u : 1u);
    af->GcolAvailableSet(false);
  }
  if (af->ApsAvailable()) {
    // The module's extrinsic calibration: only its absence is told here.
    if (sensor) {
      auto* ext = new sExtBaseCalData{};
      if (!ext || sensor->ExtBaseCalDataGet(ext) != 0)
        CLogger::Print("ch %d Blank Extrinsic Cal data\n", static_cast<int>(channel));
      delete ext;
    }
    tsd = sAFTSDDetectionVar{};
    tsdSeen = tsdHandled = 0;
    // The end-stop offset into the actuator's saved copy, cleared.
    af->ApsEndStopOffsetSave();
  }
  if (af->ApsAvailable() && model && cal) {
    model->SetCalibrationData(cal);
    if (DbgLevelGet() == kInfoLevel) (void)model->Info();
    sInnerLoopParams il{};
    model->QueryInnerLoopParam(&il);
    if (il.enabled) {
      // A third of the model's gain until the loop settles; ApsInnerLoopCheckSettle then applies
      // the full one unless an override is set. A gain of 3.0 starts as 1.0.
      il.gain /= 3;
      af->ApsInnerLoopParamSet(&il);
      appliedGain = il.gain;
    }
    ffwd = model->QueryFFWDEnabled() ? 1 : 0;
  }
  if (af->ApsAvailable() && cal) {
    noArc = cal->endStopNoArc ? 1 : 0;
    coarseStep = cal->endStopCoarseStep ? 1 : 0;
    searchUp = cal->endStopUp ? 1 : 0;
    offsetLimit = cal->offsetLimit > 0.0f ? cal->offsetLimit : 40.0f;
    af->ApsOffsetEstimatorClear();
    checks.ClearStats();
    checks.MarginsSet(600, 600);
  }
  ResetState();
}

// Brings the checks and the estimator back to their defaults and then copies in this driver's
// settings. With clearDone false, checks that have finished still count as done.
void CLensCtrlApsDrv::ResetStartupChecks(bool clearDone) {
  checks.ResetEndStopSearch(coarseStep != 0, searchUp != 0, clearDone);
  checks.ResetSensorCheck(clearDone);
  checks.noArc = noArc != 0;
  checks.offsetLimit = offsetLimit;
  checks.sampleLimit = 100;
  estimator.Reset();
  estimator.offsetLimit = offsetLimit;
  estimator.validLimit = 4000;
}

// Puts the run state back to its start values, with both targets at the neutral position. A null
// af leaves everything as it was.
void CLensCtrlApsDrv::ResetState() {
  if (!af) return;
  trace = 0;
  controllerPresent = af->ApsControllerVersionIDOLGet() != kApsControllerNone ? 1 : 0;
  if (model) ffwd = model->QueryFFWDEnabled() ? 1 : 0;
  int32_t const n = ClampTarget(af->ApsGetNeutralPositionValue(false));
  clTarget = olTarget = n;
  outputDisturbance = inputDisturbance = 0;
  driveOffset = 0;
  positionCommanded = 0;
  distance = 25600;
  // Below the -100 that ApsUpdateTemperatureDisturbanceEst tests, so that the first temperature is
  // taken whole instead of being filtered in from here.
  filteredTemperature = -200.0f;
  snapshot.optical = snapshot.distance = 0;
  reference = olBase = startReference = 0;
  countdown = 0;
  firstSample = 0;
  forcedBackup = backupNeeded = 0;
  endStopDone = 0;
  monitorOn = 0;
  estimator.calculation = estimator.correction = false;
  ResetStartupChecks(true);
  // One rather than 0: the estimator may already judge the lens steady, but its convergence check
  // waits until a motion sample at rest brings the count to 0.
  motionCountdown = 1;
  motionSamples = 0;
  currentA = currentW = 0;
  accelerationSquared = keptMaxA = keptMaxW = gravityZ = 0;
  checks.status = kApsStatusInitial;
  gainOverride = 0;
}

// Begins a run. The controller is selected first, as the inner-loop gain is then read from the
// model. The first closed-loop step sees firstSample and takes the feedback of that moment as its
// reference.
void CLensCtrlApsDrv::ApsStart(bool keepTarget) {
  if (!af || !af->ApsAvailable()) return;
  tsd = sAFTSDDetectionVar{};
  tsdSeen = tsdHandled = 0;
  ApsSelectControllerRunTime();
  if (model) {
    sInnerLoopParams il{};
    model->QueryInnerLoopParam(&il);
    if (il.enabled) {
      appliedGain = il.gain / 3;
      af->ApsInnerLoopGainSet(appliedGain);
    }
  }
  reference = olBase = startReference = 0;
  countdown = 0;
  firstSample = 1;
  if (model) {
    if (!keepTarget) clTarget = olTarget = ClampTarget(af->ApsGetNeutralPositionValue(false));
    model->InitController(static_cast<float>(clTarget));
  }
  if (!checks.EndStopDone() && (checks.EndStopArmed() || monitorOn)) checks.status &= ~uint32_t(kApsStatusInitial);
  outputDisturbance = inputDisturbance = 0;
  CAutoFocusDeviceInfoGet info{};
  af->AFDeviceInfoGet(&info);
  // The first two info bytes, low byte first (0x34, 0x12 gives 0x1234), become the value that the
  // raw modes hold until ApsActuatorSet replaces it.
  holdValue = static_cast<int16_t>(info.info[0] | info.info[1] << 8);
  if (ApsModeGet() != kModeOff) PostEvent(1);
}

void CLensCtrlApsDrv::ApsStop() {
  if (!af || !af->ApsAvailable()) return;
  PostEvent(0);
  if (model) model->ResetController();
  // Once a thermal shutdown has occurred, the stop lifts the forced backup and asks for the
  // automatic mode. The flag is cleared first, as ApsAutoModeUpdate would otherwise choose the
  // backup again.
  if (tsdCount != 0) {
    forcedBackup = 0;
    requestedMode = kModeAuto;
    ApsAutoModeUpdate(kModeAuto);
  }
}

// The service's mode wins over the local copy, which serves only without a service.
uint32_t CLensCtrlApsDrv::ApsModeGet() const { return service ? service->GetApsRunMode(channel) : mode; }

// Only records and forwards the request; the mode in use may differ, as ApsAutoModeUpdate resolves
// it. A mode out of range changes nothing.
int CLensCtrlApsDrv::ApsModeSet(uint32_t m) {
  if (m > kModeKeepVelocityOL) {
    YOMBLE_ERR(DbgLevelGet(), "%s: %s: APS mode %u is not one of 0-9: refused", Name(), "ApsModeSet", m);
    return 1;
  }
  requestedMode = m;
  ApsAutoModeUpdate(m);
  return 0;
}

// The events this class posts: 0 on stop, 1 on start, 2 to ask for the inner loop, 3 once it has
// settled and 4 to give it up. Without a machine they are dropped.
void CLensCtrlApsDrv::PostEvent(int event) {
  if (fsm) (void)CFSM::PostCallback(fsm, event, nullptr);
}

// Turns a request into the mode in use and does the switching. A forced backup beats everything;
// the automatic request becomes closed loop, or the backup when APS is absent or a check has
// failed. The ARC, bias and controller set-up below runs only on a real change, whereas the
// automatic branch may re-arm the start-up checks even when the mode stays the same.
void CLensCtrlApsDrv::ApsAutoModeUpdate(uint32_t requested) {
  if (!af) return;
  // The mode in use is the lens service's, which the driver's suspend
  // also sets.
  uint32_t const current = ApsModeGet();
  uint32_t next = requested;
  bool const aps = af->ApsAvailable();
  // ARC is asked for only by the automatic request while the end-stop
  // search is still to run.
  bool arcWanted = false;
  if (requested == kModeAuto) {
    if (!aps) {
      next = kModeBackup;
    } else if (!endStopDone) {
      ApsOffsetSelectCorrMode(1);
      // Lets a failing check hand over to the backup; APSDoModeSwitch changes the mode unforced
      // only while this is set.
      autoPending = 1;
      arcWanted = true;
      if (!backupNeeded && !forcedBackup) PostEvent(2);
      next = kModeClosedLoop;
    } else if (backupNeeded) {
      PostEvent(4);
      next = kModeBackup;
    } else {
      if (!forcedBackup) PostEvent(2);
      next = kModeClosedLoop;
    }
  }
  if (forcedBackup) {
    CLogger::Print("%s Force backup mode\n", "ApsAutoModeUpdate");
    next = kModeBackup;
  } else if (requested != kModeAuto && requested == kModeDistance && !aps && af->GcolAvailable()) {
    CLogger::Print("%s Closeloop unavaliable, force to GCOL\n", "ApsAutoModeUpdate");
    next = kModeBackup;
  }
  if (next == current) return;
  mode = next;
  if (service) service->SetApsRunMode(channel, next);
  if (model) model->SetMode(next);
  auto arc = [&](bool on, bool inUse) {
    af->ARCOnOff(on);
    af->FocusISRCEnableSet(on);
    arcInUse = inUse ? 1 : 0;
    ++setupCalls;
  };
  // Odd modes get ARC only while the automatic request still has its end-stop search to run and no
  // controller is present. Even modes use ARC unless a controller is present.
  auto setUp = [&](uint32_t m) {
    if (Odd(m)) {
      bool const on = arcWanted && !controllerPresent;
      arc(on, false);
      ApsSelectControllerRunTime();
    } else if (controllerPresent) {
      arc(false, false);
      ApsSelectControllerRunTime();
    } else {
      arc(true, true);
    }
  };
  if (current == kModeOff && next != kModeOff) {
    if (aps) af->SetAPSBias(true);
    setUp(next);
  } else {
    if (current != kModeOff && next == kModeOff) {
      af->SetAPSBias(false);
      ApsOffsetSelectCorrMode(0);
      PostEvent(4);
    }
    // An even mode going to off needs nothing more here; an odd one gets ARC back on for off and
    // the raw modes.
    if (Odd(current)) {
      // From one odd mode to another the actuator keeps its set-up.
      if (next == kModeOff || next == kModeRaw || next == kModeRaw4) {
        arc(true, true);
      } else if (next == kModeBackup) {
        if (controllerPresent) {
          arc(false, false);
          ApsSelectControllerRunTime();
        } else {
          arc(true, false);
        }
      }
    } else if (next != kModeOff) {
      setUp(next);
    }
  }
  // The factory's focus sync: the lens moved again to its logical position
  // in the new mode.
  if (factorySync && factorySync(modeChangeContext)) {
    CLogger::Print("ch %d af sync enabled for factory. APS runmode set from %d -> %d\n", static_cast<int>(channel),
                   static_cast<int>(current), static_cast<int>(next));
    if (modeChanged) modeChanged(modeChangeContext, af->CurrentPositionGet());
  }
}

// Hands control to the backup mode, either by force or because an automatic start failed. Without
// force and without a pending automatic request the mode stays, and only the monitor, the
// correction and the checks end.
void CLensCtrlApsDrv::APSDoModeSwitch(bool force) {
  if (af) af->ApsOffsetEstimatorClear();
  if (force || (autoPending && requestedMode == kModeAuto)) {
    autoPending = 0;
    if (ApsModeGet() == kModeBackup) return;
    if (!force) {
      // Remembered so that later automatic requests choose the backup too, until a search or the
      // monitor ends well or ResetState runs.
      backupNeeded = 1;
      PostEvent(4);
    }
    if (estimator.trace)
      CLogger::Print("%s: ********** ch %d aps mode switched to %d\n", Name(), static_cast<int>(channel),
                     static_cast<int>(kModeBackup));
    ApsAutoModeUpdate(kModeBackup);
  }
  EndMonitorAndChecks();
}

void CLensCtrlApsDrv::EndMonitorAndChecks() {
  // The start-up checks count as done once the backup runs; the monitor
  // and the correction stop.
  estimator.ResetMonitor();
  monitorOn = 0;
  estimator.correction = false;
  if (af) af->ApsApplyEstimateSet(false);
  checks.EndBoth();
  // Stops a later automatic request from arming the search again.
  endStopDone = 1;
}

// Passes one sample to the estimator and acts on its events. Convergence lifts the need for the
// backup; a time-out only records statistics.
void CLensCtrlApsDrv::ApsUpdateStabilityMonitor(int32_t target, int32_t zg, int32_t z, int valid) {
  if (!monitorOn) return;
  uint32_t const e = estimator.Update(target, zg, z, valid, motionCountdown, &checks.status);
  if (e & CApsOffsetEstimator::kPastLimit) {
    APSDoModeSwitch(false);
    checks.FillStats();
  }
  if (e & CApsOffsetEstimator::kEnded) {
    backupNeeded = 0;
    checks.MarkEndStopDone();
    endStopDone = 1;
    monitorOn = 0;
    checks.FillStats();
  }
  if (e & CApsOffsetEstimator::kTimedOut) checks.FillStats();
  // Repeated on each call, so that the actuator stops applying the estimate as soon as the
  // estimator has dropped the correction by itself.
  if (af && !estimator.correction) af->ApsApplyEstimateSet(false);
}

int CLensCtrlApsDrv::ApsOffsetCorrModeSet(uint32_t s) {
  if (!af || !af->ApsAvailable()) return 1;
  ApsOffsetSelectCorrMode(s);
  return 0;
}

namespace {

template <class T>
T Field(uint8_t const* r, size_t at) {
  return Get<T>(r + at);
}

}  // namespace

// r must hold at least 44 bytes. The scheme is selected first because that resets the checks and
// the estimator to their defaults, which the fields below then replace.
int CLensCtrlApsDrv::ApsOffsetCalParamSet(uint8_t const* r) {
  if (!r || !af || !af->ApsAvailable()) return 1;
  ApsOffsetSelectCorrMode(Field<uint32_t>(r, 0));
  forcedBackup = r[4] ? 1 : 0;
  if (forcedBackup) {
    estimator.correction = false;
    checks.status |= kApsStatusForcedBackup;
    APSDoModeSwitch(true);
  }
  // Overrides what the scheme armed for the end-stop search.
  if (r[5]) {
    checks.ArmEndStopSearch();
    endStopDone = 0;
  } else {
    checks.DisarmEndStopSearch();
  }
  offsetLimit = static_cast<float>(Field<int32_t>(r, 12)) / 256.0f;
  checks.offsetLimit = estimator.offsetLimit = offsetLimit;
  checks.MarginsSet(Field<int32_t>(r, 16), Field<int32_t>(r, 20));
  checks.firstCommandSample = Field<uint32_t>(r, 28);
  checks.settleSamples = Field<uint32_t>(r, 32);
  checks.step = static_cast<float>(Field<uint32_t>(r, 36));
  checks.varianceThreshold = static_cast<float>(Field<uint32_t>(r, 40)) / 256.0f;
  checks.maxSamples = Field<uint32_t>(r, 24);
  estimator.validLimit = Field<uint32_t>(r, 8);
  return 0;
}

namespace {

// Whole units of a float, saturated (the record's words).
int32_t Whole(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31; anything above it would overflow the cast.
  return v >= 2147483520.0f ? 2147483647 : (v <= -2147483648.0f ? (-2147483647 - 1) : static_cast<int32_t>(v));
}

}  // namespace

// Bytes 6 and 7 belong to no field and keep the 0 of the memset.
int CLensCtrlApsDrv::ApsOffsetCalParamGet(uint8_t* out) const {
  if (!out || !af || !af->ApsAvailable()) return 1;
  std::memset(out, 0, kOffsetRecordSize);
  Put<uint32_t>(out + 0, scheme);
  out[4] = forcedBackup;
  out[5] = checks.EndStopArmed() ? 1 : 0;
  Put<uint32_t>(out + 8, estimator.validLimit);
  Put<int32_t>(out + 12, Whole(estimator.offsetLimit));
  Put<int32_t>(out + 16, checks.highMargin);
  Put<int32_t>(out + 20, checks.lowMargin);
  Put<uint32_t>(out + 24, checks.maxSamples);
  Put<uint32_t>(out + 28, checks.firstCommandSample);
  Put<uint32_t>(out + 32, checks.settleSamples);
  Put<uint32_t>(out + 36, static_cast<uint32_t>(Whole(checks.step)));
  Put<uint32_t>(out + 40, static_cast<uint32_t>(Whole(checks.varianceThreshold)));
  return 0;
}

// Correction needs the calculation, so on switches both on, while off leaves the calculation as it
// is.
void CLensCtrlApsDrv::EnableOffsetCorrection(bool on) {
  estimator.correction = on;
  if (on) {
    estimator.calculation = true;
    checks.status &= ~uint32_t(kApsStatusInitial);
  }
  if (af) af->ApsApplyEstimateSet(on);
}

void CLensCtrlApsDrv::ApsOffsetCalculationEnable(bool on) {
  estimator.calculation = on;
  if (on) checks.status &= ~uint32_t(kApsStatusInitial);
}

// Off only drops the flag; the mode changes with the next request. On ends the correction, clears
// the estimate and switches to the backup at once.
void CLensCtrlApsDrv::ApsOffsetForceBackupMode(bool on) {
  forcedBackup = on ? 1 : 0;
  if (!on) return;
  estimator.correction = false;
  checks.status |= kApsStatusForcedBackup;
  if (af) af->ApsOffsetEstimatorClear();
  // With nothing pending, a check that fails later does not switch the mode again.
  autoPending = 0;
  if (ApsModeGet() == kModeBackup) return;
  if (estimator.trace)
    CLogger::Print("%s: ********** ch %d aps mode switched to %d\n", Name(), static_cast<int>(channel),
                   static_cast<int>(kModeBackup));
  ApsAutoModeUpdate(kModeBackup);
  EndMonitorAndChecks();
}

// Applies a scheme in a fixed order: the flags, a reset of the checks, then arming, which the
// reset would undo if it came later. An unknown scheme takes the flags of scheme 0.
void CLensCtrlApsDrv::ApsOffsetSelectCorrMode(uint32_t s) {
  // Per scheme: the end-stop search armed, the monitor (-1: unchanged),
  // offset calculation, offset correction, the sensor check armed.
  struct Row {
    bool search;
    int monitor;
    bool calculation, correction, sensor;
  };
  static constexpr Row kRows[] = {
      {false, 0, false, false, false},  // 0
      {true, -1, false, false, true},   // 1
      {false, 1, true, true, true},     // 2
      {true, 1, true, false, true},     // 3
      {true, 1, true, true, true},      // 4
  };
  Row r{false, 0, false, false, false};
  if (s < sizeof kRows / sizeof kRows[0]) {
    r = kRows[s];
  } else {
    CLogger::Print("%s: Invalid Offset estimate calibration mode %u\n", "ApsOffsetSelectCorrMode", s);
  }
  if (r.monitor >= 0) monitorOn = static_cast<uint8_t>(r.monitor);
  estimator.calculation = r.calculation;
  estimator.correction = r.correction;
  // Every state back to its defaults, then armed as the scheme says.
  bool const sensorWasArmed = checks.SensorArmed();
  ResetStartupChecks(false);
  if (r.search) checks.ArmEndStopSearch();
  if (r.sensor || sensorWasArmed) checks.ArmSensorCheck();
  if (monitorOn) checks.status &= ~uint32_t(kApsStatusInitial);
  // ResetStartupChecks(false) keeps the done flag and only arming clears it, so a finished search
  // stays finished under schemes that do not search.
  endStopDone = checks.EndStopDone() ? 1 : 0;
  scheme = s;
  if (af && af->ApsAvailable()) {
    af->ApsCorrectionSchemeSet(s);
    af->ApsApplyEstimateSet(estimator.correction);
  }
}

int CLensCtrlApsDrv::ApsStartupCalStatsGet(uint8_t* out) const {
  if (!out || !af || !af->ApsAvailable()) return 1;
  std::memcpy(out, checks.Stats(), CApsStartupChecks::kStatsSize);
  return 0;
}

// Selecting the version already in use does nothing, which keeps the controller's state; a real
// change resets it and reads ffwd anew.
int CLensCtrlApsDrv::ApsSelectController(uint32_t version) {
  if (version > 22) {
    CLogger::Print("%s: Ver %d out of range\n", "ApsSelectController", static_cast<int>(version));
    return 1;
  }
  if (!model) {
    CLogger::Print("%s: Model not avaliable\n", "ApsSelectController");
    return 1;
  }
  if (version != model->SelectedControllerVer()) {
    model->SelectController(version);
    ffwd = model->QueryFFWDEnabled() ? 1 : 0;
    model->ResetController();
  }
  return 0;
}

void CLensCtrlApsDrv::ApsSelectControllerRunTime() {
  if (!af || !af->ApsAvailable()) return;
  uint32_t const version = af->ApsControllerVersionIDOLGet();
  if (version == kApsControllerNone) return;
  (void)ApsSelectController(version);
}

void CLensCtrlApsDrv::ApsPositionSet(int32_t position) {
  int32_t const p = ClampTarget(position);
  positionCommanded = 1;
  clTarget = olTarget = p;
  ApsTemperatureGainFor(p);
}

void CLensCtrlApsDrv::ApsTemperatureGainFor(int32_t target) {
  if (!model) return;
  float const g = model->ModifyControllerForTemperture(static_cast<float>(target) / 256.0f);
  // ApsILGainSet takes 1/256 units: a gain of 1.5 goes over as 384. The signed step in between
  // keeps a negative gain defined, and ApsILGainSet turns it back.
  ApsILGainSet(static_cast<uint32_t>(static_cast<int32_t>(g * 256.0f)));
}

// Stores the value for the next step in a raw mode, where RunAps writes it to the actuator if it
// differs from the present one. Any mode other than the two raw ones and kModeKeepVelocityOL
// becomes kModeRaw.
void CLensCtrlApsDrv::ApsActuatorSet(int16_t value) {
  uint32_t const inUse = ApsModeGet();
  if (inUse != kModeRaw && inUse != kModeRaw4 && inUse != kModeKeepVelocityOL) {
    mode = kModeRaw;
    if (service) service->SetApsRunMode(channel, mode);
  }
  if (af && (af->ApsAvailable() || af->GcolAvailable())) holdValue = value;
}

int CLensCtrlApsDrv::ApsActuatorGet(int16_t* value) {
  if (!value) {
    CLogger::Print("%s: Invalid NULL param\n", "ApsActuatorGet");
    return 1;
  }
  if (!af || (!af->ApsAvailable() && !af->GcolAvailable())) {
    CLogger::Print("%s: Error, APS Missing\n", "ApsActuatorGet");
    return 1;
  }
  short raw = 0;
  af->APSGetRawActuatorValue(&raw);
  *value = raw;
  return 0;
}

void CLensCtrlApsDrv::ApsPositionGet(sLCApsPosition* out) const {
  if (!out) return;
  *out = sLCApsPosition{};
  out->position = snapshot.z;
  out->zEstimate = snapshot.zEstimate;
  out->rawE = snapshot.rawE;
  out->rawW = snapshot.rawW;
  float const t = filteredTemperature * 256.0f;
  // In 1/256 units: 25.5 becomes 6528. A NaN fails the first comparison and gives 0, as do values
  // that do not fit.
  out->temperature = t == t && t < 2147483520.0f && t > -2147483520.0f ? static_cast<int32_t>(t) : 0;
}

namespace {
bool ApsOrGcol(CAutoFocusDevice const* a) { return a && (a->ApsAvailable() || a->GcolAvailable()); }
}  // namespace

int CLensCtrlApsDrv::ApsGetEFL(uint32_t* efl) {
  if (!efl || !ApsOrGcol(af)) return 1;
  *efl = static_cast<uint32_t>(af->ApsGetEFL());
  return 0;
}

int CLensCtrlApsDrv::ApsFocusOffsetOverwrite(int32_t offset, bool flag) {
  if (!ApsOrGcol(af)) return 1;
  af->SetRecalibratedOffsetValue(offset, flag);
  return 0;
}

int CLensCtrlApsDrv::AFSearchLimitsSet(uint32_t nearLimit, uint32_t farLimit) {
  if (!ApsOrGcol(af)) return 1;
  af->ClosedLoopFocusSearchLimitsSet(nearLimit, farLimit);
  return 0;
}

int CLensCtrlApsDrv::ApsRawOffset(int16_t w, int16_t e, int16_t t, int16_t dac, int32_t x, int32_t y) {
  if (!af || !af->ApsAvailable()) return 1;
  af->SetRecalibratedApsRawOffsetValue(w, e, static_cast<float>(t) / 256.0f, dac, x, y, false);
  return 0;
}

void CLensCtrlApsDrv::TargetsSet(int32_t closedLoop, int32_t openLoop) {
  clTarget = ClampTarget(closedLoop);
  olTarget = ClampTarget(openLoop);
  positionCommanded = 1;
}

// Converts an object distance in 1/256 units to a lens target and to a logical focus position
// limited to 0 to 255. In kModeDistance RunAps repeats the target's conversion from the stored
// distance in each step.
void CLensCtrlApsDrv::ApsDistanceSet(int32_t d) {
  if (!af || (!af->ApsAvailable() && !af->GcolAvailable())) return;
  distance = d;
  // A distance of 0 has no focus position: the targets stay.
  if (d == 0) return;
  clTarget = olTarget = ClampTarget(af->APSGetPositionFromObjectDistance(InverseDistance(d)));
  int l = 0;
  af->APSGetZLogicalFocusPosFromObjectDist(d, static_cast<eLCAbsolutePositionSystemMode>(ApsModeGet()), &l);
  logicalFocus = static_cast<uint16_t>(l < 0 ? 0 : (l > 255 ? 255 : l));
  af->CurrentPositionSet(logicalFocus);
}

// Changes the gain only while the inner loop is closed; before that ApsInnerLoopCheckSettle sets
// it.
void CLensCtrlApsDrv::ApsILGainSet(uint32_t gain) {
  if (!af || !af->ApsAvailable() || InnerLoopState() != kClosed) return;
  float g = static_cast<float>(static_cast<int32_t>(gain)) / 256.0f;
  if (gainOverride) {
    g = gainOverrideValue / 256.0f;
    YOMBLE_WRN(DbgLevelGet(), "%s: %s: Override enabled: IL gain new %f override %f\n", Name(), "ApsILGainSet",
               static_cast<double>(gain) / 256.0, static_cast<double>(g));
  }
  // Skips small changes: with 3.0 applied, 3.1 is dropped and 3.25 is written.
  if (std::fabs(g - appliedGain) > 0.2f) {
    af->ApsInnerLoopGainSet(g);
    appliedGain = g;
  }
}

void CLensCtrlApsDrv::ApsUpdateTemperatureDisturbanceEst(float t) {
  // The first temperature seeds the filter, and the line below then adds nothing.
  if (filteredTemperature < -100.0f) filteredTemperature = t;
  filteredTemperature = filteredTemperature + (t - filteredTemperature) * kFilterFactor;
}

void CLensCtrlApsDrv::ResetAccumulators() {
  acc = sAccumulators{};
  acc.maxP = -128000.0f;
  acc.minP = 128000.0f;
  motion = sMotionAccumulators{};
  motion.maxA = motion.maxW = -100.0f;
  motion.minA = motion.minW = 100.0f;
}

// Gathers the motion figures for the frame and for the checks. A sample with no acceleration at
// all still adds its gravity.
void CLensCtrlApsDrv::ApsMotionDataProcess(sMotionDataMeta const* s) {
  if (!s || s->kind == 0) return;
  _sVector3d const& a = s->acceleration;
  _sVector3d const& w = s->rotation;
  float const a2 = a.x * a.x + a.y * a.y + a.z * a.z;
  if (a2 > 0) {
    accelerationSquared = a2;
    motionSamples++;
    float const am = std::sqrt(a2);
    float const wm = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    currentA = am, currentW = wm;
    motion.n++;
    motion.sumA += am, motion.sumA2 += am * am;
    if (am > motion.maxA) motion.maxA = am;
    if (am < motion.minA) motion.minA = am;
    // Unlike the frame's maximum, this one lasts until ResetState.
    if (am > keptMaxA) keptMaxA = am;
    motion.sumW += wm, motion.sumW2 += wm * wm;
    if (wm > motion.maxW) motion.maxW = wm;
    if (wm < motion.minW) motion.minW = wm;
    if (wm > keptMaxW) keptMaxW = wm;
    // The squared acceleration is near 1 at rest. Movement sets 20, and each sample at rest takes
    // one away: the estimator may call the lens steady after 19 of them (count 1) and check for
    // convergence after 20.
    if (std::fabs(a2 - 1.0f) > 0.15f)
      motionCountdown = 20;
    else if (motionCountdown)
      --motionCountdown;
  }
  gravityZ = s->gravity.z;
  motion.gravity[0] += s->gravity.x;
  motion.gravity[1] += s->gravity.y;
  motion.gravity[2] += s->gravity.z;
  if (model) model->SetGravity(gravityZ);
}

namespace {

// The orientation from the mean gravity: the axis of the largest
// magnitude (x 2/4, y 1/3, z 6/5, the first of each for a component <= 0);
// no single largest one, or no samples, 0.
uint32_t Orientation(float const (&g)[3], uint64_t n) {
  if (n == 0) return 0;
  float const x = std::fabs(g[0]), y = std::fabs(g[1]), z = std::fabs(g[2]);
  if (x > y && x > z) return g[0] <= 0 ? 2 : 4;
  if (y > x && y > z) return g[1] <= 0 ? 1 : 3;
  if (z > x && z > y) return g[2] <= 0 ? 6 : 5;
  return 0;
}

// Root of the mean square less the squared mean: samples 1 and 3 give s = 4 and s2 = 10, hence 5 -
// 4 = 1. Rounding can push v just below 0, which counts as 0.
float Deviation(float s, float s2, float n) {
  if (n <= 0) return 0;
  float const v = s2 / n - (s / n) * (s / n);
  return v > 0 ? std::sqrt(v) : 0.0f;
}

}  // namespace

// Adds a step to the frame's sums for CloseFrame. In the two open-loop modes the position comes
// from ol instead of z; the error is taken against clTarget in all modes.
void CLensCtrlApsDrv::Accumulate(uint32_t m, int32_t z, int32_t ol, int32_t corrected, int32_t optical) {
  float const p = static_cast<float>(m == kModeBackup || m == kModeVelocityOL ? ol : z) / 256.0f;
  float const e = static_cast<float>(clTarget) / 256.0f - p;
  acc.n++;
  acc.sumP += p;
  acc.sumP2 += p * p;
  if (p > acc.maxP) acc.maxP = p;
  if (p < acc.minP) acc.minP = p;
  acc.sumE += e;
  acc.sumE2 += e * e;
  if (std::fabs(e) > acc.maxAbsE) acc.maxAbsE = std::fabs(e);
  acc.sumMeasured += static_cast<float>(z);
  acc.sumW += snapshot.rawW;
  acc.sumRawE += snapshot.rawE;
  acc.closedLoop = m != kModeBackup && m != kModeVelocityOL;
  acc.sumDistance += snapshot.distance;
  acc.sumOL += ol;
  acc.sumCorrectedZ += corrected;
  acc.sumOptical += optical;
  acc.sumCurrent += std::fabs(af->GetAFCurrent(z));
  acc.sumEFL += af->ApsGetEFL();
  acc.sumDDF += af->ApsGetDDF();
  acc.sumTemperature += filteredTemperature;
}

// One control step in mode m: measure, accumulate, run the checks, drive, write rows. m is fixed
// for the whole step, even if a failing check switches the mode meanwhile. Positions, targets and
// outputs are in 1/256 units.
void CLensCtrlApsDrv::RunAps(uint32_t m, int32_t oisX, int32_t oisY, float adjacentCurrent, int16_t rawW,
                             int16_t rawE, uint64_t time, CLensService* focusSamples, int16_t b1, int16_t b2) {
  if (!af) return;
  int32_t clamped = clTarget, output = 0, ffTerm = 0, drive = 0;
  if (model) model->SetTemperature(filteredTemperature);
  int z = 0;
  af->APSDeltaGetPosition(&z, oisX, oisY, adjacentCurrent, false, false);
  short raw = 0;
  af->APSGetRawActuatorValue(&raw);
  snapshot.rawW = rawW, snapshot.rawE = rawE, snapshot.raw = raw;
  int32_t const ol = af->ApsOLPositionGet();
  int const gcolValid = af->ApsGcolValidGet();
  int32_t const zEstimate = af->ApsZEstimateGet();
  int32_t const lastFeedback = static_cast<int32_t>(af->APSGetLastZFeedbackValue());
  int32_t const corrected = af->ApsCorrectedZGet();
  // The output disturbance is added as if it had been measured; feedback gets the same amount
  // below.
  z += outputDisturbance;
  bool const openLoop = m == kModeBackup || m == kModeVelocityOL;
  int32_t const optical = af->APSGetOpticalFocusPosition(openLoop ? ol : z);
  snapshot.distance = af->APSGetObjectDistance(optical);
  snapshot.z = z, snapshot.ol = ol, snapshot.optical = optical, snapshot.zEstimate = zEstimate;
  // Passed in by I2CEventApsOis. I2CEventApsOnly reads such a record back from the same places:
  // the current at byte 0 of the head, b1 at 4, b2 at 6 and the crosstalk in the body.
  if (focusSamples) {
    CLensService::sRecord sample{};
    float const current = af->GetAFCurrent(z), crosstalk = af->CrosstalkValueGet();
    float const efl = static_cast<float>(af->ApsGetEFL()) / 65536.0f;
    float const focus = static_cast<float>(optical) / 65536.0f;
    std::memcpy(sample.head, &current, sizeof current);
    std::memcpy(sample.head + 4, &b1, sizeof b1);
    std::memcpy(sample.head + 6, &b2, sizeof b2);
    std::memcpy(sample.body, &crosstalk, sizeof crosstalk);
    sample.timeStamp = time;
    sample.values[0] = efl, sample.values[1] = focus;
    (void)focusSamples->RecordAppend(channel, sample);
  }
  Accumulate(m, z, ol, corrected, optical);
  // The targets follow the stored distance in each step, over any position set meanwhile. A
  // distance of 0 has no inverse and leaves them.
  if (m == kModeDistance || (m == kModeVelocityOL && requestedMode == kModeDistance)) {
    if (distance != 0)
      clTarget = olTarget = clamped = ClampTarget(af->APSGetPositionFromObjectDistance(InverseDistance(distance)));
  }
  // The start-up checks run in closed loop (or with the inner loop closed)
  // and hold the drive while they do; the step that ends one re-bases.
  bool const checkWasRunning = checks.Running();
  if (m == kModeClosedLoop || m == kModeDistance || InnerLoopState() == kClosed) {
    checks.runMode = m;
    if (checks.SensorArmed()) {
      checks.MarkRunning();
      // The step that ends the check sets the reference itself, so the first-sample branch is no
      // longer needed.
      firstSample = 0;
      // The result is not used here: a failure has already acted through backupSwitch.
      checks.ApsSaturationCheck(rawW, rawE);
    }
    if (checks.EndStopArmed()) {
      checks.MarkRunning();
      firstSample = 0;
      CApsStartupChecks::eResult const r = checks.ApsEndStopCalibration(zEstimate, currentA, currentW, gravityZ);
      if (r == CApsStartupChecks::kSucceeded) {
        backupNeeded = 0;
        endStopDone = 1;
      }
      if (checks.EndStopDone()) endStopDone = 1;
    }
  }
  int32_t const feedback = outputDisturbance + lastFeedback;
  bool const checkRunning = checks.Running();
  // A running check counts as kModeOff here and nothing is driven, since the end-stop search sends
  // its own commands.
  switch (checkRunning ? kModeOff : m) {
    case kModeBackup:
      if (controllerPresent && model)
        model->Step(olTarget, feedback, &output, nullptr);
      else
        output = olTarget;
      af->APSMoveToPositionOL(output, &drive);
      driveOffset = 0;
      olBase = drive;
      ApsUpdateStabilityMonitor(olTarget, ol, corrected, gcolValid);
      break;
    case kModeVelocityOL:
      af->APSMoveToPositionVelOL(olTarget, &drive);
      driveOffset = olTarget - drive;
      break;
    case kModeKeepVelocityOL:
      af->APSMaintainDACVelOL();
      break;
    case kModeRaw:
    case kModeRaw4:
      ApsUpdateStabilityMonitor(ol, ol, corrected, gcolValid);
      if (raw != holdValue) af->ApsSetRawActuatorValue(holdValue);
      break;
    case kModeClosedLoop:
    case kModeDistance:
      if (checkWasRunning) {
        // A check ended in this step: the reference 10 um beyond the
        // feedback in the search's direction, no drive this step.
        startReference = reference = feedback + checks.direction * 2560;
        olBase = startReference - static_cast<int32_t>(af->ApsGetNeutralPositionValue(true));
        // Two further steps run the controller with no output before the loop drives.
        countdown = 2;
        ApsInnerLoopCheckSettle(true);
      } else if (!firstSample && InnerLoopState() != kSettling) {
        af->APSEndStopClampCompute(clTarget, feedback, &clamped);
        if (model) model->StepIDOL(ol);
        // Both are relative to the reference. While countdown runs the two stay equal, so the
        // controller is given no difference to correct; after that the input is the clamped
        // target, less the last driveOffset when ffwd is off. A target 2560 above the reference
        // with a driveOffset of 60 gives 2500.
        int32_t input = feedback - reference, feedbackInput = feedback - reference;
        if (countdown == 0) input = clamped - reference - (ffwd ? 0 : driveOffset);
        if (model) model->Step(input, feedbackInput, &output, &ffTerm);
        output += inputDisturbance;
        // The controller has run all the same, but its output is held at 0.
        if (countdown != 0) output = ffTerm = 0;
        if (!ffwd) {
          // Without ffwd the base is part of the position; with it the reference and ffTerm travel
          // as a separate argument. Either way driveOffset keeps what was asked for less the drive
          // that came back.
          af->APSMoveToPosition(olBase + output, &drive);
          driveOffset = olBase + output - drive;
        } else {
          af->APSMoveToPosition(output, &drive, reference + ffTerm);
          driveOffset = output - drive;
        }
        if (countdown != 0) --countdown;
        ApsUpdateStabilityMonitor(clamped, ol, corrected, gcolValid);
      } else if (countdown == 0) {
        startReference = reference = feedback;
        countdown = 2;
        olBase = 0;
        af->APSMoveToPosition(0, &drive);
        firstSample = 0;
      }
      break;
    default:
      break;
  }
  lastOutput = output;
  lastDrive = drive;
  if (FirstTraceGroup(m)) {
    // A low-pass of the gap between feedback and drive.
    residual = static_cast<int32_t>(static_cast<float>(residual) +
                                    (static_cast<float>(feedback - drive) - static_cast<float>(residual)) * kFilterFactor);
    if (trace)
      CLogger::Print("CH = %u: APS:%4.4f, aps_w:%4d aps_e:%4d temp:%5.5f Est:%5.5f Targ:%f OutC:%f Delta:%5.5f "
                     "Drive:%5.5f Delta:%d\n",
                     channel, static_cast<double>(time) / 6e6, rawW, rawE, static_cast<double>(filteredTemperature),
                     z / 256.0, clTarget / 256.0, output / 256.0, driveOffset / 256.0, drive / 256.0, 0);
  } else if (trace) {
    CLogger::Print("CH = %u: APS t:%8.8f, aps_w:%4d aps_e:%4d temp: %5.5f Estimate:%5.5f oFocusPos:%6f fDist:%6f "
                   "Delta:%d\n",
                   channel, static_cast<double>(time) / 6e6, rawW, rawE, static_cast<double>(filteredTemperature),
                   z / 256.0, optical / 65536.0, snapshot.distance / 256.0, 0);
  }
  if (service) service->SetLogicalOLPosFromDAC(channel, af->GetLogicalOLPosFromCurrentDAC());
  WriteRows(time, z, clamped, corrected);
  steps++;
}

// Appends the step to the row buffers that are on. Each buffer has its count at byte 2 and its
// rows from byte 4; a full one drops new rows until CutAt has moved old ones out.
void CLensCtrlApsDrv::WriteRows(uint64_t time, int32_t z, int32_t clamped, int32_t corrected) {
  CAutoFocusApsMetaDataSample sample{};
  af->APSInternalDataGet(&sample);
  uint32_t const* w = reinterpret_cast<uint32_t const*>(sample.word);
  if (apsRowsOn) {
    uint16_t const n = ApsRowCount();
    if (n < kRows) {
      uint8_t* r = apsRows + 4 + n * kApsRowSize;
      std::memset(r, 0, kApsRowSize);
      Put<uint64_t>(r + 0, time);
      Put<int32_t>(r + 8, ApsModeGet() == kModeBackup ? olTarget : clTarget);
      Put<int32_t>(r + 12, z);
      Put<int16_t>(r + 16, snapshot.rawW);
      Put<int16_t>(r + 18, snapshot.rawE);
      Put<int16_t>(r + 20, Temperature256(filteredTemperature));
      Put<int16_t>(r + 22, Temperature256(lensTemperature));
      Put<uint32_t>(r + 24, w[0]);
      Put<uint32_t>(r + 28, w[1]);
      Put<int32_t>(r + 32, lastOutput);
      // A running test script's disturbances in place of the drive and
      // the corrected position.
      Put<int32_t>(r + 36, scriptRunning ? inputDisturbance : lastDrive);
      Put<int16_t>(r + 40, snapshot.raw);
      Put<uint32_t>(r + 44, w[2]);
      Put<uint32_t>(r + 48, w[3]);
      Put<uint32_t>(r + 52, w[4]);
      for (int i = 0; i < 6; ++i) Put<uint32_t>(r + 56 + 4 * i, w[5 + i]);
      Put<uint32_t>(r + 80, w[12]);
      Put<uint32_t>(r + 84, w[13]);
      Put<int32_t>(r + 88, clamped);
      Put<int32_t>(r + 92, scriptRunning ? outputDisturbance : corrected);
      Put<uint32_t>(r + 96, w[11]);
      Put<uint16_t>(apsRows + 2, static_cast<uint16_t>(n + 1));
    }
  }
  if (reducedOn) {
    uint16_t const n = ReducedRowCount();
    if (n < kRows) {
      uint8_t* r = reducedRows + 4 + n * kReducedRowSize;
      Put<uint64_t>(r, time);
      Put<uint32_t>(r + 8, w[3]);
      Put<uint16_t>(reducedRows + 2, static_cast<uint16_t>(n + 1));
    }
  }
}

uint16_t CLensCtrlApsDrv::ApsRowCount() const { return Get<uint16_t>(apsRows + 2); }
uint16_t CLensCtrlApsDrv::ReducedRowCount() const { return Get<uint16_t>(reducedRows + 2); }

void CLensCtrlApsDrv::RefreshTemperature() {
  // The image sensor's temperature once it has given one, else the
  // actuator's.
  float const t = sensorTemperatureAvailable ? sensorTemperature : af->GetLensTemperture();
  lensTemperature = t < 1.0f ? 1.0f : t;
  ApsUpdateTemperatureDisturbanceEst(lensTemperature);
  // The filtered value goes to the actuator before RunAps measures the position.
  af->ApsTemperatureSet(filteredTemperature);
}

// A step without a stabiliser reading of its own: the position recorded for lens 0 is used. Values
// that lens 0 has not supplied stay 0.
void CLensCtrlApsDrv::I2CEventApsOnly(uint64_t time) {
  if (!af) return;
  uint32_t const m = ApsModeGet();
  RefreshTemperature();
  short W = 0, E = 0;
  int spare = 0;
  if (af->ApsAvailable()) af->ApsGetRawSensorMeasurement(&W, &E, &spare, false);
  if (Drives(m) && (af->ApsAvailable() || af->GcolAvailable())) {
    // Lens 0's stabiliser position (without its device's correction) and
    // its newest focus sample: the magnetic crosstalk this lens undoes.
    int32_t adjacentX = 0, adjacentY = 0;
    float current = 0.0f, crosstalk = 0.0f;
    int16_t b1 = 0, b2 = 0;
    if (service) {
      // The newest entry is n - 1, so an empty history must be kept out.
      uint64_t const n = service->LenXYCount(0);
      _sLenPositionXY xy{};
      if (n != 0 && service->GetLenXYByIndex(0, n - 1, &xy) == 0) {
        float ux = 0.0f, uy = 0.0f;
        // The two words carry the bits of floats, hence a copy and not a conversion.
        std::memcpy(&ux, &xy.a, sizeof ux);
        std::memcpy(&uy, &xy.b, sizeof uy);
        adjacentX = static_cast<int32_t>(ux * 256.0f);
        adjacentY = static_cast<int32_t>(uy * 256.0f);
      }
      CLensService::sRecord focus{};
      if (service->NewestRecord(0, &focus)) {
        std::memcpy(&current, focus.head, sizeof current);
        std::memcpy(&b1, focus.head + 4, sizeof b1);
        std::memcpy(&b2, focus.head + 6, sizeof b2);
        std::memcpy(&crosstalk, focus.body, sizeof crosstalk);
      }
    }
    af->CrosstalkValueSet(crosstalk);
    af->APSSetB1B2(b1, b2);
    RunAps(m, adjacentX, adjacentY, current, W, E, time);
  }
}

// The raw readings go into the snapshot first because DetectTSDEvent looks at them, and the mode
// is read only after ThermalShutdown, which may change it.
void CLensCtrlApsDrv::I2CEventApsOis(uint64_t time, sApsOisReading const& reading) {
  if (!af) return;
  short W = 0, E = 0;
  int spare = 0;
  if (af->ApsAvailable()) af->ApsGetRawSensorMeasurement(&W, &E, &spare, false);
  snapshot.rawW = W, snapshot.rawE = E;
  RefreshTemperature();
  // After one shutdown, detection rests until ApsStart or ApsInitParameter clears tsdSeen; a
  // simulated one is still carried out.
  if (tsdSimulated || (!tsdSeen && DetectTSDEvent(reading))) ThermalShutdown();
  uint32_t const m = ApsModeGet();
  // The service keeps focus sample rings for lenses 0 and 1 only.
  CLensService* const ring = channel < CLensService::kRecordRings ? service : nullptr;
  if (Drives(m) && af->ApsAvailable())
    RunAps(m, reading.uncorrectedX, reading.uncorrectedY, 0.0f, W, E, time, ring, reading.rawX, reading.rawY);
}

// Zero readings alone are not enough: the actuator must also report a thermal shutdown. The first
// call only stores its readings. On detection the previous values stay those of the step before
// it, as the function returns before storing.
int CLensCtrlApsDrv::DetectTSDEvent(sApsOisReading const& reading) {
  float const t = af->GetLensTemperture();
  int detected = 0;
  if (!tsd.previousValid) {
    tsd.previousValid = 1;
  } else if (reading.hallX == 0 && reading.hallY == 0 &&
             (!af->ApsAvailable() || (snapshot.rawW == 0 && snapshot.rawE == 0))) {
    if (af->GetThermalShutdownStatus(nullptr) > 0) detected = 1;
  }
  if (detected) {
    tsd.detected = 1;
    CLogger::Print("%s: %s ************** TSD ************** All sensors zero\n", Name(), "DetectTSDEvent");
    return 1;
  }
  tsd.previousAps = snapshot.z;
  tsd.previousOisX = reading.posX, tsd.previousOisY = reading.posY;
  tsd.previousHall = static_cast<uint32_t>(static_cast<uint16_t>(reading.hallX)) |
                     static_cast<uint32_t>(static_cast<uint16_t>(reading.hallY)) << 16;
  tsd.previousEW = static_cast<uint32_t>(static_cast<uint16_t>(snapshot.rawE)) |
                   static_cast<uint32_t>(static_cast<uint16_t>(snapshot.rawW)) << 16;
  tsd.previousTemperature = t;
  tsd.previousValid = 1;
  return 0;
}

// Forces the backup mode and restarts the actuator. The open-loop target is replaced by the
// actuator's own GCOL target, and the difference is kept, limited, in tsdOffset: 5000 replaced by
// 3000 leaves 2000, if the limit allows it.
void CLensCtrlApsDrv::ThermalShutdown() {
  CLogger::Print("%s: %s TSD condition detected, forcing backup modes! Occurance %u\n", Name(), "I2CEventApsOis",
                 tsdCount);
  af->ThermalShutdownEnableSet(false);
  (void)ApsInnerLoopSet(false);
  checks.status |= kStatusTsd;
  // The offset correction's forced backup: the run mode becomes the backup.
  ApsOffsetForceBackupMode(true);
  int32_t const next = af->GetZGCOLTarget();
  int64_t const offset = static_cast<int64_t>(olTarget) - next;
  tsdOffset = static_cast<int32_t>(offset > kTsdOffsetLimit ? kTsdOffsetLimit
                                   : offset < -kTsdOffsetLimit ? -kTsdOffsetLimit
                                                               : offset);
  olTarget = next;
  if (model)
    for (int i = 0; i < 5; ++i) model->StepIDOL(next);
  tsdHandled = 1;
  if (safeStateEnter) safeStateEnter(modeChangeContext);
  af->ControlRegSet();
  af->Start();
  tsdSeen = 1;
  tsdSimulated = 0;
  tsdCount++;
}

void CLensCtrlApsDrv::ApsVerboseFlag(bool on) {
  trace = on ? 1 : 0;
  if (on && af && model) {
    model->Info();
    af->Info();
  }
}

void CLensCtrlApsDrv::ApsControlArchSet(uint32_t arch) {
  if (model) model->SetControlArch(static_cast<APSControlArchTypes>(arch));
}

// gain is in 1/256 units, so 512 means 2.0. From here on ApsILGainSet and ApsInnerLoopCheckSettle
// use this value instead of the model's, until ResetState lifts the override.
void CLensCtrlApsDrv::ApsILGainSetManual(uint32_t gain) {
  gainOverride = 1;
  gainOverrideValue = static_cast<float>(gain);
  if (af) af->ApsInnerLoopGainSet(gainOverrideValue / 256.0f);
}

// A request to close is ignored during a backup and still returns 0; 0xFFFFFFFF means that the
// event could not be posted.
uint32_t CLensCtrlApsDrv::ApsInnerLoopSet(bool on) {
  if (!fsm) return 0;
  if (on && (forcedBackup || backupNeeded)) return 0;
  return CFSM::PostCallback(fsm, on ? 2 : 4, nullptr) == 0 ? 0 : 0xFFFFFFFFu;
}

uint32_t CLensCtrlApsDrv::InnerLoopState() const {
  // The value without a machine stands apart from the states, so comparisons with kClosed or
  // kSettling fail.
  return fsm ? static_cast<uint32_t>(CFSM::Get(fsm)) : 0x7fffffffu;
}

// Asks the actuator whether the inner loop has settled and, if so, replaces the starting third of
// the gain by the full value or the override and posts event 3. Ticks that do not ask still count,
// so that the next multiple of 20 is reached.
void CLensCtrlApsDrv::ApsInnerLoopCheckSettle(bool force) {
  if (!af || !af->ApsAvailable() || InnerLoopState() != kSettling) return;
  // Unforced, the actuator is asked every 20th tick, and never while a
  // start-up check (the end-stop search, the saturation check) moves the lens.
  if (!force && (settleCounter % 20 != 0 || checks.Running())) {
    ++settleCounter;
    return;
  }
  if (af->ApsInnerLoopSettled(settleCounter)) {
    sInnerLoopParams il{};
    if (model) model->QueryInnerLoopParam(&il);
    float const g = gainOverride ? gainOverrideValue / 256.0f : il.gain;
    af->ApsInnerLoopGainSet(g);
    appliedGain = g;
    PostEvent(3);
    settleCounter = 0;
  } else {
    ++settleCounter;
  }
}

uint32_t CLensCtrlApsDrv::ApsInnerLoopEnable() {
  if (!af) return 0;
  if (model && !model->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid CLOSE Loop controller %d\n", "ApsInnerLoopEnable",
                   static_cast<int>(model->SelectedControllerVer()));
  if (af->ApsInnerLoopEnable(true) != 0) {
    CLogger::Print("%s: ENABLE failed\n", "ApsInnerLoopEnable");
    return 0xFFFFFFFFu;
  }
  settleCounter = 0;
  return 0;
}

// The loop is opened before it is disabled, and a failure to open it ends the attempt there.
uint32_t CLensCtrlApsDrv::ApsInnerLoopDisable() {
  if (!af) return 0;
  if (model && model->QueryUseWithInnerLoop())
    CLogger::Print("%s: invalid OPEN Loop controller %d\n", "ApsInnerLoopDisable",
                   static_cast<int>(model->SelectedControllerVer()));
  if (af->ApsInnerLoopClose(false) != 0) {
    CLogger::Print("%s: OPEN failed\n", "ApsInnerLoopOpen");
    return 0xFFFFFFFFu;
  }
  if (af->ApsInnerLoopEnable(false) != 0) {
    CLogger::Print("%s: DISABLE failed\n", "ApsInnerLoopDisable");
    return 0xFFFFFFFFu;
  }
  return 0;
}

uint32_t CLensCtrlApsDrv::ApsInnerLoopClose() {
  if (!af) return 0;
  if (af->ApsInnerLoopClose(true) != 0) {
    CLogger::Print("%s: CLOSE failed\n", "ApsInnerLoopClose");
    return 0xFFFFFFFFu;
  }
  return 0;
}

// --- Frame close and delivery ------------------------------------------------------

void CLensCtrlApsDrv::CloseFrame(uint8_t* lensValues) {
  uint64_t const n = acc.n;
  if (statsOn) {
    std::memset(stats, 0, sizeof stats);
    stats[2] = acc.closedLoop;
    // The extremes as the accumulators hold them (their start values in a
    // frame without steps); the deviations and means 0 without steps.
    Put<float>(stats + 8, acc.maxP);
    Put<float>(stats + 12, acc.minP);
    Put<float>(stats + 20, acc.maxAbsE);
    if (n) {
      float const fn = static_cast<float>(n);
      Put<float>(stats + 4, Deviation(acc.sumP, acc.sumP2, fn));
      Put<float>(stats + 16, Deviation(acc.sumE, acc.sumE2, fn));
      Put<float>(stats + 24, acc.sumMeasured / fn / 256.0f);
      Put<float>(stats + 28, acc.sumW / fn);
      Put<float>(stats + 32, acc.sumRawE / fn);
      Put<float>(stats + 36, acc.sumCurrent / fn);
    }
  }
  if (statsOn) {
    std::memset(motionStats, 0, sizeof motionStats);
    motionStats[2] = 1;
    float const fn = static_cast<float>(motion.n);
    Put<float>(motionStats + 4, Deviation(motion.sumA, motion.sumA2, fn));
    Put<float>(motionStats + 8, motion.maxA);
    Put<float>(motionStats + 12, motion.minA);
    Put<float>(motionStats + 16, Deviation(motion.sumW, motion.sumW2, fn));
    Put<float>(motionStats + 20, motion.maxW);
    Put<float>(motionStats + 24, motion.minW);
    uint64_t const g = motion.n;
    // A frame without motion samples gets zeros and not 0 divided by 0.
    float const mean[3] = {g ? motion.gravity[0] / fn : 0, g ? motion.gravity[1] / fn : 0, g ? motion.gravity[2] / fn : 0};
    Put<uint32_t>(motionStats + 28, Orientation(mean, g));
  }
  if (lensValues) {
    // The position group: means of the frame's steps, divided signed.
    Put<int32_t>(lensValues + 0x204, n ? static_cast<int32_t>(acc.sumP / static_cast<float>(n) * 256.0f) : 0);
    Put<uint32_t>(lensValues + 0x208, static_cast<uint32_t>(Mean(acc.sumDistance, n)));
    Put<uint32_t>(lensValues + 0x20c, static_cast<uint32_t>(Mean(acc.sumEFL, n)));
    Put<uint32_t>(lensValues + 0x210, static_cast<uint32_t>(Mean(acc.sumOptical, n)));
    // Scaled by 65536: a mean of 30.5 is written as 1998848.
    Put<int32_t>(lensValues + 0x214,
                 n ? static_cast<int32_t>(acc.sumTemperature / static_cast<float>(n) * 65536.0f) : 0);
    // A factor of 0.256 in whole numbers: 1000 becomes 256. Multiplying first loses less to
    // truncation: 100 gives 25, whereas dividing first would give 0.
    uint32_t const ddf = static_cast<uint32_t>(Mean(acc.sumDDF, n) * 32 / 125);
    Put<uint32_t>(lensValues + 0x218, ddf);
    Put<uint32_t>(lensValues + 0x260, ddf);
    Put<uint32_t>(lensValues + 0x250, requestedMode);
    Put<uint32_t>(lensValues + 0x27c, ApsModeGet());
    Put<uint32_t>(lensValues + 0x29c, checks.status);
    Put<uint32_t>(lensValues + 0x2a0, static_cast<uint32_t>(Mean(acc.sumOL, n)));
    Put<uint32_t>(lensValues + 0x2b4, static_cast<uint32_t>(Mean(acc.sumCorrectedZ, n)));
    lensValues[0x2ed] = endStopDone;
  }
  ResetAccumulators();
}

namespace {

// The rows of a buffer (count at byte 2, rows of `size` from byte 4, each
// starting with its u64 time) up to time T into the host section; the
// rest move to the front. The number delivered.
size_t CutAt(uint8_t* buffer, uint8_t* section, size_t size, uint64_t T) {
  // The rows have to be in ascending time for the search below. With times 10, 20, 30 and T = 20
  // it finds 2, and the third row moves to the front.
  uint16_t const n = Get<uint16_t>(buffer + 2);
  if (n == 0 || Get<uint64_t>(buffer + 4) > T) return 0;
  size_t lo = 0, hi = n;  // the first row after T
  if (Get<uint64_t>(buffer + 4 + (n - 1) * size) <= T) {
    lo = n;
  } else {
    while (lo < hi) {
      size_t const mid = (lo + hi) / 2;
      if (Get<uint64_t>(buffer + 4 + mid * size) <= T)
        lo = mid + 1;
      else
        hi = mid;
    }
  }
  std::memcpy(section + 4, buffer + 4, lo * size);
  Put<uint16_t>(section + 2, static_cast<uint16_t>(lo));
  // The two areas can overlap, which memcpy does not allow.
  std::memmove(buffer + 4, buffer + 4 + lo * size, (n - lo) * size);
  Put<uint16_t>(buffer + 2, static_cast<uint16_t>(n - lo));
  return lo;
}

// A section's place when it lies wholly inside the host record and is
// 4-aligned, else null.
uint8_t* Section(uint8_t* host, size_t length, size_t word, size_t size) {
  size_t const at = sLCHostSections::Section(host, length, word, size);
  return at ? host + at : nullptr;
}

}  // namespace

// Returns a mask of what was delivered: 1 for the APS rows, 2 for the reduced rows, 4 for the
// statistics and 8 for the motion statistics. A section without a place in the host record is
// skipped, and its rows stay buffered for a later call.
int CLensCtrlApsDrv::Deliver(uint8_t* host, size_t length, uint64_t T) {
  if (!host) return 1;
  int delivered = 0;
  if (apsRowsOn && af) {
    if (uint8_t* s = Section(host, length, sLCHostSections::kApsWord, kApsSectionSize)) {
      if (CutAt(apsRows, s, kApsRowSize, T)) {
        Put<uint16_t>(s, 6);
        Put<uint32_t>(s + 61204, checks.status);
        delivered |= 1;
      }
    }
  }
  if (reducedOn && af) {
    if (uint8_t* s = Section(host, length, kReducedWord, kReducedSectionSize)) {
      if (CutAt(reducedRows, s, kReducedRowSize, T)) {
        Put<uint16_t>(s, 1);
        delivered |= 2;
      }
    }
  }
  if (statsOn) {
    if (uint8_t* s = Section(host, length, kMotionStatsWord, kMotionStatsSize)) {
      std::memcpy(s, motionStats, kMotionStatsSize);
      // Written after the copy, which would otherwise overwrite it.
      Put<uint16_t>(s, 4);
      delivered |= 8;
    }
    // Cleared even if it found no place, so no later call sends this frame's figures again.
    std::memset(motionStats, 0, sizeof motionStats);
  }
  if (statsOn && af) {
    if (uint8_t* s = Section(host, length, kStatsWord, kStatsSize)) {
      std::memcpy(s, stats, kStatsSize);
      Put<uint16_t>(s, 7);
      delivered |= 4;
    }
    std::memset(stats, 0, sizeof stats);
  }
  return delivered;
}
