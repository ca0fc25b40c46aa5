// A Nimbra image under the host link: the kernel booted on a Nimbra
// machine (platform/core/nimbra_port: the simulated core, its bus and the
// wrapper's interrupt controller), with the host's mailbox at the
// wrapper's base + 0x4000 and its interrupts on the wrapper's sources.
// The kernel's heap regions and boot stack live in the image's "kernel"
// region (0x1100_0000), so what the kernel prints or sends about its
// objects is the same in every run.
//
// A start boots a fresh machine cold, except after a sleep state: the core
// powered down with its context saved, and the start restarts the same
// machine, memory kept, so that the image resumes warm. A core that stops
// on its own (a fatal stop of the kernel, a power-down) is reported to the
// host as halted with the kernel's text. STOP discards the machine.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/image.h"
#include "nimbra/config.h"
#include "soc/interrupt.h"

namespace nimbra_port {
class Machine;
}
namespace simcore {
class Core;
}

namespace host {

class NimbraImage : public Image, public soc::InterruptSink {
 public:
  // config (the image's kernel configuration) outlives the image.
  NimbraImage(std::string name, const nbrk_image_config* config);
  ~NimbraImage() override;

  std::string name() const override { return name_; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override;
  std::span<uint8_t> BootParameters() override;
  void Attach(ImagePlatform& platform) override;
  LinkStatus Start(std::string* why) override;
  void Stop() override;
  LinkStatus AdvanceClock(uint64_t ticks, uint64_t* now) override;
  LinkStatus BeginClockStep(uint64_t ticks, ClockStepDone done, void* argument) override;
  void FinishClockStep() override;
  uint64_t CoreProgress() override;
  void Settle() override;
  void HostWrote() override;

  void SetInterruptLevel(unsigned line, bool asserted) override;

 protected:
  // Attaches the image's own device models to a new machine's bus before
  // the kernel boots on it.
  virtual void AttachDevices(nimbra_port::Machine& machine) { (void)machine; }

 private:
  uint64_t KernelMemorySize() const;
  void PlaceKernelMemory();
  bool ResumeWarm();
  void Run(nimbra_port::Machine* machine);
  simcore::Core* present_core();  // the present machine's, or null

  const std::string name_;
  const nbrk_image_config* const config_;
  nbrk_image_config placed_;  // config_ with its memory in the image's kernel region
  std::vector<nbrk_heap_region> heaps_;
  ImagePlatform* platform_ = nullptr;
  std::mutex mutex_;
  std::unique_ptr<nimbra_port::Machine> machine_;
  std::thread watcher_;
  HostRing* ring_ = nullptr;  // attached to the present machine's core
};

}  // namespace host
