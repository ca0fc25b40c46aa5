// The capture's infrared projector: modes, patterns and control tables,
// the per-frame programming and its metadata section, the faults it
// reports and the pulse budget that holds it off, on a projector model
// that fires what it was armed with at the next frame sync.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>

#include "bsp/heap.h"
#include "camera/ic_projector.h"
#include "camera/motion_service.h"
#include "camera/strobe_driver.h"
#include "capture.h"
#include "ic_projector_fixture.h"

namespace {

using namespace camera::ic_testing;
constexpr uint32_t kPeriodUs = 33333;

// The modes the projector was given frame by frame (the group 0 current's
// mode, F for the flood, - for a dark frame).
char Played(TestProjector const& d) {
  if (d.mode.pulse[0].current == 1000) return '1';
  if (d.mode.pulse[0].current == 1500) return '2';
  if (d.mode.pulse[1].current) return 'F';
  return '-';
}

// A projector of the capture with its host and model, and the frame
// clock: each frame the model fires what was armed, then the capture's
// frame sync and the frame's metadata section.
struct Rig {
  explicit Rig(uint32_t type = kFlashLEDTypeDotProjector) : driver(type), p(&host, "IC0") {
    p.StrobeSet(&driver);
    p.Init();
  }
  ProjectorMode Mode(uint32_t flags, uint32_t entry) {
    ProjectorMode m;
    for (auto& g : m.pulse) g = {0xFFFFFFFF, -1, -1};
    m.flags = flags;
    m.entry = entry;
    return m;
  }
  // The host's sequence command: step `step` plays mode `mode` `repeat` times.
  void Step(uint32_t step, uint32_t mode, uint32_t repeat) {
    ProjectorMode m = Mode(0xA0000000, step);
    p.ProjectorLUTUpdate(&m, mode, repeat);
  }
  void Pattern(std::vector<std::pair<uint32_t, uint32_t>> const& steps) {
    uint32_t i = 0;
    for (auto const& s : steps) Step(i++, s.first, s.second);
    Step(i, 64, 0);
  }
  sICProjectorFrame Frame(uint32_t period = kPeriodUs) {
    sICProjectorFrame f;
    f.syncUs = host.code / 6;
    f.periodUs = period;
    f.rate = period ? static_cast<uint32_t>(256000000ull / period) : 0;
    f.counter = frames;
    return f;
  }
  void Start() { p.Start(Frame()); }
  // Mode 10 a loop start, mode 11 a loop end.
  void LoopMarkers() {
    ProjectorMode start = Mode(0x4000, 0), end = Mode(0x2000, 0);
    p.ProjectorLUTUpdate(&start, 10, 0);
    p.ProjectorLUTUpdate(&end, 11, 0);
  }
  void RunFrame(uint32_t period = kPeriodUs, bool unsafe = false) {
    driver.Sync(unsafe);
    ++frames;
    host.Advance(200);
    sICProjectorFrame const f = Frame(period);
    p.FrameSync(f);
    p.MetaUpdate(true, sectionless ? nullptr : section, sectionless ? 0 : sizeof(section));
    host.Advance(period > 200 ? period - 200 : 0);
    p.MetaUpdate(false, sectionless ? nullptr : section, sectionless ? 0 : sizeof(section));
  }
  // The host's metadata without the projector section.
  bool sectionless = false;
  // What the projector was given in each of `n` frames.
  std::string Play(int n) {
    std::string played;
    for (int i = 0; i < n; ++i) {
      RunFrame();
      played += Played(driver);
    }
    return played;
  }
  uint32_t U32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, section + offset, 4);
    return v;
  }
  uint16_t U16(uint32_t offset) const {
    uint16_t v;
    std::memcpy(&v, section + offset, 2);
    return v;
  }

  TestProjector driver;
  TestHost host;
  CICProjector p;
  uint32_t frames = 0;
  uint8_t section[84] = {};
};

// The modes the table plays, one letter a step: F flood, a mode's number
// otherwise, E a loop end.
std::string Steps(CICProjector const& p) {
  std::string s;
  for (uint32_t i = 0; i < p.TableCount(); ++i) {
    IRProjectorControl const& e = p.Table()[i];
    if (e.mode.flags == 0xA000) s += 'E';
    else if (e.flags & IRProjectorControl::kFlood) s += 'F';
    else s += static_cast<char>('0' + (e.mode.pulse[0].current == 1000 ? 1 : e.mode.pulse[0].current == 1500 ? 2 : 0));
  }
  return s;
}

TEST(CameraICProjector, OnlyAProjectorStrobeTakesPart) {
  for (uint32_t type : {0u, 10u, 11u, 12u}) {
    Rig r(type);
    EXPECT_EQ(r.p.Lut(0), nullptr) << type;
    r.Pattern({{1, 2}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    r.RunFrame();
    EXPECT_EQ(r.p.RunState(), 0u);
    EXPECT_EQ(r.driver.modeControls, 0);
  }
  Rig flood(kFlashLEDTypeFloodProjector);
  ASSERT_NE(flood.p.Lut(0), nullptr);
}

TEST(CameraICProjector, ModeTableEntriesResolveTheirSpecialValues) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  // Defaults: entry 1 is the driver's dot mode; the flood step is mode 0.
  EXPECT_EQ(r.p.Lut(1)->mode.pulse[0].current, 1000u);
  EXPECT_EQ(r.p.Lut(1)->pulseWidth, 2000u);
  EXPECT_TRUE(r.p.Lut(1)->flags & IRProjectorControl::kValid);
  EXPECT_EQ(r.p.Lut(64)->mode.flags, 0x10000000u);
  EXPECT_EQ(r.p.Lut(64)->pulseWidth, 1000u);
  EXPECT_EQ(r.p.Lut(64)->mode.entry, 1000u);

  ProjectorMode m = r.Mode(0x123, 0);
  m.pulse[0] = {0xCAFE, 3, 0xCA1B};           // the maximum; a calibrated width outside group 2 is 0
  m.pulse[1] = {0xCA1B, 4, 0xCA1C};           // no calibrated current: 0, logged
  m.pulse[2] = {0xCA1B, -1, 0xCA1C};          // half the calibrated width; parameter left alone
  m.pulse[3] = {5000, 0, 700};                // above the maximum (none known for group 3): kept
  m.pulse[4] = {0xFFFFFFFF, -1, -1};          // untouched
  r.p.ProjectorLUTUpdate(&m, 5, 0);
  IRProjectorControl const& e = *r.p.Lut(5);
  EXPECT_EQ(e.mode.pulse[0].current, 2000u);
  EXPECT_EQ(e.mode.pulse[0].width, 0);
  EXPECT_EQ(e.mode.pulse[1].current, 0u);
  EXPECT_EQ(e.mode.pulse[2].current, 0u);  // group 2 has no calibrated current either
  EXPECT_EQ(e.mode.pulse[2].width, 1500);
  EXPECT_EQ(e.mode.pulse[2].delay, 0);
  EXPECT_EQ(e.mode.pulse[3].current, 5000u);
  EXPECT_EQ(e.mode.flags, 0x123u);
  EXPECT_NE(yomble::testing::Snapshot().find("Quenby max current unavailable. Set as ZERO.\n"), std::string::npos);

  // An explicit current above the output's maximum is held to it.
  m = r.Mode(0x77, 0);
  m.pulse[0] = {60000, 0, 2500};
  r.p.ProjectorLUTUpdate(&m, 6, 0);
  EXPECT_EQ(r.p.Lut(6)->mode.pulse[0].current, 2000u);
  EXPECT_EQ(r.p.Lut(6)->pulseWidth, 2500u);
  EXPECT_EQ(r.p.Lut(6)->mode.entry, 2500u);

  // Bit 31 leaves the entry, flags and all (a sequence step names its
  // mode so); bit 30 keeps the flags.
  m = r.Mode(0x80000000 | 0x55, 0);
  m.pulse[0] = {100, 0, 400};
  r.p.ProjectorLUTUpdate(&m, 6, 0);
  EXPECT_EQ(r.p.Lut(6)->mode.flags, 0x77u);
  EXPECT_EQ(r.p.Lut(6)->mode.pulse[0].current, 2000u);
  EXPECT_EQ(r.p.Lut(6)->mode.entry, 2500u);
  m = r.Mode(0x40000000, 0);
  m.pulse[0] = {100, 0, 400};
  r.p.ProjectorLUTUpdate(&m, 6, 0);
  EXPECT_EQ(r.p.Lut(6)->mode.flags, 0x77u);
  EXPECT_EQ(r.p.Lut(6)->mode.pulse[0].current, 100u);
}

// Arming (code 1) or torch code 2 while the projector is off warns when
// the mode the driver holds (its own current mode where it keeps one) has
// a current in group 0, 1 or 2; another code, a current in group 3 only,
// or a running projector says nothing.
TEST(CameraICProjector, ArmingAnIdleProjectorWarnsOfTheDriversCurrents) {
  yomble::testing::CaptureLogger();
  struct Case {
    char const* what;
    uint32_t code;
    bool running, keepsMode;
    uint32_t group, current;
    bool warned;
  } const cases[] = {
      {"arming, group 0", 1, false, true, 0, 500, true},
      {"torch 2, group 2", 2, false, true, 2, 100, true},
      {"group 3 only", 1, false, true, 3, 500, false},
      {"code 3", 3, false, true, 0, 500, false},
      {"running", 1, true, true, 0, 500, false},
      {"the driver's mode dark, the frame's lit", 1, false, true, 0, 0, false},
      {"a driver without a mode: the frame's", 1, false, false, 0, 0, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    if (c.running) r.Start();
    r.driver.keepsMode = c.keepsMode;
    r.driver.mode = ProjectorMode{};
    r.driver.mode.pulse[c.group].current = c.current;
    r.p.AE().mode = ProjectorMode{};
    r.p.AE().mode.pulse[0].current = 700;  // the frame's own mode
    yomble::testing::Clear();
    r.p.DeviceControl(true, c.code);
    std::string const log = yomble::testing::Captured();
    EXPECT_EQ(log.find("trying to config projector in OFF state!\n") != std::string::npos, c.warned) << log;
    EXPECT_EQ(log.find("ProjectorDeviceControl: expo ") != std::string::npos, c.warned) << log;
  }
}

// The debug entry runs on another task than the capture's: its window
// switches change the options and the window word under the projector
// lock, and send their window message after it; the pulse history's print
// reads under it too. Each takes the lock once and leaves it free.
TEST(CameraICProjector, TheDebugEntryChangesTheWindowUnderTheProjectorLock) {
  yomble::testing::CaptureLogger();
  struct Case {
    uint64_t cmd, a, b, c;
    size_t signals;
  } const cases[] = {
      {0, 0x20171013, 0xDEADBEEF, 900, 1}, {0, 0x20171013, 0, 0, 0}, {0, 0x20180118, 0xDEADBEEF, 400, 0},
      {0, 0x20180118, 1, 0, 0},            {1, 1, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.a);
    Rig r;
    int const before = r.host.locks;
    size_t const sent = r.host.signals.size();
    EXPECT_EQ(r.p.SpecialFn(c.cmd, c.a, c.b, c.c), 0u);
    EXPECT_EQ(r.host.locks, before + 1);
    EXPECT_EQ(r.host.held, 0);
    EXPECT_EQ(r.host.signals.size(), sent + c.signals);
    EXPECT_EQ(r.host.signalsHeld, 0);
  }
}

TEST(CameraICProjector, MalformedModeAndSequenceCommandsAreRefused) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.Pattern({{1, 1}});
  struct Case {
    uint32_t flags, entry, index, value;
  } const cases[] = {
      {0, 0, 64, 0},                    // mode index past the table
      {0, 0, 0xFFFFFFFF, 0},
      {0xA0000000, 0, 1000, 1},         // a sequence step with an index past the table
      {0x20000000, 64, 1, 1},           // a pattern step past the pattern: the entry only
      {0x20000000, 0xFFFFFFFF, 2, 3},
  };
  for (Case const& c : cases) {
    ProjectorMode m = r.Mode(c.flags, c.entry);
    r.p.ProjectorLUTUpdate(&m, c.index, c.value);
  }
  r.p.ProjectorLUTUpdate(nullptr, 1, 1);
  EXPECT_NE(yomble::testing::Snapshot().find("Invalid projector mode index 64\n"), std::string::npos);
  // Step 0 was overwritten by the sequence step with index 1000 (a
  // terminator, held at 0xFFFF: not a mode index that wraps), nothing else.
  EXPECT_EQ(r.p.PatternStep(0).mode, 1000u);
  EXPECT_EQ(r.p.PatternStep(1).mode, 64u);
  EXPECT_EQ(r.p.PatternStep(64).mode, 64u);
  r.p.ProjectorSeqCreate(true);
  EXPECT_EQ(r.p.Table(), nullptr);
  ProjectorMode big = r.Mode(0xA0000000, 0);
  r.p.ProjectorLUTUpdate(&big, 0x10001, 1);
  EXPECT_EQ(r.p.PatternStep(0).mode, 0xFFFFu);
}

TEST(CameraICProjector, PatternsBecomeControlTables) {
  struct Case {
    char const* name;
    uint8_t flood;
    std::vector<std::pair<uint32_t, uint32_t>> pattern;
    char const* steps;  // null: no table
  } const cases[] = {
      {"first step ends the pattern", 0, {{64, 3}}, nullptr},
      {"repeat 3 with 2 flood frames", 2, {{1, 3}}, "FF1FF1FF1"},
      {"two modes", 0, {{1, 2}, {2, 1}}, "112"},
      {"repeat 0 emits nothing", 0, {{1, 0}, {2, 1}}, "2"},
      {"loop start, mode, loop end", 0, {{10, 1}, {1, 1}, {11, 2}}, "1E"},
      {"only loop markers", 0, {{10, 1}, {11, 2}}, "E"},
      {"a loop start alone", 0, {{10, 1}}, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.LoopMarkers();
    r.p.FloodFramesPerStepSet(c.flood);
    r.Pattern(c.pattern);
    r.p.ProjectorSeqCreate(true);
    if (!c.steps) {
      EXPECT_EQ(r.p.Table(), nullptr);
      EXPECT_FALSE(r.p.Armed());
      continue;
    }
    ASSERT_NE(r.p.Table(), nullptr);
    EXPECT_EQ(Steps(r.p), c.steps);
    EXPECT_TRUE(r.p.Armed());
  }
}

TEST(CameraICProjector, AHugePatternIsRefusedAndTheOldTableKept) {
  yomble::testing::CaptureLogger();
  Rig r;
  r.Pattern({{1, 2}});
  r.p.ProjectorSeqCreate(true);
  ASSERT_EQ(r.p.TableCount(), 2u);
  r.p.FloodFramesPerStepSet(255);
  for (uint32_t i = 0; i < 64; ++i) r.Step(i, 1, 65535);
  r.p.ProjectorSeqCreate(true);
  EXPECT_EQ(r.p.TableCount(), 2u);
  EXPECT_NE(yomble::testing::Snapshot().find("refused"), std::string::npos);
}

TEST(CameraICProjector, PlayFollowsTheTableAndItsLoops) {
  struct Case {
    char const* name;
    std::vector<std::pair<uint32_t, uint32_t>> pattern;
    char const* played;  // 12 frames
  } const cases[] = {
      {"two modes", {{1, 2}, {2, 1}}, "112112112112"},
      // The loop plays twice in all, and again on every pass (its count
      // is reloaded, not left at 0).
      {"loop of two", {{2, 1}, {10, 1}, {1, 1}, {11, 2}}, "211211211211"},
      {"long loop", {{2, 1}, {10, 1}, {1, 1}, {11, 0xFFFF}}, "211111111111"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.LoopMarkers();
    r.Pattern(c.pattern);
    r.p.ProjectorSeqCreate(true);
    r.Start();
    EXPECT_EQ(r.Play(12), c.played);
  }
}

TEST(CameraICProjector, AnEndlessLoopEndHoldsItsLoop) {
  Rig r;
  // A script's loop end of 16777215 or more is endless.
  std::string const text = "0 1500 0 0 9 3000\n240 0\n0 1000 0 0 7 2000\n241 16777215\n";
  // With the tables' print asked for, the loaded script is said.
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  r.p.OptionsSet(r.p.Options() | CICProjector::kOptPrintTables);
  ASSERT_EQ(r.p.ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
  EXPECT_NE(yomble::testing::Captured().find("IC0: 3 proj params loaded.\n"), std::string::npos)
      << yomble::testing::Captured();
  r.p.OptionsSet(r.p.Options() & ~CICProjector::kOptPrintTables);
  r.p.ScriptEnable();
  ASSERT_EQ(r.p.TableCount(), 3u);
  EXPECT_FALSE(r.p.Armed());  // a script waits for the projector's power-on
  r.p.ProjectorPowerOn(false);
  EXPECT_TRUE(r.p.Armed());
  EXPECT_EQ(r.driver.powerOns, 1);
  r.Start();
  EXPECT_EQ(r.Play(8), "21111111");
}

TEST(CameraICProjector, ANewTablePlaysTheOldStepOnceThenItsFirst) {
  Rig r;
  r.Pattern({{1, 3}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.RunFrame();
  r.Pattern({{2, 3}});
  r.p.ProjectorSeqCreate(true);
  EXPECT_EQ(r.p.TableIndex(), r.p.TableCount());  // the spare step
  EXPECT_EQ(r.Play(4), "1222");
}

TEST(CameraICProjector, APulseShorterThanTheExposureLeavesTheFirstFrameDark) {
  Rig r;
  r.Start();  // streaming without a table
  r.p.AE().exposure = 5000;  // longer than mode 1's 2000 us
  r.Pattern({{1, 2}});
  r.p.ProjectorSeqCreate(true);
  EXPECT_EQ(r.p.TableIndex(), 2u);
  EXPECT_EQ(r.p.Table()[2].mode.pulse[0].current, 0u);
  EXPECT_EQ(r.Play(3), "-11");
}

TEST(CameraICProjector, AFiringFrameFillsSection28) {
  Rig r;
  r.Pattern({{1, 1}, {0, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  EXPECT_EQ(r.p.RunState(), CICProjector::kRunning);
  ASSERT_FALSE(r.host.exposures.empty());
  EXPECT_EQ(r.host.exposures[0], 2000u);
  EXPECT_EQ(r.host.signals.front(), (Signal{1, 1, kPeriodUs}));
  r.RunFrame();
  EXPECT_EQ(r.driver.codes.back(), 3u);  // the latch code after the frame's code 1
  EXPECT_TRUE(r.p.Current().flags & IRProjectorControl::kFired);
  EXPECT_EQ(r.U16(0), 0x100A);
  EXPECT_EQ(r.U16(2), 1);
  EXPECT_EQ(r.U16(4), 1);     // a dot pattern
  EXPECT_EQ(r.U32(12), 2000u);
  EXPECT_EQ(r.U32(16), 1000u);
  EXPECT_EQ(r.U16(28), 1);
  EXPECT_EQ(r.U16(30), 7);
  EXPECT_EQ(r.U32(32), 21u * 32);  // temperature 1
  EXPECT_EQ(r.U32(48), 20u * 32);  // temperature 0
  EXPECT_EQ(r.U32(64), 26u * 32);
  EXPECT_EQ(r.U16(68), 0);
  // The next frame plays the flood mode (mode 0 as a pattern step).
  r.RunFrame();
  EXPECT_EQ(r.U16(4), 3);
  EXPECT_EQ(r.U32(20), 500u);
  // The sensor took each new pulse width.
  EXPECT_EQ(r.host.exposures, (std::vector<uint32_t>{2000, 1000, 2000}));
  EXPECT_EQ(r.p.ProgrammedExposure(), 2000u);
  // A refused exposure keeps the programmed one, and the longer pulse of
  // the flood frame is not fired into the shorter exposure.
  r.host.refuseExposure = true;
  r.RunFrame();
  EXPECT_EQ(r.p.ProgrammedExposure(), 2000u);
}

// A sensor that refuses the exposure: the start and the per-frame
// programming each say so and keep the exposure programmed before.
TEST(CameraICProjector, ARefusedExposureIsSaidAndKeepsTheProgrammedOne) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.Pattern({{1, 1}, {2, 1}});
  r.p.ProjectorSeqCreate(true);
  r.host.refuseExposure = true;
  r.Start();
  EXPECT_EQ(r.host.exposures, (std::vector<uint32_t>{2000}));
  EXPECT_EQ(r.p.ProgrammedExposure(), 0xFFFFFFFFu);
  EXPECT_NE(yomble::testing::Snapshot().find("ProjectorStart ExposureTimeUpdate FAILed.\n"), std::string::npos);
  r.RunFrame();
  EXPECT_EQ(r.p.ProgrammedExposure(), 0xFFFFFFFFu);
  EXPECT_NE(yomble::testing::Snapshot().find("ProjectorControl ExposureTimeUpdate FAILed.\n"), std::string::npos);
  r.host.refuseExposure = false;
  r.RunFrame();
  EXPECT_NE(r.p.ProgrammedExposure(), 0xFFFFFFFFu) << "taken once the sensor accepts it";
}

// The power-on while streaming: a projector already idle or active is
// only warned about; any other state runs the power-up handshake, whose
// companion status other than 0x15 is said, as it is at the switch-off.
TEST(CameraICProjector, PowerOnWhileStreamingFollowsTheProjectorsState) {
  yomble::testing::CaptureLogger();
  struct Case {
    uint8_t state;
    uint32_t hollin;
    bool handshake;
    char const* line;
  } const cases[] = {
      {3, 0x15, false, "Projector already in idle/active state\n"},
      {4, 0x15, false, "Projector already in idle/active state\n"},
      {2, 0x15, true, nullptr},
      {2, 0x11, true, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(int{c.state});
    yomble::testing::Clear();
    Rig r;
    r.Pattern({{1, 1}});
    r.driver.state = c.state;
    r.driver.hollin = c.hollin;
    r.p.ProjectorPowerOn(true);
    EXPECT_TRUE(r.p.Armed());
    EXPECT_EQ(r.driver.powerOns, 1);
    bool const torchZero = std::find(r.driver.codes.begin(), r.driver.codes.end(), 0u) != r.driver.codes.end();
    EXPECT_EQ(torchZero, c.handshake);
    std::string const log = yomble::testing::Snapshot();
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    if (!c.handshake) continue;
    // State 2 (not yet active) holds the handshake its 100 attempts.
    EXPECT_NE(log.find("Projector state invalid! "), std::string::npos);
    r.driver.state = 3;
    r.p.DeviceControl(true, 0);
    r.p.DeviceControl(false, 1);
    bool const said = c.hollin != 0x15;
    std::string const after = yomble::testing::Snapshot();
    EXPECT_EQ(after.find("INVALID HL status") != std::string::npos, said) << after;
    EXPECT_EQ(after.find("enable INVALID HL status 11\n") != std::string::npos, said);
    EXPECT_EQ(after.find("0 INVALID HL status 11\n") != std::string::npos, said);
  }
}

// A depth frame is one the running projector lights with a dot pattern:
// not before the start, not a flood step, not a dot step the exposure
// leaves dark (not fired), not after the stop.
TEST(CameraICProjector, ADepthFrameIsOneADotPatternLights) {
  Rig r;
  EXPECT_FALSE(r.p.DepthFrame());  // not running
  r.Start();
  r.p.AE().exposure = 5000;  // longer than mode 1's 2000 us: the first step dark
  r.Pattern({{1, 2}, {0, 1}});
  r.p.ProjectorSeqCreate(true);
  std::string lit;
  for (int i = 0; i < 5; ++i) {
    r.RunFrame();
    lit += r.p.DepthFrame() ? 'D' : '-';
  }
  // The dark step, the dot step twice, the flood step, the dot step again.
  EXPECT_EQ(lit, "-DD-D");
  r.p.Stop(false);
  EXPECT_FALSE(r.p.DepthFrame());
}

// The frame's projector type (which the capture hands the frame as its
// reference group), the AE record's exposure and the temperature
// notifications follow each frame's pattern whether or not the host's
// metadata has the projector section.
TEST(CameraICProjector, EachFramesProjectorTypeComesWithOrWithoutTheSection) {
  for (bool sectionless : {false, true}) {
    SCOPED_TRACE(sectionless ? "without the section" : "with the section");
    Rig r;
    r.sectionless = sectionless;
    r.driver.temperatureStatus = 2;
    r.driver.temperatures[2] = 41.5f;
    r.Pattern({{1, 1}, {0, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    std::vector<uint32_t> types, exposures;
    for (int i = 0; i < 3; ++i) {
      r.RunFrame();
      types.push_back(r.p.AE().projectorType);
      exposures.push_back(r.p.AE().exposure);
    }
    // The dot pattern (kind 1: type 5), the flood (type 3), the dot again.
    EXPECT_EQ(types, (std::vector<uint32_t>{5, 3, 5}));
    EXPECT_EQ(exposures, (std::vector<uint32_t>{2000, 1000, 2000}));
    EXPECT_EQ(r.host.notes.size(), 3u);
    EXPECT_EQ(r.U16(0), sectionless ? 0 : 0x100A) << "the section is written only when there is one";
  }
}

// The AE record's projector type from the frame's pattern kind.
TEST(CameraICProjector, EachPatternKindGivesItsProjectorType) {
  struct Case {
    int kind;
    uint32_t type;
  } const cases[] = {{1, 5}, {2, 4}, {5, 4}, {3, 6}, {4, 7}, {0x1000, 3}, {0, 0}, {6, 0}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.kind);
    Rig r;
    r.driver.patternKind = c.kind;
    r.Pattern({{1, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    r.RunFrame();
    EXPECT_EQ(r.p.AE().projectorType, c.type);
  }
}

TEST(CameraICProjector, StopSwitchesOffAndClosesTheWindow) {
  Rig r;
  r.Pattern({{1, 4}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.RunFrame();
  r.p.Stop(true);
  EXPECT_EQ(r.p.RunState(), 0u);
  EXPECT_EQ(r.p.Table(), nullptr);
  EXPECT_FALSE(r.p.Armed());
  EXPECT_EQ(r.host.runs, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.host.signals.back().state, 0u);
  EXPECT_EQ(r.p.AE().windowId, 0xFFu);
  int const controls = r.driver.modeControls;
  r.RunFrame();
  EXPECT_EQ(r.driver.modeControls, controls);
  // A strobe taken away while the projector runs: it is switched off first.
  {
    Rig q;
    q.Pattern({{1, 4}});
    q.p.ProjectorSeqCreate(true);
    q.Start();
    q.RunFrame();
    int const standbys = q.driver.standbys;
    q.p.StrobeSet(nullptr);
    EXPECT_EQ(q.p.RunState(), 0u);
    EXPECT_GT(q.driver.standbys, standbys);
    EXPECT_EQ(q.p.Table(), nullptr);
  }
  // Power off waits for the next pulse record.
  r.Pattern({{1, 4}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.RunFrame();
  r.p.ProjectorPowerOff();
  EXPECT_EQ(r.p.RunState(), CICProjector::kPowerOffAtPulse);
  r.RunFrame();
  EXPECT_FALSE(r.p.Armed());
  EXPECT_EQ(r.p.RunState(), CICProjector::kRunning);
}

TEST(CameraICProjector, ThePowerUpHandshakeWaitsForTheActiveState) {
  yomble::testing::CaptureLogger();
  struct Case {
    uint8_t state;
    bool allowed;
    uint32_t torchZeros;  // code 0: the first, then every 16 attempts left
    char const* line;
  } const cases[] = {
      {3, false, 1, nullptr},
      {1, false, 8, "Projector on not allowed!\n"},
      {1, true, 8, "Projector error: 0x"},
      {9, false, 8, "INVALID ProjectorState 9\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.state);
    yomble::testing::Clear();
    Rig r;
    r.driver.state = c.state;
    if (c.allowed) r.driver.AllowOn();
    uint64_t const before = r.host.code;
    r.Start();
    uint32_t zeros = 0;
    for (uint32_t code : r.driver.codes) zeros += code == 0 ? 1 : 0;
    EXPECT_EQ(zeros, c.torchZeros);
    uint64_t const waitedMs = (r.host.code - before) / 6000;
    if (c.state == 3) {
      EXPECT_EQ(waitedMs, 1u);
      EXPECT_EQ(r.p.StateTraceCount(), 1u);
      continue;
    }
    EXPECT_GE(waitedMs, 100u);
    EXPECT_LE(r.p.StateTraceCount(), 104u);
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("Projector state invalid! "), std::string::npos);
    EXPECT_NE(log.find(c.line), std::string::npos);
  }
}

TEST(CameraICProjector, TheFloodCodeFollowsTheStartTemperature) {
  struct Case {
    float t;
    uint32_t code;
  } const cases[] = {{-4.0f, 0xFF}, {-4.5f, 0xCC}, {-272.9f, 0xCC}, {-273.0f, 0xFF}, {25.0f, 0xFF}};
  for (Case const& c : cases) {
    Rig r;
    r.driver.temperatures[0] = c.t;
    r.Start();
    EXPECT_EQ(r.p.FloodCode(), c.code) << c.t;
  }
}

// --- Safety --------------------------------------------------------------------

TEST(CameraICProjector, TheBudgetHoldsTheProjectorOffUntilTheConditionClears) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.driver.budget = 5;
  r.Pattern({{1, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  for (int i = 0; i < 3; ++i) r.RunFrame();
  uint64_t const detected = r.host.sys - 100;
  r.p.PDESafetyUpdate(0x00010001, 77, r.host.code - 600);  // close object, a pattern, 100 us ago
  for (int i = 0; i < 10; ++i) r.RunFrame(kPeriodUs, true);
  EXPECT_EQ(r.p.Safety().state, 3u);
  EXPECT_EQ(r.p.Safety().shutOffs, 1u);
  EXPECT_EQ(r.p.Safety().patternBudget, 5u);
  EXPECT_TRUE(r.driver.protection);
  EXPECT_LE(r.driver.unsafePulses, 5u);
  EXPECT_TRUE(r.p.ErrorFlags() & CICProjector::kFlagHeldOff);
  EXPECT_TRUE(r.p.ErrorFlags() & CICProjector::kFlagUnsafePulse);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("Object too close (no depth) detected"), std::string::npos);
  EXPECT_NE(log.find("Pulses exceed limit. Projector Off. {5 5, 1 0}\n"), std::string::npos);
  EXPECT_EQ(log.find("Pulses resumed"), std::string::npos);
  uint32_t state = 0, offs = 0, out[7] = {};
  r.p.ProjectorSafetyQuery(&state, &offs, out);
  EXPECT_EQ(state, 3u);
  EXPECT_EQ(offs, 1u);
  EXPECT_GE(out[0], 5u);
  EXPECT_EQ(out[6], out[2] - out[4]);
  EXPECT_EQ(static_cast<uint64_t>(out[5]) << 32 | out[4], detected);
  // The report clears: the projector is back on.
  r.p.PDESafetyUpdate(0, 0, r.host.code);
  uint32_t const before = r.driver.pulses;
  for (int i = 0; i < 3; ++i) r.RunFrame();
  EXPECT_EQ(r.p.Safety().state, 0u);
  EXPECT_FALSE(r.driver.protection);
  EXPECT_GT(r.driver.pulses, before);
  EXPECT_NE(yomble::testing::Snapshot().find("Pulses resumed. Projector Back On."), std::string::npos);
}

TEST(CameraICProjector, AFloodDetectionUsesTheFloodBudgetAndAPocketCounts) {
  Rig r;
  r.driver.budget = 3;
  r.Pattern({{0, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.RunFrame();
  r.p.PDESafetyUpdate(0x00011000, 5, r.host.code);
  for (int i = 0; i < 6; ++i) r.RunFrame(kPeriodUs, true);
  EXPECT_EQ(r.p.Safety().floodBudget, 3u);
  EXPECT_EQ(r.p.Safety().patternBudget, 0xFFFFu);
  EXPECT_EQ(r.p.Safety().state, 3u);
  // A pocket while no object is close: counted as a pocket check.
  Rig q;
  q.driver.budget = 2;
  q.Pattern({{1, 1}});
  q.p.ProjectorSeqCreate(true);
  q.Start();
  q.RunFrame();
  q.host.presence.flags = kHeskerPocket;
  q.host.presence.timeStamp = 1234;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  for (int i = 0; i < 5; ++i) q.RunFrame(kPeriodUs, true);
  EXPECT_EQ(q.p.Safety().state, 3u);
  EXPECT_EQ(q.p.Safety().inPocket, 1u);
  // The pocket is said once, when it begins.
  std::string const pocketLog = yomble::testing::Captured();
  size_t const pocketAt = pocketLog.find(": Hesker in pocket state detected\n");
  EXPECT_NE(pocketAt, std::string::npos) << pocketLog;
  EXPECT_EQ(pocketLog.find(": Hesker in pocket state detected\n", pocketAt + 1), std::string::npos);
  EXPECT_GT(q.p.Safety().pocketChecks, 0u);
  EXPECT_EQ(q.p.Safety().lastOffDetection, 1234u);
  // A failed read keeps the pocket.
  q.host.failRead = true;
  q.RunFrame(kPeriodUs, true);
  EXPECT_EQ(q.p.Safety().inPocket, 1u);
  EXPECT_EQ(q.p.Safety().failedReads, 1u);
}

// The projector's limit holds under every host input: hostile patterns,
// budgets and timings (frame periods, restarts while the condition holds),
// on a projector that ignores its own protection mode. After the condition
// was reported no pulse is armed beyond the budget until the projector is
// held off; held off, the capture goes on programming (so that the depth
// engine can look again) but lights at most one frame in eleven, and a
// restart starts that count again.
TEST(CameraICProjector, NoHostileInputFiresBeyondTheBudget) {
  struct Pattern {
    char const* name;
    uint8_t flood;
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    bool held;  // the budget is what holds it off (not the flood checks, not a refused pattern)
  } const patterns[] = {
      {"dots", 0, {{1, 1}}, true},
      {"flood run", 3, {{2, 200}}, true},
      {"max currents", 0, {{20, 4000}}, true},
      {"refused pattern", 0, {{20, 65535}}, false},
      {"endless loop", 0, {{10, 1}, {2, 1}, {11, 0xFFFF}}, true},
      {"flood only", 0, {{0, 4000}}, false},
  };
  uint32_t const budgets[] = {0, 1, 2, 7, 40, 0x10000, 0xFFFFFFFF};
  uint32_t const periods[] = {kPeriodUs, 8000, 17649, 0, 1000000};
  enum eKind { kClose, kCloseFlood, kPocket };
  for (Pattern const& pat : patterns)
    for (uint32_t budget : budgets)
      for (uint32_t period : periods)
        for (eKind kind : {kClose, kCloseFlood, kPocket}) {
          SCOPED_TRACE(std::string(pat.name) + " budget " + std::to_string(budget) + " period " +
                       std::to_string(period) + " kind " + std::to_string(kind));
          Rig r;
          r.driver.honourProtection = false;
          r.driver.budget = budget;
          ProjectorMode m = r.Mode(0, 0);
          m.pulse[0] = {0xCAFE, 0, 60000};
          m.pulse[1] = {0xCAFE, 0, 60000};
          m.pulse[2] = {0xCAFE, 0, 0xCA1B};
          r.p.ProjectorLUTUpdate(&m, 20, 0);
          r.LoopMarkers();
          r.p.FloodFramesPerStepSet(pat.flood);
          r.Pattern(pat.steps);
          r.p.ProjectorSeqCreate(true);
          r.Start();
          for (int i = 0; i < 3; ++i) r.RunFrame(period);
          if (kind == kPocket) {
            r.host.presence.flags = kHeskerPocket;
          } else {
            r.p.PDESafetyUpdate(kind == kClose ? 0x00010001 : 0x00011000, 1, r.host.code);
          }
          // The pulse armed before the report fires uncounted by the test.
          r.driver.Sync(false);
          r.driver.armedNext = false;
          r.driver.firingNow = true;
          uint32_t const limit = budget > 0xFFFF ? 0xFFFF : budget;
          // A pulse fires at the sync after the frame that armed it: it was
          // armed held off when the state was 3 at the end of that frame.
          uint32_t armedState = r.p.Safety().state, beforeHold = 0, held = 0;
          int lastHeld = -1000;
          for (int i = 0; i < 60; ++i) {
            r.RunFrame(period, true);
            if (r.driver.firingNow && armedState == 3) {
              EXPECT_GE(i - lastHeld, 11) << "frame " << i;
              lastHeld = i;
              ++held;
            } else if (r.driver.firingNow) {
              ++beforeHold;
            }
            // A hostile host restarts the capture and reloads its pattern.
            if (i % 20 == 10) {
              r.p.Stop(true);
              r.Pattern(pat.steps);
              r.p.ProjectorSeqCreate(true);
              r.Start();
            }
            armedState = r.p.Safety().state;
          }
          EXPECT_LE(beforeHold, limit);
          EXPECT_EQ(r.driver.unsafePulses, beforeHold + held);
          if (limit < 20 && pat.held) {
            EXPECT_EQ(r.p.Safety().state, 3u);
            EXPECT_GE(held, 1u) << "held off, the projector still lights a frame now and then";
          }
        }
}

// Held off, an exposure update is programmed as the per-frame table is:
// only each eleventh carries its mode's current (the first after the
// shut-off is dark), the others an all-off mode, on a projector that
// ignores its own protection as on one that keeps it. A typed update is
// given the default (dark) type in between.
TEST(CameraICProjector, HeldOffAnExposureUpdateLightsOneInEleven) {
  for (uint32_t kind : {0u, 1u}) {
    for (bool honours : {false, true}) {
      SCOPED_TRACE(std::to_string(kind) + (honours ? " honours" : " ignores"));
      Rig r;
      r.driver.honourProtection = honours;
      r.driver.budget = 0;
      r.Start();
      r.p.PDESafetyUpdate(0x00010001, 1, r.host.code);
      r.RunFrame(kPeriodUs, true);
      ASSERT_EQ(r.p.Safety().state, 3u);
      ProjectorMode m = r.Mode(0, 0);
      m.pulse[0] = {1400, 0, 5000};
      std::string lit;
      for (int i = 0; i < 24; ++i) {
        r.p.UpdateFire(kind, 1, 2, m, 1800);
        lit += kind == 0 ? (r.driver.mode.pulse[0].current == 1400 ? 'L' : r.driver.mode.pulse[0].current ? '?' : '-')
                         : (r.driver.typed.back().type == 1 ? 'L' : r.driver.typed.back().type == 8 ? '-' : '?');
        r.RunFrame(kPeriodUs, true);
      }
      EXPECT_EQ(lit, "-----------L----------L-");
      EXPECT_EQ(r.p.Safety().state, 3u);
      if (kind == 0) { EXPECT_EQ(r.driver.unsafePulses, honours ? 0u : 2u); }
    }
  }
}

TEST(CameraICProjector, FloodChecksShutTheProjectorOff) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  // A run of flood pulses at a short frame period reaches the maximum run
  // (4); a flood latch within the shortest interval of the pulse before is
  // a duty-cycle fault. Either switches the projector off. At 20000 us a
  // flood run never grows.
  struct Case {
    uint32_t period, minInterval;
    bool duty, count;
    char const* line;
  } const cases[] = {
      {16000, 0, false, true, "Potential flood PC error: {"},
      {16000, 16000, true, false, "Potential DC error on flood: "},  // the interval itself is a fault
      {16000, 15999, false, true, "Potential flood PC error: {"},
      {17649, 0, false, true, "Potential flood PC error: {"},  // the longest period a run counts
      {17650, 0, false, false, nullptr},
      {20000, 0, false, false, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.period);
    yomble::testing::Clear();
    Rig r;
    r.driver.limits.minFloodIntervalUs = c.minInterval;
    r.p.Init();
    r.Pattern({{0, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    uint32_t run = 0, longest = 0;
    for (int i = 0; i < 12; ++i) {
      r.RunFrame(c.period);
      run = r.driver.firingNow ? run + 1 : 0;
      longest = run > longest ? run : longest;
    }
    EXPECT_EQ((r.p.ErrorFlags() & CICProjector::kFlagFloodDuty) != 0, c.duty);
    EXPECT_EQ((r.p.ErrorFlags() & CICProjector::kFlagFloodCount) != 0, c.count);
    if (c.line) {
      EXPECT_NE(yomble::testing::Snapshot().find(c.line), std::string::npos);
      // The run's fault comes at the pulse that brings it to the maximum.
      if (c.count) {
        EXPECT_NE(yomble::testing::Snapshot().find("} {4, 4}\n"), std::string::npos);
      }
      // The shut-off breaks the run: a dark frame follows the faulty one.
      EXPECT_LE(longest, c.duty ? 2u : r.driver.limits.maxFloodRun + 1);
      EXPECT_LT(r.driver.pulses, 12u);
    } else {
      EXPECT_EQ(r.p.FloodRun(), 0u);
      EXPECT_GE(r.driver.pulses, 11u);
    }
  }
}

// --- Faults --------------------------------------------------------------------

TEST(CameraICProjector, FaultsAreReportedToTheHost) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.driver.error.status[0] = 0x01;
  r.driver.error.status[1] = 0x40 | 0x80 | 0x04;
  r.driver.error.status[2] = 0x10;
  r.driver.error.status[3] = 0x05;
  r.driver.error.byte4 = 0xA0;
  r.driver.error.byte8[0] = 0xB1;
  r.driver.error.byte8[1] = 0xB2;
  r.driver.error.byte8[2] = 0xB3;
  r.driver.error.capacitanceStatus = 0x1234;
  r.driver.error.temperatureStatus[0] = 0x18;
  r.driver.error.throttle[0] = 0x20;
  r.driver.error.throttle[1] = 0x3;
  r.driver.interrupt = 0x11;
  r.p.ProjectorErrorFilter(0xFFFFFFFF);
  EXPECT_EQ(r.host.notes, (std::vector<Note>{{3, 0x01C41005}, {4, 0xA0B1B2B3}, {6, 0x1234}, {5, 0x18}}));
  EXPECT_EQ(r.p.Throttle(), 0x80000023u);
  EXPECT_EQ(r.p.ErrorCount(), 1u);
  uint16_t const flags = r.p.ErrorFlags();
  EXPECT_EQ(flags & 0x1E0, 0x1E0);
  std::string const log = yomble::testing::Snapshot();
  for (char const* line : {"HL ERROR DETECTED! 1234\n", "GK ERROR DETECTED! 1800\n", "THROTTLE DETECTED!\n",
                           "PC error occurred\n", "STRANGE! DC error at the 1st frame !\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The metadata carries the throttle and the error words once.
  r.p.MetaUpdate(false, r.section, sizeof(r.section));
  EXPECT_EQ(r.U32(72), 0x80000023u);
  EXPECT_EQ(r.U32(76), 0x01C41005u);
  EXPECT_EQ(r.U32(80), 0xA0B1B2B3u);
  r.p.MetaUpdate(false, r.section, sizeof(r.section));
  EXPECT_EQ(r.U32(72), 0u);
  EXPECT_EQ(r.U32(76), 0u);
  // No code: nothing read, nothing sent.
  r.host.notes.clear();
  r.p.ProjectorErrorFilter(0);
  EXPECT_TRUE(r.host.notes.empty());
  // A short metadata section is left alone.
  uint8_t small[40] = {};
  r.p.MetaUpdate(true, small, sizeof(small));
  r.p.MetaUpdate(true, nullptr, 84);
  EXPECT_EQ(small[0], 0);
}

TEST(CameraICProjector, TemperatureStatusSendsNotifications8And9) {
  Rig r;
  r.driver.temperatureStatus = 2 | 4;
  r.driver.extra = 2;
  r.driver.temperatures[2] = 41.5f;
  r.driver.temperatures[6] = -3.0f;
  r.Pattern({{1, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.RunFrame();
  EXPECT_EQ(r.host.notes, (std::vector<Note>{{8, 1328u ^ 0x80000000u}, {9, static_cast<uint32_t>(-96) ^ 0x80000000u}}));
  EXPECT_EQ(r.p.ErrorFlags() & 0xE00, 0xE00);
  EXPECT_FLOAT_EQ(r.p.AE().temperature, 41.5f);
}

TEST(CameraICProjector, OvercurrentTrackingClearsAndTooManyErrorsStopTheProjector) {
  yomble::testing::CaptureLogger();
  // A single hit: cleared by the call made with 10 or more frames tracked.
  {
    yomble::testing::Clear();
    Rig r;
    r.p.ProjectorErrorFilter(0x7C01);
    EXPECT_EQ(r.p.OvercurrentFrames(), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("OVERCURRENT ERROR DETECTED! START TRACKING. 01 @ "), std::string::npos);
    for (int i = 0; i < 8; ++i) r.p.ProjectorErrorFilter(0);
    EXPECT_EQ(r.p.OvercurrentFrames(), 9u);
    r.p.ProjectorErrorFilter(0);
    EXPECT_EQ(r.p.OvercurrentFrames(), 10u);
    r.p.ProjectorErrorFilter(0);
    EXPECT_EQ(r.p.OvercurrentFrames(), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("1 falses over 11 frames. OVERCURRENT TRACKING CLEARED."),
              std::string::npos);
  }
  // Six hits over 60 frames: cleared at the call that brings the frames
  // to 60.
  {
    Rig r;
    r.p.ProjectorErrorFilter(0x7C02);
    for (int i = 1; i < 59; ++i) r.p.ProjectorErrorFilter(i % 5 == 0 ? 0x7C02 : 0);
    EXPECT_EQ(r.p.OvercurrentFrames(), 59u);
    r.p.ProjectorErrorFilter(0);
    EXPECT_EQ(r.p.OvercurrentFrames(), 0u);
  }
  // Not an overcurrent: bits 0-1 clear, or another code.
  {
    Rig r;
    r.p.ProjectorErrorFilter(0x7C00);
    r.p.ProjectorErrorFilter(0x7D01);
    EXPECT_EQ(r.p.OvercurrentFrames(), 0u);
  }
  // Every other frame an overcurrent: too many errors. The projector
  // goes off and the host hears of it.
  {
    yomble::testing::Clear();
    Rig r;
    r.Pattern({{1, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    for (int i = 0; i < 12 && r.p.RunState(); ++i) r.p.ProjectorErrorFilter(i % 2 ? 0 : 0x7C01);
    EXPECT_EQ(r.p.RunState(), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("TOO MANY PROJECTOR ERRORS!"), std::string::npos);
    EXPECT_FALSE(r.host.notes.empty());
    EXPECT_EQ(r.host.notes.back().code, 3u);
  }
}

// Five hits in the first ten frames: the call that tracks the tenth frame
// (ten frames, three hits before it) stops the projector; the ninth does not.
TEST(CameraICProjector, TooManyOvercurrentsStopTheProjectorAtTheTenthTrackedFrame) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.Pattern({{1, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  for (int call = 1; call <= 9; ++call) r.p.ProjectorErrorFilter(call <= 3 ? 0x7C01 : 0);
  EXPECT_EQ(r.p.OvercurrentFrames(), 9u);
  EXPECT_NE(r.p.RunState(), 0u);
  EXPECT_EQ(yomble::testing::Snapshot().find("STREAMING SHUTTING DOWN.\n"), std::string::npos);
  r.p.ProjectorErrorFilter(0);
  EXPECT_EQ(r.p.RunState(), 0u);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("TOO MANY PROJECTOR ERRORS! 3 out of 10 @ "), std::string::npos) << log;
  EXPECT_NE(log.find("STREAMING SHUTTING DOWN.\n"), std::string::npos);
}

// The history dump walks the pulses from the newest: a start further from
// the newer pulse's than its frame period and 8000 us is a lost pulse, an
// exposure 50 us or more from the newer pulse's width an unexpected one.
// Mode 2 pauses 8 ms after its third line; the next pulse record prints
// its line.
TEST(CameraICProjector, TheHistoryDumpChecksEachPulseAgainstTheNewerOne) {
  struct Case {
    uint64_t gap;
    uint32_t off;
    bool missing, unexpected;
  } const cases[] = {{8000, 49, false, false}, {8001, 50, true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.gap);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig r;
    r.Pattern({{1, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    r.host.sensorExposure = 2000 + c.off;
    r.RunFrame();
    r.host.Advance(c.gap);
    r.RunFrame();
    std::string log = yomble::testing::Snapshot();
    EXPECT_EQ(log.find("PW & Exp not the same! ") != std::string::npos, c.unexpected) << log;
    EXPECT_EQ(log.find(": Proj config may missed! PW & exp not match! {") != std::string::npos, c.unexpected);
    yomble::testing::Clear();
    uint64_t const before = r.host.code;
    r.p.ProjectorConfigCheck(2, r.Frame());
    EXPECT_EQ(r.host.code - before, 8000u * 6);
    log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("): st "), std::string::npos) << log;
    EXPECT_NE(log.find("    -00: st "), std::string::npos);
    EXPECT_NE(log.find("    -01: st "), std::string::npos);
    EXPECT_EQ(log.find("missing track of strobes! ") != std::string::npos, c.missing);
    EXPECT_EQ(log.find("pulse width unexpected! ") != std::string::npos, c.unexpected);
    yomble::testing::Clear();
    r.RunFrame();
    EXPECT_NE(yomble::testing::Snapshot().find(", fr 7680 - 2000 "), std::string::npos) << yomble::testing::Snapshot();
  }
}

// The close-object and pocket reports say when they begin and end.
TEST(CameraICProjector, CloseObjectAndPocketReportsSayWhenTheyBeginAndEnd) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Rig r;
  r.Pattern({{1, 1}});
  r.p.ProjectorSeqCreate(true);
  r.Start();
  r.p.PDESafetyUpdate(0x00010007, 5, r.host.code);
  r.p.PDESafetyUpdate(0, 0, r.host.code);
  r.host.presence.flags = kHeskerPocket;
  r.RunFrame(kPeriodUs, true);
  r.host.presence.flags = 0;
  r.RunFrame();
  std::string const log = yomble::testing::Snapshot();
  for (char const* line : {"IC0: Object too close (no depth) detected #0\n", "IC0: Object too close (no depth) cleared. md 0\n",
                           "IC0: Hesker in pocket state cleared\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// The latch check warns of a frame sync checked more than 3000 us late and
// of a latch less than 100 us after the programming.
TEST(CameraICProjector, TheLatchCheckWarnsOfJitterAndOfALatchTooCloseToTheProgramming) {
  struct Case {
    uint32_t period;
    uint64_t late;
    bool jitter, close;
  } const cases[] = {{2100, 3000, false, false}, {2099, 3001, true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.period);
    yomble::testing::CaptureLogger();
    Rig r;
    r.Pattern({{1, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    r.RunFrame();
    r.host.Advance(200);
    sICProjectorFrame f = r.Frame();
    r.p.FrameSync(f);  // programmed at the frame sync
    yomble::testing::Clear();
    f.periodUs = c.period;
    r.host.Advance(c.late);
    r.p.ProjectorConfigCheck(1, f);
    std::string const log = yomble::testing::Snapshot();
    EXPECT_EQ(log.find("A big jitter detected frm ") != std::string::npos, c.jitter) << log;
    EXPECT_EQ(log.find("Strobe Latch Time too close to next pulse start! ") != std::string::npos, c.close) << log;
  }
}

// A second stop announced before the first ended, and a window end more
// than 1000 us after the stop timer's interrupt, are warned of.
TEST(CameraICProjector, WindowStopsWarnOfASkippedStopAndALateEnd) {
  for (uint64_t after : {uint64_t(1000), uint64_t(1001)}) {
    SCOPED_TRACE(after);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Rig r;
    EXPECT_EQ(r.p.HeskerSignal(1, 1, 5), 0u);
    EXPECT_EQ(r.p.HeskerSignal(1, 3, 10), 0u);
    EXPECT_EQ(yomble::testing::Snapshot().find("heskwin stop skipped"), std::string::npos);
    EXPECT_EQ(r.p.HeskerSignal(1, 3, 10), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("1 heskwin stop skipped {stop "), std::string::npos);
    CICProjector::ProjectorTimerISRCallBack(0, &r.p);
    r.host.Advance(after);
    yomble::testing::Clear();
    EXPECT_EQ(r.p.HeskerSignal(1, 2, 0), 0u);
    EXPECT_EQ(yomble::testing::Snapshot().find("1 Big delay while response win stop! {") != std::string::npos,
              after > 1000);
  }
}

// --- Windows -------------------------------------------------------------------

TEST(CameraICProjector, WindowSignalsFollowTheirStates) {
  Rig r;
  EXPECT_EQ(r.p.HeskerSignal(1, 3, 10), 0xFFFFFFFFu);  // closed: no stop
  EXPECT_EQ(r.p.HeskerSignal(1, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(r.p.HeskerSignal(1, 0xFE, 5), 0u);
  EXPECT_EQ(r.p.AE().windowState, 1u);
  EXPECT_EQ(r.p.AE().windowId, 1u);
  size_t const sent = r.host.signals.size();
  EXPECT_EQ(r.p.HeskerSignal(1, 1, 5), 0u);  // already open: nothing sent
  EXPECT_EQ(r.host.signals.size(), sent);
  EXPECT_EQ(r.p.HeskerSignal(1, 3, 10), 0u);
  EXPECT_EQ(r.p.OutstandingStops(), 1u);
  EXPECT_EQ(r.p.HeskerSignal(1, 2, 0), 0u);
  EXPECT_EQ(r.p.OutstandingStops(), 0u);
  EXPECT_EQ(r.p.HeskerSignal(1, 0, 0), 0u);
  EXPECT_EQ(r.p.AE().windowId, 0xFFu);
  EXPECT_EQ(r.host.signals.back(), (Signal{1, 0, 0}));
  // No messages with option bit 3.
  r.p.OptionsSet(r.p.Options() | CICProjector::kOptNoPresenceMessages);
  size_t const n = r.host.signals.size();
  r.p.HeskerSignal(2, 1, 7);
  EXPECT_EQ(r.host.signals.size(), n);
}

TEST(CameraICProjector, TheWindowDelayIsSignedAndKeepsItsThreshold) {
  struct Case {
    uint32_t period, pulse;
    int64_t late;  // microseconds after the frame sync that the window is computed
    uint32_t delay;
  } const cases[] = {
      {33333, 2000, 200, 31133},
      {2000, 2000, 200, 0},    // past: no wrap to a huge delay
      {1000, 3000, 5000, 0},
  };
  for (Case const& c : cases) {
    Rig r;
    ProjectorMode m = r.Mode(0, 0);
    m.pulse[0] = {1000, 0, static_cast<int32_t>(c.pulse)};
    r.p.ProjectorLUTUpdate(&m, 7, 0);
    r.Pattern({{7, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    r.RunFrame(c.period);
    sICProjectorFrame f = r.Frame(c.period);
    r.host.Advance(static_cast<uint64_t>(c.late));
    r.p.UpdateHeskerWindow(f);
    EXPECT_EQ(r.p.WindowDelay(), c.delay) << c.period;
  }
}

// The on-time of the first two pulses is kept apart by current: 1250 and
// above in one counter, below in the other.
TEST(CameraICProjector, OnTimeIsCountedByCurrentFrom1250) {
  struct Case {
    uint32_t current;
    int counter;
  } const cases[] = {{1250, 0}, {1249, 1}};
  for (Case const& c : cases) {
    Rig r;
    ProjectorMode m = r.Mode(0, 0);
    m.pulse[0] = {c.current, 0, 2000};
    r.p.ProjectorLUTUpdate(&m, 7, 0);
    r.Pattern({{7, 1}});
    r.p.ProjectorSeqCreate(true);
    r.Start();
    for (int i = 0; i < 3; ++i) r.RunFrame(33333);
    EXPECT_GT(r.p.OnTime(c.counter), 0u) << c.current;
    EXPECT_EQ(r.p.OnTime(1 - c.counter), 0u) << c.current;
  }
}

// --- Scripts -------------------------------------------------------------------

TEST(CameraICProjector, MalformedScriptsAreRefused) {
  yomble::testing::CaptureLogger();
  Rig r;
  std::string const big(64 * 1024 + 1, '1');
  struct Case {
    char const* name;
    char const* text;
    uint32_t length;
    uint32_t result;
  } const cases[] = {
      {"no text", nullptr, 10, 0xFFFFFFFB},
      {"zero length", "1 2 3 4 5 6", 0, 0xFFFFFFFB},
      {"too long", big.c_str(), static_cast<uint32_t>(big.size()), 0xFFFFFFFB},
      {"only comments", "# one\n/ two\n", 12, 0xFFFFFFFB},
      {"short mode lines", "1 2 3\n4 5\n", 10, 0xFFFFFFFB},
      {"single numbers", "7\n8\n", 4, 0xFFFFFFFB},
      {"loop end alone", "241 3\n", 6, 0xFFFFFFFB},
      {"short timing lines", "#!framelength\n1 2 3 4 5 6\n", 26, 0xFFFFFFFB},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.p.ScriptSet(3, c.text, c.length), c.result);
    EXPECT_EQ(r.p.Script(), nullptr);
    EXPECT_EQ(r.p.TimingCount(), 0u);
  }
}

TEST(CameraICProjector, AScriptBecomesTheControlTable) {
  Rig r;
  std::string const text =
      "# a projector script\r\n"
      "0 1100 1 1 9 2000\r\n"
      "240 0\r\n"
      "0 70000 800 2 8 1500\r\n"
      "0 5000 0 0 8 1500 extra\n"
      "241 16777215\n"
      "0 1 2\n";  // short: skipped
  ASSERT_EQ(r.p.ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
  ASSERT_EQ(r.p.ScriptCount(), 4u);
  IRProjectorControl const* s = r.p.Script();
  EXPECT_EQ(s[0].mode.pulse[0].current, 1100u);
  EXPECT_EQ(s[0].mode.pulse[2].delay, 9);
  EXPECT_EQ(s[0].pulseWidth, 2000u);
  EXPECT_EQ(s[0].count, 1u);
  EXPECT_EQ(s[1].mode.pulse[0].current, 0u);  // 65535 or more is 0
  EXPECT_EQ(s[1].mode.pulse[1].current, 800u);
  EXPECT_EQ(s[2].mode.pulse[0].current, 2000u);  // held to the maximum
  EXPECT_EQ(s[3].mode.flags, 0xA000u);
  EXPECT_EQ(s[3].count, IRProjectorControl::kEndless);
  EXPECT_EQ(s[3].index, 1u);
  // A second script before the first was enabled replaces it.
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  ASSERT_EQ(r.p.ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
  EXPECT_NE(yomble::testing::Snapshot().find("not cleared yet, will dump anyway."), std::string::npos);
  r.p.ScriptEnable();
  EXPECT_EQ(r.p.Script(), nullptr);
  ASSERT_EQ(r.p.TableCount(), 4u);
  r.p.ProjectorSeqCreate(false);  // the pattern is still empty: the table goes
}

TEST(CameraICProjector, AFrameTimingScriptStepsTheFrames) {
  Rig r;
  std::string const text =
      "#!framelength\r\n"
      "0 7680 2 512 4 5 6 7 8 9 10 11\r\n"
      "0 3840 2 256 4 5 6 7 8 9 10 11\r\n";
  ASSERT_EQ(r.p.ScriptSet(0, text.data(), static_cast<uint32_t>(text.size())), 0u);
  ASSERT_EQ(r.p.TimingCount(), 2u);
  EXPECT_EQ(r.p.TimingEntry(1)[0], 3840u);
  EXPECT_EQ(r.p.TimingEntry(1)[1], 256u);
  EXPECT_EQ(r.p.TimingEntry(1)[2], 7u);
  EXPECT_EQ(r.p.TimingEntry(1)[6], 1u);
  r.p.TestMiscUpdate(true);
  EXPECT_EQ(r.p.PendingFrameRate(), 7680u);
  EXPECT_EQ(r.p.Gain(), 512u);
  r.p.TestMiscUpdate(false);
  EXPECT_EQ(r.p.TimingPosition(), 1u);
  EXPECT_EQ(r.p.PendingFrameRate(), 3840u);
  r.p.TestMiscUpdate(false);
  EXPECT_EQ(r.p.TimingPosition(), 0u);
  EXPECT_EQ(r.p.Gain(), 256u);
}

// An exposure update's projector lane: kind 0 programs the mode given
// whole with its pulse the exposure's, kind 1 the strobe type and parameter
// for the exposure (the flood at the start's flood code, others at 255);
// either then switches the projector on (code 1) and fires at the next
// frame. A strobe that is no projector takes nothing.
TEST(CameraICProjector, AnExposureUpdateFiresItsModeOrStrobe) {
  struct Case {
    char const* what;
    uint32_t ledType, kind, strobeType, level;
    bool fires;  // the test projector's typed modes carry no current
  } const cases[] = {
      {"a mode given whole", kFlashLEDTypeDotProjector, 0, 0, 0, true},
      {"the flood", kFlashLEDTypeDotProjector, 1, 3, 0xFF, false},
      {"a pattern", kFlashLEDTypeDotProjector, 1, 1, 0xFF, false},
      {"no projector", 0, 0, 0, 0, false},
  };
  for (Case const& c : cases) {
    Rig r(c.ledType);
    r.Start();
    int const controls = r.driver.modeControls;
    size_t const typed = r.driver.typed.size(), codes = r.driver.codes.size();
    ProjectorMode m = r.Mode(0, 0);
    m.pulse[0] = {1400, 0, 5000};
    r.p.UpdateFire(c.kind, c.strobeType, 2, m, 1800);
    if (c.ledType == 0) {
      EXPECT_EQ(r.driver.modeControls, controls) << c.what;
      EXPECT_EQ(r.driver.typed.size(), typed) << c.what;
      EXPECT_EQ(r.driver.codes.size(), codes) << c.what;
      continue;
    }
    ASSERT_EQ(r.driver.codes.size(), codes + 1) << c.what;
    EXPECT_EQ(r.driver.codes.back(), 1u) << c.what;
    if (c.kind == 0) {
      EXPECT_EQ(r.driver.modeControls, controls + 1) << c.what;
      EXPECT_EQ(r.driver.mode.flags, 0x10000000u) << c.what;
      EXPECT_EQ(r.driver.mode.entry, 1800u) << c.what;
      EXPECT_EQ(r.driver.mode.pulse[0].current, 1400u) << c.what;
    } else {
      ASSERT_EQ(r.driver.typed.size(), typed + 1) << c.what;
      EXPECT_EQ(r.driver.typed.back().type, c.strobeType) << c.what;
      EXPECT_EQ(r.driver.typed.back().code, c.strobeType == 3 ? r.p.FloodCode() : c.level) << c.what;
      EXPECT_EQ(r.driver.mode.entry, 1800u) << c.what;
    }
    uint32_t const pulses = r.driver.pulses;
    r.RunFrame();
    EXPECT_EQ(r.driver.pulses, pulses + (c.fires ? 1 : 0)) << c.what;
  }
}

}  // namespace
