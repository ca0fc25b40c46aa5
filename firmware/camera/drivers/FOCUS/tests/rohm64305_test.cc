// The ROHM64305 on its chip model: probe rows, the reset's write order by
// version and revision, codes held at 0..2047, the closed-loop move's
// recomputed position, ringing suppression sent once, the coil measured on
// the 1001st call, parking and waking delays, refused limits and bus
// failures, against values worked out by hand.
#include "camera/af_rohm64305.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/rohm64305.h"
#include "focus_rig.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::RefusingBus;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class Rohm64305 : public ::testing::Test {
 protected:
  explicit Rohm64305(uint16_t version = 9) : chip(r.Clock(), version) { chip.Attach(r.Bus()); }
  CAutoFocusROHM64305* Probe(CSMBusController& smb) {
    return static_cast<CAutoFocusROHM64305*>(CAutoFocusROHM64305::IsAttached(&smb, "ROHM64305", nullptr, nullptr, 0));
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
  actdev::Rohm64305 chip;
};

TEST(Rohm64305Probe, Rows) {
  struct Row {
    char const* what;
    bool present;
    uint16_t identity;  // register 0
    bool found;
  } const rows[] = {
      {"version 9", true, 0x0009, true},      {"version 5", true, 0x0005, true},
      {"version 7", true, 0x0007, false},     {"first byte not 0", true, 0x0109, false},
      {"no chip", false, 0, false},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Rohm64305 m(rig.Clock());
    if (row.present) m.Attach(rig.Bus());
    m.SetRegister(0x00, row.identity);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusROHM64305*>(
          CAutoFocusROHM64305::IsAttached(&smb, "ROHM64305", nullptr, nullptr, 3));
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), 0x64305u);
        EXPECT_EQ(d->VersionGet(), row.identity & 0xFF) << row.what;
        EXPECT_EQ(d->ChannelGet(), 3u);
      }
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

TEST_F(Rohm64305, ResetWritesForVersion9) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->Configured());
    EXPECT_EQ(W(), (Writes{{0x3D, 0x0400}, {4, 0x4000},    {0x17, 0x4316}, {0x11, 0},    {0x13, 0x0505}, {4, 0x4000},
                           {0x10, 0},      {0x12, 0},      {3, 0x0400},    {0x14, 0x0115}, {0x15, 0x0155}, {0x16, 0x0115},
                           {0x3F, 5},      {0x40, 1},      {0x41, 0x00FF}, {0x42, 1},     {6, 0x0275}}));
    // The resonance setting from 100 Hz: trunc(50.8 / 0.4 + 48) = 175 | 0x200;
    // option byte 0xF8 on module 0x17 takes 0xC000 into register 4.
    sApsCalData cal;
    std::memset(&cal, 0, sizeof cal);
    cal.afResFreq = 100.0f;
    cal.apsCalibrationOption = 0xF8;
    cal.cameraModule = 0x17;
    cal.apsCurrentBiasReg = 0x0012;
    cal.cameraBuild = 0x40;
    d->APSCalibrationDataSet(&cal);
    Clear();
    EXPECT_EQ(d->Reset(), 0);
    Writes const w = W();
    EXPECT_EQ(w[5], (std::pair<uint8_t, uint16_t>{4, 0xC012}));
    EXPECT_EQ(w.back(), (std::pair<uint8_t, uint16_t>{6, 0x02AF}));
    delete d;
  });
}

class Rohm64305V5 : public Rohm64305 {
 protected:
  Rohm64305V5() : Rohm64305(5) {}
};

TEST_F(Rohm64305V5, ResetAndStandbyForVersion5) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(W(), (Writes{{2, 0x0301},    {4, 0x4000},    {0x17, 0x4316}, {0x11, 0}, {0x13, 0x0505}, {4, 0x4000},
                           {0x10, 0},      {0x12, 0},      {3, 0x0400},    {0x14, 0x0133}, {0x15, 0x0155}, {0x16, 0},
                           {0x3E, 0},      {0x3F, 5},      {0x40, 3},      {0x41, 0x0428}, {0x42, 1},     {6, 0x0275}}));
    d->Standby(false);
    d->MoveToPosition(255);
    Clear();
    d->Standby(true);
    EXPECT_EQ(W(), (Writes{{3, 0x0400}, {3, 0x0400}, {2, 0}, {0x3E, 0}}));
    EXPECT_TRUE(d->StandbyStateGet());
    Clear();
    d->Standby(true);
    EXPECT_TRUE(W().empty());
    delete d;
  });
}

TEST_F(Rohm64305, RevisionsAtAndBelowB0AreDeprecated) {
  struct Row {
    uint16_t revision;
    bool configured;
  } const rows[] = {{0x00B0, false}, {0x0010, false}, {0x00B1, true}, {0x0100, true}};
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      chip.SetRegister(0x01, row.revision);
      yomble::testing::Clear();
      Clear();
      d->Reset();
      EXPECT_EQ(d->Configured(), row.configured) << row.revision;
      bool const line = yomble::testing::Snapshot().find("ERROR: deprecated hardware.  This device is not supported") !=
                        std::string::npos;
      EXPECT_EQ(line, !row.configured) << row.revision;
      if (!row.configured) {
        EXPECT_TRUE(W().empty()) << row.revision;
      }
    }
    // A revision that cannot be read: deprecated, and the focus outputs
    // print the line instead of writing.
    chip.RegisterPort().FailReads(1);
    EXPECT_NE(d->Reset(), 0);
    EXPECT_EQ(d->RevisionGet(), 0);
    Clear();
    d->MoveToPosition(100);
    EXPECT_TRUE(W().empty());
    delete d;
  });
}

TEST_F(Rohm64305, CodesHeldInElevenBits) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    struct Raw {
      short in;
      uint16_t code;
    } const raws[] = {{3000, 2047}, {-5, 0}, {1500, 1500}, {2047, 2047}, {0, 0}};
    for (Raw const& c : raws) {
      Clear();
      d->ApsSetRawActuatorValue(c.in);
      EXPECT_EQ(W(), (Writes{{3, c.code}})) << c.in;
    }
    // Logical 255 of 0..2047: 2040.
    Clear();
    EXPECT_EQ(d->MoveToPosition(255), 0);
    EXPECT_EQ(W(), (Writes{{3, 2040}}));
    KS_delay(0, 2);
    EXPECT_EQ(chip.FocusCode(), 2040);
    // The closed loop: 7.3107143 / 2.3 = 3.1786 codes per um from 1024; a
    // clamped code gives back its own position.
    struct Move {
      int error;
      uint16_t code;
      int sent;
    } const moves[] = {{100 * 256, 1024 + 317, 100 * 256},
                       {400 * 256, 2047, 82391},
                       {-400 * 256, 0, -82472},
                       {0, 1024, 0}};
    for (Move const& m : moves) {
      int sent = 1;
      d->APSMoveToPosition(m.error, &sent);
      EXPECT_EQ(d->LastCodeGet(), m.code) << m.error;
      EXPECT_NEAR(sent, m.sent, 1) << m.error;
    }
    // The same code again sends nothing.
    Clear();
    d->APSMoveToPosition(0, nullptr);
    EXPECT_TRUE(W().empty());
    delete d;
  });
}

TEST_F(Rohm64305, RingingSuppressionSentOnlyOnChange) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    struct Step {
      char const* what;
      int enable;  // -1: leave
      bool on;
      Writes writes;
    } const steps[] = {
        {"off", -1, false, {{2, 0x0101}}}, {"on", -1, true, {{2, 0x0301}}},      {"on again", -1, true, {}},
        {"disabled", 0, true, {{2, 0x0101}}}, {"any call while disabled", -1, true, {{2, 0x0101}}},
        {"enabled again with on requested", 1, true, {{2, 0x0301}}},
    };
    for (Step const& s : steps) {
      Clear();
      if (s.enable >= 0) {
        d->EnableAFRingingControlSet(static_cast<uint8_t>(s.enable));
      } else {
        d->FocusISRCEnableSet(s.on);
      }
      EXPECT_EQ(W(), s.writes) << s.what;
    }
    delete d;
  });
}

TEST_F(Rohm64305, CoilMeasuredOnThe1001stCall) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    chip.SetRegister(0x0A, 100);
    sApsCalData cal;
    std::memset(&cal, 0, sizeof cal);
    cal.coil_res = 11760;
    cal.coil_init_temp = 25;
    cal.cameraBuild = 0x40;
    d->APSCalibrationDataSet(&cal);
    for (int i = 0; i < 1000; ++i) d->ApsGetRawSensorMeasurement(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(chip.CoilReads(), 0u);
    int coil = 0;
    d->ApsGetRawSensorMeasurement(nullptr, nullptr, &coil, false);
    EXPECT_EQ(chip.CoilReads(), 1u);
    // 100 x 1.2 / 4095 V, x 3.0 / 1.9138 x 1000 x 65536.
    EXPECT_EQ(coil, 3010453);
    int value = 0, temperature = 0;
    d->ApsGetCoilTemp(&value, &temperature);
    EXPECT_EQ(value, 3010453);
    // ((m - 11760 x 256) / (11760 x 256) / 0.004) x 65536 + 25 x 256.
    EXPECT_EQ(temperature, 5822);
    // A fresh read measures every time and restarts the count.
    d->ApsGetRawSensorMeasurement(nullptr, nullptr, nullptr, true);
    d->ApsGetRawSensorMeasurement(nullptr, nullptr, nullptr, true);
    EXPECT_EQ(chip.CoilReads(), 3u);
    // The sensor words at rest: 2000 each.
    short a = 0, b = 0;
    d->ApsGetRawSensorMeasurement(&a, &b, nullptr, false);
    EXPECT_EQ(a, 2000);
    EXPECT_EQ(b, 2000);
    delete d;
  });
}

TEST_F(Rohm64305, ParkingWakingLimitsAndFailures) {
  r.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new RefusingBus("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    auto* d = new CAutoFocusROHM64305("ROHM64305", nullptr, smb, 0x0C, 9);
    d->Standby(false);
    d->MoveToPosition(200);
    uint32_t delay = 0;
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 16666000u);
    EXPECT_EQ(d->FocusDACPositionGet(), 1024);
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_TRUE(d->StandbyStateGet());
    d->Standby(false);
    // Waking reports 1 ms while the getters report the park's delay.
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(delay, 1000000u);
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    EXPECT_EQ(d->StandbyToInfinityDelayGet(), 16666000u);
    EXPECT_EQ(d->InfinityToStandbyDelayGet(), 16666000u);
    // Refused limits keep the old ones.
    d->FocusLimitsSet(100, 900);
    uint16_t lo = 0, hi = 0;
    d->NativeFocusLimitsGet(&lo, &hi, nullptr);
    EXPECT_EQ(lo, 200);
    EXPECT_EQ(hi, 1800);
    for (auto [mn, mx] : {std::pair<uint16_t, uint16_t>{900, 100}, {0, 2048}, {0xFFFF, 0xFFFF}}) {
      d->NativeFocusLimitsSet(mn, mx);
      EXPECT_EQ(d->LimitsStatus(), 1);
      d->NativeFocusLimitsGet(&lo, &hi, nullptr);
      EXPECT_EQ(lo, 200);
      EXPECT_EQ(hi, 1800);
    }
    // Gravity thresholds start from the defaults every time.
    d->UpdateZGravity(0.5f, true);
    EXPECT_FLOAT_EQ(d->BottomThresholdGet(), 660.0f);
    EXPECT_FLOAT_EQ(d->TopThresholdGet(), 1900.0f);
    // A refused enqueue reaches the caller.
    smb->refuse = 1;
    EXPECT_EQ(d->MoveToPosition(10), 3);
    smb->refuse = 1;
    EXPECT_EQ(d->FocusISRCEnableSet(false), 3);
    delete d;
    delete smb;
  });
}

}  // namespace

namespace {

// The end-stop clamp as the AD5843's: mode 0 passes, mode 2 widens to
// -110 and 470 um and holds; a bottom learnt from the lens held at 10 um
// while the drive's model expects 39 um (AD5843 rules: 10-sample wait).
TEST_F(Rohm64305, EndStopClamp) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    int out = 0;
    d->APSEndStopClampCompute(1000000, 0, &out);
    EXPECT_EQ(out, 1000000);
    d->setEndStopClampFlag(2);
    EXPECT_EQ(d->ApsEndStopClampBottomGet(), -28160);
    EXPECT_EQ(d->ApsEndStopClampTopGet(), 120320);
    d->APSEndStopClampCompute(1000000, 0, &out);
    EXPECT_EQ(out, 120320);
    for (int n = 0; n < 100; ++n) d->APSEndStopClampCompute(2560, 9996, &out);
    EXPECT_GT(d->ApsEndStopClampBottomGet(), 2560);
    EXPECT_EQ(out, d->ApsEndStopClampBottomGet());
    delete d;
  });
}

}  // namespace

namespace {

// A record with a simple model: height 100 + 2.3 um per mA of the
// unipolar code (1024 = no current, 7.3107143 codes a mA), linear drives
// 600..1800, the position model z = 10 + r / 2 + r^3 / 2^20, the linear
// model 20 + r / 4, reference 25 C.
sApsCalData Model() {
  sApsCalData c;
  std::memset(&c, 0, sizeof c);
  c.cameraBuild = 0x40;
  c.vcmSensitivity = 2.3f;
  c.aps_vcm_c_ummA[0] = 100.0f;
  c.aps_vcm_c_ummA[1] = 2.3f;
  c.aps_vcm_c_mAum[1] = 1.0f / 2.3f;
  c.linear_Bottom_Delta_DAC = 600;
  c.linear_Top_Delta_DAC = 1800;
  c.pAps_B_zPos = 100.0f;
  c.APS_Delta_C[0] = 10.0f;
  c.APS_Delta_C[1] = 0.5f;
  c.APS_Delta_C[3] = 1.0f / 1048576.0f;
  c.APS_Lin_C0 = 20.0f;
  c.APS_Lin_C1 = 0.25f;
  c.ApsInitialTemp_Delta = 25.0f;
  return c;
}

TEST_F(Rohm64305, OpenLoopHeightOfACode) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.linear_zLaser_BottomLin = -20 * 256;
    c.linear_zLaser_TopLin = 300 * 256;  // the middle at 140 um
    d->APSCalibrationDataSet(&c);
    EXPECT_EQ(d->LinearDriveBottomGet(), 600);
    EXPECT_EQ(d->LinearDriveTopGet(), 1800);
    // The sag 35 um by default; gravity's share of the drive: 70 um of
    // current at 1 / 2.3 mA per um, -222.5 codes.
    EXPECT_EQ(d->GravitySagGet(), 0x2300);
    EXPECT_NEAR(d->DriveRangeGet(), -222.5, 1e-3);
    double const k = 7.3107143;
    auto const um = [k](double code) { return 100.0 + 2.3 * (code - 1024) / k; };
    struct Row {
      short code;
      float g;
      double z;
      int status;
    } const rows[] = {
        {1097, 1.0f, um(1097) * 256, 1},           // 122.97 um, below the middle
        {1097, -1.0f, um(1097) * 256 + 17920, 0},  // face down: twice the sag more
        {1900, 1.0f, um(1900) * 256, 0},           // beyond the linear drives, on the line
    };
    for (Row const& row : rows) {
      int z = 0;
      d->GetOLTargetPosition(row.code, &z, row.g);
      EXPECT_NEAR(z, row.z, 1.0) << row.code << " " << row.g;
      EXPECT_EQ(d->ApsGcolValidGet(), row.status) << row.code << " " << row.g;
    }
    delete d;
  });
}

TEST_F(Rohm64305, Readback) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    struct Row {
      char const* what;
      float beta, d2, rho, q1, coupling;
      float temperature;
      short code;
      int32_t z, loop;
    } const rows[] = {
        // r = (300 - 100) / 2 = 100: 10 + 50 + 0.954 um; loop 45 um.
        {"plain", 0, 0, 0, 0, 0, 25.0f, 1024, 15604, 11520},
        // 10 C above: r = 100 - 5 - 1 = 94; the height term 0.001 x 57.79 um
        // x 10 C x 0.1 takes 0.0578 more.
        {"temperature", 0.5f, 0.01f, 0.1f, 0.001f, 0, 35.0f, 1024, 14787, 11132},
        // The drive's coupling 0.25 at code 1044 (20 past rest): 5 counts.
        {"coupling", 0, 0, 0, 0, 0.25f, 25.0f, 1044, 14929, 11200},
    };
    for (Row const& row : rows) {
      c.beta_Delta = row.beta;
      c.d2_Delta = row.d2;
      c.rho_Delta = row.rho;
      c.APS_Delta_A[0] = row.q1;
      c.Bz_emCoupling_n_Delta = c.Bz_emCoupling_p_Delta = row.coupling;
      d->APSCalibrationDataSet(&c);
      d->ApsSetRawActuatorValue(row.code);
      d->SetAPSRaw(300, 100, row.temperature);
      int z = 0;
      d->APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
      EXPECT_EQ(z, row.z) << row.what;
      EXPECT_EQ(static_cast<int32_t>(d->APSGetLastZFeedbackValue()), row.loop) << row.what;
    }
    // The estimate-corrected height leaves the cubic term out: 60 um.
    c = Model();
    d->APSCalibrationDataSet(&c);
    d->ApsSetRawActuatorValue(1024);
    d->SetAPSRaw(300, 100, 25.0f);
    int z = 0;
    d->APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
    EXPECT_EQ(d->ApsCorrectedZGet(), 60 * 256);
    delete d;
  });
}

}  // namespace

namespace {

TEST_F(Rohm64305, OpenLoopMoves) {
  // 7.3107143 codes a mA over 2.3 um a mA: 3.1786 codes a micrometre from
  // the resting height face down, the neutral 100 um plus twice the 35 um
  // sag (170 um).
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    d->APSCalibrationDataSet(&c);
    struct Row {
      int z, sent;
      uint16_t code;
    } const rows[] = {
        {200 * 256, 200 * 256, 1024 + 95},    // 30 um: 95.36 codes
        {1000 * 256, 82391, 2047},            // held: 1023 codes are 321.8 um
        {100 * 256, 100 * 256, 1024 - 222},   // 70 um below rest: -222.5 codes
    };
    for (Row const& row : rows) {
      int sent = 0;
      d->APSMoveToPositionOL(row.z, &sent);
      EXPECT_EQ(d->LastCodeGet(), row.code) << row.z;
      EXPECT_EQ(sent, row.sent) << row.z;
    }
    // The velocity-smoothed move: rest for three samples, then the
    // filtered 200 um (its 0.99999998 truncated to 51199): 95 codes.
    uint16_t const codes[] = {1024, 1024, 1024, 1119, 1119};
    for (uint16_t code : codes) {
      int sent = 0;
      d->APSMoveToPositionVelOL(200 * 256, &sent);
      EXPECT_EQ(d->LastCodeGet(), code);
      EXPECT_EQ(sent, 200 * 256);
    }
    delete d;
  });
}

}  // namespace

namespace {

TEST_F(Rohm64305, BottomStop) {
  // The bottom stop's reading -40: r = -40, z = 10 - 20 - 0.061 um; with
  // the drive it was measured at (the mean of 1034 and 1054, 20 past rest)
  // and the coupling 0.25: 5 counts more, z = 10 - 22.5 - 0.087 um. Without
  // the re-centring the code stays where the focus offset's evaluation put
  // it: the lower native limit, 0.
  struct Row {
    uint8_t option;
    int32_t stop;
    uint16_t code;
  } const rows[] = {{0x10, -2575, 0}, {0x00, -3222, 1044}};
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.endstop_MI_Delta = -40;
      c.endstop_APS_Delta_temp = 25.0f;
      c.pairModel.bottomStopCode[0] = 1034;
      c.pairModel.bottomStopCode[1] = 1054;
      c.Bz_emCoupling_n_Delta = c.Bz_emCoupling_p_Delta = 0.25f;
      c.apsCalibrationOption = row.option;
      d->ApsSetRawActuatorValue(1024);
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->BottomStopGet(), row.stop) << int(row.option);
      EXPECT_EQ(d->LastCodeGet(), row.code) << int(row.option);
    }
    delete d;
  });
}

}  // namespace

namespace {

TEST_F(Rohm64305, NeutralFromTheInteractionReadings) {
  // A wide module without a calibrated neutral height: the model at the low
  // reading 40 (r = 40: 10 + 20 + 0.061 um) and the high one 120 (10 + 60 +
  // 1.648 um); the neutral is the low one, and the empty current cubic
  // starts there with the sensitivity.
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.cameraModule = 0x17;
    c.pAps_B_zPos = 0.0f;
    c.aps_vcm_c_ummA[0] = c.aps_vcm_c_ummA[1] = 0.0f;
    c.oisInterWide[0] = 40.0f;
    c.oisInterWide[8] = 120.0f;
    d->APSCalibrationDataSet(&c);
    EXPECT_EQ(d->LowPositionGet(), 7695);    // 30.061 x 256
    EXPECT_EQ(d->HighPositionGet(), 18341);  // 71.648 x 256
    EXPECT_EQ(d->NeutralPositionGet(), 7695);
    sApsCalData back{};
    d->APSCalibrationDataGet(&back);
    EXPECT_FLOAT_EQ(back.aps_vcm_c_ummA[0], 7695.0f / 256.0f);
    EXPECT_FLOAT_EQ(back.aps_vcm_c_ummA[1], 2.3f);
    delete d;
  });
}

}  // namespace

namespace {

// The focus offsets: with the 4 mm focal length, the charts at 400, 700,
// 1000 and 2000 mm measured at 50, 45, 42 and 40 um ask for 4040.404 - 50,
// 4022.989 - 45, 4016.064 - 42 and 4008.016 - 40 um: the mean 3977.618 um,
// 1018270. The optical position of 10 um: (1018270 + 2560) x 0.256 =
// 261332; the position of the inverse distance 167772: 65536000 / (64 -
// 0.256) - 1018270 = 9842. The end stop's reading -40 at the lower native
// limit without coupling: the bottom stop's -2575.
TEST_F(Rohm64305, FocusOffsetsFromTheCharts) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.EFL = 0x40000;
    float const distance[4] = {400.0f, 700.0f, 1000.0f, 2000.0f}, measured[4] = {50.0f, 45.0f, 42.0f, 40.0f};
    for (int k = 0; k < 4; ++k) c.chartDistance[k] = distance[k], c.chartZEstimate[k] = measured[k];
    c.endstop_MI_Delta = -40;
    c.endstop_APS_Delta_temp = 25.0f;
    d->APSCalibrationDataSet(&c);
    EXPECT_EQ(d->CalibratedOffsetGet(), 1018270);
    EXPECT_EQ(d->WorkingOffsetGet(), 1018270);
    EXPECT_EQ(d->EndStopPositionGet(), -2575);
    EXPECT_EQ(d->APSGetOpticalFocusPosition(2560), 261332);
    EXPECT_EQ(d->APSGetPositionFromObjectDistance(167772), 9842);
    delete d;
  });
}

}  // namespace

namespace {

// The fixed-point interaction at stage (3, 4) um with drive values 100 and
// -200. Low record: x 512 (2 at 2^-8), x^2 3276.8 ~ 3277, y -256 (-1), x y
// 0, y^2 16384 (0.5 at 2^-15), couplings 32768 ~ 32767 and 16384: 2 x 3 +
// 3277 / 32768 x 9 - 4 + 0.5 x 16 + (32767 x 100 - 16384 x 200) / 32768 =
// 6 + 0.90006 - 4 + 8 - 0.00305 = 10.89701. High record: x 1024 (4), y 0:
// half way (option 0xF8, fraction 0.5) x 768 (3), y -128 (-0.5): 9 +
// 0.90006 - 2 + 8 - 0.00305 = 15.89701; another option byte keeps the low.
TEST_F(Rohm64305, FixedPointInteractionBetweenTheRecords) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsDorvaneCalData const low{{10, 512, 3277, -256, 0, 16384}, 32767, 16384};
    sApsDorvaneCalData const high{{20, 1024, 3277, 0, 0, 16384}, 0, 0};
    d->APSSetB1B2(100, -200);
    struct {
      uint8_t option;
      float fraction;
      double want;
    } const rows[] = {{0x00, 0.5f, 10.89701}, {0xF8, 0.0f, 10.89701}, {0xF8, 0.5f, 15.89701},
                      {0xFD, 1.0f, 20.89701}, {0xFC, 1.0f, 10.89701}};
    for (auto const& row : rows) {
      sApsCalData c = Model();
      c.apsCalibrationOption = row.option;
      d->APSCalibrationDataSet(&c);
      d->InteractionFractionSet(row.fraction);
      EXPECT_NEAR(d->APSGetOisInterOffset(low, high, 3.0f, 4.0f, 0, 0), row.want, 1e-4)
          << int(row.option) << " " << row.fraction;
    }
    delete d;
  });
}

}  // namespace

namespace {

// The offset estimate: 2 um is 8 readings at 0.25 um each, reported back as
// 2 um; a calibration runs without it (the same bottom stop as without
// one) and keeps it; the velocity-smoothed move starts afresh (rest for
// three samples); with end-stop data the record's bottom drive threshold
// (700) replaces the default, the top (none given) stays 1900.
TEST_F(Rohm64305, OffsetEstimateAcrossACalibration) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.Bottom_endStop_DAC = 700;
    d->APSCalibrationDataSet(&c);
    int32_t const bottom = d->BottomStopGet();
    float a = 0, b = 0, e = 0;
    d->ApsGetZOffsetEst(&a, &b, &e);
    EXPECT_EQ(a, 0.0f);
    yomble::testing::Clear();
    d->ApsSetZOffsetEst(2.0f);
    EXPECT_NE(yomble::testing::Captured().find("ApsSetZOffsetEst zOffsetEst = 2.000000\n"), std::string::npos);
    d->ApsGetZOffsetEst(&a, &b, &e);
    EXPECT_FLOAT_EQ(a, 2.0f);
    EXPECT_FLOAT_EQ(b, 2.0f);
    EXPECT_FLOAT_EQ(e, 2.0f);
    for (int i = 0; i < 5; ++i) {
      int sent = 0;
      d->APSMoveToPositionVelOL(200 * 256, &sent);
    }
    EXPECT_EQ(d->LastCodeGet(), 1119);
    EXPECT_FLOAT_EQ(d->BottomThresholdGet(), 660.0f);  // no end-stop data yet
    d->EndStopDataValidSet(true);
    d->APSCalibrationDataSet(&c);
    EXPECT_EQ(d->BottomStopGet(), bottom);
    d->ApsGetZOffsetEst(&a, &b, &e);
    EXPECT_FLOAT_EQ(a, 2.0f);
    EXPECT_FLOAT_EQ(d->BottomThresholdGet(), 700.0f);
    EXPECT_FLOAT_EQ(d->TopThresholdGet(), 1900.0f);
    int sent = 0;
    d->APSMoveToPositionVelOL(200 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 1024);
    delete d;
  });
}

}  // namespace
