// Queues of fixed-width entries over the caller's storage.
#include <cstring>

#include "kernel.h"

namespace rtxc {
namespace {

uint8_t* Slot(Queue* q, size_t index) { return q->storage + ((q->head + index) % q->depth) * q->width; }

void Push(Queue* q, void const* entry) {
  std::memcpy(Slot(q, q->count), entry, q->width);
  q->count++;
}

void Pop(Queue* q, void* entry) {
  std::memcpy(entry, Slot(q, 0), q->width);
  q->head = (q->head + 1) % q->depth;
  q->count--;
}

void Signals(Queue* q) {
  if (q->notEmpty && q->count) Signal(q->notEmpty);
  if (q->full && q->count == q->depth) Signal(q->full);
}

KSRC Put(QUEUE id, void const* entry, TICKS ticks) {
  Queue* q = QueueOf(id);
  if (!q || !q->storage || !entry) return RC_BAD_ID;
  if (q->count == 0) {
    if (Tcb* getter = Waiter(Wait::kQueueGet, id)) {
      std::memcpy(getter->transfer, entry, q->width);
      Wake(getter, RC_GOOD);
      return RC_GOOD;
    }
  }
  if (q->count == q->depth) {
    if (ticks == 0) return RC_QUEUE_FULL;
    return Block(Wait::kQueuePut, id, entry, nullptr, ticks);
  }
  Push(q, entry);
  Signals(q);
  return RC_GOOD;
}

KSRC Get(QUEUE id, void* entry, TICKS ticks) {
  Queue* q = QueueOf(id);
  if (!q || !q->storage || !entry) return RC_BAD_ID;
  if (q->count == 0) {
    if (ticks == 0) return RC_QUEUE_EMPTY;
    return Block(Wait::kQueueGet, id, nullptr, entry, ticks);
  }
  Pop(q, entry);
  if (Tcb* putter = Waiter(Wait::kQueuePut, id)) {
    Push(q, putter->waitPtr);
    Wake(putter, RC_GOOD);
  }
  // Signals merge, so a reader woken once sees the rest through a new one.
  if (q->notEmpty && q->count) Signal(q->notEmpty);
  return RC_GOOD;
}

}  // namespace
}  // namespace rtxc

using namespace rtxc;

extern "C" {

KSRC KS_defqueue(QUEUE queue, size_t width, size_t depth, void* storage) {
  return Service([&]() -> KSRC {
    Queue* q = QueueOf(queue);
    if (!q || !storage || width == 0 || depth == 0) return RC_BAD_ID;
    *q = Queue{static_cast<uint8_t*>(storage), width, depth, 0, 0, 0, 0};
    return RC_GOOD;
  });
}

KSRC KS_enqueue(QUEUE queue, void const* entry) {
  return Service([&] { return Put(queue, entry, 0); });
}
KSRC KS_enqueuew(QUEUE queue, void const* entry) {
  return Service([&] { return Put(queue, entry, -1); });
}
KSRC KS_enqueuet(QUEUE queue, void const* entry, TICKS ticks) {
  return Service([&] { return Put(queue, entry, ticks < 0 ? -1 : ticks); });
}
KSRC KS_dequeue(QUEUE queue, void* entry) {
  return Service([&] { return Get(queue, entry, 0); });
}
KSRC KS_dequeuew(QUEUE queue, void* entry) {
  return Service([&] { return Get(queue, entry, -1); });
}
KSRC KS_dequeuet(QUEUE queue, void* entry, TICKS ticks) {
  return Service([&] { return Get(queue, entry, ticks < 0 ? -1 : ticks); });
}

int KS_inqqueue(QUEUE queue) {
  Queue* q = QueueOf(queue);
  return q && q->storage ? static_cast<int>(q->count) : -1;
}

KSRC KS_defqsema(QUEUE queue, SEMA sema, int condition) {
  return Service([&]() -> KSRC {
    Queue* q = QueueOf(queue);
    if (!q || !q->storage || (sema && !SemaOf(sema))) return RC_BAD_ID;
    if (condition == QNE)
      q->notEmpty = sema;
    else if (condition == QF)
      q->full = sema;
    else
      return RC_BAD_ID;
    return RC_GOOD;
  });
}
}
