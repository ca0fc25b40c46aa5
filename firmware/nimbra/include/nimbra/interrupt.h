// Interrupt masking and the wrapper's interrupt controller.
//
// An interrupt number is bits 18..16 kind, bits 9..0 line: kind 1 the
// hardware lines 0..127, kind 4 the wrapper's own sources 0..11, kind 7
// lines 0..15 (masked in groups of 8).
#pragma once

#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/status.h"

inline constexpr uint32_t NBRK_INTERRUPT_KIND_HW = 1;
inline constexpr uint32_t NBRK_INTERRUPT_KIND_WRAPPER = 4;
inline constexpr uint32_t NBRK_INTERRUPT_KIND_GROUP = 7;

constexpr uint32_t NBRK_INTERRUPT(uint32_t kind, uint32_t line) { return (kind << 16) | line; }
constexpr uint32_t NBRK_INTERRUPT_KIND_OF(uint32_t interrupt) { return (interrupt >> 16) & 7; }
constexpr uint32_t NBRK_INTERRUPT_LINE_OF(uint32_t interrupt) { return interrupt & 0x3FF; }

using nbrk_interrupt_handler_fn = void (*)(void* argument);

// Masks IRQ (not FIQ); returns 1 when IRQs were enabled before, else 0.
uint32_t NBRK_disable_interrupts();
void NBRK_restore_interrupts(uint32_t previous);
// Unmasks IRQ and FIQ.
void NBRK_enable_all_interrupts();
bool NBRK_are_interrupts_enabled();

nbrk_status_t NBRK_interrupt_attach(uint32_t interrupt, nbrk_interrupt_handler_fn handler, void* argument);
nbrk_status_t NBRK_interrupt_enable(uint32_t interrupt);
nbrk_status_t NBRK_interrupt_disable(uint32_t interrupt);
nbrk_status_t NBRK_interrupt_trigger(uint32_t interrupt);
nbrk_status_t NBRK_interrupt_configure(uint32_t interrupt, uint32_t flags);

// Interrupt controller registers (offsets in the wrapper's window).
inline constexpr uint64_t NBRK_ICU_PULSE = 0x808;
inline constexpr uint64_t NBRK_ICU_EVENT = 0x81C;
inline constexpr uint64_t NBRK_ICU_TRIGGER = 0x900;
inline constexpr uint64_t NBRK_ICU_ACK = 0x980;
inline constexpr uint64_t NBRK_ICU_MASK_SET = 0xA00;
inline constexpr uint64_t NBRK_ICU_MASK_CLEAR = 0xA80;
inline constexpr uint64_t NBRK_ICU_CONTROL0 = 0xC00;
inline constexpr uint64_t NBRK_ICU_CONTROL1 = 0xC04;
inline constexpr uint64_t NBRK_ICU_GROUP_MASK_SET = 0xC10;
inline constexpr uint64_t NBRK_ICU_GROUP_MASK_CLEAR = 0xC18;
inline constexpr uint32_t NBRK_ICU_GROUP_MASK_BIT = 1u << 1;
inline constexpr uint32_t NBRK_ICU_CONFIGURE_ACK = 0x200;

// Method slots of the interrupt controller. Dispatch takes 1 for an FIQ
// and 0 for an IRQ; for an FIQ it returns NBRK_ST_NOT_FOUND unless an
// attached handler took every interrupt it read (and there was one).
enum : unsigned {
  NBRK_ICU_SLOT_DISPATCH = 3,
  NBRK_ICU_SLOT_CURRENT = 4,
  NBRK_ICU_SLOT_ENABLE = 5,
  NBRK_ICU_SLOT_TRIGGER = 6,
  NBRK_ICU_SLOT_ATTACH = 7,
  NBRK_ICU_SLOT_CONFIGURE = 9,
  NBRK_ICU_SLOT_IS_CURRENT = 17,
};

struct nbrk_icu_entry;

struct nbrk_icu_device {
  nbrk_device dev;
  nbrk_icu_entry** buckets;  // 19, from the heap
  int64_t current;           // the interrupt being handled, -1 when none
  bool enabled_after;        // unmask the current line when its handler returns
  uint32_t saved_masks[4];
};

// The image's wrapper interrupt controller.
extern nbrk_icu_device _NBRK_dev_wrapper_icu;
extern const nbrk_dev_method _nbrk_icu_methods[18];

// Synchronous-exception hooks (a device's SError handling, the crash log):
// data aborts and SErrors taken outside another exception are offered to
// each hook in turn. A result whose bit 31 and bits 28..16 read 0x0001
// (NBRK_EXCEPTION_RESUME to 0x10004) claims the exception, which then
// returns to the interrupted code; anything else (NBRK_EXCEPTION_DECLINE)
// passes it on. On the target 0x10003 and 0x10004 also step over the
// faulting instruction; the host's core resumes after the faulting
// operation whichever value claims it.
inline constexpr uint32_t NBRK_EXCEPTION_RESUME = 0x10001;
inline constexpr uint32_t NBRK_EXCEPTION_DECLINE = 0x80010001;
constexpr bool NBRK_EXCEPTION_HANDLED(uint32_t result) { return (result & 0x9FFF0000u) == 0x00010000u; }
struct nbrk_arch_exception;
using nbrk_exception_hook_fn = uint32_t (*)(const nbrk_arch_exception* exception);
nbrk_status_t _nbrk_exception_hook_add(nbrk_exception_hook_fn hook);
void _nbrk_exception_hooks_reset();
// Called with an exception no hook claimed, before the image stops with
// its registers (the crash log's exception report hooks in here).
using nbrk_unhandled_exception_fn = void (*)(const nbrk_arch_exception* exception);
void _nbrk_set_unhandled_exception(nbrk_unhandled_exception_fn report);
// Called with an FIQ no attached handler claimed, before the image stops
// (the crash log captures type 33 here).
using nbrk_unhandled_fiq_fn = void (*)();
void _nbrk_set_unhandled_fiq(nbrk_unhandled_fiq_fn report);
