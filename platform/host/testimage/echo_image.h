// link-echo: the host link's test image (README.md beside this file).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/image.h"
#include "soc/bus.h"
#include "soc/interrupt.h"

namespace host {

class EchoImage : public Image, public soc::InterruptSink {
 public:
  static constexpr uint64_t kMailboxBase = 0x2'3640'4000;
  static constexpr uint64_t kRamBase = 0x1000'0000;
  static constexpr uint64_t kSharedBase = 0x4000'0000;
  static constexpr uint32_t kUpperEndpoint = 1;
  static constexpr uint32_t kFaultEndpoint = 2;

  EchoImage();
  ~EchoImage() override;

  std::string name() const override { return "link-echo"; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override;
  std::span<uint8_t> BootParameters() override { return patchbay_; }
  void Attach(ImagePlatform& platform) override;
  LinkStatus Start(std::string* why) override;
  void Stop() override;

  void SetInterruptLevel(unsigned line, bool asserted) override;

  soc::Bus& bus() { return bus_; }

 private:
  void Run();
  void RunFirmware();
  // Waits until woken() holds (true) or, with the host's ring, entries
  // may be taken from it (false): spins a short while, then sleeps.
  template <typename Woken>
  bool Wait(const Woken& woken);
  // Ends a sleep on the ring's doorbell word (the core says it sleeps).
  void Nudge();
  void Handle(uint64_t payload, uint32_t endpoint);
  void Upper(uint64_t physical);

  uint8_t patchbay_[28];
  ImagePlatform* platform_ = nullptr;
  soc::Bus bus_;
  std::thread core_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Changed under mutex_ (for the condition variable), read bare by the
  // core's spin.
  std::atomic<bool> receive_pending_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> halted_{false};
  // With link version 2 the core takes the host's ring itself, as the
  // simulated core does: it sleeps on the ring's doorbell word (counted in
  // its sleeping flag, and in asleep_ for the image's own wake-ups), and
  // `wakes_` counts the ring's other threads telling it they took from it.
  std::atomic<HostRing*> ring_{nullptr};
  std::atomic<bool> asleep_{false};
  std::atomic<uint64_t> wakes_{0};
};

}  // namespace host
