#include "host/neural/nuvo_image.h"

#include "host/image_main.h"
#include "nimbra_port/machine.h"
#include "yomble/rtxc/media_bus_commands.h"

namespace host::neural {

NuvoImage::NuvoImage(std::string name, const nbrk_image_config* config)
    : NimbraFrameworkImage(std::move(name), config) {}

NuvoImage::~NuvoImage() = default;

NuvoImage::ReadAck::ReadAck(host::yomble::FrameworkDoorbells& doorbells) : Device("neural-read-ack", 4) {
  OnWrite(0, [&doorbells](soc::Access&) { doorbells.AcknowledgeLine(kReadLine); });
}
NuvoImage::ReadAck::~ReadAck() = default;

bool NuvoImage::MapPeerMemory(int fd, uint64_t physical, std::string* error) {
  peer_ = host::AttachPeerMemory(fd, physical, error, ::yomble::mbus::kPeerMemorySize);
  return peer_ != nullptr;
}

void NuvoImage::Attach(ImagePlatform& platform) {
  platform_ = &platform;
  NimbraFrameworkImage::Attach(platform);
}

LinkStatus NuvoImage::WriteRegister(uint64_t address, uint32_t value) {
  if (address != kHoldRegister) return NimbraFrameworkImage::WriteRegister(address, value);
  taskManager_.Hold(value != 0);
  return LinkStatus::kOk;
}

void NuvoImage::AttachDevices(nimbra_port::Machine& machine) {
  NimbraFrameworkImage::AttachDevices(machine);
  simcore::Core* core = &machine.core();
  timebase_.SetSource([core] { return core->Now(); });
  machine.bus().Attach(soc::neural::TimeBase::kBase, timebase_);
  machine.bus().Attach(soc::neural::ChipId::kBase, chip_);
  machine.bus().Attach(soc::neural::StartRegister::kBase, start_);
  taskManager_.SetClock([core] { return core->Now(); });
  taskManager_.SetMemory([this](uint64_t address, uint64_t size) -> uint8_t const* {
    return platform_ != nullptr ? platform_->arena().HostAddress(address, size) : nullptr;
  });
  taskManager_.SetWritableMemory([this](uint64_t address, uint64_t size) -> uint8_t* {
    return platform_ != nullptr ? platform_->arena().HostAddress(address, size) : nullptr;
  });
  machine.bus().Attach(soc::neural::TaskManager::kBase, taskManager_);
  machine.bus().Attach(kReadAck, readAck_);
  machine.bus().Attach(0x281051C20ull, pelvar0_);
  machine.bus().Attach(0x281140040ull, pelvar1_);
  machine.bus().Attach(0x281400000ull, wrap_);
  machine.bus().Attach(soc::neural::Pmu::kBase, pmu_);
}

}  // namespace host::neural
