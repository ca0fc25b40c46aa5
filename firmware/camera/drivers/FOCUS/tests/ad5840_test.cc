// The AD5840 and AD5841 on their chip models: probe rows, both resets,
// the deprecated rules by revision, the AD5840's focus writes with their
// ringing words and the shrinking stabilisation budget, the AD5841's
// register 6, the 3- and 5-byte frames with each chip's temperature, the
// drive limits, the stops and refused records, against values worked out
// by hand.
#include "camera/af_ad5840.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/ad5842.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using Writes = std::vector<std::pair<uint8_t, uint16_t>>;
using Variant = actdev::Ad5842::Variant;

// One chip and its driver, built by the probe.
struct Bench {
  Bench(Variant v, uint16_t revision) : chip(rig.Clock(), v, revision), variant(v) { chip.Attach(rig.Bus()); }
  CAutoFocusAD5840Family* Probe(CSMBusController& smb) {
    CAutoFocusDevice* d = variant == Variant::k5840 ? CAutoFocusAD5840::IsAttached(&smb, "AD584x", nullptr, nullptr, 3)
                                                    : CAutoFocusAD5841::IsAttached(&smb, "AD584x", nullptr, nullptr, 3);
    return static_cast<CAutoFocusAD5840Family*>(d);
  }
  Writes W() {
    KS_delay(0, 2);
    return chip.RegisterWrites();
  }
  void Clear() {
    KS_delay(0, 2);
    chip.ClearRegisterWrites();
  }
  FocusRig rig;
  actdev::Ad5842 chip;
  Variant variant;
};

TEST(Ad5840Probe, Rows) {
  struct Row {
    char const* what;
    Variant chipVariant;  // the chip on the bus
    bool present;
    uint16_t revision;
    uint8_t identity;
    Variant probe;  // the driver probing
    bool found;
  } const rows[] = {
      {"AD5840", Variant::k5840, true, 2, 1, Variant::k5840, true},
      {"AD5840 probe, identity 2", Variant::k5841, true, 1, 2, Variant::k5840, false},
      {"AD5840 probe, no chip", Variant::k5840, false, 2, 1, Variant::k5840, false},
      {"AD5841", Variant::k5841, true, 1, 2, Variant::k5841, true},
      {"AD5841 probe, revision 2", Variant::k5841, true, 2, 2, Variant::k5841, false},
      {"AD5841 probe, identity 1", Variant::k5840, true, 1, 1, Variant::k5841, false},
      {"AD5841 probe, no chip", Variant::k5841, false, 1, 2, Variant::k5841, false},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Ad5842 m(rig.Clock(), row.chipVariant, row.revision, row.identity);
    if (row.present) m.Attach(rig.Bus());
    rig.With([&](CSMBusController& smb) {
      CAutoFocusDevice* d = row.probe == Variant::k5840
                                ? CAutoFocusAD5840::IsAttached(&smb, "AD584x", nullptr, nullptr, 1)
                                : CAutoFocusAD5841::IsAttached(&smb, "AD584x", nullptr, nullptr, 1);
      EXPECT_EQ(d != nullptr, row.found) << row.what;
      if (d) {
        EXPECT_EQ(d->IDGet(), row.probe == Variant::k5840 ? 0x5840u : 0x5841u);
        EXPECT_EQ(d->ChannelGet(), 1u);
      }
      // Failed probe reads are no bus errors.
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

TEST(Ad5840Reset, WriteLists) {
  {
    Bench b(Variant::k5840, 2);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(b.W(), (Writes{{0x0D, 0},      {0x02, 0x0100}, {0x02, 0},      {0x04, 0x0020}, {0x05, 0},
                               {0x06, 0},      {0x07, 0x1919}, {0x08, 0x7809}, {0x02, 0x00BF}, {0x03, 0xE003},
                               {0x04, 0x003F}, {0x09, 0xC3CA}, {0x0A, 0x0268}, {0x0B, 0},      {0x0C, 0},
                               {0x0D, 0},      {0x09, 0}}));
      delete d;
    });
  }
  {
    Bench b(Variant::k5841, 1);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(b.W(), (Writes{{0x02, 0x0100}, {0x02, 0x0080}, {0x0C, 628},    {0x08, 0x1919}, {0x09, 0x009F},
                               {0x0B, 0x0009}, {0x07, 0x8080}, {0x0D, 0x03E9}, {0x11, 0x1DE3}, {0x12, 0x1010},
                               {0x02, 0x00BF}, {0x03, 0xE003}, {0x04, 0x1000}, {0x05, 0},      {0x06, 0},
                               {0x07, 0}}));
      // Focus disabled: the hold code on register 6 at the reset's end.
      d->FocusEnable(false, 600);
      b.Clear();
      d->Reset();
      EXPECT_EQ(b.W().back(), (std::pair<uint8_t, uint16_t>{0x06, 176}));
      delete d;
    });
  }
}

// AD5840: deprecated below revision 2 (no drive); AD5841: deprecated unless
// revision 1, the drive refused only at revision 0, register 6 written only
// at revisions 0 and 1.
TEST(Ad5840Reset, DeprecatedRules) {
  struct Row {
    Variant v;
    uint16_t revision;
    bool deprecated, driven, focusOnRegister;
  } const rows[] = {
      {Variant::k5840, 0, true, false, true},  {Variant::k5840, 1, true, false, true},
      {Variant::k5840, 2, false, true, true},  {Variant::k5840, 3, false, true, true},
      {Variant::k5841, 0, true, false, true},  {Variant::k5841, 1, false, true, true},
      {Variant::k5841, 2, true, true, false},  {Variant::k5841, 5, true, true, false},
  };
  for (Row const& row : rows) {
    // The AD5841's probe wants revision 1: the part's revision changes after.
    Bench b(row.v, row.v == Variant::k5841 ? 1 : row.revision);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      b.chip.SetRegister(0x01, row.revision);
      yomble::testing::Clear();
      b.Clear();
      d->Reset();
      std::string const log = yomble::testing::Snapshot();
      EXPECT_EQ(log.find("ERROR: deprecated hardware.  This device is not supported \n") != std::string::npos,
                row.deprecated)
          << int(row.v) << " rev " << row.revision;
      // The trim write and the trigger still run.
      EXPECT_EQ(b.W().back().first, row.v == Variant::k5840 ? 0x09 : 0x07);
      b.Clear();
      d->OisSetRawActuatorValue(100, -100);
      d->Standby(false);
      d->MoveToPosition(200);
      KS_delay(0, 2);
      EXPECT_EQ(b.chip.Drives().size(), row.driven ? 1u : 0u) << int(row.v) << " rev " << row.revision;
      bool wrote = false;
      for (auto const& [reg, v] : b.W()) wrote = wrote || reg == (row.v == Variant::k5840 ? 0x0D : 0x06);
      EXPECT_EQ(wrote, row.focusOnRegister) << int(row.v) << " rev " << row.revision;
      // The current DAC changes either way.
      EXPECT_NE(d->FocusDACPositionGet(), 512);
      delete d;
    });
  }
}

TEST(Ad5840Focus, CodesRingingWordsAndBudget) {
  for (uint16_t revision : {1, 2}) {
    Bench b(Variant::k5840, revision);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      d->Standby(false);
      d->FocusDACLimitingEnable(false);
      b.Clear();
      // Limits 267..792: position 0 is DAC 267, code -490; a 245-DAC step.
      d->MoveToPosition(0);
      Writes const expect = revision == 1 ? Writes{{0x0A, 0x0368}, {0x0F, 0x00FF}, {0x0D, 0x0216}}
                                          : Writes{{0x0A, 0x0368}, {0x0D, 0x0616}};
      EXPECT_EQ(b.W(), expect) << revision;
      EXPECT_EQ(b.chip.FocusCode(), -490) << revision;
      delete d;
    });
  }
  Bench b(Variant::k5840, 2);
  b.rig.With([&](CSMBusController& smb) {
    CAutoFocusAD5840Family* d = b.Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    d->FocusDACLimitingEnable(false);
    d->FocusLimitsSet(0, 1023);
    // Standby from 700: a 188 step, mode 0x0300; from 560: 48, mode 0x0200.
    struct Row {
      uint16_t position;  // 1024 p >> 8 = 4 p
      uint16_t word;
    } const rows[] = {{175, 0x0368}, {140, 0x0268}};
    for (Row const& row : rows) {
      d->Standby(false);
      d->MoveToPosition(row.position);
      b.Clear();
      d->Standby(true);
      EXPECT_EQ(b.W().front(), (std::pair<uint8_t, uint16_t>{0x0A, row.word})) << row.position;
      EXPECT_EQ(d->FocusDACPositionGet(), 512);
    }
    // The stabilisation budget: code 0 keeps 2046, 1016 gives 1869, 1022
    // 1864, -1024 (DAC 0) 1862.
    d->Standby(false);
    struct Budget {
      uint16_t position;
      int limit;
    } const budgets[] = {{128, 2046}, {255, 1869}, {0xFFFF, 1864}, {0, 1862}};
    for (Budget const& g : budgets) {
      d->MoveToPosition(g.position);
      EXPECT_EQ(d->DriveLimitGet(), g.limit) << g.position;
    }
    // At 1864 a drive of 1023 + 1023 is scaled to 932 + 932.
    d->MoveToPosition(0xFFFF);
    d->OisMoveToPosition(51200, 0, nullptr, nullptr);
    short x = 0, y = 0;
    d->OisGetRawActuatorValue(&x, &y);
    EXPECT_EQ(x, -932);
    EXPECT_EQ(y, -932);
    KS_delay(0, 2);
    // No PWM bits in the AD5840's drive head.
    EXPECT_EQ(b.chip.DriveHeads().back() & 0xC0, 0);
    delete d;
  });
}

TEST(Ad5840Focus, WindowsAndGravity) {
  Bench b(Variant::k5840, 2);
  b.rig.With([&](CSMBusController& smb) {
    CAutoFocusAD5840Family* d = b.Probe(smb);
    ASSERT_NE(d, nullptr);
    d->Standby(false);
    // Sensitivity 2.2: m = trunc(512 / 2.2) >> 1 = 116; 267..792 -> 383..676.
    EXPECT_EQ(d->WindowLowerGet(), 383);
    EXPECT_EQ(d->WindowUpperGet(), 676);
    d->UpdateZGravity(1.0f, true);
    EXPECT_EQ(d->GravityLowerGet(), 383);
    EXPECT_EQ(d->GravityUpperGet(), 792);
    d->UpdateZGravity(-1.0f, true);
    EXPECT_EQ(d->GravityLowerGet(), 267);
    EXPECT_EQ(d->GravityUpperGet(), 676);
    // A valid start step: lower = 300 + (trunc(128 / 2.2) >> 1) = 329.
    sOisCalData c;
    d->OisCalibrationDataGet(&c);
    c.vcmStartStepDAC = 300;
    c.vcmStartStepValid = 1;
    ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
    EXPECT_EQ(d->WindowLowerGet(), 329);
    // The AD5840 has no focus disable.
    EXPECT_EQ(d->FocusEnable(false, 512), 1);
    delete d;
  });
}

TEST(Ad5840Frames, ShortAndLongWithEachChipsTemperature) {
  struct Row {
    Variant v;
    uint16_t raw;
    uint16_t celsius;
  } const rows[] = {
      {Variant::k5840, 2241, 39},  // (2241 - 1953.76) / 7.1917 = 39.94
      {Variant::k5841, 2241, 40},  // (2241 - 1948) / 7.2 = 40.69
      {Variant::k5840, 0x800, 13},
      {Variant::k5841, 0x800, 13},  // (2048 - 1948) / 7.2 = 13.9
  };
  for (Row const& row : rows) {
    Bench b(row.v, row.v == Variant::k5840 ? 2 : 1);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      b.chip.ScriptFrame(std::vector<uint8_t>{0x00, 0x50, 0x10, static_cast<uint8_t>(row.raw >> 8),
                                              static_cast<uint8_t>(row.raw)});
      short hx = 0, hy = 0;
      // A read with read true decodes the temperature and restarts the count.
      d->OisGetRawSensorMeasurement(&hx, &hy, true, nullptr, nullptr);
      EXPECT_EQ(hx, 5);
      EXPECT_EQ(hy, 16);
      uint16_t t = 0;
      d->OisTemperatureGet(&t);
      EXPECT_EQ(t, row.celsius) << int(row.v) << " " << row.raw;
      // The next 1000 short frames leave it; the 1001st is a long one.
      b.chip.ScriptFrame(std::vector<uint8_t>{0x00, 0x50, 0x10, 0x07, 0xA1});
      for (int i = 0; i < 1000; ++i) {
        d->OisTriggerPositionRead();
        KS_delay(0, 1);
        d->OisGetRawSensorMeasurement(&hx, &hy, false, nullptr, nullptr);
      }
      d->OisTemperatureGet(&t);
      EXPECT_EQ(t, row.celsius);
      d->OisTriggerPositionRead();
      KS_delay(0, 2);
      d->OisGetRawSensorMeasurement(&hx, &hy, false, nullptr, nullptr);
      d->OisTemperatureGet(&t);
      // 0x7A1 = 1953: (1953 - 1953.76) / 7.1917 -> 0; (1953 - 1948) / 7.2 -> 0.
      EXPECT_EQ(t, 0) << int(row.v);
      // No register read or write for the temperature.
      EXPECT_TRUE(b.W().empty() || b.W().back().first != 0x15);
      delete d;
    });
  }
}

TEST(Ad5840Stabilisation, DriveLimitsPositionsAndStops) {
  {
    Bench b(Variant::k5841, 1);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      // micronsToB x 2/3: 2886 and 2907; 100 um on X asks -797, -802.
      struct Row {
        bool boost;
        int dx, dy, saturated;
      } const rows[] = {{false, -682, -682, 1}, {true, -797, -802, 0}};
      for (Row const& row : rows) {
        d->DorvaneBoostEnable(row.boost);
        d->OisMoveToPosition(25600, 0, nullptr, nullptr);
        short x = 0, y = 0;
        d->OisGetRawActuatorValue(&x, &y);
        EXPECT_EQ(x, row.dx);
        EXPECT_EQ(y, row.dy);
        EXPECT_EQ(d->OisGetActuatorIsSaturated(), row.saturated);
      }
      // The type bits 4-7 choose the ARC word and the slew record's step.
      sOisCalData c;
      d->OisCalibrationDataGet(&c);
      c.focusActuatorID = 2 << 4;
      ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
      EXPECT_EQ(d->ArcWordGet(), 628);
      CAutoFocusSoftwareSlewRateConfigGet s{};
      d->SoftwareSlewRateControlConfigGet(&s, true);
      EXPECT_EQ(s.maxStep, 170);
      c.focusActuatorID = 1 << 4;
      d->OisCalibrationDataSet(&c);
      EXPECT_EQ(d->ArcWordGet(), 671);
      delete d;
    });
  }
  Bench b(Variant::k5840, 2);
  b.rig.With([&](CSMBusController& smb) {
    CAutoFocusAD5840Family* d = b.Probe(smb);
    ASSERT_NE(d, nullptr);
    // The integer hall model with the defaults: 10496 / 241 = 43 per
    // count; axes at 315 and 225 degrees: hall X 100 -> (3040, -3040).
    b.chip.ScriptFrame(std::vector<uint8_t>{0x06, 0x40, 0x00, 0x07, 0xA1});
    int x = 0, y = 0;
    d->OisGetPosition(&x, &y, true);
    EXPECT_EQ(x, 3040);
    EXPECT_EQ(y, -3040);
    // Hard stops of +-40000 are used as +-25600, video or not.
    sOisCalData c;
    d->OisCalibrationDataGet(&c);
    c.hardStopPX = c.hardStopPY = 40000;
    c.hardStopNX = c.hardStopNY = -40000;
    ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
    int s[4];
    d->OisHardStopsGet(&s[0], &s[1], &s[2], &s[3], true, false);
    EXPECT_EQ(s[0], 25600);
    EXPECT_EQ(s[1], -25600);
    EXPECT_EQ(s[3], -25600);
    // Target limiting: 40000 on X asks -1868, -1882; scaled by 1023/1868,
    // then by 1023/1030.7: -1015.4, -1023, back to (21737, 3); inside the
    // stops.
    int tx = 40000, ty = 0;
    d->OisPositionConstrained(tx, ty);
    EXPECT_EQ(tx, 21737);
    EXPECT_EQ(ty, 3);
    // A target inside the budget keeps its value, held at the stops.
    c.hardStopPX = 10000;
    ASSERT_EQ(d->OisCalibrationDataSet(&c), 0);
    tx = 20000;
    ty = -100;
    d->OisPositionConstrained(tx, ty);
    EXPECT_EQ(tx, 10000);
    EXPECT_EQ(ty, -100);
    delete d;
  });
}

TEST(Ad5840Stabilisation, RefusedRecords) {
  struct Row {
    char const* what;
    void (*bend)(sOisCalData&);
  } const rows[] = {
      {"zero emCoupling", [](sOisCalData& c) { c.emCoupling[0] = 0; }},
      {"zero hToMicrons", [](sOisCalData& c) { c.hToMicrons[1] = 0; }},
      {"zero micronsToB", [](sOisCalData& c) { c.micronsToB[0] = 0; }},
      {"equal drive angles", [](sOisCalData& c) { c.radiansFromXtoB[0] = c.radiansFromXtoB[1]; }},
  };
  for (Variant v : {Variant::k5840, Variant::k5841}) {
    Bench b(v, v == Variant::k5840 ? 2 : 1);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      sOisCalData good;
      d->OisCalibrationDataGet(&good);
      for (Row const& row : rows) {
        ASSERT_EQ(d->OisCalibrationDataSet(&good), 0) << row.what;
        sOisCalData bad = good;
        row.bend(bad);
        yomble::testing::Clear();
        EXPECT_EQ(d->OisCalibrationDataSet(&bad), 1) << row.what;
        EXPECT_NE(yomble::testing::Snapshot().find("WRN:"), std::string::npos) << row.what;
        KS_delay(0, 2);
        size_t const n = b.chip.Drives().size();
        d->OisMoveToPosition(2560, 2560, nullptr, nullptr);
        KS_delay(0, 2);
        EXPECT_EQ(b.chip.Drives().size(), n) << row.what;
      }
      EXPECT_EQ(d->OisCalibrationDataSet(nullptr), 1);
      // Host limits: refused pairs keep the old ones.
      d->FocusLimitsSet(900, 100);
      EXPECT_EQ(d->LimitsStatus(), 1);
      d->FocusLimitsSet(0, 2000);
      EXPECT_EQ(d->LimitsStatus(), 1);
      uint16_t lo = 0, hi = 0;
      d->FocusLimitsGet(&lo, &hi);
      EXPECT_EQ(hi, v == Variant::k5840 ? 792 : 1023);
      delete d;
    });
  }
}

// Destruction parks the coil through the chip's own focus write (the
// AD5840's ringing word and register 0x0D, the AD5842's register 6).
TEST(Ad5840Lifecycle, DestructionParks) {
  struct Row {
    Variant v;
    uint16_t revision;
    Writes park;
  } const rows[] = {
      {Variant::k5840, 2, {{0x0A, 0x0368}, {0x0D, 0}}},
      {Variant::k5841, 1, {{0x06, 0}}},
      {Variant::k5842, 2, {{0x06, 0x1000}}},
  };
  for (Row const& row : rows) {
    Bench b(row.v, row.revision);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5842* d =
          row.v == Variant::k5842
              ? static_cast<CAutoFocusAD5842*>(CAutoFocusAD5842::IsAttached(&smb, "AD5842", nullptr, nullptr, 0))
              : b.Probe(smb);
      ASSERT_NE(d, nullptr);
      d->Standby(false);
      d->FocusDACLimitingEnable(false);
      d->FocusLimitsSet(0, 1023);
      d->MoveToPosition(175);  // DAC 700
      b.Clear();
      delete d;
      EXPECT_EQ(b.W(), row.park) << int(row.v);
    });
  }
}

}  // namespace

namespace {

// The dumps: each chip's stabilisation block with its own additions and no
// position-system lines.
TEST(Ad5840Info, EachChipsBlock) {
  struct Row {
    Variant variant;
    uint16_t revision;
    char const* header;
    char const* has;
    char const* lacks;
  } const rows[] = {
      {Variant::k5840, 2, "CAutoFocusAD5840::Ois Calibration Data: \n", "  Limited hardStopPX/NX = ",
       "DorvaneVideo"},
      {Variant::k5841, 1, "CAutoFocusAD5841::Ois Calibration Data: \n", "  DorvaneVideo hardStopPX/NX = ",
       "Limited hardStop"},
  };
  for (Row const& row : rows) {
    Bench b(row.variant, row.revision);
    b.rig.With([&](CSMBusController& smb) {
      CAutoFocusAD5840Family* d = b.Probe(smb);
      ASSERT_NE(d, nullptr);
      yomble::testing::Clear();
      d->Info(&CLogger::Print);
      std::string const text = yomble::testing::Captured();
      EXPECT_NE(text.find(row.header), std::string::npos) << text;
      EXPECT_NE(text.find(row.has), std::string::npos) << text;
      EXPECT_NE(text.find("  Current GravityZ = -1.000000\n"), std::string::npos) << text;
      EXPECT_EQ(text.find(row.lacks), std::string::npos) << text;
      EXPECT_EQ(text.find("APS Calibration Data"), std::string::npos) << text;
      delete d;
    });
  }
}

}  // namespace

namespace {

// The AD5840's integer hall model with a record at the ends of its fields:
// the position is held at +-128000, not wrapped.
TEST(Ad5840Hall, FarRecordHoldsThePosition) {
  Bench b(Variant::k5840, 2);
  b.rig.With([&](CSMBusController& smb) {
    CAutoFocusAD5840Family* d = b.Probe(smb);
    ASSERT_NE(d, nullptr);
    sOisCalData c;
    std::memset(&c, 0, sizeof c);
    c.hToMicrons[0] = c.hToMicrons[1] = INT32_MAX;
    c.emCoupling[0] = c.emCoupling[1] = 1;
    c.micronsToB[0] = c.micronsToB[1] = 1;
    c.neutralHallPosition[0] = c.neutralHallPosition[1] = INT32_MIN;
    c.radiansFromXtoB[1] = 1.5707964f;
    c.radiansFromXtoH[1] = 1.5707964f;
    c.focusActuatorID = 1 << 5;
    d->OisCalibrationDataSet(&c);
    d->OisSetRawActuatorValue(1023, -1023);
    int x = 0, y = 0;
    d->OisGetPosition(&x, &y, false);
    EXPECT_EQ(x, 128000);
    EXPECT_EQ(y, 128000);
    delete d;
  });
}

}  // namespace
