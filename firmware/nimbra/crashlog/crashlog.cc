// The crash log's producer list, its capture and the kernel's stop paths
// through it (NBRK_abort, unclaimed exceptions and FIQs).
#include "nimbra/crashlog.h"

#include <cstring>

#include "crashlog/sections.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/format.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"

#define NBRK_ASSERT_FILE "crashlog.c"

namespace {

constexpr uint32_t kMaxProducers = 24;
constexpr uint32_t kMaxNesting = 4;

struct Producer {
  uint32_t tag;
  uint32_t value;
  nbrk_crashlog_handler_fn fn;
  void* argument;
};

struct State {
  Producer producers[kMaxProducers];
  uint32_t producer_count;
  bool kernel_registered;
  uint8_t* buffer;
  uint64_t length;
  uint64_t physical;
  uint64_t mapping;
  uint32_t nesting;
  bool nested_seen;  // a capture ran inside the first one
  uint32_t first_type;
  bool captured;
  const void* exception_frame;  // the first capture's, while it runs
  uint64_t fault_address, syndrome;  // an unclaimed exception's, for the capture it starts
};

State g_state;
// The image's printer: kept across NBRK_crashlog_init, cleared by a cold boot.
nbrk_crashlog_complete_fn g_complete;

void RegisterKernelSections() {
  if (g_state.kernel_registered) return;
  NBRK_ASSERT(g_state.producer_count == 0);  // TAILQ_EMPTY(&mCrashlogState.logCallbacks)
  g_state.kernel_registered = true;
  for (const nbrk_crashlog_kernel_section& s : _nbrk_crashlog_kernel_sections())
    NBRK_crashlog_register_handler(s.tag, s.value, s.producer, nullptr);
}

// Sections the kernel registers through its hook have no argument.
uint64_t CallPlain(void* argument, void* buffer, uint64_t space) {
  return reinterpret_cast<nbrk_crashlog_producer_fn>(argument)(buffer, space);
}

void RegisterPlain(uint32_t tag, uint32_t value, nbrk_crashlog_producer_fn producer) {
  NBRK_crashlog_register_handler(tag, value, &CallPlain, reinterpret_cast<void*>(producer));
}

nbrk_crashlog_header* Header() { return reinterpret_cast<nbrk_crashlog_header*>(g_state.buffer); }

void WriteTrailer(uint32_t cut) {
  nbrk_crashlog_header* h = Header();
  h->flags = (h->flags & ~NBRK_CRASHLOG_IN_PROGRESS) | cut;
  nbrk_crashlog_header trailer = *h;
  trailer.end = 0;
  memcpy(g_state.buffer + h->length, &trailer, sizeof trailer);
}

// Hands the buffer to the host: the whole data cache cleaned (what the
// sections point at reaches memory too), the buffer's memory client
// released and assumed again (or the buffer cleaned), then its word on the
// crashlog endpoint, retried until sent or the endpoint is stopped.
void HandOver() {
  NBRK_cache_clean(0, NBRK_CACHE_WHOLE_THRESHOLD);
  const uint64_t va = reinterpret_cast<uintptr_t>(g_state.buffer);
  if (g_state.mapping != NBRK_MC_INVALID_COOKIE) {
    NBRK_mc_release(g_state.mapping);
    NBRK_mc_assume(g_state.mapping);
  } else {
    NBRK_cache_clean_invalidate(va, g_state.length);
  }
  if (g_state.physical == 0) return;
  const uint64_t word = nbrk_mbi_buffer_word(g_state.physical, g_state.length);
  nbrk_status_t status;
  do {
    status = NBRK_mbi_endpoint_send_msg(NBRK_MBI_ADDRESS(0, NBRK_EP_CRASHLOG), word, 0);
  } while (status == NBRK_ST_FULL || status == NBRK_ST_TIMEOUT);
}

void FirstCapture(uint32_t type) {
  nbrk_crashlog_header* h = Header();
  *h = nbrk_crashlog_header{NBRK_CRASHLOG_MAGIC, NBRK_CRASHLOG_VERSION, 0, sizeof *h, type | NBRK_CRASHLOG_IN_PROGRESS,
                            0, 0, 0xFFFFFFFF};
  uint64_t space = g_state.length > 64 ? (g_state.length - 64) & ~uint64_t{15} : 0;
  uint32_t cut = 0;
  for (uint32_t i = 0; i < g_state.producer_count; ++i) {
    const Producer& p = g_state.producers[i];
    if (space < sizeof(nbrk_crashlog_section)) {
      cut = NBRK_CRASHLOG_CUT;
      break;
    }
    uint8_t* section = g_state.buffer + h->length;
    const uint64_t room = space - sizeof(nbrk_crashlog_section);
    uint64_t n = p.fn(p.argument, section + sizeof(nbrk_crashlog_section), room);
    if (n >= room) {
      cut = NBRK_CRASHLOG_CUT;
      n = room;
    }
    const uint64_t padded = (n + 15) & ~uint64_t{15};
    memset(section + sizeof(nbrk_crashlog_section) + n, 0, padded - n);
    const auto size = static_cast<uint32_t>(sizeof(nbrk_crashlog_section) + padded);
    const nbrk_crashlog_section head{p.tag, 0, p.value, size};
    memcpy(section, &head, sizeof head);
    h->length += size;
    space -= size;
  }
  WriteTrailer(cut);
  HandOver();
}

// A capture inside a capture only annotates the first one's log.
void SecondCapture(uint32_t type, const void* frame) {
  nbrk_crashlog_header* h = Header();
  if (h->magic != NBRK_CRASHLOG_MAGIC || h->length + sizeof *h > g_state.length) return;
  h->second_type = type;
  if (frame != nullptr) h->pc = _nbrk_crashlog_frame_pc(frame);
  h->flags |= NBRK_CRASHLOG_SECOND_CRASH;
  WriteTrailer(0);
  HandOver();
}

void AbortCapture(const char* text);

void Install() {
  _nbrk_set_crash_capture(&AbortCapture);
  _nbrk_set_crashlog_register(&RegisterPlain);
}

// NBRK_abort's text, captured as type 32. The hook is put back at once so
// that an abort inside a producer is recorded as the second crash.
void AbortCapture(const char* text) {
  Install();
  _nbrk_crashlog_capture(NBRK_CRASH_ABORT, nullptr, "%s", text);
}

// A fatal stop with a crash type of its own: logged with the failing
// context's register frame (null for none), then the image stops with the
// text.
[[noreturn]] void FatalCapture(uint32_t type, const void* frame, const char* text) {
  _nbrk_arch_interrupts_save();
  _nbrk_set_crash_capture(nullptr);  // the stop below is this capture's own
  _nbrk_crashlog_capture(type, frame, "%s", text);
  _nbrk_arch_dead_loop(text);
}

// An exception no hook claimed: logged with its own crash type and the
// register frame of the context it interrupted (the exception entry saved
// the registers there), then the image stops.
[[noreturn]] void UnhandledException(const nbrk_arch_exception* e) {
  char text[160];
  _nbrk_format(text, sizeof text, "Exception: ESR class 0x%x ISS 0x%x FAR 0x%llx ELR 0x%llx (%s)", e->exception_class,
               e->syndrome, static_cast<unsigned long long>(e->fault_address),
               static_cast<unsigned long long>(e->return_address), e->description);
  g_state.fault_address = e->fault_address;
  g_state.syndrome = uint64_t{e->exception_class} << 26 | (e->syndrome & 0x1FFFFFF);
  FatalCapture(_nbrk_crashlog_type_of_exception_class(e->exception_class), _nbrk_arch_cpu_context(), text);
}

// An FIQ no attached handler took.
[[noreturn]] void UnhandledFiq() { FatalCapture(NBRK_CRASH_FIQ, nullptr, "Unhandled FIQ"); }

}  // namespace

nbrk_status_t NBRK_crashlog_register_handler(uint32_t tag, uint32_t value, nbrk_crashlog_handler_fn producer,
                                             void* argument) {
  if (tag == 0 || producer == nullptr) return NBRK_ST_BAD_ARGUMENT;
  RegisterKernelSections();
  const bool enabled = _nbrk_arch_interrupts_save();
  nbrk_status_t status = NBRK_ST_NO_MEMORY;
  if (g_state.producer_count < kMaxProducers) {
    g_state.producers[g_state.producer_count++] = Producer{tag, value, producer, argument};
    status = NBRK_ST_OK;
  }
  _nbrk_arch_interrupts_restore(enabled);
  return status;
}

void NBRK_crashlog_init() {
  g_state = State{};
  g_state.mapping = NBRK_MC_INVALID_COOKIE;
  _nbrk_crashlog_sections_reset();
  RegisterKernelSections();
  Install();
  _nbrk_set_unhandled_exception(&UnhandledException);
  _nbrk_set_unhandled_fiq(&UnhandledFiq);
  _nbrk_wrapper_set_endpoint_setup(NBRK_EP_CRASHLOG, &_nbrk_crashlog_setup);
}

nbrk_status_t _nbrk_crashlog_capture(uint32_t type, const void* frame, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const nbrk_status_t status = _nbrk_crashlog_vcapture(type, frame, format, args);
  va_end(args);
  return status;
}

nbrk_status_t _nbrk_crashlog_vcapture(uint32_t type, const void* frame, const char* format, va_list args) {
  const bool enabled = _nbrk_arch_interrupts_save();
  const uint32_t nesting = ++g_state.nesting;
  if (nesting > kMaxNesting) _nbrk_arch_dead_loop("crash log nested too deep");
  if (nesting == 1) {
    g_state.first_type = type;
    g_state.captured = true;
    g_state.nested_seen = false;
    g_state.exception_frame = frame;
    _nbrk_crashlog_set_message(type, frame, format, args);
  }
  if (g_state.buffer == nullptr) {
    if (nesting == 1) {
      g_state.exception_frame = nullptr;
      g_state.fault_address = g_state.syndrome = 0;
    }
    if (nesting == 1 && type >= NBRK_CRASH_HOST_LOG) g_state.nesting = 0;
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_ABSENT;
  }
  if (nesting > 1) {
    g_state.nested_seen = true;
    SecondCapture(type, frame);
    --g_state.nesting;
    _nbrk_arch_interrupts_restore(enabled);
    return NBRK_ST_OK;
  }
  // Transient mappings are made reachable for the sections that read them;
  // a log the image goes on after takes them back.
  _nbrk_mc_transient_begin();
  FirstCapture(type);
  if (g_state.nested_seen) _nbrk_arch_dead_loop("crash during the crash capture");
  if (type >= NBRK_CRASH_HOST_LOG) _nbrk_mc_transient_end();
  nbrk_status_t status = NBRK_ST_OK;
  if (g_complete != nullptr) status = g_complete(g_state.buffer, Header()->length + sizeof(nbrk_crashlog_header));
  g_state.exception_frame = nullptr;
  g_state.fault_address = g_state.syndrome = 0;
  if (type >= NBRK_CRASH_HOST_LOG) g_state.nesting = 0;
  _nbrk_arch_interrupts_restore(enabled);
  return status;
}

void _nbrk_crashlog_set_complete_hook(nbrk_crashlog_complete_fn hook) { g_complete = hook; }

const void* crashlog_get_exception_frame(uint32_t index) { return index == 0 ? g_state.exception_frame : nullptr; }

void crashlog_get_exception_syndrome(uint64_t* fault_address, uint64_t* syndrome) {
  *fault_address = g_state.fault_address;
  *syndrome = g_state.syndrome;
}

bool _nbrk_arch_is_register_frame_in_thread_context(const void* frame) {
  uint64_t pstate;
  memcpy(&pstate, static_cast<const uint8_t*>(frame) + NBRK_ARCH_CTX_PSTATE, sizeof pstate);
  return (pstate & 0xF) == NBRK_ARCH_PSTATE_EL1H_THREAD;
}

const void* _nbrk_arch_get_register_frame_from_exception_frame(const void* frame) { return frame; }

const void* _nbrk_arch_get_register_frame_from_thread_context(const _nbrk_thread* thread) {
  return thread != nullptr ? thread->context : nullptr;
}

uint32_t _nbrk_arch_backtrace(const void* frame, uint64_t* out, uint32_t max) {
  return frame != nullptr ? _nbrk_arch_context_backtrace(frame, out, max) : 0;
}

nbrk_status_t _nbrk_crashlog_set_buffer(void* address, uint64_t length, uint64_t physical, uint64_t mapping) {
  if (length < NBRK_CRASHLOG_MIN_BUFFER) return NBRK_ST_NO_SPACE;
  if (address == nullptr) return NBRK_ST_BAD_ARGUMENT;
  memset(address, NBRK_CRASHLOG_FILL, length);
  g_state.buffer = static_cast<uint8_t*>(address);
  g_state.length = length;
  g_state.physical = physical;
  g_state.mapping = mapping;
  return NBRK_ST_OK;
}

void _nbrk_crashlog_clear_buffer() {
  g_state.buffer = nullptr;
  g_state.length = 0;
  g_state.physical = 0;
  g_state.mapping = NBRK_MC_INVALID_COOKIE;
}

uint32_t NBRK_crashlog_get_crashlog_type() {
  return g_state.captured && g_state.first_type != NBRK_CRASH_OTHER ? g_state.first_type : 0;
}

void _nbrk_crashlog_clear() {
  if (g_state.nesting != 0) return;
  if (g_state.buffer != nullptr) memset(g_state.buffer, NBRK_CRASHLOG_FILL, sizeof(nbrk_crashlog_header));
  g_state.captured = false;
  g_state.first_type = 0;
  g_state.nested_seen = false;
}

uint32_t _nbrk_crashlog_type_of_exception_class(uint32_t ec) {
  if (ec == 0 || ec == 44) return NBRK_CRASH_UNDEFINED;
  if (ec == 21) return NBRK_CRASH_SVC;
  if (ec >= 32 && ec <= 34) return NBRK_CRASH_INSTRUCTION_ABORT;
  if (ec >= 36 && ec <= 38) return NBRK_CRASH_DATA_ABORT;
  if (ec == 47) return NBRK_CRASH_SERROR;
  return NBRK_CRASH_OTHER;
}
