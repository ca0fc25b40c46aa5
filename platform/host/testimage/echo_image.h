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
};

}  // namespace host
