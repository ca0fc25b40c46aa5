/*
 * Reports a crash on a text console and sets up memory sections at boot. Once
 * DurloInstallCrashPrinter has registered the completion hook, a finished crash log leads to a
 * heading and then either a short type name or a full report of context, call stack and registers.
 * The output goes through the function in excPrintRtn, so nothing appears while that pointer is
 * null. The two extern "C" boot hooks share no state with the printer and work only on the section
 * bounds the linker supplies.
 */
#include "durlo/os_hooks.h"

#include <cstring>

#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/mmu.h"
#include "nimbra/thread.h"

DurloExcPrintFn excPrintRtn = nullptr;

// The linker's bounds of the sections the boot hooks work on; null for a
// section the image does not have.
extern "C" {
extern uint8_t __start_durlo_zerofill[] __attribute__((weak));
extern uint8_t __stop_durlo_zerofill[] __attribute__((weak));
extern uint8_t __start_durlo_data[] __attribute__((weak));
extern uint8_t __stop_durlo_data[] __attribute__((weak));
extern const uint8_t __start_durlo_data_copy[] __attribute__((weak));
extern const uint8_t __stop_durlo_data_copy[] __attribute__((weak));
extern uint8_t __start__nbrk_page_tables[] __attribute__((weak));
extern uint8_t __stop__nbrk_page_tables[] __attribute__((weak));
}

namespace {

// Return addresses kept for one report; the array lives on the crashing stack and takes 32 * 8 =
// 256 bytes there.
constexpr uint32_t kMaxCallStack = 32;

// Reads eight bytes at a byte offset through memcpy, so the frame needs no particular alignment or
// type.
uint64_t Word(const void* frame, size_t offset) {
  uint64_t v;
  memcpy(&v, static_cast<const uint8_t*>(frame) + offset, sizeof v);
  return v;
}

// Types without an exception report: their name, or null for the report.
const char* PlainTypeName(uint32_t type) {
  switch (type) {
    case 0:
    case 1:
    case 9: return "Unknown\n";
    case 5: return "IRQ\n";
    case 6: return "FIQ\n";
    case 7:
    case 33: return "NMI\n";
    default: return nullptr;
  }
}

// Needs the exception frame that the crash log holds during a capture; without one it prints a
// single line and stops.
void PrintReport(DurloExcPrintFn print) {
  const void* exception = crashlog_get_exception_frame(0);
  if (exception == nullptr) {
    print("Error getting exception frame\n");
    return;
  }
  const void* frame;
  // Picks the registers to show: a frame outside the thread context is converted directly, while
  // one inside it is looked up through the current thread.
  if (!_nbrk_arch_is_register_frame_in_thread_context(exception)) {
    print("Interrupt Context\n");
    frame = _nbrk_arch_get_register_frame_from_exception_frame(exception);
  } else {
    const _nbrk_thread* thread = NBRK_thread_current();
    print("Thread %p (%s)\n", static_cast<const void*>(thread),
          thread != nullptr && thread->name != nullptr ? thread->name : "");
    frame = _nbrk_arch_get_register_frame_from_thread_context(thread);
  }
  // With no separate register frame, the exception frame itself is read at the same offsets.
  if (frame == nullptr) frame = exception;
  uint64_t stack[kMaxCallStack];
  const uint32_t n = _nbrk_arch_backtrace(frame, stack, kMaxCallStack);
  print("\n\tCall stack:\n");
  // The second bound keeps the loop inside the array even if the returned count is larger than the
  // room offered.
  for (uint32_t i = 0; i < n && i < kMaxCallStack; ++i) print("  0x%08llX\n", static_cast<unsigned long long>(stack[i]));
  uint64_t far, esr;
  crashlog_get_exception_syndrome(&far, &esr);
  print("\n\tRegisters:\n");
  print("  pc    0x%016llX  psr   0x%016llX\n", static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_PC)),
        static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_PSTATE)));
  print("  far   0x%016llX  esr   0x%016llX\n\n", static_cast<unsigned long long>(far),
        static_cast<unsigned long long>(esr));
  // Prints x0 to x29 in pairs, the last being x28 and x29; x30 follows below as lr.
  for (unsigned r = 0; r < 30; r += 2) {
    char a[8], b[8];
    a[0] = b[0] = 'x';
    // Register names padded to six columns: "x0    ", "x10   ".
    const auto name = [](char* out, unsigned reg) {
      unsigned i = 1;
      // Two digits are enough because reg stays below 30: 7 gives "x7" and four spaces, 29 gives
      // "x29" and three.
      if (reg >= 10) out[i++] = static_cast<char>('0' + reg / 10);
      out[i++] = static_cast<char>('0' + reg % 10);
      while (i < 6) out[i++] = ' ';
      out[i] = '\0';
    };
    name(a, r);
    name(b, r + 1);
    print("  %s0x%016llX  %s0x%016llX\n", a, static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_X0 + 8 * r)), b,
          static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_X0 + 8 * (r + 1))));
  }
  print("  lr    0x%016llX  sp    0x%016llX\n\n", static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_X0 + 8 * 30)),
        static_cast<unsigned long long>(Word(frame, NBRK_ARCH_CTX_SP)));
}

}  // namespace

// Ignores both arguments and answers OK whether or not anything was printed, so a missing console
// does not fail the capture.
nbrk_status_t NBRK_platform_crashlog_complete(void*, uint64_t) {
  // One read of the global, so the null check and the later calls use the same pointer.
  const DurloExcPrintFn print = excPrintRtn;
  if (print == nullptr) return NBRK_ST_OK;
  print("\n\n\tException:  ");
  if (const char* name = PlainTypeName(NBRK_crashlog_get_crashlog_type())) {
    print("%s", name);
  } else {
    PrintReport(print);
  }
  return NBRK_ST_OK;
}

void DurloInstallCrashPrinter() { _nbrk_crashlog_set_complete_hook(&NBRK_platform_crashlog_complete); }

namespace {
// Length in bytes, or 0 when a bound is null or the end is not past the start, which lets callers
// skip absent sections.
uint64_t Span(const uint8_t* start, const uint8_t* stop) {
  return start != nullptr && stop != nullptr && stop > start ? static_cast<uint64_t>(stop - start) : 0;
}
}  // namespace

extern "C" uint32_t NBRK_platform_clear_zerofill() {
  if (const uint64_t n = Span(__start_durlo_zerofill, __stop_durlo_zerofill)) memset(__start_durlo_zerofill, 0, n);
  if (const uint64_t n = Span(__start__nbrk_page_tables, __stop__nbrk_page_tables)) {
    memset(__start__nbrk_page_tables, 0, n);
    // The clean must follow the memset, since it writes back the zeros that may still sit only in
    // the data cache.
    NBRK_cache_clean(reinterpret_cast<uintptr_t>(__start__nbrk_page_tables), n);
  }
  return 1;
}

extern "C" void arm_copy_init_data() {
  const uint64_t data = Span(__start_durlo_data, __stop_durlo_data);
  const uint64_t copy = Span(__start_durlo_data_copy, __stop_durlo_data_copy);
  // The shorter section sets the length: 16 bytes of data with a 12-byte copy gets 12 bytes, and
  // the last 4 keep what they had.
  const uint64_t n = data < copy ? data : copy;
  if (n != 0) memcpy(__start_durlo_data, __start_durlo_data_copy, n);
}
