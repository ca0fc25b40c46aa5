// The attitude filter and its container (motion/zvattitude.h).
#include "motion/zvattitude.h"

#include <cmath>

#include "motion/zvlog.h"

namespace {

constexpr float kCos45 = 0.70710677f;
constexpr float kSin10 = 0.17364818f;
constexpr float kPredictedDownTau = 1.5915494f;
constexpr float kAcceptanceTau = 4.774648f;
constexpr float kFilterInterval = 0.01f;
// The container's average gravity: a one-second low-pass of every sample.
constexpr float kAverageGravityTau = 1.0f;

ZVVec3 Add(const ZVVec3& a, const ZVVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ZVVec3 Scale(const ZVVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// K(v) u = v x u, by rows.
void SkewRows(const ZVVec3& v, float rows[9]) {
  rows[0] = 0.0f;
  rows[1] = -v.z;
  rows[2] = v.y;
  rows[3] = v.z;
  rows[4] = 0.0f;
  rows[5] = -v.x;
  rows[6] = -v.y;
  rows[7] = v.x;
  rows[8] = 0.0f;
}

// sin(x) / x, cos(x) and (1 - cos(x)) / x^2; below 0.03 their series, exact
// in single precision there (the last quotient also loses nothing to the
// cancellation of 1 - cos x).
constexpr float kSeriesLimit = 0.03f;
// x must not be negative, since a negative value of any size would take the series. Callers pass a
// vector's length or half of it. At zero the series gives 1, where the quotient would be 0 / 0.
float SinOver(float x) {
  if (x < kSeriesLimit) {
    const float x2 = x * x;
    return 1.0f - x2 * (1.0f / 6.0f) * (1.0f - x2 * (1.0f / 20.0f));
  }
  return std::sin(x) / x;
}
float Cos(float x) {
  if (x < kSeriesLimit) {
    const float x2 = x * x;
    return 1.0f - x2 * 0.5f * (1.0f - x2 * (1.0f / 12.0f) * (1.0f - x2 * (1.0f / 30.0f)));
  }
  return std::cos(x);
}
float OneLessCosOver2(float x) {
  if (x < kSeriesLimit) {
    const float x2 = x * x;
    return 0.5f - x2 * (1.0f / 24.0f) * (1.0f - x2 * (1.0f / 30.0f));
  }
  return (1.0f - std::cos(x)) / (x * x);
}

// These matrices are stored by columns, unlike SkewRows, phi and the H rows, which are laid out by
// rows.
float& At(float m[9], int r, int c) { return m[r + 3 * c]; }
float At(const float m[9], int r, int c) { return m[r + 3 * c]; }

// Adds s x y^T into m.
void AddOuter(float m[9], const ZVVec3& x, const ZVVec3& y, float s) {
  const float xv[3] = {x.x, x.y, x.z};
  const float yv[3] = {y.x, y.y, y.z};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) At(m, r, c) += s * xv[r] * yv[c];
}

float UAt(const ZVUD& ud, int r, int c) {
  if (r == c) return 1.0f;
  if (r > c) return 0.0f;
  if (r == 0) return c == 1 ? ud.u01 : ud.u02;
  return ud.u12;
}
// Meant for r < c: the diagonal is an implied 1 and the lower half an implied 0, and neither is
// stored.
void USet(ZVUD* ud, int r, int c, float v) {
  if (r == 0) {
    (c == 1 ? ud->u01 : ud->u02) = v;
  } else {
    ud->u12 = v;
  }
}

}  // namespace

// Filters ---------------------------------------------------------------------------

void zv_lowpass_setup(ZVLowPass* f, float tau, float dt) {
  f->count = 0;
  f->alpha = tau == 0.0f ? 1.0f : 1.0f - std::exp(-dt / tau);
  f->state = 0.0f;
}

void zv_lowpass_input(ZVLowPass* f, float x) {
  // The first three inputs are plainly averaged so that the zero starting state does not drag the
  // output. Inputs 1, 2, 6 give 1, 1.5, 3; from the fourth on alpha takes over.
  if (f->count < 3) {
    f->state = (f->state * static_cast<float>(f->count) + x) / static_cast<float>(f->count + 1);
    ++f->count;
  } else {
    f->state += f->alpha * (x - f->state);
  }
}

void zv_lowpass_seed(ZVLowPass* f, float x) {
  f->state = x;
  // A count of 3 skips the averaging, so the next input is smoothed against x rather than
  // replacing it.
  f->count = 3;
}

void zv_lowpass3_setup(ZVLowPass3* f, float tau, float dt) {
  f->count = 0;
  f->alpha = tau == 0.0f ? 1.0f : 1.0f - std::exp(-dt / tau);
  f->state = {0.0f, 0.0f, 0.0f};
}

void zv_lowpass3_input(ZVLowPass3* f, const ZVVec3& x) {
  if (f->count < 3) {
    const float n = static_cast<float>(f->count);
    f->state = Scale(Add(Scale(f->state, n), x), 1.0f / (n + 1.0f));
    ++f->count;
  } else {
    f->state = Add(f->state, Scale(zv_vec3_sub(x, f->state), f->alpha));
  }
}

void zv_lowpass3_seed(ZVLowPass3* f, const ZVVec3& x) {
  f->state = x;
  f->count = 3;
}

void zv_decimating_setup(ZVDecimatingLowPass3* f, float tau, float dt, uint64_t period) {
  zv_lowpass3_setup(&f->filter, tau, dt);
  f->period = period;
  zv_decimating_restart(f);
}

void zv_decimating_restart(ZVDecimatingLowPass3* f) {
  f->filter.count = 0;
  f->filter.state = {0.0f, 0.0f, 0.0f};
  f->lastOutput = 0;
  f->previous = 0;
  f->started = 0;
}

bool zv_decimating_input(ZVDecimatingLowPass3* f, const ZVVec3& x, uint64_t time) {
  zv_lowpass3_input(&f->filter, x);
  const uint64_t dt = f->started && time > f->previous ? time - f->previous : 0;
  f->previous = time;
  // Half a sample interval is added so that the sample nearest to the period is taken. With
  // samples 10 apart and a period of 25, the one at 10 gives 15 and waits, while the one at 20
  // gives 25 and is output. A time earlier than the last output is output at once.
  if (f->started && time >= f->lastOutput && time - f->lastOutput + dt / 2 < f->period) return false;
  f->started = 1;
  f->lastOutput = time;
  return true;
}

const ZVAccelNoiseTable kZvAccelNoise = {{
    {0.00893f, 0.10373f, 1.0533f, -0.0016f},
    {0.07f, 0.12f, 1.0f, 0.06f},
    {0.01049f, 0.0225f, 0.1375f, -0.0135f},
    {0.098995f, 0.1697f, 1.4142f, 0.08485f},
    {0.0f, 5.0f, 1.0f, -2.8303f},
}};

// A straight line held between two bounds. With slope 1, intercept 0.06 and bounds 0.07 and 0.12,
// x = 0.03 gives 0.09, x = 0 is raised to 0.07 and x = 0.1 is cut to 0.12. updateAccelerometer
// relies on the cut: a result equal to the upper bound means the input is too noisy.
float zv_noise_row(const ZVAccelNoiseTable& t, int row, float x) {
  const ZVAccelNoiseRow& r = t.rows[row];
  const float y = r.slope * x + r.intercept;
  return y < r.lower ? r.lower : (y > r.upper ? r.upper : y);
}

// Container ---------------------------------------------------------------------------

void zv_dm_container_init(ZVKAVRENDMContainer* c) {
  *c = ZVKAVRENDMContainer{};
  // Must follow the assignment above, which overwrites the filter's alpha.
  zv_lowpass3_setup(&c->averageGravityFilter, kAverageGravityTau, kFilterInterval);
}

void zv_dm_container_add_accel(ZVKAVRENDMContainer* c, const ZVVec3& a) {
  zv_ring_push(&c->accelWindow, a);
  zv_lowpass3_input(&c->averageGravityFilter, a);
  c->averageGravity = c->averageGravityFilter.state;
}

// Call this after propagate() for the same sample. propagate() integrates from the previous rate
// and time kept here; if they already belonged to this sample, the elapsed time would be zero and
// the rotation would be lost. The rate is kept with its bias, which propagate() subtracts, while
// the history holds lengths with the bias removed.
void zv_dm_container_add_gyro(ZVKAVRENDMContainer* c, const ZVVec3& rate, uint64_t timestamp) {
  zv_ring_push(&c->gyroRates, zv_vec3_norm(zv_vec3_sub(rate, c->gyroBias)));
  c->previousGyro = rate;
  c->previousGyroTime = timestamp;
  c->gyroValid = 1;
}

namespace {

// The window's per-axis means and population variances (mean of squares
// less the square of the mean), in one pass.
void WindowStats(const ZVKAVRENDMContainer& c, ZVVec3* mean, ZVVec3* var) {
  // An empty window gives zeros for both results. Rounding can leave a variance slightly below
  // zero, so a caller must check before taking a root.
  ZVVec3 sum{0.0f, 0.0f, 0.0f}, sq{0.0f, 0.0f, 0.0f};
  const ZVRing<ZVVec3, ZVKAVRENDMContainer::kAccelWindow>& ring = c.accelWindow;
  const uint32_t n = ring.header.count;
  for (uint32_t i = 0; i < n; ++i) {
    const ZVVec3& a = ring.entries[i];  // the order does not matter to sums
    sum.x += a.x;
    sum.y += a.y;
    sum.z += a.z;
    sq.x += a.x * a.x;
    sq.y += a.y * a.y;
    sq.z += a.z * a.z;
  }
  if (n == 0) {
    *mean = sum;
    *var = sq;
    return;
  }
  const float inv = 1.0f / static_cast<float>(n);
  *mean = {sum.x * inv, sum.y * inv, sum.z * inv};
  *var = {sq.x * inv - mean->x * mean->x, sq.y * inv - mean->y * mean->y, sq.z * inv - mean->z * mean->z};
}

}  // namespace

bool zv_dm_container_static(const ZVKAVRENDMContainer& c) {
  ZVVec3 mean, var;
  WindowStats(c, &mean, &var);
  // An empty window has mean zero, misses the length test by a full 1, and so does not count as
  // static.
  return std::fabs(zv_vec3_norm(mean) - 1.0f) < 0.05f && zv_vec3_norm(var) < 0.01f;
}

namespace {

// Calls f on the newest n entries of the ring, oldest first, as the two
// runs they occupy in its storage (no wrap test on every entry).
template <uint32_t N, typename F>
void ForNewest(const ZVRing<float, N>& ring, uint32_t n, F f) {
  // n must not exceed the count. With N = 5, head 3, count 5 and n = 4, first = 3 + 1 = 4 and run
  // = 1: entry 4 comes first, then 0, 1 and 2.
  uint32_t first = ring.header.head + (ring.header.count - n);
  if (first >= N) first -= N;
  const uint32_t run = N - first < n ? N - first : n;
  for (uint32_t k = first; k < first + run; ++k) f(ring.entries[k]);
  for (uint32_t k = 0; k < n - run; ++k) f(ring.entries[k]);
}

// Mean and population variance of the newest n rates (n >= 1), summed
// from the oldest of them on in two passes.
template <uint32_t N>
void GyroStats(const ZVRing<float, N>& ring, uint32_t n, float* mean, float* variance) {
  float sum = 0.0f;
  ForNewest(ring, n, [&](float r) { sum += r; });
  const float inv = 1.0f / static_cast<float>(n);
  const float m = sum * inv;
  float sq = 0.0f;
  // Summing squared distances from the mean avoids subtracting two nearly equal numbers, which
  // matters when the rates are large but steady.
  ForNewest(ring, n, [&](float r) {
    const float d = r - m;
    sq += d * d;
  });
  *mean = m;
  *variance = sq * inv;
}

}  // namespace

// Quaternions -------------------------------------------------------------------------

ZVVec3 zv_predicted_down(const ZVQuat& q) {
  // This is the reference direction (0, 0, -1) seen in device axes, the negated third row of R(q).
  // The short z term holds for a unit quaternion. The identity gives (0, 0, -1).
  return {2.0f * (q.w * q.y - q.x * q.z), -2.0f * (q.y * q.z + q.w * q.x), 2.0f * (q.x * q.x + q.y * q.y) - 1.0f};
}

// Computes R(q) v, from device axes to reference axes. q must have unit length, as the diagonal
// terms are built on that.
ZVVec3 zv_rotate(const ZVQuat& q, const ZVVec3& v) {
  const float w2 = 2.0f * q.w * q.w;
  return {(w2 + 2.0f * q.x * q.x - 1.0f) * v.x + (2.0f * q.x * q.y - 2.0f * q.w * q.z) * v.y +
              (2.0f * q.x * q.z + 2.0f * q.w * q.y) * v.z,
          (2.0f * q.x * q.y + 2.0f * q.w * q.z) * v.x + (w2 + 2.0f * q.y * q.y - 1.0f) * v.y +
              (2.0f * q.y * q.z - 2.0f * q.w * q.x) * v.z,
          (2.0f * q.x * q.z - 2.0f * q.w * q.y) * v.x + (2.0f * q.y * q.z + 2.0f * q.w * q.x) * v.y +
              (w2 + 2.0f * q.z * q.z - 1.0f) * v.z};
}

namespace {

// The per-sample paths take these inline: a quaternion handed between calls
// through memory costs more than their arithmetic.

// The rotation by theta, of length angle (|theta|, which the caller has).
inline __attribute__((always_inline)) ZVQuat FromRotation(const ZVVec3& theta, float angle) {
  // theta times sin(h) / (2h) is the unit axis times sin(h), without dividing by a length that may
  // be zero. A quarter turn about z gives h = 0.7854 and z = w = 0.7071; a zero theta gives the
  // identity.
  const float h = angle * 0.5f;
  const float s = SinOver(h) * 0.5f;
  return {theta.x * s, theta.y * s, theta.z * s, Cos(h)};
}

inline __attribute__((always_inline)) void Normalize(ZVQuat* q) {
  const float n = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
  if (std::fabs(n - 1.0f) == 0.0f) return;
  // A zero quaternion has no direction to keep, so it becomes the identity instead of dividing by
  // zero.
  if (n == 0.0f) {
    *q = {0.0f, 0.0f, 0.0f, 1.0f};
    return;
  }
  const float inv = 1.0f / n;
  q->x *= inv;
  q->y *= inv;
  q->z *= inv;
  q->w *= inv;
}

inline __attribute__((always_inline)) ZVQuat Compose(const ZVQuat& dq, const ZVQuat& q) {
  const float x1 = dq.x, y1 = dq.y, z1 = dq.z, w1 = dq.w;
  const float x2 = q.x, y2 = q.y, z2 = q.z, w2 = q.w;
  // This is the Hamilton product q dq: zv_rotate by the result turns by dq first and by q after. A
  // correction or gyroscope step passed as dq is therefore in device axes. Normalising each
  // product keeps rounding from building up over many samples.
  ZVQuat p{w1 * x2 + z1 * y2 - y1 * z2 + x1 * w2, w1 * y2 - z1 * x2 + x1 * z2 + y1 * w2,
           z1 * w2 + w1 * z2 + x2 * y1 - y2 * x1, w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2};
  Normalize(&p);
  return p;
}

}  // namespace

ZVQuat zv_quat_from_rotation(const ZVVec3& theta) { return FromRotation(theta, zv_vec3_norm(theta)); }

void zv_quat_normalize(ZVQuat* q) { Normalize(q); }

ZVQuat zv_compose(const ZVQuat& dq, const ZVQuat& q) { return Compose(dq, q); }

ZVQuat zv_quat_conjugate(const ZVQuat& q) {
  ZVQuat c{-q.x, -q.y, -q.z, q.w};
  zv_quat_normalize(&c);
  return c;
}

ZVVec3 zv_vec3_cross(const ZVVec3& a, const ZVVec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float zv_vec3_dot(const ZVVec3& a, const ZVVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Finds the level direction, in device axes, that stands for forward. The device's y axis is
// turned by the rotation that carries z (or -z) onto down, so the result is at right angles to
// down. Lying flat, within 10 degrees, it is simply y. Held upright with down = (0, -1, 0), the
// tilt is 90 degrees about x and forward becomes (0, 0, -1).
ZVVec3 zv_flattened_forward(const ZVQuat& q) {
  const ZVVec3 d = zv_predicted_down(q);
  const float horizontal = std::sqrt(d.x * d.x + d.y * d.y);
  const float s = d.z > horizontal ? 1.0f : -1.0f;
  const float tilt = std::atan2(horizontal, s * d.z);
  const ZVVec3 axis = zv_vec3_cross(d, {0.0f, 0.0f, s});
  const float length = zv_vec3_norm(axis);
  if (length <= kSin10) return {0.0f, 1.0f, 0.0f};
  return zv_rotate(zv_quat_from_rotation(Scale(axis, -tilt / length)), {0.0f, 1.0f, 0.0f});
}

float zv_heading(const ZVQuat& q) {
  const ZVVec3 r = zv_rotate(q, zv_flattened_forward(q));
  // The minus sign makes the heading grow from reference x towards -y, the same sense as the
  // course vector in updateCourse. For the identity, forward is (0, 1, 0), so atan2(-1, 0) gives
  // -90 and the result is 270.
  float h = std::atan2(-r.y, r.x) * 57.29578f;
  while (h < 0.0f) h += 360.0f;
  while (h >= 360.0f) h -= 360.0f;
  return h;
}

bool zv_factor_ud(const float p[9], ZVUD* out) {
  // The matrix must be symmetric almost to the last bit, so a caller should write both halves from
  // one value, as zv_solve_two_vector_attitude does.
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (std::fabs(static_cast<double>(At(p, i, j)) - At(p, j, i)) > 1e-16) return false;
  ZVUD ud{};
  // P = U D U^T is solved from the last column back, because each column needs those after it. If
  // the lower two by two block is 3, 2 / 2, 4, then d[2] = 4, u12 = 2 / 4 = 0.5 and d[1] = 3 -
  // 0.25 * 4 = 2. The output is written after the last column, so a failure leaves it as it was.
  for (int j = 2; j >= 0; --j) {
    float d = At(p, j, j);
    for (int k = j + 1; k < 3; ++k) d -= UAt(ud, j, k) * UAt(ud, j, k) * ud.d[k];
    if (d <= 0.0f) {
      zvl_log(1, ZvlFormat::FactorNotPositive, static_cast<size_t>(j));
      return false;
    }
    ud.d[j] = d;
    for (int i = 0; i < j; ++i) {
      float v = At(p, i, j);
      for (int k = j + 1; k < 3; ++k) v -= UAt(ud, i, k) * UAt(ud, j, k) * ud.d[k];
      USet(&ud, i, j, v / d);
    }
  }
  *out = ud;
  return true;
}

bool zv_solve_two_vector_attitude(float a1, float a2, ZVVec3 b1, ZVVec3 b2, ZVVec3 r1, ZVVec3 r2, ZVQuat* q,
                                  float p[9]) {
  // b1 and b2 are directions in device axes, r1 and r2 the same directions in reference axes, and
  // a1 and a2 their weights (inverse variances). r2 is not normalised here and must come as a unit
  // vector. q and p are written on success alone.
  if (zv_vec3_norm(b1) == 0.0f || zv_vec3_norm(b2) == 0.0f) return false;
  b1 = zv_vec3_normalize(b1);
  b2 = zv_vec3_normalize(b2);
  ZVVec3 b3 = zv_vec3_cross(b1, b2);
  const float b3n = zv_vec3_norm(b3);
  // Directions nearly parallel or opposite leave the turn about them undetermined. Two vectors 5
  // degrees apart give 0.087 and are refused.
  if (b3n < kSin10) {
    zvl_log(1, ZvlFormat::VectorsTooClose, b3n);
    return false;
  }
  b3 = Scale(b3, 1.0f / b3n);
  r1 = zv_vec3_normalize(r1);
  const ZVVec3 r3 = zv_vec3_normalize(zv_vec3_cross(r1, r2));
  // b1 is replaced by its part at right angles to b2. When r1 and r2 are also at right angles, the
  // solution matches b2 exactly and b1 decides just the turn about it: callers pass gravity as b2,
  // so a poor heading cannot tilt the result.
  b1 = zv_vec3_normalize(zv_vec3_cross(b2, b3));
  // This equals a1 + a2 for positive weights: 3 and 4 give sqrt(9 + 16 + 24) = 7.
  const float lambda = std::sqrt(a1 * a1 + a2 * a2 + 2.0f * a1 * a2);

  float a[9] = {};
  AddOuter(a, b3, r3, 1.0f);
  AddOuter(a, b1, r1, a1 / lambda);
  AddOuter(a, zv_vec3_cross(b1, b3), zv_vec3_cross(r1, r3), a1 / lambda);
  AddOuter(a, b2, r2, a2 / lambda);
  AddOuter(a, zv_vec3_cross(b2, b3), zv_vec3_cross(r2, r3), a2 / lambda);

  // R(q) = A^T: M(i, j) = A(j, i).
  auto m = [&](int i, int j) { return At(a, j, i); };
  // The four branches start from a component known to be large, since the others are found by
  // dividing by it. For the identity t = 3, so w = sqrt(4) / 2 = 1 and the rest are zero.
  const float t = m(0, 0) + m(1, 1) + m(2, 2);
  ZVQuat s{};
  if (t > 0.0f) {
    s.w = std::sqrt(t + 1.0f) * 0.5f;
    const float f = 0.25f / s.w;
    s.x = (m(2, 1) - m(1, 2)) * f;
    s.y = (m(0, 2) - m(2, 0)) * f;
    s.z = (m(1, 0) - m(0, 1)) * f;
  } else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2)) {
    s.x = std::sqrt(1.0f + 2.0f * m(0, 0) - t) * 0.5f;
    const float f = 0.25f / s.x;
    s.w = (m(2, 1) - m(1, 2)) * f;
    s.y = (m(0, 1) + m(1, 0)) * f;
    s.z = (m(0, 2) + m(2, 0)) * f;
  } else if (m(1, 1) >= m(2, 2)) {
    s.y = std::sqrt(1.0f + 2.0f * m(1, 1) - t) * 0.5f;
    const float f = 0.25f / s.y;
    s.w = (m(0, 2) - m(2, 0)) * f;
    s.x = (m(0, 1) + m(1, 0)) * f;
    s.z = (m(1, 2) + m(2, 1)) * f;
  } else {
    s.z = std::sqrt(1.0f + 2.0f * m(2, 2) - t) * 0.5f;
    const float f = 0.25f / s.z;
    s.w = (m(1, 0) - m(0, 1)) * f;
    s.x = (m(0, 2) + m(2, 0)) * f;
    s.y = (m(1, 2) + m(2, 1)) * f;
  }
  zv_quat_normalize(&s);

  float b[9] = {};
  AddOuter(b, b1, r1, a1);
  AddOuter(b, b2, r2, a2);
  float frob = 0.0f;
  for (float e : b) frob += e * e;
  // With both pairs at right angles this comes to a1 a2. It reaches zero when one weight is lost
  // in rounding beside the other, and the covariance below would then divide by zero.
  const float kappa = (lambda * lambda - frob) * 0.5f;
  if (kappa == 0.0f) {
    zvl_log(1, ZvlFormat::KappaZero);
    return false;
  }
  // P = I / lambda + B B^T / (lambda kappa), built exactly symmetric.
  const float scale = 1.0f / (lambda * kappa);
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      float bbt = 0.0f;
      for (int k = 0; k < 3; ++k) bbt += At(b, i, k) * At(b, j, k);
      const float v = (i == j ? 1.0f / lambda : 0.0f) + scale * bbt;
      At(p, i, j) = v;
      At(p, j, i) = v;
    }
  }
  *q = s;
  return true;
}

// The filter --------------------------------------------------------------------------

ZVAttitudeFilter::ZVAttitudeFilter(ZVKAVRENDMContainer* c) : container(c) {
  setDefaultCovariance();
  setUpFilters();
}

void ZVAttitudeFilter::setUpFilters() {
  zv_lowpass3_setup(&predictedDownFilter, kPredictedDownTau, kFilterInterval);
  zv_lowpass_setup(&acceptanceFilter, kAcceptanceTau, kFilterInterval);
}

void ZVAttitudeFilter::setDefaultCovariance() {
  const float p[9] = {0.0109f, 0, 0, 0, 0.0109f, 0, 0, 0, 0.0005f};
  zv_factor_ud(p, &ud);
}

// The container and its windows are left alone, so a full accelerometer window lets the next
// sample initialise the filter again.
void ZVAttitudeFilter::reset() {
  initialized = 0;
  q = {0.0f, 0.0f, 0.0f, 1.0f};
  setDefaultCovariance();
  zv_running_clear(&innovationWindow);
  zv_running_clear(&driftWindow);
  setUpFilters();
  statsCounter = 0;
}

void ZVAttitudeFilter::initialize() {
  if (container->accelWindow.header.count < ZVKAVRENDMContainer::kAccelWindow) return;
  ZVVec3 g;
  int withAverage = 0;
  // The window's mean serves when the device is static or the average is switched off; otherwise
  // the slower average is less disturbed by motion.
  if (!container->useAverageGravity || zv_dm_container_static(*container)) {
    g = zv_ring3_mean_all(&container->accelWindow);
  } else {
    g = container->averageGravity;
    withAverage = 1;
  }
  const float n = zv_vec3_norm(g);
  ZVVec3 r{1.0f, 0.0f, 0.0f};
  if (n > 0.0f) {
    const ZVVec3 u = Scale(g, 1.0f / n);
    // The same vector is passed as observed and reference, so no heading is claimed. x serves
    // unless gravity lies within 45 degrees of it, where the two would be too parallel to solve.
    // For u = (1, 0, 0) the cross product gives (0, 1, 0).
    if (std::fabs(u.x) > kCos45) r = zv_vec3_cross(u, {0.0f, 0.0f, -1.0f});
  }
  initialized = initializeState(r, r, 0.04f) ? 1 : 0;
  zvl_log(1, ZvlFormat::InitializedDown, static_cast<unsigned>(initialized), q.x, q.y, q.z, q.w, withAverage);
}

// Joins one horizontal direction, of variance tau, with gravity. An initialised filter takes
// gravity from its own attitude, so aligning the heading later keeps the tilt. On failure q, ud
// and the acceptance filter stay as they were.
bool ZVAttitudeFilter::initializeState(const ZVVec3& observed, const ZVVec3& reference, float tau) {
  ZVVec3 g;
  if (initialized) {
    g = zv_predicted_down(q);
  } else if (container->useAverageGravity && !zv_dm_container_static(*container)) {
    g = container->averageGravity;
  } else {
    g = zv_ring3_mean_all(&container->accelWindow);
  }
  const float gn = zv_vec3_norm(g);
  const float e = std::fabs(gn - 1.0f);
  if (e > 1.0f || gn == 0.0f) return false;
  const float a1 = 1.0f / (tau > 0.04f ? tau : 0.04f);
  // Gravity is trusted less the further its length is from 1. At 1.2 the relative error squared is
  // (0.2 / 1.2)^2 = 0.0278 and the weight 36; near 1 the floor of 0.0109 caps the weight at about
  // 92.
  const float rel = (e / gn) * (e / gn);
  const float a2 = 1.0f / (rel > 0.0109f ? rel : 0.0109f);

  ZVQuat solution;
  float p[9];
  if (!zv_solve_two_vector_attitude(a1, a2, observed, g, reference, {0.0f, 0.0f, -1.0f}, &solution, p)) {
    zvl_log(1, ZvlFormat::InitializeStateFailed);
    return false;
  }
  q = solution;
  // The attitude has been solved by now, so a covariance that cannot be factored is replaced by
  // the default and the call still succeeds.
  if (!zv_factor_ud(p, &ud)) {
    zvl_log(1, ZvlFormat::InvalidInitialCovariance);
    setDefaultCovariance();
  }
  // The seed lies at the limit the recovery branch of updateAccelerometer tests, so without
  // accepted samples the filter soon qualifies for recovery.
  zv_lowpass_seed(&acceptanceFilter, 0.1f);
  return true;
}

// Zero means there is no interval to integrate: no earlier rate, an uninitialised filter, or a
// time that did not advance. A difference of 10000 gives 0.01 s.
float ZVAttitudeFilter::elapsedSinceGyro(uint64_t timestamp) const {
  const uint64_t previous = container->previousGyroTime;
  if (!container->gyroValid || previous == 0 || !initialized || previous >= timestamp) return 0.0f;
  return static_cast<float>(timestamp - previous) * 1e-6f;
}

void ZVAttitudeFilter::propagate(const ZVVec3& gyro, uint64_t timestamp) {
  const float dt = elapsedSinceGyro(timestamp);
  if (!(dt > 0.0f)) return;
  const ZVVec3& n = container->gyroNoise;
  const float dt2 = dt * dt;
  const ZVVec3 noise{8e-9f * dt + n.x * dt2, 8e-9f * dt + n.y * dt2, 8e-9f * dt + n.z * dt2};
  const ZVVec3& prev = container->previousGyro;
  const ZVVec3& bias = container->gyroBias;
  // The rate is taken as the mean of the two ends of the interval, less the bias. Rates of 0.2 and
  // 0.4 with bias 0.1 over 0.01 s turn by 0.01 * (0.3 - 0.1) = 0.002.
  const ZVVec3 theta{dt * ((prev.x + gyro.x) * 0.5f - bias.x), dt * ((prev.y + gyro.y) * 0.5f - bias.y),
                     dt * ((prev.z + gyro.z) * 0.5f - bias.z)};
  propagateRotation(theta, noise);
}

// Carries the covariance through the step as Phi P Phi^T + Q, working on U and D directly so that
// P need not be formed, then turns q by theta.
void ZVAttitudeFilter::propagateRotation(const ZVVec3& theta, const ZVVec3& processNoise) {
  // Phi = R(theta)^T = I + (sin a / a) S + ((1 - cos a) / a^2) S^2, S = K(-theta).
  float phi[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // by rows here
  const float a2 = theta.x * theta.x + theta.y * theta.y + theta.z * theta.z;
  const float a = std::sqrt(a2);  // |theta|
  if (a2 != 0.0f) {
    // S = K(-theta), S^2 = theta theta^T - a^2 I.
    float s[9];
    SkewRows({-theta.x, -theta.y, -theta.z}, s);
    const float c1 = SinOver(a);
    const float c2 = OneLessCosOver2(a);
    const float t[3] = {theta.x, theta.y, theta.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) phi[3 * i + j] += c1 * s[3 * i + j] + c2 * (t[i] * t[j] - (i == j ? a2 : 0.0f));
  }

  // W = [Phi U | I] by rows, weights (D, Q).
  float w[3][6];
  // With these weights W D W^T is the new covariance. The inner sum stops at j because U is zero
  // below its diagonal.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float v = 0.0f;
      for (int k = 0; k <= j; ++k) v += phi[3 * i + k] * UAt(ud, k, j);
      w[i][j] = v;
      w[i][3 + j] = i == j ? 1.0f : 0.0f;
    }
  }
  const float weight[6] = {ud.d[0], ud.d[1], ud.d[2], processNoise.x, processNoise.y, processNoise.z};
  // The result is built in a copy and stored if all three rows succeed.
  ZVUD next = ud;
  bool complete = true;
  for (int j = 2; j >= 0 && complete; --j) {
    float d = 0.0f;
    for (int k = 0; k < 6; ++k) d += w[j][k] * w[j][k] * weight[k];
    if (d <= 0.0f) {
      // U and D stay as they were: a half-updated factor is not a covariance.
      zvl_log(1, ZvlFormat::TimeUpdateNotPositive, static_cast<size_t>(j));
      complete = false;
      break;
    }
    next.d[j] = d;
    // Row j's weighted length is the new d[j]. Taking its share out of the rows above leaves them
    // at right angles to it under the weights, which is why the loop runs from the last row up.
    for (int i = 0; i < j; ++i) {
      float v = 0.0f;
      for (int k = 0; k < 6; ++k) v += w[i][k] * weight[k] * w[j][k];
      v /= d;
      USet(&next, i, j, v);
      for (int k = 0; k < 6; ++k) w[i][k] -= v * w[j][k];
    }
  }
  if (complete) ud = next;
  // The attitude follows the gyroscope even when the covariance update was given up.
  q = Compose(FromRotation(theta, a), q);
}

// Expects the new sample to be in the container already. Returns true when q was corrected, by the
// normal update or by the recovery; lastAccepted tells whether the sample itself passed the noise
// tests.
bool ZVAttitudeFilter::updateAccelerometer() {
  lastAccepted = 0;
  lastStatisticsRound = 0;
  lastVariance = 0.0f;
  if (!initialized) {
    initialize();
    // Seeded whether or not initialize() succeeded; until it does, each sample seeds the filter
    // anew.
    zv_lowpass3_seed(&predictedDownFilter, zv_predicted_down(q));
    return false;
  }
  ZVKAVRENDMContainer& c = *container;
  const ZVVec3 pd = zv_predicted_down(q);
  zv_lowpass3_input(&predictedDownFilter, pd);

  // Statistics round, every fourth sample once the gyroscope runs.
  if (c.previousGyroTime != 0) {
    // The counter passes 0, 1, 2 and acts at 3, so three samples are skipped between rounds.
    if (statsCounter == 3) {
      statsCounter = 0;
      lastStatisticsRound = 1;
      const float gn = zv_vec3_norm(c.averageGravity);
      const float ln = zv_vec3_norm(predictedDownFilter.state);
      if (gn > 0.0f && ln > 0.0f) {
        const ZVVec3 down = Scale(c.averageGravity, 1.0f / gn);
        const ZVVec3 lowpassed = Scale(predictedDownFilter.state, 1.0f / ln);
        zv_running_add(&innovationWindow, zv_vec3_norm(zv_vec3_sub(lowpassed, down)));
        // The first entry has no earlier direction to compare with, so it counts as no drift.
        const float drift =
            driftWindow.ring.header.count == 0 ? 0.0f : zv_vec3_norm(zv_vec3_sub(down, previousDown));
        zv_running_add(&driftWindow, drift);
        previousDown = down;
      }
    } else {
      ++statsCounter;
    }
  }

  const bool windowFull = c.accelWindow.header.count == ZVKAVRENDMContainer::kAccelWindow;
  const bool historyFull = c.gyroRates.header.count == ZVKAVRENDMContainer::kGyroHistory;
  bool accepted = false;
  float variance = 0.0f;
  float omega = 0.0f;
  // A quiescent device needs no gyroscope history. Otherwise both windows must be full, and a
  // sample that arrives before that counts as rejected.
  if (windowFull && (c.quiescent || historyFull)) {
    ZVVec3 mean, var;
    WindowStats(c, &mean, &var);
    const float maxVar = var.x > var.y ? (var.x > var.z ? var.x : var.z) : (var.y > var.z ? var.y : var.z);
    // The noisiest axis stands for the window. A variance that rounding took below zero is read as
    // zero, as its root would be NaN.
    const float sa = zv_noise_row(*noise, 0, std::sqrt(maxVar > 0.0f ? maxVar : 0.0f));
    const float sn = zv_noise_row(*noise, 1, std::fabs(zv_vec3_norm(mean) - 1.0f));
    float v = 0.0f;
    float sg = 0.0f;
    if (!c.quiescent) {
      uint32_t n = c.numSamplesForPartialGyroStats;
      // Zero, or more than the history holds, means the whole history; ForNewest cannot take more
      // than the count.
      if (n == 0 || n > c.gyroRates.header.count) n = c.gyroRates.header.count;
      GyroStats(c.gyroRates, n, &omega, &v);
      sg = zv_noise_row(*noise, 2, omega);
    }
    const ZVAccelNoiseTable& t = *noise;
    // zv_noise_row cuts its result at the upper bound, so reaching that bound means the input was
    // at or beyond what the row allows. One such row is enough to reject the sample.
    accepted = !(sa >= t.rows[0].upper || sn >= t.rows[1].upper || v >= 0.09f || sg >= t.rows[2].upper);
    if (accepted) {
      // The worst of the three noises decides: 0.05, 0.07 and 0.02 give a variance of 0.07^2 =
      // 0.0049.
      const float m = sa > sn ? (sa > sg ? sa : sg) : (sn > sg ? sn : sg);
      variance = m * m;
    }
  }
  // Fed with 1 or 0 for each sample once initialised, the state is the recent share of accepted
  // samples.
  zv_lowpass_input(&acceptanceFilter, accepted ? 1.0f : 0.0f);

  // The measurement is the eighth-oldest sample: only a full window has it.
  if ((accepted || c.quiescent) && windowFull) {
    const ZVVec3 m = *zv_ring_at(&c.accelWindow, 7);
    const float mn = zv_vec3_norm(m);
    if (mn > 0.0f) {
      lastAccepted = accepted ? 1 : 0;
      // A quiescent device is corrected even by a rejected sample, with a fixed and weaker
      // variance of 0.1.
      lastVariance = c.quiescent ? 0.1f : variance;
      applyVectorUpdate(Scale(m, 1.0f / mn), pd, true, lastVariance);
      return true;
    }
    return false;
  }

  // Recovery: a long run of rejections while gravity holds still.
  if (lastStatisticsRound && historyFull && zv_running_full(innovationWindow)) {
    const float gn = zv_vec3_norm(c.averageGravity);
    const float ln = zv_vec3_norm(predictedDownFilter.state);
    const float s3 = zv_noise_row(*noise, 3, std::fabs(gn - 1.0f));
    const float s4 = zv_noise_row(*noise, 4, omega);
    // Recovery needs under a tenth of recent samples accepted, average gravity moving less than a
    // degree (0.017453292 rad) a round, and both histories steady. A steady innovation, even a
    // large one, points to a constant attitude error rather than to motion.
    if (acceptanceFilter.state < 0.1f && std::fabs(zv_running_mean(&driftWindow)) < 0.017453292f &&
        zv_running_variance(&driftWindow) < 0.00010966227f &&
        zv_running_variance(&innovationWindow) < 0.0012184697f && gn > 0.0f && ln > 0.0f) {
      const float s = s3 > s4 ? s3 : s4;
      lastVariance = s * s;
      // Smoothed gravity is compared with the equally smoothed prediction, since a single sample
      // was just rejected. The correction is left as the filter gives it, with no minimum size.
      applyVectorUpdate(Scale(c.averageGravity, 1.0f / gn), Scale(predictedDownFilter.state, 1.0f / ln), false,
                        lastVariance);
      return true;
    }
  }
  return false;
}

// Corrects q and ud by a measured direction m against the predicted p, both unit vectors in device
// axes. A small turn of the attitude changes the prediction by a cross product, so H is the skew
// matrix of p.
void ZVAttitudeFilter::applyVectorUpdate(const ZVVec3& m, const ZVVec3& p, bool limitCorrection, float variance) {
  const ZVVec3 y = zv_vec3_sub(m, p);
  float h[9];
  SkewRows(p, h);
  const float r[3] = {variance, variance, variance};
  const float z[3] = {y.x, y.y, y.z};
  float dv[3];
  zv_ud_bierman_update(&ud, h, r, z, dv);
  ZVVec3 delta{dv[0], dv[1], dv[2]};

  // The accelerometer says nothing of the heading: drop the vertical part.
  const ZVVec3 d = zv_predicted_down(q);
  delta = zv_vec3_sub(delta, Scale(d, zv_vec3_dot(delta, d)));

  float length = zv_vec3_norm(delta);
  if (limitCorrection && length > 1.1920929e-7f) {
    float c = zv_vec3_dot(d, m);
    // Rounding can take the dot product of two unit vectors just past 1, where acos gives NaN.
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    // The angle is at most pi: a longer correction needs no arccosine.
    if (length < 0.01f * 3.14159265f) {
      // A confident filter would creep towards a wrong attitude, so a step covers at least 1% of
      // the angle. With an angle of 0.5 and a correction of 0.002, the least is 0.005 and delta is
      // scaled by 2.5.
      const float least = 0.01f * std::acos(c);
      if (length < least) {
        delta = Scale(delta, least / length);
        length = zv_vec3_norm(delta);
      }
    }
  }
  q = Compose(FromRotation(delta, length), q);
}

// The newest sample less the predicted gravity. At rest the two agree and the result is near zero.
ZVVec3 ZVAttitudeFilter::userAcceleration() const {
  const uint32_t n = container->accelWindow.header.count;
  if (n == 0) return {0.0f, 0.0f, 0.0f};
  return zv_vec3_sub(*zv_ring_at(&container->accelWindow, n - 1), zv_predicted_down(q));
}

// The magnetometer's side of the container --------------------------------------------

ZVVec3 zv_dm_container_calibrated(const ZVKAVRENDMContainer& c, const ZVVec3& raw) {
  // Scales a good field to length 1. Without a known strength the result is zero, which gives a
  // fieldError of 1 and keeps updateHeading from using the sample.
  const float s = c.fieldStrength > 0.0f ? 1.0f / c.fieldStrength : 0.0f;
  return Scale(zv_vec3_sub(raw, c.calibrationOffset), s);
}

void zv_dm_container_add_field(ZVKAVRENDMContainer* c, const ZVVec3& raw) {
  zv_ring_push(&c->magWindow, raw);
  c->fieldError = std::fabs(zv_vec3_norm(zv_dm_container_calibrated(*c, raw)) - 1.0f);
  const uint32_t n = c->magWindow.header.count;
  ZVVec3 sum{0, 0, 0}, sq{0, 0, 0};
  // The window keeps raw samples and calibrates them anew each time, so a changed offset or
  // strength applies to all of them at once. The push above makes sure that n is at least 1.
  for (uint32_t i = 0; i < n; ++i) {
    const ZVVec3 m = zv_dm_container_calibrated(*c, c->magWindow.entries[i]);
    sum = Add(sum, m);
    sq = Add(sq, {m.x * m.x, m.y * m.y, m.z * m.z});
  }
  const float inv = 1.0f / static_cast<float>(n);
  const ZVVec3 mean = Scale(sum, inv);
  auto dev = [](float s2, float m) {
    const float v = s2 - m * m;
    // A steady field can come out slightly negative through rounding, and this avoids a NaN.
    return v > 0.0f ? std::sqrt(v) : 0.0f;
  };
  c->magDisturbance = {dev(sq.x * inv, mean.x), dev(sq.y * inv, mean.y), dev(sq.z * inv, mean.z)};
  c->fieldValid = 1;
}

// The heading variant -------------------------------------------------------------------

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kCalibrationNoise = 0.61685026f;
constexpr float kFloorNoise = 0.0037184698f;

float Clamp1(float c) { return c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c); }

}  // namespace

ZVCourseCorrectionFilter::ZVCourseCorrectionFilter(ZVKAVRENDMContainer* c) : ZVAttitudeFilter(c) {}

void ZVCourseCorrectionFilter::reset() {
  ZVAttitudeFilter::reset();
  headingAligned = 0;
  headingFlagValue = 0;
  headingOffset = {0.0f, 0.0f, 0.0f, 1.0f};
  calibrationMismatch = 0;
  courseMode = 0;
  largeCorrectionAllowed = 0;
  courseFresh = 0;
  courseTime = 0;
  courseAngle = -1.0f;
  courseUncertainty = -1.0f;
}

// The inverse offset is applied after q, in reference axes. The returned pointer is to a member
// that the next call overwrites, and headingOutput() calls this too.
const ZVQuat* ZVCourseCorrectionFilter::state() const {
  outputAttitude = zv_compose(q, zv_quat_conjugate(headingOffset));
  return &outputAttitude;
}

// Adds three parts: field strength error, calibration and a floor. For e = 0.7 and quality 1,
// asin(0.5)^2 = 0.2742, 0.6169 * exp(-3.7) = 0.0153 and 0.0037 make 0.293. Errors up to 0.2 cost
// nothing, and past 1.2 the angle stays at a right angle, since asin ends at 1.
float ZVCourseCorrectionFilter::magnetometerVariance(float e, float quality) {
  float x = e - 0.2f;
  x = x < 0.0f ? 0.0f : x;
  const float angle = x > 1.0f ? kPi / 2.0f : std::asin(x);
  const float qx = quality - 0.26f;
  return angle * angle + kCalibrationNoise * std::exp(-5.0f * (qx > 0.0f ? qx : 0.0f)) + kFloorNoise;
}

// This is more than a question: it records the calibration level, and a call that finds a new
// level answers false whatever the quality. Avoid extra calls, as they would use up that change.
bool ZVCourseCorrectionFilter::magnetometerUsable() {
  const ZVKAVRENDMContainer& c = *container;
  if (c.calibrationLevel != lastCalibrationLevel) {
    const bool rose = c.calibrationLevel > lastCalibrationLevel;
    lastCalibrationLevel = c.calibrationLevel;
    // A better calibration of high quality makes the present alignment outdated; with the flag
    // cleared, the next updateHeading() outside course mode aligns again.
    if (c.calibrationQuality >= 0.8f && rose) headingAligned = 0;
    return false;
  }
  switch (c.calibrationLevel) {
    case 5:
      return c.calibrationFresh != 0 || c.calibrationQuality > 0.52f;
    case 4:
      return c.calibrationQuality > 0.2704f;
    case 2:
      // Level 2 also needs the device held close to the calibration's orientation: for unit
      // vectors 0.94 is about 20 degrees.
      return c.calibrationQuality > 0.825f && zv_vec3_dot(c.calibrationGravity, zv_predicted_down(q)) > 0.94f;
    default:
      return false;
  }
}

void ZVCourseCorrectionFilter::initialize() {
  ZVKAVRENDMContainer& c = *container;
  // The usability test comes before the accelerometer's: it also notes a
  // new calibration level while the accelerometer window still fills.
  if (c.magWindow.header.count == ZVKAVRENDMContainer::kMagWindow && magnetometerUsable() &&
      c.accelWindow.header.count == ZVKAVRENDMContainer::kAccelWindow) {
    const ZVVec3 m = zv_dm_container_calibrated(c, zv_ring3_mean_all(&c.magWindow));
    const float variance = magnetometerVariance(std::fabs(zv_vec3_norm(m) - 1.0f), c.calibrationQuality);
    const bool aligned = initializeState(m, {1.0f, 0.0f, 0.0f}, variance);
    headingAligned = aligned ? 1 : 0;
    headingFlagValue = headingAligned;
    // A failed alignment does not undo an attitude already initialised.
    initialized = (initialized || aligned) ? 1 : 0;
    zvl_log(1, ZvlFormat::InitializeNorth, static_cast<unsigned>(aligned), q.x, q.y, q.z, q.w);
  }
  if (!initialized) ZVAttitudeFilter::initialize();
}

void ZVCourseCorrectionFilter::applyYawUpdate(const ZVVec3& innovation, const float hRows[9], float variance,
                                              float angle, bool limit) {
  const float r[3] = {variance, variance, variance};
  const float z[3] = {innovation.x, innovation.y, innovation.z};
  float dv[3];
  zv_ud_bierman_update(&ud, hRows, r, z, dv);
  const ZVVec3 d = zv_predicted_down(q);
  // The opposite of applyVectorUpdate: here the vertical part alone is kept, so a heading
  // measurement cannot disturb the tilt.
  ZVVec3 delta = Scale(d, zv_vec3_dot({dv[0], dv[1], dv[2]}, d));
  const float length = zv_vec3_norm(delta);
  if (limit && length > 1.1920929e-7f && length < 0.01f * angle) delta = Scale(delta, 0.01f * angle / length);
  q = zv_compose(zv_quat_from_rotation(delta), q);
}

// Works in stages over successive calls: first the tilt, then the alignment with north, and after
// that small corrections. True means that a correction was applied; the calls that initialise
// return false.
bool ZVCourseCorrectionFilter::updateHeading(uint64_t now) {
  ZVKAVRENDMContainer& c = *container;
  // In course mode the course update initialises the filter itself (north
  // first, then down).
  if (courseMode) {
    // A negative courseAngle, as reset() sets it, means that there is no course. One that is not
    // fresh is used until it is 999999 old.
    if (courseAngle >= 0.0f && c.courseValid && (courseFresh || now < courseTime + 999999ull))
      return updateCourse(courseAngle, courseUncertainty);
    return false;
  }
  if (!initialized) {
    ZVAttitudeFilter::initialize();
    return false;
  }
  if (!headingAligned) {
    initialize();
    return false;
  }
  const uint32_t n = c.magWindow.header.count;
  // This call can also clear headingAligned; the next updateHeading() then realigns.
  if (n == 0 || !magnetometerUsable()) return false;
  const ZVVec3 m = zv_vec3_normalize(zv_dm_container_calibrated(c, *zv_ring_at(&c.magWindow, n - 1)));
  const ZVVec3 d = zv_predicted_down(q);
  const ZVVec3 horizontal = zv_vec3_sub(m, Scale(d, zv_vec3_dot(m, d)));
  const float length = zv_vec3_norm(horizontal);
  // The horizontal field must stand clear of the noise: with a largest deviation of 0.05 it needs
  // a length of at least 0.2. The test for zero protects the division below.
  if (length < 4.0f * zv_vec3_max_abs(c.magDisturbance) || c.fieldError > 0.2f || !c.fieldValid || length == 0.0f) {
    magUpdateApplied = 0;
    return false;
  }
  magUpdateApplied = 1;
  const ZVVec3 h = Scale(horizontal, 1.0f / length);
  // The first row of R(q), which is reference x in device axes, where the field was measured.
  const ZVVec3 north{2.0f * q.w * q.w + 2.0f * q.x * q.x - 1.0f, 2.0f * q.x * q.y - 2.0f * q.w * q.z,
                     2.0f * q.x * q.z + 2.0f * q.w * q.y};
  float rows[9];
  SkewRows(north, rows);
  applyYawUpdate(zv_vec3_sub(h, north), rows, magnetometerVariance(c.fieldError, c.calibrationQuality),
                 std::acos(Clamp1(zv_vec3_dot(h, north))), true);
  return true;
}

bool ZVCourseCorrectionFilter::updateCourse(float a, float b) {
  if (!initialized) initialize();
  if (!initialized) return false;
  const ZVVec3 course{std::cos(a), -std::sin(a), 0.0f};
  float variance = std::sin(b) * std::sin(b);
  const ZVVec3 f = zv_flattened_forward(q);
  if (!headingAligned) {
    const bool aligned = initializeState(f, course, variance);
    headingAligned = aligned ? 1 : 0;
    headingFlagValue = headingAligned;
    zvl_log(1, ZvlFormat::InitializeCourse, static_cast<unsigned>(aligned), q.x, q.y, q.z, q.w);
    // The aligning call applies no correction, so it returns false even when it succeeds.
    return false;
  }
  const ZVVec3 d = zv_predicted_down(q);
  const float t = zv_vec3_dot(container->courseReferenceAxis, d);
  if (t > 0.0873f) {
    // The course counts for less as the reference axis nears down. At t = 0.48 the factor is about
    // 200, and from t = 0.873 on it stays at 400.
    float k = (t - 0.0873f) / 0.7857f * 400.0f;
    k = k < 1.0f ? 1.0f : (k > 400.0f ? 400.0f : k);
    variance *= k;
  }
  const ZVVec3 r = zv_rotate(q, f);
  const float angle = std::acos(Clamp1(zv_vec3_dot(r, course)));
  // Beyond 40 degrees (0.698 rad) small steps would take long, so the heading is solved afresh if
  // that is allowed. Passing the predicted down as the second vector keeps the tilt, and clearing
  // the flag makes it a single jump for each permission. The covariance in ud is kept.
  if (angle > 0.6981317f && largeCorrectionAllowed) {
    ZVQuat solved;
    float p[9];
    if (zv_solve_two_vector_attitude(1.0f, 1.0f, f, d, course, {0.0f, 0.0f, -1.0f}, &solved, p)) {
      q = solved;
      largeCorrectionAllowed = 0;
      zvl_log(1, ZvlFormat::LargeCourseCorrection, angle * 57.29578f);
      return true;
    }
  }
  // H = R(q) K(-f), by rows.
  float k[9];
  SkewRows({-f.x, -f.y, -f.z}, k);
  // R(q) by rows: row i is the reference axis i in device axes.
  const float w2 = 2.0f * q.w * q.w;
  // The course is compared in reference axes, unlike the magnetometer's north, so the rows must
  // carry R(q) to relate a turn in device axes to it.
  const float rq[9] = {w2 + 2.0f * q.x * q.x - 1.0f, 2.0f * q.x * q.y - 2.0f * q.w * q.z, 2.0f * q.x * q.z + 2.0f * q.w * q.y,
                       2.0f * q.x * q.y + 2.0f * q.w * q.z, w2 + 2.0f * q.y * q.y - 1.0f, 2.0f * q.y * q.z - 2.0f * q.w * q.x,
                       2.0f * q.x * q.z - 2.0f * q.w * q.y, 2.0f * q.y * q.z + 2.0f * q.w * q.x, w2 + 2.0f * q.z * q.z - 1.0f};
  float rows[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      rows[3 * i + j] = rq[3 * i] * k[j] + rq[3 * i + 1] * k[3 + j] + rq[3 * i + 2] * k[6 + j];
  // No minimum step here: the course correction keeps the size the filter gives it.
  applyYawUpdate(zv_vec3_sub(course, r), rows, variance, angle, false);
  return true;
}

bool ZVCourseCorrectionFilter::headingOutput(float* heading, float* accuracy) {
  if (!initialized) {
    *heading = -1.0f;
    *accuracy = 180.0f;
    return false;
  }
  float h = zv_heading(*state());
  if (!container->trueNorth) {
    // Reports the opposite direction when trueNorth is not set, wrapped below 360: 270 becomes 450
    // and then 90.
    h += 180.0f;
    if (h >= 360.0f) h -= 360.0f;
  }
  *heading = h;
  const float trace = zv_ud_trace(ud);
  float a = 180.0f;
  if (courseMode) {
    // Two standard deviations in radians, cut at half a turn. The default covariance has a trace
    // of 0.0223, which gives 0.299 rad or about 17 degrees.
    const float v = 2.0f * std::sqrt(trace);
    a = (v < kPi ? v : kPi) * 57.29578f;
  } else if (headingAligned) {
    // Each call in this branch lowers headingUncertainty by 0.0017 while the last magnetometer
    // update was applied, so the reported accuracy depends on how often this method is called.
    const float u = headingUncertainty - 0.0017f * magUpdateApplied;
    headingUncertainty = u > 0.0f ? u : 0.0f;
    const float qx = container->calibrationQuality - 0.26f;
    const float v = 2.0f * std::sqrt(trace) +
                    std::sqrt(kCalibrationNoise * std::exp(-5.0f * (qx > 0.0f ? qx : 0.0f))) + std::sqrt(kFloorNoise) +
                    headingUncertainty;
    a = (v < kPi ? v : kPi) * 57.29578f;
  }
  *accuracy = a;
  return true;
}
