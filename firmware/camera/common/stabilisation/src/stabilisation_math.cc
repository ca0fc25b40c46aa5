/*
 * Combines camera attitudes as quaternions, keeps timed attitude and lens samples in rings, and
 * reads them back for a given moment by interpolation. Interpolation, per-axis smoothing and
 * panning detection all start from the relative rotation that GVSMultiplyByInverseOfQuaternion
 * gives. A ring must be initialised before samples go in, and samples should arrive in rising time
 * order, because a lookup takes neighbouring slots as neighbours in time. The per-axis controller
 * also needs its workers created first and released afterwards. A separate routine pulls a warp
 * matrix towards a plain zoom until the corners it maps fit a rectangle.
 */
#include "camera/stabilisation_math.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kMaxSamplesPerFrame = 128;

// The index is unsigned, so a caller stepping backwards must add kGvsRingSize before it subtracts.
uint32_t RingSlot(uint32_t i) { return i % kGvsRingSize; }

// A NaN fails both comparisons and is returned as it is.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

_sQuaternion GVSNormaliseQuaternion(_sQuaternion q) {
  double const n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  // A quaternion of almost no length is returned unscaled rather than divided by nearly zero, so
  // the result is not guaranteed to be a unit.
  if (n > 1e-8) q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return q;
}

_sQuaternion GVSMultiplyQuaternions(_sQuaternion a, _sQuaternion b) {
  return GVSNormaliseQuaternion({a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                                 a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                 a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w});
}

// Computes inverse(b) * a, with the inverse on the left, so b times the result gives a back.
// Callers rely on this order when they multiply a relative rotation onto the right of its start.
// The conjugate stands in for the inverse, which holds for unit inputs.
_sQuaternion GVSMultiplyByInverseOfQuaternion(_sQuaternion a, _sQuaternion b) {
  return GVSNormaliseQuaternion({b.w * a.w + b.x * a.x + b.y * a.y + b.z * a.z,
                                 b.w * a.x - b.x * a.w - b.y * a.z + b.z * a.y,
                                 b.w * a.y - b.y * a.w - b.z * a.x + b.x * a.z,
                                 b.w * a.z - b.z * a.w - b.x * a.y + b.y * a.x});
}

_sEulerAngle QuaternionToEulerAngle(_sQuaternion q) {
  // Half the sine of the attitude angle. Past 0.499 (about 86.4 degrees) the arguments of the
  // other two arctangents approach zero, so bank is fixed at 0 and heading takes the whole
  // remaining turn. All angles are in radians.
  double const test = q.x * q.y + q.z * q.w;
  if (test > 0.499) return {kPi / 2, 0.0, 2 * std::atan2(q.x, q.w)};
  if (test < -0.499) return {-kPi / 2, 0.0, -2 * std::atan2(q.x, q.w)};
  return {std::asin(2 * test), std::atan2(2 * q.x * q.w - 2 * q.y * q.z, 1 - 2 * q.x * q.x - 2 * q.z * q.z),
          std::atan2(2 * q.y * q.w - 2 * q.x * q.z, 1 - 2 * q.y * q.y - 2 * q.z * q.z)};
}

// Takes degrees and writes the row-major product C * B * A. Sines and cosines are rounded to float
// before the double products, so results carry float precision only.
int RotationMatrixFromAngles(double out[9], double a, double b, double c) {
  double const k = 0.017453292519943295;
  float const ca = std::cos(static_cast<float>(a * k)), sa = std::sin(static_cast<float>(a * k));
  float const cb = std::cos(static_cast<float>(b * k)), sb = std::sin(static_cast<float>(b * k));
  float const cc = std::cos(static_cast<float>(c * k)), sc = std::sin(static_cast<float>(c * k));
  double const A[9] = {1, 0, 0, 0, ca, sa, 0, -sa, ca};
  double const B[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
  double const C[9] = {cc, sc, 0, -sc, cc, 0, 0, 0, 1};
  double CB[9];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      CB[r * 3 + col] = 0;
      for (int i = 0; i < 3; ++i) CB[r * 3 + col] += C[r * 3 + i] * B[i * 3 + col];
    }
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      out[r * 3 + col] = 0;
      for (int i = 0; i < 3; ++i) out[r * 3 + col] += CB[r * 3 + i] * A[i * 3 + col];
    }
  return 0;
}

// Expects a unit quaternion and writes rows. A quarter turn about z (w = z = 0.7071) gives out[1]
// = 1 and out[3] = -1, the transpose of the usual column-vector form.
void GVSRotationMatrixFromQuaternion(double out[9], _sQuaternion q) {
  float const w = static_cast<float>(q.w), x = static_cast<float>(q.x), y = static_cast<float>(q.y),
              z = static_cast<float>(q.z);
  float const xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y,
              wz = w * z;
  float const m[9] = {1 - 2 * yy - 2 * zz, 2 * xy + 2 * wz,     2 * xz - 2 * wy,
                      2 * xy - 2 * wz,     1 - 2 * xx - 2 * zz, 2 * yz + 2 * wx,
                      2 * xz + 2 * wy,     2 * yz - 2 * wx,     1 - 2 * xx - 2 * yy};
  for (int i = 0; i < 9; ++i) out[i] = m[i];
}

// Keeps the rotation angle and turns only its axis by m. The result stays a unit only if m
// preserves length, since nothing is normalised here.
_sQuaternion GVSAlignQuaternion(_sQuaternion q, double const m[9]) {
  double const s = std::sqrt(1 - q.w * q.w);
  // The negated test also catches the NaN that arises when rounding leaves |q.w| slightly above 1.
  // With no rotation there is no axis to map.
  if (!(s > 1e-10)) return q;
  float const axis[3] = {static_cast<float>(q.x / s), static_cast<float>(q.y / s), static_cast<float>(q.z / s)};
  double mapped[3];
  for (int r = 0; r < 3; ++r) mapped[r] = m[r * 3] * axis[0] + m[r * 3 + 1] * axis[1] + m[r * 3 + 2] * axis[2];
  return {q.w, s * mapped[0], s * mapped[1], s * mapped[2]};
}

_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion q0, _sQuaternion q1, double t, double cosMax) {
  _sQuaternion const d = GVSMultiplyByInverseOfQuaternion(q1, q0);
  double const aw = std::fabs(d.w);
  // d.w is the cosine of half the turn, so 2 * acos(aw) is the full turn and the limit is the
  // fraction of it that spans acos(cosMax). For a turn of 170 degrees and cosMax 0.99 that is
  // 0.1415 / 2.967, about 0.048. A cosMax of 0 never limits, as aw is not negative.
  if (aw < cosMax) {
    double const limit = std::acos(cosMax) / (2 * std::acos(aw));
    if (limit < t) t = limit;
  }
  // No relative rotation (d.w = +-1, the same attitude with either sign):
  // q0 itself. Going on would give a zero quaternion for d.w = -1.
  if (aw >= 1) return q0;
  double const theta = std::acos(d.w), s = std::sin(theta);
  _sQuaternion r;
  // For a tiny angle the ratio of sines tends to t, which the other branch uses to avoid dividing
  // by nearly zero.
  if (s > 1e-8) {
    double const k = std::sin(theta * t) / s;
    r = {std::cos(theta * t), d.x * k, d.y * k, d.z * k};
  } else {
    r = {std::cos(theta * t), d.x * t, d.y * t, d.z * t};
  }
  return GVSMultiplyQuaternions(q0, GVSNormaliseQuaternion(r));
}

// The workers belong to the struct until cleanAdaptiveBandwidthControllerWorkers deletes them.
// Existing pointers are overwritten, so clean up before initialising again.
int initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers, ABWC_Worker_Parameters const* parameters) {
  if (!workers) return 1;
  static constexpr float kDefaults[4] = {0.02617994f, 1.5f, 0.6f, 15.0f};
  for (int k = 0; k < 3; ++k) {
    workers->worker[k] = new ABWC_Worker;
    if (!workers->worker[k]) {
      cleanAdaptiveBandwidthControllerWorkers(workers);
      return 1;
    }
    // Parameters lie four to a worker, so the last worker reads values 8 to 11. The third value is
    // used twice, the second time as the starting value of the fifth field.
    float const* v = parameters ? &parameters->value[4 * k] : kDefaults;
    *workers->worker[k] = {v[0], v[1], v[2], v[3], v[2]};
  }
  return 0;
}

void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers) {
  if (!workers) return;
  for (ABWC_Worker*& w : workers->worker) {
    delete w;
    // Clearing the pointer turns a repeated clean-up into a no-op and makes the controller return
    // 1 instead of using a freed worker.
    w = nullptr;
  }
}

// Moves *state part of the way towards input, by a separate fraction for each Euler angle, and
// writes what remains to *out as inverse(state) * input. Returns 1 with nothing changed if a
// pointer or worker is missing.
int perAxisAdaptiveBandwidthController(_sQuaternion input, _sQuaternion* state, double dt,
                                       ABWC_WorkerStruct const* workers, _sQuaternion* out) {
  if (!workers || !state || !out) return 1;
  for (ABWC_Worker const* w : workers->worker)
    if (!w) return 1;
  _sEulerAngle const e = QuaternionToEulerAngle(GVSMultiplyByInverseOfQuaternion(input, *state));
  double const angle[3] = {e.attitude, e.bank, e.heading};
  double scaled[3];
  for (int k = 0; k < 3; ++k) {
    // The const on the struct does not reach the workers: each bandwidth is updated here and
    // carried into the next call.
    ABWC_Worker& w = *workers->worker[k];
    float const a = std::fabs(static_cast<float>(angle[k]));
    // An angle above the threshold widens the bandwidth and one below it narrows it, so large
    // deviations are followed faster.
    w.bandwidth = Clamp(w.bandwidth * (1.0f - w.rate * (w.threshold - a)), w.minimum, w.maximum);
    // First-order low-pass gain. A bandwidth of 1 with dt = 1/30 gives 0.0333 / (0.1592 + 0.0333),
    // about 0.17 of the angle in this step.
    double const alpha = dt / (1.0 / (2 * kPi * w.bandwidth) + dt);
    scaled[k] = alpha * angle[k];
  }
  double const a = scaled[0] / 2, b = scaled[1] / 2, h = scaled[2] / 2;
  double const ch = std::cos(h), sh = std::sin(h), ca = std::cos(a), sa = std::sin(a), cb = std::cos(b),
               sb = std::sin(b);
  // Rebuilds a quaternion in the convention of QuaternionToEulerAngle: heading about y, then
  // attitude about z, then bank about x. Another order would not undo that split.
  _sQuaternion const r{ch * ca * cb - sh * sa * sb, sh * sa * cb + ch * ca * sb, sh * ca * cb + ch * sa * sb,
                       ch * sa * cb - sh * ca * sb};
  *state = GVSMultiplyQuaternions(*state, r);
  *out = GVSMultiplyByInverseOfQuaternion(input, *state);
  return 0;
}

void GVSInitMotionContext(_sMotionDataContext* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  // An all-zero quaternion is no rotation, so unfilled slots hold the identity.
  for (_sQuaternion& q : ctx->attitude) q = {1, 0, 0, 0};
}

void GVSAddMotionDataIntoRing(_sMotionDataContext* ctx, double time, _sQuaternion attitude) {
  // Advancing first means writeIndex names the newest entry; the first sample after initialisation
  // lands in slot 1.
  ctx->writeIndex = RingSlot(ctx->writeIndex + 1);
  ctx->time[ctx->writeIndex] = time;
  ctx->attitude[ctx->writeIndex] = attitude;
}

namespace {

// The entry nearest to t (less than a second away) and the bracket around t
// (lower, upper); false when no entry is within a second.
bool Nearest(double const* times, double t, uint32_t& nearest, uint32_t& lower, uint32_t& upper) {
  double best = 1.0;
  bool found = false;
  for (uint32_t i = 0; i < kGvsRingSize; ++i) {
    double const d = std::fabs(times[i] - t);
    if (d < best) {
      best = d;
      nearest = i;
      found = true;
    }
  }
  if (!found) return false;
  // At the newest entry the next slot holds the oldest or an unfilled one. Its time does not lie
  // after t, so Brackets rejects the pair and the caller falls back to the nearest entry.
  if (times[nearest] < t) {
    lower = nearest;
    upper = RingSlot(nearest + 1);
  } else {
    lower = RingSlot(nearest + kGvsRingSize - 1);
    upper = nearest;
  }
  return true;
}

bool Brackets(double tl, double tu, double t, double window) {
  return tl <= t && t <= tu && t - tl <= window && tu - t <= window;
}

}  // namespace

// Without an entry within a second the output is the identity and ctx->valid is 0, which tells it
// apart from a real identity attitude.
void GVSComputeQuaternionForTimeStamp(_sMotionDataContext* ctx, double t, _sQuaternion* out) {
  *out = {1, 0, 0, 0};
  uint32_t n = 0, lo = 0, hi = 0;
  if (!Nearest(ctx->time, t, n, lo, hi)) {
    ctx->valid = 0;
    return;
  }
  ctx->valid = 1;
  double const tl = ctx->time[lo], tu = ctx->time[hi];
  if (!Brackets(tl, tu, t, 0.011)) {
    *out = ctx->attitude[n];
  } else if (tu - tl <= 1e-6) {
    *out = ctx->attitude[lo];
  } else {
    *out = GVSInterpolateQuaternionsByAngle(ctx->attitude[lo], ctx->attitude[hi], (t - tl) / (tu - tl), 0);
  }
}

void GVSInitHallRing(_sHallDataContext* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->reset = 1;
  ctx->rawOutput = 1;
}

void GVSAddRawHallDataIntoRing(_sHallDataContext* ctx, _sGvsHallSample const* samples, uint32_t count) {
  // Samples past the limit are dropped from the end of the batch, which loses the latest ones.
  if (count > kMaxSamplesPerFrame) count = kMaxSamplesPerFrame;
  for (uint32_t i = 0; i < count; ++i) {
    _sPosition const p = samples[i].position;
    ctx->writeIndex = RingSlot(ctx->writeIndex + 1);
    ctx->time[ctx->writeIndex] = samples[i].time + 0.003;
    if (ctx->rawOutput) {
      ctx->position[ctx->writeIndex] = p;
      continue;
    }
    // Raw mode skips this step, so the baseline is seeded by the first sample after raw output is
    // switched off, and that sample is stored as zero.
    if (ctx->reset) {
      ctx->baseline = p;
      ctx->reset = 0;
    }
    // High-pass filter: the slowly following baseline is subtracted before it is updated. With a
    // baseline of 0 and a steady input of 10, the stored values run 10, 9.94 and so on towards 0.
    ctx->position[ctx->writeIndex] = {p.x - ctx->baseline.x, p.y - ctx->baseline.y};
    ctx->baseline = {0.994f * ctx->baseline.x + 0.006f * p.x, 0.994f * ctx->baseline.y + 0.006f * p.y};
  }
}

// Unlike the attitude lookup, a miss leaves only {0, 0}, with no flag to mark it.
void GVSComputeLensMovementForTimeStamp(_sHallDataContext const* ctx, double t, _sPosition* out) {
  *out = {0, 0};
  uint32_t n = 0, lo = 0, hi = 0;
  if (!Nearest(ctx->time, t, n, lo, hi)) return;
  double const tl = ctx->time[lo], tu = ctx->time[hi];
  if (!Brackets(tl, tu, t, 0.002)) {
    *out = ctx->position[n];
  } else if (tu - tl <= 1e-6) {
    *out = ctx->position[lo];
  } else {
    double const f = (t - tl) / (tu - tl);
    _sPosition const a = ctx->position[lo], b = ctx->position[hi];
    *out = {static_cast<float>(a.x + (b.x - a.x) * f), static_cast<float>(a.y + (b.y - a.y) * f)};
  }
}

// Projects the rotated optical axis: d is its depth. A turn of 0.1 rad about y with f = 1500 gives
// *dy = 1500 * tan(0.1), about 150.5, and *dx = 0, so *dx answers to turns about x. On return 1
// the outputs are not written.
int GVSImageMotionOfQuaternion(_sQuaternion q, double f, double* dx, double* dy) {
  double const d = 1 - 2 * q.y * q.y - 2 * q.x * q.x;
  if (std::fabs(d) < 1e-8) return 1;
  *dx = (2 * q.y * q.z - 2 * q.w * q.x) * f / d;
  *dy = (2 * q.w * q.y + 2 * q.x * q.z) * f / d;
  return 0;
}

namespace {

// The largest blend s in [.., 1] for which one coordinate of the corner,
// mapped by s*H + (1 - s)*Z, stays within [lo, hi]: h and z are the
// coordinate's rows of H and Z applied to the corner, c H's third row.
double CoordinateBlend(double h, double z, double c, double lo, double hi) {
  double const mapped = std::fabs(c) <= 1e-8 ? h * c : h / c;
  if (mapped >= lo && mapped <= hi) return 1.0;
  double const bound = mapped < lo ? lo : hi;
  // s*h + (1 - s)*z = bound * (s*c + (1 - s)) solved for s.
  double const den = h - z - bound * (c - 1);
  if (std::fabs(den) < 1e-8) return -1.0;
  // With c = 1, h = -20, z = 10 and a lower bound of 0.5 this is -9.5 / -30, about 0.317, and
  // blending 10 and -20 by it lands on 0.5.
  return (bound - z) / den;
}

}  // namespace

int GVSFindBestPerspectiveTransform(float H[9], int width, int height, int x0, int y0, _sGvsRect const* rect,
                                    bool dropPerspective, float zoom, float* tOut) {
  double const iz = zoom > 0 ? 1.0 / zoom : 1.0;
  // Scales by 1 / zoom about the image centre, which stays in place.
  double const Z[9] = {iz, 0, (width - 1) * (1 - iz) / 2, 0, iz, (height - 1) * (1 - iz) / 2, 0, 0, 1};
  if (dropPerspective) {
    H[6] = 0;
    H[7] = 0;
    H[8] = 1;
  }
  double const xs[4] = {double(x0), double(width - 1 - x0), double(x0), double(width - 1 - x0)};
  double const ys[4] = {double(y0), double(y0), double(height - 1 - y0), double(height - 1 - y0)};
  // The half-pixel inset gives 0.5 to 1918.5 for a rectangle 1920 wide starting at 0.
  double const left = rect->x + 0.5, right = rect->x + rect->width - 1 - 0.5;
  double const top = rect->y + 0.5, bottom = rect->y + rect->height - 1 - 0.5;
  double t = 1.0;
  for (int k = 0; k < 4; ++k) {
    double const x = xs[k], y = ys[k];
    double const hx = H[0] * x + H[1] * y + H[2], hy = H[3] * x + H[4] * y + H[5], hc = H[6] * x + H[7] * y + H[8];
    double const zx = Z[0] * x + Z[2], zy = Z[4] * y + Z[5];
    double const tx = CoordinateBlend(hx, zx, hc, left, right);
    double const ty = CoordinateBlend(hy, zy, hc, top, bottom);
    // Picks the smaller blend, and the order of the tests lets a NaN from either coordinate
    // through.
    double const corner = (tx < ty || std::isnan(tx)) ? tx : ty;
    if (!(corner >= t)) t = corner;  // a NaN corner makes t NaN
  }
  // On failure *tOut is not written, but a perspective row already dropped from H stays dropped.
  if (std::isnan(t) || t < 0) return -1;
  *tOut = static_cast<float>(t);
  if (t < 1)
    for (int i = 0; i < 9; ++i) H[i] = static_cast<float>(t * H[i] + (1 - t) * Z[i]);
  return 0;
}

bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, _sQuaternion previous, _sQuaternion current, float focal,
                            float threshold) {
  _sQuaternion const d = GVSMultiplyByInverseOfQuaternion(current, previous);
  uint32_t const slot = ring->writeIndex % kGvsPanningEntries;
  // A turn that leaves the optical axis with no image point (a quarter turn
  // about x or y between two calls) counts as no motion, not an infinity.
  double dx = 0, dy = 0;
  if (GVSImageMotionOfQuaternion(d, focal, &dx, &dy) != 0) dx = dy = 0;
  ring->motion[slot][0] = static_cast<float>(dx);
  ring->motion[slot][1] = static_cast<float>(dy);
  if (ring->count < kGvsPanningEntries) ++ring->count;
  if (ring->count > kGvsPanningEntries) ring->count = kGvsPanningEntries;
  // No panning is reported until the ring is full, so a few early frames cannot trigger it.
  if (ring->count < kGvsPanningEntries) return false;
  for (int axis = 0; axis < 2; ++axis) {
    int positive = 0, negative = 0;
    double sum = 0;
    for (uint32_t i = 0; i < kGvsPanningEntries; ++i) {
      float const v = ring->motion[i][axis];
      positive += v > 0;
      negative += v < 0;
      sum += v;
    }
    // A zero counts for neither sign, so one motionless entry rules the axis out while it stays in
    // the ring. Shake that changes direction fails here however large it is.
    bool const sameSign = positive == int(kGvsPanningEntries) || negative == int(kGvsPanningEntries);
    if (sameSign && std::fabs(sum) / kGvsPanningEntries >= threshold) return true;
  }
  return false;
}
