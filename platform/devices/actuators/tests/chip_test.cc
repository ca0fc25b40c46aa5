// The actuator chip models straight on an I2C bus model: 16-bit registers
// and the position frame of the closed-loop chip, injected NACKs, the
// plant's first-order approach, the open-loop chips' codes and standby.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "actuator_devices/ad5844.h"
#include "actuator_devices/open_loop.h"

namespace {

struct Wire {
  isp::I2cBus bus;
  bool Send(uint8_t address, std::vector<uint8_t> const& bytes) {
    bool ok = bus.Start(address, false);
    for (uint8_t b : bytes) ok = ok && bus.Write(b);
    bus.Stop();
    return ok;
  }
  std::vector<uint8_t> Fetch(uint8_t address, std::vector<uint8_t> const& reg, size_t n, bool* ok = nullptr) {
    bool good = true;
    if (!reg.empty()) {
      good = bus.Start(address, false);
      for (uint8_t b : reg) good = good && bus.Write(b);
    }
    good = good && bus.Start(address, true);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n && good; ++i) out.push_back(bus.Read());
    bus.Stop();
    if (ok) *ok = good;
    return out;
  }
};

// With a second-order focus plant followed, the frame's W and E are the
// plant's Hall sensors: code 100 at 0.4 um a code settles at 40 um (W
// 8 x 40 = 320 = 0x140, E -320 = 0xEC0), passing the step response's first
// peak u (1 + exp(-zeta pi / sqrt(1 - zeta^2))) at t = pi / wd; the
// scripted temperature reaches the frame's field (1569 + 40 x 5.72 = 1798 =
// 0x706) and a shut-down coil reads 0.
TEST(ActuatorChips, Ad5844FrameFollowsTheFocusPlant) {
  uint64_t now = 0;
  actdev::Ad5844 chip([&] { return now; });
  Wire w;
  chip.Attach(w.bus);
  actdev::FocusPlant::Config c;
  c.f0 = 70.0, c.Q = 15.0, c.umPerCode = 0.4, c.hallPerUm = 8.0, c.latencyNs = 0;
  chip.FollowFocusPlant(c);
  EXPECT_EQ(w.Fetch(0x3D, {}, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(w.Send(0x3C, {0x06, 0x00, 0x64}));
  EXPECT_EQ(chip.PlantCode(), 100);
  double const kPi = 3.14159265358979323846;
  double const wn = 2 * kPi * 70.0, zeta = 0.5 / 15.0, wd = wn * std::sqrt(1 - zeta * zeta);
  now = static_cast<uint64_t>(kPi / wd * 1e9);
  EXPECT_NEAR(chip.PlantPositionUm(), 40.0 * (1 + std::exp(-zeta * kPi / std::sqrt(1 - zeta * zeta))), 0.05);
  now = 2000000000;
  chip.PlantTemperatureScript({{0, 40.0f}});
  EXPECT_NEAR(chip.PlantPositionUm(), 40.0, 1e-3);
  EXPECT_EQ(w.Fetch(0x3D, {}, 9), (std::vector<uint8_t>{0, 0, 0, 0x14, 0x0E, 0xC0, 0, 0x07, 0x06}));
  chip.PlantShutdownAt(now);
  EXPECT_EQ(w.Fetch(0x3D, {}, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
}

// Ringing control: with its word (0x12) naming the large steps' mode (3)
// and the loop open, the chip passes a step of the focus code (32 codes or
// more) that comes alone to the plant in two halves, the second half a ringing period
// later (period code 0x97: (151 + 128) x 51.2 us = 14.28 ms, the plant's
// 70 Hz): from one period after the step on, the plant of Q 15 stays
// within 2.5 um of its 40 um rest. In another mode (word 0, the period
// alone, the small steps' mode 1), with the loop closed (the code on 0x09,
// 0x56 bit 1 clear), or as the second of two codes 1 ms apart (a servo's
// pace), the step goes whole and the plant still rings by more than 10 um.
TEST(ActuatorChips, Ad5844RingingControlLeavesTheFocusPlantStill) {
  struct Case {
    char const* what;
    uint16_t word;
    bool closed;
    bool servo;  // code 50 first, 1 ms before code 100
    bool still;
  } const cases[] = {
      {"mode 3", 0x0397, false, false, true},
      {"mode 1", 0x0197, false, false, false},
      {"no ringing control", 0x0000, false, false, false},
      {"the period without a mode", 0x0097, false, false, false},
      {"mode 3, the loop closed", 0x0397, true, false, false},
      {"mode 3, at a servo's pace", 0x0397, false, true, false},
  };
  constexpr uint64_t kPeriodNs = 279 * 51200;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t now = 0;
    actdev::Ad5844 chip([&] { return now; });
    Wire w;
    chip.Attach(w.bus);
    actdev::FocusPlant::Config p;
    p.f0 = 70.0, p.Q = 15.0, p.umPerCode = 0.4, p.hallPerUm = 8.0, p.latencyNs = 0;
    chip.FollowFocusPlant(p);
    if (c.closed) { EXPECT_TRUE(w.Send(0x3C, {0x56, 0x00, 0x01})); }
    EXPECT_TRUE(w.Send(0x3C, {0x12, static_cast<uint8_t>(c.word >> 8), static_cast<uint8_t>(c.word)}));
    uint8_t const reg = c.closed ? 0x09 : 0x06;
    uint64_t start = 0;
    if (c.servo) {
      EXPECT_TRUE(w.Send(0x3C, {reg, 0x00, 0x32}));
      now = start = 1000000;
    }
    EXPECT_TRUE(w.Send(0x3C, {reg, 0x00, 0x64}));
    EXPECT_EQ(chip.FocusCode(), 100);
    double swing = 0;
    for (now = start + kPeriodNs; now <= start + 3 * kPeriodNs; now += 500000)
      swing = std::max(swing, std::fabs(chip.PlantPositionUm() - 40.0));
    if (c.still)
      EXPECT_LT(swing, 2.5);
    else
      EXPECT_GT(swing, 10.0);
    EXPECT_EQ(chip.PlantCode(), 100);
  }
}

// A step under 32 codes (one code, or a servo's late correction) is not
// shaped: in mode 3, coming alone, it reaches the plant at once, while a
// 32-code step's second half comes half a ringing period later.
TEST(ActuatorChips, Ad5844RingingControlPassesASmallStepWhole) {
  struct Case {
    char const* what;
    uint8_t code;
    int plantAtOnce;
  } const cases[] = {
      {"one code", 101, 101},
      {"31 codes", 131, 131},
      {"32 codes", 132, 116},
  };
  constexpr uint64_t kPeriodNs = 279 * 51200;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t now = 0;
    actdev::Ad5844 chip([&] { return now; });
    Wire w;
    chip.Attach(w.bus);
    actdev::FocusPlant::Config p;
    p.f0 = 70.0, p.Q = 15.0, p.umPerCode = 0.4, p.hallPerUm = 8.0, p.latencyNs = 0;
    chip.FollowFocusPlant(p);
    EXPECT_TRUE(w.Send(0x3C, {0x12, 0x03, 0x97}));
    EXPECT_TRUE(w.Send(0x3C, {0x06, 0x00, 0x64}));
    now = 4 * kPeriodNs;
    ASSERT_EQ(chip.PlantCode(), 100);
    EXPECT_TRUE(w.Send(0x3C, {0x06, 0x00, c.code}));
    EXPECT_EQ(chip.PlantCode(), c.plantAtOnce);
    now += kPeriodNs;
    EXPECT_EQ(chip.PlantCode(), c.code);
  }
}

// With a stage followed, the drive frame drives its axes and the frame's
// Hall A and B are its Hall readings: X (75 Hz, Q 6, 0.1 um a code, 8
// counts a um) driven to 500 codes passes its first peak 50 (1 + exp(-zeta
// pi / sqrt(1 - zeta^2))) um at t = pi / wd and settles at 50 um (A = 400 =
// 0x190); Y driven to -300 is held by its 20 um stop (B = -160 = 0xF60).
// Drives past the saturation move no further; a scripted oscillation
// rides on the Hall.
TEST(ActuatorChips, Ad5844FrameFollowsTheStage) {
  uint64_t now = 0;
  actdev::Ad5844 chip([&] { return now; });
  Wire w;
  chip.Attach(w.bus);
  actdev::StagePlant::Config c;
  c.axis[0].f0 = 75, c.axis[0].Q = 6, c.axis[0].hallPerUm = 8, c.axis[0].stopUm = 100;
  c.axis[1].f0 = 95, c.axis[1].Q = 9, c.axis[1].hallPerUm = 8, c.axis[1].stopUm = 20;
  EXPECT_FALSE(chip.FollowsStage());
  chip.FollowStagePlant(c);
  EXPECT_TRUE(chip.FollowsStage());
  // 500 = 0x1F4, -300 = 0x6D4 in 11 bits.
  EXPECT_TRUE(w.Send(0x3D, {static_cast<uint8_t>(1 << 3 | 6), 0xF4, 0xD4}));
  EXPECT_EQ(chip.DriveX(), 500);
  EXPECT_EQ(chip.DriveY(), -300);
  double const kPi = 3.14159265358979323846;
  double const wn = 2 * kPi * 75.0, zeta = 0.5 / 6.0, wd = wn * std::sqrt(1 - zeta * zeta);
  now = static_cast<uint64_t>(kPi / wd * 1e9);
  EXPECT_NEAR(chip.StagePositionUm(0), 50.0 * (1 + std::exp(-zeta * kPi / std::sqrt(1 - zeta * zeta))), 0.05);
  EXPECT_NEAR(chip.OisX(), chip.StagePositionUm(0), 1e-12);
  now = 2000000000;
  EXPECT_NEAR(chip.StagePositionUm(0), 50.0, 1e-3);
  EXPECT_NEAR(chip.StagePositionUm(1), -20.0, 1e-9);
  EXPECT_EQ(w.Fetch(0x3D, {}, 3), (std::vector<uint8_t>{0x19, 0x0F, 0x60}));
  // Registers 0x04 / 0x05 drive it too; 1023 saturates at 1020 (102 um,
  // held at X's 100 um stop: 800 = 0x320).
  EXPECT_TRUE(w.Send(0x3C, {0x04, 0x03, 0xFF, 0x00, 0x00}));
  now = 4000000000;
  EXPECT_NEAR(chip.StagePositionUm(0), 100.0, 1e-9);
  EXPECT_NEAR(chip.StagePositionUm(1), 0.0, 1e-3);
  EXPECT_EQ(w.Fetch(0x3D, {}, 3), (std::vector<uint8_t>{0x32, 0x00, 0x00}));
  chip.StageOscillate(1, {now, now + 1000000000, 5.0, 250.0});
  now += 1000000;  // a quarter period: the sinusoid's crest
  EXPECT_NEAR(chip.StagePositionUm(1), 5.0, 1e-3);
}

// With the focus sensors coupled to the stage, W reads the coupling's s
// more and E as much less: the lens at 40 um (code 100) is halfway between
// the coupling's positions 0 and 80 um, so its coefficients are the mean of
// theirs, (0.3, 0, -0.1, 0.001, 0.001); the stage at (50, -30) um gives
// s = 15 + 3 - 1.5 + 0.9 = 17.4, read as 17 counts: W 320 + 17 = 337 =
// 0x151, E -337 = 0xEAF. The stage's own Hall fields stay (400 = 0x190,
// -240 = 0xF10); a shut-down coil's sensors read 0, the coupling with them.
TEST(ActuatorChips, Ad5844FocusSensorsFeelTheStage) {
  uint64_t now = 0;
  actdev::Ad5844 chip([&] { return now; });
  Wire w;
  chip.Attach(w.bus);
  actdev::FocusPlant::Config c;
  c.f0 = 70.0, c.Q = 15.0, c.umPerCode = 0.4, c.hallPerUm = 8.0, c.latencyNs = 0;
  chip.FollowFocusPlant(c);
  actdev::StagePlant::Config sc;
  for (auto& a : sc.axis) a.hallPerUm = 8, a.stopUm = 100;
  chip.FollowStagePlant(sc);
  actdev::Ad5844::StageCoupling k;
  k.atUm[0] = 0, k.atUm[1] = 80;
  double const at0[5] = {0.2, 1e-3, -0.3, 2e-3, -1e-3}, at80[5] = {0.4, -1e-3, 0.1, 0, 3e-3};
  for (int i = 0; i < 5; ++i) k.c[0][i] = at0[i], k.c[1][i] = at80[i];
  EXPECT_EQ(chip.FocusStageCouplingCounts(40, 50, -30), 0.0);  // not coupled yet
  chip.CoupleFocusToStage(k);
  EXPECT_NEAR(chip.FocusStageCouplingCounts(40, 50, -30), 17.4, 1e-9);
  EXPECT_NEAR(chip.FocusStageCouplingCounts(120, 10, 0), 0.5 * 10 - 0.002 * 100, 1e-9);  // the lines go on past 80
  EXPECT_TRUE(w.Send(0x3C, {0x06, 0x00, 0x64}));
  // 500 = 0x1F4, -300 = 0x6D4 in 11 bits.
  EXPECT_TRUE(w.Send(0x3D, {static_cast<uint8_t>(1 << 3 | 6), 0xF4, 0xD4}));
  now = 2000000000;
  EXPECT_NEAR(chip.PlantPositionUm(), 40.0, 1e-6);
  EXPECT_NEAR(chip.StagePositionUm(0), 50.0, 1e-6);
  EXPECT_NEAR(chip.StagePositionUm(1), -30.0, 1e-6);
  EXPECT_EQ(w.Fetch(0x3D, {}, 9), (std::vector<uint8_t>{0x19, 0x0F, 0x10, 0x15, 0x1E, 0xAF, 0, 0x06, 0xB0}));
  chip.PlantShutdownAt(now);
  EXPECT_EQ(w.Fetch(0x3D, {}, 6), (std::vector<uint8_t>{0x19, 0x0F, 0x10, 0, 0, 0}));
}

// The chip's thermal shutdown: the status bit in 0xFF, neither coil driven
// (the lens falls back to its rest, the stage to its centre) and every
// sensor field 0; a drive written meanwhile waits, and out of the shutdown
// the stage goes where it says (200 codes: 20 um, A = 160 = 0x0A0) and the
// lens back to code 100's 40 um (W 320 = 0x140, E -320 = 0xEC0).
TEST(ActuatorChips, Ad5844ThermalShutdownLeavesBothCoilsUndrivenAndTheSensorsAtZero) {
  uint64_t now = 0;
  actdev::Ad5844 chip([&] { return now; });
  Wire w;
  chip.Attach(w.bus);
  actdev::FocusPlant::Config c;
  c.f0 = 70.0, c.Q = 15.0, c.umPerCode = 0.4, c.hallPerUm = 8.0, c.latencyNs = 0;
  chip.FollowFocusPlant(c);
  actdev::StagePlant::Config sc;
  for (auto& a : sc.axis) a.hallPerUm = 8, a.stopUm = 100;
  chip.FollowStagePlant(sc);
  EXPECT_TRUE(w.Send(0x3C, {0x06, 0x00, 0x64}));
  EXPECT_TRUE(w.Send(0x3D, {static_cast<uint8_t>(1 << 3 | 6), 0xF4, 0xD4}));  // (500, -300)
  now = 2000000000;
  EXPECT_FALSE(chip.ThermalShutdown());
  chip.SetThermalShutdown(true);
  EXPECT_TRUE(chip.ThermalShutdown());
  EXPECT_EQ(w.Fetch(0x3C, {0xFF}, 2), (std::vector<uint8_t>{0x00, 0x40}));
  EXPECT_EQ(w.Fetch(0x3D, {}, 6), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(w.Send(0x3D, {0x00, 0xC8, 0x00}));  // (200, 0) while shut down
  now = 4000000000;
  EXPECT_NEAR(chip.PlantPositionUm(), 0.0, 1e-6);
  EXPECT_NEAR(chip.StagePositionUm(0), 0.0, 1e-6);
  EXPECT_NEAR(chip.StagePositionUm(1), 0.0, 1e-6);
  chip.SetThermalShutdown(false);
  EXPECT_EQ(w.Fetch(0x3C, {0xFF}, 2), (std::vector<uint8_t>{0x00, 0x00}));
  now = 6000000000;
  EXPECT_NEAR(chip.PlantPositionUm(), 40.0, 1e-6);
  EXPECT_NEAR(chip.StagePositionUm(0), 20.0, 1e-6);
  EXPECT_EQ(w.Fetch(0x3D, {}, 6), (std::vector<uint8_t>{0x0A, 0x00, 0x00, 0x14, 0x0E, 0xC0}));
}

TEST(ActuatorChips, Ad5844RegistersFrameAndPlant) {
  uint64_t now = 0;
  actdev::Ad5844 chip([&] { return now; });
  Wire w;
  chip.Attach(w.bus);
  EXPECT_EQ(w.Fetch(0x3C, {0x00}, 2), (std::vector<uint8_t>{0x00, 0x05}));
  EXPECT_EQ(w.Fetch(0x3C, {0x01}, 2), (std::vector<uint8_t>{0x00, 0x02}));
  // Consecutive registers from one address; the control register shows
  // its running bits only after the start.
  EXPECT_TRUE(w.Send(0x3C, {0x02, 0x07, 0xBF}));
  EXPECT_EQ(w.Fetch(0x3C, {0x02}, 2), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_TRUE(w.Send(0x3C, {0x03, 0x00, 0xE3}));
  EXPECT_EQ(w.Fetch(0x3C, {0x02}, 2), (std::vector<uint8_t>{0x07, 0xBF}));
  EXPECT_TRUE(w.Send(0x3C, {0x04, 0x10, 0x00, 0x00, 0x00}));
  EXPECT_EQ(chip.RegisterWrites().back(), (std::pair<uint8_t, uint16_t>{0x05, 0x0000}));
  // Focus code +1016 on 0x06 while the loop is open: the lens goes there
  // with a 4 ms time constant.
  EXPECT_TRUE(w.Send(0x3C, {0x06, 0x03, 0xF8}));
  EXPECT_EQ(chip.FocusCode(), 1016);
  double const rest = actdev::Ad5844::kNeutralUm + 0.4 * 1016;
  EXPECT_DOUBLE_EQ(chip.RestHeight(), rest);
  now = 4000000;
  EXPECT_NEAR(chip.Height(), rest + (85.0 - rest) * std::exp(-1.0), 1e-9);
  now = 400000000;
  EXPECT_NEAR(chip.Height(), rest, 1e-6);
  // The frame: W = 8 counts a micrometre above neutral (clipped to 2047),
  // E its negative, the temperature field at bytes 7-8.
  chip.SetTemperature(25.0);
  auto const f = w.Fetch(0x3D, {}, 14);
  ASSERT_EQ(f.size(), 14u);
  int const wField = f[3] << 4 | f[4] >> 4;
  int const eField = (f[4] & 0xF) << 8 | f[5];
  EXPECT_EQ(wField, 2047);
  EXPECT_EQ(eField, 0x800);
  EXPECT_EQ((f[7] & 0xF) << 8 | f[8], 1712);
  // A drive frame moves both axes.
  EXPECT_TRUE(w.Send(0x3D, {static_cast<uint8_t>(2 << 6 | 3 << 3 | 4), 0xFF, 0x01}));
  EXPECT_EQ(chip.DriveX(), 1023);
  EXPECT_EQ(chip.DriveY(), -1023);
}

TEST(ActuatorChips, InjectedFaults) {
  actdev::Ad5844 chip({}, actdev::Ad5844::kAltBase);
  Wire w;
  chip.Attach(w.bus);
  bool ok = true;
  chip.RegisterPort().NackAddress(1);
  w.Fetch(0x1C, {0x00}, 2, &ok);
  EXPECT_FALSE(ok);
  w.Fetch(0x1C, {0x00}, 2, &ok);
  EXPECT_TRUE(ok);
  // A refused byte drops the whole message.
  chip.RegisterPort().NackByte(2);
  EXPECT_FALSE(w.Send(0x1C, {0x06, 0x01, 0x00}));
  EXPECT_EQ(chip.FocusCode(), 0);
  EXPECT_TRUE(chip.RegisterWrites().empty());
  // Reads refused, writes taken.
  chip.RegisterPort().FailReads(1);
  w.Fetch(0x1C, {0x01}, 2, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(w.Send(0x1C, {0x06, 0x01, 0x00}));
  EXPECT_EQ(chip.FocusCode(), 256);
  // Nothing at the other wiring's addresses.
  EXPECT_FALSE(w.Send(0x3C, {0x00}));
}

TEST(ActuatorChips, OpenLoopCodesAndIdentity) {
  Wire w;
  actdev::Ad5816 ad5816({}, 5);
  ad5816.Attach(w.bus);
  EXPECT_EQ(w.Fetch(0x0E, {0x00}, 1), (std::vector<uint8_t>{0x24}));
  EXPECT_EQ(w.Fetch(0x0E, {0x01}, 1), (std::vector<uint8_t>{0x05}));
  w.Send(0x0E, {0x03, 0x01, 0x20});
  EXPECT_EQ(ad5816.Code(), 0x120);

  actdev::Dw9712 dw({});
  dw.Attach(w.bus);
  w.Send(0x0C, {0x0F, 0xA5});
  EXPECT_EQ(dw.Code(), 0xFA);
  EXPECT_EQ(dw.Mode(), 5);
  w.Send(0x0C, {0x80, 0x00});
  EXPECT_TRUE(dw.Standby());
  EXPECT_EQ(dw.Height(), 0.0);
  dw.Detach(w.bus);

  actdev::Sx8750 sx({});
  sx.Attach(w.bus);
  EXPECT_EQ(w.Fetch(0x0C, {0x00}, 2), (std::vector<uint8_t>{0x01, 0x40}));
  w.Send(0x0C, {0x00, 0x01, 0x90});
  EXPECT_EQ(sx.Code(), 400);
  EXPECT_EQ(w.Fetch(0x0C, {0x00}, 2), (std::vector<uint8_t>{0x01, 0x40}));
  sx.Detach(w.bus);

  actdev::Stamfi st({});
  st.Attach(w.bus);
  EXPECT_EQ(w.Fetch(0x70, {0x00}, 2), (std::vector<uint8_t>{0x08, 0x00}));
  w.Send(0x70, {0x11, 0x97});
  w.Send(0x70, {0x12, 0x00});
  w.Send(0x70, {0x13, 0x00});
  w.Send(0x70, {0x0A, 0x00});
  ASSERT_EQ(st.Pulses().size(), 1u);
  EXPECT_TRUE(st.Pulses()[0].charge);
  EXPECT_DOUBLE_EQ(st.RestHeight(), 240.0 * 100.0 / 2000.0);
}

}  // namespace
