// The stabilisation servo's own arithmetic, apart from the device and the
// driver's modes: the lens shift that cancels a rotation (and its rate),
// the hard stops with the contact-stop buffer and the gravity-offset
// constraints, the third-order low-pass estimate of the external
// disturbance (gravity sag), and the settling estimator with its running
// statistics. Positions, targets and stops are in 1/256 um.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/lens_ois_stats.h"
#include "camera/motion_service.h"
#include "camera/stabilisation_math.h"

class COisModelDrv;
class DegradedOISMode;
class COisDevice;

// What one servo step did: the position it controlled on (with the output
// disturbance), the command of the law (with the input disturbance) and
// the drive the device applied (1/256 um).
struct sOisStepResult {
  bool ran;  // false: no control step in this mode
  int32_t positionX, positionY;
  int32_t commandX, commandY;
  int32_t driveX, driveY;
};

// One servo step's row for the host (80 bytes when laid out).
struct sOisSampleRow {
  uint64_t time;
  int32_t targetX, targetY;
  int16_t hallX, hallY, rawX, rawY;
  int32_t positionX, positionY;
  int16_t status;
  uint32_t words[10];
  int16_t supply;
};

// One motion sample as the host reads it (100 bytes, little-endian): u64
// ISP time code at 0, u64 sample time at 8, u16 form at 16, then by form.
// Form 2: u16 sample byte 0 at 20 (22 stays 0: the sample carries no
// second word there); the attitude w, x, y, z at 24-36 and the predicted
// attitude at 52-64 as i32 x 2^30; gravity at 40-48, acceleration at
// 68-76, bias at 84 and rotation at 88-96 as i32 x 65536; bit 0 of the
// acceleration flag at 80. Form 0: the sample's 64 raw bytes at 20. Any
// other form carries its header only. Values truncated and saturated.
struct sCIspMotionDataSample {
  static constexpr size_t kSize = 100;
  uint8_t bytes[kSize];
};

struct sOisHardStops {
  int32_t xMax = 25600, xMin = -25600, yMax = 25600, yMin = -25600;
};

class CLensCtrlOisDrv {
 public:
  static constexpr int32_t kLimit100 = 25600;
  static constexpr int32_t kGravityMargin = 18688;  // 73 um
  static constexpr int kSettleSamples = 15;

  // Focal length in 1/256 um: the focus actuator's EFL (16.16 mm) when not
  // 0, else by the sensor's project.
  static double FocalLength(uint32_t efl1616, uint32_t project);
  // -f m5/m8, -f m2/m8 of the rotation (aligned first when `align` is
  // given), truncated; 0 when |m8| < 1e-8.
  static void OisMotionDataToTarget(double const* align, _sQuaternion q, double f, int32_t* x, int32_t* y);
  // The target rate of the rotation since the previous input (which q
  // becomes): increments over dt, or x 200 when |dt| <= 1 ms.
  void DegOisMotionDataToTargetRates(double const* align, _sQuaternion q, double f, float* rx, float* ry,
                                     double dtSeconds);

  // The stops clipped to +-100 um when asked, the dynamic margins (X upper,
  // X lower, Y upper, Y lower) pulled in when given.
  static sOisHardStops HardStops(sOisHardStops device, int32_t const* margins, bool limitTo100);
  static void OisGravityOffsetConstrained(sOisHardStops const& s, int32_t* x, int32_t* y);
  void OisGravityOffsetConstrainedVideo(sOisHardStops const& s, int32_t* x, int32_t* y) const;

  // The servo's mode and targets (the model driver, when given, takes the
  // mode and has its oscillation detection reset). Modes above 9 are
  // refused with status 1 and an "ERR:" line, the mode kept; in the safe
  // state every request becomes 0; 3 first commands (0, 0). `changed`
  // (when given) tells whether the mode was stored: a request for the mode
  // in use changes nothing (3 only commands the centre again).
  explicit CLensCtrlOisDrv(COisModelDrv* model = nullptr, COisDevice* device = nullptr);
  ~CLensCtrlOisDrv();
  // The servo's state as it is made and as a suspend leaves it: boost off
  // (the device's boost supply with it), mode 4, no dynamic margins, the
  // trace word, the adjacent lens, targets, residual, test disturbances,
  // commanded flag, adjacent sums, camera alignment, gravity offsets, the
  // last mode-9 target, the disturbance filter and the safe state cleared;
  // the video filter's workers started again, the attitudes at identity,
  // the mode-9 limit 12800; the settling estimator idle with both settle
  // times 15, its statistics and the settle request cleared. The
  // contact-stop buffer, the detection flags and ESD recovery are kept.
  void OisInitParameter();
  CLensCtrlOisDrv(CLensCtrlOisDrv const&) = delete;
  CLensCtrlOisDrv& operator=(CLensCtrlOisDrv const&) = delete;
  int OisModeSet(uint32_t mode, bool* changed = nullptr);
  uint32_t OisModeGet() const { return mode; }
  void SetSafeState(bool v) { safeState = v; }
  bool SafeState() const { return safeState; }

  // A temporary switch (the lens controller's data input): only 8 and 1
  // take effect at once; returns true when the 50 ms settling timer is to
  // start (false for a switch to the mode in use). Exit returns to the
  // mode before; true when the device is to go to standby (0 or 4).
  bool OisModeSwitchEnter(uint32_t mode);
  int debugLevel = 0;  // the driver's debug level
  // The stabiliser's trace word (property 0x520): non-zero traces each
  // step, bit 1 (2) also each motion sample.
  uint32_t trace = 0;
  bool OisModeSwitchExit();
  uint32_t PreviousMode() const { return previousMode; }
  bool SwitchInProgress() const { return switching; }
  bool SwitchSettling() const { return switchSettling; }
  void SwitchSettled() { switchSettling = false; }
  // Boost 1 makes video stabilisation keep the still gravity margin. The
  // device's boost supply follows the mode: on when it leaves 0, off when
  // it returns to 0.
  void OisBoostModeSet(uint32_t b);
  uint32_t OisBoostModeGet() const { return boost; }
  // The settle request (the driver's property): the next motion sample in
  // mode 1 or 8 arms the estimator.
  void SettleRequest() { settleRequest = true; }
  // The degraded-stabilisation model (null: none). Outside modes 4, 5 and
  // 9 it gets every motion sample's target rates and offset; in mode 8, or
  // with the degraded mode forced, its output is the target.
  void SetDegradedModel(DegradedOISMode* m) { degradedModel = m; }
  // Motion data stopped: once a motion sample was seen, more than 30 ms of
  // ISP time `t` since the last one (or since the last stop) centres the
  // target and restarts the measure at t; true then.
  bool MotionStopped(uint64_t t);
  void SetDegradedForced(bool on) { degradedForced = on; }
  bool DegradedForced() const { return degradedForced; }

  // The lens shift's focal length (1/256 um) and the camera alignment
  // (null: none), as the driver finds them for its module.
  void SetFocalLength(double f) { focal = f; }
  void SetAlignment(double const* m9);
  void SetGravityOffset(int32_t x, int32_t y) { gravity[0] = x, gravity[1] = y; }
  int32_t GravityX() const { return gravity[0]; }
  int32_t GravityY() const { return gravity[1]; }
  // The test disturbances (each setter clears the other pair).
  void OisOutputDisturbanceSet(int32_t x, int32_t y);
  void OisInputDisturbanceSet(int32_t x, int32_t y);
  // Oscillation detection (calibration bits 6 and 7) and its recovery.
  void SetDetection(bool enabled, bool dynamicBuffer) { esEnabled = enabled, esDynamic = dynamicBuffer; }
  void SetEsdRecovery(bool on) { esdRecovery = on; }
  void SetDynamicBuffer(bool on) { esDynamic = on; }
  // The test disturbances (output X, Y, input X, Y) for the rows.
  int32_t OutputDisturbance(int axis) const { return outDist[axis & 1]; }
  int32_t InputDisturbance(int axis) const { return inDist[axis & 1]; }
  bool DynamicBuffer() const { return esDynamic; }
  bool EsdRecovery() const { return esdRecovery; }

  // Targets from a motion sample (form 2: the predicted attitude; form 0
  // is ignored): modes 1 and 8 the rotation since the reference plus the
  // gravity offset (held at 0 while a settle is measured), 5 the adaptive
  // filter's residual plus the video offset, 9 as 5 bounded to the mode-9
  // limit; then the target clamped into the stops.
  void OisMotionDataProcess(sMotionDataMeta const* sample);
  // One position sample: the law on the target, the device moved, the
  // disturbance estimate, residual and settling updated. In the safe
  // state the law's safe-state step replaces it; in mode 0 only the
  // estimate runs (and becomes the gravity offset); mode 4 does nothing.
  sOisStepResult OisControlStep(int32_t posX, int32_t posY);
  // The stops in use now (100 um clip by the mode's rule).
  sOisHardStops StopsInUse() const;
  // The device's stops as the host reads them: not the video ones, the
  // unclamped travel, the dynamic buffer applied.
  sOisHardStops EndStops() const { return HardStops(DeviceStops(false, true), Margins(), false); }
  // The target, clamped into the stops (the 100 um clip in modes 1 and 8).
  void OisPositionSet(int32_t x, int32_t y);
  void SetDeviceStops(sOisHardStops s) { deviceStops = s; }
  int32_t TargetX() const { return target[0]; }
  int32_t TargetY() const { return target[1]; }
  int32_t RequestedX() const { return requested[0]; }
  int32_t RequestedY() const { return requested[1]; }
  bool TargetCommanded() const { return commanded; }

  // The frame's rows: a u16 count at byte 2, rows of 80 bytes from byte 8,
  // at most 510 (a full section takes no more; returns 1).
  static constexpr size_t kRows = 510, kRowSize = 80, kSectionSize = 8 + kRows * kRowSize;
  int WriteRow(sOisSampleRow const& r);
  uint16_t RowCount() const;
  uint8_t const* Rows() const { return rows; }
  void ClearRows();
  // The rows stamped up to T into a host section of kSectionSize bytes
  // (type 4, the count at byte 2, rows from byte 8); later rows stay for
  // the next frame. The number delivered.
  size_t DeliverRows(uint8_t* section, uint64_t T);

  // The frame's motion rows, 100 bytes each, at most 110, each with its
  // 28-byte companion (the three adaptive-bandwidth workers' bandwidths
  // x 256 when the row was taken, then zeros). A full buffer takes no
  // more (returns 1).
  static constexpr size_t kMotionRows = 110, kMotionRowSize = sCIspMotionDataSample::kSize, kCompanionSize = 28;
  static constexpr size_t kMotionRowsAt = 40808, kCompanionsAt = 51808;
  static void MotionRow(sMotionDataMeta const* record, sCIspMotionDataSample* row);
  int WriteMotionRow(sMotionDataMeta const* record);
  uint16_t MotionRowCount() const { return motionCount; }
  // The motion rows stamped (ISP time code) up to T into the host section
  // (rows at 40808, companions at 51808, the count at byte 4); later rows
  // stay. The number delivered.
  size_t DeliverMotionRows(uint8_t* section, uint64_t T);

  // Up to 100 um: the buffer becomes um x 256 (returns 0); above: refused
  // with its line (returns 1), the buffer kept.
  int OisContactStopValueSet(uint32_t um);
  uint32_t OisContactStopValueGet() const { return uint32_t(contactStop / 256); }

  // One sample of pos - drive per axis; the estimate truncated, then
  // clamped into the stops given.
  void OisUpdateExternalDisturbanceEst(int32_t posX, int32_t posY, int32_t driveX, int32_t driveY,
                                       sOisHardStops const* stops);
  // The adjacent lens's position (1/256 um, set by the lens controller);
  // each control step adds |position - the adjacent position of ten steps
  // before| to a sum per axis. The mean is 0 before any step.
  void SetAdjacent(int32_t x, int32_t y) { adjacentNow[0] = x, adjacentNow[1] = y; }
  uint32_t AdjacentSum(int axis) const { return adjacentSum[axis & 1]; }
  uint32_t AdjacentCount() const { return adjacentCount; }
  uint32_t AdjacentMean(int axis) const { return adjacentCount ? adjacentSum[axis & 1] / adjacentCount : 0; }
  int32_t EstimateX() const { return estimate[0]; }
  int32_t EstimateY() const { return estimate[1]; }
  void ResetDisturbance();

  // Settling after a request: arm with the start amplitudes, then one call
  // per step; the count at completion (0 before), then the statistics.
  void ArmSettling(int32_t startX, int32_t startY);
  bool SettlingArmed() const { return armed && !done; }
  uint32_t OisSettlingEstimator(int32_t x, int32_t y);
  void OisUpdateSettlingStats();
  // The servo's part of the frame statistics record.
  void SettleStats(sLCOisSettleStats* out) const;
  uint32_t SettleTime(int axis) const { return settleTime[axis]; }
  uint32_t Settles() const { return settles; }

 private:
  bool LimitTo100() const;
  sOisHardStops DeviceStops(bool video, bool unclamped) const;
  int32_t const* Margins() const { return esDynamic ? margins : nullptr; }

  COisModelDrv* model;
  COisDevice* device;
  uint32_t mode = 4, previousMode = 4, boost = 0;
  bool switching = false, switchSettling = false, settleRequest = false;
  bool esEnabled = false, esDynamic = false, esdRecovery = false;
  int32_t margins[4]{};
  double focal = 1689600.0;
  bool aligned = false;
  double alignment[9]{};
  int32_t gravity[2]{}, last9[2]{}, residual[2]{}, outDist[2]{}, inDist[2]{};
  int32_t limit9 = 12800;
  _sQuaternion reference{1, 0, 0, 0}, gap{1, 0, 0, 0}, filterState{1, 0, 0, 0};
  ABWC_WorkerStruct workers{};
  bool haveSample = false;
  uint64_t lastIsp = 0, lastSampleUs = 0;
  bool safeState = false, commanded = false;
  sOisHardStops deviceStops{};
  int32_t target[2]{}, requested[2]{};
  int32_t contactStop = 18688;
  uint8_t rows[kSectionSize] = {};
  uint8_t motionRows[kMotionRows * kMotionRowSize] = {};
  uint8_t companions[kMotionRows * kCompanionSize] = {};
  uint16_t motionCount = 0;
  _sQuaternion previous{1, 0, 0, 0};
  DegradedOISMode* degradedModel = nullptr;
  static constexpr unsigned kAdjacentDelay = 10;
  int32_t adjacentNow[2]{};
  int32_t adjacentLine[2][kAdjacentDelay]{};
  unsigned adjacentAt = 0;
  uint32_t adjacentSum[2]{}, adjacentCount = 0;
  bool degradedForced = false;
  double hx[2][3]{}, hy[2][3]{};  // three past inputs and outputs per axis
  int32_t estimate[2]{};
  // Settling.
  bool armed = false, done = false;
  int32_t window = 640;
  int first[2] = {-1, -1};
  uint32_t n = 0;
  uint32_t startAmp[2]{}, finalAmp[2]{}, settleTime[2]{};
  uint32_t settles = 0;
  uint64_t sums[6]{};
  float means[6]{};
  uint32_t maxima[6]{};
};
