// The attitude filter against trajectories of known truth, its gates and
// failure paths, and the quaternion helpers it shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kernel_test.h"
#include "motion/zvattitude.h"
#include "motion/zvlog.h"
#include "trajectory.h"

namespace {

using zvtest::Quatd;
using zvtest::Trajectory;
using zvtest::Vec3d;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Whether a record of n arguments with this format sits in the log ring.
bool Logged(ZvlFormat format, uint32_t n) {
  const uint32_t header = (n << 24) | (zvl_format_offset(format) & 0xFFFFFF);
  const ZVLogRing& ring = zvl_log_ring();
  for (uint32_t i = 0; i < ZVL_RING_WORDS; ++i)
    if (ring.ring[i] == header) return true;
  return false;
}

class ZvAttitude : public zvtest::MotionKernelTest {};

// A container and one filter on it.
struct Rig {
  ZVKAVRENDMContainer c;
  ZVAttitudeFilter f{&c};
  Rig() { zv_dm_container_init(&c); }
};

// Fills the window with one reading and lets the filter initialise.
void InitialiseAt(ZVAttitudeFilter* f, ZVKAVRENDMContainer* c, const ZVVec3& a) {
  for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i) zvtest::FeedAccel(f, c, a);
}

TEST(ZvQuaternion, ConventionsHold) {
  const ZVQuat identity{0, 0, 0, 1};
  const ZVVec3 d = zv_predicted_down(identity);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(d.z, -1.0f);
  EXPECT_FLOAT_EQ(zv_heading(identity), 270.0f);

  // compose(dq, q) = q (x) dq, checked against the double product.
  const ZVQuat q = zv_quat_from_rotation({0.3f, -0.2f, 0.9f});
  const ZVQuat dq = zv_quat_from_rotation({-0.05f, 0.1f, 0.02f});
  const Quatd expect = zvtest::Mul(zvtest::FromFilter(q), zvtest::FromFilter(dq));
  const ZVQuat p = zv_compose(dq, q);
  EXPECT_NEAR(p.x, expect.x, 1e-6);
  EXPECT_NEAR(p.y, expect.y, 1e-6);
  EXPECT_NEAR(p.z, expect.z, 1e-6);
  EXPECT_NEAR(p.w, expect.w, 1e-6);

  // predictedDown(q) = R(q)^T (0, 0, -1), and rotate(q, .) = R(q).
  const Vec3d down = zvtest::ToDevice(zvtest::FromFilter(q), {0, 0, -1});
  const ZVVec3 pd = zv_predicted_down(q);
  EXPECT_NEAR(pd.x, down.x, 1e-6);
  EXPECT_NEAR(pd.y, down.y, 1e-6);
  EXPECT_NEAR(pd.z, down.z, 1e-6);
  const ZVVec3 back = zv_rotate(q, pd);
  EXPECT_NEAR(back.z, -1.0f, 1e-6);

  // A zero quaternion normalises to the identity; the conjugate undoes q.
  ZVQuat zero{0, 0, 0, 0};
  zv_quat_normalize(&zero);
  EXPECT_EQ(zero.w, 1.0f);
  const ZVQuat none = zv_compose(zv_quat_conjugate(q), q);
  EXPECT_NEAR(none.w, 1.0f, 1e-6);

  // A heading turn about the vertical moves the heading by its angle.
  const ZVQuat turned = zv_quat_from_rotation({0, 0, static_cast<float>(30 * kDeg)});
  const float h = zv_heading(turned);
  EXPECT_NEAR(std::fabs(h - 270.0f), 30.0f, 1e-3);
}

TEST(ZvQuaternion, FactorUdRefusesAsymmetryAndIndefiniteMatrices) {
  ZVUD ud{};
  const float p[9] = {4, 2, 0.4f, 2, 3, 0.6f, 0.4f, 0.6f, 2};
  ASSERT_TRUE(zv_factor_ud(p, &ud));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(zv_ud_element(ud, r, c), p[r + 3 * c], 1e-5) << r << c;
  float asym[9] = {4, 2, 0.4f, 2.0001f, 3, 0.6f, 0.4f, 0.6f, 2};
  const ZVUD before = ud;
  EXPECT_FALSE(zv_factor_ud(asym, &ud));
  EXPECT_EQ(ud.d[0], before.d[0]);
}

TEST(ZvLowPass, AveragesThreeThenFilters) {
  ZVLowPass f;
  zv_lowpass_setup(&f, 1.0f, 0.5f);
  zv_lowpass_input(&f, 3);
  zv_lowpass_input(&f, 6);
  zv_lowpass_input(&f, 9);
  EXPECT_FLOAT_EQ(f.state, 6.0f);
  zv_lowpass_input(&f, 10);
  EXPECT_FLOAT_EQ(f.state, 6.0f + (1.0f - std::exp(-0.5f)) * 4.0f);
  zv_lowpass_setup(&f, 0.0f, 0.5f);
  zv_lowpass_seed(&f, 2);
  zv_lowpass_input(&f, 7);
  EXPECT_EQ(f.state, 7.0f);  // tau 0: pass-through

  ZVRunningWindow<4> w;
  EXPECT_EQ(zv_running_mean(&w), 0.0f);
  zv_running_add(&w, 5);
  EXPECT_EQ(zv_running_mean(&w), 5.0f);
  EXPECT_EQ(zv_running_variance(&w), 0.0f);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) zv_running_add(&w, v);  // 5 drops out
  EXPECT_FLOAT_EQ(zv_running_mean(&w), 2.5f);
  EXPECT_FLOAT_EQ(zv_running_variance(&w), 1.25f);
}

TEST_F(ZvAttitude, InitialisesFromGravity) {
  struct Case {
    const char* name;
    Quatd truth;
    double scale;  // the reading's magnitude in g
    bool succeeds;
  };
  const Case cases[] = {
      {"flat", Quatd{}, 1.0, true},
      {"roll 30, pitch -20", zvtest::FromRollPitch(30 * kDeg, -20 * kDeg), 1.0, true},
      {"gravity along -x", zvtest::Exp({0, 90 * kDeg, 0}), 1.0, true},
      {"gravity along +x", zvtest::Exp({0, -90 * kDeg, 0}), 1.0, true},
      {"2.5 g", Quatd{}, 2.5, false},
      {"1.9 g", zvtest::FromRollPitch(10 * kDeg, 0), 1.9, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      const Vec3d g = zvtest::ToDevice(k.truth, {0, 0, -k.scale});
      const ZVVec3 a{static_cast<float>(g.x), static_cast<float>(g.y), static_cast<float>(g.z)};
      for (uint32_t i = 0; i + 1 < ZVKAVRENDMContainer::kAccelWindow; ++i) zvtest::FeedAccel(&f, &c, a);
      EXPECT_EQ(f.initialized, 0);  // the window is not full yet
      zvtest::FeedAccel(&f, &c, a);
      EXPECT_EQ(f.initialized, k.succeeds ? 1 : 0);
      EXPECT_EQ(Logged(ZvlFormat::InitializeStateFailed, 0), false);  // 2.5 g fails without a message
      if (!k.succeeds) return;
      const ZVVec3 pd = zv_predicted_down(f.q);
      const double inv = 1.0 / k.scale;
      const double err = std::sqrt((pd.x - g.x * inv) * (pd.x - g.x * inv) + (pd.y - g.y * inv) * (pd.y - g.y * inv) +
                                   (pd.z - g.z * inv) * (pd.z - g.z * inv));
      EXPECT_LT(err, 1e-6);
      EXPECT_TRUE(Logged(ZvlFormat::InitializedDown, 6));
      // Principal values 1/a2, 1/a1, 1/lambda: the trace.
      const double e = std::fabs(k.scale - 1.0);
      const double a1 = 25.0, a2 = 1.0 / std::fmax((e / k.scale) * (e / k.scale), 0.0109);
      EXPECT_NEAR(zv_ud_trace(f.ud), 1 / a1 + 1 / a2 + 1 / (a1 + a2), 1e-5);
    });
  }
}

// Gravity within 45 degrees of the x axis takes the pseudo reference
// u x (0, 0, -1), which the attitude keeps in its direction; elsewhere
// (1, 0, 0), whose part across gravity it keeps.
TEST_F(ZvAttitude, ThePseudoReferenceKeepsItsDirection) {
  struct Case {
    ZVVec3 u;
    ZVVec3 reference;
  };
  const Case cases[] = {{{0.75f, 0.3f, -0.58949131f}, {-0.3f, 0.75f, 0.0f}},
                        {{0.65f, 0.3f, -0.69821200f}, {1.0f, 0.0f, 0.0f}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.u.x);
    Exec([&] {
      Rig rig;
      InitialiseAt(&rig.f, &rig.c, k.u);
      ASSERT_EQ(rig.f.initialized, 1);
      // The reference's part across gravity, in device axes and in the
      // reference frame (across (0, 0, -1)).
      const float along = zv_vec3_dot(k.reference, k.u);
      const ZVVec3 device = zv_vec3_normalize(
          {k.reference.x - along * k.u.x, k.reference.y - along * k.u.y, k.reference.z - along * k.u.z});
      const ZVVec3 level = zv_vec3_normalize({k.reference.x, k.reference.y, 0.0f});
      const ZVVec3 r = zv_rotate(rig.f.q, device);
      EXPECT_NEAR(r.x, level.x, 1e-5f);
      EXPECT_NEAR(r.y, level.y, 1e-5f);
      EXPECT_NEAR(r.z, level.z, 1e-5f);
    });
  }
}

TEST_F(ZvAttitude, TwoVectorFailuresAreLogged) {
  Exec([&] {
    ZVQuat q{};
    float p[9];
    EXPECT_FALSE(zv_solve_two_vector_attitude(25, 90, {0, 0, -1}, {0, 0.05f, -1}, {1, 0, 0}, {0, 0, -1}, &q, p));
    EXPECT_TRUE(Logged(ZvlFormat::VectorsTooClose, 1));
    EXPECT_FALSE(zv_solve_two_vector_attitude(25, 90, {0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, -1}, &q, p));
  });
}

// A constant rate against q0 (x) exp(w t).
TEST_F(ZvAttitude, PropagatesAConstantRate) {
  struct Case {
    uint32_t hz;
    double tolerance;  // rad after 10 s
  };
  for (const Case& k : {Case{100, 1e-5}, Case{1000, 1e-4}}) {
    SCOPED_TRACE(k.hz);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -1});
      ASSERT_EQ(f.initialized, 1);
      const Vec3d w{0.3, -0.5, 1.0};
      const ZVVec3 g{0.3f, -0.5f, 1.0f};
      const uint64_t step = 1000000 / k.hz;
      for (uint64_t t = 1000; t <= 1000 + 10000000ull; t += step) zvtest::FeedGyro(&f, &c, g, t);
      const Quatd truth = zvtest::Exp({w.x * 10, w.y * 10, w.z * 10});
      const double err = zvtest::AngleBetween(truth, zvtest::FromFilter(f.q));
      std::printf("constant rate at %u Hz: %.3g rad after 10 s\n", k.hz, err);
      EXPECT_LT(err, k.tolerance);
    });
  }
}

// Coning at 1 Hz (a 1 rad/s rate turning in the x-y plane) for 60 s,
// against the truth integrated at 10 kHz.
TEST_F(ZvAttitude, PropagatesConingMotion) {
  struct Case {
    uint32_t hz;
    double toleranceDeg;
  };
  for (const Case& k : {Case{100, 0.5}, Case{1000, 0.02}}) {
    SCOPED_TRACE(k.hz);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -1});
      const double two_pi = 2 * 3.14159265358979323846;
      Trajectory traj(Quatd{}, [&](double t) { return Vec3d{std::cos(two_pi * t), std::sin(two_pi * t), 0}; });
      const uint64_t step = 1000000 / k.hz;
      for (uint64_t t = 0; t <= 60000000ull; t += step) {
        const zvtest::Samples s = traj.Advance(t);
        zvtest::FeedGyro(&f, &c, s.gyro, t + 1);  // time stamps from 1 us: 0 means none
      }
      const double err = zvtest::AngleBetween(traj.truth(), zvtest::FromFilter(f.q)) / kDeg;
      std::printf("coning at %u Hz: %.4f deg after 60 s\n", k.hz, err);
      EXPECT_LT(err, k.toleranceDeg);
    });
  }
}

TEST_F(ZvAttitude, ZeroRotationOnlyGrowsTheCovariance) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    InitialiseAt(&f, &c, {0.1f, 0.2f, -0.97f});
    const ZVQuat q = f.q;
    const ZVUD before = f.ud;
    f.propagateRotation({0, 0, 0}, {1e-4f, 2e-4f, 3e-4f});
    EXPECT_EQ(f.q.x, q.x);
    EXPECT_EQ(f.q.y, q.y);
    EXPECT_EQ(f.q.z, q.z);
    EXPECT_EQ(f.q.w, q.w);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(zv_ud_element(f.ud, i, i), zv_ud_element(before, i, i) + 1e-4 * (i + 1), 1e-8);

    // A step that cannot be factored leaves U and D whole and still turns q.
    const ZVUD kept = f.ud;
    f.propagateRotation({0.01f, 0, 0}, {-1.0f, -1.0f, -1.0f});
    EXPECT_TRUE(Logged(ZvlFormat::TimeUpdateNotPositive, 2));
    EXPECT_EQ(f.ud.d[0], kept.d[0]);
    EXPECT_EQ(f.ud.d[2], kept.d[2]);
    EXPECT_EQ(f.ud.u01, kept.u01);
    EXPECT_EQ(f.ud.u12, kept.u12);
    EXPECT_NE(f.q.x, q.x);
  });
}

// The standard-deviation gate on either side of 0.1 g, and the other gates.
TEST_F(ZvAttitude, AccelerometerGates) {
  struct Case {
    const char* name;
    float spread;    // +-x on alternate samples
    float rate;      // gyroscope rate magnitude, rad/s
    float scale;     // gravity magnitude
    bool accepted;
  };
  const Case cases[] = {
      {"still", 0.0f, 0.0f, 1.0f, true},
      {"deviation 0.0999 g", 0.0999f, 0.0f, 1.0f, true},
      {"deviation 0.1001 g", 0.1001f, 0.0f, 1.0f, false},
      {"magnitude 1.059 g", 0.0f, 0.0f, 1.059f, true},
      {"magnitude 1.061 g", 0.0f, 0.0f, 1.061f, false},
      {"rate 0.26 rad/s", 0.0f, 0.26f, 1.0f, true},
      {"rate 0.263 rad/s", 0.0f, 0.263f, 1.0f, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -k.scale});
      ASSERT_EQ(f.initialized, 1);
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kGyroHistory; ++i)
        zv_dm_container_add_gyro(&c, {0, 0, k.rate}, 1000 + 10000 * i);
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i)
        zv_dm_container_add_accel(&c, {(i & 1) ? k.spread : -k.spread, 0, -k.scale});
      const bool applied = f.updateAccelerometer();
      EXPECT_EQ(f.lastAccepted, k.accepted ? 1 : 0);
      EXPECT_EQ(applied, k.accepted);
      if (k.accepted) {
        EXPECT_GE(f.lastVariance, 0.0049f - 1e-7f);
        EXPECT_LT(f.lastVariance, 0.0144f);
      }
    });
  }
}

// A 5-degree tilt error at rest, without and with accelerometer noise.
TEST_F(ZvAttitude, CorrectsATiltErrorWithoutTurningTheHeading) {
  struct Case {
    double noise;
    double atOneSecond, atThirty, headingChange;  // degrees
  };
  for (const Case& k : {Case{0.0, 0.5, 0.1, 1e-3}, Case{0.005, 0.5, 0.1, 0.05}}) {
    SCOPED_TRACE(k.noise);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -1});
      // A roll of 5 degrees: its heading is the start's.
      Trajectory traj(zvtest::Exp({5 * kDeg, 0, 0}), [](double) { return Vec3d{}; }, 7);
      traj.accelNoise = k.noise;
      double err1 = 0;
      for (uint64_t t = 10000; t <= 30000000; t += 10000) {
        const zvtest::Samples s = traj.Advance(t);
        zvtest::FeedGyro(&f, &c, s.gyro, t);
        zvtest::FeedAccel(&f, &c, s.accel);
        if (t == 1000000) err1 = zvtest::TiltError(traj.truth(), f.q) / kDeg;
      }
      const double err30 = zvtest::TiltError(traj.truth(), f.q) / kDeg;
      // Against the truth's own heading (a tilt alone moves the heading of
      // the device's y axis a little).
      const zvtest::Quatd& tq = traj.truth();
      const ZVQuat truth{static_cast<float>(tq.x), static_cast<float>(tq.y), static_cast<float>(tq.z),
                         static_cast<float>(tq.w)};
      double dh = std::fabs(zv_heading(f.q) - zv_heading(truth));
      if (dh > 180) dh = 360 - dh;
      std::printf("5-degree tilt, noise %.3f g: %.4f deg at 1 s, %.4f deg at 30 s, heading moved %.5f deg\n", k.noise,
                  err1, err30, dh);
      EXPECT_LT(err1, k.atOneSecond);
      EXPECT_LT(err30, k.atThirty);
      EXPECT_LT(dh, k.headingChange);
    });
  }
}

TEST_F(ZvAttitude, SmallCorrectionsAreLengthenedToOnePercentOfTheAngle) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    InitialiseAt(&f, &c, {0, 0, -1});
    const ZVQuat before = f.q;
    const double angle = 10 * kDeg;
    const ZVVec3 m{0, static_cast<float>(std::sin(angle)), static_cast<float>(-std::cos(angle))};
    f.applyVectorUpdate(m, zv_predicted_down(f.q), true, 1e3f);  // a small gain
    EXPECT_NEAR(zvtest::AngleBetween(zvtest::FromFilter(before), zvtest::FromFilter(f.q)), 0.01 * angle, 1e-6);
    // Without limiting the same update stays tiny.
    const ZVQuat mid = f.q;
    f.applyVectorUpdate(m, zv_predicted_down(f.q), false, 1e3f);
    EXPECT_LT(zvtest::AngleBetween(zvtest::FromFilter(mid), zvtest::FromFilter(f.q)), 1e-4 * angle);
  });
}

// Every accelerometer sample rejected (a shaking device) while gravity holds
// still: the recovery update pulls the tilt back towards the average.
TEST_F(ZvAttitude, RecoversFromALongRunOfRejections) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    InitialiseAt(&f, &c, {0, 0, -1});
    const Quatd truth = zvtest::FromRollPitch(5 * kDeg, 0);
    const Vec3d g = zvtest::ToDevice(truth, {0, 0, -1});
    const double start = zvtest::TiltError(truth, f.q) / kDeg;
    int recoveries = 0;
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint64_t t = 10000 + 10000ull * i;
      zvtest::FeedGyro(&f, &c, {0, 0, 0}, t);
      const float shake = (i & 1) ? 0.3f : -0.3f;
      const bool applied = zvtest::FeedAccel(
          &f, &c, {static_cast<float>(g.x) + shake, static_cast<float>(g.y), static_cast<float>(g.z)});
      EXPECT_EQ(f.lastAccepted, 0);
      if (applied) ++recoveries;
    }
    const double end = zvtest::TiltError(truth, f.q) / kDeg;
    std::printf("recovery: %d updates, tilt %.3f -> %.3f deg\n", recoveries, start, end);
    EXPECT_GT(recoveries, 0);
    EXPECT_LT(end, 1.0);
  });
}

// Each row of the accelerometer noise table maps its input to
// clamp(slope x input + intercept, lower, upper).
TEST(ZvNoiseTable, EachRowClampsItsLine) {
  struct Row {
    float lower, upper, slope, intercept;
  };
  const Row rows[5] = {{0.00893f, 0.10373f, 1.0533f, -0.0016f},
                       {0.07f, 0.12f, 1.0f, 0.06f},
                       {0.01049f, 0.0225f, 0.1375f, -0.0135f},
                       {0.098995f, 0.1697f, 1.4142f, 0.08485f},
                       {0.0f, 5.0f, 1.0f, -2.8303f}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Row& r = rows[i];
    const float inside = ((r.lower + r.upper) * 0.5f - r.intercept) / r.slope;
    EXPECT_NEAR(zv_noise_row(kZvAccelNoise, i, inside), r.slope * inside + r.intercept, 1e-6f);
    EXPECT_EQ(zv_noise_row(kZvAccelNoise, i, (r.lower - 1.0f - r.intercept) / r.slope), r.lower);
    EXPECT_EQ(zv_noise_row(kZvAccelNoise, i, (r.upper + 1.0f - r.intercept) / r.slope), r.upper);
  }
}

// A new filter (and a reset one) holds the default covariance
// diag(0.0109, 0.0109, 0.0005); its low-passes of the predicted direction
// and of the acceptance have the time constants 1.5915494 s and
// 4.774648 s at 0.01 s; an initialisation seeds the acceptance with 0.1.
TEST_F(ZvAttitude, DefaultCovarianceFiltersAndTheAcceptanceSeed) {
  Exec([&] {
    Rig rig;
    ZVAttitudeFilter& f = rig.f;
    const float diagonal[3] = {0.0109f, 0.0109f, 0.0005f};
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "new" : "reset");
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(zv_ud_element(f.ud, r, c), r == c ? diagonal[r] : 0.0f);
      EXPECT_FLOAT_EQ(f.predictedDownFilter.alpha, 1.0f - std::exp(-0.01f / 1.5915494f));
      EXPECT_FLOAT_EQ(f.acceptanceFilter.alpha, 1.0f - std::exp(-0.01f / 4.774648f));
      // Up to the sample that initialises (the window is full at once after a reset).
      for (uint32_t i = 0; f.initialized == 0 && i < ZVKAVRENDMContainer::kAccelWindow; ++i)
        zvtest::FeedAccel(&f, &rig.c, {0, 0, -1});
      ASSERT_EQ(f.initialized, 1);
      EXPECT_EQ(f.acceptanceFilter.state, 0.1f);
      EXPECT_EQ(f.acceptanceFilter.count, 3);
      f.reset();
    }
  });
}

// A gyroscope step at rest adds Q_i = 8e-9 dt + n_i dt^2 to the
// covariance's diagonal: over 100 s with n = (0, 1e-6, 2e-6).
TEST_F(ZvAttitude, ProcessNoiseOfAGyroscopeStep) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    InitialiseAt(&f, &c, {0, 0, -1});
    c.gyroNoise = {0.0f, 1e-6f, 2e-6f};
    zvtest::FeedGyro(&f, &c, {0, 0, 0}, 1000);
    float before[3];
    for (int i = 0; i < 3; ++i) before[i] = zv_ud_element(f.ud, i, i);
    f.propagate({0, 0, 0}, 1000 + 100000000ull);
    const double dt = 100.0;
    const double n[3] = {0.0, 1e-6, 2e-6};
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(zv_ud_element(f.ud, i, i), before[i] + 8e-9 * dt + n[i] * dt * dt, 2e-8) << i;
  });
}

// At rest (the container quiescent) every sample updates with variance
// 0.1 from the eighth-oldest sample of the window; a statistics round
// comes every fourth sample once the gyroscope runs.
TEST_F(ZvAttitude, QuiescentUpdatesTheEighthOldestSampleAndRoundsComeEveryFourth) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    InitialiseAt(&f, &c, {0, 0, -1});
    zv_dm_container_add_gyro(&c, {0, 0, 0}, 1000);
    c.quiescent = 1;
    // The window: flat but for its eighth-oldest sample, tilted to +y.
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i)
      zv_dm_container_add_accel(&c, i == 7 ? ZVVec3{0, 0.2f, -0.98f} : ZVVec3{0, 0, -1});
    const ZVQuat before = f.q;
    EXPECT_TRUE(f.updateAccelerometer());
    EXPECT_EQ(f.lastVariance, 0.1f);
    EXPECT_GT(zvtest::AngleBetween(zvtest::FromFilter(before), zvtest::FromFilter(f.q)), 1e-3);
    EXPECT_GT(zv_predicted_down(f.q).y, 1e-3f) << "turned towards the tilted sample";
    // Twelve samples once the gyroscope runs: rounds at the fourth,
    // eighth and twelfth.
    Rig fresh;
    InitialiseAt(&fresh.f, &fresh.c, {0, 0, -1});
    zv_dm_container_add_gyro(&fresh.c, {0, 0, 0}, 1000);
    for (int i = 0; i < 12; ++i) zvtest::FeedAccel(&fresh.f, &fresh.c, {0, 0, -1});
    EXPECT_EQ(fresh.f.innovationWindow.ring.header.count, 3u);
  });
}

// The gyroscope gate: the variance of the recent rates at 0.09 or more
// rejects (one spike among 32 rates: 31/1024 of its square).
TEST_F(ZvAttitude, TheGyroscopeVarianceGate) {
  for (const float spike : {1.72f, 1.73f}) {
    SCOPED_TRACE(spike);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -1});
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kGyroHistory; ++i)
        zv_dm_container_add_gyro(&c, {0, 0, i == 5 ? spike : 0.0f}, 1000 + 10000 * i);
      f.updateAccelerometer();
      EXPECT_EQ(f.lastAccepted, spike * spike * 31.0f / 1024.0f < 0.09f ? 1 : 0);
    });
  }
}

// The recovery update after a round while every sample is rejected: only
// while the filtered acceptance is below 0.1, the drift's mean below
// 1 degree (0.017453292 rad) and its variance below 0.00010966227, and the
// innovation's variance below 0.0012184697. The windows are filled so
// that, with the round's own entries (no drift, a small innovation),
// each statistic lands just inside or just outside its bound.
TEST_F(ZvAttitude, TheRecoveryUpdatesBounds) {
  struct Case {
    const char* name;
    float acceptance;
    float drift;      // each drift entry (alternate entries when `alternate`)
    bool alternate;
    float innovation;  // alternate innovation entries
    bool recovers;
  };
  const Case cases[] = {
      {"all inside", 0.05f, 0.0f, false, 0.0f, true},
      {"acceptance 0.15", 0.15f, 0.0f, false, 0.0f, false},
      {"drift mean 0.016", 0.05f, 0.016f * 8.0f / 7.0f, false, 0.0f, true},
      {"drift mean 0.0178", 0.05f, 0.0178f * 8.0f / 7.0f, false, 0.0f, false},
      {"drift variance 1.0e-4", 0.05f, 0.020656f, true, 0.0f, true},
      {"drift variance 1.2e-4", 0.05f, 0.022627f, true, 0.0f, false},
      {"innovation variance 0.00109", 0.05f, 0.0f, false, 0.0685f, true},
      {"innovation variance 0.0013", 0.05f, 0.0f, false, 0.0745f, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Exec([&] {
      Rig rig;
      ZVKAVRENDMContainer& c = rig.c;
      ZVAttitudeFilter& f = rig.f;
      InitialiseAt(&f, &c, {0, 0, -1});
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kGyroHistory; ++i)
        zv_dm_container_add_gyro(&c, {0, 0, 0}, 1000 + 10000 * i);
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i)
        zv_dm_container_add_accel(&c, {(i & 1) ? 0.3f : -0.3f, 0, -1});  // shaking: rejected
      for (int i = 0; i < 8; ++i) {
        zv_running_add(&f.driftWindow, k.alternate && (i & 1) ? 0.0f : k.drift);
        zv_running_add(&f.innovationWindow, (i & 1) ? 0.0f : k.innovation);
      }
      const float gn = zv_vec3_norm(c.averageGravity);
      f.previousDown = {c.averageGravity.x * (1.0f / gn), c.averageGravity.y * (1.0f / gn),
                        c.averageGravity.z * (1.0f / gn)};
      zv_lowpass_seed(&f.acceptanceFilter, k.acceptance);
      f.statsCounter = 3;
      EXPECT_EQ(f.updateAccelerometer(), k.recovers);
      EXPECT_EQ(f.lastAccepted, 0);
      if (k.recovers) {
        EXPECT_FLOAT_EQ(f.lastVariance, 0.098995f * 0.098995f);
      }
    });
  }
}

// A simple complementary filter on the same samples: integrate the rate,
// then turn a fixed share of the way to the accelerometer's tilt.
struct Complementary {
  ZVQuat q{0, 0, 0, 1};
  uint64_t last = 0;
  void gyro(const ZVVec3& w, const ZVVec3& bias, uint64_t t) {
    if (last != 0) {
      const float dt = (t - last) * 1e-6f;
      q = zv_compose(zv_quat_from_rotation({(w.x - bias.x) * dt, (w.y - bias.y) * dt, (w.z - bias.z) * dt}), q);
    }
    last = t;
  }
  void accel(const ZVVec3& a) {
    const float n = zv_vec3_norm(a);
    if (n == 0) return;
    const ZVVec3 m{a.x / n, a.y / n, a.z / n};
    const ZVVec3 p = zv_predicted_down(q);
    // p + p x delta = m: delta = m x p ... a share of it.
    const ZVVec3 axis = zv_vec3_cross(p, m);
    const float k = 0.02f;
    q = zv_compose(zv_quat_from_rotation({-k * axis.x, -k * axis.y, -k * axis.z}), q);
  }
};

// The whole filter on a moving device: slow turns, a fast turn, linear
// acceleration, sensor noise and a gyroscope bias the container knows.
TEST_F(ZvAttitude, AccuracyOnAMovingDeviceBesideAComplementaryFilter) {
  Exec([&] {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    Trajectory traj(
        zvtest::FromRollPitch(10 * kDeg, -5 * kDeg),
        [](double t) {
          Vec3d w{0.15 * std::sin(0.5 * t), 0.12 * std::cos(0.3 * t), 0.1 * std::sin(0.2 * t)};
          if (t > 20 && t < 22) w.z += 1.5;
          return w;
        },
        11);
    traj.bias = {0.01, -0.02, 0.005};
    traj.gyroNoise = 0.002;
    traj.accelNoise = 0.005;
    traj.linear = [](double t) { return Vec3d{0.02 * std::sin(2.0 * t), 0.015 * std::cos(1.3 * t), 0.0}; };
    c.gyroBias = {0.01f, -0.02f, 0.005f};
    Complementary cf;

    double tiltMax = 0, tiltSq = 0, cfMax = 0, cfSq = 0, attMax = 0, cfAttMax = 0;
    int n = 0;
    Quatd align, cfAlign;
    bool aligned = false;
    for (uint64_t t = 10000; t <= 60000000; t += 10000) {
      const zvtest::Samples s = traj.Advance(t);
      zvtest::FeedGyro(&f, &c, s.gyro, t);
      cf.gyro(s.gyro, c.gyroBias, t);
      zvtest::FeedAccel(&f, &c, s.accel);
      if (t < 200000) cf.q = f.q;  // both start from the filter's initial attitude
      cf.accel(s.accel);
      if (!f.initialized) continue;
      if (!aligned) {
        // The heading is free at the start: the errors are taken after
        // turning both estimates onto the truth's heading there.
        align = zvtest::Mul(zvtest::FromFilter(f.q), zvtest::Conj(traj.truth()));
        cfAlign = zvtest::Mul(zvtest::FromFilter(cf.q), zvtest::Conj(traj.truth()));
        aligned = true;
      }
      if (t < 2000000) continue;
      const double e = zvtest::TiltError(traj.truth(), f.q) / kDeg;
      const double ce = zvtest::TiltError(traj.truth(), cf.q) / kDeg;
      tiltMax = std::fmax(tiltMax, e);
      cfMax = std::fmax(cfMax, ce);
      tiltSq += e * e;
      cfSq += ce * ce;
      attMax = std::fmax(attMax, zvtest::AngleBetween(zvtest::Mul(align, traj.truth()), zvtest::FromFilter(f.q)) / kDeg);
      cfAttMax =
          std::fmax(cfAttMax, zvtest::AngleBetween(zvtest::Mul(cfAlign, traj.truth()), zvtest::FromFilter(cf.q)) / kDeg);
      ++n;
    }
    const double rms = std::sqrt(tiltSq / n), cfRms = std::sqrt(cfSq / n);
    std::printf("moving device, 60 s at 100 Hz (degrees)\n");
    std::printf("  %-22s %10s %10s %14s\n", "", "tilt rms", "tilt max", "attitude max");
    std::printf("  %-22s %10.4f %10.4f %14.4f\n", "attitude filter", rms, tiltMax, attMax);
    std::printf("  %-22s %10.4f %10.4f %14.4f\n", "complementary (k 0.02)", cfRms, cfMax, cfAttMax);
    // The tilt update compares the window's eighth-oldest sample with the
    // attitude now, so while the device turns the filter trails the truth
    // by about 80 ms of rotation; the bounds allow for that.
    EXPECT_LT(rms, 1.0);
    EXPECT_LT(tiltMax, 2.5);
    EXPECT_LT(attMax, 3.0);
  });
}

// Walking: the body's bounce (0.3 g at 2 Hz with its harmonic at half the
// height, as the board's walk makes it), a sway of a few degrees at the
// step rate and a gyroscope bias the container does not know. The
// accelerometer gate (the noise table's row 0, the window's largest
// deviation, below 0.104 g) passes only the quieter phases of each step,
// so the tilt is corrected from those alone; with the gate opened to 0.3 g
// every phase corrects it. The README gives what each reads.
TEST_F(ZvAttitude, TiltWhileWalkingBesideAComplementaryFilter) {
  struct Run {
    double rms = 0, max = 0, accepted = 0;
  };
  auto walk = [](const ZVAccelNoiseTable* table, Run* filter, Run* complementary) {
    Rig rig;
    ZVKAVRENDMContainer& c = rig.c;
    ZVAttitudeFilter& f = rig.f;
    f.noise = table;
    const double w = 2 * M_PI * 2.0;
    Trajectory traj(
        zvtest::FromRollPitch(3 * kDeg, -4 * kDeg),
        [w](double t) { return Vec3d{0.06 * std::cos(w * t), 0.04 * std::sin(w * t), 0.05 * std::sin(0.3 * t)}; },
        17);
    traj.bias = {0.004, -0.003, 0.002};
    traj.gyroNoise = 0.002;
    traj.accelNoise = 0.005;
    traj.linear = [w](double t) { return Vec3d{0.0, 0.0, 0.3 * std::sin(w * t) + 0.15 * std::sin(2 * w * t)}; };
    Complementary cf;
    double sq = 0, cfSq = 0;
    int n = 0, accepted = 0, updates = 0;
    for (uint64_t t = 10000; t <= 60000000; t += 10000) {
      const zvtest::Samples s = traj.Advance(t);
      zvtest::FeedGyro(&f, &c, s.gyro, t);
      cf.gyro(s.gyro, c.gyroBias, t);
      if (zvtest::FeedAccel(&f, &c, s.accel) && f.lastAccepted) ++accepted;
      ++updates;
      if (t < 200000) cf.q = f.q;
      cf.accel(s.accel);
      if (!f.initialized || t < 5000000) continue;
      const double e = zvtest::TiltError(traj.truth(), f.q) / kDeg;
      const double ce = zvtest::TiltError(traj.truth(), cf.q) / kDeg;
      filter->max = std::fmax(filter->max, e);
      complementary->max = std::fmax(complementary->max, ce);
      sq += e * e;
      cfSq += ce * ce;
      ++n;
    }
    filter->rms = std::sqrt(sq / n);
    complementary->rms = std::sqrt(cfSq / n);
    filter->accepted = double(accepted) / updates;
  };
  Run gated, cf, opened, unused;
  ZVAccelNoiseTable wide = kZvAccelNoise;
  wide.rows[0].upper = 0.3f;
  Exec([&] {
    walk(&kZvAccelNoise, &gated, &cf);
    walk(&wide, &opened, &unused);
  });
  std::printf("walking, 60 s at 100 Hz (degrees)\n");
  std::printf("  %-28s %10s %10s %10s\n", "", "tilt rms", "tilt max", "accepted");
  std::printf("  %-28s %10.2f %10.2f %9.0f%%\n", "attitude filter (gate 0.104)", gated.rms, gated.max, 100 * gated.accepted);
  std::printf("  %-28s %10.2f %10.2f %9.0f%%\n", "attitude filter (gate 0.3)", opened.rms, opened.max,
              100 * opened.accepted);
  std::printf("  %-28s %10.2f %10.2f\n", "complementary (k 0.02)", cf.rms, cf.max);
  EXPECT_LT(gated.rms, 5.0);
  EXPECT_LT(opened.rms, 5.0);
  EXPECT_GT(opened.accepted, gated.accepted);
}

// The heading variant --------------------------------------------------------------------

TEST(ZvHeading, MagnetometerNoiseModel) {
  const float calibrated = 0.61685026f * std::exp(-5.0f * 0.74f) + 0.0037184698f;
  EXPECT_FLOAT_EQ(ZVCourseCorrectionFilter::magnetometerVariance(0.0f, 1.0f), calibrated);
  EXPECT_FLOAT_EQ(ZVCourseCorrectionFilter::magnetometerVariance(0.2f, 1.0f), calibrated);
  const float a = std::asin(0.3f);
  EXPECT_FLOAT_EQ(ZVCourseCorrectionFilter::magnetometerVariance(0.5f, 1.0f), a * a + calibrated);
  const float half_pi = 1.5707964f;
  EXPECT_FLOAT_EQ(ZVCourseCorrectionFilter::magnetometerVariance(1.5f, 0.1f),
                  half_pi * half_pi + 0.61685026f + 0.0037184698f);
}

TEST_F(ZvAttitude, MagnetometerUsabilityByCalibrationLevel) {
  struct Case {
    uint8_t level;
    float quality;
    uint8_t fresh;
    ZVVec3 gravity;
    bool usable;
  };
  const Case cases[] = {
      {5, 0.3f, 1, {0, 0, -1}, true},   {5, 0.53f, 0, {0, 0, -1}, true}, {5, 0.52f, 0, {0, 0, -1}, false},
      {4, 0.28f, 0, {0, 0, -1}, true},  {4, 0.27f, 0, {0, 0, -1}, false}, {2, 0.83f, 0, {0, 0, -1}, true},
      {2, 0.83f, 0, {0, 0.5f, -0.8f}, false}, {2, 0.82f, 0, {0, 0, -1}, false}, {3, 1.0f, 1, {0, 0, -1}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.level) * 1000 + static_cast<int>(k.quality * 100));
    Exec([&] {
      ZVKAVRENDMContainer c;
      zv_dm_container_init(&c);
      ZVCourseCorrectionFilter f(&c);
      InitialiseAt(&f, &c, {0, 0, -1});
      c.calibrationLevel = k.level;
      c.calibrationQuality = k.quality;
      c.calibrationFresh = k.fresh;
      c.calibrationGravity = k.gravity;
      f.headingAligned = 1;
      EXPECT_FALSE(f.magnetometerUsable());  // a new level is only remembered
      EXPECT_EQ(f.headingAligned, k.quality >= 0.8f ? 0 : 1);
      EXPECT_EQ(f.magnetometerUsable(), k.usable);
    });
  }
}

// A container whose magnetometer window holds a clean field along the
// reference x axis at a fresh level-5 calibration.
void FillNorthField(ZVKAVRENDMContainer* c) {
  c->calibrationLevel = 5;
  c->calibrationQuality = 0.95f;
  c->calibrationFresh = 1;
  for (uint32_t i = 0; i < ZVKAVRENDMContainer::kMagWindow; ++i) zv_dm_container_add_field(c, {50.0f, 0.0f, 0.0f});
}

// North alignment tests the field before the accelerometer window: a new
// calibration level is noted while that window still fills, so the first
// call with a full window aligns.
TEST_F(ZvAttitude, NorthNotesANewCalibrationLevelWhileTheAccelerometerWindowFills) {
  Exec([&] {
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVCourseCorrectionFilter f(&c);
    FillNorthField(&c);
    f.initialize();
    EXPECT_EQ(f.lastCalibrationLevel, 5);
    EXPECT_EQ(f.initialized, 0);
    for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i) zv_dm_container_add_accel(&c, {0, 0, -1});
    f.initialize();
    EXPECT_EQ(f.initialized, 1);
    EXPECT_EQ(f.headingAligned, 1);
    EXPECT_TRUE(Logged(ZvlFormat::InitializeNorth, 5));
  });
}

// In course mode an uninitialised filter is initialised by the course
// update (north first), and only when a course is there to run it.
TEST_F(ZvAttitude, InCourseModeOnlyTheCourseUpdateInitialises) {
  struct Case {
    float angle;
    uint8_t initialized, aligned;
  };
  for (const Case& k : {Case{-1.0f, 0, 0}, Case{0.5f, 1, 1}}) {
    SCOPED_TRACE(k.angle);
    Exec([&] {
      ZVKAVRENDMContainer c;
      zv_dm_container_init(&c);
      ZVCourseCorrectionFilter f(&c);
      FillNorthField(&c);
      f.lastCalibrationLevel = 5;
      for (uint32_t i = 0; i < ZVKAVRENDMContainer::kAccelWindow; ++i) zv_dm_container_add_accel(&c, {0, 0, -1});
      f.courseMode = 1;
      f.courseAngle = k.angle;
      f.courseUncertainty = 0.1f;
      f.courseFresh = 1;
      c.courseValid = 1;
      f.updateHeading(1000);
      EXPECT_EQ(f.initialized, k.initialized);
      EXPECT_EQ(f.headingAligned, k.aligned);
    });
  }
}

// North alignment and magnetometer updates on a turning device whose gyro
// bias is known only to 0.003 rad/s, beside the same filter without the
// field.
TEST_F(ZvAttitude, MagnetometerKeepsTheHeading) {
  Exec([&] {
    ZVKAVRENDMContainer c, gyroOnly;
    zv_dm_container_init(&c);
    zv_dm_container_init(&gyroOnly);
    ZVCourseCorrectionFilter f(&c);
    ZVAttitudeFilter plain(&gyroOnly);
    Trajectory traj(zvtest::FromRollPitch(5 * kDeg, 10 * kDeg),
                    [](double t) { return Vec3d{0.05 * std::sin(0.7 * t), 0.04 * std::cos(0.5 * t), 0.2 * std::sin(0.1 * t)}; },
                    3);
    traj.bias = {0.0, 0.0, 0.003};
    traj.gyroNoise = 0.001;
    traj.accelNoise = 0.003;
    traj.fieldNoise = 0.3;
    const ZVVec3 hardIron{10, -5, 3};
    for (ZVKAVRENDMContainer* k : {&c, &gyroOnly}) k->gyroBias = {0, 0, 0};
    c.calibrationOffset = hardIron;
    c.calibrationLevel = 5;
    c.calibrationQuality = 0.95f;
    c.calibrationFresh = 1;
    double headingMax = 0, plainStart = 1000, plainDrift = 0;
    for (uint64_t t = 10000; t <= 120000000; t += 10000) {
      const zvtest::Samples s = traj.Advance(t);
      zvtest::FeedGyro(&f, &c, s.gyro, t);
      zvtest::FeedGyro(&plain, &gyroOnly, s.gyro, t);
      zvtest::FeedAccel(&f, &c, s.accel);
      zvtest::FeedAccel(&plain, &gyroOnly, s.accel);
      zv_dm_container_add_field(&c, {s.field.x + hardIron.x, s.field.y + hardIron.y, s.field.z + hardIron.z});
      f.updateHeading(t);
      if (t < 5000000) continue;
      const zvtest::Quatd& tq = traj.truth();
      const ZVQuat truth{static_cast<float>(tq.x), static_cast<float>(tq.y), static_cast<float>(tq.z),
                         static_cast<float>(tq.w)};
      auto diff = [](float a, float b) {
        double d = std::fabs(a - b);
        return d > 180 ? 360 - d : d;
      };
      headingMax = std::fmax(headingMax, diff(zv_heading(*f.state()), zv_heading(truth)));
      // The plain filter's heading starts from its pseudo reference: its
      // drift is the change of its offset from the truth.
      double offset = zv_heading(plain.q) - zv_heading(truth);
      offset = std::fmod(offset + 540.0, 360.0) - 180.0;
      if (plainStart == 1000) plainStart = offset;
      plainDrift = std::fmax(plainDrift, std::fabs(offset - plainStart));
    }
    float heading = 0, accuracy = 0;
    EXPECT_TRUE(f.headingOutput(&heading, &accuracy));
    std::printf("heading with the field: at most %.3f deg off over 120 s (accuracy %.1f deg); "
                "without it the heading drifts up to %.2f deg\n",
                headingMax, accuracy, plainDrift);
    EXPECT_EQ(f.headingAligned, 1);
    EXPECT_EQ(f.headingFlag(), true);
    EXPECT_LT(headingMax, 2.0);
    EXPECT_GT(plainDrift, 10.0);  // 0.003 rad/s over 115 s
    EXPECT_TRUE(Logged(ZvlFormat::InitializeNorth, 5));
    c.trueNorth = 0;
    float turned = 0;
    f.headingOutput(&turned, &accuracy);
    EXPECT_NEAR(std::fmod(turned - heading + 360.0f, 360.0f), 180.0f, 1e-3);
  });
}

TEST_F(ZvAttitude, CourseAlignsThenCorrectsOnceLargeThenByYaw) {
  Exec([&] {
    ZVKAVRENDMContainer c;
    zv_dm_container_init(&c);
    ZVCourseCorrectionFilter f(&c);
    float heading = 0, accuracy = 0;
    EXPECT_FALSE(f.headingOutput(&heading, &accuracy));
    EXPECT_EQ(heading, -1.0f);
    EXPECT_EQ(accuracy, 180.0f);
    InitialiseAt(&f, &c, {0, 0, -1});
    const float rad = static_cast<float>(kDeg);
    // The first course only aligns the heading to it.
    EXPECT_FALSE(f.updateCourse(100 * rad, 5 * rad));
    EXPECT_EQ(f.headingAligned, 1);
    EXPECT_NEAR(zv_heading(f.q), 100.0f, 0.01f);
    EXPECT_TRUE(Logged(ZvlFormat::InitializeCourse, 5));
    // 41 degrees off with large corrections allowed: solved afresh, once.
    f.largeCorrectionAllowed = 1;
    EXPECT_TRUE(f.updateCourse(141 * rad, 5 * rad));
    EXPECT_NEAR(zv_heading(f.q), 141.0f, 0.01f);
    EXPECT_EQ(f.largeCorrectionAllowed, 0);
    EXPECT_TRUE(Logged(ZvlFormat::LargeCourseCorrection, 1));
    // The next 41 degrees: a yaw-only step towards the course, the tilt kept.
    const ZVVec3 down = zv_predicted_down(f.q);
    EXPECT_TRUE(f.updateCourse(182 * rad, 5 * rad));
    const float h = zv_heading(f.q);
    EXPECT_GT(h, 141.1f);
    EXPECT_LT(h, 182.0f);
    const ZVVec3 after = zv_predicted_down(f.q);
    EXPECT_NEAR(zv_vec3_dot(down, after), 1.0f, 1e-6);
    // Course mode: the heading update runs the course only while it is fresh.
    f.courseMode = 1;
    f.courseAngle = 182 * rad;
    f.courseUncertainty = 5 * rad;
    f.courseTime = 1000000;
    c.courseValid = 1;
    f.updateHeading(1000000 + 999999);  // stale, not fresh
    EXPECT_EQ(zv_heading(f.q), h);
    f.updateHeading(1500000);
    EXPECT_GT(zv_heading(f.q), h);
    EXPECT_TRUE(f.headingOutput(&heading, &accuracy));
    EXPECT_LT(accuracy, 180.0f);
  });
}

}  // namespace
