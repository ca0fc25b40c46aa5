/*
 * Boots a simulated Nimbra machine and keeps its boot context waiting for closures that the test
 * hands over from outside. Run boots the machine and runs the core until it idles; by then
 * BootEntry has set up the kernel, run the body and blocked on a semaphore. Do stores a closure
 * and raises a core line, whose handler signals that semaphore, and the boot context wakes to run
 * it. Run must come before Do, as BootEntry creates the semaphore and attaches the handler. The
 * heap, stack, configuration and current harness are file-wide, so only one harness can live at a
 * time.
 */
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
// The counter advances 24 times a microsecond, so a tick of 1,000 microseconds is 24,000 counts.
constexpr uint64_t kCounterPerTick = 24 * kYombleMicrosecondsPerTick;  // the 24 MHz counter
alignas(64) uint8_t gHeap[8 << 20];
alignas(16) uint8_t gInitStack[16384];
const nbrk_heap_region kHeap[] = {{gHeap, sizeof gHeap}};
// The kernel's entry point takes no argument, so BootEntry finds its harness here.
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
  // The pools are deleted on the boot context, so this needs a core that still runs and must come
  // before the machine goes.
  if (pools_ && !core.stopped()) Do([] { DeleteKernelPools(); });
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

void KernelHarness::BootEntry() {
  KernelHarness* h = gHarness;
  // Each boot is a new life of the image: nothing of an earlier one is used.
  bsp_restart_cntr++;
  YombleKernelReset();
  // The semaphore has to exist before the interrupt is enabled, because Work signals it.
  h->workSema_ = StartKernel(h->counts_);
  YombleKernelAdoptBoot("System Thread", 1);
  const uint32_t work = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, kWorkLine);
  NBRK_interrupt_attach(work, &KernelHarness::Work, h);
  NBRK_interrupt_enable(work);
  if (h->pools_) CreateKernelPools(h->counts_);
  h->body_();
  for (;;) {
    KS_wait(h->workSema_);
    // The exchange empties work_ before the call, so each closure runs once and a wake-up with
    // nothing stored is passed over.
    if (h->work_) std::exchange(h->work_, nullptr)();
  }
}

void KernelHarness::Work(void* self) {
  auto* h = static_cast<KernelHarness*>(self);
  // Lowered first, so that the same request is not taken again when the handler returns.
  simcore::Core::Current()->LowerLine(kWorkLine);
  isrcnt++;
  KS_ISRsignal(h->workSema_);
  isrcnt--;
}

}  // namespace yomble::testing
