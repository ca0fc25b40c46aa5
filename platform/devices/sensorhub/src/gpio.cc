// The hub's GPIO controller.
#include "sensorhub/gpio.h"

#include <mutex>

namespace sensorhub {

namespace {
// Models pins whose configuration registers choose an interrupt mode and group. SetInput finds
// edges, Latch handles levels, and both set sticky bits in the group's status words. Evaluate then
// derives each group's interrupt line from those words, so it has to run after a status change.
constexpr uint64_t kStatus = 0x800;
// Each group has 64 bytes of status with one word per 32 pins: group 2, bank 1 is at 0x884.
uint64_t StatusOffset(uint32_t group, uint32_t bank) { return kStatus | (group << 6) | (bank << 2); }
}  // namespace

GpioController::GpioController(const char* name) : soc::Device(name, kSize) {
  for (uint32_t pin = 0; pin < kPins; ++pin) {
    OnRead(pin * 4, [this, pin](soc::Access& a) {
      const uint32_t v = Reg<uint32_t>(pin * 4);
      // Bit 0 gives the driven input, or the bit last written while nothing has driven the pin.
      a.SetValue((v & ~1u) | ((has_input_[pin] ? input_[pin] : (v & 1) != 0) ? 1u : 0u));
    });
    OnWrite(pin * 4, [this, pin](soc::Access& a) {
      Store(a);
      Latch(pin);  // a level mode latches at once
      Evaluate();
    });
  }
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t b = 0; b < kPins / 32; ++b) {
      const uint64_t off = StatusOffset(g, b);
      OnWrite(off, [this, off](soc::Access& a) {
        SetReg<uint32_t>(off, Reg<uint32_t>(off) & ~uint32_t(a.Value()));
        Evaluate();
      });
    }
  }
}

void GpioController::Latch(uint32_t pin) {
  const uint32_t v = Reg<uint32_t>(pin * 4);
  const uint32_t mode = (v >> 1) & 7;
  // Bit 9 enables the interrupt, and mode 7 turns it off.
  if ((v & 0x200) == 0 || mode == 7) return;
  const bool level = input_[pin];
  if ((mode == 2 && level) || (mode == 3 && !level)) {
    // Bits 16-18 choose the group; pin 37 lands in bank 1, bit 5.
    const uint64_t off = StatusOffset((v >> 16) & 7, pin / 32);
    SetReg<uint32_t>(off, Reg<uint32_t>(off) | (1u << (pin % 32)));
  }
}

void GpioController::SetInput(uint32_t pin, bool level) {
  std::lock_guard lock(mutex());
  if (pin >= kPins) return;
  const bool was = input_[pin];
  input_[pin] = level;
  has_input_[pin] = true;
  const uint32_t v = Reg<uint32_t>(pin * 4);
  const uint32_t mode = (v >> 1) & 7;
  if ((v & 0x200) != 0 && mode != 7) {
    // Modes 4, 5 and 6 latch a rise, a fall and either change, so setting the same level again
    // latches nothing.
    const bool edge = (mode == 4 && !was && level) || (mode == 5 && was && !level) || (mode == 6 && was != level);
    if (edge) {
      const uint64_t off = StatusOffset((v >> 16) & 7, pin / 32);
      SetReg<uint32_t>(off, Reg<uint32_t>(off) | (1u << (pin % 32)));
    }
    Latch(pin);
  }
  Evaluate();
}

void GpioController::Evaluate() {
  for (uint32_t g = 0; g < kGroups; ++g) {
    bool any = false;
    for (uint32_t b = 0; b < kPins / 32; ++b) any = any || Reg<uint32_t>(StatusOffset(g, b)) != 0;
    irq_[g].Set(any);
  }
}

}  // namespace sensorhub
