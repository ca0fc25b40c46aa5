#include "process_image.h"

#include "bsp/memory_map.h"
#include "bsp/reset.h"
#include "host/image_main.h"
#include "host/yomble/media_bus_commands.h"
#include "vectors.h"
#include "yomble/rtxc/environment.h"

namespace yomble::testing {

using namespace host::yomble::mbus;

ProcessImage::ProcessImage(std::string name)
    : name_(std::move(name)), doorbells_([this](unsigned i, uint32_t value) {
        if (!OwnDoorbell(i, value)) platform().RingHostDoorbell(kRegisterDoorbell + i);
      }) {}

ProcessImage::~ProcessImage() {
  // The core stops before the board it drives goes.
  Stop();
  board_.Connect(nullptr);
}

bool ProcessImage::MapPeerMemory(int fd, uint64_t physical, std::string* error) {
  peer_ = host::AttachPeerMemory(fd, physical, error);
  return peer_ != nullptr;
}

std::vector<soc::ArenaRegion> ProcessImage::MemoryLayout() const {
  return {{"ram", kHeapBase, kHeapSize, false, false}, {"shared", kSharedBase, kSharedSize, true, true}};
}

void ProcessImage::AttachDevices(host::ImagePlatform&) {
  // The firmware rings channel group g with IPI bit g: the host gets
  // DOORBELL g.
  board_.ipi.OnHostBits([this](uint32_t bits) {
    for (uint32_t g = 0; g < 4; ++g)
      if (bits & (1u << g)) platform().RingHostDoorbell(g);
  });
  board_.Attach(bus());
  bus().Attach(soc::kDoorbellBase, doorbells_);
}

void ProcessImage::Boot(simcore::Core& core) {
  board_.Connect(&core);
  core.Boot(&ProcessImage::Entry, this);
}

void ProcessImage::Entry(void* self) {
  auto* image = static_cast<ProcessImage*>(self);
  // The image's shared window is the memory this process has behind it:
  // its own shared region and the host's peer memory right after it.
  sMemoryLayout layout = *BSP_image_layout();
  layout.sharedBase = kSharedBase;
  layout.sharedSize = kSharedSize;
  if (image->peer_ && !image->peer_->regions().empty() &&
      image->peer_->regions()[0].physical == kSharedBase + kSharedSize)
    layout.sharedSize += image->peer_->regions()[0].size;
  BSP_image_layout_set(&layout);
  YombleVectorsInstall(simcore::Core::Current());
  BSP_cstartup(image->platform().arena().HostAddress(kHeapBase, kHeapSize), kHeapSize);
  yombleMain();
}

host::LinkStatus ProcessImage::RingDoorbell(uint32_t doorbell) {
  if (doorbell < 4) {
    board_.ipi.RaiseIpi(doorbell);
  } else if (doorbell >= kLineDoorbell && doorbell < kLineDoorbell + 128) {
    board_.irqc.SetExternal(doorbell - kLineDoorbell, true);
  } else {
    return host::LinkStatus::kNotSupported;
  }
  return host::LinkStatus::kOk;
}

int ProcessImage::SharedRegister(uint64_t address) {
  if (address < board::kSharedRegisters || address >= board::kSharedRegisters + 32 || address % 4 != 0) return -1;
  return static_cast<int>((address - board::kSharedRegisters) / 4);
}

host::LinkStatus ProcessImage::ReadRegister(uint64_t address, uint32_t* value) {
  int const i = SharedRegister(address);
  if (i < 0) return host::LinkStatus::kNotSupported;
  *value = board_.ipi.Register(static_cast<unsigned>(i));
  return host::LinkStatus::kOk;
}

host::LinkStatus ProcessImage::WriteRegister(uint64_t address, uint32_t value) {
  int const i = SharedRegister(address);
  if (i < 0) return host::LinkStatus::kNotSupported;
  board_.ipi.SetRegister(static_cast<unsigned>(i), value);
  return host::LinkStatus::kOk;
}

}  // namespace yomble::testing
