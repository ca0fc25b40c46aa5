// The host's I2C service.
#include "Kavren/i2c_service.h"

#include <cstring>

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/patchbay.h"

namespace {

struct Request {
  uint32_t flags;
  uint8_t bus;
  uint8_t address;
  uint16_t reg;
  uint8_t length;
};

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

uint32_t I2CService::start(RunLoop* loop) {
  loop_ = loop;
  if (presence_ == 0) return KAVREN_OK;
  probed_ = true;
  uint8_t id[2] = {};
  const uint32_t st = transfer(0, 0, presence_, 0, id, 2, true);
  const uint16_t value = uint16_t(id[0] | (id[1] << 8));
  KAVREN_log(1, "I2CService", 1, "gralk presence test: %x", value);
  probed_ = st == KAVREN_OK && value == KAVREN_I2C_PRESENCE_ID;
  return KAVREN_OK;
}

bool I2CService::accessAllowed(uint32_t bus, uint8_t address7) const {
  if (bus < count_ && !buses_[bus].restricted) return true;
  if (unrestricted_ != 0) return true;
  return probed_ && address7 == presence_;
}

uint32_t I2CService::transfer(uint32_t flags, uint32_t bus, uint8_t address7, uint32_t reg, void* buffer,
                              uint32_t length, bool is_read) {
  // A bus the board does not have: nothing to talk to.
  if (bus >= count_ || buses_[bus].bus == nullptr) return KAVREN_NO_DEVICE;
  i2cdevice device;
  device.init(buses_[bus].bus, uint8_t(address7 << 1), flags);
  const uint32_t st = device.bind();
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG("I2CService", 2, st);
    return KAVREN_ERROR;
  }
  return is_read ? device.read(reg, buffer, length) : device.write(reg, buffer, length);
}

uint32_t I2CService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                   uint64_t* output_length) {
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
    uint8_t data[256];
    std::memcpy(data, in + KAVREN_I2C_REQUEST, r.length);
    return transfer(r.flags, r.bus, r.address, r.reg, data, r.length, false);
  }
  if (r.length > KAVREN_I2C_SERVICE_MAX_READ) return KAVREN_BAD_ARGUMENT;
  if (output == nullptr) return KAVREN_BAD_ARGUMENT;
  // The host is told the requested length either way: never with bytes it
  // was not meant to see.
  std::memset(output, 0, r.length);
  if (output_length != nullptr) *output_length = r.length;
  if (!accessAllowed(r.bus, r.address)) return KAVREN_NO_DEVICE;
  return transfer(r.flags, r.bus, r.address, r.reg, output, r.length, true);
}
