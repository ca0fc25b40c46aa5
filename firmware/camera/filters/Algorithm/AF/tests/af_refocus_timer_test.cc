// The refocus timer's windows on virtual time and the pair's mirrored
// refocus requests.
#include <gtest/gtest.h>

#include <cstdint>

#include "camera/af_refocus_timer.h"

TEST(AFRefocusTimer, TheWindows) {
  struct Case {
    uint32_t channel, type;
    bool pending;
    uint64_t quiet, fires;  // the last microsecond it holds, the first it fires
  } const cases[] = {
      {0, 0, false, 1000000, 1000001}, {0, 0, true, 1500000, 1500001}, {0, 1, false, 2500000, 2500001},
      {0, 2, false, 2500000, 2500001}, {1, 1, true, 500000, 500001},   {0, 1, true, 1500000, 1500001},
      {1, 2, true, 500000, 500001},    {1, 0, true, 1500000, 1500001}, {2, 7, false, ~0ull, ~0ull},
  };
  for (auto const& c : cases) {
    for (uint64_t t : {uint64_t{0}, uint64_t{500000}, c.quiet})
      EXPECT_FALSE(AFRefocusTimerFires(t, c.channel, c.type, c.pending)) << c.channel << c.type << c.pending << " " << t;
    if (c.fires != ~0ull) {
      EXPECT_TRUE(AFRefocusTimerFires(c.fires, c.channel, c.type, c.pending)) << c.type;
    }
  }
}

TEST(AFRefocusTimer, FiresOnVirtualTimeAfterPhaseDetectionLosesFocus) {
  struct Case {
    uint32_t channel, type;
    uint8_t pending;
    uint64_t window;  // the fire falls in (window, window + one frame]
  } const cases[] = {
      {1, 1, 1, 500000}, {0, 0, 0, 1000000}, {0, 0, 1, 1500000}, {0, 1, 0, 2500000},
  };
  uint64_t const frameUs = 33333;
  for (auto const& c : cases) {
    CAFRefocusTimer timer;
    sAFRefocusTimerInput in;
    in.channel = c.channel, in.focusNowType = c.type, in.cafEnabled = true;
    in.now = 6ull * 1000000;  // virtual time: 1 s
    in.prevPdafConfident = true;  // confident last frame, not now
    uint8_t pending = c.pending;
    timer.MaybeStart(in, pending != 0);
    ASSERT_EQ(timer.active, 1);
    uint64_t const start = in.now;
    in.prevPdafConfident = false;
    uint64_t firedAt = 0;
    for (int f = 1; f < 200 && !firedAt; ++f) {
      in.now = start + 6ull * frameUs * f;
      if (timer.Check(in, pending)) firedAt = (in.now - start) / 6;
    }
    EXPECT_GT(firedAt, c.window) << c.channel << c.type;
    EXPECT_LE(firedAt, c.window + frameUs) << c.channel << c.type;
    EXPECT_EQ(timer.active, 0);
    EXPECT_EQ(pending, 0);
  }
}

TEST(AFRefocusTimer, StartsAndStops) {
  sAFRefocusTimerInput in;
  in.cafEnabled = true;
  in.now = 600;
  CAFRefocusTimer t;
  t.MaybeStart(in, false);  // nothing lost, nothing pending
  EXPECT_EQ(t.active, 0);
  in.pdafStatus = 1, in.prevPdafStatus = 2;  // from searching to found is not a loss
  in.prevPdafFlag2 = true;
  t.MaybeStart(in, false);
  EXPECT_EQ(t.active, 0);
  in.prevPdafFlag2 = false;
  in.refocusByte = true;  // a focus-now refocus in flight holds it
  t.MaybeStart(in, false);
  EXPECT_EQ(t.active, 0);
  in.refocusByte = false;
  t.MaybeStart(in, false);
  ASSERT_EQ(t.active, 1);
  in.now = 6000;
  t.MaybeStart(in, false);  // already running: the start is kept
  EXPECT_EQ(t.startTime, 600u);
  // A firing window with the refocus byte set does not fire.
  in.now = 600 + 6ull * 1000001, in.refocusByte = true;
  uint8_t pending = 0;
  EXPECT_FALSE(t.Check(in, pending));
  EXPECT_EQ(t.active, 1);
  // Stops: a refocus asked for anyway, a status above 1, confident with nothing pending.
  struct Stop {
    bool request;
    uint32_t status;
    bool confident;
    uint8_t pending;
    bool stops;
  } const stops[] = {{true, 1, false, 1, true},  {false, 2, false, 1, true}, {false, 1, true, 0, true},
                     {false, 1, true, 1, false}, {false, 0, false, 0, false}};
  for (auto const& s : stops) {
    CAFRefocusTimer u;
    u.active = 1;
    sAFRefocusTimerInput v;
    v.pdafStatus = s.status, v.pdafConfident = s.confident;
    uint8_t p = s.pending;
    u.MaybeStop(v, s.request, p);
    EXPECT_EQ(u.active == 0, s.stops) << s.request << s.status << s.confident;
    if (s.stops) {
      EXPECT_EQ(p, 0);
    }
  }
}

TEST(AFPairRequests, ThePartnerMirrorsTheRequest) {
  struct Case {
    bool pair;
    uint32_t behavior;
    bool request;
    sAFPairBytes self, partner;
    sAFPairBytes selfAfter, partnerAfter;
  } const cases[] = {
      {true, 1, true, {}, {}, {}, {1, 0}},                   // mirrored
      {true, 1, false, {}, {1, 0}, {}, {0, 1}},              // the partner's earlier request becomes pending
      {true, 1, true, {}, {1, 0}, {}, {1, 1}},               // and a new one is mirrored again
      {true, 0, true, {}, {1, 1}, {}, {0, 0}},               // behaviour 0: none
      {true, 2, true, {}, {0, 1}, {}, {0, 0}},               // any other behaviour: none
      {false, 1, true, {1, 1}, {1, 0}, {0, 0}, {1, 0}},      // no pair focus: own bytes cleared only
  };
  for (auto const& c : cases) {
    sAFPairBytes self = c.self, partner = c.partner;
    AFMirrorPairRequest(c.pair, c.behavior, c.request, self, partner);
    EXPECT_EQ(self.request, c.selfAfter.request);
    EXPECT_EQ(self.pending, c.selfAfter.pending);
    EXPECT_EQ(partner.request, c.partnerAfter.request) << c.pair << c.behavior << c.request;
    EXPECT_EQ(partner.pending, c.partnerAfter.pending) << c.pair << c.behavior << c.request;
  }
}
