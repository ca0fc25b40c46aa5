// Bexlor: the peripheral I/O image process. The firmware (firmware.cc) on a
// Nimbra machine whose bus also carries the board's shim blocks, their
// lines on the wrapper's interrupt controller and their peripherals on the
// core's clock (platform/devices/pio).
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
  // The machine goes before the board its core still drives.
  ~BexlorImage() override { Stop(); }

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override {
    simcore::Core& core = machine.core();
    board_ = std::make_unique<pio::Board>([&core] { return core.Now(); },
                                          [&core](uint64_t ticks, std::function<void()> event) {
                                            core.ScheduleAt(ticks, std::move(event));
                                          });
    board_->Attach(machine.bus());
    board_->Connect(&machine.icu());
  }

 private:
  std::unique_ptr<pio::Board> board_;
};

}  // namespace

int main(int argc, char** argv) {
  BexlorImage image;
  return host::RunImage(image, argc, argv);
}
