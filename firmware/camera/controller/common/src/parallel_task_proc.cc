/*
 * Runs one job at a time on a worker task of its own, so a caller can hand over a function with
 * two arguments and collect it later. Submit packs the three pointers into a command message,
 * CmdProcessor unpacks and calls them on the worker's task, and Wait sends a marker behind the job
 * and blocks until that is answered. Each accepted Submit needs a Wait before the next one.
 */
#include "camera/parallel_task_proc.h"

#include <cstring>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

namespace {
constexpr uint32_t kCodeJob = 0, kCodeMarker = 1;
constexpr unsigned long kJobLength = 36, kMarkerLength = 5;

// A trace event of the worker's own task: the profiler's label and the
// host's trace record.
void Mark(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  // The prefix is a character count: adding it moves the pointer past the label's common start, so
  // a null name must be caught first.
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}
}  // namespace

CParallelTaskProc::CParallelTaskProc(char const* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 1, 0, 0) {
  lock = YombleLockCreate();
  if (Spawn(kStack, 0, nullptr, false) != 0) CLogger::Print("ERR: %s: the worker's task did not start\n", name);
}

CParallelTaskProc::~CParallelTaskProc() {
  if (lock) YombleLockDelete(lock);
}

unsigned int CParallelTaskProc::Submit(Job function, void* first, void* second) {
  if (lock) KS_lockw(lock);
  unsigned int result = 0xFFFFFFFFu;
  // Cleared by Wait alone, not by the job's end: even a finished job keeps the next Submit refused
  // until someone has waited.
  if (busy) {
    CLogger::Print("ERR: %s: a job is still submitted, the new one is refused\n", Name());
  } else {
    CmdBuild(&job, ++sequence, kCodeJob, kJobLength);
    uint8_t const one = 1;
    std::memcpy(job.msg.cmd.args, &one, 1);
    // Byte offsets 8, 16 and 24 must match the reads in CmdProcessor.
    job.ArgSet(8, reinterpret_cast<uintptr_t>(function));
    job.ArgSet(16, reinterpret_cast<uintptr_t>(first));
    job.ArgSet(24, reinterpret_cast<uintptr_t>(second));
    result = Cmd(&job, 0);
    // A command that was not accepted leaves the worker free for another Submit.
    if (result == 0) busy = true;
  }
  if (lock) KS_unlock(lock);
  return result;
}

unsigned int CParallelTaskProc::Wait() {
  if (lock) KS_lockw(lock);
  // The marker has its own message because the job's may still be in use. The lock stays held
  // throughout, so a Submit from another task blocks until this wait ends.
  CmdBuild(&marker, ++sequence, kCodeMarker, kMarkerLength);
  uint8_t const one = 1;
  std::memcpy(marker.msg.cmd.args, &one, 1);
  unsigned int const result = Cmd(&marker, -1);
  busy = false;
  if (lock) KS_unlock(lock);
  return result;
}

unsigned long CParallelTaskProc::CmdProcessor(unsigned long code, unsigned long, unsigned long, void* args) {
  // A marker does no work here; its answer alone tells Wait that the job ahead of it is over.
  if (code != kCodeJob || !args) return 0;
  auto const* a = static_cast<uint8_t const*>(args);
  uint64_t function = 0, first = 0, second = 0;
  std::memcpy(&function, a + 8, 8);
  std::memcpy(&first, a + 16, 8);
  std::memcpy(&second, a + 24, 8);
  if (!function) return 0;
  Mark(kTraceJobStarted);
  running = true;
  reinterpret_cast<Job>(static_cast<uintptr_t>(function))(reinterpret_cast<void*>(static_cast<uintptr_t>(first)),
                                                         reinterpret_cast<void*>(static_cast<uintptr_t>(second)));
  running = false;
  Mark(kTraceJobDone);
  return 0;
}
