#include "nimbra_port/machine.h"

#include <cstdlib>

#include "nimbra/arch.h"
#include "src/arch_host.h"

namespace nimbra_port {

simcore::CoreConfig DefaultCoreConfig() {
  simcore::CoreConfig config;
  config.timer_line = kTimerLine;
  return config;
}

namespace {

constexpr uint64_t kControlBlockBase = 0x236000000ull;

struct BootArgs {
  simcore::Core* core;
  const nbrk_image_config* config;
};
BootArgs g_boot;

void BootEntry(void*) {
  InstallVectors(*g_boot.core);
  _nbrk_start(g_boot.config);
}

}  // namespace

// A cold boot: the image is loaded afresh, so its memory holds no saved
// context.
void BootKernel(simcore::Core& core, const nbrk_image_config* config) {
  g_boot = {&core, config};
  _arm_resume_flag = 0;
  _arm_resume_address = nullptr;
  core.Boot(&BootEntry, nullptr);
}

bool RestartKernel(simcore::Core& core) {
  if (g_boot.core != &core || !core.stopped() || core.stop_info().reason != simcore::StopReason::kPoweredDown)
    return false;
  core.WarmRestart(&BootEntry, nullptr);
  return true;
}

Machine::Machine(const simcore::CoreConfig& config) : core_(config), icu_(&core_) {
  if (soc::Bus::Current() != nullptr) std::abort();  // one machine at a time
  SetErrorControl(0);
  SetAuxiliaryId(0);
  InjectRetentionWake(false);
  bus_.SetAccessHook([] {
    // A register access is one of the core's delivery points.
    if (simcore::Core* core = simcore::Core::Current()) core->DeliveryPoint();
  });
  bus_.SetAbortHook([](const soc::Abort& abort) {
    simcore::Core* core = simcore::Core::Current();
    if (core == nullptr) std::abort();
    simcore::Exception e;
    e.exception_class = simcore::ExceptionClass::kDataAbort;
    e.fault_address = abort.address;
    e.is_write = abort.write;
    e.description = soc::AbortReasonName(abort.reason);
    core->TakeException(e);
  });
  bus_.Attach(NBRK_WRAPPER_BASE, icu_);
  bus_.Attach(kControlBlockBase, control_block_);
  soc::Bus::Install(&bus_);
}

Machine::~Machine() {
  core_.Shutdown();
  soc::Bus::Install(nullptr);
}

void Machine::Boot(const nbrk_image_config* config) { BootKernel(core_, config); }

// A core that powered down lost what its TLB kept; its tables, in memory
// that kept its contents, are walked afresh.
bool Machine::Restart() {
  bus_.InvalidateTranslations();
  return RestartKernel(core_);
}

}  // namespace nimbra_port
