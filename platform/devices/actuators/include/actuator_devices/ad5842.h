// The stabilising focus chips AD5842, AD5841 and AD5840 on two 7-bit
// addresses each (registers at 0x1C, stream at 0x1D for the AD5842; 0x0E
// and 0x0F for the other two):
//   registers 16-bit, one register-address byte, values most significant
//             byte first. 0x00 identity (second byte: 2..4 for the AD5842,
//             2 for the AD5841, 1 for the AD5840), 0x01 revision, 0x1D
//             the AD5842's coil sense value. The focus code: register 6
//             (AD5842, AD5841: signed 11 bits) or register 0x0D (AD5840:
//             11 bits from revision 2, else a 10-bit field with the sign
//             in register 0x0F, 0x00FF = negative).
//   stream    the sensor frame read without a register (AD5842: 6 bytes,
//             Hall X, Y, West, East as 12-bit two's complement; AD5840/41:
//             3 bytes of Hall X, Y, then 2 with the temperature field) and
//             the 3-byte stabilisation drive.
// The lens height follows the focus code through a first-order plant on
// virtual time; the halls follow the drives likewise plus a scripted
// offset; a scripted frame replaces the built one.
#pragma once

#include <optional>

#include "actuator_devices/chip.h"

namespace actdev {

class Ad5842 : public Chip {
 public:
  enum class Variant { k5842, k5841, k5840 };
  static constexpr double kNeutralUm = 85.0, kUmPerCode = 0.2, kOisUmPerCode = 0.1, kCountsPerUm = 8.0;

  Ad5842(Clock clock, Variant variant, uint16_t revision, uint8_t identity = 0);
  void Attach(isp::I2cBus& bus) override;

  // Test side.
  uint8_t RegisterAddress() const { return regs_.Address(); }
  ChipPort& RegisterPort() { return regs_; }
  ChipPort& StreamPort() { return stream_; }
  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);
  void SetTemperature(double celsius);
  void SetHallOffset(int x, int y);
  // The next frames read as these bytes (nullopt: built from the plants).
  void ScriptFrame(std::optional<std::vector<uint8_t>> bytes);
  unsigned FrameReads() const;
  // Reads of the coil sense register.
  unsigned CoilReads() const;
  int FocusCode() const;
  std::vector<std::pair<int, int>> Drives() const;
  // The drive writes' first bytes (PWM and high bits).
  std::vector<uint8_t> DriveHeads() const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;

 private:
  void Register16(uint8_t reg, uint16_t value);
  void BuildFrame();

  Variant variant_;
  ChipPort regs_, stream_;
  RegisterFile file_{2};
  std::vector<std::pair<int, int>> drives_;
  std::vector<uint8_t> heads_;
  Plant x_, y_;
  int focusCode_ = 0, hallX_ = 0, hallY_ = 0;
  unsigned frameReads_ = 0, coilReads_ = 0;
  double temperature_ = 25.0;
  std::optional<std::vector<uint8_t>> script_;
  uint8_t frame_[6] = {};
};

}  // namespace actdev
