// Peak tracking on scripted contrast curves: the sweep, its reversals at
// the ends of travel, the steps from the speed table, the moves, the
// tracking history and its limits; the adaptive step rules; the AF-tile
// and blur-tile estimators and the blur early out. The lens follows each
// frame's target at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "camera/af_engine.h"
#include "camera/blurm.h"
#include "camera_devices/defocus.h"
#include "af_fixture.h"

namespace {

using M = sAFMetaData;

struct Engine : CAFAFETovra {
  Engine() : CAFAFETovra("AFDev00", nullptr) {}
  void SingleAFFlag(bool on) { mSingleAFFlag = on; }
  void BlurOutput(sAFBlurMOutput const* b) { mpBlurMOutput = b; }
  void Votes(bool bm, bool* up, bool* down) { TrackVotes(bm, up, down); }
  void RestrictFilters(bool on) { mTensor.restrictFilters = on; }
};

struct sArgs {
  bool reduce = false;
  uint16_t level = 0;
  bool fb = false, as = false, ot = false, bm = false;
  uint32_t hint = 0, speed = 3;
  bool pdaf = false, panning = false;
};

double Gaussian(double x, double mu, double sigma = 40.0, double height = 1.0e6) {
  double const d = (x - mu) / sigma;
  return height * std::exp(-0.5 * d * d);
}

// This frame's scores at the lens position: every filter follows the curve.
void Scores(Engine& e, uint64_t v) {
  e.mNumWindows = 1;
  e.mWindowUsed[0] = 1;
  for (int k = 0; k < 11; ++k) e.mCurScore[k] = v, e.mWindowScore[k][0] = v;
}

struct sTrace {
  std::vector<int> targets;
  std::vector<uint32_t> states;
  std::vector<uint32_t> words;  // the record's peak-tracking state word
};

// Runs frames until tracking ends (or `frames` frames), the lens at each
// frame's target.
sTrace Track(Engine& e, std::function<double(int lens, int frame)> const& curve, int lens, sArgs a, int frames = 200,
           sAFFrameMeta* meta = nullptr) {
  sAFFrameMeta m{};
  m.frameRate = 30 * 256;
  m.stepScale = 1.0f;
  if (!meta) meta = &m;
  std::vector<uint8_t> rec(M::kSize, 0);
  sTrace t;
  uint16_t const start = static_cast<uint16_t>(lens);
  for (int f = 0; f < frames && e.IsPeakTrackingFocusInProcess(); ++f) {
    Scores(e, static_cast<uint64_t>(std::llround(curve(lens, f))));
    meta->lensPosition = static_cast<uint16_t>(lens);
    e.ProcessPeakTrackingAF(a.reduce, a.level, a.fb, a.as, a.ot, a.bm, meta, start, a.hint, a.speed, a.pdaf,
                            a.panning);
    e.GetPeakTrackingMetaData(rec.data(), nullptr);
    lens = AFGet<uint16_t>(rec.data(), M::kTarget);
    t.targets.push_back(lens);
    t.states.push_back(e.PeakTrackingState());
    t.words.push_back(AFGet<uint32_t>(rec.data(), M::kPeakTrackingState));
  }
  return t;
}

// One frame at the lens position, with a flat score.
void Frame(Engine& e, uint64_t v, sArgs a, uint16_t lens = 100, sAFFrameMeta* meta = nullptr) {
  Scores(e, v);
  e.ProcessPeakTrackingAF(a.reduce, a.level, a.fb, a.as, a.ot, a.bm, meta, lens, a.hint, a.speed, a.pdaf, a.panning);
}

TEST(AFPeakTracking, TheSweepTurnsAtTheEndsOfTravel) {
  struct {
    uint16_t lens;
    uint32_t hint;
    uint16_t p0, p1, p2;
    int16_t dir;
    uint8_t reversals;
  } const cases[] = {
      {250, 1, 255, 242, 229, -1, 1},  // would end at 276
      {5, 2, 0, 13, 26, 1, 1},         // would end at -21
      {100, 1, 100, 113, 126, 1, 0},
      {100, 2, 100, 87, 74, -1, 0},
  };
  for (auto const& c : cases) {
    Engine e;
    e.PeakTrackingAFStart(0, false);
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingStart);
    sArgs a;
    a.hint = c.hint;
    Frame(e, 1000, a, c.lens);
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingJitter);
    EXPECT_EQ(e.mTrackJitterStep, 13u);
    EXPECT_EQ(e.mTrackJitterPos[0], c.p0) << c.lens;
    EXPECT_EQ(e.mTrackJitterPos[1], c.p1) << c.lens;
    EXPECT_EQ(e.mTrackJitterPos[2], c.p2) << c.lens;
    EXPECT_EQ(e.mJitterReportDirection, c.dir);
    EXPECT_EQ(e.mTrackReversals, c.reversals);
    EXPECT_EQ(e.mJitterTargetPos, c.p0);
  }
}

TEST(AFPeakTracking, DirectionWithoutAHint) {
  struct {
    bool fb;
    uint16_t lens;
    int16_t dir;
  } const cases[] = {
      {false, 149, 1}, {false, 150, -1},
      // With the filter bank (no history buffers here: the simple form).
      {true, 149, 1}, {true, 150, -1},
  };
  for (auto const& c : cases) {
    Engine e;
    e.PeakTrackingAFStart(0, c.fb);
    sArgs a;
    a.fb = c.fb;
    Frame(e, 1000, a, c.lens);
    EXPECT_EQ(e.mJitterReportDirection, c.dir) << c.lens;
  }
  // With the filter bank in force: up to the tracking step plus the
  // default position (25 + 42).
  for (auto [lens, dir] : {std::pair<uint16_t, int16_t>{67, 1}, {68, -1}}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.PeakTrackingAFStart(0, true);
    sArgs a;
    a.fb = true;
    Frame(e, 1000, a, lens);
    EXPECT_EQ(e.mJitterReportDirection, dir) << lens;
  }
}

TEST(AFPeakTracking, StepsFromTheSpeedTable) {
  struct {
    uint32_t speed;
    bool fb;
    float scale;
    bool reduce;
    uint16_t level;
    uint32_t jitter, track, curStep;
  } const cases[] = {
      {3, false, 1.0f, false, 0, 13, 25, 13},
      {3, true, 2.0f, false, 0, 6, 12, 6},
      {3, true, 0.5f, false, 0, 26, 50, 26},  // row 10 bounds to 36: 26 stays
      {10, false, 1.0f, false, 0, 18, 25, 18},
      {3, false, 1.0f, true, 10, 13, 25, 10},  // / 1.3
      {3, false, 1.0f, true, 20, 13, 25, 11},  // / 1.1
      {0x10A, false, 1.0f, false, 0, 4, 10, 4},
      {11, false, 1.0f, false, 0, 4, 0, 4},
      {3, true, 0.0f, false, 0, 13, 25, 13},  // a scale of 0 counts as 1
  };
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.PeakTrackingAFStart(0, c.fb);
    sAFFrameMeta m{};
    m.frameRate = 30 * 256;
    m.stepScale = c.scale;
    sArgs a;
    a.fb = c.fb, a.speed = c.speed, a.reduce = c.reduce, a.level = c.level, a.hint = 1;
    Frame(e, 1000, a, 100, &m);
    EXPECT_EQ(e.mTrackJitterStep, c.jitter) << c.speed << " " << c.scale;
    EXPECT_EQ(e.mTrackStep, c.track) << c.speed << " " << c.scale;
    EXPECT_EQ(e.mTrackCurStep, c.curStep) << c.speed << " " << c.scale;
  }
}

// The speed table comes from the host: steps of any size stay within the
// travel, and so do the sweep's targets.
TEST(AFPeakTracking, AHostTableOfHugeStepsStaysWithinTheTravel) {
  for (bool fb : {false, true}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    sFocusPeakTrackingSpeedTable t;
    for (auto& row : t.rows) row[0] = row[1] = 0xFFFFFFFFu;
    ASSERT_TRUE(e.SetPeakTrackingSpeedTable(&t));
    sAFFrameMeta m{};
    m.frameRate = 30 * 256;
    m.stepScale = 1e-30f;
    sArgs a;
    a.fb = fb, a.hint = 1;
    e.PeakTrackingAFStart(0, fb);
    Frame(e, 1000, a, 100, &m);
    EXPECT_LE(e.mTrackJitterStep, 255u);
    EXPECT_LE(e.mTrackStep, 255u);
    std::vector<uint8_t> rec(M::kSize, 0);
    for (int f = 0; f < 40 && e.IsPeakTrackingFocusInProcess(); ++f) {
      Frame(e, 1000 + 37 * f, a, 100, &m);
      e.GetPeakTrackingMetaData(rec.data(), nullptr);
      ASSERT_LE(AFGet<uint16_t>(rec.data(), M::kTarget), 255) << f;
    }
  }
}

TEST(AFPeakTracking, TheStepOverrideStaysUntilInitialize) {
  // Any of bits 8 to 11 forces the tracking step to the low byte.
  for (uint32_t speed : {0x10Au, 0x20Au, 0x40Au, 0x80Au}) {
    Engine e;
    sArgs a;
    a.speed = speed;
    e.PeakTrackingAFStart(0, false);
    Frame(e, 1000, a);
    EXPECT_EQ(e.mTrackStepOverride, 10u) << std::hex << speed;
  }
  Engine e;
  sArgs a;
  a.speed = 0x10A;
  e.PeakTrackingAFStart(0, false);
  Frame(e, 1000, a);
  EXPECT_EQ(e.mTrackStepOverride, 10u);
  a.speed = 3;
  e.PeakTrackingAFStart(0, false);
  Frame(e, 1000, a);
  EXPECT_EQ(e.mTrackJitterStep, 4u);
  EXPECT_EQ(e.mTrackStep, 10u);
  e.Initialize();
  EXPECT_EQ(e.mTrackStepOverride, 0u);
  EXPECT_EQ(e.mTrackStep, 6u);
  EXPECT_EQ(e.mTrackCurStep, 3u);
  e.PeakTrackingAFStart(0, false);
  Frame(e, 1000, a);
  EXPECT_EQ(e.mTrackJitterStep, 13u);
}

// A return from the sweep: the entry step at once, then shrinking steps
// that never pass the target.
TEST(AFPeakTracking, MovesShrinkOnTheWayToTheirTarget) {
  struct {
    uint16_t from, to;
    std::vector<int> visits;
  } const cases[] = {
      {0, 200, {64, 128, 172, 189, 196, 199, 200}},
      {120, 100, {107, 102, 100}},
  };
  for (auto const& c : cases) {
    Engine e;
    e.mPeakTrackingRefPos = c.to;
    e.PeakTrackingAFStart(0, false);
    sArgs a;
    a.hint = c.from < 128 ? 1 : 2;
    Frame(e, 1000, a, c.from);  // the sweep starts at `from`
    a.panning = true;
    std::vector<int> visits;
    std::vector<uint8_t> rec(M::kSize, 0);
    for (int f = 0; f < 20 && e.PeakTrackingState() != kAFPeakTrackingArrived; ++f) {
      Frame(e, 1000, a, c.from);
      e.GetPeakTrackingMetaData(rec.data(), nullptr);
      visits.push_back(AFGet<uint16_t>(rec.data(), M::kTarget));
    }
    EXPECT_EQ(visits, c.visits) << c.from << " -> " << c.to;
    Frame(e, 1000, a);
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingDone);
    e.GetPeakTrackingMetaData(rec.data(), nullptr);
    EXPECT_EQ(rec[M::kDone], 1);
    Frame(e, 1234, a);
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingIdle);
    // A return keeps the old reference.
    EXPECT_EQ(e.mPeakTrackingRefPos, c.to);
    EXPECT_EQ(e.mPeakTrackingRefScore[0], 0u);
  }
}

TEST(AFPeakTracking, FindsThePeakAndStoresItAsTheReference) {
  for (double focus : {140.0, 60.0, 200.0}) {
    Engine e;
    e.PeakTrackingAFStart(0, false);
    auto t = Track(e, [&](int lens, int) { return Gaussian(lens, focus); }, 100, sArgs{});
    ASSERT_FALSE(e.IsPeakTrackingFocusInProcess()) << focus;
    ASSERT_GE(t.states.size(), 2u);
    EXPECT_EQ(t.states[t.states.size() - 2], kAFPeakTrackingDone);
    EXPECT_NEAR(e.mPeakTrackingRefPos, focus, 6.0) << focus;
    EXPECT_EQ(e.mPeakTrackingRefPos, e.BestScanPos());
    EXPECT_GT(e.mPeakTrackingRefScore[0], 0u);
  }
}

// The in-focus position moves between runs; every new start follows it.
TEST(AFPeakTracking, FollowsAMovingInFocusPosition) {
  Engine e;
  int lens = 100;
  for (double focus : {140.0, 180.0, 120.0, 90.0}) {
    e.PeakTrackingAFStart(0, false);
    Track(e, [&](int l, int) { return Gaussian(l, focus); }, lens, sArgs{});
    ASSERT_FALSE(e.IsPeakTrackingFocusInProcess());
    EXPECT_NEAR(e.mPeakTrackingRefPos, focus, 6.0) << focus;
    lens = e.BestScanPos();
  }
}

// A peak narrower than the tracking's steps (the scores of a scene sharp
// only within a few positions, flat-topped): the parabola through the
// samples about it lands beside the sharp zone, on a score well below
// the best the tracking measured. The tracking then ends on the best
// position it measured, not on the estimate.
TEST(AFPeakTracking, AnEstimateBelowTheBestMeasuredEndsOnTheBestPosition) {
  struct Case {
    double focus;
    int start;
  } const cases[] = {{47.0, 0}, {79.0, 44}, {150.0, 100}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.focus);
    Engine e;
    e.PeakTrackingAFStart(0, false);
    // Sharp (9165) within 2.5 positions, then falling off steeply.
    auto curve = [&](int lens, int) {
      double const d = std::fabs(lens - c.focus);
      return d <= 2.5 ? 9165.0 : 9165.0 / (1.0 + (d - 2.5) * (d - 2.5) / 4.0) + 200.0;
    };
    auto t = Track(e, curve, c.start, sArgs{});
    ASSERT_FALSE(e.IsPeakTrackingFocusInProcess());
    double best = 0;
    for (size_t k = 0; k + 1 < t.targets.size(); ++k) best = std::max(best, curve(t.targets[k], 0));
    EXPECT_DOUBLE_EQ(curve(e.BestScanPos(), 0), best) << "ended at " << e.BestScanPos();
    EXPECT_EQ(e.mPeakTrackingRefPos, e.BestScanPos());
  }
}

TEST(AFPeakTracking, PanningInTrackingStoresTheReturnAsTheReference) {
  Engine e;
  e.mPeakTrackingRefPos = 90;
  e.PeakTrackingAFStart(0, false);
  sArgs a;
  // Rising: tracking starts after two samples.
  auto t = Track(e, [&](int lens, int) { return Gaussian(lens, 200); }, 100, a, 4);
  ASSERT_EQ(e.PeakTrackingState(), kAFPeakTrackingTrack);
  EXPECT_EQ(e.mTrackHistoryCount, 2u);
  a.panning = true;
  Track(e, [&](int, int) { return 5000.0; }, t.targets.back(), a);
  EXPECT_FALSE(e.IsPeakTrackingFocusInProcess());
  EXPECT_EQ(e.mPeakTrackingRefPos, 90);
  EXPECT_EQ(e.mPeakTrackingRefScore[0], 5000u);
}

TEST(AFPeakTracking, FlatSweepsContinueAndTheTenthReturns) {
  Engine e;
  e.mPeakTrackingRefPos = 77;
  e.PeakTrackingAFStart(0, false);
  sArgs a;
  a.speed = 0x106;  // jitter step 4
  a.hint = 1;
  Frame(e, 1000, a, 100);
  std::vector<uint16_t> firsts;
  int sweeps = 0;
  for (int f = 0; f < 200 && e.PeakTrackingState() != kAFPeakTrackingReturn; ++f) {
    uint32_t const before = e.PeakTrackingState();
    Frame(e, 1000, a);
    if (before == kAFPeakTrackingJitterContinue || (before == kAFPeakTrackingStart)) firsts.push_back(e.mTrackJitterPos[0]);
    if (before == kAFPeakTrackingJitter && e.PeakTrackingState() != kAFPeakTrackingJitter) ++sweeps;
  }
  EXPECT_EQ(sweeps, 10);
  ASSERT_EQ(firsts.size(), 9u);
  // Consecutive sweeps share a position: each starts where the last ended.
  for (size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], 108 + 8 * i);
  EXPECT_EQ(e.mTrackTargetPos, 77);
}

TEST(AFPeakTracking, SimpleTrackingStepShrinksOnLargeChanges) {
  struct {
    uint32_t step;
    uint64_t pre, cur;
    uint32_t cur_step, kept;
  } const cases[] = {
      {25, 1000, 1070, 20, 20}, {25, 1000, 1060, 25, 25}, {7, 1000, 1070, 6, 6},
      {0, 1000, 1000, 6, 6},    {25, 0, 5000, 25, 25},    {25, 1000, 930, 20, 20},
  };
  for (auto const& c : cases) {
    Engine e;
    e.mPeakTrackingState = kAFPeakTrackingTrack;
    e.mTrackStep = c.step;
    e.mPreMeasurement = c.pre;
    e.mPeakMeasurement = 0;  // every frame a new peak: tracking goes on
    e.mTrackHistoryCount = 1;
    e.mBestScanPos = 100;
    Frame(e, c.cur, sArgs{});
    EXPECT_EQ(e.mTrackCurStep, c.cur_step) << c.step << " " << c.cur;
    EXPECT_EQ(e.mTrackStep, c.kept) << c.step << " " << c.cur;
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingTrack);
  }
}

TEST(AFPeakTracking, ThePeakIsPassedFromFourPercentBelow) {
  struct {
    uint64_t cur;
    uint32_t state;
  } const cases[] = {{970, kAFPeakTrackingTrack}, {960, kAFPeakTrackingMove}, {1001, kAFPeakTrackingTrack}};
  for (auto const& c : cases) {
    Engine e;
    e.mPeakTrackingState = kAFPeakTrackingTrack;
    e.mTrackStep = 10;
    e.mPeakMeasurement = 1000;
    e.mPreMeasurement = c.cur;
    e.mTrackHistoryCount = 2;
    e.mTrackScore[0] = 900, e.mTrackScore[1] = 1000;
    e.mTrackPos[0] = 80, e.mTrackPos[1] = 90;
    e.mBestScanPos = 100;
    Frame(e, c.cur, sArgs{});
    EXPECT_EQ(e.PeakTrackingState(), c.state) << c.cur;
    EXPECT_EQ(e.mTrackHistoryCount, 3u);
  }
}

TEST(AFPeakTracking, TravelLimits) {
  struct {
    int16_t next;
    uint32_t count;
    int16_t result, dir;
    uint32_t state;
  } const cases[] = {
      {100, 5, 100, 1, kAFPeakTrackingTrack},
      {263, 2, 255, -1, kAFPeakTrackingTrackRestart},
      {-5, 1, 0, 1, kAFPeakTrackingTrackRestart},
      {255, 5, 255, 1, kAFPeakTrackingTrack},
      {0, 5, 0, 1, kAFPeakTrackingTrack},
      {263, 5, 240, 1, kAFPeakTrackingMove},  // the history's peak
  };
  for (auto const& c : cases) {
    Engine e;
    for (int i = 0; i < 5; ++i) e.mTrackPos[i] = static_cast<uint16_t>(200 + 10 * i);
    uint64_t const s[5] = {100, 200, 400, 800, 400};
    for (int i = 0; i < 5; ++i) e.mTrackScore[i] = s[i];
    e.mTrackHistoryCount = c.count;
    int16_t dir = 1;
    uint32_t state = kAFPeakTrackingTrack;
    int16_t const r = e.CheckForPeakTrackingLimits(false, false, false, false, c.next, c.count, &dir, &state);
    EXPECT_EQ(state, c.state) << c.next << " " << c.count;
    EXPECT_EQ(dir, c.dir);
    if (c.state == kAFPeakTrackingMove)
      EXPECT_EQ(r, CAFAFE::PeakPredict(e.mTrackScore, e.mTrackPos, 5));
    else
      EXPECT_EQ(r, c.result);
  }
  // Through a frame: tracking up from 250 with two entries restarts at 255
  // with one entry, downward.
  Engine e;
  e.mPeakTrackingState = kAFPeakTrackingTrack;
  e.mTrackStep = 13;
  e.mTrackCurStep = 13;
  e.mTrackHistoryCount = 1;
  e.mBestScanPos = 250;
  e.mJitterReportDirection = 1;
  e.mTrackStep = 13;
  Frame(e, 1000, sArgs{});  // a new peak; 250 + 13 is past the end
  EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingTrackRestart);
  EXPECT_EQ(e.BestScanPos(), 255);
  EXPECT_EQ(e.mJitterReportDirection, -1);
  Frame(e, 1000, sArgs{});
  EXPECT_EQ(e.mTrackHistoryCount, 1u);
  EXPECT_EQ(e.mTrackPos[0], 255);
  EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingTrack);
}

// Tracking from a sweep takes every one of its samples, at most 64.
TEST(AFPeakTracking, TrackingFromASweepTakesItsSamples) {
  for (uint32_t count : {64u, 70u}) {
    Engine e;
    e.mPeakTrackingState = kAFPeakTrackingTrackFromJitter;
    e.mJitterPositionCount = count;
    for (int i = 0; i < 64; ++i) e.mTrackJitterScore[i] = 500u + i, e.mTrackJitterPos[i] = static_cast<uint16_t>(2 * i);
    e.mTrackStep = 6;
    e.mJitterReportDirection = 1;
    Frame(e, 900, sArgs{});
    EXPECT_EQ(e.mTrackHistoryCount, 64u) << count;
    EXPECT_EQ(e.mTrackScore[63], 563u);
    EXPECT_EQ(e.mTrackPos[63], 126);
    EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingTrack);
  }
}

// On the blur measure the peak has been passed once metric 0 lies 4 % or
// more below its peak; a higher metric is a new peak.
TEST(AFPeakTracking, TheBlurPeakIsPassedFromFourPercentBelow) {
  struct {
    double b0;
    uint32_t state;
  } const cases[] = {{97, kAFPeakTrackingTrack}, {96, kAFPeakTrackingMove}, {101, kAFPeakTrackingTrack}};
  sArgs a;
  a.fb = a.bm = true;
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.mPeakTrackingState = kAFPeakTrackingTrack;
    e.mTrackStep = 10;
    e.mPeakMeasurement = 1000;
    e.mPreMeasurement = 1000;
    e.mPeakBlurMMetric[0] = 100;
    e.mObjBlurMScore[0][0] = c.b0;
    e.mTrackHistoryCount = 2;
    e.mBestScanPos = 100;
    e.mJitterReportDirection = 1;
    Frame(e, 1000, a);
    EXPECT_EQ(e.PeakTrackingState(), c.state) << c.b0;
    EXPECT_EQ(e.mPeakBlurMMetric[0], c.b0 > 100 ? c.b0 : 100);
  }
}

// Adaptive tracking: a turned slope or the early out ends tracking only
// from the fifth history entry on, and a score equal to the peak is no new
// peak.
TEST(AFPeakTracking, AdaptiveTrackingStopsFromTheFifthEntry) {
  struct {
    uint32_t before;  // entries before this frame's
    uint64_t cur;
    uint32_t state;
  } const cases[] = {
      {3, 1000, kAFPeakTrackingTrack},  // the early out on the fourth entry
      {4, 1000, kAFPeakTrackingMove},   // and on the fifth
      {4, 1001, kAFPeakTrackingTrack},  // a new peak goes on
  };
  sArgs a;
  a.fb = a.as = true;
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.mPeakTrackingState = kAFPeakTrackingTrack;
    e.mPeakMeasurement = 1000;
    e.mPreMeasurement = 1000;
    e.mTrackHistoryCount = c.before;
    e.mTrackCurveCount = c.before;
    e.mTrackCurStep = 10;
    e.mBestScanPos = 100;
    e.mJitterReportDirection = 1;
    for (uint32_t i = 0; i < c.before; ++i)
      e.mTrackPos[i] = static_cast<uint16_t>(60 + 10 * i), e.mTrackScore[i] = 1000;
    // Every filter's window score dropped far below its first value.
    for (auto* f : e.mpFilterScanHistory)
      for (uint32_t i = 0; i < c.before; ++i) f[i] = i == 0 ? 50000 : 100;
    Frame(e, c.cur, a);
    EXPECT_EQ(e.PeakTrackingState(), c.state) << c.before << " " << c.cur;
    EXPECT_EQ(e.mTrackHistoryCount, c.before + 1);
  }
}

// Adaptive tracking on the blur measure: from the fifth entry on, the
// blur early out ends tracking on any metric below its peak.
TEST(AFPeakTracking, AdaptiveBlurTrackingStopsFromTheFifthEntry) {
  static sAFBlurMOutput blur{};
  size_t const level = sAFBlurMOutput::Level(0);
  AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumX, 1);
  AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumY, 1);
  AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLens, 100);
  struct {
    uint32_t before;
    double b0;
    uint32_t state;
  } const cases[] = {{3, 99, kAFPeakTrackingTrack}, {4, 99, kAFPeakTrackingMove}, {4, 101, kAFPeakTrackingTrack}};
  sArgs a;
  a.fb = a.as = a.bm = true;
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.BlurOutput(&blur);
    e.mPeakTrackingState = kAFPeakTrackingTrack;
    e.mPeakMeasurement = 1000;
    e.mPeakBlurMMetric[0] = 100;
    e.mObjBlurMScore[0][0] = c.b0;
    e.mTrackHistoryCount = c.before;
    e.mTrackCurveCount = c.before;
    e.mTrackCurStep = 10;
    e.mBestScanPos = 100;
    e.mJitterReportDirection = 1;
    for (uint32_t i = 0; i < c.before; ++i) e.mTrackPos[i] = static_cast<uint16_t>(60 + 10 * i);
    // Both sharpness metrics of the tile dropped far below their first value.
    for (int m = 0; m < 2; ++m)
      for (uint32_t i = 0; i < c.before; ++i) e.mpObjBlurMTileHistory[m][i * 64] = i == 0 ? 50000 : 100;
    sAFFrameMeta meta{};
    meta.lensPosition = 100;
    meta.stepScale = 1.0f;
    Frame(e, 1000, a, 100, &meta);
    EXPECT_EQ(e.PeakTrackingState(), c.state) << c.before << " " << c.b0;
    EXPECT_EQ(e.mTrackHistoryCount, c.before + 1);
  }
}

TEST(AFPeakTracking, AFullHistoryDropsItsOldestEntry) {
  Engine e;
  e.mPeakTrackingState = kAFPeakTrackingTrack;
  e.mTrackStep = 6;
  e.mBestScanPos = 0;
  e.mTrackHistoryCount = 1;
  e.mJitterReportDirection = 1;
  // Rising scores: a new peak every frame; the lens creeps up by 1 so the
  // travel is long enough.
  for (int f = 0; f < 70; ++f) {
    e.mTrackStep = 1;
    Frame(e, 1000 + f, sArgs{});
    e.mBestScanPos = static_cast<uint16_t>(f + 1);
    e.mPeakTrackingState = kAFPeakTrackingTrack;
  }
  EXPECT_EQ(e.mTrackHistoryCount, 65u);
  EXPECT_EQ(e.mTrackScore[64], 1069u);
  EXPECT_EQ(e.mTrackScore[0], 1005u);
  EXPECT_EQ(e.mTrackPos[64], 69);
  EXPECT_EQ(e.mTrackPos[0], 5);
}

TEST(AFPeakTracking, ABlurOutputOfAnotherPositionIsSkipped) {
  Engine e;
  ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
  static sAFBlurMOutput blur{};
  AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLens, 90);
  e.SetBlurMStats(&blur);
  e.PeakTrackingAFStart(0, true);
  sAFFrameMeta m{};
  m.frameRate = 30 * 256;
  m.stepScale = 1.0f;
  m.lensPosition = 100;
  sArgs a;
  a.fb = a.bm = true, a.hint = 1;
  Frame(e, 1000, a, 100, &m);
  ASSERT_EQ(e.PeakTrackingState(), kAFPeakTrackingJitter);
  uint64_t const pre = e.mPreMeasurement;
  Frame(e, 7777, a, 100, &m);
  EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingJitter);
  EXPECT_EQ(e.mJitterIndex, 0);
  EXPECT_EQ(e.mPreMeasurement, pre);
  EXPECT_EQ(e.mTrackJitterScore[0], 0u);
  AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLens, 100);
  Frame(e, 7777, a, 100, &m);
  EXPECT_EQ(e.mTrackJitterScore[0], 7777u);
  EXPECT_EQ(e.mPreMeasurement, 7777u);
}

// --- the adaptive steps -----------------------------------------------------------------

TEST(AFPeakTrackingSteps, FocusCurveRules) {
  Engine e;
  e.mStepSizeMin = e.mStepSizeMid = e.mStepSizeMax = 10, e.mStepSizeIncrement = 2;
  e.mStepSize = 10;
  e.mTrackCurFilter[3] = 100, e.mPreMeasurementPerFilter[3] = 90;
  for (int i = 0; i < 6; ++i) {
    e.mCurveBending = i & 1, e.mSlopeTurned = i == 3, e.mSlopeB = i % 3 - 1.0, e.mStepDecreasing = i & 1;
    e.GetPeakTrackingStepSizeFromFocusCurve(static_cast<int16_t>(i));
    EXPECT_EQ(e.mStepSize, 10);
  }
  // A falling slope twice in a row while decreasing: back to the middle.
  Engine g;
  g.mStepSizeMin = 20, g.mStepSizeMid = 40, g.mStepSizeMax = 60, g.mStepSizeIncrement = 5, g.mStepHoldLimit = 2;
  g.mStepSize = 50, g.mStepDecreasing = 1, g.mStepHoldCount = 0;
  g.mTrackCurFilter[3] = 100, g.mPreMeasurementPerFilter[3] = 90;
  g.mSlopeB = -0.1;
  g.GetPeakTrackingStepSizeFromFocusCurve(2);
  EXPECT_EQ(g.mStepSize, 45);
  g.GetPeakTrackingStepSizeFromFocusCurve(3);
  EXPECT_EQ(g.mStepSize, 40);
  EXPECT_EQ(g.mStepDecreasing, 0);
  // A zero filter-3 score gives the largest step.
  g.mTrackCurFilter[3] = 0;
  g.GetPeakTrackingStepSizeFromFocusCurve(4);
  EXPECT_EQ(g.mStepSize, 60);
}

TEST(AFPeakTrackingSteps, TheBlurStepIsPulledTowardThePredictedCrossing) {
  Engine e;
  e.mStepSizeMin = 10, e.mStepSizeMid = 20, e.mStepSizeMax = 30, e.mStepSizeIncrement = 5;
  e.mBlurMStepSize = 20;
  double const now[4] = {0.5, 0.4, 0.3, 0.2}, before[4] = {0.45, 0.4, 0.3, 0.2};
  for (int k = 0; k < 4; ++k) e.mTrackCurBlurM[k] = now[k], e.mPreBlurMMetric[k] = before[k];
  e.mSlopeB = 0;  // neither rising nor falling: the step grows...
  e.mStepDecreasing = 1;
  e.mSlopeB = 0.0;
  e.mBlurMCurveBending = 0, e.mBlurMSlopeTurned = 0;
  e.mScanDirection = 1;
  e.mStepPos[2] = 100;
  e.mBlurMPredictedPos = 110.7;
  e.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(4);
  // ... to 25, then halfway toward the 10 left: (25 + 10) / 2.
  EXPECT_EQ(e.mBlurMStepSize, 17);
  e.mBlurMStepSize = 20;
  e.mSlopeB = -0.1, e.mStepDecreasing = 0, e.mStepHoldCount = 0, e.mStepHoldLimit = 5;
  e.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(4);
  EXPECT_EQ(e.mBlurMStepSize, 15);  // held at 20, then (20 + 10) / 2
  // Moving away from the crossing: no pull; fewer than four updates: none.
  e.mBlurMStepSize = 20, e.mScanDirection = -1;
  e.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(4);
  EXPECT_EQ(e.mBlurMStepSize, 20);
  e.mScanDirection = 1;
  e.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(3);
  EXPECT_EQ(e.mBlurMStepSize, 20);
  // Metric 3 at 0.75 or more: the largest step.
  e.mTrackCurBlurM[3] = 0.75;
  e.GetPeakTrackingStepSizeFromBlurMSharpnessCurve(3);
  EXPECT_EQ(e.mBlurMStepSize, 30);
}

TEST(AFPeakTrackingSteps, AdaptiveTrackingFindsThePeak) {
  for (double focus : {150.0, 70.0}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    uint8_t w[16] = {};
    w[0] = 1;
    e.SetWindowWeight(w);
    float const ww[16] = {1.0f};
    e.SetOneShotJitterWinWeights(ww, ww, 16);
    e.PeakTrackingAFStart(0, true);
    sAFFrameMeta m{};
    m.frameRate = 30 * 256;
    m.stepScale = 1.0f;
    m.steps[0] = 8, m.steps[1] = 12, m.steps[2] = 20;
    sArgs a;
    a.fb = a.as = true;
    Track(e, [&](int lens, int) { return Gaussian(lens, focus, 30) + 1000; }, 110, a, 200, &m);
    ASSERT_FALSE(e.IsPeakTrackingFocusInProcess()) << focus;
    EXPECT_NEAR(e.mPeakTrackingRefPos, focus, 8.0) << focus;
  }
}

// The per-window votes on the blur tiles read the followed object's own
// tiles: for object 1, object 0's 15 tiles then object 1's tile; for
// object 2, object 2's 16 tiles.
TEST(AFPeakTrackingSteps, BlurVotesReadTheFollowedObjectsTiles) {
  static sAFBlurMOutput blur{};
  size_t const level = sAFBlurMOutput::Level(0);
  double const num[3][2] = {{5, 3}, {1, 1}, {4, 4}};
  for (unsigned o = 0; o < 3; ++o) {
    AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumX + 8 * o, num[o][0]);
    AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumY + 8 * o, num[o][1]);
  }
  struct {
    uint16_t followed;
    unsigned risingObject;  // the object whose tiles rise (the others fall)
    bool up, down;
  } const cases[] = {{1, 1, true, false}, {1, 0, true, false}, {2, 2, true, false}, {2, 0, false, true}};
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.BlurOutput(&blur);
    e.mBlurMObjectIdForAF = c.followed;
    e.mTrackCurStep = 10;
    float w[16] = {};
    for (auto& x : w) x = 1.0f;
    if (c.followed == 1) {
      // Only the entry that is object 1's tile (entry 15) or object 0's
      // tiles count, as the case says.
      for (int i = 0; i < 16; ++i) w[i] = (c.risingObject == 1) == (i == 15) ? 1.0f : 0.0f;
    }
    e.SetOneShotJitterWinWeights(w, w, 16);
    for (unsigned o = 0; o < 3; ++o)
      for (unsigned t = 0; t < 16; ++t)
        for (unsigned k = 0; k < 3; ++k) {
          double const v = o == c.risingObject ? 100.0 + 10.0 * k : 100.0 - 10.0 * k;
          e.mpJitterObjBlurMTileHistory[0][k * 64 + 4 * t + o] = v;
          e.mpJitterObjBlurMTileHistory[1][k * 64 + 4 * t + o] = v;
        }
    bool up = false, down = false;
    e.Votes(true, &up, &down);
    EXPECT_EQ(up, c.up) << c.followed << " " << c.risingObject;
    EXPECT_EQ(down, c.down) << c.followed << " " << c.risingObject;
  }
}

// --- the tile and blur estimators -------------------------------------------------------------

struct sBlurHistory {
  std::vector<double> m[4];
  double const* ptr[4];
  std::vector<uint16_t> pos;
  sBlurHistory() {
    for (int k = 0; k < 4; ++k) m[k].assign(256 * 64, 0.0), ptr[k] = m[k].data();
    for (int p = 0; p < 18; ++p) pos.push_back(static_cast<uint16_t>(15 * p));
  }
  // Tile t of object o: metric A peaks at a, B at b, D - C lowest at c.
  void Tile(int o, int t, double a, double b, double c) {
    for (size_t p = 0; p < pos.size(); ++p) {
      size_t const at = p * 64 + 4 * t + o;
      m[0][at] = Gaussian(pos[p], a, 30, 1000);
      m[1][at] = Gaussian(pos[p], b, 30, 1000);
      m[2][at] = 0;
      m[3][at] = 1000 - Gaussian(pos[p], c, 30, 1000);
    }
  }
};

// At an end of travel with more than two entries, the blur form's peak
// estimate: followed object 1 falls back to object 0 when its own result
// is unusable (0, or with the override flag), averaging the two when its
// result lay in 1-255; another followed object's result outside 1-255
// keeps the lens where it is, and the gravity angle of the history is
// taken.
TEST(AFPeakTracking, TheBlurEstimateAtAnEndOfTravel) {
  static sAFBlurMOutput blur{};
  size_t const level = sAFBlurMOutput::Level(0);
  for (unsigned o = 0; o < 2; ++o) {
    AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumX + 8 * o, 1);
    AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumY + 8 * o, 1);
  }
  struct {
    uint16_t followed;
    double peak1;  // object 1's peak; 0: object 1 has no tiles
    int16_t want;
  } const cases[] = {
      {1, 0, 120},    // unusable on object 1: object 0's result
      {1, 100, 110},  // 100 with the override flag: (100 + 120) / 2
      {1, 101, 110},  // (101 + 120) / 2 truncated
      {0, 0, 120},    // object 0's own result, the flag playing no part
      {2, 0, 77},     // no tiles: the current position
  };
  for (auto const& c : cases) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.BlurOutput(&blur);
    AFPut<double>(blur.bytes, level + sAFBlurMOutput::kLevelTileNumX + 8, c.peak1 > 0 ? 1 : 0);
    sBlurHistory h;
    h.Tile(0, 0, 120, 120, 120);
    if (c.peak1 > 0) h.Tile(1, 0, c.peak1, c.peak1, c.peak1);
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(e.mpObjBlurMTileHistory[k]);
      std::memcpy(e.mpObjBlurMTileHistory[k], h.m[k].data(), h.m[k].size() * sizeof(double));
    }
    uint32_t const n = static_cast<uint32_t>(h.pos.size());
    for (uint32_t i = 0; i < n; ++i) {
      e.mTrackPos[i] = h.pos[i];
      float const angle = 0.02f * static_cast<float>(i);
      e.mGravityX[i] = std::cos(angle), e.mGravityY[i] = std::sin(angle), e.mGravityZ[i] = 0;
    }
    e.mTrackHistoryCount = n;
    e.mBlurMObjectIdForAF = c.followed;
    e.mBestScanPos = 77;
    int16_t dir = 1;
    uint32_t state = kAFPeakTrackingTrack;
    int16_t const r = e.CheckForPeakTrackingLimits(true, true, false, true, 270, n, &dir, &state);
    EXPECT_EQ(state, kAFPeakTrackingMove) << c.followed << " " << c.peak1;
    EXPECT_EQ(r, c.want) << c.followed << " " << c.peak1;
    EXPECT_EQ(dir, 1);
    EXPECT_GT(e.mAfMaxScanAngle, 0.0f);
    EXPECT_EQ(e.mAfMaxScanAngle, CAFAFE::GetMaxGravityAngle(e.mGravityX, e.mGravityY, e.mGravityZ, n));
  }
}

// The adaptive filter-bank form with nothing to estimate from (flat
// curves, no window histories): the lens stays where it is.
TEST(AFPeakTracking, AnAdaptiveEstimateOfNothingKeepsTheLens) {
  Engine e;
  e.mTrackHistoryCount = 5;
  for (int i = 0; i < 5; ++i) e.mTrackPos[i] = static_cast<uint16_t>(20 + 10 * i);
  e.mBestScanPos = 33;
  int16_t dir = -1;
  uint32_t state = kAFPeakTrackingTrack;
  EXPECT_EQ(e.CheckForPeakTrackingLimits(true, true, false, false, -4, 5, &dir, &state), 33);
  EXPECT_EQ(state, kAFPeakTrackingMove);
  EXPECT_EQ(dir, -1);
}

// The adaptive filter-bank form over a large face takes object 1's AF
// tiles, and object 0's when object 1's estimate is unusable: flat tiles
// (no estimate), or a single tile whose estimate carries the override
// flag.
TEST(AFPeakTracking, TheFaceTileEstimateAtAnEndOfTravel) {
  for (double peak1 : {140.0, 0.0}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    aftest::Stats s;
    s.H().faceWindowSize = 0x00400040;
    s.H().faceWindow = 3;
    s.Window(3, 400, 300);
    AFPut<uint32_t>(s.bytes.data(), sAFStatsLayout::kTileWidth, 32);
    AFPut<uint32_t>(s.bytes.data(), sAFStatsLayout::kTileHeight, 24);
    s.Object(0, 0, 1);  // object 0: not valid, one tile
    s.Object(1, 1, 1);
    ASSERT_TRUE(e.SetStats(s.bytes.data(), s.Size()));
    e.GetSingleAFRoiType();
    ASSERT_TRUE(e.decideAFTile4FD(true));
    uint8_t w[16];
    std::memset(w, 255, 16);
    e.SetWindowWeight(w);
    uint32_t const n = 18;
    for (uint32_t p = 0; p < n; ++p) {
      e.mTrackPos[p] = static_cast<uint16_t>(15 * p);
      for (int f = 0; f < 6; ++f) {
        e.mpObjAFTileHistory[f][p * 64 + 0] = static_cast<uint64_t>(Gaussian(15.0 * p, 60, 30, 1.0e7)) + 1000;
        e.mpObjAFTileHistory[f][p * 64 + 1] =
            peak1 > 0 ? static_cast<uint64_t>(Gaussian(15.0 * p, peak1, 30, 1.0e7)) + 1000 : 1000;
      }
    }
    e.mTrackHistoryCount = n;
    e.mBestScanPos = 77;
    int16_t dir = 1;
    uint32_t state = kAFPeakTrackingTrack;
    int16_t const r = e.CheckForPeakTrackingLimits(true, true, true, false, 290, n, &dir, &state);
    EXPECT_EQ(state, kAFPeakTrackingMove);
    EXPECT_NEAR(r, 60, 1) << peak1;
  }
}

TEST(AFTileEstimators, BlurAllMetricMode) {
  uint8_t weights[16] = {1, 1, 1, 1};
  {
    Engine e;
    e.SingleAFFlag(true);
    sBlurHistory h;
    h.Tile(1, 0, 100, 102, 98);
    h.Tile(1, 1, 100, 250, 101);
    // Scattered peaks (deviation about 61): no estimate.
    EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, h.ptr, 2, weights, h.pos.data(), 18, nullptr), 0);
    EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
  }
  {
    Engine e;
    e.SingleAFFlag(true);
    sBlurHistory h;
    h.Tile(1, 0, 120, 121, 119);
    h.Tile(1, 1, 120, 121, 119);
    double const kept[6] = {121, 121, 120, 120, 119, 119};
    int const want = static_cast<int>(CAFAFE::computePercentileDBL(kept, 6, 75) + 0.5);
    EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, h.ptr, 2, weights, h.pos.data(), 18, nullptr), want);
    EXPECT_GE(want, 119);
    EXPECT_LE(want, 121);
  }
}

TEST(AFTileEstimators, BlurBestMetricPerTile) {
  uint8_t weights[16] = {1, 1, 1, 1};
  Engine e;
  sBlurHistory h;
  h.Tile(0, 0, 130, 130, 130);
  sAFMatrixFocusDebug d{};
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(0, h.ptr, 1, weights, h.pos.data(), 18, &d), 130);
  EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(e.MatrixModeWindowIDGet(), 0);
  EXPECT_EQ(d.windowPos[0], 130u);
  // The flipped D - C's quality goes to slot 3 of the record.
  EXPECT_GT(d.blurQuality[3][0], 0.0);
  EXPECT_EQ(d.blurQuality[2][0], 0.0);
  // No tiles: 0.
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(0, h.ptr, 0, weights, h.pos.data(), 18, nullptr), 0);
  // A peak at the last position (255) is kept; its quality is 0 but it is
  // the only tile.
  sBlurHistory g;
  g.Tile(0, 0, 255, 255, 255);
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(0, g.ptr, 1, weights, g.pos.data(), 18, nullptr), 255);
  // A peak of 1 is not kept: the single value 0.
  sBlurHistory k;
  std::vector<uint16_t> pos = {0, 1, 2, 30};
  for (size_t p = 0; p < pos.size(); ++p)
    for (int q = 0; q < 4; ++q) k.m[q][p * 64] = q == 3 ? 1000 - Gaussian(pos[p], 1, 1, 1000) : Gaussian(pos[p], 1, 1, 1000);
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(0, k.ptr, 1, weights, pos.data(), 4, nullptr), 0);
}

TEST(AFTileEstimators, BlurEarlyOutOnEitherMetric) {
  uint8_t weights[16] = {4, 4};
  Engine e;
  sBlurHistory h;
  // Metric A keeps rising; metric B drops well below its peak twice.
  double const b[6] = {100, 200, 300, 100, 90, 80};
  for (int p = 0; p < 6; ++p)
    for (int t = 0; t < 2; ++t) h.m[0][p * 64 + 4 * t] = 10.0 * (p + 1), h.m[1][p * 64 + 4 * t] = b[p];
  sAFMatrixFocusDebug d{};
  EXPECT_TRUE(e.tensorBlurMSharpnessEarlyOut(0, h.ptr, 2, weights, 6, &d));
  EXPECT_EQ(d.blurEarlyOutPass[0], 0);
  EXPECT_EQ(d.blurEarlyOutPass[1], 1);
  EXPECT_EQ(d.blurEarlyOutCount[1], 3);
  EXPECT_EQ(d.blurEarlyOutWeight[0], 8.0 * 75);
  EXPECT_FALSE(e.tensorBlurMSharpnessEarlyOut(0, h.ptr, 2, weights, 3, nullptr));
  // No tiles: nothing is required, so the test passes.
  EXPECT_TRUE(e.tensorBlurMSharpnessEarlyOut(0, h.ptr, 0, weights, 6, nullptr));
}

// All-metric mode keeps the peaks above 1 and up to 255, and refuses
// peaks whose sample deviation (divisor count - 1) is above 50: 100, 100
// and 190 deviate by about 52 (their population deviation is about 42).
TEST(AFTileEstimators, BlurAllMetricModeRangeAndSampleDeviation) {
  uint8_t weights[16] = {1, 1};
  struct Case {
    char const* what;
    double a, b, c;
    int want;
  } const cases[] = {
      {"a sample deviation of 52", 100, 100, 190, 0},
      {"every peak at 255", 255, 255, 255, 255},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.SingleAFFlag(true);
    sBlurHistory h;
    h.Tile(1, 0, c.a, c.b, c.c);
    EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, h.ptr, 1, weights, h.pos.data(), 18, nullptr), c.want);
  }
  // Every metric of the tile peaks at 1: none is kept, no estimate.
  Engine e;
  e.SingleAFFlag(true);
  sBlurHistory k;
  std::vector<uint16_t> pos = {0, 1, 2, 30};
  for (size_t p = 0; p < pos.size(); ++p)
    for (int q = 0; q < 4; ++q) {
      double const g = Gaussian(pos[p], 1, 1, 1000);
      k.m[q][p * 64 + 1] = q == 3 ? 1000 - g : q == 2 ? 0 : g;
    }
  sAFMatrixFocusDebug d{};
  EXPECT_EQ(e.tensorFocusLensPositionBlurM(1, k.ptr, 1, weights, pos.data(), 4, &d), 0);
  EXPECT_EQ(d.windowPos[0], 1u);
}

// A sample counts as a drop only below 56/64 of the highest one before it.
TEST(AFTileEstimators, BlurEarlyOutSlightDipsAreNoDrops) {
  uint8_t weights[16] = {4};
  Engine e;
  sBlurHistory h;
  double const a[4] = {100, 200, 190, 180};
  for (int p = 0; p < 4; ++p) h.m[0][p * 64] = a[p], h.m[1][p * 64] = 10.0 * (p + 1);
  sAFMatrixFocusDebug d{};
  EXPECT_FALSE(e.tensorBlurMSharpnessEarlyOut(0, h.ptr, 1, weights, 4, &d));
  EXPECT_EQ(d.blurEarlyOutCount[0], 0);
  // 170 of 200 is below 56/64 (175): one drop, and with 160 a second.
  h.m[0][2 * 64] = 170, h.m[0][3 * 64] = 160;
  EXPECT_TRUE(e.tensorBlurMSharpnessEarlyOut(0, h.ptr, 1, weights, 4, &d));
  EXPECT_EQ(d.blurEarlyOutCount[0], 2);
}

TEST(AFTileEstimators, AFTilesUseFiltersZeroToFive) {
  std::vector<uint64_t> store[10];
  uint64_t const* tiles[10];
  std::vector<uint16_t> pos;
  for (int p = 0; p < 18; ++p) pos.push_back(static_cast<uint16_t>(15 * p));
  for (int f = 0; f < 10; ++f) {
    store[f].assign(256 * 64, 0);
    tiles[f] = store[f].data();
  }
  // Tile 0 of object 2: filter 7 has by far the best curve (peak 200),
  // filter 4 a fair one (peak 90); the others are flat.
  for (size_t p = 0; p < pos.size(); ++p) {
    size_t const at = p * 64 + 4 * 0 + 2;
    for (int f = 0; f < 10; ++f) store[f][at] = 1000;
    store[7][at] = static_cast<uint64_t>(Gaussian(pos[p], 200, 20, 1.0e7)) + 1000;
    store[4][at] = static_cast<uint64_t>(Gaussian(pos[p], 90, 30, 1.0e5)) + 1000;
  }
  uint8_t weights[16] = {1};
  Engine e;
  sAFMatrixFocusDebug d{};
  uint16_t const r = e.tensorFocusLensPositionAFTiles(2, tiles, 1, weights, pos.data(), 18, &d, true);
  EXPECT_NEAR(r, 90, 1);
  EXPECT_EQ(d.bestFilter[0], 4u);
  EXPECT_EQ(d.quality[7][0], 0u);
  EXPECT_EQ(e.MatrixModeWindowIDGet(), 0);
  EXPECT_EQ(e.tensorFocusLensPositionAFTiles(4, tiles, 1, weights, pos.data(), 18, nullptr, true), 0);
  // Restricted to filters 2 and 3, or 0 to 3 with the first flag: filter 0
  // (peak 120) then wins over filter 3 (peak 150). Filter 2's curves fill
  // the record's scores, tile t from entry 20 t.
  for (size_t p = 0; p < pos.size(); ++p) {
    size_t const at = p * 64 + 4 * 0 + 2;
    store[0][at] = static_cast<uint64_t>(Gaussian(pos[p], 120, 30, 1.0e6)) + 1000;
    store[3][at] = static_cast<uint64_t>(Gaussian(pos[p], 150, 30, 1.0e5)) + 1000;
    store[2][p * 64 + 4 * 1 + 2] = 500 + p;
  }
  e.RestrictFilters(true);
  d = sAFMatrixFocusDebug{};
  e.tensorFocusLensPositionAFTiles(2, tiles, 2, weights, pos.data(), 18, &d, false);
  EXPECT_EQ(d.bestFilter[0], 3u);
  EXPECT_EQ(d.scores[0], 1000u);
  EXPECT_EQ(d.scores[20 + 5], 505u);
  EXPECT_EQ(d.scores[20 + 18], 0u);
  e.tensorFocusLensPositionAFTiles(2, tiles, 2, weights, pos.data(), 18, &d, true);
  EXPECT_EQ(d.bestFilter[0], 0u);
}

// --- following the blur measure ------------------------------------------------------

// A textured 960 x 540 scene seen through a lens out of focus (the device
// models' box defocus, radius |lens - focus| / 5), its luminance pyramid
// (levels 480 x 270, 240 x 135, 120 x 68) and the blur measure of the
// central region.
struct BlurScene {
  std::vector<uint8_t> sharp;
  std::vector<uint8_t> context = std::vector<uint8_t>(sBlurMContext::kSize, 0);
  sAFBlurMOutput out{};
  BlurScene() {
    sharp.resize(960 * 540);
    for (int y = 0; y < 540; ++y)
      for (int x = 0; x < 960; ++x)
        sharp[y * 960 + x] = static_cast<uint8_t>(((x / 10 + y / 14) % 2) * 160 + 40 + (x * 13 + y * 7) % 17);
  }
  sAFBlurMOutput const& Measure(int lens, double focus) {
    using C = sBlurMContext;
    std::vector<uint8_t> frame = sharp;
    camdev::BoxDefocus(frame, 960, 540, camdev::DefocusRadius(lens, focus, 5));
    std::vector<camdev::LumaLevel> const levels = camdev::LumaPyramid(frame, 960, 540);
    std::fill(context.begin(), context.end(), 0);
    uint8_t* c = context.data();
    AFPut<uint16_t>(c, C::kChannel, 2);
    AFPut<uint16_t>(c, C::kLux, 400);
    AFPut<uint16_t>(c, C::kLens, static_cast<uint16_t>(lens));
    for (unsigned k = 0; k < 3; ++k) {
      uint32_t const w = levels[k].width, h = levels[k].height;
      AFPut<uint32_t>(c, C::Descriptor(k) + 4, w), AFPut<uint32_t>(c, C::Descriptor(k) + 8, h);
      AFPut<uint32_t>(c, C::Descriptor(k) + 12, w * h), AFPut<uint32_t>(c, C::Descriptor(k) + 16, w);
    }
    BlurM::Prepare(c);
    uint8_t const* ptr[3] = {levels[0].pixels.data(), levels[1].pixels.data(), levels[2].pixels.data()};
    BlurM::Process(c, ptr);
    std::memcpy(out.bytes, c + C::kResults, C::kResultsSize);
    std::memcpy(out.bytes + C::kResultsSize, c + C::kOutputCopy, C::kOutputCopySize);
    return out;
  }
};

TEST(AFPeakTrackingBlur, FollowsTheBlurMeasureToTheFocus) {
  // The simple form (the adaptive one's tile estimate takes each tile's
  // best-quality metric, which this scene's two-valued blur ratios make
  // the flipped D - C with no Gaussian peak: its estimate is the current
  // position, as the rules say).
  for (auto [focus, adaptive] : {std::pair<double, bool>{150.0, false}, {70.0, false}}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    uint8_t weights[16];
    for (auto& w : weights) w = 1;
    e.SetWindowWeight(weights);
    float ww[16];
    for (auto& w : ww) w = 1.0f;
    e.SetOneShotJitterWinWeights(ww, ww, 16);
    BlurScene scene;
    sAFFrameMeta m{};
    m.frameRate = 30 * 256;
    m.stepScale = 1.0f;
    m.steps[0] = 8, m.steps[1] = 12, m.steps[2] = 20;
    sArgs a;
    a.fb = a.bm = true;
    a.as = adaptive;
    e.PeakTrackingAFStart(0, true);
    int lens = 110;
    std::vector<uint8_t> rec(M::kSize, 0);
    int frames = 0;
    for (; frames < 120 && e.IsPeakTrackingFocusInProcess(); ++frames) {
      e.SetBlurMStats(&scene.Measure(lens, focus));
      e.ProcessBlurMTileStats();
      Scores(e, static_cast<uint64_t>(Gaussian(lens, focus) + 1000));
      m.lensPosition = static_cast<uint16_t>(lens);
      e.ProcessPeakTrackingAF(false, 0, a.fb, a.as, false, a.bm, &m, 110, 0, 3, false, false);
      e.GetPeakTrackingMetaData(rec.data(), nullptr);
      lens = AFGet<uint16_t>(rec.data(), M::kTarget);
    }
    EXPECT_FALSE(e.IsPeakTrackingFocusInProcess()) << focus << " " << adaptive;
    EXPECT_NEAR(e.mPeakTrackingRefPos, focus, 12.0) << focus << " " << adaptive << " after " << frames << " frames";
    EXPECT_GT(e.mPeakTrackingRefBlurM[0], 0.0);
  }
}

}  // namespace

// With the filter bank and adaptive tracking the sweep goes up from 127
// and down from 128; without adaptive steps a reduced step is divided by
// 1.3 below level 16 and by 1.1 from it (row 10's 18 gives 13 and 16).
TEST(AFPeakTracking, TheAdaptiveDirectionBoundAndTheReducedSteps) {
  for (auto [lens, dir] : {std::pair<uint16_t, int16_t>{127, 1}, {128, -1}}) {
    Engine e;
    ASSERT_EQ(e.AllocateAFHistoryBuffers(1), 0u);
    e.PeakTrackingAFStart(0, true);
    sArgs a;
    a.fb = a.as = true;
    Frame(e, 1000, a, lens);
    EXPECT_EQ(e.mJitterReportDirection, dir) << lens;
  }
  for (auto [level, step] : {std::pair<uint16_t, int>{15, 13}, {16, 16}}) {
    Engine e;
    e.PeakTrackingAFStart(0, false);
    sArgs a;
    a.reduce = true, a.level = level, a.speed = 10;
    Frame(e, 1000, a, 100);
    EXPECT_EQ(e.mTrackJitterPos[1] - e.mTrackJitterPos[0], step) << level;
  }
}

// The sweep's 4 % rules (scores in whole percent of the sweep's minimum
// or maximum): 5 % above the minimum starts tracking, 5 % below the
// maximum reverses, 4 % does neither; a complete sweep whose last sample
// is 4 % above the minimum continues with another sweep.
TEST(AFPeakTracking, TheSweepsFourPercentRules) {
  struct Case {
    char const* name;
    uint64_t second, third;
    uint32_t state;  // after the sample
    int after;       // of the second (2) or third (3) sample
  } const cases[] = {
      {"5 % above the minimum: tracking", 105000, 0, kAFPeakTrackingTrackFromJitter, 2},
      {"4 % above: the sweep goes on", 104000, 0, kAFPeakTrackingJitter, 2},
      {"5 % below the maximum: reversed", 95000, 0, kAFPeakTrackingJitterReverse, 2},
      {"4 % below: the sweep goes on", 96000, 0, kAFPeakTrackingJitter, 2},
      {"a complete sweep 4 % above its minimum: another sweep", 100000, 104000, kAFPeakTrackingJitterContinue, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.PeakTrackingAFStart(0, false);
    sArgs a;
    Frame(e, 100000, a, 100);  // the start: the sweep set up
    Frame(e, 100000, a, 100);  // sample 0
    Frame(e, c.second, a, 113);
    if (c.after == 3) Frame(e, c.third, a, 126);
    EXPECT_EQ(e.PeakTrackingState(), c.state);
  }
}

// Three reversals, then a sweep that decides nothing: back to the
// reference (more than two reversals end the run).
TEST(AFPeakTracking, AfterThreeReversalsACompleteSweepReturns) {
  Engine e;
  e.PeakTrackingAFStart(0, false);
  sArgs a;
  Frame(e, 100000, a, 100);  // the start: the sweep set up
  for (int k = 0; k < 3; ++k) {
    Frame(e, 100000, a);  // sample 0
    Frame(e, 95000, a);   // sample 1: 5 % below the maximum, reversed
    ASSERT_EQ(e.PeakTrackingState(), kAFPeakTrackingJitterReverse) << k;
    Frame(e, 100000, a);  // the new sweep set up
  }
  for (int k = 0; k < 3; ++k) Frame(e, 100000, a);
  EXPECT_EQ(e.PeakTrackingState(), kAFPeakTrackingReturn);
}


// The record's state word names each state by its number: 1 start, 2 and 3
// a reversed and a continued sweep, 4 the sweep, 5 the return, 6 and 7 the
// tracking starts, 8 tracking, 9 the move, 10 arrived, 11 done, 0 idle.
TEST(AFPeakTracking, TheRecordCarriesEachStatesNumber) {
  std::vector<uint32_t> flat{1, 4};
  for (int k = 0; k < 9; ++k) flat.push_back(3), flat.push_back(4);
  flat.insert(flat.end(), {5, 9, 10, 11, 0});
  struct Case {
    char const* name;
    double focus;  // the curve's peak; below 0 a flat scene
    uint32_t speed;
    std::vector<uint32_t> words;  // consecutive repeats left out
  } const cases[] = {
      {"a rise: the sweep, tracking, the move, arrival, done", 200, 3, {1, 4, 6, 8, 9, 10, 11, 0}},
      {"a fall reverses the sweep", 40, 3, {1, 4, 2, 4, 6, 8, 9, 10, 9, 10, 11, 0}},
      {"a flat scene: nine continued sweeps, then the return", -1, 0x106, flat},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.mPeakTrackingRefPos = 77;
    e.PeakTrackingAFStart(0, false);
    std::vector<uint8_t> rec(M::kSize, 0);
    e.GetPeakTrackingMetaData(rec.data(), nullptr);
    std::vector<uint32_t> words{AFGet<uint32_t>(rec.data(), M::kPeakTrackingState)};
    sArgs a;
    a.hint = 1;
    a.speed = c.speed;
    sTrace const t = Track(
        e, [&](int lens, int) { return c.focus < 0 ? 1000.0 : Gaussian(lens, c.focus); }, 100, a);
    for (uint32_t w : t.words)
      if (words.back() != w) words.push_back(w);
    EXPECT_EQ(words, c.words);
  }
  // A tracking step past the end of travel with one entry: the restart.
  Engine e;
  e.mPeakTrackingState = kAFPeakTrackingTrack;
  e.mTrackStep = e.mTrackCurStep = 13;
  e.mTrackHistoryCount = 1;
  e.mBestScanPos = 250;
  e.mJitterReportDirection = 1;
  Frame(e, 1000, sArgs{});
  std::vector<uint8_t> rec(M::kSize, 0);
  e.GetPeakTrackingMetaData(rec.data(), nullptr);
  EXPECT_EQ(AFGet<uint32_t>(rec.data(), M::kPeakTrackingState), 7u);
}
