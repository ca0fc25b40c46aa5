// The stabilisation servo's own arithmetic, apart from the device and the
// driver's modes: the lens shift that cancels a rotation (and its rate),
// the hard stops with the contact-stop buffer and the gravity-offset
// constraints, the third-order low-pass estimate of the external
// disturbance (gravity sag), and the settling estimator with its running
// statistics. Positions, targets and stops are in 1/256 um.
#pragma once

#include <cstdint>

#include "camera/lens_ois_stats.h"
#include "camera/motion_service.h"

class COisModelDrv;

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
  // state every request becomes 0; 3 first commands (0, 0).
  explicit CLensCtrlOisDrv(COisModelDrv* model = nullptr) : model(model) {}
  int OisModeSet(uint32_t mode);
  uint32_t OisModeGet() const { return mode; }
  void SetSafeState(bool v) { safeState = v; }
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

  // Up to 100 um: the buffer becomes um x 256 (returns 0); above: refused
  // with its line (returns 1), the buffer kept.
  int OisContactStopValueSet(uint32_t um);
  uint32_t OisContactStopValueGet() const { return uint32_t(contactStop / 256); }

  // One sample of pos - drive per axis; the estimate truncated, then
  // clamped into the stops given.
  void OisUpdateExternalDisturbanceEst(int32_t posX, int32_t posY, int32_t driveX, int32_t driveY,
                                       sOisHardStops const* stops);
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
  COisModelDrv* model;
  uint32_t mode = 4;
  bool safeState = false, commanded = false;
  sOisHardStops deviceStops{};
  int32_t target[2]{}, requested[2]{};
  int32_t contactStop = 18688;
  uint8_t rows[kSectionSize] = {};
  _sQuaternion previous{1, 0, 0, 0};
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
