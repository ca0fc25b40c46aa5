#include "camera/lens_filters.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kTwoPiF = 6.2831855f;
// Below this |W| = |sqrt(1 - zeta^2)| the resonator is critically damped:
// the sampled model takes the closed form where S / W tends to w T and C
// to 1, in place of a division by (nearly) zero.
constexpr double kCriticalW = 1e-6;

// The terms the zero-order-hold designs share: E = e^(-zeta w T) and
// S / W, C of the damped angle, complex so that zeta > 1 needs no case.
struct Zoh {
  CComplex E, SoverW, C;
};

Zoh ZohTerms(double w, double zeta, double T) {
  Zoh z;
  CComplex const W = CComplex::DoSqrt(1 - zeta * zeta);
  z.E = CComplex(std::exp(-zeta * w * T), 0);
  if (W.GetAbs() < kCriticalW) {
    z.SoverW = CComplex(w * T, 0);
    z.C = CComplex(1, 0);
  } else {
    CComplex const angle = W * (w * T);
    z.SoverW = CComplex::DoSine(angle) / W;
    z.C = CComplex::DoCosine(angle);
  }
  return z;
}

double Gain(CComplex const* pole, CComplex const* zero, int n) {
  CComplex num(1, 0), den(1, 0);
  for (int i = 0; i < n; ++i) {
    num = num * (pole[i] - 1.0);
    den = den * (zero[i] - 1.0);
  }
  return (num / den).GetReal();
}

}  // namespace

double CComplex::GetAbs() const { return std::sqrt(re_ * re_ + im_ * im_); }

CComplex CComplex::operator/(CComplex const& o) const {
  double const d = o.re_ * o.re_ + o.im_ * o.im_;
  CComplex const n = *this * CComplex(o.re_, -o.im_);
  return {n.re_ / d, n.im_ / d};
}

CComplex CComplex::DoSqrt(double x) { return x > 0 ? CComplex(std::sqrt(x), 0) : CComplex(0, std::sqrt(-x)); }

CComplex CComplex::DoExp(CComplex z) {
  double const m = std::exp(z.re_);
  float const a = static_cast<float>(z.im_);
  return {m * static_cast<double>(std::cos(a)), m * static_cast<double>(std::sin(a))};
}

CComplex CComplex::DoPow(CComplex z, double n) {
  double const r = std::pow(z.GetAbs(), n);
  float const a = static_cast<float>(n * std::atan2(z.im_, z.re_));
  return {r * static_cast<double>(std::cos(a)), r * static_cast<double>(std::sin(a))};
}

CComplex CComplex::DoSine(CComplex z) {
  CComplex const iz(-z.im_, z.re_);
  CComplex const d = DoExp(iz) - DoExp(iz * -1.0);
  return d / CComplex(0, 2);
}

CComplex CComplex::DoCosine(CComplex z) {
  CComplex const iz(-z.im_, z.re_);
  return (DoExp(iz) + DoExp(iz * -1.0)) / 2.0;
}

// --- One-sample updates ------------------------------------------------------

float CalculateLeadFilter(float x, sLeadFilter* f) {
  float const y = f->k * (x - f->x1) + f->p * f->y1;
  f->x1 = x;
  f->y1 = y;
  return y;
}

float CalculateLpf1Tustin(float x, sLpf1Tustin* f) {
  float const y = f->k * (x + f->x1) + f->p * f->y1;
  f->x1 = x;
  f->y1 = y;
  return y;
}

float CalculateBiquadFilter(float x, sBiquadFilter* f) {
  float y = f->b0 * x;
  y += f->b1 * f->x1;
  y += f->b2 * f->x2;
  y += f->a1 * f->y1;
  y += f->a2 * f->y2;
  f->x2 = f->x1;
  f->x1 = x;
  f->y2 = f->y1;
  f->y1 = y;
  return y;
}

float CalculateBicubeFilter(float x, sBicubeFilter* f) {
  float y = f->b0 * x;
  y += f->b1 * f->x1;
  y += f->b2 * f->x2;
  y += f->b3 * f->x3;
  y += f->a1 * f->y1;
  y += f->a2 * f->y2;
  y += f->a3 * f->y3;
  f->x3 = f->x2;
  f->x2 = f->x1;
  f->x1 = x;
  f->y3 = f->y2;
  f->y2 = f->y1;
  f->y1 = y;
  return y;
}

void ResetLeadFilter(sLeadFilter* f) { f->x1 = f->y1 = 0; }
void ResetDOBLPFFilter(sLpf1Tustin* f) { f->x1 = f->y1 = 0; }
void ResetBiquadFilter(sBiquadFilter* f) { f->x1 = f->x2 = f->y1 = f->y2 = 0; }
void ResetBicubeFilter(sBicubeFilter* f) { f->x1 = f->x2 = f->x3 = f->y1 = f->y2 = f->y3 = 0; }

// --- Designs -------------------------------------------------------------------

void GetPlantRoots(float f0, float Q, float T, sBiquadPoles* P) {
  float const w = static_cast<float>(kTwoPi * f0);
  float const zeta = 0.5f / Q;
  float const d = zeta * zeta - 1.0f;
  CComplex const r = CComplex::DoSqrt(d) * static_cast<double>(w);
  CComplex const base(-static_cast<double>(zeta) * w, 0);
  P->zero[0] = CComplex(-1, 0);
  P->zero[1] = CComplex(0, 0);
  P->pole[0] = CComplex::DoExp((base + r) * static_cast<double>(T));
  P->pole[1] = CComplex::DoExp((base - r) * static_cast<double>(T));
  P->K = Gain(P->pole, P->zero, 2);
}

void GetPlantRootsZOH(float f0, float Q, float T, sBiquadPoles* P) {
  double const w = kTwoPi * f0, zeta = 0.5 / static_cast<double>(Q), t = T;
  CComplex const r = CComplex::DoSqrt(zeta * zeta - 1) * w;
  CComplex const base(-zeta * w, 0);
  P->pole[0] = CComplex::DoExp((base + r) * t);
  P->pole[1] = CComplex::DoExp((base - r) * t);
  Zoh const z = ZohTerms(w, zeta, t);
  CComplex const phi12 = z.E * z.SoverW / w;
  CComplex const phi22 = z.E * (z.C - z.SoverW * zeta);
  CComplex const gamma1 = CComplex(1, 0) - z.E * (z.C + z.SoverW * zeta);
  CComplex const gamma2 = z.E * z.SoverW * w;
  P->zero[0] = phi22 - phi12 * gamma2 / gamma1;
  P->zero[1] = CComplex(0, 0);
  P->K = Gain(P->pole, P->zero, 2);
}

void GetPlantRootsWithInnerLoop(float f0, float Q, float a, float g, float T, sBicubePoles* P) {
  float const w = kTwoPiF * f0;
  float const p = 10000.0f * (1.0f + a) / (1.0f - a);
  double const A = w / Q + p;
  double const B = w * w + (w / Q) * p + 1.325f * g * w * w;
  double const C = w * w * p;
  double const d0 = A * A - 3 * B;
  double const d1 = 2 * A * A * A - 9 * A * B + 27 * C;
  // The discriminant divided by 10^4 (each factor scaled by 1/100), so
  // that sqrt(-27 discriminant) is 100 sqrt(-27 D).
  double const D = (A * A * B * B + 18 * A * B * C - 4 * A * A * A * C - 4 * B * B * B - 27 * C * C) / 1e4;
  CComplex const c0 = CComplex::DoPow((CComplex::DoSqrt(-27 * D) * 100.0 + d1) / 2.0, 1.0 / 3.0);
  CComplex const xi(-0.5, std::sqrt(3.0) / 2);
  CComplex const c[3] = {c0, xi * c0, CComplex::DoPow(xi, 2) * c0};
  for (int k = 0; k < 3; ++k) {
    // A triple root (both Cardano terms zero) has every root at -A/3.
    CComplex const r = c[k].GetAbs() > 0 ? (c[k] + CComplex(d0, 0) / c[k] + A) / -3.0 : CComplex(-A / 3, 0);
    P->pole[k] = CComplex::DoExp(r * static_cast<double>(T));
  }
  P->zero[0] = CComplex(std::exp(-static_cast<double>(p) * T), 0);
  P->zero[1] = CComplex(-1, 0);
  P->zero[2] = CComplex(0, 0);
  CComplex num(1, 0);
  for (auto const& pk : P->pole) num = num * (pk - 1.0);
  P->K = -(num / ((P->zero[0] - 1.0) * (P->zero[1] - 1.0))).GetReal();
}

void GetInvQuadFilterCoeffs(sBiquadPoles P, sBiquadCoeff* c) {
  double const sz = (P.zero[0] + P.zero[1]).GetReal(), pz = (P.zero[0] * P.zero[1]).GetReal();
  double const sp = (P.pole[0] + P.pole[1]).GetReal(), pp = (P.pole[0] * P.pole[1]).GetReal();
  c->b0 = static_cast<float>(1 / P.K);
  c->b1 = static_cast<float>(-sp / P.K);
  c->b2 = static_cast<float>(pp / P.K);
  c->a1 = static_cast<float>(sz);
  c->a2 = static_cast<float>(-pz);
}

void GetInvCubicFilterCoeffs(sBicubePoles P, sBicubeCoeff* c) {
  auto sums = [](CComplex const* v, double* s1, double* s2, double* s3) {
    *s1 = (v[0] + v[1] + v[2]).GetReal();
    *s2 = (v[0] * v[1] + v[0] * v[2] + v[1] * v[2]).GetReal();
    *s3 = (v[0] * v[1] * v[2]).GetReal();
  };
  double sz, szz, pz, sp, spp, pp;
  sums(P.zero, &sz, &szz, &pz);
  sums(P.pole, &sp, &spp, &pp);
  c->b0 = static_cast<float>(1 / P.K);
  c->b1 = static_cast<float>(-static_cast<double>(static_cast<float>(sp)) / P.K);
  c->b2 = static_cast<float>(static_cast<double>(static_cast<float>(spp)) / P.K);
  c->b3 = static_cast<float>(-static_cast<double>(static_cast<float>(pp)) / P.K);
  c->a1 = static_cast<float>(sz);
  c->a2 = static_cast<float>(-szz);
  c->a3 = static_cast<float>(pz);
}

void C2dReso2ndOrderModel(float f0, float zeta, float T, sStateSpace2nd* M) {
  double const w = kTwoPi * f0, z = zeta, t = T;
  Zoh const s = ZohTerms(w, z, t);
  M->a11 = static_cast<float>((s.E * (s.C + s.SoverW * z)).GetReal());
  M->a12 = static_cast<float>((s.E * s.SoverW / w).GetReal());
  M->a21 = static_cast<float>((s.E * s.SoverW * -w).GetReal());
  M->a22 = static_cast<float>((s.E * (s.C - s.SoverW * z)).GetReal());
  M->b1 = static_cast<float>((CComplex(1, 0) - s.E * (s.C + s.SoverW * z)).GetReal());
  M->b2 = static_cast<float>((s.E * s.SoverW * w).GetReal());
}

void GetInvILLeadFilterCoeffs(float gain, float b, float Tin, float T, sLeadCoeff* c) {
  float const sigma = static_cast<float>((2.0 / Tin) * (static_cast<double>(b) - 1) / (static_cast<double>(b) + 1));
  double const G = 2.0 * gain / (static_cast<double>(b) + 1);
  double const p = std::exp(static_cast<double>(sigma) * T);
  CComplex const jw(0, kTwoPiF);
  double const M = (jw * G / (jw - static_cast<double>(sigma))).GetAbs();
  CComplex const z1 = CComplex::DoExp(CComplex(0, static_cast<double>(kTwoPiF) * T));
  c->k = static_cast<float>(M / ((z1 - 1.0) / (z1 - p)).GetAbs());
  c->p = static_cast<float>(p);
}

void GetAntidampingLeadFilterCoeffs(float gain, float tau, float T, sLeadCoeff* c) {
  c->k = 2.0f * gain * tau / (2.0f * tau + T);
  c->p = (2.0f * tau - T) / (2.0f * tau + T);
}

void GetFirstOrderLPFTustinFilterCoeffs(float fc, float gain, float T, sLpf1TustinCoeff* c) {
  float const tau = static_cast<float>(0.5 / (3.141592653589793 * fc));
  c->k = gain * T / (2.0f * tau + T);
  c->p = (2.0f * tau - T) / (2.0f * tau + T);
}

void GetAnalogFromDiscreteComplex(CComplex z, float T, CComplex* s) {
  double const re = z.GetReal(), im = z.GetImaginary();
  s->SetReal(static_cast<float>(0.5 * std::log(re * re + im * im) / T));
  s->SetImaginary(static_cast<float>(std::atan(im / re) / T));
}

void GetFandQFromContinuousPole(CComplex s, float* f, float* Q) {
  float const re = static_cast<float>(s.GetReal()), im = static_cast<float>(s.GetImaginary());
  *f = static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im) / kTwoPi);
  *Q = static_cast<float>(0.5 / std::sin(std::atan(std::fabs(static_cast<double>(re)) / std::fabs(static_cast<double>(im)))));
}

void CopyBiquadCoeffsFromTFNumDen(float const* num, float const* den, sBiquadCoeff* c) {
  if (std::fabs(den[0]) > 0) {
    float const g = 1.0f / den[0];
    c->b0 = g * num[0];
    c->b1 = g * num[1];
    c->b2 = g * num[2];
    c->a1 = -g * den[1];
    c->a2 = -g * den[2];
  } else if (std::fabs(den[1]) > 0) {
    float const g = 1.0f / den[1];
    c->b0 = g * num[1];
    c->b1 = g * num[2];
    c->b2 = 0;
    c->a1 = -g * den[2];
    c->a2 = 0;
  }
}

void blaslite_matrix_vector_mul_add(BLASLITE_TRANSPOSE t, int M, int N, double const* A, double const* x, double* y) {
  if (t == BlasliteNoTrans) {
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < M; ++i) y[i] += A[i + j * M] * x[j];
  } else {
    for (int j = 0; j < N; ++j) {
      double s = 0;
      for (int i = 0; i < M; ++i) s += A[i + j * M] * x[i];
      y[j] += s;
    }
  }
}
