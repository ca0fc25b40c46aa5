// The control toolkit of the lens servos: a complex number, four discrete
// filter records with their one-sample update and reset, the designs that
// fill them from physical parameters (resonance frequency, quality factor,
// sample period, inner-loop pole and gain), the sampled model of a
// second-order resonator, and small matrix-vector kernels.
//
// Everything here is a free function or a static member without state of
// its own: nothing allocates, fails or prints. The designs run in double
// precision when a controller is configured; the updates and the kernels
// run in single precision once per servo sample.
#pragma once

#include <cstdint>

class CComplex {
 public:
  CComplex() = default;
  CComplex(double re, double im) : re_(re), im_(im) {}

  void SetReal(double v) { re_ = v; }
  void SetImaginary(double v) { im_ = v; }
  double GetReal() const { return re_; }
  double GetImaginary() const { return im_; }
  double GetAbs() const;

  CComplex operator+(CComplex const& o) const { return {re_ + o.re_, im_ + o.im_}; }
  CComplex operator-(CComplex const& o) const { return {re_ - o.re_, im_ - o.im_}; }
  CComplex operator*(CComplex const& o) const { return {re_ * o.re_ - im_ * o.im_, re_ * o.im_ + im_ * o.re_}; }
  CComplex operator/(CComplex const& o) const;
  // With a double: + and - move the real part only, * and / scale both.
  CComplex operator+(double v) const { return {re_ + v, im_}; }
  CComplex operator-(double v) const { return {re_ - v, im_}; }
  CComplex operator*(double v) const { return {re_ * v, im_ * v}; }
  CComplex operator/(double v) const { return {re_ / v, im_ / v}; }

  // sqrt(x) for x > 0 is (sqrt x, 0), otherwise (0, sqrt -x): 0 gives a
  // purely imaginary zero.
  static CComplex DoSqrt(double x);
  // e^re in double times (cos im, sin im), the angle rounded to single
  // precision and its cosine and sine taken in single precision.
  static CComplex DoExp(CComplex z);
  // The principal power: |z|^n (cos n.theta, sin n.theta), single-precision
  // cosine and sine.
  static CComplex DoPow(CComplex z, double n);
  static CComplex DoSine(CComplex z);
  static CComplex DoCosine(CComplex z);

 private:
  double re_ = 0, im_ = 0;
};

// Coefficient records and the filter records that begin with them (so a
// designed coefficient record is copied over the head of its filter).
// Feedback coefficients carry their sign for addition: a denominator
// 1 + d1 z^-1 + d2 z^-2 is stored as a1 = -d1, a2 = -d2.
struct sLeadCoeff {
  float k, p;
};
struct sLeadFilter {
  float k, p, x1, y1;
};
struct sLpf1TustinCoeff {
  float k, p;
};
struct sLpf1Tustin {
  float k, p, x1, y1;
};
struct sBiquadCoeff {
  float b0, b1, b2, a1, a2;
};
struct sBiquadFilter {
  float b0, b1, b2, a1, a2, x1, x2, y1, y2;
};
struct sBicubeCoeff {
  float b0, b1, b2, b3, a1, a2, a3;
};
struct sBicubeFilter {
  float b0, b1, b2, b3, a1, a2, a3, x1, x2, x3, y1, y2, y3;
};
// A sampled second-order model: x' = A x + B u with x = (position, velocity).
struct sStateSpace2nd {
  float a11, a12, a21, a22, b1, b2;
};

// H(z) = K prod(z - zero[i]) / prod(z - pole[i]); every design here sets K
// so that H(1) = 1.
struct sBiquadPoles {
  double K;
  CComplex zero[2];
  CComplex pole[2];
};
struct sBicubePoles {
  double K;
  CComplex zero[3];
  CComplex pole[3];
};

// One sample: the output for the new input x; the record's history moves on.
float CalculateLeadFilter(float x, sLeadFilter* f);     // k (x - x1) + p y1
float CalculateLpf1Tustin(float x, sLpf1Tustin* f);     // k (x + x1) + p y1
float CalculateBiquadFilter(float x, sBiquadFilter* f);
float CalculateBicubeFilter(float x, sBicubeFilter* f);
// The histories cleared, the coefficients kept.
void ResetLeadFilter(sLeadFilter* f);
void ResetDOBLPFFilter(sLpf1Tustin* f);
void ResetBiquadFilter(sBiquadFilter* f);
void ResetBicubeFilter(sBicubeFilter* f);

// The discrete poles of the resonator w^2 / (s^2 + (w/Q) s + w^2) (matched
// poles, zeros -1 and 0).
void GetPlantRoots(float f0, float Q, float T, sBiquadPoles* P);
// The same resonator held by a zero-order hold: its sampled position
// response's zero and poles.
void GetPlantRootsZOH(float f0, float Q, float T, sBiquadPoles* P);
// The resonator closed by an inner position loop of pole coefficient a and
// gain g: the cubic's roots (Cardano in complex arithmetic) as poles.
void GetPlantRootsWithInnerLoop(float f0, float Q, float a, float g, float T, sBicubePoles* P);
// The plant's inverse: (1/K)(z^2 - sum P z + prod P)/(z^2 - sum Z z + prod Z).
void GetInvQuadFilterCoeffs(sBiquadPoles P, sBiquadCoeff* c);
void GetInvCubicFilterCoeffs(sBicubePoles P, sBicubeCoeff* c);
// The zero-order-hold model of x'' = -2 zeta w x' - w^2 x + w^2 u (zeta a
// damping ratio).
void C2dReso2ndOrderModel(float f0, float zeta, float T, sStateSpace2nd* M);
void GetInvILLeadFilterCoeffs(float gain, float b, float Tin, float T, sLeadCoeff* c);
// Tustin form of gain tau s / (tau s + 1).
void GetAntidampingLeadFilterCoeffs(float gain, float tau, float T, sLeadCoeff* c);
void GetFirstOrderLPFTustinFilterCoeffs(float fc, float gain, float T, sLpf1TustinCoeff* c);
// s = ln(z) / T with the one-argument arctangent: the angle lies in
// (-pi/2, pi/2), so a pole with a negative real part folds by pi/T.
void GetAnalogFromDiscreteComplex(CComplex z, float T, CComplex* s);
void GetFandQFromContinuousPole(CComplex s, float* f, float* Q);
// Normalises num/den (highest power first); a first-order denominator
// (den[0] = 0) shifts down; a zero-order one leaves c untouched.
void CopyBiquadCoeffsFromTFNumDen(float const* num, float const* den, sBiquadCoeff* c);

// Dense kernels. Matrices are stored by columns: element (i, j) of an
// M-row matrix at i + j M. Only 111 means "as stored"; any other value
// multiplies by the transpose.
enum BLASLITE_TRANSPOSE : int { BlasliteNoTrans = 111, BlasliteTrans = 112 };

template <int N>
inline float blaslite_dot(float const* a, float const* b) {
  float s = 0;
  for (int i = 0; i < N; ++i) s += a[i] * b[i];
  return s;
}

// t = 111: y[i] += sum_j A(i, j) x[j] (x of N, y of M); otherwise
// y[j] += sum_i A(i, j) x[i] (x of M, y of N). Adds to what y holds.
template <int M, int N>
inline void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, float const* A, float const* x, float* y) {
  if (t == BlasliteNoTrans) {
    for (int j = 0; j < N; ++j) {
      float const xj = x[j];
      float const* col = A + j * M;
      for (int i = 0; i < M; ++i) y[i] += col[i] * xj;
    }
  } else {
    for (int j = 0; j < N; ++j) y[j] += blaslite_dot<M>(A + j * M, x);
  }
}

// The same in double precision with the sizes given at run time.
void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, int M, int N, double const* A, double const* x, double* y);
