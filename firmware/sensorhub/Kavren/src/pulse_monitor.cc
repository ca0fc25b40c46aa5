// The pulse monitor (pulse_monitor.h).
#include "Kavren/pulse_monitor.h"

#include "Kavren/hubutil.h"
#include "nimbra/abort.h"
#include "nimbra/workloop.h"

namespace {
uint32_t Pulsed(void* source) {
  static_cast<KavrenPulseSource*>(source)->pulsed = 1;
  return 0;
}

void Round(KavrenPulseMonitor* m) {
  for (KavrenPulseSource* s = m->sources; s != nullptr; s = s->next) {
    s->pulsed = 0;
    NBRK_workloop_signal_event_source(&s->base);
  }
  NBRK_timer_call_after(&m->timer, m->period_us);
  m->running = true;
}

void Expired(void* argument) {
  auto* m = static_cast<KavrenPulseMonitor*>(argument);
  for (KavrenPulseSource* s = m->sources; s != nullptr; s = s->next) {
    if (s->pulsed != 0) continue;
    const uint32_t excuse = m->hook != nullptr ? m->hook(m->hook_context, s) : 0;
    if ((excuse & 1) == 0) NBRK_abort("No pulse on %p", static_cast<void*>(s));
  }
  Round(m);
}
}  // namespace

void pulse_monitor_init(KavrenPulseMonitor* m, uint64_t period_us,
                        uint32_t (*hook)(void* context, KavrenPulseSource* source), void* hook_context) {
  *m = KavrenPulseMonitor{};
  m->timer.callback = &Expired;
  m->timer.argument = m;
  m->period_us = period_us == 0 ? 1 : period_us;
  m->hook = hook;
  m->hook_context = hook_context;
  NBRK_lock_init(&m->lock);
}

void pulse_monitor_watch(KavrenPulseMonitor* m, KavrenPulseSource* source, RunLoop* loop) {
  NBRK_event_source_init(&source->base, &Pulsed, source);
  source->pulsed = 1;  // no round has asked it yet
  RunLoop::addEventSource(loop, &source->base);
  KavrenLocked hold(&m->lock);
  KavrenPulseSource** link = &m->sources;
  while (*link != nullptr) link = &(*link)->next;
  source->next = nullptr;
  *link = source;
}

void pulse_monitor_start(KavrenPulseMonitor* m) {
  KavrenLocked hold(&m->lock);
  if (m->running) NBRK_timer_cancel(&m->timer);
  Round(m);
}

bool pulse_monitor_stop(KavrenPulseMonitor* m) {
  KavrenLocked hold(&m->lock);
  const bool was_stopped = !m->running;
  if (m->running) NBRK_timer_cancel(&m->timer);
  m->running = false;
  return was_stopped;
}
