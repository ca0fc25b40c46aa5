// Software timers multiplexed on the decrementer. Deadlines are time-base
// ticks; arming takes microseconds. Callbacks run in the timer interrupt and
// must not block. The owner fills callback and argument before arming and
// cancels before reusing or freeing the record.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

struct _nbrk_timer_call {
  _nbrk_timer_call* next;
  _nbrk_timer_call** prev_link;  // null while not armed
  uint64_t deadline;             // ticks
  uint64_t period;               // ticks, 0 for one-shot
  void (*callback)(void* argument);
  void* argument;
};
static_assert(sizeof(_nbrk_timer_call) == 48);
using nbrk_timer_call = _nbrk_timer_call;

void NBRK_timer_call_after(nbrk_timer_call* timer, uint64_t delay);
void NBRK_timer_call_every(nbrk_timer_call* timer, uint64_t period);
void NBRK_timer_cancel(nbrk_timer_call* timer);
// The earliest deadline in microseconds, or NBRK_ST_EMPTY.
nbrk_status_t _nbrk_timer_next_deadline(uint64_t* out);
// Inserts a timer whose deadline is set, in deadline order (interrupts
// masked by the caller); reprograms the decrementer when asked.
void _nbrk_timer_insert(nbrk_timer_call* timer, bool reprogram);
// The decrementer's handler: fires every timer that is due.
void _nbrk_timer_interrupt(void* unused);
