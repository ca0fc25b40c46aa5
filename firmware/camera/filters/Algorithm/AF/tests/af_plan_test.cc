// The search plans: the basic mapped spacing, the filter-bank steps, the
// focus-range restrictions and the plans' guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "camera/af_plan.h"

namespace {

// Copies the first numSearchPositions entries, so a comparison covers the plan's count and order
// but not what lies behind its last entry. Tests that care about the rest read searchPos directly.
std::vector<int> Plan(sAFSearchPlan const& p) { return std::vector<int>(p.searchPos, p.searchPos + p.numSearchPositions); }

sAFSearchPlan Basic() {
  sAFSearchPlan p;
  getDefaultFocusScanRange(p, false, 0);
  // The low-end mark has to be in place before the positions are computed. It is set by hand
  // because this helper skips setupSearchPositions, which the later tests rely on to settle the
  // mark itself.
  p.bScanStartsAtLow = p.scanStart == p.scanRangeLow;
  computeAFSearchPositions(p);
  return p;
}

// The map of the channel-start values: 1.2 x up to 70, then 84 + (x - 70);
// 13 positions evenly spread over the mapped 15.6 ... 269.
std::vector<int> BasicReference() {
  // Computes the expected plan independently of the code under test. The mapped step is (269 -
  // 15.6) / 12 = 21.117. For k = 1, t = 36.717 lies below the knee at 84 and gives 36.717 / 1.2 =
  // 30.6, so 31; for k = 4, t = 100.07 gives 70 + 16.07, so 86. The whole list is 13, 31, 48, 66,
  // 86, 107, 128, 149, 171, 192, 213, 234, 255, and the restriction tests cut from it by index.
  std::vector<int> r;
  double const lo = 1.2 * 13, hi = 84 + 185;
  for (int k = 0; k < 13; ++k) {
    double const t = lo + (hi - lo) * k / 12;
    double const x = t <= 84 ? t / 1.2 : 70 + (t - 84);
    // Adding 0.5 before truncating rounds to nearest, which holds because x is never negative
    // here.
    r.push_back(static_cast<int>(x + 0.5));
  }
  return r;
}

TEST(CameraAFPlan, BasicPlanRunsFromTheFloorTo255InThirteenSteps) {
  sAFSearchPlan const p = Basic();
  std::vector<int> const got = Plan(p);
  // ASSERT rather than EXPECT: front() and back() on an empty vector would be undefined, so the
  // test has to stop here on a wrong count.
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got.front(), 13);
  EXPECT_EQ(got.back(), 255);
  EXPECT_EQ(got, BasicReference());
  // Flat on its back the floor does not apply; the filter-bank statistics
  // neither.
  sAFSearchPlan flat;
  getDefaultFocusScanRange(flat, false, 4);
  EXPECT_EQ(flat.scanStart, 0u);
  getDefaultFocusScanRange(flat, true, 0);
  EXPECT_EQ(flat.scanStart, 0u);
}

// A knee of 0: with peak prediction the spacing is linear; without it the
// hyperbolic map with K 255 and B 900, g(x) = 255 / (900 - x) - 1, its
// inverse 900 - 255 / (v + 1). From the floor 13 to 255 in 13 positions.
TEST(CameraAFPlan, AKneeOfZeroSpacesLinearlyOrHyperbolically) {
  for (bool prediction : {true, false}) {
    SCOPED_TRACE(prediction);
    sAFSearchPlan p;
    p.searchKnee = 0;
    p.bPeakPrediction = prediction;
    getDefaultFocusScanRange(p, false, 0);
    p.bScanStartsAtLow = 1;
    computeAFSearchPositions(p);
    // The two maps give clearly different plans, so a mix-up of the branches shows. At k = 6 the
    // linear spacing gives 13 + 121 = 134. The hyperbolic one averages 255 / 887 and 255 / 645 to
    // 0.3414, and 900 - 255 / 0.3414 = 153.1 gives 153: its steps shrink towards the high end.
    auto g = [](double x) { return 255 / (900 - x) - 1; };
    auto inv = [](double v) { return 900 - 255 / (v + 1); };
    std::vector<int> want;
    for (int k = 0; k < 13; ++k) {
      double const x = prediction ? 13 + (255 - 13) * k / 12.0 : inv(g(13) + (g(255) - g(13)) * k / 12);
      want.push_back(static_cast<int>(x + 0.5));
    }
    EXPECT_EQ(Plan(p), want);
    EXPECT_EQ(want.back(), 255);
  }
}

TEST(CameraAFPlan, RestrictionModesCutThePlan) {
  std::vector<int> const full = BasicReference();
  // Returns an index into the plan, not a position. The strict comparison lets the lower index win
  // a tie.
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
  // Mode 2 spans 0 to 102: the nearest entries are index 0 (13) and index 5 (107), and two more on
  // each side, clamped to the table, give indices 0 to 7, or 13 to 149. Mode 1 spans 128 to 255:
  // indices 6 and 12 widen to 4 to 12, or 86 to 255.
  for (Case c : {Case{2, 0, 102}, Case{1, 128, 255}}) {
    SCOPED_TRACE(c.mode);
    sAFSearchPlan p = Basic();
    // The fractions for the mode are worked out first, and AFRestrictPlan then cuts the plan with
    // the same mode.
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
  // 250 and 253 are both nearest to 255, index 12, so there is no span to cut. The next cut reuses
  // p and depends on this one having left all 13 positions in place.
  AFCutPlan(p, 250, 253);
  EXPECT_EQ(Plan(p), full);
  // The order of the ends sets the direction of the result: index 12 comes first and the plan then
  // falls to index 7, two beyond the entry nearest 200.
  AFCutPlan(p, 255, 200);
  EXPECT_EQ(Plan(p), (std::vector<int>{full[12], full[11], full[10], full[9], full[8], full[7]}));
}

TEST(CameraAFPlan, FilterBankPlanRisesTo255) {
  sAFStatsConfig const cfg;
  sAFSearchPlan p;
  ASSERT_TRUE(computeNewStatsAFSearchPositions(p, cfg, 0, 1.0f));
  // Steps of 25 x 0.9 = 22.5 up to 247.5, then 255: 13 positions, mapped by
  // u / 1.3966 up to 81.0, 58 + (u - 81.0) above, scaled to 255.
  double const knee = 58, slope = 1.3966f;
  auto v = [&](double u) { return u <= slope * knee ? u / slope : knee + (u - slope * knee); };
  std::vector<int> const got = Plan(p);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got.back(), 255);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(p.searchLutCount, 13u);
  // A thirteenth full step would reach 270, so the last entry is 255 itself. For k = 1, 22.5 /
  // 1.3966 = 16.11, scaled by 255 / 232.0 to 17.7, gives 18. For k = 4, u = 90 is above the knee:
  // 58 + 9.0 = 67.0 scales to 73.6 and gives 74.
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], static_cast<int>(v(k < 12 ? 22.5 * k : 255) * 255 / v(255) + 0.5)) << k;
  EXPECT_EQ(p.searchLut[5], p.searchPos[5]);
}

TEST(CameraAFPlan, GuardsOfThePlans) {
  sAFStatsConfig cfg;
  {
    SCOPED_TRACE("configuration index above 7: the basic plan");
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    // A false return still leaves a usable plan behind: the caller gets the basic positions, not
    // an empty table.
    EXPECT_FALSE(computeNewStatsAFSearchPositions(p, cfg, 8, 1.0f));
    EXPECT_EQ(Plan(p), BasicReference());
  }
  // NaN needs its own case because every ordered comparison with it is false, so a plain test for
  // "at or below 0" would let it through.
  for (float scale : {0.0f, -2.0f, std::nanf("")}) {
    SCOPED_TRACE("a step scale that is no scale counts as 1");
    sAFSearchPlan p, q;
    ASSERT_TRUE(computeNewStatsAFSearchPositions(p, cfg, 0, scale));
    ASSERT_TRUE(computeNewStatsAFSearchPositions(q, cfg, 0, 1.0f));
    EXPECT_EQ(Plan(p), Plan(q));
  }
  {
    SCOPED_TRACE("a step below 1 counts as 1: at most 256 positions");
    sAFStatsConfig tiny = cfg;
    tiny.depthOfField[0] = 0;
    sAFSearchPlan p;
    ASSERT_TRUE(computeNewStatsAFSearchPositions(p, tiny, 0, 1.0f));
    // 253 entries for 0 to 252 plus the closing 255 make 254, so 253 and 254 do not appear and the
    // last index is 253.
    EXPECT_EQ(p.numSearchPositions, 254u);  // 0 ... 252, then 255
    EXPECT_EQ(p.searchPos[253], 255);
  }
  {
    SCOPED_TRACE("steps that map to nothing: the basic plan");
    sAFStatsConfig bad = cfg;
    bad.slope[0] = 0;
    // Even at the top, u = 255, the map gives 1 - 400 / 256 = -0.56, so there is no positive end
    // value to scale the plan by.
    bad.knee[0] = 400;  // 1 - 400 / (u + 1) is never above 0
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    EXPECT_FALSE(computeNewStatsAFSearchPositions(p, bad, 0, 1.0f));
    EXPECT_EQ(Plan(p), BasicReference());
  }
  {
    SCOPED_TRACE("one position from the low end: the start");
    sAFSearchPlan p;
    // An even spread divides by the count less one, which is 0 for a single position, so this
    // count needs its own path.
    p.numSearchPositions = 1;
    p.scanStart = p.scanRangeLow = 40;
    computeAFSearchPositions(p);
    EXPECT_EQ(Plan(p), (std::vector<int>{40}));
  }
  {
    SCOPED_TRACE("the hyperbolic map at its pole: the lowest position");
    sAFSearchPlan p;
    // With B at 255 the term 255 / (B - x) has a zero divisor at the high end of the range. The
    // test asks that each result stay between searchPosMin and 255, not for particular values.
    p.searchKnee = 50, p.searchGainLow = 0, p.searchGainHigh = 255;  // B = the high end
    p.searchPosMin = 3;
    computeAFSearchPositions(p);
    for (int v : Plan(p)) {
      EXPECT_GE(v, 3);
      EXPECT_LE(v, 255);
    }
  }
  {
    SCOPED_TRACE("no positions: nothing computed");
    sAFSearchPlan p;
    p.numSearchPositions = 0;
    computeAFSearchPositions(p);
    EXPECT_EQ(p.searchPos[0], 0);
  }
}

}  // namespace

namespace {

// Turns the engine's out-parameter getters into values that can be compared in one expectation.
struct SetupEngine : CAFAFETovra {
  SetupEngine() : CAFAFETovra("AFDev00", nullptr) {}
  uint16_t Matrix(int k) const {
    uint16_t v[5];
    MatrixModeConfigGet(v);
    // k must be 0 to 4. The tests read the slots as percentile, minimum drops, a constant 56,
    // contrast threshold and default position.
    return v[k];
  }
  // Passes the full capacity of 256 and trusts n for the count, so an engine holding no positions
  // gives an empty vector.
  std::vector<int> Positions() const {
    uint8_t pos[256];
    uint16_t n = 0;
    GetSearchPosition(pos, 256, &n);
    return std::vector<int>(pos, pos + n);
  }
  std::vector<int> EarlyOut() const {
    uint8_t a, b, c, d;
    GetEarlyOutParam(&a, &b, &c, &d);
    return {a, b, c, d};
  }
};

// The set-up's staged estimator values, by case: the options, the frame
// and the channel, and what the engine must hold afterwards.
TEST(CameraAFPlanSetup, TheEngineGetsThePlanAndTheStagedEstimatorValues) {
  struct Case {
    char const* what;
    // Edits the frame and the plan after the default scan range is set and before the set-up runs,
    // so a case can override either. An empty function means no change.
    std::function<void(sAFSetupInput&, sAFSearchPlan&)> edit;
    uint16_t percentile, minDrops, contrast, defaultPos;
    std::vector<int> earlyOut;
  };
  // Gains of 4 x 4 x 2 (8.8): g = 32, threshold round(-32 / 6 + 21) = 16.
  auto gain32 = [](sAFSetupInput& in, sAFSearchPlan&) { in.hintGain = 32.0f; };
  // The tilt rows fit (a + b) / 2 + c + z (b - a) / 2: with 20, 100 and 2 that is 60 + 2 + 40 z.
  // Results from 0 to 126 are kept; 127, -5 and NaN fall back to 42. The scene word switches the
  // adaptive percentile between 50 and 51, with 50 still on the low side.
  std::vector<Case> const cases = {
      {"channel-start values", nullptr, 75, 2, 21, 0, {1, 1, 2, 56}},
      {"gain 32", gain32, 75, 2, 16, 0, {1, 1, 2, 56}},
      {"gain past 126: threshold 0",
       [](sAFSetupInput& in, sAFSearchPlan&) { in.hintGain = 200.0f; }, 75, 2, 0, 0, {1, 1, 2, 56}},
      // a = 20, b = 100, c = 2: z -1 gives 22, z 0 gives 62, z 1 gives 102.
      {"tilt z 0", [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[0] = 20, in.lensFloats[1] = 100, in.lensFloats[2] = 2; },
       75, 2, 21, 62, {1, 1, 2, 56}},
      {"tilt z -1",
       [](sAFSetupInput& in, sAFSearchPlan&) {
         in.lensFloats[0] = 20, in.lensFloats[1] = 100, in.lensFloats[2] = 2, in.gravityZ = -1;
       },
       75, 2, 21, 22, {1, 1, 2, 56}},
      {"tilt at 126: kept", [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[0] = 20, in.lensFloats[1] = 100, in.lensFloats[2] = 66; },
       75, 2, 21, 126, {1, 1, 2, 56}},
      {"tilt at 127: 42", [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[0] = 20, in.lensFloats[1] = 100, in.lensFloats[2] = 67; },
       75, 2, 21, 42, {1, 1, 2, 56}},
      {"tilt past 126: 42",
       [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[1] = 300, in.gravityZ = 1; }, 75, 2, 21, 42, {1, 1, 2, 56}},
      {"below 0: 42", [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[2] = -5; }, 75, 2, 21, 42, {1, 1, 2, 56}},
      {"not a number: 42", [](sAFSetupInput& in, sAFSearchPlan&) { in.lensFloats[0] = std::nanf(""); }, 75, 2, 21, 42,
       {1, 1, 2, 56}},
      {"adaptive, scene 50",
       [](sAFSetupInput& in, sAFSearchPlan&) { in.adaptiveSearch = true, in.sceneWord = 50; }, 50, 1, 21, 0,
       {1, 1, 2, 56}},
      {"adaptive, scene 51",
       [](sAFSetupInput& in, sAFSearchPlan&) { in.adaptiveSearch = true, in.sceneWord = 51; }, 75, 1, 21, 0,
       {1, 1, 2, 56}},
      {"adaptive tracking", [](sAFSetupInput& in, sAFSearchPlan&) { in.adaptiveTracking = true; }, 75, 1, 21, 0,
       {1, 1, 2, 56}},
      {"start above the low end",
       [](sAFSetupInput&, sAFSearchPlan& p) { p.scanRangeLow = 13, p.scanStart = 100; }, 75, 2, 21, 0, {1, 0, 2, 56}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SetupEngine e;
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    sAFSetupInput in;
    if (c.edit) c.edit(in, p);
    setupSearchPositions(p, e, in);
    EXPECT_EQ(e.Matrix(0), c.percentile);
    EXPECT_EQ(e.Matrix(1), c.minDrops);
    EXPECT_EQ(e.Matrix(2), 56);
    EXPECT_EQ(e.Matrix(3), c.contrast);
    EXPECT_EQ(e.Matrix(4), c.defaultPos);
    EXPECT_EQ(e.EarlyOut(), c.earlyOut);
    EXPECT_EQ(e.PeakPredictionEnabled(), 1);
    // The fresh engine is idle and accepts positions, so what it holds must equal the plan the
    // set-up left in p.
    EXPECT_EQ(e.Positions(), Plan(p));
  }
  {
    SCOPED_TRACE("channel-start plan: 13 positions from 13 to 255");
    SetupEngine e;
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    setupSearchPositions(p, e, sAFSetupInput{});
    EXPECT_EQ(e.Positions(), BasicReference());
  }
  {
    SCOPED_TRACE("a start outside the range is brought inside it");
    SetupEngine e;
    sAFSearchPlan p;
    // 240 is clamped to the high end, 200. The low-end mark must follow the clamped start, so it
    // is 0.
    p.scanRangeLow = 20, p.scanRangeHigh = 200, p.scanStart = 240;
    setupSearchPositions(p, e, sAFSetupInput{});
    EXPECT_EQ(p.scanStart, 200u);
    EXPECT_EQ(p.bScanStartsAtLow, 0);
  }
}

// The filter-bank statistics stage the filter-bank estimator too.
TEST(CameraAFPlanSetup, FilterBankStatisticsConfigureTheTensorEstimator) {
  struct Case {
    char const* what;
    std::function<void(sAFSetupInput&)> edit;
    float minQuality;
    bool alt, restrict, aps;
    uint16_t percentile, defaultPos;
  };
  // Focus-now 1 lowers the minimum quality to 100. Focus-now 2 with adaptive tracking raises it to
  // 20000 and drops the percentile to 50, unless a face is present, which restores 250 and 75. In
  // 0xABCD0050 the upper half is ignored and 0x50 = 80 becomes the default position.
  std::vector<Case> const cases = {
      {"defaults", nullptr, 250.0f, false, false, false, 75, 0},
      {"focus-now 1 without adaptive tracking", [](sAFSetupInput& in) { in.focusNowType = 1; }, 100.0f, false, true,
       false, 75, 0},
      {"focus-now 2 with adaptive tracking",
       [](sAFSetupInput& in) { in.focusNowType = 2, in.adaptiveTracking = true; }, 20000.0f, false, true, false, 50, 0},
      {"focus-now 2, adaptive tracking, a face",
       [](sAFSetupInput& in) { in.focusNowType = 2, in.adaptiveTracking = true, in.altQuality = 1; }, 250.0f, true,
       true, false, 75, 0},
      {"the partner's face with pair focus",
       [](sAFSetupInput& in) { in.multiCamFocus = true, in.partnerAltQuality = 1; }, 250.0f, true, false, false, 75, 0},
      {"the partner's face without pair focus", [](sAFSetupInput& in) { in.partnerAltQuality = 1; }, 250.0f, false,
       false, false, 75, 0},
      {"adaptive: the frame's default position",
       [](sAFSetupInput& in) { in.adaptiveSearch = true, in.defaultPositionWord = 0xABCD0050, in.apsRunMode = 1; },
       250.0f, false, false, true, 50, 80},
      {"adaptive: a default position above 126 gives the fallback",
       [](sAFSetupInput& in) { in.adaptiveSearch = true, in.defaultPositionWord = 127, in.sceneWord = 60, in.apsRunMode = 4; },
       250.0f, false, false, false, 75, 42},
      {"adaptive: default position 0 gives the fallback",
       [](sAFSetupInput& in) { in.adaptiveSearch = true, in.sceneWord = 60, in.apsRunMode = 9; }, 250.0f, false, false,
       false, 75, 42},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SetupEngine e;
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, true, 0);
    sAFSetupInput in;
    in.newStats = true;
    in.lensId = 3;
    in.pdafAssist = true;
    if (c.edit) c.edit(in);
    setupSearchPositions(p, e, in);
    sAFTensorConfig const& t = e.TensorConfig();
    EXPECT_EQ(t.minQuality, c.minQuality);
    EXPECT_EQ(t.altQualityEnable, c.alt);
    EXPECT_EQ(t.altMinQuality, 4250.0f);
    EXPECT_EQ(t.bestPosSelectMode, 1u);
    // The limit follows the frame's scene word, 60 in the last two rows.
    EXPECT_EQ(t.altQualityLimit, in.sceneWord);
    EXPECT_EQ(t.restrictFilters, c.restrict);
    EXPECT_EQ(t.scanParam, 1);
    // The tensor estimator's percentile stays at 75 even in the rows where the matrix percentile
    // drops to 50.
    EXPECT_EQ(t.qualityPercentile, 75);
    EXPECT_EQ(t.apsRunModeFlag, c.aps);
    EXPECT_TRUE(t.setupFlag);
    EXPECT_EQ(t.blurSpecialDisable, 3);
    EXPECT_EQ(e.Matrix(0), c.percentile);
    EXPECT_EQ(e.Matrix(4), c.defaultPos);
    // The table is the uncut filter-bank plan; it rises to 255.
    ASSERT_EQ(t.lutCount, 13u);
    EXPECT_EQ(t.lut[12], 255);
    EXPECT_EQ(e.Positions(), Plan(p));
  }
}

TEST(CameraAFPlanSetup, NarrowSearchRestrictionAndTheDirectionWeights) {
  uint8_t const listed[3] = {60, 90, 120};
  {
    SCOPED_TRACE("narrow: the filter-bank plan cut to the listed span, the flag cleared");
    SetupEngine e;
    sAFSearchPlan p;
    p.bNarrowSearch = 1;
    sAFSetupInput in;
    in.newStats = true, in.pdafPositions = listed, in.pdafPositionCount = 3;
    setupSearchPositions(p, e, in);
    sAFSearchPlan full;
    // Uses the engine's own configuration, so both plans come from the same steps and maps.
    computeNewStatsAFSearchPositions(full, e.StatsConfig(), 0, 1.0f);
    sAFSearchPlan cut = full;
    // The lowest and highest listed positions set the span; 90 plays no part. In the 13-step plan
    // 60 is nearest 53 (index 3) and 120 nearest 123 (index 6), so two more on each side leave
    // indices 1 to 8, or 18 to 173.
    AFCutPlan(cut, 60, 120);
    EXPECT_EQ(Plan(p), Plan(cut));
    // Without this check the comparison above would also pass if neither plan had been cut.
    EXPECT_LT(p.numSearchPositions, full.numSearchPositions);
    EXPECT_EQ(p.bNarrowSearch, 0);
    EXPECT_EQ(e.TensorConfig().lutCount, full.searchLutCount);  // the table stays uncut
  }
  {
    SCOPED_TRACE("narrow with no listed positions: the whole plan, the flag cleared");
    SetupEngine e;
    sAFSearchPlan p;
    p.bNarrowSearch = 1;
    sAFSetupInput in;
    // The pointer is valid but the count is 0: the count decides whether there is a span to cut
    // to.
    in.newStats = true, in.pdafPositions = listed, in.pdafPositionCount = 0;
    setupSearchPositions(p, e, in);
    EXPECT_EQ(p.numSearchPositions, 13u);
    EXPECT_EQ(p.bNarrowSearch, 0);
  }
  {
    SCOPED_TRACE("a restricted plan is not narrowed; the flag stays");
    SetupEngine e;
    sAFSearchPlan p;
    p.bNarrowSearch = 1;
    sAFSetupInput in;
    in.newStats = true, in.restrictionMode = 2, in.pdafPositions = listed, in.pdafPositionCount = 3;
    setupSearchPositions(p, e, in);
    EXPECT_EQ(p.bRangeRestricted, 1);
    // The flag still being 1 is what shows that narrowing was passed over rather than applied to
    // the restricted plan.
    EXPECT_EQ(p.bNarrowSearch, 1);
    EXPECT_LE(p.searchPos[0], 20);
  }
  {
    SCOPED_TRACE("the basic plan is never narrowed");
    SetupEngine e;
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    p.bNarrowSearch = 1;
    sAFSetupInput in;
    // newStats stays unset, so the listed positions are offered to a basic plan, which ignores
    // them.
    in.pdafPositions = listed, in.pdafPositionCount = 3;
    setupSearchPositions(p, e, in);
    EXPECT_EQ(Plan(p), BasicReference());
  }
  {
    SCOPED_TRACE("adaptive: all-zero weights become 1.0; positions only while the engine takes them");
    SetupEngine e;
    // The order matters: the engine needs positions before the scan starts, and the state is then
    // forced to scanning so that it refuses new ones. The ASSERT confirms the refusal; without it
    // the check for kept positions would prove nothing.
    e.SetSearchPosition(listed, 3);
    e.SingleAF(false, false, true, false);
    e.mOneShotState = kAFOneShotScanning;  // the scan took its first step
    ASSERT_FALSE(e.CanSetOneShotSearchPositions());
    sAFSearchPlan p;
    getDefaultFocusScanRange(p, false, 0);
    // The initializer sets a[0] alone; the other entries are zero. With b wholly zero, the nonzero
    // a[0] does not save the weights: both sets go to 1.0.
    float a[16] = {0.5f}, b[16] = {};
    sAFSetupInput in;
    in.adaptiveSearch = true, in.bandWeightA = a, in.bandWeightB = b, in.numHintWindows = 15;
    setupSearchPositions(p, e, in);
    EXPECT_EQ(e.Positions(), (std::vector<int>{60, 90, 120}));  // kept: a scan runs
    // The set-up writes through the caller's pointers, so the replacement is visible in the local
    // array, including the sixteenth entry beyond the 15 windows in use.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 1.0f) << i;
    EXPECT_EQ(e.OneShotJitterWinWeight(0, 14), 1.0f);
    EXPECT_EQ(e.OneShotJitterWinWeight(1, 0), 1.0f);
  }
  {
    SCOPED_TRACE("weights that are not all zero are kept");
    SetupEngine e;
    sAFSearchPlan p;
    float a[16] = {}, b[16] = {};
    // Windows 3 and 9 carry weight in both arrays, but with five hint windows index 3 is in use
    // and index 9 is not.
    a[3] = 2.0f, b[3] = 2.0f, a[9] = b[9] = 3.0f;
    sAFSetupInput in;
    in.adaptiveSearch = true, in.bandWeightA = a, in.bandWeightB = b, in.numHintWindows = 5;
    setupSearchPositions(p, e, in);
    // A single zero is a legitimate weight here and is not replaced by 1.0 while other windows
    // carry weight.
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(e.OneShotJitterWinWeight(0, 3), 2.0f);
    EXPECT_NE(e.OneShotJitterWinWeight(0, 9), 3.0f);  // only the watched windows
    EXPECT_EQ(e.Positions(), Plan(p));  // idle: the plan goes in
  }
}

}  // namespace
