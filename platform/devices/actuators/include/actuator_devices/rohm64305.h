// The closed-loop unidirectional focus chip at 0x0C (16-bit registers, one
// register byte, most significant byte first: 0x00 version {0, 5 or 9},
// 0x01 revision (0xB0 and below are the deprecated parts), 0x02 ringing
// suppression, 0x03 the 11-bit focus code, 0x0A the coil measurement) and
// 0x0D (the 6-byte sensor block: sensors a and b as 16-bit words, high
// byte first, from the lens height). The lens follows the code through a
// first-order plant, 1024 being its rest.
#pragma once

#include "actuator_devices/chip.h"

namespace actdev {

class Rohm64305 : public Chip {
 public:
  static constexpr uint8_t kRegs = 0x0C, kSensor = 0x0D;
  static constexpr double kRestUm = 85.0, kUmPerCode = 0.3, kCountsPerUm = 10.0;

  explicit Rohm64305(Clock clock, uint16_t version = 9, uint16_t revision = 0x00C0);
  void Attach(isp::I2cBus& bus) override;

  // Test side.
  ChipPort& RegisterPort() { return regs_; }
  ChipPort& SensorPort() { return sensor_; }
  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);
  // How many reads of the coil register the chip answered.
  unsigned CoilReads() const;
  int FocusCode() const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;

 private:
  ChipPort regs_, sensor_;
  RegisterFile file_{2};
  unsigned coilReads_ = 0;
  int code_ = 1024;
  uint8_t block_[6] = {};
};

}  // namespace actdev
