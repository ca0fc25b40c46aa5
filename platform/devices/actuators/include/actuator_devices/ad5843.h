// The older closed-loop focus and stabilisation chip of the family, on
// three consecutive 7-bit addresses (base 0x3C, or 0x1C on the modules
// wired the other way):
//   base      16-bit registers, one register-address byte, values most
//             significant byte first. 0x00 identity (second byte 4), 0x01
//             revision (0 = the deprecated parts), 0x02 control (0x0800
//             resets), 0x03 start word, 0x04/0x05 stabilisation codes,
//             0x06 focus code (low 11 bits, PWM mode in bits 11-12), 0x0F
//             ringing-control word, 0x28 status (bit 6 of the low byte:
//             thermal shutdown).
//   base + 1  the 9-byte sensor block read without a register (X, Y,
//             sensor A, sensor B as 12-bit two's complement, the
//             temperature field in bytes 7-8) and the 3-byte
//             stabilisation drive.
//   base + 2  answers, does nothing.
// The lens height follows the signed focus code through a first-order
// plant; the halls follow the stabilisation codes likewise, plus a
// scripted offset per axis.
#pragma once

#include "actuator_devices/chip.h"

namespace actdev {

class Ad5843 : public Chip {
 public:
  static constexpr uint8_t kBase = 0x3C, kAltBase = 0x1C;
  static constexpr double kNeutralUm = 85.0, kUmPerCode = 0.4, kOisUmPerCode = 0.1, kCountsPerUm = 8.0;

  explicit Ad5843(Clock clock, uint8_t base = kBase, uint16_t revision = 0x0001);
  void Attach(isp::I2cBus& bus) override;

  // Test side.
  ChipPort& RegisterPort() { return regs_; }
  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);
  ChipPort& BlockPort() { return block_; }
  // How many reads of the status register 0x28 the chip answered.
  unsigned StatusReads() const;
  void SetThermalShutdown(bool on);
  void SetTemperature(double celsius);
  // Hall counts added to the plant's X and Y readings.
  void SetHallOffset(int x, int y);
  // The signed focus code in use and the stabilisation drive codes.
  int FocusCode() const;
  std::vector<std::pair<int, int>> Drives() const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;

 private:
  void Register16(uint8_t reg, uint16_t value);
  void BuildBlock();

  uint8_t base_;
  ChipPort regs_, block_, spare_;
  RegisterFile file_{2};
  std::vector<std::pair<int, int>> drives_;
  Plant x_, y_;
  int focusCode_ = 0, hallX_ = 0, hallY_ = 0;
  unsigned statusReads_ = 0;
  double temperature_ = 25.0;
  uint8_t block_bytes_[9] = {};
};

}  // namespace actdev
