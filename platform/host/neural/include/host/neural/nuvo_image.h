// The neural-accelerator image's process side: a framework image on Nimbra
// (NimbraFrameworkImage) whose machine also carries the accelerator's
// platform devices: the time base (driven by the core's virtual clock), the
// chip identification, the start register, the PMU and the accelerator's
// task manager (reading TDs from the image's memory). The host holds and
// releases the task manager through a register of its own (kHoldRegister:
// not on the image's bus), as a hung list would keep it.
#pragma once

#include <memory>
#include <string>

#include "host/yomble/nimbra_framework_image.h"
#include "soc/arena.h"
#include "soc_neural/neural_misc.h"
#include "soc_neural/pmu.h"
#include "soc_neural/task_manager.h"

namespace host::neural {

class NuvoImage : public host::yomble::NimbraFrameworkImage {
 public:
  static constexpr uint64_t kHoldRegister = soc::neural::TaskManager::kHoldRegister;

  NuvoImage(std::string name, const nbrk_image_config* config);
  ~NuvoImage() override;
  void Attach(ImagePlatform& platform) override;
  // Maps the memory a host shares between this image and a media-bus peer
  // (--peer-memory-fd) at `physical`: the media bus's memory at the file's
  // start, which is all this image reaches (a camera host's file goes on
  // with the camera's own memory, which would lie over this image's RAM);
  // false with *error when it cannot.
  bool MapPeerMemory(int fd, uint64_t physical, std::string* error);
  LinkStatus WriteRegister(uint64_t address, uint32_t value) override;
  // The media bus's read interrupt (raised by the host for a peer's write
  // to the image's read ring: RING_DOORBELL kLineDoorbell + kReadLine) and
  // its acknowledgement register, whose write lowers it.
  static constexpr unsigned kReadLine = 104;
  static constexpr uint64_t kReadAck = 0x28140098Cull;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  soc::neural::TimeBase timebase_;
  soc::neural::ChipId chip_;
  soc::neural::StartRegister start_;
  soc::neural::TaskManager taskManager_;
  // The wrapper and fabric registers the tunables are written to.
  soc::neural::RegisterStorage pelvar0_{"neural-pelvar-a", 8}, pelvar1_{"neural-pelvar-b", 8},
      wrap_{"neural-drelby-wrap", 0x100};
  ImagePlatform* platform_ = nullptr;
  std::unique_ptr<soc::Arena> peer_;
  // The read acknowledgement register: a write lowers the read line.
  class ReadAck : public soc::Device {
   public:
    explicit ReadAck(host::yomble::FrameworkDoorbells& doorbells);
    ~ReadAck() override;
  } readAck_{doorbells()};
  soc::neural::Pmu pmu_;
};

}  // namespace host::neural
