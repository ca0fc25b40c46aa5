// The back end's kernel tests: the engine's world with the back-end
// scaler's cores plugged in and the kernel's tick every millisecond of
// virtual time (the cores' loader waits a tick).
#pragma once

#include <cstring>
#include <utility>
#include <vector>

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

// The warp core's FIFO from a word stream (0 past its end, counted) and
// its output port into a list.
struct WarpStream {
  std::vector<uint32_t> words;
  size_t at = 0;
  size_t overrun = 0;
  std::vector<std::pair<int32_t, int32_t>> points;
  static uint32_t Read(void* self) {
    WarpStream* s = static_cast<WarpStream*>(self);
    if (s->at < s->words.size()) return s->words[s->at++];
    ++s->overrun;
    return 0;
  }
  static void Write(void* self, int32_t x, int32_t y) { static_cast<WarpStream*>(self)->points.push_back({x, y}); }
  void From(std::vector<uint8_t> const& bytes, uint32_t sizeWords) {
    words.assign(sizeWords, 0);
    std::memcpy(words.data(), bytes.data(), sizeWords * 4);
  }
};

}  // namespace camera_backend_testing
