// The per-channel owner of the closed-loop focus control law.
//
// `CApsModelDrv` ("ApsModel" + channel) makes up to three controllers
// (slots A, B, C) from the controller ids of the focus calibration, picks
// the current one, steps it once per servo sample and, for actuators with
// an inner position loop, keeps a temperature- and position-dependent
// plant model (`CApsIDOLModel`) from which the controllers' feed-forward
// and observer filters are redesigned. Everything runs on the lens task.
#pragma once

#include <cstdint>

#include "camera/aps_controllers.h"
#include "yomble/object.h"

struct sApsCalData;

// One temperature law per parameter: value(t) = base + c (a d^2 + b d),
// d the step from the reference temperature (capped at the limit).
struct idolTempCo_t {
  float cQ, aQ, bQ, c1, a1, b1, c2, a2, b2;
  float Tref, limit;
};
struct idolTempCompParams_t {
  float Q, k1, k2, p1, p2;
};

class CApsIDOLModel {
 public:
  // The temperature laws (a, b) for the quality factor, lead-1 gain and
  // lead-2 gain, stated relative to 30 degrees.
  struct Laws {
    float aQ, bQ, a1, b1, a2, b2;
  };

  CApsIDOLModel(Laws const& twoSet, Laws const& singleSet);
  void setNVMParameters(CNVMAPSControllerParam const* rec);
  void setTemperature(float t);
  void useTemperature(float z, idolModel_t* out);
  void getUpdatedModelCoeff(idolModel_t* out) const {
    if (out) *out = current;
  }
  void updateIdolTempCoeffs(idolTempCo_t* laws, idolTempCompParams_t const* base);

  idolTempCompParams_t const& AdjustedA() const { return adjustedA; }
  idolTempCompParams_t const& AdjustedB() const { return adjustedB; }
  idolTempCompParams_t const& BaseA() const { return baseA; }
  idolTempCo_t const& LawsA() const { return lawsA; }
  bool TwoSet() const { return twoSet != 0; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

 private:
  void Adjust(idolTempCo_t const& laws, idolTempCompParams_t const& base, float t, idolTempCompParams_t* out) const;

  idolModel_t current{};
  struct {
    float f0, zeta, tau1, G1, tau2, G2, z0, z1;
  } base{};
  Laws twoSetLaws, singleSetLaws;
  idolTempCo_t lawsB{}, lawsA{};
  idolTempCompParams_t adjustedB{}, adjustedA{}, baseB{}, baseA{};
  float T = 0.001f;
  uint8_t twoSet = 0;
};

class CApsModelDrv : public CObject {
 public:
  CApsModelDrv(char const* name, CObject* parent);
  ~CApsModelDrv() override;

  // Configures the three slots from the calibration (slot A's id decides
  // the final selection); null does nothing.
  void SetCalibrationData(sApsCalData const* cal);
  CApsController* CreateController(uint32_t id);
  void SelectController(uint32_t id);
  CApsIDOLModel* CreateVeModel(uint32_t id);

  uint32_t SelectedControllerVer() const { return selected; }
  bool QueryFFWDEnabled() const { return ffwd != 0; }
  bool QueryUseWithInnerLoop() const { return withInnerLoop != 0; }
  void QueryInnerLoopParam(sInnerLoopParams* out) const {
    if (out) *out = innerLoop;
  }

  // Stores the APS run mode; 0 resets the current controller.
  void SetMode(uint32_t mode);
  void ResetController();
  void InitController(float v);
  void SetControlArch(APSControlArchTypes a);
  uint32_t ControlArch() const { return arch; }
  void SetGravity(float g);
  // One servo sample: the command (and feed-forward) truncated toward zero.
  void Step(int target, int measured, int* command, int* feedForward);
  // Advances the plant-shaping controller with the drive; its output is
  // not used.
  void StepIDOL(int drive);
  void SetTemperature(float t);
  // The new target z (position / 256): the controller's pre-filter and,
  // when z or the temperature moved by more than 5, the plant model's
  // adaptation; returns the inner-loop gain to program.
  float ModifyControllerForTemperture(float z);
  using CObject::Info;
  int Info() const override;

  CApsController* Current() const { return current; }
  CApsController* Slot(int i) const { return slots[i]; }
  CApsIDOLModel* Model() const { return model; }
  CApsController* Shaping() const { return shaping; }
  CNVMAPSControllerParam const& Params() const { return params; }
  uint32_t Mode() const { return mode; }
  bool PlantModelEnabled() const { return plantModelEnabled != 0; }
  float LastAppliedTemperature() const { return lastTemperature; }
  uint32_t Adaptations() const { return adaptations; }

 private:
  void NotSelected(char const* op) const;
  void FillParams(sApsCalData const& cal);

  sApsCalData const* cal = nullptr;
  CApsController* current = nullptr;
  CApsController* shaping = nullptr;
  CApsController* slots[3] = {};
  uint32_t mode = 1;
  CApsIDOLModel* model = nullptr;
  uint32_t selected = kApsControllerNone;
  uint8_t withInnerLoop = 0;
  sInnerLoopParams innerLoop{};
  uint32_t arch = 1;
  uint8_t ffwd = 0, plantModelEnabled = 0;
  float lastTemperature = -200, adaptTemperature = -200, adaptPosition = -200;
  CNVMAPSControllerParam params{};
  uint32_t adaptations = 0;
};
