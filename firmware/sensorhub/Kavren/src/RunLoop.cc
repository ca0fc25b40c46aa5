// Run loops, event sources, the run-loop watchdog and host memory
// (Kavren/RunLoop.h).
#include "Kavren/RunLoop.h"

#include "Kavren/dram_access.h"

#include "Kavren/psm.h"
#include "Kavren/service.h"
#include "nimbra/abort.h"
#include "nimbra/heap.h"
#include "nimbra/mgmt.h"
#include "nimbra/services.h"
#include "nimbra/timebase.h"

namespace {

// The key is made by whichever of current() and setCurrent() runs first; the once object keeps
// that to a single creation.
nbrk_once g_key_once;
uint32_t g_key;
void CreateKey() { NBRK_tls_key_create(&g_key); }

// ---- The watchdog -------------------------------------------------------------

struct PulseSource {
  nbrk_event_source base;
  RunLoop* loop;
  volatile uint8_t pulsed;
  PulseSource* next;
};

// Held while the watchdog list and flags are changed by the public calls below.
nbrk_lock g_watchdog_lock;
nbrk_timer_call g_check;
bool g_running;    // the check timer is armed
bool g_suspended;  // suspended while it was running
PulseSource* g_pulses;

// Runs as an event of the watched loop, so pulsed gets set just when that loop still handles its
// events.
uint32_t Pulse(void* source) {
  static_cast<PulseSource*>(source)->pulsed = 1;
  return 0;
}

// A new round: every source unpulsed and signalled, the timer armed.
void Round() {
  for (PulseSource* p = g_pulses; p != nullptr; p = p->next) {
    // Cleared before the signal: the other way round, a loop that answers at once would have its
    // pulse wiped and be taken for stuck.
    p->pulsed = 0;
    NBRK_workloop_signal_event_source(&p->base);
  }
  NBRK_timer_call_after(&g_check, KAVREN_WATCHDOG_PERIOD_US);
  g_running = true;
}

// Runs one period after a round began. A single loop that has not pulsed by then aborts the
// firmware, naming the loop; otherwise the next round starts.
void Check(void*) {
  for (PulseSource* p = g_pulses; p != nullptr; p = p->next) {
    if (!p->pulsed) NBRK_abort("No pulse on %p", static_cast<void*>(p->loop));
  }
  Round();
}

// Tells whether the lock was really taken, and Unlock() gives it back just in that case.
bool Lock(nbrk_lock* lock) { return NBRK_lock_lock(lock) == NBRK_ST_OK; }
void Unlock(nbrk_lock* lock, bool took) {
  if (took) NBRK_lock_unlock(lock);
}

// ---- Host memory ----------------------------------------------------------------

DRAMRunLoopEventSource g_dram;
// Room for one waiting host-memory callback. While it is filled, further requests are dropped
// without notice to their callers.
uint32_t (*g_pending_callback)(void*);
void* g_pending_context;
uint32_t g_host_memory_users;

// State 0 is idle, 1 requested, 2 in use. Finding 0 means the request was released between the
// signal and this call, so there is nothing to do. The callback must return 0, since any other
// value is asserted on, and must be done with host memory on return if release_after_action is
// set.
uint32_t DramAction(void* argument) {
  auto* s = static_cast<DRAMRunLoopEventSource*>(argument);
  if (s->state > 1) KAVREN_assert_fail("DRAMRunLoopEventSource", 87, s->state);
  if (s->state == 0) return 0;
  s->state = 2;
  ++g_host_memory_users;
  DRAMAccess::acquire();  // host memory in use: its window held
  if (s->callback != nullptr) {
    const uint32_t st = s->callback(s->context);
    if (st != 0) KAVREN_assert_fail("DRAMRunLoopEventSource", 102, st);
  }
  if (s->release_after_action) DRAMRunLoopEventSource::release(s);
  return 0;
}

void DramTimeout(void* argument) { ++static_cast<DRAMRunLoopEventSource*>(argument)->timeouts; }

uint32_t PendingCallback(void*) {
  // Both values are copied and the slot emptied before the call, so the callback finds it free.
  uint32_t (*callback)(void*) = g_pending_callback;
  void* context = g_pending_context;
  g_pending_callback = nullptr;
  g_pending_context = nullptr;
  return callback != nullptr ? callback(context) : 0;
}

void SignalTimer(void* source) { RunLoopEventSource::signal(static_cast<RunLoopEventSource*>(source)); }

uint32_t CallbackAction(void* source) {
  auto* s = static_cast<RunLoopEventSource*>(source);
  if (s->callback != nullptr) s->callback(s->context, s);
  return 0;
}

}  // namespace

void RunLoop::init(RunLoop* loop, const char* name, void* stack, uint64_t stack_size, uint8_t priority) {
  if (NBRK_workloop_init(&loop->loop, name, stack, stack_size, priority) != NBRK_ST_OK)
    KAVREN_assert_fail("RunLoop", 29, 0);
  // With a stack size of 0 the calling thread itself takes the loop as its current one.
  if (stack_size == 0) setCurrent(loop);
}

RunLoop* RunLoop::create(const char* name, void* stack, uint64_t stack_size, uint8_t priority) {
  auto* loop = static_cast<RunLoop*>(NBRK_calloc(1, sizeof(RunLoop)));
  // Running out of memory aborts here, so callers need not test the result for null.
  if (loop == nullptr) NBRK_abort("CXXnew:%zu", sizeof(RunLoop));
  init(loop, name, stack, stack_size, priority);
  return loop;
}

// Falls back to the running work loop when the thread has no loop stored. That cast needs the work
// loop to be the first member of RunLoop.
RunLoop* RunLoop::current() {
  NBRK_once(&g_key_once, &CreateKey);
  auto* loop = reinterpret_cast<RunLoop*>(NBRK_tls_get(g_key));
  return loop != nullptr ? loop : reinterpret_cast<RunLoop*>(NBRK_workloop_current());
}

void RunLoop::setCurrent(RunLoop* loop) {
  NBRK_once(&g_key_once, &CreateKey);
  NBRK_tls_set(g_key, reinterpret_cast<uintptr_t>(loop));
}

void RunLoop::addEventSource(RunLoop* loop, nbrk_event_source* source) {
  if (loop == nullptr || NBRK_workloop_add_event_source(&loop->loop, source) != NBRK_ST_OK)
    KAVREN_assert_fail("RunLoop", 78, 0);
}

// Operation 277 adds and 278 removes; other numbers, a null loop or a zero source are refused with
// false before the address is used.
bool RunLoop::sourceOperation(RunLoop* loop, uint32_t operation, uint64_t source) {
  if ((operation != 277 && operation != 278) || loop == nullptr || source == 0) return false;
  auto* s = reinterpret_cast<nbrk_event_source*>(uintptr_t(source));
  if (operation == 277) {
    addEventSource(loop, s);
  } else {
    removeEventSource(loop, s);
  }
  return true;
}

// The gate is held while the list is relinked. next and owner are cleared even if the source was
// not on the list, and enable() then has no loop to wake.
void RunLoop::removeEventSource(RunLoop* loop, nbrk_event_source* source) {
  NBRK_workloop_enter_gate(&loop->loop);
  for (nbrk_event_source** link = &loop->loop.sources; *link != nullptr; link = &(*link)->next) {
    if (*link == source) {
      *link = source->next;
      break;
    }
  }
  source->next = nullptr;
  source->owner = nullptr;
  NBRK_workloop_exit_gate(&loop->loop);
}

// The flag is looked at between runs of the loop, so whoever sets it from elsewhere should also
// give the loop an event to handle.
void RunLoop::runUntil(RunLoop* loop, const volatile uint8_t* flag) {
  setCurrent(loop);
  while (*flag == 0) NBRK_workloop_run(&loop->loop, true);
}

void RunLoop::enableWatchdog(RunLoop* loop) {
  auto* p = static_cast<PulseSource*>(NBRK_calloc(1, sizeof(PulseSource)));
  if (p == nullptr) NBRK_abort("CXXnew:%zu", sizeof(PulseSource));
  NBRK_event_source_init(&p->base, &Pulse, p);
  p->loop = loop;
  addEventSource(loop, &p->base);
  const bool took = Lock(&g_watchdog_lock);
  PulseSource** link = &g_pulses;
  while (*link != nullptr) link = &(*link)->next;
  *link = p;
  g_check.callback = &Check;
  g_check.argument = nullptr;
  if (!g_suspended) {
    // The old check is cancelled so that the new source gets a full period to pulse. During a
    // suspension the source is just linked, and resumeWatchdog() starts its first round.
    if (g_running) NBRK_timer_cancel(&g_check);
    Round();
  }
  Unlock(&g_watchdog_lock, took);
}

void RunLoop::suspendWatchdog() {
  const bool took = Lock(&g_watchdog_lock);
  // Remembers a suspension just when the timer was armed, so a later resume does not start a
  // watchdog that was not running.
  if (g_running) {
    NBRK_timer_cancel(&g_check);
    g_running = false;
    g_suspended = true;
  }
  Unlock(&g_watchdog_lock, took);
}

// A watchdog that ran before the suspension runs again: a fresh round, so
// the time spent suspended counts against no loop.
void RunLoop::resumeWatchdog() {
  const bool took = Lock(&g_watchdog_lock);
  if (g_suspended) {
    g_suspended = false;
    Round();
  }
  Unlock(&g_watchdog_lock, took);
}

// Puts the state of this file back to its start values, with the once object among them, so the
// next use creates a new thread key. Pulse entries are unlinked but not freed.
void RunLoop::resetWatchdog() {
  g_watchdog_lock = 0;
  g_check = nbrk_timer_call{};
  g_running = false;
  g_suspended = false;
  g_pulses = nullptr;
  g_key_once = nbrk_once{};
  g_dram = DRAMRunLoopEventSource{};
  g_pending_callback = nullptr;
  g_pending_context = nullptr;
  g_host_memory_users = 0;
}

void RunLoopEventSource::init(RunLoopEventSource* source, uint32_t (*action)(void*), void* owner) {
  NBRK_event_source_init(&source->base, action, owner);
  source->timestamp = 0;
}

// The source is its own owner here: CallbackAction() gets it back and calls the stored callback
// with context and source.
void RunLoopEventSource::initWithCallback(RunLoopEventSource* source, void (*callback)(void*, RunLoopEventSource*),
                                          void* context) {
  init(source, &CallbackAction, source);
  source->callback = callback;
  source->context = context;
}

uint32_t RunLoopEventSource::signal(RunLoopEventSource* source) {
  return NBRK_workloop_signal_event_source(&source->base);
}

uint32_t RunLoopEventSource::signalWithTimestamp(RunLoopEventSource* source) {
  source->timestamp = KAVREN_get_current_timestamp();
  return signal(source);
}

void RunLoopEventSource::enable(RunLoopEventSource* source, bool on) {
  const bool was = source->base.enabled != 0;
  source->base.enabled = on ? 1 : 0;
  // An event signalled while the source was disabled stays pending, so the loop is woken on the
  // change from off to on; without that it could wait for an unrelated event.
  if (on && !was && source->base.pending && source->base.owner != nullptr)
    NBRK_semaphore_signal(&source->base.owner->wake);
}

void RunLoopEventSource::clearPending(RunLoopEventSource* source) { source->base.pending = 0; }

// Unlike enable(false), this also forgets an event that was already signalled.
void RunLoopEventSource::disable(RunLoopEventSource* source) {
  source->base.enabled = 0;
  source->base.pending = 0;
}

void TimerRunLoopEventSource::initTimer(TimerRunLoopEventSource* source, void (*callback)(void*, RunLoopEventSource*),
                                        void* context) {
  RunLoopEventSource::initWithCallback(&source->source, callback, context);
  source->timer = nbrk_timer_call{};
  source->timer.callback = &SignalTimer;
  source->timer.argument = &source->source;
  source->interval = 0;
  source->periodic = false;
}

void TimerRunLoopEventSource::start(TimerRunLoopEventSource* source) {
  source->source.base.enabled = 1;
  if (source->periodic) {
    NBRK_timer_call_every(&source->timer, source->interval);
  } else {
    NBRK_timer_call_after(&source->timer, source->interval);
  }
}

// Leaves an event that the timer has already signalled pending, to come through on the next start;
// stop() drops it too.
void TimerRunLoopEventSource::cancel(TimerRunLoopEventSource* source) {
  source->source.base.enabled = 0;
  NBRK_timer_cancel(&source->timer);
}

void TimerRunLoopEventSource::stop(TimerRunLoopEventSource* source) {
  cancel(source);
  source->source.base.pending = 0;
}

void DRAMRunLoopEventSource::init(DRAMRunLoopEventSource* source, uint32_t (*callback)(void*), void* context) {
  RunLoopEventSource::init(&source->source, &DramAction, source);
  source->timer = nbrk_timer_call{};
  source->timer.callback = &DramTimeout;
  source->timer.argument = source;
  source->callback = callback;
  source->context = context;
  source->state = 0;
  source->timeouts = 0;
  source->release_after_action = true;
}

// Cancels the timeout and hands over to the run loop, so the callback runs there and not inside
// the wake call.
void DRAMRunLoopEventSource::woken(void* argument) {
  auto* s = static_cast<DRAMRunLoopEventSource*>(argument);
  NBRK_timer_cancel(&s->timer);
  RunLoopEventSource::signal(&s->source);
}

// A request in any state but idle joins the one under way. The state becomes 1 before the wake
// line is asked for, because DramAction() ignores a signal that finds 0.
void DRAMRunLoopEventSource::request(DRAMRunLoopEventSource* source) {
  if (source->state != 0) return;
  source->state = 1;
  NBRK_power_keep_awake(true);
  NBRK_timer_call_after(&source->timer, KAVREN_HOST_MEMORY_TIMEOUT_US);
  KAVREN_force_wake_control(KAVREN_force_wake_line("DRAM"), 25, &DRAMRunLoopEventSource::woken, source);
}

void DRAMRunLoopEventSource::release(DRAMRunLoopEventSource* source) {
  // Undoes just what has been done: the user count and the DRAM access are taken in state 2, the
  // timer, the keep-awake vote and the wake line from state 1 on. A release in state 0 does
  // nothing, so a second one is harmless.
  if (source->state == 2) {
    if (g_host_memory_users > 0) --g_host_memory_users;
    DRAMAccess::release();
  }
  if (source->state == 1 || source->state == 2) {
    NBRK_timer_cancel(&source->timer);
    NBRK_power_keep_awake(false);
    KAVREN_force_wake_control(KAVREN_force_wake_line("DRAM"), 21, nullptr, nullptr);
  }
  source->state = 0;
}

DRAMRunLoopEventSource* KAVREN_host_memory_source() { return &g_dram; }

void KAVREN_request_host_memory_callback(uint32_t (*callback)(void*), void* context) {
  if (g_pending_callback != nullptr) return;
  g_pending_callback = callback;
  g_pending_context = context;
  g_dram.callback = &PendingCallback;
  g_dram.context = nullptr;
  DRAMRunLoopEventSource::request(&g_dram);
}

void KAVREN_release_host_memory() { DRAMRunLoopEventSource::release(&g_dram); }
uint32_t KAVREN_host_memory_users() { return g_host_memory_users; }
