// The AD5842's position models on its chip model: the sensor-pair
// position through the curves with its temperature, interaction and
// focus-field terms, the delta position, the calibration's derived
// heights, the interaction reconstruction, the focus-offset paths, the
// raw-offset recalibration and the metadata words, against values worked
// out by hand from records with simple coefficients.
//
// The records use identity sensor curves (C1 = 2^14: a reading r is r um)
// and the delta polynomial p = 10 + m / 2 unless a test says otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "actuator_devices/ad5842.h"
#include "camera/af_ad5842.h"
#include "camera/focus_sensor_curves.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;

sApsCalData Record() {
  sApsCalData c;
  std::memset(&c, 0, sizeof c);
  c.APS_West_C[1] = c.APS_East_C[1] = 16384;
  c.ApsInitialTemp_W = c.ApsInitialTemp_E = 25 * 256;
  c.APS_Delta_C[0] = 10.0f;
  c.APS_Delta_C[1] = 0.5f;
  c.ApsInitialTemp_Delta = 25.0f;
  c.vcmSensitivity = 8.9f;
  // The focus offset from the record's PFL at readings 100, 100.
  c.cameraBuild = 0x40;
  c.aps_W_ADC_PFL = c.aps_E_ADC_PFL = 100;
  c.aps_PFL_temp = 25.0f;
  c.pairModel.pflFixed = 262144.0f;
  // No drive assumed at the bottom stop.
  c.apsCalibrationOption = 0x10;
  return c;
}

class Ad5842Aps : public ::testing::Test {
 protected:
  Ad5842Aps() : chip(r.Clock(), actdev::Ad5842::Variant::k5842, 2) { chip.Attach(r.Bus()); }
  // body(i, driver) for i = 0..n-1, each on a fresh driver (the rig runs
  // once).
  template <typename F>
  void Each(int n, F body) {
    r.With([&](CSMBusController& smb) {
      for (int i = 0; i < n; ++i) {
        auto* d = static_cast<CAutoFocusAD5842*>(CAutoFocusAD5842::IsAttached(&smb, "AD5842", nullptr, nullptr, 0));
        ASSERT_NE(d, nullptr);
        body(i, *d);
        delete d;
      }
    });
  }
  template <typename F>
  void Run(F body) {
    Each(1, [&](int, CAutoFocusAD5842& d) { body(d); });
  }
  FocusRig r;
  actdev::Ad5842 chip;
};

TEST(SensorCurves, InterpolationInsideAndBeyondTheCurve) {
  // C2 = 2^14: the reading curve is x^2 / 1024 at x = -2048 + 10 i.
  int16_t const square[6] = {0, 0, 16384, 0, 0, 0};
  int16_t const a[5] = {0, 0, 0, 0, 0};
  focus_common::SensorCurves open, held(true);
  open.Build(square, a);
  held.Build(square, a);
  struct Row {
    double x, extrapolated, held;
  } const rows[] = {
      // Inside: 15 lies between 12 (144/1024) and 22 (484/1024): 246/1024.
      {15.0, 246.0 / 1024, 246.0 / 1024},
      // Beyond 2052 along the last interval (slope 4094/1024 per um).
      {2062.0, (2052.0 * 2052 + 40940.0) / 1024, 2052.0 * 2052 / 1024},
      // Before -2048 along the first (slope -4086/1024).
      {-2058.0, (2048.0 * 2048 + 40860.0) / 1024, 2048.0 * 2048 / 1024},
  };
  for (Row const& row : rows) {
    EXPECT_NEAR(open.Reading(row.x), row.extrapolated, 1e-9) << row.x;
    EXPECT_NEAR(held.Reading(row.x), row.held, 1e-9) << row.x;
  }
  // A1 = 1024: the temperature curve is z itself, also beyond 440.
  int16_t const linear[5] = {1024, 0, 0, 0, 0};
  open.Build(square, linear);
  EXPECT_NEAR(open.Temperature(457.0), 457.0, 1e-9);
  EXPECT_NEAR(open.Temperature(-130.0), -130.0, 1e-9);
  EXPECT_EQ(open.Reading(NAN), open.Reading(-2048.0));
}

TEST_F(Ad5842Aps, SensorPairPositionWithTemperature) {
  // West: chi 2 with reference 2.0 C, beta 1, d2 1, lambda 1, the
  // temperature curve z; at 27 C (dT = 2) a reading of 100 gives
  // m = 100 + 2 x 2 - 1 x 2 - 4 x 1 = 98, p1 = a = 98, m2 = 98 + 98 x 2 = 294.
  // East: C0 = 640 (+10 um), no terms: -50 gives -40.
  // z = (294 + -40) x 256 / 2 = 32512.
  sApsCalData c = Record();
  c.chi_W = 2;
  c.pairModel.chiRef_W = 512;
  c.beta_W = 256;
  c.d2_W = 4096;
  c.lambda_W = 1;
  c.APS_West_A[0] = 1024;
  c.APS_East_C[0] = 640;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    d.CorrectionsSet(false, false);
    d.SetAPSRaw(100, -50, 27.0f);
    int z = 0;
    d.APSGetPosition(&z, 0, 0, 0.0f, false);
    EXPECT_EQ(z, 32512);
    CAutoFocusApsMetaDataSample s;
    for (int32_t& w : s.word) w = 77;
    d.APSInternalDataGet(&s);
    int32_t const want[14] = {0, 0, 0, 0, 294 * 256, -40 * 256, 77, 77, 294 * 256, 0, -50 * 256, 0, 0, 0};
    for (int k = 0; k < 14; ++k) EXPECT_EQ(s.word[k], want[k]) << k;
    // The z offset adds on: absolute 1000 above the PFL offset.
    d.SetRecalibratedOffsetValue(d.PflOffsetGet() + 1000, true);
    d.APSGetPosition(&z, 0, 0, 0.0f, false);
    EXPECT_EQ(z, 33512);
  });
}

TEST_F(Ad5842Aps, SensorPairInteractionAndFocusField) {
  // West's neutral record: B1 1/2 and B2 -1 per code, c1 2, c3 -1 per um,
  // c2 1/2, c5 1/4. Drive (100, 10), stabilisation at (3, 4) um:
  // 2^-15 (16384 x 100 - 32768 x 10) = 40, (512 x 3 - 256 x 4) / 256 = 2,
  // (16384 x 9 + 8192 x 16) / 32768 = 8.5: 50.5 in all.
  // The focus field with both couplings 0.01 at code 341 and no expected
  // current: 3.41. West 200 - 53.91 = 146.09, East 100:
  // z = trunc((146.09 + 100) x 128) = 31499.
  sApsCalData c = Record();
  sApsDorvaneCalData& n = c.pairModel.interNeutral[0];
  n.B1_emCoupling = 16384;
  n.B2_emCoupling = -32768;
  n.c[1] = 512;
  n.c[2] = 16384;
  n.c[3] = -256;
  n.c[5] = 8192;
  c.pairModel.interMacro[0].c[1] = 1024;
  c.w_Bz_emCoupling_p = c.w_Bz_emCoupling_n = 0.01f;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    d.OisSetRawActuatorValue(100, 10);
    d.ApsSetRawActuatorValueManual(341);
    d.SetAPSRaw(200, 100, 25.0f);
    int z = 0;
    d.APSGetPosition(&z, 3 * 256, 4 * 256, 0.0f, false);
    EXPECT_EQ(z, 31499);
    CAutoFocusApsMetaDataSample s{};
    d.APSInternalDataGet(&s);
    EXPECT_EQ(s.word[0], 12928);  // 50.5 x 256
    EXPECT_EQ(s.word[1], 0);
    EXPECT_EQ(s.word[12], 872);   // 3.41 x 256
    EXPECT_EQ(s.word[13], 0);

    // Interpolation (option bit 2) half way between dual heights 0 and
    // 100 um at 50 um: c1 768, c2 8192, c3 -128, c5 4096 give
    // 40 + (2304 - 512) / 256 + (73728 + 65536) / 32768 = 51.25.
    c.apsCalibrationOption |= 0x04;
    d.APSCalibrationDataSet(&c);
    d.OisSetRawActuatorValue(100, 10);
    d.PairDualHeightsSet(0, 25600);
    d.CorrectionsSet(false, false);
    d.SetAPSRaw(50, 50, 25.0f);
    d.APSGetPosition(&z, 0, 0, 0.0f, false);
    ASSERT_EQ(z, 12800);
    EXPECT_FLOAT_EQ(d.APSGetOisInterOffset(d.InteractionGet(0), d.InteractionGet(2), 3.0f, 4.0f, 0, 0), 51.25f);
    EXPECT_DOUBLE_EQ(d.InterpolationFactorGet(), 0.5);
    // Equal dual heights interpolate nothing: the neutral record's 50.5.
    d.PairDualHeightsSet(5, 5);
    EXPECT_FLOAT_EQ(d.APSGetOisInterOffset(d.InteractionGet(0), d.InteractionGet(2), 3.0f, 4.0f, 0, 0), 50.5f);
    EXPECT_DOUBLE_EQ(d.InterpolationFactorGet(), 0.0);
    // The actuator base reaches the driver's offset, not its own 0.
    CAutoFocusDevice& base = d;
    EXPECT_FLOAT_EQ(base.APSGetOisInterOffset(d.InteractionGet(0), d.InteractionGet(2), 3.0f, 4.0f, 0, 0), 50.5f);
  });
}

TEST_F(Ad5842Aps, DeltaPosition) {
  sApsCalData c = Record();
  c.APS_Delta_A[0] = 1.0f;
  c.beta_Delta = 1.0f;
  c.d2_Delta = 0.25f;
  c.rho_Delta = 0.01f;
  c.oisInterWide[1] = 2.0f;   // c1
  c.oisInterWide[3] = -1.0f;  // c3
  c.oisInterWide[6] = 0.25f;  // b0
  c.Bz_emCoupling_p_Delta = c.Bz_emCoupling_n_Delta = 0.02f;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    // At 27 C: m = (200 - 100) / 2 - 2 x 1 - 4 x 0.25 = 47, p1 = 33.5,
    // m2 = 47 - 2 x 0.01 x 33.5 = 46.33, p = 10 + 23.165: 8490.
    d.CorrectionsSet(false, false);
    d.SetAPSRaw(200, 100, 27.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(z, 8490);
    // At 25 C with the corrections: drive X 4 gives b = 1, the
    // stabilisation at (3, 4) 2 x 3 - 4 = 2, the field 0.02 x 341 = 6.82:
    // m = 50 - 3 - 6.82 = 40.18, p = 30.09: 7703.
    d.CorrectionsSet(true, true);
    d.OisSetRawActuatorValue(4, 0);
    d.ApsSetRawActuatorValueManual(341);
    d.SetAPSRaw(200, 100, 25.0f);
    d.APSDeltaGetPosition(&z, 3 * 256, 4 * 256, 0.0f, false, true);
    EXPECT_EQ(z, 7703);
    CAutoFocusApsMetaDataSample s{};
    d.APSInternalDataGet(&s);
    EXPECT_EQ(s.word[0], 768);  // 3 x 256
    EXPECT_EQ(s.word[1], 256);  // b
    EXPECT_EQ(s.word[4], 7703);
    // The open-loop estimate: 341 codes through 8.9f / 8.9 (87295), the
    // sag (1 - (-1)) x 11008 and the neutral position.
    EXPECT_EQ(s.word[5], 87295 + 22016 + d.NeutralPositionGet());
    EXPECT_EQ(s.word[12], 1745);  // 6.82 x 256
    EXPECT_EQ(s.word[10], 0);
  });
}

TEST_F(Ad5842Aps, CalibrationHeights) {
  // p = 10 + m / 2 at m = half of the stored West value of twice each
  // difference: -40 -> -10 um, 300 -> 160, 100 -> 60; the dual heights from
  // c0 20 and 140: 20 and 80 um; the bottom stop -60 -> -20 um.
  sApsCalData c = Record();
  c.pairModel.linearBottomDelta = -40;
  c.pairModel.linearTopDelta = 300;
  c.pairModel.neutralDelta = 100;
  c.oisInterWide[0] = 20.0f;
  c.oisInterWide[8] = 140.0f;
  c.endstop_MI_Delta = -60;
  c.pairModel.bottomStopCode[0] = 0x174;
  c.pairModel.bottomStopCode[1] = 0x178;
  c.Bz_emCoupling_p_Delta = c.Bz_emCoupling_n_Delta = 0.02f;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.LinearBottomGet(), -2560);
    EXPECT_EQ(d.LinearTopGet(), 40960);
    EXPECT_EQ(d.NeutralPositionGet(), 15360);
    EXPECT_EQ(d.DualHeightNGet(), 5120);
    EXPECT_EQ(d.DualHeightMGet(), 20480);
    EXPECT_EQ(d.BottomStopGet(), -5120);
    // Without option bit 4 the bottom stop is read with the mean of the
    // two drives (0x174, 0x178: 374) and its field 0.02 x 374 = 7.48:
    // m = -67.48, p = -23.74: -6077.
    c.apsCalibrationOption = 0;
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.BottomStopGet(), -6077);
    EXPECT_EQ(d.LastCodeGet(), 374);
  });
}

// Differences beyond half a 12-bit field keep their value: 1500 -> 760 um,
// -1800 -> -890, 1100 -> 560, c0 -1030.5 -> trunc(-2061) / 2 -> -505.25;
// a difference beyond the frame is held at 2047 -> 1033.5 um.
TEST_F(Ad5842Aps, CalibrationHeightsOfLargeDifferences) {
  sApsCalData c = Record();
  c.pairModel.linearBottomDelta = -1800;
  c.pairModel.linearTopDelta = 1500;
  c.pairModel.neutralDelta = 1100;
  c.oisInterWide[0] = -1030.5f;
  c.oisInterWide[8] = 9000.0f;
  c.endstop_MI_Delta = -2047;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.LinearBottomGet(), -890 * 256);
    EXPECT_EQ(d.LinearTopGet(), 760 * 256);
    EXPECT_EQ(d.NeutralPositionGet(), 560 * 256);
    EXPECT_EQ(d.DualHeightNGet(), -129344);
    EXPECT_EQ(d.DualHeightMGet(), 264576);
    EXPECT_EQ(d.BottomStopGet(), -1013.5 * 256);
  });
}

// Readings beyond the 12-bit fields are held at the fields' ends.
TEST_F(Ad5842Aps, RawReadingsBeyondTheFieldAreHeld) {
  Run([&](CAutoFocusAD5842& d) {
    struct Row {
      short w, e, wantW, wantE;
    } const rows[] = {{5000, -5000, 2047, -2048}, {2048, -2049, 2047, -2048}, {2047, -2048, 2047, -2048},
                      {-7, 12, -7, 12}};
    for (Row const& row : rows) {
      d.SetAPSRaw(row.w, row.e, 25.0f);
      short hx = 0, hy = 0, w = 0, e = 0;
      d.OisGetRawSensorMeasurement(&hx, &hy, false, &w, &e);
      EXPECT_EQ(w, row.wantW) << row.w;
      EXPECT_EQ(e, row.wantE) << row.e;
    }
  });
}

TEST_F(Ad5842Aps, InfoDump) {
  sApsCalData c = Record();
  c.oisInterWide[0] = 20.0f;
  c.oisInterWide[8] = 140.0f;
  c.endstop_MI_Delta = -60;
  c.pairModel.interNeutral[1].c[3] = -7;
  c.vcmEndStepDAC = 900;
  c.vcmEndStepValid = 1;
  c.vcmEndStepFlag = 1;
  // The record's fields the models read, each on its line.
  c.apsCalibrationOption = 0x50;
  c.pairModel.pflChartDistance = 1000.0f;
  c.pairModel.pflImageDistance = 4.5f;
  c.pflZEstimate = 12.25f;
  c.dynamicDistortionFactor_m = 0.5f;
  c.dynamicDistortionFactor_b = -0.25f;
  c.pairModel.bottomStopCode[0] = 0x174;
  c.pairModel.bottomStopCode[1] = 0x178;
  c.pairModel.nearestDistance = 500.0f;
  c.pairModel.sfrChartDistance[1] = 150.0f;
  c.oisInterWide[6] = 0.25f;
  c.oisInterWide[7] = -0.5f;
  c.oisInterWide[13] = 3.0f;
  c.pairModel.neutralDelta = 100;
  c.pairModel.neutralDeltaTemp = 30.0f;
  c.pairModel.linearBottomDelta = -40;
  c.pairModel.linearTopDelta = 300;
  c.pairModel.linearBottomTemp = 20.0f;
  c.pairModel.linearTopTemp = 40.0f;
  c.pairModel.infinityDelta = 70;
  c.pairModel.deltaImageDistance = 4.25f;
  c.chartDistance[4] = 600.0f;
  c.chartZEstimate[4] = 80.5f;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    d.setEndStopClampFlag(2);
    d.SetRecalibratedOffsetValue(1000, false);
    yomble::testing::Clear();
    d.Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "  minHWPos / maxHWPos(11 bit DAC) = 0, 2046\n",
             "  deltaInf/deltaMac MAX (11 bit DAC) = 0, 2046\n",
             "  vcmEndStepDAC/valid: 900, 1\n",
             "  vcmEndStepFlag: 1\n",
             "CAutoFocusAD5842::Ois Calibration Data: \n",
             "  micronsToBScaled X/Y = 4330, 4361\n",
             "  dorvane drive limit in DAC counts: 2046\n",
             "CAutoFocusAD5842::APS Calibration Data: \n",
             "  APS_West_C1 = 1.000000e+00\n",
             "  APS_Delta_C1 = 5.000000e-01\n",
             "  E_ois_inter c0..c5 = 0, 0, 0, -7, 0, 0\n",
             "  E_ois_inter_c1_o = 0, E_ois_inter_c3_o = -7\n",
             "  DAC_PER_mA = 8.900000, mA_PER_DAC = 0.112360\n",
             "  PFL chart distance = 1000.000000, PFL image distance = 4.500000\n",
             "  NVM PFL = 4.000000, Trosk PFL zEstimate = 12.250000\n",
             "  apsCalibrationOption = 0x50\n",
             "  DDF slope = 0.500000, DDF offset = -0.250000\n",
             "  bottom stop drive codes = 372, 376\n",
             "  nearest object distance = 500.000000, SFR chart distances = 3600.000000, 150.000000\n",
             "  Using new focus offset: YES\n",
             "  Using delta calibration: YES\n",
             "  Bz correction: ON, Dorvane interaction correction: ON\n",
             "  corrected offset_W = 0.000000, corrected offset_E = 0.000000\n",
             "  ois_inter_c0 = 20.000000, ois_inter_c0_M = 140.000000\n",
             "  ois_inter_c5 = 0.000000, ois_inter_c5_M = 3.000000\n",
             "  ois_inter_b0 = 0.250000, ois_inter_b1 = -0.500000\n",
             "  neutral difference = 100, temp = 30.000000\n",
             "  linear bottom/top difference = -40, 300, temp = 20.000000, 40.000000\n",
             "  infinity difference = 70, delta image distance = 4.250000\n",
             "  chart distance 4 = 600.000000, zEstimate = 80.500000\n",
             "  dual height N = 5120, dual height M = 20480\n",
             "  Bottom endstop = -5120\n",
             "  Bottom End-Stop = -28160\n",
             "  Top End-Stop = 120320\n",
             "  Top End-Stop Flag = 1\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
  });
}

TEST_F(Ad5842Aps, InteractionReconstructedOnceInEitherOrder) {
  // Drive axes at 0 and 90 degrees, one code per um, fudge 1 / 1.22: the
  // drives' couplings seen on c1 and c3 are 1 / 1.22 of B1 and B2's. West
  // neutral B1 -1, B2 1/2: c1 100 + 256 / 1.22 = 309, c3 -128 / 1.22 -> -104.
  sOisCalData o{};
  o.hToMicrons[0] = o.hToMicrons[1] = 256;
  o.emCoupling[0] = o.emCoupling[1] = 256;
  o.micronsToB[0] = o.micronsToB[1] = 256;
  o.radiansFromXtoB[0] = 0.0f;
  o.radiansFromXtoB[1] = 1.5707964f;
  o.calFudgeFactor = static_cast<float>(1.0 / 1.22);
  o.focusActuatorID = 2 << 5;
  sApsCalData c = Record();
  c.apsCalibrationOption = 0x10;
  c.pairModel.interNeutral[0].B1_emCoupling = -32768;
  c.pairModel.interNeutral[0].B2_emCoupling = 16384;
  c.pairModel.interNeutral[0].c[1] = 100;
  struct Row {
    char const* what;
    bool apsFirst, noReconstruction;
    int16_t c1, c3;
  } const rows[] = {
      {"stabilisation first", false, false, 309, -104},
      {"position first", true, false, 309, -104},
      {"option bit 0", false, true, 100, 0},
  };
  Each(3, [&](int i, CAutoFocusAD5842& d) {
    Row const& row = rows[i];
    c.apsCalibrationOption = row.noReconstruction ? 0x11 : 0x10;
    {
      if (row.apsFirst) d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.OisCalibrationDataSet(&o), 0) << row.what;
      d.APSCalibrationDataSet(&c);
      // A second stabilisation record starts from the received values.
      EXPECT_EQ(d.OisCalibrationDataSet(&o), 0) << row.what;
      EXPECT_EQ(d.InteractionGet(0).c[1], row.c1) << row.what;
      EXPECT_EQ(d.InteractionGet(0).c[3], row.c3) << row.what;
      // Records that carry no drive coupling are left alone.
      EXPECT_EQ(d.InteractionGet(1).c[1], 0) << row.what;
    }
  });
}

TEST_F(Ad5842Aps, FocusOffsetPaths) {
  struct Row {
    char const* what;
    uint8_t version, build;
    int32_t pflOffset, focusOffset;
    float pfl;
  } const rows[] = {
      // Version 10: EFL = 1 / (1 / 4.04 + 1 / 400) mm = 262118 (16.16),
      // PFL 4.0399995 mm, the sensor pair at 100 um: 1034239 - 25600. The
      // delta model at the infinity focus (difference 60: 40 um) with its
      // own EFL 1 / (1 / 4.02 + 1 / 500) = 261353 and PFL 4.0199933:
      // 1029118 - 10240.
      {"version 10", 10, 0x40, 1008639, 1018878, 4.0399995f},
      // Build 0x30: 262144 / 256 x 1000 - 3.5 x 256 for both.
      {"build 0x30", 0, 0x30, 1023104, 1023104, 4.0f},
      // Other builds below 0x40: five charts at 1000 mm with a 4 mm lens ask
      // for 4016.0643 um; measured 4000..4040 (mean 4020): -3.9357 x 256.
      {"build 0x20", 0, 0x20, -1007, -1007, 0.0f},
      // From 0x40: 4 mm x 256000 less the sensor pair's 25600.
      {"build 0x40", 0, 0x40, 998400, 0, 4.0f},
  };
  Each(4, [&](int i, CAutoFocusAD5842& d) {
    Row const& row = rows[i];
    sApsCalData c = Record();
    c.cameraVersion = row.version;
    c.cameraBuild = row.build;
    c.pairModel.pflImageDistance = 4.04f;
    c.pairModel.pflChartDistance = 400.0f;
    c.pairModel.deltaImageDistance = 4.02f;
    c.pflChartDistance = 500.0f;
    c.pairModel.infinityDelta = 60;
    c.pflZEstimate = 3.5f;
    c.aps_EFL = 262144.0f;
    for (int k = 0; k < 5; ++k) {
      c.chartDistance[k] = 1000.0f;
      c.chartZEstimate[k] = 4000.0f + 10.0f * k;
    }
    {
      d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.PflOffsetNvmGet(), row.pflOffset) << row.what;
      EXPECT_EQ(d.PflOffsetGet(), row.pflOffset) << row.what;
      EXPECT_EQ(d.FocusOffsetGet(), row.focusOffset) << row.what;
      EXPECT_FLOAT_EQ(d.PflGet(), row.pfl) << row.what;
      if (row.version == 10) {
        sApsCalData back{};
        d.APSCalibrationDataGet(&back);
        EXPECT_EQ(back.aps_EFL, 262118.0f);
        EXPECT_EQ(back.EFL, 261353);
        EXPECT_EQ(d.InfinityFocusGet(), 10240);
        EXPECT_FLOAT_EQ(d.DeltaPflGet(), 4.0199933f);
      }
    }
  });
}

// Distances that give no focal length or put a chart at the focal length
// give the offset no value: 0 and a line naming it, never a saturated or
// measured-only offset, and no PFL that is no number.
TEST_F(Ad5842Aps, DistancesWithoutAnImageGiveNoFocusOffset) {
  struct Row {
    char const* what;
    uint8_t version, build;
    float image, delta, efl, chart;
    char const* which;
  } const rows[] = {
      {"version 10 without image distances", 10, 0x40, 0.0f, 0.0f, 262144.0f, 1000.0f, "PFL"},
      {"charts at the focal length", 0, 0x20, 4.04f, 4.02f, 262144.0f, 4.0f, "chart"},
      {"no focal length", 0, 0x20, 4.04f, 4.02f, 0.0f, 1000.0f, "chart"},
      {"a chart at 0 mm", 0, 0x20, 4.04f, 4.02f, 262144.0f, 0.0f, "chart"},
  };
  Each(4, [&](int i, CAutoFocusAD5842& d) {
    Row const& row = rows[i];
    sApsCalData c = Record();
    c.cameraVersion = row.version;
    c.cameraBuild = row.build;
    c.pairModel.pflImageDistance = row.image;
    c.pairModel.pflChartDistance = 400.0f;
    c.pairModel.deltaImageDistance = row.delta;
    c.pflChartDistance = 500.0f;
    c.aps_EFL = row.efl;
    for (int k = 0; k < 5; ++k) {
      c.chartDistance[k] = k == 2 ? row.chart : (row.chart == 4.0f ? 4.0f : 1000.0f);
      c.chartZEstimate[k] = 4000.0f + 10.0f * k;
    }
    yomble::testing::Clear();
    d.APSCalibrationDataSet(&c);
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(d.PflOffsetGet(), 0) << row.what;
    EXPECT_EQ(d.FocusOffsetGet(), 0) << row.what;
    EXPECT_EQ(d.PflGet(), 0.0f) << row.what;
    EXPECT_EQ(d.DeltaPflGet(), 0.0f) << row.what;
    EXPECT_NE(log.find(std::string("APSGetFocusOffset: the calibration's ") + row.which +
                       " distances give no focus offset, 0 used\n"),
              std::string::npos)
        << row.what << log;
  });
}

TEST_F(Ad5842Aps, NominalFocalLength) {
  // A 2 mm record comes back to the 4 mm path's -1007 (FocusOffsetPaths).
  sApsCalData c = Record();
  c.cameraBuild = 0x20;
  c.aps_EFL = 131072.0f;
  for (int k = 0; k < 5; ++k) {
    c.chartDistance[k] = 1000.0f;
    c.chartZEstimate[k] = 4000.0f + 10.0f * k;
  }
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    EXPECT_NE(d.PflOffsetGet(), -1007);
    d.UseNominalEFL();
    EXPECT_EQ(d.PflOffsetGet(), -1007);
    EXPECT_EQ(d.FocusOffsetGet(), -1007);
  });
}

TEST_F(Ad5842Aps, DistortionFactor) {
  sApsCalData c = Record();
  c.aps_EFL = 262144.0f;
  c.dynamicDistortionFactor_m = 0.5f;
  c.dynamicDistortionFactor_b = 2.0f;
  Each(2, [&](int i, CAutoFocusAD5842& d) {
    if (i == 0) {
      c.cameraBuild = 0x20;
      d.APSCalibrationDataSet(&c);
      // Below 0x40: slope x position x 1000 + offset x 256000.
      EXPECT_EQ(d.ApsGetDDF(), 512000);
      d.CorrectionsSet(false, false);
      d.SetAPSRaw(75, 75, 25.0f);
      int z = 0;
      d.APSGetPosition(&z, 0, 0, 0.0f, false);
      ASSERT_EQ(z, 19200);
      EXPECT_EQ(d.ApsGetDDF(), 10112000);
    } else {
      c.cameraBuild = 0x40;
      d.APSCalibrationDataSet(&c);
      // From 0x40: the optical position (998400 + 1600) x 0.256 = 256000,
      // x 1000 / 256.
      ASSERT_EQ(d.APSGetOpticalFocusPosition(1600), 256000);
      EXPECT_EQ(d.ApsGetDDF(), 1000000);
    }
  });
}

TEST_F(Ad5842Aps, RawOffsetRecalibration) {
  // The calibration's end stop read 100 / 50 (delta 25); the new one reads
  // 110 / 45: raw offsets 10 and -5, the delta end-stop offset
  // (110 - 45) / 2 - 25 = 7.5.
  sApsCalData c = Record();
  c.endstop_offset_W = 100;
  c.endstop_offset_E = 50;
  c.endstop_sensor_temp = 25 * 256;
  c.endstop_MI_Delta = 25;
  c.endstop_APS_Delta_temp = 25.0f;
  Run([&](CAutoFocusAD5842& d) {
    d.APSCalibrationDataSet(&c);
    d.SetAPSRaw(110, 45, 25.0f);
    int z = 0;
    d.APSGetPosition(&z, 0, 0, 0.0f, false);
    EXPECT_EQ(z, 19840);
    d.SetRecalibratedApsRawOffsetValue(110, 45, 25.0f, 0, 0, 0, false);
    EXPECT_TRUE(d.RawOffsetInUse());
    EXPECT_EQ(d.RawOffsetWGet(), 10);
    EXPECT_EQ(d.RawOffsetEGet(), -5);
    EXPECT_FLOAT_EQ(d.DeltaEndStopOffsetGet(), 7.5f);
    // The same reading now sits at the calibration's stop: (100 + 50) / 2
    // um, and the delta model's 25 -> 22.5 um.
    d.SetAPSRaw(110, 45, 25.0f);
    d.APSGetPosition(&z, 0, 0, 0.0f, false);
    EXPECT_EQ(z, 19200);
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(z, 5760);
    // A second recalibration at the same reading measures the same
    // offsets again (they replace, not add up).
    d.SetRecalibratedApsRawOffsetValue(110, 45, 25.0f, 0, 0, 0, false);
    EXPECT_EQ(d.RawOffsetWGet(), 10);
    EXPECT_EQ(d.RawOffsetEGet(), -5);
    EXPECT_FLOAT_EQ(d.DeltaEndStopOffsetGet(), 7.5f);
  });
}

TEST_F(Ad5842Aps, MalformedRecordsGiveBoundedResults) {
  // Zero distances, zero focal lengths, a lens at its focal length and
  // extreme coefficients: every result stays a number within the 32-bit
  // range, nothing crashes.
  struct Row {
    char const* what;
    uint8_t version, build;
    float chart, image, efl;
    int16_t c5;
  } const rows[] = {
      {"zero distances", 10, 0x40, 0.0f, 0.0f, 0.0f, 0},
      {"charts at the focal length", 0, 0x20, 4.0f, 0.0f, 262144.0f, 0},
      {"no focal length", 0, 0x20, 1000.0f, 0.0f, 0.0f, 0},
      {"extreme curve", 0, 0x40, 1000.0f, 4.0f, 262144.0f, 32767},
  };
  Each(4, [&](int i, CAutoFocusAD5842& d) {
    Row const& row = rows[i];
    sApsCalData c = Record();
    c.cameraVersion = row.version;
    c.cameraBuild = row.build;
    c.pairModel.pflChartDistance = c.pflChartDistance = row.chart;
    c.pairModel.pflImageDistance = c.pairModel.deltaImageDistance = row.image;
    c.aps_EFL = row.efl;
    for (float& v : c.chartDistance) v = row.chart;
    c.APS_West_C[5] = c.APS_East_C[5] = row.c5;
    c.APS_Delta_C[3] = row.c5;
    {
      d.APSCalibrationDataSet(&c);
      d.APSCalibrationDataSet(nullptr);
      d.SetAPSRaw(2047, -2048, 1e30f);
      int z = 0;
      d.APSGetPosition(&z, INT32_MAX, INT32_MIN, 0.0f, false);
      d.APSDeltaGetPosition(&z, INT32_MIN, INT32_MAX, 0.0f, false, true);
      d.SetRecalibratedApsRawOffsetValue(-2048, 2047, -1e30f, 32767, 1, -1, false);
      d.UseNominalEFL();
      (void)d.ApsGetDDF();
      d.APSInternalDataGet(nullptr);
      SUCCEED() << row.what;
    }
  });
}

}  // namespace

namespace {

// The calibration's and recalibration's evaluations of the record are no
// sensor samples: the coil sense still comes on the 1001st sample after
// them.
TEST_F(Ad5842Aps, EvaluationsAreNoSamples) {
  Run([&](CAutoFocusAD5842& d) {
    short x = 0, y = 0;
    // Count 500 samples, then calibrate and recalibrate.
    for (int i = 0; i < 500; ++i) d.OisGetRawSensorMeasurement(&x, &y, false, nullptr, nullptr);
    sApsCalData c = Record();
    d.APSCalibrationDataSet(&c);
    d.SetRecalibratedApsRawOffsetValue(10, 5, 25.0f, 0, 0, 0, false);
    d.UseNominalEFL();
    KS_delay(0, 2);
    unsigned const before = chip.CoilReads();
    for (int i = 0; i < 500; ++i) d.OisGetRawSensorMeasurement(&x, &y, false, nullptr, nullptr);
    KS_delay(0, 2);
    EXPECT_EQ(chip.CoilReads(), before);
    d.OisGetRawSensorMeasurement(&x, &y, false, nullptr, nullptr);
    KS_delay(0, 2);
    EXPECT_EQ(chip.CoilReads(), before + 1);
  });
}

}  // namespace
