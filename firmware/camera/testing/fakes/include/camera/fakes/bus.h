// A recording bus controller for drivers tested without the I2C model:
// each Read and Write is logged as "CIOController::Read(slave, [sub],
// length, time-out)" / "CIOController::Write(slave, [sub], [data],
// time-out)", its status scripted under that name; a successful read gives
// the bytes stored with SetBusBytes for that slave and sub-address, zeros
// past them.
#pragma once

#include "camera/bus_controllers.h"

namespace camera::fakes {

class FakeBus : public CIOController {
 public:
  explicit FakeBus(char const* name = "FakeBus", CObject* parent = nullptr) : CIOController(name, parent) {}
  using CIOController::Write;
  int Read(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t* data, size_t len,
           uint32_t timeout) override;
  int Write(uint16_t address, uint8_t const* subAddr, size_t subLen, uint8_t const* data, size_t len,
            uint32_t timeout) override;
};

}  // namespace camera::fakes
