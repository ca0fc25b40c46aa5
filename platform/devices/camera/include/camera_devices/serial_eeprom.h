// The camera module's serial EEPROM on an ISP I2C bus (7-bit address 0x51):
// a write message's first two bytes set the address (most significant
// first), further bytes are stored there and move it on; a read message
// gives the bytes from the address on (0xFF past the end). 16 or 32 KiB.
//
// Test side: load an image (the rest erased to 0xFF), read a byte, count
// the read messages and their lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "isp/i2c.h"

namespace camdev {

class SerialEeprom : public isp::I2cSlave {
 public:
  static constexpr uint8_t kAddress = 0x51;

  explicit SerialEeprom(size_t size = 16384) : image_(size, 0xFF) {}

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  size_t Size() const { return image_.size(); }
  void Load(std::vector<uint8_t> const& image);
  uint8_t Get(size_t at) const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> image_;
  uint32_t address_ = 0;
  unsigned written_ = 0;
  bool reading_ = false;
};

}  // namespace camdev
