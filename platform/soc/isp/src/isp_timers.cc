/*
 * Models a bank of timers whose counts are computed from the core's time instead of being ticked.
 * A control write that enables a timer restarts it and schedules an event for the moment its
 * target is reached. That event latches a status bit, then either starts the next period or stops
 * the timer, and updates the interrupt line. Scheduling again bumps the timer's generation, so an
 * event queued under older settings finds a mismatch and does nothing. Without a connected core no
 * event is scheduled.
 */
#include "isp/isp_timers.h"

#include "simcore/core.h"

namespace isp {

namespace {
constexpr uint64_t kConfig = 0x00, kControl = 0x04, kValue = 0x08, kTarget = 0x0C, kEnable = 0x10, kStatus = 0x14;
constexpr uint32_t kEnableBit = 1, kClearBit = 1u << 4, kAutoReload = 1u << 8;
}  // namespace

IspTimers::IspTimers(uint64_t base, uint32_t clockHz, Line line, WriteLog* log)
    : RegisterBlock("isp-timers", base, kSize, log), clockHz_(clockHz ? clockHz : 1), lineOut_(std::move(line)) {
  for (unsigned t = 0; t < kCount; ++t) {
    OnWrite(At(t, kControl), [this, t](soc::Access& a) {
      // The old value has to be read before SetReg replaces it, because a timer that is already
      // enabled restarts only if the clear bit is written too. The clear bit acts as a command and
      // is not stored.
      uint32_t const was = RegisterBlock::Reg<uint32_t>(At(t, kControl));
      uint32_t const value = static_cast<uint32_t>(a.Value());
      SetReg<uint32_t>(At(t, kControl), value & ~kClearBit);
      bool const on = value & kEnableBit;
      if (on && (!(was & kEnableBit) || (value & kClearBit))) {
        Restart(t);
      } else if (!on) {
        timers_[t].running = false;
        // Makes the event still queued in the core stale.
        ++timers_[t].generation;
      }
    });
    OnWrite(At(t, kTarget), [this, t](soc::Access& a) {
      Store(a);
      // The start time is kept, so a new target moves the end of the running period without
      // restarting the count.
      if (timers_[t].running) Schedule(t);
    });
    OnWrite(At(t, kConfig), [this, t](soc::Access& a) {
      Store(a);
      if (timers_[t].running) Schedule(t);
    });
    OnWrite(At(t, kEnable), [this, t](soc::Access& a) {
      Store(a);
      Drive(t);
    });
    OnWrite(At(t, kStatus), [this, t](soc::Access& a) {
      SetReg<uint32_t>(At(t, kStatus), RegisterBlock::Reg<uint32_t>(At(t, kStatus)) & ~static_cast<uint32_t>(a.Value()));
      Drive(t);
    });
    OnRead(At(t, kValue), [this, t](soc::Access& a) { a.SetValue(Count(t)); });
  }
}

void IspTimers::Connect(simcore::Core* core) {
  std::lock_guard lock(mutex());
  core_ = core;
}

// Core ticks per timer count, with 16 fraction bits. A 100 MHz core, a 40 MHz timer clock and a
// zero divisor field give 2.5 ticks, held as 163840; a target of 1000 is then 2500 ticks away.
uint64_t IspTimers::TicksPerCount(unsigned t) const {
  uint64_t const divisor = (RegisterBlock::Reg<uint32_t>(At(t, kConfig)) & 0xFF) + 1;
  uint64_t const coreHz = core_ ? core_->frequency() : clockHz_;
  return (coreHz * divisor << 16) / clockHz_;
}

uint32_t IspTimers::Count(unsigned t) const {
  Timer const& timer = timers_[t];
  if (!core_ || !timer.running) return RegisterBlock::Reg<uint32_t>(At(t, kValue));
  uint64_t const per = TicksPerCount(t);
  uint64_t const count = per ? ((core_->Now() - timer.start) << 16) / per : 0;
  uint32_t const target = RegisterBlock::Reg<uint32_t>(At(t, kTarget));
  // A read can come after the target time but before Fire has run, so the count is held at the
  // target.
  return count > target ? target : static_cast<uint32_t>(count);
}

void IspTimers::Restart(unsigned t) {
  Timer& timer = timers_[t];
  timer.running = true;
  timer.start = core_ ? core_->Now() : 0;
  SetReg<uint32_t>(At(t, kValue), 0);
  Schedule(t);
}

void IspTimers::Schedule(unsigned t) {
  Timer& timer = timers_[t];
  uint64_t const generation = ++timer.generation;
  if (!core_) return;
  uint64_t const target = RegisterBlock::Reg<uint32_t>(At(t, kTarget));
  uint64_t const at = timer.start + ((target * TicksPerCount(t)) >> 16);
  core_->ScheduleAt(at, [this, t, generation] { Fire(t, generation); });
}

void IspTimers::Fire(unsigned t, uint64_t generation) {
  std::lock_guard lock(mutex());
  Timer& timer = timers_[t];
  if (timer.generation != generation || !timer.running) return;
  ++timer.fired;
  SetReg<uint32_t>(At(t, kStatus), RegisterBlock::Reg<uint32_t>(At(t, kStatus)) | kTargetReached);
  uint32_t const target = RegisterBlock::Reg<uint32_t>(At(t, kTarget));
  if (RegisterBlock::Reg<uint32_t>(At(t, kConfig)) & kAutoReload) {
    // The next period starts where this one ended, so periods never drift.
    timer.start += (static_cast<uint64_t>(target) * TicksPerCount(t)) >> 16;
    // With a zero target the next event would fall on this same tick, and so would every one after
    // it.
    if (target != 0) Schedule(t);
  } else {
    timer.running = false;
    SetReg<uint32_t>(At(t, kValue), target);
  }
  Drive(t);
}

// Passes on changes of level only; status or enable writes that leave the level alone are not
// reported.
void IspTimers::Drive(unsigned t) {
  bool const level = (RegisterBlock::Reg<uint32_t>(At(t, kStatus)) & RegisterBlock::Reg<uint32_t>(At(t, kEnable))) != 0;
  if (level == timers_[t].line) return;
  timers_[t].line = level;
  if (lineOut_) lineOut_(kFirstLine + t, level);
}

bool IspTimers::LineAsserted(unsigned t) const {
  std::lock_guard lock(mutex());
  return t < kCount && timers_[t].line;
}

uint64_t IspTimers::Fired(unsigned t) const {
  std::lock_guard lock(mutex());
  return t < kCount ? timers_[t].fired : 0;
}

}  // namespace isp
