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

// The handlers a service on an I2C handle shares with every other such
// service. Property 69: a 32-byte record, the handle's six counters (24
// bytes) and, at bytes 24 to 31, the service's name cut to 7 characters
// and ended by a zero byte. Command 2 {u8 register, u8, u8 count} reads up
// to 128 bytes and answers them (a larger count 0xE00002C2); command 3
// {u8 register, u8, u8 count, the data} writes count bytes (128 and above
// count as 128) that must lie in the request. A key or command that is
// not theirs answers KAVREN_UNSUPPORTED, for the service's base.
inline constexpr uint32_t KAVREN_I2C_DEVICE_RECORD_KEY = 69;
inline constexpr uint32_t KAVREN_I2C_DEVICE_RECORD = 32;
inline constexpr uint32_t KAVREN_I2C_DEVICE_READ = 2, KAVREN_I2C_DEVICE_WRITE = 3;
inline constexpr uint32_t KAVREN_I2C_DEVICE_MAX = 128;
uint32_t kavren_i2c_device_property(i2cdevice* device, const char* name, uint32_t key, void* output,
                                    uint64_t* output_length);
uint32_t kavren_i2c_device_command(i2cdevice* device, uint32_t operation, const void* input, uint64_t input_length,
                                   void* output, uint64_t* output_length);

// A service whose chip is one I2C handle, with the shared handlers.
class I2CDeviceService : public KAVRENService {
 public:
  I2CDeviceService(i2cdevice* device, const char* name) : device_(device), name_(name) {}
  // An assignment keeps the handle and name this object was built on (a
  // service's handle is its own member, never the other object's).
  I2CDeviceService& operator=(const I2CDeviceService& other) {
    KAVRENService::operator=(other);
    return *this;
  }
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

 protected:
  // For a service whose handle lies inside one of its own members: the
  // member is built only after this base, so the handle is named from the
  // service's constructor body.
  void setDevice(i2cdevice* device) { device_ = device; }

 private:
  i2cdevice* device_;
  const char* name_;
};
