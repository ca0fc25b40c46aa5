// The AD5844's position-system and stabilisation side on its chip model,
// every expected value worked out by hand in the comments: the frame's
// fields, the notch and loop-gain images, the velocity-smoothed open
// loop, the stabilisation clamps, the object distance, the calibration
// checks and the field correction by module group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "camera/af_ad5844.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;

constexpr double kPi = 3.14159265358979323846;

class Ad5844Aps : public ::testing::Test {
 protected:
  Ad5844Aps() : chip(r.Clock()) { chip.Attach(r.Bus()); }
  void Run(std::function<void(CAutoFocusAD5844&)> body) {
    r.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(&smb, "AD5844", nullptr, nullptr, 0));
      ASSERT_NE(d, nullptr);
      d->Standby(false);
      body(*d);
      delete d;
    });
  }
  static sApsCalData Aps() {
    sApsCalData c;
    std::memset(&c, 0, sizeof c);
    c.cameraModule = 7;
    c.EFL = 0x40000;  // 4 mm
    c.EFL_Temp_Delta = 25.0f;
    c.eflModelTempCoe = 1.07f;
    c.vcmSensitivity = 2.73f;
    c.pAps_B_zPos = 100.0f;  // neutral 100 um
    // One code per micrometre: the mA-per-um slope 1 / 6.8233333.
    c.aps_vcm_c_mAum[1] = static_cast<float>(1.0 / 6.8233333);
    c.APS_Lin_C1 = 1.0f;
    c.afResFreq = 100.0f;
    c.apsItemFlags = 0x01;  // polarity: the East sensor's sign turned
    return c;
  }
  // The stops' record of the near-stop tests: the sag 86.5 um at one code a
  // micrometre, the stops' codes -822 and 900, the linear ends' -700 and 700,
  // the top stop chosen by the record's byte or not.
  static sApsCalData StopsRecord(bool top) {
    sApsCalData c = Aps();
    c.vcmSagUm = 86.5f;
    c.Bottom_endStop_DAC = -822;
    c.Top_endStop_DAC = 900;
    c.linear_Bottom_Delta_DAC = -700;
    c.linear_Top_Delta_DAC = 700;
    c.pairModel.topStopReference = top ? 1 : 0;
    return c;
  }
  // Drive axes along X and Y, 1 um a code, Hall axes likewise.
  static sOisCalData Ois() {
    sOisCalData c;
    std::memset(&c, 0, sizeof c);
    c.flags = 0x00;
    c.micronsToB[0] = c.micronsToB[1] = 256;
    c.hToMicrons[0] = c.hToMicrons[1] = 256 * 256;
    c.radiansFromXtoH[1] = static_cast<float>(kPi / 2);
    c.radiansFromXtoB[1] = static_cast<float>(kPi / 2);
    c.signHx[0] = 1;
    c.signHx[1] = 1;
    c.hardStopPX = c.hardStopPY = 0xE000;
    c.hardStopNX = c.hardStopNY = -0xE000;
    return c;
  }
  FocusRig r;
  actdev::Ad5844 chip;
};

TEST_F(Ad5844Aps, FrameFieldsSignExtendedAndSwapped) {
  Run([&](CAutoFocusAD5844& d) {
    // Drive X +100 and Y -50 codes (0.1 um a code on the model): Hall A 80,
    // Hall B -40 counts. The construction's flag byte 0x14 swaps the Hall
    // axes: X = B x sign 1 = -40, Y = A x sign -1 = -80.
    EXPECT_EQ(d.OisDacWrite(100, -50, false), 0);
    // Focus code +100: 40 um above neutral, W = 320 counts, E = -320.
    d.ApsSetRawActuatorValue(100);
    KS_delay(0, 60);
    short x = 0, y = 0, w = 0, e = 0;
    d.OisGetRawSensorMeasurement(&x, &y, true, &w, &e);
    EXPECT_EQ(x, -40);
    EXPECT_EQ(y, -80);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(e, -320);
    // (1712 - 1569) / 5.72 = 25.0 C from the frame's temperature field.
    EXPECT_NEAR(d.GetLensTemperture(), 25.0f, 1e-4);
    // The 12-bit fields' ends: 0x800 is -2048, 0x7FF is 2047.
    d.SetAPSRaw(-2048, 2047, 30.0f);
    d.ApsGetRawSensorMeasurement(&w, &e, nullptr, false);
    EXPECT_EQ(w, -2048);
    EXPECT_EQ(e, 2047);
    uint8_t const* f = d.FrameGet();
    EXPECT_EQ(f[3], 0x80);
    EXPECT_EQ(f[4], 0x07);
    EXPECT_EQ(f[5], 0xFF);
  });
}

// The calibrations sample W and E on the lens task while no tick reads the
// sensor: a measurement asked with `read` takes a fresh frame from the chip,
// one without keeps decoding the last frame.
TEST_F(Ad5844Aps, AMeasurementWithReadTakesAFreshFrame) {
  Run([&](CAutoFocusAD5844& d) {
    d.ApsSetRawActuatorValue(100);
    KS_delay(0, 60);
    d.SetAPSRaw(11, -11, 25.0f);  // a stale frame
    short w = 0, e = 0;
    d.ApsGetRawSensorMeasurement(&w, &e, nullptr, false);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(e, -11);
    d.ApsGetRawSensorMeasurement(&w, &e, nullptr, true);
    EXPECT_EQ(w, 320);  // 40 um above neutral
    EXPECT_EQ(e, -320);
  });
}

TEST_F(Ad5844Aps, NotchAndLoopGainImages) {
  // 1.0, -0.5, 0.25, 0 x 2^18 in 20 bits: 0x40000, 0xE0000, 0x10000, 0.
  sInnerLoopNotchParams const n = {1, {1.0f, -0.5f, 0.25f, 0.0f}};
  AD5844NotchConfig image{};
  CAutoFocusAD5844::NotchConfigSet(&image, &n);
  EXPECT_EQ(image.enable, 1);
  EXPECT_EQ(image.c[0], 0x40000u);
  EXPECT_EQ(image.c[1], 0xE0000u);
  EXPECT_EQ(image.c[2], 0x10000u);
  EXPECT_EQ(image.c[3], 0u);
  CAutoFocusAD5844::NotchConfigSet(nullptr, &n);
  CAutoFocusAD5844::NotchConfigSet(&image, nullptr);
  Run([&](CAutoFocusAD5844& d) {
    // Gain 4.0 x 2^14 = 0x10000, pole coefficient 0.5 x 2^18 = 0x20000; notch 1 as
    // above.
    sInnerLoopParams p{};
    p.gain = 4.0f;
    p.pole = 0.5f;
    p.notch[0] = n;
    // Notch 2 with low nibbles F, 3, 5 and 7 in its four coefficients.
    p.notch[1] = {1, {static_cast<float>(0x4000F / 262144.0), static_cast<float>((0xE0003 - 0x100000) / 262144.0),
                      static_cast<float>(0x10005 / 262144.0), static_cast<float>(0x7 / 262144.0)}};
    d.ApsInnerLoopParamSet(&p);
    d.ApsInnerLoopParamSet(nullptr);
    EXPECT_EQ(d.ApsGainA(), 0x10000u);
    EXPECT_EQ(d.ApsGainB(), 0x20000u);
    EXPECT_EQ(d.Reset(), 0);
    KS_delay(0, 2);
    // Notch words: bits 19-12 and 11-4 of each, then the low nibbles.
    EXPECT_EQ(chip.Register(0x4A), 0x4000);
    EXPECT_EQ(chip.Register(0x4B), 0xE000);
    EXPECT_EQ(chip.Register(0x4C), 0x1000);
    EXPECT_EQ(chip.Register(0x4D), 0x0000);
    EXPECT_EQ(chip.Register(0x4E), 0x0000);
    EXPECT_EQ(chip.Register(0x4F), 0x4000);
    EXPECT_EQ(chip.Register(0x50), 0xE000);
    EXPECT_EQ(chip.Register(0x51), 0x1000);
    EXPECT_EQ(chip.Register(0x52), 0x0000);
    EXPECT_EQ(chip.Register(0x53), 0xF357);
    // Gain words: a >> 11, a >> 3 = 0x20, 0x00; b: 0x40, 0x00; low bytes << 5.
    EXPECT_EQ(chip.Register(0x47), 0x2000);
    EXPECT_EQ(chip.Register(0x48), 0x4000);
    EXPECT_EQ(chip.Register(0x49), 0x0000);
    // A gain of 5.0: a = 81920 = 0x14000 -> 0x28, 0x00; written at once.
    d.ApsInnerLoopGainSet(5.0f);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x47), 0x2800);
    // Enabling with notch 2 on: (1 << 1) ^ 0x27.
    yomble::testing::Clear();
    EXPECT_EQ(d.ApsInnerLoopEnable(true), 0);
    EXPECT_NE(yomble::testing::Captured().find("ApsInnerLoopEnable Enable\n"), std::string::npos);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x55), 0x0025);
    EXPECT_EQ(d.ApsInnerLoopEnable(true), 0);
    EXPECT_EQ(d.ApsInnerLoopSettled(39), 0);
    EXPECT_EQ(d.ApsInnerLoopSettled(40), 1);
    // Closing clears bit 1 of 0x56 (0xD7FF after the reset) and sets bit 3
    // of 0x55; the focus code then goes to 0x09.
    EXPECT_EQ(d.ApsInnerLoopClose(true), 0);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x56), 0xD7FD);
    EXPECT_EQ(chip.Register(0x55), 0x002D);
    d.ApsSetRawActuatorValue(-5);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x09), 0x07FB);
    EXPECT_EQ(chip.FocusCode(), -5);
  });
}

TEST_F(Ad5844Aps, VelocitySmoothedOpenLoopStartsAfterThreeSamples) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData const cal = Aps();
    d.APSCalibrationDataSet(&cal);
    ASSERT_EQ(d.ApsCalibrationStatus(), 0);
    d.UpdateZGravity(1.0f, false);  // no sag: the reference is the neutral
    // 150.5 um steady: (150.5 - 100) um at one code a micrometre = 50.
    int const z = 100 * 256 + 50 * 256 + 128;
    std::vector<int> codes;
    for (int i = 0; i < 5; ++i) {
      int out = 0;
      d.APSMoveToPositionVelOL(z, &out);
      codes.push_back(d.LastCodeGet());
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 50, 50}));
    KS_delay(0, 2);
    EXPECT_EQ(chip.FocusCode(), 50);
    // The plain open loop: the same model, written at once.
    int out = 0;
    d.APSMoveToPositionOL(100 * 256 + 20 * 256 + 128, &out);
    EXPECT_EQ(d.LastCodeGet(), 20);
    // The achieved displacement: 20 codes back to 20 um (x 256).
    EXPECT_NEAR(out, 20 * 256, 2);
    // A height beyond the drive's reach is clamped to +1023.
    d.APSMoveToPositionOL(100 * 256 + 5000 * 256, &out);
    EXPECT_EQ(d.LastCodeGet(), 1023);
  });
}

TEST_F(Ad5844Aps, StabilisationClampsAndSaturation) {
  Run([&](CAutoFocusAD5844& d) {
    // No model yet: nothing is driven.
    int dx = 1, dy = 1;
    d.OisMoveToPosition(100 * 256, 0, &dx, &dy);
    EXPECT_EQ(dx, 0);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.Drives().empty());
    // Refused models: the axes stay undriven.
    struct Bad {
      char const* what;
      void (*spoil)(sOisCalData&);
    } const bad[] = {
        {"parallel drive axes", [](sOisCalData& c) { c.radiansFromXtoB[1] = c.radiansFromXtoB[0]; }},
        {"no micrometre scale", [](sOisCalData& c) { c.micronsToB[1] = 0; }},
        {"no Hall scale", [](sOisCalData& c) { c.hToMicrons[0] = 0; }},
        {"angle not a number", [](sOisCalData& c) { c.radiansFromXtoH[0] = std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (Bad const& b : bad) {
      sOisCalData c = Ois();
      b.spoil(c);
      EXPECT_EQ(d.OisCalibrationDataSet(&c), 1) << b.what;
      EXPECT_EQ(d.OisCalibrationStatus(), 1) << b.what;
    }
    EXPECT_EQ(d.OisCalibrationDataSet(nullptr), 1);
    d.OisMoveToPosition(100 * 256, 0, &dx, &dy);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.Drives().empty());
    // The model: B = diag(256), one code a micrometre.
    sOisCalData const ois = Ois();
    ASSERT_EQ(d.OisCalibrationDataSet(&ois), 0);
    EXPECT_NEAR(d.BMatrix(0), 256.0, 1e-9);
    EXPECT_NEAR(d.BMatrix(3), 256.0, 1e-9);
    struct Move {
      int x, y;  // micrometres
      bool boost;
      int cx, cy;
      int saturated;
    } const moves[] = {
        {900, 0, false, 784, 0, 1},           // 784 without boost
        {783, -783, false, 783, -783, 0},     // just inside
        {-900, 900, false, -784, 784, 1},
        {900, 0, true, 900, 0, 0},            // boost lets 900 through
        {1100, 1100, true, 1023, 1023, 1},    // 1023 each: 2046, no scaling
        {-5000, 300, true, -1023, 300, 1},
        {0, 0, false, 0, 0, 0},
    };
    for (Move const& m : moves) {
      d.DorvaneBoostEnable(m.boost);
      // Half a code past each value, so that no rounding of the angles'
      // cosines decides the code.
      auto const half = [](int v) { return v == 0 ? 0 : v * 256 + (v > 0 ? 128 : -128); };
      d.OisMoveToPosition(half(m.x), half(m.y), &dx, &dy);
      short rx = 0, ry = 0;
      d.OisGetRawActuatorValue(&rx, &ry);
      EXPECT_EQ(rx, m.cx) << m.x << "," << m.y;
      EXPECT_EQ(ry, m.cy) << m.x << "," << m.y;
      EXPECT_LE(std::abs(rx) + std::abs(ry), 2046);
      EXPECT_EQ(d.OisGetActuatorIsSaturated(), m.saturated) << m.x << "," << m.y;
      // The drive reached the chip as its 3-byte frame.
      KS_delay(0, 2);
      EXPECT_EQ(chip.DriveX(), m.cx);
      EXPECT_EQ(chip.DriveY(), m.cy);
      // Achieved displacement: B x raw = 256 x code (24.8 um).
      EXPECT_NEAR(dx, 256 * m.cx, 1);
      EXPECT_NEAR(dy, 256 * m.cy, 1);
    }
    // Hard stops: the outer ones as given, the inner ones 0xD200 - 0x2300.
    int xMax = 0, xMin = 0, yMax = 0, yMin = 0;
    d.OisHardStopsGet(&xMax, &xMin, &yMax, &yMin, false, false);
    EXPECT_EQ(xMax, 0xE000);
    EXPECT_EQ(yMin, -0xE000);
    d.OisHardStopsGet(&xMax, &xMin, &yMax, &yMin, true, false);
    EXPECT_EQ(xMax, 0xD200 - 0x2300);
    EXPECT_EQ(xMin, -0xD200 + 0x2300);
    int px = 0x10000, py = -0x10000;
    EXPECT_EQ(d.OisPositionConstrained(px, py), 1);
    EXPECT_EQ(px, 0xAF00);
    EXPECT_EQ(py, -0xAF00);
    // Standby: both axes to 0.
    EXPECT_EQ(d.OisStandby(), 0);
    KS_delay(0, 2);
    EXPECT_EQ(chip.DriveX(), 0);
  });
}

TEST(Ad5844ObjectDistance, ByImageDistance) {
  FocusRig rig;
  actdev::Ad5844 chip(rig.Clock());
  chip.Attach(rig.Bus());
  rig.With([&](CSMBusController& smb) {
    auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(&smb, "AD5844", nullptr, nullptr, 0));
    ASSERT_NE(d, nullptr);
    sApsCalData cal;
    std::memset(&cal, 0, sizeof cal);
    cal.EFL = 0x40000;
    cal.EFL_Temp_Delta = 25.0f;  // the lens at 25 C: no temperature term
    cal.APS_Lin_C1 = 1.0f;
    cal.vcmSensitivity = 2.73f;
    d->APSCalibrationDataSet(&cal);
    ASSERT_EQ(d->ApsGetEFL(), 0x40000);
    // dv = 1/1024 - 256/v; the distance 0.1 / dv while dv < 0.0001.
    struct Row {
      int v;
      int distance;
      int slack;
    } const rows[] = {
        {0x40000, INT32_MAX, 0},       // at the focal length: infinity
        {0x40000 + 256, 104960, 1},    // 0.1 x 1024 x 1025
        {0x40000 - 256, -104755, 1},   // -0.1 x 1024 x 1023
        {0x80000, 1000, 0},            // dv = 1/2048: the near limit
        {100000, -1000, 0},            // dv limited to -0.0001
        {0, 1000, 0},                  // no image distance
        {-5, 1000, 0},
    };
    for (Row const& row : rows)
      EXPECT_NEAR(static_cast<double>(d->APSGetObjectDistance(row.v)), static_cast<double>(row.distance), row.slack)
          << row.v;
    CAutoFocusApsMetaDataSample meta{};
    d->APSInternalDataGet(&meta);
    EXPECT_EQ(meta.word[2], 1000);
    d->APSInternalDataGet(nullptr);
    delete d;
  });
}

TEST_F(Ad5844Aps, CalibrationChecksAndTheFieldCorrection) {
  Run([&](CAutoFocusAD5844& d) {
    // The ringing period from the resonance: (u16)(1 / (f x 5.12e-5) - 128)
    // for 51-152 Hz; outside it the default 0x9F stays.
    struct Arc {
      float hz;
      uint16_t period;
    } const arcs[] = {{100.0f, 0x43}, {51.0f, 254}, {152.0f, 0}, {40.0f, 0x9F}, {200.0f, 0x9F},
                      {0.0f, 0x9F}, {std::numeric_limits<float>::quiet_NaN(), 0x9F}};
    for (Arc const& a : arcs) {
      sApsCalData c = Aps();
      c.afResFreq = a.hz;
      d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.ApsCalibrationStatus(), 0) << a.hz;
      EXPECT_EQ(d.ArcPeriodGet(), a.period) << a.hz;
    }
    // Records that would put inf or NaN into the model are refused.
    sApsCalData good = Aps();
    good.afResFreq = 100.0f;
    d.APSCalibrationDataSet(&good);
    struct Bad {
      char const* what;
      void (*spoil)(sApsCalData&);
    } const bad[] = {
        {"no linear gain", [](sApsCalData& c) { c.APS_Lin_C1 = 0.0f; }},
        {"polynomial not a number", [](sApsCalData& c) { c.aps_vcm_c_mAum[2] = std::numeric_limits<float>::infinity(); }},
        {"delta model not a number", [](sApsCalData& c) { c.APS_Delta_C[1] = std::numeric_limits<float>::quiet_NaN(); }},
    };
    for (Bad const& b : bad) {
      sApsCalData c = Aps();
      c.afResFreq = 60.0f;
      b.spoil(c);
      d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.ApsCalibrationStatus(), 1) << b.what;
      EXPECT_EQ(d.ArcPeriodGet(), 0x43) << b.what;  // the good record's
    }
    d.APSCalibrationDataSet(nullptr);
    // A sensitivity of 0 keeps the default.
    sApsCalData zero = Aps();
    zero.vcmSensitivity = 0.0f;
    d.APSCalibrationDataSet(&zero);
    sApsCalData back{};
    d.APSCalibrationDataGet(&back);
    EXPECT_FLOAT_EQ(back.vcmSensitivity, 2.73f);
    // The field correction: none outside groups W and T; for a W module
    // k = n + (p - n)(code + 448) / 1344 between the limits.
    EXPECT_EQ(d.ApsBzCorrection(200.0f), 0.0f);
    float lo = 0, hi = 0;
    EXPECT_FALSE(d.UpdateBzLimits(&lo, &hi));
    sApsCalData w = Aps();
    w.cameraModule = 13;
    w.Bz_emCoupling_n_Delta = 0.01f;
    w.Bz_emCoupling_p_Delta = 0.03f;
    d.APSCalibrationDataSet(&w);
    EXPECT_NEAR(d.ApsBzCorrection(200.0f), (0.01 + 0.02 * 648.0 / 1344.0) * 200.0, 1e-4);
    EXPECT_NEAR(d.ApsBzCorrection(-500.0f), -5.0, 1e-5);
    EXPECT_NEAR(d.ApsBzCorrection(1000.0f), 30.0, 1e-4);
    EXPECT_TRUE(d.UpdateBzLimits(&lo, &hi));
    EXPECT_EQ(hi, 896.0f);
    w.cameraModule = 14;
    d.APSCalibrationDataSet(&w);
    EXPECT_TRUE(d.UpdateBzLimits(&lo, &hi));
    EXPECT_EQ(hi, 960.0f);
    // End-stop clamp, mode 0: the input within the calibrated end stops.
    sApsCalData stops = Aps();
    stops.aps_bottomEndStop_zPos = 10.0f;
    stops.aps_topEndStop_zPos = 300.0f;
    d.APSCalibrationDataSet(&stops);
    struct Clamp {
      int z, out;
    } const clamps[] = {{400 * 256, 300 * 256}, {0, 10 * 256}, {150 * 256, 150 * 256}};
    for (Clamp const& c : clamps) {
      int out = 0;
      d.APSEndStopClampCompute(c.z, 0, &out);
      EXPECT_EQ(out, c.out) << c.z;
    }
    d.setEndStopClampFlag(2);
    EXPECT_EQ(d.TopEndStopGet(), 470 * 256);
    EXPECT_EQ(d.BottomEndStopGet(), -110 * 256);
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, OpenLoopHeightModelAndReadback) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = Aps();
    // Height = 100 + 2.73 i + 0.01 i^2 um for a current of i mA; the linear
    // code range -500..500; the delta model z = 10 + 0.5 d, the linear one
    // 20 + 0.25 d, the reference temperature 25 C.
    c.aps_vcm_c_ummA[0] = 100.0f;
    c.aps_vcm_c_ummA[1] = 2.73f;
    c.aps_vcm_c_ummA[2] = 0.01f;
    c.linear_Bottom_Delta_DAC = -500;
    c.linear_Top_Delta_DAC = 500;
    c.APS_Delta_C[0] = 10.0f;
    c.APS_Delta_C[1] = 0.5f;
    c.APS_Lin_C0 = 20.0f;
    c.APS_Lin_C1 = 0.25f;
    c.ApsInitialTemp_Delta = 25.0f;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.ApsCalibrationStatus(), 0);
    auto const p = [](double i) { return 100.0 + 2.73 * i + 0.01 * i * i; };
    struct Ol {
      short code;
      double um;
    } const ol[] = {
        {341, p(341 / 6.8233333)},
        {0, 100.0},
        // Past the range: on along the tangent at its end.
        {700, p(500 / 6.8233333) + (2.73 + 0.02 * (500 / 6.8233333)) * (200 / 6.8233333)},
        {-900, p(-500 / 6.8233333) + (2.73 - 0.02 * (500 / 6.8233333)) * (-400 / 6.8233333)},
    };
    for (Ol const& o : ol) {
      int z = 0;
      d.GetOLTargetPosition(o.code, &z, 1.0f);
      EXPECT_NEAR(z, o.um * 256.0, 1.0) << o.code;
    }
    // The readback: W 200, E -100 at 25 C: delta (100 + 200) / 2 = 150.
    struct Rb {
      float temperature, beta, rho, a1;
      int apsZ, linearZ;
    } const rb[] = {
        {25.0f, 0.0f, 0.0f, 0.0f, 21760, 14720},            // (10 + 75), (20 + 37.5) x 256
        {35.0f, 0.125f, 0.0f, 0.0f, 21600, 14640},          // d 150 - 1.25 = 148.75
        {35.0f, 0.125f, 0.0625f, 0.03125f, 21389, 14534},   // 148.75 - 10 x 0.0625 x 0.03125 x 84.375
    };
    for (Rb const& r : rb) {
      sApsCalData t = c;
      t.beta_Delta = r.beta;
      t.rho_Delta = r.rho;
      t.APS_Delta_A[0] = r.a1;
      d.APSCalibrationDataSet(&t);
      d.SetAPSRaw(200, -100, r.temperature);
      int z = 0;
      d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
      EXPECT_EQ(z, r.apsZ) << r.temperature << " " << r.rho;
      EXPECT_EQ(d.ApsLinearZGet(), r.linearZ) << r.temperature << " " << r.rho;
      EXPECT_EQ(static_cast<int>(d.APSGetLastZFeedbackValue()), r.linearZ);
    }
    int corr = 0;
    d.APSDeltaGetTempCorrZ(&corr);
    EXPECT_EQ(corr, 37658);  // 147.10205078125 x 256
    // The offset estimate moves the linear height only.
    d.ApsSetZOffsetEst(2.5f);  // 2.5 / 0.25 = 10 counts
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    EXPECT_EQ(z, 21389);
    EXPECT_EQ(d.ApsLinearZGet(), 13894);  // (20 + 0.25 x 137.10205078125) x 256
    float a = 0, b = 0, e = 0;
    d.ApsGetZOffsetEst(&a, &b, &e);
    EXPECT_FLOAT_EQ(a, 2.5f);
    d.ApsGetZOffsetEst(nullptr, nullptr, nullptr);
    // Focus offsets: absolute values below 1000 um add up, above replace.
    d.SetRecalibratedOffsetValue(256, false);
    d.SetRecalibratedOffsetValue(512, false);
    EXPECT_EQ(d.FocusOffsetGet(), 768);
    d.SetRecalibratedOffsetValue(300000, false);
    EXPECT_EQ(d.FocusOffsetGet(), 300000);
    d.SetRecalibratedOffsetValue(0, false);
    // Optical focus position (offset + z) x 256 x 0.001.
    EXPECT_EQ(d.APSGetOpticalFocusPosition(1000 * 256 - 300000), 65536);
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, FeedForwardMaintainedOpenLoopAndNeutralPosition) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData const cal = Aps();  // one code a micrometre, neutral 100 um
    d.APSCalibrationDataSet(&cal);
    d.UpdateZGravity(1.0f, false);
    // Target 30.5 um above neutral plus a correction of 5 um: 35.5 codes,
    // 35 written; the achieved 35 um (8960), and out = 8960 - 9088 + 1280.
    int out = 0;
    d.APSMoveToPosition(5 * 256, &out, 100 * 256 + 30 * 256 + 128);
    EXPECT_EQ(d.LastCodeGet(), 35);
    int drive = 0;
    d.APSGetLastDriveValue(&drive);
    EXPECT_NEAR(drive, 8960, 1);
    EXPECT_NEAR(out, 1152, 1);
    // The maintained open loop: position 192 of 0..2047 is code 1536,
    // signed 512; three samples of 0, then the filtered target (its gains
    // sum to 0.99999998, so the steady code is just below 512).
    d.MoveToPositionVelOL(192);
    EXPECT_EQ(d.VelocityTargetGet(), 512);
    std::vector<int> codes;
    for (int i = 0; i < 5; ++i) {
      d.APSMaintainDACVelOL();
      codes.push_back(d.LastCodeGet());
    }
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 0);
    EXPECT_GE(codes[3], 511);
    EXPECT_LE(codes[3], 512);
    // The neutral stabilisation position: H = 256 x identity on Hall
    // counts, neutral Hall (-2, 4) counts: (2, -4) um.
    sOisCalData ois = Ois();
    ois.neutralHallPosition[0] = -512;
    ois.neutralHallPosition[1] = 1024;
    ASSERT_EQ(d.OisCalibrationDataSet(&ois), 0);
    float nx = 0, ny = 0;
    d.GetNeutralOisPosition(&nx, &ny);
    EXPECT_NEAR(nx, 2.0f, 1e-3);
    EXPECT_NEAR(ny, -4.0f, 1e-3);
    COisMetaDataSample m{};
    d.OisInternalDataGet(&m);
    EXPECT_EQ(m.word[2], 65536);  // h00 x 256
    EXPECT_EQ(m.word[6], 65536);  // b00 x 256
    d.OisInternalDataGet(nullptr);
  });
}

}  // namespace

namespace {

// The code for a move by the open-loop curve: one code a micrometre times
// the gain scale (truncated toward zero), the second-order term's slope taken at z itself (not
// about the neutral height), clamped to +-1023; nothing is written.
TEST_F(Ad5844Aps, PositionToDacIsTheCurvesSlopeTimesTheMove) {
  Run([&](CAutoFocusAD5844& d) {
    struct Case {
      char const* what;
      float gainScale, c2;  // 0: no scale; the mA-per-um curve's square term
      int z, from;
      short code;
    } const cases[] = {
        {"30.5 um up", 0, 0, 130 * 256 + 128, 100 * 256, 30},
        {"60.5 um down", 0, 0, 40 * 256 - 128, 100 * 256, -60},
        {"no move", 0, 0, 77 * 256, 77 * 256, 0},
        {"gain scale 2", 2.0f, 0, 130 * 256 + 64, 100 * 256, 60},
        {"past the drive", 0, 0, 2000 * 256, 0, 1023},
        {"past the drive down", 0, 0, -2000 * 256, 0, -1023},
        // The expansion about the neutral 100 um: d1 = (1 + 2 x 0.001 x 100)
        // / 6.8233, d2 = 0.001 / 6.8233; at z = 10 um 1.21 codes a um (12.1),
        // at z = 150 um 1.35 (67.5).
        {"slope at z", 0, static_cast<float>(0.001 / 6.8233333), 10 * 256, 0, 12},
        {"slope at z, 50 um", 0, static_cast<float>(0.001 / 6.8233333), 150 * 256, 100 * 256, 67},
    };
    for (Case const& c : cases) {
      sApsCalData cal = Aps();
      cal.aps_vcm_c_mAum[2] = c.c2;
      if (c.gainScale != 0) cal.pairModel.gainScaleValid = 1, cal.pairModel.gainScale = c.gainScale;
      d.APSCalibrationDataSet(&cal);
      short const before = d.LastCodeGet();
      short code = 999;
      d.APSPositionToDAC(c.z, c.from, &code);
      EXPECT_EQ(code, c.code) << c.what;
      EXPECT_EQ(d.LastCodeGet(), before) << c.what;
    }
    d.APSPositionToDAC(0, 256, nullptr);  // no destination: nothing
  });
}

TEST_F(Ad5844Aps, OpenLoopRangeAndItsInverse) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = Aps();
    // 2.73 um a mA and its inverse; neutral 100 um, sag 43 um, linear codes
    // -500..500, end stops 20 and 400 um.
    c.aps_vcm_c_ummA[0] = 100.0f;
    c.aps_vcm_c_ummA[1] = 2.73f;
    c.aps_vcm_c_mAum[1] = static_cast<float>(1.0 / 2.73);
    c.linear_Bottom_Delta_DAC = -500;
    c.linear_Top_Delta_DAC = 500;
    c.aps_bottomEndStop_zPos = 20.0f;
    c.aps_topEndStop_zPos = 400.0f;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.ApsCalibrationStatus(), 0);
    d.NativeFocusLimitsSet(0, 2047);
    // Macro: +1023 face up is 509.3 um, held at the top stop; infinity:
    // -1024 face down (plus the sag's 464.9 codes) is -123.7 um, held at
    // the bottom stop.
    EXPECT_EQ(d.MacroUpGet(), 400 * 256);
    EXPECT_EQ(d.InfDownGet(), 20 * 256);
    // The usable range: max(min(-25, 20 - 40), 20 + 15) and
    // min(max(30, 400 + 45), 400 - 10).
    EXPECT_EQ(d.LinearGcolBottomGet(), 35 * 256);
    EXPECT_EQ(d.LinearGcolTopGet(), 390 * 256);
    int a = 0, b = 0;
    d.APSGetGCOLLinearEnds(&a, &b);
    EXPECT_EQ(a, 390 * 256);
    EXPECT_EQ(b, 35 * 256);
    // The inverse: code 200 face up is 100 + 2.73 x 200 / 6.8233 um; the
    // iteration finds a height whose code lands there (within a code).
    d.UpdateZGravity(1.0f, false);
    d.ApsSetRawActuatorValueManual(200);
    d.SetAPSRaw(0, 0, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    double const estimate = (100.0 + 2.73 * 200 / 6.8233333) * 256.0;
    EXPECT_NEAR(d.GetZGCOLTarget(), estimate, 2.73 * 256 / 6.8233333 * 2);
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, DualHeightsInteractionAndFieldLimits) {
  Run([&](CAutoFocusAD5844& d) {
    sOisCalData const ois = Ois();  // micronsToB 256: 1 um a code
    ASSERT_EQ(d.OisCalibrationDataSet(&ois), 0);
    sApsCalData c = Aps();
    c.cameraModule = 13;  // group W
    c.pAps_B_zPos = 0.0f;
    c.APS_Delta_C[0] = 10.0f;
    c.APS_Delta_C[1] = 0.5f;
    c.ApsInitialTemp_Delta = 25.0f;
    // c0..c5, b1, b2, then the M set: the points at 40 and 100 counts, the
    // X term 1 -> 3, the Y term 2 -> 4.
    float const wide[14] = {40, 1, 0, 2, 0, 0, 0, 0, 100, 3, 0, 4, 0, 0};
    std::memcpy(c.oisInterWide, wide, sizeof wide);
    c.Bottom_endStop_DAC = -300;
    c.Top_endStop_DAC = 700;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.ApsCalibrationStatus(), 0);
    // Points: delta 40 -> 10 + 20 = 30 um, delta 100 -> 60 um; the neutral
    // height is the first without a calibrated one.
    EXPECT_EQ(d.DualHeightNGet(), 30 * 256);
    EXPECT_EQ(d.DualHeightMGet(), 60 * 256);
    EXPECT_EQ(d.NeutralPositionGet(), 30 * 256);
    // The lens at 45 um, half-way: X term 2, Y term 3; at (1, 2) um the
    // offset is 2 x 1 + 3 x 2 = 8 um, and the chip's terms 2 x 2 x 2048 and
    // 2 x 3 x 2048.
    d.SetAPSRaw(140, 0, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    EXPECT_EQ(z, 45 * 256);
    EXPECT_FLOAT_EQ(d.ApsDeltaGetOisPositionInterOffset(1.0f, 2.0f, true), 8.0f);
    // Half-way between the two heights: the ratio lens control reads.
    EXPECT_FLOAT_EQ(d.CrosstalkValueGet(), 0.5f);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x45), 0x2000);
    EXPECT_EQ(chip.Register(0x46), 0x3000);
    CAutoFocusApsMetaDataSample m{};
    d.APSInternalDataGet(&m);
    EXPECT_EQ(m.word[0], 8 * 256);
    // Field limits from the calibrated end-stop codes shifted by the sag:
    // face down (g -1) the whole sag in codes, -(30 + 2 x 43) = -116; face
    // up none. Without the codes, the group's defaults.
    EXPECT_EQ(d.FieldLowGet(), -416.0f);
    EXPECT_EQ(d.FieldHighGet(), 584.0f);
    d.UpdateZGravity(1.0f, false);
    EXPECT_EQ(d.FieldLowGet(), -300.0f);
    EXPECT_EQ(d.FieldHighGet(), 700.0f);
    c.Bottom_endStop_DAC = 0;
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.FieldLowGet(), -448.0f);
    EXPECT_EQ(d.FieldHighGet(), 896.0f);
    // All M terms 0: no interaction offset, the terms not written.
    std::memset(c.oisInterWide + 8, 0, 6 * sizeof(float));
    std::memset(c.oisInterTele + 8, 0, 6 * sizeof(float));
    d.APSCalibrationDataSet(&c);
    chip.SetRegister(0x45, 0x1234);
    EXPECT_EQ(d.ApsDeltaGetOisPositionInterOffset(1.0f, 2.0f, true), 0.0f);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x45), 0x1234);
  });
}

}  // namespace

namespace {

// The focus characterisation lens control reads: the sensitivity in um a
// code over the whole range, the chart distances by module group, and the
// peaks the DAC window is worked out from.
TEST_F(Ad5844Aps, FocusCharacterisation) {
  Run([&](CAutoFocusAD5844& d) {
    float s = 0.0f;
    // 2.73 um/mA x 0.14655593 mA a code x 2047 / 256 before any record.
    d.GetAFSensitivityUmPerFwDac(static_cast<eLCAbsolutePositionSystemMode>(0), &s);
    EXPECT_NEAR(s, 2.73 * 0.14655593 * 2047 / 256, 1e-5);
    EXPECT_EQ(d.SfrDistanceGet(0), 3600.0);
    EXPECT_EQ(d.SfrDistanceGet(1), 100.0);
    struct Case {
      uint8_t module;
      float charts[2];
      double want[2];
    } const cases[] = {
        {7, {0.0f, 0.0f}, {3600.0, 100.0}},
        {14, {0.0f, 0.0f}, {7500.0, 400.0}},
        {63, {0.0f, 0.0f}, {7500.0, 400.0}},
        {13, {0.0f, 0.0f}, {3600.0, 100.0}},
        {14, {5000.0f, 250.0f}, {5000.0, 250.0}},
    };
    for (Case const& k : cases) {
      sApsCalData c = Aps();
      c.cameraModule = k.module;
      c.vcmSensitivity = 3.0f;
      c.pairModel.sfrChartDistance[0] = k.charts[0];
      c.pairModel.sfrChartDistance[1] = k.charts[1];
      d.APSCalibrationDataSet(&c);
      ASSERT_EQ(d.ApsCalibrationStatus(), 0);
      EXPECT_EQ(d.SfrDistanceGet(0), k.want[0]) << int{k.module};
      EXPECT_EQ(d.SfrDistanceGet(1), k.want[1]) << int{k.module};
      d.GetAFSensitivityUmPerFwDac(static_cast<eLCAbsolutePositionSystemMode>(0), &s);
      EXPECT_NEAR(s, 3.0 * 0.14655593 * 2047 / 256, 1e-5);
    }
    // The window with a 100 mm nearest distance: the macro end moves down
    // by as many codes as the record's macro peak moves up.
    d.MinimumFocusDistanceSet(100.0f);
    uint16_t mac[2] = {};
    for (int i = 0; i < 2; ++i) {
      sApsCalData c = Aps();
      c.pairModel.mcupPeak = static_cast<uint16_t>(900 + 100 * i);
      d.APSCalibrationDataSet(&c);
      mac[i] = d.MacroMaxGet();
    }
    EXPECT_LT(mac[0], 2047);
    EXPECT_EQ(mac[0] - mac[1], 100);
  });
}

// The focus coil's field on the stabilisation Hall sensors: per axis a
// factor from the record's n value at or below the field's low limit to
// its p value at or above the high one, times the focus code. The limits
// are the focus readback's: the calibrated end-stop codes face up here
// (-300 and 700), not the group's defaults (-448 and 896).
TEST_F(Ad5844Aps, FocusInteractionOnTheStabilisationSensors) {
  Run([&](CAutoFocusAD5844& d) {
    sOisCalData ois = Ois();
    ois.vusk_BzH_emCoupling_n[0] = 1.0f, ois.vusk_BzH_emCoupling_p[0] = 3.0f;
    ois.vusk_BzH_emCoupling_n[1] = -1.0f, ois.vusk_BzH_emCoupling_p[1] = 3.0f;
    ASSERT_EQ(d.OisCalibrationDataSet(&ois), 0);
    sApsCalData c = Aps();
    c.cameraModule = 13;  // group W
    c.Bottom_endStop_DAC = -300;
    c.Top_endStop_DAC = 700;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.ApsCalibrationStatus(), 0);
    d.UpdateZGravity(1.0f, false);
    ASSERT_EQ(d.FieldLowGet(), -300.0f);
    ASSERT_EQ(d.FieldHighGet(), 700.0f);
    struct Case {
      short code;
      float ax, ay;
    } const cases[] = {
        {200, 400.0f, 200.0f},     // half-way: factors 2 and 1
        {-300, -300.0f, 300.0f},   // at the low limit: n
        {-1000, -1000.0f, 1000.0f},  // below it: still n
        {700, 2100.0f, 2100.0f},   // at the high limit: p
        {1000, 3000.0f, 3000.0f},  // above it: still p
        {0, 0.0f, 0.0f},
    };
    for (Case const& k : cases) {
      d.ApsSetRawActuatorValueManual(k.code);
      float ax = 0.0f, ay = 0.0f;
      d.OISGetAFInterOffset(&ax, &ay);
      EXPECT_FLOAT_EQ(ax, k.ax) << k.code;
      EXPECT_FLOAT_EQ(ay, k.ay) << k.code;
      COisMetaDataSample m{};
      d.OisInternalDataGet(&m);
      EXPECT_EQ(m.word[0], static_cast<int32_t>(k.ax * 256)) << k.code;
      EXPECT_EQ(m.word[1], static_cast<int32_t>(k.ay * 256)) << k.code;
    }
    // The position subtracts it: a zero Hall pair at code 200 reads
    // -400 and -200 um through H (256 a micrometre here).
    uint8_t const* f = d.FrameGet();
    ASSERT_EQ(f[0] | f[1] | f[2], 0);
    d.ApsSetRawActuatorValueManual(200);
    int x = 0, y = 0;
    d.OisGetPosition(&x, &y, false);
    EXPECT_NEAR(x, -400 * 256, 1);
    EXPECT_NEAR(y, -200 * 256, 1);
    // Without the record's codes the group's defaults: at code 224,
    // half-way from -448 to 896, the X factor is 1 + 2 / 2 = 2.
    c.Bottom_endStop_DAC = 0;
    d.APSCalibrationDataSet(&c);
    ASSERT_EQ(d.FieldLowGet(), -448.0f);
    d.ApsSetRawActuatorValueManual(224);
    float ax = 0.0f;
    d.OISGetAFInterOffset(&ax, nullptr);
    EXPECT_FLOAT_EQ(ax, 448.0f);
  });
}

// The closed loop's slope is held to the record's band around the
// nominal sensitivity: here the curve gives one code a micrometre, and a
// correction of u um asks for nominal x bound x u codes, in both
// closed-loop moves (the feed-forward one aimed at the neutral height, so
// only the correction drives).
TEST_F(Ad5844Aps, ClosedLoopSlopeBand) {
  struct Case {
    double nominal;  // codes a micrometre
    float low, high;
    int u;  // 24.8 um
    short code;
  } const cases[] = {
      {2.0, 0.0f, 0.0f, 2640, 16},  // no band in the record: 0.8 x 2 x 10.3125 = 16.5
      {0.5, 0.0f, 0.0f, 5280, 12},  // and 1.2: 1.2 x 0.5 x 20.625 = 12.375
      {2.0, 0.9f, 1.2f, 2640, 18},  // 0.9 x 2 x 10.3125 = 18.5625
      {2.0, 0.3f, 0.4f, 2640, 8},   // the curve's 0.5 above the band: 0.4, 8.25
      {2.0, 0.4f, 0.6f, 2640, 10},  // inside the band: the curve's own slope
      {2.0, 1.2f, 0.9f, 2640, 16},  // a reversed band is no band
  };
  Run([&](CAutoFocusAD5844& d) {
    for (Case const& k : cases) {
      sApsCalData c = Aps();
      c.vcmSensitivityInv = static_cast<float>(k.nominal / 6.8233333);
      c.scaleLow = k.low;
      c.scaleHigh = k.high;
      d.APSCalibrationDataSet(&c);
      ASSERT_EQ(d.ApsCalibrationStatus(), 0);
      d.UpdateZGravity(1.0f, false);
      int out = 0;
      d.APSMoveToPosition(k.u, &out);
      EXPECT_EQ(d.LastCodeGet(), k.code) << k.nominal << " " << k.low << " " << k.high;
      d.ApsSetRawActuatorValueManual(0);
      d.APSMoveToPosition(k.u, &out, 100 * 256);
      EXPECT_EQ(d.LastCodeGet(), k.code) << k.nominal << " " << k.low << " " << k.high;
      d.ApsSetRawActuatorValueManual(0);
    }
  });
}

TEST_F(Ad5844Aps, FocusOffsetPaths) {
  struct Row {
    char const* what;
    uint8_t module, version;
    int32_t fixed;
    int32_t focusOffset, nvm;
  } const rows[] = {
      // Module 35 version 27: EFL = 65536 / (1 / 4.04 + 1 / 400) = 262118,
      // its image distance at 400 mm 4.0399993 mm, less the infinity focus
      // at 10 um: 1034239.81 - 2560.
      {"single module", 35, 27, 0, 1031679, 1031679},
      // A fixed offset of 5 mm (x 256 in the record): 5 x 256000.
      {"fixed offset", 7, 0, 5 * 256, 1280000, 0},
      // Four charts at 1000 mm with a 4 mm lens ask for 4016.0643 um;
      // measured 4000..4030 (mean 4015): 1.0643 x 256 = 272.4.
      {"four charts", 7, 0, 0, 272, 0},
  };
  // One driver: each row's calibration starts the derived values again.
  Run([&](CAutoFocusAD5844& dev) {
    CAutoFocusAD5844* d = &dev;
    for (Row const& row : rows) {
      sApsCalData c = Aps();
      c.cameraModule = row.module;
      c.cameraVersion = row.version;
      c.singleModulePFL = 4.04f;
      c.pflChartDistance = 400.0f;
      c.pairModel.infinityFocusZ = 2560;
      c.pflOffset = row.fixed;
      for (int k = 0; k < 4; ++k) {
        c.chartDistance[k] = 1000.0f;
        c.chartZEstimate[k] = 4000.0f + 10.0f * k;
      }
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->FocusOffsetGet(), row.focusOffset) << row.what;
      EXPECT_EQ(d->PflOffsetNvmGet(), row.nvm) << row.what;
      EXPECT_EQ(d->InfinityFocusGet(), 2560) << row.what;
      sApsCalData back{};
      d->APSCalibrationDataGet(&back);
      EXPECT_EQ(back.EFL, row.module == 35 ? 262118 : 0x40000) << row.what;
    }
  });
}

// The nominal focal length works the focus offset out again: a 2 mm
// record's charts give another offset, and 4 mm brings the four-chart row's
// 272 back.
TEST_F(Ad5844Aps, NominalFocalLengthRecomputesTheFocusOffset) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = Aps();
    c.cameraModule = 7;
    c.pairModel.infinityFocusZ = 2560;
    c.pflOffset = 0;
    c.EFL = 131072;
    for (int k = 0; k < 4; ++k) {
      c.chartDistance[k] = 1000.0f;
      c.chartZEstimate[k] = 4000.0f + 10.0f * k;
    }
    d.APSCalibrationDataSet(&c);
    EXPECT_NE(d.FocusOffsetGet(), 272);
    d.UseNominalEFL();
    EXPECT_EQ(d.FocusOffsetGet(), 272);
    EXPECT_EQ(d.PflOffsetNvmGet(), 0);
    EXPECT_EQ(d.GetNominalEFL(), 0x40000);
  });
}

// Distances that give no focal length or no image give the offset no
// value: 0 with a line naming it, no focal length for the single module,
// never a saturated or measured-only offset.
TEST_F(Ad5844Aps, DistancesWithoutAnImageGiveNoFocusOffset) {
  struct Row {
    char const* what;
    uint8_t module, version;
    float pfl, pflChart, chart, oneChart;
    int32_t efl;
    char const* which;
  } const rows[] = {
      {"single module without a PFL", 35, 27, 0.0f, 400.0f, 1000.0f, 1000.0f, 0, "PFL"},
      {"single module with its chart at 0 mm", 35, 27, 4.04f, 0.0f, 1000.0f, 1000.0f, 0, "PFL"},
      {"charts at the focal length", 7, 0, 4.04f, 400.0f, 4.0f, 4.0f, 0x40000, "chart"},
      {"a chart at 0 mm", 7, 0, 4.04f, 400.0f, 1000.0f, 0.0f, 0x40000, "chart"},
  };
  Run([&](CAutoFocusAD5844& d) {
    for (Row const& row : rows) {
      sApsCalData c = Aps();
      c.cameraModule = row.module;
      c.cameraVersion = row.version;
      c.singleModulePFL = row.pfl;
      c.pflChartDistance = row.pflChart;
      c.pairModel.infinityFocusZ = 2560;
      for (int k = 0; k < 4; ++k) {
        c.chartDistance[k] = k == 1 ? row.oneChart : row.chart;
        c.chartZEstimate[k] = 4000.0f + 10.0f * k;
      }
      yomble::testing::Clear();
      d.APSCalibrationDataSet(&c);
      std::string const log = yomble::testing::Captured();
      EXPECT_EQ(d.FocusOffsetGet(), 0) << row.what;
      EXPECT_EQ(d.PflOffsetNvmGet(), 0) << row.what;
      sApsCalData back{};
      d.APSCalibrationDataGet(&back);
      EXPECT_EQ(back.EFL, row.efl) << row.what;
      EXPECT_NE(log.find(std::string("APSGetFocusOffset: the calibration's ") + row.which +
                         " distances give no focus offset, 0 used\n"),
                std::string::npos)
          << row.what << log;
    }
  });
}

TEST_F(Ad5844Aps, BottomStopHeightsFaceUpAndDown) {
  // The bottom stop's reading 40 (West 80, East 0) through the delta model
  // 10 + 0.5 d (+ 0.01 d^2); the stop 5 um below the model's zero
  // (aps_bottomEndStop_zPos -5), the linear model 20 + 0.25 d.
  // Face down the constant term moves by the sag in codes (-186: 186 um
  // of 1 code per um) x -5 / (-1022 - -822) = -4.65.
  struct Row {
    char const* what;
    float c2;
    int32_t stop, up, down;
  } const rows[] = {
      // k = 30 + 5 = 35: d = 50, up 32.5 um; down d = (35 - 14.65) / 0.5.
      {"linear", 0.0f, 7680, 8320, 7724},
      // z = 46.0 (11775 / 256) + 5: the positive root of
      // 0.01 d^2 + 0.5 d - 40.996 = 0, d = 43.736: 30.934 um.
      {"quadratic", 0.01f, 11775, 7919, 7697},
  };
  // One driver: each row's calibration starts the derived values again.
  Run([&](CAutoFocusAD5844& dev) {
    CAutoFocusAD5844* d = &dev;
    for (Row const& row : rows) {
      sApsCalData c = Aps();
      c.APS_Delta_C[0] = 10.0f;
      c.APS_Delta_C[1] = 0.5f;
      c.APS_Delta_C[2] = row.c2;
      c.APS_Lin_C0 = 20.0f;
      c.APS_Lin_C1 = 0.25f;
      c.endstop_MI_Delta = 40;
      c.aps_bottomEndStop_zPos = -5.0f;
      c.Bottom_endStop_DAC = -822;
      c.Top_endStop_DAC = 900;
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->BottomEndstopZGet(), row.stop) << row.what;
      EXPECT_EQ(d->BottomZLinFaceUpGet(), row.up) << row.what;
      EXPECT_EQ(d->BottomZLinFaceDownGet(), row.down) << row.what;
    }
  });
}

TEST_F(Ad5844Aps, RawOffsetRecalibration) {
  // The calibration's bottom stop read 40; the new one reads West 100,
  // East -10 (delta 55): the end-stop offset 15, the system's too.
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = Aps();
    c.APS_Delta_C[0] = 10.0f;
    c.APS_Delta_C[1] = 0.5f;
    c.APS_Lin_C1 = 0.25f;
    c.endstop_MI_Delta = 40;
    d.APSCalibrationDataSet(&c);
    d.SetRecalibratedApsRawOffsetValue(100, -10, 0.0f, 0, 0, 0, true);
    EXPECT_TRUE(d.RawOffsetInUse());
    EXPECT_DOUBLE_EQ(d.EndstopOffsetGet(), 15.0);
    EXPECT_DOUBLE_EQ(d.SysCfgOffsetGet(), 15.0);
    // The new reading is now the calibration's stop: (10 + 20) x 256.
    d.SetAPSRaw(100, -10, 0.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    EXPECT_EQ(z, 7680);
    float a = 0, b = 0, e = 0;
    d.ApsGetZOffsetEstBesc(&a, &b, &e);
    EXPECT_FLOAT_EQ(a, 3.75f);  // 15 x 0.25
    EXPECT_FLOAT_EQ(e, 0.0f);
    // Again at the same reading: the same offset (replaced, not added);
    // without the end-stop flag the system's offset stays.
    d.SetRecalibratedApsRawOffsetValue(100, -10, 0.0f, 0, 0, 0, false);
    EXPECT_DOUBLE_EQ(d.EndstopOffsetGet(), 15.0);
    d.SetRecalibratedApsRawOffsetValue(110, -10, 0.0f, 0, 0, 0, false);
    EXPECT_DOUBLE_EQ(d.EndstopOffsetGet(), 20.0);
    EXPECT_DOUBLE_EQ(d.SysCfgOffsetGet(), 15.0);
  });
}

}  // namespace

namespace {

// The delta model 10 + 0.5 d + d^2 / 1024 and the linear one 20 + 0.25 d;
// linear ends at deltas -100 and 300, stops at -160 (-45 um) and 400
// (380 um); the laser's linear ends at -10 and 100 um.
sApsCalData RangeRecord(sApsCalData c) {
  c.APS_Delta_C[0] = 10.0f;
  c.APS_Delta_C[1] = 0.5f;
  c.APS_Delta_C[2] = 1.0f / 1024.0f;
  c.APS_Lin_C0 = 20.0f;
  c.APS_Lin_C1 = 0.25f;
  c.pairModel.linearBottomDelta = -100;
  c.pairModel.linearTopDelta = 300;
  c.endstop_MI_Delta = -160;
  c.pairModel.topStopDelta = 400;
  c.aps_bottomEndStop_zPos = -45.0f;
  c.aps_topEndStop_zPos = 380.0f;
  c.linear_zLaser_BottomLin = -2560;
  c.linear_zLaser_TopLin = 25600;
  c.aps_bottomFullLinearRegionZPos = -5120.0f;
  c.aps_bottomFullLinearRegionADC = -130;
  c.aps_topFullLinearRegionZPos = 76800.0f;
  c.aps_topFullLinearRegionADC = 350;
  return c;
}

TEST_F(Ad5844Aps, LinearRangeAndHybridFeedback) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = RangeRecord(Aps());
    c.pairModel.hybridFeedback = 1;
    d.APSCalibrationDataSet(&c);
    auto const& r = d.LinearRangeGet();
    ASSERT_TRUE(r.known);
    // Sensor model -30.234375, 247.890625, -45, 366.25 um; linear -5, 95,
    // -20, 120 um.
    EXPECT_EQ(r.apsBottom, -7740);
    EXPECT_EQ(r.apsTop, 63460);
    EXPECT_EQ(r.linBottom, -1280);
    EXPECT_EQ(r.linTop, 24320);
    EXPECT_EQ(r.bottomStopLin, -5120);
    EXPECT_EQ(r.topStopLin, 30720);
    // Tangents at -160 (slope 0.1875, -15) and 400 (1.28125, -146.25).
    EXPECT_DOUBLE_EQ(r.hybridBottom, -160.0);
    EXPECT_DOUBLE_EQ(r.hybridTop, 400.0);
    EXPECT_DOUBLE_EQ(r.hybridBottomC1, 0.1875);
    EXPECT_DOUBLE_EQ(r.hybridBottomC0, -15.0);
    EXPECT_DOUBLE_EQ(r.hybridTopC1, 1.28125);
    EXPECT_DOUBLE_EQ(r.hybridTopC0, -146.25);
    // Scale: (-5 - -20) / (-10 - -45) um = 15 / 35; (95 - 120) / (100 - 380).
    EXPECT_DOUBLE_EQ(r.bottomScale, 15.0 / 35.0);
    EXPECT_DOUBLE_EQ(r.topScale, 25.0 / 280.0);
    // Feedback: below the bottom stop's delta the bottom line, above the
    // top's the top line, between them the sensor model.
    struct Fb {
      short w;
      int32_t z;
    } const fb[] = {{-400, -13440}, {0, 2560}, {1000, 126560}};
    for (Fb const& f : fb) {
      d.SetAPSRaw(f.w, 0, 0.0f);
      int z = 0;
      d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
      EXPECT_EQ(static_cast<int32_t>(d.APSGetLastZFeedbackValue()), f.z) << f.w;
    }
    // The evaluation left the last readback alone: a limits change later
    // does not move it.
    d.SetAPSRaw(0, 0, 0.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    d.NativeFocusLimitsSet(0, 2047);
    EXPECT_EQ(static_cast<int32_t>(d.APSGetLastZFeedbackValue()), 2560);
    EXPECT_EQ(d.ApsLinearZGet(), 5120);
  });
}

TEST_F(Ad5844Aps, LinearRangeFromTheCalibrationPoints) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = RangeRecord(Aps());
    d.APSCalibrationDataSet(&c);
    int a = 0, b = 0;
    d.APSGetGCOLLinearEnds(&a, &b);
    // The open-loop range: the bottom stop's inner margin -30 um, the
    // laser's top + 30 = 130 um.
    ASSERT_EQ(b, -7680);
    ASSERT_EQ(a, 33280);
    // Bottom: -30 um lies below the full linear region (-20 um, value -130),
    // between it and the stop (-45 um, -160): -160 + 30 x 15 / 25 = -142,
    // (20 - 35.5) x 256. Top: 130 um between the laser's end (100 um, 300)
    // and the full region (300 um, 350): 350 - 50 x 170 / 200 = 307.5,
    // (20 + 76.875) x 256.
    EXPECT_EQ(d.LinearBottomGet(), -3968);
    EXPECT_EQ(d.LinearTopGet(), 24800);
    // Without the laser's ends the defaults stay.
    c.linear_zLaser_BottomLin = 0;
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.LinearRangeGet().bottomScale, 1.0);
  });
}

TEST_F(Ad5844Aps, ValuesAtTheStopsAndCoilWords) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = Aps();
    c.endstop_MI_Delta = -321;
    c.pairModel.topStopDelta = 654;
    d.APSCalibrationDataSet(&c);
    short s[4] = {};
    d.ApsGetValueAtStops(&s[0], &s[1], &s[2], &s[3]);
    EXPECT_EQ(s[0], -321);
    EXPECT_EQ(s[1], -321);
    EXPECT_EQ(s[2], 654);
    EXPECT_EQ(s[3], 654);
    d.ApsGetValueAtStops(nullptr, nullptr, nullptr, nullptr);
    // The distortion factor at the last height: slope 0.5 and offset 2 at
    // 10 um (2560): 0.5 x 2560 x 1000 + 2 x 256000.
    c.dynamicDistortionFactor_m = 0.5f;
    c.dynamicDistortionFactor_b = 2.0f;
    c.APS_Delta_C[0] = 10.0f;  // the model's height 10 um at any reading
    d.APSCalibrationDataSet(&c);
    d.SetAPSRaw(0, 0, 25.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    ASSERT_EQ(z, 2560);
    EXPECT_EQ(d.ApsGetDDF(), 1792000);
    int coil[2] = {7, 7};
    d.ApsGetCoilTemp(&coil[0], &coil[1]);
    EXPECT_EQ(coil[0], 0);
    EXPECT_EQ(coil[1], 0);
  });
}

TEST_F(Ad5844Aps, InfoShowsTheDerivedValues) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = RangeRecord(Aps());
    c.pairModel.hybridFeedback = 1;
    d.APSCalibrationDataSet(&c);
    yomble::testing::Clear();
    d.Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "  linear_zAPS_BottomLin = -7740, linear_zAPS_TopLin = 63460\n",
             "  bottomEndStop in zeLin = -5120, m_TopStopZLinFaceUp = 30720\n",
             "  Hybrid z: botAPS = -160.000000, botC0 = -15.000000, botC1 = 0.187500\n",
             "  Hybrid z: topAPS = 400.000000, topC0 = -146.250000, topC1 = 1.281250\n",
             "  use Hybrid Z feedback = 1, gain adaptation = 0, sensor polarity = 0\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
  });
}

TEST_F(Ad5844Aps, CalibrationFlags) {
  struct Row {
    uint8_t polarity, scaleValid;
    float scale;
    uint8_t write;
    int8_t multiplier;
    bool east;
    double gainScale;
    int16_t selfImage;
    uint32_t gain;
  } const rows[] = {
      {0x01, 0, 2.0f, 0, 0, false, 1.0, 0, 61830},
      {0x03, 1, 2.0f, 1, 2, true, 2.0, 1536, 123660},  // (0.25 + 0.5) x 2048
      {0x00, 1, -1.0f, 0, -1, true, 1.0, 0, static_cast<uint32_t>(-61830) & 0x7FFFF},
  };
  Run([&](CAutoFocusAD5844& d) {
    for (Row const& row : rows) {
      sApsCalData c = Aps();
      c.apsItemFlags = row.polarity;
      c.pairModel.gainScaleValid = row.scaleValid;
      c.pairModel.gainScale = row.scale;
      c.pairModel.interactionWrite = row.write;
      c.pairModel.apsGainMultiplier = row.multiplier;
      c.Bz_emCoupling_p_Delta = 0.25f;
      c.Bz_emCoupling_n_Delta = 0.5f;
      d.APSCalibrationDataSet(&c);
      EXPECT_EQ(d.SensorPolarityGet(), row.east) << int(row.polarity);
      EXPECT_EQ(d.GainScaleGet(), row.gainScale) << int(row.polarity);
      EXPECT_EQ(d.InteractionImageGet(0), row.selfImage) << int(row.polarity);
      EXPECT_EQ(d.ApsGainGet(), row.gain) << int(row.polarity);
    }
    // With the write flag a changed self-interaction term goes to 0x44:
    // at the top limit k = 0.25, (0.25 x 2) x 2048 = 0x0400.
    sApsCalData c = Aps();
    c.pairModel.interactionWrite = 1;
    c.Bz_emCoupling_p_Delta = 0.25f;
    c.Bz_emCoupling_n_Delta = 0.5f;
    d.APSCalibrationDataSet(&c);
    EXPECT_FLOAT_EQ(d.ApsDeltaGetSelfAFInterOffset(1000.0f, -448.0f, 896.0f, true), 250.0f);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Register(0x44), 0x0400);
  });
}

}  // namespace

namespace {

// The position-dependent model (flag bit 1): drive X +100 codes (10 um on
// the model, Hall A 80 counts); with H 1 um a count the position is 80 um
// (20480). With the fudge factor 2 the model's position is 40 um: the X Hall
// gain scales by 1 + 0.01 x 40 + 0.0005 x 1600 = 2.2, so X = 20480 x 2.2 =
// 45056 (22528 without the fudge factor); the Y drive gain by 1 + 0.01 x 40
// = 1.4, so 100 um of Y takes 25600 / (256 x 1.4) = 71.43 codes (71) where
// the constant model takes 100. Without the flag the coefficients are not
// read.
TEST_F(Ad5844Aps, PositionDependentStabilisationModel) {
  struct Row {
    uint8_t flags;
    int32_t x, xWoFudge;
    short rawY;
  } const rows[] = {{0x02, 45056, 22528, 71}, {0x00, 20480, 10240, 100}};
  Run([&](CAutoFocusAD5844& d) {
    for (Row const& row : rows) {
      sOisCalData c = Ois();
      c.flags = row.flags;
      c.calFudgeFactor = 2.0f;
      c.vusk_H0_quad_x[0] = 0.01f, c.vusk_H0_quad_x[1] = 0.0005f;
      c.vusk_H1_quad_x[0] = 0.0025f;  // the Y Hall gain: no Y reading, no effect
      c.vusk_B2_quad_x[0] = 0.01f;
      ASSERT_EQ(d.OisCalibrationDataSet(&c), 0);
      EXPECT_EQ(d.OisDacWrite(100, 0, true), 0);
      KS_delay(0, 60);
      int x = 0, y = 0;
      d.OisGetPosition(&x, &y, true);
      EXPECT_EQ(x, row.x) << int(row.flags);
      EXPECT_EQ(y, 0) << int(row.flags);
      int wx = 0, wy = 7;
      d.OisGetLastPositionWoFudge(&wx, &wy);
      EXPECT_EQ(wx, row.xWoFudge) << int(row.flags);
      EXPECT_EQ(wy, 0) << int(row.flags);
      d.OisGetPositionWoFudge(1000, -3000, &wx, &wy);
      EXPECT_EQ(wx, 500);
      EXPECT_EQ(wy, -1500);
      int dx = 0, dy = 0;
      d.OisMoveToPosition(0, 100 * 256, &dx, &dy);
      short rx = 0, ry = 0;
      d.OisGetRawActuatorValue(&rx, &ry);
      EXPECT_EQ(rx, 0) << int(row.flags);
      EXPECT_EQ(ry, row.rawY) << int(row.flags);
    }
    // A drive gain that turns the drive matrix singular there keeps the
    // matrix before: -1 per um at 1 um (80 um at fudge 80) would zero the
    // Y drive column, so 100 um of Y still takes 100 codes.
    sOisCalData c = Ois();
    c.flags = 0x02;
    c.calFudgeFactor = 80.0f;
    c.vusk_B1_quad_y[0] = 0.0f;
    c.vusk_B2_quad_x[0] = -1.0f;
    ASSERT_EQ(d.OisCalibrationDataSet(&c), 0);
    EXPECT_EQ(d.OisDacWrite(100, 0, true), 0);
    KS_delay(0, 60);
    int x = 0, y = 0;
    d.OisGetPosition(&x, &y, true);
    EXPECT_EQ(x, 20480);
    int dx = 0, dy = 0;
    d.OisMoveToPosition(0, 100 * 256, &dx, &dy);
    short rx = 0, ry = 0;
    d.OisGetRawActuatorValue(&rx, &ry);
    EXPECT_EQ(ry, 100);
  });
}

TEST_F(Ad5844Aps, ClosedLoopDecoupledMove) {
  // Drive axes at 30 and 90 degrees, 256 codes a micrometre scale on both:
  // B^-1 (100, 100) um = (115.47, 42.26); with s = sin 60 the decoupling
  // matrix E = (s, 0; -s / 2, 3 / 4) and E^-1 B^-1 (100, 100) x 256 =
  // (133.33, 133.33) um x 256: codes 133, 133. Without the decoupled model
  // the closed loop sends the request itself: 100, 100. Either way the
  // raw values come back as (115, 42).
  struct Row {
    uint8_t flags;
    short codeX, codeY;
  } const rows[] = {{0x00, 100, 100}, {0x01, 133, 133}};
  Run([&](CAutoFocusAD5844& d) {
    for (Row const& row : rows) {
      sOisCalData c = Ois();
      c.flags = row.flags;
      c.radiansFromXtoB[0] = static_cast<float>(kPi / 6);
      ASSERT_EQ(d.OisCalibrationDataSet(&c), 0);
      ASSERT_EQ(d.OisInnerLoopEnable(true), 0);
      ASSERT_EQ(d.OisInnerLoopClose(true), 0);
      int dx = 0, dy = 0;
      d.OisMoveToPosition(100 * 256, 100 * 256, &dx, &dy);
      KS_delay(0, 2);
      // The closed loop takes the codes as its 3-byte drive frame.
      ASSERT_FALSE(chip.Drives().empty());
      EXPECT_EQ(chip.Drives().back(), (std::pair<int, int>{row.codeX, row.codeY})) << int(row.flags);
      short rx = 0, ry = 0;
      d.OisGetRawActuatorValue(&rx, &ry);
      EXPECT_EQ(rx, 115) << int(row.flags);
      EXPECT_EQ(ry, 42) << int(row.flags);
      ASSERT_EQ(d.OisInnerLoopClose(false), 0);
      ASSERT_EQ(d.OisInnerLoopEnable(false), 0);
    }
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, BottomStopOffset) {
  // The linear height at the bottom stop is -20 um (RangeRecord); a stop
  // found at -15 um is 5 um, 20 counts at 0.25 um a count, off every
  // reading: the sensor model at delta 0 reads delta -20.
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = RangeRecord(Aps());
    d.APSCalibrationDataSet(&c);
    d.ApsSetZOffsetBottomStop(-15.0f);
    EXPECT_TRUE(d.BottomStopOffsetValid());
    float a = 0, b = 0, e = 0;
    d.ApsGetZOffsetEstBesc(&a, &b, &e);
    EXPECT_FLOAT_EQ(b, 5.0f);
    d.SetAPSRaw(0, 0, 0.0f);
    int z = 0;
    d.APSDeltaGetPosition(&z, 0, 0, 1.0f, false, true);
    // 10 + 0.5 x -20 + 400 / 1024 um.
    EXPECT_EQ(z, 100);
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, DrivesNearTheBottomStop) {
  // The sag 43.25 um (86.5 / 2) at one code a micrometre: gravity's share
  // -186.5 codes from the neutral 100 um to 186.5 um. The stop's code -822,
  // the linear end's -700, limited to 30 past the stop.
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = StopsRecord(false);
    d.APSCalibrationDataSet(&c);
    struct Row {
      bool setGravity;
      float g;
      bool faceDown;
      short nearStop, end;
      int valid;
    } const rows[] = {
        {false, 0.0f, false, -792, -822, 0},   // no gravity yet: no shift
        {false, 0.0f, true, -978, -1008, 0},   // face down asked: the whole sag
        {true, 1.0f, true, -792, -822, 1},     // face up
        {true, 0.0f, false, -885, -915, 1},    // half the sag
        {true, -1.0f, false, -978, -1008, 1},  // face down
    };
    for (Row const& row : rows) {
      if (row.setGravity) d.UpdateZGravity(row.g, false);
      short n = 0, e = 0;
      EXPECT_EQ(d.ApsGetBzNearEndStop(&n, &e, row.faceDown), row.valid) << row.g;
      EXPECT_EQ(n, row.nearStop) << row.g << " " << row.faceDown;
      EXPECT_EQ(e, row.end) << row.g << " " << row.faceDown;
    }
    EXPECT_EQ(d.ApsGetBzNearEndStop(nullptr, nullptr, false), 1);
  });
}

}  // namespace

namespace {

TEST_F(Ad5844Aps, InteractionRecordsOut) {
  // Group W (13), group T (14) and a module of neither (7).
  sApsCalData c = Aps();
  for (int k = 0; k < 14; ++k) {
    c.oisInterWide[k] = static_cast<float>(k);
    c.oisInterTele[k] = static_cast<float>(100 + k);
  }
  struct Row {
    uint8_t module;
    float low0, high5;
  } const rows[] = {{13, 0.0f, 13.0f}, {14, 100.0f, 113.0f}, {7, -1.0f, -1.0f}};
  Run([&](CAutoFocusAD5844& d) {
    for (Row const& row : rows) {
      c.cameraModule = row.module;
      d.APSCalibrationDataSet(&c);
      float low[6], high[6];
      for (int k = 0; k < 6; ++k) low[k] = high[k] = -1.0f;
      d.APSSphCalibrationDataGet(low, high);
      EXPECT_EQ(low[0], row.low0) << int(row.module);
      EXPECT_EQ(high[5], row.high5) << int(row.module);
    }
  });
}

}  // namespace

namespace {

// The top stop (the record's top-stop byte): the stop's code 900, the
// linear end's 700, at least 30 inside the stop. Without gravity the
// whole sag (-186.5 codes) when the flag is clear, none when it is set;
// with gravity its share (1 - g) / 2.
TEST_F(Ad5844Aps, DrivesNearTheTopStop) {
  Run([&](CAutoFocusAD5844& d) {
    sApsCalData c = StopsRecord(true);
    d.APSCalibrationDataSet(&c);
    struct Row {
      bool setGravity;
      float g;
      bool flag;
      short nearStop, end;
    } const rows[] = {
        {false, 0.0f, false, 683, 713},  // 713.5 - 30, 900 - 186.5
        {false, 0.0f, true, 870, 900},
        {true, 1.0f, false, 870, 900},
        {true, 0.0f, false, 776, 806},   // half the sag: 806.75
        {true, -1.0f, true, 683, 713},
    };
    for (Row const& row : rows) {
      if (row.setGravity) d.UpdateZGravity(row.g, false);
      short n = 0, e = 0;
      d.ApsGetBzNearEndStop(&n, &e, row.flag);
      EXPECT_EQ(n, row.nearStop) << row.g << " " << row.flag;
      EXPECT_EQ(e, row.end) << row.g << " " << row.flag;
    }
  });
}

// The bottom-stop offset's reference by the record's bytes: the bottom
// stop's linear height, the top stop's, or the face heights weighted by
// gravity ((g + 1) / 2 face up, (1 - g) / 2 face down; their mean before a
// gravity comes). b is the height less the reference.
TEST_F(Ad5844Aps, BottomStopOffsetReferences) {
  Run([&](CAutoFocusAD5844& d) {
    struct Row {
      uint8_t face, top;
      bool setGravity;
      float g;
    } const rows[] = {{0, 0, false, 0.0f}, {0, 1, false, 0.0f}, {1, 0, false, 0.0f},
                      {1, 0, true, 1.0f},  {1, 0, true, -1.0f}, {1, 0, true, 0.5f}};
    for (Row const& row : rows) {
      sApsCalData c = RangeRecord(Aps());
      c.pairModel.bottomStopReference = row.face;
      c.pairModel.topStopReference = row.top;
      d.APSCalibrationDataSet(&c);
      if (row.setGravity) d.UpdateZGravity(row.g, false);
      double const up = d.BottomZLinFaceUpGet() / 256.0, down = d.BottomZLinFaceDownGet() / 256.0;
      double reference = (row.top ? d.LinearRangeGet().topStopLin : d.LinearRangeGet().bottomStopLin) / 256.0;
      if (row.face) reference = row.setGravity ? up * (row.g + 1) / 2 + down * (1 - row.g) / 2 : (up + down) / 2;
      d.ApsSetZOffsetBottomStop(40.0f);
      float a = 0, b = 0, e = 0;
      d.ApsGetZOffsetEstBesc(&a, &b, &e);
      EXPECT_NEAR(b, 40.0 - reference, 1e-3) << int(row.face) << int(row.top) << row.g;
    }
    // The face heights differ, so the weights show.
    EXPECT_NE(d.BottomZLinFaceUpGet(), d.BottomZLinFaceDownGet());
  });
}

}  // namespace
