// The compass calibration's fit round (motion/zvcompassfit.h).
#include "motion/zvcompassfit.h"

#include <cmath>

#include "motion/zvlog.h"

namespace {

// Starting rms and fitError of a calibration with no fit behind it, so a finite limit never
// mistakes it for a good one.
constexpr float kLargest = 3.4028235e38f;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;

ZVVec3 Scale(const ZVVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float DistanceSquared(const ZVVec3& a, const ZVVec3& b) {
  const ZVVec3 d = zv_vec3_sub(a, b);
  return zv_vec3_dot(d, d);
}

}  // namespace

// The identity scale (diagonal entries 0, 4 and 8) and zero offset make zv_calibration_apply
// return a sample unchanged.
ZVCompassCalibration zv_calibration_empty() {
  ZVCompassCalibration c{};
  c.rms = kLargest;
  c.fitError = kLargest;
  c.scale[0] = c.scale[4] = c.scale[8] = 1.0f;
  return c;
}

// The centre is the point that zv_calibration_apply sends to zero, so each axis solves m * s + o =
// 0. This reads just the diagonal, which suits the diagonal scale fit() builds. Scale 0.02 with
// offset -0.6 gives 30; a zero scale gives 0 instead of a division by zero.
ZVVec3 zv_calibration_centre(const ZVCompassCalibration& c) {
  auto part = [](float o, float m) { return m != 0.0f ? -o / m : 0.0f; };
  return {part(c.offset.x, c.scale[0]), part(c.offset.y, c.scale[4]), part(c.offset.z, c.scale[8])};
}

float zv_calibration_radius(const ZVCompassCalibration& c) {
  // Written as a negated test so that a NaN scale also yields 0, not just a zero or negative one.
  if (!(c.scale[0] > 0.0f && c.scale[4] > 0.0f && c.scale[8] > 0.0f)) return 0.0f;
  return (1.0f / c.scale[0] + 1.0f / c.scale[4] + 1.0f / c.scale[8]) / 3.0f;
}

ZVVec3 zv_calibration_apply(const ZVCompassCalibration& c, const ZVVec3& s) {
  // The scale matrix is stored by columns: m[0] to m[2] are the factors of s.x.
  const float* m = c.scale;
  return {m[0] * s.x + m[3] * s.y + m[6] * s.z + c.offset.x, m[1] * s.x + m[4] * s.y + m[7] * s.z + c.offset.y,
          m[2] * s.x + m[5] * s.y + m[8] * s.z + c.offset.z};
}

void zv_calibration_grade(ZVCompassCalibration* c, uint8_t level, float model) {
  const float r = zv_calibration_radius(*c);
  float q;
  // A zero model means there is no expected radius to compare with; radiusError is then -1, and
  // quality rests on solidCoverage and rms alone. Coverage 0.5 with rms 1 gives (0.5 + 1 - 0.25) /
  // 2 = 0.625.
  if (model != 0.0f) {
    const float e = std::fabs(r - model) / model;
    c->radiusError = e < 1.0f ? e : 1.0f;
    const float z = -6.7581f * c->dipVariance + 4.9363f * c->solidCoverage - 0.9593f * c->rms;
    // The logistic curve keeps q between 0 and 1: coverage raises it, while dip variance and rms
    // lower it. A radius 20% or more away from the model then cuts it to 52%.
    q = 1.0f / (1.0f + std::exp(-(0.6325f + z)));
    if (c->radiusError >= 0.2f) q *= 0.52f;
  } else {
    c->radiusError = -1.0f;
    const float e = c->rms * 0.25f;
    q = (c->solidCoverage + 1.0f - (e < 1.0f ? e : 1.0f)) * 0.5f;
  }
  c->modelQuality = q;
  // Level 2 replaces quality but leaves modelQuality as computed above. Coverage 0.6 and rms 2
  // give cost 0.2 and quality (0.6 + 0.8) / 2 = 0.7.
  if (level == 2) {
    const float e = c->rms / 10.0f;
    const float cost = e < 1.0f ? e : 1.0f;
    q = (c->coverage > 0.15f && cost <= 0.5f) ? (c->coverage + 1.0f - cost) * 0.5f : 0.0f;
  }
  c->quality = q;
  c->level = level;
}

// Linear algebra ------------------------------------------------------------------------

void zv_jacobi_symmetric(double* a, double* v, int n) {
  // v starts as the identity and collects every rotation. On return the diagonal of a holds the
  // eigenvalues, unsorted, and column i of v the eigenvector for entry i. The input matrix is
  // overwritten.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) v[i * n + j] = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 10; ++sweep) {
    double off = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) off += std::fabs(a[p * n + q]);
    if (off == 0.0) return;
    // The first three sweeps rotate away just the larger elements; with n = 5 and off = 50 the cut
    // is 0.4. Later sweeps take every nonzero one.
    const double threshold = sweep < 3 ? 0.2 * off / (n * n) : 0.0;
    for (int p = 0; p < n; ++p) {
      for (int q = p + 1; q < n; ++q) {
        double& apq = a[p * n + q];
        const double g = 100.0 * std::fabs(apq);
        const double app = a[p * n + p], aqq = a[q * n + q];
        // From the fifth sweep on, an element too small to change either diagonal entry, even a
        // hundredfold, is set to zero together with its mirror, which lets off reach exactly 0 and
        // end the loop.
        if (sweep > 3 && std::fabs(app) + g == std::fabs(app) && std::fabs(aqq) + g == std::fabs(aqq)) {
          apq = 0.0;
          a[q * n + p] = 0.0;
          continue;
        }
        if (std::fabs(apq) <= threshold || apq == 0.0) continue;
        const double theta = (aqq - app) / (2.0 * apq);
        // The smaller root for the tangent, so a rotation never exceeds 45 degrees. With app = aqq
        // = 1 and apq = 0.5, theta is 0 and t is 1, and the diagonal becomes 0.5 and 1.5. The
        // angle must be settled before the loops below, because apq is a reference into the matrix
        // they change.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {  // columns p and q
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {  // rows p and q
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < n; ++k) {
          const double vkp = v[k * n + p], vkq = v[k * n + q];
          v[k * n + p] = c * vkp - s * vkq;
          v[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
}

bool zv_ldl_solve4(const double a[16], const double b[4], double x[4]) {
  // The factorisation reads just the lower triangle, so an asymmetric matrix is refused first. The
  // tolerance is nearly exact equality; fit() meets it because it sums the same products into both
  // mirrored entries.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (std::fabs(a[i * 4 + j] - a[j * 4 + i]) > 1e-16) return false;
  double l[16] = {}, d[4] = {};
  for (int j = 0; j < 4; ++j) {
    double dj = a[j * 4 + j];
    for (int k = 0; k < j; ++k) dj -= l[j * 4 + k] * l[j * 4 + k] * d[k];
    // A negative or zero pivot means there is no unique positive definite solution. The function
    // returns before writing x.
    if (dj < 0.0) {
      zvl_log(1, ZvlFormat::FactorNotPositive, static_cast<size_t>(j));
      return false;
    }
    if (dj == 0.0) {
      zvl_log(1, ZvlFormat::SemidefiniteMatrix, static_cast<size_t>(j));
      return false;
    }
    d[j] = dj;
    l[j * 4 + j] = 1.0;
    for (int i = j + 1; i < 4; ++i) {
      double v = a[i * 4 + j];
      for (int k = 0; k < j; ++k) v -= l[i * 4 + k] * l[j * 4 + k] * d[k];
      l[i * 4 + j] = v / dj;
    }
  }
  // Forward substitution through L, whose unit diagonal needs no division.
  double y[4];
  for (int i = 0; i < 4; ++i) {
    y[i] = b[i];
    for (int k = 0; k < i; ++k) y[i] -= l[i * 4 + k] * y[k];
  }
  // Division by D and back substitution in one pass; l[k * 4 + i] reads L transposed.
  for (int i = 3; i >= 0; --i) {
    x[i] = y[i] / d[i];
    for (int k = i + 1; k < 4; ++k) x[i] -= l[k * 4 + i] * x[k];
  }
  return true;
}

// The fitter ------------------------------------------------------------------------------

ZVCompassFitter::ZVCompassFitter(float a) : fieldLimit(a - 60.0f), saturationLimit(a) {
  zv_lowpass3_setup(&accelFilter, 0.15915494f, 0.01f);
  accelCountdown = 20;  // an output every 0.2 s of 0.01-s samples
  zv_lowpass3_setup(&fieldFilter, 0.007957747f, 0.01f);
}

void ZVCompassFitter::emptyRings() {
  // Both rings are emptied together because entry i of one is paired with entry i of the other.
  samples.header = {0, 0, kSamples};
  gravities.header = {0, 0, kSamples};
}

void ZVCompassFitter::setSaturation(float a) {
  saturationLimit = a;
  fieldLimit = a - 60.0f;
}

void ZVCompassFitter::addAccelerometer(const ZVVec3& a, uint64_t time) {
  zv_lowpass3_input(&accelFilter, a);
  // A gravity reference not renewed within 80000000 time units is dropped. Zero in referenceTime
  // marks that there is none.
  if (referenceTime != 0 && time - referenceTime > 80000000ull) {
    referenceGravity = {0.0f, 0.0f, 0.0f};
    referenceTime = 0;
  }
  // The filter takes every sample, but the window takes every twentieth filtered state.
  if (--accelCountdown != 0) return;
  accelCountdown = 20;
  zv_ring_push(&accelWindow, accelFilter.state);
  if (accelWindow.header.count < kGravityWindow) return;
  const ZVVec3 m = zv_ring3_mean_all(&accelWindow);
  ZVVec3 sq{0, 0, 0};
  // The window is full here and a sum does not depend on order, so the entries are read directly.
  for (const ZVVec3& e : accelWindow.entries) sq = {sq.x + e.x * e.x, sq.y + e.y * e.y, sq.z + e.z * e.z};
  const float inv = 1.0f / kGravityWindow;
  const float vx = sq.x * inv - m.x * m.x, vy = sq.y * inv - m.y * m.y, vz = sq.z * inv - m.z * m.z;
  const float v = vx > vy ? (vx > vz ? vx : vz) : (vy > vz ? vy : vz);
  const float n = zv_vec3_norm(m);
  const bool nearOne = std::fabs(n - 1.0f) < 0.06f;
  // Rest is judged more strictly than the reference below: variance under 1e-6 against 2.25e-4,
  // and the latest raw sample must be under 1.1 too. While it holds, addField stores nothing.
  accelerometerRest = (zv_vec3_norm(a) < 1.1f && v < 1e-6f && nearOne) ? 1 : 0;
  if (nearOne && v < 2.25e-4f) {
    // nearOne keeps n between 0.94 and 1.06, so the division cannot meet zero.
    referenceGravity = Scale(m, 1.0f / n);
    referenceTime = time;
  }
}

void ZVCompassFitter::updateSingleAxis() {
  singleAxis = 0;
  const uint32_t n = gravities.header.count;
  // Too few samples or no current gravity reference leaves the flag at 0.
  if (n < 16 || zv_vec3_norm(referenceGravity) == 0.0f) return;
  float sum = 0, sq = 0, ssum = 0, ssq = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const float c = zv_vec3_dot(referenceGravity, *zv_ring_at(&gravities, i));
    const float s = zv_vec3_dot(referenceGravity, *zv_ring_at(&samples, i));
    sum += c;
    sq += c * c;
    ssum += s;
    ssq += s * s;
  }
  const float mean = sum / n, var = sq / n - mean * mean;
  const float smean = ssum / n, svar = ssq / n - smean * smean;
  // Set when the stored gravity directions stay close to the reference and the field's component
  // along it hardly varies, as when turning about the vertical alone.
  singleAxis = (mean > 0.92f && var < 0.001f && svar < 50.0f) ? 1 : 0;
}

ZVCompassFitter::Outcome ZVCompassFitter::addField(const ZVVec3& s, uint64_t time) {
  const uint8_t saturated = (std::fabs(s.x) >= saturationLimit) + (std::fabs(s.y) >= saturationLimit) +
                            (std::fabs(s.z) >= saturationLimit);
  zv_ring_push(&saturation, saturated);
  Outcome outcome = Outcome::Skipped;
  // Each entry counts 0 to 3 clipped axes, so one clipped reading blocks storage until it leaves
  // the three-entry window. One axis clipped in all three gives 3, severity 1; two axes in two
  // readings give 4, severity 2.
  const int sum = saturation.entries[0] + saturation.entries[1] + saturation.entries[2];
  if (saturation.header.count == 3 && sum != 0) {
    ++saturationEvents;
    lastSeverity = sum > 3 ? 2 : 1;
    outcome = Outcome::Saturated;
  } else if (time >= fitBlockTime) {
    zv_lowpass3_input(&fieldFilter, s);
    const ZVVec3 f = fieldFilter.state;
    const float n2 = zv_vec3_dot(f, f);
    if (n2 != 0.0f && n2 <= fieldLimit * fieldLimit && !accelerometerRest) {
      outcome = Outcome::Stored;
      // The limit is a squared distance, so a new sample must lie more than 4 units from every
      // stored one. This keeps a still device from filling the ring with one point.
      for (uint32_t i = 0; i < samples.header.count; ++i)
        if (DistanceSquared(samples.entries[i], f) <= 16.0f) outcome = Outcome::TooClose;
      if (outcome == Outcome::Stored) {
        zv_ring_push(&samples, f);
        const float g = zv_vec3_norm(accelFilter.state);
        // A zero vector is pushed when there is no acceleration, so the two rings stay in step.
        zv_ring_push(&gravities, g > 0.0f ? Scale(accelFilter.state, 1.0f / g) : ZVVec3{0.0f, 0.0f, 0.0f});
        updateSingleAxis();
        if (samples.header.count >= minimumCount) {
          ZVCompassCalibration c;
          if (!fit(&c)) {
            outcome = Outcome::Void;
          } else if (c.rms >= errorLimit) {
            // A fit with too large an error discards all samples, and collection starts over; a
            // Void outcome keeps them.
            emptyRings();
            outcome = Outcome::Rejected;
          } else {
            (singleAxis ? lastSingleAxisFit : lastOtherFit) = time;
            zv_calibration_grade(&c, 6, modelMagnitude);
            c.level = 6;
            lastFit = c;
            outcome = Outcome::Fitted;
            const float r = zv_calibration_radius(c);
            const float m = zv_vec3_max_abs(zv_calibration_centre(c));
            // Every accepted fit becomes lastFit, but just those with a plausible radius and
            // centre are offered as fresh.
            if (r >= 8.0f && r <= 90.0f && m <= fieldLimit) {
              fresh = c;
              freshTime = time;
              freshSingleAxis = singleAxis;
              ++freshCount;
            }
          }
        }
      }
    }
  }
  newestTime = time;
  return outcome;
}

// Returns false when no sphere can be found, leaving out unwritten. True does not mean a good fit:
// the caller must still compare rms with errorLimit.
bool ZVCompassFitter::fit(ZVCompassCalibration* out) {
  const uint32_t n = samples.header.count;
  // The samples less their mean, in double: |s|^2 reaches millions.
  double mean[3] = {0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) {
    mean[0] += samples.entries[i].x;
    mean[1] += samples.entries[i].y;
    mean[2] += samples.entries[i].z;
  }
  for (double& m : mean) m /= n;
  double scatter[25] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const double x = samples.entries[i].x - mean[0], y = samples.entries[i].y - mean[1],
                 z = samples.entries[i].z - mean[2];
    // A sphere is linear in these terms: a|s|^2 + bx + cy + dz + e = 0. The eigenvector with the
    // smallest eigenvalue of their scatter is the unit coefficient vector with the least squared
    // residual.
    const double v[5] = {x * x + y * y + z * z, x, y, z, 1.0};
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) scatter[r * 5 + c] += v[r] * v[c];
  }
  double vectors[25];
  zv_jacobi_symmetric(scatter, vectors, 5);
  int smallest = 0;
  for (int i = 1; i < 5; ++i)
    if (scatter[i * 5 + i] < scatter[smallest * 5 + smallest]) smallest = i;
  const double a = vectors[0 * 5 + smallest], b = vectors[1 * 5 + smallest], c = vectors[2 * 5 + smallest],
               d = vectors[3 * 5 + smallest], e = vectors[4 * 5 + smallest];
  // Without the squared term the surface is a plane and has no centre.
  if (a == 0.0) return false;
  // Completing the square gives centre and radius. For a = 1, b = -6, c = d = 0, e = -16 the
  // centre is x = 3 and r2 = (36 + 64) / 4 = 25.
  const double r2 = (b * b + c * c + d * d - 4 * a * e) / (4 * a * a);
  if (r2 <= 0.0) return false;
  double p[4] = {-b / (2 * a), -c / (2 * a), -d / (2 * a), std::sqrt(r2)};

  // Gauss-Newton on sum (|s - centre| - radius)^2, in the mean-removed frame.
  auto cost = [&](const double q[4]) {
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const double dx = samples.entries[i].x - mean[0] - q[0], dy = samples.entries[i].y - mean[1] - q[1],
                   dz = samples.entries[i].z - mean[2] - q[2];
      const double res = std::sqrt(dx * dx + dy * dy + dz * dz) - q[3];
      sum += res * res;
    }
    return sum;
  };
  double current = cost(p);
  for (int step = 0; step < 100; ++step) {
    double jtj[16] = {}, jtr[4] = {};
    for (uint32_t i = 0; i < n; ++i) {
      const double dx = samples.entries[i].x - mean[0] - p[0], dy = samples.entries[i].y - mean[1] - p[1],
                   dz = samples.entries[i].z - mean[2] - p[2];
      const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
      // A sample exactly on the centre has no direction, so it adds nothing to this step.
      if (len == 0.0) continue;
      const double j[4] = {-dx / len, -dy / len, -dz / len, -1.0};
      const double res = len - p[3];
      for (int r = 0; r < 4; ++r) {
        // The minus sign is already taken here, so delta is added to p below.
        jtr[r] -= j[r] * res;
        for (int k = 0; k < 4; ++k) jtj[r * 4 + k] += j[r] * j[k];
      }
    }
    double delta[4];
    if (!zv_ldl_solve4(jtj, jtr, delta)) break;
    const double next[4] = {p[0] + delta[0], p[1] + delta[1], p[2] + delta[2], p[3] + delta[3]};
    const double after = cost(next);
    // p moves just when the cost falls, so current always belongs to p; the negated test also
    // stops on NaN. A drop from 200 to 199 is kept, but at 0.5% it ends the loop.
    if (!(after < current)) break;
    const double decrease = (current - after) / current;
    for (int k = 0; k < 4; ++k) p[k] = next[k];
    current = after;
    if (decrease < 0.01) break;
  }
  if (!(p[3] > 0.0)) {
    zvl_log(1, ZvlFormat::InvalidRadius);
    return false;
  }

  // The centre back in the samples' own frame.
  const ZVVec3 centre{static_cast<float>(p[0] + mean[0]), static_cast<float>(p[1] + mean[1]),
                      static_cast<float>(p[2] + mean[2])};
  const float radius = static_cast<float>(p[3]);
  ZVCompassCalibration k = zv_calibration_empty();
  // Calibrated samples become (s - centre) / radius, close to the unit sphere. Centre 30 and
  // radius 50 give scale 0.02 and offset -0.6, so a reading of 80 maps to 1.
  k.scale[0] = k.scale[4] = k.scale[8] = 1.0f / radius;
  k.offset = Scale(centre, -1.0f / radius);
  k.rms = static_cast<float>(std::sqrt(current / n));
  k.gravity = referenceGravity;
  // A poor fit leaves early with its coverage and dip fields still zero.
  if (k.rms >= errorLimit) {
    *out = k;
    return true;
  }

  // Fit error, coverage about gravity, and the spread in the principal
  // frame of the calibrated samples.
  double fitError = 0, turned = 0, dipSum = 0, dipSq = 0;
  double cov[9] = {}, cmean[3] = {};
  bool havePrevious = false;
  ZVVec3 previous{0, 0, 0};
  const ZVVec3 g = referenceGravity;
  for (uint32_t i = 0; i < n; ++i) {
    // Read through zv_ring_at rather than entries, because turned adds up steps between successive
    // samples.
    const ZVVec3 c = zv_calibration_apply(k, *zv_ring_at(&samples, i));
    const float len = zv_vec3_norm(c);
    fitError += std::fabs(len - 1.0f);
    cmean[0] += c.x;
    cmean[1] += c.y;
    cmean[2] += c.z;
    const ZVVec3& d = *zv_ring_at(&gravities, i);
    if (len > 0.0f) {
      // Clamped because rounding can push the ratio just past 1, where asin gives NaN.
      const float dip = std::asin(std::fmax(-1.0f, std::fmin(1.0f, zv_vec3_dot(c, d) / len)));
      dipSum += dip;
      dipSq += static_cast<double>(dip) * dip;
    }
    if (std::fabs(len - 1.0f) > 0.3f) continue;
    const ZVVec3 h = zv_vec3_sub(c, Scale(g, zv_vec3_dot(c, g)));
    const float hl = zv_vec3_norm(h);
    // A field nearly along gravity has too short a horizontal part to give a steady heading.
    if (hl <= 0.342f) continue;
    const ZVVec3 u = Scale(h, 1.0f / hl);
    // Adds the chord between headings, slightly less than the angle: a quarter turn in one step
    // adds 1.414, not 1.571. Turning back counts as well.
    if (havePrevious) turned += zv_vec3_norm(zv_vec3_sub(u, previous));
    previous = u;
    havePrevious = true;
  }
  for (double& m : cmean) m /= n;
  for (uint32_t i = 0; i < n; ++i) {
    const ZVVec3 c = zv_calibration_apply(k, samples.entries[i]);
    const double v[3] = {c.x - cmean[0], c.y - cmean[1], c.z - cmean[2]};
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) cov[r * 3 + q] += v[r] * v[q] / n;
  }
  double axes[9];
  zv_jacobi_symmetric(cov, axes, 3);
  double azMin = 1e9, azMax = -1e9, elMin = 1e9, elMax = -1e9;
  for (uint32_t i = 0; i < n; ++i) {
    const ZVVec3 c = zv_calibration_apply(k, samples.entries[i]);
    double pc[3];
    for (int q = 0; q < 3; ++q) pc[q] = c.x * axes[0 * 3 + q] + c.y * axes[1 * 3 + q] + c.z * axes[2 * 3 + q];
    const double len = std::sqrt(pc[0] * pc[0] + pc[1] * pc[1] + pc[2] * pc[2]);
    if (len == 0.0) continue;
    const double az = std::atan2(pc[1], pc[0]);
    // The sine of the elevation, not the angle, so that azimuth span times this span is an area on
    // the unit sphere. A half turn with el from -0.5 to 0.5 covers pi / 4pi = 0.25.
    const double el = std::fmax(-1.0, std::fmin(1.0, pc[2] / len));
    azMin = std::fmin(azMin, az);
    azMax = std::fmax(azMax, az);
    elMin = std::fmin(elMin, el);
    elMax = std::fmax(elMax, el);
  }
  const double azSpan = azMax > azMin ? std::fmin(azMax - azMin, kTwoPi) : 0.0;
  const double elSpan = elMax > elMin ? elMax - elMin : 0.0;
  k.fitError = static_cast<float>(fitError / n);
  k.coverage = static_cast<float>(std::fmin(turned / kTwoPi, 1.0));
  k.solidCoverage = static_cast<float>(azSpan * elSpan / kFourPi);
  const double dipMean = dipSum / n;
  // Rounding can make the difference slightly negative, hence the floor at zero.
  k.dipVariance = static_cast<float>(std::fmax(dipSq / n - dipMean * dipMean, 0.0));
  k.confident = 0;
  k.level = 6;
  *out = k;
  return true;
}
