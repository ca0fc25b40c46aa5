// The Bexlor image with its board.
#include "bexlor_image.h"

#include "image.h"
#include "nimbra/mgmt.h"

namespace bexlor {

BexlorImage::BexlorImage() : host::NimbraImage("bexlor", &kBexlorConfig) {}

BexlorImage::~BexlorImage() { Stop(); }

// State 8 powers the shim blocks down with the core: a core that resumes
// from it finds every shim's control registers as at reset, and the image
// sets them up again on its way back to 16.
host::LinkStatus BexlorImage::Start(std::string* why) {
  if (board_ != nullptr && _nbrk_power.current == NBRK_POWER_SLEEP_8) LoseShimRegisters();
  return NimbraImage::Start(why);
}

void BexlorImage::LoseShimRegisters() {
  for (int b = 0; b < 5; ++b) {
    pio::ShimBlock& block = board_->block(b);
    for (uint32_t s = 0; s < block.shims(); ++s) {
      for (uint64_t control : {pio::kTxControl, pio::kRxControl}) {
        for (uint64_t r : {pio::kMode, pio::kSecond, pio::kPlacement, pio::kTrigger, pio::kEnable, pio::kInterruptEnable})
          block.Poke<uint32_t>(s * pio::kShimStride + control + r, 0);
      }
    }
  }
}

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
