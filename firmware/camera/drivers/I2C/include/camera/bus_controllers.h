// The camera's bus masters as their callers use them: every bus master
// (I2C, SPMI) reads and writes a slave's registers; the I2C controllers
// are reset and reprogrammed around a suspend; the SPMI controller
// suspends its bus.
#pragma once

#include <cstdint>

class CIOController {
 public:
  // `address` is the register address, most significant byte first; the
  // status, 0 on success.
  int Read(uint32_t slave, uint8_t const* address, uint32_t addressLength, uint8_t* data, uint32_t dataLength,
           int retries);
  int Write(uint32_t slave, uint8_t const* address, uint32_t addressLength, uint8_t const* data, uint32_t dataLength,
            int retries);
};

class CSMBusController : public CIOController {
 public:
  void Reset();
  void SetOutputClockFrequency(uint32_t hz);
  void SetSMBRegisters(unsigned long bus, bool flag);
  // Debug hooks (0: the dump address list and the debug level).
  int SpecialFn(int code, uint64_t a, uint64_t b, uint64_t c);
};

class CSpmiController : public CIOController {};

class CSpmiControllerWendo : public CSpmiController {
 public:
  void Suspend();
};
