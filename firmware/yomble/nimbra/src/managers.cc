#include "yomble/nimbra/managers.h"

#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"
#include "yomble/logger.h"

extern "C" int isrcnt;

namespace {
constexpr uint64_t kPending = 0xA04;
constexpr uint64_t kToHost = 0xA08;
constexpr uint64_t kRegisters = 0x100;
constexpr unsigned long kRegisterCount = 8;
uint64_t gDoorbellBlock;
}  // namespace

uint64_t YombleDoorbellBlock() {
  if (gDoorbellBlock == 0) {
    uint64_t va = 0;
    if (NBRK_vm_map_device(kYombleDoorbellBlock, kYombleDoorbellBlockSize, &va) == NBRK_ST_OK) gDoorbellBlock = va;
  }
  return gDoorbellBlock;
}

uint32_t YombleNimbraInterrupt(int line) {
  if (line < 0 || line >= CNimbraISRManager::kBanks * CISRManager::kLinesPerBank) return 0;
  return NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, static_cast<uint32_t>(line));
}

// --- Interrupt manager ----------------------------------------------------------

CNimbraISRManager::CNimbraISRManager(char const* name, CObject* parent) : CISRManager(name, parent, kBanks) {}

CNimbraISRManager::~CNimbraISRManager() {
  for (int line = 0; line < kBanks * kLinesPerBank; ++line)
    if (attached[line / 32] & (1u << (line % 32))) NBRK_interrupt_disable(YombleNimbraInterrupt(line));
}

void CNimbraISRManager::Entry(void* line) {
  isrcnt++;
  if (CISRManager::instance) CISRManager::instance->Dispatch(static_cast<int>(reinterpret_cast<intptr_t>(line)));
  isrcnt--;
}

void CNimbraISRManager::Unmask(int line) {
  const uint32_t interrupt = YombleNimbraInterrupt(line);
  if (interrupt == 0 || line >= Banks() * kLinesPerBank) return;
  uint32_t& bits = attached[line / 32];
  const uint32_t bit = 1u << (line % 32);
  if (!(bits & bit)) {
    if (NBRK_interrupt_attach(interrupt, Entry, reinterpret_cast<void*>(static_cast<intptr_t>(line))) != NBRK_ST_OK)
      return;
    bits |= bit;
  }
  NBRK_interrupt_enable(interrupt);
}

void CNimbraISRManager::Mask(int line) {
  const uint32_t interrupt = YombleNimbraInterrupt(line);
  if (interrupt != 0) NBRK_interrupt_disable(interrupt);
}

int CNimbraISRManager::Info() const {
  int n = CISRManagerBase::Info();
  return n + Outputter()("  IRQs lines = %d (Nimbra hardware interrupts)\n", Banks() * kLinesPerBank);
}

// --- Doorbells and shared registers -----------------------------------------------

CNimbraIPIManager::CNimbraIPIManager(char const* name, CObject* parent) : CIPIManager(name, parent) {}

void CNimbraIPIManager::Set(unsigned int bit) {
  if (bit < 32 && YombleDoorbellBlock()) soc::Write32(YombleDoorbellBlock() + kToHost, 1u << bit);
}

void CNimbraIPIManager::Clear(unsigned int bit) {
  if (bit < 32 && YombleDoorbellBlock()) soc::Write32(YombleDoorbellBlock() + kPending, 1u << bit);
}

unsigned int CNimbraIPIManager::Pending(unsigned int bit) {
  if (bit >= 32 || !YombleDoorbellBlock()) return 0;
  return (soc::Read32(YombleDoorbellBlock() + kPending) >> bit) & 1;
}

CNimbraGPIOManager::CNimbraGPIOManager(char const* name, CObject* parent) : CGPIOManager(name, parent, kRegisterCount) {}

unsigned long CNimbraGPIOManager::Read(unsigned long index) {
  if (index >= kRegisterCount || !YombleDoorbellBlock()) return 0;
  return soc::Read32(YombleDoorbellBlock() + kRegisters + 4 * index);
}

void CNimbraGPIOManager::Write(unsigned long index, unsigned long value) {
  if (index >= kRegisterCount || !YombleDoorbellBlock()) return;
  soc::Write32(YombleDoorbellBlock() + kRegisters + 4 * index, static_cast<uint32_t>(value));
}

// --- The media bus's registers -------------------------------------------------

uint64_t YombleMediaBusDoorbellBase() { return kYombleDoorbellBlock + kYombleRingRegisters; }

uint64_t YombleMediaBusDoorbell(uint64_t given) {
  const uint64_t first = YombleMediaBusDoorbellBase();
  if (given < first || given - first >= kYombleRingRegistersSize || given % 4 != 0 || !YombleDoorbellBlock()) return 0;
  return YombleDoorbellBlock() + (given - kYombleDoorbellBlock);
}

uint64_t YombleMediaBusAckRegister(uint64_t physical) {
  if (physical % 4 != 0) return 0;
  if (physical >= kYombleDoorbellBlock && physical - kYombleDoorbellBlock < kYombleDoorbellBlockSize)
    return YombleDoorbellBlock() ? YombleDoorbellBlock() + (physical - kYombleDoorbellBlock) : 0;
  // Another device's register: its page mapped through the Nimbra VM, once
  // (a few pages; endpoints are set again and again with the same one).
  constexpr uint64_t kPage = 0x4000;
  struct Window {
    uint64_t physical, virt;
  };
  static Window windows[4];
  static unsigned count = 0;
  const uint64_t page = physical & ~(kPage - 1);
  for (unsigned i = 0; i < count; ++i)
    if (windows[i].physical == page) return windows[i].virt + (physical - page);
  uint64_t va = 0;
  if (count == 4 || NBRK_vm_map_device(page, kPage, &va) != NBRK_ST_OK || va == 0) return 0;
  windows[count++] = {page, va};
  return va + (physical - page);
}
