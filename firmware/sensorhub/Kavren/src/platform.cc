// The hub's start-up register work (Kavren/platform.h).
#include "Kavren/platform.h"

#include "Kavren/power_manager.h"
#include "nimbra/abort.h"
#include "nimbra/device.h"
#include "nimbra/mmu.h"
#include "nimbra/services.h"
#include "soc/access.h"

namespace {

// A mapping of the page range that holds [physical, physical + size).
uint64_t Map(uint64_t physical, uint64_t size) {
  // Mappings start on a page, so the address is rounded down and the distance added back at the
  // end. With 0x4000-byte pages, 0x5010 would map from 0x4000 and return va + 0x1010.
  const uint64_t page = physical & ~(NBRK_MMU_PAGE - 1);
  uint64_t va = 0;
  if (NBRK_vm_map_device(page, physical + size - page, &va) != NBRK_ST_OK) NBRK_abort("map %#llx", static_cast<unsigned long long>(physical));
  return va + (physical - page);
}

}  // namespace

// Rows run in order as read-modify-write steps, so a later row sees what an earlier one left.
void KAVREN_apply_tunables(const kavren_tunable* rows, uint32_t count) {
  uint64_t base = 0, mapped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const kavren_tunable& t = rows[i];
    if (t.width != 32 && t.width != 64) NBRK_abort("Invalid tunable size %d", static_cast<int>(t.width));
    // Neighbouring rows with one base share a mapping, made with the first row's size; their
    // offsets must lie inside it.
    if (mapped == 0 || t.base != base) {
      if (mapped != 0) NBRK_vm_unmap(mapped);
      base = t.base;
      mapped = Map(t.base, t.size);
    }
    const uint64_t reg = mapped + t.offset;
    if (t.width == 64) {
      soc::Write64(reg, (soc::Read64(reg) & t.and_mask) | t.or_value);
    } else {
      // A 32-bit row uses the low halves of and_mask and or_value.
      soc::Write32(reg, (soc::Read32(reg) & static_cast<uint32_t>(t.and_mask)) | static_cast<uint32_t>(t.or_value));
    }
  }
  // With no rows nothing was mapped, and there is nothing to undo.
  if (mapped != 0) NBRK_vm_unmap(mapped);
}

void KAVREN_apply_domain_fields(uint64_t window, const kavren_domain_field* rows, uint32_t count,
                                KavrenPowerManager* pmgr) {
  const uint64_t mapped = Map(window, 24);
  for (uint32_t i = 0; i < count; ++i) {
    // The power manager is optional. Its results are not looked at, so a domain it does not know
    // still gets its field written.
    if (pmgr != nullptr) {
      pmgr->setTarget(rows[i].domain, 0);
      pmgr->setStateBit(rows[i].domain, 28, true);
    }
    // The window is 24 bytes, so 20 is the last offset where a 32-bit register fits.
    if (rows[i].offset > 20) continue;
    const uint64_t reg = mapped + rows[i].offset;
    // The value is masked too, so a row cannot touch bits outside its field.
    soc::Write32(reg, (soc::Read32(reg) & ~rows[i].mask) | (rows[i].value & rows[i].mask));
  }
  NBRK_vm_unmap(mapped);
}

// Sixteen pads share a register, two bits each. Pad 35 lies in the register at byte 8, shift 6,
// and needs (35 / 16 + 1) * 4 = 12 bytes mapped.
void KAVREN_apply_pad_fields(uint64_t array, const kavren_pad_field* rows, uint32_t count) {
  uint32_t highest = 0;
  for (uint32_t i = 0; i < count; ++i) highest = rows[i].index > highest ? rows[i].index : highest;
  const uint64_t mapped = Map(array, (highest / 16 + 1) * 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t reg = mapped + rows[i].index / 16 * 4;
    const uint32_t shift = (rows[i].index % 16) * 2;
    soc::Write32(reg, (soc::Read32(reg) & ~(3u << shift)) | (rows[i].value & 3) << shift);
  }
  NBRK_vm_unmap(mapped);
}
