// The focus-curve routines against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/af_engine.h"

namespace {

using E = CAFAFE;

TEST(CameraAFCurve, SmoothingHalvesTheFirstSampleAndTruncates) {
  std::vector<uint64_t> a{10, 10, 10};
  E::focusCurveSmooth(a.data(), 3);
  EXPECT_EQ(a, (std::vector<uint64_t>{5, 10, 10}));
  std::vector<uint64_t> b{3};
  E::focusCurveSmooth(b.data(), 1);
  EXPECT_EQ(b[0], 1u);
  std::vector<uint64_t> c{7, 8};
  E::focusCurveSmooth(c.data(), 0);  // n < 1: unchanged
  EXPECT_EQ(c, (std::vector<uint64_t>{7, 8}));
  // Two samples at the top of the range: their mean rounds to 2^64 and is
  // held at the top.
  std::vector<uint64_t> top{UINT64_MAX, UINT64_MAX};
  E::focusCurveSmooth(top.data(), 2);
  EXPECT_EQ(top, (std::vector<uint64_t>{uint64_t{1} << 63, UINT64_MAX}));
  std::vector<double> d{1.0, 3.0};
  E::focusCurveSmoothDBL(d.data(), 2);
  EXPECT_DOUBLE_EQ(d[0], 0.5);
  EXPECT_DOUBLE_EQ(d[1], 2.0);
}

TEST(CameraAFCurve, FlipPutsTheBestFocusOnTop) {
  std::vector<double> a{0.2, 0.5, 0.3};
  E::blurCurveFlipDBL(a.data(), 3);
  EXPECT_NEAR(a[0], 0.3, 1e-12);
  EXPECT_NEAR(a[1], 0.0, 1e-12);
  EXPECT_NEAR(a[2], 0.2, 1e-12);
}

TEST(CameraAFCurve, PercentileTable) {
  struct Case {
    std::vector<uint64_t> d;
    uint16_t p;
    float want;
  };
  std::vector<Case> const cases = {
      {{9, 7}, 50, 8}, {{9, 7}, 51, 9}, {{40, 30, 20, 10}, 50, 25}, {{40, 30, 20, 10}, 5, 10},
      {{40, 30, 20, 10}, 0, 10}, {{40, 30, 20, 10}, 100, 40}, {{5}, 30, 5}, {{}, 50, -1},
  };
  for (auto const& c : cases) {
    EXPECT_FLOAT_EQ(E::computePercentile(c.d.data(), static_cast<uint32_t>(c.d.size()), c.p), c.want)
        << c.d.size() << " samples, p " << c.p;
    std::vector<double> dd(c.d.begin(), c.d.end());
    EXPECT_DOUBLE_EQ(E::computePercentileDBL(dd.data(), static_cast<uint32_t>(dd.size()), c.p), c.want);
  }
}

TEST(CameraAFCurve, DerivativeOfATable) {
  uint8_t const d[3] = {0, 10, 30};
  float o[3] = {-1, -1, -1};
  E::diff1d(d, 3, o);
  EXPECT_FLOAT_EQ(o[0], 10);
  EXPECT_FLOAT_EQ(o[1], 15);
  EXPECT_FLOAT_EQ(o[2], 20);
  float untouched = 7;
  E::diff1d(d, 0, &untouched);
  EXPECT_FLOAT_EQ(untouched, 7);
}

TEST(CameraAFCurve, QualityTable) {
  struct Case {
    std::vector<uint64_t> c;
    uint32_t want;
  };
  for (auto const& c : std::vector<Case>{{{0, 100, 0}, 10000}, {{50, 100, 75}, 1250}, {{1, 2, 3}, 0}, {{0, 0, 0}, 0},
                                         {{5}, 0}, {{3, 2, 1}, 0}}) {
    EXPECT_EQ(E::focusCurveQualityCheck(c.c.data(), static_cast<int16_t>(c.c.size())), c.want) << c.c.size();
    std::vector<double> d(c.c.begin(), c.c.end());
    EXPECT_DOUBLE_EQ(E::focusCurveQualityCheckDBL(d.data(), static_cast<int16_t>(d.size())), c.want);
  }
}

TEST(CameraAFCurve, ParabolaPeakTable) {
  struct Case {
    std::vector<uint64_t> s;
    std::vector<uint16_t> p;
    uint16_t want;
    char const* what;
  };
  uint64_t const K = uint64_t{1} << 55;  // scores of 63 bits: the products need more than 64
  std::vector<Case> const cases = {
      {{100, 200, 100}, {10, 20, 30}, 20, "symmetric"},
      {{100 * K, 200 * K, 150 * K}, {10, 20, 30}, 22, "leaning high, scores of 63 bits"},
      {{150 * K, 200 * K, 100 * K}, {10, 20, 30}, 19, "leaning low, scores of 63 bits"},
      {{0, UINT64_MAX, 0}, {0, 128, 255}, 128, "a peak at the top of the range"},
      // By hand: numerator 50 x 10 x 20 = 10000, denominator 50 x 10 + 100 x 10 = 1500, q = 6,
      // 20 + floor(5 / 2) = 22 (the vertex 20 + 5 x (100 - 150) / (100 - 400 + 150) = 21.67).
      {{100, 200, 150}, {10, 20, 30}, 22, "leaning high"},
      // q = 20000 / 1500 = 13: 20 + floor(-2 / 2) = 19 (the vertex is 18.33; q is truncated).
      {{150, 200, 100}, {10, 20, 30}, 19, "leaning low"},
      {{100, 150, 200}, {10, 20, 30}, 30, "peak at the last position visited"},
      {{100, 150, 200}, {30, 20, 10}, 10, "peak at the lowest position"},
      {{200, 100, 200}, {60, 50, 40}, 60, "equal peaks: the higher position"},
      {{200, 100, 200}, {40, 50, 60}, 60, "equal peaks, other scan order"},
      {{}, {}, 0, "empty"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(E::PeakPredict(c.s.data(), c.p.data(), static_cast<int32_t>(c.s.size())), c.want) << c.what;
  // The parabola's vertex itself, for the record.
  double const vertex = 20 + 5.0 * (100 - 150) / (100 - 400 + 150);
  EXPECT_NEAR(vertex, 21.67, 0.005);
}

TEST(CameraAFCurve, GaussianPeakTable) {
  uint64_t const e1 = static_cast<uint64_t>(std::exp(1.0) * 1e6), e2 = static_cast<uint64_t>(std::exp(2.0) * 1e6);
  struct Case {
    std::vector<uint64_t> s;
    std::vector<uint16_t> p;
    int32_t want;
    char const* what;
  };
  std::vector<Case> const cases = {
      {{e1, e2, e1}, {0, 10, 20}, 10, "symmetric"},
      {{100, 200}, {10, 20}, 20, "the missing high side mirrored"},
      {{200, 100}, {10, 20}, 10, "the missing low side mirrored"},
      {{100}, {10}, 0, "one sample"},
      {{0, 0, 0}, {0, 10, 20}, 0, "all zero"},
      {{100, 0, 100}, {0, 10, 20}, 0, "a zero sample"},
      {{}, {}, 0, "empty"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(E::PeakPredictGauss(c.s.data(), c.p.data(), static_cast<int32_t>(c.s.size())), c.want) << c.what;
  // Fitted peaks beyond the lens range are held at its ends.
  std::vector<double> high{100, 150, 199}, low{199, 150, 100};
  std::vector<uint16_t> pos{235, 245, 255}, posLow{0, 10, 20};
  EXPECT_EQ(E::PeakPredictGaussDBL(high.data(), pos.data(), 3), 255);
  EXPECT_EQ(E::PeakPredictGaussDBL(low.data(), posLow.data(), 3), 0);
  // A fitted peak past 255 (positions past the lens range, about 302 here)
  // is held at 255.
  std::vector<double> past{150, 200, 100};
  std::vector<uint16_t> posPast{290, 300, 310};
  EXPECT_EQ(E::PeakPredictGaussDBL(past.data(), posPast.data(), 3), 255);
  std::vector<double> sym{std::exp(1.0), std::exp(2.0), std::exp(1.0)};
  std::vector<uint16_t> p3{0, 10, 20};
  EXPECT_EQ(E::PeakPredictGaussDBL(sym.data(), p3.data(), 3), 10);
}

// An engine whose scan curves the tests script step by step.
struct Scan : CAFAFETovra {
  Scan() : CAFAFETovra("AFCurve", nullptr) {}
  void Step(uint64_t s, uint64_t filter3 = 0) {
    ++mCurStep;
    mScore[0][mCurStep] = s;
    for (int k = 0; k < 10; ++k) mScore[1 + k][mCurStep] = k == 3 ? filter3 : s;
  }
  void Keep() {
    mPreMeasurement = mScore[0][mCurStep];
    for (int k = 0; k < 10; ++k) mPreMeasurementPerFilter[k] = mScore[1 + k][mCurStep];
  }
};

TEST(CameraAFCurve, EarlyOutOnTheWeightedScore) {
  Scan s;
  s.mEarlyOutParams[2] = 2;  // minimum count
  s.mEarlyOutDropThreshold = 1000;
  s.mCurStep = -1;
  s.Step(500), s.Keep();
  s.Step(2000), s.Keep();  // the peak, after the first step
  s.mPeakIndex = 1;
  s.Step(900);
  EXPECT_FALSE(s.peakPredictEarlyOut());  // one fall
  s.Keep();
  s.Step(950);
  EXPECT_FALSE(s.peakPredictEarlyOut());  // a rise restarts the count
  s.Keep();
  s.Step(800);
  EXPECT_FALSE(s.peakPredictEarlyOut());
  s.Keep();
  s.Step(700);
  EXPECT_TRUE(s.peakPredictEarlyOut());  // the second fall in a row, below the threshold
  // With the peak at the first step only the always flag lets it stop.
  s.mPeakIndex = 0;
  s.Keep();
  s.Step(600);
  EXPECT_FALSE(s.peakPredictEarlyOut());
  s.mEarlyOutParams[1] = 1;
  s.Keep();
  s.Step(500);
  EXPECT_TRUE(s.peakPredictEarlyOut());
}

TEST(CameraAFCurve, FilterBankEarlyOutListensToFilterThreeOnlyWhenAsked) {
  Scan s;
  s.mEarlyOutParams[2] = 1;
  s.mEarlyOutParams[1] = 1;
  for (auto& t : s.mEarlyOutDropThresholdPerFilter) t = 1000;
  s.mCurStep = -1;
  // Filter 2 keeps rising, filter 3 falls.
  s.Step(100, 900), s.Keep();
  s.Step(200, 800);
  EXPECT_FALSE(s.peakPredictTensorEarlyOut(false));
  EXPECT_EQ(s.mEarlyOutFlag[3], 1);
  s.Keep();
  s.Step(300, 700);
  // Given a debug record, the filters' flags, counters and thresholds land
  // in it too.
  sAFMatrixFocusDebug dbg{};
  s.mEarlyOutDropThresholdPerFilter[3] = 1234;
  EXPECT_TRUE(s.peakPredictTensorEarlyOut(true, &dbg));
  EXPECT_EQ(dbg.earlyOutFlag[3], 1);
  EXPECT_EQ(dbg.earlyOutFlag[2], 0) << "filter 2 still rises";
  EXPECT_EQ(dbg.earlyOutCount[3], 2) << "two falls in a row";
  EXPECT_EQ(dbg.earlyOutCount[2], 0);
  EXPECT_EQ(dbg.earlyOutThreshold[3], 1234u);
  EXPECT_EQ(dbg.earlyOutThreshold[9], 1000u);
}

// Only filter 2 (and filter 3 when asked) stops a scan; filter 2 carries
// the common counter, which its rise starts again. Each filter's test needs
// its score below its own drop threshold and a peak after the first step
// (or the always flag).
TEST(CameraAFCurve, FilterBankEarlyOutStopsOnFilterTwoAlone) {
  Scan s;
  s.mEarlyOutParams[2] = 1;  // minimum count
  for (auto& t : s.mEarlyOutDropThresholdPerFilter) t = 1000;
  for (auto& p : s.mPeakIndexPerFilter) p = 1;
  s.mCurStep = 0;
  for (int k = 0; k < 10; ++k) s.mScore[1 + k][0] = 500;
  s.Keep();
  // Every filter but 2 and 3 falls: nothing stops, filter 2's rise starts
  // the common counter again.
  s.mCurStep = 1;
  s.mEarlyOutCount = 7;
  for (int k = 0; k < 10; ++k) s.mScore[1 + k][1] = (k == 2 || k == 3) ? 600 : 400;
  EXPECT_FALSE(s.peakPredictTensorEarlyOut(true));
  EXPECT_EQ(s.mEarlyOutCount, 0);
  for (int k : {0, 1, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(s.mEarlyOutFlag[k], 1) << "filter " << k;
  EXPECT_EQ(s.mEarlyOutFlag[2], 0);
  EXPECT_EQ(s.mEarlyOutFlag[3], 0);
  s.Keep();
  // Filter 2 falls, but not below its threshold: no stop yet, the common
  // counter counts the fall.
  s.mCurStep = 2;
  s.mEarlyOutDropThresholdPerFilter[2] = 500;
  for (int k = 0; k < 10; ++k) s.mScore[1 + k][2] = k == 2 ? 500 : 700;
  EXPECT_FALSE(s.peakPredictTensorEarlyOut(false));
  EXPECT_EQ(s.mEarlyOutCount, 1);
  EXPECT_EQ(s.mEarlyOutCountPerFilter[2], 1);
  EXPECT_EQ(s.mEarlyOutCountPerFilter[0], 0) << "a rise starts a filter's count again";
  s.Keep();
  // Below it, with its peak at the first step: only the always flag stops.
  s.mCurStep = 3;
  s.mPeakIndexPerFilter[2] = 0;
  for (int k = 0; k < 10; ++k) s.mScore[1 + k][3] = k == 2 ? 400 : 800;
  EXPECT_FALSE(s.peakPredictTensorEarlyOut(false));
  EXPECT_EQ(s.mEarlyOutCount, 2);
  s.Keep();
  s.mCurStep = 4;
  s.mEarlyOutParams[1] = 1;
  for (int k = 0; k < 10; ++k) s.mScore[1 + k][4] = k == 2 ? 300 : 900;
  EXPECT_TRUE(s.peakPredictTensorEarlyOut(false));
  EXPECT_EQ(s.mEarlyOutCount, 3);
}

// The blur measure's two metrics, read at the selected object: either one
// falling long enough below its threshold stops the scan; both share the
// common counter, so metric B sees what metric A's step left in it.
TEST(CameraAFCurve, BlurMeasureEarlyOutOnEitherMetric) {
  Scan s;
  // The engine's own history buffers (it frees them).
  double* const a = s.mpObjBlurMHistory[0] = new double[1024]();
  double* const b = s.mpObjBlurMHistory[1] = new double[1024]();
  s.mBlurMObjectIdForAF = 1;
  s.mEarlyOutParams[2] = 2;  // minimum count
  s.mBlurMDropThreshold[0] = 0.5;
  s.mBlurMDropThreshold[1] = 10;
  s.mBlurMPeakIndex[0] = 1;  // metric A peaked after the first step, B at it
  struct Step {
    double a, b;
    bool stop;
    uint8_t common, countA, countB;
    char const* what;
  } const steps[] = {
      {0.9, 0.9, false, 0, 0, 0, "the first step: nothing to fall from"},
      {0.8, 1.0, false, 0, 1, 0, "A falls, B rises: B's rise starts the common count again"},
      {0.4, 0.9, true, 2, 2, 1, "A's second fall, below its threshold"},
      {0.45, 0.8, false, 1, 0, 2, "B's second fall, but B peaked at the first step"},
      {0.5, 0.7, true, 1, 0, 3, "the always flag"},
  };
  for (int k = 0; k < 5; ++k) {
    Step const& t = steps[k];
    a[k * 4 + 1] = t.a;
    b[k * 4 + 1] = t.b;
    // Object 0's values rise where object 1's fall: reading them would
    // never stop.
    a[k * 4] = b[k * 4] = k;
    if (k == 4) s.mEarlyOutParams[1] = 1;
    s.mCurStep = static_cast<int16_t>(k);
    EXPECT_EQ(s.peakPredictTensorBlurMEarlyOut(), t.stop) << t.what;
    EXPECT_EQ(s.mEarlyOutCount, t.common) << t.what;
    EXPECT_EQ(s.mBlurMEarlyOutCount[0], t.countA) << t.what;
    EXPECT_EQ(s.mBlurMEarlyOutCount[1], t.countB) << t.what;
    s.mPreBlurMMetric[0] = t.a, s.mPreBlurMMetric[1] = t.b;
  }
}

}  // namespace
