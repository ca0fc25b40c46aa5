// The pulse monitor: every period it checks that each watched run loop has
// run its pulse source since the last round. A loop that has not stops the
// image ("No pulse on %p", the source) unless the monitor's hook excuses it
// (bit 0 of its answer); then every source is cleared and signalled again,
// so that its loop must answer within the next period.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "nimbra/thread.h"
#include "nimbra/timer.h"

struct KavrenPulseSource {
  nbrk_event_source base;
  volatile uint8_t pulsed;
  KavrenPulseSource* next;
};

struct KavrenPulseMonitor {
  nbrk_timer_call timer;
  uint64_t period_us;
  KavrenPulseSource* sources;
  // Asked about a source without a pulse: bit 0 set excuses it.
  uint32_t (*hook)(void* context, KavrenPulseSource* source);
  void* hook_context;
  bool running;
  nbrk_lock lock;
};

void pulse_monitor_init(KavrenPulseMonitor* monitor, uint64_t period_us,
                        uint32_t (*hook)(void* context, KavrenPulseSource* source), void* hook_context);
// Adds `source` to the monitor and to `loop`.
void pulse_monitor_watch(KavrenPulseMonitor* monitor, KavrenPulseSource* source, RunLoop* loop);
// A fresh round from now (re-arms a running monitor).
void pulse_monitor_start(KavrenPulseMonitor* monitor);
// Cancels the timer; true when it was stopped already.
bool pulse_monitor_stop(KavrenPulseMonitor* monitor);
