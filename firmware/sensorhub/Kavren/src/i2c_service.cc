// The host's I2C service.
#include "Kavren/i2c_service.h"

#include <cstring>

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/patchbay.h"

namespace {

// Carries register reads and writes between command bytes and the board's I2C buses. I2CService
// parses a fixed header, checks lengths and room, asks accessAllowed about the bus and address,
// then lets transfer bind a device for that one call. The gate rests on state set earlier:
// connected fetches the patch entry and start tests the presence device, and their results stay in
// the service. I2CDeviceService works on a single device it already holds and takes a shorter
// three-byte header.
struct Request {
  uint32_t flags;
  uint8_t bus;
  uint8_t address;
  uint16_t reg;
  uint8_t length;
};

// Flags sit in bytes 0 to 3 as the processor stores them, the register in 6 and 7 low byte first:
// 0x34 0x12 gives 0x1234. The length must be checked by the caller, since a bare pointer arrives
// here.
Request Parse(const uint8_t* p) {
  Request r;
  std::memcpy(&r.flags, p, 4);
  r.bus = p[4];
  r.address = p[5];
  r.reg = uint16_t(p[6] | (p[7] << 8));
  r.length = p[8];
  return r;
}

}  // namespace

void I2CService::connected(RunLoop* loop) {
  loop_ = loop;
  uint32_t v = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG("ri2c"), &v, sizeof v);
  unrestricted_ = v;
}

// A missing or wrong presence device is no start-up failure: KAVREN_OK is returned and probed_
// just stays false.
uint32_t I2CService::start(RunLoop* loop) {
  loop_ = loop;
  if (presence_ == 0) return KAVREN_OK;
  probed_ = true;
  uint8_t id[2] = {};
  // Goes to transfer directly, past accessAllowed, because this answer is one of the things that
  // decide access.
  const uint32_t st = transfer(0, 0, presence_, 0, id, 2, true);
  const uint16_t value = uint16_t(id[0] | (id[1] << 8));
  KAVREN_log(1, "I2CService", 1, "gralk presence test: %x", value);
  probed_ = st == KAVREN_OK && value == KAVREN_I2C_PRESENCE_ID;
  return KAVREN_OK;
}

// An unrestricted bus is open to any address. A restricted one opens when the patch entry was
// nonzero, or for the presence address once its id has matched.
bool I2CService::accessAllowed(uint32_t bus, uint8_t address7) const {
  if (bus < count_ && !buses_[bus].restricted) return true;
  if (unrestricted_ != 0) return true;
  return probed_ && address7 == presence_;
}

// Checks the bus but not the permission, so callers acting for the host must ask accessAllowed
// first.
uint32_t I2CService::transfer(uint32_t flags, uint32_t bus, uint8_t address7, uint32_t reg, void* buffer,
                              uint32_t length, bool is_read) {
  // A bus the board does not have: nothing to talk to.
  if (bus >= count_ || buses_[bus].bus == nullptr) return KAVREN_NO_DEVICE;
  i2cdevice device;
  // The device takes the address shifted up one bit: 7-bit 0x48 becomes 0x90.
  device.init(buses_[bus].bus, uint8_t(address7 << 1), flags);
  const uint32_t st = device.bind();
  if (st != KAVREN_OK) {
    // The exact bind status survives in the log alone; the caller sees the general KAVREN_ERROR.
    KAVREN_ASSERT_LOG("I2CService", 2, st);
    return KAVREN_ERROR;
  }
  return is_read ? device.read(reg, buffer, length) : device.write(reg, buffer, length);
}

uint32_t I2CService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                   uint64_t* output_length) {
  // The length is capacity on entry and byte count on return, so it must be saved before the next
  // line clears it. A null pointer counts as no room.
  const uint64_t room = output_length != nullptr ? *output_length : 0;
  if (output_length != nullptr) *output_length = 0;
  if (operation != 0 && operation != 0x20 && operation != 0x21) {
    return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  }
  if (operation == 0) return KAVREN_OK;
  if (input == nullptr || input_length < KAVREN_I2C_REQUEST) return KAVREN_BAD_ARGUMENT;
  const auto* in = static_cast<const uint8_t*>(input);
  const Request r = Parse(in);
  if (operation == 0x21) {
    // The data must be in the request as long as it says.
    if (input_length < KAVREN_I2C_REQUEST + uint64_t(r.length)) return KAVREN_BAD_ARGUMENT;
    if (!accessAllowed(r.bus, r.address)) return KAVREN_NO_DEVICE;
    // The length field is one byte, at most 255, so this buffer holds any write.
    uint8_t data[256];
    std::memcpy(data, in + KAVREN_I2C_REQUEST, r.length);
    return transfer(r.flags, r.bus, r.address, r.reg, data, r.length, false);
  }
  if (r.length > KAVREN_I2C_SERVICE_MAX_READ) return KAVREN_BAD_ARGUMENT;
  // The bytes go into the caller's output, never past its room.
  if (output == nullptr || r.length > room) return KAVREN_BAD_ARGUMENT;
  // The host is told the requested length either way: never with bytes it
  // was not meant to see.
  std::memset(output, 0, r.length);
  if (output_length != nullptr) *output_length = r.length;
  // The access check comes after the output is zeroed and its length set, so a refused read still
  // leaves defined bytes behind.
  if (!accessAllowed(r.bus, r.address)) return KAVREN_NO_DEVICE;
  return transfer(r.flags, r.bus, r.address, r.reg, output, r.length, true);
}

// ---- Services on an I2C handle ----

uint32_t kavren_i2c_device_property(i2cdevice* device, const char* name, uint32_t key, void* output,
                                    uint64_t* output_length) {
  if (key != KAVREN_I2C_DEVICE_RECORD_KEY) return KAVREN_UNSUPPORTED;
  if (output == nullptr || output_length == nullptr || *output_length < KAVREN_I2C_DEVICE_RECORD)
    return KAVREN_BAD_ARGUMENT;
  // Zeroed first, so the bytes after the counters and a short or null name go out as 0.
  uint8_t record[KAVREN_I2C_DEVICE_RECORD] = {};
  uint32_t counters[6];
  device->getStatistics(counters);
  std::memcpy(record, counters, sizeof counters);
  // The name follows the 24 bytes of counters, cut to seven characters: "abc" fills bytes 24 to
  // 26.
  for (uint32_t i = 0; name != nullptr && i < 7 && name[i] != 0; ++i) record[24 + i] = uint8_t(name[i]);
  std::memcpy(output, record, sizeof record);
  *output_length = sizeof record;
  return KAVREN_OK;
}

// The request is the register in byte 0 and the count in byte 2, with write data from byte 3 on.
// Byte 1 is not looked at.
uint32_t kavren_i2c_device_command(i2cdevice* device, uint32_t operation, const void* input, uint64_t input_length,
                                   void* output, uint64_t* output_length) {
  if (operation != KAVREN_I2C_DEVICE_READ && operation != KAVREN_I2C_DEVICE_WRITE) return KAVREN_UNSUPPORTED;
  const uint64_t room = output_length != nullptr ? *output_length : 0;
  if (output_length != nullptr) *output_length = 0;
  const auto* in = static_cast<const uint8_t*>(input);
  if (in == nullptr || input_length < 3) return KAVREN_BAD_ARGUMENT;
  const uint32_t reg = in[0];
  if (operation == KAVREN_I2C_DEVICE_WRITE) {
    // A long write is cut to KAVREN_I2C_DEVICE_MAX, and the length test below uses the cut count;
    // a long read is refused instead.
    const uint32_t count = in[2] < KAVREN_I2C_DEVICE_MAX ? in[2] : KAVREN_I2C_DEVICE_MAX;
    if (input_length < 3 + uint64_t(count)) return KAVREN_BAD_ARGUMENT;
    return device->write(reg, in + 3, count);
  }
  const uint32_t count = in[2];
  if (count > KAVREN_I2C_DEVICE_MAX || output == nullptr || count > room) return KAVREN_BAD_ARGUMENT;
  const uint32_t st = device->read(reg, output, count);
  // The count is reported after a good read; on failure the length stays 0 from above.
  if (st == KAVREN_OK && output_length != nullptr) *output_length = count;
  return st;
}

uint32_t I2CDeviceService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  if (key == KAVREN_I2C_DEVICE_RECORD_KEY) return kavren_i2c_device_property(device_, name_, key, output, output_length);
  return KAVRENService::getProperty(key, output, output_length, client);
}

uint32_t I2CDeviceService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                         uint64_t* output_length) {
  if (operation == KAVREN_I2C_DEVICE_READ || operation == KAVREN_I2C_DEVICE_WRITE)
    return kavren_i2c_device_command(device_, operation, input, input_length, output, output_length);
  return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
}
