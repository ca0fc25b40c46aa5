// The flood and dot projector module's companion chips, made by the
// projector's driver while it is constructed:
//
// `CHollin` (0x66 on a camera bus; 16-bit registers, 32-bit words most
// significant byte first): the capacitance-sensing chip with its status
// word (arming mode = (status >> 1) & 7), four capacitance thresholds and
// the module maker's one-time-programmable map (part codes, serial number,
// build, NTC coefficients); made only in arming modes 0, 1, 2 and 6.
//
// `CGralk` (0x33): the module's temperature sensor on the always-on
// coprocessor's I2C bus, reached through the motion capture's messages to
// that coprocessor (a rig's camera bus without a motion capture).
//
// Both answer a failed access with a neutral value (0xFFFFFFFF status,
// -999 degrees, 0 capacitance) and lower the bus's error count for the
// expected errors of a missing chip.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

class CMotionCaptureBase;

class CSMBusController;

class CHollin : public CDeviceDriverPeripheral {
 public:
  static constexpr uint8_t kAddress = 0x66;
  static constexpr uint32_t kMapBytes = 216;
  static constexpr uint32_t kIdentity = 0x015952A0;
  // Fixed by the chip: the access key of 0x8880 and the two trigger words
  // of a mode-6 measurement.
  static uint32_t accessKey;
  static uint32_t triggerWords[2];

  static CHollin* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  // The status word's low 10 bits; one retry after 1 ms. 0, or 1 when both
  // reads failed.
  static int GetHollinStatus(CSMBusController* bus, uint32_t* status);

  CHollin(char const* name, CObject* parent, CSMBusController* bus, uint32_t status);
  ~CHollin() override;

  int Reset() override;
  int Standby(bool) override { return 0; }
  void PowerOn() override;
  void PowerOff() override;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  virtual uint32_t Status();
  virtual char const* GetVantrelSN(unsigned long* len);
  virtual uint8_t GetVantrelBuild();
  virtual void SetVantrelParams(uint8_t const* data, uint32_t len);
  virtual uint8_t const* OTPDataGet(unsigned long* len);
  // Kind 0 measures and waits, 1 starts, 2 collects.
  virtual int Capacitance(int kind);
  virtual float TemperatureCal(float celsius);
  virtual float TemperatureCal(int ohms);
  void GetOTPMap(bool force);
  uint8_t const* OTPDataGetV6(unsigned long* len);

  // The value of a coefficient code (two bytes) with its exponent nibble.
  static float CoefficientDecode(uint8_t first, uint8_t second, uint8_t exponent);

  // Read-back.
  uint32_t Mode() const { return (status >> 1) & 7; }
  uint32_t Threshold(int i) const { return thresholds[i & 3]; }
  float Coefficient(int i) const { return coeff[i % 3]; }
  uint8_t MapVersion() const { return map[0]; }
  uint32_t MapLength() const { return mapLength; }
  bool Powered() const { return powered != 0; }

 private:
  int ReadWord(uint16_t reg, uint32_t* value);
  void WriteWord(uint16_t reg, uint32_t value);
  bool MapLoaded() const;
  void MapDecode();
  void MapDump() const;
  // The traceability number (and the station id on later layouts).
  void FolDump() const;
  uint8_t powered = 0;
  uint32_t status;
  uint32_t thresholds[4] = {};
  uint8_t map[kMapBytes] = {};
  uint32_t mapLength = 0;
  char serial[18] = {};
  float coeff[3] = {};
};

class CGralk : public CDeviceDriverPeripheral {
 public:
  static constexpr uint8_t kAddress = 0x33;
  static constexpr uint16_t kIdentity = 0x0E74;
  static constexpr int kUnavailable = -999;
  static constexpr unsigned long kDebugReadMax = 32;

  // The chip sits on the always-on coprocessor's I2C bus: with the image's
  // motion capture, every transfer is a message to that coprocessor
  // through it (`SendI2CReadMsgToLUMBRE` / `SendI2CWriteMsgToLUMBRE`, bus 0,
  // option 0) and `bus` is not used; without one, a rig's camera bus
  // `bus` stands in. Null with neither ("GK not detected."); otherwise made
  // whether or not the identity matched.
  static CGralk* IsAttached(CSMBusController* bus, char const* name, CObject* parent);
  CGralk(char const* name, CObject* parent, CSMBusController* bus, bool present,
         CMotionCaptureBase* route = nullptr);

  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  virtual uint32_t Status();
  virtual int Capacitance(int) { return 0; }
  // Degrees C; -999 on failure. Non-blocking: the last conversion's result,
  // and the next one started.
  virtual int GetTemperature(bool nonBlocking);
  bool Present() const { return present != 0; }

 private:
  bool EnsurePresent();
  int Read(uint8_t reg, uint8_t* out, size_t n);
  int Write(uint8_t reg, uint8_t value);
  // Reads the identity; false when it is not the chip's.
  static bool Identify(CSMBusController* bus, CMotionCaptureBase* route, bool probe);
  static int Transfer(CSMBusController* bus, CMotionCaptureBase* route, bool write, uint8_t reg, uint8_t* data,
                      size_t n);
  CMotionCaptureBase* route = nullptr;
  uint8_t present;
  uint8_t trim = 0xFF;
  uint64_t startTime = 0;
};
