// The motion library's shared small helpers: fixed-capacity rings, sample
// windows that cache their mean and variance, short vector and quaternion
// helpers, the U-D covariance helpers with Bierman's scalar measurement
// update, and the lock guard around every shared record. All are value
// types embedded in their owners; nothing allocates. Floats are single
// precision throughout. None of them locks by itself: a window, ring or
// record several threads touch is used between zv_lock_acquire and
// zv_lock_release of its owner's lock.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nimbra/thread.h"

// A field of a byte record at an offset (records are packed, so the field
// is copied, never cast).
template <typename T>
T zv_field(const uint8_t* record, size_t offset) {
  T v;
  std::memcpy(&v, record + offset, sizeof v);
  return v;
}
template <typename T>
void zv_set_field(uint8_t* record, size_t offset, T v) {
  std::memcpy(record + offset, &v, sizeof v);
}

// Rings -----------------------------------------------------------------------

// head is the oldest entry; entry i from the oldest is at (head + i) less
// the capacity once that reaches it. A push onto a full ring overwrites
// the oldest entry.
struct ZVRingHeader {
  uint16_t head;
  uint16_t count;
  uint32_t capacity;
};

template <typename T, uint32_t N>
struct ZVRing {
  static_assert(N > 0 && N <= 0xFFFF, "a ring's count is 16 bits");
  ZVRingHeader header{0, 0, N};
  T entries[N];
};

template <typename T, uint32_t N>
T* zv_ring_at(ZVRing<T, N>* ring, uint32_t i) {
  const uint32_t k = ring->header.head + i;
  return &ring->entries[k >= ring->header.capacity ? k - ring->header.capacity : k];
}
template <typename T, uint32_t N>
const T* zv_ring_at(const ZVRing<T, N>* ring, uint32_t i) {
  return zv_ring_at(const_cast<ZVRing<T, N>*>(ring), i);
}

template <typename T, uint32_t N>
void zv_ring_push(ZVRing<T, N>* ring, const T& entry) {
  *zv_ring_at(ring, ring->header.count) = entry;
  if (ring->header.count < ring->header.capacity) {
    ++ring->header.count;
  } else {
    const uint32_t next = ring->header.head + 1u;
    ring->header.head = static_cast<uint16_t>(next == ring->header.capacity ? 0 : next);
  }
}

// s * the sum of float entries start .. start + n - 1.
template <uint32_t N>
float zv_ring_sum_scaled(const ZVRing<float, N>* ring, uint32_t start, uint32_t n, float s) {
  float sum = 0.0f;
  for (uint32_t i = start; i < start + n; ++i) sum += *zv_ring_at(ring, i);
  return s * sum;
}

// Sum of (entry - m)^2 * s over the same range.
template <uint32_t N>
float zv_ring_sq_dev_scaled(const ZVRing<float, N>* ring, uint32_t start, uint32_t n, float m, float s) {
  float sum = 0.0f;
  for (uint32_t i = start; i < start + n; ++i) {
    const float d = *zv_ring_at(ring, i) - m;
    sum += d * d * s;
  }
  return sum;
}

struct ZVVec3 {
  float x, y, z;
};

// Component means of the (x, y, z) entries a .. b - 1; an empty range
// gives zeros.
template <uint32_t N>
ZVVec3 zv_ring3_mean(const ZVRing<ZVVec3, N>* ring, uint32_t a, uint32_t b) {
  ZVVec3 sum{0.0f, 0.0f, 0.0f};
  if (b <= a) return sum;
  for (uint32_t i = a; i < b; ++i) {
    const ZVVec3& e = *zv_ring_at(ring, i);
    sum.x += e.x;
    sum.y += e.y;
    sum.z += e.z;
  }
  const float n = static_cast<float>(b - a);
  return {sum.x / n, sum.y / n, sum.z / n};
}
template <uint32_t N>
ZVVec3 zv_ring3_mean_all(const ZVRing<ZVVec3, N>* ring) {
  return zv_ring3_mean(ring, 0, ring->header.count);
}

// Windows -----------------------------------------------------------------------

// The mean is the sum in ring order over n, 0 for an empty window; the
// variance is the population variance when n >= 3, else 0. Both are
// recomputed on the first read after a sample was added.
template <uint32_t N>
struct ZVWindow {
  uint8_t stale = 1;
  float mean = 0.0f;
  float variance = 0.0f;
  float weight = 0.0f;  // the owners' own (the gyro-bias windows: 0.0625)
  ZVRing<float, N> ring;
};

template <uint32_t N>
void zv_window_add_sample(ZVWindow<N>* w, float value) {
  zv_ring_push(&w->ring, value);
  w->stale = 1;
}

template <uint32_t N>
void zv_window_refresh(ZVWindow<N>* w) {
  if (w->stale == 0) return;
  const uint32_t n = w->ring.header.count;
  float sum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) sum += *zv_ring_at(&w->ring, i);
  w->mean = n == 0 ? 0.0f : sum / static_cast<float>(n);
  float sq = 0.0f;
  if (n >= 3) {
    for (uint32_t i = 0; i < n; ++i) {
      const float d = *zv_ring_at(&w->ring, i) - w->mean;
      sq += d * d;
    }
    sq /= static_cast<float>(n);
  }
  w->variance = sq;
  w->stale = 0;
}

template <uint32_t N>
float zv_window_mean(ZVWindow<N>* w) {
  zv_window_refresh(w);
  return w->mean;
}
template <uint32_t N>
float zv_window_variance(ZVWindow<N>* w) {
  zv_window_refresh(w);
  return w->variance;
}

struct ZVLanes4 {
  float v[4];
};

template <uint32_t N>
struct ZVWindow4 {
  uint8_t stale = 1;
  ZVLanes4 mean{};
  ZVLanes4 variance{};
  ZVLanes4 weight{{0.0625f, 0.0625f, 0.0625f, 0.0625f}};
  ZVRing<ZVLanes4, N> ring;
};

template <uint32_t N>
void zv_window4_add(ZVWindow4<N>* w, const ZVLanes4& record) {
  zv_ring_push(&w->ring, record);
  w->stale = 1;
}

template <uint32_t N>
void zv_window4_stats(ZVWindow4<N>* w) {
  if (w->stale == 0) return;
  const uint32_t n = w->ring.header.count;
  for (int lane = 0; lane < 4; ++lane) {
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) sum += zv_ring_at(&w->ring, i)->v[lane];
    const float mean = n == 0 ? 0.0f : sum / static_cast<float>(n);
    float sq = 0.0f;
    if (n >= 3) {
      for (uint32_t i = 0; i < n; ++i) {
        const float d = zv_ring_at(&w->ring, i)->v[lane] - mean;
        sq += d * d;
      }
      sq /= static_cast<float>(n);
    }
    w->mean.v[lane] = mean;
    w->variance.v[lane] = sq;
  }
  w->stale = 0;
}

// Arrays and lists -----------------------------------------------------------------

// The mean of a[0 .. n - 1]; for n = 0 the first element itself.
float zv_array_mean(const float* a, uint32_t n);
// Population variance about m; 0 for n = 0.
float zv_array_variance_about(const float* a, uint32_t n, float m);
float zv_array_variance(const float* a, uint32_t n);

// Selection sort in place: element j becomes the candidate when
// before(candidate, j); ties keep the earlier element first.
using zv_before_fn = bool (*)(const void* a, const void* b);
void zv_selection_sort(void* base, size_t size, uint32_t count, zv_before_fn before);

struct ZVPair {
  int32_t index;
  float value;
};
static_assert(sizeof(ZVPair) == 8);
void zv_sort_pairs(ZVPair* pairs, uint32_t count, zv_before_fn before);
// Ascending by value.
bool zv_pair_value_ascending(const void* a, const void* b);
// Descending by value (the classifier's sorted classes, spectral peaks).
bool zv_pair_value_descending(const void* a, const void* b);

struct ZVBoundedItems {
  uint32_t capacity;
  uint32_t* items;
};
struct ZVBoundedList {
  uint32_t count;
  ZVBoundedItems* storage;
};
// Stores the value at index count while there is room; else drops it.
void zv_bounded_list_push(ZVBoundedList* list, uint32_t value);

// Vectors and quaternions (stored x, y, z, w) ----------------------------------------

struct ZVQuat {
  float x, y, z, w;
};

// Inline: the filters call these on every sample.
inline float zv_vec3_norm(const ZVVec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// v / |v|, no check for zero length (callers guarantee it).
ZVVec3 zv_vec3_normalize(const ZVVec3& v);
float zv_vec3_max_abs(const ZVVec3& v);
inline ZVVec3 zv_vec3_sub(const ZVVec3& a, const ZVVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
void zv_vec3_zero(ZVVec3* v);
void zv_quat_identity(ZVQuat* q);
void zv_vec4_copy(float* dst, const float* src);
void zv_mat3_copy(float* dst, const float* src);
// [v]x by columns: (0, z, -y), (-z, 0, x), (y, -x, 0).
void zv_skew3(const ZVVec3& v, float out[9]);
// A 3x4 matrix by columns applied to q: out[i] = sum_k M[i + 3k] q[k].
void zv_mat34_mul_vec4(const float m[12], const float q[4], float out[3]);

// U-D factors of a 3x3 covariance -----------------------------------------------------

// P = U D U^T, U unit upper triangular: D, then u01, u02, u12.
struct ZVUD {
  float d[3];
  float u01, u02, u12;
};

float zv_ud_element(const ZVUD& ud, int r, int c);
float zv_ud_trace(const ZVUD& ud);
// Bierman's update over three scalar measurements in turn, H by columns
// (column r is row h_r). A non-positive alpha logs the row, sets the
// correction to zero and stops the update. The innovations are used as
// given, not reduced by the earlier rows' corrections.
void zv_ud_bierman_update(ZVUD* ud, const float h[9], const float r[3], const float z[3], float delta[3]);

// Lock guard --------------------------------------------------------------------------

struct ZVLockGuard {
  nbrk_lock* lock;
};
void zv_lock_acquire(ZVLockGuard* guard, nbrk_lock* lock);
void zv_lock_release(ZVLockGuard* guard);

// The guard for a scope: released on every path out of it.
class ZVLocked {
 public:
  explicit ZVLocked(nbrk_lock* lock) { zv_lock_acquire(&guard_, lock); }
  ~ZVLocked() { zv_lock_release(&guard_); }
  ZVLocked(const ZVLocked&) = delete;
  ZVLocked& operator=(const ZVLocked&) = delete;

 private:
  ZVLockGuard guard_;
};
