// A small image sensor whose module memory is read through a 16-byte
// register window at 0x3D00 (16-bit register addresses, 8-bit values), in
// one of two forms:
// - banked: 0x3D84 = 0xC0 | bank, then 0x3D81 = 1 loads the bank's 16
//   bytes into the window, but only while mode select (0x0100) reads 1;
//   a load while the sensor is idle leaves the window zero;
// - buffered: 0x3D10 going from 0 to 1 copies the memory's first 16 bytes
//   into the window.
// Its identity is two bytes at a register the chip names; a reset write can
// set registers the way the chip's reset leaves them.
//
// Test side: the memory, the bank loads and those refused while idle, and
// the values a reset sets.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class OtpWindowSensor : public isp::I2cRegisterSlave {
 public:
  enum Kind { kBanked, kBuffered };
  static constexpr uint32_t kWindow = 0x3D00, kBytes = 16;
  OtpWindowSensor(Kind kind, uint16_t idRegister, uint16_t id);
  ~OtpWindowSensor() override;

  void Memory(std::vector<uint8_t> bytes) { memory_ = std::move(bytes); }
  // A write of `value` to `reg` (a reset) sets `target` to `after`.
  void OnReset(uint32_t reg, uint8_t value, uint32_t target, uint8_t after);
  uint32_t BankLoads() const { return loads_; }
  uint32_t IdleLoads() const { return idleLoads_; }

 private:
  void OnWrite(uint32_t reg, uint8_t value);
  void Fill(uint32_t from, bool readable);

  Kind kind_;
  std::vector<uint8_t> memory_;
  struct Reset {
    uint32_t reg;
    uint8_t value;
    uint32_t target;
    uint8_t after;
  };
  std::vector<Reset> resets_;
  uint8_t trigger_ = 0;
  uint32_t loads_ = 0, idleLoads_ = 0;
};

}  // namespace camdev
