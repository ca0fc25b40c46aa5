// The tests' stand-in sensor (camera/fakes/stand_in_sensor.h).
#include "camera/fakes/stand_in_sensor.h"

#include "camera/dummy_sensor.h"
#include "camera/image_captures.h"

namespace camera::fakes {
namespace {

using camera::image::Captures;

class StandInSensor : public CImageSensorDummyBase {
 public:
  StandInSensor() : CImageSensorDummyBase("PlaceholderSensor", nullptr, false, Rows()) {}
  // It streams from its start to its stop, as its capture (and a pair's
  // synchronisation, which drives the pair's exposure from a streaming
  // camera) reads it.
  uint32_t StreamingStart() override {
    mStreaming = true;
    return 0;
  }
  uint32_t StreamingStop() override {
    mStreaming = false;
    return 0;
  }

 private:
  static sCImageSensorConfig const* Rows() {
    static sCImageSensorConfig rows[kConfigs];
    for (sCImageSensorConfig& r : rows)
      r = {kChipNumber, Captures::rawWidth, Captures::rawHeight, 0, 0, 0, 1, 30 << 8, 256, 4416, 5124, 678857143, 1, 64,
           21, 3, 32, 0, 1320, 1};
    return rows;
  }
};

}  // namespace

CImageSensor* StandInSensorMake() { return new StandInSensor; }

void StandInSensorRegister() { Captures::standInSensor = &StandInSensorMake; }

}  // namespace camera::fakes
