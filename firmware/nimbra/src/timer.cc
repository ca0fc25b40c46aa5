// Software timers: one list in deadline order on the one decrementer.
#include "nimbra/timer.h"

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/timebase.h"

// Pending timers sit in a linked list sorted by deadline in time-base ticks, and the decrementer
// is armed only for the head. Inserting a new head or cancelling the old one rearms it, and its
// interrupt is switched on and off as the list fills and empties. The handler runs what is due,
// requeues periodic timers and arms for the next head. List changes need interrupts masked; Arm
// and cancel do that themselves.
#define NBRK_ASSERT_FILE "timer.c"

namespace {

struct TimerList {
  nbrk_timer_call* head;
  bool handler_installed;
  bool same_unit;  // the decrementer counts time-base ticks
};
TimerList g_timers;

nbrk_device* Decrementer() { return &_nbrk_decrementer.dev; }

uint64_t Now() { return _nbrk_timebase_read_counter(&_nbrk_timebase); }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// prev_link addresses whichever pointer leads to this timer, the list head or a neighbour's next,
// so the head needs no special case. A null prev_link marks a timer as not queued.
void Unlink(nbrk_timer_call* timer) {
  *timer->prev_link = timer->next;
  if (timer->next != nullptr) timer->next->prev_link = timer->prev_link;
  timer->next = nullptr;
  timer->prev_link = nullptr;
}

void HardwareInterrupt(bool on) {
  NBRK_dev_control(Decrementer(), NBRK_DEV_CTRL_TIMER_INTERRUPT, on ? 1 : 0, nullptr);
}

void Program(const nbrk_timer_call* timer) {
  if (!g_timers.handler_installed) {
    NBRK_dev_call<void (*)(nbrk_device*, void (*)(void*), void*)>(NBRK_ASSERT_FILE, __LINE__, Decrementer(),
                                                                    NBRK_DECREMENTER_SLOT_SET_HANDLER,
                                                                    &_nbrk_timer_interrupt, nullptr);
    g_timers.same_unit = _nbrk_decrementer.frequency == _nbrk_timebase.frequency;
    g_timers.handler_installed = true;
  }
  const uint64_t now = Now();
  // A deadline already past gives 0 rather than wrapping to a huge count.
  uint64_t remaining = timer->deadline > now ? timer->deadline - now : 0;
  // With differing frequencies the remainder goes through time units: time-base ticks to time,
  // then time to decrementer ticks.
  if (!g_timers.same_unit) {
    const uint64_t time = _nbrk_timebase_ticks_to_time(&_nbrk_timebase, remaining);
    remaining = NBRK_dev_call<uint64_t (*)(nbrk_device*, uint64_t)>(NBRK_ASSERT_FILE, __LINE__, Decrementer(),
                                                                    NBRK_DECREMENTER_SLOT_TO_TICKS, time);
  }
  NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint64_t)>(NBRK_ASSERT_FILE, __LINE__, Decrementer(),
                                                           NBRK_DECREMENTER_SLOT_ARM, remaining);
}

// The delay is in time units, but the period is already in ticks; 0 means one-shot.
void Arm(nbrk_timer_call* timer, uint64_t delay, uint64_t period) {
  const uint64_t ticks = _nbrk_timebase_time_to_ticks(&_nbrk_timebase, delay);
  const bool enabled = _nbrk_arch_interrupts_save();
  timer->deadline = SaturatingAdd(ticks, Now());
  timer->period = period;
  _nbrk_timer_insert(timer, true);
  _nbrk_arch_interrupts_restore(enabled);
}

}  // namespace

void _nbrk_timer_insert(nbrk_timer_call* timer, bool reprogram) {
  // Arming a queued timer again moves it instead of linking it twice.
  if (timer->prev_link != nullptr) Unlink(timer);
  const bool was_empty = g_timers.head == nullptr;
  nbrk_timer_call** link = &g_timers.head;
  while (*link != nullptr && (*link)->deadline <= timer->deadline) link = &(*link)->next;
  timer->next = *link;
  timer->prev_link = link;
  if (*link != nullptr) (*link)->prev_link = &timer->next;
  *link = timer;
  if (was_empty) HardwareInterrupt(true);
  if (reprogram && g_timers.head == timer) Program(timer);
}

void NBRK_timer_call_after(nbrk_timer_call* timer, uint64_t delay) { Arm(timer, delay, 0); }

void NBRK_timer_call_every(nbrk_timer_call* timer, uint64_t period) {
  const uint64_t ticks = _nbrk_timebase_time_to_ticks(&_nbrk_timebase, period);
  // A period too short for one tick is raised to 1, as 0 would make the timer one-shot.
  Arm(timer, period, ticks == 0 ? 1 : ticks);
}

void NBRK_timer_cancel(nbrk_timer_call* timer) {
  const bool enabled = _nbrk_arch_interrupts_save();
  if (timer == g_timers.head) {
    Unlink(timer);
    if (g_timers.head != nullptr) {
      Program(g_timers.head);
    } else {
      HardwareInterrupt(false);
    }
  } else if (timer->prev_link != nullptr) {
    Unlink(timer);
  }
  _nbrk_arch_interrupts_restore(enabled);
}

// Gives the deadline as time, not ticks. With no timer queued, *out is left alone.
nbrk_status_t _nbrk_timer_next_deadline(uint64_t* out) {
  const bool enabled = _nbrk_arch_interrupts_save();
  const nbrk_timer_call* head = g_timers.head;
  if (head != nullptr) *out = _nbrk_timebase_ticks_to_time(&_nbrk_timebase, head->deadline);
  _nbrk_arch_interrupts_restore(enabled);
  return head != nullptr ? NBRK_ST_OK : NBRK_ST_EMPTY;
}

void _nbrk_timer_interrupt(void*) {
  while (nbrk_timer_call* head = g_timers.head) {
    if (Now() < head->deadline) {
      Program(head);
      return;
    }
    Unlink(head);
    if (head->period != 0) {
      // Counting from the old deadline avoids drift. With deadline 1000, period 300 and the time
      // at 1700, the callback runs for 1000, 1300 and 1600, then the timer is armed for 1900.
      head->deadline = SaturatingAdd(head->deadline, head->period);
      // Requeued before the callback, so the callback can cancel its own timer. No programming is
      // needed here, since the loop arms the head before it returns.
      _nbrk_timer_insert(head, false);
    }
    if (g_timers.head == nullptr) HardwareInterrupt(false);
    NBRK_ASSERT(head->callback != 0);
    head->callback(head->argument);
  }
}

void _nbrk_timer_reset() { g_timers = TimerList{}; }
