// The cameras' shutdown and clock pin registers of the ISP's GPIO block
// (0x22BAA4000 + 0x200 on, above the timers): 32-bit registers that keep
// what was written; every write is passed to an observer (offset from the
// GPIO block, value), in order.
#pragma once

#include <cstdint>
#include <functional>

#include "isp/register_block.h"

namespace camdev {

class PinBlock : public isp::RegisterBlock {
 public:
  static constexpr uint64_t kGpioBase = 0x22BAA4000ull, kFirst = 0x200, kSize = 0xE00;
  PinBlock();
  ~PinBlock() override;
  void Observe(std::function<void(uint64_t offset, uint32_t value)> fn);
  uint32_t Pin(uint64_t offset) const { return Peek<uint32_t>(offset - kFirst); }

 private:
  std::function<void(uint64_t, uint32_t)> observer_;
};

}  // namespace camdev
