// The closed-loop focus controllers: given the target and the measured
// lens position of one servo sample (1 kHz), a controller returns the
// drive command and, for some, a feed-forward command.
//
// Five kinds of law: fixed state-space compensators (ids 0, 3-7); the
// TALMIK and WOBREY observers whose two-state plant model is rebuilt for
// the actuator's resonance and whose gains come from a frequency schedule
// (8-17; some WOBREY variants are fixed three-state compensators); the
// YUSKAL PID-like law for actuators with an inner position loop, with a
// reference pre-filter, a plant-inverse feed-forward and a disturbance
// observer designed from the plant model (21, 22); and the IDOL
// feed-forward plant shaping (18-20). Single precision throughout; the
// designs come from the toolkit of lens_filters.h.
//
// Controllers are owned and stepped by the focus model driver
// (aps_model_drv.h) on the lens task: no locks, no allocation while they run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/lens_filters.h"

// An inner-loop notch: its enable and four coefficients.
struct sInnerLoopNotchParams {
  uint8_t enable;
  float c[4];
};

// What a controller asks the actuator's own inner position loop to use:
// enabled, the loop gain, its discrete pole coefficient and two notches.
struct sInnerLoopParams {
  uint8_t enabled;
  float gain;
  float pole;
  sInnerLoopNotchParams notch[2];
};

// The calibration-derived parameters the controllers and the plant model
// read (built by the model driver from the focus calibration).
struct CNVMAPSControllerParam {
  float tau1, tau2, gain1, gain2, refTemp;  // lead set 1 (s, gain, degrees)
  float f0, Q;                              // resonance (Hz) and quality factor
  float defaultLead;                        // the default-lead figure x
  float carried8;
  float tau1b, tau2b, gain1b, gain2b, refTempB;  // lead set 2
  float f0b, Qb;                                 // second resonance
  float carried16;
  float zero17;
  float z0, z1;  // positions at the two calibration codes
  uint8_t carriedByte, plantModel, twoSet, pad;
  float plantTerm21, plantTerm22;  // r/m - 2 s q / m^2 and 2 s / m^2
};

// The plant model handed to the controllers: resonance (Hz), damping
// ratio, gain ratio (quality factor over its base), the two lead filters'
// Tustin coefficients and the position it holds for.
struct idolModel_t {
  float f0, zeta, gainRatio, k1, p1, k2, p2, z;
};

// The control architecture (low four bits kept; 6-15 behave as 0).
enum APSControlArchTypes : uint32_t {
  kApsArchFeedback = 0,
  kApsArchFeedbackDob = 1,
  kApsArchFeedbackFfwd = 2,
  kApsArchFeedbackFfwdDob = 3,
  kApsArchFfwdOnly = 4,
  kApsArchTargetFeedForward = 5,
};

// Controller ids of the focus calibration; 23 means none.
enum eAbsolutePositionSystemController : uint32_t { kApsControllerCount = 23, kApsControllerNone = 23 };

class CApsController {
 public:
  CApsController() = default;
  CApsController(CApsController const&) = delete;
  CApsController& operator=(CApsController const&) = delete;

  virtual float run(float target, float measured) = 0;
  virtual char const* getName() const = 0;
  virtual void reset() = 0;
  virtual void init(float) {}
  virtual void setF0(float) {}
  virtual void setGravity(float) {}
  virtual void setGravitySag(float) {}
  virtual ~CApsController() = default;
  // The inner loop disabled unless a controller says otherwise.
  virtual void getInnerLoopParams(sInnerLoopParams* out) {
    if (out) out->enabled = 0;
  }
  virtual void setNVMParameters(CNVMAPSControllerParam*) {}
  virtual float getILGain(float) { return 0; }
  virtual void setControlArch(APSControlArchTypes) {}
  virtual void setPlantModel(idolModel_t*) {}
  virtual void updatePlantModel(idolModel_t*) {}
  // Feedback and feed-forward: the plain law leaves *feedForward alone.
  virtual float run(float target, float measured, float*) { return run(target, measured); }
  virtual bool isFFWDEnabled() { return false; }
  virtual void setZTarget(float) {}

  // Controllers live in the framework heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

// A discrete state-space law with N states and I inputs: y = C x + D u,
// then x = A x + B u. Matrices are stored by columns for the kernels.
template <int N, int I>
struct ApsStateSpace {
  float A[N * N] = {}, B[N * I] = {}, C[N] = {}, D[I] = {}, x[N] = {}, u[I] = {};
  float y = 0;

  float Step(float const* in);
  void Clear();
  // Loads A and B from rows (as written in a design) into column storage.
  void Rows(float const (&a)[N][N], float const (&b)[N][I]);
};

// Ids 0, 3-7: fixed compensators designed for one plant each.
template <int N>
class CApsFixedController : public CApsController {
 public:
  using CApsController::run;
  float run(float target, float measured) override;
  void reset() override { ss.Clear(); }
  ApsStateSpace<N, 2> const& StateSpace() const { return ss; }

 protected:
  ApsStateSpace<N, 2> ss;
};

class CApsControllerPositionStabilizationv01 : public CApsFixedController<7> {
 public:
  CApsControllerPositionStabilizationv01();
  char const* getName() const override { return "ApsControllerQV"; }
};
class CApsControllerPositionStabilizationv03 : public CApsFixedController<6> {
 public:
  CApsControllerPositionStabilizationv03();
  char const* getName() const override { return "ApsControllerQZ"; }
};
class CApsControllerPositionStabilizationv04 : public CApsFixedController<4> {
 public:
  CApsControllerPositionStabilizationv04();
  char const* getName() const override { return "ApsControllerQZv04"; }
};
class CApsControllerPositionStabilizationHighFreq : public CApsFixedController<4> {
 public:
  CApsControllerPositionStabilizationHighFreq();
  char const* getName() const override { return "APS_QV_HighFreq"; }
};
class CApsControllerPositionStabilization75HzNotch145_160 : public CApsFixedController<8> {
 public:
  CApsControllerPositionStabilization75HzNotch145_160();
  char const* getName() const override { return "75hz notch 145 160"; }
};
// With a start: init(v) sets the state to s v and the output offset to
// C[0] x[0]; the output is y minus that offset.
class CApsControllerPositionStabilization85HzNotch150_190 : public CApsFixedController<8> {
 public:
  CApsControllerPositionStabilization85HzNotch150_190();
  char const* getName() const override { return "85hz notch 150 190"; }
  using CApsController::run;
  float run(float target, float measured) override;
  void reset() override;
  void init(float v) override;
  float Offset() const { return offset; }
  static float const kInitialState[8];

 private:
  float offset = 0;
};

// One row of an observer schedule: the breakpoint (Hz), K and L.
struct sApsScheduleRow {
  float bp, k[4], l[2];
};

// The predictor observer of position and velocity shared by TALMIK and
// WOBREY: the plant of resonance f (quality factor Q, gravity sag s)
// sampled at 1 ms, gains interpolated from the schedule at f.
void ApsScheduledObserverDesign(float f, float Q, float sag, sApsScheduleRow const* rows, int n,
                                ApsStateSpace<4, 3>* ss);

// Ids 8-11: the scheduled observer with integral action, reference
// pre-filter, plant-inverse feed-forward and disturbance observer.
class CApsControllerPositionStabilizationTALMIK : public CApsController {
 public:
  static constexpr int kRows = 9;
  static sApsScheduleRow const kSchedule[kRows];

  CApsControllerPositionStabilizationTALMIK();
  float run(float target, float measured) override;
  float run(float target, float measured, float* feedForward) override;
  void reset() override;
  void setF0(float f0) override;
  void setGravity(float g) override { gravity = g - 1; }
  void setGravitySag(float v) override;
  void setNVMParameters(CNVMAPSControllerParam* rec) override;
  void setControlArch(APSControlArchTypes a) override;
  bool isFFWDEnabled() override { return ffwd; }
  void setFFWDLPF(float fc, float zeta);
  void setDOBLPF(float k, float p);
  // The third-order filter lpf / plant (the zeros at the origin of both
  // cancel): gain plant.K / lpf.K, zeros lpf's poles and plant's zero,
  // poles lpf's zero and plant's poles.
  static void updateCombinedPlantLPF(sBiquadPoles const& plant, sBiquadPoles const& lpf, sBicubeFilter* out);

  ApsStateSpace<4, 3> const& StateSpace() const { return ss; }
  float Disturbance() const { return disturbance; }
  uint32_t Arch() const { return arch; }
  bool Observer() const { return dob; }

 protected:
  ApsStateSpace<4, 3> ss;
  uint32_t arch = 0;
  bool dob = false, ffwd = false;
  float T = 0.001f, Q = 20, gravity = 0, sag = 0;
  sBiquadPoles prefilterModel{}, qfilterModel{};
  sBiquadFilter prefilter{}, qfilter{};
  sBicubeFilter ffwdFilter{}, dobFilter{};
  sLpf1Tustin dobLpf{};
  float targets[5] = {}, commands[3] = {};
  float disturbance = 0;
};

// Ids 12-17: the scheduled observer with the variant's quality factor and
// a gravity input, or (Q = 0) a fixed three-state compensator.
class CApsControllerPositionStabilizationWOBREY : public CApsController {
 public:
  static constexpr int kRows = 10;
  struct Variant {
    float Q;
    sApsScheduleRow rows[kRows];
    float A[4][4], B[4][3], C[4];
    sInnerLoopParams innerLoop;
    float sag;
  };

  explicit CApsControllerPositionStabilizationWOBREY(Variant const& v);
  using CApsController::run;
  float run(float target, float measured) override;
  void reset() override { ss.Clear(); }
  void setF0(float f0) override;
  void setGravity(float g) override { gravity = g - 1; }
  void setGravitySag(float v) override;
  void getInnerLoopParams(sInnerLoopParams* out) override;
  float getILGain(float) override { return variant.innerLoop.gain; }
  ApsStateSpace<4, 3> const& StateSpace() const { return ss; }

 protected:
  Variant const& variant;
  ApsStateSpace<4, 3> ss;
  float gravity = 0, sag = 0;
};

// Ids 21, 22: the PID-like law with the actuator's inner loop.
class CApsControllerPositionStabilizationYUSKAL : public CApsController {
 public:
  struct Variant {
    float A[3][3], B[3][2], C[3], D[2];
    float qLo, qHi, gMid, gLo, gHi;
  };

  explicit CApsControllerPositionStabilizationYUSKAL(Variant const& v);
  float run(float target, float measured) override;
  float run(float target, float measured, float* feedForward) override;
  void reset() override;
  void getInnerLoopParams(sInnerLoopParams* out) override;
  void setNVMParameters(CNVMAPSControllerParam* rec) override;
  float getILGain(float) override;
  void setControlArch(APSControlArchTypes a) override;
  void setPlantModel(idolModel_t* m) override;
  void updatePlantModel(idolModel_t* m) override;
  bool isFFWDEnabled() override { return ffwd; }
  void setZTarget(float z) override;
  void setFFWDLPF(float fc, float zeta);
  void setDOBLPF(float k, float p);
  // The inner-loop gain for a plant quality factor.
  float ScheduledGain(float q) const;

  float Cutoff() const { return cutoff; }
  float Disturbance() const { return disturbance; }
  sInnerLoopParams const& InnerLoop() const { return innerLoop; }

 protected:
  void Design(idolModel_t const* m, bool observerToo);
  // g held to [gLo, gHi]; not a number gives gLo.
  float ClampGain(float g) const;

  Variant const& variant;
  ApsStateSpace<3, 2> ss;
  uint32_t arch = 0;
  bool dob = false, ffwd = false;
  float T = 0.001f, cutoff = 70, lastZ = -200, disturbance = 0;
  sInnerLoopParams innerLoop{};
  idolModel_t model{};
  sBiquadPoles prefilterModel{}, qfilterModel{};
  sBiquadFilter prefilter{}, qfilter{};
  sBicubeFilter ffwdInverse{}, dobInverse{};
  sLeadFilter ffwdLead1{}, ffwdLead2{}, dobLead1{}, dobLead2{};
  sLpf1Tustin lpfA{}, lpfB{};
  float targets[5] = {}, commands[3] = {};
};

// Ids 18-20: the command that makes the actual plant follow a 70 Hz,
// zeta 0.9 reference model, plus the plant model's two lead terms.
class CApsControllerIDOL : public CApsController {
 public:
  CApsControllerIDOL();
  using CApsController::run;
  float run(float u, float v) override;
  char const* getName() const override { return "IDOL Controller"; }
  void reset() override;
  void setPlantModel(idolModel_t* m) override;
  void updatePlantModel(idolModel_t* m) override { setPlantModel(m); }
  sBiquadFilter const& Reference() const { return R; }
  sBiquadFilter const& Inverse() const { return Pi; }

 private:
  float T = 0.001f;
  sBiquadFilter R{}, Pi{};
  sLeadFilter L1{}, L2{};
  idolModel_t model{};
};

// A new controller for a calibration id (0, 3-22), or null for 1, 2 and
// anything above 22.
CApsController* ApsControllerCreate(uint32_t id);
