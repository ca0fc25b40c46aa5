// Timers counted in ticks; each signals its semaphore when it expires.
#include "kernel.h"

namespace rtxc {

namespace {
Timer* TimerOf(_clkblk* handle) {
  auto* t = reinterpret_cast<Timer*>(handle);
  if (!gTables.timers || t < gTables.timers || t >= gTables.timers + gTables.timerRecords) return nullptr;
  if ((reinterpret_cast<uintptr_t>(t) - reinterpret_cast<uintptr_t>(gTables.timers)) % sizeof(Timer)) return nullptr;
  return t->allocated ? t : nullptr;
}
}  // namespace

void TimersTick() {
  for (size_t i = 0; i < gTables.timerRecords; ++i) {
    Timer& t = gTables.timers[i];
    if (!t.allocated || !t.active || --t.remaining > 0) continue;
    if (t.period > 0)
      t.remaining = t.period;
    else
      t.active = false;
    Signal(t.sema);
  }
}

}  // namespace rtxc

using namespace rtxc;

extern "C" {

_clkblk* KS_alloc_timer(void) {
  return Service([]() -> _clkblk* {
    for (size_t i = 0; i < gTables.timerRecords; ++i) {
      Timer& t = gTables.timers[i];
      if (t.allocated) continue;
      t = Timer{true, false, 0, 0, 0};
      return reinterpret_cast<_clkblk*>(&t);
    }
    return nullptr;
  });
}

void KS_free_timer(_clkblk* timer) {
  Service([&] {
    if (Timer* t = TimerOf(timer)) *t = Timer{};
  });
}

KSRC KS_start_timer(_clkblk* timer, TICKS ticks, TICKS period, SEMA sema) {
  return Service([&]() -> KSRC {
    Timer* t = TimerOf(timer);
    if (!t || ticks <= 0 || period < 0 || (sema && !SemaOf(sema))) return RC_BAD_ID;
    *t = Timer{true, true, ticks, period, sema};
    return RC_GOOD;
  });
}

KSRC KS_restart_timer(_clkblk* timer, TICKS ticks, TICKS period) {
  return Service([&]() -> KSRC {
    Timer* t = TimerOf(timer);
    if (!t || ticks <= 0 || period < 0) return RC_BAD_ID;
    t->remaining = ticks;
    t->period = period;
    t->active = true;
    return RC_GOOD;
  });
}

KSRC KS_stop_timer(_clkblk* timer) {
  return Service([&]() -> KSRC {
    Timer* t = TimerOf(timer);
    if (!t) return RC_BAD_ID;
    t->active = false;
    return RC_GOOD;
  });
}
}
