// The rate control's QP offsets for droppable and hierarchical frames, the
// lowered maximum after repeated VBV resets, and its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rc_test_params.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;

namespace {

struct Lines {
  std::vector<std::string> all;
  bool Has(const std::string& text) const {
    for (const std::string& l : all)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  static void Take(void* user, const char* text) { static_cast<Lines*>(user)->all.push_back(text); }
  static uint32_t Thread(void*) { return 7; }
  RcLogSink Sink(bool verbose = false) { return RcLogSink{&Take, &Thread, this, verbose}; }
};

sCRCInitParams Base(uint32_t fps, uint32_t target, uint32_t bitRate = 10000000) {
  sCRCInitParams p = davev_rc_test::HdParams(bitRate, 0, fps);
  p.targetFrameRate = target;
  return p;
}

struct Step {
  SliceType type;
  uint32_t bits = 200000;
  uint32_t skipped = 0;   // 8x8 blocks the frame skipped
  uint16_t tid = 0, vtid = 0;
  uint32_t dSSD = 0;
  bool flag = false;
};

// One frame as a controller runs it; the complexity sums give 3 per
// macroblock (under the model's threshold of 5).
int Code(CRateControl& rc, uint32_t n, const Step& s) {
  RCFrameInfo f{};
  f.frameNumber = n;
  f.frameType = s.type == kSliceI ? (n ? kRcI : kRcIdr) : s.type == kSliceB ? kRcB : kRcP;
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  rc.setRateControlFrameInfo(f);
  rc.updateTempID(s.tid, s.vtid);
  const int qp = rc.RateControl(1, s.type, n, n, false, false, false, s.flag, s.dSSD);
  sCRCStatPerFrame st{};
  st.bitsFromTranscode = s.bits;
  st.complexityA = 3 * 8160;
  st.counters[0] = s.skipped;
  st.passKind = 1;
  rc.Accumulate(s.type, n, n, st);
  return qp;
}

}  // namespace

// Frames thinned to the target frame rate get the offset of their place in
// the group of r + 1 plus the scale of the frames' measure; the others, and
// the next frames' previous QP, are untouched. The twin has no target.
TEST(RateControlModulation, DroppableOffsetsByGroupPosition) {
  struct Case {
    const char* what;
    uint32_t fps;
    std::vector<int> offsets;  // frame 0 (I) onwards
  } cases[] = {
      {"r = 1: scale 4 halved, no table", 60, {0, 2, 0, 2, 0, 2}},
      {"r = 3: +1, 0, -1 plus 4", 120, {0, 5, 4, 3, 0, 5, 4, 3, 0}},
      {"r = 7: +1 +1 0 0 0 -1 -1 plus 4", 240, {0, 5, 5, 4, 4, 4, 3, 3, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRateControl rc, twin;
    ASSERT_EQ(rc.Init(Base(c.fps, 30)), kRcOk);
    ASSERT_EQ(twin.Init(Base(c.fps, kNoTargetFrameRate)), kRcOk);
    for (uint32_t n = 0; n < c.offsets.size(); ++n) {
      Step s{n == 0 ? kSliceI : kSliceP};
      const int base = Code(twin, n, s);
      EXPECT_EQ(Code(rc, n, s), base + c.offsets[n]) << "frame " << n;
    }
  }
}

TEST(RateControlModulation, DroppableScaleFromTheMeasure) {
  // measure = 4 MBs / (4 MBs - skipped + 1) x trunc(C), C = 3 here.
  struct Case {
    uint32_t skipped;
    int scale;
  } cases[] = {
      {0, 4},             // measure 2
      {32640 - 407, 3},   // 80 x 3 = 240
      {32640 - 271, 2},   // 120 x 3 = 360
      {32640 - 130, 1},   // 249 x 3 = 747
      {32640 - 29, 0},    // 1,088 x 3: no offset
      {0xFFFFFFFF, 0},    // more than the picture has: all skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipped);
    CRateControl rc, twin;
    ASSERT_EQ(rc.Init(Base(120, 30)), kRcOk);
    ASSERT_EQ(twin.Init(Base(120, kNoTargetFrameRate)), kRcOk);
    Lines lines;
    rc.SetLogSink(lines.Sink());
    Step s{kSliceI};
    s.skipped = c.skipped;
    EXPECT_EQ(Code(rc, 0, s), Code(twin, 0, s));
    s.type = kSliceP;
    const int base = Code(twin, 1, s);
    EXPECT_EQ(Code(rc, 1, s), base + (c.scale ? 1 + c.scale : 0));
    EXPECT_EQ(rc.DroppableScale(), c.scale);
    EXPECT_TRUE(lines.Has("Droppable P Measure (previous I): index 1 curr "));
    EXPECT_TRUE(lines.Has("Droppable P QPMOD: F (1 1) QPScaleMeasure "));
    EXPECT_EQ(lines.Has("DroppableIndex 1 QpScaleOffset"), c.scale != 0);
  }
}

TEST(RateControlModulation, NoDroppableOffsetsWithTemporalLayersOrWithoutThinning) {
  sCRCInitParams layered = Base(120, 30);
  layered.temporalLayer[1] = 1;
  sCRCInitParams same = Base(30, 30);
  for (const sCRCInitParams& p : {layered, same}) {
    CRateControl rc, twin;
    ASSERT_EQ(rc.Init(p), kRcOk);
    ASSERT_EQ(twin.Init(Base(p.frameRate, kNoTargetFrameRate)), kRcOk);
    for (uint32_t n = 0; n < 6; ++n) {
      Step s{n == 0 ? kSliceI : kSliceP};
      EXPECT_EQ(Code(rc, n, s), Code(twin, n, s));
    }
  }
}

// Frames of virtual layer 3 get the scale (2 from the start), set again at
// each base-layer frame from the mean distortion of the frames that followed
// a layer-3 frame.
TEST(RateControlModulation, HierarchicalScaleFromTheMeanDistortion) {
  struct Case {
    uint32_t dSSD;  // of the frames after layer-3 frames
    int scale;
  } cases[] = {{1500, 4}, {2000, 3}, {2399, 3}, {2600, 2}, {3100, 1}, {3200, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dSSD);
    sCRCInitParams p = Base(30, kNoTargetFrameRate);
    p.hierarchical[0] = p.hierarchical[1] = 1;
    CRateControl rc, twin;
    ASSERT_EQ(rc.Init(p), kRcOk);
    ASSERT_EQ(twin.Init(Base(30, kNoTargetFrameRate)), kRcOk);
    ASSERT_EQ(rc.getHierarchicalMode(), 3u);
    Lines lines;
    rc.SetLogSink(lines.Sink());
    // I, top layer, base layer (sets the scale), top layer, base layer.
    const Step steps[] = {{kSliceI, 200000, 0, 0, 0},          {kSliceP, 200000, 0, 2, 3, 900},
                          {kSliceP, 200000, 0, 0, 0, c.dSSD}, {kSliceP, 200000, 0, 2, 3, 900},
                          {kSliceP, 200000, 0, 0, 1, c.dSSD}};
    const int expected[] = {0, 2, 0, c.scale, 0};
    for (uint32_t n = 0; n < 5; ++n) {
      const int base = Code(twin, n, steps[n]);
      EXPECT_EQ(Code(rc, n, steps[n]), base + expected[n]) << "frame " << n;
    }
    EXPECT_TRUE(lines.Has("Hierarchical P QPMOD: F (2 2) QPScaleMeasure "));
    EXPECT_TRUE(lines.Has("F (2 2): total_dSSD "));
    EXPECT_TRUE(lines.Has("F (1 1): QpScale: 2\n"));
  }
}

TEST(RateControlModulation, HierarchicalDistortionOfSmallPicturesIsScaledUp) {
  // 960x540: 2,040 MBs, a quarter of 1920x1088: 600 reads as 2,400.
  sCRCInitParams p = Base(30, kNoTargetFrameRate);
  p.width = 960;
  p.height = 540;
  p.hierarchical[0] = p.hierarchical[1] = 1;
  CRateControl rc;
  ASSERT_EQ(rc.Init(p), kRcOk);
  Code(rc, 0, {kSliceI});
  Code(rc, 1, {kSliceP, 20000, 0, 2, 3});
  Code(rc, 2, {kSliceP, 20000, 0, 0, 0, 600});
  EXPECT_EQ(rc.HierarchicalScale(), 2);  // 2,400: below 2,800
}

TEST(RateControlModulation, HierarchicalScaleShrinksNearTheTopAndWithFlaggedFrames) {
  // The scale 4 (dSSD 1000) shrinks as QP + 4 reaches 40, 42 and 44.
  struct Case {
    int base;
    int offset;
  } cases[] = {{30, 4}, {35, 4}, {36, 3}, {37, 3}, {38, 2}, {39, 2}, {40, 1}, {47, 1}, {50, 1}};
  auto modulated = [](int base) {
    const int s = 4;
    const int add = base + s >= 44 ? s / 4 : base + s >= 42 ? s / 2 : base + s >= 40 ? s * 3 / 4 : s;
    return std::min(base + add, 51);
  };
  for (const Case& c : cases) EXPECT_EQ(modulated(c.base), std::min(c.base + c.offset, 51)) << c.base;
  // Through the rate control: a starved stream climbs through the range.
  sCRCInitParams p = Base(30, kNoTargetFrameRate, 300000);
  p.hierarchical[0] = p.hierarchical[1] = 1;
  sCRCInitParams q = p;
  q.hierarchical[0] = q.hierarchical[1] = 0;
  CRateControl rc, twin;
  ASSERT_EQ(rc.Init(p), kRcOk);
  ASSERT_EQ(twin.Init(q), kRcOk);
  Code(rc, 0, {kSliceI, 4000000});
  Code(twin, 0, {kSliceI, 4000000});
  int seen = 0;
  for (uint32_t n = 1; n < 60; ++n) {
    const bool top = n % 2 == 1;
    Step s{kSliceP, 4000000, 0, uint16_t(top ? 2 : 0), uint16_t(top ? 3 : 0), 1000};
    const int base = Code(twin, n, s), qp = Code(rc, n, s);
    if (top && n == 1) {
      EXPECT_EQ(qp, base + 2);  // the starting scale
    } else if (top) {
      EXPECT_EQ(qp, std::min(modulated(base), rc.MaxQp())) << "frame " << n;
      seen |= 1 << std::min(qp - base, 4);
    } else {
      EXPECT_EQ(qp, base);
    }
  }
  EXPECT_EQ(seen & 0x12, 0x12);  // both the full and a shrunk scale were used
  // More than 75% of the frames flagged: no offset.
  CRateControl flagged, plain;
  ASSERT_EQ(flagged.Init(p), kRcOk);
  ASSERT_EQ(plain.Init(q), kRcOk);
  for (uint32_t n = 0; n < 6; ++n) {
    Step s{n ? kSliceP : kSliceI, 200000, 0, uint16_t(n % 2 ? 2 : 0), uint16_t(n % 2 ? 3 : 0), 1000, true};
    EXPECT_EQ(Code(flagged, n, s), Code(plain, n, s)) << n;
  }
}

// Three VBV resets (the average QP at 40 or more while the buffer ratio
// falls by more than 0.03 from one I frame to the next) lower the maximum by
// 4 for P and I frames; a B frame keeps the dynamic maximum.
TEST(RateControlModulation, ThirdVbvResetLowersTheMaximum) {
  CRateControl rc;
  Lines lines;
  rc.SetLogSink(lines.Sink());
  const double B = 100000, fps = 30;
  ASSERT_EQ(rc.Init(Base(30, kNoTargetFrameRate, uint32_t(B))), kRcOk);
  // Each frame's bits steer the buffer's fullness F (over the 2 B sqrt(E)
  // buffer) of the next: 0.5 for 6 s (the QP climbs to the top), then
  // falling by 0.04 per I frame (every 10 frames).
  auto bitsFor = [&](uint32_t next, double f) {
    const double e = next / fps;
    const double want = B * e + f * 2 * B * std::sqrt(e) - rc.VirtualBuffer();
    return uint32_t(want > 0 ? want : 0);
  };
  uint32_t n = 0;
  for (; n < 400 && rc.VbvResetCount() < 3; ++n) {
    const double f = n < 180 ? 0.5 : std::max(0.5 - 0.004 * (n - 180), 0.0);
    Code(rc, n, {n % 10 == 0 ? kSliceI : kSliceP, n == 0 ? 0u : bitsFor(n + 1, f)});
  }
  ASSERT_EQ(rc.VbvResetCount(), 3u);
  EXPECT_TRUE(lines.Has("vbv reset to 0\n"));
  EXPECT_EQ(n % 10, 1u);  // at an I frame
  // Frames on budget: P frames stay at or under 48 - 4.
  for (uint32_t k = 0; k < 4; ++k, ++n) {
    EXPECT_LE(Code(rc, n, {kSliceP, bitsFor(n + 1, 0.0)}), 44) << n;
    EXPECT_EQ(rc.MaxQp(), 44);
  }
  // A heavy frame: the next B frame may go above 44, the P after it not.
  Code(rc, n, {kSliceP, bitsFor(n + 1, 1.0)});
  ++n;
  RCFrameInfo f{};
  f.frameNumber = n;
  f.frameType = kRcB;
  rc.updatePTS(f);
  rc.calcFPSinstantaneous(f);
  rc.setRateControlFrameInfo(f);
  EXPECT_GT(rc.RateControl(0, kSliceB, n, n, false, false, false, false), 44);
  ++n;
  EXPECT_LE(Code(rc, n, {kSliceP, bitsFor(n + 1, 1.0)}), 44);
}

TEST(RateControlLog, EntryExitAndCountLines) {
  CRateControl rc;
  Lines lines;
  rc.SetLogSink(lines.Sink(true));
  ASSERT_EQ(rc.Init(Base(30, kNoTargetFrameRate)), kRcOk);
  Code(rc, 0, {kSliceI});
  EXPECT_EQ(rc.UpdateBits(0, kEngineCavlc, 1234), kRcOk);
  EXPECT_EQ(rc.UpdateBits(9, kEngineTranscode, 99), kRcOk);
  EXPECT_EQ(rc.UpdateBits(0, Engine(5), 1), kRcBadParameter);
  const std::vector<std::string> expected = {
      "+ CRateControl::Init: thread id:7\n",
      "- CRateControl::Init\n",
      "+ CRateControl::setRateControlFrameInfo: thread id:7\n",
      "- CRateControl::setRateControlFrameInfo\n",
      "+ CRateControl::RateControl: thread id:7\n",
      "+ CRateControl::ProcessRateControl rcIndex 0 isSinglePass 1 slice_type 2 eo 0 do 0 mode 1\n",
      "- CRateControl::ProcessRateControl\n",
      "got the qp:00000017\n",
      "- CRateControl::RateControl\n",
      "+ CRateControl::Accumulate: thread id:7\n",
      "- CRateControl::Accumulate\n",
      "+ CRateControl::UpdateBits: thread id:7\n",
      "ProcessUpdateBits idx 0 bitsFromCAVLC 1234\n",
      "- CRateControl::UpdateBits\n",
      "+ CRateControl::UpdateBits: thread id:7\n",
      "ProcessUpdateBits idx 1 bitsFromTranscode 99\n",
      "- CRateControl::UpdateBits\n",
      "+ CRateControl::UpdateBits: thread id:7\n",
      "Wrong engine type = 5!!! \n",
      "- CRateControl::UpdateBits\n",
  };
  EXPECT_EQ(lines.all, expected);
  // Without verbosity the counts are not logged; without a sink nothing is.
  Lines quiet;
  rc.SetLogSink(quiet.Sink(false));
  rc.UpdateBits(1, kEngineCavlc, 5);
  EXPECT_EQ(quiet.all.size(), 2u);
}

// In a hierarchical mode an I frame keeps the last QP when more than 75 %
// of the frames so far carried the frame flag (11 of 11); with 8 of 11 it
// steps down from a climbing stream's last QP as any I frame does.
TEST(RateControlModulation, AnIFrameKeepsTheLastQpWhenMostFramesAreFlagged) {
  for (uint32_t flagged : {11u, 8u, 0u}) {
    SCOPED_TRACE(flagged);
    sCRCInitParams p = Base(30, kNoTargetFrameRate);
    p.hierarchical[0] = p.hierarchical[1] = 1;
    CRateControl rc;
    ASSERT_EQ(rc.Init(p), kRcOk);
    ASSERT_EQ(rc.getHierarchicalMode(), 3u);
    int last = 0, qp = 0;
    for (uint32_t n = 0; n <= 10; ++n) {
      Step s{n == 0 || n == 10 ? kSliceI : kSliceP};
      s.flag = n < flagged;
      s.bits = 3000000;
      last = qp;
      qp = Code(rc, n, s);
    }
    EXPECT_EQ(last, 40);
    EXPECT_EQ(qp, flagged == 11 ? 40 : 37);
  }
}

// A buffer ratio of 1.6 or more at an I frame clears the VBV-reset count:
// the fullness held at 0.7 (a ratio of about 1.7) for two I frames after
// the first reset, then falling again, needs three resets more.
TEST(RateControlModulation, ABufferRatioOfOnePointSixClearsTheVbvResetCount) {
  const double B = 100000, fps = 30;
  for (bool refill : {false, true}) {
    SCOPED_TRACE(refill);
    CRateControl rc;
    ASSERT_EQ(rc.Init(Base(30, kNoTargetFrameRate, uint32_t(B))), kRcOk);
    auto bitsFor = [&](uint32_t next, double f) {
      const double e = next / fps;
      const double want = B * e + f * 2 * B * std::sqrt(e) - rc.VirtualBuffer();
      return uint32_t(want > 0 ? want : 0);
    };
    uint32_t refilled = 0, k = 0;
    bool cleared = false;
    for (uint32_t n = 0; n < 600 && rc.VbvResetCount() < 3; ++n) {
      double f = n < 180 ? 0.5 : std::max(0.5 - 0.004 * (n - 180 - k), 0.0);
      if (refill && rc.VbvResetCount() == 1 && refilled < 20) {
        f = 0.7;
        ++refilled;
        k = n - 180 + 1;
      }
      Code(rc, n, {n % 10 == 0 ? kSliceI : kSliceP, n == 0 ? 0u : bitsFor(n + 1, f)});
      cleared |= refilled == 20 && rc.VbvResetCount() == 0;
    }
    EXPECT_EQ(rc.VbvResetCount(), 3u);
    EXPECT_EQ(cleared, refill);
  }
}

// With the maximum's clamp the maximum rises above the configured 40 by
// one for every 5 % of buffer ratio above 1.6: at a ratio of about 1.73,
// 42.
TEST(RateControlModulation, TheMaximumRisesWithTheBufferRatioAboveOnePointSix) {
  const double B = 100000, fps = 30;
  CRateControl rc;
  sCRCInitParams p = Base(30, kNoTargetFrameRate, uint32_t(B));
  p.maxQp = 40;
  ASSERT_EQ(rc.Init(p), kRcOk);
  auto bitsFor = [&](uint32_t next, double f) {
    const double e = next / fps;
    const double want = B * e + f * 2 * B * std::sqrt(e) - rc.VirtualBuffer();
    return uint32_t(want > 0 ? want : 0);
  };
  for (uint32_t n = 0; n < 60; ++n) Code(rc, n, {n % 10 == 0 ? kSliceI : kSliceP, n == 0 ? 0u : bitsFor(n + 1, 0.725)});
  EXPECT_EQ(rc.MaxQp(), 42);
}
