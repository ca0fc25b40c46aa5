// The search plans: the basic mapped spacing, the filter-bank steps, the
// focus-range restrictions and the plans' guards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/af_plan.h"

namespace {

std::vector<int> Plan(sAFSearchPlan const& p) { return std::vector<int>(p.searchPos, p.searchPos + p.numSearchPositions); }

sAFSearchPlan Basic() {
  sAFSearchPlan p;
  AFDefaultScanRange(p, false, 0);
  p.bScanStartsAtLow = p.scanStart == p.scanRangeLow;
  AFComputeSearchPositions(p);
  return p;
}

// The map of the channel-start values: 1.2 x up to 70, then 84 + (x - 70);
// 13 positions evenly spread over the mapped 15.6 ... 269.
std::vector<int> BasicReference() {
  std::vector<int> r;
  double const lo = 1.2 * 13, hi = 84 + 185;
  for (int k = 0; k < 13; ++k) {
    double const t = lo + (hi - lo) * k / 12;
    double const x = t <= 84 ? t / 1.2 : 70 + (t - 84);
    r.push_back(static_cast<int>(x + 0.5));
  }
  return r;
}

TEST(CameraAFPlan, BasicPlanRunsFromTheFloorTo255InThirteenSteps) {
  sAFSearchPlan const p = Basic();
  std::vector<int> const got = Plan(p);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got.front(), 13);
  EXPECT_EQ(got.back(), 255);
  EXPECT_EQ(got, BasicReference());
  // Flat on its back the floor does not apply; the filter-bank statistics
  // neither.
  sAFSearchPlan flat;
  AFDefaultScanRange(flat, false, 4);
  EXPECT_EQ(flat.scanStart, 0u);
  AFDefaultScanRange(flat, true, 0);
  EXPECT_EQ(flat.scanStart, 0u);
}

TEST(CameraAFPlan, RestrictionModesCutThePlan) {
  std::vector<int> const full = BasicReference();
  auto nearest = [&](int x) {
    int best = 0;
    for (int i = 1; i < 13; ++i)
      if (std::abs(full[i] - x) < std::abs(full[best] - x)) best = i;
    return best;
  };
  struct Case {
    uint32_t mode;
    int a, b;  // the two ends
  };
  for (Case c : {Case{2, 0, 102}, Case{1, 128, 255}}) {
    SCOPED_TRACE(c.mode);
    sAFSearchPlan p = Basic();
    AFRangeRestrictionFractions(p, c.mode);
    AFRestrictPlan(p, c.mode);
    EXPECT_EQ(p.bRangeRestricted, 1);
    int const from = std::max(nearest(c.a) - 2, 0), to = std::min(nearest(c.b) + 2, 12);
    EXPECT_EQ(Plan(p), std::vector<int>(full.begin() + from, full.begin() + to + 1));
    EXPECT_EQ(p.searchPos[p.numSearchPositions], 0);  // the rest cleared
  }
  // Mode 0 and modes above 2 keep the plan and clear the mark.
  for (uint32_t mode : {0u, 3u}) {
    sAFSearchPlan p = Basic();
    AFRangeRestrictionFractions(p, mode);
    AFRestrictPlan(p, mode);
    EXPECT_EQ(p.bRangeRestricted, 0);
    EXPECT_EQ(Plan(p), full);
  }
  // Both ends on one position: kept. Ends given high first: from that end
  // (255 and 192, nearest 200), two more beyond 192.
  sAFSearchPlan p = Basic();
  AFCutPlan(p, 250, 253);
  EXPECT_EQ(Plan(p), full);
  AFCutPlan(p, 255, 200);
  EXPECT_EQ(Plan(p), (std::vector<int>{full[12], full[11], full[10], full[9], full[8], full[7]}));
}

TEST(CameraAFPlan, FilterBankPlanRisesTo255) {
  sAFStatsConfig const cfg;
  sAFSearchPlan p;
  ASSERT_TRUE(AFComputeNewStatsSearchPositions(p, cfg, 0, 1.0f));
  // Steps of 25 x 0.9 = 22.5 up to 247.5, then 255: 13 positions, mapped by
  // u / 1.3966 up to 81.0, 58 + (u - 81.0) above, scaled to 255.
  double const knee = 58, slope = 1.3966f;
  auto v = [&](double u) { return u <= slope * knee ? u / slope : knee + (u - slope * knee); };
  std::vector<int> const got = Plan(p);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got.back(), 255);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(p.searchLutCount, 13u);
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], static_cast<int>(v(k < 12 ? 22.5 * k : 255) * 255 / v(255) + 0.5)) << k;
  EXPECT_EQ(p.searchLut[5], p.searchPos[5]);
}

TEST(CameraAFPlan, GuardsOfThePlans) {
  sAFStatsConfig cfg;
  {
    SCOPED_TRACE("configuration index above 7: the basic plan");
    sAFSearchPlan p;
    AFDefaultScanRange(p, false, 0);
    EXPECT_FALSE(AFComputeNewStatsSearchPositions(p, cfg, 8, 1.0f));
    EXPECT_EQ(Plan(p), BasicReference());
  }
  for (float scale : {0.0f, -2.0f, std::nanf("")}) {
    SCOPED_TRACE("a step scale that is no scale counts as 1");
    sAFSearchPlan p, q;
    ASSERT_TRUE(AFComputeNewStatsSearchPositions(p, cfg, 0, scale));
    ASSERT_TRUE(AFComputeNewStatsSearchPositions(q, cfg, 0, 1.0f));
    EXPECT_EQ(Plan(p), Plan(q));
  }
  {
    SCOPED_TRACE("a step below 1 counts as 1: at most 256 positions");
    sAFStatsConfig tiny = cfg;
    tiny.depthOfField[0] = 0;
    sAFSearchPlan p;
    ASSERT_TRUE(AFComputeNewStatsSearchPositions(p, tiny, 0, 1.0f));
    EXPECT_EQ(p.numSearchPositions, 254u);  // 0 ... 252, then 255
    EXPECT_EQ(p.searchPos[253], 255);
  }
  {
    SCOPED_TRACE("steps that map to nothing: the basic plan");
    sAFStatsConfig bad = cfg;
    bad.slope[0] = 0;
    bad.knee[0] = 400;  // 1 - 400 / (u + 1) is never above 0
    sAFSearchPlan p;
    AFDefaultScanRange(p, false, 0);
    EXPECT_FALSE(AFComputeNewStatsSearchPositions(p, bad, 0, 1.0f));
    EXPECT_EQ(Plan(p), BasicReference());
  }
  {
    SCOPED_TRACE("one position from the low end: the start");
    sAFSearchPlan p;
    p.numSearchPositions = 1;
    p.scanStart = p.scanRangeLow = 40;
    AFComputeSearchPositions(p);
    EXPECT_EQ(Plan(p), (std::vector<int>{40}));
  }
  {
    SCOPED_TRACE("the hyperbolic map at its pole: the lowest position");
    sAFSearchPlan p;
    p.searchKnee = 50, p.searchGainLow = 0, p.searchGainHigh = 255;  // B = the high end
    p.searchPosMin = 3;
    AFComputeSearchPositions(p);
    for (int v : Plan(p)) {
      EXPECT_GE(v, 3);
      EXPECT_LE(v, 255);
    }
  }
  {
    SCOPED_TRACE("no positions: nothing computed");
    sAFSearchPlan p;
    p.numSearchPositions = 0;
    AFComputeSearchPositions(p);
    EXPECT_EQ(p.searchPos[0], 0);
  }
}

}  // namespace
