// The ROHM64241, ROHM64742, ROHM64290 and ROHM64293 open-loop drivers on
// the word chip models: probes by kind, the 64241's parking walk, the
// 64742's pre-write rule, the 64290's end-zone slew, windows and parking,
// the 64293's words, walks and delays, against values worked out by hand.
#include "camera/af_rohm_open_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actuator_devices/open_loop.h"
#include "camera/af_ad5844.h"
#include "capture.h"
#include "focus_rig.h"
#include "yomble/logger.h"

namespace {

using focus_testing::FocusRig;
using focus_testing::Kind;
using Words = std::vector<uint16_t>;

class RohmOpenLoop : public ::testing::Test {
 protected:
  RohmOpenLoop() : chip(r.Clock()) { chip.Attach(r.Bus()); }
  Words Sent() {
    KS_delay(0, 2);
    return chip.Words();
  }
  size_t Mark() {
    KS_delay(0, 2);
    return chip.Words().size();
  }
  Words Since(size_t mark) {
    Words const w = Sent();
    return Words(w.begin() + static_cast<long>(mark), w.end());
  }
  FocusRig r;
  actdev::RohmOpenLoop chip;
};

TEST(RohmOpenLoopProbe, KindsAndAbsentChips) {
  using Probe = CAutoFocusDevice* (*)(CSMBusController*, char const*, CObject*, sCImageSensorInfo const*,
                                      unsigned long);
  struct Row {
    char const* what;
    Probe probe;
    int16_t kind;
    bool present;
    uint32_t id;  // 0: none
  } const rows[] = {
      {"64241 any", &CAutoFocusROHM64241::IsAttached, -1, true, 0x64241},
      {"64241 kind 2", &CAutoFocusROHM64241::IsAttached, 2, true, 0x64241},
      {"64241 kind 6", &CAutoFocusROHM64241::IsAttached, 6, true, 0},
      {"64241 absent", &CAutoFocusROHM64241::IsAttached, -1, false, 0},
      {"64742 kind 6", &CAutoFocusROHM64742::IsAttached, 6, true, 0x64742},
      {"64742 kind 2", &CAutoFocusROHM64742::IsAttached, 2, true, 0},
      {"64290 IMX149 pairing", &CAutoFocusROHM64290IMX149::IsAttached, 0x17, true, 0x64290},
      {"64290 IMX149 any", &CAutoFocusROHM64290IMX149::IsAttached, -1, true, 0},
      {"64290 OV5690 pairing", &CAutoFocusROHM64290OV5690::IsAttached, 0x27, true, 0x64290},
      {"64290 OV5690 other pairing", &CAutoFocusROHM64290OV5690::IsAttached, 0x17, true, 0},
      {"64290 OV5690 absent", &CAutoFocusROHM64290OV5690::IsAttached, 0x27, false, 0},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::RohmOpenLoop m(rig.Clock());
    if (row.present) m.Attach(rig.Bus());
    sCImageSensorInfo const info = Kind(row.kind);
    rig.With([&](CSMBusController& smb) {
      CAutoFocusDevice* d = row.probe(&smb, "AF", nullptr, &info, 1);
      EXPECT_EQ(d ? d->IDGet() : 0u, row.id) << row.what;
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      delete d;
    });
  }
}

TEST_F(RohmOpenLoop, Rohm64241ParksInSteps) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64241 d("AF", nullptr, &smb);
    size_t m = Mark();
    d.Standby(false);
    EXPECT_EQ(Since(m), (Words{0xCC3B, 0xD401, 0xDC02, 0xE421}));
    // Limits 0..255: position p is DAC p; the mode flag selects 0xC400.
    d.FocusLimitsSet(0, 255);
    m = Mark();
    d.MoveToPosition(5);
    EXPECT_EQ(Since(m), (Words{0xC405}));
    // From 5 with step 2: 3, 1, then standby at 0.
    uint32_t delay = 0;
    m = Mark();
    EXPECT_EQ(d.InfinityToStandby(&delay), 0);
    EXPECT_EQ(d.CodeGet(), 3);
    EXPECT_EQ(d.InfinityToStandby(&delay), 0);
    EXPECT_EQ(d.CodeGet(), 1);
    EXPECT_EQ(d.InfinityToStandby(&delay), 1);
    EXPECT_EQ(d.CodeGet(), 0);
    EXPECT_TRUE(d.StandbyStateGet());
    EXPECT_EQ(delay, 1000000u);
    EXPECT_EQ(Since(m), (Words{0xC003, 0xC001, 0x4000}));
    KS_delay(0, 2);
    EXPECT_TRUE(chip.Standby());
  });
}

TEST_F(RohmOpenLoop, Rohm64742PreWriteOnlyBeyondSixteenCodes) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64742 d("AF", nullptr, &smb);
    d.Standby(false);
    d.FocusLimitsSet(0, 1023);  // position p is DAC 4p
    struct Move {
      uint16_t position;
      bool preWrite;
      uint32_t pre;
      uint16_t word;
    } const moves[] = {
        {4, false, 0, 0xC010},                // 16 codes
        {8, false, 0, 0xC020},                // 16 codes
        {13, true, 0xCC1002, 0xC834},         // 20 codes
        {100, true, 0xCC0408, 0xC990},        // 348 codes
        {132, true, 0xCC1002, 0xCA10},        // 128 codes
        {165, true, 0xCC0408, 0xCA94},        // 132 codes
    };
    for (Move const& mv : moves) {
      KS_delay(0, 2);
      chip.ClearLog();
      d.MoveToPosition(mv.position);
      KS_delay(0, 2);
      std::vector<actdev::Chip::Message> const log = chip.Log();
      ASSERT_EQ(log.size(), mv.preWrite ? 2u : 1u) << mv.position;
      if (mv.preWrite) {
        EXPECT_EQ(log[0].bytes, (std::vector<uint8_t>{uint8_t(mv.pre >> 16), uint8_t(mv.pre >> 8), uint8_t(mv.pre)}))
            << mv.position;
      }
      EXPECT_EQ(log.back().bytes, (std::vector<uint8_t>{uint8_t(mv.word >> 8), uint8_t(mv.word)})) << mv.position;
    }
    // Without the mode flag, no pre-write whatever the jump.
    d.SlewRateControlSet(0);
    size_t const m = Mark();
    d.MoveToPosition(200);
    EXPECT_EQ(Since(m), (Words{0xC320}));
    // Waking walks up by 3 to the lower limit (48 steps of 1 ms for 96).
    d.FocusLimitsSet(96, 496);
    d.Standby(true);
    EXPECT_EQ(d.StandbyToInfinityDelayGet(), 48000000u);
  });
}

TEST_F(RohmOpenLoop, Rohm64290EndZoneSlewWindowsAndParking) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64290OV5690 d("AF", nullptr, &smb);
    EXPECT_EQ(d.ModeWordGet(), 4);
    // Leaving standby sends the five set-up pairs at once.
    size_t const setUp = Mark();
    d.Standby(false);
    EXPECT_EQ(Since(setUp), (Words{0xCC3A, 0xD401, 0xDC02, 0xF401, 0xE421}));
    EXPECT_FALSE(d.StandbyStateGet());
    // From logical 100 (DAC 96 + 400 x 100 / 255 = 252), requests for 10:
    // 51, 31, 11, 10 (DAC 176, 144, 113, 111).
    d.MoveToPosition(100);
    EXPECT_EQ(d.CodeGet(), 252);
    size_t const m = Mark();
    for (uint16_t expect : {51, 31, 11, 10}) {
      d.MoveToPosition(10);
      EXPECT_EQ(d.CurrentPositionGet(), expect);
    }
    EXPECT_EQ(Since(m), (Words{0xC4B0, 0xC490, 0xC471, 0xC46F}));
    // Parking walks down by 20 codes a millisecond, then stands by.
    uint32_t delay = 0;
    EXPECT_EQ(d.InfinityToStandby(&delay), 1);
    EXPECT_EQ(d.CodeGet(), 0);
    EXPECT_TRUE(d.StandbyStateGet());
    EXPECT_EQ(delay, 1000000u);
    EXPECT_EQ(d.InfinityToStandbyDelayGet(), 33333000u);
    Words const w = Sent();
    EXPECT_EQ(Words(w.end() - 6, w.end()), (Words{0xC45B, 0xC447, 0xC433, 0xC41F, 0xC40B, 0xC400}));
  });
}

// The pairings' characterisation in the dump: ringing control on in
// mode 4, 5.44 um a mA, the chart distances 2000 and 100 mm, and the
// native limits as the infinity and macro drives; the IMX149 pairing
// names its DAC limiting when found.
TEST(Rohm64290Pairing, DumpAndProbeLine) {
  FocusRig rig;
  actdev::RohmOpenLoop m(rig.Clock());
  m.Attach(rig.Bus());
  sCImageSensorInfo const info = Kind(0x17);
  rig.With([&](CSMBusController& smb) {
    yomble::testing::Clear();
    CAutoFocusDevice* d = CAutoFocusROHM64290IMX149::IsAttached(&smb, "AF", nullptr, &info, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(yomble::testing::Captured().find("CAutoFocusROHM64290IMX149::IsAttached: 1\n"), std::string::npos);
    d->NativeFocusLimitsSet(100, 900);
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    std::string const text = yomble::testing::Captured();
    for (char const* line : {
             "  enableISRC     = 0x01\n",
             "  ISRC mode      = 0x04\n",
             "  sensitivity    = 5.440000 um/mA\n",
             "  sfr chart distance inf, macro: 2000.000000, 100.000000\n",
             "  inf down, macro up:            100, 900\n",
             "  peak inf down, macro up:       100, 900\n",
         }) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    d->FocusISRCEnableSet(false);
    yomble::testing::Clear();
    d->Info(&CLogger::Print);
    EXPECT_NE(yomble::testing::Captured().find("  enableISRC     = 0x00\n  ISRC mode      = 0x00\n"), std::string::npos);
    delete d;
  });
}

TEST_F(RohmOpenLoop, Rohm64290DacLimitingAndGravity) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64290IMX149 d("AF", nullptr, &smb);
    // 40 um / 0.09775 mA a code / 5.44 um a mA = 75 codes at each end.
    EXPECT_EQ(d.WindowLowerGet(), 171);
    EXPECT_EQ(d.WindowUpperGet(), 421);
    // The window follows gravity only while the device is active.
    d.UpdateZGravity(1.0f, false);
    EXPECT_EQ(d.GravityLowerGet(), 96);
    d.Standby(false);
    struct G {
      float g;
      uint16_t lower, upper;
    } const rows[] = {{1.0f, 171, 496}, {-1.0f, 96, 421}, {0.0f, 133, 458}};
    for (G const& g : rows) {
      d.UpdateZGravity(g.g, false);
      EXPECT_EQ(d.GravityLowerGet(), g.lower) << g.g;
      EXPECT_EQ(d.GravityUpperGet(), g.upper) << g.g;
    }
    // Refused limits keep the old ones.
    for (auto [mn, mx] : {std::pair<uint16_t, uint16_t>{500, 100}, {0, 2000}}) {
      d.FocusLimitsSet(mn, mx);
      EXPECT_EQ(d.WindowLowerGet(), 171);
      EXPECT_EQ(d.WindowUpperGet(), 421);
    }
  });
}

// The logical scale spans the gravity window, whatever window DAC limiting
// narrowed it from: both ends of the scale reach both ends of the window
// at every gravity (IMX149 pairing, 75 codes of limiting).
TEST_F(RohmOpenLoop, Rohm64290LogicalScaleSpansTheGravityWindow) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64290IMX149 d("AF", nullptr, &smb);
    d.Standby(false);
    struct G {
      float g;
      uint16_t lower, upper;
    } const rows[] = {{1.0f, 171, 496}, {-1.0f, 96, 421}, {0.0f, 133, 458}};
    for (G const& g : rows) {
      d.UpdateZGravity(g.g, false);
      for (uint16_t end : {255, 0}) {
        // The end zones let a few calls through before the end is reached.
        for (int i = 0; i < 16 && d.CurrentPositionGet() != end; ++i) d.MoveToPosition(end);
        ASSERT_EQ(d.CurrentPositionGet(), end) << g.g;
        uint16_t const want = end ? g.upper : g.lower;
        EXPECT_EQ(d.CodeGet(), want) << g.g << " " << end;
        EXPECT_EQ(Sent().back(), 0xC400u | want) << g.g << " " << end;
      }
    }
  });
}

// Both pairings give the closed-loop chips' stepped-move record (one step
// of 16667 us, no stepped moves) with the largest step 0xAA, whatever the
// ringing control; the base's soft-step record is not theirs.
TEST_F(RohmOpenLoop, Rohm64290SlewRecordOfBothPairings) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64290IMX149 imx("AF", nullptr, &smb);
    CAutoFocusROHM64290OV5690 ov("AF", nullptr, &smb);
    for (CAutoFocusROHM64290* d : {static_cast<CAutoFocusROHM64290*>(&imx), static_cast<CAutoFocusROHM64290*>(&ov)}) {
      for (bool isrc : {true, false}) {
        d->FocusISRCEnableSet(isrc);
        for (bool forward : {true, false}) {
          CAutoFocusSoftwareSlewRateConfigGet g{};
          d->SoftwareSlewRateControlConfigGet(&g, forward);
          EXPECT_EQ(g.a, forward ? 255 : 0);
          EXPECT_EQ(g.b, 1);
          EXPECT_EQ(g.stepDelayUs, 16667);
          EXPECT_EQ(g.c, forward ? 0 : 255);
          EXPECT_EQ(g.d, 1);
          EXPECT_EQ(g.secondDelayUs, 1000);
          EXPECT_EQ(g.enable, 0);
          EXPECT_EQ(g.flag, 1);
          EXPECT_EQ(g.maxStep, 0xAA) << d->IDGet() << isrc << forward;
          EXPECT_EQ(g.extra, 0);
        }
      }
      d->SoftwareSlewRateControlConfigGet(nullptr, true);
    }
  });
}

}  // namespace

namespace {

TEST(Rohm64293Probe, IdentityKindsAndAbsentChips) {
  struct Row {
    char const* what;
    int16_t kind;
    bool present, other;  // other: a plain word chip that answers no identity
    uint32_t id;
    bool isrc;
  } const rows[] = {
      {"kind 0x47", 0x47, true, false, 0x64293, false}, {"kind 0x57", 0x57, true, false, 0x64293, true},
      {"any", -1, true, false, 0x64293, false},         {"kind 2", 2, true, false, 0, false},
      {"absent", 0x47, false, false, 0, false},         {"another chip", 0x47, false, true, 0, false},
  };
  for (Row const& row : rows) {
    FocusRig rig;
    actdev::Rohm64293 m(rig.Clock());
    actdev::RohmOpenLoop plain(rig.Clock());
    if (row.present) m.Attach(rig.Bus());
    if (row.other) plain.Attach(rig.Bus());
    sCImageSensorInfo const info = Kind(row.kind);
    rig.With([&](CSMBusController& smb) {
      auto* d = static_cast<CAutoFocusROHM64293*>(CAutoFocusROHM64293::IsAttached(&smb, "AF", nullptr, &info, 1));
      EXPECT_EQ(d ? d->IDGet() : 0u, row.id) << row.what;
      EXPECT_EQ(smb.ErrorCount(), 0u) << row.what;
      if (d) {
        // 0x57: ISRC (mode 4), reference 0x80; 0x47: 0x60.
        EXPECT_EQ(d->ModeWordGet(), row.isrc ? 4u : 0u) << row.what;
        EXPECT_EQ(d->ReferenceGet(), row.isrc ? 0x80u : 0x60u) << row.what;
      }
      delete d;
    });
  }
}

class Rohm64293 : public ::testing::Test {
 protected:
  Rohm64293() : chip(r.Clock()) { chip.Attach(r.Bus()); }
  Words Since(size_t mark) {
    KS_delay(0, 2);
    Words const w = chip.Words();
    return Words(w.begin() + static_cast<long>(mark), w.end());
  }
  size_t Mark() {
    KS_delay(0, 2);
    return chip.Words().size();
  }
  FocusRig r;
  actdev::Rohm64293 chip;
};

// Waking at 80 Hz: (80 x 20 / 100 - 9 + 0.5) = 7.5, code 7: 0xE002 | 7 << 3 =
// 0xE03A; the reference 0x60 as 0xD860; then 0xF821. Logical 128 over
// 132..732: 132 + (601 x 128 >> 8) = 432 = 0x1B0, drive 0xD1B0; with the
// fraction 0x8000: 132 + (601 x 128.5 >> 0) / 256 = 433 (0xD1B1). Standing
// by from there: the standby code 0x60 x 4 = 0x180 as a drive (0xD180),
// then 0x5180. Waking walks to the lower limit by 2 a call (384 -> 382 ...
// 132) and parks back by 2; with ISRC each is one step and the delays are
// 33,333,000 ns, else (132 / 2) x 1 ms = 66 ms.
TEST_F(Rohm64293, WordsWalksAndDelays) {
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64293 d("AF", nullptr, &smb);
    size_t m = Mark();
    EXPECT_EQ(d.Standby(false), 0);
    EXPECT_EQ(Since(m), (Words{0xE03A, 0xD860, 0xF821}));
    m = Mark();
    EXPECT_EQ(d.MoveToPosition(128), 0);
    d.MoveToPosition(128, 0x8000);
    EXPECT_EQ(Since(m), (Words{0xD1B0, 0xD1B1}));
    EXPECT_EQ(chip.Mode(), 0);
    EXPECT_EQ(chip.Code(), 0x1B1);
    m = Mark();
    EXPECT_EQ(d.Standby(true), 0);
    EXPECT_EQ(Since(m), (Words{0xD180, 0x5180}));
    EXPECT_TRUE(chip.Standby());
    // Standing by again writes the standby word only.
    m = Mark();
    EXPECT_EQ(d.Standby(true), 0);
    EXPECT_EQ(Since(m), (Words{0x5180}));
    EXPECT_EQ(d.StandbyToInfinityDelayGet(), 66000000u);
    EXPECT_EQ(d.InfinityToStandbyDelayGet(), 66000000u);
    d.Standby(false);
    uint32_t delay = 0;
    int calls = 0;
    // One step a call, the caller waiting the delay between them.
    while (d.StandbyToInfinity(&delay) == 0) ++calls, KS_delay(0, 1);
    EXPECT_EQ(calls, (384 - 132) / 2);
    EXPECT_EQ(delay, 1000000u);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Code(), 132);
    calls = 0;
    while (d.InfinityToStandby(&delay) == 0) ++calls, KS_delay(0, 1);
    EXPECT_EQ(calls, (384 - 132) / 2 - 1);  // the last step answers 1
    KS_delay(0, 2);
    EXPECT_EQ(chip.Code(), 0x180);
    EXPECT_TRUE(d.InfinityToStandby(&delay));  // at the standby code: stands by
    Mark();
    EXPECT_TRUE(chip.Standby());
    // ISRC: mode 4 in the words, one step each way, the fixed delays.
    EXPECT_EQ(d.FocusISRCEnableSet(true), 0);
    d.Standby(false);
    m = Mark();
    EXPECT_EQ(d.StandbyToInfinity(&delay), 0);
    EXPECT_EQ(d.StandbyToInfinity(&delay), 1);
    EXPECT_EQ(d.InfinityToStandby(&delay), 1);
    EXPECT_EQ(Since(m), (Words{0xD484, 0xD580}));
    EXPECT_EQ(chip.Mode(), 4);
    EXPECT_EQ(d.StandbyToInfinityDelayGet(), 33333000u);
    // The raw drive: held to 0..1023, written only when it changes; no
    // position sensor.
    m = Mark();
    d.ApsSetRawActuatorValue(-5);
    d.ApsSetRawActuatorValue(2000);
    d.ApsSetRawActuatorValue(2000);
    EXPECT_EQ(Since(m), (Words{0xD400, 0xD7FF}));
    short raw = 0, a = 1, b = 1;
    int coil = 1;
    d.APSGetRawActuatorValue(&raw);
    EXPECT_EQ(raw, 1023);
    d.ApsGetRawSensorMeasurement(&a, &b, &coil, true);
    EXPECT_EQ(a | b | coil, 0);
    EXPECT_EQ(d.GetNominalEFL(), 0x30000);
  });
}

}  // namespace

namespace {

// Face up 100 + 3.2 i um, face down 60 + 3.2 i, both with the linear drive
// range -400..400 and the current-from-position cubics the inverses.
sApsCalData Faces() {
  sApsCalData c{};
  c.aps_vcm_c_ummA[0] = 100.0f, c.aps_vcm_c_ummA[1] = 3.2f;
  c.aps_vcm_c_mAum[0] = -31.25f, c.aps_vcm_c_mAum[1] = 0.3125f;
  c.pairModel.faceDownUmMa[0] = 60.0f, c.pairModel.faceDownUmMa[1] = 3.2f;
  c.pairModel.faceDownMaUm[0] = -18.75f, c.pairModel.faceDownMaUm[1] = 0.3125f;
  c.linear_Bottom_Delta_DAC = -400, c.linear_Top_Delta_DAC = 400;
  c.pairModel.faceDownLinearDac[0] = -400, c.pairModel.faceDownLinearDac[1] = 400;
  return c;
}

// The open-loop model. Face up 100 + 3.2 i um (i = (z - 100) / 3.2 mA),
// face down 60 + 3.2 i; 8.525 codes a mA, 512 no current, the linear drive
// range -400..400 both ways. Neutral 100 um, sag |100 - 60| / 2 = 20 um.
// A move to 110 um face up: (-31.25 + 0.3125 x 110) x 8.525 = 26.64, code
// 26 + 512 = 538 (0xD21A), back to 100 + 3.2 x 26 / 8.525 = 109.7595 um
// (28098); face down 15.625 x 8.525 = 133.2, code 645, 60 + 3.2 x 133 /
// 8.525 = 109.9238 um (28140); level the blend -25 + 0.3125 z: 79, code
// 591, 80 + 3.2 x 79 / 8.525 = 109.6540 (28071). The PFL 4 mm is the
// focus offset 4 x 256000.
TEST_F(Rohm64293, OpenLoopModelBlendsTheFaces) {
  sApsCalData c = Faces();
  c.aps_PFL_T = 4.0f;
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64293 d("AF", nullptr, &smb);
    d.Standby(false);
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.NeutralPositionGet(), 100 * 256);
    EXPECT_EQ(d.GravitySagGet(), 20 * 256);
    EXPECT_EQ(d.FocusOffsetGet(), 1024000);
    struct Row {
      float g;
      uint16_t code;
      int32_t z;
    } const rows[] = {{1.0f, 538, 28098}, {-1.0f, 645, 28140}, {0.0f, 591, 28071}};
    for (Row const& row : rows) {
      d.UpdateZGravity(row.g, false);
      size_t const m = Mark();
      int out = 0;
      d.APSMoveToPositionOL(110 * 256, &out);
      EXPECT_EQ(Since(m), (Words{static_cast<uint16_t>(0xD000 | row.code)})) << row.g;
      EXPECT_EQ(out, row.z) << row.g;
      EXPECT_EQ(d.ApsOLPositionGet(), row.z) << row.g;
      int z = 0;
      d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, false);
      EXPECT_EQ(z, row.z) << row.g;
      // The same height again writes nothing.
      size_t const again = Mark();
      d.APSMoveToPositionOL(110 * 256, &out);
      EXPECT_EQ(Since(again), Words{}) << row.g;
    }
    // A gravity override stands in for the measured gravity until it is
    // lifted: face down while the measurement says face up.
    struct Override {
      bool on;
      short z;
      uint16_t code;
    } const overrides[] = {{true, -256, 645}, {true, 0, 591}, {false, 0, 538}};
    for (Override const& o : overrides) {
      ASSERT_EQ(d.FocusGravityZOverride(o.on, o.z), 0);
      d.UpdateZGravity(1.0f, false);
      size_t const m = Mark();
      int out = 0;
      d.APSMoveToPositionOL(110 * 256, &out);
      EXPECT_EQ(Since(m), (Words{static_cast<uint16_t>(0xD000 | o.code)})) << o.on << " " << o.z;
      EXPECT_EQ(d.GravityOverridePendingGet(), 0) << o.on << " " << o.z;
    }
    // Far past the top: the code held at 1023; below the bottom at 0.
    d.UpdateZGravity(1.0f, false);
    int out = 0;
    d.APSMoveToPositionOL(5000 * 256, &out);
    d.APSMoveToPositionOL(-5000 * 256, &out);
    KS_delay(0, 2);
    EXPECT_EQ(chip.Words().back(), 0xD000);
    // With end stops (bottom 50, top 150 um) the height of code -512 is
    // held at the bottom stop, status 1.
    c.aps_bottomEndStop_zPos = 50.0f, c.aps_topEndStop_zPos = 150.0f;
    c.pairModel.faceDownEndStopZ[0] = 50.0f, c.pairModel.faceDownEndStopZ[1] = 150.0f;
    d.APSCalibrationDataSet(&c);
    int z = 0;
    d.GetOLTargetPosition(-512, &z, 1.0f);
    EXPECT_EQ(z, 50 * 256);
    EXPECT_EQ(d.OpenLoopStatusGet(), 1);
    sApsCalData back{};
    d.APSCalibrationDataGet(&back);
    EXPECT_FLOAT_EQ(back.pairModel.faceDownUmMa[0], 60.0f);
  });
}

}  // namespace

namespace {

// The search range, focal length and distances, on the faces of the model
// test (face up 100 + 3.2 i, face down 60 + 3.2 i, 8.525 codes a mA):
// the face-up drive thresholds +-400 are 100 -+ 150.147 um; the lower
// limit 132 face down is 60 + 3.2 x -380 / 8.525 = -82.639 um, the upper
// 732 face up 100 + 3.2 x 220 / 8.525 = 182.581 um. Bottom: max(min(max(
// -50.147 + 10, min(40, 20)), -82.639), -112.639) = -82.639 um (-21155);
// top: min(min(250.147 - 10, max(300, 280)), 182.581 + 30) = 212.581 um
// (54420). EFL 4 mm at 35 C less 20 and 5 C, 2 um/C: 262144 + 10 x 2 x
// 65.536 = 263454. Distances: w = 1 / 4.01999 - 1 / (z / 256): z 1075 gives
// w >= 0.0001, 1000; z 1024 w < -0.0001, held, -1000; z 1029 w = -2.833e-5,
// 0.1 / w = -3529. The position of 167772: 65536000 / (63.682 - 0.256) -
// 1024000 = 9270. The logical position of code 538 over 132..732: 406 x 256
// / 601 = 172. Hyperfocal (4 + 16 / 0.00324) x 0.1 = 494 (126464); DDF
// 0.5 x 28098 x 1000 + 0.01 x 256000 = 14051560.
TEST_F(Rohm64293, SearchRangeFocalLengthAndDistances) {
  sApsCalData c = Faces();
  c.linear_zLaser_BottomLin = 40 * 256, c.linear_zLaser_TopLin = 300 * 256;
  c.pairModel.faceDownLinearZ[0] = 20 * 256, c.pairModel.faceDownLinearZ[1] = 280 * 256;
  c.aps_PFL_T = 4.0f;
  c.EFL = 4 << 16;
  c.EFL_Temp_Delta = 20.0f, c.EFL_Temp_Delta_Offset = 5.0f, c.eflModelTempCoe = 2.0f;
  c.dynamicDistortionFactor_m = 0.5f, c.dynamicDistortionFactor_b = 0.01f;
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64293 d("AF", nullptr, &smb);
    d.Standby(false);
    d.APSCalibrationDataSet(&c);
    EXPECT_EQ(d.SearchBottomGet(), -21155);
    EXPECT_EQ(d.SearchTopGet(), 54420);
    int32_t upper = 0, lower = 0;
    d.ApsRangeEndsGet(&upper, &lower);
    EXPECT_EQ(upper, 54420);
    EXPECT_EQ(lower, -21155);
    d.ApsTemperatureSet(35.0f);
    EXPECT_EQ(d.ApsGetEFL(), 263454);
    struct {
      int z, distance;
    } const distances[] = {{1075, 1000}, {1024, -1000}, {1029, -3529}};
    for (auto const& t : distances) EXPECT_EQ(d.APSGetObjectDistance(t.z), t.distance) << t.z;
    EXPECT_EQ(d.APSGetPositionFromObjectDistance(167772), 9270);
    int out = 0;
    d.APSMoveToPositionOL(110 * 256, &out);
    EXPECT_EQ(d.GetLogicalOLPosFromCurrentDAC(), 172);
    float h = 0;
    int hd = 0;
    d.GetHyperFocalObjectDistance(4 << 16, &h, &hd);
    EXPECT_FLOAT_EQ(h, 0.00324f);
    EXPECT_EQ(hd, 126464);
    EXPECT_NEAR(d.ApsGetDDF(), 14051560, 1);
    // Native limits 200..600 narrow the logical range (code 538: 338 x 256
    // / 401 = 215) and the search top (100 + 3.2 x 88 / 8.525 + 30 =
    // 163.03 um, 41736); a reversed pair is refused and changes nothing.
    d.NativeFocusLimitsSet(200, 600);
    EXPECT_EQ(d.GetLogicalOLPosFromCurrentDAC(), 215);
    EXPECT_EQ(d.SearchTopGet(), 41736);
    d.NativeFocusLimitsSet(600, 200);
    EXPECT_EQ(d.GetLogicalOLPosFromCurrentDAC(), 215);
  });
}

}  // namespace

namespace {

// The stepped-move record by ISRC and direction, field by field.
// The sample carries the gravity of the last position report (its gravity
// word, 6) and nothing else; Info prints both faces and the search range.
TEST_F(Rohm64293, SampleGravityWordAndInfo) {
  sApsCalData c = Faces();
  c.linear_zLaser_BottomLin = 40 * 256, c.linear_zLaser_TopLin = 300 * 256;
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64293 d("AF", nullptr, &smb);
    d.Standby(false);
    d.APSCalibrationDataSet(&c);
    CAutoFocusApsMetaDataSample s{};
    for (int32_t& w : s.word) w = 7;
    d.APSInternalDataGet(&s);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(s.word[i], 0) << i;  // no report yet
    struct {
      float g;
      int32_t word;
    } const rows[] = {{-1.0f, -256}, {0.5f, 128}, {1.0f, 256}};
    for (auto const& row : rows) {
      d.UpdateZGravity(row.g, false);
      int z = 0;
      d.APSDeltaGetPosition(&z, 0, 0, 0.0f, false, false);
      d.APSInternalDataGet(&s);
      EXPECT_EQ(s.word[6], row.word) << row.g;
      for (int i = 0; i < 14; ++i)
        if (i != 6) {
          EXPECT_EQ(s.word[i], 0) << i;
        }
    }
    d.APSInternalDataGet(nullptr);
    yomble::testing::Clear();
    d.Info(yomble::testing::Collect);
    std::string const text = yomble::testing::Captured();
    EXPECT_NE(text.find("CAutoFocusROHM64293::VCM Calibration Data: \n"), std::string::npos) << text;
    EXPECT_NE(text.find("  face down: "), std::string::npos) << text;
    EXPECT_NE(text.find("  search range = " + std::to_string(d.SearchBottomGet()) + ", " +
                        std::to_string(d.SearchTopGet()) + "\n"),
              std::string::npos)
        << text;
  });
}

TEST_F(Rohm64293, SlewRecordByIsrcAndDirection) {
  struct Row {
    bool isrc, forward;
    CAutoFocusSoftwareSlewRateConfigGet want;
  } const rows[] = {
      {false, true, {255, 4, 0x076C, 80, 1, 700, 1, 4, 6, 0}},
      {false, false, {0, 4, 0x076C, 200, 1, 700, 1, 4, 6, 0}},
      {true, true, {255, 1, 0x411B, 0, 1, 1000, 0, 1, 0xAA, 0}},
      {true, false, {0, 1, 0x411B, 255, 1, 1000, 0, 1, 0xAA, 0}},
  };
  r.With([&](CSMBusController& smb) {
    CAutoFocusROHM64293 d("AF", nullptr, &smb);
    for (Row const& row : rows) {
      d.FocusISRCEnableSet(row.isrc);
      CAutoFocusSoftwareSlewRateConfigGet g{};
      d.SoftwareSlewRateControlConfigGet(&g, row.forward);
      EXPECT_EQ(g.a, row.want.a);
      EXPECT_EQ(g.b, row.want.b);
      EXPECT_EQ(g.stepDelayUs, row.want.stepDelayUs);
      EXPECT_EQ(g.c, row.want.c);
      EXPECT_EQ(g.d, row.want.d);
      EXPECT_EQ(g.secondDelayUs, row.want.secondDelayUs);
      EXPECT_EQ(g.enable, row.want.enable);
      EXPECT_EQ(g.flag, row.want.flag);
      EXPECT_EQ(g.maxStep, row.want.maxStep) << row.isrc << row.forward;
      EXPECT_EQ(g.extra, row.want.extra);
    }
    d.SoftwareSlewRateControlConfigGet(nullptr, true);
  });
}

}  // namespace
