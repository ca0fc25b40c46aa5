// The control toolkit against references the test works out its own way:
// std::complex arithmetic, the sampled resonator from a matrix exponential
// (Taylor series with scaling and squaring), the inner-loop cubic's roots
// by Durand-Kerner iteration, inverse filters cascaded after the plant they
// invert, and naive loops for the kernels.
#include "camera/lens_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

using cd = std::complex<double>;
// Written out to double precision because the references are compared with tolerances as tight as
// 1e-9.
constexpr double kPi = 3.14159265358979323846;

// Every root or result of the toolkit passes through here before it is compared, so the reference
// side uses only library arithmetic.
cd C(CComplex z) { return {z.GetReal(), z.GetImaginary()}; }

// e^(A T) and the hold's input column for x'' = -2 zeta w x' - w^2 x + w^2 u.
struct Sampled {
  // The state is (x, x'). phi is indexed row then column, so phi[0][1] stands against a12 of the
  // design and gamma[0], gamma[1] against b1, b2.
  double phi[2][2], gamma[2];
};
// With a zero bottom row, the exponential of the augmented matrix holds e^(A T) in its upper left
// 2x2 and the held input's response in its last column. No division by sqrt(1 - zeta^2) occurs, so
// one path serves damping below, at and above 1.
Sampled Reference(double f0, double zeta, double T) {
  double const w = 2 * kPi * f0;
  // The augmented 3x3 [[A, b], [0, 0]] so one exponential gives both.
  double M[3][3] = {{0, T, 0}, {-w * w * T, -2 * zeta * w * T, w * w * T}, {0, 0, 0}};
  // Halving the matrix until its largest entry is at most 0.1 makes the series converge fast. For
  // 80 Hz at 1 ms the largest entry is w^2 T, about 253, which takes 12 halvings to reach about
  // 0.06.
  int squarings = 0;
  double norm = 0;
  for (auto& r : M)
    for (double v : r) norm = std::max(norm, std::fabs(v));
  while (norm > 0.1) {
    norm /= 2;
    ++squarings;
    for (auto& r : M)
      for (double& v : r) v /= 2;
  }
  double E[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, term[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // After pass k, term holds M^k / k!. The identity already in E is the term for k = 0. The
  // product goes into next because term is still being read while it is formed.
  for (int k = 1; k < 30; ++k) {
    double next[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int m = 0; m < 3; ++m) next[i][j] += term[i][m] * M[m][j] / k;
    // The inner assignment runs first: term takes the new power, and that same value is added to
    // E.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) E[i][j] += term[i][j] = next[i][j];
  }
  // Each squaring undoes one halving, since e^M is the square of e^(M/2). The count must therefore
  // equal the halvings above.
  for (int s = 0; s < squarings; ++s) {
    double sq[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int m = 0; m < 3; ++m) sq[i][j] += E[i][m] * E[m][j];
    std::copy(&sq[0][0], &sq[0][0] + 9, &E[0][0]);
  }
  return {{{E[0][0], E[0][1]}, {E[1][0], E[1][1]}}, {E[0][2], E[1][2]}};
}

// Roots of a monic cubic by simultaneous (Durand-Kerner) iteration.
std::vector<cd> CubicRoots(double a, double b, double c) {
  // The starts are three different powers of one complex number. They must differ because the
  // update divides by their differences, and they must not all be real, because real estimates of
  // a real cubic stay real and could never reach a complex pair.
  std::vector<cd> r = {cd(0.4, 0.9), cd(0.4, 0.9) * cd(0.4, 0.9), cd(0.4, 0.9) * cd(0.4, 0.9) * cd(0.4, 0.9)};
  // Brings the starts to the order of magnitude of the roots, which are in the thousands for the
  // inner loop. The floor of 1 keeps the starts apart even when all the coefficients are 0.
  double const scale = std::max({std::fabs(a), std::cbrt(std::fabs(b)) * 2, std::cbrt(std::fabs(c)) * 2, 1.0});
  for (auto& v : r) v *= scale;
  for (int it = 0; it < 2000; ++it)
    for (int i = 0; i < 3; ++i) {
      // Newton-like step: the cubic's value at x over the product of the distances to the other
      // two estimates. Estimates already moved in this sweep are used at once. There is no
      // convergence test, just a fixed number of sweeps.
      cd const x = r[i];
      cd den = 1;
      for (int j = 0; j < 3; ++j)
        if (j != i) den *= x - r[j];
      r[i] = x - (((x + a) * x + b) * x + c) / den;
    }
  return r;
}

// The two poles of a conjugate pair share a real part up to rounding. Treating differences under
// 1e-9 as equal lets the imaginary part decide, so computed and expected lists line up index by
// index after sorting.
bool ByRealThenImag(cd const& x, cd const& y) {
  return std::fabs(x.real() - y.real()) > 1e-9 ? x.real() < y.real() : x.imag() < y.imag();
}

// K prod(1 - zero) / prod(1 - pole): the gain at z = 1.
template <class P>
double DcGain(P const& p, int n) {
  // n must match the length of the zero and pole arrays: 2 for a biquad, 3 for the cubic. Complex
  // roots come in conjugate pairs, so the imaginary parts cancel and the real part is the whole
  // gain.
  cd num = p.K, den = 1;
  for (int i = 0; i < n; ++i) num *= 1.0 - C(p.zero[i]), den *= 1.0 - C(p.pole[i]);
  return (num / den).real();
}

TEST(CameraLensFilters, ComplexArithmeticMatchesTheLibrary) {
  // b lies in the second quadrant, so its cube root matches only if the angle respects the
  // quadrant: about 1.74 rad, not the -1.41 that a plain arctangent of 3 / -0.5 gives.
  CComplex const a(1.5, -2.25), b(-0.5, 3);
  cd const ra(1.5, -2.25), rb(-0.5, 3);
  struct Case {
    char const* what;
    CComplex got;
    cd want;
  } const cases[] = {
      {"+", a + b, ra + rb},           {"-", a - b, ra - rb},         {"*", a * b, ra * rb},
      {"/", a / b, ra / rb},           {"+d", a + 2.0, ra + 2.0},     {"-d", a - 2.0, ra - 2.0},
      {"*d", a * 2.0, ra * 2.0},       {"/d", a / 2.0, ra / 2.0},
      {"exp", CComplex::DoExp(a), std::exp(ra)},
      {"pow", CComplex::DoPow(b, 1.0 / 3), std::pow(rb, 1.0 / 3)},
      {"sin", CComplex::DoSine(b), std::sin(rb)},
      {"cos", CComplex::DoCosine(b), std::cos(rb)},
  };
  for (auto const& c : cases) {
    // The trigonometric factors are single precision.
    double const tol = 1e-6 * std::max(1.0, std::abs(c.want));
    EXPECT_NEAR(c.got.GetReal(), c.want.real(), tol) << c.what;
    EXPECT_NEAR(c.got.GetImaginary(), c.want.imag(), tol) << c.what;
  }
  EXPECT_DOUBLE_EQ(CComplex(3, 4).GetAbs(), 5);
  CComplex z;
  z.SetReal(2), z.SetImaginary(-1);
  EXPECT_EQ(z.GetReal(), 2);
  EXPECT_EQ(z.GetImaginary(), -1);
}

TEST(CameraLensFilters, SquareRootOfZeroIsAnImaginaryZero) {
  // A negative input gives a root on the positive imaginary axis, as -0.25 gives 0.5i. All inputs
  // are squares of exactly representable numbers, so the comparison can be exact.
  struct {
    double x, re, im;
  } const cases[] = {{0, 0, 0}, {4, 2, 0}, {-4, 0, 2}, {2.25, 1.5, 0}, {-0.25, 0, 0.5}};
  for (auto const& c : cases) {
    CComplex const r = CComplex::DoSqrt(c.x);
    EXPECT_EQ(r.GetReal(), c.re) << c.x;
    EXPECT_EQ(r.GetImaginary(), c.im) << c.x;
  }
}

TEST(CameraLensFilters, PlantRootsAreTheSampledResonatorsPolesWithUnityGain) {
  double const T = 0.001;
  // The values cover both sides of critical damping: 20 and 0.9 give a complex pair, 0.5 a double
  // real pole and 0.3 two distinct real ones. The complex square root below handles them all with
  // one formula.
  for (float Q : {20.0f, 0.9f, 0.5f, 0.3f}) {
    sBiquadPoles P{};
    GetPlantRoots(70, Q, static_cast<float>(T), &P);
    double const w = 2 * kPi * 70, zeta = 0.5 / Q;
    cd const d = std::sqrt(cd(zeta * zeta - 1, 0));
    std::vector<cd> want = {std::exp((-zeta * w + w * d) * T), std::exp((-zeta * w - w * d) * T)};
    std::vector<cd> got = {C(P.pole[0]), C(P.pole[1])};
    std::sort(want.begin(), want.end(), ByRealThenImag);
    std::sort(got.begin(), got.end(), ByRealThenImag);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(got[i].real(), want[i].real(), 1e-5) << Q;
      EXPECT_NEAR(got[i].imag(), want[i].imag(), 1e-5) << Q;
      EXPECT_LT(std::abs(got[i]), 1.0) << Q;
      // Q <= 0.5: two real poles.
      if (Q <= 0.5f) {
        EXPECT_NEAR(got[i].imag(), 0, 1e-12) << Q;
      }
    }
    // A tolerance of 0 demands exactly -1, a zero at half the sampling rate.
    EXPECT_NEAR(C(P.zero[0]).real(), -1, 0);
    EXPECT_NEAR(DcGain(P, 2), 1.0, 1e-9) << Q;
  }
}

TEST(CameraLensFilters, ZohDesignsMatchTheMatrixExponential) {
  double const T = 0.001;
  // zeta = 1 exactly (Q = 0.5) takes the critically damped closed form.
  for (float zeta : {0.05f, 0.5f, 0.9f, 1.0f, 2.5f}) {
    Sampled const r = Reference(80, zeta, T);
    sStateSpace2nd M{};
    C2dReso2ndOrderModel(80, zeta, static_cast<float>(T), &M);
    // The tolerances follow the size of the entries: a12 is at most about T, 0.001, while a21 and
    // b2 scale with w^2 T, about 253 here, and in single precision cannot be held as closely.
    double const tol = 2e-5;
    EXPECT_NEAR(M.a11, r.phi[0][0], tol) << zeta;
    EXPECT_NEAR(M.a12, r.phi[0][1], 1e-8) << zeta;
    EXPECT_NEAR(M.a21, r.phi[1][0], 2e-2) << zeta;
    EXPECT_NEAR(M.a22, r.phi[1][1], tol) << zeta;
    EXPECT_NEAR(M.b1, r.gamma[0], tol) << zeta;
    EXPECT_NEAR(M.b2, r.gamma[1], 2e-2) << zeta;
    EXPECT_TRUE(std::isfinite(M.a12) && std::isfinite(M.b2)) << zeta;

    sBiquadPoles P{};
    GetPlantRootsZOH(80, 0.5f / zeta, static_cast<float>(T), &P);
    // With x as the output, the numerator of the sampled transfer function is b1 z + a12 b2 - a22
    // b1. Its root is a22 - a12 b2 / b1.
    double const zero = r.phi[1][1] - r.phi[0][1] * r.gamma[1] / r.gamma[0];
    EXPECT_NEAR(C(P.zero[0]).real(), zero, 1e-4) << zeta;
    EXPECT_NEAR(C(P.zero[0]).imag(), 0, 1e-9) << zeta;
    EXPECT_NEAR(DcGain(P, 2), 1.0, 1e-9) << zeta;
  }
}

// Just below critical damping (sqrt(1 - zeta^2) of 5e-3, 1e-3) the sampled
// resonator is still the exact one: the critically damped limit is kept
// for a damping of exactly 1, where the difference is below the floats'
// resolution.
TEST(CameraLensFilters, NearCriticalDampingKeepsTheExactSampledModel) {
  double const T = 0.001;
  for (double W : {5e-3, 1e-3}) {
    // The damping is rounded to float before both sides use it. So near 1 that rounding shifts
    // sqrt(1 - zeta^2) noticeably, and a reference built from the unrounded value would describe a
    // different resonator.
    float const zeta = static_cast<float>(std::sqrt(1 - W * W));
    Sampled const r = Reference(200, zeta, T);
    sStateSpace2nd M{};
    C2dReso2ndOrderModel(200, zeta, static_cast<float>(T), &M);
    // Relative error of a few float steps, with a small absolute floor for entries near 0.
    auto near = [&](double got, double want) { return std::fabs(got - want) <= 4e-7 * std::fabs(want) + 1e-9; };
    EXPECT_TRUE(near(M.a11, r.phi[0][0])) << W << ": " << M.a11 << " " << r.phi[0][0];
    EXPECT_TRUE(near(M.a12, r.phi[0][1])) << W << ": " << M.a12 << " " << r.phi[0][1];
    EXPECT_TRUE(near(M.a21, r.phi[1][0])) << W << ": " << M.a21 << " " << r.phi[1][0];
    EXPECT_TRUE(near(M.a22, r.phi[1][1])) << W << ": " << M.a22 << " " << r.phi[1][1];
    EXPECT_TRUE(near(M.b1, r.gamma[0])) << W << ": " << M.b1 << " " << r.gamma[0];
    EXPECT_TRUE(near(M.b2, r.gamma[1])) << W << ": " << M.b2 << " " << r.gamma[1];
  }
}

TEST(CameraLensFilters, InnerLoopCubicMatchesAnIterativeRootFinder) {
  float const f0 = 61, Q = 0.9f, a = -0.5095f, g = 6, T = 0.001f;
  sBicubePoles P{};
  GetPlantRootsWithInnerLoop(f0, Q, a, g, T, &P);
  // The expected cubic is (s^2 + (w/Q) s + w^2)(s + p) plus the loop's term 1.325 g w^2 s. The
  // feedback therefore changes the s coefficient alone. With a = -0.5095, p is about 3249.
  double const w = 2 * kPi * f0, p = 10000.0 * (1 + a) / (1 - a);
  double const A = w / Q + p, B = w * w + (w / Q) * p + 1.325 * g * w * w, Cc = w * w * p;
  std::vector<cd> want;
  // The roots are found in continuous time, and each maps to a sampled pole through z = e^(r T).
  for (cd r : CubicRoots(A, B, Cc)) want.push_back(std::exp(r * static_cast<double>(T)));
  std::vector<cd> got = {C(P.pole[0]), C(P.pole[1]), C(P.pole[2])};
  std::sort(want.begin(), want.end(), ByRealThenImag);
  std::sort(got.begin(), got.end(), ByRealThenImag);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i].real(), want[i].real(), 1e-4) << i;
    EXPECT_NEAR(got[i].imag(), want[i].imag(), 1e-4) << i;
  }
  EXPECT_NEAR(C(P.zero[0]).real(), std::exp(-p * T), 1e-6);
  EXPECT_EQ(C(P.zero[1]), cd(-1, 0));
  EXPECT_EQ(C(P.zero[2]), cd(0, 0));
  EXPECT_NEAR(DcGain(P, 3), 1.0, 1e-6);
}

TEST(CameraLensFilters, InverseFiltersUndoThePlant) {
  sBiquadPoles P{};
  GetPlantRootsZOH(75, 5, 0.001f, &P);
  sBiquadCoeff inv{};
  GetInvQuadFilterCoeffs(P, &inv);
  // The filters add their a terms to the output, so the denominator at z = 1 is 1 - a1 - a2. The
  // plant has unity gain there, and so must its inverse.
  EXPECT_NEAR((inv.b0 + inv.b1 + inv.b2) / (1 - inv.a1 - inv.a2), 1.0, 1e-4);
  // The plant as a filter, K (z - z0)(z - z1) / ((z - p0)(z - p1)), then
  // its inverse: the input comes back.
  double const sz = C(P.zero[0]).real() + C(P.zero[1]).real(), pz = (C(P.zero[0]) * C(P.zero[1])).real();
  // Sums and products of the roots are the polynomial coefficients, real even for a conjugate
  // pair.
  double const sp = (C(P.pole[0]) + C(P.pole[1])).real(), pp = (C(P.pole[0]) * C(P.pole[1])).real();
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  sBiquadFilter f{inv.b0, inv.b1, inv.b2, inv.a1, inv.a2, 0, 0, 0, 0};
  double worst = 0;
  for (int n = 0; n < 400; ++n) {
    // A slow sine alone would exercise one frequency; the jump of 50 at every 37th sample excites
    // the rest.
    double const x = std::sin(n * 0.05) * 100 + (n % 37 == 0 ? 50 : 0);
    double const y = P.K * (x - sz * x1 + pz * x2) + sp * y1 - pp * y2;
    // The older sample must be overwritten first, or both history slots would hold the newest
    // value.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    // The plant runs in double and its output is narrowed to float for the inverse, so the input
    // returns within a bound and not exactly.
    worst = std::max(worst, std::fabs(CalculateBiquadFilter(static_cast<float>(y), &f) - x));
  }
  EXPECT_LT(worst, 0.05);

  sBicubePoles P3{};
  GetPlantRootsWithInnerLoop(61, 0.9f, -0.5095f, 6, 0.001f, &P3);
  sBicubeCoeff inv3{};
  GetInvCubicFilterCoeffs(P3, &inv3);
  double const dc = (inv3.b0 + inv3.b1 + inv3.b2 + inv3.b3) / (1 - inv3.a1 - inv3.a2 - inv3.a3);
  EXPECT_NEAR(dc, 1.0, 1e-3);

  // The inner loop's zero at 0 leaves the zeros' product at 0: three
  // zeros of their own, none at 0, and the cubic plant then its inverse.
  sBicubePoles Q{0.7, {{0.5, 0}, {-0.3, 0}, {0.2, 0}}, {{0.9, 0}, {0.6, 0.2}, {0.6, -0.2}}};
  GetInvCubicFilterCoeffs(Q, &inv3);
  cd const qz[3] = {C(Q.zero[0]), C(Q.zero[1]), C(Q.zero[2])}, qp[3] = {C(Q.pole[0]), C(Q.pole[1]), C(Q.pole[2])};
  // Expanding the three roots gives zero sums 0.4, -0.11, -0.03 and pole sums 2.1, 1.48, 0.36. The
  // difference equation below takes them with alternating signs.
  double const z1 = (qz[0] + qz[1] + qz[2]).real(), z2 = (qz[0] * qz[1] + qz[0] * qz[2] + qz[1] * qz[2]).real();
  double const z3 = (qz[0] * qz[1] * qz[2]).real();
  double const p1 = (qp[0] + qp[1] + qp[2]).real(), p2 = (qp[0] * qp[1] + qp[0] * qp[2] + qp[1] * qp[2]).real();
  double const p3 = (qp[0] * qp[1] * qp[2]).real();
  sBicubeFilter f3{inv3.b0, inv3.b1, inv3.b2, inv3.b3, inv3.a1, inv3.a2, inv3.a3, 0, 0, 0, 0, 0, 0};
  double hx[3] = {}, hy[3] = {};
  worst = 0;
  for (int n = 0; n < 400; ++n) {
    double const x = std::sin(n * 0.07) * 100 + (n % 29 == 0 ? 50 : 0);
    double const y = Q.K * (x - z1 * hx[0] + z2 * hx[1] - z3 * hx[2]) + p1 * hy[0] - p2 * hy[1] + p3 * hy[2];
    hx[2] = hx[1], hx[1] = hx[0], hx[0] = x, hy[2] = hy[1], hy[1] = hy[0], hy[0] = y;
    worst = std::max(worst, std::fabs(CalculateBicubeFilter(static_cast<float>(y), &f3) - x));
  }
  EXPECT_LT(worst, 0.05);
}

TEST(CameraLensFilters, UpdatesFollowTheirDifferenceEquations) {
  sBiquadFilter pass{1, 0, 0, 0, 0, 0, 0, 0, 0};
  for (float x : {3.0f, -7.5f, 0.25f}) EXPECT_EQ(CalculateBiquadFilter(x, &pass), x);
  // Worked through, the inputs 1, 2, -1, 4 give 0.5, 1.5, 0.75, 2. The third is -0.5 + 0.5 + 0.125
  // + 0.75 - 0.125.
  sBiquadFilter bq{0.5f, 0.25f, 0.125f, 0.5f, -0.25f, 0, 0, 0, 0};
  float const xs[] = {1, 2, -1, 4};
  double hx1 = 0, hx2 = 0, hy1 = 0, hy2 = 0;
  for (float x : xs) {
    double const want = 0.5 * x + 0.25 * hx1 + 0.125 * hx2 + 0.5 * hy1 - 0.25 * hy2;
    EXPECT_FLOAT_EQ(CalculateBiquadFilter(x, &bq), static_cast<float>(want));
    hx2 = hx1, hx1 = x, hy2 = hy1, hy1 = want;
  }
  // After a reset the next output depends on the new input only.
  ResetBiquadFilter(&bq);
  // Just b0 times the input, 0.5 x 2. The reset clears the history and leaves the coefficients, as
  // the next line checks.
  EXPECT_FLOAT_EQ(CalculateBiquadFilter(2, &bq), 1.0f);
  EXPECT_EQ(bq.b0, 0.5f);

  sBicubeFilter bc{1, 1, 1, 1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(CalculateBicubeFilter(1, &bc), 1);
  EXPECT_EQ(CalculateBicubeFilter(0, &bc), 1);
  EXPECT_EQ(CalculateBicubeFilter(0, &bc), 1);
  EXPECT_EQ(CalculateBicubeFilter(0, &bc), 1.5f);  // x3 = 1 plus a3 y3
  ResetBicubeFilter(&bc);
  // Without the reset this would be 0.5, a3 times the output three steps back.
  EXPECT_EQ(CalculateBicubeFilter(0, &bc), 0);

  sLeadFilter lead{2, 0.5f, 0, 0};
  EXPECT_EQ(CalculateLeadFilter(1, &lead), 2);     // 2 (1 - 0)
  EXPECT_EQ(CalculateLeadFilter(1, &lead), 1);     // 0 + 0.5 * 2
  ResetLeadFilter(&lead);
  EXPECT_EQ(lead.x1, 0);
  EXPECT_EQ(lead.y1, 0);
  // The update is k (x + x1) + p y1, so the second step gives 0.25 x 2 + 0.5 x 0.25 = 0.625.
  sLpf1Tustin lp{0.25f, 0.5f, 0, 0};
  EXPECT_EQ(CalculateLpf1Tustin(1, &lp), 0.25f);
  EXPECT_EQ(CalculateLpf1Tustin(1, &lp), 0.625f);
  ResetDOBLPFFilter(&lp);
  EXPECT_EQ(CalculateLpf1Tustin(0, &lp), 0);
}

TEST(CameraLensFilters, FirstOrderDesigns) {
  sLpf1TustinCoeff lp{};
  GetFirstOrderLPFTustinFilterCoeffs(50, 1.5f, 0.001f, &lp);
  EXPECT_NEAR(lp.k * 2 / (1 - lp.p), 1.5, 1e-5);  // the gain at zero frequency
  // For 50 Hz tau is about 3.18 ms, which puts the pole near 0.728.
  double const tau = 0.5 / (kPi * 50);
  EXPECT_NEAR(lp.p, (2 * tau - 0.001) / (2 * tau + 0.001), 1e-6);

  sLeadCoeff ad{};
  GetAntidampingLeadFilterCoeffs(0.8f, 0.002f, 0.001f, &ad);
  // Tustin form of gain tau s / (tau s + 1): k = 0.0032 / 0.005 = 0.64 and p = 0.6. The numerator
  // 1 - 1/z blocks a constant input.
  EXPECT_NEAR(ad.k, 2 * 0.8 * 0.002 / 0.005, 1e-7);
  EXPECT_NEAR(ad.p, 0.003 / 0.005, 1e-7);

  // The inverse inner-loop lead matches G s / (s - sigma) in magnitude at 1 Hz.
  float const gain = 3.77f, b = 0.5095f, Tin = 0.0002f, T = 0.001f;
  sLeadCoeff il{};
  GetInvILLeadFilterCoeffs(gain, b, Tin, T, &il);
  // sigma is about -3249, so the pole lands near 0.039. It equals -p of the inner-loop cubic test,
  // where the coefficient is passed with the opposite sign.
  double const sigma = (2 / Tin) * (b - 1) / (b + 1), G = 2 * gain / (b + 1);
  cd const jw(0, 2 * kPi);
  double const want = std::abs(G * jw / (jw - sigma));
  cd const z = std::exp(jw * static_cast<double>(T));
  // The response of k (1 - 1/z) / (1 - p/z) on the unit circle. Only magnitudes are compared, not
  // phase.
  double const got = std::abs(static_cast<double>(il.k) * (1.0 - 1.0 / z) / (1.0 - static_cast<double>(il.p) / z));
  EXPECT_NEAR(got, want, 1e-4 * want);
  EXPECT_NEAR(il.p, std::exp(sigma * T), 1e-6);
}

TEST(CameraLensFilters, AnalogPoleFoldsWithTheOneArgumentArctangent) {
  double const T = 0.001;
  struct {
    double re, im, foldedIm;
  } const cases[] = {
      {-100, 2 * kPi * 100, 2 * kPi * 100},          // angle 0.2 pi: as is
      {-100, 2 * kPi * 400, 2 * kPi * 400 - kPi / T},  // angle 0.8 pi: folded by pi / T
  };
  for (auto const& c : cases) {
    // The pole is sampled first and then recovered. An arctangent of im / re cannot tell 0.8 pi
    // from -0.2 pi, so the 400 Hz pole comes back at -2 pi 100.
    cd const z = std::exp(cd(c.re, c.im) * T);
    CComplex s;
    GetAnalogFromDiscreteComplex(CComplex(z.real(), z.imag()), static_cast<float>(T), &s);
    EXPECT_NEAR(s.GetReal(), c.re, 1e-2);
    EXPECT_NEAR(s.GetImaginary(), c.foldedIm, 1e-1);
  }
  float f = 0, Q = 0;
  // The pole's distance from the origin is w and its real part is -zeta w, so 70 Hz and Q = 0.5 /
  // 0.25 = 2 must come back.
  double const w = 2 * kPi * 70, zeta = 0.25;
  GetFandQFromContinuousPole(CComplex(-zeta * w, w * std::sqrt(1 - zeta * zeta)), &f, &Q);
  EXPECT_NEAR(f, 70, 1e-4);
  EXPECT_NEAR(Q, 0.5 / zeta, 1e-5);
}

TEST(CameraLensFilters, TransferFunctionNormalisation) {
  // The 9s are markers: if they survive the first call, the coefficients were left untouched.
  sBiquadCoeff c{9, 9, 9, 9, 9};
  float const num[3] = {2, 4, 6};
  float const none[3] = {0, 0, 5};
  CopyBiquadCoeffsFromTFNumDen(num, none, &c);  // no usable denominator
  EXPECT_EQ(c.b0, 9);
  EXPECT_EQ(c.a2, 9);
  // Everything is divided by the leading 2, and the denominator terms change sign because the
  // filters add them: 1 / 2 becomes a1 = -0.5.
  float const second[3] = {2, 1, 0.5f};
  CopyBiquadCoeffsFromTFNumDen(num, second, &c);
  EXPECT_EQ(c.b0, 1);
  EXPECT_EQ(c.b2, 3);
  EXPECT_EQ(c.a1, -0.5f);
  EXPECT_EQ(c.a2, -0.25f);
  // With a leading 0 the next term, 4, becomes the divisor and the design is first order: b0 = 4 /
  // 4, b1 = 6 / 4, a1 = 2 / 4, and the second-order terms are 0.
  float const first[3] = {0, 4, -2};
  CopyBiquadCoeffsFromTFNumDen(num, first, &c);
  EXPECT_EQ(c.b0, 1);
  EXPECT_EQ(c.b1, 1.5f);
  EXPECT_EQ(c.b2, 0);
  EXPECT_EQ(c.a1, 0.5f);
  EXPECT_EQ(c.a2, 0);
}

TEST(CameraLensFilters, KernelsMatchNaiveLoops) {
  float const A[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2 by columns
  float const x2[2] = {0.5f, -1};
  float y[4] = {10, 20, 30, 40};
  blaslite_matrix_vector_mul_add<4, 2>(BlasliteNoTrans, A, x2, y);
  // The product is added to what y already holds: the first entry is 10 + 1 x 0.5 - 5 = 5.5.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(y[i], (10.0f * (i + 1)) + A[i] * 0.5f - A[i + 4]) << i;
  // Any other value: the column dot products with a 4-entry x, added to
  // y[0] and y[1]; y[2], y[3] untouched.
  float const x4[4] = {1, -1, 2, 0.5f};
  float t[4] = {1, 1, 7, 7};
  blaslite_matrix_vector_mul_add<4, 2>(static_cast<BLASLITE_TRANSPOSE>(0), A, x4, t);
  EXPECT_FLOAT_EQ(t[0], 1 + (1 - 2 + 6 + 2));
  EXPECT_FLOAT_EQ(t[1], 1 + (5 - 6 + 14 + 4));
  EXPECT_EQ(t[2], 7);
  EXPECT_EQ(t[3], 7);
  float const a9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(blaslite_dot<9>(a9, a9), 285);
  // The length comes from the template argument, so a pointer into the middle of an array is fine
  // as long as that many entries follow.
  EXPECT_EQ(blaslite_dot<2>(a9, a9 + 2), 1 * 3 + 2 * 4);
  // The overload with run-time sizes also reads columns. The first result is 1 - 4 = -3; by rows
  // it would be 1 - 2 = -1.
  double const D[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  double const dx[2] = {1, -1};
  double dy[3] = {0, 0, 0};
  blaslite_matrix_vector_mul_add(BlasliteNoTrans, 3, 2, D, dx, dy);
  EXPECT_EQ(dy[0], -3);
  EXPECT_EQ(dy[2], -3);
  double const dx3[3] = {1, 1, 1};
  double dt[2] = {0, 0};
  // The sizes stay those of the stored matrix, 3 x 2, when transposed; x then needs 3 entries and
  // y 2. The results are the column sums, 6 and 15.
  blaslite_matrix_vector_mul_add(BlasliteTrans, 3, 2, D, dx3, dt);
  EXPECT_EQ(dt[0], 6);
  EXPECT_EQ(dt[1], 15);
}

}  // namespace
