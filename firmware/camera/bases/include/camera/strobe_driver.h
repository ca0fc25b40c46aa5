// The base of every light source the camera fires: LED flash and torch
// drivers, the display used as a front flash, the infrared flood and dot
// projectors. It keeps what every strobe shares (requested currents, the
// total-strobe override, current scales and limits, the per-module LED
// calibration, a lock-down state and a software watchdog on the ISP time
// code) and answers every optional operation with a neutral default; a
// strobe supplies `Reset`, `Standby`, `PowerOff`, `SetStrobe` and
// `DurationGet`.
//
// Used from the capture filter's task (the watchdog too); no lock.
// Values in 16.16 are scales (0x10000 = 1.0).
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

class CSMBusController;

enum eFlashLEDType : uint32_t {
  kFlashLEDTypeNone = 0,
  kFlashLEDTypeFloodProjector = 4,
  kFlashLEDTypeDotProjector = 5,
  kFlashLEDTypeFlash = 10,
  kFlashLEDTypeDisplay = 11,
  kFlashLEDTypeTimeOfFlight = 12,
};

// A module's LED calibration: its type word and four values.
struct sPerModuleLEDCalibData {
  uint16_t type;
  uint32_t value[4];
};

enum eStrobeType : uint32_t;
enum eProjectorComponent : uint32_t;
enum eProjectorOutputParam : uint32_t;
struct ProjectorMode;
struct ProjectorError;
struct ProjectorSpec;
struct sProjectorTemperature;
struct sCIspTofProjectorCompliance;

class CStrobeDriver : public CDeviceDriverPeripheral {
 public:
  static constexpr int32_t kLockedDown = -1, kOnDenied = 0, kOnAllowed = 1;
  static constexpr uint32_t kScaleOne = 0x10000;
  // The current limits a host sets (kind 0 the preset, kind 1 the level,
  // both 8.8): a level past 100 % (256) is never taken, nor a main-flash
  // level below 17.
  enum eCurrentLimit : uint8_t { kLimitPreFlash, kLimitMainFlash, kLimitTorch, kLimitFlashlight };
  static constexpr uint16_t kLevelMost = 256, kMainFlashLevelLeast = 17;

  // Known by its bus address; the register block is not used.
  CStrobeDriver(char const* name, CObject* parent, void* registerBlock, CSMBusController* bus, uint16_t i2cAddress);

  // Frames a strobe's high period lasts (every constructor sets it to 2).
  static uint32_t strobe_hi_period_frames;

  uint32_t IDGet() const override { return 0xFFFFFFFF; }
  void PowerRailUpdate(sPowerRailInfo const* rails) override;
  void PowerOn() override {}
  void PowerOff() override = 0;
  virtual void SetColorMode(uint8_t, uint16_t) {}
  virtual void SetCCT(uint16_t, uint32_t) {}
  virtual uint32_t GetCStrMax() { return 0; }
  virtual uint32_t GetCPreMax() { return 0; }
  virtual uint32_t Fp2Cpre(uint8_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint32_t) { return 0; }
  // The flash-to-pre-flash brightness ratio in 8.8.
  virtual uint32_t gStrLookup(uint32_t, uint32_t) { return 0; }
  virtual uint32_t AdjustMainFlash(uint16_t, uint32_t) { return 0; }
  virtual void SetTorch(uint32_t) {}
  virtual void SetPreFlash(uint32_t) {}
  virtual void SetStrobe(uint32_t pair) = 0;
  virtual void DurationGet(uint32_t* longest, uint32_t* shortest) = 0;
  virtual void LEDIndicatorContrl(uint16_t, uint8_t, uint8_t) {}
  virtual void LEDTorchControl(uint32_t) {}
  virtual void LEDIndividualFlashlightControl(uint32_t) {}
  virtual void LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* a, uint32_t* b);
  virtual void LEDTorchCurrentsGet(uint16_t* a, uint16_t* b);
  virtual uint32_t StrobeNTCStatusGet() { return 0; }
  virtual void SetLEDType(eFlashLEDType, uint16_t) {}
  virtual uint32_t GetLEDType() const { return 0; }
  virtual void GetWhitePointProjector(uint32_t, float* x, float* y, eFlashLEDType* type,
                                      sPerModuleLEDCalibData* calibration) const;
  virtual int GetProjectorDefaultLUT(ProjectorMode*, int) { return 0; }
  virtual void Unnamed0() {}
  virtual int ProjectorModeControl(eStrobeType, uint32_t, uint32_t, uint32_t, ProjectorMode*) { return 1; }
  virtual int ProjectorModeControl(ProjectorMode const*) { return 1; }
  virtual uint32_t TorchOnGet() { return 0; }
  virtual void Unnamed1() {}
  virtual uint32_t ISRReady() { return 0; }
  virtual uint32_t InterruptCheck(CStrobeDriver*) { return 0xFFFFFFFF; }
  virtual int GetProjectorErrors(ProjectorError*) { return 1; }
  // Whether a host's limit is one the chip takes: kind 0 or 1, a preset
  // within the chip's largest, a level within 100 % (a main-flash level
  // at least 17).
  bool CurrentLimitTaken(eCurrentLimit which, uint16_t kind, uint16_t value) const;
  virtual uint32_t LEDPreFlashCurrentLimitSet(uint16_t, uint16_t) { return 0; }
  // which 0: the main-flash scale (value << 8) with the limit back at 1.0;
  // otherwise the limit (value << 8), a value below 17 ignored. Returns
  // the low byte of value.
  virtual uint32_t LEDMainFlashCurrentLimitSet(uint16_t which, uint16_t value);
  virtual uint32_t LEDTorchCurrentLimitSet(uint16_t, uint16_t) { return 0; }
  virtual uint32_t LEDFlashlightCurrentLimitSet(uint16_t, uint16_t) { return 0; }
  // A non-zero value (two 16-bit currents) overrides the read-back.
  virtual uint32_t LEDTotalStrobeOverrideSet(uint32_t mode, uint32_t value);
  virtual uint32_t GetPrimaryPulseWidth(ProjectorMode*) { return 0; }
  virtual int GetProjectorSpec(ProjectorSpec*) { return 1; }
  virtual uint32_t IsPDECompatible(ProjectorMode*, eStrobeType* type, uint16_t* a, uint16_t* b);
  virtual uint32_t ProjectorTemperatureReadGet(sProjectorTemperature*) { return 0; }
  virtual void LEDColorParamsConfig(uint16_t, uint16_t, uint16_t, void*) {}
  virtual void LEDLumaParamsConfig(uint16_t, uint16_t, void*) {}
  virtual uint8_t IsPowerOn() { return powerOn; }
  // Words the base only keeps for a strobe that uses them: a flag (any
  // non-zero value is 1) and three spare words.
  virtual void AuxFlagSet(uint32_t on) { auxFlag = on ? 1 : 0; }
  virtual void SpareWord0Set(uint32_t v) { spareWord0 = v; }
  virtual void SpareWord1Set(uint32_t v) { spareWord1 = v; }
  virtual void SpareWord2Set(uint32_t v) { spareWord2 = v; }
  virtual void SetDebugEntry(uint32_t) {}
  // The word after the third spare word, the main-flash current limit and
  // the word that starts at 0.
  virtual uint32_t SpareWordAfterGet() { return spareWordAfter; }
  virtual uint32_t MainFlashLimitWordGet() { return mainFlashLimit; }
  virtual uint32_t ZeroWordGet() { return zeroWord; }
  virtual uint32_t ValidateConfig(int) { return 0; }
  virtual uint32_t RecoverESDFault(uint32_t) { return 0; }
  virtual uint32_t NVMDataGet(eProjectorComponent, uint32_t, uint8_t*, uint32_t) { return 0; }
  virtual void SetCalCurrents(uint32_t*) {}
  virtual void SetQuenbySN(uint8_t*) {}
  virtual void SetVantrelParams(uint8_t*, uint32_t) {}
  virtual void SetLEDPerModuleCalibData(uint8_t*, unsigned long) {}
  virtual void GetLEDPerModuleCalibData(sPerModuleLEDCalibData* calibration);
  // Lock-down is for good: once locked down, neither AllowOn nor DenyOn
  // changes the state.
  virtual void LockDown() { lockState = kLockedDown; }
  virtual void AllowOn();
  virtual void DenyOn();
  // The software watchdog: an interval in milliseconds (0 = off) counted
  // on the ISP time code from the last reset.
  virtual void ResetWDTimer();
  virtual void SetWDTInterval(uint32_t milliseconds);
  virtual bool WDTExpired();
  virtual int GetSerialNumberString(char*, uint32_t) { return 1; }
  virtual void SetErrorRecovery(bool) {}
  virtual uint32_t GetProjectorStatus(eProjectorComponent, bool) { return 0xFFFFFFFF; }
  virtual uint32_t Unnamed2() { return 0; }
  virtual uint32_t ProjectorIsFiring(uint32_t, bool*, uint32_t*) { return 0; }
  virtual uint32_t EnterProtectionMode(bool, uint32_t) { return 0; }
  virtual uint32_t Unnamed3() { return 0; }
  virtual uint32_t Unnamed4() { return 0; }
  virtual uint32_t ProjectorState(bool, uint8_t*) { return 0; }
  virtual uint32_t StrobePulseCountGet(bool) { return 0; }
  virtual uint32_t ChangeOTPPage(uint32_t) { return 0; }
  virtual uint32_t EnableTestMode(bool) { return 0; }
  virtual void ReloadStrobeSN() {}
  virtual int TofSetLaserIntensity(uint16_t) { return 1; }
  virtual int TofGetLaserIntensity(uint16_t*) { return 1; }
  virtual int TofSetLaserIntensityScale(float) { return 1; }
  virtual int TofSetBankLaserIntensity(uint8_t) { return 1; }
  virtual int TofGetProjectorCompliance(sCIspTofProjectorCompliance*) { return 1; }
  // A spare flag and a spare 64-bit word, kept for a strobe that uses them.
  virtual void SpareFlagSet(uint8_t v) { spareFlag = v; }
  virtual uint8_t SpareFlagGet() { return spareFlag; }
  virtual void Spare64Set(uint64_t v) { spare64 = v; }
  virtual uint64_t Spare64Get() { return spare64; }
  virtual void Resume() {}
  virtual uint32_t MiscOutputParamGet(eProjectorOutputParam, float*) { return 0; }
  // Operations of this firmware's own strobes, after the common ones so
  // that those keep their slot order.
  // The largest preset the chip takes for a limit (8.8; none by default).
  virtual uint16_t CurrentPresetMost(eCurrentLimit) const { return 0xFFFF; }
  // The mode the projector fires now, after its own limits and protection
  // changed what it was given; null for a driver that keeps none.
  virtual ProjectorMode const* ProjectorModeGet() const { return nullptr; }

  void StrobeCurrentSet(uint16_t a, uint16_t b);
  // The stored currents, or with an override t = (high + low half) x 1000:
  // a = t >> 7, b = t >> 8, each held at 0xFFFF.
  void StrobeCurrentGet(uint16_t* a, uint16_t* b) const;
  uint16_t PreFlashCCTEstimateGet() const { return preFlashCCT; }

  // Read-back.
  int32_t LockStateGet() const { return lockState; }
  uint64_t WDTIntervalGet() const { return wdtInterval; }
  uint32_t MainFlashScaleGet() const { return mainFlashScale; }
  uint32_t MainFlashLimitGet() const { return mainFlashLimit; }
  uint32_t OverrideModeGet() const { return overrideMode; }
  sPowerRailInfo const& PowerRailsGet() const { return powerRails; }

 protected:
  uint16_t strobeCurrent1 = 0, strobeCurrent2 = 0;
  uint16_t preFlashCCT = 0;
  // Words every strobe starts with, which only concrete strobes read: a
  // count of 100, scales of 1.0 and the pairs 50.0, 1.0 (16.16).
  uint16_t baseCount = 100;
  uint32_t baseScale = kScaleOne;
  uint32_t mainFlashScale = kScaleOne;
  uint32_t mainFlashLimit = kScaleOne;
  uint32_t baseLimits[4] = {50u << 16, kScaleOne, 50u << 16, kScaleOne};
  uint32_t overrideMode = 0;
  uint32_t overrideValue = 0;
  uint8_t powerOn = 0;
  uint8_t auxFlag = 0;
  uint32_t spareWord0 = 0, spareWord1 = 0;
  uint32_t zeroWord = 0;
  uint32_t spareWord2 = 0;
  uint32_t spareWordAfter = 0;
  int32_t lockState = kOnDenied;
  uint64_t wdtTimestamp = 0;
  // Ticks of the time code; 64 bits, so that a long interval at a fast
  // time code does not wrap.
  uint64_t wdtInterval = 0;
  uint32_t wdtScale = kScaleOne;
  sPerModuleLEDCalibData ledCalib = {};
  uint8_t spareFlag = 0;
  sPowerRailInfo powerRails;
  uint64_t spare64 = 0;
};
