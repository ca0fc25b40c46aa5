// The ISP's four general-purpose hardware timers, one 0x20-byte block each
// (timer i at +0x20 i), each on its own interrupt line (8 + i):
//
//   +0x00 CONFIG      clock divisor (bits 0-7: the timer counts at
//                     clock / (divisor + 1)), auto-reload (bit 8), trigger
//                     mode, external trigger source and edge (kept only)
//   +0x04 CONTROL     bit 0 enable (the count starts from 0), bit 4 clear
//                     (the count restarts from 0; reads as 0)
//   +0x08 TIMER VAL   the current tick count
//   +0x0C TARGET      the tick the timer fires at
//   +0x10 INT EN      interrupt enables
//   +0x14 INT STATUS  bit 4: the target was reached; writing bits clears them
//
// When an enabled timer's count reaches TARGET it sets INT STATUS bit 4;
// with auto-reload it starts counting again from 0, otherwise it holds. Its
// line is raised while INT STATUS & INT EN is non-zero. Time is the
// simulated core's counter; the timer clock is given in Hz.
#pragma once

#include <cstdint>
#include <functional>

#include "isp/register_block.h"

namespace simcore {
class Core;
}

namespace isp {

class IspTimers : public RegisterBlock {
 public:
  static constexpr unsigned kCount = 4;
  static constexpr unsigned kFirstLine = 8;
  static constexpr uint64_t kSize = 0x80;
  static constexpr uint32_t kTargetReached = 1u << 4;
  using Line = std::function<void(unsigned line, bool asserted)>;

  IspTimers(uint64_t base, uint32_t clockHz, Line line, WriteLog* log = nullptr);
  void Connect(simcore::Core* core);

  // Test side.
  bool LineAsserted(unsigned timer) const;
  uint64_t Fired(unsigned timer) const;  // times the target was reached
  uint32_t clockHz() const { return clockHz_; }

 private:
  struct Timer {
    uint64_t start = 0;  // core ticks when the count was last 0
    uint64_t generation = 0;
    uint64_t fired = 0;
    bool running = false;
    bool line = false;
  };
  static uint64_t At(unsigned timer, uint64_t offset) { return 0x20 * timer + offset; }
  uint64_t TicksPerCount(unsigned timer) const;  // core ticks per count, x 2^16
  uint32_t Count(unsigned timer) const;
  void Restart(unsigned timer);
  void Schedule(unsigned timer);
  void Fire(unsigned timer, uint64_t generation);
  void Drive(unsigned timer);

  uint32_t clockHz_;
  Line lineOut_;
  simcore::Core* core_ = nullptr;
  Timer timers_[kCount];
};

}  // namespace isp
