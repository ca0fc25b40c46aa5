/*
 * Stores each write to a block of pin registers, then passes the observer the value and the
 * register's offset from the GPIO base, not from the block.
 */
#include "camera_devices/pin_block.h"

#include "soc/device.h"

namespace camdev {

PinBlock::PinBlock() : isp::RegisterBlock("pins", kGpioBase + kFirst, kSize) {
  for (uint64_t offset = 0; offset < kSize; offset += 4)
    OnWrite(offset, [this, offset](soc::Access& a) {
      Store(a);
      if (observer_) observer_(offset + kFirst, static_cast<uint32_t>(a.Value()));
    });
}

PinBlock::~PinBlock() = default;

void PinBlock::Observe(std::function<void(uint64_t, uint32_t)> fn) { observer_ = std::move(fn); }

}  // namespace camdev
