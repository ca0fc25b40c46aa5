// The stabilisation maths against references the test computes its own way:
// rotation matrices from axis and angle (Rodrigues), products of matrices,
// axis-angle decompositions, Euler angles from single-axis rotations, a
// hand-computed controller step and a bisection for the perspective blend.
#include "camera/stabilisation_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Mat {
  double m[9];
};

// The active rotation by `angle` about the unit axis (ax, ay, az).
Mat Rodrigues(double ax, double ay, double az, double angle) {
  double const c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  return {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s, ay * ax * k + az * s, c + ay * ay * k,
           ay * az * k - ax * s, az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
}
Mat Mul(Mat const& a, Mat const& b) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i * 3 + j] += a.m[i * 3 + k] * b.m[k * 3 + j];
  return r;
}
Mat Transpose(Mat const& a) {
  Mat r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i * 3 + j] = a.m[j * 3 + i];
  return r;
}
_sQuaternion AxisAngle(double ax, double ay, double az, double angle) {
  double const n = std::sqrt(ax * ax + ay * ay + az * az), s = std::sin(angle / 2);
  return {std::cos(angle / 2), ax / n * s, ay / n * s, az / n * s};
}
// The angle and unit axis of a rotation quaternion (w taken >= 0).
void ToAxisAngle(_sQuaternion q, double& angle, double axis[3]) {
  if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
  double const s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  angle = 2 * std::atan2(s, q.w);
  axis[0] = s > 0 ? q.x / s : 0;
  axis[1] = s > 0 ? q.y / s : 0;
  axis[2] = s > 0 ? q.z / s : 0;
}
void ExpectMat(double const* got, Mat const& want, double tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want.m[i], tol) << "element " << i;
}
// The same rotation (q and -q alike).
void ExpectSameRotation(_sQuaternion a, _sQuaternion b, double tol) {
  double const dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  EXPECT_NEAR(std::fabs(dot), 1.0, tol) << a.w << " " << a.x << " " << a.y << " " << a.z << " vs " << b.w << " "
                                        << b.x << " " << b.y << " " << b.z;
}

struct Rotation {
  double ax, ay, az, angle;
};
Rotation const kRotations[] = {{1, 0, 0, 0.3}, {0, 1, 0, -1.1}, {0, 0, 1, 2.5}, {1, 2, 3, 0.7}, {-2, 0.5, 1, 3.0}};

TEST(StabilisationMath, ProductsAndMatricesAgreeWithAxisAngleRotations) {
  for (Rotation const& ra : kRotations)
    for (Rotation const& rb : kRotations) {
      _sQuaternion const a = AxisAngle(ra.ax, ra.ay, ra.az, ra.angle), b = AxisAngle(rb.ax, rb.ay, rb.az, rb.angle);
      double na = std::sqrt(ra.ax * ra.ax + ra.ay * ra.ay + ra.az * ra.az);
      double nb = std::sqrt(rb.ax * rb.ax + rb.ay * rb.ay + rb.az * rb.az);
      Mat const Ra = Rodrigues(ra.ax / na, ra.ay / na, ra.az / na, ra.angle);
      Mat const Rb = Rodrigues(rb.ax / nb, rb.ay / nb, rb.az / nb, rb.angle);
      double m[9];
      // The matrix is the transpose of the active rotation (it maps world
      // vectors into the rotated frame).
      GVSRotationMatrixFromQuaternion(m, a);
      ExpectMat(m, Transpose(Ra), 1e-6);
      GVSRotationMatrixFromQuaternion(m, GVSMultiplyQuaternions(a, b));
      ExpectMat(m, Transpose(Mul(Ra, Rb)), 1e-6);
      GVSRotationMatrixFromQuaternion(m, GVSMultiplyByInverseOfQuaternion(a, b));
      ExpectMat(m, Transpose(Mul(Transpose(Rb), Ra)), 1e-6);
    }
  // Products are normalised; a zero quaternion stays zero (no division).
  _sQuaternion const p = GVSMultiplyQuaternions({2, 0, 0, 0}, {0, 0, 3, 0});
  EXPECT_NEAR(p.y, 1.0, 1e-12);
  _sQuaternion const z = GVSMultiplyQuaternions({0, 0, 0, 0}, {1, 0, 0, 0});
  EXPECT_EQ(z.w, 0.0);
}

// Heading about y, attitude about z, bank about x, applied in that order.
TEST(StabilisationMath, EulerAnglesOfComposedRotations) {
  struct Case {
    double heading, attitude, bank;
  } const cases[] = {{0.2, 0.1, -0.3}, {-1.0, 0.7, 0.4}, {2.5, -1.2, 1.9}, {0, 0, 0}};
  for (Case const& c : cases) {
    _sQuaternion q = GVSMultiplyQuaternions(AxisAngle(0, 1, 0, c.heading), AxisAngle(0, 0, 1, c.attitude));
    q = GVSMultiplyQuaternions(q, AxisAngle(1, 0, 0, c.bank));
    _sEulerAngle const e = QuaternionToEulerAngle(q);
    EXPECT_NEAR(e.heading, c.heading, 1e-9);
    EXPECT_NEAR(e.attitude, c.attitude, 1e-9);
    EXPECT_NEAR(e.bank, c.bank, 1e-9);
  }
  // Near the poles the bank folds into the heading.
  _sEulerAngle const up = QuaternionToEulerAngle(AxisAngle(0, 0, 1, kPi / 2));
  EXPECT_DOUBLE_EQ(up.attitude, kPi / 2);
  EXPECT_EQ(up.bank, 0.0);
  _sEulerAngle const down = QuaternionToEulerAngle(AxisAngle(0, 0, 1, -kPi / 2));
  EXPECT_DOUBLE_EQ(down.attitude, -kPi / 2);
  // Just inside the poles (x y + z w = +-0.4995, beyond 0.499): the pole's
  // form, attitude +-pi/2 and bank 0, not asin(2 test).
  for (double sign : {1.0, -1.0}) {
    double const a = std::asin(0.999) / 2;
    _sEulerAngle const e = QuaternionToEulerAngle({std::cos(a), 0, 0, sign * std::sin(a)});
    EXPECT_DOUBLE_EQ(e.attitude, sign * kPi / 2) << sign;
    EXPECT_DOUBLE_EQ(e.bank, 0.0) << sign;
    EXPECT_DOUBLE_EQ(e.heading, 0.0) << sign;
  }
}

TEST(StabilisationMath, MatrixFromAnglesComposesTheThreeAxes) {
  double m[9];
  EXPECT_EQ(RotationMatrixFromAngles(m, 30, -20, 50), 0);
  double const d = kPi / 180;
  // The x and z factors map into the rotated frame; the y factor turns the
  // other way (its sine above the diagonal).
  Mat const want = Mul(Mul(Transpose(Rodrigues(0, 0, 1, 50 * d)), Rodrigues(0, 1, 0, -20 * d)),
                       Transpose(Rodrigues(1, 0, 0, 30 * d)));
  ExpectMat(m, want, 1e-6);
}

TEST(StabilisationMath, AlignMapsTheRotationAxis) {
  // m takes z to x: a turn about z becomes the same turn about x.
  double const m[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  ExpectSameRotation(GVSAlignQuaternion(AxisAngle(0, 0, 1, 0.4), m), AxisAngle(1, 0, 0, 0.4), 1e-7);
  _sQuaternion const id = GVSAlignQuaternion({1, 0, 0, 0}, m);
  EXPECT_EQ(id.w, 1.0);
  EXPECT_EQ(id.x, 0.0);
}

TEST(StabilisationMath, InterpolationByAngleAndItsLimit) {
  _sQuaternion const q0 = AxisAngle(1, 2, 3, 0.5);
  double const axis[3] = {0.0, 0.6, 0.8};
  _sQuaternion const q1 = GVSMultiplyQuaternions(q0, AxisAngle(axis[0], axis[1], axis[2], 0.8));
  struct Case {
    double t, cosMax, wantAngle;
  } const cases[] = {
      {0.0, 0, 0.0},
      {0.25, 0, 0.2},
      {1.0, 0, 0.8},
      {0.5, 0, 0.4},
      {1.0, std::cos(0.3), 0.3},   // limited to acos(cosMax)
      {0.25, std::cos(0.3), 0.2},  // within the limit: unchanged
  };
  for (Case const& c : cases) {
    _sQuaternion const r = GVSInterpolateQuaternionsByAngle(q0, q1, c.t, c.cosMax);
    double angle, got[3];
    ToAxisAngle(GVSMultiplyByInverseOfQuaternion(r, q0), angle, got);
    EXPECT_NEAR(angle, c.wantAngle, 1e-9) << c.t << " " << c.cosMax;
    if (c.wantAngle > 0) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], axis[k], 1e-9);
    }
  }
  // d.w exactly 1: q0, rotated by nothing.
  _sQuaternion const same = GVSInterpolateQuaternionsByAngle(q0, q0, 0.7, 0.99);
  ExpectSameRotation(same, q0, 1e-12);
  // The opposite sign of the same attitude (d.w = -1) also leaves q0.
  ExpectSameRotation(GVSInterpolateQuaternionsByAngle(q0, {-q0.w, -q0.x, -q0.y, -q0.z}, 0.5, 0), q0, 1e-12);
}

TEST(StabilisationMath, AdaptiveBandwidthStepAgainstAHandComputation) {
  ABWC_WorkerStruct workers{};
  ASSERT_EQ(initAdaptiveBandwidthControllerWorkers(&workers, nullptr), 0);
  for (ABWC_Worker const* w : workers.worker) {
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->bandwidth, 0.6f);
    EXPECT_FLOAT_EQ(w->maximum, 15.0f);
  }
  // A pure bank of 0.1 rad: only worker 1 sees an error above its threshold.
  _sQuaternion state{1, 0, 0, 0}, out{};
  double const dt = 0.005;
  ASSERT_EQ(perAxisAdaptiveBandwidthController(AxisAngle(1, 0, 0, 0.1), &state, dt, &workers, &out), 0);
  float const bw1 = 0.6f * (1.0f - 1.5f * (0.02617994f - 0.1f));
  EXPECT_FLOAT_EQ(workers.worker[1]->bandwidth, bw1);
  EXPECT_FLOAT_EQ(workers.worker[0]->bandwidth, 0.6f);  // narrowed, then held at the minimum
  double const alpha = dt / (1 / (2 * kPi * bw1) + dt);
  ExpectSameRotation(state, AxisAngle(1, 0, 0, alpha * 0.1), 1e-9);
  ExpectSameRotation(out, AxisAngle(1, 0, 0, (1 - alpha) * 0.1), 1e-9);

  // Large errors widen to the maximum and no further; dt 0 never moves.
  _sQuaternion const big = AxisAngle(1, 1, 1, 1.0);
  for (int i = 0; i < 200; ++i) {
    _sQuaternion s0 = {1, 0, 0, 0};
    ASSERT_EQ(perAxisAdaptiveBandwidthController(big, &s0, 0.0, &workers, &out), 0);
    EXPECT_EQ(s0.w, 1.0);
    ExpectSameRotation(out, big, 1e-12);
    for (ABWC_Worker const* w : workers.worker) {
      EXPECT_GE(w->bandwidth, w->minimum);
      EXPECT_LE(w->bandwidth, w->maximum);
    }
  }
  EXPECT_FLOAT_EQ(workers.worker[0]->bandwidth, 15.0f);

  ABWC_Worker_Parameters p{};
  for (int i = 0; i < 12; ++i) p.value[i] = float(i + 1);
  cleanAdaptiveBandwidthControllerWorkers(&workers);
  EXPECT_EQ(workers.worker[0], nullptr);
  EXPECT_EQ(perAxisAdaptiveBandwidthController(big, &state, dt, &workers, &out), 1);
  ASSERT_EQ(initAdaptiveBandwidthControllerWorkers(&workers, &p), 0);
  EXPECT_FLOAT_EQ(workers.worker[2]->threshold, 9.0f);
  EXPECT_FLOAT_EQ(workers.worker[2]->bandwidth, 11.0f);
  cleanAdaptiveBandwidthControllerWorkers(&workers);
}

class StabilisationAttitudeRing : public ::testing::Test {
 protected:
  void SetUp() override {
    GVSInitMotionContext(&motion);
    // Samples every 5 ms from 10.000 s turning about y by 0.01 rad each.
    for (int i = 0; i < 40; ++i) GVSAddMotionDataIntoRing(&motion, 10.0 + 0.005 * i, AxisAngle(0, 1, 0, 0.01 * i));
  }
  _sMotionDataContext motion;
};

TEST_F(StabilisationAttitudeRing, LookUps) {
  struct Case {
    double t;
    bool valid;
    double angle;  // about y
  } const cases[] = {
      {10.0, true, 0.0},          {10.0025, true, 0.005},  {10.0051, true, 0.0102},
      {10.195, true, 0.39},       {10.3, true, 0.39},      // past the newest: the nearest
      {11.195, false, 0.0},       {8.5, false, 0.0},       // a second or more away: identity
      {10.194, true, 0.39 - 0.002},
  };
  for (Case const& c : cases) {
    _sQuaternion q{};
    GVSComputeQuaternionForTimeStamp(&motion, c.t, &q);
    EXPECT_EQ(motion.valid != 0, c.valid) << c.t;
    ExpectSameRotation(q, AxisAngle(0, 1, 0, c.angle), 1e-9);
  }
}

TEST(StabilisationRings, SparseSamplesAnswerWithTheNearest) {
  _sMotionDataContext m;
  GVSInitMotionContext(&m);
  // 24 ms apart: a time 12 ms from both is not interpolated.
  GVSAddMotionDataIntoRing(&m, 5.000, AxisAngle(0, 0, 1, 0.1));
  GVSAddMotionDataIntoRing(&m, 5.024, AxisAngle(0, 0, 1, 0.2));
  _sQuaternion q{};
  GVSComputeQuaternionForTimeStamp(&m, 5.012, &q);
  EXPECT_TRUE(m.valid);
  ExpectSameRotation(q, AxisAngle(0, 0, 1, 0.1), 1e-12);
  GVSComputeQuaternionForTimeStamp(&m, 5.0121, &q);
  ExpectSameRotation(q, AxisAngle(0, 0, 1, 0.2), 1e-12);
  // Two samples at one time: the lower one.
  GVSAddMotionDataIntoRing(&m, 5.024, AxisAngle(0, 0, 1, 0.3));
  GVSComputeQuaternionForTimeStamp(&m, 5.024, &q);
  ExpectSameRotation(q, AxisAngle(0, 0, 1, 0.2), 1e-12);
  // A damaged write index wraps into the ring instead of writing past it.
  m.writeIndex = 0xFFFFFFF0u;
  GVSAddMotionDataIntoRing(&m, 6.0, AxisAngle(0, 0, 1, 0.4));
  EXPECT_LT(m.writeIndex, kGvsRingSize);
}

TEST(StabilisationRings, LensPositionsRelativeToTheirBaseline) {
  _sHallDataContext h;
  GVSInitHallRing(&h);
  EXPECT_TRUE(h.reset);
  EXPECT_TRUE(h.rawOutput);
  h.rawOutput = 0;
  _sGvsHallSample s[3] = {{{10, -4}, 1.000}, {{12, -4}, 1.001}, {{14, -2}, 1.002}};
  GVSAddRawHallDataIntoRing(&h, s, 3);
  // Stored 3 ms later, minus the baseline, which follows at 0.6 %.
  EXPECT_DOUBLE_EQ(h.time[1], 1.003);
  EXPECT_FLOAT_EQ(h.position[1].x, 0);
  EXPECT_NEAR(h.position[2].x, 2, 1e-5);
  EXPECT_NEAR(h.position[3].x, 14 - (0.994f * (0.994f * 10 + 0.006f * 10) + 0.006f * 12), 1e-5);
  _sPosition p{};
  GVSComputeLensMovementForTimeStamp(&h, 1.0035, &p);
  EXPECT_NEAR(p.x, 1.0f, 1e-5);
  GVSComputeLensMovementForTimeStamp(&h, 3.0, &p);
  EXPECT_EQ(p.x, 0.0f);
  // Interpolated only when both ends are within 2 ms: samples 4 ms apart
  // (stored at 5.003 and 5.007) interpolate at their middle, not 0.5 ms
  // off it, where the nearer one answers.
  GVSInitHallRing(&h);
  _sGvsHallSample gap[2] = {{{0, 0}, 5.000}, {{8, 4}, 5.004}};
  GVSAddRawHallDataIntoRing(&h, gap, 2);
  GVSComputeLensMovementForTimeStamp(&h, 5.005, &p);
  EXPECT_NEAR(p.x, 4.0f, 1e-4);
  EXPECT_NEAR(p.y, 2.0f, 1e-4);
  GVSComputeLensMovementForTimeStamp(&h, 5.0045, &p);
  EXPECT_EQ(p.x, 0.0f);
  GVSComputeLensMovementForTimeStamp(&h, 5.0055, &p);
  EXPECT_EQ(p.x, 8.0f);
  // More than 128 samples in one frame: the first 128.
  _sGvsHallSample many[200] = {};
  GVSInitHallRing(&h);
  GVSAddRawHallDataIntoRing(&h, many, 200);
  EXPECT_EQ(h.writeIndex, 128u);
}

// The largest blend for one corner found by bisection.
double BisectCorner(float const H[9], double const Z[9], double x, double y, _sGvsRect const& r) {
  auto inside = [&](double t) {
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = t * (H[i * 3] * x + H[i * 3 + 1] * y + H[i * 3 + 2]) +
                                       (1 - t) * (Z[i * 3] * x + Z[i * 3 + 1] * y + Z[i * 3 + 2]);
    double const px = v[0] / v[2], py = v[1] / v[2];
    return px >= r.x + 0.5 - 1e-9 && px <= r.x + r.width - 1.5 + 1e-9 && py >= r.y + 0.5 - 1e-9 &&
           py <= r.y + r.height - 1.5 + 1e-9;
  };
  if (inside(1)) return 1;
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) (inside((lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
  return lo;
}

TEST(StabilisationMath, PerspectiveFitAgainstBisection) {
  int const W = 1920, H = 1080, x0 = 96, y0 = 54;
  _sGvsRect const rect{0, 0, W, H};
  float const zoom = 1.1f;
  double const iz = 1 / 1.1f;
  double const Z[9] = {iz, 0, (W - 1) * (1 - iz) / 2, 0, iz, (H - 1) * (1 - iz) / 2, 0, 0, 1};
  struct Case {
    float h[9];
  } const cases[] = {
      {{1, 0, 40, 0, 1, -20, 0, 0, 1}},          // inside: kept
      {{1, 0, 300, 0, 1, 0, 0, 0, 1}},           // shifted far right
      {{1.2f, 0.1f, -50, -0.05f, 1.1f, 90, 0, 0, 1}},
      {{1, 0, 0, 0, 1, 0, 1e-4f, -5e-5f, 1}},   // perspective row kept
  };
  for (Case const& c : cases) {
    float h[9];
    for (int i = 0; i < 9; ++i) h[i] = c.h[i];
    double want = 1;
    double const xs[4] = {double(x0), double(W - 1 - x0), double(x0), double(W - 1 - x0)};
    double const ys[4] = {double(y0), double(y0), double(H - 1 - y0), double(H - 1 - y0)};
    for (int k = 0; k < 4; ++k) want = std::fmin(want, BisectCorner(c.h, Z, xs[k], ys[k], rect));
    float t = -5;
    ASSERT_EQ(GVSFindBestPerspectiveTransform(h, W, H, x0, y0, &rect, false, zoom, &t), 0);
    EXPECT_NEAR(t, want, 1e-5);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(h[i], want * c.h[i] + (1 - want) * Z[i], 1e-3 + 1e-5 * std::fabs(Z[i]));
  }
  // Dropping the perspective row; a transform no blend can fit: -1.
  float h[9] = {1, 0, 0, 0, 1, 0, 1e-4f, 0, 1};
  float t = 0;
  ASSERT_EQ(GVSFindBestPerspectiveTransform(h, W, H, x0, y0, &rect, true, zoom, &t), 0);
  EXPECT_EQ(h[6], 0.0f);
  EXPECT_EQ(t, 1.0f);
  _sGvsRect const tiny{900, 500, 10, 10};
  float g[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(GVSFindBestPerspectiveTransform(g, W, H, x0, y0, &tiny, false, zoom, &t), -1);
  float nan[9] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(GVSFindBestPerspectiveTransform(nan, W, H, x0, y0, &rect, false, zoom, &t), -1);
}

TEST(StabilisationMath, PanningNeedsTenSteadyMotions) {
  _sPanningRingBuffer ring{};
  _sQuaternion prev{1, 0, 0, 0};
  float const focal = 1500;
  // Each step turns 0.001 rad about y: about 1.5 px in x.
  for (int i = 0; i < 12; ++i) {
    _sQuaternion const cur = GVSMultiplyQuaternions(prev, AxisAngle(0, 1, 0, 0.001));
    bool const panning = GVSDetectPanningSimple(&ring, prev, cur, focal, 0.5f);
    EXPECT_EQ(panning, i >= 9) << i;
    ring.writeIndex = (ring.writeIndex + 1) % 10;
    prev = cur;
  }
  // One motion the other way breaks the run; a damaged index stays inside.
  ring.writeIndex = 0x7FFFFFFFu;
  EXPECT_FALSE(GVSDetectPanningSimple(&ring, prev, GVSMultiplyQuaternions(prev, AxisAngle(0, 1, 0, -0.001)), focal,
                                      0.5f));
  EXPECT_EQ(ring.count, 10u);
  // Slow steady motion below the threshold is not panning.
  _sPanningRingBuffer slow{};
  bool any = false;
  for (int i = 0; i < 10; ++i) {
    any |= GVSDetectPanningSimple(&slow, prev, GVSMultiplyQuaternions(prev, AxisAngle(1, 0, 0, 0.0002)), focal, 0.5f);
    slow.writeIndex = (slow.writeIndex + 1) % 10;
  }
  EXPECT_FALSE(any);
  // A quarter turn about y between two calls has no image of the optical
  // axis: it counts as no motion (finite, no sign), so nine steady pans and
  // that one are not panning.
  _sPanningRingBuffer quarter{};
  _sQuaternion at{1, 0, 0, 0};
  for (int i = 0; i < 9; ++i) {
    _sQuaternion const cur = GVSMultiplyQuaternions(at, AxisAngle(0, 1, 0, 0.001));
    GVSDetectPanningSimple(&quarter, at, cur, focal, 0.5f);
    quarter.writeIndex = (quarter.writeIndex + 1) % 10;
    at = cur;
  }
  EXPECT_FALSE(GVSDetectPanningSimple(&quarter, at, GVSMultiplyQuaternions(at, AxisAngle(0, 1, 0, 1.5707963267948966)),
                                      focal, 0.5f));
  EXPECT_EQ(quarter.motion[9][0], 0.0f);
  EXPECT_EQ(quarter.motion[9][1], 0.0f);
  for (auto const& m : quarter.motion) EXPECT_TRUE(std::isfinite(m[0]) && std::isfinite(m[1]));
}

}  // namespace
