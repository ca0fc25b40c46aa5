// The ISP engine's kernel tests: the engine's world (engine_world.h) set
// up around every test.
#pragma once

#include <gtest/gtest.h>

#include "capture.h"
#include "engine_world.h"

namespace camera_engine_testing {

class EngineTest : public ::testing::Test, public EngineWorld {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Open(&error)) << error;
  }
  void TearDown() override { Close(); }
  // Runs `body` on the kernel with the engine's statics made (the register
  // shadow's Init with `tables` and `registers` buffers) and destroyed after;
  // a body that waits with a time-out is given up to `ticks` kernel ticks.
  template <typename F>
  void WithEngine(F body, uint32_t tables = 2, uint32_t registers = 4, int ticks = 0) {
    bool ended = false;
    h.Run([body, tables, registers, &ended] {
      yomble::testing::CaptureLogger();
      IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
      CISRManager isr("ISR", nullptr, 4);
      ASSERT_TRUE(CIspHWRegConfigWendo::Init(tables, registers));
      body();
      CIspHWRegConfigWendo::Destroy();
      IspSetSharedMemory(nullptr, nullptr);
      ended = true;
    });
    for (int k = 0; k < ticks && !ended; ++k) h.Tick();
    // A body left waiting on something nothing answers never gets here.
    EXPECT_TRUE(ended) << "the body did not run to its end";
  }
};

}  // namespace camera_engine_testing
