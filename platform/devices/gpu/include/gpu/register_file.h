// The GPU's firmware-visible register window (host region 3 of the gfx
// image) and the plain blocks of the other host regions, as bus slaves.
//
// The register file keeps what the firmware writes (tests peek the
// power-up bring-up there). It models the handshakes the firmware waits
// on: the MMU invalidate request (0x17020) clears itself, a cache-flush
// request (0x18030) sets bit 0 of the flush status 0x18038, the event
// acknowledge (0x10a10) clears status bits of 0x10a08; it counts the
// invalidates and flushes. Tests raise events with RaiseEvents.
//
// The data masters finish at once: a compute start (1 to 0x10180) raises
// event bit 0, a vertex start (1 to 0x10100) bits 12 + l and 20 + l for the
// lane l selected in 0x100E8, a fragment start (1 to 0x10040) bits 4 + l
// and 24 + l for the lane selected in 0x100E0 (and bit 0 of 0x16058: the
// render ended). A stop command (2) to a start register finds the job not
// begun; a stop request (0x14038, 0x14C50, 0x16020) marks the job stopped
// (0x14040 bit 1, 0x14C60 bit 1, 0x16058 bit 0 clear). The context store
// and load and compute-resume handshakes complete at once; binding-point
// writes (0x14438, 0x14440) report done in bit 16; parameter-buffer
// read-back and completion requests (0x14458, 0x14460) are done at once
// and a row select (0x14448) reports the row ready (0x14450 bit 0). The
// hardware sampler's drain (0x10d00) ends at once; a counter snapshot
// request (0x10ae0) moves the snapshot register 0x10ac8. With starts held (HoldStarts) a start raises
// nothing until ReleaseStarts. The event line is asserted while a status
// bit the mask (0x10a00) enables is set.
#pragma once

#include <cstdint>

#include "soc/device.h"
#include "soc/interrupt.h"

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
  // The event line (the GPU's interrupt) wired to a line of `sink`.
  void Connect(soc::InterruptSink* sink, unsigned line);
  void HoldStarts(bool hold);
  void OutOfMemoryNext();
  void HangNext();
  void PageFaultNext(uint32_t requestor);
  // Raises the events of the starts held back; their number.
  uint32_t ReleaseStarts();
  uint32_t starts() const;
  uint32_t invalidates() const;
  uint32_t flushes() const;

 private:
  void Start(uint32_t bits);
  // A start the scripted faults may take over; false when one did.
  bool Scripted();
  void Drive();

  uint32_t invalidates_ = 0, flushes_ = 0, starts_ = 0;
  bool hold_ = false;
  bool oom_next_ = false;
  uint32_t oom_lanes_ = 0;
  bool hang_next_ = false, frozen_ = false;
  uint32_t fault_next_ = 0;  // requestor + 1
  uint64_t signature_clock_ = 0;
  uint32_t held_ = 0, held_count_ = 0;
  soc::InterruptLine line_;
};

// A block of plain registers (the power-control, power-up and alarm
// blocks): reads return what was written.
class PlainBlock : public soc::Device {
 public:
  PlainBlock(const char* name, uint64_t size) : soc::Device(name, size) {}
};

// The power-control block (region 0): plain words, and the Ortisk word
// at +0x1000, where a request (state | 0x10) completes at once to the
// state.
class PowerBlock : public soc::Device {
 public:
  PowerBlock();
};

}  // namespace gpu
