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

Machine::Machine(const simcore::CoreConfig& config) : core_(config), icu_(core_) {
  if (soc::Bus::Current() != nullptr) std::abort();  // one machine at a time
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
  soc::Bus::Install(&bus_);
}

Machine::~Machine() {
  core_.Shutdown();
  soc::Bus::Install(nullptr);
}

void Machine::Boot(const nbrk_image_config* config) {
  config_ = config;
  core_.Boot(&Machine::BootEntry, this);
}

void Machine::BootEntry(void* self) {
  auto* machine = static_cast<Machine*>(self);
  InstallVectors(machine->core_);
  _nbrk_start(machine->config_);
}

}  // namespace nimbra_port
