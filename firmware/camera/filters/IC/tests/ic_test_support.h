// Runs a capture test's body on a fresh kernel and checks that it ran to
// its end (a body whose task blocks leaves the core idle and ends early).
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "kernel_harness.h"

namespace camera::ic_testing {

inline void RunBody(std::function<void()> const& body) {
  bool finished = false;
  yomble::testing::KernelHarness h;
  h.Run([&] {
    body();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

}  // namespace camera::ic_testing
