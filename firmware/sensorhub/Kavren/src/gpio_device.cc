// The serial links' board lines (gpio_device.h).
#include "Kavren/gpio_device.h"

#include <cstring>

#include "Kavren/gpio.h"
#include "Kavren/power_manager.h"
#include "nimbra/abort.h"
#include "nimbra/interrupt.h"

namespace {
constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kPulls[4] = {0, 0x200, 0x400, 0x800};
}  // namespace

GpioDevice::GpioDevice(HubGpioController* gpio, KavrenPowerManager* pmgr, uint16_t pin0, uint16_t pin1,
                       uint32_t domain, uint32_t interrupt)
    : gpio_(gpio), pmgr_(pmgr), pins_{pin0, pin1}, domain_(domain), interrupt_(interrupt) {}

uint32_t GpioDevice::registerCallback(uint32_t channel, void (*function)(void*), void* argument) {
  if (channel >= kChannels) return kBad;
  callbacks_[channel] = Callback{function, argument};
  return 0;
}

uint32_t GpioDevice::readStatus(void* record) {
  if (record == nullptr) return kBad;
  std::memset(record, 0, 80);
  return 0;
}

uint32_t GpioDevice::configureLine(uint32_t line, uint32_t mode, uint32_t pull) {
  if (line > 1 || mode > 5 || pull > 3 || gpio_ == nullptr) return kBad;
  const bool interrupt = mode == 2 || mode == 3;
  if (interrupt && line != 0) NBRK_abort("unsupported");
  if (registered_[line] != 0) {
    gpio_->mask(pins_[line], 1);
    registered_[line] = 0;
  }
  static const uint32_t kModes[6] = {0x00A, 0, 0x004, 0x005, 0x001, 0x101};
  const uint32_t word = (mode == 1 ? configured_mode_ : kModes[mode]) | kPulls[pull];
  if (!interrupt) return gpio_->configure(pins_[line], word, nullptr);
  const kavren_gpio_registration_request request{uint8_t(mode == 2 ? 1 : 0), nullptr, &GpioDevice::LineInterrupt,
                                                 this, 0};
  const uint32_t st = gpio_->configure(pins_[line], word, &request);
  if (st == 0) registered_[line] = 1;
  return st;
}

void GpioDevice::LineInterrupt(void* device) {
  auto* d = static_cast<GpioDevice*>(device);
  d->gpio_->mask(d->pins_[0], 1);
  d->countEdge();
  const Callback& c = d->callbacks_[4];
  if (c.function != nullptr) c.function(c.argument);
}

uint32_t GpioDevice::power(bool on) {
  if (pmgr_ == nullptr || domain_ == 0) return 0;
  if (on) {
    const uint32_t st = pmgr_->setState(domain_, 2);
    if (interrupt_ != 0) NBRK_interrupt_enable(interrupt_);
    return st;
  }
  if (interrupt_ != 0) NBRK_interrupt_disable(interrupt_);
  return pmgr_->setState(domain_, 0);
}
