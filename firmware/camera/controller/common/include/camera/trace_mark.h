// A trace mark: the event's name without its "KTRACE_EVENT_" prefix (or
// "UNKNOWN_EVENT" for an id without a name) labels the time profiler, and
// the event goes to the host as a firmware event (kind and category 8)
// with the current task; each step only when its service exists.
#pragma once

#include <cstdint>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/time_profiler.h"

// The label a trace event gives the time profiler.
inline char const* KTraceLabel(uint32_t event) {
  char const* name = GetString_eKTraceEventLog(event);
  return name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT";
}

inline void KTraceMark(uint32_t event) {
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling(KTraceLabel(event));
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, event, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}
