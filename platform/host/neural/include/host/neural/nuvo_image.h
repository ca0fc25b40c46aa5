// The neural-accelerator image's process side: a framework image on Nimbra
// (NimbraFrameworkImage) whose machine also carries the accelerator's
// platform devices: the time base (driven by the core's virtual clock), the
// chip identification, the start register and the engine's register block.
#pragma once

#include "host/yomble/nimbra_framework_image.h"
#include "soc_neural/neural_misc.h"
#include "soc_neural/pmu.h"

namespace host::neural {

class NuvoImage : public host::yomble::NimbraFrameworkImage {
 public:
  NuvoImage(std::string name, const nbrk_image_config* config);
  ~NuvoImage() override;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  soc::neural::TimeBase timebase_;
  soc::neural::ChipId chip_;
  soc::neural::StartRegister start_;
  soc::neural::RegisterBlock registers_;
  soc::neural::Pmu pmu_;
};

}  // namespace host::neural
