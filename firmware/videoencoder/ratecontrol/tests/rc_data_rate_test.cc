// Data-rate limits (HEVC): the start QP, the windows a frame brings, the
// accounting's ring and overflows, and the QP decision's guard and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rc_test_params.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;

namespace {

sCRCInitParams Hevc(uint32_t bitRate, RcWindow w1 = {1.0f, 0.0f}, RcWindow w2 = {}) {
  sCRCInitParams p = davev_rc_test::HdParams(bitRate, 1);
  p.dataRateLimit = 1;
  p.window1Duration = w1.duration;
  p.window1Limit = w1.limit;
  p.window2Duration = w2.duration;
  p.window2Limit = w2.limit;
  return p;
}

// One frame as a controller runs it (30 fps, untimed); `perMb` is the
// complexity per macroblock of its statistics.
int Code(CRateControl& rc, uint32_t n, SliceType type, uint32_t bits, uint32_t perMb = 3,
         const RcWindow* windows = nullptr) {
  RCFrameInfo f{};
  f.frameNumber = n;
  f.frameType = type == kSliceI ? (n ? kRcI : kRcIdr) : kRcP;
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  rc.setRateControlFrameInfo(f, windows);
  const int qp = rc.RateControl(1, type, n, n, false, false, false, false);
  sCRCStatPerFrame s{};
  s.bitsFromTranscode = bits;
  s.complexityA = perMb * 8160;
  s.passKind = 1;
  rc.Accumulate(type, n, n, s);
  return qp;
}

}  // namespace

TEST(RateControlDataRate, StartQpRisesAtLowRatesPerMacroblock) {
  struct Case {
    const char* what;
    uint32_t codec, bitRate;
    int qp;
  } cases[] = {
      {"20 Mbit/s: 117 bits per MB, nothing added", 1, 20000000, 26},
      {"6 Mbit/s: 35 bits per MB, 15 - 8", 1, 6000000, 33},
      {"500 kbit/s: low-rate mode, 2.9 bits per MB, 15", 1, 500000, 44},
      {"1 Mbit/s: low-rate mode, 5.8 bits per MB, 15 - 1", 1, 1000000, 43},
      {"9 Mbit/s: 52.5 bits per MB, 15 - 13", 1, 9000000, 28},
      {"H.264: no data-rate limits", 0, 6000000, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sCRCInitParams p = Hevc(c.bitRate);
    p.codec = c.codec;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    EXPECT_EQ(rc.InitialQp(), c.qp);
    EXPECT_EQ(rc.DataRateLimits(), c.codec == 1);
  }
}

TEST(RateControlDataRate, WindowsLowerTheRateAndSetTheBufferFactor) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000)), kRcOk);
  // 10 Mbit in 1 s lowers the rate; 60 Mbit in 4 s does not.
  const RcWindow w[2] = {{1.0f, 10e6f}, {4.0f, 60e6f}};
  Code(rc, 0, kSliceI, 100000, 3, w);
  EXPECT_EQ(rc.BitRate(), 10000000u);
  EXPECT_NEAR(rc.BufferFactor(), 0.1 * 1.01, 1e-6);  // the tighter of 0.101 and 0.624
  // Only the second window: its factor.
  const RcWindow second[2] = {{}, {4.0f, 60e6f}};
  Code(rc, 1, kSliceP, 100000, 3, second);
  EXPECT_NEAR(rc.BufferFactor(), 0.1 * 6 * 1.04, 1e-6);
  EXPECT_EQ(rc.Window(0).duration, 0.0f);
  // Windows that are not finite and positive are not windows: factor 0.1.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const RcWindow bad[][2] = {{{nan, 1e6f}, {1.0f, nan}},
                             {{inf, 1e6f}, {1.0f, inf}},
                             {{-1.0f, 1e6f}, {1.0f, -5.0f}},
                             {{0.0f, 1e6f}, {1.0f, 0.0f}}};
  uint32_t n = 2;
  for (const auto& b : bad) {
    Code(rc, n++, kSliceP, 100000, 3, b);
    EXPECT_NEAR(rc.BufferFactor(), 0.1, 1e-9);
    EXPECT_EQ(rc.BitRate(), 10000000u);
    EXPECT_EQ(rc.Window(0).duration, 0.0f);
    EXPECT_EQ(rc.Window(1).duration, 0.0f);
  }
  // A tiny window cannot take the rate to 0.
  const RcWindow tiny[2] = {{1000.0f, 1e-3f}, {}};
  Code(rc, n, kSliceP, 100000, 3, tiny);
  EXPECT_EQ(rc.BitRate(), 1u);
}

// A window's buffer factor grows with its duration up to 10 s and no
// further: 20 s of 400 Mbit at 20 Mbit/s give 0.1 x 20 x 1.1.
TEST(RateControlDataRate, TheWindowsFactorGrowsWithItsDurationToTenSeconds) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000)), kRcOk);
  const RcWindow w[2] = {{20.0f, 400e6f}, {}};
  Code(rc, 0, kSliceI, 100000, 3, w);
  EXPECT_EQ(rc.BitRate(), 20000000u);
  EXPECT_NEAR(rc.BufferFactor(), 0.1 * 20 * 1.1, 1e-6);
}

TEST(RateControlDataRate, ShortWindowsAreStretchedToTheGroup) {
  struct Case {
    const char* what;
    uint32_t fps, target, between;
    uint8_t hierarchical;
    float stretch;
  } cases[] = {
      {"60 to 30 fps: 0.6 frames to 2", 60, 30, 0, 0, 2.0f / 0.6f},
      {"120 to 30 fps: 1.2 frames to 4", 120, 30, 0, 0, 4.0f / 1.2f},
      {"hierarchical group of 8", 60, kNoTargetFrameRate, 7, 1, 8.0f / 0.6f},
      {"no target: as given", 60, kNoTargetFrameRate, 0, 0, 1.0f},
      {"target at the frame rate: as given", 60, 60, 0, 0, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sCRCInitParams p = Hevc(20000000);
    p.frameRate = c.fps;
    p.targetFrameRate = c.target;
    p.framesBetweenReferences = c.between;
    p.hierarchical[0] = c.hierarchical;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    const RcWindow w[2] = {{0.01f, 1e5f}, {}};
    Code(rc, 0, kSliceI, 1000, 3, w);
    EXPECT_NEAR(rc.Window(0).duration, 0.01f * c.stretch, 1e-5);
    EXPECT_NEAR(rc.Window(0).limit, 1e5f * c.stretch, 1.0);
  }
}

// A P frame that would take a window over its limit (x 1.1 here) is marked
// dropped: its bits count nowhere, the stress level rises. At most five in
// a row; I frames and the first frame are never dropped.
TEST(RateControlDataRate, OverflowingFramesAreDropped) {
  sCRCInitParams p = Hevc(1000000, {1.0f, 1e6f});
  p.limitOverflow = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  Code(rc, 0, kSliceI, 500000);
  EXPECT_FALSE(rc.FrameDropped());
  for (uint32_t n = 1; n <= 6; ++n) {
    Code(rc, n, kSliceP, 100000);
    EXPECT_FALSE(rc.FrameDropped()) << n;
  }
  EXPECT_EQ(rc.WindowSum(0), 1100000u);
  const double buffer = rc.VirtualBuffer();
  uint32_t n = 7;
  for (uint32_t k = 0; k < 5; ++k, ++n) {
    const uint32_t stress = rc.StressLevel();
    Code(rc, n, kSliceP, 100000);
    EXPECT_TRUE(rc.FrameDropped()) << n;
    EXPECT_EQ(rc.WindowSum(0), 1100000u);
    EXPECT_EQ(rc.VirtualBuffer(), buffer);
    EXPECT_EQ(rc.StressLevel(), std::min(stress + 1, 7u));
  }
  Code(rc, n++, kSliceP, 100000);  // the sixth in a row is kept
  EXPECT_FALSE(rc.FrameDropped());
  EXPECT_EQ(rc.WindowSum(0), 1200000u);
  Code(rc, n++, kSliceP, 100000);  // the run starts again
  EXPECT_TRUE(rc.FrameDropped());
  Code(rc, n++, kSliceI, 100000);
  EXPECT_FALSE(rc.FrameDropped());
  // Calm frames (small, the buffer draining): the level falls again.
  const uint32_t stressed = rc.StressLevel();
  for (uint32_t k = 0; k < 300; ++k) Code(rc, n++, kSliceP, 1000);
  EXPECT_LT(rc.StressLevel(), stressed);
  // Without the limit-overflow flag nothing is dropped.
  p.limitOverflow = 0;
  CRateControl plain;
  ASSERT_EQ(plain.Init(p), kRcOk);
  for (uint32_t k = 0; k < 20; ++k) {
    Code(plain, k, k ? kSliceP : kSliceI, 300000);
    EXPECT_FALSE(plain.FrameDropped());
  }
}

TEST(RateControlDataRate, WindowsKeepTheirDurationInTheRing) {
  // A 1 s window over 3 s of frames: 30 or 31 frames in it; a 100 s window
  // over 600 frames: the ring's 481.
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000, {1.0f, 1e12f}, {100.0f, 1e12f})), kRcOk);
  for (uint32_t n = 0; n < 90; ++n) Code(rc, n, n ? kSliceP : kSliceI, 1000);
  EXPECT_GE(rc.WindowSum(0), 30000u);
  EXPECT_LE(rc.WindowSum(0), 31000u);
  EXPECT_EQ(rc.WindowSum(1), 90000u);
  for (uint32_t n = 90; n < 600; ++n) Code(rc, n, kSliceP, 1000);
  EXPECT_EQ(rc.WindowSum(1), uint64_t(kDataRateRing) * 1000);
  EXPECT_EQ(rc.WindowSum(1), 481000u);  // the ring holds 481 frames
}

TEST(RateControlDataRate, GuardRaisesTheQp) {
  struct Case {
    int qp, raised;
  } cases[] = {{25, 28}, {29, 32}, {30, 32}, {35, 37}, {36, 37}, {40, 41}, {51, 52}};
  for (const Case& c : cases) EXPECT_EQ(DataRateGuard(c.qp), c.raised) << c.qp;
  // A window at 90 % of its limit after the first frame: the second frame's
  // QP is the step limit's (previous + 1 in the first frames) plus 3.
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000, {1.0f, 1e7f}, {2.0f, 1e9f})), kRcOk);
  const int first = Code(rc, 0, kSliceI, 9000000);
  EXPECT_GE(rc.WindowSum(0), 9000000u);
  ASSERT_LT(first + 1, 30);
  EXPECT_EQ(Code(rc, 1, kSliceP, 100000), first + 1 + 3);
}

TEST(RateControlDataRate, ModelStepMayFallThreeBelowThePreviousQp) {
  // Complex frames (10 per MB) that come out tiny: the model asks for far
  // lower QPs. One step down per frame without limits, three with them.
  for (bool limits : {false, true}) {
    SCOPED_TRACE(limits);
    sCRCInitParams p = Hevc(20000000, {1.0f, 1e12f});
    p.dataRateLimit = limits;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    int last = Code(rc, 0, kSliceI, 1000, 10);
    int largest = 0;
    for (uint32_t n = 1; n < 6; ++n) {
      const int qp = Code(rc, n, kSliceP, 1000, 10);
      largest = std::max(largest, last - qp);
      last = qp;
    }
    EXPECT_EQ(largest, limits ? 3 : 1);
  }
}

// The data-rate fullness grows by a frame's bits less the bits per frame,
// three frames' worth for an I frame.
TEST(RateControlDataRate, AnIFramePaysThreeFramesOfBitsInTheFullness) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000, {1.0f, 1e12f})), kRcOk);
  const double perFrame = (20000000 + 15) / 30.0;
  Code(rc, 0, kSliceI, 3000000);
  EXPECT_NEAR(rc.DataRateFullness(), 3000000 - 3 * perFrame, 1.0);
  Code(rc, 1, kSliceP, 1000000);
  EXPECT_NEAR(rc.DataRateFullness(), 3000000 - 3 * perFrame + 1000000 - perFrame, 1.0);
}

// After a dropped frame the stress level holds for three times the frame
// rate (at least 30) in frames, then falls by one.
TEST(RateControlDataRate, ADroppedFrameHoldsTheStressForThreeSecondsOfFrames) {
  sCRCInitParams p = Hevc(1000000, {1.0f, 1e6f});
  p.limitOverflow = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  // A small I frame leaves the fullness below the buffer, so neither
  // counter runs; then 1.2 Mbit in the window's second: over its 1.1.
  Code(rc, 0, kSliceI, 1000);
  Code(rc, 1, kSliceP, 1200000);
  ASSERT_TRUE(rc.FrameDropped());
  ASSERT_EQ(rc.StressLevel(), 1u);
  uint32_t calm = 0;
  for (uint32_t n = 2; n < 200 && rc.StressLevel() == 1; ++n, ++calm) {
    Code(rc, n, kSliceP, 1000);
    ASSERT_FALSE(rc.FrameDropped()) << n;
  }
  EXPECT_EQ(calm, 90u);
}

// Two dropped frames in a row: each leaves the fullness half a buffer below
// empty at most (the small I frame took it there already), and the stress
// level of 2 falls by one after three times the frame rate in calm frames,
// then by one more after the frame rate's 30.
TEST(RateControlDataRate, AfterTheHoldTheStressFallsOnceAFrameRatesFrames) {
  sCRCInitParams p = Hevc(1000000, {1.0f, 1e6f});
  p.limitOverflow = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  Code(rc, 0, kSliceI, 1000);
  for (uint32_t n = 1; n <= 2; ++n) {
    Code(rc, n, kSliceP, 1200000);
    ASSERT_TRUE(rc.FrameDropped()) << n;
    EXPECT_NEAR(rc.DataRateFullness(), -0.5 * rc.BufferFactor() * rc.BitRate(), 1.0) << n;
  }
  ASSERT_EQ(rc.StressLevel(), 2u);
  uint32_t n = 3;
  for (uint32_t level : {1u, 0u}) {
    uint32_t calm = 0;
    for (; n < 300 && rc.StressLevel() > level; ++n, ++calm) {
      Code(rc, n, kSliceP, 1000);
      ASSERT_FALSE(rc.FrameDropped()) << n;
    }
    EXPECT_EQ(rc.StressLevel(), level);
    EXPECT_EQ(calm, level ? 90u : 30u);
  }
}

// Frames far over the bits per frame, none dropped: the fullness stops at
// twice the buffer, and once a counter has run to 3 the stress level rises
// by one a frame up to 7.
TEST(RateControlDataRate, OverBudgetFramesRaiseTheStressOneAFrameToSeven) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(1000000, {1.0f, 2e6f})), kRcOk);
  Code(rc, 0, kSliceI, 1000);
  uint32_t last = rc.StressLevel();
  for (uint32_t n = 1; n < 20; ++n) {
    Code(rc, n, kSliceP, 10000000);
    ASSERT_FALSE(rc.FrameDropped()) << n;
    EXPECT_NEAR(rc.DataRateFullness(), 2 * rc.BufferFactor() * rc.BitRate(), 1.0) << n;
    EXPECT_LE(rc.StressLevel(), last + 1) << n;
    last = rc.StressLevel();
  }
  EXPECT_EQ(last, 7u);
}

// From the fifth frame on the windows leave out what is older than their
// duration at the frame's own time before they are checked: a frame two
// frames after a large one is not charged with it in a 50 ms window.
TEST(RateControlDataRate, TheCheckLeavesOutEntriesOlderThanTheWindowAtTheFramesTime) {
  sCRCInitParams p = Hevc(1000000, {0.05f, 100000.0f});
  p.limitOverflow = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  const uint32_t bits[] = {10000, 1000, 1000, 60000, 1000, 50000};
  for (uint32_t n = 0; n < 6; ++n) {
    Code(rc, n, n ? kSliceP : kSliceI, bits[n]);
    EXPECT_FALSE(rc.FrameDropped()) << n;
  }
  EXPECT_EQ(rc.WindowSum(0), 51000u);
}

// Frames far below the bits per frame drain the fullness to half a buffer
// below empty, and only to a quarter once the QP sits at the low-rate floor.
TEST(RateControlDataRate, AtTheLowRateFloorTheFullnessDrainsToAQuarterBuffer) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(1000000, {1.0f, 1e6f})), kRcOk);
  int qp = Code(rc, 0, kSliceI, 1000);
  bool above = false;
  for (uint32_t n = 1; n < 120; ++n) {
    qp = Code(rc, n, kSliceP, 1000);
    const double buffer = rc.BufferFactor() * rc.BitRate();
    if (n >= 4 && qp > rc.LowRateMinQp()) {
      EXPECT_NEAR(rc.DataRateFullness(), -0.5 * buffer, 1.0) << n;
      above = true;
    }
  }
  EXPECT_TRUE(above);
  ASSERT_LE(qp, rc.LowRateMinQp());
  EXPECT_NEAR(rc.DataRateFullness(), -0.25 * rc.BufferFactor() * rc.BitRate(), 1.0);
}

// With data-rate limits a climbing stream's QP (complex frames over budget)
// rises by at most 1 in the first three frames after the first, by 3 from
// the fourth on.
TEST(RateControlDataRate, TheFirstThreeFramesRiseByOneAtMost) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(Hevc(20000000, {1.0f, 1e12f})), kRcOk);
  int last = Code(rc, 0, kSliceI, 2000000, 10);
  for (uint32_t n = 1; n < 6; ++n) {
    const int qp = Code(rc, n, kSliceP, 4000000, 10);
    EXPECT_EQ(qp - last, n <= 3 ? 1 : 3) << n;
    last = qp;
  }
}
