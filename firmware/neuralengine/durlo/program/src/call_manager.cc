#include "durlo/call_manager.h"

#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/callManager/CNuvoCallManagerWendo";
}  // namespace

CNuvoCallManagerWendo* CNuvoCallManagerWendo::instance = nullptr;

CNuvoCallManagerWendo::CNuvoCallManagerWendo(CNuvoProgramManagerWendo* manager, uint32_t requests)
    : manager_(manager), requests_(requests) {
  DURLO_CHECK(instance == nullptr, kSource, 0);
  instance = this;
  mutex_ = DurloMutexAcquire();
  pool_ = static_cast<Item*>(_yombleCalloc(requests_ > 0 ? requests_ : 1, sizeof(Item)));
  if (!DURLO_CHECK(pool_ != nullptr, kSource, 0)) requests_ = 0;
}

CNuvoCallManagerWendo::~CNuvoCallManagerWendo() {
  _yombleFree(pool_);
  DurloMutexReturn(mutex_);
  if (instance == this) instance = nullptr;
}

uint32_t CNuvoCallManagerWendo::itemsInUse() const {
  DurloLocked lock(mutex_);
  uint32_t n = 0;
  for (uint32_t i = 0; i < requests_; ++i) n += pool_[i].used ? 1 : 0;
  return n;
}

int CNuvoCallManagerWendo::SendCall(sCDurloCmdProcedureCall const* call, NuvoProcCallback callback, void* context,
                                    unsigned long param) {
  uint32_t item = requests_;
  {
    DurloLocked lock(mutex_);
    for (uint32_t i = 0; i < requests_; ++i) {
      if (pool_[i].used) continue;
      pool_[i].used = true;
      item = i;
      break;
    }
  }
  if (item == requests_) {
    // The pool is exhausted: the call is refused (its caller hears it).
    CLogger::Error("ERR: ", kSource, 0, "Allocate proc call request failed");
    return 1;
  }
  Item& it = pool_[item];
  memcpy(&it.call, call, sizeof(it.call));  // the host may rewrite its record once answered
  it.callback = callback;
  it.context = context;
  it.param = param;
  const Message m{kCall, item, nullptr};
  if (port_.post == nullptr) {
    DataProcessor(m);
  } else if (!port_.post(port_.context, m)) {
    DurloLocked lock(mutex_);
    it.used = false;
    return 1;
  }
  return 0;
}

void CNuvoCallManagerWendo::flushRequest() {
  const Message m{kFlush, 0, nullptr};
  if (port_.post == nullptr) {
    DataProcessor(m);
  } else {
    port_.post(port_.context, m);
  }
}

void CNuvoCallManagerWendo::flushProcess(uint32_t programId, uint32_t processId) {
  // A repeated call of the process may be waiting for a batch that only the
  // terminate's abort ends: it stops repeating, so that the flush gets
  // through, and its last run is aborted with the rest.
  bool wake = false;
  {
    DurloLocked lock(mutex_);
    ending_ = true;
    endingProgram_ = programId;
    endingProcess_ = processId;
    wake = waiting_;
    endWake_ = endWake_ || waiting_;
  }
  if (wake && port_.batchSignal != nullptr) port_.batchSignal(port_.context);
  flushRequest();
}

int CNuvoCallManagerWendo::propertyWrite(uint32_t property, uint32_t value) {
  if (property == 0x1101) {
    // Every repeat runs the call again before the host hears of it: a
    // count the host gives is held to a bounded time.
    if (value > kMaxRepeatCount) {
      CLogger::Error("ERR: ", kSource, 0, "repeat count %u above %u refused", value, kMaxRepeatCount);
      return -1;
    }
    repeatCount = value;
    return 0;
  }
  if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "Unknown property");
  return -1;
}

void CNuvoCallManagerWendo::myRuncProc2_Callback(uint32_t progId, uint32_t procId, uint32_t procedureId, uint64_t,
                                                 uint32_t event, void* context, unsigned long param) {
  auto* self = static_cast<CNuvoCallManagerWendo*>(context);
  if (self != nullptr && self->dbgLevel >= 30)
    CLogger::Print("Got an event from the NUVOEngine : %u %u %u %u \n", progId, procId, procedureId, event);
  // A batch ends with its last run, done or not.
  if (self != nullptr && (event == 1 || event == 2) && param == 1 && self->port_.batchSignal != nullptr) {
    self->port_.batchSignal(self->port_.context);
    if (self->dbgLevel >= 30) CLogger::Print("Signal one batch done : %u %u %u %u \n", progId, procId, procedureId, 1);
  }
}

void CNuvoCallManagerWendo::RunItem(Item& it) {
  if (it.callback != nullptr) {
    manager_->RunProc2(&it.call, it.callback, it.context, it.param);
    return;
  }
  const uint32_t n = repeatCount;
  if (n < 2) {
    manager_->RunProc(&it.call, true, true);
    return;
  }
  manager_->RunProc(&it.call, true, false);
  for (uint32_t done = 0; done < n;) {
    const uint32_t batch = n - done < batchSize ? n - done : batchSize;
    for (uint32_t k = 0; k < batch; ++k)
      manager_->RunProc2(&it.call, &myRuncProc2_Callback, this, k + 1 == batch ? 1 : 0);
    if (skipFirstWait_) {
      skipFirstWait_ = false;
    } else if (port_.batchWait != nullptr) {
      const WaitEnd end = WaitBatch(it.call);
      if (end != kBatchEnded) {
        CLogger::Error("WRN: ", kSource, 0, "repeats of program %u process %u ended at %u of %u: %s", it.call.programId,
                       it.call.processId, done + batch, n, end == kTerminate ? "terminate" : "engine hung");
        break;
      }
      if (dbgLevel >= 30) CLogger::Print("Waited out one batch done %u\n", done);
    }
    done += batch;
  }
  manager_->RunProc(&it.call, false, true);
}

// Waits for the end of a batch, unless a terminate of the call's process
// ends the repeats or the engine hangs (a batch it never ends would hold
// every later message, STOP's flush among them). A wake that a flush of
// TERMINATE_PROCESS gave is not a batch's end: unless it names this
// process, the wait goes on.
CNuvoCallManagerWendo::WaitEnd CNuvoCallManagerWendo::WaitBatch(sCDurloCmdProcedureCall const& call) {
  for (;;) {
    {
      DurloLocked lock(mutex_);
      if (ending_ && endingProgram_ == call.programId && endingProcess_ == call.processId) return kTerminate;
      waiting_ = true;
    }
    const bool ended = port_.batchWait(port_.context);
    DurloLocked lock(mutex_);
    waiting_ = false;
    if (endWake_) {
      endWake_ = false;
    } else if (!ended) {
      return kEngineHung;
    } else {
      return kBatchEnded;
    }
  }
}

void CNuvoCallManagerWendo::DataProcessor(Message const& m) {
  if (m.kind == kFlush) {
    {
      // Every call queued before the flush was handed on.
      DurloLocked lock(mutex_);
      ending_ = false;
    }
    if (port_.signal != nullptr) port_.signal(port_.context, m.done);
    return;
  }
  if (m.kind != kCall || m.item >= requests_ || !pool_[m.item].used) {
    CLogger::Error("ERR: ", kSource, 0, "message kind %u item %u refused", m.kind, m.item);
    return;
  }
  RunItem(pool_[m.item]);
  DurloLocked lock(mutex_);
  pool_[m.item].used = false;
}
