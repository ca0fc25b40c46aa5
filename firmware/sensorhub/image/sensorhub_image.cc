// VelmorKavrenFirmware with its board's devices.
#include "sensorhub_image.h"

#include <atomic>

#include "image.h"
#include "sensorhub_layout.h"

namespace sensorhub {

SensorHubImage::SensorHubImage() : host::NimbraImage("VelmorKavrenFirmware", &kSensorHubConfig) {}

// Stop() runs here, while lines_ still exists; the members are destroyed once this body ends,
// before the base destructor runs.
SensorHubImage::~SensorHubImage() { Stop(); }

void SensorHubImage::AttachDevices(nimbra_port::Machine& machine) {
  auto lines = std::make_shared<ForceWakeLines>();
  machine.bus().Attach(kForceWakeBase, *lines);
  std::atomic_store(&lines_, lines);
}

host::LinkStatus SensorHubImage::ReadRegister(uint64_t address, uint32_t* value) {
  // The local reference keeps the device alive through the Peek even if AttachDevices stores
  // another meanwhile. Null, before the first attach, goes to the base class.
  std::shared_ptr<ForceWakeLines> lines = std::atomic_load(&lines_);
  if (lines == nullptr || address < kForceWakeBase || address + 4 > kForceWakeBase + ForceWakeLines::kSize ||
      address % 4 != 0)
    return NimbraImage::ReadRegister(address, value);
  *value = lines->Peek<uint32_t>(address - kForceWakeBase);
  return host::LinkStatus::kOk;
}

}  // namespace sensorhub
