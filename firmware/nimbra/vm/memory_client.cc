// Memory clients: host buffers mapped into the image's client region, and
// the image's own buffers lent to the host.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "mc_vmsa.c"

nbrk_mc_mapping _nbrk_mc_mappings[NBRK_MC_MAPPINGS];

namespace {

constexpr uint32_t kKindMask = 0xFF;
constexpr uint32_t kOptionInvalidateOnly = 0x100;

// The kind with its family options (bits 9..8), as the code table names it.
uint32_t KindOf(uint32_t flags) { return flags & 0x3FF; }
uint32_t BaseKind(uint32_t flags) { return flags & kKindMask; }

uint32_t CodeOf(uint32_t kind) {
  switch (kind) {
    case 1:
    case 2: return 283;
    case 4: return 1051;
    case 8: return 301;
    case 257:
    case 258: return 265;
    case 260: return 1033;
    case 513:
    case 514: return 16411;
    case 769:
    case 770: return 16393;
    default: return 0;
  }
}

nbrk_mc_mapping* Claim() {
  const uint32_t irq = NBRK_disable_interrupts();
  for (nbrk_mc_mapping& m : _nbrk_mc_mappings) {
    if (m.vaddr == 0) {
      m.vaddr = 1;  // claimed; the caller fills it in
      NBRK_restore_interrupts(irq);
      return &m;
    }
  }
  NBRK_restore_interrupts(irq);
  return nullptr;
}

nbrk_mc_mapping* Entry(uint64_t cookie) {
  NBRK_ASSERT(NBRK_MC_INVALID_COOKIE != cookie);
  NBRK_ASSERT(cookie < NBRK_MC_MAPPINGS);
  return &_nbrk_mc_mappings[cookie];
}

// A mapping in use (assume and release).
nbrk_mc_mapping* Lookup(uint64_t cookie) {
  nbrk_mc_mapping* mapping = Entry(cookie);
  NBRK_ASSERT(mapping->vaddr != 0x00);
  return mapping;
}

uint64_t CookieOf(const nbrk_mc_mapping* m) { return static_cast<uint64_t>(m - _nbrk_mc_mappings); }

uint32_t g_transients;  // users of transient mappings

// Below idle the core's caches do not keep transient memory: its attribute
// goes to 0x00 for the sleep and back to write-back once running. With no
// user left there is nothing to end or begin.
void TransientPower(void*, uint32_t, uint32_t to) {
  if (g_transients == 0) return;
  if (to < NBRK_POWER_IDLE) _nbrk_mmu_set_mair_attribute(NBRK_MMU_TRANSIENT_INDEX, 0x00);
  if (to == NBRK_POWER_RUNNING) _nbrk_mmu_set_mair_attribute(NBRK_MMU_TRANSIENT_INDEX, 0xFF);
}

// Armed once per start of the power record (a cold start empties its
// registry).
void ArmTransientPower() {
  for (uint32_t i = 0; i < _nbrk_power.callback_count; ++i)
    if (_nbrk_power.callbacks[i].function == &TransientPower) return;
  NBRK_power_register_callback(&TransientPower, nullptr);
}

}  // namespace

void _nbrk_mc_reset() {
  for (nbrk_mc_mapping& m : _nbrk_mc_mappings) m = nbrk_mc_mapping{};
  g_transients = 0;
}

void _nbrk_mc_transient_begin() {
  const uint32_t irq = NBRK_disable_interrupts();
  if (g_transients++ == 0) _nbrk_mmu_set_mair_attribute(NBRK_MMU_TRANSIENT_INDEX, 0xFF);
  NBRK_restore_interrupts(irq);
}

void _nbrk_mc_transient_end() {
  const uint32_t irq = NBRK_disable_interrupts();
  if (g_transients == 0) NBRK_abort("Unbalanced transients");
  if (--g_transients == 0) _nbrk_mmu_set_mair_attribute(NBRK_MMU_TRANSIENT_INDEX, 0x00);
  NBRK_restore_interrupts(irq);
}

uint32_t _nbrk_mc_transients() { return g_transients; }

nbrk_status_t NBRK_mc_register_remote(uint64_t physical, uint64_t size, uint64_t* address, uint64_t* mapping,
                                      uint32_t flags) {
  *mapping = NBRK_MC_INVALID_COOKIE;
  if (physical % NBRK_MMU_PAGE != 0 || size % NBRK_MMU_PAGE != 0 || size == 0) return NBRK_ST_MC_ALIGNMENT;
  // A buffer where no memory is would be reached through pointers that
  // reach nothing.
  if (!_nbrk_arch_is_memory(physical, size)) return NBRK_ST_BAD_ARGUMENT;
  if (BaseKind(flags) == 0) flags |= 1;
  nbrk_mc_mapping* m = Claim();
  if (m == nullptr) return NBRK_ST_NO_MEMORY;
  const uint32_t code = CodeOf(KindOf(flags));
  // Kinds with bit 1 are mapped at once; the others stay unreachable
  // until assumed.
  uint64_t va = 0;
  const nbrk_status_t status = _nbrk_vm_map_client(physical, size, (BaseKind(flags) & 2) != 0 ? code : 0, &va);
  NBRK_ASSERT(NBRK_ST_OK == status);
  *m = nbrk_mc_mapping{va, size / NBRK_MMU_PAGE, physical, size, flags | NBRK_MC_REMOTE, code};
  if ((flags & NBRK_MC_OPTION_TRANSIENT) != 0) {
    _nbrk_mc_transient_begin();
    ArmTransientPower();
  }
  *address = va;
  *mapping = CookieOf(m);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mc_register_local(uint64_t address, uint64_t size, uint64_t* mapping, uint32_t flags) {
  *mapping = NBRK_MC_INVALID_COOKIE;
  uint64_t physical = 0;
  if (NBRK_vm_virt_to_phys(address, &physical) != NBRK_ST_OK) return NBRK_ST_BAD_ARGUMENT;
  if (BaseKind(flags) == 0) flags |= 2;
  const uint32_t kind = BaseKind(flags);
  if ((kind == 1 || kind == 4) && (address % NBRK_MMU_PAGE != 0 || size % NBRK_MMU_PAGE != 0))
    return NBRK_ST_MC_ALIGNMENT;
  nbrk_mc_mapping* m = Claim();
  if (m == nullptr) return NBRK_ST_NO_MEMORY;
  *m = nbrk_mc_mapping{address, (size + NBRK_MMU_PAGE - 1) / NBRK_MMU_PAGE, physical, size, flags, CodeOf(KindOf(flags))};
  if (kind == 4 || kind == 8) NBRK_cache_clean_invalidate(address, size);
  *mapping = CookieOf(m);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mc_assume(uint64_t cookie) {
  nbrk_mc_mapping* m = Lookup(cookie);
  switch (BaseKind(m->flags)) {
    case 1:
    case 4:
    case 8:
      if ((m->flags & NBRK_MC_REMOTE) != 0) _nbrk_vm_recode(m->vaddr, m->code);
      break;
    case 2: NBRK_dcache_invalidate(m->vaddr, m->size); break;
    default: return NBRK_ST_NOT_SUPPORTED;
  }
  m->flags |= NBRK_MC_ASSUMED;
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mc_release(uint64_t cookie) {
  nbrk_mc_mapping* m = Lookup(cookie);
  const uint32_t kind = BaseKind(m->flags);
  if (kind == 1 || kind == 2) {
    if ((m->flags & kOptionInvalidateOnly) != 0) {
      NBRK_dcache_invalidate(m->vaddr, m->size);
    } else {
      NBRK_cache_clean_invalidate(m->vaddr, m->size);
    }
  } else if (kind == 8) {
    soc::CacheMaintain(soc::CacheOp::kCleanToUnification, m->vaddr, m->size);
    soc::CacheMaintain(soc::CacheOp::kInvalidateInstruction, m->vaddr, m->size);
  }
  if ((kind == 1 || kind == 4 || kind == 8) && (m->flags & NBRK_MC_REMOTE) != 0) _nbrk_vm_recode(m->vaddr, 0);
  m->flags &= ~NBRK_MC_ASSUMED;
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_mc_unregister(uint64_t cookie) {
  nbrk_mc_mapping* m = Entry(cookie);
  if (m->vaddr == 0) _nbrk_assert_failed(NBRK_ASSERT_FILE, __LINE__, "NULL != mapping->vaddr");
  if ((m->flags & NBRK_MC_REMOTE) != 0) {
    _nbrk_vm_unmap(m->vaddr);
    if ((m->flags & NBRK_MC_OPTION_TRANSIENT) != 0) _nbrk_mc_transient_end();
  } else {
    NBRK_cache_clean_invalidate(m->vaddr, m->size);
  }
  *m = nbrk_mc_mapping{};
  return NBRK_ST_OK;
}
