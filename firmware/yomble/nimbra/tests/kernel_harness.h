// Runs framework code on the Nimbra kernel of a simulated Nimbra machine,
// for tests: the same harness as the RTXC build's (the runtime's tests run
// unchanged on both kernels). The boot context sizes the kernel's tables
// through the framework's port, becomes task 0 ("System Thread"), creates
// the object pools (unless asked not to) and runs the test's body; then
// Do() runs more code there, and Tick() lets one millisecond of the
// virtual clock pass (one framework tick).
#pragma once

#include <functional>
#include <memory>

#include "kernel_pools.h"
#include "simcore/core.h"

namespace nimbra_port {
class Machine;
}

namespace yomble::testing {

class KernelHarness {
 public:
  // The core line of the harness's own interrupt (a Nimbra hardware line).
  static constexpr unsigned kWorkLine = 60;
  // The stack the task pool gives a task that asks for 1,024 bytes (the
  // default settings' four times).
  static constexpr unsigned long kPoolStackOf1024 = 4 * 1024;

  explicit KernelHarness(bool pools = true, KernelCounts counts = {});
  ~KernelHarness();

  void Run(std::function<void()> body);
  void Do(std::function<void()> fn);
  void Tick(int n = 1);

 private:
  std::unique_ptr<nimbra_port::Machine> machine_;

 public:
  simcore::Core& core;

 private:
  static void BootEntry();
  static void Work(void* self);
  // Runs the core until it idles at the present time (no clock moved).
  void RunNow();

  bool pools_;
  KernelCounts counts_;
  long workSema_ = 0;
  std::function<void()> body_, work_;
};

}  // namespace yomble::testing
