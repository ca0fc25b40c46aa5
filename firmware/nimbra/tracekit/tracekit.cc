// The trace kit: time capsules per context, the transitions between
// contexts, interrupts-off timing and the trace vector buffer.
#include "nimbra/tracekit.h"

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

#define NBRK_ASSERT_FILE "tracekit.c"

namespace {

struct TraceKit {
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

TraceKit g;

bool NoThreadYet() { return _nbrk_current_thread == NBRK_THREAD_INIT_THREAD; }

// The counter, moved up by one so that a start of 0 can mean "not running".
uint64_t Now() { return _nbrk_arch_read_cntpct() + 1; }

void Start(nbrk_minicapsule* m, uint64_t now) {
  m->start = now;
  ++m->entries;
}

void Stop(nbrk_minicapsule* m, uint64_t now) {
  if (m->start == 0) return;
  m->elapsed += now - m->start;
  m->start = 0;
}

// While an FIQ runs, interrupt timing is the FIQ's own.
nbrk_time_capsule* Active() { return g.in_fiq ? &g.fiq : g.current; }

void LeaveFiq(uint64_t now) {
  const uint64_t fiq = now - g.fiq.running.start;
  Stop(&g.fiq.running, now);
  Stop(&g.fiq.interrupts_off, now);
  g.in_fiq = false;
  if (g.current == nullptr) return;
  if (g.current->running.start != 0) g.current->running.elapsed_fiq += fiq;
  if (g.current->interrupts_off.start != 0) g.current->interrupts_off.elapsed_fiq += fiq;
}

}  // namespace

nbrk_time_capsule* _nbrk_tracekit_thread_init() {
  return static_cast<nbrk_time_capsule*>(NBRK_calloc(1, sizeof(nbrk_time_capsule)));
}

nbrk_time_capsule* _nbrk_tracekit_capsule(uint32_t context) {
  switch (context) {
    case NBRK_TRACEKIT_THREAD: return NoThreadYet() ? nullptr : _nbrk_current_thread->time_capsule;
    case NBRK_TRACEKIT_EXCEPTION: return &g.exception;
    case NBRK_TRACEKIT_IRQ: return &g.irq;
    case NBRK_TRACEKIT_FIQ: return &g.fiq;
    case NBRK_TRACEKIT_IDLE: return &g.idle;
    default: return nullptr;
  }
}

uint32_t _nbrk_tracekit_transition_context(uint32_t context) {
  if (NoThreadYet()) return context;
  const uint64_t now = Now();
  if (context == NBRK_TRACEKIT_FIQ) {
    if (!g.in_fiq) {
      g.in_fiq = true;
      Start(&g.fiq.running, now);
    }
    return g.context;
  }
  if (g.in_fiq) {
    LeaveFiq(now);
    return NBRK_TRACEKIT_FIQ;
  }
  const uint32_t left = g.context;
  nbrk_time_capsule* next = _nbrk_tracekit_capsule(context);
  if (next == nullptr || next == g.current) return left;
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

uint32_t _nbrk_tracekit_return_context(uint32_t interrupted) {
  if (interrupted != NBRK_TRACEKIT_THREAD && interrupted != NBRK_TRACEKIT_IDLE) return interrupted;
  if (NoThreadYet()) return NBRK_TRACEKIT_THREAD;
  return _nbrk_current_thread->rt_state == NBRK_THRSTATE_RUNNABLE ? NBRK_TRACEKIT_THREAD : NBRK_TRACEKIT_IDLE;
}

void _nbrk_tracekit_interrupt_timing_start(bool were_enabled) {
  if (!were_enabled || NoThreadYet()) return;
  nbrk_time_capsule* c = Active();
  if (c != nullptr) Start(&c->interrupts_off, Now());
}

void _nbrk_tracekit_interrupt_timing_stop(bool will_enable) {
  if (!will_enable || NoThreadYet()) return;
  nbrk_time_capsule* c = Active();
  if (c != nullptr) Stop(&c->interrupts_off, Now());
}

void _nbrk_tracekit_add_trace_vector_event(uint32_t interrupt) {
  if (NoThreadYet()) return;
  g.vectors[g.vector_count++] = {Now(), interrupt, _nbrk_current_thread->id};
  if (g.vector_count < NBRK_TRACEKIT_VECTOR_EVENTS) return;
  if (g.consumer != nullptr) g.consumer(g.vectors, g.vector_count);
  g.vector_count = 0;
}

void _nbrk_tracekit_set_trace_vector_consumer(nbrk_trace_vector_consumer_fn consumer) { g.consumer = consumer; }

uint64_t _nbrk_tracekit_elapsed_ticks(const nbrk_minicapsule* capsule) {
  const bool enabled = _nbrk_arch_interrupts_save();
  nbrk_minicapsule snapshot = *capsule;
  if (snapshot.start != 0) snapshot.elapsed += Now() - snapshot.start;
  _nbrk_arch_interrupts_restore(enabled);
  const nbrk_minicapsule* minicapsule = &snapshot;
  NBRK_ASSERT(minicapsule->elapsed >= minicapsule->elapsed_fiq);
  return minicapsule->elapsed;
}

uint64_t _nbrk_tracekit_elapsed_us(const nbrk_minicapsule* capsule) {
  return _nbrk_timebase_ticks_to_time(&_nbrk_timebase, _nbrk_tracekit_elapsed_ticks(capsule));
}

void _nbrk_tracekit_reset() { g = TraceKit{}; }
