// The depth engine's world for kernel tests: the kernel harness on the
// virtual clock (1 ms tick while a body runs), the ISP model on the bus
// with the depth engine's model in its window and the PMU (domain 6 gating
// the engine), shared memory at a fixed low address that the engine's DMA
// may reach (and nothing else), line 14 delivered to the interrupt manager.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "isp/depth_engine.h"
#include "isp/isp_hardware.h"
#include "isp/pmu.h"
#include "kernel_harness.h"
#include "pde/pde_drv.h"
#include "simcore/core.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "yomble/rtxc/isr_manager.h"

namespace pde::testing {

constexpr uint64_t kShared = 0x40000000ull, kSharedSize = 0x8000000;

class PdeRig {
 public:
  explicit PdeRig(yomble::testing::KernelCounts counts = {}) : h(true, counts) {
    std::string error;
    arena = soc::Arena::Create({{"pde-shared", kShared, kSharedSize, true, false}},
                               soc::Arena::Placement::kAtPhysical, &error);
    hw.Plug(isp::kDepth0, engine);
    hw.Plug(isp::kPmu, pmu);
    attached = arena != nullptr && hw.Attach(bus);
    engine.SetLog(&hw.log(), [this] { return h.core.Now(); });
    engine.SetMemory([this](uint64_t a, uint64_t n) { return arena->HostAddress(a, n); });
    pmu.SetObserver([this](unsigned domain, bool on) {
      if (domain == isp::DepthEngine::kDomain) engine.SetPowered(on);
    });
    bus.SetAccessHook([] {
      if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
    });
    soc::Bus::Install(&bus);
    hw.Connect(&h.core);
    engine.Connect(&h.core);
    h.OnLine([](int line) {
      if (CISRManager::instance) CISRManager::instance->Dispatch(line);
    });
    current = this;
    CPDEDrv::SetSharedMemory(&Alloc, &Free);
  }
  ~PdeRig() {
    CPDEDrv::SetSharedMemory(nullptr, nullptr);
    engine.Connect(nullptr);
    hw.Connect(nullptr);
    soc::Bus::Install(nullptr);
    current = nullptr;
  }

  void Run(std::function<void()> body) {
    h.Run([this, body] {
      auto* isr = new CISRManager("ISR", nullptr, 1);
      ticking = true;
      Tick();
      body();
      ticking = false;
      delete isr;
    });
  }
  uint64_t TicksPerMs() const { return h.core.frequency() / 1000; }
  uint64_t Ms() const { return h.core.Now() / TicksPerMs(); }

  // A bump allocator over the shared block (64-aligned; frees are counted).
  static void* Alloc(unsigned long bytes) {
    uint64_t const at = (current->next + 63) & ~63ull;
    if (at + bytes > kShared + kSharedSize) return nullptr;
    current->next = at + bytes;
    ++current->allocations;
    return reinterpret_cast<void*>(at);
  }
  static void Free(void*) { ++current->frees; }
  // Memory for a test's own buffers, from the same block.
  uint8_t* Take(uint64_t bytes) { return static_cast<uint8_t*>(Alloc(bytes)); }

  static inline PdeRig* current = nullptr;
  yomble::testing::KernelHarness h;
  std::unique_ptr<soc::Arena> arena;
  isp::IspHardware hw{[this](unsigned line, bool asserted) { h.core.SetLineLevel(line, asserted); }};
  isp::DepthEngine engine{isp::kDepth0, [this](unsigned line, bool asserted) { h.core.SetLineLevel(line, asserted); }};
  isp::Pmu pmu{isp::kPmu};
  soc::Bus bus;
  bool attached = false;
  uint64_t next = kShared;
  unsigned allocations = 0, frees = 0;

 private:
  void Tick() {
    h.core.ScheduleAt(h.core.Now() + TicksPerMs(), [this] {
      if (!ticking) return;
      h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
      Tick();
    });
  }
  bool ticking = false;
};

}  // namespace pde::testing
