// The trace kit: per-context time accounting.
//
// Every context the processor runs in has a 64-byte time capsule: each
// thread (made when the thread is created, freed with it), the exception
// context (supervisor calls and synchronous exceptions), the IRQ context,
// the FIQ context and idle (nothing to run). A capsule holds two
// mini-capsules, one for the time the context ran and one for the time it
// ran with interrupts masked. Times are time-base ticks; a report converts
// them to microseconds.
//
// The kernel calls the transitions on exception entry and exit, and the
// interrupt timing where interrupts are masked and unmasked; all of it runs
// with interrupts masked, and nothing is counted before the first thread
// exists.
#pragma once

#include <cstdint>

#include "nimbra/arch.h"
#include "nimbra/thread.h"

enum : uint32_t {
  NBRK_TRACEKIT_THREAD = 1,
  NBRK_TRACEKIT_EXCEPTION = 2,
  NBRK_TRACEKIT_IRQ = 3,
  NBRK_TRACEKIT_FIQ = 4,
  NBRK_TRACEKIT_IDLE = 5,
};

struct nbrk_minicapsule {
  uint64_t start;        // counter when it started, 0 when not running
  uint64_t elapsed;      // ticks of the intervals that ended
  uint64_t elapsed_fiq;  // ticks of FIQs taken while it ran
  uint64_t entries;      // intervals started
};

struct nbrk_time_capsule {
  nbrk_minicapsule running;
  nbrk_minicapsule interrupts_off;
};
static_assert(sizeof(nbrk_time_capsule) == 64);

// A zeroed capsule for a new thread (null when the heap has no room).
nbrk_time_capsule* _nbrk_tracekit_thread_init();

// The processor enters `context` (NBRK_TRACEKIT_THREAD: the current
// thread's). An FIQ only marks itself and runs its own capsule; leaving it
// (any other context) adds its time to the FIQ counters of the capsule it
// interrupted. Otherwise the current capsule stops, the new one starts
// (counting an entry) and takes the interrupts-off time over when that is
// running. Returns the context left, for the exception's way back.
inline uint32_t _nbrk_tracekit_transition_context(uint32_t context);
// Where an exception that interrupted `interrupted` returns to: the handler
// it interrupted, else the current thread, or idle when that thread has
// nothing to run.
inline uint32_t _nbrk_tracekit_return_context(uint32_t interrupted);

// Interrupts were masked (were_enabled: they had been enabled before) or
// are about to be unmasked (will_enable): the current capsule's
// interrupts-off time starts or ends.
inline void _nbrk_tracekit_interrupt_timing_start(bool were_enabled);
inline void _nbrk_tracekit_interrupt_timing_stop(bool will_enable);

// An interrupt taken: appended to the trace vector buffer, which goes to
// the registered consumer (if any) whenever it fills, then starts over.
inline constexpr uint32_t NBRK_TRACEKIT_VECTOR_EVENTS = 64;
struct nbrk_trace_vector_event {
  uint64_t time;       // counter
  uint32_t interrupt;  // the controller's number
  uint32_t thread;     // id of the thread it interrupted
};
using nbrk_trace_vector_consumer_fn = void (*)(const nbrk_trace_vector_event* events, uint32_t count);
void _nbrk_tracekit_add_trace_vector_event(uint32_t interrupt);
void _nbrk_tracekit_set_trace_vector_consumer(nbrk_trace_vector_consumer_fn consumer);

// The capsule of a context (NBRK_TRACEKIT_THREAD: the current thread's).
inline nbrk_time_capsule* _nbrk_tracekit_capsule(uint32_t context);
// What a mini-capsule has counted, its running interval included, in
// ticks or in microseconds. Stops the image when its FIQ time exceeds it.
uint64_t _nbrk_tracekit_elapsed_ticks(const nbrk_minicapsule* capsule);
uint64_t _nbrk_tracekit_elapsed_us(const nbrk_minicapsule* capsule);

// Forgets every context's time (cold start).
void _nbrk_tracekit_reset();

// ---- The hot paths, inline ---------------------------------------------------
//
// The kernel runs the transitions and the interrupt timing on every masking
// and every switch, so they are defined here, over the trace kit's state
// (defined in tracekit.cc); what only an FIQ does stays out of line.

struct _nbrk_tracekit_state {
  nbrk_time_capsule exception;
  nbrk_time_capsule irq;
  nbrk_time_capsule fiq;
  nbrk_time_capsule idle;
  nbrk_time_capsule* current;  // null until the first thread runs
  uint32_t context;
  bool in_fiq;
  nbrk_trace_vector_event vectors[NBRK_TRACEKIT_VECTOR_EVENTS];
  uint32_t vector_count;
  nbrk_trace_vector_consumer_fn consumer;
};
extern _nbrk_tracekit_state _nbrk_tracekit;

// A transition while an FIQ runs or into one.
uint32_t _nbrk_tracekit_transition_fiq(uint32_t context);

namespace nbrk_tracekit_detail {

inline bool NoThreadYet() { return _nbrk_current_thread == NBRK_THREAD_INIT_THREAD; }

// The counter, moved up by one so that a start of 0 can mean "not running".
inline uint64_t Now() { return _nbrk_arch_read_cntpct() + 1; }

inline void Start(nbrk_minicapsule* m, uint64_t now) {
  m->start = now;
  ++m->entries;
}

inline void Stop(nbrk_minicapsule* m, uint64_t now) {
  if (m->start == 0) return;
  m->elapsed += now - m->start;
  m->start = 0;
}

// While an FIQ runs, interrupt timing is the FIQ's own.
inline nbrk_time_capsule* Active() { return _nbrk_tracekit.in_fiq ? &_nbrk_tracekit.fiq : _nbrk_tracekit.current; }

}  // namespace nbrk_tracekit_detail

inline nbrk_time_capsule* _nbrk_tracekit_capsule(uint32_t context) {
  switch (context) {
    case NBRK_TRACEKIT_THREAD:
      return nbrk_tracekit_detail::NoThreadYet() ? nullptr : _nbrk_current_thread->time_capsule;
    case NBRK_TRACEKIT_EXCEPTION: return &_nbrk_tracekit.exception;
    case NBRK_TRACEKIT_IRQ: return &_nbrk_tracekit.irq;
    case NBRK_TRACEKIT_FIQ: return &_nbrk_tracekit.fiq;
    case NBRK_TRACEKIT_IDLE: return &_nbrk_tracekit.idle;
    default: return nullptr;
  }
}

inline uint32_t _nbrk_tracekit_transition_context(uint32_t context) {
  using namespace nbrk_tracekit_detail;
  _nbrk_tracekit_state& g = _nbrk_tracekit;
  if (NoThreadYet()) return context;
  if (context == NBRK_TRACEKIT_FIQ || g.in_fiq) return _nbrk_tracekit_transition_fiq(context);
  const uint32_t left = g.context;
  nbrk_time_capsule* next = _nbrk_tracekit_capsule(context);
  if (next == nullptr || next == g.current) return left;
  const uint64_t now = Now();
  bool carry = false;
  if (g.current != nullptr) {
    Stop(&g.current->running, now);
    carry = g.current->interrupts_off.start != 0;
    Stop(&g.current->interrupts_off, now);
  }
  Start(&next->running, now);
  if (carry) next->interrupts_off.start = now;  // the same masked stretch, not a new one
  g.current = next;
  g.context = context;
  return left;
}

inline uint32_t _nbrk_tracekit_return_context(uint32_t interrupted) {
  if (interrupted != NBRK_TRACEKIT_THREAD && interrupted != NBRK_TRACEKIT_IDLE) return interrupted;
  if (nbrk_tracekit_detail::NoThreadYet()) return NBRK_TRACEKIT_THREAD;
  return _nbrk_current_thread->rt_state == NBRK_THRSTATE_RUNNABLE ? NBRK_TRACEKIT_THREAD : NBRK_TRACEKIT_IDLE;
}

// No capsule is active before the first thread runs (the state is reset
// with the thread list, and no FIQ is counted before then either), so the
// timing needs no test of its own for that.
inline void _nbrk_tracekit_interrupt_timing_start(bool were_enabled) {
  using namespace nbrk_tracekit_detail;
  if (!were_enabled) return;
  nbrk_time_capsule* c = Active();
  if (c != nullptr) Start(&c->interrupts_off, Now());
}

inline void _nbrk_tracekit_interrupt_timing_stop(bool will_enable) {
  using namespace nbrk_tracekit_detail;
  if (!will_enable) return;
  nbrk_time_capsule* c = Active();
  if (c != nullptr) Stop(&c->interrupts_off, Now());
}
