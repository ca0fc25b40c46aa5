#include "camera/ois_controller_load.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

namespace {

constexpr double kTwoPi = 6.2831855;

// One mode sampled at T in real modal form, with the output row (t1, t2)
// scaled by c and the input scaled by g. A mode that cannot take that form
// (no frequency, no quality factor, damping of 1 or more, a degenerate
// output row) gives a zero block.
void ModalMode(float f, float Q, float g, float c, float t1, float t2, float T, float A[2][2], float bv[2],
               float cv[2], float* sigmaOut = nullptr, float* nuOut = nullptr) {
  A[0][0] = A[0][1] = A[1][0] = A[1][1] = 0;
  bv[0] = bv[1] = cv[0] = cv[1] = 0;
  if (!(f > 0) || !(Q > 0)) return;
  double const w = kTwoPi * f, zeta = 0.5 / Q;
  if (zeta >= 1) return;
  double const W1 = std::sqrt(1 - zeta * zeta), W2 = std::sqrt((zeta + 1) * (1 - zeta));
  double const S1 = std::sin(T * w * W1), S2 = std::sin(T * w * W2), C2 = std::cos(T * w * W2);
  double const E = std::exp(-zeta * T * w);
  double const p11 = E * (zeta * S2 + W2 * C2) / W2, p12 = E * S1 / (w * W1), p21 = -w * S2 * E / W2,
               p22 = E * (W2 * C2 - zeta * S2) / W2;
  double const g1 = g * (1 - p11), g2 = g * w * E * S2 / W2;
  double const sigma = (p11 + p22) / 2;
  double const nu2 = p11 * p22 - p12 * p21 - sigma * sigma;
  if (!(nu2 > 0) || p12 == 0) return;
  double const nu = std::sqrt(nu2);
  double const p = -(t2 * nu + t1 * (p11 - sigma)) / p12, q = (t1 * nu - t2 * (p11 - sigma)) / p12;
  double const det = t1 * q - t2 * p;
  if (det == 0) return;
  A[0][0] = float(sigma), A[0][1] = float(nu), A[1][0] = float(-nu), A[1][1] = float(sigma);
  bv[0] = float((g1 * q - g2 * t2) / det);
  bv[1] = float((g2 * t1 - g1 * p) / det);
  cv[0] = t1 * c, cv[1] = t2 * c;
  if (sigmaOut) *sigmaOut = float(sigma);
  if (nuOut) *nuOut = float(nu);
}

float Linear(float const* m, float v) { return m[0] + m[1] * v; }
float Quadratic(float const* m, float v) { return m[0] + m[1] * v + m[2] * v * v; }
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class F, class C>
void Load(F* f, C const& c) {
  std::memcpy(f, &c, sizeof(c));
}

}  // namespace

void* COisControllerLoad::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void COisControllerLoad::operator delete(void* p) noexcept { _yombleFree(p); }

COisControllerLoad::COisControllerLoad(char const* name, CObject* parent) : CObject(name, parent) {}
COisControllerLoad::~COisControllerLoad() = default;

void COisControllerLoad::reset() {
  std::memset(x, 0, sizeof(x));
  std::memset(xh, 0, sizeof(xh));
  z = 0;
  ResetBiquadFilter(&notch);
  ResetBiquadFilter(&inv2);
  ResetBicubeFilter(&inv3);
  sLeadFilter* const leads[] = {&dobLead1, &dobLead2, &ilLead, &ffLead1, &ffLead2, &ffIlLead};
  for (sLeadFilter* f : leads) ResetLeadFilter(f);
  ResetDOBLPFFilter(&dobLpf);
  ResetBiquadFilter(&pre[0]);
  ResetBiquadFilter(&pre[1]);
  std::memset(cmdHist, 0, sizeof(cmdHist));
  std::memset(preHist, 0, sizeof(preHist));
  lastTarget = 0;
  errors = errors2 = 0;
  ffwOverride = true;
  if (state != kNotLoaded) state = kLoaded;
}

void COisControllerLoad::setDefaultControlParams(int s, sNVMUpdateParams const* nvm) {
  if (state > kLoaded) {
    errors |= kErrLoadState;
    return;
  }
  if (s < 0 || s >= kOisParamSets) {
    errors2 |= kErrSet;
    return;
  }
  sOisControlParamSet const& src = OisControlParamSet(s);
  int const count = src.ranges < 1 ? 1 : (src.ranges > 5 ? 5 : src.ranges);
  range = 0;
  if (count >= 2 && nvm) {
    float const v = nvm->f0;
    if (v <= src.R[0].f1Lo) {
      range = 0;
    } else if (src.R[count - 1].f1Hi <= v) {
      range = count - 1;
    } else {
      for (int i = 0; i < count; ++i)
        if (src.R[i].f1Hi >= v) {
          range = i;
          break;
        }
    }
  }
  // The working copy holds the selected range's blocks in slot 0.
  set = src;
  set.R[0] = src.R[range];
  set.G[0] = src.G[range];
  set.M[0] = src.M[range];
  set.ranges = count;
  std::memset(a, 0, sizeof(a));
  std::memset(b, 0, sizeof(b));
  std::memset(k, 0, sizeof(k));
  d[0] = d[1] = 0;
  dobReady = ffwReady = updated = false;
  computeControllerMatrices();
  loaded = 1;
  state = kLoaded;
  reset();
}

void COisControllerLoad::computeControllerMatrices() {
  sOisLqiGains const& G = set.G[0];
  sOisModalBlock const& M = set.M[0];
  modes = M.f[1] > 0 ? 2 : 1;
  n = 2 * modes;
  aug = n + 1;
  bool const withNotch = set.modes.notch != 0;
  total = withNotch ? n + 3 : n + 1;
  std::memset(a, 0, sizeof(a));
  std::memset(b, 0, sizeof(b));
  std::memset(k, 0, sizeof(k));
  a[0][0] = 1;
  b[0][0] = kT, b[0][1] = -kT;
  for (int i = 0; i < n; ++i) b[1 + i][1] = G.L[i];
  k[0] = -G.Ki;
  for (int i = 0; i < n; ++i) k[1 + i] = -G.K[i];
  // The modal observer-controller rows.
  std::memset(am, 0, sizeof(am));
  for (int i = 0; i < modes; ++i) {
    float blk[2][2], bv[2], cv[2];
    ModalMode(M.f[i], M.Q[i], G.g[i], G.c[i], G.t[2 * i], G.t[2 * i + 1], kT, blk, bv, cv);
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) am[2 * i + r][2 * i + c] = blk[r][c];
      bm[2 * i + r] = bv[r];
      cm[2 * i + r] = cv[r];
    }
  }
  for (int r = 0; r < n; ++r) {
    a[r + 1][0] = -G.Ki * bm[r];
    for (int s = 0; s < n; ++s) a[r + 1][s + 1] = am[r][s] - G.L[r] * cm[s] - bm[r] * G.K[s];
  }
  // The safe-state model: the plant without inner loop, unity gain at zero
  // frequency.
  float sigma = 0, nu = 0;
  ModalMode(set.M2.f[0], set.M2.Q[0], G.g[0], G.c[0], G.t[0], G.t[1], kT, as, bs, cs, &sigma, &nu);
  float const dc = ((1 - sigma) * (1 - sigma) + nu * nu);
  float const gain = dc != 0 ? (cs[0] * ((1 - sigma) * bs[0] + nu * bs[1]) + cs[1] * ((1 - sigma) * bs[1] - nu * bs[0])) / dc : 0;
  if (gain != 0) cs[0] /= gain, cs[1] /= gain;
  notchC = {1, 0, 0, 0, 0};
  if (withNotch) {
    int const j = n + 1;
    for (int i = 0; i < j; ++i) a[j][i] = k[i];
    double const beta = std::cos(kTwoPi * set.N.f * kT), t = std::tan(kTwoPi / 2 * set.N.b * kT);
    double const alpha = (1 - t) / (1 + t), h = set.N.d / 2.0;
    notchC.b0 = float(1 - h + h * alpha);
    notchC.b1 = float(-(1 + alpha) * beta);
    notchC.b2 = float(h + (1 - h) * alpha);
    notchC.a1 = float((1 + alpha) * beta);
    notchC.a2 = float(-alpha);
    a[j][j] = notchC.a1, a[j][j + 1] = notchC.a2, a[j + 1][j] = 1;
    for (int i = 0; i < j; ++i) k[i] = notchC.b0 * a[j][i];
    k[j] = (1 - notchC.b0) * notchC.b1;
    k[j + 1] = notchC.b2 - notchC.b0 * float(alpha);
  }
  Load(&notch, notchC);
}

float COisControllerLoad::Ramp() {
  rampPos = int(0.02f * float(rampEnd - rampPos) + float(rampPos));
  return float(rampPos);
}

float COisControllerLoad::LowPassMeasured(float m) {
  filtered = 0.1358f * (m + measuredPrev) + 0.7285f * filtered;
  measuredPrev = m;
  return filtered;
}

float COisControllerLoad::run(float target, float measured) {
  switch (state) {
    case kNotLoaded: errors2 |= kErrRunNotLoaded; return 0;
    case kBlocks: errors2 |= kErrOtherMethod; return 0;
    case kSafe: return safeState();
    case kRamp: target = Ramp(); break;
    default: state = kStateSpace;
  }
  float y = d[0] * target + d[1] * measured;
  for (int i = 0; i < total; ++i) y += k[i] * x[i];
  float nx[7];
  for (int r = 0; r < total; ++r) {
    float v = b[r][0] * target + b[r][1] * measured;
    for (int c = 0; c < total; ++c) v += a[r][c] * x[c];
    nx[r] = v;
  }
  std::memcpy(x, nx, sizeof(float) * total);
  lastCommand = y;
  LowPassMeasured(measured);
  return y;
}

float COisControllerLoad::FeedForward(float target) {
  if (set.ffw.slewOn) {
    float const lim = set.ffw.slew * 256;
    target = Clamp(target, lastTarget - lim, lastTarget + lim);
  }
  lastTarget = target;
  float const p1 = CalculateBiquadFilter(target, &pre[0]);
  float const p2 = CalculateBiquadFilter(target, &pre[1]);
  float const p = motionRate ? p2 : p1;
  float const y1 = preHist[1], y2 = preHist[2];
  float const r = y1;
  float const v = ((y1 - y2) * kFs + kFs * (p - y1)) / 2;
  float const acc = kFs * (kFs * (p - y1) - (y1 - y2) * kFs);
  preHist[2] = y1, preHist[1] = p, preHist[0] = p;
  float leads = 0;
  if (set.ffw.lead1) leads += CalculateLeadFilter(p, &ffLead1);
  if (set.ffw.lead2) leads += CalculateLeadFilter(p, &ffLead2);
  if (set.il.enabled && set.ffw.ilLead) leads += CalculateLeadFilter(r, &ffIlLead);
  return set.ffw.gain * (leads + r + twoZetaW * v + invW2 * acc);
}

float COisControllerLoad::calculateDistObserver(float u, float xin) {
  float q = 0;
  if (set.obs.lead1) q += CalculateLeadFilter(xin, &dobLead1);
  if (set.obs.lead2) q += CalculateLeadFilter(xin, &dobLead2);
  q += set.il.enabled ? CalculateBicubeFilter(xin, &inv3) : CalculateBiquadFilter(xin, &inv2);
  uint32_t const m = set.obs.mode > 2 ? 2 : set.obs.mode;
  if (m > 0) q -= cmdHist[m - 1];
  float const dist = CalculateLpf1Tustin(q, &dobLpf);
  float const out = u - dist;
  cmdHist[2] = cmdHist[1], cmdHist[1] = cmdHist[0], cmdHist[0] = out;
  return out;
}

float COisControllerLoad::runBlocks(float target, float measured) {
  switch (state) {
    case kNotLoaded: errors2 |= kErrBlocksNotLoaded; return 0;
    case kStateSpace: errors2 |= kErrOtherMethod; return 0;
    case kSafe: return safeState();
    case kRamp: target = Ramp(); break;
    default: state = kBlocks;
  }
  bool const ffw = ffwReady && set.ffw.enabled && !ffwOverride;
  float const ff = ffw ? FeedForward(target) : 0;
  sOisLqiGains const& G = set.G[0];
  float const e = target - measured;
  z += e * kT;
  float u = -G.Ki * z;
  for (int i = 0; i < n; ++i) u -= G.K[i] * xh[i];
  float const mo = ffw ? -e : measured;
  float est = 0;
  for (int i = 0; i < n; ++i) est += cm[i] * xh[i];
  float nx[4];
  for (int r = 0; r < n; ++r) {
    float v = bm[r] * u + G.L[r] * (mo - est);
    for (int c = 0; c < n; ++c) v += am[r][c] * xh[c];
    nx[r] = v;
  }
  std::memcpy(xh, nx, sizeof(float) * n);
  if (set.modes.notch) u = CalculateBiquadFilter(u, &notch);
  if (dobReady && set.obs.enabled) u = calculateDistObserver(u, mo);
  if (ffw) u += ff;
  lastCommand = u;
  LowPassMeasured(measured);
  return u;
}

void COisControllerLoad::ComputeInnerLoopModel(float f, float Q) {
  // A quality factor that is no number above 0 gives no plant to close the
  // loop around: no model (0, 0), which is never plausible.
  if (!(Q > 0)) {
    ilF = ilQ = 0;
    return;
  }
  GetPlantRootsWithInnerLoop(f, Q, set.il.pole, set.il.gain, kT, &pil);
  CComplex s;
  GetAnalogFromDiscreteComplex(pil.pole[1], kT, &s);
  GetFandQFromContinuousPole(s, &ilF, &ilQ);
}

// The calibrated first mode where it lies inside the range row, else the
// set's; a valid second measurement wins.
void COisControllerLoad::CalibratedMode(sNVMUpdateParams const& nvm, float* f, float* Q) const {
  sOisRangeRow const& R = set.R[0];
  *f = (nvm.f0 >= R.f1Lo && nvm.f0 <= R.f1Hi) ? nvm.f0 : set.M[0].f[0];
  *Q = (nvm.Q >= R.q1Lo && nvm.Q <= R.q1Hi) ? nvm.Q : set.M[0].Q[0];
  if ((nvm.flags & 1) && nvm.kind != 0 && nvm.f0b > 0 && nvm.Qb > 0) *f = nvm.f0b, *Q = nvm.Qb;
}

void COisControllerLoad::initializeDOB(sNVMUpdateParams const* nvm) {
  if (!nvm) {
    YOMBLE_ERR(DbgLevelGet(), "%s: %s: Invalid NULL param", Name(), "initializeDOB");
    return;
  }
  float f, Q;
  CalibratedMode(*nvm, &f, &Q);
  // Without a quality factor above 0 there is no plant to invert: the
  // observer is off.
  if (!(Q > 0)) {
    dobReady = false;
    YOMBLE_ERR(DbgLevelGet(), "%s: %s: quality factor %f, no observer", Name(), "initializeDOB", static_cast<double>(Q));
    return;
  }
  if (set.obs.mode > 2) set.obs.mode = 2;
  sBiquadPoles P;
  GetPlantRootsZOH(f, Q, kT, &P);
  sBiquadCoeff c2;
  GetInvQuadFilterCoeffs(P, &c2);
  Load(&inv2, c2);
  if (set.il.enabled) {
    sLeadCoeff lc;
    GetInvILLeadFilterCoeffs(set.il.gain, -set.il.pole, kTInner, kT, &lc);
    Load(&ilLead, lc);
    GetPlantRootsWithInnerLoop(f, Q, set.il.pole, set.il.gain, kT, &pil);
    sBicubeCoeff c3;
    GetInvCubicFilterCoeffs(pil, &c3);
    Load(&inv3, c3);
  }
  sLeadCoeff l;
  if (set.obs.lead1) GetAntidampingLeadFilterCoeffs(nvm->lead1Gain, nvm->lead1Tau, kT, &l), Load(&dobLead1, l);
  if (set.obs.lead2) GetAntidampingLeadFilterCoeffs(nvm->lead2Gain, nvm->lead2Tau, kT, &l), Load(&dobLead2, l);
  sLpf1TustinCoeff lp;
  GetFirstOrderLPFTustinFilterCoeffs(set.obs.lpCorner, set.obs.lpGain, kT, &lp);
  Load(&dobLpf, lp);
  dobReady = true;
}

void COisControllerLoad::initializeFFW(sNVMUpdateParams const* nvm) {
  if (!nvm) {
    YOMBLE_ERR(DbgLevelGet(), "%s: %s: Invalid NULL param", Name(), "initializeFFW");
    return;
  }
  float f, Q;
  CalibratedMode(*nvm, &f, &Q);
  if (set.il.enabled) {
    sLeadCoeff lc;
    GetInvILLeadFilterCoeffs(set.il.gain, -set.il.pole, kTInner, kT, &lc);
    Load(&ffIlLead, lc);
  }
  // Re-centre the temperature model on the calibration.
  float* w = set.ffw.temp;
  float const dt = nvm->calTemperature - w[22];
  w[16] = float(kTwoPi * f) - (w[0] + w[1] * dt + w[2] * dt * dt);
  w[17] = (Q > 0 ? 0.5f / Q : 0) - (w[3] + w[4] * dt + w[5] * dt * dt);
  if (set.ffw.lead1) {
    w[18] = nvm->lead1Gain - (w[6] + w[7] * dt + w[8] * dt * dt);
    w[19] = nvm->lead1Tau - (w[9] + w[10] * dt);
  }
  if (set.ffw.lead2) {
    w[20] = nvm->lead2Gain - (w[11] + w[12] * dt + w[13] * dt * dt);
    w[21] = nvm->lead2Tau - (w[14] + w[15] * dt);
  }
  updateFFWFiltersWithTemperatureModel(nvm->calTemperature);
  for (int i = 0; i < 2; ++i) {
    sBiquadCoeff c{1, 0, 0, 0, 0};
    CopyBiquadCoeffsFromTFNumDen(set.ffw.num[i], set.ffw.den[i], &c);
    Load(&pre[i], c);
  }
  if (set.ffw.prefilter > 3) set.ffw.prefilter = 3;
  ffwReady = true;
}

void COisControllerLoad::updateFFWFiltersWithTemperatureModel(float t) {
  float const* w = set.ffw.temp;
  float const tau = Clamp(t, 0, 70) - w[22];
  float const omega = w[16] + w[0] + w[1] * tau + w[2] * tau * tau;
  float const zeta = w[17] + w[3] + w[4] * tau + w[5] * tau * tau;
  invW2 = omega != 0 ? 1 / (omega * omega) : 0;
  twoZetaW = omega != 0 ? 2 * zeta / omega : 0;
  sLeadCoeff l;
  if (set.ffw.lead1) {
    GetAntidampingLeadFilterCoeffs(w[18] + w[6] + w[7] * tau + w[8] * tau * tau, w[19] + w[9] + w[10] * tau, kT, &l);
    Load(&ffLead1, l);
  }
  if (set.ffw.lead2) {
    GetAntidampingLeadFilterCoeffs(w[20] + w[11] + w[12] * tau + w[13] * tau * tau, w[21] + w[14] + w[15] * tau, kT,
                                   &l);
    Load(&ffLead2, l);
  }
}

void COisControllerLoad::updateTemperatureModel(float t) {
  if (!ffwReady) return;
  if (std::fabs(t - temperature) < set.ffw.tempThreshold) return;
  updateFFWFiltersWithTemperatureModel(t);
  temperature = t;
}

bool COisControllerLoad::Accept(float v, float lo, float hi, uint32_t flag, float* into) {
  if (!(v >= lo && v <= hi)) {
    errors |= flag;
    return false;
  }
  *into = v;
  return true;
}

void COisControllerLoad::updateControlParamsWithNVM(sNVMUpdateParams const* nvm) {
  if (state != kLoaded) {
    errors2 |= kErrUpdateState;
    return;
  }
  if (!nvm) return;
  if (set.ffw.enabled) initializeFFW(nvm);
  if (set.obs.enabled) initializeDOB(nvm);
  bool const il = set.il.enabled != 0;
  ilPlausible = false;
  if (il) {
    // The model is built for the mode the observer takes (the calibrated
    // one inside the range row, else the set's; a valid second measurement
    // wins) and judged against the calibration.
    float f, Q;
    CalibratedMode(*nvm, &f, &Q);
    ComputeInnerLoopModel(f, Q);
    ilPlausible = ilF > 0.9f * nvm->f0 && ilF < 1.3f * nvm->f0 && ilQ < nvm->Q && ilQ > 0.3f;
    if (!ilPlausible) errors |= kErrIlModel;
  }
  sOisRangeRow const& R = set.R[0];
  sOisUpdateMaps const& m = set.maps;
  sOisModeBlock const& md = set.modes;
  bool changed = false;
  float v = 0;
  bool have = true;
  // First-mode frequency.
  switch (md.f1) {
    case 0: have = false; break;
    case 1: v = il ? Quadratic(m.f1il, nvm->f0) : nvm->f0; break;
    case 2:
      if (il) {
        have = ilPlausible;
        v = ilF;
      } else {
        v = Linear(m.f1, nvm->f0);
      }
      break;
    default: have = false; errors |= kErrF1Mode;
  }
  if (have) changed |= Accept(v, R.f1Lo, R.f1Hi, kErrF1Range, &set.M[0].f[0]);
  have = true;
  switch (md.q1) {
    case 0: have = false; break;
    case 1: v = il ? Quadratic(m.q1il, nvm->Q) : nvm->Q; break;
    case 2:
      have = il && ilPlausible;
      v = ilQ;
      if (!il) errors |= kErrQMode;
      break;
    case 3: v = Linear(m.q1, nvm->Q); break;
    default: have = false; errors |= kErrQMode;
  }
  if (have) changed |= Accept(v, R.q1Lo, R.q1Hi, kErrQ1Range, &set.M[0].Q[0]);
  have = true;
  switch (md.f2) {
    case 0: have = false; break;
    case 1: v = nvm->f2; break;
    case 2: v = Linear(m.f2w2, nvm->f2); break;
    case 4: v = Linear(m.f2w4, nvm->f3); break;
    default: have = false; errors |= kErrF2Mode;
  }
  if (have) changed |= Accept(v, R.f2Lo, R.f2Hi, kErrF2Range, &set.M[0].f[1]);
  have = true;
  switch (md.q2) {
    case 0: have = false; break;
    case 1: v = nvm->Q2; break;
    case 3: v = Linear(m.q2w3, nvm->Q2); break;
    case 5: v = Linear(m.q2w5, nvm->Q3); break;
    case 6: v = std::pow(10.0f, m.q2pow[0]) * std::pow(set.M[0].f[1], m.q2pow[1]); break;
    default: have = false; errors |= kErrQ2Mode;
  }
  if (have) changed |= Accept(v, R.q2Lo, R.q2Hi, kErrQ2Range, &set.M[0].Q[1]);
  have = true;
  switch (md.qWo) {
    case 0: have = false; break;
    case 1: v = nvm->Q; break;
    case 3: v = Linear(m.q1, nvm->Q); break;
    default: have = false; errors |= kErrQMode;
  }
  if (have) changed |= Accept(v, R.q1Lo, R.q1Hi, kErrQ1Range, &set.M2.Q[0]);
  if (changed) {
    computeControllerMatrices();
    updated = true;
  }
}

void COisControllerLoad::setSafeStateParams(sControllerSafeModeParams p) {
  if (p.decay >= 0 && p.decay <= 1) {
    safe.decay = p.decay;
  } else {
    errors |= kErrDecay;
  }
  safe.mode = p.mode;
  safe.target = p.target;
  safe.park = p.park;
  if (clampToMeasured && std::fabs(float(p.target) - filtered) > 20) safe.target = int32_t(filtered);
  safeStart = lastCommand;
  safeParams = true;
}

float COisControllerLoad::safeState() {
  if (!safeParams) {
    errors |= kErrNoSafeParams;
    return 0;
  }
  float const park = float(safe.park), target = float(safe.target), decay = safe.decay;
  if (state != kSafe) {
    state = kSafe;
    errors |= kErrSafeEntered;
    zs[0] = bs[0] * (park - target);
    zs[1] = bs[1] * (park - target);
    safePosition = target;
    lastCommand = safeStart;
  }
  float u = lastCommand;
  if (std::fabs(u) <= 0.001f) {
    u = 0;
    safePosition = park;
  } else if (safe.mode == 1) {
    float const step = safeStart * (1 - decay);
    float const nu = u - step;
    safePosition += (1 - decay) * (park - target);
    if ((nu > 0) != (u > 0) || nu == 0) {
      u = 0;
      safePosition = park;
    } else {
      u = nu;
    }
  } else if (safe.mode != 0) {
    u *= decay;
  } else {
    u *= decay;
    safePosition = decay * (safePosition - park) + park;
  }
  float const zin = safePosition - target;
  safeEstimate = cs[0] * zs[0] + cs[1] * zs[1] + target;
  float const n0 = as[0][0] * zs[0] + as[0][1] * zs[1] + bs[0] * zin;
  float const n1 = as[1][0] * zs[0] + as[1][1] * zs[1] + bs[1] * zin;
  zs[0] = n0, zs[1] = n1;
  lastCommand = u;
  return u;
}

void COisControllerLoad::setEsdRecoveryModeParmas(int start, int end) {
  rampPos = start;
  rampEnd = end;
  state = kRamp;
}

void COisControllerLoad::esFilterReset() {
  energyA = energyB = 0;
  samples = 0;
  crossLow = crossHigh = crossWideLow = crossWideHigh = 0;
}

void COisControllerLoad::esFilterClearStatesAndReset() {
  esFilterReset();
  ResetBiquadFilter(&esA);
  ResetBiquadFilter(&esB);
  ResetBiquadFilter(&esC);
  haveLastC = false;
  lastC = 0;
}

int COisControllerLoad::esFilterUpdateAndCheck(float av, float bv, float cv, sOisEsDetectorParams const* p, float low,
                                               float high, bool counting) {
  if (!p) return 0;
  sBiquadCoeff hp{p->hp[0], p->hp[1], p->hp[2], p->hp[3], p->hp[4]};
  sBiquadCoeff lp{p->lp[0], p->lp[1], p->lp[2], p->lp[3], p->lp[4]};
  Load(&esA, hp);
  Load(&esB, hp);
  Load(&esC, lp);
  float const ya = CalculateBiquadFilter(av / 256, &esA);
  float const yb = CalculateBiquadFilter(bv / 256, &esB);
  float const c = CalculateBiquadFilter(cv, &esC);
  energyA += ya * ya;
  energyB += yb * yb;
  ++samples;
  int result = 0;
  if (p->state == 3) {
    if (energyA > float(p->N3) * float(p->K1) || energyB > float(p->N3) * float(p->K2)) {
      result = 1;
      esFilterReset();
    }
  } else if (p->state == 2 || p->state == 5) {
    float const N = float(p->N);
    if (energyA > N * float(p->K1) || energyB > N * float(p->K2)) {
      result = 1;
      esFilterReset();
    } else if (counting) {
      if (haveLastC) {
        float const m = float(p->crossMargin);
        auto crossed = [&](float edge) { return (lastC < edge) != (c < edge); };
        if (crossed(low)) ++crossLow;
        if (crossed(high)) ++crossHigh;
        if (crossed(low - m)) ++crossWideLow;
        if (crossed(high + m)) ++crossWideHigh;
      }
      uint32_t const lim = p->countLimit;
      if (energyB > N * float(p->K3)) {
        if (energyB > float(p->R1) * energyA && (crossLow >= lim || crossHigh >= lim)) {
          result = crossLow >= crossHigh ? 4 : 5;
        } else if (energyB > float(p->R2) * energyA && (crossWideLow >= lim || crossWideHigh >= lim)) {
          result = crossWideLow >= crossWideHigh ? 2 : 3;
        }
      }
    }
  }
  lastC = c;
  haveLastC = true;
  return result;
}
