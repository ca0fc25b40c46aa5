// I/O reporting: the host's buffer at every wake-up, the reports the image
// registered written into it, refreshes on the host's request.
//
// The image keeps its own table of reports (where each sits in the buffer,
// its value function and argument, its state names): refreshes and
// rebuilds work from that table, never from what the host's memory holds.
#include "nimbra/ioreporting.h"

#include <cstring>
#include <initializer_list>

#include "nimbra/abort.h"
#include "nimbra/crashlog.h"
#include "nimbra/heap.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/syslog.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/workloop.h"

// Publishes the image's reports into one buffer of host memory, as records laid end to end behind
// a small header. PowerCallback obtains the buffer through TakeBuffer and replays the table into
// it with Append, which later registrations also use. Receive only stores words, sets flags, and
// wakes or signals; Process, on the endpoint work loop, then rewrites the values in place. All of
// them share g, and code that changes the table or the buffer holds the work loop's gate.
// NBRK_ioreporting_init has to run first, since it clears g and hooks SetUp to the endpoint.
#define NBRK_ASSERT_FILE "io_reporting.c"

namespace {

// Reports are never removed, so this bounds the registrations between two calls of
// NBRK_ioreporting_init.
constexpr uint32_t kMaxReports = 32;
constexpr uint32_t kRemoteKind = 514;

struct Report {
  nbrk_ioreport_header header;  // value function and argument included
  // Stored without its real type; header.type tells WriteValues which signature to cast back to
  // before the call.
  void (*value)();
  void* argument;
  uint64_t* names;  // count entries, state and histogram reports
  // 0 means not in the buffer, which no record can have because the first one starts after the
  // buffer's header.
  uint64_t offset;  // in the buffer, while it holds the report
};

struct IoReporting {
  bool set_up;
  uint32_t mbi_index;
  nbrk_event_source source;
  Report reports[kMaxReports];
  uint32_t report_count;
  uint8_t* buffer;
  uint64_t used;
  // Can be lower than report_count when a fresh buffer has no room for some of the table.
  uint32_t in_buffer;
  uint64_t mapping;
  volatile bool word_received;
  volatile uint64_t word;
  volatile bool acknowledged;
  // One flag, not a count: requests that arrive before Process runs merge into one refresh.
  volatile bool refresh_pending;
  void (*first_buffer)();
};

IoReporting g;

nbrk_mbi_address Address() { return NBRK_MBI_ADDRESS(g.mbi_index, NBRK_EP_IOREPORTING); }

// A state or histogram entry ends with its 8-byte name, which NBRK_ioreporting_set_state_names
// relies on to find it.
uint64_t EntrySize(uint32_t type) {
  return type == NBRK_IOREPORT_STATE ? sizeof(nbrk_ioreport_state_value) : type == NBRK_IOREPORT_HISTOGRAM ? 16 : 8;
}
uint64_t RecordSize(const nbrk_ioreport_header& h) {
  return sizeof h + EntrySize(h.type) * (h.type == NBRK_IOREPORT_SIMPLE ? 1 : h.count);
}

// Both flags are waited for on the same object, &g, so a wake-up may be meant for the other one
// and the flag is tested again each time round.
void WaitUntil(const volatile bool* flag) {
  while (!*flag) {
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&g));
    // Receive sets the flag before it wakes &g. A message landing between the loop's test and the
    // line above is caught here instead of being slept through.
    if (*flag) {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
      break;
    }
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  }
}

// The report's values, computed now, at its place in the buffer.
void WriteValues(const Report& r) {
  // Needs a mapped buffer and an offset set by Append.
  uint8_t* at = g.buffer + r.offset + sizeof(nbrk_ioreport_header);
  switch (r.header.type) {
    case NBRK_IOREPORT_SIMPLE: {
      const uint64_t v = reinterpret_cast<nbrk_ioreport_simple_fn>(r.value)(r.argument);
      memcpy(at, &v, 8);
      break;
    }
    case NBRK_IOREPORT_STATE:
      for (uint32_t i = 0; i < r.header.count; ++i) {
        // Zeroed, so a value function that leaves the pair alone reports zeros.
        uint64_t pair[2] = {};
        reinterpret_cast<nbrk_ioreport_state_fn>(r.value)(r.argument, i, pair);
        const nbrk_ioreport_state_value v{pair[0], pair[1], r.names[i]};
        memcpy(at + i * sizeof v, &v, sizeof v);
      }
      break;
    // Histograms: _nbrk_ioreporting_add_report admits only the three types.
    default:
      for (uint32_t i = 0; i < r.header.count; ++i) {
        const uint64_t v[2] = {reinterpret_cast<nbrk_ioreport_histogram_fn>(r.value)(r.argument, i), r.names[i]};
        memcpy(at + i * sizeof v, v, sizeof v);
      }
      break;
  }
}

// Stamps the time and the count, hands the buffer to the host and tells it.
void Publish(uint64_t message) {
  // The magic fills the low 32 bits and the record count the high 32, so two records put 2 above
  // the magic.
  const uint64_t header[2] = {uint64_t{g.in_buffer} << 32 | NBRK_IOREPORTING_MAGIC, NBRK_timebase_get_time()};
  memcpy(g.buffer, header, sizeof header);
  // The data must leave the cache before the message invites the host to read it. Cleaning the
  // whole buffer spares callers from tracking what they wrote.
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(g.buffer), NBRK_IOREPORTING_BUFFER_SIZE);
  const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), message, NBRK_MBI_WAIT_FOREVER);
  NBRK_ASSERT(NBRK_ST_OK == status);
}

// Appends a report of the table to the buffer and waits for the host's
// acknowledgement (inside the gate).
nbrk_status_t Append(Report& r) {
  if (g.buffer == nullptr) return NBRK_ST_NOT_READY;
  // Compared with the room left, not as a sum, so a huge record cannot wrap round. A report
  // refused here keeps offset 0, and refreshes pass over it.
  if (RecordSize(r.header) > NBRK_IOREPORTING_BUFFER_SIZE - g.used) return NBRK_ST_NO_MEMORY;
  r.offset = g.used;
  memcpy(g.buffer + r.offset, &r.header, sizeof r.header);
  WriteValues(r);
  g.used += RecordSize(r.header);
  ++g.in_buffer;
  // Cleared before publishing: the answer may come before Publish returns, and clearing it
  // afterwards would lose it and leave the wait without an end.
  g.acknowledged = false;
  Publish(NBRK_IOREPORTING_ADDED);
  WaitUntil(&g.acknowledged);
  return NBRK_ST_OK;
}

bool Receive(void*, nbrk_mbi_message m) {
  // Bits 55-54 give kinds 0 to 2; when both are set, bits 55-52 give kinds 12 to 15. For example
  // 0110 is kind 1, and 1101 is kind 13.
  uint32_t kind = static_cast<uint32_t>(m >> 54) & 3;
  if (kind == 3) kind = static_cast<uint32_t>(m >> 52) & 0xF;
  switch (kind) {
    case NBRK_IOREPORTING_BUFFER:
      // Stored before the flag, because TakeBuffer reads the word as soon as it sees the flag.
      g.word = m;
      g.word_received = true;
      _nbrk_thread_wakeup(&g);
      break;
    case NBRK_IOREPORTING_ACK:
      g.acknowledged = true;
      _nbrk_thread_wakeup(&g);
      break;
    case NBRK_IOREPORTING_REFRESH:
      g.refresh_pending = true;
      NBRK_workloop_signal_event_source(&g.source);
      break;
    default: break;  // nothing else is asked of the image
  }
  return true;
}

uint32_t Process(void*) {
  if (!g.refresh_pending) return 0;
  // Cleared before the values are written, so a request arriving meanwhile gets another pass.
  g.refresh_pending = false;
  if (g.buffer == nullptr) return 0;
  for (uint32_t i = 0; i < g.report_count; ++i)
    if (g.reports[i].offset != 0) WriteValues(g.reports[i]);
  Publish(NBRK_IOREPORTING_REFRESHED);
  return 0;
}

// Takes the host's buffer: refused when smaller than the layout needs.
void TakeBuffer() {
  g.word_received = false;
  nbrk_status_t status =
      NBRK_mbi_endpoint_send_msg(Address(), nbrk_mbi_buffer_word(0, NBRK_IOREPORTING_BUFFER_SIZE), NBRK_MBI_WAIT_FOREVER);
  NBRK_ASSERT(NBRK_ST_OK == status);
  WaitUntil(&g.word_received);
  const uint64_t physical = nbrk_mbi_buffer_address(g.word);
  const uint64_t size = nbrk_mbi_buffer_size(g.word);
  // A larger buffer is accepted, but only the layout's size is mapped. After a refusal g.buffer
  // stays null, which PowerCallback tests.
  if (size < NBRK_IOREPORTING_BUFFER_SIZE) {
    _nbrk_syslog_printf("ioreporting: buffer of %llu bytes refused", static_cast<unsigned long long>(size));
    return;
  }
  uint64_t va = 0;
  status = NBRK_mc_register_remote(physical, NBRK_IOREPORTING_BUFFER_SIZE, &va, &g.mapping, kRemoteKind);
  if (status != NBRK_ST_OK) {
    _nbrk_syslog_printf("ioreporting: buffer at 0x%llx refused", static_cast<unsigned long long>(physical));
    return;
  }
  g.buffer = reinterpret_cast<uint8_t*>(va);
  memset(g.buffer, 0, NBRK_IOREPORTING_BUFFER_SIZE);
  g.used = NBRK_IOREPORTING_HEADER_SIZE;
  g.in_buffer = 0;
  // Offsets from the previous buffer mean nothing here; a report that no longer fits must not be
  // written at its old place.
  for (uint32_t i = 0; i < g.report_count; ++i) g.reports[i].offset = 0;
  Publish(NBRK_IOREPORTING_READY);
}

void PowerCallback(void*, uint32_t from, uint32_t to) {
  if (to == NBRK_POWER_RUNNING && (from <= 6 || from == NBRK_POWER_LOW)) {
    NBRK_workloop_enter_gate(&_nbrk_ep_workloop);
    TakeBuffer();
    // The fresh buffer gets every report registered so far.
    for (uint32_t i = 0; i < g.report_count && g.buffer != nullptr; ++i) Append(g.reports[i]);
    if (g.buffer != nullptr && g.first_buffer != nullptr) {
      void (*first)() = g.first_buffer;
      // Cleared before the call, so the function runs for one buffer only and not after each
      // wake-up.
      g.first_buffer = nullptr;
      first();
    }
    NBRK_workloop_exit_gate(&_nbrk_ep_workloop);
  } else if ((to < NBRK_POWER_SLEEP_7 || to == NBRK_POWER_LOW) && g.buffer != nullptr) {
    NBRK_workloop_enter_gate(&_nbrk_ep_workloop);
    // Dropped before the mapping goes, so that nothing finds a pointer to unmapped memory. The
    // table stays for the next buffer.
    g.buffer = nullptr;
    const nbrk_status_t status = NBRK_mc_unregister(g.mapping);
    NBRK_ASSERT(NBRK_ST_OK == status);
    NBRK_workloop_exit_gate(&_nbrk_ep_workloop);
  }
}

nbrk_status_t SetUp(uint32_t mbi_index) {
  g.mbi_index = mbi_index;
  g.mapping = NBRK_MC_INVALID_COOKIE;
  NBRK_event_source_init(&g.source, &Process, nullptr);
  // Added before the endpoint is attached, since Receive may signal the source from then on.
  nbrk_status_t status = NBRK_workloop_add_event_source(&_nbrk_ep_workloop, &g.source);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_mbi_endpoint_attach(Address(), &Receive, nullptr);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_power_register_callback(&PowerCallback, nullptr);
  if (status != NBRK_ST_OK) return status;
  g.set_up = true;
  return NBRK_ST_OK;
}

// Keys are not checked for duplicates on registration; the earliest report with the key is found.
Report* Find(uint64_t key) {
  for (uint32_t i = 0; i < g.report_count; ++i)
    if (g.reports[i].header.key == key) return &g.reports[i];
  return nullptr;
}

// Cuts names at 15 characters. The zero fill ends the string and leaves no stale bytes after it; a
// null name gives an empty one.
void CopyName(char (&out)[16], const char* name) {
  memset(out, 0, sizeof out);
  if (name != nullptr) strncpy(out, name, sizeof out - 1);
}

}  // namespace

// Packs up to eight characters, the first in the top byte, padded with zeros: "IDLE" gives
// 0x49444C4500000000. Nothing is read past the terminator, and null gives 0.
uint64_t NBRK_ioreporting_name(const char* name) {
  uint64_t v = 0;
  bool ended = name == nullptr;
  for (int i = 0; i < 8; ++i) {
    const uint8_t c = ended ? 0 : static_cast<uint8_t>(name[i]);
    ended |= c == 0;
    v = v << 8 | c;
  }
  return v;
}

// At cold boot: the heap the name arrays came from starts afresh too.
void NBRK_ioreporting_init() {
  g = IoReporting{};
  _nbrk_wrapper_set_endpoint_setup(NBRK_EP_IOREPORTING, &SetUp);
}

nbrk_status_t _nbrk_ioreporting_add_report(const nbrk_ioreport_descriptor* d, uint64_t record_size, void (*value)(),
                                           void* argument) {
  if (d == nullptr || value == nullptr || d->type < NBRK_IOREPORT_SIMPLE || d->type > NBRK_IOREPORT_HISTOGRAM)
    return NBRK_ST_BAD_ARGUMENT;
  NBRK_workloop_enter_gate(&_nbrk_ep_workloop);
  nbrk_status_t status = NBRK_ST_OK;
  // Without a buffer nothing is registered, hence the hook of _nbrk_ioreporting_on_first_buffer.
  if (g.buffer == nullptr) status = NBRK_ST_NOT_READY;
  else if (g.report_count == kMaxReports || record_size > NBRK_IOREPORTING_BUFFER_SIZE - g.used) status = NBRK_ST_NO_MEMORY;
  if (status == NBRK_ST_OK) {
    // The slot is claimed only when report_count goes up, so a failed name allocation leaves it
    // for the next registration.
    Report& r = g.reports[g.report_count];
    r = Report{};
    r.header.key = d->key;
    r.header.type = d->type;
    r.header.unit_class = d->unit_class;
    CopyName(r.header.group, d->group);
    CopyName(r.header.subgroup, d->name);
    r.header.unit = d->unit;
    r.header.value_function = reinterpret_cast<uintptr_t>(value);
    r.header.argument = reinterpret_cast<uintptr_t>(argument);
    r.header.count = d->type == NBRK_IOREPORT_SIMPLE ? 1 : d->count;
    r.value = value;
    r.argument = argument;
    if (d->type != NBRK_IOREPORT_SIMPLE) {
      r.names = static_cast<uint64_t*>(NBRK_calloc(r.header.count, sizeof(uint64_t)));
      if (r.names == nullptr) status = NBRK_ST_NO_MEMORY;
    }
    if (status == NBRK_ST_OK) {
      // Counted from here on, the report is also replayed into every later buffer.
      ++g.report_count;
      status = Append(r);
    }
  }
  NBRK_workloop_exit_gate(&_nbrk_ep_workloop);
  return status;
}

nbrk_status_t NBRK_ioreporting_add_simple(const nbrk_ioreport_descriptor* d, nbrk_ioreport_simple_fn value, void* argument) {
  if (d == nullptr || d->type != NBRK_IOREPORT_SIMPLE) return NBRK_ST_BAD_ARGUMENT;
  return _nbrk_ioreporting_add_report(d, sizeof(nbrk_ioreport_header) + 8, reinterpret_cast<void (*)()>(value), argument);
}

nbrk_status_t NBRK_ioreporting_add_state(const nbrk_ioreport_descriptor* d, nbrk_ioreport_state_fn value, void* argument) {
  if (d == nullptr || d->type != NBRK_IOREPORT_STATE) return NBRK_ST_BAD_ARGUMENT;
  // Widened before multiplying: in 32 bits a count of 178956971 times 24 would wrap to 8 and pass
  // the room check.
  return _nbrk_ioreporting_add_report(d, sizeof(nbrk_ioreport_header) + uint64_t{d->count} * 24,
                                      reinterpret_cast<void (*)()>(value), argument);
}

nbrk_status_t NBRK_ioreporting_add_histogram(const nbrk_ioreport_descriptor* d, nbrk_ioreport_histogram_fn value,
                                             void* argument) {
  if (d == nullptr || d->type != NBRK_IOREPORT_HISTOGRAM) return NBRK_ST_BAD_ARGUMENT;
  return _nbrk_ioreporting_add_report(d, sizeof(nbrk_ioreport_header) + uint64_t{d->count} * 16,
                                      reinterpret_cast<void (*)()>(value), argument);
}

nbrk_status_t NBRK_ioreporting_set_all_state_names(uint64_t key, uint32_t count, const char* const* names) {
  return NBRK_ioreporting_set_state_names(key, 0, count, names);
}

// The range check tests first before subtracting it, so the difference cannot wrap: with 4
// entries, first 3 and count 2 are refused because only 1 is left.
nbrk_status_t NBRK_ioreporting_set_state_names(uint64_t key, uint32_t first, uint32_t count, const char* const* names) {
  NBRK_workloop_enter_gate(&_nbrk_ep_workloop);
  Report* r = Find(key);
  nbrk_status_t status = NBRK_ST_OK;
  if (r == nullptr) status = NBRK_ST_NOT_FOUND;
  else if (r->header.type == NBRK_IOREPORT_SIMPLE) status = NBRK_ST_NOT_SUPPORTED;
  else if (first > r->header.count || count > r->header.count - first) status = NBRK_ST_BAD_ARGUMENT;
  for (uint32_t i = 0; status == NBRK_ST_OK && i < count; ++i) {
    const uint64_t name = NBRK_ioreporting_name(names[i]);
    const uint32_t index = first + i;
    if (r->names[index] == name) continue;
    r->names[index] = name;
    r->header.flags |= 1;
    // Otherwise the table alone changes, and the next Append carries the name and flags into the
    // buffer.
    if (g.buffer != nullptr && r->offset != 0) {
      // The last 8 bytes of the entry. For state 2 that is 24 * 3 - 8 = 64 bytes past the record's
      // header.
      const uint64_t slot = r->offset + sizeof(nbrk_ioreport_header) + EntrySize(r->header.type) * (index + 1) - 8;
      memcpy(g.buffer + slot, &name, 8);
      memcpy(g.buffer + r->offset + offsetof(nbrk_ioreport_header, flags), &r->header.flags, 4);
    }
  }
  NBRK_workloop_exit_gate(&_nbrk_ep_workloop);
  return status;
}

nbrk_status_t NBRK_ioreporting_set_state_name(uint64_t key, uint32_t index, const char* name) {
  return NBRK_ioreporting_set_state_names(key, index, 1, &name);
}

// Holds one function, and a later call replaces it. Set while a buffer is already mapped, it waits
// for the next one.
void _nbrk_ioreporting_on_first_buffer(void (*register_reports)()) { g.first_buffer = register_reports; }

// After a power-down the buffer is null while the other two keep their last values.
nbrk_ioreporting_view _nbrk_ioreporting_view() { return {g.buffer, g.used, g.in_buffer}; }
