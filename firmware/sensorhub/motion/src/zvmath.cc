// Rings, windows, vectors and U-D helpers (motion/zvmath.h).
#include "motion/zvmath.h"

#include <cmath>

#include "motion/zvlog.h"

float zv_array_mean(const float* a, uint32_t n) {
  if (n == 0) return a[0];
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) sum += a[i];
  return sum / static_cast<float>(n);
}

// Divides by n, not n - 1: for {1, 2, 3} about 2 the result is 2/3. m need not be the mean of a.
float zv_array_variance_about(const float* a, uint32_t n, float m) {
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) sum += (m - a[i]) * (m - a[i]);
  return sum / static_cast<float>(n);
}

float zv_array_variance(const float* a, uint32_t n) {
  if (n == 0) return 0.0f;
  return zv_array_variance_about(a, n, zv_array_mean(a, n));
}

// `before(x, y)` returning true means that y must come ahead of x, so a "greater than" test sorts
// upwards: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3. The test should be strict, so that equal
// elements cause no needless swaps. The swaps can still change the order of equal elements.
void zv_selection_sort(void* base, size_t size, uint32_t count, zv_before_fn before) {
  auto* bytes = static_cast<uint8_t*>(base);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t candidate = i;
    for (uint32_t j = i + 1; j < count; ++j) {
      if (before(bytes + candidate * size, bytes + j * size)) candidate = j;
    }
    if (candidate != i) {
      // Swapped byte by byte: the element size is the caller's.
      uint8_t* x = bytes + i * size;
      uint8_t* y = bytes + candidate * size;
      for (size_t k = 0; k < size; ++k) {
        const uint8_t t = x[k];
        x[k] = y[k];
        y[k] = t;
      }
    }
  }
}

void zv_sort_pairs(ZVPair* pairs, uint32_t count, zv_before_fn before) {
  zv_selection_sort(pairs, sizeof(ZVPair), count, before);
}

bool zv_pair_value_ascending(const void* a, const void* b) {
  return static_cast<const ZVPair*>(a)->value > static_cast<const ZVPair*>(b)->value;
}

bool zv_pair_value_descending(const void* a, const void* b) {
  return static_cast<const ZVPair*>(a)->value < static_cast<const ZVPair*>(b)->value;
}

void zv_bounded_list_push(ZVBoundedList* list, uint32_t value) {
  // A full list keeps its first values and drops the new one without telling the caller.
  if (list->count >= list->storage->capacity) return;
  list->storage->items[list->count++] = value;
}

// v must have a non-zero length, because a zero vector divides 0 by 0 and yields NaN.
ZVVec3 zv_vec3_normalize(const ZVVec3& v) {
  const float n = zv_vec3_norm(v);
  return {v.x / n, v.y / n, v.z / n};
}

float zv_vec3_max_abs(const ZVVec3& v) {
  const float ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  const float m = ax > ay ? ax : ay;
  return m > az ? m : az;
}

void zv_vec3_zero(ZVVec3* v) { *v = {0.0f, 0.0f, 0.0f}; }
void zv_quat_identity(ZVQuat* q) { *q = {0.0f, 0.0f, 0.0f, 1.0f}; }

void zv_vec4_copy(float* dst, const float* src) {
  // memcpy must not be given overlapping ranges. The test covers only dst == src, so partly
  // overlapping vectors are not allowed here, while zv_mat3_copy takes them through memmove.
  if (dst != src) std::memcpy(dst, src, 16);
}

void zv_mat3_copy(float* dst, const float* src) { std::memmove(dst, src, 9 * sizeof(float)); }

void zv_skew3(const ZVVec3& v, float out[9]) {
  // Read column by column, as zv_mat34_mul_vec4 reads its matrix, this times w is the cross
  // product v x w. Read row by row it is the transpose, which flips the sign.
  const float m[9] = {0.0f, v.z, -v.y, -v.z, 0.0f, v.x, v.y, -v.x, 0.0f};
  std::memcpy(out, m, sizeof m);
}

void zv_mat34_mul_vec4(const float m[12], const float q[4], float out[3]) {
  // m is stored by columns, so row i takes elements i, i + 3, i + 6 and i + 9. out is written
  // while q is still being read, so the two must not overlap.
  for (int i = 0; i < 3; ++i) out[i] = m[i] * q[0] + m[i + 3] * q[1] + m[i + 6] * q[2] + m[i + 9] * q[3];
}

namespace {

// U[r][c] of the unit upper triangular factor.
float UAt(const ZVUD& ud, int r, int c) {
  if (r == c) return 1.0f;
  if (r > c) return 0.0f;
  if (r == 0) return c == 1 ? ud.u01 : ud.u02;
  return ud.u12;
}

// Valid only above the diagonal, k < j <= 2, since the ones and zeros of U have no storage.
float* USlot(ZVUD* ud, int k, int j) {
  if (k == 0) return j == 1 ? &ud->u01 : &ud->u02;
  return &ud->u12;
}

}  // namespace

float zv_ud_element(const ZVUD& ud, int r, int c) {
  float sum = 0.0f;
  // Element (r, c) of U * D * U^T. Terms before the larger index hold a zero of U, so the sum
  // starts there: (0, 1) is u01 * d[1] + u02 * u12 * d[2].
  for (int i = r > c ? r : c; i <= 2; ++i) sum += UAt(ud, r, i) * UAt(ud, c, i) * ud.d[i];
  return sum;
}

float zv_ud_trace(const ZVUD& ud) { return zv_ud_element(ud, 0, 0) + zv_ud_element(ud, 1, 1) + zv_ud_element(ud, 2, 2); }

// Takes the three measurements one at a time, with r[row] as the variance of each, and updates the
// factors in place without forming the full matrix. With u all zero, d[0] = 4, h row (1, 0, 0) and
// r = 1, alpha is 5, d[0] becomes 0.8 and delta[0] gains 0.8 * z.
void zv_ud_bierman_update(ZVUD* ud, const float h[9], const float r[3], const float z[3], float delta[3]) {
  delta[0] = delta[1] = delta[2] = 0.0f;
  for (int row = 0; row < 3; ++row) {
    const float* hr = h + 3 * row;
    // f is U^T times the row of h, read from the factors as the previous row left them.
    float f[3] = {hr[0], hr[1] + ud->u01 * hr[0], hr[2] + ud->u02 * hr[0] + ud->u12 * hr[1]};
    float g[3] = {ud->d[0] * f[0], ud->d[1] * f[1], ud->d[2] * f[2]};
    float alpha = r[row] + f[0] * g[0];
    if (alpha <= 0.0f) {
      zvl_log(1, ZvlFormat::AlphaNotPositive, static_cast<size_t>(row));
      // Clears what earlier rows added too, so the caller gets either a full correction or none.
      delta[0] = delta[1] = delta[2] = 0.0f;
      return;
    }
    ud->d[0] = ud->d[0] * r[row] / alpha;
    for (int j = 1; j <= 2; ++j) {
      const float previous = alpha;
      alpha = previous + f[j] * g[j];
      if (alpha <= 0.0f) {
        zvl_log(1, ZvlFormat::AlphaNotPositive, static_cast<size_t>(row));
        delta[0] = delta[1] = delta[2] = 0.0f;
        return;
      }
      const float lambda = f[j] / previous;
      ud->d[j] = ud->d[j] * previous / alpha;
      for (int k = 0; k < j; ++k) {
        // Both updates need the old u, and g[j] must still be d[j] * f[j]. That holds because the
        // inner loop changes only g[k] with k < j.
        float* slot = USlot(ud, k, j);
        const float u = *slot;
        *slot = u - lambda * g[k];
        g[k] = g[k] + u * g[j];
      }
    }
    // After the last column g / alpha is the gain for this row.
    for (int i = 0; i < 3; ++i) delta[i] += g[i] / alpha * z[row];
  }
}

// The guard records the lock only once it is held, and zv_lock_release unlocks whatever is
// recorded, so each release needs an earlier acquire on the same guard.
void zv_lock_acquire(ZVLockGuard* guard, nbrk_lock* lock) {
  NBRK_lock_lock(lock);
  guard->lock = lock;
}

void zv_lock_release(ZVLockGuard* guard) { NBRK_lock_unlock(guard->lock); }
