// The hub's reports for the host (reports.h).
#include "Kavren/reports.h"

#include <cstring>

#include "Kavren/status.h"
#include "nimbra/mgmt.h"
#include "nimbra/workloop.h"

namespace {

// Registers the hub's reports with the host and holds back those made before the host has given a
// buffer. A request is copied into a Pending record and then added or queued inside the workloop's
// gate, which guards the queue and its hook flag. When the first buffer arrives, the hook adds the
// queued reports in order and arms itself again if some remain. Histogram, simple and powerlog
// reports all take this path.
struct Pending {
  char key[9];
  char group[16];
  char name[16];
  uint32_t type;
  uint32_t count;
  void (*value)();
  void* argument;
  char names[KAVREN_REPORT_NAMES][9];
};

Pending g_pending[KAVREN_REPORTS_PENDING];
uint32_t g_count;
bool g_hooked;

// Cuts the text to size - 1 characters and keeps the terminator, so a 9-byte key holds 8. A null
// source gives an empty string.
void Copy(char* to, uint64_t size, const char* from) {
  std::memset(to, 0, size);
  if (from != nullptr) std::strncpy(to, from, size - 1);
}

void PowerlogValue(void* log, uint32_t index, uint64_t out[2]) {
  uint32_t entries = 0;
  out[0] = powerlog_report(static_cast<powerlog*>(log), index, &entries);
  out[1] = entries;
}

// Inside the gate: the report added, or NBRK_ST_NOT_READY before the
// host's buffer.
uint32_t Add(const Pending& p) {
  const nbrk_ioreport_descriptor d = {NBRK_ioreporting_name(p.key), p.type, 0, p.group, p.name, 0, p.count};
  nbrk_status_t st;
  if (p.type == NBRK_IOREPORT_SIMPLE) {
    // One value, no names.
    return NBRK_ioreporting_add_simple(&d, reinterpret_cast<nbrk_ioreport_simple_fn>(p.value), p.argument);
  }
  st = p.type == NBRK_IOREPORT_STATE
           ? NBRK_ioreporting_add_state(&d, reinterpret_cast<nbrk_ioreport_state_fn>(p.value), p.argument)
           : NBRK_ioreporting_add_histogram(&d, reinterpret_cast<nbrk_ioreport_histogram_fn>(p.value), p.argument);
  if (st != NBRK_ST_OK) return st;
  // Collects pointers to the rows of the record's name table, since the call wants an array of
  // pointers. The count was bounded by Report, so it fits.
  const char* names[KAVREN_REPORT_NAMES];
  for (uint32_t i = 0; i < p.count; ++i) names[i] = p.names[i];
  NBRK_ioreporting_set_all_state_names(d.key, p.count, names);
  return NBRK_ST_OK;
}

// The first buffer's hook (in the gate): everything kept, in order.
void AddPending() {
  g_hooked = false;
  uint32_t i = 0;
  while (i < g_count && Add(g_pending[i]) == NBRK_ST_OK) ++i;
  // Stops at the first report that was not added and moves it and the rest to the front, so their
  // order stays.
  std::memmove(g_pending, g_pending + i, (g_count - i) * sizeof g_pending[0]);
  g_count -= i;
  if (g_count != 0) {
    g_hooked = true;
    _nbrk_ioreporting_on_first_buffer(&AddPending);
  }
}

struct Request {
  const Pending* report;
  uint32_t status;
};

uint64_t AddOrKeep(void* argument) {
  auto* r = static_cast<Request*>(argument);
  // Behind what is kept already, so the host sees them in order.
  uint32_t st = g_count == 0 ? Add(*r->report) : NBRK_ST_NOT_READY;
  if (st == NBRK_ST_NOT_READY) {
    if (g_count == KAVREN_REPORTS_PENDING) {
      r->status = KAVREN_NO_MEMORY;
      return 0;
    }
    // Kept as a whole copy, because the caller's record lives on the stack of Report.
    g_pending[g_count++] = *r->report;
    // One hook serves the whole queue, so it is armed only for the first report kept.
    if (!g_hooked) {
      g_hooked = true;
      _nbrk_ioreporting_on_first_buffer(&AddPending);
    }
    st = NBRK_ST_OK;
  }
  r->status = st;
  return 0;
}

uint32_t Report(const char* key, const char* group, const char* name, uint32_t type, void (*value)(), void* argument,
                const char* const* names, uint32_t count) {
  if (key == nullptr || value == nullptr || count == 0 || count > KAVREN_REPORT_NAMES) return KAVREN_BAD_ARGUMENT;
  Pending p;
  Copy(p.key, sizeof p.key, key);
  Copy(p.group, sizeof p.group, group);
  Copy(p.name, sizeof p.name, name);
  p.type = type;
  p.count = count;
  p.value = value;
  p.argument = argument;
  for (uint32_t i = 0; i < count; ++i) Copy(p.names[i], sizeof p.names[i], names != nullptr ? names[i] : nullptr);
  Request r{&p, KAVREN_OK};
  // The request sits on this stack and its status is read straight after, so the gated call has to
  // have run by then.
  NBRK_workloop_run_gated(&_nbrk_ep_workloop, &AddOrKeep, &r);
  return r.status;
}

}  // namespace

uint32_t KAVREN_report_powerlog(const char* key, const char* group, const char* name, powerlog* log,
                                const char* const* names, uint32_t count) {
  // The name count must equal the log's entry count, so that each state has its name.
  if (log == nullptr || log->count != count) return KAVREN_BAD_ARGUMENT;
  return Report(key, group, name, NBRK_IOREPORT_STATE, reinterpret_cast<void (*)()>(&PowerlogValue), log, names, count);
}

uint32_t KAVREN_report_histogram(const char* key, const char* group, const char* name, nbrk_ioreport_histogram_fn value,
                                 void* argument, const char* const* names, uint32_t count) {
  return Report(key, group, name, NBRK_IOREPORT_HISTOGRAM, reinterpret_cast<void (*)()>(value), argument, names,
                count);
}

uint32_t KAVREN_report_simple(const char* key, const char* group, const char* name, nbrk_ioreport_simple_fn value,
                              void* argument) {
  // The count of 1 satisfies the check in Report; the empty name made for it is not passed on for
  // a simple report.
  return Report(key, group, name, NBRK_IOREPORT_SIMPLE, reinterpret_cast<void (*)()>(value), argument, nullptr, 1);
}

uint32_t KAVREN_reports_pending() { return g_count; }

void KAVREN_reports_reset() {
  g_count = 0;
  g_hooked = false;
}
