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
      // The key frame held back a frame by the closing P keeps the
      // interval's count: the next one is due 4 after the one it replaced.
      {"a delayed key frame keeps the count", 4, 1, 0, 1, ~0u, 0, {R, B, P, B, P, R, B, P, R, B}},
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

namespace {

struct Decided {
  uint32_t type;
  uint16_t a, b;
  bool refresh;
  uint32_t position;
  bool operator==(const Decided& o) const {
    return type == o.type && a == o.a && b == o.b && refresh == o.refresh && position == o.position;
  }
};

std::ostream& operator<<(std::ostream& os, const Decided& d) {
  return os << "{" << d.type << ", " << d.a << ", " << d.b << ", " << d.refresh << ", " << d.position << "}";
}

Decided Decide(CFrameType& d, RCFrameInfo f) {
  const FrameTypeResult r = d.FrameType(&f, nullptr);
  return {r.type, r.layerA, r.layerB, r.refresh, f.position};
}

// A grouped decider at 30 frames a second (unknown: kUnknownRate) and 90
// kHz stamps from 90,000 on.
sCFrameTypeInitParams Grouped(uint32_t grouping, uint32_t level, uint32_t refB, uint32_t rate = 30) {
  sCFrameTypeInitParams p = Params();
  p.grouping = grouping;
  p.level = level;
  p.refBCount = refB;
  p.frameRate = rate;
  p.keyIsIdr = 0;
  return p;
}
uint64_t Stamp(uint32_t position) { return 90000 + uint64_t(position) * 3000; }

constexpr uint32_t RB = kFrameRefB;

}  // namespace

// Timed frames of a group of eight by their place p in it: odd places B
// (P in mode 2), 0 and 4 P, 2 and 6 reference B in mode 3, or with level 1
// and a reference-B count, or with another level and a count above 1;
// layer A from the level's table, layer B from its own.
TEST(FrameType, TimedGroupPlacesGiveTheirTypesAndLayers) {
  const struct {
    const char* what;
    uint32_t grouping, level, refB;
    std::vector<uint32_t> types;  // places 1 to 8
    std::vector<uint16_t> a;
  } cases[] = {
      {"mode 3", 3, 3, 0, {B, RB, B, P, B, RB, B, P}, {3, 2, 3, 1, 3, 2, 3, 0}},
      {"mode 1, level 1, one reference B", 1, 1, 1, {B, RB, B, P, B, RB, B, P}, {1, 0, 1, 0, 1, 0, 1, 0}},
      {"mode 1, level 1, none", 1, 1, 0, {B, P, B, P, B, P, B, P}, {1, 0, 1, 0, 1, 0, 1, 0}},
      {"mode 1, level 2, one", 1, 2, 1, {B, P, B, P, B, P, B, P}, {2, 1, 2, 0, 2, 1, 2, 0}},
      {"mode 1, level 2, two", 1, 2, 2, {B, RB, B, P, B, RB, B, P}, {2, 1, 2, 0, 2, 1, 2, 0}},
      {"mode 2, level 3, two", 2, 3, 2, {P, RB, P, P, P, RB, P, P}, {3, 2, 3, 1, 3, 2, 3, 0}},
  };
  const uint16_t layerB[8] = {3, 2, 3, 1, 3, 2, 3, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFrameType d;
    ASSERT_EQ(d.init(Grouped(c.grouping, c.level, c.refB)), kRcOk);
    ASSERT_EQ(Decide(d, At(0, 90000, Stamp(0))).type, uint32_t(R));
    for (uint32_t n = 1; n <= 8; ++n) {
      const Decided got = Decide(d, At(n, 90000, Stamp(n)));
      EXPECT_EQ(got, (Decided{c.types[n - 1], c.a[n - 1], layerB[n - 1], false, n})) << n;
    }
  }
}

// A timed frame past the next one: a P that moves the anchor by whole
// groups of four, its layers from p's bit 2 (both 0 more than two groups
// on); the frame after it takes its place again.
TEST(FrameType, ATimedGapGivesAPAtTheNextGroupOfFour) {
  CFrameType d;
  ASSERT_EQ(d.init(Grouped(1, 3, 0)), kRcOk);
  Decide(d, At(0, 90000, Stamp(0)));
  EXPECT_EQ(Decide(d, At(1, 90000, Stamp(1))), (Decided{B, 3, 3, false, 1}));
  EXPECT_EQ(Decide(d, At(2, 90000, Stamp(6))), (Decided{P, 1, 1, false, 6}));  // anchor 4; p 6 & 4
  EXPECT_EQ(Decide(d, At(3, 90000, Stamp(7))), (Decided{B, 3, 3, false, 7}));
  EXPECT_EQ(Decide(d, At(4, 90000, Stamp(21))), (Decided{P, 0, 0, false, 21}));  // (21 - 4) / 4 = 4 groups
  // Within the anchor's group a gap is typed by its place.
  EXPECT_EQ(Decide(d, At(5, 90000, Stamp(23))), (Decided{B, 3, 3, false, 23}));
  // A P at place 0 is the anchor: three groups on, at place 4, both layers 0.
  CFrameType e;
  ASSERT_EQ(e.init(Grouped(1, 3, 0)), kRcOk);
  for (uint32_t n = 0; n <= 8; ++n) Decide(e, At(n, 90000, Stamp(n)));
  EXPECT_EQ(Decide(e, At(9, 90000, Stamp(20))), (Decided{P, 0, 0, false, 20}));
}

// Key frames of IDR streams in groups: the first due key frame is a
// refresh P (layers from p' = 4 when p's bit 2 is clear, else 0), the
// next one the IDR at position 0; with the transition to P only a mode 1
// stream continues as mode 2 (odd places P, no reference B). Timed and
// untimed alike, the untimed refresh P's layer A 1 where the level's
// table at p' is not 0.
TEST(FrameType, GroupedKeyFramesRefreshFirstAndMayTurnToPOnly) {
  const struct {
    const char* what;
    uint32_t rate, keyInterval;
    bool pOnly;
    std::vector<Decided> frames;  // from frame 1
  } cases[] = {
      {"timed, key every 8",
       30,
       8,
       false,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {B, 3, 3, false, 3}, {P, 1, 1, false, 4}, {B, 3, 3, false, 5},
        {RB, 2, 2, false, 6}, {P, 0, 0, true, 7}, {R, 0, 0, false, 0}, {B, 3, 3, false, 1}}},
      {"timed, key every 4",
       30,
       4,
       false,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {P, 1, 1, true, 3}, {R, 0, 0, false, 0}}},
      {"timed, then P only",
       30,
       8,
       true,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {B, 3, 3, false, 3}, {P, 1, 1, false, 4}, {B, 3, 3, false, 5},
        {RB, 2, 2, false, 6}, {P, 0, 0, true, 7}, {R, 0, 0, false, 0}, {P, 3, 3, false, 1}, {P, 2, 2, false, 2}}},
      {"untimed, key every 4",
       kUnknownRate,
       4,
       false,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {P, 1, 1, true, 3}, {R, 0, 0, false, 0}, {B, 3, 3, false, 1}}},
      {"untimed, key every 8",
       kUnknownRate,
       8,
       false,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {B, 3, 3, false, 3}, {P, 1, 1, false, 4}, {B, 3, 3, false, 5},
        {RB, 2, 2, false, 6}, {P, 0, 0, true, 7}, {R, 0, 0, false, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sCFrameTypeInitParams p = Grouped(1, 3, 2, c.rate);
    p.keyIsIdr = 1;
    p.keyInterval = c.keyInterval;
    CFrameType d;
    ASSERT_EQ(d.init(p), kRcOk);
    ASSERT_EQ(Decide(d, At(0, 90000, Stamp(0))).type, uint32_t(R));
    d.SetTransitionToPOnly(c.pOnly);
    for (uint32_t k = 0; k < c.frames.size(); ++k)
      EXPECT_EQ(Decide(d, At(k + 1, 90000, Stamp(k + 1))), c.frames[k]) << k + 1;
  }
}

// Untimed grouped frames: by place, with layers by the place's kind when
// the frame has a stamp and a time scale, else layer A 0 and layer B from
// its table; with a refresh rate a refresh P (layers 0, the place back to
// 0) each period of ticks.
TEST(FrameType, UntimedGroupsAndThePeriodicRefresh) {
  const struct {
    const char* what;
    uint32_t grouping, level, refresh, scale;
    std::vector<Decided> frames;
  } cases[] = {
      {"mode 1 with stamps",
       1,
       3,
       kUnknownRate,
       90000,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {B, 3, 3, false, 3}, {P, 1, 1, false, 4}}},
      {"mode 1 without stamps",
       1,
       3,
       kUnknownRate,
       0,
       {{B, 0, 3, false, 1}, {RB, 0, 2, false, 2}, {B, 0, 3, false, 3}, {P, 0, 1, false, 4}}},
      {"mode 2, level 1", 2, 1, kUnknownRate, 90000, {{P, 1, 3, false, 1}, {P, 1, 1, false, 2}, {P, 1, 3, false, 3}}},
      {"mode 2, level 0: one place", 2, 0, kUnknownRate, 90000, {{P, 0, 1, false, 1}, {P, 0, 1, false, 2}}},
      {"a refresh each 4 frames' ticks",
       1,
       3,
       30 / 4 + 1,  // 8 a second: every 11,250 ticks
       90000,
       {{B, 3, 3, false, 1}, {RB, 2, 2, false, 2}, {B, 3, 3, false, 3}, {P, 0, 0, true, 4}, {B, 3, 3, false, 5},
        {RB, 2, 2, false, 6}, {B, 3, 3, false, 7}, {P, 0, 0, true, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sCFrameTypeInitParams p = Grouped(c.grouping, c.level, 0, kUnknownRate);
    p.refreshRate = c.refresh;
    CFrameType d;
    ASSERT_EQ(d.init(p), kRcOk);
    ASSERT_EQ(Decide(d, At(0, c.scale, c.scale ? Stamp(0) : 0)).type, uint32_t(R));
    for (uint32_t k = 0; k < c.frames.size(); ++k) {
      const uint32_t n = k + 1;
      EXPECT_EQ(Decide(d, At(n, c.scale, c.scale ? Stamp(n) : 0)), c.frames[k]) << n;
    }
  }
}

// The two sequence states are kept apart: frames of the second do not
// move the first's B countdown. The low-delay-B word comes back with every
// call, a frame or none.
TEST(FrameType, TheSecondSequenceStateKeepsItsOwnCountAndTheModeWordComesBack) {
  sCFrameTypeInitParams p = Params();
  p.bFrames = 2;
  p.lowDelayB = 5;
  CFrameType d;
  ASSERT_EQ(d.init(p), kRcOk);
  std::vector<uint32_t> first, second;
  uint32_t gop = 0;
  for (uint32_t n = 0; n < 4; ++n) {
    RCFrameInfo f = At(n);
    d.SelectSequence(0);
    first.push_back(d.FrameType(&f, &gop).type);
    EXPECT_EQ(gop, 5u);
    if (n == 0) continue;
    d.SelectSequence(1);
    RCFrameInfo g = At(n);
    second.push_back(d.FrameType(&g, nullptr).type);
  }
  EXPECT_EQ(first, (std::vector<uint32_t>{R, B, B, P}));
  // The second state was never started by a frame 0: its countdown starts
  // at 0, so its first frame is a P and its own run of two B follows.
  EXPECT_EQ(second, (std::vector<uint32_t>{P, B, B}));
  gop = 0;
  d.FrameType(nullptr, &gop);
  EXPECT_EQ(gop, 5u);
}

// Key frames by time in frames derived from the interval (key frames not
// IDR, frame interval 0xFFFFFFFF): the tolerance snaps to 4m + 1 frames
// less half a frame; at 30 frames a second and a 1 s interval, m = 8, so
// the first key frame comes 33 frames on, and the next by the interval's
// exact ticks after the first's instant.
TEST(FrameType, ADerivedIntervalSnapsTheKeyTolerance) {
  sCFrameTypeInitParams p = Params();
  p.keyIsIdr = 0;
  p.keyIntervalTime = 10000;
  p.frameRate = 30;
  CFrameType d;
  ASSERT_EQ(d.init(p), kRcOk);
  std::vector<uint32_t> keys;
  for (uint32_t n = 0; n < 100; ++n) {
    RCFrameInfo f = At(n, 90000, uint64_t(n) * 3000 + 1);
    if (IsIntra(d.FrameType(&f, nullptr).type)) keys.push_back(n);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{0, 33, 63, 93}));
  // The tolerance is 33 frames less half a frame: 97,500 ticks.
  for (const auto& [after, key] : {std::pair{97499u, false}, std::pair{97500u, true}}) {
    CFrameType e;
    ASSERT_EQ(e.init(p), kRcOk);
    RCFrameInfo first = At(0, 90000, 1), next = At(1, 90000, 1 + uint64_t(after));
    e.FrameType(&first, nullptr);
    EXPECT_EQ(IsIntra(e.FrameType(&next, nullptr).type), key) << after;
  }
}

// An interval of years: m reaches 2^30 (4m + 1 past 32 bits) or far beyond
// a 32-bit count; the snapped tolerance stays years long and no key frame
// follows the first.
TEST(FrameType, ALongDerivedIntervalKeepsItsLength) {
  for (uint64_t interval : {uint64_t(1432372000000), uint64_t(100000000000000)}) {
    SCOPED_TRACE(interval);
    sCFrameTypeInitParams p = Params();
    p.keyIsIdr = 0;
    p.keyIntervalTime = interval;
    p.frameRate = 30;
    CFrameType d;
    ASSERT_EQ(d.init(p), kRcOk);
    RCFrameInfo first = At(0, 90000, 1);
    EXPECT_EQ(d.FrameType(&first, nullptr).type, uint32_t(kFrameIdr));
    for (uint32_t n = 1; n < 100; ++n) {
      RCFrameInfo f = At(n, 90000, uint64_t(n) * 3000 + 1);
      ASSERT_FALSE(IsIntra(d.FrameType(&f, nullptr).type)) << n;
    }
  }
}
