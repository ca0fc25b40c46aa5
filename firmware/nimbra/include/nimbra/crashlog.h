// The crash log: when the image stops (or the host asks for a log), a
// header, one tagged section per registered producer and a trailer are
// written into a buffer the host reads, and the host is told on the
// crashlog endpoint (endpoint 1).
//
// Layout, little-endian: the 32-byte header (nbrk_crashlog_header); then
// sections, each 16-byte aligned: u32 tag (four characters, first in the
// most significant byte), u32 reserved, u32 value (the producer's
// registered value), u32 size including these 16 bytes, then the payload
// padded with zeros to 16; then the trailer, a copy of the final header
// whose last word is 0, at the header's length.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "nimbra/status.h"

inline constexpr uint32_t NBRK_CRASHLOG_MAGIC = 0x434C4845;  // "CLHE"
inline constexpr uint16_t NBRK_CRASHLOG_VERSION = 0x0301;
inline constexpr uint64_t NBRK_CRASHLOG_MIN_BUFFER = 1024;
inline constexpr uint64_t NBRK_CRASHLOG_WANTED_BUFFER = 0x4000;  // what the image asks its host for
inline constexpr uint8_t NBRK_CRASHLOG_FILL = 0xEF;

// Header flags: bits 7..0 the crash type.
inline constexpr uint32_t NBRK_CRASHLOG_IN_PROGRESS = 0x100;
inline constexpr uint32_t NBRK_CRASHLOG_SECOND_CRASH = 0x200;
inline constexpr uint32_t NBRK_CRASHLOG_CUT = 0x800;
inline constexpr uint32_t NBRK_CRASHLOG_CUT_2 = 0x1000;

enum : uint32_t {
  NBRK_CRASH_UNDEFINED = 1,
  NBRK_CRASH_SVC = 2,
  NBRK_CRASH_INSTRUCTION_ABORT = 3,
  NBRK_CRASH_DATA_ABORT = 4,
  NBRK_CRASH_OTHER = 9,
  NBRK_CRASH_SERROR = 10,
  NBRK_CRASH_ABORT = 32,
  NBRK_CRASH_FIQ = 33,
  NBRK_CRASH_HOST_CRASH = 34,
  NBRK_CRASH_HOST_LOG = 64,
};

// Host messages on the crashlog endpoint (low 56 bits).
inline constexpr uint64_t NBRK_CRASHLOG_MSG_CRASH = 34;
inline constexpr uint64_t NBRK_CRASHLOG_MSG_LOG = 64;
inline constexpr uint64_t NBRK_CRASHLOG_MSG_CLEAR = 0x10000;

struct nbrk_crashlog_header {
  uint32_t magic;
  uint16_t version;
  uint16_t zero;
  uint32_t length;  // header and sections; the trailer starts here
  uint32_t flags;
  uint64_t pc;
  uint32_t second_type;
  uint32_t end;  // 0xFFFFFFFF in the header, 0 in the trailer
};
static_assert(sizeof(nbrk_crashlog_header) == 32);

struct nbrk_crashlog_section {
  uint32_t tag;
  uint32_t reserved;
  uint32_t value;
  uint32_t size;
};
static_assert(sizeof(nbrk_crashlog_section) == 16);

constexpr uint32_t NBRK_TAG(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Kernel sections, registered before any other.
inline constexpr uint32_t NBRK_CRASHLOG_TAG_STRING = NBRK_TAG("Cstr");
inline constexpr uint32_t NBRK_CRASHLOG_TAG_VERSION = NBRK_TAG("Cver");
inline constexpr uint32_t NBRK_CRASHLOG_TAG_TIME = NBRK_TAG("Ctim");
inline constexpr uint32_t NBRK_CRASHLOG_TAG_REGISTERS = NBRK_TAG("Crg8");
inline constexpr uint32_t NBRK_CRASHLOG_TAG_CALLSTACK = NBRK_TAG("Ccst");

// "Ccdp", the memory map, registered with the crashlog endpoint: 20-byte
// records {u64 virtual address, u64 physical address, u32 size}, first the
// image's code (from its start, address 0), then its data, then every
// block of every VM region. Records that do not fit are dropped and the
// log is marked cut.
inline constexpr uint32_t NBRK_CRASHLOG_TAG_MEMORY_MAP = NBRK_TAG("Ccdp");
inline constexpr uint32_t NBRK_CRASHLOG_MEMORY_MAP_VALUE = 512;
inline constexpr uint64_t NBRK_CRASHLOG_MEMORY_RECORD_SIZE = 20;
inline constexpr uint64_t NBRK_IMAGE_CODE_SIZE = 115408;
inline constexpr uint64_t NBRK_IMAGE_DATA_START = 0x20000;
inline constexpr uint64_t NBRK_IMAGE_DATA_SIZE = 996592;
uint64_t _nbrk_crashlog_memory_map(void* argument, void* buffer, uint64_t space);

// A producer writes at most `space` bytes of payload at `buffer` and
// returns how many it wrote; a result at or above the space is cut to it
// and marks the log cut. Producers run with interrupts masked and must not
// block.
using nbrk_crashlog_handler_fn = uint64_t (*)(void* argument, void* buffer, uint64_t space);

// NBRK_ST_BAD_ARGUMENT for tag 0 or a null producer, NBRK_ST_NO_MEMORY when
// the list is full.
nbrk_status_t NBRK_crashlog_register_handler(uint32_t tag, uint32_t value, nbrk_crashlog_handler_fn producer,
                                             void* argument);

// Makes the crash log the kernel's stop path: NBRK_abort, unclaimed
// exceptions and unclaimed FIQs (type 33) capture a log; sections the kernel registers through its hook
// land in the list; the crashlog endpoint is set up when the image's
// endpoint table lists it. An image calls it first thing in main.
void NBRK_crashlog_init();

// NBRK_ST_OK, or NBRK_ST_ABSENT when no buffer is set. `frame` is the
// saved 828-byte register frame of the failing context, or null.
nbrk_status_t _nbrk_crashlog_capture(uint32_t type, const void* frame, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
nbrk_status_t _nbrk_crashlog_vcapture(uint32_t type, const void* frame, const char* format, va_list args);

// Length below 1024: NBRK_ST_NO_SPACE; null with a length:
// NBRK_ST_BAD_ARGUMENT. Fills the buffer with 0xEF. `physical` is what the
// host is told (0 for a buffer of the image's own), `mapping` its memory
// client (NBRK_MC_INVALID_COOKIE for none).
nbrk_status_t _nbrk_crashlog_set_buffer(void* address, uint64_t length, uint64_t physical = 0,
                                        uint64_t mapping = ~uint64_t{0});
void _nbrk_crashlog_clear_buffer();

// The image's hook at the end of a capture (its crash-log printer): called
// once the first capture's log is written and handed to the host, with the
// buffer and the bytes written (trailer included); that capture returns the
// hook's result. Null (the default, and after a cold boot): none, and the
// capture returns NBRK_ST_OK. The hook runs with interrupts masked and must
// not block.
using nbrk_crashlog_complete_fn = nbrk_status_t (*)(void* buffer, uint64_t size);
void _nbrk_crashlog_set_complete_hook(nbrk_crashlog_complete_fn hook);

// The register frame of the exception being logged (index 0), or null: the
// frame the capture was given (for an exception no hook claimed, the
// context it interrupted); null for any other index, for an abort and once
// the capture is over.
const void* crashlog_get_exception_frame(uint32_t index);
// The fault address and syndrome (ESR: class << 26 | ISS) of the exception
// being logged; both 0 for a capture that is not an exception's.
void crashlog_get_exception_syndrome(uint64_t* fault_address, uint64_t* syndrome);
// Whether a register frame was saved on a thread's stack (its saved
// processor state is EL1 on the thread stack) rather than in a handler.
bool _nbrk_arch_is_register_frame_in_thread_context(const void* frame);
// The register frame an exception frame holds (the frame itself: the
// exception entry saves the full frame), and a thread's saved one.
const void* _nbrk_arch_get_register_frame_from_exception_frame(const void* frame);
struct _nbrk_thread;
const void* _nbrk_arch_get_register_frame_from_thread_context(const _nbrk_thread* thread);
// At most `max` return addresses of a register frame, innermost first;
// their count.
uint32_t _nbrk_arch_backtrace(const void* frame, uint64_t* out, uint32_t max);

// The first capture's type; 0 when there was none or it was 9.
uint32_t NBRK_crashlog_get_crashlog_type();
// Resets the header and crash state unless a capture is running.
void _nbrk_crashlog_clear();
// The client version in "Cver" ("not set" by default) and the build
// identifier (16 bytes).
void NBRK_crashlog_set_client_version(const char* version);
void NBRK_crashlog_set_build_uuid(const uint8_t uuid[16]);

// The crash type of an exception class (ESR_EL1.EC).
uint32_t _nbrk_crashlog_type_of_exception_class(uint32_t exception_class);

// The crashlog endpoint: set-up from the wrapper's start-up.
nbrk_status_t _nbrk_crashlog_setup(uint32_t mbi_index);

// The buffer word naming a host buffer on the crash-log, syslog and
// I/O-reporting endpoints: bits 43..0 physical address (0 asks the host
// for one), bits 51..44 size in units rounded up, bits 53..52 the unit (1
// = 4 KB, 2 = 1 MB; sizes from 1 MB up use MB units).
inline constexpr uint64_t NBRK_MBI_BUFFER_ADDRESS_MASK = (uint64_t{1} << 44) - 1;
constexpr uint64_t nbrk_mbi_buffer_word(uint64_t physical, uint64_t size) {
  const bool mb = size >= (uint64_t{1} << 20);
  const uint64_t unit = mb ? uint64_t{1} << 20 : 0x1000;
  const uint64_t units = (size + unit - 1) / unit;
  return (physical & NBRK_MBI_BUFFER_ADDRESS_MASK) | (units & 0xFF) << 44 | uint64_t{mb ? 2u : 1u} << 52;
}
// The host's word read back: a unit of 3 (or 0) is read as 4 KB.
constexpr uint64_t nbrk_mbi_buffer_address(uint64_t word) { return word & NBRK_MBI_BUFFER_ADDRESS_MASK; }
constexpr uint64_t nbrk_mbi_buffer_size(uint64_t word) {
  const uint64_t units = (word >> 44) & 0xFF;
  return ((word >> 52) & 3) == 2 ? units << 20 : units << 12;
}
