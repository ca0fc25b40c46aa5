// The closed-loop focus servo of a lens whose actuator has a position
// system (APS) or a gravity-compensated open loop (GCOL): the run modes and
// how a requested mode becomes the mode in use, one servo step per 1 ms
// sample (`RunAps`), start and stop, controller selection through the
// focus model driver, targets, the filtered lens temperature, the
// actuator's inner-loop state machine and its settle check, the thermal
// shutdown that forces the backup mode, and each frame's sample rows and
// statistics for the host.
//
// The lens control driver (`CLensCtrlDrv`) owns one per channel; every
// operation runs on the lens controller's task, so nothing here locks.
//
// Units: positions, targets and offsets in 1/256 of the actuator's
// micrometre; drive values are the actuator's own (-1023 ... 1023).
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/aps_model_drv.h"
#include "camera/lens_aps_offset.h"
#include "camera/lens_aps_startup.h"
#include "camera/lens_inner_loop.h"
#include "yomble/object.h"

class CAutoFocusDevice;
class CImageSensor;
class CLensService;
struct sMotionDataMeta;

// What the actuator's thermal-shutdown check compares from one sample to
// the next.
struct sApsCalData;

struct sAFTSDDetectionVar {
  uint8_t detected;
  int16_t e, w, hallX, hallY;
  float temperature, previousTemperature;
  uint32_t previousHall, previousEW;
  int32_t previousOisX, previousOisY, previousAps;
  uint8_t previousValid;
};

// What a stabilised lens's sample read from its stabiliser: the Hall pair,
// the raw drive, the position and the position without the device's
// correction (1/256 um).
struct sApsOisReading {
  int16_t hallX, hallY, rawX, rawY;
  int32_t posX, posY, uncorrectedX, uncorrectedY;
};

class CLensCtrlApsDrv : public CObject {
 public:
  // Run modes (`eLCAbsolutePositionSystemMode`).
  enum : uint32_t {
    kModeOff = 0,
    kModeClosedLoop = 1,
    kModeRaw = 2,
    kModeDistance = 3,
    kModeRaw4 = 4,
    kModeNoDrive = 5,
    kModeBackup = 6,
    kModeVelocityOL = 7,
    kModeAuto = 8,
    kModeKeepVelocityOL = 9,
  };
  // Inner-loop machine states.
  enum : uint32_t {
    kIdle = lensinner::kIdle,
    kIdleEnabled = lensinner::kIdleEnabled,
    kOpen = lensinner::kOpen,
    kClosed = lensinner::kClosed,
    kSettling = lensinner::kSettling
  };
  static constexpr int32_t kTargetLimit = 256000;
  static constexpr int32_t kTsdOffsetLimit = 5120;
  static constexpr float kFilterFactor = 0.0062831854f;  // 1 Hz at 1 kHz
  static constexpr size_t kRows = 510, kApsRowSize = 120, kReducedRowSize = 12;
  static constexpr size_t kApsSectionSize = 61208, kReducedSectionSize = 6124, kStatsSize = 40;
  static constexpr uint32_t kStatusTsd = 0x400;
  // The driver's debug level at which initialisation prints the
  // actuator's and the model driver's information.
  static constexpr int kInfoLevel = 50;
  static constexpr size_t kReducedWord = 0xf4, kStatsWord = 0xdc, kMotionStatsWord = 0xd8, kMotionStatsSize = 32;

  CLensCtrlApsDrv(char const* name, CObject* parent, CAutoFocusDevice* af, CImageSensor* sensor,
                  unsigned int channel, CLensService* service);
  ~CLensCtrlApsDrv() override;

  // The inner-loop machine for an actuator with APS and an inner loop.
  int ApsInit(bool innerLoop);
  // Loads the calibration (null: APS, or GCOL, disabled for the channel)
  // and resets every servo state.
  void ApsInitParameter(sApsCalData const* cal);
  void ApsStart(bool keepTarget);
  void ApsStop();
  // Modes 0-9; anything above 9 is refused with 1 (nothing changes).
  int ApsModeSet(uint32_t mode);
  uint32_t ApsModeGet() const;
  uint32_t ApsRequestedModeGet() const { return requestedMode; }
  void ApsAutoModeUpdate(uint32_t requested);
  // The backup switch: the offset-estimator words cleared; with force, or
  // with the automatic mode pending, the run mode becomes the backup
  // (unless it already is); both start-up checks end (done) and the
  // stability monitor and offset correction stop.
  void APSDoModeSwitch(bool force);
  // The offset correction scheme (0-4): which of the end-stop search, the
  // stability monitor, the offset calculation and correction and the
  // sensor check run; every state reset to its defaults. Another number
  // switches everything off (logged).
  void ApsOffsetSelectCorrMode(uint32_t scheme);
  uint32_t ApsOffsetSchemeGet() const { return scheme; }
  bool MonitorEnabled() const { return monitorOn != 0; }
  bool OffsetCalculationEnabled() const { return estimator.calculation; }
  bool OffsetCorrectionEnabled() const { return estimator.correction; }
  // The host's scheme (command 46): 0, or 1 without a position system.
  int ApsOffsetCorrModeSet(uint32_t scheme);
  // The host's offset-estimation record (44 bytes, command 43: scheme,
  // forced backup, end-stop search armed, valid-sample limit, offset limit
  // x 256, the sensor margins, the search's maximum, first-command and
  // settle samples, step and variance threshold x 256) and its read-back
  // (command 44: the same fields, the limits truncated to whole units).
  // 0, or 1 (nothing changed or written) without a position system.
  static constexpr size_t kOffsetRecordSize = 44;
  int ApsOffsetCalParamSet(uint8_t const* record);
  int ApsOffsetCalParamGet(uint8_t* out) const;
  // Offset correction (on also switches the calculation on), offset
  // calculation alone, the forced backup mode; each clears the initial
  // status bit when switched on.
  void EnableOffsetCorrection(bool on);
  void ApsOffsetCalculationEnable(bool on);
  void ApsOffsetForceBackupMode(bool on);
  // The monitor's trace level (property 0x562).
  void MonitorTraceSet(uint32_t level) { estimator.trace = level; }
  // The step trace (property 0x550); switched on, the model driver's and
  // the actuator's information lines.
  void ApsVerboseFlag(bool on);
  uint32_t ApsVerboseGet() const { return trace; }
  // The control architecture word (property 0x56a), re-applied by the
  // selected controller; nothing without a model driver.
  void ApsControlArchSet(uint32_t arch);
  // The inner loop's gain override (property 0x56d, 1/256 units), applied
  // at once as gain / 256 when there is an actuator.
  void ApsILGainSetManual(uint32_t gain);
  bool GainOverridden() const { return gainOverride != 0; }
  CApsOffsetEstimator const& OffsetEstimator() const { return estimator; }
  // The start-up checks (armed by the scheme, run by the servo step).
  CApsStartupChecks& StartupChecks() { return checks; }
  // The module's gel flag (its calibration's no-ARC byte for the search).
  bool GelModule() const { return noArc != 0; }
  CApsStartupChecks const& StartupChecks() const { return checks; }
  // The 60-byte start-up statistics record: 0, or 1 (nothing copied)
  // without a position system or a place to copy to.
  int ApsStartupCalStatsGet(uint8_t* out) const;
  // 0, or 1 for a version above 22 or without a model driver.
  int ApsSelectController(uint32_t version);
  void ApsSelectControllerRunTime();
  void ApsPositionSet(int32_t position);
  void ApsDistanceSet(int32_t distance);
  // The focus move's targets (closed and open loop), each clamped.
  void TargetsSet(int32_t closedLoop, int32_t openLoop);
  void ApsILGainSet(uint32_t gain);
  // The hold value of modes 2 and 4.
  void ApsRawHoldSet(int16_t value) { holdValue = value; }
  int16_t ApsRawHold() const { return holdValue; }
  int32_t OpenLoopBase() const { return olBase; }
  // The inner loop's gain for the temperature at a target (1/256 um).
  void ApsTemperatureGainFor(int32_t target);
  // The host's raw drive: unless the mode in use is 2, 4 or 9 it becomes 2
  // (directly, without the mode update's set-up); the hold value stored.
  void ApsActuatorSet(int16_t value);
  // The test disturbances on the measured position (output) or the drive
  // (input), each on its own (unclamped): setting one keeps the other.
  void ApsOutputDisturbanceSet(int32_t v) { outputDisturbance = v; }
  void ApsInputDisturbanceSet(int32_t v) { inputDisturbance = v; }
  // The actuator's raw drive; 1 (nothing written) without APS or GCOL.
  int ApsActuatorGet(int16_t* value);
  // The readback of the last servo step: measured position, the
  // actuator's height estimate, its raw E and W, the filtered temperature
  // x 256 (truncated); the auxiliary word and the stabilisation position
  // are 0 (no actuator here has the word, no stabiliser is served).
  struct sLCApsPosition {
    int32_t position, zEstimate;
    int16_t rawE, rawW;
    uint32_t reserved[2];
    uint32_t aux;
    int32_t temperature;
    int32_t oisX, oisY;
  };
  static_assert(sizeof(sLCApsPosition) == 36, "nine words");
  void ApsPositionGet(sLCApsPosition* out) const;
  // The last step's object distance and optical focus position.
  void ApsDistanceGet(int32_t* distance, int32_t* optical) const {
    if (distance) *distance = snapshot.distance;
    if (optical) *optical = snapshot.optical;
  }
  // Forwarded to the actuator: its focal length (16.16), an overwritten
  // focus offset, the search limits (each needs APS or GCOL), the raw
  // offsets of a recalibration (APS; the temperature in 1/256 degree).
  // 0, or 1 with nothing done when the actuator lacks what it needs.
  int ApsGetEFL(uint32_t* efl);
  int ApsFocusOffsetOverwrite(int32_t offset, bool flag);
  int AFSearchLimitsSet(uint32_t nearLimit, uint32_t farLimit);
  int ApsRawOffset(int16_t w, int16_t e, int16_t temperature256, int16_t dac, int32_t oisX, int32_t oisY);
  void ApsUpdateTemperatureDisturbanceEst(float t);
  // A motion sample: the acceleration and rotation magnitudes and the
  // gravity of the frame's motion statistics, the in-motion countdown, and
  // the gravity Z for the controller. Form-0 samples are not read.
  void ApsMotionDataProcess(sMotionDataMeta const* sample);
  uint32_t MotionCountdown() const { return motionCountdown; }
  // One servo step (the caller's sample of the run mode in use).
  // With `focusSamples` the step publishes its focus sample (coil current,
  // the stabiliser's raw drive b1 and b2, the crosstalk value, the time,
  // the focal length and the optical focus position) in the lens
  // service's focus sample ring of this channel, for the adjacent lens.
  void RunAps(uint32_t mode, int32_t oisX, int32_t oisY, float adjacentCurrent, int16_t rawW, int16_t rawE,
              uint64_t time, CLensService* focusSamples = nullptr, int16_t b1 = 0, int16_t b2 = 0);
  // The sample handlers: a lens without a stabiliser (it compensates the
  // crosstalk of lens 0 from lens 0's newest stabiliser and focus samples
  // in the lens service), and the position half of one with a stabiliser
  // (its reading given), which also watches for a thermal shutdown.
  void I2CEventApsOnly(uint64_t time);
  void I2CEventApsOis(uint64_t time, sApsOisReading const& reading);
  int DetectTSDEvent(sApsOisReading const& reading);
  sAFTSDDetectionVar const& TsdRecord() const { return tsd; }
  // A test hook: the next sample handles a shutdown as if detected.
  void SimulateThermalShutdown() { tsdSimulated = 1; }

  // The inner loop: events 2 (on) and 4 (off); 0, 0xFFFFFFFF when the
  // machine's queue is full, 0 without a machine.
  uint32_t ApsInnerLoopSet(bool on);
  void ApsInnerLoopCheckSettle(bool force);
  uint32_t ApsInnerLoopEnable();
  uint32_t ApsInnerLoopDisable();
  uint32_t ApsInnerLoopClose();
  uint32_t InnerLoopState() const;

  // Frame close and delivery (the lens metadata): the statistics and the
  // means of the frame lens values' position group; the rows cut at the
  // frame-sync time T, each section written only inside the host record.
  void EnableRows(bool aps, bool reduced, bool stats) {
    apsRowsOn = aps, reducedOn = reduced, statsOn = stats;
  }
  void CloseFrame(uint8_t* lensValues);
  int Deliver(uint8_t* host, size_t length, uint64_t T);

  // Read-back.
  int32_t ClosedLoopTarget() const { return clTarget; }
  int32_t OpenLoopTarget() const { return olTarget; }
  int32_t ObjectDistance() const { return distance; }
  uint16_t LogicalFocus() const { return logicalFocus; }
  float FilteredTemperature() const { return filteredTemperature; }
  float LensTemperature() const { return lensTemperature; }
  // The image sensor's temperature, used from its first positive reading on.
  void SensorTemperatureSet(bool available, float t) { sensorTemperatureAvailable = available, sensorTemperature = t; }
  // A test script runs: its disturbances go into the rows.
  void ScriptRunningSet(bool on) { scriptRunning = on; }
  // The factory focus sync: while the driver asks for it (its flag set and
  // the image sensor in its factory condition), a mode change moves the
  // lens again to its logical position through the driver.
  bool (*factorySync)(void* context) = nullptr;
  void (*modeChanged)(void* context, uint16_t position) = nullptr;
  // A thermal shutdown puts the lens's stabiliser in its safe state through
  // the driver once the focus side is in its backup, before the actuator is
  // set up and started again.
  void (*safeStateEnter)(void* context) = nullptr;
  void* modeChangeContext = nullptr;
  int32_t LastPosition() const { return snapshot.z; }
  int32_t LastOutput() const { return lastOutput; }
  int32_t DriveOffset() const { return driveOffset; }
  int32_t TsdOffset() const { return tsdOffset; }
  uint32_t TsdCount() const { return tsdCount; }
  uint32_t StatusFlags() const { return checks.status; }
  bool ForcedBackup() const { return forcedBackup != 0; }
  uint64_t Steps() const { return steps; }
  uint16_t ApsRowCount() const;
  uint16_t ReducedRowCount() const;
  uint8_t const* ApsRows() const { return apsRows; }
  CApsModelDrv* Model() const { return model; }
  void* InnerLoopMachine() const { return fsm; }
  // Calls the servo made on the actuator (for tests): bias, ARC, source,
  // controller selections at run time.
  uint32_t setupCalls = 0;
  uint8_t arcInUse = 0, autoPending = 0, backupNeeded = 0;
  uint8_t endStopDone = 0;
  uint32_t trace = 0;

 private:
  struct sAccumulators {
    uint64_t n;
    float sumP, sumP2, maxP, minP, sumE, sumE2, maxAbsE, sumMeasured, sumW, sumRawE, sumCurrent, sumTemperature;
    uint8_t closedLoop;
    int64_t sumDistance, sumOL, sumCorrectedZ, sumOptical, sumEFL, sumDDF;
  };
  void ResetAccumulators();
  struct sMotionAccumulators {
    uint64_t n;
    float sumA, sumA2, maxA, minA, sumW, sumW2, maxW, minW;
    float gravity[3];
  };
  sMotionAccumulators motion{};
  uint8_t motionStats[kMotionStatsSize] = {};
  uint32_t motionCountdown = 1;
  uint64_t motionSamples = 0;
  float accelerationSquared = 0, keptMaxA = 0, keptMaxW = 0, gravityZ = 0;
  float currentA = 0, currentW = 0;  // the latest sample's magnitudes
  void ResetState();
  void Accumulate(uint32_t mode, int32_t z, int32_t ol, int32_t corrected, int32_t optical);
  void WriteRows(uint64_t time, int32_t z, int32_t clamped, int32_t corrected);
  void PostEvent(int event);
  void ThermalShutdown();

  CAutoFocusDevice* af;
  CImageSensor* sensor;
  CLensService* service;
  uint32_t channel;
  CApsModelDrv* model = nullptr;
  void* fsm = nullptr;
  uint32_t mode = 0;  // in use (mirrored into the lens service)
  uint32_t requestedMode = 0;
  int32_t clTarget = 0, olTarget = 0, distance = 25600;
  uint8_t positionCommanded = 0;
  int32_t outputDisturbance = 0, inputDisturbance = 0;
  float lensTemperature = 25.0f, filteredTemperature = -200.0f;
  bool sensorTemperatureAvailable = false, scriptRunning = false;
  float sensorTemperature = 25.0f;
  void RefreshTemperature();
  struct {
    int32_t z, optical, distance, ol, zEstimate;
    int16_t rawW, rawE, raw;
  } snapshot{};
  int32_t driveOffset = 0, residual = 0, lastOutput = 0, lastDrive = 0;
  uint64_t steps = 0;
  // The closed-loop reference block.
  int32_t reference = 0, olBase = 0, startReference = 0;
  uint32_t countdown = 0;
  uint8_t firstSample = 0;
  int16_t holdValue = 0;
  uint16_t logicalFocus = 0;
  float appliedGain = 0;
  uint8_t gainOverride = 0;
  float gainOverrideValue = 0;
  uint8_t controllerPresent = 0, ffwd = 0;
  uint8_t forcedBackup = 0;
  // The start-up checks, which hold the status word the offset
  // estimation shares, and the scheme's switches.
  CApsStartupChecks checks;
  uint32_t scheme = 0;
  uint8_t monitorOn = 0;
  CApsOffsetEstimator estimator;
  // One monitor sample when the monitor is on; acts on what it reports.
  void ApsUpdateStabilityMonitor(int32_t target, int32_t zg, int32_t z, int valid);
  void EndMonitorAndChecks();
  // From the calibration: no ARC during the end-stop search, its coarse
  // step and direction, the offset estimate's limit (um).
  uint8_t noArc = 0, coarseStep = 0, searchUp = 0;
  float offsetLimit = 40.0f;
  void ResetStartupChecks(bool clearDone);
  uint16_t settleCounter = 0;
  // Thermal shutdown.
  sAFTSDDetectionVar tsd{};
  uint32_t tsdCount = 0;
  uint8_t tsdSeen = 0, tsdSimulated = 0, tsdHandled = 0;
  int32_t tsdOffset = 0;
  // Rows and statistics.
  uint8_t apsRowsOn = 0, reducedOn = 0, statsOn = 0;
  sAccumulators acc{};
  uint8_t stats[kStatsSize] = {};
  uint8_t apsRows[kApsSectionSize] = {};
  uint8_t reducedRows[kReducedSectionSize] = {};
};
