// The flash white-point projection: the three-point curves, the LED types'
// configurations, the ellipse with and without the module's calibration,
// the host's configuration record, and a main-flash projection against a
// reference worked by hand (identity matrices, an axis-aligned ellipse):
// the gains blended by the weight (0.9), the CCM by at most 0.4, the gains
// limited to 2048..65535, the flash-matched frame's gains kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "camera/awb_engine.h"
#include "camera/awb_flash.h"

namespace {

using P = CDualLEDsWhitePointProjector;
using C = sDualLEDsWhitePointProjectionConfig;

TEST(CameraAWBFlash, ThreePointCurves) {
  float const c[6] = {0.2f, 1, 0.5f, 0.5f, 1, 0.25f};
  struct {
    float v, want;
  } const cases[] = {{0, 1}, {0.2f, 1}, {0.35f, 0.75f}, {0.5f, 0.5f}, {0.75f, 0.375f}, {1, 0.25f}, {3, 0.25f}};
  for (auto const& k : cases) EXPECT_NEAR(P::Curve(c, k.v), k.want, 1e-6) << k.v;
  // Equal x: the segment's second y; results clamped to 0..1.
  float const step[6] = {0, 0.3f, 0, 0.7f, 0, 2};
  EXPECT_NEAR(P::Curve(step, -1), 0.7f, 1e-6);
  EXPECT_NEAR(P::Curve(step, 1), 1, 1e-6);
}

TEST(CameraAWBFlash, TheLEDTypeChoosesTheConfiguration) {
  P p;
  EXPECT_EQ(p.Config(), P::BuiltIn(2));  // deep red at construction
  struct {
    uint32_t type;
    uint32_t keeps;  // the built-in in use afterwards
  } const cases[] = {{0, 0}, {1, 0}, {2, 2}, {4, 2}, {5, 2}, {8, 2}, {12, 2}, {3, 3}, {6, 6}, {7, 7}, {9, 7}};
  for (auto const& k : cases) {
    if (k.type == 4) p.ParamInit(1, 0, 2, nullptr, nullptr);
    p.ParamInit(1, 0, k.type, nullptr, nullptr);
    EXPECT_EQ(p.Config(), P::BuiltIn(k.keeps)) << k.type;
  }
  EXPECT_EQ(P::BuiltIn(0)->blendCCM, 0);
  EXPECT_EQ(P::BuiltIn(7)->allRatios, 1);
  // The constant terms of the centre and the rotation.
  p.ParamInit(1, 0.5f, 7, nullptr, nullptr);
  EXPECT_NEAR(p.centreX, 0.3481f, 1e-6);
  EXPECT_NEAR(p.centreY, 0.3748f, 1e-6);
  EXPECT_NEAR(p.cosine, 0.8855f, 1e-6);
  // A valid calibration: the centre between the LEDs' points, the axes a
  // quarter (at least 0.01).
  sAWBLEDCalibration cal{0, 1, {}, {0.5f, 0.6f, 1.8f, 0.9f}};
  p.ParamInit(1, 0.25f, 7, &cal, nullptr);
  EXPECT_NEAR(p.a, 0.01f, 1e-7);
  EXPECT_NEAR(p.b, 0.01f, 1e-7);  // 0.01799 / 4 is below the floor
  EXPECT_NE(p.centreX, 0.3481f);
  // A calibration with a zero or non-finite value is not used.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    sAWBLEDCalibration c2 = cal;
    c2.c[2] = bad;
    p.ParamInit(1, 0.25f, 7, &c2, nullptr);
    EXPECT_NEAR(p.centreX, 0.3481f, 1e-6) << bad;
    EXPECT_NEAR(p.a, 0.004644f, 1e-7) << bad;
  }
}

// The host's record of a configuration with identity matrices, an
// axis-aligned ellipse of semi-axes 0.02 round (0.3, 1/3), flat curves,
// the LED CCM's k0 terms and the CCM blend on.
std::vector<uint8_t> Record(float scaleOfRatio = 1) {
  std::vector<uint8_t> r(sAWBFlashProjectionRecord::kBytes, 0);
  int32_t w[84] = {};
  auto q16 = [](double v) { return static_cast<int32_t>(std::lround(v * 65536)); };
  for (unsigned i = 0; i < 3; ++i) w[4 * i] = w[9 + 4 * i] = q16(1);
  float const k0[6] = {1.2f, -0.1f, -0.1f, -0.1f, -0.1f, 1.2f};
  for (unsigned k = 0; k < 6; ++k) w[18 + 5 * k] = q16(k0[k]);
  // Power 0 (the last six words): centre x, centre y, a, b, cosine, sine.
  double const constant[6] = {0.3, 1.0 / 3, 0.02, 0.02, 1, 0};
  for (unsigned p = 0; p < 6; ++p) w[48 + 30 + p] = q16(constant[p]);
  std::memcpy(r.data(), w, sizeof w);
  for (unsigned k = 0; k < 4; ++k) {
    uint8_t* b = r.data() + 336 + 26 * k;
    b[0] = 3;
    int16_t x[6] = {0, 8192, 16384}, y[6];
    int16_t const level = static_cast<int16_t>(k == 0 ? 16384 * scaleOfRatio : 16384);
    for (int16_t& v : y) v = level;
    std::memcpy(b + 2, x, sizeof x);
    std::memcpy(b + 14, y, sizeof y);
  }
  r[441] = 1;
  return r;
}

TEST(CameraAWBFlash, TheHostsRecordIsConverted) {
  CAWBAFEWendo e("AWB00Dev", nullptr);
  std::vector<uint8_t> r = Record(0.5f);
  r[440] = 7;
  e.SetFlashProjectionConfig(r.data());
  C const& c = e.FlashProjectionConfig();
  EXPECT_FLOAT_EQ(c.v[C::kA + 4], 1);
  EXPECT_NEAR(c.v[C::kTerms], 1.2f, 1e-4);
  EXPECT_NEAR(c.v[C::kPoly + 5], 0.3f, 1e-4);       // centre x, its constant
  EXPECT_NEAR(c.v[C::kPoly + 6 * 2 + 5], 0.02f, 1e-4);  // a
  EXPECT_FLOAT_EQ(c.v[C::kRatio + 3], 0.5f);
  EXPECT_FLOAT_EQ(c.v[C::kDistance + 2], 0.5f);
  EXPECT_EQ(c.allRatios, 1);
  EXPECT_EQ(c.blendCCM, 1);
  // A curve of one point keeps the points beyond it.
  r[336 + 26] = 1;
  int16_t const x0 = 4096;
  std::memcpy(r.data() + 336 + 26 + 2, &x0, 2);
  e.SetFlashProjectionConfig(r.data());
  EXPECT_FLOAT_EQ(c.v[C::kDistance], 0.25f);
  EXPECT_FLOAT_EQ(c.v[C::kDistance + 2], 0.5f);
}

// A reset puts back the built-in flash configuration and colour matching
// model: the host's record and model no longer steer the flash blend or
// the matched gains.
TEST(CameraAWBFlash, AResetReturnsToTheBuiltInConfigurationAndModel) {
  CAWBAFEWendo fresh("AWB00Dev", nullptr), e("AWB01Dev", nullptr);
  std::vector<uint8_t> const r = Record();
  e.SetFlashProjectionConfig(r.data());
  sAWBMatchingModel m = CAWBAFEWendo::kDefaultMatchingModel;
  m.count = 1, m.entries[0] = {74049, 32768, 98304};
  ASSERT_EQ(e.SetSlaveCameraColorMatchingModel(&m), 0u);
  auto blend = [](CAWBAFEWendo& x) {
    for (uint32_t& g : x.mWBGain) g = 4096;
    for (unsigned i = 0; i < 9; ++i) x.mCCM[i] = i % 4 == 0 ? 4096 : 0;
    x.mFlashParam[0] = x.mFlashParam[1] = x.mFlashParam[2] = 100;
    x.ProjectFlashWP(0.9f, 0, 9, sAWBLEDCalibration{});
    return std::vector<uint32_t>(x.mWBGain, x.mWBGain + 3);
  };
  auto matched = [](CAWBAFEWendo const& x) {
    uint32_t const g[3] = {4096, 4096, 4096};
    float out[3] = {0, 0, 0};
    x.calculateSlaveCameraWBGain(g, out, 74049);
    return std::vector<float>(out, out + 3);
  };
  // Without a host record the built-in configuration moves the gains.
  EXPECT_NE(blend(fresh), (std::vector<uint32_t>{4096, 4096, 4096}));
  ASSERT_NE(blend(e), blend(fresh));
  ASSERT_NE(matched(e), matched(fresh));
  e.InitialReset(true);
  EXPECT_EQ(blend(e), blend(fresh));
  EXPECT_EQ(matched(e), matched(fresh));
  EXPECT_EQ(e.SlaveCameraColorMatchingModel().count, 2u);
}

// The reference: the illuminant (1, 1, 1) at (1/3, 1/3), outside the
// ellipse, clamped to its vertex (0.31, 1/3); weight 0.9.
TEST(CameraAWBFlash, AMainFlashFrameIsBlendedAsTheReferenceSays) {
  CAWBAFEWendo e("AWB00Dev", nullptr);
  std::vector<uint8_t> const r = Record();
  e.SetFlashProjectionConfig(r.data());
  auto reset = [&] {
    for (uint32_t& g : e.mWBGain) g = 4096;
    for (unsigned i = 0; i < 9; ++i) e.mCCM[i] = i % 4 == 0 ? 4096 : 0;
  };
  reset();
  e.mFlashParam[0] = e.mFlashParam[1] = e.mFlashParam[2] = 100;
  e.ProjectFlashWP(0.9f, 0, 9, sAWBLEDCalibration{});
  EXPECT_NEAR(e.mFlashWeight, 0.9f, 1e-6);
  double const x = 1.0 / 3, xp = 0.31, y = 1.0 / 3;
  double const xb = 0.1 * x + 0.9 * xp;
  EXPECT_NEAR(e.mWBGain[0], 4096 * y / xb, 1.5);
  EXPECT_EQ(e.mWBGain[1], 4096u);
  EXPECT_NEAR(e.mWBGain[2], 4096 * y / (1 - xb - y), 1.5);
  // The CCM by 0.4 only: 0.6 x identity + 0.4 x the LED matrix.
  EXPECT_NEAR(e.mCCM[0], 4096 * (0.6 + 0.4 * 1.2), 1.5);
  EXPECT_NEAR(e.mCCM[1], 4096 * (0.4 * -0.1), 1.5);
  EXPECT_NEAR(e.mCCM[2], 4096 * (0.4 * -0.1), 1.5);
  // The LEDs' own gains: the clamped point.
  EXPECT_NEAR(e.mLEDWPGain[0], 4096 * y / xp, 1.5);
  EXPECT_NEAR(e.mLEDWPGain[2], 4096 * y / (1 - xp - y), 1.5);
  // A frame whose flash was matched keeps its gains and CCM; the LEDs'
  // gains are still written.
  reset();
  e.mLEDWPGain[0] = 0;
  e.mFlashFrameMatched = 1;
  e.ProjectFlashWP(0.9f, 0, 9, sAWBLEDCalibration{});
  EXPECT_EQ(e.mWBGain[0], 4096u);
  EXPECT_EQ(e.mCCM[0], 4096);
  EXPECT_NEAR(e.mLEDWPGain[0], 4096 * y / xp, 1.5);
  e.mFlashFrameMatched = 0;
  // Weights far past 1 push the gains to their limits, never past them.
  for (float scale : {40.0f, -40.0f}) {
    reset();
    e.ProjectFlashWP(scale, 0, 9, sAWBLEDCalibration{});
    for (unsigned k : {0u, 2u}) {
      EXPECT_GE(e.mWBGain[k], 2048u) << scale;
      EXPECT_LE(e.mWBGain[k], 65535u) << scale;
    }
  }
}

// A host matrix that maps every white point to no red (or no blue) gives
// no gains: the frame's and the LEDs' gains stay as they were, not the
// saturated quotient.
TEST(CameraAWBFlash, AMatrixWithoutRedOrBlueLeavesTheGainsAsTheyWere) {
  for (unsigned row : {0u, 2u}) {
    CAWBAFEWendo e("AWB00Dev", nullptr);
    std::vector<uint8_t> r = Record();
    int32_t const zero = 0;
    for (unsigned k = 0; k < 3; ++k) std::memcpy(r.data() + 4 * (9 + 3 * row + k), &zero, 4);
    e.SetFlashProjectionConfig(r.data());
    e.mWBGain[0] = 5000, e.mWBGain[1] = 4096, e.mWBGain[2] = 6000;
    for (unsigned i = 0; i < 9; ++i) e.mCCM[i] = i % 4 == 0 ? 4096 : 0;
    e.mFlashParam[0] = e.mFlashParam[1] = e.mFlashParam[2] = 100;
    e.ProjectFlashWP(0.9f, 0, 9, sAWBLEDCalibration{});
    EXPECT_EQ(e.mWBGain[0], 5000u) << row;
    EXPECT_EQ(e.mWBGain[2], 6000u) << row;
    EXPECT_EQ(e.mLEDWPGain[0], 4096u) << row;
    EXPECT_EQ(e.mLEDWPGain[2], 4096u) << row;
  }
}

TEST(CameraAWBFlash, AnIlluminantInsideTheEllipseIsNotMoved) {
  P p;
  p.ParamInit(2, 0, 2, nullptr, nullptr);
  // The illuminant of gains (2, 1.5) put at the ellipse's centre.
  C const* c = p.Config();
  float raw[3] = {0.5f, 1, 1 / 1.5f}, xyz[3];
  for (unsigned r = 0; r < 3; ++r) xyz[r] = c->v[3 * r] * raw[0] + c->v[3 * r + 1] * raw[1] + c->v[3 * r + 2] * raw[2];
  float const s = xyz[0] + xyz[1] + xyz[2];
  p.centreX = xyz[0] / s, p.centreY = xyz[1] / s;
  float gR = 2, gB = 1.5f, ledR = 0, ledB = 0, w = -1;
  float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Brightness ratio q = 1: the deep red curve gives 0.25, the distance 0
  // its first y (1).
  p.WhitePointProject(100, 100, 100, 0, 0, 0, &gR, &gB, &ledR, &ledB, ccm, &w);
  EXPECT_NEAR(w, 2 * 0.25f, 1e-5);
  EXPECT_NEAR(gR, 2, 1e-3);
  EXPECT_NEAR(gB, 1.5f, 1e-3);
  EXPECT_NEAR(ledR, 2, 1e-3);
  EXPECT_NEAR(ledB, 1.5f, 1e-3);
}

}  // namespace
