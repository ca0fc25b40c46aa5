// The base of every lens actuator driver. `CAutoFocusDevice` holds the
// position model every focus driver shares (limits, step, current position
// and DAC value, gravity and temperature corrections, the position-sensor
// ("APS") calibration ends) and answers every optional operation with a
// neutral default, so that a simple voice-coil driver supplies only
// `MoveToPosition`. `COisDevice` adds the operations of the drivers that
// also move the lens sideways to stabilise the picture; those are the
// driver's own.
//
// Used from the capture filter's task and the lens controller's task
// through their commands; the base takes no lock.
//
// On an actuator `IsBusDevice()` is its standby state: the driver's
// `Standby(bool)` stores it (`StandbyStateSet`), and the capture's focus
// control reads it to know whether a move must wake the lens first. As
// every driver known by its id it starts at 1: a lens just found is in
// standby until its first move wakes it.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

// The modes of the lens position system (the lens controller's run modes).
enum eLCAbsolutePositionSystemMode : uint32_t {
  kApsModeOff = 0,
  kApsModeClosedLoop = 1,
  kApsModeGravityOpenLoop = 6,
};

// The software slew-rate configuration an actuator reports for one
// direction (request false: lens below the target, true: above it).
struct CAutoFocusSoftwareSlewRateConfigGet {
  uint16_t a;             // enable word
  uint16_t b;
  uint32_t stepDelayUs;   // between two steps
  uint16_t c;
  uint16_t d;
  uint32_t secondDelayUs;
  uint8_t enable;         // stepped moves allowed
  uint8_t flag;
  uint8_t maxStep;        // largest step in positions
  uint32_t extra;
};

// What `AFDeviceInfoGet` copies out.
struct CAutoFocusDeviceInfoGet {
  uint8_t info[2];
};

struct sAFTSDDetectionVar;
struct sApsCalData;
struct sApsDorvaneCalData;
struct CAutoFocusApsMetaDataSample;
struct sInnerLoopParams;
struct sOisCalData;
struct COisMetaDataSample;

class CSMBusController;

class CAutoFocusDevice : public CDeviceDriverPeripheral {
 public:
  static constexpr uint32_t kDefaultApsNeutral = 21760;
  static constexpr uint32_t kApsNeutralMin = 5120, kApsNeutralMax = 40960;
  static constexpr uint32_t kDefaultSettlingUs = 25000;

  CAutoFocusDevice(char const* name, CObject* parent, CSMBusController* bus, unsigned long id);

  using CObject::Info;
  int Info() const override;
  uint32_t IDGet() const override { return 0xFFFFFFFF; }
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  // The controller in use and the actuator's own transfers' controller
  // are kept the same.
  void BusControllerSet(CSMBusController* bus) override;
  void BusControllerRestore() override;
  void PowerRailUpdate(sPowerRailInfo const* rails) override;
  virtual void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const;
  virtual int Start() { return 0; }
  virtual int ControlRegSet() { return 0; }
  virtual int GetThermalShutdownStatus(sAFTSDDetectionVar*) { return 0; }
  virtual int IsDeviceActive() { return 0; }
  virtual void ThermalShutdownEnableSet(bool) {}
  virtual float GetLensTemperture() { return 25.0f; }

  // Positions.
  virtual uint16_t CurrentPositionGet() const { return currentPosition; }
  virtual void CurrentPositionSet(uint16_t position) { currentPosition = position; }
  virtual int MoveToPosition(uint16_t position) = 0;
  virtual uint16_t GetLogicalOLPosFromCurrentDAC() { return 0; }
  virtual uint16_t DoZtoOLMapping(uint16_t z) { return z; }
  virtual void MoveToPosition(uint16_t, uint16_t) {}
  virtual void MoveToPositionVelOL(uint16_t) {}
  virtual void GetOLTargetPosition(short, int*, float) {}
  virtual int GetZGCOLTarget() { return 0; }
  virtual void StepSizeSet(uint16_t step) { stepSize = step; }
  virtual uint16_t StepSizeGet() const { return stepSize; }
  virtual void FocusLimitsSet(uint16_t min, uint16_t max);
  virtual void FocusLimitsGet(uint16_t* min, uint16_t* max);
  virtual void NativeFocusLimitsSet(uint16_t min, uint16_t max) { FocusLimitsSet(min, max); }
  virtual void ClosedLoopFocusSearchLimitsSet(uint32_t upper, uint32_t lower);
  virtual void NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits);
  virtual uint16_t NativeDacUnitsGet() { return 10; }
  // One step up (held at 0xFFFF) or down (held at 0), then a move there;
  // nothing at the end already.
  virtual void MoveForward();
  virtual void MoveBackward();
  virtual uint32_t SettlingTimeGet() { return kDefaultSettlingUs; }
  virtual void SlewRateControlSet(uint8_t on) { slewRateControl = on; }
  virtual void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request);

  // Standby and wake. The result is non-zero when the transition is done;
  // 0 with a delay asks to be called again after the delay, 0 without
  // one to be called again at once.
  virtual int InfinityToStandby(uint32_t* delay);
  virtual uint32_t InfinityToStandbyDelayGet() { return 0; }
  virtual int StandbyToInfinity(uint32_t* delay);
  virtual uint32_t StandbyToInfinityDelayGet() { return 0; }

  virtual int UpdateZGravity(float, bool);
  virtual void FocusDACLimitingEnable(bool on) { dacLimiting = on ? 1 : 0; }
  virtual uint16_t FocusDACPositionGet() { return currentDAC; }
  virtual int FocusARCControlSet(uint32_t) { return 1; }
  virtual int FocusISRCEnableSet(bool) { return 1; }
  virtual int ARCOnOff(bool) { return 1; }
  virtual int ARCModeSet(uint32_t) { return 1; }
  virtual int FocusEnable(bool, uint16_t) { return 1; }
  // z in 1/256 g, -256 to 256; outside: 1 and nothing changes.
  virtual int FocusGravityZOverride(bool enable, short z);
  virtual void SetPWM(signed char, signed char) {}
  virtual void SetOISBias(bool) {}
  virtual void SetAPSBias(bool) {}

  // The position system's operations a driver without one leaves alone.
  virtual void ApsGetRawSensorMeasurement(short*, short*, int*, bool) {}
  virtual void ApsGetCoilTemp(int*, int*) {}
  virtual void ApsGetValueAtStops(short*, short*, short*, short*) {}
  virtual void ApsGetGravitySag() {}
  virtual void ApsSetZOffsetEst(float) {}
  virtual void ApsGetZOffsetEst(float* a, float* b, float* c) const;
  virtual int ApsGetBzNearEndStop(short*, short*, bool) { return 0; }
  virtual void APSGetRawActuatorValue(short*) {}
  virtual void APSGetLastDriveValue(int*) {}
  virtual uint32_t APSGetLastZFeedbackValue() { return apsWords[3]; }
  virtual void APSGetPosition(int*, int, int, float, bool) {}
  virtual void APSDeltaGetPosition(int*, int, int, float, bool, bool) {}
  // The focus offset the stabiliser's sideways position causes, from two
  // interaction records (um); a driver without a stabiliser coupling: 0.
  virtual float APSGetOisInterOffset(sApsDorvaneCalData const&, sApsDorvaneCalData const&, float, float, float,
                                     float) {
    return 0.0f;
  }
  virtual void APSSetB1B2(short, short) {}
  virtual void APSTriggerPositionRead() {}
  // The semaphore the asynchronous position reads signal on completion
  // (lens control's I2C event); drivers without such reads ignore it.
  virtual void OisSemaphoreSet(long) {}
  virtual void APSMoveToPosition(int, int*) {}
  virtual void APSMoveToPosition(int position, int* out, int) { APSMoveToPosition(position, out); }
  virtual void APSPositionToDAC(int, int, short*) {}
  virtual void APSMoveToPositionOL(int, int*) {}
  virtual void APSMoveToPositionVelOL(int, int*) {}
  virtual void APSMaintainDACVelOL() {}
  virtual void ApsSetRawActuatorValue(short) {}
  virtual int APSGetOpticalFocusPosition(int) { return 0; }
  virtual int APSGetZEstimateFromDi(int) { return 0; }
  virtual int APSGetObjectDistance(int) { return 0; }
  virtual int APSGetPositionFromObjectDistance(int) { return 0; }
  virtual void ApsSetZOffsetBottomStop(float) {}
  virtual void AFDeviceInfoGet(CAutoFocusDeviceInfoGet* info);
  virtual int GetNominalEFL() { return 0; }
  virtual void GetHyperFocalObjectDistance(int, float*, int*) {}
  virtual int ApsGetEFL() { return 0; }
  virtual int ApsGetDDF() { return 0; }
  virtual void APSCalibrationDataSet(sApsCalData const*) {}
  virtual void APSInternalDataGet(CAutoFocusApsMetaDataSample*) const {}
  virtual void APSGetFocusOffset() {}
  virtual void SetRecalibratedBetaValues(short, short) {}
  virtual void SetAPSRaw(short, short, float) {}
  virtual void ApsSetRawActuatorValueManual(short) {}
  virtual void SetRecalibratedOffsetValue(int, bool) {}
  virtual void SetEFLTemperatureCoe(float) {}
  virtual void UseNominalEFL() {}
  virtual void SetRecalibratedApsRawOffsetValue(short, short, float, short, int, int, bool) {}
  virtual void SetOisNeutralPosition(float, float) {}
  virtual float GetAFCurrent(int) { return 0.0f; }
  virtual void FocusMacroLimitingMode(uint32_t) {}
  virtual void APSEndStopClampCompute(int, int, int*) {}
  virtual void setEndStopClampFlag(int) {}
  virtual float ApsBzCorrection(float) { return 0.0f; }
  virtual void OISGetAFInterOffset(float*, float*) {}
  virtual void APSDeltaGetTempCorrZ(int*) {}
  virtual void APSCalibrationDataGet(sApsCalData*) {}
  virtual void APSSphCalibrationDataGet(float*, float*) {}
  virtual void APSGainGet(float* gain);
  virtual void ApsInnerLoopParamSet(sInnerLoopParams const*) {}
  virtual void ApsInnerLoopGainSet(float) {}
  virtual int ApsInnerLoopEnable(bool) { return 1; }
  virtual int ApsInnerLoopSettled(uint32_t) { return 1; }
  // The servo's per-sample readings of a position-system driver: its
  // open-loop position, corrected Z, GCOL validity, Z estimate (1/256 um),
  // the filtered temperature it is told, its crosstalk value, and the
  // controller version it asks for (23: none).
  virtual int32_t ApsOLPositionGet() { return 0; }
  virtual int32_t ApsCorrectedZGet() { return 0; }
  virtual int ApsGcolValidGet() { return 0; }
  virtual int32_t ApsZEstimateGet() { return 0; }
  virtual void ApsTemperatureSet(float) {}
  virtual float CrosstalkValueGet() { return 0.0f; }
  // The adjacent lens's crosstalk value, handed over by the lens control
  // driver of a lens without its own stabiliser.
  virtual void CrosstalkValueSet(float) {}
  virtual uint32_t ApsControllerVersionIDOLGet() const { return 23; }
  virtual int ApsInnerLoopClose(bool) { return 1; }
  virtual int EnableAFRingingControlSet(uint8_t) { return 1; }
  // Ringing control on (non-zero) or off; 1 when answered.
  virtual int EnableAFRingingControlGet(uint8_t* on);
  virtual void SoftwareSlewRateControl(uint16_t) = 0;

  // What the part can do, declared by its driver when it probes it: a
  // position sensor for closed-loop focus, gravity-compensated open loop.
  void ApsAvailableSet(bool on) { apsCapable = on ? 1 : 0; }
  void GcolAvailableSet(bool on) { gcolCapable = on ? 1 : 0; }
  bool ApsAvailable() const { return apsCapable != 0; }
  bool GcolAvailable() const { return gcolCapable != 0; }
  // The part also moves the lens sideways (a stabiliser, `COisDevice`).
  bool Stabilises() const { return stabiliser != 0; }

  // The driver asks its filter to set it up again (the capture's focus
  // control then posts command 0xa0 to the host).
  uint8_t InitializationRequestGet() const { return initRequest; }
  void InitializationRequestSet(uint8_t on) { initRequest = on ? 1 : 0; }

  // What lens control's offset estimation keeps in the actuator: the
  // estimator's four words (cleared at each end-stop search and backup
  // switch), the correction scheme in use and whether the estimate is
  // applied to the positions.
  void ApsOffsetEstimatorClear() {
    for (uint32_t& w : offsetEstimatorWords) w = 0;
  }
  uint32_t const* ApsOffsetEstimatorWords() const { return offsetEstimatorWords; }
  uint32_t* ApsOffsetEstimatorWords() { return offsetEstimatorWords; }
  void ApsCorrectionSchemeSet(uint32_t scheme) { correctionScheme = scheme; }
  uint32_t ApsCorrectionSchemeGet() const { return correctionScheme; }
  void ApsApplyEstimateSet(bool on) { applyEstimate = on ? 1 : 0; }
  bool ApsApplyEstimateGet() const { return applyEstimate != 0; }

  // What lens control's field calibration reads of a position-system
  // driver: its Hall polarity flag, the bottom end stop's height (1/256
  // um), and its end-stop offset moved into the saved copy and cleared.
  virtual bool ApsSensorPolarityGet() const { return false; }
  virtual int32_t ApsBottomEndStopGet() const { return 0; }
  virtual void ApsEndStopOffsetSave() {}
  // The two reference heights the stabilisation interaction is given at
  // (1/256 um; 0 without them).
  virtual void ApsDualHeightsGet(int32_t* n, int32_t* m) const {
    if (n) *n = 0;
    if (m) *m = 0;
  }
  // The focus offset the driver's position model works with (1/256 um;
  // 0 for a driver without one), which lens control reports each frame.
  virtual int32_t FocusOffsetGet() const { return 0; }
  // The end-stop clamp mode: handed to the driver's clamp, kept as given.
  void EndStopClampModeSet(int mode) {
    clampMode = mode;
    setEndStopClampFlag(mode);
  }
  int EndStopClampModeGet() const { return clampMode; }
  // The device's option byte and whether the part takes one (declared by
  // its driver when it probes it; none does yet).
  void OptionSupportedSet(bool on) { optionSupported = on ? 1 : 0; }
  bool OptionSupported() const { return optionSupported != 0; }
  void OptionSet(uint8_t value) { option = value; }
  uint8_t OptionGet() const { return option; }

  // Non-virtual helpers every position-system driver shares.
  // The stored neutral position when it lies in 5120-40960, else 21760.
  uint32_t ApsGetNeutralPositionValue(bool) const;
  // The logical position (0-255) of an object distance (16.8 mm) in
  // mode 1 (closed-loop search limits) or 6 (linear ends); 0 in other
  // modes, for a distance of 0 or for empty limits.
  void APSGetZLogicalFocusPosFromObjectDist(int distance, eLCAbsolutePositionSystemMode mode, int* out);
  void APSGetGCOLLinearEnds(int* a, int* b) const;
  // The closed-loop range's ends (1/256 micrometre): the search limits.
  void ApsRangeEndsGet(int32_t* upper, int32_t* lower) const {
    if (upper) *upper = clSearchUpper;
    if (lower) *lower = clSearchLower;
  }
  void GetAFSensitivityUmPerFwDac(eLCAbsolutePositionSystemMode mode, float* out) const;
  void GetDefaultFocusPositionInfo(int distance, float a, float b, float* out1, float* out2, float* out3) const;
  double CorrectForTempTo25(double value, double temperature) const;
  double CorrectForTempFrom25(double value, double temperature) const;

  // Read-back for tests and for the metadata.
  bool StandbyStateGet() const { return isBusDevice != 0; }
  uint8_t SlewRateControlGet() const { return slewRateControl; }
  uint16_t ResetPositionGet() const { return resetPosition; }
  uint8_t DACLimitingGet() const { return dacLimiting; }
  float GravityZGet() const { return gravityZ; }
  uint8_t GravityOverrideGet() const { return gravityOverride; }
  uint8_t GravityOverridePendingGet() const { return gravityOverridePending; }
  CSMBusController* ActuatorBusGet() const { return actuatorBus; }
  sPowerRailInfo const& PowerRailsGet() const { return powerRails; }
  // The camera channel the driver serves (all ones until its probe sets
  // it), the parking step and the error flag a failed set-up write raises.
  void ChannelSet(uint32_t ch) { channel = ch; }
  uint32_t ChannelGet() const { return channel; }
  uint16_t StandbyStepGet() const { return standbyStep; }
  uint8_t ErrorFlagGet() const { return errorFlag; }

 protected:
  // A driver's Standby(bool) stores the state it reached.
  void StandbyStateSet(bool standby) { isBusDevice = standby ? 1 : 0; }
  // Held to 0-255 (a position of the 0-255 logical range), fraction kept.
  static float Clamp255(float value);

  CSMBusController* actuatorBus;
  uint8_t slewRateControl = 1;
  uint16_t currentPosition = 0;
  uint16_t resetPosition = 0;
  uint16_t stepSize = 10;
  uint16_t minPosition = 0, maxPosition = 0;
  uint16_t currentDAC = 0;
  uint8_t dacLimiting = 0;
  float gravityZ = 0.0f;
  uint8_t gravityOverride = 0, gravityOverridePending = 0;
  uint32_t apsNeutralPosition = kDefaultApsNeutral;
  uint32_t apsWords[4] = {};
  uint32_t offsetEstimatorWords[4] = {};
  uint32_t correctionScheme = 0;
  uint8_t applyEstimate = 0;
  int clampMode = 0;
  uint8_t option = 0, optionSupported = 0;
  int16_t apsHalfWords[2] = {};
  int32_t clSearchUpper = 0, clSearchLower = 0;
  int32_t gcolEndA = 0, gcolEndB = 0;
  float sensitivityA = 0.0f, sensitivityB = 0.0f;
  float focalLength = 0.0f;
  int32_t defaultPositionA = 0, defaultPositionB = 0;
  float tempCoefficient = 0.0f;
  sPowerRailInfo powerRails;
  CAutoFocusDeviceInfoGet deviceInfo = {};
  uint8_t initRequest = 0;
  uint8_t apsCapable = 0, gcolCapable = 0;
  uint8_t stabiliser = 0;
  uint32_t channel = 0xFFFFFFFF;
  uint16_t standbyStep = 3;
  uint8_t errorFlag = 0;
};

// An actuator that also stabilises: the lens moved sideways on two axes.
class COisDevice : public CAutoFocusDevice {
 public:
  // The focus base gets the low 16 bits of the id.
  COisDevice(char const* name, CObject* parent, CSMBusController* bus, unsigned long id);

  virtual void OisTriggerPositionRead() = 0;
  virtual void OisGetPosition(int* x, int* y, bool) = 0;
  virtual void OisGetLastDriveValue(int* x, int* y) = 0;
  virtual void OisGetLastPositionWoFudge(int*, int*) {}
  virtual void OisGetPositionWoFudge(int, int, int*, int*) {}
  virtual void OisGetRawActuatorValue(short* x, short* y) = 0;
  virtual int OisGetActuatorIsSaturated() = 0;
  virtual float OisGetMeanDorvaneCurrent() = 0;
  virtual int OisStandby() = 0;
  virtual void OisSetRawActuatorValue(short x, short y) = 0;
  virtual void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) = 0;
  virtual int OisTemperatureGet(uint16_t* temperature) = 0;
  virtual int OisCalibrationDataGet(sOisCalData*) = 0;
  virtual int OisCalibrationDataSet(sOisCalData const*) = 0;
  virtual int OisPositionConstrained(int& x, int& y) = 0;
  virtual void DorvaneBoostEnable(bool) {}
  virtual void GetNeutralOisPosition(float*, float*) {}
  virtual void OisInternalDataGet(COisMetaDataSample*) const {}
  virtual void OisInnerLoopParamSet(sInnerLoopParams const*, sInnerLoopParams const*) {}
  virtual int OisInnerLoopEnable(bool) { return 1; }
  virtual int OisInnerLoopSettled(uint32_t) { return 1; }
  virtual int OisInnerLoopClose(bool) { return 1; }
  virtual int OisGetCurrentValue(float*, float*) { return 0; }
  // The stabiliser moved to a position command (1/256 um); the drive it
  // applied comes back in the same unit. A device without a position
  // loop of its own applies the command as it is.
  virtual void OisMoveToPosition(int x, int y, int* driveX, int* driveY) {
    if (driveX) *driveX = x;
    if (driveY) *driveY = y;
  }
  // The stage's hard stops (1/256 um): X upper, X lower, Y upper, Y lower,
  // for video stabilisation or not, with the unclamped travel or not. A
  // device that does not know its stops leaves the values given.
  virtual void OisHardStopsGet(int*, int*, int*, int*, bool, bool) const {}

 protected:
  uint64_t oisWord = 0;
  uint8_t oisFlag = 0;
};
