// The distortion maths: correction tables worked by hand, the zero and
// saturating cases, the radius limits, the extrinsic matrix against
// single-axis rotations, the fixed windows by board and aspect, the pair-0
// window for the identity extrinsic, its de-noise, the zoom crop, and the
// channel map.
#include "camera/distortion_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "target/arith.h"

namespace {

sDistLens Lens() {
  sDistLens l{};
  l.cx = 2016;
  l.cy = 1512;
  l.sensorWidth = 4032;
  l.sensorHeight = 3024;
  l.scale = 1.0;
  l.pixelSize = 0.0014;
  l.maxCalRadius = 2.5;  // 1785.71 px
  l.radiusLimit = 4080;
  return l;
}

TEST(DistortionTable, EntriesWorkedByHand) {
  sDistLens l = Lens();
  l.coefficients[1] = -0.1;
  l.coefficients[2] = 0.001;
  int16_t t[kDistTableEntries];
  uint32_t maxR = 0;
  EXPECT_EQ(DistComputeGdcTable(l, t, &maxR), 0u);
  EXPECT_EQ(maxR, 2520u);  // from (2016, 1512) to (4032, 3024): 2519.9
  // Entry 50: rho = 50 * 16 = 800 px = 1.12 mm, u = 1.2544,
  // d = -0.12544 + 0.001 * 1.2544^2 = -0.123866 %, 800 * (1 / (1 - 0.00123866) - 1) * 256 = 253.99.
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[50], 254);
  EXPECT_EQ(t[100], 1961);   // 1600 px: u = 5.0176, d = -0.47658
  EXPECT_EQ(t[111], 2652);   // 1776 px
  EXPECT_EQ(t[112], 2694);   // capped at the calibrated radius 2.5 mm = 1785.71 px, u = 6.25
  EXPECT_EQ(t[255], 2694);

  // All coefficients zero: an all-zero table.
  sDistLens const z = Lens();
  EXPECT_EQ(DistComputeGdcTable(z, t, nullptr), 0u);
  for (int16_t e : t) ASSERT_EQ(e, 0);
}

TEST(DistortionTable, ZeroDenominatorsAndSaturation) {
  // c0 = -100: d / 100 + 1 = 0 for every entry: 0, counted.
  sDistLens l = Lens();
  l.coefficients[0] = -100;
  int16_t t[kDistTableEntries];
  EXPECT_EQ(DistComputeGdcTable(l, t, nullptr), kDistTableEntries);
  for (int16_t e : t) ASSERT_EQ(e, 0);
  // A strong barrel saturates at the i16 limit instead of wrapping.
  sDistLens s = Lens();
  s.maxCalRadius = 3.0;
  s.coefficients[1] = -1.5;
  s.coefficients[2] = 0.02;
  EXPECT_EQ(DistComputeGdcTable(s, t, nullptr), 0u);
  EXPECT_EQ(t[100], 30938);  // 1600 px, in range
  EXPECT_EQ(t[255], 32767);  // 73956 saturated
  // A pixel size of 0 gives no radius at all rather than a division by 0.
  sDistLens p = Lens();
  p.pixelSize = 0;
  p.coefficients[1] = -0.1;
  EXPECT_EQ(DistComputeGdcTable(p, t, nullptr), 0u);
  EXPECT_EQ(t[200], 0);
}

TEST(DistortionTable, RadiusLimits) {
  struct Case {
    double half, limit;
  } const cases[] = {{500, 1020}, {1019.9, 1020}, {1020, 2040}, {2039, 2040}, {2040, 4080}, {4080, 4080}, {4081, 0}};
  for (Case const& c : cases) EXPECT_EQ(DistRadiusLimit(c.half), c.limit) << c.half;
}

TEST(DistortionExtrinsic, MatrixComposesZYX) {
  double const t[3] = {1, 2, 3};
  double m[12];
  double const a[3] = {90, 0, 0};
  DistCalcExtrinsicMatrix(t, a, m);
  // Rx(90): y -> z, z -> -y; the translation rotated with it.
  EXPECT_NEAR(m[5], 0, 1e-6);
  EXPECT_NEAR(m[6], -1, 1e-6);
  EXPECT_NEAR(m[9], 1, 1e-6);
  EXPECT_NEAR(m[3], 1, 1e-6);
  EXPECT_NEAR(m[7], -3, 1e-6);
  EXPECT_NEAR(m[11], 2, 1e-6);
  double const b[3] = {0, 0, 90};
  DistCalcExtrinsicMatrix(t, b, m);
  EXPECT_NEAR(m[1], -1, 1e-6);  // Rz(90): x -> y
  EXPECT_NEAR(m[4], 1, 1e-6);
  double c[12], back[12];
  DistCameraAxisMatrix(m, c);
  EXPECT_NEAR(c[1], -1, 1e-6);  // S R S keeps the rotation about z
  EXPECT_NEAR(c[3], 2, 1e-6);   // S R t: x negated
  DistCameraAxisMatrix(c, back);
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(back[i], m[i]);
}

TEST(DistortionWindows, FixedWindowsByBoardAndAspect) {
  struct Case {
    uint32_t board, pair;
    double aspect;
    int status;
    uint32_t w0, h0, w1, h1;
  } const cases[] = {
      {0x2C, 0, 1.333, 0, 640, 512, 640, 480},  {0xE0, 0, 1.4, 0, 640, 512, 640, 480},
      {0xB5, 0, 1.78, 0, 640, 400, 640, 360},   {0x52, 0, 1.333, 0, 672, 480, 640, 480},
      {0xC3, 0, 1.78, 0, 672, 360, 640, 360},   {0xAC, 1, 1.333, 0, 1224, 936, 1152, 864},
      {0xAF, 1, 1.78, 0, 1224, 720, 1152, 648}, {0xAD, 0, 1.333, 0, 672, 480, 640, 480},
      {0x01, 0, 1.333, -1, 1, 2, 3, 4},  // unsupported board: left as it was
  };
  for (Case const& c : cases) {
    sDistWindows w{{1, 3}, {2, 4}};
    EXPECT_EQ(DistFixedWindows(c.board, c.pair, c.aspect, &w), c.status) << c.board;
    EXPECT_EQ(w.width[0], c.w0) << c.board;
    EXPECT_EQ(w.height[0], c.h0) << c.board;
    EXPECT_EQ(w.width[1], c.w1) << c.board;
    EXPECT_EQ(w.height[1], c.h1) << c.board;
  }
  sDistRect const r = DistCentredWindow(640, 512, 4032, 3024);
  EXPECT_EQ(r.x, 1696);
  EXPECT_EQ(r.y, 1256);
  EXPECT_EQ(r.width, 640);
}

class PairZero : public ::testing::Test {
 protected:
  // Identity rotation, no translation, equal focal lengths and centres.
  float M[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  sDistCamera src{3000, 2016, 1512, 4032, 3024};
  sDistCamera dst{3000, 2016, 1512, 4032, 3024};
  sDistWindows windows{{640, 640}, {512, 480}};
  sDistRoiState state{true, 0};
};

TEST_F(PairZero, IdentityExtrinsicCentresTheWindow) {
  sDistRect out{}, srcOut{};
  CalcDstROINew2(M, src, dst, 4032, 3024, 1000, 1000, windows, &state, &out, &srcOut);
  // Fitted area 4032 x 3024 (4:3 already); width round(4031 * 639 / 639) = 4031,
  // height round(3023 * 511 / 479) = round(3224.96) = 3225; y0 = floor(1512 - 1612.5) = -101,
  // y1 = floor(1512 + 1612.5) = 3124.
  EXPECT_EQ(out.width, 4032);   // x1 - x0 + 1 with x0 = floor(2016 - 2015.5), x1 = floor(2016 + 2015.5)
  EXPECT_EQ(out.x, 0);
  double const centreX = out.x + (out.width - 1) / 2.0, centreY = out.y + (out.height - 1) / 2.0;
  EXPECT_NEAR(centreX, (4032 + 1) / 2, 0.5);
  EXPECT_NEAR(centreY, (3024 + 1) / 2, 0.5);
  EXPECT_EQ(out.height, 3226);
  EXPECT_EQ(srcOut.x, 0);
  EXPECT_EQ(srcOut.width, 4032);
  EXPECT_EQ(srcOut.height, 3024);
  // A translated lens 1 moves the window by f * t / depth.
  float T[12] = {1, 0, 0, 30, 0, 1, 0, 0, 0, 0, 1, 0};
  sDistRoiState fresh{true, 0};
  sDistRect moved{};
  CalcDstROINew2(T, src, dst, 4032, 3024, 1000, 1000, windows, &fresh, &moved, nullptr);
  EXPECT_EQ(moved.x - out.x, 90);  // 3000 * 30 / 1000
}

TEST_F(PairZero, StartRowDenoise) {
  struct Step {
    float ty;  // translation in y, mm: moves the start row by 3 px per mm
    int32_t wantDelta;
  } const steps[] = {{0, 0}, {0.5f, 0}, {0.0f, 0}, {-0.6f, 0}, {5.0f / 3, 3}};
  sDistRect out{};
  CalcDstROINew2(M, src, dst, 4032, 3024, 1000, 1000, windows, &state, &out, nullptr);
  int32_t const base = out.y;
  state.lastRow = base;
  for (Step const& s : steps) {
    float T[12] = {1, 0, 0, 0, 0, 1, 0, s.ty, 0, 0, 1, 0};
    int32_t const before = state.lastRow;
    CalcDstROINew2(T, src, dst, 4032, 3024, 1000, 1000, windows, &state, &out, nullptr);
    EXPECT_EQ(out.y - before, s.wantDelta) << s.ty;
  }
  // De-noise off follows every move, small ones too.
  ASSERT_EQ(state.lastRow, base + 3);
  state.denoise = false;
  float T[12] = {1, 0, 0, 0, 0, 1, 0, 5.0f / 3 + 1.0f / 3, 0, 0, 1, 0};  // 6 px: 1 px past the last row
  CalcDstROINew2(T, src, dst, 4032, 3024, 1000, 1000, windows, &state, &out, nullptr);
  EXPECT_EQ(out.y, base + 6);
  EXPECT_EQ(state.lastRow, base + 6);
}

TEST(DistortionWindows, ZoomCrop) {
  sDistWindows const w{{672, 640}, {480, 480}};
  sDistRect src{}, out{};
  sDistRect const zoom{100, 50, 1280, 960};
  DistAdjustCropForZoom(&src, &out, zoom, w, 3000, 3000, 2016, 1512);
  EXPECT_EQ(src.width, 1280);
  // a = 0.5, b = 0.5, Z = 0.5: half sizes (1344 - 1) / 2 and (960 - 1) / 2.
  EXPECT_EQ(out.x, int32_t(std::round(2016 - 671.5)));
  EXPECT_EQ(out.width, int32_t(std::round(2016 + 671.5)) - int32_t(std::round(2016 - 671.5)));
  EXPECT_EQ(out.y, int32_t(std::round(1512 - 479.5)));
  // No window: nothing written, -1.
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    char const* what;
    sDistRect zoom;
    double focal0, focal1, cx;
  } const none[] = {
      {"empty zoom", {0, 0, 0, 960}, 3000, 3000, 2016},
      {"lens-1 focal length 0", zoom, 3000, 0, 2016},
      {"window wider than any sensor", zoom, 1e-9, 3000, 2016},
      {"centre far outside", zoom, 3000, 3000, 2e8},
      {"centre not a number", zoom, 3000, 3000, nan},
  };
  for (Case const& c : none) {
    sDistRect s0{1, 2, 3, 4}, o0{5, 6, 7, 8};
    EXPECT_EQ(DistAdjustCropForZoom(&s0, &o0, c.zoom, w, c.focal0, c.focal1, c.cx, 1512), -1) << c.what;
    EXPECT_EQ(s0.x, 1) << c.what;
    EXPECT_EQ(s0.width, 3) << c.what;
    EXPECT_EQ(o0.x, 5) << c.what;
    EXPECT_EQ(o0.height, 8) << c.what;
  }
}

TEST(DistortionWindows, SaturatedIntegers) {
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int32_t want;
  } const cases[] = {
      {2.9, 2},          {-2.9, -2},       {2147483646.5, 2147483646}, {2147483647.0, INT32_MAX},
      {1e300, INT32_MAX}, {inf, INT32_MAX}, {-2147483648.0, INT32_MIN}, {-inf, INT32_MIN},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (Case const& c : cases) EXPECT_EQ(target::SatCast<int32_t>(c.v), c.want) << c.v;
}

TEST(DistortionPosture, ShiftsWorkedByHand) {
  double x = 9, y = 9;
  // At the calibration posture nothing moves.
  double const upright[3] = {-1, 0, 0}, flat[3] = {0, 0, 1};
  DistPostureCorrection(0, 0xC300, upright, 0.0014, false, &x, &y);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
  DistPostureCorrection(1, 0xC300, flat, 0.001, true, &x, &y);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, 0, 1e-12);
  // Gravity (0, -1, 0), lens 0: az = -pi/2, el = 0, psi = (0, 1, 0, 0, -1, -1, 0):
  // (4.864801, 0.240303) against the upright reference (0, 2.510263), / 1.4.
  double const side[3] = {0, -1, 0};
  DistPostureCorrection(0, 0xC300, side, 0.0014, false, &x, &y);
  EXPECT_NEAR(x, 4.864801 / 1.4, 1e-9);
  EXPECT_NEAR(y, (0.240303 - 2.510263) / 1.4, 1e-9);
  // Version 0xC400 lying flat (el = pi/2, az = 0): phi = (1, 1, 0, pi/2, 0, 0, 0).
  double const k = 2.24 * 2.5047438;
  DistPostureCorrection(0, 0xC400, flat, 0.0014, false, &x, &y);
  EXPECT_NEAR(x, -((-2.3899 - 0.2925 * 1.5707963267948966) - 0.13094 * k), 1e-6);
  EXPECT_NEAR(y, -((-5.50351 - 3.34399 - 0.36738 * 1.5707963267948966) - 0.60667 * k), 1e-6);
  DistPostureCorrection(1, 0xC400, flat, 0.0014, false, &x, &y);
  EXPECT_NEAR(x, ((2.59675 - 0.825) - 0.13094 * k / 1.22 * 0.969697) / -1.6, 1e-6);
}

TEST(DistortionPairOne, MappingThroughThePlane) {
  double const identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  double const n[3] = {0, 0, 1};
  double x = 0, y = 0;
  // Same lenses, no offset: a point maps to itself.
  ASSERT_EQ(ApplyHomgraphyBetweenCams(identity, 1000, n, 2500, 1200, 2016, 1512, 4.2, 0.0014, 2016, 1512, 4.2,
                                      0.0014, &x, &y), 0);
  EXPECT_NEAR(x, 2500, 1e-6);
  EXPECT_NEAR(y, 1200, 1e-6);
  // Lens 1 10 mm along x (camera axes: the matrix holds -10): the plane at
  // 1 m appears shifted by f t / d = 3000 px * 10 / 1000.
  double shifted[12] = {1, 0, 0, -10, 0, 1, 0, 0, 0, 0, 1, 0};
  ASSERT_EQ(ApplyHomgraphyBetweenCams(shifted, 1000, n, 2016, 1512, 2016, 1512, 4.2, 0.0014, 2016, 1512, 4.2,
                                      0.0014, &x, &y), 0);
  EXPECT_NEAR(x, 2016 + 30, 1e-6);
  EXPECT_NEAR(y, 1512, 1e-6);
  // A ray parallel to the plane, a zero normal or focal length: refused, out unchanged.
  double const sideways[3] = {1, 0, 0};
  double ox = 7, oy = 7;
  EXPECT_EQ(ApplyHomgraphyBetweenCams(identity, 1000, sideways, 2016, 1512, 2016, 1512, 4.2, 0.0014, 2016, 1512,
                                      4.2, 0.0014, &ox, &oy), -1);
  double const zero[3] = {0, 0, 0};
  EXPECT_EQ(ApplyHomgraphyBetweenCams(identity, 1000, zero, 1, 1, 0, 0, 4.2, 0.0014, 0, 0, 4.2, 0.0014, &ox, &oy),
            -1);
  EXPECT_EQ(ApplyHomgraphyBetweenCams(identity, 1000, n, 1, 1, 0, 0, 0, 0.0014, 0, 0, 4.2, 0.0014, &ox, &oy), -1);
  EXPECT_EQ(ox, 7);
}

TEST(DistortionChannels, ChannelsToCameras) {
  uint32_t const want[] = {0, 1, 0x7FFFFFFF, 0x7FFFFFFF, 2, 3, 0x7FFFFFFF, 0x7FFFFFFF};
  for (uint32_t ch = 0; ch < 8; ++ch) EXPECT_EQ(DistChannelToCamera(ch), want[ch]) << ch;
  EXPECT_EQ(DistChannelToCamera(0xFFFFFFFFu), 0x7FFFFFFFu);
}

}  // namespace
