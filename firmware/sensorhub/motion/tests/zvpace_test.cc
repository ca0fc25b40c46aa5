// The pace tracker's settling (quiet calls, a pace too slow, two close
// paces accepted, an outlier missed, a steady walk kept) and the vertical
// acceleration window (restarts, the first update, gravity alone gives 0,
// a vertical bounce comes through).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/zvpace.h"

namespace {

TEST(ZvPace, QuietCallsResetTheTracker) {
  ZVPaceTracker t;
  t.update(10, 7.0f, 10.0f);
  t.update(10, 7.2f, 10.0f);
  ASSERT_EQ(t.state, 2u);
  t.update(0, 1.0f, 0.03f);
  t.update(0, 1.0f, 0.03f);
  EXPECT_EQ(t.state, 2u);
  t.update(0, 1.0f, 0.03f);  // the third in a row
  EXPECT_EQ(t.state, 0u);
  EXPECT_EQ(t.candidates.ring.header.count, 0u);
}

TEST(ZvPace, TooSlowOnlyUpdatesTheLastPace) {
  ZVPaceTracker t;
  t.update(10, 15.0f, 10.0f);  // 1.5 s/m
  EXPECT_FLOAT_EQ(t.lastPace, 1.5f);
  EXPECT_EQ(t.candidates.ring.header.count, 0u);
  EXPECT_EQ(t.misses, 0);
  EXPECT_EQ(t.pace, 0.0f);
}

TEST(ZvPace, TwoClosePacesSettleThenAWalkKeepsIt) {
  ZVPaceTracker t;
  t.update(14, 7.0f, 10.0f);   // 0.70 s/m
  EXPECT_EQ(t.state, 1u);
  EXPECT_EQ(t.misses, 1);
  t.update(14, 7.2f, 10.0f);   // 0.72: accepted with two records
  EXPECT_EQ(t.state, 2u);
  EXPECT_NEAR(t.pace, 0.71f, 1e-6f);
  EXPECT_NEAR(t.cadence, 14.0f / 7.1f, 1e-5f);
  EXPECT_EQ(t.settled.ring.header.count, 2u);
  // Steady: accepted one by one.
  t.update(14, 7.1f, 10.0f);
  t.update(14, 7.1f, 10.0f);
  EXPECT_EQ(t.settled.ring.header.count, 4u);
  EXPECT_NEAR(t.pace, 0.71f, 1e-5f);
  // An outlier is a miss, not settled.
  t.update(14, 9.0f, 10.0f);
  EXPECT_EQ(t.misses, 1);
  EXPECT_EQ(t.settled.ring.header.count, 4u);
  EXPECT_NEAR(t.pace, 0.71f, 1e-5f);
}

// Where an unsettled tracker draws its lines: a distance of 0.045 m is a
// step, not a quiet call; two first paces 0.15 s/m apart are more than the
// tolerance of 0.1 and settle nothing.
TEST(ZvPace, UnsettledBoundaries) {
  struct Case {
    float first_s, first_m, second_s, second_m;
    uint32_t state;
    int32_t misses;
  };
  const Case cases[] = {
      {0.03f, 0.045f, 0.0f, 0.0f, 1u, 1},   // one record: collecting, a miss
      {7.0f, 10.0f, 8.5f, 10.0f, 1u, 1},    // 0.70 then 0.85: not accepted
      {7.0f, 10.0f, 7.9f, 10.0f, 2u, 0},    // 0.70 then 0.79: accepted
  };
  for (const Case& c : cases) {
    ZVPaceTracker t;
    t.update(1, c.first_s, c.first_m);
    if (c.second_m > 0.0f) t.update(1, c.second_s, c.second_m);
    EXPECT_EQ(t.state, c.state) << c.first_m << " " << c.second_s;
    EXPECT_EQ(t.misses, c.misses) << c.first_m << " " << c.second_s;
  }
}

std::vector<ZVVec3> Samples(uint32_t n, float rate, float bounce, float hz, uint32_t from) {
  std::vector<ZVVec3> s(n);
  for (uint32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(from + i) / rate;
    s[i] = {0.0f, 0.0f, 1.0f + bounce * std::sin(2.0f * 3.14159265f * hz * t)};
  }
  return s;
}

TEST(ZvPace, VerticalWindow) {
  ZVVerticalWindow w;
  // A short window restarts everything.
  const std::vector<ZVVec3> g100 = Samples(256, 100, 0, 0, 0), g50 = Samples(256, 50, 0, 0, 0);
  zv_vertical_update(&w, g100.data(), 256, g50.data(), 256);
  EXPECT_EQ(w.history.header.count, 150u);  // the first update keeps history only
  EXPECT_EQ(w.vertical.header.count, 0u);
  zv_vertical_update(&w, g100.data(), 255, g50.data(), 256);
  EXPECT_EQ(w.history.header.count, 0u);
  // Gravity alone: every vertical value is 0 from the second update on.
  zv_vertical_update(&w, g100.data(), 256, g50.data(), 256);
  zv_vertical_update(&w, g100.data(), 256, g50.data(), 256);
  ASSERT_EQ(w.vertical.header.count, 256u - 32u);
  for (uint32_t i = 0; i < w.vertical.header.count; ++i) EXPECT_NEAR(*zv_ring_at(&w.vertical, i), 0.0f, 1e-5f);
  // A steady 0.1 g above gravity passes the low-pass unchanged (its
  // weights sum to 1).
  ZVVerticalWindow lift;
  const std::vector<ZVVec3> up100(256, ZVVec3{0.0f, 0.0f, 1.1f});
  for (uint32_t run = 0; run < 2; ++run) zv_vertical_update(&lift, up100.data(), 256, g50.data(), 256);
  ASSERT_EQ(lift.vertical.header.count, 256u - 32u);
  for (uint32_t i = 0; i < lift.vertical.header.count; ++i) EXPECT_NEAR(*zv_ring_at(&lift.vertical, i), 0.1f, 1e-4f);
  // A 2-Hz bounce of 0.2 g along gravity comes through the low-pass.
  ZVVerticalWindow b;
  for (uint32_t run = 0; run < 3; ++run) {
    const std::vector<ZVVec3> s100 = Samples(256, 100, 0.2f, 2, run * 256), s50 = Samples(256, 50, 0.0f, 0, 0);
    zv_vertical_update(&b, s100.data(), 256, s50.data(), 256);
  }
  float peak = 0.0f;
  for (uint32_t i = 0; i < b.vertical.header.count; ++i) peak = std::fmax(peak, *zv_ring_at(&b.vertical, i));
  EXPECT_GT(peak, 0.1f);
  EXPECT_LT(peak, 0.21f);
}

}  // namespace
