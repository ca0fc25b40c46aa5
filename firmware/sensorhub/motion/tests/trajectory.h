// A trajectory of our own for the fusion tests and benchmarks: the true
// attitude integrated in double precision at 10 kHz from a body rate the
// test gives, and the sensors a device on it would read (gyroscope = rate +
// bias + noise, accelerometer = R^T((0, 0, -1) - linear acceleration) +
// noise, magnetometer = R^T field + noise). Noise comes from a seeded
// generator, so every run sees the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "motion/zvattitude.h"

namespace zvtest {

struct Quatd {
  double x = 0, y = 0, z = 0, w = 1;
};
struct Vec3d {
  double x = 0, y = 0, z = 0;
};

inline Quatd Mul(const Quatd& a, const Quatd& b) {  // a (x) b, Hamilton
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quatd Conj(const Quatd& q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Quatd Normalized(Quatd q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}
inline Quatd Exp(const Vec3d& theta) {  // the rotation by the vector theta
  const double a = std::sqrt(theta.x * theta.x + theta.y * theta.y + theta.z * theta.z);
  const double s = a == 0 ? 0.5 : std::sin(a / 2) / a;
  return {theta.x * s, theta.y * s, theta.z * s, std::cos(a / 2)};
}
// R(q)^T v: a reference-frame vector seen in device axes.
inline Vec3d ToDevice(const Quatd& q, const Vec3d& v) {
  const Quatd r = Mul(Mul(Conj(q), Quatd{v.x, v.y, v.z, 0}), q);
  return {r.x, r.y, r.z};
}
inline Quatd FromFilter(const ZVQuat& q) { return {q.x, q.y, q.z, q.w}; }
// The angle of the rotation between two attitudes, radians.
inline double AngleBetween(const Quatd& a, const Quatd& b) {
  const Quatd d = Mul(Conj(a), b);
  const double v = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return 2 * std::atan2(v, std::fabs(d.w));
}
// The angle between the true down direction and the filter's, radians.
inline double TiltError(const Quatd& truth, const ZVQuat& q) {
  const Vec3d d = ToDevice(truth, {0, 0, -1});
  const ZVVec3 p = zv_predicted_down(q);
  const double c = d.x * p.x + d.y * p.y + d.z * p.z;
  const double n = std::sqrt(static_cast<double>(p.x) * p.x + p.y * p.y + p.z * p.z);
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c / n)));
}
inline Quatd FromRollPitch(double roll, double pitch) {
  return Mul(Exp({0, pitch, 0}), Exp({roll, 0, 0}));
}

struct Samples {
  uint64_t time;  // us
  Vec3d trueRate;
  ZVVec3 gyro;   // rad/s
  ZVVec3 accel;  // g
  ZVVec3 field;  // uT
};

class Trajectory {
 public:
  using RateFn = std::function<Vec3d(double t)>;
  using AccelFn = std::function<Vec3d(double t)>;  // linear acceleration in the reference frame, g

  Trajectory(Quatd start, RateFn rate, uint32_t seed = 1) : q_(start), rate_(std::move(rate)), random_(seed) {}

  Vec3d bias{0, 0, 0};
  double gyroNoise = 0;   // rad/s, per sample
  double accelNoise = 0;  // g
  double fieldNoise = 0;  // uT
  Vec3d field{30, 0, -40};
  AccelFn linear;

  // Moves the truth to time t_us (10-kHz steps) and reads the sensors.
  Samples Advance(uint64_t t_us) {
    while (time_us_ < t_us) {
      const uint64_t step = t_us - time_us_ < 100 ? t_us - time_us_ : 100;
      const double t0 = time_us_ * 1e-6, dt = step * 1e-6;
      const Vec3d w = rate_(t0 + dt / 2);
      q_ = Normalized(Mul(q_, Exp({w.x * dt, w.y * dt, w.z * dt})));
      time_us_ += step;
    }
    const double t = time_us_ * 1e-6;
    Samples s{};
    s.time = time_us_;
    s.trueRate = rate_(t);
    s.gyro = {F(s.trueRate.x + bias.x + Noise(gyroNoise)), F(s.trueRate.y + bias.y + Noise(gyroNoise)),
              F(s.trueRate.z + bias.z + Noise(gyroNoise))};
    Vec3d g{0, 0, -1};
    if (linear) {
      const Vec3d a = linear(t);
      g = {g.x - a.x, g.y - a.y, g.z - a.z};
    }
    const Vec3d a = ToDevice(q_, g);
    s.accel = {F(a.x + Noise(accelNoise)), F(a.y + Noise(accelNoise)), F(a.z + Noise(accelNoise))};
    const Vec3d m = ToDevice(q_, field);
    s.field = {F(m.x + Noise(fieldNoise)), F(m.y + Noise(fieldNoise)), F(m.z + Noise(fieldNoise))};
    return s;
  }

  const Quatd& truth() const { return q_; }
  void setTruth(const Quatd& q) { q_ = q; }

 private:
  static float F(double v) { return static_cast<float>(v); }
  double Noise(double sigma) { return sigma == 0 ? 0 : sigma * normal_(random_); }

  Quatd q_;
  RateFn rate_;
  uint64_t time_us_ = 0;
  std::mt19937 random_;
  std::normal_distribution<double> normal_;
};

// One sample pair through the container and a filter, as the provider
// hands them: the gyroscope propagates, then becomes the previous sample;
// the accelerometer joins the window, then updates.
inline void FeedGyro(ZVAttitudeFilter* f, ZVKAVRENDMContainer* c, const ZVVec3& g, uint64_t t) {
  f->propagate(g, t);
  zv_dm_container_add_gyro(c, g, t);
}
inline bool FeedAccel(ZVAttitudeFilter* f, ZVKAVRENDMContainer* c, const ZVVec3& a) {
  zv_dm_container_add_accel(c, a);
  return f->updateAccelerometer();
}

}  // namespace zvtest
