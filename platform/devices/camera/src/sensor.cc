/*
 * Fills a sensor's identity registers: the model, high byte first, then the revision.
 */
#include "camera_devices/sensor.h"

namespace camdev {

Sensor::Sensor(uint16_t model, uint8_t revision) : isp::I2cRegisterSlave(2) {
  Set(0x0000, static_cast<uint8_t>(model >> 8));
  Set(0x0001, static_cast<uint8_t>(model));
  Set(0x0002, revision);
}

Sensor::~Sensor() = default;

}  // namespace camdev
