// Interrupt masking, the interrupt calls on the wrapper's controller, and
// the kernel's exception vectors.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/interrupt.h"
#include "nimbra/thread.h"
#include "nimbra/tracekit.h"

#define NBRK_ASSERT_FILE "interrupts.c"

namespace {

nbrk_device* Icu() { return &_NBRK_dev_wrapper_icu.dev; }

}  // namespace

uint32_t NBRK_disable_interrupts() { return _nbrk_arch_interrupts_save() ? 1 : 0; }

void NBRK_restore_interrupts(uint32_t previous) {
  if (previous == 1) _nbrk_arch_interrupts_restore(true);
}

void NBRK_enable_all_interrupts() {
  _nbrk_arch_enable_fiq();
  _nbrk_arch_interrupts_restore(true);
}

bool NBRK_are_interrupts_enabled() { return _nbrk_arch_interrupts_enabled(); }

nbrk_status_t NBRK_interrupt_attach(uint32_t interrupt, nbrk_interrupt_handler_fn handler, void* argument) {
  return NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t, nbrk_interrupt_handler_fn, void*)>(
      NBRK_ASSERT_FILE, __LINE__, Icu(), NBRK_ICU_SLOT_ATTACH, interrupt, handler, argument);
}

nbrk_status_t NBRK_interrupt_enable(uint32_t interrupt) {
  NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t, bool)>(NBRK_ASSERT_FILE, __LINE__, Icu(),
                                                                  NBRK_ICU_SLOT_ENABLE, interrupt, true);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_interrupt_disable(uint32_t interrupt) {
  NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t, bool)>(NBRK_ASSERT_FILE, __LINE__, Icu(),
                                                                  NBRK_ICU_SLOT_ENABLE, interrupt, false);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_interrupt_trigger(uint32_t interrupt) {
  return NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t)>(NBRK_ASSERT_FILE, __LINE__, Icu(),
                                                                   NBRK_ICU_SLOT_TRIGGER, interrupt);
}

nbrk_status_t NBRK_interrupt_configure(uint32_t interrupt, uint32_t flags) {
  return NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t, uint32_t)>(NBRK_ASSERT_FILE, __LINE__, Icu(),
                                                                             NBRK_ICU_SLOT_CONFIGURE, interrupt, flags);
}

namespace {

constexpr unsigned kMaxExceptionHooks = 4;
nbrk_exception_hook_fn g_exception_hooks[kMaxExceptionHooks];
nbrk_unhandled_exception_fn g_unhandled;
nbrk_unhandled_fiq_fn g_unhandled_fiq;

// An FIQ is fatal unless a handler attached to its line took it.
[[noreturn]] void UnhandledFiq() {
  if (g_unhandled_fiq != nullptr) g_unhandled_fiq();
  NBRK_abort("Unhandled FIQ");
}

}  // namespace

// IRQ and FIQ: the controller's dispatch (with 1 for an FIQ), then the
// pick when a handler asked for a switch; the platform's exception return
// resumes whichever context the pick chose. The trace kit counts the
// handler's time in the IRQ (or FIQ) capsule.
void _nbrk_vector_irq(bool fiq) {
  const uint32_t interrupted = _nbrk_tracekit_transition_context(fiq ? NBRK_TRACEKIT_FIQ : NBRK_TRACEKIT_IRQ);
  const nbrk_status_t dispatched = NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, uint32_t)>(
      NBRK_ASSERT_FILE, __LINE__, Icu(), NBRK_ICU_SLOT_DISPATCH, fiq ? 1u : 0u);
  if (fiq && dispatched != NBRK_ST_OK) UnhandledFiq();
  if (_nbrk_switch_requested) _nbrk_thread_pick();
  if (fiq) _nbrk_tracekit_transition_context(interrupted);  // leaves the FIQ
  _nbrk_tracekit_transition_context(_nbrk_tracekit_return_context(interrupted));
}

void _nbrk_set_unhandled_exception(nbrk_unhandled_exception_fn report) { g_unhandled = report; }

void _nbrk_set_unhandled_fiq(nbrk_unhandled_fiq_fn report) { g_unhandled_fiq = report; }

nbrk_status_t _nbrk_exception_hook_add(nbrk_exception_hook_fn hook) {
  for (auto& slot : g_exception_hooks) {
    if (slot == nullptr || slot == hook) {
      slot = hook;
      return NBRK_ST_OK;
    }
  }
  return NBRK_ST_NO_SPACE;
}

namespace {

uint32_t g_exception_nesting;

// Data aborts and SErrors, taken outside another exception, are offered to
// the hooks.
bool OfferedToHooks(const nbrk_arch_exception* exception) {
  const uint32_t type = _nbrk_crashlog_type_of_exception_class(exception->exception_class);
  return g_exception_nesting == 1 && (type == NBRK_CRASH_DATA_ABORT || type == NBRK_CRASH_SERROR);
}

}  // namespace

// Synchronous exceptions: the hooks may claim one and resume; otherwise the
// image stops with the exception's registers.
bool _nbrk_vector_sync(const nbrk_arch_exception* exception) {
  const uint32_t interrupted = _nbrk_tracekit_transition_context(NBRK_TRACEKIT_EXCEPTION);
  ++g_exception_nesting;
  const bool offered = OfferedToHooks(exception);
  for (nbrk_exception_hook_fn hook : g_exception_hooks) {
    if (offered && hook != nullptr && NBRK_EXCEPTION_HANDLED(hook(exception))) {
      --g_exception_nesting;
      _nbrk_tracekit_transition_context(_nbrk_tracekit_return_context(interrupted));
      return true;
    }
  }
  if (g_unhandled != nullptr) g_unhandled(exception);
  NBRK_abort("Exception: ESR class 0x%x ISS 0x%x FAR 0x%llx ELR 0x%llx (%s)", exception->exception_class,
             exception->syndrome, static_cast<unsigned long long>(exception->fault_address),
             static_cast<unsigned long long>(exception->return_address), exception->description);
}

void _nbrk_exception_hooks_reset() {
  g_exception_nesting = 0;
  for (auto& slot : g_exception_hooks) slot = nullptr;
  g_unhandled = nullptr;
  g_unhandled_fiq = nullptr;
}
