// The two oldest stabilising focus chips, AD5840 and AD5841: a
// bidirectional focus coil without position sensors and the two
// stabilisation coils with their halls, at 0x0E (registers) and 0x0F (the
// stream: a 3-byte frame of the halls, 5 bytes every 1000th read with the
// lens temperature, and the 3-byte drive).
//
// One driver, the AD5842's, on these chips' registers: the table
// `kAd5840Chips` holds what differs by constant (identity, limits,
// temperature, trim register, drive limits, ringing words, defaults of the
// stabilisation record), and `ad5840` selects the AD5840's register map
// (the focus code on 0x0D with the ringing word on 0x0A, the integer hall
// model, one set of hard stops) against the AD5841's (register 6, the
// old hall model with two-thirds couplings, raw and video stops).
#pragma once

#include "camera/af_ad5842.h"

struct Ad5840Variant {
  CAutoFocusAD5842::Chip chip;
  uint32_t id;
  bool ad5840;
  uint16_t limitLo, limitHi;
  uint16_t firstSupported, lastSupported;  // register 0x01
  uint16_t firstDriven;                    // revisions that take the drive
  double temperatureBase, temperatureScale;
  uint8_t trimRegister;
  uint16_t arcWord;
  // Defaults of the stabilisation record.
  uint8_t flags;
  int32_t hToMicrons, emCoupling;
  float hallAngleX, hallAngleY;
};

extern Ad5840Variant const kAd5840Chips[2];  // AD5840, AD5841

class CAutoFocusAD5840Family : public CAutoFocusAD5842 {
 public:
  static constexpr uint8_t kRegisters = 0x0E;

  CAutoFocusAD5840Family(char const* name, CObject* parent, CSMBusController* bus, Ad5840Variant const& variant);
  // The base's lines and the stabilisation record's (no position system).
  using CAutoFocusDevice::Info;
  int Info() const override;
  ~CAutoFocusAD5840Family() override;

  uint32_t IDGet() const override { return variant.id; }
  int Reset() override;
  int Start() override { return 0; }
  void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) override;
  int UpdateZGravity(float g, bool apply) override;
  int FocusARCControlSet(uint32_t word) override;
  int ARCOnOff(bool) override { return 1; }
  int FocusEnable(bool enable, uint16_t hold) override;
  void SetPWM(signed char, signed char) override {}
  void SetOISBias(bool) override {}
  void SetAPSBias(bool) override {}
  float GetAFCurrent(int) override { return 0.0f; }
  // No position system.
  void APSCalibrationDataSet(sApsCalData const*) override {}
  void APSCalibrationDataGet(sApsCalData*) override {}
  void ApsGetRawSensorMeasurement(short*, short*, int*, bool) override {}
  void ApsGetCoilTemp(int*, int*) override {}
  void ApsGetGravitySag() override {}
  void APSGetRawActuatorValue(short*) override {}
  void APSGetLastDriveValue(int*) override {}
  void ApsSetRawActuatorValue(short) override {}
  void ApsSetRawActuatorValueManual(short) override {}
  void SetAPSRaw(short, short, float) override {}
  void GetNeutralOisPosition(float*, float*) override {}
  void SetRecalibratedBetaValues(short, short) override {}
  int GetNominalEFL() override { return 0; }
  void GetHyperFocalObjectDistance(int, float*, int*) override {}
  int ApsGetEFL() override { return 0; }
  int APSGetObjectDistance(int) override { return 0; }
  int APSGetOpticalFocusPosition(int) override { return 0; }
  int APSGetZEstimateFromDi(int) override { return 0; }
  int APSGetPositionFromObjectDistance(int) override { return 0; }
  void SetRecalibratedOffsetValue(int, bool) override {}
  void SetEFLTemperatureCoe(float) override {}
  void APSMoveToPositionOL(int, int*) override {}
  void APSMoveToPositionVelOL(int, int*) override {}
  void APSMoveToPosition(int, int*) override {}
  void APSGetPosition(int*, int, int, float, bool) override {}
  void APSDeltaGetPosition(int*, int, int, float, bool, bool) override {}
  void APSGetFocusOffset() override {}
  void UseNominalEFL() override {}
  int ApsGetDDF() override { return 0; }
  void APSInternalDataGet(CAutoFocusApsMetaDataSample*) const override {}
  void SetRecalibratedApsRawOffsetValue(short, short, float, short, int, int, bool) override {}
  void APSEndStopClampCompute(int, int, int*) override {}
  void setEndStopClampFlag(int) override {}

  void OisTriggerPositionRead() override;
  void OisGetPosition(int* x, int* y, bool read) override;
  void OisGetRawSensorMeasurement(short* hx, short* hy, bool read, short* w, short* e) override;
  int OisTemperatureGet(uint16_t* t) override;
  int OisCalibrationDataSet(sOisCalData const* cal) override;
  int OisPositionConstrained(int& x, int& y) override;
  void DorvaneBoostEnable(bool on) override { boost = variant.ad5840 ? false : on; }
  void OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool unclamped) const override;

  uint16_t RingingWordGet() const { return ringingWord; }

 protected:
  int sendBiDirPosition(uint16_t dac) override;
  bool DriveAllowed() const override { return revision >= variant.firstDriven; }
  uint8_t DriveHead(short x, short y) const override;
  void DistanceWindow() override;

  Ad5840Variant const& variant;
  uint16_t ringingWord = 0x0268;
  uint8_t frameLength = 3;  // of the last asynchronous read
};

class CAutoFocusAD5840 : public CAutoFocusAD5840Family {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5840(char const* name, CObject* parent, CSMBusController* bus)
      : CAutoFocusAD5840Family(name, parent, bus, kAd5840Chips[0]) {}
};

class CAutoFocusAD5841 : public CAutoFocusAD5840Family {
 public:
  static CAutoFocusDevice* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                      sCImageSensorInfo const* info, unsigned long channel);
  CAutoFocusAD5841(char const* name, CObject* parent, CSMBusController* bus)
      : CAutoFocusAD5840Family(name, parent, bus, kAd5840Chips[1]) {}
};
