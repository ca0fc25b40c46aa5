// Bexlor: the peripheral I/O image process. The firmware (firmware.cc) on a
// Nimbra machine whose bus also carries the board's shim blocks, their
// peripherals on the core's clock (platform/devices/pio).
#include <memory>

#include "host/image_main.h"
#include "host/nimbra_image.h"
#include "image.h"
#include "nimbra_port/machine.h"
#include "pio/board.h"

namespace {

// The image with its board: the shim blocks on the machine's bus, their
// peripherals on the core's clock.
class BexlorImage : public host::NimbraImage {
 public:
  BexlorImage() : host::NimbraImage("bexlor", &kBexlorConfig) {}

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override {
    board_ = std::make_unique<pio::Board>([&machine] { return machine.core().Now(); });
    board_->Attach(machine.bus());
  }

 private:
  std::unique_ptr<pio::Board> board_;
};

}  // namespace

int main(int argc, char** argv) {
  BexlorImage image;
  return host::RunImage(image, argc, argv);
}
