// The systick service: the slots' two tick paths, their modes and their
// watchdogs.
#include "Kavren/systick.h"

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "nimbra/timebase.h"

namespace {

// Set by connected. Until then slots can be configured, but no timer or watchdog is started for
// them.
SystickService* g_service;
uint32_t g_inhibit;

kavren_systick_slot* Slot(uint32_t i) { return KAVREN_systick_slot(i); }

// The lead a mode-1 slot may fire before its deadline: half the source's
// interval, never more than one period, so that it fires on the source
// tick nearest its deadline.
void SetEarly(kavren_systick_slot* s) {
  // With a deadline of 10000, a period of 5000 and an interval of 4000, half the interval is 2000
  // and the early deadline 8000. A lead larger than the deadline gives 0 instead of wrapping.
  s->early_deadline = s->deadline;
  if (s->mode == 1) {
    const uint64_t half = s->interval_us / 2;
    const uint64_t lead = s->period_us < half ? s->period_us : half;
    s->early_deadline = s->deadline >= lead ? s->deadline - lead : 0;
  }
}

// The common end of both tick paths. The time t becomes the base of the next deadline, so the
// caller decides whether ticks follow the source or an exact period.
void Fire(uint32_t index, uint64_t t) {
  kavren_systick_slot* s = Slot(index);
  if (s == nullptr || s->tick == nullptr || s->armed == 0) return;
  // A one-shot slot is disarmed here, before delivery, so a client that starts it again from its
  // tick is not undone.
  __atomic_store_n(&s->armed, s->rearm, __ATOMIC_RELAXED);
  if (s->watchdog_allowed != 0 && (s->flags & KAVREN_SYSTICK_WATCHDOG) != 0) {
    s->last_pet = NBRK_timebase_get_time();
    if (g_service != nullptr) g_service->startWatchdog(index);
  }
  systick_client_set_base_time(index, t);
  KAVREN_systick_deliver(index, t);
}

}  // namespace

// Aborts when the service is missing, so the result is not null. Before connected has run, the
// object comes from the service table.
SystickService* KAVREN_systick_service() {
  if (g_service != nullptr) return g_service;
  kavren_service_entry* row = nullptr;
  if (!KAVREN_service_find_by_name("systick", &row) || row == nullptr || row->object == nullptr)
    NBRK_abort("systick service is not available");
  // Only the image's systick row names this service.
  return static_cast<SystickService*>(row->object);
}

void KAVREN_systick_service_reset() {
  g_service = nullptr;
  __atomic_store_n(&g_inhibit, 0u, __ATOMIC_RELAXED);
}

// Prepares two timers per slot and makes this object the one the free functions use. The timers
// keep the address of their Timers entry as context, so timers_ must stay in place.
void SystickService::connected(RunLoop* loop) {
  if (endpoint_ != nullptr) KAVREN_service_unregister_device_callback(row_, endpoint_, endpoint_);
  g_service = this;
  const bool allowed = systick_watchdog_inhibit_mask() == 0;
  for (uint32_t i = 0; i < KAVREN_SYSTICK_SLOTS; ++i) {
    Timers& t = timers_[i];
    t.service = this;
    t.slot = i;
    Slot(i)->index = uint8_t(i);
    Slot(i)->watchdog_allowed = allowed ? 1 : 0;
    TimerRunLoopEventSource::initTimer(&t.own, &OwnTimerFired, &t);
    if (loop != nullptr) RunLoop::addEventSource(loop, &t.own.source.base);
    TimerRunLoopEventSource::initTimer(&t.watchdog, &WatchdogFired, &t);
    if (loop != nullptr) RunLoop::addEventSource(loop, &t.watchdog.source.base);
    t.watchdog.interval = KAVREN_SYSTICK_WATCHDOG_US;
    t.watchdog.periodic = false;
    // Set last: the start and stop helpers ignore a slot until its timers are initialised.
    t.ready = true;
  }
}

void SystickService::broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client) {
  if (type == 1) {
    handleBroadcast(a, b, c, client);
    return;
  }
  if (type != 2 || client == nullptr) return;
  // A source tick: the slots following this sender fire on the first
  // tick at or after their early deadline.
  for (uint32_t i = 0; i < KAVREN_SYSTICK_SLOTS; ++i) {
    kavren_systick_slot* s = Slot(i);
    if (s->tick == nullptr || s->accel != client || s->mode != 1) continue;
    s->last_source_tick = NBRK_timebase_get_time();
    // With a period of 10000, an interval of 4000 and a base time of 0, the early deadline is
    // 8000. The source tick at 8000 fires, and the next deadline counts from there: 18000, or
    // 16000 with the lead. FIRE_NEXT skips the comparison once.
    if (s->early_deadline <= a || (s->flags & KAVREN_SYSTICK_FIRE_NEXT) != 0) {
      __atomic_and_fetch(&s->flags, uint8_t(~KAVREN_SYSTICK_FIRE_NEXT), __ATOMIC_RELAXED);
      Fire(i, a);
    }
  }
}

// data is the address of a 32-bit interval, copied out here and not kept. Only slots that follow
// this sender take it.
void SystickService::handleBroadcast(uint64_t kind, uint64_t data, uint64_t length, void* client) {
  if (kind != KAVREN_SYSTICK_KIND_INTERVAL || data == 0 || length < 4 || client == nullptr) return;
  uint32_t interval;
  __builtin_memcpy(&interval, reinterpret_cast<const void*>(data), 4);
  for (uint32_t i = 0; i < KAVREN_SYSTICK_SLOTS; ++i) {
    if (Slot(i)->tick != nullptr && Slot(i)->accel == client) systick_client_set_interval(i, interval);
  }
}

void SystickService::startOwnTimer(uint32_t slot, uint64_t interval, bool periodic) {
  if (slot >= KAVREN_SYSTICK_SLOTS || !timers_[slot].ready) return;
  TimerRunLoopEventSource& t = timers_[slot].own;
  // A zero interval becomes 1.
  t.interval = interval == 0 ? 1 : interval;
  t.periodic = periodic;
  TimerRunLoopEventSource::start(&t);
}

void SystickService::cancelOwnTimer(uint32_t slot) {
  if (slot < KAVREN_SYSTICK_SLOTS && timers_[slot].ready) TimerRunLoopEventSource::stop(&timers_[slot].own);
}

void SystickService::startWatchdog(uint32_t slot) {
  if (slot < KAVREN_SYSTICK_SLOTS && timers_[slot].ready) TimerRunLoopEventSource::start(&timers_[slot].watchdog);
}

void SystickService::stopWatchdog(uint32_t slot) {
  if (slot < KAVREN_SYSTICK_SLOTS && timers_[slot].ready) TimerRunLoopEventSource::stop(&timers_[slot].watchdog);
}

void SystickService::OwnTimerFired(void* context, RunLoopEventSource*) {
  const auto* t = static_cast<const Timers*>(context);
  kavren_systick_slot* s = Slot(t->slot);
  // The tick times advance by exactly one period, whatever the latency.
  if (s->mode == 2) Fire(t->slot, s->early_deadline);
}

// Reached when no tick has restarted the one-shot watchdog in time. The inhibit state is checked
// again, as it may have changed since the start. The broadcast goes out first because the abort
// ends normal running.
void SystickService::WatchdogFired(void* context, RunLoopEventSource*) {
  const auto* t = static_cast<const Timers*>(context);
  if (systick_watchdog_inhibit_mask() != 0 || Slot(t->slot)->watchdog_allowed == 0) return;
  KAVREN_service_broadcast(8, 0, 0, 0, nullptr);
  NBRK_abort("Systick Watchog%d not pet !", int(t->slot));
}

void systick_client_set_base_time(uint32_t slot, uint64_t time) {
  kavren_systick_slot* s = Slot(slot);
  if (s == nullptr) return;
  s->deadline = time + s->period_us;
  SetEarly(s);
}

// Chooses what drives the slot. A source at least as fast as the period wins: period 10000 with
// interval 4000 gives mode 1. With interval 20000 or 0 the slot uses its own timer if it requested
// mode 2, stays in mode 1 if it requested that, and otherwise gets mode 0, in which neither path
// fires.
void systick_client_set_interval(uint32_t slot, uint32_t interval) {
  kavren_systick_slot* s = Slot(slot);
  if (s == nullptr || s->tick == nullptr) return;
  s->interval_us = interval;
  // An unarmed slot just remembers the interval; KAVREN_systick_client_start passes it in again.
  if (s->armed == 0) return;
  uint32_t mode;
  if (interval != 0 && s->period_us >= interval) {
    if ((s->flags & KAVREN_SYSTICK_FIRE_ON_MODE1) != 0)
      __atomic_or_fetch(&s->flags, KAVREN_SYSTICK_FIRE_NEXT, __ATOMIC_RELAXED);
    mode = 1;
    if (g_service != nullptr) g_service->cancelOwnTimer(slot);
  } else if (s->requested_mode == 2) {
    mode = 2;
    if (g_service != nullptr) g_service->startOwnTimer(slot, s->period_us, s->rearm != 0);
  } else {
    mode = s->requested_mode == 1 ? 1 : 0;
    if (g_service != nullptr) g_service->cancelOwnTimer(slot);
  }
  __atomic_store_n(&s->mode, mode, __ATOMIC_RELAXED);
  if (s->mode_changed != nullptr) s->mode_changed(s->client, mode);
  // The lead depends on the mode, so the early deadline is worked out again once the mode is
  // stored.
  SetEarly(s);
}

uint32_t systick_watchdog_inhibit_mask() { return __atomic_load_n(&g_inhibit, __ATOMIC_RELAXED); }

// A zero release sets the bit and another value clears it; watchdogs run only while no bit is
// left. With bits 0 and 3 set the mask is 9, and releasing bit 3 leaves 1, still inhibited. Bit
// numbers wrap at 32.
void systick_watchdog_inhibit(uint32_t release, uint32_t bit) {
  const uint32_t m = 1u << (bit & 31);
  const uint32_t now = release == 0 ? __atomic_or_fetch(&g_inhibit, m, __ATOMIC_RELAXED)
                                    : __atomic_and_fetch(&g_inhibit, ~m, __ATOMIC_RELAXED);
  for (uint32_t i = 0; i < KAVREN_SYSTICK_SLOTS; ++i) {
    kavren_systick_slot* s = Slot(i);
    if (now == 0) {
      __atomic_store_n(&s->watchdog_allowed, uint8_t(1), __ATOMIC_RELAXED);
      // A stopped client has its flags cleared, so its watchdog is not started here.
      if ((s->flags & KAVREN_SYSTICK_WATCHDOG) != 0 && g_service != nullptr) g_service->startWatchdog(i);
    } else {
      __atomic_store_n(&s->watchdog_allowed, uint8_t(0), __ATOMIC_RELAXED);
      if (g_service != nullptr) g_service->stopWatchdog(i);
    }
  }
}

// Arms the slot before systick_client_set_interval, which returns early for an unarmed slot and
// would choose no mode. A client with a negative slot is ignored, here and in stop.
void KAVREN_systick_client_start(kavren_systick_client* client, uint64_t period, bool periodic, uint8_t flags,
                                 uint64_t now) {
  if (client == nullptr || client->slot < 0) return;
  const uint32_t i = uint32_t(client->slot);
  kavren_systick_slot* s = Slot(i);
  s->period_us = period;
  s->rearm = periodic ? 1 : 0;
  s->flags = flags;
  s->armed = 1;
  s->watchdog_allowed = systick_watchdog_inhibit_mask() == 0 ? 1 : 0;
  systick_client_set_base_time(i, now);
  systick_client_set_interval(i, s->interval_us);
  if ((flags & KAVREN_SYSTICK_WATCHDOG) != 0 && s->watchdog_allowed != 0 && g_service != nullptr) {
    s->watchdog_start = NBRK_timebase_get_time();
    g_service->startWatchdog(i);
  }
}

void KAVREN_systick_client_stop(kavren_systick_client* client) {
  if (client == nullptr || client->slot < 0) return;
  const uint32_t i = uint32_t(client->slot);
  kavren_systick_slot* s = Slot(i);
  // Both timers stop before the slot is disarmed; armed at 0 then makes Fire drop a tick that
  // still arrives.
  if (g_service != nullptr) {
    g_service->cancelOwnTimer(i);
    g_service->stopWatchdog(i);
  }
  s->armed = 0;
  s->flags = 0;
  s->watchdog_stop = NBRK_timebase_get_time();
}

// The arguments line up with SystickService::broadcast: type 2, the time as a, and the sender as
// the client that slots are matched against.
void KAVREN_systick_tick(kavren_service_entry* sender, uint64_t time) {
  kavren_service_entry* row = nullptr;
  if (sender == nullptr || !KAVREN_service_find_by_name("systick", &row) || row == nullptr) return;
  KAVREN_service_call(row, KAVREN_OP_BROADCAST, 2, time, 0, 0, sender);
}

// Type 1 carries the address of this call's own parameter, which lasts only until the function
// returns; handleBroadcast copies the four bytes.
void KAVREN_systick_announce_interval(kavren_service_entry* sender, uint32_t interval) {
  kavren_service_entry* row = nullptr;
  if (sender == nullptr || !KAVREN_service_find_by_name("systick", &row) || row == nullptr) return;
  KAVREN_service_call(row, KAVREN_OP_BROADCAST, 1, KAVREN_SYSTICK_KIND_INTERVAL, uint64_t(uintptr_t(&interval)), 4,
                      sender);
}
