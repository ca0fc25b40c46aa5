// The kernel's tables and the framework's object pools as the kernel test
// harnesses make them, on either kernel: sized by the test, made on the boot
// context, the pools deleted in the reverse order.
#pragma once

#include <cstddef>

#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

namespace yomble::testing {

struct KernelCounts {
  size_t tasks = 16, semaphores = 64, mailboxes = 8, queues = 32, resources = 32, timers = 8, signals = 16;
};

// Sizes the kernel's tables and starts it; returns the harness's own
// semaphore, one beyond those the pool hands out.
inline long StartKernel(KernelCounts const& counts) {
  rtxc_mailbox_create(counts.mailboxes);
  rtxc_partition_create(0);
  rtxc_queue_create(counts.queues);
  rtxc_resource_create(counts.resources);
  rtxc_semaphore_create(counts.semaphores + 1);
  rtxc_signal_create(counts.signals);
  rtxc_task_create(counts.tasks);
  rtxc_timer_create(counts.timers);
  rtxcinit();
  return static_cast<long>(counts.semaphores + 1);
}

inline void CreateKernelPools(KernelCounts const& counts) {
  new CQueuePool("QueuePool", nullptr, counts.queues);
  new CMailboxPool("MailboxPool", nullptr, counts.mailboxes);
  new CResourcePool("ResourcePool", nullptr, counts.resources);
  new CSemaphorePool("SemaphorePool", nullptr, counts.semaphores);
  new CSignalPool("SignalPool", nullptr, counts.signals);
  new CTimerPool("TimerPool", nullptr, counts.timers);
  new CTaskPool("TaskPool", nullptr, static_cast<int>(counts.tasks));
}

inline void DeleteKernelPools() {
  delete CTaskPool::instance;
  delete CTimerPool::instance;
  delete CSignalPool::instance;
  delete CSemaphorePool::instance;
  delete CResourcePool::instance;
  delete CMailboxPool::instance;
  delete CQueuePool::instance;
}

}  // namespace yomble::testing
