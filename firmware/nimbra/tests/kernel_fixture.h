// The kernel test image: the kernel booted on a simulated machine under the
// virtual clock, with a main routine and threads given by each test.
//
// A test's main runs on the boot context with interrupts enabled; it
// usually becomes the "main" thread (priority 15) with BecomeMainThread()
// and spawns threads whose bodies are lambdas. A body that finishes parks
// its thread for good (suspended), so the image never sees an entry return
// unless a test wants it to. The host side runs the core with Run() until
// the image idles, and reads the log, the clock and the stop text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nimbra/config.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/semaphore.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra_port/machine.h"

namespace nimbra::testing {

inline constexpr uint64_t kHeapBytes = 786432;
inline constexpr uint64_t kTicksPerUs = 24;

class KernelTest : public ::testing::Test {
 public:
  KernelTest() {
    self_ = this;
    heap_region_ = {heap_, sizeof heap_};
    config_.name = "kernel-test";
    config_.init_stack = init_stack_;
    config_.init_stack_size = sizeof init_stack_;
    config_.heap_regions = &heap_region_;
    config_.heap_region_count = 1;
    config_.threads = nullptr;
    config_.thread_count = 0;
    config_.wrapper_base = NBRK_WRAPPER_BASE;
    config_.wrapper_size = NBRK_WRAPPER_SIZE;
    config_.decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT;
    config_.main = &KernelTest::ImageMain;
  }
  ~KernelTest() override { self_ = nullptr; }

  // Boots the image; `main` runs on the boot context when the core runs.
  void Boot(std::function<void()> main) {
    main_ = std::move(main);
    machine_->Boot(&config_);
  }

  // Boots a fresh machine (a cold restart of the image), for tables of
  // cases that each stop the image.
  void Restart(std::function<void()> main) {
    machine_.reset();
    machine_ = std::make_unique<nimbra_port::Machine>();
    Boot(std::move(main));
  }

  // Boots a fresh machine whose core is configured by `core`.
  void RestartOn(const simcore::CoreConfig& core, std::function<void()> main) {
    machine_.reset();
    machine_ = std::make_unique<nimbra_port::Machine>(core);
    Boot(std::move(main));
  }

  // The host's restart of a core that powered down with its context saved
  // (the same machine, its memory kept).
  bool WarmRestart() { return machine_->Restart(); }

  simcore::RunResult Run() { return machine_->core().Run(); }
  simcore::RunResult RunForUs(uint64_t us) { return machine_->core().RunFor(us * kTicksPerUs); }
  bool stopped() { return machine_->core().stopped(); }
  std::string StopText() { return machine_->core().stop_info().text; }
  uint64_t NowUs() { return machine_->core().Now() / kTicksPerUs; }
  simcore::Core& core() { return machine_->core(); }
  nimbra_port::WrapperIcuModel& machine_icu() { return machine_->icu(); }
  soc::Device& machine_control_block() { return machine_->control_block(); }

  // Firmware side helpers --------------------------------------------------

  static nbrk_thread_t BecomeMainThread(uint8_t priority = 15) {
    return NBRK_thread_create("main", &Unused, nullptr, nullptr, 0, priority);
  }

  // A thread whose body is `body`; when the body ends the thread parks.
  nbrk_thread_t Spawn(const char* name, uint8_t priority, std::function<void()> body, uint64_t stack_size = 2048) {
    bodies_.push_back(std::move(body));
    return NBRK_thread_create(name, &KernelTest::ThreadMain, &bodies_.back(), nullptr, stack_size, priority);
  }

  // A handler clears its device's interrupt cause; the tests' "devices"
  // are bare core lines.
  static void ClearLine(unsigned line) { simcore::Core::Current()->LowerLine(line); }

  static void Park() {
    for (;;) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
  }

  // Appends "<what>" to the log (time stamps where a test asks for them).
  void Log(const std::string& what) { log_.push_back(what); }
  void LogAt(const std::string& what) { log_.push_back(what + "@" + std::to_string(NBRK_timebase_get_time())); }
  static KernelTest& Self() { return *self_; }

  std::vector<std::string> log_;
  nbrk_image_config config_{};

 private:
  static void Unused(void*) {}
  static void ImageMain() {
    self_->main_();
    // The test's main is done: it idles as the image's main loop would.
    if (NBRK_thread_current() == NBRK_THREAD_INIT_THREAD) BecomeMainThread();
    Park();
  }
  static void ThreadMain(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    Park();
  }

  static inline KernelTest* self_ = nullptr;
  std::unique_ptr<nimbra_port::Machine> machine_ = std::make_unique<nimbra_port::Machine>();
  std::function<void()> main_;
  std::deque<std::function<void()>> bodies_;
  nbrk_heap_region heap_region_{};
  alignas(64) static inline uint8_t heap_[kHeapBytes];
  alignas(16) static inline uint8_t init_stack_[4096];
};

}  // namespace nimbra::testing
