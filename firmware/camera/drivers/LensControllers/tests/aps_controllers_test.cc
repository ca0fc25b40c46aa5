// The focus controllers: the id table, the fixed compensators' structure
// and free response, the scheduled observers' design against the sampled
// plant worked out here from its own equations, the architectures, the
// YUSKAL pre-filter and gain schedule, and the IDOL shaping driving an
// independently simulated plant onto its reference model.
#include "camera/aps_controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Deleter {
  void operator()(CApsController* c) const { delete c; }
};
using Ptr = std::unique_ptr<CApsController, Deleter>;

Ptr Make(uint32_t id) { return Ptr(ApsControllerCreate(id)); }

TEST(CameraApsControllers, EveryIdIsMadeOrRefused) {
  char const* const names[23] = {"ApsControllerQV",
                                 nullptr,
                                 nullptr,
                                 "ApsControllerQZ",
                                 "ApsControllerQZv04",
                                 "APS_QV_HighFreq",
                                 "75hz notch 145 160",
                                 "85hz notch 150 190",
                                 "QW controller 01",
                                 "QF controller 01",
                                 "QB controller 01",
                                 "QG controller 01",
                                 "Wobrey Controller: MTM",
                                 "Wobrey Controller: ALPS",
                                 "Wobrey Controller: ALPS Low Q",
                                 "Wobrey Controller ALPS+MTM: C4.0",
                                 "Wobrey Controller ALPS+MTM: C4.1 w/ inner-loop",
                                 "Wobrey Controller QF-P: C4.1 w/ inner-loop",
                                 "IDOL Controller",
                                 "IDOL Controller",
                                 "IDOL Controller",
                                 "Yuskal Controller QY w/ inner-loop",
                                 "Yuskal Controller QL w/ inner-loop"};
  for (uint32_t id = 0; id < 23; ++id) {
    Ptr c = Make(id);
    if (!names[id]) {
      EXPECT_EQ(c, nullptr) << id;
      continue;
    }
    ASSERT_NE(c, nullptr) << id;
    EXPECT_STREQ(c->getName(), names[id]) << id;
    // Before any configuration every law answers 0 to zero inputs.
    float ff = 77;
    EXPECT_EQ(c->run(0, 0, &ff), 0) << id;
  }
  for (uint32_t id : {23u, 24u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(Make(id), nullptr) << id;
}

template <int N>
bool Bounded(CApsFixedController<N>* c) {
  // The free response from a unit state with the inputs held at 0: the
  // integrator holds, every other mode dies out.
  auto& ss = const_cast<ApsStateSpace<N, 2>&>(c->StateSpace());
  for (float& v : ss.x) v = 1;
  float peak = 0;
  for (int n = 0; n < 5000; ++n) peak = std::fmax(peak, std::fabs(c->run(0, 0)));
  return std::isfinite(peak) && peak < 1e6f;
}

TEST(CameraApsControllers, FixedCompensatorsHoldTheirStructure) {
  CApsControllerPositionStabilizationv01 v01;
  CApsControllerPositionStabilizationv03 v03;
  CApsControllerPositionStabilizationv04 v04;
  CApsControllerPositionStabilizationHighFreq hf;
  CApsControllerPositionStabilization75HzNotch145_160 n75;
  CApsControllerPositionStabilization85HzNotch150_190 n85;
  EXPECT_TRUE(Bounded(&v01));
  EXPECT_TRUE(Bounded(&v03));
  EXPECT_TRUE(Bounded(&v04));
  EXPECT_TRUE(Bounded(&hf));
  EXPECT_TRUE(Bounded(&n75));
  EXPECT_TRUE(Bounded(&n85));
  // Telling entries: id 0's first A row and C, id 3's D, id 6's notches.
  auto const& s0 = v01.StateSpace();
  float const row0[7] = {-1.04796f, 0.00094991003f, 0.10797726f, 0.10797726f, -2.3797557f, -22.680401f, 0};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(s0.A[0 + j * 7], row0[j]) << j;
  EXPECT_EQ(s0.C[6], -0.00205378f);
  EXPECT_EQ(s0.D[0], 0.029968331f);
  EXPECT_EQ(v03.StateSpace().D[1], -0.19015381f);
  auto const& s6 = n75.StateSpace();
  EXPECT_EQ(s6.A[4 + 4 * 8], 0.52284616f);
  EXPECT_EQ(s6.A[5 + 4 * 8], -0.42122796f);
  EXPECT_EQ(s6.A[4 + 5 * 8], 1);
  EXPECT_EQ(s6.A[7 + 6 * 8], -0.51962894f);
  // x2 holds the last output: its A row is C.
  auto const& s4 = v04.StateSpace();
  for (int j = 0; j < 4; ++j) EXPECT_EQ(s4.A[2 + j * 4], s4.C[j]) << j;

  // After a reset, target = measured = 0 gives 0 for ever.
  for (CApsController* c : std::initializer_list<CApsController*>{&v01, &v03, &v04, &hf, &n75, &n85}) {
    c->reset();
    float peak = 0;
    for (int n = 0; n < 500; ++n) peak = std::fmax(peak, std::fabs(c->run(0, 0)));
    EXPECT_EQ(peak, 0) << c->getName();
  }
}

TEST(CameraApsControllers, OutputComesFromTheStateBeforeTheUpdate) {
  // Id 4 by hand: y0 = D u = 0, x1 = B u; y1 = C x1.
  CApsControllerPositionStabilizationv04 c;
  EXPECT_EQ(c.run(1000, 400), 0);
  double const x1[4] = {0.15867856 * 400, -21.986433 * 400, 0, 0.001 * 1000 - 0.001 * 400};
  double const C[4] = {-2.3747482, -0.0083862497, -1.6282707, 634.46466};
  double y = 0;
  for (int i = 0; i < 4; ++i) y += C[i] * x1[i];
  EXPECT_NEAR(c.run(1000, 400), y, 1e-3);
  // The plain three-argument run leaves the caller's feed-forward alone.
  float ff = 12.5f;
  (void)c.run(0, 0, &ff);
  EXPECT_EQ(ff, 12.5f);
}

TEST(CameraApsControllers, InitialStateSetsTheOutputOffset) {
  CApsControllerPositionStabilization85HzNotch150_190 c;
  float const v = 300;
  c.init(v);
  float const s0 = CApsControllerPositionStabilization85HzNotch150_190::kInitialState[0];
  EXPECT_FLOAT_EQ(c.Offset(), c.StateSpace().C[0] * s0 * v);
  double y = 0;
  for (int i = 0; i < 8; ++i)
    y += double(c.StateSpace().C[i]) * CApsControllerPositionStabilization85HzNotch150_190::kInitialState[i] * v;
  EXPECT_NEAR(c.run(0, 0), y - double(c.StateSpace().C[0]) * s0 * v, 1e-3);
  c.reset();
  EXPECT_EQ(c.Offset(), 0);
  EXPECT_EQ(c.run(0, 0), 0);
}

// The plant the observers model (Q 20) sampled at 1 ms, from its own
// equations in double precision.
void SampledPlant(double f, double Q, double* phi12, double* phi22, double* g1, double* g2) {
  double const w = 2 * kPi * f, z = 0.5 / Q, W = std::sqrt(1 - z * z), T = 0.001, E = std::exp(-z * w * T);
  double const s = std::sin(w * W * T), c = std::cos(w * W * T);
  *phi12 = E * s / (w * W);
  *phi22 = E * (c - z * s / W);
  *g1 = 1 - E * (c + z * s / W);
  *g2 = w * E * s / W;
}

TEST(CameraApsControllers, TalmikScheduleAndModel) {
  auto const& rows = CApsControllerPositionStabilizationTALMIK::kSchedule;
  struct {
    float f;
    int lo;
    double t;
  } const cases[] = {
      {50, 0, 0.02},   // below the table: 55.1 Hz between 55 and 60
      {55, 0, 0.02},   // on the first breakpoint: the same
      {72.5, 3, 0.5},  // inside
      {100, 7, 0.98},  // above: 94.9 Hz between 90 and 95
  };
  for (auto const& c : cases) {
    Ptr p = Make(8);
    auto* t = static_cast<CApsControllerPositionStabilizationTALMIK*>(p.get());
    t->setF0(c.f);
    auto const& ss = t->StateSpace();
    for (int k = 0; k < 4; ++k) {
      double const want = (1 - c.t) * rows[c.lo].k[k] + c.t * rows[c.lo + 1].k[k];
      EXPECT_NEAR(ss.C[k], want, 1e-4 * std::fabs(want) + 1e-6) << c.f << " k" << k;
    }
    double const l0 = (1 - c.t) * rows[c.lo].l[0] + c.t * rows[c.lo + 1].l[0];
    EXPECT_NEAR(ss.B[0 + 1 * 4], l0, 1e-5) << c.f;
    // The model's resonance is f itself, whatever the schedule used.
    double phi12, phi22, g1, g2;
    SampledPlant(c.f, 20, &phi12, &phi22, &g1, &g2);
    EXPECT_NEAR(ss.A[0 + 1 * 4], phi12, 1e-7) << c.f;
    EXPECT_NEAR(ss.A[1 + 1 * 4], phi22, 1e-4) << c.f;
    EXPECT_NEAR(ss.A[0 + 2 * 4], g1, 1e-5) << c.f;
    EXPECT_NEAR(ss.A[1 + 2 * 4], g2, 5e-3) << c.f;
    EXPECT_EQ(ss.A[3 + 3 * 4], 1);
    EXPECT_EQ(ss.B[3 + 0 * 4], 0.001f);
  }
}

// A calibration's resonance of 0 gives the sampled plant's limits (no
// spring: x0 moves by T x1, nothing reaches x1 from the command), not
// 0 / 0; one that is not a number (an erased calibration) keeps the
// design the law has. Both scheduled families, TALMIK and WOBREY.
TEST(CameraApsControllers, ScheduledObserverAtAResonanceOfZeroOrNotANumber) {
  for (uint32_t id : {8u, 12u, 17u}) {
    Ptr p = Make(id);
    auto const& ss = id == 8 ? static_cast<CApsControllerPositionStabilizationTALMIK*>(p.get())->StateSpace()
                             : static_cast<CApsControllerPositionStabilizationWOBREY*>(p.get())->StateSpace();
    p->setF0(0);
    for (float a : ss.A) EXPECT_TRUE(std::isfinite(a)) << id;
    for (float b : ss.B) EXPECT_TRUE(std::isfinite(b)) << id;
    EXPECT_FLOAT_EQ(ss.A[0 + 1 * 4], 0.001f) << id;  // Phi12 = T
    EXPECT_EQ(ss.A[1 + 2 * 4], 0) << id;              // Gamma2
    EXPECT_FLOAT_EQ(ss.A[1 + 1 * 4], 1) << id;       // Phi22
    EXPECT_EQ(ss.A[0 + 2 * 4], 0) << id;              // Gamma1
    float peak = 0;
    for (int n = 0; n < 200; ++n) peak = std::fmax(peak, std::fabs(p->run(n < 5 ? 0 : 1000, 0)));
    EXPECT_TRUE(std::isfinite(peak) && peak > 0) << id;

    Ptr q = Make(id);
    q->setF0(std::nanf(""));
    EXPECT_EQ(q->run(1000, 0), 0) << id;  // no design yet: still none
    EXPECT_EQ(q->run(1000, 0), 0) << id;
    p->setF0(70);
    float A[16] = {}, B[12] = {}, C[4] = {};
    std::copy(ss.A, ss.A + 16, A);
    std::copy(ss.B, ss.B + 12, B);
    std::copy(ss.C, ss.C + 4, C);
    p->setF0(std::nanf(""));
    p->setF0(INFINITY);
    EXPECT_TRUE(std::equal(A, A + 16, ss.A)) << id;
    EXPECT_TRUE(std::equal(B, B + 12, ss.B)) << id;
    EXPECT_TRUE(std::equal(C, C + 4, ss.C)) << id;
  }
}

TEST(CameraApsControllers, TalmikArchitectures) {
  // Architecture 2: the feedback is the law on the previous sample's
  // pre-filtered target, the feed-forward the current sample's.
  Ptr a = Make(9), b = Make(9);
  auto* ta = static_cast<CApsControllerPositionStabilizationTALMIK*>(a.get());
  auto* tb = static_cast<CApsControllerPositionStabilizationTALMIK*>(b.get());
  CNVMAPSControllerParam rec{};
  rec.f0 = 70, rec.Q = 12;
  for (auto* t : {ta, tb}) {
    t->setF0(70);
    t->setNVMParameters(&rec);
  }
  ta->setControlArch(kApsArchFeedbackFfwd);
  EXPECT_TRUE(ta->isFFWDEnabled());
  EXPECT_FALSE(ta->Observer());
  sBiquadPoles P{};
  GetPlantRootsZOH(80, 0.5f / 0.9f, 0.001f, &P);
  sBiquadFilter pre{0, float(P.K), float(-P.K * P.zero[0].GetReal()), float((P.pole[0] + P.pole[1]).GetReal()),
                    float(-(P.pole[0] * P.pole[1]).GetReal()), 0, 0, 0, 0};
  float previous = 0;
  for (int n = 0; n < 50; ++n) {
    float const target = n < 5 ? 0 : 2560, measured = n * 10.0f;
    float ff = -1;
    float const y = ta->run(target, measured, &ff);
    float fb = 0;
    float const want = tb->run(previous, measured, &fb);
    EXPECT_FLOAT_EQ(y, want) << n;
    EXPECT_NE(ff, -1);
    previous = CalculateBiquadFilter(target, &pre);
  }
  // Architecture 5: feedback 0, the target is the feed-forward.
  ta->setControlArch(kApsArchTargetFeedForward);
  float ff = 0;
  EXPECT_EQ(ta->run(1234, 99, &ff), 0);
  EXPECT_EQ(ff, 1234);
  // Masked to four bits: 17 is 1 (observer only); 7 behaves as 0.
  ta->setControlArch(static_cast<APSControlArchTypes>(17));
  EXPECT_TRUE(ta->Observer());
  EXPECT_FALSE(ta->isFFWDEnabled());
  ta->setControlArch(static_cast<APSControlArchTypes>(7));
  EXPECT_FALSE(ta->Observer() || ta->isFFWDEnabled());
}

TEST(CameraApsControllers, WobreyFixedVariantsKeepTheirMatrices) {
  for (uint32_t id : {14u, 15u, 16u}) {
    Ptr p = Make(id);
    auto* w = static_cast<CApsControllerPositionStabilizationWOBREY*>(p.get());
    float A[16];
    std::copy(w->StateSpace().A, w->StateSpace().A + 16, A);
    w->setF0(80);
    EXPECT_TRUE(std::equal(A, A + 16, w->StateSpace().A)) << id;
  }
  Ptr il = Make(16);
  sInnerLoopParams p{};
  il->getInnerLoopParams(&p);
  EXPECT_EQ(p.enabled, 1);
  EXPECT_FLOAT_EQ(p.gain, 3.7737999f);
  EXPECT_FLOAT_EQ(p.pole, -0.5095f);
  EXPECT_EQ(p.notch[0].enable, 0);
  EXPECT_EQ(p.notch[1].c[0], 1);
  EXPECT_FLOAT_EQ(il->getILGain(0), 3.7737999f);
  Ptr none = Make(12);
  p.enabled = 9;
  none->getInnerLoopParams(&p);
  EXPECT_EQ(p.enabled, 0);
  // A scheduled variant gives 0 until its resonance is set; then its
  // gravity input counts (gravity x 256, recorded as g - 1).
  Ptr s = Make(17);
  s->setGravity(2);
  EXPECT_EQ(s->run(0, 0), 0);
  s->setF0(80);
  (void)s->run(0, 0);
  // The second output: K (the schedule's row at 80 Hz, 5/9 of the way from
  // the first row to the last) times the gravity column (Gamma1, Gamma2)
  // x the sag 40 x 256 (g - 1).
  double const zeta = 0.5, w = 6.28318 * 80, T = 0.001, W = std::sqrt(1 - zeta * zeta);
  double const S = std::sin(w * T * W), Cc = std::cos(w * T * W), E = std::exp(-zeta * w * T);
  double const g1 = (W - E * (zeta * S + W * Cc)) / W, g2 = w * w * S * E / (w * W);
  double const t = 5.0 / 9.0;
  double const k0 = -3.2583706 + t * (-0.19170192 + 3.2583706), k1 = -0.0088347569 + t * (-0.0013646815 + 0.0088347569);
  double const expected = (k0 * g1 + k1 * g2) * 40 * 256 * (2 - 1);
  EXPECT_NEAR(s->run(0, 0), expected, 1e-3 * std::fabs(expected));
}

TEST(CameraApsControllers, YuskalPrefilterCutoffAndGainSchedule) {
  Ptr p = Make(21);
  auto* y = static_cast<CApsControllerPositionStabilizationYUSKAL*>(p.get());
  EXPECT_EQ(y->Cutoff(), 70);
  y->setZTarget(0);  // from -200: a big step, stays 70
  EXPECT_EQ(y->Cutoff(), 70);
  y->setZTarget(70);  // a step of exactly 70 is small
  EXPECT_EQ(y->Cutoff(), 150);
  y->setZTarget(140.5f);  // 70.5 is big
  EXPECT_EQ(y->Cutoff(), 70);
  y->setControlArch(kApsArchFeedbackFfwdDob);
  EXPECT_EQ(y->Cutoff(), 150);
  EXPECT_TRUE(y->isFFWDEnabled());
  y->reset();
  EXPECT_EQ(y->Cutoff(), 70);
  // Architecture 3's 150 Hz pre-filter is the one a small target step
  // selects: the two controllers answer alike.
  {
    Ptr a = Make(21), b = Make(21);
    a->setZTarget(0);
    a->setZTarget(10);
    a->setControlArch(kApsArchFeedbackFfwdDob);
    b->setControlArch(kApsArchFeedbackFfwdDob);
    for (int n = 0; n < 20; ++n) {
      float fa = 0, fb = 0;
      float const target = n < 2 ? 0 : 500;
      EXPECT_FLOAT_EQ(a->run(target, 0, &fa), b->run(target, 0, &fb)) << n;
      EXPECT_FLOAT_EQ(fa, fb) << n;
    }
  }
  // The inner loop a new controller asks for, before the calibration sets
  // its gain: on, gain 6.0, pole -0.5095, both notches off.
  for (uint32_t id : {21u, 22u}) {
    Ptr fresh = Make(id);
    sInnerLoopParams il{};
    fresh->getInnerLoopParams(&il);
    EXPECT_EQ(il.enabled, 1) << id;
    EXPECT_FLOAT_EQ(il.gain, 6.0f) << id;
    EXPECT_FLOAT_EQ(il.pole, -0.5095f) << id;
    EXPECT_EQ(il.notch[0].enable, 0) << id;
    EXPECT_EQ(il.notch[1].enable, 0) << id;
  }

  struct {
    uint32_t id;
    float q, gain;
  } const cases[] = {{21, 0.5f, 5.25f}, {21, 0.6f, 5.25f}, {21, 0.8f, 5.875f}, {21, 1.2f, 6.5f},
                     {22, 0.5f, 5.5f},  {22, 0.875f, 6.0f}, {22, 2.0f, 6.5f}};
  for (auto const& c : cases) {
    Ptr q = Make(c.id);
    CNVMAPSControllerParam rec{};
    rec.Q = c.q;
    q->setNVMParameters(&rec);
    sInnerLoopParams il{};
    q->getInnerLoopParams(&il);
    EXPECT_FLOAT_EQ(il.gain, c.gain) << c.id << " Q " << c.q;
    EXPECT_EQ(il.enabled, 1);
    // The gain to program: gain ratio x gain, kept in the schedule's range.
    idolModel_t m{61, 0.3f, 2.0f, 0, 0, 0, 0, 0};
    q->setPlantModel(&m);
    EXPECT_FLOAT_EQ(q->getILGain(0), 6.5f);
    m.gainRatio = 0.1f;
    q->updatePlantModel(&m);
    EXPECT_FLOAT_EQ(q->getILGain(0), c.id == 21 ? 5.25f : 5.5f);
  }
}

// Calibration words may be any bits: a quality factor or a gain ratio that
// is not a number still gives an inner-loop gain in the schedule's range
// (the lowest), and infinities its ends.
TEST(CameraApsControllers, YuskalInnerLoopGainStaysInRangeForAnyCalibration) {
  float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    uint32_t id;
    float q, ratio, gain, programmed;
  } const cases[] = {
      {21, nan, 1, 5.25f, 5.25f}, {22, nan, 1, 5.5f, 5.5f},   {21, inf, 1, 6.5f, 6.5f},
      {22, -inf, 1, 5.5f, 5.5f},  {21, 0.8f, nan, 5.875f, 5.25f}, {22, 0.875f, inf, 6.0f, 6.5f},
      {21, 0.8f, -inf, 5.875f, 5.25f},
  };
  for (auto const& c : cases) {
    Ptr p = Make(c.id);
    CNVMAPSControllerParam rec{};
    rec.Q = c.q;
    p->setNVMParameters(&rec);
    sInnerLoopParams il{};
    p->getInnerLoopParams(&il);
    EXPECT_FLOAT_EQ(il.gain, c.gain) << c.id << " Q " << c.q;
    idolModel_t m{61, 0.3f, c.ratio, 0, 0, 0, 0, 0};
    p->setPlantModel(&m);
    EXPECT_FLOAT_EQ(p->getILGain(0), c.programmed) << c.id << " ratio " << c.ratio;
  }
}

TEST(CameraApsControllers, YuskalFeedbackIsTheLawOnTheTargetOfTwoSamplesBefore) {
  Ptr a = Make(22), b = Make(22);
  auto* ya = static_cast<CApsControllerPositionStabilizationYUSKAL*>(a.get());
  ya->setControlArch(kApsArchFeedbackFfwd);
  sBiquadPoles P{};
  GetPlantRoots(70, 0.5f / 0.9f, 0.001f, &P);
  sBiquadFilter pre{0, float(P.K), float(P.K), float((P.pole[0] + P.pole[1]).GetReal()),
                    float(-(P.pole[0] * P.pole[1]).GetReal()), 0, 0, 0, 0};
  float h[3] = {};
  for (int n = 0; n < 30; ++n) {
    float const target = n < 3 ? 0 : 1000;
    float ff = 0;
    float const y = ya->run(target, 0, &ff);
    h[2] = h[1], h[1] = h[0], h[0] = CalculateBiquadFilter(target, &pre);
    EXPECT_FLOAT_EQ(y, b->run(h[2], 0)) << n;
  }
}

TEST(CameraApsControllers, IdolShapingMakesThePlantFollowItsReference) {
  CApsControllerIDOL c;
  // The reference model has unity gain at zero frequency.
  auto const& R = c.Reference();
  EXPECT_NEAR((R.b0 + R.b1 + R.b2) / (1 - R.a1 - R.a2), 1.0, 1e-4);
  EXPECT_EQ(c.run(1000, 0), 0);  // no plant model yet: no inverse
  c.reset();
  idolModel_t m{61.0f, 0.134699f, 1, 0, 0, 0, 0, 0};
  c.setPlantModel(&m);
  // The plant simulated here: a held input through x'' = -2 zeta w x' -
  // w^2 x + w^2 u, integrated finely within each 1 ms sample.
  double const w = 2 * kPi * 61.0, z = 0.134699;
  double x = 0, v = 0;
  sBiquadFilter ref = R;
  ResetBiquadFilter(&ref);
  double worst = 0;
  for (int n = 0; n < 300; ++n) {
    float const target = 2560;
    double const u = c.run(target, 0);
    double const want = CalculateBiquadFilter(target, &ref);
    for (int k = 0; k < 1000; ++k) {
      double const h = 1e-6, a = -2 * z * w * v - w * w * x + w * w * u;
      v += a * h;
      x += v * h;
    }
    // One sample later the plant stands where the reference was.
    worst = std::fmax(worst, std::fabs(x - want));
  }
  EXPECT_LT(worst, 0.01 * 2560);
  EXPECT_NEAR(x, 2560, 5);
}


// The architecture by its low four bits, as the two laws that take one
// read it: 1 the observer, 2, 4 and 5 the feed-forward, 3 both, 0 and
// 6-15 neither (the law alone, sample for sample as architecture 0);
// 4 gives no feedback, 5 the target itself as the feed-forward.
TEST(CameraApsControllers, TheArchitectureByItsLowFourBits) {
  struct {
    uint32_t arch;
    bool observer, ffwd;
    int kind;  // 0 the law alone, 4 no feedback, 5 the target forward, -1 other
  } const cases[] = {
      {0, false, false, 0},   {1, true, false, -1},   {2, false, true, -1},   {3, true, true, -1},
      {4, false, true, 4},    {5, false, true, 5},    {6, false, false, 0},   {10, false, false, 0},
      {13, false, false, 0},  {15, false, false, 0},  {17, true, false, -1},  {18, false, true, -1},
      {26, false, false, 0},  {29, false, false, 0},  {0x25, false, true, 5}, {0xF4, false, true, 4},
  };
  CNVMAPSControllerParam rec{};
  rec.f0 = 70, rec.Q = 12;
  idolModel_t m{61, 0.3f, 1.0f, 0, 0, 0, 0, 0};
  for (uint32_t id : {8u, 21u}) {
    for (auto const& k : cases) {
      Ptr a = Make(id), plain = Make(id);
      for (CApsController* c : {a.get(), plain.get()}) {
        c->setF0(70);
        c->setNVMParameters(&rec);
        c->setPlantModel(&m);
      }
      a->setControlArch(static_cast<APSControlArchTypes>(k.arch));
      EXPECT_EQ(a->isFFWDEnabled(), k.ffwd) << id << " arch " << k.arch;
      if (id == 8) {
        EXPECT_EQ(static_cast<CApsControllerPositionStabilizationTALMIK*>(a.get())->Observer(), k.observer)
            << k.arch;
      }
      for (int n = 0; n < 30; ++n) {
        float const target = n < 3 ? 0 : 1500, measured = 20.0f * n;
        float ff = 0, ffPlain = 0;
        float const y = a->run(target, measured, &ff);
        float const yPlain = plain->run(target, measured, &ffPlain);
        if (k.kind == 0) {
          EXPECT_EQ(y, yPlain) << id << " arch " << k.arch << " sample " << n;
          EXPECT_EQ(ff, 0) << id << " arch " << k.arch;
        } else if (k.kind == 4) {
          EXPECT_EQ(y, 0) << id << " arch " << k.arch;
          if (n > 3) {
            EXPECT_NE(ff, 0) << id << " arch " << k.arch << " sample " << n;
          }
        } else if (k.kind == 5) {
          EXPECT_EQ(y, 0) << id << " arch " << k.arch;
          EXPECT_EQ(ff, target) << id << " arch " << k.arch;
        }
      }
    }
  }
}

// YUSKAL's last target starts at -200 (after construction and reset): a
// first target within 70 of it is a small step (150 Hz), farther a big
// one (70 Hz).
TEST(CameraApsControllers, YuskalsFirstTargetStepIsFromMinusTwoHundred) {
  struct {
    float z, cutoff;
  } const cases[] = {{-260, 150}, {-140, 150}, {-269.5f, 150}, {-271, 70}, {-129, 70}, {0, 70}};
  for (auto const& k : cases) {
    Ptr p = Make(22);
    auto* y = static_cast<CApsControllerPositionStabilizationYUSKAL*>(p.get());
    y->setZTarget(k.z);
    EXPECT_EQ(y->Cutoff(), k.cutoff) << k.z;
    y->setZTarget(5000);
    y->reset();
    y->setZTarget(k.z);
    EXPECT_EQ(y->Cutoff(), k.cutoff) << k.z << " after reset";
  }
}

// The observer's correction with the measured position held at 0 is the
// low-passed command of two samples before (TALMIK: k 0.19812636, p
// 0.8018736, a zero-frequency gain of 2; YUSKAL: k 0.09906318, unity),
// against the same law without its observer and that low-pass worked out
// here (k (x + x1) + p y1).
TEST(CameraApsControllers, TheObserverTakesTheLowPassedCommandOfTwoSamplesBefore) {
  struct {
    uint32_t id;
    double k, p;
  } const cases[] = {{8, 0.19812636, 0.8018736}, {21, 0.09906318, 0.8018736}};
  for (auto const& c : cases) {
    Ptr with = Make(c.id), without = Make(c.id);
    for (CApsController* l : {with.get(), without.get()}) l->setF0(70);
    with->setControlArch(kApsArchFeedbackDob);
    double x1 = 0, y1 = 0, l[3] = {};
    for (int n = 0; n < 40; ++n) {
      float const target = n < 2 ? 0 : 1000;
      float ff = 0, ff0 = 0;
      double const y = without->run(target, 0, &ff0);
      double const low = c.k * (y + x1) + c.p * y1;
      x1 = y, y1 = low;
      l[2] = l[1], l[1] = l[0], l[0] = low;
      EXPECT_NEAR(with->run(target, 0, &ff), y + l[2], 1e-3 + 1e-5 * std::fabs(y)) << c.id << " sample " << n;
    }
  }
}
}  // namespace
