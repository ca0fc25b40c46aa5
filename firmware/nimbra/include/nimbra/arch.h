// The Nimbra kernel's architecture seam.
//
// Everything the kernel needs of the processor itself: the saved register
// context and the switch to it, the interrupt mask, exception entry, waiting
// for an interrupt, and the generic timer's system registers. Each platform
// implements these once (the host build in platform/core/nimbra_port, a
// real 64-bit Arm core in firmware/nimbra/arch/aarch64); the
// kernel's own files reach the processor through nothing else. Device
// registers go through the register accessor (soc/access.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Saved register context --------------------------------------------
//
// 828 bytes, laid out as the exception entry saves them: x0..x30, the
// thread's stack pointer, the program counter, the processor state and the
// floating-point access word. The rest belongs to the platform (the host
// build keeps its fiber there).
inline constexpr size_t NBRK_ARCH_CONTEXT_SIZE = 828;
inline constexpr size_t NBRK_ARCH_CTX_X0 = 0;
inline constexpr size_t NBRK_ARCH_CTX_X1 = 8;
inline constexpr size_t NBRK_ARCH_CTX_FP = 29 * 8;  // x29
inline constexpr size_t NBRK_ARCH_CTX_SP = 248;
inline constexpr size_t NBRK_ARCH_CTX_PC = 256;
inline constexpr size_t NBRK_ARCH_CTX_PSTATE = 264;
inline constexpr size_t NBRK_ARCH_CTX_FP_ACCESS = 272;  // u32
inline constexpr size_t NBRK_ARCH_CTX_PLATFORM = 280;   // platform's own area

inline constexpr uint64_t NBRK_ARCH_FRAME_END = 0x7777777777777700ull;  // end of a backtrace
inline constexpr uint64_t NBRK_ARCH_PSTATE_EL1H_THREAD = 4;             // EL1 on the thread stack
inline constexpr uint32_t NBRK_ARCH_FP_ENABLED = 0x300000;

// A thread's first instruction: the context's pc, called with x0 and x1.
using nbrk_arch_thread_start_fn = void (*)(uint64_t x0, uint64_t x1);

// Makes a filled-in context runnable: switching to it starts its pc with
// its x0 and x1 on its stack. The host build runs it on a host stack of its
// own, at least as large as stack_size.
bool _nbrk_arch_context_prepare(void* context, void* stack_base, uint64_t stack_size);
// Releases a context that will never run again (a thread that ended);
// never the running one.
void _nbrk_arch_context_release(void* context);
// The running boot code becomes the thread whose context this is.
void _nbrk_arch_context_adopt_boot(void* context);
// The per-CPU context register: the context the next exception return
// resumes.
void _nbrk_arch_set_cpu_context(void* context);
void* _nbrk_arch_cpu_context();
// Return addresses of a suspended context, innermost first; at most max.
uint32_t _nbrk_arch_context_backtrace(const void* context, uint64_t* out, uint32_t max);

// ---- Exceptions and interrupts ------------------------------------------
//
// The platform calls the kernel's vectors (below) in exception context with
// interrupts masked, and on the way out resumes the per-CPU context.

// A supervisor call: runs _nbrk_vector_svc, then returns into whichever
// context the per-CPU register names.
void _nbrk_arch_supervisor_call();

struct nbrk_arch_exception {
  uint32_t exception_class;  // ESR_EL1.EC
  uint32_t syndrome;         // ESR_EL1.ISS
  uint64_t fault_address;    // FAR_EL1
  uint64_t return_address;   // ELR_EL1
  const char* description;   // the platform's words for it
};

// Kernel vectors (defined by the kernel, called by the platform).
void _nbrk_vector_svc();
// IRQ (fiq false) and FIQ (fiq true). The platform calls the FIQ vector
// with IRQ and FIQ masked; an FIQ that no attached handler claims stops
// the image.
void _nbrk_vector_irq(bool fiq);
// Returns true to resume after the exception, false to stop.
bool _nbrk_vector_sync(const nbrk_arch_exception* exception);

// The IRQ mask. Save masks IRQ and returns whether IRQs were enabled
// before. FIQ is not touched: an FIQ is taken even where the kernel masks
// interrupts.
bool _nbrk_arch_interrupts_save();
void _nbrk_arch_interrupts_restore(bool were_enabled);
bool _nbrk_arch_interrupts_enabled();
// Unmasks FIQ (masked from reset until the kernel enables all interrupts;
// a thread starts with it unmasked).
void _nbrk_arch_enable_fiq();
// True at EL1 on the thread stack (boot included), false in handlers.
bool NBRK_arch_in_thread_context();
// An interrupt of the kind being handled (FIQ inside the FIQ vector, IRQ
// elsewhere) is pending at the processor, whatever the mask.
bool _nbrk_arch_interrupt_pending();
// WFI: returns when an interrupt is pending, even while masked.
void _nbrk_arch_wait_for_interrupt();
// A point where a spinning loop lets pending interrupts in.
void _nbrk_arch_poll();
// One round of a loop that polls what only another processor writes (a
// register or memory it shares with the host): lets pending interrupts in,
// and may wait for that processor a while first.
void _nbrk_arch_poll_pause();
// Parks the core for good with the stop text.
[[noreturn]] void _nbrk_arch_dead_loop(const char* text);

// ---- Hibernation and warm resume -------------------------------------------
//
// Going down to a sleep state the power thread saves the processor's context
// (_arm_arch_hibernate: the system registers, the thread context register and
// the running context itself) and marks it with NBRK_ARCH_RESUME_MARKER, then
// stops the core with its memory kept (_nbrk_arch_stop_core). When the host
// restarts the core, boot finds the marker and resumes the saved context
// (_arm_arch_resume) instead of starting cold: the stop call then returns,
// which is the save's second return (0, resumed) on the target.
inline constexpr uint32_t NBRK_ARCH_RESUME_MARKER = 0xCAFE4B0B;

extern volatile uint32_t _arm_resume_flag;     // the marker while a context is saved
extern void (*volatile _arm_resume_address)();  // the warm restart path, or null
extern uint32_t _arm_hb_wake_count;            // warm resumes and retention wakes

// Saves the context for a warm resume; returns 1 (saved).
uint32_t _arm_arch_hibernate();
// Stops the core, memory and saved context kept, until the host restarts
// it. Returns 0 when the restart resumed the saved context.
uint32_t _nbrk_arch_stop_core(const char* text);
// The warm restart path: restores the saved context, clears the marker and
// the resume address, counts the wake and continues the saved context. It
// spins for ever when no context was saved.
[[noreturn]] void _arm_arch_resume();
// The core keeps its context in retention (auxiliary ID bits 3..2).
bool _nbrk_arch_retention_available();
// WFI in retention: 0 when the wait ended normally, 1 when the core came
// back from retention through its save area (registers restored).
uint32_t _nbrk_arch_wait_for_interrupt_retention();

// ---- Generic timer system registers ----------------------------------------
uint64_t _nbrk_arch_read_cntpct();
uint64_t _nbrk_arch_read_cntfrq();
uint32_t _nbrk_arch_read_cntp_ctl();
void _nbrk_arch_write_cntp_ctl(uint32_t value);
uint32_t _nbrk_arch_read_cntp_tval();
void _nbrk_arch_write_cntp_tval(uint32_t value);
void _nbrk_arch_barrier();
// Keeps the core busy for `ticks` of the generic timer (a spin on the
// counter; the simulated core's clock moves on by as much).
void _nbrk_arch_busy_wait(uint64_t ticks);
// Whether normal memory backs the whole physical range (the platform's
// memory map; a range with a hole, or none, is not memory).
bool _nbrk_arch_is_memory(uint64_t physical, uint64_t size);

// ---- Translation system registers -------------------------------------------
// TTBR0/TCR/MAIR: the table the walk starts from, its top level (39, 30 or
// 21), the size of the translated space and the memory attributes.
void _nbrk_arch_mmu_set_translation(uint64_t table, unsigned top_shift, unsigned va_bits, uint64_t mair);
// SCTLR.M, read and written.
void _nbrk_arch_mmu_enable(bool on);
bool _nbrk_arch_mmu_enabled();
// TLBI VMALLE1 after a descriptor changes.
void _nbrk_arch_tlb_invalidate();
// A normal-memory mapping the kernel made or took away: the core reaches
// the memory through its tables alone; a platform that must show the
// mapping some other way (the simulated core's host pointers) does it here.
void _nbrk_arch_normal_mapped(uint64_t virtual_address, uint64_t physical, uint64_t length);
void _nbrk_arch_normal_unmapped(uint64_t virtual_address, uint64_t length);

// The implementation-defined register S3_3_C15_C8_0 (error-handling
// control bits; bits 4 and 2 matter to the coprocessor-control device).
uint64_t _nbrk_arch_read_s3_3_c15_c8_0();
void _nbrk_arch_write_s3_3_c15_c8_0(uint64_t value);

// The core's cycle counter, S3_2_C15_C0_0: it counts while bit 0 of the
// control register S3_1_C15_C0_0 and bit 16 of S3_1_C15_C1_0 are both set,
// and holds its value otherwise.
uint64_t _nbrk_arch_read_s3_1_c15_c0_0();
void _nbrk_arch_write_s3_1_c15_c0_0(uint64_t value);
uint64_t _nbrk_arch_read_s3_1_c15_c1_0();
void _nbrk_arch_write_s3_1_c15_c1_0(uint64_t value);
uint64_t _nbrk_arch_read_s3_2_c15_c0_0();
