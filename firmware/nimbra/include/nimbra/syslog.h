// The syslog endpoint (endpoint 2): log lines go into a ring of fixed-size
// entries in host memory; the image announces each new entry and the host
// acknowledges each one it has read. While the host sleeps (or before it
// has given a ring) lines collect in a local ring that is copied into the
// host's ring when it wakes.
//
// Entry (32 + text size bytes): u32 flags (all ones: unused; bit 31 the
// text was cut, bit 30 written without blocking), u32 0, the location
// "<end of path>:<line>" in 24 bytes (terminated), the text (terminated).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "nimbra/status.h"

inline constexpr uint32_t NBRK_SYSLOG_TEXT_SIZE = 80;
inline constexpr uint32_t NBRK_SYSLOG_ENTRY_SIZE = 32 + NBRK_SYSLOG_TEXT_SIZE;
inline constexpr uint32_t NBRK_SYSLOG_LOCAL_ENTRIES = 8;
inline constexpr uint32_t NBRK_SYSLOG_REMOTE_ENTRIES = 16;
static_assert(NBRK_SYSLOG_TEXT_SIZE % 4 == 0, "entries hold u32 fields: the text size is a multiple of 4");
static_assert(NBRK_SYSLOG_LOCAL_ENTRIES <= NBRK_SYSLOG_REMOTE_ENTRIES, "the host's ring takes every local line");
inline constexpr uint32_t SYSLOG_ENTRY_TYPE_UNUSED = 0xFFFFFFFF;
inline constexpr uint32_t NBRK_SYSLOG_CUT = 1u << 31;
inline constexpr uint32_t NBRK_SYSLOG_NON_BLOCKING = 1u << 30;

struct nbrk_syslog_entry {
  uint32_t type;  // SYSLOG_ENTRY_TYPE_UNUSED or the writer's flags
  uint32_t zero;
  char location[24];
  char text[NBRK_SYSLOG_TEXT_SIZE];
};
static_assert(sizeof(nbrk_syslog_entry) == NBRK_SYSLOG_ENTRY_SIZE);

// Messages: the kind in bits 55..54.
inline constexpr uint64_t NBRK_SYSLOG_KIND_SHIFT = 54;
inline constexpr uint64_t NBRK_SYSLOG_NEW_ENTRY = 0x0050000000000000;  // kind 1 with bit 52
inline constexpr uint64_t NBRK_SYSLOG_GEOMETRY = uint64_t{2} << NBRK_SYSLOG_KIND_SHIFT;

// Sets the syslog endpoint up when the image's table lists it (call before
// the wrapper's start-up, after NBRK_crashlog_init).
void NBRK_syslog_init();

// Writes one line. Thread writers may block while the host's ring is full,
// unless flags bit 30 is set or they run on the endpoint work thread;
// interrupt-context writers never block and skip while a thread holds the
// rings (a writer, or the power thread handing lines over to the host).
// NBRK_ST_OK, NBRK_ST_FULL (dropped: no room, or its announcement could
// not go), NBRK_ST_BUSY (skipped) or NBRK_ST_NOT_READY (no ring).
nbrk_status_t NBRK_syslog_write(uint32_t flags, const char* path, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
nbrk_status_t NBRK_syslog_vwrite(uint32_t flags, const char* path, int line, const char* format, va_list args);

// Waits until the ring in use is drained (its read index reaches its write
// index: with the host's ring, every entry acknowledged). A thread only,
// and not the endpoint work thread, which alone handles the
// acknowledgements: NBRK_ST_OK, NBRK_ST_BUSY (cannot wait here) or
// NBRK_ST_NOT_READY (no syslog).
nbrk_status_t NBRK_syslog_drain();

// The kernel's own front end; a writer already inside it returns at once.
void _nbrk_syslog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define NBRK_SYSLOG(...) NBRK_syslog_write(0, __FILE__, __LINE__, __VA_ARGS__)

// The location as an entry holds it: the end of `path`, ":" and the line,
// cut from the left to fit 23 characters, terminated.
void _nbrk_syslog_location(char out[24], const char* path, int line);

// For tests and readers: the ring in use and its indices.
struct nbrk_syslog_ring {
  uint8_t* base;
  uint32_t entries;
  uint32_t read;   // oldest unconsumed
  uint32_t write;  // next to write
  uint64_t physical;
  uint64_t mapping;
};
struct nbrk_syslog_state {
  nbrk_syslog_ring local;
  nbrk_syslog_ring remote;
  bool remote_in_use;
  bool remote_registered;
  uint32_t host_filter_low;   // the two fields the host sets with kind 2
  uint32_t host_filter_high;
};
const nbrk_syslog_state* _nbrk_syslog_state();
