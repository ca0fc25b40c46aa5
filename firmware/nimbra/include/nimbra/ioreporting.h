// I/O reporting (endpoint 4): statistic reports in a host buffer that the
// host refreshes on demand.
//
// Buffer: {u32 magic "IORb", u32 report count, u64 time of the last update
// in microseconds}, then the reports one after another, each an 80-byte
// header (nbrk_ioreport_header) followed by its values: simple one u64;
// state `count` entries {u64 value, u64 second value, u64 name}; histogram
// `count` entries {u64 value, u64 name}. Names are up to eight characters
// packed into a u64, the first in the most significant byte.
#pragma once

#include <cstdint>

#include "nimbra/status.h"

inline constexpr uint32_t NBRK_IOREPORTING_MAGIC = 0x494F5262;  // "IORb"
inline constexpr uint64_t NBRK_IOREPORTING_BUFFER_SIZE = 0x4000;
inline constexpr uint64_t NBRK_IOREPORTING_HEADER_SIZE = 16;

// Image-to-host messages (kind in bits 55..54, or 55..52 when 55..54 are 3).
inline constexpr uint64_t NBRK_IOREPORTING_REFRESHED = 0x0040000000000000;
inline constexpr uint64_t NBRK_IOREPORTING_ADDED = 0x0080000000000000;
inline constexpr uint64_t NBRK_IOREPORTING_READY = 0x00C0000000000000;
// Host-to-image kinds.
enum : uint32_t { NBRK_IOREPORTING_BUFFER = 0, NBRK_IOREPORTING_REFRESH = 1, NBRK_IOREPORTING_ACK = 2 };

enum : uint32_t { NBRK_IOREPORT_SIMPLE = 1, NBRK_IOREPORT_STATE = 2, NBRK_IOREPORT_HISTOGRAM = 3 };

struct nbrk_ioreport_header {
  uint64_t key;
  uint32_t type;
  uint32_t unit_class;
  char group[16];
  char subgroup[16];
  uint64_t unit;
  uint64_t value_function;  // image addresses, for the host's information
  uint64_t argument;
  uint32_t count;
  uint32_t flags;  // bit 0: names changed
};
static_assert(sizeof(nbrk_ioreport_header) == 80);

struct nbrk_ioreport_state_value {
  uint64_t value;
  uint64_t second;
  uint64_t name;
};

using nbrk_ioreport_simple_fn = uint64_t (*)(void* argument);
using nbrk_ioreport_state_fn = void (*)(void* argument, uint32_t index, uint64_t out[2]);
using nbrk_ioreport_histogram_fn = uint64_t (*)(void* argument, uint32_t index);

struct nbrk_ioreport_descriptor {
  uint64_t key;
  uint32_t type;
  uint32_t unit_class;
  const char* group;
  const char* name;  // the subgroup field
  uint64_t unit;
  uint32_t count;  // states or buckets; 1 for simple reports
};

// A name packed as the reports hold it (cut to eight characters).
uint64_t NBRK_ioreporting_name(const char* name);

// Sets I/O reporting up when the image's table lists endpoint 4 (call
// before the wrapper's start-up).
void NBRK_ioreporting_init();

// Adds a report to the buffer, inside the endpoint work loop's gate, and
// waits for the host's acknowledgement. NBRK_ST_NOT_READY without a buffer,
// NBRK_ST_NO_MEMORY without room. A report, once added, is written into the
// fresh buffer the host gives at every wake-up.
nbrk_status_t NBRK_ioreporting_add_simple(const nbrk_ioreport_descriptor* d, nbrk_ioreport_simple_fn value, void* argument);
nbrk_status_t NBRK_ioreporting_add_state(const nbrk_ioreport_descriptor* d, nbrk_ioreport_state_fn value, void* argument);
nbrk_status_t NBRK_ioreporting_add_histogram(const nbrk_ioreport_descriptor* d, nbrk_ioreport_histogram_fn value,
                                             void* argument);
nbrk_status_t _nbrk_ioreporting_add_report(const nbrk_ioreport_descriptor* d, uint64_t record_size,
                                           void (*value)(), void* argument);
// NBRK_ST_NOT_FOUND for an unknown key, NBRK_ST_NOT_SUPPORTED for a simple
// report, NBRK_ST_BAD_ARGUMENT for an index past its states.
nbrk_status_t NBRK_ioreporting_set_state_name(uint64_t key, uint32_t index, const char* name);
nbrk_status_t NBRK_ioreporting_set_state_names(uint64_t key, uint32_t first, uint32_t count, const char* const* names);
// Names a report's states from index 0 (the report named by its key).
nbrk_status_t NBRK_ioreporting_set_all_state_names(uint64_t key, uint32_t count, const char* const* names);

// The buffer in use (null before the host gave one) and the bytes used.
struct nbrk_ioreporting_view {
  uint8_t* buffer;
  uint64_t used;
  uint32_t reports;
};
nbrk_ioreporting_view _nbrk_ioreporting_view();
// Called once, inside the gate, when the host has given its first buffer.
void _nbrk_ioreporting_on_first_buffer(void (*register_reports)());

// Platform statistics: the power, memory and performance reports and the
// crash-log section "Csta" (sleep count, wake count, duty cycle), added
// once with the first buffer. Call after NBRK_ioreporting_init.
void NBRK_platform_stats_init(uint32_t thread_slots);
uint64_t NBRK_platform_duty_cycle();
