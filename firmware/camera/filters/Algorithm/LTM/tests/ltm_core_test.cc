// The LTM core on fixtures: bypass, frames without statistics, the gain
// table, isolated frames, temporal weights, the exposure ratio, the colour
// matrix words and the flash map; its curves against a small
// double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/ltm_core.h"
#include "ltm_fixture.h"

namespace {

using namespace ltmtest;

struct Core {
  std::unique_ptr<CLTMCoreLTM51> core{new CLTMCoreLTM51("LTM0DevCLTMCoreLTM51")};
  sLTMBlockGrid grid;
  Core(uint16_t w, uint16_t h, eLTMMode mode = static_cast<eLTMMode>(0)) : grid(CLTMCoreLTM51::GetLTMBlockSize(w, h)) {
    core->Init(w, h, mode);
  }
  bool Run(Stats const& s, sImageMetaData const& m, Output* o, fdLTMMetaData const* faces = nullptr) {
    static fdLTMMetaData const none{};
    return core->Process(&m, faces ? faces : &none, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), s.stride,
                         &o->rec);
  }
};

// --- a small double-precision reference --------------------------------------------------

double RefResponse(double a, double b) {
  double const d = std::fabs(b - a);
  if (b >= a) return 8.22 * std::log10(1 + 6.58 * d / (a + 0.39));
  return -7.07 * std::log10(1 + 6.58 * 0.945 * d / (b + 0.39 + 0.055 * d));
}

std::vector<double> RefPerceptualCurve() {
  std::vector<double> out(33);
  for (int j = 0; j < 33; ++j) {
    double s = 0;
    for (int i = 0; i < 32; ++i) s += RefResponse(300.0 * (i + 1) / 32 + 5, 300.0 * j / 32 + 5) / 32;
    out[j] = s;
  }
  double const o = out[0];
  for (double& v : out) v -= o;
  return out;
}

double RefLookup(std::vector<double> const& f, std::vector<double> const& a, double x) {
  if (x <= a.front()) return f.front();
  if (x >= a.back()) return f.back();
  size_t k = 1;
  while (a[k] < x) ++k;
  return f[k - 1] + (x - a[k - 1]) / (a[k] - a[k - 1]) * (f[k] - f[k - 1]);
}

std::vector<double> RefScaleGTC(std::vector<double> const& in, double s, double k) {
  if (s == 0) return in;
  std::vector<double> idx(257);
  for (int i = 0; i < 257; ++i) idx[i] = i;
  double const y0 = RefLookup(in, idx, 256 * s);
  double const c = (1 - k) * y0, g = (1 - c) / (1 - y0);
  double A = 2 * c / y0 - g, B = g / y0 - c / (y0 * y0);
  if (A < 0) A = 0, B = c / (y0 * y0);
  std::vector<double> out(257);
  out[0] = 0;
  for (int i = 1; i < 257; ++i) out[i] = g * in[i] - (g - 1);
  for (int i = 1; i < std::min<int>(static_cast<int>(std::ceil(256 * s)), 257); ++i) out[i] = in[i] * (A + B * in[i]);
  return out;
}

// Gains fitted to a total, as the allocation does it.
std::vector<double> RefFit(std::vector<double> g, std::vector<double> const& hi, std::vector<double> const& w,
                           double target) {
  double W = 0, S = 0, Su = 0;
  size_t const n = g.size();
  for (size_t i = 0; i < n; ++i) W += w[i], S += w[i] * g[i];
  std::vector<double> out(n);
  if (target < S) {
    for (size_t i = 0; i < n; ++i) out[i] = g[i] * target / S;
    return out;
  }
  std::vector<double> u(n);
  for (size_t i = 0; i < n; ++i) u[i] = std::max(hi[i], g[i]), Su += u[i] * w[i];
  if (S < Su) {
    double const f = std::min(1.0, (target - S) / (Su - S));
    for (size_t i = 0; i < n; ++i) g[i] += (u[i] - g[i]) * f;
    S += (Su - S) * f;
  }
  if (std::fabs(S - target) < 1e-12) return g;
  if (target <= W) {
    double const f = std::min(1.0, (target - S) / (W - S));
    for (size_t i = 0; i < n; ++i) out[i] = g[i] + (1 - g[i]) * f;
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = target / W;
  }
  return out;
}

// The global form of the allocation without an anchor: the cumulated
// perceptual steps of the fitted histogram weights.
std::vector<double> RefAllocGlobal(std::vector<double> hist, std::vector<double> const& hi,
                                   std::vector<double> const& target, double a, int passes, double totalGain,
                                   double exponent, double pmax) {
  std::vector<double> h(32);
  for (int i = 0; i < 32; ++i) h[i] = std::min(1.0, 32 * hist[i]);
  for (int p = 0; p < passes; ++p) {
    std::vector<double> t(32);
    t[0] = h[0] * (1 - a) + h[1] * a, t[31] = h[31] * (1 - a) + h[30] * a;
    for (int i = 1; i < 31; ++i) t[i] = a * h[i - 1] + (1 - 2 * a) * h[i] + a * h[i + 1];
    h = t;
  }
  double const np = 32 / totalGain;
  for (int i = 0; i < 32; ++i) {
    double const u = std::min(1.0, std::max(0.0, (i + 1 - np) / (2 * np)));
    h[i] = std::pow(h[i], 0.25 * u + exponent * (1 - u));
  }
  std::vector<double> const gains = RefFit(h, hi, target, pmax);
  std::vector<double> C(33, 0);
  for (int i = 0; i < 32; ++i) C[i + 1] = std::min(C[i] + gains[i] * target[i], pmax);
  return C;
}

// --- fixtures through the pipeline --------------------------------------------------------

TEST(CameraLTMCore, LutAlignedWidthAndGrids) {
  EXPECT_EQ(CLTMCoreLTM51::ComputeLUTOutAlignedWidth(363, 64), 384);
  EXPECT_EQ(CLTMCoreLTM51::ComputeLUTOutAlignedWidth(660, 64), 672);
  // One entry past a multiple takes the next one; a multiple stays.
  EXPECT_EQ(CLTMCoreLTM51::ComputeLUTOutAlignedWidth(33, 64), 64);
  EXPECT_EQ(CLTMCoreLTM51::ComputeLUTOutAlignedWidth(32, 64), 32);
  EXPECT_EQ(CLTMCoreLTM51::ComputeLUTOutAlignedWidth(65, 16), 72);
  Core c86(kW86, kH86), c11(kW11, kH11);
  EXPECT_EQ(c86.grid.blocksX, 8);
  EXPECT_EQ(c86.grid.blocksY, 6);
  EXPECT_EQ(c11.grid.blocksX, 1);
  EXPECT_EQ(c11.grid.blocksY, 1);
  EXPECT_EQ(c86.core->State()->rowBytes, 768u);
  EXPECT_EQ(c86.core->State()->maxValue, 16383);
  EXPECT_FALSE(c86.core->AreAllFilterBuffersInitialized());
}

TEST(CameraLTMCore, BypassWritesOnlyTheHeaderAndTheGainTable) {
  Core c(kW86, kH86, kLTMModeBypass);
  Output o;
  o.rec.lutReserved = 7;
  std::vector<uint8_t> const before = o.buffer;
  ASSERT_TRUE(c.Run(Flat(c.grid), Meta(), &o));
  EXPECT_EQ(o.rec.lutReserved, 0);
  EXPECT_EQ(o.buffer, before);  // no table touched
  EXPECT_EQ(o.rec.mode, 255u);
  EXPECT_EQ(o.rec.rowBytes, 768u);
  EXPECT_EQ(o.rec.blocksX, 8);
  EXPECT_EQ(o.rec.blockWidth, 224);
  EXPECT_EQ(o.rec.lutScale, 1024);
  EXPECT_EQ(o.rec.gainLutWritten, 1);
  for (uint16_t g : o.rec.gainLut) ASSERT_EQ(g, 0x4000);
  EXPECT_FALSE(c.core->AreAllFilterBuffersInitialized());
  // SetMode leaves bypass.
  c.core->SetMode(static_cast<eLTMMode>(0));
  Output o2;
  ASSERT_TRUE(c.Run(Flat(c.grid), Meta(), &o2));
  EXPECT_NE(o2.buffer, before);
  EXPECT_EQ(o2.rec.gainLutWritten, 0);
}

TEST(CameraLTMCore, NoStatisticsGiveNeutralCurves) {
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{kW86, kH86}, {kW11, kH11}}) {
    Core c(w, h);
    sImageMetaData m = Meta();
    m.statsInvalid = 1;
    Output o;
    ASSERT_TRUE(c.Run(Dark(c.grid), m, &o));
    SCOPED_TRACE(w);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(o.rec.globalLut[i], i * 256);
    EXPECT_EQ(o.rec.globalLut[256], 65535);
    for (int k = 0; k < 33; ++k) EXPECT_EQ(o.rec.globalLtc[k], static_cast<uint16_t>(k / 32.0f * 65535.0f));
    int const nx = c.grid.blocksX, ny = c.grid.blocksY;
    for (int r = 0; r < ny + 3; ++r)
      for (int col = 0; col < nx + 3; ++col)
        for (int k = 0; k < 33; ++k) {
          uint16_t const want = k == 32 ? 65535 : static_cast<uint16_t>(k / 32.0f * 65535.0f);
          ASSERT_EQ(o.Slot(r, col, k), want) << r << "," << col << "," << k;
          uint16_t b;
          std::memcpy(&b, o.buffer.data() + kBracketAt + o.rec.rowBytes * r + 2 * (33 * col + k), 2);
          ASSERT_EQ(b, k == 32 ? 65535 : k * 2048);
        }
    EXPECT_FALSE(c.core->AreAllFilterBuffersInitialized());
  }
}

// The thumbnail's highlight statistics are taken on a frame without
// statistics too: they are those of its own thumbnail, not the last frame's.
TEST(CameraLTMCore, FrameWithoutStatisticsStillTakesTheThumbnailsHighlights) {
  Core c(kW86, kH86), ref(kW86, kH86);
  Output o;
  c.Run(Flat(c.grid), Meta(), &o);
  float const flatLevel = c.core->HighlightMeanLevel();
  sImageMetaData m = Meta();
  m.statsInvalid = 1;
  c.Run(Clipped(c.grid), m, &o);
  ref.Run(Clipped(ref.grid), Meta(), &o);
  EXPECT_NE(ref.core->HighlightMeanLevel(), flatLevel);
  EXPECT_EQ(c.core->HighlightMeanLevel(), ref.core->HighlightMeanLevel());
  EXPECT_EQ(c.core->HighlightMeanLum(), ref.core->HighlightMeanLum());
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 8; ++col) {
      EXPECT_EQ(c.core->BlockHighlightLevel(r, col), ref.core->BlockHighlightLevel(r, col)) << r << "," << col;
      EXPECT_EQ(c.core->BlockHighlightLum(r, col), ref.core->BlockHighlightLum(r, col)) << r << "," << col;
    }
}

TEST(CameraLTMCore, GainTableOnceAfterEachReset) {
  Core c(kW86, kH86);
  Output o1, o2, o3;
  c.Run(Flat(c.grid), Meta(), &o1);
  EXPECT_EQ(o1.rec.gainLutWritten, 1);
  for (uint16_t g : o1.rec.gainLut) ASSERT_EQ(g, 0x4000);
  o2.rec.gainLut[7] = 99;
  c.Run(Flat(c.grid), Meta(), &o2);
  EXPECT_EQ(o2.rec.gainLutWritten, 0);
  EXPECT_EQ(o2.rec.gainLut[7], 99);  // left as it was
  c.core->Reset(kW86, kH86);
  c.Run(Flat(c.grid), Meta(), &o3);
  EXPECT_EQ(o3.rec.gainLutWritten, 1);
  EXPECT_TRUE(c.core->AreAllFilterBuffersInitialized());
}

TEST(CameraLTMCore, UninitialisedCoreComputesNothing) {
  std::unique_ptr<CLTMCoreLTM51> core(new CLTMCoreLTM51("x"));
  sImageMetaData const m = Meta();
  Output o;
  Stats const s = Flat(CLTMCoreLTM51::GetLTMBlockSize(kW86, kH86));
  EXPECT_FALSE(core->Process(&m, nullptr, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), 5, &o.rec));
  EXPECT_EQ(core->Reset(kW86, kH86), 0);  // nothing to reset
  core->Init(kW86, kH86, static_cast<eLTMMode>(0));
  EXPECT_TRUE(core->Process(&m, nullptr, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), 5, &o.rec));
  // A size without a grid keeps the last good one.
  core->Reset(10, 10);
  EXPECT_EQ(core->State()->blocksX, 8);
  core->DeInit();
  EXPECT_FALSE(core->Process(&m, nullptr, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), 5, &o.rec));
  // Sizes without a grid (below 48 pixels) do not initialise.
  for (uint16_t size : {0, 10, 16, 47}) {
    std::unique_ptr<CLTMCoreLTM51> small(new CLTMCoreLTM51("small"));
    small->Init(size, 100, static_cast<eLTMMode>(0));
    EXPECT_FALSE(small->Initialized()) << size;
    EXPECT_FALSE(small->Process(&m, nullptr, s.thumb.data(), s.blockHist.data(), s.imageHist.data(), 5, &o.rec));
  }
  EXPECT_EQ(core->GetStates(nullptr), 1);
  EXPECT_EQ(core->Configure(nullptr), 0);
}

TEST(CameraLTMCore, FixturesGiveMonotoneCurvesInRange) {
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{kW86, kH86}, {kW11, kH11}})
    for (int which = 0; which < 3; ++which) {
      Core c(w, h);
      sLTMBlockGrid const& g = c.grid;
      Stats const s = which == 0 ? Flat(g) : which == 1 ? Dark(g) : Clipped(g);
      Output o;
      ASSERT_TRUE(c.Run(s, Meta(), &o));
      SCOPED_TRACE(testing::Message() << w << " fixture " << which);
      EXPECT_TRUE(c.core->AreAllFilterBuffersInitialized());
      for (int r = 0; r < g.blocksY + 3; ++r)
        for (int col = 0; col < g.blocksX + 3; ++col) {
          EXPECT_EQ(o.Slot(r, col, 0), 0);
          EXPECT_EQ(o.Slot(r, col, 32), 65535);
          for (int k = 1; k < 33; ++k) ASSERT_GE(o.Slot(r, col, k), o.Slot(r, col, k - 1));
        }
      for (int i = 1; i < 257; ++i) ASSERT_GE(o.rec.globalLut[i], o.rec.globalLut[i - 1]);
      for (int k = 0; k < 33; ++k) ASSERT_TRUE(std::isfinite(c.core->GlobalCurve()[k]));
    }
}

TEST(CameraLTMCore, OneBlockGridFillsFourByFourCopies) {
  Core c(kW11, kH11);
  Output o;
  c.Run(Flat(c.grid), Meta(), &o);
  EXPECT_EQ(o.rec.rowBytes, 2u * CLTMCoreLTM51::ComputeLUTOutAlignedWidth(4 * 33, 64));
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col)
      for (int k = 0; k < 33; ++k) ASSERT_EQ(o.Slot(r, col, k), o.Slot(1, 1, k));
}

TEST(CameraLTMCore, GlobalOnlyGivesEveryBlockTheGlobalCurve) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.globalOnly = 1;
  Stats s = Dark(c.grid);
  for (int b = 0; b < 48; ++b) s.blockHist[b * 32 + (b % 5)] += 0.5f;  // blocks that differ
  Output o;
  c.Run(s, m, &o);
  for (int r = 0; r < 9; ++r)
    for (int col = 0; col < 11; ++col)
      for (int k = 0; k < 33; ++k) ASSERT_EQ(o.Slot(r, col, k), o.Slot(1, 1, k)) << r << "," << col << "," << k;
  for (int k = 1; k < 32; ++k)
    EXPECT_EQ(o.Slot(1, 1, k), static_cast<uint16_t>(std::fmin(std::fmax(c.core->GlobalCurve()[k], 0.0f), 1.0f) * 65535.0f));
}

TEST(CameraLTMCore, HistogramsOfTheThumbnail) {
  Core c(kW86, kH86);
  Output o;
  // All samples into bin 31 of H2: H2[31] = 2 / (N + 1).
  c.Run(Clipped(c.grid), Meta(), &o);
  float const N = 32 * 24;
  EXPECT_NEAR(c.core->H2()[31], 2 / (N + 1), 1e-7);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(c.core->H2()[i], 0.0f);
  EXPECT_FLOAT_EQ(c.core->H1()[31], 1.0f);
  // All black: A = 0 in every block, means and block statistics 0.
  Core d(kW86, kH86);
  d.Run(Uniform(d.grid, 0, 0), Meta(), &o);
  EXPECT_EQ(d.core->HighlightMeanLevel(), 0.0f);
  EXPECT_EQ(d.core->HighlightMeanLum(), 0.0f);
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 8; ++col) {
      EXPECT_EQ(d.core->BlockHighlightLevel(r, col), 0.0f);
      EXPECT_EQ(d.core->BlockHighlightLum(r, col), 0.0f);
    }
  EXPECT_FLOAT_EQ(d.core->DarkRatio(), 1.0f);
}

TEST(CameraLTMCore, FlareSearchRangeOfSixteenBins) {
  // flareBins 2 and s = 1: at most 16 bins, so the level never passes 2.
  Core c(kW86, kH86);
  std::vector<float> hist(4 * 256, 0.0f);
  hist[3 * 256 + 255] = 1.0f;  // p99 at the top
  for (int h = 0; h < 3; ++h) hist[h * 256 + 200] = 1.0f;  // nothing below the threshold for long
  float level, strength, p99;
  c.core->calculateSceneFlare(hist.data(), &level, &strength, &p99, 1.0f, 0, false);
  EXPECT_NEAR(p99, 255.0f / 256 + 0.99f / 256, 1e-4);
  EXPECT_FLOAT_EQ(level, 2.0f);
  c.core->calculateSceneFlare(hist.data(), &level, &strength, &p99, 1.0f, 0, true);
  EXPECT_LE(level, 2.0f);
}

TEST(CameraLTMCore, FlareSearchRangeStopsAtNinetyNineBins) {
  // s = 0.1: the range would be 160 bins; the search stops at 99, so a level
  // that never crosses the threshold reads 99 / 8.
  Core c(kW86, kH86);
  std::vector<float> hist(4 * 256, 0.0f);
  hist[3 * 256 + 255] = 1.0f;
  for (int h = 0; h < 3; ++h) hist[h * 256 + 200] = 1.0f;
  float level, strength, p99;
  c.core->calculateSceneFlare(hist.data(), &level, &strength, &p99, 0.1f, 0, false);
  EXPECT_FLOAT_EQ(level, 99.0f / 8);
}

TEST(CameraLTMCore, ShadowRampAtGainTwo) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.exposureGain = 2;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(c.core->ShadowRamp()[i], i < 16 ? 1.0f : 0.0f) << i;
}

TEST(CameraLTMCore, IsolatedFrameRestoresTheStoredStatistics) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.temporalWeight = 128;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  float prev[33];
  std::memcpy(prev, c.core->PreviousBlockCurve(0), sizeof prev);
  // An isolated dark frame: computed and output, nothing kept.
  sImageMetaData iso = m;
  iso.isolatedFrame = 1;
  iso.exposureProduct = 4000;
  Output oi;
  c.Run(Dark(c.grid), iso, &oi);
  EXPECT_EQ(c.core->LastExposureRatio(), 1.0f);
  EXPECT_EQ(std::memcmp(prev, c.core->PreviousBlockCurve(0), sizeof prev), 0);
  // The normal frame after it starts from what was stored before.
  Core ref(kW86, kH86);
  Output r1, r2, o2;
  ref.Run(Flat(ref.grid), m, &r1);
  ref.Run(Flat(ref.grid), m, &r2);
  c.Run(Flat(c.grid), m, &o2);
  EXPECT_EQ(c.core->FlareLevel(), ref.core->FlareLevel());
  EXPECT_EQ(c.core->LastExposureRatio(), 1.0f);  // previous exposure untouched by the isolated frame
  EXPECT_EQ(std::memcmp(o2.buffer.data(), r2.buffer.data(), kBracketAt), 0);
  EXPECT_EQ(std::memcmp(o2.rec.globalLut, r2.rec.globalLut, 514), 0);
}

TEST(CameraLTMCore, TemporalWeightsZeroAndFull) {
  // Weight 0: the local LUT is the new block curves.
  Core c(kW86, kH86);
  Output o;
  c.Run(Dark(c.grid), Meta(), &o);
  for (int k = 1; k < 32; ++k)
    EXPECT_EQ(o.Slot(1, 1, k), static_cast<uint16_t>(std::fmin(std::fmax(c.core->NewBlockCurve(0)[k], 0.0f), 1.0f) * 65535.0f));
  // Weight 256: the previous curves, global LUT state and curves never change.
  sImageMetaData m = Meta();
  m.temporalWeight = 256;
  float prev[48][33];
  for (int b = 0; b < 48; ++b) std::memcpy(prev[b], c.core->PreviousBlockCurve(b), sizeof prev[b]);
  Output o1, o2;
  c.Run(Flat(c.grid), m, &o1);
  c.Run(Clipped(c.grid), m, &o2);
  for (int b = 0; b < 48; ++b)
    for (int k = 0; k < 33; ++k) ASSERT_EQ(c.core->PreviousBlockCurve(b)[k], prev[b][k]);
  EXPECT_EQ(std::memcmp(o1.rec.globalLut, o.rec.globalLut, 514), 0);
  EXPECT_EQ(std::memcmp(o2.rec.globalLut, o.rec.globalLut, 514), 0);
  EXPECT_EQ(std::memcmp(o2.buffer.data(), o.buffer.data(), 6 * 768), 0);
}

TEST(CameraLTMCore, TheGlobalLutBlendsItsStateByTheTemporalWeight) {
  // Weight 0: the state becomes the frame's scaled global LUT.
  Core c(kW86, kH86);
  Output o0;
  c.Run(Dark(c.grid), Meta(), &o0);
  std::vector<float> state(c.core->ScaledGlobalLut(), c.core->ScaledGlobalLut() + 257);
  // Each later frame: w = weight / 256 of the state, the rest of the frame's
  // LUT. A black frame with gain 4 at full scene luminance scales the LUT
  // (dark ratio 1, strength 0.375); a plain frame keeps it the identity.
  struct Case {
    uint16_t weight;
    bool scaled;
  } const cases[] = {{64, true}, {192, false}, {256, true}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.weight);
    sImageMetaData m = Meta();
    m.temporalWeight = k.weight;
    if (k.scaled) m.exposureGain = 4, m.sceneLuminance = 1023;
    Output o;
    c.Run(k.scaled ? Uniform(c.grid, 0, 0) : Flat(c.grid), m, &o);
    float const w = k.weight / 256.0f;
    float apart = 0;
    for (int i = 0; i < 257; ++i) {
      float const fresh = c.core->ScaledGlobalLut()[i];
      apart = std::fmax(apart, std::fabs(fresh - state[i]));
      state[i] = w * state[i] + (1 - w) * fresh;
      EXPECT_NEAR(o.rec.globalLut[i], std::fmin(std::fmax(state[i], 0.0f), 1.0f) * 65535.0f, 1.0) << i;
    }
    EXPECT_GT(apart, 0.02f);  // the frame's LUT is not the state's
  }
}

TEST(CameraLTMCore, ExposureRatioTwoResamplesThePreviousCurve) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  Output o1, o2;
  m.temporalWeight = 256;
  m.exposureProduct = 2000;
  c.Run(Flat(c.grid), m, &o1);
  EXPECT_EQ(c.core->LastExposureRatio(), 1.0f);  // the first exposure ratio
  m.exposureProduct = 1000;
  c.Run(Flat(c.grid), m, &o2);
  EXPECT_EQ(c.core->LastExposureRatio(), 2.0f);
  // Previous curves are the identity: knot k is taken at 2k, and from 16 on
  // the last value.
  for (int k = 1; k < 33; ++k) {
    double const want = std::min(2.0 * k, 32.0) / 32;
    EXPECT_NEAR(o2.Slot(1, 1, k), want * 65535, 1.0) << k;
  }
  // A zero exposure gives ratio 1; the next frame then gets ratio 0.
  m.exposureProduct = 0;
  c.Run(Flat(c.grid), m, &o1);
  EXPECT_EQ(c.core->LastExposureRatio(), 1.0f);
  m.exposureProduct = 1000;
  c.Run(Flat(c.grid), m, &o1);
  EXPECT_EQ(c.core->LastExposureRatio(), 0.0f);
}

TEST(CameraLTMCore, ColourMatrixWords) {
  // No faces with the matrix on: identity in every block.
  {
    Core c(kW86, kH86);
    sImageMetaData m = Meta();
    m.ccmEnable = 1, m.ccmStrength = 256;
    m.ltmCcm[0] = m.ltmCcm[4] = m.ltmCcm[8] = 4096;
    Output o;
    c.Run(Flat(c.grid), m, &o);
    EXPECT_EQ(o.rec.rowBytes, 1344u);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int rep = 0; rep < 3; ++rep) EXPECT_EQ(o.Slot(2, 3, 33 + 9 * i + 3 * j + rep, 60), i == j ? 4096 : 0);
    // The bracket table carries the same words.
    uint16_t b;
    std::memcpy(&b, o.buffer.data() + kBracketAt + 1344 * 2 + 2 * (60 * 3 + 33), 2);
    EXPECT_EQ(b, 4096);
  }
  // A matrix whose white-point change gives -0.5 below the diagonal, at
  // full weight (slow-sync flash map of 1.0): -2048 -> 63487.
  {
    Core c(kW86, kH86);
    sImageMetaData m = Meta();
    m.ccmEnable = 1, m.slowSyncFlash = 1;
    m.ltmCcm[0] = m.ltmCcm[3] = m.ltmCcm[4] = m.ltmCcm[8] = 4096;
    m.flashWbGainR = 128, m.flashWbGainB = 256;  // ratio R 0.5, B 1
    for (uint16_t& v : m.flashWeightMap) v = 1024;
    Output o;
    c.Run(Flat(c.grid), m, &o);
    EXPECT_EQ(c.core->Ccm(1, 0), -2048);
    EXPECT_EQ(o.Slot(1, 1, 33 + 9 * 1 + 0, 60), 63487);
    EXPECT_EQ(o.Slot(1, 1, 33 + 9 * 0 + 0, 60), 2048);
    EXPECT_EQ(o.Slot(1, 1, 33 + 9 * 0 + 3, 60), 0);
    EXPECT_EQ(o.Slot(1, 1, 33 + 9 * 1 + 3, 60), 4096);
    // The incoming matrix arrives in the same convention: 63487 is -0.5.
    sImageMetaData n = Meta();
    n.ccmEnable = 1, n.slowSyncFlash = 1;
    n.ltmCcm[0] = n.ltmCcm[4] = n.ltmCcm[8] = 4096, n.ltmCcm[3] = 63487;
    n.flashWbGainR = 128, n.flashWbGainB = 256;
    for (uint16_t& v : n.flashWeightMap) v = 1024;
    c.Run(Flat(c.grid), n, &o);
    EXPECT_EQ(c.core->Ccm(1, 0), 1024);  // -0.5 * (0.5 - 1) = 0.25
  }
}

TEST(CameraLTMCore, FlashMapBlockRows) {
  Core c(kW86, kH86);
  // Row r of the map holds 1 << r (times 4, so means stay exact): a
  // block's weight tells which map rows it averaged.
  uint16_t map[256];
  for (int r = 0; r < 16; ++r)
    for (int col = 0; col < 16; ++col) map[r * 16 + col] = static_cast<uint16_t>(r == 0 ? 1 : 0);
  int const rows[6][2] = {{0, 2}, {2, 5}, {5, 7}, {7, 10}, {10, 13}, {13, 15}};
  for (int probe = 0; probe < 16; ++probe) {
    for (int i = 0; i < 256; ++i) map[i] = (i / 16 == probe) ? 1024 : 0;
    c.core->calculateSpatialCCMWeightMapForSlowSyncFlash(map);
    for (int r = 0; r < 6; ++r) {
      bool const inside = probe >= rows[r][0] && probe <= rows[r][1];
      float const want = inside ? 1.0f / (rows[r][1] - rows[r][0] + 1) : 0.0f;
      EXPECT_FLOAT_EQ(c.core->FaceWeight(r, 0), want) << "probe " << probe << " block row " << r;
    }
  }
}

TEST(CameraLTMCore, FacesWeightTheirBlocks) {
  Core c(kW86, kH86);
  fdLTMMetaData f{};
  f.descr.words[6] = 1;
  // A face on block (2, 3) of the 224 x 160 grid starting at (64, 60).
  f.faces[0] = {64 + 3 * 224, 60 + 2 * 160, 224, 160};
  c.core->calculateSpatialCCMWeightMap(&f, 256, 0);
  float best = 0;
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 8; ++col) best = std::fmax(best, c.core->FaceWeight(r, col));
  EXPECT_FLOAT_EQ(best, 1.0f);
  EXPECT_LT(c.core->FaceWeight(5, 7), c.core->FaceWeight(2, 3));
  // Negative and huge counts: no faces, at most ten.
  f.descr.words[6] = static_cast<uint32_t>(-3);
  c.core->calculateSpatialCCMWeightMap(&f, 256, 0);
  EXPECT_EQ(c.core->FaceWeight(2, 3), 0.0f);
  f.descr.words[6] = 1000;
  c.core->calculateSpatialCCMWeightMap(&f, 256, 0);  // reads ten slots only
}

TEST(CameraLTMCore, FaceWeightsAgainstTheReference) {
  // Two faces; the map is each block's largest closeness or overlap,
  // divided by the largest of all, then weighted 64/256 with the map before.
  // A face larger than the grid counts as the grid's size.
  for (sLTMFaceRect const second : {sLTMFaceRect{1500, 700, 100, 120}, sLTMFaceRect{1500, 700, 9000, 7000}}) {
    SCOPED_TRACE(second.width);
    Core c(kW86, kH86);
    sLTMCoreState const& st = *c.core->State();
    int const nx = st.blocksX2, ny = st.blocksY2;
    double const bw = st.blockWidth, bh = st.blockHeight;
    fdLTMMetaData f{};
    f.descr.words[6] = 2;
    f.faces[0] = {500, 300, 300, 250};
    f.faces[1] = second;
    c.core->calculateSpatialCCMWeightMap(&f, 256, 0);
    std::vector<double> first(nx * ny);
    for (int i = 0; i < nx * ny; ++i) first[i] = c.core->FaceWeight(i / nx, i % nx);
    c.core->calculateSpatialCCMWeightMap(&f, 256, 64);
    double const ox = std::trunc((32768.0 - st.phaseX) / 65536 * bw + 0.5);
    double const oy = std::trunc((32768.0 - st.phaseY) / 65536 * bh + 0.5);
    std::vector<double> M(nx * ny, 0.0);
    double maxW = 0;
    for (int k = 0; k < 2; ++k) {
      sLTMFaceRect const& rc = f.faces[k];
      double const x0 = std::max(0.0, (rc.x - ox) / (bw * nx)), y0 = std::max(0.0, (rc.y - oy) / (bh * ny));
      double const fw = std::min(1.0, rc.width / (bw * nx)), fh = std::min(1.0, rc.height / (bh * ny));
      double const L = x0 * (nx - 1), R = (x0 + fw) * (nx - 1), T = y0 * (ny - 1), B = (y0 + fh) * (ny - 1);
      double const cx = (L + R) / 2, cy = (T + B) / 2;
      double const D = std::max(cx, nx - 1 - cx) + std::max(cy, ny - 1 - cy);
      for (int r = 0; r < ny; ++r)
        for (int col = 0; col < nx; ++col) {
          double v = std::clamp(1 - (std::fabs(r - cy) + std::fabs(col - cx)) / D, 0.0, 1.0);
          if (T <= r && r <= B && L <= col && col <= R)
            v = std::max(v, (std::min(col + 1.0, R) - std::max<double>(col, L)) *
                                (std::min(r + 1.0, B) - std::max<double>(r, T)));
          M[r * nx + col] = std::max(M[r * nx + col], v);
          maxW = std::max(maxW, v);
        }
    }
    for (int i = 0; i < nx * ny; ++i) {
      EXPECT_NEAR(first[i], M[i] / maxW, 1e-5) << i;
      EXPECT_NEAR(c.core->FaceWeight(i / nx, i % nx), 0.25 * first[i] + 0.75 * M[i] / maxW, 1e-5) << i;
    }
    // Without faces the map keeps only its weighted share: 64/256 of it.
    std::vector<double> kept(nx * ny);
    for (int i = 0; i < nx * ny; ++i) kept[i] = c.core->FaceWeight(i / nx, i % nx);
    f.descr.words[6] = 0;
    c.core->calculateSpatialCCMWeightMap(&f, 256, 64);
    for (int i = 0; i < nx * ny; ++i) EXPECT_NEAR(c.core->FaceWeight(i / nx, i % nx), 0.25 * kept[i], 1e-6) << i;
  }
}

TEST(CameraLTMCore, FaceWeightsScaleTheMatrixByTheStrength) {
  // A face over the whole picture: every block weighs 1 at most; with
  // strength 128 a block of weight 1 takes half the new matrix (8192 for a
  // red ratio of 2) and half the identity.
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.ccmEnable = 1, m.ccmStrength = 128;
  m.ltmCcm[0] = m.ltmCcm[4] = m.ltmCcm[8] = 4096;
  m.wbGain[0] = 128;
  fdLTMMetaData f{};
  f.descr.words[6] = 1;
  f.faces[0] = {0, 0, kW86, kH86};
  Output o;
  c.Run(Flat(c.grid), m, &o, &f);
  ASSERT_EQ(c.core->Ccm(0, 0), 8192);
  int hits = 0;
  for (int r = 0; r < 6; ++r)
    for (int col = 0; col < 8; ++col) {
      if (c.core->FaceWeight(r, col) != 1.0f) continue;
      ++hits;
      EXPECT_EQ(o.Slot(r + 1, col + 1, 33, 60), 6144);
      EXPECT_EQ(o.Slot(r + 1, col + 1, 33 + 4 * 3, 60), 4096);
    }
  EXPECT_GT(hits, 0);
}

TEST(CameraLTMCore, GamutRatio) {
  Core c(kW86, kH86);
  // Grey samples stay inside the narrower gamut.
  Stats s = Flat(c.grid);
  EXPECT_EQ(c.core->gamutBoundaryRatio(s.thumb.data(), 5, 0, false), 0);
  // Saturated red outside it.
  for (size_t i = 0; i < s.thumb.size(); i += 5) s.thumb[i + 1] = 65535, s.thumb[i + 2] = 0, s.thumb[i + 3] = 0;
  uint16_t const r = c.core->gamutBoundaryRatio(s.thumb.data(), 5, 0, false);
  EXPECT_GT(r, 0);
  EXPECT_LE(r, 10);
}

// The gamut-boundary ratio in double precision: the energy of the samples
// beyond the narrower primaries in 16 bins of their distance outside.
double RefGamutRatio(std::vector<uint16_t> const& thumb, uint32_t stride, bool halfRange, double* stored,
                     uint16_t temporalWeight, double* energy = nullptr) {
  double const T = halfRange ? 32767.5 : 65535, s = halfRange ? 1 / 32767.5 : 1 / 65535.0;
  double E[16] = {};
  auto wide = [](double r, double g, double b, double* o) {
    o[0] = 0.822425 * r + 0.177571 * g + 0.000004 * b;
    o[1] = 0.033196 * r + 0.966803 * g + 0.000001 * b;
    o[2] = 0.017085 * r + 0.072402 * g + 0.910513 * b;
  };
  for (size_t i = 0; i + 3 < thumb.size(); i += stride) {
    double const R = thumb[i + 1], G = thumb[i + 2], B = thumb[i + 3];
    double const r = 1.224998 * R - 0.224993 * G - 0.000005 * B;
    double const g = -0.042061 * R + 1.042062 * G - 0.000001 * B;
    double const b = -0.019641 * R - 0.078641 * G + 1.098282 * B;
    if (!(r > T || r < 0 || g > T || b > T)) continue;
    double P[3], Q[3];
    wide(r, g, b, P);
    wide(std::clamp(r, 0.0, T), std::clamp(g, 0.0, T), std::clamp(b, 0.0, T), Q);
    for (double& q : Q) q = std::clamp(q, 0.0, T);
    double const dr = std::fabs(r - P[0]), dg = std::fabs(g - P[1]), db = std::fabs(b - P[2]);
    double f = 0;
    if (r > T) f = (r - T) / dr;
    if (g > T) f = std::max(f, (g - T) / dg);
    if (b > T) f = std::max(f, (b - T) / db);
    if (r < 0) f = std::max(f, -r / dr);
    f = std::min(1.0, f);
    if (f > 0) {
      double const e = s * (50.4819 * std::fabs(P[2] - Q[2]) + 6.7213 * std::fabs(P[1] - Q[1]) +
                            27.2169 * std::fabs(P[0] - Q[0]));
      E[static_cast<int>(std::round(15 * f))] += e * e / (f + 1);
    }
  }
  double total = 0, ratio = 0;
  for (double e : E) total += e;
  if (energy) *energy = total;
  if (total > 1) {
    double sum = 0;
    for (int j = 15; j >= 0; --j) {
      double const prev = sum;
      sum += E[j];
      if (sum > 1) {
        ratio = std::trunc(j - (1 - prev) / (sum - prev)) / 16;
        break;
      }
    }
  }
  if (temporalWeight) ratio = ((256 - temporalWeight) * ratio + temporalWeight * *stored) / 256;
  *stored = ratio;
  return ratio;
}

TEST(CameraLTMCore, GamutRatioAgainstTheReference) {
  // Thumbnails of one colour in a share of their samples (the others
  // grey), full and half range, then a second frame weighted with the
  // first.
  struct Case {
    uint16_t R, G, B;
    int every;
    bool half;
  } const cases[] = {{65535, 0, 0, 1, false},   {0, 65535, 0, 1, false},     {0, 0, 65535, 1, false},
                     {60000, 20000, 0, 1, false}, {32000, 0, 0, 1, true},      {0, 9000, 30000, 1, true},
                     {65535, 65535, 0, 2, false}, {65535, 0, 0, 4000, false},  {64000, 52000, 0, 1, false},
                     {60000, 40000, 0, 1, false}, {62000, 47000, 0, 1, false}, {30000, 24000, 12000, 1, true},
                     {0, 50000, 5000, 1, false},  {20000, 60000, 40000, 1, false}};
  for (Case const& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.R << " " << cs.G << " " << cs.B << " " << cs.every << " " << cs.half);
    Core c(kW86, kH86);
    Stats st = Flat(c.grid);
    size_t const n = st.thumb.size() / st.stride;
    for (size_t i = 0; i < n; ++i)
      if (i % cs.every == 0) {
        st.thumb[i * st.stride + 1] = cs.R, st.thumb[i * st.stride + 2] = cs.G, st.thumb[i * st.stride + 3] = cs.B;
      }
    double stored = 0;
    double const want = RefGamutRatio(st.thumb, st.stride, cs.half, &stored, 0);
    EXPECT_EQ(c.core->gamutBoundaryRatio(st.thumb.data(), st.stride, 0, cs.half), std::round(10 * want));
    // A grey frame weighted 200/256 with the first.
    Stats grey = Flat(c.grid);
    double const next = RefGamutRatio(grey.thumb, grey.stride, cs.half, &stored, 200);
    EXPECT_EQ(c.core->gamutBoundaryRatio(grey.thumb.data(), grey.stride, 200, cs.half), std::round(10 * next));
  }
}

TEST(CameraLTMCore, GamutRatioNeedsAnEnergyAboveOne) {
  // Samples of one colour outside the narrower gamut (a dim green below
  // its red, a bright violet beyond its blue) each add the same energy: as
  // many of them as give a total just below and just above 1.
  struct Colour {
    uint16_t R, G, B;
  } const colours[] = {{0, 800, 0}, {64000, 56000, 64000}};
  for (Colour const& col : colours) {
    Core c(kW86, kH86);
    Stats st = Flat(c.grid);
    size_t const n = st.thumb.size() / st.stride;
    auto paint = [&](size_t count) {
      for (size_t i = 0; i < n; ++i) {
        bool const on = i < count;
        st.thumb[i * st.stride + 1] = on ? col.R : 16384, st.thumb[i * st.stride + 2] = on ? col.G : 16384;
        st.thumb[i * st.stride + 3] = on ? col.B : 16384;
      }
    };
    double stored = 0, one = 0;
    paint(1);
    RefGamutRatio(st.thumb, st.stride, false, &stored, 0, &one);
    ASSERT_GT(one, 0.0);
    ASSERT_LT(one, 0.01);
    for (double total : {0.97, 1.03}) {
      SCOPED_TRACE(testing::Message() << col.R << " " << col.G << " " << col.B << " " << total);
      size_t const count = static_cast<size_t>(std::lround(total / one));
      ASSERT_LE(count, n);
      paint(count);
      double energy = 0;
      double const want = RefGamutRatio(st.thumb, st.stride, false, &stored, 0, &energy);
      ASSERT_NEAR(energy, total, 0.01);
      EXPECT_EQ(c.core->gamutBoundaryRatio(st.thumb.data(), st.stride, 0, false), std::round(10 * want));
      EXPECT_EQ(want > 0, total > 1);
    }
  }
}

TEST(CameraLTMCore, GamutRatioWeighsTheStoredRatio) {
  // 0.3125 stored, 0.875 now, weight 56: (200 x 0.875 + 56 x 0.3125) / 256
  // is 0.751953125, shown as 8.
  Core c(kW86, kH86);
  Stats st = Flat(c.grid);
  size_t const n = st.thumb.size() / st.stride;
  auto fill = [&](uint16_t R, uint16_t G) {
    for (size_t i = 0; i < n; ++i)
      st.thumb[i * st.stride + 1] = R, st.thumb[i * st.stride + 2] = G, st.thumb[i * st.stride + 3] = 0;
  };
  fill(60000, 20000);
  ASSERT_EQ(c.core->gamutBoundaryRatio(st.thumb.data(), st.stride, 0, false), 3);  // 0.3125
  fill(65535, 0);
  EXPECT_EQ(c.core->gamutBoundaryRatio(st.thumb.data(), st.stride, 56, false), 8);
  // With no weight the stored ratio is only overwritten.
  EXPECT_EQ(c.core->gamutBoundaryRatio(st.thumb.data(), st.stride, 0, false), 9);  // 0.875
}

// --- curves against the reference ----------------------------------------------------------

TEST(CameraLTMCore, PerceptualCurveAgainstTheReference) {
  Core c(kW86, kH86);
  std::vector<double> const ref = RefPerceptualCurve();
  for (int k = 0; k < 33; ++k) EXPECT_NEAR(c.core->PerceptualCurve()[k], ref[k], 1e-3 * ref[32]) << k;
  EXPECT_NEAR(c.core->Params()->perceptualMax, ref[32], 1e-3 * ref[32]);
  // The inverse curve maps the scaled knots back to input levels.
  for (int k = 1; k < 32; ++k) {
    float const inv = c.core->InversePerceptual()[k];
    // PA(inverse(k)) = k/32 of the maximum.
    std::vector<double> knots(33);
    for (int i = 0; i < 33; ++i) knots[i] = i / 32.0;
    EXPECT_NEAR(RefLookup(ref, knots, inv), k / 32.0 * ref[32], 2e-3 * ref[32]) << k;
  }
}

TEST(CameraLTMCore, ScaleGTCAgainstTheReference) {
  std::vector<double> in(257);
  float fin[257], out[257];
  for (int i = 0; i < 257; ++i) in[i] = i / 256.0, fin[i] = i / 256.0f;
  struct Case {
    double s, k;
  } const cases[] = {{0, 0.3}, {0.1, 0}, {0.1, 0.3}, {0.25, 0.5}, {0.5, 0.9}, {0.05, 0.1}};
  for (Case const& cs : cases) {
    CLTMCoreLTM51::makeScaleGTC(out, fin, static_cast<float>(cs.s), static_cast<float>(cs.k));
    std::vector<double> const ref = RefScaleGTC(in, cs.s, cs.k);
    for (int i = 0; i < 257; ++i) ASSERT_NEAR(out[i], ref[i], 2e-5) << cs.s << " " << cs.k << " " << i;
    if (cs.k == 0) {
      for (int i = 1; i < 257; ++i) ASSERT_NEAR(out[i], fin[i], 1e-6);
    }
  }
}

TEST(CameraLTMCore, GlobalAllocationAgainstTheReference) {
  Core c(kW86, kH86);
  LTCParams const& p = *c.core->Params();
  struct Case {
    int peak;
    float spread, hiValue, totalGain;
  } const cases[] = {{8, 0.0f, 1.0f, 1.0f}, {20, 0.3f, 1.5f, 1.0f}, {2, 0.1f, 0.5f, 1.0f}, {30, 0.5f, 2.0f, 1.0f}};
  for (Case const& cs : cases) {
    float hist[32], hi[32], target[33], lower[32] = {}, curve[33], gains[32];
    std::vector<double> dh(32), dhi(32), dt(32);
    for (int i = 0; i < 32; ++i) {
      hist[i] = i == cs.peak ? 1.0f - cs.spread : cs.spread / 31;
      hi[i] = cs.hiValue;
      target[i] = p.perceptualMax / 32 * (1.0f + 0.02f * (i % 5));
      dh[i] = hist[i], dhi[i] = hi[i], dt[i] = target[i];
    }
    target[32] = 0;
    c.core->brightnessAllocTone(curve, gains, hi, hist, false, 0, 0, p.curveExponent, target, lower);
    std::vector<double> const ref =
        RefAllocGlobal(dh, dhi, dt, p.kernel[0], p.smoothPasses, p.totalGain, p.curveExponent, p.perceptualMax);
    SCOPED_TRACE(cs.peak);
    for (int j = 0; j < 33; ++j) ASSERT_NEAR(curve[j], ref[j], 1e-3 * p.perceptualMax) << j;
    EXPECT_NEAR(curve[32], p.perceptualMax, 1e-3 * p.perceptualMax);
  }
}

TEST(CameraLTMCore, BlockAllocationAgainstTheReference) {
  // The block form: the cumulated steps mapped back to input levels through
  // the inverse perceptual curve (a fresh core: no scaled LUT yet).
  Core c(kW86, kH86);
  LTCParams const& p = *c.core->Params();
  std::vector<double> knots(33), inv(33);
  for (int k = 0; k < 33; ++k) knots[k] = k / 32.0, inv[k] = c.core->InversePerceptual()[k];
  for (int peak : {3, 12, 27}) {
    float hist[32], hi[32], target[33], curve[33], gains[32];
    std::vector<double> dh(32), dhi(32), dt(32);
    for (int i = 0; i < 32; ++i) {
      hist[i] = i == peak ? 0.7f : 0.3f / 31;
      hi[i] = 1.3f;
      target[i] = p.perceptualMax / 32 * (1.0f + 0.05f * (i % 3));
      dh[i] = hist[i], dhi[i] = hi[i], dt[i] = target[i];
    }
    target[32] = 0;
    c.core->brightnessAllocTone(curve, gains, hi, hist, true, 0, 0, p.curveExponent, target, nullptr);
    std::vector<double> const C =
        RefAllocGlobal(dh, dhi, dt, p.kernel[0], p.smoothPasses, p.totalGain, p.curveExponent, p.perceptualMax);
    SCOPED_TRACE(peak);
    EXPECT_EQ(curve[0], 0.0f);
    EXPECT_EQ(curve[32], 1.0f);
    for (int j = 1; j < 32; ++j) {
      double const want = std::min(1.0, std::max(0.0, RefLookup(inv, knots, C[j] / p.perceptualMax)));
      ASSERT_NEAR(curve[j], want, 2e-4) << j;
    }
  }
}

// --- the curve steps one by one -----------------------------------------------------------

TEST(CameraLTMCore, PerceptualResponseFollowsItsModel) {
  // Brighter and darker test levels around dim and bright adapting levels.
  struct Case {
    float a, b;
  } const cases[] = {{0.5f, 3.0f}, {0.5f, 0.1f}, {5.0f, 305.0f}, {305.0f, 5.0f}, {40.0f, 40.0f}, {100.0f, 20.0f}};
  for (Case const& cs : cases) {
    double const want = RefResponse(cs.a, cs.b);
    EXPECT_NEAR(CLTMCoreLTM51::PerceptualResponse(cs.a, cs.b), want, 1e-5 * std::fabs(want) + 1e-7)
        << cs.a << " " << cs.b;
  }
  // The perceptual curve of Init: the mean response over the 32 bins.
  Core c(kW86, kH86);
  std::vector<double> const ref = RefPerceptualCurve();
  for (int k = 0; k < 33; ++k) EXPECT_NEAR(c.core->PerceptualCurve()[k], ref[k], 2e-5 * ref[32]) << k;
}

TEST(CameraLTMCore, GlobalTargetSlopesFromTheSquareLawKnots) {
  Core c(kW86, kH86);
  float const L = 300, L0 = 5, step = 300.0f / 32;
  float hist[32] = {};
  hist[4] = 0.25f, hist[20] = 0.75f;
  float out[33];
  c.core->perceptualAdp2(L, L0, step, hist, out);
  // The reference: responses at (k/16)^2, neutral steps, the histogram
  // curve's steps limited to slopeLimit times them.
  std::vector<double> T(17), pd(17, 0.0);
  for (int k = 0; k <= 16; ++k) {
    T[k] = (k / 16.0) * (k / 16.0);
    for (int i = 0; i < 32; ++i)
      if (hist[i] > 0) pd[k] += hist[i] * RefResponse((i + 1) * step + L0, T[k] * L + L0);
  }
  double const limit = c.core->Params()->slopeLimit;
  float const* hc = c.core->HistogramCurve();
  for (int j = 0; j < 32; ++j) {
    double const neutral = RefLookup(pd, T, (j + 1) / 32.0) - RefLookup(pd, T, j / 32.0);
    double const d = std::fabs(RefLookup(pd, T, hc[j + 1]) - RefLookup(pd, T, hc[j]));
    double const want = std::max(neutral, std::min(neutral * limit, d));
    EXPECT_NEAR(out[j], want, 1e-4 * std::fabs(pd[16] - pd[0])) << j;
  }
}

TEST(CameraLTMCore, AllocationWithAGainBlendsTheExponentTowardAQuarter) {
  // A frame with a total gain of 4: n' = 8, so the bins from 8 on blend
  // the exponent toward 0.25.
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.exposureGain = 4;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  LTCParams const& p = *c.core->Params();
  ASSERT_FLOAT_EQ(p.totalGain, 4.0f);
  float hist[32], hi[32], target[33], lower[32] = {}, curve[33], gains[32];
  std::vector<double> dh(32), dhi(32), dt(32);
  for (int i = 0; i < 32; ++i) {
    hist[i] = i == 20 ? 0.4f : 0.6f / 31;
    hi[i] = 1.2f;
    target[i] = p.perceptualMax / 32 * (1.0f + 0.03f * (i % 4));
    dh[i] = hist[i], dhi[i] = hi[i], dt[i] = target[i];
  }
  target[32] = 0;
  c.core->brightnessAllocTone(curve, gains, hi, hist, false, 0, 0, p.curveExponent, target, lower);
  std::vector<double> const ref =
      RefAllocGlobal(dh, dhi, dt, p.kernel[0], p.smoothPasses, p.totalGain, p.curveExponent, p.perceptualMax);
  for (int j = 0; j < 33; ++j) ASSERT_NEAR(curve[j], ref[j], 1e-4 * p.perceptualMax) << j;
}

TEST(CameraLTMCore, AnAnchorBelowTheTopSplitsTheAllocationAtItsLevel) {
  Core c(kW86, kH86);
  LTCParams const& p = *c.core->Params();
  float const pmax = p.perceptualMax;
  float hist[32], hi[32], target[33], curve[33], gains[32], plain[33];
  for (int i = 0; i < 32; ++i) hist[i] = 1.0f / 32, target[i] = pmax / 32;
  target[32] = 0;
  auto run = [&](float anchor, float level, float* out) {
    for (float& v : hi) v = 1.5f;
    c.core->brightnessAllocTone(out, gains, hi, hist, false, level, anchor, p.curveExponent, target, nullptr);
  };
  run(0, 0, plain);
  // Anchors whose curve would pass above the level: the allocation is
  // redone in two parts, the bins below the anchor's bin filling the level
  // (exactly at an anchor on a knot) and the rest the range above it.
  for (float anchor : {0.25f, 0.6f, 0.995f}) {
    SCOPED_TRACE(anchor);
    float const level = 0.5f * anchor * pmax;
    run(anchor, level, curve);
    int const k = static_cast<int>(std::floor(32 * anchor));
    if (32 * anchor == k)
      EXPECT_NEAR(curve[k], level, 1e-4 * pmax);
    else
      EXPECT_LT(curve[k], level);
    EXPECT_GT(curve[k + 1], level);
    EXPECT_LT(curve[k], plain[k] - 0.1f * pmax);
    EXPECT_NEAR(curve[32], pmax, 1e-3 * pmax);
  }
  // At or above 0.9999, and at 0, the one-part allocation stands.
  for (float anchor : {0.9999f, 0.0f}) {
    SCOPED_TRACE(anchor);
    run(anchor, 0.3f * pmax, curve);
    for (int j = 0; j < 33; ++j) ASSERT_EQ(curve[j], plain[j]) << j;
  }
}

// The two-part allocation of an anchor against a double-precision
// reference: the upper bins fill the range above the level, the weights up
// to the anchor's bin are raised toward the slope that reaches the rest of
// the range, and the lower bins fill the level; an anchor whose curve
// passes the level just at it (the plain curve's own value there) splits
// too.
TEST(CameraLTMCore, AnAnchorsTwoPartAllocationAgainstTheReference) {
  Core c(kW86, kH86);
  LTCParams const& p = *c.core->Params();
  double const pmax = p.perceptualMax;
  std::vector<double> knots(33), inv(33);
  for (int k = 0; k < 33; ++k) knots[k] = k / 32.0, inv[k] = c.core->InversePerceptual()[k];
  float hist[32], hi[32], target[33], curve[33], gains[32], plain[33];
  std::vector<double> dh(32), dt(32);
  for (int i = 0; i < 32; ++i) {
    hist[i] = i < 12 ? 0.5f / 12 : 0.5f / 20;
    target[i] = p.perceptualMax / 32 * (1.0f + 0.04f * (i % 4));
    dh[i] = hist[i], dt[i] = target[i];
  }
  target[32] = 0;
  auto run = [&](double anchor, double level, float* out) {
    for (float& v : hi) v = 1.4f;
    c.core->brightnessAllocTone(out, gains, hi, hist, false, static_cast<float>(level), static_cast<float>(anchor),
                                p.curveExponent, target, nullptr);
  };
  run(0, 0, plain);
  // The reference: the weights of the plain fit, then the two fits.
  auto reference = [&](double anchor, double level) {
    std::vector<double> h(32);
    for (int i = 0; i < 32; ++i) h[i] = std::min(1.0, 32 * dh[i]);
    for (int n = 0; n < p.smoothPasses; ++n) {
      double const a = p.kernel[0];
      std::vector<double> t(32);
      t[0] = h[0] * (1 - a) + h[1] * a, t[31] = h[31] * (1 - a) + h[30] * a;
      for (int i = 1; i < 31; ++i) t[i] = a * h[i - 1] + (1 - 2 * a) * h[i] + a * h[i + 1];
      h = t;
    }
    double const np = 32 / p.totalGain;
    for (int i = 0; i < 32; ++i) {
      double const u = std::min(1.0, std::max(0.0, (i + 1 - np) / (2 * np)));
      h[i] = std::pow(h[i], 0.25 * u + p.curveExponent * (1 - u));
    }
    int const k = static_cast<int>(std::floor(32 * anchor));
    double const fr = 32 * anchor - k;
    std::vector<double> hiU(32 - k, 1.4), tU(dt.begin() + k, dt.end()), hU(h.begin() + k, h.end());
    hiU[0] *= 1 - fr, tU[0] *= 1 - fr;
    std::vector<double> const gU = RefFit(hU, hiU, tU, pmax - level);
    double const m = (1 - RefLookup(inv, knots, level / pmax)) / (1 - anchor);
    for (int i = 0; i <= k; ++i)
      if (h[i] < m) h[i] = m * i / (k + 1) + (1 - static_cast<double>(i) / (k + 1)) * h[i];
    std::vector<double> hiL(k + 1, 1.4), tL(dt.begin(), dt.begin() + k + 1), hL(h.begin(), h.begin() + k + 1);
    hiL[k] *= fr, tL[k] *= fr;
    std::vector<double> const gL = RefFit(hL, hiL, tL, level);
    std::vector<double> alloc(32);
    for (int i = 0; i < k; ++i) alloc[i] = gL[i] * tL[i];
    alloc[k] = gL[k] * tL[k] + gU[0] * tU[0];
    for (int i = k + 1; i < 32; ++i) alloc[i] = gU[i - k] * tU[i - k];
    std::vector<double> C(33, 0);
    for (int i = 0; i < 32; ++i) C[i + 1] = std::min(C[i] + alloc[i], pmax);
    return C;
  };
  struct Case {
    double anchor, level;
  } const cases[] = {{0.25, 0.1}, {0.6, 0.3}, {0.45, 0.2}, {0.8, 0.55}};
  for (Case const& cs : cases) {
    SCOPED_TRACE(cs.anchor);
    run(cs.anchor, cs.level * pmax, curve);
    std::vector<double> const ref = reference(cs.anchor, cs.level * pmax);
    for (int j = 0; j < 33; ++j) ASSERT_NEAR(curve[j], ref[j], 1e-3 * pmax) << j;
  }
  // The level the plain curve has at the anchor.
  double const anchor = 0.6;
  int const k = static_cast<int>(std::floor(32 * anchor));
  double const level = plain[k] + (32 * anchor - k) * (plain[k + 1] - plain[k]);
  run(anchor, level, curve);
  std::vector<double> const ref = reference(anchor, level);
  for (int j = 0; j < 33; ++j) ASSERT_NEAR(curve[j], ref[j], 1e-3 * pmax) << j;
}

// The perceptual model's step form: each knot's step to the next, the
// last knot keeping its own response.
TEST(CameraLTMCore, PerceptualStepsAreTheCurvesDifferences) {
  Core c(kW86, kH86);
  float w[32], curve[33], steps[33];
  for (int i = 0; i < 32; ++i) w[i] = (i + 1) / 528.0f;
  c.core->perceptualAdp(300, 5, w, curve, false);
  c.core->perceptualAdp(300, 5, w, steps, true);
  double base = 0;
  for (int i = 0; i < 32; ++i) base += w[i] * RefResponse(300.0 * (i + 1) / 32 + 5, 5);
  EXPECT_EQ(curve[0], 0.0f);
  for (int j = 0; j < 32; ++j) EXPECT_NEAR(steps[j], curve[j + 1] - curve[j], 1e-4) << j;
  EXPECT_NEAR(steps[32], curve[32] + base, 1e-3);
}

// The local LUT's border: row 0 repeats row 1, the two rows below the grid
// its last row, and in every row column 0 repeats column 1 and the two
// columns past the grid its last column.
TEST(CameraLTMCore, TheTablesBorderRepeatsTheOuterBlocks) {
  Core c(kW86, kH86);
  int const nx = c.grid.blocksX, ny = c.grid.blocksY;
  Stats s = Dark(c.grid);
  for (int b = 0; b < nx * ny; ++b) s.blockHist[b * 32 + (b % 7) + 3 * (b / nx)] += 0.5f;  // blocks that differ
  Output o;
  ASSERT_TRUE(c.Run(s, Meta(), &o));
  auto same = [&](int r0, int c0, int r1, int c1) {
    for (int k = 0; k < 33; ++k)
      if (o.Slot(r0, c0, k) != o.Slot(r1, c1, k)) return false;
    return true;
  };
  // The outer blocks differ from their neighbours inside.
  ASSERT_FALSE(same(1, nx, 1, nx - 1));
  ASSERT_FALSE(same(ny, 1, ny - 1, 1));
  for (int r = 1; r <= ny; ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(same(r, 0, r, 1));
    EXPECT_TRUE(same(r, nx + 1, r, nx));
    EXPECT_TRUE(same(r, nx + 2, r, nx));
  }
  for (int col = 0; col < nx + 3; ++col) {
    SCOPED_TRACE(col);
    EXPECT_TRUE(same(0, col, 1, col));
    EXPECT_TRUE(same(ny + 1, col, ny, col));
    EXPECT_TRUE(same(ny + 2, col, ny, col));
  }
}

TEST(CameraLTMCore, LevelSmoothWeightsAndPasses) {
  // One knot raised in the middle block of a 5 x 1 grid (the single row's
  // vertical pass keeps each value: its missing neighbours are itself).
  // Normal: one pass of (1, 2, 1) / 4; strong: two passes of (1, 1, 1) / 3.
  LTCParams params{};
  params.blocksX = 5, params.blocksY = 1;
  float const n = 0.333333f, rows = 9 * n * n;  // the strong vertical passes' factor
  struct Case {
    bool strong;
    float middle, next, end;
  } const cases[] = {{false, 0.5f, 0.25f, 0.0f}, {true, 3 * n * n * rows, 2 * n * n * rows, n * n * rows}};
  for (Case const& cs : cases) {
    SCOPED_TRACE(cs.strong);
    float curves[5 * 33] = {};
    curves[2 * 33 + 7] = 1;
    curves[2 * 33 + 0] = 5, curves[2 * 33 + 32] = 6;  // knots 0 and 32 stay
    CLTMCoreLTM51::levelSmooth(curves, &params, cs.strong);
    EXPECT_NEAR(curves[2 * 33 + 7], cs.middle, 1e-6);
    EXPECT_NEAR(curves[1 * 33 + 7], cs.next, 1e-6);
    EXPECT_NEAR(curves[3 * 33 + 7], cs.next, 1e-6);
    EXPECT_NEAR(curves[0 * 33 + 7], cs.end, 1e-6);
    EXPECT_EQ(curves[2 * 33 + 0], 5);
    EXPECT_EQ(curves[2 * 33 + 32], 6);
    EXPECT_EQ(curves[1 * 33 + 0], 0);
  }
}

TEST(CameraLTMCore, BracketTableIsTheIdentityWithTheLocalMatrices) {
  Core c(kW86, kH86);
  for (bool ccm : {false, true}) {
    SCOPED_TRACE(ccm);
    int const E = ccm ? 60 : 33;
    uint32_t const rowBytes = 2u * CLTMCoreLTM51::ComputeLUTOutAlignedWidth(static_cast<uint16_t>(11 * E), 64);
    std::vector<uint16_t> local(rowBytes / 2 * 9), bracket(rowBytes / 2 * 9, 0xEEEE);
    for (size_t i = 0; i < local.size(); ++i) local[i] = static_cast<uint16_t>(i * 7 + 1);
    c.core->calcBracketHDR_LTC(rowBytes, local.data(), bracket.data(), 0, ccm);
    for (int r = 0; r < 9; ++r)
      for (int col = 0; col < 11; ++col) {
        uint16_t const* slot = bracket.data() + rowBytes / 2 * r + E * col;
        for (int k = 0; k < 32; ++k) ASSERT_EQ(slot[k], k * 2048) << r << " " << col;
        ASSERT_EQ(slot[32], 65535);
        for (int k = 33; k < E; ++k) ASSERT_EQ(slot[k], local[slot - bracket.data() + k]) << k;
      }
  }
}

TEST(CameraLTMCore, WhitePointRatiosTakeTheRedAndBlueGains) {
  // An identity matrix times diag(ratio R, 1, ratio B): the reference gains
  // over the frame's R and B gains, not its green ones.
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.ccmEnable = 1;
  m.ltmCcm[0] = m.ltmCcm[4] = m.ltmCcm[8] = 4096;
  m.ccmRefWbGainR = 256, m.ccmRefWbGainB = 256;
  m.wbGain[0] = 128, m.wbGain[1] = 1024, m.wbGain[2] = 128, m.wbGain[3] = 1024;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  EXPECT_EQ(c.core->Ccm(0, 0), 8192);
  EXPECT_EQ(c.core->Ccm(1, 1), 4096);
  EXPECT_EQ(c.core->Ccm(2, 2), 1024);
  // A coefficient with its top bit set arrives as its value minus 65535:
  // 65535 - 2048 is -0.5, which times (ratio R - 1) below the diagonal
  // gives -0.5.
  m.ltmCcm[3] = 65535 - 2048;
  c.Run(Flat(c.grid), m, &o);
  EXPECT_EQ(c.core->Ccm(1, 0), -2048);
}

TEST(CameraLTMCore, LookupsAndInterpolation) {
  float const x[4] = {0, 1, 2, 3}, y[4] = {0, 10, 20, 40};
  EXPECT_EQ(CLTMCoreLTM51::Lookup(y, x, 4, -1), 0);
  EXPECT_EQ(CLTMCoreLTM51::Lookup(y, x, 4, 5), 40);
  EXPECT_FLOAT_EQ(CLTMCoreLTM51::Lookup(y, x, 4, 2.5f), 30);
  // interpolate never moves back: a query below x[0] gives y[0].
  float const q[5] = {-1, 0.5f, 1.5f, 2.5f, 9};
  float out[5];
  CLTMCoreLTM51::interpolate(x, y, 4, q, out, 5);
  EXPECT_FLOAT_EQ(out[0], 0);
  EXPECT_FLOAT_EQ(out[1], 5);
  EXPECT_FLOAT_EQ(out[2], 15);
  EXPECT_FLOAT_EQ(out[3], 30);
  EXPECT_FLOAT_EQ(out[4], 40);
  // interpLTC: ends pinned at 0 and 1.
  float ax[33], ay[33], aq[33], res[33];
  for (int k = 0; k < 33; ++k) ax[k] = k / 32.0f, ay[k] = k / 32.0f, aq[k] = k / 32.0f;
  CLTMCoreLTM51::interpLTC(ax, ay, aq, res);
  EXPECT_EQ(res[0], 0.0f);
  EXPECT_EQ(res[32], 1.0f);
  for (int k = 1; k < 32; ++k) EXPECT_NEAR(res[k], k / 32.0f, 2e-6);
}

TEST(CameraLTMCore, DefaultCurvesAndHlg) {
  float const* A = CLTMCoreLTM51::DefaultCurveA();
  float const* B = CLTMCoreLTM51::DefaultCurveB();
  EXPECT_EQ(A[0], 0.0f);
  EXPECT_NEAR(A[256], 1.0f, 1e-6);
  EXPECT_NEAR(A[128], 1.099 * std::pow(0.5, 0.45) - 0.099, 1e-6);
  struct Row {
    int i;
    double v;
  } const rows[] = {{1, 0.001785}, {4, 0.005936}, {16, 0.025666}, {32, 0.05034}, {64, 0.097093},
                    {128, 0.245991}, {192, 0.525093}, {255, 0.990661}, {256, 1.0}};
  for (Row const& r : rows) EXPECT_NEAR(B[r.i], r.v, 1e-6) << r.i;
  for (int i = 1; i < 257; ++i) ASSERT_GE(B[i], B[i - 1]);
  // RGB mode without statistics: the default curve, or the HLG encoding.
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.statsInvalid = 1, m.rgbToneCurveEnable = 1;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  EXPECT_EQ(o.rec.rgbToneCurveWritten, 1);
  EXPECT_EQ(o.rec.rgbToneCurve[128], static_cast<uint16_t>(A[128] * 65535.0f));
  EXPECT_EQ(o.rec.rgbToneCurve[256], 65535);
  m.hlgEnable = 1;
  c.Run(Flat(c.grid), m, &o);
  EXPECT_EQ(o.rec.rgbToneCurve[0], 0);
  EXPECT_NEAR(o.rec.rgbToneCurve[8], std::sqrt(3 * 8 / 256.0) * 65535, 2);  // below 0.0833
  EXPECT_NEAR(o.rec.rgbToneCurve[128], (0.1788327693939209 * std::log(12 * 0.5 - 0.2847) + 0.5598999857902527) * 65535, 3);
}

TEST(CameraLTMCore, HlgStepAgainstTheReference) {
  Core c(kW86, kH86);
  float const* B = CLTMCoreLTM51::DefaultCurveB();
  std::vector<double> axis(257), curveB(257);
  for (int i = 0; i < 257; ++i) axis[i] = i / 256.0, curveB[i] = B[i];
  float glut[257], rgb[257];
  for (int i = 0; i < 257; ++i) glut[i] = i / 256.0f, rgb[i] = static_cast<float>(std::sqrt(i / 256.0));
  c.core->modifyGlobalCurvesForHLGEncoding(glut, rgb);
  auto hlg = [](double v) { return v < 0.0833 ? std::sqrt(3 * v) : 0.1788327693939209 * std::log(12 * v - 0.2847) + 0.5598999857902527; };
  std::vector<double> scratch(257);
  for (int i = 0; i < 257; ++i) {
    double const v = std::sqrt(i / 256.0);
    double const dec = v < 0.04045 ? v * 0.0773993808 : std::pow(v * 0.9478672986 + 0.05213270142, 2.4);
    scratch[i] = RefLookup(curveB, axis, dec);
  }
  for (int i = 0; i < 257; ++i) {
    ASSERT_NEAR(glut[i], B[i], 1e-6) << i;  // the identity LUT through curve B
    double const want = hlg(RefLookup(scratch, curveB, i / 256.0));
    ASSERT_NEAR(rgb[i], want, 2e-4) << i;
  }
}

TEST(CameraLTMCore, RgbModeWithStatistics) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.rgbToneCurveEnable = 1, m.rgbToneCurveState = 1;
  Output o1, o2;
  c.Run(Flat(c.grid), m, &o1);
  EXPECT_EQ(o1.rec.rgbToneCurveWritten, 1);
  for (int i = 1; i < 257; ++i) ASSERT_GE(o1.rec.rgbToneCurve[i] + 1, o1.rec.rgbToneCurve[i - 1]) << i;
  // With HLG the curve is encoded: every entry finite and within range.
  Core hl(kW86, kH86);
  sImageMetaData mh = m;
  mh.hlgEnable = 1;
  Output oh;
  hl.Run(Flat(hl.grid), mh, &oh);
  EXPECT_EQ(oh.rec.rgbToneCurveWritten, 1);
  EXPECT_NE(std::memcmp(oh.rec.rgbToneCurve, o1.rec.rgbToneCurve, 514), 0);
  // State 2 repeats the kept curve whatever the frame.
  m.rgbToneCurveState = 2;
  c.Run(Dark(c.grid), m, &o2);
  EXPECT_EQ(std::memcmp(o1.rec.rgbToneCurve, o2.rec.rgbToneCurve, 514), 0);
}

TEST(CameraLTMCore, RgbToneCurveAveragesTheGridsBlocksOnly) {
  // On a 1 x 1 grid the curve depends on slot 0 alone: what the 47 slots
  // outside the grid hold changes nothing.
  Core c(kW11, kH11);
  Output o;
  sImageMetaData m = Meta();
  m.rgbToneCurveEnable = 1, m.rgbToneCurveState = 1;
  c.Run(Flat(c.grid), m, &o);
  std::vector<float> curves(48 * 33, 0.0f), other(48 * 33, 0.9f);
  for (int k = 0; k < 33; ++k) curves[k] = other[k] = std::sqrt(k / 32.0f);
  float a[257], b[257];
  c.core->generateRGBToneCurve(a, curves.data(), nullptr, 1.5f, 1.5f, 0.5f, 0.3f, 0.5f);
  c.core->generateRGBToneCurve(b, other.data(), nullptr, 1.5f, 1.5f, 0.5f, 0.3f, 0.5f);
  for (int i = 0; i < 257; ++i) ASSERT_EQ(a[i], b[i]) << i;
  // On the full grid every slot counts.
  Core full(kW86, kH86);
  full.Run(Flat(full.grid), m, &o);
  full.core->generateRGBToneCurve(a, curves.data(), nullptr, 1.5f, 1.5f, 0.5f, 0.3f, 0.5f);
  full.core->generateRGBToneCurve(b, other.data(), nullptr, 1.5f, 1.5f, 0.5f, 0.3f, 0.5f);
  bool differs = false;
  for (int i = 0; i < 257; ++i) differs |= a[i] != b[i];
  EXPECT_TRUE(differs);
}


// --- the frame's steps against the record's tuning ------------------------------------------

// Samples at a few levels, an equal share of the thumbnail each; by
// default six, so that the histograms of luminance and of gained luminance
// fill several low bins.
Stats Mixed(sLTMBlockGrid const& g, std::vector<uint16_t> const& levels = {1000, 3000, 5000, 9000, 16384, 30000}) {
  Stats s = Flat(g);
  size_t const n = size_t{g.thumbWidth} * g.thumbHeight;
  for (size_t i = 0; i < n; ++i) {
    uint16_t* v = &s.thumb[i * kLTMThumbComponents];
    v[0] = v[1] = v[2] = v[3] = v[4] = levels[i % levels.size()];
  }
  return s;
}

struct Flare {
  float f0, f1, f2;
};

// The flare a frame measures: a fresh core's, with temporal weight 0.
Flare FreshFlare(Stats const& s, bool rgb) {
  Core ref(kW86, kH86);
  Flare f{};
  ref.core->calculateSceneFlare(s.imageHist.data(), &f.f0, &f.f1, &f.f2, 1.0f, 0, rgb);
  return f;
}

TEST(CameraLTMCore, ResetWritesTheTuningOfTheCurves) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.rgbToneCurveEnable = 1, m.rgbToneCurveState = 1, m.sceneLuminance = 900;
  Output o;
  c.Run(Mixed(c.grid), m, &o);  // an RGB-mode frame moves the curve exponent
  EXPECT_NE(c.core->Params()->curveExponent, 0.5f);
  c.core->Reset(kW86, kH86);
  LTCParams const& p = *c.core->Params();
  struct Row {
    char const* name;
    float got, want;
  } const rows[] = {
      {"highlightDesat", p.highlightDesat, 0},     {"meanBlend", p.meanBlend, 0.3f},
      {"curveExponent", p.curveExponent, 0.5f},   {"curveExponentHigh", p.curveExponentHigh, 0.5f},
      {"curveExponentLow", p.curveExponentLow, 0.25f}, {"lumLow", p.lumLow, 4.0f},
      {"lumHigh", p.lumHigh, 1023.0f},             {"baseSlopeGain", p.baseSlopeGain, 1.2f},
      {"excessSlopeGain", p.excessSlopeGain, 1.5f}, {"slopeLimit", p.slopeLimit, 3.0f},
      {"reserved1", p.reserved1, 1.0f},            {"flareThreshold", p.flareThreshold, 0.02f},
      {"lumRef", p.lumRef, 300},                   {"lumExponent", p.lumExponent, 0.6f},
      {"lumMin", p.lumMin, 7.0f},                  {"highlightLumScale", p.highlightLumScale, 150},
      {"adaptLum", p.adaptLum, 300},               {"adaptOffset", p.adaptOffset, 5},
      {"darkRatio", p.darkRatio, 0},               {"rgbOffsetScale", p.rgbOffsetScale, 0.002f},
      {"rgbHighlightWeight", p.rgbHighlightWeight, 0.3f},
      {"perceptualMax", p.perceptualMax, c.core->PerceptualCurve()[32]},
  };
  for (Row const& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  EXPECT_EQ(p.smoothPasses, 4);
  EXPECT_EQ(p.reserved8, 8);
  EXPECT_EQ(p.flareBins, 2);
  EXPECT_EQ(p.width, kW86);
  EXPECT_EQ(p.thumbWidth, 32);
  EXPECT_EQ(p.thumbHeight, 24);
  EXPECT_EQ(p.blocksX, 8);
  EXPECT_EQ(p.blocksY, 6);
}

// Steps 10-19 outside RGB mode: the scene luminance and its brightness
// factor, the content weight from H2, the perceptual range, the highlight
// gains, the shadow ramp and the blend toward the perceptual steps.
TEST(CameraLTMCore, GlobalTargetSlopesBlendTowardThePerceptualSteps) {
  struct Case {
    float exposureGain;
    uint16_t sceneLuminance;
  } const cases[] = {{1.5f, 200}, {1.05f, 120}, {1.0f, 3}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.exposureGain);
    Core c(kW86, kH86);
    sImageMetaData m = Meta();
    m.exposureGain = k.exposureGain, m.sceneLuminance = k.sceneLuminance;
    // Two levels, half in bin 4 at gain 1: a content weight inside (0, 1);
    // a little flare in the colour channels.
    Stats s = Mixed(c.grid, {8500, 40000});
    for (int h = 0; h < 3; ++h) s.imageHist[h * 256 + 3] = 0.05f;
    Output o;
    ASSERT_TRUE(c.Run(s, m, &o));
    double const gain = std::max(1.0f, k.exposureGain);
    double const B = std::max(7.0, static_cast<double>(k.sceneLuminance));
    double const t = std::min(1.0, std::max(0.0, (B - 4) / (1023 - 4)));
    float const* H2 = c.core->H2();
    double sum = 0;
    for (int i = 0; i < 32; ++i)
      if (H2[i] > 0) sum += H2[i] * (std::log2(double{H2[i]}) + (i < 5 ? i - 5 : 0));
    double const e = std::min(1.0, std::max(0.0, (1 - sum - 0.8) * 0.5));
    ASSERT_GT(e, 0.0);
    ASSERT_LT(e, 1.0);
    Flare const f = FreshFlare(s, false);
    ASSERT_GT(f.f0 * f.f1, 0.0f);
    double const L = t * B + (1 - t) * 300;
    double const L0 = t * std::min(std::min(1.0f, f.f0 * f.f1) * (f.f0 / 32.0) * B, f.f2 * 150.0) + (1 - t) * 5;
    float G[33];
    c.core->perceptualAdp2(static_cast<float>(L * k.exposureGain), static_cast<float>(L0), static_cast<float>(L / 32),
                           H2, G);
    double const g2 = std::min(1.0, f.f2 * gain), q = (1 - g2) / 10 + 1;
    double const a = std::max(1.0, 1.2 * g2) * q;
    double const w = e * a * std::min(1.0, std::pow(B / 300, 0.6));
    ASSERT_LT(w, 1.0);
    float const* P = c.core->PerceptualCurve();
    float knots[33];
    for (int j = 0; j < 33; ++j) knots[j] = j / 32.0f;
    auto PA = [&](double x) { return CLTMCoreLTM51::Lookup(P, knots, 33, static_cast<float>(x)); };
    double const n = std::min(32.0, 32 / gain);
    int const mf = static_cast<int>(std::floor(n));
    double D[32];
    for (int j = 0; j < 32; ++j) D[j] = P[j + 1] - P[j];
    for (int j = 0; j < mf && j < 32; ++j)
      D[j] = std::max(D[j], double{PA(std::min(1.0, (j + 1) / 32.0 * gain))} - PA(std::min(1.0, j / 32.0 * gain)));
    if (mf <= 30) D[mf + 1] *= 1 - (n - mf);
    for (int j = 0; j < 32; ++j) EXPECT_NEAR(c.core->GlobalTarget()[j], w * G[j] + (1 - w) * D[j], 2e-5) << j;
    for (int i = 0; i < 32; ++i) {
      double const ramp = i < mf ? 1.0 : i == mf ? n - mf : 0.0;
      EXPECT_NEAR(c.core->ShadowRamp()[i], ramp, 1e-6) << i;
    }
  }
}

// The lower bounds of a frame with flare: the shadow ramp up to the mid
// grey's bin, weakened by the flare strength over the flare's bins. The
// global allocation takes them as its floor; its gains, weakened the same
// way over the flare's bins, are the floor of every block, and the global
// curve is the blocks' mean. Dark bins hold nothing, so the floors decide
// them.
TEST(CameraLTMCore, TheLowerBoundsGiveWayToTheFlare) {
  // The flare's position is its level over the exposure gain: inside the
  // first bin, inside the second, and held at the flare bins' end.
  for (float const exposureGain : {1.0f, 0.4f, 0.2f}) {
    SCOPED_TRACE(exposureGain);
    Core c(kW86, kH86);
    sImageMetaData m = Meta();
    m.exposureGain = exposureGain;
    Stats s = Mixed(c.grid, {8500, 40000});
    for (int h = 0; h < 3; ++h) s.imageHist[h * 256 + 3] = 0.05f;
    Output o;
    ASSERT_TRUE(c.Run(s, m, &o));
    LTCParams const& p = *c.core->Params();
    Flare const f = FreshFlare(s, false);
    double const F = std::min<double>(p.flareBins, f.f0 / exposureGain);
    int const Ff = static_cast<int>(std::floor(F));
    double const Fr = F - Ff;
    ASSERT_GT(f.f1, 0.0f);
    ASSERT_GT(F, 0.0);
    // The ramp to the mid grey at gain 1 (bin c2), then the flare.
    float const* ramp = c.core->ShadowRamp();
    double const c2 = 32 / p.gain * p.midGrey;
    int const c2f = static_cast<int>(std::floor(c2));
    float lower[32];
    for (int i = 0; i < 32; ++i) {
      double w = i < c2f ? ramp[i] : i == c2f ? (c2 - c2f) * ramp[i] : 0.0;
      if (i < Ff) w *= 1 - f.f1;
      if (i == Ff) w *= 1 - Fr * f.f1;
      lower[i] = static_cast<float>(w);
    }
    ASSERT_LT(lower[0], ramp[0]) << "the flare weakens the first bin's floor";
    float curve[33], gains[32], hi[32], target[32];
    std::memcpy(hi, ramp, sizeof hi);
    std::memcpy(target, c.core->GlobalTarget(), sizeof target);
    c.core->brightnessAllocTone(curve, gains, hi, c.core->H1(), false, c.core->HighlightMeanLevel(),
                                c.core->HighlightMeanLum(), p.curveExponent, target, lower);
    float blockLower[32];
    for (int i = 0; i < 32; ++i) {
      double w = i < p.flareBins ? gains[i] : lower[i];
      if (i < Ff) w = gains[i] * (1 - f.f1);
      if (i == Ff) w = (1 - Fr * f.f1) * gains[i];
      blockLower[i] = static_cast<float>(w);
    }
    sLTMCoreState const& st = *c.core->State();
    std::vector<double> mean(33, 0.0);
    for (int r = 0; r < st.blocksY2; ++r)
      for (int cc = 0; cc < st.blocksX2; ++cc) {
        int const b = r * st.blocksX2 + cc;
        float block[33], scratch[32], blockTarget[32];
        std::memcpy(blockTarget, c.core->BlockTarget(), sizeof blockTarget);
        c.core->brightnessAllocTone(block, scratch, gains, s.blockHist.data() + b * 32, true,
                                    c.core->BlockHighlightLevel(r, cc), c.core->BlockHighlightLum(r, cc),
                                    p.curveExponent, blockTarget, blockLower);
        for (int j = 1; j < 33; ++j) mean[j] += block[j];
      }
    double const blocks = st.blocksX2 * st.blocksY2;
    for (int j = 1; j < 33; ++j) EXPECT_NEAR(c.core->GlobalCurve()[j], mean[j] / blocks, 1e-6) << j;
  }
}

// Steps 8 and 13-16 in RGB mode, where nothing blends the targets: the
// smoothing kernel, the scaled global LUT's strength, the perceptual range
// from B / 3.14, the highlight gains and the curve exponent, the flare
// position's bound of 16 and the flare strength's limit.
TEST(CameraLTMCore, RgbModeTargetsFromTheSceneLuminance) {
  struct Case {
    float exposureGain;
    uint16_t sceneLuminance;
    uint8_t strengthLimit;
    int lumBin;  // where the luminance histogram lies; 0: the fixture's
  } const cases[] = {{2.0f, 500, 0, 0}, {0.1f, 300, 1, 0}, {1.5f, 60, 1, 0}, {0.1f, 300, 0, 250}};
  for (Case const& k : cases) {
    SCOPED_TRACE(k.exposureGain);
    Core c(kW86, kH86);
    sImageMetaData m = Meta();
    m.rgbToneCurveEnable = 1, m.rgbToneCurveState = 1;
    m.exposureGain = k.exposureGain, m.sceneLuminance = k.sceneLuminance;
    m.flareStrengthLimit = k.strengthLimit, m.flareStrengthRef = 400;
    Stats s = Mixed(c.grid);
    if (k.lumBin) {
      // Bright: the search range of 16 bins finds no flare below its end,
      // which puts the flare position past its bound of 16.
      std::fill(s.imageHist.begin() + 3 * 256, s.imageHist.end(), 0.0f);
      s.imageHist[3 * 256 + k.lumBin] = 1.0f;
    } else {
      for (int h = 0; h < 3; ++h) s.imageHist[h * 256 + 3] = 0.05f;  // a little flare
    }
    Output o;
    ASSERT_TRUE(c.Run(s, m, &o));
    float const gain = std::max(1.0f, k.exposureGain);
    float const B = std::max(7.0f, static_cast<float>(k.sceneLuminance));
    float const t = std::min(1.0f, std::max(0.0f, (B - 4) / (1023 - 4)));
    LTCParams const& p = *c.core->Params();
    double const ka = std::exp2(-0.435 * k.exposureGain - 1.3651);
    EXPECT_NEAR(p.kernel[0], ka, 1e-6);
    EXPECT_NEAR(p.kernel[1], 1 - 2 * ka, 1e-6);
    EXPECT_NEAR(p.kernel[2], ka, 1e-6);
    EXPECT_NEAR(p.curveExponent, 0.5 * t + (1 - t) * 0.25, 1e-6);
    // The scaled global LUT, made again with the strength the frame gives.
    float const* H2 = c.core->H2();
    float const cs = std::fmin(1.0f, std::fmin(1.0f, 4 * H2[0]) * (gain - 1) * 0.125f * c.core->DarkRatio()) * t;
    if (k.exposureGain > 1) {
      ASSERT_GT(cs, 0.0f);
    }
    float lut[257];
    std::memcpy(lut, c.core->ScaledGlobalLut(), sizeof lut);
    // The targets, made again from the frame's perceptual range.
    float const L = B / 3.14f, L0 = L * 0.002f;
    float G[33];
    c.core->perceptualAdp2(L * k.exposureGain, L0, L / 32, H2, G);
    for (int j = 0; j < 33; ++j) ASSERT_EQ(c.core->GlobalTarget()[j], G[j]) << j;
    Flare f = FreshFlare(s, true);
    float const hb = ((1.5f - 1) * t + 1) / gain;
    float const ha = (1.2f - 1) * ((1 - f.f2) * 0.3f + 1) * t + 1;
    float blockTarget[33];
    std::memcpy(blockTarget, c.core->BlockTarget(), sizeof blockTarget);
    c.core->calculateHighlightSceneModel(L, ha, hb);
    for (int j = 0; j < 33; ++j) EXPECT_NEAR(c.core->BlockTarget()[j], blockTarget[j], 1e-6) << j;
    // The RGB tone curve, made again with the flare position.
    f.f0 = std::fmin(f.f0, 2.0f);
    float const F = std::fmin(f.f0 / k.exposureGain, 16.0f);
    if (k.lumBin) {
      EXPECT_EQ(F, 16.0f);
    }
    if (k.strengthLimit) f.f1 *= std::fmin(1.0f, 400 / 1023.0f);
    float rgb[257];
    c.core->generateRGBToneCurve(rgb, c.core->NewBlockCurve(0), s.imageHist.data(), F, f.f0, f.f2, f.f1, t);
    for (int i = 0; i < 257; ++i)
      ASSERT_EQ(o.rec.rgbToneCurve[i], static_cast<uint16_t>(std::fmin(std::fmax(rgb[i] * 65535.0f, 0.0f), 65535.0f)))
          << i;
    c.core->makeScaleGlobLUT(0, 0, cs, 0, t);
    for (int i = 0; i < 257; ++i) ASSERT_EQ(c.core->ScaledGlobalLut()[i], lut[i]) << i;
  }
}

// What a core holds before its first frame: the global LUT state and the
// kept RGB curve are the identity i/256, the previous global curve k/32,
// and the bin multipliers 1.
TEST(CameraLTMCore, TheFirstFrameBlendsWithTheIdentity) {
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.temporalWeight = 128, m.globalOnly = 1;
  m.rgbToneCurveEnable = 1, m.rgbToneCurveState = 2;
  Output o;
  ASSERT_TRUE(c.Run(Mixed(c.grid), m, &o));
  float const* S = c.core->ScaledGlobalLut();
  for (int i = 0; i < 257; ++i) {
    float const v = 0.5f * (i / 256.0f) + 0.5f * S[i];
    ASSERT_EQ(o.rec.globalLut[i], static_cast<uint16_t>(std::fmin(std::fmax(v * 65535.0f, 0.0f), 65535.0f))) << i;
    ASSERT_EQ(o.rec.rgbToneCurve[i], static_cast<uint16_t>(i / 256.0f * 65535.0f)) << i;
  }
  for (int k = 1; k < 32; ++k) {
    double const v = 0.5 * k / 32 + 0.5 * std::fmin(std::fmax(c.core->GlobalCurve()[k], 0.0f), 1.0f);
    EXPECT_NEAR(o.Slot(1, 1, k), v * 65535, 1.0) << k;
  }
  // Bin multipliers of 1 leave both target sets as they are.
  Core plain(kW86, kH86), gained(kW86, kH86);
  sImageMetaData mb = Meta();
  plain.Run(Mixed(plain.grid), mb, &o);
  mb.binGainEnable = 1;
  gained.Run(Mixed(gained.grid), mb, &o);
  for (int j = 0; j < 33; ++j) {
    EXPECT_EQ(gained.core->GlobalTarget()[j], plain.core->GlobalTarget()[j]) << j;
    EXPECT_EQ(gained.core->BlockTarget()[j], plain.core->BlockTarget()[j]) << j;
  }
}

TEST(CameraLTMCore, DefaultCurveAAndHlgAtEveryEntry) {
  float const* A = CLTMCoreLTM51::DefaultCurveA();
  for (int i = 0; i < 257; ++i) {
    double const x = i / 256.0;
    ASSERT_NEAR(A[i], x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099, 1e-6) << i;
  }
  Core c(kW86, kH86);
  sImageMetaData m = Meta();
  m.statsInvalid = 1, m.rgbToneCurveEnable = 1, m.hlgEnable = 1;
  Output o;
  c.Run(Flat(c.grid), m, &o);
  for (int i = 0; i < 256; ++i) {
    double const v = i / 256.0;
    double const y = v < 0.0833 ? std::sqrt(3 * v) : 0.1788327693939209 * std::log(12 * v - 0.2847) + 0.5598999857902527;
    ASSERT_NEAR(o.rec.rgbToneCurve[i], y * 65535, 1.0) << i;
  }
  EXPECT_EQ(o.rec.rgbToneCurve[256], 65535);
}

}  // namespace
