// Runs framework code on the RTXC kernel on a simulated core, for tests.
// The boot context sizes the kernel through the framework's port, starts
// it, creates the object pools (unless asked not to) and runs the test's
// body as the idle task; afterwards Do() runs more code there, and Tick()
// delivers kernel ticks.
#pragma once

#include <functional>
#include <memory>

#include "kernel_pools.h"
#include "simcore/core.h"

namespace yomble::testing {

class KernelHarness {
 public:
  static constexpr unsigned kTickLine = 105;
  static constexpr unsigned kWorkLine = 900;
  // The stack the task pool gives a task that asks for 1,024 bytes.
  static constexpr unsigned long kPoolStackOf1024 = 6 * 1024;

  explicit KernelHarness(bool pools = true, KernelCounts counts = {});
  ~KernelHarness();

  void Run(std::function<void()> body);
  void Do(std::function<void()> fn);
  void Tick(int n = 1);
  // Lines other than the tick and work lines go to `fn` in interrupt
  // context (the line already lowered at the core), e.g. to a test's
  // interrupt manager. Set before Run.
  void OnLine(std::function<void(int line)> fn) { onLine_ = std::move(fn); }

  simcore::Core core;

 private:
  static void BootEntry(void* self);
  static void Irq(void* self);

  bool pools_;
  KernelCounts counts_;
  long workSema_ = 0;
  std::function<void()> body_, work_;
  std::function<void(int)> onLine_;
};

}  // namespace yomble::testing
