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

// The machine goes with a stop (a cold start stops the old one first).
void BexlorImage::Stop() {
  control_block_ = nullptr;
  NimbraImage::Stop();
}

host::LinkStatus BexlorImage::ReadRegister(uint64_t address, uint32_t* value) {
  constexpr uint64_t kControl = 0x236000000ull + 0x150000;
  soc::Device* block = control_block_;
  if (block == nullptr || (address != kControl && address != kControl + 4)) return NimbraImage::ReadRegister(address, value);
  *value = block->Peek<uint32_t>(address - 0x236000000ull);
  return host::LinkStatus::kOk;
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
  control_block_ = &machine.control_block();
}

}  // namespace bexlor
