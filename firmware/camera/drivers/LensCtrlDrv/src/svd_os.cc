#include "pde/svd_os.h"

#include <cmath>

extern "C" void dbdsqr_(char const* uplo, int const* n, int const* ncvt, int const* nru, int const* ncc, double* d,
                        double* e, double* vt, int const* ldvt, double* u, int const* ldu, double* c, int const* ldc,
                        double* work, int* info, unsigned long uploLength);

namespace {

struct Mat {
  double* a;
  int n;
  double& operator()(int i, int j) { return a[i + j * n]; }
};

// The reflector that maps (x0, x1 ..) onto (beta, 0 ..): tau and the vector
// (1, v ..) stored over x1 ..; beta returned. `at(i)` is the i-th element.
template <typename At>
double Reflector(int count, At at, double* tau) {
  double sigma = 0.0;
  for (int i = 1; i < count; ++i) sigma += at(i) * at(i);
  double const x0 = at(0);
  if (sigma == 0.0) {
    *tau = 0.0;
    return x0;
  }
  double const beta = -std::copysign(std::sqrt(sigma + x0 * x0), x0);
  *tau = (beta - x0) / beta;
  double const scale = 1.0 / (x0 - beta);
  for (int i = 1; i < count; ++i) at(i) *= scale;
  return beta;
}

}  // namespace

int32_t svd_os(int n, double* A, double* U, double* S, double* V) {
  if (n < 1 || n > kSvdMaxOrder || !A || !U || !S || !V) return kSvdBadOrder;
  if (n == 1) {
    double const a = A[0];
    U[0] = std::copysign(1.0, a);
    S[0] = std::fabs(a);
    V[0] = 1.0;
    return std::isfinite(S[0]) ? 0 : -1;
  }
  Mat a{A, n};
  double tauq[kSvdMaxOrder] = {}, taup[kSvdMaxOrder] = {};
  double d[kSvdMaxOrder] = {}, e[kSvdMaxOrder] = {};
  for (int k = 0; k + 1 < n; ++k) {
    // Left reflector on column k, rows k ..
    d[k] = Reflector(n - k, [&](int i) -> double& { return a(k + i, k); }, &tauq[k]);
    if (!std::isfinite(d[k])) return -(k + 1);
    a(k, k) = 1.0;
    // An identity reflector (tau 0) is not applied: 0 times an infinite
    // element would make its whole column NaN, and the status would then
    // name an earlier step than the one whose element is not finite.
    for (int j = k + 1; j < n && tauq[k] != 0.0; ++j) {
      double w = 0.0;
      for (int i = k; i < n; ++i) w += a(i, k) * a(i, j);
      for (int i = k; i < n; ++i) a(i, j) -= tauq[k] * w * a(i, k);
    }
    // Right reflector on row k, columns k + 1 ..
    e[k] = Reflector(n - k - 1, [&](int j) -> double& { return a(k, k + 1 + j); }, &taup[k]);
    if (!std::isfinite(e[k])) return k + 1;
    a(k, k + 1) = 1.0;
    for (int i = k + 1; i < n && taup[k] != 0.0; ++i) {
      double w = 0.0;
      for (int j = k + 1; j < n; ++j) w += a(k, j) * a(i, j);
      for (int j = k + 1; j < n; ++j) a(i, j) -= taup[k] * w * a(k, j);
    }
  }
  d[n - 1] = a(n - 1, n - 1);
  if (!std::isfinite(d[n - 1])) return -n;

  // U = H0 H1 .. from the left reflectors, last to first; P = G0 G1 .. from
  // the right ones, whose transpose goes to V.
  Mat u{U, n};
  double P[kSvdMaxOrder * kSvdMaxOrder];
  Mat p{P, n};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) u(i, j) = p(i, j) = i == j ? 1.0 : 0.0;
  for (int k = n - 2; k >= 0; --k) {
    for (int j = k; j < n; ++j) {
      double w = 0.0;
      for (int i = k; i < n; ++i) w += a(i, k) * u(i, j);
      for (int i = k; i < n; ++i) u(i, j) -= tauq[k] * w * a(i, k);
    }
    for (int j = k + 1; j < n; ++j) {
      double w = 0.0;
      for (int i = k + 1; i < n; ++i) w += a(k, i) * p(i, j);
      for (int i = k + 1; i < n; ++i) p(i, j) -= taup[k] * w * a(k, i);
    }
  }
  Mat v{V, n};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) v(i, j) = p(j, i);

  double work[4 * kSvdMaxOrder];
  double c = 0.0;
  int info = 0;
  int const one = 1;
  int const zero = 0;
  dbdsqr_("U", &n, &n, &n, &zero, d, e, V, &n, U, &n, &c, &one, work, &info, 1);
  if (info != 0) return 1;
  for (int i = 0; i < n; ++i) S[i] = d[i];
  return 0;
}
