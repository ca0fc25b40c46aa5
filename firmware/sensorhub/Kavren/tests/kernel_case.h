// The booted kernel the Kavren tests run their cases on: a case's body runs
// as the image's main, and a test that runs several cases gets a fresh
// machine for each case after the first.
#pragma once

#include <functional>
#include <utility>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/RunLoop.h"
#include "nimbra/semaphore.h"

namespace kavren_test {

class KernelCaseTest : public nimbra::testing::KernelTest {
 protected:
  // Puts main on the image: the first case boots it, each later one boots a
  // fresh machine. True when it was a fresh machine, whose bus needs the
  // test's blocks attached again before it runs.
  bool BootCase(std::function<void()> main) {
    if (booted_) {
      Restart(std::move(main));
      return true;
    }
    Boot(std::move(main));
    booted_ = true;
    return false;
  }

 private:
  bool booted_ = false;
};

// Virtual time passes on the calling thread (a wait nothing ends).
inline void PassUs(uint64_t us) {
  nbrk_semaphore never;
  NBRK_semaphore_init(&never);
  NBRK_semaphore_wait_timeout(&never, int64_t(us));
  NBRK_semaphore_uninit(&never);
}

// Runs `loop` on the calling thread until `us` of virtual time have passed.
inline void RunLoopFor(RunLoop* loop, uint64_t us) {
  static TimerRunLoopEventSource stop;
  static volatile uint8_t done;
  TimerRunLoopEventSource::initTimer(&stop, [](void*, RunLoopEventSource*) { done = 1; }, nullptr);
  RunLoop::addEventSource(loop, &stop.source.base);
  stop.interval = us;
  done = 0;
  TimerRunLoopEventSource::start(&stop);
  RunLoop::runUntil(loop, &done);
  TimerRunLoopEventSource::stop(&stop);
  RunLoop::removeEventSource(loop, &stop.source.base);
}

}  // namespace kavren_test
