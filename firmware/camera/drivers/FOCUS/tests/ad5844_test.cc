// The AD5844 on its chip model: probe rows, the reset's write order, the
// start, moves to codes and their plant, gravity windows, parking, limits,
// ringing control, revisions, failing transfers; the position frame, the
// velocity-smoothed open loop, the stabilisation clamps and the object
// distance against values worked out by hand.
#include "camera/af_ad5844.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::RefusingBus;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

class Ad5844 : public ::testing::Test {
 protected:
  Ad5844() : chip(r.Clock()) {}
  void Attach() { chip.Attach(r.Bus()); }
  CAutoFocusAD5844* Probe(CSMBusController& smb) {
    auto* d = CAutoFocusAD5844::IsAttached(&smb, "AD5844", nullptr, nullptr, 1);
    return static_cast<CAutoFocusAD5844*>(d);
  }
  // A record with a module outside both groups, EFL 4 mm, 1 um a code,
  // the infinity end 20 codes above zero current and 100 Hz resonance.
  static sApsCalData Calibration() {
    sApsCalData c;
    std::memset(&c, 0, sizeof c);
    c.cameraModule = 7;
    c.EFL = 0x40000;
    c.vcmSensitivity = 6.8233333f;
    c.aps_vcm_c_mAum[0] = static_cast<float>(20.0 / 6.8233333);
    c.APS_Lin_C1 = 1.0f;
    c.afResFreq = 100.0f;
    c.eflModelTempCoe = 1.07f;
    return c;
  }
  // What reached the chip: queued writes move on the bus after their
  // trigger returns, so the bus is given two ticks first.
  Writes W() {
    KS_delay(0, 2);
    return chip.RegisterWrites();
  }
  void Clear() {
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
  }
  int Code() {
    KS_delay(0, 2);
    return chip.FocusCode();
  }
  FocusRig r;
  actdev::Ad5844 chip;
};


TEST_F(Ad5844, ProbeResetInWriteOrderAndStart) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->IDGet(), 0x5844u);
    EXPECT_EQ(d->BaseAddressGet(), 0x3C);
    EXPECT_EQ(d->ChannelGet(), 1u);
    EXPECT_EQ(d->RevisionGet(), 2);
    Writes const w = W();
    Writes const head = {{0x02, 0x0800}, {0x56, 0xD7FF}, {0x06, 0x1000}, {0x04, 0x1000}, {0x05, 0x0000},
                         {0x02, 0x07BF}, {0xFF, 0x0000}, {0x04, 0x1000}, {0x05, 0x0000}, {0x06, 0x1000},
                         {0x0E, 0x0A02}, {0x0F, 0x040F}, {0x10, 0x0018}, {0x13, 0x75D5}, {0x16, 0x73E5},
                         {0x19, 0x0111}, {0x0C, 0x2121}, {0x0D, 0x0C0C}, {0x11, 0x06E4}, {0x0B, 0x0000},
                         {0x12, 0x019F}, {0x0A, 0x0000}, {0x1B, 0x0204}, {0x1B, 0x0000}, {0x55, 0x0006}};
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(Writes(w.begin(), w.begin() + static_cast<long>(head.size())), head);
    // The coefficient images: scaling, decoupling and interaction words,
    // six notches of five words (disabled, c0 = 1.0), three gain triples
    // (61830, 390719) each ended by 0x00 <- 0, then the sensor scale and
    // the loop control.
    size_t k = head.size();
    for (uint8_t reg = 0x1C; reg <= 0x27; ++reg) EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{reg, 0}));
    for (uint8_t reg = 0x44; reg <= 0x46; ++reg) EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{reg, 0}));
    for (uint8_t first : {0x2B, 0x30, 0x38, 0x3D, 0x4A, 0x4F}) {
      EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{first, 0x4000}));
      for (int i = 1; i < 5; ++i) EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{uint8_t(first + i), 0}));
    }
    for (uint8_t first : {0x28, 0x35, 0x47}) {
      EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{first, 0x1E30}));
      EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{uint8_t(first + 1), 0xBEC7}));
      EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{uint8_t(first + 2), 0xC0E0}));
      EXPECT_EQ(w[k++], (std::pair<uint8_t, uint16_t>{0x00, 0x0000}));
    }
    EXPECT_EQ(Writes(w.begin() + static_cast<long>(k), w.end()), (Writes{{0x42, 0}, {0x43, 0x0005}, {0x54, 0x0006}}));
    // Start: 0x03 <- 0x00E3, the chip comes up.
    Clear();
    EXPECT_EQ(d->Start(), 0);
    EXPECT_EQ(W(), (Writes{{0x03, 0x00E3}}));
    EXPECT_TRUE(chip.Started());
    EXPECT_EQ(smb.ErrorCount(), 0u);
    // A chip that never comes up: status 1 and the line.
    chip.StayInactive(true);
    yomble::testing::Clear();
    d->DbgLevelSet(10);
    EXPECT_EQ(d->Start(), 1);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5844 device inactive after 2 tries"), std::string::npos);
    delete d;
  });
}

TEST(Ad5844Probe, Rows) {
  struct Row {
    char const* what;
    uint8_t base;       // 0: no chip
    uint16_t identity;  // register 0
    bool found;
    uint8_t address;
    bool triesAlt;
  } const rows[] = {
      {"at 0x3C", 0x3C, 0x0005, true, 0x3C, false},
      {"wrong identity at 0x3C, 0x1C not tried", 0x3C, 0x0004, false, 0, false},
      {"only at 0x1C", 0x1C, 0x0005, true, 0x1C, true},
      {"wrong identity at 0x1C", 0x1C, 0x0007, false, 0, true},
      {"no chip", 0, 0, false, 0, true},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Ad5844 m(rig.Clock(), row.base ? row.base : 0x3C);
    if (row.base) m.Attach(rig.Bus());
    m.SetRegister(0x00, row.identity);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(&smb, "AD5844", nullptr, nullptr, 0));
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->BaseAddressGet(), row.address) << row.what;
      }
      bool alt = false;
      for (auto const& t : rig.Bus().Transfers()) alt = alt || t.address == 0x1C;
      EXPECT_EQ(alt, row.triesAlt) << row.what;
      // Failed probe reads are no bus errors.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

TEST_F(Ad5844, MovesGravityAndParking) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    Clear();
    // 255 with limits 0..2047: code 2040, signed 1016 = 0x3F8 on 0x06
    // (PWM mode 2 in bit 11); the step selects ringing mode 3 first.
    EXPECT_EQ(d->MoveToPosition(255), 0);
    EXPECT_EQ(d->FocusDACPositionGet(), 2040);
    EXPECT_EQ(W(), (Writes{{0x12, 0x039F}, {0x06, 0x13F8}}));
    EXPECT_EQ(Code(), 1016);
    // The lens follows its plant: after 20 ms it is within 1% of its rest.
    double const rest = actdev::Ad5844::kNeutralUm + actdev::Ad5844::kUmPerCode * 1016;
    uint64_t const t0 = r.Clock()();
    KS_delay(0, 20);
    double const tau = 4e6;
    EXPECT_NEAR(chip.Height(), rest + (85.0 - rest) * std::exp(-static_cast<double>(r.Clock()() - t0) / tau),
                0.05 * std::fabs(rest - 85.0));
    // The same code again queues nothing.
    Clear();
    EXPECT_EQ(d->MoveToPosition(255), 0);
    EXPECT_TRUE(W().empty());
    // Position 0: code 0, signed -1023 written as 0x401.
    EXPECT_EQ(d->MoveToPosition(0), 0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{0x06, 0x1401}));
    // Gravity windows from the focus-distance limits (hand-worked: infinity
    // MAX 1044, macro MAX 1814 for a 100 mm near limit and peaks 0/400).
    sApsCalData const cal = Calibration();
    d->MinimumFocusDistanceSet(100.0f);
    d->FocusPeaksSet(0, 400);
    d->APSCalibrationDataSet(&cal);
    EXPECT_EQ(d->ApsCalibrationStatus(), 0);
    EXPECT_EQ(d->ArcPeriodGet(), 0x43);
    EXPECT_EQ(d->InfinityMaxGet(), 1044);
    EXPECT_EQ(d->MacroMaxGet(), 1814);
    struct G {
      float g;
      uint16_t inf, mac;
    } const windows[] = {{1.0f, 1044, 2047}, {-1.0f, 0, 1814}, {0.0f, 522, 1930}, {3.0f, 1044, 2047}};
    for (G const& w : windows) {
      d->UpdateZGravity(w.g, false);
      EXPECT_EQ(d->InfinityGravityGet(), w.inf) << w.g;
      EXPECT_EQ(d->MacroGravityGet(), w.mac) << w.g;
    }
    // +1 with the target at 0: re-clamped to 1044 (signed 20) and written.
    d->UpdateZGravity(-1.0f, false);
    Clear();
    EXPECT_EQ(d->UpdateZGravity(1.0f, true), 0);
    EXPECT_EQ(d->FocusDACPositionGet(), 1044);
    EXPECT_EQ(Code(), 20);
    // The override: 128/256 = 0.5 whatever the motion says.
    EXPECT_EQ(d->FocusGravityZOverride(true, 128), 0);
    d->UpdateZGravity(-1.0f, false);
    EXPECT_FLOAT_EQ(d->CurrentGravityGet(), 0.5f);
    EXPECT_EQ(d->FocusGravityZOverride(true, 300), 1);
    d->FocusGravityZOverride(false, 0);
    // With focus disabled gravity changes nothing.
    d->FocusEnable(false, 512);
    uint16_t const inf = d->InfinityGravityGet();
    d->UpdateZGravity(-1.0f, true);
    EXPECT_EQ(d->InfinityGravityGet(), inf);
    d->FocusEnable(true, 0);
    // Parking: code 0 and 33,333,000 ns, then standby on the second call.
    d->UpdateZGravity(1.0f, false);
    d->MoveToPosition(255);
    uint32_t delay = 0;
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(Code(), 0);
    EXPECT_FALSE(d->StandbyStateGet());
    EXPECT_EQ(d->InfinityToStandby(&delay), 1);
    EXPECT_TRUE(d->StandbyStateGet());
    EXPECT_EQ(d->StandbyToInfinity(&delay), 0);
    EXPECT_EQ(delay, 33333000u);
    EXPECT_EQ(d->StandbyToInfinity(&delay), 1);
    delete d;
  });
}

// A wide module's macro end with the macro limit mode on, when less than
// 15 um of travel is left above its macro peak: 85 codes below the top
// (2047 - 85), where the focus-distance limit alone would leave 2047 -
// (2040 - 167).
TEST_F(Ad5844, TheMacroLimitModeKeepsAWideModules85CodesBelowTheTop) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    sApsCalData cal = Calibration();
    cal.cameraModule = 13;
    d->MinimumFocusDistanceSet(100.0f);
    d->FocusPeaksSet(0, 2040);
    d->APSCalibrationDataSet(&cal);
    d->FocusMacroLimitingMode(0);
    EXPECT_EQ(d->MacroMaxGet(), 2047 - 1873);
    d->FocusMacroLimitingMode(1);
    EXPECT_EQ(d->MacroMaxGet(), 2047 - 85);
    delete d;
  });
}

TEST_F(Ad5844, LimitsMappingAndRinging) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->NativeDacUnitsGet(), 11);
    EXPECT_EQ(d->SettlingTimeGet(), 30000u);
    uint16_t lo = 0, hi = 0, units = 0;
    d->FocusLimitsSet(512, 1023);
    d->NativeFocusLimitsGet(&lo, &hi, &units);
    EXPECT_EQ(lo, 1024);
    EXPECT_EQ(hi, 2046);
    EXPECT_EQ(units, 11);
    // Refused limits keep the old ones.
    struct L {
      uint16_t min, max;
      bool native;
    } const refused[] = {{900, 800, true}, {0, 2048, true}, {0, 1024, false}, {600, 100, false}};
    for (L const& l : refused) {
      if (l.native)
        d->NativeFocusLimitsSet(l.min, l.max);
      else
        d->FocusLimitsSet(l.min, l.max);
      EXPECT_EQ(d->LimitsStatus(), 1) << l.min << ".." << l.max;
      d->NativeFocusLimitsGet(&lo, &hi, &units);
      EXPECT_EQ(lo, 1024);
      EXPECT_EQ(hi, 2046);
    }
    d->NativeFocusLimitsSet(0, 2047);
    EXPECT_EQ(d->LimitsStatus(), 0);
    // Ringing modes by step size; a fractional move writes the period alone.
    struct A {
      short step;
      uint16_t word;
    } const steps[] = {{3, 0x019F}, {5, 0x029F}, {8, 0x039F}, {-6, 0x029F}};
    for (A const& a : steps) EXPECT_EQ(d->UpdateARCControl(100, short(100 + a.step), 0x019F), a.word) << a.step;
    // No step: the word stays whatever its mode (a repeated code sends nothing).
    EXPECT_EQ(d->UpdateARCControl(100, 100, 0x039F), 0x039F);
    d->Standby(false);
    d->MoveToPosition(100);
    Clear();
    d->MoveToPosition(101, 0x8000);
    Writes const frac = W();
    ASSERT_FALSE(frac.empty());
    EXPECT_EQ(frac.front(), (std::pair<uint8_t, uint16_t>{0x12, 0x009F})) << frac.size();
    // Mode set and ringing off while active.
    Clear();
    EXPECT_EQ(d->ARCModeSet(2), 0);
    EXPECT_EQ(W(), (Writes{{0x12, 0x039F}}));
    EXPECT_EQ(d->ARCOnOff(false), 0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{0x12, 0x0000}));
    EXPECT_EQ(d->ARCOnOff(true), 0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{0x12, 0x019F}));
    // Off again while off, after a word with mode bits was stored: the chip
    // gets no mode bits (ringing control stays off).
    EXPECT_EQ(d->ARCOnOff(false), 0);
    EXPECT_EQ(d->FocusARCControlSet(0x0197), 0);
    Clear();
    EXPECT_EQ(d->ARCOnOff(false), 0);
    EXPECT_EQ(W(), (Writes{{0x12, 0x0000}}));
    // Slew record, both directions.
    CAutoFocusSoftwareSlewRateConfigGet up{}, down{};
    d->SoftwareSlewRateControlConfigGet(&up, true);
    d->SoftwareSlewRateControlConfigGet(&down, false);
    EXPECT_EQ(up.a, 255);
    EXPECT_EQ(down.a, 0);
    EXPECT_EQ(up.stepDelayUs, 16667u);
    EXPECT_EQ(up.c, 0);
    EXPECT_EQ(down.c, 255);
    EXPECT_EQ(up.enable, 1);
    EXPECT_EQ(up.maxStep, 255);
    // Focal lengths by module, hyperfocal circles.
    EXPECT_EQ(d->GetNominalEFL(), 278528);
    float c = 0;
    int h = 0;
    d->GetHyperFocalObjectDistance(278528, &c, &h);
    EXPECT_FLOAT_EQ(c, 0.00504f);
    EXPECT_EQ(h, static_cast<int>((4.25 + 4.25 * 4.25 / 0.00504f) * 0.1) << 8);
    delete d;
  });
}

// New drive modes go out at once: the focus drive register with the last
// focus code and the focus mode from bit 11, the X drive register with
// the last X code (11 bits, negative codes as their low 11 bits) and the
// stabilisation mode.
TEST_F(Ad5844, PwmModesRewriteBothDriveRegisters) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    d->OisSetRawActuatorValue(-99, 5);
    d->ApsSetRawActuatorValue(-7);
    Clear();
    d->SetPWM(1, 2);
    EXPECT_EQ(W(), (Writes{{0x06, 0x17F9}, {0x04, 0x0F9D}}));
    // Only the mode bits are kept.
    Clear();
    d->SetPWM(static_cast<signed char>(-3), 6);
    EXPECT_EQ(W(), (Writes{{0x06, 0x17F9}, {0x04, 0x0F9D}}));
    // The control block: loop configuration with the Hall swap, the three
    // drive registers with the last codes (11 bits) and their modes, then
    // the control word with thermal shutdown on, and off.
    d->OisSetRawActuatorValue(-99, -5);
    Clear();
    yomble::testing::Clear();
    EXPECT_EQ(d->ControlRegSet(), 0);
    EXPECT_NE(yomble::testing::Captured().find("AD5844: ControlRegSet Sending control reg\n"), std::string::npos);
    EXPECT_EQ(W(), (Writes{{0x56, 0xD7FF}, {0x06, 0x17F9}, {0x04, 0x0F9D}, {0x05, 0x07FB}, {0x02, 0x07BF}}));
    d->ThermalShutdownEnableSet(false);
    Clear();
    EXPECT_EQ(d->ControlRegSet(), 0);
    EXPECT_EQ(W().back(), (std::pair<uint8_t, uint16_t>{0x02, 0x05BF}));
    delete d;
  });
}

// The status register's bit 6 is the thermal shutdown, logged with the
// register's value; the dump's limit lines.
TEST_F(Ad5844, ThermalStatusAndDump) {
  Attach();
  r.With([&](CSMBusController& smb) {
    CAutoFocusAD5844* d = Probe(smb);
    ASSERT_NE(d, nullptr);
    struct Row {
      uint16_t status;
      int shutDown;
      char const* line;
    } const rows[] = {{0x0040, 1, "AD5844: GetThermalShutdownStatus Status 0x40\n"},
                      {0x00BF, 0, "AD5844: GetThermalShutdownStatus Status 0xbf\n"}};
    for (Row const& row : rows) {
      chip.SetRegister(0xFF, row.status);
      yomble::testing::Clear();
      EXPECT_EQ(d->GetThermalShutdownStatus(nullptr), row.shutDown) << row.status;
      EXPECT_NE(yomble::testing::Captured().find(row.line), std::string::npos) << yomble::testing::Captured();
    }
    // Reversed limits are refused and said so.
    d->DbgLevelSet(10);
    yomble::testing::Clear();
    d->NativeFocusLimitsSet(900, 800);
    EXPECT_NE(yomble::testing::Captured().find("AD5844: NativeFocusLimitsSet: limits 900..800 refused\n"),
              std::string::npos)
        << yomble::testing::Captured();
    // Face down (g = -1) over 0..2047 without limiting: positions at or
    // beyond 255 map to 255, the others to themselves.
    EXPECT_EQ(d->DoZtoOLMapping(300), 255);
    EXPECT_EQ(d->DoZtoOLMapping(254), 254);
    EXPECT_EQ(d->DoZtoOLMapping(0), 0);
    d->NativeFocusLimitsSet(100, 2000);
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "  minHWPos = 100, maxHWPos = 2000, maxHWPosLimited = 2000\n",
             "  deltaInf/deltaMac MAX = 100, 2000\n",
             "  deltaInf/deltaMac actual = 100, 2000\n",
             "  gravity Z = -1.000000, override 0\n",
             "  bEnableFocusDACLimiting = 1, macroLimitingMode = 1\n",
             "  revision = 0x0002, ARC word = 0x019f\n",
             "  Top End-Stop = 115200, Bottom End-Stop = -25600\n",
             "  linear_zLin_BottomLin = 0, linear_zLin_TopLin = 0\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    delete d;
  });
}

TEST(Ad5844Revision, ZeroSkipsTheConfigurationAndRefusesDrives) {
  // Revision 0: the configuration block is skipped, the trim, the inner
  // loop and the bias still go out; drive writes are refused.
  {
    FocusRig rig;
    actdev::Ad5844 old(rig.Clock(), 0x3C, 0x0000);
    old.Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(&smb, "AD5844", nullptr, nullptr, 0));
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(d->Deprecated());
      EXPECT_NE(yomble::testing::Snapshot().find("ERROR: deprecated hardware.  This device is not supported \n"),
                std::string::npos);
      bool fixed = false, trim = false, loop = false;
      for (auto const& [reg, value] : old.RegisterWrites()) {
        fixed = fixed || reg == 0x0E;
        trim = trim || reg == 0x0A;
        loop = loop || reg == 0x1B;
      }
      EXPECT_FALSE(fixed);
      EXPECT_TRUE(trim);
      EXPECT_TRUE(loop);
      EXPECT_EQ(d->OisDacWrite(100, 100, true), 0);
      EXPECT_TRUE(old.Drives().empty());
      delete d;
    });
  }
}

TEST_F(Ad5844, FailingTransfers) {
  Attach();
  r.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new RefusingBus("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    // A revision that cannot be read: an unsupported part, and the reset
    // reports the failure.
    chip.RegisterPort().FailReads(40);
    auto* d = new CAutoFocusAD5844("AD5844", nullptr, smb, 0x3C, false);
    EXPECT_TRUE(d->Deprecated());
    EXPECT_NE(d->Reset(), 0);
    chip.RegisterPort().FailReads(0);
    EXPECT_EQ(d->Reset(), 0);
    EXPECT_FALSE(d->Deprecated());
    d->Standby(false);
    d->ArcActiveSet(false);
    // A focus write the bus refuses: the failure comes back, the last code
    // stays, and the same move is sent again.
    smb->refuse = 1;
    d->DbgLevelSet(10);
    yomble::testing::Clear();
    EXPECT_EQ(d->MoveToPosition(200), 3);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5844: ApsDACWrite: AF_CODE I2C enqueue fail, dac 576 PWMMode 2"),
              std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(d->LastCodeGet(), 0);
    EXPECT_EQ(d->MoveToPosition(200), 0);
    EXPECT_EQ(d->LastCodeGet(), 1600 - 1024);
    EXPECT_EQ(Code(), 1600 - 1024);
    // Reset and Start report the first failing write.
    smb->refuse = 1;
    EXPECT_EQ(d->Reset(), 3);
    smb->refuse = 1;
    EXPECT_EQ(d->Start(), 3);
    // A closing of the focus loop whose read-back fails writes nothing.
    smb->refuse = 0;
    EXPECT_EQ(d->ApsInnerLoopClose(true), 1);  // not enabled yet
    EXPECT_EQ(d->ApsInnerLoopEnable(true), 0);
    W();
    chip.RegisterPort().FailReads(40);
    Clear();
    EXPECT_NE(d->ApsInnerLoopClose(true), 0);
    EXPECT_FALSE(d->ApsLoopClosed());
    chip.RegisterPort().FailReads(0);
    EXPECT_TRUE(W().empty());
    EXPECT_EQ(d->ApsInnerLoopClose(true), 0);
    EXPECT_TRUE(d->ApsLoopClosed());
    // With the loop closed a refused mode write is said and the position
    // write still goes.
    smb->refuse = 1;
    yomble::testing::Clear();
    d->SetPWM(2, 2);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5844: ApsDACWrite: PWMMode 2 I2C enqueue fail"), std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(d->ApsInnerLoopEnable(false), 1);  // closed: refused
    delete d;
    delete smb;
  });
}

// A stabilisation drive the bus refuses is said, in open and closed loop,
// and the last codes stay.
TEST_F(Ad5844, RefusedStabilisationWritesAreSaid) {
  Attach();
  r.rig.Run([&] {
    yomble::testing::CaptureLogger();
    auto* smb = new RefusingBus("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    auto* d = new CAutoFocusAD5844("AD5844", nullptr, smb, 0x3C, false);
    d->DbgLevelSet(10);
    d->Standby(false);
    sOisCalData c;
    std::memset(&c, 0, sizeof c);
    c.micronsToB[0] = c.micronsToB[1] = 256;
    c.hToMicrons[0] = c.hToMicrons[1] = 256 * 256;
    c.radiansFromXtoH[1] = c.radiansFromXtoB[1] = static_cast<float>(M_PI / 2);
    c.signHx[0] = c.signHx[1] = 1;
    c.hardStopPX = c.hardStopPY = 0xE000;
    c.hardStopNX = c.hardStopNY = -0xE000;
    ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
    smb->refuseFrames = 1;
    yomble::testing::Clear();
    d->OisSetRawActuatorValue(100, 0);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5844: OisSetRawActuatorValue: Dac write failed!\n"),
              std::string::npos)
        << yomble::testing::Snapshot();
    short x = 1, y = 1;
    d->OisGetRawActuatorValue(&x, &y);
    EXPECT_EQ(x, 0);
    ASSERT_EQ(d->OisInnerLoopEnable(true), 0);
    ASSERT_EQ(d->OisInnerLoopClose(true), 0);
    smb->refuseFrames = 1;
    yomble::testing::Clear();
    d->OisMoveToPosition(50 * 256, 0, nullptr, nullptr);
    EXPECT_NE(yomble::testing::Snapshot().find("AD5844: OisMoveToPosition: Dac write failed!\n"), std::string::npos)
        << yomble::testing::Snapshot();
    delete d;
    delete smb;
  });
}

TEST_F(Ad5844, DummyBusStartsWithNoTraffic) {
  // On a bus the board does not use: Start answers 0 and moves nothing.
  r.With([&](CSMBusController&) {
    CSMBusControllerDummy dummy("SmbDummy", nullptr);
    auto* d = new CAutoFocusAD5844("AD5844", nullptr, &dummy, 0x3C, false);
    r.Bus().ClearTransfers();
    EXPECT_EQ(d->Start(), 0);
    EXPECT_TRUE(r.Bus().Transfers().empty());
    delete d;
  });
}

}  // namespace
