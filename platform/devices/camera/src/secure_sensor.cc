/*
 * Plays a sensor with a guarded boot, whose state is kept in register 0x00AC. Commands at 0x0100
 * set flags and finally boot it; writes to 0x0102 then start and stop streaming, plain or secure.
 * A provisioned sensor boots on the commands 0x01, 0x08, 0x40 and 0x80, the last being refused
 * until the others have left their marks. Switches such as noStart_ hold back single steps, so
 * that a host's handling of failure can be tried.
 */
#include "camera_devices/secure_sensor.h"

namespace camdev {

SecureSensor::SecureSensor(uint16_t deviceId, uint16_t revision, bool provisioned, uint8_t romVersion)
    : isp::I2cRegisterSlave(2), provisioned_(provisioned) {
  Set(0x0000, static_cast<uint8_t>(deviceId >> 8));
  Set(0x0001, static_cast<uint8_t>(deviceId));
  Set(0x0002, static_cast<uint8_t>(revision >> 8));
  Set(0x0003, static_cast<uint8_t>(revision));
  Set(0x0026, romVersion);
  Set(0x04AC, 0x12);
  Set(0x07EC, 0xA1), Set(0x07ED, 0xA2), Set(0x07EE, 0xA3);
  Set(0x00B2, 0x04);
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
  PowerCycle();
}

SecureSensor::~SecureSensor() = default;

// Also ends a halt. The loaded image, the boot count and the list of starts survive.
void SecureSensor::PowerCycle() {
  Set(0x00A7, static_cast<uint8_t>(provisioned_ ? 0x09 : 0x01));
  Set(0x00AC, 0);
  Set(0x00A8, 0), Set(0x00A9, 0), Set(0x00B8, 0);
  Set(0x0102, 0);
  for (uint32_t k = 0; k < 56; ++k) Set(0x0037 + k, 0);
  secure_ = keyRequested_ = false;
}

void SecureSensor::Halt() { Set(0x00AC, 0xFF); }

void SecureSensor::Image(std::vector<uint8_t> image) {
  // Bytes past the first 1024 are dropped; a shorter image leaves the rest of the area as it was.
  for (uint32_t k = 0; k < image.size() && k < 1024; ++k) Set(0x0310 + k, image[k]);
}

std::vector<uint8_t> SecureSensor::Range(uint32_t reg, uint32_t n) const {
  std::vector<uint8_t> out;
  for (uint32_t k = 0; k < n; ++k) out.push_back(Get(reg + k));
  return out;
}

void SecureSensor::OnWrite(uint32_t reg, uint8_t value) {
  uint8_t const state = Get(0x00AC);
  if (state == 0xFF) return;  // halted: nothing moves until a power cycle
  if (reg == 0x0100) {
    // An ignored_ of 0 means that no command is ignored.
    if (ignored_ && value == ignored_) return;
    switch (value) {
      case 0x01:
        if (state <= 3) Set(0x00AC, 4);
        break;
      case 0x04:
        Set(0x00A9, static_cast<uint8_t>(Get(0x00A9) | 0x02));
        break;
      case 0x08:
        Set(0x00A8, static_cast<uint8_t>(Get(0x00A8) | 0x40));
        break;
      case 0x10:
        keyRequested_ = true;
        break;
      case 0x20:
        // The key is shown only if command 0x10 asked for it since the last power cycle.
        if (keyRequested_) {
          for (uint32_t k = 0; k < 56; ++k) Set(0x0037 + k, sensorKey_[k]);
          Set(0x00B8, static_cast<uint8_t>(Get(0x00B8) | 0x04));
        }
        break;
      case 0x40:
        if (hostKeyStuck_) break;
        Set(0x00B8, static_cast<uint8_t>(Get(0x00B8) | 0x10));
        if (provisioned_ && !epochStuck_) Set(0x00A9, static_cast<uint8_t>(Get(0x00A9) | 0x10));
        break;
      case 0x80: {
        // Without provisioning the epoch mark is not needed, so 0x01, 0x08 and 0x80 are enough.
        bool const epoch = !provisioned_ || (Get(0x00A9) & 0x10);
        if (state == 4 && (Get(0x00A8) & 0x40) && epoch && !noStart_) {
          Set(0x00AC, 7);
          ++boots_;
        }
        break;
      }
      default:
        break;
    }
    return;
  }
  if (reg == 0x0102) {
    starts_.push_back(value);
    if (value == 0x10) {
      if (!nonceStuck_) {
        // Clearing the register tells the host that the nonce was taken; with nonceStuck_ neither
        // happens.
        nonce_ = Range(0x0722, 8);
        Set(0x0102, 0);
      }
    } else if ((value == 2 || value == 4) && state == 7) {
      Set(0x00AC, 8);
      secure_ = value == 4;
    } else if (value == 1 && state == 8) {
      Set(0x00AC, 7);
      secure_ = false;
    }
  }
}

}  // namespace camdev
