// The lens-actuator base: stepping held at the ends, the neutral position's
// range, the gravity override, the logical position of an object distance
// and the defaults a simple driver inherits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/auto_focus_device.h"
#include "capture.h"
#include "yomble/logger.h"

namespace {

// A driver that only moves, and can say where the position system puts an
// object distance.
class Vcm : public CAutoFocusDevice {
 public:
  explicit Vcm(char const* name = "AF") : CAutoFocusDevice(name, nullptr, nullptr, 0x1234) {}
  // Records the move and updates the position at once, so a test can check both the number of
  // moves and where they ended.
  int MoveToPosition(uint16_t position) override {
    moves.push_back(position);
    currentPosition = position;
    return 0;
  }
  void SoftwareSlewRateControl(uint16_t) override {}
  // Returns the scripted position and keeps the argument, which lets a test check the reciprocal
  // computed from the object distance.
  int APSGetPositionFromObjectDistance(int q) override {
    lastQ = q;
    return position;
  }
  // Opens the base's protected ends to the tests. The closed-loop pair comes first, upper before
  // lower, followed by the two linear ends of the gravity mode.
  void Limits(int32_t upper, int32_t lower, int32_t a, int32_t b) {
    clSearchUpper = upper;
    clSearchLower = lower;
    gcolEndA = a;
    gcolEndB = b;
  }
  void Neutral(uint32_t n) { apsNeutralPosition = n; }
  // Sets the lens data that the sensitivity, default position and temperature calculations read:
  // focal length, two default positions, two sensitivities and the temperature coefficient.
  void Optics(float efl, int32_t a, int32_t b, float s1, float s2, float coefficient) {
    focalLength = efl;
    defaultPositionA = a;
    defaultPositionB = b;
    sensitivityA = s1;
    sensitivityB = s2;
    tempCoefficient = coefficient;
  }
  std::vector<uint16_t> moves;
  int position = 0, lastQ = 0;
};

class Ois : public COisDevice {
 public:
  // The address is wider than 16 bits on purpose, so that the test can see how much of it the base
  // keeps.
  Ois() : COisDevice("OIS", nullptr, nullptr, 0x7ABCD) {}
  int MoveToPosition(uint16_t) override { return 0; }
  void SoftwareSlewRateControl(uint16_t) override {}
  void OisTriggerPositionRead() override {}
  void OisGetPosition(int*, int*, bool) override {}
  void OisGetLastDriveValue(int*, int*) override {}
  void OisGetRawActuatorValue(short*, short*) override {}
  int OisGetActuatorIsSaturated() override { return 0; }
  float OisGetMeanDorvaneCurrent() override { return 0; }
  int OisStandby() override { return 0; }
  void OisSetRawActuatorValue(short, short) override {}
  void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
  int OisTemperatureGet(uint16_t*) override { return 0; }
  int OisCalibrationDataGet(sOisCalData*) override { return 0; }
  int OisCalibrationDataSet(sOisCalData const*) override { return 0; }
  int OisPositionConstrained(int&, int&) override { return 0; }
  uint32_t Id() const { return static_cast<uint32_t>(id); }
};

std::string printed;
// A printf-like sink for Info that appends to the shared string. The text accumulates across
// calls, so a test clears it first, and one call adds at most 255 characters.
int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed += line;
  return n;
}

// Checks the moves themselves and not just the final position: a step that cannot go further must
// send nothing to the lens. From 0xFFF8 a step of 10 would reach 65538, which wraps to 2 in 16
// bits if it is not held.
TEST(CameraAutoFocusDevice, StepsAreHeldAtBothEndsOfTheRange) {
  struct Case {
    uint16_t from, step;
    bool forward;
    std::vector<uint16_t> moves;
  } const cases[] = {
      {5, 10, false, {0}},          // down past 0 stops at 0
      {0, 10, false, {}},           // at 0 nothing, no move
      {30, 10, false, {20}},
      {0xFFF8, 10, true, {0xFFFF}}, // up past the top is held there
      {0xFFFF, 10, true, {}},       // at the top nothing
      {100, 10, true, {110}},
  };
  for (auto const& c : cases) {
    // A new driver per case starts with an empty move list.
    Vcm vcm;
    // Sets the starting point without going through MoveToPosition, so it does not appear in the
    // moves.
    vcm.CurrentPositionSet(c.from);
    vcm.StepSizeSet(c.step);
    c.forward ? vcm.MoveForward() : vcm.MoveBackward();
    EXPECT_EQ(vcm.moves, c.moves) << c.from << (c.forward ? " up" : " down");
  }
}

// Pins what a driver gets from the base without overriding anything, so a changed default shows up
// here before it reaches the simple drivers that rely on it.
TEST(CameraAutoFocusDevice, ConstructionDefaultsAndLimits) {
  Vcm vcm;
  EXPECT_EQ(vcm.StepSizeGet(), 10);
  EXPECT_EQ(vcm.SlewRateControlGet(), 1);
  EXPECT_EQ(vcm.SettlingTimeGet(), 25000u);
  EXPECT_EQ(vcm.IDGet(), 0xFFFFFFFFu);
  EXPECT_EQ(vcm.IsBusDevice(), 1u);  // a lens just found is in standby
  EXPECT_EQ(vcm.NativeDacUnitsGet(), 10);
  EXPECT_FLOAT_EQ(vcm.GetLensTemperture(), 25.0f);
  for (uint16_t line : vcm.PowerRailsGet().lines) EXPECT_EQ(line, 0xFFFF);
  // The optional answers of a driver without them.
  EXPECT_EQ(vcm.CurrentPositionGet(), 0);
  EXPECT_EQ(vcm.FocusDACPositionGet(), 0);
  EXPECT_EQ(vcm.DoZtoOLMapping(321), 321);
  EXPECT_EQ(vcm.FocusEnable(true, 0), 1);
  EXPECT_EQ(vcm.ApsInnerLoopEnable(true), 1);
  EXPECT_EQ(vcm.APSGetLastZFeedbackValue(), 0u);
  EXPECT_EQ(vcm.ApsControllerVersionIDOLGet(), 23u);
  // Zeroed, aligned storage serves as the calibration record; the base is expected to answer 0
  // whatever the record holds.
  alignas(8) unsigned char calibration[64] = {};
  auto const& record = *reinterpret_cast<sApsDorvaneCalData const*>(calibration);
  CAutoFocusDevice& base = vcm;
  EXPECT_EQ(base.APSGetOisInterOffset(record, record, 1.0f, 2.0f, 3.0f, 4.0f), 0.0f);
  // Outputs here start at values other than the expected ones, so a function that writes nothing
  // fails the check.
  float gain = 5;
  vcm.APSGainGet(&gain);
  EXPECT_EQ(gain, 0.0f);
  // The native and the plain limits are one pair: values set through either name are read back
  // through the other.
  vcm.NativeFocusLimitsSet(40, 900);
  uint16_t lo = 0, hi = 0, units = 0;
  vcm.FocusLimitsGet(&lo, &hi);
  EXPECT_EQ(lo, 40);
  EXPECT_EQ(hi, 900);
  vcm.FocusLimitsSet(1, 2);
  vcm.NativeFocusLimitsGet(&lo, &hi, &units);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(units, 10);
  vcm.NativeFocusLimitsGet(nullptr, nullptr, nullptr);  // null outputs are skipped
  // The standby pair of the base: done at once, no delay, standby entered.
  uint32_t delay = 7;
  EXPECT_EQ(vcm.InfinityToStandby(&delay), 1);
  EXPECT_EQ(delay, 0u);
  delay = 7;
  EXPECT_EQ(vcm.StandbyToInfinity(&delay), 1);
  EXPECT_EQ(delay, 0u);
  uint8_t ringing = 9;
  EXPECT_EQ(vcm.EnableAFRingingControlGet(&ringing), 1);
  EXPECT_EQ(ringing, 0);
  float a = 1, c = 3;
  // A null output in the middle must be skipped without losing the ones around it.
  vcm.ApsGetZOffsetEst(&a, nullptr, &c);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(c, 0.0f);
  Ois ois;
  EXPECT_EQ(ois.Id(), 0xABCDu);  // the focus base keeps the low 16 bits
}

// The range includes both ends, 5120 and 40960. One step outside either end, or a stored 0, gives
// the default 21760.
TEST(CameraAutoFocusDevice, TheNeutralPositionIsUsedOnlyInsideItsRange) {
  struct Case {
    uint32_t stored, used;
  } const cases[] = {{5120, 5120}, {40960, 40960}, {20000, 20000}, {5119, 21760}, {40961, 21760}, {0, 21760}};
  for (auto const& c : cases) {
    Vcm vcm;
    vcm.Neutral(c.stored);
    EXPECT_EQ(vcm.ApsGetNeutralPositionValue(false), c.used) << c.stored;
  }
}

// Gravity is given in 1/256 g, so 256 is 1 g and 128 is 0.5 g. A magnitude of 257 returns status 1
// and changes neither the gravity nor the pending flag. With enable false the value is still
// stored, but no override is pending.
TEST(CameraAutoFocusDevice, TheGravityOverrideTakesOneGAtMost) {
  struct Case {
    bool enable;
    short z;
    int status;
    float g;
    uint8_t pending;
  } const cases[] = {{true, 256, 0, 1.0f, 1}, {true, -256, 0, -1.0f, 1}, {false, 128, 0, 0.5f, 0},
                     {true, 257, 1, 0.0f, 0}, {true, -257, 1, 0.0f, 0}};
  for (auto const& c : cases) {
    Vcm vcm;
    EXPECT_EQ(vcm.FocusGravityZOverride(c.enable, c.z), c.status) << c.z;
    EXPECT_FLOAT_EQ(vcm.GravityZGet(), c.g) << c.z;
    EXPECT_EQ(vcm.GravityOverridePendingGet(), c.pending) << c.z;
    // One gravity update uses up the pending override, and the call is harmless where none was
    // pending.
    EXPECT_EQ(vcm.UpdateZGravity(0.0f, false), 0);
    EXPECT_EQ(vcm.GravityOverridePendingGet(), 0);
  }
}

// The position system's answer is scaled to 0-255 between the ends that belong to the mode. With
// closed-loop limits 1000 and 3000, a position of 2000 gives 1000 x 255 / 2000 = 127.5, hence 127.
// The gravity mode uses 100 and 600 instead, and an unknown mode gives 0.
TEST(CameraAutoFocusDevice, LogicalPositionOfAnObjectDistance) {
  struct Case {
    eLCAbsolutePositionSystemMode mode;
    int distance, p;
    int out;
  } const cases[] = {
      {kApsModeClosedLoop, 25600, 1000, 0},     // p at the lower limit
      {kApsModeClosedLoop, 25600, 3000, 255},   // p at the upper limit
      {kApsModeClosedLoop, 25600, 2000, 127},   // truncated toward zero
      {kApsModeGravityOpenLoop, 25600, 600, 255},
      {kApsModeGravityOpenLoop, 25600, 100, 0},
      {static_cast<eLCAbsolutePositionSystemMode>(3), 25600, 2000, 0},
      {kApsModeClosedLoop, 0, 3000, 0},          // no reciprocal of 0
  };
  for (auto const& c : cases) {
    Vcm vcm;
    vcm.Limits(3000, 1000, 600, 100);
    vcm.position = c.p;
    // Starts at -1, which no case expects, so an output left unwritten is noticed.
    int out = -1;
    vcm.APSGetZLogicalFocusPosFromObjectDist(c.distance, c.mode, &out);
    EXPECT_EQ(out, c.out) << c.mode << " " << c.p;
  }
  Vcm vcm;
  vcm.Limits(3000, 1000, 0, 0);
  // A null output has to be tolerated; the message it produces is checked in the next test.
  vcm.APSGetZLogicalFocusPosFromObjectDist(25600, kApsModeClosedLoop, nullptr);
  vcm.APSGetZLogicalFocusPosFromObjectDist(25600, kApsModeClosedLoop, &vcm.position);
  // Distances have eight fraction bits, so 25600 means 100, and the driver is handed the
  // reciprocal scaled by 2^24.
  EXPECT_EQ(vcm.lastQ, 167772);  // 16777216 / 100
  int unused = 0;
  vcm.APSGetZLogicalFocusPosFromObjectDist(256, kApsModeClosedLoop, &unused);
  EXPECT_EQ(vcm.lastQ, 16777216);  // an object at 1 (8.8): 2^24
  // Empty linear ends give 0, not a division by zero.
  int out = -1;
  vcm.APSGetZLogicalFocusPosFromObjectDist(25600, kApsModeGravityOpenLoop, &out);
  EXPECT_EQ(out, 0);
}

// The same faulty call is made on both sides of the level threshold: one level below error it
// prints nothing, and at error level it prints the driver's name, the function and the reason.
TEST(CameraAutoFocusDevice, AMissingOutputIsReportedAtErrorLevel) {
  yomble::testing::CaptureLogger();
  // Drops what earlier tests logged, since the first check expects an empty capture.
  yomble::testing::Clear();
  Vcm vcm("AFDrv");
  vcm.DbgLevelSet(kDbgLevelError - 1);
  vcm.APSGetZLogicalFocusPosFromObjectDist(25600, kApsModeClosedLoop, nullptr);
  EXPECT_EQ(yomble::testing::Captured(), "");
  vcm.DbgLevelSet(kDbgLevelError);
  vcm.APSGetZLogicalFocusPosFromObjectDist(25600, kApsModeClosedLoop, nullptr);
  EXPECT_EQ(yomble::testing::Captured(), "AFDrv: APSGetZLogicalFocusPosFromObjectDist: Invalid NULL param");
}

TEST(CameraAutoFocusDevice, SensitivityDefaultPositionsAndTemperature) {
  Vcm vcm;
  // These ends have 16 fraction bits: the closed-loop span is 3 - 1 = 2 and the gravity span is 5
  // - 1 = 4.
  vcm.Limits(3 * 65536, 65536, 5 * 65536, 65536);
  vcm.FocusLimitsSet(0, 512);
  vcm.Optics(4.0f, 128, 600, 0.5f, 2.0f, 0.25f);
  float out = 0;
  vcm.GetAFSensitivityUmPerFwDac(kApsModeOff, &out);
  EXPECT_FLOAT_EQ(out, 2.0f);  // 0.5 x 2 x 512 / 256
  vcm.GetAFSensitivityUmPerFwDac(kApsModeGravityOpenLoop, &out);
  // The wider gravity span doubles the result: 0.5 x 4 x 512 / 256.
  EXPECT_FLOAT_EQ(out, 4.0f);
  vcm.GetAFSensitivityUmPerFwDac(kApsModeClosedLoop, &out);
  EXPECT_FLOAT_EQ(out, 2.0f);
  float o1 = -1, o2 = -1, o3 = -1;
  // d = 2, v = 2 x 4 / (4 - 2) = 4: (2 + 3 - 4) x 1000 / 10 = 100.
  vcm.GetDefaultFocusPositionInfo(2 * 65536, 3.0f, 10.0f, &o1, &o2, &o3);
  EXPECT_FLOAT_EQ(o1, 100.0f);
  // The default 128 on a 0-512 range scales to 128 x 256 / 512 = 64; the other default, 600,
  // scales to 300 and is held at 255.
  EXPECT_FLOAT_EQ(o2, 64.0f);
  EXPECT_FLOAT_EQ(o3, 255.0f);  // clamped
  // An object at the focal length, a distance of 0, a zero scale, empty
  // limits: 0 rather than a division by zero.
  vcm.GetDefaultFocusPositionInfo(4 * 65536, 3.0f, 10.0f, &o1, nullptr, nullptr);
  EXPECT_EQ(o1, 0.0f);
  vcm.GetDefaultFocusPositionInfo(0, 3.0f, 10.0f, &o1, nullptr, nullptr);
  EXPECT_EQ(o1, 0.0f);
  vcm.GetDefaultFocusPositionInfo(2 * 65536, 3.0f, 0.0f, &o1, nullptr, nullptr);
  EXPECT_EQ(o1, 0.0f);
  // The default positions keep their fraction and are held to 0-255:
  // 256 / 300 x (100 - 0) and 256 / 300 x (-50 - 0).
  vcm.FocusLimitsSet(0, 300);
  vcm.Optics(4.0f, 100, -50, 0.5f, 2.0f, 0.25f);
  vcm.GetDefaultFocusPositionInfo(0, 0, 0, nullptr, &o2, &o3);
  EXPECT_FLOAT_EQ(o2, 256.0f / 300.0f * 100.0f);
  EXPECT_EQ(o3, 0.0f);
  // Equal limits leave a range of 0 to divide by, and both default positions must come out as 0.
  vcm.FocusLimitsSet(7, 7);
  vcm.GetDefaultFocusPositionInfo(0, 0, 0, nullptr, &o2, &o3);
  EXPECT_EQ(o2, 0.0f);
  EXPECT_EQ(o3, 0.0f);
  // The correction is 0.25 x (45 - 25) = 5, subtracted when going to 25 degrees and added when
  // coming from it.
  EXPECT_DOUBLE_EQ(vcm.CorrectForTempTo25(10.0, 45.0), 5.0);
  EXPECT_DOUBLE_EQ(vcm.CorrectForTempFrom25(10.0, 45.0), 15.0);
}

TEST(CameraAutoFocusDevice, SlewConfigurationBusAndInformation) {
  Vcm vcm;
  // The direction changes just a and c, the end value and the threshold-like setting checked
  // below; b and the step delay are the same both ways.
  CAutoFocusSoftwareSlewRateConfigGet up{}, down{};
  vcm.SoftwareSlewRateControlConfigGet(&up, true);
  vcm.SoftwareSlewRateControlConfigGet(&down, false);
  EXPECT_EQ(up.a, 0xFF);
  EXPECT_EQ(up.c, 80);
  EXPECT_EQ(down.a, 0);
  EXPECT_EQ(down.c, 200);
  EXPECT_EQ(up.b, 3);
  EXPECT_EQ(up.stepDelayUs, 1000u);
  EXPECT_EQ(up.secondDelayUs, 1000u);
  EXPECT_EQ(up.enable, 0);
  EXPECT_EQ(up.maxStep, 3);
  EXPECT_EQ(up.d, 1);
  EXPECT_EQ(up.flag, 1);
  EXPECT_EQ(up.extra, 0u);
  EXPECT_EQ(down.b, 3);
  EXPECT_EQ(down.stepDelayUs, 1000u);
  vcm.SoftwareSlewRateControlConfigGet(nullptr, true);
  // An invented address is enough, because the pointer is compared and not followed.
  auto* other = reinterpret_cast<CSMBusController*>(0x1000);
  vcm.BusControllerSet(other);
  EXPECT_EQ(vcm.BusControllerGet(), other);
  EXPECT_EQ(vcm.ActuatorBusGet(), other);
  // Restoring brings back the bus given at construction, which for this driver is null.
  vcm.BusControllerRestore();
  EXPECT_EQ(vcm.BusControllerGet(), nullptr);
  EXPECT_EQ(vcm.ActuatorBusGet(), nullptr);
  sPowerRailInfo rails{};
  rails.lines[0] = 4;
  vcm.PowerRailUpdate(&rails);
  // A null update must keep the rails set just before rather than clear them.
  vcm.PowerRailUpdate(nullptr);
  EXPECT_EQ(vcm.PowerRailsGet().lines[0], 4);
  // The string is shared by the whole file, so it is emptied before the output is searched.
  printed.clear();
  vcm.FocusLimitsSet(0, 1023);
  // This driver's move sets the position alone, which is why the text expected below shows
  // position 300 with a DAC of 0.
  vcm.MoveToPosition(300);
  vcm.SlewRateControlSet(0);
  vcm.Info(Collect);
  EXPECT_NE(printed.find("  ID: 0x001234\n"), std::string::npos) << printed;
  // Matched as one block, so the order of the lines and their exact layout are checked along with
  // the values.
  EXPECT_NE(printed.find("  Min position = 0, Max = 1023, Step = 10\n  Slew Rate Control = NO\n"
                         "  Reset position = 0\n  Current position = 300\n  Current DAC = 0\n"),
            std::string::npos)
      << printed;
}

}  // namespace
