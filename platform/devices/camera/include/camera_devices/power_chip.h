// The camera power-management chip at I2C address 0x40: 16-bit register
// addresses (most significant byte first), the identity 'B' at 0x0360, the
// board strap at 0x09C3 (bit 3), the converter (the channel written to
// 0x4000 gives its 12-bit code as two bytes at 0x4001: the low nibble,
// then the high eight bits; 0x415A bit 0 says the conversion is done), test mode (0x7000 reads 1 once the four bytes
// of the access code went to 0x7001-0x7004 in turn).
//
// Test side: converter codes per channel (0 before set), the strap, a
// shorted supply (its voltage channel reads 0 once the rail is enabled),
// and the write log of every register written, in order.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class PowerChip : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x40;
  static constexpr uint16_t kIdentity = 0x0360, kStrap = 0x09C3, kAdcChannel = 0x4000, kAdcResult = 0x4001,
                            kAdcStatus = 0x415A,
                            kTestMode = 0x7000;
  using Code = std::array<uint8_t, 4>;

  explicit PowerChip(Code testModeCode = {0x00, 0x00, 0x00, 0x00});
  // Out of line: the class's tables live with its code (tests built
  // without type information use it too).
  ~PowerChip() override;

  void SetAdc(uint8_t channel, uint16_t code);
  // Bits 6 (overflow) and 7 (invalid) given with the channel's first result
  // byte.
  void SetAdcFlags(uint8_t channel, uint8_t flags);
  // While held, a conversion never finishes (0x415A stays 0).
  void HoldConversion(bool held);
  void SetStrap(bool shared);
  // The channel reads 0 from the moment `enable` is written 0x01 (a supply
  // shorted to ground behind its regulator).
  void Short(uint8_t channel, uint16_t enable);
  std::vector<std::pair<uint32_t, uint8_t>> ChipWrites() const { return Writes(); }
  // Called with every register write, in order (after the chip took it).
  void Observe(std::function<void(uint16_t reg, uint8_t value)> fn);

 private:
  void OnWrite(uint32_t reg, uint8_t value);
  Code code_;
  mutable std::mutex mutex_;
  std::map<uint8_t, uint16_t> adc_;
  std::map<uint8_t, uint8_t> adcFlags_;
  bool held_ = false;
  std::map<uint16_t, uint8_t> shorts_;  // enable register -> channel
  std::array<uint8_t, 4> entered_{};
  bool shorted_[256] = {};
  std::function<void(uint16_t, uint8_t)> observer_;
};

}  // namespace camdev
