// The touch controller's model on the bus for the port tests, made where
// the platform's devices are built (with type information).
#pragma once

#include <cstdint>

namespace touch_test {

inline constexpr uint64_t kPortBase = 0x2'4A97'4000;
inline constexpr unsigned kPortLine = 71;

// A fresh model on the bus at kPortBase, its line raising kPortLine.
void AttachPortModel();
void DetachPortModel();
uint32_t PortRequests();
uint32_t PortBadFrames();
void SetPortBlock(uint8_t first);

}  // namespace touch_test
