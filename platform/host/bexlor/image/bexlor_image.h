// The Bexlor image (firmware/bexlor/image/firmware.cc) on a Nimbra machine
// whose bus also carries the board's shim blocks, their lines on the
// wrapper's interrupt controller and their peripherals on the core's clock
// (platform/devices/pio): what the image process serves on its host link,
// and what a test or fuzzer serves in its own process.
#pragma once

#include <atomic>
#include <memory>

#include "host/nimbra_image.h"
#include "nimbra_port/machine.h"
#include "pio/board.h"

namespace bexlor {

class BexlorImage : public host::NimbraImage {
 public:
  BexlorImage();
  // The machine goes before the board its core still drives.
  ~BexlorImage() override;

  host::LinkStatus Start(std::string* why) override;
  void Stop() override;
  // The coprocessor-control window's control register (two 32-bit halves
  // at 0x236150000 and 0x236150004), as the running machine holds it.
  host::LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  void LoseShimRegisters();

  std::unique_ptr<pio::Board> board_;
  std::atomic<soc::Device*> control_block_{nullptr};  // the present machine's
};

}  // namespace bexlor
