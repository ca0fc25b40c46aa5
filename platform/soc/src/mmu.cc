// The host's table walker behind soc/mmu.h.
#include "soc/mmu.h"

#include <cstring>

#include "soc/arena.h"
#include "soc/bus.h"

namespace soc {
namespace {

struct Regime {
  uint64_t table = 0;
  unsigned top_shift = 30;
  unsigned va_bits = 32;
  uint64_t mair = 0;
  bool enabled = false;
};

// Written by the firmware's thread only. Whether translation is on is the
// bus's own state, so a fresh bus (a core out of reset) starts with the
// MMU off.
Regime g_regime;

// Bits 12 to 47 of a descriptor: the address of the next table or of the mapped memory.
constexpr uint64_t kAddressMask = 0x0000'FFFF'FFFF'F000ull;

// The table address is used directly as a host pointer, so tables must be mapped in this process
// at the addresses the descriptors give.
uint64_t Descriptor(uint64_t table, uint64_t index) {
  uint64_t d;
  std::memcpy(&d, reinterpret_cast<const void*>(table + 8 * index), sizeof d);
  return d;
}

Translation Walk(const Regime& r, uint64_t va) {
  Translation t;
  if (r.va_bits < 64 && (va >> r.va_bits) != 0) return t;
  uint64_t table = r.table;
  // Each level takes 9 bits of the address, hence the 511. A top shift of 30 gives three levels,
  // at shifts 30, 21 and 12; 39 would give four.
  for (unsigned shift = r.top_shift; shift >= 12; shift -= 9) {
    const uint64_t d = Descriptor(table, (va >> shift) & 511);
    if ((d & 1) == 0) return t;
    const bool table_entry = shift > 12 && (d & 2) != 0;
    if (table_entry) {
      table = d & kAddressMask;
      continue;
    }
    if (shift == 12 && (d & 2) == 0) return t;  // reserved at the last level
    const uint64_t span = uint64_t{1} << shift;
    t.valid = true;
    // The low bits come from the virtual address. A leaf found at shift 21 spans 2 MiB, so va
    // 0x212345 keeps offset 0x12345.
    t.physical = (d & kAddressMask & ~(span - 1)) | (va & (span - 1));
    // The descriptor holds only an index; the memory type is that byte of mair, and a zero upper
    // nibble means device memory.
    const unsigned index = (d >> 2) & 7;
    const uint8_t attribute = static_cast<uint8_t>(r.mair >> (8 * index));
    t.kind = (attribute & 0xF0) == 0 ? MemoryKind::kDevice : MemoryKind::kNormal;
    t.writable = (d & (1u << 7)) == 0;
    return t;
  }
  return t;
}

void Install() {
  Bus* bus = Bus::Current();
  if (bus == nullptr) return;
  if (!g_regime.enabled) {
    bus->SetTranslator(nullptr);
    return;
  }
  // The translator gets its own copy, so changes to g_regime have no effect on walks until the
  // next Install.
  const Regime r = g_regime;
  bus->SetTranslator([r](uint64_t va) { return Walk(r, va); });
}

}  // namespace

void MmuSetTranslation(uint64_t table, unsigned top_shift, unsigned va_bits, uint64_t mair) {
  g_regime.table = table;
  g_regime.top_shift = top_shift;
  g_regime.va_bits = va_bits;
  g_regime.mair = mair;
  // While translation is off the values are only kept, and MmuEnable installs them later.
  if (g_regime.enabled) Install();
}

void MmuEnable(bool on) {
  g_regime.enabled = on;
  Install();
}

bool MmuEnabled() {
  Bus* bus = Bus::Current();
  return bus != nullptr && bus->translating();
}

void TlbInvalidate() {
  if (Bus* bus = Bus::Current()) bus->InvalidateTranslations();
}

void MmuMirror(uint64_t virtual_address, uint64_t physical, uint64_t length) {
  Bus* bus = Bus::Current();
  if (bus != nullptr && bus->memory() != nullptr) bus->memory()->Mirror(virtual_address, physical, length);
}

void MmuUnmirror(uint64_t virtual_address, uint64_t length) {
  Bus* bus = Bus::Current();
  if (bus != nullptr && bus->memory() != nullptr) bus->memory()->Unmirror(virtual_address, length);
}

bool MmuIsMemory(uint64_t physical, uint64_t length) {
  Bus* bus = Bus::Current();
  return bus != nullptr && bus->memory() != nullptr && bus->memory()->RegionOf(physical, length) != nullptr;
}

}  // namespace soc
