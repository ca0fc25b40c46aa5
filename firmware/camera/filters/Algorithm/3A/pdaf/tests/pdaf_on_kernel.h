// A test body run on the kernel as task 0, with the fakes' recorder reset;
// a body whose task blocks leaves the core idle before its end: checked.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "camera/fakes/recorder.h"
#include "kernel_harness.h"

namespace pdaf_testing {

inline void OnKernel(std::function<void()> body) {
  camera::fakes::Recorder::Instance().Reset();
  yomble::testing::KernelHarness h;
  bool finished = false;
  h.Run([&] {
    body();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

}  // namespace pdaf_testing
