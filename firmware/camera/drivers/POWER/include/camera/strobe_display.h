// The front cameras' strobes without an LED chip: `CStrobeZibret` fires a
// front flash with ISP GPIO line 12 (boards 160, 161, 174, 175, 196);
// `CStrobeDisplay` stands for the display used as a flash (the screen
// lights the scene; only on board 162 does it drive the same line). Both
// report the light's figures: 80 mA, colour temperature 2500-7000 K, and
// the white point's share 1 - (CCT - 2500) / 4500.
#pragma once

#include <cstdint>

#include "camera/strobe_driver.h"

class CGPIODriver;

class CStrobeZibret : public CStrobeDriver {
 public:
  static constexpr unsigned long kGpioLine = 12;
  static constexpr uint16_t kCurrentMa = 80, kMinCct = 2500, kMaxCct = 7000, kDefaultCct = 5500;

  // The driver on the boards with the front flash, else null.
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, CGPIODriver* gpio);
  CStrobeZibret(char const* name, CObject* parent, CSMBusController* bus, CGPIODriver* gpio);

  uint32_t IDGet() const override { return 0xFFC0; }
  int Reset() override;
  int Standby(bool) override;
  void PowerOff() override;
  void SetStrobe(uint32_t pair) override;
  void DurationGet(uint32_t* longestMs, uint32_t* shortestMs) override;
  uint32_t gStrLookup(uint32_t prePair, uint32_t strobePair) override;
  void SetCCT(uint16_t kelvin, uint32_t) override { cct = kelvin; }
  void SetLEDType(eFlashLEDType type, uint16_t) override { ledType = type; }
  uint32_t GetLEDType() const override { return ledType; }
  void LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* total, uint32_t* led1) override;
  void GetWhitePointProjector(uint32_t pair, float* level, float* share, eFlashLEDType* type,
                              sPerModuleLEDCalibData* calibration) const override;
  uint16_t CCTGet() const { return cct; }
  // Tests: the board (the environment's by default).
  void BoardIdSet(uint32_t board) { boardId = board; }

 protected:
  // Drives the line when this strobe may (the display: board 162 only).
  virtual bool DrivesLine() const { return true; }
  void Line(bool on);
  uint32_t boardId = 0;
  CGPIODriver* gpio;
  uint16_t cct = kDefaultCct;
  eFlashLEDType ledType = kFlashLEDTypeNone;
};

class CStrobeDisplay : public CStrobeZibret {
 public:
  // Always made.
  static CStrobeDriver* IsAttached(CSMBusController* bus, char const* name, CObject* parent, CGPIODriver* gpio);
  CStrobeDisplay(char const* name, CObject* parent, CSMBusController* bus, CGPIODriver* gpio)
      : CStrobeZibret(name, parent, bus, gpio) {}

  uint32_t IDGet() const override { return 0xD5FA; }
  void DurationGet(uint32_t* longestMs, uint32_t* shortestMs) override;
  uint32_t gStrLookup(uint32_t, uint32_t) override { return 256; }

 protected:
  bool DrivesLine() const override { return boardId == 162; }
};
