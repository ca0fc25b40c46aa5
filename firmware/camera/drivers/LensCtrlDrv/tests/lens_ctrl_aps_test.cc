// The focus servo on the second-order focus plant: each run mode holding
// the lens (1, 3, 6, 7, 9) or the raw drive (2, 4) on 1 ms samples, the
// closed-loop step response against a simulation worked out here (the
// same controller law on an exactly sampled plant), the mode update, the
// inner-loop machine, the thermal shutdown, and each frame's rows and
// statistics cut at the frame sync.
#include "camera/lens_ctrl_aps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration_image.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_records.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "plant_actuator.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"

namespace {

using yomble::testing::Captured;
constexpr double kPi = 3.14159265358979323846;

sApsCalData Calibration(uint32_t id) { return lenstest::ServoCalibration(id); }

class ApsServo : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    if (!CFSM::instance) registry = new CFSM("FSMMan", nullptr);
    Make(true, true);
  }
  void TearDown() override {
    delete servo;
    delete af;
    delete registry;
  }
  void Make(bool aps, bool gcol, uint32_t id = 8) {
    delete servo;
    delete af;
    af = new lenstest::PlantActuator(&plant, &now, aps, gcol);
    servo = new CLensCtrlApsDrv("LensDrv0", nullptr, af, nullptr, 0, nullptr);
    servo->DbgLevelSet(10);
    cal = Calibration(id);
    servo->ApsInitParameter(&cal);
  }
  // One 1 ms sample: the read, the step, the settle check.
  void Tick(bool withOis = false) {
    now += 1000000;
    if (withOis)
      servo->I2CEventApsOis(now / 1000 * 6, sApsOisReading{});
    else
      servo->I2CEventApsOnly(now / 1000 * 6);
    servo->ApsInnerLoopCheckSettle(false);
  }
  void Run(int ms, bool withOis = false) {
    for (int i = 0; i < ms; ++i) Tick(withOis);
  }
  double Um() { return plant.PositionUm(now); }

  actdev::FocusPlant plant;
  uint64_t now = 0;
  lenstest::PlantActuator* af = nullptr;
  CLensCtrlApsDrv* servo = nullptr;
  CFSM* registry = nullptr;
  sApsCalData cal{};
};

TEST_F(ApsServo, EveryRunModeHoldsTheLens) {
  struct Case {
    uint32_t mode;
    int32_t target;  // 1/256 um
    double wantUm;
    double tolUm;
  } const cases[] = {
      {1, 2560, 10.0, 0.05},
      {1, -5120, -20.0, 0.05},
      {3, 0, 167772 / 16 / 256.0, 0.05},  // the target from the object distance
      {6, 2560, 10.0, 0.001},             // open loop: the drive for the target
      {7, 2560, 10.0, 0.001},             // open loop, the drive ramping
  };
  for (auto const& c : cases) {
    Make(true, true);
    now = 0;
    plant = actdev::FocusPlant();
    ASSERT_EQ(servo->ApsModeSet(c.mode), 0);
    servo->ApsStart(false);
    if (c.mode == 3)
      servo->ApsDistanceSet(25600);
    else
      servo->ApsPositionSet(c.target);
    Run(1000);  // the open-loop modes wait for the resonance to ring down
    EXPECT_NEAR(Um(), c.wantUm, c.tolUm) << "mode " << c.mode;
    EXPECT_EQ(servo->ApsModeGet(), c.mode);
  }
  // Mode 9 keeps a velocity-limited move going that mode 7 started.
  Make(true, true);
  plant = actdev::FocusPlant();
  now = 0;
  servo->ApsModeSet(7);
  servo->ApsPositionSet(25600);  // 100 um: 400 codes, 4 a sample
  Run(10);
  int const codeAt10 = af->Code();
  EXPECT_EQ(codeAt10, 40);
  servo->ApsModeSet(9);
  Run(300);
  EXPECT_EQ(af->Code(), 400);
  EXPECT_NEAR(Um(), 100.0, 0.05);
}

// A host distance of a unit or two has an inverse past the int range: the
// target saturates at the end of travel, either way.
TEST_F(ApsServo, TinyObjectDistancesSaturate) {
  Make(true, true);
  struct {
    int32_t distance, target;
  } const cases[] = {{1, 256000}, {-1, -256000}, {2, 256000}, {25600, 167772 / 16},
                     {4096, 1048576 / 16}};  // 16.0: an inverse of exactly 2^20
  for (auto const& c : cases) {
    servo->ApsDistanceSet(c.distance);
    EXPECT_EQ(servo->ClosedLoopTarget(), c.target) << c.distance;
  }
  // Mode 3 takes the target from the distance again every step: the same
  // saturation there (the float-to-int conversion was unchecked).
  ASSERT_EQ(servo->ApsModeSet(3), 0);
  servo->ApsStart(false);
  for (auto const& c : cases) {
    servo->ApsDistanceSet(c.distance);
    servo->ApsPositionSet(0);  // moved off, the step puts it back
    Run(3);
    EXPECT_EQ(servo->ClosedLoopTarget(), c.target) << "mode 3, " << c.distance;
    EXPECT_EQ(servo->OpenLoopTarget(), c.target) << "mode 3, " << c.distance;
  }
  ASSERT_EQ(servo->ApsModeSet(1), 0);
  // The distance's logical position (0-255) becomes the actuator's.
  af->ClosedLoopFocusSearchLimitsSet(25600, static_cast<uint32_t>(-25600));
  ASSERT_EQ(servo->ApsModeSet(1), 0);
  for (int32_t d : {25600, 2560, 256000}) {
    af->CurrentPositionSet(7);
    servo->ApsDistanceSet(d);
    int l = 0;
    af->APSGetZLogicalFocusPosFromObjectDist(d, static_cast<eLCAbsolutePositionSystemMode>(1), &l);
    EXPECT_EQ(af->CurrentPositionGet(), l < 0 ? 0 : (l > 255 ? 255 : l)) << d;
    EXPECT_EQ(af->CurrentPositionGet(), servo->LogicalFocus()) << d;
    EXPECT_NE(af->CurrentPositionGet(), 7) << d;
  }
}

TEST_F(ApsServo, RawModesHoldTheRawValue) {
  for (uint32_t m : {2u, 4u}) {
    Make(true, true);
    plant = actdev::FocusPlant();
    now = 0;
    af->hold = -200;
    servo->ApsModeSet(m);
    servo->ApsStart(false);  // the hold value from the actuator
    Run(1000);
    EXPECT_EQ(af->Code(), -200) << m;
    EXPECT_NEAR(Um(), -50.0, 0.01) << m;
    EXPECT_EQ(af->rawWrites, 1) << m;  // written once, then held
    servo->ApsRawHoldSet(120);
    Run(300);
    EXPECT_EQ(af->Code(), 120);
    EXPECT_EQ(af->rawWrites, 2);
  }
}

// The plant sampled exactly at 1 ms (state transition of the resonator
// from its own closed form) and driven one sample late, as the drive write
// takes effect at the next sample.
struct Reference {
  double x = 0, v = 0;
  double p11, p12, p21, p22, g1, g2;
  explicit Reference(double f0, double Q, double umPerCode) {
    double const w = 2 * kPi * f0, z = 0.5 / Q, W = std::sqrt(1 - z * z), T = 0.001, E = std::exp(-z * w * T);
    double const s = std::sin(w * W * T), c = std::cos(w * W * T);
    p11 = E * (c + z * s / W), p12 = E * s / (w * W), p21 = -w * E * s / W, p22 = E * (c - z * s / W);
    g1 = (1 - p11) * umPerCode, g2 = w * E * s / W * umPerCode;
  }
  void Step(int code) {
    double const nx = p11 * x + p12 * v + g1 * code, nv = p21 * x + p22 * v + g2 * code;
    x = nx, v = nv;
  }
};

TEST_F(ApsServo, StepResponseMatchesAnIndependentSimulation) {
  servo->ApsModeSet(1);
  servo->ApsStart(false);
  int32_t const target = 2560;
  servo->ApsPositionSet(target);
  // The reference loop: the same law (a controller of the same id,
  // configured for the same resonance) on the reference plant, with the
  // servo's start: re-base on the first sample, two samples at zero output,
  // then the target.
  CApsController* law = ApsControllerCreate(8);
  law->setF0(70);
  Reference ref(70, 15, 0.25);
  int pending = 0, reference = 0, countdown = 0, driveOffset = 0;
  bool first = true;
  double worst = 0;
  std::vector<double> servoUm, refUm;
  for (int n = 0; n < 200; ++n) {
    Tick();
    servoUm.push_back(Um());
    // Reference sample n: read, decide, the plant moves on with the
    // previous sample's drive.
    int const fb = static_cast<int>(std::lround(ref.x * 256));
    int code = pending;
    if (first) {
      reference = fb, countdown = 2, first = false;
      code = 0;
    } else {
      float const in = countdown ? float(fb - reference) : float(target - reference - driveOffset);
      float const out = law->run(in, float(fb - reference));
      int const o = countdown ? 0 : static_cast<int>(out);
      long c = std::lround(o / 64.0);
      code = static_cast<int>(c > 1023 ? 1023 : (c < -1023 ? -1023 : c));
      driveOffset = o - code * 64;
      if (countdown) --countdown;
    }
    refUm.push_back(ref.x);  // the position this sample read
    ref.Step(pending);
    pending = code;
    worst = std::fmax(worst, std::fabs(servoUm.back() - refUm.back()));
  }
  delete law;
  // Within 0.5% of the 10 um step everywhere (the servo reads quantised
  // Hall counts, the reference the exact position), both settled on it.
  EXPECT_LT(worst, 0.05);
  EXPECT_NEAR(servoUm.back(), 10.0, 0.05);
  EXPECT_NEAR(refUm.back(), 10.0, 0.05);
  // It moved: halfway by 15 ms, not before the third sample.
  EXPECT_LT(servoUm[2], 0.01);
  EXPECT_GT(servoUm[15], 5.0);
}

TEST_F(ApsServo, TargetsAreClampedAndModesAbove9Refused) {
  struct {
    int32_t in, want;
  } const targets[] = {{300000, 256000}, {-300000, -256000}, {256000, 256000}, {12, 12}};
  for (auto const& t : targets) {
    servo->ApsPositionSet(t.in);
    EXPECT_EQ(servo->ClosedLoopTarget(), t.want) << t.in;
    EXPECT_EQ(servo->OpenLoopTarget(), t.want) << t.in;
  }
  servo->ApsModeSet(1);
  for (uint32_t bad : {10u, 11u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
    yomble::testing::Clear();
    EXPECT_EQ(servo->ApsModeSet(bad), 1) << bad;
    EXPECT_EQ(servo->ApsModeGet(), 1u) << bad;
    EXPECT_EQ(servo->ApsRequestedModeGet(), 1u) << bad;
    EXPECT_NE(Captured().find("ERR: "), std::string::npos) << bad;
  }
  // Controller versions above 22 are refused by the selection.
  EXPECT_EQ(servo->ApsSelectController(23), 1);
  EXPECT_EQ(servo->ApsSelectController(0xFFFFFFFF), 1);
  EXPECT_EQ(servo->ApsSelectController(4), 0);
  EXPECT_EQ(servo->Model()->SelectedControllerVer(), 4u);
}

// A module record that cannot be read, or that was never calibrated
// (version 0), leaves the actuator without its closed loop; a calibrated
// one is handed to the actuator and keeps it.
TEST_F(ApsServo, UncalibratedRecordDisablesThePositionSystem) {
  struct Case {
    bool aps, gcol, record;
    uint8_t version;
    bool wantAps, wantGcol;
    char const* line;
  } const cases[] = {
      {true, true, true, 0, false, true, "ch 0 APS Cal data fail to load err 0. Disabling APS !!!!\n"},
      {true, false, false, 0, false, false, "ch 0 APS Cal data fail to load err 1. Disabling APS !!!!\n"},
      {false, true, true, 0, false, false, "ch 0 GCOL Cal data fail to load err 0. Disabling GCOL !!!!\n"},
      {false, true, false, 0, false, false, "ch 0 GCOL Cal data fail to load err 1. Disabling GCOL !!!!\n"},
      {true, true, true, 3, true, true, nullptr},
  };
  for (Case const& c : cases) {
    Make(c.aps, c.gcol);
    yomble::testing::Clear();
    sApsCalData r = Calibration(8);
    r.calibrationVersion = c.version;
    servo->ApsInitParameter(c.record ? &r : nullptr);
    EXPECT_EQ(af->ApsAvailable(), c.wantAps) << c.aps << c.gcol << c.record;
    EXPECT_EQ(af->GcolAvailable(), c.wantGcol) << c.aps << c.gcol << c.record;
    if (c.line)
      EXPECT_NE(Captured().find(c.line), std::string::npos) << Captured();
    else
      EXPECT_EQ(Captured().find("fail to load"), std::string::npos) << Captured();
  }
}

// A module whose sectioned memory carries its position-sensing section
// (header revision 2, projects 0x2c and 0x36, as the IMX505 and IMX403
// modules' memories are laid out): the record the sectioned parser gives
// keeps lens control's position sensing on; the same memory without the
// section turns it off.
TEST_F(ApsServo, ASectionedModuleMemoryKeepsThePositionSensing) {
  struct Case {
    uint16_t project;
    uint8_t version;  // 0: no position-sensing section
    uint16_t sensor;
  } const cases[] = {{0x2c, 16, 0x505}, {0x2c, 7, 0x505}, {0x36, 3, 0x403}, {0x36, 19, 0x505}, {0x2c, 0, 0x505}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.project) + " " + std::to_string(c.version));
    fixtures::CalibrationImage m(6144);
    m.Sectioned(2);
    m.U16(6, 0x40);
    m.BuildInfoH2(0x40, 2, c.project, 0x10, 11, 0x30, 0x61);
    if (c.version) {
      m.U16(24, 0x100);
      m.U8(0x100, c.version);
    }
    CNVMParserBase* parser =
        CNVMParserDualCamera::IsSupported("RearSensorNVMV2", nullptr, m.bytes.data(), m.bytes.size(), c.sensor);
    ASSERT_NE(parser, nullptr);
    sApsCalData record{};
    static_cast<CNVMParserDualCamera*>(parser)->GetAPSCalData(&record, kApsSourceDefault);
    delete parser;
    Make(true, false);
    yomble::testing::Clear();
    servo->ApsInitParameter(&record);
    EXPECT_EQ(af->ApsAvailable(), c.version != 0);
    EXPECT_EQ(Captured().find("APS Cal data fail to load") == std::string::npos, c.version != 0) << Captured();
  }
}

// A focus actuator over the plant with a bottom stop: the end-stop
// search's first command and reference, the re-based offset recorded and
// reported, Hall readings that can be held at 0.
class EndStopPlant : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  int ApsGetBzNearEndStop(short* f, short* r, bool) override {
    *f = -20, *r = -32;
    return 1;
  }
  void ApsSetZOffsetBottomStop(float v) override { bottom = v; }
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override { *a = offset, *b = 0, *c = 0; }
  void ApsGetRawSensorMeasurement(short* w, short* e, int* x, bool y) override {
    if (stillSensors)
      *w = 0, *e = 0;
    else
      PlantActuator::ApsGetRawSensorMeasurement(w, e, x, y);
  }
  float bottom = 0, offset = 0;
  bool stillSensors = false;
};

TEST_F(ApsServo, TheAutomaticModeRunsTheStartupChecksFirst) {
  struct {
    char const* what;
    bool stillSensors;
    float acceleration;  // g, each sample
    float offset;        // the actuator's estimate once re-based (um)
    uint32_t status, mode;
    uint32_t endedBy;  // the sample the checks end on (from 0)
  } const cases[] = {
      {"the lens comes to rest on its bottom stop", false, 1.0f, -8.0f, 0x0, 1, 149},
      {"sensors that read 0 throughout", true, 1.0f, -8.0f, 0x200, 6, 100},
      {"an offset past the limit", false, 1.0f, 41.0f, 0x20, 6, 149},
      {"the camera in motion", false, 3.0f, -8.0f, 0xC, 6, 150},
  };
  for (auto const& k : cases) {
    actdev::FocusPlant::Config pc;
    pc.stopUm = 8;  // 32 codes below rest
    plant = actdev::FocusPlant(pc);
    now = 0;
    delete servo;
    delete af;
    auto* es = new EndStopPlant(&plant, &now);
    af = es;
    es->stillSensors = k.stillSensors;
    es->offset = k.offset;
    servo = new CLensCtrlApsDrv("LensDrv0", nullptr, af, nullptr, 0, nullptr);
    cal = Calibration(8);
    servo->ApsInitParameter(&cal);
    servo->StartupChecks().trace = 1;
    yomble::testing::Clear();
    EXPECT_FALSE(servo->StartupChecks().EndStopArmed());
    servo->ApsModeSet(8);  // the search not yet done: scheme 1 arms both
    EXPECT_EQ(servo->ApsOffsetSchemeGet(), 1u) << k.what;
    EXPECT_EQ(af->ApsCorrectionSchemeGet(), 1u) << k.what;
    servo->ApsStart(false);
    sMotionDataMeta m{};
    m.kind = 2;
    m.acceleration = {0, 0, k.acceleration};
    m.gravity = {0, 0, 1};
    uint32_t i = 0;
    for (; i < 400 && (servo->StartupChecks().Running() || i == 0); ++i) {
      servo->ApsMotionDataProcess(&m);
      Tick();
      EXPECT_EQ(af->moves, 0) << k.what << ": no closed-loop drive while a check runs, sample " << i;
    }
    EXPECT_EQ(i - 1, k.endedBy) << k.what;
    EXPECT_EQ(servo->StatusFlags(), k.status) << k.what;
    EXPECT_EQ(servo->ApsModeGet(), k.mode) << k.what;
    EXPECT_EQ(servo->endStopDone, 1) << k.what;
    EXPECT_EQ(servo->backupNeeded, k.mode == 6 ? 1 : 0) << k.what;
    uint8_t stats[CApsStartupChecks::kStatsSize] = {};
    ASSERT_EQ(servo->ApsStartupCalStatsGet(stats), 0);
    uint32_t word = 0;
    std::memcpy(&word, stats + 44, 4);
    EXPECT_EQ(word, k.status) << k.what;
    // A failing check fills the record after the backup switch: both
    // checks done, the backup mode in use.
    EXPECT_EQ(stats[2], 1u) << k.what;
    std::memcpy(&word, stats + 4, 4);
    EXPECT_EQ(word, k.mode) << k.what;
    if (k.mode == 1) {
      // The start-up trace: the first command once valid past sample 4.
      for (char const* line : {"LensDrv0: ch0 #0: ARC turned ON\n", "LensDrv0: ch0 #5: sent first command -20\n",
                               "LensDrv0: ch0 #149: ARC turned OFF\n", "LensDrv0: ch0 #149: endstop detected Bz"})
        EXPECT_NE(Captured().find(line), std::string::npos) << line;
      EXPECT_NEAR(es->bottom, -8.0f, 0.5f);  // the stop's place
      // Closed loop from the re-based reference: the lens goes where it is
      // told.
      servo->ApsPositionSet(-1280);
      Run(600);
      EXPECT_GT(af->moves, 0);
      EXPECT_NEAR(Um(), -5.0, 0.1);
    }
    // A check that ended is not run again.
    uint32_t const status = servo->StatusFlags();
    Run(5);
    EXPECT_FALSE(servo->StartupChecks().Running()) << k.what;
    EXPECT_EQ(servo->StatusFlags(), status) << k.what;
  }
}

// Scheme 1 leaves the monitor as it was, and schemes 0 and unknown ones
// leave the sensor check as it was.
TEST_F(ApsServo, SchemesThatKeepTheMonitorOrTheSensorCheck) {
  struct {
    uint32_t first, then;
    bool monitor, sensor;
  } const cases[] = {
      {2, 1, true, true},  {0, 1, false, true}, {1, 0, false, true},
      {1, 7, false, true}, {0, 0, false, false},
  };
  for (auto const& k : cases) {
    Make(true, true);
    servo->ApsOffsetSelectCorrMode(k.first);
    servo->ApsOffsetSelectCorrMode(k.then);
    EXPECT_EQ(servo->MonitorEnabled(), k.monitor) << k.first << " then " << k.then;
    EXPECT_EQ(servo->StartupChecks().SensorArmed(), k.sensor) << k.first << " then " << k.then;
  }
}

TEST_F(ApsServo, TheCorrectionSchemeSelectsTheChecks) {
  struct {
    uint32_t scheme;
    bool search, monitor, calculation, correction, sensor;
    char const* line;
  } const cases[] = {
      {0, false, false, false, false, false, nullptr},
      {1, true, false, false, false, true, nullptr},
      {2, false, true, true, true, true, nullptr},
      {3, true, true, true, false, true, nullptr},
      {4, true, true, true, true, true, nullptr},
      {5, false, false, false, false, false, "ApsOffsetSelectCorrMode: Invalid Offset estimate calibration mode 5\n"},
  };
  for (auto const& k : cases) {
    Make(true, true);
    yomble::testing::Clear();
    servo->ApsOffsetSelectCorrMode(k.scheme);
    auto const& c = servo->StartupChecks();
    EXPECT_EQ(c.EndStopArmed(), k.search) << k.scheme;
    EXPECT_EQ(c.SensorArmed(), k.sensor) << k.scheme;
    EXPECT_EQ(servo->MonitorEnabled(), k.monitor) << k.scheme;
    EXPECT_EQ(servo->OffsetCalculationEnabled(), k.calculation) << k.scheme;
    EXPECT_EQ(servo->OffsetCorrectionEnabled(), k.correction) << k.scheme;
    EXPECT_EQ(af->ApsApplyEstimateGet(), k.correction) << k.scheme;
    // The initial status bit goes once a search or the monitor is armed.
    EXPECT_EQ(servo->StatusFlags(), k.search || k.monitor ? 0u : 0x80u) << k.scheme;
    if (k.line) {
      EXPECT_NE(Captured().find(k.line), std::string::npos) << Captured();
    }
  }
  // The backup switch ends both checks and the correction.
  Make(true, true);
  servo->ApsOffsetSelectCorrMode(4);
  af->ApsOffsetEstimatorWords()[2] = 7;
  servo->APSDoModeSwitch(false);
  EXPECT_FALSE(servo->StartupChecks().EndStopArmed());
  EXPECT_FALSE(servo->StartupChecks().SensorArmed());
  EXPECT_TRUE(servo->StartupChecks().EndStopDone());
  EXPECT_FALSE(servo->MonitorEnabled());
  EXPECT_FALSE(servo->OffsetCorrectionEnabled());
  EXPECT_EQ(af->ApsOffsetEstimatorWords()[2], 0u);
  // No position system: no statistics record.
  Make(false, true);
  uint8_t stats[CApsStartupChecks::kStatsSize] = {};
  EXPECT_EQ(servo->ApsStartupCalStatsGet(stats), 1);
  EXPECT_EQ(servo->ApsStartupCalStatsGet(nullptr), 1);
}

TEST_F(ApsServo, ModeUpdateCases) {
  // 8 without APS: the backup mode.
  Make(false, true);
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->ApsModeGet(), 6u);
  // 3 on a GCOL-only actuator: the backup mode with the line.
  Make(false, true);
  yomble::testing::Clear();
  servo->ApsModeSet(3);
  EXPECT_EQ(servo->ApsModeGet(), 6u);
  EXPECT_NE(Captured().find("ApsAutoModeUpdate Closeloop unavaliable, force to GCOL\n"), std::string::npos);
  // With APS: 8 becomes closed loop; a repeated request of the mode in use
  // changes nothing; the backup switch goes to 6 once.
  Make(true, true);
  servo->ApsInit(true);
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->ApsModeGet(), 1u);
  EXPECT_TRUE(af->bias);
  uint32_t const calls = servo->setupCalls;
  servo->ApsModeSet(1);
  EXPECT_EQ(servo->setupCalls, calls);
  // From one odd mode to another (1, 7, 3, 5, 9, 1) the actuator keeps its
  // set-up; the mode itself changes each time.
  for (uint32_t m : {7u, 3u, 5u, 9u, 1u}) {
    servo->ApsModeSet(m);
    EXPECT_EQ(servo->ApsModeGet(), m);
    EXPECT_EQ(servo->setupCalls, calls) << m;
  }
  // Into an even mode it is set up again.
  servo->ApsModeSet(2);
  EXPECT_EQ(servo->setupCalls, calls + 1);
  EXPECT_EQ(servo->arcInUse, 1);
  servo->ApsModeSet(1);
  EXPECT_EQ(servo->setupCalls, calls + 2);
  servo->APSDoModeSwitch(false);  // automatic pending with 8 requested... now 1 was requested: nothing
  EXPECT_EQ(servo->ApsModeGet(), 1u);
  servo->ApsModeSet(8);
  servo->APSDoModeSwitch(false);
  EXPECT_EQ(servo->ApsModeGet(), 6u);
  EXPECT_EQ(servo->backupNeeded, 1);
  EXPECT_EQ(servo->endStopDone, 1);  // the start-up checks count as done
  // Needed backup: 8 stays in 6.
  servo->ApsModeSet(0);
  EXPECT_FALSE(af->bias);
  servo->endStopDone = 1;
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->ApsModeGet(), 6u);
}

// The automatic request alone asks for ARC, and only while the end-stop
// search is still to run; any other request, or the automatic one once the
// search is done, brings an actuator without a controller into an odd mode
// with ARC off. Each row: from mode 0, the request, then ARC.
TEST_F(ApsServo, OnlyTheAutomaticRequestBeforeTheSearchAsksForArc) {
  struct Case {
    char const* name;
    std::vector<uint32_t> before;  // requests made first, the last one then undone with 0
    uint32_t request;
    bool searchDone, arc;
  };
  Case const cases[] = {
      {"automatic, search to run", {}, 8, false, true},
      {"closed loop", {}, 1, false, false},
      {"closed loop after an automatic request", {8}, 1, false, false},
      {"distance after an automatic request", {8}, 3, false, false},
      {"automatic, search done", {8}, 8, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Make(true, true);
    servo->ApsInit(true);
    for (uint32_t m : c.before) servo->ApsModeSet(m);
    servo->ApsModeSet(0);
    ASSERT_EQ(servo->ApsModeGet(), 0u);
    servo->endStopDone = c.searchDone ? 1 : 0;
    af->arc = !c.arc;
    servo->ApsModeSet(c.request);
    EXPECT_EQ(servo->ApsModeGet(), c.request == 8 ? 1u : c.request);
    EXPECT_EQ(af->arc, c.arc);
    EXPECT_EQ(servo->arcInUse, 0);
  }
}

TEST_F(ApsServo, RepeatedAutomaticRequestStillAsksForTheInnerLoop) {
  servo->ApsInit(true);
  servo->ApsModeSet(1);
  servo->ApsStart(false);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kOpen);
  servo->ApsModeSet(8);  // same mode in use (1), but event 2 is posted
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
  servo->ApsInnerLoopSet(false);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kOpen);
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
}

TEST_F(ApsServo, InnerLoopMachineIdleToClosed) {
  sApsCalData c = Calibration(21);
  c.controllerVersionIL = 21;
  servo->ApsInitParameter(&c);
  ASSERT_EQ(servo->ApsInit(true), 0);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kIdle);
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kIdleEnabled);
  af->gains.clear();
  servo->ApsStart(false);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
  ASSERT_FALSE(af->enables.empty());
  EXPECT_TRUE(af->enables.back());
  // A third of the gain while settling.
  sInnerLoopParams il{};
  servo->Model()->QueryInnerLoopParam(&il);
  ASSERT_FALSE(af->gains.empty());
  EXPECT_FLOAT_EQ(af->gains.front(), il.gain / 3);
  // While the start-up checks the automatic mode armed run (here they never
  // end: no motion data comes), the settle check only counts.
  Run(60);
  EXPECT_TRUE(servo->StartupChecks().Running());
  EXPECT_TRUE(af->settleAsks.empty());
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
  // Once they are over, the next count that is a multiple of 20 asks.
  servo->StartupChecks().EndBoth();
  Run(1);
  EXPECT_EQ(af->settleAsks, (std::vector<uint32_t>{60}));
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kClosed);
  EXPECT_TRUE(af->innerClosed);
  EXPECT_FLOAT_EQ(af->gains.back(), il.gain);
  // Stop: back to IdleEnabled, so the next start switches it on again.
  servo->ApsStop();
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kIdleEnabled);
  servo->ApsStart(true);
  EXPECT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
  // A forced check asks at once.
  af->settleAsks.clear();
  Tick();
  servo->ApsInnerLoopCheckSettle(true);
  EXPECT_EQ(af->settleAsks.size(), 2u);
  // Unforced, the actuator is asked on counts 0, 20, 40 only.
  servo->ApsStop();
  servo->ApsStart(true);
  ASSERT_EQ(servo->InnerLoopState(), CLensCtrlApsDrv::kSettling);
  ASSERT_FALSE(servo->StartupChecks().Running());
  af->settledAt = 1000;
  af->settleAsks.clear();
  for (int i = 0; i < 41; ++i) servo->ApsInnerLoopCheckSettle(false);
  EXPECT_EQ(af->settleAsks, (std::vector<uint32_t>{0, 20, 40}));
  // A start-up check running holds the asks back until it ends.
  servo->ApsStop();
  servo->ApsStart(true);
  servo->StartupChecks().ArmSensorCheck();
  servo->StartupChecks().MarkRunning();
  af->settleAsks.clear();
  for (int i = 0; i < 41; ++i) servo->ApsInnerLoopCheckSettle(false);
  EXPECT_TRUE(af->settleAsks.empty());
  servo->StartupChecks().EndBoth();
  for (int i = 0; i < 20; ++i) servo->ApsInnerLoopCheckSettle(false);
  EXPECT_EQ(af->settleAsks, (std::vector<uint32_t>{60}));
}

// The host reads the machine's state through the driver core's
// InnerLoopState: the ids are the wire's numbers, checked as such.
TEST_F(ApsServo, InnerLoopStateIdsAreTheOnesTheHostReads) {
  sApsCalData c = Calibration(21);
  c.controllerVersionIL = 21;
  servo->ApsInitParameter(&c);
  ASSERT_EQ(servo->ApsInit(true), 0);
  EXPECT_EQ(servo->InnerLoopState(), 0u);  // idle
  servo->ApsModeSet(1);
  servo->ApsStart(false);
  EXPECT_EQ(servo->InnerLoopState(), 16u);  // open: started without the inner loop
  servo->ApsStop();
  EXPECT_EQ(servo->InnerLoopState(), 0u);
  servo->ApsModeSet(8);
  EXPECT_EQ(servo->InnerLoopState(), 1u);  // idle, inner loop requested
  servo->ApsStart(false);
  EXPECT_EQ(servo->InnerLoopState(), 18u);  // settling
  servo->StartupChecks().EndBoth();
  af->settledAt = 0;
  servo->ApsInnerLoopCheckSettle(true);
  EXPECT_EQ(servo->InnerLoopState(), 17u);  // closed
  servo->ApsStop();
  EXPECT_EQ(servo->InnerLoopState(), 1u);
}

TEST_F(ApsServo, ThermalShutdownForcesTheBackupWithAClampedOffset) {
  struct {
    int32_t target, gcol, offset;
  } const cases[] = {{10000, 0, 5120}, {-10000, 0, -5120}, {3000, 1000, 2000}};
  for (auto const& c : cases) {
    Make(true, true);
    plant = actdev::FocusPlant();
    now = 0;
    af->gcolTarget = c.gcol;
    servo->ApsModeSet(1);
    servo->ApsStart(false);
    servo->ApsPositionSet(c.target);
    Run(50, true);
    yomble::testing::Clear();
    plant.ShutdownAt(now + 1);
    Run(5, true);
    EXPECT_EQ(servo->TsdCount(), 1u);
    EXPECT_NE(Captured().find("LensDrv0: I2CEventApsOis TSD condition detected, forcing backup modes! Occurance 0\n"),
              std::string::npos)
        << Captured();
    EXPECT_EQ(servo->TsdOffset(), c.offset);
    EXPECT_EQ(servo->ApsModeGet(), 6u);
    EXPECT_TRUE(servo->ForcedBackup());
    EXPECT_FALSE(af->tsdEnabled);
    EXPECT_EQ(af->restarts, 1);
    EXPECT_NE(servo->StatusFlags() & CLensCtrlApsDrv::kStatusTsd, 0u);
    // The host reads the shutdown as bit 0x400 of the frame's focus status
    // word (lens values +0x29c).
    std::vector<uint8_t> values(0x400, 0);
    servo->CloseFrame(values.data());
    uint32_t status = 0;
    std::memcpy(&status, values.data() + 0x29c, 4);
    EXPECT_EQ(status & 0x400u, 0x400u);
    // Detection runs once per start: a second condition is not seen.
    plant.Recover();
    Run(5, true);
    plant.ShutdownAt(now + 1);
    Run(5, true);
    EXPECT_EQ(servo->TsdCount(), 1u);
    // The stop returns the position system to the automatic mode.
    servo->ApsStop();
    EXPECT_FALSE(servo->ForcedBackup());
    EXPECT_EQ(servo->ApsRequestedModeGet(), 8u);
    EXPECT_EQ(servo->ApsModeGet(), 1u);
  }
}

// The plant actuator with what the servo hands it recorded: the adjacent
// lens's position and coil current, its b1/b2 and its crosstalk value.
class CrosstalkActuator : public lenstest::PlantActuator {
 public:
  using PlantActuator::PlantActuator;
  void APSDeltaGetPosition(int* z, int x, int y, float current, bool a, bool b) override {
    seen.push_back({x, y, current});
    PlantActuator::APSDeltaGetPosition(z, x, y, current, a, b);
  }
  void APSSetB1B2(short b1_, short b2_) override { b1 = b1_, b2 = b2_, ++b1b2Sets; }
  void CrosstalkValueSet(float v) override { crosstalkSet = v; }
  float CrosstalkValueGet() override { return crosstalkOut; }
  int ApsGetEFL() override { return efl; }
  int GetThermalShutdownStatus(sAFTSDDetectionVar* r) override {
    asked.push_back(r ? *r : sAFTSDDetectionVar{});
    withRecord.push_back(r != nullptr);
    return shutdown;
  }
  struct Seen {
    int x, y;
    float current;
  };
  std::vector<Seen> seen;
  std::vector<sAFTSDDetectionVar> asked;
  std::vector<bool> withRecord;
  short b1 = -1, b2 = -1;
  int b1b2Sets = 0, shutdown = 0, efl = 0;
  float crosstalkSet = -1.0f, crosstalkOut = 0.0f;
};

// A lens without a stabiliser (here channel 1) steps with lens 0's newest
// stabiliser sample (its position without the device's correction, um x
// 256 truncated) and lens 0's newest focus sample (coil current, b1, b2,
// crosstalk); zeros while the service holds none of lens 0's. Modes 0, 5
// and 8 read but do not step.
TEST_F(ApsServo, TheFocusOnlySampleUndoesTheAdjacentLensCrosstalk) {
  CLensService lens("LensService", nullptr);
  CrosstalkActuator actuator(&plant, &now);
  CLensCtrlApsDrv aps("LensDrv1", nullptr, &actuator, nullptr, 1, &lens);
  sApsCalData c = Calibration(8);
  aps.ApsInitParameter(&c);
  ASSERT_EQ(aps.ApsModeSet(1), 0);
  aps.ApsStart(false);
  lens.SetApsRunMode(1, 1);
  now += 1000000;
  aps.I2CEventApsOnly(6000);
  ASSERT_EQ(actuator.seen.size(), 1u);
  EXPECT_EQ(actuator.seen[0].x, 0);
  EXPECT_EQ(actuator.seen[0].y, 0);
  EXPECT_EQ(actuator.seen[0].current, 0.0f);
  EXPECT_EQ(actuator.b1, 0);
  EXPECT_EQ(actuator.b2, 0);
  EXPECT_EQ(actuator.crosstalkSet, 0.0f);
  // Lens 0's samples: 0.999 um and -2.5 um without the correction.
  _sLenPositionXY xy{};
  xy.x = 7.0f, xy.y = 8.0f;  // the corrected position is not the one used
  float const ux = 0.999f, uy = -2.5f;
  std::memcpy(&xy.a, &ux, 4);
  std::memcpy(&xy.b, &uy, 4);
  xy.timeStamp = 100;
  ASSERT_EQ(lens.AddLenXYPos(0, &xy), 0u);
  CLensService::sRecord focus{};
  float const current = 12.5f, crosstalk = 0.75f;
  int16_t const b1 = 300, b2 = -40;
  std::memcpy(focus.head, &current, 4);
  std::memcpy(focus.head + 4, &b1, 2);
  std::memcpy(focus.head + 6, &b2, 2);
  std::memcpy(focus.body, &crosstalk, 4);
  focus.timeStamp = 100;
  ASSERT_TRUE(lens.RecordAppend(0, focus));
  CLensService::sRecord other = focus;  // lens 1's own ring is not read
  other.head[0] = 0x55, other.timeStamp = 200;
  ASSERT_TRUE(lens.RecordAppend(1, other));
  now += 1000000;
  aps.I2CEventApsOnly(12000);
  ASSERT_EQ(actuator.seen.size(), 2u);
  EXPECT_EQ(actuator.seen[1].x, 255);   // 255.744 truncated
  EXPECT_EQ(actuator.seen[1].y, -640);
  EXPECT_EQ(actuator.seen[1].current, 12.5f);
  EXPECT_EQ(actuator.b1, 300);
  EXPECT_EQ(actuator.b2, -40);
  EXPECT_EQ(actuator.crosstalkSet, 0.75f);
  // The newest of lens 0's samples.
  float const ux2 = -0.999f;
  std::memcpy(&xy.a, &ux2, 4);
  xy.timeStamp = 200;
  ASSERT_EQ(lens.AddLenXYPos(0, &xy), 0u);
  now += 1000000;
  aps.I2CEventApsOnly(18000);
  ASSERT_EQ(actuator.seen.size(), 3u);
  EXPECT_EQ(actuator.seen[2].x, -255);
  // Modes that do not step: the adjacent values are not asked for either.
  for (uint32_t m : {0u, 5u, 8u}) {
    lens.SetApsRunMode(1, m);
    int const sets = actuator.b1b2Sets;
    now += 1000000;
    aps.I2CEventApsOnly(24000);
    EXPECT_EQ(actuator.seen.size(), 3u) << m;
    EXPECT_EQ(actuator.b1b2Sets, sets) << m;
  }
}

// A stabilised lens of channel 0 or 1 publishes each step's focus sample
// in its channel's ring of the lens service: coil current at the position,
// the stabiliser's raw drive as b1 and b2, the crosstalk value, the time,
// the focal length and the optical focus position / 65536; it steps with
// its own position without the device's correction. Channel 2 has no
// ring.
TEST_F(ApsServo, AStabilisedLensPublishesItsFocusSamples) {
  for (unsigned ch : {0u, 1u, 2u}) {
    CLensService lens("LensService", nullptr);
    CrosstalkActuator actuator(&plant, &now);
    actuator.crosstalkOut = 0.375f;
    actuator.efl = 0x28000;  // 2.5 in 16.16
    CLensCtrlApsDrv aps("LensDrv0", nullptr, &actuator, nullptr, ch, &lens);
    sApsCalData c = Calibration(8);
    aps.ApsInitParameter(&c);
    aps.ApsStart(false);
    lens.SetApsRunMode(ch, 1);
    sApsOisReading r{};
    r.rawX = 111, r.rawY = -222, r.uncorrectedX = 5120, r.uncorrectedY = -2560;
    now += 1000000;
    aps.I2CEventApsOis(6000, r);
    ASSERT_EQ(actuator.seen.size(), 1u) << ch;
    EXPECT_EQ(actuator.seen[0].x, 5120) << ch;
    EXPECT_EQ(actuator.seen[0].y, -2560) << ch;
    now += 1000000;
    aps.I2CEventApsOis(6000, r);  // not newer: the ring keeps the first
    now += 1000000;
    aps.I2CEventApsOis(12000, r);
    CLensService::sRecord got{};
    if (ch >= 2) {
      EXPECT_FALSE(lens.NewestRecord(0, &got));
      EXPECT_FALSE(lens.NewestRecord(1, &got));
      continue;
    }
    EXPECT_FALSE(lens.NewestRecord(1 - ch, &got)) << ch;
    ASSERT_TRUE(lens.NewestRecord(ch, &got)) << ch;
    float current = 0, crosstalk = 0;
    int16_t b1 = 0, b2 = 0;
    std::memcpy(&current, got.head, 4);
    std::memcpy(&b1, got.head + 4, 2);
    std::memcpy(&b2, got.head + 6, 2);
    std::memcpy(&crosstalk, got.body, 4);
    EXPECT_EQ(got.timeStamp, 12000u);
    EXPECT_EQ(current, static_cast<float>(aps.LastPosition()) / 1000.0f);  // the plant actuator's law
    EXPECT_EQ(b1, 111);
    EXPECT_EQ(b2, -222);
    EXPECT_EQ(crosstalk, 0.375f);
    EXPECT_EQ(got.values[0], 2.5f);
    EXPECT_EQ(got.values[1], static_cast<float>(aps.LastPosition() * 256) / 65536.0f);
  }
}

// A thermal shutdown is asked of the actuator only from the second sample
// on and only when every sensor reads 0 (the Hall pair and, with APS, E and
// W); calibration 25.17 takes the same rule. Each sample that is not a
// shutdown becomes the previous one of the detection record.
TEST_F(ApsServo, TheShutdownIsAskedOnlyWhenEverySensorReadsZero) {
  for (uint8_t sub : {uint8_t(17), uint8_t(16)}) {
    plant = actdev::FocusPlant();
    now = 0;
    CrosstalkActuator actuator(&plant, &now);
    CLensCtrlApsDrv aps("LensDrv0", nullptr, &actuator, nullptr, 0, nullptr);
    sApsCalData c = Calibration(8);
    c.calibrationVersion = 25, c.calibrationSubVersion = sub;
    aps.ApsInitParameter(&c);
    aps.ApsModeSet(1);
    aps.ApsStart(false);
    sApsOisReading r{};
    r.hallX = 100, r.hallY = -50, r.posX = 700, r.posY = -800;
    now += 1000000;
    aps.I2CEventApsOis(6000, r);
    now += 1000000;
    aps.I2CEventApsOis(12000, r);
    EXPECT_TRUE(actuator.asked.empty()) << int(sub);  // the Halls are not 0
    sAFTSDDetectionVar const& a = aps.TsdRecord();
    EXPECT_EQ(a.previousHall, 0xFFCE0064u);  // (-50 << 16) | 100
    EXPECT_EQ(a.previousOisX, 700);
    EXPECT_EQ(a.previousOisY, -800);
    EXPECT_EQ(a.previousValid, 1);
  }
}

// The focus properties the driver core routes to its servo: 0x55a the
// inner loop on and off (the machine's state as the host reads it), 0x550
// the step trace, 0x56a the control architecture, 0x56d the inner loop's
// gain override (1/256, applied at once).
TEST_F(ApsServo, TheDriversFocusPropertiesReachTheServo) {
  lenstest::PlantActuator actuator(&plant, &now);
  actuator.calibration = Calibration(21);
  actuator.calibration.controllerVersionIL = 21;
  CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  CLensCtrlApsDrv* aps = d.Aps();
  ASSERT_NE(aps, nullptr);
  EXPECT_EQ(aps->InnerLoopState(), 0u);
  EXPECT_EQ(d.PropertyAccess(0x55a, 1, true), 0);
  EXPECT_EQ(aps->InnerLoopState(), 1u);
  EXPECT_EQ(d.PropertyAccess(0x55a, 0, true), 0);
  EXPECT_EQ(aps->InnerLoopState(), 0u);
  // The trace: each step's line.
  EXPECT_EQ(d.PropertyAccess(0x550, 3, true), 0);
  EXPECT_EQ(aps->ApsVerboseGet(), 1u);
  aps->ApsModeSet(2);
  yomble::testing::Clear();
  now += 1000000;
  aps->I2CEventApsOnly(6000);
  EXPECT_NE(Captured().find("CH = 0: APS"), std::string::npos) << Captured();
  EXPECT_EQ(d.PropertyAccess(0x550, 0, true), 0);
  yomble::testing::Clear();
  now += 1000000;
  aps->I2CEventApsOnly(12000);
  EXPECT_EQ(Captured().find("CH = 0: APS"), std::string::npos) << Captured();
  // The architecture word.
  ASSERT_NE(aps->Model(), nullptr);
  EXPECT_EQ(d.PropertyAccess(0x56a, 5, true), 0);
  EXPECT_EQ(aps->Model()->ControlArch(), 5u);
  // The gain override: 384 / 256.
  actuator.gains.clear();
  EXPECT_FALSE(aps->GainOverridden());
  EXPECT_EQ(d.PropertyAccess(0x56d, 384, true), 0);
  ASSERT_EQ(actuator.gains.size(), 1u);
  EXPECT_EQ(actuator.gains[0], 1.5f);
  EXPECT_TRUE(aps->GainOverridden());
  // Reads of these ids answer 0 and change nothing.
  EXPECT_EQ(d.PropertyAccess(0x56d, 0, false), 0);
  EXPECT_EQ(actuator.gains.size(), 1u);
}

// At the driver's debug level 50 (only there) the initialisation prints
// the actuator's information (creating the inner loop) and the model
// driver's (taking the calibration).
TEST_F(ApsServo, DebugLevelFiftyPrintsTheActuatorAndTheModel) {
  tOutputter const saved = CObject::infoOutputterDefault;
  CObject::infoOutputterDefault = CLogger::Print;
  Make(true, true);  // the actuator and the model print to the log
  CObject::infoOutputterDefault = saved;
  for (int level : {20, 49, 50, 51}) {
    servo->DbgLevelSet(level);
    yomble::testing::Clear();
    servo->ApsInit(true);
    bool const actuator = Captured().find("  Current DAC = ") != std::string::npos;
    yomble::testing::Clear();
    servo->ApsInitParameter(&cal);
    bool const model = Captured().find("  controller [z]: ") != std::string::npos;
    EXPECT_EQ(actuator, level == 50) << level;
    EXPECT_EQ(model, level == 50) << level;
  }
}

TEST_F(ApsServo, AStepBeforeAnyTemperatureWritesASaturatedRow) {
  // RunAps straight after the start: the filter is not seeded (-200).
  servo->EnableRows(true, false, false);
  servo->RunAps(2, 0, 0, 0, 0, 0, 6000);
  int16_t t = 0;
  std::memcpy(&t, servo->ApsRows() + 4 + 20, 2);
  EXPECT_EQ(t, -32768);
}

TEST_F(ApsServo, TemperatureFilterTakesTheFirstReadingThenFollowsSlowly) {
  plant.TemperatureScript({{0, 40.0f}, {100000000, 40.0f}, {100000001, 50.0f}});
  servo->ApsModeSet(1);
  Tick();
  EXPECT_FLOAT_EQ(servo->FilteredTemperature(), 40.0f);
  EXPECT_FLOAT_EQ(af->told, 40.0f);
  now = 100000001;
  Tick();
  EXPECT_NEAR(servo->FilteredTemperature(), 40.0f + 10.0f * 0.0062831854f, 1e-4);
}

// --- Rows, statistics and lens values -----------------------------------------

struct Host {
  std::vector<uint8_t> bytes;
  static constexpr uint32_t kAps = 0x1000, kReduced = 0x10000 + 0x1000, kStats = 0x12000, kMotion = 0x12100;
  explicit Host(size_t size = 0x14000) : bytes(size, 0xEE) {
    std::memset(bytes.data(), 0, 0x100);
    Word(0x78, kAps);
    Word(0xf4, kReduced);
    Word(0xdc, kStats);
    Word(0xd8, kMotion);
  }
  void Word(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  template <class T>
  T At(size_t at) const {
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
  }
};

// A row's target (+8) is the open-loop one in the backup mode (6) and the
// closed-loop one in every other mode.
TEST_F(ApsServo, ARowsTargetIsTheOpenLoopOneInTheBackupMode) {
  struct Case {
    uint32_t mode;
    int32_t target;
  } const cases[] = {{6, 2000}, {1, 1000}, {7, 1000}, {2, 1000}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mode);
    Make(true, true);
    servo->EnableRows(true, true, true);
    servo->ApsModeSet(c.mode);
    servo->TargetsSet(1000, 2000);
    Tick();
    ASSERT_EQ(servo->ApsRowCount(), 1);
    int32_t target = 0;
    std::memcpy(&target, servo->ApsRows() + 4 + 8, sizeof target);
    EXPECT_EQ(target, c.target);
  }
}

TEST_F(ApsServo, RowsAreCutAtTheFrameSync) {
  servo->EnableRows(true, true, true);
  servo->ApsModeSet(2);
  Run(20);
  EXPECT_EQ(servo->ApsRowCount(), 20);
  uint64_t const t12 = 12 * 6000;  // the 12th sample's time code
  Host h;
  EXPECT_NE(servo->Deliver(h.bytes.data(), h.bytes.size(), t12), 0);
  EXPECT_EQ(h.At<uint16_t>(Host::kAps), 6);
  EXPECT_EQ(h.At<uint16_t>(Host::kAps + 2), 12);
  EXPECT_EQ(h.At<uint64_t>(Host::kAps + 4 + 11 * 120), t12);
  EXPECT_EQ(h.At<uint32_t>(Host::kAps + 61204), servo->StatusFlags());
  EXPECT_EQ(h.At<uint16_t>(Host::kReduced), 1);
  EXPECT_EQ(h.At<uint16_t>(Host::kReduced + 2), 12);
  // A reduced row: the time, then the actuator's sample word 4 (the full
  // row's +48).
  EXPECT_EQ(h.At<uint64_t>(Host::kReduced + 4), h.At<uint64_t>(Host::kAps + 4));
  EXPECT_EQ(h.At<uint32_t>(Host::kReduced + 4 + 8), h.At<uint32_t>(Host::kAps + 4 + 48));
  EXPECT_NE(h.At<uint32_t>(Host::kReduced + 4 + 8), 102u);  // not word 3
  EXPECT_EQ(servo->ApsRowCount(), 8);
  EXPECT_EQ(servo->ReducedRowCount(), 8);
  // The rows left are the later ones, first the 13th.
  uint64_t first = 0;
  std::memcpy(&first, servo->ApsRows() + 4, 8);
  EXPECT_EQ(first, 13u * 6000);
  // All after T: the sections stay untouched.
  Host h2;
  servo->Deliver(h2.bytes.data(), h2.bytes.size(), 100);
  EXPECT_EQ(h2.At<uint16_t>(Host::kAps), 0xEEEE);
  EXPECT_EQ(servo->ApsRowCount(), 8);
  // At most 510 rows; 510 before T all go and the buffer empties.
  Run(600);
  EXPECT_EQ(servo->ApsRowCount(), 510);
  Host h3;
  servo->Deliver(h3.bytes.data(), h3.bytes.size(), ~0ull);
  EXPECT_EQ(h3.At<uint16_t>(Host::kAps + 2), 510);
  EXPECT_EQ(servo->ApsRowCount(), 0);
}

TEST_F(ApsServo, MalformedHostRecordsAreSkippedSectionBySection) {
  servo->EnableRows(true, true, true);
  servo->ApsModeSet(2);
  Run(5);
  struct {
    char const* what;
    uint32_t aps;
    size_t length;
  } const cases[] = {
      {"past the end", 0x13000, 0x14000},
      {"misaligned", 0x1002, 0x14000},
      {"absent", 0, 0x14000},
      {"record too short for the word", Host::kAps, 0x40},
      {"wrapping offset", 0xFFFFFFFC, 0x14000},
  };
  for (auto const& c : cases) {
    Host h(c.length < 0x100 ? 0x100 : c.length);
    h.Word(0x78, c.aps);
    std::vector<uint8_t> const before = h.bytes;
    servo->Deliver(h.bytes.data(), c.length, ~0ull);
    // Nothing of the APS rows lands anywhere; the buffer keeps them.
    bool aps = false;
    for (size_t i = 0x100; i + 2 < h.bytes.size(); i += 4) aps = aps || (h.At<uint16_t>(i) == 6 && i != Host::kStats);
    EXPECT_FALSE(aps) << c.what;
    EXPECT_EQ(servo->ApsRowCount(), 5) << c.what;
  }
  EXPECT_EQ(servo->Deliver(nullptr, 0, 0), 1);
}

TEST_F(ApsServo, StatisticsAndLensValuesWorkedOutByHand) {
  // A frame without steps: zero deviations and means.
  uint8_t values[760] = {};
  servo->EnableRows(true, false, true);
  servo->CloseFrame(values);
  Host h0;
  servo->Deliver(h0.bytes.data(), h0.bytes.size(), ~0ull);
  EXPECT_EQ(h0.At<uint16_t>(Host::kStats), 7);
  for (size_t at = 4; at < 40; at += 4)
    if (at != 8 && at != 12 && at != 20) {
      EXPECT_EQ(h0.At<float>(Host::kStats + at), 0.0f) << at;
    }
  // The extremes keep the accumulators' start values.
  EXPECT_EQ(h0.At<float>(Host::kStats + 8), -128000.0f);
  EXPECT_EQ(h0.At<float>(Host::kStats + 12), 128000.0f);
  EXPECT_EQ(h0.At<float>(Host::kStats + 20), 0.0f);
  int32_t mean0 = 0;
  std::memcpy(&mean0, values + 0x204, 4);
  EXPECT_EQ(mean0, 0);

  // A frame holding a negative drive: the means are signed.
  af->hold = -200;
  servo->ApsModeSet(2);
  servo->ApsStart(false);
  Run(40);
  std::vector<int32_t> z;
  for (uint16_t i = 0; i < servo->ApsRowCount(); ++i) {
    int32_t v;
    std::memcpy(&v, servo->ApsRows() + 4 + i * 120 + 12, 4);
    z.push_back(v);
  }
  double s = 0, s2 = 0, mx = -1e9, mn = 1e9;
  int64_t zsum = 0;
  for (int32_t v : z) {
    double const p = v / 256.0;
    s += p, s2 += p * p, mx = std::fmax(mx, p), mn = std::fmin(mn, p);
    zsum += v;
  }
  double const n = static_cast<double>(z.size());
  servo->CloseFrame(values);
  Host h;
  servo->Deliver(h.bytes.data(), h.bytes.size(), ~0ull);
  uint32_t const st = Host::kStats;
  EXPECT_EQ(h.At<uint8_t>(st + 2), 1);  // not an open-loop mode
  EXPECT_NEAR(h.At<float>(st + 4), std::sqrt(s2 / n - (s / n) * (s / n)), 0.05);
  EXPECT_FLOAT_EQ(h.At<float>(st + 8), static_cast<float>(mx));
  EXPECT_FLOAT_EQ(h.At<float>(st + 12), static_cast<float>(mn));
  EXPECT_NEAR(h.At<float>(st + 24), zsum / n / 256.0, 1e-3);
  int32_t mean = 0;
  std::memcpy(&mean, values + 0x204, 4);
  EXPECT_LT(mean, 0);
  EXPECT_NEAR(mean, s / n * 256, 2);
  uint32_t runMode = 0;
  std::memcpy(&runMode, values + 0x27c, 4);
  EXPECT_EQ(runMode, 2u);
  // The statistics record is cleared once delivered.
  Host again;
  servo->Deliver(again.bytes.data(), again.bytes.size(), ~0ull);
  EXPECT_EQ(again.At<float>(st + 8), 0.0f);
}

TEST_F(ApsServo, MotionStatisticsAndOrientation) {
  servo->EnableRows(false, false, true);
  auto sample = [](float ax, float ay, float az, float wx, _sVector3d g) {
    sMotionDataMeta m{};
    m.kind = 2;
    m.acceleration = {ax, ay, az};
    m.rotation = {wx, 0, 0};
    m.gravity = g;
    return m;
  };
  struct {
    _sVector3d g;
    uint32_t orientation;
  } const cases[] = {
      {{0.1f, -0.9f, 0.2f}, 1}, {{-0.8f, 0.1f, 0.1f}, 2}, {{0.8f, 0.1f, 0.1f}, 4}, {{0.1f, 0.9f, 0.2f}, 3},
      {{0.1f, 0.2f, -0.9f}, 6}, {{0.1f, 0.2f, 0.9f}, 5},  {{0.5f, -0.5f, 0.1f}, 0},  // a tie
  };
  for (auto const& c : cases) {
    sMotionDataMeta const a = sample(0, 0, 1, 0.5f, c.g), b = sample(0, 0, 2, 1.5f, c.g);
    servo->ApsMotionDataProcess(&a);
    servo->ApsMotionDataProcess(&b);
    servo->CloseFrame(nullptr);
    Host h;
    servo->Deliver(h.bytes.data(), h.bytes.size(), ~0ull);
    uint32_t const m = Host::kMotion;
    EXPECT_EQ(h.At<uint16_t>(m), 4);
    EXPECT_EQ(h.At<uint8_t>(m + 2), 1);
    EXPECT_FLOAT_EQ(h.At<float>(m + 4), 0.5f);  // |a| 1 and 2
    EXPECT_FLOAT_EQ(h.At<float>(m + 8), 2.0f);
    EXPECT_FLOAT_EQ(h.At<float>(m + 12), 1.0f);
    EXPECT_FLOAT_EQ(h.At<float>(m + 16), 0.5f);  // |w| 0.5 and 1.5
    EXPECT_FLOAT_EQ(h.At<float>(m + 20), 1.5f);
    EXPECT_EQ(h.At<uint32_t>(m + 28), c.orientation) << c.g.x << " " << c.g.y << " " << c.g.z;
  }
  // The second sample's |a|^2 = 4 is far from 1 g: in motion for 20 samples.
  EXPECT_EQ(servo->MotionCountdown(), 20u);
  // A frame without samples: zeros, the start values and orientation 0.
  servo->CloseFrame(nullptr);
  Host h;
  servo->Deliver(h.bytes.data(), h.bytes.size(), ~0ull);
  EXPECT_EQ(h.At<float>(Host::kMotion + 4), 0.0f);
  EXPECT_EQ(h.At<float>(Host::kMotion + 8), -100.0f);
  EXPECT_EQ(h.At<float>(Host::kMotion + 12), 100.0f);
  EXPECT_EQ(h.At<uint32_t>(Host::kMotion + 28), 0u);
  // Form 0 is not read; a null sample neither.
  sMotionDataMeta raw{};
  servo->ApsMotionDataProcess(&raw);
  servo->ApsMotionDataProcess(nullptr);
  EXPECT_EQ(servo->MotionCountdown(), 20u);
}

}  // namespace

// The driver core's smaller operations as the host sees them: the script
// property's read-back by write 3, the suspend's run mode, the hold value
// of a move outside the closed loop, the frame's missed reads at delivery.
TEST_F(ApsServo, TheDriverCoresSmallerOperations) {
  CLensService lens("LensService", nullptr);
  lenstest::PlantActuator actuator(&plant, &now);
  actuator.calibration = Calibration(21);
  CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  d.DbgLevelSet(10);
  ASSERT_NE(d.Aps(), nullptr);
  // Built: no servo runs on the channel.
  lens.SetApsRunMode(0, 7);
  CLensCtrlDrv again("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  EXPECT_EQ(lens.GetApsRunMode(0), 0u);
  // The script control: 3 reads the running flag, as a read does.
  EXPECT_EQ(d.TestScriptLoad("1 0 0 1\n", 8, false), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 3, true), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 1, true), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 3, true), 1);
  EXPECT_EQ(d.PropertyAccess(0x730, 0, false), 1);
  EXPECT_EQ(d.PropertyAccess(0x730, 2, true), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 3, true), 0);
  // A move in the raw mode: the drive the actuator holds becomes the hold value.
  ASSERT_EQ(d.Aps()->ApsModeSet(2), 0);
  actuator.Write(321);
  sLCCmdMoveToPosition const move{90, 0, 0};
  EXPECT_EQ(d.MoveToPosition(&move), 0);
  EXPECT_EQ(d.Aps()->ApsRawHold(), 321);
  // With the stabiliser off and run mode 0 a completion runs no sample:
  // the lens temperature is not even read (the filter stays unseeded).
  plant.TemperatureScript({{0, 40.0f}});
  CLensCtrlDrv idle("LensDrv2", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 2, 1000, nullptr);
  ASSERT_NE(idle.Aps(), nullptr);
  ASSERT_EQ(idle.Aps()->ApsModeGet(), 0u);
  idle.I2CEvent(nullptr, 0);
  EXPECT_FLOAT_EQ(idle.Aps()->FilteredTemperature(), -200.0f);
  ASSERT_EQ(idle.Aps()->ApsModeSet(2), 0);
  idle.I2CEvent(nullptr, 0);
  EXPECT_FLOAT_EQ(idle.Aps()->FilteredTemperature(), 40.0f);
  // The suspend leaves the lens service's run mode of the channel at 0.
  lens.SetApsRunMode(0, 2);
  EXPECT_EQ(d.Suspend(), 0);
  EXPECT_EQ(lens.GetApsRunMode(0), 0u);
  EXPECT_EQ(d.OisMode(), 4u);
  // Four reads missed in a frame are reported when the frame goes out,
  // three are not.
  struct Case {
    uint16_t misses;
    bool logged;
  } const cases[] = {{3, false}, {4, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.misses);
    d.ProcessRVSync();
    d.apsMisses = c.misses;
    d.ProcessFVSync();
    EXPECT_EQ(d.apsMisses, 0u);
    yomble::testing::Clear();
    std::vector<uint8_t> host(64, 0);
    EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), 0), 0);
    EXPECT_EQ(Captured().find("LensDrv0: Too many APS sensor read misses(4)! \n") != std::string::npos, c.logged)
        << Captured();
    // Once per frame.
    yomble::testing::Clear();
    EXPECT_EQ(d.UpdateHostMetaData(host.data(), host.size(), 0), 0);
    EXPECT_EQ(Captured().find("Too many"), std::string::npos);
  }
}

// The suspend puts the channel's run mode in the lens service to 0; the
// servo takes that as the mode in use, so the same request as before the
// suspend sets the actuator up and runs again (the raw drive, the backup
// switch too). Each row: the mode before the suspend, what comes after it
// and the mode in use then.
TEST_F(ApsServo, AfterTheSuspendTheModeInUseIsZero) {
  struct Case {
    char const* name;
    uint32_t before;
    std::function<void(CLensCtrlApsDrv&)> after;
    uint32_t mode;
  };
  Case const cases[] = {
      {"the same request", 1, [](CLensCtrlApsDrv& a) { a.ApsModeSet(1); }, 1},
      {"the raw drive", 2, [](CLensCtrlApsDrv& a) { a.ApsActuatorSet(100); }, 2},
      {"the backup switch", 6, [](CLensCtrlApsDrv& a) { a.APSDoModeSwitch(true); }, 6},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CLensService lens("LensService", nullptr);
    lenstest::PlantActuator actuator(&plant, &now);
    actuator.calibration = Calibration(21);
    CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
    ASSERT_NE(d.Aps(), nullptr);
    ASSERT_EQ(d.Aps()->ApsModeSet(c.before), 0);
    ASSERT_EQ(lens.GetApsRunMode(0), c.before);
    EXPECT_EQ(d.Suspend(), 0);
    ASSERT_EQ(d.Aps()->ApsModeGet(), 0u);
    actuator.bias = false;
    c.after(*d.Aps());
    EXPECT_EQ(lens.GetApsRunMode(0), c.mode);
    if (c.before != 2) {
      EXPECT_TRUE(actuator.bias);  // set up again from mode 0
    }
  }
}

// The safe-mode recovery (the stop, thermal shutdown enabled again, its
// line, the start), the unsupported property's line, the packed coil
// currents, the lens temperature in hundredths and a motion sample's
// status bits in the frame's lens values.
TEST_F(ApsServo, RecoveryPropertiesAndTheDriversReadBacks) {
  lenstest::PlantActuator actuator(&plant, &now);
  actuator.calibration = Calibration(21);
  CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_EQ(d.Start(false), 0);
  d.SafeModeEnter();
  actuator.tsdEnabled = false;
  yomble::testing::Clear();
  EXPECT_EQ(d.RecoverFromSafeMode(), 0);
  EXPECT_TRUE(actuator.tsdEnabled);
  EXPECT_EQ(d.SafeModeCount(), 0u);
  EXPECT_NE(Captured().find("LensDrv0 ch  recovering\n"), std::string::npos) << Captured();
  // A stop without a safe-mode entry leaves thermal shutdown alone.
  actuator.tsdEnabled = false;
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_FALSE(actuator.tsdEnabled);
  // 0x538: a line at error level, nothing below it.
  struct Case {
    int level;
    char const* line;
  } const levels[] = {{10, "Property not supported: 0x538\n"}, {9, ""}};
  for (Case const& c : levels) {
    d.DbgLevelSet(c.level);
    yomble::testing::Clear();
    EXPECT_EQ(d.PropertyAccess(0x538, 1, true), 0);
    EXPECT_EQ(Captured(), c.line);
  }
  // The stored coil currents: the first in bits 0-15.
  d.oisCurrent[0] = 1, d.oisCurrent[1] = -2, d.oisCurrent[2] = 3;
  EXPECT_EQ(d.getCurret(), 0x0003fffe0001ull);
  // The lens temperature x 100, truncated; 1 without an actuator.
  plant.TemperatureScript({{0, 40.257f}});
  int hundredths = 0;
  EXPECT_EQ(d.LensTemperatureGet(&hundredths), 0);
  EXPECT_EQ(hundredths, 4025);
  CLensCtrlDrv bare("LensDrv1", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 1, 1000, nullptr);
  EXPECT_EQ(bare.LensTemperatureGet(&hundredths), 1);
  // A parsed sample clears bit 0 of the frame's status: 1 in its first
  // word adds bit 2, 4 bits 2 and 3, others nothing.
  struct Sample {
    uint16_t first;
    uint32_t status;
  } const samples[] = {{1, 0x4}, {4, 0xc}, {2, 0x0}};
  for (Sample const& c : samples) {
    d.NewFrame();
    sMotionDataMeta m{};
    m.kind = 2;
    m.sampleByte0 = c.first;
    m.gravity = {0, 0, 1};
    d.MotionDataProcess(&m, false, false);
    uint32_t status = 0;
    std::memcpy(&status, d.LensValues() + sLCHostSections::kStatus, 4);
    EXPECT_EQ(status, c.status) << c.first;
  }
}

// While a test script runs its rows carry the script's disturbances: the
// input disturbance at +36 (in place of the drive) and the output
// disturbance at +92 (in place of the corrected position).
TEST_F(ApsServo, ARunningScriptsDisturbancesGoIntoTheRows) {
  lenstest::PlantActuator actuator(&plant, &now);
  actuator.calibration = Calibration(21);
  CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  CLensCtrlApsDrv* aps = d.Aps();
  ASSERT_NE(aps, nullptr);
  aps->EnableRows(true, false, false);
  ASSERT_EQ(aps->ApsModeSet(2), 0);
  aps->ApsPositionSet(2560);
  // The disturbances alone (-1000: the targets left as they are).
  std::string const text = "3 0 0 2 -1000 -1000 -1000\n4 0 0 3 -1000 -1000 -1000\n1 -1000 -1000 -1000\n";
  ASSERT_EQ(d.TestScriptLoad(text.data(), text.size(), false), 0);
  ASSERT_EQ(d.PropertyAccess(0x730, 1, true), 0);
  for (int i = 0; i < 4; ++i) {
    now += 1000000;
    d.I2CEvent(nullptr, 0);
  }
  ASSERT_EQ(aps->ApsRowCount(), 4);
  auto at = [&](int row, size_t offset) {
    int32_t v = 0;
    std::memcpy(&v, aps->ApsRows() + 4 + row * 120 + offset, 4);
    return v;
  };
  EXPECT_EQ(at(0, 88), 2560);  // the target, no end-stop clamp in mode 2
  EXPECT_EQ(at(0, 36), 0);    // no input disturbance yet
  EXPECT_EQ(at(0, 92), 512);  // 2 x 256
  EXPECT_EQ(at(1, 36), 768);  // 3 x 256
  EXPECT_EQ(at(1, 92), 512);  // the output disturbance kept
  // The third command ends the pass: from its sample on the drive and
  // the corrected position.
  EXPECT_FALSE(d.TestScript().Running());
  EXPECT_EQ(at(2, 92), at(2, 12) - 512);  // the corrected position without the disturbance
  EXPECT_EQ(at(3, 92), actuator.ApsCorrectedZGet());
}

// The raw drive's read: a null record and an actuator without position
// sensing or open loop are refused with their lines, the value untouched.
TEST_F(ApsServo, TheRawDrivesReadRefusesWithItsLines) {
  Make(false, false);
  struct Case {
    bool record;
    char const* line;
  } const cases[] = {{false, "ApsActuatorGet: Invalid NULL param\n"}, {true, "ApsActuatorGet: Error, APS Missing\n"}};
  for (Case const& c : cases) {
    int16_t v = 7;
    yomble::testing::Clear();
    EXPECT_EQ(servo->ApsActuatorGet(c.record ? &v : nullptr), 1);
    EXPECT_NE(Captured().find(c.line), std::string::npos) << Captured();
    EXPECT_EQ(v, 7);
  }
  Make(true, true);
  af->Write(-55);
  int16_t v = 0;
  EXPECT_EQ(servo->ApsActuatorGet(&v), 0);
  EXPECT_EQ(v, -55);
}

// A forced backup turns every later mode request into 6 with its line;
// the offset-estimation record reads back the defaults a scheme selection
// leaves (as the host reads the 44 bytes).
TEST_F(ApsServo, AForcedBackupAndTheRecordsDefaults) {
  servo->ApsOffsetForceBackupMode(true);
  yomble::testing::Clear();
  ASSERT_EQ(servo->ApsModeSet(1), 0);
  EXPECT_NE(Captured().find("ApsAutoModeUpdate Force backup mode\n"), std::string::npos) << Captured();
  EXPECT_EQ(servo->ApsModeGet(), 6u);
  Make(true, true);
  ASSERT_EQ(servo->ApsOffsetCorrModeSet(1), 0);
  uint8_t r[44];
  std::memset(r, 0xEE, sizeof r);
  ASSERT_EQ(servo->ApsOffsetCalParamGet(r), 0);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, r + at, 4);
    return v;
  };
  EXPECT_EQ(u32(0), 1u);      // the scheme
  EXPECT_EQ(r[5], 1u);        // scheme 1 arms the end-stop search
  EXPECT_EQ(u32(8), 4000u);   // valid samples
  EXPECT_EQ(u32(12), 40u);    // the offset limit's default
  EXPECT_EQ(u32(16), 600u);   // margins
  EXPECT_EQ(u32(20), 600u);
  EXPECT_EQ(u32(24), 150u);   // the search's samples
  EXPECT_EQ(u32(28), 12u);    // its first command
  EXPECT_EQ(u32(32), 30u);    // its settle
  EXPECT_EQ(u32(36), 5u);     // its step
  EXPECT_EQ(u32(40), 4u);     // its variance threshold
}

// Each motion sample through the driver is traced to the host: event
// 0x15f (351) as it arrives, 0x160 (352) as it leaves, kind and category 8.
TEST_F(ApsServo, AMotionSampleIsTracedInAndOut) {
  CRPCClient rpc;
  CRPCClient::instance = &rpc;
  auto& rec = camera::fakes::Recorder::Instance();
  rec.Reset();
  lenstest::PlantActuator actuator(&plant, &now);
  CLensCtrlDrv d("LensDrv0", nullptr, &actuator, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  sMotionDataMeta m{};
  m.kind = 2;
  m.gravity = {0, 0, 1};
  d.MotionDataProcess(&m, true, false);
  std::vector<std::string> traces;
  for (std::string const& c : rec.Calls())
    if (c.rfind("TracePost2Host", 0) == 0) traces.push_back(c.substr(0, c.find(',', c.find(',', c.find(',') + 1) + 1)));
  EXPECT_EQ(traces, (std::vector<std::string>{"TracePost2Host(8, 8, 351", "TracePost2Host(8, 8, 352"}));
  // A null sample: its line and no trace.
  rec.Reset();
  d.MotionDataProcess(nullptr, true, false);
  for (std::string const& c : rec.Calls()) EXPECT_NE(c.rfind("TracePost2Host", 0), 0u) << c;
  CRPCClient::instance = nullptr;
  rec.Reset();
}

// The reduced rows' section is 6124 bytes: a record that ends 2 bytes
// short of it does not get the rows. The raw drive in mode 4 only stores
// the value the mode holds; in mode 1 it switches the mode in use to 2.
TEST_F(ApsServo, TheReducedSectionsSizeAndTheRawDriveInModeFour) {
  servo->EnableRows(false, true, false);
  servo->ApsModeSet(2);
  Run(3);
  Host shortRecord(Host::kReduced + 6122);
  servo->Deliver(shortRecord.bytes.data(), shortRecord.bytes.size(), ~0ull);
  EXPECT_EQ(shortRecord.At<uint16_t>(Host::kReduced), 0xEEEE);
  Host whole(Host::kReduced + 6124);
  servo->Deliver(whole.bytes.data(), whole.bytes.size(), ~0ull);
  EXPECT_EQ(whole.At<uint16_t>(Host::kReduced), 1);
  struct Case {
    uint32_t mode, after;
  } const cases[] = {{4, 4}, {9, 9}, {1, 2}};
  for (Case const& c : cases) {
    ASSERT_EQ(servo->ApsModeSet(c.mode), 0);
    servo->ApsActuatorSet(55);
    EXPECT_EQ(servo->ApsModeGet(), c.after) << c.mode;
    EXPECT_EQ(servo->ApsRawHold(), 55) << c.mode;
  }
}
