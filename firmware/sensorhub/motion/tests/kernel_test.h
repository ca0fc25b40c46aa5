// The booted kernel the motion modules' tests run on: they log through the
// motion log, so each body starts with a fresh one.
#pragma once

#include <functional>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "motion/zvlog.h"

namespace zvtest {

class MotionKernelTest : public nimbra::testing::KernelTest {
 protected:
  // Runs body on a freshly booted kernel with an empty log until it returns.
  void Exec(std::function<void()> body) {
    Restart([&] {
      zvl_log_reset();
      BecomeMainThread();
      body();
    });
    Run();
  }
};

}  // namespace zvtest
