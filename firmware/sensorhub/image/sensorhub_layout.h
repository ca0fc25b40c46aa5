// Where the board's own devices sit, for the firmware and for the image
// process that puts their models on the bus.
#pragma once

#include <cstdint>

namespace sensorhub {

// The force-wake lines: "ap_force_wake" at +0, "DRAM" at +4.
inline constexpr uint64_t kForceWakeBase = 0x2'4A91'0000;

}  // namespace sensorhub
