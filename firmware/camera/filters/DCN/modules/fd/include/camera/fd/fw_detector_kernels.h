// The single-precision kernels the face-detection code runs on the camera
// processor's four-lane vector unit: a vector dot product, a matrix-vector
// product over pre-packed weights (the network heads) and a matrix product
// over a pre-packed right operand with its 4 x 8 block kernel (the GRU).
// Lane order and fused multiply-adds are those of the vector unit, so the
// results are the same bits on every build. No kernel allocates memory.
//
// Packed orders (also the storage order of the weights in the face
// detector's configuration):
// - matrix-vector, N outputs x K inputs, W[j][k]: output blocks of 16 (as
//   many as fit), then one of 8, one of 4, then a tail of 3, 2 or 1; see
//   PackSdotWeights for each block's order;
// - matrix product, K x N right operand: column panels of 8 while 8
//   remain, then one of 4, 2 and 1, each panel stored row by row.
#pragma once

#include <cstdint>

namespace fd {

// sum a[i] * b[i]: four lane sums over the first n - n % 4 products, the
// rest in order into a scalar; ((l0 + l2) + (l1 + l3)) + scalar.
float bmVectorDotCore(float const* a, float const* b, uint32_t n);

// For each of G groups, y[g*n ... g*n + n - 1] = W_g . x[g*K ...] with
// n = N / G; nothing when N <= 0, G <= 0 or G does not divide N.
void blaslite_lstm_sdot_arm64(int64_t K, int64_t N, int64_t G, float const* W, float const* x, float* y);

// C += A . B, A row-major M x K, B packed K x N, C row-major M x N.
// K must lie in 1 ... 12288 (nothing is done otherwise).
void blaslite_lstm_sgemm_arm64(int32_t M, int32_t N, int32_t K, float const* B, float const* A, float* C);

// C += A . B for M a multiple of 4 and N of 8 (nothing otherwise), B in
// panels of 8, C with a row stride of ldc elements.
void lite_sgemm_compute_block_4x8x2_arm64(int64_t M, int64_t N, int64_t K, float const* B, float const* A, float* C,
                                          int64_t ldc);

// Packers (offline, and for tests): W is N x K row-major (per group, one
// after the other), B is K x N row-major. `out` holds N * K (x G) floats.
void PackSdotWeights(int64_t K, int64_t N, int64_t G, float const* W, float* out);
void PackSgemmB(int32_t K, int32_t N, float const* B, float* out);

}  // namespace fd
