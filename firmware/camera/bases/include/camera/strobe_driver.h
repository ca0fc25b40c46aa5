// The strobe-driver interface the capture uses for a camera's flash: the
// strobe's kind (LED type), colour temperature, firing, durations, the
// flash-to-pre-flash brightness ratio and its white point. The least the
// display and front strobes need: the LED flash chips' drivers extend it.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CIOController;

// A strobe's colour calibration (version 0: none).
struct sStrobeCalibration {
  uint32_t version;
  float factor[4];
};

class CStrobeDriver : public CObject {
 public:
  CStrobeDriver(char const* name, CObject* parent, unsigned long id, CIOController* bus, uint8_t address)
      : CObject(name, parent), id(id), bus(bus), address(address) {}

  virtual uint32_t IDGet() const = 0;
  virtual int Reset() = 0;
  virtual int Standby(bool on) = 0;
  virtual int PowerOff() { return 0; }
  virtual int SetStrobe(uint32_t, uint32_t) { return 0; }
  virtual void DurationGet(uint32_t* longestMs, uint32_t* shortestMs) const {
    if (longestMs) *longestMs = 0;
    if (shortestMs) *shortestMs = 0;
  }
  virtual uint16_t gStrLookup() const { return 256; }
  virtual void SetCCT(uint16_t kelvin, uint16_t mix) {
    cct = kelvin;
    blend = mix;
  }
  virtual void LEDTorchControl(bool, uint32_t) {}
  virtual int AdjustMainFlash() { return 0; }
  virtual void LEDConvertStrobeRegisterToCurrents(uint32_t, uint32_t* total, uint32_t* led1) const {
    if (total) *total = 0;
    if (led1) *led1 = 0;
  }
  virtual void SetLEDType(uint32_t type, uint32_t) { ledType = type; }
  virtual uint32_t GetLEDType() const { return ledType; }
  virtual void GetWhitePointProjector(uint32_t pair, float* level, float* share, uint32_t* type,
                                      sStrobeCalibration* calibration) const = 0;
  uint16_t CCTGet() const { return cct; }

 protected:
  unsigned long id;
  CIOController* bus;
  uint8_t address;
  uint16_t cct = 0, blend = 0;
  uint32_t ledType = 0;
};
