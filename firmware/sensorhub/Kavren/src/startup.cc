// The services' start-up phases (Kavren/startup.h).
#include "Kavren/startup.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/service.h"
#include "nimbra/abort.h"
#include "nimbra/heap.h"
#include "nimbra/mgmt.h"

RunLoop KAVREN_main_run_loop;

namespace {

// Points into the service table; the rows themselves are not copied.
kavren_service_entry** g_list;
uint32_t g_count;

uint32_t Call(kavren_service_entry* row, uint32_t op, uint64_t p, uint64_t b) {
  return KAVREN_service_call(row, op, p, b, 0, 0, nullptr);
}

bool Failed(const kavren_service_entry& row) { return (row.flags & KAVREN_ROW_FAILED) != 0; }

}  // namespace

uint32_t KAVREN_started_count() { return g_count; }

// Runs each phase over the whole table before the next begins. A row that fails INIT, PROBE or
// START is flagged and skipped from then on, while the others carry on.
void KAVREN_init(bool nap) {
  uint32_t rows = 0;
  kavren_service_entry* table = KAVREN_service_table(&rows);
  RunLoop* loop = &KAVREN_main_run_loop;
  const uint64_t l = reinterpret_cast<uintptr_t>(loop);

  uint32_t next_id = KAVREN_FIRST_ID;
  for (uint32_t i = 0; i < rows; ++i) {
    kavren_service_entry& r = table[i];
    if (Failed(r)) continue;
    // Rows that come with an id keep it; the others are numbered in table order.
    if (r.id == KAVREN_ID_UNASSIGNED) r.id = next_id++;
    if (Call(&r, KAVREN_OP_INIT, l, reinterpret_cast<uintptr_t>(&r)) != KAVREN_OK) r.flags |= KAVREN_ROW_FAILED;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    kavren_service_entry& r = table[i];
    if (Failed(r)) continue;
    // The probe may change this copy, and the row takes it over only if the probe succeeds.
    uint16_t priority = r.priority;
    if (Call(&r, KAVREN_OP_PROBE, l, reinterpret_cast<uintptr_t>(&priority)) != KAVREN_OK) {
      r.flags |= KAVREN_ROW_FAILED;
      continue;
    }
    r.priority = priority;
  }
  uint32_t started = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    kavren_service_entry& r = table[i];
    if (Failed(r)) continue;
    bool outranked = false;
    for (uint32_t j = 0; j < rows && !outranked; ++j) {
      // Only a strictly higher priority outranks: of two rows with one name at 10 and 20, the 10
      // is dropped, while equal ones both start. Failed rows do not count, so a failed probe
      // leaves the name to its rival.
      outranked = j != i && !Failed(table[j]) && std::strcmp(table[j].name, r.name) == 0 && table[j].priority > r.priority;
    }
    if (outranked) {
      r.flags |= KAVREN_ROW_FAILED;
      KAVREN_log(1, "kavren", 290, "%s: duplicate of a higher priority, not started", r.name);
      continue;
    }
    if (Call(&r, KAVREN_OP_START, l, 0) != KAVREN_OK) {
      r.flags |= KAVREN_ROW_FAILED;
      continue;
    }
    r.flags |= KAVREN_ROW_STARTED;
    ++started;
  }
  // At least one entry is requested, so a null result means that memory ran out and not that
  // nothing started.
  g_list = static_cast<kavren_service_entry**>(NBRK_calloc(started != 0 ? started : 1, sizeof(kavren_service_entry*)));
  if (g_list == nullptr) NBRK_abort("CXXnew[]:%zu", static_cast<size_t>(started) * sizeof(kavren_service_entry*));
  g_count = 0;
  // Visible rows go first and hidden ones after them, both in table order.
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < rows; ++i) {
      kavren_service_entry& r = table[i];
      if (Failed(r) || (r.flags & KAVREN_ROW_STARTED) == 0) continue;
      if (((r.flags & KAVREN_ROW_HIDDEN) != 0) == (pass == 1) && g_count < started) g_list[g_count++] = &r;
    }
  }
  KAVREN_set_started_list(g_list, g_count);

  KAVREN_connect_endpoints(loop);
  // All started services are told of the connection before the first one announces itself.
  for (uint32_t i = 0; i < g_count; ++i) Call(g_list[i], KAVREN_OP_CONNECTED, l, 0);
  for (uint32_t i = 0; i < g_count; ++i) {
    if ((g_list[i]->flags & KAVREN_ROW_NO_ENDPOINT) == 0) Call(g_list[i], KAVREN_OP_ANNOUNCE, l, 0);
  }
  KAVREN_log(1, "KAVREN_init", 305, "===( LUMBRE IS READY )===");
  if (nap) NBRK_power_keep_awake(false);
}
