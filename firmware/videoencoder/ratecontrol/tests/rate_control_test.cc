#include "videoencoder/rate_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rc_test_params.h"

using namespace davev_rc;

namespace {

sCRCInitParams Hd(uint32_t bitRate = 10000000) {
  sCRCInitParams p = davev_rc_test::HdParams(bitRate);
  p.minQp = 10;
  p.maxL0RefsP = 4;
  p.maxL0RefsB = 4;
  p.maxL1Refs = 4;
  return p;
}

RCFrameInfo Frame(uint32_t n, uint32_t type, uint32_t timeScale = 0, uint64_t pts = 0) {
  RCFrameInfo f{};
  f.frameNumber = n;
  f.frameType = type;
  f.timeScale = timeScale;
  f.pts = pts;
  return f;
}

// Runs one frame through the rate control as a controller does and returns
// its QP; `bits` and the complexity sums are what the frame then produces.
int Code(CRateControl& rc, uint32_t n, SliceType type, uint32_t bits, uint32_t sumA, uint32_t requested = 0,
         bool commit = false, bool qualityReset = false, bool gradual = false, uint32_t timeScale = 0) {
  RCFrameInfo f = Frame(n, type == kSliceI ? kRcI : kRcP, timeScale, uint64_t(n) * timeScale / 30);
  f.requestedBitRate = requested;
  f.qualityReset = qualityReset;
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  rc.setRateControlFrameInfo(f);
  const int qp = rc.RateControl(1, type, n, n, false, gradual, commit, false);
  sCRCStatPerFrame s{};
  s.bitsFromTranscode = bits;
  s.complexityA = sumA;
  s.passKind = 1;
  rc.Accumulate(type, n, n, s);
  return qp;
}

}  // namespace

TEST(RateControlSetUp, InitialQpAndBounds) {
  struct Case {
    const char* what;
    uint32_t codec, width, height, bitRate, fps, offset;
    uint8_t perceptualOff;
    int qp;
    uint32_t mode;
  } cases[] = {
      {"1080p 10 Mbit/s: 8,160 MBs, 40.8 bits/MB", 0, 1920, 1080, 10000000, 30, 0, 0, 23, kModeAverage},
      {"perceptual off", 0, 1920, 1080, 10000000, 30, 0, 1, 26, kModeAverage},
      {"HEVC perceptual off, offset 2", 1, 1920, 1080, 10000000, 30, 2, 1, 31, kModeAverage},
      {"HEVC at 0.1 bits per pixel: low-rate mode", 1, 1600, 832, 4000000, 30, 0, 0, 29, kModeAverageLow},
      {"small picture: base 20", 0, 320, 180, 300000, 30, 0, 0, 20, kModeAverage},
      {"rich rate: base 20", 0, 1920, 1080, 200000000, 30, 0, 0, 20, kModeAverage},
      {"4K: 24", 0, 3840, 2160, 10000000, 30, 0, 0, 24, kModeAverage},
      {"21,600 MBs: 24", 0, 2880, 1920, 10000000, 30, 0, 0, 24, kModeAverage},
      {"VGA, 1,200 MBs: 21", 0, 640, 480, 1000000, 30, 0, 0, 21, kModeAverage},
      {"HEVC at 36 Mbit/s: 210 bits per MB with k 0.7, base 20", 1, 1920, 1080, 36000000, 30, 0, 0, 23, kModeAverage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sCRCInitParams p = Hd(c.bitRate);
    p.codec = c.codec;
    p.width = c.width;
    p.height = c.height;
    p.frameRate = c.fps;
    p.qpOffset = c.offset;
    p.perceptualOff = c.perceptualOff;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    EXPECT_EQ(rc.InitialQp(), c.qp);
    EXPECT_EQ(rc.Mode(), c.mode);
  }
}

TEST(RateControlSetUp, BoundsClampAndFrameRateDefault) {
  CRateControl rc;
  sCRCInitParams p = Hd();
  p.minQp = 10;
  p.maxQp = 55;  // clamped, not refused
  p.frameRate = 0;
  ASSERT_EQ(rc.Init(p), kRcOk);
  EXPECT_EQ(rc.MinQp(), 14);
  EXPECT_EQ(rc.MaxQp(), 48);
  EXPECT_FLOAT_EQ(rc.FrameRate(), 30.0f);
  p.clampMin = p.clampMax = 0;
  p.minQp = 10;
  p.maxQp = 40;
  ASSERT_EQ(rc.Init(p), kRcOk);
  EXPECT_EQ(rc.MinQp(), 10);
  EXPECT_EQ(rc.MaxQp(), 40);
}

// Parameters as the host gives them: refused, nothing taken.
TEST(RateControlSetUp, MalformedParametersAreRefused) {
  struct Case {
    const char* what;
    void (*mend)(sCRCInitParams&);
  } cases[] = {
      {"width under 16", [](sCRCInitParams& p) { p.width = 8; }},
      {"height 0", [](sCRCInitParams& p) { p.height = 0; }},
      {"average rate with bit rate 0", [](sCRCInitParams& p) { p.bitRate = 0; }},
      {"low-rate mode with bit rate 0", [](sCRCInitParams& p) { p.mode = kModeAverageLow, p.bitRate = 0; }},
      {"mode 4", [](sCRCInitParams& p) { p.mode = 4; }},
      {"mode 0xFFFFFFFF", [](sCRCInitParams& p) { p.mode = 0xFFFFFFFF; }},
      {"constant QP 52", [](sCRCInitParams& p) { p.mode = kModeConstantQp, p.constantQp = 52; }},
      {"fixed I QP 60", [](sCRCInitParams& p) { p.mode = kModeFixedPerType, p.iQp = 60; }},
      {"fixed B QP huge", [](sCRCInitParams& p) { p.mode = kModeFixedPerType, p.bQp = 0x80000000; }},
      {"unclamped maximum 60", [](sCRCInitParams& p) { p.clampMax = 0, p.maxQp = 60; }},
      {"unclamped minimum 0xFFFFFFFF", [](sCRCInitParams& p) { p.clampMin = 0, p.minQp = 0xFFFFFFFF; }},
      {"minimum above maximum", [](sCRCInitParams& p) { p.minQp = 40, p.maxQp = 20; }},
      {"HEVC offset 13", [](sCRCInitParams& p) { p.codec = 1, p.qpOffset = 13; }},
      {"minimum clamped to 14 above a maximum of 13",
       [](sCRCInitParams& p) { p.clampMin = 1, p.minQp = 10, p.clampMax = 0, p.maxQp = 13; }},
      {"minimum 49 above a maximum clamped to 48",
       [](sCRCInitParams& p) { p.clampMin = 0, p.minQp = 49, p.clampMax = 1, p.maxQp = 55; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRateControl rc;
    ASSERT_EQ(rc.Init(Hd(4000000)), kRcOk);
    sCRCInitParams p = Hd();
    c.mend(p);
    EXPECT_EQ(rc.Init(p), kRcBadParameter);
    // The earlier set-up stands.
    EXPECT_EQ(rc.BitRate(), 4000000u);
    EXPECT_EQ(rc.InitialQp(), 23);
  }
  CRateControl fresh;
  sCRCInitParams p = Hd();
  p.width = 0;
  EXPECT_EQ(fresh.Init(p), kRcBadParameter);
  EXPECT_FALSE(fresh.Initialised());
  EXPECT_EQ(fresh.RateControl(1, kSliceP, 1, 1, false, false, false, false), -1);
  sCRCStatPerFrame s{};
  EXPECT_EQ(fresh.Accumulate(kSliceP, 1, 1, s), kRcNotInitialised);
  EXPECT_EQ(fresh.UpdateBits(1, kEngineCavlc, 5), kRcNotInitialised);
}

TEST(RateControlSetUp, MalformedFrameInputIsRefused) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  EXPECT_EQ(rc.UpdateBits(3, Engine(2), 100), kRcBadParameter);
  EXPECT_EQ(rc.UpdateBits(3, kEngineTranscode, 100), kRcOk);
  RCFrameInfo f = Frame(0, kRcI);
  f.rcContext = 1;  // no look-ahead context in a single pass
  EXPECT_EQ(rc.setRateControlFrameInfo(f), kRcBadParameter);
  f.rcContext = 0xFFFFFFFF;
  EXPECT_EQ(rc.setRateControlFrameInfo(f), kRcBadParameter);
  sCRCStatPerFrame s{};
  EXPECT_EQ(rc.Accumulate(SliceType(7), 0, 0, s), kRcBadParameter);
  EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(nullptr, nullptr), 0);
}

TEST(RateControlTiming, TimestampsGiveTheFrameRateAndBackwardStampsKeepIt) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  uint64_t pts = 0;
  for (uint32_t n = 0; n < 24; ++n, pts += 1500) {  // 90 kHz at 60 fps
    RCFrameInfo f = Frame(n, n ? kRcP : kRcI, 90000, pts);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
  }
  float fps = 0, duration = 0;
  rc.getFpsAndDuration(&fps, &duration);
  EXPECT_NEAR(fps, 60.0f, 0.01f);
  EXPECT_NEAR(duration, 1500.0f, 0.5f);  // halved toward it from 3,000
  // A stamp equal to the last and one before it: no division by zero.
  for (uint64_t stamp : {pts - 1500, uint64_t(0)}) {
    RCFrameInfo f = Frame(24, kRcP, 90000, stamp);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.getFpsAndDuration(&fps, &duration);
    EXPECT_NEAR(fps, 60.0f, 0.01f);
    EXPECT_TRUE(std::isfinite(duration));
  }
}

// Each frame's duration and rate are averaged with the last smoothed ones
// (90 kHz stamps 0, 3,000, 4,500 and 6,000): before the second stamp the
// configured 30 frames/s and its 3,000 ticks, then 3,000 and 30 (the first
// rate is the frame's own), 2,250 and 45, 1,875 and 52.5.
TEST(RateControlTiming, TheSmoothedDurationAndRateAverageEachFrameWithTheLast) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  const struct {
    uint64_t pts;
    float fps, duration;
  } frames[] = {{0, 30.0f, 3000.0f}, {3000, 30.0f, 3000.0f}, {4500, 45.0f, 2250.0f}, {6000, 52.5f, 1875.0f}};
  uint32_t n = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(n);
    RCFrameInfo info = Frame(n, n ? kRcP : kRcI, 90000, f.pts);
    ++n;
    rc.updatePTS(info);
    rc.calcFPSinstantaneous(info);
    float fps = 0, duration = 0;
    rc.getFpsAndDuration(&fps, &duration);
    EXPECT_FLOAT_EQ(fps, f.fps);
    EXPECT_FLOAT_EQ(duration, f.duration);
  }
}

// Time counts from the first frame's stamp: a stream whose stamps start at
// 10 s has had 1/30 s at its second frame, so a quality reset asked there
// changes nothing (the QP is the one a twin without the request gets).
TEST(RateControlTiming, TimeCountsFromTheFirstFramesStamp) {
  CRateControl rc, twin;
  ASSERT_EQ(rc.Init(Hd(3000000)), kRcOk);
  ASSERT_EQ(twin.Init(Hd(3000000)), kRcOk);
  for (uint32_t n = 0; n < 3; ++n) {
    int qp[2] = {};
    for (uint32_t k = 0; k < 2; ++k) {
      CRateControl& r = k ? twin : rc;
      const SliceType type = n ? kSliceP : kSliceI;
      RCFrameInfo f = Frame(n, n ? kRcP : kRcI, 90000, 900000 + uint64_t(n) * 3000);
      f.qualityReset = k == 0 && n == 1;
      r.updatePTS(f);
      r.calcFPSinstantaneous(f);
      r.setRateControlFrameInfo(f);
      qp[k] = r.RateControl(1, type, n, n, false, false, false, false);
      sCRCStatPerFrame s{};
      s.bitsFromTranscode = n ? 100000 : 300000;
      s.complexityA = 8160 * 200;
      s.passKind = 1;
      r.Accumulate(type, n, n, s);
    }
    EXPECT_EQ(qp[0], qp[1]) << n;
  }
}

// The time stamp and the timing of a frame go to the client its record
// names, not to the current one; a record naming a client rate control
// does not keep times nothing.
TEST(RateControlTiming, TheRecordsClientIsTimed) {
  struct Case {
    uint32_t depth, client;
    float mainFps, lookAheadFps;
  } const cases[] = {
      {1, 1, 30.0f, 60.0f},  // the look-ahead client, the main one current
      {1, 2, 30.0f, 30.0f},
      {1, 0xFFFFFFFF, 30.0f, 30.0f},
      {0, 1, 30.0f, 30.0f},  // a single pass keeps no look-ahead client
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    SCOPED_TRACE(c.client);
    CRateControl rc;
    sCRCInitParams p = Hd();
    p.lookAheadDepth = c.depth;
    ASSERT_EQ(rc.Init(p), kRcOk);
    for (uint32_t n = 0; n < 8; ++n) {  // 90 kHz at 60 fps
      RCFrameInfo f = Frame(n, n ? kRcP : kRcI, 90000, uint64_t(n) * 1500);
      f.rcContext = c.client;
      rc.updatePTS(f);
      rc.calcFPSinstantaneous(f);
    }
    const float expected[2] = {c.mainFps, c.lookAheadFps};
    for (uint32_t client = 0; client < 1 + c.depth; ++client) {
      ASSERT_EQ(rc.SetCurrentClient(client), kRcOk);
      float fps = 0;
      rc.getFpsAndDuration(&fps, nullptr);
      EXPECT_NEAR(fps, expected[client], 0.01f) << client;
    }
  }
}

// A constant-QP stream keeps the timing too: before its stamps give a rate,
// and on frames without a time scale, it has the configured one, not a
// zero rate and an unbounded duration.
TEST(RateControlTiming, AConstantQpStreamStartsAtTheConfiguredFrameRate) {
  CRateControl rc;
  sCRCInitParams p = Hd();
  p.mode = kModeConstantQp;
  ASSERT_EQ(rc.Init(p), kRcOk);
  const float configured = float(p.frameRate);
  struct {
    uint32_t timeScale;
    float duration;
  } const frames[] = {{90000, 90000 / configured}, {0, 1 / configured}};
  for (uint32_t n = 0; n < 2; ++n) {
    RCFrameInfo f = Frame(n, n ? kRcP : kRcI, frames[n].timeScale, 0);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    float fps = 0, duration = 0;
    rc.getFpsAndDuration(&fps, &duration);
    EXPECT_FLOAT_EQ(fps, configured) << n;
    EXPECT_FLOAT_EQ(duration, frames[n].duration) << n;
  }
}

TEST(RateControlQp, FixedModes) {
  CRateControl rc;
  sCRCInitParams p = Hd();
  p.mode = kModeConstantQp;
  p.constantQp = 31;
  ASSERT_EQ(rc.Init(p), kRcOk);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(rc.RateControl(1, n ? kSliceP : kSliceI, n, n, false, false, false, false), 31);
  p.mode = kModeFixedPerType;
  p.iQp = 24;
  p.pQp = 27;
  p.bQp = 30;
  ASSERT_EQ(rc.Init(p), kRcOk);
  struct Case {
    SliceType type;
    uint32_t frame;
    bool force;
    int qp;
  } cases[] = {{kSliceP, 0, false, 24}, {kSliceP, 1, false, 27}, {kSliceB, 2, false, 30},
               {kSliceI, 3, false, 24}, {kSliceB, 4, true, 24}};
  for (const Case& c : cases) EXPECT_EQ(rc.RateControl(1, c.type, c.frame, c.frame, c.force, false, false, false), c.qp);
}

TEST(RateControlQp, StepLimitsAroundThePreviousQp) {
  // Frame 0 at the initial QP. A model asking for a much lower QP gets one
  // step down per frame; one asking for a much higher QP at most 3 up.
  // 30 Mbit/s keeps the low-rate floor at 16, out of the way.
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd(30000000)), kRcOk);
  const uint32_t sumA = 8160 * 200;
  EXPECT_EQ(Code(rc, 0, kSliceI, 330000, sumA), 23);
  EXPECT_EQ(Code(rc, 1, kSliceP, 1000, sumA), 22);  // the first frame counts 67 %
  EXPECT_EQ(Code(rc, 2, kSliceP, 1000, sumA), 21);
  CRateControl high;
  ASSERT_EQ(high.Init(Hd(30000000)), kRcOk);
  EXPECT_EQ(Code(high, 0, kSliceI, 330000, sumA), 23);
  EXPECT_EQ(Code(high, 1, kSliceP, 15000000, sumA), 22);
  EXPECT_EQ(Code(high, 2, kSliceP, 15000000, sumA), 25);
}

TEST(RateControlQp, HalvingTheRateRaisesTheQpByFive) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  const uint32_t sumA = 8160 * 200;
  int qp = Code(rc, 0, kSliceI, 330000, sumA);
  for (uint32_t n = 1; n < 10; ++n) qp = Code(rc, n, kSliceP, 333333, sumA);
  const int halved = Code(rc, 10, kSliceP, 166666, sumA, 5000000);
  EXPECT_EQ(halved, qp - 1 + 6);
  EXPECT_EQ(rc.BitRate(), 5000000u);
  // Doubling: 1.125^6 >= 2 as well.
  const int doubled = Code(rc, 11, kSliceP, 333333, sumA, 10000000);
  EXPECT_EQ(doubled, halved + 1 - 6);
}

// With commit a requested rate waits for an I frame and is taken only when
// it differs from the rate in force by 3 % or more.
TEST(RateControlQp, ACommittedRateChangeWaitsForAnIFrameAndThreePercent) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  const uint32_t sumA = 8160 * 200;
  Code(rc, 0, kSliceI, 330000, sumA);
  for (uint32_t n = 1; n < 10; ++n) Code(rc, n, kSliceP, 333333, sumA);
  Code(rc, 10, kSliceP, 333333, sumA, 5000000, true);
  EXPECT_EQ(rc.BitRate(), 10000000u);  // a P frame
  Code(rc, 11, kSliceI, 333333, sumA, 9750000, true);
  EXPECT_EQ(rc.BitRate(), 10000000u);  // 2.5 %
  Code(rc, 12, kSliceI, 333333, sumA, 9500000, true);
  EXPECT_EQ(rc.BitRate(), 9500000u);   // 5 %
}

TEST(RateControlQp, LowRateFloor) {
  // 1 Mbit/s for 1080p H.264 with complexity term 10: x = 3,554.4, n = 29,
  // floor min(28, 26) = 26.
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd(1000000)), kRcOk);
  const uint32_t sumA = uint32_t(std::pow(10.0, 4.0 / 3.0) * 8160);
  Code(rc, 0, kSliceI, 100000, sumA);
  EXPECT_NEAR(rc.Complexity(), 10.0f, 0.01f);
  const int qp = Code(rc, 1, kSliceP, 10, sumA);  // the model asks for far less
  EXPECT_EQ(rc.LowRateMinQp(), 26);
  EXPECT_GE(qp, 26);
}

TEST(RateControlThinning, SixtyToThirtyMarksEveryOtherP) {
  CRateControl rc;
  sCRCInitParams p = Hd();
  p.frameRate = 60;
  p.targetFrameRate = 30;
  ASSERT_EQ(rc.Init(p), kRcOk);
  int marked = 0, droppableCount = 0, iMarked = 0, pFrames = 0;
  for (uint32_t n = 0; n < 120; ++n) {
    const uint32_t type = n % 30 == 0 ? kRcI : kRcP;
    RCFrameInfo f = Frame(n, type, 90000, uint64_t(n) * 1500);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    int droppable = 0;
    const int nonRef = rc.getIsThisFrameMarkedAsNonReference(&f, &droppable);
    if (type == kRcI) {
      iMarked += nonRef;
    } else {
      ++pFrames;
      marked += nonRef;
      droppableCount += droppable;
    }
  }
  EXPECT_EQ(iMarked, 0);
  EXPECT_NEAR(marked, pFrames / 2, 3);
  EXPECT_EQ(droppableCount, marked);
}

TEST(RateControlThinning, WithoutTargetOnlyNonReferenceBs) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  int droppable = 0;
  RCFrameInfo b = Frame(2, kRcB), pd = Frame(3, kRcP);
  pd.droppableP = 1;
  EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&b, &droppable), 1);
  EXPECT_EQ(droppable, 0);
  EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&pd, &droppable), 1);
  EXPECT_EQ(droppable, 1);
  sCRCInitParams p = Hd();
  p.bReference = 1;
  ASSERT_EQ(rc.Init(p), kRcOk);
  EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&b, &droppable), 0);
}

// In a hierarchical mode B frames are non-reference and nothing else is,
// a droppable P request included. With a target of 1 frame/s every P frame
// is dropped, however much credit the dropped frames bring. A stream whose
// stamps come at the target rate empties the budget: at 60 frames/s again
// (smoothed 45, 52.5, 56.25, 58.125) the first three P frames are dropped
// and the fourth is kept.
TEST(RateControlThinning, HierarchicalModeTargetOfOneAndAnEmptiedBudget) {
  {
    sCRCInitParams p = Hd();
    p.hierarchical[0] = p.hierarchical[1] = 1;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    ASSERT_EQ(rc.getHierarchicalMode(), 3u);
    RCFrameInfo i = Frame(0, kRcI), pd = Frame(1, kRcP), b = Frame(2, kRcB);
    pd.droppableP = 1;
    int droppable = 0;
    EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&i, &droppable), 0);
    EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&pd, &droppable), 0);
    EXPECT_EQ(droppable, 0);
    EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&b, &droppable), 1);
    EXPECT_EQ(droppable, 0);
  }
  {
    sCRCInitParams p = Hd();
    p.targetFrameRate = 1;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    for (uint32_t n = 0; n < 90; ++n) {
      RCFrameInfo f = Frame(n, n ? kRcP : kRcI, 90000, uint64_t(n) * 3000);
      rc.updatePTS(f);
      rc.calcFPSinstantaneous(f);
      int droppable = 0;
      EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&f, &droppable), n ? 1 : 0) << n;
    }
  }
  sCRCInitParams p = Hd();
  p.frameRate = 60;
  p.targetFrameRate = 30;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  uint64_t pts = 0;
  const int expected[] = {0, 0, 0, 0, 1, 1, 1, 0};
  for (uint32_t n = 0; n < 8; ++n) {
    pts += n == 0 ? 0 : n < 4 ? 3000 : 1500;
    RCFrameInfo f = Frame(n, n ? kRcP : kRcI, 90000, pts);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    int droppable = 0;
    EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&f, &droppable), expected[n]) << n;
  }
}

TEST(RateControlReferences, ListIndicesAfterIntra) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  struct Case {
    uint32_t type;
    uint32_t l01, l02, l03;
  } cases[] = {
      {kRcI, kNoReference, kNoReference, kNoReference},
      {kRcP, kNoReference, kNoReference, kNoReference},
      {kRcP, 1, kNoReference, kNoReference},
      {kRcP, 1, 2, kNoReference},
      {kRcP, 1, 2, 3},
      {kRcIdr, kNoReference, kNoReference, kNoReference},
      {kRcP, kNoReference, kNoReference, kNoReference},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    RCFrameInfo f = Frame(n++, c.type);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL00(f), 0u);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL01(f), c.l01);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL02(f), c.l02);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL03(f), c.l03);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL10(f), kNoReference);
  }
  // With a single list-0 reference for P the second index is never offered.
  sCRCInitParams p = Hd();
  p.maxL0RefsP = 1;
  ASSERT_EQ(rc.Init(p), kRcOk);
  rc.getFrameIndexReferenceFrameL01(Frame(0, kRcI));
  rc.getFrameIndexReferenceFrameL01(Frame(1, kRcP));
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL01(Frame(2, kRcP)), kNoReference);
}

// The eight index functions over a pattern of B frames, called in list
// order for each frame, worked out by hand from their table: with B
// references (four of each list) a B after a P takes n + 1 and starts the
// pattern (mode 2, n = 1), later Bs count n and k up; a P marked
// non-reference leaves the pattern as it is; an I frame clears n, an IDR
// does not. Without B references (two of each list) list 0's second entry
// of a B is c1 - 1 right after the first P, and list 1's first entry is k.
// No entry is 0xBAAAAAAD.
TEST(RateControlReferences, TheIndexFunctionsFollowTheirTable) {
  constexpr uint32_t X = 0xBAAAAAAD;
  struct Frame8 {
    uint32_t type;
    uint8_t nonReference;
    uint32_t l[8];  // L00 to L03, L10 to L13
  };
  const struct {
    uint32_t m0P, m0B, m1, bReference;
    std::vector<Frame8> frames;
  } cases[] = {
      {4, 4, 4, 1,
       {{kRcI, 0, {0, X, X, X, X, X, X, X}},
        {kRcP, 0, {0, X, X, X, X, X, X, X}},
        {kRcB, 0, {1, 0, X, X, 1, 1, X, X}},
        {kRcB, 0, {0, 0, X, X, 1, 2, X, X}},
        {kRcP, 0, {0, 1, X, X, X, X, X, X}},
        {kRcB, 0, {3, 2, 0, X, 1, 1, 2, X}},
        {kRcP, 1, {0, 1, 2, X, X, X, X, X}},
        {kRcB, 0, {0, 2, 0, 0, 1, 2, 3, 4}},
        {kRcP, 0, {0, 1, 2, 3, X, X, X, X}},
        {kRcB, 0, {3, 2, 3, 3, 1, 1, 2, 3}},
        {kRcI, 0, {0, X, X, X, X, X, X, X}},
        {kRcP, 0, {0, X, X, X, X, X, X, X}},
        {kRcB, 0, {1, 0, X, X, 1, 1, X, X}},
        {kRcIdr, 0, {0, X, X, X, X, X, X, X}},
        {kRcP, 0, {0, X, X, X, X, X, X, X}},
        {kRcB, 0, {2, 0, X, X, 1, 1, X, X}}}},
      {2, 2, 2, 0,
       {{kRcI, 0, {0, X, X, X, X, X, X, X}},
        {kRcP, 0, {0, X, X, X, X, X, X, X}},
        {kRcB, 0, {0, 0, X, X, 0, 1, X, X}},
        {kRcB, 0, {0, 0, X, X, 1, 2, X, X}},
        {kRcP, 0, {0, 1, X, X, X, X, X, X}},
        {kRcB, 0, {0, 2, X, X, 0, 1, X, X}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bReference);
    sCRCInitParams p = Hd();
    p.maxL0RefsP = k.m0P;
    p.maxL0RefsB = k.m0B;
    p.maxL1Refs = k.m1;
    p.bReference = k.bReference;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    uint32_t n = 0;
    for (const Frame8& f : k.frames) {
      SCOPED_TRACE(n);
      RCFrameInfo info = Frame(n++, f.type);
      info.nonReference = f.nonReference;
      const uint32_t got[8] = {rc.getFrameIndexReferenceFrameL00(info), rc.getFrameIndexReferenceFrameL01(info),
                               rc.getFrameIndexReferenceFrameL02(info), rc.getFrameIndexReferenceFrameL03(info),
                               rc.getFrameIndexReferenceFrameL10(info), rc.getFrameIndexReferenceFrameL11(info),
                               rc.getFrameIndexReferenceFrameL12(info), rc.getFrameIndexReferenceFrameL13(info)};
      for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(got[i], f.l[i]) << "L" << i / 4 << i % 4;
    }
  }
}

TEST(RateControlQpTable, StepsAndNearestIndex) {
  EXPECT_FLOAT_EQ(QStepAt(24), 0.85f);
  EXPECT_FLOAT_EQ(QStepAt(30), 1.7f);
  EXPECT_FLOAT_EQ(QStep(18, 0), 1.7f);
  EXPECT_EQ(QpForStep(0.0f, 0), 0);
  EXPECT_EQ(QpForStep(-1.0f, 0), 0);
  EXPECT_EQ(QpForStep(1.7f, 0), 18);
  EXPECT_EQ(QpForStep(1e9f, 0), 51);
  for (int qp = 0; qp <= 51; ++qp) EXPECT_EQ(QpForStep(QStep(qp, 0), 0), qp);
}

TEST(RateControlReferences, ListOneFollowsThePattern) {
  // I P B: B after a P in pattern mode 1 (no B references): L10 0, L11 1
  // once c1 is counted, L12/L13 need more frames.
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  uint32_t n = 0;
  for (uint32_t type : {uint32_t(kRcI), uint32_t(kRcP), uint32_t(kRcP), uint32_t(kRcP)}) {
    RCFrameInfo f = Frame(n++, type);
    rc.getFrameIndexReferenceFrameL00(f);
    rc.getFrameIndexReferenceFrameL01(f);
    rc.getFrameIndexReferenceFrameL02(f);
    rc.getFrameIndexReferenceFrameL03(f);
  }
  RCFrameInfo b = Frame(n, kRcB);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL10(b), 0u);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL11(b), 1u);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL12(b), 2u);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL13(b), 3u);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL11(Frame(n, kRcP)), kNoReference);
  sCRCInitParams p = Hd();
  p.maxL1Refs = 1;
  ASSERT_EQ(rc.Init(p), kRcOk);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL11(b), kNoReference);
}

// The frame's bits are the final count unless the first-pass flag asks for
// the entropy pass's early count, scaled from 0.9 with the second flag (the
// scale alone changes nothing).
TEST(RateControlAccounting, TheFirstPassCountStandsForTheFrameWhenAsked) {
  struct Case {
    uint8_t firstPass, scale;
    double share;  // of the final count's virtual buffer
  } cases[] = {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 0.5}, {1, 1, 0.45}};
  double whole = 0;
  for (const Case& k : cases) {
    sCRCInitParams p = Hd();
    p.firstPass = k.firstPass;
    p.firstPassScale = k.scale;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    RCFrameInfo f = Frame(0, kRcI);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.setRateControlFrameInfo(f);
    rc.RateControl(1, kSliceI, 0, 0, false, false, false, false);
    sCRCStatPerFrame s{};
    s.bitsFromCAVLC = 100000;
    s.bitsFromTranscode = 200000;
    s.complexityA = 8160 * 200;
    s.passKind = 1;
    ASSERT_EQ(rc.Accumulate(kSliceI, 0, 0, s), kRcOk);
    if (whole == 0) whole = rc.VirtualBuffer();
    EXPECT_NEAR(rc.VirtualBuffer(), k.share * whole, 1.0) << int(k.firstPass) << int(k.scale);
  }
  EXPECT_GT(whole, 0);
}

// With the first-pass flag each frame is accounted by its early count (an
// estimate, pass kinds 0 and 2) and two frames on the estimate is replaced
// by the frame's final count, once that has come: every estimate, not only
// the latest; an estimate of 0 (nothing counted) takes its final count
// whole and leaves the scale alone; a counted one moves the scale to the
// mean of the old scale and final / count, oldest first. A final count of
// another frame in the slot, or none yet, corrects nothing.
TEST(RateControlAccounting, FirstPassEstimatesAreReplacedByTheirFinalCounts) {
  sCRCInitParams p = Hd();
  p.firstPass = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  const double share = 0.78;  // the first frame's (10 Mbit/s below 1,400 bits a macroblock)
  auto account = [&](uint32_t n, uint32_t estimate, uint32_t passKind) {
    RCFrameInfo f = Frame(n, n == 0 ? kRcI : kRcP);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.setRateControlFrameInfo(f);
    rc.RateControl(1, n == 0 ? kSliceI : kSliceP, n, n, false, false, false, false);
    sCRCStatPerFrame s{};
    s.bitsFromCAVLC = estimate;
    s.complexityA = 8160 * 200;
    s.passKind = passKind;
    return rc.Accumulate(n == 0 ? kSliceI : kSliceP, n, n, s);
  };
  // Frame 0 counted nothing, frame 1 50,000 bits (CABAC's kind 2).
  ASSERT_EQ(account(0, 0, 0), kRcOk);
  EXPECT_EQ(rc.VirtualBuffer(), 0.0);
  EXPECT_EQ(rc.Model(), 0.0);
  ASSERT_EQ(rc.UpdateBits(0, kEngineTranscode, 200000), kRcOk);
  ASSERT_EQ(account(1, 50000, 2), kRcOk);
  EXPECT_NEAR(rc.VirtualBuffer(), 50000, 1);
  const double model1 = rc.Model();
  EXPECT_GT(model1, 0);
  // Frame 1's final count has not come when frame 2 is accounted: frame 0
  // takes its own whole, share and model included; the scale stays.
  ASSERT_EQ(account(2, 40000, 0), kRcOk);
  EXPECT_NEAR(rc.VirtualBuffer(), share * 200000 + 50000 + 40000, 1);
  EXPECT_GT(rc.Model(), model1);
  EXPECT_FLOAT_EQ(rc.PassScale(), 1.0f);
  // Frame 1's slot holds frame 9's count (another frame): still waiting.
  ASSERT_EQ(rc.UpdateBits(9, kEngineTranscode, 999999), kRcOk);
  ASSERT_EQ(account(3, 30000, 0), kRcOk);
  EXPECT_NEAR(rc.VirtualBuffer(), share * 200000 + 50000 + 40000 + 30000, 1);
  EXPECT_FLOAT_EQ(rc.PassScale(), 1.0f);
  // Its own count comes: it replaces the estimate; scale (1 + 2) / 2.
  ASSERT_EQ(rc.UpdateBits(1, kEngineTranscode, 100000), kRcOk);
  ASSERT_EQ(rc.UpdateBits(2, kEngineTranscode, 60000), kRcOk);
  ASSERT_EQ(account(4, 20000, 0), kRcOk);
  // Frame 1 first ((1 + 2) / 2), then frame 2 ((1.5 + 1.5) / 2); frame 4's
  // own count was taken at the scale before, frame 3 is not two frames old.
  EXPECT_FLOAT_EQ(rc.PassScale(), 1.5f);
  EXPECT_NEAR(rc.VirtualBuffer(), share * 200000 + 100000 + 60000 + 30000 + 20000, 1);
  ASSERT_EQ(account(5, 10000, 0), kRcOk);
  EXPECT_NEAR(rc.VirtualBuffer(), share * 200000 + 100000 + 60000 + 30000 + 20000 + 10000 * 1.5, 1);
  // A final kind (1, 3) is never replaced.
  CRateControl once;
  ASSERT_EQ(once.Init(p), kRcOk);
  for (uint32_t n = 0; n < 4; ++n) {
    RCFrameInfo f = Frame(n, kRcP);
    once.updatePTS(f);
    once.setRateControlFrameInfo(f);
    sCRCStatPerFrame s{};
    s.bitsFromCAVLC = 1000;
    s.passKind = n % 2 ? 3 : 1;
    ASSERT_EQ(once.UpdateBits(n, kEngineTranscode, 5000), kRcOk);
    ASSERT_EQ(once.Accumulate(kSliceP, n, n, s), kRcOk);
  }
  EXPECT_NEAR(once.VirtualBuffer(), share * 1000 + 3000, 1);
  EXPECT_FLOAT_EQ(once.PassScale(), 1.0f);
  // Once replaced, an estimate of 0 leaves rate control (its buffer and its
  // model) where the final counts taken at once would have; a frame whose
  // final count never came keeps its estimate.
  CRateControl direct, early, lost;
  sCRCInitParams d = Hd();
  ASSERT_EQ(direct.Init(d), kRcOk);
  ASSERT_EQ(early.Init(p), kRcOk);
  ASSERT_EQ(lost.Init(p), kRcOk);
  const uint32_t finals[3] = {150000, 30000, 20000};
  for (uint32_t n = 0; n < 3; ++n) {
    for (CRateControl* r : {&direct, &early, &lost}) {
      RCFrameInfo f = Frame(n, n ? kRcP : kRcI);
      r->updatePTS(f);
      r->setRateControlFrameInfo(f);
    }
    sCRCStatPerFrame s{};
    s.complexityA = 8160 * 200;
    s.bitsFromTranscode = finals[n];
    s.passKind = 1;
    ASSERT_EQ(direct.Accumulate(n ? kSliceP : kSliceI, n, n, s), kRcOk);
    s.passKind = 0;
    s.bitsFromCAVLC = n ? finals[n] : 0;
    ASSERT_EQ(early.Accumulate(n ? kSliceP : kSliceI, n, n, s), kRcOk);
    ASSERT_EQ(early.UpdateBits(n, kEngineTranscode, finals[n]), kRcOk);
    if (n == 0) s.bitsFromCAVLC = 5000;
    ASSERT_EQ(lost.Accumulate(n ? kSliceP : kSliceI, n, n, s), kRcOk);
  }
  EXPECT_NEAR(early.VirtualBuffer(), direct.VirtualBuffer(), 1);
  EXPECT_NEAR(early.Model(), direct.Model(), 1e-6 * direct.Model());
  EXPECT_NEAR(lost.VirtualBuffer(), share * 5000 + finals[1] + finals[2], 1);
}

// The intra-pattern rules (I frames by the model and their own
// complexity) are the flag's value 1 alone: an H.264 controller passes
// its IDR period there, and a period of 30 keeps the ordinary rules.
TEST(RateControlQp, OnlyAnIntraPatternOfOneTakesTheIntraRules) {
  auto run = [](uint32_t pattern) {
    sCRCInitParams p = Hd(30000000);
    p.intraPattern = pattern;
    CRateControl rc;
    EXPECT_EQ(rc.Init(p), kRcOk);
    std::vector<int> qps;
    for (uint32_t n = 0; n < 8; ++n) qps.push_back(Code(rc, n, kSliceI, n < 4 ? 300000 : 2000000, 8160 * 200));
    // I frames of changing complexity (outside the pattern they count the
    // running averages), then P frames far under the rate.
    for (uint32_t n = 8; n < 12; ++n) qps.push_back(Code(rc, n, kSliceI, 100000, 8160 * (n % 2 ? 3000 : 1000)));
    for (uint32_t n = 12; n < 40; ++n) qps.push_back(Code(rc, n, kSliceP, 100, 8160 * 1000));
    return qps;
  };
  const std::vector<int> none = run(0), idr30 = run(30), intra = run(1);
  // Outside the pattern an I frame follows the average QP over 1.5; inside,
  // the model moves it on with the frames' bits and complexity.
  EXPECT_EQ(none, (std::vector<int>{23, 22, 21, 20, 20, 20, 19, 19, 19, 19, 19, 18, 17, 20, 23, 24, 24, 24, 23, 23,
                                    22, 22, 21, 20, 20, 19, 19, 18, 18, 17, 17, 16, 16, 16, 15, 15, 14, 14, 14, 14}));
  EXPECT_EQ(idr30, none);
  EXPECT_EQ(intra, (std::vector<int>{23, 22, 21, 20, 19, 18, 18, 19, 20, 23, 26, 29, 30, 29, 28, 27, 26, 25, 24, 23,
                                     22, 21, 20, 20, 19, 18, 18, 17, 17, 16, 16, 15, 15, 15, 14, 14, 14, 14, 14, 14}));
}

// Set-up by the parameters that select the hierarchical mode, the buffer
// size factor and the first-pass scale.
TEST(RateControlSetUp, HierarchicalModeBufferFactorAndPassScale) {
  struct Case {
    const char* what;
    uint32_t codec, target;
    uint8_t hier0, hier1;
    uint32_t layer0, layer1;
    uint8_t perceptualOff, firstPass, firstPassScale;
    uint32_t mode;
    double buffer;
    float scale;
  } cases[] = {
      {"H.264, both flags", 0, kNoTargetFrameRate, 1, 1, 0, 0, 0, 0, 0, 3, 2.0, 1.0f},
      {"H.264, one flag", 0, kNoTargetFrameRate, 1, 0, 0, 0, 0, 0, 0, 0, 2.0, 1.0f},
      {"H.264 ignores the layers", 0, 15, 1, 1, 1, 0, 0, 0, 0, 3, 2.0, 1.0f},
      {"HEVC without target", 1, kNoTargetFrameRate, 1, 1, 1, 0, 0, 0, 0, 3, 2.0, 1.0f},
      {"HEVC, target 0 is none", 1, 0, 1, 1, 1, 0, 0, 0, 0, 3, 2.0, 1.0f},
      {"HEVC, first layer field", 1, 15, 0, 0, 1, 0, 0, 0, 0, 2, 2.0, 1.0f},
      {"HEVC, both layer fields", 1, 15, 0, 0, 1, 1, 0, 0, 0, 1, 2.0, 1.0f},
      {"HEVC, target at the rate", 1, 30, 0, 1, 0, 1, 0, 0, 0, 3, 2.0, 1.0f},
      {"HEVC, target below the rate", 1, 15, 0, 1, 0, 0, 0, 0, 0, 0, 2.0, 1.0f},
      {"HEVC perceptual off", 1, kNoTargetFrameRate, 0, 0, 0, 0, 1, 0, 0, 0, 0.5, 1.0f},
      {"H.264 perceptual off", 0, kNoTargetFrameRate, 0, 0, 0, 0, 1, 0, 0, 0, 2.0, 1.0f},
      {"first pass scaled", 0, kNoTargetFrameRate, 0, 0, 0, 0, 0, 1, 1, 0, 2.0, 0.9f},
      {"first pass alone", 0, kNoTargetFrameRate, 0, 0, 0, 0, 0, 1, 0, 0, 2.0, 1.0f},
      {"scale alone", 0, kNoTargetFrameRate, 0, 0, 0, 0, 0, 0, 1, 0, 2.0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sCRCInitParams p = Hd();
    p.codec = c.codec;
    p.targetFrameRate = c.target;
    p.hierarchical[0] = c.hier0;
    p.hierarchical[1] = c.hier1;
    p.temporalLayer[0] = c.layer0;
    p.temporalLayer[1] = c.layer1;
    p.perceptualOff = c.perceptualOff;
    p.firstPass = c.firstPass;
    p.firstPassScale = c.firstPassScale;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    EXPECT_EQ(rc.getHierarchicalMode(), c.mode);
    EXPECT_DOUBLE_EQ(rc.BufferFactor(), c.buffer);
    EXPECT_FLOAT_EQ(rc.PassScale(), c.scale);
    float fps = 0;
    rc.getFpsAndDuration(&fps, nullptr);
    EXPECT_FLOAT_EQ(fps, 30.0f);
  }
}

// A restart takes the frame as the first one (its bits count at the first
// frame's share), clears the accounting and the pattern state, and keeps
// the timing: the smoothed rate, rounded, and the stamps before it.
TEST(RateControlSetUp, ResetStartsAtTheFrameAndKeepsItsTiming) {
  CRateControl before;
  RCFrameInfo f = Frame(7, kRcI);
  before.Reset(f);
  EXPECT_FALSE(before.Initialised());

  CRateControl rc;
  sCRCInitParams p = Hd();
  p.bReference = 1;
  ASSERT_EQ(rc.Init(p), kRcOk);
  uint64_t pts = 0;
  for (uint32_t n = 0; n < 10; ++n, pts += 1499) {  // 90 kHz at 60.04 fps
    f = Frame(n, n ? kRcP : kRcI, 90000, pts);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    sCRCStatPerFrame s{};
    s.bitsFromTranscode = 300000;
    s.passKind = 1;
    rc.Accumulate(n ? kSliceP : kSliceI, n, n, s);
  }
  RCFrameInfo p0 = Frame(9, kRcP);
  rc.getFrameIndexReferenceFrameL00(p0);  // pattern mode 1
  ASSERT_GT(rc.VirtualBuffer(), 0.0);

  f = Frame(100, kRcI, 90000, pts);
  rc.Reset(f);
  float fps = 0;
  rc.getFpsAndDuration(&fps, nullptr);
  EXPECT_FLOAT_EQ(fps, 60.0f);
  EXPECT_EQ(rc.VirtualBuffer(), 0.0);
  // Mode 0 again: a B frame's first list-0 index is 0, not n + 1.
  RCFrameInfo b = Frame(101, kRcB);
  EXPECT_EQ(rc.getFrameIndexReferenceFrameL00(b), 0u);
  // Frame 100 is the first: 78 % of its bits (10 Mbit/s is below 1,400 bits
  // per macroblock).
  sCRCStatPerFrame s{};
  s.bitsFromTranscode = 100000;
  s.passKind = 1;
  ASSERT_EQ(rc.Accumulate(kSliceI, 100, 100, s), kRcOk);
  EXPECT_NEAR(rc.VirtualBuffer(), 78000.0, 1.0);
  // The next stamp's duration is taken against the one entered at the reset.
  f = Frame(101, kRcP, 90000, pts + 3000);
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  rc.getFpsAndDuration(&fps, nullptr);
  EXPECT_NEAR(fps, 30.0f, 0.01f);
}

// The previous stamp is taken into the frame's time scale when the scale
// changes, also for stamps of a nanosecond clock far from its origin.
TEST(RateControlTiming, AChangedTimeScaleRescalesThePreviousStamp) {
  struct Case {
    uint32_t scale0;
    uint64_t pts0;
    uint32_t scale1;
    uint64_t pts1;
  } cases[] = {
      {1000, 1000, 90000, 91500},
      {1000000000, 1700000000000000000ull, 90000, 153000000000000ull + 1500},
      {90000, 153000000000000ull, 1000000000, 1700000000000000000ull + 25000000},
  };
  for (const Case& c : cases) {
    CRateControl rc;
    ASSERT_EQ(rc.Init(Hd()), kRcOk);
    RCFrameInfo f = Frame(0, kRcI, c.scale0, c.pts0);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    f = Frame(1, kRcP, c.scale1, c.pts1);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    float fps = 0;
    rc.getFpsAndDuration(&fps, nullptr);
    EXPECT_NEAR(fps, c.scale1 == 90000 ? 60.0f : 40.0f, 0.01f) << c.scale0 << " to " << c.scale1;
  }
}

// The list-0 indices of P and B frames by the limits m0P and m0B, after
// I P P P (c1, c2 and c3 at 3).
TEST(RateControlReferences, ListZeroIndicesByTheirLimits) {
  struct Case {
    uint32_t m0P, m0B;
    uint32_t secondP;  // L01 of the second P
    uint32_t l01, l02, l03;  // of the B after them
  } cases[] = {
      {2, 4, 1, 2, 0, 0},
      {4, 3, 1, 2, 3, kNoReference},
      {1, 2, kNoReference, 2, kNoReference, kNoReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m0B);
    sCRCInitParams p = Hd();
    p.maxL0RefsP = c.m0P;
    p.maxL0RefsB = c.m0B;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    uint32_t n = 0;
    for (uint32_t type : {uint32_t(kRcI), uint32_t(kRcP), uint32_t(kRcP), uint32_t(kRcP)}) {
      RCFrameInfo f = Frame(n, type);
      rc.getFrameIndexReferenceFrameL00(f);
      const uint32_t l01 = rc.getFrameIndexReferenceFrameL01(f);
      if (n == 2) {
        EXPECT_EQ(l01, c.secondP);
      }
      rc.getFrameIndexReferenceFrameL02(f);
      rc.getFrameIndexReferenceFrameL03(f);
      ++n;
    }
    RCFrameInfo b = Frame(n, kRcB);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL01(b), c.l01);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL02(b), c.l02);
    EXPECT_EQ(rc.getFrameIndexReferenceFrameL03(b), c.l03);
  }
}

// At 60 to 30 frames per second the opening I frame brings one frame of
// credit: the first P after it is dropped, then every other one. So does
// the first frame of a restart (frame numbers count from it).
TEST(RateControlThinning, TheOpeningIFrameBringsOneFrameOfCredit) {
  CRateControl rc;
  sCRCInitParams p = Hd();
  p.frameRate = 60;
  p.targetFrameRate = 30;
  ASSERT_EQ(rc.Init(p), kRcOk);
  const int expected[] = {0, 1, 0, 1, 0, 1};
  for (uint32_t first : {0u, 100u}) {
    if (first) rc.Reset(Frame(first, kRcI, 90000, uint64_t(first) * 1500));
    for (uint32_t k = 0; k < 6; ++k) {
      const uint32_t n = first + k;
      RCFrameInfo f = Frame(n, k ? kRcP : kRcI, 90000, uint64_t(n) * 1500);
      rc.updatePTS(f);
      rc.calcFPSinstantaneous(f);
      int droppable = 0;
      EXPECT_EQ(rc.getIsThisFrameMarkedAsNonReference(&f, &droppable), expected[k]) << n;
      EXPECT_EQ(droppable, expected[k]) << n;
    }
  }
}

// A quality reset codes its frame at QP 22 once more than 2 s have passed
// (60 frames at 30 fps without timestamps, the stamps' 2 s with them); the
// next frame goes on from the QP the rate decided, not from 22.
TEST(RateControlQp, AQualityResetCodesOneFrameAtTwentyTwoAfterTwoSeconds) {
  for (uint32_t timeScale : {0u, 90000u}) {
    SCOPED_TRACE(timeScale);
    CRateControl rc;
    ASSERT_EQ(rc.Init(Hd(3000000)), kRcOk);
    const uint32_t sumA = 8160 * 200;
    auto code = [&](uint32_t n, bool reset) {
      return Code(rc, n, n ? kSliceP : kSliceI, n ? 100000 : 300000, sumA, 0, false, reset, false, timeScale);
    };
    int steady = 0;
    for (uint32_t n = 0; n < 60; ++n) steady = code(n, false);
    ASSERT_EQ(steady, 29);
    EXPECT_EQ(code(60, true), 29);  // 2 s: not more
    EXPECT_EQ(code(61, true), 22);
    EXPECT_EQ(code(62, false), 29);
  }
}

// A gradual change waits for an I frame, then moves the rate by a tenth of
// the difference each frame ((R - B + 5) / 10, never past R) and ignores
// new requests until R is reached; its I frame's QP is 3 higher for a
// falling rate (the twin's is held at P - 3 = 25).
TEST(RateControlQp, AGradualRateChangeStartsAtAnIFrameAndStepsByATenth) {
  CRateControl rc, twin;
  ASSERT_EQ(rc.Init(Hd()), kRcOk);
  ASSERT_EQ(twin.Init(Hd()), kRcOk);
  const uint32_t sumA = 8160 * 200;
  for (uint32_t n = 0; n < 30; ++n) {
    SCOPED_TRACE(n);
    const SliceType t = n == 0 || n == 12 || n == 24 ? kSliceI : kSliceP;
    const uint32_t bits = t == kSliceI ? 900000 : 333333;
    const uint32_t requested = n >= 10 && n < 14 ? 5000000 : n == 16 ? 8000000 : 0;
    const int qp = Code(rc, n, t, bits, sumA, requested, false, false, true);
    const int other = Code(twin, n, t, bits, sumA);
    const uint32_t expected = n < 12 ? 10000000u : n < 22 ? 10000000u - 499999u * (n - 11) : 5000000u;
    EXPECT_EQ(rc.BitRate(), expected);
    if (n == 12) {
      EXPECT_EQ(other, 25);
      EXPECT_EQ(qp, 26);
    }
  }
}

// While a gradual change is under way (from its request on) and the buffer
// is under target, the candidate is one lower: the QP stays one below the
// twin's until both reach the minimum.
TEST(RateControlQp, AGradualChangeLowersTheCandidateByOneUnderTarget) {
  CRateControl rc, twin;
  ASSERT_EQ(rc.Init(Hd(60000000)), kRcOk);
  ASSERT_EQ(twin.Init(Hd(60000000)), kRcOk);
  const uint32_t sumA = 8160 * 200;
  const int expected[][2] = {{20, 20}, {18, 19}, {15, 16}, {14, 15}};
  for (uint32_t n = 0; n < 4; ++n) {
    const SliceType t = n == 0 || n == 2 ? kSliceI : kSliceP;
    EXPECT_EQ(Code(rc, n, t, 100000, sumA, n ? 80000000 : 0, false, false, true), expected[n][0]) << n;
    EXPECT_EQ(Code(twin, n, t, 100000, sumA), expected[n][1]) << n;
  }
  EXPECT_EQ(rc.BitRate(), 64000000u);
}

// An immediate change takes its QP from the ratio of the rates: the steps
// of 1.125 from the lower to the higher, here 4 for 1.5 (1.125^3 < 1.5):
// last QP - 1 + 4 for the lower rate, last QP + 1 - 4 back up.
TEST(RateControlQp, AnImmediateChangeCountsStepsOfOneEighth) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hd(30000000)), kRcOk);
  const uint32_t sumA = 8160 * 200;
  int qp = Code(rc, 0, kSliceI, 1000000, sumA);
  for (uint32_t n = 1; n < 10; ++n) qp = Code(rc, n, kSliceP, 1000000, sumA);
  ASSERT_EQ(qp, 21);
  EXPECT_EQ(Code(rc, 10, kSliceP, 666666, sumA, 20000000), 24);
  EXPECT_EQ(Code(rc, 11, kSliceP, 1000000, sumA, 30000000), 21);
}

// A B frame that is not a reference steps from the larger of the last two
// QPs: after 22 and 21 a starved B frame gets 22 + 3, a reference B 21 + 3.
TEST(RateControlQp, ANonReferenceBStepsFromTheLargerOfTheLastTwoQps) {
  for (uint32_t reference : {0u, 1u}) {
    CRateControl rc;
    ASSERT_EQ(rc.Init(Hd(30000000)), kRcOk);
    const uint32_t sumA = 8160 * 200;
    EXPECT_EQ(Code(rc, 0, kSliceI, 330000, sumA), 23);
    EXPECT_EQ(Code(rc, 1, kSliceP, 1000, sumA), 22);
    EXPECT_EQ(Code(rc, 2, kSliceP, 15000000, sumA), 21);
    RCFrameInfo f = Frame(3, kRcB);
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.setRateControlFrameInfo(f);
    EXPECT_EQ(rc.RateControl(reference, kSliceB, 3, 3, false, false, false, false), reference ? 24 : 25);
  }
}

// The low-rate minimum: n = trunc(348000 - x + 6000) / 12000 with
// x = (k 29 B + mbs / 2) / mbs (k 2 for HEVC), less (C + 10) / 20; here
// 1080p with C = 20.
TEST(RateControlQp, TheLowRateMinimumByRateAndCodec) {
  struct Case {
    uint32_t codec, bitRate;
    int minimum;
  } cases[] = {{0, 10000000, 24}, {0, 15000000, 23}, {0, 18565000, 22}, {0, 40000000, 15},
               {1, 10000000, 21}, {1, 40000000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codec << " " << c.bitRate);
    CRateControl rc;
    ASSERT_EQ(rc.Init(davev_rc_test::HdParams(c.bitRate, c.codec)), kRcOk);
    const uint32_t sumA = uint32_t(std::pow(20.0, 4.0 / 3.0) * 8160);
    Code(rc, 0, kSliceI, 100000, sumA);
    Code(rc, 1, kSliceP, 100000, sumA);
    EXPECT_NEAR(rc.Complexity(), 20.0f, 0.01f);
    EXPECT_EQ(rc.LowRateMinQp(), c.minimum);
  }
}

// Up to 374 (B + mbs / 2) / mbs / 32 the QP does not fall below 12 (the
// low-rate minimum is 0 there); one bit more and nothing holds it.
TEST(RateControlQp, TheFloorOfTwelveEndsAbove374PerMacroblock) {
  for (uint32_t bitRate : {97915919u, 97915920u}) {
    SCOPED_TRACE(bitRate);
    CRateControl rc;
    sCRCInitParams p = Hd(bitRate);
    p.minQp = 0;
    p.clampMin = p.clampMax = 0;
    ASSERT_EQ(rc.Init(p), kRcOk);
    const uint32_t sumA = uint32_t(std::pow(10.0, 4.0 / 3.0) * 8160);
    int qp = 0;
    for (uint32_t n = 0; n < 40; ++n) qp = Code(rc, n, n ? kSliceP : kSliceI, 10, sumA);
    EXPECT_EQ(qp, bitRate == 97915919u ? 12 : 0);
  }
}

// Up to a complexity of 5 a frame's QP comes from the previous step and
// the buffer and stays at 20 or above; above 5 the model goes lower.
TEST(RateControlQp, SimpleFramesStayAtTwentyOrAbove) {
  for (double complexity : {4.5, 5.0, 5.5}) {
    SCOPED_TRACE(complexity);
    CRateControl rc;
    ASSERT_EQ(rc.Init(Hd(30000000)), kRcOk);
    const uint32_t sumA = uint32_t(std::pow(complexity, 4.0 / 3.0) * 8160);
    int qp = 0;
    for (uint32_t n = 0; n < 20; ++n) qp = Code(rc, n, n ? kSliceP : kSliceI, 1000, sumA);
    if (complexity <= 5.0)
      EXPECT_EQ(qp, 20);
    else
      EXPECT_LT(qp, 20);
  }
}
