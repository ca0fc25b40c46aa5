// The focus model driver: controllers made or refused by id, the slot
// configuration and the final selection, the plant model's temperature
// laws worked out by hand from the law table, the adaptation memory, and
// the calls made without a controller.
#include "camera/aps_model_drv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/nvm_records.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;

sApsCalData Calibration(uint32_t a, uint32_t b, uint32_t c, bool plantModel, bool twoSet = false) {
  sApsCalData cal{};
  cal.controllerVersion = a;
  cal.controllerVersionIL = b;
  cal.controllerVersionIDOL = c;
  cal.afResFreq = 61;
  cal.afResQ = 0.8f;
  cal.afResFreqHTemp = 58;
  cal.afResQHTemp = 0.7f;
  cal.viscoElasticEnable = plantModel ? 1 : 0;
  cal.viscoTempModelEnable = twoSet ? 1 : 0;
  float const lows[4] = {0.00188f, 0.033613f, 1.767054f, 0.15475699f};
  float const highs[4] = {0.0017f, 0.03f, 1.6f, 0.14f};
  for (int i = 0; i < 4; ++i) cal.viscoLowTemp[i] = lows[i], cal.viscoHighTemp[i] = highs[i];
  cal.viscoLowTempValue = 30;
  cal.viscoHighTempValue = 30;
  cal.vcmSagUm = 12;
  return cal;
}

class CameraApsModelDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    drv = new CApsModelDrv("ApsModel0", nullptr);
    drv->DbgLevelSet(10);
  }
  void TearDown() override { delete drv; }
  CApsModelDrv* drv = nullptr;
};

TEST_F(CameraApsModelDrv, ControllersAreMadeOrRefusedById) {
  for (uint32_t id = 0; id <= 25; ++id) {
    yomble::testing::Clear();
    CApsController* c = drv->CreateController(id);
    bool const refused = id == 1 || id == 2 || id > 22;
    EXPECT_EQ(c == nullptr, refused) << id;
    std::string const line = "ApsModel0: CreateController: Unsupported controller version " + std::to_string(id);
    EXPECT_EQ(Captured().find(line) != std::string::npos, refused) << id << ": " << Captured();
    if (refused) {
      EXPECT_NE(Captured().find("ERR: "), std::string::npos);
    }
    delete c;
  }
  for (uint32_t id : {17u, 21u, 0u}) {
    yomble::testing::Clear();
    EXPECT_EQ(drv->CreateVeModel(id), nullptr);
    EXPECT_NE(Captured().find("CreateVeModel: Unsupported IDOL controller version " + std::to_string(id)),
              std::string::npos);
  }
  for (uint32_t id : {18u, 19u, 20u}) {
    CApsIDOLModel* m = drv->CreateVeModel(id);
    EXPECT_NE(m, nullptr);
    delete m;
  }
  // Below debug level 10 nothing is printed.
  drv->DbgLevelSet(0);
  yomble::testing::Clear();
  EXPECT_EQ(drv->CreateController(2), nullptr);
  EXPECT_EQ(Captured(), "");
}

TEST_F(CameraApsModelDrv, SlotSelectionForAnInnerLoopActuator) {
  sApsCalData const cal = Calibration(21, 21, 19, true);
  drv->SetCalibrationData(&cal);
  ASSERT_NE(drv->Slot(2), nullptr);
  EXPECT_STREQ(drv->Slot(2)->getName(), "IDOL Controller");
  EXPECT_NE(drv->Model(), nullptr);
  EXPECT_EQ(drv->Shaping(), drv->Slot(2));
  EXPECT_STREQ(drv->Slot(1)->getName(), "Yuskal Controller QY w/ inner-loop");
  EXPECT_STREQ(drv->Slot(0)->getName(), "Yuskal Controller QY w/ inner-loop");
  EXPECT_EQ(drv->Current(), drv->Slot(1));
  EXPECT_EQ(drv->SelectedControllerVer(), 21u);
  EXPECT_TRUE(drv->QueryUseWithInnerLoop());
  // Architecture 1 (the default) has the observer, not the feed-forward.
  EXPECT_EQ(drv->QueryFFWDEnabled(), drv->Slot(1)->isFFWDEnabled());
  EXPECT_FALSE(drv->QueryFFWDEnabled());
  sInnerLoopParams il{};
  drv->QueryInnerLoopParam(&il);
  drv->QueryInnerLoopParam(nullptr);
  EXPECT_EQ(il.enabled, 1);
  EXPECT_FLOAT_EQ(il.gain, 5.25f + (6.5f - 5.25f) * (0.8f - 0.6f) / 0.4f);  // the schedule at Q 0.8
  // Architecture 2 through the driver: slot B reports its feed-forward.
  drv->SetControlArch(kApsArchFeedbackFfwd);
  drv->SelectController(21);
  EXPECT_TRUE(drv->QueryFFWDEnabled());
  drv->SelectController(4);
  EXPECT_EQ(drv->Current(), drv->Slot(0));
  EXPECT_FALSE(drv->QueryUseWithInnerLoop());
  drv->SelectController(19);
  EXPECT_EQ(drv->Current(), drv->Slot(2));
  EXPECT_NE(drv->Model(), nullptr);
  drv->SetCalibrationData(nullptr);  // nothing changes
  EXPECT_EQ(drv->Current(), drv->Slot(2));
}

TEST_F(CameraApsModelDrv, WithoutThePlantModelThereIsNoSlotC) {
  sApsCalData const cal = Calibration(4, 21, 19, false);
  drv->SetCalibrationData(&cal);
  EXPECT_EQ(drv->Slot(2), nullptr);
  EXPECT_EQ(drv->Model(), nullptr);
  EXPECT_EQ(drv->Shaping(), nullptr);
  drv->StepIDOL(500);  // nothing to step
  EXPECT_STREQ(drv->Slot(0)->getName(), "ApsControllerQZv04");
  EXPECT_EQ(drv->Current(), drv->Slot(0));
  // Only the resonance is filled without the plant model.
  EXPECT_EQ(drv->Params().f0, 61);
  EXPECT_EQ(drv->Params().tau1, 0);
  // Slot B out of range (> 22) is not configured; slot A always is.
  sApsCalData const other = Calibration(9, 23, 23, false);
  drv->SetCalibrationData(&other);
  EXPECT_STREQ(drv->Slot(0)->getName(), "QF controller 01");
  EXPECT_STREQ(drv->Slot(1)->getName(), "Yuskal Controller QY w/ inner-loop");  // kept
  // A refused slot-A id leaves no current controller.
  sApsCalData const refused = Calibration(2, 23, 23, false);
  drv->SetCalibrationData(&refused);
  EXPECT_EQ(drv->Slot(0), nullptr);
  EXPECT_EQ(drv->Current(), nullptr);
}

TEST_F(CameraApsModelDrv, TemperatureLawsApplyOnlyBeyondFiveDegrees) {
  sApsCalData const cal = Calibration(21, 21, 19, true);
  drv->SetCalibrationData(&cal);
  CApsIDOLModel const& m = *drv->Model();
  // Single-set laws of id 19 around 30 degrees (no re-centring): lead 1
  // (0.00035986, -0.028385), lead 2 (0.00020883, -0.017658); the step
  // limit is the lead-1 extremum, 0.028385 / (2 x 0.00035986).
  double const a1 = 0.00035986, b1 = -0.028385, a2 = 0.00020883, b2 = -0.017658;
  EXPECT_NEAR(m.LawsA().limit, -b1 / (2 * a1), 1e-3);
  double const k10 = m.BaseA().k1, k20 = m.BaseA().k2;
  // The blended lead 1 (w = 0.9 of set 1) in Tustin form at 1 ms.
  double const tau1 = 0.9 * 0.00188 + 0.1 * 0.0017, G1 = 0.9 * 1.767054 + 0.1 * 1.6;
  EXPECT_NEAR(k10, 2 * G1 * tau1 / (0.001 + 2 * tau1), 1e-5);
  auto expect = [&](double t) {
    double const d = t - 30;
    EXPECT_NEAR(m.AdjustedA().k1, k10 * (1 + a1 * d * d + b1 * d), 1e-5) << t;
    EXPECT_NEAR(m.AdjustedA().k2, k20 * (1 + a2 * d * d + b2 * d), 1e-5) << t;
    EXPECT_EQ(m.AdjustedA().p1, m.BaseA().p1);
  };
  drv->SetTemperature(22);  // the first always applies
  EXPECT_EQ(drv->LastAppliedTemperature(), 22);
  expect(22);
  drv->SetTemperature(25);  // 3 degrees: nothing
  EXPECT_EQ(drv->LastAppliedTemperature(), 22);
  expect(22);
  drv->SetTemperature(27);
  EXPECT_EQ(drv->LastAppliedTemperature(), 27);
  expect(27);
  drv->SetTemperature(90);  // capped at the limit
  double const d = -b1 / (2 * a1);
  EXPECT_NEAR(m.AdjustedA().k1, k10 * (1 + a1 * d * d + b1 * d), 1e-4);
}

TEST_F(CameraApsModelDrv, AdaptationRunsOnceForTheSamePositionAndTemperature) {
  sApsCalData const cal = Calibration(21, 21, 19, true);
  drv->SetCalibrationData(&cal);
  float const g1 = drv->ModifyControllerForTemperture(100);
  float const g2 = drv->ModifyControllerForTemperture(100);
  EXPECT_EQ(drv->Adaptations(), 1u);
  EXPECT_EQ(g1, g2);
  EXPECT_GE(g1, 5.25f);
  EXPECT_LE(g1, 6.5f);
  drv->ModifyControllerForTemperture(104);  // within 5: no
  EXPECT_EQ(drv->Adaptations(), 1u);
  drv->ModifyControllerForTemperture(106);
  EXPECT_EQ(drv->Adaptations(), 2u);
  drv->SetTemperature(40);  // 10 degrees since the last adaptation
  drv->ModifyControllerForTemperture(106);
  EXPECT_EQ(drv->Adaptations(), 3u);
}

TEST_F(CameraApsModelDrv, TwoSetModelWithEqualCalibrationPositions) {
  // Both positions come from the same (absent) polynomial: z1 = z0, so the
  // position share between the sets is 0 (set A) instead of a division by 0.
  sApsCalData const cal = Calibration(21, 21, 20, true, true);
  drv->SetCalibrationData(&cal);
  ASSERT_NE(drv->Model(), nullptr);
  EXPECT_TRUE(drv->Model()->TwoSet());
  EXPECT_EQ(drv->Params().z0, drv->Params().z1);
  idolModel_t out{};
  drv->Model()->useTemperature(50, &out);
  EXPECT_TRUE(std::isfinite(out.k1));
  EXPECT_FLOAT_EQ(out.k1, drv->Model()->AdjustedA().k1);
  EXPECT_FLOAT_EQ(out.zeta, 0.5f / drv->Model()->AdjustedA().Q);
  EXPECT_EQ(out.z, 50);
}

TEST_F(CameraApsModelDrv, AQualityFactorOfZeroKeepsTheModelsOwnSet) {
  // A record whose set has a quality factor of 0 gives no damping ratio:
  // the model keeps the set it was made with and says so, and every value
  // it hands the controllers stays a number.
  struct Case {
    char const* what;
    bool twoSet;
  } const cases[] = {{"one set, Q 0", false}, {"two sets, the second's Q 0", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    yomble::testing::Clear();
    sApsCalData cal = Calibration(21, 21, 20, true, c.twoSet);
    (c.twoSet ? cal.afResQHTemp : cal.afResQ) = 0;
    CApsModelDrv d("ApsModel1", nullptr);
    d.SetCalibrationData(&cal);
    ASSERT_NE(d.Model(), nullptr);
    EXPECT_NE(Captured().find("WRN: setNVMParameters: quality factor 0, model parameters kept"), std::string::npos)
        << Captured();
    EXPECT_FALSE(d.Model()->TwoSet());
    idolModel_t out{};
    d.Model()->useTemperature(50, &out);
    for (float v : {out.f0, out.zeta, out.gainRatio, out.k1, out.p1, out.k2, out.p2}) EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_FLOAT_EQ(out.f0, 61.01012f);
    EXPECT_FLOAT_EQ(out.zeta, 0.134699f);
  }
}

TEST_F(CameraApsModelDrv, StepsModesAndMissingController) {
  int command = 111, ff = 222;
  drv->Step(10, 0, &command, &ff);  // no calibration yet
  EXPECT_EQ(command, 111);
  EXPECT_EQ(ff, 222);
  EXPECT_NE(Captured().find("ERR: "), std::string::npos);
  EXPECT_NE(Captured().find("ApsModel0: Step: Controller not selected."), std::string::npos);
  for (char const* op : {"ResetController", "InitController", "SetControlArch", "SetGravity"}) {
    yomble::testing::Clear();
    std::string const s = op;
    if (s == "ResetController") drv->ResetController();
    if (s == "InitController") drv->InitController(1);
    if (s == "SetControlArch") drv->SetControlArch(kApsArchFeedbackFfwd);
    if (s == "SetGravity") drv->SetGravity(1);
    EXPECT_NE(Captured().find("ApsModel0: " + s + ": Controller not selected."), std::string::npos) << op;
  }
  EXPECT_EQ(drv->ModifyControllerForTemperture(10), 0);

  sApsCalData const cal = Calibration(4, 23, 23, false);
  drv->SetCalibrationData(&cal);
  drv->Step(1000, 200, &command, &ff);
  EXPECT_EQ(ff, 0);  // no feed-forward path: 0
  drv->Step(1000, 200, &command, nullptr);
  EXPECT_NE(command, 0);
  drv->SetMode(1);  // keeps the state
  int again = 0;
  drv->Step(0, 0, &again, &ff);
  EXPECT_NE(again, 0);
  EXPECT_EQ(drv->Mode(), 1u);
  drv->SetMode(0);  // resets it
  drv->Step(0, 0, &again, &ff);
  EXPECT_EQ(again, 0);
  EXPECT_EQ(drv->Mode(), 0u);

  yomble::testing::Clear();
  drv->Info(yomble::testing::Collect);
  EXPECT_NE(Captured().find("  controller [z]: ApsControllerQZv04\n"), std::string::npos) << Captured();
}

}  // namespace

// What the host and the actuator see of the selection: a driver without a
// calibration reports id 23 (none); id 22 in slots A and B selects slot B
// with the inner loop; id 10 in slot A takes the stored architecture (its
// feed-forward on with architecture 2), id 11 does not; a third id of 22
// with the plant model makes a slot-C controller but no plant model.
TEST_F(CameraApsModelDrv, TheSelectionAsTheHostSeesIt) {
  EXPECT_EQ(drv->SelectedControllerVer(), 23u);
  EXPECT_EQ(drv->Current(), nullptr);
  sApsCalData const ql = Calibration(22, 22, 23, false);
  drv->SetCalibrationData(&ql);
  EXPECT_EQ(drv->SelectedControllerVer(), 22u);
  EXPECT_EQ(drv->Current(), drv->Slot(1));
  EXPECT_TRUE(drv->QueryUseWithInnerLoop());
  EXPECT_STREQ(drv->Current()->getName(), "Yuskal Controller QL w/ inner-loop");
  struct {
    uint32_t id;
    bool ffwd;
  } const talmik[] = {{10, true}, {11, false}};
  for (auto const& k : talmik) {
    CApsModelDrv d("ApsModel1", nullptr);
    d.SetControlArch(kApsArchFeedbackFfwd);  // stored before any controller
    sApsCalData const cal = Calibration(k.id, 23, 23, false);
    d.SetCalibrationData(&cal);
    ASSERT_NE(d.Current(), nullptr) << k.id;
    EXPECT_EQ(d.Current()->isFFWDEnabled(), k.ffwd) << k.id;
  }
  yomble::testing::Clear();
  sApsCalData const third = Calibration(4, 23, 22, true);
  drv->SetCalibrationData(&third);
  ASSERT_NE(drv->Slot(2), nullptr);
  EXPECT_STREQ(drv->Slot(2)->getName(), "Yuskal Controller QL w/ inner-loop");
  EXPECT_EQ(drv->Model(), nullptr);
  EXPECT_NE(Captured().find("ApsModel0: CreateVeModel: Unsupported IDOL controller version 22"), std::string::npos)
      << Captured();
}

// The plant model's two calibration positions from the module's codes:
// code 1024 is 20 (the first position's +20), code 1124 is 100 x
// 0.14655593 (the second's without it), each through the position
// polynomial (here z = t).
TEST_F(CameraApsModelDrv, TheCalibrationPositionsComeFromTheCodes) {
  sApsCalData cal = Calibration(4, 23, 19, true);
  cal.itemCodePair[0] = 1024;
  cal.itemCodePair[1] = 1124;
  cal.aps_vcm_d_Delta[1] = 1;
  drv->SetCalibrationData(&cal);
  EXPECT_FLOAT_EQ(drv->Params().z0, 20.0f);
  EXPECT_FLOAT_EQ(drv->Params().z1, 100 * 0.14655593f);
}
