// A worker task that runs one function call for another task, so that two
// jobs proceed at once while their owner waits for both. The
// owner submits a job, goes on, and waits for it; a worker holds one job
// at a time, and a second submit before the wait is refused (the job
// record is the worker's own and would be overwritten).
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CParallelTaskProc : public CFilter {
 public:
  using Job = void (*)(void* first, void* second);
  static constexpr unsigned long kStack = 8192;
  static constexpr uint32_t kTraceJobStarted = 434;
  static constexpr uint32_t kTraceJobDone = 435;

  CParallelTaskProc(char const* name, CObject* parent, int priority);
  ~CParallelTaskProc() override;

  // 0 once the job is queued to the worker; 0xFFFFFFFF when a job is
  // already submitted and not waited for, or the worker cannot take it.
  unsigned int Submit(Job job, void* first, void* second);
  // Returns once every job submitted before it has run; 0, or 0xFFFFFFFF
  // when the worker did not take the marker.
  unsigned int Wait();
  bool Busy() const { return busy; }
  bool Running() const { return running; }

  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  RESOURCE lock = 0;
  bool busy = false;
  bool running = false;
  uint32_t sequence = 0;
  sCIOObjectCmd job = {};
  sCIOObjectCmd marker = {};
};
