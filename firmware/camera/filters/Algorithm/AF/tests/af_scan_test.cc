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
#include "camera/blurm.h"
#include "camera/fakes/recorder.h"
#include "yomble/logger.h"

namespace {

using M = sAFMetaData;

struct Engine : CAFAFETovra {
  Engine() : CAFAFETovra("AFDev00", nullptr) {}
  // The statistics mode and the single-AF flag the single-window threshold reads.
  void SetSingleWindowFlags(uint8_t stats, uint8_t single) { mStatsModeValue = stats, mSingleAFFlag = single; }
  float MaxScanAngle() const {
    float angle = -1;
    GetAfMaxScanAngle(&angle);
    return angle;
  }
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
  for (int16_t override : {int16_t{-1}, int16_t{0}, int16_t{77}}) {
    Engine e;
    e.FocusModeSet(1);
    e.MatrixModeOverrideDefaultPosition(override);
    RunScan(e, flat, 4, 100, {});
    EXPECT_EQ(e.BestScanPos(), override < 0 ? 42 : override);  // an override of 0 is one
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
  EXPECT_FLOAT_EQ(AFGet<float>(c, 30132), e.MaxScanAngle());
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

// The scan's length is the board's microseconds of the low 32 bits of the
// time-code difference: a difference past 32 bits keeps its low part, and
// a clock that is no whole number of megahertz converts as the board does.
TEST(CameraAFScan, TheScanTimesAreTheBoardsMicroseconds) {
  struct Case {
    uint32_t hz;
    uint64_t start, end;
    uint32_t want;
  };
  Case const cases[] = {
      {6000000, 6000000, 6000000 + 6 * 250000, 250000},
      {6000000, 0x100000000ull, 0x300000600ull, 256},
      {24576000, 1000, 1000 + 24576000, 1000000},
  };
  for (Case const& c : cases) {
    camera::fakes::Recorder::Instance().Default("IspTimestampFrequency", c.hz);
    Engine e;
    e.mAFScanStartTime = c.start, e.mAFScanEndTime = c.end;
    uint64_t start = 0, end = 0;
    uint32_t us = 0;
    e.GetAFScanTimes(&start, &end, &us);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(us, c.want) << c.hz << " " << c.end - c.start;
  }
  camera::fakes::Recorder::Instance().Reset();
}

// Every engine field of the contrast-focus and blur-focus records, each
// given its own value, read back at its offset: 64-bit values as two
// words, low first, one-byte flags widened where the slot is wider, the
// histories only for the steps taken (3 here), the statistics' words and
// blocks as copies, the blur output's levels and words from the output.
struct DebugEngine : Engine {
  struct Row {
    char const* name;
    size_t at;
    char kind;  // b u8, h u16, s i16, w u32, i i32, q u64, f float, d double
    double want;
  };
  std::vector<Row> rows;
  aftest::Stats st;
  sAFBlurMOutput blur{};

  void Expect(char const* name, size_t at, char kind, double want) { rows.push_back({name, at, kind, want}); }

  void Fill() {
    AllocateAFHistoryBuffers(1);
    mScanHistoryCount = 3;
    mNumWindows = 4;
    mWindowUsed[0] = mWindowUsed[2] = mWindowUsed[3] = 1;
    for (int k = 1; k <= 10; ++k) {
      mCurScore[k] = 100 + k, Expect("curScore", 1004 + 8 * (k - 1), 'q', 100 + k);
      mPeakTrackingRefScore[k] = 200 + k, Expect("refScore", 2368 + 8 * (k - 1), 'q', 200 + k);
    }
    for (int f = 0; f < 10; ++f)
      for (int i = 0; i < 16; ++i) mScanStepFilterScore[f][i] = 300 + 16 * f + i;
    Expect("stepFilterScore f0 i0", 2448, 'q', 300);
    Expect("stepFilterScore f9 i2", 2448 + 128 * 9 + 16, 'q', 300 + 144 + 2);
    Expect("stepFilterScore f2 past the steps", 2448 + 128 * 2 + 24, 'q', 0);
    for (int f = 0; f < 10; ++f)
      for (int w = 0; w < 16; ++w) mMatrixDebug.quality[f][w] = 5000 + 16 * f + w;
    Expect("quality f0 w0", 24212, 'q', 5000);
    Expect("quality f9 w15", 24212 + 128 * 9 + 8 * 15, 'q', 5000 + 144 + 15);
    for (int w = 0; w < 16; ++w) mMatrixDebug.bestFilter[w] = 40 + w, mMatrixDebug.windowId[w] = static_cast<uint8_t>(60 + w);
    Expect("bestFilter 0", 25492, 'w', 40), Expect("bestFilter 15", 25492 + 60, 'w', 55);
    Expect("windowIDs 0", 28520, 'w', 60), Expect("windowIDs 15", 28520 + 60, 'w', 75);
    for (int k = 0; k < 10; ++k) {
      mMatrixDebug.earlyOutFlag[k] = static_cast<uint8_t>(1 + k), mMatrixDebug.earlyOutCount[k] = static_cast<uint8_t>(20 + k);
      mMatrixDebug.earlyOutThreshold[k] = 7000 + k;
    }
    Expect("earlyOutFlag 0", 25556, 'b', 1), Expect("earlyOutFlag 9", 25565, 'b', 10);
    Expect("earlyOutCount 0", 25566, 'b', 20), Expect("earlyOutCount 9", 25575, 'b', 29);
    Expect("earlyOutThreshold 0", 25576, 'q', 7000), Expect("earlyOutThreshold 9", 25576 + 72, 'q', 7009);
    mContinuousOneShot = 1, Expect("continuousOneShot", 28100, 'w', 1);
    mAFScanStartTime = 0x123456789ull, Expect("scanStart", 28500, 'q', 0x123456789ull);
    mAFScanEndTime = 0x223456789ull, Expect("scanEnd", 28508, 'q', 0x223456789ull);
    mAFScanDurationUs = 4321, Expect("scanDuration", 28516, 'w', 4321);
    for (int i = 0; i < 65; ++i) mGravityX[i] = 0.5f * i, mGravityY[i] = -0.25f * i, mGravityZ[i] = 1.0f + i;
    Expect("gravityX 64", 29352 + 256, 'f', 32), Expect("gravityY 64", 29612 + 256, 'f', -16);
    Expect("gravityZ 0", 29872, 'f', 1), Expect("gravityZ 64", 29872 + 256, 'f', 65);
    mAfMaxScanAngle = 0.75f, Expect("maxScanAngle", 30132, 'f', 0.75);
    mMatrixModeUsedOverrideDefaultPosition = 1, Expect("usedOverride", 30136, 'w', 1);
    mMatrixModeDefaultPositionOverride = -7, Expect("positionOverride", 30140, 'i', -7);
    mTensor.scanParam = 9, Expect("scanParam", 30164, 'h', 9);
    mTensor.lutCount = 17, Expect("lutCount", 30168, 'w', 17);
    for (int k = 0; k < 16; ++k) mTensor.lut[k] = static_cast<uint8_t>(80 + k), mTensor.lutSlope[k] = 0.5f + k;
    Expect("lut 0", 30172, 'b', 80), Expect("lut 15", 30187, 'b', 95);
    Expect("lutSlope 0", 30188, 'f', 0.5), Expect("lutSlope 15", 30188 + 60, 'f', 15.5);
    mTensor.qualityPercentile = 66, Expect("qualityPercentile", 30252, 'h', 66);
    mTensor.setupFlag = true, Expect("setupFlag", 30256, 'w', 1);
    mTensor.apsRunModeFlag = true, Expect("apsRunModeFlag", 30260, 'w', 1);
    mJitterStep = 3, Expect("jitterStep", 30264, 'w', 3);
    mJitterStartPos = 117, Expect("jitterStartPos", 30268, 'h', 117);
    mJitterDone = 1, Expect("jitterDone", 30272, 'w', 1);
    mJitterSamplesReused = 1, Expect("jitterSamplesReused", 30292, 'w', 1);
    mJitterStepSize = 14, Expect("jitterStepSize", 30296, 's', 14);
    mJitterFrameCount = 5, Expect("jitterFrameCount", 30298, 's', 5);
    mJitterDirection = -1, Expect("jitterDirection", 30300, 's', -1);
    mJitterOrigin = 131, Expect("jitterOrigin", 30302, 'h', 131);
    mJitterPos[0] = 101, mJitterPos[2] = 103;
    Expect("jitterPos 0", 30304, 'h', 101), Expect("jitterPos 2", 30308, 'h', 103);
    for (int w = 0; w < 16; ++w) {
      mJitterSlopeA[w] = 1.5 + w, mJitterSlopeB[w] = -2.5 - w;
      mOneShotJitterWinWeight1[w] = 0.25f * w, mOneShotJitterWinWeight2[w] = 8.0f + w;
    }
    Expect("jitterSlopeA 15", 30316 + 120, 'd', 16.5), Expect("jitterSlopeB 0", 30444, 'd', -2.5);
    Expect("jitterWeight1 15", 30572 + 60, 'f', 3.75), Expect("jitterWeight2 0", 30636, 'f', 8);
    for (int k = 0; k < 4; ++k) mJitterVotes[k] = 0.125f * (k + 1);
    Expect("jitterVotes 0", 30700, 'f', 0.125), Expect("jitterVotes 3", 30712, 'f', 0.5);
    mCurveScore = 11, mCurveScoreRef = 12, mCurveScoreDiff = 13, mCurveScoreMax = 14;
    Expect("curveScore", 30752, 'q', 11), Expect("curveScoreMax", 30776, 'q', 14);
    mStepSizeMin = 21, mStepSizeIncrement = 24;
    Expect("stepSizeMin", 30784, 's', 21), Expect("stepSizeIncrement", 30790, 's', 24);
    mScanDirection = -1, Expect("scanDirection", 30792, 's', -1);
    mStepSize = 31, Expect("stepSize", 30794, 's', 31);
    mStepHoldCount = 2, Expect("stepHoldCount", 30796, 'h', 2);
    mStepDecreasing = 1, Expect("stepDecreasing", 30800, 'w', 1);
    mStepParam[0] = 26, mStepParam[1] = 14;
    Expect("stepParam 0", 30804, 'q', 26), Expect("stepParam 1", 30812, 'q', 14);
    mStepHoldLimit = 4, Expect("stepHoldLimit", 30820, 'h', 4);
    mPeakPassed = 1, Expect("peakPassed", 30824, 'w', 1);
    for (int k = 0; k < 3; ++k) mCurveA[k] = 500 + k, mCurveB[k] = 600 + k, mStepPos[k] = static_cast<int16_t>(70 + k);
    Expect("curveA 2", 30844, 'q', 502), Expect("curveB 0", 30852, 'q', 600);
    Expect("stepPos 0", 30876, 'h', 70), Expect("stepPos 2", 30880, 'h', 72);
    mStepLen = 33, mPrevStepLen = 34;
    Expect("stepLen", 30882, 'h', 33), Expect("prevStepLen", 30884, 'h', 34);
    mSlopeA = 0.5, mPrevBendB = -0.75;
    Expect("slopeA", 30888, 'd', 0.5), Expect("prevBendB", 30944, 'd', -0.75);
    mCurveBending = 1, Expect("curveBending", 30952, 'w', 1);
    mSlopeTurned = 1, Expect("slopeTurned", 30956, 'w', 1);
    // The direction search's samples: entries w, m + w, 2m + w (m = 4) of
    // jitter buffers 3 and 4, for used windows only.
    for (int j = 0; j < 3; ++j)
      for (int w = 0; w < 4; ++w) mpJitterWindowHistory[3][j * 4 + w] = 900 + 4 * j + w, mpJitterWindowHistory[4][j * 4 + w] = 950 + 4 * j + w;
    Expect("samples A w0 j0", 30960, 'q', 900), Expect("samples A w3 j2", 30960 + 72 + 16, 'q', 900 + 8 + 3);
    Expect("samples A w1 (unused)", 30960 + 24, 'q', 0), Expect("samples B w2 j1", 31344 + 48 + 8, 'q', 950 + 4 + 2);
    // The statistics' words and object-tile blocks.
    AFPut<uint32_t>(st.bytes.data(), 16364, 0xCAFEF00Du), AFPut<uint16_t>(st.bytes.data(), 16368, 0xBEEF);
    Expect("stats word 16364", 25664, 'w', 0xCAFEF00Du), Expect("stats word 16368", 25668, 'h', 0xBEEF);
    st.bytes[536] = 0xA1, st.bytes[763] = 0xA2;
    st.bytes[764] = 0xB1, st.bytes[764 + 2047] = 0xB2, st.bytes[764 + 4 * 3072] = 0xB3, st.bytes[764 + 4 * 3072 + 2047] = 0xB4;
    Expect("tile header first", 31728, 'b', 0xA1), Expect("tile header last", 31728 + 227, 'b', 0xA2);
    Expect("block 0 first", 31956, 'b', 0xB1), Expect("block 0 last", 31956 + 2047, 'b', 0xB2);
    Expect("block 0 not past 2048", 31956 + 2048, 'b', 0xEE);
    Expect("block 4 first", 31956 + 4 * 3072, 'b', 0xB3), Expect("block 4 last", 31956 + 4 * 3072 + 2047, 'b', 0xB4);
    // Object o's tile t of filter f at step i: i x 64 + 4 t + o.
    mpObjAFTileHistory[2][2 * 64 + 4 * 3 + 1] = 0x1234, mpObjAFTileHistory[2][3 * 64 + 4 * 3 + 1] = 0x99;
    Expect("object tile o1 f2 t3 i2", 47316 + 2048 * 12 + 128 * 3 + 16, 'q', 0x1234);
    Expect("object tile past the steps", 47316 + 2048 * 12 + 128 * 3 + 24, 'q', 0);
  }

  void FillBlur() {
    double const steps[7] = {1.25, 2.25, 3.25, 4.25, 5.25, 6.25, 7.25};
    mBlurMMetric3 = steps[0], mBlurMPrevMetric3 = steps[1], mBlurMMetric2 = steps[2], mBlurMPrevMetric2 = steps[3];
    mBlurMLineSlope = steps[4], mBlurMLineOffset = steps[5], mBlurMPredictedPos = steps[6];
    Expect("blurMetric3", 5104, 'd', 1.25), Expect("blurPrevMetric3", 5112, 'd', 2.25);
    Expect("blurLineOffset", 5144, 'd', 6.25);
    mBlurMStepSize = 27, Expect("blurStepSize", 5160, 'h', 27);
    mBlurMCurveBending = 1, Expect("blurCurveBending", 5164, 'w', 1);
    mBlurMSlopeTurned = 1, Expect("blurSlopeTurned", 5168, 'w', 1);
    mBlurMMetric0 = 8.5, mBlurMMetric0Max = 9.5;
    Expect("blurMetric0", 5172, 'd', 8.5), Expect("blurMetric0Max", 5196, 'd', 9.5);
    mBlurMStepParam[0] = 0.25, mBlurMStepParam[1] = 0.75;
    Expect("blurStepParam 0", 5204, 'd', 0.25), Expect("blurStepParam 1", 5212, 'd', 0.75);
    mBlurMTriple[0][0] = 10.5, mBlurMTriple[2][2] = 11.5;
    Expect("blurTriple 00", 5220, 'd', 10.5), Expect("blurTriple 22", 5220 + 64, 'd', 11.5);
    mBlurMDiffSlope = 12.5, mBlurMPrevDiffBend = 13.5;
    Expect("blurDiffSlope", 5292, 'd', 12.5), Expect("blurPrevDiffBend", 5316, 'd', 13.5);
    mBlurMObjectIdForAF = 2, Expect("blurObject", 5324, 'h', 2);
    mMatrixDebug.blurQuality[0][0] = 14.5, mMatrixDebug.blurQuality[3][15] = 15.5;
    Expect("blurQuality 0 0", 5328, 'd', 14.5), Expect("blurQuality 3 15", 5328 + 384 + 120, 'd', 15.5);
    mMatrixDebug.blurEarlyOutPass[1] = 1, mMatrixDebug.blurEarlyOutCount[0] = 3, mMatrixDebug.blurEarlyOutWeight[1] = 0.5;
    Expect("blurEarlyOutPass 1", 5844, 'w', 1), Expect("blurEarlyOutCount 0", 5848, 'w', 3);
    Expect("blurEarlyOutWeight 1", 5864, 'd', 0.5);
    // The output's levels: array a, level L, object o at + 96 a + 32 L + 8 o.
    using L = sBlurMLevel;
    for (uint32_t lv = 0; lv < 3; ++lv) {
      uint8_t* r = blur.bytes + sAFBlurMOutput::Level(lv);
      for (uint32_t o = 0; o < 4; ++o) {
        for (uint32_t a = 0; a < 10; ++a) AFPut<double>(r, 32 * a + 8 * o, 1000 + 100 * lv + 10 * a + o);
        AFPut<int32_t>(r, L::kStartsX + 4 * o, static_cast<int32_t>(20 + 4 * lv + o));
        AFPut<int32_t>(r, L::kStartsY + 4 * o, static_cast<int32_t>(40 + 4 * lv + o));
        AFPut<double>(r, L::kTileW + 8 * o, 60.5 + 4 * lv + o);
        AFPut<double>(r, L::kTileH + 8 * o, 80.5 + 4 * lv + o);
        AFPut<double>(r, L::TileStartX(o, 15), 2000 + 100 * lv + o);
        AFPut<double>(r, L::TileStartY(o, 0), 3000 + 100 * lv + o);
        AFPut<int32_t>(r, L::kEnabled + 4 * o, static_cast<int32_t>(o & 1));
        AFPut<float>(r, L::kThreshold + 4 * o, 0.5f + static_cast<float>(lv + o));
      }
    }
    Expect("level start x L0 o0", 5872, 'd', 1000), Expect("level tileNumY L2 o3", 5872 + 96 * 9 + 64 + 24, 'd', 1293);
    Expect("level height L1 o2", 5872 + 96 * 5 + 32 + 16, 'd', 1152);
    Expect("starts x L2 o3", 6832 + 32 + 12, 'i', 31), Expect("starts y L1 o0", 6880 + 16, 'i', 44);
    Expect("tile w L1 o1", 6928 + 32 + 8, 'd', 65.5), Expect("tile h L2 o3", 7024 + 64 + 24, 'd', 91.5);
    Expect("tile start x L1 o2 k15", 7120 + 512 + 256 + 120, 'd', 2102);
    Expect("tile start y L2 o1 k0", 8656 + 1024 + 128, 'd', 3201);
    Expect("enabled L0 o1", 10192 + 4, 'i', 1), Expect("enabled L2 o2", 10192 + 32 + 8, 'i', 0);
    Expect("threshold L1 o3", 10240 + 32 + 24, 'd', 4.5);
    AFPut<uint32_t>(blur.bytes, sAFBlurMOutput::kUseLevel, 1);
    AFPut<float>(blur.bytes, sAFBlurMOutput::kUseLevel + 4, 0.375f);
    AFPut<float>(blur.bytes, sAFBlurMOutput::kUseLevel + 8, -1.5f);
    blur.bytes[sAFBlurMOutput::kChannel] = 3;
    AFPut<uint32_t>(blur.bytes, sAFBlurMOutput::kFrame, 123456);
    AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLens, 201);
    blur.bytes[sAFBlurMOutput::kMoved] = 1;
    AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLux, 777);
    for (int k = 0; k < 3; ++k) AFPut<uint16_t>(blur.bytes, sAFBlurMOutput::kLux + 2 + 2 * k, static_cast<uint16_t>(k + 1));
    Expect("useLevel", 10336, 'w', 1), Expect("threshold slope", 10340, 'f', 0.375), Expect("threshold offset", 10344, 'f', -1.5);
    Expect("channel", 10348, 'w', 3), Expect("frame", 10352, 'w', 123456), Expect("lens", 10356, 'w', 201);
    Expect("moved", 10360, 'w', 1), Expect("lux", 10364, 'w', 777);
    Expect("isDEFAULT", 10368, 'w', 1), Expect("isTTF", 10376, 'w', 3);
    SetBlurMStats(&blur);
    // Blur histories: the direction search's (step j) and the scan's
    // (step i, only the steps taken).
    mpJitterObjBlurMTileHistory[1][1 * 64 + 4 * 5 + 2] = 16.5;
    Expect("jitter blur tile o2 m1 t5 j1", 10380 + 768 * 2 + 384 + 24 * 5 + 8, 'd', 16.5);
    mpObjBlurMTileHistory[3][1 * 64 + 4 * 2 + 1] = 17.5, mpObjBlurMTileHistory[3][3 * 64 + 4 * 2 + 1] = 1;
    Expect("blur tile o1 m3 t2 i1", 13452 + 8192 + 2048 * 3 + 256 + 8, 'd', 17.5);
    Expect("blur tile past the steps", 13452 + 8192 + 2048 * 3 + 256 + 24, 'd', 0);
    mpObjBlurMHistory[2][2 * 4 + 3] = 18.5, mpObjBlurMHistory[2][3 * 4 + 3] = 1;
    Expect("blur object o3 m2 i2", 46220 + 512 * 3 + 256 + 16, 'd', 18.5);
    Expect("blur object past the steps", 46220 + 512 * 3 + 256 + 24, 'd', 0);
  }

  static double Read(uint8_t const* d, Row const& r) {
    switch (r.kind) {
      case 'b': return d[r.at];
      case 'h': return AFGet<uint16_t>(d, r.at);
      case 's': return AFGet<int16_t>(d, r.at);
      case 'w': return AFGet<uint32_t>(d, r.at);
      case 'i': return AFGet<int32_t>(d, r.at);
      case 'q': return static_cast<double>(AFGet64(d, r.at));
      case 'f': return AFGet<float>(d, r.at);
      default: return AFGet<double>(d, r.at);
    }
  }
};

TEST(CameraAFScan, EveryDebugFieldSitsAtItsOffset) {
  DebugEngine e;
  e.Fill();
  size_t const contrastRows = e.rows.size();
  e.FillBlur();
  ASSERT_TRUE(e.SetStats(e.st.bytes.data(), e.st.Size()));
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0xEE), blur(kAFBlurDebugSize, 0xEE);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, true, true, true);
  for (size_t k = 0; k < e.rows.size(); ++k) {
    DebugEngine::Row const& r = e.rows[k];
    EXPECT_EQ(DebugEngine::Read(k < contrastRows ? cbaf.data() : blur.data(), r), r.want) << r.name << " at " << r.at;
  }
}

// The focus record's and the shared record's engine fields, each given its
// own value, read back at their offsets after a manual step's report and
// the scan history (64-bit values of the shared record as two words, low
// first; the focus record's naturally aligned).
TEST(CameraAFScan, EveryReportedFieldSitsAtItsOffset) {
  struct Row {
    char const* name;
    size_t at;
    char kind;  // b u8, h u16, s i16, w u32, q u64, f float
    double want;
  };
  struct ReportEngine : Engine {
    aftest::Stats st;
    std::vector<Row> m, s;
    void Fill() {
      st.Window(2, 0x40, 0x20), st.Window(3, 0x80, 0x40, false), st.Window(5, 0x10, 0x10);
      st.H().floatingWindow = 5;
      SetStats(st.bytes.data(), st.Size());
      m.push_back({"largest enabled window", 68, 'w', 0x00400020});
      m.push_back({"floating index", 848, 'h', 5}), s.push_back({"floating index", 2760, 'h', 5});
      for (int w = 0; w < 16; ++w) {
        mWindowScore[0][w] = 100 + w, mWindowScore[3][w] = 200 + w, mWindowScore[4][w] = 300 + w;
        for (int k = 0; k < 5; ++k) mWindowChannelMean[k][w] = 0.5f + 16 * k + w;
        mWindowWeight[w] = static_cast<uint8_t>(10 + w);
      }
      m.push_back({"window score 0", 80, 'q', 100}), m.push_back({"window score 15", 80 + 120, 'q', 115});
      m.push_back({"filter 2 value 0", 208, 'q', 200}), m.push_back({"filter 3 value 15", 336 + 120, 'q', 315});
      m.push_back({"channel mean 0 0", 464, 'f', 0.5}), m.push_back({"channel mean 4 15", 720 + 60, 'f', 64.5 + 15});
      m.push_back({"weight 0", 784, 'b', 10}), m.push_back({"weight 15", 799, 'b', 25});
      mScanPos[0] = 77, m.push_back({"first scan position", 810, 'h', 77});
      mPdafState = 2, mPdafActive = 0, mContinuousFocusEnable = 1;
      m.push_back({"pdaf state", 24, 'w', 2}), m.push_back({"pdaf active", 28, 'b', 0});
      m.push_back({"pdaf move", 804, 'h', 1}), m.push_back({"pdaf code", 840, 'w', 2});
      s.push_back({"pdaf move", 2720, 'h', 1}), s.push_back({"pdaf code", 2728, 'w', 2});
      mPdafConfidence = 0.25f, mPdafEstimate = 99.5f, mPdafFilteredEstimate = 98.5f, mPdafTargetPos = -3;
      m.push_back({"pdaf confidence", 32, 'f', 0.25}), m.push_back({"pdaf estimate", 36, 'f', 99.5});
      m.push_back({"pdaf filtered", 40, 'f', 98.5}), m.push_back({"pdaf target", 44, 's', -3});
      mPeakTrackingState = kAFPeakTrackingTrack, mPeakTrackingType = 1, mFocusActivity = 4;
      m.push_back({"scanning", 800, 'h', 0}), m.push_back({"tracking", 802, 'h', 1});
      s.push_back({"scanning", 22, 'h', 0}), s.push_back({"tracking", 426, 'h', 1});
      m.push_back({"activity", 844, 'w', 3}), s.push_back({"activity", 2736, 'w', 3});
      s.push_back({"previous activity", 2748, 'w', 4});
      m.push_back({"tracking state", 20, 'w', kAFPeakTrackingTrack});
      mManualState = 1, mManualRequestId = 0xABCD1234u, mManualPosition = 140;
      m.push_back({"manual state", 852, 'w', 1}), m.push_back({"manual running", 856, 'h', 1});
      m.push_back({"manual id", 860, 'w', 0xABCD1234u}), s.push_back({"manual running", 2772, 'h', 1});
      s.push_back({"manual position", 8, 'h', 140});
      mFloatingWindowCurScore[0] = 0x100000005ull;
      m.push_back({"floating score", 832, 'q', 0x100000005ull}), s.push_back({"floating score", 2752, 'q', 0x100000005ull});
      mSlaveWindowID[1] = 6, m.push_back({"slave window", 904, 'w', 6}), s.push_back({"slave window", 3100, 'w', 6});
      m.push_back({"end", 912, 'w', 0xFFFFFFFFu});
      for (int i = 0; i < 5; ++i) mScanFocusRoi[i] = static_cast<uint16_t>(30 + i);
      m.push_back({"scan region 0", 926, 'h', 30}), m.push_back({"scan region 4", 934, 'h', 34});
      s.push_back({"scan region 0", 2780, 'h', 30}), s.push_back({"scan region 4", 2788, 'h', 34});
      mRestartDone = 1, m.push_back({"restart done", 936, 'b', 1}), s.push_back({"restart done", 2734, 'b', 1});
      mBestScanPos = 123;
      m.push_back({"target", 8, 'h', 123}), m.push_back({"old target", 808, 'h', 0x1234});
      m.push_back({"request", 2, 'h', 3}), m.push_back({"valid", 10, 'b', 1}), m.push_back({"done", 11, 'b', 0});
      m.push_back({"scan ended", 15, 'b', 0}), m.push_back({"one-shot state", 16, 'w', 0});
      s.push_back({"best position", 10, 'h', 123});
      mCurScore[0] = 0x200000007ull, s.push_back({"score", 0, 'q', 0x200000007ull});
      mEarlyOutDropThreshold = 0x300000009ull, s.push_back({"drop threshold", 12, 'q', 0x300000009ull});
      mEarlyOutParams[0] = 1, s.push_back({"early out", 20, 'h', 1});
      mFocusMode = 1, s.push_back({"focus mode", 428, 'h', 1});
      uint16_t const matrix[5] = {71, 3, 57, 21, 43};
      MatrixModeConfigSet(matrix);
      s.push_back({"percentile", 430, 'h', 71}), s.push_back({"min drop count", 432, 'h', 3});
      s.push_back({"drop ratio", 434, 'h', 57});
      s.push_back({"windows written", 2722, 'h', 1}), s.push_back({"marker", 3388, 'h', 1});
      mPeakTrackingRefPos = 111, s.push_back({"reference position", 2762, 'h', 111});
      mPeakTrackingRefScore[0] = 0x40000000Bull, s.push_back({"reference score", 2764, 'q', 0x40000000Bull});
      // The scan history: 3 steps over windows 0, 2 and 3 of 4.
      mScanHistoryCount = 3, mNumWindows = 4;
      mWindowUsed[0] = mWindowUsed[2] = mWindowUsed[3] = 1;
      for (int i = 0; i < 16; ++i) mScanHistoryPos[i] = static_cast<uint16_t>(50 + i), mScanStepScore[i] = 600 + i;
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) mpScanHistory[i * 4 + k] = 700 + 10 * i + k;
      s.push_back({"history count", 436, 'w', 3}), s.push_back({"history position 0", 440, 'h', 50});
      s.push_back({"history position 15", 470, 'h', 65});
      s.push_back({"window 0 step 0", 472, 'q', 700}), s.push_back({"window 2 step 2", 472 + 256 + 16, 'q', 721});
      s.push_back({"window 3 step 1", 472 + 384 + 8, 'q', 712}), s.push_back({"window 1 unused", 472 + 128, 'q', 0});
      s.push_back({"window 3 past the steps", 472 + 384 + 24, 'q', 0});
      s.push_back({"step score 2", 2588 + 16, 'q', 602}), s.push_back({"step score 3", 2588 + 24, 'q', 0});
      for (int w = 0; w < 16; ++w) {
        mMatrixDebug.windowPos[w] = 800 + w, mMatrixDebug.windowId[w] = static_cast<uint8_t>(20 + w);
        mMatrixDebug.windowWeight[w] = static_cast<uint8_t>(40 + w), mMatrixDebug.windowValid[w] = static_cast<uint8_t>(w & 1);
      }
      mMatrixDebug.lensPosition = 91, mMatrixDebug.windowCount = 12, mMatrixDebug.selectedWindow = 7;
      s.push_back({"estimator position 15", 2520 + 60, 'w', 815}), s.push_back({"estimator lens", 2584, 'h', 91});
      s.push_back({"estimator windows", 2586, 'h', 12}), s.push_back({"selected window", 2792, 'w', 7});
      s.push_back({"window id 15", 2796 + 15, 'b', 35}), s.push_back({"window weight 0", 2812, 'b', 40});
      s.push_back({"window valid 1", 2828 + 1, 'b', 1});
    }
  };
  auto read = [](uint8_t const* d, Row const& r) -> double {
    switch (r.kind) {
      case 'b': return d[r.at];
      case 'h': return AFGet<uint16_t>(d, r.at);
      case 's': return AFGet<int16_t>(d, r.at);
      case 'w': return AFGet<uint32_t>(d, r.at);
      case 'q': return static_cast<double>(AFGet64(d, r.at));
      default: return AFGet<float>(d, r.at);
    }
  };
  ReportEngine e;
  e.AllocateAFHistoryBuffers(1);
  e.Fill();
  std::vector<uint8_t> m(M::kSize, 0xEE), s(sAFSharedAF::kSize, 0xEE);
  AFPut<uint16_t>(m.data(), 8, 0x1234);
  e.GetManualPositionMetaData(m.data(), s.data());
  e.GetScanHistoryMetaData(s.data());
  for (Row const& r : e.m) EXPECT_EQ(read(m.data(), r), r.want) << "focus record " << r.name << " at " << r.at;
  for (Row const& r : e.s) EXPECT_EQ(read(s.data(), r), r.want) << "shared record " << r.name << " at " << r.at;
}

// A history of 20 steps: the records give its count as it is but hold the
// first 16 steps only, to their last entry.
TEST(CameraAFScan, AHistoryOfTwentyStepsFillsTheSixteenEntries) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  e.mScanHistoryCount = 20, e.mNumWindows = 1, e.mWindowUsed[0] = 1;
  for (int i = 0; i < 20; ++i) {
    e.mScanHistoryPos[i] = static_cast<uint16_t>(10 + i);
    e.mpScanHistory[i] = 1000 + i, e.mpFilterScanHistory[0][i] = 2000 + i;
  }
  for (int i = 0; i < 16; ++i) e.mScanStepScore[i] = 3000 + i, e.mScanStepFilterScore[0][i] = 4000 + i;
  std::vector<uint8_t> s(sAFSharedAF::kSize, 0xEE), c(sAFCbafDebug::kSize, 0xEE);
  e.GetScanHistoryMetaData(s.data());
  e.GetNewStatsScanHistoryMetaData(s.data(), c.data(), nullptr, nullptr, true, false, false);
  EXPECT_EQ(AFGet<uint32_t>(s.data(), 436), 20u);
  EXPECT_EQ(AFGet<uint16_t>(s.data(), 440 + 30), 25);
  EXPECT_EQ(AFGet64(s.data(), 472 + 120), 1015u);
  EXPECT_EQ(AFGet64(s.data(), 2588 + 120), 3015u);
  EXPECT_EQ(AFGet<uint32_t>(c.data(), 0), 20u);
  EXPECT_EQ(AFGet64(c.data(), 3728 + 120), 2015u);
  EXPECT_EQ(AFGet64(c.data(), 2448 + 120), 4015u);
}

// A scan starts its steps, blur steps and direction-search steps at 20,
// takes quality percentile 75 when it enters its scanning state, marks the
// last recorded position 0xFFFF before its first position is reached, and
// a blur-measure estimate at its end runs on percentile 50, minimum quality
// 250, quality percentile 75 and selection mode 1.
TEST(CameraAFScan, AScanStartsItsStepsAndItsEstimatorConfiguration) {
  struct Scan : Engine {
    void End() { EstimateScanEnd(3, true, false, false, true); }
  } e;
  e.AllocateAFHistoryBuffers(1);
  e.TensorModeConfigSet(1000.0f, false, 0, 2, 0, false, 5, nullptr, 0, 60, false, false, 0);
  e.mStepSize = e.mBlurMStepSize = e.mJitterStepSize = 7;
  e.SingleAF(false, false, false, false);
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0xEE), blur(kAFBlurDebugSize, 0xEE);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, false, false, true);
  EXPECT_EQ(AFGet<int16_t>(cbaf.data(), 30794), 20);
  EXPECT_EQ(AFGet<int16_t>(cbaf.data(), 30296), 20);
  EXPECT_EQ(AFGet<uint16_t>(blur.data(), 5160), 20);
  EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 30252), 60);
  e.mScanHistoryCount = 2, e.mScanHistoryPos[1] = 40;
  sAFFrameMeta meta{};
  e.ProcessSingleAF(false, false, false, false, false, false, false, &meta, 0);
  EXPECT_EQ(e.OneShotState(), static_cast<uint32_t>(kAFOneShotScanning));
  EXPECT_EQ(e.mScanHistoryPos[1], 0xFFFF);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, false, false, true);
  EXPECT_EQ(AFGet<uint16_t>(cbaf.data(), 30252), 75);
  e.TensorModeConfigSet(1000.0f, false, 0, 2, 0, false, 5, nullptr, 0, 60, false, false, 0);
  e.PeakPredictionEnable(true);
  e.End();
  uint16_t v[5];
  e.MatrixModeConfigGet(v);
  EXPECT_EQ(v[0], 50);
  EXPECT_EQ(e.TensorConfig().minQuality, 250.0f);
  EXPECT_EQ(e.TensorConfig().qualityPercentile, 75);
  EXPECT_EQ(e.TensorConfig().bestPosSelectMode, 1u);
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
  EXPECT_NEAR(e.MaxScanAngle(), 0, 1e-6);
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
  ASSERT_NEAR(e.MaxScanAngle(), 3.14159265f / 2, 1e-4);
  std::vector<uint8_t> shared(sAFSharedAF::kSize), cbaf(sAFCbafDebug::kSize, 0xEE), blur(kAFBlurDebugSize, 0xEE);
  e.GetNewStatsScanHistoryMetaData(shared.data(), cbaf.data(), blur.data(), nullptr, true, false, false);
  EXPECT_GT(AFGet<float>(cbaf.data(), 30132), 1.5f);
  EXPECT_EQ(AFGet<float>(cbaf.data(), 29352 + 4 * 4), 1.0f);  // x of the fifth sample
  e.Initialize();
  EXPECT_EQ(e.MaxScanAngle(), 0.0f);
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
  EXPECT_NEAR(e.MaxScanAngle(), 3.14159265f / 2, 1e-4);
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
    int windows = 2;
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
      {24, {24, 12, 0}, 2},         // 24 - 24 = 0: the search runs down to 0
      // No windows: no votes, decided at 127 (the middle): from 255 down.
      {151, {151, 139, 127, 255}, 2, 400, false, 0, 0},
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
    sRun const r = RunScan(e, [&](int x, int) { return Gaussian(x, focus, 150) + 1e3; }, c.windows, c.start, flags,
                           c.hint, nullptr, c.focusHint);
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
      {"no frame rate: 30 fps, held to 256 / 10", 0, false, 0, {4, 6, 8}, {6, 8, 25, 2}},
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

// The step after a scan step from the last three samples of curves A and
// B (filters 2 and 3), 10 apart, with the table 10, 30, 50 and increment 4:
// a slope turned down from step 3 on grows the step (the second time in a
// row the peak counts as passed); a falling curve B two frames running
// returns the step to the middle size.
TEST(CameraAFScan, TheFocusStepRules) {
  struct Case {
    char const* name;
    int16_t step;
    double prevSlope;
    int16_t from, holdCount;
    int16_t want, wantCount;
    uint8_t wantPassed;
  } const cases[] = {
      {"turned at step 3: one larger", 3, 0.01, 30, 0, 34, 1, 0},
      {"turned again: the peak passed", 3, 0.01, 30, 1, 34, 2, 1},
      {"turned before step 3: falling only", 2, 0.01, 30, 0, 30, 1, 0},
      {"falling twice: the middle size", 1, -0.01, 34, 1, 30, 2, 0},
      {"falling once: held", 1, -0.01, 34, 0, 34, 1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.mStepSizeMin = 10, e.mStepSizeMid = 30, e.mStepSizeMax = 50, e.mStepSizeIncrement = 4;
    e.mStepSize = c.from;
    e.mStepHoldCount = c.holdCount, e.mStepDecreasing = 0, e.mPeakPassed = 0;
    // Falling and flattening (no bend below 0): 400, 200, 100.
    e.mCurveA[1] = e.mCurveB[1] = 400, e.mCurveA[2] = e.mCurveB[2] = 200;
    e.mScore[3][c.step] = e.mScore[4][c.step] = 100;
    e.mCurveScoreRef = 200;
    e.mStepPos[1] = 100, e.mStepPos[2] = 110, e.mScanPos[c.step] = 120;
    e.mPrevSlopeA = e.mPrevSlopeB = c.prevSlope;
    e.GetStepSizeFromFocusCurve(c.step);
    EXPECT_EQ(e.mStepSize, c.want);
    EXPECT_EQ(e.mStepHoldCount, c.wantCount);
    EXPECT_EQ(e.mPeakPassed, c.wantPassed);
  }
}

// The step from the followed blur object's metrics (curve A metric 1,
// curve B metric 0, both falling and flattening as 0.4, 0.2, 0.1 at
// positions 100, 110, 120), from a step of 34 with the table 10, 30, 50:
// held while the metrics are usable (metric 0 and 2 above 0, metric 3
// below 0.75); from step 4 on pulled halfway toward where the line through
// metric 3 - metric 2 crosses 0 ahead, by at most twice the largest step.
TEST(CameraAFScan, TheBlurStepRules) {
  struct Case {
    char const* name;
    int16_t step;
    double m3, m2;
    double diff[2];  // the two older values of metric 3 - metric 2
    int16_t want;
  } const cases[] = {
      {"metric 3 below 0.75: held", 2, 0.72, 0.82, {-0.3, -0.2}, 34},
      {"metric 3 at 0.75: the largest step", 2, 0.75, 0.85, {-0.3, -0.2}, 50},
      {"crossing 10 ahead at step 4: halfway", 4, 0.72, 0.82, {-0.3, -0.2}, 22},
      {"crossing 10 ahead at step 3: held", 3, 0.72, 0.82, {-0.3, -0.2}, 34},
      {"crossing 110 ahead: at most 100", 4, 0.5, 1.6, {-1.3, -1.2}, 67},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    e.mStepSizeMin = 10, e.mStepSizeMid = 30, e.mStepSizeMax = 50, e.mStepSizeIncrement = 4;
    e.mBlurMStepSize = 34, e.mStepHoldCount = 0, e.mStepDecreasing = 0;
    double const m[4] = {0.1, 0.1, c.m2, c.m3};
    for (int k = 0; k < 4; ++k) e.mpObjBlurMHistory[k][c.step * 4] = m[k];
    for (int t = 0; t < 2; ++t) e.mBlurMTriple[t][1] = 0.4, e.mBlurMTriple[t][2] = 0.2;
    e.mBlurMTriple[2][1] = c.diff[0], e.mBlurMTriple[2][2] = c.diff[1];
    e.mBlurMPrevMetric0 = 0.2, e.mBlurMPrevMetric3 = 0.5, e.mBlurMPrevMetric2 = 0.6;
    e.mPrevSlopeA = e.mPrevSlopeB = -0.01, e.mBlurMPrevDiffSlope = 0.01;
    e.mStepPos[1] = 100, e.mStepPos[2] = 110, e.mScanPos[c.step] = 120;
    e.GetStepSizeFromBlurMSharpnessCurve(c.step);
    EXPECT_EQ(e.mBlurMStepSize, c.want);
  }
}

// At the edge starts the blur form's step is the frame's step1.
TEST(CameraAFScan, ABlurSearchStartedAtAnEndTakesStep1) {
  Engine e;
  e.AllocateAFHistoryBuffers(1);
  sAFFrameMeta meta{};
  meta.frameRate = 30 * 256;
  meta.steps[0] = 8, meta.steps[1] = 12, meta.steps[2] = 20;
  meta.lensPosition = 20;  // 20 - 2 x 12 < 0: from 0 upward
  e.GetScanDirectionFromBlurCurve(&meta, 2, true, false, false);
  EXPECT_EQ(e.mJitterDone, 1);
  EXPECT_EQ(e.mScanDirection, 1);
  EXPECT_EQ(e.mBlurMStepSize, 12);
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

// A scan started at the far end and moving down takes the far-to-near
// estimator configuration (percentile 50, minimum quality 20000, the
// median); a low-light scan started above the focus hint keeps the
// estimators as they were.
TEST(CameraAFScan, OnlyAFarEndStartOutsideLowLightTakesTheFarToNearConfiguration) {
  struct Case {
    char const* name;
    int start;
    bool lowLight;
    uint16_t focusHint;
    int first;
    uint16_t percentile;
    float minQuality;
    uint32_t mode;
  } const cases[] = {
      {"231 + 24 reaches 255: from 255 down", 231, false, 0, 255, 50, 20000.0f, 2},
      {"low light above the hint: 32 above it", 150, true, 100, 132, 75, 1000.0f, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.AllocateAFHistoryBuffers(1);
    uint16_t v[5] = {};
    sAFTensorConfig seen;
    std::function<void(int)> const look = [&](int frame) {
      if (frame != 1) return;  // decided on frame 0
      e.MatrixModeConfigGet(v);
      seen = e.TensorConfig();
    };
    sFlags flags{true, false, true, true};
    flags.ll = c.lowLight;
    sRun const r = RunScan(e, [](int x, int) { return Gaussian(x, 20, 150) + 1e3; }, 2, c.start, flags, 1, nullptr,
                           c.focusHint, look);
    ASSERT_FALSE(r.targets.empty());
    EXPECT_EQ(r.targets[0], c.first);
    EXPECT_EQ(e.mScanDirection, -1);
    EXPECT_EQ(v[0], c.percentile);
    EXPECT_EQ(seen.minQuality, c.minQuality);
    EXPECT_EQ(seen.bestPosSelectMode, c.mode);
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
  EXPECT_EQ(e.MatrixModeWindowIDGet(), 0);
  EXPECT_EQ(d.windowPos[0], 40u);
  EXPECT_EQ(d.windowPos[1], 100u);
  EXPECT_EQ(d.windowId[1], 0);
  // Each entry: the key's weight and window, valid only for keys; the
  // scores window after window, 20 positions each, 0 past the count.
  EXPECT_EQ(d.windowWeight[0], 1);
  EXPECT_EQ(d.windowWeight[1], 255);
  EXPECT_EQ(d.windowId[0], 1);
  EXPECT_EQ(d.windowValid[1], 1);
  EXPECT_EQ(d.windowValid[2], 0);
  EXPECT_EQ(d.selectedWindow, 0u);
  EXPECT_EQ(d.lensPosition, 100);
  EXPECT_EQ(d.windowCount, 2);
  EXPECT_EQ(d.scores[1], m[2]);
  EXPECT_EQ(d.scores[20], m[1]);
  EXPECT_EQ(d.scores[6], 0u);
  // The selected key is the first whose accumulated weight reaches the
  // percentile of the total, reaching it exactly included; a percentile
  // no key reaches takes the last key.
  struct Case {
    uint16_t percentile;
    uint8_t w0, w1;
    uint16_t want;
    int32_t window;
  } const cases[] = {{50, 255, 255, 40, 1}, {51, 255, 255, 100, 0}, {200, 255, 255, 100, 0}, {75, 1, 3, 40, 1}};
  for (auto const& c : cases) {
    uint16_t const cfg[5] = {c.percentile, 2, 56, 20, 42};
    e.MatrixModeConfigSet(cfg);
    uint8_t const cw[2] = {c.w0, c.w1};
    EXPECT_EQ(e.matrixFocusLensPosition(m, 2, cw, 2, pos, 6, nullptr), c.want) << c.percentile;
    EXPECT_EQ(e.MatrixModeWindowIDGet(), c.window) << c.percentile;
  }
  uint16_t const defaults[5] = {75, 2, 56, 20, 42};
  e.MatrixModeConfigSet(defaults);
  // A spread of exactly 20 % of the maximum is not enough contrast.
  uint64_t const edge[3] = {80000, 100000, 80000}, above[3] = {79999, 100000, 79999};
  EXPECT_EQ(e.matrixFocusLensPosition(edge, 1, w, 1, pos, 3, nullptr), 42);
  EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(e.matrixFocusLensPosition(above, 1, w, 1, pos, 3, nullptr), 40);
  EXPECT_FALSE(e.MatrixModeUsedOverrideDefaultPosition());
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
      {{100, 80, 100, 80}, true, false},  // a sample equal to the reference clears the count
      {{64, 56, 56}, false, false},       // exactly 56/64 of the reference is no drop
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
  // Passed weight x 100 reaching the total x percentile exactly stops the
  // scan: window 0 dropped twice, window 1 rose.
  uint64_t const two[8] = {100, 10, 80, 20, 70, 30, 60, 40};
  uint8_t const equal[2] = {7, 7};
  uint16_t const half[5] = {50, 2, 56, 20, 42}, more[5] = {51, 2, 56, 20, 42};
  e.MatrixModeConfigSet(half);
  EXPECT_TRUE(e.matrixFocusEarlyOut(two, 2, equal, 2, 4));
  e.MatrixModeConfigSet(more);
  EXPECT_FALSE(e.matrixFocusEarlyOut(two, 2, equal, 2, 4));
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
  EXPECT_EQ(e.MatrixModeWindowIDGet(), 2);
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
  e.tensorSingleWinFocusLensPosPeakTracking(c, pos, 7, &d, false);
  EXPECT_EQ(d.bestFilter[0], 2u);
  EXPECT_GT(d.quality[2][0], d.quality[3][0]);
  e.tensorSingleWinFocusLensPosPeakTracking(c, pos, 7, &d, true);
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
  uint8_t const w[4] = {255, 200, 150, 100};
  e.TensorModeConfigSet(1000.0f, false, 0, 2, 0, false, 5, nullptr, 0, 0, false, false, 0);
  sAFMatrixFocusDebug d{};
  EXPECT_EQ(e.tensorFocusLensPosition(f, 4, w, 4, pos.data(), n, &d, false), 120);
  EXPECT_FALSE(e.MatrixModeUsedOverrideDefaultPosition());
  EXPECT_EQ(d.windowPos[2], 200u);
  // Entry i is window i with its weight (0 past the windows), and the scan
  // positions are kept, 0 past the count.
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(d.windowId[i], i) << i;
    EXPECT_EQ(d.windowWeight[i], i < 4 ? w[i] : 0) << i;
  }
  for (uint32_t p = 0; p < 20; ++p) EXPECT_EQ(d.scanPos[p], p < n ? pos[p] : 0) << p;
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
  e.tensorSingleWinFocusLensPosPeakTracking(c, pos, 5, &d, false);
  EXPECT_EQ(d.estimatorKind, 2u);
  EXPECT_TRUE(d.bestFilter[0] == 2 || d.bestFilter[0] == 3);
  e.tensorSingleWinFocusLensPos(c, pos, 5, &d, false);
  EXPECT_EQ(d.estimatorKind, 1u);
  EXPECT_EQ(d.bestFilter[0], 0u);
}

// Ten identical filters: on equal qualities the lower filter wins, among
// all ten, among 2 and 3 restricted, among 0 to 3 restricted and widened.
TEST(CameraAFEstimators, EqualQualitiesChooseTheLowerFilter) {
  uint16_t const pos[7] = {40, 60, 80, 100, 120, 140, 160};
  static uint64_t mats[10][7];
  for (auto& m : mats)
    for (int p = 0; p < 7; ++p) m[p] = static_cast<uint64_t>(std::llround(Gaussian(pos[p], 100, 25)));
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = mats[k];
  uint8_t const w[1] = {255};
  struct Case {
    bool restrict, wide;
    uint32_t want;
  } const cases[] = {{false, false, 0}, {true, false, 2}, {true, true, 0}, {false, true, 0}};
  for (auto const& c : cases) {
    Engine e;
    e.TensorModeConfigSet(10.0f, false, 0, 1, 0, c.restrict, 5, nullptr, 0, 0, false, false, 0);
    sAFMatrixFocusDebug d{};
    e.tensorFocusLensPosition(f, 1, w, 1, pos, 7, &d, c.wide);
    EXPECT_EQ(d.bestFilter[0], c.want) << c.restrict << c.wide;
    e.tensorSingleWinFocusLensPos(f, pos, 7, &d, c.wide);
    EXPECT_EQ(d.bestFilter[0], c.want) << c.restrict << c.wide;
    e.tensorSingleWinFocusLensPosPeakTracking(f, pos, 7, &d, c.wide);
    EXPECT_EQ(d.bestFilter[0], c.wide ? 0u : 2u) << c.restrict << c.wide;
  }
}

// A curve is valid when the square of the contrast threshold (20) lies
// below its best quality: smoothed {100, 200, 200, s} has the quality
// 50 x (200 - s) / 2.
TEST(CameraAFEstimators, ValidityIsTheSquaredContrastThresholdBelowTheQuality) {
  uint16_t const pos[4] = {10, 20, 30, 40};
  struct Case {
    uint64_t last;  // the fourth raw sample
    uint64_t quality;
    bool valid;
  } const cases[] = {{196, 50, false}, {168, 400, false}, {166, 425, true}, {150, 625, true}};
  for (auto const& c : cases) {
    static uint64_t curve[10][4];
    for (auto& k : curve) k[0] = 200, k[1] = 200, k[2] = 200, k[3] = c.last;
    uint64_t const* f[10];
    for (int k = 0; k < 10; ++k) f[k] = curve[k];
    Engine e;
    sAFMatrixFocusDebug d{};
    e.tensorSingleWinFocusLensPos(f, pos, 4, &d, false);
    EXPECT_EQ(d.quality[0][0], c.quality) << c.last;
    EXPECT_EQ(d.windowValid[0], c.valid) << c.last;
    uint8_t const w[1] = {255};
    e.tensorFocusLensPosition(f, 1, w, 1, pos, 4, &d, false);
    EXPECT_EQ(d.windowValid[0], c.valid) << c.last;
  }
}

// The single-window estimate has low confidence when its best quality
// (625 here) lies below the threshold: the alternative one (625 or 700)
// when it is allowed (its switch or a statistics mode), the limit is at
// most 3 and the single-AF flag is clear; otherwise the floor (1000).
TEST(CameraAFEstimators, TheSingleWindowThresholdAndItsAlternative) {
  uint16_t const pos[4] = {10, 20, 30, 40};
  static uint64_t curve[10][4];
  for (auto& k : curve) k[0] = 200, k[1] = 200, k[2] = 200, k[3] = 150;
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = curve[k];
  struct Case {
    bool enable;
    uint8_t stats, single;
    uint16_t limit;
    float alt;
    bool low;
  } const cases[] = {
      {false, 0, 0, 0, 625.0f, true}, {true, 0, 0, 3, 625.0f, false}, {true, 0, 0, 3, 700.0f, true},
      {true, 0, 0, 4, 625.0f, true},  {false, 1, 0, 0, 625.0f, false}, {true, 0, 1, 0, 625.0f, true},
  };
  for (auto const& c : cases) {
    for (bool tracking : {false, true}) {
      Engine e;
      e.TensorModeConfigSet(1000.0f, c.enable, c.alt, 1, c.limit, false, 5, nullptr, 0, 0, false, false, 0);
      e.SetSingleWindowFlags(c.stats, c.single);
      if (tracking)
        e.tensorSingleWinFocusLensPosPeakTracking(f, pos, 4, nullptr, false);
      else
        e.tensorSingleWinFocusLensPos(f, pos, 4, nullptr, false);
      EXPECT_EQ(e.MatrixModeUsedOverrideDefaultPosition(), c.low)
          << c.enable << int{c.stats} << int{c.single} << c.limit << " " << c.alt << tracking;
    }
  }
}

// Widened, a curve whose Gaussian peak lies on the last scan position has
// quality 0 (the samples in scan order at 118, 122, 60 and 120 of a
// Gaussian centred on 120: the smoothed top is the second sample).
TEST(CameraAFEstimators, AWidenedCurvePeakingOnTheLastPositionHasNoQuality) {
  uint16_t const pos[4] = {118, 122, 60, 120};
  static uint64_t mats[10][4];
  for (auto& m : mats)
    for (int p = 0; p < 4; ++p) m[p] = static_cast<uint64_t>(std::llround(Gaussian(pos[p], 120, 20)));
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = mats[k];
  uint8_t const w[1] = {255};
  Engine e;
  sAFMatrixFocusDebug d{};
  e.tensorFocusLensPosition(f, 1, w, 1, pos, 4, &d, false);
  EXPECT_GT(d.quality[2][0], 0u);
  e.tensorFocusLensPosition(f, 1, w, 1, pos, 4, &d, true);
  EXPECT_EQ(d.quality[2][0], 0u);
}

// Every window at or above the quality threshold (a percentile 0 of the
// qualities is the lowest): the position percentile of all windows,
// whatever the selection mode, with the override flag set; positions
// outside 1 to 255 are left out and the percentile is rounded half away
// from zero.
TEST(CameraAFEstimators, AllWindowsAboveTheThresholdTakeThePercentileOfAll) {
  uint16_t const pos[7] = {0, 1, 2, 3, 254, 255, 256};
  struct Case {
    std::vector<int> centres;
    uint16_t percentile;
    uint16_t want;
  } const cases[] = {
      {{1, 255, 0, 256}, 50, 128},  // 1 and 255 kept
      {{2, 255, 0}, 50, 129},       // 128.5
      {{0, 256, 0}, 75, 0},         // none kept
      {{1, 2, 255}, 75, 192},       // 2 + 25 x 253 / 33.3 of {255, 2, 1}
  };
  for (auto const& c : cases) {
    uint32_t const nw = static_cast<uint32_t>(c.centres.size());
    static uint64_t mats[10][7 * 4];
    for (auto& m : mats)
      for (int p = 0; p < 7; ++p)
        for (uint32_t w = 0; w < nw; ++w)
          m[p * nw + w] = static_cast<uint64_t>(std::llround(Gaussian(pos[p], c.centres[w], 30)));
    uint64_t const* f[10];
    for (int k = 0; k < 10; ++k) f[k] = mats[k];
    uint8_t const w[4] = {255, 255, 255, 255};
    for (uint32_t mode : {0u, 1u, 2u}) {
      Engine e;
      uint16_t const cfg[5] = {c.percentile, 2, 56, 20, 42};
      e.MatrixModeConfigSet(cfg);
      e.TensorModeConfigSet(0.0f, false, 0, mode, 0, false, 5, nullptr, 0, 0, false, false, 0);
      EXPECT_EQ(e.tensorFocusLensPosition(f, nw, w, nw, pos, 7, nullptr, false), c.want) << c.centres[0] << " " << mode;
      EXPECT_TRUE(e.MatrixModeUsedOverrideDefaultPosition());
    }
  }
}

// The tensor early out stops on filter 2, or on filter 3 with the first
// flag; a filter passes when the weight of its dropped windows x 100
// reaches the required weight; the debug record takes each filter's flag,
// the last window's drop count and the required weight.
TEST(CameraAFEstimators, TheTensorEarlyOutReadsFilterTwoAndWithTheFlagThree) {
  // Two windows, four positions: "drop" falls twice in window 0 only.
  uint64_t const drop[8] = {100, 10, 80, 20, 70, 30, 60, 40}, rise[8] = {10, 10, 20, 20, 30, 30, 40, 40};
  uint8_t const w[2] = {7, 7};
  struct Case {
    int dropping;  // the filter whose curves drop
    uint16_t percentile;
    bool plain, flagged;
  } const cases[] = {{2, 50, true, true}, {2, 51, false, false}, {3, 50, false, true}, {4, 50, false, false}};
  for (auto const& c : cases) {
    uint64_t const* f[10];
    for (int k = 0; k < 10; ++k) f[k] = k == c.dropping ? drop : rise;
    Engine e;
    uint16_t const cfg[5] = {c.percentile, 2, 56, 20, 42};
    e.MatrixModeConfigSet(cfg);
    sAFMatrixFocusDebug d{};
    EXPECT_EQ(e.tensorFocusEarlyOut(f, 2, w, 2, 4, &d, false), c.plain) << c.dropping << " " << c.percentile;
    EXPECT_EQ(e.tensorFocusEarlyOut(f, 2, w, 2, 4, &d, true), c.flagged) << c.dropping << " " << c.percentile;
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(d.earlyOutFlag[k], k == c.dropping && c.percentile == 50) << k;
      EXPECT_EQ(d.earlyOutCount[k], 0) << k;  // window 1 never dropped
      EXPECT_EQ(d.earlyOutThreshold[k], 14u * c.percentile) << k;
    }
  }
  // The counter holds the last window's drops.
  uint64_t const* f[10];
  for (int k = 0; k < 10; ++k) f[k] = k == 5 ? rise : drop;
  uint64_t const late[8] = {10, 100, 20, 80, 30, 70, 40, 60};
  f[6] = late;
  Engine e;
  sAFMatrixFocusDebug d{};
  e.tensorFocusEarlyOut(f, 2, w, 2, 4, &d, false);
  EXPECT_EQ(d.earlyOutCount[0], 0);
  EXPECT_EQ(d.earlyOutCount[6], 3);
}

// The mean of the other windows' maxima a position (the first of equal
// maxima is the largest).
TEST(CameraAFEstimators, QuolbinAveragesTheOtherWindowsMaxima) {
  Engine e;
  uint16_t const pos[3] = {60, 80, 100};
  uint32_t const maxima[9] = {3, 9, 5, 6, 6, 2, 1, 4, 4};
  aftest::gPrinted.clear();
  CLogger::PrintOutMethod = aftest::PrintInto;
  e.quolbinFocusLensPosition(maxima, 3, 3, pos, 3);
  CLogger::PrintOutMethod = nullptr;
  for (char const* line : {"lens position[0] = 60, max_win_id = 1, max_maxval=9, avg_maxval=4, sum_maxval= 8\n",
                           "lens position[1] = 80, max_win_id = 0, max_maxval=6, avg_maxval=4, sum_maxval= 8\n",
                           "lens position[2] = 100, max_win_id = 1, max_maxval=4, avg_maxval=2, sum_maxval= 5\n"})
    EXPECT_NE(aftest::gPrinted.find(line), std::string::npos) << line << aftest::gPrinted;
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

// The weight curve is read as the phase-detection controller reads its
// curves: of two points at the same x, the later one holds from that x
// on; between points the weight is interpolated, past the last it is the
// last one's. From the lens at 100, a curve that steps from 0.25 to 1 at
// a distance of 40.
TEST(CameraAFPdaf, TheWeightCurveIsReadAsThePhaseDetectionCurves) {
  struct Case {
    float estimate;
    int want;  // mBestScanPos after the move
  };
  Case const cases[] = {
      {140, 140},  // at the step: weight 1 (the later point), not 0.25
      {135, 104},  // halfway up to the step: weight 0.125
      {170, 170},  // past the last point: its weight 1
      {90, 100},   // before the first point's x of 20: weight 0
  };
  float const xs[8] = {20, 30, 40, 40, 50, 60, 60, 60}, ys[8] = {0, 0, 0.25f, 1, 1, 1, 1, 1};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.estimate);
    Engine e;
    e.SetInitialPosition(100);
    Pdaf r(2, 0.0f, c.estimate, static_cast<int16_t>(c.estimate));
    for (int i = 0; i < 8; ++i) {
      AFPut<float>(r.bytes.data(), sAFPdafResult::kCurve + 8 * i, xs[i]);
      AFPut<float>(r.bytes.data(), sAFPdafResult::kCurve + 8 * i + 4, ys[i]);
    }
    e.UpdatePDAF(r.R());
    e.ProcessPDAF(&r.R());
    EXPECT_EQ(e.BestScanPos(), c.want);
  }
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
