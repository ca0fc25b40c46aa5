#include "videoencoder/frame_type.h"

#include <gtest/gtest.h>

#include <vector>

using namespace davev_rc;

namespace {

sCFrameTypeInitParams Params() {
  sCFrameTypeInitParams p{};
  p.keyInterval = kDeriveInterval;
  p.keyIsIdr = 1;
  p.frameRate = kUnknownRate;
  p.refreshRate = kUnknownRate;
  return p;
}

RCFrameInfo At(uint32_t n, uint32_t scale = 0, uint64_t pts = 0, uint32_t forced = 0) {
  RCFrameInfo f{};
  f.frameNumber = n;
  f.timeScale = scale;
  f.pts = pts;
  f.forcedType = forced;
  return f;
}

std::vector<uint32_t> Types(CFrameType& d, uint32_t count, uint32_t forcedAt = ~0u, uint32_t forced = 2) {
  std::vector<uint32_t> out;
  for (uint32_t n = 0; n < count; ++n) {
    RCFrameInfo f = At(n, 0, 0, n == forcedAt ? forced : 0);
    out.push_back(d.FrameType(&f, nullptr).type);
  }
  return out;
}

constexpr uint32_t I = kFrameI, P = kFrameP, B = kFrameB, R = kFrameIdr;

}  // namespace

TEST(FrameType, KeyFramesAndBRunsInSubmissionOrder) {
  struct Case {
    const char* what;
    uint32_t keyInterval, bFrames, lowDelayB, keyIsIdr, forcedAt, forced;
    std::vector<uint32_t> types;
  } cases[] = {
      {"two B frames, no key interval", kDeriveInterval, 2, 0, 1, ~0u, 0, {R, B, B, P, B, B, P, B, B, P}},
      {"low-delay B", 6, 0, 1, 1, ~0u, 0, {R, P, B, B, B, B, R, P, B, B}},
      {"P only, key every 4 (the IDR interval too)", 4, 0, 0, 0, ~0u, 0, {R, P, P, P, R, P, P, P, R, P}},
      {"forced IDR restarts the interval", 4, 0, 0, 1, 2, 2, {R, P, R, P, P, P, R, P, P, P}},
      {"forced key frame: an I", kDeriveInterval, 0, 0, 0, 3, 1, {R, P, P, I, P, P}},
      {"a B run closed by a P before the IDR", 6, 2, 0, 1, ~0u, 0, {R, B, B, P, B, B, P, R, B, B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sCFrameTypeInitParams p = Params();
    p.keyInterval = c.keyInterval;
    p.bFrames = c.bFrames;
    p.lowDelayB = c.lowDelayB;
    p.keyIsIdr = uint8_t(c.keyIsIdr);
    CFrameType d;
    ASSERT_EQ(d.init(p), kRcOk);
    EXPECT_EQ(Types(d, uint32_t(c.types.size()), c.forcedAt, c.forced), c.types);
  }
}

TEST(FrameType, TimeScaleChangeKeepsKeyInstants) {
  sCFrameTypeInitParams p = Params();
  p.keyIntervalTime = 10000;  // 1 s
  CFrameType d;
  ASSERT_EQ(d.init(p), kRcOk);
  std::vector<uint32_t> keys;
  for (uint32_t n = 0; n < 100; ++n) {
    // 30 fps: 90 kHz stamps, then a time scale of 30 from frame 45 on.
    RCFrameInfo f = n < 45 ? At(n, 90000, uint64_t(n) * 3000) : At(n, 30, n);
    if (IsIntra(d.FrameType(&f, nullptr).type)) keys.push_back(n);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{0, 30, 60, 90}));
}

TEST(FrameType, HierarchicalGroupByPosition) {
  sCFrameTypeInitParams p = Params();
  p.grouping = 2;
  p.level = 2;
  p.refBCount = 0;
  p.frameRate = 30;
  p.keyIsIdr = 0;
  CFrameType d;
  ASSERT_EQ(d.init(p), kRcOk);
  RCFrameInfo first = At(0, 90000, 90000);
  EXPECT_EQ(d.FrameType(&first, nullptr).type, uint32_t(R));
  struct Want {
    uint32_t type;
    uint16_t a, b;
  } want[] = {{P, 2, 3}, {P, 1, 2}, {P, 2, 3}, {P, 0, 0}};
  for (uint32_t n = 1; n <= 4; ++n) {
    RCFrameInfo f = At(n, 90000, 90000 + uint64_t(n) * 3000);
    const FrameTypeResult r = d.FrameType(&f, nullptr);
    EXPECT_EQ(r.type, want[n - 1].type) << n;
    EXPECT_EQ(r.layerA, want[n - 1].a) << n;
    EXPECT_EQ(r.layerB, want[n - 1].b) << n;
    EXPECT_EQ(f.position, n);
  }
  // A stamp that does not advance the position: untimed from now on.
  RCFrameInfo stalled = At(5, 90000, 90000 + 4 * 3000);
  d.FrameType(&stalled, nullptr);
  EXPECT_EQ(stalled.position, 5u);
  RCFrameInfo later = At(6, 90000, 90000 + 20 * 3000);
  d.FrameType(&later, nullptr);
  EXPECT_EQ(later.position, 6u);  // by count, not by the stamp's 20
}

TEST(FrameType, GroupsOfEightWithBFrames) {
  sCFrameTypeInitParams p = Params();
  p.grouping = 1;
  p.level = 3;
  p.frameRate = 30;
  p.keyIsIdr = 0;
  CFrameType d;
  ASSERT_EQ(d.init(p), kRcOk);
  std::vector<uint32_t> types;
  for (uint32_t n = 0; n < 9; ++n) {
    RCFrameInfo f = At(n, 90000, 3000 + uint64_t(n) * 3000);
    types.push_back(d.FrameType(&f, nullptr).type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{R, B, P, B, P, B, P, B, P}));
}

// Parameters and frames as the host gives them.
TEST(FrameType, MalformedInputGetsAStatusOrAnUntimedFrame) {
  CFrameType d;
  sCFrameTypeInitParams p = Params();
  p.grouping = 4;
  EXPECT_EQ(d.init(p), kRcBadParameter);
  p = Params();
  p.level = 4;
  EXPECT_EQ(d.init(p), kRcBadParameter);
  uint32_t gop = 7;
  EXPECT_EQ(d.FrameType(nullptr, &gop).type, uint32_t(kFrameNone));
  // Unknown or zero rates and zero durations are never divided by.
  for (uint32_t rate : {0u, kUnknownRate}) {
    for (uint32_t grouping : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(grouping);
      p = Params();
      p.keyIntervalTime = 20000;
      p.keyIsIdr = 0;
      p.frameRate = rate;
      p.refreshRate = rate;
      p.grouping = grouping;
      p.level = 3;
      ASSERT_EQ(d.init(p), kRcOk);
      d.UpdateFpsAndDuration(0.0f, 0.0f);
      for (uint32_t n = 0; n < 20; ++n) {
        RCFrameInfo f = At(n, n % 3 ? 90000 : 0, n % 5 ? uint64_t(n) * 3000 : 0);
        const FrameTypeResult r = d.FrameType(&f, &gop);
        EXPECT_NE(r.type, uint32_t(kFrameNone));
        EXPECT_LE(r.layerA, 3);
      }
    }
  }
}

TEST(FrameType, EachDeciderKeepsItsOwnPNextFlag) {
  sCFrameTypeInitParams p = Params();
  p.lowDelayB = 1;
  p.keyInterval = 3;
  CFrameType a, b;
  ASSERT_EQ(a.init(p), kRcOk);
  p.keyInterval = kDeriveInterval;
  ASSERT_EQ(b.init(p), kRcOk);
  std::vector<uint32_t> bt;
  for (uint32_t n = 0; n < 6; ++n) {
    RCFrameInfo fa = At(n), fb = At(n);
    a.FrameType(&fa, nullptr);  // key frames at 3 (and would set a shared flag)
    bt.push_back(b.FrameType(&fb, nullptr).type);
  }
  EXPECT_EQ(bt, (std::vector<uint32_t>{R, P, B, B, B, B}));
}

TEST(FrameType, OneRuleForIntraAndKeyAcrossTypeSets) {
  EXPECT_TRUE(IsIntra(kFrameI));
  EXPECT_TRUE(IsIntra(kFrameIdr));
  EXPECT_FALSE(IsIntra(kFrameRefB));
  EXPECT_TRUE(IsKey(kFrameIdr));
  EXPECT_FALSE(IsKey(kFrameI));
  EXPECT_EQ(ToRcFrameType(kFrameI), uint32_t(kRcI));
  EXPECT_EQ(ToRcFrameType(kFrameIdr), uint32_t(kRcIdr));
  EXPECT_EQ(ToRcFrameType(kFrameRefB), uint32_t(kRcB));
  EXPECT_EQ(ToRcFrameType(kFrameP), uint32_t(kRcP));
}
