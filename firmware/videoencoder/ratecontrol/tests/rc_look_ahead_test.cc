// The two-pass set-up: the slice window the look-ahead pass fills, the
// look-ahead bias on frames harder than their neighbours, and the return of
// the bits they borrowed on easier frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rc_test_params.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;

namespace {

// 60 Mbit/s: the low-rate floor (12) stays out of the way.
sCRCInitParams TwoPass(uint32_t depth = 4) {
  sCRCInitParams p = davev_rc_test::HdParams(60000000);
  p.lookAheadDepth = depth;
  return p;
}

sCRCStatPerFrame Stats(uint32_t bits, uint32_t perMb = 3) {
  sCRCStatPerFrame s{};
  s.bitsFromTranscode = bits;
  s.complexityA = perMb * 8160;
  s.passKind = 1;
  return s;
}

// One frame of one pass (context 0 main, 1 look-ahead), 30 fps untimed.
int Pass(CRateControl& rc, uint32_t context, uint32_t n, uint32_t bits, uint32_t perMb = 3) {
  RCFrameInfo f{};
  f.frameNumber = n;
  f.frameType = n % 30 == 0 ? (n ? kRcI : kRcIdr) : kRcP;
  f.rcContext = context;
  EXPECT_EQ(rc.setRateControlFrameInfo(f), kRcOk);
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  const SliceType type = n % 30 == 0 ? kSliceI : kSliceP;
  const int qp = rc.RateControl(1, type, n, n, false, false, false, false);
  rc.Accumulate(type, n, n, Stats(bits, perMb));
  return qp;
}

// Frames 0..count-1: the look-ahead pass `depth` frames ahead of the main
// pass. `measure(n)` is the look-ahead pass's complexity per MB of frame n,
// `bits(n)` the main pass's bits; the main pass's QPs are returned.
template <typename Measure, typename Bits>
std::vector<int> RunPasses(CRateControl& rc, uint32_t count, uint32_t depth, Measure measure, Bits bits) {
  std::vector<int> qps;
  for (uint32_t t = 0; t < count + depth; ++t) {
    if (t < count) Pass(rc, 1, t, 2000000, measure(t));
    if (t >= depth) qps.push_back(Pass(rc, 0, t - depth, bits(t - depth)));
  }
  return qps;
}

struct Lines {
  std::vector<std::string> all;
  static void Take(void* user, const char* text) { static_cast<Lines*>(user)->all.push_back(text); }
};

}  // namespace

TEST(RateControlSliceWindow, EntriesSmoothingAndClasses) {
  sCRCInitParams p = TwoPass(2);
  p.staticArea = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  const sCRCStatPerFrame s = Stats(1000);
  // The smoothed measure: the first value, then it follows a larger one
  // up to frame 6, and decays 0.9 / 0.1 after.
  struct Case {
    SliceType type;
    uint32_t measure;
    uint64_t flags;
  } cases[] = {{kSliceI, 100, 0},  {kSliceP, 80, 0},  {kSliceP, 200, 0},           {kSliceP, 100, 0},
               {kSliceB, 100, 0},  {kSliceP, 100, 0}, {kSliceP, 100, kSwFrameFlag}, {kSliceP, 300, 0}};
  for (uint64_t n = 0; n < 8; ++n)
    rc.setSliceWindowRCStats(cases[n].type, s, 7, 8, 1000 + uint32_t(n), 500, cases[n].measure, n, cases[n].flags);
  EXPECT_EQ(rc.SliceWindowCount(), 8u);
  // Frame 7 (P, class 1): the mean QP of its class over 2 x depth entries
  // (frames 4..7: B, P and P are class 1, the flagged one class 2).
  uint32_t bpf = 0;
  int qp = -1;
  float step = 0;
  ASSERT_TRUE(rc.getSliceWindowRCStats(kSliceP, &bpf, &qp, &step, 7, 0));
  EXPECT_EQ(qp, 20);  // every entry took the start QP
  EXPECT_FLOAT_EQ(step, QStep(20, 0));
  EXPECT_EQ(bpf, 2000000u);  // 60 Mbit/s at 30 fps
  // Frame 7's measure 300 against the smoothed 179 (it had jumped to 200 at
  // frame 2 and decayed since): ratio 1.67, but before frame 9: no bias.
  EXPECT_EQ(rc.LookAheadBias(), 0);
  EXPECT_FALSE(rc.getSliceWindowRCStats(kSliceP, &bpf, &qp, &step, 99, 0));  // not in the window
  EXPECT_FALSE(rc.getSliceWindowRCStats(kSliceI, &bpf, &qp, &step, 0, 0));   // I frames: nothing returned
}

TEST(RateControlSliceWindow, BiasOnHarderFramesEasierMarkWithoutHold) {
  struct Case {
    const char* what;
    uint32_t measure;  // of frame 12, the others 100
    int bias;
    bool easier;
  } cases[] = {
      {"as hard as the others", 100, 0, false},
      {"18 % harder: bias 1", 126, 1, false},
      {"35 % harder: bias 2", 150, 2, false},
      {"easier, no I frame in the window", 80, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRateControl rc;
    ASSERT_EQ(rc.Init(TwoPass(4)), kRcOk);
    const sCRCStatPerFrame s = Stats(1000);
    rc.Accumulate(kSliceI, 0, 0, s);  // bits produced: none borrowed yet
    for (uint64_t n = 0; n <= 12; ++n)
      rc.setSliceWindowRCStats(n ? kSliceP : kSliceI, s, 0, 0, 1000, 0, n == 12 ? c.measure : 100, n, 0);
    int qp = 0;
    ASSERT_TRUE(rc.getSliceWindowRCStats(kSliceP, nullptr, &qp, nullptr, 12, 0));
    EXPECT_EQ(rc.LookAheadBias(), c.bias);
    EXPECT_EQ(rc.HigherQpFrame(), c.easier);
  }
}

// Through both passes: the main pass lowers the QP of the frame the
// look-ahead pass found harder by the bias; the frames around it keep
// theirs. Later, an easier frame returns the borrowed bits.
TEST(RateControlLookAhead, HarderFrameGetsALowerQpAndEasierOnesReturnTheBits) {
  const uint32_t depth = 4, count = 40;
  auto budget = [](uint32_t) { return 2000000u; };
  CRateControl flat, biased;
  ASSERT_EQ(flat.Init(TwoPass(depth)), kRcOk);
  ASSERT_EQ(biased.Init(TwoPass(depth)), kRcOk);
  Lines lines;
  biased.SetLogSink(RcLogSink{&Lines::Take, nullptr, &lines, false});
  const std::vector<int> a = RunPasses(flat, count, depth, [](uint32_t) { return 100u; }, budget);
  const std::vector<int> b = RunPasses(
      biased, count, depth, [](uint32_t n) { return n == 12 ? 150u : n == 25 ? 60u : 100u; },
      [](uint32_t n) { return n == 12 ? 8000000u : 2000000u; });
  for (uint32_t n = 0; n < 12; ++n) EXPECT_EQ(b[n], a[n]) << n;
  EXPECT_EQ(b[12], a[12] - 2);
  EXPECT_GT(biased.Borrowed(), 0.0);
  // Frame 25 is easier, the hold of six frames is over: the bits return.
  EXPECT_GT(biased.Returned(), 0.0);
  EXPECT_LE(biased.Returned(), biased.Borrowed());
  bool logged = false;
  for (const std::string& l : lines.all)
    logged |= l.find("\t\t\t[ 25], isHigherQpFrm = 1, isLowerQpFrm = 0, overflow = ") == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(flat.Returned(), 0.0);
}

TEST(RateControlLookAhead, SinglePassHasNoWindow) {
  CRateControl rc;
  ASSERT_EQ(rc.Init(TwoPass(0)), kRcOk);
  for (uint32_t n = 0; n < 12; ++n) Pass(rc, 0, n, 100000, n == 10 ? 50 : 3);
  EXPECT_EQ(rc.SliceWindowCount(), 0u);
  EXPECT_EQ(rc.LookAheadBias(), 0);
  // The look-ahead context does not exist: refused, nothing changed.
  RCFrameInfo f{};
  f.rcContext = 1;
  EXPECT_EQ(rc.setRateControlFrameInfo(f), kRcBadParameter);
}

// The bias stays after a frame it moved off the last QP; the bits it
// borrowed (the frame's bits over the bits per frame) return on an easier
// frame, at most a third of the bits expected by then.
TEST(RateControlLookAhead, TheReturnIsAtMostAThirdOfTheExpectedBits) {
  const uint32_t depth = 4, count = 45;
  CRateControl rc;
  ASSERT_EQ(rc.Init(TwoPass(depth)), kRcOk);
  for (uint32_t t = 0; t < count + depth; ++t) {
    if (t < count) Pass(rc, 1, t, 2000000, t == 12 ? 150u : t == 39 ? 60u : 100u);
    if (t < depth) continue;
    const uint32_t n = t - depth;
    Pass(rc, 0, n, n == 12 ? 40000000u : n > 12 ? 0u : 2000000u);
    if (n == 12) {
      EXPECT_EQ(rc.LookAheadBias(), 2);
      EXPECT_DOUBLE_EQ(rc.Borrowed(), 40000000.0 - (60000000.0 + 15) / 30);  // over (B + fps / 2) / fps
    }
    if (n == 38) {
      EXPECT_EQ(rc.Returned(), 0.0);
    } else if (n == 39) {
      EXPECT_NEAR(rc.Returned(), 60000000.0 * 39 / 30 / 3, 1.0);
    }
  }
}
