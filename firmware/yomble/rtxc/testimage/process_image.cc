/*
 * Runs the image on a simulated core wired to the board models, and lets the host reach it through
 * doorbells, shared registers and peer memory. AttachDevices puts the models on the bus, Boot
 * gives the core its entry point, and Entry runs the start-up on that core. Doorbells and register
 * accesses from the host act on the board's models, not on the core directly.
 */
#include "process_image.h"

#include <sys/stat.h>

#include "bsp/reset.h"
#include "host/yomble/media_bus_commands.h"
#include "vectors.h"
#include "yomble/rtxc/environment.h"

namespace yomble::testing {

using namespace host::yomble::mbus;

ProcessImage::ProcessImage(std::string name)
    : name_(std::move(name)), doorbells_([this](unsigned i, uint32_t) {
        platform().RingHostDoorbell(kRegisterDoorbell + i);
      }) {
  heap_.resize(16 << 20);
}

ProcessImage::~ProcessImage() {
  // The core stops before the board it drives goes.
  Stop();
  board_.Connect(nullptr);
}

bool ProcessImage::MapPeerMemory(int fd, uint64_t physical, std::string* error) {
  struct stat st;
  // An empty file is refused too, since its size becomes the length of the peer region.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    *error = "the host's memory file cannot be read";
    return false;
  }
  peer_ = soc::Arena::Attach(fd, {{"peer", physical, static_cast<uint64_t>(st.st_size), true, false}},
                             soc::Arena::Placement::kAtPhysical, error);
  return peer_ != nullptr;
}

std::vector<soc::ArenaRegion> ProcessImage::MemoryLayout() const {
  return {{"shared", kSharedBase, kSharedSize, true, true}};
}

void ProcessImage::AttachDevices(host::ImagePlatform&) {
  board_.Attach(bus());
  bus().Attach(soc::kDoorbellBase, doorbells_);
}

void ProcessImage::Boot(simcore::Core& core) {
  // The board is connected first, so it has a core to signal once the image runs.
  board_.Connect(&core);
  core.Boot(&ProcessImage::Entry, this);
}

void ProcessImage::Entry(void* self) {
  auto* image = static_cast<ProcessImage*>(self);
  YombleVectorsInstall(simcore::Core::Current());
  // Start-up is given the buffer itself, so heap_ must not be resized from here on.
  BSP_cstartup(image->heap_.data(), image->heap_.size());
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
  // With a word-aligned base, offset 28 is register 7, while offsets 30 and 32 both give -1.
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
