// The picture the camera image's sensor interfaces take as their frames
// (`camdev::RenderPattern`), small so that a stream costs little host time:
// the host checks the raw images that come back against it.
#pragma once

#include "camera_devices/pattern_sensor.h"

namespace host::camera {

constexpr camdev::PatternGeometry kCameraPattern{64, 48, 10};

}  // namespace host::camera
