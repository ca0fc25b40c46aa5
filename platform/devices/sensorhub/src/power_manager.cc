// The hub's power manager (power_manager.h).
#include "sensorhub/power_manager.h"

#include <mutex>

namespace sensorhub {

PowerManagerBlock::PowerManagerBlock() : soc::Device("pmgr", kSize) {}

void PowerManagerBlock::Hold(uint64_t state_offset, bool held) {
  std::lock_guard lock(mutex());
  if (held) {
    held_.insert(state_offset);
  } else {
    held_.erase(state_offset);
  }
}

void PowerManagerBlock::AddStateRegister(uint64_t offset) {
  OnWrite(offset, [this, offset](soc::Access& a) {
    const uint32_t old = Reg<uint32_t>(offset), v = uint32_t(a.Value());
    uint32_t next = (v & ~0x3F0u) | (old & 0x300u & ~v);  // status bits: write 1 to clear
    next |= held_.count(offset) != 0 ? (old & 0xF0u) : (v & 0xFu) << 4;
    if ((next & 0x80000000u) != 0 && (old & 0x80000000u) == 0) ++raises_[offset];
    SetReg<uint32_t>(offset, next);
  });
}

uint32_t PowerManagerBlock::OverrideRaises(uint64_t state_offset) const {
  std::lock_guard lock(mutex());
  const auto it = raises_.find(state_offset);
  return it == raises_.end() ? 0 : it->second;
}

}  // namespace sensorhub
