/*
 * Shows a sensor's memory through a fixed window of registers, filled when a trigger register is
 * written. The banked kind copies the bank chosen in another register, the buffered kind the start
 * of memory.
 */
#include "camera_devices/otp_window_sensor.h"

namespace camdev {

OtpWindowSensor::OtpWindowSensor(Kind kind, uint16_t idRegister, uint16_t id)
    : isp::I2cRegisterSlave(2), kind_(kind) {
  Set(idRegister, static_cast<uint8_t>(id >> 8));
  Set(idRegister + 1u, static_cast<uint8_t>(id));
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
}

OtpWindowSensor::~OtpWindowSensor() = default;

void OtpWindowSensor::OnReset(uint32_t reg, uint8_t value, uint32_t target, uint8_t after) {
  resets_.push_back({reg, value, target, after});
}

void OtpWindowSensor::Fill(uint32_t from, bool readable) {
  for (uint32_t k = 0; k < kBytes; ++k) {
    uint32_t const at = from + k;
    Set(kWindow + k, readable && at < memory_.size() ? memory_[at] : 0);
  }
}

void OtpWindowSensor::OnWrite(uint32_t reg, uint8_t value) {
  // These rules run before the load below, so a load already sees registers they changed.
  for (Reset const& r : resets_)
    if (r.reg == reg && r.value == value) Set(r.target, r.after);
  if (kind_ == kBanked && reg == 0x3D81 && value == 1) {
    ++loads_;
    bool const streaming = Get(0x0100) == 1;
    if (!streaming) ++idleLoads_;
    // A load while not streaming still happens but leaves zeros in the window.
    Fill((Get(0x3D84) & 0x3Fu) * kBytes, streaming);
  }
  if (kind_ == kBuffered && reg == 0x3D10) {
    // Only a step from 0 to 1 loads; a repeated 1 does nothing until a 0 is written.
    if (value == 1 && trigger_ == 0) {
      ++loads_;
      Fill(0, true);
    }
    trigger_ = value;
  }
}

}  // namespace camdev
