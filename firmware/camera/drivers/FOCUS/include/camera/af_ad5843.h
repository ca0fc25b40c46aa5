// The closed-loop focus and stabilisation actuator AD5843, the AD5844's
// older sibling: one chip drives the bidirectional focus coil and the two
// stabilisation coils of its module.
//
// Addresses: the control address (16-bit registers, most significant byte
// first) at 0x3C, the stabilisation address (the 9-byte sensor block and
// the 3-byte drive) at 0x3D, 0x3E stored and unused; modules wired the
// other way answer at 0x1C..0x1E. Focus codes are 11 bits with 1024 as
// zero current; a signed code -1023..+1023 goes to register 6 as
// code & 0x7FF with the focus PWM mode in bits 11-12.
//
// Module numbers are the camera-module byte of the position-system record:
// 0x17, 0x19 and 0x23 are wide modules, 0x18 and 0x24 tele modules, 0x1A
// has its own focal length.
//
// Reset, Start and the moves return the first failing bus status. Runs on
// the caller's task; no lock of its own.
#pragma once

#include <cstdint>

#include "camera/af_ad5844.h"
#include "camera/focus_end_stop_clamp.h"

namespace ad5843_module {
constexpr uint8_t kWide[] = {0x17, 0x19, 0x23};
constexpr uint8_t kTele[] = {0x18, 0x24};
constexpr uint8_t kOwnFocal = 0x1A;
constexpr uint8_t kThermalModule = 0x19, kThermalVersion = 0x11;
inline bool IsWide(uint8_t m) { return m == kWide[0] || m == kWide[1] || m == kWide[2]; }
inline bool IsTele(uint8_t m) { return m == kTele[0] || m == kTele[1]; }
}  // namespace ad5843_module

class CAutoFocusAD5843 : public COisDevice {
 public:
  static constexpr uint8_t kBase = 0x3C, kAltBase = 0x1C;
  static constexpr uint32_t kId = 0x5843;
  static constexpr uint32_t kParkDelayNs = 33333000;
  static constexpr uint32_t kSettlingUs = 30000;
  static constexpr uint16_t kZeroCode = 1024;
  static constexpr uint16_t kMaxCode = 0x7FF;
  static constexpr uint16_t kDefaultArcWord = 0x019F;
  static constexpr uint16_t kDefaultArcPeriod = 0x9F;
  static constexpr int kDriveLimit = 2046;  // |X| + |Y|
  static constexpr int kDriveClamp = 784;   // without boost
  static constexpr int kDriveClampBoost = 1023;
  static constexpr int32_t kPositionLimit = 128000;
  static constexpr double kDacPerMa = 6.8233333;
  static constexpr double kMaPerDac = 0.14655593;

  // Discovery's probe (the stabilisation list): null when the chip does
  // not answer or answers with another identity.
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);

  // alt: the 0x1C address set.
  CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, unsigned long address, bool alt);
  ~CAutoFocusAD5843() override;

  uint32_t IDGet() const override { return kId; }
  int Reset() override;
  int Standby(bool enter) override;
  int Start() override;
  int ControlRegSet() override;
  int GetThermalShutdownStatus(sAFTSDDetectionVar*) override;
  void ThermalShutdownEnableSet(bool on) override { thermalShutdown = on; }
  float GetLensTemperture() override;

  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  void MoveToPositionVelOL(uint16_t position) override;
  uint16_t GetLogicalOLPosFromCurrentDAC() override;
  // A 0..255 height on the logical scale inside the DAC window under the
  // stored gravity.
  uint16_t DoZtoOLMapping(uint16_t z) override;
  uint32_t SettlingTimeGet() override { return kSettlingUs; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  void SoftwareSlewRateControl(uint16_t) override {}
  // Limits in the host's 10-bit units and in native codes; refused (old
  // limits kept, LimitsStatus() 1) when min > max or max leaves 11 bits.
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void FocusLimitsGet(uint16_t* min, uint16_t* max) override;
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  void NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) override;
  uint16_t NativeDacUnitsGet() override { return 11; }
  int LimitsStatus() const { return limitsStatus; }
  int UpdateZGravity(float g, bool move) override;
  void FocusDACLimitingEnable(bool on) override;
  void FocusMacroLimitingMode(uint32_t mode) override;
  int FocusEnable(bool enable, uint16_t position) override;
  void SetPWM(signed char ois, signed char focus) override;
  int FocusARCControlSet(uint32_t word) override;
  int ARCModeSet(uint32_t mode) override;
  int ARCOnOff(bool on) override;
  int EnableAFRingingControlSet(uint8_t v) override;
  int EnableAFRingingControlGet(uint8_t* on) override;
  int GetNominalEFL() override;
  void GetHyperFocalObjectDistance(int efl, float* h, int* d) override;
  float GetAFCurrent(int) override { return static_cast<float>(lastCode * kMaPerDac); }
  void SetEFLTemperatureCoe(float c) override { aps.eflModelTempCoe = c; }
  // The AD5844's stepped-move record.
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) override;
  // (focus offset + z) x 256 x 0.001, kept as the sample's fourth word.
  int APSGetOpticalFocusPosition(int z) override;
  int APSGetPositionFromObjectDistance(int d) override;
  int ApsGetDDF() override;
  // EFL 4.0 mm, the focus offset again.
  void UseNominalEFL() override;
  // relative: the delta against the focus offset is kept; absolute: a
  // value beyond 1000 um replaces the focus offset, a smaller one is added
  // to it (and kept as the last applied delta).
  void SetRecalibratedOffsetValue(int v, bool relative) override;
  bool RecalibratedOffsetGet() const { return recalibratedOffset; }
  int32_t OffsetDeltaGet() const { return offsetDelta; }
  int32_t AppliedDeltaGet() const { return appliedDelta; }
  int APSGetZEstimateFromDi(int di) override;
  void APSGainGet(float* gain) override;
  void ApsGetCoilTemp(int* a, int* b) override;
  void ApsGetValueAtStops(short* a, short* b, short* c, short* d) override;
  int ApsGetBzNearEndStop(short* near, short* end, bool flat) override;
  void APSDeltaGetTempCorrZ(int* z) override;
  double DriveRangeGet() const { return driveRange; }
  int32_t ApsEndStopClampBottomGet() const { return endStops.Bottom(); }
  int32_t ApsEndStopClampTopGet() const { return endStops.Top(); }
  void SetOISBias(bool) override;
  void SetAPSBias(bool) override;

  // Position-system side (the part the drive needs).
  void APSCalibrationDataSet(sApsCalData const* cal) override;
  void APSCalibrationDataGet(sApsCalData* cal) override { if (cal) *cal = aps; }
  void ApsGetRawSensorMeasurement(short* a, short* b, int* coilTemp, bool) override;
  void APSMoveToPosition(int e, int* sent) override;
  void ApsSetRawActuatorValue(short code) override;
  void ApsSetRawActuatorValueManual(short code) override;
  // The code for a move from `from` to z (24.8 um) by the loop gain at
  // u = z / 256, held at +-1023.
  void APSPositionToDAC(int z, int from, short* dac) override;
  // The end-stop clamp: mode 0 passes z; modes 1 and 2 learn the stops
  // from the gap between the output and the drive's filtered model once
  // the output has settled for the window's length.
  void APSEndStopClampCompute(int z, int bz, int* out) override;
  void setEndStopClampFlag(int mode) override;
  int32_t ClampBottomGet() const { return endStops.Bottom(); }
  int32_t ClampTopGet() const { return endStops.Top(); }
  // The focus drive's coupling into its own position sensors.
  float ApsBzCorrection(float drive) override;
  void APSGetRawActuatorValue(short* v) override { if (v) *v = lastCode; }
  void APSGetLastDriveValue(int* v) override { if (v) *v = lastDrive; }
  // The minimum (macro) focus distance in mm that limits the DAC window
  // (0: none) and the calibrated infinity and macro peak codes.
  void MinimumFocusDistanceSet(float mm) { macroDistance = mm; updateAFDACLimits(); }
  void FocusPeaksSet(uint16_t infd, uint16_t mcup) {
    infdPeak = infd;
    mcupPeak = mcup;
    updateAFDACLimits();
  }
  void updateAFDACLimits();
  // The loop gain in mA per um at z (24.8 um), unbounded.
  double LoopGain(int32_t z) const;

  // The position model (src/af_ad5843_aps.cc). The readback: the mean of
  // the two sensors less the stabilisation interaction, the drive's
  // coupling, gravity, the offsets and the temperature shift, through
  // z = a + b r + c r^2; the loop position through the linear model.
  void APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool) override;
  float APSDeltaGetOisInterOffset(float x, float y);
  // The open-loop height of a drive code under gravity g (24.8 um); the
  // status word 1 or 2 where the open loop may stand in for the sensor.
  void GetOLTargetPosition(short code, int* z, float g) override;
  int ApsGcolValidGet() override { return olStatus; }
  int32_t ApsOLPositionGet() override { return olPosition; }
  int32_t ApsCorrectedZGet() override { return estimateZ; }
  void SetAPSRaw(short a, short b, float t) override;
  void ApsTemperatureSet(float t) override { temperature = t; }
  int ApsGetEFL() override;
  int APSGetObjectDistance(int z) override;
  void APSGetFocusOffset() override;
  void SetRecalibratedApsRawOffsetValue(short a, short b, float t, short drive, int x, int y, bool keep) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const override;
  void ApsCalculateLinearRange();
  // The debug dump: the base's lines, the limits and windows, ringing
  // control, the front-end words, the position model's state, the clamp
  // and both calibration records.
  using CAutoFocusDevice::Info;
  int Info() const override;
  // The module's power through the rail's enable line (1 ms to settle).
  void PowerOn() override;
  void PowerOff() override;
  // The offset estimates (um, through the position scale): the z-offset
  // estimate, the bottom stop's offset against its calibrated height.
  void ApsSetZOffsetEst(float z) override;
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
  void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
  void ApsSetZOffsetBottomStop(float z) override;
  bool BottomOffsetValid() const { return bottomOffsetValid; }
  // The module class's two stabilisation-interaction records (the base's
  // slot for them); nothing for a module outside both classes.
  void APSSphCalibrationDataGet(float* low, float* high) override;
  // The open-loop range (24.8): from the open-loop heights of the DAC
  // window's lower end and the macro peak face up and the infinity peak
  // face down, with margins, inside the end stops.
  void OpenLoopRange();
  int32_t OpenLoopBottomGet() const { return olRange[0]; }
  int32_t OpenLoopTopGet() const { return olRange[1]; }
  // The open-loop moves: a height (24.8 um) through the loop gain from the
  // resting height under gravity; the velocity-smoothed one and the
  // maintained set point share one filter (codes 0 for its first three
  // samples).
  void APSMoveToPositionOL(int z, int* sent) override;
  void APSMoveToPositionVelOL(int z, int* sent) override;
  void APSMaintainDACVelOL() override;
  int GetZGCOLTarget() override;
  void VelocityGainSet(double k) { velocityGain = k; }
  int32_t GravitySagGet() const { return gravitySag; }
  uint32_t APSGetLastZFeedbackValue() override { return static_cast<uint32_t>(loopPosition); }
  int32_t NeutralPositionGet() const { return neutralPos; }
  int32_t LowPositionGet() const { return lowPos; }
  int32_t HighPositionGet() const { return highPos; }
  int32_t BottomStopGet() const { return bottomStopZ; }
  int32_t LinearBottomGet() const { return linearBottom; }
  int32_t LinearTopGet() const { return linearTop; }
  double BottomSlopeGet() const { return slope[0]; }
  double TopSlopeGet() const { return slope[1]; }
  int16_t LinearDriveBottomGet() const { return linearDrive[0]; }
  int16_t LinearDriveTopGet() const { return linearDrive[1]; }
  int32_t FocusOffsetGet() const override { return focusOffset; }
  int32_t KeptOffsetGet() const { return keptOffset; }
  double RawOffsetDeltaGet() const { return rawDelta; }
  double KeptDeltaGet() const { return keptDelta; }
  bool RawOffsetInUse() const { return rawOffsetInUse; }
  void CorrectionsSet(bool interaction, bool coupling) {
    oisInterOn = interaction;
    couplingOn = coupling;
  }

  // Stabilisation side.
  void OisTriggerPositionRead() override;
  void OisGetPosition(int* x, int* y, bool read) override;
  void OisGetLastDriveValue(int* x, int* y) override;
  void OisGetLastPositionWoFudge(int* x, int* y) override;
  void OisGetPositionWoFudge(int x, int y, int* ox, int* oy) override;
  void GetNeutralOisPosition(float* x, float* y) override;
  void OisGetRawActuatorValue(short* x, short* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanDorvaneCurrent() override;
  int OisStandby() override;
  void OisSetRawActuatorValue(short x, short y) override;
  void OisMoveToPosition(int x, int y, int* fx, int* fy) override;
  void OisGetRawSensorMeasurement(short* x, short* y, bool read, short* a, short* b) override;
  int OisTemperatureGet(uint16_t* t) override;
  int OisCalibrationDataGet(sOisCalData* cal) override;
  // 1 (the record refused, the axes stay undriven) for zero scales,
  // non-finite angles or parallel axes.
  int OisCalibrationDataSet(sOisCalData const* cal) override;
  int OisPositionConstrained(int&, int&) override { return 0; }
  void DorvaneBoostEnable(bool on) override { boost = on; }
  void OISGetAFInterOffset(float* x, float* y) override;
  // The tele modules' position-dependent gains: the off-diagonal entries
  // of H and B from their bases by the position (24.8 um), B's inverse
  // recomputed.
  void OisUpdateNonlinGains(int x, int y);
  // video: the contact stops, else the hard stops.
  void OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool) const override;

  // Read-back for tests and the lens control driver.
  uint8_t BaseAddressGet() const { return base; }
  uint16_t RevisionGet() const { return revision; }
  short LastCodeGet() const { return lastCode; }
  uint16_t TargetDACGet() const { return targetDAC; }
  uint16_t ArcWordGet() const { return arcWord; }
  uint16_t WindowLowerGet() const { return windowLower; }
  uint16_t WindowUpperGet() const { return windowUpper; }
  uint16_t GravityLowerGet() const { return gravityLower; }
  uint16_t GravityUpperGet() const { return gravityUpper; }
  float BottomThresholdGet() const { return thresholdBottom; }
  double BottomReferenceGet(int k) const { return bottomReference[k & 1]; }
  float TopThresholdGet() const { return thresholdTop; }
  // End-stop data make the gravity shift move the drive thresholds.
  void EndStopDataValidSet(bool on) { endStopValid = on; }
  uint8_t const* BlockGet() const { return block; }
  void OisSemaphoreSet(long sema) override { oisSemaphore = sema; }

  // The focus code write: DAC 0..2047 in, signed code out; ringing word
  // first when it changed; the first failing status.
  int BidirectionalWrite(uint16_t dac);
  uint16_t UpdateARCControl(short last, short next);

 private:
  int QueueWrite(uint8_t reg, uint16_t value);
  int WriteNow(uint8_t reg, uint16_t value);
  int ReadNow(uint8_t reg, uint16_t* value);
  int Trigger();
  int CodeWrite(short code);
  uint16_t ClampToGravity(uint16_t dac) const;
  uint16_t TargetOf(uint16_t logical, uint32_t fraction) const;
  void GravityWindow(float g);
  void Decode(short* x, short* y, short* a, short* b) const;
  int BiasSet(uint16_t bits, bool* flag);

  uint8_t base;
  uint16_t revision = 0;
  uint16_t nativeUpper = kMaxCode;
  uint16_t windowLower = 0, windowUpper = kMaxCode, gravityLower = 0, gravityUpper = kMaxCode;
  uint16_t targetDAC = kZeroCode;
  uint16_t logical = 0;
  short lastCode = 0, velocityTarget = 0;
  int32_t lastDrive = 0;
  bool focusEnabled = true;
  uint16_t fixedDAC = kZeroCode;
  bool dacLimitingOn = true;
  uint32_t macroLimitingMode = 1;
  float gravityNow = -1.0f;
  bool gravitySeen = false, forceGravity = false, endStopValid = false;
  bool freshMove = false;
  bool arcEnabled = false, arcActive = true, arcRequested = true;
  uint16_t arcWord = kDefaultArcWord, arcPeriod = kDefaultArcPeriod;
  uint8_t arcMode = 1;
  uint8_t focusPwm = 2, oisPwm = 2;
  bool thermalShutdown = true;
  uint16_t tsdCalls = 0;
  short tsdLast[4] = {};
  float tsdLastTemp = 25.0f;
  bool apsBias = true, oisBias = true;
  uint16_t apsCurrentBiasReg = 0x0C0C, afeOffsetReg = 0, afeGainReg = 0x0900, oisBiasReg = 0x2121;
  int limitsStatus = 0;
  float macroDistance = 0.0f;
  double infdPeak = 0.0, mcupPeak = kMaxCode;
  float thresholdBottom = -448.0f, thresholdTop = 896.0f;
  float defaultBottom = -448.0f, defaultTop = 896.0f;
  double driveRange = 0.0;
  // Calibration step 7's two references of the bottom-stop offset (um):
  // the linear height where the position model is 0, and where it is 0
  // with gravity's share of the bottom stop taken off.
  double bottomReference[2] = {};
  void BottomReferences();
  sApsCalData aps{};
  bool apsCalibrated = false;
  int32_t neutralPos = 85 * 256;
  // The position model's state.
  float temperature = 25.0f;
  int16_t linearDrive[2] = {0, 0};
  int32_t linearDriveZ[2] = {20 * 256, 220 * 256};
  int32_t olPosition = 0, lastZ = 0, loopPosition = 0, estimateZ = 0, lowPos = 0, highPos = 0, bottomStopZ = 0;
  int olStatus = 0;
  double rPrime = 0.0, rawDelta = 0.0, keptDelta = 0.0, bottomOffset = 0.0, zEstimate = 0.0;
  bool estimateInUse = false, rawOffsetInUse = false;
  bool oisInterOn = true, couplingOn = true;
  double slope[2] = {1.0, 1.0};
  int32_t focusOffset = 0, keptOffset = 0;
  bool recalibratedOffset = false;
  int32_t offsetDelta = 0, appliedDelta = 0;
  short recal[2] = {};
  float recalT = 0.0f;
  int32_t meta[14] = {};
  double lastCross = 0.0;  // the stabilisation drives' share of the last interaction offset
  void ApsGetNeutralPosition();
  int32_t PositionAt(short reading, float t);
  double Coupling(double code) const;
  int32_t gravitySag = 50 * 256;
  bool bottomOffsetValid = false;
  int32_t olRange[2] = {20 * 256, 220 * 256}, olPeaks[2] = {20 * 256, 220 * 256};
  double velocityGain = -1.5;
  uint16_t velCount = 0;
  double velInput = 0.0, velFiltered = 0.0, velocity = 0.0;
  int32_t velLastLoop = 0;
  // The loop gain at z held to 0.8..1.2 of the nominal one (none given:
  // unbounded); the filter's step on x; the code of a height, clamped to
  // the codes and, with end-stop data, to the gravity window.
  double BoundedGain(int32_t z) const;
  void FilterStep(double x);
  short OpenLoopCode(double gain, double z, bool* clamped) const;
  void OpenLoopOut(short code, double gain, double z, bool clamped, bool always, int* sent);
  int32_t linearBottom = 20 * 256, linearTop = 220 * 256;
  double expansion[3] = {1.0 / kDacPerMa, 0.0, 0.0};  // mA per um about the neutral position
  double gainFactor = 1.0;
  long oisSemaphore = 0;
  uint8_t block[9] = {};
  // End-stop clamp.
  focus_common::EndStopClamp endStops{focus_common::kSignedClampRules};
  uint8_t drive[3] = {};  // queued writes send from here, not a copy

  // Stabilisation.
  sOisCalData ois{};
  bool oisCalibrated = false;
  double h[4] = {}, b[4] = {}, bInv[4] = {};  // xx, yx, xy, yy
  int32_t hardStops[4] = {25600, -25600, 25600, -25600}, contactStops[4] = {25600, -25600, 25600, -25600};
  bool boost = false;
  short rawX = 0, rawY = 0;
  int trackerX = 0, trackerY = 0;
  int32_t forceX = 0, forceY = 0;
  // Position-dependent gains (modules 0x18 and 0x24): the bases of H and
  // B, and the linear and quadratic coefficients of Hyx, Hxy, Byx, Bxy.
  bool nonlinGains = false;
  double hBase[4] = {}, bBase[4] = {}, gainLin[4] = {}, gainQuad[4] = {};
  int32_t posWoFudgeX = 0, posWoFudgeY = 0;
  float neutralOisX = 0.0f, neutralOisY = 0.0f;
};
