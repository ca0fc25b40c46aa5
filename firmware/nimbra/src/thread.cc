// Threads, run queues and the scheduler.
#include "nimbra/thread.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/heap.h"
#include "nimbra/semaphore.h"
#include "nimbra/timer.h"
#include "nimbra/tracekit.h"
#include "src/queue.h"

// Keeps runnable threads, the running one included, in 64 first-in, first-out queues, with a
// bitmap of the queues in use to find the highest priority at once. Blocking and waking move a
// thread out of and into these queues; a reschedule then raises a switch request, which the pick
// answers in exception context by changing the CPU's context. Code that changes queues or states
// must have interrupts masked, while the table of threads by id has its own lock. Ended threads
// are handed to a terminator thread, which frees them.
#define NBRK_ASSERT_FILE "thread.c"

// Holds the sentinel until the boot thread is created; the sentinel is no record and must not be
// dereferenced.
_nbrk_thread* _nbrk_current_thread = NBRK_THREAD_INIT_THREAD;
// Bit p is set exactly while the queue of priority p has a thread in it.
uint64_t _nbrk_thread_runnable_bitmap;
uint32_t _nbrk_thread_runnable_num;
// Indexed by thread id; a null slot is free and its id may be used again.
_nbrk_thread** _nbrk_thread_list;
uint32_t _nbrk_thread_list_size;
// Raised by a reschedule and cleared by a pick that finds a thread to run; the interrupt vector
// tests it on its way out.
uint8_t _nbrk_switch_requested;
uint8_t _nbrk_idle;

namespace {

nbrk_thread_queue _nbrk_thread_runnable_list[64];
bool _nbrk_thread_runnable_list_initialized;
// Threads in state LOCK, scanned when an owner's effective priority is worked out.
nbrk_thread_queue _nbrk_thread_blocked_list;
// Threads in state WAITING, searched by wait object on a wake-up.
nbrk_thread_queue _nbrk_thread_waiting_list;
nbrk_lock _nbrk_thread_list_lock;
uint8_t _nbrk_scheduler_hold;
// Remembers a reschedule that arrived during a hold, so that the unlock can carry it out.
uint8_t _nbrk_deferred_reschedule;
uint8_t _nbrk_thread_section_registered;
uint64_t _nbrk_scheduler_quantum;  // microseconds, 0 without a time slice
nbrk_timer_call _nbrk_quantum_timer;

constexpr uint32_t kListGrowth = 8;

void InitLists() {
  // Thread creation calls this each time; a second run would empty queues already in use.
  if (_nbrk_thread_runnable_list_initialized) return;
  for (auto& q : _nbrk_thread_runnable_list) _nbrk_queue_init(&q);
  _nbrk_queue_init(&_nbrk_thread_blocked_list);
  _nbrk_queue_init(&_nbrk_thread_waiting_list);
  _nbrk_thread_runnable_list_initialized = true;
}

bool IsSentinel(const _nbrk_thread* t) { return t == NBRK_THREAD_INIT_THREAD; }

uint32_t IdForMessage(const _nbrk_thread* t) { return IsSentinel(t) || t == nullptr ? 0xFFFFFFFFu : t->id; }

void RunQueueAppend(_nbrk_thread* t) {
  // The queue is chosen by effective priority, so t->priority must not change while t is queued.
  _nbrk_queue_append(&_nbrk_thread_runnable_list[t->priority], t);
  _nbrk_thread_runnable_bitmap |= uint64_t{1} << t->priority;
  ++_nbrk_thread_runnable_num;
}

void RunQueueRemove(_nbrk_thread* t) {
  nbrk_thread_queue* q = &_nbrk_thread_runnable_list[t->priority];
  _nbrk_queue_remove(q, t);
  // The bit stays while other threads share the priority. For priority 5 the mask is 0x20.
  if (q->head == nullptr) _nbrk_thread_runnable_bitmap &= ~(uint64_t{1} << t->priority);
  --_nbrk_thread_runnable_num;
}

// Grows the thread list to `size` slots (never shrinks it).
bool ListGrow(uint32_t size) {
  if (size <= _nbrk_thread_list_size) return true;
  auto** list = static_cast<_nbrk_thread**>(NBRK_calloc(size, sizeof(_nbrk_thread*)));
  if (list == nullptr) return false;
  // The new array comes zeroed, so the slots past the copied ones are already free.
  if (_nbrk_thread_list_size > 0) memcpy(list, _nbrk_thread_list, _nbrk_thread_list_size * sizeof(_nbrk_thread*));
  NBRK_free(_nbrk_thread_list);
  _nbrk_thread_list = list;
  _nbrk_thread_list_size = size;
  return true;
}

// Places t in the first free slot of the thread list, growing it by 8.
bool ListInsert(_nbrk_thread* t) {
  for (uint32_t i = 0; i < _nbrk_thread_list_size; ++i) {
    if (_nbrk_thread_list[i] == nullptr) {
      _nbrk_thread_list[i] = t;
      t->id = i;
      return true;
    }
  }
  // With the list full, the first new slot has the old size as its index: 8 full slots grow to 16
  // and t gets id 8.
  const uint32_t id = _nbrk_thread_list_size;
  if (!ListGrow(_nbrk_thread_list_size + kListGrowth)) return false;
  t->id = id;
  _nbrk_thread_list[id] = t;
  return true;
}

template <typename T>
void ContextStore(void* context, size_t offset, T value) {
  // A byte copy puts no alignment demand on the offset.
  memcpy(static_cast<uint8_t*>(context) + offset, &value, sizeof value);
}

// First code of a new thread: its two arguments come from the X0 and X1 slots filled in at
// creation. An entry function must not return, because there is no caller to go back to and the
// image aborts with the thread's id.
void ThreadStart(uint64_t argument, uint64_t entry) {
  reinterpret_cast<nbrk_thread_entry_fn>(entry)(reinterpret_cast<void*>(argument));
  NBRK_abort("ThEx:%u", IdForMessage(_nbrk_current_thread));
}

void FreeThread(_nbrk_thread* t) {
  // Only a stack allocated at creation is freed; one supplied by the caller stays the caller's.
  if ((t->flags & NBRK_THREAD_FLAG_HEAP_STACK) != 0) NBRK_free(t->stack_base);
  NBRK_free(t->context);
  NBRK_free(t->time_capsule);
  NBRK_free(t);
}

// The running thread's slice is over: it goes to the tail of its queue, so
// the next thread of its priority runs when the interrupt returns.
void QuantumExpired(void*) {
  _nbrk_thread* cur = _nbrk_current_thread;
  // A thread that has blocked is in no run queue, so there is nothing to rotate.
  if (cur == NBRK_THREAD_INIT_THREAD || cur->rt_state != NBRK_THRSTATE_RUNNABLE) return;
  _nbrk_thread_requeue(cur);
  _nbrk_thread_reschedule();
}

// Out of line: only a scheduler with a time slice runs it, and the pick
// that calls it is on every switch's path.
[[gnu::noinline]] void StartSlice() {
  // One timer serves all slices, so what is left of the previous thread's slice is cancelled
  // before the timer is armed again.
  NBRK_timer_cancel(&_nbrk_quantum_timer);
  _nbrk_quantum_timer.callback = &QuantumExpired;
  NBRK_timer_call_after(&_nbrk_quantum_timer, _nbrk_scheduler_quantum);
}

bool ShouldPreempt(const _nbrk_thread* t) {
  const _nbrk_thread* cur = _nbrk_current_thread;
  if (IsSentinel(cur)) return false;
  // An equal priority does not preempt: with the current thread at 10, a woken 10 waits its turn
  // and an 11 takes over. A current thread that can no longer run gives way to whichever thread
  // wakes.
  return cur->rt_state != NBRK_THRSTATE_RUNNABLE || cur->priority < t->priority;
}

}  // namespace

nbrk_thread_t NBRK_thread_current() { return _nbrk_current_thread; }

// Builds the record, context and stack first, then enters the thread in the id table and the run
// queue, so a failed step can be undone while no scheduler code knows the thread. A stack size of
// 0 asks for the boot thread, which takes over the context already running; otherwise a null stack
// means one from the heap. The new thread may already have run by the time this returns.
nbrk_thread_t NBRK_thread_create(const char* name, nbrk_thread_entry_fn entry, void* argument, void* stack,
                                 uint64_t stack_size, uint8_t priority) {
  // Valid priorities are 1 to 62.
  if (priority == 0 || priority >= 63) return nullptr;
  NBRK_ASSERT(entry != nullptr);
  const bool boot = stack_size == 0;
  if (boot) {
    // Only one boot thread can exist: once there is a current thread, a size of 0 is refused.
    if (!IsSentinel(_nbrk_current_thread)) return nullptr;
    stack = _nbrk_config_init_stack();
    stack_size = _nbrk_config_init_stack_size();
  } else if ((reinterpret_cast<uintptr_t>(stack) % 16) != 0 || (stack_size % 16) != 0) {
    return nullptr;
  }
  InitLists();

  auto* t = static_cast<_nbrk_thread*>(NBRK_calloc(1, sizeof(_nbrk_thread)));
  void* context = NBRK_calloc(1, NBRK_ARCH_CONTEXT_SIZE);
  // Either allocation may have failed alone; freeing a null pointer does nothing.
  if (t == nullptr || context == nullptr) {
    NBRK_free(t);
    NBRK_free(context);
    return nullptr;
  }
  t->context = context;
  nbrk_time_capsule* time_capsule = _nbrk_tracekit_thread_init();
  NBRK_ASSERT(time_capsule);
  t->time_capsule = time_capsule;
  if (!boot && stack == nullptr) {
    stack = NBRK_aligned_alloc(16, stack_size);
    if (stack == nullptr) {
      FreeThread(t);
      return nullptr;
    }
    // Set only once the stack exists, so that FreeThread does not try to free it on the failure
    // path above.
    t->flags |= NBRK_THREAD_FLAG_HEAP_STACK;
  }
  // The boot stack is the one in use, so only its lowest 16 bytes are filled; filling all of it
  // would overwrite live frames.
  _nbrk_stack_watermark_fill(stack, boot ? 16 : stack_size);

  t->priority = priority;
  t->base_priority = priority;
  t->rt_state = NBRK_THRSTATE_RUNNABLE;
  t->mode = 1;
  t->stack_base = stack;
  t->stack_size = stack_size;
  t->name = name;
  t->tls_blocks[0] = t->tls_inline;

  NBRK_ASSERT(stack_size > 128);
  // The stack grows down from its end, rounded down to 16 bytes: an end of 0x13F8 gives 0x13F0.
  // Only the boot stack can need the rounding, as other sizes and bases are checked or allocated
  // as multiples of 16.
  const uint64_t sp = (reinterpret_cast<uintptr_t>(stack) + stack_size) & ~uint64_t{15};
  // These two slots become the parameters of ThreadStart, argument first and entry second.
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_X0, reinterpret_cast<uintptr_t>(argument));
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_X1, reinterpret_cast<uintptr_t>(entry));
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_SP, sp);
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_PC, reinterpret_cast<uintptr_t>(&ThreadStart));
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_FP, NBRK_ARCH_FRAME_END);
  ContextStore<uint64_t>(context, NBRK_ARCH_CTX_PSTATE, NBRK_ARCH_PSTATE_EL1H_THREAD);
  ContextStore<uint32_t>(context, NBRK_ARCH_CTX_FP_ACCESS, NBRK_ARCH_FP_ENABLED);
  if (boot) {
    _nbrk_arch_context_adopt_boot(context);
    _nbrk_arch_set_cpu_context(context);
  } else if (!_nbrk_arch_context_prepare(context, stack, stack_size)) {
    FreeThread(t);
    return nullptr;
  }

  // The status is passed on to the release, which unlocks only if this call took the lock; an
  // outer holder keeps it.
  const nbrk_status_t list_status = _nbrk_thread_list_lock_acquire();
  const bool placed = ListInsert(t);
  _nbrk_thread_list_lock_release(list_status);
  if (!placed) {
    FreeThread(t);
    return nullptr;
  }

  // A handler may wake threads at any moment, so the queue, its bit and the count change under the
  // mask. The boot thread also becomes current here, before an interrupt can find it queued but
  // not current.
  const bool enabled = _nbrk_arch_interrupts_save();
  RunQueueAppend(t);
  if (boot) {
    _nbrk_current_thread = t;
    _nbrk_tracekit_transition_context(NBRK_TRACEKIT_THREAD);  // the first thread: time counts from here
  }
  _nbrk_arch_interrupts_restore(enabled);

  if (!_nbrk_thread_section_registered) {
    // Set before the call, so that later creations do not register the section again.
    _nbrk_thread_section_registered = 1;
    _nbrk_crashlog_register_section(NBRK_CRASHLOG_TAG_THREADS, NBRK_CRASHLOG_THREADS_VERSION,
                                    &_nbrk_thread_crashlog_dump);
  }

  // A new thread of equal or lower priority just waits in its queue. Before the boot thread exists
  // there is no context to switch from.
  if (!IsSentinel(_nbrk_current_thread) && (boot || _nbrk_current_thread->priority < priority)) {
    _nbrk_thread_reschedule();
  }
  return t;
}

// ---- Pick and reschedule ---------------------------------------------------

namespace {

// The pick's body, inline in the supervisor call (every switch runs it).
inline void Pick() {
  if (!_nbrk_switch_requested) return;
  _nbrk_thread* cur = _nbrk_current_thread;
  NBRK_ASSERT(_nbrk_current_thread != NBRK_THREAD_INIT_THREAD);
  const uint64_t runnable_bitmap = _nbrk_thread_runnable_bitmap;
  if (cur->rt_state != NBRK_THRSTATE_RUNNABLE) {
    if (runnable_bitmap == 0) {
      // The request is left standing, so the next interrupt picks again once a handler has made a
      // thread runnable.
      _nbrk_idle = 1;
      return;  // the CPU idles on the current record
    }
  } else {
    // A runnable current thread is itself queued, so at least one bit must be set.
    NBRK_ASSERT(runnable_bitmap);
  }
  // The highest set bit is the highest priority. For 0x408, bits 3 and 10, there are 53 leading
  // zeros and top is 10. The bitmap must not be zero here, as the count is undefined for it.
  const unsigned top = 63 - static_cast<unsigned>(__builtin_clzll(runnable_bitmap));
  // The running thread stays at the head of its queue until it blocks or is requeued, so picking
  // again does not rotate equal priorities.
  _nbrk_thread* best = _nbrk_thread_runnable_list[top].head;
  NBRK_ASSERT(best);
  NBRK_ASSERT(NBRK_THRSTATE_RUNNABLE == best->rt_state);
  if (best != cur) {
    _nbrk_current_thread = best;
    // Nothing switches at this point: the exception return resumes the context set here.
    _nbrk_arch_set_cpu_context(best->context);
    if (_nbrk_scheduler_quantum != 0) StartSlice();
  }
  _nbrk_idle = 0;  // the pick runs a runnable thread: cur, or the best of the run queues
  _nbrk_switch_requested = 0;
}

}  // namespace

void _nbrk_thread_pick() { Pick(); }

// A supervisor call runs in exception context: its time is the exception
// capsule's, and the return goes to whichever thread the pick chose (or to
// idle).
void _nbrk_vector_svc() {
  const uint32_t interrupted = _nbrk_tracekit_transition_context(NBRK_TRACEKIT_EXCEPTION);
  Pick();
  _nbrk_tracekit_transition_context(_nbrk_tracekit_return_context(interrupted));
}

// Masks interrupts and hands on their earlier state, which the call restores at its end.
void _nbrk_thread_reschedule() { _nbrk_thread_reschedule_masked(_nbrk_arch_interrupts_save()); }

// Called with interrupts masked; enabled is the state before the mask, restored on each path that
// returns. In thread context a switch happens inside the call, while in a handler only the request
// is raised and the vector picks on its way out.
void _nbrk_thread_reschedule_masked(bool enabled) {
  _nbrk_thread* cur = _nbrk_current_thread;
  if (IsSentinel(cur)) {
    _nbrk_arch_interrupts_restore(enabled);
    return;
  }
  const bool thread_context = NBRK_arch_in_thread_context();
  const bool masked = !enabled;
  const bool not_runnable = cur->rt_state != NBRK_THRSTATE_RUNNABLE;
  if (thread_context) {
    // A thread that had interrupts masked before the call may not switch, unless a scheduler hold
    // puts the switch off.
    const bool masked_unheld = masked && !_nbrk_scheduler_hold;
    // A thread that cannot run must switch at once, which neither a hold nor a mask allows.
    const bool blocked_held = (_nbrk_scheduler_hold || masked) && not_runnable;
    if (masked_unheld || blocked_held) {
      // The numbers are the thread id, whether interrupts were masked, 0 for a masked call without
      // a hold or else 1, and whether the thread was blocked. Thread 3 blocking under a hold with
      // interrupts enabled gives 3,0,1,1.
      NBRK_abort("ThIntr:%u,%u,%u,%u", IdForMessage(cur), masked ? 1u : 0u, masked_unheld ? 0u : 1u,
                 not_runnable ? 1u : 0u);
    }
  }
  if (_nbrk_scheduler_hold) {
    _nbrk_deferred_reschedule = 1;
    _nbrk_arch_interrupts_restore(enabled);
    return;
  }
  // This switch also serves a reschedule put off earlier.
  _nbrk_deferred_reschedule = 0;
  _nbrk_switch_requested = 1;
  if (thread_context) {
    _nbrk_arch_supervisor_call();
    // Blocked with nothing else to run: idle here until a handler makes
    // this thread runnable again (or switches to another one meanwhile).
    while (_nbrk_current_thread->rt_state != NBRK_THRSTATE_RUNNABLE) {
      // The state is tested and the wait entered with interrupts masked, so a handler cannot wake
      // the thread between the two. The pending handler runs in the short unmasked gap that
      // follows, and the mask is back before the next test.
      _nbrk_arch_wait_for_interrupt();
      _nbrk_arch_interrupts_restore(true);
      _nbrk_arch_interrupts_save();
    }
  }
  _nbrk_arch_interrupts_restore(enabled);
}

bool _nbrk_scheduler_lock() {
  // The earlier state goes back to the caller for the matching unlock. In a nested pair the inner
  // lock returns true, so the inner unlock leaves the hold in place and only the outermost one
  // ends it.
  const bool previous = _nbrk_scheduler_hold != 0;
  _nbrk_scheduler_hold = 1;
  return previous;
}

void _nbrk_scheduler_unlock(bool previous) {
  if (previous) return;
  _nbrk_scheduler_hold = 0;
  // Carries out the switch that was put off during the hold, if there was one.
  if (_nbrk_deferred_reschedule) _nbrk_thread_reschedule();
}

void _nbrk_scheduler_init_quantum(uint32_t flags, uint64_t quantum) {
  // The slice length is set first, so that it already applies when creating a static thread causes
  // a switch.
  _nbrk_scheduler_set_quantum(quantum);
  _nbrk_scheduler_init(flags);
}

void _nbrk_scheduler_set_quantum(uint64_t quantum) {
  _nbrk_scheduler_quantum = quantum;
  // Without this, a slice already running would still expire. A new nonzero length takes effect
  // when the next slice starts.
  if (quantum == 0) NBRK_timer_cancel(&_nbrk_quantum_timer);
}

void _nbrk_scheduler_init(uint32_t flags) {
  _nbrk_switch_requested = 1;
  // Bit 0 of the flags leaves out the configured static threads.
  if ((flags & 1) != 0) return;
  const nbrk_static_thread* threads = _nbrk_config_static_threads();
  for (size_t i = 0; i < _nbrk_config_static_thread_count(); ++i) {
    const nbrk_static_thread& d = threads[i];
    nbrk_thread_t thread = NBRK_thread_create(d.name, d.entry, d.argument, d.stack, d.stack_size, d.priority);
    NBRK_ASSERT(thread != NBRK_THREAD_NONE);
  }
}

// ---- Blocking and waking ---------------------------------------------------

namespace {

// The bodies of _nbrk_thread_block and _nbrk_thread_make_runnable, which
// the state changes below (a suspend, a resume) also run inline.
inline void Block(_nbrk_thread* t, uint8_t state, void* wait_obj) {
  t->rt_wait_obj = wait_obj;
  // Must come before the state changes, because the old state tells whether t is in a run queue.
  if (t->rt_state == NBRK_THRSTATE_RUNNABLE) RunQueueRemove(t);
  t->rt_state = state;
  // The other states use no queue here: semaphore waiters hang on their semaphores, and suspended
  // threads on nothing.
  if (state == NBRK_THRSTATE_LOCK) _nbrk_queue_append(&_nbrk_thread_blocked_list, t);
  if (state == NBRK_THRSTATE_WAITING) _nbrk_queue_append(&_nbrk_thread_waiting_list, t);
}

// Changes the state but no queue; the result tells the caller whether to reschedule.
inline bool SetRunnable(_nbrk_thread* t) {
  if (t->rt_state != NBRK_THRSTATE_RUNNABLE) t->rt_state = NBRK_THRSTATE_RUNNABLE;
  return ShouldPreempt(t);
}

inline bool MakeRunnable(_nbrk_thread* t) {
  // All queues share the thread's one pair of links, so t must leave its old queue before it joins
  // a run queue.
  if (t->rt_state == NBRK_THRSTATE_LOCK) _nbrk_queue_remove(&_nbrk_thread_blocked_list, t);
  if (t->rt_state == NBRK_THRSTATE_WAITING) _nbrk_queue_remove(&_nbrk_thread_waiting_list, t);
  // Appending a thread that is already queued would corrupt the links.
  if (t->rt_state == NBRK_THRSTATE_RUNNABLE) return false;
  RunQueueAppend(t);
  return SetRunnable(t);
}

}  // namespace

void _nbrk_thread_block(_nbrk_thread* t, uint8_t state, void* wait_obj) { Block(t, state, wait_obj); }

bool _nbrk_thread_set_runnable(_nbrk_thread* t) { return SetRunnable(t); }

bool _nbrk_thread_make_runnable(_nbrk_thread* t) { return MakeRunnable(t); }

// Wakes the waiters of wait_obj and reschedules at most once, after all of them have been moved.
// The result is NOTHING_TO_DO when no thread had named the object.
nbrk_status_t _nbrk_thread_wakeup(void* wait_obj) {
  NBRK_ASSERT(wait_obj != nullptr);
  const bool enabled = _nbrk_arch_interrupts_save();
  bool woke = false;
  bool preempt = false;
  // Every waiter of the object, wherever it sits in the waiting list.
  for (_nbrk_thread* t = _nbrk_thread_waiting_list.head; t != nullptr;) {
    // Waking t relinks it into a run queue, so its successor is read first.
    _nbrk_thread* next = t->next;
    if (t->rt_wait_obj == wait_obj) {
      t->rt_wait_obj = nullptr;
      preempt |= _nbrk_thread_make_runnable(t);
      woke = true;
    }
    t = next;
  }
  // Threads that named the object but have not blocked yet: clearing it
  // makes their wait a no-op, so a wake-up before the block is not lost.
  for (uint64_t bits = _nbrk_thread_runnable_bitmap; bits != 0; bits &= bits - 1) {
    // Each round takes the lowest set bit and the loop then clears it: 0x22 visits priority 1,
    // then 5.
    const unsigned p = static_cast<unsigned>(__builtin_ctzll(bits));
    NBRK_ASSERT(_nbrk_thread_runnable_list[p].head);
    for (_nbrk_thread* t = _nbrk_thread_runnable_list[p].head; t != nullptr; t = t->next) {
      if (t->rt_wait_obj == wait_obj) {
        t->rt_wait_obj = nullptr;
        woke = true;
      }
    }
  }
  if (preempt)
    _nbrk_thread_reschedule_masked(enabled);
  else
    _nbrk_arch_interrupts_restore(enabled);
  return woke ? NBRK_ST_OK : NBRK_ST_NOTHING_TO_DO;
}

// ---- Priorities --------------------------------------------------------------

void _nbrk_thread_update_priority(_nbrk_thread* t) {
  // The effective priority is the highest among the thread's own base and the threads blocked on
  // locks it owns: base 10 with waiters at 15 and 20 gives 20, and it falls back to 10 when they
  // are gone. Interrupts must be masked.
  uint8_t effective = t->base_priority;
  for (_nbrk_thread* w = _nbrk_thread_blocked_list.head; w != nullptr; w = w->next) {
    const nbrk_thread_t owner = NBRK_lock_owner(static_cast<const nbrk_lock*>(w->rt_wait_obj));
    if (owner == t && w->priority > effective) effective = w->priority;
  }
  if (effective == t->priority) return;
  const bool runnable = t->rt_state == NBRK_THRSTATE_RUNNABLE;
  // The queue is found through t->priority, so t leaves under the old value and joins the tail of
  // the new queue.
  if (runnable) RunQueueRemove(t);
  t->priority = effective;
  if (runnable) RunQueueAppend(t);
  if (t->rt_state == NBRK_THRSTATE_SEMAPHORE) {
    NBRK_ASSERT(t->rt_wait_obj != nullptr);
    // Semaphore waiters are kept in priority order, so the thread's nubs have to be placed again.
    _nbrk_semaphore_thread_priority_changed(t);
  }
}

void _nbrk_thread_requeue(_nbrk_thread* t) {
  if (t->rt_state != NBRK_THRSTATE_RUNNABLE) return;
  // Moves t to the tail of its own queue: A, B, C becomes B, C, A when A is requeued.
  RunQueueRemove(t);
  RunQueueAppend(t);
}

namespace {

void ChangePriority(_nbrk_thread* t, uint8_t priority) {
  if (t->base_priority == priority) return;
  const bool enabled = _nbrk_arch_interrupts_save();
  t->base_priority = priority;
  // The base is not simply copied: a lock waiter of higher priority can keep the effective value
  // above it.
  _nbrk_thread_update_priority(t);
  _nbrk_arch_interrupts_restore(enabled);
  _nbrk_thread_reschedule();
}

_nbrk_thread* Resolve(nbrk_thread_t thread) {
  // A null handle stands for the calling thread.
  _nbrk_thread* t = thread == nullptr ? _nbrk_current_thread : thread;
  NBRK_ASSERT(t != NBRK_THREAD_INIT_THREAD);
  return t;
}

nbrk_status_t SetState(_nbrk_thread* thread, uint64_t state) {
  if (state > NBRK_THRSTATE_WAITING) return NBRK_ST_BAD_ARGUMENT;
  const bool enabled = _nbrk_arch_interrupts_save();
  // ENDED is final: the record already belongs to the terminator.
  if (thread->rt_state == NBRK_THRSTATE_ENDED) {
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_BAD_ARGUMENT;
  }
  if (thread->rt_state == state) {
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_OK;
  }
  bool reschedule = false;
  switch (state) {
    case NBRK_THRSTATE_RUNNABLE:
      // A thread blocked on a lock or semaphores is released only by them.
      if (thread->rt_state == NBRK_THRSTATE_SEMAPHORE || thread->rt_state == NBRK_THRSTATE_LOCK) {
        _nbrk_arch_interrupts_restore(enabled);
        return NBRK_ST_BAD_ARGUMENT;
      }
      thread->rt_wait_obj = nullptr;
      reschedule = MakeRunnable(thread);
      break;
    case NBRK_THRSTATE_SUSPENDED:
      NBRK_ASSERT(NBRK_THRSTATE_RUNNABLE == thread->rt_state);
      Block(thread, NBRK_THRSTATE_SUSPENDED, nullptr);
      // Suspending another thread leaves the current one running, so no switch is needed.
      reschedule = thread == _nbrk_current_thread;
      break;
    case NBRK_THRSTATE_WAITING:
      NBRK_ASSERT(thread == _nbrk_current_thread);
      // Waiting takes two calls: the thread names its object through the wait-object attribute,
      // then asks for WAITING. A wake-up between them clears the object, and the thread goes on
      // without blocking.
      if (thread->rt_wait_obj != nullptr) {
        Block(thread, NBRK_THRSTATE_WAITING, thread->rt_wait_obj);
        reschedule = true;
      }
      break;
  }
  if (reschedule)
    _nbrk_thread_reschedule_masked(enabled);
  else
    _nbrk_arch_interrupts_restore(enabled);
  return NBRK_ST_OK;
}

}  // namespace

void _nbrk_thread_set_priority(nbrk_thread_t thread, uint8_t priority) { ChangePriority(Resolve(thread), priority); }

nbrk_status_t NBRK_thread_set_attribute(nbrk_thread_t thread, uint32_t attribute, uint64_t value) {
  _nbrk_thread* t = Resolve(thread);
  // A suspend or a resume is the common call (a switch each): no table.
  if (attribute == NBRK_THREAD_ATTR_STATE) return SetState(t, value);
  switch (attribute) {
    case NBRK_THREAD_ATTR_PRIORITY:
      if (value < 1 || value > 62) return NBRK_ST_BAD_ARGUMENT;
      ChangePriority(t, static_cast<uint8_t>(value));
      return NBRK_ST_OK;
    // Only names the object; the thread blocks when it later sets its state to WAITING.
    case NBRK_THREAD_ATTR_WAIT_OBJECT: t->rt_wait_obj = reinterpret_cast<void*>(value); return NBRK_ST_OK;
    case NBRK_THREAD_ATTR_MODE:
      if (value != 1 && value != 2) return NBRK_ST_BAD_ARGUMENT;
      t->mode = static_cast<uint8_t>(value);
      return NBRK_ST_OK;
    case NBRK_THREAD_ATTR_USER_VALUE:
      if (value == 0) return NBRK_ST_BAD_ARGUMENT;
      // The value is an address, from which the whole user value is copied.
      memcpy(t->user_value, reinterpret_cast<const void*>(value), sizeof t->user_value);
      return NBRK_ST_OK;
    case NBRK_THREAD_ATTR_FPU:
      NBRK_ASSERT(t == _nbrk_current_thread);
      if (value > 1) return NBRK_ST_BAD_ARGUMENT;
      t->flags = value == 1 ? (t->flags | NBRK_THREAD_FLAG_FPU) : (t->flags & ~NBRK_THREAD_FLAG_FPU);
      return NBRK_ST_OK;
    default: return NBRK_ST_BAD_ARGUMENT;
  }
}

// Most attributes are written as 8 bytes whatever their natural width, so out needs room for them;
// the user value writes its own size. An unknown attribute leaves out untouched.
void NBRK_thread_get_attribute(nbrk_thread_t thread, uint32_t attribute, void* out) {
  _nbrk_thread* t = Resolve(thread);
  uint64_t value;
  switch (attribute) {
    case NBRK_THREAD_ATTR_HANDLE: value = reinterpret_cast<uintptr_t>(t); break;
    case NBRK_THREAD_ATTR_STACK_SIZE: value = t->stack_size; break;
    case NBRK_THREAD_ATTR_STACK_USED: value = _nbrk_stack_watermark_used(t->stack_base, t->stack_size); break;
    // The base priority as set, without any raise from lock waiters; the effective one is a
    // separate attribute.
    case NBRK_THREAD_ATTR_PRIORITY: value = t->base_priority; break;
    case NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY: value = t->priority; break;
    case NBRK_THREAD_ATTR_STATE: value = t->rt_state; break;
    case NBRK_THREAD_ATTR_WAIT_OBJECT: value = reinterpret_cast<uintptr_t>(t->rt_wait_obj); break;
    case NBRK_THREAD_ATTR_NAME: value = reinterpret_cast<uintptr_t>(t->name); break;
    case NBRK_THREAD_ATTR_MODE: value = t->mode; break;
    case NBRK_THREAD_ATTR_USER_VALUE: memcpy(out, t->user_value, sizeof t->user_value); return;
    case NBRK_THREAD_ATTR_FPU: value = (t->flags & NBRK_THREAD_FLAG_FPU) != 0 ? 1 : 0; break;
    case NBRK_THREAD_ATTR_SEMAPHORE_BLOCKED: value = t->rt_state == NBRK_THRSTATE_SEMAPHORE ? 1 : 0; break;
    default: return;
  }
  memcpy(out, &value, sizeof value);
}

// ---- Thread list -----------------------------------------------------------------

nbrk_thread_t _nbrk_thread_for_id(uint32_t id) {
  // The caller must own the list lock or have interrupts masked, or the slot could change under
  // the lookup. An unused id gives null.
  const bool owned = NBRK_lock_owner(&_nbrk_thread_list_lock) == _nbrk_current_thread;
  NBRK_ASSERT(owned || !_nbrk_arch_interrupts_enabled());
  return id < _nbrk_thread_list_size ? _nbrk_thread_list[id] : nullptr;
}

nbrk_status_t _nbrk_thread_list_lock_acquire() { return NBRK_lock_lock(&_nbrk_thread_list_lock); }

// ---- Ending threads -----------------------------------------------------------
//
// An ended thread leaves the run queue and waits, in state ENDED, on the
// terminator's list (linked through its queue link, which no queue uses
// then). The terminator takes each off the thread list and frees it: a
// thread cannot free the stack and context it runs on.

namespace {
_nbrk_thread* g_ended;
nbrk_semaphore g_ended_sem;
_nbrk_thread* g_terminator;
uint64_t g_terminated;

void Reap(_nbrk_thread* t) {
  const nbrk_status_t list_status = _nbrk_thread_list_lock_acquire();
  // Frees the id for reuse, but only if the slot still holds this thread.
  if (t->id < _nbrk_thread_list_size && _nbrk_thread_list[t->id] == t) _nbrk_thread_list[t->id] = nullptr;
  _nbrk_thread_list_lock_release(list_status);
  // Must come before FreeThread, which frees the context's memory.
  _nbrk_arch_context_release(t->context);
  FreeThread(t);
  ++g_terminated;
}

void TerminatorMain(void*) {
  for (;;) {
    NBRK_semaphore_wait(&g_ended_sem);
    // The semaphore holds at most one pending signal, so several endings may arrive as one
    // wake-up; the list is emptied before waiting again.
    for (;;) {
      const bool enabled = _nbrk_arch_interrupts_save();
      _nbrk_thread* t = g_ended;
      if (t != nullptr) g_ended = t->next;
      _nbrk_arch_interrupts_restore(enabled);
      if (t == nullptr) break;
      // Runs unmasked, since it takes the list lock and frees memory.
      Reap(t);
    }
  }
}
}  // namespace

nbrk_status_t _nbrk_thread_terminator_start(uint8_t priority, uint64_t stack_size) {
  if (g_terminator != nullptr) return NBRK_ST_ALREADY;
  const nbrk_status_t status = NBRK_semaphore_init(&g_ended_sem);
  if (status != NBRK_ST_OK) return status;
  // The stack comes from the heap. stack_size must be a nonzero multiple of 16, since 0 would ask
  // for a boot thread.
  g_terminator = NBRK_thread_create("Terminator", &TerminatorMain, nullptr, nullptr, stack_size, priority);
  if (g_terminator == nullptr) {
    NBRK_semaphore_uninit(&g_ended_sem);
    return NBRK_ST_NO_MEMORY;
  }
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_thread_terminate(nbrk_thread_t thread) {
  _nbrk_thread* t = thread == nullptr ? _nbrk_current_thread : thread;
  // The terminator cannot end itself, as no other thread would free it.
  if (IsSentinel(t) || t == nullptr || t == g_terminator) return NBRK_ST_BAD_ARGUMENT;
  if (g_terminator == nullptr) {
    const nbrk_status_t status = _nbrk_thread_terminator_start(62, 1024);
    if (status != NBRK_ST_OK) return status;
  }
  const bool enabled = _nbrk_arch_interrupts_save();
  // A thread waiting on a lock, a semaphore or an object is still linked to it or recorded there,
  // so it is refused as busy.
  if (t->rt_state != NBRK_THRSTATE_RUNNABLE && t->rt_state != NBRK_THRSTATE_SUSPENDED) {
    _nbrk_arch_interrupts_restore(enabled);
    return t->rt_state == NBRK_THRSTATE_ENDED ? NBRK_ST_BAD_ARGUMENT : NBRK_ST_BUSY;
  }
  _nbrk_thread_block(t, NBRK_THRSTATE_ENDED, nullptr);
  // Blocking has taken t out of the run queue, which leaves its next link free for this list.
  t->next = g_ended;
  g_ended = t;
  const bool self = t == _nbrk_current_thread;
  _nbrk_arch_interrupts_restore(enabled);
  NBRK_semaphore_signal(&g_ended_sem);
  if (self) {
    // Gives up the CPU for good if the signal has not already switched away: an ended thread is in
    // no run queue, so the pick cannot choose it again.
    _nbrk_thread_reschedule();
    NBRK_ASSERT(!"an ended thread ran");
  }
  return NBRK_ST_OK;
}

uint64_t _nbrk_thread_terminated_count() { return g_terminated; }

nbrk_status_t _nbrk_thread_list_reserve(uint32_t count) {
  const nbrk_status_t list_status = _nbrk_thread_list_lock_acquire();
  // Growing ahead of time lets later creations find a slot without allocating a larger list.
  const bool grown = ListGrow(count);
  _nbrk_thread_list_lock_release(list_status);
  return grown ? NBRK_ST_OK : NBRK_ST_NO_MEMORY;
}

void _nbrk_thread_list_lock_release(nbrk_status_t status) {
  if (status == NBRK_ST_OK) NBRK_lock_unlock(&_nbrk_thread_list_lock);
}

// Blocked-list access for the lock code (thread_mutex.cc).
nbrk_thread_queue* _nbrk_thread_blocked_queue() { return &_nbrk_thread_blocked_list; }

void _nbrk_thread_reset() {
  g_ended = nullptr;
  g_ended_sem = 0;
  g_terminator = nullptr;
  g_terminated = 0;
  _nbrk_current_thread = NBRK_THREAD_INIT_THREAD;
  _nbrk_thread_runnable_bitmap = 0;
  _nbrk_thread_runnable_num = 0;
  // The old list is dropped without being freed; the heap has a reset of its own.
  _nbrk_thread_list = nullptr;
  _nbrk_thread_list_size = 0;
  _nbrk_switch_requested = 0;
  _nbrk_idle = 0;
  // Cleared first, because InitLists does nothing while the flag is set.
  _nbrk_thread_runnable_list_initialized = false;
  InitLists();
  _nbrk_thread_list_lock = 0;
  _nbrk_scheduler_hold = 0;
  _nbrk_deferred_reschedule = 0;
  _nbrk_thread_section_registered = 0;
  _nbrk_scheduler_quantum = 0;
  _nbrk_quantum_timer = nbrk_timer_call{};
}
