// What the camera image adds to the framework image's host link.
#pragma once

#include <cstdint>

namespace host::camera {

// The doorbell that powers the core on: a suspended image waits for it
// (the board's power block raises the restart line), so that it resumes
// in the contexts it suspended in.
constexpr uint32_t kPowerOnDoorbell = 0x2000;

}  // namespace host::camera
