// "i2c": raw register reads and writes on the hub's I2C buses for the
// host, under an access rule.
//
// Request (little-endian): u32 i2cdevice flags, u8 bus index, u8 7-bit
// address, u16 register, u8 length, then the data of a write. Command 0x20
// reads (at most 128 bytes), 0x21 writes, 0 does nothing. A bus the board
// marks restricted is open only when the loader value "ri2c" is non-zero,
// or to the address the presence test found.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/i2c.h"

inline constexpr uint32_t KAVREN_I2C_REQUEST = 9;
inline constexpr uint32_t KAVREN_I2C_SERVICE_MAX_READ = 128;
inline constexpr uint16_t KAVREN_I2C_PRESENCE_ID = 0x740E;

// The board's buses, by index.
struct kavren_i2c_bus_entry {
  const kavren_i2c_bus* bus;
  bool restricted;
};

class I2CService : public KAVRENService {
 public:
  // presence_address: the 7-bit address of the presence test on bus 0 (0:
  // none).
  I2CService(const kavren_i2c_bus_entry* buses, uint32_t count, uint8_t presence_address)
      : buses_(buses), count_(count), presence_(presence_address) {}

  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  bool accessAllowed(uint32_t bus, uint8_t address7) const;
  bool probed() const { return probed_; }
  void setUnrestricted(uint32_t on) { unrestricted_ = on; }

 private:
  uint32_t transfer(uint32_t flags, uint32_t bus, uint8_t address7, uint32_t reg, void* buffer, uint32_t length,
                    bool is_read);

  const kavren_i2c_bus_entry* buses_;
  uint32_t count_;
  uint8_t presence_;
  bool probed_ = false;
  uint32_t unrestricted_ = 0;
  RunLoop* loop_ = nullptr;
};
