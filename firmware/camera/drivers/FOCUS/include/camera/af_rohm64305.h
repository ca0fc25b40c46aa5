// The closed-loop unidirectional focus actuator ROHM64305: registers at
// 0x0C (16-bit, most significant byte first), the 6-byte sensor block at
// 0x0D. Codes are 11 bits, 0..2047, 1024 being the model's rest; every
// focus output goes to register 3. Ringing suppression (ISRC) is register
// 2's 0x0301 (on) or 0x0101 (off). The coil resistance is measured from
// register 10 on the 1001st plain sensor read, or on every fresh one.
//
// Reset, Start and the moves return the first failing bus status.
#pragma once

#include <cstdint>

#include "camera/auto_focus_device.h"
#include "camera/focus_end_stop_clamp.h"
#include "camera/nvm_records.h"

struct sCImageSensorInfo;
class CSMBusController;

class CAutoFocusROHM64305 : public CAutoFocusDevice {
 public:
  static constexpr uint8_t kRegs = 0x0C, kSensor = 0x0D;
  static constexpr uint32_t kId = 0x64305;
  static constexpr uint32_t kParkDelayNs = 16666000;
  static constexpr uint32_t kWakeDelayNs = 1000000;
  static constexpr uint16_t kRestCode = 1024;
  static constexpr uint16_t kMaxCode = 0x7FF;
  static constexpr uint16_t kLastDeprecatedRevision = 0xB0;
  static constexpr uint16_t kCoilPeriod = 1000;

  // Discovery's probe: null unless the sensor block answers and the
  // version is 5 or 9.
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);

  CAutoFocusROHM64305(char const* name, CObject* parent, CSMBusController* bus, unsigned long address,
                      uint16_t version);
  ~CAutoFocusROHM64305() override;

  uint32_t IDGet() const override { return kId; }
  int Reset() override;
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  uint16_t GetLogicalOLPosFromCurrentDAC() override;
  // The target of a logical position as MoveToPosition takes it, kept as
  // the DAC and the maintained move's set point; nothing is sent.
  void MoveToPositionVelOL(uint16_t position) override;
  // A 0..255 height on the logical scale inside the DAC window under the
  // stored gravity.
  uint16_t DoZtoOLMapping(uint16_t z) override;
  uint32_t SettlingTimeGet() override { return 30000; }
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  void SoftwareSlewRateControl(uint16_t) override {}
  // The closed-loop chips' stepped-move record with stepped moves off.
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) override;
  // Refused (old limits kept, LimitsStatus() 1) when min > max or max
  // leaves 11 bits.
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void FocusLimitsGet(uint16_t* min, uint16_t* max) override;
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  void NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) override;
  uint16_t NativeDacUnitsGet() override { return 11; }
  int LimitsStatus() const { return limitsStatus; }
  int UpdateZGravity(float g, bool move) override;
  // The DAC window: the upper native limit from the macro drive (macro
  // limiting mode 1) or the end step, then, with DAC limiting on and a
  // macro distance in the record, the lower end from the linear range's
  // bottom less 25 um and the upper end the macro image's travel below the
  // macro peak. Held inside the native range.
  void FocusDACLimitingEnable(bool on) override;
  void FocusMacroLimitingMode(uint32_t mode) override;
  void updateAFDACLimits();
  uint16_t WindowLowerGet() const { return windowLower; }
  uint16_t WindowUpperGet() const { return windowUpper; }
  uint16_t NativeUpperGet() const { return nativeUpper; }
  int FocusISRCEnableSet(bool on) override;
  int EnableAFRingingControlSet(uint8_t v) override;
  int EnableAFRingingControlGet(uint8_t* on) override;
  int FocusEnable(bool enable, uint16_t dac) override;
  int GetNominalEFL() override;
  void GetHyperFocalObjectDistance(int efl, float* h, int* d) override;

  void APSCalibrationDataSet(sApsCalData const* cal) override;
  void APSCalibrationDataGet(sApsCalData* cal) override { if (cal) *cal = aps; }
  void ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool read) override;
  void ApsGetCoilTemp(int* value, int* temperature) override;
  // The sag: half the record's sag, 35 um when it gives none.
  void ApsGetGravitySag() override;
  // The closed-loop move: the code of the position error held at 0..2047
  // (with end-stop data also at 0.9 x the gravity window's lower end ..
  // 1.1 x its upper end); a held code reports the position it drives to.
  void APSMoveToPosition(int e, int* sent) override;
  void ApsSetRawActuatorValue(short code) override;
  void APSGetRawActuatorValue(short* v) override { if (v) *v = static_cast<short>(lastCode); }
  void APSGetLastDriveValue(int* v) override { if (v) *v = lastDrive; }
  // The position model: the half difference of the two sensors less the
  // drive's coupling, gravity, the raw-offset delta and the temperature
  // terms, through the cubic z = m0 + m1 r + m2 r^2 + m3 r^3 (with the
  // quintic temperature term of the height); the loop position through the
  // linear model. The open-loop height of a code (1024 = no current).
  void APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool) override;
  void GetOLTargetPosition(short code, int* z, float g) override;
  void SetAPSRaw(short a, short b, float t) override;
  void ApsTemperatureSet(float t) override { temperature = t; }
  int ApsGcolValidGet() override { return olStatus; }
  int32_t ApsOLPositionGet() override { return olPosition; }
  int32_t ApsCorrectedZGet() override { return estimateZ; }
  uint32_t APSGetLastZFeedbackValue() override { return static_cast<uint32_t>(loopPosition); }
  // The open-loop moves through the sensitivity from the resting height
  // under gravity (codes 0..2047, a held code reporting the height it
  // drives to); the velocity-smoothed one filters the target (codes of
  // rest for its first three samples, its velocity term only decaying).
  void APSMoveToPositionOL(int z, int* sent) override;
  void APSMoveToPositionVelOL(int z, int* sent) override;
  // The focus offsets (24.8 um): both from the four charts through the
  // record's focal length; the end stop's height evaluated after them with
  // the drive at the lower native limit. The optical position takes the
  // calibrated offset, the position of an inverse distance the working one.
  void APSGetFocusOffset() override;
  int APSGetOpticalFocusPosition(int z) override;
  int APSGetPositionFromObjectDistance(int d) override;
  void ApsSetRawActuatorValueManual(short code) override;
  // The height (um) of a display distance: di / 256 x 1000 less the
  // calibrated offset, rounded.
  int APSGetZEstimateFromDi(int di) override;
  // The focal length at the lens temperature (16.16 mm) and the object
  // distance of a height through it.
  int ApsGetEFL() override;
  int APSGetObjectDistance(int z) override;
  // The dynamic distortion's distance: builds below 0x40 (not 0x30) by the
  // record's slope and offset, others from the optical position.
  int ApsGetDDF() override;
  // The metadata sample: the interaction, cross drive, object distance,
  // optical position, loop and open-loop positions, the reading, the
  // estimate, the drive's coupling and the gravity term.
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const override;
  // The recalibrations: of the working offset (relative: the delta kept;
  // absolute: beyond 0x3E800 it replaces the offset, else adds to it), of
  // the focal length's temperature coefficient, the nominal focal length
  // (6.6 mm, the offsets worked again), and of the raw offset from a new
  // reading at a drive against the bottom stop as calibrated.
  void SetRecalibratedOffsetValue(int v, bool relative) override;
  void SetEFLTemperatureCoe(float c) override { eflCoefficient = c; }
  void UseNominalEFL() override;
  void SetRecalibratedApsRawOffsetValue(short a, short b, float t, short drive, int x, int y, bool keep) override;
  void SetOisNeutralPosition(float x, float y) override {
    oisNeutral[0] = x;
    oisNeutral[1] = y;
  }
  // The drive's coupling into the reading at a code: (code - 1024) times
  // the coupling, the negative one below 660, the positive one above 1900
  // and between them on the line over the 1240 codes.
  float ApsBzCorrection(float code) override;
  // mA per code times the record's higher-precision sensitivity.
  void APSGainGet(float* gain) override;
  // The maintained move: the set point through the shared filter with the
  // loop position's velocity at the loop gain of the open-loop height
  // (rest for its first three samples); written when it changes.
  void APSMaintainDACVelOL() override;
  // The debug dump: the base's lines, limits and windows, ringing
  // suppression, the front-end words, the model's state and the record.
  using CAutoFocusDevice::Info;
  int Info() const override;
  bool ApsSensorPolarityGet() const override { return sensorPolarity; }
  int32_t OffsetDeltaGet() const { return offsetDelta; }
  int32_t AppliedDeltaGet() const { return appliedDelta; }
  uint16_t VelocitySetPointGet() const { return velocitySetPoint; }
  double RawOffsetDeltaGet() const { return rawDelta; }
  double KeptDeltaGet() const { return keptDelta; }
  int16_t RecalReferenceGet() const { return recalReference; }
  float EflCoefficientGet() const { return eflCoefficient; }
  int32_t OpenLoopBottomGet() const { return olRange[0]; }
  int32_t OpenLoopTopGet() const { return olRange[1]; }
  int32_t LinearBottomGet() const { return linearBottom; }
  int32_t LinearTopGet() const { return linearTop; }
  double BottomSlopeGet() const { return slope[0]; }
  double TopSlopeGet() const { return slope[1]; }
  void VelocityGainSet(double k) { velocityGain = k; }
  // Interaction and drive-coupling corrections of the readback.
  void CorrectionsSet(bool interaction, bool coupling) {
    oisInterOn = interaction;
    couplingOn = coupling;
  }
  int32_t CalibratedOffsetGet() const { return calibratedOffset; }
  int32_t WorkingOffsetGet() const { return workingOffset; }
  // The focus offset reported: the working one, which the host's offsets
  // recalibrate.
  int32_t FocusOffsetGet() const override { return workingOffset; }
  int32_t EndStopPositionGet() const { return endStopPosition; }
  int32_t BottomStopGet() const { return bottomStopZ; }
  int32_t NeutralPositionGet() const { return neutralPos; }
  int32_t LowPositionGet() const { return lowPos; }
  int32_t HighPositionGet() const { return highPos; }
  uint16_t LinearDriveBottomGet() const { return linearDrive[0]; }
  uint16_t LinearDriveTopGet() const { return linearDrive[1]; }
  double DriveRangeGet() const { return driveRange; }
  int32_t GravitySagGet() const { return gravitySag; }
  // The position model's offset estimate (um; applied to the loop's and the
  // corrected heights once set) and the estimates it reports: the raw
  // offset's delta and the estimate, in um.
  void ApsSetZOffsetEst(float z) override;
  void ApsGetZOffsetEst(float* a, float* b, float* c) const override;
  void ApsGetZOffsetEstBesc(float* a, float* b, float* c) const override;
  // End-stop data: the calibrated drive thresholds replace the defaults
  // (where the record gives them) and the codes keep to the gravity window.
  void EndStopDataValidSet(bool on) { endStopValid = on; }
  // The stabiliser's two drive values the interaction's couplings read.
  void APSSetB1B2(short b1, short b2) override { drive[0] = b1, drive[1] = b2; }
  // The 6-byte sensor block read raw from 0x0D without waiting: the block
  // the next plain reading decodes, the semaphore given by
  // OisSemaphoreSet signalled when it is in.
  void APSTriggerPositionRead() override;
  void OisSemaphoreSet(long sema) override { readSemaphore = sema; }
  // The readback's interaction at stage position (x, y) um: the module
  // class's low record, or between its low and high records by the
  // interaction fraction with option bit 2, and the drive values'
  // couplings; 0 for a module of neither class.
  float APSDeltaGetOisInterOffset(float x, float y);
  // The share of the way from the low to the high interaction record.
  void InteractionFractionSet(float f) { interactionFraction = f; }
  // The fixed-point interaction of a sensor's low and high records at
  // stage position (x, y): with the option byte 0xFD or 0xF8 the five
  // position coefficients are taken between the records by the
  // interaction fraction, else the low record's; the drive couplings are
  // the low record's.
  float APSGetOisInterOffset(sApsDorvaneCalData const& low, sApsDorvaneCalData const& high, float x, float y, float,
                             float) override;
  // The end-stop clamp, as the AD5843's (focus_end_stop_clamp.h).
  void APSEndStopClampCompute(int z, int bz, int* out) override {
    int32_t const held = endStops.Compute(z, bz);
    if (out) *out = held;
  }
  void setEndStopClampFlag(int mode) override { endStops.ModeSet(mode); }
  int32_t ApsEndStopClampBottomGet() const { return endStops.Bottom(); }
  int32_t ApsEndStopClampTopGet() const { return endStops.Top(); }

  // Read-back for tests and the lens control driver.
  uint16_t VersionGet() const { return version; }
  uint16_t RevisionGet() const { return revision; }
  bool Configured() const { return configured; }
  uint16_t LastCodeGet() const { return lastCode; }
  uint16_t GravityLowerGet() const { return gravityLower; }
  uint16_t GravityUpperGet() const { return gravityUpper; }
  float BottomThresholdGet() const { return thresholdBottom; }
  float TopThresholdGet() const { return thresholdTop; }
  bool IsrcOnGet() const { return isrcOn; }
  double DacPerMaGet() const { return dacPerMa; }

  // One focus output: register 3 <- code & 0x7FF (the deprecated line
  // instead on a part without a revision); the first failing status. The
  // focus outputs that test the revision (moves by logical position,
  // standby, parking, waking, focus enable, gravity) then step the
  // coil-current tracker once towards 8 x the code; the APS moves do not.
  int DriveWrite(uint16_t code, bool revisionTest);
  int CoilCurrentTrackerGet() const { return tracker; }

 private:
  int QueueWrite(uint8_t reg, uint16_t value);
  int Trigger();
  uint16_t ClampToGravity(uint16_t dac) const;
  void CoilMeasure(int* coil);

  uint16_t version;
  uint16_t revision = 0;
  bool configured = false;
  uint16_t nativeUpper = kMaxCode;
  uint16_t gravityLower = 0, gravityUpper = kMaxCode;
  uint16_t targetDAC = kRestCode, lastCode = kRestCode, logical = 0;
  int32_t lastDrive = 0;
  bool focusEnabled = true;
  uint16_t fixedDAC = kRestCode;
  float gravityNow = -1.0f;
  bool endStopValid = false;
  float thresholdBottom = 660.0f, thresholdTop = 1900.0f;
  bool isrcEnabled = true, isrcOn = true, isrcRequested = true;
  double dacPerMa = 7.3107143, maPerDac = 0.13678554;
  double sensitivity = 2.3;
  uint16_t coilCalls = 0;
  int32_t coilWord[2] = {};
  int tracker = 0;
  int limitsStatus = 0;
  sApsCalData aps{};
  uint8_t block[6] = {};
  focus_common::EndStopClamp endStops{focus_common::kSignedClampRules};
  // The position model's state.
  float temperature = 25.0f;
  uint16_t linearDrive[2] = {0, kMaxCode};
  int32_t calibratedOffset = 0, workingOffset = 0, endStopPosition = 0;
  double driveRange = 0.0, rawDelta = 0.0, zEstimate = 0.0, rPrime = 0.0;
  bool estimateInUse = false, couplingOn = true;
  int32_t gravitySag = 0x2300, neutralPos = 0;
  int32_t olPosition = 0, lastZ = 0, loopPosition = 0, estimateZ = 0, bottomStopZ = 0, lowPos = 0, highPos = 0;
  int olStatus = 0;
  double Coupling(double code) const;
  uint16_t velCount = 0;
  double velInput = 0.0, velFiltered = 0.0, velocity = 0.0;
  short drive[2] = {};
  float interactionFraction = 0.0f;
  uint16_t ModelCode(double z, double* back) const;
  // Calibration steps 4 and 5: the open-loop range and the linear range.
  void OpenLoopRange();
  void ApsCalculateLinearRange();
  void ApsGetNeutralPosition();
  // The model's height at a sensor reading (sensor a := trunc(2 x
  // reading), b := 0) at temperature t.
  int32_t PositionAt(double reading, float t);
  void FilterStep(double x);
  bool oisInterOn = true;
  uint16_t windowLower = 0, windowUpper = kMaxCode;
  bool dacLimitingOn = true;
  uint32_t macroLimitingMode = 1;
  double infdPeak = 0.0, mcupPeak = kMaxCode;
  double sfrDistance[2] = {7800.0, 400.0};
  float eflCoefficient = 2.55f;
  int32_t olRange[2] = {20 * 256, 220 * 256}, olPeaks[2] = {20 * 256, 220 * 256};
  int32_t linearBottom = 20 * 256, linearTop = 220 * 256;
  double slope[2] = {1.0, 1.0};
  double keptDelta = 0.0;
  int16_t recalReference = 0;
  short recal[2] = {};
  float recalT = 0.0f;
  float oisNeutral[2] = {};
  double velocityGain = -1.5, gainFactor = 1.0;
  int32_t velLastLoop = 0;
  uint16_t velocitySetPoint = kRestCode;
  int32_t meta[14] = {};
  int32_t linearDriveZ[2] = {20 * 256, 220 * 256};
  bool sensorPolarity = false, rawOffsetInUse = false, recalibratedOffset = false;
  int32_t offsetDelta = 0, appliedDelta = 0;
  long readSemaphore = 0;
};
