// The AD5842 on its chip model: probe rows (no channel or rail record kept),
// the reset's writes by revision, the deprecated part, moves through the
// gravity and distance windows, the two-call park, the sensor frame and the
// coil sense, the stabilisation drive's clamps and geometry, and refused
// records and host input, against values worked out by hand.
#include "camera/af_ad5842.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/ad5842.h"
#include "camera/focus_discovery.h"
#include "focus_rig.h"

namespace {

using focus_testing::FocusRig;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;
using Variant = actdev::Ad5842::Variant;

class Ad5842 : public ::testing::Test {
 protected:
  explicit Ad5842(uint16_t revision = 2) : chip(r.Clock(), Variant::k5842, revision) {}
  CAutoFocusAD5842* Probe(CSMBusController& smb) {
    return static_cast<CAutoFocusAD5842*>(CAutoFocusAD5842::IsAttached(&smb, "AD5842", nullptr, nullptr, 1));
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
  actdev::Ad5842 chip;
};

class Ad5842Rev1 : public Ad5842 {
 protected:
  Ad5842Rev1() : Ad5842(1) {}
};

class Ad5842Rev0 : public Ad5842 {
 protected:
  Ad5842Rev0() : Ad5842(0) {}
};

bool Rail(unsigned long, sPowerRailInfo* rails) {
  for (uint16_t& l : rails->lines) l = 0xFFFF;
  rails->lines[0] = 7;
  return true;
}

TEST(Ad5842Probe, Rows) {
  struct Row {
    char const* what;
    bool present;
    uint8_t identity;
    bool found;
  } const rows[] = {
      {"identity 2", true, 2, true}, {"identity 3", true, 3, true}, {"identity 4", true, 4, true},
      {"identity 1", true, 1, false}, {"identity 5", true, 5, false}, {"no chip", false, 0, false},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Ad5842 m(rig.Clock(), Variant::k5842, 2, row.identity ? row.identity : 3);
    if (row.present) m.Attach(rig.Bus());
    FocusRailLookupSet(&Rail);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5842*>(CAutoFocusAD5842::IsAttached(&smb, "AD5842", nullptr, nullptr, 2));
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), 0x5842u);
        // The probe keeps neither the channel nor the board's rail record.
        EXPECT_EQ(d->ChannelGet(), 0xFFFFFFFFu);
        EXPECT_EQ(d->PowerRailsGet().lines[0], sPowerRailInfo::kNoLine);
        EXPECT_EQ(d->RevisionGet(), 2);
      }
      // A failed probe read is no bus error.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
    FocusRailLookupSet(nullptr);
  }
}

// Revision 2: the extended writes, afeOffsetReg to 0x08 and the trim to 0x07.
TEST_F(Ad5842, ResetRevisionTwo) {
  chip.SetRegister(0xC5, 0x1200);
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    aps.afeGainReg = 0x0E0E;
    aps.apsCurrentBiasReg = 0x0909;
    aps.afeOffsetReg = 0x0808;
    aps.oisBiasReg = 0x0A0A;
    d->APSCalibrationDataSet(&aps);
    Clear();
    EXPECT_EQ(d->Reset(), 0);
    EXPECT_EQ(W(), (Writes{{0x02, 0x0800}, {0xA0, 0xA369}, {0xB0, 0x2000}, {0xA0, 0x0000}, {0x0F, 900},
                           {0x0E, 0x0E0E}, {0x09, 0x0909}, {0x08, 0x0808}, {0x0A, 0x1B1B}, {0x0D, 0x0019},
                           {0x10, 0x1DDB}, {0x13, 0x1DE7}, {0x02, 0x05BF}, {0x16, 0x0111}, {0x04, 0x1000},
                           {0x05, 0x0000}, {0x06, 0x1000}, {0x0B, 0x0000}, {0xA0, 0xA369}, {0xE0, 0x00E5},
                           {0xC5, 0x1280}, {0xA0, 0x0000}, {0x07, 0x0000}, {0x0A, 0x0A0A}, {0x02, 0x040F}}));
    delete d;
  });
}

// Revision 1: afeOffsetReg to 0x07, the trim to 0x08, no extended writes;
// with both biases on the control word is not read back.
TEST_F(Ad5842Rev1, ResetRevisionOne) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RevisionGet(), 1);
    sOisCalData ois;
    d->OisCalibrationDataGet(&ois);
    // X is a byte: bits beyond it do not reach Y's.
    ois.hallOffsetTrim[0] = 0x0F12;
    ois.hallOffsetTrim[1] = 0x34;
    ois.hToMicrons[0] = ois.hToMicrons[1] = 256;
    ois.focusActuatorID = 1 << 5;
    ASSERT_EQ(d->OisCalibrationDataSet(&ois), 0);
    EXPECT_EQ(d->ArcWordGet(), 884);
    d->Standby(false);
    d->SetAPSBias(true);
    d->SetOISBias(true);
    Clear();
    EXPECT_EQ(d->Reset(), 0);
    EXPECT_EQ(W(), (Writes{{0x02, 0x0800}, {0x0F, 884}, {0x0E, 0}, {0x09, 0}, {0x07, 0}, {0x0A, 0x1B1B},
                           {0x0D, 0x0019}, {0x10, 0x1DDB}, {0x13, 0x1DE7}, {0x02, 0x05BF}, {0x16, 0x0111},
                           {0x04, 0x1000}, {0x05, 0x0000}, {0x06, 0x1000}, {0x0B, 0x0000}, {0x08, 0x3412},
                           {0x0A, 0}}));
    delete d;
  });
}

// Revision 0: the deprecated line; the trim, the bias clear and (focus
// disabled) the hold code still go out; drives print and send nothing.
TEST_F(Ad5842Rev0, DeprecatedPart) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->FocusEnable(false, 600);
    yomble::testing::Clear();
    Clear();
    d->Reset();
    EXPECT_EQ(W(), (Writes{{0x02, 0x0800}, {0x08, 0}, {0x0A, 0}, {0x06, 0x10B0}, {0x02, 0x0800}}));
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("ERROR: deprecated hardware.  This device is not supported \n"), std::string::npos);
    yomble::testing::Clear();
    d->OisSetRawActuatorValue(100, -100);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.Drives().empty());
    EXPECT_NE(yomble::testing::Snapshot().find("deprecated hardware"), std::string::npos);
    delete d;
  });
}

// An unreadable revision counts as an unsupported part, and its status
// comes back.
TEST_F(Ad5842, UnreadableRevision) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    chip.RegisterPort().FailReads(1);
    Clear();
    EXPECT_NE(d->Reset(), 0);
    EXPECT_EQ(d->RevisionGet(), 0);
    Writes const w = W();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), (std::pair<uint8_t, uint16_t>{0x02, 0x0800}));
    for (auto const& [reg, v] : w) EXPECT_NE(reg, 0xA0);
    delete d;
  });
}

// A failed read of 0xC5 writes nothing back to it; a failed read of the
// control word in a bias switch writes nothing and keeps the flag.
TEST_F(Ad5842, FailedReadModifyWrite) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
    chip.RegisterPort().FailReads(1);
    d->SetOISBias(true);
    EXPECT_NE(d->BiasStatus(), 0);
    KS_delay(0, 2);
    EXPECT_TRUE(chip.RegisterWrites().empty());
    // The flag stayed: the next switch reads and writes.
    d->SetOISBias(true);
    EXPECT_EQ(d->BiasStatus(), 0);
    KS_delay(0, 2);
    EXPECT_EQ(chip.RegisterWrites(), (Writes{{0x02, 0x04AF}}));
    chip.ClearRegisterWrites();
    d->SetAPSBias(true);
    KS_delay(0, 2);
    EXPECT_EQ(chip.RegisterWrites(), (Writes{{0x02, 0x05BF}}));
    chip.ClearRegisterWrites();
    d->SetOISBias(false);
    KS_delay(0, 2);
    EXPECT_EQ(chip.RegisterWrites(), (Writes{{0x02, 0x051F}}));
    delete d;
  });
}

TEST_F(Ad5842, MovesWindowsAndHold) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    Clear();
    // 255 of 0..1023: DAC 1020, code 1016 = 0x3F8 with PWM mode 2.
    EXPECT_EQ(d->MoveToPosition(255), 0);
    EXPECT_EQ(d->RequestedDACGet(), 1020);
    EXPECT_EQ(d->FocusDACPositionGet(), 1020);
    EXPECT_EQ(W(), (Writes{{0x06, 0x13F8}}));
    EXPECT_EQ(chip.FocusCode(), 1016);
    // The lens follows on virtual time.
    KS_delay(0, 50);
    EXPECT_NEAR(chip.Height(), actdev::Ad5842::kNeutralUm + 0.2 * 1016, 1.0);
    // Position 0: DAC 0, code -1023 (0x401).
    Clear();
    d->MoveToPosition(0);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1401}}));
    // Positions past 255 are held at the top.
    Clear();
    d->MoveToPosition(0xFFFF);
    EXPECT_EQ(d->RequestedDACGet(), 1023);
    EXPECT_EQ(W(), (Writes{{0x06, 0x13FE}}));
    // Focus disabled with hold 512: code 0, the position still stored.
    d->FocusEnable(false, 512);
    Clear();
    d->MoveToPosition(200);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1000}}));
    EXPECT_EQ(d->CurrentPositionGet(), 200);
    delete d;
  });
}

TEST_F(Ad5842, GravityAndDistanceWindows) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    // The distance window: f 4 mm (no EFL), an object at 100 mm gives
    // v = 400/96 = 4.16667 mm, delta 0.16667 mm; sensitivity 8.9 um/mA:
    // margin = trunc((1020 - 166.67 - 0) 0.5 + 0.5) = 427, window 427..596.
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    aps.vcmSensitivity = 8.9f;
    d->APSCalibrationDataSet(&aps);
    d->FocusPeaksSet(0, 1020);
    d->NearestDistanceSet(100.0f);
    d->FocusDACLimitingEnable(true);
    EXPECT_EQ(d->WindowLowerGet(), 427);
    EXPECT_EQ(d->WindowUpperGet(), 596);
    // Peaks 0 and 247: margin trunc((247 - 166.67) 0.5 + 0.5) = 40, the
    // window 40..983.
    d->FocusPeaksSet(0, 247);
    EXPECT_EQ(d->WindowLowerGet(), 40);
    EXPECT_EQ(d->WindowUpperGet(), 983);
    // (w + n)/2 + g (w - n)/2 at each end; gravity held at -1..+1.
    struct Row {
      float g;
      uint16_t lo, hi;
    } const rows[] = {{1.0f, 40, 1023}, {-1.0f, 0, 983}, {0.0f, 20, 1003}, {5.0f, 40, 1023}, {-3.0f, 0, 983}};
    for (Row const& row : rows) {
      d->UpdateZGravity(row.g, false);
      EXPECT_EQ(d->GravityLowerGet(), row.lo) << row.g;
      EXPECT_EQ(d->GravityUpperGet(), row.hi) << row.g;
    }
    // NaN changes nothing.
    d->UpdateZGravity(NAN, true);
    EXPECT_EQ(d->GravityLowerGet(), 0);
    // Peaks 0 and 812: margin trunc((812 - 166.67) 0.5 + 0.5) = 323, the
    // window 323..700; face down (-1) the gravity window is 0..700, and
    // 255 asks for 1020 and sends 700 (code 376).
    d->FocusPeaksSet(0, 812);
    d->UpdateZGravity(1.0f, false);
    d->UpdateZGravity(-1.0f, false);
    ASSERT_EQ(d->GravityUpperGet(), 700);
    Clear();
    d->MoveToPosition(255);
    EXPECT_EQ(d->RequestedDACGet(), 1020);
    EXPECT_EQ(d->FocusDACPositionGet(), 700);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1000 | 376}}));
    delete d;
  });
}

// The gravity windows about the distance window 40..980 (limits 0..1020):
// -1 gives 0..980, +1 gives 40..1020; the new window re-clamps and writes
// the code when applied.
TEST_F(Ad5842, GravityWindowEnds) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    aps.vcmSensitivity = 8.9f;
    d->APSCalibrationDataSet(&aps);
    // Limits 0..1020 and margin 40 give the window 40..980.
    d->FocusLimitsSet(0, 1020);
    d->FocusPeaksSet(0, 247);
    d->NearestDistanceSet(100.0f);
    d->FocusDACLimitingEnable(true);
    ASSERT_EQ(d->WindowLowerGet(), 40);
    ASSERT_EQ(d->WindowUpperGet(), 980);
    d->MoveToPosition(255);  // 1021 x 255 >> 8 = 1017, inside 0..1020
    d->UpdateZGravity(1.0f, true);
    EXPECT_EQ(d->GravityLowerGet(), 40);
    EXPECT_EQ(d->GravityUpperGet(), 1020);
    EXPECT_EQ(d->FocusDACPositionGet(), 1017);
    d->UpdateZGravity(-1.0f, true);
    EXPECT_EQ(d->GravityLowerGet(), 0);
    EXPECT_EQ(d->GravityUpperGet(), 980);
    KS_delay(0, 2);
    EXPECT_EQ(d->FocusDACPositionGet(), 980);
    EXPECT_EQ(chip.FocusCode(), 2 * 980 - 1024);
    // The same gravity again changes nothing; focus disabled neither.
    Clear();
    d->UpdateZGravity(-1.0f, true);
    EXPECT_TRUE(W().empty());
    d->FocusEnable(false, 512);
    Clear();
    d->UpdateZGravity(1.0f, true);
    EXPECT_TRUE(W().empty());
    delete d;
  });
}

TEST_F(Ad5842, TwoCallParkAndWake) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    d->MoveToPosition(175);  // 1024 x 175 >> 8 = 700
    ASSERT_EQ(d->FocusDACPositionGet(), 700);
    Clear();
    uint32_t delay = 0;
    // From 700: code 0 out, no standby yet.
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1000}}));
    EXPECT_FALSE(d->StandbyStateGet());
    // The second call enters standby and writes nothing.
    Clear();
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_TRUE(d->StandbyStateGet());
    EXPECT_TRUE(W().empty());
    // Waking: towards the lower limit, then done.
    Clear();
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(d->FocusDACPositionGet(), 0);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1401}}));
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    delete d;
  });
}

// Host-given limits, holds and drive codes: refused or held, nothing lost.
TEST_F(Ad5842, MalformedInput) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    d->FocusLimitsSet(100, 900);
    struct Limits {
      uint16_t lo, hi;
      int status;
    } const limits[] = {{600, 500, 1}, {0, 1024, 1}, {0xFFFF, 0xFFFF, 1}, {5, 5, 0}, {100, 900, 0}};
    for (Limits const& l : limits) {
      d->FocusLimitsSet(l.lo, l.hi);
      EXPECT_EQ(d->LimitsStatus(), l.status) << l.lo << ".." << l.hi;
      uint16_t lo = 0, hi = 0;
      d->FocusLimitsGet(&lo, &hi);
      if (l.status == 0) {
        EXPECT_EQ(lo, l.lo);
        EXPECT_EQ(hi, l.hi);
      } else {
        EXPECT_LE(lo, hi);
        EXPECT_LE(hi, 1023);
      }
    }
    struct Raw {
      short in;
      int code;
    } const raws[] = {{5000, 1023}, {-5000, -1023}, {1023, 1023}, {-1024, -1023}};
    for (Raw const& raw : raws) {
      d->ApsSetRawActuatorValue(raw.in);
      EXPECT_EQ(d->LastCodeGet(), raw.code);
      d->OisSetRawActuatorValue(raw.in, static_cast<short>(-raw.in));
      short x = 0, y = 0;
      d->OisGetRawActuatorValue(&x, &y);
      EXPECT_EQ(x, raw.code);
      EXPECT_EQ(y, -raw.code);
    }
    KS_delay(0, 2);
    auto const drives = chip.Drives();
    ASSERT_EQ(drives.size(), 4u);
    EXPECT_EQ(drives[0], (std::pair<int, int>{1023, -1023}));
    // A hold beyond 10 bits is held at 1023.
    d->FocusEnable(false, 0xFFFF);
    KS_delay(0, 2);
    EXPECT_EQ(chip.FocusCode(), 1022);
    d->SoftwareSlewRateControlConfigGet(nullptr, true);
    EXPECT_EQ(d->OisCalibrationDataGet(nullptr), 1);
    EXPECT_EQ(d->OisCalibrationDataSet(nullptr), 1);
    delete d;
  });
}

TEST_F(Ad5842, FrameAndCoilSense) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    // Hall X 0x7FF, Hall Y 0x801, West 0x800, East 0x005.
    chip.ScriptFrame(std::vector<uint8_t>{0x7F, 0xF8, 0x01, 0x80, 0x00, 0x05});
    short hx = 0, hy = 0, w = 0, e = 0;
    d->OisGetRawSensorMeasurement(&hx, &hy, true, &w, &e);
    EXPECT_EQ(hx, 2047);
    EXPECT_EQ(hy, -2047);
    EXPECT_EQ(w, -2048);
    EXPECT_EQ(e, 5);
    // Only one of w, e: neither is written.
    short w2 = 77;
    d->OisGetRawSensorMeasurement(&hx, &hy, false, &w2, nullptr);
    EXPECT_EQ(w2, 77);
    // The coil sense: read true reads it and restarts the count; then
    // exactly once every 1001 calls with read false.
    unsigned const before = chip.CoilReads();
    d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
    EXPECT_EQ(chip.CoilReads(), before + 1);
    for (int i = 0; i < 1000; ++i) d->OisGetRawSensorMeasurement(&hx, &hy, false, nullptr, nullptr);
    EXPECT_EQ(chip.CoilReads(), before + 1);
    d->OisGetRawSensorMeasurement(&hx, &hy, false, nullptr, nullptr);
    EXPECT_EQ(chip.CoilReads(), before + 2);
    // 0x0800: R = trunc((4096/4095 / 14.389051) 1000 65536) = 4555686; with
    // coil_res 17792 (69.5 ohm) and 25 C: T = 1641759 (25.05 C).
    EXPECT_EQ(d->CoilResistanceGet(), 4555686);
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    aps.coil_res = 17792;
    aps.coil_init_temp = 25 * 256;
    d->APSCalibrationDataSet(&aps);
    d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
    int res = 0, temp = 0;
    d->ApsGetCoilTemp(&res, &temp);
    EXPECT_EQ(res, 4555686);
    EXPECT_EQ(temp, 1641759);
    // A failed frame read keeps the last frame; a failed coil read the
    // last coil values.
    chip.StreamPort().FailReads(1);
    chip.RegisterPort().FailReads(1);
    d->OisGetRawSensorMeasurement(&hx, &hy, true, &w, &e);
    EXPECT_EQ(w, -2048);
    EXPECT_EQ(hx, 2047);
    d->ApsGetCoilTemp(&res, &temp);
    EXPECT_EQ(res, 4555686);
    // SetAPSRaw writes the West and East fields and the temperature.
    d->SetAPSRaw(-5, 1234, 40.7f);
    d->OisGetRawSensorMeasurement(&hx, &hy, false, &w, &e);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(e, 1234);
    EXPECT_EQ(hx, 2047);
    uint16_t t = 0;
    d->OisTemperatureGet(&t);
    EXPECT_EQ(t, 40);
    delete d;
  });
}

// Default geometry: drive axes 135 and 225 degrees, D = -256,
// micronsToB 4330/4361.
TEST_F(Ad5842, StabilisationDrive) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    struct Row {
      int x, y;
      bool boost;
      int dx, dy;
      int saturated;
    } const rows[] = {
        {256, 0, false, -11, -12, 0},         {25600, 0, false, -784, -784, 1},
        {25600, 0, true, -1023, -1023, 1},    {25600, 25600, false, 0, -784, 1},
        {-25600, -25600, true, 0, 1023, 1},   {0, 0, false, 0, 0, 0},
    };
    for (Row const& row : rows) {
      d->DorvaneBoostEnable(row.boost);
      int ox = 0, oy = 0;
      d->OisMoveToPosition(row.x, row.y, &ox, &oy);
      short x = 0, y = 0;
      d->OisGetRawActuatorValue(&x, &y);
      EXPECT_EQ(x, row.dx) << row.x << "," << row.y;
      EXPECT_EQ(y, row.dy) << row.x << "," << row.y;
      EXPECT_LE(std::abs(x) + std::abs(y), 2046);
      EXPECT_EQ(d->OisGetActuatorIsSaturated(), row.saturated) << row.x << "," << row.y;
    }
    // The outputs of 1 um: trunc((cos Bx (-11)/4330 + cos By (-12)/4361) 65536) = 245 and 9.
    d->DorvaneBoostEnable(false);
    int ox = 0, oy = 0;
    d->OisMoveToPosition(256, 0, &ox, &oy);
    EXPECT_EQ(ox, 245);
    EXPECT_EQ(oy, 9);
    // The drive frame: PWM 2 in bits 6-7, X -11 = 0x7F5, Y -12 = 0x7F4.
    KS_delay(0, 2);
    EXPECT_EQ(chip.Drives().back(), (std::pair<int, int>{-11, -12}));
    EXPECT_EQ(chip.DriveHeads().back(), 0x80 | 7 << 3 | 7);
    delete d;
  });
}

TEST_F(Ad5842, RefusedCalibrationRecords) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sOisCalData good;
    d->OisCalibrationDataGet(&good);
    good.hToMicrons[0] = good.hToMicrons[1] = 256;
    good.focusActuatorID = 2 << 5;
    struct Row {
      char const* what;
      void (*bend)(sOisCalData&);
    } const rows[] = {
        {"zero emCoupling", [](sOisCalData& c) { c.emCoupling[1] = 0; }},
        {"zero hToMicrons", [](sOisCalData& c) { c.hToMicrons[0] = 0; }},
        {"zero micronsToB", [](sOisCalData& c) { c.micronsToB[1] = 0; }},
        {"equal drive angles", [](sOisCalData& c) { c.radiansFromXtoB[1] = c.radiansFromXtoB[0]; }},
        {"opposite drive angles", [](sOisCalData& c) { c.radiansFromXtoB[1] = c.radiansFromXtoB[0] + 3.14159265f; }},
        {"NaN angle", [](sOisCalData& c) { c.radiansFromXtoH[0] = NAN; }},
    };
    for (Row const& row : rows) {
      ASSERT_EQ(d->OisCalibrationDataSet(&good), 0);
      sOisCalData bad = good;
      row.bend(bad);
      yomble::testing::Clear();
      KS_delay(0, 2);
      size_t const drives = chip.Drives().size();
      EXPECT_EQ(d->OisCalibrationDataSet(&bad), 1) << row.what;
      EXPECT_NE(yomble::testing::Snapshot().find("WRN:"), std::string::npos) << row.what;
      EXPECT_FALSE(d->StabilisationDrivenGet());
      d->OisMoveToPosition(25600, 0, nullptr, nullptr);
      KS_delay(0, 2);
      EXPECT_EQ(chip.Drives().size(), drives) << row.what;
      // The stored record is the good one.
      sOisCalData now;
      d->OisCalibrationDataGet(&now);
      EXPECT_EQ(std::memcmp(&now, &good, sizeof now), 0) << row.what;
    }
    // Under the new hall method (flags bit 3) the couplings divide
    // nothing: zero couplings are taken and drive.
    {
      sOisCalData fresh = good;
      fresh.flags |= 0x08;
      fresh.emCoupling[0] = fresh.emCoupling[1] = 0;
      KS_delay(0, 2);
      size_t const drives = chip.Drives().size();
      EXPECT_EQ(d->OisCalibrationDataSet(&fresh), 0);
      EXPECT_TRUE(d->StabilisationDrivenGet());
      d->OisMoveToPosition(25600, 0, nullptr, nullptr);
      KS_delay(0, 2);
      EXPECT_GT(chip.Drives().size(), drives);
      // Its zero scale is refused as under the old method.
      fresh.hToMicrons[1] = 0;
      EXPECT_EQ(d->OisCalibrationDataSet(&fresh), 1);
      EXPECT_FALSE(d->StabilisationDrivenGet());
    }
    // A good record drives again; an unknown actuator type gives ARC 0.
    good.focusActuatorID = 3 << 5;
    yomble::testing::Clear();
    EXPECT_EQ(d->OisCalibrationDataSet(&good), 0);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5842: Invalid Actuator\n"), std::string::npos);
    EXPECT_EQ(d->ArcWordGet(), 0);
    EXPECT_TRUE(d->StabilisationDrivenGet());
    // Video stops: 210 um at most, 35 um inside; then limited to 23040.
    good.hardStopPX = 60000;
    good.hardStopNX = -30000;
    good.hardStopPY = 20000;
    good.hardStopNY = -60000;
    d->OisCalibrationDataSet(&good);
    int s[4];
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, true);
    EXPECT_EQ(s[0], 53760 - 8960);
    EXPECT_EQ(s[1], -30000 + 8960);
    EXPECT_EQ(s[2], 20000 - 8960);
    EXPECT_EQ(s[3], -53760 + 8960);
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, false);
    EXPECT_EQ(s[0], 23040);
    EXPECT_EQ(s[3], -23040);
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], false, false);
    EXPECT_EQ(s[0], 60000);
    delete d;
  });
}

TEST_F(Ad5842, StabilisationPositionSaturates) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sOisCalData c;
    d->OisCalibrationDataGet(&c);
    c.flags = 0x08;  // the new method
    c.hToMicrons[0] = c.hToMicrons[1] = 256 * 256;  // 256 counts an um
    c.emCoupling[0] = c.emCoupling[1] = 0x10000;
    c.radiansFromXtoH[0] = 0.0f;
    c.radiansFromXtoH[1] = static_cast<float>(M_PI / 2);
    ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
    chip.ScriptFrame(std::vector<uint8_t>{0x7F, 0xF8, 0x01, 0, 0, 0});
    int x = 0, y = 0;
    d->OisGetPosition(&x, &y, true);
    EXPECT_EQ(x, 128000);
    EXPECT_EQ(y, -128000);
    // A small reading: X 2 counts -> 2 x 256 = 512.
    chip.ScriptFrame(std::vector<uint8_t>{0x00, 0x20, 0x00, 0, 0, 0});
    d->OisGetPosition(&x, &y, true);
    EXPECT_EQ(x, 512);
    EXPECT_EQ(y, 0);
    delete d;
  });
}

TEST_F(Ad5842, ArcBiasPwmAndStart) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    Clear();
    EXPECT_EQ(d->Start(), 0);
    EXPECT_EQ(W(), (Writes{{0x03, 0x0703}}));
    // ARC in standby: only the flag.
    Clear();
    d->ARCOnOff(false);
    EXPECT_TRUE(W().empty());
    d->Standby(false);
    d->ARCOnOff(true);
    d->ARCOnOff(true);
    d->FocusARCControlSet(0x12345);
    d->ARCOnOff(false);
    EXPECT_EQ(W(), (Writes{{0x0F, 900}, {0x0F, 0}}));
    EXPECT_EQ(d->ArcWordGet(), 0x2345);
    Clear();
    d->ApsSetRawActuatorValue(-3);
    d->SetPWM(1, 3);
    // -3 = 0x7FD with PWM 3; register 4 with X 0 and PWM 1.
    EXPECT_EQ(W(), (Writes{{0x06, 0x17FD}, {0x06, 0x1FFD}, {0x04, 0x0800}}));
    CAutoFocusSoftwareSlewRateConfigGet c{};
    d->SoftwareSlewRateControlConfigGet(&c, true);
    EXPECT_EQ(c.a, 255);
    EXPECT_EQ(c.stepDelayUs, 16667u);
    EXPECT_EQ(c.c, 0);
    EXPECT_EQ(c.maxStep, 255);
    delete d;
  });
}

TEST_F(Ad5842, OpticsAndOffsets) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    struct Nominal {
      uint8_t module;
      int32_t efl;
      int nominal;
    } const nominals[] = {{0x1A, 0, 432537}, {0x18, 0, 393216}, {0x00, 0, 262144}, {0x18, 300000, 300000}};
    for (Nominal const& n : nominals) {
      aps.cameraModule = n.module;
      aps.EFL = n.efl;
      d->APSCalibrationDataSet(&aps);
      EXPECT_EQ(d->GetNominalEFL(), n.nominal) << int(n.module);
    }
    // 4 mm, c 0.004392: trunc((4 + 16 / 0.004392) 0.1) << 8 = 364 << 8.
    aps.cameraModule = 0;
    aps.EFL = 0;
    aps.aps_EFL = 262144.0f;
    aps.aps_EFL_Model_T = 25.0f;
    d->APSCalibrationDataSet(&aps);
    float c = 0;
    int h = 0;
    d->GetHyperFocalObjectDistance(262144, &c, &h);
    EXPECT_FLOAT_EQ(c, 0.004392f);
    EXPECT_EQ(h, 93184);
    d->GetHyperFocalObjectDistance(262144, nullptr, nullptr);
    // At the model's temperature the EFL is the record's; 10 C above it
    // 262144 + 10 x 1.07 x 65.536 = 262845.
    d->SetAPSRaw(0, 0, 25.0f);
    EXPECT_EQ(d->ApsGetEFL(), 262144);
    // An image distance at the focal length: the largest distance; at
    // twice it: 1 / (256/262144 - 256/524288) x 0.1 = 204.
    EXPECT_EQ(d->APSGetObjectDistance(262144), INT32_MAX);
    EXPECT_EQ(d->APSGetObjectDistance(524288), 204);
    EXPECT_EQ(d->APSGetObjectDistance(0), 0);  // no image distance: none
    // An object at the focal length (4 mm: 64 x 10 x 65536 in the
    // argument's units) has no image: the position of image distance 0,
    // never a saturated one.
    EXPECT_EQ(d->APSGetPositionFromObjectDistance(41943040), -d->PflOffsetGet());
    d->SetAPSRaw(0, 0, 35.0f);
    EXPECT_EQ(d->ApsGetEFL(), 262845);
    // The system's focus offset: beyond 256000 it replaces, else it adds.
    d->SetRecalibratedOffsetValue(300000, false);
    EXPECT_EQ(d->PflOffsetGet(), 300000);
    d->SetRecalibratedOffsetValue(1000, false);
    EXPECT_EQ(d->PflOffsetGet(), 301000);
    EXPECT_EQ(d->PflCorrectionGet(), 1000);
    d->SetRecalibratedOffsetValue(5000, true);
    EXPECT_EQ(d->ZOffsetGet(), 5000 - 301000);
    // The optical position from the offset: (301000 + 1000) x 0.256.
    EXPECT_EQ(d->APSGetOpticalFocusPosition(1000), 77312);
    delete d;
  });
}

TEST_F(Ad5842, OpenLoopAndClosedLoopMoves) {
  chip.Attach(r.Bus());
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5842* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData aps;
    std::memset(&aps, 0, sizeof aps);
    aps.vcmSensitivity = 8.9f;  // one code per um
    d->APSCalibrationDataSet(&aps);
    // Face down (-1) the lens rests 2 x 43 um up: 100 um + 86 um asks 100
    // codes: DAC 562, drive 100 um, position 562 x 256 / 1024 = 140.
    Clear();
    int drive = 0;
    d->APSMoveToPositionOL(100 * 256 + 2 * 11008, &drive);
    // The drive back through the record's float 8.9f (8.8999996): 25599.
    EXPECT_EQ(drive, 25599);
    EXPECT_EQ(d->FocusDACPositionGet(), 562);
    EXPECT_EQ(d->CurrentPositionGet(), 140);
    EXPECT_EQ(W(), (Writes{{0x06, 0x1064}}));
    // The same code again: nothing sent; the velocity path without a gain
    // is the open loop.
    Clear();
    d->APSMoveToPositionVelOL(100 * 256 + 2 * 11008, &drive);
    EXPECT_TRUE(W().empty());
    // Far beyond: held at 1023.
    d->APSMoveToPositionOL(INT32_MAX, &drive);
    EXPECT_EQ(d->LastCodeGet(), 1023);
    EXPECT_EQ(d->CurrentPositionGet(), 255);
    // The closed loop writes every time: -2 um -> code -2 (0x7FE).
    Clear();
    d->APSMoveToPosition(-512, &drive);
    d->APSMoveToPosition(-512, &drive);
    EXPECT_EQ(W(), (Writes{{0x06, 0x17FE}, {0x06, 0x17FE}}));
    EXPECT_EQ(drive, -511);
    delete d;
  });
}

}  // namespace
