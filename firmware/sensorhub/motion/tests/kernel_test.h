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

// How many records of the log ring are of this format with this many
// argument words.
inline int Logged(ZvlFormat format, uint32_t words) {
  const uint32_t header = (words << 24) | zvl_format_offset(format);
  int n = 0;
  for (uint32_t w : zvl_log_ring().ring) n += w == header;
  return n;
}

}  // namespace zvtest
