// The time-of-flight depth camera's laser driver: `CStrobeBromel` drives
// the chip at 0x33 (its over-voltage block at 0x34): a laser intensity code
// (0x54), four factory intensity banks, an ADC for the die, the NTC, the
// tamper trace and supplies, a head-room sampler, and the chip's safety
// state machine (UNARMED, ARMED, SOFT BRICKED, HARD BRICKED).
//
// Safety: permission and watchdog from the strobe base; the die cut-off
// at 70 C (back on below 60 C); an open or shorted tamper trace; and fault
// bytes that cannot be read all keep the laser from being enabled.
//
// The chip accesses of the operations are serialised by the driver's lock
// (a kernel resource), but for Standby and TofGetLaserIntensity.
#pragma once

#include <cstdint>

#include "camera/strobe_driver.h"

enum eBromelState : uint32_t {
  eBromelUnarmed = 0,
  eBromelArmed = 1,
  eBromelSoftBricked = 2,
  eBromelHardBricked = 3,
};

class CStrobeBromel : public CStrobeDriver {
 public:
  static constexpr uint8_t kAddress = 0x33, kOvpAddress = 0x34, kResetDevice = 0x10, kEeprom = 0x51;
  static constexpr uint32_t kStatusOff = 0, kStatusStandby = 1, kStatusCreated = 2, kStatusReset = 3,
                            kStatusArmed = 4;
  static constexpr float kCutOff = 70.0f, kRecovery = 60.0f, kUnavailable = -999.0f;
  static constexpr int kAdcPolls = 100;

  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long tag);
  // The chip's I2C reset; 0, or 1 when a step failed.
  static int ResetI2C(CSMBusController* bus, uint8_t* address);
  static char const* StateName(uint32_t state);

  CStrobeBromel(char const* name, CObject* parent, CSMBusController* bus, uint8_t address);
  ~CStrobeBromel() override;

  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  uint32_t IDGet() const override { return 0x0E75; }
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override;
  void PowerOff() override;
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override;
  void LEDTorchControl(uint32_t mode) override;
  void SetLEDType(eFlashLEDType type, uint16_t) override { ledType = type; }
  uint32_t GetLEDType() const override { return ledType; }
  uint32_t ISRReady() override { return 1; }
  int GetProjectorErrors(ProjectorError* e) override;
  uint32_t ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
  uint32_t ValidateConfig(int) override;
  uint32_t RecoverESDFault(uint32_t) override;
  uint32_t GetProjectorStatus(eProjectorComponent component, bool cached) override;
  uint32_t ProjectorState(bool, uint8_t*) override { return status; }
  int TofSetLaserIntensity(uint16_t code) override;
  int TofGetLaserIntensity(uint16_t* out) override;
  int TofSetLaserIntensityScale(float scale) override;
  int TofSetBankLaserIntensity(uint8_t bank) override;
  int TofGetProjectorCompliance(sCIspTofProjectorCompliance* c) override;
  uint32_t MiscOutputParamGet(eProjectorOutputParam param, float* out) override;

  int ValidateTamperTrace(float* out);
  // The channel's volts; 0.0 when the chip cannot be read or is still busy
  // after kAdcPolls reads (AdcConvert tells the two apart).
  float ADCMeasurement(uint32_t channel);
  // One conversion: 0 with *volts set, 1 when it failed or timed out.
  int AdcConvert(uint32_t channel, float* volts);
  float HeadRoomSamplerMeasurement(uint8_t bank);
  int GetSafetyState(uint32_t& state);
  static float DieCelsius(float volts);
  static float NtcCelsius(float volts);
  // The die (channel 0) or NTC (channel 4) in degrees, with the channel's
  // volts; kUnavailable when the conversion failed or timed out.
  float Celsius(uint32_t channel, float* volts);

  // Read-back.
  uint8_t LaserCode() const { return laserCode; }
  uint8_t Bank(int i) const { return bankIntensity[i & 3]; }
  uint32_t Status() const { return status; }
  uint32_t SafetyState() const { return safetyState; }
  bool ThermalOff() const { return thermalOff != 0; }
  bool TamperFault() const { return tamperFault != 0; }
  float SupplyVolts() const { return supplyVolts; }
  uint8_t Revision() const { return revision; }
  float IntensityScale() const { return intensityScale; }

 private:
  void Lock() const;
  void Unlock() const;
  int ReadReg(uint8_t reg, uint8_t* out, size_t n, uint8_t device = 0);
  int WriteReg(uint8_t reg, uint8_t value, uint8_t device = 0);
  bool ArmingFaultsReadable();
  // Permission, a live watchdog, no cut-off, no tampered trace.
  bool MayLight();

  unsigned long lock = 0;
  uint8_t address;
  uint8_t thermalOff = 0, overheat = 0, standby = 0, tamperFault = 0, bypassTemperature = 0;
  uint8_t laserCode = 0;
  uint32_t status = kStatusCreated, savedStatus = kStatusCreated;
  uint32_t safetyState = eBromelUnarmed;
  float intensityScale = 1.0f;
  uint8_t bankIntensity[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  float supplyVolts = 0.0f;
  uint8_t bootFault[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // 0x44, 0x45, 0x46, 0x43
  uint8_t revision = 0;
  eFlashLEDType ledType = kFlashLEDTypeTimeOfFlight;
};
