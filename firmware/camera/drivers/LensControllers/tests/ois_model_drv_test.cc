// The stabiliser's model driver: the selection table, the fixed
// controllers' telling rows and their step, truncation, the calibration's
// order of selections, the safe state and recovery ramp through both axes,
// and the oscillation detector driven into a detection.
#include "camera/ois_model_drv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bsp/heap.h"

#include "camera/nvm_records.h"
#include "capture.h"
#include "heap_fill.h"

namespace {

using yomble::testing::Captured;

// Gives each test its own driver, built after the log capture is set up and emptied. Whatever the
// constructor logs is therefore still in the capture when a test begins, and a test that checks
// the log clears it again just before the call it is about.
class CameraOisModelDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    drv = new COisModelDrv("OisModel0", nullptr);
  }
  void TearDown() override { delete drv; }
  COisModelDrv* drv = nullptr;
};

TEST_F(CameraOisModelDrv, ConstructionLoadsTheEmptySetsAndTheFirstFixedPair) {
  EXPECT_STREQ(drv->AxisX()->Name(), "OisModel0ControllerLoadX");
  EXPECT_STREQ(drv->AxisY()->Name(), "OisModel0ControllerLoadY");
  EXPECT_EQ(drv->AxisX()->State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(drv->AxisY()->State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(drv->Mode(), 1u);
  EXPECT_EQ(drv->SelectedControllerVer(), 0u);
  EXPECT_STREQ(drv->CurrentX()->getName(), "LQGv14");
  EXPECT_STREQ(drv->CurrentY()->getName(), "LQGv14");
  // State 6 is the detector's starting state, and ResetEsDetection returns to it as well.
  EXPECT_EQ(drv->Detector().state, 6u);
  EXPECT_NE(drv->CurrentX(), drv->CurrentY());  // one state per axis
  // Sets 6 and 7, both empty, in the axis controllers.
  EXPECT_STREQ(drv->AxisX()->SetName(), "");
  EXPECT_STREQ(drv->AxisY()->SetName(), "");
  EXPECT_EQ(drv->AxisX()->Set().G[0].Ki, 0.0f);
  // The detector's record as built: section and hold lengths, energy
  // factors, crossing limit and margins, the recovery step and maximum,
  // the energy ratios.
  sOisEsDetectorParams const& r = drv->Detector();
  // The two arrays are matched by position, so a new field must go into both at the same place. A
  // failure prints the index, not the field's name. The detection test leans on recoveryInc 2560
  // and recoveryMax 7680.
  uint32_t const words[] = {r.countdown, r.activation, r.N, r.N3, r.K3, r.K2, r.K1, r.countLimit,
                            r.bandMargin, r.crossMargin, r.recoveryInc, r.recoveryMax, r.R1, r.R2};
  uint32_t const expected[] = {0, 25600, 600, 2000, 240, 3200, 2000, 7, 3840, 6400, 2560, 7680, 3, 2};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) EXPECT_EQ(words[i], expected[i]) << i;
}

TEST_F(CameraOisModelDrv, TheSelectionTable) {
  // The axis column is what SelectController must return, and it also decides where the names are
  // looked up: in the two axis controllers when true, in the fixed pair when false. Ids 26 and
  // 1000 fall back to the pair of id 0, yet SelectedControllerVer still reports the id that was
  // asked for.
  struct {
    uint32_t id;
    bool axis;
    char const* x;
    char const* y;
    bool il;
  } const cases[] = {
      {0, false, "LQGv14", "LQGv14", false},       {1, false, "LQGv15", "LQGv15", false},
      {2, false, "LQGv16", "LQGv16", false},       {3, false, "LQGv17", "LQGv17", false},
      {4, false, "LQGv18", "LQGv18", false},       {5, false, "LQIvM3p05X", "LQIvM3p05Y", false},
      {6, false, "LQIvA3p11X", "LQIvA3p11Y", false}, {7, false, "LQIvA5p0X", "LQIvA5p0Y", false},
      {8, false, "LQIvM4p1X", "LQIvM4p1Y", false}, {26, false, "LQGv14", "LQGv14", false},
      {1000, false, "LQGv14", "LQGv14", false},
      {9, true, "VUSK_LORVESK_ALPS_C4_X", "VUSK_LORVESK_ALPS_C4_Y", false},
      {10, true, "VUSK_LORVESK_MTM_C4_X", "VUSK_LORVESK_MTM_C4_Y", false},
      {13, true, "VUSK_CALDRIS_ALPS_C3p1_X", "VUSK_CALDRIS_ALPS_C3p1_Y", false},
      {14, true, "VUSK_CALDRIS_MTM_C4p2_X", "VUSK_CALDRIS_MTM_C4p2_Y", false},
      {18, true, "VUSK_QUILBAR_MTM_C4p2_X", "VUSK_QUILBAR_MTM_C4p2_Y", false},
      {21, true, "VUSK_QUILBAR_MTM_C4p1_XY_INNERLOOP", "VUSK_QUILBAR_MTM_C4p1_XY_INNERLOOP", true},
      {23, true, "VUSK_FISKELD_C4_XY_INNERLOOP", "VUSK_FISKELD_C4_XY_INNERLOOP", true},
      {24, true, "VUSK_ZENTREL_C3p1_XY_INNERLOOP", "VUSK_ZENTREL_C3p1_XY_INNERLOOP", true},
      {15, true, "VUSK_CALDRIS_MTM_C4p2_X", "VUSK_CALDRIS_MTM_C4p2_Y", false},
      {16, true, "VUSK_QUILBAR_ALPS_C3_X", "VUSK_QUILBAR_ALPS_C3_Y", false},
      {19, true, "VUSK_QUILBAR_MTM_C4p2_X", "VUSK_QUILBAR_MTM_C4p2_Y", false},
      {20, true, "VUSK_BOWRIN_MTM_C5p1_XY_INNERLOOP", "VUSK_BOWRIN_MTM_C5p1_XY_INNERLOOP", true},
      {22, true, "VUSK_ZENTREL_C4_XY_INNERLOOP", "VUSK_ZENTREL_C4_XY_INNERLOOP", true},
      {25, true, "VUSK_FISKELD_C3p1_XY_INNERLOOP", "VUSK_FISKELD_C3p1_XY_INNERLOOP", true},
  };
  for (auto const& k : cases) {
    // A fresh driver for each row keeps the set or inner-loop flag of one selection from reaching
    // the next. The log is cleared after construction, so it holds the messages of this selection
    // alone.
    COisModelDrv d("OisModel1", nullptr);
    yomble::testing::Clear();
    EXPECT_EQ(d.SelectController(k.id), k.axis) << k.id;
    EXPECT_EQ(d.SelectedControllerVer(), k.id);
    EXPECT_EQ(d.QueryUseWithInnerLoop(), k.il) << k.id;
    if (k.axis) {
      EXPECT_STREQ(d.AxisX()->SetName(), k.x) << k.id;
      EXPECT_STREQ(d.AxisY()->SetName(), k.y) << k.id;
      std::string const log = Captured();
      size_t const xl = log.find("Initializing X-axis controller with NVM params:\n");
      EXPECT_NE(xl, std::string::npos);
      EXPECT_GT(log.find("Initializing Y-axis controller with NVM params:\n"), xl);
    } else {
      EXPECT_STREQ(d.CurrentX()->getName(), k.x) << k.id;
      EXPECT_STREQ(d.CurrentY()->getName(), k.y) << k.id;
    }
  }
}

TEST_F(CameraOisModelDrv, FixedControllersKeepTheirTellingRows) {
  struct {
    // The values c0, c1 and c4 are entries 0, 1 and 4 of the output row C, enough to tell one
    // design from another. Designs with five and with nine states are both covered.
    int id, axis, states;
    float c0, c1, c4;
  } const cases[] = {{0, 0, 5, 10.870252f, -2.8991086f, 1.268244f},       {3, 1, 5, 94.805443f, -4.7686396f, 0},
                     {6, 0, 5, 226.93207f, -0.31907427f, 0.1078515f},     {8, 0, 5, 264.38986f, 0.411255f, -0.12091004f},
                     {7, 0, 9, 267.2767f, 0.38731992f, -0.071682192f},   {5, 0, 9, 208.83493f, 0.064985216f, -0.10260501f},
                     {5, 1, 9, 208.83493f, 0.064985216f, -0.10260501f}};
  for (auto const& k : cases) {
    COisController::Design const& d = OisFixedDesign(k.id, k.axis);
    EXPECT_EQ(d.states, k.states) << d.name;
    EXPECT_FLOAT_EQ(d.C[0], k.c0) << d.name;
    EXPECT_FLOAT_EQ(d.C[1], k.c1) << d.name;
    EXPECT_FLOAT_EQ(d.C[4], k.c4) << d.name;
    EXPECT_FLOAT_EQ(d.A[0][0], 1) << d.name;
    // The loop runs to column 8 for five-state designs too, so their unused columns must be zero.
    // With A[0] = 1, 0, 0... and B[0] = 1/32, -1/32, state 0 is a plain integrator: each sample
    // adds (first input - second input) / 32.
    for (int j = 1; j < 9; ++j) EXPECT_EQ(d.A[0][j], 0.f) << d.name;
    EXPECT_FLOAT_EQ(d.B[0][0], 0.03125f);
    EXPECT_FLOAT_EQ(d.B[0][1], -0.03125f);
  }
  // The output comes from the state before the update; reset clears it.
  COisController c(OisFixedDesign(0, 0));
  // The state starts at zero and the input does not reach the output in the same sample, so the
  // first result is 0. The input goes into the state instead: 100 * 0.03125 = 3.125 in state 0.
  EXPECT_EQ(c.run(100, 0), 0.f);
  EXPECT_FLOAT_EQ(c.State(0), 3.125f);
  float const y = c.run(0, 0);
  float want = 0;
  // Starting from zero, the state after one sample is the first column of B times 100, so the next
  // output is the sum of C[i] * B[i][0] * 100. The zero inputs of the second call add nothing to
  // it.
  for (int i = 0; i < 5; ++i) want += OisFixedDesign(0, 0).C[i] * (OisFixedDesign(0, 0).B[i][0] * 100);
  EXPECT_FLOAT_EQ(y, want);
  c.reset();
  EXPECT_EQ(c.run(0, 0), 0.f);
  // A bounded free response.
  COisController f(OisFixedDesign(7, 1));
  f.run(1000, 0);
  // One sample of 1000 excites the controller and 5000 samples of zero input follow. The check
  // asks for finite values, not for decay to zero.
  for (int i = 0; i < 5000; ++i) EXPECT_TRUE(std::isfinite(f.run(0, 0)));
}

TEST_F(CameraOisModelDrv, StepTruncatesTowardZero) {
  // The twin has the design the driver starts with, and its run takes the target first and the
  // position second. It must be stepped once for every Step of the driver, or the two states part.
  COisController twin(OisFixedDesign(0, 0));
  int cx = 7, cy = 7;
  drv->Step(0, 0, 5, -5, &cx, &cy);
  twin.run(0, 5);
  EXPECT_EQ(cx, 0);
  drv->Step(0, 0, 5, -5, &cx, &cy);
  float const y = twin.run(0, 5);
  // These two conditions make the rounding visible: the output must be negative and not whole. For
  // example, -1.5 truncates to -1, where rounding down would give -2.
  ASSERT_LT(y, -1);
  ASSERT_NE(y, std::trunc(y));
  EXPECT_EQ(cx, int(std::trunc(y)));
  // Both axes run the same design and Y is fed the mirrored position, so its output is the exact
  // negative. Truncation keeps that symmetry (-1.5 and 1.5 give -1 and 1), while rounding down
  // would give -2 and 1.
  EXPECT_EQ(cy, -cx);
  drv->Step(0, 0, 0, 0, nullptr, nullptr);  // no command pointers
}

TEST_F(CameraOisModelDrv, TheAxisLawHoldsBothAxes) {
  sOisCalData cal{};
  cal.resFreq[0] = 75, cal.resFreq[1] = 75;
  cal.resQ[0] = 6, cal.resQ[1] = 6;
  cal.controllerVersion = 9;
  // 99 is not the id of an inner-loop law, so the selection rests on controllerVersion.
  cal.controllerVersionIL = 99;
  drv->SetCalibrationData(&cal);
  EXPECT_EQ(drv->SelectedControllerVer(), 9u);
  EXPECT_FLOAT_EQ(drv->UpdateParams(1).f0, 75);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  // The same sampled resonator on each axis (75 Hz, Q 6).
  double const w = 6.283185307179586 * 75, z = 0.5 / 6, wd = w * std::sqrt(1 - z * z), T = 0.001;
  // Exact one-millisecond step of the resonator with the command held over the sample. The damping
  // ratio is 1 / (2Q) = 0.083, which makes the decay per sample e about 0.96.
  double const e = std::exp(-z * w * T), s = std::sin(wd * T), co = std::cos(wd * T);
  double const a11 = e * (co + z * w / wd * s), a12 = e * s / wd, a21 = -w * w * e * s / wd,
               a22 = e * (co - z * w / wd * s);
  for (int i = 0; i < 2000; ++i) {
    int ux = 0, uy = 0;
    // The controller sees the position cut to whole counts, which is one reason the final check
    // allows 3 counts. The targets differ in sign and size, so exchanged axes would fail it.
    drv->Step(2560, -5120, int(x1), int(y1), &ux, &uy);
    // Both new values are computed from the old pair before either is stored. The input weights 1
    // - a11 and -a21 give a static gain of one: with the position equal to ux and no velocity, the
    // state stays where it is.
    double n1 = a11 * x1 + a12 * x2 + (1 - a11) * ux, n2 = a21 * x1 + a22 * x2 - a21 * ux;
    x1 = n1, x2 = n2;
    n1 = a11 * y1 + a12 * y2 + (1 - a11) * uy, n2 = a21 * y1 + a22 * y2 - a21 * uy;
    y1 = n1, y2 = n2;
  }
  EXPECT_NEAR(x1, 2560, 3);
  EXPECT_NEAR(y1, -5120, 3);
}

TEST_F(CameraOisModelDrv, TheCalibrationSelectsTheInnerLoopIdFirst) {
  // A null calibration leaves the selection as it was.
  drv->SetCalibrationData(nullptr);
  EXPECT_EQ(drv->SelectedControllerVer(), 0u);
  sOisCalData cal{};
  cal.resFreq[0] = 60, cal.resFreq[1] = 66;
  cal.resQ[0] = 1.1f, cal.resQ[1] = 1.05f;
  cal.controllerVersionIL = 22;
  cal.controllerVersion = 3;
  drv->SetCalibrationData(&cal);
  EXPECT_EQ(drv->SelectedControllerVer(), 3u);
  EXPECT_STREQ(drv->CurrentX()->getName(), "LQGv17");
  EXPECT_FALSE(drv->QueryUseWithInnerLoop());  // cleared by the final selection
  sInnerLoopParams x{}, y{};
  // The inner-loop parameters taken from id 22 outlive the final selection of id 3, although that
  // selection clears the flag read above.
  drv->QueryInnerLoopParam(&x, &y);
  EXPECT_EQ(x.enabled, 1);
  EXPECT_FLOAT_EQ(x.gain, 3.774f);
  EXPECT_FLOAT_EQ(y.pole, -0.5095f);
  // The range by each axis's own frequency.
  EXPECT_EQ(drv->AxisX()->RangeIndex(), 1);
  EXPECT_EQ(drv->AxisY()->RangeIndex(), 2);
  // One null pointer copies nothing.
  sInnerLoopParams only{};
  // The structure starts zeroed and is still zero afterwards, so a valid first pointer is not
  // filled when the second is null.
  drv->QueryInnerLoopParam(&only, nullptr);
  EXPECT_EQ(only.enabled, 0);
  // The last inner-loop id, 25, is taken too.
  COisModelDrv last("OisModel2", nullptr);
  cal.controllerVersionIL = 25;
  last.SetCalibrationData(&cal);
  last.QueryInnerLoopParam(&x, &y);
  EXPECT_EQ(x.enabled, 1);
  EXPECT_STREQ(last.CurrentX()->getName(), "LQGv17");
}

TEST_F(CameraOisModelDrv, SafeStateAndRecoveryRampThroughBothAxes) {
  drv->SelectController(9);
  int cx, cy;
  // Fifty samples with a standing error give the axis controllers some history before the safe
  // state is entered.
  for (int i = 0; i < 50; ++i) drv->Step(1000, 1000, 0, 0, &cx, &cy);
  drv->LoadSafeStateParams({0.9f, 0, 1000, -1000, 0, 0});
  int px = 1, py = 1;
  // At a factor of 0.9 a step, 300 steps shrink 1000 to about 2e-11, which truncates to zero.
  // Positions and commands are both written back, so px and py also leave their starting value of
  // 1.
  for (int i = 0; i < 300; ++i) drv->SafeStateStep(&px, &py, &cx, &cy);
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(py, 0);
  EXPECT_EQ(drv->AxisX()->State(), COisControllerLoad::kSafe);
  // Already in the safe state: new parameters are not taken.
  drv->LoadSafeStateParams({1.5f, 0, 0, 0, 0, 0});
  EXPECT_FALSE(drv->AxisX()->Errors() & COisControllerLoad::kErrDecay);
  // Setting a mode is what takes the axes out of the safe state here.
  drv->SetMode(4);
  EXPECT_EQ(drv->AxisX()->State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(drv->Mode(), 4u);

  drv->SetOisEsdRecoveryMode(0, 0, 5000, -5000);
  EXPECT_EQ(drv->AxisX()->State(), COisControllerLoad::kRamp);
  EXPECT_EQ(drv->AxisY()->State(), COisControllerLoad::kRamp);
  // Resetting the detection also ends a ramp still in progress, on both axes.
  drv->ResetEsDetection();
  EXPECT_EQ(drv->AxisX()->State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(drv->AxisY()->State(), COisControllerLoad::kLoaded);
  EXPECT_EQ(drv->Detector().state, 6u);
}

TEST_F(CameraOisModelDrv, AnOscillationAtTheUpperStopIsDetectedAndCounted) {
  sOisCalData cal{};
  cal.contactHardStopNX = -20000, cal.contactHardStopPX = 20000;
  cal.contactHardStopNY = -20000, cal.contactHardStopPY = 20000;
  cal.controllerVersionIL = 99;
  drv->SetCalibrationData(&cal);
  EXPECT_EQ(drv->EsDetection(0, 0, 0, 0, 0, 0, 0, 0, nullptr), 1u);  // within the activation amplitude
  EXPECT_EQ(drv->EsDetection(25600, -25600, 0, 0, 0, 0, 0, 0, nullptr), 1u);  // still within it
  int32_t recovery[4] = {};
  // 30000 exceeds the activation amplitude of 25600, which itself still counts as within, and the
  // state moves from 1 to 2. This call is the first sample of the section, so the loop below
  // starts at 1 and stays inside the 600 samples of N.
  uint32_t state = drv->EsDetection(30000, 0, 0, 0, 0, 0, 0, 0, recovery);
  EXPECT_EQ(state, 2u);
  bool detected = false;
  for (int i = 1; i < 600 && !detected; ++i) {
    float const t = float(i) * 0.001f;
    float const b = 256 * 30 * std::sin(6.2831853f * 300 * t);  // high-frequency error energy
    // The centre 23840 is the hard stop 20000 plus the bandMargin 3840. A 10 Hz swing passes it
    // every 50 samples, 11 times before sample 600, against a countLimit of 7.
    float const c = 23840 + 2000 * std::sin(6.2831853f * 10 * t);  // the position about the upper edge
    state = drv->EsDetection(30000, 0, 0, 0, b, 0, c, 0, recovery);
    detected = state == 4;
  }
  ASSERT_TRUE(detected);
  // The first detection adds one recoveryInc, 2560, to entry 1, which belongs to the upper stop of
  // X. Entry 0 is left alone.
  EXPECT_EQ(recovery[1], 2560);
  EXPECT_EQ(recovery[0], 0);
  // The same oscillation on a buffer already near its maximum: held at
  // 7680.
  {
    // A second driver keeps this detection out of the counters of drv, which are expected to read
    // 1 below.
    COisModelDrv other("OisModel1", nullptr);
    other.SetCalibrationData(&cal);
    // 6000 + 2560 would be 8560, above recoveryMax, so the result is held at 7680.
    int32_t near[4] = {0, 6000, 0, 0};
    other.EsDetection(30000, 0, 0, 0, 0, 0, 0, 0, near);
    other.EsDetection(30000, 0, 0, 0, 0, 0, 0, 0, near);
    bool seen = false;
    for (int i = 1; i < 600 && !seen; ++i) {
      float const t = float(i) * 0.001f;
      seen = other.EsDetection(30000, 0, 0, 0, 256 * 30 * std::sin(6.2831853f * 300 * t), 0,
                               23840 + 2000 * std::sin(6.2831853f * 10 * t), 0, near) == 4;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(near[1], 7680);
  }
  yomble::testing::Clear();
  // The detection is reported in the log by the sample after the one that returned 4, and that
  // sample returns 0.
  EXPECT_EQ(drv->EsDetection(30000, 0, 0, 0, 0, 0, 0, 0, recovery), 0u);
  EXPECT_NE(Captured().find("OisModel0: EsDetection ElectroStatic oscillation detected! Occurance 1 in the 1 checking "
                            "sections. \n"),
            std::string::npos)
      << Captured();
  unsigned d = 9, s = 9;
  drv->GetEsDetectionCounters(&d, &s);
  EXPECT_EQ(d, 1u);
  EXPECT_EQ(s, 1u);
  // Reading the counters also clears them, so a second read gives zeros. The 9s set before the
  // first read show that both outputs are really written.
  drv->GetEsDetectionCounters(&d, &s);
  EXPECT_EQ(d, 0u);
  EXPECT_EQ(s, 0u);
  drv->GetEsDetectionCounters(nullptr, nullptr);
}

TEST_F(CameraOisModelDrv, InfoNamesTheFixedPair) {
  // Id 6 has different names for X and Y, so exchanged axes would show in the text.
  drv->SelectController(6);
  yomble::testing::Clear();
  drv->Info(yomble::testing::Collect);
  EXPECT_NE(Captured().find("  controller [x]: LQIvA3p11X\n  controller [y]: LQIvA3p11Y\n"), std::string::npos)
      << Captured();
}

using yomble::testing::HeapFilledTo;

// A model made while the heap is short (none of its controllers, the first
// few, all but the last) holds nothing, refuses what needs a controller with
// its status and zero commands, and a model made with room again works.
TEST(CameraOisModelDrvHeap, AModelShortOfHeapRefusesItsOperations) {
  yomble::testing::CaptureLogger();
  size_t const before = heap_space_allocated();
  size_t need = 0;
  {
    COisModelDrv whole("OisModel0", nullptr);
    ASSERT_TRUE(whole.Usable());
    // The heap a complete model takes is measured here, so the fractions below follow the size of
    // the controllers instead of fixed byte counts.
    need = heap_space_allocated() - before;
  }
  // Destroying the model must give everything back, or the later comparisons with this starting
  // level would mean nothing.
  ASSERT_EQ(heap_space_allocated(), before);
  ASSERT_GT(need, 0u);
  for (size_t left : {size_t{0}, need / 4, need / 2, need - need / 8}) {
    // Leaves about this much heap free. The returned blocks belong to the test and must be freed
    // before the next round.
    std::vector<void*> blocks = HeapFilledTo(left);
    yomble::testing::Clear();
    {
      // The model itself is on the stack and can be built with no heap left. It is its controllers
      // that fail to be allocated, so the object exists and has to answer every call below.
      COisModelDrv m("OisModel0", nullptr);
      EXPECT_FALSE(m.Usable()) << left;
      EXPECT_EQ(m.AxisX(), nullptr);
      EXPECT_EQ(m.CurrentX(), nullptr);
      EXPECT_NE(Captured().find("OisModel0: no heap for the controllers, the model is unusable\n"), std::string::npos)
          << Captured();
      // Nonzero starting values tell a command written as zero from one left untouched.
      int cx = 7, cy = 7, px = 5, py = 6;
      EXPECT_EQ(m.Step(100, 200, 0, 0, &cx, &cy), kOisModelUnusable);
      EXPECT_EQ(cx, 0);
      EXPECT_EQ(cy, 0);
      EXPECT_EQ(m.Step(100, 200, 0, 0, nullptr, nullptr), kOisModelUnusable);
      cx = cy = 7;
      EXPECT_EQ(m.SafeStateStep(&px, &py, &cx, &cy), kOisModelUnusable);
      EXPECT_EQ(cx, 0);
      EXPECT_EQ(px, 5);  // the caller's reading stands
      EXPECT_EQ(py, 6);
      EXPECT_FALSE(m.SelectController(9));
      EXPECT_FALSE(m.SelectController(3));
      // A refused selection is not recorded, so the version stays 0 after ids 9 and 3, and again
      // after the calibration below.
      EXPECT_EQ(m.SelectedControllerVer(), 0u);
      sOisCalData cal{};
      cal.controllerVersionIL = 22;
      cal.controllerVersion = 12;
      EXPECT_EQ(m.SetCalibrationData(&cal), kOisModelUnusable);
      EXPECT_EQ(m.SelectedControllerVer(), 0u);
      EXPECT_FALSE(m.QueryUseWithInnerLoop());
      EXPECT_EQ(m.LoadSafeStateParams({0.9f, 1, 10, 20, 30, 40}), kOisModelUnusable);
      EXPECT_EQ(m.SetOisEsdRecoveryMode(1, 2, 3, 4), kOisModelUnusable);
      EXPECT_EQ(m.UpdateTemperatureModel(25), kOisModelUnusable);
      EXPECT_EQ(m.SetMotionDataRate(1), kOisModelUnusable);
      EXPECT_EQ(m.SetUseFFWOverride(true), kOisModelUnusable);
      int32_t recovery[4] = {};
      // 30000 is above the activation amplitude and gave state 2 on a working driver. Without
      // controllers the answer stays 1 and the recovery buffer is not changed.
      EXPECT_EQ(m.EsDetection(30000, 30000, 1, 1, 1, 1, 1, 1, recovery), 1u);
      EXPECT_EQ(recovery[0], 0);
      m.ResetEsDetection();
      m.ResetController();
      // The mode is still stored without controllers, unlike the selected version.
      m.SetMode(0);
      EXPECT_EQ(m.Mode(), 0u);
      yomble::testing::Clear();
      m.Info(yomble::testing::Collect);
      EXPECT_NE(Captured().find("  controller: none (no heap)\n"), std::string::npos) << Captured();
    }
    // The model has already been destroyed by the end of its scope, so once the blocks are freed
    // the heap must be back at its starting level. That shows a construction that failed halfway
    // kept nothing.
    for (void* b : blocks) _yombleFree(b);
    EXPECT_EQ(heap_space_allocated(), before) << left;
  }
  COisModelDrv again("OisModel0", nullptr);
  EXPECT_TRUE(again.Usable());
  int cx = 0, cy = 0;
  // 0 is the status of a step that was carried out, in contrast to kOisModelUnusable.
  EXPECT_EQ(again.Step(0, 0, 0, 0, &cx, &cy), 0);
}

}  // namespace
