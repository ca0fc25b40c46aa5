/*
 * Finds a trace event's full name in a table that the rows of `ktrace_event_names.inc` expand
 * into.
 */
#include "camera/system_utilities.h"

namespace {

struct sKTraceEventName {
  uint64_t id;
  char const* name;
};

constexpr sKTraceEventName kKTraceEventNames[] = {
#define KTRACE_EVENT(id, name) {id, "KTRACE_EVENT_" #name},
#include "ktrace_event_names.inc"
#undef KTRACE_EVENT
};
static_assert(sizeof kKTraceEventNames / sizeof kKTraceEventNames[0] == KTRACE_EVENT_COUNT,
              "one name per trace event");

}  // namespace

char const* GetString_eKTraceEventLog(unsigned long id) {
  // A linear scan, so the ids need not be sorted or contiguous.
  for (sKTraceEventName const& row : kKTraceEventNames)
    if (row.id == id) return row.name;
  return nullptr;
}
