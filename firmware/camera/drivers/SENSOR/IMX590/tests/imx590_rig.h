// The IMX590 tests' rig: the driver on the I2C master of bus 0 with the
// time-of-flight sensor model at 0x10, and the bank images and records the
// host would send.
#pragma once

#include <cstring>
#include <vector>

#include "camera/imx590.h"
#include "camera_devices/tof_sensor.h"
#include "link_sensor_rig.h"

namespace camera::testing {

// A bank whose spot pattern passes every check with a step to spare:
// columns 10 + 15 x (c / 2) + 7 x (c mod 2), rows 6 + 10 x r, reference
// spots 20 and 30.
inline sCIspTofBankConfig ValidBank(uint8_t fill = 0x11) {
  sCIspTofBankConfig bank;
  std::memset(&bank, fill, sizeof bank);
  for (uint32_t k = 0; k < 144; ++k) {
    uint32_t const r = k / 12, c = k % 12;
    bank.spCfg.spx[k] = static_cast<uint8_t>(10 + 15 * (c / 2) + 7 * (c % 2));
    bank.spCfg.spy[k] = static_cast<uint8_t>(6 + 10 * r);
  }
  bank.spCfg.refSpx[0] = 20;
  bank.spCfg.refSpx[1] = 30;
  std::memset(bank.vbdPeriod, 0, 4);
  return bank;
}

inline void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

class Imx590Rig : public SensorRig<CImageSensorIMX590, camdev::TofSensor> {
 protected:
  explicit Imx590Rig(uint8_t revision = 2)
      : SensorRig(0x10, &CImageSensorIMX590::IsAttached, revision) {  // the sensor answers at 0x10
    CImageSensorIMX590::VbdMonitorForget();
    CImageSensorIMX590::DnlEnabledSet(0);
    CImageSensorIMX590::DnlVariantSet(0);
  }
  // The bus messages since the last clear.
  std::vector<isp::I2cTransfer> Messages() const {
    Settle();
    return rig.hw.i2cBus[0].Transfers();
  }
  void Clear() {
    ClearWrites();
    rig.hw.i2cBus[0].ClearTransfers();
    sensor.ClearLog();
  }
  // The values written to one register, in order.
  std::vector<uint8_t> ValuesOf(uint32_t reg) const {
    std::vector<uint8_t> v;
    for (auto const& w : Written())
      if (w.first == reg) v.push_back(w.second);
    return v;
  }
};

}  // namespace camera::testing
