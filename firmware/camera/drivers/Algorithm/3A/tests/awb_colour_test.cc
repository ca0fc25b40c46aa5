// Colour science of the white-balance engine against small references:
// colour temperature in mired, the matrix from its bases, colour-space
// conversion, the display colour of a temperature and the calibration
// matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "awb_fixture.h"
#include "camera/awb_engine.h"
#include "capture.h"

namespace {

class CameraAWBColour : public ::testing::Test {
 protected:
  CAWBAFEWendo e{"AWB00Dev", nullptr};
};

// The reference: interpolation in mired between the rows around x.
double MiredCCT(double xq, double x0, double k0, double x1, double k1) {
  double const t = (xq - x0) / (x1 - x0);
  return 1e6 / (1e6 / k0 + (1e6 / k1 - 1e6 / k0) * t);
}

TEST_F(CameraAWBColour, TemperatureFromHistogramX) {
  // Halfway in x between a 2500 K row and a 6500 K row is 3611 K.
  sAWBXToCCTEntry const two[2] = {{5809, 4795, 2500}, {2757, 4797, 6500}};
  ASSERT_EQ(e.SetHistogramXToCCTLut(2, two), 0u);
  EXPECT_EQ(e.GetCCTFromColorRatio((5809 + 2757) / 2 / 256.0f), 3611u);
  EXPECT_EQ(e.GetCCTFromColorRatio(5809 / 256.0f), 2500u);
  EXPECT_EQ(e.GetCCTFromColorRatio(30.0f), 2500u);
  EXPECT_EQ(e.GetCCTFromColorRatio(2757 / 256.0f), 6500u);
  EXPECT_EQ(e.GetCCTFromColorRatio(1.0f), 6500u);
  // The built-in table against the reference, and back.
  CAWBAFEWendo d("AWB00Dev", nullptr);
  struct {
    int xq;
    int row;
  } const cases[] = {{5600, 0}, {5000, 1}, {4500, 2}, {4000, 3}, {3500, 4}, {3200, 5}, {2900, 6}};
  for (auto const& c : cases) {
    auto const& a = kAWBXToCCTDefault[c.row];
    auto const& b = kAWBXToCCTDefault[c.row + 1];
    double const ref = MiredCCT(c.xq, a.x, a.cct, b.x, b.cct);
    uint32_t const k = d.GetCCTFromColorRatio(c.xq / 256.0f);
    EXPECT_NEAR(k, ref, 1.0) << c.xq;
    EXPECT_NEAR(d.GetColorRatioXFromCCT(k) * 256, c.xq, 1.0) << c.xq;
  }
  EXPECT_FLOAT_EQ(d.GetColorRatioXFromCCT(2000), 5809 / 256.0f);
  EXPECT_FLOAT_EQ(d.GetColorRatioXFromCCT(9000), 2757 / 256.0f);
  EXPECT_FLOAT_EQ(d.GetColorRatioYFromCCT(9000), 4797 / 256.0f);
}

TEST_F(CameraAWBColour, MatrixFromBases) {
  // The reference: E = w C5 + C0 + C1 a/16 + C2 b/16 + C3 a^2/256 + C4 b^2/256,
  // transposed, rows scaled to 4096.
  struct {
    float a, b;
    uint16_t lux;
  } const cases[] = {{16, 16, 100}, {10.8f, 18.7f, 1}, {22.7f, 18.7f, 30}, {5, 25, 20000}};
  for (auto const& c : cases) {
    int32_t ccm[9];
    CAWBAFEWendo::InterpCCMfromBases(c.a, c.b, c.lux, ccm, kAWBCCMStrengthTuningDefault, kAWBCCM2DCoefficientDefault);
    double const w = CAWBAFEWendo::calculateWeightFromTuningTable(
        kAWBCCMStrengthTuningDefault, std::min<uint32_t>(std::max<uint32_t>(c.lux, 5), 100));
    auto const& C = kAWBCCM2DCoefficientDefault;
    double E[9];
    for (int i = 0; i < 9; ++i)
      E[i] = w * C[5][i] + C[0][i] + C[1][i] * c.a / 16 + C[2][i] * c.b / 16 + C[3][i] * c.a * c.a / 256 +
             C[4][i] * c.b * c.b / 256;
    for (int r = 0; r < 3; ++r) {
      double const sum = E[r] + E[3 + r] + E[6 + r];
      int32_t rowSum = 0;
      for (int k = 0; k < 3; ++k) {
        double const ref = std::min(4096 * E[3 * k + r] / sum, 16383.0);
        EXPECT_NEAR(ccm[3 * r + k], ref, 0.51) << c.a << " row " << r;
        rowSum += ccm[3 * r + k];
      }
      if (ccm[3 * r] < 16383 && ccm[3 * r + 1] < 16383 && ccm[3 * r + 2] < 16383) {
        EXPECT_NEAR(rowSum, 4096, 2) << c.a;
      }
    }
  }
  // A large positive element stops at 16383, a very negative one is kept.
  int16_t big[6][9] = {};
  for (int i = 0; i < 9; ++i) big[0][i] = 1;
  big[0][0] = 30000, big[0][3] = -29000;  // row 0 of the output: E[0], E[3], E[6]
  int32_t ccm[9];
  CAWBAFEWendo::InterpCCMfromBases(0, 0, 100, ccm, kAWBCCMStrengthTuningDefault, big);
  EXPECT_EQ(ccm[0], 16383);
  EXPECT_LT(ccm[1], -16383);
}

TEST_F(CameraAWBColour, ColourSpaceConversion) {
  int32_t const unit[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  for (uint32_t cs : {0u, 3u, 0xFFFFFFFFu}) {
    int32_t m[9];
    std::copy(unit, unit + 9, m);
    CAWBAFEWendo::RGBColorSpaceConversion(cs, m);
    EXPECT_TRUE(std::equal(m, m + 9, unit)) << cs;
  }
  int32_t m[9];
  std::copy(unit, unit + 9, m);
  CAWBAFEWendo::RGBColorSpaceConversion(kAWBDisplayP3, m);
  EXPECT_EQ(m[0], 3369);  // 0.822462 x 4096
  EXPECT_EQ(m[1], 727);
  EXPECT_EQ(m[2], 0);
  std::copy(unit, unit + 9, m);
  CAWBAFEWendo::RGBColorSpaceConversion(kAWBRec2020, m);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 4096, 2);
}

TEST_F(CameraAWBColour, DisplayColourOfATemperature) {
  uint16_t rgb[3], ref[3];
  // At scene lux 0 the given temperature is ignored: 4000 K.
  e.mSceneLux[0] = 0;
  e.calculateRGBFromCCT(9000, rgb);
  e.mSceneLux[0] = 100;
  e.calculateRGBFromCCT(4000, ref);
  EXPECT_TRUE(std::equal(rgb, rgb + 3, ref));
  // 1000 K meets the 500-mired clamp: as 2000 K.
  e.calculateRGBFromCCT(1000, rgb);
  e.calculateRGBFromCCT(2000, ref);
  EXPECT_TRUE(std::equal(rgb, rgb + 3, ref));
  EXPECT_EQ(rgb[0], 65535);  // warm light: red the largest
  e.calculateRGBFromCCT(6500, rgb);
  EXPECT_GT(rgb[2], 60000);
  EXPECT_GT(rgb[0], 60000);
}

TEST_F(CameraAWBColour, CalibrationMatrices) {
  awbtest::Configure(e);
  int32_t a[9], b[9];
  e.GetRawRGBtoXYZCCM(10000, a);
  e.GetRawRGBtoXYZCCM(6500, b);
  EXPECT_TRUE(std::equal(a, a + 9, b));
  e.GetRawRGBtoXYZCCM(2000, a);
  e.GetRawRGBtoXYZCCM(2500, b);
  EXPECT_TRUE(std::equal(a, a + 9, b));
  uint32_t k1, k2;
  int32_t m1[9], m2[9];
  e.GetCalibrationMatrix(&k1, &k2, m1, m2);
  EXPECT_EQ(k1, 2800u);
  EXPECT_EQ(k2, 6500u);
  e.GetRawRGBtoXYZCCM(2800, a);
  EXPECT_TRUE(std::equal(a, a + 9, m1));
  // The middle row is luminance: positive in green.
  EXPECT_GT(m2[4], 0);
  // Adaptation between equal whites is the identity.
  float const d65[3] = {0.95047f, 1.0f, 1.08883f}, out[9] = {};
  float adapt[9];
  CAWBAFEWendo::GetAdaptationMatrix(d65, d65, adapt);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(adapt[i], i % 4 == 0 ? 1.0f : 0.0f, 2e-3f) << i;
  (void)out;
}

TEST_F(CameraAWBColour, TuningCurveLookup) {
  sTuningCurvePoint const t = {3, {10, 20, 40}, {0, 256, 128}};
  struct {
    uint32_t v;
    float w;
  } const cases[] = {{0, 0}, {10, 0}, {15, 0.5f}, {20, 1}, {30, 0.75f}, {40, 0.5f}, {1000, 0.5f}};
  for (auto const& c : cases) EXPECT_FLOAT_EQ(CAWBAFEWendo::calculateWeightFromTuningTable(t, c.v), c.w) << c.v;
}

// A colour may enter the way to its bin at any state: gains, (R, G, B),
// (R, Y, B), the logs or the rotated chroma; each lands where the colour
// it stands for lands. Gains with a 0 and states past the last give
// nothing, and a 0 gain is reported from debug level 10.
TEST_F(CameraAWBColour, EveryStateOfTheBinWayAgrees) {
  awbtest::Configure(e);
  awbtest::sRGB const c = awbtest::ColourAt(21.0f, 18.7f);
  float const rgb[3] = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
  float x1 = 0, y1 = 0;
  e.GetBinIndices(&x1, &y1, rgb, kAWBStatRGB);
  EXPECT_NEAR(x1, 21.0f, 0.5);
  EXPECT_NEAR(y1, 18.7f, 1.0);
  float const w = static_cast<float>(awbtest::kWR + awbtest::kWG + awbtest::kWB);
  float const lum = std::min(static_cast<float>(awbtest::kWR * rgb[0] + awbtest::kWG * rgb[1] + awbtest::kWB * rgb[2]) / w, 255.0f);
  float const ryb[3] = {rgb[0], lum, rgb[2]};
  float const logs[3] = {CAWBAFEWendo::Log2Interp(rgb[0]), CAWBAFEWendo::Log2Interp(lum),
                         CAWBAFEWendo::Log2Interp(rgb[2])};
  float const gains[3] = {2.0f, 1.0f, 1.6f};  // the grey (100, 200, 125)
  float const greyOfGains[3] = {100, 200, 125};
  struct Case {
    char const* what;
    float const* in;
    eAWBStatState state;
    float const* same;  // lands where this (R, G, B) does
  } const cases[] = {
      {"(R, Y, B)", ryb, kAWBStatRYB, rgb},
      {"logs", logs, kAWBStatLogs, rgb},
      {"gains", gains, kAWBStatWBGain, greyOfGains},
  };
  for (Case const& k : cases) {
    float x = -100, y = -100, rx = 0, ry = 0;
    e.GetBinIndices(&x, &y, k.in, k.state);
    e.GetBinIndices(&rx, &ry, k.same, kAWBStatRGB);
    EXPECT_FLOAT_EQ(x, rx) << k.what;
    EXPECT_FLOAT_EQ(y, ry) << k.what;
  }
  // The chroma's last step is a scale and a shift of each axis.
  float const s = e.mColorHistConfig.lumaThreshold[0] > 256 ? 256.0f : 1.0f;
  double const bx = e.mColorHistConfig.zoomPan1 ? e.mColorHistConfig.zoomPan1 : 1;
  double const by = e.mColorHistConfig.zoomPan3 ? e.mColorHistConfig.zoomPan3 : 1;
  float const uv0[3] = {0, 0, 0}, uv1[3] = {8, -4, 0};
  float x0, y0, xu, yu;
  e.GetBinIndices(&x0, &y0, uv0, kAWBStatUV);
  e.GetBinIndices(&xu, &yu, uv1, kAWBStatUV);
  EXPECT_NEAR(xu - x0, bx / 65536 * s * 8, 1e-3);
  EXPECT_NEAR(yu - y0, by / 65536 * s * -4, 1e-3);

  yomble::testing::CaptureLogger();
  float const zeros[3][3] = {{0, 1, 1.2f}, {1.5f, 0, 1.2f}, {1.5f, 1, 0}};
  for (int level : {0, 10}) {
    yomble::testing::Clear();
    e.DbgLevelSet(level);
    float x = -100, y = -100;
    for (auto const& zero : zeros) e.GetBinIndices(&x, &y, zero, kAWBStatWBGain);
    e.GetBinIndices(&x, &y, rgb, static_cast<eAWBStatState>(5));
    EXPECT_EQ(x, -100) << level;
    EXPECT_EQ(y, -100) << level;
    std::string const log = yomble::testing::Snapshot();
    EXPECT_EQ(log.find("ERR: ./tovraisp/drivers/Algorithm/3A/CAWBAFE:") != std::string::npos &&
                  log.find("CAWBAFEH9::calculateC1C2FromWBGain: input WBGain = 1.500000 0.000000 1.200000 \n") !=
                      std::string::npos,
              level == 10)
        << level << log;
  }
}

TEST_F(CameraAWBColour, BinsAndRatiosAgree) {
  awbtest::Configure(e);
  struct {
    float x, y;
  } const cases[] = {{21.0f, 18.7f}, {10.8f, 18.7f}, {16.0f, 10.0f}};
  for (auto const& c : cases) {
    awbtest::sRGB const rgb = awbtest::ColourAt(c.x, c.y);
    float x, y;
    e.ColorToBin(static_cast<float>(rgb.r), static_cast<float>(rgb.g), static_cast<float>(rgb.b), &x, &y);
    // Each log is within half a unit of 32 log2: x (a / 2) within 0.5,
    // y (c) within 1.
    EXPECT_NEAR(x, c.x, 0.5) << c.x;
    EXPECT_NEAR(y, c.y, 1.0) << c.y;
    float rr, rb;
    e.BinToRatios(c.x, c.y, &rr, &rb);
    double const lum = (awbtest::kWR * rgb.r + awbtest::kWG * rgb.g + awbtest::kWB * rgb.b) /
                       (awbtest::kWR + awbtest::kWG + awbtest::kWB);
    EXPECT_NEAR(rr, rgb.r / lum, 1e-3);
    EXPECT_NEAR(rb, rgb.b / lum, 1e-3);
  }
}

}  // namespace

// The colour matrix's skin desaturation factor: 1.0 without a skin colour
// from the face assist; with one, 1 - wA x wB x wC x strength, wA of the
// lux (1500: 0, 3000: 0.5, 6400 on: 1), wB of the skin colour's projection's
// distance from the current white point's x (below 1 bin 0.5, 2 bins 0.70,
// 4 bins on 1) and wC of the skin confidence (0: 0, 0.25: 0.5, 0.5 on: 1).
TEST_F(CameraAWBColour, SkinDesaturationFactorWeighsLuxDistanceAndConfidence) {
  struct Case {
    char const* name;
    uint32_t state;
    uint16_t lux;
    float distance, confidence, strength;
    float factor;
  } const cases[] = {
      {"no skin colour", 1, 6400, 6.0f, 1.0f, 1.0f, 1.0f},
      {"all weights full", 0, 6400, 6.0f, 0.5f, 0.5f, 0.5f},
      {"full strength", 0, 20000, 4.0f, 1.0f, 1.0f, 0.0f},
      {"dim: no desaturation", 0, 1500, 6.0f, 1.0f, 1.0f, 1.0f},
      {"halfway lux, near, low confidence", 0, 3000, 0.0f, 0.25f, 1.0f, 1.0f - 0.5f * 0.5f * 0.5f},
      {"two bins away", 0, 6400, 2.0f, 1.0f, 1.0f, 1.0f - 180.0f / 256.0f},
      {"no confidence", 0, 6400, 6.0f, 0.0f, 1.0f, 1.0f},
      {"no strength", 0, 6400, 6.0f, 1.0f, 0.0f, 1.0f},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CAWBAFEWendo d("AWB00Dev", nullptr);
    // The skin colour is projected, not the white point it maps to.
    d.mFace.state = c.state, d.mFace.skinX = 12.0f, d.mFace.skinY = 14.0f, d.mFace.confidence = c.confidence;
    d.mFace.x = 25.0f, d.mFace.y = 3.0f;
    float xMin = 1.0f, x = d.mFace.skinX, y = d.mFace.skinY;
    float const p = d.ComputeProjection(c.lux, &xMin, &x, &y, d.mProjPoints);
    d.mCurrentWP.x = p - c.distance;
    EXPECT_NEAR(d.calculateCCMDesatFactorForSkin(c.strength, c.lux, d.mProjPoints), c.factor, 1e-5);
  }
}
