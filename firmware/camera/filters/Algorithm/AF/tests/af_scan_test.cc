// The one-shot scan, its direction search and adaptive step, and the
// lens-position estimators, on scripted contrast curves. The lens follows
// each frame's target at once; every window's scores (all ten filters)
// are a function of the lens position. The expected positions come from
// small references written here from the formulas: the three-point
// parabola, the log-parabola through a Gaussian's samples, the weighted
// percentile and the interpolated percentile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "af_fixture.h"
#include "af_log_capture.h"
#include "camera/af_engine.h"
#include "yomble/logger.h"

namespace {

using M = sAFMetaData;

struct Engine : CAFAFETovra {
  Engine() : CAFAFETovra("AFDev00", nullptr) {}
};

// Contrast of window w at a lens position.
using Curve = std::function<double(int lens, int w)>;

double Gaussian(double x, double mu, double sigma, double height = 1.0e6) {
  double const d = (x - mu) / sigma;
  return height * std::exp(-0.5 * d * d);
}

struct sRun {
  std::vector<int> targets;  // every frame's lens target, in order
  int finalLens = -1;
  int frames = 0;
};

struct sFlags {
  bool fb = false, qb = false, as = false, js = false, ll = false;
};

// Runs one host one-shot until the engine reports it done.
sRun RunScan(Engine& e, Curve const& curve, int windows, int startLens, sFlags f, uint32_t hint = 0,
             int16_t const steps[3] = nullptr, uint16_t focusHint = 0,
             std::function<void(int frame)> const& perFrame = nullptr) {
  static int16_t const kSteps[3] = {8, 12, 20};
  sAFFrameMeta meta{};
  meta.frameRate = 30 * 256;
  meta.frameTimeMs = 33.3f;
  for (int i = 0; i < 3; ++i) meta.steps[i] = (steps ? steps : kSteps)[i];
  meta.focusHint = focusHint;
  meta.sceneWord = 5;  // at the scene threshold: a direction search is wanted
  std::vector<uint8_t> m(M::kSize, 0);
  sRun r;
  int lens = startLens;
  e.SingleAF(false, f.fb, f.as, f.js);
  for (int frame = 0; frame < 400 && e.IsOneShotFocusInProcess(); ++frame) {
    if (perFrame) perFrame(frame);
    e.mNumWindows = static_cast<uint32_t>(windows);
    for (int w = 0; w < 16; ++w) e.mWindowUsed[w] = w < windows;
    for (int k = 0; k < 11; ++k) e.mCurScore[k] = 0;
    for (int w = 0; w < windows; ++w) {
      uint64_t const v = static_cast<uint64_t>(std::llround(curve(lens, w)));
      for (int k = 0; k < 11; ++k) {
        e.mWindowScore[k][w] = v;
        e.mCurScore[k] += v;
      }
    }
    meta.lensPosition = static_cast<uint16_t>(lens);
    e.ProcessSingleAF(f.fb, f.qb, f.as, f.js, false, false, f.ll, &meta, hint);
    e.GetMetaData(m.data(), nullptr, f.as, f.js);
    lens = AFGet<uint16_t>(m.data(), M::kTarget);
    r.targets.push_back(lens);
    ++r.frames;
  }
  r.finalLens = lens;
  return r;
}

std::vector<int> History(Engine const& e) {
  return std::vector<int>(e.mScanHistoryPos, e.mScanHistoryPos + e.mScanHistoryCount);
}

// --- references ----------------------------------------------------------------------------

// The vertex of the parabola through the highest sample and its two
// neighbours by position, rounded to the nearest position.
int ParabolaPeak(std::vector<int> const& pos, std::vector<double> const& y) {
  size_t p = 0;
  for (size_t i = 1; i < y.size(); ++i)
    if (y[i] > y[p] || (y[i] == y[p] && pos[i] > pos[p])) p = i;
  int lo = -1, hi = -1;
  for (size_t i = 0; i < pos.size(); ++i) {
    if (pos[i] < pos[p] && (lo < 0 || pos[i] > pos[lo])) lo = static_cast<int>(i);
    if (pos[i] > pos[p] && (hi < 0 || pos[i] < pos[hi])) hi = static_cast<int>(i);
  }
  if (lo < 0 || hi < 0) return pos[p];
  // On integer scores: q = dH a (H - L) / (dH a + dL b) truncated, the
  // vertex P + (b - q) / 2 rounded half up.
  int64_t const P = pos[p], L = pos[lo], H = pos[hi], a = P - L, b = H - P;
  int64_t const dH = static_cast<int64_t>(y[p] - y[hi]), dL = static_cast<int64_t>(y[p] - y[lo]);
  int64_t const den = dH * a + dL * b, q = den ? dH * a * (H - L) / den : 0;
  return static_cast<int>(P + static_cast<int64_t>(std::floor((b - q + 1) / 2.0)));
}

// The interpolated percentile of values sorted highest first: level
// (n - i + 0.5) * 100 / n for the i-th value (from 0), 100 and 0 at the
// ends.
double PercentileOf(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end(), std::greater<double>());
  size_t const n = v.size();
  if (n == 1) return v[0];
  std::vector<double> lv{100}, val{v[0]};
  for (size_t i = 0; i < n; ++i) lv.push_back((n - i - 0.5) * 100.0 / n), val.push_back(v[i]);
  lv.push_back(0), val.push_back(v[n - 1]);
  for (size_t i = 1; i < lv.size(); ++i)
    if (lv[i] <= p) return val[i] + (p - lv[i]) * (val[i - 1] - val[i]) / (lv[i - 1] - lv[i]);
  return val.back();
}

// --- the plain scan ---------------------------------------------------------------------------

TEST(CameraAFScan, PlainScanVisitsThePlanAndEndsOnTheBestPosition) {
  struct Case {
    char const* name;
    Curve curve;
    bool predict;
    int expected;  // -1: the parabola reference
  };
  Case const cases[] = {
      {"one peak", [](int x, int) { return Gaussian(x, 140, 40) + 1e4; }, false, 128},
      {"one peak, predicted", [](int x, int) { return Gaussian(x, 140, 40) + 1e4; }, true, -1},
      {"two peaks, the higher wins",
       [](int x, int) { return Gaussian(x, 60, 20, 5e5) + Gaussian(x, 190, 20) + 1e3; }, false, 192},
      {"flat: the first position", [](int, int) { return 5000.0; }, false, 0},
  };
  std::vector<int> const plan = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.PeakPredictionEnable(c.predict);
    sRun const r = RunScan(e, c.curve, 4, 100, {});
    EXPECT_EQ(History(e), plan);
    // The first frame goes to position 0; one frame a position; then the
    // result, then done.
    ASSERT_GE(r.targets.size(), 11u);
    for (size_t i = 0; i < plan.size(); ++i) EXPECT_EQ(r.targets[i], plan[i]) << i;
    EXPECT_EQ(r.targets[plan.size()], r.finalLens);
    int expected = c.expected;
    if (expected < 0) {
      std::vector<double> y;
      for (int p : plan) y.push_back(4 * std::llround(c.curve(p, 0)));
      expected = ParabolaPeak(plan, y);
    }
    EXPECT_EQ(r.finalLens, expected);
    EXPECT_EQ(e.BestScanPos(), expected);
    EXPECT_FALSE(e.IsOneShotFocusInProcess());
  }
}

// With a fine pass (the focus filter's spacing), a plain scan over a
// sharp peak that lies between the plan's positions goes on around the
// coarse estimate and ends within two positions of the peak wherever it
// lies; it puts the plan back for the next scan. Without one (spacing 0)
// and without peak prediction the scan ends on the plan's best position.
TEST(CameraAFScan, AFinePassEndsAPlainScanNearAPeakBetweenThePlansPositions) {
  struct Case {
    int peak;
    uint16_t fineStep;
    int expectedNear;        // the final position lies within 2 of it
    double width = 12;       // the curve's width (a narrow one tells the coarse pass nothing)
    std::vector<int> fine{}; // the fine positions visited, when given
  } const cases[] = {
      {112, kAFFineSearchStep, 112}, {47, kAFFineSearchStep, 47},   {205, kAFFineSearchStep, 205},
      {250, kAFFineSearchStep, 250}, {16, kAFFineSearchStep, 16},   {96, kAFFineSearchStep, 96},
      {112, 0, 96},                  {47, 0, 32},
      // The coarse pass tells little: its best, 64, lies in the narrow
      // curve's flat foot. The fine pass starts there (the sample taken
      // again from the record) toward its better neighbour and walks up
      // while its best stands clearly above its lowest, until the peak is
      // bracketed.
      {78, kAFFineSearchStep, 78, 4, {64, 70, 76, 82}},
  };
  std::vector<int> const plan = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << ", fine step " << c.fineStep);
    Engine e;
    e.PeakPredictionEnable(c.fineStep != 0);
    e.FineSearchStepSet(c.fineStep);
    Curve const curve = [&](int x, int) { return Gaussian(x, c.peak, c.width) + 1e3; };
    sRun const r = RunScan(e, curve, 4, 100, {});
    std::vector<int> const visited = History(e);
    ASSERT_GE(visited.size(), plan.size());
    EXPECT_EQ(std::vector<int>(visited.begin(), visited.begin() + plan.size()), plan);
    EXPECT_EQ(visited.size() > plan.size(), c.fineStep != 0);
    if (c.fineStep != 0) {
      // The fine pass starts on the coarse pass's best sample and ends past
      // its own best: the best lies between two lower ones, the last
      // visited one fine step from it, or two where a wide curve's next
      // sample did not yet fall clearly below it.
      std::vector<int> const fine(visited.begin() + plan.size(), visited.end());
      std::vector<int> const coarse(visited.begin(), visited.begin() + plan.size());
      EXPECT_EQ(fine.front(), *std::max_element(coarse.begin(), coarse.end(),
                                                [&](int a, int b) { return curve(a, 0) < curve(b, 0); }));
      int const bestFine = *std::max_element(fine.begin(), fine.end(), [&](int a, int b) { return curve(a, 0) < curve(b, 0); });
      EXPECT_LT(*std::min_element(fine.begin(), fine.end()), bestFine);
      EXPECT_GT(*std::max_element(fine.begin(), fine.end()), bestFine);
      EXPECT_LE(std::abs(fine.back() - bestFine), 2 * c.fineStep);
      if (!c.fine.empty()) { EXPECT_EQ(fine, c.fine); }
    }
    EXPECT_NEAR(r.finalLens, c.expectedNear, 2);
    EXPECT_EQ(e.BestScanPos(), r.finalLens);
    EXPECT_FALSE(e.IsOneShotFocusInProcess());
    uint8_t positions[16] = {};
    uint16_t n = 0;
    e.GetSearchPosition(positions, 16, &n);
    EXPECT_EQ(std::vector<int>(positions, positions + n), plan) << "the plan for the next scan";
  }
}

// A narrow peak above a flat foot that ripples (every twelfth position a
// little higher, as a blurred scene's far samples differ by little and
// either way): the coarse pass's best, 96, is one of the foot's, and the
// fine pass's first samples around it (102, then 90) bracket it. That peak
// is not clearly above the pass's lowest sample: the pass widens, finds
// the rise at 108 and walks up until the real peak is bracketed.
TEST(CameraAFScan, AFinePassWalksPastAFalsePeakInTheFlatFoot) {
  Curve const curve = [](int x, int) { return 1000.0 + (x > 0 && x % 12 == 0 ? 50.0 : 0.0) + Gaussian(x, 112, 2, 1.0e5); };
  Engine e;
  e.PeakPredictionEnable(true);
  e.FineSearchStepSet(kAFFineSearchStep);
  sRun const r = RunScan(e, curve, 4, 100, {});
  std::vector<int> const visited = History(e);
  std::vector<int> const plan = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  ASSERT_GT(visited.size(), plan.size());
  EXPECT_EQ(std::vector<int>(visited.begin() + plan.size(), visited.end()),
            (std::vector<int>{96, 102, 90, 108, 114, 120}));
  EXPECT_NEAR(r.finalLens, 112, 2);
  EXPECT_FALSE(e.IsOneShotFocusInProcess());
}

// A scene without a peak (a foot that ripples, nothing standing clearly
// above it): the fine pass widens from the coarse pass's best and stops
// after its thirteenth sample (the first taken from the record).
TEST(CameraAFScan, AFinePassOverAFootWithoutAPeakStopsAfterItsLastSample) {
  Curve const curve = [](int x, int) { return 1000.0 + (x % 12 == 0 ? 50.0 : 0.0); };
  Engine e;
  e.PeakPredictionEnable(true);
  e.FineSearchStepSet(kAFFineSearchStep);
  RunScan(e, curve, 4, 100, {});
  std::vector<int> const visited = History(e);
  ASSERT_EQ(visited.size(), 9u + 13u);
  EXPECT_EQ(visited[9], 0);  // the coarse best, the first of equals
  EXPECT_EQ(visited.back(), 72);
  EXPECT_FALSE(e.IsOneShotFocusInProcess());
}

TEST(CameraAFScan, EarlyOutEndsAPlainScanPastThePeakUnlessQuolbinFinishes) {
  Curve const curve = [](int x, int) { return Gaussian(x, 70, 25) + 100; };
  Engine e;
  e.SetEarlyOutParam(1, 1, 2, 48);  // two falling samples under 75 % of the peak
  RunScan(e, curve, 2, 100, {});
  EXPECT_EQ(History(e), (std::vector<int>{0, 32, 64, 96, 128}));
  EXPECT_EQ(e.BestScanPos(), 64);
}

// --- the matrix and tensor estimators at the end of a scan -----------------------------------

TEST(CameraAFScan, MatrixModeScanMatchesTheWeightedPercentileOfTheParabolas) {
  // 16 windows, window w in focus at 110 + 5w: the estimate is the
  // twelfth lowest window estimate (75 % of equal weights).
  Curve const curve = [](int x, int w) {
    double const d = x - (110 + 5 * w);
    return 2.0e6 - 40.0 * d * d > 1e4 ? 2.0e6 - 40.0 * d * d : 1e4;
  };
  Engine e;
  e.FocusModeSet(1);
  e.AllocateAFHistoryBuffers(1);
  RunScan(e, curve, 16, 100, {});
  std::vector<int> const pos = History(e);
  ASSERT_EQ(pos.size(), 9u);  // no window dropped twice below 87.5 % before the end
  std::vector<int> est;
  for (int w = 0; w < 16; ++w) {
    std::vector<double> y;
    for (int p : pos) y.push_back(static_cast<double>(std::llround(curve(p, w))));
    est.push_back(ParabolaPeak(pos, y));
  }
  std::sort(est.begin(), est.end());
  EXPECT_EQ(e.BestScanPos(), est[11]);
  EXPECT_FALSE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(e.MatrixDebug().lensPosition, est[11]);
  EXPECT_EQ(e.MatrixDebug().windowCount, 16);
  EXPECT_EQ(e.MatrixDebug().positionCount, 9);
  // The shared record decodes the same: the history count and positions,
  // each window's scores at the positions, the estimators' choice.
  using S = sAFSharedAF;
  std::vector<uint8_t> shared(S::kSize + 8, 0xEE);
  e.GetScanHistoryMetaData(shared.data());
  EXPECT_EQ(AFGet<uint32_t>(shared.data(), S::kHistoryCount), 9u);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(AFGet<uint16_t>(shared.data(), S::kHistoryPos + 2 * i), i < 9 ? pos[i] : 0) << i;
  for (int w : {0, 7, 15})
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(AFGet<uint64_t>(shared.data(), S::kWindowHistory + 128 * w + 8 * i),
                i < 9 ? static_cast<uint64_t>(std::llround(curve(pos[i], w))) : 0u)
          << w << " " << i;
  EXPECT_EQ(AFGet<uint16_t>(shared.data(), S::kEstimatorLens), est[11]);
  EXPECT_EQ(AFGet<uint16_t>(shared.data(), S::kEstimatorWindows), 16);
  EXPECT_EQ(AFGet<uint32_t>(shared.data(), S::kEstimatorPos + 4 * 15), static_cast<uint32_t>(est[15]));
  EXPECT_EQ(shared[S::kEstimatorValid + 3], 1);
  EXPECT_EQ(shared[S::kSize], 0xEE);  // nothing past the record
  e.GetScanHistoryMetaData(nullptr);
}

TEST(CameraAFScan, MatrixModeOnAFlatSceneTakesTheDefaultOrTheOverride) {
  Curve const flat = [](int x, int w) { return 1.0e5 + x + w; };  // under 20 % of contrast
  for (int16_t override : {int16_t{-1}, int16_t{77}}) {
    Engine e;
    e.FocusModeSet(1);
    e.MatrixModeOverrideDefaultPosition(override);
    RunScan(e, flat, 4, 100, {});
    EXPECT_EQ(e.BestScanPos(), override < 0 ? 42 : 77);
    EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
  }
}

// The filter-bank estimate from the formulas: each window's curve
// smoothed (half the sample plus half the one before), its quality
// (top - lowest left) % x (top - lowest right) % of the top, 0 with the
// top at an end; windows by quality, highest first; the threshold is the
// larger of the floor and the 75th percentile of the qualities; the good
// windows are those before the first under it (none under it: all, and
// the default-position flag). `peaks` are the windows' Gaussian centres.
int TensorReference(std::vector<std::vector<double>> const& curves, std::vector<double> const& peaks, float floor,
                    uint32_t mode, bool* flagged) {
  struct R {
    double q, peak;
  };
  std::vector<R> r;
  for (size_t w = 0; w < curves.size(); ++w) {
    std::vector<double> s;
    double prev = 0;
    for (double x : curves[w]) s.push_back(std::floor(0.5 * x + 0.5 * prev)), prev = x;
    size_t top = 0;
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i] > s[top]) top = i;
    double q = 0;
    if (top != 0 && top + 1 != s.size()) {
      double const left = *std::min_element(s.begin(), s.begin() + top + 1);
      double const right = *std::min_element(s.begin() + top, s.end());
      q = std::round((s[top] - left) * 100 / s[top] * ((s[top] - right) * 100 / s[top]));
    }
    r.push_back({q, peaks[w]});
  }
  std::stable_sort(r.begin(), r.end(), [](R const& x, R const& y) { return x.q > y.q; });
  std::vector<double> qs;
  for (auto const& x : r) qs.push_back(x.q);
  double const threshold = std::max<double>(floor, PercentileOf(qs, 75));
  size_t k = 0;
  while (k < r.size() && !(r[k].q < threshold)) ++k;
  *flagged = k == r.size();
  if (k == r.size()) k = 0;
  std::vector<double> good;
  for (size_t i = 0; i < (k ? k : r.size()); ++i) good.push_back(r[i].peak);
  if (k && mode == 0) return static_cast<int>(r[0].peak);
  return static_cast<int>(std::lround(PercentileOf(good, k && mode == 2 ? 50 : 75)));
}

TEST(CameraAFScan, TensorModeScanMatchesTheFilterBankReference) {
  // Gaussian windows: the log-parabola through three samples of a
  // Gaussian is exact, so each window's peak is its own centre.
  std::vector<double> const centres = {118, 126, 133, 141};
  struct Case {
    char const* name;
    double floorOf01;  // a constant under windows 0 and 1: low quality
    float minQuality;
    uint32_t mode;
  };
  Case const cases[] = {
      {"mode 0: the best window", 0, 10.0f, 0},
      {"mode 1: the percentile of the good windows", 0, 10.0f, 1},
      {"mode 2: their median", 0, 10.0f, 2},
      {"mode 1 with two shallow windows", 4.0e6, 5000.0f, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Curve const curve = [&](int x, int w) { return Gaussian(x, centres[w], 25) + (w < 2 ? c.floorOf01 : 0.0); };
    Engine e;
    e.FocusModeSet(1);
    e.AllocateAFHistoryBuffers(1);
    e.TensorModeConfigSet(c.minQuality, false, 0, c.mode, 0, false, 5, nullptr, 0, 0, false, false, 0);
    RunScan(e, curve, 4, 100, {true});
    std::vector<int> const pos = History(e);
    std::vector<std::vector<double>> samples(4);
    for (int w = 0; w < 4; ++w)
      for (int p : pos) samples[w].push_back(static_cast<double>(std::llround(curve(p, w))));
    bool flagged = false;
    int const want = TensorReference(samples, {centres.begin(), centres.end()}, c.minQuality, c.mode, &flagged);
    EXPECT_EQ(e.BestScanPos(), want);
    EXPECT_EQ(e.MatrixModeUsedOverrideDefaultPosition(), flagged);
    for (int w = c.floorOf01 ? 2 : 0; w < 4; ++w) EXPECT_EQ(e.MatrixDebug().windowPos[w], centres[w]) << w;
  }
}

// The contrast-focus debug record after a filter-bank scan of four
// Gaussian windows: the scan history, the filter histories of the used
// windows, the estimators' record, the step state and the scan times,
// each at its offset. Without the shared record or the history buffers
// nothing is written; the blur record only with the blur measure.
TEST(CameraAFScan, TheDebugRecordsCarryTheScanAtTheirOffsets) {
  std::vector<double> const centres = {118, 126, 133, 141};
  Curve const curve = [&](int x, int w) { return Gaussian(x, centres[w], 25); };
  Engine e;
  e.FocusModeSet(1);
  e.AllocateAFHistoryBuffers(1);
  RunScan(e, curve, 4, 100, {true});
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0xEE), blur(kAFBlurDebugSize, 0xEE);
  e.mAFScanStartTime = 6000000, e.mAFScanEndTime = 6000000 + 6 * 250000;
  uint64_t start = 0, end = 0;
  uint32_t us = 0;
  e.GetAFScanTimes(&start, &end, &us);
  EXPECT_EQ(us, 250000u);
  std::vector<uint8_t> applied(M::kSize, 0);
  AFPut<uint32_t>(applied.data(), 940, 0x11223344u), AFPut<uint32_t>(applied.data(), 952, 7u);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), applied.data(), true, false, false);
  uint8_t const* c = cbaf.data();
  std::vector<int> const pos = History(e);
  uint32_t const n = static_cast<uint32_t>(std::min<size_t>(pos.size(), 16));
  EXPECT_EQ(AFGet<uint32_t>(c, 0), pos.size());
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(AFGet<uint16_t>(c, 4 + 2 * i), pos[i]) << i;
  // Window 2's column of filter 3 at step 1, and nothing past the history.
  EXPECT_EQ(AFGet64(c, 3728 + 2048 * 3 + 128 * 2 + 8 * 1), static_cast<uint64_t>(std::llround(curve(pos[1], 2))));
  ASSERT_LT(n, 16u);
  EXPECT_EQ(AFGet64(c, 3728 + 2048 * 3 + 128 * 2 + 8 * n), 0u);
  EXPECT_EQ(AFGet64(c, 3728 + 128 * 5), 0u);  // window 5 is not used
  EXPECT_EQ(AFGet<uint16_t>(c, 2364), 20);    // the contrast threshold
  EXPECT_EQ(AFGet<uint32_t>(c, 24208), e.MatrixDebug().estimatorKind);
  EXPECT_EQ(AFGet<uint32_t>(c, 25492 + 4 * 3), e.MatrixDebug().bestFilter[3]);
  EXPECT_EQ(c[25656], 1);
  EXPECT_EQ(AFGet<uint32_t>(c, 25660), 0x11223344u);
  EXPECT_EQ(AFGet<uint32_t>(c, 28088 + 8), 7u);
  EXPECT_EQ(AFGet64(c, 28500), 6000000u);
  EXPECT_EQ(AFGet<uint32_t>(c, 28516), 250000u);
  EXPECT_FLOAT_EQ(AFGet<float>(c, 30132), e.AfMaxScanAngle());
  EXPECT_EQ(AFGet<int16_t>(c, 30792), e.mScanDirection);
  EXPECT_EQ(AFGet<uint16_t>(c, 30876 + 4), static_cast<uint16_t>(e.mStepPos[2]));
  EXPECT_EQ(c[31728], 0xEE);  // no object tiles asked for
  EXPECT_EQ(blur, std::vector<uint8_t>(kAFBlurDebugSize, 0xEE));
  // With the blur measure: its step fields and histories.
  e.mBlurMStepSize = 33, e.mBlurMObjectIdForAF = 2, e.mBlurMPredictedPos = 77.5;
  e.GetNewStatsScanHistoryMetaData(shared.data(), nullptr, blur.data(), nullptr, true, false, true);
  EXPECT_EQ(AFGet<uint16_t>(blur.data(), 5160), 33);
  EXPECT_EQ(AFGet<uint16_t>(blur.data(), 5324), 2);
  EXPECT_DOUBLE_EQ(AFGet<double>(blur.data(), 5104 + 8 * 6), 77.5);
  EXPECT_DOUBLE_EQ(AFGet<double>(blur.data(), 46220), 0.0);
  // No shared record, or no history buffers: nothing.
  std::vector<uint8_t> c2(sAFCbafDebug::kSize, 0xEE);
  e.GetNewStatsScanHistoryMetaData(nullptr, c2.data(), nullptr, nullptr, true, true, false);
  EXPECT_EQ(c2, std::vector<uint8_t>(sAFCbafDebug::kSize, 0xEE));
  Engine bare;
  bare.GetNewStatsScanHistoryMetaData(shared.data(), c2.data(), nullptr, nullptr, true, true, false);
  EXPECT_EQ(c2, std::vector<uint8_t>(sAFCbafDebug::kSize, 0xEE));
}

TEST(CameraAFScan, NoisyCurveStillLandsNearFocus) {
  uint32_t seed = 12345;
  std::vector<double> noise(256 * 4);
  for (double& n : noise) {
    seed = seed * 1103515245u + 12345u;
    n = 1.0 + 0.03 * ((seed >> 16) % 2001 - 1000) / 1000.0;
  }
  Curve const curve = [&](int x, int w) { return (Gaussian(x, 150, 40) + 2e4) * noise[x * 4 + w]; };
  for (bool fb : {false, true}) {
    SCOPED_TRACE(fb ? "tensor" : "matrix");
    Engine e;
    e.FocusModeSet(1);
    e.AllocateAFHistoryBuffers(1);
    sRun const r = RunScan(e, curve, 4, 100, {fb});
    EXPECT_NEAR(r.finalLens, 150, 8);
  }
}

// --- the adaptive scan and the direction search ------------------------------------------------

TEST(CameraAFScan, DirectionSearchFollowsRisingCurvesAndReusesTheJitterPositions) {
  Curve const curve = [](int x, int) { return Gaussian(x, 190, 40) + 1e3; };
  Engine e;
  e.FocusModeSet(1);
  e.AllocateAFHistoryBuffers(1);
  sRun const r = RunScan(e, curve, 4, 100, {true, false, true, true});
  std::vector<int> const h = History(e);
  ASSERT_GE(h.size(), 4u);
  // The jitter positions are the scan's first three steps, step1 (12)
  // apart, upward because 100 is below the middle.
  EXPECT_EQ(h[0], 100);
  EXPECT_EQ(h[1], 112);
  EXPECT_EQ(h[2], 124);
  EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
  EXPECT_NEAR(r.finalLens, 190, 2);
}

TEST(CameraAFScan, DirectionSearchReversesOnFallingCurves) {
  Curve const curve = [](int x, int) { return Gaussian(x, 60, 40) + 1e3; };
  Engine e;
  e.FocusModeSet(1);
  e.AllocateAFHistoryBuffers(1);
  sRun const r = RunScan(e, curve, 4, 100, {true, false, true, true});
  std::vector<int> const h = History(e);
  ASSERT_GE(h.size(), 5u);
  // After the three jitter samples (100, 112, 124) the scan goes on from
  // the last one downward.
  EXPECT_EQ(h[0], 124);
  EXPECT_LT(h[1], 124);
  EXPECT_NEAR(r.finalLens, 60, 2);
}

TEST(CameraAFScan, AStartNearAnEndScansFromThatEnd) {
  Curve const curve = [](int x, int) { return Gaussian(x, 120, 40) + 1e3; };
  struct Case {
    int start;
    uint32_t hint;
    int first;
  };
  // Within two jitter steps (2 x 12) of the end it would move toward.
  for (Case c : {Case{20, 2, 0}, Case{240, 1, 255}, Case{10, 0, 100}}) {
    SCOPED_TRACE(c.start);
    Engine e;
    e.FocusModeSet(1);
    e.AllocateAFHistoryBuffers(1);
    sRun const r = RunScan(e, curve, 4, c.start, {true, false, true, true}, c.hint);
    std::vector<int> const h = History(e);
    ASSERT_FALSE(h.empty());
    if (c.first != 100) {
      EXPECT_EQ(h[0], c.first);
      EXPECT_EQ(r.targets[0], c.first);  // no jitter target first
    } else {
      EXPECT_EQ(h[0], 10);  // 10 + 24 is inside: the search runs
    }
    EXPECT_NEAR(r.finalLens, 120, 2);
  }
}

TEST(CameraAFScan, LowLightStartsBelowTheHintWithStepsOfTen) {
  Curve const curve = [](int x, int) { return Gaussian(x, 150, 40) + 1e3; };
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  sFlags f{true, false, true, true, true};
  RunScan(e, curve, 4, 100, f, 0, nullptr, 160);
  std::vector<int> const h = History(e);
  ASSERT_GE(h.size(), 3u);
  EXPECT_EQ(h[0], 128);
  EXPECT_EQ(h[1], 138);
  EXPECT_EQ(h[2], 148);
}

TEST(CameraAFScan, AdaptiveScanEndsAtTheEndOfTravelAndStepsOfZeroStillEnd) {
  // Rising all the way: the scan ends on its 255 step.
  Curve const rising = [](int x, int) { return 1e3 + 1e3 * x; };
  int16_t const zero[3] = {0, 0, -5};
  for (int16_t const* steps : {static_cast<int16_t const*>(nullptr), zero}) {
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    sRun const r = RunScan(e, rising, 4, 100, {true, false, true, false}, 0, steps);
    std::vector<int> const h = History(e);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back(), 255);
    EXPECT_FALSE(e.IsOneShotFocusInProcess());
    EXPECT_LT(r.frames, 300);
  }
}

TEST(CameraAFScan, AContinuousScanRestartsOnceWhenTheFaceMoves) {
  Engine e;
  aftest::Stats st;
  st.H().faceWindow = 3;
  st.H().faceWindowSize = 40u << 16 | 40u;
  st.H().faceOriginX = 50, st.H().faceOriginY = 60;
  sAFFrameMeta meta{};
  auto frame = [&] {
    ASSERT_TRUE(e.SetStats(st.bytes.data(), st.Size()));
    e.ProcessSingleAF(false, false, false, false, false, false, false, &meta, 0);
  };
  e.SingleAF(true, false, false, false);
  frame();  // the scan takes the face
  frame();
  frame();
  EXPECT_EQ(e.mCurScanPositionIndex, 1);
  EXPECT_EQ(e.mRestartDone, 0);
  st.H().faceOriginX = 70;  // the face moved: the scan starts again
  frame();
  EXPECT_EQ(e.mRestartDone, 1);
  EXPECT_EQ(e.mCurScanPositionIndex, -1);
  EXPECT_EQ(e.OneShotState(), kAFOneShotScanning);
  EXPECT_TRUE(e.mContinuousOneShot);
  st.H().faceWindow = 4;  // and again: no second restart
  frame();
  frame();
  EXPECT_EQ(e.mCurScanPositionIndex, 1);
  // A host scan never restarts.
  e.SingleAF(false, false, false, false);
  frame();
  st.H().faceOriginX = 90;
  frame();
  frame();
  EXPECT_EQ(e.mRestartDone, 0);
  EXPECT_EQ(e.mCurScanPositionIndex, 1);
}

TEST(CameraAFScan, TheLargestTiltBetweenGravitySamples) {
  struct Case {
    char const* name;
    std::vector<float> x, y, z;
    float want;
  };
  float const pi = 3.14159265f;
  Case const cases[] = {
      {"no samples", {}, {}, {}, 0},
      {"one sample", {0}, {0}, {1}, 0},
      {"the same twice", {0, 0}, {0, 0}, {1, 2}, 0},
      {"a right angle", {0, 1}, {0, 0}, {1, 0}, pi / 2},
      {"opposite", {0, 0}, {0, 0}, {1, -1}, pi},
      {"a sample of no length is left out", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, pi / 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(CAFAFE::GetMaxGravityAngle(c.x.data(), c.y.data(), c.z.data(), static_cast<uint32_t>(c.x.size())),
                c.want, 1e-5);
  }
  // A scan keeps the frames' gravity: held still, no tilt.
  Engine e;
  e.SetFrameGravity(0, 0, 1, true);
  RunScan(e, [](int x, int) { return Gaussian(x, 100, 30) + 1e3; }, 2, 100, {});
  EXPECT_EQ(e.mGravityZ[3], 1.0f);
  EXPECT_NEAR(e.AfMaxScanAngle(), 0, 1e-6);
}

// A channel start (Initialize) forgets the last scan: its tilt, gravity
// samples and per-filter peaks no longer reach the debug record, and the
// focus hint reads no tilt of a scan before the start.
TEST(CameraAFScan, InitializeForgetsTheLastScansTiltAndPeaks) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  std::vector<double> const centres = {118, 126};
  Curve const curve = [&](int x, int w) { return Gaussian(x, centres[w], 25); };
  e.SetFrameGravity(0, 0, 1, true);
  // The device tips over by a quarter turn during the scan.
  RunScan(e, curve, 2, 100, {true}, 0, nullptr, 0, [&](int frame) {
    if (frame == 3) e.SetFrameGravity(1, 0, 0, true);
  });
  ASSERT_FALSE(e.IsOneShotFocusInProcess());
  ASSERT_NEAR(e.AfMaxScanAngle(), 3.14159265f / 2, 1e-4);
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0xEE), blur(kAFBlurDebugSize, 0xEE);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, true, false, false);
  EXPECT_GT(AFGet<float>(cbaf.data(), 30132), 1.5f);
  EXPECT_EQ(AFGet<float>(cbaf.data(), 29352 + 4 * 4), 1.0f);  // x of the fifth sample
  e.Initialize();
  EXPECT_EQ(e.AfMaxScanAngle(), 0.0f);
  std::fill(cbaf.begin(), cbaf.end(), 0xEE);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, true, false, false);
  EXPECT_EQ(AFGet<float>(cbaf.data(), 30132), 0.0f);
  for (int k = 0; k < 65; ++k) EXPECT_EQ(AFGet<float>(cbaf.data(), 29352 + 4 * k), 0.0f) << k;
  for (int f = 0; f < 10; ++f) EXPECT_EQ(e.mPeakScorePerFilter[f], 0u) << f;
}

// A scan's first frame takes the estimators' percentile back to 75 (the
// host's matrix configuration reads it), and the step table's start values
// 20, 40, 60, 5 stand in the debug record while a scan does not adapt.
TEST(CameraAFScan, AScanStartsWithPercentile75AndTheStepTableOfItsStart) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  uint16_t const cfg[5] = {50, 2, 56, 20, 42};
  e.MatrixModeConfigSet(cfg);
  int frames = 0;
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0);
  RunScan(e, [](int x, int) { return Gaussian(x, 140, 30) + 1e3; }, 2, 100, {}, 0, nullptr, 0, [&](int frame) {
    frames = frame;
    if (frame != 2) return;
    uint16_t v[5];
    e.MatrixModeConfigGet(v);
    EXPECT_EQ(v[0], 75);
    e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), nullptr, nullptr, false, false, false);
    int16_t const table[4] = {20, 40, 60, 5};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(AFGet<int16_t>(cbaf.data(), 30784 + 2 * k), table[k]) << k;
  });
  EXPECT_GT(frames, 2);
}

// An adaptive scan without the direction search that would start moving
// down within three steps of position 0 starts from 0 upward instead.
TEST(CameraAFScan, AnAdaptiveScanNearTheEndStartsFromIt) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  uint8_t const down[2] = {50, 40};
  e.SetSearchPosition(down, 2);
  sRun const r = RunScan(e, [](int x, int) { return Gaussian(x, 140, 30) + 1e3; }, 2, 50, {true, false, true});
  ASSERT_FALSE(r.targets.empty());
  EXPECT_EQ(r.targets[0], 0);  // 3 x 20 > 50: from the 0 end
  EXPECT_EQ(e.mScanDirection, 1);
}

// With the adaptive step the early out stops the scan only after step 4.
TEST(CameraAFScan, AnAdaptiveScanStopsOnAnEarlyOutOnlyAfterStepFour) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  uint8_t const up[2] = {0, 8};
  e.SetSearchPosition(up, 2);
  e.SetEarlyOutParam(1, 1, 2, 56);
  // The peak lies between the start and the second step: the samples drop from step 2 on.
  sRun const r = RunScan(e, [](int x, int) { return Gaussian(x, 12, 10) + 1e3 * (256 - x); }, 2, 0, {true, false, true});
  std::vector<int> const h = History(e);
  EXPECT_FALSE(e.IsOneShotFocusInProcess());
  EXPECT_EQ(h.size(), 6u) << r.frames;  // steps 0 to 5
}

// The scan's tilt spans its first 65 gravity samples, step 64 included.
TEST(CameraAFScan, TheTiltSpansTheFirst65Samples) {
  Engine e;
  std::vector<uint8_t> plan(70);
  for (int i = 0; i < 70; ++i) plan[i] = static_cast<uint8_t>(2 * i);
  e.SetSearchPosition(plan.data(), 70);
  e.SetFrameGravity(0, 0, 1, true);
  RunScan(e, [](int x, int) { return 1e6 - 100.0 * x; }, 1, 0, {}, 0, nullptr, 0, [&](int frame) {
    // Frame k records step k - 1: step 64 on frame 65 sees the device tipped.
    if (frame == 65) e.SetFrameGravity(1, 0, 0, true);
  });
  EXPECT_GE(History(e).size(), 66u);
  EXPECT_NEAR(e.AfMaxScanAngle(), 3.14159265f / 2, 1e-4);
}

// The direction search starts where two jitter steps (the smallest step,
// 12) from the lens stay inside the range; when they would reach 255 the
// scan starts from 255 downward instead. After the search, curves rising
// toward 255 with the lens (at the last jitter position) within three
// steps of it start the scan from 255 too; from farther away the scan goes
// on from the jitter positions.
TEST(CameraAFScan, TheDirectionSearchAndItsEdgeStarts) {
  struct Case {
    int start;
    std::vector<int> first;  // the first targets
    uint32_t hint = 1;       // toward 255
    double focus = 400;      // the curves' peak
    bool lowLight = false;
    uint16_t focusHint = 0;
  };
  Case const cases[] = {
      // Without a hint: down from 127 and above (jitter steps of 12).
      {127, {127, 115, 103}, 0},
      // Falling along the jitter: reversed from the last jitter position,
      // 127, with the first step (8) below 128.
      {103, {103, 115, 127, 127, 119}, 1, 20},
      // Low light: no search; above the focus hint the scan starts 32 above it.
      {150, {132}, 0, 400, true, 100},
      {220, {220, 232, 244, 255}},  // 220 + 24 < 255: the search runs, then from 255
      {231, {255}},                 // 231 + 24 = 255: from the far end at once
      // Rising: decided at the last jitter position, 194, within three
      // steps (3 x 22) of 255: from 255; decided at 174: on from the
      // jitter positions, one step (22) past the last.
      {170, {170, 182, 194, 255}},
      {150, {150, 162, 174, 196}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    sFlags flags{true, false, true, true};
    flags.ll = c.lowLight;
    double const focus = c.focus;
    sRun const r = RunScan(e, [&](int x, int) { return Gaussian(x, focus, 150) + 1e3; }, 2, c.start, flags, c.hint,
                           nullptr, c.focusHint);
    ASSERT_GE(r.targets.size(), c.first.size());
    for (size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(r.targets[k], c.first[k]) << k;
  }
}

// The adaptive step table by frame rate, blur measure and steps, as the
// contrast-AF debug record reports it (minimum, middle, maximum and
// increment at 30784, the two constants at 30804, the hold limit at
// 30820): the largest step covers the range in as many steps as fit in
// 900 ms (500 ms on the blur measure) of frames, never above 256 / 10
// (256 / 7 with blur selector 1, 256 / 6 with 0).
TEST(CameraAFScan, TheAdaptiveStepTable) {
  struct Case {
    char const* name;
    uint16_t fps;
    bool blur;
    uint8_t selector;
    int16_t steps[3];
    int16_t want[4];
  } const cases[] = {
      {"60 fps: 17 steps fit, 256 / 17", 60, false, 0, {4, 6, 8}, {6, 8, 15, 2}},
      {"15 fps: 5 fit, held to 256 / 10", 15, false, 0, {4, 6, 8}, {6, 8, 25, 2}},
      {"the blur measure at 60 fps: 9 fit", 60, true, 0, {8, 12, 20}, {12, 20, 28, 2}},
      {"the blur measure at 30 fps, selector 1: held to 256 / 7", 30, true, 1, {8, 12, 20}, {12, 20, 36, 2}},
      {"a wide middle step: the increment a third of it", 30, false, 0, {8, 12, 30}, {12, 30, 30, 6}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    sAFFrameMeta meta{};
    meta.frameRate = static_cast<uint16_t>(c.fps * 256);
    meta.blurSelector = c.selector;
    for (int k = 0; k < 3; ++k) meta.steps[k] = c.steps[k];
    e.InitAdaptiveStepSizeParams(&meta, c.blur, false);
    std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0);
    e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), nullptr, nullptr, false, false, false);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(AFGet<int16_t>(cbaf.data(), 30784 + 2 * k), c.want[k]) << k;
    EXPECT_EQ(AFGet64(cbaf.data(), 30804), 25u);
    EXPECT_EQ(AFGet64(cbaf.data(), 30812), 10u);
    EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 30820), 2);
  }
}

// A scan that goes on down from the jitter positions takes the
// far-to-near estimator configuration (percentile 50, quality percentile
// 75) when the lens stands at 100 or above (79 for continuous focus).
TEST(CameraAFScan, GoingOnDownFromTheSearchAtOrAbove100TakesTheFarToNearConfiguration) {
  struct Case {
    int start;
    bool continuous;
    uint16_t percentile;
  } const cases[] = {{124, false, 50}, {123, false, 75}, {103, true, 50}, {102, true, 75}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    uint16_t v[5] = {};
    std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0);
    uint16_t quality = 0;
    std::function<void(int)> const look = [&](int frame) {
      if (frame == 0 && c.continuous) e.mContinuousOneShot = 1;
      if (frame != 4) return;  // the search decided on frame 3, at the lens 24 below the start
      e.MatrixModeConfigGet(v);
      e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), nullptr, nullptr, true, false, false);
      quality = AFGet<uint16_t>(cbaf.data(), 30252);
    };
    RunScan(e, [](int x, int) { return Gaussian(x, 20, 150) + 1e3; }, 2, c.start, {true, false, true, true}, 2, nullptr,
            0, look);
    EXPECT_EQ(v[0], c.percentile);
    if (c.percentile == 50) {
      EXPECT_EQ(quality, 75);
    }
  }
}

// --- the estimators alone ------------------------------------------------------------------------

TEST(CameraAFEstimators, MatrixSelectsByWeightedPercentile) {
  Engine e;
  // Window 0 (weight 255) in focus at 100, window 1 (weight 1) at 40.
  uint16_t const pos[6] = {20, 40, 60, 80, 100, 120};
  uint64_t m[12] = {};
  double const y0[6] = {10, 20, 30, 80, 100, 80}, y1[6] = {80, 100, 80, 30, 20, 10};
  for (int p = 0; p < 6; ++p) m[2 * p] = static_cast<uint64_t>(y0[p] * 1000), m[2 * p + 1] = static_cast<uint64_t>(y1[p] * 1000);
  uint8_t const w[2] = {255, 1};
  sAFMatrixFocusDebug d{};
  EXPECT_EQ(e.matrixFocusLensPosition(m, 2, w, 2, pos, 6, &d), 100);
  EXPECT_EQ(e.MatrixModeWindowID(), 0);
  EXPECT_EQ(d.windowPos[0], 40u);
  EXPECT_EQ(d.windowPos[1], 100u);
  EXPECT_EQ(d.windowId[1], 0);
  // No windows, or none with contrast: the default position.
  EXPECT_EQ(e.matrixFocusLensPosition(m, 2, w, 0, pos, 6, nullptr), 42);
  EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(e.matrixFocusLensPosition(m, 2, w, 2, pos, 1, nullptr), 42);
  // A stride shorter than the window count reads nothing.
  EXPECT_EQ(e.matrixFocusLensPosition(m, 1, w, 2, pos, 6, nullptr), 42);
}

TEST(CameraAFEstimators, MatrixEarlyOutCountsDropsAgainstTheHighestSample) {
  struct Case {
    std::vector<uint64_t> s;
    bool one, two;  // passes with one / two drops required
  };
  Case const cases[] = {
      {{100, 95, 90}, false, false},       // 90 is above 87.5
      {{100, 90, 80, 70}, true, true},     // 80 and 70
      {{100, 50, 120, 60}, true, false},   // only 60, against 120
      {{100}, false, false},
  };
  for (auto const& c : cases) {
    for (uint16_t need : {uint16_t{1}, uint16_t{2}}) {
      Engine e;
      uint16_t const cfg[5] = {75, need, 56, 20, 42};
      e.MatrixModeConfigSet(cfg);
      uint8_t const w[1] = {255};
      EXPECT_EQ(e.matrixFocusEarlyOut(c.s.data(), 1, w, 1, static_cast<uint32_t>(c.s.size())),
                need == 1 ? c.one : c.two)
          << c.s.size() << " need " << need;
    }
  }
  Engine e;
  EXPECT_TRUE(e.matrixFocusEarlyOut(nullptr, 0, nullptr, 0, 0));
}

TEST(CameraAFEstimators, TensorModeZeroTakesTheBestWindowAndQuolbinOfOneWindowIsZero) {
  Engine e;
  // Three windows; only window 2's curve is deep.
  uint16_t const pos[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  static uint64_t mats[10][9 * 3];
  double const mu[3] = {90, 110, 137};
  for (int p = 0; p < 9; ++p)
    for (int w = 0; w < 3; ++w) {
      double const v = Gaussian(pos[p], mu[w], 38) + (w < 2 ? 3.0e6 : 0.0);
      for (auto& m : mats) m[p * 3 + w] = static_cast<uint64_t>(std::llround(v));
    }
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = mats[k];
  uint8_t const w[3] = {255, 255, 255};
  e.TensorModeConfigSet(5000.0f, false, 0, 0, 0, false, 5, nullptr, 0, 0, false, false, 0);
  EXPECT_EQ(e.tensorFocusLensPosition(f, 3, w, 3, pos, 9, nullptr, false), 137);
  EXPECT_EQ(e.MatrixModeWindowID(), 2);
  EXPECT_FALSE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(e.tensorFocusLensPosition(f, 3, w, 0, pos, 9, nullptr, false), 0);
  // The tensor early out: window 2 dropped on filter 2 after its peak.
  // The early out: over the whole curve every window fell twice below
  // 87.5 % of its peak; over the first two positions none did.
  EXPECT_TRUE(e.tensorFocusEarlyOut(f, 3, w, 3, 9, nullptr, false));
  EXPECT_FALSE(e.tensorFocusEarlyOut(f, 3, w, 3, 2, nullptr, false));
  uint32_t const maxima[3] = {5, 9, 7};
  EXPECT_EQ(e.quolbinFocusLensPosition(maxima, 1, 1, pos, 3), 0);
}

// Widened (the first flag), a filter whose Gaussian peak lies on the
// first position has quality 0 and is not chosen; the mean-of-maxima estimator
// logs its run, each position's values and its result.
TEST(CameraAFEstimators, AWidenedCurvePeakingAtAnEndHasNoQualityAndQuolbinLogsItsRun) {
  Engine e;
  uint16_t const pos[7] = {60, 80, 100, 120, 140, 160, 180};
  static uint64_t curves[10][256];
  for (int k = 0; k < 10; ++k)
    for (int i = 0; i < 7; ++i) {
      // Filter 2: a deep curve falling from the first position (its
      // smoothed top lies on the second); the others: a shallow one
      // peaking at 118.
      double const v = k == 2 ? Gaussian(pos[i], 40, 30) + 10 : Gaussian(pos[i], 118, 40) + 3e6;
      curves[k][i] = static_cast<uint64_t>(std::llround(v));
    }
  uint64_t const* c[10];
  for (int k = 0; k < 10; ++k) c[k] = curves[k];
  sAFMatrixFocusDebug d{};
  e.tensorSingleWinFocusLensPos(c, pos, 7, &d, false, true);
  EXPECT_EQ(d.bestFilter[0], 2u);
  EXPECT_GT(d.quality[2][0], d.quality[3][0]);
  e.tensorSingleWinFocusLensPos(c, pos, 7, &d, true, true);
  EXPECT_EQ(d.quality[2][0], 0u);
  EXPECT_NE(d.bestFilter[0], 2u);
  aftest::gPrinted.clear();
  CLogger::PrintOutMethod = aftest::PrintInto;
  uint32_t const maxima[2 * 3] = {5, 9, 7, 3, 6, 4};  // positions 60, 80, 100; two windows each
  uint16_t const r = e.quolbinFocusLensPosition(maxima, 2, 2, pos, 3);
  CLogger::PrintOutMethod = nullptr;
  for (char const* line : {"quolbniFocusLensPosition running!\n", "lensPositionCount = 3, windowCount = 2\n",
                           "lens position[1] = 80, max_win_id = 0, max_maxval=7, avg_maxval=3, sum_maxval= 3\n"})
    EXPECT_NE(aftest::gPrinted.find(line), std::string::npos) << line << aftest::gPrinted;
  char last[64];
  std::snprintf(last, sizeof last, "final lens position = %d\n", r);
  EXPECT_NE(aftest::gPrinted.find(last), std::string::npos) << aftest::gPrinted;
}

// Selection mode 2 takes the median of the good windows' peaks; the
// matrix debug record keeps 20 positions at most.
TEST(CameraAFEstimators, ModeTwoTakesTheMedianAndTheRecordKeepsTwentyPositions) {
  Engine e;
  std::vector<uint16_t> pos;
  for (int p = 0; p <= 240; p += 20) pos.push_back(static_cast<uint16_t>(p));
  uint32_t const n = static_cast<uint32_t>(pos.size());
  static uint64_t mats[10][13 * 4];
  double const mu[4] = {60, 120, 200, 120};
  for (uint32_t p = 0; p < n; ++p)
    for (int w = 0; w < 4; ++w) {
      // Window 3 is nearly flat: below the quality floor.
      double const v = w == 3 ? 1e7 + Gaussian(pos[p], mu[w], 30, 1e4) : Gaussian(pos[p], mu[w], 30) + 10;
      for (auto& m : mats) m[p * 4 + w] = static_cast<uint64_t>(std::llround(v));
    }
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = mats[k];
  uint8_t const w[4] = {255, 255, 255, 255};
  e.TensorModeConfigSet(1000.0f, false, 0, 2, 0, false, 5, nullptr, 0, 0, false, false, 0);
  sAFMatrixFocusDebug d{};
  EXPECT_EQ(e.tensorFocusLensPosition(f, 4, w, 4, pos.data(), n, &d, false), 120);
  EXPECT_FALSE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(d.windowPos[2], 200u);
  // The matrix estimator over 25 positions records 20.
  std::vector<uint16_t> many(25);
  std::vector<uint64_t> m(25);
  for (int p = 0; p < 25; ++p) many[p] = static_cast<uint16_t>(10 * p), m[p] = static_cast<uint64_t>(Gaussian(10 * p, 130, 40));
  uint8_t const one[1] = {255};
  e.matrixFocusLensPosition(m.data(), 1, one, 1, many.data(), 25, &d);
  EXPECT_EQ(d.positionCount, 20);
  EXPECT_EQ(d.scanPos[19], 190);
}

TEST(CameraAFEstimators, SingleWindowInTrackingChoosesOnlyFiltersTwoAndThree) {
  Engine e;
  uint16_t const pos[5] = {100, 110, 120, 130, 140};
  static uint64_t curves[10][256];
  for (int k = 0; k < 10; ++k)
    for (int i = 0; i < 5; ++i) {
      // Filter 0 has the sharpest peak (at 120), filters 2 and 3 a soft one at 126.
      double const v = k == 0 ? Gaussian(pos[i], 120, 8) + 10 : Gaussian(pos[i], 126, 30) + 1e5;
      curves[k][i] = static_cast<uint64_t>(std::llround(v));
    }
  uint64_t const* c[10];
  for (int k = 0; k < 10; ++k) c[k] = curves[k];
  sAFMatrixFocusDebug d{};
  e.tensorSingleWinFocusLensPos(c, pos, 5, &d, false, true);
  EXPECT_EQ(d.estimatorKind, 2u);
  EXPECT_TRUE(d.bestFilter[0] == 2 || d.bestFilter[0] == 3);
  e.tensorSingleWinFocusLensPos(c, pos, 5, &d, false, false);
  EXPECT_EQ(d.estimatorKind, 1u);
  EXPECT_EQ(d.bestFilter[0], 0u);
}

// --- the phase-detection merge ----------------------------------------------------------------

struct Pdaf {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(sAFPdafResult), 0);
  sAFPdafResult& R() { return *reinterpret_cast<sAFPdafResult*>(bytes.data()); }
  Pdaf(uint32_t status, float confidence, float estimate, int16_t lens = 0) {
    AFPut<uint32_t>(bytes.data(), sAFPdafResult::kStatus, status);
    AFPut<float>(bytes.data(), sAFPdafResult::kConfidence, confidence);
    AFPut<float>(bytes.data(), sAFPdafResult::kEstimate, estimate);
    AFPut<int16_t>(bytes.data(), sAFPdafResult::kLensPos, lens);
    // Weight 0.5 everywhere.
    for (int i = 0; i < 8; ++i) {
      AFPut<float>(bytes.data(), sAFPdafResult::kCurve + 8 * i, 10.0f * i);
      AFPut<float>(bytes.data(), sAFPdafResult::kCurve + 8 * i + 4, 0.5f);
    }
  }
};

TEST(CameraAFPdaf, TheTargetIsAlwaysALensPosition) {
  struct Case {
    char const* name;
    uint32_t status;
    float confidence, estimate;
    int16_t lens;
    int16_t want;
  };
  Case const cases[] = {
      {"no estimate: the current position", 2, -1.0f, 77.0f, 0, 60},
      {"estimate rounded half away", 2, 0.0f, 100.5f, 0, 101},
      {"status 5 below 0", 5, 0.0f, -30.0f, 0, 0},
      {"status 5 above 255", 5, 0.0f, 400.0f, 0, 255},
      {"status 4: the result's own position", 4, 0.5f, 10.0f, 300, 255},
      {"status 1: the result's own position", 1, 0.5f, 10.0f, -4, 0},
      {"not finite: no estimate", 3, std::nanf(""), 99.0f, 0, 60},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.SetInitialPosition(60);
    Pdaf r(c.status, c.confidence, c.estimate, c.lens);
    e.UpdatePDAF(r.R());
    EXPECT_EQ(e.PdafTargetPos(), c.want);
  }
}

// The phase estimate's filter: a result without weight restarts it when
// nothing weighted came before, and after weighted results leaves it as
// it was (the phase controller weighs an on-target result of a dark scene
// 0: taken as the whole estimate it sent the lens past its target).
TEST(CameraAFPdaf, AResultWithoutWeightLeavesAWeightedEstimate) {
  struct Step {
    float confidence, estimate;
    int16_t want;  // the target after the step
    bool lensMoved = false;  // the result's frame was exposed while the lens moved
  };
  struct Case {
    char const* name;
    std::vector<Step> steps;
  };
  Case const cases[] = {
      {"weighted, then without weight: kept", {{0.0f, 80.0f, 80}, {1.0f, 100.0f, 90}, {0.0f, 40.0f, 90}}},
      {"without weight, then weighted: mixed", {{0.0f, 80.0f, 80}, {0.0f, 40.0f, 40}, {1.0f, 60.0f, 50}}},
      {"no estimate after weighted: the lens", {{0.0f, 80.0f, 80}, {1.0f, 100.0f, 90}, {-1.0f, 0.0f, 60}}},
      {"after no estimate, without weight: taken", {{1.0f, 100.0f, 50}, {-1.0f, 0.0f, 60}, {0.0f, 70.0f, 70}}},
      // A frame exposed while the lens moved measured a lens on its way:
      // its result, weighted or not, feeds nothing; the next still one does.
      {"weighted, then a moving frame: kept", {{0.0f, 80.0f, 80}, {1.0f, 100.0f, 90}, {1.0f, 40.0f, 90, true}}},
      {"a moving frame without weight: kept", {{0.0f, 80.0f, 80}, {0.0f, 40.0f, 80, true}, {1.0f, 100.0f, 90}}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.SetInitialPosition(60);
    for (Step const& s : c.steps) {
      Pdaf r(2, s.confidence, s.estimate);
      r.bytes[sAFPdafResult::kMoving] = s.lensMoved ? 1 : 0;
      e.UpdatePDAF(r.R());
      EXPECT_EQ(e.PdafTargetPos(), s.want) << s.confidence << " " << s.estimate;
    }
  }
}

TEST(CameraAFPdaf, MovesOnlyOnTrackingStatusesWithinTheStepAndLimit) {
  struct Case {
    uint32_t status;
    int16_t minStep, limit;
    float estimate;
    int want;  // mBestScanPos after the move
  };
  Case const cases[] = {
      {2, 0, 0, 140, 120},   // halfway from 100 to 140
      {3, 0, 0, 60, 80},
      {2, 30, 0, 140, 130},  // the blended move (20) is shorter than 30
      {2, 50, 0, 140, 140},  // within the minimum step: the target itself
      {2, 0, 8, 140, 108},   // the move limit
      {0, 0, 0, 140, 100},   // statuses 0, 1, 4 leave the lens
      {1, 0, 0, 140, 100},
      {4, 0, 0, 140, 100},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.minStep << " " << c.limit);
    Engine e;
    e.SetInitialPosition(100);
    Pdaf r(c.status, 0.0f, c.estimate, static_cast<int16_t>(c.estimate));
    AFPut<int16_t>(r.bytes.data(), sAFPdafResult::kMinStep, c.minStep);
    AFPut<int16_t>(r.bytes.data(), sAFPdafResult::kMoveLimit, c.limit);
    e.UpdatePDAF(r.R());
    r.bytes[sAFPdafResult::kMoving] = 1;  // taken into the state the record reports
    e.ProcessPDAF(&r.R());
    EXPECT_EQ(e.BestScanPos(), c.want);
    EXPECT_EQ(e.IsPDAFInProcess(), c.status == 2 || c.status == 3);
  }
  // A weight curve that gives no number, or a weight far past 1: the lens
  // stays, or the move ends at the end of travel.
  for (float weight : {std::nanf(""), 1.0e30f, -1.0e30f}) {
    SCOPED_TRACE(weight);
    Engine e;
    e.SetInitialPosition(100);
    Pdaf r(2, 0.0f, 140, 140);
    for (int i = 0; i < 8; ++i) AFPut<float>(r.bytes.data(), sAFPdafResult::kCurve + 8 * i + 4, weight);
    e.UpdatePDAF(r.R());
    e.ProcessPDAF(&r.R());
    EXPECT_EQ(e.BestScanPos(), std::isnan(weight) ? 100 : weight > 0 ? 255 : 0);
  }
  Engine e;
  e.ProcessPDAF(nullptr);  // nothing to merge
  EXPECT_EQ(e.BestScanPos(), 0);
}

// Tracking results, each taken whole (weight 1), from the lens at 65: a
// target that sends the lens back to within a position of where its last
// move left, while the lens stands where that move took it, holds the
// lens (on a steep scene each position read the sharp height past the
// other and the lens stepped between them for good); a target farther
// back, a forward one, or one after the lens was moved otherwise moves it.
TEST(CameraAFPdaf, AMoveBackToWhereTheLastMoveLeftHoldsTheLens) {
  struct Case {
    char const* name;
    std::vector<float> estimates;
    std::vector<int> want;  // the lens after each result
    int movedTo = -1;       // the lens put there after the first result
  };
  Case const cases[] = {
      {"back to within a position of the left one: held", {66.0f, 64.0f, 64.0f}, {66, 66, 66}},
      {"back onto the left one: held", {66.0f, 65.0f}, {66, 66}},
      {"a two-position move, back to within one of its start: held", {67.0f, 64.0f, 66.0f}, {67, 67, 67}},
      {"back past it by two: moves", {66.0f, 63.0f}, {66, 63}},
      {"forward again: moves", {66.0f, 68.0f}, {66, 68}},
      {"the lens moved otherwise since: moves", {66.0f, 64.0f}, {66, 64}, 70},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.SetInitialPosition(65);
    for (size_t k = 0; k < c.estimates.size(); ++k) {
      Pdaf r(2, 0.0f, c.estimates[k], static_cast<int16_t>(e.BestScanPos()));
      for (int i = 0; i < 8; ++i) AFPut<float>(r.bytes.data(), sAFPdafResult::kCurve + 8 * i + 4, 1.0f);
      e.UpdatePDAF(r.R());
      e.ProcessPDAF(&r.R());
      EXPECT_EQ(e.BestScanPos(), c.want[k]) << k;
      if (k == 0 && c.movedTo >= 0) e.SetInitialPosition(static_cast<uint16_t>(c.movedTo));
    }
  }
}

// The line through the blur difference's samples and where it crosses
// zero, from the positions the samples were taken at.
TEST(CameraAFBlurLine, SlopeOffsetAndCrossing) {
  struct Case {
    char const* what;
    double d[3];
    int16_t p[3];
    double slope, offset, crossing;
  } const cases[] = {
      {"falling through zero at 40", {3, 2, 1}, {10, 20, 30}, -0.1, 4, 40},
      {"crossing beyond the far end", {3, 2.99, 2.98}, {10, 20, 30}, -0.001, 3.01, 255},
      {"flat below zero: beyond the far end", {-1, -1, -1}, {10, 20, 30}, 0, -1, 255},
      {"flat above zero: never", {1, 1, 1}, {10, 20, 30}, 0, 1, 0},
      // Samples at one position give no line (a lens held at an end).
      {"the two older at one position", {3, 2, 1}, {20, 20, 30}, 0, 0, 0},
      {"the two newer at one position", {3, 2, 1}, {10, 255, 255}, 0, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    for (int k = 0; k < 3; ++k) e.mBlurMTriple[2][k] = c.d[k], e.mStepPos[k] = c.p[k];
    e.mBlurMPredictedPos = 99;
    e.BlurMLineFit();
    EXPECT_NEAR(e.mBlurMLineSlope, c.slope, 1e-12);
    EXPECT_NEAR(e.mBlurMLineOffset, c.offset, 1e-12);
    EXPECT_NEAR(e.mBlurMPredictedPos, c.crossing, 1e-9);
  }
}

}  // namespace
