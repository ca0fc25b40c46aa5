/*
 * Runs test code inside a simulated kernel. Run boots the core into BootEntry, which starts the
 * kernel, creates the pools if wanted, runs the body and then waits on a semaphore for more work.
 * Do and Tick raise interrupt lines that Irq turns into a signal of that semaphore or a kernel
 * tick, and then let the core run.
 */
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
  // The pools are deleted from kernel context through Do, which needs a core that still runs.
  if (pools_ && !core.stopped()) Do([] { DeleteKernelPools(); });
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

void KernelHarness::BootEntry(void* self) {
  auto* h = static_cast<KernelHarness*>(self);
  h->workSema_ = StartKernel(h->counts_);
  h->core.SetInterruptEntry(&KernelHarness::Irq, h);
  h->core.UnmaskIrq();
  if (h->pools_) CreateKernelPools(h->counts_);
  h->body_();
  for (;;) {
    KS_wait(h->workSema_);
    // Empties work_ before the call, so a later wake without new work does nothing.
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
  if (line != static_cast<int>(kTickLine) && line != static_cast<int>(kWorkLine) && h->onLine_) h->onLine_(line);
  isrcnt--;
  KS_ISRexit(nullptr, 0);
}

}  // namespace yomble::testing
