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
uint32_t _nbrk_tracekit_transition_context(uint32_t context);
// Where an exception that interrupted `interrupted` returns to: the handler
// it interrupted, else the current thread, or idle when that thread has
// nothing to run.
uint32_t _nbrk_tracekit_return_context(uint32_t interrupted);

// Interrupts were masked (were_enabled: they had been enabled before) or
// are about to be unmasked (will_enable): the current capsule's
// interrupts-off time starts or ends.
void _nbrk_tracekit_interrupt_timing_start(bool were_enabled);
void _nbrk_tracekit_interrupt_timing_stop(bool will_enable);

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
nbrk_time_capsule* _nbrk_tracekit_capsule(uint32_t context);
// What a mini-capsule has counted, its running interval included, in
// ticks or in microseconds. Stops the image when its FIQ time exceeds it.
uint64_t _nbrk_tracekit_elapsed_ticks(const nbrk_minicapsule* capsule);
uint64_t _nbrk_tracekit_elapsed_us(const nbrk_minicapsule* capsule);

// Forgets every context's time (cold start).
void _nbrk_tracekit_reset();
