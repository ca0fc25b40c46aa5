// A depth sensor for tests: every image-sensor operation answers 0 and
// does nothing, so a test overrides only the depth operations it looks at.
#pragma once

#include <cstdint>

#include "camera/tof_sensor.h"

namespace camera::testing {

class TofSensorStandIn : public CTOFSensor {
 public:
  TofSensorStandIn() : CTOFSensor("Depth", nullptr, nullptr, nullptr, 0x10, nullptr, false) {}
  uint32_t ConfigSet(unsigned long) override { return 0; }
  sCImageSensorConfig const* ConfigGet(unsigned long) const override { return nullptr; }
  uint32_t FrameRateSet(uint16_t) override { return 0; }
  uint32_t AnalogGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t DigitalGainUpdate(uBTColorEntry16) override { return 0; }
  uint32_t ExposureUpdate(uint32_t) override { return 0; }
  uint32_t ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
  uint32_t StreamingStart() override { return 0; }
  uint32_t StreamingStop() override { return 0; }
  uint32_t TotalVSizeSet(uint32_t) override { return 0; }
  uint32_t InfoGet(sCImageSensorInfo*) const override { return 0; }
  uint32_t LatchPointLineCountGet(eImageSensorUpdateType) override { return 0; }
  uint32_t SensorAnalogGainQuery(uint16_t&) override { return 0; }
};

}  // namespace camera::testing
