// Singular value decomposition of a small square matrix (order 1 to 9),
// A = U diag(S) V^T, in double precision: Householder reduction to upper
// bidiagonal form, then the bidiagonal QR iteration of LAPACK (dbdsqr).
// Column-major n x n matrices; nothing is allocated.
#pragma once

#include <cstdint>

constexpr int kSvdMaxOrder = 9;
constexpr int kSvdBadOrder = -99;

// 0 on success, S in decreasing order and V holding V^T (the right singular
// vectors as rows). -99 for n outside 1..9; -1 for n = 1 with a non-finite
// element; 1 when the bidiagonal iteration fails; -k (+k) when the k-th
// diagonal (superdiagonal) element of the reduction, counted from 1, is not
// finite. A is overwritten.
int32_t svd_os(int n, double* A, double* U, double* S, double* V);
