/*
 * Looks up the event's name, then feeds the profiler and the host client, each skipped while its
 * instance is null; unnamed ids still reach the host.
 */
#include "camera/sensor_trace.h"

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/time_profiler.h"

void SensorTraceEvent(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  char const* label = name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT";
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling(label);
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}
