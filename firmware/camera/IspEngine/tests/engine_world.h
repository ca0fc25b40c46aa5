// The ISP engine's world for kernel tests and benchmarks: the kernel
// harness, the ISP model on the bus with its tables behind their ports
// (from the register map), shared memory at a fixed low address that the
// PIO engines may reach (and nothing else), the ISP's lines delivered to
// the interrupt manager.
#pragma once

#include <memory>
#include <string>

#include "camera/isp_hw_reg_config.h"
#include "camera/isp_register_map.h"
#include "isp/isp_hardware.h"
#include "kernel_harness.h"
#include "simcore/core.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "yomble/rtxc/isr_manager.h"

namespace camera_engine_testing {

constexpr uint64_t kShared = 0x40000000ull, kSharedSize = 0x2000000;
constexpr int kCoreLineBase = 200;  // ISP line n reaches the core as 200 + n

class EngineWorld {
 public:
  bool Open(std::string* error) {
    arena = soc::Arena::Create({{"isp-shared", kShared, kSharedSize, true, false}},
                               soc::Arena::Placement::kAtPhysical, error);
    if (!arena) return false;
    next = kShared;
    current = this;
    if (!hw.Attach(bus) || !bus.Attach(resets.base(), resets)) {
      *error = "an ISP window overlaps another";
      return false;
    }
    for (uint32_t t = 0; t < isp_map::kTableCount; ++t)
      for (isp::PipeBank* b : {&hw.pipe0, &hw.pipe1})
        if (!b->AddTable(isp_map::kTables[t].port, isp_map::kTables[t].entries, isp_map::kTables[t].components)) {
          *error = "table " + std::to_string(t) + " does not fit its port";
          return false;
        }
    hw.SetDmaMemory([this](uint64_t address, uint64_t length) { return arena->HostAddress(address, length); });
    hw.Connect(&h.core);
    // A register access is one of the core's delivery points, as on the
    // image's bus.
    bus.SetAccessHook([] {
      if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
    });
    soc::Bus::Install(&bus);
    h.OnLine([this](int line) {
      unsigned const isp = static_cast<unsigned>(line - kCoreLineBase);
      if (CISRManager::instance) CISRManager::instance->Dispatch(static_cast<int>(isp));
      if (isp < 64 && level[isp]) h.core.RaiseLine(static_cast<unsigned>(line));
    });
    return true;
  }
  void Close() {
    hw.Connect(nullptr);
    soc::Bus::Install(nullptr);
    current = nullptr;
  }
  // A bump allocator over the shared block (64-aligned; nothing is freed).
  static void* Alloc(uint64_t bytes, uint32_t) {
    uint64_t const at = (current->next + 63) & ~63ull;
    if (at + bytes > kShared + kSharedSize) return nullptr;
    current->next = at + bytes;
    return reinterpret_cast<void*>(at);
  }
  static void Free(void*, uint32_t) {}

  static inline EngineWorld* current = nullptr;
  std::unique_ptr<soc::Arena> arena;
  uint64_t next = kShared;
  bool level[64] = {};
  isp::IspHardware hw{[this](unsigned line, bool asserted) {
    if (line < 64) level[line] = asserted;
    if (asserted) h.core.RaiseLine(kCoreLineBase + line);
  }};
  // The front end's block resets and overrides, in the board's block past
  // the bank (the configuration driver reaches them).
  isp::RegisterBlock resets{"fe-resets", isp::kPipe0 + 0x2A4300, 0x1300, &hw.log(), {}};
  soc::Bus bus;
  // Every register shadow takes two signals, every face-detector shadow and
  // each of the resource service's 16 users a semaphore with its signal, so
  // room for the engine's and for the filters a test runs beside it.
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c;
    c.signals = 96;
    c.semaphores = 160;
    return c;
  }
  yomble::testing::KernelHarness h{true, Counts()};
};

}  // namespace camera_engine_testing
