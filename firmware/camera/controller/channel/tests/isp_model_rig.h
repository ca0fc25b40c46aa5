// The ISP model on a bus of its own, with the front end's block resets
// (they lie in the board's block), installed for the rig's life; and the
// kernel ticking every millisecond until `ticking` is cleared, as the
// front end's configuration driver made on the model waits on ticks in
// its teardown.
#pragma once

#include "isp/isp_hardware.h"
#include "kernel_harness.h"
#include "soc/bus.h"

struct IspModelRig {
  explicit IspModelRig(yomble::testing::KernelHarness& harness) : h(harness) {
    ok = hw.Attach(bus) && bus.Attach(resets.base(), resets);
    soc::Bus::Install(&bus);
    Tick();
  }
  ~IspModelRig() { soc::Bus::Install(nullptr); }
  IspModelRig(IspModelRig const&) = delete;
  IspModelRig& operator=(IspModelRig const&) = delete;

  void Tick() {
    h.core.ScheduleAt(h.core.Now() + h.core.frequency() / 1000, [this] {
      if (!ticking) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }

  yomble::testing::KernelHarness& h;
  isp::IspHardware hw{[](unsigned, bool) {}};
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + 0x2A4300, 0x1300};
  soc::Bus bus;
  bool ticking = true;
  bool ok = false;
};
