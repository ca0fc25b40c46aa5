/*
 * Builds and steps the discrete position-control laws that ApsControllerCreate hands out by id.
 * The feedback laws all run through one state-space step: the fixed ones load constant matrices,
 * the scheduled ones have theirs rebuilt from a measured resonance by setF0. Two families can also
 * run a shared architecture step, which wraps that feedback with a pre-filtered target, an
 * inverse-plant feed-forward and a disturbance observer, and one law is feed-forward only. The
 * inverse filters are made from the pre-filter and low-pass models held at that moment, so those
 * models have to be set before the plant data arrive.
 */
#include "camera/aps_controllers.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"

// A noexcept operator new may return null; the new-expression then yields null and skips the
// constructor. For classes that inherit this operator, a null from ApsControllerCreate can
// therefore mean a full heap as well as an unknown id.
void* CApsController::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void CApsController::operator delete(void* p) noexcept { _yombleFree(p); }

// --- State-space core ------------------------------------------------------------

template <int N, int I>
float ApsStateSpace<N, I>::Step(float const* in) {
  // The output is taken from the states before this sample's update, so an input reaches y at once
  // only through D. The new states are gathered in a separate zeroed buffer because the kernel
  // adds to its target and because each row of A needs all the old states; updating x in place
  // would mix old and new values.
  for (int i = 0; i < I; ++i) u[i] = in[i];
  y = blaslite_dot<N>(C, x) + blaslite_dot<I>(D, u);
  float next[N] = {};
  blaslite_matrix_vector_mul_add<N, N>(BlasliteNoTrans, A, x, next);
  blaslite_matrix_vector_mul_add<N, I>(BlasliteNoTrans, B, u, next);
  for (int i = 0; i < N; ++i) x[i] = next[i];
  return y;
}

// Clears the signals and leaves A, B, C and D alone, so a controller can be reset without being
// designed again.
template <int N, int I>
void ApsStateSpace<N, I>::Clear() {
  for (float& v : x) v = 0;
  for (float& v : u) v = 0;
  y = 0;
}

// Turns matrices written row by row into the column storage the kernels read. With N = 4, a[0][1]
// goes to A[4], a[1][0] to A[1] and b[2][1] to B[6]. C and D are not touched, so the caller has to
// set them itself.
template <int N, int I>
void ApsStateSpace<N, I>::Rows(float const (&a)[N][N], float const (&b)[N][I]) {
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) A[i + j * N] = a[i][j];
    for (int j = 0; j < I; ++j) B[i + j * N] = b[i][j];
  }
}

// The template bodies live in this source file, so other sources can link only the sizes listed
// here. A law with a new number of states or inputs needs its own line.
template struct ApsStateSpace<3, 2>;
template struct ApsStateSpace<4, 2>;
template struct ApsStateSpace<4, 3>;
template struct ApsStateSpace<6, 2>;
template struct ApsStateSpace<7, 2>;
template struct ApsStateSpace<8, 2>;

template <int N>
float CApsFixedController<N>::run(float target, float measured) {
  float const in[2] = {target, measured};
  return ss.Step(in);
}

template class CApsFixedController<4>;
template class CApsFixedController<6>;
template class CApsFixedController<7>;
template class CApsFixedController<8>;

namespace {

// Copies the design into the state-space record. c is a reference to an array, so sizeof c covers
// all N floats; as a pointer parameter it would give the size of a pointer. The states are not
// cleared here.
template <int N>
void Load(ApsStateSpace<N, 2>* ss, float const (&a)[N][N], float const (&b)[N][2], float const (&c)[N], float d0,
          float d1) {
  ss->Rows(a, b);
  std::memcpy(ss->C, c, sizeof c);
  ss->D[0] = d0;
  ss->D[1] = d1;
}

// The 4-state core of the compensators tuned for the mid-range plant: a
// position and velocity observer, the previous command, the integral of
// the tracking error at 1 ms.
constexpr float kCoreObserver[2][4] = {{0.7333442f, 0.00094991003f, 0.10797726f, 0},
                                       {-188.95549f, 0.86516476f, 210.94191f, 0}};
// The target column is zero: the observer corrects itself with the measured position alone, and
// the target enters the law through the integral row.
constexpr float kCoreInput[2][2] = {{0, 0.15867856f}, {0, -21.986433f}};

// The 8-state compensators: the core followed by two second-order notch
// sections (states 4-5 and 6-7) driven from the core's position estimate.
template <int N>
void CoreWithNotches(float (&a)[N][N], float (&b)[N][2], float const (&c)[N], float n1, float n1c, float n2,
                     float n2c) {
  // Only the non-zero entries are written, here and below, so the caller must pass a and b zeroed.
  // The observer fills columns 0 to 3 of its two rows, which leaves the notch states without
  // influence on the position estimate.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 4; ++j) a[i][j] = kCoreObserver[i][j];
    b[i][0] = kCoreInput[i][0];
    b[i][1] = kCoreInput[i][1];
  }
  for (int j = 0; j < N; ++j) a[2][j] = c[j];  // x2 holds the last output
  a[3][3] = 1;
  // The integral grows by 0.001 (target - measured) each sample, so an error of 1 held for 1000
  // samples adds 1. The 1 on the diagonal keeps the sum without decay.
  b[3][0] = 0.001f;
  b[3][1] = -0.001f;
  // Each section is the block [n, 1; nc, n], whose poles are n +/- sqrt(nc), a conjugate pair for
  // negative nc. With 0.52284616 and -0.42122796 they are 0.523 +/- 0.649i: a radius of about
  // 0.83, so the section decays, and an angle of about 51 degrees per sample, or 142 Hz at 1 ms.
  a[4][4] = a[5][5] = n1;
  a[4][5] = 1;
  a[5][4] = n1c;
  a[6][6] = a[7][7] = n2;
  a[6][7] = 1;
  a[7][6] = n2c;
  a[4][0] = a[6][0] = 0.01f;
}

}  // namespace

// The integral has weight 0 in c and acts on the command through row 0 instead, whose column 3
// carries the same 0.10797726 as the previous command's column.
CApsControllerPositionStabilizationv01::CApsControllerPositionStabilizationv01() {
  // The 7-state design: the observer block (rows 0-1), the previous
  // command (row 2 = C, B row = D), the error integral (row 3) and three
  // first-order filter states of the measured position.
  static constexpr float c[7] = {0.90163189f, -0.00068459002f, -1, 0, 3.7460406f, 35.701859f, -0.00205378f};
  float const a[7][7] = {
      {-1.04796f, 0.00094991003f, 0.10797726f, 0.10797726f, -2.3797557f, -22.680401f, 0},
      {-600.0f, 0.3f, 200.0f, 0, 0, 0, 0},
      {c[0], c[1], c[2], c[3], c[4], c[5], c[6]},
      {0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0.5f, 0, 0},
      {0, 0, 0, 0, 0, 0.6f, 0},
      {0, 0, 0, 0, 0, 0, 0.7f},
  };
  // Row 2 repeats the two D values passed to Load, just as row 2 of a repeats c. Only then does
  // state 2 equal the whole last output, direct term included; a change to C or D has to be made
  // in both places.
  float const b[7][2] = {{0, 0.15867856f}, {0, -21.986433f}, {0.029968331f, 0}, {0.001f, -0.001f},
                         {0, 0.01f},       {0, 0.01f},       {0, 0.01f}};
  Load(&ss, a, b, c, 0.029968331f, 0);
}

CApsControllerPositionStabilizationv03::CApsControllerPositionStabilizationv03() {
  static constexpr float c[6] = {-0.0056166002f, -0.0040356f, -0.80801028f, 3.7698026f, -4.4360189f, 23.769226f};
  float const a[6][6] = {
      {kCoreObserver[0][0], kCoreObserver[0][1], kCoreObserver[0][2], 0, 0, 0},
      {kCoreObserver[1][0], kCoreObserver[1][1], kCoreObserver[1][2], 0, 0, 0},
      {c[0], c[1], c[2], c[3], c[4], c[5]},
      {0, 0, 0, 1, 0, 0},
      {0, 0, 0, 0, 0.5f, 0},
      {0, 0, 0, 0, 0, 0.6f},
  };
  // Here the measured position also has a direct term, so row 2 holds both D values. Rows 4 and 5
  // are first-order low-passes of the measured position that settle at 0.01 / (1 - 0.5) = 0.02 and
  // 0.01 / (1 - 0.6) = 0.025 of it.
  float const b[6][2] = {{0, 0.15867856f},          {0, -21.986433f},  {0.93697208f, -0.19015381f},
                         {0.001f, -0.001f}, {0, 0.01f}, {0, 0.01f}};
  Load(&ss, a, b, c, 0.93697208f, -0.19015381f);
}

// The bare four-state core with D = 0: a new target first changes the integral and reaches the
// command one sample later. An error of 1 then moves the command by 0.001 * 634.46, about 0.63,
// per sample.
CApsControllerPositionStabilizationv04::CApsControllerPositionStabilizationv04() {
  static constexpr float c[4] = {-2.3747482f, -0.0083862497f, -1.6282707f, 634.46466f};
  float const a[4][4] = {{0.7333442f, 0.00094991003f, 0.10797726f, 0},
                         {-188.95549f, 0.86516476f, 210.94191f, 0},
                         {c[0], c[1], c[2], c[3]},
                         {0, 0, 0, 1}};
  float const b[4][2] = {{0, 0.15867856f}, {0, -21.986433f}, {0, 0}, {0.001f, -0.001f}};
  Load(&ss, a, b, c, 0, 0);
}

// The same structure as the four-state core, but with observer and input numbers of its own, so a
// change to kCoreObserver or kCoreInput does not reach this law.
CApsControllerPositionStabilizationHighFreq::CApsControllerPositionStabilizationHighFreq() {
  static constexpr float c[4] = {-2.1436517f, -0.0067787599f, -1.6851569f, 810.849f};
  float const a[4][4] = {{0.51369965f, 0.00093803002f, 0.13778943f, 0},
                         {-233.23552f, 0.83215225f, 267.55466f, 0},
                         {c[0], c[1], c[2], c[3]},
                         {0, 0, 0, 1}};
  float const b[4][2] = {{0, 0.34851095f}, {0, -34.319145f}, {0, 0}, {0.001f, -0.001f}};
  Load(&ss, a, b, c, 0, 0);
}

CApsControllerPositionStabilization75HzNotch145_160::CApsControllerPositionStabilization75HzNotch145_160() {
  static constexpr float c[8] = {-0.031781752f, -0.0042856201f, -0.94788045f, 194.8136f,
                                 0.3535679f,    0.088170998f,   0.087862372f, -0.38541684f};
  // The zero initialisers are required, because CoreWithNotches writes only some of the entries.
  float a[8][8] = {}, b[8][2] = {};
  CoreWithNotches(a, b, c, 0.52284616f, -0.42122796f, 0.46905243f, -0.51962894f);
  Load(&ss, a, b, c, 0, 0);
}

// The eight states for a start value of 1, in the state order of the core and its two notch
// sections; init multiplies them by the actual value.
float const CApsControllerPositionStabilization85HzNotch150_190::kInitialState[8] = {
    0.99996042f, -0.011521918f, 0.99995875f, 0.0092393346f, 0.7128526f, 0.35679993f, 0.65131038f, 0.44403726f};

CApsControllerPositionStabilization85HzNotch150_190::CApsControllerPositionStabilization85HzNotch150_190() {
  static constexpr float c[8] = {-0.0305f, -0.0041f, -0.94f, 190.0f, 0.34f, 0.085f, 0.085f, -0.37f};
  float a[8][8] = {}, b[8][2] = {};
  CoreWithNotches(a, b, c, 0.5f, -0.45f, 0.44f, -0.55f);
  Load(&ss, a, b, c, 0, 0);
}

// The offset is taken off the returned value only. State 2 and ss.y keep the command without it,
// so the law's own feedback of its last output is not disturbed.
float CApsControllerPositionStabilization85HzNotch150_190::run(float target, float measured) {
  return CApsFixedController<8>::run(target, measured) - offset;
}

void CApsControllerPositionStabilization85HzNotch150_190::reset() {
  ss.Clear();
  offset = 0;
}

// Presets the states for a start at v instead of at zero, and stores the position estimate's share
// of the first output as the offset. For v = 100, x[0] is 99.996 and the offset -0.0305 * 99.996,
// about -3.05, so run returns 3.05 more than the bare law. It overwrites every state, so reset
// must not come after it.
void CApsControllerPositionStabilization85HzNotch150_190::init(float v) {
  for (int i = 0; i < 8; ++i) ss.x[i] = kInitialState[i] * v;
  offset = ss.C[0] * ss.x[0];
}

// --- Scheduled observers -------------------------------------------------------

void ApsScheduledObserverDesign(float f, float Q, float sag, sApsScheduleRow const* rows, int n,
                                ApsStateSpace<4, 3>* ss) {
  // A resonance that is not a number (an erased calibration) would make
  // every command one: the law keeps the design it has.
  if (!std::isfinite(f)) return;
  // Q has to be above 0.5: the formulas below are for an underdamped resonance, and zeta of 1 or
  // more would give a zero divisor or the root of a negative number. A Q of 0.6 gives zeta =
  // 0.833.
  float const w = 6.28318f * f, zeta = 0.5f / Q, T = 0.001f;
  // Only the gain lookup is held inside the table; the plant model goes on using the unlimited f.
  // With a table from 55 to 95, f = 120 takes the gains for 94.9 but the plant matrices for 120.
  float fs = f;
  if (fs <= rows[0].bp) fs = static_cast<float>(static_cast<double>(rows[0].bp) + 0.1);
  if (fs >= rows[n - 1].bp) fs = static_cast<float>(static_cast<double>(rows[n - 1].bp) - 0.1);
  // W1 and W are the same factor, sqrt(1 - zeta^2), computed in two ways, so S1 and S2 can differ
  // in the last bits. Merging them could shift phi12 slightly against the other entries.
  float const W1 = std::sqrt(1.0f - zeta * zeta);
  float const W = std::sqrt((zeta + 1.0f) * (1.0f - zeta));
  float const S1 = std::sin(w * T * W1), S2 = std::sin(w * T * W), Cc = std::cos(w * T * W);
  float const E = std::exp(-zeta * w * T);
  // At a resonance of 0 the two terms divided by w take their limits
  // (sin(w T W) / (w W) tends to T, w sin(w T W) to 0) instead of 0 / 0.
  float const phi11 = E * (zeta * S2 + W * Cc) / W, phi12 = w != 0 ? E * S1 / (w * W1) : T;
  float const phi21 = -w * S2 * E / W, phi22 = E * (W * Cc - zeta * S2) / W;
  // The input column of the held resonator with unit gain at rest: gamma1 equals 1 - phi11 and
  // gamma2 equals -phi21, so a constant command u settles at position u and velocity 0.
  float const gamma1 = (W - E * (zeta * S2 + W * Cc)) / W, gamma2 = w != 0 ? w * w * S2 * E / (w * W) : 0.0f;
  // The schedule row pair around fs (fs lies strictly inside the table).
  int i = 0;
  // Finds the first row whose breakpoint lies above fs. For breakpoints 55, 60, 65 and so on, fs =
  // 72 gives i = 4, hence lo = 3 (70) and hi = 4 (75).
  if (fs >= rows[0].bp) {
    i = n;
    for (int k = 1; k < n; ++k)
      if (fs < rows[k].bp) {
        i = k;
        break;
      }
  }
  // Outside the table both indices fall on the same end row, and its gains are then used as they
  // stand: no extrapolation, and no division by a zero breakpoint distance.
  int const lo = i > 0 ? i - 1 : 0, hi = i < n - 1 ? i : n - 1;
  float K[4], L[2];
  if (hi == lo) {
    for (int k = 0; k < 4; ++k) K[k] = rows[lo].k[k];
    L[0] = rows[lo].l[0], L[1] = rows[lo].l[1];
  } else {
    // For fs = 72 between 70 and 75, t is 0.4. In the TALMIK table that makes K[0] = 0.6 * -0.6016
    // + 0.4 * -0.2751, about -0.471.
    float const t = (fs - rows[lo].bp) / (rows[hi].bp - rows[lo].bp);
    for (int k = 0; k < 4; ++k) K[k] = (1 - t) * rows[lo].k[k] + t * rows[hi].k[k];
    for (int k = 0; k < 2; ++k) L[k] = (1 - t) * rows[lo].l[k] + t * rows[hi].l[k];
  }
  // Rows 0 and 1 predict position and velocity from the last estimate and the previous command
  // (column 2), then correct by L times (measured - estimate). That is why L is subtracted in
  // column 0 here and added in the measured column of b. Row 2 equals C, and D is zero, so state 2
  // is the last output.
  float const a[4][4] = {{phi11 - L[0], phi12, gamma1, 0},
                         {phi21 - L[1], phi22, gamma2, 0},
                         {K[0], K[1], K[2], K[3]},
                         {0, 0, 0, 1}};
  // The third input acts like an extra command of size sag times that input, passing through the
  // same gamma column as the real one. The sag is thus fixed into B at design time, and a new
  // value takes effect with the next design.
  float const b[4][3] = {{0, L[0], gamma1 * sag}, {0, L[1], gamma2 * sag}, {0, 0, 0}, {0.001f, -0.001f, 0}};
  // Only the matrices are replaced. The states carry over, so a redesign between samples keeps the
  // position estimate, the previous command and the integral.
  ss->Rows(a, b);
  for (int k = 0; k < 4; ++k) ss->C[k] = K[k];
  for (float& d : ss->D) d = 0;
}

namespace {

// A biquad filter from a coefficient record, its history cleared.
void SetBiquad(sBiquadFilter* f, float b0, float b1, float b2, float a1, float a2) {
  *f = sBiquadFilter{b0, b1, b2, a1, a2, 0, 0, 0, 0};
}
// The histories x1 to y3 stay as they are, so new plant data do not restart a running filter.
void CopyCoeffs(sBicubeFilter* f, sBicubeCoeff const& c) {
  f->b0 = c.b0, f->b1 = c.b1, f->b2 = c.b2, f->b3 = c.b3, f->a1 = c.a1, f->a2 = c.a2, f->a3 = c.a3;
}

// Stores the low-pass k (z + 1) / (z - p) twice: as a biquad, and as a pole-zero model with an
// extra pole and zero at 0 that cancel. Its gain at rest is 2k / (1 - p), so 0.09906318 with
// 0.8018736 gives 1.
void QFilterModel(float k, float p, sBiquadPoles* m, sBiquadFilter* f) {
  m->K = k;
  m->zero[0] = CComplex(-1, 0), m->zero[1] = CComplex(0, 0);
  m->pole[0] = CComplex(p, 0), m->pole[1] = CComplex(0, 0);
  SetBiquad(f, k, k, 0, p, 0);
}

// Realises K (z - zero[0]) / ((z - pole[0]) (z - pole[1])). With b0 = 0 the output depends on
// earlier inputs only, and zero[1] is left out. The poles must be real or a conjugate pair, since
// only the real parts of their sum and product are kept. The filter's history is cleared.
void PrefilterFrom(sBiquadPoles const& P, sBiquadFilter* f) {
  double const K = P.K;
  SetBiquad(f, 0, static_cast<float>(K), static_cast<float>(-K * P.zero[0].GetReal()),
            static_cast<float>((P.pole[0] + P.pole[1]).GetReal()), static_cast<float>(-(P.pole[0] * P.pole[1]).GetReal()));
}

// Both path flags from an architecture: 1 observer, 2, 4, 5 feed-forward,
// 3 both; 0 and 6-15 neither.
void ArchFlags(uint32_t arch, bool* dob, bool* ffwd) {
  *dob = arch == 1 || arch == 3;
  *ffwd = arch == 2 || arch == 3 || arch == 4 || arch == 5;
}

// Puts the newest value at index 0. The loop runs from the oldest end downwards; in the other
// direction the first value would be copied over the whole history.
template <int K>
void Shift(float (&h)[K], float v) {
  for (int i = K - 1; i > 0; --i) h[i] = h[i - 1];
  h[0] = v;
}

// The architectures' common sample: 0, 1 and 6-15 the feedback law on
// the target; 2 and 3 the feedback law on the delayed pre-filtered target
// that `forward` returns with the feed-forward command; 4 the same without
// feedback; 5 the target itself as feed-forward. With the observer, the
// disturbance is the observer's plant inverse of the measured position
// less the low-passed total command of two samples before.
template <class Feedback, class Forward, class Observe>
float ArchitectureStep(uint32_t arch, bool dob, float target, float measured, float* feedForward,
                       sLpf1Tustin* commandLpf, float (&commands)[3], float* disturbance, Feedback feedback,
                       Forward forward, Observe observe) {
  float y = 0, f = 0;
  switch (arch) {
    case 2:
    case 3:
    case 4: {
      // The forward step runs before the feedback, which needs the delayed target it returns.
      // Architecture 4 also runs it, for its feed-forward command, but leaves the feedback states
      // unstepped and y at 0.
      float const delayed = forward(target, &f);
      if (arch != 4) y = feedback(delayed, measured);
      break;
    }
    case 5:
      f = target;
      break;
    default:
      y = feedback(target, measured);
      break;
  }
  if (dob) {
    float const c = y + f;
    float const q = observe(measured);
    // This sample's command is pushed first, so commands[0] is the current one and commands[2] the
    // one from two samples ago. The low-pass has its own history and has to run exactly once per
    // sample.
    Shift(commands, CalculateLpf1Tustin(c, commandLpf));
    float const d = q - commands[2];
    y -= d;
    *disturbance = d;
  }
  *feedForward = f;
  // The feedback part, less the disturbance, is the return value, and the feed-forward goes out
  // separately through feedForward. Under architectures 4 and 5 the return value is 0 and the
  // whole command is in feedForward.
  return y;
}

}  // namespace

sApsScheduleRow const CApsControllerPositionStabilizationTALMIK::kSchedule[kRows] = {
    {55, {-2.2318776f, -0.012009682f, -1.3139722f, 481.29987f}, {0.12605762f, -6.8476052f}},
    {60, {-1.5436046f, -0.0097890887f, -1.291034f, 406.17126f}, {0.13579646f, -9.7148275f}},
    {65, {-1.014635f, -0.0080650896f, -1.2663618f, 347.68863f}, {0.14510858f, -13.199382f}},
    {70, {-0.60160768f, -0.0067009907f, -1.2399844f, 301.27444f}, {0.15396632f, -17.345535f}},
    {75, {-0.27509743f, -0.0056041176f, -1.2119318f, 263.82339f}, {0.16234356f, -22.19364f}},
    {80, {-0.014561436f, -0.0047098398f, -1.1822358f, 233.16878f}, {0.17021565f, -27.780016f}},
    {85, {0.19469853f, -0.003971972f, -1.1509299f, 207.76141f}, {0.17755955f, -34.136818f}},
    {90, {0.36342758f, -0.003356802f, -1.118049f, 186.46989f}, {0.18435378f, -41.291954f}},
    {95, {0.49963191f, -0.0028392551f, -1.08363f, 168.45235f}, {0.19057852f, -49.268982f}},
};

CApsControllerPositionStabilizationTALMIK::CApsControllerPositionStabilizationTALMIK() {
  setFFWDLPF(80, 0.9f);
  // dobLpf and the model set by setDOBLPF must hold the same k and p. The disturbance is the
  // difference between a path with the model built in and the command passed through dobLpf, so
  // unequal filters would show a disturbance where there is none.
  dobLpf = sLpf1Tustin{0.19812636f, 0.8018736f, 0, 0};
  setDOBLPF(0.19812636f, 0.8018736f);
  CApsControllerPositionStabilizationTALMIK::reset();
}

// The third input is held at 0, so the sag column of B adds nothing in this law.
float CApsControllerPositionStabilizationTALMIK::run(float target, float measured) {
  float const in[3] = {target, measured, 0};
  return ss.Step(in);
}

float CApsControllerPositionStabilizationTALMIK::run(float target, float measured, float* feedForward) {
  return ArchitectureStep(
      arch, dob, target, measured, feedForward, &dobLpf, commands, &disturbance,
      [this](float t, float m) { return run(t, m); },
      [this](float t, float* f) {
        // Read before the shift, this is the pre-filtered target of one sample earlier. The
        // feed-forward filter takes the raw target t, because the pre-filter is already part of
        // its coefficients.
        float const previous = targets[0];
        Shift(targets, CalculateBiquadFilter(t, &prefilter));
        *f = CalculateBicubeFilter(t, &ffwdFilter);
        return previous;
      },
      [this](float m) { return CalculateBicubeFilter(m, &dobFilter); });
}

void CApsControllerPositionStabilizationTALMIK::reset() {
  ss.Clear();
  ResetBiquadFilter(&prefilter);
  ResetBicubeFilter(&ffwdFilter);
  ResetBicubeFilter(&dobFilter);
  ResetDOBLPFFilter(&dobLpf);
  for (float& v : targets) v = 0;
  for (float& v : commands) v = 0;
  disturbance = 0;
}

// Uses the sag stored at this moment, so setGravitySag has to come first for a new sag to count.
void CApsControllerPositionStabilizationTALMIK::setF0(float f0) {
  ApsScheduledObserverDesign(f0, Q, sag, kSchedule, kRows, &ss);
}

// Keeps the magnitude only. A value of 0 or one that is not a number fails the comparison and
// leaves the earlier sag in place.
void CApsControllerPositionStabilizationTALMIK::setGravitySag(float v) {
  if (std::fabs(v) > 0) sag = std::fabs(v);
}

// Clears the pre-filter's history and replaces its model, but does not rebuild ffwdFilter; that
// happens in the next setNVMParameters.
void CApsControllerPositionStabilizationTALMIK::setFFWDLPF(float fc, float zeta) {
  GetPlantRootsZOH(fc, 0.5f / zeta, T, &prefilterModel);
  PrefilterFrom(prefilterModel, &prefilter);
}

void CApsControllerPositionStabilizationTALMIK::setDOBLPF(float k, float p) { QFilterModel(k, p, &qfilterModel, &qfilter); }

// Describes plant / lpf as one cubic and lets the inverse design turn it into lpf / plant. The
// low-pass poles become zeros of the quotient and its first zero a pole. A bare inverse of the
// plant's two poles over one zero would need a future input; the low-pass supplies the missing
// poles, its pole at 0 in the qfilterModel case costing one sample of delay.
void CApsControllerPositionStabilizationTALMIK::updateCombinedPlantLPF(sBiquadPoles const& plant, sBiquadPoles const& lpf,
                                                                       sBicubeFilter* out) {
  if (!out) return;
  sBicubePoles c{};
  c.K = plant.K / lpf.K;
  c.zero[0] = lpf.pole[0], c.zero[1] = lpf.pole[1], c.zero[2] = plant.zero[0];
  c.pole[0] = lpf.zero[0], c.pole[1] = plant.pole[0], c.pole[2] = plant.pole[1];
  sBicubeCoeff k{};
  GetInvCubicFilterCoeffs(c, &k);
  CopyCoeffs(out, k);
}

// Both inverses come from the same sampled plant, once with the pre-filter for the feed-forward
// and once with the observer's low-pass. Both models must be set before this call.
void CApsControllerPositionStabilizationTALMIK::setNVMParameters(CNVMAPSControllerParam* rec) {
  if (!rec) return;
  sBiquadPoles P{};
  GetPlantRootsZOH(rec->f0, rec->Q, T, &P);
  updateCombinedPlantLPF(P, prefilterModel, &ffwdFilter);
  updateCombinedPlantLPF(P, qfilterModel, &dobFilter);
}

// Only the low four bits count, so 17 selects architecture 1.
void CApsControllerPositionStabilizationTALMIK::setControlArch(APSControlArchTypes a) {
  arch = a & 15u;
  ArchFlags(arch, &dob, &ffwd);
}

// --- WOBREY ----------------------------------------------------------------------

CApsControllerPositionStabilizationWOBREY::CApsControllerPositionStabilizationWOBREY(Variant const& v) : variant(v) {
  // A scheduled variant brings gains but no matrices, so setF0 has to run before its law can act;
  // a fixed variant is complete after this constructor.
  sag = v.sag;
  ss.Rows(v.A, v.B);
  std::memcpy(ss.C, v.C, sizeof ss.C);
  ss.Clear();
}

// Gravity enters as the third input and is weighted by the third column of B. That column is zero
// in the fixed variants 14 to 16, so gravity does not change their command.
float CApsControllerPositionStabilizationWOBREY::run(float target, float measured) {
  float const in[3] = {target, measured, gravity * 256.0f};
  return ss.Step(in);
}

// A Q of 0 marks a variant without a schedule. Its loaded matrices must stay, and going on would
// divide by that Q.
void CApsControllerPositionStabilizationWOBREY::setF0(float f0) {
  if (variant.Q == 0) return;
  ApsScheduledObserverDesign(f0, variant.Q, sag, variant.rows, kRows, &ss);
}

void CApsControllerPositionStabilizationWOBREY::setGravitySag(float v) {
  if (std::fabs(v) > 0) sag = std::fabs(v);
}

void CApsControllerPositionStabilizationWOBREY::getInnerLoopParams(sInnerLoopParams* out) {
  if (out) *out = variant.innerLoop;
}

// --- YUSKAL ----------------------------------------------------------------------

CApsControllerPositionStabilizationYUSKAL::CApsControllerPositionStabilizationYUSKAL(Variant const& v) : variant(v) {
  setFFWDLPF(70, 0.9f);
  // lpfA smooths the observer's lead terms and lpfB the command history. Both need the k and p
  // given to setDOBLPF, so that every path into the disturbance is filtered alike.
  lpfA = lpfB = sLpf1Tustin{0.09906318f, 0.8018736f, 0, 0};
  setDOBLPF(0.09906318f, 0.8018736f);
  // Until a plant model is set, the ratio of 1 lets getILGain return the inner-loop gain itself,
  // within its limits.
  model.gainRatio = 1;
  innerLoop = sInnerLoopParams{1, 6.0f, -0.5095f, {{0, {1, 0, 0, 0}}, {0, {1, 0, 0, 0}}}};
  ss.Rows(v.A, v.B);
  std::memcpy(ss.C, v.C, sizeof ss.C);
  std::memcpy(ss.D, v.D, sizeof ss.D);
  CApsControllerPositionStabilizationYUSKAL::reset();
}

float CApsControllerPositionStabilizationYUSKAL::run(float target, float measured) {
  float const in[2] = {target, measured};
  return ss.Step(in);
}

float CApsControllerPositionStabilizationYUSKAL::run(float target, float measured, float* feedForward) {
  return ArchitectureStep(
      arch, dob, target, measured, feedForward, &lpfB, commands, &disturbance,
      [this](float t, float m) { return run(t, m); },
      [this](float t, float* f) {
        float const p = CalculateBiquadFilter(t, &prefilter);
        // After the shift, targets[2] is the pre-filtered target of two samples ago, and that is
        // what the feedback follows. The leads take p rather than t because, unlike ffwdInverse,
        // they have no pre-filter built in.
        Shift(targets, p);
        *f = CalculateBicubeFilter(t, &ffwdInverse) + CalculateLeadFilter(p, &ffwdLead1) +
             CalculateLeadFilter(p, &ffwdLead2);
        return targets[2];
      },
      [this](float m) {
        // The two leads pass through lpfA, while dobInverse already contains the same low-pass.
        // Their sum is then comparable with the low-passed command it is set against.
        float const leads = CalculateLeadFilter(m, &dobLead1) + CalculateLeadFilter(m, &dobLead2);
        return CalculateBicubeFilter(m, &dobInverse) + CalculateLpf1Tustin(leads, &lpfA);
      });
}

void CApsControllerPositionStabilizationYUSKAL::reset() {
  ss.Clear();
  ResetBiquadFilter(&prefilter);
  ResetBicubeFilter(&ffwdInverse);
  ResetBicubeFilter(&dobInverse);
  ResetLeadFilter(&ffwdLead1);
  ResetLeadFilter(&ffwdLead2);
  ResetLeadFilter(&dobLead1);
  ResetLeadFilter(&dobLead2);
  ResetDOBLPFFilter(&lpfA);
  ResetDOBLPFFilter(&lpfB);
  for (float& v : targets) v = 0;
  for (float& v : commands) v = 0;
  disturbance = 0;
  // Returns the pre-filter to 70 and lastZ to -200, so that the next setZTarget measures its step
  // from -200: a target of 100 counts as a move of 300. The architecture, the plant model and the
  // inverse coefficients survive a reset.
  cutoff = 70;
  setFFWDLPF(70, 0.9f);
  lastZ = -200;
}

void CApsControllerPositionStabilizationYUSKAL::getInnerLoopParams(sInnerLoopParams* out) {
  if (out) *out = innerLoop;
}

float CApsControllerPositionStabilizationYUSKAL::ScheduledGain(float q) const {
  Variant const& v = variant;
  float g;
  // An empty range gives the middle gain and avoids dividing by zero. Otherwise the gain is linear
  // between the limits: with qLo 0.6, qHi 1.0, gLo 5.25 and gHi 6.5, q = 0.8 gives 5.875. A q that
  // is not a number fails both comparisons, reaches the last branch and is caught by ClampGain.
  if (v.qHi <= v.qLo)
    g = v.gMid;
  else if (q < v.qLo)
    g = v.gLo;
  else if (q > v.qHi)
    g = v.gHi;
  else
    g = v.gLo + (v.gHi - v.gLo) * (q - v.qLo) / (v.qHi - v.qLo);
  return ClampGain(g);
}

float CApsControllerPositionStabilizationYUSKAL::ClampGain(float g) const {
  // A gain that is not a number (an erased calibration's quality factor
  // or plant model) takes the low end: the actuator is never handed NaN.
  if (!(g >= variant.gLo)) return variant.gLo;
  return g > variant.gHi ? variant.gHi : g;
}

// Sets the inner-loop gain that Design uses for the closed-loop poles, so it belongs before
// setPlantModel or updatePlantModel. Filters already designed do not change.
void CApsControllerPositionStabilizationYUSKAL::setNVMParameters(CNVMAPSControllerParam* rec) {
  if (rec) innerLoop.gain = ScheduledGain(rec->Q);
}

// The argument is ignored. The ratio comes from the last plant model and the product is limited
// again, since a ratio other than 1 can push a gain out of its range.
float CApsControllerPositionStabilizationYUSKAL::getILGain(float) {
  return ClampGain(model.gainRatio * innerLoop.gain);
}

void CApsControllerPositionStabilizationYUSKAL::setControlArch(APSControlArchTypes a) {
  arch = a & 15u;
  ArchFlags(arch, &dob, &ffwd);
  // The cutoff is compared first because setFFWDLPF clears the pre-filter's history; selecting
  // architecture 3 again at 150 leaves a running filter undisturbed.
  if (arch == 3 && cutoff != 150) {
    cutoff = 150;
    setFFWDLPF(150, 0.9f);
  }
}

// Derives the plant's three poles with the inner loop closed, then builds the inverses from them.
// Each inverse keeps the plant's first zero and puts the low-pass poles in the other two places.
// Since ffwdInverse takes prefilterModel as it is now, a later cutoff change reaches it only with
// the next design. zeta must not be 0.
void CApsControllerPositionStabilizationYUSKAL::Design(idolModel_t const* m, bool observerToo) {
  model = *m;
  sBicubePoles P{};
  GetPlantRootsWithInnerLoop(m->f0, 0.5f / m->zeta, innerLoop.pole, innerLoop.gain, T, &P);
  auto inverse = [&P](sBiquadPoles const& lpf, sBicubeFilter* out) {
    sBicubePoles c = P;
    c.zero[1] = lpf.pole[0];
    c.zero[2] = lpf.pole[1];
    c.K = P.K / lpf.K;
    sBicubeCoeff k{};
    GetInvCubicFilterCoeffs(c, &k);
    CopyCoeffs(out, k);
  };
  inverse(prefilterModel, &ffwdInverse);
  ffwdLead1.k = m->k1, ffwdLead1.p = m->p1;
  ffwdLead2.k = m->k2, ffwdLead2.p = m->p2;
  // updatePlantModel stops here, so the observer keeps the inverse and leads of the last
  // setPlantModel while the feed-forward follows the new model.
  if (!observerToo) return;
  inverse(qfilterModel, &dobInverse);
  dobLead1.k = m->k1, dobLead1.p = m->p1;
  dobLead2.k = m->k2, dobLead2.p = m->p2;
}

void CApsControllerPositionStabilizationYUSKAL::setPlantModel(idolModel_t* m) {
  if (m) Design(m, true);
}

void CApsControllerPositionStabilizationYUSKAL::updatePlantModel(idolModel_t* m) {
  if (m) Design(m, false);
}

void CApsControllerPositionStabilizationYUSKAL::setZTarget(float z) {
  // A move of more than 70 from the last target selects the slower pre-filter, anything else the
  // faster one. From 100, a target of 180 selects 70; giving 180 again is a move of 0 and selects
  // 150.
  float const next = std::fabs(z - lastZ) > 70 ? 70.0f : 150.0f;
  if (next != cutoff) {
    cutoff = next;
    setFFWDLPF(cutoff, 0.9f);
  }
  lastZ = z;
}

void CApsControllerPositionStabilizationYUSKAL::setFFWDLPF(float fc, float zeta) {
  GetPlantRoots(fc, 0.5f / zeta, T, &prefilterModel);
  PrefilterFrom(prefilterModel, &prefilter);
}

void CApsControllerPositionStabilizationYUSKAL::setDOBLPF(float k, float p) { QFilterModel(k, p, &qfilterModel, &qfilter); }

// --- IDOL ------------------------------------------------------------------------

CApsControllerIDOL::CApsControllerIDOL() {
  sStateSpace2nd m{};
  C2dReso2ndOrderModel(70, 0.9f, T, &m);
  // Turns the two-state model into its position transfer function: the trace of the matrix becomes
  // a1 and the negated determinant a2. The leading 0 is the one-sample delay of a held input.
  SetBiquad(&R, 0, m.b1, m.a12 * m.b2 - m.a22 * m.b1, m.a11 + m.a22, -(m.a11 * m.a22 - m.a12 * m.a21));
}

// Works without feedback: the second argument, the measured position, is ignored. The reference is
// smoothed by R, and the plant inverse and both leads act on that smoothed value.
float CApsControllerIDOL::run(float u, float) {
  float const r = CalculateBiquadFilter(u, &R);
  return CalculateBiquadFilter(r, &Pi) + CalculateLeadFilter(r, &L1) + CalculateLeadFilter(r, &L2);
}

void CApsControllerIDOL::reset() {
  ResetBiquadFilter(&R);
  ResetBiquadFilter(&Pi);
  ResetLeadFilter(&L1);
  ResetLeadFilter(&L2);
}

void CApsControllerIDOL::setPlantModel(idolModel_t* m) {
  if (!m) return;
  model = *m;
  sStateSpace2nd s{};
  C2dReso2ndOrderModel(m->f0, m->zeta, T, &s);
  // Pi swaps the model's numerator and denominator and drops its one-sample delay, so model and
  // inverse in series give a pure delay of one sample. The model's zero becomes the pole a1. s.b1
  // divides here, so the resonance has to be above 0.
  Pi.b0 = 1 / s.b1;
  Pi.b1 = -(s.a11 + s.a22) / s.b1;
  Pi.b2 = (s.a11 * s.a22 - s.a12 * s.a21) / s.b1;
  Pi.a1 = s.a22 - s.a12 * s.b2 / s.b1;
  Pi.a2 = 0;
  L1.k = m->k1, L1.p = m->p1;
  L2.k = m->k2, L2.p = m->p2;
}

// --- Variants by id --------------------------------------------------------------

namespace {

// A string literal cannot be a template argument, so the names are arrays with static storage. Ids
// 8 to 11 share one law and differ only in the name they report.
template <char const* kName>
class Talmik final : public CApsControllerPositionStabilizationTALMIK {
 public:
  char const* getName() const override { return kName; }
};

template <char const* kName>
class Wobrey final : public CApsControllerPositionStabilizationWOBREY {
 public:
  explicit Wobrey(Variant const& v) : CApsControllerPositionStabilizationWOBREY(v) {}
  char const* getName() const override { return kName; }
};

template <char const* kName>
class Yuskal final : public CApsControllerPositionStabilizationYUSKAL {
 public:
  explicit Yuskal(Variant const& v) : CApsControllerPositionStabilizationYUSKAL(v) {}
  char const* getName() const override { return kName; }
};

constexpr char kQW[] = "QW controller 01", kQF[] = "QF controller 01", kQB[] = "QB controller 01",
               kQG[] = "QG controller 01";
constexpr char kMTM[] = "Wobrey Controller: MTM", kALPS[] = "Wobrey Controller: ALPS",
               kALPSLowQ[] = "Wobrey Controller: ALPS Low Q", kC40[] = "Wobrey Controller ALPS+MTM: C4.0",
               kC41[] = "Wobrey Controller ALPS+MTM: C4.1 w/ inner-loop",
               kQFP[] = "Wobrey Controller QF-P: C4.1 w/ inner-loop";
constexpr char kQY[] = "Yuskal Controller QY w/ inner-loop", kQL[] = "Yuskal Controller QL w/ inner-loop";

sInnerLoopParams const kNoInnerLoop{0, 0, 0, {{0, {1, 0, 0, 0}}, {0, {1, 0, 0, 0}}}};
sInnerLoopParams const kWobreyInnerLoop{1, 3.7737999f, -0.5095f, {{0, {1, 0, 0, 0}}, {0, {1, 0, 0, 0}}}};

// A scheduled WOBREY variant: breakpoints 55-100 Hz in steps of 5, the
// rows between the first and the last taken on the straight line between
// them.
CApsControllerPositionStabilizationWOBREY::Variant Scheduled(float Q, sApsScheduleRow first, sApsScheduleRow last,
                                                           sInnerLoopParams const& il) {
  CApsControllerPositionStabilizationWOBREY::Variant v{};
  v.Q = Q;
  int const n = CApsControllerPositionStabilizationWOBREY::kRows;
  for (int r = 0; r < n; ++r) {
    // t runs from 0 at the first row to 1 at the last. Over the ten rows from 55 to 100, row 3 has
    // t = 1/3 and breakpoint 70; for id 17 its l[1] is about -6.36.
    float const t = static_cast<float>(r) / (n - 1);
    sApsScheduleRow& row = v.rows[r];
    row.bp = 55.0f + 5.0f * r;
    for (int k = 0; k < 4; ++k) row.k[k] = (1 - t) * first.k[k] + t * last.k[k];
    for (int k = 0; k < 2; ++k) row.l[k] = (1 - t) * first.l[k] + t * last.l[k];
  }
  v.rows[0] = first, v.rows[0].bp = 55;
  v.rows[n - 1] = last, v.rows[n - 1].bp = 100;
  v.innerLoop = il;
  v.sag = 40;
  return v;
}

CApsControllerPositionStabilizationWOBREY::Variant Fixed(float const (&a)[4][3], float const (&b)[4][3], float c0,
                                                       sInnerLoopParams const& il) {
  CApsControllerPositionStabilizationWOBREY::Variant v{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) v.A[i][j] = a[i][j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) v.B[i][j] = b[i][j];
  // The command is c0 times state 0 alone. The first two columns of each b are opposite, so the
  // law acts on target - measured: for id 14 an error of 1 gives 266.746 * 0.00022279, about
  // 0.059, on the next sample. The fourth state is unused, and Q is not set, which keeps setF0
  // from replacing these matrices.
  v.C[0] = c0;
  v.innerLoop = il;
  return v;
}

CApsControllerPositionStabilizationWOBREY::Variant const& WobreyVariant(uint32_t id) {
  // All six variants are built once, on the first call, and live until the program ends, so the
  // returned reference stays valid.
  static auto const v12 = Scheduled(0.9f, {55, {-3.9575377f, -0.00890035f, -1.0575547f, 804.8866f}, {0.026888564f, -2.3961868f}},
                                    {100, {-0.46701521f, -0.0013944696f, -0.70304614f, 293.20377f}, {0.043207604f, -12.184313f}},
                                    kNoInnerLoop);
  static auto const v13 = Scheduled(0.6f, {55, {-4.6094804f, -0.0076843449f, -0.94686091f, 879.14935f}, {0.018363945f, -1.5450109f}},
                                    {100, {-0.9144147f, -0.0011554178f, -0.5944643f, 340.22556f}, {0.030035581f, -7.3049464f}},
                                    kNoInnerLoop);
  static auto const v17 = Scheduled(1.0f, {55, {-3.2583706f, -0.0088347569f, -1.0561507f, 564.31073f}, {0.029610993f, -2.6564429f}},
                                    {100, {-0.19170192f, -0.0013646815f, -0.7043997f, 202.84915f}, {0.047393017f, -13.760431f}},
                                    kWobreyInnerLoop);
  static auto const v14 = Fixed({{0.99998993f, 0.00063071609f, -0.0013126648f}, {0, 0.3659313f, -2.1943798f}, {0, 0, 0.88635552f}, {0, 0, 0}},
                                {{0.00022278984f, -0.00022278984f, 0}, {0.37954456f, -0.37954456f, 0}, {0.0057194326f, -0.0057194326f, 0}, {0, 0, 0}},
                                266.74606f, kNoInnerLoop);
  static auto const v15 = Fixed({{0.99998868f, 0.00059884391f, -0.0013367624f}, {0, 0.32271898f, -2.1879303f}, {0, 0, 0.87308985f}, {0, 0, 0}},
                                {{0.0002147647f, -0.0002147647f, 0}, {0.35932383f, -0.35932383f, 0}, {0.0060217762f, -0.0060217762f, 0}, {0, 0, 0}},
                                293.91101f, kNoInnerLoop);
  static auto const v16 = Fixed({{0.99998868f, 0.00030455197f, -0.0010770077f}, {0, 0.043213919f, -1.4122207f}, {0, 0, 0.86327106f}, {0, 0, 0}},
                                {{0.00014393896f, -0.00014393896f, 0}, {0.19436696f, -0.19436696f, 0}, {0.0072051622f, -0.0072051622f, 0}, {0, 0, 0}},
                                816.4195f, kWobreyInnerLoop);
  switch (id) {
    case 12: return v12;
    case 13: return v13;
    case 14: return v14;
    case 15: return v15;
    case 16: return v16;
    default: return v17;
  }
}

// Target and measured have opposite signs in B and D, so only their difference counts. State 1 is
// the integral, and the third state stays at 0. An error of 1 commands 1.036 at once and, if held,
// about 1.278 on the next sample.
CApsControllerPositionStabilizationYUSKAL::Variant const kYuskal21{
    {{0.74456614f, 0.10888941f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0.27280596f, -0.27280596f}, {0.39914602f, -0.39914602f}, {0, 0}},
    {0.28268227f, 0.41359618f, 0},
    {1.0362027f, -1.0362027f},
    0.6f, 1.0f, 6.0f, 5.25f, 6.5f};
CApsControllerPositionStabilizationYUSKAL::Variant const kYuskal22{
    {{0.67202485f, 0.12659538f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0.32859227f, -0.32859227f}, {0.38526583f, -0.38526583f}, {0, 0}},
    {0.42794928f, 0.50175929f, 0},
    {1.3023717f, -1.3023717f},
    0.75f, 1.0f, 6.0f, 5.5f, 6.5f};

}  // namespace

// Each call makes a new object that nothing here keeps, so the caller owns it. Ids 1, 2 and those
// above 22 give null, and 18 to 20 give the same law.
CApsController* ApsControllerCreate(uint32_t id) {
  switch (id) {
    case 0: return new CApsControllerPositionStabilizationv01;
    case 3: return new CApsControllerPositionStabilizationv03;
    case 4: return new CApsControllerPositionStabilizationv04;
    case 5: return new CApsControllerPositionStabilizationHighFreq;
    case 6: return new CApsControllerPositionStabilization75HzNotch145_160;
    case 7: return new CApsControllerPositionStabilization85HzNotch150_190;
    case 8: return new Talmik<kQW>;
    case 9: return new Talmik<kQF>;
    case 10: return new Talmik<kQB>;
    case 11: return new Talmik<kQG>;
    case 12: return new Wobrey<kMTM>(WobreyVariant(id));
    case 13: return new Wobrey<kALPS>(WobreyVariant(id));
    case 14: return new Wobrey<kALPSLowQ>(WobreyVariant(id));
    case 15: return new Wobrey<kC40>(WobreyVariant(id));
    case 16: return new Wobrey<kC41>(WobreyVariant(id));
    case 17: return new Wobrey<kQFP>(WobreyVariant(id));
    case 18:
    case 19:
    case 20: return new CApsControllerIDOL;
    case 21: return new Yuskal<kQY>(kYuskal21);
    case 22: return new Yuskal<kQL>(kYuskal22);
    default: return nullptr;
  }
}
