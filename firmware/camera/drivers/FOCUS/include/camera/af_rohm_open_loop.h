// The other family's open-loop voice-coil drivers at 0x0C, written with
// bare 16-bit words (code | 0xC000, 0xC400 or 0xC800) and set-up byte
// pairs: the ROHM64241 and ROHM64742 (limits 96..496, parking in steps of
// 2), the ROHM64290 with its gravity window and end-zone slew, in its
// two sensor pairings, and the ROHM64293 (drive words 0xD000 | mode << 8 |
// a 10-bit code with 512 as no current, limits 132..732). The mode flag of the 64241 and 64742 words is the
// base's slew-rate control flag.
#pragma once

#include <cstdint>

#include "camera/af_open_loop.h"
#include "camera/nvm_records.h"

class CAutoFocusROHM64241 : public CAutoFocusOpenLoop {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64241(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64241() override;
  uint32_t IDGet() const override { return 0x64241; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  int InfinityToStandby(uint32_t* delay) override;

 protected:
  // One parking step of the standby step; true once at 0.
  int ParkWord(uint32_t* delay);
  int Word(uint32_t word);
};

class CAutoFocusROHM64742 : public CAutoFocusROHM64241 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64742(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64742() override;
  uint32_t IDGet() const override { return 0x64742; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  uint32_t InfinityToStandbyDelayGet() override { return StepsDelay(1000000); }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return StepsDelay(1000000); }
};

class CAutoFocusROHM64290 : public CAutoFocusOpenLoop {
 public:
  CAutoFocusROHM64290(char const* name, CObject* parent, CSMBusController* bus);
  ~CAutoFocusROHM64290() override;
  using CAutoFocusDevice::Info;
  // The base's lines, then the ringing control, the characterisation and
  // the infinity and macro drives.
  int Info() const override;
  uint32_t IDGet() const override { return 0x64290; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  // Limits and the DAC window, narrowed by 40 um's worth of codes at each
  // end with DAC limiting; refused when min > max or max leaves 10 bits.
  void FocusLimitsSet(uint16_t min, uint16_t max) override;
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  // The stepped-move record of the closed-loop chips (enable 0), its
  // largest step 0xAA.
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return 33333000; }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return 33333000; }
  int UpdateZGravity(float g, bool move) override;
  int FocusISRCEnableSet(bool on) override;
  int GetNominalEFL() override { return 0x34CCC; }
  void GetHyperFocalObjectDistance(int efl, float* h, int* d) override;
  virtual uint16_t applyAFDACLimits(uint16_t dac);
  virtual int MoveToDac(uint16_t dac);
  void SoftwareSlewRateControl(uint16_t position) override;

  uint16_t GravityLowerGet() const { return gravityLower; }
  uint16_t GravityUpperGet() const { return gravityUpper; }
  uint16_t WindowLowerGet() const { return windowLower; }
  uint16_t WindowUpperGet() const { return windowUpper; }
  uint16_t ModeWordGet() const { return modeWord; }

 protected:
  void Pairing(bool limiting);

  bool isrc = false;
  uint16_t modeWord = 0;
  uint16_t gravityLower = 0, gravityUpper = 0, windowLower = 0, windowUpper = 0;
  uint16_t target = 0;
  float gravityNow = 0.0f;
  float sensitivity = 0.0f, maPerCode = 0.0f, sfrInf = 0.0f, sfrMacro = 0.0f;
  uint16_t infDown = 0, macroUp = 0, peakInf = 0, peakMacro = 0;
};

class CAutoFocusROHM64290IMX149 : public CAutoFocusROHM64290 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64290IMX149(char const* name, CObject* parent, CSMBusController* bus);
};

class CAutoFocusROHM64290OV5690 : public CAutoFocusROHM64290 {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64290OV5690(char const* name, CObject* parent, CSMBusController* bus);
};

class CAutoFocusROHM64293 : public CAutoFocusOpenLoop {
 public:
  static constexpr uint16_t kNoCurrent = 512;
  // Sensor kinds 0x47 (reference 0x60, 80 Hz, no ISRC) and 0x57 (ISRC on;
  // the sensor record's own reference and resonance are not carried by
  // this system's sensor information: 0x80 and 83 Hz).
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusROHM64293(char const* name, CObject* parent, CSMBusController* bus, bool isrc = false,
                      uint16_t reference = 0x60, float resonance = 80.0f);
  ~CAutoFocusROHM64293() override;
  uint32_t IDGet() const override { return 0x64293; }
  int Standby(bool enter) override;
  int MoveToPosition(uint16_t position) override;
  void MoveToPosition(uint16_t position, uint16_t fraction) override;
  int InfinityToStandby(uint32_t* delay) override;
  uint32_t InfinityToStandbyDelayGet() override { return isrc ? 33333000u : StepsDelay(1000000); }
  int StandbyToInfinity(uint32_t* delay) override;
  uint32_t StandbyToInfinityDelayGet() override { return isrc ? 33333000u : StepsDelay(1000000); }
  int FocusISRCEnableSet(bool on) override;
  // The stepped-move record: with ISRC the closed-loop chips' (enable 0,
  // largest step 0xAA), else its own soft steps.
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) override;
  // No position sensor: both readings and the coil word 0.
  void ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool) override;
  void APSGetRawActuatorValue(short* raw) override;
  // The code held to 0..1023, written when it changes.
  void ApsSetRawActuatorValue(short code) override;
  int GetNominalEFL() override { return 0x30000; }

  // The open-loop model: the face-up and face-down calibrations blended by
  // gravity, (1 + g) / 2 and (1 - g) / 2 (face up until a gravity comes).
  void APSCalibrationDataSet(sApsCalData const* cal) override;
  void APSCalibrationDataGet(sApsCalData* cal) override;
  int UpdateZGravity(float g, bool move) override;
  void GetOLTargetPosition(short code, int* z, float g) override;
  void APSMoveToPositionOL(int z, int* out) override;
  void APSDeltaGetPosition(int* z, int, int, float, bool, bool) override;
  void APSGetFocusOffset() override;
  int32_t ApsOLPositionGet() override { return olPosition; }
  // The sample of the last position report: gravity x 256 in the gravity
  // word (6); the other words 0 (no sensor, interactions or estimates).
  void APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const override;
  // The calibration: both faces' coefficient sets and the search range.
  using CObject::Info;
  int Info() const override;
  // Limits: the base's, then the driver's logical range and the search
  // range; the logical position of the last code over that range.
  void NativeFocusLimitsSet(uint16_t min, uint16_t max) override;
  uint16_t GetLogicalOLPosFromCurrentDAC() override;
  // Focal length (both of the record's temperatures taken off the lens
  // temperature), object distance, its inverse and the optical position.
  void ApsTemperatureSet(float t) override { temperature = t; }
  int ApsGetEFL() override;
  int APSGetObjectDistance(int z) override;
  int APSGetPositionFromObjectDistance(int d) override;
  int APSGetOpticalFocusPosition(int z) override;
  void GetHyperFocalObjectDistance(int efl, float* h, int* d) override;
  int ApsGetDDF() override;
  // The search range (24.8 um): the open-loop heights of the face-up
  // linear drives and of the limits, inside the faces' linear heights.
  void CalculateSearchRange();
  int32_t SearchBottomGet() const { return searchRange[0]; }
  int32_t SearchTopGet() const { return searchRange[1]; }
  int32_t NeutralPositionGet() const { return neutralPos; }
  int32_t GravitySagGet() const { return gravitySag; }
  int OpenLoopStatusGet() const { return olStatus; }
  int32_t FocusOffsetGet() const override { return focusOffset; }

  uint16_t StandbyDacGet() const { return static_cast<uint16_t>(reference * 4); }
  uint16_t ModeWordGet() const { return modeWord; }
  uint16_t ReferenceGet() const { return reference; }
  float ResonanceGet() const { return resonance; }

 private:
  int Drive(uint16_t dac);
  // One step of a walk to `to`: by the standby step without ISRC (or
  // straight when less than a step away), straight with it.
  uint16_t StepToward(uint16_t to) const;

  // The model's code for a height (the blended current-from-position
  // cubic, 8.525 codes a mA, 512 no current), written when it changed or
  // when forced; its open-loop height stored.
  void MoveToPositionInternal(float z, int* out, bool force);
  void GetInterpolatedVCMGravity(float g);

  bool isrc;
  uint16_t modeWord;
  uint16_t reference;
  float resonance;
  sApsCalData aps{};
  bool calibrated = false;
  float gravityNow = 1.0f;
  struct Model {
    float umMa[4], maUm[4];
    double linearDac[2], linearZ[2], endStop[2];
  } model{};
  int32_t neutralPos = 0, gravitySag = 0, olPosition = 0, focusOffset = 0;
  int olStatus = 0;
  float temperature = 25.0f;
  uint16_t logicalMin = 0x084, logicalMax = 0x2DC;
  int32_t searchRange[2] = {};
  int32_t meta[14] = {};
};
