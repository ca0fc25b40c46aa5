// The wrapper's interrupt controller: handler table, dispatch, masking.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/tracekit.h"
#include "soc/access.h"

#define NBRK_ASSERT_FILE "dev_drelby_icu.c"

// Handler table entry (32 bytes): key, value, links. The value points at a
// 16-byte {handler, argument} record; its bit 0 asks for the acknowledge
// to be written before the handler is called.
struct nbrk_icu_entry {
  uint64_t key;
  uint64_t value;
  nbrk_icu_entry* next;
  nbrk_icu_entry* prev;
};
static_assert(sizeof(nbrk_icu_entry) == 32);

namespace {

constexpr uint32_t kBuckets = 19;
constexpr uint64_t kAckFlag = 1;
constexpr uint32_t kPowerKeepsContext = 9;  // states from here keep device context

struct HandlerRecord {
  nbrk_interrupt_handler_fn handler;
  void* argument;
};

uint64_t Reg(const nbrk_icu_device* icu, uint64_t offset) {
  NBRK_DEV_ASSERT_MAPPED(&icu->dev);
  return icu->dev.base + offset;
}

nbrk_status_t Validate(uint32_t interrupt) {
  const uint32_t kind = NBRK_INTERRUPT_KIND_OF(interrupt);
  const uint32_t line = NBRK_INTERRUPT_LINE_OF(interrupt);
  if ((interrupt & ~((7u << 16) | 0x3FFu)) != 0) return NBRK_ST_BAD_ARGUMENT;
  switch (kind) {
    case NBRK_INTERRUPT_KIND_HW: return line < 128 ? NBRK_ST_OK : NBRK_ST_BAD_ARGUMENT;
    case NBRK_INTERRUPT_KIND_WRAPPER: return line < 12 ? NBRK_ST_OK : NBRK_ST_BAD_ARGUMENT;
    case NBRK_INTERRUPT_KIND_GROUP: return line < 16 ? NBRK_ST_OK : NBRK_ST_BAD_ARGUMENT;
    default: return NBRK_ST_BAD_ARGUMENT;
  }
}

// Kind 7 lines share one mask bit per group of 8.
uint32_t Normalise(uint32_t interrupt) {
  return NBRK_INTERRUPT_KIND_OF(interrupt) == NBRK_INTERRUPT_KIND_GROUP ? interrupt & ~7u : interrupt;
}

nbrk_icu_entry* Find(const nbrk_icu_device* icu, uint32_t interrupt) {
  if (icu->buckets == nullptr) return nullptr;
  for (nbrk_icu_entry* e = icu->buckets[interrupt % kBuckets]; e != nullptr; e = e->next) {
    if (e->key == interrupt) return e;
  }
  return nullptr;
}

nbrk_icu_entry* FindOrCreate(nbrk_icu_device* icu, uint32_t interrupt) {
  if (nbrk_icu_entry* e = Find(icu, interrupt)) return e;
  auto* e = static_cast<nbrk_icu_entry*>(NBRK_calloc(1, sizeof(nbrk_icu_entry)));
  auto* record = static_cast<HandlerRecord*>(NBRK_calloc(1, sizeof(HandlerRecord)));
  if (e == nullptr || record == nullptr) {
    NBRK_free(e);
    NBRK_free(record);
    return nullptr;
  }
  NBRK_ASSERT(((uintptr_t)record & (uintptr_t)0x3) == 0);
  e->key = interrupt;
  e->value = reinterpret_cast<uintptr_t>(record);
  nbrk_icu_entry** link = &icu->buckets[interrupt % kBuckets];
  nbrk_icu_entry* prev = nullptr;
  while (*link != nullptr) {
    prev = *link;
    link = &(*link)->next;
  }
  e->prev = prev;
  *link = e;
  return e;
}

HandlerRecord* RecordOf(const nbrk_icu_entry* e) { return reinterpret_cast<HandlerRecord*>(e->value & ~kAckFlag); }

// The mask register and bit of an interrupt: {set, clear, bit}.
struct MaskRegs {
  uint64_t set;
  uint64_t clear;
  uint32_t bit;
};

bool MaskRegsOf(uint32_t interrupt, MaskRegs* out) {
  const uint32_t line = NBRK_INTERRUPT_LINE_OF(interrupt);
  switch (NBRK_INTERRUPT_KIND_OF(interrupt)) {
    case NBRK_INTERRUPT_KIND_HW:
      if (line >= 128) return false;
      *out = {NBRK_ICU_MASK_SET + 4 * (line / 32), NBRK_ICU_MASK_CLEAR + 4 * (line / 32), 1u << (line % 32)};
      return true;
    case NBRK_INTERRUPT_KIND_GROUP:
      if (line >= 16) return false;
      *out = {NBRK_ICU_GROUP_MASK_SET + 4 * (line / 8), NBRK_ICU_GROUP_MASK_CLEAR + 4 * (line / 8),
              NBRK_ICU_GROUP_MASK_BIT};
      return true;
    default: return false;
  }
}

void Unmask(const nbrk_icu_device* icu, uint32_t interrupt) {
  MaskRegs regs;
  if (MaskRegsOf(interrupt, &regs)) soc::Write32(Reg(icu, regs.clear), regs.bit);
}

void Restore(nbrk_icu_device* icu) {
  for (uint32_t w = 0; w < 4; ++w) {
    soc::Write32(Reg(icu, NBRK_ICU_MASK_SET + 4 * w), icu->saved_masks[w]);
    soc::Write32(Reg(icu, NBRK_ICU_MASK_CLEAR + 4 * w), ~icu->saved_masks[w]);
  }
  soc::Write32(Reg(icu, NBRK_ICU_CONTROL0), 10);
  soc::Write32(Reg(icu, NBRK_ICU_CONTROL1), 10);
}

nbrk_icu_device* AsIcu(nbrk_device* d) { return reinterpret_cast<nbrk_icu_device*>(d); }

nbrk_status_t Control(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  nbrk_icu_device* icu = AsIcu(d);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT: {
      nbrk_status_t status = NBRK_dev_map_registers(d);
      if (status != NBRK_ST_OK) return status;
      if (icu->buckets == nullptr) {
        icu->buckets = static_cast<nbrk_icu_entry**>(NBRK_calloc(kBuckets, 16));
        if (icu->buckets == nullptr) return NBRK_ST_NO_MEMORY;
      }
      icu->current = -1;
      for (uint32_t& m : icu->saved_masks) m = 0xFFFFFFFFu;
      Restore(icu);
      return NBRK_ST_OK;
    }
    case NBRK_DEV_CTRL_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_CLASS:
      soc::Write32(Reg(icu, NBRK_ICU_PULSE), 1);
      (void)soc::Read32(Reg(icu, NBRK_ICU_PULSE));
      soc::Write32(Reg(icu, NBRK_ICU_PULSE), 0);
      (void)soc::Read32(Reg(icu, NBRK_ICU_PULSE));
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN:
      for (uint32_t w = 0; w < 4; ++w) icu->saved_masks[w] = soc::Read32(Reg(icu, NBRK_ICU_MASK_SET + 4 * w));
      if (argument < kPowerKeepsContext) {
        for (uint32_t w = 0; w < 4; ++w) soc::Write32(Reg(icu, NBRK_ICU_MASK_SET + 4 * w), 0xFFFFFFFFu);
        soc::Write32(Reg(icu, NBRK_ICU_GROUP_MASK_SET), 2);
        soc::Write32(Reg(icu, NBRK_ICU_GROUP_MASK_SET + 4), 2);
        while (soc::Read32(Reg(icu, NBRK_ICU_EVENT)) != 0) _nbrk_arch_poll();
      }
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_UP: Restore(icu); return NBRK_ST_OK;
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(d, argument, out);
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

// fiq: 1 when called from the FIQ vector, which needs to know whether an
// attached handler took what it read.
nbrk_status_t Dispatch(nbrk_device* d, uint32_t fiq) {
  nbrk_icu_device* icu = AsIcu(d);
  bool claimed = false;
  bool unclaimed = false;
  do {
    const uint32_t interrupt = soc::Read32(Reg(icu, NBRK_ICU_EVENT));
    if (interrupt == 0) break;
    const nbrk_status_t valid = Validate(interrupt);
    if (valid != NBRK_ST_OK) return valid;
    const uint32_t kind = NBRK_INTERRUPT_KIND_OF(interrupt);
    icu->current = interrupt;
    icu->enabled_after = true;
    _nbrk_tracekit_add_trace_vector_event(interrupt);
    if (const nbrk_icu_entry* e = Find(icu, Normalise(interrupt))) {
      const uint32_t line = NBRK_INTERRUPT_LINE_OF(interrupt);
      if (kind == NBRK_INTERRUPT_KIND_HW && (e->value & kAckFlag) != 0) {
        soc::Write32(Reg(icu, NBRK_ICU_ACK + 4 * (line / 32)), 1u << (line % 32));
      }
      const HandlerRecord* record = RecordOf(e);
      if (record->handler != nullptr) {
        claimed = true;
        record->handler(record->argument);
      } else {
        unclaimed = true;
      }
    } else {
      unclaimed = true;
      icu->enabled_after = false;  // nobody handles it: keep it masked
    }
    icu->current = -1;
    if (kind != NBRK_INTERRUPT_KIND_WRAPPER && icu->enabled_after) Unmask(icu, interrupt);
    // An FIQ nobody takes is fatal: its cause stays, so stop reading.
  } while (!(fiq != 0 && unclaimed) && _nbrk_arch_interrupt_pending());
  if (fiq == 0) return NBRK_ST_OK;
  return claimed && !unclaimed ? NBRK_ST_OK : NBRK_ST_NOT_FOUND;
}

int64_t Current(nbrk_device* d) { return AsIcu(d)->current; }

bool IsCurrent(nbrk_device* d, uint32_t interrupt) { return AsIcu(d)->current == static_cast<int64_t>(interrupt); }

// Returns whether the line was masked before (1) or not (0); for the
// interrupt being handled, only whether it is unmasked when its handler
// returns changes, and the old value of that is returned.
nbrk_status_t Enable(nbrk_device* d, uint32_t interrupt, bool on) {
  nbrk_icu_device* icu = AsIcu(d);
  MaskRegs regs;
  if (!MaskRegsOf(interrupt, &regs)) return 0;
  if (icu->current >= 0 && Normalise(static_cast<uint32_t>(icu->current)) == Normalise(interrupt)) {
    const bool was = icu->enabled_after;
    icu->enabled_after = on;
    return was ? 1 : 0;
  }
  const bool was_masked = (soc::Read32(Reg(icu, regs.set)) & regs.bit) != 0;
  soc::Write32(Reg(icu, on ? regs.clear : regs.set), regs.bit);
  return was_masked ? 1 : 0;
}

nbrk_status_t Trigger(nbrk_device* d, uint32_t interrupt) {
  nbrk_icu_device* icu = AsIcu(d);
  const nbrk_icu_entry* e = Find(icu, interrupt);
  if (NBRK_INTERRUPT_KIND_OF(interrupt) != NBRK_INTERRUPT_KIND_HW || Validate(interrupt) != NBRK_ST_OK ||
      e == nullptr || RecordOf(e)->handler == nullptr || (e->value & kAckFlag) == 0) {
    return NBRK_ST_NOT_SUPPORTED;
  }
  const uint32_t line = NBRK_INTERRUPT_LINE_OF(interrupt);
  soc::Write32(Reg(icu, NBRK_ICU_TRIGGER + 4 * (line / 32)), 1u << (line % 32));
  return NBRK_ST_OK;
}

nbrk_status_t Attach(nbrk_device* d, uint32_t interrupt, nbrk_interrupt_handler_fn handler, void* argument) {
  const nbrk_status_t valid = Validate(interrupt);
  if (valid != NBRK_ST_OK) return valid;
  nbrk_icu_entry* e = FindOrCreate(AsIcu(d), Normalise(interrupt));
  if (e == nullptr) return NBRK_ST_NO_MEMORY;
  const bool enabled = _nbrk_arch_interrupts_save();
  HandlerRecord* record = RecordOf(e);
  record->handler = handler;
  record->argument = argument;
  _nbrk_arch_interrupts_restore(enabled);
  return NBRK_ST_OK;
}

nbrk_status_t Configure(nbrk_device* d, uint32_t interrupt, uint32_t flags) {
  const nbrk_status_t valid = Validate(interrupt);
  if (valid != NBRK_ST_OK) return valid;
  if ((flags & 0xFF) != 0) return NBRK_ST_NOT_SUPPORTED;
  if ((flags & NBRK_ICU_CONFIGURE_ACK) != 0) {
    nbrk_icu_entry* e = FindOrCreate(AsIcu(d), Normalise(interrupt));
    if (e == nullptr) return NBRK_ST_NO_MEMORY;
    e->value |= kAckFlag;
  }
  return NBRK_ST_OK;
}

}  // namespace

const nbrk_dev_method _nbrk_icu_methods[18] = {
    reinterpret_cast<nbrk_dev_method>(&Control),   &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                         reinterpret_cast<nbrk_dev_method>(&Dispatch),
    reinterpret_cast<nbrk_dev_method>(&Current),   reinterpret_cast<nbrk_dev_method>(&Enable),
    reinterpret_cast<nbrk_dev_method>(&Trigger),   reinterpret_cast<nbrk_dev_method>(&Attach),
    &_nbrk_dev_bad_method,                         reinterpret_cast<nbrk_dev_method>(&Configure),
    &_nbrk_dev_bad_method,                         &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                         &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                         &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                         reinterpret_cast<nbrk_dev_method>(&IsCurrent),
};

nbrk_icu_device _NBRK_dev_wrapper_icu = {{_nbrk_icu_methods, 0, 0, 0}, nullptr, -1, false, {}};

void _nbrk_interrupt_reset() {
  _NBRK_dev_wrapper_icu = {{_nbrk_icu_methods, 0, 0, 0}, nullptr, -1, false, {}};
}
