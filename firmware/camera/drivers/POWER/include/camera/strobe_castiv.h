// The infrared depth camera's flood and dot projector: `CStrobeCastiv`
// drives the projector chip at 0x55 (three high-current outputs, IOUT0 and
// IOUT1 the dot pattern and IOUT2 the flood, and two low-current outputs
// IOUT3 / IOUT4), with the module's companions `CHollin` and `CGralk`.
//
// Safety, all of it in this driver: permission and watchdog from the strobe
// base, an over-temperature cut-off (70 C on the NTC or the temperature
// companion, back on below 60 C; three unavailable NTC readings in a row
// while armed count as over-temperature), a protection mode that lets the
// projector fire at most once in eleven frames, and a read-back validation.
// A mode's currents are held to min(OTP limit, calibration) and the flood
// pulse to the calibrated width + 5 us; a flood output together with a
// pattern output (the buck-boost combination) is refused and nothing is
// armed. A debug limit override can only lower a limit.
//
// Every single-register write goes through OneByteUpdateQueue, which skips
// a write of the value a cached register (0x28-0x75 but 0x2E, 0x31, 0x46;
// 0xE0-0xE5) already holds.
#pragma once

#include <cstdint>

#include "camera/projector_records.h"
#include "camera/strobe_driver.h"

class CHollin;
class CGralk;

class CStrobeCastiv : public CStrobeDriver {
 public:
  static constexpr uint8_t kAddress = 0x55;
  static constexpr int kTemplates = 7;
  static constexpr float kUnavailable = -999.0f;
  static constexpr float kCutOff = 70.0f, kRecovery = 60.0f;
  static constexpr int kUnavailableLimit = 3;
  static constexpr uint32_t kPulseMarginUs = 5;
  static constexpr uint32_t kExplicitPulse = 0x10000000;
  // Fixed by the chip; settings of this driver.
  static uint8_t armValue;
  static uint8_t testAccessValue;
  // The debug keys (SpecialFn(1, key, ...), SpecialFn(8, key)).
  static uint32_t limitOverrideKey, figuresOverrideKey, configCheckKey, testFireKey, busDumpKey, gralkRemoveKey;

  // The driver of a projector chip found on `bus` (the temperature
  // companion on `gralkBus`), else null. The rails the power supply
  // describes for the strobe of `tag` are switched on first (in the order
  // of record entries 3, 4, 9, 8, 10 ms after the last) and handed to the
  // driver; a probe that finds no chip switches them off again (8, 9, 4,
  // 3), one that finds an unsupported revision of it leaves them on.
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long tag,
                                   CSMBusController* gralkBus = nullptr);
  CStrobeCastiv(char const* name, CObject* parent, CSMBusController* bus, uint32_t identity,
                CSMBusController* gralkBus = nullptr);
  ~CStrobeCastiv() override;

  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  uint32_t IDGet() const override { return identity >> 16; }
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override;
  void PowerOff() override;
  void SetStrobe(uint32_t) override {}
  void DurationGet(uint32_t* a, uint32_t* b) override;
  void LEDTorchControl(uint32_t mode) override;
  int GetProjectorDefaultLUT(ProjectorMode* out, int n) override;
  int ProjectorModeControl(eStrobeType type, uint32_t sel34, uint32_t level, uint32_t pulseWidth,
                           ProjectorMode* out) override;
  int ProjectorModeControl(ProjectorMode const* m) override;
  uint32_t TorchOnGet() override { return powerOn; }
  void SetLEDType(eFlashLEDType type, uint16_t) override { ledType = type; }
  uint32_t GetLEDType() const override { return ledType; }
  uint32_t ISRReady() override { return hollin != nullptr; }
  uint32_t InterruptCheck(CStrobeDriver* other) override;
  int GetProjectorErrors(ProjectorError* e) override;
  uint32_t GetPrimaryPulseWidth(ProjectorMode* m) override;
  int GetProjectorSpec(ProjectorSpec* s) override;
  uint32_t IsPDECompatible(ProjectorMode* m, eStrobeType* type, uint16_t* a, uint16_t* b) override;
  uint32_t ProjectorTemperatureReadGet(sProjectorTemperature* t) override;
  void SetDebugEntry(uint32_t n) override;
  uint32_t ValidateConfig(int countCheck) override;
  uint32_t NVMDataGet(eProjectorComponent component, uint32_t offset, uint8_t* buf, uint32_t len) override;
  void SetCalCurrents(uint32_t* cal) override;
  void SetQuenbySN(uint8_t* sn) override;
  void SetVantrelParams(uint8_t* data, uint32_t len) override;
  void LockDown() override;
  void AllowOn() override;
  int GetSerialNumberString(char* buf, uint32_t len) override;
  void SetErrorRecovery(bool on) override;
  uint32_t GetProjectorStatus(eProjectorComponent component, bool fresh) override;
  uint32_t ProjectorIsFiring(uint32_t x, bool* isFlood, uint32_t* pulses) override;
  uint32_t EnterProtectionMode(bool on, uint32_t) override;
  uint32_t ProjectorState(bool verbose, uint8_t* out) override;
  uint32_t StrobePulseCountGet(bool read) override;
  uint32_t ChangeOTPPage(uint32_t page) override;
  uint32_t EnableTestMode(bool on) override;
  void ReloadStrobeSN() override;
  void Resume() override { initialised = false; }

  uint32_t ProjectorHWVersionGet() const;
  uint32_t ProtectionModeGet() const { return protection; }
  ProjectorMode const* ProjectorModeGet() const override { return &mode; }
  void OneByteUpdateQueue(uint8_t reg, uint8_t value);
  void GetOTPVersion();
  void GetADCValue(bool ntc, uint8_t* buf, uint8_t n);
  int GetTemperature(bool ntc, float* idle, float* active, float* standby);
  uint8_t GetCurrentCode(uint32_t microamps, uint8_t kind) const;
  void SetContext();
  void ContinuityCheck(bool report);
  void RegDump(char const* name, uint32_t const* list);

  // The seven mode templates.
  static ProjectorMode const& Template(int i);

  // Read-back.
  bool Armed() const { return armed != 0; }
  bool ThermalOff() const { return thermalOff != 0; }
  bool OverheatEvent() const { return overheatEvent != 0; }
  uint32_t MaxMa(int i) const { return maxMa[i % 5]; }
  uint32_t CalPulseUs() const { return calPwUs; }
  uint32_t CalFloodUa() const { return calI2Ua; }
  uint32_t PulseWidthUs() const { return pulseWidthUs; }
  uint32_t CurrentUa(int output) const;
  uint8_t const* Serial() const { return serial; }
  CHollin* Hollin() const { return hollin; }
  CGralk* Gralk() const { return gralk; }
  uint32_t Flags() const { return flags; }
  uint8_t OutSelect() const { return outSelect; }

 private:
  struct sSeq {
    uint16_t reg, value;
  };
  void ChipInit();
  // The current-control trims through the test page.
  void CcDisable(uint8_t e4, uint8_t e5, uint8_t e6);
  // The debug status report: the five fault bytes, the two CC states and
  // the state byte, the first fault byte most significant.
  unsigned long StatusReport();
  // The debug configuration check: the arm register against the armed
  // state, the current codes against the torch sequence; -1 on a mismatch.
  unsigned long ConfigCheck();
  // The debug entry's functions by number (SpecialFn(number, b, c, d)).
  unsigned long DebugTrimsAtInit(unsigned long long b);
  unsigned long DebugKey(unsigned long long b, unsigned long long c, unsigned long long d);
  void DebugReloadTrims();
  void DebugLimitOverride(unsigned long long c, unsigned long long d);
  unsigned long DebugTemperature(unsigned long long b, unsigned long long c);
  unsigned long DebugStatus(unsigned long long b, unsigned long long c);
  unsigned long DebugPulseCount();
  unsigned long DebugDump(unsigned long long b, unsigned long long c, unsigned long long d);
  unsigned long DebugFiringTrial(unsigned long long c, unsigned long long d);
  void DebugShowConfig();
  unsigned long DebugNvmDump(unsigned long long b);
  unsigned long DebugGralk(unsigned long long b);
  unsigned long DebugHollin(unsigned long long b, unsigned long long c);
  void Quick(uint8_t reg, uint8_t value);
  int ReadRegs(uint8_t reg, uint8_t* out, size_t n, uint32_t timeout);
  void SeqSet(uint16_t reg, uint16_t value);
  uint16_t SeqGet(uint16_t reg) const;
  void RailsOn() const { RailsSwitch(powerRails, true); }
  void RailsOff() const { RailsSwitch(powerRails, false); }
  static void RailsSwitch(sPowerRailInfo const& rails, bool on);
  void Apply(ProjectorMode const& m);
  void ThermalCutOff(bool ntcCause, float value);
  bool Permitted() const { return lockState > 0; }

  uint32_t identity;
  uint32_t mclkHz = 12000000, idleVoltMv = 1100;
  uint8_t mclkCode = 0, idleVoltCode = 0;
  uint16_t torchCode = 4;
  uint16_t vantrelBuild = 0xFF;
  uint8_t thermalOff = 0, armed = 0, initialised = 0, sel34 = 0, dieReadCount = 0xFE;
  float standbyNtc = kUnavailable, idleNtc = kUnavailable, activeNtc = kUnavailable;
  float standbyDie = kUnavailable, idleDie = kUnavailable, activeDie = kUnavailable;
  float ntcHistory[3] = {kUnavailable, kUnavailable, kUnavailable};
  float gralkTemp = kUnavailable;
  uint32_t unavailableRun = 0;
  bool cacheValid[78] = {}, cacheValidE[6] = {};
  uint8_t cache[78] = {}, cacheE[6] = {};
  CHollin* hollin = nullptr;
  CGralk* gralk = nullptr;
  uint32_t flags = 0x0A;
  uint32_t reqUa[3] = {};
  uint8_t outSelect = 0, variant = 0;
  uint8_t latched[5] = {}, fault[5] = {}, ccState[2] = {}, hsm = 0, pulseNow = 0xFF, pulseBefore = 0xFF;
  uint32_t hollinStatus = 0, hollinCap = 0, gralkStatus = 0;
  uint16_t word0A = 0, word0C = 0;
  uint8_t otp[80] = {};
  uint8_t serial[10] = {};
  // The projector's figures reported to the host.
  uint32_t figures[7] = {220, 141000, 14882, 7, 200000, 16000, 7};
  uint32_t calPwUs = 9000, calI2Ua = 0;
  uint32_t maxMa[5] = {};
  sSeq* sequence = nullptr;
  uint32_t delayAUs = 0, delayBUs = 0, ioutUa[5] = {}, repeat = 0, outConfig = 0, pulseWidthUs = 0;
  ProjectorMode mode;
  uint8_t overheatEvent = 0, protection = 0;
  bool modeRefused = false;
  eFlashLEDType ledType = kFlashLEDTypeFloodProjector;
  uint32_t protectionCount = 0;
};
