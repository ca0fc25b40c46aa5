// The framework's platform managers on a Nimbra image: the interrupt
// manager on the Nimbra wrapper's interrupt controller, and the IPI and
// shared-register managers on the host doorbell block.
//
// The doorbell block has the layout the framework's host driver knows:
// host-to-firmware pending bits at +0xA04 (write one to clear), firmware-to-
// host bits at +0xA08 (write one to set), the eight shared registers at
// +0x100, and 1,024 ring registers at +0x1000 (a store to ring register i
// reaches the host as its doorbell i: the media bus's doorbells towards a
// peer). Pending bit g drives hardware interrupt 4 + g. The block is mapped
// through the Nimbra VM once, by the first manager that needs it.
#pragma once

#include <cstdint>

#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/platform_managers.h"

inline constexpr uint64_t kYombleDoorbellBlock = 0x22BAA4000ull;
inline constexpr uint64_t kYombleDoorbellBlockSize = 0x4000;
inline constexpr uint64_t kYombleRingRegisters = 0x1000;
inline constexpr uint64_t kYombleRingRegistersSize = 0x1000;
// The first interrupt line of the four host doorbells.
inline constexpr int kYombleDoorbellLine = 4;

// The Nimbra interrupt of a framework interrupt line: lines below 128 (the
// wrapper's hardware lines) are hardware interrupts 0x10000 | line; 0 for a
// line Nimbra has no source for.
uint32_t YombleNimbraInterrupt(int line);

class CNimbraISRManager : public CISRManager {
 public:
  static constexpr int kBanks = 4;  // lines 0-127
  CNimbraISRManager(char const* name, CObject* parent);
  ~CNimbraISRManager() override;

  // Unmask attaches the line's dispatcher to the Nimbra interrupt (once)
  // and enables it; Mask disables it.
  void Mask(int line) override;
  void Unmask(int line) override;
  using CObject::Info;
  int Info() const override;

 private:
  static void Entry(void* line);
  uint32_t attached[kBanks] = {};
};

class CNimbraIPIManager : public CIPIManager {
 public:
  CNimbraIPIManager(char const* name, CObject* parent);
  void Set(unsigned int bit) override;
  void Clear(unsigned int bit) override;
  unsigned int Pending(unsigned int bit) override;
};

class CNimbraGPIOManager : public CGPIOManager {
 public:
  CNimbraGPIOManager(char const* name, CObject* parent);
  // An index of 8 or more reads 0 and writes nothing.
  unsigned long Read(unsigned long index) override;
  void Write(unsigned long index, unsigned long value) override;
};

// The doorbell block's address in the firmware's address space (mapped on
// first use; 0 when Nimbra cannot map it).
uint64_t YombleDoorbellBlock();
