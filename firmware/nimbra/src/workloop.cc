// Work loops: event sources run one at a time on the loop's thread, inside
// its gate.
#include "nimbra/workloop.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/timebase.h"

// Runs event sources on a loop's thread: a signal marks a source pending and raises its owner's
// wake semaphore, a pass waits on that semaphore, and scans then call the pending actions with the
// gate held. Code on other threads that enters the gate therefore never overlaps an action. A loop
// must be initialised before it is run or given sources. A queue source puts a ring of fixed-size
// messages in front of this same path.
#define NBRK_ASSERT_FILE "workloop.c"

namespace {

nbrk_once g_key_once;
uint32_t g_key;

void CreateKey() { _nbrk_tls_key_create(&g_key); }

// One scan over the sources; true when another is needed.
bool Scan(nbrk_workloop* loop) {
  bool again = false;
  nbrk_event_source* s = loop->sources;
  while (s != nullptr) {
    if (!s->enabled || !s->pending) {
      s = s->next;
      continue;
    }
    loop->current = s;
    // Cleared before the action, so that a signal raised while it runs is kept and leads to
    // another run.
    s->pending = 0;
    if (s->stats != nullptr) s->stats->last_start = NBRK_timebase_get_time();
    const uint32_t result = s->action(s->argument);
    if (s->stats != nullptr) {
      s->stats->last_end = NBRK_timebase_get_time();
      s->stats->total_time += s->stats->last_end - s->stats->last_start;
      ++s->stats->run_count;
    }
    loop->current = nullptr;
    // A nonzero result asks for another run. An ordered loop restarts at the head after each
    // action, so the source can run again within this scan, ahead of lower priorities; otherwise
    // it waits for the next scan.
    if (result != 0) {
      s->pending = 1;
      again = true;
    }
    // After a move, s->next no longer leads through this loop's list, so the caller has to start a
    // new scan from the head.
    if (s->owner != loop) return true;  // moved during its action
    // Ordered loops serve higher priorities first, every time.
    s = loop->ordered ? loop->sources : s->next;
  }
  return again;
}

void Pass(nbrk_workloop* loop) {
  int nesting = 0;
  // A caller that already holds the gate gives it up entirely for the wait, or no other thread
  // could enter it meanwhile. A nesting of 2 is saved, set to 0 and put back to 2 afterwards, so
  // the caller's own exits still balance.
  if (NBRK_lock_owner(&loop->gate) == NBRK_thread_current()) {
    nesting = loop->gate_nesting;
    loop->gate_nesting = 0;
    NBRK_lock_unlock(&loop->gate);
  }
  NBRK_semaphore_wait(&loop->wake);
  if (nesting != 0) {
    NBRK_lock_lock(&loop->gate);
    loop->gate_nesting = nesting;
  }
  NBRK_workloop_enter_gate(loop);
  loop->running = 1;
  // Takes up a signal that came after the wait: its source is already pending, so the scan finds
  // it. Signals given during the scan wake the next pass.
  NBRK_semaphore_try(&loop->wake);
  while (Scan(loop)) {
  }
  loop->running = 0;
  NBRK_workloop_exit_gate(loop);
}

void WorkloopThread(void* argument) { NBRK_workloop_run(static_cast<nbrk_workloop*>(argument), false); }

}  // namespace

nbrk_status_t NBRK_workloop_init(nbrk_workloop* loop, const char* name, void* stack, uint64_t stack_size,
                                 uint8_t priority) {
  *loop = nbrk_workloop{};
  NBRK_lock_init(&loop->gate);
  const nbrk_status_t status = NBRK_semaphore_init(&loop->wake);
  if (status != NBRK_ST_OK) return status;
  loop->keep_running = 1;
  // Without a stack the calling thread is adopted, and it must call NBRK_workloop_run itself.
  if (stack_size == 0) {
    loop->thread = NBRK_thread_current();
    return NBRK_ST_OK;
  }
  loop->thread = NBRK_thread_create(name, &WorkloopThread, loop, stack, stack_size, priority);
  return loop->thread != nullptr ? NBRK_ST_OK : NBRK_ST_ABSENT;
}

// Even a single pass blocks until a signal comes, and keep_running is read only between passes.
void NBRK_workloop_run(nbrk_workloop* loop, bool once) {
  _nbrk_once_run(&g_key_once, &CreateKey);
  _nbrk_tls_set(g_key, reinterpret_cast<uintptr_t>(loop));
  do {
    Pass(loop);
  } while (!once && loop->keep_running);
}

nbrk_workloop* NBRK_workloop_current() {
  if (!g_key_once.called) return nullptr;
  return reinterpret_cast<nbrk_workloop*>(_nbrk_tls_get(g_key));
}

void NBRK_event_source_init(nbrk_event_source* source, uint32_t (*action)(void*), void* argument) {
  *source = nbrk_event_source{};
  source->enabled = 1;
  source->priority = NBRK_EVENT_SOURCE_DEFAULT_PRIORITY;
  source->action = action;
  source->argument = argument;
}

nbrk_status_t NBRK_workloop_add_event_source(nbrk_workloop* loop, nbrk_event_source* source) {
  NBRK_workloop_enter_gate(loop);
  if (source->owner != nullptr) {
    NBRK_workloop_exit_gate(loop);
    return NBRK_ST_ALREADY_ADDED;
  }
  source->owner = loop;
  // Until the first other priority arrives, all sources have the default one, so the list is
  // already sorted when the loop becomes ordered. Equal priorities keep the order in which they
  // were added.
  if (source->priority != NBRK_EVENT_SOURCE_DEFAULT_PRIORITY) loop->ordered = 1;
  nbrk_event_source** link = &loop->sources;
  if (loop->ordered) {
    while (*link != nullptr && (*link)->priority >= source->priority) link = &(*link)->next;
  } else {
    while (*link != nullptr) link = &(*link)->next;
  }
  source->next = *link;
  *link = source;
  // A signal given before the source had an owner only set its flag, so the wake-up is made good
  // here.
  if (source->pending && source->enabled) NBRK_semaphore_signal(&loop->wake);
  NBRK_workloop_exit_gate(loop);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_workloop_signal_event_source(nbrk_event_source* source) {
  if (!source->enabled) return NBRK_ST_NOT_READY;
  // Set before the semaphore is raised, so the woken loop finds it.
  source->pending = 1;
  if (source->owner != nullptr) NBRK_semaphore_signal(&source->owner->wake);
  return NBRK_ST_OK;
}

void NBRK_workloop_enter_gate(nbrk_workloop* loop) {
  const nbrk_status_t status = NBRK_lock_lock(&loop->gate);
  NBRK_ASSERT(status == NBRK_ST_OK || status == NBRK_ST_ALREADY_OWNED);
  ++loop->gate_nesting;
}

void NBRK_workloop_exit_gate(nbrk_workloop* loop) {
  if (--loop->gate_nesting == 0) NBRK_lock_unlock(&loop->gate);
}

uint64_t NBRK_workloop_run_gated(nbrk_workloop* loop, uint64_t (*function)(void*), void* argument) {
  NBRK_workloop_enter_gate(loop);
  const uint64_t result = function(argument);
  NBRK_workloop_exit_gate(loop);
  return result;
}

namespace {

// The queue source's action: one message per run, again while more wait.
uint32_t ServeQueue(void* argument) {
  auto* q = static_cast<nbrk_workloop_queue_source*>(argument);
  uint8_t message[NBRK_QUEUE_SOURCE_MESSAGE];
  const bool enabled = _nbrk_arch_interrupts_save();
  if (q->count == 0) {
    _nbrk_arch_interrupts_restore(enabled);
    return 0;
  }
  // Copied out so that the handler runs with interrupts restored while a post may reuse the slot.
  memcpy(message, q->messages[q->head], sizeof message);
  q->head = (q->head + 1) % NBRK_QUEUE_SOURCE_DEPTH;
  const uint32_t left = --q->count;
  _nbrk_arch_interrupts_restore(enabled);
  q->handler(q->argument, message);
  // Three waiting messages give 1, 1, then 0. One posted during the handler is not in this count,
  // but its post signals the source again.
  return left != 0 ? 1 : 0;
}

}  // namespace

void NBRK_workloop_queue_source_init(nbrk_workloop_queue_source* queue,
                                     void (*handler)(void* argument, const void* message), void* argument) {
  *queue = nbrk_workloop_queue_source{};
  NBRK_event_source_init(&queue->source, &ServeQueue, queue);
  queue->handler = handler;
  queue->argument = argument;
}

nbrk_status_t NBRK_workloop_queue_source_post(nbrk_workloop_queue_source* queue, const void* message) {
  const bool enabled = _nbrk_arch_interrupts_save();
  if (queue->count == NBRK_QUEUE_SOURCE_DEPTH) {
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_FULL;
  }
  // The first free slot, wrapping: with a depth of 4, head 3 and count 2 give slot 1. The caller's
  // message must hold NBRK_QUEUE_SOURCE_MESSAGE bytes.
  memcpy(queue->messages[(queue->head + queue->count) % NBRK_QUEUE_SOURCE_DEPTH], message, NBRK_QUEUE_SOURCE_MESSAGE);
  ++queue->count;
  _nbrk_arch_interrupts_restore(enabled);
  return NBRK_workloop_signal_event_source(&queue->source);
}

// Makes the next run create a new key; until then NBRK_workloop_current returns null.
void _nbrk_workloop_reset() {
  g_key_once = nbrk_once{};
  g_key = 0;
}
