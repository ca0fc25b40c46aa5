// The front-end drivers' kernel tests: the kernel harness, the ISP model on
// the bus (front end and MIPI receivers in it), the ISP's lines
// delivered to the interrupt manager, and helpers to peek and poke the
// front end's registers and read the write log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture.h"
#include "isp/front_end.h"
#include "isp/isp_hardware.h"
#include "isp/mipi.h"
#include "kernel_harness.h"
#include "simcore/core.h"
#include "soc/bus.h"
#include "yomble/rtxc/isr_manager.h"

namespace camera_fe_testing {

constexpr int kCoreLineBase = 200;  // ISP line n reaches the core as 200 + n

class FrontEndTest : public ::testing::Test {
 protected:
  // `counts`: the kernel's tables (a test that runs filters needs more).
  explicit FrontEndTest(yomble::testing::KernelCounts counts = {}) : h(true, counts) {}
  void SetUp() override {
    Plug();
    ASSERT_TRUE(hw.Attach(bus));
    ASSERT_TRUE(bus.Attach(resets.base(), resets));
    hw.Connect(&h.core);
    fe.Connect(&h.core);
    mipi.Connect(&h.core);
    fe.SetMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kFrameMemory || address - kFrameMemory > frames.size() ||
          length > frames.size() - (address - kFrameMemory))
        return nullptr;
      return frames.data() + (address - kFrameMemory);
    });
    bus.SetAccessHook([] {
      if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
    });
    bus.SetAbortHook([](soc::Abort const& a) {
      ADD_FAILURE() << "bus abort at 0x" << std::hex << a.address;
    });
    soc::Bus::Install(&bus);
    h.OnLine([this](int line) {
      unsigned const isp = static_cast<unsigned>(line - kCoreLineBase);
      if (CISRManager::instance) CISRManager::instance->Dispatch(static_cast<int>(isp));
      // Level lines: still asserted after the handlers, taken again.
      if (isp < 128 && level[isp]) h.core.RaiseLine(static_cast<unsigned>(line));
    });
  }
  void TearDown() override {
    hw.Connect(nullptr);
    fe.Connect(nullptr);
    mipi.Connect(nullptr);
    soc::Bus::Install(nullptr);
  }
  // Devices a test plugs in before the bus is built.
  virtual void Plug() {}

  // Runs `body` on the kernel with an interrupt manager for lines 0-127
  // and the kernel's tick every millisecond of virtual time.
  template <typename F>
  void OnKernel(F body) {
    h.Run([this, body] {
      yomble::testing::CaptureLogger();
      CISRManager isr("ISR", nullptr, 4);
      ticking = true;
      Tick();
      body();
      ticking = false;
    });
  }
  uint64_t TicksPerMs() const { return h.core.frequency() / 1000; }
  void Tick() {
    h.core.ScheduleAt(h.core.Now() + TicksPerMs(), [this] {
      if (!ticking) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }
  bool ticking = false;

  // Front-end registers by offset from bank 0 (the block resets and
  // overrides lie past the bank, in the board's block there).
  uint32_t Fe(uint64_t offset) {
    return offset >= kResets ? resets.Peek<uint32_t>(offset - kResets) : hw.pipe0.Peek<uint32_t>(offset);
  }
  void SetFe(uint64_t offset, uint32_t value) {
    if (offset >= kResets) resets.Poke<uint32_t>(offset - kResets, value);
    else hw.pipe0.Poke<uint32_t>(offset, value);
  }
  // Values written to a front-end register (bank 0) since the log was cleared.
  std::vector<uint32_t> Writes(uint64_t offset) {
    std::vector<uint32_t> out;
    for (isp::RegisterWrite const& w : hw.log().Within(isp::kPipe0 + offset, 4))
      out.push_back(static_cast<uint32_t>(w.value));
    return out;
  }

  bool level[128] = {};
  isp::IspHardware hw{[this](unsigned line, bool asserted) {
    if (line < 128) level[line] = asserted;
    if (asserted) h.core.RaiseLine(kCoreLineBase + line);
  }};
  isp::FrontEnd fe{hw, [this](unsigned line, bool asserted) {
    if (line < 128) level[line] = asserted;
    if (asserted) h.core.RaiseLine(kCoreLineBase + line);
  }};
  isp::MipiReceivers mipi{hw, [this](unsigned line, bool asserted) {
    if (line < 128) level[line] = asserted;
    if (asserted) h.core.RaiseLine(kCoreLineBase + line);
  }};
  // Memory the front end's DMAs may write (no firmware reaches it).
  static constexpr uint64_t kFrameMemory = 0x50000000ull;
  std::vector<uint8_t> frames = std::vector<uint8_t>(0x100000, 0xEE);
  static constexpr uint64_t kResets = 0x2A4300;
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + kResets, 0x1300, &hw.log(), {}};
  soc::Bus bus;
  yomble::testing::KernelHarness h;
};

}  // namespace camera_fe_testing
