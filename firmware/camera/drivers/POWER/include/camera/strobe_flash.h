// The rear camera's two-tone LED flash drivers: `CStrobeLM3566` (one or two
// chips at 0x63 / 0x67, LED1 cool and LED2 warm on each, 7-bit codes) and
// `CStrobeLM3567` (one chip at 0x65 with two cool and two warm LEDs in
// parallel pairs, 8-bit codes). They turn torch, pre-flash, main-flash,
// flashlight and colour-mixing requests into register writes through the
// bus's timed queue (each write a one-register quick write, then Trigger).
//
// A code pair travels as one word: LED1 (cool) in bits 8-14 (8-15 for the
// LM3567), LED2 (warm) in bits 0-6 (0-7). Presets and levels are 16.16
// (pre-flash, torch and flashlight presets in mA; the main-flash preset is
// the base's main-flash scale, 62210 for 1.0 on the LM3566). Override words
// carry the cool current in bits 16-31 and the warm one in bits 0-15, in
// 1/256 A (strobe) or 1/256 mA (pre-flash, torch); 0 = none.
//
// Queued writes are not waited for; a write the bus refuses is counted and
// reported by the next StrobeNTCStatusGet (bit 8 of its answer).
#pragma once

#include <cstdint>

#include "camera/strobe_driver.h"

class CStrobeLM3566 : public CStrobeDriver {
 public:
  static constexpr uint8_t kAddress = 0x63, kSecondAddress = 0x67;
  static constexpr uint32_t kMainFlashPreset = 62210;
  static constexpr uint16_t kColorRows = 61, kLumaRows = 41, kLumaScale = 523;
  static constexpr uint32_t kWriteFailed = 0x100;

  // One colour-table row: CCT, flash figures, flash pair, torch figures,
  // torch pair.
  struct sColorRow {
    uint16_t cct, flashA, flashB, flashPair, torchA, torchB, torchPair;
  };
  struct sLumaRow {
    uint16_t current, led1, led2;  // per mille
  };

  // The driver when the chip at 0x63 answers with revision 3 or more, else
  // null. `second` is the bus of the second chip (null for none).
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                   CSMBusController* second = nullptr);
  CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus, CSMBusController* second = nullptr);

  uint32_t IDGet() const override { return 0x3566; }
  int Info() const override;
  using CObject::Info;
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override;
  void PowerOff() override;
  void SetColorMode(uint8_t mode, uint16_t value) override;
  void SetCCT(uint16_t cct, uint32_t blend) override;
  uint32_t GetCStrMax() override { return cStr; }
  uint32_t GetCPreMax() override { return cPre; }
  uint32_t Fp2Cpre(uint8_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t, uint32_t) override { return cPre; }
  uint32_t gStrLookup(uint32_t prePair, uint32_t strobePair) override;
  uint32_t AdjustMainFlash(uint16_t scale, uint32_t pair) override;
  void SetTorch(uint32_t pair) override;
  void SetPreFlash(uint32_t pair) override;
  void SetStrobe(uint32_t pair) override;
  void DurationGet(uint32_t* longest, uint32_t* shortest) override;
  void LEDIndicatorContrl(uint16_t, uint8_t, uint8_t) override { Reset(); }
  void LEDTorchControl(uint32_t level) override;
  void LEDIndividualFlashlightControl(uint32_t levels) override;
  void LEDConvertStrobeRegisterToCurrents(uint32_t pair, uint32_t* total, uint32_t* led1) override;
  void LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) override;
  uint32_t StrobeNTCStatusGet() override;
  void SetLEDType(eFlashLEDType type, uint16_t) override { ledType = type; }
  uint32_t GetLEDType() const override { return ledType; }
  void GetWhitePointProjector(uint32_t pair, float* level, float* warmShare, eFlashLEDType* type,
                              sPerModuleLEDCalibData* calibration) const override;
  uint32_t TorchOnGet() override { return torchOn; }
  uint16_t CurrentPresetMost(eCurrentLimit which) const override;
  uint32_t LEDPreFlashCurrentLimitSet(uint16_t kind, uint16_t value) override;
  uint32_t LEDMainFlashCurrentLimitSet(uint16_t kind, uint16_t value) override;
  uint32_t LEDTorchCurrentLimitSet(uint16_t kind, uint16_t value) override;
  uint32_t LEDFlashlightCurrentLimitSet(uint16_t kind, uint16_t value) override;
  void LEDColorParamsConfig(uint16_t minCct, uint16_t maxCct, uint16_t rows, void* table) override;
  void LEDLumaParamsConfig(uint16_t scale, uint16_t rows, void* table) override;
  void SetLEDPerModuleCalibData(uint8_t* data, unsigned long length) override;

  // Conversions of one LED's code and current (mA).
  // The current of a code on a chip's line: step x code + offset, in mA
  // rounded; and the code of a current, rounded, never below 0.
  static uint32_t LineCurrent(uint32_t code, double step, double offset);
  static uint32_t LineCodeRounded(double ma, double step, double offset);
  static uint32_t FlashCurrent(uint32_t code);
  static uint32_t TorchCurrent(uint32_t code);
  static uint32_t FlashCode(double ma);
  static uint32_t TorchCode(double ma);
  // Kind 0 flash, 1 torch: the pair's two luminances in per mille of the
  // reference LED1 flash current, and back.
  void RegisterToNormalizedLuminance(int kind, uint32_t pair, uint32_t out[2]) const;
  uint32_t NormalizedLuminanceToRegister(int kind, uint32_t const in[2]) const;

  // The board's flash-strobe bus of channel 0 (0 the first, 1 the second),
  // null when the board names none.
  static CSMBusController* FlashBus(int which);

  // Settings of the strobe base the capture fills; tests set them here.
  // Which override: 0 pre-flash, 1 strobe, 2 torch.
  void OverrideSet(int which, uint32_t word);
  void NtcThresholdOverrideSet(uint32_t v) { ntcOverride = v; }
  void IvfmThresholdOverrideSet(uint32_t v) { ivfmOverride = v; }
  void TemperatureSensorEnable(bool on) { sensorOn = on; }
  // The auxiliary mode: the LM3567 then sends its mode byte with bit 6
  // clear.
  void AuxiliaryModeSet(bool on) { auxMode = on; }
  // The board, and its sensor and input-voltage thresholds (mV).
  void BoardIdSet(uint32_t board) { boardId = board; }
  void BoardVoltagesSet(uint32_t ntcMv, uint32_t ivfmMv) {
    ntcMv_ = ntcMv;
    ivfmMv_ = ivfmMv;
  }

  // Read-back.
  uint32_t Chips() const { return chips; }
  uint8_t ColorMode() const { return colorMode; }
  uint32_t ModePrePair() const { return modePre; }
  uint32_t ModeStrobePair() const { return modeStr; }
  uint8_t SensorByte(bool torch) const;
  uint8_t IvfmByte(bool torch) const;
  bool CalibrationValid() const { return calValid; }
  float CalibrationFactor(int i) const { return calFactor[i & 3]; }
  float FlashRatio() const { return flashRatio; }
  float TorchRatio() const { return torchRatio; }
  uint32_t PreFlashPreset() const { return preFlashPreset; }
  uint32_t TorchLevel() const { return torchLevel; }

 protected:
  // A one-register (or two-register) write through the timed queue.
  void Put(int chip, uint8_t reg, uint32_t value, size_t bytes = 1);
  int Get(int chip, uint8_t reg, uint8_t* out, size_t n);
  CSMBusController* ChipBus(int chip) const { return chip == 0 ? busController : secondBus; }
  uint8_t ChipAddress(int chip) const { return chip == 0 ? firstAddress : kSecondAddress; }
  // The tables only (the LM3567 builds on it).
  CStrobeLM3566(char const* name, CObject* parent, CSMBusController* bus, uint8_t address, uint16_t lumaScale,
                uint16_t lumaRows);
  void TorchWrite(uint32_t pair, uint32_t preset, uint32_t level, uint32_t override, bool preFlash);
  // A code's current (kind 0 flash, 1 torch) and back, of this chip.
  virtual uint32_t CodeCurrent(int kind, uint32_t code) const;
  virtual uint32_t CurrentCodeRounded(int kind, double ma) const;
  virtual uint32_t MaxCode() const { return 127; }
  // The flash codes (cool 0xFFFF: the codes already in the chips) and the
  // enables of chip 1 and chip 2 (chip 2's own only on the one-colour
  // boards 172 and 173, where each chip drives one colour).
  void StrobeWrite(uint32_t cool, uint32_t warm, uint8_t enable, uint8_t enable2);
  void MapCCT(uint16_t cct, uint32_t blend, uint32_t* cpre, uint32_t* cstr) const;
  uint32_t ColorRow(uint16_t cct, uint32_t first, uint32_t last) const;
  uint32_t LumaOf(int kind, uint32_t code) const;
  uint32_t LumaInterpolate(uint32_t v, int from, int to) const;

  CSMBusController* secondBus;
  uint8_t firstAddress;
  uint32_t chips = 1;
  uint32_t boardId = 0;
  uint32_t ntcMv_ = 600, ivfmMv_ = 3100;
  uint8_t colorMode = 0;
  uint32_t modePre = 0, modeStr = 0;
  uint32_t cPre = 0, cStr = 0;
  uint32_t torchLevel = 255;
  uint32_t torchOn = 0;
  uint32_t torchPairWritten[2] = {};
  bool ledOn[4] = {};
  uint16_t lastCct = 0;
  uint32_t lastBlend = 0;
  // Colour table.
  sColorRow colorTable[kColorRows] = {};
  uint16_t colorRows = 0;
  uint16_t minCct = 0, maxCct = 0, cctStep = 50;
  uint32_t firstFlashRow = 0, lastFlashRow = 0, firstTorchRow = 0, lastTorchRow = 0;
  uint32_t refStrobePair = 0, refPrePair = 0;
  uint32_t refLed1Ma = 1;
  float flashRatio = 0, torchRatio = 0;
  // Luminance table.
  sLumaRow lumaTable[kLumaRows] = {};
  uint16_t lumaRows = 0, lumaScale = kLumaScale;
  // Presets and levels (16.16).
  uint32_t preFlashPreset = 50u << 16, preFlashLevel = kScaleOne;
  uint32_t torchPreset = 50u << 16, torchLevelScale = kScaleOne;
  uint32_t flashlightPreset = 100u << 16, flashlightLevel = kScaleOne;
  uint32_t overrides[3] = {};
  uint32_t ntcOverride = 0, ivfmOverride = 0;
  bool sensorOn = true;
  bool auxMode = false;
  eFlashLEDType ledType = kFlashLEDTypeNone;
  uint8_t revision = 0;
  bool calValid = false;
  float calFactor[4] = {};
  uint32_t writeFailures = 0;
};

class CStrobeLM3567 : public CStrobeLM3566 {
 public:
  static constexpr uint8_t kAddress3567 = 0x65;
  static constexpr uint32_t kMainFlashPreset3567 = 0x28000;

  // The driver whenever register 0x1B answers (its value the revision).
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  CStrobeLM3567(char const* name, CObject* parent, CSMBusController* bus, uint8_t revision);

  uint32_t IDGet() const override { return 0x3567; }
  int Reset() override;
  int Standby(bool on) override;
  void PowerOn() override;
  void PowerOff() override;
  void SetColorMode(uint8_t mode, uint16_t value) override;
  void SetTorch(uint32_t pair) override;
  void SetPreFlash(uint32_t pair) override;
  void SetStrobe(uint32_t pair) override;
  void LEDTorchControl(uint32_t level) override;
  void LEDConvertStrobeRegisterToCurrents(uint32_t pair, uint32_t* total, uint32_t* led1) override;
  void LEDTorchCurrentsGet(uint16_t* led1, uint16_t* led2) override;
  uint32_t StrobeNTCStatusGet() override;
  uint8_t IsPowerOn() override;
  uint32_t LEDPreFlashCurrentLimitSet(uint16_t kind, uint16_t value) override;
  // As the LM3566's, without its warnings (a level below 17 still ignored).
  uint32_t LEDMainFlashCurrentLimitSet(uint16_t kind, uint16_t value) override;
  uint32_t LEDTorchCurrentLimitSet(uint16_t kind, uint16_t value) override;
  uint32_t LEDFlashlightCurrentLimitSet(uint16_t kind, uint16_t value) override;

  static uint32_t FlashCurrent3567(uint32_t code);
  static uint32_t TorchCurrent3567(uint32_t code);
  static uint32_t FlashCode3567(double ma);
  static uint32_t TorchCode3567(double ma);
  // Boot-argument test of a first-revision board.
  bool FirstRevisionBoard() const;
  uint8_t ModeByte() const { return modeByte; }
  void LEDIndividualFlashlightControl(uint32_t levels) override;
  uint32_t gStrLookup(uint32_t prePair, uint32_t strobePair) override;

 protected:
  uint32_t CodeCurrent(int kind, uint32_t code) const override;
  uint32_t CurrentCodeRounded(int kind, double ma) const override;
  uint32_t MaxCode() const override { return 255; }

 private:
  void Torch3567(uint32_t pair, uint32_t preset, uint32_t level, uint32_t override);
  void UpdateStrobeOverrides();
  uint8_t modeByte = 0x50;
  uint32_t ivfmTrips = 0;
};
