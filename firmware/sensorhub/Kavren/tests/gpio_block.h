// The GPIO controller model on the bus of the booted kernel, its group
// interrupts on the core's lines, and the hub's controller brought up on it.
#pragma once

#include <cstdint>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/gpio.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "sensorhub/gpio.h"
#include "soc/bus.h"

namespace kavren_test {

constexpr uint64_t kGpioBase = 0x2'4A94'0000;
constexpr unsigned kFirstLine = 63;

// On the image's main: the hub's controller fresh on the mapped block
// (its group interrupts on the core's lines from kFirstLine), with
// `reserved` pins kept from it, and made the hub's. Returns what its init
// returned.
inline uint32_t BringUpGpioController(HubGpioController* c, uint32_t reserved) {
  *c = HubGpioController{};
  uint32_t lines[KAVREN_GPIO_GROUPS];
  for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS; ++g) lines[g] = NBRK_INTERRUPT(1, kFirstLine + g);
  uint64_t base = 0;
  NBRK_vm_map_device(kGpioBase, sensorhub::GpioController::kSize, &base);
  const uint32_t status = c->init(base, lines, reserved);
  KAVREN_gpio_set_controllers(c, nullptr);
  return status;
}

class GpioBlockTest : public nimbra::testing::KernelTest, public soc::InterruptSink {
 public:
  GpioBlockTest() {
    soc::Bus::Current()->Attach(kGpioBase, gpio_);
    for (uint32_t g = 0; g < sensorhub::GpioController::kGroups; ++g) gpio_.irq(g).Connect(this, kFirstLine + g);
  }
  ~GpioBlockTest() override { soc::Bus::Current()->Detach(gpio_); }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

 protected:
  static uint32_t BringUpController(HubGpioController* c, uint32_t reserved) { return BringUpGpioController(c, reserved); }

  sensorhub::GpioController gpio_;
};

}  // namespace kavren_test
