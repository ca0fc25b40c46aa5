// The stabilising closed-loop focus chip AD5842: one chip drives the
// bidirectional focus coil (two position sensors, West and East) and the
// two stabilisation coils X and Y (two halls).
//
// Addresses: 0x1C, the register interface (16-bit registers, most
// significant byte first), and 0x1D, the stream (the 6-byte sensor frame
// and the 3-byte stabilisation drive, both without a register byte).
// Focus positions are 10-bit DACs with 512 as zero current; the chip takes
// code = 2 DAC - 1024 held at -1023..+1023, as an 11-bit field in register
// 6 with the focus PWM mode in bits 11-12.
//
// The AD5841 and AD5840 (af_ad5840.h) are the same driver on other
// registers and addresses: the hooks below are where they differ.
//
// Reset, Start and the moves return the first failing bus status. Runs on
// the caller's task; no lock of its own.
#pragma once

#include <cstdint>

#include "camera/af_ad5844.h"
#include "camera/focus_end_stop_clamp.h"
#include "camera/focus_sensor_curves.h"

class CAutoFocusAD5842 : public COisDevice {
 public:
  // What differs on the AD5840 and AD5841.
  struct Chip {
    uint8_t registers;        // the stream is the next address
    unsigned frameBytes;      // the sensor frame (the longer one)
    int axisLimit;            // without boost
    int axisLimitBoost;
    uint8_t actuatorShift;    // "Focus Actuator ID" type bits
    uint16_t arcType1, arcType2;
    uint8_t arcRegister;
    char const* label;        // the dump's and the "Invalid Actuator" line's class
  };
  static constexpr uint8_t kRegisters = 0x1C;
  static constexpr uint32_t kId = 0x5842;
  static constexpr uint32_t kParkDelayNs = 33333000;
  static constexpr uint32_t kSettlingUs = 30000;
  static constexpr uint16_t kZeroDac = 512, kMaxDac = 1023;
  static constexpr int kDriveLimit = 2046;  // |X| + |Y|
  static constexpr int32_t kPositionLimit = 128000;
  static constexpr uint16_t kDefaultArcWord = 900;

  // Discovery's probe (the stabilisation list): register 0's second byte
  // 2, 3 or 4. Neither the channel nor the board's rail record is kept.
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);

  CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, unsigned long address);
  ~CAutoFocusAD5842() override;

  uint32_t IDGet() const override { return kId; }
  // The debug dump: the base's lines, the limits, the stabilisation and
  // position records with the derived values, the delta model and the
  // end-stop clamp.
  using CAutoFocusDevice::Info;
  int Info() const override;
  int Reset() override;
  int Standby(bool enter) override;
  int Start() override;

  int MoveToPosition(uint16_t position) override;
  uint32_t SettlingTimeGet() override { return kSettlingUs; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return kParkDelayNs; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return kParkDelayNs; }
  void SoftwareSlewRateControl(uint16_t) override {}
  // Refused (old limits kept, LimitsStatus() 1) when lo > hi or hi leaves
  // 10 bits.
  void FocusLimitsSet(uint16_t lo, uint16_t hi) override;
  int LimitsStatus() const { return limitsStatus; }
  int UpdateZGravity(float g, bool apply) override;
  void FocusDACLimitingEnable(bool on) override;
  int FocusARCControlSet(uint32_t word) override;
  int ARCOnOff(bool on) override;
  int FocusEnable(bool enable, uint16_t hold) override;
  void SetPWM(signed char ois, signed char focus) override;
  void SetOISBias(bool on) override;
  void SetAPSBias(bool on) override;
  int BiasStatus() const { return biasStatus; }
  float GetAFCurrent(int) override { return static_cast<float>(lastCode * 0.11235955); }

  // Position-system side (the drive and the sensor readings).
  void APSCalibrationDataSet(sApsCalData const* cal) override;
  void APSCalibrationDataGet(sApsCalData* cal) override { if (cal) *cal = aps; }
  void ApsGetRawSensorMeasurement(short* w, short* e, int* r, bool) override;
  void ApsGetCoilTemp(int* r, int* t) override;
  void ApsGetGravitySag() override { gravitySag = 11008; }
  void APSGetRawActuatorValue(short* v) override { if (v) *v = lastCode; }
  void APSGetLastDriveValue(int* v) override { if (v) *v = lastApsDrive; }
  void ApsSetRawActuatorValue(short code) override;
  void ApsSetRawActuatorValueManual(short code) override;
  void SetAPSRaw(short w, short e, float t) override;
  void SetRecalibratedBetaValues(short w, short e) override;
  // Optics (16.16 mm focal lengths, 24.8 um positions).
  int GetNominalEFL() override;
  void GetHyperFocalObjectDistance(int efl, float* c, int* h) override;
  int ApsGetEFL() override;
  // INT32_MAX for an image distance at the focal length.
  int APSGetObjectDistance(int di) override;
  int APSGetOpticalFocusPosition(int p) override;
  int APSGetZEstimateFromDi(int di) override;
  int APSGetPositionFromObjectDistance(int d) override;
  void SetRecalibratedOffsetValue(int v, bool absolute) override;
  // The focus offsets of the record's focal-length path (also run by
  // `APSCalibrationDataSet` and `UseNominalEFL`).
  void APSGetFocusOffset() override;
  // The record's focal length replaced by 4.0 mm, the offsets again.
  void UseNominalEFL() override;
  // The dynamic distortion factor (x 1000) of the last position.
  int ApsGetDDF() override;
  // Words 0-5 and 8-13 of the last position computation (6 and 7 left).
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const override;
  // A new bottom-stop reading (w, e at temperature t with drive `code`,
  // the stabilisation at oisX, oisY): the raw offsets of both sensors and
  // the delta model's end-stop offset measured against the calibration's.
  void SetRecalibratedApsRawOffsetValue(short w, short e, float t, short code, int oisX, int oisY, bool) override;
  void ApsTemperatureSet(float t) override { lensTemp = t; }

  // The sensor-pair model: each sensor's reading through its curves,
  // corrected for temperature, the stabilisation's and the focus coil's
  // fields; the mean of West and East plus the z offset (24.8 um).
  void APSGetPosition(int* z, int oisX, int oisY, float, bool read) override;
  // The delta model: half of West - East through the delta polynomials.
  void APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool read, bool) override;
  // One sensor's stabilisation interaction at stabilisation position ox, oy
  // (um), interpolated between the neutral and macro records by the last
  // position when option bit 2 is set.
  float APSGetOisInterOffset(sApsDorvaneCalData const& n, sApsDorvaneCalData const& m, float ox, float oy, float,
                             float) override;
  float APSDeltaGetOisInterOffset(float ox, float oy);
  // The base's second pair of dual heights the sensor-pair interpolation
  // reads (24.8; equal heights interpolate nothing).
  void PairDualHeightsSet(int32_t n, int32_t m) {
    pairDual[0] = n;
    pairDual[1] = m;
  }
  // Results of the calibration and recalibration (24.8 unless stated).
  int32_t NeutralPositionGet() const { return apsNeutral; }
  int32_t DualHeightNGet() const { return dualN; }
  int32_t DualHeightMGet() const { return dualM; }
  int32_t LinearBottomGet() const { return linearBottom; }
  int32_t LinearTopGet() const { return linearTop; }
  int32_t BottomStopGet() const { return bottomStop; }
  int32_t InfinityFocusGet() const { return infinityFocus; }
  int32_t FocusOffsetGet() const override { return focusOffset; }
  int32_t PflOffsetNvmGet() const { return pflOffsetNvm; }
  float PflGet() const { return pfl; }
  float DeltaPflGet() const { return deltaPfl; }
  int16_t RawOffsetWGet() const { return rawOffset[0]; }
  int16_t RawOffsetEGet() const { return rawOffset[1]; }
  float DeltaEndStopOffsetGet() const { return deltaEndStopOffset; }
  bool RawOffsetInUse() const { return useRawOffset; }
  sApsDorvaneCalData const& InteractionGet(int k) const { return inter[k & 3]; }
  double InterpolationFactorGet() const { return interFactor; }
  void CorrectionsSet(bool bz, bool interaction) {
    bzOn = bz;
    interOn = interaction;
  }
  void SetEFLTemperatureCoe(float k) override { eflCoefficient = k; }
  // Open-loop moves from a height (24.8 um) and the closed loop's effort.
  void APSMoveToPositionOL(int z, int* drive) override;
  void APSMoveToPositionVelOL(int z, int* drive) override;
  void APSMoveToPosition(int e, int* drive) override;
  void VelocityGainSet(float k) { velocityGain = k; }
  // The end-stop clamp (focus_end_stop_clamp.h): mode 2 waits 60 samples
  // and learns a top at most 410 um above the bottom.
  void APSEndStopClampCompute(int z, int drive, int* out) override;
  void setEndStopClampFlag(int mode) override { endStops.ModeSet(mode); }
  int32_t ApsEndStopClampBottomGet() const { return endStops.Bottom(); }
  int32_t ApsEndStopClampTopGet() const { return endStops.Top(); }
  focus_common::EndStopClamp const& EndStopClampGet() const { return endStops; }
  int32_t PflOffsetGet() const { return pflOffset; }
  int32_t PflCorrectionGet() const { return pflCorrection; }
  int32_t ZOffsetGet() const { return zOffset; }
  // The nearest object distance in mm that limits the DAC window (0: none)
  // and the calibrated infinity and macro drives.
  void NearestDistanceSet(float mm) { nearestDistance = mm; DistanceWindow(); }
  void FocusPeaksSet(uint16_t infd, uint16_t mcup) {
    infdPeak = infd;
    mcupPeak = mcup;
    DistanceWindow();
  }

  // Stabilisation side.
  void OisTriggerPositionRead() override;
  void OisGetPosition(int* x, int* y, bool read) override;
  void OisGetLastDriveValue(int* x, int* y) override;
  void OisGetRawActuatorValue(short* x, short* y) override;
  int OisGetActuatorIsSaturated() override;
  float OisGetMeanDorvaneCurrent() override;
  int OisStandby() override;
  void OisSetRawActuatorValue(short x, short y) override;
  void OisMoveToPosition(int x, int y, int* ox, int* oy) override;
  void OisGetRawSensorMeasurement(short* hx, short* hy, bool read, short* w, short* e) override;
  int OisTemperatureGet(uint16_t* t) override;
  int OisCalibrationDataGet(sOisCalData* cal) override;
  // 1 with a "WRN:" line (the record refused, the axes stay undriven) for
  // zero scales, zero couplings under the old hall method (flags bit 3
  // clear) and parallel drive axes.
  int OisCalibrationDataSet(sOisCalData const* cal) override;
  int OisPositionConstrained(int&, int&) override { return 0; }
  void DorvaneBoostEnable(bool on) override { boost = on; }
  void GetNeutralOisPosition(float* x, float* y) override;
  void OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool unclamped) const override;
  void OisSemaphoreSet(long sema) override { oisSemaphore = sema; }

  // Read-back for tests and the lens control driver.
  uint16_t RevisionGet() const { return revision; }
  short LastCodeGet() const { return lastCode; }
  uint16_t RequestedDACGet() const { return requestedDAC; }
  uint16_t GravityLowerGet() const { return gravityLower; }
  uint16_t GravityUpperGet() const { return gravityUpper; }
  uint16_t WindowLowerGet() const { return windowLower; }
  uint16_t WindowUpperGet() const { return windowUpper; }
  uint16_t ArcWordGet() const { return arcWord; }
  int DriveLimitGet() const { return driveLimit; }
  uint8_t const* FrameGet() const { return frame; }
  int32_t CoilResistanceGet() const { return coilR; }
  bool StabilisationDrivenGet() const { return oisUsable; }

 protected:
  CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, unsigned long address, Chip const& chip);

  // The stabilisation record's dump lines, with the additions `extras`
  // names.
  enum : unsigned { kInfoScaled = 1, kInfoFull = 2, kInfoVideo = 4, kInfoLimited = 8, kInfoGravity = 16 };
  int OisInfo(tOutputter out, char const* label, unsigned extras) const;
  double DacToMicrons(uint16_t dac) const;

  // One focus write: the DAC's code out, the first failing status.
  virtual int sendBiDirPosition(uint16_t dac);
  // The 3-byte drive when the part takes one (false: the deprecated line).
  virtual bool DriveAllowed() const { return revision != 0; }
  virtual uint8_t DriveHead(short x, short y) const;
  virtual void DistanceWindow();
  // The ARC word from the calibration's actuator type.
  void ArcFromActuatorType();
  // Validation of a stabilisation record and the drive geometry it gives;
  // false (a "WRN:" line) when it is refused. Zero couplings are refused
  // only when the position model divides by them.
  bool AcceptOis(sOisCalData const& cal, bool couplingDivides = true);
  // The old hall method's scales and couplings (the couplings and the
  // drive factors times `share`; the new method keeps micronsToB), and the
  // raw and video hard stops, from the stored record.
  void HallModelFromRecord(double share);
  void StopsFromRecord();

  int QueueWrite(uint8_t reg, uint16_t value);
  int ReadNow(uint8_t reg, uint16_t* value);
  int Trigger();
  uint16_t ClampToGravity(uint16_t dac) const;
  void GravityWindow(float g);
  void Track(short x, short y);
  int BiasSet(uint16_t bits, uint16_t keep, bool on, bool* flag);

  Chip chip;
  uint8_t regs, stream;
  uint16_t revision = 0;
  int deviceState = 0;  // 1 standby, 2 active
  uint16_t requestedDAC = kZeroDac;
  uint16_t windowLower = 0, windowUpper = kMaxDac, gravityLower = 0, gravityUpper = kMaxDac;
  float gravityNow = -1.0f;
  bool focusEnabled = true;
  uint16_t holdDAC = kZeroDac;
  short lastCode = 0;
  int32_t lastApsDrive = 0;
  uint8_t focusPwm = 2, oisPwm = 2;
  bool arcOn = true;
  uint16_t arcWord = kDefaultArcWord;
  bool oisBias = false, apsBias = false;
  int biasStatus = 0;
  uint16_t afeGainReg = 0, apsCurrentBiasReg = 0, afeOffsetReg = 0, oisBiasReg = 0;
  int limitsStatus = 0;
  float nearestDistance = 0.0f;
  uint16_t infdPeak = 0, mcupPeak = kMaxDac;
  int32_t gravitySag = 11008;
  sApsCalData aps{};
  sOisCalData ois{};
  bool oisUsable = true;
  double hallScale[2] = {}, coupling[2] = {};
  double det = 0.0;  // 256 sin(theta Bx - theta By)
  int mBScaled[2] = {4330, 4361};
  int32_t hardStops[4] = {25600, -25600, 25600, -25600}, videoStops[4] = {25600, -25600, 25600, -25600};
  float neutralX = 0.0f, neutralY = 0.0f;
  int driveLimit = kDriveLimit;
  bool boost = false;
  short rawX = 0, rawY = 0;
  int trackerX = 0, trackerY = 0;
  int32_t outX = 0, outY = 0;
  long oisSemaphore = 0;
  uint8_t frame[6] = {};
  unsigned samples = 0;
  int32_t coilR = 0, coilT = 0;
  float lensTemp = 25.0f;
  uint16_t temp16 = 25;
  uint8_t drive[3] = {};  // queued drive writes send from here, not a copy
  // Optics and the open loop.
  float eflCoefficient = 1.07f;
  int32_t pflOffset = 0, pflCorrection = 0, focusOffset = 0, zOffset = 0;
  int32_t lastObjectDistance = 0, lastOptical = 0, apsNeutral = 0;
  bool useNewFocusOffset = false, useNewBeta = false;
  float velocityGain = 0.0f;
  double velocity = 0.0;
  int32_t velocityLast = 0;
  int32_t lastPosition = 0;
  focus_common::EndStopClamp endStops{focus_common::kAd5842ClampRules};
  // The position models.
  focus_common::SensorCurves curves[2];  // West, East
  sApsDorvaneCalData inter[4] = {};      // West, East at neutral; West, East at macro
  int16_t receivedC1[4] = {}, receivedC3[4] = {};
  bool apsCalibrated = false, oisCalibrated = false;
  bool bzOn = true, interOn = true, useRawOffset = false;
  int32_t pairDual[2] = {};
  int32_t dualN = 0, dualM = 0, linearBottom = 20 * 256, linearTop = 220 * 256, bottomStop = 0, infinityFocus = 0;
  int32_t olEstimate = 0, pflOffsetNvm = 0, deltaPflOffsetNvm = 0;
  float pfl = 0.0f, deltaPfl = 0.0f, deltaEndStopOffset = 0.0f;
  int16_t rawOffset[2] = {};
  short recalW = 0, recalE = 0;
  float recalT = 0.0f;
  double recalCorrected[2] = {};
  double interFactor = 0.0;
  float sfrDistance[2] = {3600.0f, 100.0f};
  int32_t meta[14] = {};
  // m2 of the last sensor-pair position (West, East) and of the last delta one.
  double pairM2[2] = {}, deltaM2 = 0.0;

 private:
  bool DeltaCalibration() const { return (aps.apsCalibrationOption & 0x40) != 0; }
  // The interaction records from the received ones, reconstructed for the
  // drive geometry when a stabilisation record is held (unless option
  // bit 0 forbids it).
  void APSInteractionEMCoefficientReconstruct();
  void CalculateOisNeutralPosition(float* x, float* y) const;
  void ApsGetNeutralPosition();
  // The delta position of a stored sensor difference given as twice its
  // value (the model halves West - East).
  void SetDeltaRaw(int twice, float t);
  int32_t DeltaAt(int twice, float t);
  int16_t BottomStopCode() const;
  double Sensitivity() const;
  void OpenLoopCode(int c, int* drive, bool always);
  void DecodeFrame(short* hx, short* hy, short* w, short* e) const;
};
