// The kernel's architecture seam on the simulated core.
//
// Each kernel thread is a core context (a fiber); its 828-byte saved
// context keeps the AArch64 fields the kernel fills in, and the platform
// area holds the core context it runs on. The per-CPU context register is
// a variable: the exception return (the end of a supervisor call or of an
// interrupt) switches to the context it names.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nimbra/arch.h"
#include "soc/mmu.h"
#include "nimbra/tracekit.h"
#include "simcore/core.h"
#include "src/arch_host.h"

namespace nimbra_port {
namespace {

void* g_cpu_context;
// The core the kernel runs on (one per process, as the kernel's state is);
// kept here rather than looked up per call, since every kernel call goes
// through this seam.
simcore::Core* g_core;

// A kernel call before InstallVectors has no core to run on: it stops the
// process with a line saying so. (A process that links the kernel but
// never makes a machine, a fuzzer of one service, makes no such call; the
// check lets the optimiser see that no path reaches through a null core.)
[[noreturn]] __attribute__((noinline, cold)) void NoCore() {
  static const char kLine[] = "nimbra_port: a kernel call with no machine made (InstallVectors)\n";
  fwrite(kLine, 1, sizeof kLine - 1, stderr);
  abort();
}

simcore::Core& Core() {
  if (g_core == nullptr) [[unlikely]]
    NoCore();
  return *g_core;
}

}  // namespace

// S3_3_C15_C8_0: error-handling control bits, set by tests (SetErrorControl).
uint64_t g_error_control;
// The auxiliary ID register (bits 3..2: retention) and a pending wake from
// retention, set by tests.
uint64_t g_auxiliary_id;
std::atomic<bool> g_retention_wake;

namespace {

simcore::Context* CoreContextOf(const void* context) {
  simcore::Context* c;
  memcpy(&c, static_cast<const uint8_t*>(context) + NBRK_ARCH_CTX_PLATFORM, sizeof c);
  return c;
}

void SetCoreContext(void* context, simcore::Context* c) {
  memcpy(static_cast<uint8_t*>(context) + NBRK_ARCH_CTX_PLATFORM, &c, sizeof c);
}

uint64_t Load(const void* context, size_t offset) {
  uint64_t v;
  memcpy(&v, static_cast<const uint8_t*>(context) + offset, sizeof v);
  return v;
}

// Where a thread's context starts: its pc with its x0 and x1, IRQ and FIQ
// enabled (the saved processor state 4).
void ThreadEntry(void* context) {
  _nbrk_tracekit_interrupt_timing_stop(true);
  Core().UnmaskFiq();
  const auto start = reinterpret_cast<nbrk_arch_thread_start_fn>(Load(context, NBRK_ARCH_CTX_PC));
  start(Load(context, NBRK_ARCH_CTX_X0), Load(context, NBRK_ARCH_CTX_X1));
}

// The exception return: resume the context the per-CPU register names.
void ExceptionReturn() {
  if (g_cpu_context != nullptr) Core().SwitchTo(CoreContextOf(g_cpu_context));
}

void SupervisorHandler(void*) {
  _nbrk_vector_svc();
  ExceptionReturn();
}

void IrqEntry(void*) {
  _nbrk_vector_irq(false);
  ExceptionReturn();
  // Back in the interrupted context, which took the interrupt with
  // interrupts enabled and gets them back so.
  _nbrk_tracekit_interrupt_timing_stop(true);
}

// An FIQ interrupts whatever ran, with IRQ masked or not, and leaves its
// masks as they were.
void FiqEntry(void*) {
  _nbrk_vector_irq(true);
  ExceptionReturn();
}

simcore::ExceptionVerdict SyncEntry(void*, const simcore::Exception& e) {
  nbrk_arch_exception exception;
  exception.exception_class = static_cast<uint32_t>(e.exception_class);
  exception.syndrome = e.syndrome;
  exception.fault_address = e.fault_address;
  exception.return_address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  exception.description = e.description;
  return _nbrk_vector_sync(&exception) ? simcore::ExceptionVerdict::kResume : simcore::ExceptionVerdict::kFatal;
}

}  // namespace

void SetErrorControl(uint64_t value) { g_error_control = value; }

void SetAuxiliaryId(uint64_t value) { g_auxiliary_id = value; }
void InjectRetentionWake(bool inject) { g_retention_wake = inject; }
uint64_t ErrorControl() { return g_error_control; }

void InstallVectors(simcore::Core& core) {
  g_core = &core;
  g_cpu_context = nullptr;
  core.SetInterruptEntry(&IrqEntry, nullptr);
  core.SetFiqEntry(&FiqEntry, nullptr);
  core.SetExceptionEntry(&SyncEntry, nullptr);
}

}  // namespace nimbra_port

using nimbra_port::Core;

bool _nbrk_arch_context_prepare(void* context, void*, uint64_t stack_size) {
  simcore::Context* c = Core().CreateContext(&nimbra_port::ThreadEntry, context, stack_size);
  nimbra_port::SetCoreContext(context, c);
  return c != nullptr;
}

void _nbrk_arch_context_release(void* context) {
  simcore::Context* c = nimbra_port::CoreContextOf(context);
  if (c == nullptr || c == Core().current_context() || c == Core().boot_context()) return;
  Core().DestroyContext(c);
  nimbra_port::SetCoreContext(context, nullptr);
}

void _nbrk_arch_context_adopt_boot(void* context) {
  nimbra_port::SetCoreContext(context, Core().current_context());
}

void _nbrk_arch_set_cpu_context(void* context) { nimbra_port::g_cpu_context = context; }

void* _nbrk_arch_cpu_context() { return nimbra_port::g_cpu_context; }

uint32_t _nbrk_arch_context_backtrace(const void* context, uint64_t* out, uint32_t max) {
  const simcore::Context* c = nimbra_port::CoreContextOf(context);
  if (c == nullptr) return 0;
  simcore::Core& core = Core();
  const auto low = reinterpret_cast<uintptr_t>(core.context_stack_low(c));
  const uintptr_t high = low + core.context_stack_size(c);
  uintptr_t fp = core.context_frame_pointer(c);
  uint32_t n = 0;
  // Follow the frame chain, staying inside the context's own stack.
  while (n < max && fp >= low && fp + 16 <= high && (fp & 7) == 0) {
    uint64_t frame[2];
    memcpy(frame, reinterpret_cast<const void*>(fp), sizeof frame);
    if (frame[1] == 0) break;
    out[n++] = frame[1];
    if (frame[0] <= fp) break;
    fp = frame[0];
  }
  return n;
}

void _nbrk_arch_supervisor_call() { Core().SupervisorCall(&nimbra_port::SupervisorHandler, nullptr); }

// Masking and unmasking tell the trace kit, which times the stretches
// with interrupts off.
bool _nbrk_arch_interrupts_save() {
  const bool were_enabled = !Core().MaskIrq();
  _nbrk_tracekit_interrupt_timing_start(were_enabled);
  return were_enabled;
}

void _nbrk_arch_interrupts_restore(bool were_enabled) {
  if (were_enabled) {
    if (Core().irq_masked()) _nbrk_tracekit_interrupt_timing_stop(true);
    Core().UnmaskIrq();
  } else {
    _nbrk_tracekit_interrupt_timing_start(!Core().MaskIrq());
  }
}

bool _nbrk_arch_interrupts_enabled() { return !Core().irq_masked(); }

void _nbrk_arch_enable_fiq() { Core().UnmaskFiq(); }

bool NBRK_arch_in_thread_context() { return Core().in_thread_context(); }

bool _nbrk_arch_interrupt_pending() { return Core().NextPendingLine() >= 0; }

void _nbrk_arch_wait_for_interrupt() { Core().WaitForInterrupt(); }

void _nbrk_arch_poll() { Core().DeliveryPoint(); }

void _nbrk_arch_poll_pause() { Core().PollPause(); }

void _nbrk_arch_dead_loop(const char* text) { Core().Halt(simcore::StopReason::kHalted, text); }

// ---- Hibernation ------------------------------------------------------------
//
// The saved context is the running core context (its registers live in its
// fiber while the core is stopped, and the core keeps its interrupt mask)
// and the thread context register.

volatile uint32_t _arm_resume_flag;
void (*volatile _arm_resume_address)();
uint32_t _arm_hb_wake_count;

namespace {

struct HibernateContext {
  simcore::Context* context;
  void* cpu_context;
};
HibernateContext _arm_hb_context;

}  // namespace

uint32_t _arm_arch_hibernate() {
  _arm_hb_context = {Core().current_context(), nimbra_port::g_cpu_context};
  _arm_resume_address = &_arm_arch_resume;
  _arm_resume_flag = NBRK_ARCH_RESUME_MARKER;
  return 1;
}

uint32_t _nbrk_arch_stop_core(const char* text) {
  Core().PowerDown(text);
  return 0;
}

void _arm_arch_resume() {
  if (_arm_hb_context.context == nullptr) Core().Halt(simcore::StopReason::kHalted, "resume without a saved context");
  const HibernateContext saved = _arm_hb_context;
  _arm_hb_context = {};
  _arm_resume_address = nullptr;
  _arm_resume_flag = 0;
  ++_arm_hb_wake_count;
  nimbra_port::g_cpu_context = saved.cpu_context;
  Core().SwitchTo(saved.context);  // the boot context is not switched to again
  Core().Halt(simcore::StopReason::kHalted, "boot context resumed");
}

bool _nbrk_arch_retention_available() { return (nimbra_port::g_auxiliary_id >> 2 & 3) != 0; }

uint32_t _nbrk_arch_wait_for_interrupt_retention() {
  Core().WaitForInterrupt();
  return nimbra_port::g_retention_wake.exchange(false) ? 1 : 0;
}

uint64_t _nbrk_arch_read_cntpct() { return Core().ReadCounter(); }

uint64_t _nbrk_arch_read_cntfrq() { return Core().frequency(); }

uint32_t _nbrk_arch_read_cntp_ctl() { return Core().TimerReadControl(); }

void _nbrk_arch_write_cntp_ctl(uint32_t value) { Core().TimerWriteControl(value); }

uint32_t _nbrk_arch_read_cntp_tval() { return static_cast<uint32_t>(Core().TimerReadValue()); }

void _nbrk_arch_write_cntp_tval(uint32_t value) { Core().TimerWriteValue(static_cast<int32_t>(value)); }

void _nbrk_arch_barrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void _nbrk_arch_busy_wait(uint64_t ticks) { Core().AdvanceClock(ticks); }
bool _nbrk_arch_is_memory(uint64_t physical, uint64_t size) { return soc::MmuIsMemory(physical, size); }
void _nbrk_arch_mmu_set_translation(uint64_t table, unsigned top_shift, unsigned va_bits, uint64_t mair) {
  soc::MmuSetTranslation(table, top_shift, va_bits, mair);
}
void _nbrk_arch_mmu_enable(bool on) { soc::MmuEnable(on); }
bool _nbrk_arch_mmu_enabled() { return soc::MmuEnabled(); }
void _nbrk_arch_tlb_invalidate() { soc::TlbInvalidate(); }
void _nbrk_arch_normal_mapped(uint64_t virtual_address, uint64_t physical, uint64_t length) {
  soc::MmuMirror(virtual_address, physical, length);
}
void _nbrk_arch_normal_unmapped(uint64_t virtual_address, uint64_t length) {
  soc::MmuUnmirror(virtual_address, length);
}

uint64_t _nbrk_arch_read_s3_3_c15_c8_0() { return nimbra_port::g_error_control; }

void _nbrk_arch_write_s3_3_c15_c8_0(uint64_t value) { nimbra_port::g_error_control = value; }

// The cycle counter: the simulated core runs 40 cycles to a tick of its
// counter (960 MHz beside the 24 MHz time base), counted from the time
// base while both enable bits are set.
namespace {
constexpr uint64_t kCyclesPerTick = 40;
uint64_t g_cycle_control[2];
uint64_t g_cycles;      // counted up to g_cycles_from
uint64_t g_cycles_from;  // the counter's tick, while counting
bool Counting() { return (g_cycle_control[0] & 1) != 0 && (g_cycle_control[1] & (1u << 16)) != 0; }
void SetCycleControl(int which, uint64_t value) {
  const uint64_t now = Core().ReadCounter();
  if (Counting()) g_cycles += (now - g_cycles_from) * kCyclesPerTick;
  g_cycle_control[which] = value;
  g_cycles_from = now;
}
}  // namespace

uint64_t _nbrk_arch_read_s3_1_c15_c0_0() { return g_cycle_control[0]; }
void _nbrk_arch_write_s3_1_c15_c0_0(uint64_t value) { SetCycleControl(0, value); }
uint64_t _nbrk_arch_read_s3_1_c15_c1_0() { return g_cycle_control[1]; }
void _nbrk_arch_write_s3_1_c15_c1_0(uint64_t value) { SetCycleControl(1, value); }
uint64_t _nbrk_arch_read_s3_2_c15_c0_0() {
  return Counting() ? g_cycles + (Core().ReadCounter() - g_cycles_from) * kCyclesPerTick : g_cycles;
}
