// A recording bus controller, fakes of the serial link and the
// neural-accelerator client: each call recorded with its bytes, each
// status scripted; a bus read gives the bytes of the fakes' bus store
// (SetBusBytes) for that slave and register, zeros otherwise.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/spmi_controller.h"
#include "camera/fakes/bus.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/power_supply.h"

using camera::fakes::Arg;
using camera::fakes::Recorder;

namespace {

uint64_t Called(char const* operation, std::vector<std::string> const& arguments = {}) {
  Recorder::Instance().Call(operation, arguments);
  return Recorder::Instance().Result(operation);
}

std::string Hex(uint8_t const* bytes, uint32_t length) {
  if (!bytes) return "null";
  std::string out = "[";
  char b[4];
  for (uint32_t k = 0; k < length; ++k) {
    std::snprintf(b, sizeof b, "%02x", bytes[k]);
    if (k) out += ' ';
    out += b;
  }
  return out + "]";
}

std::string BusKey(uint32_t slave, uint8_t const* address, uint32_t length) {
  return "bus:" + std::to_string(slave) + ":" + Hex(address, length);
}

}  // namespace

namespace camera::fakes {
void SetBusBytes(uint32_t slave, std::string const& address, std::string bytes) {
  SetFile(BusKey(slave, reinterpret_cast<uint8_t const*>(address.data()), static_cast<uint32_t>(address.size())),
          std::move(bytes));
}
}  // namespace camera::fakes

namespace camera::fakes {

int FakeBus::Read(uint16_t slave, uint8_t const* address, size_t addressLength, uint8_t* data, size_t dataLength,
                  uint32_t timeout) {
  uint32_t const al = static_cast<uint32_t>(addressLength), dl = static_cast<uint32_t>(dataLength);
  int const status = static_cast<int>(
      Called("CIOController::Read", {Arg(uint32_t{slave}), Hex(address, al), Arg(dl), Arg(timeout)}));
  if (status == 0 && data) {
    std::memset(data, 0, dataLength);
    if (std::string const* bytes = File(BusKey(slave, address, al)))
      std::memcpy(data, bytes->data(), std::min<size_t>(dataLength, bytes->size()));
  }
  return status;
}

int FakeBus::Write(uint16_t slave, uint8_t const* address, size_t addressLength, uint8_t const* data,
                   size_t dataLength, uint32_t timeout) {
  return static_cast<int>(Called("CIOController::Write",
                                 {Arg(uint32_t{slave}), Hex(address, static_cast<uint32_t>(addressLength)),
                                  Hex(data, static_cast<uint32_t>(dataLength)), Arg(timeout)}));
}

}  // namespace camera::fakes



