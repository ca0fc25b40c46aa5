/*
 * Models a block of shims, each with a transmit and a receive byte FIFO, between firmware
 * registers and simulated peripherals. Firmware writes to the transmit data register fill a FIFO
 * that Drain empties; Fill loads the receive FIFO that firmware reads empty. Placement, trigger
 * and enable words stay in the register store and are read back on demand, so sizes and levels are
 * derived, not cached. After a change to FIFO contents or latched status, Update recomputes the
 * masked errors and the three interrupt lines.
 */
#include "pio/shim_block.h"

#include <algorithm>

namespace pio {

BlockRegisters RegistersOf(bool audio) {
  // Audio blocks shift twelve of these offsets by 0x100, so 0xFD108 becomes 0xFD208, while 0xFD008
  // and 0xFD00C stay put. The values are positional and must keep the field order of
  // BlockRegisters.
  const uint64_t a = audio ? 0x100 : 0;
  return {0xFD108 + a, 0xFD10C + a, 0xFD110 + a, 0xFD114 + a, 0xFD118 + a, 0xFD11C + a, 0xFD198 + a,
          0xFD19C + a, 0xFD008,     0xFD00C,     0xFD140 + a, 0xFD144 + a, 0xFD158 + a, 0xFD15C + a};
}

ShimBlock::ShimBlock(std::string name, uint32_t first, uint32_t shims, bool audio)
    : soc::Device(std::move(name), kBlockSize), first_(first), shims_(shims), regs_(RegistersOf(audio)),
      state_(shims) {
  for (uint32_t s = 0; s < shims_; ++s) {
    for (Direction d : {kD2M, kM2D}) {
      const uint64_t control = ControlBase(s, d);
      OnRead(control + kLevel, [this, s, d](soc::Access& a) {
        // The observer runs before the level is computed, so bytes it moves now already count in
        // the value the firmware reads.
        if (observer_) observer_();
        a.SetValue(LevelOf(s, d) & 0x7fff);
      });
      for (uint64_t r : {kPlacement, kTrigger, kEnable}) {
        OnWrite(control + r, [this](soc::Access& a) {
          // Store comes first because Update reads these words back from the registers.
          Store(a);
          Update();
        });
      }
      OnWrite(control + kInterruptEnable, [this](soc::Access& a) {
        Store(a);
        Update();
        // Called last, so an observer that asks Waiting sees the new enable value.
        if (wait_observer_) wait_observer_();
      });
    }
    const uint64_t base = s * kShimStride;
    OnWrite(base + kTxData, [this, s](soc::Access& a) {
      Fifo& f = state_[s].fifo[kM2D];
      for (unsigned i = 0; i < a.size; ++i) {
        // Checked per byte, so a write can be cut short: with 2 bytes free, a 4-byte write keeps
        // its first two, sets the error bit and drops the rest. A FIFO with size 0 rejects the
        // first byte.
        if (f.bytes.size() >= FifoSize(s, kM2D)) {
          SetError(s, kM2D);
          break;
        }
        f.bytes.push_back(a.data[i]);
      }
      Update();
    });
    OnRead(base + kRxData, [this, s](soc::Access& a) {
      Fifo& f = state_[s].fifo[kD2M];
      for (unsigned i = 0; i < a.size; ++i) {
        if (f.bytes.empty()) {
          SetError(s, kD2M);
          a.data[i] = 0;
          // Carries on instead of stopping, so each missing byte of the read is filled with 0.
          continue;
        }
        a.data[i] = f.bytes.front();
        f.bytes.pop_front();
      }
      Update();
    });
  }
  // Rows are indexed by Direction, so the receive pair must sit at the value of kD2M and the
  // transmit pair at kM2D.
  const uint64_t masks[2][2] = {{regs_.mask_rx, regs_.unmask_rx}, {regs_.mask_tx, regs_.unmask_tx}};
  for (Direction d : {kD2M, kM2D}) {
    OnWrite(masks[d][0], [this, d](soc::Access& a) {
      mask_[d] |= a.Value();
      Update();
    });
    OnWrite(masks[d][1], [this, d](soc::Access& a) {
      mask_[d] &= ~a.Value();
      Update();
    });
  }
  OnRead(regs_.trigger_tx, [this](soc::Access& a) {
    if (observer_) observer_();
    uint64_t bits = 0;
    for (uint32_t s = 0; s < shims_; ++s) bits |= uint64_t{Triggered(s, kM2D)} << s;
    a.SetValue(bits);
  });
  OnRead(regs_.trigger_rx, [this](soc::Access& a) {
    if (observer_) observer_();
    uint64_t bits = 0;
    for (uint32_t s = 0; s < shims_; ++s) bits |= uint64_t{Triggered(s, kD2M)} << s;
    a.SetValue(bits);
  });
  for (uint64_t r : {regs_.raw_error_tx, regs_.raw_error_rx, regs_.timeout_tx, regs_.timeout_rx}) {
    OnWrite(r, [this, r](soc::Access& a) {  // write one to clear
      // The written value is not stored: raw bits 0b11 with 0b01 written leave 0b10.
      SetReg<uint32_t>(r, Reg<uint32_t>(r) & ~static_cast<uint32_t>(a.Value()));
      Update();
    });
  }
}

uint64_t ShimBlock::ControlBase(uint32_t shim, Direction direction) const {
  return shim * kShimStride + (direction == kM2D ? kTxControl : kRxControl);
}

uint32_t ShimBlock::FifoSize(uint32_t shim, Direction direction) const {
  // The upper half of the placement word counts 4-byte words: 16 there means 64 bytes.
  return (Reg<uint32_t>(ControlBase(shim, direction) + kPlacement) >> 16) * 4;
}

uint32_t ShimBlock::LevelOf(uint32_t shim, Direction direction) const {
  const uint32_t held = static_cast<uint32_t>(state_[shim].fifo[direction].bytes.size());
  // Transmit reports free room, receive reports bytes waiting. The min stops the subtraction from
  // wrapping when a FIFO is placed again smaller than what it holds: 40 held in 16 gives 0.
  return direction == kM2D ? FifoSize(shim, direction) - std::min(held, FifoSize(shim, direction)) : held;
}

bool ShimBlock::Triggered(uint32_t shim, Direction direction) const {
  const uint64_t control = ControlBase(shim, direction);
  if (Reg<uint32_t>(control + kEnable) == 0 || FifoSize(shim, direction) == 0) return false;
  // A trigger of 0 counts as 1; otherwise an empty receive FIFO would satisfy the comparison.
  const uint32_t trigger = std::max<uint32_t>(Reg<uint32_t>(control + kTrigger), 1);
  return LevelOf(shim, direction) >= trigger;
}

// Latches the bit only. Callers must run Update afterwards to carry it to the masked register and
// the error line.
void ShimBlock::SetError(uint32_t shim, Direction direction) {
  const uint64_t raw = direction == kM2D ? regs_.raw_error_tx : regs_.raw_error_rx;
  SetReg<uint32_t>(raw, Reg<uint32_t>(raw) | (1u << shim));
}

void ShimBlock::Update() {
  uint64_t triggered = 0;
  for (uint32_t s = 0; s < shims_; ++s) {
    for (Direction d : {kD2M, kM2D}) {
      const bool enabled = Reg<uint32_t>(ControlBase(s, d) + kInterruptEnable) != 0;
      // The line needs the interrupt enable and a clear mask bit, whereas the trigger registers
      // report Triggered without either.
      if (enabled && Triggered(s, d) && (mask_[d] & (uint64_t{1} << s)) == 0) triggered |= 1;
    }
  }
  const uint32_t masked_tx = Reg<uint32_t>(regs_.raw_error_tx) & ~Reg<uint32_t>(regs_.error_mask_tx);
  const uint32_t masked_rx = Reg<uint32_t>(regs_.raw_error_rx) & ~Reg<uint32_t>(regs_.error_mask_rx);
  SetReg<uint32_t>(regs_.masked_error_tx, masked_tx);
  SetReg<uint32_t>(regs_.masked_error_rx, masked_rx);
  trigger_line_.Set(triggered != 0);
  error_line_.Set((masked_tx | masked_rx) != 0);
  // Timeouts have no mask here, so one latched bit holds the line until it is cleared.
  timeout_line_.Set((Reg<uint32_t>(regs_.timeout_tx) | Reg<uint32_t>(regs_.timeout_rx)) != 0);
}

std::vector<uint8_t> ShimBlock::Drain(uint32_t shim, size_t max) {
  std::lock_guard lock(mutex());
  Fifo& f = state_.at(shim).fifo[kM2D];
  std::vector<uint8_t> out;
  // A stalled FIFO keeps its bytes, and the caller gets an empty result.
  if (f.stalled) return out;
  const size_t n = std::min(max, f.bytes.size());
  out.assign(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  f.bytes.erase(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  Update();
  return out;
}

size_t ShimBlock::Fill(uint32_t shim, const uint8_t* data, size_t size) {
  std::lock_guard lock(mutex());
  Fifo& f = state_.at(shim).fifo[kD2M];
  if (f.stalled) return 0;
  // Excess input is refused without an error: with 14 of 16 bytes held, offering 4 stores 2 and
  // returns 2, and the rest stays with the caller.
  const size_t room = FifoSize(shim, kD2M) - std::min<size_t>(FifoSize(shim, kD2M), f.bytes.size());
  const size_t n = std::min(room, size);
  f.bytes.insert(f.bytes.end(), data, data + n);
  Update();
  return n;
}

// Applies to both directions. The waited count is left alone; Elapse resets it when it next finds
// the direction not stalled.
void ShimBlock::Stall(uint32_t shim, bool stalled) {
  std::lock_guard lock(mutex());
  for (Fifo& f : state_.at(shim).fifo) f.stalled = stalled;
}

void ShimBlock::ForceError(uint32_t shim, Direction direction) {
  std::lock_guard lock(mutex());
  SetError(shim, direction);
  Update();
}

// Takes no lock and leaves the line alone, since ForceTimeout and Elapse hold the mutex and call
// Update themselves.
void ShimBlock::SetTimeout(uint32_t shim, Direction direction) {
  const uint64_t r = direction == kM2D ? regs_.timeout_tx : regs_.timeout_rx;
  SetReg<uint32_t>(r, Reg<uint32_t>(r) | (1u << shim));
}

void ShimBlock::ForceTimeout(uint32_t shim, Direction direction) {
  std::lock_guard lock(mutex());
  SetTimeout(shim, direction);
  Update();
}

void ShimBlock::SetTimeoutPeriod(uint64_t ticks) {
  std::lock_guard lock(mutex());
  timeout_period_ = ticks;
}

void ShimBlock::Elapse(uint64_t ticks) {
  std::lock_guard lock(mutex());
  for (uint32_t s = 0; s < shims_; ++s) {
    for (Direction d : {kD2M, kM2D}) {
      Fifo& f = state_[s].fifo[d];
      const uint64_t control = ControlBase(s, d);
      const bool waiting = Reg<uint32_t>(control + kEnable) != 0 && Reg<uint32_t>(control + kInterruptEnable) != 0;
      if (!f.stalled || !waiting) {
        f.waited = 0;
        continue;
      }
      const uint64_t before = f.waited;
      f.waited += ticks;
      // Fires on crossing the period, so once per stall: with period 100, 99 ticks do nothing, one
      // more sets the bit, and later ticks find before already at 100. A period of 0 never fires.
      if (before < timeout_period_ && f.waited >= timeout_period_) SetTimeout(s, d);
    }
  }
  Update();
}

bool ShimBlock::Waiting() const {
  std::lock_guard lock(mutex());
  for (uint32_t s = 0; s < shims_; ++s) {
    for (Direction d : {kD2M, kM2D}) {
      // Interrupt enable alone counts here, while Elapse also requires the direction's enable.
      if (Reg<uint32_t>(ControlBase(s, d) + kInterruptEnable) != 0) return true;
    }
  }
  return false;
}

bool ShimBlock::Enabled(uint32_t shim, Direction direction) const {
  std::lock_guard lock(mutex());
  return Reg<uint32_t>(ControlBase(shim, direction) + kEnable) != 0;
}

uint32_t ShimBlock::Held(uint32_t shim, Direction direction) const {
  std::lock_guard lock(mutex());
  return static_cast<uint32_t>(state_.at(shim).fifo[direction].bytes.size());
}

// Also true when a span runs past the pool's end. The directions are checked separately, so a
// transmit and a receive FIFO may share offsets.
bool ShimBlock::PlacementConflict() const {
  std::lock_guard lock(mutex());
  for (Direction d : {kD2M, kM2D}) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (uint32_t s = 0; s < shims_; ++s) {
      const uint32_t word = Reg<uint32_t>(ControlBase(s, d) + kPlacement);
      const uint32_t size = (word >> 16) * 4, base = (word & 0xffff) * 4;
      if (size == 0) continue;
      if (base + size > kPoolSize) return true;
      for (const auto& [b, n] : spans) {
        // Spans are half-open: 0-16 and 8-24 collide, 0-16 and 16-32 do not.
        if (base < b + n && b < base + size) return true;
      }
      spans.emplace_back(base, size);
    }
  }
  return false;
}

}  // namespace pio
