// The motion history: nothing before the first sample, the search by time
// stamp (exact, between two samples, too old, too new unless allowed, the
// newest for 0), gravity and attitude interpolated, the readable window
// after the ring wraps, samples that are not attitude samples, and the
// presence states of each type.
#include "camera/motion_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

sMotionDataMeta Sample(uint64_t ts, float gx, uint32_t kind = 2) {
  sMotionDataMeta m;
  std::memset(&m, 0, sizeof m);
  m.timeStamp = ts;
  m.kind = kind;
  m.gravity = {gx, 2 * gx, 0};
  m.attitude = {1, 0, 0, 0};
  return m;
}

TEST(CameraMotionService, SamplesByTimeStampAndTheReadableWindow) {
  KernelHarness h;
  h.Run([] {
    CMotionService m;
    uint64_t index = 0, lo = 0, hi = 0;
    bool beyond = false;
    _sVector3d g{};
    EXPECT_FALSE(m.GetLatestIndex(index));
    EXPECT_EQ(m.GetIndexByTs(100, lo, hi, beyond), -1);
    EXPECT_EQ(m.GetGravityByTs(0, &g, true), -1);

    // One sample: its own time stamp only.
    sMotionDataMeta s = Sample(100, 1);
    m.AddMotionData(&s);
    EXPECT_EQ(m.GetIndexByTs(100, lo, hi, beyond), 0);
    EXPECT_EQ(m.GetIndexByTs(150, lo, hi, beyond), -1);
    beyond = true;
    EXPECT_EQ(m.GetIndexByTs(150, lo, hi, beyond), -1);

    for (uint64_t k = 1; k < 10; ++k) {
      s = Sample(100 + 10 * k, static_cast<float>(k + 1));
      m.AddMotionData(&s);
    }
    // Halfway between 120 (3) and 130 (4): the mean.
    ASSERT_EQ(m.GetGravityByTs(125, &g, false), 0);
    EXPECT_FLOAT_EQ(g.x, 3.5f);
    EXPECT_FLOAT_EQ(g.y, 7.0f);
    ASSERT_EQ(m.GetGravityByTs(0, &g, false), 0);  // the newest
    EXPECT_FLOAT_EQ(g.x, 10.0f);
    EXPECT_EQ(m.GetGravityByTs(50, &g, false), -1);   // older than the history
    EXPECT_EQ(m.GetGravityByTs(500, &g, false), -1);  // newer, not allowed
    g = {};
    ASSERT_EQ(m.GetGravityByTs(500, &g, true), 0);  // allowed: the newest as it is
    EXPECT_FLOAT_EQ(g.x, 10.0f);
    beyond = true;
    EXPECT_EQ(m.GetIndexByTs(500, lo, hi, beyond), 0);
    EXPECT_TRUE(beyond);
    EXPECT_EQ(hi, 0u);
    beyond = false;
    EXPECT_EQ(m.GetIndexByTs(130, lo, hi, beyond), 0);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 3u);
    _sQuaternion q{};
    ASSERT_EQ(m.GetQuaternionByTs(125, &q, false), 0);
    EXPECT_NEAR(q.w, 1.0, 1e-9);

    // A sample that is not an attitude sample breaks the searches over it.
    CMotionService bad;
    for (uint64_t k = 0; k < 9; ++k) {
      s = Sample(10 * (k + 1), 1, k == 4 ? 1 : 2);
      bad.AddMotionData(&s);
    }
    EXPECT_EQ(bad.GetIndexByTs(48, lo, hi, beyond), -1);
    EXPECT_EQ(bad.GetRawMotionDataByIndex(4), nullptr);
    EXPECT_NE(bad.GetRawMotionDataByIndex(5), nullptr);

    // 1024 appends: count 1022, only the newest 1003 readable.
    CMotionService ring;
    for (uint64_t k = 0; k < 1024; ++k) {
      s = Sample(1000 + k, static_cast<float>(k));
      ring.AddMotionData(&s);
    }
    EXPECT_EQ(ring.Count(), 1022u);
    EXPECT_EQ(ring.GetRawMotionDataByIndex(1024 - 1003 - 1), nullptr);
    EXPECT_NE(ring.GetRawMotionDataByIndex(1024 - 1003), nullptr);
    EXPECT_EQ(ring.GetRawMotionDataByIndex(1024), nullptr);
    EXPECT_EQ(ring.GetIndexByTs(1000 + 10, lo, hi, beyond), -1);  // outside the window
    ring.Reset();
    EXPECT_FALSE(ring.GetLatestIndex(index));
  });
}

TEST(CameraMotionService, PresenceStatesByType) {
  KernelHarness h;
  h.Run([] {
    CMotionService m;
    sHeskerState out{}, a{}, b{};
    EXPECT_EQ(m.GetLatestHeskerState(&out, 0), -1);
    a.timeStamp = 10;
    a.type = 0;
    b.timeStamp = 10;
    b.type = 3;
    EXPECT_EQ(m.AddHeskerState(&a), 0);
    EXPECT_EQ(m.AddHeskerState(&a), -1);  // same time stamp and type
    EXPECT_EQ(m.AddHeskerState(&b), 0);   // another type is kept apart
    a.timeStamp = 20;
    a.rest[0] = 7;
    EXPECT_EQ(m.AddHeskerState(&a), 0);
    ASSERT_EQ(m.GetLatestHeskerState(&out, 0), 0);
    EXPECT_EQ(out.timeStamp, 20u);
    EXPECT_EQ(out.rest[0], 7);
    ASSERT_EQ(m.GetLatestHeskerState(&out, 1), 0);
    EXPECT_EQ(out.type, 3);
    EXPECT_EQ(m.AddHeskerState(nullptr), -1);
  });
}

// The ring's own search over records {pad, ts}: empty, one record, runs of
// one time stamp (the oldest of them answers), between two, outside.
TEST(CameraMotionService, TheHistoryRingSearch) {
  KernelHarness h;
  h.Run([] {
    struct sRec {
      uint64_t pad, ts;
    };
    struct sCase {
      char const* what;
      std::initializer_list<uint64_t> stamps;
      uint64_t ts;
      bool beyondIn;
      int result;
      uint64_t lower, upper;
      bool beyondOut;
    };
    sCase const cases[] = {
        {"empty", {}, 5, true, -1, 0, 0, false},
        {"one, its own stamp", {10}, 10, false, 0, 0, 0, false},
        {"one, older", {10}, 5, true, -1, 0, 0, false},
        {"one, newer, not allowed", {10}, 15, false, -1, 0, 0, false},
        {"one, newer, allowed", {10}, 15, true, 0, 0, 0, true},
        {"zero asks for the newest", {10, 20, 30}, 0, true, 0, 2, 2, false},
        {"a run of one stamp: the oldest", {10, 10, 10}, 10, false, 0, 0, 0, false},
        {"the newest's stamp", {10, 20, 30}, 30, false, 0, 2, 2, false},
        {"between", {10, 20, 30, 40, 50}, 35, false, 0, 2, 3, false},
        {"a middle hit", {10, 20, 30, 40, 50}, 30, false, 0, 2, 2, false},
        {"older than all", {10, 20, 30}, 5, true, -1, 0, 0, false},
        {"newer, not allowed", {10, 20, 30}, 35, false, -1, 0, 0, false},
        {"newer, allowed", {10, 20, 30}, 35, true, 0, 2, 0, true},
    };
    for (sCase const& c : cases) {
      SCOPED_TRACE(c.what);
      CHistoryRing<sRec> ring(8, 2);
      for (uint64_t t : c.stamps) ring.Append({0, t});
      uint64_t lower = 0, upper = 0;
      bool beyond = c.beyondIn;
      ASSERT_EQ(ring.GetIndexByTs(c.ts, lower, upper, beyond), c.result);
      if (c.result) continue;
      EXPECT_EQ(lower, c.lower);
      EXPECT_EQ(upper, c.upper);
      EXPECT_EQ(beyond, c.beyondOut);
    }
  });
}

// Input the callers may get wrong: no sample, no out, no state; and a
// ring too small for the count's bound still keeps its newest sample.
TEST(CameraMotionService, MissingArgumentsAndTinyRings) {
  KernelHarness h;
  h.Run([] {
    CMotionService m;
    uint64_t index = 0;
    EXPECT_EQ(m.AddMotionData(nullptr), 0u);
    EXPECT_FALSE(m.GetLatestIndex(index));
    sMotionDataMeta s = Sample(100, 1);
    m.AddMotionData(&s);
    EXPECT_EQ(m.GetGravityByTs(100, nullptr, true), -1);
    EXPECT_EQ(m.GetQuaternionByTs(100, nullptr, true), -1);
    EXPECT_EQ(m.GetLatestHeskerState(nullptr, 0), -1);
    for (uint32_t capacity : {1u, 2u, 3u}) {
      SCOPED_TRACE(capacity);
      CMotionService tiny(capacity, 0);
      for (uint64_t k = 1; k <= 4; ++k) {
        s = Sample(100 * k, static_cast<float>(k));
        tiny.AddMotionData(&s);
      }
      ASSERT_TRUE(tiny.GetLatestIndex(index));
      EXPECT_EQ(index, 3u);
      _sVector3d g{};
      ASSERT_EQ(tiny.GetGravityByTs(0, &g, false), 0);
      EXPECT_FLOAT_EQ(g.x, 4.0f);
      sHeskerState st{};
      st.timeStamp = 5;
      EXPECT_EQ(tiny.AddHeskerState(&st), 0);
      ASSERT_EQ(tiny.GetLatestHeskerState(&st, 0), 0);
      EXPECT_EQ(st.timeStamp, 5u);
    }
  });
}

}  // namespace
