// Model of the coprocessor wrapper's register block: its interrupt
// controller and configuration registers.
//
// The controller's inputs are the simulated core's lines: hardware line n
// (interrupt kind 1) is core line n, wrapper source n (kind 4) is core line
// 128 + n, group line n (kind 7) is core line 144 + n. Its masks are the
// core's line enables, so a masked line stays pending and is not taken.
// Reading the event register returns the lowest pending unmasked interrupt
// number (kind in bits 18..16, line in bits 9..0; 0 when none) and masks
// that line, as delivery does on the hardware; the kernel unmasks it when
// its handler is done. A line the core routes as FIQ (SetLineFiq) is read
// only inside the core's FIQ entry, which sees FIQ lines alone; elsewhere
// the register names IRQ lines only. Software triggers latch a line until
// acknowledged. Device models connect their interrupt outputs to it by core
// line.
#pragma once

#include <cstdint>

#include "simcore/core.h"
#include "soc/device.h"
#include "soc/interrupt.h"

namespace nimbra_port {

class WrapperIcuModel : public soc::Device, public soc::InterruptSink {
 public:
  static constexpr uint64_t kWindowSize = 0x4000;  // the mailbox follows at +0x4000
  static constexpr unsigned kWrapperLineBase = 128;
  static constexpr unsigned kGroupLineBase = 144;

  // The core may come later (Connect): an image process makes a fresh core
  // for every start of the image.
  explicit WrapperIcuModel(simcore::Core* core = nullptr);
  // Wires the controller to `core`: its masks become the core's line
  // enables.
  void Connect(simcore::Core& core);

  // soc::InterruptSink: line is a core line.
  void SetInterruptLevel(unsigned line, bool asserted) override;

  // The core line of an interrupt number, or -1 when it names none.
  static int CoreLineOf(uint32_t interrupt);
  static uint32_t InterruptOf(unsigned core_line);

  // Test side.
  bool masked(unsigned core_line) const;

 private:
  void SetMasked(unsigned core_line, bool masked);
  void WriteMaskWord(unsigned word, uint32_t bits, bool mask);
  void WriteGroupMask(unsigned group, uint32_t value, bool mask);

  simcore::Core* core_;
  uint32_t triggered_[4] = {};
};

}  // namespace nimbra_port
