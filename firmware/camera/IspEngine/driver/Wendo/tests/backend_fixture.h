// The back end's kernel tests: the engine's world with the back-end
// scaler's cores plugged in and the kernel's tick every millisecond of
// virtual time (the cores' loader waits a tick).
#pragma once

#include "engine_fixture.h"
#include "isp/bes.h"
#include "kernel_harness.h"

namespace camera_backend_testing {

class BackendTest : public camera_engine_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    cores.Connect(&h.core);
  }
  void TearDown() override {
    cores.Connect(nullptr);
    EngineTest::TearDown();
  }
  template <typename F>
  void WithTicks(F body) {
    WithEngine([this, body] {
      ticking = true;
      Tick();
      body();
      ticking = false;
    });
  }
  void Tick() {
    h.core.ScheduleAt(h.core.Now() + h.core.frequency() / 1000, [this] {
      if (!ticking) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }
  bool ticking = false;
  isp::BesCores cores{hw};
};

}  // namespace camera_backend_testing
