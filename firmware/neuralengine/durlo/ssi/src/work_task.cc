/*
 * Runs every work task's handlers on a kernel task of its own, the core. sendMsg and sendInt put a
 * record in one of two queues and then post a request on the core's pipe; Serve wakes on the pipe,
 * and DataProcessor empties both queues into msgHandler and intHandler. Remote calls travel inside
 * the request itself. didiYombleInit has to run before a work task is made, since the queues and
 * the thread table depend on it, and a core enters and removes itself in that table from its own
 * task.
 */
#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "durlo/port.h"
#include "durlo/ssi.h"
#include "durlo/sys_util.h"
#include "durlo/trace_buffer.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {
constexpr char kCore[] = "./durlo/ssi/src/rtxc/CWorkTaskCore";
constexpr char kThreads[] = "./durlo/ssi/src/rtxc/CWorkThreadInfo";
constexpr char kWork[] = "durlo/ssi/src/rtxc/CWorkTask";
constexpr char kCommon[] = "durlo/ssi/src/rtxc/yombleCommon";
constexpr unsigned long kCoreStack = 16384;
constexpr unsigned long kPipeDepth = 10;
// Differs from the request types 0 and 1; Serve picks it out before DataProcessor sees it.
constexpr uint32_t kStop = 0xDEAD;

}  // namespace

void didiYombleInit() {
  mutexInit();
  memObjectInit();
  semaInit();
  msgQInit();
  // The constructor publishes the object in pInstance itself, which the check below confirms.
  auto* info = new CWorkThreadInfo();
  check_abort(info == CWorkThreadInfo::pInstance, "%s/%d assertion failed: %s\n", kCommon, __LINE__,
              "NULL != pThreadInfo");
}

void didiYombleDeInit() {
  // Queues go first because tearing them down still deletes semaphores through the semaphore
  // table.
  msgQDeInit();
  semaDeInit();
  memObjectDeInit();
  mutexDeInit();
  delete CWorkThreadInfo::pInstance;
}

// ---- the thread table ----

CWorkThreadInfo* CWorkThreadInfo::pInstance = nullptr;

CWorkThreadInfo::CWorkThreadInfo() : CObject("MyThread", nullptr), threadLock_(mutexCreate()) {
  if (!DurloCheck(pInstance == nullptr, kThreads, 20, "__null == pInstance")) return;
  DurloCheck(threadLock_ != mutexId_Invalid, kThreads, 22, "((mutexId_t) -1) != threadLock");
  // Reached only by the first table, so a second one never replaces it.
  pInstance = this;
}

CWorkThreadInfo::~CWorkThreadInfo() {
  if (DurloCheck(pInstance == this, kThreads, 30, "this == pInstance")) pInstance = nullptr;
  // Done for a second table as well, because each object made its own lock before the check on
  // pInstance.
  mutexDelete(threadLock_);
}

// Has to be called on the thread being entered, since the key is the running task. Gives false
// when that thread already has an entry or all 128 are taken.
bool CWorkThreadInfo::AddWorkThread(CWorkTaskCore* core, uint32_t id) {
  if (!DurloCheck(core != nullptr, kThreads, 40, "__null != pThread")) return false;
  const uint64_t me = static_cast<uint64_t>(KS_inqtask());
  mutexTake(threadLock_);
  bool added = false;
  bool mine = false;
  // The search for an existing entry and the insertion share one hold of the lock, so a thread
  // cannot be entered twice.
  for (Entry const& e : entries_) mine |= e.used && e.thread == me;
  for (Entry& e : entries_) {
    if (mine || e.used) continue;
    e = {me, core, id, true};
    added = true;
    break;
  }
  mutexGive(threadLock_);
  return added;
}

bool CWorkThreadInfo::DeleteCurrThread(CWorkTaskCore* core) {
  const uint64_t me = static_cast<uint64_t>(KS_inqtask());
  mutexTake(threadLock_);
  bool deleted = false;
  for (Entry& e : entries_) {
    if (!e.used || e.thread != me) continue;
    // A thread has at most one entry, so the search ends at it either way; an entry that belongs
    // to another core is left alone.
    if (e.core == core) {
      e = Entry{};
      deleted = true;
    }
    break;
  }
  mutexGive(threadLock_);
  return deleted;
}

uint32_t CWorkThreadInfo::Used() const {
  uint32_t n = 0;
  for (Entry const& e : entries_) n += e.used;
  return n;
}

// ---- the work task ----

CWorkTask::CWorkTask(uint32_t id, uint32_t depth, uint32_t priority) : priority_(200 - priority), id_(id) {
  // Both queues must exist before the core is made, because its constructor starts the task that
  // reads them.
  msgQ_ = msgQCreate(sizeof(_sMessage), depth);
  check_abort(msgQ_ != msgQId_Invalid, "%s/%d assertion failed: %s\n", kWork, __LINE__, "msgQId_Invalid != msgQ");
  intQ_ = msgQCreate(sizeof(_sIntInfo), 25);
  check_abort(intQ_ != msgQId_Invalid, "%s/%d assertion failed: %s\n", kWork, __LINE__, "msgQId_Invalid != intQ");
  sema_ = semaCreate(0);
  // The priority is turned round: an argument of 10 gives the core task kernel priority 190, and
  // 100 gives 100.
  core_ = new CWorkTaskCore(this, static_cast<int>(200 - priority), 1);
  check_abort(core_ != nullptr && core_->Task() != 0, "%s/%d assertion failed: %s\n", kWork, __LINE__,
              "_workloop_thread != DIDI_THREAD_INVALID");
}

CWorkTask::~CWorkTask() {
  exit_ = true;
  if (sema_ != semaId_Invalid) semaDelete(sema_);
  // The core goes before the queues: its destructor waits for the core task to end, so no receive
  // can run on a deleted queue.
  delete core_;
  if (msgQ_ != msgQId_Invalid) msgQDelete(msgQ_);
  if (intQ_ != msgQId_Invalid) msgQDelete(intQ_);
}

bool CWorkTask::sendMsg(_sMessage& msg, bool) {
  // Queued before notify, so the core finds the message when it wakes. This call waits while the
  // queue is full.
  msgQSend(msgQ_, &msg, sizeof(msg));
  if (!check_abort(core_ != nullptr, "%s/%d assertion failed: %s\n", kWork, __LINE__, "NULL != pCore")) return true;
  core_->notify();
  return true;
}

bool CWorkTask::sendInt(_sIntInfo const& info) {
  // Unlike sendMsg, the result tells whether the record was queued, and the core is woken only if
  // it was.
  const bool queued = msgQSend(intQ_, &info, sizeof(info)) == 0;
  if (queued && core_ != nullptr) core_->notify();
  return queued;
}

// ---- the core ----

CWorkTaskCore::CWorkTaskCore(CWorkTask* work, int priority, unsigned long) : CObject("myWork", nullptr), pWorkIn_(work) {
  // Each early return below leaves task_ at 0, which the destructor reads as "no task to stop".
  if (!DurloCheck(pWorkIn_ != nullptr, kCore, 30, "__null != pWorkIn")) return;
  mutex_ = mutexCreate();
  if (!DurloCheck(mutex_ != mutexId_Invalid, kCore, 33, "mutex != (YOMBLEMUTEX) 0")) return;
  DURLO_TRACE(DbgLevelGet(), "%s: Start the initialization! (%p)\n", Name(), static_cast<void*>(this));
  pIntBuf_ = new CDidiInterruptBuffer(100);
  if (!DurloCheck(pIntBuf_ != nullptr && pIntBuf_->nodes != nullptr, kCore, 50, "__null != pIntBuf")) return;
  DURLO_TRACE(DbgLevelGet(), "%s: Created! (%p)\n", Name(), static_cast<void*>(this));
  semaProcDone_ = DurloTakeSemaphore();
  startSema_ = DurloTakeSemaphore();
  if (!DurloCheck(semaProcDone_ != 0 && startSema_ != 0, kCore, 60, "semaProcDone != (SEMA)0") ||
      !DurloCheck(pipe_.Create(sizeof(sReq), kPipeDepth) && CTaskPool::instance != nullptr, kCore, 70,
                  "myPipe != 0")) {
    return;
  }
  task_ = CTaskPool::instance->Spawn(Name(), priority, kCoreStack, &CWorkTaskCore::Entry, this, false);
  // Waits until Serve has entered the task in the table and run myInit. Without a task nobody
  // would signal, so the wait is skipped.
  if (task_ != 0) KS_wait(startSema_);
  DURLO_TRACE(DbgLevelGet(), "%s: Created! (%p)", Name(), static_cast<void*>(this));
  initialised_ = true;
}

CWorkTaskCore::~CWorkTaskCore() {
  // The stop request wakes the task like any other request, and the loop then polls until the task
  // is gone. Only after that may the pipe, semaphores and buffer it uses be released. This must
  // not run on the core's own task, which would wait for its own end.
  if (task_ != 0) {
    sReq stop{};
    stop.type = kStop;
    pipe_.Post(&stop, true);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task_)) KS_delay(0, 1);
  }
  pipe_.Destroy();
  for (SEMA* s : {&semaProcDone_, &startSema_}) DurloReturnSemaphore(*s);
  delete pIntBuf_;
  mutexDelete(mutex_);
}

void CWorkTaskCore::notify() {
  sReq r{};
  r.type = 0;
  r.sixteen = 16;
  pipe_.Post(&r, true);  // waits while the pipe is full
}

void CWorkTaskCore::request(sReq const& r) { pipe_.Post(&r, true); }

void CWorkTaskCore::Entry() {
  // Spawn was given this as the task's argument, which is how a static entry finds its object.
  static_cast<CWorkTaskCore*>(KS_inqtask_arg(0))->Serve();
  CTaskPool::instance->Terminate(0);
}

void CWorkTaskCore::Serve() {
  // Started: the thread table knows this core's task.
  if (CWorkThreadInfo::pInstance != nullptr) CWorkThreadInfo::pInstance->AddWorkThread(this, pWorkIn_->Id());
  pWorkIn_->myInit();
  running_ = true;
  KS_signal(startSema_);
  // The list for KS_waitm ends with a 0.
  SEMA const list[] = {pipe_.Sema(), semaProcDone_, 0};
  while (running_) {
    SEMA const fired = KS_waitm(list);
    if (fired == semaProcDone_) {
      SignalProcessor();
      continue;
    }
    sReq r;
    // Empties the pipe on each wake-up, so several posted requests can be served in one pass.
    // After a stop, whatever is left in the pipe is not served.
    while (running_ && pipe_.Take(&r)) {
      if (r.type == kStop) {
        running_ = false;
        break;
      }
      DataProcessor(r);
    }
  }
  if (CWorkThreadInfo::pInstance != nullptr) CWorkThreadInfo::pInstance->DeleteCurrThread(this);
}

void CWorkTaskCore::DataProcessor(sReq const& r) {
  // Counts requests of unknown type too, but not the stop, which never gets here.
  ++requests_;
  if (r.type == 0) {
    CWorkTask::_sMessage msg;
    size_t size = sizeof(msg);
    // msgQRecv does not wait, so the loop ends when the queue is empty. Messages that arrive
    // meanwhile are still handled before any interrupt record, and later requests for them find
    // nothing to do.
    while (msgQRecv(pWorkIn_->msgQ_, &msg, &size) == 0) {
      pWorkIn_->msgHandler(msg, sizeof(msg));
      size = sizeof(msg);
    }
    debug("WL: Finished all message handler\n");
    CWorkTask::_sIntInfo info;
    size = sizeof(info);
    while (msgQRecv(pWorkIn_->intQ_, &info, &size) == 0) {
      pWorkIn_->intHandler(info, sizeof(info));
      size = sizeof(info);
    }
    debug("WL: Finished all interrupt handler\n");
  } else if (r.type == 1 && r.rpc.tag == 0x3030) {
    // The handler takes a reference it may write to, so it gets a copy of the constant request. A
    // type 1 request with another tag, such as 0x3031, is only counted.
    CWorkTask::_sRpcMsg in = r.rpc, out{};
    pWorkIn_->rpcHandler(in, out);  // the reply goes nowhere
  }
  DURLO_TRACE(DbgLevelGet(), "WorkTask Core Finished One Request @ %f ms\n",
              static_cast<double>(IspTimeCodeGet()) / 6000.0);
}

void CWorkTaskCore::SignalProcessor() {
  while (!pIntBuf_->Empty()) {
    CDidiInterruptBuffer::Node const& n = pIntBuf_->nodes[pIntBuf_->read];
    ++pIntBuf_->consumed;
    pIntBuf_->read = (pIntBuf_->read + 1) % pIntBuf_->size;
    // Packs three words into two: w0 of 1 and w1 of 2 give first = 0x200000001, and w2 becomes
    // second. The record then takes the same form as one from the interrupt queue.
    CWorkTask::_sIntInfo info{uint64_t{n.w0} | uint64_t{n.w1} << 32, n.w2};
    pWorkIn_->intHandler(info, sizeof(info));
  }
}
