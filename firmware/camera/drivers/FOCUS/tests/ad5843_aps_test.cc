// The AD5843's position model on its chip model: the readback with its
// temperature, gravity, drive-coupling and stabilisation-interaction
// terms, the calibration's interaction heights, bottom stop and linear
// range, the open-loop height of a code, the object distance, the focus
// offsets and the raw-offset recalibration, against values worked out by
// hand from records with simple coefficients.
//
// The records' position model is z = 10 + r / 2 um for the mean r of the
// two sensors, the linear model 20 + r / 4 um, reference 25 C.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "actuator_devices/ad5843.h"
#include "camera/af_ad5843.h"
#include "camera/system_utilities.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;

sApsCalData Record(uint8_t module = 7) {
  sApsCalData c;
  std::memset(&c, 0, sizeof c);
  c.cameraModule = module;
  c.vcmSensitivity = 6.8233333f;
  c.aps_vcm_c_mAum[1] = static_cast<float>(1.0 / 6.8233333);
  c.afResFreq = 100.0f;
  c.APS_Delta_C[0] = 10.0f;
  c.APS_Delta_C[1] = 0.5f;
  c.APS_Lin_C0 = 20.0f;
  c.APS_Lin_C1 = 0.25f;
  c.ApsInitialTemp_Delta = 25.0f;
  c.EFL = 0x40000;
  return c;
}

class Ad5843Aps : public ::testing::Test {
 protected:
  Ad5843Aps() : chip(r.Clock()) { chip.Attach(r.Bus()); }
  template <typename F>
  void Run(F body) {
    r.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5843*>(CAutoFocusAD5843::IsAttached(&smb, "AD5843", nullptr, nullptr, 1));
      ASSERT_NE(d, nullptr);
      body(*d);
      delete d;
    });
  }
  FocusRig r;
  actdev::Ad5843 chip;
};

TEST_F(Ad5843Aps, Readback) {
  Run([&](CAutoFocusAD5843& d) {
    sApsCalData c = Record();
    struct Row {
      char const* what;
      float beta, rho, a1, gravity, coupling;
      float temperature, g;
      short code;
      int32_t z, loop;
    } const rows[] = {
        // r = (200 + 100) / 2 = 150: 85 um, loop 57.5 um.
        {"plain", 0, 0, 0, 0, 0, 25.0f, 0.0f, 0, 21760, 14720},
        // 10 C above: r = 150 - 1.25 = 148.75.
        {"temperature", 0.125f, 0, 0, 0, 0, 35.0f, 0.0f, 0, 21600, 14640},
        // With the z term: 148.75 - 10 x 0.0625 x 0.03125 x 84.375 = 147.102.
        {"z term", 0.125f, 0.0625f, 0.03125f, 0, 0, 35.0f, 0.0f, 0, 21389, 14534},
        // Gravity: 2 counts per g at g = 1: r = 148, 84 um, 57 um.
        {"gravity", 0, 0, 0, 2.0f, 0, 25.0f, 1.0f, 0, 21504, 14592},
        // The drive's coupling 0.25 at code 12: 3 counts, r = 147.
        {"coupling", 0, 0, 0, 0, 0.25f, 25.0f, 0.0f, 12, 21376, 14528},
    };
    for (Row const& row : rows) {
      c.beta_Delta = row.beta;
      c.rho_Delta = row.rho;
      c.APS_Delta_A[0] = row.a1;
      c.pairModel.gravityCoefficient = row.gravity;
      c.Bz_emCoupling_p_Delta = c.Bz_emCoupling_n_Delta = row.coupling;
      d.APSCalibrationDataSet(&c);
      d.ApsSetRawActuatorValueManual(row.code);
      d.SetAPSRaw(200, 100, row.temperature);
      int z = 0;
      d.APSDeltaGetPosition(&z, 0, 0, row.g, false, true);
      EXPECT_EQ(z, row.z) << row.what;
      EXPECT_EQ(static_cast<int32_t>(d.APSGetLastZFeedbackValue()), row.loop) << row.what;
      CAutoFocusApsMetaDataSample s{};
      d.APSInternalDataGet(&s);
      EXPECT_EQ(s.word[4], row.loop) << row.what;
      EXPECT_EQ(s.word[12], row.code == 12 ? 768 : 0) << row.what;
    }
  });
}

TEST_F(Ad5843Aps, InteractionHeightsAndOffset) {
  // Wide module: the low point at reading 20 (20 um), the high at 140
  // (80 um); c0 2 -> 4 per um of X, c2 -1 per um of Y.
  sApsCalData c = Record(0x17);
  c.oisInterWide[0] = 20.0f;
  c.oisInterWide[1] = 2.0f;
  c.oisInterWide[3] = -1.0f;
  c.oisInterWide[8] = 140.0f;
  c.oisInterWide[9] = 4.0f;
  c.oisInterWide[11] = -1.0f;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.LowPositionGet(), 5120);
    EXPECT_EQ(d.HighPositionGet(), 20480);
    EXPECT_EQ(d.NeutralPositionGet(), 5120);
    // At 50 um, half way: c0 3; the stabilisation at (3, 4) um:
    // 3 x 3 - 4 = 5 counts: r = 150 - 5, 82.5 um.
    d.CorrectionsSet(false, true);
    d.SetAPSRaw(160, 0, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    ASSERT_EQ(z, 12800);
    d.CorrectionsSet(true, true);
    d.SetAPSRaw(200, 100, 25.0f);
    d.APSDeltaGetPosition(&z, 3 * 256, 4 * 256, 0.0f, false, true);
    EXPECT_EQ(z, 21120);
    CAutoFocusApsMetaDataSample s{};
    d.APSInternalDataGet(&s);
    EXPECT_EQ(s.word[0], 5 * 256);
    // Without high-point coefficients there is no interaction.
    c.oisInterWide[9] = 0.0f;
    c.oisInterWide[11] = 0.0f;
    d.APSCalibrationDataSet(&c);
    EXPECT_FLOAT_EQ(d.APSDeltaGetOisInterOffset(3.0f, 4.0f), 0.0f);
  });
}

TEST_F(Ad5843Aps, BottomStopAndLinearRange) {
  // Readings: linear ends -100 and 300 (-40 and 160 um), stops -160 and
  // 400 (-70 and 210 um); calibrated linear ends -20 and 150 um, end stops
  // -80 and 220 um.
  sApsCalData c = Record();
  c.pairModel.linearBottomDelta = -100;
  c.pairModel.linearTopDelta = 300;
  c.endstop_MI_Delta = -160;
  c.pairModel.topStopDelta = 400;
  c.linear_zLaser_BottomLin = -20 * 256;
  c.linear_zLaser_TopLin = 150 * 256;
  c.aps_bottomEndStop_zPos = -80.0f;
  c.aps_topEndStop_zPos = 220.0f;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.BottomStopGet(), -70 * 256);
    // Bottom slope (-40 - -70) / (-20 - -80) = 0.5; top (160 - 210) /
    // (150 - 220) = 5 / 7.
    EXPECT_DOUBLE_EQ(d.BottomSlopeGet(), 0.5);
    EXPECT_DOUBLE_EQ(d.TopSlopeGet(), 50.0 / 70.0);
    // Bottom: -40 um less 25 um x 0.5 = -52.5 um (above the stop's
    // -70 + 15 x 0.5); top: 160 + 30 x 5 / 7 = 181.43 um (below the stop's
    // 210 - 5 x 5 / 7, build below 0x40).
    EXPECT_EQ(d.LinearBottomGet(), -13440);
    EXPECT_EQ(d.LinearTopGet(), 46445);
    // A record without a position model leaves the range as it was.
    sApsCalData none = Record();
    none.APS_Delta_C[1] = 0.0f;
    d.APSCalibrationDataSet(&none);
    EXPECT_EQ(d.LinearBottomGet(), -13440);
  });
}

TEST_F(Ad5843Aps, OpenLoopHeightOfACode) {
  // Height 100 + 2.73 i + 0.01 i^2 um for i mA; linear drive range
  // -500..500 codes; the drive range under gravity -(85 + 86) = -171.
  sApsCalData c = Record();
  c.aps_vcm_c_ummA[0] = 100.0f;
  c.aps_vcm_c_ummA[1] = 2.73f;
  c.aps_vcm_c_ummA[2] = 0.01f;
  c.linear_Bottom_Delta_DAC = -500;
  c.linear_Top_Delta_DAC = 500;
  c.linear_zLaser_BottomLin = -20 * 256;
  c.linear_zLaser_TopLin = 600 * 256;
  c.aps_bottomEndStop_zPos = 0.0f;
  auto const p = [](double i) { return 100.0 + 2.73 * i + 0.01 * i * i; };
  double const k = 6.8233333;
  Run([&](CAutoFocusAD5843& d) {
    struct Row {
      float top;  // end stop (0: none)
      short code;
      float g;
      double um;
      int status;
    } const rows[] = {
        {0.0f, 341, 1.0f, p(341 / k), 1},
        {0.0f, 0, 1.0f, 100.0, 1},
        // Beyond the range along the tangent at its end: not linear.
        {0.0f, 700, 1.0f, p(500 / k) + (2.73 + 0.02 * 500 / k) * 200 / k, 0},
        // Face down: 200 + 171 codes, below the middle of the linear range.
        {0.0f, 200, -1.0f, p(371 / k), 2},
        // Held at the top end stop.
        {250.0f, 341, 1.0f, 250.0, 1},
    };
    for (Row const& row : rows) {
      c.aps_topEndStop_zPos = row.top;
      d.APSCalibrationDataSet(&c);
      int z = 0;
      d.GetOLTargetPosition(row.code, &z, row.g);
      EXPECT_NEAR(z, row.um * 256.0, 1.0) << row.code << " " << row.g;
      EXPECT_EQ(d.ApsGcolValidGet(), row.status) << row.code << " " << row.g;
    }
    // The gravity-compensated target: ten iterations, each logged.
    yomble::testing::Clear();
    d.GetZGCOLTarget();
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("AD5843: GetZGCOLTarget Iter 0: zDesired: "), std::string::npos) << log;
    EXPECT_NE(log.find("AD5843: GetZGCOLTarget Iter 9: zDesired: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Iter 10:"), std::string::npos) << log;
  });
}

// The recalibrated focus offset, relative and absolute (beyond 1000 um it
// replaces the offset); the nominal 4 mm lens; the image distance back to
// a height; the gain; the stops' readings; the drives near the bottom
// stop shifted by gravity's share of the drive range; the temperature-
// corrected reading.
TEST_F(Ad5843Aps, RecalibratedOffsetsGainAndTheValuesAtTheStops) {
  Run([&](CAutoFocusAD5843& d) {
    sApsCalData c = Record();
    c.pflOffset = 5 * 256;  // 5 mm: the offset 1280000
    c.vcmSensitivityHP = 2.0f;
    c.endstop_MI_Delta = -160;
    c.pairModel.topStopDelta = 300;
    c.linear_Bottom_Delta_DAC = -700;
    c.Bottom_endStop_DAC = -820;
    c.vcmSagUm = 20.0f;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.FocusOffsetGet(), 1280000);
    EXPECT_FALSE(d.RecalibratedOffsetGet());
    d.SetRecalibratedOffsetValue(1280000 + 512, true);
    EXPECT_TRUE(d.RecalibratedOffsetGet());
    EXPECT_EQ(d.OffsetDeltaGet(), 512);
    EXPECT_EQ(d.FocusOffsetGet(), 1280000);
    d.SetRecalibratedOffsetValue(-2560, false);
    EXPECT_EQ(d.FocusOffsetGet(), 1280000 - 2560);
    EXPECT_EQ(d.AppliedDeltaGet(), -2560);
    EXPECT_EQ(d.OffsetDeltaGet(), 0);
    d.SetRecalibratedOffsetValue(0x3E801, false);
    EXPECT_EQ(d.FocusOffsetGet(), 0x3E801);
    EXPECT_EQ(d.AppliedDeltaGet(), -2560);
    // 1152000 / 256 / 0.001 = 4500000 less the offset 256001, a half added
    // and truncated.
    EXPECT_EQ(d.APSGetZEstimateFromDi(1152000), 4500000 - 0x3E801);
    // The nominal lens: 4 mm, and the focus offset taken again (PFL).
    d.UseNominalEFL();
    sApsCalData back{};
    d.APSCalibrationDataGet(&back);
    EXPECT_EQ(back.EFL, 0x40000);
    EXPECT_EQ(d.FocusOffsetGet(), 1280000);
    d.SetEFLTemperatureCoe(2.5f);
    d.APSCalibrationDataGet(&back);
    EXPECT_FLOAT_EQ(back.eflModelTempCoe, 2.5f);
    float gain = 0.0f;
    d.APSGainGet(&gain);
    EXPECT_NEAR(gain, 2.0 * 0.14655593, 1e-6);
    short s[4] = {};
    d.ApsGetValueAtStops(&s[0], &s[1], &s[2], &s[3]);
    EXPECT_EQ(s[0], -160);
    EXPECT_EQ(s[1], -160);
    EXPECT_EQ(s[2], 300);
    EXPECT_EQ(s[3], 300);
    int coil[2] = {1, 1};
    d.ApsGetCoilTemp(&coil[0], &coil[1]);
    EXPECT_EQ(coil[0], 0);
    EXPECT_EQ(coil[1], 0);
    // No gravity yet: unshifted, or by the whole range when asked.
    double const range = d.DriveRangeGet();
    short nearStop = 0, end = 0;
    EXPECT_EQ(d.ApsGetBzNearEndStop(&nearStop, &end, false), 0);
    EXPECT_EQ(nearStop, -700);
    EXPECT_EQ(end, -820);
    EXPECT_EQ(d.ApsGetBzNearEndStop(&nearStop, &end, true), 0);
    EXPECT_EQ(nearStop, static_cast<short>(-700 + range));
    EXPECT_EQ(end, static_cast<short>(-820 + range));
    d.Standby(false);
    d.UpdateZGravity(0.0f, false);
    EXPECT_EQ(d.ApsGetBzNearEndStop(&nearStop, &end, true), 1);
    EXPECT_EQ(nearStop, static_cast<short>(-700 + range / 2.0));
    // The temperature-corrected reading of the last readback: r = 150
    // counts at the reference temperature.
    d.SetAPSRaw(200, 100, 25.0f);
    d.APSDeltaGetPosition(nullptr, 0, 0, 0.0f, false, true);
    int rc = 0;
    d.APSDeltaGetTempCorrZ(&rc);
    EXPECT_EQ(rc, 150 * 256);
  });
}

// The sample the lens control reads: the interaction offset and its
// drives' share, the object distance, the optical focus position, the
// loop and open-loop positions, the reading, the estimate and the
// bottom-stop offset, the coupling; words 9 and 13 zero, 6 and 7 not this
// chip's. Wide module, c0 3 per um half way, the X drive's coupling 0.5.
TEST_F(Ad5843Aps, MetadataSample) {
  sApsCalData c = Record(0x17);
  c.oisInterWide[0] = 20.0f;
  c.oisInterWide[1] = 2.0f;
  c.oisInterWide[6] = 0.5f;
  c.oisInterWide[8] = 140.0f;
  c.oisInterWide[9] = 4.0f;
  c.pflOffset = 5 * 256;
  c.dynamicDistortionFactor_m = 0.5f;
  c.dynamicDistortionFactor_b = 2.0f;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    d.CorrectionsSet(false, true);
    d.SetAPSRaw(160, 0, 25.0f);
    d.APSDeltaGetPosition(nullptr, 0, 0, 0.0f, false, true);  // 50 um
    d.CorrectionsSet(true, true);
    d.OisSetRawActuatorValue(10, 0);
    d.SetAPSRaw(200, 100, 25.0f);
    // o = 3 x 3 + 0.5 x 10 = 14 counts.
    d.APSDeltaGetPosition(nullptr, 3 * 256, 0, 0.0f, false, true);
    EXPECT_EQ(d.APSGetObjectDistance(1050), 16);
    // (1280000 + 2560) x 256 x 0.001 = 328335.36.
    EXPECT_EQ(d.APSGetOpticalFocusPosition(2560), 328335);
    d.ApsSetZOffsetEst(2.0f);  // 2 / 0.25 = 8 counts
    CAutoFocusApsMetaDataSample m;
    for (int32_t& w : m.word) w = static_cast<int32_t>(0xAAAAAAAA);
    d.APSInternalDataGet(&m);
    EXPECT_EQ(m.word[0], 14 * 256);
    EXPECT_EQ(m.word[1], 5 * 256);
    EXPECT_EQ(m.word[2], 16);
    EXPECT_EQ(m.word[3], 328335);
    EXPECT_EQ(m.word[8], 136 * 256);
    EXPECT_EQ(m.word[9], 0);
    EXPECT_EQ(m.word[10], 0);  // the estimate came after the readback
    EXPECT_EQ(m.word[11], 0);
    EXPECT_EQ(m.word[13], 0);
    EXPECT_EQ(m.word[6], static_cast<int32_t>(0xAAAAAAAA));
    EXPECT_EQ(m.word[7], static_cast<int32_t>(0xAAAAAAAA));
    // The last height 10 + 136 / 2 = 78 um: 0.5 x 19968 x 1000 + 2 x 256000.
    EXPECT_EQ(d.ApsGetDDF(), 10496000);
    // The image position of an object 1 m away (0x3E80000 in 16.16 mm):
    // 65536000 / (64 - 100) less the offset. The DDF slope and offset.
    EXPECT_EQ(d.APSGetPositionFromObjectDistance(1000 << 16), -1820444 - 1280000);
    CAutoFocusSoftwareSlewRateConfigGet up{};
    d.SoftwareSlewRateControlConfigGet(&up, true);
    EXPECT_EQ(up.b, 1);
    EXPECT_EQ(up.stepDelayUs, 16667u);
    EXPECT_EQ(up.maxStep, 255);
  });
}

TEST_F(Ad5843Aps, ObjectDistanceAndFocusOffsets) {
  Run([&](CAutoFocusAD5843& d) {
    sApsCalData c = Record();
    d.APSCalibrationDataSet(&c);
    // A 4 mm lens, the image at 1050 / 256 mm: w = 1/4 - 256/1050,
    // 0.1 / w = 16.15; at the focal length w = 0 counts as -1e-8.
    EXPECT_EQ(d.APSGetObjectDistance(1050), 16);
    EXPECT_EQ(d.APSGetObjectDistance(1024), -10000000);
    struct Row {
      char const* what;
      uint8_t module, version;
      int32_t pfl, offset, kept;
    } const rows[] = {
        // Two 8 mm lenses: EFL 4 mm, focal 1 / (1/4 - 1/8) = 8 mm:
        // 2048000 less the single module's 2560.
        {"single module", 0x19, 0x11, 0, 2045440, 2045440},
        // The PFL of 5 mm (x 256): 5 x 256000.
        {"PFL", 7, 0, 5 * 256, 1280000, 2045440},
        // Four charts at 1000 mm ask for 4016.0643 um, measured 4000..4030.
        {"four charts", 7, 0, 0, 272, 2045440},
    };
    for (Row const& row : rows) {
      sApsCalData r = Record();
      r.cameraModule = row.module;
      r.cameraVersion = row.version;
      r.pairModel.focalLength[0] = r.pairModel.focalLength[1] = 8.0f;
      r.pairModel.singleModuleOffset = 2560;
      r.pflOffset = row.pfl;
      for (int k = 0; k < 4; ++k) {
        r.chartDistance[k] = 1000.0f;
        r.chartZEstimate[k] = 4000.0f + 10.0f * k;
      }
      d.APSCalibrationDataSet(&r);
      EXPECT_EQ(d.FocusOffsetGet(), row.offset) << row.what;
      EXPECT_EQ(d.KeptOffsetGet(), row.kept) << row.what;
    }
  });
}

TEST_F(Ad5843Aps, RawOffsetRecalibration) {
  // The calibration's bottom stop read 40; the new reading's mean is 45:
  // a delta of 5, kept; the new reading then reads as the old stop.
  sApsCalData c = Record();
  c.endstop_MI_Delta = 40;
  c.apsCalibrationOption = 0x01;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    d.SetRecalibratedApsRawOffsetValue(100, -10, 25.0f, 0, 0, 0, true);
    EXPECT_TRUE(d.RawOffsetInUse());
    EXPECT_DOUBLE_EQ(d.RawOffsetDeltaGet(), 5.0);
    EXPECT_DOUBLE_EQ(d.KeptDeltaGet(), 5.0);
    d.SetAPSRaw(100, -10, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(z, 30 * 256);
    // Again: replaced, not added; without `keep` the kept delta stays.
    d.SetRecalibratedApsRawOffsetValue(110, -10, 25.0f, 0, 0, 0, false);
    EXPECT_DOUBLE_EQ(d.RawOffsetDeltaGet(), 10.0);
    EXPECT_DOUBLE_EQ(d.KeptDeltaGet(), 5.0);
  });
}

}  // namespace

namespace {

// One code per micrometre (the current-from-position slope 1 / 6.8233333
// mA per um); the resting height face down (g = -1) is the neutral 85 um
// plus twice the 43 um sag: 171 um (43776).
TEST_F(Ad5843Aps, OpenLoopMoves) {
  sApsCalData c = Record();
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.GravitySagGet(), 43 * 256);
    struct Row {
      float top;  // end stop (0: none)
      int z, sent;
      short code;
    } const rows[] = {
        // Half a code past each value, so that the float slope's rounding
        // (1 / 6.8233333 x 6.8233333 = 0.99999998) decides nothing.
        {0.0f, 51328, 51328, 29},                  // 200.5 - 171 um
        {0.0f, 2000 * 256, 1023 * 256, 1023},      // held: the height it drives to
        {300.5f, 400 * 256, 76928, 129},           // the end stop first
    };
    for (Row const& row : rows) {
      c.aps_topEndStop_zPos = row.top;
      d.APSCalibrationDataSet(&c);
      int sent = 0;
      d.APSMoveToPositionOL(row.z, &sent);
      EXPECT_EQ(d.LastCodeGet(), row.code) << row.z;
      EXPECT_EQ(sent, row.sent) << row.z;
      EXPECT_EQ(d.FocusDACPositionGet(), row.code + 1024) << row.z;
    }
    // The same code again writes nothing.
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
    int sent = 0;
    d.APSMoveToPositionOL(400 * 256, &sent);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.RegisterWrites().empty());
  });
}

TEST_F(Ad5843Aps, VelocitySmoothedOpenLoop) {
  sApsCalData c = Record();
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    // The loop position at r = 100 (45 um), then at 116 (49 um).
    d.SetAPSRaw(100, 100, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    // 200.5 um: the filter settles at 0.99999998 of it, trunc 51327:
    // (51327 - 43776) / 256 = 29.5 codes from the fourth sample.
    short const codes[] = {0, 0, 0, 29};
    for (short code : codes) {
      int sent = 0;
      d.APSMoveToPositionVelOL(51328, &sent);
      EXPECT_EQ(d.LastCodeGet(), code);
      EXPECT_EQ(sent, 51328);
    }
    // The lens moved 4 um: the velocity term -1.5 x 1024 = -1536 takes
    // 6 codes off.
    d.SetAPSRaw(116, 116, 25.0f);
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    int sent = 0;
    d.APSMoveToPositionVelOL(51328, &sent);
    EXPECT_EQ(d.LastCodeGet(), 23);
  });
}

TEST_F(Ad5843Aps, MaintainedOpenLoop) {
  sApsCalData c = Record();
  Run([&](CAutoFocusAD5843& dev) {
    CAutoFocusAD5843* d = &dev;
    d->APSCalibrationDataSet(&c);
    // The maintained set point 100 from a raw write: three samples of 0,
    // then the filter's 99.999998 truncated, held while nothing moves.
    d->ApsSetRawActuatorValue(100);
    short const codes[] = {0, 0, 0, 99, 99};
    for (short code : codes) {
      d->APSMaintainDACVelOL();
      EXPECT_EQ(d->LastCodeGet(), code);
    }
    // A set point at the codes' end stays within them.
    d->ApsSetRawActuatorValue(1023);
    for (int i = 0; i < 20; ++i) d->APSMaintainDACVelOL();
    EXPECT_LE(d->LastCodeGet(), 1023);
  });
}

}  // namespace

namespace {

TEST_F(Ad5843Aps, OffsetEstimatesAndPower) {
  sApsCalData c = Record();
  c.endstop_MI_Delta = -160;  // the bottom stop at -70 um
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.BottomStopGet(), -70 * 256);
    // An estimate of 2.5 um is 10 counts at 0.25 um a count: the loop
    // position (20 + 0.25 x 140) um, the corrected height 10 + 70 um; the
    // position model's own height stays 85 um.
    d.ApsSetZOffsetEst(2.5f);
    d.SetAPSRaw(200, 100, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(z, 85 * 256);
    EXPECT_EQ(static_cast<int32_t>(d.APSGetLastZFeedbackValue()), 55 * 256);
    EXPECT_EQ(d.ApsCorrectedZGet(), 80 * 256);
    float a = 0, b = 0, e = 0;
    d.ApsGetZOffsetEst(&a, &b, &e);
    EXPECT_FLOAT_EQ(a, 2.5f);
    // The bottom stop read at -60 um: 10 um, 40 counts, off every reading.
    d.ApsSetZOffsetBottomStop(-60.0f);
    EXPECT_TRUE(d.BottomOffsetValid());
    d.ApsGetZOffsetEstBesc(&a, &b, &e);
    EXPECT_FLOAT_EQ(b, 10.0f);
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(z, 65 * 256);
    // Without an enable line the power calls do nothing and take no time.
    uint64_t const before = IspTimeCodeGet();
    d.PowerOn();
    d.PowerOff();
    EXPECT_EQ(IspTimeCodeGet(), before);
  });
}

}  // namespace

namespace {

TEST_F(Ad5843Aps, InfoDump) {
  sApsCalData c = Record();
  c.endstop_MI_Delta = -160;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    yomble::testing::Clear();
    d.Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "CAutoFocusAD5843::APS Calibration Data: \n",
             "CAutoFocusAD5843::Ois Calibration Data: \n",
             "  position model a, b, c = 1.000000e+01, 5.000000e-01, 0.000000e+00\n",
             "  bottom stop = -17920, bottom-stop offset = 0.000000 (valid 0)\n",
             "  neutral pos = 21760, gravity sag = 11008, low / high position = 0, 0\n",
             "  Bottom End-Stop = -25600, Top End-Stop = 115200, clamp mode = 0\n",
             "  option = 0x00, start mode = 0, polarity = 0x00\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
  });
}

}  // namespace

namespace {

TEST_F(Ad5843Aps, OpenLoopRangeAndTheClosedLoopsEndStopHold) {
  // One micrometre a code open loop (6.8233333 um per mA), the drive range
  // under gravity -171 codes. The macro peak 2047 face up is 1023 um, the
  // window's lower end 0 face up the code -1023 (held), -1023 um, the
  // infinity peak 0 face down -1023 + 171 um: top 1023 + 30 um, bottom
  // -1023 - 25 um.
  sApsCalData c = Record();
  c.aps_vcm_c_ummA[1] = 6.8233333f;
  c.linear_Bottom_Delta_DAC = -1023;
  c.linear_Top_Delta_DAC = 1023;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_NEAR(d.OpenLoopTopGet(), 1053 * 256, 1);
    EXPECT_NEAR(d.OpenLoopBottomGet(), -1048 * 256, 1);
    int a = 0, b = 0;
    d.APSGetGCOLLinearEnds(&a, &b);
    EXPECT_EQ(a, d.OpenLoopTopGet());
    EXPECT_EQ(b, d.OpenLoopBottomGet());
    // End stops at -50 and 200 um: the heights held to them, then the
    // margins kept inside: 195 and -35 um.
    c.aps_bottomEndStop_zPos = -50.0f;
    c.aps_topEndStop_zPos = 200.0f;
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.OpenLoopTopGet(), 195 * 256);
    EXPECT_EQ(d.OpenLoopBottomGet(), -35 * 256);

    // Closed loop with end-stop data: the gravity window 400..1600 lets
    // codes 360 - 1024 .. 1760 - 1024 through; an error of 1000.5 um asks
    // for 1000 codes and gets 736, reported as the height they drive.
    d.NativeFocusLimitsSet(400, 1600);
    d.EndStopDataValidSet(true);
    int sent = 0;
    d.APSMoveToPosition(256 * 1000 + 128, &sent);
    EXPECT_EQ(d.LastCodeGet(), 736);
    EXPECT_NEAR(sent, 736 * 256, 1);
    d.APSMoveToPosition(-(256 * 1000 + 128), &sent);
    EXPECT_EQ(d.LastCodeGet(), -664);
  });
}

}  // namespace

namespace {

TEST_F(Ad5843Aps, ClosedLoopGainBounds) {
  // The loop gain is one code a micrometre; the nominal gain half or twice
  // that bounds it by the record's factors (0.8 and 1.2 without them). An
  // error of 100.5 um then asks for 0.625, 0.6, 1.8 or 1.6 times as many.
  struct Row {
    double nominal;  // in loop gains
    float low, high;
    short code;
  } const rows[] = {
      {0.5, 0.9f, 1.25f, 62}, {0.5, 0.0f, 0.0f, 60}, {2.0, 0.9f, 1.25f, 180}, {2.0, 0.0f, 0.0f, 160},
      {2.0, 1.3f, 1.1f, 160},  // an inverted pair: the defaults
  };
  Run([&](CAutoFocusAD5843& d) {
    for (Row const& row : rows) {
      sApsCalData c = Record();
      c.vcmSensitivityInv = static_cast<float>(row.nominal / 6.8233333);
      c.scaleLow = row.low;
      c.scaleHigh = row.high;
      d.APSCalibrationDataSet(&c);
      int sent = 0;
      d.APSMoveToPosition(100 * 256 + 128, &sent);
      EXPECT_EQ(d.LastCodeGet(), row.code) << row.nominal << " " << row.low;
    }
  });
}

}  // namespace

namespace {

TEST_F(Ad5843Aps, InteractionRecordsOut) {
  // Wide: the low record, then the high one after the two couplings; tele
  // its own set; another module leaves the arrays as they were.
  sApsCalData c = Record();
  for (int k = 0; k < 14; ++k) {
    c.oisInterWide[k] = static_cast<float>(k);
    c.oisInterTele[k] = static_cast<float>(100 + k);
  }
  struct Row {
    uint8_t module;
    float low0, high0;
  } const rows[] = {{0x17, 0.0f, 8.0f},     {0x19, 0.0f, 8.0f}, {0x23, 0.0f, 8.0f},
                    {0x18, 100.0f, 108.0f}, {0x24, 100.0f, 108.0f}, {0x1A, -1.0f, -1.0f}, {7, -1.0f, -1.0f}};
  Run([&](CAutoFocusAD5843& d) {
    for (Row const& row : rows) {
      c.cameraModule = row.module;
      d.APSCalibrationDataSet(&c);
      float low[6], high[6];
      for (int k = 0; k < 6; ++k) low[k] = high[k] = -1.0f;
      d.APSSphCalibrationDataGet(low, high);
      EXPECT_EQ(low[0], row.low0) << int(row.module);
      EXPECT_EQ(high[0], row.high0) << int(row.module);
      EXPECT_EQ(low[5], row.low0 < 0 ? -1.0f : row.low0 + 5) << int(row.module);
      EXPECT_EQ(high[5], row.high0 < 0 ? -1.0f : row.high0 + 5) << int(row.module);
      d.APSSphCalibrationDataGet(nullptr, nullptr);
    }
  });
}

// Without a calibrated focal length: 6.0 mm for the tele modules, 6.6 mm
// for module 0x1A, 4.0 mm for the others, and the circle of confusion of
// the hyperfocal distance by the same classes; a calibrated one is taken
// as it is.
TEST_F(Ad5843Aps, NominalFocalLengthAndHyperfocalCircleByModule) {
  struct Row {
    uint8_t module;
    int efl;
    float circle;
  } const rows[] = {{0x18, 393216, 2.4f * 0.002f}, {0x24, 393216, 2.4f * 0.002f}, {0x1A, 432537, 2.8f * 0.002f},
                    {0x17, 262144, 0.004392f},     {0x19, 262144, 0.004392f},     {7, 262144, 0.004392f}};
  Run([&](CAutoFocusAD5843& d) {
    for (Row const& row : rows) {
      sApsCalData c = Record(row.module);
      c.EFL = 0;
      d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.GetNominalEFL(), row.efl) << int(row.module);
      float circle = 0.0f;
      d.GetHyperFocalObjectDistance(row.efl, &circle, nullptr);
      EXPECT_FLOAT_EQ(circle, row.circle) << int(row.module);
    }
    sApsCalData c = Record(0x18);
    c.EFL = 0x50000;
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.GetNominalEFL(), 0x50000);
  });
}

}  // namespace

namespace {

// Calibration step 7. The position model 10 + 0.5 r is 0 at r = -20, the
// linear height there 20 + 0.25 x -20 = 15 um; with the bottom stop at
// -57.4 um and the drive range -171 codes (85 um neutral, 43 um sag) over
// -1022 - -448 = -574 codes, a = 10 + 171 x -57.4 / -574 = 27.1, r = -54.2,
// 6.45 um. With the record's reference byte the bottom-stop offset (its
// height read back as the estimate's b) is taken against their mean until
// a gravity value is seen, then against (1 + g) / 2 x 15 + (1 - g) / 2 x
// 6.45; without the byte against the calibrated bottom stop.
TEST_F(Ad5843Aps, BottomStopOffsetAgainstTheGravityReferences) {
  sApsCalData c = Record();
  c.aps_bottomEndStop_zPos = -57.4f;
  c.pairModel.bottomStopReference = 1;
  Run([&](CAutoFocusAD5843& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_NEAR(d.BottomReferenceGet(0), 15.0, 1e-4);
    EXPECT_NEAR(d.BottomReferenceGet(1), 6.45, 1e-3);
    struct Row {
      bool seen;
      float g;
      double b;  // 30 um less the reference
    } const rows[] = {{false, 0.0f, 30 - 10.725}, {true, 1.0f, 15.0}, {true, -1.0f, 23.55},
                      {true, 0.5f, 30 - 12.8625}, {true, 0.0f, 30 - 10.725}};
    for (Row const& row : rows) {
      if (row.seen) d.UpdateZGravity(row.g, false);
      d.ApsSetZOffsetBottomStop(30.0f);
      float a = 0, b = 0, e = 0;
      d.ApsGetZOffsetEstBesc(&a, &b, &e);
      EXPECT_NEAR(b, row.b, 1e-3) << row.seen << " " << row.g;
    }
  });
}

// The roots: b > 0 takes (sqrt D - b) / 2c, b < 0 (-b - sqrt D) / 2c, no
// real root the vertex -b / 2c (D = 0.25 - 4 x 0.001 x a).
TEST_F(Ad5843Aps, BottomStopReferenceRoots) {
  struct Root {
    float a, b;
    double ref;
  } const roots[] = {{10.0f, 0.5f, 20 + 0.25 * (std::sqrt(0.21) - 0.5) / 0.002},
                     {10.0f, -0.5f, 20 + 0.25 * (0.5 - std::sqrt(0.21)) / 0.002},
                     {100.0f, 0.5f, 20 - 0.25 * 250.0}};
  Run([&](CAutoFocusAD5843& d) {
    for (Root const& t : roots) {
      sApsCalData q = Record();
      q.APS_Delta_C[0] = t.a;
      q.APS_Delta_C[1] = t.b;
      q.APS_Delta_C[2] = 0.001f;
      d.APSCalibrationDataSet(&q);
      EXPECT_NEAR(d.BottomReferenceGet(0), t.ref, 1e-3) << t.a << " " << t.b;
      EXPECT_NEAR(d.BottomReferenceGet(1), t.ref, 1e-3) << t.a << " " << t.b;  // no bottom-stop height
    }
  });
}

}  // namespace
