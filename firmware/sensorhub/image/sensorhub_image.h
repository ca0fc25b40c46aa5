// VelmorKavrenFirmware on a Nimbra machine whose bus also carries the
// hub's force-wake lines; the host reads a line's register (its level,
// and the counts of its assertions and releases) as a host register.
#pragma once

#include <memory>
#include <vector>

#include "host/nimbra_image.h"
#include "nimbra_port/machine.h"
#include "sensorhub/force_wake.h"

namespace sensorhub {

class SensorHubImage : public host::NimbraImage {
 public:
  SensorHubImage();
  ~SensorHubImage() override;

  host::LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  std::shared_ptr<ForceWakeLines> lines_;
  // The always-on register windows, plain registers.
  std::shared_ptr<std::vector<std::unique_ptr<soc::Device>>> windows_;
};

}  // namespace sensorhub
