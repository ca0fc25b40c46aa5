// The exposure loop on virtual time: scripted tile statistics whose luma
// follows the EIT the frame was exposed with, capture applying each update
// two frames later; and the metering, selection and EV-minus checked
// against small references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdarg>
#include <deque>
#include <vector>
#include <memory>

#include "ae_fixture.h"
#include "camera/ae_engine.h"
#include "yomble/logger.h"

namespace {

using aetest::FrameMeta;
using aetest::Stats;

template <typename T>
T HostAt(sCIspMetaDataSharedAE const& h, uint32_t offset) {
  T v;
  std::memcpy(&v, h.bytes + offset, sizeof v);
  return v;
}

// Capture and the scene: an update handed out at frame i is exposed from
// frame i + 2 on; the scene's luma is `lumaPerEIT` x the exposed EIT.
struct Loop {
  CAEAFE e{"AE00", nullptr};
  Stats stats;
  double lumaPerEIT = 100.0 / 300000;
  struct Exposure {
    uint16_t counter = 0;
    uint32_t exposure = 300000;
    uint16_t analog = 256, digital = 256;
    uint64_t eit = 300000;
  } exposed;
  std::deque<std::pair<uint32_t, Exposure>> queue;  // (frame it takes effect, exposure)
  sAEMetaData out{};
  sCIspMetaDataSharedAE host{};
  sAEFrameMeta meta{};

  void Frame(uint32_t i) {
    while (!queue.empty() && queue.front().first <= i) exposed = queue.front().second, queue.pop_front();
    meta = FrameMeta(i);
    meta.aeCounterInUse = 1;
    meta.appliedCounter = exposed.counter;
    meta.exposure = exposed.exposure;
    meta.analogGain = exposed.analog, meta.gainB = exposed.digital, meta.gainC = 256;
    meta.frameEIT = exposed.eit;
    stats.Flat(static_cast<uint32_t>(std::min(600.0, lumaPerEIT * static_cast<double>(exposed.eit))));
    sAEMetaData applied{};
    applied.exposure = exposed.exposure, applied.analogGain = exposed.analog, applied.digitalGain = exposed.digital;
    applied.manualGain = 256, applied.evMinusRatio = 256;
    e.SetCurrentEITUpdateParam(&applied);
    ASSERT_EQ(e.SetStats(&meta, stats.Header(), stats.Size(), nullptr, 0), 0u);
    e.Process(60u << 16, &meta, nullptr, 0, false, false);
    out = sAEMetaData{};
    std::memset(host.bytes, 0, sizeof host.bytes);
    e.GetMetaData(&meta, &out, &host);
    if (out.flags)
      queue.push_back({i + 2, Exposure{e.UpdateCounter(), out.exposure, out.analogGain, out.digitalGain,
                                       uint64_t{out.analogGain} * out.exposure * out.digitalGain >> 16}});
  }
};

// A capture that never applies the updates handed out: once the commit
// gate holds them back, every frame counts as stalled, and from the 100th
// such frame on each one logs "No AE Update!" with both counters.
int gStallLines = 0;
std::string gStallText;
int StallLog(char const* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::strstr(text, "No AE Update!")) ++gStallLines, gStallText = text;
  return 0;
}

TEST(CameraAELoop, AStalledCaptureIsReportedFromItsHundredthFrame) {
  Loop l;
  l.lumaPerEIT = 20.0 / 300000;  // far too dark: the engine wants more
  CLogger::PrintOut const saved = CLogger::LogOutMethod;
  CLogger::LogOutMethod = StallLog;
  gStallLines = 0;
  l.Frame(0);
  uint32_t i = 1;
  // The applied counter stays 0: nothing handed out is ever exposed.
  l.queue.clear();
  for (; i < 400 && l.e.NoUpdateCount() < 99; ++i) {
    l.Frame(i);
    l.queue.clear();
  }
  ASSERT_EQ(l.e.NoUpdateCount(), 99u);
  EXPECT_EQ(gStallLines, 0);
  l.Frame(i++);
  l.queue.clear();
  EXPECT_EQ(l.e.NoUpdateCount(), 100u);
  EXPECT_EQ(gStallLines, 1);
  EXPECT_NE(gStallText.find(" counter in meta 0"), std::string::npos) << gStallText;
  l.Frame(i++);
  EXPECT_EQ(gStallLines, 2);
  CLogger::LogOutMethod = saved;
}

// EV-minus on a short exposure: through frame 14 of a stream the ratio
// jumps to its aim at once; from frame 15 it moves by 3 a frame.
TEST(CameraAELoop, EvMinusJumpsThroughFrameFourteenAndStepsAfter) {
  struct Case {
    uint32_t frame;
    bool jumps;
  } const cases[] = {{1, true}, {14, true}, {15, false}};
  for (Case const& c : cases) {
    Loop l;
    l.e.PropertyWrite(260, 1);
    l.lumaPerEIT = 600.0 / 300000;  // three times too bright: a short exposure
    l.Frame(c.frame);
    if (c.jumps)
      EXPECT_GT(l.e.EvMinusRatio(), 300u) << c.frame;
    else
      EXPECT_EQ(l.e.EvMinusRatio(), 259u) << c.frame;
  }
}

TEST(CameraAELoop, ScriptedStatisticsConvergeOnTheTarget) {
  Loop l;
  // Frame 0: luma 100, target 200: the EIT doubles at once.
  l.Frame(0);
  EXPECT_EQ(l.out.flags, 0x5E);
  EXPECT_EQ(l.e.UpdateCounter(), 1u);
  EXPECT_TRUE(l.e.PendingValid());
  uint64_t const jumped = uint64_t{l.out.analogGain} * l.out.exposure >> 8;
  EXPECT_NEAR(static_cast<double>(jumped), 600000.0, 600000.0 * 0.005);
  EXPECT_EQ(l.out.exposure, 389167u);  // one flicker period, the rest as gain
  EXPECT_EQ(l.out.isStable, 0);
  EXPECT_EQ(HostAt<uint16_t>(l.host, 10), 1u);
  EXPECT_EQ(HostAt<uint32_t>(l.host, 16), 0u);
  EXPECT_EQ(HostAt<uint32_t>(l.host, 20), 60u << 16);
  EXPECT_EQ(HostAt<uint32_t>(l.host, 28), 100u);
  EXPECT_EQ(HostAt<uint32_t>(l.host, 32), 200u);
  // Frame 1 still sees the old exposure: the update in flight is the
  // reference, so the exposure is not pushed further.
  l.Frame(1);
  EXPECT_EQ(HostAt<uint32_t>(l.host, 28), 100u);
  EXPECT_EQ(l.e.CurrentParams().exposure, 389167u);
  EXPECT_NEAR(static_cast<double>(l.e.CurrentParams().currentEIT), static_cast<double>(jumped), 2.0);
  // From frame 2 the new exposure is seen: stable, nothing more to send.
  for (uint32_t i = 2; i < 8; ++i) {
    l.Frame(i);
    EXPECT_EQ(l.out.flags, 0) << i;
    EXPECT_TRUE(l.e.IsStable()) << i;
    EXPECT_EQ(HostAt<uint32_t>(l.host, 16), 1u) << i;
    EXPECT_NEAR(HostAt<uint32_t>(l.host, 28), 200.0, 2.0) << i;
  }
  EXPECT_LE(l.e.UpdateCounter(), 2u);
  EXPECT_EQ(l.e.NoUpdateCount(), 0u);
}

TEST(CameraAELoop, WithoutOneFrameUpdatesTheGateWaitsForTheAppliedCounter) {
  Loop l;
  l.e.SetOneFrameAEEnable(false);
  l.Frame(0);
  EXPECT_EQ(l.out.flags, 0x5E);
  EXPECT_EQ(l.e.UpdateCounter(), 1u);
  l.Frame(1);  // counter 1 not applied yet: nothing committed
  EXPECT_EQ(l.out.flags, 0);
  EXPECT_EQ(l.e.UpdateCounter(), 1u);
  EXPECT_FALSE(l.e.IsStable());
  l.Frame(2);
  EXPECT_EQ(l.out.flags, 0);
  EXPECT_TRUE(l.e.IsStable());
}

TEST(CameraAELoop, ASceneThatDarkensConvergesBackWithoutOvershoot) {
  Loop l;
  for (uint32_t i = 0; i < 6; ++i) l.Frame(i);
  ASSERT_TRUE(l.e.IsStable());
  l.lumaPerEIT *= 0.5;  // the light halves
  uint64_t last = l.e.CurrentParams().currentEIT;
  bool settled = false;
  for (uint32_t i = 6; i < 30 && !settled; ++i) {
    l.Frame(i);
    uint64_t const now = l.e.CurrentParams().currentEIT;
    EXPECT_LE(now, uint64_t{1230000}) << i;  // never far past twice the EIT
    EXPECT_GE(now + last / 100, last) << i;  // one way, within rounding of the split
    last = now;
    settled = l.e.IsStable() && l.out.flags == 0;
  }
  EXPECT_TRUE(settled);
  EXPECT_NEAR(l.lumaPerEIT * static_cast<double>(l.exposed.eit), 200.0, 8.0);
}

TEST(CameraAELoop, TheUpdateStallIsReportedFromOneHundredFrames) {
  Loop l;
  l.e.SetOneFrameAEEnable(false);
  l.Frame(0);
  // Capture never applies: the counter in the metadata stays 0.
  l.queue.clear();
  for (uint32_t i = 1; i <= 101; ++i) l.Frame(i);
  EXPECT_GE(l.e.NoUpdateCount(), 100u);
  EXPECT_EQ(l.e.UpdateCounter(), 1u);
}

// --- the frame step's edges ------------------------------------------------------

TEST(CameraAEStep, AFirstFrameIsNeverStableAndHoldFreezesTheExposure) {
  CAEAFE e("AE", nullptr);
  Stats s;
  s.Flat(200);  // already at the target
  sAEFrameMeta m = FrameMeta(0);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EXPECT_FALSE(e.IsStable());
  // Hold: nothing committed, reported stable.
  s.Flat(50);
  m = FrameMeta(1);
  EITUpdateParams const before = e.CurrentParams();
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, true, false);
  EXPECT_TRUE(e.IsStable());
  EXPECT_EQ(e.CurrentParams().flags, 0);
  EXPECT_EQ(e.CurrentParams().exposure, before.exposure);
  EXPECT_EQ(e.CurrentParams().currentEIT, before.currentEIT);
  sAEMetaData out{};
  e.GetMetaData(&m, &out, nullptr);
  EXPECT_EQ(out.flags, 0);
  EXPECT_FALSE(e.PendingValid());  // flags 0: no update in flight
}

TEST(CameraAEStep, FlickerInputIsLimitedToAnEighthOfTheLineRate) {
  CAEAFE e("AE", nullptr);
  Stats s;
  s.Flat(100);
  sAEFrameMeta m = FrameMeta(0);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(0xFFFFFFFFu, &m, nullptr, 0, false, false);
  EXPECT_EQ(e.FlickerFreq(), static_cast<uint32_t>((46700000ull * 32768 + 2 * 2348) / (4 * 2348)));
  e.Process(50u << 16, &m, nullptr, 0, false, false);
  EXPECT_EQ(e.FlickerFreq(), 50u << 16);
  EXPECT_EQ(e.FlickerPeriod(), 467000u);
}

TEST(CameraAEStep, TargetGainStepsNeverPassTheTarget) {
  CAEAFE e("AE", nullptr);
  // Speeds 255 and a brightness ratio of 1.01: at least 2/256 of gain, not
  // past the target gain.
  e.SetFirstFrame(false);
  uint32_t const g = e.CalculateTargetGain(200, 202, 255, 255, false);
  EXPECT_GE(g, 258u);
  EXPECT_LE(g, (202u * 256) / 200);
  uint32_t const d = e.CalculateTargetGain(202, 200, 255, 255, false);
  EXPECT_LE(d, 254u);
  EXPECT_GE(d, (200u * 256) / 202);
  // A first frame jumps by the whole ratio.
  e.SetFirstFrame(true);
  EXPECT_EQ(e.CalculateTargetGain(100, 200, 10, 10, false), 512u);
  // Slow speeds move a part of the way.
  e.SetFirstFrame(false);
  uint32_t const slow = e.CalculateTargetGain(100, 200, 40, 40, false);
  EXPECT_GT(slow, 256u);
  EXPECT_LT(slow, 512u);
}

TEST(CameraAEStep, TheNormalisedGainStepCountsFramesOfOneThirtiethOfASecond) {
  // At 46.7 MHz and 2348 ticks a line a frame of 1/30 s has 663 lines.
  // With the step normalised to the frame length a 663-line frame steps
  // as without normalisation, and a 1326-line frame as at twice the speed.
  auto engine = [](uint32_t lines, bool normalised) {
    auto e = std::make_unique<CAEAFE>("AE", nullptr);
    sEITParams c{};
    c.virtFrmWidth = 2348, c.virtFrmHeight = lines, c.maxVirtFrmHeight = 3000, c.minEIT = 157;
    c.maxAGC = 1920, c.maxHighAGC = 4096, c.sensorClock = 46700000, c.binningGain = 256;
    EXPECT_EQ(e->SetEITBoundaries(kContextConfig0, &c), 0u);
    EXPECT_EQ(e->UpdateEITBoundaries(kContextConfig0), 0u);
    e->SetInitialEIT(100000);
    e->SetFirstFrame(false);
    e->SetGainConvergenceNormalization(normalised);
    return e;
  };
  auto plain = engine(663, false);
  EXPECT_EQ(engine(663, true)->CalculateTargetGain(100, 200, 40, 40, true), plain->CalculateTargetGain(100, 200, 40, 40, true));
  EXPECT_EQ(engine(1326, true)->CalculateTargetGain(100, 200, 40, 40, true), plain->CalculateTargetGain(100, 200, 80, 80, true));
  // Twice the target at speed 40 steps by 1.64 x 40 x (lines / 663) / 256
  // of the way: 2588 lines go all the way (512), 2580 not quite (511).
  EXPECT_EQ(engine(2588, true)->CalculateTargetGain(100, 200, 40, 40, true), 512u);
  EXPECT_EQ(engine(2580, true)->CalculateTargetGain(100, 200, 40, 40, true), 511u);
}

TEST(CameraAEStep, TheExposureLedStepOfASmallChangeIsHeldToOnePercent) {
  // Settled at 84 lines (2348 units each) in a bright scene, the scene
  // darkens by 3.9 %. The exposure-led step takes the root of the change by
  // the exposure's latency (three frames here), and a step of under 1 % is
  // raised to 1 % (never past the whole change): one line more on the first
  // frame, the second line on the next.
  Loop l;
  l.lumaPerEIT = 300.0 / 300000;
  std::vector<uint32_t> exposures;
  for (uint32_t i = 0; i < 30; ++i) {
    if (i == 10) l.lumaPerEIT /= 1.039;
    l.Frame(i);
    if (l.out.flags && i >= 2) exposures.push_back(l.out.exposure);
  }
  EXPECT_EQ(exposures, (std::vector<uint32_t>{85u * 2348, 86u * 2348}));
}

// The engine's test of whether new exposure values need a timing update,
// reached directly: the capture is told of a timing change when an
// exposure (or the second one) moves by 4 lines or more, or by more than
// 0.1 %.
struct TimingProbe : CAEAFE {
  using CAEAFE::CAEAFE;
  using CAEAFE::DiffersFrom;
};

TEST(CameraAEStep, AChangeOfFourLinesIsATimingChangeEvenUnderATenthOfAPercent) {
  TimingProbe e("AE", nullptr);
  uint32_t const w = 2348;  // the engine's line length
  struct Case {
    uint32_t lines, more;  // the exposure and its change, in lines
    bool second;           // the change on the second exposure
    bool differs;
  } const cases[] = {
      {5000, 4, false, true},  {5000, 3, false, false},  // 0.08 % and 0.06 %: the 4 lines decide
      {5000, 4, true, true},   {5000, 3, true, false},
      {1000, 2, false, true},  {2000, 1, false, false},  // 0.2 % and 0.05 %: the tenth of a percent decides
  };
  for (Case const& c : cases) {
    EITUpdateParams a{}, b{};
    a.exposure = b.exposure = c.lines * w;
    if (c.second) {
      a.secondCount = b.secondCount = 1;
      a.secondExposure = c.lines * w;
      b.secondExposure = (c.lines + c.more) * w;
    } else {
      b.exposure = (c.lines + c.more) * w;
    }
    SCOPED_TRACE(testing::Message() << c.lines << " + " << c.more << (c.second ? " second" : ""));
    EXPECT_EQ(e.DiffersFrom(b, a), c.differs);
    EXPECT_EQ(e.DiffersFrom(a, b), c.differs);  // either way
  }
}

TEST(CameraAEStep, EvMinusStrength362StepsByThreeAfterFrame14) {
  CAEAFE e("AE", nullptr);
  e.PropertyWrite(260, 1);
  uint64_t const shortEIT = 46700;  // 1 ms, below the fade's start
  uint32_t ratio = 256;
  uint64_t const out = e.EVMinuAdjustment(shortEIT, ratio, false);
  EXPECT_EQ(ratio, 259u);
  EXPECT_EQ(out, shortEIT * 256 / 259);
  e.EVMinuAdjustment(shortEIT, ratio, false);
  EXPECT_EQ(ratio, 262u);
  // Frames 1-14 jump.
  ratio = 256;
  e.EVMinuAdjustment(shortEIT, ratio, true);
  EXPECT_EQ(ratio, 362u);
  // Long exposures fade back to 256; half way between the two times, half
  // way between the ratios.
  ratio = 362;
  uint64_t const mid = 46700000ull * (2083 + 7692) / 2 / 1000000;
  e.EVMinuAdjustment(mid, ratio, true);
  EXPECT_NEAR(ratio, 309.0, 1.0);
  // Off: ratio 256, EIT unchanged.
  e.PropertyWrite(260, 0);
  ratio = 300;
  EXPECT_EQ(e.EVMinuAdjustment(shortEIT, ratio, false), shortEIT);
  EXPECT_EQ(ratio, 256u);
}

// --- selection ----------------------------------------------------------------------------

TEST(CameraAESelection, ModeRangeLadderReferences) {
  CAEAFE e("AE", nullptr);
  uint64_t const p = 389167, w = 2348;
  struct Case {
    uint64_t eit;
    uint32_t exposure;
    uint16_t gain;
  } const cases[] = {
      // Below one period: whole lines, near-unity gain.
      {100000, static_cast<uint32_t>(100000 / w * w), static_cast<uint16_t>(100000 * 256 / (100000 / w * w))},
      {5000, static_cast<uint32_t>(5000 / w * w), static_cast<uint16_t>(5000 * 256 / (5000 / w * w))},
      // 1.5 periods: one period, gain 384.
      {p * 3 / 2 + 1, static_cast<uint32_t>(p), 384},
      // 3.2 periods: three periods.
      {p * 32 / 10, static_cast<uint32_t>(3 * p), static_cast<uint16_t>(p * 32 / 10 * 256 / (3 * p))},
  };
  for (Case const& c : cases) {
    EITUpdateParams r{};
    e.SetParamsToMeetTargetEIT(c.eit, &r, 0);
    EXPECT_EQ(r.exposure, c.exposure) << c.eit;
    EXPECT_EQ(r.analogGain, c.gain) << c.eit;
    EXPECT_EQ(r.digitalGain, 256) << c.eit;
  }
  EITUpdateParams r{};
  e.SetParamsToMeetTargetEIT(p * 3 / 2 + 1, &r, 0);
  EXPECT_EQ(e.ExposureMode(), 1u);
  // Past the longest exposure at the gain cap: digital gain.
  e.SetParamsToMeetTargetEIT(e.MaxEIT() * 2, &r, 0);
  EXPECT_EQ(r.analogGain, 4096);
  EXPECT_EQ(r.digitalGain, 512);
  EXPECT_EQ(e.ExposureMode(), 5u);
}

TEST(CameraAESelection, BuiltInTableLookupsWithTheFlickerSnap) {
  CAEAFE e("AE", nullptr);
  ASSERT_EQ(e.ExposureGainTableSet(0, kCAETableLong, 0, nullptr, 0), 0u);
  uint64_t const p = 389167;
  // On the 384 segment the path exposure is 900000 x 256 / 384 = 600000;
  // its whole periods (one) would need gain 592, above the path's 384, so
  // the snap takes one period more: two periods at gain 296.
  EITUpdateParams r{};
  e.SetParamsToMeetTargetEIT(900000, kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
  EXPECT_EQ(r.exposure, 2 * p);
  EXPECT_EQ(r.analogGain, (900000u * 256 + p) / (2 * p));
  EXPECT_EQ(r.flags, 0x5E);
  // Below a period: whole lines at near-unity gain.
  e.SetParamsToMeetTargetEIT(200000, kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
  EXPECT_EQ(r.exposure, 200000u / 2348 * 2348);
  // Over a range of EITs every exposure is whole periods and exposure x
  // gain meets the EIT.
  for (uint64_t eit = 2 * p; eit < 40 * p; eit += 77777) {
    e.SetParamsToMeetTargetEIT(eit, kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
    uint64_t const periods = (r.exposure + p / 2) / p;
    EXPECT_NEAR(static_cast<double>(r.exposure), static_cast<double>(periods * p), 2.0) << eit;
    EXPECT_NEAR(static_cast<double>(uint64_t{r.exposure} * r.analogGain >> 8), static_cast<double>(eit),
                static_cast<double>(eit) * 0.01 + 2 * p / 256.0)
        << eit;
    EXPECT_LE(r.analogGain, 4096) << eit;
  }
}

TEST(CameraAESelection, AGainCapBelowTheTableTopLimitsEveryGainAndAboveExtendsIt) {
  CAEAFE e("AE", nullptr);
  sCAEExpGainEntry table[3] = {{8333333, 512, 0}, {16666667, 1024, 0}, {33333333, 2048, 0}};
  ASSERT_EQ(e.ExposureGainTableSet(0, kCAETableLong, 3, table, 1), 0u);
  uint32_t cap = 1000;
  e.SetGainCap(&cap);
  EITUpdateParams r{};
  for (uint64_t eit = 400000; eit < e.MaxEIT() * 2; eit += 350000) {
    e.SetParamsToMeetTargetEIT(eit, kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
    EXPECT_LE(r.analogGain, 1000) << eit;
  }
  // A cap above the table's top gain: the extension node reaches it.
  cap = 4096;
  e.SetGainCap(&cap);
  e.SetParamsToMeetTargetEIT(e.MaxEIT(), kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
  EXPECT_GT(r.analogGain, 2048);
  EXPECT_LE(r.analogGain, 4096);
  // Sixteen host entries and the extension node: seventeen nodes fit.
  sCAEExpGainEntry full[16];
  for (unsigned i = 0; i < 16; ++i) full[i] = {8333333ull * (i + 1), 256u + 32 * i, 0};
  ASSERT_EQ(e.ExposureGainTableSet(0, kCAETableLong, 16, full, 1), 0u);
  e.SetParamsToMeetTargetEIT(e.MaxEIT(), kCAETableLong, &r, false, false, 0, 0, 0.0f, -1);
  EXPECT_GT(r.analogGain, 256u + 32 * 15);
}

// A lookup given its own flicker frequency rounds the table's nodes and
// snaps its result to that frequency's periods, not the engine's: at 50 Hz
// (467000 ticks) on an engine at 60 Hz every exposure above a period is
// whole 50 Hz periods and meets the EIT.
TEST(CameraAESelection, ALookupGivenAFrequencyKeepsToItsPeriods) {
  CAEAFE e("AE", nullptr);
  ASSERT_EQ(e.FlickerPeriod(), 389167u);
  uint64_t const p = 467000;
  sExposureGainLUTEntry const table[] = {{0, 256, p}, {0, 1024, 4 * p}, {0, 4096, 8 * p}};
  for (uint64_t eit = 2 * p; eit < 60 * p; eit += 123457) {
    uint32_t x = 0;
    uint16_t g = 0;
    e.LookUpExposureParamsFromTable(eit, table, 3, &x, &g, 0, 0, 50u << 16);
    uint64_t const periods = (x + p / 2) / p;
    EXPECT_GE(periods, 1u) << eit;
    EXPECT_NEAR(static_cast<double>(x), static_cast<double>(periods * p), 2.0) << eit;
    EXPECT_NEAR(static_cast<double>(uint64_t{x} * g >> 8), static_cast<double>(eit),
                static_cast<double>(eit) * 0.01 + 2 * p / 256.0)
        << eit;
  }
}

// The table way's second exposure with the photometer's flicker data: a
// primary EIT from a period / 1.414 up to a period blends the second EIT
// towards one period, b = (eit1 - lo) / (P - lo), even when the second EIT
// itself is below lo; below lo the second EIT stays as it is.
TEST(CameraAESelection, TheTableWaysSecondExposureBlendsByThePrimaryEIT) {
  CAEAFE e("AE", nullptr);
  uint16_t a[2] = {}, b[2] = {};
  uint32_t f[2] = {60u << 16, 0};
  e.StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(1), 1, f, a, b);
  sAEFrameMeta m = FrameMeta(2);
  m.sifrMode = 1;
  Stats s;
  s.Flat(100);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  ASSERT_EQ(e.ExposureGainTableSet(0, kCAETableLong, 0, nullptr, 0), 0u);
  uint64_t const period = e.FlickerPeriod(), w = 2348;
  uint64_t const lo = static_cast<uint64_t>(static_cast<double>(period) / 1.414);
  for (uint64_t eit : {period * 9 / 10, period * 3 / 4, period / 2}) {
    EITUpdateParams r{};
    e.SetParamsToMeetTargetEIT(eit, kCAETableLong, &r, false, false, 0, 0, 0.5f, 1);
    ASSERT_EQ(r.secondCount, 1u) << eit;
    uint64_t const eit1 = uint64_t{r.analogGain} * r.exposure >> 8;
    uint64_t t2 = static_cast<uint64_t>(0.5 * static_cast<double>(eit1));
    ASSERT_LT(t2, lo) << eit;
    if (eit1 >= lo) {
      double const k = static_cast<double>(eit1 - lo) / static_cast<double>(period - lo);
      t2 = static_cast<uint64_t>(k * static_cast<double>(eit1) + (1 - k) * static_cast<double>(t2));
    }
    EXPECT_EQ(r.secondExposure, t2 / w * w) << eit;
  }
}

TEST(CameraAESelection, AnExposureLongerThanTheFrameLessBlankingIsShortenedAndTheGainRaised) {
  CAEAFE e("AE", nullptr);
  e.SetSensorBlanking(100, 0);
  EITUpdateParams r{};
  r.exposure = 1632 * 2348, r.analogGain = 256;
  e.AdjustExposureToBlank(&r);
  EXPECT_EQ(r.exposure, (1632u - 100) * 2348);
  EXPECT_EQ(r.analogGain, static_cast<uint16_t>(((1632u - 100) * 2348 / 2 + 256ull * 1632 * 2348) / ((1632 - 100) * 2348)));
  // Never above the gain cap.
  r.exposure = 1632 * 2348, r.analogGain = 4090;
  e.AdjustExposureToBlank(&r);
  EXPECT_EQ(r.analogGain, 4096);
}

TEST(CameraAESelection, ASecondExposureFrameIsShortenedToWholeFlickerPeriodsUnlessWithinOnePercent) {
  // With a second exposure the room left by the blanking is cut down to
  // whole flicker periods (389167 units by default), unless what is over
  // reaches 99 % of a period, where the room is kept as it is.
  struct Case {
    uint32_t blanking;
    uint32_t exposure;
  };
  // 1632 - 143 lines leave 98.4 % of a period over, 141 lines 99.6 %.
  for (Case const c : {Case{143, 8u * 389167}, Case{141, (1632u - 141) * 2348}}) {
    CAEAFE e("AE", nullptr);
    e.SetSensorBlanking(c.blanking, 0);
    EITUpdateParams r{};
    r.exposure = 1632 * 2348, r.analogGain = 256, r.secondRampDown = 1;
    e.AdjustExposureToBlank(&r);
    EXPECT_EQ(r.exposure, c.exposure) << "blanking " << c.blanking;
  }
}

// --- metering ---------------------------------------------------------------------------

class CameraAEMetering : public ::testing::Test {
 protected:
  void Meter() {
    ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
    e.EstimateCurrentBrightness();
  }
  CAEAFE e{"AE", nullptr};
  Stats s;
  sAEFrameMeta m = FrameMeta(0);
};

TEST_F(CameraAEMetering, TileLumaAndCountZeroTiles) {
  s.Flat(100);
  s.Tile(17, 50, 0);  // no pixels: luma 0, still weighted
  Meter();
  EXPECT_EQ(e.TileLuma(0, 0), 100u);
  EXPECT_EQ(e.TileLuma(1, 1), 0u);
  uint64_t num = 0, den = 0;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x) num += e.TileLuma(y, x) * e.TileWeight(y, x), den += e.TileWeight(y, x);
  EXPECT_EQ(e.MeteredBrightness(), num / den);
  EXPECT_LT(e.MeteredBrightness(), 100u);
}

TEST_F(CameraAEMetering, OutlierClipLeavesOutTheBrightestInRowMajorOrder) {
  uint8_t ones[256];
  std::memset(ones, 1, sizeof ones);
  ASSERT_EQ(e.SetTileWeights(16, 16, ones), 0u);
  s.Flat(100);
  // Twenty equal bright tiles: row 0 and the first four of row 1.
  for (unsigned i = 0; i < 20; ++i) s.Tile(i, 600);
  Meter();
  EXPECT_EQ(e.MeteredBrightness(), (20u * 600 + 236 * 100) / 256);
  uint32_t clip = 16;
  e.SetOutlierClipCount(&clip);
  Meter();
  // The sixteen brightest by rank are the last sixteen of the equal ones:
  // row 0's columns 4-15 and row 1's first four; row 0's first four stay.
  EXPECT_EQ(e.MeteredBrightness(), (4u * 600 + 236 * 100) / 240);
  // All weights 0: the plain mean of the taking part, no message.
  std::memset(ones, 0, sizeof ones);
  e.SetTileWeights(16, 16, ones);
  Meter();
  EXPECT_EQ(e.MeteredBrightness(), (4u * 600 + 236 * 100) / 240);
  clip = 0;
  e.SetOutlierClipCount(&clip);
  Meter();
  EXPECT_EQ(e.MeteredBrightness(), (20u * 600 + 236 * 100) / 256);
}

TEST_F(CameraAEMetering, AQuarterRectangleZoomsTheWeightsFourTimes) {
  // The statistics window covers the output; the rectangle a quarter of
  // both sides.
  s.Header()->tileWidth = 4032, s.Header()->tileHeight = 3024;
  s.Flat(100);
  m.meteringRect[2] = 250, m.meteringRect[3] = 250;
  ASSERT_EQ(e.SetStats(&m, s.Header(), s.Size(), nullptr, 0), 0u);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  // The reference: erf steps of d = 8.9 / 4, scaled to sum 63.94788.
  double a[8], sum = 0;
  for (int k = 1; k <= 8; ++k) a[k - 1] = std::erf(k / 2.225) - std::erf((k - 1) / 2.225), sum += a[k - 1];
  for (double& v : a) v = v * 63.94788 / sum;
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned j = 0; j < 8; ++j) {
      auto const want = static_cast<uint32_t>(a[i] * a[j] * 0.5 + AECentreWeight(7 - i, 7 - j) * 0.5 + 0.5);
      EXPECT_EQ(e.TileWeight(7 - i, 7 - j), want) << i << " " << j;
      EXPECT_EQ(e.TileWeight(8 + i, 8 + j), want) << i << " " << j;
      EXPECT_EQ(e.CenterWeightFDAE(7 - i, 8 + j), want) << i << " " << j;
    }
  // A zero rectangle is zoom 1: the built-in weights come back.
  m.meteringRect[2] = m.meteringRect[3] = 0;
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EXPECT_EQ(e.TileWeight(7, 7), 103u);
  EXPECT_EQ(e.TileWeight(0, 0), 25u);
  // Larger than the window: zoom 1 too.
  m.meteringRect[2] = m.meteringRect[3] = 2000;
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EXPECT_EQ(e.TileWeight(7, 7), 103u);
}

TEST_F(CameraAEMetering, DarkOuterZonesLowerTheCentreWeightNotBelowMid) {
  e.StartSceneDynamicMetering();
  s.Flat(10);  // every outer zone far darker than the centre
  for (unsigned y = 4; y < 12; ++y)
    for (unsigned x = 4; x < 12; ++x) s.Tile(16 * y + x, 200);
  Meter();
  // Centre weight 96 - 8 x 12 = 0, raised to the mid weight 64; the ring 8
  // below.
  EXPECT_EQ(e.TileLuma(7, 7), 200u);
  sCIspMetaDataSharedAE host{};
  e.GetHostMetaData(&m, &host);
  // Zone 10 tile (row 7, column 7) and zone 9 tile (row 5, column 7).
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 16 * 7 + 7], 64);
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 16 * 5 + 7], 56);
  // A dark zone's weight: 96 - 10 / 2.
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 16 * 0 + 7], 91);
  EXPECT_EQ(HostAt<uint32_t>(host, 40), 200u);  // the centre average
}

// --- statistics in, metadata out -------------------------------------------------------

TEST(CameraAEStats, MalformedStatisticsRecordsLeaveTheFrameWithoutStatistics) {
  struct Case {
    char const* what;
    unsigned x, y;
    uint32_t offset;  // 0: the fixture's
    int32_t sizeDelta;
    bool windows;
  } const cases[] = {
      {"33 tiles across", 33, 8, 0, 0, false},
      {"17 tiles down", 16, 17, 0, 0, false},
      {"32 x 17", 32, 17, 0, 0, false},
      {"no tiles across", 0, 16, 0, 0, false},
      {"no tiles down", 16, 0, 0, 0, false},
      {"tiles past the record", 16, 16, 0xFFFFFF00u, 0, false},
      {"tile offset near 4 GiB", 16, 16, 0xFFFFFFF0u, 0, false},
      {"record shorter than the header", 16, 16, 0, -static_cast<int32_t>(sizeof(_FE_3A_Stats_Wendo)) - 100, false},
      {"window block past the record", 16, 16, 0, 0, true},
  };
  for (Case const& c : cases) {
    CAEAFE e("AE", nullptr);
    Stats good;
    good.Flat(100);
    sAEFrameMeta m = FrameMeta(0);
    ASSERT_EQ(e.SetStats(&m, good.Header(), good.Size(), nullptr, 0), 0u);
    e.Process(60u << 16, &m, nullptr, 0, false, false);
    uint32_t const before = e.CurrentBrightness();
    Stats bad(16, 16);
    bad.Flat(300);
    auto* h = bad.Header();
    h->tilesX = static_cast<uint16_t>(c.x), h->tilesY = static_cast<uint16_t>(c.y);
    if (c.offset) h->tileOffset = c.offset;
    if (c.windows) {
      e.SetMeteringMode(kMeteringWindows);
      h->firstSectionOffset = bad.Size();
    }
    uint32_t const size = static_cast<uint32_t>(static_cast<int64_t>(bad.Size()) + c.sizeDelta);
    sAEFrameMeta m1 = FrameMeta(1);
    EXPECT_EQ(e.SetStats(&m1, h, size, nullptr, 0), kAEFail) << c.what;
    EXPECT_FALSE(e.HasStats()) << c.what;
    e.Process(60u << 16, &m1, nullptr, 0, false, false);
    EXPECT_EQ(e.CurrentBrightness(), before) << c.what;
  }
  CAEAFE e("AE", nullptr);
  EXPECT_EQ(e.SetStats(nullptr, nullptr, 0, nullptr, 0), kAEFail);
  // 32 x 16 is the largest grid taken.
  Stats big(32, 16);
  big.Flat(120);
  sAEFrameMeta m = FrameMeta(0);
  EXPECT_EQ(e.SetStats(&m, big.Header(), big.Size(), nullptr, 0), 0u);
  e.EstimateCurrentBrightness();
  EXPECT_EQ(e.TileLuma(15, 31), 120u);
}

TEST(CameraAEStats, EveryHostFieldIsWrittenAtItsByte) {
  // The host reads the AE section by byte position: on a section filled
  // with 0xEE, every field the engine writes covers its bytes (none keeps
  // 0xEE), and the bytes the engine leaves to the host stay as they were.
  Loop l;
  for (uint32_t i = 0; i < 6; ++i) l.Frame(i);
  sAEFrameMeta m = l.meta;
  m.aeCounterInUse = 1, m.noFlashToneMap = 0;
  auto host = std::make_unique<sCIspMetaDataSharedAE>();
  std::memset(host->bytes, 0xEE, sizeof host->bytes);
  l.e.GetHostMetaData(&m, host.get());
  struct Field {
    uint32_t at, width;
  };
  Field const written[] = {{10, 2},    {16, 4},    {20, 4},    {24, 4},    {28, 4},    {32, 4},    {36, 4},
                           {40, 20},   {60, 256},  {572, 4},   {576, 4},   {580, 4},   {584, 4},   {588, 2},
                           {590, 2},   {592, 1},   {593, 1},   {594, 2},   {596, 1024}, {1620, 48}, {1668, 8},
                           {1676, 4},  {1684, 2},  {1686, 2},  {1688, 8},  {1696, 4},  {1704, 4},  {1720, 4},
                           {1724, 4},  {1968, 8},  {1976, 4},  {1980, 4},  {1984, 2},  {2028, 4},  {2032, 4},
                           {2036, 512}, {3064, 4}, {3080, 32}, {3140, 512}, {4164, 512}, {5192, 8}};
  for (Field const& f : written)
    for (uint32_t b = f.at; b < f.at + f.width; ++b) ASSERT_NE(host->bytes[b], 0xEE) << "byte " << b << " of " << f.at;
  Field const left[] = {{12, 4}, {316, 256}, {1748, 220}, {1988, 40}, {3068, 12}, {3112, 28}, {5200, 16}};
  for (Field const& f : left)
    for (uint32_t b = f.at; b < f.at + f.width; ++b) ASSERT_EQ(host->bytes[b], 0xEE) << "byte " << b << " of " << f.at;
  // The section is 5,216 bytes.
  EXPECT_EQ(sizeof host->bytes, 5216u);
  // Values the host can check: filled, the flicker frequency, the target,
  // the tiles across and down, the exposure bias, the photometer status.
  EXPECT_EQ(HostAt<uint16_t>(*host, 10), 1u);
  EXPECT_EQ(HostAt<uint32_t>(*host, 20), 60u << 16);
  EXPECT_EQ(HostAt<uint32_t>(*host, 32), 200u);
  EXPECT_EQ(host->bytes[592], 16);
  EXPECT_EQ(host->bytes[593], 16);
  EXPECT_EQ(HostAt<uint16_t>(*host, 588), 256u);
  EXPECT_EQ(HostAt<uint16_t>(*host, 1984), 4u);
}

TEST(CameraAEStats, HostSectionTileMatrixAndHistogram) {
  CAEAFE e("AE", nullptr);
  Stats s;
  s.Flat(100);
  s.Tile(5, 700);
  sAEFrameMeta m = FrameMeta(0);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  sCIspMetaDataSharedAE host;
  std::memset(host.bytes, 0xAB, sizeof host.bytes);
  sAEMetaData out{};
  e.GetMetaData(&m, &out, &host);
  // Matrix off: 594-1619 zero.
  for (uint32_t b = 594; b < 1620; ++b) ASSERT_EQ(host.bytes[b], 0) << b;
  EXPECT_EQ(host.bytes[592], 16);
  EXPECT_EQ(host.bytes[593], 16);
  EXPECT_EQ(out.tileLuma[0][5], 640u);  // the tile's green clipped at 256 per pixel
  // Matrix on, a histogram whose largest bin is 70000: scaled to 1024.
  e.EnableTilesMatrixMetaData(1);
  uint32_t* hist = e.FaceHistogram();
  hist[0] = 70000, hist[1] = 35000, hist[255] = 7;
  e.GetHostMetaData(&m, &host);
  EXPECT_EQ(HostAt<uint16_t>(host, 594), 1u);
  EXPECT_EQ(HostAt<uint16_t>(host, 596), 100u);
  EXPECT_EQ(HostAt<uint16_t>(host, 596 + 2 * 5), 640u);
  EXPECT_EQ(HostAt<uint16_t>(host, 596 + 2 * 256), 1024u);
  EXPECT_EQ(HostAt<uint16_t>(host, 596 + 2 * 257), 512u);
  EXPECT_EQ(HostAt<uint16_t>(host, 596 + 2 * 511), 0u);  // bin 255 is past entry 511
  // Below 65536 the bins are copied.
  hist[0] = 60000;
  e.GetHostMetaData(&m, &host);
  EXPECT_EQ(HostAt<uint16_t>(host, 596 + 2 * 256), 60000u);
}

TEST(CameraAEStats, IntermediateGainOnlyWhenTheExposureGrows) {
  CAEAFE e("AE", nullptr);
  sAEFrameMeta m = FrameMeta(3);
  m.exposure = 100000, m.analogGain = 256, m.gainB = 256, m.gainC = 256;
  sAEMetaData out{};
  out.flags = 0x5E, out.exposure = 300000, out.analogGain = 256;
  e.GetIntermediateGain(&m, &out);
  EXPECT_EQ(out.flags, 0x5E | 0x8000);
  EXPECT_EQ(out.intermediateGain, 512);  // the mean EIT 200000 on the old exposure
  EXPECT_EQ(out.intermediateEIT, 200000u);
  sAEMetaData shorter{};
  shorter.flags = 0x5E, shorter.exposure = 50000, shorter.analogGain = 256;
  e.GetIntermediateGain(&m, &shorter);
  EXPECT_EQ(shorter.flags, 0x5E);
  EXPECT_EQ(shorter.intermediateGain, 0);
  sAEMetaData gainOnly{};
  gainOnly.flags = 0x5C, gainOnly.exposure = 300000, gainOnly.analogGain = 256;
  e.GetIntermediateGain(&m, &gainOnly);
  EXPECT_EQ(gainOnly.flags, 0x5C);
}

}  // namespace

namespace {

TEST(CameraAEStats, ManualExposureFitsTheRequestedFrameRate) {
  CAEAFE e("AE", nullptr);
  sAEFrameMeta m = FrameMeta(4);
  sAEManualTiming timing{30 * 256, 2 * 256, 2348, 1632, 46700000, 2348 / 46.7f};
  struct Case {
    uint32_t us, rate;
    uint32_t wantUs, wantRate, wantLines;
  } const cases[] = {
      // 30 fps: at most 33333 us, the frame of 1/30 s.
      {50000, 7680, 33333, 7680, static_cast<uint32_t>(46700000ull * 256 / 7680 / 2348)},
      {10000, 7680, 10000, 7680, static_cast<uint32_t>(46700000ull * 256 / 7680 / 2348)},
      // Above the highest rate: clamped to it.
      {10000, 60 * 256, 10000, 30 * 256, static_cast<uint32_t>(46700000ull * 256 / 7680 / 2348)},
      // Free rate: the exposure's lines, at least the minimum.
      {10000, 0, 10000, 0, 1632},
      {200000, 0, 200000, 0, static_cast<uint32_t>(200000 * 46.7 + 0.5) / 2348},
  };
  for (Case const& c : cases) {
    CAEManualExposureGainSet manual{1, c.us, 512, 77, 256, c.rate, 99};
    sAEMetaDataExt out{};
    e.GetMetaDataExpManual(&m, &out, &manual, nullptr, &timing);
    EXPECT_EQ(e.CurrentParams().exposure, static_cast<uint32_t>(c.wantUs * 46.7 + 0.5)) << c.us << " " << c.rate;
    EXPECT_EQ(manual.frameRate, c.wantRate) << c.us << " " << c.rate;
    EXPECT_EQ(out.base.vFrameSize, c.wantLines) << c.us << " " << c.rate;
    EXPECT_EQ(out.base.analogGain, 512);
    EXPECT_EQ(out.base.manualGain, 77);
    EXPECT_EQ(out.manualFrameWord, 99u);
    EXPECT_EQ(out.requestKind, 258u);
    EXPECT_EQ(out.base.flags & 0x5E, 0x5E);
    // A manual answer is not an update in flight.
    EXPECT_FALSE(e.PendingValid());
  }
  // Refused without its records.
  sAEMetaDataExt out{};
  e.GetMetaDataExpManual(&m, &out, nullptr, nullptr, &timing);
  EXPECT_EQ(out.requestKind, 0u);
}

TEST(CameraAEStats, AFixedBiasSelectsTheBiasedEIT) {
  CAEAFE e("AE", nullptr);
  sAEFrameMeta m = FrameMeta(4);
  e.SetExposureBias(256, 1, false);
  e.SetExposureBiasInternal(512, 2, true);  // twice the locked bias
  sAEMetaDataExt out{};
  e.GetMetaDataExpBias(&m, 300000, &out, nullptr, true);
  EXPECT_EQ(out.base.flags, 0x5E);
  EXPECT_NEAR(static_cast<double>(e.CurrentParams().currentEIT), 600000.0, 600000 * 0.005);
  EXPECT_TRUE(e.PendingValid());
  // Not applied: nothing sent.
  sAEMetaDataExt idle{};
  idle.base.flags = 0x5E;
  e.GetMetaDataExpBias(&m, 300000, &idle, nullptr, false);
  EXPECT_EQ(idle.base.flags, 0);
}

TEST(CameraAEStats, FlashToneMapAdjustmentIsOneWhenOff) {
  CAEAFE e("AE", nullptr);
  e.CalculateFlashLTMAdjustment();
  sAEFrameMeta m = FrameMeta(1);
  m.toneMapRequest = 1;
  sAEMetaData out{};
  e.GetMetaData(&m, &out, nullptr);
  EXPECT_EQ(out.flashLTMRatio, 1.0f);
  EXPECT_EQ(out.flashLTMOn, 0);
}

}  // namespace

namespace {

TEST(CameraAELoop, AnUpdateInFlightThatOvershootsKeepsTheCandidatesAtItsEIT) {
  Loop l;
  l.lumaPerEIT = 50.0 / 300000;
  l.Frame(0);  // luma 50: four times the EIT in flight
  uint64_t const inFlight = l.e.CurrentParams().currentEIT;
  EXPECT_NEAR(static_cast<double>(inFlight), 1200000.0, 1200000 * 0.005);
  // The scene brightens before the update lands: the old exposure now
  // meters 100, which alone would ask for 600000, below the EIT in flight
  // while the EIT of the frame moves up: all candidates stay at the
  // reference.
  l.lumaPerEIT = 100.0 / 300000;
  l.Frame(1);
  // (Selected again from the reference: within one gain step of it.)
  EXPECT_NEAR(static_cast<double>(l.e.CurrentParams().currentEIT), static_cast<double>(inFlight), inFlight * 0.005);
  EXPECT_EQ(l.e.CurrentParams().exposure, l.queue.front().second.exposure);
}

TEST(CameraAEStats, HostSectionFieldsAfterAFrame) {
  Loop l;
  l.e.PropertyWrite(258, 1);
  l.Frame(0);
  l.Frame(1);
  sCIspMetaDataSharedAE const& h = l.host;
  struct Field {
    char const* what;
    uint32_t offset, size;
    uint64_t value;
  } const fields[] = {
      {"filled", 10, 2, 1},
      {"stable", 16, 4, 0},
      {"flicker", 20, 4, 60u << 16},
      {"flicker changed", 24, 4, 0},
      {"brightness", 28, 4, 100},
      {"target", 32, 4, 200},
      {"exposure mode", 572, 4, 1},
      {"at flicker max", 576, 4, 0},
      {"at max", 580, 4, 0},
      {"gain at cap", 584, 4, 0},
      {"bias", 588, 2, 256},
      {"metering mode", 590, 2, 0},
      {"tiles across", 592, 1, 16},
      {"tiles down", 593, 1, 16},
      {"matrix off", 594, 2, 0},
      {"previous EIT", 1668, 8, 300000},
      {"previous brightness", 1676, 4, 100},
      {"AE mode", 1684, 2, 1},
      {"lock EIT", 1688, 8, 300000},
      {"average", 1696, 4, 100},
      {"largest tile change", 1704, 4, 0},
      {"photometer frequency", 1968, 4, 60u << 16},
      {"photometer status", 1984, 2, 4},
  };
  for (Field const& f : fields) {
    uint64_t v = 0;
    std::memcpy(&v, h.bytes + f.offset, f.size);
    EXPECT_EQ(v, f.value) << f.what;
  }
  // Lock ratio: previous EIT x 256 / lock EIT.
  EXPECT_EQ(HostAt<uint16_t>(h, 1686), 256u);
}

TEST(CameraAESelection, SecondExposureOfTheLadder) {
  CAEAFE e("AE", nullptr);
  uint64_t const p = 389167;
  struct Case {
    uint32_t exposure;
    uint16_t gain;
    uint32_t status;
    uint32_t wantExposure;
    uint16_t wantGain;
  } const cases[] = {
      // A quarter of a long EIT: whole periods, rounded up then down to fit.
      {static_cast<uint32_t>(8 * p), 256, 4, static_cast<uint32_t>(2 * p), 256},
      // A short one: a quarter of the exposure at the same gain.
      {400000, 300, 4, 100000, 300},
      // Photometer flicker data: a long primary gives one period.
      {static_cast<uint32_t>(2 * p), 256, 1, static_cast<uint32_t>(p), 256},
  };
  for (Case const& c : cases) {
    uint16_t a[2] = {}, b[2] = {};
    uint32_t f[2] = {60u << 16, 0};
    e.StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(c.status), 1, f, a, b);
    EITUpdateParams r{};
    r.exposure = c.exposure, r.analogGain = c.gain, r.digitalGain = 256;
    e.SetSifrParam(&r, 0.25f);
    EXPECT_NEAR(r.secondExposure, c.wantExposure, 1.0) << c.exposure;
    EXPECT_EQ(r.secondAnalogGain, c.wantGain) << c.exposure;
    EXPECT_EQ(r.secondDigitalGain, 256) << c.exposure;
  }
  // A second exposure reserves its lines in the frame.
  sAEFrameMeta m = FrameMeta(2);
  m.sifrMode = 1;
  Stats s;
  s.Flat(100);
  e.SetStats(&m, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &m, nullptr, 0, false, false);
  EITUpdateParams r{};
  r.exposure = 1000 * 2348, r.analogGain = 256, r.secondCount = 1, r.secondExposure = 10000;
  e.ComputeFrameSize(&r, 0, false);
  uint32_t const extra = static_cast<uint32_t>(static_cast<uint64_t>(46700000 * 0.016086) / 2348);
  EXPECT_EQ(r.secondLines, extra);
  EXPECT_EQ(r.vFrameSize, 1632u);
  EXPECT_LE(r.exposure, (1632u - extra) * 2348);
}

}  // namespace

namespace {

TEST(CameraAEStep, ModeOneKeepsTheExposureWithinOneEVOfTheLock) {
  Loop l;
  l.e.PropertyWrite(258, 1);  // locks on the current EIT, 300000
  l.lumaPerEIT = 25.0 / 300000;  // eight times too dark
  for (uint32_t i = 0; i < 8; ++i) l.Frame(i);
  EXPECT_LE(l.e.CurrentParams().currentEIT, 600000u + 600000 / 100);
  EXPECT_GE(l.e.CurrentParams().currentEIT, 600000u - 600000 / 100);
  l.lumaPerEIT = 1600.0 / 300000;  // eight times too bright
  for (uint32_t i = 8; i < 16; ++i) l.Frame(i);
  EXPECT_NEAR(static_cast<double>(l.e.CurrentParams().currentEIT), 150000.0, 1500.0);
  // Mode 0: free again.
  l.e.PropertyWrite(258, 0);
  for (uint32_t i = 16; i < 30; ++i) l.Frame(i);
  EXPECT_LT(l.e.CurrentParams().currentEIT, 150000u);
}

TEST(CameraAEStep, ResetClearsConvergenceAndKeepsConfiguration) {
  Loop l;
  l.e.ExposureGainTableSet(0, kCAETableLong, 0, nullptr, 0);
  l.e.SetVirtualFrameSize(3000, 1500, 3000, 48000000);
  l.e.PropertyWrite(258, 1);
  l.e.PropertyWrite(259, 5);
  l.e.PropertyWrite(260, 1);
  l.e.PropertyWrite(264, 0);
  l.e.SetExposureRatio(kHDRAdjustRatio, 512);
  l.e.SetConvergenceSpeed(40, 50);
  l.e.SetTargetBrightness(150);
  l.e.PropertyWrite(272, 180);
  l.e.ConfigureContextSwitch(kContextSwitchAuto);
  l.Frame(0);
  l.e.Reset();
  unsigned v = 0;
  l.e.PropertyRead(258, &v);
  EXPECT_EQ(v, 0u);
  l.e.PropertyRead(259, &v);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  l.e.PropertyRead(260, &v);
  EXPECT_EQ(v, 0u);
  l.e.PropertyRead(264, &v);
  EXPECT_EQ(v, 255u);
  EXPECT_EQ(l.e.EvMinusRatio(), 256u);
  EXPECT_FALSE(l.e.PendingValid());
  uint32_t t = 0;
  l.e.GetTargetBrightness(&t);
  EXPECT_EQ(t, 180u);  // the default target
  EXPECT_EQ(l.e.ContextIndex(), 0u);
  // The configuration stays.
  sAEControlParam c{};
  l.e.GetControlParam(&c);
  EXPECT_EQ(c.virtFrmWidth, 3000u);
  EXPECT_EQ(c.maxVirtFrmHeight, 3000u);
  uint16_t count = 0;
  l.e.ExposureGainTableGet(kCAETableLong, &count, nullptr, nullptr);
  EXPECT_EQ(count, 9);
}

TEST_F(CameraAEMetering, ABrightOuterZoneIsMarkedAndWeightedByItsBrightness) {
  e.StartSceneDynamicMetering();
  s.Flat(100);
  // Zone 3 (rows 1-4, columns 7-10) far brighter than the centre.
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 6; x < 10; ++x) s.Tile(16 * y + x, 250);
  Meter();
  sCIspMetaDataSharedAE host{};
  e.GetHostMetaData(&m, &host);
  // Centre 100: hi = 150, the zone's 250 above it: bit 2 of the mask. With
  // 2 x hi past 256 the divisor is 1.0: weight max(1 / 1.0, 0.5) x 48.
  EXPECT_EQ(HostAt<uint32_t>(host, 44), 1u << 2);
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 7], 48);
  // Mid zones keep the mid weight, the centre its weight.
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 16 * 8 + 0], 64);
  EXPECT_EQ(host.bytes[sCIspMetaDataSharedAE::kDynamicWeights + 16 * 7 + 7], 96);
  EXPECT_EQ(HostAt<uint32_t>(host, 48), (240u * 100 + 16 * 250) / 256);  // the whole-frame average
  e.StopSceneDynamicMetering();
  e.GetHostMetaData(&m, &host);
  EXPECT_EQ(HostAt<uint32_t>(host, 44), 0u);
}

}  // namespace
