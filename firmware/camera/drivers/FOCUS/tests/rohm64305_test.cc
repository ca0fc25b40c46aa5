// The ROHM64305 on its chip model: probe rows, the reset's write order by
// version and revision, codes held at 0..2047, the closed-loop move's
// recomputed position, ringing suppression sent once, the coil measured on
// the 1001st call, parking and waking delays, refused limits and bus
// failures, against values worked out by hand.
#include "camera/af_rohm64305.h"
#include "camera/af_ad5844.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/rohm64305.h"
#include "focus_rig.h"
#include "yomble/logger.h"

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
  // A chip absent at the sensor's address is no bus error; one that
  // answers there and not at its registers' keeps its error.
  struct Row {
    char const* what;
    bool present;
    uint16_t identity;  // register 0
    bool registersAnswer;
    bool found;
    unsigned errors;
  } const rows[] = {
      {"version 9", true, 0x0009, true, true, 0},
      {"version 5", true, 0x0005, true, true, 0},
      {"version 7", true, 0x0007, true, false, 0},
      {"first byte not 0", true, 0x0109, true, false, 0},
      {"no chip", false, 0, true, false, 0},
      {"registers do not answer", true, 0x0009, false, false, 1},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Rohm64305 m(rig.Clock());
    if (row.present) m.Attach(rig.Bus());
    m.SetRegister(0x00, row.identity);
    if (!row.registersAnswer) m.RegisterPort().NackAddress(1000);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusROHM64305*>(
          CAutoFocusROHM64305::IsAttached(&smb, "ROHM64305", nullptr, nullptr, 3));
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), 0x64305u);
        EXPECT_EQ(d->VersionGet(), row.identity & 0xFF) << row.what;
        EXPECT_EQ(d->ChannelGet(), 3u);
      }
      EXPECT_EQ(smb.ErrorCount(), row.errors) << row.what;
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
    yomble::testing::Clear();
    d->MoveToPosition(100);
    EXPECT_TRUE(W().empty());
    EXPECT_NE(yomble::testing::Snapshot().find("CAutoFocusROHM64305 line "), std::string::npos);
    EXPECT_NE(yomble::testing::Snapshot().find(" ERROR: deprecated hardware.  This device is not supported \n"),
              std::string::npos);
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

// The four charts at 400, 700, 1000 and 2000 mm measured at 50, 45, 42 and
// 40 um.
void Charts(sApsCalData* c) {
  float const distance[4] = {400.0f, 700.0f, 1000.0f, 2000.0f}, measured[4] = {50.0f, 45.0f, 42.0f, 40.0f};
  for (int k = 0; k < 4; ++k) c->chartDistance[k] = distance[k], c->chartZEstimate[k] = measured[k];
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

// A wide module without a calibrated neutral height and its interaction
// readings.
sApsCalData InteractionReadings(float low, float high) {
  sApsCalData c = Model();
  c.cameraModule = 0x17;
  c.pAps_B_zPos = 0.0f;
  c.aps_vcm_c_ummA[0] = c.aps_vcm_c_ummA[1] = 0.0f;
  c.oisInterWide[0] = low;
  c.oisInterWide[8] = high;
  return c;
}

TEST_F(Rohm64305, NeutralFromTheInteractionReadings) {
  // The model at the low and the high reading, sensor a being twice the
  // reading, truncated: 40 (r = 40: 10 + 20 + 0.061 um) and 120 (10
  // + 60 + 1.648 um); 40.5 (a = 81, r = 40.5: 10 + 20.25 + 0.063 um) and
  // 120.75 (a = 241, r = 120.5: 10 + 60.25 + 1.669 um). The neutral is the
  // low one, and the empty current cubic starts there with the
  // sensitivity.
  struct Row {
    float low, high;
    int32_t lowZ, highZ;
  } const rows[] = {{40.0f, 120.0f, 7695, 18341}, {40.5f, 120.75f, 7760, 18411}};
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData const c = InteractionReadings(row.low, row.high);
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->LowPositionGet(), row.lowZ) << row.low;
      EXPECT_EQ(d->HighPositionGet(), row.highZ) << row.high;
      EXPECT_EQ(d->NeutralPositionGet(), row.lowZ) << row.low;
      sApsCalData back{};
      d->APSCalibrationDataGet(&back);
      EXPECT_FLOAT_EQ(back.aps_vcm_c_ummA[0], static_cast<float>(row.lowZ) / 256.0f) << row.low;
      EXPECT_FLOAT_EQ(back.aps_vcm_c_ummA[1], 2.3f) << row.low;
    }
    delete d;
  });
}

TEST_F(Rohm64305, TheNeutralIsFoundWithoutTheRawOffsetsDelta) {
  // A raw-offset recalibration leaves a delta of 10 counts (the reading
  // -30 against the bottom stop's -40); a calibration after it finds the
  // interaction readings' heights as a fresh one does, and keeps the delta
  // for the readings after it.
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = InteractionReadings(40.0f, 120.0f);
    c.endstop_MI_Delta = -40;
    c.endstop_APS_Delta_temp = 25.0f;
    c.apsCalibrationOption = 0x10;
    d->APSCalibrationDataSet(&c);
    d->SetRecalibratedApsRawOffsetValue(-60, 0, 25.0f, 1064, 0, 0, true);
    ASSERT_DOUBLE_EQ(d->RawOffsetDeltaGet(), 10.0);
    d->APSCalibrationDataSet(&c);
    EXPECT_EQ(d->LowPositionGet(), 7695);
    EXPECT_EQ(d->HighPositionGet(), 18341);
    EXPECT_EQ(d->NeutralPositionGet(), 7695);
    EXPECT_DOUBLE_EQ(d->RawOffsetDeltaGet(), 10.0);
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
    Charts(&c);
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

namespace {

// The DAC window of module 0x17 (4 mm) with the macro distance 100 mm: the
// image 4.16667 mm, 0.16667 mm of travel, 529.76 codes at 0.31461 um a
// code; peaks 1100 and 1800 leave a margin of 170.24, 170. The upper
// native limit 10 um (32 codes) below the macro drive 1900: 1868, the
// window's top 1698. The bottom: 5 um above the linear range's 30 um bottom
// is 2.174 mA, 15.89 codes, 1040; the calibrated linear drive 600 is lower.
TEST_F(Rohm64305, DacWindow) {
  struct Row {
    char const* what;
    int16_t linearDrive;
    float distance;
    uint32_t mode;
    uint16_t macroDac;
    uint8_t stepValid, stepFlag;
    bool limiting;
    uint16_t native, lower, upper;
  } const rows[] = {
      {"linear drive", 600, 100.0f, 1, 1900, 0, 0, true, 1868, 600, 1698},
      {"cubic bottom", 0, 100.0f, 1, 1900, 0, 0, true, 1868, 1040, 1698},
      {"no macro distance", 0, 0.0f, 1, 1900, 0, 0, true, 1868, 0, 1868},
      {"limiting off", 0, 100.0f, 1, 1900, 0, 0, false, 1868, 0, 1868},
      {"no macro drive", 0, 100.0f, 1, 0, 0, 0, true, 2047, 1040, 1877},
      {"end step", 0, 100.0f, 0, 1900, 1, 0, true, 1890, 1040, 1720},
      {"end step flagged", 0, 100.0f, 0, 1900, 1, 1, true, 1950, 1040, 1780},
      {"end step not valid", 0, 100.0f, 0, 1900, 0, 1, true, 2047, 1040, 1877},
      {"distance inside the focal length", 0, 3.0f, 1, 1900, 0, 0, true, 1868, 0, 1868},
  };
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.cameraModule = 0x17;
      c.linear_Bottom_Delta_DAC = row.linearDrive;
      c.linear_zLaser_BottomLin = 30 * 256;
      c.pairModel.nearestDistance = row.distance;
      c.pairModel.infdPeak = 1100;
      c.pairModel.mcupPeak = 1800;
      c.macroLimitDac = row.macroDac;
      c.vcmEndStepDAC = 1950;
      c.vcmEndStepValid = row.stepValid;
      c.vcmEndStepFlag = row.stepFlag;
      d->FocusDACLimitingEnable(row.limiting);
      d->FocusMacroLimitingMode(row.mode);
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->NativeUpperGet(), row.native) << row.what;
      EXPECT_EQ(d->WindowLowerGet(), row.lower) << row.what;
      EXPECT_EQ(d->WindowUpperGet(), row.upper) << row.what;
    }
    delete d;
  });
}

// The gravity window from the window 600..1698 in 0..1868: face up the
// lower end at the window's, the upper at the native limit; face down the
// other way round. A move to logical 255 (code 2040) is held at the
// window's top. The logical scale: 82 and 232 of 256 at the window's ends,
// face up the scale starts 82 in.
TEST_F(Rohm64305, GravityWindowAndLogicalScale) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.cameraModule = 0x17;
    c.linear_zLaser_BottomLin = 30 * 256;
    c.pairModel.nearestDistance = 100.0f;
    c.pairModel.infdPeak = 1100;
    c.pairModel.mcupPeak = 1800;
    c.macroLimitDac = 1900;
    d->APSCalibrationDataSet(&c);
    d->Standby(false);
    d->UpdateZGravity(1.0f, false);
    EXPECT_EQ(d->GravityLowerGet(), 600);
    EXPECT_EQ(d->GravityUpperGet(), 1868);
    struct {
      uint16_t z, logical;
    } const rows[] = {{50, 0}, {82, 0}, {100, 18}, {255, 173}};
    for (auto const& row : rows) EXPECT_EQ(d->DoZtoOLMapping(row.z), row.logical) << row.z;
    // The velocity-loop move keeps the clamped target and sends nothing.
    Clear();
    d->MoveToPositionVelOL(0);
    EXPECT_EQ(d->VelocitySetPointGet(), 600);
    EXPECT_TRUE(W().empty());
    // With end-stop data the closed loop keeps within a tenth beyond the
    // window: 540..2054 face up (the chip's 2047 above), 0..1867 face
    // down; a held code reports its own position (3.1786 codes an um).
    d->EndStopDataValidSet(true);
    int sent = 0;
    d->APSMoveToPosition(-400 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 540);
    EXPECT_NEAR(sent, (540 - 1024) * 256 * 2.3 / 7.3107143, 1);
    d->APSMoveToPosition(400 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 2047);
    d->APSMoveToPosition(100 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 1024 + 317);
    EXPECT_EQ(sent, 100 * 256);
    d->UpdateZGravity(-1.0f, false);
    EXPECT_EQ(d->GravityLowerGet(), 0);
    EXPECT_EQ(d->GravityUpperGet(), 1698);
    d->APSMoveToPosition(400 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 1867);
    EXPECT_NEAR(sent, (1867 - 1024) * 256 * 2.3 / 7.3107143, 1);
    d->APSMoveToPosition(-400 * 256, &sent);
    EXPECT_EQ(d->LastCodeGet(), 0);
    d->EndStopDataValidSet(false);
    d->MoveToPosition(255);
    EXPECT_EQ(d->LastCodeGet(), 1698);
    EXPECT_EQ(d->DoZtoOLMapping(100), 100);
    EXPECT_EQ(d->DoZtoOLMapping(240), 255);
    delete d;
  });
}

// The open-loop range from the codes 0 (the window's lower end), 1800 and
// 1100: 100 + 2.3 um a mA of current with its slope beyond the linear
// drives 600..1800. Code 0 face up: -33.39 um at 600, 188.76 um lower,
// -56872; 1800 face up 88098, 6400 above it 94498; 1100 face down
// 31720 + twice the 35 um sag, 49640; the bottom 6400 below the lower,
// -63272. Top and bottom end stops (300 and 10 um) take 290 and 25 um.
TEST_F(Rohm64305, OpenLoopRange) {
  struct Row {
    float bottomStop, topStop;
    int32_t bottom, top;
  } const rows[] = {{0.0f, 0.0f, -63272, 94498}, {10.0f, 300.0f, 6400, 74240}};
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.pairModel.infdPeak = 1100;
      c.pairModel.mcupPeak = 1800;
      c.aps_bottomEndStop_zPos = row.bottomStop;
      c.aps_topEndStop_zPos = row.topStop;
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->OpenLoopBottomGet(), row.bottom) << row.topStop;
      EXPECT_EQ(d->OpenLoopTopGet(), row.top) << row.topStop;
    }
    delete d;
  });
}

// The linear range from the model z = 10 + r/2 + r^3/2^20 at the readings
// 40 (7695), 400 (69385), the stops -40 (-2575) and 420 (74407), against
// the calibrated 32..270 um inside the stops -12..290 um: slopes 10270 /
// 11264 = 0.91175 and 5022 / 5120 = 0.98086. Bottom 7695 - 5835.2 = 1859
// (above the stop's 926); top 69385 + 6277.5 = 75662, lowered for builds
// below 0x40 to 74407 - 2511 = 71896. Without the calibrated bottom its
// span is to 0: the slope 10270 / 3072 held at 2, 7695 - 12800, and no stop
// is consulted; without a model the defaults stay.
TEST_F(Rohm64305, LinearRange) {
  struct Row {
    char const* what;
    uint8_t build;
    bool calibrated, model;
    int32_t bottom, top;
  } const rows[] = {
      // First: the defaults are the constructed driver's.
      {"no model", 0x40, true, false, 20 * 256, 220 * 256},
      {"build 0x40", 0x40, true, true, 1859, 75662},
      {"build 0x31", 0x31, true, true, 1859, 71896},
      {"no calibrated ends", 0x40, false, true, -5105, 75662},
  };
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.cameraBuild = row.build;
      c.pairModel.linearBottomDelta = 40;
      c.pairModel.linearTopDelta = 400;
      c.endstop_MI_Delta = -40;
      c.pairModel.topStopDelta = 420;
      c.linear_zLaser_BottomLin = row.calibrated ? 32 * 256 : 0;
      c.linear_zLaser_TopLin = 270 * 256;
      c.aps_bottomEndStop_zPos = -12.0f;
      c.aps_topEndStop_zPos = 290.0f;
      if (!row.model) c.APS_Delta_C[1] = c.APS_Delta_C[3] = 0.0f;
      d->APSCalibrationDataSet(&c);
      EXPECT_EQ(d->LinearBottomGet(), row.bottom) << row.what;
      EXPECT_EQ(d->LinearTopGet(), row.top) << row.what;
      if (row.model && row.calibrated) {
        EXPECT_NEAR(d->BottomSlopeGet(), 10270.0 / 11264.0, 1e-9) << row.what;
        EXPECT_NEAR(d->TopSlopeGet(), 5022.0 / 5120.0, 1e-9) << row.what;
      }
    }
    delete d;
  });
}

// The stage's interaction in the readback, module 0x17 at stage (4, 2) um
// with drive values 100 and 50 and couplings 0.001 and -0.001 (0.05): the
// low record 0.5 x 4 + 0.01 x 16 - 0.25 x 2 + 0.02 x 8 + 0.005 x 4 + 0.05 =
// 1.89, r = 98.11, z = 10 + 49.055 + 0.9022 um (15348), the loop 11399; with
// option bit 2 half way to the high record (1.0, 0, 0, 0, 0): 2.97, 15202.
// A module of neither class has none (r = 100: 15604); the metadata words
// carry the interaction and the cross drive.
TEST_F(Rohm64305, InteractionInTheReadback) {
  struct Row {
    char const* what;
    uint8_t module, option;
    int32_t z, interaction;
  } const rows[] = {
      {"low record", 0x17, 0x00, 15348, 483},
      {"between the records", 0x17, 0x04, 15202, 760},
      {"tele class, no records", 0x18, 0x00, 15604, 0},
      {"neither class", 0x1A, 0x00, 15604, 0},
  };
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.cameraModule = row.module;
      c.apsCalibrationOption = row.option;
      float const set[14] = {0, 0.5f, 0.01f, -0.25f, 0.02f, 0.005f, 0.001f, -0.001f, 0, 1.0f, 0, 0, 0, 0};
      std::memcpy(c.oisInterWide, set, sizeof set);
      d->APSCalibrationDataSet(&c);
      d->InteractionFractionSet(0.5f);
      d->APSSetB1B2(100, 50);
      d->ApsSetRawActuatorValue(1024);
      d->SetAPSRaw(300, 100, 25.0f);
      int z = 0;
      d->APSDeltaGetPosition(&z, 4 * 256, 2 * 256, 0.0f, false, true);
      EXPECT_EQ(z, row.z) << row.what;
      CAutoFocusApsMetaDataSample s{};
      d->APSInternalDataGet(&s);
      EXPECT_EQ(static_cast<int32_t>(s.word[0]), row.interaction) << row.what;
      if (row.module == 0x17) {
        EXPECT_EQ(static_cast<int32_t>(s.word[1]), 12) << row.what;
        EXPECT_EQ(static_cast<int32_t>(d->APSGetLastZFeedbackValue()), row.option ? 11329 : 11399) << row.what;
      }
      // Corrections off: no interaction.
      d->CorrectionsSet(false, false);
      d->APSDeltaGetPosition(&z, 4 * 256, 2 * 256, 0.0f, false, true);
      EXPECT_EQ(z, 15604) << row.what;
      d->CorrectionsSet(true, true);
    }
    delete d;
  });
}

}  // namespace

namespace {

// The maintained move at the set point 1100 with the loop gain 0.4 mA per
// um (inside 0.8..1.2 of the nominal 0.4): rest (1024) for three samples,
// then the filtered set point, 1099.99994 (its 0.99999998 a step), 1099; a
// loop position 1 um higher gives the velocity -384 and 0.4 x 7.3107 x
// -384 / 256 = -4.386 codes, 1095 (a gain of 1.0 is held at 0.48: 1094);
// the next sample's velocity only decays (-16.59: 0.19 codes), 1099.
TEST_F(Rohm64305, MaintainedMove) {
  struct Row {
    float gain;
    uint16_t afterStep;
  } const rows[] = {{0.4f, 1095}, {1.0f, 1094}};
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    for (Row const& row : rows) {
      sApsCalData c = Model();
      c.loopGain[0] = row.gain;
      c.vcmSensitivityInv = 0.4f;
      d->APSCalibrationDataSet(&c);
      int z = 0;
      d->SetAPSRaw(300, 100, 25.0f);
      d->APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
      d->ApsSetRawActuatorValue(1100);
      Clear();
      for (int i = 0; i < 3; ++i) d->APSMaintainDACVelOL();
      EXPECT_EQ(d->LastCodeGet(), 1024) << row.gain;
      d->APSMaintainDACVelOL();
      EXPECT_EQ(d->LastCodeGet(), 1099) << row.gain;
      d->SetAPSRaw(308, 100, 25.0f);
      d->APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
      d->APSMaintainDACVelOL();
      EXPECT_EQ(d->LastCodeGet(), row.afterStep) << row.gain;
      d->APSMaintainDACVelOL();
      EXPECT_EQ(d->LastCodeGet(), 1099) << row.gain;
      // Written only on a change.
      EXPECT_EQ(W(), (Writes{{3, 1024}, {3, 1099}, {3, row.afterStep}, {3, 1099}})) << row.gain;
    }
    delete d;
  });
}

// The raw-offset recalibration: the bottom stop's reading -40 at its drive
// (1044, coupling 0.25: 5 counts) gives the reference -45; the new reading
// -30 at drive 1064 (10 counts) gives -40: a delta of 5 counts, kept when
// asked. The offset estimate is set aside while the two are read and is
// back afterwards. With option bit 4 the reference has no coupling: -40,
// and both readings still carry the delta of 5 before: -45 and -45, a new
// delta of 0 (not kept).
TEST_F(Rohm64305, RawOffsetRecalibration) {
  struct Row {
    uint8_t option;
    bool keep;
    int16_t reference;
    double delta, kept;
  } const rows[] = {{0x00, true, -45, 5.0, 5.0}, {0x10, false, -45, 0.0, 5.0}};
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
      d->APSCalibrationDataSet(&c);
      d->ApsSetZOffsetEst(2.0f);
      d->SetRecalibratedApsRawOffsetValue(-60, 0, 25.0f, 1064, 0, 0, row.keep);
      EXPECT_EQ(d->RecalReferenceGet(), row.reference) << int(row.option);
      EXPECT_DOUBLE_EQ(d->RawOffsetDeltaGet(), row.delta) << int(row.option);
      EXPECT_DOUBLE_EQ(d->KeptDeltaGet(), row.kept) << int(row.option);
      EXPECT_EQ(d->LastCodeGet(), 1064) << int(row.option);
      float a = 0, b = 0, e = 0;
      d->ApsGetZOffsetEst(&a, &b, &e);
      // The delta's 5 counts at 0.25 um each, and the estimate's 2 um; the
      // third less the kept part. The same without the estimate.
      EXPECT_FLOAT_EQ(a, static_cast<float>(row.delta * 0.25 + 2.0)) << int(row.option);
      EXPECT_FLOAT_EQ(e, static_cast<float>((row.delta - row.kept) * 0.25 + 2.0)) << int(row.option);
      d->ApsGetZOffsetEstBesc(&a, &b, &e);
      EXPECT_FLOAT_EQ(a, static_cast<float>(row.delta * 0.25)) << int(row.option);
      EXPECT_FLOAT_EQ(b, 0.0f) << int(row.option);
      EXPECT_FLOAT_EQ(e, static_cast<float>((row.delta - row.kept) * 0.25)) << int(row.option);
    }
    delete d;
  });
}

// The working offset's recalibrations from the charts' 1018270: +1000
// moves it (and the position of the inverse distance with it: 9842 - 1000),
// an offset beyond 0x3E800 replaces it, a relative one only keeps its
// delta; the calibrated offset, read by the optical position, stays. The
// nominal focal length 6.6 mm works both offsets again: 1693581.
TEST_F(Rohm64305, OffsetRecalibrations) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.EFL = 0x40000;
    Charts(&c);
    d->APSCalibrationDataSet(&c);
    struct Row {
      char const* what;
      int v;
      bool relative;
      int32_t working, delta, applied;
    } const rows[] = {
        {"absolute, added", 1000, false, 1019270, 0, 1000},
        {"relative", 1019770, true, 1019270, 500, 1000},
        {"absolute, replaces", 0x3E801, false, 0x3E801, 0, 1000},
        {"negative, replaces", -0x3E801, false, -0x3E801, 0, 1000},
    };
    for (Row const& row : rows) {
      d->SetRecalibratedOffsetValue(row.v, row.relative);
      EXPECT_EQ(d->WorkingOffsetGet(), row.working) << row.what;
      EXPECT_EQ(d->OffsetDeltaGet(), row.delta) << row.what;
      EXPECT_EQ(d->AppliedDeltaGet(), row.applied) << row.what;
      EXPECT_EQ(d->CalibratedOffsetGet(), 1018270) << row.what;
      // Lens control reports the working offset through the base.
      EXPECT_EQ(static_cast<CAutoFocusDevice const*>(d)->FocusOffsetGet(), row.working) << row.what;
      if (row.working == 1019270) {
        EXPECT_EQ(d->APSGetPositionFromObjectDistance(167772), 8842) << row.what;
      }
    }
    d->ApsSetRawActuatorValue(1100);
    d->UseNominalEFL();
    EXPECT_EQ(d->CalibratedOffsetGet(), 1693581);
    EXPECT_EQ(d->WorkingOffsetGet(), 1693581);
    EXPECT_EQ(d->LastCodeGet(), 1100);
    delete d;
  });
}

// The focal length at 35 C with the record's coefficient 2.55: 10 x 2.55
// x 65536 / 1000 more than 4 mm, 263815; with 1.0 set, 262799. The display
// distance 1018.5 mm x 256 against the calibrated offset: 230. The
// dynamic distortion from the optical position 261332 (x 1000 / 256):
// 1020828; builds below 0x40 (not 0x30) from the slope 0.5 and offset 0.25
// at the neutral height 25600: 12864000. The gain: 0.13678554 (or
// 0.11968735 below build 0x30) mA a code x 2.0. The drive's coupling 0.1
// below 660, 0.3 above 1900, between them on the line.
TEST_F(Rohm64305, FocalLengthDistancesGainAndCoupling) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData c = Model();
    c.EFL = 0x40000;
    c.EFL_Temp_Delta = 25.0f;
    c.eflModelTempCoe = 2.55f;
    Charts(&c);
    c.vcmSensitivityHP = 2.0f;
    c.dynamicDistortionFactor_m = 0.5f;
    c.dynamicDistortionFactor_b = 0.25f;
    c.Bz_emCoupling_n_Delta = 0.1f;
    c.Bz_emCoupling_p_Delta = 0.3f;
    d->APSCalibrationDataSet(&c);
    d->ApsTemperatureSet(35.0f);
    EXPECT_EQ(d->ApsGetEFL(), 263815);
    d->SetEFLTemperatureCoe(1.0f);
    EXPECT_EQ(d->ApsGetEFL(), 262799);
    EXPECT_EQ(d->APSGetZEstimateFromDi(260736), 230);
    EXPECT_EQ(d->APSGetOpticalFocusPosition(2560), 261332);
    EXPECT_EQ(d->ApsGetDDF(), 1020828);
    float gain = 0;
    d->APSGainGet(&gain);
    EXPECT_FLOAT_EQ(gain, 0.27357108f);
    struct {
      float code, want;
    } const couplings[] = {{500.0f, -52.4f}, {1280.0f, 51.2f}, {2000.0f, 292.8f}};
    for (auto const& row : couplings) EXPECT_NEAR(d->ApsBzCorrection(row.code), row.want, 1e-3) << row.code;
    struct {
      uint8_t build;
      int32_t ddf;
      float gain;
    } const builds[] = {{0x31, 12864000, 0.27357108f}, {0x30, 1020828, 0.27357108f}, {0x2F, 12864000, 0.2393747f}};
    for (auto const& row : builds) {
      c.cameraBuild = row.build;
      d->APSCalibrationDataSet(&c);
      d->APSGetOpticalFocusPosition(2560);
      EXPECT_EQ(d->ApsGetDDF(), row.ddf) << int(row.build);
      d->APSGainGet(&gain);
      EXPECT_FLOAT_EQ(gain, row.gain) << int(row.build);
    }
    delete d;
  });
}

// The stepped-move record (stepped moves off), the metadata sample (words
// 9 and 11 zero, 13 the gravity term: 4 counts a g at g = 0.5), the
// gravity shift of the drive thresholds with end-stop data, and the
// debug dump's labels.
TEST_F(Rohm64305, SlewRecordMetadataThresholdsAndDump) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    CAutoFocusSoftwareSlewRateConfigGet s{};
    d->SoftwareSlewRateControlConfigGet(&s, true);
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.c, 0);
    EXPECT_EQ(s.stepDelayUs, 16667u);
    EXPECT_EQ(s.secondDelayUs, 1000u);
    EXPECT_EQ(s.enable, 0);
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(s.maxStep, 255);
    d->SoftwareSlewRateControlConfigGet(&s, false);
    EXPECT_EQ(s.a, 0);
    EXPECT_EQ(s.c, 255);
    d->SoftwareSlewRateControlConfigGet(nullptr, true);
    sApsCalData c = Model();
    c.pairModel.gravityCoefficient = 4.0f;
    c.Bottom_endStop_DAC = 700;
    d->APSCalibrationDataSet(&c);
    d->ApsSetRawActuatorValue(1024);
    d->SetAPSRaw(300, 100, 25.0f);
    int z = 0;
    d->APSDeltaGetPosition(&z, 0, 0, 0.5f, false, true);
    CAutoFocusApsMetaDataSample m{};
    for (auto& w : m.word) w = 0xAAAAAAAAu;
    d->APSInternalDataGet(&m);
    EXPECT_EQ(m.word[13], 512u);
    EXPECT_EQ(m.word[9], 0u);
    EXPECT_EQ(m.word[11], 0u);
    EXPECT_EQ(m.word[8], static_cast<uint32_t>(98 * 256));
    EXPECT_EQ(m.word[6], 0xAAAAAAAAu);
    d->APSInternalDataGet(nullptr);
    // Gravity's share of the -222.5-code drive range face down moves both
    // thresholds (and the calibrated bottom 700) by -222.5.
    d->EndStopDataValidSet(true);
    d->Standby(false);
    d->UpdateZGravity(1.0f, false);
    d->UpdateZGravity(-1.0f, false);
    EXPECT_NEAR(d->BottomThresholdGet(), 700.0f - 222.5f, 1e-2);
    EXPECT_NEAR(d->TopThresholdGet(), 1900.0f - 222.5f, 1e-2);
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    std::string const dump = yomble::testing::Captured();
    for (char const* line : {"CAutoFocusROHM64305::APS Calibration Data: \n", "driver>apsCurrentBiasReg       00000000 \n",
                             "driver>afeOffsetReg            00000000 \n", "driver>afeOffsetRegC           00000000 \n",
                             "driver>afeGainReg              00000000 \n",
                             "topEndStopZDAC:                0\n", "  last z = ",
                             "  drive thresholds = 477.500000, 1677.500000, drive range = -222.500"})
      EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
    delete d;
  });
}

}  // namespace

namespace {

// The asynchronous block read: once the bus has done it, the next plain
// reading decodes the chip's block (here the lens moved by a code of 1500
// from rest), as a fresh reading does; before the trigger the old block
// stays.
TEST_F(Rohm64305, TheTriggeredReadFillsTheBlockThePlainReadingDecodes) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    short a0 = 0, b0 = 0;
    d->ApsGetRawSensorMeasurement(&a0, &b0, nullptr, true);
    d->ApsSetRawActuatorValue(1500);
    KS_delay(0, 300);
    short a = 0, b = 0;
    d->ApsGetRawSensorMeasurement(&a, &b, nullptr, false);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
    d->OisSemaphoreSet(0);
    d->APSTriggerPositionRead();
    KS_delay(0, 2);
    d->ApsGetRawSensorMeasurement(&a, &b, nullptr, false);
    EXPECT_NE(a - b, a0 - b0);
    short fa = 0, fb = 0;
    d->ApsGetRawSensorMeasurement(&fa, &fb, nullptr, true);
    EXPECT_EQ(a, fa);
    EXPECT_EQ(b, fb);
    delete d;
  });
}

}  // namespace

namespace {

// The coil-current tracker: every focus output of a move by logical
// position, a focus enable, a gravity move, parking, waking and standby
// steps it once towards 8 x the code written (up while below, down while
// above 0); the APS moves and the outputs that write nothing leave it.
TEST_F(Rohm64305, CoilCurrentTrackerStepsWithEveryFocusOutput) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64305* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    EXPECT_EQ(d->CoilCurrentTrackerGet(), 0);
    struct Step {
      char const* what;
      std::function<void()> run;
      int tracker;
    } const steps[] = {
        {"move", [&] { d->MoveToPosition(200); }, 1},
        {"move with a fraction", [&] { d->MoveToPosition(210, 3); }, 2},
        {"APS raw move", [&] { d->ApsSetRawActuatorValue(1500); }, 2},
        {"APS closed-loop move", [&] { int out = 0; d->APSMoveToPosition(25600, &out); }, 2},
        {"focus disabled at 600", [&] { d->FocusEnable(false, 600); }, 3},
        {"focus enabled (nothing written)", [&] { d->FocusEnable(true, 600); }, 3},
        {"gravity move", [&] { d->UpdateZGravity(0.0f, true); }, 4},
        {"parking from a code", [&] { uint32_t t = 0; d->InfinityToStandby(&t); }, 5},
        {"parking at rest (nothing written)", [&] { uint32_t t = 0; d->InfinityToStandby(&t); }, 5},
        {"waking to code 0", [&] { d->Standby(false); uint32_t t = 0; d->StandbyToInfinity(&t); }, 4},
        {"standby from code 0", [&] { d->Standby(true); }, 5},
    };
    for (Step const& s : steps) {
      s.run();
      EXPECT_EQ(d->CoilCurrentTrackerGet(), s.tracker) << s.what;
    }
    // At code 1 the tracker climbs to 8 and then swings about it.
    d->Standby(false);
    for (int k = 0; k < 5; ++k) d->FocusEnable(false, 0);
    ASSERT_EQ(d->CoilCurrentTrackerGet(), 0);
    int const want[] = {1, 2, 3, 4, 5, 6, 7, 8, 7, 8, 7};
    for (int w : want) {
      d->FocusEnable(false, 1);
      EXPECT_EQ(d->CoilCurrentTrackerGet(), w);
    }
    delete d;
  });
}

}  // namespace
