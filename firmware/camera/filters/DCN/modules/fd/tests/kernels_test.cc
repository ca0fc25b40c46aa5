// The numeric kernels against a plain double reference, and their edge
// cases. Tolerance: |kernel - reference| <= 1e-5 x sum |a_i x b_i| + 1e-6,
// a few float roundings per product at the sizes used here.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/fd/fw_detector_kernels.h"
#include "fd_fixture.h"

namespace {

using namespace fd;
using fdtest::Random;

constexpr double kRel = 1e-5, kAbs = 1e-6;

TEST(FdKernels, DotSumsInFourLanesThenTheTail) {
  EXPECT_EQ(bmVectorDotCore(nullptr, nullptr, 0), 0.0f);
  // Three products: a plain sum in order.
  float const a3[] = {1.5f, 2.0f, -0.25f}, b3[] = {2.0f, 0.5f, 4.0f};
  EXPECT_EQ(bmVectorDotCore(a3, b3, 3), (3.0f + 1.0f) + -1.0f);
  // Lanes 0 and 2 cancel before lanes 1 and 3 are added: 2, where a sum
  // in order loses the small terms to the large ones and gives 1.
  float const a[] = {1e8f, 1.0f, -1e8f, 1.0f, 3.0f}, ones[] = {1, 1, 1, 1, 1};
  EXPECT_EQ(bmVectorDotCore(a, ones, 4), 2.0f);
  EXPECT_EQ(bmVectorDotCore(a, ones, 5), 5.0f);
  float inOrder = 0;
  for (int i = 0; i < 4; ++i) inOrder += a[i];
  EXPECT_EQ(inOrder, 1.0f);
  // Long vectors against the reference.
  Random rnd(7);
  for (uint32_t n : {1u, 4u, 7u, 52u, 72u, 250u, 1001u}) {
    std::vector<float> x = rnd.Floats(n), y = rnd.Floats(n);
    double ref = 0, mag = 0;
    for (uint32_t i = 0; i < n; ++i) ref += double{x[i]} * y[i], mag += std::fabs(double{x[i]} * y[i]);
    EXPECT_NEAR(bmVectorDotCore(x.data(), y.data(), n), ref, kRel * mag + kAbs) << n;
  }
}

// y = W x per group against the reference, through the packed weights.
void CheckSdot(int64_t K, int64_t N, int64_t G, uint32_t seed) {
  Random rnd(seed);
  std::vector<float> W = rnd.Floats(N * K), x = rnd.Floats(G * K), packed(N * K + 1, 0.0f);
  PackSdotWeights(K, N, G, W.data(), packed.data());
  std::vector<float> y(N + 1, 42.0f);
  blaslite_lstm_sdot_arm64(K, N, G, packed.data(), x.data(), y.data());
  int64_t const n = N / G;
  for (int64_t g = 0; g < G; ++g) {
    for (int64_t j = 0; j < n; ++j) {
      double ref = 0, mag = 0;
      for (int64_t k = 0; k < K; ++k) {
        double const p = double{W[(g * n + j) * K + k]} * x[g * K + k];
        ref += p, mag += std::fabs(p);
      }
      ASSERT_NEAR(y[g * n + j], ref, kRel * mag + kAbs) << "K " << K << " N " << N << " G " << G << " out " << j;
    }
  }
  EXPECT_EQ(y[N], 42.0f) << "written past the outputs";
}

TEST(FdKernels, MatrixVectorProductAgreesWithTheReferenceForEveryBlockAndTail) {
  // The heads: fourteen blocks of 16, one of 8, a tail of 2.
  CheckSdot(250, 234, 1, 1);
  // Every block and tail, with every remainder of the input groups.
  for (int64_t N : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 19, 23, 31, 47})
    for (int64_t K : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 31, 33})
      CheckSdot(K, N, 1, static_cast<uint32_t>(N * 100 + K));
  CheckSdot(17, 22, 2, 3);
  CheckSdot(9, 21, 3, 4);
}

TEST(FdKernels, MatrixVectorProductEdgeCases) {
  std::vector<float> W(300, 1.0f), x(300, 1.0f), y(12, 5.0f);
  // N not a multiple of G, N or G not positive: nothing written.
  blaslite_lstm_sdot_arm64(4, 10, 3, W.data(), x.data(), y.data());
  blaslite_lstm_sdot_arm64(4, 0, 1, W.data(), x.data(), y.data());
  blaslite_lstm_sdot_arm64(4, 8, 0, W.data(), x.data(), y.data());
  blaslite_lstm_sdot_arm64(4, -8, 2, W.data(), x.data(), y.data());
  for (float v : y) EXPECT_EQ(v, 5.0f);
  // K = 0: N zeros.
  blaslite_lstm_sdot_arm64(0, 11, 1, W.data(), x.data(), y.data());
  for (int j = 0; j < 11; ++j) EXPECT_EQ(y[j], 0.0f) << j;
  EXPECT_EQ(y[11], 5.0f);
}

// C += A B against the reference (C starts non-zero).
void CheckSgemm(int32_t M, int32_t N, int32_t K, uint32_t seed) {
  Random rnd(seed);
  std::vector<float> A = rnd.Floats(int64_t{M} * K), B = rnd.Floats(int64_t{K} * N), C0 = rnd.Floats(int64_t{M} * N);
  std::vector<float> packed(int64_t{K} * N), C = C0;
  PackSgemmB(K, N, B.data(), packed.data());
  blaslite_lstm_sgemm_arm64(M, N, K, packed.data(), A.data(), C.data());
  for (int32_t i = 0; i < M; ++i)
    for (int32_t j = 0; j < N; ++j) {
      double ref = C0[int64_t{i} * N + j], mag = std::fabs(ref);
      for (int32_t k = 0; k < K; ++k) {
        double const p = double{A[int64_t{i} * K + k]} * B[int64_t{k} * N + j];
        ref += p, mag += std::fabs(p);
      }
      ASSERT_NEAR(C[int64_t{i} * N + j], ref, kRel * mag + kAbs)
          << "M " << M << " N " << N << " K " << K << " at " << i << "," << j;
    }
}

// The tails' partial sums, seen through cancellation: with every input 1,
// output 0's weights 1e8, 1, -1e8, 1 on the first lane of four groups of
// four. The 2-output tail adds groups 0 and 2 of its run of 16 in one sum
// (1e8 - 1e8 = 0) and 1 and 3 in the other (2); the 3-output tail, with
// runs of 8, the first group of each run in one sum and the second in the
// other: 2 in both, where summing the groups in order would lose both ones.
TEST(FdKernels, TheTailsPartialSumsOrder) {
  for (int64_t N : {2, 3}) {
    int64_t const K = 16;
    std::vector<float> W(N * K, 0.0f), x(K, 1.0f), y(N, -1.0f);
    W[0] = 1e8f, W[4] = 1.0f, W[8] = -1e8f, W[12] = 1.0f;
    std::vector<float> packed(N * K);
    PackSdotWeights(K, N, 1, W.data(), packed.data());
    blaslite_lstm_sdot_arm64(K, N, 1, packed.data(), x.data(), y.data());
    EXPECT_EQ(y[0], 2.0f) << N;
    for (int64_t j = 1; j < N; ++j) EXPECT_EQ(y[j], 0.0f) << N;
  }
}

// The blocks' and the single output's partial sums, seen through
// cancellation, with every weight 1: the 16-output block sums even and odd
// inputs apart and adds the two; the 8-output block sums inputs by
// their place in a group of 4 (a last pair feeds s0 and s1) and joins
// (s0 + s2) + (s1 + s3); the 4-output block sums by k mod 8 (a last group
// of 4 feeds s0 to s3) and joins ((s0 + s4) + (s2 + s6)) +
// ((s1 + s5) + (s3 + s7)); the 1-output tail keeps one sum per group of a
// run of 16 (the second run's groups in the same four) and joins them as
// (a + b) + (c + d). Where 1e8 meets -1e8 first the ones survive.
TEST(FdKernels, TheBlocksPartialSumsOrder) {
  struct Case {
    int64_t N, K;
    std::vector<std::pair<int, float>> inputs;  // the non-zero inputs
  } const cases[] = {
      {16, 4, {{0, 1e8f}, {1, 1.0f}, {2, -1e8f}, {3, 1.0f}}},
      {8, 4, {{0, 1e8f}, {1, 1.0f}, {2, -1e8f}, {3, 1.0f}}},
      {8, 6, {{4, 1e8f}, {5, 1.0f}, {2, -1e8f}, {3, 1.0f}}},
      {4, 12, {{8, 1e8f}, {4, -1e8f}, {9, 1.0f}, {5, 1.0f}}},
      {4, 8, {{0, 1e8f}, {1, 1.0f}, {4, -1e8f}, {5, 1.0f}}},
      {1, 32, {{0, 1e8f}, {16, -1e8f}, {4, 1.0f}, {20, 1.0f}}},
      {1, 16, {{0, 1e8f}, {4, -1e8f}, {8, 1.0f}, {12, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N);
    std::vector<float> W(c.N * c.K, 1.0f), x(c.K, 0.0f), y(c.N, -1.0f), packed(c.N * c.K);
    for (auto [k, v] : c.inputs) x[k] = v;
    PackSdotWeights(c.K, c.N, 1, W.data(), packed.data());
    blaslite_lstm_sdot_arm64(c.K, c.N, 1, packed.data(), x.data(), y.data());
    for (int64_t j = 0; j < c.N; ++j) EXPECT_EQ(y[j], 2.0f) << j;
  }
}

TEST(FdKernels, MatrixProductAgreesWithTheReference) {
  // The GRU's products: the block kernel for 248 columns, two more.
  CheckSgemm(56, 250, 128, 11);
  CheckSgemm(56, 250, 250, 12);
  // Odd rows and narrow columns; a long K whose panel (24 columns) is
  // narrower than N, so the product runs in several panels.
  struct Shape {
    int32_t M, N, K;
  } const shapes[] = {{1, 1, 1}, {2, 3, 5}, {3, 7, 9}, {5, 13, 4}, {6, 15, 17}, {7, 31, 3}, {4, 8, 1},
                      {9, 61, 4000}, {3, 50, 12288}};
  for (Shape const& s : shapes) CheckSgemm(s.M, s.N, s.K, static_cast<uint32_t>(s.M * 7 + s.N * 3 + s.K));
}

// The block kernel's sums are fused multiply-adds: 1 x (1 + 2^-11) then
// -(1 + 2^-12)^2 leaves exactly -2^-24, where a rounded product (a tie that
// goes to 1 + 2^-11) would leave 0.
TEST(FdKernels, BlockKernelSumsAreFused) {
  float const e11 = 1.0f + 1.0f / 2048, e12 = 1.0f + 1.0f / 4096;
  std::vector<float> A, B(2 * 8), C(4 * 8, 0.0f);
  for (int r = 0; r < 4; ++r) A.push_back(1.0f), A.push_back(-e12);
  for (int j = 0; j < 8; ++j) B[j] = e11, B[8 + j] = e12;
  lite_sgemm_compute_block_4x8x2_arm64(4, 8, 2, B.data(), A.data(), C.data(), 8);
  for (float v : C) EXPECT_EQ(v, -1.0f / 16777216);
}

TEST(FdKernels, MatrixProductEdgeCases) {
  // One row, one column: C + the sum of products.
  float const A[] = {1.0f, 2.0f, 3.0f}, B[] = {4.0f, 5.0f, 6.0f};
  float C = 0.5f;
  blaslite_lstm_sgemm_arm64(1, 1, 3, B, A, &C);
  EXPECT_EQ(C, 0.5f + 32.0f);
  // K outside 1 ... 12288: nothing.
  blaslite_lstm_sgemm_arm64(1, 1, 0, B, A, &C);
  blaslite_lstm_sgemm_arm64(1, 1, 12289, B, A, &C);
  EXPECT_EQ(C, 32.5f);
  // The block kernel leaves C alone unless M is a multiple of 4 and N of 8.
  std::vector<float> a(6 * 4, 1.0f), b(4 * 16, 1.0f), c(6 * 16, 3.0f);
  lite_sgemm_compute_block_4x8x2_arm64(6, 8, 4, b.data(), a.data(), c.data(), 16);
  lite_sgemm_compute_block_4x8x2_arm64(4, 12, 4, b.data(), a.data(), c.data(), 16);
  lite_sgemm_compute_block_4x8x2_arm64(0, 8, 4, b.data(), a.data(), c.data(), 16);
  for (float v : c) EXPECT_EQ(v, 3.0f);
  lite_sgemm_compute_block_4x8x2_arm64(4, 16, 4, b.data(), a.data(), c.data(), 16);
  for (int i = 0; i < 4 * 16; ++i) EXPECT_EQ(c[i], 7.0f) << i;
  EXPECT_EQ(c[4 * 16], 3.0f);
}

}  // namespace
