// The kernel's architecture seam on a 64-bit Arm core at EL1.
//
// Threads run at EL1t on their own stacks; the supervisor call, interrupts
// and faults enter through vectors.S, which saves the running context into
// the one TPIDR_EL1 names and, on the way out, resumes whichever context it
// names then. Interrupts come from the GIC (board.cc), time from the
// generic timer's physical counter and timer, translation from the
// kernel's own tables under a first-level table of the port's.
#include "nimbra/arch.h"

#include "board.h"
#include "nimbra/format.h"
#include "nimbra/mmu.h"
#include "nimbra/tracekit.h"

using namespace nimbra_aarch64;

#define SYSREG_READ(name)                               \
  ({                                                    \
    uint64_t value_;                                    \
    asm volatile("mrs %0, " #name : "=r"(value_));      \
    value_;                                             \
  })
#define SYSREG_WRITE(name, value) asm volatile("msr " #name ", %0" : : "r"(static_cast<uint64_t>(value)) : "memory")

namespace {

constexpr uint64_t kDaifIrq = 1u << 7;
constexpr uint64_t kSctlrM = 1u << 0;
constexpr uint64_t kSctlrC = 1u << 2;
constexpr uint64_t kSctlrI = 1u << 12;

// The port's first-level table: entry 0 is the kernel's table (the 1 GiB
// the kernel lays out), entry 1 a block of normal memory mapping RAM onto
// itself (the image's code, data and stacks).
alignas(4096) uint64_t g_level1[512];
uint64_t g_error_control;

void Isb() { asm volatile("isb" ::: "memory"); }

}  // namespace

// ---- Contexts ------------------------------------------------------------

// The saved context is all a thread needs: the first return from an
// exception into it starts its pc with x0, x1 and its sp.
bool _nbrk_arch_context_prepare(void*, void*, uint64_t) { return true; }
void _nbrk_arch_context_release(void*) {}
// The running registers go into the context at the next exception entry.
void _nbrk_arch_context_adopt_boot(void*) {}
void _nbrk_arch_set_cpu_context(void* context) { SYSREG_WRITE(tpidr_el1, reinterpret_cast<uintptr_t>(context)); }
void* _nbrk_arch_cpu_context() { return reinterpret_cast<void*>(SYSREG_READ(tpidr_el1)); }

uint32_t _nbrk_arch_context_backtrace(const void* context, uint64_t* out, uint32_t max) {
  const auto* words = static_cast<const uint64_t*>(context);
  uint64_t fp = words[NBRK_ARCH_CTX_FP / 8];
  uint32_t n = 0;
  // Follow the frame chain while it stays in RAM and climbs the stack.
  while (n < max && fp != NBRK_ARCH_FRAME_END && (fp & 7) == 0 && fp >= kRamBase && fp + 16 <= kRamBase + kRamSize) {
    const auto* frame = reinterpret_cast<const uint64_t*>(fp);
    if (frame[1] == 0) break;
    out[n++] = frame[1];
    if (frame[0] <= fp) break;
    fp = frame[0];
  }
  return n;
}

// The exception entry saves every register and restores them for this
// context when it runs again: only memory changes across the call.
void _nbrk_arch_supervisor_call() { asm volatile("svc #0" ::: "memory"); }

// ---- Exceptions --------------------------------------------------------------

namespace {

const char* Describe(uint32_t exception_class) {
  switch (exception_class) {
    case 0x00: return "unknown reason";
    case 0x07: return "floating-point access";
    case 0x0E: return "illegal execution state";
    case 0x15: return "supervisor call";
    case 0x20: case 0x21: return "instruction abort";
    case 0x22: return "pc alignment fault";
    case 0x24: case 0x25: return "data abort";
    case 0x26: return "sp alignment fault";
    case 0x2F: return "SError";
    case 0x3C: return "breakpoint instruction";
    default: return "exception";
  }
}

// A data abort's cause from its fault status code, in the words the
// simulated core's bus uses.
const char* AbortReason(uint32_t iss) {
  const uint32_t status = iss & 0x3F;
  switch (status >> 2) {
    case 1: return "translation fault";
    case 3: return "permission fault";
    default: break;
  }
  if (status == 0x21) return "misaligned device access";
  return "no device or memory";
}

char g_description[96];

void SyncException(uint64_t esr, bool serror) {
  nbrk_arch_exception exception;
  exception.exception_class = serror ? 0x2F : static_cast<uint32_t>(esr >> 26 & 0x3F);
  exception.syndrome = static_cast<uint32_t>(esr & 0x1FFFFFF);
  exception.fault_address = SYSREG_READ(far_el1);
  exception.return_address = SYSREG_READ(elr_el1);
  exception.description = Describe(exception.exception_class);
  if (exception.exception_class == 0x24 || exception.exception_class == 0x25) {
    _nbrk_format(g_description, sizeof g_description, "data abort (%s) at 0x%llx", AbortReason(exception.syndrome),
                 static_cast<unsigned long long>(exception.fault_address));
    exception.description = g_description;
  }
  if (!_nbrk_vector_sync(&exception)) _nbrk_arch_dead_loop(exception.description);
}

}  // namespace

// From vectors.S with the running context saved: 0 sync, 1 IRQ, 2 FIQ,
// 3 SError.
extern "C" void _arm_exception(uint64_t kind) {
  switch (kind) {
    case 0: {
      const uint64_t esr = SYSREG_READ(esr_el1);
      if ((esr >> 26 & 0x3F) == 0x15) {
        _nbrk_vector_svc();
      } else {
        SyncException(esr, false);
      }
      break;
    }
    case 1:
      if (AcknowledgeNext()) {
        _nbrk_vector_irq(false);
        EndDelivered();
      }
      break;
    case 2: _nbrk_vector_irq(true); break;
    default: SyncException(SYSREG_READ(esr_el1), true); break;
  }
  // The return enables interrupts where the resumed context had them on
  // (an interrupted thread, a thread's first run): its interrupts-off time
  // ends here.
  const auto* resumed = static_cast<const uint64_t*>(_nbrk_arch_cpu_context());
  if ((resumed[NBRK_ARCH_CTX_PSTATE / 8] & kDaifIrq) == 0) _nbrk_tracekit_interrupt_timing_stop(true);
}

// An exception inside a handler (or from a lower level): nothing can
// resume, so the registers go to the console and the core stops.
extern "C" [[noreturn]] void _arm_exception_fatal(uint64_t kind, uint64_t esr, uint64_t far, uint64_t elr) {
  const uint32_t exception_class = static_cast<uint32_t>(esr >> 26 & 0x3F);
  const char* description = kind == 0 ? Describe(exception_class)
                            : kind < 4 ? "interrupt inside a handler"
                                       : "exception from a lower level";
  nbrk_arch_exception exception{exception_class, static_cast<uint32_t>(esr & 0x1FFFFFF), far, elr, description};
  _nbrk_vector_sync(&exception);
  _nbrk_arch_dead_loop(exception.description);
}

// ---- Interrupt mask ------------------------------------------------------------
//
// Masking and unmasking tell the trace kit, which times the stretches with
// interrupts off.
bool _nbrk_arch_interrupts_save() {
  const bool were_enabled = (SYSREG_READ(daif) & kDaifIrq) == 0;
  asm volatile("msr daifset, #2" ::: "memory");
  _nbrk_tracekit_interrupt_timing_start(were_enabled);
  return were_enabled;
}

void _nbrk_arch_interrupts_restore(bool were_enabled) {
  const bool masked = (SYSREG_READ(daif) & kDaifIrq) != 0;
  if (were_enabled) {
    if (masked) _nbrk_tracekit_interrupt_timing_stop(true);
    asm volatile("msr daifclr, #2" ::: "memory");
  } else {
    asm volatile("msr daifset, #2" ::: "memory");
    _nbrk_tracekit_interrupt_timing_start(!masked);
  }
}

bool _nbrk_arch_interrupts_enabled() { return (SYSREG_READ(daif) & kDaifIrq) == 0; }
void _nbrk_arch_enable_fiq() { asm volatile("msr daifclr, #5" ::: "memory"); }  // FIQ and SError
bool NBRK_arch_in_thread_context() { return SYSREG_READ(spsel) == 0; }

// Called inside the IRQ vector: ends the interrupt delivered and takes the
// next one the GIC has, if any.
bool _nbrk_arch_interrupt_pending() {
  if ((SYSREG_READ(isr_el1) & kDaifIrq) == 0) return false;
  EndDelivered();
  return AcknowledgeNext();
}

void _nbrk_arch_wait_for_interrupt() { asm volatile("dsb sy\n\twfi" ::: "memory"); }
void _nbrk_arch_poll() {
  if (_nbrk_arch_interrupts_enabled()) Isb();
}
void _nbrk_arch_poll_pause() { _nbrk_arch_poll(); }

void _nbrk_arch_dead_loop(const char* text) {
  asm volatile("msr daifset, #0xf" ::: "memory");
  ConsoleWrite("core halted (");
  ConsoleWrite(text);
  ConsoleLine(")");
  PowerOff();
}

// ---- Sleep states ------------------------------------------------------------------
//
// The virt machine has no way back from a stopped core with memory kept:
// nothing is saved, a stop ends the image.
volatile uint32_t _arm_resume_flag;
void (*volatile _arm_resume_address)();
uint32_t _arm_hb_wake_count;

uint32_t _arm_arch_hibernate() { return 1; }
uint32_t _nbrk_arch_stop_core(const char* text) { _nbrk_arch_dead_loop(text); }
void _arm_arch_resume() { _nbrk_arch_dead_loop("resume without a saved context"); }
bool _nbrk_arch_retention_available() { return false; }
uint32_t _nbrk_arch_wait_for_interrupt_retention() {
  _nbrk_arch_wait_for_interrupt();
  return 0;
}

// ---- Generic timer -------------------------------------------------------------

uint64_t _nbrk_arch_read_cntpct() {
  Isb();
  return SYSREG_READ(cntpct_el0);
}
uint64_t _nbrk_arch_read_cntfrq() { return SYSREG_READ(cntfrq_el0); }
uint32_t _nbrk_arch_read_cntp_ctl() { return static_cast<uint32_t>(SYSREG_READ(cntp_ctl_el0)); }
void _nbrk_arch_write_cntp_ctl(uint32_t value) {
  SYSREG_WRITE(cntp_ctl_el0, value);
  Isb();
}
uint32_t _nbrk_arch_read_cntp_tval() { return static_cast<uint32_t>(SYSREG_READ(cntp_tval_el0)); }
void _nbrk_arch_write_cntp_tval(uint32_t value) {
  SYSREG_WRITE(cntp_tval_el0, value);
  Isb();
}
void _nbrk_arch_barrier() { asm volatile("dsb sy\n\tisb" ::: "memory"); }
void _nbrk_arch_busy_wait(uint64_t ticks) {
  const uint64_t start = _nbrk_arch_read_cntpct();
  while (_nbrk_arch_read_cntpct() - start < ticks) {
  }
}
bool _nbrk_arch_is_memory(uint64_t physical, uint64_t size) {
  return physical >= kRamBase && size <= kRamSize && physical - kRamBase <= kRamSize - size;
}

// ---- Translation -----------------------------------------------------------------

// The kernel's table is one second-level table (2 MiB entries) over the low
// 1 GiB; a 32-bit space puts it under entry 0 of a first-level table and
// RAM under entry 1.
static_assert(NBRK_MMU_TOP_SHIFT == 21 && NBRK_MMU_ADDRESS_BITS == 30, "the port nests a 1 GiB second-level table");

void _nbrk_arch_mmu_set_translation(uint64_t table, unsigned, unsigned, uint64_t mair) {
  for (uint64_t& e : g_level1) e = 0;
  g_level1[0] = table | 3;
  // Normal memory (attribute 0), inner shareable, accessed, EL1 read-write.
  g_level1[1] = kRamBase | 1 | 0 << 2 | 3 << 8 | 1 << 10;
  SYSREG_WRITE(mair_el1, mair);
  // T0SZ 32, walks write-back cacheable inner shareable, 4 KiB granule, no
  // TTBR1 walks, 36-bit physical addresses.
  const uint64_t tcr = 32 | 1 << 8 | 1 << 10 | 3 << 12 | 0 << 14 | 1ull << 23 | 1ull << 32;
  SYSREG_WRITE(tcr_el1, tcr);
  SYSREG_WRITE(ttbr0_el1, reinterpret_cast<uintptr_t>(g_level1));
  asm volatile("dsb ish\n\ttlbi vmalle1\n\tdsb ish\n\tisb" ::: "memory");
}

void _nbrk_arch_mmu_enable(bool on) {
  uint64_t sctlr = SYSREG_READ(sctlr_el1);
  sctlr = on ? sctlr | kSctlrM | kSctlrC | kSctlrI : sctlr & ~kSctlrM;
  asm volatile("dsb sy" ::: "memory");
  SYSREG_WRITE(sctlr_el1, sctlr);
  Isb();
}

bool _nbrk_arch_mmu_enabled() { return (SYSREG_READ(sctlr_el1) & kSctlrM) != 0; }
void _nbrk_arch_tlb_invalidate() { asm volatile("dsb ishst\n\ttlbi vmalle1\n\tdsb ish\n\tisb" ::: "memory"); }
// The core reaches normal memory through its tables alone.
void _nbrk_arch_normal_mapped(uint64_t, uint64_t, uint64_t) {}
void _nbrk_arch_normal_unmapped(uint64_t, uint64_t) {}

// The coprocessor's error-handling control register does not exist on a
// generic core: a variable keeps its bits.
uint64_t _nbrk_arch_read_s3_3_c15_c8_0() { return g_error_control; }
void _nbrk_arch_write_s3_3_c15_c8_0(uint64_t value) { g_error_control = value; }

// Nor does its cycle counter: variables keep the two control registers,
// and the count follows the generic timer at 16 cycles a tick (one
// instruction a nanosecond beside the 62.5 MHz timer of the boot script).
namespace {
uint64_t g_cycle_control[2];
uint64_t g_cycles, g_cycles_from;
bool Counting() { return (g_cycle_control[0] & 1) != 0 && (g_cycle_control[1] & (1u << 16)) != 0; }
void SetCycleControl(int which, uint64_t value) {
  const uint64_t now = _nbrk_arch_read_cntpct();
  if (Counting()) g_cycles += (now - g_cycles_from) * 16;
  g_cycle_control[which] = value;
  g_cycles_from = now;
}
}  // namespace

uint64_t _nbrk_arch_read_s3_1_c15_c0_0() { return g_cycle_control[0]; }
void _nbrk_arch_write_s3_1_c15_c0_0(uint64_t value) { SetCycleControl(0, value); }
uint64_t _nbrk_arch_read_s3_1_c15_c1_0() { return g_cycle_control[1]; }
void _nbrk_arch_write_s3_1_c15_c1_0(uint64_t value) { SetCycleControl(1, value); }
uint64_t _nbrk_arch_read_s3_2_c15_c0_0() {
  return Counting() ? g_cycles + (_nbrk_arch_read_cntpct() - g_cycles_from) * 16 : g_cycles;
}
