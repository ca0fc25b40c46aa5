// The stabilisation servo's arithmetic: the lens shift of a rotation
// against an independent rotation of the optical axis, the rate form, the
// stops and gravity constraints, the contact-stop buffer, the disturbance
// low-pass against its difference equation, and the settling estimator.
#include "camera/lens_ctrl_ois.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "actuator_devices/stage_plant.h"
#include "camera/nvm_records.h"
#include "camera/ois_model_drv.h"
#include "camera/fakes/recorder.h"
#include "camera/ic_degraded_ois.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_inner_loop.h"
#include "camera/lens_service.h"
#include "camera/motion_capture_base.h"
#include "camera/power_supply.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "plant_actuator.h"
#include "stage_ois.h"

namespace {

using yomble::testing::Captured;

_sQuaternion AxisAngle(double ax, double ay, double az, double rad) {
  double const n = std::sqrt(ax * ax + ay * ay + az * az), s = std::sin(rad / 2) / n;
  return {std::cos(rad / 2), ax * s, ay * s, az * s};
}

// The three elements of the rotation matrix that the shift takes, written
// out in double (the stabilisation maths lays the matrix out transposed:
// m2 = 2(xz - wy), m5 = 2(yz + wx), m8 = 1 - 2(x^2 + y^2)).
void Independent(_sQuaternion q, double f, double* x, double* y) {
  double const m2 = 2 * (q.x * q.z - q.w * q.y), m5 = 2 * (q.y * q.z + q.w * q.x);
  double const m8 = 1 - 2 * (q.x * q.x + q.y * q.y);
  *x = -f * m5 / m8;
  *y = -f * m2 / m8;
}

TEST(CameraLensOis, TheTargetOfARotationMatchesTheOpticalAxis) {
  struct {
    double ax, ay, az, deg;
  } const cases[] = {{1, 0, 0, 0.5}, {0, 1, 0, -0.8}, {1, 1, 0, 1.2}, {0.3, -0.7, 0.2, 2.0}, {0, 0, 1, 5}};
  for (double f : {1013760.0, 1689600.0}) {
    for (auto const& k : cases) {
      _sQuaternion const q = AxisAngle(k.ax, k.ay, k.az, k.deg * 3.14159265358979 / 180);
      int32_t x = 0, y = 0;
      CLensCtrlOisDrv::OisMotionDataToTarget(nullptr, q, f, &x, &y);
      double wx, wy;
      Independent(q, f, &wx, &wy);
      EXPECT_NEAR(x, wx, 2.0) << k.deg;  // single-precision matrix: well under 0.01 um
      EXPECT_NEAR(y, wy, 2.0) << k.deg;
    }
  }
  // The axis turned sideways: no target.
  int32_t x = 5, y = 5;
  CLensCtrlOisDrv::OisMotionDataToTarget(nullptr, {0.5, 0.5, 0.5, 0.5}, 1013760, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The focal length by EFL or project.
  EXPECT_DOUBLE_EQ(CLensCtrlOisDrv::FocalLength(0, 13), 1013760.0);
  EXPECT_DOUBLE_EQ(CLensCtrlOisDrv::FocalLength(0, 88), 1013760.0);
  EXPECT_DOUBLE_EQ(CLensCtrlOisDrv::FocalLength(0, 14), 1689600.0);
  EXPECT_DOUBLE_EQ(CLensCtrlOisDrv::FocalLength(4 << 16, 13), 4 * 1000 * 256.0);
}

TEST(CameraLensOis, RatesAreIncrementsOverTimeOrTwoHundredTimesThem) {
  CLensCtrlOisDrv d;
  float rx, ry;
  d.DegOisMotionDataToTargetRates(nullptr, AxisAngle(1, 0, 0, 0.001), 1013760, &rx, &ry, 0.005);
  double wx, wy;
  Independent(AxisAngle(1, 0, 0, 0.001), 1013760, &wx, &wy);
  EXPECT_NEAR(rx, wx / 0.005, 1);
  EXPECT_GT(std::fabs(rx), 1000);
  d.DegOisMotionDataToTargetRates(nullptr, AxisAngle(1, 0, 0, 0.002), 1013760, &rx, &ry, 0.0005);
  EXPECT_NEAR(rx, wx * 200, 1);  // the same increment, under 1 ms apart
  EXPECT_NEAR(ry, 0, 1e-3);
}

TEST(CameraLensOis, StopsAndGravityOffsetsStayInside) {
  sOisHardStops const device{30000, -28000, 20000, -26000};
  sOisHardStops s = CLensCtrlOisDrv::HardStops(device, nullptr, true);
  EXPECT_EQ(s.xMax, 25600);
  EXPECT_EQ(s.xMin, -25600);
  EXPECT_EQ(s.yMax, 20000);
  int32_t const margins[4] = {1000, 2000, 3000, 4000};
  s = CLensCtrlOisDrv::HardStops(device, margins, false);
  EXPECT_EQ(s.xMax, 29000);
  EXPECT_EQ(s.xMin, -26000);
  EXPECT_EQ(s.yMax, 17000);
  EXPECT_EQ(s.yMin, -22000);
  // A target of (30000, -30000) against the default stops.
  s = CLensCtrlOisDrv::HardStops(sOisHardStops{}, nullptr, true);
  int32_t x = 30000, y = -30000;
  CLensCtrlOisDrv::OisGravityOffsetConstrained(s, &x, &y);
  EXPECT_EQ(x, 25600 - 18688);
  EXPECT_EQ(y, -25600 + 18688);
  CLensCtrlOisDrv d;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  EXPECT_EQ(d.OisContactStopValueSet(101), 1);
  EXPECT_NE(Captured().find("OIS contact stop offset of 101um not allowed (above max allowed of 100um)\n"),
            std::string::npos);
  EXPECT_EQ(d.OisContactStopValueGet(), 73u);
  EXPECT_EQ(d.OisContactStopValueSet(10), 0);
  EXPECT_NE(Captured().find("OIS contact stop buffer set to 10um offset\n"), std::string::npos);
  x = 30000, y = -30000;
  d.OisGravityOffsetConstrainedVideo(s, &x, &y);
  EXPECT_EQ(x, 25600 - 2560);
  EXPECT_EQ(y, -25600 + 2560);
  EXPECT_EQ(d.OisContactStopValueSet(100), 0);
  EXPECT_EQ(d.OisContactStopValueGet(), 100u);
}

TEST(CameraLensOis, TheDisturbanceEstimateFollowsASteadyOffset) {
  CLensCtrlOisDrv d;
  double in[3] = {}, out[3] = {};
  sOisHardStops const stops{5000, -5000, 5000, -5000};
  for (int i = 0; i < 4000; ++i) {
    d.OisUpdateExternalDisturbanceEst(3000 + 100, -9000, 100, 0, &stops);
    double const u = 3000;
    double const yv = 3.0812373014166297e-08 * (u + in[2]) + 9.24371190424988e-08 * (in[0] + in[1]) +
                      2.987433650055722 * out[0] - 2.974946132665442 * out[1] + 0.987512236110736 * out[2];
    in[2] = in[1], in[1] = in[0], in[0] = u;
    out[2] = out[1], out[1] = out[0], out[0] = yv;
    ASSERT_EQ(d.EstimateX(), int32_t(yv)) << i;
  }
  EXPECT_NEAR(d.EstimateX(), 3000, 30);
  EXPECT_EQ(d.EstimateY(), -5000);  // clamped into the stops
  d.ResetDisturbance();
  EXPECT_EQ(d.EstimateX(), 0);
}

TEST(CameraLensOis, SettlingTakesFifteenStepsAndKeepsItsStatistics) {
  CLensCtrlOisDrv d;
  d.ArmSettling(-5000, 3000);
  EXPECT_TRUE(d.SettlingArmed());
  // X enters the window at step 4 and stays; Y is inside from step 0.
  uint32_t r = 0;
  for (int i = 0; i < 15; ++i) {
    int32_t const x = i < 4 ? 2000 : 100;
    r = d.OisSettlingEstimator(x, i == 14 ? -50 : 10);
    if (i < 14) {
      EXPECT_EQ(r, 0u);
    }
  }
  EXPECT_EQ(r, 15u);
  EXPECT_FALSE(d.SettlingArmed());
  EXPECT_EQ(d.SettleTime(0), 4u);
  EXPECT_EQ(d.SettleTime(1), 15u);  // inside from the first step
  d.OisUpdateSettlingStats();
  // A second settle with X outside at the end.
  d.ArmSettling(1000, 1000);
  for (int i = 0; i < 15; ++i) r = d.OisSettlingEstimator(i == 14 ? 900 : 0, i < 2 ? 900 : 0);
  EXPECT_EQ(d.SettleTime(0), 15u);
  EXPECT_EQ(d.SettleTime(1), 2u);
  d.OisUpdateSettlingStats();
  sLCOisSettleStats s{};
  d.SettleStats(&s);
  EXPECT_EQ(d.Settles(), 2u);
  EXPECT_EQ(s.last[0], 15u);
  EXPECT_EQ(s.last[1], 1000u);
  EXPECT_EQ(s.last[2], 900u);
  // Means: settle time X (4 + 15) / 2 = 9, Y (15 + 2) / 2 = 8 -> 8.5.
  EXPECT_FLOAT_EQ(s.means[0], 8.5f);
  EXPECT_EQ(s.maxima[0], 15u);
  EXPECT_EQ(s.maxima[1], 5000u);
}

TEST(CameraLensOis, ModesAboveNineAreRefusedAndTargetsClamped) {
  COisModelDrv model("OisModel0", nullptr);
  CLensCtrlOisDrv d(&model);
  EXPECT_EQ(d.OisModeGet(), 4u);
  yomble::testing::CaptureLogger();
  struct {
    uint32_t mode;
    int status;
    uint32_t after;
  } const cases[] = {{1, 0, 1}, {10, 1, 1}, {0xFFFFFFFFu, 1, 1}, {9, 0, 9}, {0, 0, 0}, {6, 0, 6}};
  for (auto const& k : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(d.OisModeSet(k.mode), k.status) << k.mode;
    EXPECT_EQ(d.OisModeGet(), k.after) << k.mode;
    EXPECT_EQ(model.Mode(), k.after) << k.mode;
    EXPECT_EQ(Captured().find("ERR: ") != std::string::npos, k.status != 0) << k.mode;
  }
  // (30000, -30000): kept as requested, clamped to 100 um in mode 1, to the
  // device's stops in mode 6.
  d.SetDeviceStops({28000, -27000, 26000, -29000});
  d.OisModeSet(1);
  d.OisPositionSet(30000, -30000);
  EXPECT_EQ(d.RequestedX(), 30000);
  EXPECT_EQ(d.RequestedY(), -30000);
  EXPECT_EQ(d.TargetX(), 25600);
  EXPECT_EQ(d.TargetY(), -25600);
  EXPECT_TRUE(d.TargetCommanded());
  d.OisModeSet(6);
  d.OisPositionSet(30000, -30000);
  EXPECT_EQ(d.TargetX(), 28000);
  EXPECT_EQ(d.TargetY(), -29000);
  // Mode 3 commands (0, 0), again when already in it.
  d.OisModeSet(3);
  EXPECT_EQ(d.TargetX(), 0);
  d.OisPositionSet(500, 500);
  d.OisModeSet(3);
  EXPECT_EQ(d.TargetX(), 0);
  EXPECT_EQ(d.OisModeGet(), 3u);
  // In the safe state every request becomes 0.
  d.SetSafeState(true);
  d.OisModeSet(5);
  EXPECT_EQ(d.OisModeGet(), 0u);
}

template <class T>
T At(uint8_t const* p) {
  T v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

TEST(CameraLensOis, RowsAreLaidOutAndCappedAt510) {
  CLensCtrlOisDrv d;
  sOisSampleRow r{};
  r.time = 0x1122334455667788ull;
  r.targetX = -25600, r.targetY = 12800;
  r.hallX = -3, r.hallY = 4, r.rawX = -1020, r.rawY = 1020;
  r.positionX = -25000, r.positionY = 12000;
  r.status = -2;
  for (int i = 0; i < 10; ++i) r.words[i] = 0xA0000000u + uint32_t(i);
  r.supply = 777;
  EXPECT_EQ(d.WriteRow(r), 0);
  uint8_t const* row = d.Rows() + 8;
  EXPECT_EQ(d.RowCount(), 1u);
  EXPECT_EQ(At<uint32_t>(row), 0x55667788u);  // low word first
  EXPECT_EQ(At<uint32_t>(row + 4), 0x11223344u);
  EXPECT_EQ(At<int32_t>(row + 8), -25600);
  EXPECT_EQ(At<int32_t>(row + 12), 12800);
  EXPECT_EQ(At<int16_t>(row + 16), -3);
  EXPECT_EQ(At<int16_t>(row + 18), 4);
  EXPECT_EQ(At<int16_t>(row + 20), -1020);
  EXPECT_EQ(At<int16_t>(row + 22), 1020);
  EXPECT_EQ(At<int32_t>(row + 24), -25000);
  EXPECT_EQ(At<int32_t>(row + 28), 12000);
  EXPECT_EQ(At<int16_t>(row + 32), -2);
  EXPECT_EQ(At<uint16_t>(row + 34), 0u);
  EXPECT_EQ(At<uint32_t>(row + 36), 0xA0000000u);
  EXPECT_EQ(At<uint32_t>(row + 72), 0xA0000009u);
  EXPECT_EQ(At<int16_t>(row + 76), 777);
  EXPECT_EQ(At<uint16_t>(row + 78), 0u);
  for (int i = 1; i < 510; ++i) EXPECT_EQ(d.WriteRow(r), 0);
  EXPECT_EQ(d.WriteRow(r), 1);  // the section is full
  EXPECT_EQ(d.RowCount(), 510u);
  d.ClearRows();
  EXPECT_EQ(d.RowCount(), 0u);
}

// A motion sample as the host's 100-byte row, each field worked by hand:
// quaternions x 2^30, vectors x 65536 (truncated, a value past the i32
// range saturated), bit 0 of the acceleration flag; a raw sample's 64
// bytes at 20; a form this system has no layout for carries its header.
TEST(CameraLensOis, MotionRowsAreLaidOutByField) {
  sMotionDataMeta m{};
  m.timeStamp = 0x0102030405060708ull;
  m.sampleTime = 123456789;
  m.kind = 2;
  m.sampleByte0 = 4;
  m.attitude = {0.5, -0.25, 0.125, -1.0};
  m.gravity = {0.0f, -0.25f, 1.0f};
  m.predicted = {1.0, 0.0, -0.5, 1.0 / 3};
  m.acceleration = {1.5f, -0.0001f, 3.0f};
  m.accelerationFlag = 0x3;
  m.bias = 0.125f;
  m.rotation = {-2.0f, 40000.0f, -40000.0f};
  m.sampleByte54 = 10;
  sCIspMotionDataSample row;
  std::memset(row.bytes, 0xee, sizeof row.bytes);
  CLensCtrlDrv::MotionMetaDataUpdate(&m, &row);
  uint8_t const* r = row.bytes;
  struct Field {
    size_t at;
    int64_t value;
  } const fields[] = {
      {20, 4},           {24, 536870912},   {28, -268435456},  {32, 134217728},    {36, -1073741824},
      {40, 0},           {44, -16384},      {48, 65536},       {52, 1073741824},   {56, 0},
      {60, -536870912},  {64, 357913941},   {68, 98304},       {72, -6},           {76, 196608},
      {80, 1},           {84, 8192},        {88, -131072},     {92, 2147483647},   {96, -2147483647 - 1},
  };
  EXPECT_EQ(At<uint64_t>(r), 0x0102030405060708ull);
  EXPECT_EQ(At<uint64_t>(r + 8), 123456789u);
  EXPECT_EQ(At<uint16_t>(r + 16), 2u);
  EXPECT_EQ(At<uint16_t>(r + 18), 0u);
  EXPECT_EQ(At<uint16_t>(r + 22), 0u);
  for (Field const& f : fields) {
    if (f.at == 20) {
      EXPECT_EQ(At<uint16_t>(r + f.at), f.value);
    } else {
      EXPECT_EQ(At<int32_t>(r + f.at), f.value) << "byte " << f.at;
    }
  }
  // Form 0: the raw bytes.
  sMotionDataMeta raw{};
  raw.timeStamp = 7, raw.sampleTime = 8, raw.kind = 0;
  for (int i = 0; i < 64; ++i) raw.raw[i] = uint8_t(i + 1);
  CLensCtrlDrv::MotionMetaDataUpdate(&raw, &row);
  EXPECT_EQ(At<uint64_t>(r), 7u);
  EXPECT_EQ(At<uint16_t>(r + 16), 0u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(r[20 + i], uint8_t(i + 1)) << i;
  for (int i = 84; i < 100; ++i) EXPECT_EQ(r[i], 0u) << i;
  // Form 1 (no layout here): the header, zeros after it.
  m.kind = 1;
  CLensCtrlDrv::MotionMetaDataUpdate(&m, &row);
  EXPECT_EQ(At<uint16_t>(r + 16), 1u);
  for (int i = 18; i < 100; ++i) EXPECT_EQ(r[i], 0u) << i;
  // Null record or row: nothing happens.
  CLensCtrlDrv::MotionMetaDataUpdate(nullptr, &row);
  CLensCtrlDrv::MotionMetaDataUpdate(&m, nullptr);
  EXPECT_EQ(At<uint16_t>(r + 16), 1u);
}

// The axis law (id 9) holds the two-axis stage on the lens shift of a
// synthetic 2 Hz rotation. The stage's gain here is one Hall count per
// drive code, the unit gain the parameter sets are tuned for.
TEST(CameraLensOis, TheStageFollowsASyntheticRotation) {
  actdev::StagePlant::Config c;
  for (auto& a : c.axis) a.umPerCode = 1.0 / 256;
  actdev::StagePlant stage(c);
  COisModelDrv model("OisModel0", nullptr);
  sOisCalData const cal = lenstest::AxisLawCalibration();
  model.SetCalibrationData(&cal);
  double const f = CLensCtrlOisDrv::FocalLength(0, 13);
  double worst = 0, peak = 0;
  for (int i = 0; i < 2000; ++i) {
    uint64_t const now = uint64_t(i) * 1000000;
    double const a = 0.0005 * std::sin(2 * 3.14159265358979 * 2 * i * 0.001);
    int32_t tx, ty;
    CLensCtrlOisDrv::OisMotionDataToTarget(nullptr, AxisAngle(1, 0.5, 0, a), f, &tx, &ty);
    int ux, uy;
    model.Step(tx, ty, stage.HallX(now), stage.HallY(now), &ux, &uy);
    stage.Drive(ux, uy, now);
    if (i >= 500) {
      worst = std::fmax(worst, std::fabs(stage.HallX(now) - tx));
      worst = std::fmax(worst, std::fabs(stage.HallY(now) - ty));
      peak = std::fmax(peak, std::fabs(double(tx)));
    }
  }
  EXPECT_GT(peak, 200);
  EXPECT_LT(worst, 0.15 * peak);  // the integral loop's lag at 2 Hz
  // The rotation held: the stage settles on its target.
  int32_t tx, ty;
  CLensCtrlOisDrv::OisMotionDataToTarget(nullptr, AxisAngle(1, 0.5, 0, 0.0004), f, &tx, &ty);
  for (int i = 2000; i < 2600; ++i) {
    uint64_t const now = uint64_t(i) * 1000000;
    int ux, uy;
    model.Step(tx, ty, stage.HallX(now), stage.HallY(now), &ux, &uy);
    stage.Drive(ux, uy, now);
  }
  EXPECT_NEAR(stage.HallX(2600 * 1000000ull), tx, 2);
  EXPECT_NEAR(stage.HallY(2600 * 1000000ull), ty, 2);
}

}  // namespace

namespace {

// The servo as the driver runs it: motion samples every 5 ms (form 2,
// ISP time 6 counts a microsecond), a control step every 1 ms on the
// stage's Hall readings, the stage driven with what the step applied.
struct ServoRig {
  explicit ServoRig(uint32_t controller = 9) : model("OisModel0", nullptr), servo(&model) {
    for (auto& a : c.axis) a.umPerCode = 1.0 / 256;
    stage = actdev::StagePlant(c);
    cal.controllerVersion = uint16_t(controller);
    model.SetCalibrationData(&cal);
    servo.SetFocalLength(f);
  }
  void Motion(_sQuaternion q) {
    sMotionDataMeta s{};
    s.kind = 2;
    s.timeStamp = ms * 6000;
    s.sampleTime = ms * 1000;
    s.predicted = q;
    servo.OisMotionDataProcess(&s);
  }
  sOisStepResult Step() {
    uint64_t const now = ms * 1000000;
    sOisStepResult const r = servo.OisControlStep(stage.HallX(now), stage.HallY(now));
    if (r.ran) stage.Drive(r.driveX, r.driveY, now);
    ++ms;
    return r;
  }
  int16_t HallX() { return stage.HallX(ms * 1000000); }
  int16_t HallY() { return stage.HallY(ms * 1000000); }

  actdev::StagePlant::Config c;
  actdev::StagePlant stage;
  sOisCalData cal = lenstest::AxisLawCalibration();
  COisModelDrv model;
  CLensCtrlOisDrv servo;
  double const f = CLensCtrlOisDrv::FocalLength(0, 13);
  uint64_t ms = 0;
};

_sQuaternion Rotation(uint64_t ms) {
  double const a = 0.0004 * std::sin(2 * 3.14159265358979 * 2 * double(ms) * 0.001);
  return AxisAngle(1, 0.5, 0, a);
}

int32_t ExpectedX(_sQuaternion q, double f) {
  double x, y;
  Independent(q, f, &x, &y);
  return int32_t(x);
}
int32_t ExpectedY(_sQuaternion q, double f) {
  double x, y;
  Independent(q, f, &x, &y);
  return int32_t(y);
}

// Still stabilisation: each target is the lens shift of the rotation since
// the first sample's attitude, and the stage follows it.
TEST(CameraLensOisServo, StillModeTargetsTheRotationAndTheStageFollows) {
  ServoRig rig;
  rig.servo.OisModeSet(1);
  double worst = 0, peak = 0;
  for (int i = 0; i < 2000; ++i) {
    if (i % 5 == 0) {
      // The first sample is the reference attitude: a zero target.
      _sQuaternion const q = Rotation(rig.ms);
      rig.Motion(q);
      _sQuaternion const base = Rotation(0);
      _sQuaternion const r = GVSMultiplyByInverseOfQuaternion(q, base);
      ASSERT_EQ(rig.servo.TargetX(), ExpectedX(r, rig.f)) << i;
      ASSERT_EQ(rig.servo.TargetY(), ExpectedY(r, rig.f)) << i;
    }
    sOisStepResult const s = rig.Step();
    ASSERT_TRUE(s.ran);
    if (i >= 500) {
      worst = std::fmax(worst, std::fabs(double(rig.HallX()) - rig.servo.TargetX()));
      worst = std::fmax(worst, std::fabs(double(rig.HallY()) - rig.servo.TargetY()));
      peak = std::fmax(peak, std::fabs(double(rig.servo.TargetX())));
    }
  }
  EXPECT_GT(peak, 150);
  EXPECT_LT(worst, 0.25 * peak);
}

// Video stabilisation (5) and its bounded form (9): the target is the lens
// shift of what the adaptive filter does not follow, plus the offset; 9
// bounds it to the mode-9 limit.
TEST(CameraLensOisServo, VideoModesTargetTheFilterResidual) {
  for (uint32_t mode : {5u, 9u}) {
    ServoRig rig;
    rig.servo.OisModeSet(mode);
    ABWC_WorkerStruct workers{};
    ASSERT_EQ(initAdaptiveBandwidthControllerWorkers(&workers, nullptr), 0);
    _sQuaternion state{1, 0, 0, 0};
    bool first = true;
    for (int i = 0; i < 400; ++i) {
      if (i % 5 == 0) {
        _sQuaternion const q = Rotation(rig.ms);
        double const dt = first ? 0 : 0.005;
        if (first) state = q;
        first = false;
        _sQuaternion out{1, 0, 0, 0};
        perAxisAdaptiveBandwidthController(q, &state, dt, &workers, &out);
        rig.Motion(q);
        ASSERT_EQ(rig.servo.TargetX(), ExpectedX(out, rig.f)) << mode << " " << i;
        ASSERT_EQ(rig.servo.TargetY(), ExpectedY(out, rig.f)) << mode << " " << i;
      }
      rig.Step();
    }
    cleanAdaptiveBandwidthControllerWorkers(&workers);
    // A large turn: 9 bounds the target to 12800 and remembers it, 5 keeps
    // it inside the device's stops only.
    rig.Motion(AxisAngle(1, 0, 0, 0.2));
    int32_t const x = rig.servo.TargetX();
    if (mode == 9) {
      EXPECT_EQ(std::abs(x), 12800);
    } else {
      EXPECT_GT(std::abs(x), 12800);
      EXPECT_LE(std::abs(x), 25600);
    }
  }
}

// The degraded model: outside modes 4, 5 and 9 each motion sample after the
// first feeds it the target rates of the rotation since the gap attitude
// and the offset; in mode 8 (or forced) its output is the target, in mode 1
// the rotation's shift stays the target; modes 5 and 9 do not feed it.
TEST(CameraLensOisServo, TheDegradedModelTargetsModeEight) {
  struct Case {
    uint32_t mode;
    bool forced, fed, targets;
  } const cases[] = {{8, false, true, true}, {1, false, true, false}, {1, true, true, true}, {5, false, false, false}};
  for (Case const& k : cases) {
    ServoRig rig;
    DegradedOISModeConfigParams params{};
    DegradedOISMode used("DegradedOISMode", nullptr), twin("Twin", nullptr);
    used.setParams(&params);
    twin.setParams(&params);
    rig.servo.SetDegradedModel(&used);
    rig.servo.SetDegradedForced(k.forced);
    rig.servo.OisModeSet(k.mode);
    CLensCtrlOisDrv rates;  // the rates of the same inputs, independently kept
    bool first = true;
    int differ = 0;
    for (int i = 0; i < 600; ++i) {
      if (i % 5 == 0) {
        _sQuaternion const q = Rotation(rig.ms);
        rig.Motion(q);
        if (!first && k.fed) {
          float rx = 0, ry = 0, ox = 0, oy = 0;
          rates.DegOisMotionDataToTargetRates(nullptr, GVSMultiplyByInverseOfQuaternion(q, Rotation(0)), rig.f, &rx, &ry,
                                              0.005);
          DegradedOISModeInputs in{};
          in.mode = k.mode, in.x = rx / 256.0f, in.y = ry / 256.0f;
          twin.update(&in, &ox, &oy);
          if (k.targets) {
            ASSERT_EQ(rig.servo.TargetX(), int32_t(ox * 256.0f)) << k.mode << " " << i;
            ASSERT_EQ(rig.servo.TargetY(), int32_t(oy * 256.0f)) << k.mode << " " << i;
          }
          differ += int32_t(ox * 256.0f) != ExpectedX(GVSMultiplyByInverseOfQuaternion(q, Rotation(0)), rig.f);
        }
        if (!k.targets && k.mode == 1) {
          _sQuaternion const r = GVSMultiplyByInverseOfQuaternion(q, Rotation(0));
          ASSERT_EQ(rig.servo.TargetX(), ExpectedX(r, rig.f)) << i;
        }
        first = false;
      }
      rig.Step();
    }
    EXPECT_EQ(used.State(), twin.State()) << k.mode;
    EXPECT_FLOAT_EQ(used.IntegrationTime(), twin.IntegrationTime()) << k.mode;
    if (k.fed) {
      EXPECT_GT(used.IntegrationTime(), 0.0f) << k.mode;
    }
    if (k.targets) {
      EXPECT_GT(differ, 0) << "the model's output is not the plain shift";
    }
  }
}

// Motion data that stops for more than 30 ms centres the target; the
// measure restarts at the stop, so the next stop is 30 ms later again.
TEST(CameraLensOisServo, StoppedMotionDataCentresTheTarget) {
  ServoRig rig;
  rig.servo.OisModeSet(1);
  uint64_t const perMs = (IspTimestampFrequency() ? IspTimestampFrequency() : 6000000u) / 1000;
  EXPECT_FALSE(rig.servo.MotionStopped(100 * perMs));  // no motion sample yet
  rig.servo.SetGravityOffset(3000, -2000);
  rig.Motion({1, 0, 0, 0});  // at ISP 0
  EXPECT_EQ(rig.servo.TargetX(), 3000);
  struct {
    uint64_t ms;
    bool stopped;
  } const rows[] = {{20, false}, {30, false}, {31, true}, {40, false}, {61, false}, {62, true}};
  for (auto const& r : rows) {
    EXPECT_EQ(rig.servo.MotionStopped(r.ms * perMs), r.stopped) << r.ms;
    if (r.stopped) {
      EXPECT_EQ(rig.servo.TargetX(), 0) << r.ms;
      EXPECT_EQ(rig.servo.TargetY(), 0) << r.ms;
      EXPECT_EQ(rig.servo.RequestedX(), 0) << r.ms;
    }
  }
}

// Each control step compares this lens with the adjacent lens's position of
// ten steps before (the first ten with 0).
TEST(CameraLensOisServo, TheAdjacentLensTenStepsBefore) {
  ServoRig rig;
  rig.servo.OisModeSet(6);
  rig.servo.OisPositionSet(2560, -1280);
  EXPECT_EQ(rig.servo.AdjacentMean(0), 0u);
  uint64_t sum[2] = {};
  for (int i = 0; i < 30; ++i) {
    rig.servo.SetAdjacent(100 * i, -50 * i);
    sOisStepResult const r = rig.Step();
    ASSERT_TRUE(r.ran);
    int64_t const ax = i >= 10 ? 100 * (i - 10) : 0, ay = i >= 10 ? -50 * (i - 10) : 0;
    sum[0] += uint64_t(std::llabs(r.positionX - ax));
    sum[1] += uint64_t(std::llabs(r.positionY - ay));
  }
  EXPECT_EQ(rig.servo.AdjacentCount(), 30u);
  EXPECT_EQ(rig.servo.AdjacentSum(0), uint32_t(sum[0]));
  EXPECT_EQ(rig.servo.AdjacentSum(1), uint32_t(sum[1]));
  EXPECT_EQ(rig.servo.AdjacentMean(1), uint32_t(sum[1] / 30));
  EXPECT_GT(sum[0], 0u);
}

// Targets are clamped into the stops; the requested value is kept.
TEST(CameraLensOisServo, MotionTargetsAreClampedIntoTheStops) {
  ServoRig rig;
  rig.servo.SetDeviceStops({30000, -30000, 30000, -30000});
  rig.servo.OisModeSet(1);
  rig.Motion({1, 0, 0, 0});
  rig.ms += 5;
  rig.Motion(AxisAngle(1, 1, 0, 0.05));  // about 300 um on each axis
  EXPECT_GT(std::abs(rig.servo.RequestedX()), 25600);
  EXPECT_GT(std::abs(rig.servo.RequestedY()), 25600);
  EXPECT_EQ(std::abs(rig.servo.TargetX()), 25600);  // mode 1 clips to 100 um
  EXPECT_EQ(std::abs(rig.servo.TargetY()), 25600);
  // A gap of more than 30 ms re-bases the attitude: the gravity offset alone.
  rig.servo.SetGravityOffset(1000, -500);
  rig.ms += 40;
  rig.Motion(AxisAngle(0, 1, 0, 0.05));
  EXPECT_EQ(rig.servo.TargetX(), 1000);
  EXPECT_EQ(rig.servo.TargetY(), -500);
}

// A settle request holds the target at the centre until the estimator has
// seen 15 control steps, then the statistics count one settle.
TEST(CameraLensOisServo, ASettleRequestHoldsTheCentreForFifteenSteps) {
  ServoRig rig;
  rig.servo.OisModeSet(1);
  rig.Motion({1, 0, 0, 0});
  rig.servo.SettleRequest();
  for (int i = 0; i < 15; ++i) {
    if (i % 5 == 0) {
      rig.Motion(AxisAngle(1, 0, 0, 0.0004));
      EXPECT_EQ(rig.servo.TargetX(), 0) << i;
      EXPECT_EQ(rig.servo.TargetY(), 0) << i;
    }
    EXPECT_EQ(rig.servo.Settles(), 0u);
    rig.Step();
  }
  EXPECT_EQ(rig.servo.Settles(), 1u);
  EXPECT_EQ(rig.servo.SettleTime(0), 15u);  // inside the window from the first step
  rig.Motion(AxisAngle(1, 0, 0, 0.0008));
  EXPECT_NE(rig.servo.TargetX(), 0);
}

// Modes without a control step, the safe state's own step, the test
// disturbances.
TEST(CameraLensOisServo, OffRawAndSafeStateSteps) {
  ServoRig rig;
  EXPECT_FALSE(rig.Step().ran);  // mode 4 after initialisation
  rig.servo.OisModeSet(0);
  for (int i = 0; i < 5; ++i) {
    sOisStepResult const r = rig.servo.OisControlStep(2000, -1000);
    EXPECT_FALSE(r.ran);
  }
  EXPECT_EQ(rig.servo.GravityX(), rig.servo.EstimateX());  // the estimate becomes the offset
  // The safe state: the law's safe-state step, its position estimate in
  // place of the measured one; mode requests become 0.
  ServoRig twin;
  sOisSafeModeParams const p{0.9f, 0, 0, 0, 0, 0};
  rig.model.LoadSafeStateParams(p);
  twin.model.LoadSafeStateParams(p);
  rig.servo.OisModeSet(1);
  rig.servo.SetSafeState(true);
  for (int i = 0; i < 3; ++i) {
    sOisStepResult const r = rig.servo.OisControlStep(3000, 3000);
    int x = 0, y = 0, ux = 0, uy = 0;
    twin.model.SafeStateStep(&x, &y, &ux, &uy);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.positionX, x);
    EXPECT_EQ(r.positionY, y);
    EXPECT_EQ(r.commandX, ux);
    EXPECT_EQ(r.driveY, uy);
  }
  rig.servo.OisModeSet(5);
  EXPECT_EQ(rig.servo.OisModeGet(), 0u);
  // Disturbances: the output one shifts the position the law sees, the
  // input one the command; each clears the other.
  ServoRig d;
  d.servo.OisModeSet(6);
  d.servo.OisOutputDisturbanceSet(500, -500);
  sOisStepResult const a = d.servo.OisControlStep(100, 100);
  EXPECT_EQ(a.positionX, 600);
  EXPECT_EQ(a.positionY, -400);
  ServoRig e;
  e.servo.OisModeSet(6);
  e.servo.OisOutputDisturbanceSet(500, -500);
  e.servo.OisInputDisturbanceSet(70, 0);
  ServoRig g;
  g.servo.OisModeSet(6);
  sOisStepResult const b = e.servo.OisControlStep(100, 100), c = g.servo.OisControlStep(100, 100);
  EXPECT_EQ(b.positionX, 100);
  EXPECT_EQ(b.commandX, c.commandX + 70);
}

// Temporary switches: only 8 and 1 take effect at once; leaving returns to
// the mode before, standby for 0 or 4, settling reported after mode 2.
TEST(CameraLensOisServo, TemporaryModeSwitches) {
  ServoRig rig;
  rig.servo.OisModeSet(2);
  rig.servo.OisPositionSet(100, 100);
  EXPECT_FALSE(rig.servo.OisModeSwitchEnter(2));  // same mode: nothing
  EXPECT_TRUE(rig.servo.TargetCommanded());
  EXPECT_TRUE(rig.servo.OisModeSwitchEnter(8));
  EXPECT_EQ(rig.servo.OisModeGet(), 8u);
  EXPECT_TRUE(rig.servo.SwitchInProgress());
  EXPECT_TRUE(rig.servo.SwitchSettling());
  EXPECT_FALSE(rig.servo.TargetCommanded());
  rig.servo.SwitchSettled();
  EXPECT_FALSE(rig.servo.OisModeSwitchExit());
  EXPECT_EQ(rig.servo.OisModeGet(), 2u);
  EXPECT_TRUE(rig.servo.SwitchSettling());
  EXPECT_FALSE(rig.servo.SwitchInProgress());
  ServoRig off;  // from 4: a request for 5 leaves the mode, exit asks for standby
  EXPECT_TRUE(off.servo.OisModeSwitchEnter(5));
  EXPECT_EQ(off.servo.OisModeGet(), 4u);
  EXPECT_TRUE(off.servo.OisModeSwitchExit());
}

}  // namespace

namespace {

// The lens control driver runs the servo on every completed position read
// of a stabiliser: rows for the host up to the frame sync, the frame's
// statistics record, the mode refused above 9.
TEST(CameraLensOisDriver, EachSampleRunsTheServoAndTheFrameCarriesItsRowsAndStatistics) {
  actdev::StagePlant::Config c;
  for (auto& a : c.axis) a.umPerCode = 1.0 / 256;
  actdev::StagePlant stage(c);
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  auto& rec = camera::fakes::Recorder::Instance();
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  EXPECT_EQ(d.SystemKind(), uint32_t(CLensCtrlDrv::kOisOnly));
  EXPECT_EQ(dev.calibrationsSet, 1);
  EXPECT_EQ(d.OisModel()->SelectedControllerVer(), 9u);
  EXPECT_EQ(d.OisMode(), 4u);
  yomble::testing::CaptureLogger();
  EXPECT_EQ(d.OisModeSet(12), 1);
  EXPECT_EQ(d.OisMode(), 4u);
  EXPECT_EQ(d.OisModeSet(1), 0);
  EXPECT_TRUE(dev.bias);
  d.EnableOisMetaData(true);
  d.EnableStatsMetaData(true);
  d.Start(false);
  double const f = CLensCtrlOisDrv::FocalLength(0, 0);
  int32_t target100[2] = {};
  for (int i = 0; i < 200; ++i) {
    now = uint64_t(i) * 1000000;
    rec.Default("IspTimeCodeGet", uint64_t(i) * 6000);
    if (i % 5 == 0) {
      sMotionDataMeta m{};
      m.kind = 2;
      m.timeStamp = uint64_t(i) * 6000;
      m.sampleTime = uint64_t(i) * 1000;
      m.predicted = AxisAngle(1, 0.5, 0, 0.0003 * std::sin(0.01 * i));
      d.OisMotionDataProcess(&m);
      if (i == 100) {
        double x, y;
        Independent(GVSMultiplyByInverseOfQuaternion(m.predicted, {1, 0, 0, 0}), f, &x, &y);
        target100[0] = int32_t(x), target100[1] = int32_t(y);
      }
    }
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
  }
  EXPECT_EQ(dev.reads, 200);
  EXPECT_NE(target100[0], 0);
  d.ProcessFVSync();
  // A host record with the lens values, the stabiliser's rows and its
  // statistics.
  std::vector<uint8_t> host(4096 + sLCHostSections::kOisSize + 4096);
  auto word = [&](size_t w, uint32_t at) { std::memcpy(&host[w], &at, 4); };
  word(sLCHostSections::kLensValuesWord, 1024);
  word(sLCHostSections::kOisStatsWord, 2048);
  word(sLCHostSections::kOisWord, 4096);
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), 100 * 6000), 0);
  uint8_t const* rows = host.data() + 4096;
  EXPECT_EQ(At<uint16_t>(rows), 4u);
  ASSERT_EQ(At<uint16_t>(rows + 2), 101u);  // stamped up to the frame sync
  uint8_t const* r100 = rows + 8 + 100 * 80;
  EXPECT_EQ(At<uint64_t>(r100), 600000u);
  EXPECT_EQ(At<int32_t>(r100 + 8), target100[0]);
  EXPECT_EQ(At<int32_t>(r100 + 12), target100[1]);
  EXPECT_EQ(At<int16_t>(r100 + 16), At<int32_t>(r100 + 24));  // Hall = position here
  EXPECT_EQ(d.Ois()->RowCount(), 99u);                         // the rest wait for the next frame
  uint8_t const* stats = host.data() + 2048;
  EXPECT_EQ(At<uint16_t>(stats), 6u);
  EXPECT_EQ(At<uint32_t>(stats + 28), 200u);  // every step below 90 um
  float const nearest = At<float>(stats + 24);
  EXPECT_GT(nearest, 95.0f);  // 100 um stops in mode 1
  EXPECT_LE(nearest, 100.0f);
  EXPECT_GT(At<float>(stats + 52), 0.0f);  // coil current
  EXPECT_EQ(At<uint32_t>(host.data() + 1024 + sLCHostSections::kOisMode), 1u);
  // Delivered again before the next close: the cleared record, still type 6.
  {
    std::vector<uint8_t> again(host.size(), 0);
    std::memcpy(again.data(), host.data(), 0x100);
    EXPECT_EQ(d.UpdateHostMetaData(again.data(), again.size(), 100 * 6000), 0);
    EXPECT_EQ(At<uint16_t>(again.data() + 2048), 6u);
    EXPECT_EQ(At<uint32_t>(again.data() + 2048 + 28), 0u);
  }
  // The host copy takes the sample section whole where both records hold it;
  // a misaligned or overhanging section, or metadata off, is left alone.
  {
    struct {
      char const* what;
      uint32_t at;
      size_t length;
      bool enabled, copied;
    } const cases[] = {{"both hold it", 4096, host.size(), true, true},
                       {"misaligned", 4098, host.size(), true, false},
                       {"past the end", 4096, 4096 + sLCHostSections::kOisSize - 1, true, false},
                       {"metadata off", 4096, host.size(), false, false}};
    for (auto const& c : cases) {
      std::vector<uint8_t> copy(host.size(), 0x5A);
      std::memcpy(&copy[sLCHostSections::kOisWord], &c.at, 4);
      std::vector<uint8_t> const before = copy;
      d.EnableOisMetaData(c.enabled);
      EXPECT_EQ(d.CopyHostMetaData(copy.data(), c.length, host.data(), host.size()), 0) << c.what;
      if (c.copied)
        EXPECT_TRUE(std::equal(host.begin() + 4096, host.begin() + 4096 + sLCHostSections::kOisSize,
                               copy.begin() + 4096))
            << c.what;
      else
        EXPECT_TRUE(std::equal(before.begin() + 4000, before.end(), copy.begin() + 4000)) << c.what;
    }
    d.EnableOisMetaData(true);
  }
  // The stage followed the last target.
  EXPECT_NEAR(stage.HallX(now), d.Ois()->TargetX(), 60);
  EXPECT_NEAR(stage.HallY(now), d.Ois()->TargetY(), 60);
  // Mode 4: no reads, no steps.
  d.OisModeSet(4);
  EXPECT_FALSE(dev.bias);
  d.TimerEvent(nullptr, 0);
  EXPECT_EQ(dev.reads, 200);
  rec.Default("IspTimeCodeGet", 0);
}

// With stabiliser metadata on, each motion sample the driver takes becomes a
// motion row of the stabiliser's section: the frame carries the rows up to
// its frame sync (count at byte 4, rows from 40808, each with the three
// adaptive-bandwidth workers' bandwidths x 256 from 51808: 0.6 -> 153), the
// later ones wait for the next frame; 110 rows fill the buffer, a full one
// drops samples; with metadata off no rows are taken.
TEST(CameraLensOisDriver, MotionSamplesBecomeTheSectionsMotionRowsCutAtTheFrameSync) {
  actdev::StagePlant stage{actdev::StagePlant::Config{}};
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  sMotionDataMeta m{};
  m.kind = 2;
  m.predicted = m.attitude = {1, 0, 0, 0};
  auto feed = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      m.timeStamp = uint64_t(i) * 30000;  // 5 ms apart on the 6 MHz time code
      m.sampleTime = uint64_t(i) * 5000;
      m.gravity = {0, 0, float(i) / 256};
      d.MotionDataProcess(&m, false, true);
    }
  };
  feed(0, 3);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 0u);  // metadata off
  d.EnableOisMetaData(true);
  feed(0, 30);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 30u);
  std::vector<uint8_t> host(4096 + sLCHostSections::kOisSize);
  uint32_t const at = 4096;
  std::memcpy(&host[sLCHostSections::kOisWord], &at, 4);
  uint8_t const* s = host.data() + at;
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), 19 * 30000), 0);
  EXPECT_EQ(At<uint16_t>(s), 4u);
  EXPECT_EQ(At<uint16_t>(s + 2), 0u);  // no servo rows
  ASSERT_EQ(At<uint16_t>(s + 4), 20u);
  for (int i = 0; i < 20; ++i) {
    uint8_t const* row = s + 40808 + size_t(i) * 100;
    EXPECT_EQ(At<uint64_t>(row), uint64_t(i) * 30000) << i;
    EXPECT_EQ(At<uint64_t>(row + 8), uint64_t(i) * 5000) << i;
    EXPECT_EQ(At<int32_t>(row + 48), i * 256) << i;  // gravity z x 65536
    uint8_t const* c = s + 51808 + size_t(i) * 28;
    EXPECT_EQ(At<int32_t>(c), 153) << i;
    EXPECT_EQ(At<int32_t>(c + 4), 153) << i;
    EXPECT_EQ(At<int32_t>(c + 8), 153) << i;
    EXPECT_EQ(At<int32_t>(c + 12), 0) << i;
  }
  EXPECT_EQ(d.Ois()->MotionRowCount(), 10u);
  // The next frame starts with sample 20; none before the first row's time
  // leaves the section as it was.
  std::fill(host.begin() + at, host.end(), 0);
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), 19 * 30000), 0);
  EXPECT_EQ(At<uint16_t>(s + 4), 0u);
  EXPECT_EQ(At<uint16_t>(s), 0u);
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), ~0ull), 0);
  ASSERT_EQ(At<uint16_t>(s + 4), 10u);
  EXPECT_EQ(At<uint64_t>(s + 40808), 20u * 30000);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 0u);
  // 110 rows fill the buffer; the 111th sample is dropped.
  feed(100, 211);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 110u);
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), ~0ull), 0);
  ASSERT_EQ(At<uint16_t>(s + 4), 110u);
  EXPECT_EQ(At<uint64_t>(s + 40808 + 109 * 100), 209u * 30000);
  // A host record too short for the section keeps the rows.
  feed(300, 302);
  std::vector<uint8_t> small(4096 + sLCHostSections::kOisSize - 4);
  std::memcpy(&small[sLCHostSections::kOisWord], &at, 4);
  EXPECT_EQ(d.UpdateHostMetaData(small.data(), small.size(), ~0ull), 0);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 2u);
  // Metadata off: no more rows taken.
  d.EnableOisMetaData(false);
  feed(400, 405);
  EXPECT_EQ(d.Ois()->MotionRowCount(), 2u);
}

TEST(CameraLensOisDriver, WithoutAStabiliserThereIsNoServo) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();  // what earlier cases in this process printed
  CLensCtrlDrv d("LensDrv1", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
  EXPECT_EQ(d.Ois(), nullptr);
  // Said when the driver is made and again at each suspend.
  EXPECT_EQ(yomble::testing::Captured(), "ch 1 OIS not available !!!!\n");
  yomble::testing::Clear();
  EXPECT_EQ(d.Suspend(), 0);
  EXPECT_EQ(yomble::testing::Captured(), "ch 1 OIS not available !!!!\n");
  EXPECT_EQ(d.OisModeSet(1), 0);
  EXPECT_EQ(d.OisMode(), 4u);
  d.OisMotionDataProcess(nullptr);
  std::vector<uint8_t> host(8192);
  uint32_t const at = 4096;
  std::memcpy(&host[sLCHostSections::kOisWord], &at, 4);
  EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), ~0ull), 0);
  EXPECT_EQ(host[4096], 0u);
}

// The stabiliser's inner loop: a calibration with both axes' inner loops
// makes the machine; start switches it on and settles it (no servo step
// meanwhile), the settle check asks every 20th tick, mode 0 and off open
// it, stop returns it to idle-enabled, and a failing device is logged.
TEST(CameraLensOisDriver, TheInnerLoopMachineFollowsStartModesAndTheSettleCheck) {
  CFSM* registry = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  dev.calibration.controllerVersionIL = 22;
  dev.calibration.controllerVersion = 22;
  yomble::testing::CaptureLogger();
  {
    CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    ASSERT_NE(d.Ois(), nullptr);
    EXPECT_EQ(dev.innerParamsSet, 1);
    ASSERT_NE(d.OisDegraded(), nullptr);
    EXPECT_STREQ(d.OisDegraded()->Name(), "DegradedOISMode");
    EXPECT_TRUE(d.OisDegraded()->Configured());
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kIdle));
    EXPECT_EQ(d.OisModeSet(1), 0);
    d.Start(false);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kSettling));
    EXPECT_EQ(dev.enables, std::vector<bool>{true});
    int const moves = dev.moves;
    d.I2CEvent(nullptr, 0);
    EXPECT_EQ(dev.moves, moves);  // no step while settling
    dev.settledFrom = 40;
    for (int i = 0; i < 60; ++i) d.TimerEvent(nullptr, 0);
    EXPECT_EQ(dev.settleAsks, (std::vector<uint32_t>{0, 20, 40}));
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kClosed));
    EXPECT_EQ(dev.closes, std::vector<bool>{true});
    d.I2CEvent(nullptr, 0);
    EXPECT_GT(dev.moves, moves);  // closed: the servo steps again
    // Mode 0 opens the loop (open, then disable); mode 5 leaves it open.
    EXPECT_EQ(d.OisModeSet(0), 0);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kOpen));
    EXPECT_EQ(dev.closes, (std::vector<bool>{true, false}));
    EXPECT_EQ(dev.enables, (std::vector<bool>{true, false}));
    EXPECT_EQ(d.OisModeSet(5), 0);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kOpen));
    // Property 0x52a: on settles again, off opens it.
    EXPECT_EQ(d.PropertyAccess(0x52a, 1, true), 0);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kSettling));
    EXPECT_EQ(d.PropertyAccess(0x52a, 0, true), 0);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kOpen));
    // In the safe state on is ignored.
    d.Ois()->SetSafeState(true);
    EXPECT_EQ(d.OisInnerLoopSet(true), 0u);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kOpen));
    d.Ois()->SetSafeState(false);
    // Stop: open goes to idle; a device that fails to enable is logged and
    // the machine moves on.
    d.Stop();
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kIdle));
    dev.innerFails = 1;
    yomble::testing::Clear();
    d.Start(false);
    EXPECT_EQ(d.OisInnerLoopState(), uint32_t(lensinner::kSettling));
    EXPECT_NE(Captured().find("OisInnerLoopEnable: ENABLE failed\n"), std::string::npos) << Captured();
  }
  // Without the calibration's inner loops: no machine, nothing posted.
  lenstest::StageOis plain(&stage, &now);
  CLensCtrlDrv d("LensDrv1", nullptr, nullptr, &plain, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
  EXPECT_EQ(plain.innerParamsSet, 0);
  EXPECT_EQ(d.OisInnerLoopState(), 0x7fffffffu);
  EXPECT_EQ(d.OisInnerLoopSet(true), 0u);
  d.Start(false);
  EXPECT_TRUE(plain.enables.empty());
  delete registry;
}

// A focus actuator that notes, when it is set up again, whether the
// stabiliser of its driver is already in its safe state.
class RestartWatch : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  int ControlRegSet() override {
    stabiliserSafe = driver && driver->Ois()->SafeState() && driver->OisModel()->AxisX()->SafeParamsLoaded();
    return PlantActuator::ControlRegSet();
  }
  CLensCtrlDrv* driver = nullptr;
  bool stabiliserSafe = false;
};

// A thermal shutdown the focus servo detects forces the servo's backup
// (offset correction off) and puts the stabiliser in its safe state (inner
// loop off, the safe-state parameters loaded, mode requests become 0)
// until the channel stops; the focus actuator is set up and started again
// only after that.
TEST(CameraLensOisDriver, AThermalShutdownPutsTheStabiliserInItsSafeStateUntilTheStop) {
  actdev::FocusPlant plant;
  actdev::StagePlant stage;
  uint64_t now = 0;
  RestartWatch af(&plant, &now);
  lenstest::StageOis dev(&stage, &now);
  yomble::testing::CaptureLogger();
  CLensCtrlDrv d("LensDrv0", nullptr, &af, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  af.driver = &d;
  ASSERT_NE(d.Aps(), nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  EXPECT_EQ(d.OisModeSet(1), 0);
  d.Start(false);
  auto tick = [&] {
    now += 1000000;
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
  };
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_FALSE(d.Ois()->SafeState());
  EXPECT_FALSE(d.OisModel()->AxisX()->SafeParamsLoaded());
  d.Aps()->EnableOffsetCorrection(true);
  yomble::testing::Clear();
  d.Aps()->SimulateThermalShutdown();
  int const restarts = af.restarts;
  tick();
  EXPECT_EQ(d.Aps()->TsdCount(), 1u);
  EXPECT_EQ(af.restarts, restarts + 1);
  EXPECT_TRUE(af.stabiliserSafe);
  EXPECT_TRUE(d.Ois()->SafeState());
  EXPECT_TRUE(d.OisModel()->AxisX()->SafeParamsLoaded());
  EXPECT_TRUE(d.OisModel()->AxisY()->SafeParamsLoaded());
  EXPECT_NE(Captured().find("TSD condition detected, forcing backup modes!"), std::string::npos) << Captured();
  // The focus servo's forced backup: offset correction off, both flags up.
  EXPECT_FALSE(d.Aps()->OffsetCorrectionEnabled());
  EXPECT_EQ(d.Aps()->StatusFlags() & (kApsStatusForcedBackup | CLensCtrlApsDrv::kStatusTsd),
            kApsStatusForcedBackup | CLensCtrlApsDrv::kStatusTsd);
  EXPECT_EQ(d.OisModeSet(5), 0);
  EXPECT_EQ(d.OisMode(), 0u);
  EXPECT_FALSE(dev.bias);
  tick();
  d.Stop();
  EXPECT_FALSE(d.Ois()->SafeState());
  // Without a shutdown the stop leaves a safe state it did not cause.
  d.Start(false);
  d.Ois()->SetSafeState(true);
  d.Stop();
  EXPECT_TRUE(d.Ois()->SafeState());
}

// A lens with both servos: each sample gives the stabiliser's feed-forward
// the focus servo's filtered lens temperature (a set with feed-forward).
TEST(CameraLensOisDriver, TheStabilisersFeedForwardFollowsTheFilteredLensTemperature) {
  actdev::FocusPlant plant;
  actdev::StagePlant stage;
  uint64_t now = 0;
  RestartWatch af(&plant, &now);
  lenstest::StageOis dev(&stage, &now);
  dev.calibration.controllerVersion = 24;
  yomble::testing::CaptureLogger();
  CLensCtrlDrv d("LensDrv0", nullptr, &af, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  af.driver = &d;
  ASSERT_NE(d.Aps(), nullptr);
  ASSERT_NE(d.OisModel(), nullptr);
  EXPECT_EQ(d.OisModeSet(1), 0);
  d.Start(false);
  // The coil at 25 degrees, then at 40 from the 200th sample on.
  plant.TemperatureScript({{200000000, 25.0f}, {200000001, 40.0f}});
  for (float const t : {25.0f, 40.0f}) {
    SCOPED_TRACE(t);
    for (int i = 0; i < 200; ++i) {
      now += 1000000;
      d.TimerEvent(nullptr, 0);
      d.I2CEvent(nullptr, 0);
    }
    float const filtered = d.Aps()->FilteredTemperature();
    EXPECT_NEAR(filtered, t, 5.0f);
    EXPECT_NEAR(d.OisModel()->AxisX()->ModelTemperature(), filtered, 1.0f);
    EXPECT_NEAR(d.OisModel()->AxisY()->ModelTemperature(), filtered, 1.0f);
  }
  d.Stop();
}

// A stabiliser whose stage moves 0.125 um a drive code (railing at 1020
// codes, 127.5 um): the servo's commands (1/256 um) become codes, and the
// drive reported back is the command the code carries.
class ScaledStage : public lenstest::StageOis {
 public:
  using StageOis::StageOis;
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override {
    int cx = 0, cy = 0;
    StageOis::OisMoveToPosition(static_cast<int>(std::lround(x / 32.0)), static_cast<int>(std::lround(y / 32.0)), &cx,
                                &cy);
    *dx = cx * 32, *dy = cy * 32;
  }
};

// Electrostatic chatter at the stop, as the stage model scripts it: the
// module's calibration turns the detection on with the dynamic stop buffer
// (flags 0x40 and 0x80; the edge crossings are counted only with the
// buffer's margins), the contact stops at +-20000 (78 um; the detector's
// upper edge 23840 adds its 15 um band margin). In run mode 6 the target
// 30000 (117 um, past the detector's 100 um activation) holds X against its
// hard stop at that edge; from 1 s a 12 Hz, 50 um oscillation rides on X.
// Its error energy and its crossings of the edge make the detector report
// an oscillation ("Occurance 1", its counters read once and then cleared).
// Without the oscillation nothing is reported, and without flag 0x40 no
// detection runs.
TEST(CameraLensOisDriver, AnOscillationScriptedOnTheStageIsDetected) {
  struct Case {
    char const* what;
    uint8_t flags;
    double amplitudeUm;
    bool detected;
  } const cases[] = {
      {"chattering", 0xC0, 50.0, true},
      {"quiet", 0xC0, 0.0, false},
      {"detection off", 0x80, 50.0, false},
  };
  for (Case const& k : cases) {
    actdev::StagePlant::Config c;
    for (auto& a : c.axis) a.umPerCode = 0.125;
    c.axis[0].stopUm = 23840 / 256.0;
    actdev::StagePlant stage(c);
    uint64_t now = 0;
    ScaledStage dev(&stage, &now);
    dev.calibration.flags = k.flags;
    dev.calibration.contactHardStopPX = dev.calibration.contactHardStopPY = 20000;
    dev.calibration.contactHardStopNX = dev.calibration.contactHardStopNY = -20000;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    ASSERT_NE(d.Ois(), nullptr) << k.what;
    ASSERT_EQ(d.OisModeSet(6), 0) << k.what;
    d.Start(false);
    d.OisPositionSet(30000, 0);
    stage.Oscillate(0, {1000000000u, 3000000000u, k.amplitudeUm, 12.0});
    for (uint64_t ms = 1; ms <= 3000; ++ms) {
      now = ms * 1000000;
      d.TimerEvent(nullptr, 0);
      d.I2CEvent(nullptr, 0);
    }
    bool const reported = Captured().find("ElectroStatic oscillation detected! Occurance 1 in the") != std::string::npos;
    EXPECT_EQ(reported, k.detected) << k.what << "\n" << Captured();
    unsigned detections = 9, sections = 9;
    d.OisModel()->GetEsDetectionCounters(&detections, &sections);
    EXPECT_EQ(detections >= 1, k.detected) << k.what;
    d.OisModel()->GetEsDetectionCounters(&detections, &sections);
    EXPECT_EQ(detections, 0u) << k.what;
    d.Stop();
  }
}

// The driver counts each stop of the motion data, in its own count and in
// the motion capture's (without a motion capture: also "no instance").
TEST(CameraLensOisDriver, StoppedMotionDataIsCounted) {
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  auto& rec = camera::fakes::Recorder::Instance();
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  EXPECT_EQ(d.OisModeSet(1), 0);
  d.Start(false);
  uint32_t const missing = CMotionCaptureBase::noMotionData, none = CMotionCaptureBase::noInstanceDuringChecking;
  uint64_t const perMs = (IspTimestampFrequency() ? IspTimestampFrequency() : 6000000u) / 1000;
  sMotionDataMeta m{};
  m.kind = 2;
  m.predicted = {1, 0, 0, 0};
  d.MotionDataProcess(&m, false, true);
  // Bit 1 of the frame's lens status word marks a stop.
  auto stopped = [&] {
    uint32_t w = 0;
    std::memcpy(&w, d.LensValues() + sLCHostSections::kStatus, 4);
    return (w & 2u) != 0;
  };
  for (uint64_t ms = 1; ms <= 70; ++ms) {
    now = ms * 1000000;
    rec.Default("IspTimeCodeGet", ms * perMs);
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
    if (ms == 30) {
      EXPECT_FALSE(stopped());
    }
  }
  EXPECT_EQ(d.OisMotionStops(), 2u);  // at 31 and 62 ms
  EXPECT_TRUE(stopped());
  d.NewFrame();
  EXPECT_FALSE(stopped());
  EXPECT_EQ(CMotionCaptureBase::noMotionData, missing + 2);
  EXPECT_EQ(CMotionCaptureBase::noInstanceDuringChecking, none + 2);
  // With a capture that has not started, the stop counts against it.
  {
    struct Idle : CMotionCaptureBase {
      Idle() : CMotionCaptureBase("MotionCapture", nullptr, 10, 0) {}
    } idle;
    uint32_t const notStarted = CMotionCaptureBase::noMcStarted;
    for (uint64_t ms = 71; ms <= 101; ++ms) {
      now = ms * 1000000;
      rec.Default("IspTimeCodeGet", ms * perMs);
      d.TimerEvent(nullptr, 0);
      d.I2CEvent(nullptr, 0);
    }
    EXPECT_EQ(d.OisMotionStops(), 3u);
    EXPECT_EQ(CMotionCaptureBase::noMcStarted, notStarted + 1);
    EXPECT_EQ(CMotionCaptureBase::noInstanceDuringChecking, none + 2);
  }
  // The frame's lens values: the adjacent lens's mean difference and the
  // disturbance estimate.
  d.SetAdjacentLensPosition({25600, -25600});
  for (int i = 0; i < 20; ++i) {
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
  }
  d.ProcessRVSync();
  d.ProcessFVSync();
  auto word = [&](size_t at) {
    int32_t w = 0;
    std::memcpy(&w, d.LensValues() + at, 4);
    return w;
  };
  EXPECT_EQ(uint32_t(word(0x1c0)), d.Ois()->AdjacentMean(0));
  EXPECT_EQ(uint32_t(word(0x1c4)), d.Ois()->AdjacentMean(1));
  EXPECT_GT(word(0x1c0), 0);
  EXPECT_EQ(word(0x1e4), d.Ois()->EstimateX());
  EXPECT_EQ(word(0x1e8), d.Ois()->EstimateY());
}


// A stabiliser whose device reports a position without its correction
// 10 um right of and 5 um below the Hall position.
class UncorrectedStage : public lenstest::StageOis {
 public:
  using StageOis::StageOis;
  void OisGetLastPositionWoFudge(int* x, int* y) override {
    int px = 0, py = 0;
    OisGetPosition(&px, &py, false);
    *x = px + 2560, *y = py - 1280;
  }
};

// Lens 0 (focus servo and stabiliser) publishes every stabiliser sample in
// the lens service (the position and the position without the device's
// correction in um, the time) and its focus samples; lens 1, without a
// stabiliser, steps with lens 0's newest uncorrected position x 256 and
// lens 0's b1/b2 (the stabiliser's raw drive).
TEST(CameraLensOisDriver, TheStabilisedLensPublishesItsSamplesForTheAdjacentLens) {
  CFSM* registry = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
  CLensService lens("LensService", nullptr);
  auto& rec = camera::fakes::Recorder::Instance();
  actdev::FocusPlant plant0, plant1;
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::PlantActuator af0(&plant0, &now);
  UncorrectedStage dev(&stage, &now);
  struct Adjacent : lenstest::PlantActuator {
    using PlantActuator::PlantActuator;
    void APSDeltaGetPosition(int* z, int x, int y, float c, bool a, bool b) override {
      lastX = x, lastY = y;
      PlantActuator::APSDeltaGetPosition(z, x, y, c, a, b);
    }
    void APSSetB1B2(short a, short b) override { b1 = a, b2 = b; }
    int lastX = 0, lastY = 0;
    short b1 = 0, b2 = 0;
  } af1(&plant1, &now);
  yomble::testing::CaptureLogger();
  {
    CLensCtrlDrv d0("LensDrv0", nullptr, &af0, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    CLensCtrlDrv d1("LensDrv1", nullptr, &af1, nullptr, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
    ASSERT_NE(d0.Ois(), nullptr);
    ASSERT_NE(d1.Aps(), nullptr);
    EXPECT_EQ(d0.OisModeSet(1), 0);
    d0.Start(false);
    d1.Start(false);
    lens.SetApsRunMode(0, 1);
    lens.SetApsRunMode(1, 1);
    d0.Ois()->OisPositionSet(5120, -2560);
    uint64_t const perMs = (IspTimestampFrequency() ? IspTimestampFrequency() : 6000000u) / 1000;
    short rx = 0, ry = 0;  // the drive the last sample read, before its step
    for (uint64_t ms = 1; ms <= 40; ++ms) {
      now = ms * 1000000;
      rec.Default("IspTimeCodeGet", ms * perMs);
      d0.TimerEvent(nullptr, 0);
      dev.OisGetRawActuatorValue(&rx, &ry);
      d0.I2CEvent(nullptr, 0);
      d1.TimerEvent(nullptr, 0);
      d1.I2CEvent(nullptr, 0);
    }
    uint64_t const n = lens.LenXYCount(0);
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(lens.LenXYCount(1), 0u);
    _sLenPositionXY xy{};
    ASSERT_EQ(lens.GetLenXYByIndex(0, n - 1, &xy), 0u);
    EXPECT_EQ(xy.timeStamp, 40 * perMs);
    int px = 0, py = 0;
    dev.OisGetPosition(&px, &py, false);
    EXPECT_NE(px, 0);
    float ux = 0, uy = 0;
    std::memcpy(&ux, &xy.a, 4);
    std::memcpy(&uy, &xy.b, 4);
    EXPECT_FLOAT_EQ(xy.x * 256.0f + 2560.0f, ux * 256.0f);
    EXPECT_FLOAT_EQ(xy.y * 256.0f - 1280.0f, uy * 256.0f);
    // Lens 1's last step saw lens 0's sample of the same tick.
    EXPECT_EQ(af1.lastX, static_cast<int32_t>(ux * 256.0f));
    EXPECT_EQ(af1.lastY, static_cast<int32_t>(uy * 256.0f));
    EXPECT_NE(af1.lastX, 0);
    CLensService::sRecord focus{};
    ASSERT_TRUE(lens.NewestRecord(0, &focus));
    EXPECT_EQ(af1.b1, rx);
    EXPECT_EQ(af1.b2, ry);
    EXPECT_FALSE(lens.NewestRecord(1, &focus));  // lens 1 publishes none
    d0.Stop();
    d1.Stop();
  }
  rec.Default("IspTimeCodeGet", 0);
  delete registry;
}


// Property 0x525: the stabiliser's feed-forward override on both axes of a
// controller set that has a feed-forward (set 24); a read changes nothing.
TEST(CameraLensOisDriver, TheFeedForwardOverrideProperty) {
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  dev.calibration.controllerVersion = 24;
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.OisModel(), nullptr);
  ASSERT_EQ(d.OisModel()->SelectedControllerVer(), 24u);
  EXPECT_TRUE(d.OisModel()->AxisX()->FfwOverride());
  EXPECT_EQ(d.PropertyAccess(0x525, 0, true), 0);
  EXPECT_FALSE(d.OisModel()->AxisX()->FfwOverride());
  EXPECT_FALSE(d.OisModel()->AxisY()->FfwOverride());
  EXPECT_EQ(d.PropertyAccess(0x525, 1, false), 0);
  EXPECT_FALSE(d.OisModel()->AxisX()->FfwOverride());
  EXPECT_EQ(d.PropertyAccess(0x525, 2, true), 0);
  EXPECT_TRUE(d.OisModel()->AxisX()->FfwOverride());
  EXPECT_TRUE(d.OisModel()->AxisY()->FfwOverride());
  // A parsed motion sample's byte 54: 10 asks for the override, any other
  // value (when it changes) drops it.
  struct Case {
    uint8_t byte54;
    bool on;
  } const samples[] = {{7, false}, {10, true}, {11, false}, {10, true}};
  for (Case const& c : samples) {
    sMotionDataMeta m{};
    m.kind = 2;
    m.sampleByte54 = c.byte54;
    m.gravity = {0, 0, 1};
    d.MotionDataProcess(&m, false, false);
    EXPECT_EQ(d.OisModel()->AxisX()->FfwOverride(), c.on) << int(c.byte54);
  }
}

// The special functions switch the stabiliser's dynamic electrostatic
// buffer (2) and ESD recovery (1) with their lines; others change nothing.
TEST(CameraLensOisDriver, TheSpecialFunctionsSwitchTheStabilisersBufferAndRecovery) {
  yomble::testing::CaptureLogger();
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis ois(&stage, &now);
  CLensCtrlDrv d("LensDrv1", nullptr, nullptr, &ois, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  struct Case {
    unsigned long long a, b, c, d;
    bool buffer, recovery;
    char const* line;
  } const cases[] = {
      {2, 0, 0, 1, true, false, "LensDrv1: SpecialFn Dynamic Electrostatic Buffer is Enabled. \n"},
      {1, 0, 0, 1, true, true, "LensDrv1: SpecialFn ESD Recovery Mode is Enabled. \n"},
      {2, 0, 0, 0, false, true, "LensDrv1: SpecialFn Dynamic Electrostatic Buffer is Disabled. \n"},
      {1, 0, 0, 0, false, false, "LensDrv1: SpecialFn ESD Recovery Mode is Disabled. \n"},
      {2, 1, 0, 1, false, false, nullptr},  // b not 0
      {1, 0, 3, 1, false, false, nullptr},  // c not 0
      {1, 0, 0, 5, false, false, nullptr},  // d neither 0 nor 1
      {3, 0, 0, 1, false, false, nullptr},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(d.SpecialFn(c.a, c.b, c.c, c.d), 0u);
    EXPECT_EQ(d.Ois()->DynamicBuffer(), c.buffer) << c.a << " " << c.d;
    EXPECT_EQ(d.Ois()->EsdRecovery(), c.recovery) << c.a << " " << c.d;
    if (c.line)
      EXPECT_EQ(yomble::testing::Captured(), c.line);
    else
      EXPECT_EQ(yomble::testing::Captured(), "");
  }
}


// The host's stabiliser commands mark the frame (bit 3 of its stabiliser
// status word); each row carries the power-supply chip's conversion for
// the register word the host set (0 while it is 0xffffffff), and while a
// test script runs its disturbances in words 6 to 9; property 0x520 traces
// each step.
class ConversionSupply : public CPowerSupply {
 public:
  ConversionSupply() : CPowerSupply("PowerSupplyDrv", nullptr, 0) {}
  int Standby(bool) override { return 0; }
  uint32_t ConvertPowerRailBitfields(uint64_t, uint32_t) const override { return 0; }
  uint32_t ManualConversionRead(uint16_t low, uint16_t high) override {
    ++reads;
    return static_cast<uint32_t>(low * 100 + high);
  }
  int reads = 0;

 protected:
  void CmdInit(bool) override {}
  void CmdTurnOffDevicePower(uint32_t) override {}
};

// Each stabiliser sample marks the frame's stabiliser status word: 1 while
// fewer than 4 of the frame's reads were missed, 2 with the target on or
// beyond a stop, 4 while the actuator reports saturation.
TEST(CameraLensOisDriver, EachSampleMarksTheFramesStabiliserStatus) {
  struct {
    char const* what;
    int missed;
    bool aim;
    int32_t fromStop;  // the host's target: the upper stop plus this
    int saturated;
    uint32_t bits;
  } const cases[] = {
      {"a plain sample", 0, false, 0, 0, 1},
      {"three reads missed", 3, false, 0, 0, 1},
      {"four reads missed", 4, false, 0, 0, 0},
      {"the target on the stop", 0, true, 0, 0, 3},
      {"the target beyond the stop", 0, true, 100, 0, 3},
      {"the target just inside the stop", 0, true, -1, 0, 1},
      {"a saturated actuator", 0, false, 0, 1, 5},
      {"all at once", 4, true, 0, 1, 6},
  };
  for (auto const& k : cases) {
    actdev::StagePlant stage;
    uint64_t now = 0;
    lenstest::StageOis dev(&stage, &now);
    dev.saturated = k.saturated;
    CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    ASSERT_NE(d.Ois(), nullptr);
    ASSERT_EQ(d.OisModeSet(6), 0);
    d.Start(false);
    if (k.aim) d.OisPositionSet(d.Ois()->StopsInUse().xMax + k.fromStop, 0);
    d.NewFrame();  // without the host's mark of its target
    for (int i = 0; i <= k.missed; ++i) d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
    uint32_t w = 0;
    std::memcpy(&w, d.LensValues() + sLCHostSections::kDorvane, 4);
    EXPECT_EQ(w, k.bits) << k.what;
    d.Stop();
  }
}

TEST(CameraLensOisDriver, HostCommandsMarkTheFrameAndTheRowsCarryTheSupplyAndTheScript) {
  yomble::testing::CaptureLogger();
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  ConversionSupply supply;
  CPowerSupply::instance = &supply;  // as its task would make it
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  auto dorvane = [&] {
    uint32_t w = 0;
    std::memcpy(&w, d.LensValues() + sLCHostSections::kDorvane, 4);
    return w;
  };
  ASSERT_EQ(d.OisModeSet(6), 0);
  d.NewFrame();
  EXPECT_EQ(dorvane() & 8u, 0u);
  d.OisPositionSet(256, -256);
  EXPECT_EQ(dorvane() & 8u, 8u);
  d.NewFrame();
  d.OisActuatorSet(10, 20);
  EXPECT_EQ(dorvane() & 8u, 8u);
  ASSERT_EQ(d.OisModeSet(6), 0);
  d.EnableOisMetaData(true);
  d.Start(false);
  auto sample = [&] {
    now += 1000000;
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
  };
  auto row = [&](int k, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, d.Ois()->Rows() + 8 + k * 80 + at, 4);
    return v;
  };
  sample();  // no register word: no conversion
  EXPECT_EQ(supply.reads, 0);
  EXPECT_EQ(row(0, 76) & 0xffffu, 0u);
  d.SetPowerRegOffset(0x00020005);
  sample();
  EXPECT_EQ(supply.reads, 1);
  EXPECT_EQ(row(1, 76) & 0xffffu, 502u);  // low 5, high 2
  // A script: output (1, 2) then input (3, 4) disturbances.
  std::string const text = "3 1 2 0\n4 3 4 0\n1 -1000 -1000 -1000\n";
  ASSERT_EQ(d.TestScriptLoad(text.data(), text.size(), false), 0);
  ASSERT_EQ(d.PropertyAccess(0x730, 1, true), 0);
  sample();
  sample();
  EXPECT_EQ(row(2, 56), 256u);
  EXPECT_EQ(row(2, 60), 512u);
  EXPECT_EQ(row(2, 64), 0u);
  EXPECT_EQ(row(3, 56), 0u);  // the input disturbance clears the output pair
  EXPECT_EQ(row(3, 64), 768u);
  EXPECT_EQ(row(3, 68), 1024u);
  // The trace word: one line a step while it is set.
  yomble::testing::Clear();
  EXPECT_EQ(d.PropertyAccess(0x520, 1, true), 0);
  EXPECT_EQ(d.Ois()->trace, 1u);
  sample();
  EXPECT_NE(yomble::testing::Captured().find("OIS: "), std::string::npos) << yomble::testing::Captured();
  EXPECT_EQ(d.PropertyAccess(0x520, 0, true), 0);
  yomble::testing::Clear();
  sample();
  EXPECT_EQ(yomble::testing::Captured().find("OIS: "), std::string::npos);
  // Bit 1 (2) also traces each motion sample.
  sMotionDataMeta m{};
  m.kind = 2;
  m.predicted = {1, 0, 0, 0};
  for (uint32_t word : {1u, 2u}) {
    EXPECT_EQ(d.PropertyAccess(0x520, word, true), 0);
    yomble::testing::Clear();
    m.timeStamp += 6000;
    d.OisMotionDataProcess(&m);
    EXPECT_EQ(yomble::testing::Captured().find("MotionDataProcess:  ") != std::string::npos, word == 2) << word;
  }
  CPowerSupply::instance = nullptr;
}

// A mode request for the mode in use changes nothing on the device (its
// bias is not written again); a request of 3 commands the centre as a host
// target does: the frame is marked, and from mode 0 the device moves there
// at once.
TEST(CameraLensOisDriver, ModeRequestsForTheModeInUseLeaveTheDeviceAlone) {
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_NE(d.Ois(), nullptr);
  auto marked = [&] {
    uint32_t w = 0;
    std::memcpy(&w, d.LensValues() + sLCHostSections::kDorvane, 4);
    return (w & 8u) != 0;
  };
  struct {
    uint32_t request;
    bool biasAfter;  // the bias with it cleared by hand before the request
    bool marks;
    int moves;  // device moves the request makes
    uint32_t mode;
  } const steps[] = {
      {0, true, false, 0, 0},    // from 4: stored, bias on
      {0, false, false, 0, 0},   // the mode in use: nothing
      {3, true, true, 1, 3},     // from 0: the centre at once, stored
      {3, false, true, 0, 3},    // again: the centre commanded, nothing else
      {6, true, false, 0, 6},    // stored
      {6, false, false, 0, 6},   // the mode in use: nothing
      {12, false, false, 0, 6},  // refused
      {4, false, false, 0, 4},   // off: stored, bias off
  };
  for (auto const& s : steps) {
    d.OisPositionSet(700, -700);
    d.NewFrame();
    dev.bias = false;
    int const moves = dev.moves;
    (void)d.OisModeSet(s.request);
    EXPECT_EQ(dev.bias, s.biasAfter) << s.request;
    EXPECT_EQ(marked(), s.marks) << s.request;
    EXPECT_EQ(dev.moves - moves, s.moves) << s.request;
    EXPECT_EQ(d.OisMode(), s.mode) << s.request;
    if (s.request == 3) {
      EXPECT_EQ(d.Ois()->TargetX(), 0) << s.request;
      EXPECT_EQ(d.Ois()->TargetY(), 0) << s.request;
    }
  }
}

// A suspend gives the stabiliser its starting state again: boost off (the
// device's supply with it), mode 4, targets, disturbances, offsets, the
// estimate, the adjacent sums, the trace word and the settling statistics
// cleared (settle times 15), the detection flags from the calibration; the
// contact-stop buffer and ESD recovery stay. A new servo starts the same.
TEST(CameraLensOisDriver, ASuspendStartsTheStabiliserAgain) {
  EXPECT_EQ(CLensCtrlOisDrv().SettleTime(0), 15u);
  EXPECT_EQ(CLensCtrlOisDrv().SettleTime(1), 15u);
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  dev.calibration.flags = 0x80;  // the dynamic buffer on, detection off
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  CLensCtrlOisDrv* s = d.Ois();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(d.OisModeSet(6), 0);
  d.OisBoostModeSet(1);
  s->OisContactStopValueSet(50);
  s->SetDynamicBuffer(false);
  s->SetEsdRecovery(true);
  s->trace = 3;
  d.OisPositionSet(700, -700);
  s->OisOutputDisturbanceSet(11, 12);
  s->SetGravityOffset(300, -300);
  d.SetAdjacentLensPosition({5000, 6000});
  d.Start(false);
  for (int i = 0; i < 20; ++i) {
    now += 1000000;
    d.TimerEvent(nullptr, 0);
    d.I2CEvent(nullptr, 0);
  }
  s->ArmSettling(1000, 2000);
  for (int i = 0; i < 15; ++i)
    if (s->OisSettlingEstimator(0, 0)) s->OisUpdateSettlingStats();
  ASSERT_EQ(s->Settles(), 1u);
  ASSERT_GT(s->AdjacentCount(), 0u);
  for (int i = 0; i < 3; ++i)
    s->OisUpdateExternalDisturbanceEst(2000000000, 2000000000, -2000000000, -2000000000, nullptr);
  ASSERT_NE(s->EstimateX(), 0);
  d.Stop();
  s->SettleRequest();
  EXPECT_EQ(d.Suspend(), 0);
  EXPECT_EQ(s->OisModeGet(), 4u);
  EXPECT_EQ(s->OisBoostModeGet(), 0u);
  EXPECT_EQ(dev.boostOffs, 1);
  EXPECT_EQ(s->TargetX(), 0);
  EXPECT_EQ(s->RequestedY(), 0);
  EXPECT_FALSE(s->TargetCommanded());
  EXPECT_EQ(s->OutputDisturbance(0), 0);
  EXPECT_EQ(s->GravityX(), 0);
  EXPECT_EQ(s->EstimateX(), 0);
  EXPECT_EQ(s->EstimateY(), 0);
  EXPECT_EQ(s->AdjacentCount(), 0u);
  EXPECT_EQ(s->AdjacentSum(0), 0u);
  EXPECT_EQ(s->trace, 0u);
  EXPECT_EQ(s->Settles(), 0u);
  EXPECT_EQ(s->SettleTime(0), 15u);
  EXPECT_FALSE(s->SafeState());
  EXPECT_TRUE(s->DynamicBuffer());
  EXPECT_TRUE(s->EsdRecovery());
  EXPECT_EQ(s->OisContactStopValueGet(), 50u);
  int32_t x = 1, y = 1;
  d.OisLastPosition(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  sLCOISPosition const adj = d.AdjacentLensPosition();
  EXPECT_EQ(adj.x, 0);
  // The settle request went with it: a still-mode motion sample does not arm.
  ASSERT_EQ(d.OisModeSet(1), 0);
  sMotionDataMeta m{};
  m.kind = 2;
  m.predicted = {1, 0, 0, 0};
  m.timeStamp = 6000;
  d.OisMotionDataProcess(&m);
  EXPECT_FALSE(s->SettlingArmed());
}

}  // namespace
