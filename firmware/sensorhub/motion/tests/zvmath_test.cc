// Rings, windows, arrays, sorting, vectors and the U-D helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "host/zvl_log.h"
#include "motion/zvlog.h"
#include "motion/zvmath.h"

namespace {

TEST(ZvRing, PushOverwritesTheOldestAndIndexesFromIt) {
  ZVRing<float, 4> ring;
  for (float v = 1; v <= 5; ++v) zv_ring_push(&ring, v);
  EXPECT_EQ(ring.header.count, 4);
  EXPECT_EQ(ring.header.head, 1);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(*zv_ring_at(&ring, i), 2.0f + i) << i;
  // Wrapping the head around the end of the entries.
  for (float v = 6; v <= 8; ++v) zv_ring_push(&ring, v);
  EXPECT_EQ(ring.header.head, 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(*zv_ring_at(&ring, i), 5.0f + i) << i;
  EXPECT_EQ(zv_ring_sum_scaled(&ring, 1, 2, 0.5f), (6.0f + 7.0f) * 0.5f);
  EXPECT_EQ(zv_ring_sq_dev_scaled(&ring, 0, 4, 6.5f, 2.0f), (2.25f + 0.25f + 0.25f + 2.25f) * 2.0f);

  // 248-byte command slots copy by value.
  struct Slot {
    uint8_t bytes[248];
  };
  ZVRing<Slot, 2> slots;
  Slot s{};
  s.bytes[247] = 9;
  zv_ring_push(&slots, s);
  s.bytes[247] = 1;
  EXPECT_EQ(zv_ring_at(&slots, 0)->bytes[247], 9);
}

TEST(ZvRing, ThreeVectorMeans) {
  ZVRing<ZVVec3, 3> ring;
  EXPECT_EQ(zv_ring3_mean_all(&ring).x, 0.0f);  // empty: zeros, not NaN
  zv_ring_push(&ring, ZVVec3{1, 2, 3});
  zv_ring_push(&ring, ZVVec3{3, 4, 5});
  zv_ring_push(&ring, ZVVec3{5, 0, -2});
  zv_ring_push(&ring, ZVVec3{7, 8, 9});  // drops the first
  const ZVVec3 all = zv_ring3_mean_all(&ring);
  EXPECT_FLOAT_EQ(all.x, 5.0f);
  EXPECT_FLOAT_EQ(all.y, 4.0f);
  EXPECT_FLOAT_EQ(all.z, 4.0f);
  const ZVVec3 part = zv_ring3_mean(&ring, 1, 3);
  EXPECT_FLOAT_EQ(part.x, 6.0f);
  EXPECT_FLOAT_EQ(part.z, 3.5f);
  EXPECT_EQ(zv_ring3_mean(&ring, 2, 2).y, 0.0f);
}

TEST(ZvWindow, StatisticsAreCachedUntilTheNextSample) {
  struct Case {
    std::vector<float> samples;
    float mean, variance;
  };
  const Case cases[] = {
      {{}, 0.0f, 0.0f},                       // empty
      {{2.0f, 4.0f}, 3.0f, 0.0f},             // fewer than 3: no variance
      {{1.0f, 2.0f, 3.0f}, 2.0f, 2.0f / 3},   // population variance
      {{9, 9, 1, 2, 3, 4}, 2.5f, 1.25f},      // capacity 4: the last four
  };
  for (const Case& c : cases) {
    ZVWindow<4> w;
    for (float s : c.samples) zv_window_add_sample(&w, s);
    EXPECT_FLOAT_EQ(zv_window_mean(&w), c.mean) << c.samples.size();
    EXPECT_FLOAT_EQ(zv_window_variance(&w), c.variance) << c.samples.size();
    EXPECT_EQ(w.stale, 0);
  }
  ZVWindow<4> w;
  zv_window_add_sample(&w, 1.0f);
  EXPECT_EQ(zv_window_mean(&w), 1.0f);
  zv_window_add_sample(&w, 3.0f);
  EXPECT_EQ(w.stale, 1);
  EXPECT_EQ(zv_window_mean(&w), 2.0f);

  ZVWindow4<8> w4;
  EXPECT_EQ(w4.weight.v[3], 0.0625f);
  for (int i = 0; i < 3; ++i) zv_window4_add(&w4, ZVLanes4{{float(i), 2.0f * i, 5.0f, -float(i)}});
  zv_window4_stats(&w4);
  EXPECT_FLOAT_EQ(w4.mean.v[0], 1.0f);
  EXPECT_FLOAT_EQ(w4.mean.v[1], 2.0f);
  EXPECT_FLOAT_EQ(w4.variance.v[1], 8.0f / 3);
  EXPECT_FLOAT_EQ(w4.variance.v[2], 0.0f);
  EXPECT_FLOAT_EQ(w4.mean.v[3], -1.0f);
}

TEST(ZvArrays, MeanVarianceSortAndBoundedList) {
  const float a[3] = {7.0f, 1.0f, 4.0f};
  EXPECT_EQ(zv_array_mean(a, 0), 7.0f);  // no elements: the first element
  EXPECT_EQ(zv_array_variance(a, 0), 0.0f);
  EXPECT_FLOAT_EQ(zv_array_mean(a, 3), 4.0f);
  EXPECT_FLOAT_EQ(zv_array_variance(a, 3), 6.0f);
  EXPECT_FLOAT_EQ(zv_array_variance_about(a, 3, 0.0f), 22.0f);

  ZVPair pairs[] = {{0, 0.2f}, {1, 0.5f}, {2, 0.5f}};
  zv_sort_pairs(pairs, 3, zv_pair_value_descending);
  EXPECT_EQ(pairs[0].index, 1);  // ties keep their order
  EXPECT_EQ(pairs[1].index, 2);
  EXPECT_EQ(pairs[2].index, 0);
  ZVPair up[] = {{0, 3.0f}, {1, -1.0f}, {2, 3.0f}, {3, 0.0f}};
  zv_sort_pairs(up, 4, zv_pair_value_ascending);
  // A tie is never chosen over the candidate, but a swap can carry an
  // element past its equal (3.0 at index 0 goes behind the one at 2).
  const int want[] = {1, 3, 2, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(up[i].index, want[i]) << i;

  // Odd element sizes sort through the byte swap.
  struct Three {
    uint8_t key, a, b;
  };
  Three t[] = {{3, 1, 1}, {1, 2, 2}, {2, 3, 3}};
  zv_selection_sort(t, sizeof(Three), 3, [](const void* x, const void* y) {
    return static_cast<const Three*>(x)->key > static_cast<const Three*>(y)->key;
  });
  EXPECT_EQ(t[0].a, 2);
  EXPECT_EQ(t[2].b, 1);

  uint32_t items[2] = {0, 0};
  ZVBoundedItems storage{2, items};
  ZVBoundedList list{0, &storage};
  zv_bounded_list_push(&list, 5);
  zv_bounded_list_push(&list, 6);
  zv_bounded_list_push(&list, 7);  // full: dropped
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(items[0], 5u);
  EXPECT_EQ(items[1], 6u);
}

TEST(ZvVectors, HelpersAndSkewAndAffine) {
  const ZVVec3 v{3, -4, 12};
  EXPECT_EQ(zv_vec3_norm(v), 13.0f);
  EXPECT_FLOAT_EQ(zv_vec3_normalize(v).z, 12.0f / 13);
  EXPECT_EQ(zv_vec3_max_abs(ZVVec3{-5, 2, 4}), 5.0f);
  EXPECT_EQ(zv_vec3_sub(v, ZVVec3{1, 1, 1}).y, -5.0f);
  ZVVec3 z = v;
  zv_vec3_zero(&z);
  EXPECT_EQ(z.x + z.y + z.z, 0.0f);
  ZVQuat q{1, 2, 3, 4};
  zv_quat_identity(&q);
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_EQ(q.x, 0.0f);
  float four[4] = {1, 2, 3, 4};
  zv_vec4_copy(four, four);  // the same array: nothing happens
  EXPECT_EQ(four[3], 4.0f);

  // [a]x b = a x b.
  const ZVVec3 a{1, 2, 3}, b{-2, 0.5f, 4};
  float s[9];
  zv_skew3(a, s);
  const float cross[3] = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s[i] * b.x + s[i + 3] * b.y + s[i + 6] * b.z, cross[i]) << i;

  // Column 3 holds the offset when q = (x, y, z, 1).
  const float m[12] = {2, 0, 0, 0, 3, 0, 0, 0, 4, 10, 20, 30};
  const float p[4] = {1, 1, 1, 1};
  float out[3];
  zv_mat34_mul_vec4(m, p, out);
  EXPECT_EQ(out[0], 12.0f);
  EXPECT_EQ(out[1], 23.0f);
  EXPECT_EQ(out[2], 34.0f);
}

TEST(ZvUd, ElementsAndTrace) {
  const ZVUD ud{{2, 3, 5}, 0.5f, -1.0f, 2.0f};
  EXPECT_FLOAT_EQ(zv_ud_element(ud, 0, 0), 2 + 0.25f * 3 + 1.0f * 5);
  EXPECT_FLOAT_EQ(zv_ud_element(ud, 2, 2), 5.0f);
  EXPECT_FLOAT_EQ(zv_ud_element(ud, 1, 1), 3 + 4.0f * 5);
  EXPECT_FLOAT_EQ(zv_ud_element(ud, 0, 1), 0.5f * 3 + -1.0f * 2.0f * 5);
  EXPECT_FLOAT_EQ(zv_ud_element(ud, 1, 0), zv_ud_element(ud, 0, 1));
  EXPECT_FLOAT_EQ(zv_ud_trace(ud), zv_ud_element(ud, 0, 0) + 23.0f + 5.0f);
}

// Bierman's update logs through the motion log: on a booted kernel.
class ZvBierman : public nimbra::testing::KernelTest {};

TEST_F(ZvBierman, MatchesTheKalmanUpdateAndStopsOnANonPositiveAlpha) {
  ZVUD after{};
  float delta[3] = {};
  // A covariance U D U^T against the dense Kalman update of the same
  // three rows, each with the innovation as given.
  ZVUD zero_r{};
  float delta0[3] = {};
  ZVUD negative{};
  float delta_neg[3] = {9, 9, 9};
  uint32_t header = 0, argument[2] = {};
  std::vector<uint32_t> words;
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    after = ZVUD{{0.04f, 0.02f, 0.01f}, 0.1f, -0.05f, 0.2f};
    const float h[9] = {1, 0.2f, 0, 0, 1, 0.1f, 0.3f, 0, 1};
    const float r[3] = {0.01f, 0.02f, 0.015f};
    const float z[3] = {0.05f, -0.02f, 0.01f};
    zv_ud_bierman_update(&after, h, r, z, delta);
    // R = 0, h = (1, 0, 0) on D = 1, U = 0: d0 = 0 and delta0 = z0; then
    // R = -1 on the next row: alpha <= 0.
    zero_r = ZVUD{{1, 1, 1}, 0, 0, 0};
    const float h2[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    const float r2[3] = {0.0f, -1.0f, 1.0f};
    const float z2[3] = {0.7f, 0.1f, 0.1f};
    zv_ud_bierman_update(&zero_r, h2, r2, z2, delta0);
    const ZVLogRing& log = zvl_log_ring();
    header = log.ring[log.writeIndex - 1];
    argument[0] = log.ring[log.writeIndex - 3];
    argument[1] = log.ring[log.writeIndex - 2];
    words.assign(log.ring, log.ring + log.writeIndex);
    // Only R = 0 on the first row, then an ordinary one.
    negative = ZVUD{{1, 1, 1}, 0, 0, 0};
    const float r3[3] = {-2.0f, 1, 1};
    zv_ud_bierman_update(&negative, h2, r3, z2, delta_neg);
  });
  Run();
  // Dense reference in double: P, then per row K = P h / (h P h + R),
  // delta += K z, P -= K h^T P.
  double p[3][3] = {};
  const ZVUD before{{0.04f, 0.02f, 0.01f}, 0.1f, -0.05f, 0.2f};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = zv_ud_element(before, i, j);
  const double h[3][3] = {{1, 0.2, 0}, {0, 1, 0.1}, {0.3, 0, 1}};
  const double r[3] = {0.01, 0.02, 0.015}, z[3] = {0.05, -0.02, 0.01};
  double d[3] = {};
  for (int row = 0; row < 3; ++row) {
    double ph[3] = {}, hph = r[row];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) ph[i] += p[i][j] * h[row][j];
    for (int i = 0; i < 3; ++i) hph += h[row][i] * ph[i];
    for (int i = 0; i < 3; ++i) d[i] += ph[i] / hph * z[row];
    double next[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) next[i][j] = p[i][j] - ph[i] * ph[j] / hph;
    std::memcpy(p, next, sizeof p);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(delta[i], d[i], 1e-6) << i;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(zv_ud_element(after, i, j), p[i][j], 1e-7) << i << "," << j;

  EXPECT_EQ(zero_r.d[0], 0.0f);
  EXPECT_EQ(delta0[0], 0.0f);  // the second row stopped the update
  EXPECT_EQ(delta0[1], 0.0f);
  EXPECT_EQ(delta_neg[0], 0.0f);
  // The record: row 1 as a size_t (two words, low first).
  EXPECT_EQ(header, (2u << 24) | zvl_format_offset(ZvlFormat::AlphaNotPositive));
  EXPECT_EQ(argument[0], 1u);
  EXPECT_EQ(argument[1], 0u);
  // What the host's decoder reads of it.
  EXPECT_EQ(host_sensorhub::ZvlDecode(words),
            (std::vector<std::string>{"1: alpha <= 0, matrix ! positive definite"}));
}

TEST_F(ZvBierman, ZeroNoiseTakesTheWholeInnovation) {
  ZVUD ud{};
  float delta[3] = {};
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    ud = ZVUD{{1, 1, 1}, 0, 0, 0};
    // Row 0: R = 0 on x; rows 1 and 2 look at y and z.
    const float h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float r[3] = {0.0f, 1.0f, 1.0f};
    const float z[3] = {0.7f, 0.4f, -0.2f};
    zv_ud_bierman_update(&ud, h, r, z, delta);
  });
  Run();
  EXPECT_EQ(ud.d[0], 0.0f);
  EXPECT_FLOAT_EQ(delta[0], 0.7f);
  EXPECT_FLOAT_EQ(delta[1], 0.2f);
  EXPECT_FLOAT_EQ(delta[2], -0.1f);
}

// A non-positive alpha at any step of a row (the first, or a later one
// after the earlier rows were applied) stops the whole update: no
// correction, and the row's number in the log. An alpha of exactly 0
// stops it too.
TEST_F(ZvBierman, ANonPositiveAlphaAtAnyStepStopsTheUpdate) {
  struct Case {
    char const* what;
    ZVUD ud;
    float h[9], r[3], z[3];
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"alpha0 exactly 0 on row 0", {{0, 1, 1}, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 1}, {1, 1, 1},
       {"0: alpha <= 0, matrix ! positive definite"}},
      {"alpha1 exactly 0 on row 0", {{1, -1, 1}, 0, 0, 0}, {1, 1, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 1}, {1, 1, 1},
       {"0: alpha <= 0, matrix ! positive definite"}},
      {"alpha2 below 0 on row 1, after row 0 was applied", {{1, 1, -4}, 0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0},
       {1, 1, 1}, {0.5f, 0.25f, 0.125f}, {"1: alpha <= 0, matrix ! positive definite"}},
      {"every alpha positive", {{1, 1, 1}, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}, {2, 4, 8}, {}},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
  float delta[kCases][3];
  std::vector<uint32_t> words[kCases];
  Boot([&] {
    zvl_log_reset();
    BecomeMainThread();
    const ZVLogRing& log = zvl_log_ring();
    for (size_t k = 0; k < kCases; ++k) {
      const uint32_t from = log.writeIndex;
      delta[k][0] = delta[k][1] = delta[k][2] = 9;
      ZVUD ud = cases[k].ud;
      zv_ud_bierman_update(&ud, cases[k].h, cases[k].r, cases[k].z, delta[k]);
      words[k].assign(log.ring + from, log.ring + log.writeIndex);
    }
  });
  Run();
  for (size_t k = 0; k < kCases; ++k) {
    const Case& c = cases[k];
    EXPECT_EQ(host_sensorhub::ZvlDecode(words[k]), c.log) << c.what;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(delta[k][i], c.log.empty() ? c.z[i] / 2 : 0.0f) << c.what << " " << i;
  }
}

}  // namespace
