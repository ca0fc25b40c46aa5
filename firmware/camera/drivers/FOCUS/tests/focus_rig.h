// The focus drivers on the kernel against the ISP model's I2C bus 0 with a
// real bus master, the actuator chip models on the bus reading the
// virtual clock in nanoseconds.
#pragma once

#include <functional>

#include "actuator_devices/ad5844.h"
#include "actuator_devices/open_loop.h"
#include "camera/bus_controllers.h"
#include "camera/image_sensor.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "capture.h"

namespace focus_testing {

// A sensor record naming an actuator kind (-1: none named).
inline sCImageSensorInfo Kind(int16_t kind) {
  sCImageSensorInfo info{};
  info.module.actuator = static_cast<uint16_t>(kind);
  info.module.actuatorFlag = kind == -1 ? 0 : 1;
  return info;
}

// A bus master that refuses the next queued writes (as one out of request
// records does), to reach the drivers' failure paths.
class RefusingBus : public CSMBusController {
 public:
  using CSMBusController::CSMBusController;
  int EnqueueQuickWrite(uint16_t address, uint32_t reg, size_t regLen, uint32_t value, size_t len,
                        uint32_t timeout) override {
    if (refuse > 0) {
      --refuse;
      return 3;
    }
    return CSMBusController::EnqueueQuickWrite(address, reg, regLen, value, len, timeout);
  }
  // The raw frames (the stabilisation drive) are refused by their own count.
  int EnqueueWrite(uint16_t address, uint8_t const* sub, size_t subLen, uint8_t const* data, size_t len,
                   uint32_t timeout) override {
    if (refuseFrames > 0) {
      --refuseFrames;
      return 3;
    }
    return CSMBusController::EnqueueWrite(address, sub, subLen, data, len, timeout);
  }
  int refuse = 0, refuseFrames = 0;
};

class FocusRig {
 public:
  FocusRig() = default;
  actdev::Clock Clock() {
    return [this] {
      return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 /
                                   static_cast<double>(rig.h.core.frequency()));
    };
  }
  isp::I2cBus& Bus() { return rig.hw.i2cBus[0]; }
  void With(std::function<void(CSMBusController&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      body(*smb);
      delete smb;
    });
  }
  camera::testing::IspRig rig;
};

}  // namespace focus_testing
