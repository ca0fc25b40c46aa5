// An image sensor's register interface on I2C: 16-bit register addresses,
// the model identity at 0x0000-0x0001 (most significant byte first) and
// the revision at 0x0002; every other register reads what was written (0
// before). Faults come from the register slave's script (NACKs).
#pragma once

#include <cstdint>

#include "isp/i2c.h"

namespace camdev {

class Sensor : public isp::I2cRegisterSlave {
 public:
  static constexpr uint8_t kAddress = 0x10;
  explicit Sensor(uint16_t model = 0x0582, uint8_t revision = 0x11);
  ~Sensor() override;
};

}  // namespace camdev
