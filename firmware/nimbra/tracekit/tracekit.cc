// The trace kit: time capsules per context, the transitions between
// contexts, interrupts-off timing and the trace vector buffer.
#include "nimbra/tracekit.h"

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

// Keeps timing and event state in one global record. FIQ transitions start and stop capsules there
// and charge the time to what they interrupted, while vector events gather in a fixed buffer that
// is handed on in batches. Elapsed-time readers work on a copy, so a running capsule is left
// unchanged.
#define NBRK_ASSERT_FILE "tracekit.c"

_nbrk_tracekit_state _nbrk_tracekit;

namespace {

using namespace nbrk_tracekit_detail;

_nbrk_tracekit_state& g = _nbrk_tracekit;

void LeaveFiq(uint64_t now) {
  // Taken before Stop gets the capsule. The span is charged below only to capsules of the current
  // context that have a start.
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

// An FIQ only marks itself and runs its own capsule; leaving it gives its
// time to the capsule it interrupted.
uint32_t _nbrk_tracekit_transition_fiq(uint32_t context) {
  const uint64_t now = Now();
  if (context == NBRK_TRACEKIT_FIQ) {
    // A repeated FIQ entry keeps the first start time.
    if (!g.in_fiq) {
      g.in_fiq = true;
      Start(&g.fiq.running, now);
    }
    return g.context;
  }
  LeaveFiq(now);
  return NBRK_TRACEKIT_FIQ;
}

void _nbrk_tracekit_add_trace_vector_event(uint32_t interrupt) {
  if (NoThreadYet()) return;
  g.vectors[g.vector_count++] = {Now(), interrupt, _nbrk_current_thread->id};
  if (g.vector_count < NBRK_TRACEKIT_VECTOR_EVENTS) return;
  // With no consumer set, a full batch is dropped and the buffer fills again from zero.
  if (g.consumer != nullptr) g.consumer(g.vectors, g.vector_count);
  g.vector_count = 0;
}

void _nbrk_tracekit_set_trace_vector_consumer(nbrk_trace_vector_consumer_fn consumer) { g.consumer = consumer; }

uint64_t _nbrk_tracekit_elapsed_ticks(const nbrk_minicapsule* capsule) {
  // Interrupts stay off so start and elapsed are copied as a pair. With elapsed 100, start 500 and
  // a clock of 530, the copy reads 130.
  const bool enabled = _nbrk_arch_interrupts_save();
  nbrk_minicapsule snapshot = *capsule;
  if (snapshot.start != 0) snapshot.elapsed += Now() - snapshot.start;
  _nbrk_arch_interrupts_restore(enabled);
  const nbrk_minicapsule* minicapsule = &snapshot;
  // FIQ time is part of elapsed, and the result still includes it.
  NBRK_ASSERT(minicapsule->elapsed >= minicapsule->elapsed_fiq);
  return minicapsule->elapsed;
}

uint64_t _nbrk_tracekit_elapsed_us(const nbrk_minicapsule* capsule) {
  return _nbrk_timebase_ticks_to_time(&_nbrk_timebase, _nbrk_tracekit_elapsed_ticks(capsule));
}

void _nbrk_tracekit_reset() { _nbrk_tracekit = _nbrk_tracekit_state{}; }
