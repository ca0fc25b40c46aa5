// Camera driver code on the kernel against the ISP hardware model: the
// model's windows on the bus, its interrupt lines into an interrupt manager
// the test's body creates, and a 1 ms kernel tick on the virtual clock
// while the body runs (so delays and time-outs pass in virtual time).
#pragma once

#include <functional>

#include "isp/isp_hardware.h"
#include "kernel_harness.h"
#include "soc/bus.h"
#include "yomble/rtxc/isr_manager.h"

namespace camera::testing {

class IspRig {
 public:
  // `isrBanks`: the interrupt manager's banks of 32 lines (the ISP engine's
  // sources-done line, 81, needs 3).
  explicit IspRig(uint32_t timerClockHz = 24000000, yomble::testing::KernelCounts counts = {}, int isrBanks = 1)
      : h(true, counts),
        hw([this](unsigned line, bool level) { h.core.SetLineLevel(line, level); }, timerClockHz),
        isrBanks_(isrBanks) {
    hw.Attach(bus);
    bus.Attach(isp::kTimers, hw.timers);
    soc::Bus::Install(&bus);
    hw.Connect(&h.core);
    h.OnLine([](int line) {
      if (CISRManager::instance) CISRManager::instance->Dispatch(line);
    });
  }
  ~IspRig() { soc::Bus::Install(nullptr); }

  void Run(std::function<void()> body) {
    h.Run([this, body] {
      auto* isr = new CISRManager("ISR", nullptr, isrBanks_);
      ticking_ = true;
      Tick();
      body();
      ticking_ = false;
      delete isr;
    });
  }
  uint64_t Ms() const { return h.core.Now() / (h.core.frequency() / 1000); }
  uint64_t TicksPerMs() const { return h.core.frequency() / 1000; }

  yomble::testing::KernelHarness h;
  isp::IspHardware hw;
  soc::Bus bus;

 private:
  void Tick() {
    h.core.ScheduleAt(h.core.Now() + TicksPerMs(), [this] {
      if (!ticking_) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }
  bool ticking_ = false;
  int isrBanks_;
};

}  // namespace camera::testing
