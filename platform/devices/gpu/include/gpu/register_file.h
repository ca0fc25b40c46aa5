// The GPU's firmware-visible register window (host region 3 of the gfx
// image) and the plain blocks of the other host regions, as bus slaves.
//
// The register file keeps what the firmware writes (tests peek the
// power-up bring-up there). It models the handshakes the firmware waits
// on: the MMU invalidate request (0x17020) clears itself, a cache-flush
// request (0x18030) sets bit 0 of the flush status 0x18038, the event
// acknowledge (0x10a10) clears status bits of 0x10a08; it counts the
// invalidates and flushes. Tests raise events with RaiseEvents.
#pragma once

#include <cstdint>

#include "soc/device.h"

namespace gpu {

// Where the board puts the blocks (physical), and their sizes.
inline constexpr uint64_t kRegisterBase = 0x2'7000'0000ull, kRegisterSize = 0x20000;
inline constexpr uint64_t kPowerBlockBase = 0x2'7010'0000ull, kPowerBlockSize = 0x8000;     // region 0
inline constexpr uint64_t kPowerUpBlockBase = 0x2'7020'0000ull, kPowerUpBlockSize = 0x1000;  // region 10
inline constexpr uint64_t kAlarmBlockBase = 0x2'7030'0000ull, kAlarmBlockSize = 0x1000;      // region 12

class RegisterFile : public soc::Device {
 public:
  RegisterFile();

  void RaiseEvents(uint32_t bits);
  uint32_t invalidates() const;
  uint32_t flushes() const;

 private:
  uint32_t invalidates_ = 0, flushes_ = 0;
};

// A block of plain registers (the power-control, power-up and alarm
// blocks): reads return what was written.
class PlainBlock : public soc::Device {
 public:
  PlainBlock(const char* name, uint64_t size) : soc::Device(name, size) {}
};

}  // namespace gpu
