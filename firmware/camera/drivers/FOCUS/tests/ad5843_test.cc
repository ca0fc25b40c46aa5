// The AD5843 on its chip model: probe rows at both address sets, the
// reset's write order, the start word by module, focus codes with their
// ringing words, the DAC and gravity windows, the closed-loop clamp, the
// sensor block, the thermal check, and the stabilisation clamps and stops
// against values worked out by hand.
#include "camera/af_ad5843.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/ad5843.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::RefusingBus;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class Ad5843 : public ::testing::Test {
 protected:
  Ad5843() : chip(r.Clock()) {}
  CAutoFocusAD5843* Probe(CSMBusController& smb) {
    return static_cast<CAutoFocusAD5843*>(CAutoFocusAD5843::IsAttached(&smb, "AD5843", nullptr, nullptr, 1));
  }
  // Module `module`, 1 um per code (sensitivity 6.8233333 um/mA, the
  // current-from-position cubic 20 codes at 0 um and 1 code per um).
  static sApsCalData Calibration(uint8_t module = 0x1A) {
    sApsCalData c;
    std::memset(&c, 0, sizeof c);
    c.cameraModule = module;
    c.vcmSensitivity = 6.8233333f;
    c.aps_vcm_c_mAum[0] = static_cast<float>(20.0 / 6.8233333);
    c.aps_vcm_c_mAum[1] = static_cast<float>(1.0 / 6.8233333);
    c.afResFreq = 100.0f;
    return c;
  }
  // A stabilisation record with axes along x and y, 1 count per um and
  // 1 code per um: B is 256 on its diagonal.
  static sOisCalData Ois() {
    sOisCalData c;
    std::memset(&c, 0, sizeof c);
    c.hToMicrons[0] = c.hToMicrons[1] = 256;
    c.micronsToB[0] = c.micronsToB[1] = 256;
    c.radiansFromXtoH[1] = c.radiansFromXtoB[1] = static_cast<float>(M_PI / 2);
    c.hardStopPX = 25600;
    c.hardStopNX = -25600;
    c.hardStopPY = 60000;
    c.hardStopNY = -60000;
    c.calFudgeFactor = 1.0f;
    return c;
  }
  // The stabilisation tests' calibration: sensing and drive axes a little
  // off square, Hall scale 1.0 and stops of +-25600 on y as on x.
  static sOisCalData SkewedOis() {
    sOisCalData c = Ois();
    c.hToMicrons[0] = c.hToMicrons[1] = 65536;
    c.radiansFromXtoH[0] = c.radiansFromXtoB[0] = static_cast<float>(std::asin(0.05));
    c.radiansFromXtoH[1] = c.radiansFromXtoB[1] = static_cast<float>(std::acos(0.1));
    c.hardStopPY = 25600;
    c.hardStopNY = -25600;
    return c;
  }
  Writes W() {
    KS_delay(0, 2);
    return chip.RegisterWrites();
  }
  void Clear() {
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
  }
  FocusRig r;
  actdev::Ad5843 chip;
};

TEST(Ad5843Probe, Rows) {
  struct Row {
    char const* what;
    uint8_t base;       // 0: no chip
    uint16_t identity;  // register 0
    bool found;
    uint8_t address;
    char const* line;  // in the log, or null
  } const rows[] = {
      {"at 0x3C", 0x3C, 0x0004, true, 0x3C, nullptr},
      {"another identity at 0x3C", 0x3C, 0x0005, false, 0, "Failed to instantiate CAutoFocusAD5843 line"},
      {"the other wiring at 0x1C", 0x1C, 0x0004, true, 0x1C, nullptr},
      {"another identity at 0x1C", 0x1C, 0x0007, false, 0, nullptr},
      {"no chip", 0, 0, false, 0, "Failed to instantiate CAutoFocusAD5843 for QF line"},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Ad5843 m(rig.Clock(), row.base ? row.base : 0x3C);
    if (row.base) m.Attach(rig.Bus());
    m.SetRegister(0x00, row.identity);
    rig.With([&](CSMBusController& smb) {
      yomble::testing::Clear();
      auto* d = static_cast<CAutoFocusAD5843*>(CAutoFocusAD5843::IsAttached(&smb, "AD5843", nullptr, nullptr, 2));
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->BaseAddressGet(), row.address) << row.what;
        EXPECT_EQ(d->IDGet(), 0x5843u);
        EXPECT_EQ(d->ChannelGet(), 2u);
      }
      std::string const log = yomble::testing::Snapshot();
      if (row.line) {
        EXPECT_NE(log.find(row.line), std::string::npos) << row.what;
      }
      if (!row.line) {
        EXPECT_EQ(log.find("Failed to instantiate"), std::string::npos) << row.what;
      }
      // Failed probe reads are no bus errors.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

TEST_F(Ad5843, ResetWritesInOrder) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RevisionGet(), 1);
    EXPECT_EQ(W(), (Writes{{2, 0x0800}, {6, 0x1000}, {4, 0x1000}, {5, 0},      {2, 0x05BF}, {9, 0x2121},
                           {10, 0x0C0C}, {14, 0x0900}, {8, 0},      {15, 0x019F}, {12, 0x040F}, {7, 0x8080},
                           {13, 0x0018}, {16, 0x12D5}, {19, 0x11E3}, {22, 0x0111}, {11, 0x0A02}, {7, 0}}));
    EXPECT_NE(yomble::testing::Captured().find("AD5843: ControlRegSet Sending control reg\n"), std::string::npos);
    // The thermal-shutdown control word only for module 0x19 version 0x11.
    sApsCalData cal = Calibration(0x19);
    cal.cameraVersion = 0x11;
    d->APSCalibrationDataSet(&cal);
    Clear();
    EXPECT_EQ(d->ControlRegSet(), 0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{2, 0x07BF}));
    d->ThermalShutdownEnableSet(false);
    Clear();
    d->ControlRegSet();
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{2, 0x05BF}));
    delete d;
  });
}

TEST_F(Ad5843, StartWordByModuleStartModeAndBuild) {
  struct Row {
    uint8_t module, startMode, build;
    uint16_t word;
  } const rows[] = {
      {0x17, 2, 0x50, 0x0703}, {0x18, 2, 0x50, 0x0703}, {0x19, 2, 0x50, 0x4F03},
      {0x17, 1, 0x50, 0x4F03}, {0x18, 2, 0x40, 0x4F03}, {0x00, 0, 0x00, 0x4F03},
  };
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData cal = Calibration(row.module);
      cal.integratorPlantCode = row.startMode;
      cal.cameraBuild = row.build;
      d->APSCalibrationDataSet(&cal);
      Clear();
      EXPECT_EQ(d->Start(), 0);
      EXPECT_EQ(W(), (Writes{{3, row.word}})) << int(row.module) << " " << int(row.startMode);
    }
    delete d;
  });
}

TEST_F(Ad5843, FocusCodesAndRingingWords) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    Clear();
    // 255 of 0..2047: DAC 2040, code 1016 = 0x3F8 with PWM mode 2; the
    // 1016-code step selects ringing mode 3 (0x039F).
    EXPECT_EQ(d->MoveToPosition(255), 0);
    EXPECT_EQ(d->FocusDACPositionGet(), 2040);
    EXPECT_EQ(W(), (Writes{{15, 0x039F}, {6, 0x13F8}}));
    KS_delay(0, 2);
    EXPECT_EQ(chip.FocusCode(), 1016);
    // Steps of 3, 5, 8, 3, 3 codes: modes 1, 2, 3, 1, 1; the word goes out
    // only when it changes.
    struct Step {
      short code;
      Writes writes;
    } const steps[] = {
        {1019, {{15, 0x019F}, {6, 0x13FB}}}, {1014, {{15, 0x029F}, {6, 0x13F6}}}, {1006, {{15, 0x039F}, {6, 0x13EE}}},
        {1003, {{15, 0x019F}, {6, 0x13EB}}}, {1000, {{6, 0x13E8}}},
    };
    for (Step const& s : steps) {
      Clear();
      d->ApsSetRawActuatorValue(s.code);
      EXPECT_EQ(W(), s.writes) << s.code;
    }
    // Beyond the signed range: held at +-1023 (0x3FF, 0x401).
    struct Clamp {
      short in;
      short code;
      uint16_t reg;
    } const clamps[] = {{2000, 1023, 0x13FF}, {-2000, -1023, 0x1401}, {1024, 1023, 0x13FF}, {-1024, -1023, 0x1401}};
    for (Clamp const& c : clamps) {
      Clear();
      d->ApsSetRawActuatorValue(c.in);
      EXPECT_EQ(d->LastCodeGet(), c.code) << c.in;
      EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{6, c.reg})) << c.in;
    }
    // Position 0: DAC 0, code -1024 held at -1023.
    Clear();
    d->MoveToPosition(0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{6, 0x1401}));
    // Ringing off, then off again after a word with mode bits was stored:
    // the chip gets no mode bits either time.
    for (int i = 0; i < 2; ++i) {
      Clear();
      EXPECT_EQ(d->ARCOnOff(false), 0);
      EXPECT_EQ(W(), (Writes{{15, 0x0000}})) << i;
      EXPECT_EQ(d->FocusARCControlSet(0x0197), 0);
    }
    // Ringing control off: the word is not touched by moves.
    d->EnableAFRingingControlSet(0);
    Clear();
    d->ApsSetRawActuatorValue(500);
    EXPECT_EQ(W(), (Writes{{6, 0x11F4}}));
    delete d;
  });
}

// The PWM modes: the low two bits of each; the focus code goes out again
// with its mode in bits 11-12, and register 4 with the stabilisation X
// code's eleven bits and its mode; later codes keep the new mode.
TEST_F(Ad5843, PwmModesGoOutWithTheLastCodes) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    d->EnableAFRingingControlSet(0);
    d->ApsSetRawActuatorValue(-3);
    d->OisSetRawActuatorValue(-1, 5);
    struct Row {
      signed char ois, focus;
      Writes writes;
    } const rows[] = {{1, 3, {{6, 0x1FFD}, {4, 0x0FFF}}}, {6, 5, {{6, 0x0FFD}, {4, 0x17FF}}}};
    for (Row const& row : rows) {
      Clear();
      d->SetPWM(row.ois, row.focus);
      EXPECT_EQ(W(), row.writes) << int(row.ois) << " " << int(row.focus);
    }
    Clear();
    d->ApsSetRawActuatorValue(10);
    EXPECT_EQ(W(), (Writes{{6, 0x080A}}));
    delete d;
  });
}

TEST_F(Ad5843, LimitsWindowsAndGravity) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    // Host limits are 10 bits: 512..1023 -> 1024..2046.
    d->FocusLimitsSet(512, 1023);
    uint16_t lo = 0, hi = 0, bits = 0;
    d->NativeFocusLimitsGet(&lo, &hi, &bits);
    EXPECT_EQ(lo, 1024);
    EXPECT_EQ(hi, 2046);
    EXPECT_EQ(bits, 11);
    // Refused limits keep the old ones.
    struct Bad {
      uint16_t min, max;
    } const bad[] = {{900, 100}, {0, 2048}, {0xFFFF, 0xFFFF}};
    for (Bad const& b : bad) {
      d->NativeFocusLimitsSet(b.min, b.max);
      EXPECT_EQ(d->LimitsStatus(), 1);
      d->NativeFocusLimitsGet(&lo, &hi, nullptr);
      EXPECT_EQ(lo, 1024);
      EXPECT_EQ(hi, 2046);
    }
    d->NativeFocusLimitsSet(0, 2047);
    EXPECT_EQ(d->LimitsStatus(), 0);
    // The DAC window for a 100 mm macro distance on a 4 mm lens (module
    // 0x1A has no calibrated EFL here: 6.6 mm would be its nominal; the
    // record's EFL of 4 mm holds): v = 400/96 mm, 0.1667 mm out, k = 1 um
    // a code, peaks 0 and 400: upper 2047 - trunc(400 - 166.67 + 0.5) =
    // 1814; lower: the cubic at 20 - 25 um is 15 codes, 1024 + 15 = 1039.
    sApsCalData cal = Calibration(0x1A);
    cal.EFL = 0x40000;
    d->APSCalibrationDataSet(&cal);
    d->FocusPeaksSet(0, 400);
    d->MinimumFocusDistanceSet(100.0f);
    EXPECT_EQ(d->WindowLowerGet(), 1039);
    EXPECT_EQ(d->WindowUpperGet(), 1814);
    // Gravity windows: (w + n)/2 + g (w - n)/2 at each end; drive range
    // -(20 + 85 + 2 x 43) = -191 codes moves the thresholds by (1 - g)/2 of
    // it, every time from the defaults.
    d->EndStopDataValidSet(true);
    struct G {
      float g;
      uint16_t lower, upper;
      float bottom, top;
    } const rows[] = {{+1.0f, 1039, 2047, -448.0f, 896.0f},
                      {0.0f, 519, 1930, -543.5f, 800.5f},
                      {-1.0f, 0, 1814, -639.0f, 705.0f},
                      {0.0f, 519, 1930, -543.5f, 800.5f}};
    for (G const& g : rows) {
      d->UpdateZGravity(g.g, true);
      EXPECT_EQ(d->GravityLowerGet(), g.lower) << g.g;
      EXPECT_EQ(d->GravityUpperGet(), g.upper) << g.g;
      EXPECT_FLOAT_EQ(d->BottomThresholdGet(), g.bottom) << g.g;
      EXPECT_FLOAT_EQ(d->TopThresholdGet(), g.top) << g.g;
    }
    // Heights on the logical scale: the window's ends at 1039 and 1814 are
    // 129 and 226 of 256; lens up (g = +1) the scale starts at 129 and
    // ends at 126 + 226 = 352, lens down (g = -1) at 0 and 226.
    struct Z {
      float g;
      uint16_t z, logical;
    } const zs[] = {{1.0f, 100, 0},  {1.0f, 129, 0},   {1.0f, 200, 71},  {1.0f, 400, 255},
                    {-1.0f, 0, 0},   {-1.0f, 100, 100}, {-1.0f, 226, 255}, {-1.0f, 225, 225}};
    for (Z const& z : zs) {
      d->UpdateZGravity(z.g, false);
      EXPECT_EQ(d->DoZtoOLMapping(z.z), z.logical) << z.g << " " << z.z;
    }
    // Lens up: position 0 is sent as the window's lower end, 1039 (code 15).
    d->UpdateZGravity(1.0f, true);
    Clear();
    d->MoveToPosition(0);
    EXPECT_EQ(d->FocusDACPositionGet(), 1039);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{6, 0x100F}));
    // Gravity beyond +-1 is held; NaN is ignored.
    d->UpdateZGravity(NAN, true);
    EXPECT_EQ(d->GravityLowerGet(), 1039);
    d->UpdateZGravity(-7.0f, true);
    EXPECT_EQ(d->GravityLowerGet(), 0);
    EXPECT_EQ(d->GravityUpperGet(), 1814);
    // Focus disabled: the fixed DAC whatever the request.
    d->FocusEnable(false, 300);
    Clear();
    d->MoveToPosition(200);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{6, 0x1000 | (600 - 1024 + 2048)}));
    delete d;
  });
}

TEST_F(Ad5843, ClosedLoopClampRecomputesPosition) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData cal = Calibration(0x1A);
    d->APSCalibrationDataSet(&cal);
    // 1 code per um about the neutral position (half a micrometre more in
    // the rows: the float gain is a hair below 1 and codes truncate).
    EXPECT_NEAR(d->LoopGain(85 * 256) * 6.8233333, 1.0, 1e-6);
    struct Row {
      int error;  // 24.8 um
      short code;
      int sent;
    } const rows[] = {{100 * 256 + 128, 100, 100 * 256 + 128},
                      {-40 * 256 - 128, -40, -40 * 256 - 128},
                      {2000 * 256, 1023, 1023 * 256},
                      {-2000 * 256, -1023, -1023 * 256}};
    // The same gain for a planned move: 100.5 um from 0 is 100 codes.
    short dac = 0;
    d->APSPositionToDAC(100 * 256 + 128, 0, &dac);
    EXPECT_EQ(dac, 100);
    d->APSPositionToDAC(5000 * 256, 0, &dac);
    EXPECT_EQ(dac, 1023);
    d->APSPositionToDAC(INT32_MIN, INT32_MAX, &dac);
    EXPECT_EQ(dac, -1023);
    // The drive's coupling: n = 0.1 below -448, p = 0.3 above 960 (module
    // 0x1A), halfway at 256: 0.2.
    cal.Bz_emCoupling_n_Delta = 0.1f;
    cal.Bz_emCoupling_p_Delta = 0.3f;
    d->APSCalibrationDataSet(&cal);
    struct Bz {
      float drive, out;
    } const bz[] = {{-500.0f, -50.0f}, {1000.0f, 300.0f}, {256.0f, 51.2f}, {0.0f, 0.0f}};
    for (Bz const& b : bz) EXPECT_NEAR(d->ApsBzCorrection(b.drive), b.out, 1e-3) << b.drive;
    for (Row const& row : rows) {
      int sent = 0;
      d->APSMoveToPosition(row.error, &sent);
      EXPECT_EQ(d->LastCodeGet(), row.code) << row.error;
      EXPECT_NEAR(sent, row.sent, 2) << row.error;
      int last = 0;
      d->APSGetLastDriveValue(&last);
      EXPECT_EQ(last, sent);
    }
    delete d;
  });
}

TEST_F(Ad5843, EndStopClampLearnsOnlyAfterItsWindow) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    // Mode 0: every input comes back unchanged.
    for (int z : {-1000000, 0, 51200, 1000000}) {
      int out = 1;
      d->APSEndStopClampCompute(z, 0, &out);
      EXPECT_EQ(out, z);
    }
    // Mode 1 at 200 um with the drive's model settling 1000 (3.9 um) below
    // it: the gap is too big to be noise, and the top stop is learnt as
    // 51200 - 1000 - 2560 = 47640, but only once the output has been
    // steady for more than the 60-sample window after its jump.
    d->setEndStopClampFlag(1);
    double const bz = 50200.0 / (0.2734 / 0.2733);
    int out = 0;
    for (int i = 0; i < 62; ++i) {
      d->APSEndStopClampCompute(51200, static_cast<int>(bz), &out);
      ASSERT_EQ(d->ClampTopGet(), 115200) << i;
      ASSERT_EQ(d->ClampBottomGet(), -25600) << i;
      ASSERT_EQ(out, 51200) << i;
    }
    for (int i = 0; i < 10; ++i) d->APSEndStopClampCompute(51200, static_cast<int>(bz), &out);
    EXPECT_NEAR(d->ClampTopGet(), 47640, 4);
    EXPECT_EQ(out, d->ClampTopGet());
    // Mode 2: the wide limits.
    d->setEndStopClampFlag(2);
    EXPECT_EQ(d->ClampTopGet(), 120320);
    EXPECT_EQ(d->ClampBottomGet(), -28160);
    delete d;
  });
}

TEST_F(Ad5843, ParkingAndWaking) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    d->MoveToPosition(255);
    uint32_t delay = 0;
    Clear();
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{6, 0x1000}));
    EXPECT_FALSE(d->StandbyStateGet());
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_TRUE(d->StandbyStateGet());
    d->Standby(false);
    // Waking: to the lower native limit once, then done.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(d->TargetDACGet(), 0);
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    EXPECT_EQ(d->StandbyToInfinityDelayGet(), 33333000u);
    delete d;
  });
}

TEST_F(Ad5843, SensorBlockDecoding) {
  struct Row {
    uint8_t module;
    uint8_t polarity;
    short x, y, b;
  } const rows[] = {
      {0x19, 0, 100, -50, -320}, {0x17, 0, -50, -100, -320}, {0x23, 3, -50, -100, -320},
      {0x18, 0, -100, -50, -320}, {0x24, 1, -100, -50, 320}, {0x1A, 2, 100, -50, 320},
  };
  chip.Attach(r.Bus());
  chip.SetHallOffset(100, -50);
  chip.SetTemperature(40.0);
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    // Code 100: the lens settles 40 um above neutral, A = +320, B = -320.
    d->ApsSetRawActuatorValue(100);
    KS_delay(0, 200);
    for (Row const& row : rows) {
      sApsCalData cal = Calibration(row.module);
      cal.apsItemFlags = row.polarity;
      d->APSCalibrationDataSet(&cal);
      short x = 0, y = 0, a = 0, b = 0;
      d->OisGetRawSensorMeasurement(&x, &y, true, &a, &b);
      EXPECT_EQ(x, row.x) << int(row.module);
      EXPECT_EQ(y, row.y) << int(row.module);
      EXPECT_EQ(a, 320) << int(row.module);
      EXPECT_EQ(b, row.b) << int(row.module);
    }
    // 40 C: raw round(1579 + 228.52) = 1808, back (1808 - 1579)/5.713.
    EXPECT_NEAR(d->GetLensTemperture(), (1808 - 1579) / 5.713, 1e-4);
    uint16_t t = 0;
    EXPECT_EQ(d->OisTemperatureGet(&t), 0);
    EXPECT_EQ(t, 40);  // whole degrees
    // A failed read keeps the last block.
    chip.BlockPort().NackAddress(1);
    short x = 0;
    d->OisGetRawSensorMeasurement(&x, nullptr, true, nullptr, nullptr);
    EXPECT_EQ(x, 100);
    delete d;
  });
}

TEST_F(Ad5843, ThermalCheckOnlyForItsModule) {
  struct Row {
    uint8_t module, version;
    bool examined;
  } const rows[] = {{0x19, 0x11, true}, {0x19, 0x10, false}, {0x17, 0x11, false}, {0x00, 0x00, false}};
  chip.Attach(r.Bus());
  chip.SetThermalShutdown(true);
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData cal = Calibration(row.module);
      cal.cameraVersion = row.version;
      d->APSCalibrationDataSet(&cal);
      unsigned const before = chip.StatusReads();
      // Frozen readings: the status register is read on every call.
      EXPECT_EQ(d->GetThermalShutdownStatus(nullptr), row.examined ? 1 : 0) << int(row.module);
      EXPECT_EQ(d->GetThermalShutdownStatus(nullptr), row.examined ? 1 : 0) << int(row.module);
      EXPECT_EQ(chip.StatusReads() - before, row.examined ? 2u : 0u) << int(row.module);
    }
    // Moving readings at a sane temperature: no bus traffic.
    unsigned const before = chip.StatusReads();
    chip.SetHallOffset(10, 0);
    d->OisGetRawSensorMeasurement(nullptr, nullptr, true, nullptr, nullptr);
    EXPECT_EQ(d->GetThermalShutdownStatus(nullptr), 0);
    EXPECT_EQ(chip.StatusReads(), before);
    delete d;
  });
}

TEST_F(Ad5843, StabilisationClamps) {
  struct Row {
    bool boost;
    int x, y;  // um
    int sentX, sentY;
    int saturated;
  } const rows[] = {
      {false, 900, -900, 784, -784, 1},    {true, 900, -900, 900, -900, 0},   {true, 1100, -1100, 1023, -1023, 1},
      {false, 500, 300, 500, 300, 0},      {false, -784, 0, -784, 0, 1},      {true, 1023, 1023, 1023, 1023, 1},
      {true, 1100, 0, 1023, 0, 1},          {true, 0, 1100, 0, 1023, 1},
  };
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sOisCalData const cal = Ois();
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    for (Row const& row : rows) {
      d->DorvaneBoostEnable(row.boost);
      int fx = 0, fy = 0;
      // Half a code more than asked, away from zero: the cos(pi/2) of the
      // float angle must not truncate a code down.
      auto um = [](int v) { return v * 256 + (v >= 0 ? 128 : -128); };
      d->OisMoveToPosition(um(row.x), um(row.y), &fx, &fy);
      short rx = 0, ry = 0;
      d->OisGetRawActuatorValue(&rx, &ry);
      EXPECT_EQ(rx, row.sentX) << row.x;
      EXPECT_EQ(ry, row.sentY) << row.y;
      EXPECT_EQ(d->OisGetActuatorIsSaturated(), row.saturated) << row.x;
      EXPECT_NEAR(fx, 256 * row.sentX, 1) << row.x;
      KS_delay(0, 2);
      EXPECT_EQ(chip.Drives().back(), (std::pair<int, int>{row.sentX, row.sentY})) << row.x;
    }
    delete d;
  });
}

// The position read back with the coils driven: each hall less the
// drive's coupling into it (16.16 per code) and its neutral reading; and
// the coil current trackers, one step per drive towards 8 x |code|.
TEST_F(Ad5843, StabilisationPositionAndCurrent) {
  chip.Attach(r.Bus());
  chip.SetHallOffset(-100, -50);
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData const aps = Calibration(0x1A);
    d->APSCalibrationDataSet(&aps);
    sOisCalData cal = Ois();
    cal.emCoupling[0] = 0x10000;  // 1 count a code
    cal.emCoupling[1] = 0x8000;   // half a count a code
    cal.neutralHallPosition[1] = 20 * 256;
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    KS_delay(0, 200);
    short hx = 0, hy = 0;
    d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
    ASSERT_EQ(hx, -100);
    ASSERT_EQ(hy, -50);
    // The same block, the coils now at (40, -60): x = -100 - 40,
    // y = -50 + 30 - 20.
    d->OisSetRawActuatorValue(40, -60);
    int x = 0, y = 0;
    d->OisGetPosition(&x, &y, false);
    EXPECT_NEAR(x, -140, 1);
    EXPECT_NEAR(y, -40, 1);
    // Standby cleared the trackers; 408 drives at 1000 bring each to 408:
    // (816 >> 3) x 0.0977 = 9.97, reported whole.
    d->OisStandby();
    EXPECT_EQ(d->OisGetMeanDorvaneCurrent(), 0.0f);
    for (int i = 0; i < 408; ++i) d->OisSetRawActuatorValue(1000, -1000);
    EXPECT_EQ(d->OisGetMeanDorvaneCurrent(), 9.0f);
    // At the target a tracker steps back: 8 x 20 = 160 is reached and held.
    d->OisStandby();
    for (int i = 0; i < 400; ++i) d->OisSetRawActuatorValue(20, 20);
    EXPECT_EQ(d->OisGetMeanDorvaneCurrent(), 3.0f);  // (320 >> 3) x 0.0977 = 3.9
    d->OisStandby();
    delete d;
  });
}

// The tele modules' gains follow the position: Hyx from Y (held within
// 2 % of its base), Hxy from X (within 10 %), B's off-diagonal entries
// the same, so the position and the next move's codes differ from the
// fixed matrices another module keeps. Halls (-100, -50), 1 um a count,
// axes 0.05 and 0.1 off square (Hyx 12.8, Hxy 25.6 on 256), linear
// coefficients 0.01 and 0.02 per um.
TEST_F(Ad5843, TeleModulesGainsFollowThePosition) {
  struct Row {
    uint8_t module;
    int hallA, hallB;      // the chip's, which each module's wiring turns into (-100, -50)
    int x, y;              // 24.8 um
    short codeX, codeY;    // for (700 um, -700 um)
  } const rows[] = {
      {0x1A, -100, -50, -26847, -14015, 775, -742},
      {0x17, 50, -100, -26847, -14015, 775, -742},
      // First estimate (-104.87, -54.75) um, halved by the fudge factor:
      // Hyx 12.5262 held at 12.544, Hxy 24.5513; the position again, the
      // gains at it for the move.
      {0x18, 100, -50, -26795, -13990, 772, -741},
      {0x24, 100, -50, -26795, -13990, 772, -741},
  };
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      chip.SetHallOffset(row.hallA, row.hallB);
      sApsCalData const aps = Calibration(row.module);
      d->APSCalibrationDataSet(&aps);
      sOisCalData cal = SkewedOis();
      cal.vusk_H0_quad_y[1] = 0.01f;  // Hyx
      cal.vusk_H1_quad_x[1] = 0.02f;  // Hxy
      cal.vusk_B1_quad_y[1] = 0.01f;  // Byx
      cal.vusk_B2_quad_x[1] = 0.02f;  // Bxy
      cal.calFudgeFactor = 2.0f;
      ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0) << int(row.module);
      // The calibration left the coils undriven: the stage settles back.
      KS_delay(0, 200);
      short hx = 0, hy = 0;
      d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
      ASSERT_EQ(hx, -100) << int(row.module);
      ASSERT_EQ(hy, -50) << int(row.module);
      int x = 0, y = 0;
      d->OisGetPosition(&x, &y, false);
      EXPECT_NEAR(x, row.x, 1) << int(row.module);
      EXPECT_NEAR(y, row.y, 1) << int(row.module);
      // Without the fudge factor: halved.
      int wx = 0, wy = 0;
      d->OisGetLastPositionWoFudge(&wx, &wy);
      EXPECT_EQ(wx, x / 2) << int(row.module);
      EXPECT_EQ(wy, y / 2) << int(row.module);
      d->DorvaneBoostEnable(false);
      d->OisMoveToPosition(700 * 256, -700 * 256, nullptr, nullptr);
      short cx = 0, cy = 0;
      d->OisGetRawActuatorValue(&cx, &cy);
      EXPECT_EQ(cx, row.codeX) << int(row.module);
      EXPECT_EQ(cy, row.codeY) << int(row.module);
      KS_delay(0, 2);
      EXPECT_EQ(chip.Drives().back(), (std::pair<int, int>{row.codeX, row.codeY})) << int(row.module);
    }
    int ox = 0, oy = 0;
    d->OisGetPositionWoFudge(1000, -999, &ox, &oy);
    EXPECT_EQ(ox, 500);
    EXPECT_EQ(oy, -499);
    delete d;
  });
}

// Coefficients far beyond the gains' bounds hold every off-diagonal entry
// at a bound: positive positions at 1.02 (Hyx, Byx) and 1.1 (Hxy, Bxy)
// times their bases, negative ones at 0.98 and 0.9. Axes as above (bases
// Hyx 12.8, Hxy 25.6, Byx 0.05 x 256, Bxy 0.1 x 256), a move to
// (300 um, 300 um) after each reading.
TEST_F(Ad5843, TeleGainsHeldAtTheirBounds) {
  struct Row {
    int chipA, chipB;  // turned by the module's wiring into the halls
    short hx, hy;
    int x, y;
    short codeX, codeY;
  } const rows[] = {
      // x = 255.68 x 100 + 28.16 x 50, y = 13.056 x 100 + 254.72 x 50.
      {-100, 50, 100, 50, 26975, 14041, 268, 287},
      // x = -25568 - 23.04 x 50, y = -1254.4 - 12736.
      {100, -50, -100, -50, -26719, -13990, 274, 287},
  };
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      SCOPED_TRACE(row.hx);
      chip.SetHallOffset(row.chipA, row.chipB);
      sApsCalData const aps = Calibration(0x18);
      d->APSCalibrationDataSet(&aps);
      sOisCalData cal = SkewedOis();
      cal.vusk_H0_quad_y[1] = cal.vusk_H1_quad_x[1] = cal.vusk_B1_quad_y[1] = cal.vusk_B2_quad_x[1] = 100.0f;
      ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
      KS_delay(0, 200);
      short hx = 0, hy = 0;
      d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
      ASSERT_EQ(hx, row.hx);
      ASSERT_EQ(hy, row.hy);
      int x = 0, y = 0;
      d->OisGetPosition(&x, &y, false);
      EXPECT_NEAR(x, row.x, 1);
      EXPECT_NEAR(y, row.y, 1);
      d->OisMoveToPosition(300 * 256, 300 * 256, nullptr, nullptr);
      short cx = 0, cy = 0;
      d->OisGetRawActuatorValue(&cx, &cy);
      EXPECT_EQ(cx, row.codeX);
      EXPECT_EQ(cy, row.codeY);
      d->OisStandby();
    }
    delete d;
  });
}

// The neutral position: the lens where the halls read their neutral
// values, H x (-neutral), in um.
TEST_F(Ad5843, NeutralStabilisationPosition) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    float nx = 1.0f, ny = 1.0f;
    d->GetNeutralOisPosition(&nx, &ny);
    EXPECT_EQ(nx, 0.0f);
    EXPECT_EQ(ny, 0.0f);
    sOisCalData cal = Ois();
    cal.hToMicrons[0] = cal.hToMicrons[1] = 65536;  // 1 um a count
    cal.neutralHallPosition[0] = 30 * 256;
    cal.neutralHallPosition[1] = -12 * 256;
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    d->GetNeutralOisPosition(&nx, &ny);
    EXPECT_NEAR(nx, -30.0f, 1e-2);
    EXPECT_NEAR(ny, 12.0f, 1e-2);
    // Beyond the position limit: held at 500 um.
    cal.neutralHallPosition[0] = -900 * 256;
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    d->GetNeutralOisPosition(&nx, nullptr);
    EXPECT_EQ(nx, 500.0f);
    delete d;
  });
}

// The control block: the drive registers with the last codes in 11 bits
// and their modes.
TEST_F(Ad5843, ControlBlockCarriesTheLastCodes) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->ApsSetRawActuatorValue(-7);
    d->OisSetRawActuatorValue(-99, -5);
    Clear();
    EXPECT_EQ(d->ControlRegSet(), 0);
    Writes const w = W();
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(Writes(w.begin(), w.begin() + 3), (Writes{{6, 0x17F9}, {4, 0x179D}, {5, 0x07FB}}));
    delete d;
  });
}

TEST_F(Ad5843, HardAndContactStops) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    int s[4];
    // Before a calibration: +-100 um both.
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, false);
    EXPECT_EQ(s[0], 25600);
    sOisCalData cal = Ois();
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], false, false);
    EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{25600, -25600, 60000, -60000}));
    // 35 um inside; Y first held at 210 um.
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, false);
    EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{16640, -16640, 44800, -44800}));
    // The contact table: the margin (10 um) inside, held at 175 um.
    cal.flags = 0x20;
    cal.contactHardStopPX = 30000;
    cal.contactHardStopNX = -30000;
    cal.contactHardStopPY = 50000;
    cal.contactHardStopNY = -50000;
    cal.contactHardStopMargin = 10;
    ASSERT_EQ(d->OisCalibrationDataSet(&cal), 0);
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], false, false);
    EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{30000, -30000, 50000, -50000}));
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, false);
    EXPECT_EQ(std::vector<int>(s, s + 4), (std::vector<int>{27440, -27440, 44800, -44800}));
    delete d;
  });
}

TEST_F(Ad5843, MalformedRecordsAndFailures) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5843* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    // Records that would make H or B singular: refused, nothing driven.
    struct Bad {
      char const* what;
      void (*spoil)(sOisCalData&);
    } const bad[] = {
        {"zero drive scale", [](sOisCalData& c) { c.micronsToB[1] = 0; }},
        {"zero hall scale", [](sOisCalData& c) { c.hToMicrons[0] = 0; }},
        {"parallel drive axes", [](sOisCalData& c) { c.radiansFromXtoB[1] = 0.0f; }},
        {"non-finite angle", [](sOisCalData& c) { c.radiansFromXtoH[0] = NAN; }},
    };
    for (Bad const& b : bad) {
      sOisCalData c = Ois();
      b.spoil(c);
      yomble::testing::Clear();
      EXPECT_EQ(d->OisCalibrationDataSet(&c), 1) << b.what;
      EXPECT_NE(yomble::testing::Captured().find(
                    "AD5843: OisCalibrationDataSet: calibration refused, the stabilisation stays undriven\n"),
                std::string::npos)
          << b.what;
    }
    // Stabilisation standby with focus disabled also clears the control
    // register.
    d->FocusEnable(false, 0);
    Clear();
    EXPECT_EQ(d->OisStandby(), 0);
    Writes const off = W();
    EXPECT_NE(std::find(off.begin(), off.end(), std::pair<uint8_t, uint16_t>{0x02, 0}), off.end());
    d->FocusEnable(true, 0);
    EXPECT_EQ(d->OisCalibrationDataSet(nullptr), 1);
    KS_delay(0, 2);
    size_t const drives = chip.Drives().size();
    d->OisMoveToPosition(100 * 256, 100 * 256, nullptr, nullptr);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Drives().size(), drives);
    // A record with a non-finite current model is refused whole.
    sApsCalData cal = Calibration(0x17);
    cal.aps_vcm_c_mAum[2] = NAN;
    d->APSCalibrationDataSet(&cal);
    sApsCalData back;
    d->APSCalibrationDataGet(&back);
    EXPECT_NE(back.cameraModule, 0x17);
    EXPECT_NE(yomble::testing::Captured().find("AD5843: APSCalibrationDataSet: calibration refused, open loop kept\n"),
              std::string::npos);
    // A focal length no lens has: the hyperfocal distance is held at the
    // int range's end, not shifted past it; 4 mm gives
    // trunc((4 + 16 / 0.004392) x 0.1) = 364, x 256.
    int h = 0;
    float c = 0.0f;
    d->GetHyperFocalObjectDistance(INT32_MAX, &c, &h);
    EXPECT_EQ(h, INT32_MAX);
    d->GetHyperFocalObjectDistance(0x40000, &c, &h);
    EXPECT_FLOAT_EQ(c, 0.004392f);
    EXPECT_EQ(h, 364 * 256);
    // Null outputs are skipped.
    d->OisGetRawSensorMeasurement(nullptr, nullptr, false, nullptr, nullptr);
    d->OisHardStopsGet(nullptr, nullptr, nullptr, nullptr, true, false);
    d->APSMoveToPosition(0, nullptr);
    delete d;
  });
}

TEST_F(Ad5843, DeprecatedPartAndRefusedWrites) {
  actdev::Ad5843 old(r.Clock(), 0x3C, 0x0000);
  old.Attach(r.Bus());
  r.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new RefusingBus("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    auto* d = new CAutoFocusAD5843("AD5843", nullptr, smb, 0x3C, false);
    EXPECT_EQ(d->RevisionGet(), 0);
    EXPECT_NE(yomble::testing::Snapshot().find("ERROR: deprecated hardware.  This device is not supported"),
              std::string::npos);
    // The stabilisation drive is refused, focus writes still go out.
    sOisCalData const cal = Ois();
    d->OisCalibrationDataSet(&cal);
    d->OisMoveToPosition(100 * 256, 0, nullptr, nullptr);
    d->ApsSetRawActuatorValue(200);
    KS_delay(0, 2);
    EXPECT_TRUE(old.Drives().empty());
    EXPECT_EQ(old.FocusCode(), 200);
    // A refused enqueue reaches the caller.
    smb->refuse = 1;
    EXPECT_EQ(d->Start(), 3);
    smb->refuse = 1;
    EXPECT_EQ(d->MoveToPosition(10), 3);
    EXPECT_EQ(d->Start(), 0);
    // A construction whose reset is refused says so and still gives a
    // driver.
    smb->refuse = 1;
    auto* e = new CAutoFocusAD5843("AD5843B", nullptr, smb, 0x3C, false);
    EXPECT_NE(yomble::testing::Snapshot().find("ERR: AD5843B: Init failed\n"), std::string::npos);
    delete e;
    delete d;
    delete smb;
  });
}

}  // namespace
