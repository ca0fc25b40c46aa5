// The configurable control law of one stabilisation axis.
//
// `COisControllerLoad` is loaded with one of 28 built-in parameter sets,
// adapted to the module's calibration and stepped once per servo sample
// with the axis target and measured position. The law is an integral
// state feedback with a modal observer (one or two plant modes) built at
// run time from the set's modal data, optionally followed by a notch;
// sets with an observer or feed-forward run the block form of the same
// law with a disturbance observer and an inverse-plant feed-forward of the
// pre-filtered target. It also holds the axis's safe state (the command
// decays while a plant model estimates the parked position), the recovery
// ramp and the electrostatic-oscillation detector's filters. Everything
// runs on the lens task; refusals set bits in two error words, nothing
// fails loudly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/aps_controllers.h"
#include "camera/lens_filters.h"
#include "yomble/object.h"

// What the model driver hands each axis from the stabiliser's calibration.
struct sNVMUpdateParams {
  float f0, Q;        // resonance frequency and quality factor
  float f2, Q2;       // second mode
  float f3, Q3;       // the other axis's second mode
  float bandLow, bandHigh;  // oscillation band (position units)
  uint32_t kind;      // second measurement present when non-zero
  uint8_t flags;      // bit 0: second measurement valid
  float lead1Gain, lead1Tau, lead2Gain, lead2Tau;
  float f0b, Qb;      // second measurement
  float calTemperature;
};

struct sControllerSafeModeParams {
  float decay;
  int32_t mode;
  int32_t target;
  int32_t park;
};

// The oscillation detector's record (27 words), owned by the model driver.
struct sOisEsDetectorParams {
  uint32_t state, countdown, activation, N, N3, K3, K2, K1, countLimit, bandMargin, crossMargin, recoveryInc,
      recoveryMax, R1, R2;
  float hp[5];
  float lp[5];
  uint32_t spare[2];
};
static_assert(sizeof(sOisEsDetectorParams) == 27 * 4);

// One parameter set.
struct sOisLqiGains {
  float Ki, K[4], L[4], g[2], c[2], t[4];
};
struct sOisModalBlock {
  float f[2], Q[2];
};
struct sOisNotchBlock {
  float f, b, d;
};
struct sOisUpdateMaps {
  float f1[2], q1[2], f2w2[2], q2w3[2], f2w4[2], q2w5[2], q2pow[2];  // (offset, slope); power (a, b)
  float f1il[3], q1il[3];                                            // c0 + c1 v + c2 v^2
};
struct sOisModeBlock {
  uint8_t notch, pad[3];
  uint32_t f1, q1, f2, q2, qWo, ilF, ilQ;
};
struct sOisRangeRow {
  float f1Lo, f1Hi, q1Lo, q1Hi, f2Lo, f2Hi, q2Lo, q2Hi;
};
struct sOisObserverBlock {
  uint8_t enabled;
  float lpGain, lpCorner;
  uint32_t mode;
  uint8_t lead1, lead2Measured, lead2;
};
struct sOisFfwBlock {
  uint8_t enabled, slewOn, lead1, lead2, ilLead, spare;
  float gain, slew;
  uint32_t prefilter;
  float num[2][3], den[2][3];
  float temp[23];  // 0-15 laws, 16-21 offsets, 22 reference temperature
  float tempThreshold;
};
struct sOisControlParamSet {
  char const* name;
  sOisLqiGains G[5];
  sOisModalBlock M[5];
  sOisNotchBlock N;
  sOisModalBlock M2;
  sOisUpdateMaps maps;
  sOisModeBlock modes;
  sInnerLoopParams il;
  sOisRangeRow R[5];
  int32_t ranges;
  sOisObserverBlock obs;
  sOisFfwBlock ffw;
};

constexpr int kOisParamSets = 28;
sOisControlParamSet const& OisControlParamSet(int set);  // set < kOisParamSets

class COisControllerLoad : public CObject {
 public:
  enum : uint32_t { kNotLoaded, kLoaded, kStateSpace, kBlocks, kSafe, kRamp };
  // First error word.
  enum : uint32_t {
    kErrF1Range = 0x1, kErrQ1Range = 0x2, kErrF2Range = 0x4, kErrQ2Range = 0x8, kErrF1Mode = 0x10,
    kErrQMode = 0x20, kErrF2Mode = 0x40, kErrQ2Mode = 0x80, kErrLoadState = 0x100, kErrSafeEntered = 0x200,
    kErrDecay = 0x400, kErrNoSafeParams = 0x800, kErrIlModel = 0x1000,
  };
  // Second error word.
  enum : uint32_t { kErrUpdateState = 0x1, kErrRunNotLoaded = 0x2, kErrBlocksNotLoaded = 0x4, kErrSet = 0x8,
                    kErrOtherMethod = 0x10 };
  static constexpr float kT = 0.001f, kTInner = 0.0002f, kFs = 999.99994f;

  COisControllerLoad(char const* name, CObject* parent);
  ~COisControllerLoad() override;

  void reset();
  void setDefaultControlParams(int set, sNVMUpdateParams const* nvm);
  void updateControlParamsWithNVM(sNVMUpdateParams const* nvm);
  void initializeDOB(sNVMUpdateParams const* nvm);
  void initializeFFW(sNVMUpdateParams const* nvm);
  void computeControllerMatrices();

  float run(float target, float measured);
  float runBlocks(float target, float measured);
  bool queryUseRunBlocksStepMethod() const { return dobReady || ffwReady; }

  float safeState();
  void setSafeStateParams(sControllerSafeModeParams p);
  float getSafeStatePosEstimate() const { return safePosition; }
  void setEsdRecoveryModeParmas(int start, int end);

  void esFilterReset();
  void esFilterClearStatesAndReset();
  // a, b: the axis's error signals, c its position; the result 0-5.
  int esFilterUpdateAndCheck(float a, float b, float c, sOisEsDetectorParams const* p, float low, float high,
                             bool counting);

  void setUseFFWOverride(bool v) { ffwOverride = v; }
  void setMotionRate(uint32_t rate) { motionRate = rate; }
  void updateTemperatureModel(float t);
  // The temperature the feed-forward was last made for (-1000: none yet).
  float ModelTemperature() const { return temperature; }
  void updateFFWFiltersWithTemperatureModel(float t);
  void getInnerLoopParam(sInnerLoopParams* out) const {
    if (out) *out = set.il;
  }

  uint32_t State() const { return state; }
  // Safe-state parameters were given (the safe state needs them).
  bool SafeParamsLoaded() const { return safeParams; }
  void SetState(uint32_t s) { state = s; }
  uint32_t Errors() const { return errors; }
  uint32_t Errors2() const { return errors2; }
  char const* SetName() const { return set.name ? set.name : ""; }
  int RangeIndex() const { return range; }
  int Order() const { return total; }
  float LastCommand() const { return lastCommand; }
  float FilteredMeasured() const { return filtered; }
  bool Updated() const { return updated; }
  bool FfwOverride() const { return ffwOverride; }
  sOisControlParamSet const& Set() const { return set; }
  sBiquadCoeff NotchCoeffs() const { return notchC; }
  float A(int r, int c) const { return a[r][c]; }
  float K(int i) const { return k[i]; }
  bool IlModelPlausible() const { return ilPlausible; }
  float IlModelF() const { return ilF; }
  float IlModelQ() const { return ilQ; }
  void SetClampToMeasured(bool v) { clampToMeasured = v; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

 private:
  float Ramp();
  float LowPassMeasured(float m);
  float calculateDistObserver(float u, float x);
  float FeedForward(float target);
  void ComputeInnerLoopModel(float f, float Q);
  void CalibratedMode(sNVMUpdateParams const& nvm, float* f, float* Q) const;
  bool Accept(float v, float lo, float hi, uint32_t flag, float* into);

  uint32_t state = kNotLoaded;
  uint32_t errors = 0, errors2 = 0;
  sOisControlParamSet set{};
  uint8_t loaded = 0;
  int modes = 1, n = 2, aug = 3, total = 3;
  int range = 0;
  // The state-space form (order total <= 7) and the block form's matrices.
  float a[7][7]{}, b[7][2]{}, k[7]{}, d[2]{}, x[7]{};
  float am[4][4]{}, bm[4]{}, cm[4]{}, xh[4]{}, z = 0;
  sBiquadCoeff notchC{};
  sBiquadFilter notch{};
  // Safe-state plant model.
  float as[2][2]{}, bs[2]{}, cs[2]{}, zs[2]{};
  // Observer and feed-forward.
  bool dobReady = false, ffwReady = false, ffwOverride = true, updated = false;
  sBiquadFilter inv2{};
  sBicubeFilter inv3{};
  sLeadFilter dobLead1{}, dobLead2{}, ilLead{}, ffLead1{}, ffLead2{}, ffIlLead{};
  sLpf1Tustin dobLpf{};
  float cmdHist[3]{};
  sBiquadFilter pre[2]{};
  float preHist[3]{};
  float lastTarget = 0;
  float invW2 = 0, twoZetaW = 0;
  float temperature = -1000;
  uint32_t motionRate = 0;
  sBicubePoles pil{};
  bool ilPlausible = false;
  float ilF = 0, ilQ = 0;
  // Measured-position low-pass.
  float measuredPrev = 0, filtered = 0;
  // Safe state and ramp.
  sControllerSafeModeParams safe{0.99f, 0, 0, 0};
  bool safeParams = false, clampToMeasured = false;
  float safeStart = 0, safePosition = 0, safeEstimate = 0, lastCommand = 0;
  int rampPos = 0, rampEnd = 0;
  // Oscillation detector.
  sBiquadFilter esA{}, esB{}, esC{};
  float energyA = 0, energyB = 0, lastC = 0;
  uint32_t samples = 0, crossLow = 0, crossHigh = 0, crossWideLow = 0, crossWideHigh = 0;
  bool haveLastC = false;
};
