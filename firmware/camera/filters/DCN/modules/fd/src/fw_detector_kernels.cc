#include "camera/fd/fw_detector_kernels.h"

#include <cmath>

namespace fd {

namespace {

inline float Fma(float a, float b, float c) { return std::fma(a, b, c); }

// The narrow panel widths after the panels of 8.
constexpr int kNarrow[] = {4, 2, 1};

// The four-lane horizontal add of the tails: (l0 + l1) + (l2 + l3).
inline float Lanes(float const* l) { return (l[0] + l[1]) + (l[2] + l[3]); }

// --- Matrix-vector blocks -------------------------------------------------------
// Each returns the packed weights it used up.

int64_t Block16(int64_t K, float const* w, float const* x, float* y) {
  float even[16] = {}, odd[16] = {};
  for (int64_t k = 0; k < K; ++k) {
    float* s = (k & 1) ? odd : even;
    for (int j = 0; j < 16; ++j) s[j] = Fma(w[k * 16 + j], x[k], s[j]);
  }
  for (int j = 0; j < 16; ++j) y[j] = even[j] + odd[j];
  return K * 16;
}

int64_t Block8(int64_t K, float const* w, float const* x, float* y) {
  float s[4][8] = {};
  int64_t k = 0;
  float const* p = w;
  for (; k + 4 <= K; k += 4, p += 32) {
    for (int q = 0; q < 4; ++q) {
      for (int j = 0; j < 4; ++j) s[q][j] = Fma(p[q * 4 + j], x[k + q], s[q][j]);
      for (int j = 0; j < 4; ++j) s[q][4 + j] = Fma(p[16 + q * 4 + j], x[k + q], s[q][4 + j]);
    }
  }
  if (K - k >= 2) {
    for (int q = 0; q < 2; ++q)
      for (int j = 0; j < 8; ++j) s[q][j] = Fma(p[q * 8 + j], x[k + q], s[q][j]);
    k += 2;
    p += 16;
  }
  if (K - k == 1) {
    for (int j = 0; j < 8; ++j) s[0][j] = Fma(p[j], x[k], s[0][j]);
    p += 8;
  }
  for (int j = 0; j < 8; ++j) y[j] = (s[0][j] + s[2][j]) + (s[1][j] + s[3][j]);
  return p - w;
}

int64_t Block4(int64_t K, float const* w, float const* x, float* y) {
  float s[8][4] = {};
  int64_t k = 0;
  for (; k + 8 <= K; k += 8)
    for (int q = 0; q < 8; ++q)
      for (int j = 0; j < 4; ++j) s[q][j] = Fma(w[(k + q) * 4 + j], x[k + q], s[q][j]);
  int const rest[] = {4, 2, 1};
  for (int n : rest) {
    if (K - k < n) continue;
    for (int q = 0; q < n; ++q)
      for (int j = 0; j < 4; ++j) s[q][j] = Fma(w[(k + q) * 4 + j], x[k + q], s[q][j]);
    k += n;
  }
  for (int j = 0; j < 4; ++j)
    y[j] = ((s[0][j] + s[4][j]) + (s[2][j] + s[6][j])) + ((s[1][j] + s[5][j]) + (s[3][j] + s[7][j]));
  return K * 4;
}

// Tails of R = 3, 2 or 1 outputs: per output `sums` four-lane sums; in each
// run of `run` inputs, group of 4 number g feeds sum route[g]; later groups
// of 4, 2 and 1 feed sum 0 (lanes from 0).
int64_t Tail(int64_t K, int R, float const* w, float const* x, float* y) {
  int const run = R == 3 ? 8 : 16;
  int const groups = run / 4;
  int const route3[] = {0, 1}, route2[] = {0, 1, 0, 1}, route1[] = {0, 1, 2, 3};
  int const* route = R == 3 ? route3 : R == 2 ? route2 : route1;
  float acc[3][4][4] = {};
  float const* p = w;
  int64_t k = 0;
  // One group of n inputs (n = 4, 2 or 1), stored output by output.
  auto group = [&](int n, int sum) {
    for (int r = 0; r < R; ++r)
      for (int i = 0; i < n; ++i) acc[r][sum][i] = Fma(p[r * n + i], x[k + i], acc[r][sum][i]);
    p += R * n;
    k += n;
  };
  while (k + run <= K)
    for (int g = 0; g < groups; ++g) group(4, route[g]);
  while (K - k >= 4) group(4, 0);
  if (K - k >= 2) group(2, 0);
  if (K - k == 1) group(1, 0);
  for (int r = 0; r < R; ++r) {
    float l[4];
    for (int i = 0; i < 4; ++i) {
      if (R == 1) l[i] = (acc[r][0][i] + acc[r][1][i]) + (acc[r][2][i] + acc[r][3][i]);
      else l[i] = acc[r][0][i] + acc[r][1][i];
    }
    y[r] = Lanes(l);
  }
  return p - w;
}

// --- Matrix product routines ----------------------------------------------------

// Rows [row, row + rows) of C over `cols` columns (panels of 8) with separate
// multiply and add: two partial sums (even and odd k) per output.
void Rows(int rows, int64_t row, int64_t cols, int64_t K, float const* B, float const* A, float* C, int64_t ldc) {
  for (int64_t panel = 0; panel < cols / 8; ++panel) {
    float const* b = B + panel * 8 * K;
    for (int r = 0; r < rows; ++r) {
      float even[8] = {}, odd[8] = {};
      float const* a = A + (row + r) * K;
      for (int64_t k = 0; k < K; ++k) {
        float* s = (k & 1) ? odd : even;
        for (int j = 0; j < 8; ++j) s[j] = s[j] + a[k] * b[k * 8 + j];
      }
      float* c = C + (row + r) * ldc + panel * 8;
      for (int j = 0; j < 8; ++j) c[j] = c[j] + (even[j] + odd[j]);
    }
  }
}

// A narrow panel of `width` (4, 2 or 1) columns for every row.
void Narrow(int width, int32_t M, int32_t K, float const* b, float const* A, float* C, int32_t ldc) {
  for (int32_t r = 0; r < M; ++r) {
    float even[4] = {}, odd[4] = {};
    float const* a = A + static_cast<int64_t>(r) * K;
    for (int32_t k = 0; k < K; ++k) {
      float* s = (k & 1) ? odd : even;
      for (int j = 0; j < width; ++j) s[j] = s[j] + a[k] * b[static_cast<int64_t>(k) * width + j];
    }
    float* c = C + static_cast<int64_t>(r) * ldc;
    for (int j = 0; j < width; ++j) c[j] = c[j] + (even[j] + odd[j]);
  }
}

}  // namespace

float bmVectorDotCore(float const* a, float const* b, uint32_t n) {
  float lane[4] = {};
  uint32_t const body = n - n % 4;
  for (uint32_t i = 0; i < body; i += 4)
    for (int j = 0; j < 4; ++j) {
      float const product = a[i + j] * b[i + j];
      lane[j] = lane[j] + product;
    }
  float scalar = 0;
  for (uint32_t i = body; i < n; ++i) {
    float const product = a[i] * b[i];
    scalar = scalar + product;
  }
  return ((lane[0] + lane[2]) + (lane[1] + lane[3])) + scalar;
}

void blaslite_lstm_sdot_arm64(int64_t K, int64_t N, int64_t G, float const* W, float const* x, float* y) {
  if (N <= 0 || G <= 0 || N % G != 0) return;
  int64_t const n = N / G;
  for (int64_t g = 0; g < G; ++g) {
    float const* xg = x + g * K;
    int64_t left = n;
    while (left >= 16) {
      W += Block16(K, W, xg, y);
      y += 16;
      left -= 16;
    }
    if (left >= 8) {
      W += Block8(K, W, xg, y);
      y += 8;
      left -= 8;
    }
    if (left >= 4) {
      W += Block4(K, W, xg, y);
      y += 4;
      left -= 4;
    }
    if (left > 0) {
      W += Tail(K, static_cast<int>(left), W, xg, y);
      y += left;
    }
  }
}

void lite_sgemm_compute_block_4x8x2_arm64(int64_t M, int64_t N, int64_t K, float const* B, float const* A, float* C,
                                          int64_t ldc) {
  if (M <= 0 || M % 4 != 0 || N <= 0 || N % 8 != 0) return;
  for (int64_t row = 0; row < M; row += 4) {
    for (int64_t panel = 0; panel < N / 8; ++panel) {
      float const* b = B + panel * 8 * K;
      float acc[4][8] = {};
      for (int64_t k = 0; k < K; ++k)
        for (int r = 0; r < 4; ++r)
          for (int j = 0; j < 8; ++j) acc[r][j] = Fma(A[(row + r) * K + k], b[k * 8 + j], acc[r][j]);
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 8; ++j) C[(row + r) * ldc + panel * 8 + j] += acc[r][j];
    }
  }
}

void blaslite_lstm_sgemm_arm64(int32_t M, int32_t N, int32_t K, float const* B, float const* A, float* C) {
  if (M <= 0 || N <= 0 || K < 1 || K > 12288) return;
  int64_t const P = (393216 / (4 * static_cast<int64_t>(K))) / 8 * 8;
  int64_t done = 0;
  auto chunk = [&](int64_t cols) {
    int64_t const body = M - M % 4;
    float* c = C + done;
    float const* b = B + done * K;
    lite_sgemm_compute_block_4x8x2_arm64(body, cols, K, b, A, c, N);
    int64_t row = body;
    if (M % 4 >= 2) {
      Rows(2, row, cols, K, b, A, c, N);
      row += 2;
    }
    if (M % 2 == 1) Rows(1, row, cols, K, b, A, c, N);
    done += cols;
  };
  while (N - done >= P) chunk(P);
  if ((N - done) / 8 * 8 > 0) chunk((N - done) / 8 * 8);
  for (int width : kNarrow) {
    if (N - done < width) continue;
    Narrow(width, M, K, B + done * K, A, C + done, N);
    done += width;
  }
}

void PackSdotWeights(int64_t K, int64_t N, int64_t G, float const* W, float* out) {
  if (N <= 0 || G <= 0 || N % G != 0) return;
  int64_t const n = N / G;
  for (int64_t g = 0; g < G; ++g) {
    float const* w = W + g * n * K;
    auto at = [&](int64_t j, int64_t k) { return w[j * K + k]; };
    int64_t j0 = 0, left = n;
    while (left >= 16) {
      for (int64_t k = 0; k < K; ++k)
        for (int j = 0; j < 16; ++j) *out++ = at(j0 + j, k);
      j0 += 16, left -= 16;
    }
    if (left >= 8) {
      int64_t k = 0;
      for (; k + 4 <= K; k += 4)
        for (int half = 0; half < 2; ++half)
          for (int q = 0; q < 4; ++q)
            for (int j = 0; j < 4; ++j) *out++ = at(j0 + half * 4 + j, k + q);
      if (K - k >= 2) {
        for (int q = 0; q < 2; ++q)
          for (int j = 0; j < 8; ++j) *out++ = at(j0 + j, k + q);
        k += 2;
      }
      if (K - k == 1)
        for (int j = 0; j < 8; ++j) *out++ = at(j0 + j, k);
      j0 += 8, left -= 8;
    }
    if (left >= 4) {
      for (int64_t k = 0; k < K; ++k)
        for (int j = 0; j < 4; ++j) *out++ = at(j0 + j, k);
      j0 += 4, left -= 4;
    }
    if (left > 0) {
      int64_t k = 0;
      for (int width : kNarrow) {
        while (K - k >= width) {
          for (int64_t r = 0; r < left; ++r)
            for (int i = 0; i < width; ++i) *out++ = at(j0 + r, k + i);
          k += width;
          if (width != 4) break;
        }
      }
    }
  }
}

void PackSgemmB(int32_t K, int32_t N, float const* B, float* out) {
  int32_t col = 0;
  auto panel = [&](int width) {
    for (int32_t k = 0; k < K; ++k)
      for (int j = 0; j < width; ++j) *out++ = B[static_cast<int64_t>(k) * N + col + j];
    col += width;
  };
  while (N - col >= 8) panel(8);
  for (int width : kNarrow)
    if (N - col >= width) panel(width);
}

}  // namespace fd
