// The small SVD on cases worked by hand and on reconstructions.
#include "pde/svd_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

TEST(SmallSvd, Orders) {
  double a[100] = {}, u[100], s[10], v[100];
  EXPECT_EQ(svd_os(0, a, u, s, v), -99);
  EXPECT_EQ(svd_os(10, a, u, s, v), -99);
  EXPECT_EQ(svd_os(-1, a, u, s, v), -99);
}

TEST(SmallSvd, OrderOne) {
  double a = -3.0, u = 0, s = 0, v = 0;
  EXPECT_EQ(svd_os(1, &a, &u, &s, &v), 0);
  EXPECT_EQ(u, -1.0);
  EXPECT_EQ(s, 3.0);
  EXPECT_EQ(v, 1.0);
  a = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(svd_os(1, &a, &u, &s, &v), -1);
  a = -0.0;
  EXPECT_EQ(svd_os(1, &a, &u, &s, &v), 0);
  EXPECT_EQ(u, -1.0);  // the sign bit of -0
  EXPECT_EQ(s, 0.0);
}

TEST(SmallSvd, Diagonal) {
  // diag(2, -5, 3): S = 5, 3, 2; U and V signed permutations.
  double a[9] = {2, 0, 0, 0, -5, 0, 0, 0, 3}, u[9], s[3], v[9];
  ASSERT_EQ(svd_os(3, a, u, s, v), 0);
  EXPECT_NEAR(s[0], 5.0, 1e-15);
  EXPECT_NEAR(s[1], 3.0, 1e-15);
  EXPECT_NEAR(s[2], 2.0, 1e-15);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(std::fabs(u[i]), std::round(std::fabs(u[i])), 1e-15);
    EXPECT_NEAR(std::fabs(v[i]), std::round(std::fabs(v[i])), 1e-15);
  }
  // Column 0 of U and row 0 of V^T pick element (1, 1) with signs giving -5.
  EXPECT_NEAR(u[1] * s[0] * v[0 + 3 * 1], -5.0, 1e-14);
}

TEST(SmallSvd, TwoByTwoByHand) {
  // [[3, 0], [4, 5]]: singular values sqrt(45) and sqrt(5).
  double a[4] = {3, 4, 0, 5}, u[4], s[2], v[4];
  ASSERT_EQ(svd_os(2, a, u, s, v), 0);
  EXPECT_NEAR(s[0], std::sqrt(45.0), 1e-14);
  EXPECT_NEAR(s[1], std::sqrt(5.0), 1e-14);
}

TEST(SmallSvd, Reconstructs) {
  for (int n = 2; n <= 9; ++n) {
    double a[81], a0[81], u[81], s[9], v[81];
    uint32_t seed = 12345u + uint32_t(n);
    for (int i = 0; i < n * n; ++i) {
      seed = seed * 1103515245u + 12345u;
      a[i] = a0[i] = double(int(seed >> 16) % 2001 - 1000) / 100.0;
    }
    ASSERT_EQ(svd_os(n, a, u, s, v), 0) << n;
    for (int k = 1; k < n; ++k) EXPECT_GE(s[k - 1], s[k]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double r = 0, uu = 0, vv = 0;
        for (int k = 0; k < n; ++k) {
          r += u[i + k * n] * s[k] * v[k + j * n];
          uu += u[k + i * n] * u[k + j * n];
          vv += v[i + k * n] * v[j + k * n];
        }
        EXPECT_NEAR(r, a0[i + j * n], 1e-11) << n << " " << i << " " << j;
        EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(SmallSvd, NonFinite) {
  for (int at : {0, 4, 8, 3}) {
    double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10}, u[9], s[3], v[9];
    a[at] = std::numeric_limits<double>::infinity();
    EXPECT_NE(svd_os(3, a, u, s, v), 0) << at;
  }
  double a[9] = {1, 2, 3, 4, std::numeric_limits<double>::quiet_NaN(), 6, 7, 8, 10}, u[9], s[3], v[9];
  EXPECT_NE(svd_os(3, a, u, s, v), 0);
}

// Each status names the step (counted from 1) and the element that is not
// finite: -k a diagonal, +k a superdiagonal. Columns and rows whose
// reflector is the identity are left as they are, so an infinite element
// is found at its own step, not spread as NaN into an earlier one.
TEST(SmallSvd, NonFiniteStatusNamesTheStep) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    double a[9];  // column-major
    int32_t status;
  } cases[] = {
      {"diagonal 0 infinite", {kInf, 0, 0, 0, 1, 0, 0, 0, 1}, -1},
      {"diagonal 0 NaN", {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, -1},
      {"superdiagonal 0 infinite", {1, 0, 0, kInf, 1, 0, 0, 0, 1}, 1},
      {"diagonal 1 overflows", {1, 0, 0, 0, 1, 1e155, 0, 0, 1}, -2},
      {"superdiagonal 1 infinite", {1, 0, 0, 0, 1, 0, 0, kInf, 1}, 2},
      {"last diagonal infinite", {1, 0, 0, 0, 1, 0, 0, 0, kInf}, -3},
      {"last diagonal NaN", {1, 0, 0, 0, 1, 0, 0, 0, kNaN}, -3},
  };
  for (const auto& c : cases) {
    double a[9] = {}, u[9] = {}, s[3] = {}, v[9] = {};
    std::copy(c.a, c.a + 9, a);
    EXPECT_EQ(svd_os(3, a, u, s, v), c.status) << c.what;
  }
}

TEST(SmallSvd, MissingMatricesAreRefused) {
  double a[4] = {1, 0, 0, 1}, u[4] = {}, s[2] = {}, v[4] = {};
  EXPECT_EQ(svd_os(2, nullptr, u, s, v), -99);
  EXPECT_EQ(svd_os(2, a, nullptr, s, v), -99);
  EXPECT_EQ(svd_os(2, a, u, nullptr, v), -99);
  EXPECT_EQ(svd_os(2, a, u, s, nullptr), -99);
  EXPECT_EQ(a[0], 1.0);  // untouched
}

}  // namespace
