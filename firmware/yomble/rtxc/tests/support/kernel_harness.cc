#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <utility>

#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

namespace yomble::testing {

KernelHarness::KernelHarness(bool pools, KernelCounts counts) : pools_(pools), counts_(counts) {}

KernelHarness::~KernelHarness() {
  if (pools_ && !core.stopped()) Do([this] { DeletePools(); });
}

void KernelHarness::Run(std::function<void()> body) {
  body_ = std::move(body);
  core.Boot(&KernelHarness::BootEntry, this);
  EXPECT_EQ(core.Run(), simcore::RunResult::kIdle);
}

void KernelHarness::Do(std::function<void()> fn) {
  work_ = std::move(fn);
  core.RaiseLine(kWorkLine);
  core.Run();
}

void KernelHarness::Tick(int n) {
  for (int i = 0; i < n; ++i) {
    core.RaiseLine(kTickLine);
    core.Run();
  }
}

void KernelHarness::CreatePools() {
  new CQueuePool("QueuePool", nullptr, counts_.queues);
  new CMailboxPool("MailboxPool", nullptr, counts_.mailboxes);
  new CResourcePool("ResourcePool", nullptr, counts_.resources);
  new CSemaphorePool("SemaphorePool", nullptr, counts_.semaphores);
  new CSignalPool("SignalPool", nullptr, 16);
  new CTimerPool("TimerPool", nullptr, counts_.timers);
  new CTaskPool("TaskPool", nullptr, static_cast<int>(counts_.tasks));
}

void KernelHarness::DeletePools() {
  delete CTaskPool::instance;
  delete CTimerPool::instance;
  delete CSignalPool::instance;
  delete CSemaphorePool::instance;
  delete CResourcePool::instance;
  delete CMailboxPool::instance;
  delete CQueuePool::instance;
}

void KernelHarness::BootEntry(void* self) {
  auto* h = static_cast<KernelHarness*>(self);
  rtxc_mailbox_create(h->counts_.mailboxes);
  rtxc_partition_create(0);
  rtxc_queue_create(h->counts_.queues);
  rtxc_resource_create(h->counts_.resources);
  rtxc_semaphore_create(h->counts_.semaphores + 1);
  rtxc_signal_create(16);
  rtxc_task_create(h->counts_.tasks);
  rtxc_timer_create(h->counts_.timers);
  rtxcinit();
  // The harness's own semaphore, beyond those the pool hands out.
  h->workSema_ = static_cast<long>(h->counts_.semaphores + 1);
  h->core.SetInterruptEntry(&KernelHarness::Irq, h);
  h->core.UnmaskIrq();
  if (h->pools_) h->CreatePools();
  h->body_();
  for (;;) {
    KS_wait(h->workSema_);
    if (h->work_) std::exchange(h->work_, nullptr)();
  }
}

void KernelHarness::Irq(void* self) {
  auto* h = static_cast<KernelHarness*>(self);
  int line = h->core.NextPendingLine();
  if (line < 0) return;
  h->core.LowerLine(static_cast<unsigned>(line));
  isrcnt++;
  if (line == static_cast<int>(kTickLine)) KS_ISRtick();
  if (line == static_cast<int>(kWorkLine)) KS_ISRsignal(h->workSema_);
  isrcnt--;
  KS_ISRexit(nullptr, 0);
}

}  // namespace yomble::testing
