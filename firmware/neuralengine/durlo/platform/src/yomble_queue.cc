/*
 * Passes fixed-size items between threads in order, through a ring buffer the caller provides. The
 * plain calls take the lock and answer at once, while the waiting ones first sleep on a semaphore
 * and then check the ring again under the lock. Both kinds change the ring through AddLocked and
 * RemoveLocked, which also bring the items and space semaphores and the registered event
 * semaphores in line with the new state. A queue has to pass yombleQueueInit before its lock and
 * semaphores are used.
 */
#include "durlo/yomble_queue.h"

#include <cstring>

#include "nimbra/status.h"
#include "nimbra/timebase.h"

namespace {

void Signal(nbrk_semaphore* s) {
  if (s != nullptr) NBRK_semaphore_signal(s);
}

// Equal head and tail mean either empty or full; the full flag tells the two apart.
bool Holds(yombleQueue const* q) { return q->head != q->tail || q->full != 0; }

uint32_t Next(yombleQueue const* q, uint32_t index) { return index + 1 == q->depth ? 0 : index + 1; }

// The caller holds the lock and has checked that there is room, otherwise the oldest item would be
// overwritten.
void AddLocked(yombleQueue* q, void const* item) {
  memcpy(q->buffer + q->tail * q->itemSize, item, q->itemSize);
  q->tail = Next(q, q->tail);
  if (q->tail != q->head) {
    // A waiting adder used up the signal that woke it, so it is given again while room remains;
    // without this a second waiter could sleep beside a free slot.
    NBRK_semaphore_signal(&q->space);
    Signal(q->events[kYombleQueueSpaceAvailable]);
  } else {
    q->full = 1;
    // Withdraws a pending space signal now that no room is left. A single try is enough only if
    // repeated signals do not add up.
    NBRK_semaphore_try(&q->space);
    Signal(q->events[kYombleQueueBecameFull]);
  }
  NBRK_semaphore_signal(&q->items);
  Signal(q->events[kYombleQueueItemAvailable]);
}

// The caller holds the lock and the queue is not empty; item must have room for itemSize bytes.
void RemoveLocked(yombleQueue* q, void* item) {
  memcpy(item, q->buffer + q->head * q->itemSize, q->itemSize);
  q->head = Next(q, q->head);
  // Must be cleared before the test below, where equal indexes then mean empty.
  q->full = 0;
  if (q->head != q->tail) {
    NBRK_semaphore_signal(&q->items);
    Signal(q->events[kYombleQueueItemAvailable]);
  } else {
    NBRK_semaphore_try(&q->items);
    Signal(q->events[kYombleQueueBecameEmpty]);
  }
  NBRK_semaphore_signal(&q->space);
  Signal(q->events[kYombleQueueSpaceAvailable]);
}

// The kernel's semaphore time-outs count microseconds.
int64_t Microseconds(unsigned long ms) {
  constexpr unsigned long kMost = static_cast<unsigned long>(INT64_MAX) / 1000;
  return ms > kMost ? INT64_MAX : static_cast<int64_t>(ms * 1000);
}

// Waits on `sema` until `ready` holds under the lock (then returns with
// the lock taken); a waiter woken while another took what woke it waits
// again. With a time-out (`timeout` >= 0, microseconds) each wait gets
// what is left of it, and running out answers 0x8000000F.
template <typename Ready>
uint32_t WaitLocked(yombleQueue* q, nbrk_semaphore* sema, int64_t timeout, Ready ready) {
  uint64_t last = NBRK_timebase_get_time();
  for (;;) {
    const nbrk_status_t st = timeout < 0 ? NBRK_semaphore_wait(sema) : NBRK_semaphore_wait_timeout(sema, timeout);
    // Any failure returns here without the lock, so callers unlock only after OK.
    if (st != NBRK_ST_OK) return st == NBRK_ST_TIMEOUT ? NBRK_ST_TIMEOUT : st;
    NBRK_lock_lock(&q->lock);
    if (ready()) return NBRK_ST_OK;
    NBRK_lock_unlock(&q->lock);
    if (timeout >= 0) {
      const uint64_t now = NBRK_timebase_get_time();
      const uint64_t spent = now - last;
      last = now;
      // Only the time since the last round is taken off: with 6000 at the start and a vain wake-up
      // after 2000, 4000 remain. At 0 the next wait is a last poll.
      timeout = spent >= static_cast<uint64_t>(timeout) ? 0 : timeout - static_cast<int64_t>(spent);
    }
  }
}

bool Usable(yombleQueue const* q, void const* item) { return q != nullptr && q->buffer != nullptr && item != nullptr; }

uint32_t Enqueue(yombleQueue* q, void const* item, int64_t timeout) {
  if (!Usable(q, item)) return NBRK_ST_BAD_ARGUMENT;
  const uint32_t st = WaitLocked(q, &q->space, timeout, [q] { return q->full == 0; });
  if (st != NBRK_ST_OK) return st;
  AddLocked(q, item);
  NBRK_lock_unlock(&q->lock);
  return NBRK_ST_OK;
}

uint32_t Dequeue(yombleQueue* q, void* item, int64_t timeout) {
  if (!Usable(q, item)) return NBRK_ST_BAD_ARGUMENT;
  const uint32_t st = WaitLocked(q, &q->items, timeout, [q] { return Holds(q); });
  if (st != NBRK_ST_OK) return st;
  RemoveLocked(q, item);
  NBRK_lock_unlock(&q->lock);
  return NBRK_ST_OK;
}

}  // namespace

// The buffer stays the caller's and must hold depth * itemSize bytes, with the first count items
// already in place.
uint32_t yombleQueueInit(yombleQueue* q, uint64_t itemSize, uint32_t depth, void* buffer, uint32_t count) {
  if (q == nullptr || buffer == nullptr || itemSize == 0 || depth == 0 || count > depth) return NBRK_ST_BAD_ARGUMENT;
  q->buffer = static_cast<uint8_t*>(buffer);
  q->itemSize = itemSize;
  q->depth = depth;
  q->full = count == depth ? 1 : 0;
  q->head = 0;
  // A full ring wraps its tail: depth 4 with 4 items gives tail 0 and full 1, with 2 items tail 2
  // and full 0.
  q->tail = q->full != 0 ? 0 : count;
  for (nbrk_semaphore*& e : q->events) e = nullptr;
  NBRK_lock_init(&q->lock);
  if (NBRK_semaphore_init(&q->items) != NBRK_ST_OK) return NBRK_ST_NO_MEMORY;
  if (NBRK_semaphore_init(&q->space) != NBRK_ST_OK) {
    NBRK_semaphore_uninit(&q->items);
    return NBRK_ST_NO_MEMORY;
  }
  // Later signals come only from adds and removes, so the starting state has to be signalled here
  // or the first waiter would sleep despite room or items.
  if (q->full == 0) NBRK_semaphore_signal(&q->space);
  if (Holds(q)) NBRK_semaphore_signal(&q->items);
  return NBRK_ST_OK;
}

// Leaves the item buffer and the registered event semaphores alone; they belong to the caller.
void yombleQueueUninit(yombleQueue* q) {
  if (q == nullptr) return;
  NBRK_semaphore_uninit(&q->items);
  NBRK_semaphore_uninit(&q->space);
}

uint32_t yombleQueueEnqueue(yombleQueue* q, void const* item) {
  if (!Usable(q, item)) return NBRK_ST_BAD_ARGUMENT;
  NBRK_lock_lock(&q->lock);
  const bool full = q->full != 0;
  if (!full) AddLocked(q, item);
  NBRK_lock_unlock(&q->lock);
  return full ? NBRK_ST_FULL : NBRK_ST_OK;
}

uint32_t yombleQueueEnqueuew(yombleQueue* q, void const* item) { return Enqueue(q, item, -1); }

uint32_t yombleQueueEnqueuet(yombleQueue* q, void const* item, unsigned long timeoutMs) {
  return Enqueue(q, item, Microseconds(timeoutMs));
}

uint32_t yombleQueueDequeue(yombleQueue* q, void* item) {
  if (!Usable(q, item)) return NBRK_ST_BAD_ARGUMENT;
  NBRK_lock_lock(&q->lock);
  const bool holds = Holds(q);
  if (holds) RemoveLocked(q, item);
  NBRK_lock_unlock(&q->lock);
  return holds ? NBRK_ST_OK : NBRK_ST_EMPTY;
}

uint32_t yombleQueueDequeuew(yombleQueue* q, void* item) { return Dequeue(q, item, -1); }

uint32_t yombleQueueDequeuet(yombleQueue* q, void* item, unsigned long timeoutMs) {
  return Dequeue(q, item, Microseconds(timeoutMs));
}

// A null semaphore ends the registration. Storing and checking under one lock means no change of
// state can slip between them.
uint32_t yombleQueueRegisterSema(yombleQueue* q, nbrk_semaphore* semaphore, uint32_t which) {
  if (q == nullptr || which >= kYombleQueueEvents) return NBRK_ST_BAD_ARGUMENT;
  NBRK_lock_lock(&q->lock);
  q->events[which] = semaphore;
  const bool holds = Holds(q), full = q->full != 0;
  // Indexed by which, so the order must match the event constants. A full queue signals a new item
  // or full semaphore at once.
  const bool now[kYombleQueueEvents] = {holds, !full, full, !holds};
  if (semaphore != nullptr && now[which]) NBRK_semaphore_signal(semaphore);
  NBRK_lock_unlock(&q->lock);
  return NBRK_ST_OK;
}

uint32_t yombleQueueCount(yombleQueue* q) {
  if (q == nullptr || q->depth == 0) return 0;
  NBRK_lock_lock(&q->lock);
  // Adding depth first keeps the difference from going below zero: depth 3, head 2, tail 1 gives
  // (1 + 3 - 2) % 3 = 2.
  const uint32_t n = q->full != 0 ? q->depth : (q->tail + q->depth - q->head) % q->depth;
  NBRK_lock_unlock(&q->lock);
  return n;
}
