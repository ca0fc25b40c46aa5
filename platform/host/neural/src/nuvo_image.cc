#include "host/neural/nuvo_image.h"

#include "nimbra_port/machine.h"

namespace host::neural {

NuvoImage::NuvoImage(std::string name, const nbrk_image_config* config)
    : NimbraFrameworkImage(std::move(name), config) {}

NuvoImage::~NuvoImage() = default;

void NuvoImage::AttachDevices(nimbra_port::Machine& machine) {
  NimbraFrameworkImage::AttachDevices(machine);
  simcore::Core* core = &machine.core();
  timebase_.SetSource([core] { return core->Now(); });
  machine.bus().Attach(soc::neural::TimeBase::kBase, timebase_);
  machine.bus().Attach(soc::neural::ChipId::kBase, chip_);
  machine.bus().Attach(soc::neural::StartRegister::kBase, start_);
  machine.bus().Attach(soc::neural::RegisterBlock::kBase, registers_);
  machine.bus().Attach(soc::neural::Pmu::kBase, pmu_);
}

}  // namespace host::neural
