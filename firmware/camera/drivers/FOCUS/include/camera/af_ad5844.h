// The closed-loop focus and stabilisation actuator AD5844: one object is
// the channel's focus actuator and its stabilisation device.
//
// The chip answers on three consecutive addresses, base B = 0x3C (or 0x1C
// when the module is wired so): B is the register interface (16-bit
// registers, most significant byte first), B+1 the position frame (a
// 14-byte read) and the 3-byte stabilisation drive, B+2 is kept unused.
// Focus codes are 11 bits with 1024 as zero current; a signed code
// -1023..+1023 goes to the chip as code & 0x7FF: on 0x06 (AF_CODE) while
// the focus inner loop is open, on 0x09 (AF_POS) while it is closed.
//
// Writes during moves are queued on the bus controller and sent with one
// trigger; identification, revision and set-up writes are immediate.
// Reset, Start and the moves return the first failing bus status, so a
// failed set-up reaches the lens control driver that asked for it.
//
// Runs on the caller's task (the capture's during discovery, the lens
// controller's afterwards); no lock of its own.
#pragma once

#include <cstdint>

#include "camera/aps_controllers.h"
#include "camera/auto_focus_device.h"
#include "camera/focus_end_stop_clamp.h"
#include "camera/nvm_records.h"

struct sCImageSensorInfo;
class CSMBusController;

// One notch filter of an inner loop as the chip takes it: an enable byte
// and four 20-bit coefficients (1.0 = 0x40000).
struct AD5844NotchConfig {
  uint8_t enable;
  uint32_t c[4];
};

// The inner-loop design the lens control driver hands over
// (`sInnerLoopParams`: the loop gain, its pole coefficient and two
// notches) is the focus controllers' record.

// The 14 words of a position-system sample for the frame's metadata.
struct CAutoFocusApsMetaDataSample {
  int32_t word[14];
};

// The stabilisation sample: the focus interaction offsets and the H and B
// matrices (x 256).
struct COisMetaDataSample {
  int32_t word[10];
};

class CAutoFocusAD5844 : public COisDevice {
 public:
  static constexpr uint8_t kBase = 0x3C, kAltBase = 0x1C;
  static constexpr uint32_t kId = 0x5844;
  static constexpr uint32_t kParkDelayNs = 33333000;
  static constexpr uint32_t kSettlingUs = 30000;
  static constexpr uint16_t kZeroCode = 1024;
  static constexpr uint16_t kMaxCode = 0x7FF;
  static constexpr uint16_t kDefaultArcWord = 0x019F;
  static constexpr uint16_t kDefaultArcPeriod = 0x9F;
  static constexpr int kDriveLimit = 0x7FE;  // |X| + |Y|
  static constexpr int kDriveClamp = 0x310;  // 784 without boost
  static constexpr int kDriveClampBoost = 1023;
  static constexpr int32_t kPositionLimit = 128000;
  static constexpr double kDacPerMa = 6.8233333;
  static constexpr double kMaPerDac = 0.14655593;

  // A value from the calibration's floats as an int: NaN gives 0, values
  // beyond the range its ends (a plain conversion would be undefined).
  static int Sat(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
  }

  // The discovery's probe (the stabilisation factory list): null when the
  // chip does not answer or answers with another identity.
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);

  // alt: the 0x1C address set.
  CAutoFocusAD5844(char const* name, CObject* parent, CSMBusController* bus, unsigned long address, bool alt);
  ~CAutoFocusAD5844() override;

  using CAutoFocusDevice::Info;
  int Info() const override;
  uint32_t IDGet() const override { return kId; }
  int Reset() override;
  int Standby(bool enter) override;
  void PowerOn() override;
  void PowerOff() override;
  int Start() override;
  int ControlRegSet() override;
  int GetThermalShutdownStatus(sAFTSDDetectionVar*) override;
  int IsDeviceActive() override;
  void ThermalShutdownEnableSet(bool on) override { thermalShutdown = on; }
  float GetLensTemperture() override;

  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  void MoveToPositionVelOL(uint16_t position) override;
  uint16_t GetLogicalOLPosFromCurrentDAC() override;
  uint16_t DoZtoOLMapping(uint16_t p) override;
  uint32_t SettlingTimeGet() override { return kSettlingUs; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) override;
  void SoftwareSlewRateControl(uint16_t) override {}
  // Limits in the host's 10-bit units and in native codes. Refused (and
  // the old limits kept) when min > max or max leaves 11 bits; 1 then.
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void FocusLimitsGet(uint16_t* min, uint16_t* max) override;
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  void NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) override;
  uint16_t NativeDacUnitsGet() override { return 11; }
  int LimitsStatus() const { return limitsStatus; }
  int UpdateZGravity(float g, bool write) override;
  void FocusDACLimitingEnable(bool on) override;
  void FocusMacroLimitingMode(uint32_t mode) override;
  int FocusEnable(bool enable, uint16_t code) override;
  void SetPWM(signed char ois, signed char focus) override;
  int FocusARCControlSet(uint32_t word) override;
  int ARCModeSet(uint32_t mode) override;
  int ARCOnOff(bool on) override;
  int EnableAFRingingControlSet(uint8_t v) override;
  int EnableAFRingingControlGet(uint8_t* on) override;
  int GetNominalEFL() override;
  void GetHyperFocalObjectDistance(int efl, float* c, int* h) override;
  void UseNominalEFL() override;
  void SetEFLTemperatureCoe(float c) override { eflTempCoe = c; }
  float GetAFCurrent(int) override { return static_cast<float>(lastCode * kMaPerDac); }
  void SetOISBias(bool) override;
  void SetAPSBias(bool) override;
  uint32_t ApsControllerVersionGet() const { return aps.controllerVersion; }
  uint32_t ApsControllerVersionILGet() const { return aps.controllerVersionIL; }
  uint32_t ApsControllerVersionIDOLGet() const override { return aps.controllerVersionIDOL; }

  // Position-system side.
  void APSCalibrationDataSet(sApsCalData const* cal) override;
  void APSCalibrationDataGet(sApsCalData* cal) override;
  // 0 when taken; 1 when refused (kept in open loop, the record not used).
  int ApsCalibrationStatus() const { return apsCalStatus; }
  void ApsGetRawSensorMeasurement(short* w, short* e, int* coilTemp, bool read) override;
  void SetAPSRaw(short w, short e, float temperature) override;
  // The open-loop height (24.8 um) of a signed code under gravity g.
  void GetOLTargetPosition(short code, int* z, float g) override;
  int GcolValidity() const { return gcolValid; }
  // The height whose open-loop code lands on the last open-loop estimate
  // (ten fixed-point steps).
  int GetZGCOLTarget() override;
  // The heights of the hardware limits under full gravity and the
  // gravity-compensated open loop's usable range (run by the limits).
  void ApsCalculateSearchRange();
  int32_t MacroUpGet() const { return zMacroUp; }
  int32_t InfDownGet() const { return zInfDown; }
  int32_t LinearGcolBottomGet() const { return linearGcolBottom; }
  int32_t LinearGcolTopGet() const { return linearGcolTop; }
  // The position-system readback: the frame's focus sensors through the
  // delta model with its temperature and interaction corrections.
  void APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool offline) override;
  float ApsDeltaGetOisPositionInterOffset(float x, float y, bool write);
  float ApsDeltaGetSelfAFInterOffset(float code, float lo, float hi, bool write);
  void OISGetAFInterOffset(float* ax, float* ay) override;
  uint32_t APSGetLastZFeedbackValue() override { return static_cast<uint32_t>(feedbackZ); }
  int32_t ApsLinearZGet() const { return linearZ; }
  int32_t ApsZGet() const { return apsZ; }
  int32_t DualHeightNGet() const { return dualHeightN; }
  void ApsDualHeightsGet(int32_t* n, int32_t* m) const override {
    if (n) *n = dualHeightN;
    if (m) *m = dualHeightM;
  }
  int32_t DualHeightMGet() const { return dualHeightM; }
  int32_t NeutralPositionGet() const { return neutralPos; }
  float FieldLowGet() const { return fieldLo; }
  // The interaction ratio of the last readback: where the lens sits
  // between the two stabilisation-interaction calibration heights.
  float CrosstalkValueGet() override { return interRatio; }
  // The focus characterisation's two chart distances (mm): the record's,
  // else 7500 and 400 for the T group's modules, 3600 and 100 for others.
  double SfrDistanceGet(int i) const { return sfrDistance[i & 1]; }
  float FieldHighGet() const { return fieldHi; }
  void APSDeltaGetTempCorrZ(int* out) override;
  int APSGetOpticalFocusPosition(int z) override;
  int APSGetZEstimateFromDi(int d) override;
  int APSGetPositionFromObjectDistance(int d) override;
  void APSGainGet(float* gain) override;
  void SetRecalibratedOffsetValue(int v, bool relative) override;
  // The focus offset of the record's focal-length path (run by the
  // calibration): module 35 version 27 from the single module's PFL, else
  // the fixed offset, else the four charts.
  void APSGetFocusOffset() override;
  // A new bottom-stop reading (w, e at temperature t with drive `code`,
  // the stabilisation at a, b): the end-stop offset against the
  // calibration's reading (and the system's offset with `endstop`).
  void SetRecalibratedApsRawOffsetValue(short w, short e, float t, short code, int a, int b, bool endstop) override;
  // The bottom stop's offset (um) against the linear height at the
  // calibrated bottom stop, in delta counts.
  void ApsSetZOffsetBottomStop(float z) override;
  bool BottomStopOffsetValid() const { return bescValid; }
  // The drive codes at the bottom stop (`end`) and near it (`nearStop`:
  // the linear end's code, at most 30 past the stop), shifted by the sag
  // gravity gives them; 1 when a gravity value is known.
  int ApsGetBzNearEndStop(short* nearStop, short* end, bool faceDown) override;
  // The module group's two stabilisation-interaction records (the base's
  // slot for them); nothing for a module outside both groups.
  void APSSphCalibrationDataGet(float* low, float* high) override;
  int32_t PflOffsetNvmGet() const { return pflOffsetNvm; }
  int32_t InfinityFocusGet() const { return infinityFocus; }
  int32_t BottomEndstopZGet() const { return bottomEndstopZ; }
  int32_t BottomZLinFaceUpGet() const { return bottomZLinFaceUp; }
  int32_t BottomZLinFaceDownGet() const { return bottomZLinFaceDown; }
  double EndstopOffsetGet() const { return endstopOffset; }
  double SysCfgOffsetGet() const { return sysCfgOffset; }
  bool RawOffsetInUse() const { return rawOffsetInUse; }
  // The linear range's evaluation (24.8 unless stated): the heights of the
  // sensor model and the linear model at the linear ends and the stops,
  // the hybrid feedback lines (um over the final delta) and the two scale
  // factors.
  void ApsCalculateLinearRange();
  struct LinearRange {
    int32_t apsBottom, linBottom, apsTop, linTop, bottomStopLin, topStopLin;
    double bottomStopDelta, topStopDelta;
    double hybridBottom, hybridBottomC0, hybridBottomC1, hybridTop, hybridTopC0, hybridTopC1;
    double bottomScale, topScale;
    bool known;
  };
  LinearRange const& LinearRangeGet() const { return range; }
  int32_t LinearBottomGet() const { return linearBottom; }
  int32_t LinearTopGet() const { return linearTop; }
  bool SensorPolarityGet() const { return sensorPolarity; }
  bool ApsSensorPolarityGet() const override { return sensorPolarity; }
  int32_t ApsBottomEndStopGet() const override;
  void ApsEndStopOffsetSave() override {
    endstopOffsetSaved = endstopOffset;
    endstopOffset = 0.0;
  }
  bool HybridFeedbackGet() const { return hybridFeedback; }
  double GainScaleGet() const { return gainScale; }
  int16_t InteractionImageGet(int i) const { return interaction[i % 3]; }
  uint32_t ApsGainGet() const { return apsGain[0]; }
  void ApsSetZOffsetEst(float z) override;
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
  void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
  // The bottom stop's sensor value twice, then the top stop's twice.
  void ApsGetValueAtStops(short* a, short* b, short* c, short* d) override;
  void ApsGetCoilTemp(int* a, int* b) override;
  // The dynamic distortion factor at the last position-model height.
  int ApsGetDDF() override;
  int32_t FocusOffsetGet() const override { return focusOffset; }
  void APSMoveToPositionOL(int z, int* out) override;
  // The code that takes the lens from `from` to `z` (1/256 um): the
  // open-loop curve's slope at z / 256 um, the gain scale; nothing written.
  void APSPositionToDAC(int z, int from, short* dac) override;
  void APSMoveToPositionVelOL(int z, int* out) override;
  void APSMoveToPosition(int u, int* out) override;
  // Closed loop with a feed-forward to the target height zTarget.
  void APSMoveToPosition(int u, int* out, int zTarget) override;
  // The velocity-smoothed open loop on the code MoveToPositionVelOL set.
  void APSMaintainDACVelOL() override;
  void ApsSetRawActuatorValue(short v) override;
  void ApsSetRawActuatorValueManual(short v) override;
  void APSGetRawActuatorValue(short* v) override;
  void APSGetLastDriveValue(int* v) override;
  int ApsGetEFL() override;
  int APSGetObjectDistance(int v) override;
  float ApsBzCorrection(float code) override;
  void APSEndStopClampCompute(int z, int drive, int* out) override;
  void setEndStopClampFlag(int mode) override;
  void ApsInnerLoopParamSet(sInnerLoopParams const* p) override;
  void ApsInnerLoopGainSet(float gain) override;
  int ApsInnerLoopEnable(bool on) override;
  int ApsInnerLoopSettled(uint32_t n) override { return n > 39 ? 1 : 0; }
  int ApsInnerLoopClose(bool close) override;
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const override;
  static void NotchConfigSet(AD5844NotchConfig* image, sInnerLoopNotchParams const* params);
  // The minimum focus distance in millimetres that limits the macro end
  // (0: none, the macro end is the hardware limit).
  void MinimumFocusDistanceSet(float mm) { minFocusDistance = mm; }
  // The calibrated infinity-down and macro-up peak codes.
  void FocusPeaksSet(uint16_t infd, uint16_t mcup) {
    infdPeak = infd;
    mcupPeak = mcup;
  }
  // The semaphore the asynchronous position read signals.
  void OisSemaphoreSet(long sema) override { oisSemaphore = sema; }
  bool UpdateBzLimits(float* lo, float* hi) const;
  // A stabilisation record the H and B model can take: non-zero scales,
  // finite angles, axes that are not parallel.
  static bool ValidateOis(sOisCalData const& cal);

  // Stabilisation side.
  void OisTriggerPositionRead() override;
  // One frame read serves the focus and the stabilisation sides.
  void APSTriggerPositionRead() override { OisTriggerPositionRead(); }
  void OisGetPosition(int* x, int* y, bool read) override;
  // The last positions and given ones divided by the calibration's fudge
  // factor (1 when it is not a positive number).
  void OisGetLastPositionWoFudge(int* x, int* y) override;
  void OisGetPositionWoFudge(int x, int y, int* ox, int* oy) override;
  void OisGetLastDriveValue(int* x, int* y) override;
  void OisGetRawActuatorValue(short* x, short* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanDorvaneCurrent() override;
  int OisGetCurrentValue(float* x, float* y) override;
  int OisStandby() override;
  void OisSetRawActuatorValue(short x, short y) override;
  void OisMoveToPosition(int x, int y, int* dx, int* dy) override;
  int OisDacWrite(short x, short y, bool force);
  void OisGetRawSensorMeasurement(short* x, short* y, bool read, short* w, short* e) override;
  int OisTemperatureGet(uint16_t* t) override;
  int OisCalibrationDataGet(sOisCalData* cal) override;
  int OisCalibrationDataSet(sOisCalData const* cal) override;
  int OisPositionConstrained(int& x, int& y) override;
  void DorvaneBoostEnable(bool on) override { boost = on; }
  // The lens's neutral stabilisation position (um) from the calibration.
  void GetNeutralOisPosition(float* x, float* y) override;
  void OisInternalDataGet(COisMetaDataSample* out) const override;
  void OisInnerLoopParamSet(sInnerLoopParams const* px, sInnerLoopParams const* py) override;
  int OisInnerLoopEnable(bool on) override;
  int OisInnerLoopSettled(uint32_t n) override { return n > 39 ? 1 : 0; }
  int OisInnerLoopClose(bool close) override;
  void OisHardStopsGet(int* xMax, int* xMin, int* yMax, int* yMin, bool inner, bool) const override;

  // Read-back for tests and the lens control driver.
  uint8_t BaseAddressGet() const { return base; }
  uint16_t RevisionGet() const { return revision; }
  bool Deprecated() const { return revision == 0; }
  short LastCodeGet() const { return lastCode; }
  uint16_t TargetDACGet() const { return targetDAC; }
  uint16_t ArcWordGet() const { return arcWord; }
  uint16_t ArcPeriodGet() const { return arcPeriod; }
  uint8_t ArcModeGet() const { return arcMode; }
  bool ArcActiveGet() const { return arcActive; }
  void ArcActiveSet(bool on) { arcActive = on; }
  uint16_t InfinityMaxGet() const { return infMax; }
  uint16_t MacroMaxGet() const { return macMax; }
  uint16_t InfinityGravityGet() const { return infGravity; }
  uint16_t MacroGravityGet() const { return macGravity; }
  float CurrentGravityGet() const { return gravityNow; }
  bool ApsLoopEnabled() const { return apsEnabled; }
  bool ApsLoopClosed() const { return apsClosed; }
  bool OisLoopEnabled() const { return oisEnabled; }
  bool OisLoopClosed() const { return oisClosed; }
  uint32_t ApsGainA() const { return apsGain[0]; }
  uint32_t ApsGainB() const { return apsGain[1]; }
  AD5844NotchConfig const& ApsNotch(int i) const { return apsNotch[i & 1]; }
  uint16_t ConfigWord(int i) const { return config[i & 3]; }
  uint8_t const* FrameGet() const { return frame; }
  short VelocityTargetGet() const { return velocityTarget; }
  int32_t BottomEndStopGet() const { return endStops.Bottom(); }
  int32_t TopEndStopGet() const { return endStops.Top(); }
  double HMatrix(int i) const { return h[i & 3]; }
  double BMatrix(int i) const { return b[i & 3]; }
  int16_t DecouplingImage(int i) const { return decouple[i & 7]; }
  // 0 when the stabilisation model was taken, 1 when the record was
  // refused (singular matrices): the axes stay undriven.
  int OisCalibrationStatus() const { return oisCalStatus; }

  // The focus code write: signed code, queued and triggered; the first
  // failing status.
  int ApsDACWrite(short code, bool force);
  uint16_t UpdateARCControl(short last, short next, uint16_t word);
  int checkBzClampLimits(uint16_t code, float g) const;
  void updateAFDACLimits();
  int InitInnerLoop();
  int NotchParamWrite(uint8_t first, AD5844NotchConfig const* notch);

 private:
  int QueueWrite(uint8_t reg, uint16_t value);
  int WriteNow(uint8_t reg, uint16_t value);
  int WriteNow(uint8_t reg, uint8_t hi, uint8_t lo);
  int ReadNow(uint8_t reg, uint16_t* value);
  int Trigger();
  int GainWrite(uint8_t first, uint32_t a, uint32_t bCoef);
  uint16_t CodeOf(uint16_t position, uint32_t fraction, bool fractional) const;
  uint16_t ClampToGravity(uint16_t code) const;
  void Err(char const* format, ...) const __attribute__((format(printf, 2, 3)));
  int Group() const;  // 1 W, 2 T, 0 other
  double OlSlope(double u) const;
  double LocalSlope(int32_t z) const;
  int FocusMoveCommon(int code, float g);
  void DecodeFrame(short* x, short* y, short* w, short* e) const;
  bool ValidateAps(sApsCalData const& cal);
  void OisCalibrationInnerLoopDataSet();
  int BiasSet(uint16_t bits, bool* flag);

  uint8_t base;
  uint16_t revision = 0;
  uint16_t maxHWPosLimited = kMaxCode;
  uint16_t infMax = 0, macMax = kMaxCode, infGravity = 0, macGravity = kMaxCode;
  uint16_t targetDAC = kZeroCode;
  short lastCode = 0;
  short velocityTarget = 0;
  bool focusEnabled = true;
  uint16_t fixedCode = kZeroCode;
  bool dacLimitingOn = true;
  uint32_t macroLimitingMode = 1;
  float gravityNow = -1.0f;
  bool gravityValid = false;
  bool fractionalMove = false;
  uint16_t arcWord = kDefaultArcWord, arcPeriod = kDefaultArcPeriod;
  uint8_t arcMode = 1;
  bool arcActive = false, arcEnabled = true, arcRequested = true;
  uint8_t focusPwm = 2, oisPwm = 2;
  bool focusRewrite = false, oisRewrite = false;
  bool thermalShutdown = true;
  bool oisBias = true, apsBias = true;
  uint16_t config[4] = {0x0C0C, 0x0000, 0x06E4, 0x2121};  // APS bias, offset, gain, OIS bias
  bool apsEnabled = false, apsClosed = false, oisEnabled = false, oisClosed = false;
  uint32_t apsGain[2] = {61830, 390719}, oisGainX[2] = {61830, 390719}, oisGainY[2] = {61830, 390719};
  AD5844NotchConfig apsNotch[2], oisNotchX[2], oisNotchY[2];
  int16_t scaling[4] = {};   // 0x1C-0x1F
  int16_t decouple[8] = {};  // 0x20-0x27
  int16_t interaction[3] = {};  // 0x44-0x46
  int32_t apsSensorScale = 0;
  uint8_t spinMode = 0;
  float innerLoopGain = 3.77380371f;
  float eflTempCoe = 1.07f;
  float minFocusDistance = 0.0f;
  double infdPeak = 0.0, mcupPeak = 0.0;
  double sfrDistance[2] = {3600.0, 100.0};
  int32_t linearBottom = 20 * 256, linearTop = 220 * 256;
  long oisSemaphore = 0;
  uint8_t driveFrame[3] = {};
  uint8_t driveRegs[4] = {};
  int limitsStatus = 0;
  int apsCalStatus = 0, oisCalStatus = 0;

  sApsCalData aps;
  sOisCalData ois;
  bool apsCalibrated = false;
  // Derived position-system model.
  int32_t neutralPos = 0;
  int32_t gravitySag = 0x2B00;
  double gravitySagCodes = 0.0;
  double d[4] = {};
  double gainScale = 1.0;
  double velocityGain = -1.5;
  int32_t lastDrive = 0;
  int32_t linearZ = 0, lastLinearZ = 0;
  float temperature = 25.0f;
  // Velocity-smoothing filter.
  int velCount = 0;
  double velLastInput = 0.0, velFiltered = 0.0, velDerivative = 0.0;
  // End-stop clamp.
  focus_common::EndStopClamp endStops{focus_common::kSignedClampRules};
  int32_t clampLastInput = 0;
  bool gainAdaptation = false;
  CAutoFocusApsMetaDataSample meta = {};
  int gcolValid = 0;
  int32_t apsZ = 0, feedbackZ = 0;
  double tempCorrDelta = 0.0;
  bool oisInterOn = false, selfInterOn = false;
  bool offsetEstimationOn = false;
  double offsetEstimate = 0.0, besc = 0.0, endstopOffset = 0.0, sysCfgOffset = 0.0;
  double endstopOffsetSaved = 0.0;
  int32_t focusOffset = 0, zOffset = 0, pflCorrection = 0;
  bool newFocusOffset = false;
  float interRatio = 0.0f;
  float fieldLo = -448.0f, fieldHi = 896.0f;
  int32_t bottomEndstopZ = 0;
  int32_t bottomZLinFaceUp = 0, bottomZLinFaceDown = 0;
  int32_t pflOffsetNvm = 0, infinityFocus = 0;
  bool rawOffsetInUse = false, bescValid = false;
  LinearRange range = {};
  // The sensor value at the end of the open-loop range, between the
  // calibration's points.
  double LinearEndValue(bool top) const;
  short recalW = 0, recalE = 0;
  float recalT = 0.0f;
  // The bottom stop's final delta, read offline as the calibration does.
  double BottomStopDelta();
  void BottomHeights();
  void ApsGetNeutralPosition();
  void FieldLimitsUpdate();
  int32_t zMacroUp = 0, zInfDown = 0, linearGcolBottom = 0, linearGcolTop = 0;
  int32_t olEstimate = 0;
  bool hybridFeedback = false;
  int oisTemperature = 25;
  bool sensorPolarity = false, interactionWrite = false;
  int32_t dualHeightN = 0, dualHeightM = 0;
  int32_t dualN() const { return dualHeightN; }
  int32_t dualM() const { return dualHeightM; }

  // Stabilisation model.
  double h[4] = {}, b[4] = {}, bInv[4] = {};
  // The calibration's constant H and B (the position-dependent model
  // scales their columns) and the last positions without the fudge factor.
  double h0[4] = {}, b0[4] = {};
  int32_t woFudge[2] = {};
  double Fudge() const;
  void PositionDependentModel(double x, double y);
  void InvertB();
  // The decoupling matrix of the closed loop's drive and its inverse
  // (none when singular).
  double e[4] = {}, eInv[4] = {};
  bool eUsable = false;
  double mScaled[2] = {};
  int32_t outerStops[4] = {}, innerStops[4] = {};
  bool boost = false;
  short rawX = 0, rawY = 0;
  short codeX = 0, codeY = 0;
  int currentX = 0, currentY = 0;
  int32_t driveX = 0, driveY = 0;
  bool oisCalibrated = false;
  float neutralOis[2] = {};
  float afInter[2] = {};

  uint8_t frame[14] = {};
  uint64_t startTime = 0;
};
