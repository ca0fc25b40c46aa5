#include "kernel_harness.h"

#include <gtest/gtest.h>

#include <utility>

#include "bsp/build_info.h"
#include "nimbra/config.h"
#include "nimbra/interrupt.h"
#include "nimbra_port/machine.h"
#include "rtxc/rtxc.h"
#include "yomble/nimbra/kernel.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"
#include "yomble/rtxc/task_pool.h"

extern "C" int isrcnt;

namespace yomble::testing {

namespace {
constexpr uint64_t kCounterPerTick = 24 * kYombleMicrosecondsPerTick;  // the 24 MHz counter
alignas(64) uint8_t gHeap[8 << 20];
alignas(16) uint8_t gInitStack[16384];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};
KernelHarness* gHarness;

nbrk_image_config Config(void (*main)()) {
  nbrk_image_config c{};
  c.name = "yomble-kernel-test";
  c.init_stack = gInitStack;
  c.init_stack_size = sizeof gInitStack;
  c.heap_regions = kHeap;
  c.heap_region_count = 1;
  c.wrapper_base = NBRK_WRAPPER_BASE;
  c.wrapper_size = NBRK_WRAPPER_SIZE;
  c.decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT;
  c.main = main;
  return c;
}
nbrk_image_config gConfig;
}  // namespace

KernelHarness::KernelHarness(bool pools, KernelCounts counts)
    : machine_(std::make_unique<nimbra_port::Machine>()), core(machine_->core()), pools_(pools), counts_(counts) {
  gHarness = this;
}

KernelHarness::~KernelHarness() {
  if (pools_ && !core.stopped()) Do([this] { DeletePools(); });
  machine_.reset();
  gHarness = nullptr;
}

void KernelHarness::RunNow() { core.RunFor(0); }

void KernelHarness::Run(std::function<void()> body) {
  body_ = std::move(body);
  gConfig = Config(&KernelHarness::BootEntry);
  machine_->Boot(&gConfig);
  RunNow();
  EXPECT_FALSE(core.stopped()) << core.stop_info().text;
}

void KernelHarness::Do(std::function<void()> fn) {
  work_ = std::move(fn);
  core.RaiseLine(kWorkLine);
  RunNow();
}

void KernelHarness::Tick(int n) {
  for (int i = 0; i < n; ++i) core.RunFor(kCounterPerTick);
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

void KernelHarness::BootEntry() {
  KernelHarness* h = gHarness;
  // Each boot is a new life of the image: nothing of an earlier one is used.
  bsp_restart_cntr++;
  YombleKernelReset();
  rtxc_mailbox_create(h->counts_.mailboxes);
  rtxc_partition_create(0);
  rtxc_queue_create(h->counts_.queues);
  rtxc_resource_create(h->counts_.resources);
  rtxc_semaphore_create(h->counts_.semaphores + 1);
  rtxc_signal_create(16);
  rtxc_task_create(h->counts_.tasks);
  rtxc_timer_create(h->counts_.timers);
  rtxcinit();
  YombleKernelAdoptBoot("System Thread", 1);
  // The harness's own semaphore, beyond those the pool hands out.
  h->workSema_ = static_cast<long>(h->counts_.semaphores + 1);
  const uint32_t work = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, kWorkLine);
  NBRK_interrupt_attach(work, &KernelHarness::Work, h);
  NBRK_interrupt_enable(work);
  if (h->pools_) h->CreatePools();
  h->body_();
  for (;;) {
    KS_wait(h->workSema_);
    if (h->work_) std::exchange(h->work_, nullptr)();
  }
}

void KernelHarness::Work(void* self) {
  auto* h = static_cast<KernelHarness*>(self);
  simcore::Core::Current()->LowerLine(kWorkLine);
  isrcnt++;
  KS_ISRsignal(h->workSema_);
  isrcnt--;
}

}  // namespace yomble::testing
