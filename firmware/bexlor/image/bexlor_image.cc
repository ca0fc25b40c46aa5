// The Bexlor image with its board.
#include "bexlor_image.h"

#include "image.h"

namespace bexlor {

BexlorImage::BexlorImage() : host::NimbraImage("bexlor", &kBexlorConfig) {}

BexlorImage::~BexlorImage() { Stop(); }

// The shim blocks on the machine's bus, their peripherals on the core's
// clock.
void BexlorImage::AttachDevices(nimbra_port::Machine& machine) {
  simcore::Core& core = machine.core();
  board_ = std::make_unique<pio::Board>([&core] { return core.Now(); },
                                        [&core](uint64_t ticks, std::function<void()> event) {
                                          core.ScheduleAt(ticks, std::move(event));
                                        });
  board_->Attach(machine.bus());
  board_->Connect(&machine.icu());
}

}  // namespace bexlor
