// The tone-curve driver, the HDR ratio search and the small helpers beside
// them, against hand-worked values and a small floating-point reference of
// the curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "camera/hdr_ratio.h"
#include "camera/festat_types.h"
#include "camera/interpolation.h"
#include "camera/tone_curve_drv.h"
#include "isp/front_end.h"

namespace {

// A histogram with `n` pixels of each colour in bin `bin`.
sRGBHistStats OneBin(int bin, uint32_t n) {
  sRGBHistStats h{};
  h.red[bin] = h.green[bin] = h.blue[bin] = h.luma[bin] = n;
  return h;
}

// log2 in 4.4 by a plain floating-point reference: the fraction's five
// bits, rounded to four, saturating at 15.
unsigned RefLog2(unsigned x) {
  if (x < 2) return 0;
  double const l = std::log2(static_cast<double>(x));
  unsigned const n = static_cast<unsigned>(std::floor(l));
  unsigned const f5 = static_cast<unsigned>(std::floor((l - n) * 32));
  return std::min(n, 15u) << 4 | std::min((f5 + 1) >> 1, 15u);
}

TEST(CameraToneCurveDrv, EstimateLog2FollowsTheReference) {
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(0), 0);
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(1), 0);
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(2), 0x10);
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(256), 0x80);
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(362), 0x88);  // 2^8.5
  // Just below the next power the fraction saturates at 15, never carrying.
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(255), 0x7F);
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(65535), 0xFF);
  // The squaring keeps only the top bits of the ratio, so near a fraction
  // boundary the estimate may fall one sixteenth short, never above.
  for (unsigned x = 2; x <= 65535; ++x) {
    unsigned const got = CToneCurveDrv::EstimateLog2(x), want = RefLog2(x);
    ASSERT_TRUE(got == want || got + 1 == want) << x << ": " << got << " vs " << want;
  }
  EXPECT_EQ(CToneCurveDrv::EstimateLog2(30), 0x4E);  // 4.9069: five bits 11100 by the squaring
}

TEST(CameraToneCurveDrv, LuxAdaptationTable) {
  sToneCurveLuxAdapationTable t{3, {100, 200, 400}, {10, 30, -10}};
  sToneCurveLuxAdapationTable one{1, {100}, {7}};
  struct Case {
    char const* what;
    sToneCurveLuxAdapationTable const* table;
    uint32_t mode;
    uint16_t value;
    uint16_t lux;
    int16_t want;
  } const cases[] = {
      {"below the first node", &t, 0, 0, 50, 10},
      {"on the first node", &t, 0, 0, 100, 10},
      {"on a middle node", &t, 0, 0, 200, 30},
      {"between nodes", &t, 0, 0, 150, 20},
      {"between falling nodes, truncated", &t, 0, 0, 250, 20},
      {"at the last node", &t, 0, 0, 400, -10},
      {"past the last node", &t, 0, 0, 60000, -10},
      {"one node", &one, 0, 0, 5000, 7},
      {"mode 1 adds to the lux", &t, 1, 50, 100, 20},
      {"mode 1 negative, clamped at 0", &t, 1, static_cast<uint16_t>(-500), 300, 10},
      {"mode 2 scales the lux (Q8)", &t, 2, 512, 100, 30},
      {"mode 3 adds to the result", &t, 3, static_cast<uint16_t>(-5), 200, 25},
      {"mode 4 scales the result", &t, 4, 128, 200, 15},
  };
  for (Case const& c : cases) {
    sToneCurveLuxAdapationTableBias const b{c.mode, c.value, 0};
    EXPECT_EQ(CToneCurveDrv::LuxAdaptation(c.table, &b, c.lux), c.want) << c.what;
  }
}

TEST(CameraToneCurveDrv, ResetAndInitializeTables) {
  CToneCurveDrv d("Dev", nullptr);
  struct Row {
    int mode;  // -1 Reset
    int16_t current[5];
    uint16_t whiteCount;
    int16_t whiteValues[4];
  } const rows[] = {
      {-1, {12, 160, 192, 260, 72}, 3, {128, 80, 80, 0}},
      {0, {12, 160, 256, 260, 96}, 3, {80, 112, 128, 0}},
      {1, {12, 160, 192, 260, 72}, 4, {255, 224, 128, 128}},  // the fourth node repeats the third
  };
  for (Row const& r : rows) {
    if (r.mode < 0)
      d.Reset();
    else
      d.Initialize(r.mode);
    int16_t p[5];
    d.GetCurveParam(p);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p[i], r.current[i]) << r.mode << " " << i;
    sToneCurveLuxAdapationTable t;
    sToneCurveLuxAdapationTableBias b;
    ASSERT_TRUE(d.GetLuxAdaptationTable(TONE_CURVE_PARAM_WHITEWEIGHT, &t, &b));
    EXPECT_EQ(t.count, r.whiteCount);
    for (int i = 0; i < r.whiteCount; ++i) EXPECT_EQ(t.value[i], r.whiteValues[i]) << r.mode << " " << i;
    EXPECT_TRUE(d.FirstFrame());
    EXPECT_FALSE(d.Transition());
  }
  // Tables beyond the five, or with 0 or more than 8 nodes, are refused.
  sToneCurveLuxAdapationTable t{2, {0, 10}, {1, 2}};
  sToneCurveLuxAdapationTableBias const b{};
  EXPECT_FALSE(d.SetLuxAdaptationTable(5, t, b));
  t.count = 0;
  EXPECT_FALSE(d.SetLuxAdaptationTable(0, t, b));
  t.count = 9;
  EXPECT_FALSE(d.SetLuxAdaptationTable(0, t, b));
  t.count = 8;
  EXPECT_TRUE(d.SetLuxAdaptationTable(4, t, b));
}

TEST(CameraToneCurveDrv, BaseGammaIsBT709) {
  uint16_t const* g = CToneCurveDrv::BaseGamma();
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 1148);
  EXPECT_EQ(g[2], 2295);
  EXPECT_EQ(g[3], 3443);
  EXPECT_EQ(g[256], 65280);
  for (int k = 1; k <= 256; ++k) ASSERT_GT(g[k], g[k - 1]);
}

TEST(CameraToneCurveDrv, AllZeroHistogramGivesTheFloorsAndAValidCurve) {
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  sRGBHistStats const h{};
  d.BuildHistogram(&h, kHistSelRGGB, false);
  ASSERT_EQ(d.Process(256, 256), 1);
  EXPECT_EQ(d.LastLow(), 0);
  EXPECT_EQ(d.LastHigh(), 10568984);
  sToneCurveMetaData m;
  d.GetMetaData(&m);
  EXPECT_EQ(m.terminator, 0xFFFF);
  EXPECT_EQ(m.curve[0], 0);
  for (int i = 1; i < 256; ++i) ASSERT_GE(m.curve[i], m.curve[i - 1]) << i;
  EXPECT_GT(m.curve[255], 60000);
}

TEST(CameraToneCurveDrv, ABrightHistogramsLowEndStopsAtItsCap) {
  // Every pixel in bin 200: the low end's position times the black level is
  // far above the cap of 2^-24 of full scale.
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  sRGBHistStats const h = OneBin(200, 1000);
  d.BuildHistogram(&h, kHistSelRGGB, false);
  ASSERT_EQ(d.Process(100, 256), 1);
  EXPECT_EQ(d.LastLow(), 94372);
}

// The cubic and the resampling by a separate floating-point reference.
std::vector<double> RefCurve(sToneCurveState const& s) {
  std::vector<double> bins(256);
  double const a = s.slope0 / 256.0, b = s.slope1 / 256.0;
  for (int i = 0; i < 256; ++i) {
    double x = std::trunc((i * s.scale + 128) / 255.0) - s.black;
    x = x < 0 ? 0 : x > 255 ? 256 : x;
    double const u = x / 256.0;
    bins[i] = std::min(65535.0, 65536.0 * (a * u + (3 - 2 * a - b) * u * u + (a + b - 2) * u * u * u));
  }
  std::vector<double> out(256);
  uint16_t const* g = CToneCurveDrv::BaseGamma();
  for (int k = 0; k < 256; ++k) {
    double const pos = g[k] / 256.0;
    int const i = static_cast<int>(pos);
    double const f = pos - i;
    out[k] = i < 255 ? bins[i] * (1 - f) + bins[i + 1] * f : bins[255];
  }
  return out;
}

TEST(CameraToneCurveDrv, CurveOfAMidGreyHistogramMatchesTheReference) {
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  sRGBHistStats h = OneBin(128, 1000);
  h.red[20] = h.green[20] = h.blue[20] = h.luma[20] = 50;
  h.red[240] = h.green[240] = h.blue[240] = h.luma[240] = 50;
  d.BuildHistogram(&h, kHistSelRGGB, false);
  ASSERT_EQ(d.Process(100, 256), 1);
  sToneCurveState const s = d.State();
  EXPECT_GE(s.slope0, 25);
  EXPECT_LE(s.slope1, 307);
  EXPECT_GT(s.scale, 0);
  sToneCurveMetaData m;
  d.GetMetaData(&m);
  std::vector<double> const ref = RefCurve(s);
  for (int k = 0; k < 256; ++k) ASSERT_NEAR(m.curve[k], ref[k], 3.0) << k;
}

TEST(CameraToneCurveDrv, GainLowersTheBlackLevelByFourPerStop) {
  sToneCurveLuxAdapationTableBias const none{};
  sToneCurveLuxAdapationTable const black{1, {0}, {12}};
  for (uint16_t const gain : {256, 512}) {
    CToneCurveDrv d("Dev", nullptr);
    d.Initialize(0);
    ASSERT_TRUE(d.SetLuxAdaptationTable(TONE_CURVE_PARAM_BLACKLEVEL, black, none));
    sRGBHistStats const h = OneBin(128, 1000);
    d.BuildHistogram(&h, kHistSelRGGB, false);
    d.Process(100, gain);
    int16_t p[5];
    d.GetCurveParam(p);
    EXPECT_EQ(p[0], gain == 256 ? 12 : 8) << gain;
  }
}

// The start slope of a uniform histogram under manual parameters, for a
// linearity black `lb`.
int16_t StartSlope(sRGBHistStats const& h, int16_t lb) {
  CToneCurveDrv probe("Probe", nullptr);
  probe.Initialize(0);
  probe.SetManualControl(true);
  int16_t const q[5] = {12, 160, 256, 260, lb};
  probe.SetCurveParam(q);
  probe.BuildHistogram(&h, kHistSelRGGB, false);
  probe.Process(100, 256);
  return probe.Target().slope0;
}

TEST(CameraToneCurveDrv, SlopeStepsFourFourTwoWithUpdatedEachFrame) {
  sRGBHistStats h{};
  for (int i = 0; i < 256; ++i) h.red[i] = h.green[i] = h.blue[i] = h.luma[i] = 100;
  // Linearity black 256 keeps the start slope at 256; find one 10 below.
  int16_t lb = -1;
  for (int16_t cand = 0; cand <= 256 && lb < 0; ++cand)
    if (StartSlope(h, cand) == 246) lb = cand;
  ASSERT_GE(lb, 0);
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  d.SetManualControl(true);
  int16_t p[5] = {12, 160, 256, 260, lb};
  d.SetCurveParam(p);
  d.BuildHistogram(&h, kHistSelRGGB, false);
  ASSERT_EQ(d.Process(100, 256), 1);  // the first frame applies the target in one step
  EXPECT_EQ(d.State().slope0, 246);
  p[4] = 256;
  d.SetCurveParam(p);
  int16_t const want[3] = {250, 254, 256};
  sCIspMetaDataSharedToneCurve host{};
  for (int f = 0; f < 3; ++f) {
    d.BuildHistogram(&h, kHistSelRGGB, false);
    ASSERT_EQ(d.Process(100, 256), 1) << f;
    EXPECT_EQ(d.State().slope0, want[f]) << f;
    d.GetHostMetaData(&host);
    EXPECT_EQ(host.updated, 1) << f;
    EXPECT_EQ(host.slope0, want[f]) << f;
  }
  d.BuildHistogram(&h, kHistSelRGGB, false);
  EXPECT_EQ(d.Process(100, 256), 0);
  d.GetHostMetaData(&host);
  EXPECT_EQ(host.updated, 0);
}

TEST(CameraToneCurveDrv, HistogramSmoothingAfterTheFirstFrame) {
  CToneCurveDrv d("Dev", nullptr);
  sRGBHistStats const a = OneBin(0, 160), b = OneBin(0, 0);
  d.BuildHistogram(&a, kHistSelRGGB, false);
  EXPECT_EQ(d.CumHist()[0], 480u);
  EXPECT_EQ(d.CumHistLuma()[0], 640u);  // red + 2 green + blue
  d.Process(100, 256);
  d.BuildHistogram(&b, kHistSelLuma, false);
  EXPECT_EQ(d.CumHist()[0], (11u * 480 + 4) >> 4);
  // Raw only: the raw sums change, the smoothed histograms do not.
  uint32_t const before = d.CumHist()[0];
  d.BuildHistogram(&a, kHistSelRGGB, true);
  EXPECT_EQ(d.CumHist()[0], before);
  EXPECT_EQ(d.RawHist()[0], 480u);
}

TEST(CameraToneCurveDrv, SmoothingWeighsTheNewFrameFiveSixteenths) {
  CToneCurveDrv d("Dev", nullptr);
  sRGBHistStats const a = OneBin(0, 160), b = OneBin(0, 32);
  d.BuildHistogram(&a, kHistSelRGGB, false);
  d.Process(100, 256);
  d.BuildHistogram(&b, kHistSelRGGB, false);
  EXPECT_EQ(d.CumHist()[0], (5u * 96 + 11u * 480 + 4) >> 4);       // 360
  EXPECT_EQ(d.CumHistLuma()[0], (5u * 128 + 11u * 640 + 4) >> 4);  // 480
}

TEST(CameraToneCurveDrv, BaseGammaIsLinearBelowTheKnee) {
  uint16_t const* g = CToneCurveDrv::BaseGamma();
  EXPECT_EQ(g[4], 4590);  // 4/256 below 0.018: 4.5 x
  EXPECT_EQ(g[5], 5744);  // 5/256 above it: 1.099 x^0.45 - 0.099
}

// A driver under manual parameters {black level, white weight, linearity
// white, max adjustment, linearity black} after one frame of `h` read
// through the luminance channel.
struct sManual {
  CToneCurveDrv d{"Dev", nullptr};
  explicit sManual(int16_t const (&p)[5]) {
    d.Initialize(0);
    d.SetManualControl(true);
    d.SetCurveParam(p);
  }
  int Frame(sRGBHistStats const& h, int16_t const (&p)[5]) {
    d.SetCurveParam(p);
    d.BuildHistogram(&h, kHistSelLuma, false);
    return d.Process(100, 256);
  }
};

TEST(CameraToneCurveDrv, PercentilesRoundTheLowTargetUpAndLeaveOneAndAHalfPercentAtTheTop) {
  // 1536 counts: 100 in bin 0, the rest in bin 200.
  sRGBHistStats h{};
  h.red[0] = 100, h.red[200] = 1436;
  int16_t const p[5] = {12, 160, 256, 260, 256};
  sManual m(p);
  ASSERT_EQ(m.Frame(h, p), 1);
  // Low target (1536 + 511) >> 10 = 1 count: 256 x 1 / 100 = 2, times 12.
  EXPECT_EQ(m.d.LastLow(), 24);
  // High target 1536 - ((15 x 1536) >> 10) = 1514: bin 200 and 256 x 1414 / 1436.
  EXPECT_EQ(m.d.LastHigh(), 96 * (51200 + 252) + 160 * 65536);
}

TEST(CameraToneCurveDrv, TargetSlopesStayWithin25And307) {
  // No colour counts: low 0 and high at its floor, so the slope bins are
  // 1, 10, 82 and 255; a linearity of -256 doubles each difference from 307.
  struct Case {
    int lumaBin;
    int16_t slope0, slope1;
  } const cases[] = {
      {50, 25, 25},    // every count between bins 10 and 82: 2 x (307 - 256) - 256 < 25
      {0, 307, 307},   // every count below bin 1: 2 x 307 - 256 > 307
  };
  for (Case const& c : cases) {
    sRGBHistStats h{};
    h.luma[c.lumaBin] = 1000;
    int16_t const p[5] = {12, 160, -256, 260, -256};
    sManual m(p);
    ASSERT_EQ(m.Frame(h, p), 1) << c.lumaBin;
    EXPECT_EQ(m.d.Target().slope0, c.slope0) << c.lumaBin;
    EXPECT_EQ(m.d.Target().slope1, c.slope1) << c.lumaBin;
  }
}

TEST(CameraToneCurveDrv, ABlackOrSlopeChangeOfSevenRebuildsTheCurveAndSixDoesNot) {
  // Black: every colour count in bin 1 puts the low end at 256 x the black
  // level; a white weight of 1000 takes the high end far enough above full
  // scale that the curve scale stays within its 2.3 % band.
  sRGBHistStats h{};
  h.red[1] = 1024000;
  h.luma[0] = 1000;
  int16_t p[5] = {16, 1000, 256, 260, 256};
  sManual m(p);
  ASSERT_EQ(m.Frame(h, p), 1);
  EXPECT_EQ(m.d.State().black, 6);
  p[0] = 80;
  EXPECT_EQ(m.Frame(h, p), 0);
  EXPECT_EQ(m.d.Target().black, 12);
  p[0] = 96;
  EXPECT_EQ(m.Frame(h, p), 1);
  EXPECT_EQ(m.d.Target().black, 13);
  EXPECT_EQ(m.d.State().black, 8);  // two a frame
  // Start slope: (78592 - 51 x linearity black) >> 8 with no counts in the slope bins.
  sRGBHistStats z{};
  z.luma[0] = 1000;
  int16_t q[5] = {12, 160, 256, 260, 256};
  sManual s(q);
  ASSERT_EQ(s.Frame(z, q), 1);
  EXPECT_EQ(s.d.State().slope0, 256);
  q[4] = 284;
  EXPECT_EQ(s.Frame(z, q), 0);
  EXPECT_EQ(s.d.Target().slope0, 250);
  q[4] = 290;
  EXPECT_EQ(s.Frame(z, q), 1);
  EXPECT_EQ(s.d.Target().slope0, 249);
}

TEST(CameraToneCurveDrv, AScaleChangeBeyond262Over256RebuildsTheCurve) {
  // No colour counts: the high end is white weight x 65536, the low end 0,
  // so the scale is 256 at a white weight of 256 and moves with it.
  sRGBHistStats z{};
  z.luma[0] = 1000;
  auto scaleOf = [&](int16_t ww) {
    int16_t const p[5] = {12, ww, 256, 260, 256};
    sManual m(p);
    m.Frame(z, p);
    return m.d.Target().scale;
  };
  // 250 is the one scale below 256 x 256 / 262 that is not below 256 x 256 / 263;
  // 263 the one above 256 x 262 / 256 that is not above 256 x 263 / 256.
  for (int16_t const want : {250, 263}) {
    int16_t ww = 0;
    for (int16_t c = 170; c < 400 && !ww; ++c)
      if (scaleOf(c) == want) ww = c;
    ASSERT_NE(ww, 0) << want;
    int16_t p[5] = {12, 256, 256, 260, 256};
    sManual m(p);
    ASSERT_EQ(m.Frame(z, p), 1);
    ASSERT_EQ(m.d.State().scale, 256);
    p[1] = ww;
    EXPECT_EQ(m.Frame(z, p), 1) << want;
    EXPECT_EQ(m.d.Target().black, 0);
    EXPECT_EQ(m.d.Target().slope0, 256);
  }
  // Within the band (255 and 257) nothing is rebuilt.
  for (int16_t const want : {255, 257}) {
    int16_t ww = 0;
    for (int16_t c = 170; c < 400 && !ww; ++c)
      if (scaleOf(c) == want) ww = c;
    if (!ww) continue;
    int16_t p[5] = {12, 256, 256, 260, 256};
    sManual m(p);
    ASSERT_EQ(m.Frame(z, p), 1);
    p[1] = ww;
    EXPECT_EQ(m.Frame(z, p), 0) << want;
  }
}

// The ISP model's RGB histogram (its statistics DMA's record) is the
// driver's input as it stands: four 256-bin channels of u32 counts.
TEST(CameraToneCurveDrv, TheModelsRgbHistogramIsTheDriversInput) {
  isp::FrontEndFrame frame;
  frame.width = 64, frame.height = 32;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x) frame.pixels.push_back(static_cast<uint16_t>(64 * x + 16 * y));
  auto reg = [](uint64_t offset) -> uint32_t { return offset == 0x473C ? 64 | 32u << 16 : 0; };
  std::vector<uint8_t> const bytes = isp::RgbHistogram(frame, reg);
  ASSERT_EQ(bytes.size(), sizeof(sRGBHistStats));
  sRGBHistStats h;
  std::memcpy(&h, bytes.data(), sizeof h);
  uint64_t n[4] = {};
  for (int i = 0; i < 256; ++i) n[0] += h.red[i], n[1] += h.green[i], n[2] += h.blue[i], n[3] += h.luma[i];
  for (uint64_t c : n) EXPECT_EQ(c, 32u * 16u);  // every quad once in each channel
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  d.BuildHistogram(&h, kHistSelRGGB, false);
  ASSERT_EQ(d.Process(400, 256), 1);
  EXPECT_EQ(d.CumHist()[255], 3u * 32 * 16);
  sToneCurveMetaData m;
  d.GetMetaData(&m);
  for (int i = 1; i < 256; ++i) ASSERT_GE(m.curve[i], m.curve[i - 1]);
}

std::string gDump;
int DumpCapture(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gDump += line;
  return n;
}

TEST(CameraToneCurveDrv, InfoListsTheStateAndEveryTableNode) {
  CToneCurveDrv d("Dev", nullptr);
  d.Initialize(0);
  gDump.clear();
  d.Info(&DumpCapture);
  EXPECT_NE(gDump.find("  state.black=0, state.scale=0, state.slope0=0 state.slope1=0\n"), std::string::npos);
  EXPECT_NE(gDump.find("  TONE_CURVE_PARAM_BLACKLEVEL    1       160        12\n"), std::string::npos) << gDump;
  EXPECT_NE(gDump.find("  TONE_CURVE_PARAM_LINEARITYBLACK    2       256        96\n"), std::string::npos);
}

TEST(CameraToneCurveHelpers, BilinearInterpolation) {
  CInterpolation ip;
  _BIDataPoints const v{{100, 0, 300, 200}};  // (x0,y1) (x0,y0) (x1,y1) (x1,y0)
  _BIDataPointsCoord const c{0, 0, 10, 10};
  EXPECT_EQ(ip.BilinearInterpolate(&v, &c, 0, 0), 0);
  EXPECT_EQ(ip.BilinearInterpolate(&v, &c, 10, 10), 300);
  EXPECT_EQ(ip.BilinearInterpolate(&v, &c, 5, 5), 150);
  // x0 = x1 = x: that direction's step gives 0.
  _BIDataPointsCoord const flat{4, 0, 4, 10};
  EXPECT_EQ(ip.BilinearInterpolate(&v, &flat, 4, 5), 0);
  sCFEStatPixelFilterSelect const* t = GetPixelFilterSeletionConfig(3, k3AControlPixelFilterDefault);
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[w].select[i], 1);
  for (int w = 4; w < 8; ++w)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[w].select[i], 0);
  EXPECT_EQ(t[8].select[0], 0);
  EXPECT_EQ(t[8].select[1], 2);
  EXPECT_EQ(t[8].select[2], 1);
  EXPECT_EQ(t[8].select[3], 0);
}

// --- the HDR ratio search --------------------------------------------------------------

sToneCurveFrameMeta HdrMeta(uint16_t ratio, uint16_t lux) {
  sToneCurveFrameMeta m{};
  m.hdrRatio = ratio, m.luxLevel = lux, m.statsWidth = 100, m.statsHeight = 100, m.hdrOn = 1;
  m.exposureBias = 256;
  return m;
}

// A clip measure that drives the score above 0.36 x 1.1: every pixel in the
// top bins of a linear curve.
void Clipping(CAEHdrExposureRatio& r, bool clip) {
  sRGBHistStats h{};
  int const bin = clip ? 255 : 100;
  h.red[bin] = h.green[bin] = h.blue[bin] = 10000;
  sToneCurveMetaData c{};
  for (int k = 0; k < 256; ++k) c.curve[k] = static_cast<uint16_t>(k * 257);
  c.terminator = 0xFFFF;
  r.BuildEndHist(&h, &c);
}

TEST(CameraHdrRatio, DefaultsAndProperties) {
  CAEHdrExposureRatio r("HDR", nullptr);
  EXPECT_EQ(r.SearchMode(), 1u);
  EXPECT_FLOAT_EQ(r.MinRatio(), 1.0f);
  EXPECT_FLOAT_EQ(r.MaxRatio(), 8.0f);
  EXPECT_FLOAT_EQ(r.ClipThreshold(), 0.36f);
  EXPECT_FLOAT_EQ(r.IirStrength(), 0.5f);
  struct Case {
    unsigned property, value;
    float ratio;  // the next search's ratio (manual)
  } const manual[] = {{2641, 0, 1.0f}, {2641, 3840, 7.5f}, {2641, 512, 2.0f}, {2563, 999, 1.0f}};
  for (Case const& c : manual) {
    r.PropertyWrite(c.property, c.value);
    sToneCurveFrameMeta const m = HdrMeta(256, 2000);
    sAEHDRExposureOutputMeta out;
    r.Process(&m, &out);
    EXPECT_FLOAT_EQ(r.Ratio(), c.ratio) << c.property << " " << c.value;
    unsigned v = 0;
    r.PropertyRead(2642, &v);
    EXPECT_EQ(v, static_cast<unsigned>(c.ratio * 256));
  }
  r.PropertyWrite(2594, 4096);
  EXPECT_FLOAT_EQ(r.MaxRatio(), 8.0f);
  r.PropertyWrite(2594, 512);
  EXPECT_FLOAT_EQ(r.MaxRatio(), 2.0f);
  r.PropertyWrite(2593, 1024);  // limited to the maximum
  EXPECT_FLOAT_EQ(r.MinRatio(), 2.0f);
  r.PropertyWrite(2625, 1000);
  EXPECT_FLOAT_EQ(r.IirStrength(), 1.0f);
  unsigned untouched = 77;
  r.PropertyRead(2641, &untouched);
  EXPECT_EQ(untouched, 77u);
  r.PropertyWrite(9999, 1);  // ignored
}

TEST(CameraHdrRatio, ClippingRaisesTheRatioTwoPercentAFrameUpToTheLuxCap) {
  CAEHdrExposureRatio r("HDR", nullptr);
  r.Initialize();
  float ratio = 1.0f;
  int frames = 0;
  for (; frames < 200; ++frames) {
    Clipping(r, true);
    // The frame runs at the requested ratio.
    sToneCurveFrameMeta const m = HdrMeta(static_cast<uint16_t>(r.Ratio() * 256), 750);
    sAEHDRExposureOutputMeta out;
    r.Process(&m, &out);
    EXPECT_EQ(out.kind, 1u);
    if (frames > 0 && r.Ratio() > ratio) {
      EXPECT_NEAR(r.Ratio(), std::min(4.5f, ratio * 1.02f), 1e-4) << frames;
    }
    ratio = r.Ratio();
  }
  // At lux 750 the cap is halfway between 1 and 8.
  EXPECT_FLOAT_EQ(ratio, 4.5f);
  // Below lux 500 the cap is the minimum: the ratio comes down 1 % a frame.
  Clipping(r, true);
  sToneCurveFrameMeta const dark = HdrMeta(static_cast<uint16_t>(r.Ratio() * 256), 400);
  sAEHDRExposureOutputMeta out;
  r.Process(&dark, &out);
  EXPECT_NEAR(r.Ratio(), 4.5f * 0.99f, 1e-4);
}

TEST(CameraHdrRatio, OvershootSingleValueRangeAndZeroStatistics) {
  CAEHdrExposureRatio r("HDR", nullptr);
  Clipping(r, false);
  sAEHDRExposureOutputMeta out;
  sToneCurveFrameMeta m = HdrMeta(1024, 2000);
  r.Process(&m, &out);  // adopts 4.0
  EXPECT_FLOAT_EQ(r.Ratio(), 4.0f);
  // A frame below ratio / 1.0404: changed although the value holds.
  m.hdrRatio = static_cast<uint16_t>(1024 / 1.0404 - 2);
  r.PropertyWrite(2561, 0);  // frozen: the value holds
  r.Process(&m, &out);
  EXPECT_EQ(out.changed, 1);
  EXPECT_EQ(out.held, 1);
  EXPECT_EQ(out.value, 1024);
  r.PropertyWrite(2562, 0);
  // Zero statistics size: no score, the counter and the ratio hold.
  m = HdrMeta(1024, 2000);
  m.statsWidth = 0;
  Clipping(r, true);
  int16_t const counter = r.DirCounter();
  float const score = r.Score();
  r.Process(&m, &out);
  EXPECT_EQ(r.ScoresSkipped(), 1u);
  EXPECT_FLOAT_EQ(r.Ratio(), 4.0f);
  EXPECT_EQ(r.DirCounter(), counter);
  EXPECT_FLOAT_EQ(r.Score(), score);
  // min = max: that value, the score restarts.
  r.PropertyWrite(2594, 768);
  r.PropertyWrite(2593, 768);
  m = HdrMeta(1024, 2000);
  r.Process(&m, &out);
  EXPECT_EQ(out.value, 768);
  EXPECT_FLOAT_EQ(r.Score(), 0.0f);
}

TEST(CameraHdrRatio, BiasModeInstallsItsWeightsAndStaysOnTheLadder) {
  CAEHdrExposureRatio r("HDR", nullptr);
  r.PropertyWrite(2656, 0);
  sToneCurveFrameMeta m = HdrMeta(256, 2000);
  m.exposureBias = 300;  // between 2^(1/8) = 1.0905 and 2^(2/8) = 1.1892
  Clipping(r, true);
  sAEHDRExposureOutputMeta out;
  r.Process(&m, &out);
  EXPECT_EQ(out.kind, 0u);
  EXPECT_FLOAT_EQ(r.ClipThreshold(), 0.35f);
  EXPECT_EQ(r.ClipLevel(), 253);
  EXPECT_FLOAT_EQ(r.ScoreCoeff()[0], -0.45963f);
  // Aligned to the step at or below the frame's bias, then one step up.
  EXPECT_EQ(r.BiasIndex(), 2);
  for (int f = 0; f < 100; ++f) {
    Clipping(r, true);
    r.Process(&m, &out);
    ASSERT_LE(r.BiasIndex(), 24);
  }
  EXPECT_FLOAT_EQ(r.Bias(), 4.0f);  // the bias range ends at 4
  // Back to mode 1: the installed values stay.
  r.PropertyWrite(2656, 1);
  r.Process(&m, &out);
  EXPECT_FLOAT_EQ(r.ClipThreshold(), 0.35f);
}

}  // namespace
