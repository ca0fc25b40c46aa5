/*
 * Carries requests from other tasks to the host by passing them through one client task. Callers
 * fill a Command, Post copies it into the queue, and Serve takes it out and has Handle turn it
 * into a call on core_, which sends through Send. The host's answers reach the same task through
 * ackSema_, and the core releases the waiter with SignalAck. Trace points enter the core on the
 * caller's own task; only their posting is queued or timed. A call that waits must not come from
 * the client task, which would then wait for itself.
 */
#include "rpc_client.h"

#include <cstring>

#include <initializer_list>

#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "yomble/rtxc/locked.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {
constexpr char kSource[] = "./durlo/common/framework/CRPCClient";
constexpr unsigned long kDepth = 100;
constexpr unsigned long kStack = 4096;

enum : uint32_t {
  kError = 0,
  kPowerControl = 1,
  kTracePost = 2,
  kReset = 3,
  kProgramEvent = 4,
  kDbgEvent = 5,
  kFileRequest = 6,
  kEnd = 0xDEAD,
};

void* AsPointer(SEMA s) { return reinterpret_cast<void*>(static_cast<intptr_t>(s)); }

// A file request names its file in at most 128 bytes and gives the word for
// the size (`what` "fileLen") or the data buffer ("data").
bool FileArgsGiven(char const* name, uint32_t nameLen, void const* p, char const* what, int line) {
  // The checks stop at the first failure and each reports its own line: with FileInfo's 700, a
  // null name reports 700, a long name 701 and a null pointer 702.
  return DurloCheck(name != nullptr, kSource, line, "name") &&
         DurloCheck(nameLen <= kCDurloMaxFileName, kSource, line + 1, "nameLen <= maxNameLen") &&
         DurloCheck(p != nullptr, kSource, line + 2, what);
}
}  // namespace

// One command of the client's task, copied into its queue.
struct CRPCClient::Command {
  uint32_t code;
  // The meaning depends on the code: for a file request a is the operation (0 size, 1 read, 2
  // write), b the name length, c the size and d the offset or the write flag; for a RESET a and b
  // are the start and end bits.
  uint32_t a, b, c, d, e;
  uint64_t uuid;
  SEMA sema;
  // Only the pointer is queued, as with data and result, so what it points at must stay valid
  // until the request has finished.
  void const* name;
  void* data;
  uint16_t ids[kCDurloResetIds];
  int* result;  // the request's outcome, for a caller that waits
  bool limited;  // a RESET whose caller waits for the acknowledgement with the limit
};

CRPCClient* CRPCClient::instance = nullptr;

CRPCClient::CRPCClient(char const* name, CObject* parent, int priority, CChannelManager* t2h, unsigned long index,
                       unsigned int)
    : CObject(name, parent), manager_(t2h), index_(index), priority_(priority) {
  // Each failed check returns at once, so instance is published and the task spawned only when the
  // core, locks, semaphores, timers and queue are all in place.
  if (!DurloCheck(instance == nullptr, kSource, 120, "__null == instance")) return;
  core_ = new CRPCClientCore({this, &CRPCClient::Send, &CRPCClient::SignalAck});
  if (!DurloCheck(core_ != nullptr && core_->Valid(), kSource, 150, "resources of the back channel")) return;
  mutex_ = YombleLockCreate();
  if (!DurloCheck(mutex_ != 0, kSource, 130, "mutex != (YOMBLEMUTEX)0")) return;
  ackSema_ = DurloTakeSemaphore();
  if (!DurloCheck(ackSema_ != 0, kSource, 166, "cmdSemaT2H != (SEMA)0")) return;
  fileSema_ = DurloTakeSemaphore();
  if (!DurloCheck(fileSema_ != 0, kSource, 168, "fileSema != (SEMA)0")) return;
  pcSema_ = DurloTakeSemaphore();
  if (!DurloCheck(pcSema_ != 0, kSource, 170, "pcSema != (SEMA)0")) return;
  resetSema_ = DurloTakeSemaphore();
  if (!DurloCheck(resetSema_ != 0, kSource, 172, "resetSema != (SEMA)0")) return;
  resetMutex_ = YombleLockCreate();
  if (!DurloCheck(resetMutex_ != 0, kSource, 174, "resetMutex != (YOMBLEMUTEX)0")) return;
  flushTimer_ = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
  if (!DurloCheck(flushTimer_ != nullptr, kSource, 178, "traceFlushTimer != __null")) return;
  flushSema_ = DurloTakeSemaphore();
  if (!DurloCheck(flushSema_ != 0, kSource, 182, "traceFlushSema != (SEMA)0")) return;
  // The RESET acknowledgement's limit and the task's start.
  resetTimerSema_ = DurloTakeSemaphore();
  resetTimer_ = CTimerPool::instance ? CTimerPool::instance->Acquire() : nullptr;
  startSema_ = DurloTakeSemaphore();
  if (!DurloCheck(resetTimerSema_ != 0 && resetTimer_ != nullptr && startSema_ != 0 && CTaskPool::instance != nullptr,
                  kSource, 150, "resources of the back channel")) {
    return;
  }
  if (!DurloCheck(queue_.Create(sizeof(Command), kDepth), kSource, 215, "pPipe != 0")) return;
  if (!DurloCheck(manager_ != nullptr, kSource, 205, "t2hchIOMan != 0")) return;
  instance = this;
  CDebugUtility::channel = this;
  task_ = CTaskPool::instance->Spawn(Name(), priority_, kStack, &CRPCClient::Task, this, false);
  // Serve signals this after it has tried to register its channel, so the constructor does not
  // return before that step.
  if (task_) KS_wait(startSema_);
}

CRPCClient::~CRPCClient() {
  if (task_) {
    Command end{};
    end.code = kEnd;
    // The task must be gone before core_, the queue and the semaphores it uses are released below,
    // hence the polling until it is no longer alive.
    Post(end, true);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task_)) KS_delay(0, 1);
  }
  if (flushTimer_ && CTimerPool::instance) CTimerPool::instance->Return(flushTimer_);
  if (resetTimer_ && CTimerPool::instance) CTimerPool::instance->Return(resetTimer_);
  delete core_;
  queue_.Destroy();
  for (SEMA* s : {&ackSema_, &flushSema_, &startSema_, &fileSema_, &pcSema_, &resetSema_, &resetTimerSema_}) {
    DurloReturnSemaphore(*s);
  }
  YombleLockDelete(mutex_);
  YombleLockDelete(resetMutex_);
  if (instance == this) instance = nullptr;
  if (CDebugUtility::channel == this) CDebugUtility::channel = nullptr;
}

void CRPCClient::Signal(void* sema) { KS_signal(static_cast<SEMA>(reinterpret_cast<intptr_t>(sema))); }

// The core holds semaphores as plain pointers, so this reverses AsPointer. Only the shared reset
// semaphore has a time limit running beside it; the others are just signalled.
void CRPCClient::SignalAck(void* self, void* sema) {
  auto* c = static_cast<CRPCClient*>(self);
  const auto s = static_cast<SEMA>(reinterpret_cast<intptr_t>(sema));
  if (s == c->resetSema_) {
    // The acknowledgement came in time: the limit no longer runs, and a
    // signal the timer may have left behind goes with it.
    KS_stop_timer(c->resetTimer_);
    // This has to follow the stop: in the other order the timer could still signal between the two
    // calls.
    KS_pend(c->resetTimerSema_);
  }
  KS_signal(s);
}

int CRPCClient::Send(void* self, void* buffer, uint32_t size) {
  auto* c = static_cast<CRPCClient*>(self);
  // There is no channel before Serve registers one or after it has unregistered it. Callers see
  // just 0 or -1, whatever nonzero code the channel gives.
  if (c->channel_ == nullptr) {
    CLogger::Error("ERR: ", kSource, 430, "t2hchIOMan is NULL");
    return -1;
  }
  return IOProcessorChannelSend(c->channel_, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), size,
                                size) == 0
             ? 0
             : -1;
}

void CRPCClient::Task() {
  static_cast<CRPCClient*>(KS_inqtask_arg(0))->Serve();
  CTaskPool::instance->Terminate(0);
}

void CRPCClient::Serve() {
  channel_ = manager_->RegisterByIndex(index_, &CRPCClient::Signal, AsPointer(ackSema_));
  DurloCheck(channel_ != nullptr, kSource, 212, "chT2H != 0");
  running_ = true;
  KS_signal(startSema_);
  // The list ends with 0. Since one task serves all four sources in turn, an acknowledgement is
  // not taken while a command is still being handled.
  SEMA const list[] = {ackSema_, queue_.Sema(), flushSema_, resetTimerSema_, 0};
  while (running_) {
    SEMA const fired = KS_waitm(list);
    if (fired == ackSema_) {
      uint32_t address = 0, size = 0, argument = 0;
      // One signal may stand for several messages, so the channel is emptied before the next wait.
      while (channel_ != nullptr && IOProcessorChannelReceive(channel_, &address, &size, &argument) == 0) {
        core_->Acknowledge(address);
      }
    } else if (fired == queue_.Sema()) {
      // Testing running_ before each take leaves commands queued behind a kEnd unhandled.
      Command c;
      while (running_ && queue_.Take(&c)) Handle(c);
    } else if (fired == flushSema_) {
      DURLO_TRACE(DbgLevelGet(), "%s:[%lld] traceFlushSema is up", "SignalProcessor",
                  static_cast<long long>(IspTimeCodeGet()));
      // TracePost2Host restarts this timer as points come in, so it fires only after they have
      // paused for flushMs_ milliseconds.
      KS_stop_timer(flushTimer_);
      core_->TracePost();
    } else if (fired == resetTimerSema_) {
      // The timer counts milliseconds, the deadline time-code ticks: a
      // timer that ends just short of it looks again a tick later.
      if (!core_->ExpireWait() && core_->Waiting()) KS_start_timer(resetTimer_, 1, 0, resetTimerSema_);
    }
  }
  if (channel_ != nullptr) manager_->Unregister(channel_);
  channel_ = nullptr;
}

bool CRPCClient::Post(Command const& c, bool wait) { return queue_.Post(&c, wait); }

void CRPCClient::Handle(Command const& c) {
  int rc = 0;
  // Read afresh for each command, so a changed level takes effect with the next one.
  core_->dbgLevel = DbgLevelGet();
  switch (c.code) {
    case kError:
      rc = core_->ErrorNotification(c.a, c.uuid, AsPointer(c.sema));
      break;
    case kPowerControl:
      rc = core_->PowerControl(c.a != 0, AsPointer(c.sema));
      break;
    case kTracePost:
      core_->TracePost();
      return;
    case kReset:
      if (!c.limited) {
        rc = core_->ResetNotification(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b), c.ids, AsPointer(c.sema));
        break;
      }
      // The limit is turned from milliseconds into microseconds and then into time-code ticks: 2
      // ms at 24 ticks per microsecond would be 2 * 1000 * 24 = 48000 ticks.
      rc = core_->ResetNotificationWait(static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b), c.ids,
                                        AsPointer(c.sema), uint64_t{kResetAckLimitMs} * 1000 * IspTimestampFrequency());
      // The timer runs only for a record that went out; otherwise the signal at the end of this
      // method wakes the caller.
      if (rc == 0) KS_start_timer(resetTimer_, kResetAckLimitMs, 0, resetTimerSema_);  // one tick is a millisecond
      break;
    case kProgramEvent:
      rc = core_->ProgramEvent(c.a, c.b, c.c, c.d, c.uuid, AsPointer(c.sema));
      break;
    case kDbgEvent:
      rc = core_->DbgEvent(c.a, c.b, c.c, c.d, c.e, c.uuid, AsPointer(c.sema));
      break;
    case kFileRequest:
      rc = core_->FileRequest(c.a, static_cast<char const*>(c.name), c.b, c.c, c.d, c.data, AsPointer(c.sema));
      break;
    case kEnd:
      running_ = false;
      return;
    default:
      DURLO_CHECK(false, kSource, 600);
      return;
  }
  // A record that could not go out releases a caller that waits for it.
  if (c.result != nullptr) *c.result = rc;
  // The result is stored before the signal because the woken caller reads it at once. With rc 0
  // nothing is signalled here: the acknowledgement does that later.
  if (rc != 0 && c.sema != 0) KS_signal(c.sema);
}

void CRPCClient::TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  DURLO_TRACE(DbgLevelGet(), "trace type %zu code %d  %d %d %d %d", static_cast<size_t>(type), code, int(a), int(b),
              int(c), int(d));
  if (core_ == nullptr) return;
  // Runs on the caller's task. A masked point returns before the timer is touched, so it does not
  // put off a flush that earlier points are waiting for.
  const auto result = core_->TracePoint(static_cast<uint32_t>(type), code, a, b, c, d);
  if (result == CRPCClientCore::kMasked) return;
  KS_stop_timer(flushTimer_);
  // A dropped point re-arms the timer too, so that what waits still goes out
  // after a lost flush; a flush time of 0 posts at once (the timer takes no
  // zero delay).
  const bool full = result == CRPCClientCore::kFull || result == CRPCClientCore::kDroppedFull;
  if (full || flushMs_ == 0) {
    Command post{};
    post.code = kTracePost;
    // Posted without waiting, so that tracing does not hold up the caller. If the queue has no
    // room the points stay with the core, and the next unmasked point posts or arms the timer
    // again.
    if (!Post(post, false)) YOMBLE_WRN(DbgLevelGet(), "%s: KTrace lost", Name());
  } else {
    KS_start_timer(flushTimer_, flushMs_, 0, flushSema_);  // one tick is a millisecond
  }
}

int CRPCClient::PropertyWrite(uint32_t property, uint32_t value) {
  switch (property) {
    case 0x1601: {
      Command c{};
      c.code = kPowerControl;
      c.a = value != 0;
      // A notification that could not go out leaves the state as it was.
      if (Request(c, 0) != 0) return -1;
      powerState_ = value != 0 ? 1 : 0;
      return 0;
    }
    case 0x1602:
      if (core_ != nullptr) core_->traceMask = value;
      return 0;
    case 0x1603:
      // Flush times from 0 to 29 are taken; 30, for example, leaves the earlier time in force, and
      // the call still returns 0.
      if (value <= 29) flushMs_ = value;
      DURLO_TRACE(DbgLevelGet(), "NUVO_PROPERTY_PRCDAEMON_KTRACE_FLUSH_TIME %d", int(value));
      return 0;
    case 0x1604:
      // Values other than 0 and 1 are accepted but change nothing.
      if (value == 1) spare_ = 0xFF;
      if (value == 0) spare_ = 0;
      return 0;
    default:
      return -1;
  }
}

// Posts a command whose record the host acknowledges, and waits for it
// unless the caller gave its own semaphore.
int CRPCClient::Request(Command& c, SEMA sema) {
  // Without the task nobody would take the command from the queue or wake the caller.
  if (task_ == 0) return -1;
  int rc = 0;
  if (sema != 0) {
    c.sema = sema;
    // Here 0 means that the command was queued, not that it succeeded. The semaphore is signalled
    // by the acknowledgement or, when the record could not go out, by Handle.
    return Post(c, true) ? 0 : -1;
  }
  if (c.code == kReset) {
    // The back channel owns this exchange's result word: the caller reads
    // it once woken, by the acknowledgement or by the limit.
    Locked lock(resetMutex_);
    // SignalAck recognises a RESET by this semaphore, and resetMutex_ lets one caller at a time
    // wait on it. With a mutex of its own a RESET is not held up by a file request that is still
    // waiting for the host.
    c.sema = resetSema_;
    c.limited = true;
    if (!Post(c, true)) return -1;
    KS_wait(c.sema);
    return core_->WaitResult();
  }
  Locked lock(mutex_);
  c.sema = c.code == kPowerControl ? pcSema_ : fileSema_;
  // This points into the caller's stack, which stays valid because the caller waits below until it
  // is signalled. Holding mutex_ meanwhile keeps a second waiting caller off the same semaphore.
  c.result = &rc;
  if (!Post(c, true)) return -1;
  KS_wait(c.sema);
  return rc;
}

void CRPCClient::ProgramEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint64_t uuid, uint32_t event,
                              SEMA sema) {
  Command c{};
  c.code = kProgramEvent;
  c.a = prog, c.b = proc, c.c = procedure, c.d = event, c.uuid = uuid, c.sema = sema;
  // Nothing is reported back: with sema 0 the caller goes on after queuing and does not learn the
  // outcome.
  Post(c, true);
}

void CRPCClient::DbgEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t debugWord, uint64_t uuid,
                          uint32_t extra, SEMA sema) {
  Command c{};
  c.code = kDbgEvent;
  c.a = prog, c.b = proc, c.c = procedure, c.d = debugWord, c.e = extra, c.uuid = uuid, c.sema = sema;
  Post(c, true);
}

int CRPCClient::signalResetNotification(uint8_t start, uint8_t end, uint16_t const* programIds) {
  Command c{};
  c.code = kReset;
  // Only the lowest bit counts, here and for end: 1 and 3 give 1, 2 gives 0.
  c.a = start & 1u;
  c.b = end & 1u;
  // A given list must hold kCDurloResetIds entries, as all of them are read; without a list each
  // entry becomes 0xFFFF.
  for (uint32_t i = 0; i < kCDurloResetIds; ++i) c.ids[i] = programIds != nullptr ? programIds[i] : 0xFFFF;
  DURLO_TRACE(DbgLevelGet(), "sending reset notification to driver");
  return Request(c, 0);
}

int CRPCClient::FileInfo(char const* name, uint32_t nameLen, uint32_t* fileLen, SEMA sema) {
  if (!FileArgsGiven(name, nameLen, fileLen, "fileLen", 700)) return -1;
  Command c{};
  c.code = kFileRequest;
  c.a = 0, c.b = nameLen, c.name = name, c.data = fileLen;
  return Request(c, sema);
}

int CRPCClient::FileRead(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, uint32_t offset,
                         SEMA sema) {
  if (!FileArgsGiven(name, nameLen, data, "data", 720)) return -1;
  Command c{};
  c.code = kFileRequest;
  c.a = 1, c.b = nameLen, c.c = size, c.d = offset, c.name = name, c.data = data;
  return Request(c, sema);
}

int CRPCClient::FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool flag, SEMA sema) {
  if (!FileArgsGiven(name, nameLen, data, "data", 740)) return -1;
  Command c{};
  c.code = kFileRequest;
  // The d word carries the flag here, where FileRead puts its offset; a write passes no offset.
  c.a = 2, c.b = nameLen, c.c = size, c.d = flag ? 1 : 0, c.name = name, c.data = data;
  return Request(c, sema);
}

// The framework's information only: the client adds nothing of its own.
int CRPCClient::Info() const { return CObject::Info(); }
