// The sensor drivers' test rig: the I2C master of bus 0 on the ISP's I2C
// model, a sensor model at the chip's address (`camdev::LinkSensor` for
// the serial-link chips), a probe that finds the driver and identifies its
// module, and the register writes the chip saw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/bus_controllers.h"
#include "camera/image_sensor.h"
#include "camera/sensor_power.h"
#include "camera_devices/link_sensor.h"
#include "capture.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace camera::testing {

inline uint32_t gMargin = 0xFFFFFFFF;
inline uint32_t Margin(void*, eDeviceI2CUpdateType) { return gMargin; }

// The supply's miscellaneous-output calls while it lives, each as
// {source, value != 0, on, argument}; the supply's hooks cleared after.
class MiscOutputCalls {
 public:
  MiscOutputCalls() {
    Calls().clear();
    CSensorPower::services.miscOutputSet = [](uint32_t source, float value, int on, unsigned long arg) {
      Calls().push_back({source, value == 0.0f ? 0u : 1u, static_cast<uint32_t>(on), static_cast<uint32_t>(arg)});
      return 0;
    };
  }
  ~MiscOutputCalls() { CSensorPower::services = {}; }
  static std::vector<std::vector<uint32_t>>& Calls() {
    static std::vector<std::vector<uint32_t>> calls;
    return calls;
  }
};

// Writes `bits` bits of `value` most significant first at bit `pos` of
// the image (bit 7 of a byte first).
inline void PutBits(std::vector<uint8_t>& image, uint32_t& pos, uint32_t value, uint32_t bits) {
  for (uint32_t k = 0; k < bits; ++k, ++pos) {
    uint32_t const bit = value >> (bits - 1 - k) & 1;
    if (bit) image[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
  }
}
// One defect record: the column + 8 above the row + 12.
inline uint32_t Record(uint32_t col, uint32_t row) { return (col + 8) << 12 | (row + 12); }

// The modules' calibration images, their identity only. The old layout
// of a QB module (type byte 25) with the serial words at 19-29 and the
// link frequencies enabled (byte 0).
inline std::vector<uint8_t> OldLayoutImage() {
  std::vector<uint8_t> image(4096);
  image[0] = 0x01;
  image[1] = 25;
  image[4] = 0x30;
  image[5] = 0x40;
  return image;
}
// The new layout (0xFE 0x00): the module's type byte at 34, its part code
// at 37-38.
inline std::vector<uint8_t> NewLayoutImage(uint8_t type, uint16_t part) {
  std::vector<uint8_t> image(4096);
  image[0] = 0xFE;
  image[2] = 1;
  image[34] = type;
  image[37] = static_cast<uint8_t>(part >> 8);
  image[38] = static_cast<uint8_t>(part);
  return image;
}

using Probe = CImageSensor* (*)(CSMBusController*, char const*, CObject*, sSensorModuleDeviceData const*, uint8_t,
                                unsigned long);

// The rig of any sensor model on bus 0: `Model` is built from the
// arguments after the probe and attached at `address`.
template <typename Driver, typename Model>
class SensorRig : public ::testing::Test {
 protected:
  template <typename... Args>
  SensorRig(uint8_t address, Probe probe, Args... model) : sensor(model...), probe_(probe) {
    rig.hw.i2cBus[0].Attach(address, &sensor);
  }

  // Runs body with the master of bus 0 (the kernel runs once a test).
  void Session(std::function<void(CSMBusController*)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      CObject::infoOutputterDefault = yomble::testing::Collect;
      gMargin = 0xFFFFFFFF;
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      smb->RegisterVBlankMargin(&Margin, nullptr);
      body(smb);
      delete smb;
    });
  }
  // The driver found on the bus, its module identified, given to body.
  void Found(CSMBusController* smb, std::function<void(Driver&)> body, sSensorModuleDeviceData const* module = nullptr) {
    yomble::testing::Clear();
    CImageSensor* found = probe_(smb, "ICSensor", nullptr, module, 0, 0);
    ASSERT_NE(found, nullptr);
    auto& chip = *static_cast<Driver*>(found);
    chip.DbgLevelSet(10);
    EXPECT_EQ(chip.ModuleInfoGet(), 0u);
    rig.hw.i2cBus[0].ClearTransfers();
    body(chip);
    delete found;
  }
  void With(std::function<void(Driver&)> body, sSensorModuleDeviceData const* module = nullptr) {
    Session([&](CSMBusController* smb) { Found(smb, body, module); });
  }
  // Queued writes go out on the bus's task: let it run first.
  static void Settle() { KS_delay(0, 10); }
  // The registers written since the last ClearWrites, in order.
  void ClearWrites() {
    Settle();
    mark_ = sensor.Writes().size();
  }
  std::vector<std::pair<uint32_t, uint8_t>> Written() const {
    Settle();
    std::vector<std::pair<uint32_t, uint8_t>> all = sensor.Writes();
    return {all.begin() + static_cast<long>(mark_ < all.size() ? mark_ : all.size()), all.end()};
  }
  uint32_t WriteOf(uint32_t reg) const {
    uint32_t n = 0;
    for (auto const& w : Written()) n += w.first == reg;
    return n;
  }
  uint8_t Reg(uint32_t reg) const {
    Settle();
    return sensor.Get(reg);
  }
  uint32_t Word(uint32_t reg) const { return uint32_t{Reg(reg)} << 8 | sensor.Get(reg + 1); }
  // The high byte read after the bus has settled, like the other two.
  uint32_t Triple(uint32_t reg) const {
    uint32_t const high = Reg(reg);
    return high << 16 | Word(reg + 1);
  }
  size_t TransferCount() const { return rig.hw.i2cBus[0].Transfers().size(); }
  static bool Logged(char const* text) { return yomble::testing::Captured().find(text) != std::string::npos; }

  IspRig rig;
  Model sensor;
  Probe probe_;
  size_t mark_ = 0;
};

template <typename Driver>
class LinkSensorRig : public SensorRig<Driver, camdev::LinkSensor> {
 protected:
  LinkSensorRig(uint16_t model, uint8_t revision, uint8_t address, Probe probe, uint16_t auxWindow = 0x05E0)
      : SensorRig<Driver, camdev::LinkSensor>(address, probe, model, revision, auxWindow) {}
};

}  // namespace camera::testing
