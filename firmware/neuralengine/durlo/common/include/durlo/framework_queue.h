// The inbox of one of the image's tasks on the framework: a framework queue
// of fixed-width entries over heap storage whose semaphore is signalled on
// every put, and the semaphores the task takes from the semaphore pool.
// (Framework builds only: it stands on the kernel services and pools.)
#pragma once

#include <cstddef>

#include "bsp/heap.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

inline SEMA DurloTakeSemaphore() {
  return CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
}

inline void DurloReturnSemaphore(SEMA& s) {
  if (s != 0 && CSemaphorePool::instance != nullptr) CSemaphorePool::instance->Return(s);
  s = 0;
}

class DurloTaskQueue {
 public:
  DurloTaskQueue() = default;
  DurloTaskQueue(DurloTaskQueue const&) = delete;
  DurloTaskQueue& operator=(DurloTaskQueue const&) = delete;
  ~DurloTaskQueue() { Destroy(); }

  // False when a queue, a semaphore or the storage cannot be had (what was
  // taken stays until Destroy).
  bool Create(size_t width, size_t depth) {
    queue_ = CQueuePool::instance != nullptr ? CQueuePool::instance->ObjectAcquire() : 0;
    storage_ = _yombleCalloc(depth > 0 ? depth : 1, width);
    sema_ = DurloTakeSemaphore();
    if (queue_ == 0 || storage_ == nullptr || sema_ == 0) return false;
    KS_defqueue(queue_, width, depth > 0 ? depth : 1, storage_);
    KS_defqsema(queue_, sema_, QNE);
    return true;
  }
  void Destroy() {
    if (queue_ != 0) {
      KS_defqsema(queue_, 0, QNE);
      if (CQueuePool::instance != nullptr) CQueuePool::instance->Return(queue_);
      queue_ = 0;
    }
    DurloReturnSemaphore(sema_);
    _yombleFree(storage_);
    storage_ = nullptr;
  }
  // Waits for room, or not.
  bool Post(void const* entry, bool wait) {
    if (queue_ == 0) return false;
    return (wait ? KS_enqueuew(queue_, entry) : KS_enqueue(queue_, entry)) == RC_GOOD;
  }
  bool Take(void* entry) { return queue_ != 0 && KS_dequeue(queue_, entry) == RC_GOOD; }
  // Signalled while entries wait.
  SEMA Sema() const { return sema_; }

 private:
  QUEUE queue_ = 0;
  void* storage_ = nullptr;
  SEMA sema_ = 0;
};
