// The hub's GPIO controller: one 32-bit configuration register per pin at
// 4 x pin and the interrupt status of each group and 32-pin bank at
// 0x800 | group << 6 | bank << 2 (write 1 to clear). Configuration bits:
// 0 the output value (a read gives the pin's level: the input the test
// side drives, else the output); 1-3 the interrupt mode (2 high level,
// 3 low level, 4 rising edge, 5 falling edge, 6 both edges, 7 masked);
// 9 interrupt enable; 16-18 the interrupt group. Group g's output is
// raised while any of its status words is non-zero.
//
// Test side: drive a pin's input level (edges latch status as the pin's
// mode says) and read what the firmware drove.
#pragma once

#include <cstdint>

#include "soc/device.h"
#include "soc/interrupt.h"

namespace sensorhub {

class GpioController : public soc::Device {
 public:
  static constexpr uint32_t kPins = 256;
  static constexpr uint32_t kGroups = 7;
  static constexpr uint64_t kSize = 0x1000;

  explicit GpioController(const char* name = "gpio");

  soc::InterruptLine& irq(uint32_t group) { return irq_[group]; }

  void SetInput(uint32_t pin, bool level);
  bool Output(uint32_t pin) const { return (Peek<uint32_t>(pin * 4) & 1) != 0; }
  uint32_t Config(uint32_t pin) const { return Peek<uint32_t>(pin * 4); }

 private:
  void Latch(uint32_t pin);
  void Evaluate();

  soc::InterruptLine irq_[kGroups];
  bool input_[kPins] = {};
  bool has_input_[kPins] = {};  // driven from the test side
};

}  // namespace sensorhub
