// The image's own bounded FIFO of fixed-size items (yombleQueue): a buffer
// the caller provides, guarded by a kernel thread lock, with no-wait, wait
// and time-out variants on each end and up to four registered event
// semaphores. Any number of tasks may use either end: a waiter sleeps on
// the items or space semaphore outside the lock and looks again under it
// after every wake-up.
//
// Status codes are the kernel's: 0 done, 0x80000001 a bad argument,
// 0x80000005 no semaphore could be had, 0x8000000E full, 0x8000000F timed
// out, 0x80000010 empty.
#pragma once

#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/thread.h"

// The registered event semaphores, by `which`.
enum : uint32_t {
  kYombleQueueItemAvailable = 0,
  kYombleQueueSpaceAvailable = 1,
  kYombleQueueBecameFull = 2,
  kYombleQueueBecameEmpty = 3,
  kYombleQueueEvents = 4,
};

struct yombleQueue {
  uint8_t* buffer;     // depth items of itemSize bytes
  uint64_t itemSize;
  uint32_t depth;
  uint32_t head;       // the oldest item
  uint32_t tail;       // where the next item goes
  uint32_t full;       // set when tail caught up with head after an add
  nbrk_lock lock;      // guards every field
  nbrk_semaphore items;  // signalled while the queue holds items
  nbrk_semaphore space;  // signalled while the queue has room
  nbrk_semaphore* events[kYombleQueueEvents];
};
static_assert(sizeof(yombleQueue) == 88, "the queue record is 88 bytes");

// `count` items are in the buffer already, from index 0 (at most depth).
uint32_t yombleQueueInit(yombleQueue* q, uint64_t itemSize, uint32_t depth, void* buffer, uint32_t count);
// Gives the queue's two semaphores back to the kernel.
void yombleQueueUninit(yombleQueue* q);
uint32_t yombleQueueEnqueue(yombleQueue* q, void const* item);
uint32_t yombleQueueEnqueuew(yombleQueue* q, void const* item);
uint32_t yombleQueueEnqueuet(yombleQueue* q, void const* item, unsigned long timeoutMs);
uint32_t yombleQueueDequeue(yombleQueue* q, void* item);
uint32_t yombleQueueDequeuew(yombleQueue* q, void* item);
uint32_t yombleQueueDequeuet(yombleQueue* q, void* item, unsigned long timeoutMs);
// Registers (null: unregisters) the event semaphore `which`; one whose
// condition already holds is signalled at once.
uint32_t yombleQueueRegisterSema(yombleQueue* q, nbrk_semaphore* semaphore, uint32_t which);
uint32_t yombleQueueCount(yombleQueue* q);
